// What each call of a load run does and what it must come back with.
//
// A fault of the simulator applies to a server path, not to one request, and
// many threads call at once; so every fault gets an API (and path) of its
// own, and a call meets a fault by calling that API. The outcome of every
// call is then known before it is made.
#ifndef ZENTRO_TOOLS_LOAD_LOAD_PLAN_H_
#define ZENTRO_TOOLS_LOAD_LOAD_PLAN_H_

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "load_options.h"
#include "platform_sim.h"

namespace zentro_load {

// One injected fault of an API call.
struct InvokeFault {
  std::string name;       // as reported
  std::string sim_fault;  // zentro-sim's KIND[:ARG]; "" for a fault of the caller
  std::string api;        // the API that meets it
  int32_t code;           // the status Invoke must return
  bool echo;              // answered: the response must be the request's echo
  bool replayed = false;  // answered with an earlier answer of its path
  // Also right, once the run is |late_after_s| seconds old: a replayed
  // answer ages, and past the library's answer window it is refused.
  int32_t late_code = 0;
  int late_after_s = 0;
};

// Every serve fault of the simulator, each on its own path, and an API name
// outside the route table. The timestamp faults fail only when the library
// checks the answer's age (|answer_max_age_s| > 0).
std::vector<InvokeFault> InvokeFaults(int delay_ms, uint32_t answer_max_age_s);

// The serve faults the simulator knows (by FaultName) that |faults| does not
// drive; empty when the plan covers them all.
std::vector<std::string> UncoveredSimFaults(const std::vector<InvokeFault>& faults);

// The APIs a clean call picks from: every route whose path carries no fault.
std::vector<std::string> CleanApis(const std::vector<InvokeFault>& faults);

// "--fault API=KIND" arguments for zentro-sim serve.
std::vector<std::string> SimFaultArgs(const std::vector<InvokeFault>& faults);

struct CallbackCase {
  const char* name;
  zentro_sim::CallbackFault fault;
};
const std::vector<CallbackCase>& CallbackCases();  // [0] is the clean one

// The reply text of the example callback server for an accepted callback
// whose own API call succeeded.
extern const char kAcceptedReply[];

struct CallPlan {
  bool callback = false;
  int fault = -1;       // index into InvokeFaults or CallbackCases; -1 clean
  std::string api;      // for an API call
  size_t payload = 0;   // request (or callback data) size in bytes
};

// The calls of one thread, drawn from a generator seeded by the run's seed
// and the thread number, so a run can be repeated.
class PlanSource {
 public:
  PlanSource(const LoadOptions& options, const std::vector<InvokeFault>& faults,
             const std::vector<std::string>& clean_apis, int thread);
  // The next call; |largest| forces a clean API call with the largest payload.
  CallPlan Next(bool largest);

 private:
  size_t PayloadSize();

  const LoadOptions& options_;
  const std::vector<InvokeFault>& faults_;
  const std::vector<std::string>& clean_apis_;
  std::mt19937_64 rng_;
};

// A request text of exactly |size| bytes of valid UTF-8 that names the thread
// and call (when it fits) and holds characters the envelope must escape:
// quotes, backslashes, control characters and multi-byte characters.
std::string MakePayload(int thread, long call, size_t size, uint64_t salt);

// The identity of a handle, as the gateway echoes it.
struct Identity {
  std::string corpid;
  uint32_t agentid = 0;
  std::string ability_id;
  std::string job_info;
};

// True when |response| is the simulator's echo of |request| sent by a handle
// of |id|: the envelope object with exactly these members. Otherwise false
// and |*why| says what differs.
bool IsEchoOf(const std::string& response, const Identity& id, const std::string& request,
              std::string* why);

// True when |response| is an envelope echo of any request (the answer a
// replay fault plays back belongs to an earlier call).
bool IsSomeEcho(const std::string& response);

// The JSON fields of a callback from |id| carrying |data|.
std::string CallbackFields(const Identity& id, const std::string& data);

}  // namespace zentro_load

#endif  // ZENTRO_TOOLS_LOAD_LOAD_PLAN_H_
