// The one signing rule of the protocol, shared by requests, responses,
// callbacks and replies: HMAC-SHA256 with the record's signing key over the
// sorted lines "body-md5=<md5 hex of body>", "method=<method>" and the pairs of
// the signed headers "zt-timestamp", "zt-nonce", "zt-secret-ver" (exact
// lower-case names), each line ended by a line feed. Empty values give no line.
#ifndef ZENTRO_SIGNER_H_
#define ZENTRO_SIGNER_H_

#include <httplib.h>

#include <map>
#include <string>
#include <vector>

namespace Velmora {
namespace Zentro {
namespace Internal {

class HMAC_SHA256Signer {
 public:
  explicit HMAC_SHA256Signer(const std::string& key) : key_(key) {}

  // Appends "key=value" (each cut at its first NUL) unless either is empty.
  void AddPair(const std::string& key, const std::string& value);

  // The 64 lower-case hex characters of the signature. Rewrites pairs_, so
  // one signer computes one signature at a time.
  std::string GenSignature(const std::string& method,
                           const httplib::Headers& headers,
                           const std::string& body);
  std::string GenSignature(const std::string& method,
                           const std::map<std::string, std::string>& headers,
                           const std::string& body);

  // The canonical text of the last GenSignature call; for tests.
  std::string CanonicalText() const;

 private:
  std::string key_;
  std::vector<std::string> pairs_;
};

// Compares two texts in time that depends on their lengths only; the result
// is that of a == b.
bool ConstantTimeEquals(const std::string& a, const std::string& b);

}  // namespace Internal
}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_SIGNER_H_
