// The protocol's own headers of one message from the platform, found in one
// pass over its header set. Names are compared without regard to letter case
// (ASCII), as HTTP defines them: web servers hand names over in their own
// spelling ("Zt-secret-ver", "Zt-Secret-Ver", "ZT-SECRET-VER"), and what the
// platform signed is the values, under their lower-case names.
#ifndef ZENTRO_PROTOCOL_HEADERS_H_
#define ZENTRO_PROTOCOL_HEADERS_H_

#include <httplib.h>

#include <map>
#include <string>

namespace Velmora {
namespace Zentro {

struct ProtocolHeaders {
  // The values ("" when absent). Of a name present twice, the exact
  // lower-case spelling counts, else the first in the set's order; for the
  // names below that matter to the signature a repeat refuses the message
  // anyway.
  std::string secret_ver;  // "zt-secret-ver"
  std::string signature;   // "zt-signature"
  std::string timestamp;   // "zt-timestamp"
  std::string nonce;       // "zt-nonce"
  std::string req_id;      // "zt-req-id"
  std::string program_id;  // "zt-program-id"
  // The first of "zt-timestamp", "zt-nonce", "zt-secret-ver" and
  // "zt-signature" present more than once, in any mix of letter cases; ""
  // when none is. Which of the values the signature stands for cannot be
  // told then, and a checker that read one while the signer took another is
  // what a played-back message with a fresh-looking stamp hides behind.
  std::string repeated;
  // Whether any header name begins with "zt-" in any letter case: a request
  // without one almost always comes from a handler that passed no headers.
  bool any_protocol_header = false;

  // "zt-timestamp", "zt-nonce" and "zt-secret-ver" with the values found,
  // under the lower-case names the platform signed them under (an absent
  // one is empty, which the signing rule leaves out as it does an absent
  // header).
  std::map<std::string, std::string> SignedNamesLowerCase() const;
};

ProtocolHeaders ReadProtocolHeaders(const httplib::Headers& headers);
ProtocolHeaders ReadProtocolHeaders(const std::map<std::string, std::string>& headers);

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_PROTOCOL_HEADERS_H_
