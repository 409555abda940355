// zentro-sim run: starts the gateway, writes the development runtime's key
// file, runs a program with the runtime in front of the shipped library, and
// stops the gateway when the program ends, however it ends.
//
// The program is not changed: the runtime has the shipped library's SONAME,
// so LD_LIBRARY_PATH puts it in front for native programs, and the system
// property zentro.library (passed in JAVA_TOOL_OPTIONS, which every JVM
// reads) does the same for the Java classes. The port goes to the runtime in
// ZENTRO_SIM_PORT, and the key file lies in a folder of this run's own
// (run_folders.h), named in ZENTRO_SIM_KEY_FOLDER.
//
// With --via-proxy a CONNECT proxy stands in front of the gateway, as in a
// corporate network, and the program gets it where such a network puts it:
// https_proxy and HTTPS_PROXY, which the library reads when the program
// turns use_environment_proxy on (no_proxy and NO_PROXY are left out, since
// they usually exempt loopback, where the gateway is). The library itself
// learns nothing new from the environment: a program that sets its proxy
// otherwise, or none, is seen going round the proxy, and run says so.
#include "run_command.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "inspector_setup.h"
#include "platform_sim.h"
#include "request_log.h"
#include "run_folders.h"

namespace zentro_sim {
namespace {

const char kRuntimeFile[] = "libzentro_spec_sdk.so.1";

const char kRunUsage[] =
    "usage: zentro-sim run [--port N] [--secret-file F] [--canned FILE]\n"
    "         [--inspect [ADDR:]PORT [--inspect-allow-remote]] [--inspect-keep N]\n"
    "         [--via-proxy [--proxy-require-auth USER:PASSWORD]] -- PROGRAM [ARGS...]\n";

// A usage error: what is wrong, then the usage line.
int RunUsage(const std::string& problem) {
  std::fprintf(stderr, "zentro-sim run: %s\n%s", problem.c_str(), kRunUsage);
  return 2;
}

bool Fail(const std::string& what) {
  std::fprintf(stderr, "zentro-sim run: %s\n", what.c_str());
  return false;
}

std::string Hex(const unsigned char* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// A fresh secret for this run, unless the user gave one in a file.
bool ChooseSecret(const std::string& secret_file, SimSecret* secret) {
  if (!secret_file.empty()) {
    std::ifstream in(secret_file);
    std::string line;
    if (!in || !std::getline(in, line)) return Fail("cannot read " + secret_file);
    *secret = SimSecret::Parse(line);
    if (!secret->Complete()) return Fail(secret_file + ": " + SecretLineProblem(line));
    return true;
  }
  unsigned char sign[16];
  unsigned char aes[32];
  if (RAND_bytes(sign, sizeof(sign)) != 1 || RAND_bytes(aes, sizeof(aes)) != 1) {
    return Fail("no random bytes");
  }
  std::string aes_text = Base64Encode(std::string(reinterpret_cast<char*>(aes), sizeof(aes)));
  aes_text.pop_back();  // the key file holds the 43 characters without "="
  *secret = SimSecret::Parse("1," + Hex(sign, sizeof(sign)) + "," + aes_text + ",zentro-sim-run");
  return secret->Complete();
}

// The runtime installed with this zentro-sim, at the same place relative to
// the program in an install prefix as in the build tree.
bool FindRuntime(std::string* folder) {
  std::vector<char> self(4096);
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return Fail("cannot find its own program file");
  std::string dir(self.data(), static_cast<size_t>(n));
  dir.erase(dir.rfind('/'));
  *folder = dir + "/" + ZENTRO_SIM_RUNTIME_REL;
  if (access((*folder + "/" + kRuntimeFile).c_str(), R_OK) != 0) {
    return Fail("no development runtime at " + *folder + "/" + kRuntimeFile);
  }
  return true;
}

std::string Prepended(const char* name, const std::string& first, const char* separator) {
  const char* old = std::getenv(name);
  return old == nullptr || *old == '\0' ? first : first + separator + old;
}

// The program's environment: ours, with the runtime in front. With a
// |proxy_url|, the proxy in the variables a program takes with
// use_environment_proxy on, and no exemptions: the gateway is on loopback,
// which a no_proxy list usually names.
std::vector<std::string> ProgramEnvironment(const std::string& runtime, int port,
                                            const std::string& key_folder,
                                            const std::string& proxy_url) {
  std::string library = "-Dzentro.library=" + runtime + "/" + kRuntimeFile;
  if (library.find(' ') != std::string::npos) library = "\"" + library + "\"";
  std::vector<std::string> ours = {
      "LD_LIBRARY_PATH=" + Prepended("LD_LIBRARY_PATH", runtime, ":"),
      "ZENTRO_SIM_PORT=" + std::to_string(port),
      std::string(kKeyFolderVariable) + "=" + key_folder,
      "JAVA_TOOL_OPTIONS=" + Prepended("JAVA_TOOL_OPTIONS", library, " "),
  };
  std::vector<std::string> dropped;
  if (!proxy_url.empty()) {
    ours.push_back("https_proxy=" + proxy_url);
    ours.push_back("HTTPS_PROXY=" + proxy_url);
    dropped = {"no_proxy=", "NO_PROXY="};
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& o : ours) {
      replaced = replaced || std::strncmp(*e, o.c_str(), o.find('=') + 1) == 0;
    }
    for (const std::string& d : dropped) {
      replaced = replaced || std::strncmp(*e, d.c_str(), d.size()) == 0;
    }
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), ours.begin(), ours.end());
  return env;
}

// Runs |args| with the runtime in front and waits for it. Termination
// signals that reach zentro-sim while the program runs are passed on to it;
// zentro-sim itself only stops once the program is gone.
int RunProgram(const std::vector<char*>& args, const std::string& runtime, int port,
               const std::string& key_folder, const std::string& proxy_url,
               const sigset_t& signals, const struct sigaction* program_actions) {
  // Everything the child needs is made before fork: the gateway's threads
  // run, so between fork and exec only async-signal-safe calls are allowed.
  std::vector<std::string> env = ProgramEnvironment(runtime, port, key_folder, proxy_url);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  // A failed exec sends its errno up this pipe; a successful one closes it.
  int exec_report[2];
  if (pipe2(exec_report, O_CLOEXEC) != 0) {
    Fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    return 1;
  }

  const pid_t child = fork();
  if (child < 0) {
    Fail(std::string("cannot fork: ") + std::strerror(errno));
    close(exec_report[0]);
    close(exec_report[1]);
    return 1;
  }
  if (child == 0) {
    // The program gets the signal actions zentro-sim was started with.
    sigaction(SIGPIPE, &program_actions[0], nullptr);
    sigaction(SIGCHLD, &program_actions[1], nullptr);
    sigprocmask(SIG_UNBLOCK, &signals, nullptr);
    execvpe(args[0], args.data(), envp.data());
    const int failure = errno;
    const ssize_t ignored = write(exec_report[1], &failure, sizeof(failure));
    (void)ignored;
    _exit(127);
  }
  close(exec_report[1]);
  int exec_errno = 0;
  ssize_t got;
  do {
    got = read(exec_report[0], &exec_errno, sizeof(exec_errno));
  } while (got < 0 && errno == EINTR);
  close(exec_report[0]);
  if (got == static_cast<ssize_t>(sizeof(exec_errno))) {
    std::string why = std::strerror(exec_errno);
    if (exec_errno == ENOENT && std::strchr(args[0], '/') == nullptr) {
      why += " (looked up in PATH; give ./" + std::string(args[0]) + " for a program here)";
    }
    Fail(std::string("cannot start ") + args[0] + ": " + why);
  }
  for (;;) {
    int sig = 0;
    sigwait(&signals, &sig);
    if (sig != SIGCHLD) {
      kill(child, sig);
      continue;
    }
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done != child) continue;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  }
}

