// Where the replay memory lives: this process's memory (the default), a Redis
// server that every replica of a program shares, or a store function of the
// program's own.
//
// A store answers one question in one step: "remember this key for this
// long, unless it is remembered already". Check and insert must be one step
// everywhere, also across processes, so that of N replicas that receive the
// same callback at the same moment exactly one accepts it.
//
// Two kinds of keys go to a store:
//   zt:replay:<program id>:<signature>   accepted callback signatures, kept
//                                        until the age check would refuse
//                                        the callback by itself
//   zt:once:<program id>:<key>           keys of SpecRememberOnce, for the
//                                        program's own deduplication
//
// A store that cannot answer in time says so (kUnavailable); the callback
// road then refuses the callback (-10014) or, when the configuration says
// fail open, accepts it as unseen. Either way one ERR line marks the start of
// an outage and one INFO line its end, not a line per callback.
#ifndef ZENTRO_REPLAY_STORE_H_
#define ZENTRO_REPLAY_STORE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace Velmora {
namespace Zentro {

// A store of the program's own (the public SpecReplayStoreFunction): answers 0 (new: remembered now), 1 (seen
// before) or a negative value (cannot answer). |key| is |key_length| bytes
// followed by a NUL.
using ReplayStoreFunction = int (*)(const char* key, size_t key_length,
                                    uint32_t ttl_ms, void* context);

constexpr uint32_t kDefaultReplayStoreTimeoutMs = 200;

// What the options say about the store. An empty configuration is this
// process's memory.
struct ReplayStoreConfig {
  // "" (this process), redis://... or unix://... (replay_store_url.h).
  std::string url;
  // Bound on connecting and on each command; 0 is the default.
  uint32_t timeout_ms = kDefaultReplayStoreTimeoutMs;
  // What a callback gets when the store cannot answer: refused (false) or
  // accepted as unseen (true).
  bool fail_open = false;
  // A store of the program's own instead of a URL (not both).
  ReplayStoreFunction function = nullptr;
  void* function_context = nullptr;

  bool operator==(const ReplayStoreConfig& other) const;
};

// 0 when |config| may be put in force, else kSpecErrInvalidOptions with a
// short English reason (which never quotes the URL) in |*reason|.
int32_t ValidateReplayStoreConfig(const ReplayStoreConfig& config, const char** reason);

// How the store of |config| is named in log lines: "memory", "function" or
// the URL without its password.
std::string DescribeReplayStore(const ReplayStoreConfig& config);

enum class StoreAnswer { kNew, kSeen, kUnavailable };

class ReplayStore {
 public:
  virtual ~ReplayStore() = default;

  // Remembers the |signature| of a verified callback stamped |stamped|
  // (seconds), unless it is remembered already, for as long as a callback
  // with that stamp passes an age check of |max_age_seconds| at |now|.
  virtual StoreAnswer AdmitSignature(const std::string& program_id,
                                     const std::string& signature, int64_t stamped,
                                     uint32_t max_age_seconds, int64_t now) = 0;
  // Remembers |key| of the program for |ttl_seconds| (at least 1), unless it
  // is remembered already.
  virtual StoreAnswer RememberOnce(const std::string& program_id, const std::string& key,
                                   uint32_t ttl_seconds) = 0;

  bool fail_open() const { return fail_open_; }

 protected:
  explicit ReplayStore(bool fail_open) : fail_open_(fail_open) {}

 private:
  const bool fail_open_;
};

// The keys of the shared stores.
std::string ReplayKey(const std::string& program_id, const std::string& signature);
std::string OnceKey(const std::string& program_id, const std::string& key);

// How long a shared store keeps a callback's signature, in milliseconds: up
// to the end of the last second in which the age check still passes a
// callback stamped |stamped|, measured from |now_ms| (wall clock); at least 1.
int64_t ReplayTtlMs(int64_t stamped, uint32_t max_age_seconds, int64_t now_ms);

// The wall clock in milliseconds since 1970, and a clock that never jumps
// (for timeouts and pauses).
int64_t WallClockMillis();
int64_t SteadyMillis();

// A store outside this process: it sees keys and lifetimes only, and the
// outages it reports are logged here, once each.
class SharedReplayStore : public ReplayStore {
 public:
  StoreAnswer AdmitSignature(const std::string& program_id, const std::string& signature,
                             int64_t stamped, uint32_t max_age_seconds,
                             int64_t now) override;
  StoreAnswer RememberOnce(const std::string& program_id, const std::string& key,
                           uint32_t ttl_seconds) override;

