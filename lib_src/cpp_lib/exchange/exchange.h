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

class Exchanger {
 public:
  // Exchanges that keep connections in |pool| and read time from |clock|;
  // both must outlive this object.
  Exchanger(ConnectionPool* pool, const ExchangeClock* clock);

  // The process's: the shared pool and the steady clock. Never destroyed.
  static Exchanger& Shared();

  // POSTs |body| with |headers| to |path| on |target| under |settings|.
  // Fills |*answer| when it returns kAnswered, |*why| otherwise. Safe from
  // several threads; the calling thread gets no SIGPIPE from it.
  ExchangeOutcome Post(const TransportTarget& target, const TransportSettings& settings,
                       const std::string& path, const httplib::Headers& headers,
                       const std::string& body, ExchangeAnswer* answer,
                       ExchangeFailure* why) const;

 private:
  ConnectionPool* const pool_;
  const ExchangeClock* const clock_;
};

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_EXCHANGE_H_
