// Random identifiers: the shapes of notify ids and request ids, the text a
// notify id digests, and the nonce's range (seen through many draws).
#include "common/random_ids.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ZentroSpecSdk.h"

namespace {

using Velmora::Zentro::GenerateNotifyId;
using Velmora::Zentro::GenRandomId;
using Velmora::Zentro::GenRandomNumber;
using Velmora::Zentro::NotifyIdSource;

const char kAlphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

TEST(RandomIdsTest, NotifyIdIs32LowerHexAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = GenerateNotifyId();
    ASSERT_EQ(id.size(), 32u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  // Ids made in immediate succession differ.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(RandomIdsTest, NotifyIdSourceText) {
  struct Case {
    const char* name;
    uint64_t random_value;
    int64_t nanoseconds;
    const char* text;
  };
  const Case kCases[] = {
      {"plain", 12, 345, "12_345"},
      {"zero", 0, 0, "0_0"},
      {"top_bit_prints_negative", uint64_t{1} << 63, 1,
       "-9223372036854775808_1"},
      {"all_ones", UINT64_MAX, 1700000000123456789,
       "-1_1700000000123456789"},
      {"largest_positive", (uint64_t{1} << 63) - 1, 7,
       "9223372036854775807_7"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NotifyIdSource(c.random_value, c.nanoseconds), c.text);
  }
}

TEST(RandomIdsTest, RequestIdUsesTheWholeAlphabet) {
  const std::string alphabet = kAlphabet;
  std::set<char> used;
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    const std::string id = GenRandomId();
    ASSERT_EQ(id.size(), 16u) << id;
    ASSERT_EQ(id.find_first_not_of(alphabet), std::string::npos) << id;
    used.insert(id.begin(), id.end());
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 200u);
  // 3200 draws over 62 characters: each one is missed with probability
  // about 1e-22, so a missing upper-case letter means a biased mapping.
  EXPECT_EQ(used.size(), 62u);
}

// The nonce is the first output of a freshly seeded engine over the whole
// 32-bit range: values above 2^31 (which a signed or 31-bit draw would never
// give) and values below 2^31 both appear.
TEST(RandomIdsTest, NonceCoversTheUnsignedRange) {
  bool high = false;
  bool low = false;
  std::set<uint32_t> values;
  for (int i = 0; i < 64; ++i) {
    const uint32_t v = GenRandomNumber();
    (v >= 0x80000000u ? high : low) = true;
    values.insert(v);
  }
  EXPECT_TRUE(high);
  EXPECT_TRUE(low);
  EXPECT_GT(values.size(), 60u);
}

// Each thread draws the kernel's bytes in blocks ahead of use. A child
// forked with part of a block left must not hand out what its parent hands
// out next: the ids of both would repeat.
TEST(RandomIdsTest, AForkedChildDrawsIdsOfItsOwn) {
  (void)GenRandomId();  // the block is drawn, most of it still unused
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string drawn = GenRandomId() + GenRandomId() + std::to_string(GenRandomNumber());
    const bool written =
        write(out[1], drawn.data(), drawn.size()) == static_cast<ssize_t>(drawn.size());
    _exit(written ? 0 : 1);
  }
  close(out[1]);
  const std::string parent = GenRandomId() + GenRandomId() + std::to_string(GenRandomNumber());
  std::string in_child;
  char buf[128];
  for (ssize_t n; (n = read(out[0], buf, sizeof(buf))) > 0;) in_child.append(buf, n);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GE(in_child.size(), 32u);
  EXPECT_NE(in_child.substr(0, 16), parent.substr(0, 16));
  EXPECT_NE(in_child.substr(16, 16), parent.substr(16, 16));
}

}  // namespace

// The shortcut that computes a fresh engine's first outputs must agree with
// the standard engine for every seed, including the extremes of the
// recurrence.
TEST(RandomIdsTest, FirstOutputsMatchAFreshlySeededMt19937) {
  std::vector<uint32_t> seeds = {0u, 1u, 5489u, 0x7fffffffu, 0x80000000u,
                                 0xffffffffu};
  std::mt19937 pick(12345);
  for (int i = 0; i < 200; ++i) seeds.push_back(pick());
  // Many seeds at once, in the side-by-side form request ids use: a whole
  // group of lanes and a last group that fills only some of them.
  std::vector<uint32_t> each(seeds.size());
  Velmora::Zentro::Mt19937FirstOutputOfEach(seeds.data(), each.data(), seeds.size());
  for (size_t i = 0; i < seeds.size(); ++i) {
    EXPECT_EQ(each[i], std::mt19937(seeds[i])()) << "seed " << seeds[i];
  }
  for (uint32_t seed : seeds) {
    std::mt19937 engine(seed);
    const uint32_t first = engine();
    const uint32_t second = engine();
    uint32_t got[2] = {0, 0};
    Velmora::Zentro::Mt19937FirstOutputs(seed, got, 2);
    EXPECT_EQ(got[0], first) << "seed " << seed;
    EXPECT_EQ(got[1], second) << "seed " << seed;
    uint32_t only = 0;
    Velmora::Zentro::Mt19937FirstOutputs(seed, &only, 1);
    EXPECT_EQ(only, first) << "seed " << seed;
  }
}
