// 256 calls in flight, reuse on, against the platform simulator on
// loopback, two ways in one run:
//   async    one thread keeps 256 calls queued through InvokeAsync, carried
//            out by the library's workers (the default number: four per
//            usable CPU, at least 4)
//   threads  256 threads, each calling Invoke one call after another
// Each variant runs in a child process of its own, forked for every run
// from a parent that has made no call, so its peak resident memory is its
// own: the child reads its VmHWM (the kernel's high-water mark of resident
// memory) when done and its VmRSS as it starts, and sends both with its
// elapsed time through a pipe. The simulator runs in a third process, so
// neither child carries it. The two variants alternate, and the counters
// are totals over all runs:
//   async_calls_s, threads_calls_s   calls per second
//   rate_async_vs_threads            their ratio (target >= 1.0)
//   hwm_async_kib, hwm_threads_kib   peak resident memory of the child
//   hwm_async_vs_threads             their ratio (target <= 0.5)
//   growth_async_vs_threads          the same for the peak less the
//                                    resident memory at the fork
//
//   build/bench/async_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZentroSpecSdk.h"
#include "bench_stdout.h"
#include "platform_sim.h"
#include "spec_config.h"

namespace {

namespace zt = Velmora::Zentro;
using Clock = std::chrono::steady_clock;

constexpr char kSecretLine[] =
    "7,sign-key-bench,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8,prog-bench";
constexpr int kInFlight = 256;
constexpr int kCallsPerRun = kInFlight * 8;

[[noreturn]] void Die(const std::string& why) {
  std::cerr << "async_bench: " << why << "\n";
  std::exit(1);
}

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS").
long StatusKib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == std::string(field) + ":") {
      in >> value;
      return value;
    }
    in.ignore(1 << 12, '\n');
  }
  return -1;
}

// What a child reports.
struct ChildFigures {
  double seconds = 0;
  long start_rss_kib = 0;
  long hwm_kib = 0;
};

std::string Request(int i) { return "{\"q\":\"" + std::string(1000, 'r') + std::to_string(i) + "\"}"; }

void RunAsync() {
  zt::SpecSDK sdk("wwcorp", 1000002, "ability-1", "job-1");
  std::mutex mu;
  std::condition_variable cv;
  int in_flight = 0;
  int failed = 0;
  for (int i = 0; i < kCallsPerRun; ++i) {
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return in_flight < kInFlight; });
      ++in_flight;
    }
    const int32_t queued = sdk.InvokeAsync("sync_msg", Request(i), [&](const zt::SpecResult& r) {
      std::lock_guard<std::mutex> lock(mu);
      if (r.status() != 0) ++failed;
      --in_flight;
      cv.notify_all();
    });
    if (queued != 0) Die("InvokeAsync refused: " + std::to_string(queued));
  }
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [&] { return in_flight == 0; });
  if (failed != 0) Die(std::to_string(failed) + " asynchronous calls failed");
}

void RunThreads() {
  zt::SpecSDK sdk("wwcorp", 1000002, "ability-1", "job-1");
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kInFlight; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerRun / kInFlight; ++i) {
        std::string answer;
        if (sdk.Invoke("sync_msg", Request(t * 1000 + i), &answer) != 0) failed.fetch_add(1);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  if (failed.load() != 0) Die(std::to_string(failed.load()) + " calls failed");
}

// Forks a child that runs |variant| and reports its figures.
ChildFigures InChild(void (*variant)()) {
  int fds[2];
  if (pipe(fds) != 0) Die("pipe");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    close(fds[0]);
    ChildFigures f;
    f.start_rss_kib = StatusKib("VmRSS");
    if (zt::SpecSetOptions(zt::SpecOptions().set_reuse_connections(true)) != 0) _exit(2);
    const auto start = Clock::now();
    variant();
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.hwm_kib = StatusKib("VmHWM");
    if (write(fds[1], &f, sizeof(f)) != static_cast<ssize_t>(sizeof(f))) _exit(3);
    _exit(0);
  }
  close(fds[1]);
  ChildFigures f;
  const ssize_t got = read(fds[0], &f, sizeof(f));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != static_cast<ssize_t>(sizeof(f)) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Die("a variant's child failed");
  }
  return f;
}

void BM_AsyncVsThreads(benchmark::State& state) {
  double async_s = 0, threads_s = 0;
  double async_hwm = 0, threads_hwm = 0, async_growth = 0, threads_growth = 0;
  long runs = 0;
  for (auto _ : state) {
    // Alternate which goes first, so neither always meets a warmer machine.
    const bool async_first = runs % 2 == 0;
    ChildFigures a, t;
    if (async_first) {
      a = InChild(&RunAsync);
      t = InChild(&RunThreads);
    } else {
      t = InChild(&RunThreads);
      a = InChild(&RunAsync);
    }
    async_s += a.seconds;
    threads_s += t.seconds;
    async_hwm += a.hwm_kib;
    threads_hwm += t.hwm_kib;
    async_growth += a.hwm_kib - a.start_rss_kib;
    threads_growth += t.hwm_kib - t.start_rss_kib;
    ++runs;
  }
  const double calls = static_cast<double>(runs) * kCallsPerRun;
  state.counters["async_calls_s"] = calls / async_s;
  state.counters["threads_calls_s"] = calls / threads_s;
  state.counters["rate_async_vs_threads"] = threads_s / async_s;
  state.counters["hwm_async_kib"] = async_hwm / runs;
  state.counters["hwm_threads_kib"] = threads_hwm / runs;
  state.counters["hwm_async_vs_threads"] = async_hwm / threads_hwm;
  state.counters["growth_async_vs_threads"] = async_growth / threads_growth;
}
BENCHMARK(BM_AsyncVsThreads)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// The simulator in a process of its own on the local variant's port, with
// the key file the local variant reads; ended when the benchmark ends.
pid_t g_sim = -1;

void StartSimulatorProcess() {
  std::FILE* key = std::fopen(zt::SECRET_KEY_FILE_PATH, "w");
  if (key == nullptr) Die(std::string("cannot write ") + zt::SECRET_KEY_FILE_PATH);
  std::fprintf(key, "%s\n", kSecretLine);
  std::fclose(key);
  int ready[2];
  if (pipe(ready) != 0) Die("pipe");
  g_sim = fork();
  if (g_sim < 0) Die("fork");
  if (g_sim == 0) {
    zentro_sim::PlatformSim sim;
    sim.KeepRequests(false);
    sim.SetKeepAlive(100000000, 30);
    const bool up = sim.Start(0, zentro_sim::SimSecret::Parse(kSecretLine));
    // The port the system picked, or 0 when the simulator did not start.
    const int32_t port = up ? sim.port() : 0;
    if (write(ready[1], &port, sizeof(port)) != sizeof(port) || !up) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  int32_t port = 0;
  if (read(ready[0], &port, sizeof(port)) != sizeof(port) || port <= 0) {
    Die("the simulator did not start");
  }
  close(ready[0]);
  Velmora::Zentro::SetApiPortForTests(port);
  std::atexit([] {
    kill(g_sim, SIGTERM);
    waitpid(g_sim, nullptr, 0);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (!SilenceStdout(nullptr)) Die("cannot silence standard output");
  return RunBenchmarksReportingOnStderr(argc, argv, &StartSimulatorProcess);
}
