// Connections made by hand: bounded resolution, address by address, and the
// proxy's CONNECT; and the TLS stream whose waits end at the deadline.
#include "exchange/routed_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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
  // A request past 16 KiB is written in several pieces; without this the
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

enum class HeadRead { kDone, kTimedOut, kBroken, kClosed, kTooLarge };

// Reads the head of the proxy's answer to the CONNECT, up to and with the
// blank line and not one byte further: what follows it is the gateway's,
// for TLS. Each piece is looked at in place first, then only the head's
// share of it is taken.
HeadRead ReadConnectAnswer(int fd, Clock::time_point until, std::string* head) {
  static const char kEnd[] = "\r\n\r\n";
  char buf[2048];
  for (;;) {
    if (!WaitFor(fd, POLLIN, until)) {
      return MillisLeft(until) == 0 ? HeadRead::kTimedOut : HeadRead::kBroken;
    }
    const size_t room = std::min(sizeof(buf), kMaxConnectAnswer - head->size());
    const ssize_t seen = recv(fd, buf, room, MSG_PEEK);
    if (seen < 0 && errno == EINTR) continue;
    if (seen <= 0) return seen == 0 ? HeadRead::kClosed : HeadRead::kBroken;
    // The blank line may straddle what was taken before and this piece.
    const size_t kept = std::min<size_t>(head->size(), 3);
    const std::string window = head->substr(head->size() - kept) +
                               std::string(buf, static_cast<size_t>(seen));
    const size_t end = window.find(kEnd);
    const size_t take =
        end == std::string::npos ? static_cast<size_t>(seen) : end + 4 - kept;
    const ssize_t n = recv(fd, buf, take, 0);
    if (n != static_cast<ssize_t>(take)) return HeadRead::kBroken;
    head->append(buf, take);
    if (end != std::string::npos) return HeadRead::kDone;
    if (head->size() >= kMaxConnectAnswer) return HeadRead::kTooLarge;
  }
}

