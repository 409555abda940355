// The limits of one exchange on real sockets. A call that retries on a new
// connection keeps its limits, and the new socket usually gets the number
// of the one just closed: it must still be given the limits' socket waits,
// or a peer that trickles bytes holds it past the deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "exchange/exchange_clock.h"
#include "exchange/exchange_limits.h"
#include "tls_listener.h"

namespace {

namespace zt = Velmora::Zentro;
using std::chrono::milliseconds;

long WaitMs(int fd, int option) {
  timeval tv{};
  socklen_t len = sizeof(tv);
  if (getsockopt(fd, SOL_SOCKET, option, &tv, &len) != 0) return -1;
  return tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

int ConnectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(ExchangeLimits, EveryNewSocketGetsTheSocketWaits) {
  tls_listener::Listener listener;
  ASSERT_TRUE(listener.Start([](tls_listener::Conn& c) {
    if (c.Handshake()) c.WaitForPeerClose(std::chrono::seconds(10));
  }));
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(ctx, nullptr);
  const zt::ExchangeClock& clock = zt::SteadyExchangeClock();
  zt::ExchangeLimits limits(&clock, clock.Now() + std::chrono::seconds(60), milliseconds(30000),
                            milliseconds(1500), milliseconds(2500), 1u << 20);
  ASSERT_TRUE(limits.Attach(ctx));

  int fds[2] = {-1, -1};
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const int fd = ConnectTo(listener.port());
    ASSERT_GE(fd, 0);
    fds[attempt] = fd;
    EXPECT_EQ(WaitMs(fd, SO_RCVTIMEO), 0);  // a new socket waits for ever
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    EXPECT_EQ(SSL_connect(ssl), 1);
    EXPECT_EQ(WaitMs(fd, SO_RCVTIMEO), 1500);
    EXPECT_EQ(WaitMs(fd, SO_SNDTIMEO), 2500);
    limits.Release(nullptr, ssl);
    SSL_free(ssl);  // the socket is not the TLS object's to close
    close(fd);
  }
  // What makes the case: the second socket took the first one's number.
  EXPECT_EQ(fds[1], fds[0]);
  SSL_CTX_free(ctx);
}

}  // namespace
