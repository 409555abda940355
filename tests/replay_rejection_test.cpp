// Replay rejection of callbacks: the bounded memory of signatures on its own
// (window, eviction and its one warning, races), then whole callbacks
// crafted by the simulator and played back, also while the options change.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ZentroSpecSdk.h"
#include "callback/callback_sdk_impl.h"
#include "platform_sim.h"
#include "callback/replay_guard.h"
#include "common/spec_env.h"
#include "temp_key_file.h"

namespace {

namespace zt = Velmora::Zentro;

constexpr const char kSecretLine[] =
    "13,sign-key-replay,ZmVkY2JhOTg3NjU0MzIxMGZlZGNiYTk4NzY1NDMyMTA,prog-replay";
constexpr int64_t kNow = 1700000000;

const zentro_sim::SimSecret& Secret() {
  static const zentro_sim::SimSecret secret = zentro_sim::SimSecret::Parse(kSecretLine);
  return secret;
}

// A distinct, well-formed signature per number.
std::string Sig(int n) {
  char text[65];
  std::snprintf(text, sizeof(text), "%016x%048x", n * 2654435761u, n);
  return text;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ReplayGuardTest, RemembersWithinTheWindowOnly) {
  zt::ReplayGuard guard(16);
  struct Step {
    const char* name;
    int sig;
    int64_t stamped;
    int64_t now;
    bool admitted;
  };
  const Step kSteps[] = {
      {"first_sight", 1, kNow, kNow, true},
      {"replay_at_once", 1, kNow, kNow, false},
      {"replay_at_window_end", 1, kNow, kNow + 60, false},
      {"other_signature", 2, kNow, kNow, true},
      // Past stamped + window the age check refuses the message by itself,
      // so the entry may go: the memory does not grow with time.
      {"after_window", 1, kNow, kNow + 61, true},
      // A future-dated message is remembered until its own time + window.
      {"future_dated", 3, kNow + 60, kNow, true},
      {"future_dated_replay_late", 3, kNow + 60, kNow + 119, false},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(guard.Admit(Sig(s.sig), s.stamped, 60, s.now), s.admitted);
  }
  EXPECT_LE(guard.size(), 3u);
  EXPECT_EQ(guard.early_evictions(), 0u);
}

// A window made smaller later must not forget signatures early: their
// messages may still pass an age check made with a larger window meanwhile.
TEST(ReplayGuardTest, LargestWindowCounts) {
  zt::ReplayGuard guard(16);
  EXPECT_TRUE(guard.Admit(Sig(1), kNow, 300, kNow));
  EXPECT_TRUE(guard.Admit(Sig(2), kNow, 10, kNow + 100));
  EXPECT_FALSE(guard.Admit(Sig(1), kNow, 10, kNow + 100));
}

TEST(ReplayGuardTest, FullMemoryForgetsTheOldestAndWarnsOncePerEpisode) {
  zt::ReplayGuard guard(4);
  testing::internal::CaptureStdout();
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(guard.Admit(Sig(i), kNow, 60, kNow));
  const std::string before_full = testing::internal::GetCapturedStdout();
  EXPECT_EQ(before_full, "");

  testing::internal::CaptureStdout();
  for (int i = 5; i <= 7; ++i) ASSERT_TRUE(guard.Admit(Sig(i), kNow, 60, kNow));
  const std::string evicting = testing::internal::GetCapturedStdout();
  EXPECT_EQ(guard.size(), 4u);
  EXPECT_EQ(guard.early_evictions(), 3u);
  EXPECT_EQ(CountOf(evicting, "WARN replay memory full (4 signatures)"), 1u) << evicting;
  EXPECT_NE(evicting.find(",ERR,,replay_guard.cpp,"), std::string::npos) << evicting;
  // The three oldest are forgotten (their replay would pass), the newest
  // are still known.
  EXPECT_FALSE(guard.Admit(Sig(7), kNow, 60, kNow));
  EXPECT_FALSE(guard.Admit(Sig(4), kNow, 60, kNow));

  // Once the memory has drained to half, a new episode warns again.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(guard.Admit(Sig(8), kNow + 30, 60, kNow + 61));  // the rest expire
  for (int i = 9; i <= 12; ++i) ASSERT_TRUE(guard.Admit(Sig(i), kNow + 30, 60, kNow + 61));
  const std::string second = testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountOf(second, "WARN replay memory full"), 1u) << second;
  EXPECT_EQ(guard.early_evictions(), 4u);
}

TEST(ReplayGuardConcurrencyTest, EachSignatureIsAdmittedOnce) {
  zt::ReplayGuard guard(zt::ReplayGuard::kDefaultCapacity);
  constexpr int kSignatures = 2000;
  std::vector<std::string> sigs;
  for (int i = 0; i < kSignatures; ++i) sigs.push_back(Sig(i));
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread walks the list from another place.
      for (int i = 0; i < kSignatures; ++i) {
        if (guard.Admit(sigs[(i + t * 500) % kSignatures], kNow, 60, kNow)) ++admitted;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(admitted.load(), kSignatures);
}

// ---- Whole callbacks ----------------------------------------------------------

class ReplayedCallbackTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Secret().Complete()); }

  static void SetOptions(uint32_t max_age, bool reject) {
    zt::SpecOptions o;
    o.set_callback_max_age_seconds(max_age);
    o.set_reject_replayed_callbacks(reject);
    testing::internal::CaptureStdout();
    ASSERT_EQ(zt::SpecSetOptions(o), 0);
    testing::internal::GetCapturedStdout();
  }

  static zentro_sim::CallbackRequest Craft(int64_t offset_s = 0) {
    zentro_sim::CallbackOptions o;
    o.timestamp_offset_s = offset_s;
    return zentro_sim::CraftCallback(Secret(), "{\"corpid\":\"corp-r\",\"agentid\":3}", o);
  }

  // Decodes |req| quietly and returns its status and reply status.
  std::pair<int32_t, std::string> Decode(const zentro_sim::CallbackRequest& req) {
    const std::map<std::string, std::string> headers(req.headers.begin(), req.headers.end());
    testing::internal::CaptureStdout();
    zt::SpecCallbackSDKImpl callback(&env_, req.method, headers, req.body);
    testing::internal::GetCapturedStdout();
    std::map<std::string, std::string> reply;
    std::string body;
    callback.BuildResponseHeaderBody("{}", &reply, &body);
    return {callback.status(), reply["zt-status"]};
  }

  TempKeyFile keys_{kSecretLine};
  zt::SpecEnv env_{keys_.Path()};
};

