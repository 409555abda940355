// Connection reuse over real TLS on loopback. With reuse off (the default)
// every call has a connection of its own; with it on, later calls ride on
// kept connections, but only on ones made for the same host, port and TLS
// settings, never on one the server has closed or broken meanwhile, and a
// request is never sent twice: a connection that fails after the request
// went out ends the call with "no response".
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZentroSpecSdk.h"
#include "exchange/connection_pool.h"
#include "exchange/exchange.h"
#include "exchange/exchange_clock.h"
#include "platform_sim.h"
#include "tls_listener.h"
#include "transport_fixture.h"
#include "exchange/transport_settings.h"

namespace {

namespace zt = Velmora::Zentro;
using std::chrono::milliseconds;

const char kSecretLine[] =
    "13,reuse-sign-key,cmV1c2UtYWVzLWtleS0wMTIzNDU2Nzg5YWJjZGVmZ2g,prog-reuse";

const char kAnswer[] = "{\"errcode\":0,\"reused\":true}";

zt::TransportSettings Reuse(bool on) {
  zt::TransportSettings settings = zt::BuiltInTransportSettings();
  settings.reuse_connections = on;
  return settings;
}

std::set<std::string> Nonces(const std::vector<zentro_sim::RecordedRequest>& requests) {
  std::set<std::string> nonces;
  for (const auto& r : requests) nonces.insert(zentro_sim::FindHeader(r.headers, "zt-nonce"));
  return nonces;
}

class ConnectionReuse : public testing::Test {
 protected:
  void SetUp() override {
    sim_.SetCanned("sync_msg", kAnswer);
    ASSERT_TRUE(sim_.Start(0, client_.secret()));
  }
  // Kept connections would hold the simulator's workers until they time out.
  void TearDown() override { zt::ConnectionPool::Shared().CloseAll(); }

  transport_fixture::Client client_{kSecretLine};
  zentro_sim::PlatformSim sim_;
};

TEST_F(ConnectionReuse, OffByDefaultOneConnectionPerCall) {
  EXPECT_FALSE(zt::BuiltInTransportSettings().reuse_connections);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(client_.Invoke("localhost", sim_.port(), Reuse(false)).code, zt::kSpecOk);
  }
  EXPECT_EQ(sim_.AcceptedConnections(), 4u);
  for (const auto& r : sim_.Requests()) {
    EXPECT_EQ(zentro_sim::FindHeader(r.headers, "Connection"), "close");
  }
  EXPECT_EQ(zt::ConnectionPool::Shared().idle(), 0u);
}

TEST_F(ConnectionReuse, ManyCallsOverOneConnection) {
  for (int i = 0; i < 20; ++i) {
    const auto call = client_.Invoke("localhost", sim_.port(), Reuse(true));
    ASSERT_EQ(call.code, zt::kSpecOk) << call.log;
    EXPECT_EQ(call.response, kAnswer);
  }
  EXPECT_EQ(sim_.AcceptedConnections(), 1u);
  const auto requests = sim_.Requests();
  ASSERT_EQ(requests.size(), 20u);
  EXPECT_EQ(Nonces(requests).size(), 20u);
  for (const auto& r : requests) {
    EXPECT_TRUE(r.Accepted()) << r.reason;
    EXPECT_EQ(zentro_sim::FindHeader(r.headers, "Connection"), "");
  }
}

TEST_F(ConnectionReuse, ThreadsShareAFewConnections) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 15;
  std::atomic<int> failures{0};
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      const zt::SpecSDKImpl& sdk = client_.sdk();
      for (int i = 0; i < kCalls; ++i) {
        std::string response;
        if (sdk.InvokeAt({"localhost", sim_.port()}, Reuse(true), "sync_msg", "{}",
                         &response) != zt::kSpecOk) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(failures.load(), 0) << log;
  EXPECT_GE(sim_.AcceptedConnections(), 1u);
  EXPECT_LE(sim_.AcceptedConnections(), static_cast<size_t>(kThreads));
  EXPECT_EQ(Nonces(sim_.Requests()).size(), static_cast<size_t>(kThreads * kCalls));
}

