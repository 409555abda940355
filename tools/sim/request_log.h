// One log line per request the gateway answered, with the verdict of every
// check, so that a developer sees at once why a request was refused.
#ifndef ZENTRO_SIM_REQUEST_LOG_H_
#define ZENTRO_SIM_REQUEST_LOG_H_

#include <string>

#include "platform_sim.h"

namespace zentro_sim {

// "POST /path -> 200 api=sync_msg [path ok, content-type ok, version ok,
// signature ok, body ok, envelope ok]", with the reason sent before the
// checks when the request was refused ("-> 401 (signature mismatch) [...
// signature WRONG ...]"), "debug-route" for the debug-transfer route, and
// the fault applied to the answer, if any. No line feed.
std::string RequestLogLine(const RecordedRequest& r);

}  // namespace zentro_sim

#endif  // ZENTRO_SIM_REQUEST_LOG_H_