// Callback fields a program of the development runtime accepts, for the
// command that run prints.
std::string ExampleCallbackFields() {
  return "{\"corpid\":\"sim-corp\",\"agentid\":1000001,\"call_type\":1,"
         "\"is_async\":false,\"data\":\"{}\",\"job_info\":\"sim-job\","
         "\"ability_id\":\"sim-ability\",\"notify_id\":\"00112233445566778899aabbccddeeff\"}";
}

}  // namespace

int RunCommand(int argc, char** argv) {
  std::map<std::string, std::string> values;  // options with a value
  std::set<std::string> flags;                // options without one
  const std::set<std::string> kValued = {"--port",    "--secret-file",  "--canned",
                                         "--inspect", "--inspect-keep", "--proxy-require-auth"};
  const std::set<std::string> kFlags = {"--inspect-allow-remote", "--via-proxy"};
  int i = 2;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string name = argv[i];
    if (kFlags.count(name) != 0) {
      flags.insert(name);
      continue;
    }
    if (kValued.count(name) == 0) {
      if (name.compare(0, 2, "--") == 0) return RunUsage("unknown option " + name);
      return RunUsage("\"--\" is missing before the program: zentro-sim run [OPTIONS] -- " +
                      name + " ...");
    }
    if (i + 1 >= argc) return RunUsage(name + " needs a value");
    values[name] = argv[++i];
  }
  const auto value = [&values](const char* name) {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  };
  const std::string port_text = value("--port");
  const std::string secret_file = value("--secret-file");
  const std::string canned = value("--canned");
  // The inspector and the proxy, as "serve" has them.
  InspectorSetup extras;
  std::string problem;
  const std::string inspect = value("--inspect");
  const std::string proxy_auth = value("--proxy-require-auth");
  if (!extras.Configure(values.count("--inspect") != 0 ? &inspect : nullptr,
                        value("--inspect-keep"), "", flags.count("--inspect-allow-remote") != 0,
                        &problem) ||
      !extras.ConfigureProxy(flags.count("--via-proxy") != 0,
                             values.count("--proxy-require-auth") != 0 ? &proxy_auth : nullptr,
                             &problem)) {
    return RunUsage(problem);
  }
  if (i >= argc) return RunUsage("\"--\" and the program to run are missing");
  if (i + 1 >= argc) return RunUsage("the program to run is missing after \"--\"");
  std::vector<char*> program(argv + i + 1, argv + argc);
  program.push_back(nullptr);
  int port = ZENTRO_SIM_DEFAULT_PORT;
  if (!port_text.empty()) {
    if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port_text) > 65535) {
      return RunUsage("--port takes a port number from 0 to 65535");
    }
    port = std::stoi(port_text);
  }

  SimSecret secret;
  std::string runtime;
  if (!ChooseSecret(secret_file, &secret) || !FindRuntime(&runtime)) return 1;
  RunKeyFolder keys;
  std::string error;
  if (!keys.Create(secret, &error)) {
    Fail(error);
    return 1;
  }

  // Signals are taken synchronously (sigwait); block them before the
  // gateway's threads start so that every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, s);
  struct sigaction program_actions[2];
  sigaction(SIGPIPE, nullptr, &program_actions[0]);
  sigaction(SIGCHLD, nullptr, &program_actions[1]);
  signal(SIGCHLD, SIG_DFL);  // an inherited SIG_IGN would reap the program unseen
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not stop the gateway

  PlatformSim sim;
  // Only counted: a long session must not keep every request in memory.
  std::atomic<size_t> received{0};
  std::atomic<size_t> accepted{0};
  std::atomic<size_t> proxied{0};
  sim.KeepRequests(false);
  const std::function<void(const RecordedRequest&)> count = [&](const RecordedRequest& r) {
    ++received;
    // A request through the proxy comes from the port of one of its open
    // tunnels; one from elsewhere went round it.
    if (extras.proxy() != nullptr && extras.proxy()->CarriesPort(r.remote_port)) ++proxied;
    if (r.Accepted()) {
      ++accepted;
      return;
    }
    // A refused request says why, as "serve" does for every request.
    const std::string line = "zentro-sim run: refused: " + RequestLogLine(r) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  };
  if (!extras.Attach(&sim, &problem, count)) {
    Fail(problem);
    return 1;
  }
  if (!sim.Start(port, secret, canned)) {
    std::fprintf(stderr, "zentro-sim run: cannot start the gateway: %s\n",
                 sim.StartError().c_str());
    return 1;
  }
  if (!extras.StartProxy(&problem) || !extras.StartInspector(secret, sim.port(), &problem)) {
    sim.Stop();
    Fail(problem);
    return 1;
  }
  std::fprintf(stderr,
               "zentro-sim run: gateway on 127.0.0.1:%d, key file %s\n"
               "zentro-sim run: a callback to the program (URL: where its web server takes "
               "callbacks):\n"
               "zentro-sim run:   zentro-sim callback --secret-file %s --fields '%s' --url URL\n",
               sim.port(), keys.KeyFile().c_str(), keys.KeyFile().c_str(),
               ExampleCallbackFields().c_str());
  if (extras.proxy() != nullptr) {
    std::fprintf(stderr,
                 "zentro-sim run: proxy on %s in front of the gateway, given to the program in "
                 "https_proxy (it takes it with use_environment_proxy on)\n",
                 extras.ProxyUrl(false).c_str());
  }
  if (extras.inspecting()) {
    std::fprintf(stderr, "zentro-sim run: inspector on %s\n", extras.Url().c_str());
    const std::string access = extras.AccessLines();
    if (!access.empty()) std::fprintf(stderr, "%s", access.c_str());
  }
  const int status = RunProgram(program, runtime, sim.port(), keys.path(),
                                extras.ProxyUrl(true), signals, program_actions);
  sim.Stop();
  std::fprintf(stderr, "zentro-sim run: program exited with %d; %zu requests, %zu accepted\n",
               status, received.load(), accepted.load());
  if (extras.proxy() != nullptr) {
    std::fprintf(stderr,
                 "zentro-sim run: proxy: %llu tunnels; %zu of the requests came through one, "
                 "%zu went round it\n",
                 static_cast<unsigned long long>(extras.proxy()->TunnelCount()), proxied.load(),
                 received.load() - proxied.load());
  }
  return status;
}

}  // namespace zentro_sim
