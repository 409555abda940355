// Invoke of a 1 KiB request with connection reuse on, side by side with reuse
// off (one new TLS connection per call), against the platform simulator on
// loopback. Each iteration makes a short run of calls of each kind, so a
// busy machine slows both alike; the figures are per call, and the ratios
// are reported as counters (averaged over the threads):
//   off_us, on_us        wall time per call
//   rate_on_vs_off       calls per second with reuse on / with reuse off
//                        (target >= 10)
//   cpu_off_us, cpu_on_us  the calling thread's CPU time per call
//   cpu_on_vs_off        CPU per call with reuse on / with reuse off
//                        (target <= 0.1)
// Run with one and with two threads.
//
// BM_VerifiedVsUnverified: a 1 KiB Invoke with reuse off and the gateway's
// certificate verified, side by side with the same call unverified, in
// blocks of calls of each kind. The trusted authorities are the system's
// bundle with the simulator's authority added, a bundle of the size a
// program would trust in practice:
//   verified_us, unverified_us   wall time per call
//   verified_vs_unverified       their ratio (target <= 1.1)
//   cpu_verified_vs_unverified   the same for the calling thread's CPU time
//
// BM_ProxiedVsDirect/REUSE: a 1 KiB Invoke through the simulator's CONNECT
// proxy on loopback (with Basic credentials), side by side with the same
// call made directly, reuse off (0: a TCP connection, CONNECT and TLS
// handshake per call) and on (1: calls ride a kept tunnel):
//   direct_us, proxied_us          wall time per call
//   proxied_vs_direct              their ratio
//   cpu_proxied_vs_direct          the same for the calling thread's CPU time
//
// The library's log lines go to /dev/null; results are printed on standard
// error.
//
//   build/bench/connection_reuse_bench --benchmark_min_time=3
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "bench_stdout.h"
#include "connect_proxy.h"
#include "exchange/connection_pool.h"
#include "platform_sim.h"
#include "common/spec_env.h"
#include "client/spec_sdk_impl.h"
#include "exchange/transport_settings.h"

namespace {

namespace zt = Velmora::Zentro;
using Clock = std::chrono::steady_clock;

constexpr char kSecretLine[] =
    "7,sign-key-bench,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8,prog-bench";

[[noreturn]] void Die(const std::string& why) {
  std::cerr << "connection_reuse_bench: " << why << "\n";
  std::exit(1);
}

// The system's bundle of trusted authorities (Debian's place for it).
constexpr char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";

struct World {
  std::string dir;
  std::string ca_file;  // the system's bundle and the simulator's authority
  zentro_sim::PlatformSim sim;
  zentro_sim::ConnectProxy proxy;
  zt::SpecEnv* env = nullptr;
  zt::SpecSDKImpl* sdk = nullptr;
  std::string request;
};

World& GetWorld() {
  static World* world = [] {
    auto* w = new World;
    char tmpl[] = "/tmp/zentro-reuse-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) Die("no temporary folder");
    w->dir = tmpl;
    const std::string key_file = w->dir + "/secret_key";
    std::FILE* f = std::fopen(key_file.c_str(), "w");
    if (f == nullptr) Die("cannot write the key file");
    std::fprintf(f, "%s\n", kSecretLine);
    std::fclose(f);
    // Connections live as long as the run needs them.
    w->sim.SetKeepAlive(100000000, 5);
    if (!w->sim.Start(0, zentro_sim::SimSecret::Parse(kSecretLine))) Die("simulator");
    w->proxy.RequireAuth("bench:bench-password");
    if (!w->proxy.Start("127.0.0.1", 0)) Die("proxy");
    w->ca_file = w->dir + "/ca-bundle.pem";
    {
      std::ifstream system_bundle(kSystemBundle, std::ios::binary);
      std::ofstream bundle(w->ca_file, std::ios::binary | std::ios::trunc);
      bundle << system_bundle.rdbuf() << "\n" << w->sim.CaPem();
      if (!bundle) Die("cannot write the CA bundle");
    }
    w->env = new zt::SpecEnv(key_file);
    w->sdk = new zt::SpecSDKImpl(w->env, "wwcorp", 1000002, "ability-1", "job-1", "");
    // A JSON request text of 1 KiB that needs no escaping; the simulator
    // echoes its envelope, so the answer is a little larger.
    w->request = "{\"q\":\"" + std::string(1024 - 8, 'r') + "\"}";
    return w;
  }();
  return *world;
}

double ThreadCpuUs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

struct Tally {
  double wall_us = 0;
  double cpu_us = 0;
};

void Call(const zt::TransportSettings& settings, Tally* tally,
          SpecCallReportC* report = nullptr) {
  World& w = GetWorld();
  std::string response;
  const auto t0 = Clock::now();
  const double c0 = ThreadCpuUs();
  const int32_t rc = w.sdk->InvokeAt({"localhost", w.sim.port()}, settings, "sync_msg",
                                     w.request, &response, report);
  tally->cpu_us += ThreadCpuUs() - c0;
  tally->wall_us += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  if (rc != 0) Die("Invoke failed: " + std::to_string(rc));
}

// Calls of one kind in a row per iteration. One call of each kind in turn
// would charge the kept connection's calls for the caches that the other
// kind's handshakes flushed, which a program with reuse on does not pay.
constexpr int kBlock = 16;

void BM_ReuseOnVsOff(benchmark::State& state) {
  zt::TransportSettings off = zt::BuiltInTransportSettings();
  zt::TransportSettings on = off;
  on.reuse_connections = true;
  Tally warm_up;
  Call(on, &warm_up);  // the kept connection is made outside the measurement
  Tally t_off, t_on;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) Call(off, &t_off);
    for (int i = 0; i < kBlock; ++i) Call(on, &t_on);
  }
  const double n = static_cast<double>(state.iterations()) * kBlock;
  const auto avg = benchmark::Counter::kAvgThreads;
  state.counters["off_us"] = benchmark::Counter(t_off.wall_us / n, avg);
  state.counters["on_us"] = benchmark::Counter(t_on.wall_us / n, avg);
  state.counters["rate_on_vs_off"] = benchmark::Counter(t_off.wall_us / t_on.wall_us, avg);
  state.counters["cpu_off_us"] = benchmark::Counter(t_off.cpu_us / n, avg);
  state.counters["cpu_on_us"] = benchmark::Counter(t_on.cpu_us / n, avg);
  state.counters["cpu_on_vs_off"] = benchmark::Counter(t_on.cpu_us / t_off.cpu_us, avg);
}
BENCHMARK(BM_ReuseOnVsOff)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

