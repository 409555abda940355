/*
 * Checks that several callback server replicas share one replay memory. A Redis server is started
 * in a fresh private folder under /tmp, listening on a Unix socket only, and the replicas are
 * started with that socket as their replay store. The simulator's FanOutCallbacks then sends
 * distinct callbacks and replays of them to another replica. Next, each replica's memory use and
 * descriptor count are sampled, everything is stopped, and the refusals are counted from the
 * replicas' logs. RunReplicas writes a report and returns 0 on pass, 1 on fail and 2 when setup
 * fails. Folder deletes the folder and its files on every return.
 */
#include "load_replicas.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_program.h"
#include "load_peers.h"
#include "resource_sample.h"

namespace zentro_load {
namespace {

// How often |needle| starts a line of the file at |path|, after "callback
// rejected: " (the example server's line for a refused callback).
size_t CountRejections(const std::string& path, const std::string& status) {
  // A file that cannot be opened counts 0.
  std::ifstream in(path);
  const std::string needle = "status=" + status;
  size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    // The line must begin with the 19-character prefix and end with "status=" plus the status. For
    // example, "callback rejected: replay status=-10011" counts for "-10011".
    if (line.compare(0, 19, "callback rejected: ") == 0 && line.size() >= needle.size() &&
        line.compare(line.size() - needle.size(), needle.size(), needle) == 0) {
      ++n;
    }
  }
  return n;
}

// |program| as a path: a bare name is looked up in PATH, as a shell would.
std::string FindProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  // Each PATH entry is tried in order, and empty entries are skipped. With PATH
  // "/opt/bin::/usr/bin", it tries /opt/bin/redis-server and then /usr/bin/redis-server. The loop
  // ends once start passes the end of the string.
  for (size_t start = 0; start <= dirs.size();) {
    const size_t colon = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, colon - start) + "/" + program;
    if (colon > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  // If nothing is found, the bare name is returned, and running it then fails.
  return program;
}

double Percentile(std::vector<uint32_t> values, double share) {
  if (values.empty()) return 0;
  // The values are microseconds and the result is milliseconds. The index is floor(share × count),
  // capped at the last index. With 200 values, 0.99 picks index 198 and 0.50 picks index 100. The
  // vector is a copy, so nth_element does not reorder the caller's latencies.
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(share * values.size()));
  std::nth_element(values.begin(), values.begin() + at, values.end());
  return values[at] / 1000.0;
}

