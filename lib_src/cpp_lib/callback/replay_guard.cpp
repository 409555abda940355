// The bounded memory of accepted callback signatures.
#include "callback/replay_guard.h"

#include <pthread.h>

#include <algorithm>

#include "common/spec_log.h"

namespace Velmora {
namespace Zentro {
namespace {

uint64_t HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint64_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint64_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint64_t>(c - 'A' + 10);
  return 0;
}

uint64_t HexWord(const std::string& text, size_t offset) {
  uint64_t word = 0;
  for (size_t i = offset; i < offset + 16; ++i) {
    word = (word << 4) | (i < text.size() ? HexValue(text[i]) : 0);
  }
  return word;
}

}  // namespace

ReplayGuard& ReplayGuard::Instance() {
  // Never destroyed: callbacks may be decoded from static destructors.
  static ReplayGuard* const guard = [] {
    auto* made = new ReplayGuard(kDefaultCapacity);
    // The lock is held for a few steps that call no program code: fork()
    // waits for it, so a forked child never finds it held.
    pthread_atfork([] { Instance().mutex_.lock(); }, [] { Instance().mutex_.unlock(); },
                   [] { Instance().mutex_.unlock(); });
    return made;
  }();
  return *guard;
}

ReplayGuard::ReplayGuard(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {
  seen_.reserve(capacity_ + 1);
}

ReplayGuard::Key ReplayGuard::MakeKey(const std::string& signature) {
  // Only verified signatures get here: exactly 64 lower-case hex digits.
  return Key{HexWord(signature, 0), HexWord(signature, 16)};
}

void ReplayGuard::DropExpired(int64_t now) {
  // Entries leave in the order they came; an entry still needed at the front
  // holds back expired ones behind it only until it expires itself, and the
  // capacity bounds the memory meanwhile.
  while (!order_.empty() && now - order_.front().timestamp > window_) {
    seen_.erase(order_.front().key);
    order_.pop_front();
  }
}

bool ReplayGuard::Admit(const std::string& signature, int64_t timestamp,
                        uint32_t window, int64_t now) {
  const Key key = MakeKey(signature);
  bool warn = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = std::max<int64_t>(window_, window);
    DropExpired(now);
    // One probe: the insertion itself tells whether the key was there.
    if (!seen_.insert(key).second) return false;
    order_.push_back(Entry{key, timestamp});
    if (seen_.size() > capacity_) {
      // The new entry is at the back; the oldest goes.
      seen_.erase(order_.front().key);
      order_.pop_front();
      ++early_evictions_;
      warn = !warned_;
      warned_ = true;
    } else if (warned_ && seen_.size() <= capacity_ / 2) {
      warned_ = false;
    }
  }
  // Logged outside the lock: a log sink may itself decode callbacks.
  if (warn) {
    ZT_LOG(LOG_ERR,
           "WARN replay memory full (%zu signatures): the oldest are forgotten "
           "before their window ends, so a replay of them would pass",
           capacity_);
  }
  return true;
}

void ReplayGuard::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  seen_.clear();
  order_.clear();
  window_ = 0;
  warned_ = false;
}

size_t ReplayGuard::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_.size();
}

uint64_t ReplayGuard::early_evictions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return early_evictions_;
}

}  // namespace Zentro
}  // namespace Velmora
