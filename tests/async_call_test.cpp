// Asynchronous calls against the simulator: what done is given and where it
// runs, back-pressure, shutdown, a handle deleted at once, the limits of the
// synchronous call on a worker, and the C interface. Every case runs in a
// process of its own, so each starts without workers and without shutdown.
#include <dirent.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ZentroSpecSdk.h"
#include "ZentroSpecSdk_C.h"
#include "async_support.h"
#include "client/async_pool.h"
#include "e2e_support.h"
#include "platform_sim.h"

namespace {

namespace zt = Velmora::Zentro;
using async_test::DoneCounts;
using async_test::Gate;
using async_test::WaitFor;

class AsyncCall : public testing::Test {
 protected:
  void SetUp() override {
    e2e::WriteKeyFile(std::string(e2e::kNormalLine) + "\n");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(e2e::StartSim(&sim_, e2e::NormalSecret()));
  }
  void TearDown() override {
    // Nothing of this process may still be running into the simulator.
    zt::SpecAsyncShutdown(30000);
    sim_.Stop();
    stdout_ = testing::internal::GetCapturedStdout();
    // The failure messages were captured with the library's lines.
    if (HasFailure()) std::cout << stdout_.substr(0, 20000);
  }
  static void SetOptions(const zt::SpecOptions& options) {
    ASSERT_EQ(zt::SpecSetOptions(options), zt::kSpecOk);
  }
  zentro_sim::PlatformSim sim_;
  std::string stdout_;
};

std::string Request(int i) { return "{\"i\":" + std::to_string(i) + "}"; }
// The simulator answers with the envelope it received, Request(i) escaped
// in it as the "data" text.
std::string Echoed(int i) { return "\"data\":\"{\\\"i\\\":" + std::to_string(i) + "}\""; }

size_t ThreadsOfProcess() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// Both ways of taking the result: done is called once on a worker and the
// future is made ready there, with the answer and a full report.
TEST_F(AsyncCall, ResultArrivesOnAWorkerWithItsReport) {
  zt::SpecSDK sdk("corp-async", 7, "ab", "job");
  const std::thread::id caller = std::this_thread::get_id();
  std::promise<std::pair<zt::SpecResult, std::thread::id>> seen;
  std::atomic<int> calls{0};
  ASSERT_EQ(sdk.InvokeAsync("sync_msg", Request(1),
                            [&](const zt::SpecResult& r) {
                              if (calls.fetch_add(1) == 0) {
                                seen.set_value({r, std::this_thread::get_id()});
                              }
                            }),
            zt::kSpecOk);
  std::future<zt::SpecResult> future = sdk.InvokeAsync("document_list", Request(2));

  auto by_done = seen.get_future().get();
  ASSERT_TRUE(future.valid());
  const zt::SpecResult by_future = future.get();
  EXPECT_NE(by_done.second, caller);
  struct Case {
    const zt::SpecResult& result;
    const char* api;
    int i;
  };
  for (const Case& c : {Case{by_done.first, "sync_msg", 1}, Case{by_future, "document_list", 2}}) {
    SCOPED_TRACE(c.api);
    EXPECT_EQ(c.result.status(), zt::kSpecOk);
    EXPECT_NE(c.result.response().find(Echoed(c.i)), std::string::npos) << c.result.response();
    EXPECT_EQ(c.result.report().status(), zt::kSpecOk);
    EXPECT_EQ(c.result.report().api_name(), c.api);
    EXPECT_EQ(c.result.report().http_status(), 200);
    EXPECT_EQ(c.result.report().attempts(), 1u);
    EXPECT_FALSE(c.result.report().req_id().empty());
    EXPECT_GT(c.result.report().total_us(), 0);
    // A copy is deep and equal.
    const zt::SpecResult copy = c.result;
    EXPECT_EQ(copy.response(), c.result.response());
    EXPECT_EQ(copy.report().req_id(), c.result.report().req_id());
  }
  EXPECT_TRUE(WaitFor([&] { return calls.load() == 1; }));
  EXPECT_EQ(sizeof(zt::SpecResult), sizeof(void*));
}

// No thread before the first asynchronous call, synchronous calls
// included; then exactly the workers asked for.
TEST_F(AsyncCall, WorkersStartWithTheFirstAsynchronousCall) {
  SetOptions(zt::SpecOptions().set_async_threads(3));
  zt::SpecSDK sdk("corp-async", 7, "", "");
  std::string answer;
  ASSERT_EQ(sdk.Invoke("sync_msg", Request(0), &answer), zt::kSpecOk);
  EXPECT_EQ(zt::AsyncWorkersRunning(), 0u);
  // The resolver's short-lived thread may still be on its way out.
  const size_t before = ThreadsOfProcess();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(ThreadsOfProcess(), before);

  EXPECT_EQ(sdk.InvokeAsync("sync_msg", Request(1)).get().status(), zt::kSpecOk);
  EXPECT_EQ(zt::AsyncWorkersRunning(), 3u);
  // The number is read once: a later change does not resize the workers.
  SetOptions(zt::SpecOptions().set_async_threads(5));
  EXPECT_EQ(sdk.InvokeAsync("sync_msg", Request(2)).get().status(), zt::kSpecOk);
  EXPECT_EQ(zt::AsyncWorkersRunning(), 3u);
}

TEST(AsyncThreads, ChosenFromTheUsableCpus) {
  struct Case {
    uint32_t option;
    unsigned cpus;
    unsigned workers;
  } cases[] = {
      {0, 1, 4},   {0, 2, 8},    {0, 16, 64},  {0, 1000, 64},
      {1, 64, 1},  {300, 1, 300}, {5000, 1, zt::kMaxAsyncThreads},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zt::AsyncThreadsFor(c.option, c.cpus), c.workers)
        << "option " << c.option << ", cpus " << c.cpus;
  }
}

