// The endpoint constants of one build variant. Each variant compiles this
// file against its own generated zentro_config.h.
#include "spec_config.h"

#ifdef ZENTRO_PORT_FROM_ENVIRONMENT
#include <atomic>

#include "variant/sim_port.h"
#endif

#include "ZentroSpecSdk.h"
#include "exchange/transport_settings.h"
#include "zentro_config.h"

namespace Velmora {
namespace Zentro {

const char* const kApiHostName = ZENTRO_CFG_API_HOST;
const char* const kDebugHostName = ZENTRO_CFG_DEBUG_HOST;
const char* const API_HOST = "https://" ZENTRO_CFG_API_HOST;
// The development runtime (dev_runtime_config.cpp) settles its key file
// when it is loaded; every other variant has it fixed here.
#ifndef ZENTRO_ENDPOINTS_AT_LOAD
const char* const SECRET_KEY_FILE_PATH = ZENTRO_CFG_SECRET_KEY_FILE;
#endif

#ifdef ZENTRO_PORT_FROM_ENVIRONMENT
// The development runtime and the local variant serve whatever simulator the
// caller started: "zentro-sim run --port N" sets ZENTRO_SIM_PORT for its
// program, and a test or tool that let the system pick the simulator's port
// sets it for the programs it starts. Without it (or with no valid port in
// it) the built-in port holds. Read at the first call, so that a tool may
// set it after starting its own simulator but before its first call.
namespace {

std::atomic<int>& Port() {
  static std::atomic<int> port{SimPortFromEnvironment(ZENTRO_CFG_API_PORT)};
  return port;
}

}  // namespace

int ApiPort() { return Port().load(std::memory_order_relaxed); }

#ifdef ZENTRO_PORT_SEAM_FOR_TESTS
void SetApiPortForTests(int port) { Port().store(port, std::memory_order_relaxed); }
#endif
#else
int ApiPort() { return ZENTRO_CFG_API_PORT; }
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
