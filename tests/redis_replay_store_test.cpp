// The replay memory shared through a real redis-server: one acceptance per
// key across threads and forked processes, keys and lifetimes, passwords,
// and what callbacks get while the server is stopped, hangs or comes back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZentroSpecSdk.h"
#include "ZentroSpecSdk_C.h"
#include "callback/callback_sdk_impl.h"
#include "platform_sim.h"
#include "callback/redis_replay_store.h"
#include "redis_test_server.h"
#include "callback/replay_store.h"
#include "callback/replay_store_url.h"
#include "common/spec_env.h"
#include "temp_key_file.h"

namespace {

namespace zt = Velmora::Zentro;
using Clock = std::chrono::steady_clock;
using zt::StoreAnswer;

constexpr const char kSecretLine[] =
    "21,sign-key-shared,ZmVkY2JhOTg3NjU0MzIxMGZlZGNiYTk4NzY1NDMyMTA,prog-shared";

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

zt::ReplayStoreAddress Address(const std::string& url) {
  zt::ReplayStoreAddress address;
  EXPECT_TRUE(zt::ParseReplayStoreUrl(url, &address, nullptr)) << url;
  return address;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class RedisStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!redis_test::RedisInstalled()) GTEST_SKIP() << "redis-server is not installed";
    ASSERT_TRUE(server_.Start());
  }

  redis_test::RedisTestServer server_;
};

// ---- The store on its own -----------------------------------------------------

// Threads race for the same keys, over TCP and over the Unix socket: every
// key is new to exactly one of them.
TEST_F(RedisStoreTest, EachKeyIsNewToExactlyOneThread) {
  for (const std::string& url : {server_.Url(), server_.UnixUrl()}) {
    SCOPED_TRACE(url);
    zt::RedisReplayStore store(Address(url), 2000, false);
    constexpr int kKeys = 300;
    constexpr int kThreads = 6;
    std::atomic<int> fresh{0};
    std::atomic<int> seen{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kKeys; ++i) {
          const std::string key = url + "/key-" + std::to_string((i + t * 50) % kKeys);
          switch (store.Remember(key, 60000).answer) {
            case StoreAnswer::kNew: ++fresh; break;
            case StoreAnswer::kSeen: ++seen; break;
            case StoreAnswer::kUnavailable: ++failed; break;
          }
        }
      });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(fresh.load(), kKeys);
    EXPECT_EQ(seen.load(), kKeys * (kThreads - 1));
    EXPECT_EQ(failed.load(), 0);
    // One connection per thread, kept for all its commands.
    EXPECT_EQ(store.connect_attempts(), static_cast<uint64_t>(kThreads));
  }
}

// Forked processes race for the same keys, as replicas do. The parent has a
// connection open when it forks: a child that used the inherited one would
// share its stream with the parent and read the parent's answers.
TEST_F(RedisStoreTest, EachKeyIsNewToExactlyOneProcessAcrossFork) {
  zt::RedisReplayStore store(Address(server_.Url()), 2000, false);
  ASSERT_EQ(store.Remember("before-fork", 60000).answer, StoreAnswer::kNew);
  ASSERT_EQ(store.connect_attempts(), 1u);

  constexpr int kKeys = 400;
  constexpr int kChildren = 3;
  const auto race = [&](int offset) {
    int fresh = 0;
    for (int i = 0; i < kKeys; ++i) {
      const StoreAnswer a =
          store.Remember("fork-key-" + std::to_string((i + offset) % kKeys), 60000).answer;
      if (a == StoreAnswer::kUnavailable) return -1;
      if (a == StoreAnswer::kNew) ++fresh;
    }
    return fresh;
  };
  std::vector<std::pair<pid_t, int>> children;  // pid, read end
  for (int c = 0; c < kChildren; ++c) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      const int fresh = race(100 * (c + 1));
      // The child connected for itself.
      const int result = store.connect_attempts() == 2 ? fresh : -2;
      (void)!write(fds[1], &result, sizeof(result));
      _exit(0);
    }
    close(fds[1]);
    children.emplace_back(pid, fds[0]);
  }
  const int parent_fresh = race(0);
  int total = parent_fresh;
  for (const auto& child : children) {
    int fresh = -3;
    EXPECT_EQ(read(child.second, &fresh, sizeof(fresh)), static_cast<ssize_t>(sizeof(fresh)));
    close(child.second);
    int status = 0;
    waitpid(child.first, &status, 0);
    EXPECT_GE(fresh, 0) << "-1: store unavailable, -2: inherited connection used";
    total += fresh;
  }
  EXPECT_GE(parent_fresh, 0);
  EXPECT_EQ(total, kKeys);
  // The children closed only their copies: the parent's connection is intact.
  EXPECT_EQ(store.Remember("after-fork", 60000).answer, StoreAnswer::kNew);
  EXPECT_EQ(store.Remember("before-fork", 60000).answer, StoreAnswer::kSeen);
  EXPECT_EQ(store.connect_attempts(), 1u);
}

