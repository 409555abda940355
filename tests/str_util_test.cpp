// String helpers: hexadecimal rendering, formatting and splitting.
#include "iStrUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(StrToHexTest, EveryByteValueAsTwoLowerCaseDigits) {
  std::string all;
  std::string expected;
  // Every byte value 0 to 255 goes in; casting to char makes bytes from 128 up negative where char
  // is signed, and the expected text still wants two digits, e.g. "ff" for 255.
  for (int b = 0; b < 256; ++b) {
    all.push_back(static_cast<char>(b));
    char digits[3];
    // Three bytes hold two digits and the terminating NUL.
    snprintf(digits, sizeof(digits), "%02x", b);
    expected += digits;
  }
  EXPECT_EQ(Comm::StrToHex(all), expected);
  // The pointer overload reads only the given length, here the first three bytes.
  EXPECT_EQ(Comm::StrToHex(all.data(), 3), "000102");
  // The explicit length keeps the leading NUL, which a bare literal would end at.
  EXPECT_EQ(Comm::StrToHex(std::string("\x00\xab\xff", 3)), "00abff");
  EXPECT_EQ(Comm::StrToHex(all.data(), 0), "");
  EXPECT_EQ(Comm::StrToHex(std::string()), "");
}

TEST(StrFormatTest, FormatsWithoutLengthLimit) {
  EXPECT_EQ(Comm::StrFormat("%lld_%lld", 12LL, 34LL), "12_34");
  EXPECT_EQ(Comm::StrFormat("%s=%s", "key", "value"), "key=value");
  const std::string big(100000, 'x');
  // A 100000-byte argument shows the result grows to fit rather than being cut.
  EXPECT_EQ(Comm::StrFormat("<%s>", big.c_str()), "<" + big + ">");
  // The text may hold NULs that come from the arguments.
  EXPECT_EQ(Comm::StrFormat("a%cb", 0), std::string("a\0b", 3));
}

TEST(StrFormatTest, NullOrEmptyGivesEmptyString) {
  const char* no_format = nullptr;
  // Passed through a variable so a null format reaches the call, which must give an empty string.
  EXPECT_EQ(Comm::StrFormat(no_format), "");
  EXPECT_EQ(Comm::StrFormat("%s", ""), "");
}

TEST(StrSplitListTest, Table) {
  struct Case {
    const char* name;
    const char* text;
    const char* sep;
    std::vector<std::string> fields;
  };
  // Empty fields between or after separators are dropped, yet empty text gives one empty field.
  // The separator matches as a whole string, left to right without overlap: in "aaa" with "aa" the
  // first match eats two bytes and leaves "a".
  const Case kCases[] = {
      {"plain", "a,b,c", ",", {"a", "b", "c"}},
      {"empty_fields_dropped", "a,,b,", ",", {"a", "b"}},
      {"leading_separator", ",a", ",", {"a"}},
      {"only_separators", ",,", ",", {}},
      {"empty_text_is_one_field", "", ",", {""}},
      {"no_separator_whole_text", "abc", ",", {"abc"}},
      {"multi_byte_separator", "a::b", "::", {"a", "b"}},
      {"separator_is_a_string_not_a_set", "a:b::c", "::", {"a:b", "c"}},
      {"overlapping_matches", "aaa", "aa", {"a"}},
      {"separator_longer_than_text", "ab", "abc", {"ab"}},
      {"empty_separator_whole_text", "a,b", "", {"a,b"}},
      {"no_trimming", " a , b ", ",", {" a ", " b "}},
      {"key_file_line", "7,key,aes,p1\n", ",", {"7", "key", "aes", "p1\n"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> fields;
    Comm::StrSplitList(c.text, c.sep, fields);
    EXPECT_EQ(fields, c.fields);
  }
}

// Results are appended after existing entries, and a null text or separator adds nothing.
TEST(StrSplitListTest, AppendsAndIgnoresNullArguments) {
  std::vector<std::string> fields = {"kept"};
  Comm::StrSplitList("x,y", ",", fields);
  Comm::StrSplitList(nullptr, ",", fields);
  Comm::StrSplitList("x,y", nullptr, fields);
  EXPECT_EQ(fields, (std::vector<std::string>{"kept", "x", "y"}));
}

}  // namespace
