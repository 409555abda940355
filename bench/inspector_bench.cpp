// The gateway's throughput with the inspector open and a page polling, side
// by side with the same gateway without it. Two simulators run in this
// process, each on a free port: a plain one, and one that logs every request
// into a traffic log served by an inspector, with a poller that does what an
// open page does (asks for what is new after its cursor, and for the detail
// of the newest entry). Two client threads post crafted requests, one new
// TLS connection per call as the library makes them, in alternating batches
// to the two gateways, so that a busy machine slows both alike.
//
// Counters of BM_InspectorOpenVsClosed:
//   closed_per_s   calls per second answered by the plain gateway
//   open_per_s     the same with the inspector open and the page polling
//   ratio          open_per_s / closed_per_s (the goal: at least 0.95)
// Arguments: request payload bytes, and the poll interval in milliseconds
// (1000 is the page's own; 50 is a far busier page).
//
//   build/bench/inspector_bench --benchmark_min_time=5
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

// What an open page does: polls for new entries and shows the newest one.
class PagePoller {
 public:
  PagePoller(int port, int interval_ms) : port_(port), interval_ms_(interval_ms) {
    thread_ = std::thread([this] { Run(); });
  }
  ~PagePoller() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  long polls() const { return polls_; }

 private:
  void Run() {
    httplib::Client client("127.0.0.1", port_);  // keep-alive, as a browser
    client.set_keep_alive(true);
    std::string after = "0";
    std::unique_lock<std::mutex> lock(mu_);
    while (!cv_.wait_for(lock, std::chrono::milliseconds(interval_ms_), [this] { return stop_; })) {
      lock.unlock();
      auto res = client.Get("/api/requests?after=" + after);
      if (res && res->status == 200) {
        const size_t at = res->body.find("\"last_id\":");
        const std::string last = res->body.substr(at + 10, res->body.find(',', at) - at - 10);
        if (last != "0") client.Get("/api/requests/" + last);
        after = last;
        ++polls_;
      }
      lock.lock();
    }
  }

  int port_;
  int interval_ms_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::atomic<long> polls_{0};
  std::thread thread_;
};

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
  open.SetRequestObserver([&log](const zs::RecordedRequest& r) { log.AddRequest(r); });
  if (!closed.Start(0, secret) || !open.Start(0, secret)) Die("cannot start the simulators");
  zs::Inspector inspector(&log, secret, open.port());
  if (!inspector.Start("127.0.0.1", 0)) Die("cannot start the inspector");
  PagePoller page(inspector.port(), static_cast<int>(state.range(1)));

  zs::Envelope env;
  env.corpid = "wwcorp";
  env.agentid = 1000002;
  env.ability_id = "ability-1";
  env.job_info = "job-1";
  env.data = "{\"q\":\"" + std::string(static_cast<size_t>(state.range(0)), 'x') + "\"}";
  const zs::CraftedRequest req =
      zs::CraftApiRequest(secret, zs::PathOfApi("sync_msg"), env.ToJson());

  double closed_s = 0, open_s = 0;
  long batches = 0;
  for (auto _ : state) {
    // Alternate which goes first, so neither always follows the other.
    if (batches % 2 == 0) {
      closed_s += Batch(closed.port(), req, kCallsPerClientPerBatch);
      open_s += Batch(open.port(), req, kCallsPerClientPerBatch);
    } else {
      open_s += Batch(open.port(), req, kCallsPerClientPerBatch);
      closed_s += Batch(closed.port(), req, kCallsPerClientPerBatch);
    }
    ++batches;
  }
  const double calls = static_cast<double>(batches) * kClients * kCallsPerClientPerBatch;
  state.counters["closed_per_s"] = calls / closed_s;
  state.counters["open_per_s"] = calls / open_s;
  state.counters["ratio"] = closed_s / open_s;
  state.counters["polls"] = static_cast<double>(page.polls());
}
BENCHMARK(BM_InspectorOpenVsClosed)
    ->Args({1024, 1000})
    ->Args({1024, 50})
    ->Args({64 * 1024, 1000})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
