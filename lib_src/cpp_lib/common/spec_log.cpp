// The line log on standard output. One write and one fflush per line: the
// stream's own lock keeps lines of concurrent threads whole, and nothing is
// lost in a buffer when the process ends abruptly. A program may raise the
// minimum level or hand the lines to a sink of its own instead.
#include "common/spec_log.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/fork_safety.h"

#define ZT_LOG_LINE_FORMAT "1,<%d,%d>,%04d-%02d-%02d %02d:%02d:%02d.%03d,%s,%s,%s,%d,%s\n"

namespace Velmora {
namespace Zentro {
namespace {

constexpr size_t kMessageCapacity = 32768;  // 32767 bytes and the NUL
constexpr size_t kLineBufferSize = 4096;

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Texts from outside (a peer's header, an answer body, a caller's request
// id) reach log lines: a CR or LF in them would forge lines, an escape
// sequence would drive the reader's terminal. A line feed becomes a blank;
// every other control character is written as "\xHH". The result holds at
// most |limit| bytes and never a cut escape. Returns |text| itself when
// nothing needs escaping.
const char* EscapeControls(const char* text, size_t limit, std::string* storage) {
  const char* p = text;
  while (*p != '\0' && !IsControl(static_cast<unsigned char>(*p))) ++p;
  if (*p == '\0') return text;
  storage->assign(text, static_cast<size_t>(p - text));
  for (; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\n') {
      if (storage->size() + 1 > limit) break;
      storage->push_back(' ');
    } else if (IsControl(c)) {
      if (storage->size() + 4 > limit) break;
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
      storage->append(escaped, 4);
    } else {
      if (storage->size() + 1 > limit) break;
      storage->push_back(static_cast<char>(c));
    }
  }
  return storage->c_str();
}

// The routing of finished lines. The level is read on every line before any
// work, so it is a plain atomic. The sink and its context are replaced
// together, as one record, under the write lock, and every sink call runs
// under the read lock: a routing change therefore waits for the calls of the
// sink it replaces, and a program may free that sink's context as soon as
// SpecSetOptions returns. The lock prefers writers, so threads that log
// without pause cannot hold a change off for ever; no thread ever takes it
// twice (lines logged from inside a sink are dropped), which that preference
// needs.
//
// A program may fork while another thread is inside the sink, or waits to
// replace it: in the child that thread is gone and the lock would stay held
// for ever. The child therefore gets a lock of its own (the parent's is left
// as it is: the forking thread, if it was inside the sink, still releases
// it), and finds the sink record whole, since it is replaced by one store.
struct SinkTarget {
  SpecLogSink sink;
  void* context;
};

pthread_rwlock_t* NewSinkLock() {
  auto* lock = new pthread_rwlock_t;
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(lock, &attr);
  pthread_rwlockattr_destroy(&attr);
  return lock;
}

struct LogRouting {
  std::atomic<int> min_level{LOG_DBG};
  std::atomic<bool> has_sink{false};
  // Replaced only in a forked child, while it has one thread.
  pthread_rwlock_t* sink_lock = NewSinkLock();
  std::atomic<const SinkTarget*> target{nullptr};  // replaced under the write lock
};

class SinkLock {
 public:
  SinkLock(pthread_rwlock_t* lock, bool write) : lock_(lock) {
    if (write) {
      pthread_rwlock_wrlock(lock_);
    } else {
      pthread_rwlock_rdlock(lock_);
    }
  }
  ~SinkLock() { pthread_rwlock_unlock(lock_); }
  SinkLock(const SinkLock&) = delete;
  SinkLock& operator=(const SinkLock&) = delete;

