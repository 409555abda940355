// The SIGPIPE guard of an exchange: a SIGPIPE raised inside it never reaches
// the program, and the thread leaves it with the mask and the pending
// SIGPIPE it came in with, whether it blocked SIGPIPE itself or not.
#include "exchange/sigpipe_guard.h"

#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include "sigpipe_state.h"

namespace {

void SetSigpipeBlocked(bool blocked) {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &pipe, nullptr);
}

// Takes a pending SIGPIPE of this thread, if any.
void DropPendingSigpipe() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  const timespec zero{0, 0};
  while (sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) {
  }
}

TEST(SigpipeGuard, RaisedInsideNeverArrivesAndTheThreadLeavesAsItCame) {
  // SIGPIPE's default action ends the process: the test dies if one gets
  // through.
  struct sigaction disposition {};
  sigaction(SIGPIPE, nullptr, &disposition);
  ASSERT_EQ(disposition.sa_handler, SIG_DFL);
  struct Case {
    const char* name;
    bool blocked_before;
    bool pending_before;
    bool raise_inside;
  };
  const Case kCases[] = {
      {"unblocked_raised", false, false, true},
      {"unblocked_quiet", false, false, false},
      {"blocked_raised", true, false, true},
      {"blocked_pending_kept", true, true, true},
      {"blocked_pending_quiet", true, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetSigpipeBlocked(c.blocked_before);
    if (c.pending_before) pthread_kill(pthread_self(), SIGPIPE);
    ASSERT_EQ(SigpipePending(), c.pending_before);
    {
      const Velmora::Zentro::SigpipeGuard guard;
      EXPECT_TRUE(SigpipeBlocked());
      if (c.raise_inside) pthread_kill(pthread_self(), SIGPIPE);
    }
    EXPECT_EQ(SigpipeBlocked(), c.blocked_before);
    // Only a SIGPIPE the thread had before the guard is still there.
    EXPECT_EQ(SigpipePending(), c.pending_before);
    DropPendingSigpipe();
    SetSigpipeBlocked(false);
  }
}

}  // namespace
