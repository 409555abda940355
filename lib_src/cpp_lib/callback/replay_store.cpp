// The replay stores, the one in force, and the replay check of callbacks.
#include "callback/replay_store.h"

#include <openssl/sha.h>

#include <chrono>
#include <cstring>
#include <limits>

#include "ZentroSpecSdk.h"
#include "callback/redis_replay_store.h"
#include "callback/replay_guard.h"
#include "callback/replay_store_url.h"
#include "common/spec_env.h"
#include "common/spec_log.h"
#include "common/spec_options.h"

namespace Velmora {
namespace Zentro {
namespace {

// The configuration in force and its store, replaced whole.
struct InForce {
  // The configuration is kept next to its store so that UseReplayStore can tell when a requested
  // configuration is already in force and keep that store and its connections.
  ReplayStoreConfig config;
  std::shared_ptr<ReplayStore> store;
};

// Readers and the writer reach the slot only through atomic_load_explicit and
// atomic_store_explicit on the shared_ptr. At start it holds the default configuration, which has
// an empty URL, with a MemoryReplayStore.
std::shared_ptr<const InForce>& InForceSlot() {
  // Never destroyed: callbacks may be decoded from static destructors.
  static auto* const slot = new std::shared_ptr<const InForce>(
      std::make_shared<const InForce>(InForce{ReplayStoreConfig(),
                                              std::make_shared<MemoryReplayStore>()}));
  return *slot;
}

// Serializes writers only; readers never take it. It is never destroyed, like the slot.
std::mutex& WriterMutex() {
  static auto* const mutex = new std::mutex();
  return *mutex;
}

}  // namespace

bool ReplayStoreConfig::operator==(const ReplayStoreConfig& other) const {
  return url == other.url && timeout_ms == other.timeout_ms &&
         fail_open == other.fail_open && function == other.function &&
         function_context == other.function_context;
}

int32_t ValidateReplayStoreConfig(const ReplayStoreConfig& config, const char** reason) {
  const char* why = nullptr;
  ReplayStoreAddress address;
  // A function and a URL are both set: refused. Neither set means the process's memory, which is
  // valid.
  if (config.function != nullptr && !config.url.empty()) {
    why = "replay store: a URL and a store function both set";
  } else if (!config.url.empty() && !ParseReplayStoreUrl(config.url, &address, &why)) {
    // |why| is set by the parser.
  }
  // |*reason| is written on success too, as null, so a caller may always read it.
  if (reason != nullptr) *reason = why;
  return why == nullptr ? 0 : kSpecErrInvalidOptions;
}

std::string DescribeReplayStore(const ReplayStoreConfig& config) {
  // The function wins over the URL in naming, matching the order MakeReplayStore checks them.
  if (config.function != nullptr) return "function";
  if (config.url.empty()) return "memory";
  ReplayStoreAddress address;
  if (!ParseReplayStoreUrl(config.url, &address, nullptr)) return "(invalid URL)";
  return address.Redacted();
}

std::string ReplayKey(const std::string& program_id, const std::string& signature) {
  return "zt:replay:" + program_id + ":" + signature;
}

std::string OnceKey(const std::string& program_id, const std::string& key) {
  return "zt:once:" + program_id + ":" + key;
}

// Example: stamped 1000 s, max age 300 s, now 1300500 ms gives end 1301000 ms and a TTL of 500 ms.
// Once now is at or past the end, the TTL is clamped to 1 ms, since a shared store needs a
// positive lifetime.
int64_t ReplayTtlMs(int64_t stamped, uint32_t max_age_seconds, int64_t now_ms) {
  // The age check compares whole seconds: a callback stamped S still passes
  // at every instant of second S + max age, so it is remembered to the end
  // of that second.
  const int64_t end_ms = (stamped + static_cast<int64_t>(max_age_seconds) + 1) * 1000;
  return end_ms - now_ms > 1 ? end_ms - now_ms : 1;
}

// Wall clock, because callback stamps are wall-clock seconds; it can jump.
int64_t WallClockMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Steady clock, for outage bookkeeping, which must not be disturbed by wall-clock jumps.
int64_t SteadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---- Shared stores -----------------------------------------------------------

SharedReplayStore::SharedReplayStore(std::string description, bool fail_open)
    : ReplayStore(fail_open), description_(std::move(description)) {}

StoreAnswer SharedReplayStore::AdmitSignature(const std::string& program_id,
                                              const std::string& signature,
                                              int64_t stamped, uint32_t max_age_seconds,
                                              int64_t /*now*/) {
  // Taken before the store is asked, so Account can tell whether this attempt began before the
  // store was last seen coming back.
  const int64_t started = SteadyMillis();
  // The TTL is measured from this process's wall clock, not from the |now| argument, which is
  // ignored here.
  const int64_t ttl = ReplayTtlMs(stamped, max_age_seconds, WallClockMillis());
  return Account(Remember(ReplayKey(program_id, signature), ttl), started);
}

StoreAnswer SharedReplayStore::RememberOnce(const std::string& program_id,
                                            const std::string& key, uint32_t ttl_seconds) {
  const int64_t started = SteadyMillis();
  // Multiplied in 64 bits: the largest ttl_seconds gives about 4.29e12 ms, which cannot overflow.
  return Account(Remember(OnceKey(program_id, key), static_cast<int64_t>(ttl_seconds) * 1000),
                 started);
}

// down_ records whether an outage is open. Only an answer that disagrees with it goes on to try to
// change it, by compare-exchange, so each change of state is logged by one thread only.
StoreAnswer SharedReplayStore::Account(const Attempt& attempt, int64_t started_ms) {
  const bool failed = attempt.answer == StoreAnswer::kUnavailable;
  // The common case, an answer while the store is up, costs one load.
  if (failed == down_.load(std::memory_order_acquire)) return attempt.answer;
  // A held-back reconnection did not reach the server, so it neither opens nor prolongs an outage.
  if (failed && !attempt.tried) return attempt.answer;
  // One thread wins each change of state and writes its line, outside any
  // lock: a log sink may itself decode callbacks.
  bool expected = !failed;
  if (failed) {
    // A failure from an attempt that started before the last recovery is stale and must not reopen
    // an outage. Both times come from the steady clock.
    if (started_ms < up_since_ms_.load(std::memory_order_acquire) ||
        !down_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      return attempt.answer;
    }
    // Stored after winning the exchange, so that the recovery line can report how long the outage
    // lasted.
    down_since_ms_.store(SteadyMillis(), std::memory_order_release);
    ZT_LOG(LOG_ERR, "replay memory unreachable (%s): %s; %s until it answers again",
           description_.c_str(), attempt.reason.c_str(),
           fail_open() ? "callbacks are accepted as unseen (fail open)"
                       : "callbacks are refused with -10014");
  } else {
    if (!down_.compare_exchange_strong(expected, false, std::memory_order_acq_rel)) {
      return attempt.answer;
    }
    const int64_t now = SteadyMillis();
    up_since_ms_.store(now, std::memory_order_release);
    ZT_LOG(LOG_INFO, "replay memory reachable again (%s) after %lld ms", description_.c_str(),
           static_cast<long long>(now - down_since_ms_.load(std::memory_order_acquire)));
  }
  return attempt.answer;
}

FunctionReplayStore::FunctionReplayStore(ReplayStoreFunction function, void* context,
                                         bool fail_open)
    : SharedReplayStore("function", fail_open), function_(function), context_(context) {}

SharedReplayStore::Attempt FunctionReplayStore::Remember(const std::string& key,
                                                         int64_t ttl_ms) {
  // The function takes a 32-bit TTL in milliseconds, so longer lifetimes are capped at UINT32_MAX.
  const int64_t most = std::numeric_limits<uint32_t>::max();
  const uint32_t ttl = static_cast<uint32_t>(ttl_ms < most ? ttl_ms : most);
  const int answer = function_(key.c_str(), key.size(), ttl, context_);
  Attempt attempt;
  if (answer == 0) {
    attempt.answer = StoreAnswer::kNew;
  } else if (answer == 1) {
    attempt.answer = StoreAnswer::kSeen;
  } else {
    attempt.reason = "the store function answered " + std::to_string(answer);
  }
  return attempt;
}

// ---- This process's memory -----------------------------------------------------

OnceMemory& OnceMemory::Instance() {
  // Never destroyed, so calls from static destructors still find it.
  static OnceMemory* const memory = new OnceMemory(kDefaultCapacity);
  return *memory;
}

OnceMemory::OnceMemory(size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

bool OnceMemory::Remember(const std::string& key, int64_t ttl_ms, int64_t now_ms) {
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), hash);
  Digest digest;
  // The first 16 bytes of the SHA-256 are copied in host byte order as two 64-bit words; this
  // digest is the stored key.
  std::memcpy(&digest.first, hash, 8);
  std::memcpy(&digest.second, hash + 8, 8);
  bool warn = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Drops every key whose end is at or before now, soonest first; by_end_ is ordered by end.
    while (!by_end_.empty() && by_end_.begin()->first <= now_ms) {
      expiry_.erase(by_end_.begin()->second);
      by_end_.erase(by_end_.begin());
    }
    // A key that is still remembered answers false, and its lifetime is not extended.
    if (expiry_.count(digest) != 0) return false;
    const int64_t end = now_ms + ttl_ms;
    expiry_.emplace(digest, end);
    // Entries in by_end_ cannot collide even when their ends are equal, because the digests
    // differ.
    by_end_.emplace(end, digest);
    if (expiry_.size() > capacity_) {
      // Evicts the entry with the soonest end. This can be the one just inserted when its lifetime
      // is the shortest; the call still returns true.
      expiry_.erase(by_end_.begin()->second);
      by_end_.erase(by_end_.begin());
      warn = !warned_;
      warned_ = true;
    } else if (warned_ && expiry_.size() <= capacity_ / 2) {
      warned_ = false;
    }
  }
  if (warn) {
    ZT_LOG(LOG_ERR,
           "WARN once memory full (%zu keys): the keys closest to their end are "
           "forgotten early, so SpecRememberOnce may answer 0 for them again",
           capacity_);
  }
  return true;
}

