// The process's queue of asynchronous calls and the workers that carry them
// out (see async_pool.h).
#include "client/async_pool.h"

#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/cpu_budget.h"
#include "common/spec_log.h"

namespace Velmora {
namespace Zentro {
namespace {

constexpr uint32_t kDefaultQueueLimit = 1024;
// How long an exiting process waits for the calls its workers are running.
constexpr auto kExitGrace = std::chrono::seconds(1);

// True on a worker while it runs a job: a shutdown (or exit) started from
// inside that job must not wait for the job itself.
thread_local bool t_running_job = false;

// One worker thread. |left| is set as its loop ends; the thread is joined
// by whoever ends the asynchronous calls next (a shutdown, the exit), so
// that its exit (OpenSSL's per-thread clean-up, a JVM detach) is over before
// they return.
struct Worker {
  std::thread thread;
  bool left = false;
};

// The state of one process. |mu| is held only for a few steps that call no
// code of the program's, so the fork may wait for it.
struct Pool {
  std::mutex mu;
  std::condition_variable work;     // a job was queued, or refusing began
  std::condition_variable settled;  // a job or a worker finished
  std::deque<std::unique_ptr<AsyncJob>> queue;
  // Jobs the exit dropped: kept, neither run nor destroyed, because their
  // owners (the program's callbacks, a JVM) may be gone by then.
  std::deque<std::unique_ptr<AsyncJob>> dropped;
  std::list<Worker> threads;
  size_t running = 0;
  size_t workers = 0;  // threads still in their loop
  size_t waiters = 0;
  bool started = false;
  bool refusing = false;
  // The process is exiting: workers stay in their loop, idle, for good.
  // A thread ending now would run its clean-up against the library's and
  // OpenSSL's, which exit() is tearing down at the same moment.
  bool exiting = false;
  // The parent's state, in a forked child: left as it was (its lock may be
  // held for ever) and kept reachable.
  Pool* parent = nullptr;
};

std::atomic<Pool*> g_pool{nullptr};

void LockForFork() { g_pool.load(std::memory_order_acquire)->mu.lock(); }
void UnlockInParent() { g_pool.load(std::memory_order_acquire)->mu.unlock(); }

// The child runs none of the parent's workers and must not run its jobs:
// it starts from an empty state of its own.
void RenewInChild() {
  auto* fresh = new Pool();
  fresh->parent = g_pool.load(std::memory_order_acquire);
  g_pool.store(fresh, std::memory_order_release);
  t_running_job = false;
}

Pool* ThePool() {
  static const bool made = [] {
    g_pool.store(new Pool(), std::memory_order_release);
    pthread_atfork(&LockForFork, &UnlockInParent, &RenewInChild);
    return true;
  }();
  (void)made;
  return g_pool.load(std::memory_order_acquire);
}

size_t Unfinished(const Pool& pool) {
  return pool.queue.size() + pool.running - (t_running_job ? 1 : 0);
}

void WorkerLoop(Pool* pool, Worker* self) {
  pthread_setname_np(pthread_self(), "zentro-async");
  std::unique_lock<std::mutex> lock(pool->mu);
  for (;;) {
    pool->work.wait(lock, [pool] {
      return !pool->queue.empty() || (pool->refusing && !pool->exiting);
    });
    if (pool->queue.empty()) break;  // shut down and drained
    std::unique_ptr<AsyncJob> job = std::move(pool->queue.front());
    pool->queue.pop_front();
    ++pool->running;
    lock.unlock();
    t_running_job = true;
    job->Run();
    job.reset();
    t_running_job = false;
    lock.lock();
    --pool->running;
    if (pool->waiters > 0) pool->settled.notify_all();
  }
  self->left = true;
  --pool->workers;
  if (pool->waiters > 0) pool->settled.notify_all();
}

// The threads of workers that left their loop, to be joined outside the
// lock (a leaving worker still needs it). Called with |pool->mu| held.
std::vector<std::thread> TakeLeftWorkers(Pool* pool) {
  std::vector<std::thread> left;
  for (Worker& w : pool->threads) {
    if (w.left && w.thread.joinable()) left.push_back(std::move(w.thread));
  }
  return left;
}

// Exit: no new call, queued ones dropped, running ones waited for briefly.
// Registered after OpenSSL's own clean-up, so it runs before it: a worker
// still inside a call when exit() begins would otherwise meet OpenSSL's
// tables being freed under it.
void OnExit() {
  Pool* pool = g_pool.load(std::memory_order_acquire);
  std::vector<std::thread> left;
  {
    std::unique_lock<std::mutex> lock(pool->mu);
    pool->refusing = true;
    pool->exiting = true;
    pool->dropped.swap(pool->queue);
    pool->work.notify_all();
    ++pool->waiters;
    pool->settled.wait_for(lock, kExitGrace, [pool] { return Unfinished(*pool) == 0; });
    --pool->waiters;
    left = TakeLeftWorkers(pool);
  }
  for (std::thread& t : left) t.join();
}

void RegisterExitOnce() {
  static const bool registered = [] {
    OPENSSL_init_ssl(0, nullptr);
    return std::atexit(&OnExit) == 0;
  }();
  (void)registered;
}

// Signals a worker must still receive: those its own faults raise.
sigset_t WorkerSignalMask() {
  sigset_t set;
  sigfillset(&set);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
    sigdelset(&set, fault);
  }
  return set;
}

// Starts |count| workers (at least one, or throws std::system_error). The
// workers block the program's signals, so a handler the program installed
// for its own threads never runs on one of them, and SIGPIPE never reaches
// them at all.
void StartWorkers(Pool* pool, unsigned count) {
  RegisterExitOnce();
  const sigset_t blocked = WorkerSignalMask();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  try {
    for (unsigned i = 0; i < count; ++i) {
      pool->threads.emplace_back();
      Worker* worker = &pool->threads.back();
      try {
        worker->thread = std::thread(&WorkerLoop, pool, worker);
      } catch (...) {
        pool->threads.pop_back();
        throw;
      }
      ++pool->workers;
    }
  } catch (...) {
    // Fewer workers than asked for, as long as there is one.
    if (pool->workers == 0) {
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      throw;
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pool->started = true;
}

}  // namespace

unsigned AsyncThreadsFor(uint32_t async_threads, unsigned usable_cpus) {
  if (async_threads != 0) return std::min<uint32_t>(async_threads, kMaxAsyncThreads);
  return std::min(std::max(4 * std::min(usable_cpus, 16u), 4u), 64u);
}

int32_t QueueAsync(std::unique_ptr<AsyncJob>* job, const OptionValues& options) {
  Pool* pool = ThePool();
  size_t started = 0;
  {
    std::lock_guard<std::mutex> lock(pool->mu);
    if (pool->refusing) return kSpecErrAsyncRefused;
    const size_t limit =
        options.async_queue_limit != 0 ? options.async_queue_limit : kDefaultQueueLimit;
    if (pool->queue.size() >= limit) return kSpecErrAsyncRefused;
    if (!pool->started) {
      StartWorkers(pool, AsyncThreadsFor(options.async_threads, UsableCpus()));
      started = pool->workers;
    }
    pool->queue.push_back(std::move(*job));
    pool->work.notify_one();
  }
  // Logged outside the lock: a log sink is the program's code. The call is
  // accepted by now, so nothing may turn it into a failure.
  if (started != 0) {
    try {
      ZT_LOG(LOG_INFO, "async workers started: %zu", started);
    } catch (...) {
    }
  }
  return kSpecOk;
}

int32_t AsyncShutdown(uint32_t timeout_ms) {
  Pool* pool = ThePool();
  std::vector<std::thread> left;
  size_t unfinished = 0;
  {
    std::unique_lock<std::mutex> lock(pool->mu);
    pool->refusing = true;
    pool->work.notify_all();
    ++pool->waiters;
    // Done once every call finished and the workers left (all but the
    // caller's own, when a done calls this).
    const size_t staying = t_running_job ? 1 : 0;
    pool->settled.wait_for(lock, std::chrono::milliseconds(timeout_ms), [pool, staying] {
      return Unfinished(*pool) == 0 && pool->workers <= staying;
    });
    --pool->waiters;
    unfinished = Unfinished(*pool);
    left = TakeLeftWorkers(pool);
  }
  for (std::thread& t : left) t.join();
  return static_cast<int32_t>(std::min<size_t>(unfinished, INT32_MAX));
}

size_t AsyncWorkersRunning() {
  Pool* pool = ThePool();
  std::lock_guard<std::mutex> lock(pool->mu);
  return pool->workers;
}

}  // namespace Zentro
}  // namespace Velmora
