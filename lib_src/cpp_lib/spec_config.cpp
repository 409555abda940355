// The endpoint constants of one build variant. Each variant compiles this
// file against its own generated zentro_config.h.
#include "spec_config.h"

#include "ZentroSpecSdk.h"
#include "zentro_config.h"

namespace Velmora {
namespace Zentro {

const char* const kApiHostName = ZENTRO_CFG_API_HOST;
const char* const kDebugHostName = ZENTRO_CFG_DEBUG_HOST;
const int kApiPort = ZENTRO_CFG_API_PORT;

const char* const API_HOST = "https://" ZENTRO_CFG_API_HOST;
const char* const SECRET_KEY_FILE_PATH = ZENTRO_CFG_SECRET_KEY_FILE;

}  // namespace Zentro
}  // namespace Velmora