size_t OnceMemory::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return expiry_.size();
}

StoreAnswer MemoryReplayStore::AdmitSignature(const std::string& /*program_id*/,
                                              const std::string& signature,
                                              int64_t stamped, uint32_t max_age_seconds,
                                              int64_t now) {
  // Signatures go to the process-wide guard without the program id, since one process serves one
  // program's callbacks. The max age serves as the guard's window.
  return ReplayGuard::Instance().Admit(signature, stamped, max_age_seconds, now)
             ? StoreAnswer::kNew
             : StoreAnswer::kSeen;
}

StoreAnswer MemoryReplayStore::RememberOnce(const std::string& program_id,
                                            const std::string& key, uint32_t ttl_seconds) {
  // Unlike signatures, once-keys carry the program id and are hashed by OnceMemory.
  return OnceMemory::Instance().Remember(OnceKey(program_id, key),
                                         static_cast<int64_t>(ttl_seconds) * 1000,
                                         WallClockMillis())
             ? StoreAnswer::kNew
             : StoreAnswer::kSeen;
}

// ---- The store in force --------------------------------------------------------

std::shared_ptr<ReplayStore> MakeReplayStore(const ReplayStoreConfig& config,
                                             const char** reason) {
  if (ValidateReplayStoreConfig(config, reason) != 0) return nullptr;
  if (config.function != nullptr) {
    return std::make_shared<FunctionReplayStore>(config.function, config.function_context,
                                                 config.fail_open);
  }
  if (config.url.empty()) return std::make_shared<MemoryReplayStore>();
  ReplayStoreAddress address;
  // The result is ignored because ValidateReplayStoreConfig above has already parsed this URL
  // successfully.
  ParseReplayStoreUrl(config.url, &address, nullptr);
  return std::make_shared<RedisReplayStore>(address, config.timeout_ms, config.fail_open);
}

