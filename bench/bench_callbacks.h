// What the callback benchmarks play: an environment of their own that has
// read a secret line, and the plain text of a callback with 1 KiB of data.
#ifndef ZENTRO_BENCH_BENCH_CALLBACKS_H_
#define ZENTRO_BENCH_BENCH_CALLBACKS_H_

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "common/spec_env.h"

// An environment that has read |secret_line|: the key file is written to a
// private folder, read once and removed again.
inline std::unique_ptr<Velmora::Zentro::SpecEnv> EnvWithSecret(const char* secret_line) {
  char dir[] = "/tmp/zentro_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  const std::string path = std::string(dir) + "/secret_key";
  std::ofstream(path) << secret_line << "\n";
  auto env = std::make_unique<Velmora::Zentro::SpecEnv>(path);
  env->ChooseSecret();
  unlink(path.c_str());
  rmdir(dir);
  return env;
}

// A callback's JSON with every field set and 1 KiB of data.
inline std::string KibCallbackText() {
  std::string data(1024, 'd');
  for (size_t i = 0; i < data.size(); i += 61) data[i] = static_cast<char>('a' + i % 26);
  return R"({"corpid":"wwcorp-01","agentid":1000002,"call_type":3,"is_async":true,)"
         R"("job_info":"job-77","ability_id":"ab-5","notify_id":"0123456789abcdef",)"
         R"("data":")" + data + "\"}";
}

#endif  // ZENTRO_BENCH_BENCH_CALLBACKS_H_
