// Idle keep-alive connections, shared by the threads of the process.
#include "exchange/connection_pool.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

#include "common/fork_safety.h"
#include "exchange/server_certificate.h"
#include "exchange/sigpipe_guard.h"

namespace Velmora {
namespace Zentro {
namespace {

// Closes connections. Closing writes a close notice, which raises SIGPIPE
// when the server has gone.
template <typename List>
void CloseQuietly(List* list) {
  if (list->empty()) return;
  const SigpipeGuard no_sigpipe;
  list->clear();
}

}  // namespace

bool ConnectionKey::operator==(const ConnectionKey& other) const {
  return host == other.host && port == other.port &&
         verify_server_certificate == other.verify_server_certificate &&
         ca_file == other.ca_file && ca_dir == other.ca_dir && proxy == other.proxy;
}

KeptClient::KeptClient(const ConnectionKey& key)
    : RoutedClient(key.host, key.port, key.proxy), key_(key), fork_generation_(ForkGeneration()) {
  // The library's own check (below) replaces the HTTP library's.
  enable_server_certificate_verification(false);
  set_keep_alive(true);
  // Requests are written in several pieces (head, body); without this the
  // second waits for the server's delayed acknowledgement of the first.
  set_tcp_nodelay(true);
  ready_ = !key.verify_server_certificate ||
           RequireVerifiedServer(ssl_context(), key.host, key.ca_file, key.ca_dir);
}

KeptClient::~KeptClient() {
  // An idle HTTP connection ends with the end of the stream alone, no TLS
  // close notice: the server answers a notice by closing at once, and then
  // it, not this side, is left holding the port in TIME_WAIT for a minute.
  std::lock_guard<std::mutex> lock(socket_mutex_);
  if (socket_.ssl != nullptr) SSL_set_quiet_shutdown(socket_.ssl, 1);
}

void KeptClient::Abandon() {
  std::lock_guard<std::mutex> lock(socket_mutex_);
  if (socket_.ssl != nullptr) {
    SSL_free(socket_.ssl);
    socket_.ssl = nullptr;
  }
  if (socket_.sock != INVALID_SOCKET) {
    close(socket_.sock);
    socket_.sock = INVALID_SOCKET;
  }
}

bool KeptClient::connected() const {
  std::lock_guard<std::mutex> lock(socket_mutex_);
  return socket_.is_open();
}

SSL* KeptClient::ssl() const {
  std::lock_guard<std::mutex> lock(socket_mutex_);
  return socket_.ssl;
}

bool KeptClient::Quiet() const {
  std::lock_guard<std::mutex> lock(socket_mutex_);
  if (!socket_.is_open() || socket_.ssl == nullptr) return false;
  if (SSL_pending(socket_.ssl) > 0) return false;
  pollfd p{socket_.sock, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

ConnectionPool::ConnectionPool(const ExchangeClock* clock)
    : clock_(clock), fork_generation_(ForkGeneration()) {}

ConnectionPool& ConnectionPool::Shared() {
  static ConnectionPool* const pool = [] {
    auto* shared = new ConnectionPool(&SteadyExchangeClock());
    pthread_atfork(&ConnectionPool::LockForFork, &ConnectionPool::UnlockAfterFork,
                   &ConnectionPool::UnlockAfterFork);
    return shared;
  }();
  return *pool;
}

// mu_ is only ever held for a few steps that call no program code, so the
// fork waits for it briefly at most.
void ConnectionPool::LockForFork() { Shared().mu_.lock(); }
void ConnectionPool::UnlockAfterFork() { Shared().mu_.unlock(); }

void ConnectionPool::DropInherited(std::vector<Idle>* out) {
  const uint64_t now = ForkGeneration();
  if (fork_generation_ == now) return;
  for (Idle& idle : idle_) {
    idle.client->Abandon();
    out->push_back(std::move(idle));
  }
  idle_.clear();
  fork_generation_ = now;
}

void ConnectionPool::TakeExpired(TimePoint now, std::vector<Idle>* out) {
  // Oldest first, so the expired ones lead.
  auto end = idle_.begin();
  while (end != idle_.end() && now - end->since >= kIdleExpiry) ++end;
  std::move(idle_.begin(), end, std::back_inserter(*out));
  idle_.erase(idle_.begin(), end);
}

std::unique_ptr<KeptClient> ConnectionPool::Take(const ConnectionKey& key) {
  std::vector<Idle> to_close;
  std::unique_ptr<KeptClient> found;
  {
    std::lock_guard<std::mutex> lock(mu_);
    DropInherited(&to_close);
    TakeExpired(clock_->Now(), &to_close);
    // Most recently used first: the likeliest to be alive still.
    for (size_t i = idle_.size(); i-- > 0;) {
      if (!(idle_[i].client->key() == key)) continue;
      std::unique_ptr<KeptClient> client = std::move(idle_[i].client);
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
      if (client->Quiet()) {
        found = std::move(client);
        break;
      }
      to_close.push_back({std::move(client), TimePoint()});
    }
    idle_count_.store(idle_.size());
  }
  CloseQuietly(&to_close);
  return found;
}

void ConnectionPool::Give(std::unique_ptr<KeptClient> client, uint64_t taken_in) {
  std::vector<Idle> to_close;
  if (client != nullptr && client->fork_generation() != ForkGeneration()) {
    // Made by the parent before this process was forked from it.
    client->Abandon();
  }
  if (client == nullptr || !client->connected()) {
    to_close.push_back({std::move(client), TimePoint()});
  } else {
    std::lock_guard<std::mutex> lock(mu_);
    const TimePoint now = clock_->Now();
    DropInherited(&to_close);
    TakeExpired(now, &to_close);
    if (taken_in != generation_.load()) {
      to_close.push_back({std::move(client), TimePoint()});
    } else {
      idle_.push_back({std::move(client), now});
      if (idle_.size() > kMaxIdle) {
        to_close.push_back(std::move(idle_.front()));
        idle_.erase(idle_.begin());
      }
    }
    idle_count_.store(idle_.size());
  }
  CloseQuietly(&to_close);
}

void ConnectionPool::CloseAll() {
  std::vector<Idle> to_close;
  {
    std::lock_guard<std::mutex> lock(mu_);
    DropInherited(&to_close);
    std::move(idle_.begin(), idle_.end(), std::back_inserter(to_close));
    idle_.clear();
    idle_count_.store(0);
    generation_.fetch_add(1);
  }
  CloseQuietly(&to_close);
}

}  // namespace Zentro
}  // namespace Velmora
