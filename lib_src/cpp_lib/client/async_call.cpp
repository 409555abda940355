// Asynchronous calls of a client handle: the job a worker runs (a copy of
// the handle, the API name and the request), the result handed to the
// program, and the two ways it is handed over (a done function, a future).
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "ZentroSpecSdk.h"
#include "client/async_pool.h"
#include "client/call_report.h"
#include "client/spec_sdk_impl.h"
#include "common/spec_log.h"
#include "common/spec_options.h"

namespace Velmora {
namespace Zentro {

struct SpecResult::Rep {
  int32_t status = 0;
  std::string response;
  SpecCallReport report;
};

class SpecResultAccess {
 public:
  using Values = SpecResult::Rep;
  static SpecResult Make() { return SpecResult(); }
  static Values* Rep(SpecResult* result) { return result->rep_; }
};

SpecResult::SpecResult() : rep_(new Rep()) {}
SpecResult::SpecResult(const SpecResult& other) : rep_(new Rep(*other.rep_)) {}
SpecResult& SpecResult::operator=(const SpecResult& other) {
  if (this != &other) *rep_ = *other.rep_;
  return *this;
}
SpecResult::~SpecResult() { delete rep_; }
int32_t SpecResult::status() const { return rep_->status; }
const std::string& SpecResult::response() const { return rep_->response; }
const SpecCallReport& SpecResult::report() const { return rep_->report; }

int32_t SpecAsyncShutdown(uint32_t timeout_ms) { return AsyncShutdown(timeout_ms); }

namespace {

// A result for a call that never ran: its status in the result and the
// report, the API name and the handle's request id.
void MarkNotRun(const SpecSDKImpl& handle, const std::string& api_name, int32_t status,
                SpecResult* result) {
  SpecResultAccess::Values& rep = *SpecResultAccess::Rep(result);
  rep.status = status;
  rep.response.clear();
  SpecCallReportC& report = *CallReportAccess::Rep(&rep.report);
  report = SpecCallReportC();
  report.req_id = handle.GetReqId();
  report.api_name = api_name;
  report.status = status;
}

// One accepted call: the handle's values are copied, so the program may
// destroy the handle as soon as InvokeAsync returns. |Finish| hands the
// result over and must not throw.
template <typename Finish>
class InvokeJob final : public AsyncJob {
 public:
  InvokeJob(const SpecSDKImpl& handle, const std::string& api_name, const std::string& request,
            Finish finish)
      : handle_(handle),
        api_name_(api_name),
        request_(request),
        result_(SpecResultAccess::Make()),
        finish_(std::move(finish)) {}

  void Run() noexcept override {
    SpecResultAccess::Values& rep = *SpecResultAccess::Rep(&result_);
    try {
      rep.status = handle_.Invoke(api_name_, request_, &rep.response,
                                  CallReportAccess::Rep(&rep.report));
    } catch (const std::exception& e) {
      // Memory, a lock or the random device failed inside the call; the
      // program still learns of it through its done.
      MarkNotRun(handle_, api_name_, kSpecErrOutOfResources, &result_);
      try {
        ZT_LOG_ID(handle_.GetReqId(), LOG_ERR,
                  "asynchronous call of %s could not be carried out: %s", api_name_.c_str(),
                  e.what());
      } catch (...) {
      }
    }
    finish_(result_);
  }

  // Hands over the result of a call that was refused, on the calling
  // thread (for a future, which is then ready at once).
  void Refuse(int32_t status) {
    MarkNotRun(handle_, api_name_, status, &result_);
    finish_(result_);
  }

 private:
  const SpecSDKImpl handle_;
  const std::string api_name_;
  const std::string request_;
  SpecResult result_;
  Finish finish_;
};

// Calls the program's done; an exception from it is the program's fault,
// logged without its text (which may quote the answer), and the worker
// carries on with the next call.
struct CallDone {
  std::function<void(const SpecResult&)> done;
  void operator()(const SpecResult& result) noexcept {
    if (!done) return;
    try {
      done(result);
    } catch (...) {
      try {
        ZT_LOG_ID(result.report().req_id(), LOG_ERR,
                  "InvokeAsync: the done function of api %s threw an exception; ignored",
                  result.report().api_name().c_str());
      } catch (...) {
      }
    }
  }
};

struct KeepPromise {
  std::promise<SpecResult> promise;
  void operator()(const SpecResult& result) noexcept {
    try {
      promise.set_value(result);
    } catch (...) {
      // The copy did not fit in memory: the future says so.
      try {
        promise.set_exception(std::current_exception());
      } catch (...) {
      }
    }
  }
};

}  // namespace

int32_t SpecSDK::InvokeAsync(const std::string& api_name, const std::string& request,
                             std::function<void(const SpecResult&)> done) const {
  std::unique_ptr<AsyncJob> job = std::make_unique<InvokeJob<CallDone>>(
      *impl_, api_name, request, CallDone{std::move(done)});
  return QueueAsync(&job, *CurrentOptions());
}

std::future<SpecResult> SpecSDK::InvokeAsync(const std::string& api_name,
                                             const std::string& request) const {
  std::promise<SpecResult> promise;
  std::future<SpecResult> future = promise.get_future();
  auto made = std::make_unique<InvokeJob<KeepPromise>>(*impl_, api_name, request,
                                                       KeepPromise{std::move(promise)});
  InvokeJob<KeepPromise>* job = made.get();
  std::unique_ptr<AsyncJob> queued = std::move(made);
  const int32_t status = QueueAsync(&queued, *CurrentOptions());
  if (status != kSpecOk) {
    // Still ours: the future is made ready here, on the calling thread.
    job->Refuse(status);
  }
  return future;
}

}  // namespace Zentro
}  // namespace Velmora
