// Nonces, request ids and notify ids. Each draw opens its own random device and
// seeds its own engine, so threads share nothing and need no lock.
#include "random_ids.h"

#include <chrono>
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

}  // namespace

uint32_t GenRandomNumber() {
  std::random_device device;
  std::mt19937 engine(device());
  // Over the full 32-bit range a uniform draw is the engine's first output.
  return static_cast<uint32_t>(engine());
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
  std::random_device device;
  std::mt19937 engine(device());
  const uint64_t high = engine();
  const uint64_t value = (high << 32) | static_cast<uint32_t>(engine());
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
