// The memory of callback signatures already accepted, for replay rejection.
//
// A signature covers the timestamp, the nonce and the body, so the platform
// never signs two callbacks alike: a signature seen twice is a replay. A
// signature needs remembering only while its timestamp can still pass the
// age check, that is until timestamp + max age; after that the age check
// refuses the replay by itself.
//
// Memory is bounded by a fixed number of entries. Each entry keeps the first
// 128 bits of the signature (an HMAC under the program's key: nobody without
// the key can aim for a collision) and its timestamp. When the memory is
// full of entries that are still needed, the oldest is forgotten early: a
// replay of it would then pass. One WARN line says so when that starts, and
// again only after the memory has drained to half.
#ifndef ZENTRO_REPLAY_GUARD_H_
#define ZENTRO_REPLAY_GUARD_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>

namespace Velmora {
namespace Zentro {

class ReplayGuard {
 public:
  // The process-wide memory: kDefaultCapacity entries.
  static ReplayGuard& Instance();
  static constexpr size_t kDefaultCapacity = 65536;

  explicit ReplayGuard(size_t capacity);
  ReplayGuard(const ReplayGuard&) = delete;
  ReplayGuard& operator=(const ReplayGuard&) = delete;

  // Remembers |signature| (64 hexadecimal characters) of a message stamped
  // |timestamp| and returns true, or returns false when it was remembered
  // already. Entries are kept until |timestamp| plus the largest |window|
  // ever given (so a window made larger later does not reopen a gap) has
  // passed |now|. Safe from several threads; check and insertion are one
  // step, so of two equal signatures exactly one is admitted.
  bool Admit(const std::string& signature, int64_t timestamp, uint32_t window,
             int64_t now);

  // Forgets everything, as at process start; for benchmarks that play the
  // same callbacks in several runs.
  void Clear();

  size_t size() const;
  // How many entries were forgotten before their time, ever.
  uint64_t early_evictions() const;

 private:
  struct Key {
    uint64_t high;
    uint64_t low;
    bool operator==(const Key& other) const {
      return high == other.high && low == other.low;
    }
  };
  struct KeyHash {
    // The key is a slice of an HMAC: already uniformly spread.
    size_t operator()(const Key& key) const noexcept {
      return static_cast<size_t>(key.high);
    }
  };

  struct Entry {
    Key key;
    int64_t timestamp;
  };

  static Key MakeKey(const std::string& signature);
  void DropExpired(int64_t now);

  const size_t capacity_;
  mutable std::mutex mutex_;
  // The keys for lookup, and the same entries in arrival order with their
  // timestamps: expiry and eviction read the front of the queue without a
  // lookup, which matters because the table is cold by the time the next
  // callback comes.
  std::unordered_set<Key, KeyHash> seen_;
  std::deque<Entry> order_;  // oldest first
  int64_t window_ = 0;
  bool warned_ = false;
  uint64_t early_evictions_ = 0;
};

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_REPLAY_GUARD_H_
