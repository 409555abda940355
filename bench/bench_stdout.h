// Standard output of the benchmark programs.
//
// The library writes one trace line per call to standard output. The
// benchmarks keep writing it, since its cost belongs to the call, but into
// /dev/null, out of the report's way.
#ifndef ZENTRO_BENCH_BENCH_STDOUT_H_
#define ZENTRO_BENCH_BENCH_STDOUT_H_

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>

// Points standard output at /dev/null. When `report_fd` is not null, a
// duplicate of the original standard output is stored there first, for a
// report that should still reach the terminal. False when any step fails.
inline bool SilenceStdout(int* report_fd) {
  std::fflush(stdout);
  if (report_fd != nullptr && (*report_fd = dup(STDOUT_FILENO)) < 0) return false;
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd < 0) return false;
  const bool ok = dup2(null_fd, STDOUT_FILENO) >= 0;
  close(null_fd);
  return ok;
}

// Runs the benchmarks named on the command line with the console report on
// standard error, since standard output now carries only trace lines.
// `prepare` runs once the command line is accepted and before the first
// benchmark (to start a simulator, say). Returns 1 on an unknown argument,
// else 0.
template <typename Prepare>
int RunBenchmarksReportingOnStderr(int argc, char** argv, Prepare prepare) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  prepare();
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

#endif  // ZENTRO_BENCH_BENCH_STDOUT_H_