// The handle, the API name and the request are copied when the call is
// queued: all may go at once, before any worker starts on them.
TEST_F(AsyncCall, HandleDeletedRightAfterQueuing) {
  SetOptions(zt::SpecOptions().set_async_threads(1));
  constexpr int kCalls = 40;
  Gate gate;
  DoneCounts done(kCalls + 1);
  std::vector<std::string> answers(kCalls);
  {
    auto holder = std::make_unique<zt::SpecSDK>("corp-held", 1, "", "");
    ASSERT_EQ(holder->InvokeAsync("sync_msg", Request(-1),
                                  [&](const zt::SpecResult&) {
                                    gate.Pass();
                                    done.Done(kCalls);
                                  }),
              zt::kSpecOk);
    ASSERT_TRUE(gate.AwaitEntered(1));
  }
  for (int i = 0; i < kCalls; ++i) {
    auto sdk = std::make_unique<zt::SpecSDK>("corp-gone-" + std::to_string(i), 2, "ab", "job");
    std::string api = "sync_msg";
    std::string request = Request(i);
    ASSERT_EQ(sdk->InvokeAsync(api, request,
                               [&, i](const zt::SpecResult& r) {
                                 EXPECT_EQ(r.status(), zt::kSpecOk);
                                 answers[i] = r.response();
                                 done.Done(i);
                               }),
              zt::kSpecOk);
    sdk.reset();
    api.assign(100, 'x');
    request.assign(100, 'y');
  }
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return done.Total() == kCalls + 1; }));
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(done.Of(i), 1);
    EXPECT_NE(answers[i].find(Echoed(i)), std::string::npos) << answers[i];
  }
  int from_gone = 0;
  for (const auto& r : sim_.Requests()) {
    if (r.envelope.corpid.rfind("corp-gone-", 0) == 0) ++from_gone;
  }
  EXPECT_EQ(from_gone, kCalls);
}

