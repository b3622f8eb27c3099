/*
 * Renders a 120 by 120 view at scale 2 and expects 240 by 240 pixels.
 */
#include <gtest/gtest.h>

#include "ruvo/ui/headless.h"

namespace ruvo::ui {
namespace {
TEST(Build, Smoke) {
  auto img = Render([](Context& c) { Box(c).Size(10, 10).Background({255, 0, 0, 255}); }, 120, 120, 2);
  EXPECT_EQ(img.W, 240);
  EXPECT_EQ(img.H, 240);
}
}  // namespace
}  // namespace ruvo::ui