TEST_F(RedisStoreTest, KeysAndLifetimes) {
  zt::RedisReplayStore store(Address(server_.Url("", 3)), 2000, false);
  const std::string sig(64, 'e');
  const int64_t now = zt::WallClockMillis() / 1000;
  ASSERT_EQ(store.AdmitSignature("prog-a", sig, now, 60, now), StoreAnswer::kNew);
  EXPECT_EQ(store.AdmitSignature("prog-a", sig, now, 60, now), StoreAnswer::kSeen);
  // Another program on the same server has a memory of its own.
  EXPECT_EQ(store.AdmitSignature("prog-b", sig, now, 60, now), StoreAnswer::kNew);
  ASSERT_EQ(store.RememberOnce("prog-a", "order-17", 5), StoreAnswer::kNew);
  EXPECT_EQ(store.RememberOnce("prog-a", "order-17", 5), StoreAnswer::kSeen);

  // The keys went to database 3, each with its lifetime: a signature until
  // the end of the last second its age check passes, a key for its ttl.
  const std::string replay_key = "zt:replay:prog-a:" + sig;
  EXPECT_EQ(server_.Command({"EXISTS", replay_key}), "0");
  const long long replay_ttl = std::stoll(server_.Command({"PTTL", replay_key}, 3));
  EXPECT_GT(replay_ttl, 55000);
  EXPECT_LE(replay_ttl, 61000);
  const long long once_ttl = std::stoll(server_.Command({"PTTL", "zt:once:prog-a:order-17"}, 3));
  EXPECT_GT(once_ttl, 0);
  EXPECT_LE(once_ttl, 5000);
  EXPECT_EQ(server_.Command({"GET", replay_key}, 3), "1");

  // A key lives exactly its lifetime.
  ASSERT_EQ(store.Remember("short", 50).answer, StoreAnswer::kNew);
  EXPECT_EQ(store.Remember("short", 50).answer, StoreAnswer::kSeen);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(store.Remember("short", 50).answer, StoreAnswer::kNew);
}

TEST(ReplayTtlTest, LastsToTheEndOfTheLastSecondTheAgeCheckPasses) {
  struct Case {
    const char* name;
    int64_t stamped;
    uint32_t max_age;
    int64_t now_ms;
    int64_t ttl_ms;
  };
  const Case kCases[] = {
      {"fresh", 1000, 60, 1000000, 61000},
      {"mid_second", 1000, 60, 1000250, 60750},
      // The age check passes through second 1060; at its last instant the
      // key still lives.
      {"last_instant", 1000, 60, 1060999, 1},
      {"past_window_still_one_ms", 1000, 60, 1061500, 1},
      {"future_stamp", 1030, 60, 1000000, 91000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zt::ReplayTtlMs(c.stamped, c.max_age, c.now_ms), c.ttl_ms);
  }
}

TEST(RedisPasswordTest, RefusedPasswordIsUnavailableAndNeverShown) {
  if (!redis_test::RedisInstalled()) GTEST_SKIP() << "redis-server is not installed";
  redis_test::RedisTestServer server("pw-right-Zx9");
  ASSERT_TRUE(server.Start());
  testing::internal::CaptureStdout();
  {
    zt::RedisReplayStore wrong(Address(server.Url("pw-wrong-Qy7")), 2000, false);
    EXPECT_EQ(wrong.RememberOnce("p", "k", 10), StoreAnswer::kUnavailable);
    zt::RedisReplayStore none(Address(server.Url()), 2000, false);
    EXPECT_EQ(none.RememberOnce("p", "k", 10), StoreAnswer::kUnavailable);
    zt::RedisReplayStore right(Address(server.Url("pw-right-Zx9", 2)), 2000, false);
    EXPECT_EQ(right.RememberOnce("p", "k", 10), StoreAnswer::kNew);
    EXPECT_EQ(right.RememberOnce("p", "k", 10), StoreAnswer::kSeen);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountOf(out, "password refused"), 1u) << out;
  EXPECT_NE(out.find("redis://:***@127.0.0.1:"), std::string::npos) << out;
  EXPECT_NE(out.find("NOAUTH"), std::string::npos) << out;
  EXPECT_EQ(out.find("pw-wrong"), std::string::npos) << out;
  EXPECT_EQ(out.find("pw-right"), std::string::npos) << out;
  EXPECT_EQ(server.Command({"EXISTS", "zt:once:p:k"}, 2), "1");
}