// One worker held at the gate, two calls waiting: the queue is full. The
// refused calls call nothing (done) or are ready at once (future), and the
// accepted ones still finish once the worker is free.
TEST_F(AsyncCall, FullQueueRefusesAndCallsNothing) {
  SetOptions(zt::SpecOptions().set_async_threads(1).set_async_queue_limit(2));
  zt::SpecSDK sdk("corp-full", 3, "", "");
  Gate gate;
  DoneCounts done(4);
  ASSERT_EQ(sdk.InvokeAsync("sync_msg", Request(0),
                            [&](const zt::SpecResult&) {
                              gate.Pass();
                              done.Done(0);
                            }),
            zt::kSpecOk);
  ASSERT_TRUE(gate.AwaitEntered(1));
  for (int i : {1, 2}) {
    EXPECT_EQ(sdk.InvokeAsync("sync_msg", Request(i), [&, i](const zt::SpecResult&) { done.Done(i); }),
              zt::kSpecOk);
  }
  EXPECT_EQ(sdk.InvokeAsync("sync_msg", Request(3), [&](const zt::SpecResult&) { done.Done(3); }),
            zt::kSpecErrAsyncRefused);
  std::future<zt::SpecResult> refused = sdk.InvokeAsync("sync_msg", Request(4));
  ASSERT_EQ(refused.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const zt::SpecResult r = refused.get();
  EXPECT_EQ(r.status(), zt::kSpecErrAsyncRefused);
  EXPECT_EQ(r.report().status(), zt::kSpecErrAsyncRefused);
  EXPECT_EQ(r.report().api_name(), "sync_msg");
  EXPECT_EQ(r.report().attempts(), 0u);
  EXPECT_TRUE(r.response().empty());

  // The limit is read at every call: raised, the next one fits.
  SetOptions(zt::SpecOptions().set_async_threads(1).set_async_queue_limit(3));
  EXPECT_EQ(sdk.InvokeAsync("sync_msg", Request(3), [&](const zt::SpecResult&) { done.Done(3); }),
            zt::kSpecOk);
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return done.Total() == 4; }));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(done.Of(i), 1) << i;
  EXPECT_EQ(sim_.Requests().size(), 4u);
}

// Shutdown with one call running (held at the gate), five queued and a
// thread that keeps queuing: it refuses the newcomers at once, reports the
// six unfinished when its time is up, and every accepted call still calls
// its done; then the workers end.
TEST_F(AsyncCall, ShutdownWithCallsQueuedRunningAndArriving) {
  SetOptions(zt::SpecOptions().set_async_threads(1).set_async_queue_limit(10000));
  zt::SpecSDK sdk("corp-shut", 4, "", "");
  Gate gate;
  constexpr int kMost = 100000;
  DoneCounts done(kMost);
  std::atomic<int> next{0};
  auto queue_one = [&]() {
    const int i = next.fetch_add(1);
    return std::make_pair(i, sdk.InvokeAsync("sync_msg", Request(i),
                                             [&, i](const zt::SpecResult&) {
                                               if (i == 0) gate.Pass();
                                               done.Done(i);
                                             }));
  };
  ASSERT_EQ(queue_one().second, zt::kSpecOk);
  ASSERT_TRUE(gate.AwaitEntered(1));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(queue_one().second, zt::kSpecOk);

  std::atomic<bool> stop{false};
  std::vector<int> accepted_late;
  std::vector<int> refused_late;
  std::thread arriving([&] {
    while (!stop.load() && next.load() < kMost - 1) {
      auto got = queue_one();
      (got.second == zt::kSpecOk ? accepted_late : refused_late).push_back(got.first);
      if (got.second != zt::kSpecOk) {
        EXPECT_EQ(got.second, zt::kSpecErrAsyncRefused);
        break;
      }
    }
  });
  const int unfinished = zt::SpecAsyncShutdown(100);
  arriving.join();
  ASSERT_EQ(refused_late.size(), 1u);
  EXPECT_EQ(unfinished, 6 + static_cast<int>(accepted_late.size()));
  EXPECT_EQ(sdk.InvokeAsync("sync_msg", Request(0)).get().status(), zt::kSpecErrAsyncRefused);

  gate.Open();
  EXPECT_EQ(zt::SpecAsyncShutdown(30000), 0);
  EXPECT_EQ(done.Total(), unfinished);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(done.Of(i), 1) << i;
  for (int i : accepted_late) EXPECT_EQ(done.Of(i), 1) << i;
  for (int i : refused_late) EXPECT_EQ(done.Of(i), 0) << i;
  EXPECT_TRUE(WaitFor([] { return zt::AsyncWorkersRunning() == 0; }));
  // For good: nothing is accepted again in this process.
  EXPECT_EQ(sdk.InvokeAsync("sync_msg", Request(0), nullptr), zt::kSpecErrAsyncRefused);
  EXPECT_EQ(zt::AsyncWorkersRunning(), 0u);
}

