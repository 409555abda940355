// The other side of a load run: the gateway (the simulator, in one of three
// modes) and the program's web server for callbacks (the example callback
// server), started before the first call and stopped after the last.
#ifndef ZENTRO_TOOLS_LOAD_LOAD_PEERS_H_
#define ZENTRO_TOOLS_LOAD_LOAD_PEERS_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "child_program.h"
#include "load_options.h"
#include "load_plan.h"
#include "platform_sim.h"

namespace zentro_load {

class Gateway {
 public:
  // Starts the simulator on a port the system picks with |secret| and the
  // serve faults of |faults|, or, for an external one, checks that one
  // listens on |external_port|. Returns "" or the reason it failed; the
  // simulator's own output goes to |log_fd|.
  std::string Start(const LoadOptions& options, const zentro_sim::SimSecret& secret,
                    const std::vector<InvokeFault>& faults, int external_port, int log_fd);
  // The port the simulator listens on, once Start succeeded.
  int port() const { return port_; }
  // Stops what Start started. Returns "" or why the stop was not clean.
  std::string Stop();
  // The simulator's process id when it runs as a child, else 0.
  pid_t pid() const { return child_.pid(); }

 private:
  SimMode mode_ = SimMode::kExternal;
  int port_ = 0;
  std::unique_ptr<zentro_sim::PlatformSim> in_process_;
  ChildProgram child_;
};

class CallbackServer {
 public:
  // Starts |program| on a free port, with |args| after the port, and its
  // output to |log_fd|.
  std::string Start(const std::string& program, int log_fd,
                    const std::vector<std::string>& args = {});
  std::string Stop();
  const std::string& url() const { return url_; }
  pid_t pid() const { return child_.pid(); }

 private:
  ChildProgram child_;
  std::string url_;
};

}  // namespace zentro_load

#endif  // ZENTRO_TOOLS_LOAD_LOAD_PEERS_H_
