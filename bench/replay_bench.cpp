// What replay rejection costs a callback: decode and reply of a 1 KiB
// callback with rejection on, side by side with the same callback with it
// off, on one and on two threads. Both sides run with the same callback max
// age, so the only difference is the memory of signatures.
//
// With rejection on, every callback may pass only once, so each thread plays
// its own pool of distinct callbacks, as many as it has iterations, and the
// memory is emptied before each run. The pool stays below the memory's
// capacity: this measures the steady state, not eviction.
//
// At the end the program prints on/off for the median of each pair (CPU time
// per callback and wall time per callback); the goal is at most 1.05. Runs of
// the benchmarks are repeated (9 times unless --benchmark_repetitions says
// otherwise) and interleaved at random, so that a slow spell of a shared
// machine does not land on one side only.
//
// The callbacks' trace lines go to /dev/null: the library writes them to
// standard output, which this program keeps for the report.
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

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
#include "callback/callback_sdk_impl.h"
#include "platform_sim.h"
#include "callback/replay_guard.h"
#include "common/spec_env.h"

namespace {

namespace zt = Velmora::Zentro;
using HeaderMap = std::map<std::string, std::string>;

const char kSecretLine[] =
    "9,bench-replay-key-77a1,Q2hhbmdlIG1lIGluIGEgcmVhbCBkZXBsb3ltZW50ISE,prog-replay";
constexpr int kIterations = 20000;  // per thread and run
constexpr int kMaxThreads = 2;
constexpr uint32_t kMaxAge = 3600;

struct Callback {
  HeaderMap headers;
  std::string body;
};

class BenchEnv {
 public:
  static BenchEnv& Get() {
    static BenchEnv* const env = new BenchEnv;
    return *env;
  }
  zt::SpecEnv* env() { return env_.get(); }
  // The pool of thread |t|: kIterations distinct callbacks of 1 KiB data.
  const std::vector<Callback>& Pool(int t) const { return pools_[static_cast<size_t>(t)]; }
  const std::string& response() const { return response_; }

 private:
  BenchEnv() {
    char dir[] = "/tmp/zentro_replay_bench_XXXXXX";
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
    const std::string plain =
        R"({"corpid":"wwcorp-01","agentid":1000002,"call_type":3,"is_async":true,)"
        R"("job_info":"job-77","ability_id":"ab-5","notify_id":"0123456789abcdef",)"
        R"("data":")" + data + "\"}";
    response_ = plain;
    zentro_sim::CallbackOptions options;
    options.req_id = "benchreq00000002";
    pools_.resize(kMaxThreads);
    for (auto& pool : pools_) {
      pool.reserve(kIterations);
      for (int i = 0; i < kIterations; ++i) {
        // Each has its own nonce, hence its own signature.
        const zentro_sim::CallbackRequest c = zentro_sim::CraftCallback(secret, plain, options);
        pool.push_back(Callback{HeaderMap(c.headers.begin(), c.headers.end()), c.body});
      }
    }
  }
  std::unique_ptr<zt::SpecEnv> env_;
  std::vector<std::vector<Callback>> pools_;
  std::string response_;
};

void BM_CallbackReplay(benchmark::State& state) {
  const bool reject = state.range(0) != 0;
  BenchEnv& bench = BenchEnv::Get();
  if (state.thread_index() == 0) {
    zt::SpecOptions options;
    options.set_callback_max_age_seconds(kMaxAge);
    options.set_reject_replayed_callbacks(reject);
    if (zt::SpecSetOptions(options) != 0) std::abort();
    zt::ReplayGuard::Instance().Clear();
  }
  const std::vector<Callback>& pool = bench.Pool(state.thread_index());
  size_t next = 0;
  for (auto _ : state) {
    const Callback& c = pool[next++];
    zt::SpecCallbackSDKImpl cb(bench.env(), "POST", c.headers, c.body);
    if (!cb.IsOk()) {
      state.SkipWithError("callback rejected");
      break;
    }
    HeaderMap headers;
    std::string body;
    cb.BuildResponseHeaderBody(bench.response(), &headers, &body);
    benchmark::DoNotOptimize(body.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The memory's own share: one Admit of a new signature, on a private memory
// of the same capacity, filled as far as one run of the callback benchmark
// fills it.
void BM_ReplayGuardAdmit(benchmark::State& state) {
  static zt::ReplayGuard* guard = nullptr;
  std::vector<std::string> signatures;
  for (int i = 0; i < kIterations; ++i) {
    const unsigned n = static_cast<unsigned>(i + state.thread_index() * kIterations);
    char text[65];
    std::snprintf(text, sizeof(text), "%016x%048x", n * 2654435761u, n);
    signatures.emplace_back(text);
  }
  if (state.thread_index() == 0) {
    delete guard;
    guard = new zt::ReplayGuard(zt::ReplayGuard::kDefaultCapacity);
  }
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(guard->Admit(signatures[next++], 1700000000, kMaxAge, 1700000000));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ReplayGuardAdmit)->Iterations(kIterations)->Threads(1)->Threads(2);

BENCHMARK(BM_CallbackReplay)
    ->ArgName("reject")
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(2)
    ->Iterations(kIterations)
    ->UseRealTime();

// Passes everything to the console and keeps the medians for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Single runs first; with repetitions their median replaces them.
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      cpu_[run.run_name.str()] = run.GetAdjustedCPUTime();
      wall_[run.run_name.str()] = run.GetAdjustedRealTime();
    }
  }
  void PrintRatios(std::ostream& out) const {
    for (const char* threads : {"1", "2"}) {
      const std::string off = Find("BM_CallbackReplay/reject:0/", threads);
      const std::string on = Find("BM_CallbackReplay/reject:1/", threads);
      if (off.empty() || on.empty()) continue;
      char line[200];
      std::snprintf(line, sizeof(line),
                    "replay rejection on/off, %s thread(s): CPU time %.3f, wall time %.3f"
                    " (goal: at most 1.05)\n",
                    threads, cpu_.at(on) / cpu_.at(off), wall_.at(on) / wall_.at(off));
      out << line;
    }
    const std::string admit = Find("BM_ReplayGuardAdmit/", "1");
    const std::string off = Find("BM_CallbackReplay/reject:0/", "1");
    if (!admit.empty() && !off.empty()) {
      char line[200];
      std::snprintf(line, sizeof(line),
                    "one Admit / one callback with rejection off (CPU time): %.4f\n",
                    cpu_.at(admit) / cpu_.at(off));
      out << line;
    }
  }

 private:
  // The name kept for |prefix| run on |threads| threads (any, when null).
  std::string Find(const std::string& prefix, const char* threads) const {
    for (const auto& entry : cpu_) {
      const std::string& name = entry.first;
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      if (threads == nullptr) return name;
      const std::string tail = std::string("threads:") + threads;
      if (name.size() >= tail.size() &&
          name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
        return name;
      }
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

  // Interleaved runs, and nine of each, unless the caller says otherwise.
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

  BenchEnv::Get();  // the pools are made before any timing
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