// A done that shuts down does not wait for its own call.
TEST_F(AsyncCall, ShutdownFromInsideDoneDoesNotWaitForItself) {
  zt::SpecSDK sdk("corp-self", 5, "", "");
  std::promise<std::pair<int, std::chrono::steady_clock::duration>> got;
  ASSERT_EQ(sdk.InvokeAsync("sync_msg", Request(0),
                            [&](const zt::SpecResult&) {
                              const auto start = std::chrono::steady_clock::now();
                              const int left = zt::SpecAsyncShutdown(20000);
                              got.set_value({left, std::chrono::steady_clock::now() - start});
                            }),
            zt::kSpecOk);
  auto result = got.get_future().get();
  EXPECT_EQ(result.first, 0);
  EXPECT_LT(result.second, std::chrono::seconds(10));
}

// The deadline holds on a worker, and it is the options in force when the
// worker starts the call that count, not those of when it was queued.
TEST_F(AsyncCall, DeadlineOfTheOptionsInForceWhenTheCallStarts) {
  ASSERT_TRUE(sim_.SetFault("sync_msg", zentro_sim::Fault::Delay(3000)));
  struct Case {
    const char* name;
    bool deadline_before_queuing;
  } cases[] = {{"set before queuing", true}, {"set while the call waits", false}};
  SetOptions(zt::SpecOptions().set_async_threads(1));
  zt::SpecSDK sdk("corp-deadline", 6, "", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetOptions(zt::SpecOptions().set_async_threads(1).set_deadline_ms(
        c.deadline_before_queuing ? 300 : 0));
    Gate gate;
    ASSERT_EQ(sdk.InvokeAsync("document_list", Request(0),
                              [&](const zt::SpecResult&) { gate.Pass(); }),
              zt::kSpecOk);
    ASSERT_TRUE(gate.AwaitEntered(1));
    std::future<zt::SpecResult> slow = sdk.InvokeAsync("sync_msg", Request(1));
    if (!c.deadline_before_queuing) {
      SetOptions(zt::SpecOptions().set_async_threads(1).set_deadline_ms(300));
    }
    gate.Open();
    const zt::SpecResult r = slow.get();
    EXPECT_EQ(r.status(), zt::kSpecErrNoResponse);
    EXPECT_LT(r.report().total_us(), 2500000);
  }
}

// An exception leaving done is logged without its text and the worker goes
// on with the next call.
TEST_F(AsyncCall, ThrowingDoneIsLoggedAndTheWorkerGoesOn) {
  SetOptions(zt::SpecOptions().set_async_threads(1));
  zt::SpecSDK sdk("corp-throw", 8, "", "");
  ASSERT_EQ(sdk.InvokeAsync("sync_msg", Request(0),
                            [](const zt::SpecResult&) {
                              throw std::runtime_error("secret-in-exception-text");
                            }),
            zt::kSpecOk);
  EXPECT_EQ(sdk.InvokeAsync("sync_msg", Request(1)).get().status(), zt::kSpecOk);
  zt::SpecAsyncShutdown(30000);
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  const auto lines = e2e::LinesStartingWith(e2e::ParseLog(out), "InvokeAsync: the done function");
  ASSERT_EQ(lines.size(), 1u) << out;
  EXPECT_EQ(lines[0].level, "ERR");
  EXPECT_NE(lines[0].message.find("sync_msg"), std::string::npos);
  EXPECT_EQ(out.find("secret-in-exception-text"), std::string::npos);
}

