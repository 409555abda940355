// The replay memory on a Redis server, over hiredis's blocking interface.
#include "callback/redis_replay_store.h"

#include <errno.h>
#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <mutex>
#include <string>
#include <utility>

namespace Velmora {
namespace Zentro {
namespace {

// Bumped in every child of fork: a connection made under another generation
// was inherited and belongs to the parent.
std::atomic<uint64_t> g_fork_generation{1};

void BumpForkGeneration() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }

void WatchForks() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(nullptr, nullptr, BumpForkGeneration); });
}

uint64_t NextStoreId() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// The calling thread's connection. One per thread: the store keeps no list
// of connections, and a thread that ends closes its own.
struct ThreadConnection {
  redisContext* context = nullptr;
  uint64_t store_id = 0;
  uint64_t fork_generation = 0;
  // While the server is down, no connection attempt before this time
  // (steady clock).
  int64_t retry_at_ms = 0;
  // AUTH and SELECT went through on |context|.
  bool set_up = false;

  ~ThreadConnection() { Drop(); }
  // redisFree closes the descriptor and frees the context; it sends nothing,
  // so it is also how a child lets go of a connection it inherited.
  void Drop() {
    if (context != nullptr) redisFree(context);
    context = nullptr;
  }
};

thread_local ThreadConnection t_connection;

// True when nothing waits to be read on the kept connection: an idle Redis
// connection never receives anything unasked, so data, an end of stream or an
// error there means the server has closed or broken it.
bool Quiet(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready == 0;
}

