// Invoke from several threads at once against the simulator: on one shared
// handle and on handles of their own, and while another thread keeps
// replacing the debug record. Run under ThreadSanitizer by `make test-tsan`.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZentroSpecSdk.h"
#include "e2e_support.h"
#include "platform_sim.h"

namespace {

using Velmora::Zentro::SpecOpenDebugMode;
using Velmora::Zentro::SpecSDK;
using zentro_sim::FindHeader;
using zentro_sim::RecordedRequest;
using zentro_sim::SimSecret;

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 20;

class InvokeConcurrency : public testing::Test {
 protected:
  void SetUp() override {
    e2e::WriteKeyFile(std::string(e2e::kNormalLine) + "\n");
    // Thousands of lines would only clutter the test output.
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    sim_.Stop();
    stdout_ = testing::internal::GetCapturedStdout();
  }
  zentro_sim::PlatformSim sim_;
  std::string stdout_;
};

std::string RequestText(int thread, int call) {
  return "{\"t\":" + std::to_string(thread) + ",\"i\":" + std::to_string(call) + "}";
}

// Threads 0 to 3 share one handle (made by thread 0 while the others start);
// threads 4 to 7 make their own at the same moment. Every call succeeds,
// gets the answer to its own request, and carries its own request id.
TEST_F(InvokeConcurrency, ConcurrentInvokesOnSharedAndOwnHandles) {
  const SimSecret secret = e2e::NormalSecret();
  ASSERT_TRUE(e2e::StartSim(&sim_, secret));

  std::promise<SpecSDK*> shared_made;
  std::shared_future<SpecSDK*> shared = shared_made.get_future().share();
  std::unique_ptr<SpecSDK> shared_owner;
  std::vector<std::vector<int32_t>> codes(kThreads);
  std::vector<std::vector<std::string>> responses(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::unique_ptr<SpecSDK> own;
      SpecSDK* sdk = nullptr;
      if (t == 0) {
        shared_owner = std::make_unique<SpecSDK>("corp-shared", 100, "ab", "job");
        shared_made.set_value(shared_owner.get());
      }
      if (t < 4) {
        sdk = shared.get();
      } else {
        own = std::make_unique<SpecSDK>("corp-" + std::to_string(t), t, "ab", "job");
        sdk = own.get();
      }
      for (int i = 0; i < kCallsPerThread; ++i) {
        std::string response;
        codes[t].push_back(sdk->Invoke(i % 2 ? "document_list" : "sync_msg",
                                       RequestText(t, i), &response));
        responses[t].push_back(response);
      }
    });
  }
  for (std::thread& th : threads) th.join();

  const std::vector<RecordedRequest> got = sim_.Requests();
  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kCallsPerThread));
  std::set<std::string> req_ids;
  std::map<std::string, const RecordedRequest*> by_data;
  for (const RecordedRequest& r : got) {
    EXPECT_TRUE(r.Accepted()) << r.reason;
    req_ids.insert(FindHeader(r.headers, "zt-req-id"));
    EXPECT_TRUE(by_data.emplace(r.envelope.data, &r).second) << r.envelope.data;
  }
  EXPECT_EQ(req_ids.size(), got.size()) << "request ids must not repeat";
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kCallsPerThread; ++i) {
      SCOPED_TRACE(RequestText(t, i));
      EXPECT_EQ(codes[t][i], 0);
      auto it = by_data.find(RequestText(t, i));
      ASSERT_NE(it, by_data.end());
      const RecordedRequest& r = *it->second;
      EXPECT_EQ(r.envelope.corpid, t < 4 ? "corp-shared" : "corp-" + std::to_string(t));
      // The echo of this very request, not of a neighbour's.
      EXPECT_EQ(responses[t][i], r.envelope_text);
    }
  }
}

// One thread keeps switching the debug record between two secrets while the
// others invoke through handles bound to it. Every request must be signed,
// stamped and encrypted with one and the same record, and its response
// checked with that record too: the gateway knows only the first secret, so
// a call gives 0 (sent with it) or -10003 (sent with the other, refused),
// never a verification failure.
TEST_F(InvokeConcurrency, ConcurrentDebugModeOpenWhileInvoking) {
  const SimSecret first = e2e::DebugSecret();
  const SimSecret second = SimSecret::Parse(
      "63,sign-key-alt,yMnKy8zNzs/Q0dLT1NXW19jZ2tvc3d7f4OHi4+Tl5uc,prog-alt");
  ASSERT_TRUE(second.Complete());
  ASSERT_TRUE(e2e::StartSim(&sim_, first));
  ASSERT_TRUE(SpecOpenDebugMode(first.DebugToken(), "tok-first-0"));

  constexpr int kInvokers = 6;
  std::atomic<int> running{kInvokers};
  std::atomic<int> opens{0};
  std::thread opener([&] {
    for (int n = 1; running.load() > 0; ++n) {
      const SimSecret& s = n % 2 ? second : first;
      ASSERT_TRUE(SpecOpenDebugMode(s.DebugToken(),
                                    (n % 2 ? "tok-second-" : "tok-first-") + std::to_string(n)));
      opens.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::vector<int32_t>> codes(kInvokers);
  std::vector<std::thread> invokers;
  for (int t = 0; t < kInvokers; ++t) {
    invokers.emplace_back([&, t] {
      SpecSDK sdk("corp-" + std::to_string(t), t, "ab", "job");
      for (int i = 0; i < kCallsPerThread; ++i) {
        std::string response;
        codes[t].push_back(sdk.Invoke("search_msg", RequestText(t, i), &response));
      }
      running.fetch_sub(1);
    });
  }
  for (std::thread& th : invokers) th.join();
  opener.join();

  int ok = 0;
  for (const std::vector<int32_t>& per_thread : codes) {
    for (int32_t code : per_thread) {
      EXPECT_TRUE(code == 0 || code == -10003) << code;
      ok += code == 0;
    }
  }
  const std::vector<RecordedRequest> got = sim_.Requests();
  ASSERT_EQ(got.size(), static_cast<size_t>(kInvokers * kCallsPerThread));
  std::map<std::string, int> per_version;
  int accepted = 0;
  for (const RecordedRequest& r : got) {
    const std::string ver = FindHeader(r.headers, "zt-secret-ver");
    ++per_version[ver];
    const SimSecret& s = ver == std::to_string(second.version) ? second : first;
    SCOPED_TRACE(ver);
    EXPECT_TRUE(ver == std::to_string(first.version) || ver == std::to_string(second.version));
    EXPECT_EQ(FindHeader(r.headers, "zt-program-id"), s.program_id);
    EXPECT_EQ(FindHeader(r.headers, "zt-signature"),
              zentro_sim::Sign(s.sign_key, "POST", r.headers, r.body));
    std::string plain;
    EXPECT_TRUE(zentro_sim::Unpack(s.AesKey(), r.body, &plain));
    EXPECT_TRUE(r.debug_route);
    EXPECT_EQ(r.target.compare(0, 47, "/cgi-bin/chatdata/sdk_debug_trans?access_token="), 0);
    EXPECT_NE(r.target.find("tok-"), std::string::npos) << r.target;
    accepted += r.Accepted();
  }
  EXPECT_EQ(accepted, ok);
  // Both records were in force while requests went out.
  EXPECT_GT(per_version[std::to_string(first.version)], 0);
  EXPECT_GT(per_version[std::to_string(second.version)], 0);
  EXPECT_GT(opens.load(), 1);
}

}  // namespace
