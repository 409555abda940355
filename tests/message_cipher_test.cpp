// The transport text: _PackMsg against known answers from
// tests/data/message_cipher_vectors.txt (made by gen_cipher_vectors.py with
// Python's cryptography and base64), _UnpackMsg back again, and the failures
// that callers map to their status codes.
#include "message/message_cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZentroSpecSdk.h"
#include "iBase64.h"
#include "kat_file.h"

namespace {

using Velmora::Zentro::_PackMsg;
using Velmora::Zentro::_UnpackMsg;

struct Vector {
  std::string name;
  std::string key;
  std::string plain;
  std::string packed;
};

std::vector<Vector> LoadVectors() {
  std::vector<Vector> vectors;
  for (const auto& f : kat::ReadLines("message_cipher_vectors.txt")) {
    if (f.size() != 4) throw std::runtime_error("bad cipher vector line");
    vectors.push_back({f[0], kat::FromHex(f[1]), kat::FromHex(f[2]), f[3]});
  }
  return vectors;
}

std::string Base64(const std::string& bytes) {
  std::string text;
  Comm::EncodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), text,
                     static_cast<int>(bytes.size()));
  return text;
}

const std::string kKey32(32, 'K');

TEST(MessageCipherTest, PackKnownAnswersAndUnpackBack) {
  const std::vector<Vector> vectors = LoadVectors();
  ASSERT_EQ(vectors.size(), 15u);
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.name);
    std::string packed = "stale contents are replaced";
    ASSERT_EQ(_PackMsg(v.key, v.plain, &packed), 0);
    EXPECT_EQ(packed, v.packed);
    // 32-byte padding: n bytes always become (n / 32 + 1) * 32.
    EXPECT_EQ(packed.size(), 4 * (((v.plain.size() / 32 + 1) * 32 + 2) / 3));

    if (v.plain.empty()) continue;  // see EmptyPlainTextDoesNotRoundTrip
    std::string plain = "stale";
    ASSERT_EQ(_UnpackMsg(v.key, v.packed, &plain), 0);
    EXPECT_EQ(plain, v.plain);
  }
}

// Only the first 32 key bytes count: a 40-byte key packs like its prefix.
TEST(MessageCipherTest, LongKeyIsCutTo32Bytes) {
  for (const Vector& v : LoadVectors()) {
    if (v.key.size() != 40) continue;
    SCOPED_TRACE(v.name);
    std::string packed;
    ASSERT_EQ(_PackMsg(v.key.substr(0, 32), v.plain, &packed), 0);
    EXPECT_EQ(packed, v.packed);
  }
}

// The padding of an empty text takes the whole 32-byte block, which the
// unpacker refuses (it would leave nothing and cannot be told from a block
// decrypted under a wrong key).
TEST(MessageCipherTest, EmptyPlainTextDoesNotRoundTrip) {
  std::string packed;
  ASSERT_EQ(_PackMsg(kKey32, "", &packed), 0);
  ASSERT_EQ(packed.size(), 44u);
  std::string plain = "untouched?";
  EXPECT_EQ(_UnpackMsg(kKey32, packed, &plain), -1);
  EXPECT_EQ(plain, "");  // the cipher clears its output on bad padding
}

TEST(MessageCipherTest, UnpackRejectsBadLengthsWithoutTouchingOutput) {
  struct Case {
    const char* name;
    std::string packed;
  };
  const Case kCases[] = {
      {"decodes_to_48_bytes", Base64(std::string(48, 'x'))},
      {"decodes_to_16_bytes", Base64(std::string(16, 'x'))},
      {"decodes_to_33_bytes", Base64(std::string(33, 'x'))},
      {"empty_text", ""},
      {"shorter_than_4_chars", "QUJ"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string plain = "untouched";
    EXPECT_EQ(_UnpackMsg(kKey32, c.packed, &plain), -1);
    EXPECT_EQ(plain, "untouched");
  }
}

// The cipher has no integrity check of its own: under a wrong key the unpack
// fails only when the last decrypted byte is not a valid pad length, and
// otherwise returns garbage. Over many keys both outcomes must show up, and
// no outcome may be the original text.
TEST(MessageCipherTest, WrongKeyFailsOrYieldsGarbage) {
  const std::string plain_text = "{\"errcode\":0,\"errmsg\":\"ok\"}";
  std::string packed;
  ASSERT_EQ(_PackMsg(kKey32, plain_text, &packed), 0);
  int failed = 0;
  int garbage = 0;
  for (int i = 0; i < 400; ++i) {
    std::string wrong = kKey32;
    wrong[i % 32] = static_cast<char>('a' + i / 32);
    std::string out = "untouched";
    const int rc = _UnpackMsg(wrong, packed, &out);
    if (rc == 0) {
      ++garbage;
      EXPECT_NE(out, plain_text);
    } else {
      ASSERT_EQ(rc, -1);
      EXPECT_EQ(out, "");  // length was fine; the padding check clears
      ++failed;
    }
  }
  // About 32 in 256 wrong keys end in a plausible pad byte.
  EXPECT_GT(failed, 300);
  EXPECT_GT(garbage, 0);
}

// _PackMsg replaces the whole output on success; a caller's buffer that
// already holds the plain text (packing in place) still gets the right
// answer.
TEST(MessageCipherTest, PackIntoTheInputString) {
  const Vector v = LoadVectors()[8];  // key32_len33
  ASSERT_EQ(v.name, "key32_len33");
  std::string text = v.plain;
  ASSERT_EQ(_PackMsg(v.key, text, &text), 0);
  EXPECT_EQ(text, v.packed);
  ASSERT_EQ(_UnpackMsg(v.key, text, &text), 0);
  EXPECT_EQ(text, v.plain);
}

TEST(MessageCipherTest, RoundTripsAcrossBlockBoundaries) {
  for (size_t n = 1; n <= 130; ++n) {
    std::string plain(n, '\0');
    for (size_t i = 0; i < n; ++i) plain[i] = static_cast<char>(i * 7 + n);
    std::string packed;
    ASSERT_EQ(_PackMsg(kKey32, plain, &packed), 0) << n;
    std::string back;
    ASSERT_EQ(_UnpackMsg(kKey32, packed, &back), 0) << n;
    EXPECT_EQ(back, plain) << n;
  }
}

}  // namespace
