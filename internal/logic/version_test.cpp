#include "internal/logic/version.h"

#include <gtest/gtest.h>

namespace nadro::logic {
namespace {

TEST(IsVersionBehind, Table) {
  struct Case {
    const char* cur;
    const char* latest;
    bool want;
  } cases[] = {
      {"dev", "9.9.9", false},
      {"1.2", "1.2.1", true},
      {"v1.2.3", "1.2.4", true},
      {"1.10.0", "1.9.9", false},
      {"1.2.3", "1.2.3.9", false},
      {"1.2.3", "", false},
      {"1.2.3-rc1", "1.2.3", false},
      {"x.1", "2.0", false},
      {"-2.0", "0.0", true},
      {"+5", "6", true},
      // Parts are whole 64-bit numbers: doubles would round these together.
      {"9007199254740992", "9007199254740993", true},
      {"9223372036854775806", "9223372036854775807", true},
      {"-9223372036854775808", "0", true},
      // Out of range on either side answers false.
      {"1", "9223372036854775808", false},
      {"99999999999999999999", "1", false},
      {"-9223372036854775809", "1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsVersionBehind(c.cur, c.latest), c.want) << c.cur << " vs " << c.latest;
}

}  // namespace
}  // namespace nadro::logic
