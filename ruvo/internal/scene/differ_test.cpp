#include "ruvo/internal/scene/differ.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace ruvo::scene {
namespace {

using Rects = std::vector<IntRect>;

Op fill(float x, float y, float w, float h, Color c = {255, 0, 0, 255}) {
  Op op;
  op.Kind = KindFill;
  op.Rect = {x, y, w, h};
  op.Color = c;
  return op;
}

Scene frame(int64_t w = 200, int64_t h = 200) {
  Scene s;
  s.Width = w, s.Height = h;
  return s;
}

// An effect that reads the pixels behind it, blurred by blur.
EffectOp backdropEffect(float blur) {
  auto fx = std::make_shared<Effect>();
  fx->Backdrop = true;
  EffectOp e;
  e.Effect = fx;
  e.Blur = blur;
  return e;
}

// Diff then Remember, returning the damage and ok of the Diff.
std::pair<Rects, bool> step(Differ& d, const Scene& s) {
  auto [dmg, ok] = d.Diff(s);
  Rects out = dmg;
  d.Remember(s);
  return {out, ok};
}

TEST(Differ, FirstFrameAndIdentical) {
  Differ d;
  d.Reach = 1;
  Scene s = frame();
  s.Ops = {fill(10, 10, 10, 10), fill(50, 50, 10, 10)};
  auto [dmg, ok] = d.Diff(s);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(dmg.empty());
  EXPECT_EQ(d.Bounds().size(), 2u);
  d.Remember(s);
  auto [dmg2, ok2] = step(d, s);
  EXPECT_TRUE(ok2);
  EXPECT_TRUE(dmg2.empty());
  d.Invalidate();
  EXPECT_FALSE(d.Diff(s).second);
}

TEST(Differ, FrameSettingsForceWholeFrame) {
  Differ d;
  Scene s = frame();
  s.Ops = {fill(1, 1, 2, 2)};
  step(d, s);
  Scene t = s;
  t.Clear = {0, 0, 0, 1};
  EXPECT_FALSE(d.Diff(t).second);
  t = s;
  t.Text.GammaRatios[3] = 0.5f;
  EXPECT_FALSE(d.Diff(t).second);
  t = s;
  t.Width = 201;
  EXPECT_FALSE(d.Diff(t).second);
  t = s;
  t.MaskAtlas = NewAtlas(1, 16);  // an atlas added
  EXPECT_FALSE(d.Diff(t).second);
  EXPECT_TRUE(d.Diff(s).second);
}

TEST(Differ, ColourChangeDamagesOldAndNewBounds) {
  Differ d;
  d.Reach = 1;
  Scene s = frame();
  s.Ops = {fill(0, 0, 5, 5), fill(10.5f, 10.5f, 10, 10), fill(100, 100, 5, 5)};
  step(d, s);
  s.Ops[1].Color = {0, 255, 0, 255};
  auto [dmg, ok] = step(d, s);
  ASSERT_TRUE(ok);
  EXPECT_EQ(dmg, (Rects{IntRect::Of(9, 9, 22, 22)}));
  // Moved by 5: old and new bounds merge (within 8 pixels).
  s.Ops[1].Rect.X += 5;
  auto [dmg2, ok2] = step(d, s);
  EXPECT_EQ(dmg2, (Rects{IntRect::Of(9, 9, 27, 22)}));
  // Moved far: two rectangles.
  s.Ops[1].Rect.X = 150;
  auto [dmg3, ok3] = step(d, s);
  EXPECT_EQ(dmg3, (Rects{IntRect::Of(14, 9, 27, 22), IntRect::Of(149, 9, 161, 22)}));
}

TEST(Differ, InsertionDamagesMiddle) {
  Differ d;
  Scene s = frame(1000, 100);
  for (int i = 0; i < 10; i++) s.Ops.push_back(fill(float(i * 100), 0, 10, 10));
  step(d, s);
  Scene t = s;
  t.Ops.insert(t.Ops.begin() + 5, fill(555, 50, 10, 10));
  auto [dmg, ok] = d.Diff(t);
  ASSERT_TRUE(ok);
  // Common prefix 5, suffix 5: only the new op in the middle.
  EXPECT_EQ(Rects(dmg), (Rects{IntRect::Of(555, 50, 565, 60)}));
  EXPECT_EQ(d.Match(4), std::make_pair(int64_t(4), true));
  EXPECT_EQ(d.Match(6), std::make_pair(int64_t(5), true));
  EXPECT_FALSE(d.Match(5).second);
  EXPECT_FALSE(d.Match(-1).second);
  d.Remember(t);
  // Lists of different lengths whose middles pair up again: only what was
  // added, taken away or changed is damaged; a clip op added or taken away
  // (it changes what every op after it draws), or more changes in place
  // than a few, damage the middles whole.
  auto clip = [](float x) {
    Op c = fill(x, 0, 50, 50);
    c.Kind = KindPushClip;
    return c;
  };
  Op pop;
  pop.Kind = KindPopClip;
  struct Case {
    const char* name;
    std::function<void(Scene&)> change;
    Rects want;  // empty: the middles whole
  } cases[] = {
      {"a colour changed and an op added",
       [](Scene& u) {
         u.Ops[3].Color = {1, 1, 1, 255};
         u.Ops.insert(u.Ops.begin() + 8, fill(777, 0, 10, 10));
       },
       {IntRect::Of(300, 0, 310, 10), IntRect::Of(777, 0, 787, 10)}},
      {"an op taken away and one added further on",
       [](Scene& u) {
         u.Ops.erase(u.Ops.begin() + 2);
         u.Ops.insert(u.Ops.begin() + 8, fill(777, 0, 10, 10));
         u.Ops.insert(u.Ops.begin() + 8, fill(877, 0, 10, 10));
       },
       {IntRect::Of(200, 0, 210, 10), IntRect::Of(877, 0, 887, 10), IntRect::Of(777, 0, 787, 10)}},
      {"a clip added around ops",
       [&](Scene& u) {
         u.Ops[2].Color = {1, 1, 1, 255};
         u.Ops.insert(u.Ops.begin() + 8, pop);
         u.Ops.insert(u.Ops.begin() + 4, clip(300));
       },
       {}},
      {"every op changed",
       [](Scene& u) {
         for (Op& op : u.Ops) op.Color = {1, 2, 3, 255};
         u.Ops.push_back(fill(0, 90, 5, 5));
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Differ e = d;
    Scene u = t;
    c.change(u);
    auto [got, ok] = e.Diff(u);
    ASSERT_TRUE(ok);
    Rects want = c.want;
    if (want.empty()) {
      // The middles whole: every op of the new list from the first
      // difference to the last (the ops inside the clip too).
      auto alike = [](const Op& a, const Op& b) { return a.Kind == b.Kind && a.Rect == b.Rect && a.Color == b.Color; };
      int64_t first = 0, last = int64_t(u.Ops.size()), tl = int64_t(t.Ops.size());
      while (alike(u.Ops[size_t(first)], t.Ops[size_t(first)])) first++;
      while (last > first && tl > first && alike(u.Ops[size_t(last - 1)], t.Ops[size_t(tl - 1)])) last--, tl--;
      for (int64_t k = first; k < last; k++) {
        if (u.Ops[size_t(k)].Kind != KindFill) continue;
        EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const IntRect& r) { return e.Bounds()[size_t(k)].In(r); }))
            << "op " << k;
      }
      continue;
    }
    EXPECT_EQ(Rects(got), want);
    // The ops paired up: each compared with the remembered op at its place.
    for (int64_t i = 0; i < int64_t(u.Ops.size()); i++) {
      auto [j, paired] = e.Match(i);
      if (!paired) continue;
      EXPECT_EQ(e.Follow(j), (std::pair<int64_t, bool>{i, true}));
      EXPECT_TRUE(t.Ops[size_t(j)].Rect == u.Ops[size_t(i)].Rect) << "op " << i << " paired with " << j;
    }
  }
}

