// Replies to callbacks, checked the way the platform's sender checks them:
// the signature is recomputed here with OpenSSL's HMAC and MD5 directly and
// the body is decrypted with EVP, sharing no code with the library.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <string>
#include <vector>

#include "ZentroSpecSdk.h"
#include "callback/callback_sdk_impl.h"
#include "callback_vectors.h"

namespace {

using Velmora::Zentro::SpecCallbackSDK;
using Velmora::Zentro::SpecCallbackSDKImpl;
using HeaderMap = cbvec::HeaderMap;

// Encodes bytes as lower-case hex, two digits per byte with the high nibble first; for example,
// byte 0xA3 gives 'a' from 0xA3 >> 4 = 10 and '3' from 0xA3 & 15 = 3.
std::string Hex(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// EVP_Digest sets len to the digest size, 16 for MD5, so the result has 32 hex characters; a
// failed digest is recorded through EXPECT_EQ instead of stopping the test.
std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr), 1);
  return Hex(digest, len);
}

// The platform's check of a reply signature.
std::string ExpectedSignature(const std::string& sign_key, const std::string& method,
                              const HeaderMap& headers, const std::string& body) {
  // body-md5 is always in the signed text, method only when non-empty, and each of the three zt-
  // headers only when present with a non-empty value; the pairs are sorted bytewise, so the order
  // they are added does not matter. The method text is used exactly as given, so "post" and "POST"
  // sign differently.
  std::vector<std::string> pairs = {"body-md5=" + Md5Hex(body)};
  if (!method.empty()) pairs.push_back("method=" + method);
  for (const char* name : {"zt-timestamp", "zt-nonce", "zt-secret-ver"}) {
    const auto it = headers.find(name);
    if (it != headers.end() && !it->second.empty()) pairs.push_back(std::string(name) + "=" + it->second);
  }
  std::sort(pairs.begin(), pairs.end());
  std::string canonical;
  for (const std::string& p : pairs) canonical += p + "\n";
  // HMAC-SHA256 keyed with the raw sign-key bytes over the sorted lines, each ending in "\n"
  // including the last; the 32-byte MAC becomes 64 hex characters.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), sign_key.data(), static_cast<int>(sign_key.size()),
       reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size(), mac, &len);
  return Hex(mac, len);
}

// EVP_DecodeBlock counts each '=' as a zero byte, so n is 3 per 4-character group and the trailing
// pads are cut off afterwards. For example, "YQ==" gives n = 3, pad = 2, and leaves 1 byte; text
// whose length is not a multiple of 4 is refused before decoding.
bool Base64Decode(const std::string& text, std::string* out) {
  if (text.size() % 4 != 0) return false;
  std::string raw(text.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&raw[0]),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return false;
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  raw.resize(static_cast<size_t>(n) - pad);
  *out = raw;
  return true;
}

// Decrypts a transport text: AES-256-CBC, IV = first 16 key bytes, 32-byte
// padding blocks whose every byte holds the pad length.
bool Unpack(const std::string& key, const std::string& transport, std::string* plain) {
  // The ciphertext must be non-empty and a whole number of 32-byte padding blocks. OpenSSL's own
  // padding is turned off because it pads to 16; the key pointer also serves as the IV, from which
  // AES-CBC reads its first 16 bytes. The 32 spare bytes in out leave room for the final step.
  std::string cipher;
  if (!Base64Decode(transport, &cipher) || cipher.empty() || cipher.size() % 32 != 0) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(cipher.size() + 32, '\0');
  int len = 0;
  int tail = 0;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, k, k) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &len,
                        reinterpret_cast<const unsigned char*>(cipher.data()),
                        static_cast<int>(cipher.size())) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[len]), &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return false;
  out.resize(static_cast<size_t>(len + tail));
  // The last byte gives the pad length, which must be 1..32, and every one of those last bytes
  // must equal it. For example, a 10-byte text ends in 22 bytes of value 22, filling one 32-byte
  // block.
  const size_t p = static_cast<unsigned char>(out.back());
  if (p < 1 || p > 32 || p > out.size()) return false;
  for (size_t i = out.size() - p; i < out.size(); ++i) {
    if (static_cast<unsigned char>(out[i]) != p) return false;
  }
  out.resize(out.size() - p);
  *plain = out;
  return true;
}

