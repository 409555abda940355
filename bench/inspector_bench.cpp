// The gateway's throughput with the inspector open and a page polling, side
// by side with the same gateway without it. Two simulators run in this
// process, each on a free port: a plain one, and one that logs every request
// into a traffic log served by an inspector. Two client threads post crafted
// requests, one new TLS connection per call as the library makes them, in
// alternating batches to the two gateways, so that a busy machine slows both
// alike. The open side also does what an open page does, at its rate: once
// per poll interval of the open side's own time it asks for what is new
// after its cursor and for the detail of the newest entry; that work, the
// page's side included, is charged to the open side.
//
// Counters of BM_InspectorOpenVsClosed:
//   closed_per_s   calls per second answered by the plain gateway
//   open_per_s     the same with the inspector open and the page polling
//   ratio          open_per_s / closed_per_s (the goal: at least 0.95)
//   cpu_ratio      CPU time of the process per closed call / per open call:
//                  the same comparison, far less shaken by other programs on
//                  a shared machine (clients, servers and page all count)
// Arguments: request payload bytes, and the poll interval in milliseconds
// (1000 is the page's own; 50 is a far busier page).
//
//   build/bench/inspector_bench --benchmark_min_time=5
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inspector.h"
#include "platform_sim.h"
#include "traffic_log.h"

namespace {

namespace zs = zentro_sim;
using Clock = std::chrono::steady_clock;

constexpr char kSecretLine[] =
    "7,sign-key-bench,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8,prog-bench";
constexpr int kClients = 2;
constexpr int kCallsPerClientPerBatch = 10;

[[noreturn]] void Die(const std::string& why) {
  std::cerr << "inspector_bench: " << why << "\n";
  std::exit(1);
}

// What an open page does at each poll: what is new after its cursor, and
// the detail of the newest entry.
class Page {
 public:
  explicit Page(int port) : client_("127.0.0.1", port) {
    client_.set_keep_alive(true);
    client_.set_tcp_nodelay(true);
  }
  void Poll() {
    auto res = client_.Get("/api/requests?after=" + after_);
    if (!res || res->status != 200) Die("a poll failed");
    const size_t at = res->body.find("\"last_id\":") + 10;
    const std::string last = res->body.substr(at, res->body.find(',', at) - at);
    if (last != "0" && !client_.Get("/api/requests/" + last)) Die("a detail failed");
    after_ = last;
    ++polls_;
  }
  long polls() const { return polls_; }

 private:
  httplib::Client client_;
  std::string after_ = "0";
  long polls_ = 0;
};

double ProcessCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs kClients threads that each make |calls| calls to |port|; returns the
// wall time in seconds.
double Batch(int port, const zs::CraftedRequest& req, int calls) {
  std::atomic<int> failures{0};
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < calls; ++i) {
        httplib::SSLClient client("localhost", port);
        client.enable_server_certificate_verification(false);
        httplib::Request r;
        r.method = "POST";
        r.path = req.path;
        for (const auto& h : req.headers) r.headers.emplace(h.first, h.second);
        r.body = req.body;
        auto res = client.send(r);
        if (!res || res->status != 200) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  if (failures != 0) Die("a call failed");
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_InspectorOpenVsClosed(benchmark::State& state) {
  const zs::SimSecret secret = zs::SimSecret::Parse(kSecretLine);
  zs::PlatformSim closed;
  closed.KeepRequests(false);
  zs::PlatformSim open;
  open.KeepRequests(false);
  zs::TrafficLog log(1000);
  open.SetRequestObserver([&log](zs::RecordedRequest r) { log.AddRequest(std::move(r)); });
  if (!closed.Start(0, secret) || !open.Start(0, secret)) Die("cannot start the simulators");
  zs::Inspector inspector(&log, secret, open.port());
  if (!inspector.Start("127.0.0.1", 0)) Die("cannot start the inspector");
  Page page(inspector.port());
  const double poll_interval_s = static_cast<double>(state.range(1)) / 1000.0;

  zs::Envelope env;
  env.corpid = "wwcorp";
  env.agentid = 1000002;
  env.ability_id = "ability-1";
  env.job_info = "job-1";
  env.data = "{\"q\":\"" + std::string(static_cast<size_t>(state.range(0)), 'x') + "\"}";
  const zs::CraftedRequest req =
      zs::CraftApiRequest(secret, zs::PathOfApi("sync_msg"), env.ToJson());

  double closed_s = 0, open_s = 0, closed_cpu = 0, open_cpu = 0;
  double since_poll_s = 0;
  auto closed_batch = [&] {
    const double cpu0 = ProcessCpuSeconds();
    closed_s += Batch(closed.port(), req, kCallsPerClientPerBatch);
    closed_cpu += ProcessCpuSeconds() - cpu0;
  };
  auto open_batch = [&] {
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    Batch(open.port(), req, kCallsPerClientPerBatch);
    since_poll_s += std::chrono::duration<double>(Clock::now() - t0).count();
    for (; since_poll_s >= poll_interval_s; since_poll_s -= poll_interval_s) page.Poll();
    open_s += std::chrono::duration<double>(Clock::now() - t0).count();
    open_cpu += ProcessCpuSeconds() - cpu0;
  };
  long batches = 0;
  for (auto _ : state) {
    // Alternate which goes first, so neither always follows the other.
    if (batches % 2 == 0) {
      closed_batch();
      open_batch();
    } else {
      open_batch();
      closed_batch();
    }
    ++batches;
  }
  const double calls = static_cast<double>(batches) * kClients * kCallsPerClientPerBatch;
  state.counters["closed_per_s"] = calls / closed_s;
  state.counters["open_per_s"] = calls / open_s;
  state.counters["ratio"] = closed_s / open_s;
  state.counters["cpu_ratio"] = closed_cpu / open_cpu;
  state.counters["polls"] = static_cast<double>(page.polls());
}
BENCHMARK(BM_InspectorOpenVsClosed)
    ->Args({1024, 1000})
    ->Args({1024, 50})
    ->Args({64 * 1024, 1000})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// What the gateway's thread pays per request for the log when it hands the
// record over (as "zentro-sim serve" does): cutting long texts, dropping the
// oldest entry of a full ring. The copy made for each round is not timed.
void BM_TrafficLogAdd(benchmark::State& state) {
  const zs::SimSecret secret = zs::SimSecret::Parse(kSecretLine);
  zs::RecordedRequest r;
  r.method = "POST";
  r.target = r.api_path = zs::PathOfApi("sync_msg");
  r.envelope_text = "{\"data\":\"" + std::string(static_cast<size_t>(state.range(0)), 'x') + "\"}";
  r.envelope.data = r.envelope_text;
  r.response_text = r.envelope_text;
  r.body = zs::Pack(secret.AesKey(), r.envelope_text);
  r.headers = zs::CraftApiRequest(secret, r.api_path, "{}").headers;
  r.body_ok = r.envelope_ok = true;
  r.status = 200;
  zs::TrafficLog log(1000);
  for (auto _ : state) {
    state.PauseTiming();
    zs::RecordedRequest copy = r;
    state.ResumeTiming();
    benchmark::DoNotOptimize(log.AddRequest(std::move(copy)));
  }
}
BENCHMARK(BM_TrafficLogAdd)->Arg(1024)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
