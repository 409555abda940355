/*
 * Byte-string helpers: hex rendering, printf-style formatting into a growing string, and splitting
 * at a multi-character separator.
 */
#include "iStrUtil.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Comm {

std::string StrToHex(const char* data, unsigned long len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  if (data == nullptr || len == 0) return hex;
  // Two digits per byte, so byte 0xA7 becomes "a7".
  hex.resize(2 * static_cast<size_t>(len));
  for (unsigned long i = 0; i < len; ++i) {
    const unsigned char b = static_cast<unsigned char>(data[i]);
    hex[2 * i] = kDigits[b >> 4];
    hex[2 * i + 1] = kDigits[b & 0x0F];
  }
  return hex;
}

std::string StrToHex(const std::string& data) {
  return StrToHex(data.data(), data.size());
}

std::string StrFormat(const char* format, ...) {
  std::string text;
  if (format == nullptr) return text;

  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf consumes args, so the second pass needs its own copy.
  va_copy(again, args);
  const int measured = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // A negative measure (encoding error) or zero leaves the result empty.
  if (measured > 0) {
    text.resize(static_cast<size_t>(measured));
    // The terminating NUL goes to text[size()], which std::string keeps.
    const int written = vsnprintf(&text[0], text.size() + 1, format, again);
    if (written != measured) text.clear();
  }
  va_end(again);
  return text;
}

void StrSplitList(const char* text, const char* separator,
                  std::vector<std::string>& fields) {
  if (text == nullptr || separator == nullptr) return;
  const size_t sep_len = std::strlen(separator);
  const char* hit = sep_len == 0 ? nullptr : std::strstr(text, separator);
  // An empty separator skips the search entirely, so the whole text becomes one field.
  if (hit == nullptr) {
    fields.emplace_back(text);
    return;
  }
  if (hit != text) fields.emplace_back(text, hit);

  const char* start = hit + sep_len;
  // Adjacent separators yield empty fields, which are dropped: "a,,b," split at "," appends "a"
  // and "b".
  while ((hit = std::strstr(start, separator)) != nullptr) {
    if (hit != start) fields.emplace_back(start, hit);
    start = hit + sep_len;
  }
  if (*start != '\0') fields.emplace_back(start);
}

}  // namespace Comm
