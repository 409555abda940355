/*
 * Computes MD5 digests incrementally. init sets the chaining values and clears the counters. Each
 * update pushes bytes through a 64-byte buffer so that only whole blocks reach the compression
 * function, and finalize pads the message, appends the bit length and stores the 16-byte digest.
 * The text, FILE* and stream constructors run init, update and finalize in one go, while the
 * default constructor leaves the object open for update calls. After finalize, further update or
 * finalize calls only print a message. Before it, the digest accessors give zeroed or null
 * results.
 */
#include "md5/iMd5.h"

#include <cstring>

namespace Comm {

namespace {

// Every message body is digested before it is signed, so the compression
// function is written for speed: all 64 steps unrolled, the selection
// functions in their dependency-shortening forms, and the block words read
// with plain little-endian loads.

inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// memcpy allows unaligned block pointers, and the swap makes the read little-endian on either host
// order.
inline uint32_t LoadLe32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void StoreLe32(unsigned char* p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, 4);
}

// F = (x & y) | (~x & z) and G = (x & z) | (y & ~z) as one select each;
// G is added in two independent halves, which lets the adds overlap.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

#define MD5_STEP_F(a, b, c, d, x, t, s)      \
  a += MD5_F(b, c, d) + (x) + (t);           \
  a = Rotl(a, s) + (b)
// (~d & c) and (d & b) never share a set bit, so adding them one after the other gives the same
// sum as adding their OR, which is the standard G function.
#define MD5_STEP_G(a, b, c, d, x, t, s)      \
  a += ((~(d)) & (c)) + (x) + (t);           \
  a += (d) & (b);                            \
  a = Rotl(a, s) + (b)
#define MD5_STEP_H(a, b, c, d, x, t, s)      \
  a += MD5_H(b, c, d) + (x) + (t);           \
  a = Rotl(a, s) + (b)
#define MD5_STEP_I(a, b, c, d, x, t, s)      \
  a += MD5_I(b, c, d) + (x) + (t);           \
  a = Rotl(a, s) + (b)

// Runs the compression over |blocks| consecutive 64-byte blocks at |p|, chaining through |state|;
// zero blocks leave state unchanged. The argument order rotates one place per step, so each macro
// updates a different variable without any moves.
void Compress(uint32_t state[4], const unsigned char* p, size_t blocks) {
  uint32_t a = state[0];
  uint32_t b = state[1];
  uint32_t c = state[2];
  uint32_t d = state[3];
  for (; blocks > 0; --blocks, p += 64) {
    const uint32_t x0 = LoadLe32(p), x1 = LoadLe32(p + 4), x2 = LoadLe32(p + 8),
                   x3 = LoadLe32(p + 12), x4 = LoadLe32(p + 16),
                   x5 = LoadLe32(p + 20), x6 = LoadLe32(p + 24),
                   x7 = LoadLe32(p + 28), x8 = LoadLe32(p + 32),
                   x9 = LoadLe32(p + 36), x10 = LoadLe32(p + 40),
                   x11 = LoadLe32(p + 44), x12 = LoadLe32(p + 48),
                   x13 = LoadLe32(p + 52), x14 = LoadLe32(p + 56),
                   x15 = LoadLe32(p + 60);
    // Saved for the feed-forward: each block's result is added to the values it started from.
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    // Every shift count lies between 4 and 23, so Rotl never shifts by 0 or 32.
    MD5_STEP_F(a, b, c, d, x0, 0xd76aa478, 7);
    MD5_STEP_F(d, a, b, c, x1, 0xe8c7b756, 12);
    MD5_STEP_F(c, d, a, b, x2, 0x242070db, 17);
    MD5_STEP_F(b, c, d, a, x3, 0xc1bdceee, 22);
    MD5_STEP_F(a, b, c, d, x4, 0xf57c0faf, 7);
    MD5_STEP_F(d, a, b, c, x5, 0x4787c62a, 12);
    MD5_STEP_F(c, d, a, b, x6, 0xa8304613, 17);
    MD5_STEP_F(b, c, d, a, x7, 0xfd469501, 22);
    MD5_STEP_F(a, b, c, d, x8, 0x698098d8, 7);
    MD5_STEP_F(d, a, b, c, x9, 0x8b44f7af, 12);
    MD5_STEP_F(c, d, a, b, x10, 0xffff5bb1, 17);
    MD5_STEP_F(b, c, d, a, x11, 0x895cd7be, 22);
    MD5_STEP_F(a, b, c, d, x12, 0x6b901122, 7);
    MD5_STEP_F(d, a, b, c, x13, 0xfd987193, 12);
    MD5_STEP_F(c, d, a, b, x14, 0xa679438e, 17);
    MD5_STEP_F(b, c, d, a, x15, 0x49b40821, 22);

    MD5_STEP_G(a, b, c, d, x1, 0xf61e2562, 5);
    MD5_STEP_G(d, a, b, c, x6, 0xc040b340, 9);
    MD5_STEP_G(c, d, a, b, x11, 0x265e5a51, 14);
    MD5_STEP_G(b, c, d, a, x0, 0xe9b6c7aa, 20);
    MD5_STEP_G(a, b, c, d, x5, 0xd62f105d, 5);
    MD5_STEP_G(d, a, b, c, x10, 0x02441453, 9);
    MD5_STEP_G(c, d, a, b, x15, 0xd8a1e681, 14);
    MD5_STEP_G(b, c, d, a, x4, 0xe7d3fbc8, 20);
    MD5_STEP_G(a, b, c, d, x9, 0x21e1cde6, 5);
    MD5_STEP_G(d, a, b, c, x14, 0xc33707d6, 9);
    MD5_STEP_G(c, d, a, b, x3, 0xf4d50d87, 14);
    MD5_STEP_G(b, c, d, a, x8, 0x455a14ed, 20);
    MD5_STEP_G(a, b, c, d, x13, 0xa9e3e905, 5);
    MD5_STEP_G(d, a, b, c, x2, 0xfcefa3f8, 9);
    MD5_STEP_G(c, d, a, b, x7, 0x676f02d9, 14);
    MD5_STEP_G(b, c, d, a, x12, 0x8d2a4c8a, 20);

    MD5_STEP_H(a, b, c, d, x5, 0xfffa3942, 4);
    MD5_STEP_H(d, a, b, c, x8, 0x8771f681, 11);
    MD5_STEP_H(c, d, a, b, x11, 0x6d9d6122, 16);
    MD5_STEP_H(b, c, d, a, x14, 0xfde5380c, 23);
    MD5_STEP_H(a, b, c, d, x1, 0xa4beea44, 4);
    MD5_STEP_H(d, a, b, c, x4, 0x4bdecfa9, 11);
    MD5_STEP_H(c, d, a, b, x7, 0xf6bb4b60, 16);
    MD5_STEP_H(b, c, d, a, x10, 0xbebfbc70, 23);
    MD5_STEP_H(a, b, c, d, x13, 0x289b7ec6, 4);
    MD5_STEP_H(d, a, b, c, x0, 0xeaa127fa, 11);
    MD5_STEP_H(c, d, a, b, x3, 0xd4ef3085, 16);
    MD5_STEP_H(b, c, d, a, x6, 0x04881d05, 23);
    MD5_STEP_H(a, b, c, d, x9, 0xd9d4d039, 4);
    MD5_STEP_H(d, a, b, c, x12, 0xe6db99e5, 11);
    MD5_STEP_H(c, d, a, b, x15, 0x1fa27cf8, 16);
    MD5_STEP_H(b, c, d, a, x2, 0xc4ac5665, 23);

    MD5_STEP_I(a, b, c, d, x0, 0xf4292244, 6);
    MD5_STEP_I(d, a, b, c, x7, 0x432aff97, 10);
    MD5_STEP_I(c, d, a, b, x14, 0xab9423a7, 15);
    MD5_STEP_I(b, c, d, a, x5, 0xfc93a039, 21);
    MD5_STEP_I(a, b, c, d, x12, 0x655b59c3, 6);
    MD5_STEP_I(d, a, b, c, x3, 0x8f0ccc92, 10);
    MD5_STEP_I(c, d, a, b, x10, 0xffeff47d, 15);
    MD5_STEP_I(b, c, d, a, x1, 0x85845dd1, 21);
    MD5_STEP_I(a, b, c, d, x8, 0x6fa87e4f, 6);
    MD5_STEP_I(d, a, b, c, x15, 0xfe2ce6e0, 10);
    MD5_STEP_I(c, d, a, b, x6, 0xa3014314, 15);
    MD5_STEP_I(b, c, d, a, x13, 0x4e0811a1, 21);
    MD5_STEP_I(a, b, c, d, x4, 0xf7537e82, 6);
    MD5_STEP_I(d, a, b, c, x11, 0xbd3af235, 10);
    MD5_STEP_I(c, d, a, b, x2, 0x2ad7d2bb, 15);
    MD5_STEP_I(b, c, d, a, x9, 0xeb86d391, 21);

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef MD5_F
#undef MD5_H
#undef MD5_I
#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I

constexpr size_t kChunk = 1024;  // read size of the FILE* and stream forms

}  // namespace

MD5::MD5() { init(); }

MD5::MD5(unsigned char* text) {
  init();
  // A null text digests as the empty one instead of crashing in strlen.
  if (text != nullptr) {
    // The text must be NUL-terminated; only the bytes before the first NUL are digested.
    update(text, static_cast<unsigned int>(std::strlen(reinterpret_cast<char*>(text))));
  }
  finalize();
}

// update reads the file to its end and closes it, so the caller must neither use nor close it
// afterwards.
MD5::MD5(FILE* file) {
  init();
  update(file);
  finalize();
}

MD5::MD5(std::istream& stream) {
  init();
  update(stream);
  finalize();
}

MD5::MD5(std::ifstream& stream) {
  init();
  update(stream);
  finalize();
}

// Also clears finalized, so calling it again makes a used object ready for a new message.
void MD5::init() {
  finalized = false;
  count[0] = 0;
  count[1] = 0;
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
  std::memset(buffer, 0, sizeof(buffer));
  std::memset(digest, 0, sizeof(digest));
}

void MD5::update(unsigned char* input, unsigned int length) {
  if (finalized) {
    printf("MD5::update:  Can't update a finalized digest!");
    return;
  }
  // A null input is ignored whatever |length| says, so it contributes nothing to the digest.
  if (input == nullptr || length == 0) return;

  // Bytes already waiting in the buffer, from the bit count.
  const uint4 index = (count[0] >> 3) & 0x3F;
  // length << 3 loses the top three bits of length; they reach the high word through length >> 29.
  // The comparison catches the carry out of the low word, for example 0xFFFFFFF8 + 8 wraps to 0.
  const uint4 bits_low = length << 3;
  count[0] += bits_low;
  if (count[0] < bits_low) ++count[1];
  count[1] += length >> 29;

  const uint4 room = 64 - index;
  size_t i = 0;
  // Example: 60 bytes buffered and length 10 gives room 4. The buffer is completed and compressed,
  // no whole block follows, and the remaining 6 bytes start the next buffer.
  if (length >= room) {
    std::memcpy(buffer + index, input, room);
    transform(buffer, 1);
    i = room;
    const size_t blocks = (length - i) / 64;
    if (blocks > 0) {
      transform(input + i, blocks);
      i += blocks * 64;
    }
    std::memcpy(buffer, input + i, length - i);
  } else {
    std::memcpy(buffer + index, input, length);
  }
}

void MD5::update(FILE* file) {
  if (file == nullptr) return;
  unsigned char chunk[kChunk];
  size_t got;
  // A read error ends the loop like the end of the file; the bytes read so far stay digested.
  while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) {
    update(chunk, static_cast<unsigned int>(got));
  }
  fclose(file);
}

void MD5::update(std::istream& stream) {
  unsigned char chunk[kChunk];
  // The last short read sets eof, but gcount still reports its bytes, so the tail is digested; the
  // stream is left in the eof/fail state.
  while (stream.good()) {
    stream.read(reinterpret_cast<char*>(chunk), sizeof(chunk));
    const std::streamsize got = stream.gcount();
    if (got > 0) update(chunk, static_cast<unsigned int>(got));
  }
}

void MD5::update(std::ifstream& stream) {
  update(static_cast<std::istream&>(stream));
}

void MD5::finalize() {
  if (finalized) {
    printf("MD5::finalize:  Already finalized this digest!");
    return;
  }
  // 0x80 followed by 63 zero bytes.
  static const uint1 kPadding[64] = {0x80};

  uint1 bits[8];
  // The length is captured before padding, because the padding passes through update and raises
  // count.
  encode(bits, count, 8);
  // Pad to 56 bytes modulo 64 (1 to 64 bytes), then append the bit length.
  const uint4 index = (count[0] >> 3) & 0x3F;
  // Index 55 gives 1 byte of padding and index 56 gives 64, so index + padding + 8 always ends on
  // a block boundary and the buffer is empty afterwards.
  const uint4 pad_len = index < 56 ? 56 - index : 120 - index;
  update(const_cast<uint1*>(kPadding), pad_len);
  update(bits, 8);

  // state now holds the final chaining values, written as 16 little-endian bytes.
  encode(digest, state, 16);
  // The buffer may hold the tail of the message; do not keep it around.
  std::memset(buffer, 0, sizeof(buffer));
  finalized = true;
}

// The caller owns the returned 16-byte new[] array and must delete[] it, even when it is the
// zeroed one returned before finalize.
unsigned char* MD5::raw_digest() {
  uint1* out = new uint1[16]();
  if (!finalized) {
    printf("MD5::raw_digest:  Can't get digest if you haven't finalized the digest!");
    return out;
  }
  std::memcpy(out, digest, 16);
  return out;
}

// |out| must hold 16 bytes; the result is null before finalize or for a null |out|.
unsigned char* MD5::raw_digest2(unsigned char* out) {
  if (!finalized) {
    printf("MD5::raw_digest:  Can't get digest if you haven't finalized the digest!");
    return nullptr;
  }
  if (out == nullptr) return nullptr;
  std::memcpy(out, digest, 16);
  return out;
}

// The caller owns the 33-byte new[] array. Before finalize it holds only NULs, so it reads as an
// empty string.
char* MD5::hex_digest() {
  char* out = new char[33]();
  if (!finalized) {
    printf("MD5::hex_digest:  Can't get digest if you haven't finalized the digest!");
    return out;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  out[32] = '\0';
  return out;
}

std::string MD5::hex_digest2() {
  char* hex = hex_digest();
  std::string text(hex);
  delete[] hex;
  return text;
}

// Digests a fresh object, so it does not touch any existing one. It always returns 0, a null |out|
// just drops the result, and null |data| digests as empty.
int MD5::raw_digest(const char* data, unsigned int length, std::string* out) {
  MD5 md5;
  md5.update(reinterpret_cast<unsigned char*>(const_cast<char*>(data)), length);
  md5.finalize();
  if (out != nullptr) out->assign(reinterpret_cast<const char*>(md5.digest), 16);
  return 0;
}

void MD5::transform(const uint1* input, size_t blocks) {
  Compress(state, input, blocks);
}

// |length| counts bytes and must be a multiple of 4, giving src[length / 4] words; for the bit
// count the low word comes first.
void MD5::encode(uint1* dest, const uint4* src, uint4 length) {
  for (uint4 i = 0, j = 0; j < length; ++i, j += 4) StoreLe32(dest + j, src[i]);
}

// The digest is taken by value and written as lower-case hex; an unfinalized digest writes
// nothing.
std::ostream& operator<<(std::ostream& stream, MD5 md5) {
  return stream << md5.hex_digest2();
}

}  // namespace Comm