int32_t UseReplayStore(const ReplayStoreConfig& config, const char** reason) {
  std::lock_guard<std::mutex> lock(WriterMutex());
  std::shared_ptr<const InForce>& slot = InForceSlot();
  const std::shared_ptr<const InForce> before =
      std::atomic_load_explicit(&slot, std::memory_order_acquire);
  // An equal configuration, including the same function and context pointers, keeps the running
  // store. This avoids dropping Redis connections on every options change.
  if (before->config == config) {
    if (reason != nullptr) *reason = nullptr;
    return 0;
  }
  std::shared_ptr<ReplayStore> store = MakeReplayStore(config, reason);
  // On failure, |*reason| has already been set by MakeReplayStore, and the slot is untouched.
  if (store == nullptr) return kSpecErrInvalidOptions;
  // Callers that already hold the old store through CurrentReplayStore keep it alive until their
  // operation ends.
  std::atomic_store_explicit(
      &slot, std::shared_ptr<const InForce>(std::make_shared<const InForce>(
                 InForce{config, std::move(store)})),
      std::memory_order_release);
  return 0;
}

ReplayStoreConfig ReplayStoreConfigOf(const OptionValues& options) {
  ReplayStoreConfig config;
  config.url = options.replay_store;
  // A timeout of 0 becomes kDefaultReplayStoreTimeoutMs (200 ms) here, so the stores never see 0.
  config.timeout_ms = options.replay_store_timeout_ms == 0 ? kDefaultReplayStoreTimeoutMs
                                                           : options.replay_store_timeout_ms;
  config.fail_open = options.replay_store_fail_open;
  config.function = options.replay_store_function;
  config.function_context = options.replay_store_function_context;
  return config;
}

