// Which proxy, if any, a connection to the gateway goes through.
//
// The settings carry the proxy URL and the no-proxy list in force (the
// program's options, or the environment's when the program asked for it;
// see TakeProxyFromEnvironment). Per target host, the no-proxy list decides
// whether the proxy is used at all.
#ifndef ZENTRO_PROXY_ROUTE_H_
#define ZENTRO_PROXY_ROUTE_H_

#include <string>

namespace Velmora {
namespace Zentro {

// A proxy to reach a target through: its address, and the value of the
// Proxy-Authorization header for the CONNECT (empty: none). Empty host:
// a direct connection.
struct ProxyRoute {
  std::string host;
  int port = 0;
  std::string authorization;  // secret: never logged

  bool direct() const { return host.empty(); }
  bool operator==(const ProxyRoute& other) const {
    return host == other.host && port == other.port && authorization == other.authorization;
  }
};

// Fills |*proxy_url| from https_proxy, else HTTPS_PROXY, when it is empty,
// and |*no_proxy| from no_proxy, else NO_PROXY, when that is empty. Only
// called when the program turned the environment on.
void TakeProxyFromEnvironment(std::string* proxy_url, std::string* no_proxy);

// True when |host| is in |no_proxy|: "*", an exact name or address, or a
// domain suffix (".example.com" and "example.com" both match
// "api.example.com"). Names compare without regard to case; IPv6
// addresses may be bracketed.
bool NoProxyMatches(const std::string& no_proxy, const std::string& host);

// The route to |host| under |proxy_url| and |no_proxy|. False when
// |proxy_url| does not parse (it may come from the environment); the
// route is then left direct and must not be used.
bool ChooseProxy(const std::string& proxy_url, const std::string& no_proxy,
                 const std::string& host, ProxyRoute* route);

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_PROXY_ROUTE_H_
