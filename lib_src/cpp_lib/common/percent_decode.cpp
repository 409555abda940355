/*
 * Decodes each %XX escape into one byte and copies every other character as is. The result goes
 * into a local string and is swapped into |*out| only when the whole text has decoded.
 */
#include "common/percent_decode.h"

#include <cstddef>

namespace Velmora {
namespace Zentro {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool PercentDecode(const std::string& text, std::string* out) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
    if (high < 0 || low < 0) return false;
    // For example, "a%2Fb" gives 'a', then high 2 and low 15, which is byte 47, then 'b'. The i +=
    // 2 skips both digits, and "%4" at the end fails because low is -1.
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  out->swap(decoded);
  return true;
}

}  // namespace Zentro
}  // namespace Velmora
