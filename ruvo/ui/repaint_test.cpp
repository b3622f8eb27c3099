#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/spinner.h"

namespace ruvo::ui {
namespace {

// A row of boxes whose Draw callbacks count their runs; the animated ones
// ask for frames and paint a colour that changes with every run.
struct Animated {
  Window w{300, 100};
  std::vector<int> runs = std::vector<int>(4, 0);
  std::vector<int> kind;  // 0 static, 1 AnimationFrame, 2 Live, 3 AnimationFrame with an extra fill on even runs

  explicit Animated(std::vector<int> k) : kind(std::move(k)) {
    runs.assign(kind.size(), 0);
    w.host().scale = 1;
    w.frame([this](Context& c) {
      Row(c).Children([&] {
        for (size_t i = 0; i < kind.size(); i++)
          Box(c).Size(20, 20).Draw([this, i](Painter& p, Rect) {
            runs[i]++;
            if (kind[i] == 1 || kind[i] == 3) p.AnimationFrame();
            if (kind[i] == 2) p.Live();
            if (kind[i] == 3 && runs[i] % 2 == 0) p.Fill({0, 0, 4, 4}, {0, 0, 200, 255});
            p.Fill({0, 0, 10, 10}, {uint8_t(runs[i]), uint8_t(i), 0, 255});
          });
      });
    });
  }
  void repaint() { w.peer().repaintFrame(300, 100, 1); }
  const scene::Scene& s() { return w.rt().scene; }
  // The index of box i's fill in the scene, and its colour's run count.
  std::pair<size_t, int> fillOf(size_t i) {
    for (size_t k = 0; k < s().Ops.size(); k++)
      if (s().Ops[k].Color.G == i && s().Ops[k].Color.A == 255 && s().Ops[k].Rect.W == 10)
        return {k, s().Ops[k].Color.R};
    return {SIZE_MAX, 0};
  }
};

TEST(PartialRepaint, AnimatedCallbacksReRunAloneInPlace) {
  Animated a({0, 1, 0, 1});
  EXPECT_EQ(a.w.rt().parts.drawn.size(), 2u);
  std::vector<std::pair<size_t, int>> before;
  for (size_t i = 0; i < 4; i++) before.push_back(a.fillOf(i));
  uint64_t paints = a.w.rt().paints;
  size_t ops = a.s().Ops.size();
  a.repaint();
  EXPECT_EQ(a.w.rt().paints, paints) << "no full paint pass";
  EXPECT_EQ(a.w.rt().parts.partPaints, 1u);
  EXPECT_EQ(a.runs, (std::vector<int>{1, 2, 1, 2}));
  EXPECT_EQ(a.s().Ops.size(), ops);
  for (size_t i = 0; i < 4; i++) {
    auto [at, run] = a.fillOf(i);
    EXPECT_EQ(at, before[i].first) << "box " << i << " keeps its place";
    EXPECT_EQ(run, a.runs[i]) << "box " << i;
  }
  a.repaint();
  EXPECT_EQ(a.runs, (std::vector<int>{1, 3, 1, 3}));
  EXPECT_EQ(a.fillOf(3).first, before[3].first);
}

// Parts that paint as many operations as before take their old places in
// the retained list, which is not copied, and the scene names them as
// remade from the frame before; a part whose count changes moves the
// operations after it, and the scene promises nothing about its frame
// before. Either way the scene holds what a whole paint would: every box's
// latest fill, in tree order.
TEST(PartialRepaint, ReRunPartsSplicedInPlaceOrMoved) {
  struct Case {
    std::string name;
    std::vector<int> kind;
    bool kept;  // the op list's storage is the same after each repaint
  };
  for (const Case& c : std::vector<Case>{{"same counts", {1, 0, 1, 0}, true},
                                         {"a count changes", {0, 3, 0, 1}, false}}) {
    SCOPED_TRACE(c.name);
    Animated a(c.kind);
    // The first re-run may grow the list's storage for the operations it
    // appends before they take their places.
    a.repaint();
    for (int k = 0; k < 3; k++) {
      SCOPED_TRACE(k);
      const scene::Op* storage = a.s().Ops.data();
      uint64_t paints = a.w.rt().paints;
      const std::vector<scene::Op> ops = a.s().Ops;
      const uint64_t serial = a.s().Serial;
      a.repaint();
      EXPECT_EQ(a.w.rt().paints, paints) << "no full paint pass";
      EXPECT_EQ(a.s().Ops.data() == storage, c.kept);
      EXPECT_NE(a.s().Serial, serial);
      auto remade = [&](size_t k) {
        for (const auto& [from, to] : a.s().Remade)
          if (from <= int64_t(k) && int64_t(k) < to) return true;
        return false;
      };
      if (c.kept) {
        EXPECT_EQ(a.s().Follows, serial);
        for (size_t k = 0; k < ops.size(); k++) {
          if (remade(k)) continue;
          EXPECT_TRUE(ops[k].Kind == a.s().Ops[k].Kind && ops[k].Rect == a.s().Ops[k].Rect &&
                      ops[k].Color == a.s().Ops[k].Color)
              << "op " << k << " not remade is as it was";
        }
        for (size_t i = 0; i < c.kind.size(); i++)
          EXPECT_EQ(remade(a.fillOf(i).first), c.kind[i] != 0) << "box " << i;
      } else {
        EXPECT_EQ(a.s().Follows, 0u);
      }
      size_t last = 0;
      int extras = 0;
      for (const scene::Op& o : a.s().Ops) extras += o.Kind == scene::KindFill && o.Color == Color{0, 0, 200, 255};
      for (size_t i = 0; i < c.kind.size(); i++) {
        auto [at, run] = a.fillOf(i);
        ASSERT_NE(at, SIZE_MAX) << "box " << i;
        EXPECT_EQ(run, a.runs[i]) << "box " << i;
        if (i > 0) {
          EXPECT_GT(at, last) << "box " << i << " after box " << i - 1;
        }
        last = at;
        if (c.kind[i] == 3) {
          EXPECT_EQ(extras, a.runs[i] % 2 == 0 ? 1 : 0) << "box " << i << "'s extra fill";
        }
      }
    }
  }
}

TEST(PartialRepaint, LiveWaitsForRepaint) {
  Animated a({2, 0});
  ASSERT_EQ(a.w.rt().parts.drawn.size(), 1u);
  EXPECT_TRUE(a.w.rt().parts.drawn[0].live);
  a.repaint();
  EXPECT_EQ(a.runs, (std::vector<int>{1, 1})) << "live data not due: old operations kept";
  EXPECT_EQ(a.fillOf(0).second, 1);
  a.w.peer().liveDue();
  a.repaint();
  EXPECT_EQ(a.runs, (std::vector<int>{2, 1}));
  EXPECT_EQ(a.fillOf(0).second, 2);
}

TEST(PartialRepaint, FullPaintWhenTheRetainedSceneCannotBeTrusted) {
  struct Case {
    std::string name;
    std::function<void(Animated&)> spoil;
  };
  std::vector<Case> cases = {
      {"a frame asked for outside any callback", [](Animated& a) { a.w.peer().untracked(); }},
      {"the glyph atlas moved its cells", [](Animated& a) { a.w.sys->MaskAtlas->Grow(); }},
      {"the scene grew past its bound",
       [](Animated& a) {
         auto& s = const_cast<scene::Scene&>(a.s());
         s.Words.resize(2 * a.w.rt().parts.partsBase + 4097);
       }},
      {"the host began animating spinners itself", [](Animated& a) { a.w.host().spinnerLayers = true; }},
  };
  for (const Case& c : cases) {
    Animated a({1});
    uint64_t paints = a.w.rt().paints;
    c.spoil(a);
    a.repaint();
    EXPECT_EQ(a.w.rt().paints, paints + 1) << c.name;
    EXPECT_EQ(a.w.rt().parts.partPaints, 0u) << c.name;
  }
}

TEST(PartialRepaint, NothingRecordedInsideAGroupLayer) {
  Window w(300, 100);
  w.host().scale = 1;
  w.frame([](Context& c) {
    Box(c).Size(60, 30).Cache().Background({0, 0, 255, 255}).Children([&] {
      Box(c).Size(20, 10).Draw([](Painter& p, Rect) {
        p.AnimationFrame();
        p.Fill({0, 0, 5, 5}, {255, 0, 0, 255});
      });
    });
  });
  EXPECT_TRUE(w.rt().parts.drawn.empty());
}

// A focused input's blinking caret beside a turning spinner, above a still
// box: each frame either asks for paints just the two of them again, never
// the whole tree, and the software draw redraws only pixels of their row.
TEST(PartialRepaint, CaretAndSpinnerFramesRedrawOnlyTheirPixels) {
  using std::chrono::milliseconds;
  const Color caret{0, 200, 0, 255};
  for (bool area : {false, true}) {
    SCOPED_TRACE(area ? "text area" : "text input");
    Window w(300, 100);
    w.host().scale = 1;
    std::string s = "ab";
    int still = 0;
    w.frame([&](Context& c) {
      Column(c).Children([&] {
        Row(c).Children([&] {
          (area ? TextAreaBase(c, &s) : TextInputBase(c, &s))
              .Font("Mono")
              .FontSize(10)
              .CaretColor(caret)
              .Width(100)
              .Height(20)
              .Focus();
          Box(c).Size(20, 20).Draw([](Painter& p, Rect r) {
            // A turn each 900 ms.
            auto ms = std::chrono::duration_cast<milliseconds>(p.Now().time_since_epoch()).count();
            p.Spinner(r, 2, {0, 0, 255, 255}, float(ms % 900) * 0.4f, 100, milliseconds(900));
          });
        });
        Box(c).Size(300, 60).Draw([&](Painter& p, Rect) {
          still++;
          p.Fill({0, 0, 300, 60}, {90, 90, 90, 255});
        });
      });
    });
    w.frame(w.view);
    scene::Rect shown;
    for (const scene::Op& o : w.rt().scene.Ops)
      if (o.Kind == scene::KindFill && o.Color == caret) shown = o.Rect;
    ASSERT_GT(shown.H, 0) << "the caret is drawn";
    const auto caretBox = scene::IntRect::Of(int64_t(shown.X), int64_t(shown.Y), int64_t(shown.X + shown.W),
                                             int64_t(shown.Y + shown.H));
    // The row of the input and the spinner, with a pixel of room for the
    // edges of the spinner's stroke.
    const auto row = scene::IntRect::Of(0, 0, 122, 22);
    uint64_t paints = w.rt().paints, parts = w.rt().parts.partPaints;
    int stillRuns = still;
    auto start = w.rt().focus.blinkStart;
    bool blinked = false;
    for (milliseconds at : {milliseconds(40), milliseconds(80), milliseconds(600), milliseconds(640)}) {
      SCOPED_TRACE(at.count());
      w.t->clock.Set(start + at);
      // The frame the platform offers, as the engine chooses it.
      platform::SurfaceEvent frame;
      frame.Kind = platform::SurfaceEventKind::Frame;
      w.t->Event(frame);
      EXPECT_EQ(w.rt().paints, paints) << "no paint of the whole tree";
      ASSERT_FALSE(w.host().damage.empty()) << "the spinner turned";
      for (const scene::IntRect& d : w.host().damage) {
        EXPECT_TRUE(d.In(row)) << "redrawn " << d.Min.X << "," << d.Min.Y << " to " << d.Max.X << "," << d.Max.Y;
        blinked |= d.Overlaps(caretBox);
      }
    }
    EXPECT_TRUE(blinked) << "the caret went out at 530 ms";
    EXPECT_EQ(w.rt().parts.partPaints, parts + 4);
    EXPECT_EQ(still, stillRuns) << "a still callback is not run again";
  }
}

// A caret inside a cached group paints into the group's layer, which no
// part can redraw: while a spinner elsewhere turns, its blinks still come,
// each with a whole paint.
TEST(PartialRepaint, ACaretInsideAGroupLayerStillBlinks) {
  using std::chrono::milliseconds;
  const Color caret{0, 200, 0, 255};
  Window w(300, 100);
  w.host().scale = 1;
  std::string s = "ab";
  w.frame([&](Context& c) {
    Row(c).Children([&] {
      Box(c).Size(100, 20).Cache().Children([&] {
        TextInputBase(c, &s).Font("Mono").FontSize(10).CaretColor(caret).Width(100).Height(20).Focus();
      });
      Box(c).Size(20, 20).Draw([](Painter& p, Rect r) {
        auto ms = std::chrono::duration_cast<milliseconds>(p.Now().time_since_epoch()).count();
        p.Spinner(r, 2, {0, 0, 255, 255}, float(ms % 900) * 0.4f, 100, milliseconds(900));
      });
    });
  });
  w.frame(w.view);
  // Whether the caret's colour is anywhere in the window's pixels.
  auto caretShown = [&] {
    RGBAImage img = w.host().image();
    for (int64_t y = 0; y < img.H; y++)
      for (int64_t x = 0; x < img.W; x++) {
        const uint8_t* px = &img.Pix[size_t(y * img.Stride + 4 * x)];
        if (px[0] == caret.R && px[1] == caret.G && px[2] == caret.B) return true;
      }
    return false;
  };
  ASSERT_TRUE(caretShown());
  auto start = w.rt().focus.blinkStart;
  for (auto [at, shown] : {std::pair{milliseconds(300), true}, std::pair{milliseconds(600), false},
                           std::pair{milliseconds(1100), true}}) {
    SCOPED_TRACE(at.count());
    w.t->clock.Set(start + at);
    platform::SurfaceEvent frame;
    frame.Kind = platform::SurfaceEventKind::Frame;
    w.t->Event(frame);
    EXPECT_EQ(caretShown(), shown);
  }
}

}  // namespace
}  // namespace ruvo::ui
