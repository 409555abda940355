// The check that every message from the platform passes, a gateway response
// as well as a callback request: secret version, then the signature over
// "POST", then the decryption of the body, each failing with its own status.
#ifndef ZENTRO_MESSAGE_CHECK_H_
#define ZENTRO_MESSAGE_CHECK_H_

#include <cstdint>
#include <string>

#include "ZentroSpecSdk.h"
#include "iStrUtil.h"
#include "message_cipher.h"
#include "signer.h"
#include "spec_env.h"

namespace Velmora {
namespace Zentro {

// |version| and |signature| are the message's "zt-secret-ver" and
// "zt-signature" values ("" when absent); |headers| is the message's header
// set, from which the signer takes the signed headers. Returns 0 with the
// plain text in |*plain|, or kSpecErrSecretVer, kSpecErrSignature or
// kSpecErrUnpack with |*plain| untouched.
template <typename HeaderSet>
int32_t CheckAndUnpack(const SecretInfo& secret, const HeaderSet& headers,
                       const std::string& version, const std::string& signature,
                       const std::string& body, std::string* plain) {
  if (version != Comm::StrFormat("%u", secret.secret_ver)) return kSpecErrSecretVer;
  // The platform signs over "POST" in both directions, whatever method a
  // web server reports for a callback.
  Internal::HMAC_SHA256Signer signer(secret.sign_key);
  if (!Internal::ConstantTimeEquals(signature,
                                    signer.GenSignature("POST", headers, body))) {
    return kSpecErrSignature;
  }
  std::string text;
  if (_UnpackMsg(secret.GetDecodedAeskey(), body, &text) != 0) return kSpecErrUnpack;
  plain->swap(text);
  return 0;
}

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_MESSAGE_CHECK_H_
