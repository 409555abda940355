// zentro-load: load and soak of the library against the platform simulator.
// See --help (load_options.cpp) for what it drives and how it judges.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ZentroSpecSdk.h"
#include "load_options.h"
#include "load_peers.h"
#include "load_plan.h"
#include "load_replicas.h"
#include "load_report.h"
#include "load_run.h"
#include "platform_sim.h"
#include "sim_port.h"

namespace {

using zentro_load::LoadOptions;
using zentro_load::SimMode;

// A test secret; every field differs from the other test lines of the tree.
constexpr char kDefaultSecret[] =
    "11,load-signing-key,bG9hZCB0b29sIEFFUyBrZXkgb2YgMzIgYnl0ZXMhISE,load-program";

// The port the local library sends to: ZENTRO_SIM_PORT, read as the library
// reads it, or else the one it was built with.
int LibraryPort() { return Velmora::Zentro::SimPortFromEnvironment(ZENTRO_LOAD_API_PORT); }

bool WriteKeyFile(const std::string& line) {
  const std::string path = Velmora::Zentro::SECRET_KEY_FILE_PATH;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) mkdir(path.substr(0, slash).c_str(), 0755);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << line;
  return static_cast<bool>(out.flush());
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "zentro-load: %s\n", why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  LoadOptions defaults;
  defaults.sim_exe = ZENTRO_LOAD_SIM_EXE;
  defaults.callback_server = ZENTRO_LOAD_CALLBACK_SERVER;
  defaults.secret = kDefaultSecret;
  LoadOptions opt = defaults;
  const std::string error = zentro_load::ParseLoadOptions(argc, argv, &opt);
  if (!error.empty()) return Fail(error);
  if (opt.help) {
    std::fputs(zentro_load::LoadHelp(defaults, LibraryPort()).c_str(), stdout);
    return 0;
  }

  const std::vector<zentro_load::InvokeFault> faults =
      zentro_load::InvokeFaults(opt.delay_ms, opt.answer_max_age_s);
  for (const std::string& missing : zentro_load::UncoveredSimFaults(faults)) {
    return Fail("the simulator knows the serve fault \"" + missing +
                "\", which the load plan does not drive");
  }
  const zentro_sim::SimSecret secret = zentro_sim::SimSecret::Parse(opt.secret);
  if (!secret.Complete()) return Fail("--secret is not a complete secret line");
  if (opt.print_sim_args) {
    std::printf("serve --port %d --secret %s", LibraryPort(), opt.secret.c_str());
    for (const std::string& a : zentro_load::SimFaultArgs(faults)) std::printf(" %s", a.c_str());
    std::printf("\n");
    return 0;
  }
  if (opt.shared_threads < 0) opt.shared_threads = opt.threads / 2;
  if (opt.callback_server == "none") opt.callback_share = 0;

  // The library writes its log to standard output; the report keeps the real
  // one and the library's lines go to --library-log.
  std::fflush(stdout);
  const int report_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int log_fd = open(opt.library_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (report_fd < 0 || log_fd < 0) return Fail("cannot open " + opt.library_log);
  if (dup2(log_fd, STDOUT_FILENO) < 0) return Fail("cannot redirect standard output");
  std::FILE* report = fdopen(report_fd, "w");
  if (report == nullptr) return Fail("cannot open the report stream");

  Velmora::Zentro::SpecOptions lib_options;
  lib_options.set_answer_max_age_seconds(opt.answer_max_age_s)
      .set_reuse_connections(opt.reuse_connections);
  if (Velmora::Zentro::SpecUpdateOptions(lib_options) != 0) {
    return Fail("the library refuses the options");
  }

  if (!WriteKeyFile(secret.Line())) {
    return Fail(std::string("cannot write the key file ") + Velmora::Zentro::SECRET_KEY_FILE_PATH);
  }

  // An in-process simulator answers on threads it starts now; they inherit
  // this mask, so a client hanging up on them sets a pending SIGPIPE instead
  // of ending the tool. The workers start later with SIGPIPE unblocked and at
  // its default action: the library alone must keep it away from them.
  sigset_t pipe_set, old_mask;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  zentro_load::Gateway gateway;
  // The replicas call an API for each accepted callback: the gateway answers
  // them without faults, so that the figures are the replicas' own.
  std::string why = gateway.Start(opt, secret, opt.replicas > 0 ? decltype(faults){} : faults,
                                  LibraryPort(), log_fd);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (!why.empty()) return Fail(why);
  // A simulator of the tool's own took a free port, so that runs beside each
  // other never meet; the library (read at its first call) and the programs
  // started from now on send there. Nothing has read the environment on
  // another thread yet.
  setenv("ZENTRO_SIM_PORT", std::to_string(gateway.port()).c_str(), 1);

  if (opt.replicas > 0) {
    int status = zentro_load::RunReplicas(opt, secret, report);
    const std::string stop = gateway.Stop();
    if (!stop.empty()) {
      std::fprintf(report, "FAIL: %s\n", stop.c_str());
      if (status == 0) status = 1;
    }
    std::fclose(report);
    close(log_fd);
    return status;
  }

  zentro_load::CallbackServer callbacks;
  if (opt.callback_share > 0) {
    why = callbacks.Start(opt.callback_server, log_fd);
    if (!why.empty()) {
      gateway.Stop();
      return Fail(why);
    }
  }

  zentro_load::RunSetup setup;
  setup.options = opt;
  setup.secret = secret;
  setup.faults = faults;
  setup.clean_apis = zentro_load::CleanApis(faults);
  setup.callback_url = callbacks.url();
  if (gateway.pid() != 0) setup.peers.emplace_back("simulator", gateway.pid());
  if (callbacks.pid() != 0) setup.peers.emplace_back("callback server", callbacks.pid());

  zentro_load::LoadFigures figures = zentro_load::RunLoad(setup);
  figures.port = gateway.port();
  for (const std::string& stop : {callbacks.Stop(), gateway.Stop()}) {
    if (!stop.empty()) figures.failures.push_back(stop);
  }
  zentro_load::PrintReport(report, figures, opt.quiet);
  std::fclose(report);
  close(log_fd);
  return figures.Passed() ? 0 : 1;
}
