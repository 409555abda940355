// The endpoint constants of one build variant. Each variant compiles this
// file against its own generated zentro_config.h.
#include "spec_config.h"

#include "ZentroSpecSdk.h"
#include "exchange/transport_settings.h"
#include "zentro_config.h"

namespace Velmora {
namespace Zentro {

const char* const kApiHostName = ZENTRO_CFG_API_HOST;
const char* const kDebugHostName = ZENTRO_CFG_DEBUG_HOST;
const char* const API_HOST = "https://" ZENTRO_CFG_API_HOST;
// The development runtime (dev_runtime_config.cpp) settles its port and key
// file when it is loaded; every other variant has them fixed here.
#ifndef ZENTRO_ENDPOINTS_AT_LOAD
const int kApiPort = ZENTRO_CFG_API_PORT;
const char* const SECRET_KEY_FILE_PATH = ZENTRO_CFG_SECRET_KEY_FILE;
#endif

const TransportSettings& BuiltInTransportSettings() {
  static const TransportSettings settings = [] {
    TransportSettings s;
    s.read_timeout = std::chrono::milliseconds(ZENTRO_CFG_READ_TIMEOUT_MS);
    s.total_deadline = std::chrono::milliseconds(ZENTRO_CFG_TOTAL_DEADLINE_MS);
    s.max_answer_bytes = static_cast<size_t>(ZENTRO_CFG_MAX_ANSWER_BYTES);
    return s;
  }();
  return settings;
}

}  // namespace Zentro
}  // namespace Velmora
