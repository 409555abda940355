#include "resource_sample.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace zentro_load {

ResourceSample SampleResources(pid_t pid) {
  const std::string dir = pid == 0 ? "/proc/self" : "/proc/" + std::to_string(pid);
  ResourceSample s;
  // statm: size resident shared ... in pages.
  FILE* f = std::fopen((dir + "/statm").c_str(), "r");
  if (f == nullptr) return s;
  long size = 0, resident = 0;
  const int got = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  if (got != 2) return s;
  s.rss_kib = resident * (sysconf(_SC_PAGESIZE) / 1024);

  DIR* d = opendir((dir + "/fd").c_str());
  if (d == nullptr) return s;
  int n = 0;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  // Reading our own list holds one descriptor for the directory itself.
  s.fds = pid == 0 ? n - 1 : n;
  s.valid = true;
  return s;
}

}  // namespace zentro_load
