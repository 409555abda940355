// The client handle's implementation: identity, request id and the bound
// secret slot; the request envelope, the call on the wire (api_call.cpp,
// over the exchange layer of exchange.h) and the response check of one API
// call.
#ifndef ZENTRO_SPEC_SDK_IMPL_H_
#define ZENTRO_SPEC_SDK_IMPL_H_

#include <httplib.h>

#include <cstdint>
#include <string>

#include "ZentroSpecSdk.h"
#include "client/call_report.h"
#include "common/spec_env.h"
#include "common/spec_options.h"
#include "exchange/transport_settings.h"

namespace Velmora {
namespace Zentro {

class SpecSDKImpl {
 public:
  // Binds to the slot |env| chooses (SpecEnv::ChooseSecret).
  SpecSDKImpl(SpecEnv* env, const std::string& corpid, uint32_t agentid,
              const std::string& ability_id, const std::string& job_info,
              const std::string& req_id);
  // Binds to |slot| as it is (for a handle that must never send).
  SpecSDKImpl(SpecEnv* env, const SecretSlot* slot, const std::string& corpid,
              uint32_t agentid, const std::string& ability_id,
              const std::string& job_info, const std::string& req_id);

  const std::string& GetReqId() const { return req_id_; }
  SecretSnapshot secret() const { return secret_info_->Get(); }

  // Secret check, route lookup, then CommonPost. Fills |*report| (may be
  // null) whatever the outcome, and shows the report to the call observer
  // of the options in force.
  int32_t Invoke(const std::string& api_name, const std::string& request,
                 std::string* response, SpecCallReportC* report = nullptr) const;

  // The encrypted envelope {"corpid","agentid","ability_id","job_info","data"}
  // under |secret|'s AES key. 0, or -10001 with |*body| untouched.
  int32_t BuildHttpRequestBody(const SecretInfo& secret,
                               const std::string& request,
                               std::string* body) const;
  // The plain envelope text; for tests.
  std::string BuildPlainEnvelope(const std::string& request) const;

  // One HTTPS POST of the request to this build's gateway (or debug host)
  // with its built-in transport settings, then ParseResponse for status 200.
  // |options| is the call's one snapshot of the process's options.
  // |*report| (may be null) gets the request id and what the exchange did.
  int32_t CommonPost(const SecretInfo& secret, const OptionValues& options,
                     const std::string& api_name, const std::string& path,
                     const std::string& request, std::string* response,
                     SpecCallReportC* report = nullptr) const;

  // Invoke against |target| with |settings| instead of the built-in ones;
  // for tests of the transport against listeners of their own. The options
  // in force apply as for Invoke.
  int32_t InvokeAt(const TransportTarget& target,
                   const TransportSettings& settings,
                   const std::string& api_name, const std::string& request,
                   std::string* response, SpecCallReportC* report = nullptr) const;

  // Checks "zt-secret-ver" and "zt-signature" of a status-200 response,
  // then (with an answer max age in |options|) its "zt-timestamp", and
  // decrypts its body into |*response|. Without |options|: the defaults.
  int32_t ParseResponse(const SecretInfo& secret, const OptionValues& options,
                        const httplib::Headers& headers,
                        const std::string& body, std::string* response) const;
  int32_t ParseResponse(const SecretInfo& secret,
                        const httplib::Headers& headers,
                        const std::string& body, std::string* response) const;

 private:
  // Logs why |secret| cannot serve a call and returns kSpecErrSecret.
  int32_t RefuseIncomplete(const SecretInfo& secret) const;
  // What Invoke and InvokeAt share: takes the options in force once, checks
  // the secret record and finds the API's path, then runs |post| (given the
  // record, the options, the path and the report to fill, null when nobody
  // wants one), which makes the call and returns its status. Completes the
  // report (the API name, the status and the whole call's time) and shows
  // it to the observer.
  template <typename Post>
  int32_t Checked(const std::string& api_name, SpecCallReportC* report, Post&& post) const;
  template <typename Post>
  int32_t CheckedPost(const std::string& api_name, const OptionValues& options,
                      SpecCallReportC* report, Post& post) const;
  int32_t PostTo(const TransportTarget& target, const TransportSettings& settings,
                 bool debug, const SecretInfo& secret, const OptionValues& options,
                 const std::string& api_name, const std::string& path,
                 const std::string& request, std::string* response,
                 SpecCallReportC* report) const;

  SpecEnv* const env_;
  const std::string corpid_;
  const uint32_t agentid_;
  const std::string ability_id_;
  const std::string job_info_;
  const std::string req_id_;
  const SecretSlot* const secret_info_;
};

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_SPEC_SDK_IMPL_H_
