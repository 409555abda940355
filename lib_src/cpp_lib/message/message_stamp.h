// The stamp every message this library sends carries, a request to the
// gateway as well as the reply to a callback: "zt-timestamp", "zt-nonce" and
// "zt-secret-ver", then "zt-signature" over them. Its counterpart for
// messages from the platform is CheckAndUnpack in message_check.h.
#ifndef ZENTRO_MESSAGE_STAMP_H_
#define ZENTRO_MESSAGE_STAMP_H_

#include <httplib.h>

#include <map>
#include <string>

#include "common/spec_env.h"

namespace Velmora {
namespace Zentro {

// Adds the timestamp (seconds since the epoch), a fresh nonce and |secret|'s
// version to |*headers|, then the signature over |method|, the signed
// headers and |body| under |secret|'s signing key. Headers are added with
// emplace: a std::map keeps a value its owner already set and signs that
// value; a request's multimap is expected to hold none of them yet.
void StampAndSign(const SecretInfo& secret, const std::string& method,
                  const std::string& body, httplib::Headers* headers);
void StampAndSign(const SecretInfo& secret, const std::string& method,
                  const std::string& body,
                  std::map<std::string, std::string>* headers);

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_MESSAGE_STAMP_H_
