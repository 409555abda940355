// The client handle: construction, the secret check and the route lookup.
#include <chrono>

#include "ZentroSpecSdk.h"
#include "client/api_routes.h"
#include "callback/callback_sdk_impl.h"
#include "common/spec_env.h"
#include "common/spec_log.h"
#include "common/spec_options.h"
#include "client/spec_sdk_impl.h"

namespace Velmora {
namespace Zentro {
namespace {

// A slot that never holds a usable record: handles bound to it refuse every
// request before anything is built or sent.
const SecretSlot* RefusingSlot() {
  static const SecretSlot* const slot = [] {
    auto* refusing = new SecretSlot();
    auto record = std::make_shared<SecretInfo>();
    record->problem = "the handle was made from a rejected callback";
    refusing->Publish(std::move(record));
    return refusing;
  }();
  return slot;
}

}  // namespace

SpecSDKImpl::SpecSDKImpl(SpecEnv* env, const std::string& corpid,
                         uint32_t agentid, const std::string& ability_id,
                         const std::string& job_info, const std::string& req_id)
    : SpecSDKImpl(env, env->ChooseSecret(), corpid, agentid, ability_id,
                  job_info, req_id) {}

SpecSDKImpl::SpecSDKImpl(SpecEnv* env, const SecretSlot* slot,
                         const std::string& corpid, uint32_t agentid,
                         const std::string& ability_id,
                         const std::string& job_info, const std::string& req_id)
    : env_(env),
      corpid_(corpid),
      agentid_(agentid),
      ability_id_(ability_id),
      job_info_(job_info),
      req_id_(req_id),
      secret_info_(slot) {}

template <typename Post>
int32_t SpecSDKImpl::Checked(const std::string& api_name, SpecCallReportC* report,
                             Post&& post) const {
  // The options are read once, so a change made meanwhile by another
  // thread applies from the next call on, never to half of this one.
  const OptionsSnapshot snapshot_of_options = CurrentOptions();
  const OptionValues& options = *snapshot_of_options;
  if (report == nullptr && options.call_observer == nullptr) {
    return CheckedPost(api_name, options, nullptr, post);
  }
  const auto start = std::chrono::steady_clock::now();
  SpecCallReportC local;
  SpecCallReportC* filled = report != nullptr ? report : &local;
  *filled = SpecCallReportC();
  filled->req_id = req_id_;
  filled->api_name = api_name;
  filled->status = CheckedPost(api_name, options, filled, post);
  filled->total_us = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  if (options.call_observer != nullptr) {
    options.call_observer(filled, options.call_observer_context);
  }
  return filled->status;
}

template <typename Post>
int32_t SpecSDKImpl::CheckedPost(const std::string& api_name, const OptionValues& options,
                                 SpecCallReportC* report, Post& post) const {
  // One snapshot of the record serves the whole call: signing, encryption
  // and verification all use the same secrets. It is held until the call
  // returns, even if debug mode replaces the record meanwhile.
  const SecretSnapshot snapshot = secret_info_->Get();
  const SecretInfo& secret = *snapshot;
  if (!secret.IsComplete()) return RefuseIncomplete(secret);
  const char* path = FindApiPath(api_name);
  if (path == nullptr) return kSpecErrUnknownApi;
  return post(secret, options, path, report);
}

int32_t SpecSDKImpl::Invoke(const std::string& api_name,
                            const std::string& request,
                            std::string* response, SpecCallReportC* report) const {
  return Checked(api_name, report,
                 [&](const SecretInfo& secret, const OptionValues& options, const char* path,
                     SpecCallReportC* filled) {
                   return CommonPost(secret, options, api_name, path, request, response,
                                     filled);
                 });
}

int32_t SpecSDKImpl::InvokeAt(const TransportTarget& target,
                              const TransportSettings& settings,
                              const std::string& api_name,
                              const std::string& request,
                              std::string* response, SpecCallReportC* report) const {
  return Checked(api_name, report,
                 [&](const SecretInfo& secret, const OptionValues& options, const char* path,
                     SpecCallReportC* filled) {
                   return PostTo(target, settings, env_->debug_loaded(), secret, options,
                                 api_name, path, request, response, filled);
                 });
}

int32_t SpecSDKImpl::RefuseIncomplete(const SecretInfo& secret) const {
  // Said on every refused call, not once: the first call may come long after
  // the key file was read, and the program may log elsewhere by then.
  ZT_LOG_ID(req_id_, LOG_ERR, "Invoke refused (%d), secret record incomplete: %s",
            kSpecErrSecret, secret.problem.c_str());
  return kSpecErrSecret;
}

SpecSDK::SpecSDK(const std::string& corpid, uint32_t agentid,
                 const std::string& ability_id, const std::string& job_info)
    : impl_(new SpecSDKImpl(SpecEnv::Instance(), corpid, agentid, ability_id,
                            job_info, std::string())) {}

SpecSDK::SpecSDK(const SpecCallbackSDK& callback) : impl_(nullptr) {
  const SpecCallbackSDKImpl& cb = *callback.impl_;
  SpecEnv* env = SpecEnv::Instance();
  // A rejected callback has no trustworthy identity: such a handle keeps the
  // request id for the log but never sends anything.
  const SecretSlot* slot = cb.IsOk() ? env->ChooseSecret() : RefusingSlot();
  impl_ = new SpecSDKImpl(env, slot, cb.GetCorpId(), cb.GetAgentId(),
                          cb.GetAbilityId(), cb.GetJobInfo(), cb.GetReqId());
}

SpecSDK::~SpecSDK() { delete impl_; }

const std::string& SpecSDK::GetReqId() const { return impl_->GetReqId(); }

int32_t SpecSDK::Invoke(const std::string& api_name, const std::string& request,
                        std::string* response) {
  if (response == nullptr) {
    // The call is still made and checked; only the answer has no place to go.
    std::string discarded;
    return impl_->Invoke(api_name, request, &discarded);
  }
  return impl_->Invoke(api_name, request, response);
}

int32_t SpecSDK::Invoke(const std::string& api_name, const std::string& request,
                        std::string* response, SpecCallReport* report) const {
  std::string discarded;
  return impl_->Invoke(api_name, request, response != nullptr ? response : &discarded,
                       report != nullptr ? CallReportAccess::Rep(report) : nullptr);
}

}  // namespace Zentro
}  // namespace Velmora