TEST(Differ, AddRect) {
  Rects l{IntRect::Of(0, 0, 10, 10)};
  Differ::addRect(l, IntRect::Of(17, 0, 20, 10));
  EXPECT_EQ(l, (Rects{IntRect::Of(0, 0, 20, 10)}));
  Rects m{IntRect::Of(0, 0, 10, 10)};
  Differ::addRect(m, IntRect::Of(18, 0, 20, 10));
  EXPECT_EQ(m.size(), 2u);
  Differ::addRect(m, IntRect::Of(5, 5, 5, 9));  // empty
  EXPECT_EQ(m.size(), 2u);
  // A ninth rectangle: the two whose union adds the fewest pixels merge.
  Rects n;
  for (int i = 0; i < 8; i++) Differ::addRect(n, IntRect::Of(i * 100, 0, i * 100 + 1, 1));
  EXPECT_EQ(n.size(), 8u);
  Differ::addRect(n, IntRect::Of(700, 50, 701, 51));
  EXPECT_EQ(n.size(), 8u);
  EXPECT_EQ(n.back(), IntRect::Of(700, 0, 701, 51));
}

// Damage lists past the cap, rectangle after rectangle: every rectangle
// added lies inside one of the list's (every damaged pixel is drawn), the
// list never holds more than MaxRects - 1, and what it covers stays within
// a bound: the bounding boxes of the groups it was made of, when there
// are no more groups than the list holds.
TEST(Differ, AddRectCoversWithinABound) {
  auto area = [](const Rects& l) {
    int64_t a = 0;
    for (const IntRect& r : l) a += r.Dx() * r.Dy();
    return a;
  };
  struct Case {
    const char* name;
    Rects in;
    int64_t most;  // pixels covered at most
  };
  std::vector<Case> cases;
  // Spinners in a column of status rows and a glow elsewhere: the rows'
  // spinners merge with their neighbours, not with the glow.
  Case rows{"a column of spinners and a glow", {}, 0};
  for (int i = 0; i < 12; i++) rows.in.push_back(IntRect::Of(10, 20 + 30 * i, 26, 36 + 30 * i));
  rows.in.push_back(IntRect::Of(1000, 700, 1040, 740));
  rows.most = 16 * (36 + 30 * 11 - 20) + 40 * 40;
  cases.push_back(rows);
  // Four groups of three far apart.
  Case groups{"four groups", {}, 0};
  for (int g = 0; g < 4; g++)
    for (int k = 0; k < 3; k++)
      groups.in.push_back(IntRect::Of(g * 500 + k * 40, g * 300, g * 500 + k * 40 + 20, g * 300 + 20));
  groups.most = 4 * 100 * 20;
  cases.push_back(groups);
  // Random ones over a large frame: bounded by their bounding box.
  std::mt19937 rng(3);
  for (int t = 0; t < 20; t++) {
    Case random{"random", {}, 0};
    IntRect box;
    for (int k = 0; k < 30; k++) {
      int64_t x = rng() % 2800, y = rng() % 1700, dx = 1 + rng() % 60, dy = 1 + rng() % 60;
      random.in.push_back(IntRect::Of(x, y, x + dx, y + dy));
      box = box.Union(random.in.back());
    }
    random.most = box.Dx() * box.Dy();
    cases.push_back(random);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rects l;
    l.reserve(Differ::MaxRects);
    for (const IntRect& r : c.in) {
      Differ::addRect(l, r);
      EXPECT_LT(l.size(), Differ::MaxRects);
    }
    for (const IntRect& r : c.in)
      EXPECT_TRUE(std::any_of(l.begin(), l.end(), [&](const IntRect& k) { return r.In(k); }));
    EXPECT_LE(area(l), c.most);
  }
}

