/*
 * Turns the load tool's command line into a LoadOptions and builds its help text. ParseLoadOptions
 * works on a copy of the caller's options, so defaults set beforehand survive. The copy is written
 * back only when every argument is accepted; the function returns an empty string then and an
 * error message otherwise. Integer and size values go through ParseSize, with ParseInt adding
 * bounds, and fractions go through ParseShare. LoadHelp shows the defaults from the LoadOptions it
 * is given, together with the API port.
 */
#include "load_options.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace zentro_load {

namespace {

// A non-negative integer, optionally followed by K or M (binary multiples).
bool ParseSize(const std::string& text, uint64_t* out) {
  // A leading digit is required because strtoull also accepts leading spaces and a sign, and "-1"
  // would wrap to the largest value instead of failing.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  // errno is cleared because strtoull sets ERANGE on overflow but never resets it on success.
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0) return false;
  uint64_t scale = 1;
  // The suffix is whatever strtoull did not consume. Only a single K/k/M/m or nothing is accepted,
  // so "4KB" and "1.5M" fail.
  const std::string suffix(end);
  if (suffix == "K" || suffix == "k") {
    scale = 1024;
  } else if (suffix == "M" || suffix == "m") {
    scale = 1024 * 1024;
  } else if (!suffix.empty()) {
    return false;
  }
  // The check is done before multiplying so that the product cannot wrap. Example: "64M" gives 64
  // * 1048576 = 67108864, while 2^60 with M exceeds UINT64_MAX / 2^20 and is refused.
  if (n > UINT64_MAX / scale) return false;
  *out = n * scale;
  return true;
}

// The max bound is checked on the unsigned value before narrowing, so a huge number cannot wrap
// into range. Suffixes are accepted here too, so "--threads 1K" means 1024.
bool ParseInt(const std::string& text, long min, long max, long* out) {
  uint64_t n = 0;
  if (!ParseSize(text, &n) || n > static_cast<uint64_t>(max) ||
      static_cast<long>(n) < min) {
    return false;
  }
  *out = static_cast<long>(n);
  return true;
}

bool ParseShare(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  // The negated range test also rejects NaN, since every comparison with NaN is false. It also
  // rejects "1e999", which strtod turns into infinity, and any trailing text.
  if (*end != '\0' || !(d >= 0.0 && d <= 1.0)) return false;
  *out = d;
  return true;
}

}  // namespace

const char* SimModeName(SimMode mode) {
  switch (mode) {
    case SimMode::kProcess: return "process";
    case SimMode::kInProcess: return "in-process";
    case SimMode::kExternal: return "external";
  }
  // Reached only when mode holds a value outside the three enumerators.
  return "?";
}

