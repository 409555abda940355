// The signing rule: known answers from tests/data/signer_vectors.txt (made by
// gen_signer_vectors.py with Python's hmac and hashlib), checked stage by
// stage (canonical text, then signature) through both header-set overloads,
// and the constant-time comparison used to check signatures.
#include "message/signer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kat_file.h"

namespace {

using Velmora::Zentro::Internal::ConstantTimeEquals;
using Velmora::Zentro::Internal::HMAC_SHA256Signer;
using Velmora::Zentro::Internal::SignedValues;

struct Vector {
  std::string name;
  std::string key;
  std::string method;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // insertion order
  std::string canonical;
  std::string signature;
};

std::vector<std::pair<std::string, std::string>> ParseHeaders(
    const std::string& field) {
  std::vector<std::pair<std::string, std::string>> headers;
  size_t start = 0;
  while (start < field.size()) {
    size_t end = field.find(',', start);
    if (end == std::string::npos) end = field.size();
    const std::string item = field.substr(start, end - start);
    const size_t colon = item.find(':');
    headers.emplace_back(kat::FromHex(item.substr(0, colon)),
                         kat::FromHex(item.substr(colon + 1)));
    start = end + 1;
  }
  return headers;
}

std::vector<Vector> LoadVectors() {
  std::vector<Vector> vectors;
  for (const auto& f : kat::ReadLines("signer_vectors.txt")) {
    if (f.size() != 7) throw std::runtime_error("bad signer vector line");
    vectors.push_back({f[0], kat::FromHex(f[1]), kat::FromHex(f[2]),
                       kat::FromHex(f[3]), ParseHeaders(f[4]),
                       kat::FromHex(f[5]), f[6]});
  }
  return vectors;
}

httplib::Headers ToMultimap(const Vector& v) {
  httplib::Headers headers;
  for (const auto& h : v.headers) headers.emplace(h.first, h.second);
  return headers;
}

// The std::map overload can only carry the vectors whose header names are
// all distinct as bytes.
bool FitsInMap(const Vector& v, std::map<std::string, std::string>* map) {
  for (const auto& h : v.headers) {
    if (!map->emplace(h.first, h.second).second) return false;
  }
  return true;
}

TEST(SignerTest, KnownAnswersThroughBothOverloads) {
  const std::vector<Vector> vectors = LoadVectors();
  ASSERT_GE(vectors.size(), 10u);
  int through_map = 0;
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.name);
    HMAC_SHA256Signer signer(v.key);
    EXPECT_EQ(HMAC_SHA256Signer::CanonicalText(v.method, ToMultimap(v), v.body),
              v.canonical);
    EXPECT_EQ(signer.GenSignature(v.method, ToMultimap(v), v.body), v.signature);

    std::map<std::string, std::string> map;
    if (FitsInMap(v, &map)) {
      ++through_map;
      HMAC_SHA256Signer map_signer(v.key);
      EXPECT_EQ(map_signer.GenSignature(v.method, map, v.body), v.signature);
      EXPECT_EQ(HMAC_SHA256Signer::CanonicalText(v.method, map, v.body),
                v.canonical);
    }
  }
  // Most vectors, including the case-variant one, go through both shapes.
  EXPECT_GE(through_map, 10);
}

// A signer reused for a second message (or the same one again) must not
// carry the first message's pairs along, nor pairs added before the call.
TEST(SignerTest, OneSignerSignsSeveralMessages) {
  const std::vector<Vector> vectors = LoadVectors();
  HMAC_SHA256Signer signer("signkey");
  signer.AddPair("zt-nonce", "stale");
  for (int round = 0; round < 2; ++round) {
    for (const Vector& v : vectors) {
      if (v.key != "signkey") continue;
      SCOPED_TRACE(v.name);
      EXPECT_EQ(signer.GenSignature(v.method, ToMultimap(v), v.body),
                v.signature);
    }
  }
}

// Signatures reuse one MAC context per thread, which keeps the last key's
// state: keys in turn (empty, short, longer than the hash's block, with a
// NUL), each repeated and each followed by one that differs only a little,
// on one thread and then on another, must each give what a one-shot HMAC
// gives.
TEST(SignerTest, EachSignatureTakesItsOwnKey) {
  const std::vector<Vector> vectors = LoadVectors();
  ASSERT_FALSE(vectors.empty());
  const Vector& v = vectors.front();
  const std::string text = HMAC_SHA256Signer::CanonicalText(v.method, ToMultimap(v), v.body);
  const std::vector<std::string> keys = {"",
                                         "",
                                         "signkey",
                                         "signkey",
                                         "signke",
                                         std::string(100, 'k'),
                                         std::string(100, 'k'),
                                         std::string(99, 'k') + "j",
                                         std::string("sign\0key", 8),
                                         std::string("sign\0kez", 8),
                                         "",
                                         "signkey"};
  const auto expected = [&](const std::string& key) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
      hex += kHex[mac[i] >> 4];
      hex += kHex[mac[i] & 0xf];
    }
    return hex;
  };
  const auto sign_all = [&] {
    for (const std::string& key : keys) {
      SCOPED_TRACE("key of " + std::to_string(key.size()) + " bytes");
      EXPECT_EQ(HMAC_SHA256Signer(key).GenSignature(v.method, ToMultimap(v), v.body),
                expected(key));
    }
  };
  sign_all();
  std::thread other(sign_all);
  other.join();
}

