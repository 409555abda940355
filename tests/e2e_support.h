// Shared pieces of the end-to-end tests of the client road: the secrets the
// local library and the simulator agree on, the key file, a simulator start
// on a free port that the local library is pointed at, and the library's log lines as
// read back from captured standard output.
#ifndef ZENTRO_TESTS_E2E_SUPPORT_H_
#define ZENTRO_TESTS_E2E_SUPPORT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform_sim.h"
#include "spec_config.h"

namespace e2e {

// The key file's record and a second, different one handed over as the
// debug token. Every field differs between the two, so a request signed or
// encrypted with the wrong one cannot pass.
constexpr const char kNormalLine[] =
    "7,sign-key-normal,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8,prog-normal";
constexpr const char kDebugLine[] =
    "31,sign-key-debug,ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoM,prog-debug";

inline zentro_sim::SimSecret NormalSecret() {
  return zentro_sim::SimSecret::Parse(kNormalLine);
}
inline zentro_sim::SimSecret DebugSecret() {
  return zentro_sim::SimSecret::Parse(kDebugLine);
}

// Writes |content| as the local variant's secret key file. Must happen before
// the first handle of the process is made: the file is read once.
inline void WriteKeyFile(const std::string& content) {
  const std::string path = ZENTRO_TEST_KEY_FILE;
  mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline void RemoveKeyFile() { std::remove(ZENTRO_TEST_KEY_FILE); }

// Serves |sim| on a port the system picks and points the local library's
// calls at it, so that no other test, nor another test run on this machine,
// ever meets this one on a port.
inline bool StartSim(zentro_sim::PlatformSim* sim, const zentro_sim::SimSecret& secret) {
  if (!sim->Start(0, secret)) return false;
  Velmora::Zentro::SetApiPortForTests(sim->port());
  return true;
}

// Holds a port the system picked bound but not listening, on both loopback
// addresses, and points the local library's calls at it, so that a
// connection there is refused for sure (and nobody else's server can take
// the port meanwhile).
class ClosedPort {
 public:
  bool Hold() {
    // The IPv4 port may be taken on IPv6 (by anyone, or by a connection
    // still in TIME_WAIT): then another one is tried.
    for (int attempt = 0; attempt < 50; ++attempt) {
      Release();
      if (Bind4() && Bind6()) {
        Velmora::Zentro::SetApiPortForTests(port_);
        return true;
      }
    }
    return false;
  }
  int port() const { return port_; }
  ~ClosedPort() { Release(); }

 private:
  bool Bind4() {
    fd4_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd4_ < 0 || bind(fd4_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(fd4_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return false;
    }
    port_ = ntohs(a.sin_port);
    return true;
  }
  bool Bind6() {
    fd6_ = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd6_ < 0) return true;  // no IPv6 here: "localhost" cannot lead there
    int one = 1;
    setsockopt(fd6_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port_));
    a.sin6_addr = in6addr_loopback;
    if (bind(fd6_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return true;
    return errno == EADDRNOTAVAIL;  // IPv6 loopback not configured
  }
  void Release() {
    if (fd4_ >= 0) close(fd4_);
    if (fd6_ >= 0) close(fd6_);
    fd4_ = fd6_ = -1;
  }
  int fd4_ = -1;
  int fd6_ = -1;
  int port_ = 0;
};

// One line of the library's log:
// "1,<pid,tid>,date time,LEVEL,req id,file,line,message".
struct LogLine {
  std::string level;
  std::string req_id;
  std::string file;
  std::string message;
};

inline std::vector<LogLine> ParseLog(const std::string& out) {
  std::vector<LogLine> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string text = out.substr(start, end - start);
    start = end + 1;
    if (text.compare(0, 3, "1,<") != 0) continue;  // not a library line
    std::vector<std::string> f;
    size_t pos = 0;
    for (int i = 0; i < 8; ++i) {
      const size_t comma = text.find(',', pos);
      if (comma == std::string::npos) break;
      f.push_back(text.substr(pos, comma - pos));
      pos = comma + 1;
    }
    if (f.size() != 8) continue;
    lines.push_back(LogLine{f[4], f[5], f[6], text.substr(pos)});
  }
  return lines;
}

// The lines whose message begins with |prefix|.
inline std::vector<LogLine> LinesStartingWith(const std::vector<LogLine>& lines,
                                              const std::string& prefix) {
  std::vector<LogLine> got;
  for (const LogLine& l : lines) {
    if (l.message.compare(0, prefix.size(), prefix) == 0) got.push_back(l);
  }
  return got;
}

}  // namespace e2e

#endif  // ZENTRO_TESTS_E2E_SUPPORT_H_
