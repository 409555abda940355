// The CONNECT proxy: one thread per client connection, relaying with poll.
#include "connect_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <functional>

namespace zentro_sim {
namespace {

std::string Base64(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Bytes of clear-text HTTP: a request or status line, or a header. Each
// mark is long enough (5 bytes or more) that TLS records hold one only by a
// coincidence too rare to matter.
bool LooksLikeHttp(const char* data, size_t size) {
  static const char* const kMarks[] = {"HTTP/1.", "POST /", "GET /", "zt-nonce",
                                       "Authorization:"};
  const std::string text(data, size);
  for (const char* mark : kMarks) {
    if (text.find(mark) != std::string::npos) return true;
  }
  return false;
}

int ConnectTarget(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return -1;
  int fd = -1;
  for (addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(list);
  return fd;
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool ParseProxyFault(const std::string& text, ProxyFault* out) {
  if (text == "none") *out = ProxyFault::kNone;
  else if (text == "407") *out = ProxyFault::kRefuse407;
  else if (text == "403") *out = ProxyFault::kRefuse403;
  else if (text == "close") *out = ProxyFault::kClose;
  else if (text == "stall") *out = ProxyFault::kStall;
  else return false;
  return true;
}

ConnectProxy::~ConnectProxy() { Stop(); }

void ConnectProxy::RequireAuth(const std::string& user_password) {
  auth_ = "Basic " + Base64(user_password);
}

bool ConnectProxy::Start(const std::string& address, int port) {
  const bool v6 = address.find(':') != std::string::npos;
  listen_fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  const int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_storage ss{};
  socklen_t length;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) return false;
    length = sizeof(*a);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) return false;
    length = sizeof(*a);
  }
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&ss), length) != 0 ||
      listen(listen_fd_, 64) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&ss), &length) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  acceptor_ = std::thread(&ConnectProxy::AcceptLoop, this);
  return true;
}

void ConnectProxy::Stop() {
  if (listen_fd_ < 0) return;
  stopping_.store(true);
  shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  close(listen_fd_);
  listen_fd_ = -1;
  std::map<uint64_t, std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
    finished_.clear();
  }
  for (auto& w : workers) w.second.join();
}

std::string TunnelRecord::Target() const {
  if (request_line.compare(0, 8, "CONNECT ") != 0) return "";
  return request_line.substr(8, request_line.find(' ', 8) - 8);
}

bool TunnelRecord::HasProxyAuthorization() const {
  for (const auto& h : headers) {
    if (strcasecmp(h.first.c_str(), "Proxy-Authorization") == 0) return true;
  }
  return false;
}

std::vector<TunnelRecord> ConnectProxy::Tunnels() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::vector<TunnelRecord>(tunnels_.begin(), tunnels_.end());
}

uint64_t ConnectProxy::TunnelCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_id_;
}

bool ConnectProxy::CarriesPort(int port) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& t : tunnels_) {
    if (t.open && t.upstream_port == port) return true;
  }
  return false;
}

TunnelRecord* ConnectProxy::Record(uint64_t id) {
  if (tunnels_.empty() || id < tunnels_.front().id || id > tunnels_.back().id) return nullptr;
  return &tunnels_[static_cast<size_t>(id - tunnels_.front().id)];
}

// Threads of tunnels that ended are joined as new clients come, so that a
// long session holds no more threads than tunnels are open.
void ConnectProxy::JoinFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (uint64_t id : finished_) {
      auto it = workers_.find(id);
      if (it == workers_.end()) continue;
      done.push_back(std::move(it->second));
      workers_.erase(it);
    }
    finished_.clear();
  }
  for (auto& t : done) t.join();
}

void ConnectProxy::Track(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  open_fds_.push_back(fd);
  if (stopping_.load()) shutdown(fd, SHUT_RDWR);
}

void ConnectProxy::Untrack(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  close(fd);
}

void ConnectProxy::AcceptLoop() {
  for (;;) {
    const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (stopping_.load()) {
      close(client);
      return;
    }
    JoinFinished();
    std::lock_guard<std::mutex> lock(mu_);
    open_fds_.push_back(client);
    TunnelRecord record;
    record.id = ++last_id_;
    record.started_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    record.outcome = "reading the CONNECT";
    tunnels_.push_back(record);
    while (tunnels_.size() > keep_) tunnels_.pop_front();
    workers_.emplace(record.id, std::thread(&ConnectProxy::Serve, this, client, record.id));
  }
}

// Relayed pieces go on at once: a relay that waits for the peer's
// acknowledgement of the last piece adds the delayed-ACK time to each.
namespace {
void NoDelay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}
}  // namespace

