// Resident memory and open descriptors of a process, read from /proc.
#ifndef ZENTRO_TOOLS_LOAD_RESOURCE_SAMPLE_H_
#define ZENTRO_TOOLS_LOAD_RESOURCE_SAMPLE_H_

#include <sys/types.h>

namespace zentro_load {

struct ResourceSample {
  bool valid = false;
  long rss_kib = 0;
  int fds = 0;
};

// The figures of process |pid| (0: this process). Not valid when the
// process is gone or /proc cannot be read.
ResourceSample SampleResources(pid_t pid = 0);

}  // namespace zentro_load

#endif  // ZENTRO_TOOLS_LOAD_RESOURCE_SAMPLE_H_
