// Connections to the gateway kept open between calls, when a program turns
// connection reuse on.
//
// Design:
//  - One pool for the whole process, shared by all threads. A call takes a
//    connection out, uses it alone and gives it back only after a clean
//    exchange; a connection is never used by two calls at once.
//  - Connections are kept per host, port and TLS settings (verification and
//    trusted authorities). A call only ever gets a connection made for
//    exactly its own, so debug mode (another host) or changed options never
//    reuse one made for something else.
//  - At most kMaxIdle idle connections in all. Giving back one more closes
//    the connection idle longest.
//  - A connection idle for kIdleExpiry or longer is closed instead of
//    reused: many servers close idle connections after 5 s, and a request
//    written while the server closes would be lost. The library has no
//    thread of its own, so expired connections are closed by the next call
//    that touches the pool, or all at once when reuse is switched off.
//  - Options that turn reuse off or change the TLS settings close the idle
//    connections and start a new generation of the pool. A call in flight
//    meanwhile hands its connection back under the old generation, and it
//    is closed then: nothing would ever take it, nor expire it once calls
//    stop touching the pool.
//  - A forked child never uses nor shuts down a connection of its parent
//    (see fork_safety.h): the first time the child's pool is touched, it
//    drops every idle connection it inherited by closing the descriptor
//    alone, and a connection made before the fork is never given back.
//  - Before a kept connection is handed out it must be quiet: an idle HTTP
//    connection has nothing to read, so data, an end of stream or an error
//    waiting on it means the server has closed or broken it.
#ifndef ZENTRO_CONNECTION_POOL_H_
#define ZENTRO_CONNECTION_POOL_H_

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "exchange/exchange_clock.h"
#include "exchange/exchange_limits.h"
#include "exchange/proxy_route.h"
#include "exchange/routed_client.h"

namespace Velmora {
namespace Zentro {

// What a kept connection was made for.
struct ConnectionKey {
  std::string host;
  int port = 0;
  bool verify_server_certificate = false;
  std::string ca_file;
  std::string ca_dir;
  // The proxy the tunnel goes through (direct: none), credentials included:
  // a tunnel opened with one set of them never serves another.
  ProxyRoute proxy;

  bool operator==(const ConnectionKey& other) const;
};

// An HTTPS client whose connection outlives one call.
class KeptClient : public RoutedClient {
 public:
  explicit KeptClient(const ConnectionKey& key);
  ~KeptClient() override;

  const ConnectionKey& key() const { return key_; }
  // False when the TLS settings of the key could not be applied (a CA file
  // or folder that does not load); such a client must not be used.
  bool ready() const { return ready_; }
  // Whether a connection is open, and its TLS object (null when none).
  bool connected() const;
  SSL* ssl() const;
  // True when the open connection has nothing waiting to be read.
  bool Quiet() const;
  // The fork generation the client was made in (see fork_safety.h).
  uint64_t fork_generation() const { return fork_generation_; }
  // Lets go of the connection without a word to the peer: frees the TLS
  // object and closes this process's descriptor, nothing else. For a
  // connection inherited through fork, whose other copy the parent still
  // uses.
  void Abandon();
  // The socket waits the last exchange on this client left on its socket,
  // for the next exchange to adopt (ExchangeLimits::Adopt). Only the
  // exchange that holds the client reads or sets them.
  const ExchangeLimits::SocketWaits& socket_waits() const { return socket_waits_; }
  void set_socket_waits(const ExchangeLimits::SocketWaits& waits) { socket_waits_ = waits; }

 private:
  const ConnectionKey key_;
  ExchangeLimits::SocketWaits socket_waits_;
  const uint64_t fork_generation_;
  bool ready_ = false;
};

class ConnectionPool {
 public:
  static constexpr size_t kMaxIdle = 16;
  static constexpr std::chrono::milliseconds kIdleExpiry{4000};

  // A pool whose idle connections age by |clock|, which must outlive it.
  explicit ConnectionPool(const ExchangeClock* clock);
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The process's pool, on the steady clock; never destroyed, so no close
  // notice is written to a gateway while the program exits.
  static ConnectionPool& Shared();

  // A quiet idle connection made for |key|, most recently used first, or
  // null when there is none.
  std::unique_ptr<KeptClient> Take(const ConnectionKey& key);
  // Keeps |client| for later calls when its connection is open and the
  // pool is still in |taken_in|, the generation noted before the client was
  // taken or made; otherwise closes it.
  void Give(std::unique_ptr<KeptClient> client, uint64_t taken_in);
  // Closes every idle connection and starts a new generation.
  void CloseAll();
  uint64_t generation() const { return generation_.load(); }
  size_t idle() const { return idle_count_.load(); }

 private:
  using TimePoint = ExchangeClock::TimePoint;
  struct Idle {
    std::unique_ptr<KeptClient> client;
    TimePoint since;
  };
  // Moves expired connections from idle_ into |out|. Called with mu_ held.
  void TakeExpired(TimePoint now, std::vector<Idle>* out);
  // In a forked child, abandons the idle connections inherited from the
  // parent and moves them into |out|. Called with mu_ held.
  void DropInherited(std::vector<Idle>* out);
  // Locks the shared pool around fork(), so the child never finds mu_ held.
  static void LockForFork();
  static void UnlockAfterFork();

  const ExchangeClock* const clock_;
  std::mutex mu_;
  std::vector<Idle> idle_;  // longest idle first
  std::atomic<size_t> idle_count_{0};
  std::atomic<uint64_t> generation_{0};  // changed under mu_
  uint64_t fork_generation_;              // of the idle connections; under mu_
};

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_CONNECTION_POOL_H_
