// Decoding of one callback request: record choice, request id, trace line,
// secret version, signature, age and replay, decryption and the JSON fields.
#include <rapidjson/document.h>

#include <algorithm>

#include "ZentroSpecSdk.h"
#include "callback/callback_sdk_impl.h"
#include "message/message_check.h"
#include "message/message_freshness.h"
#include "message/protocol_headers.h"
#include "common/random_ids.h"
#include "callback/replay_store.h"
#include "common/spec_log.h"
#include "common/spec_options.h"

namespace Velmora {
namespace Zentro {
namespace {

using HeaderMap = std::map<std::string, std::string>;

// One line for a callback that its checks refused: the status and, where the
// request shows it, the likely cause. Nothing of the request's own values is
// written, as they are not to be trusted.
void LogRefusal(const std::string& req_id, int32_t status, const ProtocolHeaders& found) {
  std::string why;
  if (!found.repeated.empty()) {
    why = ": \"" + found.repeated + "\" comes more than once (names in any letter case)";
  } else if (status == kSpecErrSecretVer && !found.any_protocol_header) {
    // Otherwise read as a wrong key, when the handler handed over no headers.
    why = ": the request carries no \"zt-\" header at all; the web server's handler most "
          "likely did not pass the request headers on";
  }
  ZT_LOG_ID(req_id, LOG_ERR, "callback refused: %d %s%s", status, SpecStatusText(status),
            why.c_str());
}

// The callback's "zt-req-id" is not covered by the signature, yet it goes
// into the headers of requests made for this callback and into log lines. A
// value with anything outside printable ASCII (a CR/LF would inject headers
// or forge log lines) counts as absent.
bool IsUsableReqId(const std::string& id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return c >= 0x20 && c <= 0x7E;
  });
}

// Member readers: a member that is missing or has another type leaves the
// field as it was. FindMember returns the first of duplicate names.
void ReadString(const rapidjson::Value& object, const char* name,
                std::string* field) {
  const auto it = object.FindMember(name);
  // Copied as a C string: an escaped NUL ends the value.
  if (it != object.MemberEnd() && it->value.IsString()) {
    *field = it->value.GetString();
  }
}

void ReadUint(const rapidjson::Value& object, const char* name, uint32_t* field) {
  const auto it = object.FindMember(name);
  if (it != object.MemberEnd() && it->value.IsUint()) *field = it->value.GetUint();
}

void ReadBool(const rapidjson::Value& object, const char* name, bool* field) {
  const auto it = object.FindMember(name);
  if (it != object.MemberEnd() && it->value.IsBool()) *field = it->value.GetBool();
}

}  // namespace

SpecCallbackSDKImpl::SpecCallbackSDKImpl(SpecEnv* env, const std::string& method,
                                         const HeaderMap& headers,
                                         const std::string& body)
    : method_(method), secret_info_(env->ChooseSecret()->Get()) {
  // The caller's web server hands the names over in its own spelling; one
  // pass finds the protocol's names in any letter case.
  const ProtocolHeaders found = ReadProtocolHeaders(headers);
  req_id_ = found.req_id;
  if (!IsUsableReqId(req_id_)) req_id_ = GenRandomId();
  ZT_LOG_ID(req_id_, LOG_INFO,
            "TRACE callback:debug=%d,body_size=%zu,progid=%s,nonce=%s",
            env->debug_loaded() ? 1 : 0, body.size(), found.program_id.c_str(),
            found.nonce.c_str());
  if (!secret_info_->IsComplete()) {
    status_ = kSpecErrSecret;
    return;
  }
  // One reading of the options serves the whole decoding.
  const OptionsSnapshot options = CurrentOptions();
  status_ = _DecodeRequest(*options, found, body);
  if (status_ != 0) LogRefusal(req_id_, status_, found);
}

