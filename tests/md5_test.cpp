// MD5: known answers from tests/data/md5_vectors.txt through every way of
// feeding the object, and the misuse messages on standard output.
#include "md5/iMd5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kat_file.h"

namespace {

// Gives the unsigned byte pointer that update() takes; it needs a mutable string, which is why
// Digest takes its argument by value.
unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(&s[0]); }

// One row of md5_vectors.txt: a label, the raw input bytes, and the expected digest as lowercase
// hex.
struct Vector {
  std::string name;
  std::string input;
  std::string digest;
};

// Column two is either hex of the input or '@' followed by a data file name whose whole contents
// are the input; each row must have at least three columns, as they are indexed without a check.
std::vector<Vector> LoadVectors() {
  std::vector<Vector> out;
  for (const auto& row : kat::ReadLines("md5_vectors.txt")) {
    const std::string& in = row[1];
    out.push_back({row[0], !in.empty() && in[0] == '@' ? kat::ReadFile(in.substr(1))
                                                       : kat::FromHex(in),
                   row[2]});
  }
  return out;
}

// Digests the whole input in one update() call; the size is cast to unsigned int, so inputs must
// fit that range.
std::string Digest(std::string data) {
  Comm::MD5 md5;
  md5.update(U(data), static_cast<unsigned int>(data.size()));
  md5.finalize();
  return md5.hex_digest2();
}

TEST(Md5Test, KnownAnswersInOneUpdate) {
  const std::vector<Vector> vectors = LoadVectors();
  // The lower bound stops an empty or cut-short vector file from passing with nothing checked.
  ASSERT_GE(vectors.size(), 16u);
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(Digest(v.input), v.digest);

    // Pre-filled so the check below shows the static raw_digest overwrites the output rather than
    // appending to it.
    std::string raw = "previous contents";
    EXPECT_EQ(Comm::MD5::raw_digest(v.input.data(),
                                    static_cast<unsigned int>(v.input.size()), &raw),
              0);
    EXPECT_EQ(kat::FromHex(v.digest), raw);
  }
}

TEST(Md5Test, SplitAtAnyPointGivesTheSameDigest) {
  // Every two-way split of a 200-byte input, then a few three-way splits
  // of the large vector around block boundaries.
  std::string data(200, '\0');
  // A varied byte pattern that wraps modulo 256, for example byte 1 is 42 and byte 7 is 4.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 37 + 5);
  const std::string whole = Digest(data);
  // The cut runs from 0 to 200 inclusive, so an empty first update and an empty second update are
  // both covered.
  for (size_t cut = 0; cut <= data.size(); ++cut) {
    Comm::MD5 md5;
    md5.update(U(data), static_cast<unsigned int>(cut));
    md5.update(U(data) + cut, static_cast<unsigned int>(data.size() - cut));
    md5.finalize();
    ASSERT_EQ(md5.hex_digest2(), whole) << "cut at " << cut;
  }

  const std::vector<Vector> vectors = LoadVectors();
  // Relies on the large vector being the last row of the file.
  const Vector& large = vectors.back();
  ASSERT_EQ(large.name, "large");
  std::string input = large.input;
  // The largest pair, 1000 and 4096, needs the large input to hold at least 5096 bytes so the
  // third length is not negative.
  for (size_t first : {1u, 63u, 64u, 65u, 127u, 1000u}) {
    for (size_t second : {0u, 1u, 55u, 64u, 4096u}) {
      Comm::MD5 md5;
      md5.update(U(input), static_cast<unsigned int>(first));
      md5.update(U(input) + first, static_cast<unsigned int>(second));
      md5.update(U(input) + first + second,
                 static_cast<unsigned int>(input.size() - first - second));
      md5.finalize();
      EXPECT_EQ(md5.hex_digest2(), large.digest) << first << "+" << second;
    }
  }
}

TEST(Md5Test, ReadersAgree) {
  std::string abc = "abc";
  Comm::MD5 md5;
  md5.update(U(abc), 3);
  md5.finalize();
  const std::string expected_hex = "900150983cd24fb0d6963f7d28e17f72";

  // hex_digest and raw_digest return new[] arrays that the caller deletes; raw_digest2 fills the
  // caller's 16 bytes and returns that same pointer.
  char* hex = md5.hex_digest();
  EXPECT_STREQ(hex, expected_hex.c_str());
  delete[] hex;

  unsigned char* raw = md5.raw_digest();
  unsigned char raw2[16] = {};
  EXPECT_EQ(md5.raw_digest2(raw2), raw2);
  EXPECT_EQ(std::memcmp(raw, raw2, 16), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 16), kat::FromHex(expected_hex));
  delete[] raw;

  std::ostringstream os;
  os << md5;
  EXPECT_EQ(os.str(), expected_hex);

  // A copy of an unfinished object finishes on its own.
  Comm::MD5 open;
  open.update(U(abc), 1);
  // The copy carries the one byte fed so far, and after that it is independent: the original,
  // finished alone, digests only that byte.
  Comm::MD5 copy(open);
  copy.update(U(abc) + 1, 2);
  copy.finalize();
  EXPECT_EQ(copy.hex_digest2(), expected_hex);
  open.finalize();
  EXPECT_EQ(open.hex_digest2(), "0cc175b9c0f1b6a831c399e269772661");  // "a"
}

