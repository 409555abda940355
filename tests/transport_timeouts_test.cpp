// The connect timeout, read timeout and total deadline a program may set,
// against listeners on loopback that never get as far as answering: one
// that never takes the connection, one that never starts TLS, one that
// reads the request and stays silent, ones that trickle the answer or the
// handshake. Each row sets one limit and checks, loosely, that the call
// ends near it. However the peer spaces its bytes, the deadline is never
// overrun by more than a scheduling delay (a second, for a busy machine).
#include <arpa/inet.h>
#include <netdb.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZentroSpecSdk.h"
#include "tls_listener.h"
#include "transport_fixture.h"
#include "exchange/resolver.h"
#include "exchange/transport_settings.h"

namespace {

namespace zt = Velmora::Zentro;
using std::chrono::milliseconds;

const char kSecretLine[] =
    "12,timeout-sign-key,dGltZW91dC1hZXMta2V5LTAxMjM0NTY3ODlhYmNkZWY,prog-timeout";

// A port whose accept queue is full: the kernel drops further connection
// attempts, so a connect waits until the client gives up.
class FullQueue {
 public:
  bool Start() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        listen(fd_, 0) != 0) {
      return false;
    }
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    for (int i = 0; i < 4; ++i) {
      const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      fillers_.push_back(c);
    }
    std::this_thread::sleep_for(milliseconds(100));
    return true;
  }
  int port() const { return port_; }
  ~FullQueue() {
    for (int c : fillers_) close(c);
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

enum class Peer { kFullQueue, kNoTls, kSilent, kTrickle, kDribbleBody, kDribbleHandshake };

// The dribbling peers' pause between bytes: under each wait's own limit (the
// read and connect timeouts, and what is left of the deadline), so every
// wait ends with a byte; a wait that starts just before the deadline and is
// bounded by a timeout alone would end a pause after it.
constexpr milliseconds kDribblePause{2500};

// Waits |pause| on a connection, dropping what the client sends; false as
// soon as the client has closed it.
bool PauseWhileOpen(int fd, milliseconds pause) {
  const auto end = std::chrono::steady_clock::now() + pause;
  char buf[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) > 0 && recv(fd, buf, sizeof(buf), 0) <= 0) {
      return false;
    }
  }
}

