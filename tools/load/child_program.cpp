/*
 * Starts helper programs with posix_spawn and talks to them over pipes. Start connects a pipe to
 * the child's standard input, and either a pipe or a descriptor chosen by the caller to its
 * standard output. ReadLineContaining buffers piped output in pending_ until a line matches.
 * ForwardOutputTo then hands the same read end to a thread that copies the rest. Stop closes
 * standard input, reaps the child with escalating signals, joins the forwarder, and only then
 * closes the read end. Two loopback TCP helpers pick a port and probe it.
 */
#include "child_program.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace zentro_load {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 so that an expired deadline makes poll return at once instead of receiving a
// negative timeout, which poll treats as waiting forever.
int MillisLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

bool ChildProgram::Start(const std::vector<std::string>& argv, int stdout_fd) {
  int in[2];
  int out[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (stdout_fd < 0 && pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd < 0 ? out[1] : stdout_fd, STDOUT_FILENO);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends so that the child is the only holder of each. Its stdin
  // then sees end of file once Stop closes stdin_fd_, and reads from out see end of file once the
  // child exits.
  close(in[0]);
  if (out[1] >= 0) close(out[1]);
  if (rc != 0) {
    pid_ = 0;
    close(in[1]);
    if (out[0] >= 0) close(out[0]);
    return false;
  }
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  pending_.clear();
  return true;
}

bool ChildProgram::ReadLineContaining(const std::string& needle, int timeout_ms,
                                      std::string* line) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    size_t nl;
    // Whole buffered lines are consumed before any new read, and lines that do not match are
    // dropped. A trailing partial line stays in pending_ for the next call. Example: pending_
    // "a\nready 5\nxy" with needle "ready" drops "a", returns "ready 5" and keeps "xy".
    while ((nl = pending_.find('\n')) != std::string::npos) {
      const std::string l = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      if (l.find(needle) != std::string::npos) {
        *line = l;
        return true;
      }
    }
    if (stdout_fd_ < 0) return false;
    pollfd p{stdout_fd_, POLLIN, 0};
    const int ready = poll(&p, 1, MillisLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buf[4096];
    const ssize_t n = read(stdout_fd_, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

void ChildProgram::ForwardOutputTo(int fd) {
  // A second call is ignored while the thread exists. Bytes already buffered in pending_ are not
  // forwarded.
  if (stdout_fd_ < 0 || forwarder_.joinable()) return;
  const int from = stdout_fd_;
  forwarder_ = std::thread([from, fd] {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(from, buf, sizeof(buf));
      if (n < 0 && errno == EINTR) continue;
      // The thread ends at end of file or on a read error. Stop joins it before closing from, so
      // the descriptor stays open for the thread's whole life.
      if (n <= 0) return;
      if (write(fd, buf, static_cast<size_t>(n)) < 0) {
        // The log is best effort; keep draining so the child never blocks.
      }
    }
  });
}

bool ChildProgram::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // A zero timeout means a single non-blocking waitpid. If the child has already ended, it is
  // reaped here and pid_ becomes 0, so a later Stop returns -1.
  return !WaitFor(0, &status);
}

bool ChildProgram::WaitFor(int timeout_ms, int* status) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const pid_t r = waitpid(pid_, status, WNOHANG);
    // ECHILD means there is no such child left to wait for, which counts as ended. Between tries
    // the loop sleeps 10 ms, so the deadline can be overrun by about that much.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      pid_ = 0;
      return true;
    }
    if (Clock::now() >= deadline) return false;
    usleep(10000);
  }
}

int ChildProgram::Stop(int grace_ms) {
  int status = -1;
  if (stdin_fd_ >= 0) {
    close(stdin_fd_);
    stdin_fd_ = -1;
  }
  // Closing stdin first lets a child that exits at end of input finish within grace_ms. After
  // that, SIGTERM and SIGKILL each get 5 seconds.
  if (pid_ > 0 && !WaitFor(grace_ms, &status)) {
    kill(pid_, SIGTERM);
    if (!WaitFor(5000, &status)) {
      kill(pid_, SIGKILL);
      WaitFor(5000, &status);
    }
  }
  // The forwarder ends when the last writer of the pipe is gone.
  if (forwarder_.joinable()) forwarder_.join();
  if (stdout_fd_ >= 0) {
    close(stdout_fd_);
    stdout_fd_ = -1;
  }
  return status;
}

// Binding port 0 lets the kernel choose a free port, which getsockname reads back. The socket is
// closed before returning, so another process could take the port in the meantime. Returns 0 on
// failure.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

bool CanConnect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

}  // namespace zentro_load
