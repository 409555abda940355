// What the calling thread has of SIGPIPE: whether it blocks it, and
// whether one is pending for it.
#ifndef ZENTRO_TESTS_SIGPIPE_STATE_H_
#define ZENTRO_TESTS_SIGPIPE_STATE_H_

#include <pthread.h>
#include <signal.h>

inline bool SigpipeBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

inline bool SigpipePending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

#endif  // ZENTRO_TESTS_SIGPIPE_STATE_H_
