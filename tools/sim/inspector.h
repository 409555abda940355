// The inspector: a small web page and JSON API, served by the simulator
// itself over plain HTTP, that shows the traffic log (every request the
// gateway received, every callback the simulator sent, decrypted) and sends
// callbacks through the same sender as "zentro-sim callback".
//
//   GET  /                   the page (its script and style sheet beside it)
//   GET  /api/info           what the page needs to draw its forms
//   GET  /api/requests       summaries, newest first; query: after, kind, api,
//                            verdict, limit
//   GET  /api/requests/{id}  one entry in full
//   POST /api/callbacks      send a callback (url, fields, req_id, method,
//                            fault, ts_offset, expect_status) or repeat a
//                            logged one ({"replay": id}, freshly signed, or
//                            {"replay": id, "exact": true}, byte for byte),
//                            or callbacks to several replicas (targets,
//                            fields, count, concurrency, replay_share),
//                            each delivery logged
//   GET  /login?code=C       (beyond loopback) sets the access cookie once
//   GET  /api/tunnels        the proxy's tunnels, newest first (with
//                            --via-proxy): target, whether the CONNECT
//                            carried Proxy-Authorization (never its value),
//                            bytes each way, clear-text HTTP seen, outcome
//   GET  /api/login-link     (beyond loopback) {"url": a new login link}
//
// It shows decrypted traffic and makes outgoing requests, so it guards
// itself: it answers only requests whose Host header names the address it
// serves (a foreign name is what DNS rebinding looks like), takes POSTs only
// as application/json from its own origin (which a foreign page cannot send
// without a CORS preflight that is never granted), and forbids framing and
// foreign scripts. There is no endpoint that reads files or runs commands.
// Served on an address other than loopback, where anyone who reaches it
// could read the traffic, every request must also carry a random access
// token made at start: in the header kInspectorTokenHeader (the JSON API),
// or in the cookie that a one-time login link sets (the page).
#ifndef ZENTRO_TOOLS_SIM_INSPECTOR_H_
#define ZENTRO_TOOLS_SIM_INSPECTOR_H_

#include <cstddef>
#include <memory>
#include <string>

#include "connect_proxy.h"
#include "platform_sim.h"
#include "traffic_log.h"

namespace zentro_sim {

// Splits "[ADDR:]PORT" as --inspect takes it: "8080", "127.0.0.1:8080",
// "0.0.0.0:8080", "[::1]:8080". Without an address the inspector serves
// loopback only. The address must be a numeric IPv4 or IPv6 address (a host
// name could resolve anywhere); PORT 0 asks for a free port.
bool ParseInspectAddress(const std::string& text, std::string* address, int* port);

// Whether |host|, a Host header, names the inspector bound to
// |bound_address|:|port|. Accepted: the bound address itself; "localhost",
// "127.0.0.1" and "[::1]" when it serves loopback or every address; any
// numeric address when it serves every address (numbers cannot be rebound).
// The port must be the served one (and may be left out only when it is 80).
bool HostHeaderAllowed(const std::string& host, const std::string& bound_address, int port);

// Whether the inspector serves |address| (numeric) without an access token:
// a loopback address, which only this machine reaches.
bool InspectAddressIsLocal(const std::string& address);

// The header that carries the access token.
constexpr char kInspectorTokenHeader[] = "X-Inspector-Token";

// Bounds of one fan-out the inspector sends (POST /api/callbacks with
// "targets"): the request holds the inspector's thread until it is done.
constexpr size_t kMaxFanOutTargets = 64;
constexpr size_t kMaxFanOutCount = 100000;
constexpr size_t kMaxFanOutConcurrency = 1024;

// Has the inspector at |inspector_url| ("http://ADDR:PORT/", as it prints
// it) send the fan-out |fan| of callbacks with |fields_json| and the request
// id and method of |options|, with the secret of the simulator it belongs
// to, so that it logs every delivery. |token| is its access token ("" on
// loopback). Fills |*report| with its counts (without the latencies). False,
// with the reason in |*error|, when it cannot be reached or refuses.
bool FanOutThroughInspector(const std::string& inspector_url, const std::string& token,
                            const std::string& fields_json, const CallbackOptions& options,
                            const FanOutOptions& fan, FanOutReport* report, std::string* error);

class Inspector {
 public:
  // |log| and |secret| must outlive the inspector. |gateway_port| is shown
  // on the page.
  Inspector(TrafficLog* log, const SimSecret& secret, int gateway_port);
  ~Inspector();  // stops the server
  Inspector(const Inspector&) = delete;
  Inspector& operator=(const Inspector&) = delete;

  // Before Start: the CONNECT proxy in front of the gateway (zentro-sim
  // --via-proxy), whose tunnels GET /api/tunnels lists. It must outlive the
  // inspector.
  void ShowTunnelsOf(const ConnectProxy* proxy);

  // Binds |address|:|port| (0 = a free port) and serves on a thread of its
  // own. False, with the reason in |*error|, when the address cannot be
  // bound or the server does not start.
  bool Start(const std::string& address, int port, std::string* error = nullptr);
  int port() const;
  // "http://ADDR:PORT/" of the page (127.0.0.1 or ::1 for every address).
  std::string Url() const;
  // The access token, "" on loopback where none is needed.
  const std::string& AccessToken() const;
  // The current one-time login link ("" on loopback), valid until used.
  std::string LoginUrl() const;
  void Stop();  // idempotent

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zentro_sim

#endif  // ZENTRO_TOOLS_SIM_INSPECTOR_H_