TEST_F(ReplayedCallbackTest, SecondSightIsRefusedOnlyWhenAskedFor) {
  using Result = std::pair<int32_t, std::string>;
  // Off (the default, and with only a max age): a replay is accepted.
  const zentro_sim::CallbackRequest a = Craft();
  EXPECT_EQ(Decode(a), Result(0, "0"));
  EXPECT_EQ(Decode(a), Result(0, "0"));
  SetOptions(60, false);
  EXPECT_EQ(Decode(a), Result(0, "0"));

  SetOptions(60, true);
  const zentro_sim::CallbackRequest b = Craft();
  EXPECT_EQ(Decode(b), Result(0, "0"));
  EXPECT_EQ(Decode(b), Result(zt::kSpecErrReplayed, "2"));
  EXPECT_EQ(Decode(b), Result(zt::kSpecErrReplayed, "2"));
  // Names are read in any letter case: a replay under recased names is the
  // same signed message, and remembered as such.
  zentro_sim::CallbackRequest recased = b;
  for (auto& h : recased.headers) {
    for (char& ch : h.first) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  EXPECT_EQ(Decode(recased), Result(zt::kSpecErrReplayed, "2"));
  // Another callback, even with the same body, has its own signature.
  EXPECT_EQ(Decode(Craft()), Result(0, "0"));
  // A forged copy is refused for its signature, and does not use up the
  // genuine one.
  const zentro_sim::CallbackRequest genuine = Craft();
  zentro_sim::CallbackRequest forged = genuine;
  for (auto& h : forged.headers) {
    if (h.first == "zt-signature") h.second[0] = h.second[0] == 'a' ? 'b' : 'a';
  }
  EXPECT_EQ(Decode(forged), Result(zt::kSpecErrSignature, "2"));
  EXPECT_EQ(Decode(genuine).first, 0);
}

// After the window the age check refuses the replay (and the memory may let
// the signature go).
TEST_F(ReplayedCallbackTest, ReplayAfterTheWindowFailsTheAgeCheck) {
  SetOptions(60, true);
  const zentro_sim::CallbackRequest old = Craft(-59);
  const auto accepted_at = std::chrono::steady_clock::now();
  ASSERT_EQ(Decode(old).first, 0);
  std::this_thread::sleep_until(accepted_at + std::chrono::milliseconds(2100));
  EXPECT_EQ(Decode(old).first, zt::kSpecErrTimestamp);
}

TEST_F(ReplayedCallbackTest, ConcurrentReplaysAreAcceptedOnce) {
  SetOptions(60, true);
  std::vector<zentro_sim::CallbackRequest> recorded;
  for (int i = 0; i < 40; ++i) recorded.push_back(Craft());
  std::atomic<int> accepted{0};
  std::atomic<int> refused{0};
  std::atomic<int> other{0};
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (const auto& req : recorded) {
        const std::map<std::string, std::string> headers(req.headers.begin(), req.headers.end());
        zt::SpecCallbackSDKImpl callback(&env_, req.method, headers, req.body);
        if (callback.status() == 0) {
          ++accepted;
        } else if (callback.status() == zt::kSpecErrReplayed) {
          ++refused;
        } else {
          ++other;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(accepted.load(), 40);
  EXPECT_EQ(refused.load(), 3 * 40);
  EXPECT_EQ(other.load(), 0);
}

// Options switched back and forth while callbacks are decoded: every
// callback sees one whole set, so a fresh callback always passes, an old one
// is accepted or refused for its age, and a replay is accepted or refused as
// a replay; nothing else.
TEST_F(ReplayedCallbackTest, ConcurrentOptionChanges) {
  zentro_sim::CallbackRequest old = Craft(-3600);
  zentro_sim::CallbackRequest replayed = Craft();
  std::vector<zentro_sim::CallbackRequest> fresh;
  for (int i = 0; i < 60; ++i) fresh.push_back(Craft());
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = t; i < fresh.size(); i += 3) {
        for (const zentro_sim::CallbackRequest* req : {&fresh[i], &old, &replayed}) {
          const std::map<std::string, std::string> headers(req->headers.begin(),
                                                           req->headers.end());
          zt::SpecCallbackSDKImpl callback(&env_, req->method, headers, req->body);
          const int32_t s = callback.status();
          const bool ok = req == &old        ? (s == 0 || s == zt::kSpecErrTimestamp)
                          : req == &replayed ? (s == 0 || s == zt::kSpecErrReplayed)
                                             : s == 0;
          if (!ok) ++wrong;
        }
      }
    });
  }
  std::thread changer([&] {
    for (int k = 0; !stop.load(); ++k) {
      zt::SpecOptions o;
      if (k % 2 == 1) {
        o.set_callback_max_age_seconds(600);
        o.set_reject_replayed_callbacks(true);
      }
      zt::SpecSetOptions(o);
    }
  });
  for (std::thread& th : threads) th.join();
  stop.store(true);
  changer.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
