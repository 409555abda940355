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

// A TLS listener that completes handshakes and then waits, and a client
// context to connect with.
class ExchangeLimitsOnTls : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listener.Start([](tls_listener::Conn& c) {
      if (c.Handshake()) c.WaitForPeerClose(std::chrono::seconds(10));
    }));
    ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override { SSL_CTX_free(ctx); }

  tls_listener::Listener listener;
  SSL_CTX* ctx = nullptr;
  const zt::ExchangeClock& clock = zt::SteadyExchangeClock();
};

TEST_F(ExchangeLimitsOnTls, EveryNewSocketGetsTheSocketWaits) {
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
}

// A kept connection carries the waits the last exchange left on its socket
// to the next one, which sets a wait again only where its own differs: a
// wait changed behind the limits' back (here by hand, to see whether it is
// set again) stays while the next exchange's waits match, and a later
// exchange with another write timeout, or one that adopts the connection
// without knowing its waits, sets them.
TEST_F(ExchangeLimitsOnTls, AKeptSocketIsGivenOnlyTheWaitsThatChange) {
  const auto deadline = clock.Now() + std::chrono::seconds(60);
  const int fd = ConnectTo(listener.port());
  ASSERT_GE(fd, 0);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);

  zt::ExchangeLimits first(&clock, deadline, milliseconds(30000), milliseconds(1500),
                           milliseconds(2500), 1u << 20);
  ASSERT_TRUE(first.Attach(ctx));
  ASSERT_EQ(SSL_connect(ssl), 1);
  ASSERT_EQ(WaitMs(fd, SO_SNDTIMEO), 2500);
  first.Release(ctx, ssl);
  const zt::ExchangeLimits::SocketWaits left = first.socket_waits();
  EXPECT_EQ(left.write.fd, fd);
  EXPECT_EQ(left.write.ms, 2500);

  const auto write_some = [&] { ASSERT_EQ(SSL_write(ssl, "ping", 4), 4); };
  const auto set_by_hand = [&](long ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)), 0);
  };
  struct Case {
    const char* name;
    long write_timeout_ms;
    bool pass_waits;
    long expected_ms;  // the socket's write wait after one write
  };
  const Case kCases[] = {
      {"same_waits_not_set_again", 2500, true, 800},
      {"changed_write_timeout_is_set", 3000, true, 3000},
      {"unknown_waits_are_set", 2500, false, 2500},
  };
  zt::ExchangeLimits::SocketWaits known = left;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    set_by_hand(800);
    zt::ExchangeLimits next(&clock, deadline, milliseconds(30000), milliseconds(1500),
                            milliseconds(c.write_timeout_ms), 1u << 20);
    if (c.pass_waits) {
      next.Adopt(ssl, known);
    } else {
      next.Adopt(ssl);
    }
    write_some();
    EXPECT_EQ(WaitMs(fd, SO_SNDTIMEO), c.expected_ms);
    next.Release(nullptr, ssl);
    known = next.socket_waits();
    // What the socket has now, as far as the limits know; the hand-set wait
    // of the first case is not theirs to know.
    if (c.expected_ms != 800) {
      EXPECT_EQ(known.write.ms, c.expected_ms);
    }
    known.write.ms = WaitMs(fd, SO_SNDTIMEO);
  }
  SSL_free(ssl);
  close(fd);
}

}  // namespace
