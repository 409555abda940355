// A real redis-server for the tests of the shared replay memory: it listens on
// a free port of loopback and on a Unix socket in a private folder of its own,
// keeps nothing on disk, and is stopped (and its folder removed) at the end.
// It can be stopped, paused and started again on the same port and socket,
// which is how the tests take the store away under a running program.
//
// Also here: a TCP listener that completes connections and never answers,
// the server that hangs.
#ifndef ZENTRO_TESTS_REDIS_TEST_SERVER_H_
#define ZENTRO_TESTS_REDIS_TEST_SERVER_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace redis_test {

constexpr const char* kRedisServer = "/usr/bin/redis-server";

inline bool RedisInstalled() { return access(kRedisServer, X_OK) == 0; }

// A port that was free a moment ago: the system picks it, the socket is
// closed and the port handed on.
inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

class RedisTestServer {
 public:
  // |password| empty: no password asked.
  explicit RedisTestServer(std::string password = "") : password_(std::move(password)) {
    char tmpl[] = "/tmp/zentro-redis-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
  }
  ~RedisTestServer() {
    Stop();
    if (!dir_.empty()) {
      for (const char* name : {"redis.conf", "redis.log", "redis.sock"}) {
        unlink((dir_ + "/" + name).c_str());
      }
      rmdir(dir_.c_str());
    }
  }
  RedisTestServer(const RedisTestServer&) = delete;
  RedisTestServer& operator=(const RedisTestServer&) = delete;

  // Starts the server (again, on the same port and socket after Stop) and
  // returns once it answers PING, or false after a few seconds. The first
  // start takes a free port; a port someone else took meanwhile is
  // replaced by another.
  bool Start() {
    if (dir_.empty() || !RedisInstalled()) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (port_ == 0) port_ = FreePort();
      WriteConfig();
      if (Spawn() && WaitUntilAnswering()) return true;
      Stop();
      if (!started_once_) port_ = 0;
    }
    return false;
  }

  // Ends the server at once (SIGKILL, as a crash would) and waits for it.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Freezes the server: its kernel still takes connections, nobody answers.
  void Pause() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
  }
  void Resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }

  int port() const { return port_; }
  std::string socket_path() const { return dir_ + "/redis.sock"; }
  std::string Url(const std::string& password = "", int db = 0) const {
    std::string url = "redis://";
    if (!password.empty()) url += ":" + password + "@";
    return url + "127.0.0.1:" + std::to_string(port_) + "/" + std::to_string(db);
  }
  std::string UnixUrl() const { return "unix://" + socket_path(); }

  // Runs one command (arguments as given) on a connection of its own and
  // returns the reply as text: a number, a string, "(nil)" or "ERR ...".
  std::string Command(const std::vector<std::string>& args, int db = 0) const {
    redisContext* c = Connect();
    if (c == nullptr) return "(no connection)";
    if (db != 0) Run(c, {"SELECT", std::to_string(db)});
    const std::string text = Run(c, args);
    redisFree(c);
    return text;
  }

 private:
  redisContext* Connect() const {
    const struct timeval tv = {2, 0};
    redisContext* c = redisConnectWithTimeout("127.0.0.1", port_, tv);
    if (c == nullptr || c->err != 0) {
      if (c != nullptr) redisFree(c);
      return nullptr;
    }
    redisSetTimeout(c, tv);
    if (!password_.empty()) Run(c, {"AUTH", password_});
    return c;
  }

  static std::string Run(redisContext* c, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const std::string& a : args) {
      argv.push_back(a.data());
      lengths.push_back(a.size());
    }
    auto* reply = static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data()));
    if (reply == nullptr) return "(no reply)";
    std::string text;
    switch (reply->type) {
      case REDIS_REPLY_INTEGER: text = std::to_string(reply->integer); break;
      case REDIS_REPLY_NIL: text = "(nil)"; break;
      case REDIS_REPLY_ERROR: text = "ERR " + std::string(reply->str, reply->len); break;
      case REDIS_REPLY_STRING:
      case REDIS_REPLY_STATUS: text = std::string(reply->str, reply->len); break;
      default: text = "(array)"; break;
    }
    freeReplyObject(reply);
    return text;
  }

  void WriteConfig() const {
    // A file, so the password never shows in the process list.
    std::ofstream conf(dir_ + "/redis.conf");
    conf << "port " << port_ << "\nbind 127.0.0.1\nprotected-mode no\n"
         << "unixsocket " << socket_path() << "\nunixsocketperm 700\n"
         << "dir " << dir_ << "\nlogfile " << dir_ << "/redis.log\n"
         << "save \"\"\nappendonly no\ndaemonize no\n";
    if (!password_.empty()) conf << "requirepass " << password_ << "\n";
  }

  bool Spawn() {
    const std::string conf = dir_ + "/redis.conf";
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      // The server dies with the test, whatever ends the test.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      const int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execl(kRedisServer, kRedisServer, conf.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return true;
  }

  bool WaitUntilAnswering() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      redisContext* c = Connect();
      if (c != nullptr) {
        const bool ok = Run(c, {"PING"}) == "PONG";
        redisFree(c);
        if (ok) {
          started_once_ = true;
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  const std::string password_;
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool started_once_ = false;
};

// Completes TCP connections (the kernel does, from the backlog) and never
// reads or answers: a store that hangs.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        listen(fd_, 64) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }
  std::string Url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace redis_test

#endif  // ZENTRO_TESTS_REDIS_TEST_SERVER_H_
