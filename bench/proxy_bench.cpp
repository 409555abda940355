// Invoke of a 1 KiB request through the simulator's CONNECT proxy on
// loopback, side by side with the same call made directly, with connection
// reuse off (a new TCP connection, CONNECT and TLS handshake per call) and
// on (calls ride a kept tunnel). Calls of each kind run in blocks per
// iteration, so a busy machine slows both alike. Counters, per call:
//   direct_us, proxied_us          wall time
//   proxied_vs_direct              their ratio (with reuse on: target <= 1.1)
//   cpu_proxied_vs_direct          the same for the calling thread's CPU time
// The argument is reuse (0 off, 1 on).
//
//   build/bench/proxy_bench --benchmark_min_time=3
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "bench_stdout.h"
#include "client/spec_sdk_impl.h"
#include "common/spec_env.h"
#include "connect_proxy.h"
#include "exchange/connection_pool.h"
#include "exchange/transport_settings.h"
#include "platform_sim.h"

namespace {

namespace zt = Velmora::Zentro;
using Clock = std::chrono::steady_clock;

constexpr char kSecretLine[] =
    "7,sign-key-bench,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8,prog-bench";

[[noreturn]] void Die(const std::string& why) {
  std::cerr << "proxy_bench: " << why << "\n";
  std::exit(1);
}

struct World {
  std::string dir;
  zentro_sim::PlatformSim sim;
  zentro_sim::ConnectProxy proxy;
  zt::SpecEnv* env = nullptr;
  zt::SpecSDKImpl* sdk = nullptr;
  std::string request;
};

World& GetWorld() {
  static World* world = [] {
    auto* w = new World;
    char tmpl[] = "/tmp/zentro-proxy-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) Die("no temporary folder");
    w->dir = tmpl;
    const std::string key_file = w->dir + "/secret_key";
    std::FILE* f = std::fopen(key_file.c_str(), "w");
    if (f == nullptr) Die("cannot write the key file");
    std::fprintf(f, "%s\n", kSecretLine);
    std::fclose(f);
    w->sim.SetKeepAlive(100000000, 5);
    if (!w->sim.Start(0, zentro_sim::SimSecret::Parse(kSecretLine))) Die("simulator");
    w->proxy.RequireAuth("bench:bench-password");
    if (!w->proxy.Start("127.0.0.1", 0)) Die("proxy");
    w->env = new zt::SpecEnv(key_file);
    w->sdk = new zt::SpecSDKImpl(w->env, "wwcorp", 1000002, "ability-1", "job-1", "");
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

void Call(const zt::TransportSettings& settings, Tally* tally) {
  World& w = GetWorld();
  std::string response;
  const auto t0 = Clock::now();
  const double c0 = ThreadCpuUs();
  const int32_t rc = w.sdk->InvokeAt({"localhost", w.sim.port()}, settings, "sync_msg",
                                     w.request, &response);
  tally->cpu_us += ThreadCpuUs() - c0;
  tally->wall_us += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  if (rc != 0) Die("Invoke failed: " + std::to_string(rc));
}

constexpr int kBlock = 16;

void BM_ProxiedVsDirect(benchmark::State& state) {
  zt::TransportSettings direct = zt::BuiltInTransportSettings();
  direct.reuse_connections = state.range(0) != 0;
  zt::TransportSettings proxied = direct;
  proxied.proxy = "http://bench:bench-password@127.0.0.1:" +
                  std::to_string(GetWorld().proxy.port());
  Tally warm_up;
  Call(direct, &warm_up);
  Call(proxied, &warm_up);
  Tally t_direct, t_proxied;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) Call(direct, &t_direct);
    for (int i = 0; i < kBlock; ++i) Call(proxied, &t_proxied);
  }
  const double n = static_cast<double>(state.iterations()) * kBlock;
  state.counters["direct_us"] = t_direct.wall_us / n;
  state.counters["proxied_us"] = t_proxied.wall_us / n;
  state.counters["proxied_vs_direct"] = t_proxied.wall_us / t_direct.wall_us;
  state.counters["cpu_proxied_vs_direct"] = t_proxied.cpu_us / t_direct.cpu_us;
}
BENCHMARK(BM_ProxiedVsDirect)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!SilenceStdout(nullptr)) Die("cannot silence stdout");
  if (RunBenchmarksReportingOnStderr(argc, argv, [] { GetWorld(); }) != 0) return 1;
  zt::ConnectionPool::Shared().CloseAll();
  GetWorld().proxy.Stop();
  GetWorld().sim.Stop();
  const std::string key_file = GetWorld().dir + "/secret_key";
  std::remove(key_file.c_str());
  rmdir(GetWorld().dir.c_str());
  return 0;
}