// A server that takes the connection and never answers, before and after the
// connection is made: each remembering ends within the timeout, unavailable.
TEST_F(RedisStoreTest, ServerThatNeverAnswersIsBoundedByTheTimeout) {
  redis_test::SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  testing::internal::CaptureStdout();
  zt::RedisReplayStore hanging(Address(silent.Url()), 150, false);
  Clock::time_point start = Clock::now();
  const zt::SharedReplayStore::Attempt a = hanging.Remember("k", 1000);
  EXPECT_EQ(a.answer, StoreAnswer::kUnavailable);
  EXPECT_EQ(a.reason, "no answer within 150 ms");
  EXPECT_LT(SecondsSince(start), 2.0);

  // A server that stops answering on a connection in use.
  zt::RedisReplayStore store(Address(server_.Url()), 150, false);
  ASSERT_EQ(store.Remember("k", 1000).answer, StoreAnswer::kNew);
  server_.Pause();
  start = Clock::now();
  const zt::SharedReplayStore::Attempt b = store.Remember("k2", 1000);
  server_.Resume();
  EXPECT_EQ(b.answer, StoreAnswer::kUnavailable);
  EXPECT_EQ(b.reason, "no answer within 150 ms");
  EXPECT_LT(SecondsSince(start), 2.0);
  testing::internal::GetCapturedStdout();
}

// While the server is down a thread tries to connect at most every 100 ms,
// and answers at once in between.
TEST_F(RedisStoreTest, ReconnectionsAreHeldBackWhileTheServerIsDown) {
  zt::RedisReplayStore store(Address(server_.Url()), 150, false);
  ASSERT_EQ(store.Remember("k", 1000).answer, StoreAnswer::kNew);
  server_.Stop();
  const Clock::time_point start = Clock::now();
  int calls = 0;
  int untried = 0;
  while (Clock::now() - start < std::chrono::milliseconds(450)) {
    const zt::SharedReplayStore::Attempt a = store.Remember("k", 1000);
    EXPECT_EQ(a.answer, StoreAnswer::kUnavailable);
    if (!a.tried) ++untried;
    ++calls;
  }
  const double elapsed = SecondsSince(start);
  // The first connection, then one attempt per 100 ms at most.
  const uint64_t attempts = store.connect_attempts() - 1;
  EXPECT_GE(attempts, 2u);
  EXPECT_LE(attempts, static_cast<uint64_t>(elapsed * 10) + 1) << elapsed;
  EXPECT_GT(untried, calls / 2);
  // Another thread has a pause of its own: its first call tries.
  std::thread([&] { EXPECT_TRUE(store.Remember("k", 1000).tried); }).join();
}

// A restarted server closed every connection. The next command notices the
// closed connection before it sends anything and connects anew: nothing
// fails, and nothing is sent twice.
TEST_F(RedisStoreTest, RestartedServerIsUsedAtOnce) {
  zt::RedisReplayStore store(Address(server_.UnixUrl()), 1000, false);
  ASSERT_EQ(store.Remember("a", 60000).answer, StoreAnswer::kNew);
  server_.Stop();
  ASSERT_TRUE(server_.Start());
  EXPECT_EQ(store.Remember("b", 60000).answer, StoreAnswer::kNew);
  EXPECT_EQ(store.connect_attempts(), 2u);
  EXPECT_EQ(store.Remember("b", 60000).answer, StoreAnswer::kSeen);
}

// ---- Whole callbacks --------------------------------------------------------------

const zentro_sim::SimSecret& Secret() {
  static const zentro_sim::SimSecret secret = zentro_sim::SimSecret::Parse(kSecretLine);
  return secret;
}

struct Decoded {
  int32_t status;
  std::string zt_status;
  std::string data;
};

