// Waiting for a forked child with a bound, so a child that blocks fails its
// test instead of hanging the suite.
#ifndef ZENTRO_TESTS_CHILD_PROCESS_H_
#define ZENTRO_TESTS_CHILD_PROCESS_H_

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

// The exit status of |pid|; 128 plus the signal for a child killed by one,
// 255 when it cannot be waited for, -1 when it did not end within |limit|
// (it is then killed).
inline int WaitChild(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (got < 0) return 255;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

#endif  // ZENTRO_TESTS_CHILD_PROCESS_H_
