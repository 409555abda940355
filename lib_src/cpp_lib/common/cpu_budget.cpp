// The CPUs the process may use, from sched_getaffinity and the cgroup files.
#include "common/cpu_budget.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

namespace Velmora {
namespace Zentro {
namespace {

// ceil(quota / period) for a positive quota and period, else 0.
unsigned WholeCpus(int64_t quota, int64_t period) {
  if (quota <= 0 || period <= 0) return 0;
  const int64_t cpus = (quota + period - 1) / period;
  return static_cast<unsigned>(std::min<int64_t>(cpus, 1 << 20));
}

bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

// A v2 cpu.max holds "max PERIOD" (no quota) or "QUOTA PERIOD".
unsigned FromCpuMax(const std::string& path) {
  std::string text;
  if (!ReadFile(path, &text)) return 0;
  std::istringstream in(text);
  std::string quota;
  int64_t period = 0;
  if (!(in >> quota >> period) || quota == "max") return 0;
  try {
    size_t used = 0;
    const int64_t q = std::stoll(quota, &used);
    return used == quota.size() ? WholeCpus(q, period) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

unsigned FromCfsQuota(const std::string& dir) {
  std::string quota_text;
  std::string period_text;
  if (!ReadFile(dir + "/cpu.cfs_quota_us", &quota_text) ||
      !ReadFile(dir + "/cpu.cfs_period_us", &period_text)) {
    return 0;
  }
  int64_t quota = 0;
  int64_t period = 0;
  std::istringstream(quota_text) >> quota;
  std::istringstream(period_text) >> period;
  return WholeCpus(quota, period);
}

unsigned Smaller(unsigned a, unsigned b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

// The v2 quota: the group's own cpu.max and those of the groups above it.
unsigned V2Quota(const std::string& root, std::string group) {
  const std::string base = root + "/sys/fs/cgroup";
  unsigned limit = 0;
  for (;;) {
    while (!group.empty() && group.back() == '/') group.pop_back();
    limit = Smaller(limit, FromCpuMax(base + group + "/cpu.max"));
    if (group.empty()) return limit;
    group.erase(group.rfind('/'));
  }
}

// The v1 quota of the "cpu" controller. Inside a container the path shown
// may be the host's while the mount is the container's own group, so the
// mount's top is asked too.
unsigned V1Quota(const std::string& root, const std::string& group) {
  for (const char* mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpuacct,cpu",
                            "/sys/fs/cgroup/cpu"}) {
    const std::string dir = root + mount;
    const unsigned own = FromCfsQuota(dir + group);
    if (own != 0) return own;
    const unsigned top = FromCfsQuota(dir);
    if (top != 0) return top;
  }
  return 0;
}

bool HasController(const std::string& list, const std::string& name) {
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (item == name) return true;
  }
  return false;
}

}  // namespace

unsigned CgroupCpuQuota(const std::string& root) {
  std::string text;
  if (!ReadFile(root + "/proc/self/cgroup", &text)) return 0;
  std::istringstream lines(text);
  std::string line;
  unsigned v2 = 0;
  unsigned v1 = 0;
  while (std::getline(lines, line)) {
    // "hierarchy-id:controllers:path"; v2 is "0::path".
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string id = line.substr(0, first);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string group = line.substr(second + 1);
    if (id == "0" && controllers.empty()) {
      v2 = V2Quota(root, group);
    } else if (HasController(controllers, "cpu")) {
      v1 = V1Quota(root, group);
    }
  }
  return v2 != 0 ? v2 : v1;
}

unsigned UsableCpus() {
  unsigned cpus = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) cpus = static_cast<unsigned>(CPU_COUNT(&set));
  if (cpus == 0) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    cpus = online > 0 ? static_cast<unsigned>(online) : 1;
  }
  const unsigned quota = CgroupCpuQuota("");
  return quota != 0 ? std::min(cpus, quota) : cpus;
}

}  // namespace Zentro
}  // namespace Velmora