// Accepts only canonical decimals from 0 to 4294967295: digits only, no sign, no leading zero
// except "0" itself, and at most 10 digits, so stoull cannot overflow before the range check.
bool IsDecimalU32(const std::string& s) {
  if (s.empty() || s.size() > 10) return false;
  if (s.size() > 1 && s[0] == '0') return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return std::stoull(s) <= 0xffffffffULL;
}

class CallbackReply : public testing::Test {
 protected:
  // The key text is stored without padding; a 32-byte key needs 43 Base64 characters, and the
  // added "=" makes 44, giving 44 / 4 * 3 - 1 = 32 bytes.
  void SetUp() override {
    secret_ = cbvec::ParseSecret(cbvec::Load().secret_line);
    ASSERT_TRUE(Base64Decode(secret_.aes_key_text + "=", &aes_key_));
    ASSERT_EQ(aes_key_.size(), 32u);
  }
  // Checks a reply to an accepted callback decoded with |method|.
  void ExpectAcceptedReply(const std::string& method, const std::string& response,
                           const HeaderMap& headers, const std::string& body) {
    // Listed in byte order (upper case sorts before lower case); the comparison fails on any
    // extra, missing or out-of-order header name.
    const std::vector<std::string> kNames = {"Content-Length", "Content-Type", "zt-nonce",
                                             "zt-secret-ver",  "zt-signature", "zt-status",
                                             "zt-timestamp"};
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(h.first);
    EXPECT_EQ(names, kNames);
    EXPECT_EQ(headers.at("zt-status"), "0");
    EXPECT_EQ(headers.at("zt-secret-ver"), std::to_string(secret_.version));
    EXPECT_EQ(headers.at("Content-Type"), "text/plain");
    EXPECT_EQ(headers.at("Content-Length"), std::to_string(body.size()));
    EXPECT_TRUE(IsDecimalU32(headers.at("zt-nonce"))) << headers.at("zt-nonce");
    // The timestamp must be from the last five seconds and in canonical form: printing it again
    // must give the same text, which rules out signs, spaces and leading zeros.
    const long now = static_cast<long>(std::time(nullptr));
    const long stamp = std::stol(headers.at("zt-timestamp"));
    EXPECT_LE(now - stamp, 5);
    EXPECT_GE(now - stamp, 0);
    EXPECT_EQ(headers.at("zt-timestamp"), std::to_string(stamp));
    EXPECT_EQ(headers.at("zt-signature"),
              ExpectedSignature(secret_.sign_key, method, headers, body));
    if (response.empty()) {
      EXPECT_EQ(body, "");
    } else {
      // The whole padded text is there: 32-byte blocks, Base64 without breaks.
      const size_t cipher_size = (response.size() / 32 + 1) * 32;
      EXPECT_EQ(body.size(), (cipher_size + 2) / 3 * 4);
      std::string plain;
      ASSERT_TRUE(Unpack(aes_key_, body, &plain));
      EXPECT_EQ(plain, response);
    }
  }

  cbvec::Secret secret_;
  std::string aes_key_;
};

TEST_F(CallbackReply, AcceptedReplyIsSignedOverTheGivenMethodAndDecrypts) {
  // The sizes 31 and 32 sit on either side of a block edge, and 32 gains a whole block of padding.
  // The 13-byte text is built with an explicit length so its NUL is kept, and the last text spans
  // many blocks.
  const std::string kResponses[] = {
      "",  // empty body, still signed
      R"({"a":"bc"})",  // 10 bytes: one block, 44 Base64 characters
      std::string(31, 'x'),
      std::string(32, 'y'),
      std::string("{\"bin\":\"\0\x01\xff\"}", 13),
      R"({"errcode":0,"msg":"h\u00e9llo \u4efb"})" + std::string(3000, ' '),
  };
  cbvec::PrivateEnv env;
  for (const char* name : {"all_fields", "all_fields_lower_case_method", "all_fields_other_method"}) {
    const cbvec::Vector& v = cbvec::Load().Accepted(name);
    const SpecCallbackSDKImpl cb(env.get(), v.method, v.headers, v.body);
    ASSERT_TRUE(cb.IsOk()) << name;
    for (const std::string& response : kResponses) {
      SCOPED_TRACE(v.method + " / " + std::to_string(response.size()) + " bytes");
      HeaderMap headers;
      std::string body;
      ASSERT_EQ(cb.BuildResponseHeaderBody(response, &headers, &body), 0);
      ExpectAcceptedReply(v.method, response, headers, body);
      // A differing POST signature shows that the method text reported for the callback is what
      // gets signed, not a fixed name.
      if (v.method != "POST") {
        // Signed over the method as the caller's server reported it.
        EXPECT_NE(headers.at("zt-signature"),
                  ExpectedSignature(secret_.sign_key, "POST", headers, body));
      }
    }
  }
}