class SharedCallbackTest : public RedisStoreTest {
 protected:
  void SetUp() override {
    RedisStoreTest::SetUp();
    if (IsSkipped()) return;
    zt::SpecOptions o;
    o.set_callback_max_age_seconds(300).set_reject_replayed_callbacks(true);
    testing::internal::CaptureStdout();
    ASSERT_EQ(zt::SpecSetOptions(o), 0);
    testing::internal::GetCapturedStdout();
  }

  // Through the public options, as a program sets them.
  void UseStore(const std::string& url, bool fail_open) {
    zt::SpecOptions o;
    o.set_replay_store(url).set_replay_store_timeout_ms(150).set_replay_store_fail_open(
        fail_open);
    ASSERT_EQ(zt::SpecUpdateOptions(o), 0);
  }

  static zentro_sim::CallbackRequest Craft() {
    return zentro_sim::CraftCallback(Secret(), R"({"corpid":"corp-s","data":"payload"})",
                                     zentro_sim::CallbackOptions());
  }

  // Decodes |req| (callers capture standard output around it).
  Decoded Decode(const zentro_sim::CallbackRequest& req) {
    const std::map<std::string, std::string> headers(req.headers.begin(), req.headers.end());
    zt::SpecCallbackSDKImpl callback(&env_, req.method, headers, req.body);
    std::map<std::string, std::string> reply;
    std::string body;
    callback.BuildResponseHeaderBody("{}", &reply, &body);
    return {callback.status(), reply["zt-status"], callback.GetData()};
  }

  TempKeyFile keys_{kSecretLine};
  zt::SpecEnv env_{keys_.Path()};
};

// A callback accepted by one replica is a replay to another: here a forked
// process, with the memory on the server.
TEST_F(SharedCallbackTest, ReplayToAnotherProcessIsRefused) {
  UseStore(server_.Url(), false);
  testing::internal::CaptureStdout();
  const zentro_sim::CallbackRequest a = Craft();
  const Decoded first = Decode(a);
  const pid_t pid = fork();
  if (pid == 0) {
    const Decoded again = Decode(a);
    const Decoded other = Decode(Craft());
    _exit(again.status == zt::kSpecErrReplayed && again.zt_status == "2" &&
                  again.data.empty() && other.status == 0
              ? 0
              : 1);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.data, "payload");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string signature;
  for (const auto& h : a.headers) {
    if (h.first == "zt-signature") signature = h.second;
  }
  EXPECT_EQ(server_.Command({"EXISTS", "zt:replay:prog-shared:" + signature}), "1");
}

