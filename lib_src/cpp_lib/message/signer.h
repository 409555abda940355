// The one signing rule of the protocol, shared by requests, responses,
// callbacks and replies: HMAC-SHA256 with the record's signing key over the
// sorted lines "body-md5=<md5 hex of body>", "method=<method>" and the pairs of
// the signed headers "zt-timestamp", "zt-nonce", "zt-secret-ver" (exact
// lower-case names), each line ended by a line feed. Empty values give no line.
//
// The signer hands back the signed values as it read them for the text: the
// checks that come after the signature (a message's age, the replay memory)
// read those and look nothing up by name, so nothing unsigned can stand in
// for what was signed.
#ifndef ZENTRO_SIGNER_H_
#define ZENTRO_SIGNER_H_

#include <httplib.h>

#include <map>
#include <string>
#include <vector>

namespace Velmora {
namespace Zentro {
namespace Internal {

// The values of "zt-timestamp", "zt-nonce" and "zt-secret-ver" as they went
// into one canonical text (cut at a NUL as the text was), "" for a name that
// gave no line. A name present twice gives two lines and its first non-empty
// value here; messages from the platform with a signed name twice are
// refused before anything reads these (message_check.h).
struct SignedValues {
  std::string timestamp;
  std::string nonce;
  std::string secret_ver;
};

class HMAC_SHA256Signer {
 public:
  explicit HMAC_SHA256Signer(const std::string& key) : key_(key) {}

  // Appends "key=value" unless either is empty. Each is cut at its first
  // NUL after that check, so a value of only a NUL still gives "key=".
  void AddPair(const std::string& key, const std::string& value);

  // The 64 lower-case hex characters of the signature; with |signed_values|,
  // also what was signed (every field set). Uses pairs_ as its scratch space
  // and leaves it empty, so nothing of one message is kept for the next; one
  // signer computes one signature at a time.
  std::string GenSignature(const std::string& method,
                           const httplib::Headers& headers,
                           const std::string& body,
                           SignedValues* signed_values = nullptr);
  std::string GenSignature(const std::string& method,
                           const std::map<std::string, std::string>& headers,
                           const std::string& body,
                           SignedValues* signed_values = nullptr);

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
  // canonical text and empties pairs_ again; the signed values go to
  // |*signed_values| when it is not null. Defined for both header sets.
  template <typename HeaderSet>
  std::string TakeCanonicalText(const std::string& method,
                                const HeaderSet& headers,
                                const std::string& body,
                                SignedValues* signed_values);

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
