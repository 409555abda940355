// The connect timeout, read timeout and total deadline a program may set,
// against listeners on loopback that never get as far as answering: one
// that never takes the connection, one that never starts TLS, one that
// reads the request and stays silent, one that trickles its answer. Each
// row sets one limit and checks, loosely, that the call ends near it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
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

enum class Peer { kFullQueue, kNoTls, kSilent, kTrickle };

struct Row {
  const char* name;
  Peer peer;
  milliseconds connect_timeout{0};  // 0: the built-in value
  milliseconds read_timeout{0};
  milliseconds deadline{0};
  milliseconds expected;            // when the call should end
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
      if (!c.Handshake() || c.ReadRequest().empty()) return;
      if (peer == Peer::kTrickle) {
        // Each byte well inside any read timeout; the whole never ends.
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
        for (size_t i = 0; i < 100000; ++i) {
          if (!c.Write(i < head.size() ? head.substr(i, 1) : "x")) return;
          std::this_thread::sleep_for(milliseconds(100));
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
  EXPECT_GE(call.took, row.expected - milliseconds(100)) << call.log;
  EXPECT_LE(call.took, row.expected + milliseconds(2500)) << call.log;
}

INSTANTIATE_TEST_SUITE_P(Rows, TransportTimeouts, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
