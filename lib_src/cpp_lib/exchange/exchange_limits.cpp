// Deadline and byte budget of one exchange, on the socket BIO of its TLS
// connection.
#include "exchange/exchange_limits.h"

#include <openssl/bio.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace Velmora {
namespace Zentro {
namespace {

// The index under which an SSL_CTX keeps its ExchangeLimits.
int LimitsIndex() {
  static const int index =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void SetSocketWait(int fd, int option, long ms) {
  struct timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv));
}

}  // namespace

ExchangeLimits::ExchangeLimits(const ExchangeClock* clock, TimePoint deadline,
                               std::chrono::milliseconds connect_timeout,
                               std::chrono::milliseconds read_timeout,
                               std::chrono::milliseconds write_timeout,
                               uint64_t max_bytes_in)
    : clock_(clock),
      deadline_(deadline),
      connect_timeout_(connect_timeout),
      read_timeout_(read_timeout),
      write_timeout_(write_timeout),
      max_bytes_in_(max_bytes_in) {}

bool ExchangeLimits::Attach(SSL_CTX* ctx) {
  if (ctx == nullptr || LimitsIndex() < 0) return false;
  if (SSL_CTX_set_ex_data(ctx, LimitsIndex(), this) != 1) return false;
  // The info callback runs when a handshake starts, before the first byte
  // is read: the moment the connection's BIO exists and can be hooked.
  SSL_CTX_set_info_callback(ctx, &ExchangeLimits::OnInfo);
  return true;
}

void ExchangeLimits::Adopt(SSL* ssl, const SocketWaits& already_set) {
  if (ssl == nullptr) return;
  Hook(SSL_get_rbio(ssl));
  Hook(SSL_get_wbio(ssl));
  read_wait_ = already_set.read;
  write_wait_ = already_set.write;
}

void ExchangeLimits::Release(SSL_CTX* ctx, SSL* ssl) {
  if (ctx != nullptr && LimitsIndex() >= 0 &&
      SSL_CTX_get_ex_data(ctx, LimitsIndex()) == this) {
    SSL_CTX_set_ex_data(ctx, LimitsIndex(), nullptr);
  }
  if (ssl != nullptr) {
    Unhook(SSL_get_rbio(ssl));
    Unhook(SSL_get_wbio(ssl));
  }
}

void ExchangeLimits::Unhook(BIO* bio) {
  if (bio != nullptr && BIO_get_callback_ex(bio) == &ExchangeLimits::OnBio) {
    BIO_set_callback_arg(bio, nullptr);
  }
}

std::chrono::milliseconds ExchangeLimits::Remaining() const {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - clock_->Now());
  return std::max(left, std::chrono::milliseconds(0));
}

bool ExchangeLimits::Expired() {
  if (!deadline_passed_ && Remaining().count() == 0) deadline_passed_ = true;
  return deadline_passed_;
}

void ExchangeLimits::OnInfo(const SSL* ssl, int where, int /*ret*/) {
  if ((where & (SSL_CB_HANDSHAKE_START | SSL_CB_HANDSHAKE_DONE)) == 0) return;
  auto* self = static_cast<ExchangeLimits*>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), LimitsIndex()));
  if (self == nullptr) return;
  // TLS 1.3 reports the session tickets that follow the handshake as
  // handshakes of their own, after the request went out: only the first,
  // begun before any byte was written, is the connection's handshake.
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0) {
    if (self->handshake_started_ && !self->handshake_done_) {
      self->handshake_done_at_ = self->clock_->Now();
      self->handshake_done_ = true;
    }
    self->handshaking_ = false;
    return;
  }
  if (self->bytes_out_ == 0) {
    if (!self->handshake_started_) {
      self->handshake_start_ = self->clock_->Now();
      self->handshake_started_ = true;
    }
    self->handshaking_ = true;
  }
  self->Hook(SSL_get_rbio(ssl));
  self->Hook(SSL_get_wbio(ssl));
}