std::string HostPort(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

milliseconds Millis(time_t sec, time_t usec) {
  return milliseconds(static_cast<long long>(sec) * 1000 + usec / 1000);
}

// The TLS stream a request is written to and its answer read from. It does
// what the HTTP library's own does, but for the waits: the library waits for
// the socket up to the read (or write) timeout each time, from wherever the
// exchange has got to, so a peer that sends a byte just before each wait
// runs out keeps a call one whole timeout past its deadline. Here each wait
// is the smaller of the timeout and what is left of the deadline.
class BoundedTlsStream final : public httplib::Stream {
 public:
  BoundedTlsStream(int fd, SSL* ssl, milliseconds read_timeout, milliseconds write_timeout,
                   ExchangeLimits* limits)
      : fd_(fd), ssl_(ssl), read_timeout_(read_timeout), write_timeout_(write_timeout),
        limits_(limits) {
    // A record that carries no data (a session ticket) must come back to
    // this stream as a request to wait, not be waited for inside OpenSSL.
    SSL_clear_mode(ssl, SSL_MODE_AUTO_RETRY);
  }

  bool is_readable() const override { return Wait(POLLIN, read_timeout_); }
  bool is_writable() const override { return Wait(POLLOUT, write_timeout_) && Alive(); }

  ssize_t read(char* ptr, size_t size) override {
    if (!Flush()) return -1;
    const int n = static_cast<int>(std::min<size_t>(size, INT_MAX));
    for (int tries = 0; tries < kMaxTries; ++tries) {
      if (SSL_pending(ssl_) <= 0 && !is_readable()) return -1;
      const int ret = SSL_read(ssl_, ptr, n);
      if (ret >= 0 || SSL_get_error(ssl_, ret) != SSL_ERROR_WANT_READ) return ret;
    }
    return -1;
  }

  // The pieces of a request (head, body) are gathered and leave together,
  // in one TLS record, when the answer is first read: one segment on the
  // wire instead of two, so the gateway, and a proxy in between, wake once
  // for it. A piece that would not fit leaves at once, after those before.
  ssize_t write(const char* ptr, size_t size) override {
    if (size <= kGather - std::min(kGather, gathered_.size())) {
      if (gathered_.capacity() < kGather) gathered_.reserve(kGather);
      gathered_.append(ptr, size);
      return static_cast<ssize_t>(size);
    }
    if (!Flush()) return -1;
    return WriteNow(ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(&getpeername, &ip, &port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(&getsockname, &ip, &port);
  }
  socket_t socket() const override { return fd_; }

 private:
  // As many rounds as the HTTP library allows a read or write that OpenSSL
  // asks to repeat.
  static constexpr int kMaxTries = 1000;
  // The most gathered before writing: one TLS record's worth.
  static constexpr size_t kGather = 16 * 1024;

  ssize_t WriteNow(const char* ptr, size_t size) {
    const int n = static_cast<int>(std::min<size_t>(size, INT_MAX));
    for (int tries = 0; tries < kMaxTries; ++tries) {
      if (!is_writable()) return -1;
      const int ret = SSL_write(ssl_, ptr, n);
      if (ret >= 0 || SSL_get_error(ssl_, ret) != SSL_ERROR_WANT_WRITE) return ret;
    }
    return -1;
  }

  // Writes what was gathered; false when the connection took not all of it.
  bool Flush() {
    size_t done = 0;
    while (done < gathered_.size()) {
      const ssize_t n = WriteNow(gathered_.data() + done, gathered_.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    const bool all = done == gathered_.size();
    gathered_.clear();
    return all;
  }

  // Waits for |events| up to |step|, and never past the deadline (which the
  // limits then note as passed). True also for an error or hang-up: the
  // read or write that follows reports it.
  bool Wait(short events, milliseconds step) const {
    for (;;) {
      milliseconds bound = step;
      if (limits_ != nullptr) bound = std::min(bound, limits_->Remaining());
      if (bound.count() <= 0) {
        if (limits_ != nullptr) limits_->Expired();
        return false;
      }
      pollfd p{fd_, events, 0};
      const int rc = poll(&p, 1, static_cast<int>(std::min<long long>(bound.count(), INT_MAX)));
      if (rc > 0) return true;
      if (rc == 0) {
        if (limits_ != nullptr) limits_->Expired();
        return false;
      }
      if (errno != EINTR) return false;
    }
  }

  // Whether the peer is still there before a write: nothing to read, or
  // data (not the end of the stream) waiting.
  bool Alive() const {
    pollfd p{fd_, POLLIN, 0};
    const int rc = poll(&p, 1, 0);
    if (rc == 0) return true;
    if (rc < 0) return errno != EBADF;
    char c;
    return recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  using NameOf = int (*)(int, sockaddr*, socklen_t*);
  void Address(NameOf name_of, std::string* ip, int* port) const {
    sockaddr_storage a{};
    socklen_t length = sizeof(a);
    if (name_of(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) return;
    char host[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
      inet_ntop(AF_INET, &v4->sin_addr, host, sizeof(host));
      *port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
      inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof(host));
      *port = ntohs(v6->sin6_port);
    }
    *ip = host;
  }

  const int fd_;
  SSL* const ssl_;
  const milliseconds read_timeout_;
  const milliseconds write_timeout_;
  ExchangeLimits* const limits_;
  std::string gathered_;  // written, not yet sent
};

}  // namespace

RoutedClient::RoutedClient(const std::string& host, int port, const ProxyRoute& proxy)
    : httplib::SSLClient(host, port), proxy_(proxy) {}

void RoutedClient::BoundBy(ExchangeLimits* limits, milliseconds connect_timeout) {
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
  // Each step (the lookup, each address, the proxy's answer) waits at most
  // the connect timeout, and never past the deadline.
  bool deadline_bounds = false;
  const auto window = [&] {
    const milliseconds left = limits_ != nullptr ? limits_->Remaining() : connect_timeout_;
    deadline_bounds = left < connect_timeout_;
    return Clock::now() + std::min(left, connect_timeout_);
  };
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
  Clock::time_point until = window();
  switch (Resolve(connect_host, connect_port, milliseconds(MillisLeft(until)), &addresses)) {
    case ResolveOutcome::kTimedOut:
      return fail(std::string(hop) + "resolve timed out", true, httplib::Error::Connection);
    case ResolveOutcome::kFailed:
      return fail(std::string(hop) + "resolve failed", false, httplib::Error::Connection);
    case ResolveOutcome::kResolved:
      break;
  }
  // An address that does not answer in its window leaves the rest of the
  // time to the next one.
  int fd = -1;
  bool timed_out = false;
  bool deadline_cut = false;
  for (const ResolvedAddress& a : addresses) {
    until = window();
    bool late = MillisLeft(until) == 0;
    if (!late) fd = ConnectTo(a, until, &late, socket_options_);
    timed_out = timed_out || late;
    deadline_cut = late && deadline_bounds;
    if (fd >= 0 || deadline_cut) break;
  }
  deadline_bounds = deadline_cut;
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
    until = window();
    if (!SendAll(fd, ask, until)) {
      close(fd);
      const bool late = MillisLeft(until) == 0;
      return fail(late ? "proxy CONNECT timed out" : "proxy closed the connection", late,
                  httplib::Error::Connection);
    }
    std::string head;
    switch (ReadConnectAnswer(fd, until, &head)) {
      case HeadRead::kDone:
        break;
      case HeadRead::kTimedOut:
        close(fd);
        return fail("proxy CONNECT timed out", true, httplib::Error::Connection);
      case HeadRead::kBroken:
        close(fd);
        return fail("proxy connection broken", false, httplib::Error::Connection);
      case HeadRead::kClosed:
        close(fd);
        return fail("proxy closed the connection", false, httplib::Error::Connection);
      case HeadRead::kTooLarge:
        close(fd);
        return fail("proxy answered no HTTP", false, httplib::Error::Connection);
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
  // The HTTP library's handshake comes next; its waits are bounded by the
  // exchange's limits as well, but none of them starts longer than this.
  const milliseconds handshake =
      std::max(milliseconds(1), milliseconds(MillisLeft(window())));
  connection_timeout_sec_ = static_cast<time_t>(handshake.count() / 1000);
  connection_timeout_usec_ = static_cast<time_t>((handshake.count() % 1000) * 1000);
  return true;
}

bool RoutedClient::process_socket(const Socket& socket,
                                  std::function<bool(httplib::Stream& strm)> callback) {
  if (socket.ssl == nullptr) return false;
  BoundedTlsStream stream(socket.sock, socket.ssl, Millis(read_timeout_sec_, read_timeout_usec_),
                          Millis(write_timeout_sec_, write_timeout_usec_), limits_);
  return callback(stream);
}

}  // namespace Zentro
}  // namespace Velmora
