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

  // Appends "key=value" unless either is empty. Each is cut at its first
  // NUL after that check, so a value of only a NUL still gives "key=".
  void AddPair(const std::string& key, const std::string& value);

  // The 64 lower-case hex characters of the signature. Uses pairs_ as its
  // scratch space and leaves it empty, so nothing of one message is kept
  // for the next; one signer computes one signature at a time.
  std::string GenSignature(const std::string& method,
                           const httplib::Headers& headers,
                           const std::string& body);
  std::string GenSignature(const std::string& method,
                           const std::map<std::string, std::string>& headers,
                           const std::string& body);

  // The text GenSignature signs for these inputs: the sorted lines, each
  // ended by a line feed. Depends on nothing but its arguments.
  static std::string CanonicalText(const std::string& method,
                                   const httplib::Headers& headers,
                                   const std::string& body);
  static std::string CanonicalText(
      const std::string& method,
      const std::map<std::string, std::string>& headers,
      const std::string& body);

 private:
  // Fills pairs_ with the message's pairs, sorts them, joins them into the
  // canonical text and empties pairs_ again. Defined for both header sets.
  template <typename HeaderSet>
  std::string TakeCanonicalText(const std::string& method,
                                const HeaderSet& headers,
                                const std::string& body);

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
