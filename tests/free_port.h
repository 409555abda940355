// A simulator, or a closed port, on a port the system picks, with the local
// library variant's calls pointed at it: no test, and no other test run on
// this machine, ever meets this one on a port.
#ifndef ZENTRO_TESTS_FREE_PORT_H_
#define ZENTRO_TESTS_FREE_PORT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform_sim.h"
#include "spec_config.h"

namespace e2e {

// Serves |sim| on a port the system picks and points the local library's
// calls at it, so that no other test, nor another test run on this machine,
// ever meets this one on a port.
inline bool StartSim(zentro_sim::PlatformSim* sim, const zentro_sim::SimSecret& secret) {
  if (!sim->Start(0, secret)) return false;
  Velmora::Zentro::SetApiPortForTests(sim->port());
  return true;
}

// Holds a port the system picked bound but not listening, on both loopback
// addresses, and points the local library's calls at it, so that a
// connection there is refused for sure (and nobody else's server can take
// the port meanwhile).
class ClosedPort {
 public:
  bool Hold() {
    // The IPv4 port may be taken on IPv6 (by anyone, or by a connection
    // still in TIME_WAIT): then another one is tried.
    for (int attempt = 0; attempt < 50; ++attempt) {
      Release();
      if (Bind4() && Bind6()) {
        Velmora::Zentro::SetApiPortForTests(port_);
        return true;
      }
    }
    return false;
  }
  int port() const { return port_; }
  ~ClosedPort() { Release(); }

 private:
  bool Bind4() {
    fd4_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd4_ < 0 || bind(fd4_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(fd4_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return false;
    }
    port_ = ntohs(a.sin_port);
    return true;
  }
  bool Bind6() {
    fd6_ = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd6_ < 0) return true;  // no IPv6 here: "localhost" cannot lead there
    int one = 1;
    setsockopt(fd6_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port_));
    a.sin6_addr = in6addr_loopback;
    if (bind(fd6_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return true;
    return errno == EADDRNOTAVAIL;  // IPv6 loopback not configured
  }
  void Release() {
    if (fd4_ >= 0) close(fd4_);
    if (fd6_ >= 0) close(fd6_);
    fd4_ = fd6_ = -1;
  }
  int fd4_ = -1;
  int fd6_ = -1;
  int port_ = 0;
};

}  // namespace e2e

#endif  // ZENTRO_TESTS_FREE_PORT_H_
