// The two header lookup rules of the protocol, side by side on the same
// header sets: a gateway answer finds "zt-secret-ver" and "zt-signature" in
// any letter case, a callback request only in lower case. On both sides the
// signature covers the signed headers under their exact lower-case names.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "callback_sdk_impl.h"
#include "callback_vectors.h"
#include "message_cipher.h"
#include "signer.h"
#include "spec_sdk_impl.h"

namespace {

using Velmora::Zentro::SecretInfo;
using Velmora::Zentro::SpecCallbackSDKImpl;
using Velmora::Zentro::SpecSDKImpl;
using Velmora::Zentro::Internal::HMAC_SHA256Signer;

constexpr char kPlain[] = R"({"corpid":"corp-h","agentid":5})";

TEST(HeaderLookup, AnswersIgnoreCaseCallbacksMatchExactly) {
  struct Case {
    const char* name;
    const char* version_name;
    const char* signature_name;
    const char* nonce_name;
    int32_t answer_status;
    int32_t callback_status;
  };
  const Case kCases[] = {
      {"lower_case", "zt-secret-ver", "zt-signature", "zt-nonce", 0, 0},
      {"recased_signature", "zt-secret-ver", "Zt-Signature", "zt-nonce", 0, -10005},
      // The answer finds the version, but the version is also signed, under
      // its exact name only: the signer leaves the recased one out, so the
      // signature fails. The callback does not find the version at all.
      {"recased_version", "ZT-SECRET-VER", "zt-signature", "zt-nonce", -10005, -10008},
      {"both_recased", "Zt-Secret-Ver", "ZT-SIGNATURE", "zt-nonce", -10005, -10008},
      // Not looked up, only signed: both sides leave the recased nonce out.
      {"recased_signed_nonce", "zt-secret-ver", "zt-signature", "Zt-Nonce", -10005,
       -10005},
  };
  cbvec::PrivateEnv env;
  const Velmora::Zentro::SecretSnapshot snapshot = env.get()->ChooseSecret()->Get();
  const SecretInfo& secret = *snapshot;
  ASSERT_TRUE(secret.IsComplete());
  std::string body;
  ASSERT_EQ(Velmora::Zentro::_PackMsg(secret.GetDecodedAeskey(), kPlain, &body), 0);
  const SpecSDKImpl client(env.get(), "corp-h", 5, "", "", "");

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The sender signs over the lower-case names, then the names are recased
    // on the way.
    std::map<std::string, std::string> sent = {{"zt-secret-ver", std::to_string(secret.secret_ver)},
                                               {"zt-nonce", "4242"},
                                               {"zt-timestamp", "1700000000"}};
    const std::string signature = HMAC_SHA256Signer(secret.sign_key).GenSignature("POST", sent, body);
    std::map<std::string, std::string> arrived = {{c.version_name, sent["zt-secret-ver"]},
                                                  {c.signature_name, signature},
                                                  {c.nonce_name, "4242"},
                                                  {"zt-timestamp", "1700000000"}};

    const httplib::Headers answer_headers(arrived.begin(), arrived.end());
    std::string response = "untouched";
    EXPECT_EQ(client.ParseResponse(secret, answer_headers, body, &response), c.answer_status);
    EXPECT_EQ(response, c.answer_status == 0 ? kPlain : "untouched");

    const SpecCallbackSDKImpl callback(env.get(), "POST", arrived, body);
    EXPECT_EQ(callback.status(), c.callback_status);
    EXPECT_EQ(callback.GetCorpId(), c.callback_status == 0 ? "corp-h" : "");
  }
}

}  // namespace
