// The age check of signed timestamps: the rule itself at both edges of the
// window, then answers from the simulator and callbacks crafted by it, with
// timestamps shifted on purpose.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ZentroSpecSdk.h"
#include "callback/callback_sdk_impl.h"
#include "message/message_freshness.h"
#include "platform_sim.h"
#include "common/spec_env.h"
#include "client/spec_sdk_impl.h"
#include "temp_key_file.h"

namespace {

namespace zt = Velmora::Zentro;

constexpr const char kSecretLine[] =
    "12,sign-key-age,MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY,prog-age";
constexpr char kAnswerText[] = "{\"errcode\":0,\"errmsg\":\"fresh\"}";

const zentro_sim::SimSecret& Secret() {
  static const zentro_sim::SimSecret secret = zentro_sim::SimSecret::Parse(kSecretLine);
  return secret;
}

TEST(MessageAgeRuleTest, WindowEdgesAndMalformedTimestamps) {
  constexpr int64_t kNow = 1700000000;
  struct Case {
    const char* name;
    std::string timestamp;
    uint32_t max_age;
    int32_t expected;
  };
  const Case kCases[] = {
      {"not_checked_accepts_anything", "yesterday", 0, 0},
      {"not_checked_accepts_missing", "", 0, 0},
      {"now", "1700000000", 60, 0},
      {"oldest_allowed", "1699999940", 60, 0},
      {"one_second_too_old", "1699999939", 60, zt::kSpecErrTimestamp},
      {"furthest_future_allowed", "1700000060", 60, 0},
      {"one_second_too_far_ahead", "1700000061", 60, zt::kSpecErrTimestamp},
      {"missing", "", 60, zt::kSpecErrTimestamp},
      {"signed", "+1700000000", 60, zt::kSpecErrTimestamp},
      {"negative", "-1700000000", 60, zt::kSpecErrTimestamp},
      {"leading_blank", " 1700000000", 60, zt::kSpecErrTimestamp},
      {"trailing_blank", "1700000000 ", 60, zt::kSpecErrTimestamp},
      {"fraction", "1700000000.0", 60, zt::kSpecErrTimestamp},
      {"milliseconds", "1700000000000", 60, zt::kSpecErrTimestamp},
      {"nineteen_digits_no_overflow", "9223372036854775807", 60, zt::kSpecErrTimestamp},
      {"hex", "0x6553f100", 60, zt::kSpecErrTimestamp},
      {"largest_window", "0", 4294967295u, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int64_t seconds = -1;
    EXPECT_EQ(zt::CheckTimestamp(c.timestamp, c.max_age, kNow, &seconds), c.expected);
    if (c.expected == 0 && c.max_age != 0) {
      EXPECT_EQ(seconds, std::stoll(c.timestamp));
    }
  }
}

class MessageAgeTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Secret().Complete());
    ASSERT_TRUE(sim_.Start(0, Secret()));
    sim_.SetCanned("sync_msg", kAnswerText);
  }

  void SetAnswerMaxAge(uint32_t seconds) {
    zt::SpecOptions o;
    o.set_answer_max_age_seconds(seconds);
    ASSERT_EQ(zt::SpecSetOptions(o), 0);
  }

  int32_t Invoke(std::string* response) {
    testing::internal::CaptureStdout();
    const int32_t code = sdk_.InvokeAt({"127.0.0.1", sim_.port()},
                                       zt::BuiltInTransportSettings(), "sync_msg", "{}",
                                       response);
    testing::internal::GetCapturedStdout();
    return code;
  }

  TempKeyFile keys_{kSecretLine};
  zt::SpecEnv env_{keys_.Path()};
  const zt::SpecSDKImpl sdk_{&env_, "corp-age", 1, "ability", "job", ""};
  zentro_sim::PlatformSim sim_;
};

