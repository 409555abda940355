// The check that every message from the platform passes, a gateway response
// as well as a callback request: no signed name twice, secret version, then
// the signature over "POST", then the checks that need a genuine message
// (age, replay) on what was signed, then the decryption of the body, each
// failing with its own status.
#ifndef ZENTRO_MESSAGE_CHECK_H_
#define ZENTRO_MESSAGE_CHECK_H_

#include <cstdint>
#include <string>

#include "ZentroSpecSdk.h"
#include "iStrUtil.h"
#include "message/message_cipher.h"
#include "message/protocol_headers.h"
#include "message/signer.h"
#include "common/spec_env.h"

namespace Velmora {
namespace Zentro {

// Passes every message: no check beyond the signature.
struct NoFurtherCheck {
  int32_t operator()(const Internal::SignedValues&, const std::string&) const { return 0; }
};

// |found| is what the message's header set holds (ReadProtocolHeaders);
// |signed_set| is the header set the signer reads the signed headers from.
// A signed name present twice is refused first, as a signature fault: no
// check may read one value while the signature covers another.
// |after_signature| runs once the signature holds and before anything is
// decrypted, with the values the signer took and the signature it made; it
// reads nothing else of the message, and a non-zero result is returned as it
// is. Returns 0 with the plain text in |*plain|, or kSpecErrSignature,
// kSpecErrSecretVer, the result of |after_signature| or kSpecErrUnpack with
// |*plain| untouched.
template <typename HeaderSet, typename Check = NoFurtherCheck>
int32_t CheckAndUnpack(const SecretInfo& secret, const ProtocolHeaders& found,
                       const HeaderSet& signed_set, const std::string& body,
                       std::string* plain, const Check& after_signature = Check()) {
  if (!found.repeated.empty()) return kSpecErrSignature;
  if (found.secret_ver != Comm::StrFormat("%u", secret.secret_ver)) return kSpecErrSecretVer;
  // The platform signs over "POST" in both directions, whatever method a
  // web server reports for a callback.
  Internal::HMAC_SHA256Signer signer(secret.sign_key);
  Internal::SignedValues signed_values;
  const std::string expected = signer.GenSignature("POST", signed_set, body, &signed_values);
  if (!Internal::ConstantTimeEquals(found.signature, expected)) return kSpecErrSignature;
  const int32_t further = after_signature(signed_values, expected);
  if (further != 0) return further;
  std::string text;
  if (_UnpackMsg(secret.GetDecodedAeskey(), body, &text) != 0) return kSpecErrUnpack;
  plain->swap(text);
  return 0;
}

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_MESSAGE_CHECK_H_