 private:
  pthread_rwlock_t* lock_;
};

void RenewSinkLockInChild();

LogRouting& Routing() {
  // Never destroyed: static destructors of the program may still log.
  static LogRouting* const routing = [] {
    auto* made = new LogRouting();
    pthread_atfork(nullptr, nullptr, &RenewSinkLockInChild);
    return made;
  }();
  return *routing;
}

void RenewSinkLockInChild() { Routing().sink_lock = NewSinkLock(); }

thread_local bool t_inside_sink = false;

// The process and thread ids every line carries. Each is a system call, and
// a line is written on every API call: they are asked once per thread, and
// again in a forked child (whose one thread has new ids but a copy of the
// parent's thread-local memory).
struct LineIds {
  bool known = false;
  uint64_t fork_generation = 0;
  int pid = 0;
  int tid = 0;
};

thread_local LineIds t_line_ids;

const LineIds& CurrentLineIds() {
  const uint64_t generation = ForkGeneration();
  if (!t_line_ids.known || t_line_ids.fork_generation != generation) {
    t_line_ids.pid = static_cast<int>(getpid());
    t_line_ids.tid = static_cast<int>(syscall(SYS_gettid));
    t_line_ids.fork_generation = generation;
    t_line_ids.known = true;
  }
  return t_line_ids;
}

// Levels rank by their number (1 most severe); a line is dropped when its
// level is less severe than the minimum. At the default minimum, LOG_DBG,
// nothing is dropped, not even lines of an unknown level.
bool LevelWanted(LogLevel level) {
  const int min_level = Routing().min_level.load(std::memory_order_relaxed);
  return min_level >= LOG_DBG || static_cast<int>(level) <= min_level;
}

void WriteLine(const char* text, size_t length) {
  LogRouting& routing = Routing();
  if (routing.has_sink.load(std::memory_order_acquire)) {
    // A line logged by the sink itself would come back to it (and take the
    // shared lock a second time): it is dropped.
    if (t_inside_sink) return;
    const SinkLock lock(routing.sink_lock, false);
    const SinkTarget* target = routing.target.load(std::memory_order_acquire);
    if (target != nullptr) {
      struct InsideSink {
        InsideSink() { t_inside_sink = true; }
        ~InsideSink() { t_inside_sink = false; }
      } inside;
      target->sink(text, length, target->context);
      return;
    }
  }
  std::fwrite(text, 1, length, stdout);
  std::fflush(stdout);
}

}  // namespace

void SetLogRouting(LogLevel min_level, SpecLogSink sink, void* context) {
  LogRouting& routing = Routing();
  routing.min_level.store(static_cast<int>(min_level), std::memory_order_relaxed);
  const SinkTarget* target = sink != nullptr ? new SinkTarget{sink, context} : nullptr;
  const SinkLock lock(routing.sink_lock, true);
  // No sink call is running: the record it replaces can go.
  delete routing.target.exchange(target, std::memory_order_acq_rel);
  routing.has_sink.store(sink != nullptr, std::memory_order_release);
}

bool InsideLogSink() { return t_inside_sink; }

const char* LogLevelName(int level) {
  switch (level) {
    case LOG_ERR:
      return "ERR";
    case LOG_INFO:
      return "INFO";
    case LOG_DBG:
      return "DBG";
    default:
      return "UNKNOWN";
  }
}

const char* LogFileBaseName(const char* file) {
  if (file == nullptr) return "";
  const char* slash = std::strrchr(file, '/');
  return slash == nullptr ? file : slash + 1;
}

int FormatLogLine(char* out, size_t cap, int pid, int tid,
                  const struct timeval& now, const char* level_name,
                  const char* req_id, const char* file_base, int line,
                  const char* message) {
  struct tm tm_now;
  localtime_r(&now.tv_sec, &tm_now);
  return std::snprintf(out, cap, ZT_LOG_LINE_FORMAT, pid, tid,
                       tm_now.tm_year + 1900, tm_now.tm_mon + 1, tm_now.tm_mday,
                       tm_now.tm_hour, tm_now.tm_min, tm_now.tm_sec,
                       static_cast<int>(now.tv_usec / 1000), level_name, req_id,
                       file_base, line, message);
}

void SpecLogV(const char* req_id, LogLevel level, const char* file, int line,
              const char* format, va_list args) {
  if (!LevelWanted(level)) return;
  char message[kMessageCapacity];
  if (std::vsnprintf(message, sizeof(message), format, args) < 0) {
    message[0] = '\0';
  }
  std::string message_storage;
  std::string req_id_storage;
  std::string file_storage;
  const char* safe_message =
      EscapeControls(message, kMessageCapacity - 1, &message_storage);
  const char* safe_req_id = EscapeControls(req_id != nullptr ? req_id : "",
                                           kMessageCapacity - 1, &req_id_storage);
  const char* safe_file = EscapeControls(LogFileBaseName(file),
                                         kMessageCapacity - 1, &file_storage);

  struct timeval now;
  gettimeofday(&now, nullptr);
  const LineIds& ids = CurrentLineIds();
  const int pid = ids.pid;
  const int tid = ids.tid;
  const char* level_name = LogLevelName(level);

  // The line is formatted by FormatLogLine, the function the tests check,
  // and written with one call. Common lines fit the buffer on the stack;
  // longer ones are formatted again into one of their exact size.
  char buffer[kLineBufferSize];
  char* text = buffer;
  std::unique_ptr<char[]> large;
  int n = FormatLogLine(buffer, sizeof(buffer), pid, tid, now, level_name,
                        safe_req_id, safe_file, line, safe_message);
  if (n < 0) return;
  if (static_cast<size_t>(n) >= sizeof(buffer)) {
    large.reset(new (std::nothrow) char[static_cast<size_t>(n) + 1]);
    if (large == nullptr) return;
    n = FormatLogLine(large.get(), static_cast<size_t>(n) + 1, pid, tid, now,
                      level_name, safe_req_id, safe_file, line, safe_message);
    if (n < 0) return;
    text = large.get();
  }
  WriteLine(text, static_cast<size_t>(n));
}

void SpecLog(LogLevel level, const char* file, int line, const char* format,
             ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  SpecLogV("", level, file, line, format, args);
  va_end(args);
}

void SpecLog(const char* req_id, LogLevel level, const char* file, int line,
             const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  SpecLogV(req_id, level, file, line, format, args);
  va_end(args);
}

void SpecLog(const std::string& req_id, LogLevel level, const char* file,
             int line, const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  SpecLogV(req_id.c_str(), level, file, line, format, args);
  va_end(args);
}

}  // namespace Zentro
}  // namespace Velmora