// Ten bytes pad into one 32-byte block, which encodes to 44 characters, and Content-Length must
// report the same count.
TEST_F(CallbackReply, TenByteResponseGivesFortyFourCharacters) {
  const cbvec::Vector& v = cbvec::Load().Accepted("all_fields");
  cbvec::PrivateEnv env;
  const SpecCallbackSDKImpl cb(env.get(), v.method, v.headers, v.body);
  HeaderMap headers;
  std::string body;
  ASSERT_EQ(cb.BuildResponseHeaderBody(R"({"a":"bc"})", &headers, &body), 0);
  EXPECT_EQ(body.size(), 44u);
  EXPECT_EQ(headers.at("Content-Length"), "44");
}

// The key and IV are fixed, so the same text encrypts to the same body; only the fresh nonce
// differs, and it changes the signature with it.
TEST_F(CallbackReply, EachCallDrawsANewNonceOverTheSameBody) {
  const cbvec::Vector& v = cbvec::Load().Accepted("all_fields");
  cbvec::PrivateEnv env;
  const SpecCallbackSDKImpl cb(env.get(), v.method, v.headers, v.body);
  HeaderMap h1, h2;
  std::string b1, b2;
  ASSERT_EQ(cb.BuildResponseHeaderBody(R"({"ok":true})", &h1, &b1), 0);
  ASSERT_EQ(cb.BuildResponseHeaderBody(R"({"ok":true})", &h2, &b2), 0);
  EXPECT_EQ(b1, b2);
  EXPECT_NE(h1.at("zt-nonce"), h2.at("zt-nonce"));
  EXPECT_NE(h1.at("zt-signature"), h2.at("zt-signature"));
  ExpectAcceptedReply(v.method, R"({"ok":true})", h2, b2);
}

// The body sent is always the one signed for this answer: an empty answer
// empties a body string the caller had filled, instead of signing and
// sending the old text.
TEST_F(CallbackReply, BodyIsThisAnswersWhateverTheCallersStringHeld) {
  const cbvec::Vector& v = cbvec::Load().Accepted("all_fields");
  cbvec::PrivateEnv env;
  const SpecCallbackSDKImpl cb(env.get(), v.method, v.headers, v.body);
  // Each run starts from a caller string that is already filled, so an empty response must clear
  // it rather than sign the old text.
  for (const std::string response : {"", R"({"ok":true})"}) {
    SCOPED_TRACE(response);
    HeaderMap headers;
    std::string body = "a body string the caller used before";
    ASSERT_EQ(cb.BuildResponseHeaderBody(response, &headers, &body), 0);
    ExpectAcceptedReply(v.method, response, headers, body);
  }
}

