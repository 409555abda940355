// Endpoint constants fixed when the library is built. Each build variant (the
// shipped library, the local test and demo build) compiles its own definition
// of these from its CMake options; there is no runtime override.
#ifndef ZENTRO_SPEC_CONFIG_H_
#define ZENTRO_SPEC_CONFIG_H_

namespace Velmora {
namespace Zentro {

extern const char* const kApiHostName;    // host part of API_HOST
extern const char* const kDebugHostName;  // debug-transfer host
extern const int kApiPort;                // TLS port of both hosts

constexpr const char* kSdkVersion = "1.4.0";
constexpr const char* kSdkVersionHeader = "cpp-1.4.0,java-1.4.0";

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_SPEC_CONFIG_H_