void ExchangeLimits::Hook(BIO* bio) {
  if (bio == nullptr) return;
  // A socket new to this exchange has none of its waits set, even when it
  // has the number of one that came before (a retry closes the first
  // connection, and the next socket usually takes its number).
  read_wait_ = SocketWait();
  write_wait_ = SocketWait();
  // A kept connection's BIO may still carry the callback of an earlier
  // exchange: point it at this one.
  BIO_set_callback_arg(bio, reinterpret_cast<char*>(this));
  if (BIO_get_callback_ex(bio) != &ExchangeLimits::OnBio) {
    BIO_set_callback_ex(bio, &ExchangeLimits::OnBio);
  }
}

long ExchangeLimits::OnBio(BIO* bio, int oper, const char* /*argp*/,
                           size_t /*len*/, int /*argi*/, long /*argl*/, int ret,
                           size_t* processed) {
  auto* self = reinterpret_cast<ExchangeLimits*>(BIO_get_callback_arg(bio));
  if (self == nullptr) return ret;  // released: between exchanges
  switch (oper) {
    case BIO_CB_READ:
      return self->BeforeIo(bio, true);
    case BIO_CB_WRITE:
      return self->BeforeIo(bio, false);
    case BIO_CB_READ | BIO_CB_RETURN:
      return self->AfterRead(bio, ret, processed != nullptr ? *processed : 0);
    case BIO_CB_WRITE | BIO_CB_RETURN:
      if (ret > 0 && processed != nullptr) self->bytes_out_ += *processed;
      return ret;
    default:
      return ret;
  }
}

long ExchangeLimits::BeforeIo(BIO* bio, bool read) {
  if (deadline_passed_ || budget_spent_) {
    Stop(bio);
    return -1;
  }
  int fd = -1;
  const bool has_fd = BIO_get_fd(bio, &fd) >= 0 && fd >= 0;
  if (handshaking_ && has_fd && !AwaitHandshakeSocket(fd, read)) {
    Stop(bio);
    return -1;
  }
  const std::chrono::milliseconds left = Remaining();
  if (left.count() == 0) {
    deadline_passed_ = true;
    Stop(bio);
    return -1;
  }
  // The socket's own wait may not reach past the deadline either: a peer
  // that sends a TLS record one byte at a time keeps a blocking read inside
  // OpenSSL, where the HTTP library's timeout does not look.
  if (has_fd) {
    // A zero timeval means "wait forever" to the kernel: never pass it.
    const long ms = std::max<long>(
        1, static_cast<long>(std::min(left, read ? read_timeout_ : write_timeout_).count()));
    // Far from the deadline the wait is the same every time: set it once.
    SocketWait& set = read ? read_wait_ : write_wait_;
    if (set.fd != fd || set.ms != ms) {
      SetSocketWait(fd, read ? SO_RCVTIMEO : SO_SNDTIMEO, ms);
      set = SocketWait{fd, ms};
    }
  }
  return 1;
}

// False when the socket did not get ready within the connect timeout or
// before the deadline (noted as passed).
bool ExchangeLimits::AwaitHandshakeSocket(int fd, bool read) {
  for (;;) {
    const std::chrono::milliseconds bound = std::min(Remaining(), connect_timeout_);
    if (bound.count() <= 0) return !Expired();
    pollfd p{fd, static_cast<short>(read ? POLLIN : POLLOUT), 0};
    const int rc = poll(&p, 1, static_cast<int>(std::min<long long>(bound.count(), INT_MAX)));
    if (rc > 0) return true;
    if (rc == 0) {
      Expired();
      return false;
    }
    // Anything but an interruption: the read or write itself will tell.
    if (errno != EINTR) return true;
  }
}

long ExchangeLimits::AfterRead(BIO* bio, int ret, size_t processed) {
  if (ret <= 0) return ret;
  bytes_in_ += processed;
  if (bytes_in_ > max_bytes_in_) {
    budget_spent_ = true;
    Stop(bio);
    return -1;
  }
  return ret;
}

void ExchangeLimits::Stop(BIO* bio) {
  // No retry: the HTTP library must see a failed read or write, not a
  // request to wait and try again.
  BIO_clear_retry_flags(bio);
  int fd = -1;
  if (BIO_get_fd(bio, &fd) >= 0 && fd >= 0) shutdown(fd, SHUT_RDWR);
  errno = ETIMEDOUT;
}

}  // namespace Zentro
}  // namespace Velmora
