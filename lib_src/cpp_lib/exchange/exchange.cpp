// One HTTPS POST on a connection of its own or a kept one, with the limits
// of the exchange around it.
#include "exchange/exchange.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "exchange/exchange_limits.h"
#include "exchange/proxy_route.h"
#include "exchange/routed_client.h"
#include "exchange/server_certificate.h"
#include "exchange/sigpipe_guard.h"

namespace Velmora {
namespace Zentro {
namespace {

// What the socket may carry besides the answer body: status line, headers
// and TLS framing. Past body cap plus this, the answer is refused whatever
// part of it is still coming.
constexpr uint64_t kFramingAllowance = 1u << 20;

using TimePoint = ExchangeClock::TimePoint;

// The moments of one attempt that the report is made of.
struct Marks {
  const ExchangeClock* clock = nullptr;
  TimePoint attempt{};   // the attempt began
  TimePoint resolved{};  // the name was resolved: the socket exists
  TimePoint head{};      // the head of the answer arrived
  bool has_resolved = false;
  bool has_head = false;
  uint32_t attempts = 0;
  bool reused = false;

  void Begin(bool on_kept) {
    attempt = clock->Now();
    has_resolved = has_head = false;
    reused = on_kept;
    ++attempts;
  }
};

// Notes when |client| has resolved the name, just before it connects.
void WatchConnect(httplib::ClientImpl* client, Marks* marks) {
  client->set_socket_options([marks](socket_t) {
    marks->resolved = marks->clock->Now();
    marks->has_resolved = true;
  });
}

int64_t Micros(TimePoint from, TimePoint to) {
  return std::max<int64_t>(
      0, std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

template <typename Setter>
void SetTimeout(std::chrono::milliseconds ms, Setter set) {
  set(static_cast<time_t>(ms.count() / 1000),
      static_cast<time_t>((ms.count() % 1000) * 1000));
}

// The per-step timeouts of |settings|, none longer than what is left of the
// call (|limits|) when the exchange starts.
void SetTimeouts(const TransportSettings& settings, const ExchangeLimits& limits,
                 httplib::ClientImpl* client) {
  const std::chrono::milliseconds left =
      std::max(limits.Remaining(), std::chrono::milliseconds(1));
  const auto bounded = [&](std::chrono::milliseconds step) { return std::min(step, left); };
  SetTimeout(bounded(settings.connect_timeout),
             [&](time_t s, time_t us) { client->set_connection_timeout(s, us); });
  SetTimeout(bounded(settings.read_timeout),
             [&](time_t s, time_t us) { client->set_read_timeout(s, us); });
  SetTimeout(bounded(settings.write_timeout),
             [&](time_t s, time_t us) { client->set_write_timeout(s, us); });
}

// One POST on |client|. The answer is kept up to |cap| bytes; |*too_large|
// tells when it was refused for its size.
bool Post(httplib::ClientImpl* client, const std::string& path,
          const httplib::Headers& headers, const std::string& body, size_t cap,
          ExchangeAnswer* answer, bool* too_large, httplib::Error* failure, Marks* marks) {
  httplib::Request request;
  request.method = "POST";
  request.path = path;
  request.headers = headers;
  request.body = body;
  // A declared length past the cap is refused before the body is read;
  // otherwise the body is kept up to the cap, counted after any content
  // decoding (a small compressed answer may inflate past it).
  request.response_handler = [&](const httplib::Response& r) {
    marks->head = marks->clock->Now();
    marks->has_head = true;
    const auto it = r.headers.find("Content-Length");
    if (it != r.headers.end()) {
      const unsigned long long length = std::strtoull(it->second.c_str(), nullptr, 10);
      if (length > cap) {
        *too_large = true;
        return false;
      }
      answer->body.reserve(static_cast<size_t>(length));
    }
    return true;
  };
  request.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
    if (size > cap - answer->body.size()) {
      *too_large = true;
      return false;
    }
    answer->body.append(data, size);
    return true;
  };
  httplib::Response response;
  if (!client->send(request, response, *failure)) return false;
  answer->status = response.status;
  answer->headers = std::move(response.headers);
  return true;
}

ExchangeOutcome Settle(bool ok, bool too_large, const ExchangeLimits& limits,
                       httplib::Error failure, const RoutedClient& client,
                       ExchangeFailure* why) {
  if (too_large || limits.budget_spent()) return ExchangeOutcome::kTooLarge;
  if (ok) return ExchangeOutcome::kAnswered;
  why->error = static_cast<int>(failure);
  why->route = client.route_failure();
  return limits.deadline_passed() || client.route_deadline() ? ExchangeOutcome::kDeadline
                                                             : ExchangeOutcome::kFailed;
}

// One POST on a connection of its own, closed when the call ends.
ExchangeOutcome ExchangeOnce(const TransportTarget& target, const TransportSettings& settings,
                             const ProxyRoute& proxy, const std::string& path, const httplib::Headers& headers,
                             const std::string& body, ExchangeLimits* limits,
                             ExchangeAnswer* answer, ExchangeFailure* why, Marks* marks) {
  marks->Begin(false);
  bool too_large = false;
  bool ok = false;
  httplib::Error failure = httplib::Error::Success;
  {
    RoutedClient client(target.host, target.port, proxy);
    client.BoundBy(limits, settings.connect_timeout);
    client.enable_server_certificate_verification(false);
    // The request goes out in several writes (head, body): without this the
    // second waits for the server's delayed acknowledgement of the first.
    client.set_tcp_nodelay(true);
    WatchConnect(&client, marks);
    SetTimeouts(settings, *limits, &client);
    if (settings.verify_server_certificate &&
        !RequireVerifiedServer(client.ssl_context(), target.host, settings.ca_file,
                               settings.ca_dir)) {
      why->error = static_cast<int>(httplib::Error::SSLLoadingCerts);
      return ExchangeOutcome::kFailed;
    }
    if (!limits->Attach(client.ssl_context())) {
      why->error = static_cast<int>(httplib::Error::SSLConnection);
      return ExchangeOutcome::kFailed;
    }
    ok = Post(&client, path, headers, body, settings.max_answer_bytes, answer,
              &too_large, &failure, marks);
    why->certificate = VerifyFailure(client.ssl_context());
    return Settle(ok, too_large, *limits, failure, client, why);
  }
}

// One POST on a kept connection (see connection_pool.h). The request is
// never sent twice: only when a kept connection failed before any byte of
// the request reached its socket is the POST made once more, on a new one.
ExchangeOutcome ExchangeKept(ConnectionPool* pool, const TransportTarget& target,
                             const TransportSettings& settings, const ProxyRoute& proxy,
                             const std::string& path,
                             const httplib::Headers& headers, const std::string& body,
                             ExchangeLimits* limits, ExchangeAnswer* answer,
                             ExchangeFailure* why, Marks* marks) {
  const ConnectionKey key{target.host, target.port, settings.verify_server_certificate,
                          settings.ca_file, settings.ca_dir, proxy};
  const uint64_t generation = pool->generation();
  std::unique_ptr<KeptClient> client = pool->Take(key);
  bool reused = client != nullptr;
  bool too_large = false;
  bool ok = false;
  httplib::Error failure = httplib::Error::Success;
  for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
    if (attempt == 1) {
      if (!reused || limits->bytes_out() != 0 || too_large || limits->budget_spent() ||
          limits->deadline_passed()) {
        break;
      }
      reused = false;
      *answer = ExchangeAnswer();
      client.reset();
    }
    marks->Begin(reused);
    if (client == nullptr) {
      client = std::make_unique<KeptClient>(key);
      if (!client->ready()) {
        why->error = static_cast<int>(httplib::Error::SSLLoadingCerts);
        return ExchangeOutcome::kFailed;
      }
    }
    SetTimeouts(settings, *limits, client.get());
    client->BoundBy(limits, settings.connect_timeout);
    WatchConnect(client.get(), marks);
    ClearVerifyFailure(client->ssl_context());
    if (!limits->Attach(client->ssl_context())) {
      why->error = static_cast<int>(httplib::Error::SSLConnection);
      return ExchangeOutcome::kFailed;
    }
    if (reused) limits->Adopt(client->ssl(), client->socket_waits());
    ok = Post(client.get(), path, headers, body, settings.max_answer_bytes, answer,
              &too_large, &failure, marks);
  }
  // The client may outlive this exchange (and |limits|) in the pool.
  client->set_socket_options(nullptr);
  client->BoundBy(nullptr, settings.connect_timeout);
  why->certificate = VerifyFailure(client->ssl_context());
  const ExchangeOutcome outcome = Settle(ok, too_large, *limits, failure, *client, why);
  if (outcome == ExchangeOutcome::kAnswered && client->connected()) {
    client->set_socket_waits(limits->socket_waits());
    limits->Release(client->ssl_context(), client->ssl());
    pool->Give(std::move(client), generation);
  }
  // Otherwise the connection closes here, while |limits| still watches it.
  return outcome;
}

}  // namespace

Exchanger::Exchanger(ConnectionPool* pool, const ExchangeClock* clock)
    : pool_(pool), clock_(clock) {}

Exchanger& Exchanger::Shared() {
  static Exchanger* const shared =
      new Exchanger(&ConnectionPool::Shared(), &SteadyExchangeClock());
  return *shared;
}

// The total deadline and the answer cap (see TransportSettings), with
// SIGPIPE kept from the calling thread, also while the client closes the
// connection.
ExchangeOutcome Exchanger::Post(const TransportTarget& target,
                                const TransportSettings& settings, const std::string& path,
                                const httplib::Headers& headers, const std::string& body,
                                ExchangeAnswer* answer, ExchangeFailure* why,
                                ExchangeReport* report) const {
  const SigpipeGuard no_sigpipe;
  const TimePoint start = clock_->Now();
  ExchangeLimits limits(clock_, start + settings.total_deadline, settings.connect_timeout,
                        settings.read_timeout, settings.write_timeout,
                        static_cast<uint64_t>(settings.max_answer_bytes) + kFramingAllowance);
  ProxyRoute proxy;
  if (!ChooseProxy(settings.proxy, settings.no_proxy, target.host, &proxy)) {
    // Only from the environment: the options refuse such a URL.
    why->route = "proxy from the environment is not http://[USER:PASSWORD@]HOST:PORT";
    return ExchangeOutcome::kFailed;
  }
  Marks marks;
  marks.clock = clock_;
  const ExchangeOutcome outcome =
      settings.reuse_connections
          ? ExchangeKept(pool_, target, settings, proxy, path, headers, body, &limits, answer,
                         why, &marks)
          : ExchangeOnce(target, settings, proxy, path, headers, body, &limits, answer, why,
                         &marks);
  if (report != nullptr) {
    *report = ExchangeReport();
    TimePoint shaking{};
    TimePoint shaken{};
    const bool started = limits.handshake_started(&shaking);
    const bool done = limits.handshake_done(&shaken);
    if (marks.has_resolved) report->resolve_us = Micros(marks.attempt, marks.resolved);
    if (marks.has_resolved && started) report->connect_us = Micros(marks.resolved, shaking);
    if (started && done) report->tls_us = Micros(shaking, shaken);
    if (marks.has_head) {
      report->first_byte_us = Micros(done ? shaken : marks.attempt, marks.head);
    }
    report->total_us = Micros(start, clock_->Now());
    report->attempts = marks.attempts;
    report->reused = marks.reused;
    report->bytes_sent = limits.bytes_out();
    report->bytes_received = limits.bytes_in();
  }
  return outcome;
}

}  // namespace Zentro
}  // namespace Velmora