TEST(Md5Test, TextConstructorStopsAtNul) {
  // This constructor reads the buffer as NUL-terminated text, so the bytes after the NUL are
  // ignored, and a null pointer yields the empty-input digest.
  unsigned char text[] = "abc\0def";
  EXPECT_EQ(Comm::MD5(text).hex_digest2(), "900150983cd24fb0d6963f7d28e17f72");
  std::string with_nul("abc\0def", 7);
  EXPECT_NE(Digest(with_nul), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Comm::MD5(static_cast<unsigned char*>(nullptr)).hex_digest2(),
            "d41d8cd98f00b204e9800998ecf8427e");
}

class Md5FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    large_ = LoadVectors().back();
    ASSERT_EQ(large_.name, "large");
    // SetUp reuses the large vector's expected digest for the binary file, so the file must hold
    // exactly that input.
    path_ = kat::DataPath("md5_large.bin");
  }
  Vector large_;
  std::string path_;
};

TEST_F(Md5FileTest, FileAndStreamForms) {
  FILE* file = fopen(path_.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Comm::MD5(file).hex_digest2(), large_.digest);  // closes |file|

  std::ifstream fstream(path_, std::ios::binary);
  EXPECT_EQ(Comm::MD5(fstream).hex_digest2(), large_.digest);

  std::istringstream sstream(large_.input);
  // The cast selects the std::istream& constructor for the string stream.
  EXPECT_EQ(Comm::MD5(static_cast<std::istream&>(sstream)).hex_digest2(),
            large_.digest);

  // update() on streams feeds; finalize is separate.
  std::ifstream again(path_, std::ios::binary);
  Comm::MD5 md5;
  md5.update(again);
  md5.finalize();
  EXPECT_EQ(md5.hex_digest2(), large_.digest);
}

TEST_F(Md5FileTest, EmptyFileIsClosedAndBadStreamFeedsNothing) {
  // An empty file: the digest of nothing. The FILE* is closed by update(), so
  // a leak would show under LeakSanitizer.
  FILE* empty = tmpfile();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(Comm::MD5(empty).hex_digest2(), "d41d8cd98f00b204e9800998ecf8427e");

  std::istringstream failed("abc");
  // With failbit set before any read, update() feeds no bytes, so the result is the empty-input
  // digest.
  failed.setstate(std::ios::failbit);
  Comm::MD5 md5;
  md5.update(failed);
  md5.finalize();
  EXPECT_EQ(md5.hex_digest2(), "d41d8cd98f00b204e9800998ecf8427e");

  // The file does not exist, so the stream fails to open and is treated like the failed stream
  // above.
  std::ifstream missing(path_ + ".missing");
  EXPECT_EQ(Comm::MD5(missing).hex_digest2(), "d41d8cd98f00b204e9800998ecf8427e");
}

// Each message has no trailing newline, so two messages captured together run on into one string.
// When ZENTRO_LOG_AUDIT_FILE is set, every capture here is also appended to that file by the
// wrapper.
TEST(Md5Test, MisuseMessagesLeaveTheObjectUnchanged) {
  std::string abc = "abc";
  const std::string abc_hex = "900150983cd24fb0d6963f7d28e17f72";

  Comm::MD5 open;
  testing::internal::CaptureStdout();
  const std::string empty_hex = open.hex_digest2();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!");
  EXPECT_EQ(empty_hex, "");

  testing::internal::CaptureStdout();
  unsigned char out[16];
  // The 0xAA fill shows that raw_digest2 writes nothing before finalize.
  std::memset(out, 0xAA, sizeof(out));
  EXPECT_EQ(open.raw_digest2(out), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MD5::raw_digest:  Can't get digest if you haven't finalized the digest!");
  for (unsigned char b : out) EXPECT_EQ(b, 0xAA);

  testing::internal::CaptureStdout();
  unsigned char* raw = open.raw_digest();
  char* hex = open.hex_digest();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MD5::raw_digest:  Can't get digest if you haven't finalized the digest!"
            "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!");
  // Even before finalize, both readers return new[] arrays (a zeroed first byte and an empty
  // string) that must still be deleted.
  EXPECT_EQ(raw[0], 0);
  EXPECT_STREQ(hex, "");
  delete[] raw;
  delete[] hex;

  testing::internal::CaptureStdout();
  std::ostringstream os;
  os << open;
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!");
  EXPECT_EQ(os.str(), "");

  // The reads above changed nothing: the object still digests normally.
  open.update(U(abc), 3);
  open.finalize();
  testing::internal::CaptureStdout();
  // A second update and a second finalize are refused with messages, so the digest stays the one
  // for "abc".
  open.update(U(abc), 3);
  open.finalize();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MD5::update:  Can't update a finalized digest!"
            "MD5::finalize:  Already finalized this digest!");
  EXPECT_EQ(open.hex_digest2(), abc_hex);
}

}  // namespace
