/// @file
/// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) over byte
/// strings. The decoder checks nothing: characters outside the alphabet
/// (including bytes 128-255) decode as 0, and whitespace is not skipped.
/// The tables are constant, so every function is safe from any thread.
#ifndef ZENTRO_UTIL_IBASE64_H_
#define ZENTRO_UTIL_IBASE64_H_

#include <string>

#include "zentro_export.h"

namespace Comm {

/// Encodes |len| bytes of |in| into |out|, which must hold
/// 4 * ceil(len / 3) + 1 bytes; a NUL follows the text. Returns the number of
/// characters written (without the NUL); 0 when |len| is 0 or negative.
ZENTRO_EXPORT int EncodeBase64(const unsigned char* in, unsigned char* out,
                               int len);

/// As above, replacing |out| with the text. |out| is untouched when |len| is 0
/// or negative. |in| may point into |out|.
ZENTRO_EXPORT int EncodeBase64(const unsigned char* in, std::string& out,
                               int len);

/// Decodes the whole 4-character groups of |len| characters of |in| into
/// |out|, which must hold 3 * (len / 4) + 1 bytes; a NUL follows the bytes.
/// Each trailing "=" of the input lowers the count by one (never below 0).
/// Returns the number of decoded bytes; 0 when |len| is 0 or negative.
ZENTRO_EXPORT int DecodeBase64(const unsigned char* in, unsigned char* out,
                               int len);

/// As above, replacing |out| with the decoded bytes (which may hold NULs).
/// Returns 0 and leaves |out| untouched when |len| is below 4. |in| may point
/// into |out|.
ZENTRO_EXPORT int DecodeBase64(const unsigned char* in, std::string& out,
                               int len);

}  // namespace Comm

#endif  // ZENTRO_UTIL_IBASE64_H_
