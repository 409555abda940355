// Nonces, request ids and notify ids. Each draw seeds its own engine from
// the kernel's generator, so threads share nothing and need no lock.
#include "common/random_ids.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "ZentroSpecSdk.h"
#include "common/fork_safety.h"
#include "iStrUtil.h"
#include "md5/iMd5.h"

namespace Velmora {
namespace Zentro {
namespace {

constexpr char kIdAlphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr unsigned kIdAlphabetSize = sizeof(kIdAlphabet) - 1;  // 62
constexpr size_t kReqIdLength = 16;

// 32-bit seeds, each as a freshly opened random device gives it. The
// standard library's "default" device reads the RDSEED instruction where
// the CPU has one, which virtual machines trap: tens of microseconds per
// seed, and a request id takes sixteen. The kernel's generator (the source
// behind /dev/urandom, which the "getentropy" device reads four bytes at a
// time) gives many at once: each thread draws a block of them ahead and
// hands each out once. A forked child drops the block it inherited, which
// its parent hands out too.
constexpr size_t kSeedBlock = 64;  // 256 bytes, the most one getentropy gives

struct SeedBlock {
  uint32_t seeds[kSeedBlock];
  size_t next = kSeedBlock;  // all used
  uint64_t fork_generation = 0;
};

thread_local SeedBlock t_seed_block;

void FreshSeeds(uint32_t* seeds, size_t count) {
  SeedBlock& block = t_seed_block;
  if (block.fork_generation != ForkGeneration()) {
    block.next = kSeedBlock;
    block.fork_generation = ForkGeneration();
  }
  for (size_t i = 0; i < count; ++i) {
    if (block.next == kSeedBlock) {
      if (getentropy(block.seeds, sizeof(block.seeds)) != 0) {
        // No kernel generator: a device of its own for each seed left.
        for (; i < count; ++i) {
          std::random_device device;
          seeds[i] = device();
        }
        return;
      }
      block.next = 0;
    }
    seeds[i] = block.seeds[block.next];
    block.seeds[block.next++] = 0;  // handed out once, kept no longer
  }
}

uint32_t FreshSeed() {
  uint32_t seed = 0;
  FreshSeeds(&seed, 1);
  return seed;
}

constexpr int kMtShift = 397;

uint32_t MtSeedStep(uint32_t previous, uint32_t i) {
  return 1812433253u * (previous ^ (previous >> 30)) + i;
}

// The engine's output k from its state words k, k+1 and k+397.
uint32_t MtOutput(uint32_t word_k, uint32_t word_k1, uint32_t word_k397) {
  const uint32_t y = (word_k & 0x80000000u) | (word_k1 & 0x7fffffffu);
  uint32_t v = word_k397 ^ (y >> 1) ^ ((y & 1u) != 0 ? 0x9908b0dfu : 0u);
  v ^= v >> 11;
  v ^= (v << 7) & 0x9d2c5680u;
  v ^= (v << 15) & 0xefc60000u;
  v ^= v >> 18;
  return v;
}

}  // namespace

void Mt19937FirstOutputs(uint32_t seed, uint32_t* out, int count) {
  // Output k of a freshly seeded engine depends only on state words k, k+1
  // and k+397 of the seeding recurrence, so the 624-word state need not be
  // built and twisted for the one or two outputs used here.
  uint32_t state[kMtShift + 3];
  const int needed = kMtShift + count;
  state[0] = seed;
  for (int i = 1; i <= needed; ++i) {
    state[i] = MtSeedStep(state[i - 1], static_cast<uint32_t>(i));
  }
  for (int k = 0; k < count; ++k) out[k] = MtOutput(state[k], state[k + 1], state[k + kMtShift]);
}

namespace {

// The recurrences of several seeds side by side: each step waits for the
// one before it, and independent chains fill that wait.
__attribute__((always_inline)) inline void FirstOutputsSideBySide(const uint32_t* seeds,
                                                                  uint32_t* out,
                                                                  size_t count) {
  constexpr size_t kLanes = 16;
  for (size_t base = 0; base < count; base += kLanes) {
    const size_t lanes = std::min(kLanes, count - base);
    uint32_t word[kLanes] = {};
    uint32_t word0[kLanes] = {};
    uint32_t word1[kLanes] = {};
    for (size_t l = 0; l < lanes; ++l) word[l] = word0[l] = seeds[base + l];
    for (size_t l = 0; l < kLanes; ++l) word1[l] = word[l] = MtSeedStep(word[l], 1);
    for (uint32_t i = 2; i <= kMtShift; ++i) {
      for (size_t l = 0; l < kLanes; ++l) word[l] = MtSeedStep(word[l], i);
    }
    for (size_t l = 0; l < lanes; ++l) out[base + l] = MtOutput(word0[l], word1[l], word[l]);
  }
}

void FirstOutputsPlain(const uint32_t* seeds, uint32_t* out, size_t count) {
  FirstOutputsSideBySide(seeds, out, count);
}

// The same compiled for AVX2, where one instruction steps eight chains.
__attribute__((target("avx2"))) void FirstOutputsAvx2(const uint32_t* seeds, uint32_t* out,
                                                      size_t count) {
  FirstOutputsSideBySide(seeds, out, count);
}

}  // namespace

void Mt19937FirstOutputOfEach(const uint32_t* seeds, uint32_t* out, size_t count) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    FirstOutputsAvx2(seeds, out, count);
  } else {
    FirstOutputsPlain(seeds, out, count);
  }
}

uint32_t GenRandomNumber() {
  // Over the full 32-bit range a uniform draw is the engine's first output.
  uint32_t value = 0;
  Mt19937FirstOutputs(FreshSeed(), &value, 1);
  return value;
}

std::string GenRandomId() {
  // Each character is the first output of an engine seeded on its own, as
  // sixteen GenRandomNumber draws would give it.
  uint32_t seeds[kReqIdLength];
  uint32_t draws[kReqIdLength];
  FreshSeeds(seeds, kReqIdLength);
  Mt19937FirstOutputOfEach(seeds, draws, kReqIdLength);
  std::string id(kReqIdLength, '0');
  for (size_t i = 0; i < kReqIdLength; ++i) id[i] = kIdAlphabet[draws[i] % kIdAlphabetSize];
  return id;
}

std::string NotifyIdSource(uint64_t random_value, int64_t nanoseconds) {
  return Comm::StrFormat("%lld_%lld", static_cast<long long>(random_value),
                         static_cast<long long>(nanoseconds));
}

std::string GenerateNotifyId() {
  // A uniform 64-bit draw from a 32-bit engine: first output high, second
  // output low.
  uint32_t outputs[2];
  Mt19937FirstOutputs(FreshSeed(), outputs, 2);
  const uint64_t value = (static_cast<uint64_t>(outputs[0]) << 32) | outputs[1];
  const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  std::string source = NotifyIdSource(value, now_ns);
  Comm::MD5 md5;
  md5.update(reinterpret_cast<unsigned char*>(&source[0]),
             static_cast<unsigned int>(source.size()));
  md5.finalize();
  return md5.hex_digest2();
}

}  // namespace Zentro
}  // namespace Velmora
