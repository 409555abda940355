// Pieces the tests of asynchronous calls share: a gate a done function can
// be held at (so a worker stays busy for as long as a test needs), a count
// of done calls per call, and waiting for a condition with a bound.
#ifndef ZENTRO_TESTS_ASYNC_SUPPORT_H_
#define ZENTRO_TESTS_ASYNC_SUPPORT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace async_test {

// Closed until Open(); Pass() waits there. Entered() tells how many passed
// or wait.
class Gate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> lock(mu_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until |count| threads came to the gate; false after 20 s.
  bool AwaitEntered(int count) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return entered_ >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

// How often each of |size| calls had its done called.
class DoneCounts {
 public:
  explicit DoneCounts(size_t size) : counts_(size) {}
  void Done(size_t call) { counts_.at(call).fetch_add(1); }
  int Of(size_t call) const { return counts_.at(call).load(); }
  int Total() const {
    int total = 0;
    for (const auto& c : counts_) total += c.load();
    return total;
  }

 private:
  std::vector<std::atomic<int>> counts_;
};

// Polls |done| until it holds or |limit| passed; its last answer.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace async_test

#endif  // ZENTRO_TESTS_ASYNC_SUPPORT_H_
