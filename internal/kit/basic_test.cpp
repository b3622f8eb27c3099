#include "internal/kit/basic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/kit/kit_test_fixture.h"
#include "internal/motion/motion.h"

namespace nadro::kit {
namespace {

using namespace std::chrono_literals;

std::vector<ruvo::scene::Op> opsOf(Win& w, uint8_t kind) {
  std::vector<ruvo::scene::Op> out;
  if (!w.host().last) return out;
  for (const auto& op : w.host().last->Ops)
    if (op.Kind == kind) out.push_back(op);
  return out;
}

TEST(Clamp, BoundsAndCrossedBounds) {
  struct Case {
    float v, lo, hi, want;
  } cases[] = {{5, 0, 10, 5}, {-1, 0, 10, 0}, {11, 0, 10, 10}, {5, 10, 0, 10}};
  for (const Case& c : cases) EXPECT_EQ(Clamp(c.v, c.lo, c.hi), c.want) << c.v << " " << c.lo << " " << c.hi;
}

TEST(Loader, StrokeBySizeAndPhase) {
  struct Case {
    float size, stroke;
    bool reduced;
    Duration period;
  } cases[] = {{24, 2, false, 900ms}, {23.9f, 1.5f, false, 900ms}, {30, 2, true, 2400ms}};
  for (const Case& k : cases) {
    Win w(100, 100, k.reduced);
    w.host().spinnerLayers = true;
    // 0.45 s past the kit's start: half a turn at 0.9 s a turn.
    w.t->clock.Set(StartTime() + 450ms);
    w.show([&](Context& c) { Loader(c, k.size, Color(1, 2, 3, 255)); });
    auto ops = opsOf(w, ruvo::scene::KindSpinner);
    ASSERT_EQ(ops.size(), 1u) << k.size;
    EXPECT_EQ(ops[0].Border[0], k.stroke) << k.size;
    EXPECT_FLOAT_EQ(ops[0].Gradient[0], 360 * (0.45f / std::chrono::duration<float>(k.period).count())) << k.size;
    EXPECT_FLOAT_EQ(ops[0].Gradient[1], 100.8f);
    EXPECT_FLOAT_EQ(ops[0].Gradient[2], std::chrono::duration<float>(k.period).count());
    EXPECT_THAT(w.nodes(ui::RoleProgress), ::testing::SizeIs(1));
  }
  // Before the kit's start the phase stays on the turn (a floor remainder).
  Win w(100, 100);
  w.host().spinnerLayers = true;
  w.t->clock.Set(StartTime() - 225ms);
  w.show([&](Context& c) { Loader(c, 24, Color(1, 2, 3, 255)); });
  auto ops = opsOf(w, ruvo::scene::KindSpinner);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_FLOAT_EQ(ops[0].Gradient[0], 270);
}

TEST(RebuildStep, AlignedOnTheKitStart) {
  Win w;
  w.t->clock.Set(StartTime() + 2250ms);
  w.show([&](Context& c) { RebuildStep(c, 1s); });
  EXPECT_EQ(w.host().afterAt - w.t->Now(), 750ms);
  w.show([&](Context& c) {
    EXPECT_THROW(RebuildStep(c, 0s), ui::Misuse);
    EXPECT_THROW(RebuildStep(c, -1s), ui::Misuse);
  });
}

TEST(Pulse, StillAsksNothing) {
  Win w;
  w.t->clock.Set(StartTime() + 10s);
  float still = 0, moving = 0;
  w.show([&](Context& c) {
    Frame f = FrameOf(c);
    f.Still = true;
    still = Pulse(c, f, f.Now - 800ms);
  });
  EXPECT_EQ(still, 1);
  EXPECT_EQ(w.host().afterAt, Time{});
  w.show([&](Context& c) {
    Frame f = FrameOf(c);
    moving = Pulse(c, f, f.Now - 800ms);
  });
  EXPECT_FLOAT_EQ(moving, 0.35f);
  // The next 1/30 s step after the kit's start: 10 s is one, so a whole step.
  EXPECT_EQ(w.host().afterAt - w.t->Now(), Duration(33'333'333) - Duration(Duration(10s).count() % 33'333'333));
}

TEST(StatusDot, ColoursAndMarks) {
  const theme::Theme& t = theme::Default();
  struct Case {
    const char* word;
    Color colour;
    float glow;
  } cases[] = {{"done", t.AccentDim, 5},  {"working", t.AccentDim, 0}, {"blocked", t.Warn, 6},
               {"waiting", t.Warn, 6},    {"error", t.Danger, 0},      {"Done", t.InkFaint, 0},
               {"", t.InkFaint, 0}};
  for (const Case& k : cases) {
    auto [col, glow] = StatusDotColor(t, k.word);
    EXPECT_EQ(col, k.colour) << k.word;
    EXPECT_EQ(glow, k.glow) << k.word;
  }
  // "Done" is the faint 7-point dot without a glow; an empty gutter word
  // builds nothing at all.
  Win w(100, 100);
  ui::Rect dot;
  bool gutterBuilt = true;
  w.show([&](Context& c) {
    ui::Row(c).Children([&] { dot = StatusDot(c, "Done").Bounds(); });
    ui::Box(c).Size(50, 20).Children([&] {
      GutterMark(c, "", 0);
      gutterBuilt = false;
    });
  });
  w.t->Frame();  // the dot's bounds as laid out
  EXPECT_EQ(dot.W, 7);
  EXPECT_EQ(dot.H, 7);
  EXPECT_TRUE(opsOf(w, ruvo::scene::KindShadow).empty());
  EXPECT_FALSE(gutterBuilt);
}

TEST(Frosted, FillsAndText) {
  struct Case {
    const char* name;
    Frosted f;
    std::array<float, 4> radii;
    size_t roundFills;  // fills with these radii
    size_t total;       // operations of any kind beyond the window's own
  } cases[] = {
      {"nothing", Frosted(0, Color()), {8, 8, 8, 8}, 0, 0},
      {"uniform", Frosted(0, Color(10, 20, 30, 200)), {8, 8, 8, 8}, 1, 1},
      {"path", Frosted(0, Color(10, 20, 30, 200)), {8, 8, 0, 0}, 0, 1},
  };
  Win bare(100, 100);
  bare.show([&](Context& c) { ui::Box(c).Size(60, 40); });
  const size_t base = bare.host().last->Ops.size();
  for (auto& k : cases) {
    Win w(100, 100);
    auto m = std::make_shared<Frosted>(k.f);
    w.show([&](Context& c) {
      ui::Box(c).Size(60, 40).Radius({k.radii[0], k.radii[1], k.radii[2], k.radii[3]}).Material(m);
    });
    size_t round = 0;
    for (const auto& op : w.host().last->Ops)
      if (op.Kind == ruvo::scene::KindFill && op.Radii == k.radii && op.Color.A == 200) round++;
    EXPECT_EQ(round, k.roundFills) << k.name;
    EXPECT_EQ(w.host().last->Ops.size(), base + k.total) << k.name;
  }
  EXPECT_EQ(Frosted(2, Color(0, 0, 0, 140)).String(), "blur(2) {0 0 0 140}");
  EXPECT_EQ(Frosted(2.5f, Color(1, 2, 3, 4)).String(), "blur(2.5) {1 2 3 4}");
}

TEST(Frosted, PathCorners) {
  // Rounded top corners and square bottom ones: the path covers the
  // bottom corners and leaves the top ones.
  ui::Path p = roundedRectPath({0, 0, 40, 20}, {8, 8, 0, 0});
  EXPECT_TRUE(p.Contains(0.5f, 19.5f));
  EXPECT_TRUE(p.Contains(39.5f, 19.5f));
  EXPECT_FALSE(p.Contains(0.5f, 0.5f));
  EXPECT_FALSE(p.Contains(39.5f, 0.5f));
  EXPECT_TRUE(p.Contains(20, 10));
}

TEST(Glow, Pixels) {
  auto pix = glowPixels(Color(10, 20, 30, 255), 0.1f);
  auto alpha = [&](int i, int j) { return (*pix)[(size_t(j) * 512 + i) * 4 + 3]; };
  for (auto [i, j] : {std::pair{255, 255}, {256, 255}, {255, 256}, {256, 256}}) EXPECT_EQ(alpha(i, j), 25);
  EXPECT_EQ((*pix)[(size_t(256) * 512 + 256) * 4 + 0], 10);
  // A pixel centre 180 pixels from the centre: transparent.
  EXPECT_EQ(alpha(256 + 180, 255) , 0);
  EXPECT_GT(alpha(256 + 170, 255), 0);
  // Peaks above 1 stay at the 8-bit limit.
  auto hot = glowPixels(Color(1, 1, 1, 255), 3);
  EXPECT_EQ((*hot)[(size_t(256) * 512 + 256) * 4 + 3], 255);
  // Made once per colour and peak.
  EXPECT_EQ(glowPixels(Color(10, 20, 30, 255), 0.1f), pix);
}

TEST(Buttons, DisabledNeverClicks) {
  Win w(200, 100);
  bool strip = false, round = false, stripDisabled = false, roundDisabled = false, ghost = false;
  auto view = [&](Context& c) {
    ui::Row(c).Children([&] {
      ghost = GhostButton(c, "Ghost", nullptr, 12);
      strip = StripButtonKeys(c, "Strip", {}, 0, nullptr, false);
      stripDisabled = StripButtonKeys(c, "Strip off", {}, 0, nullptr, true);
      round = RoundButtonTip(c, "Round", {}, 0, 0, false, nullptr, false);
      roundDisabled = RoundButtonTip(c, "Round off", {}, 0, 0, false, nullptr, true);
    });
  };
  w.show(view);
  struct Case {
    const char* name;
    bool* got;
    bool want;
  } cases[] = {{"Strip", &strip, true},
               {"Strip off", &stripDisabled, false},
               {"Round", &round, true},
               {"Round off", &roundDisabled, false},
               {"Ghost", &ghost, true}};
  for (auto& k : cases) {
    auto n = w.node(ui::RoleButton, k.name);
    ASSERT_TRUE(n) << k.name;
    bool seen = false;
    w.view = [&](Context& c) {
      view(c);
      seen = seen || *k.got;
    };
    w.click(float(n->Bounds.X + 5), float(n->Bounds.Y + 5));
    EXPECT_EQ(seen, k.want) << k.name;
  }
  // Under the pointer an enabled strip button shows the hover background, a
  // disabled one none.
  w.view = view;
  const theme::Theme& t = theme::Default();
  auto hoverShown = [&] {
    for (const auto& op : w.host().last->Ops)
      if (op.Kind == ruvo::scene::KindFill && op.Color == ruvo::scene::Color(t.Hover)) return true;
    return false;
  };
  for (auto [name, want] : {std::pair{"Strip", true}, std::pair{"Strip off", false}}) {
    auto n = w.node(ui::RoleButton, name);
    ASSERT_TRUE(n) << name;
    w.move(float(n->Bounds.X + 5), float(n->Bounds.Y + 5));
    EXPECT_EQ(hoverShown(), want) << name;
  }
}

// The distance dragged in each frame while the primary button is held:
// summed over the frames it is the pointer's horizontal travel, never the
// vertical one, and nothing before the press, after the release or with
// another button.
TEST(DragHandle, HorizontalTravelPerFrameWhileThePrimaryButtonIsHeld) {
  Win w(300, 100);
  std::vector<float> moved;
  w.show([&](Context& c) {
    Element handle = ui::Box(c).Size(60, 60).Label("handle");
    float dx = DragHandle(c, handle);
    if (dx != 0) moved.push_back(dx);
  });
  w.move(20, 20);
  EXPECT_EQ(w.host().cursor, ui::Cursor::ResizeLeftRight);
  w.press(20, 20);
  w.move(35, 50);
  w.move(40, 10);
  w.move(32, 10);
  w.release(32, 10);
  w.move(90, 10);
  float sum = 0;
  for (float d : moved) sum += d;
  EXPECT_FLOAT_EQ(sum, 12) << ::testing::PrintToString(moved);
  EXPECT_GE(moved.size(), 2u) << "the travel came in one piece, not frame by frame";
  // The secondary button drags nothing.
  moved.clear();
  w.press(20, 20, 1);
  w.move(50, 20);
  w.release(50, 20, 1);
  EXPECT_TRUE(moved.empty()) << ::testing::PrintToString(moved);
}

// A pane block gives up all its size along its parent's axis to a sibling
// that does not shrink (its content's size is no minimum), clips its
// content and fills with BgTerm.
TEST(Block, ShrinksToNothingClipsAndFills) {
  const theme::Theme& t = theme::Default();
  const Color red(250, 0, 0, 255);
  Win w(500, 300);
  w.show([&](Context& c) {
    ui::Row(c).AlignItems(ui::AlignStart).Children([&] {
      ui::Row(c).Size(200, 80).AlignItems(ui::AlignStretch).Children([&] {
        ui::Box(c).Size(200, 80).Shrink(0);
        Block(c).Label("no width").Grow(1).Children([&] { ui::Box(c).Size(300, 200); });
      });
      ui::Column(c).Size(80, 200).AlignItems(ui::AlignStretch).Children([&] {
        ui::Box(c).Size(80, 200).Shrink(0);
        Block(c).Label("no height").Grow(1).Children([&] { ui::Box(c).Size(300, 300); });
      });
      ui::Column(c).Size(100, 80).AlignItems(ui::AlignStretch).Children([&] {
        Block(c).Label("pane").Grow(1).Children([&] { ui::Box(c).Size(300, 200).Background(red).Shrink(0); });
      });
      ui::Column(c).Size(100, 80).AlignItems(ui::AlignStretch).Children([&] { Block(c).Label("empty").Grow(1); });
    });
  });
  struct Case {
    const char* name;
    float w, h;
  } cases[] = {{"no width", 0, 80}, {"no height", 80, 0}, {"pane", 100, 80}, {"empty", 100, 80}};
  for (const Case& k : cases) {
    auto n = w.node(ui::RoleGroup, k.name);
    ASSERT_TRUE(n) << k.name;
    EXPECT_FLOAT_EQ(float(n->Bounds.W), k.w) << k.name;
    EXPECT_FLOAT_EQ(float(n->Bounds.H), k.h) << k.name;
  }
  auto pane = w.node(ui::RoleGroup, "pane"), empty = w.node(ui::RoleGroup, "empty");
  ui::RGBAImage img = w.host().image();
  auto px = [&](double x, double y) {
    const uint8_t* p = &img.Pix[size_t(int64_t(y) * img.Stride + int64_t(x) * 4)];
    return Color(p[0], p[1], p[2], p[3]);
  };
  double x = pane->Bounds.X, y = pane->Bounds.Y;
  EXPECT_EQ(px(x + 50, y + 40), red);                  // inside the pane
  EXPECT_NE(px(x + 50, y + 120), red) << "not clipped";  // below it
  EXPECT_EQ(px(empty->Bounds.X + 50, empty->Bounds.Y + 40), t.BgTerm);
}

// A picture keeps its drawing's own colours where an icon takes the text
// colour: file icons must not turn into grey silhouettes.
TEST(Picture, OwnColoursWhereAnIconIsTinted) {
  auto green = ui::MustParseSVG(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)"
                                R"(<rect width="10" height="10" fill="#00ff00"/></svg>)");
  const Color red(255, 0, 0, 255);
  Win w(200, 100);
  w.show([&](Context& c) {
    ui::Row(c).AlignItems(ui::AlignStart).Children([&] {
      Picture(c, green, 40).Label("picture");
      Icon(c, green, 40, red).Label("icon");
      Picture(c, nullptr, 40).Label("none");
    });
  });
  ui::RGBAImage img = w.host().image();
  float s = w.host().scale;
  auto centre = [&](const char* name) {
    auto n = w.node(ui::RoleImage, name);
    if (!n) n = w.node(ui::RoleGroup, name);
    EXPECT_TRUE(n) << name;
    if (!n) return Color();
    EXPECT_FLOAT_EQ(float(n->Bounds.W), 40) << name;
    int64_t x = int64_t((n->Bounds.X + 20) * s), y = int64_t((n->Bounds.Y + 20) * s);
    const uint8_t* p = &img.Pix[size_t(y * img.Stride + x * 4)];
    return Color(p[0], p[1], p[2], p[3]);
  };
  EXPECT_EQ(centre("picture"), Color(0, 255, 0, 255));
  EXPECT_EQ(centre("icon"), red);
  EXPECT_NE(centre("none"), Color(0, 255, 0, 255));
}

// Label and Mono are single-line texts cut with an ellipsis; Mono sets
// every character in the same advance.
TEST(Mono, MonospacedSingleLine) {
  using Builder = Element (*)(Context&, std::string_view, float, Color);
  struct Case {
    const char* name = nullptr;
    Builder build{};
    bool monospaced = false;
  } cases[] = {{"Label", Label}, {"Mono", Mono, true}};
  for (const Case& k : cases) {
    Win w(400, 200);
    std::string long_(60, 'x');
    w.show([&](Context& c) {
      ui::Column(c).Gap(4).Children([&] {
        ui::Column(c).AlignItems(ui::AlignStart).Children([&] {
          k.build(c, "iiii", 12, Color(0, 0, 0, 255));
          k.build(c, "MMMM", 12, Color(0, 0, 0, 255));
        });
        ui::Column(c).Width(80).Children([&] { k.build(c, long_, 12, Color(0, 0, 0, 255)); });
      });
    });
    auto narrow = w.node(ui::RoleText, "iiii"), wide = w.node(ui::RoleText, "MMMM"), cut = w.node(ui::RoleText, long_);
    ASSERT_TRUE(narrow && wide && cut) << k.name;
    if (k.monospaced)
      EXPECT_NEAR(narrow->Bounds.W, wide->Bounds.W, 0.5) << k.name;
    else
      EXPECT_LT(narrow->Bounds.W + 5, wide->Bounds.W) << k.name;
    EXPECT_LE(cut->Bounds.W, 80) << k.name;
    EXPECT_FLOAT_EQ(float(cut->Bounds.H), float(narrow->Bounds.H)) << k.name << ": wrapped";
  }
}

}  // namespace
}  // namespace nadro::kit
