// Thousands of asynchronous calls queued from several threads at once,
// whose done functions queue further calls, against the simulator with a
// small queue: every accepted call calls its done exactly once, with the
// answer to its own request, and no refused call ever does. Run under
// ThreadSanitizer by `make test-tsan`.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZentroSpecSdk.h"
#include "async_support.h"
#include "e2e_support.h"
#include "platform_sim.h"

namespace {

namespace zt = Velmora::Zentro;
using async_test::DoneCounts;

constexpr int kThreads = 4;
constexpr int kParentsPerThread = 250;
constexpr int kParents = kThreads * kParentsPerThread;

std::string Request(int id) { return "{\"id\":" + std::to_string(id) + "}"; }
std::string Echoed(int id) {
  return "\"data\":\"{\\\"id\\\":" + std::to_string(id) + "}\"";
}

struct Outcome {
  explicit Outcome(int calls) : done(calls), child_accepted(kParents) {}
  DoneCounts done;
  std::vector<std::atomic<int>> child_accepted;  // 1 accepted, -1 refused
  std::atomic<int> wrong_answers{0};
  std::atomic<int> failed{0};
  std::atomic<int> refused_submissions{0};
};

// Checks one finished call; for a parent, queues its child from the worker.
void Finished(const zt::SpecSDK* sdk, int id, const zt::SpecResult& r, Outcome* out) {
  if (r.status() != zt::kSpecOk) {
    out->failed.fetch_add(1);
  } else if (r.response().find(Echoed(id)) == std::string::npos ||
             r.report().status() != zt::kSpecOk) {
    out->wrong_answers.fetch_add(1);
  }
  if (id < kParents) {
    const int child = kParents + id;
    const int32_t queued = sdk->InvokeAsync(
        "document_list", Request(child),
        [sdk, child, out](const zt::SpecResult& cr) { Finished(sdk, child, cr, out); });
    out->child_accepted[id].store(queued == zt::kSpecOk ? 1 : -1);
    if (queued != zt::kSpecOk && queued != zt::kSpecErrAsyncRefused) out->failed.fetch_add(1);
  }
  out->done.Done(static_cast<size_t>(id));
}

TEST(AsyncConcurrency, ThousandsOfCallsWithFanOutAndAFullQueue) {
  e2e::WriteKeyFile(std::string(e2e::kNormalLine) + "\n");
  testing::internal::CaptureStdout();
  zentro_sim::PlatformSim sim;
  ASSERT_TRUE(e2e::StartSim(&sim, e2e::NormalSecret()));
  // Thousands of requests: the simulator need not keep them.
  sim.KeepRequests(false);
  ASSERT_EQ(zt::SpecSetOptions(zt::SpecOptions()
                                   .set_reuse_connections(true)
                                   .set_async_threads(4)
                                   .set_async_queue_limit(32)),
            zt::kSpecOk);

  zt::SpecSDK shared("corp-shared", 1, "ab", "job");
  Outcome out(2 * kParents);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto own = std::make_unique<zt::SpecSDK>("corp-" + std::to_string(t), t, "", "");
      for (int i = 0; i < kParentsPerThread; ++i) {
        const int id = t * kParentsPerThread + i;
        // Every other call on the shared handle; the own handle goes away
        // while its last calls may still wait.
        const zt::SpecSDK* sdk = i % 2 ? &shared : own.get();
        const zt::SpecSDK* child_sdk = &shared;
        for (;;) {
          const int32_t queued = sdk->InvokeAsync(
              "sync_msg", Request(id),
              [child_sdk, id, &out](const zt::SpecResult& r) { Finished(child_sdk, id, r, &out); });
          if (queued == zt::kSpecOk) break;
          ASSERT_EQ(queued, zt::kSpecErrAsyncRefused);
          out.refused_submissions.fetch_add(1);
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  ASSERT_EQ(zt::SpecAsyncShutdown(120000), 0);

  int children = 0;
  for (int id = 0; id < kParents; ++id) {
    ASSERT_EQ(out.done.Of(id), 1) << "parent " << id;
    const int accepted = out.child_accepted[id].load();
    ASSERT_NE(accepted, 0) << "parent " << id << " did not try its child";
    ASSERT_EQ(out.done.Of(kParents + id), accepted == 1 ? 1 : 0) << "child of " << id;
    if (accepted == 1) ++children;
  }
  EXPECT_EQ(out.failed.load(), 0);
  EXPECT_EQ(out.wrong_answers.load(), 0);
  EXPECT_EQ(out.done.Total(), kParents + children);
  EXPECT_GT(children, 0);
  sim.Stop();
  const std::string captured = testing::internal::GetCapturedStdout();
  if (HasFailure()) std::cout << captured.substr(0, 20000);
  // How often the queue was full, for whoever reads the log of a run.
  std::cout << "children accepted " << children << " of " << kParents << ", submissions refused "
            << out.refused_submissions.load() << "\n";
}

}  // namespace
