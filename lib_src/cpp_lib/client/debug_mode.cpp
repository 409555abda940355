// Debug mode: a secret line handed over as a token replaces the key file's
// record, and every request goes through the debug-transfer endpoint.
#include <climits>
#include <string>

#include "ZentroSpecSdk.h"
#include "common/debug_flag.h"
#include "iBase64.h"
#include "common/spec_env.h"

namespace Velmora {
namespace Zentro {

bool SpecOpenDebugMode(const std::string& debug_token,
                       const std::string& access_token) {
  SpecEnv* env = SpecEnv::Instance();
  if (access_token.empty()) return false;
  std::string line;
  if (debug_token.size() <= static_cast<size_t>(INT_MAX)) {
    Comm::DecodeBase64(reinterpret_cast<const unsigned char*>(debug_token.data()),
                       line, static_cast<int>(debug_token.size()));
  }
  return env->OpenDebugMode(line, access_token);
}

bool DebugModeIsOpen() { return SpecEnv::Instance()->debug_loaded(); }

}  // namespace Zentro
}  // namespace Velmora
