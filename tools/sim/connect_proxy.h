// A CONNECT proxy for development and tests: it opens tunnels to whatever
// the CONNECT names and relays bytes, and records per tunnel what the
// CONNECT carried and whether any byte through the tunnel looked like
// clear-text HTTP (which a TLS tunnel never carries: a credential meant for
// the gateway, or the request itself, leaking past the proxy).
//
//   zentro_sim::ConnectProxy proxy;
//   proxy.RequireAuth("user:secret");
//   ASSERT_TRUE(proxy.Start("127.0.0.1", 0));
//   ... calls through http://user:secret@127.0.0.1:<proxy.port()> ...
//   proxy.Tunnels()  // one record per CONNECT
#ifndef ZENTRO_SIM_CONNECT_PROXY_H_
#define ZENTRO_SIM_CONNECT_PROXY_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zentro_sim {

enum class ProxyFault {
  kNone,
  kRefuse407,  // answer every CONNECT with 407
  kRefuse403,  // answer every CONNECT with 403
  kClose,      // read the CONNECT, then close without a word
  kStall       // read the CONNECT, then never answer
};
// "none", "407", "403", "close", "stall".
bool ParseProxyFault(const std::string& text, ProxyFault* out);

struct TunnelRecord {
  uint64_t id = 0;            // 1, 2, ... in the order the clients came
  int64_t started_ms = 0;     // when the client connected (epoch ms)
  std::string request_line;                               // "CONNECT host:port HTTP/1.1"
  // As the CONNECT carried them. Proxy-Authorization holds the client's
  // credential: show its presence (HasProxyAuthorization), never its value.
  std::vector<std::pair<std::string, std::string>> headers;
  int status = 0;             // what the proxy answered (0: nothing)
  bool clear_text_http = false;  // a tunnel byte looked like clear-text HTTP
  uint64_t bytes_up = 0;      // client to target
  uint64_t bytes_down = 0;    // target to client
  bool open = true;           // still relaying (or still being answered)
  // How it went: "relaying", "closed", "refused 407", "refused 403",
  // "hung up after the CONNECT (fault)", "stalled (fault)",
  // "bad CONNECT (400)", "target unreachable (502)".
  std::string outcome;
  int upstream_port = 0;      // the proxy's own port towards the target

  // The host and port the CONNECT asked for ("" when it was not a CONNECT).
  std::string Target() const;
  bool HasProxyAuthorization() const;
};

class ConnectProxy {
 public:
  ConnectProxy() = default;
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // Before Start: answer 407 unless Proxy-Authorization is Basic
  // |user_password| ("USER:PASSWORD").
  void RequireAuth(const std::string& user_password);
  void SetFault(ProxyFault fault) { fault_.store(fault); }
  // Before Start: append one JSON line per tunnel to |path| once it ends.
  void RecordTo(const std::string& path) { record_path_ = path; }
  // Before Start: print one line per tunnel to |out| once it ends.
  void ReportTo(std::FILE* out) { report_ = out; }
  // Before Start: how many tunnel records Tunnels() keeps, the newest
  // (default 1000): a long session's memory stays flat.
  void KeepTunnels(size_t count) { keep_ = count == 0 ? 1 : count; }

  // Listens on |address| ("127.0.0.1", "::1") and |port| (0: any free one).
  bool Start(const std::string& address, int port);
  int port() const { return port_; }
  // Closes the listener and every tunnel; waits for their threads.
  void Stop();

  // A record per CONNECT received, tunnels still open included, oldest
  // first: the last KeepTunnels of them.
  std::vector<TunnelRecord> Tunnels() const;
  // Clients accepted since Start, records dropped included.
  uint64_t TunnelCount() const;
  // Whether an open tunnel reaches its target from the local port |port|:
  // what the target sees as the client's port of a connection through us.
  bool CarriesPort(int port) const;

 private:
  void AcceptLoop();
  void Serve(int client, uint64_t id);
  void Finish(const TunnelRecord& record);
  void Track(int fd);
  void Untrack(int fd);
  // The kept record of tunnel |id|, or null once dropped; call with |mu_| held.
  TunnelRecord* Record(uint64_t id);
  void JoinFinished();

  std::string auth_;  // expected "Basic ..." or empty
  std::string record_path_;
  std::FILE* report_ = nullptr;
  std::atomic<ProxyFault> fault_{ProxyFault::kNone};
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  size_t keep_ = 1000;
  mutable std::mutex mu_;
  std::deque<TunnelRecord> tunnels_;  // consecutive ids, oldest first
  uint64_t last_id_ = 0;
  std::map<uint64_t, std::thread> workers_;
  std::vector<uint64_t> finished_;     // workers done, to be joined
  std::vector<int> open_fds_;
};

}  // namespace zentro_sim

#endif  // ZENTRO_SIM_CONNECT_PROXY_H_
