// The secrets audit: runs the end-to-end suites (C++, C and Java surfaces)
// with their known secrets and fails when any log line of the library holds
// one of them.
//
// usage: secrets_audit WORK_DIR SECRETS_FILE SOURCE_DIR -- SUITE...
//   SUITE is "gtest:PROGRAM" (every case is run in a process of its own, as
//   ctest runs them) or "cmd:SHELL COMMAND" (run once).
//
// What counts as a secret:
//   - from every secret line "ver,sign_key,aes_key,program_id" written
//     literally anywhere under SOURCE_DIR (the suites' own secrets, found
//     rather than listed, so a new suite cannot slip past): the signing key,
//     the AES key text, the decoded AES key (raw and in hex) and the debug
//     token made of the line (whole, or its first 16 characters);
//   - every "access TOKEN" of SECRETS_FILE (access tokens outside their
//     redacted form, which shows only the length);
//   - outside debug mode, a decrypted request or answer: the envelope and
//     the callback fields both carry "corpid", which no other line of the
//     library does.
// Lines are read from the programs' standard output and from everything
// the test programs captured (ZENTRO_LOG_AUDIT_FILE, see tests/log_tee.cpp).
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform_sim.h"

namespace {

struct Secret {
  std::string what;
  std::string text;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

void CollectSourceFiles(const std::string& dir, std::vector<std::string>* out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      CollectSourceFiles(path, out);
    } else if (std::regex_search(name, std::regex("\\.(cpp|h|c|java|json|sh)$"))) {
      out->push_back(path);
    }
  }
  closedir(d);
}

// Every literal secret line under |dir|.
std::set<std::string> FindSecretLines(const std::string& dir) {
  static const std::regex kLine("[0-9]{1,10},[A-Za-z0-9_.-]{6,},[A-Za-z0-9+/]{43},[A-Za-z0-9_.-]+");
  std::vector<std::string> files;
  CollectSourceFiles(dir, &files);
  std::set<std::string> lines;
  for (const std::string& f : files) {
    const std::string text = ReadFile(f);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kLine);
         it != std::sregex_iterator(); ++it) {
      lines.insert(it->str());
    }
  }
  return lines;
}

std::vector<Secret> SecretsOf(const std::string& line) {
  std::vector<Secret> out;
  const zentro_sim::SimSecret s = zentro_sim::SimSecret::Parse(line);
  if (!s.Complete()) return out;
  out.push_back({"signing key of " + line, s.sign_key});
  out.push_back({"AES key text of " + line, s.aes_key_b64_43});
  out.push_back({"decoded AES key of " + line, s.AesKey()});
  out.push_back({"hex AES key of " + line, Hex(s.AesKey())});
  const std::string token = s.DebugToken();
  out.push_back({"debug token of " + line, token});
  out.push_back({"debug token start of " + line, token.substr(0, 16)});
  return out;
}

int Run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The cases of a GoogleTest program, as "Suite.Case".
std::vector<std::string> ListCases(const std::string& program, const std::string& work) {
  const std::string list = work + "/cases.txt";
  if (Run(Quote(program) + " --gtest_list_tests > " + Quote(list)) != 0) return {};
  std::vector<std::string> cases;
  std::istringstream in(ReadFile(list));
  std::string suite;
  for (std::string line; std::getline(in, line);) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line = line.substr(0, hash);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) continue;
    if (line[0] != ' ') {
      suite = line;
    } else {
      cases.push_back(suite + line.substr(line.find_first_not_of(' ')));
    }
  }
  return cases;
}

// Messages written only while debug mode is on, which may show an answer.
bool DebugOnly(const std::string& message) {
  return message.rfind("test check response", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::string(argv[4]) != "--") {
    std::cerr << "usage: secrets_audit WORK_DIR SECRETS_FILE SOURCE_DIR -- SUITE...\n";
    return 2;
  }
  const std::string work = argv[1];
  mkdir(work.c_str(), 0755);
  const std::string log = work + "/library.log";
  std::remove(log.c_str());
  setenv("ZENTRO_LOG_AUDIT_FILE", log.c_str(), 1);

  std::vector<Secret> secrets;
  const std::set<std::string> lines = FindSecretLines(argv[3]);
  for (const std::string& line : lines) {
    for (Secret& s : SecretsOf(line)) secrets.push_back(std::move(s));
  }
  std::istringstream listed(ReadFile(argv[2]));
  for (std::string entry; std::getline(listed, entry);) {
    if (entry.rfind("access ", 0) == 0) secrets.push_back({"access token", entry.substr(7)});
  }
  std::cout << "auditing for " << secrets.size() << " secrets of " << lines.size()
            << " secret lines\n";

  int failures = 0;
  int runs = 0;
  for (int i = 5; i < argc; ++i) {
    const std::string suite = argv[i];
    std::vector<std::string> commands;
    if (suite.rfind("gtest:", 0) == 0) {
      const std::string program = suite.substr(6);
      const std::vector<std::string> cases = ListCases(program, work);
      if (cases.empty()) {
        std::cout << "FAILED: no cases listed by " << program << "\n";
        ++failures;
      }
      for (const std::string& c : cases) {
        commands.push_back(Quote(program) + " --gtest_filter=" + Quote(c));
      }
    } else if (suite.rfind("cmd:", 0) == 0) {
      commands.push_back(suite.substr(4));
    }
    for (const std::string& command : commands) {
      ++runs;
      const int status = Run(command + " >> " + Quote(log) + " 2>&1");
      if (status != 0) {
        std::cout << "FAILED (exit " << status << "): " << command << "\n";
        ++failures;
      }
    }
  }

  const std::string text = ReadFile(log);
  std::istringstream in(text);
  long scanned = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 3, "1,<") != 0) continue;
    ++scanned;
    for (const Secret& s : secrets) {
      if (!s.text.empty() && line.find(s.text) != std::string::npos) {
        std::cout << "LEAK (" << s.what << "): " << line.substr(0, 300) << "\n";
        ++failures;
      }
    }
    // The message follows the eighth comma.
    size_t at = 0;
    for (int commas = 0; commas < 8 && at != std::string::npos; ++commas) {
      at = line.find(',', at + 1);
    }
    const std::string message = at == std::string::npos ? "" : line.substr(at + 1);
    if (!DebugOnly(message) && line.find("\"corpid\"") != std::string::npos) {
      std::cout << "LEAK (decrypted request or answer): " << line.substr(0, 300) << "\n";
      ++failures;
    }
  }
  std::cout << runs << " runs, " << scanned << " library log lines scanned, "
            << failures << " failures\n";
  // An audit that saw nothing proves nothing.
  if (scanned < 100) {
    std::cout << "FAILED: too few log lines to audit\n";
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