// Fail closed: while the server is away every callback is refused with
// -10014 and "zt-status" 2, nothing is decrypted, no callback waits longer
// than the timeout, and the outage is one ERR line, not one per callback.
// Once the server is back, callbacks pass again without a restart.
TEST_F(SharedCallbackTest, OutageFailsClosedThenRecovers) {
  UseStore(server_.Url(), false);
  testing::internal::CaptureStdout();
  ASSERT_EQ(Decode(Craft()).status, 0);
  server_.Stop();
  std::atomic<int> wrong{0};
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        const Decoded d = Decode(Craft());
        if (d.status != zt::kSpecErrReplayStoreUnreachable || d.zt_status != "2" ||
            !d.data.empty()) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  const double outage_seconds = SecondsSince(start);
  // A hanging server the same, within the timeout.
  ASSERT_TRUE(server_.Start());
  server_.Pause();
  const Clock::time_point hang_start = Clock::now();
  const Decoded hung = Decode(Craft());
  const double hang_seconds = SecondsSince(hang_start);
  server_.Resume();
  Decoded back{-1, "", ""};
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(3);
  while (back.status != 0 && Clock::now() < deadline) {
    back = Decode(Craft());
    if (back.status != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LT(outage_seconds, 5.0);
  EXPECT_EQ(hung.status, zt::kSpecErrReplayStoreUnreachable);
  EXPECT_LT(hang_seconds, 2.0);
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.data, "payload");
  EXPECT_EQ(CountOf(out, "replay memory unreachable ("), 1u) << out;
  EXPECT_EQ(CountOf(out, "callbacks are refused with -10014"), 1u) << out;
  EXPECT_EQ(CountOf(out, "replay memory reachable again"), 1u) << out;
}

// Fail open: the same outage lets callbacks through as unseen, decrypted, with
// one ERR line for the outage.
TEST_F(SharedCallbackTest, OutageFailsOpenWithOneLine) {
  UseStore(server_.UnixUrl(), true);
  testing::internal::CaptureStdout();
  const zentro_sim::CallbackRequest a = Craft();
  ASSERT_EQ(Decode(a).status, 0);
  ASSERT_EQ(Decode(a).status, zt::kSpecErrReplayed);
  server_.Stop();
  int accepted = 0;
  for (int i = 0; i < 8; ++i) {
    const Decoded d = Decode(Craft());
    if (d.status == 0 && d.zt_status == "0" && d.data == "payload") ++accepted;
  }
  // What failing open costs: a replay passes while the memory is away.
  const Decoded replay = Decode(a);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(accepted, 8);
  EXPECT_EQ(replay.status, 0);
  EXPECT_EQ(CountOf(out, "replay memory unreachable ("), 1u) << out;
  EXPECT_EQ(CountOf(out, "accepted as unseen (fail open)"), 1u) << out;
}

// The program's own store function: the keys and lifetimes it is handed, and
// its three answers.
TEST_F(SharedCallbackTest, StoreFunctionOfTheProgram) {
  struct Calls {
    std::vector<std::string> keys;
    std::vector<uint32_t> ttls;
    int answer = 0;
  } calls;
  // Set through the C surface.
  SpecOptionsC* options = SpecOptionsCreate();
  ASSERT_NE(options, nullptr);
  SpecOptionsSetReplayStoreFunction(
      options,
      [](const char* key, size_t length, uint32_t ttl_ms, void* context) {
        auto* c = static_cast<Calls*>(context);
        c->keys.emplace_back(key, length);
        c->ttls.push_back(ttl_ms);
        return c->answer;
      },
      &calls);
  testing::internal::CaptureStdout();
  ASSERT_EQ(SpecUpdateOptionsC(options), 0);
  SpecOptionsDestroy(options);
  const zentro_sim::CallbackRequest a = Craft();
  const Decoded fresh = Decode(a);
  calls.answer = 1;
  const Decoded seen = Decode(a);
  calls.answer = -7;
  const Decoded down = Decode(a);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(fresh.status, 0);
  EXPECT_EQ(seen.status, zt::kSpecErrReplayed);
  EXPECT_EQ(down.status, zt::kSpecErrReplayStoreUnreachable);
  EXPECT_NE(out.find("the store function answered -7"), std::string::npos) << out;
  ASSERT_EQ(calls.keys.size(), 3u);
  std::string signature;
  for (const auto& h : a.headers) {
    if (h.first == "zt-signature") signature = h.second;
  }
  EXPECT_EQ(calls.keys[0], "zt:replay:prog-shared:" + signature);
  EXPECT_GT(calls.ttls[0], 295000u);
  EXPECT_LE(calls.ttls[0], 301000u);
}

// ---- SpecRememberOnce -------------------------------------------------------------

TEST(OnceMemoryTest, RemembersEachKeyForItsOwnTime) {
  zt::OnceMemory memory(16);
  struct Step {
    const char* name;
    const char* key;
    int64_t ttl_ms;
    int64_t now_ms;
    bool fresh;
  };
  const Step kSteps[] = {
      {"first", "a", 1000, 0, true},
      {"again", "a", 1000, 999, false},
      {"other", "b", 5000, 10, true},
      {"after_its_time", "a", 1000, 1000, true},
      {"long_one_still_there", "b", 5000, 4000, false},
      {"long_one_gone", "b", 5000, 5010, true},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(memory.Remember(s.key, s.ttl_ms, s.now_ms), s.fresh);
  }
}

TEST(OnceMemoryTest, FullMemoryForgetsTheClosestToTheirEndAndWarnsOnce) {
  zt::OnceMemory memory(3);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(memory.Remember("short", 100, 0));
  ASSERT_TRUE(memory.Remember("long-1", 10000, 0));
  ASSERT_TRUE(memory.Remember("long-2", 10000, 0));
  ASSERT_TRUE(memory.Remember("long-3", 10000, 0));
  ASSERT_TRUE(memory.Remember("long-4", 20000, 0));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountOf(out, "WARN once memory full (3 keys)"), 1u) << out;
  EXPECT_EQ(memory.size(), 3u);
  EXPECT_FALSE(memory.Remember("long-4", 20000, 1));
}

