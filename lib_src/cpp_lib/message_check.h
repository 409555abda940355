// The check that every message from the platform passes, a gateway response
// as well as a callback request: secret version, then the signature over
// "POST", then the checks that need a genuine message (age, replay), then the
// decryption of the body, each failing with its own status.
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

// Passes every message: no check beyond the signature.
struct NoFurtherCheck {
  int32_t operator()() const { return 0; }
};

// |version| and |signature| are the message's "zt-secret-ver" and
// "zt-signature" values ("" when absent); |headers| is the message's header
// set, from which the signer takes the signed headers. |after_signature| runs
// once the signature holds and before anything is decrypted; a non-zero
// result is returned as it is. Returns 0 with the plain text in |*plain|, or
// kSpecErrSecretVer, kSpecErrSignature, the result of |after_signature| or
// kSpecErrUnpack with |*plain| untouched.
template <typename HeaderSet, typename Check = NoFurtherCheck>
int32_t CheckAndUnpack(const SecretInfo& secret, const HeaderSet& headers,
                       const std::string& version, const std::string& signature,
                       const std::string& body, std::string* plain,
                       const Check& after_signature = Check()) {
  if (version != Comm::StrFormat("%u", secret.secret_ver)) return kSpecErrSecretVer;
  // The platform signs over "POST" in both directions, whatever method a
  // web server reports for a callback.
  Internal::HMAC_SHA256Signer signer(secret.sign_key);
  if (!Internal::ConstantTimeEquals(signature,
                                    signer.GenSignature("POST", headers, body))) {
    return kSpecErrSignature;
  }
  const int32_t further = after_signature();
  if (further != 0) return further;
  std::string text;
  if (_UnpackMsg(secret.GetDecodedAeskey(), body, &text) != 0) return kSpecErrUnpack;
  plain->swap(text);
  return 0;
}

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_MESSAGE_CHECK_H_
