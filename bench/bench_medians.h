// Benchmark programs that end with ratios of one side to another.
//
// Their runs are repeated and interleaved at random, so that a slow spell of
// a shared machine does not land on one side only, and the ratios are taken
// from the median of each benchmark's runs. The library's trace lines go to
// /dev/null (bench_stdout.h); the report goes to the real standard output.
#ifndef ZENTRO_BENCH_BENCH_MEDIANS_H_
#define ZENTRO_BENCH_BENCH_MEDIANS_H_

#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>

#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "bench_stdout.h"

// The console report, keeping for each benchmark name the median CPU and
// wall time of its runs (its single run when it is not repeated).
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  MedianReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Single runs first; with repetitions their median replaces them.
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      cpu_[run.run_name.str()] = run.GetAdjustedCPUTime();
      wall_[run.run_name.str()] = run.GetAdjustedRealTime();
    }
  }

  // The first name kept that starts with |prefix| and ends with |suffix|, or
  // "" when there is none.
  std::string Find(const std::string& prefix, const std::string& suffix = "") const {
    for (const auto& entry : cpu_) {
      const std::string& name = entry.first;
      if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < suffix.size()) continue;
      if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) return name;
    }
    return std::string();
  }
  double cpu(const std::string& name) const { return cpu_.at(name); }
  double wall(const std::string& name) const { return wall_.at(name); }

 private:
  std::map<std::string, double> cpu_;
  std::map<std::string, double> wall_;
};

// Runs the benchmarks named on the command line, interleaved at random and
// each repeated |repetitions| times unless the command line says otherwise.
// |prepare| runs before the first benchmark and may refuse with a message
// (a non-empty string); |print_ratios(reporter, report)| runs after the last.
// Returns 0, or 1 on an unknown argument or a refusal.
template <typename Prepare, typename PrintRatios>
int RunWithMedians(int argc, char** argv, int repetitions, Prepare prepare,
                   PrintRatios print_ratios) {
  int report_fd = -1;
  if (!SilenceStdout(&report_fd)) return 1;
  __gnu_cxx::stdio_filebuf<char> report_buf(report_fd, std::ios::out);
  std::ostream report(&report_buf);

  std::vector<std::string> extra;
  const auto given = [&](const char* flag) {
    for (int i = 1; i < argc; ++i) {
      if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
    }
    return false;
  };
  if (!given("--benchmark_enable_random_interleaving")) {
    extra.push_back("--benchmark_enable_random_interleaving=true");
  }
  if (!given("--benchmark_repetitions")) {
    extra.push_back("--benchmark_repetitions=" + std::to_string(repetitions));
  }
  std::vector<char*> args(argv, argv + argc);
  for (std::string& e : extra) args.push_back(&e[0]);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);

  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  const std::string refusal = prepare();
  if (!refusal.empty()) {
    report << refusal << "\n";
    return 1;
  }
  MedianReporter reporter;
  reporter.SetOutputStream(&report);
  reporter.SetErrorStream(&report);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter, report);
  report.flush();
  benchmark::Shutdown();
  return 0;
}

#endif  // ZENTRO_BENCH_BENCH_MEDIANS_H_
