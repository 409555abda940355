// Status texts and the version query. Both hand out static texts so that a
// caller may use them anywhere, also on a path where memory ran out.
#include <cstdint>
#include <string>

#include "ZentroSpecSdk.h"

namespace Velmora {
namespace Zentro {

// The C++ constants are checked against the one list of codes here (the C
// ones where the C interface is compiled), so a constant that drifts from
// the documented value does not compile.
#define ZT_STATUS(code, cpp_name, c_name, java_name, text, meaning, action) \
  static_assert(cpp_name == (code), #cpp_name " differs from the list");
#include "common/status_codes.inc"
#undef ZT_STATUS

const char* SpecStatusText(int32_t code) {
  // A switch, so a code listed twice does not compile either.
  switch (code) {
#define ZT_STATUS(code, cpp_name, c_name, java_name, text, meaning, action) \
  case (code):                                                             \
    return text;
#include "common/status_codes.inc"
#undef ZT_STATUS
    default:
      return "unknown status code";
  }
}

std::string SpecVersion() { return ZENTRO_SPEC_SDK_VERSION; }

}  // namespace Zentro
}  // namespace Velmora
