// The exchange layer: one HTTPS POST and its answer, with nothing of the
// gateway's protocol in it (the headers and body come ready from above, the
// answer goes back as it came).
//
// It owns what every exchange needs below the protocol: the connection
// pool, the limits of one exchange (deadline, answer cap, socket waits), the
// clock they read, the SIGPIPE guard and the store of trusted authorities
// (server_certificate.h). A connection is one of its own per exchange, or a
// kept one when the settings ask for reuse; see connection_pool.h for when
// a kept connection is used, retried or closed.
#ifndef ZENTRO_EXCHANGE_H_
#define ZENTRO_EXCHANGE_H_

#include <httplib.h>

#include <cstdint>
#include <string>

#include "exchange/connection_pool.h"
#include "exchange/exchange_clock.h"
#include "exchange/transport_settings.h"

namespace Velmora {
namespace Zentro {

// What came back: the status, the headers and the body (at most the
// settings' answer cap).
struct ExchangeAnswer {
  int status = 0;
  httplib::Headers headers;
  std::string body;
};

enum class ExchangeOutcome {
  kAnswered,  // an answer of any status
  kFailed,    // no answer: connect, TLS, a broken connection, a timeout
  kTooLarge,  // the answer passed the cap
  kDeadline   // no answer before the total deadline
};

// Why an exchange got no answer, for the caller's trace line.
struct ExchangeFailure {
  int error = 0;                      // the HTTP library's error code
  const char* certificate = nullptr;  // why the server was not trusted
  // Why no connection was made, when the library's error code does not
  // tell: "resolve timed out", "proxy answered 407", ... Never a secret.
  std::string route;
};

// Where the time of one exchange went, and what it moved. Phases are in
// microseconds of the exchange clock, each its own span: resolving the
// name, connecting, the TLS handshake, then from the request's start until
// the head of the answer arrived. A phase that did not happen (no new
// connection, a failure before it) is 0. With a retry, the phases are those
// of the last attempt; the bytes count every attempt, TLS records included.
struct ExchangeReport {
  int64_t resolve_us = 0;
  int64_t connect_us = 0;
  int64_t tls_us = 0;
  int64_t first_byte_us = 0;
  int64_t total_us = 0;
  uint32_t attempts = 0;  // POSTs begun: 2 when a kept connection was retried
  bool reused = false;    // the answer came on a kept connection
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
};

class Exchanger {
 public:
  // Exchanges that keep connections in |pool| and read time from |clock|;
  // both must outlive this object.
  Exchanger(ConnectionPool* pool, const ExchangeClock* clock);

  // The process's: the shared pool and the steady clock. Never destroyed.
  static Exchanger& Shared();

  // POSTs |body| with |headers| to |path| on |target| under |settings|.
  // Fills |*answer| when it returns kAnswered, |*why| otherwise. Safe from
  // several threads; the calling thread gets no SIGPIPE from it. Fills
  // |*report| (may be null) whatever the outcome.
  ExchangeOutcome Post(const TransportTarget& target, const TransportSettings& settings,
                       const std::string& path, const httplib::Headers& headers,
                       const std::string& body, ExchangeAnswer* answer,
                       ExchangeFailure* why, ExchangeReport* report = nullptr) const;

 private:
  ConnectionPool* const pool_;
  const ExchangeClock* const clock_;
};

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_EXCHANGE_H_
