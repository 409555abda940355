// Reads known-answer vector files from tests/data: one vector per line,
// fields separated by spaces, "#" starts a comment line, "-" stands for an
// empty field. Hex fields are decoded with FromHex.
#ifndef ZENTRO_TESTS_KAT_FILE_H_
#define ZENTRO_TESTS_KAT_FILE_H_

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kat {

inline std::string DataPath(const std::string& name) {
  return std::string(ZENTRO_TEST_DATA_DIR) + "/" + name;
}

// All non-comment lines of tests/data/|name|, split into fields.
inline std::vector<std::vector<std::string>> ReadLines(const std::string& name) {
  std::ifstream in(DataPath(name));
  if (!in) throw std::runtime_error("cannot open " + DataPath(name));
  std::vector<std::vector<std::string>> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string f; fields >> f;) row.push_back(f == "-" ? std::string() : f);
    lines.push_back(row);
  }
  return lines;
}

inline std::string FromHex(const std::string& hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::runtime_error("bad hex digit");
  };
  if (hex.size() % 2 != 0) throw std::runtime_error("odd hex length");
  std::string out(hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return out;
}

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(DataPath(name), std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + DataPath(name));
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace kat

#endif  // ZENTRO_TESTS_KAT_FILE_H_
