// The fork generation, counted in the child as it starts.
#include "common/fork_safety.h"

#include <pthread.h>

#include <atomic>

namespace Velmora {
namespace Zentro {
namespace {

std::atomic<uint64_t> g_fork_generation{0};

void CountFork() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }

// Registered when the library is loaded, before the program can fork.
const bool kCountingForks = pthread_atfork(nullptr, nullptr, &CountFork) == 0;

}  // namespace

uint64_t ForkGeneration() {
  (void)kCountingForks;
  return g_fork_generation.load(std::memory_order_relaxed);
}

}  // namespace Zentro
}  // namespace Velmora
