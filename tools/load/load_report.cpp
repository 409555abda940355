/*
 * Turns a run's figures into numbers and text: latency percentiles, resource growth, a report for
 * people and one JSON line. Summarize reorders the vector it is given, because it finds the
 * percentiles in place. PrintReport writes the full report only when quiet is false, and always
 * ends with the summary-json line from SummaryJson, so scripts find that line in both cases. Every
 * growth figure is taken from resources[0], the load process itself.
 */
#include "load_report.h"

#include <algorithm>
#include <sstream>

namespace zentro_load {

namespace {

// The index is floor(q * size), capped at size - 1: with 10 values, q = 0.99 gives 9 (the largest)
// and q = 0.5 gives 5 (the sixth smallest). nth_element only puts element i in its sorted place.
// The vector must not be empty, which Summarize ensures.
double Percentile(std::vector<double>* v, double q) {
  const size_t i = std::min(v->size() - 1, static_cast<size_t>(q * static_cast<double>(v->size())));
  std::nth_element(v->begin(), v->begin() + static_cast<long>(i), v->end());
  return (*v)[i];
}

// Prints as "1234 KiB/17 fds", or "-" for a sample that was never taken.
std::string Sample(const ResourceSample& s) {
  if (!s.valid) return "-";
  return std::to_string(s.rss_kib) + " KiB/" + std::to_string(s.fds) + " fds";
}

// Each field starts with a comma, so an earlier field must already be written. An invalid sample
// shows as -1 in both fields.
void JsonSample(std::ostringstream& j, const char* name, const ResourceSample& s) {
  j << ",\"" << name << "_rss_kib\":" << (s.valid ? s.rss_kib : -1) << ",\"" << name
    << "_fds\":" << (s.valid ? s.fds : -1);
}

}  // namespace

// An empty input leaves every figure at zero. The maximum is read before the percentiles reorder
// the vector, though reordering would not change it.
LatencyStats Summarize(std::vector<double>* ms) {
  LatencyStats s;
  s.count = ms->size();
  if (ms->empty()) return s;
  s.max_ms = *std::max_element(ms->begin(), ms->end());
  s.p50_ms = Percentile(ms, 0.50);
  s.p99_ms = Percentile(ms, 0.99);
  return s;
}

// Growth from the sample after warm-up to the sample at the end, or 0 when there are no rows.
long LoadFigures::RssGrowthKib() const {
  if (resources.empty()) return 0;
  return resources[0].end.rss_kib - resources[0].start.rss_kib;
}

// Zero when the monitor never took the half-way sample, for example in a run too short to reach
// it.
long LoadFigures::RssGrowthSecondHalfKib() const {
  if (resources.empty() || !resources[0].middle.valid) return 0;
  return resources[0].end.rss_kib - resources[0].middle.rss_kib;
}

int LoadFigures::FdGrowth() const {
  if (resources.empty()) return 0;
  return resources[0].end.fds - resources[0].start.fds;
}

// With quiet set, only the JSON line is written. The stream is flushed so the line is out before
// the report file is closed.
void PrintReport(std::FILE* out, const LoadFigures& f, bool quiet) {
  if (!quiet) {
    std::fprintf(out, "zentro-load: %d threads x %ld calls (+%d warm-up each), simulator %s on port %d\n",
                 f.threads, f.calls_per_thread, f.warmup, f.sim_mode.c_str(), f.port);
    std::fprintf(out, "throughput: %ld calls in %.2f s = %.1f calls/s\n", f.measured_calls,
                 f.seconds, f.seconds > 0 ? static_cast<double>(f.measured_calls) / f.seconds : 0.0);
    std::fprintf(out, "latency invoke:   n=%zu p50=%.2f ms p99=%.2f ms max=%.2f ms\n",
                 f.invoke.count, f.invoke.p50_ms, f.invoke.p99_ms, f.invoke.max_ms);
    std::fprintf(out, "latency callback: n=%zu p50=%.2f ms p99=%.2f ms max=%.2f ms\n",
                 f.callback.count, f.callback.p50_ms, f.callback.p99_ms, f.callback.max_ms);
    std::fprintf(out, "outcomes (warm-up included):\n");
    for (const auto& o : f.outcomes) std::fprintf(out, "  %-52s %10ld\n", o.first.c_str(), o.second);
    std::fprintf(out, "debug mode: opened %d time(s)", f.debug_opens);
    if (f.first_debug_open_at >= 0) {
      std::fprintf(out, ", first after %ld of %ld measured calls", f.first_debug_open_at,
                   f.measured_calls);
    }
    std::fprintf(out, "\nresources (rss/fds)      after warm-up          half-way               end                    peak rss\n");
    for (const ResourceRow& r : f.resources) {
      std::fprintf(out, "  %-22s %-22s %-22s %-22s %ld KiB\n", r.who.c_str(), Sample(r.start).c_str(),
                   Sample(r.middle).c_str(), Sample(r.end).c_str(), r.peak_rss_kib);
    }
    std::fprintf(out, "rss growth from half-way to the end: %ld KiB\n", f.RssGrowthSecondHalfKib());
    if (f.rss_judged) {
      std::fprintf(out, "bound: rss growth %ld KiB (allowed %ld KiB)\n", f.RssGrowthKib(), f.rss_bound_kib);
    } else {
      std::fprintf(out, "bound: rss growth %ld KiB, not judged in a sanitizer build\n", f.RssGrowthKib());
    }
    std::fprintf(out, "bound: fd growth %d (allowed %d)\n", f.FdGrowth(), f.fd_bound);
    for (const std::string& p : f.problems) std::fprintf(out, "UNEXPECTED: %s\n", p.c_str());
    // problems keeps only the first few descriptions, so the full count is printed when more were
    // counted.
    if (f.unexpected > static_cast<long>(f.problems.size())) {
      std::fprintf(out, "UNEXPECTED: ... %ld in all\n", f.unexpected);
    }
    for (const std::string& p : f.failures) std::fprintf(out, "FAILED: %s\n", p.c_str());
    std::fprintf(out, "result: %s\n", f.Passed() ? "PASS" : "FAIL");
  }
  std::fprintf(out, "summary-json: %s\n", SummaryJson(f).c_str());
  std::fflush(out);
}

// precision(6) means six significant digits for the doubles (seconds, rates, percentiles).
std::string SummaryJson(const LoadFigures& f) {
  std::ostringstream j;
  j.precision(6);
  j << "{\"result\":\"" << (f.Passed() ? "pass" : "fail") << "\",\"sim\":\"" << f.sim_mode
    << "\",\"threads\":" << f.threads << ",\"calls\":" << f.measured_calls
    << ",\"seconds\":" << f.seconds << ",\"calls_per_s\":"
    << (f.seconds > 0 ? static_cast<double>(f.measured_calls) / f.seconds : 0.0)
    << ",\"invoke_p50_ms\":" << f.invoke.p50_ms << ",\"invoke_p99_ms\":" << f.invoke.p99_ms
    << ",\"callback_p50_ms\":" << f.callback.p50_ms << ",\"callback_p99_ms\":" << f.callback.p99_ms
    << ",\"unexpected\":" << f.unexpected << ",\"debug_opens\":" << f.debug_opens;
  // The start, middle and end fields, and the peak, appear only when there is at least one
  // resource row.
  if (!f.resources.empty()) {
    const ResourceRow& self = f.resources[0];
    JsonSample(j, "start", self.start);
    JsonSample(j, "middle", self.middle);
    JsonSample(j, "end", self.end);
    j << ",\"peak_rss_kib\":" << self.peak_rss_kib;
  }
  j << ",\"rss_growth_kib\":" << f.RssGrowthKib()
    << ",\"rss_growth_second_half_kib\":" << f.RssGrowthSecondHalfKib() << ",\"fd_growth\":" << f.FdGrowth() << "}";
  return j.str();
}

}  // namespace zentro_load