void ConnectProxy::Serve(int client, uint64_t id) {
  NoDelay(client);
  // The head of the CONNECT, byte by byte so nothing of the tunnel is read.
  std::string head;
  while (head.size() < 16384 &&
         (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)) {
    char c;
    const ssize_t n = recv(client, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head += c;
  }
  TunnelRecord record;
  record.id = id;
  size_t line_end = head.find("\r\n");
  record.request_line = head.substr(0, line_end);
  std::string auth;
  for (size_t at = line_end; at != std::string::npos && at + 2 < head.size();) {
    const size_t next = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, next - at - 2);
    at = next;
    const size_t colon = line.find(':');
    if (line.empty() || colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    record.headers.emplace_back(line.substr(0, colon), value);
    if (strcasecmp(line.substr(0, colon).c_str(), "Proxy-Authorization") == 0) auth = value;
  }
  // Updates this thread's record, which the end of the tunnel reports, and
  // the kept one, if it is still kept.
  const auto update = [this, id, &record](const std::function<void(TunnelRecord*)>& change) {
    std::lock_guard<std::mutex> lock(mu_);
    change(&record);
    if (TunnelRecord* r = Record(id)) change(r);
  };
  update([&record](TunnelRecord* r) {
    if (r == &record) return;
    r->request_line = record.request_line;
    r->headers = record.headers;
    r->outcome = "answering the CONNECT";
  });
  // Recorded before the client hears it, so that whoever the client tells
  // finds it in the record.
  const auto answer = [&](int status, const char* text, const char* extra,
                          const std::string& outcome) {
    update([&](TunnelRecord* r) {
      r->status = status;
      r->outcome = outcome;
    });
    SendAll(client, "HTTP/1.1 " + std::to_string(status) + " " + text + "\r\n" + extra +
                        "Content-Length: 0\r\nConnection: close\r\n\r\n");
  };
  const ProxyFault fault = fault_.load();
  int target = -1;
  std::string host, port;
  if (record.request_line.compare(0, 8, "CONNECT ") == 0) {
    const std::string authority =
        record.request_line.substr(8, record.request_line.find(' ', 8) - 8);
    const size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (fault == ProxyFault::kStall) {
    update([](TunnelRecord* r) { r->outcome = "stalled (fault)"; });
    char c;
    while (recv(client, &c, 1, 0) > 0) {
    }
  } else if (fault == ProxyFault::kClose) {
    update([](TunnelRecord* r) { r->outcome = "hung up after the CONNECT (fault)"; });
  } else if (fault == ProxyFault::kRefuse403) {
    answer(403, "Forbidden", "", "refused 403 (fault)");
  } else if (fault == ProxyFault::kRefuse407 || (!auth_.empty() && auth != auth_)) {
    answer(407, "Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"sim\"\r\n",
           fault == ProxyFault::kRefuse407 ? "refused 407 (fault)"
           : auth.empty()                  ? "refused 407: no credentials"
                                           : "refused 407: wrong credentials");
  } else if (host.empty() || port.empty()) {
    answer(400, "Bad Request", "", "bad CONNECT (400)");
  } else if ((target = ConnectTarget(host, port)) < 0) {
    answer(502, "Bad Gateway", "", "target unreachable (502)");
  } else {
    Track(target);
    NoDelay(target);
    sockaddr_storage local{};
    socklen_t local_length = sizeof(local);
    int upstream_port = 0;
    if (getsockname(target, reinterpret_cast<sockaddr*>(&local), &local_length) == 0) {
      upstream_port = ntohs(local.ss_family == AF_INET6
                                ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    }
    // Recorded before the client hears 200, so that whatever it sends next
    // arrives at a target that can tell it came through us (CarriesPort).
    update([upstream_port](TunnelRecord* r) {
      r->status = 200;
      r->upstream_port = upstream_port;
      r->outcome = "relaying";
    });
    SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    bool first = true;
    bool clear = false;
    uint64_t up = 0, down = 0;
    char buf[16384];
    for (;;) {
      pollfd p[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = recv(p[i].fd, buf, sizeof(buf), 0);
        if (n <= 0) {
          closed = true;
          break;
        }
        const size_t size = static_cast<size_t>(n);
        // A TLS stream opens with a handshake record (0x16).
        if (i == 0 && first && static_cast<unsigned char>(buf[0]) != 0x16) clear = true;
        if (i == 0) first = false;
        if (LooksLikeHttp(buf, size)) clear = true;
        (i == 0 ? up : down) += size;
        if (!SendAll(p[1 - i].fd, std::string(buf, size))) closed = true;
      }
      update([&](TunnelRecord* r) {
        r->bytes_up = up;
        r->bytes_down = down;
        r->clear_text_http = clear;
      });
      if (closed) break;
    }
    update([](TunnelRecord* r) { r->outcome = "closed"; });
    shutdown(target, SHUT_RDWR);
    Untrack(target);
  }
  shutdown(client, SHUT_RDWR);
  Untrack(client);
  record.open = false;
  Finish(record);
}

void ConnectProxy::Finish(const TunnelRecord& r) {
  std::lock_guard<std::mutex> lock(mu_);
  finished_.push_back(r.id);
  if (TunnelRecord* kept = Record(r.id)) kept->open = false;
  const bool authorized = r.HasProxyAuthorization();
  if (report_ != nullptr) {
    std::fprintf(report_, "tunnel: %s proxy-authorization=%s status=%d clear-text-http=%s up=%llu down=%llu\n",
                 r.request_line.c_str(), authorized ? "present" : "absent", r.status,
                 r.clear_text_http ? "YES" : "no", static_cast<unsigned long long>(r.bytes_up),
                 static_cast<unsigned long long>(r.bytes_down));
    std::fflush(report_);
  }
  if (record_path_.empty()) return;
  std::string line = "{\"connect\":\"" + Escaped(r.request_line) + "\",\"headers\":{";
  for (size_t i = 0; i < r.headers.size(); ++i) {
    // The proxy's own credential is shown by its presence, not its value.
    const bool secret = strcasecmp(r.headers[i].first.c_str(), "Proxy-Authorization") == 0;
    line += (i ? ",\"" : "\"") + Escaped(r.headers[i].first) + "\":\"" +
            (secret ? std::string("(present)") : Escaped(r.headers[i].second)) + "\"";
  }
  line += "},\"status\":" + std::to_string(r.status) +
          ",\"clear_text_http\":" + (r.clear_text_http ? "true" : "false") +
          ",\"bytes_up\":" + std::to_string(r.bytes_up) +
          ",\"bytes_down\":" + std::to_string(r.bytes_down) + "}\n";
  if (std::FILE* f = std::fopen(record_path_.c_str(), "a")) {
    std::fputs(line.c_str(), f);
    std::fclose(f);
  }
}

}  // namespace zentro_sim
