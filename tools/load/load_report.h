// The figures of a load run and their two printed forms: a report for people
// and one JSON line for scripts.
#ifndef ZENTRO_TOOLS_LOAD_LOAD_REPORT_H_
#define ZENTRO_TOOLS_LOAD_LOAD_REPORT_H_

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "resource_sample.h"

namespace zentro_load {

struct LatencyStats {
  size_t count = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
};
// Percentiles of |ms| (reordered in place).
LatencyStats Summarize(std::vector<double>* ms);

struct ResourceRow {
  std::string who;
  ResourceSample start, middle, end;  // after warm-up, half-way, at the end
  long peak_rss_kib = 0;
};

struct LoadFigures {
  std::string sim_mode;
  int port = 0;
  int threads = 0;
  long calls_per_thread = 0;
  int warmup = 0;
  long measured_calls = 0;
  double seconds = 0;
  LatencyStats invoke;
  LatencyStats callback;
  // "kind case -> result" and how often; unexpected ones are counted in
  // |unexpected| as well and described in |problems| (the first few).
  std::map<std::string, long> outcomes;
  long unexpected = 0;
  std::vector<std::string> problems;
  int debug_opens = 0;
  long first_debug_open_at = -1;  // measured calls done at the first open
  std::vector<ResourceRow> resources;  // [0] is the load process itself
  bool rss_judged = true;
  long rss_bound_kib = 0;
  int fd_bound = 0;
  std::vector<std::string> failures;  // bounds broken, peers not stopped cleanly

  long RssGrowthKib() const;
  // From half-way to the end: in a long run, where a slow leak shows once
  // the allocator's pools have reached their working size.
  long RssGrowthSecondHalfKib() const;
  int FdGrowth() const;
  bool Passed() const { return unexpected == 0 && failures.empty(); }
};

void PrintReport(std::FILE* out, const LoadFigures& f, bool quiet);
// {"threads":..,"calls":..,"calls_per_s":..,...} on one line.
std::string SummaryJson(const LoadFigures& f);

}  // namespace zentro_load

#endif  // ZENTRO_TOOLS_LOAD_LOAD_REPORT_H_
