// The request envelope: plain texts and encrypted bodies compared byte for
// byte with tests/data/request_envelope_vectors.txt, which
// gen_envelope_vectors.py builds with its own JSON escaping and Python's
// cryptography package.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <random>
#include <string>
#include <vector>

#include "ZentroSpecSdk.h"
#include "kat_file.h"
#include "message/message_cipher.h"
#include "common/spec_env.h"
#include "client/spec_sdk_impl.h"

namespace {

namespace zt = Velmora::Zentro;

struct Vector {
  std::string name;
  std::string aes_key_text;
  std::string corpid;
  uint32_t agentid;
  std::string ability_id;
  std::string job_info;
  std::string request;
  std::string plain;
  std::string body;
};

std::vector<Vector> LoadVectors() {
  std::vector<Vector> vectors;
  for (const auto& f : kat::ReadLines("request_envelope_vectors.txt")) {
    if (f.size() != 9) throw std::runtime_error("bad envelope vector line");
    vectors.push_back({f[0], f[1], kat::FromHex(f[2]),
                       static_cast<uint32_t>(std::stoul(f[3])),
                       kat::FromHex(f[4]), kat::FromHex(f[5]),
                       kat::FromHex(f[6]), kat::FromHex(f[7]), f[8]});
  }
  return vectors;
}

zt::SecretInfo SecretWithKey(const std::string& aes_key_text) {
  zt::SecretInfo secret;
  const std::string line = "7,signkey," + aes_key_text + ",p1\n";
  EXPECT_TRUE(secret.LoadFromLine(line.c_str()));
  return secret;
}

class RequestEnvelopeTest : public testing::Test {
 protected:
  // A private environment whose key file does not exist: the handles here
  // only build bodies, with the secret handed in explicitly.
  zt::SpecEnv env_{"/nonexistent/zentro-envelope-test/secret_key"};
};

TEST_F(RequestEnvelopeTest, KnownEnvelopesAndBodies) {
  const std::vector<Vector> vectors = LoadVectors();
  ASSERT_EQ(vectors.size(), 12u);
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.name);
    const zt::SpecSDKImpl impl(&env_, v.corpid, v.agentid, v.ability_id,
                               v.job_info, "");
    EXPECT_EQ(impl.BuildPlainEnvelope(v.request), v.plain);

    const zt::SecretInfo secret = SecretWithKey(v.aes_key_text);
    std::string body = "stale";
    ASSERT_EQ(impl.BuildHttpRequestBody(secret, v.request, &body), 0);
    EXPECT_EQ(body, v.body);

    std::string plain;
    ASSERT_EQ(zt::_UnpackMsg(secret.GetDecodedAeskey(), body, &plain), 0);
    EXPECT_EQ(plain, v.plain);
  }
}

// What the server sees after decryption: a JSON object with exactly the five
// members in order, the request text carried as a string, byte for byte.
TEST_F(RequestEnvelopeTest, DecryptedBodyParsesToTheFiveMembers) {
  for (const Vector& v : LoadVectors()) {
    SCOPED_TRACE(v.name);
    const zt::SpecSDKImpl impl(&env_, v.corpid, v.agentid, v.ability_id,
                               v.job_info, "");
    const zt::SecretInfo secret = SecretWithKey(v.aes_key_text);
    std::string body;
    ASSERT_EQ(impl.BuildHttpRequestBody(secret, v.request, &body), 0);
    std::string plain;
    ASSERT_EQ(zt::_UnpackMsg(secret.GetDecodedAeskey(), body, &plain), 0);

    rapidjson::Document doc;
    // Byte-exact strings (NULs and invalid UTF-8 included) need the
    // non-validating parse with explicit length.
    doc.Parse<rapidjson::kParseStopWhenDoneFlag>(plain.data(), plain.size());
    ASSERT_FALSE(doc.HasParseError());
    ASSERT_TRUE(doc.IsObject());
    const char* const kKeys[] = {"corpid", "agentid", "ability_id", "job_info",
                                 "data"};
    ASSERT_EQ(doc.MemberCount(), 5u);
    int i = 0;
    for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m, ++i) {
      EXPECT_STREQ(m->name.GetString(), kKeys[i]);
    }
    auto str = [&doc](const char* key) {
      const rapidjson::Value& value = doc[key];
      EXPECT_TRUE(value.IsString()) << key;
      return std::string(value.GetString(), value.GetStringLength());
    };
    EXPECT_EQ(str("corpid"), v.corpid);
    ASSERT_TRUE(doc["agentid"].IsUint());
    EXPECT_EQ(doc["agentid"].GetUint(), v.agentid);
    EXPECT_EQ(str("ability_id"), v.ability_id);
    EXPECT_EQ(str("job_info"), v.job_info);
    EXPECT_EQ(str("data"), v.request);
  }
}

}  // namespace

// The request text is escaped by a run-copying escaper of our own. It must
// agree byte for byte with RapidJSON's Writer on any bytes: every control
// byte, quotation mark and backslash at every offset within an 8-byte word,
// and the bytes next to them (0x1F/0x20, 0x21/0x23, 0x5B/0x5D, 0x7F, 0x80+).
TEST_F(RequestEnvelopeTest, RequestEscapingMatchesTheJsonWriterOnAnyBytes) {
  const zt::SpecSDKImpl impl(&env_, "c", 1, "a", "j", "");
  const auto reference = [](const std::string& request) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("corpid");
    writer.String("c");
    writer.Key("agentid");
    writer.Uint(1);
    writer.Key("ability_id");
    writer.String("a");
    writer.Key("job_info");
    writer.String("j");
    writer.Key("data");
    writer.String(request.data(), static_cast<rapidjson::SizeType>(request.size()));
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
  };
  const unsigned char kSpecial[] = {0x00, 0x01, 0x08, 0x09, 0x0A, 0x0C, 0x0D,
                                    0x1F, 0x20, 0x21, 0x22, 0x23, 0x5B, 0x5C,
                                    0x5D, 0x7F, 0x80, 0xA2, 0xDC, 0xFF};
  // One special byte at each offset of a run of plain bytes.
  for (unsigned char special : kSpecial) {
    for (size_t offset = 0; offset < 24; ++offset) {
      std::string request(24, 'x');
      request[offset] = static_cast<char>(special);
      ASSERT_EQ(impl.BuildPlainEnvelope(request), reference(request))
          << "byte " << int(special) << " at " << offset;
    }
  }
  // Random texts of every length up to 200, mostly plain with some specials.
  std::mt19937 rng(7);
  for (size_t length = 0; length <= 200; ++length) {
    std::string request(length, '\0');
    for (char& c : request) {
      const uint32_t r = rng();
      c = (r % 5 == 0) ? static_cast<char>(kSpecial[(r >> 8) % sizeof(kSpecial)])
                       : static_cast<char>(0x20 + (r >> 8) % 0x5F);
    }
    ASSERT_EQ(impl.BuildPlainEnvelope(request), reference(request)) << "length " << length;
  }
}
