// The replay memory on a Redis server that every replica of a program shares.
//
// Each remembered key is one "SET key 1 NX PX ttl": Redis runs it as one
// step, so check and insert cannot be split by another replica, and the key
// leaves by itself once its lifetime ends.
//
// Connections:
//  - Each calling thread keeps one connection of its own (the library starts
//    no thread and takes no lock on this road). Before a kept connection is
//    used it must be quiet: data or an end of stream waiting on it means the
//    server closed it (a restart, an idle timeout), and it is replaced at
//    once instead of failing a callback.
//  - A connection that failed is replaced on the next use, but while the
//    server is down a thread tries to connect at most once every
//    kReconnectIntervalMs; in between it answers "unavailable" at once.
//  - Connecting and each command are bounded by the timeout (the socket's
//    send and receive timeouts). A new connection's AUTH and SELECT go out
//    with its first command, in one round trip. The descriptor is closed on
//    exec.
//  - After fork the child never uses a connection it inherited: it closes its
//    copy of the descriptor, which sends nothing to the server, and connects
//    anew. Writes never raise SIGPIPE.
//  - Host names are resolved by the system's resolver, which the timeout
//    does not bound: name the server by address, or by a name the hosts file
//    answers.
#ifndef ZENTRO_REDIS_REPLAY_STORE_H_
#define ZENTRO_REDIS_REPLAY_STORE_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "callback/replay_store.h"
#include "callback/replay_store_url.h"

namespace Velmora {
namespace Zentro {

class RedisReplayStore : public SharedReplayStore {
 public:
  static constexpr int64_t kReconnectIntervalMs = 100;

  // |timeout_ms| of 0 is the default.
  RedisReplayStore(const ReplayStoreAddress& address, uint32_t timeout_ms, bool fail_open);

  Attempt Remember(const std::string& key, int64_t ttl_ms) override;

  // Connection attempts of every thread so far; for tests.
  uint64_t connect_attempts() const { return connect_attempts_.load(); }

 private:
  const ReplayStoreAddress address_;
  const uint32_t timeout_ms_;
  // Tells a thread's connection which store it was made for.
  const uint64_t id_;
  std::atomic<uint64_t> connect_attempts_{0};
};

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_REDIS_REPLAY_STORE_H_
