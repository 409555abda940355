// zentro-sim run: starts the gateway, writes the development runtime's key
// file, runs a program with the runtime in front of the shipped library, and
// stops the gateway when the program ends, however it ends.
//
// The program is not changed: the runtime has the shipped library's SONAME,
// so LD_LIBRARY_PATH puts it in front for native programs, and the system
// property zentro.library (passed in JAVA_TOOL_OPTIONS, which every JVM
// reads) does the same for the Java classes. The port goes to the runtime in
// ZENTRO_SIM_PORT; the key file is the runtime's fixed one,
// <ZENTRO_SIM_KEY_FOLDER_PREFIX><uid>/secret_key, in a folder only this user
// may enter.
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
#include <string>
#include <vector>

#include "platform_sim.h"

namespace zentro_sim {
namespace {

const char kRuntimeFile[] = "libzentro_spec_sdk.so.1";

int RunUsage() {
  std::fprintf(stderr,
               "usage: zentro-sim run [--port N] [--secret-file F] [--canned FILE] -- "
               "PROGRAM [ARGS...]\n");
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
    if (!secret->Complete()) return Fail(secret_file + " holds no complete secret line");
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

// The runtime's key folder must be this user's own real folder that nobody
// else may enter; anyone could have made it first under /tmp.
bool PrepareKeyFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail("cannot create " + folder + ": " + std::strerror(errno));
  }
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) return Fail("cannot inspect " + folder);
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    return Fail(folder + " is not a folder of this user with mode 0700; remove it or fix it");
  }
  return true;
}

// Written beside the target and renamed over it, so that a program of
// another run never reads half a line.
bool WriteKeyFile(const std::string& folder, const SimSecret& secret) {
  std::string temp = folder + "/.secret_key.XXXXXX";
  const int fd = mkstemp(&temp[0]);
  if (fd < 0) return Fail("cannot write into " + folder);
  const std::string line = secret.Line();
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (close(fd) != 0 || !written || rename(temp.c_str(), (folder + "/secret_key").c_str()) != 0) {
    unlink(temp.c_str());
    return Fail("cannot write " + folder + "/secret_key");
  }
  return true;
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

// The program's environment: ours, with the runtime in front.
std::vector<std::string> ProgramEnvironment(const std::string& runtime, int port) {
  std::string library = "-Dzentro.library=" + runtime + "/" + kRuntimeFile;
  if (library.find(' ') != std::string::npos) library = "\"" + library + "\"";
  const std::vector<std::string> ours = {
      "LD_LIBRARY_PATH=" + Prepended("LD_LIBRARY_PATH", runtime, ":"),
      "ZENTRO_SIM_PORT=" + std::to_string(port),
      "JAVA_TOOL_OPTIONS=" + Prepended("JAVA_TOOL_OPTIONS", library, " "),
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& o : ours) {
      replaced = replaced || std::strncmp(*e, o.c_str(), o.find('=') + 1) == 0;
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
               const sigset_t& signals, const struct sigaction* program_actions) {
  // Everything the child needs is made before fork: the gateway's threads
  // run, so between fork and exec only async-signal-safe calls are allowed.
  std::vector<std::string> env = ProgramEnvironment(runtime, port);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  const std::string cannot_start = std::string("zentro-sim run: cannot start ") + args[0] + "\n";

  const pid_t child = fork();
  if (child < 0) {
    Fail(std::string("cannot fork: ") + std::strerror(errno));
    return 1;
  }
  if (child == 0) {
    // The program gets the signal actions zentro-sim was started with.
    sigaction(SIGPIPE, &program_actions[0], nullptr);
    sigaction(SIGCHLD, &program_actions[1], nullptr);
    sigprocmask(SIG_UNBLOCK, &signals, nullptr);
    execvpe(args[0], args.data(), envp.data());
    const ssize_t ignored = write(STDERR_FILENO, cannot_start.data(), cannot_start.size());
    (void)ignored;
    _exit(127);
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

}  // namespace

int RunCommand(int argc, char** argv) {
  std::string port_text;
  std::string secret_file;
  std::string canned;
  int i = 2;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
    if (i + 1 >= argc) return RunUsage();
    const std::string name = argv[i];
    if (name == "--port") {
      port_text = argv[i + 1];
    } else if (name == "--secret-file") {
      secret_file = argv[i + 1];
    } else if (name == "--canned") {
      canned = argv[i + 1];
    } else {
      return RunUsage();
    }
  }
  if (i + 1 >= argc) return RunUsage();  // no "--" or no program after it
  std::vector<char*> program(argv + i + 1, argv + argc);
  program.push_back(nullptr);
  int port = ZENTRO_SIM_DEFAULT_PORT;
  if (!port_text.empty()) {
    if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port_text) > 65535) {
      return RunUsage();
    }
    port = std::stoi(port_text);
  }

  SimSecret secret;
  std::string runtime;
  const std::string folder = ZENTRO_SIM_KEY_FOLDER_PREFIX + std::to_string(getuid());
  if (!ChooseSecret(secret_file, &secret) || !FindRuntime(&runtime) ||
      !PrepareKeyFolder(folder) || !WriteKeyFile(folder, secret)) {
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
  sim.KeepRequests(false);
  sim.SetRequestObserver([&](const RecordedRequest& r) {
    ++received;
    if (r.Accepted()) ++accepted;
  });
  if (!sim.Start(port, secret, canned)) {
    std::fprintf(stderr, "zentro-sim run: cannot start the gateway: %s\n",
                 sim.StartError().c_str());
    return 1;
  }
  std::fprintf(stderr, "zentro-sim run: gateway on 127.0.0.1:%d, key file %s/secret_key\n",
               sim.port(), folder.c_str());
  const int status = RunProgram(program, runtime, sim.port(), signals, program_actions);
  sim.Stop();
  std::fprintf(stderr, "zentro-sim run: program exited with %d; %zu requests, %zu accepted\n",
               status, received.load(), accepted.load());
  return status;
}

}  // namespace zentro_sim
