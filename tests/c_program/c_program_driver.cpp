// Runs the C program (tests/c_program/c_program.c) against the platform
// simulator and checks what it did from the platform's side.
//
// usage: c_program_driver C_PROGRAM KEY_FILE WORK_DIR [VALGRIND]
//
// The driver serves the gateway in this process on a port the system picks
// (named to the program's library by ZENTRO_SIM_PORT), writes the
// secret line to KEY_FILE (the key file of the local library variant),
// crafts a callback for the program to decode, runs the program (under
// VALGRIND with a full leak check when given), then checks the program's
// reply and every request the gateway received. Exit status: 0 passed,
// 1 failed, 77 skipped (valgrind requested but not usable).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform_sim.h"

namespace {

constexpr int kSkip = 77;

// AES key text: Base64 of "c-program-aes-key-0123456789abcd" without "=".
const char kSecretLine[] =
    "11,c-program-sign-key-41,Yy1wcm9ncmFtLWFlcy1rZXktMDEyMzQ1Njc4OWFiY2Q,prog-c";
const char kAccessToken[] = "c-program-access-token";
const char kCallbackReqId[] = "cProgramReq0001";
const char kCallbackFields[] =
    "{\"corpid\":\"corp-cb\",\"agentid\":4200,\"data\":\"{\\\"q\\\":1}\","
    "\"call_type\":3,\"is_async\":true,\"job_info\":\"job-cb\","
    "\"ability_id\":\"ability-cb\",\"notify_id\":\"notify-cb\"}";
const char kReplyText[] = "{\"errcode\":0,\"from\":\"c\"}";

int g_failures = 0;

void Expect(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "c_program_driver: FAILED: %s\n", what.c_str());
    ++g_failures;
  }
}

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *out = text.str();
  return true;
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out.flush());
}

void MakeParentDir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  std::string dir = path.substr(0, slash);
  MakeParentDir(dir);
  mkdir(dir.c_str(), 0755);
}

// "count\n" + "name\tvalue\n"... + "body\n": what the C program reads and
// writes.
std::string Serialize(const zentro_sim::HeaderList& headers,
                      const std::string& body) {
  std::string out = std::to_string(headers.size()) + "\n";
  for (const auto& h : headers) out += h.first + "\t" + h.second + "\n";
  return out + body + "\n";
}

bool Parse(const std::string& text, zentro_sim::HeaderList* headers,
           std::string* body) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) return false;
  int count = std::atoi(line.c_str());
  for (int i = 0; i < count; ++i) {
    if (!std::getline(in, line)) return false;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) return false;
    headers->emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return static_cast<bool>(std::getline(in, *body));
}

// Runs |args| with this process's environment and the variables of |extra|
// ("NAME=value") added.
int Run(const std::vector<std::string>& args, const std::vector<std::string>& extra) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : extra) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execve(argv[0], argv.data(), envp.data());
    std::fprintf(stderr, "exec %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr,
                 "usage: c_program_driver C_PROGRAM KEY_FILE WORK_DIR "
                 "[VALGRIND]\n");
    return 2;
  }
  const std::string program = argv[1];
  const std::string key_file = argv[2];
  const std::string work_dir = argv[3];
  const std::string valgrind = argc == 5 ? argv[4] : "";
  if (argc == 5 && access(valgrind.c_str(), X_OK) != 0) {
    std::printf("c_program_driver: skipped: valgrind not found at %s\n",
                valgrind.c_str());
    return kSkip;
  }

  const zentro_sim::SimSecret secret = zentro_sim::SimSecret::Parse(kSecretLine);
  zentro_sim::PlatformSim sim;
  sim.SetAccessToken(kAccessToken);
  if (!sim.Start(0, secret)) {
    std::fprintf(stderr, "c_program_driver: cannot serve: %s\n", sim.StartError().c_str());
    return 1;
  }

  // The key file is shared with other tests (they hold the same resource
  // lock); put back what was there.
  std::string previous_key;
  const bool had_key = ReadFile(key_file, &previous_key);
  MakeParentDir(key_file);
  MakeParentDir(work_dir + "/x");
  if (!WriteFile(key_file, secret.Line())) {
    std::fprintf(stderr, "c_program_driver: cannot write %s\n", key_file.c_str());
    return 1;
  }

  zentro_sim::CallbackOptions options;
  options.req_id = kCallbackReqId;
  const zentro_sim::CallbackRequest callback =
      zentro_sim::CraftCallback(secret, kCallbackFields, options);
  const std::string callback_file = work_dir + "/callback.txt";
  const std::string reply_file = work_dir + "/reply.txt";
  std::remove(reply_file.c_str());
  WriteFile(callback_file, Serialize(callback.headers, callback.body));

  std::vector<std::string> args;
  if (!valgrind.empty()) {
    args = {valgrind, "--quiet", "--leak-check=full", "--error-exitcode=1",
            "--errors-for-leak-kinds=definite,possible"};
  }
  args.insert(args.end(), {program, callback_file, reply_file,
                           secret.DebugToken(), kAccessToken});
  const int rc = Run(args, {"ZENTRO_SIM_PORT=" + std::to_string(sim.port())});
  Expect(rc == 0, "the C program exited with " + std::to_string(rc));

  // The reply the program built is what the platform expects.
  std::string reply_text;
  zentro_sim::HeaderList reply_headers;
  std::string reply_body;
  Expect(ReadFile(reply_file, &reply_text) &&
             Parse(reply_text, &reply_headers, &reply_body),
         "the C program wrote a reply");
  zentro_sim::CallbackReply reply = zentro_sim::CheckCallbackReply(
      secret, options, 200, reply_headers, reply_body);
  Expect(reply.as_expected, "reply as expected: " + reply.problem);
  Expect(reply.plain == kReplyText, "reply text: " + reply.plain);

  // Five requests: three identity handles, the callback handle, the debug
  // handle; the unknown API name sent nothing.
  const std::vector<zentro_sim::RecordedRequest> got = sim.Requests();
  sim.Stop();
  if (had_key) WriteFile(key_file, previous_key);

  Expect(got.size() == 5, "requests seen: " + std::to_string(got.size()));
  for (const zentro_sim::RecordedRequest& r : got) {
    Expect(r.Accepted(), "request to " + r.target + " accepted: " + r.reason);
  }
  if (got.size() == 5) {
    const char* kCorps[] = {"corp-c1", "corp-c2", "corp-c3", "corp-cb",
                            "corp-debug"};
    for (size_t i = 0; i < 5; ++i) {
      Expect(got[i].envelope.corpid == kCorps[i],
             "request " + std::to_string(i) + " corpid " + got[i].envelope.corpid);
      Expect(got[i].debug_route == (i == 4),
             "request " + std::to_string(i) + " route");
    }
    Expect(got[1].api_path == zentro_sim::PathOfApi("knowledge_base_create"),
           "second request path " + got[1].api_path);
    Expect(got[2].envelope.job_info == "job-c3", "SpecSdk3 job info");
    Expect(got[3].envelope.ability_id == "ability-cb" &&
               got[3].envelope.job_info == "job-cb" &&
               got[3].envelope.agentid == 4200,
           "SpecSdk4 identity");
    Expect(zentro_sim::FindHeader(got[3].headers, "zt-req-id") == kCallbackReqId,
           "SpecSdk4 request id");
  }

  if (g_failures != 0) {
    std::printf("c_program_driver: %d check(s) failed\n", g_failures);
    return 1;
  }
  std::printf("c_program_driver: passed%s\n",
              valgrind.empty() ? "" : " (under valgrind, no leak)");
  return 0;
}
