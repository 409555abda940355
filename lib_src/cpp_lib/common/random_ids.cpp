// Nonces, request ids and notify ids. Each draw opens its own random device and
// seeds its own engine, so threads share nothing and need no lock.
#include "common/random_ids.h"

#include <chrono>
#include <exception>
#include <random>

#include "ZentroSpecSdk.h"
#include "iStrUtil.h"
#include "md5/iMd5.h"

namespace Velmora {
namespace Zentro {
namespace {

constexpr char kIdAlphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr unsigned kIdAlphabetSize = sizeof(kIdAlphabet) - 1;  // 62
constexpr size_t kReqIdLength = 16;

bool GetentropyDeviceWorks() {
  try {
    std::random_device device("getentropy");
    (void)device();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// One 32-bit seed from a freshly opened random device. The standard
// library's "default" device reads the RDSEED instruction where the CPU has
// one, which virtual machines trap: tens of microseconds per seed, and a
// request id takes sixteen. The "getentropy" device asks the kernel's
// generator (the source behind /dev/urandom) for a fraction of that.
uint32_t FreshSeed() {
  static const bool use_getentropy = GetentropyDeviceWorks();
  if (use_getentropy) {
    std::random_device device("getentropy");
    return device();
  }
  std::random_device device;
  return device();
}

}  // namespace

void Mt19937FirstOutputs(uint32_t seed, uint32_t* out, int count) {
  // Output k of a freshly seeded engine depends only on state words k, k+1
  // and k+397 of the seeding recurrence, so the 624-word state need not be
  // built and twisted for the one or two outputs used here.
  constexpr int kShift = 397;
  uint32_t state[kShift + 3];
  const int needed = kShift + count;
  state[0] = seed;
  for (int i = 1; i <= needed; ++i) {
    state[i] = 1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) +
               static_cast<uint32_t>(i);
  }
  for (int k = 0; k < count; ++k) {
    const uint32_t y = (state[k] & 0x80000000u) | (state[k + 1] & 0x7fffffffu);
    uint32_t v = state[k + kShift] ^ (y >> 1) ^ ((y & 1u) != 0 ? 0x9908b0dfu : 0u);
    v ^= v >> 11;
    v ^= (v << 7) & 0x9d2c5680u;
    v ^= (v << 15) & 0xefc60000u;
    v ^= v >> 18;
    out[k] = v;
  }
}

uint32_t GenRandomNumber() {
  // Over the full 32-bit range a uniform draw is the engine's first output.
  uint32_t value = 0;
  Mt19937FirstOutputs(FreshSeed(), &value, 1);
  return value;
}

std::string GenRandomId() {
  std::string id(kReqIdLength, '0');
  for (char& c : id) c = kIdAlphabet[GenRandomNumber() % kIdAlphabetSize];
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
