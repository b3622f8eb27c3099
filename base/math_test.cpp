#include "base/math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace base {
namespace {

template <typename T>
class Clamp01Test : public ::testing::Test {};
using Floats = ::testing::Types<float, double>;
TYPED_TEST_SUITE(Clamp01Test, Floats);

TYPED_TEST(Clamp01Test, Table) {
  using T = TypeParam;
  using L = std::numeric_limits<T>;
  struct Case {
    T in, want;
  };
  const Case cases[] = {
      {L::quiet_NaN(), 0},
      {-L::quiet_NaN(), 0},
      {L::infinity(), 1},
      {-L::infinity(), 0},
      {T(-0.0), 0},
      {T(0), 0},
      {L::denorm_min(), L::denorm_min()},
      {T(-0.5), 0},
      {T(0.5), T(0.5)},
      {std::nextafter(T(1), T(0)), std::nextafter(T(1), T(0))},
      {T(1), 1},
      {std::nextafter(T(1), T(2)), 1},
      {T(7.5), 1},
      {L::max(), 1},
      {L::lowest(), 0},
  };
  for (const Case& c : cases) {
    T got = Clamp01(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_FALSE(std::signbit(got)) << c.in << " gives a negative zero";
  }
  static_assert(Clamp01(T(2)) == 1, "usable in constant expressions");
}

}  // namespace
}  // namespace base
