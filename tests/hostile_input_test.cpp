// Inputs that no peer should send, in bulk: every decoder of the library must
// answer them with a status, never with a crash or undefined behaviour. The
// suite runs under AddressSanitizer and UndefinedBehaviorSanitizer in CI,
// which is what turns an out-of-bounds read here into a failure.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ZentroSpecSdk.h"
#include "callback/callback_sdk_impl.h"
#include "iBase64.h"
#include "iNetUtil.h"
#include "message/message_cipher.h"
#include "message/signer.h"
#include "common/spec_env.h"

namespace zt = Velmora::Zentro;

namespace {

// A 32-byte AES key in Base64 without its "=", and a complete secret line.
const char kAesKeyText[] = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY";
const std::string kSecretLine =
    std::string("9,hostile-sign-key,") + kAesKeyText + ",hostile-program\n";

std::string RandomBytes(std::mt19937* rng, size_t length) {
  std::string s(length, '\0');
  for (char& c : s) c = static_cast<char>((*rng)() & 0xFF);
  return s;
}

// Text drawn from the characters that matter to a JSON parser, so that the
// parser sees deep nesting, cut-off literals, escapes and numbers at the edges
// of their ranges rather than just noise.
std::string JsonishText(std::mt19937* rng, size_t tokens) {
  static const char* const kTokens[] = {
      "{",    "}",     "[",          "]",          ",",      ":",     "\"",
      "\\",   "\\u",   "\\u0000",    "\\ud800",    "true",   "fals",  "null",
      "-",    "0",     "1e999",      "-1",         "4294967296", "1.0", " ",
      "\n",   "\"corpid\":", "\"agentid\":", "\"is_async\":", "\"data\":\"x\"",
      "\xff", "\xc3", "\x00"};
  std::string s;
  for (size_t i = 0; i < tokens; ++i) {
    const char* t = kTokens[(*rng)() % (sizeof(kTokens) / sizeof(kTokens[0]))];
    s += (t[0] == '\0') ? std::string(1, '\0') : std::string(t);
  }
  return s;
}

class HostileInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/zentro-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    key_file_ = dir_ + "/secret_key";
    FILE* f = std::fopen(key_file_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(kSecretLine.c_str(), f);
    std::fclose(f);
    env_.reset(new zt::SpecEnv(key_file_));
    ASSERT_TRUE(env_->ChooseSecret()->Get()->IsComplete());
  }
  void TearDown() override {
    unlink(key_file_.c_str());
    rmdir(dir_.c_str());
  }

  // A callback whose version and signature are right, so that decoding goes
  // all the way to the cipher and the JSON parser with |body|.
  int32_t DecodeSigned(const std::string& body) {
    std::map<std::string, std::string> headers = {
        {"zt-secret-ver", "9"}, {"zt-timestamp", "1700000000"}, {"zt-nonce", "42"}};
    zt::Internal::HMAC_SHA256Signer signer("hostile-sign-key");
    headers["zt-signature"] = signer.GenSignature("POST", headers, body);
    const zt::SpecCallbackSDKImpl callback(env_.get(), "POST", headers, body);
    if (!callback.IsOk()) {
      // A rejected callback reads as empty values.
      EXPECT_EQ(callback.GetCorpId(), "");
      EXPECT_EQ(callback.GetAgentId(), 0u);
      EXPECT_FALSE(callback.GetIsAsync());
    }
    return callback.status();
  }

  std::string dir_;
  std::string key_file_;
  std::unique_ptr<zt::SpecEnv> env_;
};

TEST_F(HostileInputTest, Base64DecodersAcceptAnyBytes) {
  std::mt19937 rng(1);
  for (int round = 0; round < 2000; ++round) {
    const std::string in = RandomBytes(&rng, rng() % 70);
    const int len = static_cast<int>(in.size());
    std::vector<unsigned char> out(3 * (in.size() / 4) + 1);
    const int n = Comm::DecodeBase64(reinterpret_cast<const unsigned char*>(in.data()),
                                     out.data(), len);
    ASSERT_GE(n, 0);
    ASSERT_LE(n, 3 * (len / 4));
    std::string s = "untouched";
    const int m = Comm::DecodeBase64(reinterpret_cast<const unsigned char*>(in.data()), s, len);
    ASSERT_EQ(m, len < 4 ? 0 : n);
    ASSERT_EQ(s.size(), len < 4 ? std::string("untouched").size() : static_cast<size_t>(m));
  }
  // Only padding, of every length.
  for (int len = 0; len < 13; ++len) {
    const std::string pads(static_cast<size_t>(len), '=');
    std::string s;
    EXPECT_EQ(Comm::DecodeBase64(reinterpret_cast<const unsigned char*>(pads.data()), s, len), 0);
  }
}

