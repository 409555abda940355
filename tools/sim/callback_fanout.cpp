// Callbacks to several replicas of a program at once, with a share of exact
// replays sent to another replica than the original: what a load balancer in
// front of replicas sees when a recorded callback is played back. The
// replies are counted as the platform reads them.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "platform_sim.h"

namespace zentro_sim {
namespace {

struct Delivery {
  size_t callback;  // index into the crafted callbacks
  size_t target;
  bool replay;
};

// "http://host:port/path" into the client's authority and the path.
bool SplitUrl(const std::string& url, std::string* authority, std::string* path) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) return false;
  const size_t slash = url.find('/', scheme.size());
  *authority = url.substr(0, slash);
  *path = slash == std::string::npos ? "/" : url.substr(slash);
  return true;
}

// The order of deliveries: every callback once, to the replicas in turn, and
// |replays| copies of earlier ones, each to another replica than its
// original and placed at a random point after it.
std::vector<Delivery> Plan(size_t distinct, size_t replays, size_t targets, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::pair<double, Delivery>> keyed;
  keyed.reserve(distinct + replays);
  for (size_t i = 0; i < distinct; ++i) {
    keyed.push_back({static_cast<double>(i), Delivery{i, i % targets, false}});
  }
  for (size_t r = 0; r < replays; ++r) {
    const size_t original = random() % distinct;
    const size_t shift = targets > 1 ? 1 + random() % (targets - 1) : 0;
    const double after =
        std::uniform_real_distribution<double>(0.5, static_cast<double>(distinct - original))(
            random);
    keyed.push_back({static_cast<double>(original) + after,
                     Delivery{original, (original % targets + shift) % targets, true}});
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Delivery> plan;
  plan.reserve(keyed.size());
  for (const auto& k : keyed) plan.push_back(k.second);
  return plan;
}

}  // namespace

bool FanOutReport::as_expected() const {
  return distinct > 0 && failed == 0 && accepted == distinct && refused == replays;
}

FanOutReport FanOutCallbacks(const SimSecret& secret, const std::string& fields_json,
                             const CallbackOptions& options, const FanOutOptions& fan) {
  FanOutReport report;
  report.targets.resize(fan.targets.size());
  std::vector<std::pair<std::string, std::string>> endpoints;
  for (size_t t = 0; t < fan.targets.size(); ++t) {
    report.targets[t].url = fan.targets[t];
    std::string authority, path;
    if (!SplitUrl(fan.targets[t], &authority, &path)) {
      report.problem = "target URL must start with http://";
      return report;
    }
    endpoints.emplace_back(authority, path);
  }
  if (endpoints.empty() || fan.count == 0 || fan.replay_percent > 100) {
    report.problem = "nothing to send";
    return report;
  }
  report.replays = fan.count * fan.replay_percent / 100;
  report.distinct = fan.count - report.replays;
  if (report.distinct == 0) {
    report.problem = "a replay needs an original: lower the replay share";
    return report;
  }
  std::vector<CallbackRequest> crafted;
  crafted.reserve(report.distinct);
  for (size_t i = 0; i < report.distinct; ++i) {
    crafted.push_back(CraftCallback(secret, fields_json, options));
  }
  const std::vector<Delivery> plan =
      Plan(report.distinct, report.replays, endpoints.size(), fan.seed);

  std::atomic<size_t> next{0};
  std::mutex mu;  // guards the counts and the first problem
  const auto worker = [&] {
    // One kept connection per replica and worker, as a platform sender
    // would hold them.
    std::vector<std::unique_ptr<httplib::Client>> clients;
    for (const auto& e : endpoints) {
      clients.push_back(std::make_unique<httplib::Client>(e.first));
      const time_t sec = options.timeout_ms / 1000;
      const time_t usec = (options.timeout_ms % 1000) * 1000;
      clients.back()->set_connection_timeout(sec, usec);
      clients.back()->set_read_timeout(sec, usec);
      clients.back()->set_write_timeout(sec, usec);
      clients.back()->set_keep_alive(true);
      // Headers and body go out in separate writes: without this, each
      // request would wait for the replica's delayed acknowledgement.
      clients.back()->set_tcp_nodelay(true);
    }
    for (size_t at = next++; at < plan.size(); at = next++) {
      const Delivery& d = plan[at];
      const CallbackRequest& req = crafted[d.callback];
      httplib::Request http;
      http.method = req.method;
      http.path = endpoints[d.target].second;
      for (const auto& h : req.headers) http.headers.emplace(h.first, h.second);
      http.body = req.body;
      httplib::Response res;
      httplib::Error err = httplib::Error::Success;
      const auto sent = std::chrono::steady_clock::now();
      FanOutDelivery done;
      done.callback = d.callback;
      done.target = d.target;
      done.replay = d.replay;
      done.request = &req;
      if (!clients[d.target]->send(http, res, err)) {
        done.problem = "no response (" + httplib::to_string(err) + ")";
        done.reply.problem = done.problem;
      } else {
        done.reply = CheckCallbackReply(secret, options, res.status,
                                        HeaderList(res.headers.begin(), res.headers.end()),
                                        res.body);
        const CallbackReply& r = done.reply;
        if (r.http_status != 200) {
          done.problem = "HTTP status " + std::to_string(r.http_status);
        } else if (r.zt_status == "0" && r.version_ok && r.signature_ok && r.body_ok) {
          done.outcome = FanOutDelivery::Outcome::kAccepted;
        } else if (r.zt_status == "2" && res.body.empty()) {
          done.outcome = FanOutDelivery::Outcome::kRefused;
        } else {
          done.problem = "reply zt-status \"" + r.zt_status + "\" that does not verify";
        }
      }
      const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - sent);
      done.latency_us =
          static_cast<uint32_t>(std::min<int64_t>(took.count(), std::numeric_limits<uint32_t>::max()));
      if (fan.on_delivery) fan.on_delivery(done);
      std::lock_guard<std::mutex> lock(mu);
      report.latency_us.push_back(done.latency_us);
      FanOutReport::Target& t = report.targets[d.target];
      if (done.outcome == FanOutDelivery::Outcome::kFailed) {
        ++report.failed;
        ++t.failed;
        if (report.problem.empty()) report.problem = t.url + ": " + done.problem;
      } else if (done.outcome == FanOutDelivery::Outcome::kAccepted) {
        ++report.accepted;
        ++t.accepted;
      } else {
        ++report.refused;
        ++t.refused;
      }
    }
  };
  std::vector<std::thread> workers;
  for (size_t w = 0; w < std::max<size_t>(fan.concurrency, 1); ++w) workers.emplace_back(worker);
  for (std::thread& w : workers) w.join();
  if (report.problem.empty() && !report.as_expected()) {
    report.problem = "accepted " + std::to_string(report.accepted) + " of " +
                     std::to_string(report.distinct) + " distinct callbacks, refused " +
                     std::to_string(report.refused) + " of " + std::to_string(report.replays) +
                     " replays";
  }
  return report;
}

}  // namespace zentro_sim
