#include "ruvo/internal/darwin/window.h"

#include <gtest/gtest.h>

#include <limits>

#include "compat/appkit/appkit.h"

namespace ruvo::darwin {
namespace {

TEST(Window, RectFromMacFlipsAroundThePrimaryScreen) {
  load();
  compat::appkit::SetScreens({});
  EXPECT_EQ(primaryScreenHeight(), 0.0);
  compat::appkit::SetScreens({{0, 0, 1440, 900}, {1440, 100, 1920, 1080}});
  EXPECT_EQ(primaryScreenHeight(), 900.0);
  struct Case {
    double x, y, w, h;
    platform::Rect want;
  } cases[] = {
      {0, 0, 1440, 900, {0, 0, 1440, 900}},
      {10, 800, 200, 50, {10, 50, 200, 50}},  // near the top in AppKit is near y=0 here
      {0.5, 99.5, 10.5, 0.5, {1, 800, 11, 1}},    // halves round away from zero
      {-0.5, 0, 1, 1, {-1, 899, 1, 1}},
      {1440, 100, 1920, 1080, {1440, -280, 1920, 1080}},  // a second screen above the primary
      {std::numeric_limits<double>::quiet_NaN(), 0, 1e300, 1, {0, 899, INT64_MAX, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    EXPECT_EQ(rectFromMac(c.x, c.y, c.w, c.h), c.want);
  }
  compat::appkit::SetScreens({});
}

}  // namespace
}  // namespace ruvo::darwin
