#include "internal/screens/sidebar/sidebar.h"

#include <gtest/gtest.h>

namespace nadro::screens::sidebar {
namespace {
TEST(MemStorage, KeysSortedByPrefix) {
  memStorage s;
  s.Set("x.2", "b");
  s.Set("x.1", "a");
  s.Set("y", "c");
  EXPECT_EQ(s.Keys("x."), (std::vector<std::string>{"x.1", "x.2"}));
}
}  // namespace
}  // namespace nadro::screens::sidebar
