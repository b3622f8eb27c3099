#include "base/os/random.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace base::os {
namespace {

TEST(Random, BytesDiffer) {
  auto a = RandomBytes(32);
  auto b = RandomBytes(32);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(RandomBytes(0).value_or("x"), "");
  // A large request is filled completely (getrandom may return short).
  auto big = RandomBytes(1 << 20);
  ASSERT_TRUE(big.ok());
  size_t zeros = 0;
  for (char c : big->substr(big->size() - 4096)) zeros += c == 0;
  EXPECT_LT(zeros, 100u);
}

TEST(UUID, FormatAndUniqueness) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  // Which hex digits appeared at each position.
  std::vector<std::set<char>> digits(36);
  std::set<char> variant;
  for (int i = 0; i < 5000; i++) {
    std::string u = NewUUID();
    ASSERT_EQ(u.size(), 36u);
    ASSERT_TRUE(std::regex_match(u, form)) << u;
    ASSERT_TRUE(seen.insert(u).second) << "repeated " << u;
    for (size_t k = 0; k < u.size(); k++) digits[k].insert(u[k]);
    variant.insert(u[19]);
  }
  // Every random position takes every hex digit; the version is fixed and
  // the variant position takes exactly 8, 9, a, b.
  for (size_t k = 0; k < 36; k++) {
    if (k == 8 || k == 13 || k == 18 || k == 23) continue;
    if (k == 14) {
      EXPECT_EQ(digits[k], std::set<char>{'4'});
    } else if (k == 19) {
      EXPECT_EQ(variant, (std::set<char>{'8', '9', 'a', 'b'}));
    } else {
      EXPECT_EQ(digits[k].size(), 16u) << "position " << k;
    }
  }
}

}  // namespace
}  // namespace base::os
