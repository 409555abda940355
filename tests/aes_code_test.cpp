// ZtOpenCallbackAES: known answers from tests/data/aes_vectors.txt and the
// checks that guard decryption.
#include "iAESCode.h"

#include <gtest/gtest.h>

#include <string>

#include "kat_file.h"

namespace {

using Comm::ZtOpenCallbackAES;

// One known-answer row: the name for the trace, then the key, plain text and cipher text, each
// decoded from its hex column into raw bytes.
struct Vector {
  std::string name;
  std::string key;
  std::string plain;
  std::string cipher;
};

std::vector<Vector> LoadVectors() {
  std::vector<Vector> out;
  for (const auto& row : kat::ReadLines("aes_vectors.txt")) {
    out.push_back({row[0], kat::FromHex(row[1]), kat::FromHex(row[2]),
                   kat::FromHex(row[3])});
  }
  return out;
}

TEST(AesCodeTest, KnownAnswersBothWays) {
  const std::vector<Vector> vectors = LoadVectors();
  // Guards against a truncated or misread vector file, since a short list would still pass the
  // loop below.
  ASSERT_EQ(vectors.size(), 27u);
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.name);
    // Padding always adds 1 to 32 bytes up to a multiple of 32, so 0 plain bytes give 32, 31 give
    // 32, 32 give 64 and 40 give 64.
    ASSERT_EQ(v.cipher.size(), (v.plain.size() / 32 + 1) * 32);

    // Starting from a non-empty output shows that the result replaces it instead of being
    // appended.
    std::string out = "old";
    EXPECT_EQ(ZtOpenCallbackAES::AES_CBCEncrypt(v.plain, v.key, &out), 0);
    EXPECT_EQ(out, v.cipher);
    out = "old";
    EXPECT_EQ(ZtOpenCallbackAES::AES_CBCEncrypt(
                  v.plain.data(), static_cast<int>(v.plain.size()), v.key.data(),
                  static_cast<int>(v.key.size()), &out),
              0);
    EXPECT_EQ(out, v.cipher);

    out = "old";
    const int rc = ZtOpenCallbackAES::AES_CBCDecrypt(v.cipher, v.key, &out);
    if (v.plain.empty()) {
      // A lone padding block of 32 would take the whole text: refused.
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(out, v.plain);
    }
  }
}

// A 40-byte key must act like its first 32 bytes, and a 16-byte key like itself followed by 16
// zero bytes; the last check shows the two keys give different results.
TEST(AesCodeTest, KeyIsCutOrZeroFilledTo32Bytes) {
  const std::string plain = "the same plain text";
  const std::string key40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  std::string a, b, c, d;
  ASSERT_EQ(ZtOpenCallbackAES::AES_CBCEncrypt(plain, key40, &a), 0);
  ASSERT_EQ(ZtOpenCallbackAES::AES_CBCEncrypt(plain, key40.substr(0, 32), &b), 0);
  EXPECT_EQ(a, b);
  const std::string key16 = key40.substr(0, 16);
  ASSERT_EQ(ZtOpenCallbackAES::AES_CBCEncrypt(plain, key16, &c), 0);
  ASSERT_EQ(ZtOpenCallbackAES::AES_CBCEncrypt(plain, key16 + std::string(16, '\0'), &d), 0);
  EXPECT_EQ(c, d);
  EXPECT_NE(a, c);
}

