// SpecCallReport: one pointer to its values, copied deeply.
#include "client/call_report.h"

namespace Velmora {
namespace Zentro {

SpecCallReport::SpecCallReport() : rep_(new SpecCallReportC()) {}

// A null |report| gives an empty record; otherwise its values are copied into a record of this
// object's own, so the caller keeps |*report|.
SpecCallReport::SpecCallReport(const SpecCallReportC* report)
    : rep_(report != nullptr ? new SpecCallReportC(*report) : new SpecCallReportC()) {}

// Allocates its own record rather than sharing |other|'s, so either copy can change or die alone.
SpecCallReport::SpecCallReport(const SpecCallReport& other)
    : rep_(new SpecCallReportC(*other.rep_)) {}

SpecCallReport& SpecCallReport::operator=(const SpecCallReport& other) {
  // Copies the values into the existing record and keeps |rep_| unchanged, so a pointer taken
  // earlier through CallReportAccess::Rep still points at this report's values.
  if (this != &other) *rep_ = *other.rep_;
  return *this;
}

SpecCallReport::~SpecCallReport() { delete rep_; }

// The returned references live only as long as this report.
const std::string& SpecCallReport::req_id() const { return rep_->req_id; }
const std::string& SpecCallReport::api_name() const { return rep_->api_name; }
int32_t SpecCallReport::status() const { return rep_->status; }
int32_t SpecCallReport::http_status() const { return rep_->http_status; }
uint32_t SpecCallReport::attempts() const { return rep_->attempts; }
bool SpecCallReport::reused_connection() const { return rep_->reused; }
uint64_t SpecCallReport::bytes_sent() const { return rep_->bytes_sent; }
uint64_t SpecCallReport::bytes_received() const { return rep_->bytes_received; }
int64_t SpecCallReport::resolve_us() const { return rep_->resolve_us; }
int64_t SpecCallReport::connect_us() const { return rep_->connect_us; }
int64_t SpecCallReport::tls_us() const { return rep_->tls_us; }
int64_t SpecCallReport::first_byte_us() const { return rep_->first_byte_us; }
int64_t SpecCallReport::total_us() const { return rep_->total_us; }

}  // namespace Zentro
}  // namespace Velmora
