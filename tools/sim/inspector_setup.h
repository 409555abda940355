// What "zentro-sim serve" and "zentro-sim run" run beside the gateway when
// asked: the traffic log, the record file (--record FILE), the inspector
// page (--inspect [ADDR:]PORT, ring size --inspect-keep N) and a CONNECT
// proxy in front of the gateway (--via-proxy).
#ifndef ZENTRO_TOOLS_SIM_INSPECTOR_SETUP_H_
#define ZENTRO_TOOLS_SIM_INSPECTOR_SETUP_H_

#include <functional>
#include <memory>
#include <string>

#include "connect_proxy.h"
#include "inspector.h"
#include "platform_sim.h"
#include "traffic_log.h"

namespace zentro_sim {

// Entries the ring keeps when --inspect-keep is not given.
constexpr size_t kDefaultInspectKeep = 1000;

class InspectorSetup {
 public:
  // Reads the option values; |inspect| is null when --inspect was not given,
  // |keep| and |record| are "" when absent. An address other than loopback
  // needs |allow_remote| (--inspect-allow-remote). False, with |*error| set,
  // on a bad value. Nothing starts yet.
  bool Configure(const std::string* inspect, const std::string& keep, const std::string& record,
                 bool allow_remote, std::string* error);
  // Opens the record file and hooks the log into |sim|; call before
  // sim->Start. Does nothing when neither option was given.
  // |also|, when given, sees every request first (the per-request log line).
  bool Attach(PlatformSim* sim, std::string* error,
              std::function<void(const RecordedRequest&)> also = nullptr);
  // --via-proxy and --proxy-require-auth USER:PASSWORD (""): a CONNECT
  // proxy in front of the gateway, keeping as many tunnel records as the
  // inspector keeps entries. False, with |*error| set, on a bad value.
  bool ConfigureProxy(bool via_proxy, const std::string* require_auth, std::string* error);
  // Starts the proxy on a free loopback port; does nothing without
  // --via-proxy. Call before StartInspector.
  bool StartProxy(std::string* error);
  const ConnectProxy* proxy() const { return proxy_.get(); }
  // "http://[USER:PASSWORD@]127.0.0.1:PORT" for clients of the proxy (the
  // credentials percent-encoded); "" without one. |with_credentials| false
  // leaves them out, for what is printed.
  std::string ProxyUrl(bool with_credentials) const;

  // Starts the page for a gateway already serving with |secret| on
  // |gateway_port|; does nothing without --inspect.
  bool StartInspector(const SimSecret& secret, int gateway_port, std::string* error);
  bool inspecting() const { return inspector_ != nullptr; }
  std::string Url() const { return inspector_ ? inspector_->Url() : ""; }
  // Lines that tell how to get in ("" when no token is needed).
  std::string AccessLines() const;

 private:
  bool wanted_ = false;
  std::string address_;
  int port_ = 0;
  size_t keep_ = kDefaultInspectKeep;
  std::string record_;
  bool via_proxy_ = false;
  std::string proxy_auth_;
  std::unique_ptr<TrafficLog> log_;
  std::unique_ptr<ConnectProxy> proxy_;  // outlives the inspector that shows it
  std::unique_ptr<Inspector> inspector_;
};

}  // namespace zentro_sim

#endif  // ZENTRO_TOOLS_SIM_INSPECTOR_SETUP_H_