// The header set's own order (and, for the multimap, the order of equal
// names) must not matter: the pairs are sorted before signing.
TEST(SignerTest, HeaderOrderDoesNotMatter) {
  httplib::Headers forward{{"zt-nonce", "b"}, {"zt-nonce", "a"},
                           {"zt-timestamp", "1"}, {"zt-secret-ver", "2"}};
  httplib::Headers backward{{"zt-secret-ver", "2"}, {"zt-timestamp", "1"},
                            {"zt-nonce", "a"}, {"zt-nonce", "b"}};
  HMAC_SHA256Signer signer("k");
  const std::string a = signer.GenSignature("POST", forward, "body");
  EXPECT_EQ(signer.GenSignature("POST", backward, "body"), a);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// How one value becomes a line. A signed value (and the method) ends at its
// first NUL, as the platform's C strings do, but the emptiness check looks
// at the whole value first: a value that starts with a NUL still gives a
// line "name=". The body is digested whole, NULs included.
TEST(SignerTest, PairRulesForEmptyValuesAndNul) {
  using std::string_literals::operator""s;
  const std::string kMd5OfBody = "body-md5=841a2d689ad86bd1611447453c22c6fc\n";
  struct Case {
    const char* name;
    std::string method;
    std::string nonce;  // "zt-nonce" is left out when this is "-"
    std::string body;
    std::string canonical;
  };
  const Case kCases[] = {
      {"plain", "POST", "12", "body",
       kMd5OfBody + "method=POST\nzt-nonce=12\n"},
      {"empty_method_and_value_give_no_line", "", "", "body", kMd5OfBody},
      {"no_signed_header", "POST", "-", "body", kMd5OfBody + "method=POST\n"},
      {"nul_ends_the_value", "POST", "12\0 34"s, "body",
       kMd5OfBody + "method=POST\nzt-nonce=12\n"},
      {"leading_nul_leaves_an_empty_value", "POST", "\0x"s, "body",
       kMd5OfBody + "method=POST\nzt-nonce=\n"},
      {"nul_ends_the_method", "PO\0ST"s, "12", "body",
       kMd5OfBody + "method=PO\nzt-nonce=12\n"},
      {"body_digested_whole", "POST", "12", "a\0b"s,
       "body-md5=70350f6027bce3713f6b76473084309b\nmethod=POST\nzt-nonce=12\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers{{"zt-status", "0"}};
    if (c.nonce != "-") headers.emplace("zt-nonce", c.nonce);
    EXPECT_EQ(HMAC_SHA256Signer::CanonicalText(c.method, headers, c.body),
              c.canonical);
    const std::map<std::string, std::string> map(headers.begin(), headers.end());
    EXPECT_EQ(HMAC_SHA256Signer::CanonicalText(c.method, map, c.body),
              c.canonical);
  }
}

// The signer hands back the signed values as it put them into the canonical
// text, for the checks that come after the signature: only the exact
// lower-case names, a value cut at its first NUL, and "" for a name it did
// not sign (whatever the destination held before).
TEST(SignerTest, HandsBackWhatItSigned) {
  using std::string_literals::operator""s;
  const httplib::Headers headers{{"Zt-Timestamp", "1800000000"},
                                 {"zt-timestamp", "1700000000"},
                                 {"zt-nonce", "12\0 34"s},
                                 {"ZT-SECRET-VER", "3"},
                                 {"zt-status", "0"}};
  const std::map<std::string, std::string> map(headers.begin(), headers.end());
  HMAC_SHA256Signer signer("k");
  SignedValues from_multimap{"old", "old", "old"};
  SignedValues from_map{"old", "old", "old"};
  const std::string a = signer.GenSignature("POST", headers, "body", &from_multimap);
  const std::string b = signer.GenSignature("POST", map, "body", &from_map);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, signer.GenSignature("POST", headers, "body"));
  for (const SignedValues& got : {from_multimap, from_map}) {
    EXPECT_EQ(got.timestamp, "1700000000");
    EXPECT_EQ(got.nonce, "12");
    EXPECT_EQ(got.secret_ver, "");
  }
}

TEST(SignerTest, ConstantTimeEquals) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool equal;
  };
  const std::string sig(64, 'a');
  const Case kCases[] = {
      {"same", sig, sig, true},
      {"both_empty", "", "", true},
      {"last_byte_differs", sig, sig.substr(0, 63) + "b", false},
      {"first_byte_differs", sig, "b" + sig.substr(1), false},
      {"prefix", sig, sig.substr(0, 63), false},
      {"empty_vs_signature", "", sig, false},
      {"nul_inside", std::string("ab\0c", 4), std::string("ab\0d", 4), false},
      {"nul_inside_equal", std::string("ab\0c", 4), std::string("ab\0c", 4),
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConstantTimeEquals(c.a, c.b), c.equal);
    EXPECT_EQ(ConstantTimeEquals(c.b, c.a), c.equal);
  }
}

}  // namespace