// The run's folder and what lives in it (files only), removed at the end.
struct Folder {
  std::string path;
  // Only files are removed. rmdir then needs the folder to be otherwise empty.
  ~Folder() {
    if (path.empty()) return;
    if (DIR* dir = opendir(path.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") unlink((path + "/" + name).c_str());
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  }
};

}  // namespace

int RunReplicas(const LoadOptions& options, const zentro_sim::SimSecret& secret,
                std::FILE* report) {
  // Declared first, so it is destroyed last, after the child process objects that use its files.
  Folder folder;
  char templ[] = "/tmp/zentro-load-replicas-XXXXXX";
  if (mkdtemp(templ) == nullptr) {
    std::fprintf(report, "FAIL: cannot make a private folder under /tmp\n");
    return 2;
  }
  folder.path = templ;
  const std::string socket = folder.path + "/redis.sock";

  // Redis on a Unix socket only, nothing written to disk.
  ChildProgram redis;
  // With port 0, Redis opens no TCP listener. Mode 700 limits the socket to this user. An empty
  // --save and appendonly no keep the data in memory only.
  if (!redis.Start({FindProgram(options.redis_server), "--port", "0", "--unixsocket", socket,
                    "--unixsocketperm", "700", "--dir", folder.path, "--save", "",
                    "--appendonly", "no"},
                   -1)) {
    std::fprintf(report, "FAIL: cannot run %s\n", options.redis_server.c_str());
    return 2;
  }
  std::string line;
  // Waits for Redis to be ready before any replica tries to connect to its socket.
  if (!redis.ReadLineContaining("ready to accept connections", 20000, &line)) {
    std::fprintf(report, "FAIL: %s did not start\n", options.redis_server.c_str());
    return 2;
  }
  const int redis_log = open((folder.path + "/redis.log").c_str(),
                             O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  redis.ForwardOutputTo(redis_log);

  std::vector<std::unique_ptr<CallbackServer>> replicas;
  std::vector<std::string> logs;
  std::vector<int> log_fds;
  zentro_sim::FanOutOptions fan;
  for (int i = 0; i < options.replicas; ++i) {
    logs.push_back(folder.path + "/replica-" + std::to_string(i + 1) + ".log");
    log_fds.push_back(
        open(logs.back().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    replicas.push_back(std::make_unique<CallbackServer>());
    // Each replica has its own log but shares the one socket. The logs are what the rejection
    // counts are read from later.
    const std::string why = replicas.back()->Start(options.callback_server, log_fds.back(),
                                                   {"--replay-store", "unix://" + socket});
    if (!why.empty()) {
      std::fprintf(report, "FAIL: replica %d: %s\n", i + 1, why.c_str());
      // Stops the replicas started so far before giving up.
      for (auto& r : replicas) r->Stop();
      return 2;
    }
    // The targets are in replica order. The report matches r.targets[i] with logs[i] and
    // samples[i].
    fan.targets.push_back(replicas.back()->url());
  }
  fan.count = static_cast<size_t>(options.replica_callbacks);
  fan.concurrency = static_cast<size_t>(options.threads);
  fan.replay_percent = static_cast<size_t>(options.replay_share);
  // The seed is cut to 32 bits for the fan-out.
  fan.seed = static_cast<uint32_t>(options.seed);

  zentro_sim::CallbackOptions callback;
  const auto started = std::chrono::steady_clock::now();
  const zentro_sim::FanOutReport r = zentro_sim::FanOutCallbacks(
      secret, R"({"corpid":"load-corp","agentid":7,"data":"replica event"})", callback, fan);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::vector<ResourceSample> samples;
  // Sampled after the fan-out and before Stop, while the replica processes still exist.
  for (const auto& replica : replicas) samples.push_back(SampleResources(replica->pid()));
  std::vector<std::string> stops;
  for (auto& replica : replicas) stops.push_back(replica->Stop());
  redis.Stop(5000);
  // The logs are read only after every replica and Redis are stopped and the descriptors are
  // closed.
  for (int fd : log_fds) close(fd);
  close(redis_log);

  size_t store_errors = 0;
  size_t replays_refused = 0;
  for (const std::string& log : logs) {
    store_errors += CountRejections(log, "-10014");
    replays_refused += CountRejections(log, "-10011");
  }
  // As an example, 7000 distinct callbacks and 3000 replays make 10000 sent. Sent over 4 s, that
  // reports 2500 calls/s.
  const size_t sent = r.distinct + r.replays;
  std::fprintf(report,
               "replicas: %d sharing unix://%s\n"
               "callbacks: %zu (%zu distinct, %zu replays to another replica), %d at a time\n"
               "accepted: %zu\nreplays refused: %zu\nstore errors: %zu\nfailed: %zu\n"
               "calls/s: %.0f\nlatency p50: %.2f ms\nlatency p99: %.2f ms\n",
               options.replicas, socket.c_str(), sent, r.distinct, r.replays, options.threads,
               r.accepted, replays_refused, store_errors, r.failed,
               seconds > 0 ? sent / seconds : 0.0, Percentile(r.latency_us, 0.50),
               Percentile(r.latency_us, 0.99));
  for (size_t i = 0; i < replicas.size(); ++i) {
    std::fprintf(report,
                 "replica %zu: accepted %zu, replays refused %zu, store errors %zu, "
                 "rss %ld KiB, descriptors %d\n",
                 i + 1, r.targets[i].accepted, CountRejections(logs[i], "-10011"),
                 CountRejections(logs[i], "-10014"), samples[i].rss_kib, samples[i].fds);
  }
  // A pass needs exactly as many refused replays as replays sent, so 3000 replays with 2999
  // refusals fails. It also needs no store errors, the fan-out's own verdict, and a clean stop of
  // every replica.
  bool ok = r.as_expected() && replays_refused == r.replays && store_errors == 0;
  for (const std::string& stop : stops) {
    if (!stop.empty()) {
      std::fprintf(report, "FAIL: %s\n", stop.c_str());
      ok = false;
    }
  }
  // The problem text is only reported. Whether the run passes was already decided above.
  if (!r.problem.empty()) std::fprintf(report, "problem: %s\n", r.problem.c_str());
  std::fprintf(report, "result: %s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}

}  // namespace zentro_load