// Another host name, other TLS settings, or reuse switched off: none of them
// may ride on a connection kept for something else.
TEST_F(ConnectionReuse, KeptOnlyForTheSameHostAndTlsSettings) {
  zt::TransportSettings verified = Reuse(true);
  verified.verify_server_certificate = true;
  verified.ca_file = client_.dir().Write("ca.pem", sim_.CaPem());
  zt::TransportSettings other_ca = verified;
  other_ca.ca_file = client_.dir().Write("ca-copy.pem", sim_.CaPem());

  struct Step {
    const char* host;
    const zt::TransportSettings* settings;
    size_t connections_after;
  };
  const zt::TransportSettings plain = Reuse(true);
  const Step steps[] = {
      {"localhost", &plain, 1},     {"127.0.0.1", &plain, 2},   {"localhost", &verified, 3},
      {"localhost", &other_ca, 4},  {"localhost", &plain, 4},   {"127.0.0.1", &plain, 4},
      {"localhost", &verified, 4},  {"localhost", &other_ca, 4},
  };
  for (const Step& step : steps) {
    const auto call = client_.Invoke(step.host, sim_.port(), *step.settings);
    ASSERT_EQ(call.code, zt::kSpecOk) << call.log;
    EXPECT_EQ(sim_.AcceptedConnections(), step.connections_after) << step.host;
  }
  EXPECT_EQ(zt::ConnectionPool::Shared().idle(), 4u);
  // A call with reuse off neither takes nor keeps one.
  EXPECT_EQ(client_.Invoke("localhost", sim_.port(), Reuse(false)).code, zt::kSpecOk);
  EXPECT_EQ(zt::ConnectionPool::Shared().idle(), 4u);
  EXPECT_EQ(sim_.AcceptedConnections(), 5u);
}

// The pool keeps a bounded number of idle connections: here one per CA file
// name (each a pool key of its own), one more than it holds.
TEST_F(ConnectionReuse, KeepsAtMostMaxIdle) {
  const size_t keys = zt::ConnectionPool::kMaxIdle + 1;
  for (size_t i = 0; i < keys; ++i) {
    zt::TransportSettings settings = Reuse(true);
    settings.verify_server_certificate = true;
    settings.ca_file = client_.dir().Write("ca" + std::to_string(i) + ".pem", sim_.CaPem());
    ASSERT_EQ(client_.Invoke("localhost", sim_.port(), settings).code, zt::kSpecOk);
  }
  EXPECT_EQ(sim_.AcceptedConnections(), keys);
  EXPECT_EQ(zt::ConnectionPool::Shared().idle(), zt::ConnectionPool::kMaxIdle);
}

// The gateway drops the connection after reading the request: the call
// fails and the request is not sent again, on this connection or another.
TEST_F(ConnectionReuse, DroppedAfterTheRequestIsNoResponseSentOnce) {
  ASSERT_EQ(client_.Invoke("localhost", sim_.port(), Reuse(true)).code, zt::kSpecOk);
  ASSERT_TRUE(sim_.SetFault("*", zentro_sim::Fault::Of(zentro_sim::FaultKind::kDropConnection)));
  const auto call = client_.Invoke("localhost", sim_.port(), Reuse(true));
  EXPECT_EQ(call.code, zt::kSpecErrNoResponse) << call.log;
  EXPECT_EQ(call.response, "untouched");
  // The simulator records a dropped request after it has hung up.
  auto requests = sim_.Requests();
  for (int i = 0; i < 200 && requests.size() < 2; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    requests = sim_.Requests();
  }
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].fault, zentro_sim::FaultKind::kDropConnection);
  EXPECT_EQ(sim_.AcceptedConnections(), 1u);
  // The broken connection is not kept: the next call gets a new one.
  sim_.ClearFaults();
  EXPECT_EQ(client_.Invoke("localhost", sim_.port(), Reuse(true)).code, zt::kSpecOk);
  EXPECT_EQ(sim_.AcceptedConnections(), 2u);
  EXPECT_EQ(sim_.Requests().size(), 3u);
}

// Servers that close a kept connection while it is idle, in the ways a
// server does: a close notice and the end of the stream, a close notice
// alone (the TCP connection stays open), or a reset. Every call must get
// through, each request must arrive exactly once, and no call may write
// into a connection that is already closed.
enum class IdleClose { kCloseNotifyAndFin, kCloseNotifyOnly, kReset };

const char* Name(IdleClose how) {
  switch (how) {
    case IdleClose::kCloseNotifyAndFin: return "close_notify_and_fin";
    case IdleClose::kCloseNotifyOnly: return "close_notify_only";
    case IdleClose::kReset: return "reset";
  }
  return "unknown";
}
void PrintTo(IdleClose how, std::ostream* os) { *os << Name(how); }

