// How the protocol headers of a message from the platform are found, side by
// side on the same header sets: a gateway answer finds "zt-secret-ver" and
// "zt-signature" in any letter case, and signs only the signed headers
// spelled exactly in lower case; a callback finds all of them in any letter
// case and signs the values found as if under their lower-case names, so a
// web server that recases names changes nothing. On both, a signed name
// present twice in any mix of cases is refused as a signature fault.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "callback/callback_sdk_impl.h"
#include "callback_vectors.h"
#include "message/message_cipher.h"
#include "message/signer.h"
#include "client/spec_sdk_impl.h"

namespace {

using Velmora::Zentro::SecretInfo;
using Velmora::Zentro::SpecCallbackSDKImpl;
using Velmora::Zentro::SpecSDKImpl;
using Velmora::Zentro::Internal::HMAC_SHA256Signer;

constexpr char kPlain[] = R"({"corpid":"corp-h","agentid":5})";

class HeaderLookup : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(secret().IsComplete());
    ASSERT_EQ(Velmora::Zentro::_PackMsg(secret().GetDecodedAeskey(), kPlain, &body_), 0);
    // The sender signs over the lower-case names.
    sent_ = {{"zt-secret-ver", std::to_string(secret().secret_ver)},
             {"zt-nonce", "4242"},
             {"zt-timestamp", "1700000000"}};
    sent_["zt-signature"] =
        HMAC_SHA256Signer(secret().sign_key).GenSignature("POST", sent_, body_);
  }

  const SecretInfo& secret() const { return *snapshot_; }

  // The status of the answer and of the callback made of |headers|, in this
  // order; a header set that a std::map cannot hold (a name repeated
  // byte for byte) goes to the answer only, and the callback reads -1.
  std::pair<int32_t, int32_t> Check(
      const std::vector<std::pair<std::string, std::string>>& headers) {
    const httplib::Headers answer_headers(headers.begin(), headers.end());
    std::string response = "untouched";
    const int32_t answer = client_.ParseResponse(secret(), answer_headers, body_, &response);
    EXPECT_EQ(response, answer == 0 ? kPlain : "untouched");

    const std::map<std::string, std::string> map(headers.begin(), headers.end());
    if (map.size() != headers.size()) return {answer, -1};
    testing::internal::CaptureStdout();
    const SpecCallbackSDKImpl callback(env_.get(), "POST", map, body_);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(callback.GetCorpId(), callback.status() == 0 ? "corp-h" : "");
    return {answer, callback.status()};
  }

  // The sent headers, each under the name |rename| gives it.
  template <typename Rename>
  std::vector<std::pair<std::string, std::string>> Arrived(Rename rename) const {
    std::vector<std::pair<std::string, std::string>> arrived;
    for (const auto& h : sent_) arrived.emplace_back(rename(h.first), h.second);
    return arrived;
  }

  cbvec::PrivateEnv env_;
  const Velmora::Zentro::SecretSnapshot snapshot_ = env_.get()->ChooseSecret()->Get();
  const SpecSDKImpl client_{env_.get(), "corp-h", 5, "", "", ""};
  std::string body_;
  std::map<std::string, std::string> sent_;
};

TEST_F(HeaderLookup, RecasedNames) {
  using Result = std::pair<int32_t, int32_t>;
  struct Case {
    const char* name;
    std::map<std::string, std::string> renames;  // lower-case name -> as it arrives
    Result expected;                             // answer, callback
  };
  const Case kCases[] = {
      {"lower_case", {}, {0, 0}},
      {"recased_signature", {{"zt-signature", "Zt-Signature"}}, {0, 0}},
      // The answer finds the version, but signs only the exact lower-case
      // names: its version line is missing from the text it checks.
      {"recased_version", {{"zt-secret-ver", "ZT-SECRET-VER"}}, {-10005, 0}},
      {"recased_signed_nonce", {{"zt-nonce", "Zt-Nonce"}}, {-10005, 0}},
      // As the JDK's server hands names over, and as Go's does.
      {"first_letter_only",
       {{"zt-secret-ver", "Zt-secret-ver"}, {"zt-nonce", "Zt-nonce"},
        {"zt-timestamp", "Zt-timestamp"}, {"zt-signature", "Zt-signature"}},
       {-10005, 0}},
      {"every_word",
       {{"zt-secret-ver", "Zt-Secret-Ver"}, {"zt-nonce", "Zt-Nonce"},
        {"zt-timestamp", "Zt-Timestamp"}, {"zt-signature", "Zt-Signature"}},
       {-10005, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Check(Arrived([&](const std::string& name) {
                const auto it = c.renames.find(name);
                return it == c.renames.end() ? name : it->second;
              })),
              c.expected);
  }
}

// A second header under a signed name, in the same or another letter case,
// ahead of the genuine one or behind it: which of the values the signature
// stands for cannot be told, so the message is refused, whatever the extra
// value is. A name repeated byte for byte fits only the answer's multimap.
TEST_F(HeaderLookup, RepeatedSignedNamesAreRefused) {
  struct Case {
    const char* name;
    const char* extra_name;
    bool extra_first;
    const char* extra_value;  // "" for the genuine value again
  };
  const Case kCases[] = {
      {"timestamp_recased_ahead", "Zt-Timestamp", true, "1800000000"},
      {"timestamp_recased_behind", "ZT-TIMESTAMP", false, "1800000000"},
      {"timestamp_same_name_same_value", "zt-timestamp", false, ""},
      {"nonce_recased_same_value", "Zt-Nonce", true, ""},
      {"version_recased_other_value", "ZT-SECRET-VER", true, "99"},
      {"version_same_name", "zt-secret-ver", false, ""},
      {"signature_recased_forged_ahead", "Zt-Signature", true, "00"},
      {"signature_same_name_genuine_twice", "zt-signature", false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> headers =
        Arrived([](const std::string& name) { return name; });
    std::string lower = c.extra_name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::pair<std::string, std::string> extra(
        c.extra_name, *c.extra_value != '\0' ? c.extra_value : sent_.at(lower));
    headers.insert(c.extra_first ? headers.begin() : headers.end(), extra);
    const std::pair<int32_t, int32_t> got = Check(headers);
    EXPECT_EQ(got.first, -10005);
    if (got.second != -1) {
      EXPECT_EQ(got.second, -10005);
    }
  }
}

}  // namespace
