// Verification of a status-200 response: secret version, signature, then
// decryption of the body.
#include "ZentroSpecSdk.h"
#include "iStrUtil.h"
#include "message_cipher.h"
#include "signer.h"
#include "spec_log.h"
#include "spec_sdk_impl.h"

namespace Velmora {
namespace Zentro {
namespace {

// The first value of |name| (names compared without regard to case), or the
// empty string.
std::string FirstHeaderValue(const httplib::Headers& headers, const char* name) {
  const auto range = headers.equal_range(name);
  return range.first == range.second ? std::string() : range.first->second;
}

}  // namespace

int32_t SpecSDKImpl::ParseResponse(const SecretInfo& secret,
                                   const httplib::Headers& headers,
                                   const std::string& body,
                                   std::string* response) const {
  if (env_->debug_loaded()) {
    ZT_LOG_ID(req_id_, LOG_DBG, "rsp body: %s", body.c_str());
  }
  if (FirstHeaderValue(headers, "zt-secret-ver") !=
      Comm::StrFormat("%u", secret.secret_ver)) {
    return kSpecErrSecretVer;
  }
  Internal::HMAC_SHA256Signer signer(secret.sign_key);
  const std::string expected = signer.GenSignature("POST", headers, body);
  if (!Internal::ConstantTimeEquals(FirstHeaderValue(headers, "zt-signature"),
                                    expected)) {
    return kSpecErrSignature;
  }
  // Decrypt into a temporary: the caller's string changes only on success.
  std::string plain;
  if (_UnpackMsg(secret.GetDecodedAeskey(), body, &plain) != 0) {
    return kSpecErrUnpack;
  }
  response->swap(plain);
  return 0;
}

}  // namespace Zentro
}  // namespace Velmora