TEST(AesCodeTest, RefusedInputLeavesOutputUntouched) {
  const std::string key(32, 'k');
  const std::string data(96, 'd');
  struct Case {
    const char* name;
    const char* data;
    int data_len;
    const char* key;
    int key_len;
  };
  // Decryption refuses any length below 32 or not a multiple of 32 (a single 16-byte AES block
  // included), negative lengths and null pointers, and it refuses a null output as well.
  const Case kDecrypt[] = {
      {"empty", data.data(), 0, key.data(), 32},
      {"one_aes_block", data.data(), 16, key.data(), 32},
      {"short", data.data(), 31, key.data(), 32},
      {"not_multiple_of_32", data.data(), 48, key.data(), 32},
      {"negative", data.data(), -32, key.data(), 32},
      {"negative_key_len", data.data(), 32, key.data(), -1},
      {"null_data", nullptr, 32, key.data(), 32},
      {"null_key", data.data(), 32, nullptr, 32},
  };
  for (const Case& c : kDecrypt) {
    SCOPED_TRACE(c.name);
    std::string out = "untouched";
    EXPECT_EQ(ZtOpenCallbackAES::AES_CBCDecrypt(c.data, c.data_len, c.key, c.key_len, &out), -1);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(ZtOpenCallbackAES::AES_CBCDecrypt(c.data, c.data_len, c.key, c.key_len, nullptr), -1);
  }

  // Empty plain text is not in this list, because encrypting it is valid and yields one padding
  // block.
  const Case kEncrypt[] = {
      {"negative", data.data(), -1, key.data(), 32},
      {"negative_key_len", data.data(), 5, key.data(), -1},
      {"null_data", nullptr, 5, key.data(), 32},
      {"null_key", data.data(), 5, nullptr, 32},
  };
  for (const Case& c : kEncrypt) {
    SCOPED_TRACE(c.name);
    std::string out = "untouched";
    EXPECT_EQ(ZtOpenCallbackAES::AES_CBCEncrypt(c.data, c.data_len, c.key, c.key_len, &out), -1);
    EXPECT_EQ(out, "untouched");
  }
}

TEST(AesCodeTest, OnlyTheLastPaddingByteIsChecked) {
  // Flipping bits of the second-to-last ciphertext block flips the same bits
  // of the last plain block, which sets the last padding byte to any value.
  const std::string key = "0123456789abcdef0123456789abcdef";
  // 40 plain bytes pad to 64, so the last byte of the plain text is 64 - 40 = 24.
  const std::string plain(40, 'p');  // 64 bytes of ciphertext, padding 24
  std::string cipher;
  ASSERT_EQ(ZtOpenCallbackAES::AES_CBCEncrypt(plain, key, &cipher), 0);
  ASSERT_EQ(cipher.size(), 64u);

  struct Case {
    const char* name;
    unsigned char last;
    int rc;
    size_t plain_len;
  };
  const Case kCases[] = {
      {"zero", 0, -1, 0},
      {"one", 1, 0, 63},
      {"thirty_two", 32, 0, 32},
      {"thirty_three", 33, -1, 0},
      {"high", 0xFF, -1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string tampered = cipher;
    // Byte 47 ends the second-to-last 16-byte block, so XOR with 24 and then with c.last turns the
    // last padding byte from 24 into c.last. With 1 the output keeps 63 bytes, with 32 it keeps
    // 32, and 0 or anything above 32 is refused with an empty output. The other padding bytes are
    // never compared.
    tampered[47] = static_cast<char>(tampered[47] ^ 24 ^ c.last);
    std::string out = "old";
    EXPECT_EQ(ZtOpenCallbackAES::AES_CBCDecrypt(tampered, key, &out), c.rc);
    EXPECT_EQ(out.size(), c.plain_len);
  }
}

TEST(AesCodeTest, OutputMayAliasInput) {
  // A 16-byte key is zero-filled, and the 32-byte text gains a full padding block, which gives 64
  // bytes.
  const std::string key = "0123456789abcdef";
  const std::string plain = "encrypted and decrypted in place";
  std::string s = plain;
  ASSERT_EQ(ZtOpenCallbackAES::AES_CBCEncrypt(s, key, &s), 0);
  EXPECT_EQ(s.size(), 64u);
  ASSERT_EQ(ZtOpenCallbackAES::AES_CBCDecrypt(s, key, &s), 0);
  EXPECT_EQ(s, plain);
}

}  // namespace
