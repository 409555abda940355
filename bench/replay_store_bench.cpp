// What a replay memory shared through Redis costs a callback beyond its
// round trip: decode and reply of a 1 KiB callback with the Redis store,
// side by side with the same callback on this process's memory followed by
// one bare "SET key 1 NX PX ttl" to the same server (hiredis, nothing else).
// Both over TCP on loopback and over the Unix socket of a redis-server that
// the program starts in a private folder.
//
// Every callback may pass only once, so each run plays a pool of distinct
// callbacks, and the server and the process memory are emptied before each
// run. At the end the program prints store / (memory + SET) for the median
// of each pair, CPU and wall time; the goal is at most 1.1. Runs are
// repeated (9 times unless --benchmark_repetitions says otherwise) and
// interleaved at random, so that a slow spell of a shared machine does not
// land on one side only.
#include <benchmark/benchmark.h>
#include <hiredis/hiredis.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ZentroSpecSdk.h"
#include "bench_callbacks.h"
#include "bench_medians.h"
#include "callback/callback_sdk_impl.h"
#include "platform_sim.h"
#include "redis_test_server.h"
#include "callback/replay_guard.h"
#include "callback/replay_store.h"
#include "callback/replay_store_url.h"
#include "common/spec_env.h"

namespace {

namespace zt = Velmora::Zentro;
using HeaderMap = std::map<std::string, std::string>;

const char kSecretLine[] =
    "9,bench-store-key-5c2e,Q2hhbmdlIG1lIGluIGEgcmVhbCBkZXBsb3ltZW50ISE,prog-store";
constexpr int kIterations = 4000;  // per run
constexpr uint32_t kMaxAge = 3600;

struct Callback {
  HeaderMap headers;
  std::string body;
  std::string key;  // the key the store sets for it
};

class BenchEnv {
 public:
  static BenchEnv& Get() {
    static BenchEnv* const env = new BenchEnv;
    return *env;
  }
  bool ready() const { return ready_; }
  zt::SpecEnv* env() { return env_.get(); }
  const std::vector<Callback>& pool() const { return pool_; }
  const std::string& response() const { return response_; }
  redis_test::RedisTestServer& server() { return server_; }

 private:
  BenchEnv() {
    if (!server_.Start()) return;
    env_ = EnvWithSecret(kSecretLine);

    const zentro_sim::SimSecret secret = zentro_sim::SimSecret::Parse(kSecretLine);
    response_ = KibCallbackText();
    zentro_sim::CallbackOptions options;
    options.req_id = "benchreq00000003";
    pool_.reserve(kIterations);
    for (int i = 0; i < kIterations; ++i) {
      const zentro_sim::CallbackRequest c = zentro_sim::CraftCallback(secret, response_, options);
      Callback cb{HeaderMap(c.headers.begin(), c.headers.end()), c.body, ""};
      cb.key = zt::ReplayKey("prog-store", cb.headers["zt-signature"]);
      pool_.push_back(std::move(cb));
    }
    ready_ = true;
  }

