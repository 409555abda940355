// Status texts and the version query, through the C++ and the C surfaces.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <set>
#include <string>

#include "ZentroSpecSdk.h"
#include "ZentroSpecSdk_C.h"

namespace {

namespace zt = ::Velmora::Zentro;

struct Known {
  int32_t code;
  const char* text;
};

const Known kKnown[] = {
#define ZT_STATUS(code, cpp_name, c_name, java_name, text, meaning, action) \
  {code, text},
#include "common/status_codes.inc"
#undef ZT_STATUS
};

constexpr char kUnknown[] = "unknown status code";

TEST(StatusText, EveryListedCodeHasItsOwnText) {
  std::set<std::string> seen;
  for (const Known& k : kKnown) {
    SCOPED_TRACE(k.code);
    const std::string text = zt::SpecStatusText(k.code);
    EXPECT_EQ(text, k.text);
    EXPECT_NE(text, kUnknown);
    // Short, one line, and not shared with another code: a log reader must
    // be able to tell codes apart by their text.
    EXPECT_FALSE(text.empty());
    EXPECT_LE(text.size(), 60u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_TRUE(seen.insert(text).second) << "text shared: " << text;
    // The C surface hands out the same static text.
    EXPECT_EQ(SpecStatusTextC(k.code), zt::SpecStatusText(k.code));
  }
  EXPECT_STREQ(zt::SpecStatusText(zt::kSpecOk), "success");
}

TEST(StatusText, CodesOutsideTheListAreUnknown) {
  // Neighbours of real codes, the gaps in the numbering, and the extremes.
  const int32_t kCodes[] = {1,       -1,      -10000,  -10007,  -10017,
                            -910000, -910005, -910006, -910008, -920000,
                            -920004, INT32_MIN, INT32_MAX};
  for (int32_t code : kCodes) {
    SCOPED_TRACE(code);
    EXPECT_STREQ(zt::SpecStatusText(code), kUnknown);
    EXPECT_STREQ(SpecStatusTextC(code), kUnknown);
  }
}

TEST(Version, RuntimeAndHeaderAgree) {
  const std::string parts = std::to_string(ZENTRO_SPEC_SDK_VERSION_MAJOR) + "." +
                            std::to_string(ZENTRO_SPEC_SDK_VERSION_MINOR) + "." +
                            std::to_string(ZENTRO_SPEC_SDK_VERSION_PATCH);
  EXPECT_EQ(zt::SpecVersion(), ZENTRO_SPEC_SDK_VERSION);
  EXPECT_EQ(zt::SpecVersion(), parts);
  EXPECT_STREQ(SpecVersionC(), ZENTRO_SPEC_SDK_VERSION);
  EXPECT_EQ(ZENTRO_SPEC_SDK_VERSION_NUM,
            ZENTRO_SPEC_SDK_VERSION_MAJOR * 0x10000 +
                ZENTRO_SPEC_SDK_VERSION_MINOR * 0x100 +
                ZENTRO_SPEC_SDK_VERSION_PATCH);
  // Usable in the preprocessor, which is what the number is for.
#if ZENTRO_SPEC_SDK_VERSION_NUM < 0x010400
  ADD_FAILURE() << "version number below 1.4.0";
#endif
}

}  // namespace