int32_t SpecCallbackSDKImpl::_DecodeRequest(const OptionValues& options,
                                            const ProtocolHeaders& found,
                                            const std::string& body) {
  // A genuine callback may still be an old one played back: its signed
  // timestamp bounds its age, and with replay rejection on its signature may
  // be accepted only once while that age allows it. Both read only what the
  // signer took and made.
  const auto fresh_and_new = [&](const Internal::SignedValues& signed_values,
                                 const std::string& signature) -> int32_t {
    const int64_t now = WallClockSeconds();
    int64_t stamped = 0;
    const int32_t age = CheckTimestamp(signed_values.timestamp,
                                       options.callback_max_age_seconds, now,
                                       &stamped);
    if (age != 0) return age;
    // Options are refused unless a max age comes with replay rejection.
    if (options.reject_replayed_callbacks && options.callback_max_age_seconds != 0) {
      // The replay memory in force (this process's, or one shared by the
      // replicas), keyed under the program id of the record in use.
      return AdmitCallbackSignature(secret_info_->program_id, signature, stamped,
                                    options.callback_max_age_seconds, now);
    }
    return 0;
  };
  // Signed over the values found, as the platform signed them under their
  // lower-case names: a callback whose names were only recased verifies.
  std::string plain;
  const int32_t status = CheckAndUnpack(*secret_info_, found, found.SignedNamesLowerCase(),
                                        body, &plain, fresh_and_new);
  if (status != 0) return status;
  // Strict JSON up to the first NUL. The iterative parser accepts exactly
  // what the recursive one does, but deep nesting cannot exhaust the stack.
  // Parsed in place: |plain| is ours, and its strings need no second copy.
  rapidjson::Document doc;
  doc.ParseInsitu<rapidjson::kParseIterativeFlag>(&plain[0]);
  if (doc.HasParseError() || !doc.IsObject()) return kSpecErrNotJson;

  ReadString(doc, "corpid", &corpid_);
  ReadUint(doc, "agentid", &agentid_);
  ReadString(doc, "data", &data_);
  ReadUint(doc, "call_type", &call_type_);
  ReadBool(doc, "is_async", &is_async_);
  ReadString(doc, "job_info", &job_info_);
  ReadString(doc, "ability_id", &ability_id_);
  ReadString(doc, "notify_id", &notify_id_);
  return 0;
}

SpecCallbackSDK::SpecCallbackSDK(const std::string& method,
                                 const std::map<std::string, std::string>& headers,
                                 const std::string& body)
    : impl_(new SpecCallbackSDKImpl(SpecEnv::Instance(), method, headers, body)) {}

SpecCallbackSDK::~SpecCallbackSDK() { delete impl_; }

bool SpecCallbackSDK::IsOk() const { return impl_->IsOk(); }
int32_t SpecCallbackSDK::GetStatus() const { return impl_->status(); }
const std::string& SpecCallbackSDK::GetCorpId() const { return impl_->GetCorpId(); }
uint32_t SpecCallbackSDK::GetAgentId() const { return impl_->GetAgentId(); }
uint32_t SpecCallbackSDK::GetCallType() const { return impl_->GetCallType(); }
const std::string& SpecCallbackSDK::GetData() const { return impl_->GetData(); }
bool SpecCallbackSDK::GetIsAsync() const { return impl_->GetIsAsync(); }
const std::string& SpecCallbackSDK::GetJobInfo() const { return impl_->GetJobInfo(); }
const std::string& SpecCallbackSDK::GetAbilityId() const {
  return impl_->GetAbilityId();
}
const std::string& SpecCallbackSDK::GetNotifyId() const {
  return impl_->GetNotifyId();
}
const std::string& SpecCallbackSDK::GetReqId() const { return impl_->GetReqId(); }

int SpecCallbackSDK::BuildResponseHeaderBody(
    const std::string& response, std::map<std::string, std::string>* headers,
    std::string* body) {
  // The reply's signature covers the body, so both are always built; a null
  // destination only drops that part.
  std::map<std::string, std::string> unused_headers;
  std::string unused_body;
  return impl_->BuildResponseHeaderBody(
      response, headers != nullptr ? headers : &unused_headers,
      body != nullptr ? body : &unused_body);
}

}  // namespace Zentro
}  // namespace Velmora
