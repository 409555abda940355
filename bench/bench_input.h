// Deterministic pseudo-random input shared by the benchmarks, so that every
// side of a comparison digests or encodes the same bytes.
#ifndef ZENTRO_BENCH_BENCH_INPUT_H_
#define ZENTRO_BENCH_BENCH_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<unsigned char> BenchInput(size_t size) {
  std::vector<unsigned char> data(size);
  uint32_t x = 2463534242u;  // xorshift32
  for (auto& b : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(x);
  }
  return data;
}

#endif  // ZENTRO_BENCH_BENCH_INPUT_H_
