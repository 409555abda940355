// Base64: known answers from tests/data/base64_vectors.txt through all four
// entry points, and the decoder's lenient handling of malformed input.
#include "iBase64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kat_file.h"

namespace {

const unsigned char* U(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Buffer forms get buffers of exactly the documented size, so a write past
// the end shows up under AddressSanitizer.
std::string EncodeBuffer(const std::string& in, int* count) {
  std::vector<unsigned char> buf(4 * ((in.size() + 2) / 3) + 1, 0xEE);
  *count = Comm::EncodeBase64(U(in), buf.data(), static_cast<int>(in.size()));
  if (*count > 0) {
    EXPECT_EQ(buf[*count], '\0');
  }
  return std::string(buf.begin(), buf.begin() + *count);
}

std::string DecodeBuffer(const std::string& in, int* count) {
  std::vector<unsigned char> buf(3 * (in.size() / 4) + 1, 0xEE);
  *count = Comm::DecodeBase64(U(in), buf.data(), static_cast<int>(in.size()));
  if (!in.empty()) {
    EXPECT_EQ(buf[*count], '\0');
  }
  return std::string(buf.begin(), buf.begin() + *count);
}

TEST(Base64Test, KnownAnswersThroughEveryForm) {
  const auto vectors = kat::ReadLines("base64_vectors.txt");
  ASSERT_GT(vectors.size(), 40u);
  for (const auto& v : vectors) {
    SCOPED_TRACE(v[0]);
    const std::string plain = kat::FromHex(v[1]);
    const std::string& text = v[2];
    const int n = static_cast<int>(text.size());

    int count = -1;
    EXPECT_EQ(EncodeBuffer(plain, &count), text);
    EXPECT_EQ(count, n);
    std::string encoded = "old";
    EXPECT_EQ(Comm::EncodeBase64(U(plain), encoded, static_cast<int>(plain.size())), n);
    EXPECT_EQ(encoded, plain.empty() ? "old" : text);

    EXPECT_EQ(DecodeBuffer(text, &count), plain);
    EXPECT_EQ(count, static_cast<int>(plain.size()));
    std::string decoded = "old";
    EXPECT_EQ(Comm::DecodeBase64(U(text), decoded, n), static_cast<int>(plain.size()));
    EXPECT_EQ(decoded, text.empty() ? "old" : plain);
  }
}

TEST(Base64Test, DecoderIsLenientAndStaysInBounds) {
  struct Case {
    const char* name;
    std::string text;
    std::string bytes;
  };
  const Case kCases[] = {
      {"one_pad", "QQ==", "A"},
      {"two_bytes", "QUI=", "AB"},
      {"whole_group", "QUJD", "ABC"},
      {"pad_in_undecoded_tail", "QUJD=", "AB"},
      {"undecoded_tail_chars", "QUJDRU", "ABC"},
      {"trailing_newline_not_decoded", "QUJD\n", "ABC"},
      // A foreign character inside a group counts as 0 (the value of "A").
      {"space_in_group", "QU J", std::string("A\x40\x09", 3)},
      {"newline_in_group", "QU\nJ", std::string("A\x40\x09", 3)},
      {"pad_inside_group", "Q=JD", std::string("\x40\x02\x43", 3)},
      // Bytes 128-255 decode as 0 without leaving the table.
      {"high_bytes", "\x80\xff\xc3\xa9", std::string(3, '\0')},
      {"high_byte_mixed", "Q\xffJD", std::string("\x40\x02\x43", 3)},
      // Only padding: the walk stops at the start and the count at 0.
      {"four_pads", "====", ""},
      {"nine_pads", "=========", ""},
      {"pads_longer_than_data", "QQ=====", ""},
      {"nul_bytes_kept", "AAAA", std::string(3, '\0')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int count = -1;
    EXPECT_EQ(DecodeBuffer(c.text, &count), c.bytes);
    std::string out = "old";
    EXPECT_EQ(Comm::DecodeBase64(U(c.text), out, static_cast<int>(c.text.size())),
              static_cast<int>(c.bytes.size()));
    EXPECT_EQ(out, c.bytes);
  }
}

TEST(Base64Test, NothingToDoLeavesOutputAlone) {
  std::string out = "untouched";
  unsigned char buf[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  const std::string text = "QUJDQUJD";

  // Short string input: fewer than 4 characters decode to nothing.
  EXPECT_EQ(Comm::DecodeBase64(U(text), out, 3), 0);
  EXPECT_EQ(out, "untouched");

  // Zero and negative lengths, all four forms.
  for (int len : {0, -1, -2147483647 - 1}) {
    SCOPED_TRACE(len);
    EXPECT_EQ(Comm::EncodeBase64(U(text), buf, len), 0);
    EXPECT_EQ(Comm::EncodeBase64(U(text), out, len), 0);
    EXPECT_EQ(Comm::DecodeBase64(U(text), buf, len), 0);
    EXPECT_EQ(Comm::DecodeBase64(U(text), out, len), 0);
  }
  EXPECT_EQ(out, "untouched");
  for (unsigned char b : buf) EXPECT_EQ(b, 0xEE);
}

TEST(Base64Test, StringFormsAcceptInputInsideTheirOutput) {
  std::string s = "QUJDREVG";
  EXPECT_EQ(Comm::DecodeBase64(U(s), s, static_cast<int>(s.size())), 6);
  EXPECT_EQ(s, "ABCDEF");
  EXPECT_EQ(Comm::EncodeBase64(U(s), s, static_cast<int>(s.size())), 8);
  EXPECT_EQ(s, "QUJDREVG");
}

}  // namespace
