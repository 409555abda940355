// Call reports over real TLS on loopback. The server counts the bytes its
// own TLS object moved, so the report's byte counts are checked against what
// actually crossed the socket; the phases are checked for what must hold on
// any machine (each within the total, none for a connection not made).
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZentroSpecSdk.h"
#include "client/call_report.h"
#include "exchange/connection_pool.h"
#include "platform_sim.h"
#include "tls_listener.h"
#include "transport_fixture.h"

namespace {

namespace zt = Velmora::Zentro;

const char kSecretLine[] =
    "21,report-sign-key,cmVwb3J0LWFlcy1rZXktMDEyMzQ1Njc4OWFiY2RlZmc,prog-report";

zt::TransportSettings Reuse(bool on) {
  zt::TransportSettings settings = zt::BuiltInTransportSettings();
  settings.reuse_connections = on;
  return settings;
}

// What the server's socket had moved once it finished one answer.
struct ServerBytes {
  uint64_t read = 0;
  uint64_t written = 0;
};

// A server that answers every request on a connection until the client
// goes, noting the bytes after each answer.
class CountingServer {
 public:
  // With |one_answer_each|, a connection gets one answer and is then left
  // alone (not read, not closed) for a moment before the server moves on.
  explicit CountingServer(const zentro_sim::SimSecret& secret, bool one_answer_each = false)
      : secret_(secret), one_answer_each_(one_answer_each) {}
  // Kept connections would hold the listener's thread in its read.
  ~CountingServer() { zt::ConnectionPool::Shared().CloseAll(); }

