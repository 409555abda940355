// An HTTPS client that makes its own connections: the name resolved within
// the call's time, the addresses tried in turn, and, through a proxy, a
// CONNECT tunnel whose answer is read before TLS starts.
//
// Why not the HTTP library's own proxy support: it sends the proxy's
// credentials on every request, inside the tunnel too, so the gateway would
// receive them. Here the CONNECT is written by hand, with the
// Proxy-Authorization header and nothing else of the request; TLS then
// runs over the tunnel to the gateway's name (the SNI and certificate
// check name the gateway, never the proxy).
//
// Time: resolving, connecting and the proxy's answer share one bound, the
// smaller of the connect timeout and what is left of the exchange's
// deadline.
#ifndef ZENTRO_ROUTED_CLIENT_H_
#define ZENTRO_ROUTED_CLIENT_H_

#include <httplib.h>

#include <chrono>
#include <string>

#include "exchange/exchange_limits.h"
#include "exchange/proxy_route.h"

namespace Velmora {
namespace Zentro {

class RoutedClient : public httplib::SSLClient {
 public:
  RoutedClient(const std::string& host, int port, const ProxyRoute& proxy);

  // Bounds the next connection made by |limits|'s deadline (which must
  // outlive the exchange) and |connect_timeout|. Unbounded until called.
  void BoundBy(const ExchangeLimits* limits, std::chrono::milliseconds connect_timeout);

  // Why the last connection could not be made ("" when it could, or when
  // it failed for a reason the HTTP library reports itself), for a trace
  // line: "resolve timed out", "proxy answered 407", ... Never holds a
  // credential.
  const std::string& route_failure() const { return route_failure_; }
  // Whether that failure came from the exchange's deadline.
  bool route_deadline() const { return route_deadline_; }
  const ProxyRoute& proxy() const { return proxy_; }

 protected:
  bool create_and_connect_socket(Socket& socket, httplib::Error& error) override;

 private:
  const ProxyRoute proxy_;
  const ExchangeLimits* limits_ = nullptr;
  std::chrono::milliseconds connect_timeout_{300000};
  std::string route_failure_;
  bool route_deadline_ = false;
};

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_ROUTED_CLIENT_H_