// With one worker, calls finish in the order they were queued, across
// handles.
TEST_F(AsyncCall, OneWorkerFinishesCallsInTheirOrder) {
  SetOptions(zt::SpecOptions().set_async_threads(1));
  zt::SpecSDK first("corp-a", 1, "", "");
  zt::SpecSDK second("corp-b", 2, "", "");
  constexpr int kCalls = 60;
  std::mutex mu;
  std::vector<int> order;
  for (int i = 0; i < kCalls; ++i) {
    const zt::SpecSDK& sdk = i % 2 ? first : second;
    ASSERT_EQ(sdk.InvokeAsync(i % 3 ? "sync_msg" : "document_list", Request(i),
                              [&, i](const zt::SpecResult&) {
                                std::lock_guard<std::mutex> lock(mu);
                                order.push_back(i);
                              }),
              zt::kSpecOk);
  }
  ASSERT_EQ(zt::SpecAsyncShutdown(30000), 0);
  ASSERT_EQ(order.size(), static_cast<size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(order[i], i);
}

// The C interface: the answer and report lent to done, the context passed
// through, the line Invoke logs, a null done, and a refusal.
struct CDone {
  std::promise<void> finished;
  int32_t status = 1;
  std::string response;
  size_t length = 0;
  int64_t http_status = 0;
  std::string api_name;
  std::string req_id;
  std::thread::id thread;
};

extern "C" void RecordCDone(int32_t status, const char* response, size_t length,
                            const SpecCallReportC* report, void* context) {
  auto* d = static_cast<CDone*>(context);
  d->status = status;
  d->response.assign(response, length);
  d->length = length;
  d->http_status = SpecCallReportGet(report, SPEC_REPORT_HTTP_STATUS);
  d->api_name = SpecCallReportApiName(report);
  d->req_id = SpecCallReportReqId(report);
  d->thread = std::this_thread::get_id();
  d->finished.set_value();
}

TEST_F(AsyncCall, CInterfaceLendsAnswerAndReportToDone) {
  SetOptions(zt::SpecOptions().set_async_threads(1).set_async_queue_limit(1));
  ASSERT_TRUE(sim_.SetFault("document_list", zentro_sim::Fault::Status(500)));
  SpecSDKHandle handle = SpecSdk1("corp-c", 9);
  ASSERT_NE(handle, nullptr);
  CDone ok;
  CDone failed;
  ASSERT_EQ(InvokeAsync(handle, "sync_msg", Request(1).c_str(), &RecordCDone, &ok), SPEC_OK);
  DeleteSpecSDK(handle);
  ok.finished.get_future().get();
  EXPECT_EQ(ok.status, SPEC_OK);
  EXPECT_NE(ok.response.find(Echoed(1)), std::string::npos) << ok.response;
  EXPECT_EQ(ok.length, ok.response.size());
  EXPECT_EQ(ok.http_status, 200);
  EXPECT_EQ(ok.api_name, "sync_msg");
  EXPECT_FALSE(ok.req_id.empty());
  EXPECT_NE(ok.thread, std::this_thread::get_id());

  handle = SpecSdk1("corp-c", 9);
  ASSERT_EQ(InvokeAsync(handle, "document_list", "{}", &RecordCDone, &failed), SPEC_OK);
  failed.finished.get_future().get();
  EXPECT_EQ(failed.status, SPEC_ERR_HTTP_STATUS);
  EXPECT_EQ(failed.length, 0u);
  EXPECT_EQ(failed.http_status, 500);

  // One waiting call fills the queue while the worker is held.
  Gate gate;
  zt::SpecSDK held("corp-c", 9, "", "");
  ASSERT_EQ(held.InvokeAsync("sync_msg", "{}", [&](const zt::SpecResult&) { gate.Pass(); }),
            zt::kSpecOk);
  ASSERT_TRUE(gate.AwaitEntered(1));
  EXPECT_EQ(InvokeAsync(handle, "sync_msg", "{}", nullptr, nullptr), SPEC_OK);
  CDone refused;
  EXPECT_EQ(InvokeAsync(handle, "sync_msg", "{}", &RecordCDone, &refused),
            SPEC_ERR_ASYNC_REFUSED);
  gate.Open();
  EXPECT_EQ(::SpecAsyncShutdown(30000), 0);
  EXPECT_EQ(refused.status, 1) << "done of a refused call was called";
  DeleteSpecSDK(handle);

  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  const auto logged = e2e::ParseLog(out);
  EXPECT_EQ(e2e::LinesStartingWith(logged, "Invoke api sync_msg ret 0 cost").size(), 2u) << out;
  EXPECT_EQ(e2e::LinesStartingWith(logged, "Invoke error, api document_list ret = -10003").size(),
            1u)
      << out;
}

}  // namespace