  bool Start() {
    return listener_.Start([this](tls_listener::Conn& c) {
      if (!c.Handshake()) return;
      {
        std::lock_guard<std::mutex> lock(mu_);
        server_fds_.push_back(c.fd());
      }
      while (!c.ReadRequest().empty()) {
        if (!c.Write(transport_fixture::SignedAnswer(secret_, "{\"counted\":1}"))) return;
        std::lock_guard<std::mutex> lock(mu_);
        answers_.push_back({c.BytesRead(), c.BytesWritten()});
        if (one_answer_each_) break;
      }
      // Stay a moment before closing, so that a client that shut only its
      // sending side still finds its connection quiet and tries it (the
      // next connection waits in the backlog meanwhile).
      if (one_answer_each_) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
  }
  int port() const { return listener_.port(); }
  // The notes of the first |count| answers (fewer after a few seconds):
  // the server notes an answer just after the client may have read it.
  std::vector<ServerBytes> answers(size_t count) const {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (answers_.size() >= count) return answers_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(mu_);
    return answers_;
  }
  int last_server_fd() const {
    std::lock_guard<std::mutex> lock(mu_);
    return server_fds_.empty() ? -1 : server_fds_.back();
  }

 private:
  const zentro_sim::SimSecret secret_;
  const bool one_answer_each_;
  mutable std::mutex mu_;
  std::vector<ServerBytes> answers_;
  std::vector<int> server_fds_;
  tls_listener::Listener listener_;
};

void ExpectPhasesWithinTotal(const zt::SpecCallReport& r) {
  for (int64_t phase : {r.resolve_us(), r.connect_us(), r.tls_us(), r.first_byte_us()}) {
    EXPECT_GE(phase, 0);
    EXPECT_LE(phase, r.total_us());
  }
  EXPECT_LE(r.resolve_us() + r.connect_us() + r.tls_us() + r.first_byte_us(), r.total_us());
}

class CallReport : public testing::Test {
 protected:
  void TearDown() override { zt::ConnectionPool::Shared().CloseAll(); }

  int32_t Call(int port, bool reuse, zt::SpecCallReport* report) {
    std::string response;
    testing::internal::CaptureStdout();
    const int32_t code =
        client_.sdk().InvokeAt({"127.0.0.1", port}, Reuse(reuse), "sync_msg", "{\"q\":1}",
                               &response, zt::CallReportAccess::Rep(report));
    log_ = testing::internal::GetCapturedStdout();
    return code;
  }

  transport_fixture::Client client_{kSecretLine};
  std::string log_;
};

// A new connection, then the same one kept: the first call spends time in
// every phase, the second in none but the wait for the answer; the bytes of
// each call are exactly what the server's socket moved for it.
TEST_F(CallReport, PhasesAndBytesOfANewThenAKeptConnection) {
  CountingServer server(client_.secret());
  ASSERT_TRUE(server.Start());

  zt::SpecCallReport first;
  ASSERT_EQ(Call(server.port(), true, &first), zt::kSpecOk) << log_;
  EXPECT_EQ(first.status(), zt::kSpecOk);
  EXPECT_EQ(first.http_status(), 200);
  EXPECT_EQ(first.attempts(), 1u);
  EXPECT_FALSE(first.reused_connection());
  EXPECT_EQ(first.api_name(), "sync_msg");
  EXPECT_FALSE(first.req_id().empty());
  EXPECT_NE(log_.find(first.req_id()), std::string::npos) << log_;
  EXPECT_GT(first.resolve_us(), 0);
  EXPECT_GT(first.connect_us(), 0);
  EXPECT_GT(first.tls_us(), 0);
  EXPECT_GT(first.first_byte_us(), 0);
  ExpectPhasesWithinTotal(first);

  zt::SpecCallReport second;
  ASSERT_EQ(Call(server.port(), true, &second), zt::kSpecOk) << log_;
  EXPECT_TRUE(second.reused_connection());
  EXPECT_EQ(second.attempts(), 1u);
  EXPECT_EQ(second.resolve_us(), 0);
  EXPECT_EQ(second.connect_us(), 0);
  EXPECT_EQ(second.tls_us(), 0);
  EXPECT_GT(second.first_byte_us(), 0);
  ExpectPhasesWithinTotal(second);
  EXPECT_NE(second.req_id(), first.req_id());

  const std::vector<ServerBytes> seen = server.answers(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(first.bytes_sent(), seen[0].read);
  EXPECT_EQ(first.bytes_received(), seen[0].written);
  EXPECT_EQ(second.bytes_sent(), seen[1].read - seen[0].read);
  EXPECT_EQ(second.bytes_received(), seen[1].written - seen[0].written);
}

// A kept connection whose sending side is already shut when the next call
// takes it: nothing of the request went out, so the call is made again on a
// new connection, and the report shows both attempts and the new
// connection's phases.
TEST_F(CallReport, RetriedKeptConnectionCountsTwoAttempts) {
  CountingServer server(client_.secret(), true);
  ASSERT_TRUE(server.Start());
  zt::SpecCallReport first;
  ASSERT_EQ(Call(server.port(), true, &first), zt::kSpecOk) << log_;
  const int client_fd = tls_listener::ClientEndOf(server.last_server_fd());
  ASSERT_GE(client_fd, 0);
  ASSERT_EQ(shutdown(client_fd, SHUT_WR), 0);

  zt::SpecCallReport retried;
  ASSERT_EQ(Call(server.port(), true, &retried), zt::kSpecOk) << log_;
  EXPECT_EQ(retried.attempts(), 2u) << log_;
  EXPECT_FALSE(retried.reused_connection());
  EXPECT_GT(retried.connect_us(), 0);
  EXPECT_GT(retried.tls_us(), 0);
  ExpectPhasesWithinTotal(retried);
  // Only the second connection carried anything.
  const std::vector<ServerBytes> seen = server.answers(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(retried.bytes_sent(), seen[1].read);
  EXPECT_EQ(retried.bytes_received(), seen[1].written);
}

// Calls that fail still report what they did: one the server hangs up on
// after reading it, one refused before anything was sent.
TEST_F(CallReport, FailedCallsStillReport) {
  tls_listener::Listener hangs_up;
  std::atomic<uint64_t> request_bytes{0};
  ASSERT_TRUE(hangs_up.Start([&](tls_listener::Conn& c) {
    if (!c.Handshake() || c.ReadRequest().empty()) return;
    request_bytes = c.BytesRead();
  }));
  zt::SpecCallReport dropped;
  EXPECT_EQ(Call(hangs_up.port(), false, &dropped), zt::kSpecErrNoResponse) << log_;
  EXPECT_EQ(dropped.status(), zt::kSpecErrNoResponse);
  EXPECT_EQ(dropped.http_status(), 0);
  EXPECT_EQ(dropped.attempts(), 1u);
  EXPECT_GT(dropped.tls_us(), 0);
  EXPECT_EQ(dropped.first_byte_us(), 0);
  EXPECT_GE(dropped.bytes_sent(), request_bytes.load());
  EXPECT_GT(request_bytes.load(), 0u);
  EXPECT_FALSE(dropped.req_id().empty());
  ExpectPhasesWithinTotal(dropped);

  zt::SpecCallReport refused;
  std::string response;
  EXPECT_EQ(client_.sdk().InvokeAt({"127.0.0.1", hangs_up.port()}, Reuse(false), "no_such_api",
                                   "{}", &response, zt::CallReportAccess::Rep(&refused)),
            zt::kSpecErrUnknownApi);
  EXPECT_EQ(refused.status(), zt::kSpecErrUnknownApi);
  EXPECT_EQ(refused.api_name(), "no_such_api");
  EXPECT_EQ(refused.attempts(), 0u);
  EXPECT_EQ(refused.bytes_sent(), 0u);
  EXPECT_EQ(refused.tls_us(), 0);
  EXPECT_GE(refused.total_us(), 0);
}

struct Observed {
  std::mutex mu;
  std::vector<zt::SpecCallReport> reports;
  std::vector<std::thread::id> threads;
};

void Observe(const SpecCallReportC* report, void* context) {
  auto* seen = static_cast<Observed*>(context);
  std::lock_guard<std::mutex> lock(seen->mu);
  seen->reports.emplace_back(report);
  seen->threads.push_back(std::this_thread::get_id());
}

// The observer sees every call once, on the thread that made it, whether
// or not the caller asked for a report; the report it is shown is the one
// the caller gets. The "TRACE invoke" line stays as it was.
TEST_F(CallReport, ObserverSeesEveryCallOnceOnTheCallingThread) {
  CountingServer server(client_.secret());
  ASSERT_TRUE(server.Start());
  Observed seen;
  zt::SpecOptions options;
  options.set_call_observer(&Observe, &seen);
  ASSERT_EQ(zt::SpecUpdateOptions(options), zt::kSpecOk);

  zt::SpecCallReport asked;
  ASSERT_EQ(Call(server.port(), false, &asked), zt::kSpecOk) << log_;
  EXPECT_NE(log_.find("TRACE invoke:debug=0,api_name=sync_msg,nonce="), std::string::npos);
  EXPECT_NE(log_.find(",status=200\n"), std::string::npos) << log_;
  std::thread other([&] {
    std::string response;
    EXPECT_EQ(client_.sdk().InvokeAt({"127.0.0.1", server.port()}, Reuse(false), "sync_msg",
                                     "{}", &response),
              zt::kSpecOk);
  });
  const std::thread::id other_id = other.get_id();
  other.join();
  ASSERT_EQ(zt::SpecUpdateOptions(zt::SpecOptions().set_call_observer(nullptr, nullptr)),
            zt::kSpecOk);
  std::string response;
  EXPECT_EQ(client_.sdk().InvokeAt({"127.0.0.1", server.port()}, Reuse(false), "sync_msg",
                                   "{}", &response),
            zt::kSpecOk);

  ASSERT_EQ(seen.reports.size(), 2u);
  EXPECT_EQ(seen.threads[0], std::this_thread::get_id());
  EXPECT_EQ(seen.threads[1], other_id);
  EXPECT_EQ(seen.reports[0].req_id(), asked.req_id());
  EXPECT_EQ(seen.reports[0].bytes_sent(), asked.bytes_sent());
  EXPECT_EQ(seen.reports[0].total_us(), asked.total_us());
  EXPECT_EQ(seen.reports[1].status(), zt::kSpecOk);
  EXPECT_EQ(seen.reports[1].http_status(), 200);
}

// Copies are deep and the size never grows with the fields.
TEST(CallReportType, CopiesAreDeepAndTheSizeIsOnePointer) {
  static_assert(sizeof(zt::SpecCallReport) == sizeof(void*), "one pointer");
  SpecCallReportC values;
  values.api_name = "sync_msg";
  values.bytes_sent = 7;
  zt::SpecCallReport a(&values);
  zt::SpecCallReport b(a);
  values.bytes_sent = 8;
  zt::SpecCallReport c;
  c = a;
  a = zt::SpecCallReport();
  EXPECT_EQ(b.bytes_sent(), 7u);
  EXPECT_EQ(c.api_name(), "sync_msg");
  EXPECT_EQ(a.api_name(), "");
  EXPECT_EQ(zt::SpecCallReport(nullptr).attempts(), 0u);
}

}  // namespace
