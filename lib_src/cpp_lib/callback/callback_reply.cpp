// The reply to a callback: encrypted and signed when the callback was
// accepted; an empty body with the reason in "zt-status" when it was not.
#include "ZentroSpecSdk.h"
#include "callback/callback_sdk_impl.h"
#include "iStrUtil.h"
#include "message/message_cipher.h"
#include "message/message_stamp.h"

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

  // The body is always this answer's: an empty answer sends an empty body,
  // whatever the caller's string held, since that is what gets signed.
  if (response.empty()) {
    body->clear();
  } else {
    _PackMsg(secret.GetDecodedAeskey(), response, body);
  }
  headers->emplace("zt-status", "0");
  headers->emplace("Content-Type", "text/plain");
  headers->emplace("Content-Length", std::to_string(body->size()));
  // Signed over the method the caller's web server reported.
  StampAndSign(secret, method_, *body, headers);
  return 0;
}

}  // namespace Zentro
}  // namespace Velmora
