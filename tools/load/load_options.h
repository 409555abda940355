// The command line of zentro-load: what to drive, how hard, against which
// simulator, and the bounds that decide pass or fail.
#ifndef ZENTRO_TOOLS_LOAD_LOAD_OPTIONS_H_
#define ZENTRO_TOOLS_LOAD_LOAD_OPTIONS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace zentro_load {

// Where the gateway comes from. The library variant the tool links sends
// every request to one port fixed at build time, so each mode ends with a
// simulator listening there.
enum class SimMode {
  kProcess,    // zentro-sim serve as a child process (default)
  kInProcess,  // the simulator library inside this process
  kExternal,   // one started by someone else; nothing is started
};

struct LoadOptions {
  int threads = 4;
  long calls = 100;  // measured calls per thread
  int warmup = 5;    // calls per thread before the first resource sample
  size_t payload_max = 1u << 20;
  size_t small_max = 1024;
  double large_share = 0.02;     // payloads above small_max
  double fault_share = 0.1;      // calls that meet an injected fault
  double callback_share = 0.05;  // calls that are callbacks
  int shared_threads = -1;       // threads on the one shared handle; -1: half
  int handle_calls = 50;         // a thread's own handle is renewed this often
  int debug_opens = 1;           // debug mode opened this often from half-way
  SimMode sim = SimMode::kProcess;
  std::string sim_exe;
  std::string callback_server;   // "none": no callbacks
  std::string secret;            // key file, simulator and debug token
  std::string library_log = "/dev/null";
  int delay_ms = 20;             // of the injected delay fault
  // Above 0: each thread keeps up to this many calls in flight through
  // InvokeAsync instead of calling Invoke one at a time.
  int async = 0;
  // Library options set before the first call (0 / false: the defaults).
  uint32_t answer_max_age_s = 0;
  bool reuse_connections = false;
  uint64_t seed = 1;
  long max_rss_growth_kib = 96 * 1024;
  int max_fd_growth = 8;
  // Replicas mode (replicas > 0): that many example callback servers share
  // their replay memory on a redis-server started for the run, and take
  // replica_callbacks callbacks, replay_share per cent of them exact replays
  // sent to another replica, --threads at a time.
  int replicas = 0;
  long replica_callbacks = 10000;
  int replay_share = 30;
  std::string redis_server = "redis-server";
  bool quiet = false;
  bool print_sim_args = false;
  bool help = false;
};

// Parses argv into |*out| (which holds the defaults on entry). Returns "" on
// success, else a one-line reason.
std::string ParseLoadOptions(int argc, char** argv, LoadOptions* out);

// The --help text, with the defaults of |defaults| and the port the linked
// library variant sends to.
std::string LoadHelp(const LoadOptions& defaults, int api_port);

const char* SimModeName(SimMode mode);

}  // namespace zentro_load

#endif  // ZENTRO_TOOLS_LOAD_LOAD_OPTIONS_H_