  redis_test::RedisTestServer server_;
  bool ready_ = false;
  std::unique_ptr<zt::SpecEnv> env_;
  std::vector<Callback> pool_;
  std::string response_;
};

std::string StoreUrl(int64_t unix_socket) {
  BenchEnv& bench = BenchEnv::Get();
  return unix_socket != 0 ? bench.server().UnixUrl() : bench.server().Url();
}

// Through the public options, as a program sets them.
void UseStore(const std::string& url) {
  zt::SpecOptions options;
  // Generous: a busy machine must not turn a slow answer into a rejection.
  options.set_replay_store(url).set_replay_store_timeout_ms(5000);
  if (zt::SpecUpdateOptions(options) != 0) std::abort();
}

// One run's start: rejection on, everything forgotten.
void Reset() {
  zt::SpecOptions options;
  options.set_callback_max_age_seconds(kMaxAge).set_reject_replayed_callbacks(true);
  if (zt::SpecSetOptions(options) != 0) std::abort();
  zt::ReplayGuard::Instance().Clear();
  BenchEnv::Get().server().Command({"FLUSHALL"});
}

// The callback's status; the reply is built for an accepted one.
int32_t DecodeAndReply(BenchEnv& bench, const Callback& c) {
  zt::SpecCallbackSDKImpl cb(bench.env(), "POST", c.headers, c.body);
  if (!cb.IsOk()) return cb.status();
  HeaderMap headers;
  std::string body;
  cb.BuildResponseHeaderBody(bench.response(), &headers, &body);
  benchmark::DoNotOptimize(body.data());
  return 0;
}

void Rejected(benchmark::State& state, int32_t status) {
  state.SkipWithError(("callback rejected: " + std::to_string(status)).c_str());
}

void BM_CallbackRedisStore(benchmark::State& state) {
  BenchEnv& bench = BenchEnv::Get();
  Reset();
  UseStore(StoreUrl(state.range(0)));
  size_t next = 0;
  for (auto _ : state) {
    if (const int32_t status = DecodeAndReply(bench, bench.pool()[next++])) {
      Rejected(state, status);
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_CallbackMemoryPlusSet(benchmark::State& state) {
  BenchEnv& bench = BenchEnv::Get();
  Reset();
  UseStore("");
  zt::ReplayStoreAddress address;
  zt::ParseReplayStoreUrl(StoreUrl(state.range(0)), &address, nullptr);
  const struct timeval tv = {5, 0};
  redisContext* c = address.is_unix()
                        ? redisConnectUnixWithTimeout(address.socket_path.c_str(), tv)
                        : redisConnectWithTimeout(address.host.c_str(), address.port, tv);
  if (c == nullptr || c->err != 0) {
    state.SkipWithError("no connection to redis-server");
    return;
  }
  redisSetTimeout(c, tv);
  const std::string ttl = std::to_string(kMaxAge * 1000);
  size_t next = 0;
  for (auto _ : state) {
    const Callback& cb = bench.pool()[next++];
    if (const int32_t status = DecodeAndReply(bench, cb)) {
      Rejected(state, status);
      break;
    }
    const char* argv[] = {"SET", cb.key.data(), "1", "NX", "PX", ttl.data()};
    const size_t lengths[] = {3, cb.key.size(), 1, 2, 2, ttl.size()};
    auto* reply = static_cast<redisReply*>(redisCommandArgv(c, 6, argv, lengths));
    if (reply == nullptr || reply->type != REDIS_REPLY_STATUS) {
      state.SkipWithError("SET failed");
      break;
    }
    freeReplyObject(reply);
  }
  redisFree(c);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_CallbackRedisStore)->ArgName("unix")->Arg(0)->Arg(1)
    ->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_CallbackMemoryPlusSet)->ArgName("unix")->Arg(0)->Arg(1)
    ->Iterations(kIterations)->UseRealTime();

void PrintRatios(const MedianReporter& medians, std::ostream& out) {
  for (const char* unix_socket : {"0", "1"}) {
    const std::string tail = std::string("/unix:") + unix_socket;
    const std::string store = medians.Find("BM_CallbackRedisStore" + tail);
    const std::string base = medians.Find("BM_CallbackMemoryPlusSet" + tail);
    if (store.empty() || base.empty()) continue;
    char line[240];
    std::snprintf(line, sizeof(line),
                  "Redis store / (memory + bare SET), %s: CPU time %.3f, wall time %.3f"
                  " (goal: at most 1.1)\n",
                  unix_socket[0] == '1' ? "Unix socket" : "TCP loopback",
                  medians.cpu(store) / medians.cpu(base), medians.wall(store) / medians.wall(base));
    out << line;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return RunWithMedians(
      argc, argv, 9,
      [] {
        return BenchEnv::Get().ready() ? std::string()
                                       : std::string("redis-server could not be started");
      },
      PrintRatios);
}