class IdleCloseTest : public testing::TestWithParam<IdleClose> {};

TEST_P(IdleCloseTest, NextCallGetsThroughOnANewConnection) {
  const IdleClose how = GetParam();
  transport_fixture::Client client(kSecretLine);
  const zentro_sim::SimSecret secret = client.secret();
  std::atomic<int> connections{0};
  std::atomic<int> requests{0};
  tls_listener::Listener listener;
  ASSERT_TRUE(listener.Start([&](tls_listener::Conn& c) {
    ++connections;
    if (!c.Handshake() || c.ReadRequest().empty()) return;
    ++requests;
    if (!c.Write(transport_fixture::SignedAnswer(secret, "{\"answer\":1}"))) return;
    // Idle for a moment, then gone.
    std::this_thread::sleep_for(milliseconds(50));
    if (how == IdleClose::kReset) {
      const linger hard{1, 0};
      setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
      return;
    }
    c.CloseNotify();
    if (how == IdleClose::kCloseNotifyOnly) {
      // Keeps the TCP connection until the client gives up on it.
      c.WaitForPeerClose(std::chrono::seconds(10));
    }
  }));

  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(milliseconds(300));
    const auto call = client.Invoke("127.0.0.1", listener.port(), Reuse(true));
    EXPECT_EQ(call.code, zt::kSpecOk) << call.log;
    EXPECT_EQ(call.response, "{\"answer\":1}");
  }
  zt::ConnectionPool::Shared().CloseAll();
  EXPECT_EQ(requests.load(), 3);
  EXPECT_EQ(connections.load(), 3);
}

INSTANTIATE_TEST_SUITE_P(Ways, IdleCloseTest,
                         testing::Values(IdleClose::kCloseNotifyAndFin,
                                         IdleClose::kCloseNotifyOnly, IdleClose::kReset),
                         [](const testing::TestParamInfo<IdleClose>& info) {
                           return std::string(Name(info.param));
                         });

