/*
 * Checks what text painting puts into a frame's scene: which glyph operations appear, in what
 * order and colour, and where the glyphs lie. Each test builds a window over the test font engine,
 * sets engine or host options on it, then renders one frame from a view and inspects the returned
 * glyph lists. Options have to be set before that frame, since the lists describe only what it
 * painted. Positions are compared between glyphs, not with fixed coordinates, so the tests don't
 * depend on where layout places a line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

// A window over the test font engine that can join glyph runs.
struct TextWindow {
  // Declared before t and so destroyed after it, because the tester is handed only a raw pointer
  // to the system.
  std::pair<std::unique_ptr<text::System>, text::testEngine*> sys = text::newTestSystem();
  std::function<void(Context&)> view = [](Context&) {};
  std::unique_ptr<Tester> t;
  explicit TextWindow(bool joins = false) {
    sys.second->joins = joins;
    // The callback captures this and reads view on each call, which lets frame swap the view
    // without a new tester. The window must therefore stay at one address.
    t = NewTester([this](Context& c) { view(c); }, 300, 200, sys.first.get());
  }
  // The glyphs of each glyph operation of the frame.
  std::vector<std::vector<scene::Glyph>> frame(std::function<void(Context&)> v) {
    view = std::move(v);
    t->Frame();
    return glyphOpsOf(enginePeer(*t).facts().scene);
  }
};

const Color kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255};

TEST(TextPaint, ShadowsThenOutlinesUnderTheGlyphs) {
  struct Case {
    std::string name;
    float opacity;
    Color shadow, stroke;
    // Glyph operations: shadow, outline, fill (those present), their colours.
    std::vector<scene::Color> colors;
    Color text = kBlack;
  };
  // Opacity 0.5 turns alpha 255 into 127.5, expected as 128. The hollow case expects the shadow to
  // vanish together with the fill, although its shadow colour is opaque.
  const std::vector<Case> cases = {
      {"both", 1, kRed, kBlue, {{255, 0, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 255}}},
      {"alpha under opacity", 0.5f, kRed, kBlue, {{255, 0, 0, 128}, {0, 0, 255, 128}, {0, 0, 0, 128}}},
      {"a transparent shadow is left out", 1, Color{255, 0, 0, 0}, kBlue, {{0, 0, 255, 255}, {0, 0, 0, 255}}},
      {"a transparent outline is left out", 1, kRed, Color{0, 0, 255, 0}, {{255, 0, 0, 255}, {0, 0, 0, 255}}},
      {"hollow text: the outline alone", 1, kRed, kBlue, {{0, 0, 255, 255}}, Color{}},
  };
  for (const Case& k : cases) {
    TextWindow w;
    auto ops = w.frame([&](Context& c) {
      Text(c, "ab").Opacity(k.opacity).TextColor(k.text).TextShadow(2, 3, 0, k.shadow).TextStroke(1, k.stroke);
    });
    // A fatal check, since the loop below indexes k.colors by operation.
    ASSERT_EQ(ops.size(), k.colors.size()) << k.name;
    for (size_t i = 0; i < ops.size(); i++) {
      ASSERT_EQ(ops[i].size(), 2u) << k.name << " op " << i;
      for (const scene::Glyph& g : ops[i]) EXPECT_EQ(g.Color, k.colors[i]) << k.name << " op " << i;
    }
    // An unblurred shadow is the glyph moved by its offset.
    if (k.shadow.A > 0 && k.text.A > 0) {
      // Fill is painted last and shadow first, so back and index 0 are the right pair with or
      // without an outline between them.
      const auto& fill = ops.back();
      for (size_t j = 0; j < 2; j++) {
        EXPECT_EQ(ops[0][j].X, fill[j].X + 2) << k.name;
        EXPECT_EQ(ops[0][j].Y, fill[j].Y + 3) << k.name;
      }
    }
  }
}

TEST(TextPaint, ShadowOffsetScalesWithTheWindow) {
  TextWindow w;
  // Shadow offsets are in points and glyph positions in pixels: at scale 2 the offset (2, 3)
  // becomes (4, 6).
  w.t->h->scale = 2;
  auto ops = w.frame([&](Context& c) { Text(c, "a").TextColor(kBlack).TextShadow(2, 3, 0, kRed); });
  ASSERT_EQ(ops.size(), 2u);
  ASSERT_EQ(ops[0].size(), 1u);
  EXPECT_EQ(ops[0][0].X, ops[1][0].X + 4);
  EXPECT_EQ(ops[0][0].Y, ops[1][0].Y + 6);
}

TEST(TextPaint, GlyphRunsJoinIntoOneImagePerLine) {
  struct Case {
    bool joins;
    size_t glyphs;
  };
  // The text has five visible glyphs on two lines. Joining leaves one image per line, so two; the
  // newline adds none.
  for (const Case& k : {Case{false, 5}, Case{true, 2}}) {
    TextWindow w(k.joins);
    auto ops = w.frame([&](Context& c) { Text(c, "abc\nde").TextColor(kBlack); });
    ASSERT_EQ(ops.size(), 1u) << k.joins;
    ASSERT_EQ(ops[0].size(), k.glyphs) << k.joins;
    if (!k.joins) continue;
    // Each joined image spans its line's glyphs: 'a' (97 px) starts it and
    // 'c' (99 px), two advances on, ends it.
    TextWindow plain;
    auto apart = plain.frame([&](Context& c) { Text(c, "abc\nde").TextColor(kBlack); });
    const scene::Glyph& first = ops[0][0];
    const scene::Glyph& a = apart[0][0];
    const scene::Glyph& cc = apart[0][2];
    EXPECT_EQ(first.X, a.X);
    // From the left edge of 'a' to the right edge of 'c', measured on the separate glyphs of the
    // plain window.
    EXPECT_EQ(first.W, cc.X + cc.W - a.X);
    EXPECT_EQ(first.Color, (scene::Color{0, 0, 0, 255}));
  }
}

TEST(TextPaint, GlyphLookupsKeepTheirPenFraction) {
  TextWindow w;
  w.sys.second->subPositions = 4;
  auto ops = w.frame([&](Context& c) {
    Box(c).Absolute().Left(10).Top(0).Children([&] { Text(c, "a").TextColor(kBlack); });
    Box(c).Absolute().Left(30.5f).Top(0).Children([&] { Text(c, "a").TextColor(kBlack); });
    Box(c).Absolute().Left(50).Top(0).Children([&] { Text(c, "a").TextColor(kBlack); });
  });
  ASSERT_EQ(ops.size(), 3u);
  // U and V locate the glyph's image, so equal pairs mean that the same image was used twice.
  auto cell = [&](size_t i) { return std::make_pair(ops[i][0].U, ops[i][0].V); };
  // Half a pixel on: another subpixel image; a whole number of pixels on: the same.
  EXPECT_NE(cell(0), cell(1));
  EXPECT_EQ(cell(0), cell(2));
  EXPECT_EQ(ops[2][0].X, ops[0][0].X + 40);
}

}  // namespace
}  // namespace ruvo::ui
