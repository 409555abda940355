// The load itself: worker threads calling through the library's C++
// interface, a monitor thread that opens debug mode half-way and samples
// resources, and the check of every outcome against its prediction.
#ifndef ZENTRO_TOOLS_LOAD_LOAD_RUN_H_
#define ZENTRO_TOOLS_LOAD_LOAD_RUN_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "load_options.h"
#include "load_plan.h"
#include "load_report.h"
#include "platform_sim.h"

namespace zentro_load {

struct RunSetup {
  LoadOptions options;
  zentro_sim::SimSecret secret;
  std::vector<InvokeFault> faults;
  std::vector<std::string> clean_apis;
  std::string callback_url;  // "" without callbacks
  // Other processes whose resources are reported (not judged).
  std::vector<std::pair<std::string, pid_t>> peers;
};

// Runs the load with the gateway and callback server already up. Progress
// lines go to standard error unless the options ask for quiet.
LoadFigures RunLoad(const RunSetup& setup);

}  // namespace zentro_load

#endif  // ZENTRO_TOOLS_LOAD_LOAD_RUN_H_