TEST_F(HostileInputTest, UnpackAnswersEveryTextWithAStatus) {
  std::mt19937 rng(2);
  const std::string key = env_->ChooseSecret()->Get()->GetDecodedAeskey();
  for (int round = 0; round < 2000; ++round) {
    // Random bytes, and valid Base64 of random lengths (which reach the
    // cipher's length and padding checks).
    const std::string raw = RandomBytes(&rng, rng() % 200);
    std::string text = raw;
    if (round % 2 == 1) {
      Comm::EncodeBase64(reinterpret_cast<const unsigned char*>(raw.data()), text,
                         static_cast<int>(raw.size()));
    }
    std::string plain = "untouched";
    const int rc = zt::_UnpackMsg(key, text, &plain);
    ASSERT_TRUE(rc == 0 || rc == -1) << rc;
  }
}

TEST_F(HostileInputTest, CallbackDecodingSurvivesHostileBodies) {
  std::mt19937 rng(3);
  const std::string key = env_->ChooseSecret()->Get()->GetDecodedAeskey();
  for (int round = 0; round < 600; ++round) {
    std::string body;
    if (round % 3 == 0) {
      body = RandomBytes(&rng, rng() % 120);  // not transport text at all
    } else {
      // Well-formed transport text of hostile JSON, up to deep nesting.
      const std::string plain = round % 3 == 1 ? JsonishText(&rng, rng() % 60)
                                               : "{\"corpid\":\"c\"," + JsonishText(&rng, rng() % 60);
      ASSERT_EQ(zt::_PackMsg(key, plain, &body), 0);
    }
    const int32_t status = DecodeSigned(body);
    ASSERT_TRUE(status == 0 || status == zt::kSpecErrUnpack || status == zt::kSpecErrNotJson)
        << status;
  }
  // Nesting far deeper than any stack frame budget.
  std::string deep(200000, '[');
  std::string body;
  ASSERT_EQ(zt::_PackMsg(key, deep, &body), 0);
  EXPECT_EQ(DecodeSigned(body), zt::kSpecErrNotJson);
  ASSERT_EQ(zt::_PackMsg(key, "{\"a\":" + std::string(100000, '['), &body), 0);
  EXPECT_EQ(DecodeSigned(body), zt::kSpecErrNotJson);
}

TEST_F(HostileInputTest, SecretLinesOfAnyBytesParse) {
  std::mt19937 rng(4);
  for (int round = 0; round < 2000; ++round) {
    std::string line = RandomBytes(&rng, rng() % 80);
    // Commas make the parser split into fields more often.
    for (char& c : line) {
      if (rng() % 6 == 0) c = ',';
    }
    zt::SecretInfo info;
    const bool complete = info.LoadFromLine(line.c_str());
    ASSERT_EQ(complete, info.IsComplete());
    (void)info.GetDecodedAeskey();
  }
}

TEST_F(HostileInputTest, AddressClassifiersAcceptAnyText) {
  std::mt19937 rng(5);
  const char kAlphabet[] = "0123456789abcdefABCDEF.:%/ x";
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 48, '\0');
    for (char& c : text) c = kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
    const int v6 = Comm::IsPrivateIPv6(text.c_str());
    ASSERT_TRUE(v6 >= -1 && v6 <= 1);
    ASSERT_EQ(Comm::IsPrivateIP(text.c_str()), v6);
    const int kind = Comm::isIPv6(text.c_str(), round % 2 == 0);
    ASSERT_TRUE(kind >= -1 && kind <= 1);
  }
}

}  // namespace
