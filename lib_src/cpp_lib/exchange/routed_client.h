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
// Time: every wait gets the smaller of its own timeout and what is left of
// the exchange's deadline, so the call never outlives its deadline. The
// lookup, each address of the name in turn and the proxy's answer each wait
// at most the connect timeout; reads and writes of the TLS stream (this
// client's own, in place of the HTTP library's) at most the read and write
// timeouts. The handshake's waits are bounded by the exchange's limits
// (exchange_limits.h).
#ifndef ZENTRO_ROUTED_CLIENT_H_
#define ZENTRO_ROUTED_CLIENT_H_

#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>

#include "exchange/exchange_limits.h"
#include "exchange/proxy_route.h"

namespace Velmora {
namespace Zentro {

class RoutedClient : public httplib::SSLClient {
 public:
  RoutedClient(const std::string& host, int port, const ProxyRoute& proxy);

  // Bounds the next connection made, and every read and write, by
  // |limits|'s deadline (|limits| must outlive the exchange; null: none)
  // and the connect timeout by |connect_timeout|. Unbounded until called.
  void BoundBy(ExchangeLimits* limits, std::chrono::milliseconds connect_timeout);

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
  bool process_socket(const Socket& socket,
                      std::function<bool(httplib::Stream& strm)> callback) override;

  const ProxyRoute proxy_;
  ExchangeLimits* limits_ = nullptr;
  std::chrono::milliseconds connect_timeout_{300000};
  std::string route_failure_;
  bool route_deadline_ = false;
};

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_ROUTED_CLIENT_H_
