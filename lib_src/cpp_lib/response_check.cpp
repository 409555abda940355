// Verification of a status-200 response: secret version, signature, then
// decryption of the body.
#include "ZentroSpecSdk.h"
#include "message_check.h"
#include "message_freshness.h"
#include "spec_log.h"
#include "spec_sdk_impl.h"

namespace Velmora {
namespace Zentro {
namespace {

// The first value of |name|, or the empty string. Answers are looked up
// without regard to letter case, through the multimap's own comparison: the
// gateway's answer is plain HTTP, whose header names any proxy on the way
// may recase. This is the protocol's rule for answers, not a convenience;
// callbacks match names exactly (callback_sdk.cpp). The signer still takes
// only the exact lower-case names, so a recased signed header fails the
// signature rather than the lookup.
std::string FirstHeaderValue(const httplib::Headers& headers, const char* name) {
  const auto range = headers.equal_range(name);
  return range.first == range.second ? std::string() : range.first->second;
}

}  // namespace

int32_t SpecSDKImpl::ParseResponse(const SecretInfo& secret,
                                   const OptionValues& options,
                                   const httplib::Headers& headers,
                                   const std::string& body,
                                   std::string* response) const {
  if (env_->debug_loaded()) {
    ZT_LOG_ID(req_id_, LOG_DBG, "rsp body: %s", body.c_str());
  }
  // An answer is not bound to its request: a recorded, genuinely signed
  // answer could be played back to any later call. Its age bounds that.
  const auto fresh_enough = [&]() -> int32_t {
    return CheckTimestamp(FirstHeaderValue(headers, "zt-timestamp"),
                          options.answer_max_age_seconds, WallClockSeconds(),
                          nullptr);
  };
  // |response| changes only on success.
  return CheckAndUnpack(secret, headers, FirstHeaderValue(headers, "zt-secret-ver"),
                        FirstHeaderValue(headers, "zt-signature"), body, response,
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
