// The replicas mode of zentro-load: several example callback servers that
// share their replay memory on a redis-server started for the run, fed with
// callbacks and exact replays by the simulator's callback sender.
#ifndef ZENTRO_TOOLS_LOAD_LOAD_REPLICAS_H_
#define ZENTRO_TOOLS_LOAD_LOAD_REPLICAS_H_

#include <cstdio>

#include "load_options.h"
#include "platform_sim.h"

namespace zentro_load {

// Runs the replicas mode of |options| (options.replicas > 0) with |secret|,
// the replicas' and Redis's own output under a private folder, and writes the
// report to |report|. Returns the exit status: 0 when every distinct callback
// was accepted once and every replay refused, 1 when not, 2 when the run
// could not be set up.
int RunReplicas(const LoadOptions& options, const zentro_sim::SimSecret& secret,
                std::FILE* report);

}  // namespace zentro_load

#endif  // ZENTRO_TOOLS_LOAD_LOAD_REPLICAS_H_
