// Asynchronous calls and the life of the process: a child forked while the
// parent's workers run has none and starts its own, never running the
// parent's queued calls; and a process that exits with calls in flight
// ends cleanly.
//
// Children report through their exit status only: they run no test
// assertions, so nothing of the test framework runs twice.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "ZentroSpecSdk.h"
#include "child_process.h"
#include "async_support.h"
#include "client/async_pool.h"
#include "e2e_support.h"
#include "exchange/connection_pool.h"
#include "platform_sim.h"

namespace {

namespace zt = Velmora::Zentro;
using async_test::Gate;
using async_test::WaitFor;

class AsyncLifecycle : public testing::Test {
 protected:
  void SetUp() override {
    e2e::WriteKeyFile(std::string(e2e::kNormalLine) + "\n");
    ASSERT_TRUE(e2e::StartSim(&sim_, e2e::NormalSecret()));
    sim_.KeepRequests(false);
  }
  // Kept connections would hold the simulator's threads in their reads.
  void TearDown() override {
    zt::ConnectionPool::Shared().CloseAll();
    sim_.Stop();
  }
  zentro_sim::PlatformSim sim_;
};

// The parent holds one worker at a gate and has calls queued when it
// forks. The child: no workers; its own call gets its answer on a worker
// of its own; the parent's queued calls never run there. The parent's
// calls all finish in the parent.
TEST_F(AsyncLifecycle, ForkedChildStartsItsOwnWorkers) {
  ASSERT_EQ(zt::SpecSetOptions(zt::SpecOptions().set_async_threads(1).set_reuse_connections(true)),
            zt::kSpecOk);
  zt::SpecSDK sdk("corp-fork", 1, "", "");
  Gate gate;
  std::atomic<int> parent_done{0};
  ASSERT_EQ(sdk.InvokeAsync("sync_msg", "{}",
                            [&](const zt::SpecResult&) {
                              gate.Pass();
                              parent_done.fetch_add(1);
                            }),
            zt::kSpecOk);
  ASSERT_TRUE(gate.AwaitEntered(1));
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(sdk.InvokeAsync("sync_msg", "{}", [&](const zt::SpecResult&) { parent_done.fetch_add(1); }),
              zt::kSpecOk);
  }

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (zt::AsyncWorkersRunning() != 0) _exit(2);
    std::future<zt::SpecResult> own = sdk.InvokeAsync("document_list", "{\"child\":1}");
    if (own.wait_for(std::chrono::seconds(20)) != std::future_status::ready) _exit(3);
    if (own.get().status() != zt::kSpecOk) _exit(4);
    if (zt::AsyncWorkersRunning() != 1) _exit(5);
    // Nothing the parent queued runs here, now or a little later.
    if (zt::SpecAsyncShutdown(5000) != 0) _exit(6);
    if (parent_done.load() != 0) _exit(7);
    _exit(0);
  }
  EXPECT_EQ(WaitChild(pid, std::chrono::seconds(60)), 0);
  gate.Open();
  EXPECT_EQ(zt::SpecAsyncShutdown(30000), 0);
  EXPECT_EQ(parent_done.load(), 6);
}

// A child that shut its asynchronous calls down before forking gets them
// back in its own child: shutdown is the process's, not the program's.
TEST_F(AsyncLifecycle, ShutdownDoesNotCarryOverToAChild) {
  zt::SpecSDK sdk("corp-fork", 2, "", "");
  ASSERT_EQ(sdk.InvokeAsync("sync_msg", "{}").get().status(), zt::kSpecOk);
  ASSERT_EQ(zt::SpecAsyncShutdown(10000), 0);
  ASSERT_EQ(sdk.InvokeAsync("sync_msg", "{}", nullptr), zt::kSpecErrAsyncRefused);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::future<zt::SpecResult> own = sdk.InvokeAsync("sync_msg", "{}");
    if (own.wait_for(std::chrono::seconds(20)) != std::future_status::ready) _exit(3);
    _exit(own.get().status() == zt::kSpecOk ? 0 : 4);
  }
  EXPECT_EQ(WaitChild(pid, std::chrono::seconds(60)), 0);
}

// The simulator in a process of its own, for children that must run the
// exit handlers: a child forked from a process whose threads serve the
// simulator would carry their memory without the threads, which the leak
// check at exit of a sanitizer build reports.
class SimProcess {
 public:
  bool Start(const zentro_sim::Fault& sync_msg_fault) {
    int ready[2];
    if (pipe(ready) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      close(ready[0]);
      zentro_sim::PlatformSim sim;
      sim.KeepRequests(false);
      const bool up = sim.Start(0, e2e::NormalSecret()) &&
                      sim.SetFault("sync_msg", sync_msg_fault);
      // The port the system picked, or 0 when the simulator did not start.
      const int32_t port = up ? sim.port() : 0;
      if (write(ready[1], &port, sizeof(port)) != sizeof(port) || !up) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    int32_t port = 0;
    const bool up = read(ready[0], &port, sizeof(port)) == sizeof(port) && port > 0;
    close(ready[0]);
    // This process's calls, and its children's, go to the simulator's port.
    if (up) Velmora::Zentro::SetApiPortForTests(port);
    return up;
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// A process that ends with calls queued and running (slow answers) ends
// with its own exit status, promptly, however it ends: exit() from the
// main thread, exit() from inside a done, or exit() after a shutdown that
// did not wait.
TEST(AsyncExit, ProcessExitsWithCallsInFlight) {
  e2e::WriteKeyFile(std::string(e2e::kNormalLine) + "\n");
  SimProcess sim;
  ASSERT_TRUE(sim.Start(zentro_sim::Fault::Delay(300)));
  enum class How { kExitFromMain, kExitFromDone, kShutdownThenExit };
  struct Case {
    const char* name;
    How how;
  } cases[] = {{"exit from main", How::kExitFromMain},
               {"exit from a done", How::kExitFromDone},
               {"shutdown without waiting, then exit", How::kShutdownThenExit}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      zt::SpecSetOptions(zt::SpecOptions().set_async_threads(4).set_reuse_connections(true));
      zt::SpecSDK sdk("corp-exit", 3, "", "");
      for (int i = 0; i < 200; ++i) {
        const bool exits = c.how == How::kExitFromDone && i == 0;
        if (sdk.InvokeAsync(exits ? "document_list" : "sync_msg", "{}",
                            [exits](const zt::SpecResult&) {
                              if (exits) std::exit(21);
                            }) != zt::kSpecOk) {
          _exit(2);
        }
      }
      switch (c.how) {
        case How::kExitFromMain:
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          std::exit(21);
        case How::kExitFromDone:
          for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        case How::kShutdownThenExit:
          std::exit(zt::SpecAsyncShutdown(0) > 0 ? 21 : 3);
      }
    }
    EXPECT_EQ(WaitChild(pid, std::chrono::seconds(30)), 21);
    // Queued calls are dropped, not waited for: 200 slow answers on 4
    // workers would take 15 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

}  // namespace