std::string ParseLoadOptions(int argc, char** argv, LoadOptions* out) {
  // Working on a copy keeps *out untouched when any later argument is rejected.
  LoadOptions o = *out;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      o.help = true;
      continue;
    }
    if (name == "--quiet") {
      o.quiet = true;
      continue;
    }
    if (name == "--print-sim-args") {
      o.print_sim_args = true;
      continue;
    }
    if (name == "--reuse-connections") {
      o.reuse_connections = true;
      continue;
    }
    // Every option not handled above takes the following argument as its value. An unknown flag at
    // the end is therefore reported as needing a value. An unknown flag elsewhere consumes its
    // neighbour before being reported as unknown.
    if (i + 1 >= argc) return name + " needs a value (or is unknown; see --help)";
    const std::string v = argv[++i];
    long n = 0;
    uint64_t size = 0;
    bool ok = true;
    // Branches store into o even when parsing failed. This is harmless because a failure returns
    // before o is copied back.
    if (name == "--threads") {
      ok = ParseInt(v, 1, 1024, &n);
      o.threads = static_cast<int>(n);
    } else if (name == "--calls") {
      ok = ParseInt(v, 1, 1L << 40, &n);
      o.calls = n;
    } else if (name == "--warmup") {
      ok = ParseInt(v, 1, 1 << 20, &n);
      o.warmup = static_cast<int>(n);
    } else if (name == "--payload-max") {
      // The cap 64u << 20 is 64 MiB, or 67108864 bytes; --small-max has the same cap.
      ok = ParseSize(v, &size) && size <= (64u << 20);
      o.payload_max = size;
    } else if (name == "--small-max") {
      ok = ParseSize(v, &size) && size <= (64u << 20);
      o.small_max = size;
    } else if (name == "--large-share") {
      ok = ParseShare(v, &o.large_share);
    } else if (name == "--fault-share") {
      ok = ParseShare(v, &o.fault_share);
    } else if (name == "--callback-share") {
      ok = ParseShare(v, &o.callback_share);
    } else if (name == "--async") {
      ok = ParseInt(v, 0, 1 << 16, &n);
      o.async = static_cast<int>(n);
    } else if (name == "--shared-threads") {
      ok = ParseInt(v, 0, 1024, &n);
      o.shared_threads = static_cast<int>(n);
    } else if (name == "--handle-calls") {
      ok = ParseInt(v, 1, 1L << 40, &n);
      // Values up to 2^40 are accepted but clamped to 2^30 so that they fit an int. For example,
      // 2147483648 becomes 1073741824.
      o.handle_calls = static_cast<int>(n > (1 << 30) ? (1 << 30) : n);
    } else if (name == "--debug-opens") {
      ok = ParseInt(v, 0, 1000, &n);
      o.debug_opens = static_cast<int>(n);
    } else if (name == "--sim") {
      if (v == "process") {
        o.sim = SimMode::kProcess;
      } else if (v == "in-process") {
        o.sim = SimMode::kInProcess;
      } else if (v == "external") {
        o.sim = SimMode::kExternal;
      } else {
        ok = false;
      }
    } else if (name == "--sim-exe") {
      o.sim_exe = v;
    } else if (name == "--callback-server") {
      o.callback_server = v;
    } else if (name == "--replicas") {
      ok = ParseInt(v, 1, 16, &n);
      o.replicas = static_cast<int>(n);
    } else if (name == "--replica-callbacks") {
      ok = ParseInt(v, 1, 100000000, &n);
      o.replica_callbacks = n;
    } else if (name == "--replay-share") {
      // A percentage from 0 to 99, so at least one callback in every hundred is not a replay.
      ok = ParseInt(v, 0, 99, &n);
      o.replay_share = static_cast<int>(n);
    } else if (name == "--redis-server") {
      o.redis_server = v;
    } else if (name == "--secret") {
      o.secret = v;
    } else if (name == "--library-log") {
      o.library_log = v;
    } else if (name == "--delay-ms") {
      ok = ParseInt(v, 0, 60000, &n);
      o.delay_ms = static_cast<int>(n);
    } else if (name == "--answer-max-age") {
      // The upper bound 1L << 31 = 2147483648 still fits in the uint32_t field.
      ok = ParseInt(v, 0, 1L << 31, &n);
      o.answer_max_age_s = static_cast<uint32_t>(n);
    } else if (name == "--seed") {
      // The seed takes any 64-bit value, and K/M suffixes scale it like a size.
      ok = ParseSize(v, &size);
      o.seed = size;
    } else if (name == "--max-rss-growth") {
      ok = ParseInt(v, 0, 1L << 30, &n);
      // Given in MiB and stored in KiB: 2 becomes 2048.
      o.max_rss_growth_kib = n * 1024;
    } else if (name == "--max-fd-growth") {
      ok = ParseInt(v, 0, 1 << 20, &n);
      o.max_fd_growth = static_cast<int>(n);
    } else {
      return "unknown option " + name + " (see --help)";
    }
    if (!ok) return "bad value for " + name + ": " + v;
  }
  // Checked after the loop, so option order does not matter. An oversized --small-max is lowered
  // silently rather than rejected: --payload-max 1K --small-max 4K leaves both at 1024.
  if (o.small_max > o.payload_max) o.small_max = o.payload_max;
  // Also checked only after all options are read, so "--shared-threads 8 --threads 16" is
  // accepted.
  if (o.shared_threads > o.threads) return "--shared-threads is more than --threads";
  *out = o;
  return "";
}

