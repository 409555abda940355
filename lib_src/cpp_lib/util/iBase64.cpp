#include "iBase64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace Comm {

namespace {

// Every encrypted body of the library passes through these two loops, so both
// work on whole machine words with tables that the compiler builds: no lazy
// initialisation, no flag, nothing shared that a thread could see half-built.

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value, first character in the low
// byte so that a little-endian store writes them in order.
constexpr std::array<uint16_t, 4096> MakeEncodePairs() {
  std::array<uint16_t, 4096> t{};
  for (int i = 0; i < 4096; ++i) {
    t[i] = static_cast<uint16_t>(
        static_cast<uint8_t>(kAlphabet[i >> 6]) |
        (static_cast<uint8_t>(kAlphabet[i & 63]) << 8));
  }
  return t;
}
constexpr std::array<uint16_t, 4096> kEncodePairs = MakeEncodePairs();

// Character to 6-bit value. Only the 64 alphabet characters have their own
// value; everything else, "=", whitespace and bytes 128-255 included, counts
// as 0 (the value of "A"). A negative entry never occurs.
constexpr int DecodeValue(unsigned c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a') + 26;
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0') + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

// One table per position in a 4-character group. Each holds the value's
// bits already shifted to where they land in the three output bytes, laid
// out little-endian, so a group decodes with four loads and three ORs. The
// tables span all 256 byte values so that any input byte indexes inside
// them; codes 128-255 are all 0, like the foreign characters below 128.
struct DecodeTables {
  uint32_t d0[256];
  uint32_t d1[256];
  uint32_t d2[256];
  uint32_t d3[256];
};

constexpr DecodeTables MakeDecodeTables() {
  DecodeTables t{};
  for (unsigned c = 0; c < 256; ++c) {
    const uint32_t v = c < 128 ? static_cast<uint32_t>(DecodeValue(c)) : 0;
    t.d0[c] = v << 2;                              // byte 0, bits 7..2
    t.d1[c] = (v >> 4) | ((v & 0x0F) << 12);       // byte 0 bits 1..0, byte 1 bits 7..4
    t.d2[c] = ((v >> 2) << 8) | ((v & 0x03) << 22);  // byte 1 bits 3..0, byte 2 bits 7..6
    t.d3[c] = v << 16;                             // byte 2, bits 5..0
  }
  return t;
}
constexpr DecodeTables kDecode = MakeDecodeTables();

inline uint32_t DecodeGroup(const unsigned char* p) {
  return kDecode.d0[p[0]] | kDecode.d1[p[1]] | kDecode.d2[p[2]] |
         kDecode.d3[p[3]];
}

inline size_t EncodedLength(size_t len) { return (len + 2) / 3 * 4; }

// Writes exactly EncodedLength(len) characters, no NUL.
void EncodeRaw(const unsigned char* in, size_t len, unsigned char* out) {
  size_t i = 0;
  // Six input bytes per step from one 8-byte load (the last two bytes of the
  // load are not used, hence the margin).
  for (; len - i >= 8 + 6; i += 12, out += 16) {
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, in + i, 8);
    std::memcpy(&b, in + i + 6, 8);
    a = __builtin_bswap64(a);
    b = __builtin_bswap64(b);
    const uint64_t oa = static_cast<uint64_t>(kEncodePairs[(a >> 52) & 0xFFF]) |
                        static_cast<uint64_t>(kEncodePairs[(a >> 40) & 0xFFF]) << 16 |
                        static_cast<uint64_t>(kEncodePairs[(a >> 28) & 0xFFF]) << 32 |
                        static_cast<uint64_t>(kEncodePairs[(a >> 16) & 0xFFF]) << 48;
    const uint64_t ob = static_cast<uint64_t>(kEncodePairs[(b >> 52) & 0xFFF]) |
                        static_cast<uint64_t>(kEncodePairs[(b >> 40) & 0xFFF]) << 16 |
                        static_cast<uint64_t>(kEncodePairs[(b >> 28) & 0xFFF]) << 32 |
                        static_cast<uint64_t>(kEncodePairs[(b >> 16) & 0xFFF]) << 48;
    std::memcpy(out, &oa, 8);
    std::memcpy(out + 8, &ob, 8);
  }
  for (; len - i >= 3; i += 3, out += 4) {
    const uint32_t v = (static_cast<uint32_t>(in[i]) << 16) |
                       (static_cast<uint32_t>(in[i + 1]) << 8) | in[i + 2];
    const uint32_t o = static_cast<uint32_t>(kEncodePairs[v >> 12]) |
                       static_cast<uint32_t>(kEncodePairs[v & 0xFFF]) << 16;
    std::memcpy(out, &o, 4);
  }
  const size_t rest = len - i;
  if (rest == 1) {
    const unsigned b0 = in[i];
    out[0] = static_cast<unsigned char>(kAlphabet[b0 >> 2]);
    out[1] = static_cast<unsigned char>(kAlphabet[(b0 << 4) & 0x30]);
    out[2] = '=';
    out[3] = '=';
  } else if (rest == 2) {
    const unsigned b0 = in[i];
    const unsigned b1 = in[i + 1];
    out[0] = static_cast<unsigned char>(kAlphabet[b0 >> 2]);
    out[1] = static_cast<unsigned char>(kAlphabet[((b0 << 4) & 0x30) | (b1 >> 4)]);
    out[2] = static_cast<unsigned char>(kAlphabet[(b1 << 2) & 0x3C]);
    out[3] = '=';
  }
}

// Decodes the len / 4 whole groups of |in| and returns the byte count after
// the trailing "=" characters are taken off. |out| must hold
// 3 * (len / 4) + 1 bytes: every group is stored as one 4-byte word, and the
// last word's spare byte lands on the slot the callers keep for the NUL.
size_t DecodeRaw(const unsigned char* in, size_t len, unsigned char* out) {
  const size_t groups = len / 4;
  size_t g = 0;
  for (; g + 2 <= groups; g += 2) {
    const uint32_t a = DecodeGroup(in + 4 * g);
    const uint32_t b = DecodeGroup(in + 4 * g + 4);
    std::memcpy(out + 3 * g, &a, 4);
    std::memcpy(out + 3 * g + 3, &b, 4);
  }
  if (g < groups) {
    const uint32_t a = DecodeGroup(in + 4 * g);
    std::memcpy(out + 3 * g, &a, 4);
  }

  // Each "=" at the very end of the input (even in the undecoded tail) takes
  // one byte off. The walk stops at the first character of the input and the
  // count at zero, so a text made only of "=" gives an empty result.
  size_t count = 3 * groups;
  for (size_t k = len; k > 0 && in[k - 1] == '=' && count > 0; --k) --count;
  return count;
}

}  // namespace

