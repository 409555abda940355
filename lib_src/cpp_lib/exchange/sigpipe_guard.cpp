// SIGPIPE blocked for the calling thread during one exchange.
#include "exchange/sigpipe_guard.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>

namespace Velmora {
namespace Zentro {
namespace {

sigset_t PipeSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

SigpipeGuard::SigpipeGuard() {
  const sigset_t pipe = PipeSet();
  active_ = pthread_sigmask(SIG_BLOCK, &pipe, &old_mask_) == 0;
  // A SIGPIPE can only be pending for a thread that blocked it already: an
  // unblocked one is delivered as the call that raised it returns. Only then
  // is it worth a system call to ask.
  if (!active_ || sigismember(&old_mask_, SIGPIPE) == 1) {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0) was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
}

SigpipeGuard::~SigpipeGuard() {
  if (!active_) return;
  if (!was_pending_) {
    // A SIGPIPE raised by our writes is pending now; take it so that it is
    // not delivered when the mask is restored. Signals of one kind do not
    // queue, so one wait takes it.
    const sigset_t pipe = PipeSet();
    const struct timespec zero = {0, 0};
    const int saved_errno = errno;
    while (sigtimedwait(&pipe, nullptr, &zero) == -1 && errno == EINTR) {
    }
    errno = saved_errno;
  }
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

}  // namespace Zentro
}  // namespace Velmora