// Each default is printed from d, so the text reflects whatever defaults the caller set before
// parsing. The --shared-threads default is fixed text, and --max-rss-growth is shown divided back
// to MiB.
std::string LoadHelp(const LoadOptions& d, int api_port) {
  std::ostringstream s;
  s << "usage: zentro-load [OPTIONS]\n"
       "\n"
       "Drives THREADS x CALLS calls through the library's C++ interface against\n"
       "the platform simulator and checks every outcome: answered calls must carry\n"
       "the echo of their own request (no cross-talk between threads or handles),\n"
       "faulted calls must fail with the status their fault predicts, callbacks sent\n"
       "through the example callback server must be answered as the platform\n"
       "expects. Debug mode is opened from another thread half-way. Resident memory\n"
       "and open descriptors are sampled after warm-up, half-way and at the end.\n"
       "Exit status: 0 all as expected, 1 an unexpected outcome or resource growth\n"
       "past its bound, 2 usage or setup failure.\n"
       "\n"
       "The library sends every request to 127.0.0.1/localhost port "
    << api_port
    << " (ZENTRO_SIM_PORT,\n"
       "or else the port it was built with); the tool serves a simulator of its own\n"
       "on a free port and names that port to the library in ZENTRO_SIM_PORT. The\n"
       "library reads its secret from the key file it was built with; the tool\n"
       "writes --secret there before the first call.\n"
       "\n"
       "Workload:\n"
       "  --threads N          worker threads (default "
    << d.threads << ")\n"
    << "  --calls N            measured calls per thread (default " << d.calls << ")\n"
    << "  --async N            each thread keeps up to N calls in flight through\n"
       "                       InvokeAsync, judged in their done on the library's\n"
       "                       workers (default 0: Invoke, one call at a time)\n"
    << "  --warmup N           unmeasured calls per thread before the first sample; the\n"
       "                       first one carries the largest payload (default "
    << d.warmup << ")\n"
    << "  --payload-max SIZE   largest request payload, SIZE in bytes or with K/M\n"
       "                       (default "
    << d.payload_max << ")\n"
    << "  --small-max SIZE     small payloads are 0..SIZE bytes (default " << d.small_max << ")\n"
    << "  --large-share F      share of calls with a payload above --small-max (default "
    << d.large_share << ")\n"
    << "  --fault-share F      share of calls that meet an injected fault: every serve\n"
       "                       fault of the simulator, each on an API of its own, and\n"
       "                       an unknown API name (default "
    << d.fault_share << ")\n"
    << "  --callback-share F   share of calls that are callbacks posted to the example\n"
       "                       callback server, a share F of them faulted (default "
    << d.callback_share << ")\n"
    << "  --shared-threads N   threads that share one handle; the others make their own\n"
       "                       (default: half of the threads)\n"
    << "  --handle-calls N     a thread renews its own handle every N calls (default "
    << d.handle_calls << ")\n"
    << "  --debug-opens N      SpecOpenDebugMode calls from the monitor thread, the first\n"
       "                       at half-way, the rest spread over the second half; 0\n"
       "                       keeps debug mode off (default "
    << d.debug_opens << ")\n"
    << "  --delay-ms N         delay of the injected delay fault (default " << d.delay_ms << ")\n"
    << "  --seed N             seed of the workload (default " << d.seed << ")\n"
    << "\n"
       "Library options (set before the first call):\n"
       "  --answer-max-age S   answers whose signed timestamp is further than S seconds\n"
       "                       from the clock, or missing, fail with -10010; the\n"
       "                       timestamp faults are predicted accordingly (default 0:\n"
       "                       not checked)\n"
       "  --reuse-connections  keep idle connections for later calls (default: one\n"
       "                       connection per call)\n"
    << "\n"
       "Replicas (instead of the calls above):\n"
       "  --replicas N         start N example callback servers that share their replay\n"
       "                       memory on a redis-server of the run (a Unix socket in a\n"
       "                       private folder) and send them callbacks, --threads at a\n"
       "                       time; reports accepted, replays refused, store errors,\n"
       "                       calls/s, p50 and p99, and RSS and descriptors per replica\n"
       "  --replica-callbacks N  callbacks in all (default "
    << d.replica_callbacks
    << ")\n"
       "  --replay-share P     per cent of them exact replays sent to another replica\n"
       "                       (default "
    << d.replay_share
    << ")\n"
       "  --redis-server PATH  the Redis server program (default redis-server)\n"
    << "\n"
       "Simulator:\n"
       "  --sim MODE           process: start zentro-sim as a child (default);\n"
       "                       in-process: run the simulator library inside the tool;\n"
       "                       external: use the one already listening on port "
    << api_port
    << ",\n"
       "                       started with the same --secret (and, for faults, with the\n"
       "                       arguments --print-sim-args prints)\n"
       "  --sim-exe PATH       zentro-sim for --sim process (default: the one built\n"
       "                       alongside)\n"
       "  --callback-server P  the example callback server program, or \"none\" for no\n"
       "                       callbacks (default: the one built alongside)\n"
       "  --secret LINE        secret line \"ver,sign key,43-char AES key,program id\"\n"
       "                       (default: a fixed test line)\n"
       "  --print-sim-args     print the zentro-sim serve arguments that inject this\n"
       "                       run's faults, and exit\n"
       "\n"
       "Bounds and output:\n"
       "  --max-rss-growth MIB growth of resident memory allowed from the sample after\n"
       "                       warm-up to the end (default "
    << d.max_rss_growth_kib / 1024
    << "); not judged in a sanitizer\n"
       "                       build, whose allocator keeps freed memory on purpose\n"
       "  --max-fd-growth N    growth of open descriptors allowed (default "
    << d.max_fd_growth << ")\n"
    << "  --library-log FILE   where the library's log lines (standard output) go\n"
       "                       (default "
    << d.library_log << ")\n"
    << "  --quiet              print only the summary line\n"
       "  --help               this text\n"
       "\n"
       "The last line of the report, \"summary-json: {...}\", holds the figures as one\n"
       "JSON object for scripts.\n";
  return s.str();
}

}  // namespace zentro_load