struct Row {
  const char* name;
  Peer peer;
  milliseconds connect_timeout{0};  // 0: the built-in value
  milliseconds read_timeout{0};
  milliseconds deadline{0};
  milliseconds expected;            // when the call should end
  milliseconds overrun{2500};       // how much later it may end
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

const Row kRows[] = {
    {"connect_timeout_while_connecting", Peer::kFullQueue, milliseconds(600), {}, {},
     milliseconds(600)},
    {"connect_timeout_covers_the_handshake", Peer::kNoTls, milliseconds(600), {}, {},
     milliseconds(600)},
    {"read_timeout_after_the_request", Peer::kSilent, {}, milliseconds(600), {},
     milliseconds(600)},
    {"deadline_while_connecting", Peer::kFullQueue, {}, {}, milliseconds(900),
     milliseconds(900)},
    {"deadline_while_the_answer_trickles", Peer::kTrickle, {}, {}, milliseconds(1500),
     milliseconds(1500)},
    {"deadline_while_the_body_dribbles", Peer::kDribbleBody, {}, {}, milliseconds(3000),
     milliseconds(3000), milliseconds(1000)},
    {"deadline_while_the_handshake_dribbles", Peer::kDribbleHandshake, {}, {},
     milliseconds(3000), milliseconds(3000), milliseconds(1000)},
};

class TransportTimeouts : public testing::TestWithParam<Row> {};

TEST_P(TransportTimeouts, CallEndsNearTheLimit) {
  const Row& row = GetParam();
  transport_fixture::Client client(kSecretLine);

  FullQueue full;
  tls_listener::Listener listener;
  int port = 0;
  if (row.peer == Peer::kFullQueue) {
    ASSERT_TRUE(full.Start());
    port = full.port();
  } else {
    const Peer peer = row.peer;
    ASSERT_TRUE(listener.Start([peer](tls_listener::Conn& c) {
      if (peer == Peer::kNoTls) return c.WaitForPeerClose();
      if (peer == Peer::kDribbleHandshake) {
        // The head of a handshake record, then its body a byte at a time.
        if (send(c.fd(), "\x16\x03\x03\x00\x40", 5, MSG_NOSIGNAL) != 5) return;
        for (int i = 0; i < 64; ++i) {
          if (!PauseWhileOpen(c.fd(), kDribblePause)) return;
          if (send(c.fd(), "\x02", 1, MSG_NOSIGNAL) != 1) return;
        }
        return c.WaitForPeerClose();
      }
      if (!c.Handshake() || c.ReadRequest().empty()) return;
      if (peer == Peer::kTrickle) {
        // Each byte well inside any read timeout; the whole never ends.
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
        for (size_t i = 0; i < 100000; ++i) {
          if (!c.Write(i < head.size() ? head.substr(i, 1) : "x")) return;
          std::this_thread::sleep_for(milliseconds(100));
        }
      }
      if (peer == Peer::kDribbleBody) {
        if (!c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")) return;
        for (int i = 0; i < 100; ++i) {
          if (!PauseWhileOpen(c.fd(), kDribblePause) || !c.Write("x")) return;
        }
      }
      c.WaitForPeerClose();
    }));
    port = listener.port();
  }

  zt::TransportSettings settings = zt::BuiltInTransportSettings();
  if (row.connect_timeout.count() != 0) settings.connect_timeout = row.connect_timeout;
  if (row.read_timeout.count() != 0) settings.read_timeout = row.read_timeout;
  if (row.deadline.count() != 0) settings.total_deadline = row.deadline;
  // The other limits stay far away, so only the row's own can end the call.
  ASSERT_GE(std::min({settings.connect_timeout, settings.read_timeout, settings.total_deadline}),
            row.expected);

  const auto call = client.Invoke("127.0.0.1", port, settings);
  EXPECT_EQ(call.code, zt::kSpecErrNoResponse) << call.log;
  EXPECT_EQ(call.response, "untouched");
  // Loose: the machine may be busy, and sanitizer builds are slow.
  EXPECT_GE(call.took.count(), (row.expected - milliseconds(100)).count()) << call.log;
  EXPECT_LE(call.took.count(), (row.expected + row.overrun).count()) << call.log;
}

INSTANTIATE_TEST_SUITE_P(Rows, TransportTimeouts, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

// The resolver's answer for any name: 127.0.0.1 on each of these ports, in
// this order.
std::vector<int> g_ports;
int LoopbackPorts(const char*, const char*, const addrinfo*, addrinfo** out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* head = nullptr;
  addrinfo** tail = &head;
  for (const int port : g_ports) {
    if (getaddrinfo("127.0.0.1", std::to_string(port).c_str(), &hints, tail) != 0) {
      if (head != nullptr) freeaddrinfo(head);
      return EAI_FAIL;
    }
    while (*tail != nullptr) tail = &(*tail)->ai_next;
  }
  *out = head;
  return 0;
}

// A name with four addresses, the first ones never taking the connection:
// each address gets the smaller of the connect timeout and what is left of
// the deadline, so a live address behind dead ones is still reached, and
// the call ends at its deadline however many addresses are left to try.
TEST(TransportTimeouts, AddressesShareTheTimeLeft) {
  transport_fixture::Client client(kSecretLine);
  FullQueue full;
  ASSERT_TRUE(full.Start());
  const zentro_sim::SimSecret secret = client.secret();
  tls_listener::Listener live;
  ASSERT_TRUE(live.Start([&secret](tls_listener::Conn& c) {
    if (!c.Handshake() || c.ReadRequest().empty()) return;
    c.Write(transport_fixture::SignedAnswer(secret, "{\"reached\":4}"));
    c.WaitForPeerClose(std::chrono::seconds(5));
  }));
  struct Case {
    const char* name;
    int dead;  // of the four addresses, the first |dead| hang; the rest answer
    milliseconds connect_timeout;
    milliseconds deadline;
    int32_t code;
    milliseconds expected;  // when the call should end
    const char* trace;      // in the failed call's trace line
  };
  const Case kCases[] = {
      {"four_dead_within_the_deadline", 4, milliseconds(10000), milliseconds(3000),
       zt::kSpecErrNoResponse, milliseconds(3000), ",deadline passed,connect timed out"},
      {"each_address_its_own_connect_timeout", 3, milliseconds(700), milliseconds(30000), 0,
       milliseconds(2100), nullptr},
      {"the_deadline_cuts_an_address_short", 4, milliseconds(1000), milliseconds(2500),
       zt::kSpecErrNoResponse, milliseconds(2500), ",deadline passed,connect timed out"},
  };
  zt::SetLookupFunctionForTesting(&LoopbackPorts);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    g_ports.clear();
    for (int i = 0; i < 4; ++i) g_ports.push_back(i < c.dead ? full.port() : live.port());
    zt::TransportSettings settings = zt::BuiltInTransportSettings();
    settings.connect_timeout = c.connect_timeout;
    settings.total_deadline = c.deadline;
    const auto call = client.Invoke("gateway.test", 443, settings);
    EXPECT_EQ(call.code, c.code) << call.log;
    if (c.trace != nullptr) {
      EXPECT_NE(call.log.find(c.trace), std::string::npos) << call.log;
    }
    EXPECT_GE(call.took.count(), (c.expected - milliseconds(100)).count()) << call.log;
    EXPECT_LE(call.took.count(), (c.expected + milliseconds(1000)).count()) << call.log;
  }
  zt::SetLookupFunctionForTesting(nullptr);
}

}  // namespace
