#include "testing/newcount/newcount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

namespace testkit::newcount {
namespace {

// Every form of new is counted, and memory of each form goes back through
// the matching delete (under AddressSanitizer a mismatch aborts).
TEST(NewCount, CountsEveryFormAndFreesWhatItGave) {
  EXPECT_EQ(During([] { delete new int(1); }), 1u);
  EXPECT_EQ(During([] { delete[] new int[4]; }), 1u);
  EXPECT_EQ(During([] {
              int* p = new (std::nothrow) int(2);
              ASSERT_NE(p, nullptr);
              delete p;
            }),
            1u);
  EXPECT_EQ(During([] { ::operator delete(::operator new(8, std::nothrow), std::nothrow); }), 1u);
  // A stable sort's buffer comes from the nothrow new and goes back through
  // the plain delete.
  std::vector<int> v(1000);
  std::iota(v.rbegin(), v.rend(), 0);
  EXPECT_GE(During([&] { std::stable_sort(v.begin(), v.end()); }), 1u);
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
  EXPECT_EQ(Stop(), 0u);
}

}  // namespace
}  // namespace testkit::newcount
