#include "internal/simplayer/fit.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "internal/simplayer/player.h"

namespace nadro::simplayer {
namespace {

TEST(Fit, Table) {
  struct Case {
    float w, h;
    const char* orientation;
    float bw, bh;
    Rect want;
  } cases[] = {
      // A tall picture in a wide box: bars left and right.
      {300, 600, "portrait", 400, 300, {125, 0, 150, 300}},
      {300, 600, "", 400, 300, {125, 0, 150, 300}},
      // Turned sideways: the picture is 600 × 300, bars above and below.
      {300, 600, "landscape_left", 400, 300, {0, 50, 400, 200}},
      {300, 600, "landscape_right", 400, 300, {0, 50, 400, 200}},
      {300, 600, "portrait_upside_down", 400, 300, {125, 0, 150, 300}},
      // Equal ratios take the width.
      {100, 100, "portrait", 50, 50, {0, 0, 50, 50}},
      {0.5f, 100, "portrait", 50, 50, {}},
      {100, 100, "portrait", 0, 50, {}},
      {100, 100, "portrait", 50, -1, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fit(c.w, c.h, c.orientation, c.bw, c.bh), c.want) << c.w << "x" << c.h << " " << c.orientation;
  }
}

}  // namespace
}  // namespace nadro::simplayer

namespace nadro::simplayer {
namespace {

// Quarter turns clockwise per reported orientation; one the player does not
// know gives none.
TEST(TurnsFor, Table) {
  const std::pair<std::string_view, int> cases[] = {
      {"portrait", 0},       {"landscape_left", 1}, {"portrait_upside_down", 2}, {"landscape_right", 3},
      {"", 0},               {"sideways", 0},       {"LANDSCAPE_LEFT", 0},       {"landscape_left ", 0}};
  for (const auto& [orientation, turns] : cases) EXPECT_EQ(turnsFor(orientation), turns) << orientation;
}

}  // namespace
}  // namespace nadro::simplayer
