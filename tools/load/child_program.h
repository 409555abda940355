// A helper program run by the load tool (the simulator, the example callback
// server): started with posix_spawn, its standard input on a pipe that we
// hold, its standard output on a pipe we read or on a descriptor we choose.
#ifndef ZENTRO_TOOLS_LOAD_CHILD_PROGRAM_H_
#define ZENTRO_TOOLS_LOAD_CHILD_PROGRAM_H_

#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

namespace zentro_load {

class ChildProgram {
 public:
  ChildProgram() = default;
  ~ChildProgram() { Stop(5000); }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // Starts |argv|. With |stdout_fd| < 0 its output comes back through
  // ReadLineContaining, else it goes to |stdout_fd|. False when the program
  // cannot be started.
  bool Start(const std::vector<std::string>& argv, int stdout_fd);

  // Reads output lines until one contains |needle| (true, the line in
  // |*line|), the program ends or closes its output, or |timeout_ms| pass.
  bool ReadLineContaining(const std::string& needle, int timeout_ms, std::string* line);
  // From now on copies the rest of the output to |fd| on a thread of its own,
  // so that a chatty program never blocks on a full pipe.
  void ForwardOutputTo(int fd);

  bool Running();
  pid_t pid() const { return pid_; }

  // Closes its standard input, waits up to |grace_ms| for it to end, then
  // sends SIGTERM and, if need be, SIGKILL. Returns the wait status, or -1
  // when nothing was running.
  int Stop(int grace_ms);

 private:
  bool WaitFor(int timeout_ms, int* status);

  pid_t pid_ = 0;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string pending_;  // read but not yet returned
  std::thread forwarder_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();
// True once a TCP connection to 127.0.0.1:|port| succeeds.
bool CanConnect(int port);

}  // namespace zentro_load

#endif  // ZENTRO_TOOLS_LOAD_CHILD_PROGRAM_H_
