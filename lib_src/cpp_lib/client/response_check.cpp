// Verification of a status-200 response: no signed name twice, secret
// version, signature, the age of what was signed, then decryption of the body.
#include "ZentroSpecSdk.h"
#include "message/message_check.h"
#include "message/message_freshness.h"
#include "common/spec_log.h"
#include "client/spec_sdk_impl.h"

namespace Velmora {
namespace Zentro {

int32_t SpecSDKImpl::ParseResponse(const SecretInfo& secret,
                                   const OptionValues& options,
                                   const httplib::Headers& headers,
                                   const std::string& body,
                                   std::string* response) const {
  if (env_->debug_loaded()) {
    ZT_LOG_ID(req_id_, LOG_DBG, "rsp body: %s", body.c_str());
  }
  // An answer is not bound to its request: a recorded, genuinely signed
  // answer could be played back to any later call. Its age bounds that, read
  // from the timestamp the signature covers: an answer without one fails
  // whenever the age is checked, whatever else it carries.
  const auto fresh_enough = [&](const Internal::SignedValues& signed_values,
                                const std::string&) -> int32_t {
    return CheckTimestamp(signed_values.timestamp, options.answer_max_age_seconds,
                          WallClockSeconds(), nullptr);
  };
  // The version and the signature are found in any letter case: the
  // gateway's answer is plain HTTP, whose header names any proxy on the way
  // may recase. The signer still takes only the exact lower-case names, as
  // the protocol has it for answers, so a recased signed header fails the
  // signature rather than the lookup. |response| changes only on success.
  return CheckAndUnpack(secret, ReadProtocolHeaders(headers), headers, body, response,
                        fresh_enough);
}

int32_t SpecSDKImpl::ParseResponse(const SecretInfo& secret,
                                   const httplib::Headers& headers,
                                   const std::string& body,
                                   std::string* response) const {
  static const OptionValues kDefaults;
  return ParseResponse(secret, kDefaults, headers, body, response);
}

}  // namespace Zentro
}  // namespace Velmora
