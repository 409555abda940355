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
#include "bench_callbacks.h"
#include "bench_medians.h"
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
    env_ = EnvWithSecret(kSecretLine);

    const zentro_sim::SimSecret secret = zentro_sim::SimSecret::Parse(kSecretLine);
    const std::string plain = KibCallbackText();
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

void PrintRatios(const MedianReporter& medians, std::ostream& out) {
  for (const char* threads : {"1", "2"}) {
    const std::string tail = std::string("threads:") + threads;
    const std::string off = medians.Find("BM_CallbackReplay/reject:0/", tail);
    const std::string on = medians.Find("BM_CallbackReplay/reject:1/", tail);
    if (off.empty() || on.empty()) continue;
    char line[200];
    std::snprintf(line, sizeof(line),
                  "replay rejection on/off, %s thread(s): CPU time %.3f, wall time %.3f"
                  " (goal: at most 1.05)\n",
                  threads, medians.cpu(on) / medians.cpu(off), medians.wall(on) / medians.wall(off));
    out << line;
  }
  const std::string admit = medians.Find("BM_ReplayGuardAdmit/", "threads:1");
  const std::string off = medians.Find("BM_CallbackReplay/reject:0/", "threads:1");
  if (!admit.empty() && !off.empty()) {
    char line[200];
    std::snprintf(line, sizeof(line),
                  "one Admit / one callback with rejection off (CPU time): %.4f\n",
                  medians.cpu(admit) / medians.cpu(off));
    out << line;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return RunWithMedians(
      argc, argv, 9,
      [] {
        BenchEnv::Get();  // the pools are made before any timing
        return std::string();
      },
      PrintRatios);
}
