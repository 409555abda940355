// One API call on the wire: the zt headers and signature, the debug route,
// the trace line and the mapping of the exchange's outcome to a status
// code. The exchange itself (connection, limits, pool) is exchange.h's.
#include <string>

#include "ZentroSpecSdk.h"
#include "client/api_routes.h"
#include "exchange/exchange.h"
#include "message/message_stamp.h"
#include "common/random_ids.h"
#include "spec_config.h"
#include "common/spec_log.h"
#include "common/spec_options.h"
#include "client/spec_sdk_impl.h"
#include "exchange/transport_options.h"

namespace Velmora {
namespace Zentro {
namespace {

// In debug mode every API goes to this one path, with the debug access token appended and the real
// path carried in the zt-spec-trans-api header.
constexpr const char* kDebugTransPathPrefix =
    "/cgi-bin/chatdata/sdk_debug_trans?access_token=";

}  // namespace

// Picks the debug or the API host on the same port, and lays the caller's options over the
// built-in transport settings. PostTo does the rest.
int32_t SpecSDKImpl::CommonPost(const SecretInfo& secret,
                                const OptionValues& options,
                                const std::string& api_name,
                                const std::string& path,
                                const std::string& request,
                                std::string* response,
                                SpecCallReportC* report) const {
  // The debug flag is read once, so host, path and header of one request
  // always agree even if debug mode is opened meanwhile.
  const bool debug = env_->debug_loaded();
  const TransportTarget target{debug ? kDebugHostName : kApiHostName, ApiPort()};
  return PostTo(target, WithOptions(BuiltInTransportSettings(), options), debug,
                secret, options, api_name, path, request, response, report);
}

int32_t SpecSDKImpl::PostTo(const TransportTarget& target,
                            const TransportSettings& settings, bool debug,
                            const SecretInfo& secret, const OptionValues& options,
                            const std::string& api_name,
                            const std::string& path, const std::string& request,
                            std::string* response, SpecCallReportC* report) const {
  std::string body;
  // A body that cannot be built is reported as kSpecErrSecret, before any header is made or any
  // byte is sent.
  if (BuildHttpRequestBody(secret, request, &body) != 0) return kSpecErrSecret;

  httplib::Headers headers;
  headers.emplace("zt-status", "0");
  headers.emplace("zt-program-id", secret.program_id);
  StampAndSign(secret, "POST", body, &headers);
  // The nonce that StampAndSign put in the headers is kept for the trace lines. The lookup result
  // is used unchecked, so StampAndSign must add zt-nonce.
  const std::string nonce = headers.find("zt-nonce")->second;
  // Uses the handle's request id when it has one, otherwise a fresh id per call. The report
  // receives it even if the exchange then fails.
  const std::string req_id = req_id_.empty() ? GenRandomId() : req_id_;
  headers.emplace("zt-req-id", req_id);
  if (report != nullptr) report->req_id = req_id;
  headers.emplace("zt-spec-sdk-version", kSdkVersionHeader);
  headers.emplace("Content-Type", "text/plain");

  std::string request_path;
  if (debug) {
    request_path = kDebugTransPathPrefix + env_->debug_access_token();
    headers.emplace("zt-spec-trans-api", path);
  } else {
    request_path = path;
  }

  ExchangeAnswer answer;
  ExchangeFailure why;
  ExchangeReport exchanged;
  // The exchange report is requested only when the caller passed |report|.
  const ExchangeOutcome outcome =
      Exchanger::Shared().Post(target, settings, request_path, headers, body, &answer, &why,
                               report != nullptr ? &exchanged : nullptr);
  if (report != nullptr) {
    // 0 here means no HTTP answer arrived at all.
    report->http_status = outcome == ExchangeOutcome::kAnswered ? answer.status : 0;
    report->attempts = exchanged.attempts;
    report->reused = exchanged.reused;
    report->bytes_sent = exchanged.bytes_sent;
    report->bytes_received = exchanged.bytes_received;
    report->resolve_us = exchanged.resolve_us;
    report->connect_us = exchanged.connect_us;
    report->tls_us = exchanged.tls_us;
    report->first_byte_us = exchanged.first_byte_us;
  }
  // Outcomes map to statuses: too large gives kSpecErrAnswerTooLarge, any other unanswered outcome
  // gives kSpecErrNoResponse, and an answer is judged by its HTTP status.
  if (outcome == ExchangeOutcome::kTooLarge) {
    ZT_LOG_ID(req_id, LOG_INFO,
              "TRACE invoke:debug=%d,api_name=%s,nonce=%s,error=answer larger "
              "than %zu bytes",
              debug ? 1 : 0, api_name.c_str(), nonce.c_str(),
              settings.max_answer_bytes);
    return kSpecErrAnswerTooLarge;
  }
  if (outcome != ExchangeOutcome::kAnswered) {
    // Each optional part (deadline, failing route, untrusted certificate) adds text only when
    // present, so a plain failure logs just error=N.
    ZT_LOG_ID(req_id, LOG_INFO,
              "TRACE invoke:debug=%d,api_name=%s,nonce=%s,error=%d%s%s%s%s%s", debug ? 1 : 0,
              api_name.c_str(), nonce.c_str(), why.error,
              outcome == ExchangeOutcome::kDeadline ? ",deadline passed" : "",
              why.route.empty() ? "" : ",", why.route.c_str(),
              why.certificate != nullptr ? ",server certificate not trusted: " : "",
              why.certificate != nullptr ? why.certificate : "");
    return kSpecErrNoResponse;
  }
  ZT_LOG_ID(req_id, LOG_INFO,
            "TRACE invoke:debug=%d,api_name=%s,nonce=%s,status=%d", debug ? 1 : 0,
            api_name.c_str(), nonce.c_str(), answer.status);
  // Only status 200 reaches ParseResponse. Any other status returns kSpecErrHttpStatus, and the
  // answer's headers and body are logged only in debug mode.
  if (answer.status == 200) {
    return ParseResponse(secret, options, answer.headers, answer.body, response);
  }
  if (debug) {
    for (const auto& header : answer.headers) {
      ZT_LOG_ID(req_id, LOG_ERR, "RSP_HEADER %s: %s", header.first.c_str(),
                header.second.c_str());
    }
    ZT_LOG_ID(req_id, LOG_ERR, "BODY: %s", answer.body.c_str());
  }
  return kSpecErrHttpStatus;
}

}  // namespace Zentro
}  // namespace Velmora
