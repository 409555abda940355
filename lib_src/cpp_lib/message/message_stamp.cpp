// The stamp of outgoing messages; see message_stamp.h.
#include "message/message_stamp.h"

#include <ctime>

#include "common/random_ids.h"
#include "message/signer.h"

namespace Velmora {
namespace Zentro {
namespace {

// Shared by both StampAndSign overloads; the signature is emplaced last because GenSignature reads
// the three stamped values back out of |*headers|.
template <typename HeaderSet>
void Stamp(const SecretInfo& secret, const std::string& method,
           const std::string& body, HeaderSet* headers) {
  // Whole seconds since the epoch in plain decimal, the form ParseTimestamp accepts on the
  // receiving side.
  headers->emplace("zt-timestamp",
                   std::to_string(static_cast<long>(std::time(nullptr))));
  headers->emplace("zt-nonce", std::to_string(GenRandomNumber()));
  headers->emplace("zt-secret-ver", std::to_string(secret.secret_ver));
  Internal::HMAC_SHA256Signer signer(secret.sign_key);
  // The signer takes only "zt-timestamp", "zt-nonce" and "zt-secret-ver", so with a std::map it
  // signs any value the caller had already set.
  headers->emplace("zt-signature", signer.GenSignature(method, *headers, body));
}

}  // namespace

void StampAndSign(const SecretInfo& secret, const std::string& method,
                  const std::string& body, httplib::Headers* headers) {
  Stamp(secret, method, body, headers);
}

void StampAndSign(const SecretInfo& secret, const std::string& method,
                  const std::string& body,
                  std::map<std::string, std::string>* headers) {
  Stamp(secret, method, body, headers);
}

}  // namespace Zentro
}  // namespace Velmora
