/*
 * Builds one log line for a recorded request: method, target and status, then optional reason,
 * debug-route and api-path notes, every check's verdict in brackets, and any fault.
 */
#include "request_log.h"

namespace zentro_sim {

std::string RequestLogLine(const RecordedRequest& r) {
  std::string line = r.method + " " + r.target + " -> ";
  // A status of 0 is printed as "dropped" instead of a number.
  line += r.status == 0 ? std::string("dropped") : std::to_string(r.status);
  if (!r.reason.empty()) line += " (" + r.reason + ")";
  if (r.debug_route) line += " debug-route";
  // Only added when it differs from the target, so a plain request does not repeat its path.
  if (!r.api_path.empty() && r.api_path != r.target) line += " api-path=" + r.api_path;
  // Every check is evaluated for every request, so the line tells all that
  // is wrong, not only the first thing.
  struct Check {
    const char* name;
    bool ok;
  };
  const Check checks[] = {{"path", r.path_ok},           {"content-type", r.content_type_ok},
                          {"version", r.version_ok},     {"signature", r.signature_ok},
                          {"body", r.body_ok},           {"envelope", r.envelope_ok},
                          {"program-id", r.program_id_ok}};
  line += " [";
  bool first = true;
  for (const Check& c : checks) {
    // A comma goes before every entry but the first, giving "[path ok, content-type WRONG, ...]".
    if (!first) line += ", ";
    first = false;
    line += std::string(c.name) + (c.ok ? " ok" : " WRONG");
  }
  line += "]";
  if (r.fault != FaultKind::kNone) line += std::string(" fault=") + FaultName(r.fault);
  return line;
}

}  // namespace zentro_sim
