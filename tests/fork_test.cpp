// A program that forks while it uses the library: the child must neither
// use nor shut down a connection kept by its parent, and must not find a
// lock of the library held by one of the parent's threads (which the child
// does not have, so nobody would ever release it).
//
// Children report through their exit status only: they run no test
// assertions and end with _exit, so nothing of the test framework runs
// twice.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "ZentroSpecSdk.h"
#include "child_process.h"
#include "exchange/connection_pool.h"
#include "platform_sim.h"
#include "common/spec_log.h"
#include "transport_fixture.h"
#include "exchange/transport_settings.h"

namespace {

namespace zt = Velmora::Zentro;
using std::chrono::milliseconds;

const char kSecretLine[] =
    "17,fork-sign-key,Zm9yay1hZXMta2V5LTAxMjM0NTY3ODlhYmNkZWZnaGk,prog-fork";

// Reuse on, and the simulator's certificate verified: the child has its own
// connections and its own store of trusted authorities.
zt::TransportSettings Settings(const std::string& ca_file) {
  zt::TransportSettings settings = zt::BuiltInTransportSettings();
  settings.reuse_connections = true;
  settings.verify_server_certificate = true;
  settings.ca_file = ca_file;
  return settings;
}

// The simulator answers with the envelope it received, so an answer that
// holds the caller's own marker is the caller's own answer.
int CallAndCheck(const transport_fixture::Client& client, int port,
                 const zt::TransportSettings& settings, const std::string& who) {
  std::string response;
  const int32_t rc = client.sdk().InvokeAt({"localhost", port}, settings, "sync_msg",
                                           "{\"who\":\"" + who + "\"}", &response);
  if (rc != zt::kSpecOk) return 1;
  return response.find("\\\"who\\\":\\\"" + who + "\\\"") != std::string::npos ||
                 response.find("\"who\":\"" + who + "\"") != std::string::npos
             ? 0
             : 2;
}

TEST(ForkConcurrency, ChildAndParentEachGetTheirOwnAnswers) {
  transport_fixture::Client client(kSecretLine);
  zentro_sim::PlatformSim sim;
  ASSERT_TRUE(sim.Start(0, client.secret()));
  const zt::TransportSettings settings = Settings(client.dir().Write("ca.pem", sim.CaPem()));
  testing::internal::CaptureStdout();
  ASSERT_EQ(CallAndCheck(client, sim.port(), settings, "parent-before"), 0);
  ASSERT_EQ(zt::ConnectionPool::Shared().idle(), 1u);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Twice: the second call may ride on the connection of the first, which
    // is the child's own.
    const int first = CallAndCheck(client, sim.port(), settings, "child");
    _exit(first != 0 ? first : CallAndCheck(client, sim.port(), settings, "child-again"));
  }
  const int child = WaitChild(pid, std::chrono::seconds(30));
  // The parent's kept connection is still its own and still open.
  const int parent = CallAndCheck(client, sim.port(), settings, "parent-after");
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(child, 0) << log;
  EXPECT_EQ(parent, 0) << log;
  // One connection for the parent, one of the child's own.
  EXPECT_EQ(sim.AcceptedConnections(), 2u);
  EXPECT_EQ(sim.Requests().size(), 4u);
  for (const auto& r : sim.Requests()) EXPECT_TRUE(r.Accepted()) << r.reason;
  zt::ConnectionPool::Shared().CloseAll();
}

// A sink that holds one marked line until it is released, so a test can fork
// while another thread is inside it.
struct HoldingSink {
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};

  static void Write(const char* line, size_t length, void* context) {
    auto* self = static_cast<HoldingSink*>(context);
    if (std::string(line, length).find("hold this line") == std::string::npos) return;
    self->inside = true;
    while (!self->release) std::this_thread::sleep_for(milliseconds(1));
  }
};

zt::SpecOptions WithSink(HoldingSink* sink) {
  zt::SpecOptions options;
  options.set_log_sink(&HoldingSink::Write, sink);
  return options;
}

// What the parent's other threads are doing at the moment of the fork.
enum class Busy {
  kInsideSink,              // a thread is writing a line to the sink
  kSettingOptionsMeanwhile  // ... and another waits in SpecSetOptions for it
};

const char* Name(Busy busy) {
  return busy == Busy::kInsideSink ? "inside_sink" : "setting_options";
}
void PrintTo(Busy busy, std::ostream* os) { *os << Name(busy); }

class ForkConcurrencyLocks : public testing::TestWithParam<Busy> {};

TEST_P(ForkConcurrencyLocks, ChildSetsOptionsAndLogs) {
  HoldingSink sink;
  ASSERT_EQ(zt::SpecSetOptions(WithSink(&sink)), zt::kSpecOk);
  std::thread logger([] { ZT_LOG(zt::LOG_INFO, "hold this line"); });
  while (!sink.inside) std::this_thread::sleep_for(milliseconds(1));
  std::thread setter;
  if (GetParam() == Busy::kSettingOptionsMeanwhile) {
    // Waits, holding the options lock, until the sink's line is done.
    setter = std::thread([&] { zt::SpecSetOptions(WithSink(&sink)); });
    std::this_thread::sleep_for(milliseconds(200));
  }

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const zt::SpecOptions plain;
    const int32_t rc = zt::SpecSetOptions(plain);
    ZT_LOG(zt::LOG_INFO, "child logs after the fork");
    _exit(rc == zt::kSpecOk ? 0 : 1);
  }
  const int child = WaitChild(pid, std::chrono::seconds(10));
  sink.release = true;
  logger.join();
  if (setter.joinable()) setter.join();
  EXPECT_EQ(child, 0) << "-1: the child blocked";
  EXPECT_EQ(zt::SpecSetOptions(zt::SpecOptions()), zt::kSpecOk);
}

INSTANTIATE_TEST_SUITE_P(While, ForkConcurrencyLocks,
                         testing::Values(Busy::kInsideSink, Busy::kSettingOptionsMeanwhile),
                         [](const testing::TestParamInfo<Busy>& info) {
                           return std::string(Name(info.param));
                         });

}  // namespace
