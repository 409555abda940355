// The deadline and byte budget of one HTTPS exchange, enforced below the HTTP
// library on every read and write of the TLS connection.
//
// The HTTP library restarts its timeouts with every byte and keeps whatever
// the peer sends before the body (status line and headers) without a bound.
// This object sees each socket read and write through an OpenSSL BIO
// callback: before each one it checks the deadline and bounds the socket's
// own wait by what remains of it; after each read it counts the bytes. Once
// the deadline passes or the budget is spent, the socket is shut down, so
// the HTTP library fails the call at once instead of waiting further.
//
// During the TLS handshake the socket does not block, and the HTTP library
// waits for it between reads and writes, each wait bounded by the connect
// timeout alone. So before each read or write of the handshake this object
// waits for the socket itself, up to the smaller of the connect timeout and
// what is left, and the library's wait never comes. (After the handshake,
// the client's TLS stream bounds the waits between reads and writes; see
// routed_client.h.)
#ifndef ZENTRO_EXCHANGE_LIMITS_H_
#define ZENTRO_EXCHANGE_LIMITS_H_

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>

#include "exchange/exchange_clock.h"

namespace Velmora {
namespace Zentro {

class ExchangeLimits {
 public:
  using TimePoint = ExchangeClock::TimePoint;

  // |deadline|, read on |clock| (which must outlive this object), ends the
  // exchange; each socket wait is bounded by |connect_timeout| (during the
  // handshake), |read_timeout| or |write_timeout| as well; at most
  // |max_bytes_in| bytes are read from the socket over the whole exchange.
  ExchangeLimits(const ExchangeClock* clock, TimePoint deadline,
                 std::chrono::milliseconds connect_timeout,
                 std::chrono::milliseconds read_timeout,
                 std::chrono::milliseconds write_timeout, uint64_t max_bytes_in);
  ExchangeLimits(const ExchangeLimits&) = delete;
  ExchangeLimits& operator=(const ExchangeLimits&) = delete;

  // Applies the limits to every connection made with |ctx| from now on. The
  // object must outlive those connections (the HTTP client that owns |ctx|
  // writes a close notice when it is destroyed), or Release them first.
  // False when OpenSSL refuses.
  bool Attach(SSL_CTX* ctx);
  // The socket wait last set, per direction, on a socket: its descriptor
  // and the wait in milliseconds (fd -1: none set).
  struct SocketWait {
    int fd = -1;
    long ms = 0;
  };
  struct SocketWaits {
    SocketWait read;
    SocketWait write;
  };

  // Applies the limits to |ssl|, a connection made before this exchange
  // (one kept open for reuse): it has no handshake left to hook into.
  // |already_set| is what an earlier exchange left on its socket (see
  // socket_waits()); a wait is set again only where this exchange's
  // differs, so calls on a kept connection far from their deadlines make no
  // system call for it.
  void Adopt(SSL* ssl, const SocketWaits& already_set);
  // The same for a connection whose socket waits are not known.
  void Adopt(SSL* ssl) { Adopt(ssl, SocketWaits()); }
  // The socket waits this exchange set last, on the socket hooked last.
  SocketWaits socket_waits() const { return {read_wait_, write_wait_}; }
  // Lets go of |ctx| and of |ssl| (may be null) before this object ends
  // while they live on: later traffic on them passes unchecked until another
  // exchange attaches.
  void Release(SSL_CTX* ctx, SSL* ssl);

  bool deadline_passed() const { return deadline_passed_; }
  bool budget_spent() const { return budget_spent_; }
  // Bytes handed to the socket so far. Zero after a failure means the peer
  // cannot have seen any part of the request.
  uint64_t bytes_out() const { return bytes_out_; }
  // Bytes read from the socket so far (TLS records as they came).
  uint64_t bytes_in() const { return bytes_in_; }
  // When the handshake of a connection made during this exchange began (the
  // TCP connection stood) and ended; false when none began or ended. A kept
  // connection has none to report.
  bool handshake_started(TimePoint* at) const {
    if (handshake_started_) *at = handshake_start_;
    return handshake_started_;
  }
  bool handshake_done(TimePoint* at) const {
    if (handshake_done_) *at = handshake_done_at_;
    return handshake_done_;
  }
  // What remains until the deadline (never negative).
  std::chrono::milliseconds Remaining() const;
  // Whether the deadline has passed; notes it (deadline_passed()) when it
  // has. For waits outside this object that end at the deadline.
  bool Expired();

 private:
  static void OnInfo(const SSL* ssl, int where, int ret);
  static long OnBio(BIO* bio, int oper, const char* argp, size_t len, int argi,
                    long argl, int ret, size_t* processed);
  void Hook(BIO* bio);
  long BeforeIo(BIO* bio, bool read);
  long AfterRead(BIO* bio, int ret, size_t processed);
  bool AwaitHandshakeSocket(int fd, bool read);
  static void Unhook(BIO* bio);
  void Stop(BIO* bio);

  const ExchangeClock* const clock_;
  const TimePoint deadline_;
  const std::chrono::milliseconds connect_timeout_;
  const std::chrono::milliseconds read_timeout_;
  const std::chrono::milliseconds write_timeout_;
  const uint64_t max_bytes_in_;
  // The socket wait last set, per direction, on the socket hooked last.
  SocketWait read_wait_;
  SocketWait write_wait_;
  uint64_t bytes_in_ = 0;
  uint64_t bytes_out_ = 0;
  bool deadline_passed_ = false;
  bool budget_spent_ = false;
  TimePoint handshake_start_{};
  TimePoint handshake_done_at_{};
  bool handshake_started_ = false;
  bool handshake_done_ = false;
  bool handshaking_ = false;  // the connection's handshake is under way
};

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_EXCHANGE_LIMITS_H_
