#include "internal/kit/slide.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/kit/kit_test_fixture.h"

namespace nadro::kit {
namespace {

using namespace std::chrono_literals;

TEST(SlidingPill, FollowSlidesOnlyOnceMeasured) {
  base::FakeClock clock;
  Frame f{clock.Now(), false};
  SlidingPill p;
  EXPECT_EQ(p.Rect(f), std::make_tuple(0.0f, 0.0f, false));
  EXPECT_FALSE(p.Moving(f));
  // Unmeasured: jumps even when asked to animate.
  p.Follow(f, 10, 50, true);
  EXPECT_EQ(p.Rect(f), std::make_tuple(10.0f, 50.0f, true));
  EXPECT_FALSE(p.Moving(f));
  // Measured: slides over 200 ms.
  p.Follow(f, 110, 70, true);
  EXPECT_TRUE(p.Moving({f.Now + 100ms, false}));
  auto [x, w, m] = p.Rect({f.Now + 100ms, false});
  EXPECT_GT(x, 10);
  EXPECT_LT(x, 110);
  EXPECT_EQ(p.Rect({f.Now + 200ms, false}), std::make_tuple(110.0f, 70.0f, true));
  // Reduced motion jumps; so does a Follow after Forget.
  p.Follow({f.Now + 300ms, true}, 0, 40, true);
  EXPECT_EQ(p.Rect({f.Now + 300ms, true}), std::make_tuple(0.0f, 40.0f, true));
  p.Forget();
  EXPECT_FALSE(p.Measured());
  p.Follow({f.Now + 400ms, false}, 200, 40, true);
  EXPECT_EQ(p.Rect({f.Now + 400ms, false}), std::make_tuple(200.0f, 40.0f, true));
}

// A segmented control of three segments whose first label can change.
struct SegWin : Win {
  SlidingPill pill;
  int selected = 0;
  int clicked = -1;
  std::string firstLabel = "Chat";
  explicit SegWin(bool reduced = false) : Win(400, 100, reduced) {
    show([this](Context& c) {
      ui::Column(c).Padding({10}).AlignItems(ui::AlignStart).Children([&] {
        std::vector<Segment> segs(3);
        segs[0].Label = firstLabel;
        segs[1].Label = "Terminal";
        segs[2].Label = "Files";
        clicked = Segmented(c, FrameOf(c), &pill, "surface-switch", selected, segs);
      });
    });
  }
  Frame at() { return {t->Now(), false}; }
  float segX(const std::string& label) {
    auto tab = node(ui::RoleTab, label);
    auto list = nodes(ui::RoleTabList);
    return float(tab->Bounds.X - list.front().Bounds.X);
  }
};

TEST(Segmented, PlacesSlidesAndJumps) {
  SegWin w;
  // The first paint places the pill under the selected segment at once.
  ASSERT_TRUE(w.pill.Measured());
  EXPECT_FALSE(w.pill.Moving(w.at()));
  EXPECT_EQ(std::get<0>(w.pill.Rect(w.at())), w.segX("Chat"));
  // A click selects another segment: the pill slides over 200 ms.
  w.clickNode(ui::RoleTab, "Files");
  EXPECT_EQ(w.clicked, -1);  // reported in the frame of the click only
  w.selected = 2;
  w.t->Frame();
  EXPECT_TRUE(w.pill.Moving(w.at()));
  w.advance(100ms);
  w.t->Frame();
  float mid = std::get<0>(w.pill.Rect(w.at()));
  EXPECT_GT(mid, w.segX("Chat"));
  EXPECT_LT(mid, w.segX("Files"));
  w.wait(100ms);
  EXPECT_FALSE(w.pill.Moving(w.at()));
  EXPECT_EQ(std::get<0>(w.pill.Rect(w.at())), w.segX("Files"));

  // At rest, a segment that moves takes the pill with it at once.
  w.firstLabel = "Conversation";
  w.settle();
  w.t->Frame();
  EXPECT_FALSE(w.pill.Moving(w.at()));
  EXPECT_EQ(std::get<0>(w.pill.Rect(w.at())), w.segX("Files"));
  // During a slide the slide retargets to the new place.
  w.selected = 1;
  w.t->Frame();
  w.advance(50ms);
  w.t->Frame();
  w.firstLabel = "Chat";
  w.t->Frame();
  w.t->Frame();
  EXPECT_TRUE(w.pill.Moving(w.at()));
  w.wait(300ms);
  EXPECT_EQ(std::get<0>(w.pill.Rect(w.at())), w.segX("Terminal"));

  // A selected index outside the segments leaves the pill where it was.
  w.selected = 7;
  w.wait(300ms);
  EXPECT_EQ(std::get<0>(w.pill.Rect(w.at())), w.segX("Terminal"));

  // Reduced motion: a change jumps.
  SegWin still(true);
  still.selected = 2;
  still.t->Frame();
  EXPECT_FALSE(still.pill.Moving(still.at()));
  EXPECT_EQ(std::get<0>(still.pill.Rect(still.at())), still.segX("Files"));
}

TEST(Segmented, ReportsTheClickedSegment) {
  SegWin w;
  std::vector<int> seen;
  auto view = w.view;
  w.view = [&](Context& c) {
    view(c);
    if (w.clicked >= 0) seen.push_back(w.clicked);
  };
  w.clickNode(ui::RoleTab, "Terminal");
  EXPECT_THAT(seen, ::testing::ElementsAre(1));
}

// Rows at y 10, 40 and 70 (height 30) inside a container at (0, 10); the
// glide paints in a colour no other element uses.
struct GlideWin : Win {
  RowGlide glide;
  std::vector<bool> offered = {false, false, false};
  bool track = false;
  const Color colour{200, 10, 10, 255};
  GlideWin() : Win(200, 120) {
    show([this](Context& c) {
      glide.Begin();
      Element box = ui::Column(c).Padding({10, 0, 0, 0});
      box.Children([&] {
        for (int i = 0; i < 3; i++) {
          Element row = ui::Box(c).Height(30).FillWidth().Role(ui::RoleButton).Label("row " + std::to_string(i));
          if (track)
            glide.Track(row);
          else
            glide.Offer(row, offered[size_t(i)]);
        }
      });
      glide.Paint(FrameOf(c), box, colour);
    });
  }
  // The painted highlight: (top, alpha), or none.
  std::optional<std::pair<float, int>> painted() {
    for (const auto& op : host().last->Ops)
      if (op.Kind == ruvo::scene::KindFill && op.Color.R == 200 && op.Color.G == 10)
        return std::make_pair(op.Rect.Y, int(op.Color.A));
    return std::nullopt;
  }
};

TEST(RowGlide, OffersGlidesAndFades) {
  GlideWin w;
  EXPECT_FALSE(w.painted());
  // Shift before any paint placed the highlight does nothing.
  w.glide.Shift(50);
  w.settle();
  EXPECT_FALSE(w.painted());

  // Two rows offered: the first live one wins; the highlight is placed
  // there at once and fades in over 120 ms.
  w.offered = {false, true, true};
  w.settle();
  w.advance(60ms);
  w.t->Frame();
  ASSERT_TRUE(w.painted());
  EXPECT_EQ(w.painted()->first, 40);
  EXPECT_LT(w.painted()->second, 255);
  w.wait(60ms);
  EXPECT_EQ(w.painted()->second, 255);

  // Another row: the highlight glides there over 200 ms.
  w.offered = {false, false, true};
  w.t->Frame();
  w.advance(100ms);
  w.t->Frame();
  EXPECT_GT(w.painted()->first, 40);
  EXPECT_LT(w.painted()->first, 70);
  w.wait(150ms);
  EXPECT_EQ(w.painted()->first, 70);

  // Shift moves it at once with scrolled content.
  w.offered = {false, false, false};
  w.glide.Shift(-5);
  w.t->Frame();
  // No row: it fades out over 120 ms from where it is.
  w.advance(60ms);
  w.t->Frame();
  ASSERT_TRUE(w.painted());
  EXPECT_EQ(w.painted()->first, 65);
  EXPECT_LT(w.painted()->second, 255);
  w.wait(100ms);
  EXPECT_FALSE(w.painted());

  // Faded out: the next row shows in place, without gliding from the old
  // one, and fades in.
  w.offered = {true, false, false};
  w.t->Frame();
  w.advance(60ms);
  w.t->Frame();
  ASSERT_TRUE(w.painted());
  EXPECT_EQ(w.painted()->first, 10);
  EXPECT_LT(w.painted()->second, 255);
  w.wait(100ms);
  EXPECT_EQ(w.painted()->second, 255);
}

TEST(RowGlide, TrackFollowsHover) {
  GlideWin w;
  w.track = true;
  w.settle();
  EXPECT_FALSE(w.painted());
  w.move(50, 55);
  w.wait(120ms);
  ASSERT_TRUE(w.painted());
  EXPECT_EQ(w.painted()->first, 40);
}

}  // namespace
}  // namespace nadro::kit
