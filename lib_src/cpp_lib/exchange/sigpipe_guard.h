// Keeps SIGPIPE away from the calling thread while it writes to a socket.
//
// OpenSSL writes with write(2), which raises SIGPIPE when the peer has gone;
// by default that ends the whole process. The guard blocks SIGPIPE in the
// calling thread only (the signal a write raises is sent to the writing
// thread), and on leaving takes back a SIGPIPE that arrived meanwhile, unless
// one was already pending before, then restores the thread's mask. The
// program's own disposition of SIGPIPE is never touched.
#ifndef ZENTRO_SIGPIPE_GUARD_H_
#define ZENTRO_SIGPIPE_GUARD_H_

#include <signal.h>

namespace Velmora {
namespace Zentro {

class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_mask_;
  bool was_pending_ = false;
  bool active_ = false;
};

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_SIGPIPE_GUARD_H_