  // One answer of the store. |tried| is false when the store did not even try
  // (a reconnection held back while the server is down): such an answer
  // tells nothing new about an outage.
  struct Attempt {
    StoreAnswer answer = StoreAnswer::kUnavailable;
    bool tried = true;
    std::string reason;  // why it is unavailable; never holds a password
  };
  // Remembers |key| for |ttl_ms| (at least 1) unless it is there already.
  virtual Attempt Remember(const std::string& key, int64_t ttl_ms) = 0;

 protected:
  SharedReplayStore(std::string description, bool fail_open);

 private:
  StoreAnswer Account(const Attempt& attempt, int64_t started_ms);

  const std::string description_;
  // Atomics, not a lock: a child of fork must not inherit a lock held by a
  // thread that no longer exists there.
  std::atomic<bool> down_{false};
  std::atomic<int64_t> down_since_ms_{0};
  // An attempt that started before the store came back must not open a new
  // outage when it fails late.
  std::atomic<int64_t> up_since_ms_{0};
};

// The program's own store function.
class FunctionReplayStore : public SharedReplayStore {
 public:
  FunctionReplayStore(ReplayStoreFunction function, void* context, bool fail_open);
  Attempt Remember(const std::string& key, int64_t ttl_ms) override;

 private:
  const ReplayStoreFunction function_;
  void* const context_;
};

// Keys of SpecRememberOnce kept in this process: each until its own lifetime
// ends. At most |capacity| keys; past that, those closest to their end are
// forgotten first, and one WARN line says so when that starts (again only
// after the memory has drained to half). Keys are kept as 128 bits of their
// SHA-256, so a long key costs no more than a short one.
class OnceMemory {
 public:
  static OnceMemory& Instance();
  static constexpr size_t kDefaultCapacity = 65536;

  explicit OnceMemory(size_t capacity);
  OnceMemory(const OnceMemory&) = delete;
  OnceMemory& operator=(const OnceMemory&) = delete;

  // True when |key| was not remembered at |now_ms| (it is now, until
  // now_ms + ttl_ms), false when it was.
  bool Remember(const std::string& key, int64_t ttl_ms, int64_t now_ms);
  size_t size() const;

 private:
  using Digest = std::pair<uint64_t, uint64_t>;
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::map<Digest, int64_t> expiry_;        // key -> end of its lifetime
  std::set<std::pair<int64_t, Digest>> by_end_;  // soonest end first
  bool warned_ = false;
};

// The process's memory: callback signatures in the replay guard, keys of
// SpecRememberOnce in the once memory. Never unavailable.
class MemoryReplayStore : public ReplayStore {
 public:
  MemoryReplayStore() : ReplayStore(false) {}
  StoreAnswer AdmitSignature(const std::string& program_id, const std::string& signature,
                             int64_t stamped, uint32_t max_age_seconds,
                             int64_t now) override;
  StoreAnswer RememberOnce(const std::string& program_id, const std::string& key,
                           uint32_t ttl_seconds) override;
};

// Makes the store of |config|, or returns null with the reason when the
// configuration does not validate.
std::shared_ptr<ReplayStore> MakeReplayStore(const ReplayStoreConfig& config,
                                             const char** reason);

// Puts |config| in force for every callback and SpecRememberOnce call that
// starts from now on and returns 0, or returns kSpecErrInvalidOptions with
// the reason and changes nothing. The configuration in force again keeps its
// store (and its connections). The options call this when they change; the
// options validate it first, so it is not refused then.
int32_t UseReplayStore(const ReplayStoreConfig& config, const char** reason);

struct OptionValues;

// The store configuration that |options| describe (a timeout of 0 is the
// default). The options put it in force whenever they change.
ReplayStoreConfig ReplayStoreConfigOf(const OptionValues& options);

// The store in force, held for one operation.
std::shared_ptr<ReplayStore> CurrentReplayStore();

// The replay check of a verified callback against the store in force: 0 when
// the signature is new (remembered from now on), or when the store cannot
// answer and fails open; kSpecErrReplayed when it was accepted before;
// kSpecErrReplayStoreUnreachable when the store cannot answer and fails
// closed.
int32_t AdmitCallbackSignature(const std::string& program_id, const std::string& signature,
                               int64_t stamped, uint32_t max_age_seconds, int64_t now);

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_REPLAY_STORE_H_
