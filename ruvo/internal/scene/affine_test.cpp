/*
 * Tests the transforms first, then the code that relies on them: the stack of rounded clips, clip
 * shapes, the reshape check and the folding of translations into geometry. Results that floats can
 * hold exactly are compared with equality, while round trips through an inverse get a tolerance.
 * The clip tests share clipOp, and ClipCorners keeps state between pushes, so Pop and Reset
 * separate their cases. The last test switches folding on for the whole process and does not
 * switch it off.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ruvo/internal/scene/clip.h"

namespace ruvo::scene {
namespace {

TEST(Affine, RotationsAreExact) {
  struct Case {
    double deg;
    Affine want;
  } cases[] = {
      {0, Affine{}},
      {360, Affine{}},
      {-720, Affine{}},
      {90, Affine::Matrix(0, 1, -1, 0, 0, 0)},
      {-270, Affine::Matrix(0, 1, -1, 0, 0, 0)},
      {-90, Affine::Matrix(0, -1, 1, 0, 0, 0)},
      {180, Affine::Matrix(-1, 0, 0, -1, 0, 0)},
      {-180, Affine::Matrix(-1, 0, 0, -1, 0, 0)},
      {540, Affine::Matrix(-1, 0, 0, -1, 0, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(Affine::Rotation(c.deg), c.want) << c.deg;
  auto [x, y] = Affine::Rotation(90).Point(1, 0);
  // Exact zero is expected: a computed cosine of 90 degrees would leave a tiny remainder here.
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 1);
  Affine r30 = Affine::Rotation(30);
  EXPECT_EQ(r30.A, float(std::cos(M_PI / 6)));
  EXPECT_EQ(r30.B, float(std::sin(M_PI / 6)));
  EXPECT_EQ(r30.C, -float(std::sin(M_PI / 6)));
}

TEST(Affine, IdentityIsUnset) {
  EXPECT_FALSE(Affine::Translation(0, 0).Set);
  EXPECT_FALSE(Affine::Scaling(1, 1).Set);
  EXPECT_FALSE(Affine::Matrix(1, 0, 0, 1, 0, 0).Set);
  EXPECT_FALSE(Affine::Translation(3, 4).Mul(Affine::Translation(-3, -4)).Set);
  // 2 · 0.5 is exactly 1 in binary, so the product is recognised as the identity and comes back
  // unset.
  EXPECT_FALSE(Affine::Scaling(2, 2).Mul(Affine::Scaling(0.5f, 0.5f)).Set);
  EXPECT_FALSE(Affine::Projective(1, 0, 0, 1, 0, 0, 0, 0).Set);
  Affine t = Affine::Translation(3, 4);
  EXPECT_EQ(t, (Affine{1, 0, 0, 1, 3, 4, 0, 0, true, false}));
  EXPECT_EQ(Affine{}.Mul(t), t);
  EXPECT_EQ(t.Mul(Affine{}), t);
}

TEST(Affine, MulAppliesRightFirst) {
  Affine s = Affine::Scaling(2, 3), t = Affine::Translation(10, 20);
  auto [x, y] = s.Mul(t).Point(1, 1);  // translate, then scale
  // Translating first gives (11, 21), and scaling by (2, 3) makes (22, 63). The other order gives
  // (2 + 10, 3 + 20).
  EXPECT_EQ(x, 22);
  EXPECT_EQ(y, 63);
  auto [x2, y2] = t.Mul(s).Point(1, 1);
  EXPECT_EQ(x2, 12);
  EXPECT_EQ(y2, 23);
}

TEST(Affine, Inverses) {
  auto [bad, ok] = Affine::Scaling(0, 1).Inverse();
  EXPECT_FALSE(ok);
  EXPECT_FALSE(bad.Set);
  auto [u, uok] = Affine{}.Inverse();
  EXPECT_TRUE(uok);
  EXPECT_FALSE(u.Set);
  // The determinant is 2·3 - (-1)·1 = 7, and sevenths are not exact in binary, hence the tolerance
  // on the way back.
  Affine m = Affine::Matrix(2, 1, -1, 3, 5, -7);
  auto [inv, iok] = m.Inverse();
  ASSERT_TRUE(iok);
  auto [px, py] = m.Point(3, 4);
  auto [qx, qy] = inv.Point(px, py);
  EXPECT_NEAR(qx, 3, 1e-5);
  EXPECT_NEAR(qy, 4, 1e-5);
  // Inverse of a scaling by 4 is exactly a scaling by 0.25.
  EXPECT_EQ(Affine::Scaling(4, 4).Inverse().first, Affine::Scaling(0.25f, 0.25f));

  Affine p = Affine::Projective(1, 0, 0, 1, 0, 0, 0.001f, 0);
  auto [pinv, pok] = p.Inverse();
  ASSERT_TRUE(pok);
  // Here w is 1 + 0.001·100 = 1.1, so the forward point really is divided.
  auto [ax, ay] = p.Point(100, 50);
  auto [bx, by] = pinv.Point(ax, ay);
  EXPECT_NEAR(bx, 100, 1e-3);
  EXPECT_NEAR(by, 50, 1e-3);
  // The G terms cancel in the product, so even a projective round trip ends as the unset identity.
  EXPECT_EQ(p.Mul(pinv).Set, false);
  // A projective matrix with a determinant below 1e-12.
  Affine tiny = Affine::Projective(1e-7f, 0, 0, 1e-7f, 0, 0, 1e-7f, 0);
  // The determinant is about 1e-7 · 1e-7 = 1e-14, not zero but under the limit.
  EXPECT_FALSE(tiny.Inverse().second);
  EXPECT_FALSE(tiny.Inverse().first.Set);
}

TEST(Affine, PerspectivePointsAndBounds) {
  Affine p = Affine::Projective(1, 0, 0, 1, 0, 0, -0.01f, 0);
  EXPECT_TRUE(p.Perspective());
  // w = 1 − 0.01·200 = −1: divided by 0.000001 instead.
  auto [x, y] = p.Point(200, 1);
  EXPECT_EQ(x, 200 / 0.000001f);
  EXPECT_EQ(y, 1 / 0.000001f);
  EXPECT_EQ(p.W(200, 1), -1);
  EXPECT_EQ(Affine{}.W(5, 5), 1);
  // At x = 150 w is 1 - 1.5 = -0.5, so the fixed large rectangle is returned.
  EXPECT_EQ(p.Bounds({0, 0, 150, 10}), (Rect{-1000000, -1000000, 2000000, 2000000}));
  // At x = 50 w is 0.5, which puts the right edge at 100; the left edge has w = 1 and stays at 0.
  Rect b = p.Bounds({0, 0, 50, 10});
  EXPECT_EQ(b.X, 0);
  EXPECT_EQ(b.W, 50 / 0.5f);
  // Behind: negative w0 with a projective row.
  Affine behind = Affine::Projective(1, 0, 0, 1, 0, 0, 0.5f, 0, true);
  EXPECT_TRUE(behind.Behind);
  EXPECT_EQ(behind.W(0, 0), -1);
  // Negative w0 without a projective row collapses.
  EXPECT_EQ(Affine::Projective(2, 0, 0, 2, 0, 0, 0, 0, true), Affine::Collapsed());
  // The numbers are those of the identity, yet with the behind flag the result must not come back
  // as an unset transform.
  EXPECT_EQ(Affine::Projective(1, 0, 0, 1, 0, 0, 0, 0, true), Affine::Collapsed());
}

TEST(Affine, BoundsOfScaledAndRotated) {
  EXPECT_EQ(Affine::Scaling(-2, 1).Bounds({1, 1, 2, 2}), (Rect{-6, 1, 4, 2}));
  // A quarter turn takes (x, y) to (-y, x), so a height of 20 becomes x from -20 to 0 and a width
  // of 10 becomes the height.
  Rect b = Affine::Rotation(90).Bounds({0, 0, 10, 20});
  EXPECT_EQ(b, (Rect{-20, 0, 20, 10}));
  EXPECT_EQ(Affine{}.Bounds({1, 2, 3, 4}), (Rect{1, 2, 3, 4}));
}

TEST(Affine, PixelsVectorAtTranslation) {
  Affine t = Affine::Translation(3, 4).Pixels(2);
  EXPECT_EQ(t, Affine::Translation(6, 8));
  EXPECT_FALSE(Affine{}.Pixels(2).Set);
  Affine p = Affine::Projective(1, 0, 0, 1, 1, 1, 0.5f, 0.25f).Pixels(2);
  EXPECT_EQ(p.G, 0.25f);
  EXPECT_EQ(p.H, 0.125f);
  auto [x, y, ok] = Affine::Translation(3, 4).Translation();
  EXPECT_TRUE(ok);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 4);
  EXPECT_FALSE(std::get<2>(Affine{}.Translation()));
  EXPECT_FALSE(std::get<2>(Affine::Scaling(2, 2).Translation()));
  // The position (100, 100) has no influence, as there is no projective row.
  auto [vx, vy] = Affine::Scaling(2, 3).VectorAt(100, 100, 1, 1);
  EXPECT_EQ(vx, 2);
  EXPECT_EQ(vy, 3);
  EXPECT_EQ(Affine{}.VectorAt(0, 0, 5, 6), std::make_pair(5.0f, 6.0f));
}

TEST(Affine, NonFiniteInputsCollapse) {
  float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(Affine::Translation(NAN, 0), Affine::Collapsed());
  EXPECT_EQ(Affine::Scaling(inf, 1), Affine::Collapsed());
  EXPECT_EQ(Affine::Rotation(NAN), Affine::Collapsed());
  EXPECT_EQ(Affine::Rotation(double(inf)), Affine::Collapsed());
  EXPECT_EQ(Affine::Projective(1, 0, 0, 1, 0, 0, NAN, 0), Affine::Collapsed());
  // A product that overflows keeps every stored number finite.
  Affine big = Affine::Scaling(3e38f, 3e38f);
  // 3e38 · 3e38 is infinite in a float, and the whole product collapses instead of keeping one bad
  // number.
  Affine prod = big.Mul(big);
  EXPECT_EQ(prod, Affine::Collapsed());
  EXPECT_FALSE(Affine::Collapsed().Inverse().second);
  EXPECT_EQ(Affine::Projective(1, 0, 0, 1, 0, 0, 0.5f, 0).Pixels(0), Affine::Collapsed());
}

TEST(FromMatrix, NormalisesAndRefuses) {
  // Everything is divided by the last entry: 2/2 gives the unit diagonal, 4/2 and 6/2 the offsets.
  double m[9] = {2, 0, 4, 0, 2, 6, 0, 0, 2};
  auto [t, ok] = FromMatrix(m);
  ASSERT_TRUE(ok);
  EXPECT_EQ(t, Affine::Translation(2, 3));
  double z[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1e-13};
  EXPECT_FALSE(FromMatrix(z).second);
  double huge[9] = {1e300, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_FALSE(FromMatrix(huge).second);
  double neg[9] = {1, 0, 0, 0, 1, 0, 0, 0, -1};
  auto [c, cok] = FromMatrix(neg);
  // A negative w without a projective row is a valid collapsed result, not a refusal.
  EXPECT_TRUE(cok);
  EXPECT_EQ(c, Affine::Collapsed());
  double negp[9] = {1, 0, 0, 0, 1, 0, 0.5, 0, -2};
  auto [b, bok] = FromMatrix(negp);
  EXPECT_TRUE(bok);
  EXPECT_TRUE(b.Behind);
  // Entries are divided by |-2|, so 0.5 becomes 0.25 and 1 becomes 0.5; the sign survives only in
  // Behind.
  EXPECT_EQ(b.G, 0.25f);
  EXPECT_EQ(b.A, 0.5f);
}

// Builds a clip push with square corners and no transform unless told otherwise.
Op clipOp(Rect r, std::array<float, 4> radii = {}, Affine t = {}) {
  Op op;
  op.Kind = KindPushClip;
  op.Rect = r;
  op.Radii = radii;
  op.Transform = t;
  return op;
}

TEST(ClipCorners, Push) {
  ClipCorners cc;
  // Push answers -1 when no open clip's rounded corner matters to the new one, as for this first
  // clip, and 0 when that of the first open clip does.
  EXPECT_EQ(cc.Push(clipOp({0, 0, 100, 100}, {10, 10, 10, 10})), -1);
  // In the straight middle of the rounded parent.
  EXPECT_EQ(cc.Push(clipOp({20, 0, 60, 100})), -1);
  // Removes only the clip pushed last; the rounded parent stays open for the next case.
  cc.Pop();
  // Overlapping the parent's top-left corner square (side 11).
  EXPECT_EQ(cc.Push(clipOp({5, 5, 20, 20})), 0);
  cc.Pop();
  // Just past the square: x from 11.
  EXPECT_EQ(cc.Push(clipOp({11, 0, 20, 20})), -1);
  cc.Pop();
  // Continuous corners reach 10·1.528665 + 1.
  cc.Reset();
  Op cont = clipOp({0, 0, 100, 100}, {10, 10, 10, 10});
  cont.Continuous = true;
  cc.Push(cont);
  // The corners now reach 15.28665 + 1 = 16.28665, so x = 15 touches one, though it would clear
  // the side of 11 that plain corners have.
  EXPECT_EQ(cc.Push(clipOp({15, 0, 20, 20})), 0);
  cc.Reset();
  // A transformed parent never matches.
  cc.Push(clipOp({0, 0, 100, 100}, {10, 10, 10, 10}, Affine::Scaling(2, 2)));
  EXPECT_EQ(cc.Push(clipOp({0, 0, 20, 20})), -1);
  // A pure translation is folded first: the parent counts.
  cc.Reset();
  cc.Push(clipOp({0, 0, 100, 100}, {10, 10, 10, 10}, Affine::Translation(50, 50)));
  // The folded parent starts at (50, 50), and this clip lies in its top-left corner square.
  EXPECT_EQ(cc.Push(clipOp({50, 50, 5, 5})), 0);
  // Empty area: −1.
  EXPECT_EQ(cc.Push(clipOp({500, 500, 5, 5})), -1);
  cc.Reset();
  cc.Pop();  // nothing open: ignored
  EXPECT_EQ(cc.Size(), 0u);
}

TEST(ClipShape, TranslatedGradientClipFolds) {
  Op op = clipOp({0, 0, 20, 20}, {}, Affine::Translation(5, 7));
  op.Paint = PaintLinear;
  op.Gradient = {0, 0, 10, 0};
  op.Color = {255, 0, 0, 255};
  std::vector<Stop> stops;
  ClipShape cs = ClipShapeOf(op, stops);
  EXPECT_EQ(cs.Rect, (Rect{5, 7, 20, 20}));
  EXPECT_FALSE(cs.Transform.Set);
  // Both end points of a linear gradient move by (5, 7), so it stays in place relative to the
  // rectangle.
  EXPECT_EQ(cs.Gradient, (std::array<float, 4>{5, 7, 15, 7}));
  EXPECT_TRUE(cs.Masks());
  EXPECT_TRUE(cs.Same(ClipShapeOf(op, stops)));
  Op plain = clipOp({1, 2, 3, 4});
  plain.Color = {1, 1, 1, 1};  // not read without a paint
  ClipShape p = ClipShapeOf(plain, stops);
  EXPECT_FALSE(p.Masks());
  EXPECT_EQ(p.Color, (Color{}));
  Op nan = clipOp({NAN, 0, 1, 1});
  // NaN is unequal to itself, so such a shape does not even match one made from the same op.
  EXPECT_FALSE(ClipShapeOf(nan, stops).Same(ClipShapeOf(nan, stops)));
}

TEST(ClipShape, StopsAndMask) {
  std::vector<Stop> stops(40);
  for (int i = 0; i < 40; i++) stops[size_t(i)] = {Color{uint8_t(i), 0, 0, 255}, float(i) / 40};
  Op op = clipOp({0, 0, 10, 10});
  op.Paint = PaintStops;
  op.Stops = {0, 40};
  auto img = NewImageRGBA(2, 2, std::vector<uint8_t>(16, 255));
  op.Image = img;
  op.Src = {0, 0, 2, 2};
  ClipShape cs = ClipShapeOf(op, stops);
  // A shape keeps at most 32 of the 40 stops.
  EXPECT_EQ(cs.Stops.size(), 32u);
  EXPECT_EQ(cs.Mask, img);
  EXPECT_EQ(cs.MaskVersion, 1u);
  img->Changed();
  // The image pointer is still the same, so the difference must come from the version noted when
  // cs was made.
  EXPECT_FALSE(cs.Same(ClipShapeOf(op, stops)));
  op.Stops = {30, 50};
  // The range 30 to 50 runs past the 40 stops and yields none, not the ten that exist.
  EXPECT_TRUE(ClipShapeOf(op, stops).Stops.empty());
}

TEST(Reshaped, Kinds) {
  Scene s;
  Glyph g;
  s.Glyphs = {g, g};
  s.Glyphs[1].Transform = Affine::Rotation(10);
  Op run;
  run.Kind = KindGlyphs;
  // End is exclusive, so this run holds only the plain glyph; with an end of 2 it takes in the
  // rotated one.
  run.Start = 0, run.End = 1;
  EXPECT_FALSE(Reshaped(s, run));
  run.End = 2;
  EXPECT_TRUE(Reshaped(s, run));
  run.End = 3;  // beyond the list
  EXPECT_FALSE(Reshaped(s, run));
  Op fill;
  fill.Transform = Affine::Translation(3, 3);
  // Moving a shape does not reshape it, while the scaling below does.
  EXPECT_FALSE(Reshaped(s, fill));
  fill.Transform = Affine::Scaling(2, 2);
  EXPECT_TRUE(Reshaped(s, fill));
  EffectOp e;
  // The effect covers only glyph 1, the rotated one, and fx.Start is the effect's index in the
  // scene.
  e.Glyphs = {1, 2};
  s.Effects.push_back(e);
  Op fx;
  fx.Kind = KindEffect;
  fx.Start = 0;
  EXPECT_TRUE(Reshaped(s, fx));
  // There is a single effect, so index 1 is out of range and answers false.
  fx.Start = 1;
  EXPECT_FALSE(Reshaped(s, fx));
}

TEST(Fold, TranslationsFoldIntoGeometry) {
  Scene s;
  s.Width = s.Height = 100;
  Glyph g;
  g.X = 3.5f;
  g.Y = -2.5f;
  s.Glyphs = {g};
  Op run;
  run.Kind = KindGlyphs;
  run.Start = 0, run.End = 1;
  run.Transform = Affine::Translation(10.5f, 0);
  s.Ops = {run};
  TranslationFolder f;
  // Compares addresses: with nothing to fold, the input scene itself is returned and not a copy.
  EXPECT_EQ(&f.FoldAlways(s), &s);  // a half-pixel run does not fold
  s.Ops[0].Transform = Affine::Translation(10, 0);
  Op shadow;
  shadow.Kind = KindShadow;
  shadow.Rect = {1, 1, 5, 5};
  shadow.Cast = {2, 2, 3, 3};
  shadow.Transform = Affine::Translation(1.5f, 2.5f);
  s.Ops.push_back(shadow);
  Op img;
  img.Kind = KindImage;
  img.Transform = Affine::Translation(0.5f, 0);
  s.Ops.push_back(img);
  Op fill;
  fill.Paint = PaintRadial;
  fill.Gradient = {1, 1, 5, 0};
  fill.Transform = Affine::Translation(2, 3);
  s.Ops.push_back(fill);
  const Scene& out = f.FoldAlways(s);
  ASSERT_NE(&out, &s);
  // 3.5 + 10 = 13.5 rounds to 14, and -2.5 rounds to -3.
  EXPECT_EQ(out.Glyphs[0].X, 14);
  EXPECT_EQ(out.Glyphs[0].Y, -3);  // halves away from zero
  EXPECT_FALSE(out.Ops[0].Transform.Set);
  EXPECT_EQ(out.Ops[1].Rect, (Rect{2.5f, 3.5f, 5, 5}));
  EXPECT_EQ(out.Ops[1].Cast, (Rect{3.5f, 4.5f, 3, 3}));
  EXPECT_TRUE(out.Ops[2].Transform.Set);  // a half-pixel image keeps its transform
  // For a radial gradient only the first two numbers move, by (2, 3); the last two stay, unlike
  // the end point of a linear one.
  EXPECT_EQ(out.Ops[3].Gradient, (std::array<float, 4>{3, 4, 5, 0}));
  // The input scene is not written.
  EXPECT_EQ(s.Glyphs[0].X, 3.5f);
  EXPECT_TRUE(s.Ops[0].Transform.Set);
  // Folding is off by default for the process and switches on once.
  if (!FoldingOn()) {
    EXPECT_EQ(&f.Fold(s), &s);
  }
  FoldTranslations();
  EXPECT_TRUE(FoldingOn());
  EXPECT_NE(&f.Fold(s), &s);
}

}  // namespace
}  // namespace ruvo::scene
