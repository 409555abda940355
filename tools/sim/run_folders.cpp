#include "run_folders.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace zentro_sim {
namespace {

const char kRunPrefix[] = "run-";
const char kKeyFileName[] = "secret_key";

// A real folder (not a link) of this user that nobody else may enter:
// anyone may create a name under /tmp first.
bool PrivateFolder(const std::string& folder, std::string* error) {
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) {
    *error = "cannot inspect " + folder + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    *error = folder + " is not a folder of this user with mode 0700; remove it or fix it";
    return false;
  }
  return true;
}

// The pid in "run-<pid>-XXXXXX", 0 when the name is not a run folder's.
pid_t RunPid(const std::string& name) {
  if (name.compare(0, sizeof(kRunPrefix) - 1, kRunPrefix) != 0) return 0;
  const std::string rest = name.substr(sizeof(kRunPrefix) - 1);
  const size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string::npos || dash > 9 ||
      rest.find_first_not_of("0123456789") < dash) {
    return 0;
  }
  return static_cast<pid_t>(std::atol(rest.substr(0, dash).c_str()));
}

// Whether the run of |folder| still holds its lock. |fd| receives the
// folder opened, or -1.
bool Locked(const std::string& folder, int lock, int* fd) {
  *fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (*fd < 0) return false;
  return flock(*fd, lock | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

void RemoveFolder(const std::string& folder) {
  unlink((folder + "/" + kKeyFileName).c_str());
  rmdir(folder.c_str());
}

// Folders of runs that were killed before they could remove their own. A
// folder is taken for gone only when nobody holds its lock and its run's
// process is gone: a run that has just made its folder holds no lock yet.
void RemoveStaleFolders(const std::string& base) {
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) return;
  while (const dirent* e = readdir(dir)) {
    const pid_t pid = RunPid(e->d_name);
    if (pid <= 0 || (kill(pid, 0) == 0 || errno != ESRCH)) continue;
    const std::string folder = base + "/" + e->d_name;
    int fd = -1;
    if (!Locked(folder, LOCK_EX, &fd) && fd >= 0) RemoveFolder(folder);
    if (fd >= 0) close(fd);
  }
  closedir(dir);
}

}  // namespace

std::string KeyBaseFolder() { return ZENTRO_SIM_KEY_FOLDER_PREFIX + std::to_string(getuid()); }

bool RunKeyFolder::Create(const SimSecret& secret, std::string* error) {
  const std::string base = KeyBaseFolder();
  if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + base + ": " + std::strerror(errno);
    return false;
  }
  if (!PrivateFolder(base, error)) return false;
  RemoveStaleFolders(base);

  std::string folder = base + "/" + kRunPrefix + std::to_string(getpid()) + "-XXXXXX";
  if (mkdtemp(&folder[0]) == nullptr) {
    *error = "cannot create a folder in " + base + ": " + std::strerror(errno);
    return false;
  }
  path_ = folder;
  lock_fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    *error = "cannot lock " + folder + ": " + std::strerror(errno);
    return false;
  }
  // mkstemp makes the file with mode 0600; renamed into place whole, so the
  // program never reads half a line.
  std::string temp = folder + "/.secret_key.XXXXXX";
  const int fd = mkstemp(&temp[0]);
  if (fd < 0) {
    *error = "cannot write into " + folder + ": " + std::strerror(errno);
    return false;
  }
  const std::string line = secret.Line();
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (close(fd) != 0 || !written || rename(temp.c_str(), KeyFile().c_str()) != 0) {
    unlink(temp.c_str());
    *error = "cannot write " + KeyFile();
    return false;
  }
  return true;
}

RunKeyFolder::~RunKeyFolder() {
  if (!path_.empty()) RemoveFolder(path_);
  if (lock_fd_ >= 0) close(lock_fd_);
}

std::vector<LiveRun> LiveRuns() {
  std::vector<LiveRun> runs;
  const std::string base = KeyBaseFolder();
  std::string ignored;
  if (!PrivateFolder(base, &ignored)) return runs;
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) return runs;
  while (const dirent* e = readdir(dir)) {
    const pid_t pid = RunPid(e->d_name);
    if (pid <= 0) continue;
    const std::string folder = base + "/" + e->d_name;
    int fd = -1;
    const bool live = Locked(folder, LOCK_SH, &fd);
    if (fd >= 0) close(fd);
    std::string why;
    if (live && PrivateFolder(folder, &why)) runs.push_back({pid, folder + "/" + kKeyFileName});
  }
  closedir(dir);
  return runs;
}

namespace {

// Socket inodes of the TCP sockets that listen on |port|, any address.
std::set<std::string> ListeningInodes(int port) {
  std::set<std::string> inodes;
  char wanted[8];
  std::snprintf(wanted, sizeof(wanted), ":%04X", static_cast<unsigned>(port));
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const bool on_port = local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0;
      if (on_port && state == "0A" && !inode.empty() && inode != "0") inodes.insert(inode);
    }
  }
  return inodes;
}

pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "pid (command) state ppid ...": the command may hold anything but ")".
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  long ppid = 0;
  rest >> state >> ppid;
  return static_cast<pid_t>(ppid);
}

bool DescendsFrom(pid_t pid, pid_t ancestor) {
  for (int depth = 0; pid > 1 && depth < 64; ++depth) {
    pid = ParentOf(pid);
    if (pid == ancestor) return true;
  }
  return false;
}

}  // namespace

bool RunProgramListensOn(pid_t run_pid, int port) {
  const std::set<std::string> inodes = ListeningInodes(port);
  if (inodes.empty()) return false;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (const dirent* p = readdir(proc)) {
    if (found || p->d_name[0] < '1' || p->d_name[0] > '9') continue;
    const std::string fd_dir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (fds == nullptr) continue;  // gone, or not ours
    bool owns = false;
    while (const dirent* f = readdir(fds)) {
      char target[64];
      const ssize_t n = readlink((fd_dir + "/" + f->d_name).c_str(), target, sizeof(target) - 1);
      if (n <= 9 || std::strncmp(target, "socket:[", 8) != 0) continue;
      owns = owns || inodes.count(std::string(target + 8, static_cast<size_t>(n) - 9)) != 0;
    }
    closedir(fds);
    found = owns && DescendsFrom(static_cast<pid_t>(std::atol(p->d_name)), run_pid);
  }
  closedir(proc);
  return found;
}

}  // namespace zentro_sim
