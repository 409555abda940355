// The CPUs a process may use, read from cgroup files laid out in a folder
// of the test's own as /proc/self/cgroup and /sys/fs/cgroup show them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/cpu_budget.h"

namespace {

namespace zt = Velmora::Zentro;

// A throwaway folder that stands in for the file system root, so each case lays out its own /proc
// and /sys files under it and hands that folder to CgroupCpuQuota.
class FakeRoot {
 public:
  FakeRoot() {
    // mkdtemp replaces the trailing XXXXXX in place, so the array must be writable and end in
    // exactly six X's.
    char tmpl[] = "/tmp/zentro-cgroup-XXXXXX";
    // Without a folder, every later write would go to a wrong path, so the test process stops at
    // once.
    if (mkdtemp(tmpl) == nullptr) std::abort();
    root_ = tmpl;
  }
  // Removes the whole tree, so no file of one case is left for the next.
  ~FakeRoot() { std::system(("rm -rf '" + root_ + "'").c_str()); }
  void Write(const std::string& path, const std::string& text) {
    const std::string full = root_ + path;
    // Creates the missing parent folders first, such as /sys/fs/cgroup/outer/inner for its
    // cpu.max, because ofstream creates no folders.
    std::system(("mkdir -p '" + full.substr(0, full.rfind('/')) + "'").c_str());
    // The leading slash of |path| joins it to root_.
    std::ofstream(full) << text;
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

TEST(CpuBudget, CgroupQuotaRoundedUpToWholeCpus) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    Files files;
    // Expected whole CPUs; 0 wherever no usable quota is found. Quota over period is rounded up:
    // 150000/100000 = 1.5 gives 2, 50000/100000 = 0.5 gives 1, and 250000/100000 = 2.5 gives 3.
    // Where nested groups both set one, the smaller counts: inner 4 and outer 2 give 2.
    unsigned cpus;
  } cases[] = {
      {"no cgroup file", {}, 0},
      {"v2 without quota", {{"/proc/self/cgroup", "0::/app\n"}, {"/sys/fs/cgroup/app/cpu.max", "max 100000\n"}}, 0},
      {"v2 one and a half", {{"/proc/self/cgroup", "0::/app\n"}, {"/sys/fs/cgroup/app/cpu.max", "150000 100000\n"}}, 2},
      {"v2 half", {{"/proc/self/cgroup", "0::/app\n"}, {"/sys/fs/cgroup/app/cpu.max", "50000 100000\n"}}, 1},
      {"v2 the tighter parent counts",
       {{"/proc/self/cgroup", "0::/outer/inner\n"},
        {"/sys/fs/cgroup/outer/inner/cpu.max", "400000 100000\n"},
        {"/sys/fs/cgroup/outer/cpu.max", "200000 100000\n"}},
       2},
      {"v2 root group", {{"/proc/self/cgroup", "0::/\n"}, {"/sys/fs/cgroup/cpu.max", "300000 100000\n"}}, 3},
      {"v2 unreadable numbers", {{"/proc/self/cgroup", "0::/app\n"}, {"/sys/fs/cgroup/app/cpu.max", "lots 100000\n"}}, 0},
      {"v1 without quota",
       {{"/proc/self/cgroup", "4:memory:/x\n2:cpu,cpuacct:/job\n0::/\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       0},
      {"v1 quota of the group",
       {{"/proc/self/cgroup", "2:cpu,cpuacct:/job\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1 host path, container's own mount",
       {{"/proc/self/cgroup", "1:cpu:/docker/abc\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "100000\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
       1},
      {"cpuacct alone is not cpu",
       {{"/proc/self/cgroup", "2:cpuacct:/job\n"},
        {"/sys/fs/cgroup/cpuacct/job/cpu.cfs_quota_us", "100000\n"},
        {"/sys/fs/cgroup/cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root for each case, removed when the iteration ends.
    FakeRoot root;
    for (const auto& file : c.files) root.Write(file.first, file.second);
    EXPECT_EQ(zt::CgroupCpuQuota(root.root()), c.cpus);
  }
}

// This machine's answer: at least one CPU, never more than it has online.
TEST(CpuBudget, UsableCpusWithinWhatTheMachineHas) {
  // Checked only against bounds, because the real answer depends on this host's cgroups and CPUs.
  const unsigned cpus = zt::UsableCpus();
  EXPECT_GE(cpus, 1u);
  EXPECT_LE(cpus, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace
