// How many CPUs this process may keep busy: its affinity mask, bounded by
// the CPU quota of its control group. A machine's CPU count says little in a
// container, where a quota of one CPU on a host of 64 is common; workers
// sized by the host would only queue on the quota.
#ifndef ZENTRO_CPU_BUDGET_H_
#define ZENTRO_CPU_BUDGET_H_

#include <string>

namespace Velmora {
namespace Zentro {

// The CPUs in this thread's affinity mask, bounded by the cgroup quota; at
// least 1.
unsigned UsableCpus();

// The CPU quota of this process's cgroup, rounded up to whole CPUs, read
// below |root| ("" for the real file system; tests give a folder of their
// own): v2 cpu.max of the process's group and of each group above it (the
// smallest counts), else v1 cpu.cfs_quota_us over cpu.cfs_period_us. 0
// when no quota is set or none can be read.
unsigned CgroupCpuQuota(const std::string& root);

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_CPU_BUDGET_H_
