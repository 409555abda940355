// Shared pieces of the end-to-end tests of the client road: the secrets the
// local library and the simulator agree on, the key file, and the library's
// log lines as read back from captured standard output. free_port.h starts
// the simulator on a free port and points the local library at it.
#ifndef ZENTRO_TESTS_E2E_SUPPORT_H_
#define ZENTRO_TESTS_E2E_SUPPORT_H_

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "free_port.h"
#include "platform_sim.h"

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