TEST_F(RedisStoreTest, RememberOnceThroughEachSurface) {
  testing::internal::CaptureStdout();
  // This process's memory first, then the shared one.
  EXPECT_EQ(zt::SpecRememberOnce("order-1", 60), 0);
  EXPECT_EQ(zt::SpecRememberOnce("order-1", 60), zt::kSpecErrReplayed);
  EXPECT_EQ(SpecRememberOnceC("order-1", 60), zt::kSpecErrReplayed);
  EXPECT_EQ(zt::SpecRememberOnce("no-time", 0), 0);
  EXPECT_EQ(zt::SpecRememberOnce("no-time", 0), 0);

  zt::SpecOptions o;
  ASSERT_EQ(zt::SpecUpdateOptions(o.set_replay_store(server_.Url())), 0);
  EXPECT_EQ(zt::SpecRememberOnce("order-1", 60), 0);
  EXPECT_EQ(SpecRememberOnceC("order-1", 60), zt::kSpecErrReplayed);
  EXPECT_EQ(SpecRememberOnceC(nullptr, 60), 0);
  EXPECT_EQ(zt::SpecRememberOnce("", 60), zt::kSpecErrReplayed);
  // Any bytes form a key.
  EXPECT_EQ(zt::SpecRememberOnce(std::string("a\0b", 3), 60), 0);
  EXPECT_EQ(zt::SpecRememberOnce(std::string("a\0c", 3), 60), 0);
  server_.Stop();
  EXPECT_EQ(zt::SpecRememberOnce("order-2", 60), zt::kSpecErrReplayStoreUnreachable);
  EXPECT_EQ(SpecRememberOnceC("order-2", 60), zt::kSpecErrReplayStoreUnreachable);
  testing::internal::GetCapturedStdout();
}

// ---- The options ------------------------------------------------------------------

// A store URL that does not parse, or a URL beside a store function, is
// refused with nothing changed, and the password shows nowhere: not in the
// refusal, not in the "options set" line of a URL that is taken.
TEST_F(RedisStoreTest, StoreOptionsAreCheckedAndThePasswordNeverShown) {
  const std::string secret = "s3cr3t-pw";
  testing::internal::CaptureStdout();
  const std::string in_force = zt::SpecGetOptions().replay_store();
  const std::string kRefused[] = {
      "redis://:" + secret + "@",
      "http://:" + secret + "@127.0.0.1:6379",
      "redis://:" + secret + "@127.0.0.1:99999",
      "redis://:" + secret + "@127.0.0.1:6379/not-a-db",
      "unix://relative/" + secret + ".sock",
      "redis://:" + secret + "@127.0.0.1 :6379",
  };
  for (const std::string& url : kRefused) {
    SCOPED_TRACE(url);
    zt::SpecOptions o;
    EXPECT_EQ(zt::SpecUpdateOptions(o.set_replay_store(url)), zt::kSpecErrInvalidOptions);
    EXPECT_EQ(zt::SpecGetOptions().replay_store(), in_force);
    SpecOptionsC* c = SpecOptionsCreate();
    SpecOptionsSetReplayStore(c, url.c_str());
    EXPECT_EQ(SpecApplyOptions(c), zt::kSpecErrInvalidOptions);
    SpecOptionsDestroy(c);
  }
  // A URL and a store function at once.
  zt::SpecOptions both;
  both.set_replay_store(server_.Url())
      .set_replay_store_function([](const char*, size_t, uint32_t, void*) { return 0; },
                                 nullptr);
  EXPECT_EQ(zt::SpecUpdateOptions(both), zt::kSpecErrInvalidOptions);

  // Taken: the program reads back its own value, the log line masks it.
  const std::string url = "redis://:" + secret + "@127.0.0.1:6399/2";
  zt::SpecOptions taken;
  ASSERT_EQ(zt::SpecUpdateOptions(taken.set_replay_store(url).set_replay_store_fail_open(true)),
            0);
  EXPECT_EQ(zt::SpecGetOptions().replay_store(), url);
  EXPECT_EQ(zt::SpecGetOptions().replay_store_timeout_ms(), 200u);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find(secret), std::string::npos) << out;
  EXPECT_EQ(CountOf(out, "options refused"), std::size(kRefused) * 2 + 1) << out;
  EXPECT_NE(out.find("replay_store=redis://:***@127.0.0.1:6399/2,"), std::string::npos) << out;
  EXPECT_NE(out.find("replay_store_fail_open=1"), std::string::npos) << out;
}

}  // namespace
