#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

namespace P = platform;

const Color kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255};

// A point of the scene (device pixels, under an operation and glyph
// transform) in window points.
Point windowPoint(const scene::Scene& s, const scene::Affine& op, const scene::Affine& g, float x, float y) {
  auto [px, py] = op.Mul(g).Point(x, y);
  return {px / s.Scale, py / s.Scale};
}

struct Painted {
  std::vector<Point> glyphs;  // each glyph's top-left
  Point background, underline;  // centres of the child's span background and underline
  Point origin;                 // the child's local (0, 0) in the window
  node* child = nullptr;
  std::vector<bool> transformed;  // per glyph: carries a transform
};

// "ab" then a child "cd" (red background, blue underline) then "ef", in a
// paragraph moved by padding (its painter transform is a translation).
Painted paint(Window& w, const std::function<void(Element)>& set) {
  Painted out;
  w.frame([&](Context& c) {
    Box(c).Padding({10, 0, 0, 20}).Children([&] {
      Text(c, "ab").FontSize(14).Children([&] {
        Element e = Text(c, "cd").Background(kRed).Underline().DecorationColor(kBlue);
        set(e);
        out.child = nodeOf(e);
        Text(c, "ef");
      });
    });
  });
  const scene::Scene& s = w.rt().scene;
  for (const scene::Op& op : s.Ops) {
    if (op.Kind == scene::KindGlyphs)
      for (const scene::Glyph& g : s.GlyphRange(op.Start, op.End)) {
        out.glyphs.push_back(windowPoint(s, op.Transform, g.Transform, g.X, g.Y));
        out.transformed.push_back(g.Transform.Set || op.Transform.Moves());
      }
    if (op.Kind != scene::KindFill) continue;
    Point centre = windowPoint(s, op.Transform, {}, op.Rect.X + op.Rect.W / 2, op.Rect.Y + op.Rect.H / 2);
    if (op.Color == scene::Color{255, 0, 0, 255}) out.background = centre;
    if (op.Color == scene::Color{0, 0, 255, 255}) out.underline = centre;
  }
  out.origin = out.child->LocalToWindow(0, 0);
  return out;
}

void near(Point got, Point want, const std::string& what) {
  EXPECT_NEAR(got.X, want.X, 0.51f) << what;
  EXPECT_NEAR(got.Y, want.Y, 0.51f) << what;
}

// A transformed child of a paragraph draws its glyphs, span background and
// underline where its own transform puts them (the transform its hit
// testing uses); the paragraph's other glyphs stay put and untransformed.
TEST(InlineTransform, ChildTextFollowsItsTransform) {
  struct Case {
    std::string name;
    std::function<void(Element)> set;
  };
  const std::vector<Case> cases = {
      {"moved down", [](Element e) { e.Translate(0, 30); }},
      {"turned", [](Element e) { e.Rotate(90); }},
      {"scaled from its corner", [](Element e) { e.Scale(2, 2).TransformOrigin(0, 0); }},
      {"moved by half its width", [](Element e) { e.TranslatePercent(50, 0); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Window w(300, 200);
    Painted plain = paint(w, [](Element) {});
    ASSERT_EQ(plain.glyphs.size(), 6u);
    for (bool t : plain.transformed) EXPECT_FALSE(t);
    Painted moved = paint(w, k.set);
    ASSERT_EQ(moved.glyphs.size(), 6u);
    // Where the child's transform takes a point of its untransformed text.
    auto follow = [&](Point p) { return moved.child->LocalToWindow(p.X - plain.origin.X, p.Y - plain.origin.Y); };
    for (size_t i = 0; i < 6; i++) {
      bool inChild = i == 2 || i == 3;
      std::string what = "glyph " + std::to_string(i);
      EXPECT_EQ(moved.transformed[i], inChild) << what;
      near(moved.glyphs[i], inChild ? follow(plain.glyphs[i]) : plain.glyphs[i], what);
    }
    near(moved.background, follow(plain.background), "background");
    near(moved.underline, follow(plain.underline), "underline");
  }
}

// A paragraph whose own box is outside the clip still paints when a
// transformed child brings its text into view.
TEST(InlineTransform, ChildMovedIntoViewIsPainted) {
  Window w(300, 100);
  auto glyphs = [&](float dy) {
    w.frame([&](Context& c) {
      Box(c).Size(300, 100).Clip().Children([&] {
        Box(c).Height(150);
        Text(c, "ab").FontSize(14).Children([&] { Text(c, "cd").Translate(0, dy); });
      });
    });
    size_t n = 0;
    for (const scene::Op& op : w.rt().scene.Ops)
      if (op.Kind == scene::KindGlyphs) n += size_t(op.End - op.Start);
    return n;
  };
  EXPECT_EQ(glyphs(0), 0u);
  EXPECT_EQ(glyphs(-100), 4u);
}

// An inline child is hit on the pieces of its text, not on the box around
// them, and where its transform puts them.
TEST(InlineTransform, HitOnTheChildsFragments) {
  struct Case {
    std::string name;
    float dx;
    // Points (window) and whether each hits the child.
    std::vector<std::pair<Point, bool>> points;
  };
  // "aaaa " then the child "bbbb cccc" at 14 points, 7 per rune, 70 wide:
  // "bbbb " from 35 on the first line, "cccc" from 0 on the second.
  const std::vector<Case> cases = {
      {"in place", 0, {{{10, 5}, false}, {{40, 5}, true}, {{10, 25}, true}, {{50, 25}, false}}},
      {"moved right", 100, {{{40, 5}, false}, {{140, 5}, true}, {{110, 25}, true}, {{10, 25}, false}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Window w(400, 200);
    uint64_t child = 0;
    w.frame([&](Context& c) {
      Text(c, "aaaa ").FontSize(14).Width(70).Children([&] {
        Element e = Text(c, "bbbb cccc").Translate(k.dx, 0);
        e.Clicks();
        child = e.ID();
      });
    });
    for (auto [p, hits] : k.points) {
      std::vector<uint64_t> chain;
      w.peer().hitChain(chain, p.X, p.Y);
      bool got = !chain.empty() && chain.front() == child;
      EXPECT_EQ(got, hits) << p.X << "," << p.Y;
    }
  }
}

// The child's record for assistive technology reports where it is drawn.
TEST(InlineTransform, AccessBoundsFollowTheTransform) {
  Window w(400, 100);
  w.peer().accessibilityOn();
  uint64_t link = 0;
  auto bounds = [&](float dy) {
    w.frame([&](Context& c) {
      Text(c, "see ").FontSize(14).Children([&] { link = Text(c, "docs").Role(RoleLink).Translate(0, dy).ID(); });
    });
    for (const P::AccessNode& r : w.host().access->Nodes)
      if (r.ID == link) return r.Bounds;
    ADD_FAILURE() << "no record";
    return P::RectF{};
  };
  P::RectF a = bounds(0), b = bounds(20);
  EXPECT_EQ(a.X, 28);
  EXPECT_EQ(b.X, a.X);
  EXPECT_EQ(b.Y, a.Y + 20);
  EXPECT_EQ(b.W, a.W);
}

}  // namespace
}  // namespace ruvo::ui