// Entries the caller put in the map keep their values; signed ones enter the
// signature with the caller's value.
TEST_F(CallbackReply, KeepsHeadersTheCallerSet) {
  const cbvec::Vector& v = cbvec::Load().Accepted("all_fields");
  cbvec::PrivateEnv env;
  const SpecCallbackSDKImpl cb(env.get(), v.method, v.headers, v.body);
  // The caller's nonce "12345" is the one that enters the signature; the 8 headers are the seven
  // standard names plus X-Trace.
  HeaderMap headers = {{"zt-status", "5"}, {"zt-nonce", "12345"}, {"X-Trace", "t1"}};
  std::string body;
  ASSERT_EQ(cb.BuildResponseHeaderBody(R"({"ok":1})", &headers, &body), 0);
  EXPECT_EQ(headers.at("zt-status"), "5");
  EXPECT_EQ(headers.at("zt-nonce"), "12345");
  EXPECT_EQ(headers.at("X-Trace"), "t1");
  EXPECT_EQ(headers.at("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(headers.size(), 8u);
  EXPECT_EQ(headers.at("zt-signature"), ExpectedSignature(secret_.sign_key, "POST", headers, body));
  std::string plain;
  ASSERT_TRUE(Unpack(aes_key_, body, &plain));
  EXPECT_EQ(plain, R"({"ok":1})");

  // A rejected callback keeps it as well.
  const cbvec::Vector& r = cbvec::Load().Rejected("wrong_signature");
  // Even when rejected, the caller's zt-status "5" survives, and only Content-Type and
  // Content-Length "0" are added; the "{}" response is not sent.
  const SpecCallbackSDKImpl rejected(env.get(), r.method, r.headers, r.body);
  HeaderMap rh = {{"zt-status", "5"}};
  std::string rb;
  ASSERT_EQ(rejected.BuildResponseHeaderBody("{}", &rh, &rb), 0);
  EXPECT_EQ(rh, (HeaderMap{{"zt-status", "5"}, {"Content-Type", "text/plain"}, {"Content-Length", "0"}}));
}

// A rejected callback is answered with its reason only: no timestamp, nonce,
// version or signature, and an empty body whatever the response and
// whatever the caller's body held.
TEST_F(CallbackReply, RejectionRepliesCarryOnlyTheReason) {
  // A rejection with status -10008 answers "1" and names the expected version; every other
  // rejection answers "2" with nothing else.
  const std::string ver = std::to_string(secret_.version);
  const HeaderMap kVersionReply = {{"zt-status", "1"},
                                   {"zt-secret-ver-expected", ver},
                                   {"Content-Type", "text/plain"},
                                   {"Content-Length", "0"}};
  const HeaderMap kOtherReply = {
      {"zt-status", "2"}, {"Content-Type", "text/plain"}, {"Content-Length", "0"}};
  cbvec::PrivateEnv env;
  for (const cbvec::Vector& v : cbvec::Load().rejected) {
    SCOPED_TRACE(v.name);
    const SpecCallbackSDKImpl cb(env.get(), v.method, v.headers, v.body);
    for (const std::string response : {"", R"({"ok":true})"}) {
      HeaderMap headers;
      std::string body = "stale";
      ASSERT_EQ(cb.BuildResponseHeaderBody(response, &headers, &body), 0);
      EXPECT_EQ(headers, v.status == -10008 ? kVersionReply : kOtherReply);
      EXPECT_EQ(body, "");
    }
  }
  // An unusable record: "2", never "1".
  cbvec::PrivateEnv broken("", false);
  const cbvec::Vector& v = cbvec::Load().Rejected("other_version");
  const SpecCallbackSDKImpl cb(broken.get(), v.method, v.headers, v.body);
  ASSERT_EQ(cb.status(), -10001);
  HeaderMap headers;
  std::string body;
  ASSERT_EQ(cb.BuildResponseHeaderBody("{}", &headers, &body), 0);
  EXPECT_EQ(headers, kOtherReply);
  EXPECT_EQ(body, "");
}

// The public class answers the same, from the local variant's key file.
TEST_F(CallbackReply, PublicClassBuildsTheSameReply) {
  // The public class takes its key from the local key file, so the file is written before
  // decoding; the signature must cover the lower-case "post" as reported.
  cbvec::WriteLocalKeyFile(cbvec::Load().secret_line);
  const cbvec::Vector& v = cbvec::Load().Accepted("all_fields_lower_case_method");
  SpecCallbackSDK cb(v.method, v.headers, v.body);
  ASSERT_TRUE(cb.IsOk());
  HeaderMap headers;
  std::string body;
  ASSERT_EQ(cb.BuildResponseHeaderBody(R"({"reply":"x"})", &headers, &body), 0);
  ExpectAcceptedReply("post", R"({"reply":"x"})", headers, body);

  // This vector is rejected as a version problem, so its reply carries "1" and the expected
  // version.
  const cbvec::Vector& r = cbvec::Load().Rejected("leading_zero_version");
  SpecCallbackSDK rejected(r.method, r.headers, r.body);
  HeaderMap rh;
  std::string rb;
  ASSERT_EQ(rejected.BuildResponseHeaderBody("{}", &rh, &rb), 0);
  EXPECT_EQ(rh.at("zt-status"), "1");
  EXPECT_EQ(rh.at("zt-secret-ver-expected"), std::to_string(secret_.version));
}

}  // namespace