TEST_F(MessageAgeTest, AnswersOutsideTheWindowAreRefused) {
  struct Case {
    const char* name;
    uint32_t max_age;
    zentro_sim::Fault fault;
    int32_t expected;
  };
  auto text = [](const char* t) {
    zentro_sim::Fault f;
    f.timestamp_text = t;
    return f;
  };
  zentro_sim::Fault omitted;
  omitted.omit_timestamp = true;
  zentro_sim::Fault old_and_forged = zentro_sim::Fault::Of(zentro_sim::FaultKind::kBadSignature);
  old_and_forged.timestamp_offset_s = -3600;
  // Offsets stay well inside or outside the window: the simulator and the
  // library read the clock at slightly different moments.
  const Case kCases[] = {
      {"default_takes_a_day_old_answer", 0, zentro_sim::Fault::TimestampOffset(-86400), 0},
      {"default_takes_no_timestamp", 0, omitted, 0},
      {"recent", 60, zentro_sim::Fault::TimestampOffset(-50), 0},
      {"slightly_ahead", 60, zentro_sim::Fault::TimestampOffset(50), 0},
      {"too_old", 60, zentro_sim::Fault::TimestampOffset(-70), zt::kSpecErrTimestamp},
      {"too_far_ahead", 60, zentro_sim::Fault::TimestampOffset(70), zt::kSpecErrTimestamp},
      {"missing", 60, omitted, zt::kSpecErrTimestamp},
      {"not_decimal", 60, text("12ab"), zt::kSpecErrTimestamp},
      // The signature is checked first: a forged answer is a forgery,
      // whatever its age.
      {"forged_and_old", 60, old_and_forged, zt::kSpecErrSignature},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetAnswerMaxAge(c.max_age);
    ASSERT_TRUE(sim_.SetFault("sync_msg", c.fault));
    std::string response = "untouched";
    EXPECT_EQ(Invoke(&response), c.expected);
    EXPECT_EQ(response, c.expected == 0 ? kAnswerText : "untouched");
  }
}

// The age check reads the timestamp the signature covers and looks nothing
// up by name: an unsigned "Zt-Timestamp" with the current time, put ahead of
// an hour-old signed one or onto an answer without one, makes no answer
// fresh. A signed name present twice, in any letter case, is refused as a
// signature fault whether or not the age is checked.
TEST_F(MessageAgeTest, OnlyTheSignedTimestampCounts) {
  struct Case {
    const char* name;
    uint32_t max_age;
    bool signed_timestamp;
    int32_t expected;
  };
  const Case kCases[] = {
      {"fresh_unsigned_ahead_of_stale_signed", 60, true, zt::kSpecErrSignature},
      {"fresh_unsigned_ahead_of_stale_signed_age_unchecked", 0, true, zt::kSpecErrSignature},
      {"fresh_unsigned_on_an_untimed_answer", 60, false, zt::kSpecErrTimestamp},
      {"fresh_unsigned_on_an_untimed_answer_age_unchecked", 0, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetAnswerMaxAge(c.max_age);
    zentro_sim::Fault fault = zentro_sim::Fault::Of(zentro_sim::FaultKind::kRecasedTimestamp);
    fault.omit_timestamp = !c.signed_timestamp;
    ASSERT_TRUE(sim_.SetFault("sync_msg", fault));
    std::string response = "untouched";
    EXPECT_EQ(Invoke(&response), c.expected);
    EXPECT_EQ(response, c.expected == 0 ? kAnswerText : "untouched");
  }
}

// An answer is not bound to its request: a recorded one played back within
// the window still passes (the age check only bounds how long), and once the
// window has passed it is refused.
TEST_F(MessageAgeTest, ReplayedAnswerPassesOnlyWithinTheWindow) {
  SetAnswerMaxAge(60);
  zentro_sim::Fault record = zentro_sim::Fault::TimestampOffset(-59);
  ASSERT_TRUE(sim_.SetFault("sync_msg", record));
  std::string first;
  ASSERT_EQ(Invoke(&first), 0);

  zentro_sim::Fault replay = zentro_sim::Fault::Of(zentro_sim::FaultKind::kReplayAnswer);
  ASSERT_TRUE(sim_.SetFault("sync_msg", replay));
  std::string again;
  std::string later;
  const auto recorded_at = std::chrono::steady_clock::now();
  EXPECT_EQ(Invoke(&again), 0);
  EXPECT_EQ(again, first);
  // Two clock seconds later the recorded answer is 61 seconds old.
  std::this_thread::sleep_until(recorded_at + std::chrono::milliseconds(2100));
  EXPECT_EQ(Invoke(&later), zt::kSpecErrTimestamp);
  const auto requests = sim_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].fault, zentro_sim::FaultKind::kReplayAnswer);
}