namespace {

const char* CheckStoreOptions(const OptionValues& options) {
  const char* reason = nullptr;
  // A null reason means the options pass; the store itself is not built here.
  ValidateReplayStoreConfig(ReplayStoreConfigOf(options), &reason);
  return reason;
}

// Listeners run outside the options lock, so two changes may report in
// either order: the store follows the options in force when it runs, and the
// last listener to run therefore leaves the latest options' store in force.
void FollowOptions(const OptionValues&, const OptionValues&) {
  // Reads the current options instead of its arguments, so a listener that runs late still applies
  // the newest options.
  UseReplayStore(ReplayStoreConfigOf(*CurrentOptions()), nullptr);
}

// The comma expression runs both registrations when this translation unit's statics are
// initialized.
const bool kRegistered =
    (CheckOptionsWith(&CheckStoreOptions), ListenToOptionChanges(&FollowOptions), true);

}  // namespace

std::shared_ptr<ReplayStore> CurrentReplayStore() {
  // Returns a copy of the shared_ptr, so the store outlives a concurrent UseReplayStore until the
  // caller drops it.
  return std::atomic_load_explicit(&InForceSlot(), std::memory_order_acquire)->store;
}

namespace {

// 0 for a new key, kSpecErrReplayed for one seen before, |unavailable| when
// the store could not tell.
int32_t StatusOf(StoreAnswer answer, int32_t unavailable) {
  switch (answer) {
    case StoreAnswer::kNew:
      return 0;
    case StoreAnswer::kSeen:
      return kSpecErrReplayed;
    case StoreAnswer::kUnavailable:
      break;
  }
  // Only kUnavailable reaches here, and the caller's policy decides its status.
  return unavailable;
}

}  // namespace

int32_t AdmitCallbackSignature(const std::string& program_id, const std::string& signature,
                               int64_t stamped, uint32_t max_age_seconds, int64_t now) {
  // Held in a local so that the store called and the store whose fail_open is read are the same,
  // even if the store is replaced meanwhile.
  const std::shared_ptr<ReplayStore> store = CurrentReplayStore();
  return StatusOf(store->AdmitSignature(program_id, signature, stamped, max_age_seconds, now),
                  store->fail_open() ? 0 : kSpecErrReplayStoreUnreachable);
}

int32_t SpecRememberOnce(const std::string& key, uint32_t ttl_seconds) {
  // Nothing to remember for no time: every call is the first.
  if (ttl_seconds == 0) return 0;
  // Keys are the program's: the program id of the record that callbacks and
  // handles of this process use keeps two programs on one store apart.
  const SecretSnapshot secret = SpecEnv::Instance()->ChooseSecret()->Get();
  // SpecRememberOnce always fails closed: an unreachable store yields
  // kSpecErrReplayStoreUnreachable whatever fail_open says.
  return StatusOf(CurrentReplayStore()->RememberOnce(secret->program_id, key, ttl_seconds),
                  kSpecErrReplayStoreUnreachable);
}

}  // namespace Zentro
}  // namespace Velmora