// Follow is Match turned round: the op a remembered op was compared with.
TEST(Differ, FollowInvertsMatch) {
  Differ d;
  d.Reach = 1;
  Scene a = frame();
  for (int i = 0; i < 8; i++) a.Ops.push_back(fill(float(i * 20), 0, 10, 10));
  struct Case {
    const char* name;
    std::function<void(Scene&)> change;
  } cases[] = {
      {"one op changed", [](Scene& s) { s.Ops[3].Color = {0, 0, 255, 255}; }},
      {"two ops inserted", [](Scene& s) { s.Ops.insert(s.Ops.begin() + 2, 2, fill(5, 50, 4, 4)); }},
      {"three ops removed", [](Scene& s) { s.Ops.erase(s.Ops.begin() + 4, s.Ops.begin() + 7); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Differ e = d;
    step(e, a);
    Scene b = a;
    c.change(b);
    ASSERT_TRUE(e.Diff(b).second);
    int64_t matched = 0;
    for (int64_t i = 0; i < int64_t(b.Ops.size()); i++) {
      auto [j, ok] = e.Match(i);
      if (!ok) continue;
      matched++;
      EXPECT_EQ(e.Follow(j), (std::pair<int64_t, bool>{i, true}));
    }
    for (int64_t j = 0; j < int64_t(a.Ops.size()); j++) {
      auto [i, ok] = e.Follow(j);
      if (ok) {
        EXPECT_EQ(e.Match(i), (std::pair<int64_t, bool>{j, true}));
      }
    }
    EXPECT_GE(matched, 4);
  }
}

TEST(Differ, BoundsTable) {
  Differ d;
  d.Reach = 1;
  Scene s = frame();
  s.Ops.push_back(fill(10.5f, 10.5f, 10, 10));
  Op t = fill(10.5f, 10.5f, 10, 10);
  t.Transform = Affine{1, 0, 0, 1, 0, 0, 0, 0, true, false};  // set, translation by 0
  s.Ops.push_back(t);
  Op sh;
  sh.Kind = KindShadow;
  sh.Rect = {100, 100, 50, 50};
  sh.Blur = 4;
  s.Ops.push_back(sh);
  Op in = sh;
  in.Inset = true;
  in.Cast = {20, 20, 5, 5};
  s.Ops.push_back(in);
  Op pop;
  pop.Kind = KindPopClip;
  s.Ops.push_back(pop);  // no open clip: ignored
  Op weird = fill(1, 1, 1, 1);
  weird.Kind = 12;
  s.Ops.push_back(weird);
  Op nan = fill(NAN, 3, 4, 5);
  s.Ops.push_back(nan);
  d.Diff(s);
  const Rects& b = d.Bounds();
  EXPECT_EQ(b[0], IntRect::Of(9, 9, 22, 22));
  EXPECT_EQ(b[1], IntRect::Of(6, 6, 25, 25));
  EXPECT_EQ(b[2], IntRect::Of(92, 92, 158, 158));
  EXPECT_EQ(b[3], IntRect::Of(19, 19, 26, 26));
  EXPECT_TRUE(b[4].Empty());
  EXPECT_TRUE(b[5].Empty());
  EXPECT_TRUE(b[6].Min.X <= 0 && b[6].Max.X >= 0);  // NaN never converts out of range
}

TEST(Differ, ClipsLimitBounds) {
  Differ d;
  Scene s = frame();
  Op clip = fill(50, 50, 20, 20);
  clip.Kind = KindPushClip;
  Op pop;
  pop.Kind = KindPopClip;
  s.Ops = {clip, fill(0, 0, 100, 100), clip, fill(40, 60, 10, 30), pop, pop, fill(0, 0, 300, 300)};
  s.Ops[2].Rect = {55, 40, 100, 25};
  d.Diff(s);
  const Rects& b = d.Bounds();
  EXPECT_EQ(b[0], IntRect::Of(50, 50, 70, 70));
  EXPECT_EQ(b[1], IntRect::Of(50, 50, 70, 70));
  EXPECT_EQ(b[2], IntRect::Of(55, 50, 70, 65));
  EXPECT_TRUE(b[3].Empty());  // (40..50) × (60..90) misses the inner clip
  EXPECT_TRUE(b[4].Empty());
  EXPECT_EQ(b[6], IntRect::Of(0, 0, 200, 200));
}

TEST(Differ, GlyphRunBounds) {
  Differ d;
  Scene s = frame();
  Glyph g;
  g.X = 10, g.Y = 10, g.UW = 5, g.VH = 6;
  Glyph g2 = g;
  g2.X = 30, g2.W = 8, g2.H = 2;
  Glyph g3 = g;
  g3.Transform = Affine::Scaling(2, 2);
  s.Glyphs = {g, g2, g3};
  Op run;
  run.Kind = KindGlyphs;
  run.Start = 0, run.End = 2;
  s.Ops.push_back(run);
  run.End = 3;
  s.Ops.push_back(run);
  run.End = 4;  // beyond the glyph list
  s.Ops.push_back(run);
  run.Start = 1, run.End = 1;
  s.Ops.push_back(run);
  d.Diff(s);
  EXPECT_EQ(d.Bounds()[0], IntRect::Of(10, 10, 38, 16));
  EXPECT_EQ(d.Bounds()[1], IntRect::Of(10, 10, 38, 35));  // (20,20)-(30,32) grown by 3
  EXPECT_TRUE(d.Bounds()[2].Empty());
  EXPECT_TRUE(d.Bounds()[3].Empty());
}

TEST(Differ, AnimationPhaseNaNAndImageVersions) {
  Differ d;
  Scene s = frame();
  Op sp;
  sp.Kind = KindSpinner;
  sp.Rect = {10, 10, 20, 20};
  sp.Gradient = {0, 90, 0, 0};
  Op img = fill(100, 100, 10, 10);
  img.Kind = KindImage;
  img.Image = NewImageRGBA(1, 1, {0, 0, 0, 255});
  s.Ops = {sp, img, fill(150, 150, 5, 5)};
  step(d, s);
  s.Ops[0].Gradient[0] = 123;  // only the phase
  EXPECT_TRUE(step(d, s).first.empty());
  s.Ops[0].Gradient[1] = 180;
  EXPECT_EQ(step(d, s).first.size(), 1u);
  img.Image->Changed();
  EXPECT_EQ(step(d, s).first, (Rects{IntRect::Of(100, 100, 110, 110)}));
  s.Ops[2].Opacity = NAN;
  EXPECT_EQ(step(d, s).first.size(), 1u);
  EXPECT_EQ(step(d, s).first.size(), 1u);  // damaged in every frame
}

TEST(Differ, GlyphAtlasRewrites) {
  Differ d;
  Scene s = frame();
  s.MaskAtlas = NewAtlas(1, 64);
  Glyph g;
  g.X = 10, g.Y = 10, g.U = 0, g.V = 0, g.UW = 4, g.VH = 4;
  Glyph h = g;
  h.X = 100, h.U = 20;
  s.Glyphs = {g, h};
  Op a;
  a.Kind = KindGlyphs;
  a.Start = 0, a.End = 1;
  Op b = a;
  b.Start = 1, b.End = 2;
  s.Ops = {a, b};
  step(d, s);
  std::vector<uint8_t> px(16, 1);
  s.MaskAtlas->Put(0, 0, 4, 4, px.data(), px.size(), 4);  // rewrites glyph g's cell
  auto [dmg, ok] = step(d, s);
  ASSERT_TRUE(ok);
  EXPECT_EQ(dmg, (Rects{IntRect::Of(10, 10, 14, 14)}));
  // Rewrites beside the cells damage nothing; more than 32 of them are
  // reported as their union, which covers glyph h's cell.
  for (int i = 0; i < 4; i++) s.MaskAtlas->Put(i % 2 ? 30 : 10, 2, 1, 1, px.data(), px.size(), 1);
  EXPECT_TRUE(step(d, s).first.empty());
  for (int i = 0; i < 40; i++) s.MaskAtlas->Put(i % 2 ? 30 : 10, 2, 1, 1, px.data(), px.size(), 1);
  auto [dmg2, ok2] = step(d, s);
  EXPECT_EQ(dmg2, (Rects{IntRect::Of(100, 10, 104, 14)}));
  // A replaced atlas cannot be compared.
  s.MaskAtlas = NewAtlas(1, 64);
  EXPECT_FALSE(d.Diff(s).second);
}

// A scene that follows the remembered one is compared only where it was
// remade or where its pictures and atlas cells changed beneath it; the
// damage, bounds and pairing are those of comparing every op, and so is
// what the Differ remembers for the frame after.
TEST(Differ, RemadeOpsAsWholeComparison) {
  Scene t = frame(400, 200);
  t.MaskAtlas = NewAtlas(1, 64);
  auto glyphOp = [&](Scene& s, float x, int u) {
    Glyph g;
    g.X = x, g.Y = 20, g.U = u, g.V = 0, g.UW = 4, g.VH = 4;
    Op op;
    op.Kind = KindGlyphs;
    op.Start = int32_t(s.Glyphs.size());
    s.Glyphs.push_back(g);
    op.End = int32_t(s.Glyphs.size());
    return op;
  };
  Op img = fill(200, 100, 10, 10);
  img.Kind = KindImage;
  img.Image = NewImageRGBA(1, 1, {0, 0, 0, 255});
  Op push = fill(0, 0, 300, 150);
  push.Kind = KindPushClip;
  Op pop;
  pop.Kind = KindPopClip;
  t.Ops = {fill(0, 0, 400, 200, {9, 9, 9, 255}), glyphOp(t, 10, 0), push, fill(20, 40, 30, 10), glyphOp(t, 60, 8),
           fill(100, 40, 30, 10), pop, img, glyphOp(t, 300, 16), fill(350, 150, 20, 20)};
  for (int i = 0; i < 40; i++) t.Ops.push_back(fill(float(i * 9), 180, 5, 5));
  t.Serial = NewSerial();
  std::vector<uint8_t> px(16, 1);

  // Re-points op k at a new glyph in a new cell, as a spinner's next turn.
  auto turn = [&](Scene& u, size_t k, int cell) {
    float x = u.Glyphs[size_t(u.Ops[k].Start)].X + 1;
    u.Ops[k] = glyphOp(u, x, cell);
    u.Glyphs.back().V = 8;
    u.MaskAtlas->Put(cell, 8, 4, 4, px.data(), px.size(), 4);
  };
  struct Case {
    const char* name;
    std::function<void(Scene&)> remake;
    bool alone;  // compared only where remade
  } cases[] = {
      {"a glyph op turned", [&](Scene& u) { turn(u, 4, 24), u.Remade = {{4, 5}}; }, true},
      {"remade as it was", [](Scene& u) { u.Remade = {{3, 6}}; }, true},
      {"two ranges, colours changed",
       [](Scene& u) {
         u.Ops[3].Color = {1, 2, 3, 255};
         u.Ops[20].Rect.Y -= 30;
         u.Remade = {{3, 4}, {19, 21}};
       },
       true},
      {"an atlas cell rewritten under an op not remade",
       [&](Scene& u) {
         u.MaskAtlas->Put(16, 0, 4, 4, px.data(), px.size(), 4);
         u.Ops[5].Color = {1, 2, 3, 255};
         u.Remade = {{5, 6}};
       },
       true},
      {"a picture changed under an op not remade", [&](Scene& u) { img.Image->Changed(), u.Remade = {{1, 1}}; }, true},
      {"a clip op remade",
       [](Scene& u) {
         u.Ops[2].Rect.W = 100;
         u.Remade = {{2, 3}};
       },
       false},
      {"a remade op that moves its clip's shape",
       [](Scene& u) {
         u.Ops[3].Transform = Affine::Rotation(30);
         u.Remade = {{3, 4}};
       },
       false},
      {"ranges out of order", [](Scene& u) { u.Remade = {{5, 6}, {3, 4}}; }, false},
      {"a range past the ops", [](Scene& u) { u.Remade = {{40, 60}}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Differ hinted;
    hinted.Reach = 1;
    step(hinted, t);
    Differ whole = hinted;
    Scene u = t;
    u.Follows = t.Serial;
    u.Serial = NewSerial();
    // Two frames in a row, each remade from the one before.
    for (int frameNo = 0; frameNo < 2; frameNo++) {
      SCOPED_TRACE(frameNo);
      c.remake(u);
      Scene plain = u;
      plain.Follows = 0;
      auto [got, ok] = hinted.Diff(u);
      Rects gotRects = got;
      auto [want, wantOk] = whole.Diff(plain);
      ASSERT_EQ(ok, wantOk);
      EXPECT_EQ(gotRects, Rects(want));
      EXPECT_EQ(hinted.Bounds(), whole.Bounds());
      EXPECT_EQ(hinted.Unchanged(), whole.Unchanged());
      for (int64_t i = 0; i < int64_t(u.Ops.size()); i++) EXPECT_EQ(hinted.Match(i), whole.Match(i)) << "op " << i;
      if (c.alone)
        EXPECT_LT(hinted.Compared(), int64_t(u.Ops.size()) / 4);
      else
        EXPECT_EQ(hinted.Compared(), whole.Compared());
      hinted.Remember(u);
      whole.Remember(plain);
      u.Follows = u.Serial;
      u.Serial = NewSerial();
    }
    // A scene that follows another frame than the remembered one is
    // compared whole.
    Scene other = u;
    other.Follows = t.Serial;
    hinted.Diff(other);
    whole.Diff(other);
    EXPECT_EQ(hinted.Compared(), whole.Compared());
  }
}

TEST(Differ, WideColours) {
  Differ d;
  d.Wide = true;
  Scene s = frame();
  WideColors w;
  w.Color = {1.1f, 0, 0, 1};
  w.Set = WideColor;
  s.Wide = {w};
  Op op = fill(0, 0, 5, 5);
  op.Wide = 1;
  s.Ops = {op};
  step(d, s);
  EXPECT_TRUE(step(d, s).first.empty());
  s.Wide[0].Color[0] = 1.2f;
  EXPECT_EQ(step(d, s).first.size(), 1u);
  s.Ops[0].Wide = 2;  // out of range: different
  EXPECT_EQ(step(d, s).first.size(), 1u);
  EXPECT_EQ(step(d, s).first.size(), 1u);
  Differ plain;  // without Wide the wide colours are not compared
  s.Ops[0].Wide = 1;
  step(plain, s);
  s.Wide[0].Color[0] = 2;
  EXPECT_TRUE(step(plain, s).first.empty());
}

TEST(Differ, StopsAndEffects) {
  Differ d;
  Scene s = frame();
  s.Stops = {{{255, 0, 0, 255}, 0}, {{0, 0, 255, 255}, 1}};
  Op g = fill(0, 0, 10, 10);
  g.Paint = PaintStops;
  g.Stops = {0, 2};
  auto fx = std::make_shared<Effect>();
  EffectOp e;
  e.Effect = fx;
  s.Words = {1, 2, 3};
  e.Uniforms = {0, 3};
  s.Effects = {e};
  Op eo = fill(50, 50, 10, 10);
  eo.Kind = KindEffect;
  s.Ops = {g, eo};
  step(d, s);
  // The scene's storage is reused: the copied words must not follow it.
  s.Words = {9, 1, 2, 3};
  s.Effects[0].Uniforms = {1, 3};
  EXPECT_TRUE(step(d, s).first.empty());
  s.Words[3] = 4;
  EXPECT_EQ(step(d, s).first, (Rects{IntRect::Of(50, 50, 60, 60)}));
  s.Stops[1].Color.B = 200;
  EXPECT_EQ(step(d, s).first, (Rects{IntRect::Of(0, 0, 10, 10)}));
  s.Ops[0].Stops = {0, 3};  // beyond the list
  EXPECT_EQ(step(d, s).first.size(), 1u);
  EXPECT_EQ(step(d, s).first.size(), 1u);
  s.Ops[0].Stops = {0, 2};
  s.Ops[1].Start = 5;  // no such effect op
  step(d, s);
  EXPECT_EQ(step(d, s).first.size(), 1u);
}

TEST(Differ, AddBackdrops) {
  Differ d;
  Scene s = frame();
  const EffectOp e = backdropEffect(0);
  s.Effects = {e};
  Op eo = fill(100, 100, 20, 20);
  eo.Kind = KindEffect;
  s.Ops = {fill(10, 10, 5, 5), fill(95, 95, 3, 3), eo, fill(300, 0, 1, 1)};
  d.Diff(s);
  // Damage touching the effect's backdrop area (99..121) gets all of it.
  Rects dmg{IntRect::Of(90, 90, 100, 100), IntRect::Of(0, 0, 5, 5)};
  Rects out = d.AddBackdrops(s, dmg);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], IntRect::Of(90, 90, 121, 121));
  for (size_t i = 0; i < out.size(); i++)
    for (size_t j = i + 1; j < out.size(); j++) EXPECT_FALSE(out[i].Overlaps(out[j]));
  // Damage away from it is left alone; damage holding it whole too.
  EXPECT_EQ(d.AddBackdrops(s, Rects{IntRect::Of(0, 0, 5, 5)}), (Rects{IntRect::Of(0, 0, 5, 5)}));
  EXPECT_EQ(d.AddBackdrops(s, Rects{IntRect::Of(0, 0, 200, 200)}), (Rects{IntRect::Of(0, 0, 200, 200)}));
  // Rectangles merged by the backdrop get merged with others they now overlap.
  Rects many{IntRect::Of(118, 50, 119, 100), IntRect::Of(99, 60, 100, 101), IntRect::Of(50, 50, 60, 60)};
  Rects m = d.AddBackdrops(s, many);
  for (size_t i = 0; i < m.size(); i++)
    for (size_t j = i + 1; j < m.size(); j++) EXPECT_FALSE(m[i].Overlaps(m[j]));
  bool holds = false;
  for (const IntRect& r : m) holds = holds || IntRect::Of(99, 99, 121, 121).In(r);
  EXPECT_TRUE(holds);
}

// A backdrop effect over the whole frame (blur 4: halved, radius 6) and
// damage beneath it: read from the frame, all of it is drawn again; kept
// unchanged, nothing more; kept but stale, the texels of the damage are
// named and the damage grows by the blur's reach only. A second stale
// effect over the first sees what changed through it.
TEST(Differ, AddBackdropsOfStaleCopies) {
  Scene s = frame(400, 300);
  const EffectOp e = backdropEffect(4);
  s.Effects = {e};
  Op whole = fill(0, 0, 400, 300), card = fill(200, 100, 150, 150);
  whole.Kind = card.Kind = KindEffect;
  card.Start = 0;
  s.Ops = {fill(10, 10, 5, 5), fill(60, 60, 12, 12), whole, fill(0, 280, 400, 20), card};
  Differ d;
  d.Reach = 1;
  d.Diff(s);
  const Backdrop bk = s.EffectBackdrop(e, 400, 300, whole.Rect);
  ASSERT_EQ(bk.Down, 2);
  ASSERT_EQ(bk.Radius, 6);
  const IntRect spin = IntRect::Of(59, 59, 73, 73);
  // The blur's reach, a texel for the sample either side and one for
  // the texels' alignment, and a pixel for rounding.
  const int64_t reach = bk.Down * (bk.Radius + 2) + 1;
  const IntRect near = IntRect::Of(spin.Min.X - reach, spin.Min.Y - reach, spin.Max.X + reach, spin.Max.Y + reach);
  using Copy = Differ::Copy;
  struct Case {
    const char* name;
    Copy whole, card;
    std::vector<size_t> named;  // ops whose stale texels are named
    IntRect within;             // the damage lies inside
  } cases[] = {
      {"read", Copy::None, Copy::None, {}, IntRect::Of(0, 0, 400, 300)},
      {"kept", Copy::Kept, Copy::Kept, {}, spin},
      {"stale beneath a kept card", Copy::Stale, Copy::Kept, {2}, near},
      {"stale beneath a stale card away from it", Copy::Stale, Copy::Stale, {2}, near},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<size_t, IntRect>> named;
    Rects out = d.AddBackdrops(
        s, Rects{spin}, [&](size_t i) { return i == 2 ? c.whole : c.card; },
        [&](size_t i, const IntRect& t) { named.emplace_back(i, t); });
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [&](const IntRect& r) { return spin.In(r); }));
    for (const IntRect& r : out) EXPECT_TRUE(r.In(c.within));
    if (c.whole == Copy::None) {
      EXPECT_EQ(out, (Rects{IntRect::Of(0, 0, 400, 300)}));
    }
    std::vector<size_t> ops;
    for (auto& [i, t] : named) {
      ops.push_back(i);
      EXPECT_EQ(t, bk.TexelsOf(spin));
      // Its pixels lie inside one rectangle of the result.
      EXPECT_TRUE(std::any_of(out.begin(), out.end(), [&](const IntRect& r) { return bk.BlocksOf(t).In(r); }));
    }
    EXPECT_EQ(ops, c.named);
  }
  // Damage under the card: what the whole frame's effect shows of it
  // reaches the card's backdrop.
  const IntRect under = IntRect::Of(205, 105, 215, 115);
  std::vector<std::pair<size_t, IntRect>> named;
  Rects out = d.AddBackdrops(
      s, Rects{under}, [](size_t) { return Copy::Stale; },
      [&](size_t i, const IntRect& t) { named.emplace_back(i, t); });
  ASSERT_EQ(named.size(), 3u);  // the whole frame's, then the card's twice
  EXPECT_EQ(named[0].first, 2u);
  EXPECT_EQ(named[1].first, 4u);
  EXPECT_EQ(named[2].first, 4u);
  const Backdrop cbk = s.EffectBackdrop(e, 400, 300, card.Rect);
  EXPECT_TRUE(cbk.TexelsOf(bk.ShownBy(bk.TexelsOf(under), IntRect::Of(0, 0, 400, 300))).In(named[2].second));
  for (size_t k = 0; k < out.size(); k++)
    for (size_t l = k + 1; l < out.size(); l++) EXPECT_FALSE(out[k].Overlaps(out[l]));
}