int EncodeBase64(const unsigned char* in, unsigned char* out, int len) {
  if (len <= 0 || in == nullptr || out == nullptr) return 0;
  const size_t n = EncodedLength(static_cast<size_t>(len));
  EncodeRaw(in, static_cast<size_t>(len), out);
  out[n] = '\0';
  return static_cast<int>(n);
}

int EncodeBase64(const unsigned char* in, std::string& out, int len) {
  if (len <= 0 || in == nullptr) return 0;
  // Built in a string of its own and moved in, so |in| may point into |out|.
  const size_t n = EncodedLength(static_cast<size_t>(len));
  std::string text(n, '\0');
  EncodeRaw(in, static_cast<size_t>(len), reinterpret_cast<unsigned char*>(&text[0]));
  out = std::move(text);
  return static_cast<int>(n);
}

int DecodeBase64(const unsigned char* in, unsigned char* out, int len) {
  if (len <= 0 || in == nullptr || out == nullptr) return 0;
  const size_t count = DecodeRaw(in, static_cast<size_t>(len), out);
  out[count] = '\0';
  return static_cast<int>(count);
}

int DecodeBase64(const unsigned char* in, std::string& out, int len) {
  if (len < 4 || in == nullptr) return 0;
  const size_t groups = static_cast<size_t>(len) / 4;
  // One spare byte for the last group's 4-byte store (it becomes the
  // string's terminator slot after the resize below).
  std::string bytes(3 * groups + 1, '\0');
  const size_t count =
      DecodeRaw(in, static_cast<size_t>(len), reinterpret_cast<unsigned char*>(&bytes[0]));
  bytes.resize(count);
  out = std::move(bytes);
  return static_cast<int>(count);
}

}  // namespace Comm
