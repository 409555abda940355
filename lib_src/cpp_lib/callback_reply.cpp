// The reply to a callback: encrypted and signed when the callback was
// accepted; an empty body with the reason in "zt-status" when it was not.
#include <ctime>

#include "ZentroSpecSdk.h"
#include "callback_sdk_impl.h"
#include "iStrUtil.h"
#include "message_cipher.h"
#include "random_ids.h"
#include "signer.h"

namespace Velmora {
namespace Zentro {

int SpecCallbackSDKImpl::BuildResponseHeaderBody(
    const std::string& response, std::map<std::string, std::string>* headers,
    std::string* body) const {
  // emplace adds a header only when the caller's map lacks it.
  const SecretInfo& secret = *secret_info_;
  if (status_ != 0) {
    if (status_ == kSpecErrSecretVer) {
      headers->emplace("zt-status", Comm::StrFormat("%d", 1));
      headers->emplace("zt-secret-ver-expected",
                       Comm::StrFormat("%u", secret.secret_ver));
    } else {
      headers->emplace("zt-status", "2");
    }
    body->clear();
    headers->emplace("Content-Type", "text/plain");
    headers->emplace("Content-Length", "0");
    return 0;
  }

  if (!response.empty()) _PackMsg(secret.GetDecodedAeskey(), response, body);
  headers->emplace("zt-status", "0");
  headers->emplace("zt-timestamp",
                   Comm::StrFormat("%ld", static_cast<long>(std::time(nullptr))));
  headers->emplace("zt-nonce", Comm::StrFormat("%u", GenRandomNumber()));
  headers->emplace("zt-secret-ver", Comm::StrFormat("%u", secret.secret_ver));
  headers->emplace("Content-Type", "text/plain");
  headers->emplace("Content-Length",
                   Comm::StrFormat("%lu", static_cast<unsigned long>(body->size())));
  // Signed over the method the caller's web server reported.
  Internal::HMAC_SHA256Signer signer(secret.sign_key);
  headers->emplace("zt-signature", signer.GenSignature(method_, *headers, *body));
  return 0;
}

}  // namespace Zentro
}  // namespace Velmora
