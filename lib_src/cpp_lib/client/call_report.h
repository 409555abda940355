// The values of a call report (SpecCallReport, and SpecCallReportC of the C
// interface, which is this record itself), and how the client fills one.
#ifndef ZENTRO_CALL_REPORT_H_
#define ZENTRO_CALL_REPORT_H_

#include <cstdint>
#include <string>

#include "ZentroSpecSdk.h"

struct SpecCallReportC {
  std::string req_id;
  std::string api_name;
  int32_t status = 0;
  int32_t http_status = 0;
  uint32_t attempts = 0;
  bool reused = false;
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
  int64_t resolve_us = 0;
  int64_t connect_us = 0;
  int64_t tls_us = 0;
  int64_t first_byte_us = 0;
  int64_t total_us = 0;
};

namespace Velmora {
namespace Zentro {

class CallReportAccess {
 public:
  static SpecCallReportC* Rep(SpecCallReport* report) { return report->rep_; }
  static const SpecCallReportC* Rep(const SpecCallReport& report) { return report.rep_; }
};

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_CALL_REPORT_H_
