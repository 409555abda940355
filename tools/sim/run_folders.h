// The key folders of "zentro-sim run". Each run gets a folder of its own,
// <ZENTRO_SIM_KEY_FOLDER_PREFIX><uid>/run-<pid>-XXXXXX, with mode 0700 and
// its key file inside, and tells the development runtime where it is in
// ZENTRO_SIM_KEY_FOLDER; two runs at once therefore never read each other's
// key. The run holds a lock on its folder while it lasts, which is how
// "zentro-sim callback" finds the runs that are still going, and removes the
// folder when it ends (the next run removes one left by a killed run).
#ifndef ZENTRO_TOOLS_SIM_RUN_FOLDERS_H_
#define ZENTRO_TOOLS_SIM_RUN_FOLDERS_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform_sim.h"

namespace zentro_sim {

// The environment variable that names a run's folder to the runtime.
constexpr char kKeyFolderVariable[] = "ZENTRO_SIM_KEY_FOLDER";

// <ZENTRO_SIM_KEY_FOLDER_PREFIX><uid>: the user's folder of run folders.
std::string KeyBaseFolder();

class RunKeyFolder {
 public:
  RunKeyFolder() = default;
  ~RunKeyFolder();  // removes the key file and the folder
  RunKeyFolder(const RunKeyFolder&) = delete;
  RunKeyFolder& operator=(const RunKeyFolder&) = delete;

  // Makes the base folder if needed (and refuses one that is not this
  // user's own with mode 0700), removes folders of runs that are gone,
  // makes this run's folder, locks it and writes |secret| into its key
  // file. False, with the reason in |*error|, when any step fails.
  bool Create(const SimSecret& secret, std::string* error);
  const std::string& path() const { return path_; }
  std::string KeyFile() const { return path_ + "/secret_key"; }

 private:
  std::string path_;
  int lock_fd_ = -1;
};

// A run of this user that still runs.
struct LiveRun {
  pid_t pid = 0;  // of zentro-sim run
  std::string key_file;
};

// The runs of this user that hold their folder's lock, in no set order.
std::vector<LiveRun> LiveRuns();

// Whether a process started by the run |run_pid| (its program, or one that
// program started) listens on TCP |port|: the run whose program a callback
// to that port reaches.
bool RunProgramListensOn(pid_t run_pid, int port);

}  // namespace zentro_sim

#endif  // ZENTRO_TOOLS_SIM_RUN_FOLDERS_H_
