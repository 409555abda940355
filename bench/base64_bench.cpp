// Base64 over 1 MiB: Comm's encoder and decoder next to OpenSSL's
// EVP_EncodeBlock / EVP_DecodeBlock in the same binary.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "iBase64.h"
#include "bench_input.h"

namespace {

constexpr size_t kSize = 1 << 20;

std::vector<unsigned char> Input() { return BenchInput(kSize); }

// Base64 text of the shared input, made by OpenSSL, so all three decoders read identical text with
// no trailing NUL.
std::vector<unsigned char> Encoded() {
  std::vector<unsigned char> data = Input();
  // Four characters for each started 3-byte group, plus one for the NUL that EVP_EncodeBlock
  // appends: (1048576 + 2) / 3 = 349526 groups, which gives 1398104 characters in a 1398105-byte
  // buffer.
  std::vector<unsigned char> text(4 * ((kSize + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(text.data(), data.data(), static_cast<int>(kSize));
  // The count that EVP_EncodeBlock returns excludes the NUL, so the resize drops it.
  text.resize(static_cast<size_t>(n));
  return text;
}

void BM_Encode_Comm(benchmark::State& state) {
  std::vector<unsigned char> data = Input();
  // The buffer is sized once, outside the loop, so the iterations time only the encoding and not
  // the allocation.
  std::vector<unsigned char> out(4 * ((kSize + 2) / 3) + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Comm::EncodeBase64(data.data(), out.data(), static_cast<int>(kSize)));
    // Makes the writes into the output count as observable, so the encoder's work cannot be
    // dropped as dead.
    benchmark::ClobberMemory();
  }
  // Throughput is per input byte here, so the encode figures compare with each other but not
  // directly with the decode figures.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}
BENCHMARK(BM_Encode_Comm);

void BM_Encode_CommString(benchmark::State& state) {
  std::vector<unsigned char> data = Input();
  std::string out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Comm::EncodeBase64(data.data(), out, static_cast<int>(kSize)));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}
BENCHMARK(BM_Encode_CommString);

void BM_Encode_OpenSSL(benchmark::State& state) {
  std::vector<unsigned char> data = Input();
  std::vector<unsigned char> out(4 * ((kSize + 2) / 3) + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        EVP_EncodeBlock(out.data(), data.data(), static_cast<int>(kSize)));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}
BENCHMARK(BM_Encode_OpenSSL);

// Decoding is measured per byte of Base64 text.
void BM_Decode_Comm(benchmark::State& state) {
  std::vector<unsigned char> text = Encoded();
  // Three bytes for every four characters: 1398104 / 4 * 3 = 1048578, plus one spare byte.
  // EVP_DecodeBlock keeps the zero bytes behind the '=' padding, so it writes all 1048578.
  std::vector<unsigned char> out(3 * (text.size() / 4) + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Comm::DecodeBase64(text.data(), out.data(), static_cast<int>(text.size())));
    benchmark::ClobberMemory();
  }
  // Each iteration counts the 1398104 bytes of text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Decode_Comm);

void BM_Decode_CommString(benchmark::State& state) {
  std::vector<unsigned char> text = Encoded();
  std::string out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Comm::DecodeBase64(text.data(), out, static_cast<int>(text.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Decode_CommString);

void BM_Decode_OpenSSL(benchmark::State& state) {
  std::vector<unsigned char> text = Encoded();
  std::vector<unsigned char> out(3 * (text.size() / 4) + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        EVP_DecodeBlock(out.data(), text.data(), static_cast<int>(text.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Decode_OpenSSL);

}  // namespace

// Supplies main, which parses the benchmark flags and runs every benchmark registered above.
BENCHMARK_MAIN();
