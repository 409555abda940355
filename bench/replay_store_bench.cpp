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
#include <ext/stdio_filebuf.h>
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
#include "bench_stdout.h"
#include "callback_sdk_impl.h"
#include "platform_sim.h"
#include "redis_test_server.h"
#include "replay_guard.h"
#include "replay_store.h"
#include "replay_store_url.h"
#include "spec_env.h"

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
    char dir[] = "/tmp/zentro_store_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    const std::string path = std::string(dir) + "/secret_key";
    std::ofstream(path) << kSecretLine << "\n";
    env_ = std::make_unique<zt::SpecEnv>(path);
    env_->ChooseSecret();
    unlink(path.c_str());
    rmdir(dir);

    const zentro_sim::SimSecret secret = zentro_sim::SimSecret::Parse(kSecretLine);
    std::string data(1024, 'd');
    for (size_t i = 0; i < data.size(); i += 61) data[i] = static_cast<char>('a' + i % 26);
    response_ = R"({"corpid":"wwcorp-01","agentid":1000002,"call_type":3,"is_async":true,)"
                R"("job_info":"job-77","ability_id":"ab-5","notify_id":"0123456789abcdef",)"
                R"("data":")" + data + "\"}";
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

void UseStore(const std::string& url) {
  zt::ReplayStoreConfig config;
  config.url = url;
  if (zt::UseReplayStore(config, nullptr) != 0) std::abort();
}

// One run's start: rejection on, everything forgotten.
void Reset() {
  zt::SpecOptions options;
  options.callback_max_age_seconds = kMaxAge;
  options.reject_replayed_callbacks = true;
  if (zt::SpecSetOptions(options) != 0) std::abort();
  zt::ReplayGuard::Instance().Clear();
  BenchEnv::Get().server().Command({"FLUSHALL"});
}

bool DecodeAndReply(BenchEnv& bench, const Callback& c) {
  zt::SpecCallbackSDKImpl cb(bench.env(), "POST", c.headers, c.body);
  if (!cb.IsOk()) return false;
  HeaderMap headers;
  std::string body;
  cb.BuildResponseHeaderBody(bench.response(), &headers, &body);
  benchmark::DoNotOptimize(body.data());
  return true;
}

void BM_CallbackRedisStore(benchmark::State& state) {
  BenchEnv& bench = BenchEnv::Get();
  Reset();
  UseStore(StoreUrl(state.range(0)));
  size_t next = 0;
  for (auto _ : state) {
    if (!DecodeAndReply(bench, bench.pool()[next++])) {
      state.SkipWithError("callback rejected");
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
  const struct timeval tv = {1, 0};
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
    if (!DecodeAndReply(bench, cb)) {
      state.SkipWithError("callback rejected");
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

// Passes everything to the console and keeps the medians for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const std::string name = run.run_name.str();
      cpu_[name] = run.GetAdjustedCPUTime();
      wall_[name] = run.GetAdjustedRealTime();
    }
  }
  void PrintRatios(std::ostream& out) const {
    for (const char* unix_socket : {"0", "1"}) {
      const std::string tail = std::string("/unix:") + unix_socket;
      const std::string store = Find("BM_CallbackRedisStore" + tail);
      const std::string base = Find("BM_CallbackMemoryPlusSet" + tail);
      if (store.empty() || base.empty()) continue;
      char line[240];
      std::snprintf(line, sizeof(line),
                    "Redis store / (memory + bare SET), %s: CPU time %.3f, wall time %.3f"
                    " (goal: at most 1.1)\n",
                    unix_socket[0] == '1' ? "Unix socket" : "TCP loopback",
                    cpu_.at(store) / cpu_.at(base), wall_.at(store) / wall_.at(base));
      out << line;
    }
  }

 private:
  std::string Find(const std::string& prefix) const {
    for (const auto& entry : cpu_) {
      if (entry.first.compare(0, prefix.size(), prefix) == 0) return entry.first;
    }
    return std::string();
  }

  std::map<std::string, double> cpu_;
  std::map<std::string, double> wall_;
};

}  // namespace

int main(int argc, char** argv) {
  int report_fd = -1;
  if (!SilenceStdout(&report_fd)) return 1;
  __gnu_cxx::stdio_filebuf<char> report_buf(report_fd, std::ios::out);
  std::ostream report(&report_buf);

  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char repetitions[] = "--benchmark_repetitions=9";
  auto given = [&](const char* flag) {
    for (int i = 1; i < argc; ++i) {
      if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
    }
    return false;
  };
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave);
  if (!given("--benchmark_repetitions")) args.push_back(repetitions);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);

  if (!BenchEnv::Get().ready()) {
    report << "redis-server could not be started\n";
    return 1;
  }
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  reporter.SetOutputStream(&report);
  reporter.SetErrorStream(&report);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(report);
  report.flush();
  benchmark::Shutdown();
  return 0;
}
