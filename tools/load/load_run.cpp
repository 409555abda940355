/*
 * Drives one load run. Each worker thread makes its warm-up calls, then its measured calls. A call
 * is either an API invocation through a SpecSDK handle (the shared one, or the thread's own, which
 * is replaced every handle_calls calls) or a signed callback to the callback server. Every outcome
 * is checked against the prediction of its fault. After warm-up the workers wait at a barrier
 * while Go takes the start sample. A monitor thread then opens debug mode from the half-way point
 * on, takes the middle sample, tracks peak memory and prints progress. Go joins all threads,
 * merges the per-thread results into LoadFigures and adds a failure for any broken growth bound.
 */
#include "load_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ZentroSpecSdk.h"
#include "resource_sample.h"

namespace zentro_load {

namespace {

using Clock = std::chrono::steady_clock;
using Velmora::Zentro::SpecOpenDebugMode;
using Velmora::Zentro::SpecSDK;

// Caps the descriptions kept in problems_; every unexpected outcome is still counted.
constexpr size_t kMaxProblems = 20;

struct ThreadResult {
  // Room for every measured call, written in place: touched up front, so
  // filling them does not show as growth of resident memory during the run.
  std::vector<double> invoke_ms;
  // Both vectors are sized to o_.calls in Go. invokes and callbacks are the next free slot. Each
  // measured call fills exactly one slot of one vector, so neither count can pass calls.
  std::vector<double> callback_ms;
  size_t invokes = 0;
  size_t callbacks = 0;
  std::map<std::string, long> outcomes;
  long unexpected = 0;
  // With --async, done functions on the library's workers write the fields
  // above under |mu|, and the thread waits on |settled| for room in flight.
  std::mutex mu;
  std::condition_variable settled;
  // Async calls that are queued but not yet judged; CallApi keeps it below o_.async.
  int in_flight = 0;
};

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Holds the state of one run; RunLoad builds one and calls Go once.
class Run {
 public:
  explicit Run(const RunSetup& setup) : s_(setup), o_(setup.options) {
    shared_id_ = Identity{"load-shared", 100000, "ab-shared", "job-shared"};
    // Measured calls across all threads, for example 8 threads x 1000 calls = 8000. The monitor's
    // half-way mark and debug-open points are fractions of this number.
    total_ = static_cast<long>(o_.threads) * o_.calls;
  }

  LoadFigures Go();

 private:
  void Worker(int thread, ThreadResult* result);
  void CallApi(int thread, long n, const CallPlan& plan, SpecSDK* sdk, const Identity& id,
               bool measured, ThreadResult* result);
  // Judges one finished call; with |async| the response of a failed call
  // is "" rather than left as it was.
  void Judge(int thread, long n, const CallPlan& plan, const Identity& id,
             const std::string& request, int32_t code, const std::string& response, bool async,
             double ms, bool measured, ThreadResult* result);
  void AwaitInFlight(ThreadResult* result);
  void CallBack(int thread, long n, const CallPlan& plan, bool measured, ThreadResult* result);
  void Count(ThreadResult* result, const std::string& key, bool expected, const std::string& detail);
  void WarmupDone();
  void Monitor();
  void SampleAll(ResourceSample ResourceRow::*which);

  const RunSetup& s_;
  const LoadOptions& o_;
  Identity shared_id_;
  std::unique_ptr<SpecSDK> shared_sdk_;
  long total_ = 0;
  // Judge measures a fault's late_after_s from this time.
  const Clock::time_point began_ = Clock::now();  // before the first call

  std::mutex mu_;  // guards the barrier, the problems and the figures' rows
  std::condition_variable cv_;
  int arrived_ = 0;
  bool released_ = false;
  std::vector<std::string> problems_;
  std::vector<ResourceRow> rows_;

