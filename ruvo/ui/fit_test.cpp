#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {
namespace {

// A headless window that reports the sizes its content wants.
struct FitWindow : Window {
  std::vector<std::pair<double, double>> told;
  double minW = 0, maxW = 0;
  FitWindow() : Window(300, 200) {
    peer().fit([this] { return std::pair{minW, maxW}; }, [this](double w, double h) { told.emplace_back(w, h); });
  }
};

TEST(Fit, TellsTheContentSizeOnceWhileNothingChanges) {
  FitWindow w;
  auto view = [](Context& c) { Box(c).Padding({10}).Children([&] { Box(c).Size(120, 40); }); };
  for (int i = 0; i < 3; i++) w.frame(view);
  ASSERT_EQ(w.told.size(), 1u);
  EXPECT_EQ(w.told[0], (std::pair<double, double>{140, 60}));
  // The frame itself is laid out at the window's size, not the measured one.
  EXPECT_EQ(w.rt().c.root->w, 300);
}

TEST(Fit, WidthRangeAndZoom) {
  struct Case {
    double minW, maxW;
    float zoom;
    std::pair<double, double> want;
  };
  for (const Case& k : {Case{0, 0, 0, {120, 40}}, Case{200, 0, 0, {200, 40}}, Case{0, 0, 2, {240, 80}}}) {
    FitWindow w;
    w.minW = k.minW;
    w.maxW = k.maxW;
    w.peer().contentZoom(k.zoom);
    w.frame([](Context& c) { Box(c).Size(120, 40); });
    ASSERT_EQ(w.told.size(), 1u) << k.minW << " " << k.zoom;
    EXPECT_EQ(w.told[0], k.want) << k.minW << " " << k.zoom;
  }
}

TEST(Fit, TextWiderThanTheMaximumWrapsAndGrows) {
  FitWindow free, capped;
  capped.maxW = 60;
  auto view = [](Context& c) { Text(c, "one two three four five six seven"); };
  free.frame(view);
  capped.frame(view);
  ASSERT_EQ(free.told.size(), 1u);
  ASSERT_EQ(capped.told.size(), 1u);
  EXPECT_GT(free.told[0].first, 60);
  EXPECT_EQ(capped.told[0].first, 60);
  EXPECT_GT(capped.told[0].second, free.told[0].second);
}

TEST(Fit, NothingWhileTheInspectorIsOpen) {
  FitWindow w;
  w.peer().openInspector();
  w.frame([](Context& c) { Box(c).Size(50, 50); });
  EXPECT_TRUE(w.told.empty());
}

// Content that wants A at one window size and B at the other must not make
// the window flip between them for ever.
TEST(Fit, AlternatingSizesSettle) {
  FitWindow w;
  auto view = [&w](Context& c) {
    float side = w.host().w >= 300 ? 100 : 150;
    Box(c).Size(side, side);
  };
  w.frame(view);  // window 300 wide: wants 100
  w.host().w = 100;
  w.frame(view);  // resized: wants 150
  w.host().w = 150;
  w.frame(view);  // resized again: wants 100 again, which was told before 150
  std::vector<std::pair<double, double>> want{{100, 100}, {150, 150}};
  EXPECT_EQ(w.told, want);
}

// Measuring the content lays baseline-aligned items out at the measured
// size; the frame still shows them at the window's size.
TEST(Fit, MeasuringLeavesTheFrameAtItsSize) {
  FitWindow w;
  node* wide = nullptr;
  w.frame([&](Context& c) {
    Row(c).AlignItems(AlignBaseline).Children([&] {
      wide = nodeOf(Box(c).Grow(1).Height(10).Children([&] { Box(c).Size(20, 5); }));
      Box(c).Size(30, 10);
    });
  });
  ASSERT_EQ(w.told.size(), 1u);
  EXPECT_EQ(w.told[0].first, 50);
  EXPECT_EQ(wide->w, 270);
  EXPECT_EQ(wide->st->w, 270);
}

}  // namespace
}  // namespace ruvo::ui