// Options switched while calls run: each call reads them once, so an old
// answer is either taken (no max age) or refused for its age, never anything
// else.
TEST_F(MessageAgeTest, ConcurrentOptionChanges) {
  ASSERT_TRUE(sim_.SetFault("sync_msg", zentro_sim::Fault::TimestampOffset(-100)));
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::atomic<int> refused{0};
  std::atomic<int> wrong{0};
  testing::internal::CaptureStdout();
  std::thread changer([&] {
    for (int k = 0; !stop.load(); ++k) {
      zt::SpecOptions o;
      o.set_answer_max_age_seconds(k % 2 == 0 ? 0 : 60);
      zt::SpecSetOptions(o);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < 2; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        std::string response;
        const int32_t code = sdk_.InvokeAt({"127.0.0.1", sim_.port()},
                                           zt::BuiltInTransportSettings(), "sync_msg", "{}",
                                           &response);
        if (code == 0 && response == kAnswerText) {
          ++taken;
        } else if (code == zt::kSpecErrTimestamp) {
          ++refused;
        } else {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& t : callers) t.join();
  stop.store(true);
  changer.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(taken.load() + refused.load(), 30);
}

// Callbacks: the same rule, with the rejection in the reply.
TEST(CallbackAgeTest, CallbacksOutsideTheWindowAreRefused) {
  TempKeyFile keys(kSecretLine);
  zt::SpecEnv env(keys.Path());
  struct Case {
    const char* name;
    uint32_t max_age;
    zentro_sim::CallbackOptions sent;
    int32_t expected;
    const char* reply_status;
  };
  auto offset = [](int64_t s) {
    zentro_sim::CallbackOptions o;
    o.timestamp_offset_s = s;
    return o;
  };
  zentro_sim::CallbackOptions omitted;
  omitted.omit_timestamp = true;
  zentro_sim::CallbackOptions not_decimal;
  not_decimal.timestamp_text = "1e9";
  zentro_sim::CallbackOptions wrong_version = offset(-3600);
  wrong_version.fault = zentro_sim::CallbackFault::kWrongVersion;
  // A fresh unsigned "Zt-Timestamp" ahead of an hour-old signed one: found
  // in any letter case, the name is there twice.
  zentro_sim::CallbackOptions recased;
  recased.fault = zentro_sim::CallbackFault::kRecasedTimestamp;
  // The same on a callback signed without a timestamp: the value found is
  // signed over as if under its lower-case name, which the sender never did.
  zentro_sim::CallbackOptions recased_alone = recased;
  recased_alone.omit_timestamp = true;
  const Case kCases[] = {
      {"default_takes_a_day_old_callback", 0, offset(-86400), 0, "0"},
      {"recent", 300, offset(-290), 0, "0"},
      {"slightly_ahead", 300, offset(290), 0, "0"},
      {"too_old", 300, offset(-310), zt::kSpecErrTimestamp, "2"},
      {"too_far_ahead", 300, offset(310), zt::kSpecErrTimestamp, "2"},
      {"missing", 300, omitted, zt::kSpecErrTimestamp, "2"},
      {"not_decimal", 300, not_decimal, zt::kSpecErrTimestamp, "2"},
      {"version_checked_first", 300, wrong_version, zt::kSpecErrSecretVer, "1"},
      {"fresh_unsigned_ahead_of_stale_signed", 300, recased, zt::kSpecErrSignature, "2"},
      {"fresh_unsigned_ahead_of_stale_signed_age_unchecked", 0, recased,
       zt::kSpecErrSignature, "2"},
      {"fresh_unsigned_on_an_untimed_callback", 300, recased_alone, zt::kSpecErrSignature,
       "2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    zt::SpecOptions o;
    o.set_callback_max_age_seconds(c.max_age);
    testing::internal::CaptureStdout();
    ASSERT_EQ(zt::SpecSetOptions(o), 0);
    const zentro_sim::CallbackRequest req =
        zentro_sim::CraftCallback(Secret(), "{\"corpid\":\"corp-age\",\"agentid\":5}", c.sent);
    const std::map<std::string, std::string> headers(req.headers.begin(), req.headers.end());
    zt::SpecCallbackSDKImpl callback(&env, req.method, headers, req.body);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(callback.status(), c.expected);
    EXPECT_EQ(callback.GetCorpId(), c.expected == 0 ? "corp-age" : "");
    std::map<std::string, std::string> reply;
    std::string body;
    callback.BuildResponseHeaderBody("{\"ok\":1}", &reply, &body);
    EXPECT_EQ(reply["zt-status"], c.reply_status);
    EXPECT_EQ(body.empty(), c.expected != 0);
  }
}

}  // namespace