// A call in flight while the options turn reuse off and on again: its
// connection was made under settings since dropped, so it is closed when
// the call hands it back, not parked where no call takes it any more.
TEST(ReuseOptionsConcurrency, ConnectionOfACallInFlightIsClosedAfterTheFlip) {
  transport_fixture::Client client(kSecretLine);
  const zentro_sim::SimSecret secret = client.secret();
  std::atomic<bool> got_request{false};
  std::atomic<bool> answer_now{false};
  std::atomic<int> peer_closed{-1};  // -1 until the server knows
  tls_listener::Listener listener;
  ASSERT_TRUE(listener.Start([&](tls_listener::Conn& c) {
    if (!c.Handshake() || c.ReadRequest().empty()) return;
    got_request = true;
    while (!answer_now) std::this_thread::sleep_for(milliseconds(1));
    if (!c.Write(transport_fixture::SignedAnswer(secret, "{\"late\":1}"))) return;
    const auto start = std::chrono::steady_clock::now();
    c.WaitForPeerClose(std::chrono::seconds(10));
    peer_closed = std::chrono::steady_clock::now() - start < std::chrono::seconds(10) ? 1 : 0;
  }));
  zt::SpecOptions reuse_on;
  reuse_on.set_reuse_connections(true);
  ASSERT_EQ(zt::SpecSetOptions(reuse_on), zt::kSpecOk);

  int32_t code = -1;
  std::string response;
  std::thread caller([&] {
    code = client.sdk().InvokeAt({"127.0.0.1", listener.port()}, Reuse(true), "sync_msg",
                                 "{}", &response);
  });
  while (!got_request) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_EQ(zt::SpecSetOptions(zt::SpecOptions()), zt::kSpecOk);
  ASSERT_EQ(zt::SpecSetOptions(reuse_on), zt::kSpecOk);
  answer_now = true;
  caller.join();
  EXPECT_EQ(code, zt::kSpecOk);
  EXPECT_EQ(response, "{\"late\":1}");
  EXPECT_EQ(zt::ConnectionPool::Shared().idle(), 0u);
  for (int i = 0; i < 1500 && peer_closed < 0; ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(peer_closed.load(), 1) << "the connection stays open on the client's side";
  zt::ConnectionPool::Shared().CloseAll();
}

// Requests are written in several pieces (head, body): without TCP_NODELAY
// the second waits for the server's delayed acknowledgement of the first.
// Every connection the library opens must set it, whatever route the call
// takes.
enum class Route { kOwnConnection, kKeptConnection, kDebugRoute };

const char* Name(Route route) {
  switch (route) {
    case Route::kOwnConnection: return "own_connection";
    case Route::kKeptConnection: return "kept_connection";
    case Route::kDebugRoute: return "debug_route";
  }
  return "unknown";
}
void PrintTo(Route route, std::ostream* os) { *os << Name(route); }

class NoDelayTest : public testing::TestWithParam<Route> {};

TEST_P(NoDelayTest, ConnectionSendsWithoutDelay) {
  transport_fixture::Client client(kSecretLine);
  if (GetParam() == Route::kDebugRoute) {
    ASSERT_TRUE(client.env().OpenDebugMode(kSecretLine, "debug-access-token"));
  }
  const zentro_sim::SimSecret secret = client.secret();
  std::atomic<int> no_delay{-1};
  tls_listener::Listener listener;
  ASSERT_TRUE(listener.Start([&](tls_listener::Conn& c) {
    if (!c.Handshake() || c.ReadRequest().empty()) return;
    const int fd = tls_listener::ClientEndOf(c.fd());
    int on = 0;
    socklen_t len = sizeof(on);
    if (fd >= 0 && getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0) no_delay = on;
    c.Write(transport_fixture::SignedAnswer(secret, "{\"ok\":1}"));
  }));
  const auto call = client.Invoke("127.0.0.1", listener.port(),
                                  Reuse(GetParam() == Route::kKeptConnection));
  EXPECT_EQ(call.code, zt::kSpecOk) << call.log;
  if (GetParam() == Route::kDebugRoute) {
    EXPECT_NE(call.log.find("debug=1"), std::string::npos) << call.log;
  }
  EXPECT_EQ(no_delay.load(), 1);
  zt::ConnectionPool::Shared().CloseAll();
}

INSTANTIATE_TEST_SUITE_P(Routes, NoDelayTest,
                         testing::Values(Route::kOwnConnection, Route::kKeptConnection,
                                         Route::kDebugRoute),
                         [](const testing::TestParamInfo<Route>& info) {
                           return std::string(Name(info.param));
                         });

// A clock the test moves by hand.
class ManualClock : public zt::ExchangeClock {
 public:
  TimePoint Now() const override { return now_; }
  void Advance(milliseconds by) { now_ += by; }

 private:
  TimePoint now_ = TimePoint() + std::chrono::hours(1);
};

// Idle connections expire by the clock the exchange layer is handed,
// checked without waiting. The exchange knows nothing of the gateway's
// protocol: a bare POST is all it needs.
TEST(ConnectionPoolExpiry, IdleConnectionExpiresByTheClockItIsHanded) {
  const zentro_sim::SimSecret secret = zentro_sim::SimSecret::Parse(kSecretLine);
  zentro_sim::PlatformSim sim;
  ASSERT_TRUE(sim.Start(0, secret));
  ManualClock clock;
  zt::ConnectionPool pool(&clock);
  const zt::Exchanger exchanger(&pool, &clock);
  const zt::TransportSettings settings = Reuse(true);

  struct Step {
    milliseconds idle_for;
    size_t connections_after;
  };
  const milliseconds expiry = zt::ConnectionPool::kIdleExpiry;
  const Step steps[] = {{milliseconds(0), 1},
                        {milliseconds(0), 1},
                        {expiry - milliseconds(1), 1},
                        {expiry, 2},
                        {milliseconds(0), 2}};
  for (const Step& step : steps) {
    clock.Advance(step.idle_for);
    zt::ExchangeAnswer answer;
    zt::ExchangeFailure why;
    EXPECT_EQ(exchanger.Post({"localhost", sim.port()}, settings, "/cgi-bin/chatdata/sync_msg",
                             {}, "{}", &answer, &why),
              zt::ExchangeOutcome::kAnswered)
        << why.error;
    EXPECT_EQ(sim.AcceptedConnections(), step.connections_after)
        << "after " << step.idle_for.count() << " ms idle";
  }
  EXPECT_EQ(pool.idle(), 1u);
  pool.CloseAll();
}

}  // namespace
