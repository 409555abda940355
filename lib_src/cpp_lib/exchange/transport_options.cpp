// The program's transport options laid over the built-in settings.
#include "exchange/transport_options.h"

#include <chrono>

#include "exchange/connection_pool.h"
#include "exchange/proxy_route.h"

namespace Velmora {
namespace Zentro {
namespace {

// A value of 0 means the option was not set, so the setting copied from base stands; for example,
// read_timeout_ms 0 keeps 30000 ms, while 5000 sets 5 s.
void Override(uint32_t ms, std::chrono::milliseconds* setting) {
  if (ms != 0) *setting = std::chrono::milliseconds(ms);
}

// Idle connections made under settings that no call will use any more are
// closed as soon as the options change.
void CloseUnfitConnections(const OptionValues& before, const OptionValues& after) {
  // Closes every idle kept connection, not only the unfit ones.
  if (!KeptConnectionsStillFit(before, after)) ConnectionPool::Shared().CloseAll();
}

// The comma expression runs the registration once, while the namespace's statics are initialised.
const bool kListening = (ListenToOptionChanges(&CloseUnfitConnections), true);

}  // namespace

TransportSettings WithOptions(const TransportSettings& base, const OptionValues& options) {
  TransportSettings settings = base;
  Override(options.connect_timeout_ms, &settings.connect_timeout);
  Override(options.read_timeout_ms, &settings.read_timeout);
  Override(options.deadline_ms, &settings.total_deadline);
  // Unlike the timeouts, these are copied even when unset, so base's verification, authority and
  // proxy values are always replaced.
  settings.verify_server_certificate = options.verify_server_certificate;
  settings.ca_file = options.ca_file;
  settings.ca_dir = options.ca_dir;
  settings.reuse_connections = options.reuse_connections;
  settings.proxy = options.proxy;
  settings.no_proxy = options.no_proxy;
  if (options.use_environment_proxy) {
    // Gets the explicitly set proxy values already in settings, before they are returned.
    TakeProxyFromEnvironment(&settings.proxy, &settings.no_proxy);
  }
  return settings;
}

bool KeptConnectionsStillFit(const OptionValues& before, const OptionValues& after) {
  // Timeouts are not compared, so changing only a timeout keeps the pool's connections.
  return before.reuse_connections && after.reuse_connections &&
         before.verify_server_certificate == after.verify_server_certificate &&
         before.ca_file == after.ca_file && before.ca_dir == after.ca_dir &&
         before.proxy == after.proxy && before.no_proxy == after.no_proxy &&
         before.use_environment_proxy == after.use_environment_proxy;
}

}  // namespace Zentro
}  // namespace Velmora
