/*
 * Starts and stops the two peers a load run talks to: the simulator that answers API calls, and a
 * callback server program run as a child. Gateway::Start picks its path by SimMode: an external
 * simulator is only checked for a listener, an in-process one is built, given its faults and
 * started in this process, and a child one is run with fault arguments and its port read from its
 * output. Stop undoes whatever Start did. CallbackServer runs the given program on a free loopback
 * port and waits until that port accepts connections before giving out its URL.
 */
#include "load_peers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace zentro_load {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string Gateway::Start(const LoadOptions& options, const zentro_sim::SimSecret& secret,
                           const std::vector<InvokeFault>& faults, int external_port,
                           int log_fd) {
  mode_ = options.sim;
  if (mode_ == SimMode::kExternal) {
    if (!CanConnect(external_port)) {
      return "no simulator listens on port " + std::to_string(external_port);
    }
    port_ = external_port;
    return "";
  }
  if (mode_ == SimMode::kInProcess) {
    in_process_ = std::make_unique<zentro_sim::PlatformSim>();
    // Nobody reads the records back; a long run must not pile them up.
    in_process_->KeepRequests(false);
    // A fault with an empty sim_fault is met by the caller alone, so the simulator is not told
    // about it. The first refused fault ends Start before the simulator is started.
    for (const InvokeFault& f : faults) {
      zentro_sim::Fault fault;
      if (f.sim_fault.empty()) continue;
      if (!zentro_sim::ParseFault(f.sim_fault, &fault) || !in_process_->SetFault(f.api, fault)) {
        return "the simulator refuses fault " + f.sim_fault + " on " + f.api;
      }
    }
    // Port 0 lets the system choose a port; the chosen one is read back through port().
    if (!in_process_->Start(0, secret)) {
      return "cannot start the simulator: " + in_process_->StartError();
    }
    port_ = in_process_->port();
    return "";
  }
  std::vector<std::string> argv = {options.sim_exe, "serve", "--secret", secret.Line(),
                                   "--port", "0", "--until-stdin-eof"};
  argv[3].pop_back();  // the line feed of the key file's form
  for (const std::string& a : SimFaultArgs(faults)) argv.push_back(a);
  if (!child_.Start(argv, -1)) return "cannot run " + options.sim_exe;
  std::string line;
  const std::string listening = "listening on 127.0.0.1:";
  if (child_.ReadLineContaining(listening, 30000, &line)) {
    port_ = std::atoi(line.c_str() + line.find(listening) + listening.size());
    child_.ForwardOutputTo(log_fd);
    if (port_ > 0) return "";
  }
  // This is reached when no listening line came in time or it held no usable port. The reason
  // includes whatever line was read.
  const int status = child_.Stop(2000);
  return options.sim_exe + " did not start listening (wait status " + std::to_string(status) +
         "): " + line;
}

std::string Gateway::Stop() {
  if (in_process_) {
    in_process_->Stop();
    in_process_.reset();
    return "";
  }
  // Returns "" when the simulator is external or no child was ever started.
  if (mode_ != SimMode::kProcess || child_.pid() == 0) return "";
  // Closing its input asks the simulator to stop; it exits 0 when clean.
  const int status = child_.Stop(10000);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return "the simulator ended with wait status " + std::to_string(status);
}

std::string CallbackServer::Start(const std::string& program, int log_fd,
                                  const std::vector<std::string>& args) {
  // The port is free when chosen but could be taken before the server binds
  // it; then the server exits and another port is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = FreeLoopbackPort();
    // A failed port pick still uses up one of the five attempts.
    if (port == 0) continue;
    std::vector<std::string> argv = {program, std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    // If the program cannot be run at all, no other port is tried.
    if (!child_.Start(argv, log_fd)) return "cannot run " + program;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Polls every 20 ms for up to 30 s. It stops early if the child exits, for example when it
    // lost the port to another process.
    while (Clock::now() < deadline && child_.Running()) {
      if (CanConnect(port)) {
        url_ = "http://127.0.0.1:" + std::to_string(port) + "/callback";
        return "";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Reached when the child died or never listened; it is reaped before the next port is tried.
    child_.Stop(0);
  }
  return program + " did not start listening";
}

std::string CallbackServer::Stop() {
  if (child_.pid() == 0) return "";
  // The example server runs until a signal ends it.
  kill(child_.pid(), SIGTERM);
  const int status = child_.Stop(10000);
  // A stop counts as clean whether the server died of this SIGTERM or exited 0 on its own.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) return "";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return "the callback server ended with wait status " + std::to_string(status);
}

}  // namespace zentro_load