// What a call report costs on a kept connection, where no handshake hides
// it: the same calls with and without one, in blocks as above.
void BM_ReportVsNone(benchmark::State& state) {
  zt::TransportSettings on = zt::BuiltInTransportSettings();
  on.reuse_connections = true;
  Tally warm_up;
  Call(on, &warm_up);
  SpecCallReportC report;
  Tally t_none, t_report;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) Call(on, &t_none);
    for (int i = 0; i < kBlock; ++i) Call(on, &t_report, &report);
  }
  const double n = static_cast<double>(state.iterations()) * kBlock;
  state.counters["none_us"] = t_none.wall_us / n;
  state.counters["report_us"] = t_report.wall_us / n;
  state.counters["report_vs_none"] = t_report.wall_us / t_none.wall_us;
  state.counters["cpu_report_vs_none"] = t_report.cpu_us / t_none.cpu_us;
  state.counters["first_byte_us"] = static_cast<double>(report.first_byte_us);
  state.counters["total_us"] = static_cast<double>(report.total_us);
}
BENCHMARK(BM_ReportVsNone)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Calls under |base| and under |other| in alternating blocks, so both see
// the same machine, and reports each one's time per call and their ratios
// (wall and CPU) as "<base>_us", "<other>_us", "<other>_vs_<base>" and
// "cpu_<other>_vs_<base>".
void CompareSettings(benchmark::State& state, const zt::TransportSettings& base,
                     const char* base_name, const zt::TransportSettings& other,
                     const char* other_name) {
  Tally t_base, t_other;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) Call(base, &t_base);
    for (int i = 0; i < kBlock; ++i) Call(other, &t_other);
  }
  const double n = static_cast<double>(state.iterations()) * kBlock;
  const std::string b = base_name, o = other_name;
  state.counters[b + "_us"] = t_base.wall_us / n;
  state.counters[o + "_us"] = t_other.wall_us / n;
  state.counters[o + "_vs_" + b] = t_other.wall_us / t_base.wall_us;
  state.counters["cpu_" + o + "_vs_" + b] = t_other.cpu_us / t_base.cpu_us;
}

void BM_VerifiedVsUnverified(benchmark::State& state) {
  zt::TransportSettings unverified = zt::BuiltInTransportSettings();
  zt::TransportSettings verified = unverified;
  verified.verify_server_certificate = true;
  verified.ca_file = GetWorld().ca_file;
  Tally warm_up;
  Call(verified, &warm_up);  // a failed check shows here, not as a figure
  CompareSettings(state, unverified, "unverified", verified, "verified");
}
BENCHMARK(BM_VerifiedVsUnverified)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ProxiedVsDirect(benchmark::State& state) {
  zt::TransportSettings direct = zt::BuiltInTransportSettings();
  direct.reuse_connections = state.range(0) != 0;
  zt::TransportSettings proxied = direct;
  proxied.proxy = "http://bench:bench-password@127.0.0.1:" +
                  std::to_string(GetWorld().proxy.port());
  Tally warm_up;
  Call(direct, &warm_up);
  Call(proxied, &warm_up);
  CompareSettings(state, direct, "direct", proxied, "proxied");
}
BENCHMARK(BM_ProxiedVsDirect)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // One log line per call goes to /dev/null: still written, so its cost
  // counts, but out of the report's way.
  if (!SilenceStdout(nullptr)) Die("cannot silence stdout");

  if (RunBenchmarksReportingOnStderr(argc, argv, [] { GetWorld(); }) != 0) return 1;
  zt::ConnectionPool::Shared().CloseAll();
  GetWorld().proxy.Stop();
  GetWorld().sim.Stop();
  const std::string key_file = GetWorld().dir + "/secret_key";
  std::remove(key_file.c_str());
  std::remove(GetWorld().ca_file.c_str());
  rmdir(GetWorld().dir.c_str());
  return 0;
}
