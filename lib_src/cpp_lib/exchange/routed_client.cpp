// Connections made by hand: bounded resolution, address by address, and the
// proxy's CONNECT.
#include "exchange/routed_client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "exchange/resolver.h"

namespace Velmora {
namespace Zentro {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The largest answer head a proxy may send to a CONNECT.
constexpr size_t kMaxConnectAnswer = 16 * 1024;

int MillisLeft(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits for |events| on |fd| until |until|; false on a timeout or error.
bool WaitFor(int fd, short events, Clock::time_point until) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int rc = poll(&p, 1, MillisLeft(until));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

// A connected, blocking TCP socket to |a|, or -1. |*timed_out| says whether
// |until| cut it short. |on_socket| (the client's socket options) sees the
// socket before it connects, as it would inside the HTTP library.
int ConnectTo(const ResolvedAddress& a, Clock::time_point until, bool* timed_out,
              const httplib::SocketOptions& on_socket) {
  const int fd = socket(a.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return -1;
  if (on_socket) on_socket(fd);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a.address), a.length) != 0) {
    if (errno != EINPROGRESS) {
      close(fd);
      return -1;
    }
    if (!WaitFor(fd, POLLOUT, until)) {
      *timed_out = MillisLeft(until) == 0;
      close(fd);
      return -1;
    }
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      close(fd);
      return -1;
    }
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Requests are written in several pieces (head, body); without this the
  // second waits for the peer's delayed acknowledgement of the first.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

bool SendAll(int fd, const std::string& data, Clock::time_point until) {
  size_t sent = 0;
  while (sent < data.size()) {
    if (!WaitFor(fd, POLLOUT, until)) return false;
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::string HostPort(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

RoutedClient::RoutedClient(const std::string& host, int port, const ProxyRoute& proxy)
    : httplib::SSLClient(host, port), proxy_(proxy) {}

void RoutedClient::BoundBy(const ExchangeLimits* limits, milliseconds connect_timeout) {
  limits_ = limits;
  connect_timeout_ = connect_timeout;
}

bool RoutedClient::create_and_connect_socket(Socket& socket, httplib::Error& error) {
  route_failure_.clear();
  route_deadline_ = false;
  if (!is_valid()) {
    error = httplib::Error::SSLConnection;
    return false;
  }
  const milliseconds left = limits_ != nullptr ? limits_->Remaining() : connect_timeout_;
  const bool deadline_bounds = left < connect_timeout_;
  const Clock::time_point until = Clock::now() + std::min(left, connect_timeout_);
  const auto fail = [&](const std::string& why, bool timed_out, httplib::Error code) {
    route_failure_ = why;
    route_deadline_ = timed_out && deadline_bounds;
    error = timed_out ? httplib::Error::ConnectionTimeout : code;
    return false;
  };

  const std::string& connect_host = proxy_.direct() ? host_ : proxy_.host;
  const int connect_port = proxy_.direct() ? port_ : proxy_.port;
  const char* hop = proxy_.direct() ? "" : "proxy ";
  std::vector<ResolvedAddress> addresses;
  switch (Resolve(connect_host, connect_port, milliseconds(MillisLeft(until)), &addresses)) {
    case ResolveOutcome::kTimedOut:
      return fail(std::string(hop) + "resolve timed out", true, httplib::Error::Connection);
    case ResolveOutcome::kFailed:
      return fail(std::string(hop) + "resolve failed", false, httplib::Error::Connection);
    case ResolveOutcome::kResolved:
      break;
  }
  int fd = -1;
  bool timed_out = false;
  for (const ResolvedAddress& a : addresses) {
    fd = ConnectTo(a, until, &timed_out, socket_options_);
    if (fd >= 0 || timed_out) break;
  }
  if (fd < 0) {
    if (proxy_.direct() && !timed_out) {
      error = httplib::Error::Connection;
      return false;
    }
    return fail(std::string(hop) + (timed_out ? "connect timed out" : "connect failed"),
                timed_out, httplib::Error::Connection);
  }
  if (!proxy_.direct()) {
    // Only what the proxy needs to open the tunnel: the target and, when
    // the proxy wants it, its own credentials.
    const std::string target = HostPort(host_, port_);
    std::string ask = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!proxy_.authorization.empty()) {
      ask += "Proxy-Authorization: " + proxy_.authorization + "\r\n";
    }
    ask += "\r\n";
    if (!SendAll(fd, ask, until)) {
      close(fd);
      const bool late = MillisLeft(until) == 0;
      return fail(late ? "proxy CONNECT timed out" : "proxy closed the connection", late,
                  httplib::Error::Connection);
    }
    // Byte by byte up to the blank line, so nothing the gateway sends
    // through the tunnel later is taken with the proxy's answer.
    std::string head;
    while (head.size() < kMaxConnectAnswer &&
           (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)) {
      if (!WaitFor(fd, POLLIN, until)) {
        close(fd);
        const bool late = MillisLeft(until) == 0;
        return fail(late ? "proxy CONNECT timed out" : "proxy connection broken", late,
                    httplib::Error::Connection);
      }
      char c;
      const ssize_t n = recv(fd, &c, 1, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fd);
        return fail("proxy closed the connection", false, httplib::Error::Connection);
      }
      head += c;
    }
    int status = 0;
    if (head.compare(0, 7, "HTTP/1.") != 0 || head.size() < 12 ||
        std::sscanf(head.c_str() + 9, "%3d", &status) != 1) {
      close(fd);
      return fail("proxy answered no HTTP", false, httplib::Error::Connection);
    }
    if (status < 200 || status > 299) {
      close(fd);
      return fail("proxy answered " + std::to_string(status), false,
                  httplib::Error::Connection);
    }
  }
  socket.sock = fd;
  return true;
}

}  // namespace Zentro
}  // namespace Velmora