  // Incremented by a worker after each measured call returns; with --async a call counts once it
  // is queued, not once it is judged.
  std::atomic<long> done_{0};
  std::atomic<bool> stop_{false};
  // debug_opens_ and first_debug_open_at_ are written by the monitor only and read by Go after the
  // monitor has been joined.
  int debug_opens_ = 0;
  long first_debug_open_at_ = -1;
  std::vector<std::string> failures_;  // written by the monitor only
};

// An unexpected outcome gets its own key, prefixed "UNEXPECTED ". Callers that may race hold
// result->mu, and this takes mu_ inside it. So code that holds mu_ must never wait for a result's
// mu.
void Run::Count(ThreadResult* result, const std::string& key, bool expected,
                const std::string& detail) {
  ++result->outcomes[expected ? key : "UNEXPECTED " + key];
  if (expected) return;
  ++result->unexpected;
  std::lock_guard<std::mutex> lock(mu_);
  if (problems_.size() < kMaxProblems) problems_.push_back(detail);
}

// The request sits in a shared_ptr so the async done function can still read it after this frame
// returns. The payload seed o_.seed + n repeats the same bytes for the same call number.
void Run::CallApi(int thread, long n, const CallPlan& plan, SpecSDK* sdk, const Identity& id,
                  bool measured, ThreadResult* result) {
  auto request = std::make_shared<const std::string>(
      MakePayload(thread, n, plan.payload, o_.seed + n));
  const auto start = Clock::now();
  if (o_.async > 0) {
    {
      std::unique_lock<std::mutex> lock(result->mu);
      // Takes a slot: waits until fewer than o_.async calls of this thread are pending.
      result->settled.wait(lock, [&] { return result->in_flight < o_.async; });
      ++result->in_flight;
    }
    for (;;) {
      const int32_t queued = sdk->InvokeAsync(
          plan.api, *request,
          [this, thread, n, plan, id, measured, result, request,
           start](const Velmora::Zentro::SpecResult& r) {
            const double ms = MillisSince(start);
            std::lock_guard<std::mutex> lock(result->mu);
            // A failed async call passes "" as its response, so Judge skips the untouched check
            // for it.
            Judge(thread, n, plan, id, *request, r.status(), r.status() == 0 ? r.response() : "",
                  true, ms, measured, result);
            --result->in_flight;
            result->settled.notify_all();
          });
      // Once the call is queued, the done function judges it and frees the slot.
      if (queued == 0) return;
      {
        // The process-wide queue is full: back-pressure, not a fault.
        std::lock_guard<std::mutex> lock(result->mu);
        if (queued != Velmora::Zentro::kSpecErrAsyncRefused) {
          Count(result, "InvokeAsync -> " + std::to_string(queued), false,
                "thread " + std::to_string(thread) + " call " + std::to_string(n) + " not queued");
          --result->in_flight;
          return;
        }
        // A refusal keeps the slot and counts as an expected outcome. The call is tried again
        // after 1 ms.
        ++result->outcomes["InvokeAsync refused (queue full), queued again"];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The marker lets Judge tell whether a failed synchronous call wrote into the response.
  std::string response = "untouched";
  const int32_t code = sdk->Invoke(plan.api, *request, &response);
  Judge(thread, n, plan, id, *request, code, response, false, MillisSince(start), measured, result);
}

void Run::AwaitInFlight(ThreadResult* result) {
  std::unique_lock<std::mutex> lock(result->mu);
  result->settled.wait(lock, [&] { return result->in_flight == 0; });
}

// The expected status is the fault's code, or 0 for a clean call. A fault's late_code is accepted
// instead once late_after_s seconds have passed since began_. For example, with late_after_s 30,
// late_code returned at 31 s is expected, while at 10 s it is reported against code. A success
// must then echo this identity and request, or, for a replayed fault, be some earlier echo.
void Run::Judge(int thread, long n, const CallPlan& plan, const Identity& id,
                const std::string& request, int32_t code, const std::string& response,
                bool async, double ms, bool measured, ThreadResult* result) {
  const InvokeFault* fault = plan.fault < 0 ? nullptr : &s_.faults[plan.fault];
  int32_t want = fault == nullptr ? 0 : fault->code;
  if (fault != nullptr && fault->late_code != 0 && code == fault->late_code &&
      std::chrono::duration<double>(Clock::now() - began_).count() >= fault->late_after_s) {
    want = fault->late_code;
  }
  bool ok = code == want;
  std::string why = ok ? "" : "status " + std::to_string(code) + ", expected " + std::to_string(want);
  if (ok && code == 0 && (fault == nullptr || fault->echo)) {
    ok = IsEchoOf(response, id, request, &why);
  } else if (ok && code == 0 && fault->replayed) {
    ok = IsSomeEcho(response);
    // why is set even on success; Count uses it only when ok is false.
    why = "a replayed answer that is no earlier echo";
  } else if (ok && code != 0 && !async && response != "untouched") {
    ok = false;
    why = "a failed call wrote the response";
  }
  const std::string name = fault == nullptr ? "clean" : fault->name;
  Count(result, "invoke " + name + " -> " + std::to_string(code), ok,
        "thread " + std::to_string(thread) + " call " + std::to_string(n) + " " + plan.api + " (" +
            name + ", " + std::to_string(plan.payload) + " B): " + why);
  // With async this runs under result->mu, in the done function on a library worker.
  if (measured) result->invoke_ms[result->invokes++] = ms;
}

// The case index is plan.fault, or 0 when the plan names none. The identity, the payload and
// req_id (for example "cb3x17") vary by thread and call. A case without a fault must also get
// kAcceptedReply back.
void Run::CallBack(int thread, long n, const CallPlan& plan, bool measured, ThreadResult* result) {
  const CallbackCase& c = CallbackCases()[plan.fault < 0 ? 0 : plan.fault];
  const Identity id{"cb-corp-" + std::to_string(thread), 2000u + static_cast<uint32_t>(thread),
                    "cb-ability", "cb-job-" + std::to_string(n)};
  zentro_sim::CallbackOptions options;
  options.fault = c.fault;
  options.req_id = "cb" + std::to_string(thread) + "x" + std::to_string(n);
  // Generous: under a sanitizer a callback with a large body takes a while.
  options.timeout_ms = 120000;
  const std::string fields =
      CallbackFields(id, MakePayload(thread, n, plan.payload, o_.seed + n));
  const auto start = Clock::now();
  const zentro_sim::CallbackReply reply =
      zentro_sim::SendCallback(s_.callback_url, s_.secret, fields, options);
  const double ms = MillisSince(start);

  bool ok = reply.as_expected;
  std::string why = reply.problem;
  // An accepted callback's reply tells how the server's own API call went.
  if (ok && c.fault == zentro_sim::CallbackFault::kNone && reply.plain != kAcceptedReply) {
    ok = false;
    why = "reply " + reply.plain;
  }
  const std::string got = reply.responded ? "zt-status " + reply.zt_status : "no reply";
  // Done functions of this thread's async calls may write the same result at the same time.
  std::unique_lock<std::mutex> counting(result->mu);
  Count(result, std::string("callback ") + c.name + " -> " + got, ok,
        "thread " + std::to_string(thread) + " callback " + std::to_string(n) + " (" + c.name +
            ", " + std::to_string(plan.payload) + " B): " + why);
  if (measured) result->callback_ms[result->callbacks++] = ms;
}

// The barrier between warm-up and measured calls. Go waits until arrived_ equals the thread count,
// so every worker must arrive once. Each worker then waits until Go sets released_.
void Run::WarmupDone() {
  std::unique_lock<std::mutex> lock(mu_);
  ++arrived_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return released_; });
}

// The first shared_threads threads use the shared handle. The others own a handle, replaced when n
// is a multiple of handle_calls: with 100, new handles are made at n = 0, 100, 200 and so on, each
// with the next generation in its identity.
void Run::Worker(int thread, ThreadResult* result) {
  PlanSource plans(o_, s_.faults, s_.clean_apis, thread);
  const bool shared = thread < o_.shared_threads;
  std::unique_ptr<SpecSDK> own;
  Identity own_id;
  long generation = 0;
  const long all = o_.warmup + o_.calls;
  for (long n = 0; n < all; ++n) {
    if (n == o_.warmup) {
      // No warm-up call may still be pending when Go takes the start sample.
      AwaitInFlight(result);
      WarmupDone();
    }
    const bool measured = n >= o_.warmup;
    // The first call carries the largest payload, so the warm-up has seen
    // every size before memory is first sampled.
    const CallPlan plan = plans.Next(n == 0);
    if (plan.callback) {
      CallBack(thread, n, plan, measured, result);
    } else if (shared) {
      CallApi(thread, n, plan, shared_sdk_.get(), shared_id_, measured, result);
    } else {
      if (!own || n % o_.handle_calls == 0) {
        // The old handle is destroyed before the new one is made, so a thread owns at most one
        // handle at a time.
        own.reset();
        ++generation;
        own_id = Identity{"load-t" + std::to_string(thread) + "-h" + std::to_string(generation),
                          1000u + static_cast<uint32_t>(thread), "ab-" + std::to_string(thread),
                          "job-" + std::to_string(generation)};
        own = std::make_unique<SpecSDK>(own_id.corpid, own_id.agentid, own_id.ability_id,
                                        own_id.job_info);
      }
      CallApi(thread, n, plan, own.get(), own_id, measured, result);
    }
    // Only measured calls count toward the monitor's thresholds and measured_calls.
    if (measured) done_.fetch_add(1);
  }
  // Its own handle may go now; its calls in flight hold copies.
  AwaitInFlight(result);
}

// Row 0 is sampled with pid 0 and row i with the pid of peers[i - 1]; Go builds the rows in that
// order. The member pointer chooses the start, middle or end sample, and the peak is updated as
// well.
void Run::SampleAll(ResourceSample ResourceRow::*which) {
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = 0; i < rows_.size(); ++i) {
    const pid_t pid = i == 0 ? 0 : s_.peers[i - 1].second;
    rows_[i].*which = SampleResources(pid);
    rows_[i].peak_rss_kib = std::max(rows_[i].peak_rss_kib, (rows_[i].*which).rss_kib);
  }
}

// Opens debug mode from a thread of its own while the workers call, samples
// the half-way figures, keeps the peak and prints progress.
void Run::Monitor() {
  const long half = total_ / 2;
  std::vector<long> opens_at;
  // The opens are spread evenly from half-way to the end: with total_ 8000 and 4 opens, at 4000,
  // 5000, 6000 and 7000 calls done. Zero opens leaves the list empty and skips the division.
  for (int k = 0; k < o_.debug_opens; ++k) opens_at.push_back(half + k * (total_ - half) / o_.debug_opens);
  bool middle_taken = false;
  auto last_peak = Clock::now();
  auto last_progress = Clock::now();
  const auto started = Clock::now();
  // At most one debug open is handled per 5 ms pass, and the loop ends as soon as stop_ is set.
  // debug_opens_ counts only the opens that actually happened.
  for (size_t next_open = 0; !stop_.load(); std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    const long done = done_.load();
    if (!middle_taken && done >= half) {
      SampleAll(&ResourceRow::middle);
      middle_taken = true;
    }
    if (next_open < opens_at.size() && done >= opens_at[next_open]) {
      // Same secret as the key file, so every prediction holds either way;
      // what changes is the route and the record each new handle binds to.
      const std::string access = "load-access-" + std::to_string(next_open);
      if (!SpecOpenDebugMode(s_.secret.DebugToken(), access)) {
        failures_.push_back("SpecOpenDebugMode refused a valid token");
      }
      if (first_debug_open_at_ < 0) first_debug_open_at_ = done;
      ++debug_opens_;
      ++next_open;
    }
    const auto now = Clock::now();
    // Every 200 ms, only the peak is updated; the sample itself is not kept.
    if (now - last_peak > std::chrono::milliseconds(200)) {
      last_peak = now;
      std::lock_guard<std::mutex> lock(mu_);
      for (size_t i = 0; i < rows_.size(); ++i) {
        const ResourceSample r = SampleResources(i == 0 ? 0 : s_.peers[i - 1].second);
        rows_[i].peak_rss_kib = std::max(rows_[i].peak_rss_kib, r.rss_kib);
      }
    }
    // More than 10 s have passed by now, so secs is never zero.
    if (!o_.quiet && now - last_progress > std::chrono::seconds(10)) {
      last_progress = now;
      const double secs = std::chrono::duration<double>(now - started).count();
      const ResourceSample self = SampleResources();
      std::fprintf(stderr, "zentro-load: %ld/%ld calls, %.0f calls/s, rss %ld KiB, %d fds\n", done,
                   total_, static_cast<double>(done) / secs, self.rss_kib, self.fds);
    }
  }
}

// Row order must match peers, because SampleAll and the monitor find a row's pid by its index.
LoadFigures Run::Go() {
  rows_.push_back(ResourceRow{"load (this process)", {}, {}, {}, 0});
  for (const auto& p : s_.peers) rows_.push_back(ResourceRow{p.first, {}, {}, {}, 0});

  shared_sdk_ = std::make_unique<SpecSDK>(shared_id_.corpid, shared_id_.agentid,
                                          shared_id_.ability_id, shared_id_.job_info);
  std::vector<ThreadResult> results(static_cast<size_t>(o_.threads));
  for (ThreadResult& r : results) {
    // Touched up front, before the start sample, as the field comment in ThreadResult requires.
    r.invoke_ms.assign(static_cast<size_t>(o_.calls), 0.0);
    r.callback_ms.assign(static_cast<size_t>(o_.calls), 0.0);
  }
  std::vector<std::thread> workers;
  for (int t = 0; t < o_.threads; ++t) {
    workers.emplace_back([this, t, &results] { Worker(t, &results[static_cast<size_t>(t)]); });
  }
  {
    std::unique_lock<std::mutex> lock(mu_);
    // Returns once every worker has finished warm-up and is blocked in WarmupDone.
    cv_.wait(lock, [&] { return arrived_ == o_.threads; });
  }
  SampleAll(&ResourceRow::start);
  const auto start = Clock::now();
  // The start sample and the start time are taken before release, and the monitor is already
  // running when the workers go on. So seconds covers only the measured calls.
  std::thread monitor([this] { Monitor(); });
  {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
  for (std::thread& w : workers) w.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stop_.store(true);
  monitor.join();
  // The shared handle is freed before the end sample, so the end figures show its release.
  shared_sdk_.reset();
  SampleAll(&ResourceRow::end);

  LoadFigures f;
  f.sim_mode = SimModeName(o_.sim);
  f.threads = o_.threads;
  f.calls_per_thread = o_.calls;
  f.warmup = o_.warmup;
  f.measured_calls = done_.load();
  f.seconds = seconds;
  std::vector<double> invoke_ms, callback_ms;
  for (ThreadResult& r : results) {
    // Only the filled prefix of each buffer is copied.
    invoke_ms.insert(invoke_ms.end(), r.invoke_ms.begin(),
                     r.invoke_ms.begin() + static_cast<long>(r.invokes));
    callback_ms.insert(callback_ms.end(), r.callback_ms.begin(),
                       r.callback_ms.begin() + static_cast<long>(r.callbacks));
    for (const auto& o : r.outcomes) f.outcomes[o.first] += o.second;
    f.unexpected += r.unexpected;
  }
  f.invoke = Summarize(&invoke_ms);
  f.callback = Summarize(&callback_ms);
  f.problems = problems_;
  f.debug_opens = debug_opens_;
  f.first_debug_open_at = first_debug_open_at_;
  f.resources = rows_;
  f.failures = failures_;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Sanitizer builds still report memory growth, but it does not count toward the result.
  f.rss_judged = false;
#endif
  f.rss_bound_kib = o_.max_rss_growth_kib;
  f.fd_bound = o_.max_fd_growth;
  // Growth equal to a bound passes; only growth above it adds a failure.
  if (f.rss_judged && f.RssGrowthKib() > f.rss_bound_kib) {
    f.failures.push_back("resident memory grew by " + std::to_string(f.RssGrowthKib()) +
                         " KiB, more than the " + std::to_string(f.rss_bound_kib) + " KiB allowed");
  }
  if (f.FdGrowth() > f.fd_bound) {
    f.failures.push_back("open descriptors grew by " + std::to_string(f.FdGrowth()) +
                         ", more than the " + std::to_string(f.fd_bound) + " allowed");
  }
  return f;
}

}  // namespace

LoadFigures RunLoad(const RunSetup& setup) {
  Run run(setup);
  return run.Go();
}

}  // namespace zentro_load
