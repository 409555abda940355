// The workers of asynchronous calls: one queue and one set of threads for
// the whole process, shared by every handle and every binding.
//
//  - Workers start with the first call queued in the process (in a forked
//    child: with its own first one), so a program that never queues one
//    runs no thread of the library's. Their number is read then from the
//    options in force (async_threads) and stays.
//  - A call waits in one first-in first-out queue and is carried out by
//    whichever worker is free; no lock of the queue is held while it runs,
//    so a call's completion may queue further calls.
//  - Shutdown refuses new calls for the rest of the process, lets the
//    workers finish what was accepted and then end; their threads are
//    joined by the shutdown that sees them go, or at exit.
//  - Exit: queued calls are dropped and running ones are waited for a
//    short while, before the library's and OpenSSL's own clean-up runs;
//    idle workers stay idle rather than end while that clean-up runs.
//  - Fork: the child has no workers and an empty queue of its own; the
//    parent's queued calls belong to the parent and are never run there.
#ifndef ZENTRO_ASYNC_POOL_H_
#define ZENTRO_ASYNC_POOL_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/spec_options.h"

namespace Velmora {
namespace Zentro {

// One accepted call. Run is called once, on a worker; a job dropped at exit
// or left behind in a forked child is never run (nor destroyed).
class AsyncJob {
 public:
  virtual ~AsyncJob() = default;
  virtual void Run() noexcept = 0;
};

// Takes |*job| into the queue and returns 0; or returns kSpecErrAsyncRefused
// and leaves |*job| with the caller, unrun, when |options|' queue limit of
// calls wait already, after AsyncShutdown, or while the process exits.
// Starts the workers on the first call; throws std::system_error when not
// one can be started (and std::bad_alloc).
int32_t QueueAsync(std::unique_ptr<AsyncJob>* job, const OptionValues& options);

// Refuses every later call, waits up to |timeout_ms| for the queued and
// running ones (and for the workers to end), and returns how many calls had
// not finished. Called from a
// worker, the call that worker is running is neither waited for nor
// counted.
int32_t AsyncShutdown(uint32_t timeout_ms);

// The workers that |async_threads| asks for: the value itself, or for 0
// four per usable CPU (UsableCpus), at least 4 and at most 64; never more
// than kMaxAsyncThreads.
unsigned AsyncThreadsFor(uint32_t async_threads, unsigned usable_cpus);
constexpr unsigned kMaxAsyncThreads = 1024;

// The workers running in this process now; for tests.
size_t AsyncWorkersRunning();

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_ASYNC_POOL_H_