// A stale card's copy and changes near it: one beneath its edge (listed
// first) and one beside it within the blur's reach. The texels each change
// feeds are mended by drawing the rectangle holding their pixels, so every
// rectangle where they show comes after that one; the pixels between the
// change beside the card and the card's edge are not damaged.
TEST(Differ, AddBackdropsMendBeforeTheyShow) {
  Scene s = frame(400, 300);
  const EffectOp e = backdropEffect(12);
  s.Effects = {e};
  Op card = fill(200, 100, 150, 150);
  card.Kind = KindEffect;
  const IntRect under = IntRect::Of(205, 105, 215, 115), beside = IntRect::Of(182, 150, 186, 156);
  s.Ops = {fill(205, 105, 10, 10), fill(182, 150, 4, 6), card};
  Differ d;
  d.Reach = 1;
  d.Diff(s);
  const Backdrop bk = s.EffectBackdrop(e, 400, 300, card.Rect);
  const IntRect cardBounds = d.Bounds()[2];
  ASSERT_TRUE(beside.In(bk.Area));
  ASSERT_FALSE(beside.Overlaps(cardBounds));
  const IntRect gap = IntRect::Of(bk.BlocksOf(bk.TexelsOf(beside)).Max.X, 150, cardBounds.Min.X, 156);
  ASSERT_FALSE(gap.Empty());
  ASSERT_FALSE(bk.ShownBy(bk.TexelsOf(beside), cardBounds).Empty());
  std::vector<IntRect> named;
  Rects out = d.AddBackdrops(
      s, Rects{under, beside}, [](size_t) { return Differ::Copy::Stale; },
      [&](size_t i, const IntRect& t) {
        EXPECT_EQ(i, 2u);
        named.push_back(t);
      });
  ASSERT_EQ(named.size(), 2u);
  for (const IntRect& t : named) {
    SCOPED_TRACE(::testing::Message() << "texels " << t.Min.X << "," << t.Min.Y);
    auto holder = std::find_if(out.begin(), out.end(), [&](const IntRect& r) { return bk.BlocksOf(t).In(r); });
    ASSERT_NE(holder, out.end());
    const IntRect shown = bk.ShownBy(t, cardBounds);
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [&](const IntRect& r) { return shown.In(r); }));
    for (auto r = out.begin(); r != holder; ++r) EXPECT_FALSE(r->Overlaps(shown));
  }
  for (const IntRect& r : out) EXPECT_FALSE(r.Overlaps(gap));
  for (size_t k = 0; k < out.size(); k++)
    for (size_t l = k + 1; l < out.size(); l++) EXPECT_FALSE(out[k].Overlaps(out[l]));
}

