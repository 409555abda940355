// MD5 over 1 MiB: Comm::MD5 next to OpenSSL's EVP md5 in the same binary.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "md5/iMd5.h"
#include "bench_input.h"

namespace {

constexpr size_t kSize = 1 << 20;

std::vector<unsigned char> Input() { return BenchInput(kSize); }

void BM_Md5_Comm(benchmark::State& state) {
  std::vector<unsigned char> data = Input();
  unsigned char out[16];
  for (auto _ : state) {
    Comm::MD5 md5;
    md5.update(data.data(), static_cast<unsigned int>(data.size()));
    md5.finalize();
    benchmark::DoNotOptimize(md5.raw_digest2(out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}
BENCHMARK(BM_Md5_Comm);

void BM_Md5_OpenSSL(benchmark::State& state) {
  std::vector<unsigned char> data = Input();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}
BENCHMARK(BM_Md5_OpenSSL);

}  // namespace

BENCHMARK_MAIN();