// hiredis writes with write(2), which raises SIGPIPE on a connection the
// server has closed; commands are therefore formatted by hiredis but sent
// here with MSG_NOSIGNAL (the socket's send timeout still bounds them).
bool SendAll(redisContext* c, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t sent = send(c->fd, data, length, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

// Formats the commands given as argument lists into one buffer, so that they
// go out in one write and their answers come back in one round trip.
struct Pipeline {
  std::string bytes;
  int count = 0;

  bool Add(int argc, const char** argv, const size_t* lengths) {
    char* command = nullptr;
    const int length = redisFormatCommandArgv(&command, argc, argv, lengths);
    if (length < 0 || command == nullptr) return false;
    bytes.append(command, static_cast<size_t>(length));
    redisFreeCommand(command);
    ++count;
    return true;
  }
};

std::string IoReason(const redisContext* c, int saved_errno, uint32_t timeout_ms) {
  if (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK || saved_errno == ETIMEDOUT) {
    return "no answer within " + std::to_string(timeout_ms) + " ms";
  }
  if (c != nullptr && c->err != 0 && c->errstr[0] != '\0') return c->errstr;
  return "connection lost";
}

// The reply of a command sent already; null with |*reason| set when none came.
redisReply* ReadReply(redisContext* c, uint32_t timeout_ms, std::string* reason) {
  void* reply = nullptr;
  errno = 0;
  if (redisGetReply(c, &reply) != REDIS_OK || reply == nullptr) {
    *reason = IoReason(c, errno, timeout_ms);
    return nullptr;
  }
  return static_cast<redisReply*>(reply);
}

}  // namespace

RedisReplayStore::RedisReplayStore(const ReplayStoreAddress& address, uint32_t timeout_ms,
                                   bool fail_open)
    : SharedReplayStore(address.Redacted(), fail_open),
      address_(address),
      timeout_ms_(timeout_ms != 0 ? timeout_ms : kDefaultReplayStoreTimeoutMs),
      id_(NextStoreId()) {
  WatchForks();
}

SharedReplayStore::Attempt RedisReplayStore::Remember(const std::string& key,
                                                      int64_t ttl_ms) {
  Attempt attempt;
  ThreadConnection& conn = t_connection;
  const uint64_t generation = g_fork_generation.load(std::memory_order_relaxed);
  if (conn.store_id != id_ || conn.fork_generation != generation) {
    conn.Drop();
    conn.store_id = id_;
    conn.fork_generation = generation;
    conn.retry_at_ms = 0;
  }
  if (conn.context != nullptr && !Quiet(conn.context->fd)) conn.Drop();
  // Every failure below leaves the connection closed and holds the next
  // attempt of this thread back.
  const auto fail = [&](std::string reason) {
    conn.Drop();
    conn.retry_at_ms = SteadyMillis() + kReconnectIntervalMs;
    attempt.answer = StoreAnswer::kUnavailable;
    attempt.reason = std::move(reason);
    return attempt;
  };

  if (conn.context == nullptr) {
    if (SteadyMillis() < conn.retry_at_ms) {
      attempt.tried = false;
      attempt.reason = "reconnection held back";
      return attempt;
    }
    connect_attempts_.fetch_add(1, std::memory_order_relaxed);
    const struct timeval timeout = {static_cast<time_t>(timeout_ms_ / 1000),
                                    static_cast<suseconds_t>((timeout_ms_ % 1000) * 1000)};
    errno = 0;
    redisContext* c =
        address_.is_unix()
            ? redisConnectUnixWithTimeout(address_.socket_path.c_str(), timeout)
            : redisConnectWithTimeout(address_.host.c_str(), address_.port, timeout);
    if (c == nullptr) return fail("out of memory");
    if (c->err != 0) {
      std::string reason = IoReason(c, errno, timeout_ms_);
      redisFree(c);
      return fail(std::move(reason));
    }
    conn.context = c;
    conn.set_up = false;
    // Not inherited by programs the host executes.
    fcntl(c->fd, F_SETFD, fcntl(c->fd, F_GETFD) | FD_CLOEXEC);
    if (redisSetTimeout(c, timeout) != REDIS_OK) return fail("cannot set the timeout");
  }
  redisContext* const c = conn.context;

  // A fresh connection says who it is and which database it wants in the
  // same round trip as its first command.
  Pipeline pipeline;
  bool formatted = true;
  int setup_commands = 0;
  const std::string db = std::to_string(address_.database);
  if (!conn.set_up && !address_.password.empty()) {
    const char* argv[] = {"AUTH", address_.password.data()};
    const size_t lengths[] = {4, address_.password.size()};
    formatted = formatted && pipeline.Add(2, argv, lengths);
    ++setup_commands;
  }
  if (!conn.set_up && address_.database != 0) {
    const char* argv[] = {"SELECT", db.data()};
    const size_t lengths[] = {6, db.size()};
    formatted = formatted && pipeline.Add(2, argv, lengths);
    ++setup_commands;
  }
  const std::string ttl = std::to_string(ttl_ms > 0 ? ttl_ms : 1);
  const char* argv[] = {"SET", key.data(), "1", "NX", "PX", ttl.data()};
  const size_t lengths[] = {3, key.size(), 1, 2, 2, ttl.size()};
  formatted = formatted && pipeline.Add(6, argv, lengths);
  if (!formatted) return fail("out of memory");

  errno = 0;
  if (!SendAll(c, pipeline.bytes.data(), pipeline.bytes.size())) {
    return fail(IoReason(nullptr, errno, timeout_ms_));
  }
  // Every answer is read, also after an error, so that the connection stays
  // in step until it is dropped.
  std::string refused;
  for (int i = 0; i < pipeline.count; ++i) {
    std::string reason;
    redisReply* reply = ReadReply(c, timeout_ms_, &reason);
    if (reply == nullptr) return fail(std::move(reason));
    const bool setup = i < setup_commands;
    if (reply->type == REDIS_REPLY_ERROR) {
      if (refused.empty()) {
        // The server's texts never quote the password; a refused AUTH is
        // named as such, since it is what an operator must act on.
        refused = setup && i == 0 && !address_.password.empty()
                      ? "password refused"
                      : "the server answered " +
                            std::string(reply->str, reply->len < 120 ? reply->len : 120);
      }
    } else if (!setup) {
      if (reply->type == REDIS_REPLY_STATUS) {
        attempt.answer = StoreAnswer::kNew;
      } else if (reply->type == REDIS_REPLY_NIL) {
        attempt.answer = StoreAnswer::kSeen;
      } else if (refused.empty()) {
        refused = "unexpected answer to SET";
      }
    }
    freeReplyObject(reply);
  }
  // A refused AUTH or SELECT would refuse every later command as well: start
  // over after the pause.
  if (!refused.empty()) return fail(std::move(refused));
  conn.set_up = true;
  return attempt;
}

}  // namespace Zentro
}  // namespace Velmora