TEST(Differ, EnclosingClipOfReshapedOp) {
  Differ d;
  Scene s = frame();
  Op clip = fill(0, 0, 100, 100);
  clip.Kind = KindPushClip;
  Op pop;
  pop.Kind = KindPopClip;
  Op rot = fill(10, 10, 10, 10);
  s.Ops = {clip, rot, pop};
  step(d, s);
  // The op inside becomes rotated: the clip itself now encloses a reshaped op.
  s.Ops[1].Transform = Affine::Rotation(10);
  auto [dmg, ok] = step(d, s);
  ASSERT_TRUE(ok);
  ASSERT_EQ(dmg.size(), 1u);
  EXPECT_EQ(dmg[0], IntRect::Of(0, 0, 100, 100));  // the clip op's bounds too
}

TEST(Differ, ReleaseKeepsSettings) {
  Differ d;
  d.Reach = 2;
  d.Wide = true;
  Scene s = frame();
  s.Ops = {fill(0, 0, 1, 1)};
  step(d, s);
  d.Release();
  EXPECT_EQ(d.Reach, 2);
  EXPECT_TRUE(d.Wide);
  EXPECT_FALSE(d.Diff(s).second);
  EXPECT_EQ(d.Bounds()[0], IntRect::Of(-2, -2, 3, 3).Intersect(IntRect::Of(0, 0, 200, 200)));
}

}  // namespace
}  // namespace ruvo::scene
