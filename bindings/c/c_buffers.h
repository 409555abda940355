// Helpers of the C interface that its tests reach directly.
#ifndef ZENTRO_BINDINGS_C_C_BUFFERS_H_
#define ZENTRO_BINDINGS_C_C_BUFFERS_H_

#include <string>

namespace Velmora {
namespace Zentro {

// A fresh new[] buffer of |text|.size() + 1 bytes holding |text| up to its
// first NUL byte, the rest NUL-filled: what C callers get for every text the
// interface hands back. Throws std::bad_alloc.
char* CopyToCBuffer(const std::string& text);

// A form of a token that is safe to log: its length only, e.g. "(len=57)".
// A null token gives "(null)".
std::string RedactToken(const char* token);

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_BINDINGS_C_C_BUFFERS_H_
