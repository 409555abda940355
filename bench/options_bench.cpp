// What the options cost the calls that read them: every Invoke and every
// callback takes one snapshot of the process-wide options at its start and
// reads a few of them. Measured alone, on one thread and on two (the
// snapshot's reference count is shared between threads), and next to a
// writer that keeps changing an option, as a program that tunes its
// deadline at run time would.
//
//   build/bench/options_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "bench_stdout.h"
#include "common/spec_options.h"

namespace {

namespace zt = Velmora::Zentro;

// A snapshot and the reads of a call: the transport's and the checks'.
void BM_OptionsSnapshot(benchmark::State& state) {
  for (auto _ : state) {
    const zt::OptionsSnapshot options = zt::CurrentOptions();
    benchmark::DoNotOptimize(options->reuse_connections);
    benchmark::DoNotOptimize(options->deadline_ms);
    benchmark::DoNotOptimize(options->answer_max_age_seconds);
  }
}
BENCHMARK(BM_OptionsSnapshot);
BENCHMARK(BM_OptionsSnapshot)->Threads(2);

// The same while another thread keeps replacing the options.
void BM_OptionsSnapshotWhileChanged(benchmark::State& state) {
  std::atomic<bool> stop{false};
  std::thread writer;
  if (state.thread_index() == 0) {
    writer = std::thread([&stop] {
      uint32_t k = 1;
      while (!stop.load(std::memory_order_relaxed)) {
        zt::SpecOptions o = zt::SpecGetOptions();
        o.set_deadline_ms(k++ % 1000 + 1000);
        if (zt::SpecSetOptions(o) != 0) std::abort();
        std::this_thread::yield();
      }
    });
  }
  for (auto _ : state) {
    const zt::OptionsSnapshot options = zt::CurrentOptions();
    benchmark::DoNotOptimize(options->deadline_ms);
  }
  if (state.thread_index() == 0) {
    stop.store(true);
    writer.join();
  }
}
BENCHMARK(BM_OptionsSnapshotWhileChanged);

}  // namespace

int main(int argc, char** argv) {
  // "options set" lines, one per change, go to /dev/null.
  if (!SilenceStdout(nullptr)) return 1;
  zt::SpecOptions o;
  o.set_log_min_level(zt::LOG_ERR);
  if (zt::SpecSetOptions(o) != 0) return 1;
  return RunBenchmarksReportingOnStderr(argc, argv, [] {});
}
