/// @file
/// MD5 digest (RFC 1321) as an incremental object: update, finalize once,
/// then read the digest. Misuse (update or finalize after finalize, reading
/// before finalize) prints a message on standard output and changes nothing.
#ifndef ZENTRO_UTIL_MD5_IMD5_H_
#define ZENTRO_UTIL_MD5_IMD5_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "zentro_export.h"

namespace Comm {

/// An MD5 digest computed incrementally (see the file's description).
class ZENTRO_EXPORT MD5 {
 public:
  typedef unsigned int uint4;    ///< 32-bit word
  typedef unsigned short uint2;  ///< 16-bit word
  typedef unsigned char uint1;   ///< byte

  /// A fresh digest, to be fed with update() and finished with finalize().
  MD5();
  /// Digests the NUL-terminated |text| (without its NUL) and finishes; a null
  /// |text| digests as the empty text.
  explicit MD5(unsigned char* text);
  /// Digests the file (update(FILE*) closes it) and finishes.
  explicit MD5(FILE* file);
  ///@{
  /// Digests the stream to its end and finishes.
  explicit MD5(std::istream& stream);
  explicit MD5(std::ifstream& stream);
  ///@}
  ///@{
  /// Copies the whole state, finished or not.
  MD5(const MD5&) = default;
  MD5& operator=(const MD5&) = default;
  ///@}

  /// Feeds |length| bytes of |input| (a null |input| feeds nothing).
  void update(unsigned char* input, unsigned int length);
  /// Feeds the file in chunks until fread returns 0 (end of file or error),
  /// then fcloses it: the caller must not use the FILE* afterwards. A null
  /// |file| feeds nothing.
  void update(FILE* file);
  ///@{
  /// Feeds the stream until it is no longer good; a stream that is not good
  /// on entry contributes nothing. The stream is not closed.
  void update(std::istream& stream);
  void update(std::ifstream& stream);
  ///@}
  /// Finishes the digest.
  void finalize();

  /// A new[] array of the 16 digest bytes; the caller delete[]s it. All zero
  /// when the digest is not finished.
  unsigned char* raw_digest();
  /// Copies the 16 digest bytes into |out| and returns it; null when the
  /// digest is not finished (|out| is then not written).
  unsigned char* raw_digest2(unsigned char* out);
  /// A new[] array of 33 chars: 32 lower-case hex digits and a NUL; the caller
  /// delete[]s it. Empty text when the digest is not finished.
  char* hex_digest();
  /// The 32 lower-case hex digits; empty when the digest is not finished.
  std::string hex_digest2();

  /// Digests |length| bytes of |data| and replaces |*out| with the 16 raw
  /// digest bytes (a null |out| receives nothing). Returns 0.
  static int raw_digest(const char* data, unsigned int length,
                        std::string* out);

 private:
  void init();
  /// Runs the compression function over |blocks| consecutive 64-byte blocks.
  void transform(const uint1* input, size_t blocks);
  /// Little-endian packing of words into |length| bytes.
  static void encode(uint1* dest, const uint4* src, uint4 length);

  uint4 state[4];
  uint4 count[2];
  uint1 buffer[64];
  uint1 digest[16];
  bool finalized;
};

/// Writes hex_digest2() of |md5| to |stream|.
ZENTRO_EXPORT std::ostream& operator<<(std::ostream& stream, MD5 md5);

}  // namespace Comm

#endif  // ZENTRO_UTIL_MD5_IMD5_H_
