// Transforms, writing direction, grid placement, clips and masks, painting
// extras and scrolling of elements, and the image, icon and web view
// constructors.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <limits>

#include "ruvo/internal/scene/clip.h"
#include "ruvo/ui/bitmap.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {

namespace {

[[noreturn]] void notFinite() { throw Misuse("ui: transform values must be finite"); }

// Constructors and setters check their input here, so a NaN or infinity throws at the call that
// passed it and is not stored in a node.
void finite(float a) {
  if (!std::isfinite(a)) notFinite();
}
void finite(float a, float b) {
  if (!std::isfinite(a) || !std::isfinite(b)) notFinite();
}

// A Transform is either flat, with d3 null and the matrix in m, or 3D, with d3 set and m left at
// its default. The other methods test d3 first to tell which one they have.
Transform of(const scene::Affine& m) { return Transform{m, nullptr}; }
Transform of3(const mat4& m) { return Transform{{}, std::make_shared<const mat4>(m)}; }

bool finiteAll(const mat4& m) {
  return std::all_of(m.begin(), m.end(), [](float v) { return std::isfinite(v); });
}

// The product a × b of two 2D transforms (b applied first) checked for
// overflow: every coefficient must stay a finite 32-bit float.
void checkProduct(const scene::Affine& a, const scene::Affine& b) {
  // An unset matrix stands for the identity, so the product is just the other operand and cannot
  // overflow.
  if (!a.Set || !b.Set) return;
  auto rows = [](const scene::Affine& t, double m[9]) {
    m[0] = t.A, m[1] = t.C, m[2] = t.X;
    m[3] = t.B, m[4] = t.D, m[5] = t.Y;
    m[6] = t.G, m[7] = t.H, m[8] = t.W0();
  };
  double ma[9], mb[9];
  rows(a, ma);
  rows(b, mb);
  constexpr double kMax = std::numeric_limits<float>::max();
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) {
      // Summed in double so that an overflow of float shows up as a plain large number: scaling by
      // 1e30 twice gives 1e60, finite here but over the float maximum of about 3.4e38.
      double v = ma[r * 3] * mb[c] + ma[r * 3 + 1] * mb[3 + c] + ma[r * 3 + 2] * mb[6 + c];
      if (!std::isfinite(v) || std::fabs(v) > kMax) notFinite();
    }
}

// The animation type is the motion subsystem's; its durations are checked
// whenever that type is part of the build.
template <class A>
concept timed = requires(const A& a) {
  a.Duration.count();
  a.Delay.count();
};
template <class A>
bool negativeDurations(const A* a) {
  // An animation type without both Duration and Delay compiles to false, so callers need no
  // condition of their own. A null animation also counts as not negative.
  if constexpr (timed<A>)
    return a && (a->Duration.count() < 0 || a->Delay.count() < 0);
  else
    return false;
}

bool defaultOptions(const ScrollIntoViewOptions& o) {
  return o.Block == ScrollNearest && o.Inline == ScrollNearest && !o.Animation;
}

// The stored half is the enum value plus one, which keeps it apart from a half of 0. It has to fit
// in four bits, because the callers pack two halves into one byte.
uint8_t snapHalf(Align a) {
  if (a > AlignEnd) throw Misuse("ui: snap alignments are Start, Center or End");
  return uint8_t(uint8_t(a) + 1);
}

}  // namespace

// These flags belong to the runtime and not to one node. The setters here turn one on when a node
// first uses the feature and do not turn it off again.
geomFeatures& geomInstalled(const node* n) { return n->c->rt->geom.installed; }

// ---- Transform ----

mat4 Transform::mat4() const {
  // Row-major, with translation in the last column. A flat matrix is widened by giving z an
  // identity row and column, so depth passes through unchanged.
  if (d3) return *d3;
  if (m.Set)
    return {m.A, m.C, 0, m.X, m.B, m.D, 0, m.Y, 0, 0, 1, 0, m.G, m.H, 0, m.W0()};
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Applies this transform first and u second, so the product is u × this. Translation(10,
// 0).Then(Scaling(2, 2)) takes x = 0 to 20, while the opposite order takes it to 10.
Transform Transform::Then(const Transform& u) const {
  if (!d3 && !u.d3) {
    checkProduct(u.m, m);
    return of(u.m.Mul(m));
  }
  // One 3D operand is enough to bring both to 4 × 4; the result then stays 3D even if its depth
  // terms cancel out.
  ui::mat4 a = u.mat4(), b = mat4(), r{};
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      float acc = 0;
      for (int k = 0; k < 4; k++) acc = std::fmaf(a[size_t(i * 4 + k)], b[size_t(k * 4 + j)], acc);
      r[size_t(i * 4 + j)] = acc;
    }
  // Checked after the fact, unlike the flat case: once a sum becomes infinite or NaN, adding
  // further terms cannot make it finite again.
  if (!finiteAll(r)) notFinite();
  return of3(r);
}

// Projects the element's z = 0 plane to 2D: the z row and column are dropped and the rest is
// divided by |w|. Moving 50 towards a viewer at distance 100 gives w = 1 - 50/100 = 0.5, so A and
// D become 2 and the element is drawn twice as large.
scene::Affine Transform::flat() const {
  if (!d3) return m;
  const ui::mat4& M = *d3;
  float w = M[15];
  // w is the divisor at the local origin. Zero or NaN leaves nothing to divide by; negative
  // without perspective terms means that every point of the plane lies behind the viewer. Moving
  // 200 towards a viewer at distance 100 gives w = -1 and collapses this way.
  if (w == 0 || std::isnan(w) || (w < 0 && M[12] == 0 && M[13] == 0)) return scene::Affine::Collapsed();
  float aw = std::fabs(w);
  // Dividing by |w| and not by w leaves the signs of the coefficients alone; a negative w is
  // carried by Behind further down.
  float c[8] = {M[0] / aw, M[4] / aw, M[1] / aw, M[5] / aw, M[3] / aw, M[7] / aw, M[12] / aw, M[13] / aw};
  for (float v : c)
    if (!std::isfinite(v)) return scene::Affine::Collapsed();
  scene::Affine t{c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], true, false};
  // An exact identity goes back to the unset form, so that transformAt can take its short path.
  // Perspective alone, with no depth or tilt, ends up here.
  if (t.A == 1 && t.D == 1 && t.B == 0 && t.C == 0 && t.X == 0 && t.Y == 0 && t.G == 0 && t.H == 0)
    t = scene::Affine{};
  if (w < 0) {
    // Tested again after the division, which can underflow a tiny perspective term to zero.
    // Without such a term no part of the plane comes in front of the viewer.
    if (!t.Set || !t.Projecting()) return scene::Affine::Collapsed();
    t.Behind = true;
  }
  return t;
}

// Compares the sign of the full determinant with that of the 3 × 3 matrix left without the z row
// and column. RotationY(180) has 1 and -1, so it faces away; RotationY(60) has 1 and 0.5, so it
// does not. A mirror in x flips both signs and still faces the viewer. Flat transforms return
// false at once.
bool Transform::facesAway() const {
  if (!d3) return false;
  const ui::mat4& f = *d3;
  double m[16];
  for (int i = 0; i < 16; i++) m[i] = f[size_t(i)];
  auto at = [&](int r, int c) { return m[r * 4 + c]; };
  // The 3 × 3 determinant of rows r0..r2 and columns c0..c2.
  auto det3 = [&](int r0, int r1, int r2, int c0, int c1, int c2) {
    return at(r0, c0) * (at(r1, c1) * at(r2, c2) - at(r1, c2) * at(r2, c1)) -
           at(r0, c1) * (at(r1, c0) * at(r2, c2) - at(r1, c2) * at(r2, c0)) +
           at(r0, c2) * (at(r1, c0) * at(r2, c1) - at(r1, c1) * at(r2, c0));
  };
  // Cofactor expansion along column 3.
  double d4 = 0;
  // Row r lists the three rows that remain when row r is struck out for its cofactor.
  const int rows[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
  for (int r = 0; r < 4; r++) {
    double minor = det3(rows[r][0], rows[r][1], rows[r][2], 0, 1, 2);
    double sign = (r + 3) % 2 == 0 ? 1 : -1;
    d4 += sign * at(r, 3) * minor;
  }
  // A singular matrix squashes space flat, so there is no front or back to tell apart.
  if (d4 == 0) return false;
  double d3v = det3(0, 1, 3, 0, 1, 3);
  return d3v * d4 < 0;
}

Transform Translation(float x, float y) {
  finite(x, y);
  scene::FoldTranslations();
  return of(scene::Affine::Translation(x, y));
}

Transform Translation3D(float x, float y, float z) {
  finite(x, y);
  finite(z);
  // Without depth the result stays flat, which spares later products the 4 × 4 path.
  if (z == 0) return Translation(x, y);
  if (x != 0 || y != 0) scene::FoldTranslations();
  return of3({1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1});
}

Transform Scaling(float sx, float sy) {
  finite(sx, sy);
  return of(scene::Affine::Scaling(sx, sy));
}

Transform Rotation(float degrees) {
  finite(degrees);
  return of(scene::Affine::Rotation(degrees));
}

Transform Skewing(float ax, float ay) {
  finite(ax, ay);
  // Angles are in degrees. A skew of 45 in x gives tx = 1, so a point moves right by its own y.
  // The tangents are checked once more because narrowing them to float could overflow.
  float tx = float(std::tan(M_PI * double(ax) / 180)), ty = float(std::tan(M_PI * double(ay) / 180));
  finite(tx, ty);
  if (tx == 0 && ty == 0) return {};
  return of(scene::Affine::Matrix(1, ty, tx, 1, 0, 0));
}

// Stays a 3D transform at any angle, even 0; flat() is what reduces it to 2D for drawing.
Transform RotationX(float degrees) {
  finite(degrees);
  double r = double(degrees) * M_PI / 180;
  float c = float(std::cos(r)), s = float(std::sin(r));
  return of3({1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, 0, 0, 1});
}

Transform RotationY(float degrees) {
  finite(degrees);
  double r = double(degrees) * M_PI / 180;
  float c = float(std::cos(r)), s = float(std::sin(r));
  return of3({c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1});
}

Transform Perspective(float d) {
  finite(d);
  if (!(d > 0)) throw Misuse("ui: Perspective's distance must be positive");
  // Puts -1/d in the w row, so a point at depth z is divided by 1 - z/d: at z = d/2 it doubles in
  // size, and at z = d the divisor reaches zero.
  return of3({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1 / d, 1});
}

Rect transformRect(const scene::Affine& m, Rect r) {
  scene::Rect b = m.Bounds({r.X, r.Y, r.W, r.H});
  return {b.X, b.Y, b.W, b.H};
}

// ---- the side record ----

clipping& nodeGeom::clipping() {
  if (!clip) clip = std::make_unique<ui::clipping>();
  if (!clipLive) {
    // The layer vector is set aside, emptied and put back so that its allocated memory outlives
    // the reset.
    std::vector<Mask> keep = std::move(clip->layers);
    keep.clear();
    *clip = ui::clipping{};
    clip->layers = std::move(keep);
    clipLive = true;
  }
  return *clip;
}

// Resets the record for reuse but keeps the memory of the track vectors and the clip. The tracks
// are emptied here, while the clip keeps its old contents until clipping() finds clipLive unset
// and wipes them.
void nodeGeom::clear() {
  std::vector<Track> c = std::move(cols), r = std::move(rows);
  std::unique_ptr<ui::clipping> keepClip = std::move(clip);
  c.clear();
  r.clear();
  *this = nodeGeom{};
  cols = std::move(c);
  rows = std::move(r);
  clip = std::move(keepClip);
}

// Returns a changed copy, so the track it is called on stays as it was. A negative minimum counts
// as 0.
Track Track::Min(float m) const {
  Track t = *this;
  t.min = std::max(m, 0.0f);
  return t;
}

Track Track::MinContent() const {
  Track t = *this;
  // Takes effect on kind 2 alone, the kind that Columns and GridRows create; on other tracks the
  // flag ends up false.
  t.minContent = kind == 2;
  return t;
}

// ---- transforms and coordinates ----

namespace {
// Each call is applied after those before it, so order matters: Translate(10, 0) then Scale(2, 2)
// moves the element by 20. Then() throws on overflow before the assignment, which leaves the old
// transform in place.
node* compose(node* n, const Transform& t) {
  nodeGeom& g = n->sideFor<nodeGeom>();
  g.transform = g.transform.Then(t);
  return n;
}
}  // namespace

node* node::Transform(const ui::Transform& t) {
  nodeGeom& g = sideFor<nodeGeom>();
  g.transform = t;
  // Setting a transform replaces all earlier steps, including the percentages kept outside the
  // matrix. The origin is left as it was.
  g.translatePct = {0, 0};
  return this;
}
node* node::Translate(float x_, float y_) { return compose(this, Translation(x_, y_)); }
node* node::Scale(float x_, float y_) { return compose(this, Scaling(x_, y_)); }
node* node::Skew(float x_, float y_) { return compose(this, Skewing(x_, y_)); }
node* node::RotateX(float degrees) { return compose(this, RotationX(degrees)); }
node* node::RotateY(float degrees) { return compose(this, RotationY(degrees)); }
node* node::TranslateZ(float z) { return compose(this, Translation3D(0, 0, z)); }
node* node::Perspective(float d) { return compose(this, ui::Perspective(d)); }
node* node::Rotate(float degrees) {
  finite(degrees);
  // An icon keeps its angle apart from the transform, and a later call replaces it where other
  // elements add the rotations up. This path does not reach Rotation(), hence the check at the
  // top.
  if (ls.kind == kindIcon) {
    sideFor<nodeGeom>().rotate = degrees;
    return this;
  }
  return compose(this, Rotation(degrees));
}
// Percentages are summed and kept, because the element's size is not known until layout;
// transformAt turns them into lengths. They apply after all other steps, wherever they stand in
// the chain.
node* node::TranslatePercent(float x_, float y_) {
  finite(x_, y_);
  nodeGeom& g = sideFor<nodeGeom>();
  g.translatePct[0] += x_;
  g.translatePct[1] += y_;
  scene::FoldTranslations();
  return this;
}
node* node::TransformOrigin(float x_, float y_) {
  finite(x_, y_);
  nodeGeom& g = sideFor<nodeGeom>();
  // Fractions of the element's size, so 0, 0 is the top left corner. Until this is called
  // transformAt uses 0.5, 0.5, the centre.
  g.originX = x_;
  g.originY = y_;
  g.originSet = true;
  return this;
}
node* node::BackfaceHidden() { return backface = true, this; }

// Gives the matrix from local to parent coordinates for an element placed at px, py. It reads w
// and h, so layout must have set them.
scene::Affine node::transformAt(float px, float py) const {
  scene::Affine place = scene::Affine::Translation(px, py);
  const nodeGeom* g = sideOf<nodeGeom>();
  if (!g) return place;
  scene::Affine t = g->transform.flat();
  if (g->translatePct[0] != 0 || g->translatePct[1] != 0)
    t = scene::Affine::Translation(g->translatePct[0] / 100 * w, g->translatePct[1] / 100 * h).Mul(t);
  if (!t.Set) return place;
  float ox = (g->originSet ? g->originX : 0.5f) * w, oy = (g->originSet ? g->originY : 0.5f) * h;
  // About the pivot, then placed: local → pivot-centred → transformed → parent.
  return scene::Affine::Translation(px + ox, py + oy).Mul(t).Mul(scene::Affine::Translation(-ox, -oy));
}

Rect node::LayoutBounds() {
  if (!liveEngine(this)) return {};
  return {st->x, st->y, st->w, st->h};
}

Point node::LocalToWindow(float px, float py) {
  if (!liveEngine(this)) return {};
  auto [wx, wy] = st->world.Point(px, py);
  return {wx, wy};
}

// The third field tells a real 0, 0 from a failure, which is a node that is not live or a world
// matrix without an inverse, such as one scaled to nothing.
LocalPoint node::WindowToLocal(float px, float py) {
  if (!liveEngine(this)) return {0.0f, 0.0f, false};
  auto [inv, ok] = st->world.Inverse();
  if (!ok) return {0.0f, 0.0f, false};
  auto [lx, ly] = inv.Point(px, py);
  return {lx, ly, true};
}

std::pair<float, float> state::local(float px, float py) const {
  auto [inv, ok] = world.Inverse();
  // There is no success flag here as there is in WindowToLocal: a matrix without an inverse gives
  // the same 0, 0 as a point on the origin.
  if (!ok) return {0, 0};
  return inv.Point(px, py);
}

// Returns false, with r and radius untouched, when there is neither an inset nor a mask, or when
// the parent is a text element. A mask without an inset clips to the full box with square corners.
bool node::selfClip(Rect& r, float& radius) const {
  const nodeGeom* g = sideOf<nodeGeom>();
  const ui::clipping* cl = g ? g->clippingOf() : nullptr;
  if (!cl || (!cl->insetSet && cl->mask == 0)) return false;
  if (parent && parent->ls.kind == kindText) return false;
  if (!cl->insetSet) {
    r = {0, 0, w, h};
    radius = 0;
    return true;
  }
  float t = cl->inset[0], rt = cl->inset[1], b = cl->inset[2], l = cl->inset[3];
  // Top and bottom are percentages of the height, left and right of the width; the radius stays in
  // points. 10 percent all round on 200 × 100 gives a rectangle at 20, 10 of size 160 × 80. Insets
  // that meet or cross leave a size of 0.
  if (cl->percent) t = t * h / 100, rt = rt * w / 100, b = b * h / 100, l = l * w / 100;
  r = {l, t, std::max(0.0f, w - rt - l), std::max(0.0f, h - t - b)};
  radius = cl->radius;
  return true;
}

// ---- writing direction and logical sides ----

void node::setDir(bool rtl, bool given) {
  bool was = ls.dir & 0x1;
  ls.dir = uint8_t((rtl ? 0x1 : 0) | (given ? 0x2 : 0));
  // Returning here also ends the walk down the tree, and it prevents a second swap when the same
  // direction is set twice.
  if (was == rtl) return;
  auto swap = [](std::array<float, 4>& s) { std::swap(s[1], s[3]); };
  if (ls.logical & 0x3) swap(ls.pad);
  if (ls.logical & 0xc) swap(ls.margin);
  if (ls.logical & 0x30) swap(ls.border);
  if (ls.logical & 0xc0) std::swap(ls.inset[1], ls.inset[3]);
  // A child with a direction of its own keeps it, and so does its subtree; the others inherit.
  for (node* ch = first; ch; ch = ch->next)
    if (!(ch->ls.dir & 0x2)) ch->setDir(rtl, false);
}

node* node::Direction(ui::Direction d) {
  setDir(d == ui::Direction::RightToLeft, true);
  return this;
}

namespace {
// The side index of the start (or end) side: left in a left-to-right node.
size_t startSide(const node* n, bool end) { return ((n->ls.dir & 0x1) != 0) != end ? 1 : 3; }

// Sets the start (or end) side of the group s and marks it logical.
template <class T>
node* logicalSide(node* n, std::array<T, 4>& s, bool end, uint8_t bit, T v) {
  s[startSide(n, end)] = v;
  // Each group has two bits, start then end: 0x3 padding, 0xc margin, 0x30 border, 0xc0 inset.
  // setDir tests the same pairs, so the two must change together.
  n->ls.logical |= bit;
  return n;
}
}  // namespace

node* node::Start(float v) { return logicalSide(this, ls.inset, false, 0x40, length{v, unit::points}); }
node* node::StartPercent(float p) { return logicalSide(this, ls.inset, false, 0x40, length{p, unit::percent}); }
node* node::End(float v) { return logicalSide(this, ls.inset, true, 0x80, length{v, unit::points}); }
node* node::EndPercent(float p) { return logicalSide(this, ls.inset, true, 0x80, length{p, unit::percent}); }
node* node::PaddingStart(float v) { return logicalSide(this, ls.pad, false, 0x1, v); }
node* node::PaddingEnd(float v) { return logicalSide(this, ls.pad, true, 0x2, v); }
node* node::MarginStart(float v) { return logicalSide(this, ls.margin, false, 0x4, v); }
node* node::MarginEnd(float v) { return logicalSide(this, ls.margin, true, 0x8, v); }
node* node::BorderStartWidth(float v) { return logicalSide(this, ls.border, false, 0x10, v); }
node* node::BorderEndWidth(float v) { return logicalSide(this, ls.border, true, 0x20, v); }

// ---- grid placement ----

node* node::Grid() {
  bool wasRow = ls.row;
  ls.grid = true;
  ls.row = false;
  // A row's centre alignment does not carry over into a grid. This cannot tell who set it, so a
  // centre alignment wanted on the grid has to be set after Grid().
  if (wasRow && ls.align == AlignCenter) ls.align = AlignUnset;
  return this;
}
node* node::Columns(int n) {
  // A count of 0 or less leaves no tracks. Each call replaces the earlier list, whether that came
  // from here or from ColumnTracks.
  sideFor<nodeGeom>().cols.assign(size_t(std::max(n, 0)), Track{2, false, 1, 0});
  return this;
}
node* node::GridRows(int n) {
  sideFor<nodeGeom>().rows.assign(size_t(std::max(n, 0)), Track{2, false, 1, 0});
  return this;
}
node* node::ColumnTracks(std::initializer_list<Track> t) {
  sideFor<nodeGeom>().cols.assign(t.begin(), t.end());
  return this;
}
node* node::RowTracks(std::initializer_list<Track> t) {
  sideFor<nodeGeom>().rows.assign(t.begin(), t.end());
  return this;
}
// Starts and spans are stored in 16 bits: clamped into range, never wrapped
// (a start of 40000 must not become a negative index).
namespace {
int16_t cellValue(int n) { return int16_t(std::clamp(n, int(INT16_MIN), int(INT16_MAX))); }
}  // namespace
// Starts count from 1, and anything lower becomes 1. Spans get no such floor: they are just
// clamped to 16 bits, so 0 and negative values are stored as given.
node* node::ColumnStart(int n) { return ls.cell.col = cellValue(n <= 0 ? 1 : n), this; }
node* node::RowStart(int n) { return ls.cell.row = cellValue(n <= 0 ? 1 : n), this; }
node* node::ColumnSpan(int n) { return ls.cell.colSpan = cellValue(n), this; }
node* node::RowSpan(int n) { return ls.cell.rowSpan = cellValue(n), this; }
node* node::JustifyItems(Align a) { return ls.justifyItems = a, this; }
node* node::JustifySelf(Align a) { return ls.justifySelf = a, this; }

// ---- clips and masks ----

namespace {
node* inset(node* n, float t, float r, float b, float l, float radius, bool percent) {
  clipping& c = n->sideFor<nodeGeom>().clipping();
  c.inset = {t, r, b, l};
  c.percent = percent;
  // Written as a test for greater than zero so that a NaN radius becomes 0 along with negative
  // ones.
  c.radius = radius > 0 ? radius : 0;
  c.insetSet = true;
  return n;
}
}  // namespace

node* node::ClipInset(float top, float right, float bottom, float left, float radius) {
  return inset(this, top, right, bottom, left, radius, false);
}
node* node::ClipInsetPercent(float top, float right, float bottom, float left, float radius) {
  return inset(this, top, right, bottom, left, radius, true);
}
namespace {
// Stores a gradient image as the single mask (1 linear, 2 radial, 3 conic);
// no image leaves no mask.
void gradientMask(clipping& c, const MaskImage& im) {
  // The variant's index is itself the mask kind, so the order of alternatives in MaskImage must
  // match the numbers above. Just one of the three tests below can match.
  c.mask = uint8_t(im.index());
  if (auto* g = std::get_if<ui::LinearGradient>(&im)) c.linear = *g;
  if (auto* g = std::get_if<ui::RadialGradient>(&im)) c.radial = *g;
  if (auto* g = std::get_if<ui::ConicGradient>(&im)) c.conic = *g;
}

node* onlyMask(node* n, const MaskImage& im) {
  clipping& c = n->sideFor<nodeGeom>().clipping();
  // Drops the layers of an earlier Masks() call, so that the last mask call wins.
  c.layers.clear();
  gradientMask(c, im);
  return n;
}
}  // namespace

node* node::MaskLinearGradient(const ui::LinearGradient& g) { return onlyMask(this, g); }
node* node::MaskRadialGradient(const ui::RadialGradient& g) { return onlyMask(this, g); }
node* node::MaskConicGradient(const ui::ConicGradient& g) { return onlyMask(this, g); }
node* node::Masks(std::initializer_list<Mask> m) {
  clipping& c = sideFor<nodeGeom>().clipping();
  c.mask = 0;
  c.layers.clear();
  if (m.size() == 0) return this;
  // A single mask on the border box is the same as a plain gradient mask, so it is stored that way
  // and the layer feature stays off. Anything else is kept as layers under kind 4.
  if (m.size() == 1 && m.begin()->Box == BorderBox) {
    gradientMask(c, m.begin()->Image);
    return this;
  }
  geomInstalled(this).maskLayers = true;
  c.layers.assign(m.begin(), m.end());
  c.mask = 4;
  return this;
}

// ---- painting extras ----

node* node::Effect(std::shared_ptr<ui::Effect> e) { return sideFor<nodeGeom>().effect = std::move(e), this; }
node* node::Cache() {
  sideFor<nodeGeom>().cache = keptLayer();
  return this;
}
node* node::Grayscale() { return sideFor<nodeGeom>().gray = true, this; }
node* node::Fit(ui::Fit f) { return sideFor<nodeGeom>().fit = f, this; }
node* node::ObjectPosition(float x_, float y_) {
  finite(x_, y_);
  // Stored as an offset from the centre: 0.5, 0.5 becomes 0, 0 and the right top corner 1, 0
  // becomes 0.5, -0.5.
  sideFor<nodeGeom>().objectPos = {x_ - 0.5f, y_ - 0.5f};
  return this;
}

node* node::ZIndex(int64_t z) {
  zIndex = int32_t(std::clamp<int64_t>(z, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
  // Zero is the normal order and switches nothing on. A parent already marked by an earlier call
  // stays marked, since another child may need it.
  if (zIndex == 0) return this;
  geomInstalled(this).zOrder = true;
  if (parent) parent->zOrder = true;
  return this;
}

void engine::commitByZ(node* n, bool invisible, Rect clip) {
  // Children commit in tree order (focus order stays the tree's); then the
  // hit regions and web view placements each child recorded are reordered
  // to the paint order: rank (the root's overlay layer and what follows it
  // on top), z-index, phase (leaving, in flow, absolute or sticky), index.
  struct zSeg {
    uint8_t rank = 1, phase = 1;
    int32_t z = 0;
    int index = 0;
    size_t hit0 = 0, hit1 = 0, web0 = 0, web1 = 0;
  };
  size_t hitFrom = hits.size(), webFrom = webPlaces.size(), stickyFrom = this->geom.stickyBlocks.size();
  std::vector<zSeg> segs;
  bool root = n->parent == nullptr;
  // The first pass commits children in normal flow or sticky, the second the absolute ones. The
  // index counts all children in both passes, so it remains the position in the tree.
  for (int pass = 0; pass < 2; pass++) {
    bool afterOverlay = false;
    int index = 0;
    for (node* ch = n->first; ch; ch = ch->next, index++) {
      // Set before the pass filter, so that an overlay skipped in this pass still raises the
      // siblings after it.
      if (root && ch->id == kOverlayID) afterOverlay = true;
      if (bool(ch->flags & flagAbsolute) != (pass == 1)) continue;
      zSeg sg;
      sg.z = ch->zIndex;
      sg.index = index;
      sg.hit0 = hits.size();
      sg.web0 = webPlaces.size();
      if (afterOverlay) {
        sg.rank = 2;
        // Above the overlay, z-index has no say, so phase and tree position decide the order
        // there.
        sg.z = 0;
      }
      if ((ch->flags & flagAbsolute) || ch->ls.sticky) sg.phase = 2;
      // The overlay is clipped to the whole window and not to the parent's clip.
      commitElement(ch, invisible, ch->id == kOverlayID ? Rect{0, 0, c.w, c.h} : clip);
      sg.hit1 = hits.size();
      sg.web1 = webPlaces.size();
      segs.push_back(sg);
    }
  }
  std::stable_sort(segs.begin(), segs.end(), [](const zSeg& a, const zSeg& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.z != b.z) return a.z < b.z;
    if (a.phase != b.phase) return a.phase < b.phase;
    return a.index < b.index;
  });
  // The ranges are written back over the same slots in a new order, so they need a copy to read
  // from; otherwise an early child would overwrite regions of one not yet moved.
  std::vector<hit> hitCopy(hits.begin() + std::ptrdiff_t(hitFrom), hits.end());
  std::vector<webPlace> webCopy(std::make_move_iterator(webPlaces.begin() + std::ptrdiff_t(webFrom)),
                                     std::make_move_iterator(webPlaces.end()));
  size_t h = hitFrom, w = webFrom;
  auto& sticky = this->geom.stickyBlocks;
  for (const zSeg& sg : segs) {
    size_t hitAt = h;
    // Sticky blocks recorded inside this child move with its regions.
    for (size_t k = stickyFrom; k < sticky.size(); k++)
      if (sticky[k].first >= sg.hit0 && sticky[k].second <= sg.hit1 && sticky[k].first < sg.hit1) {
        // Shifts the block by as much as its child's regions. If the child's range 10 to 14 now
        // starts at 6, a block of 11 to 13 becomes 7 to 9.
        sticky[k].first = sticky[k].first - sg.hit0 + h;
        sticky[k].second = sticky[k].second - sg.hit0 + h;
        sticky[k].first |= size_t(1) << 63;  // moved: not matched again
      }
    for (size_t i = sg.hit0; i < sg.hit1; i++) hits[h++] = hitCopy[i - hitFrom];
    for (size_t i = sg.web0; i < sg.web1; i++) {
      webPlaces[w] = std::move(webCopy[i - webFrom]);
      webPlaces[w++].hit += hitAt - sg.hit0;  // its regions moved with it
    }
  }
  // Takes the top bit off again, since these values are indices into hits.
  for (size_t k = stickyFrom; k < sticky.size(); k++) sticky[k].first &= ~(size_t(1) << 63);
}

// ---- scrolling ----

Element detail::scrollIntoView(const Element& e, std::initializer_list<ScrollIntoViewOptions> opts) {
  node* n = nodeOf(e);
  if (!n) return {};
  return n->ScrollIntoView(opts)->handle();
}

node* node::ScrollIntoView(std::initializer_list<ScrollIntoViewOptions> opts) {
  if (opts.size() > 1) throw Misuse("ui: ScrollIntoView takes at most one ScrollIntoViewOptions");
  ScrollIntoViewOptions o = opts.size() == 1 ? *opts.begin() : ScrollIntoViewOptions{};
  // Options are checked before the live test, so wrong ones throw even on a node that is not live.
  if (o.Block > ScrollEnd || o.Inline > ScrollEnd)
    throw Misuse("ui: ScrollIntoView alignments are ScrollNearest, ScrollStart, ScrollCenter or ScrollEnd");
  if (negativeDurations(o.Animation.get())) throw Misuse("ui: animation durations must not be negative");
  if (!liveEngine(this)) return this;
  // Holds a raw node pointer, which is meant to last for this build pass; endPass turns it into an
  // element id.
  c->reveal.push_back({this, std::move(o)});
  return this;
}

node* node::ScrollWith(node* other) { return sideFor<nodeGeom>().followX = other, this; }

Element Element::ScrollWith(const Element& other) const {
  node* n = nodeOf(*this);
  if (!n) return {};
  // Another element with a different owner counts as none, so the call then clears any element
  // followed before.
  node* o = other.owner == owner ? nodeOf(other) : nullptr;
  return n->ScrollWith(o)->handle();
}

node* node::RowWidth(float w_) {
  // Zero, negative and NaN all turn horizontal scrolling off; the width and the flag are changed
  // together so that they agree.
  float v = w_ > 0 ? w_ : 0;
  sideFor<nodeGeom>().rowMinW = v;
  if (v > 0)
    flags |= flagScrollX;
  else
    flags &= ~flagScrollX;
  return this;
}

node* node::ScrollSnap(Snap s) {
  if (s > SnapProximity) throw Misuse("ui: ScrollSnap takes SnapNone, SnapMandatory or SnapProximity");
  sideFor<nodeGeom>().snap = s;
  if (s != SnapNone) geomInstalled(this).snap = true;
  return this;
}
node* node::SnapAlign(Align a) {
  uint8_t v = snapHalf(a);
  // Low four bits are the x axis and high four the y axis. A half of 2 on both gives 0x22;
  // SnapAlignX and SnapAlignY replace one half and keep the other.
  sideFor<nodeGeom>().snapAlign = uint8_t(v | v << 4);
  return this;
}
node* node::SnapAlignX(Align a) {
  uint8_t v = snapHalf(a);
  nodeGeom& g = sideFor<nodeGeom>();
  g.snapAlign = uint8_t((g.snapAlign & 0xf0) | v);
  return this;
}
node* node::SnapAlignY(Align a) {
  uint8_t v = snapHalf(a);
  nodeGeom& g = sideFor<nodeGeom>();
  g.snapAlign = uint8_t((g.snapAlign & 0x0f) | v << 4);
  return this;
}

// Starts from the theme's style, lays this style's set fields over it and then fills what is still
// empty. Zero numbers and default colours count as not set. With nothing set anywhere the thumb is
// 6 wide, the track 12, the radius 3 and the minimum length 24.
ScrollbarStyle ScrollbarStyle::Resolve(const Theme* t) const {
  static const Theme zero{};
  if (!t) t = &zero;
  ScrollbarStyle r = t->ScrollbarStyle;
  if (TrackWidth > 0) r.TrackWidth = TrackWidth;
  if (ThumbWidth > 0) r.ThumbWidth = ThumbWidth;
  if (MinLength > 0) r.MinLength = MinLength;
  if (Square) r.Square = true, r.Radius = 0;
  // Comes after Square on purpose: a style with both gets its radius. A negative radius undoes a
  // theme's Square and ends up as the default, half the thumb.
  if (Radius != 0) r.Radius = Radius, r.Square = false;
  if (Flush) r.Flush = true;
  const Color none{};
  if (!(Track == none)) r.Track = Track;
  if (!(Thumb == none)) r.Thumb = Thumb;
  if (!(Hover == none)) r.Hover = Hover;
  if (!(Active == none)) r.Active = Active;
  float thumb = r.ThumbWidth > 0 ? r.ThumbWidth : t->ScrollbarWidth > 0 ? t->ScrollbarWidth : 6;
  float track = r.TrackWidth > 0 ? r.TrackWidth : thumb + 6;
  // The thumb must fit its track before the radius is derived from it: a track of 4 with the
  // default thumb of 6 gives a thumb of 4 and a radius of 2.
  thumb = std::min(thumb, track);
  r.ThumbWidth = thumb;
  r.TrackWidth = track;
  if (!(r.Radius > 0)) r.Radius = r.Square ? 0 : thumb / 2;
  if (!(r.MinLength > 0)) r.MinLength = 24;
  // The thumb colour is settled first because the hover and pressed colours fall back to it.
  if (r.Thumb == none) r.Thumb = t->Scrollbar;
  if (r.Hover == none) r.Hover = r.Thumb;
  if (r.Active == none) r.Active = r.Thumb;
  return r;
}

void engine::reveal(uint64_t id) {
  // An id already in the queue keeps its place and its options; a frame is requested either way.
  if (std::none_of(geom.revealIDs.begin(), geom.revealIDs.end(), [&](const revealAsk& a) { return a.id == id; }))
    geom.revealIDs.push_back({id, {}});
  requestFrame();
}

// ---- frame hooks ----

void geomGroup::beforeBuild(engine& rt, Time t) {
  // Drops requests that no endPass collected, whose node pointers belong to an earlier build.
  rt.c.reveal.clear();
  rt.glideWheels(t);
  rt.glideSnaps(t);
  rt.scrollDragSelect();
  rt.dragScroll();
}

// Ids replace node pointers because the queue outlasts the pass. A default request followed by one
// for ScrollStart ends as ScrollStart, and a further default request does not undo that.
void geomGroup::endPass(engine& rt) {
  // The pass's scroll-into-view requests join the queue by element id: a
  // new id is appended, a queued one takes options that are not the
  // defaults.
  for (nodeReveal& r : rt.c.reveal) {
    auto it = std::find_if(revealIDs.begin(), revealIDs.end(), [&](const revealAsk& a) { return a.id == r.e->id; });
    if (it == revealIDs.end())
      revealIDs.push_back({r.e->id, r.o});
    else if (!defaultOptions(r.o))
      it->o = r.o;
  }
  rt.c.reveal.clear();
}

// ---- constructors ----

namespace {

void aspectOf(node* n, float w, float h) {
  // A height of 0 leaves the aspect ratio as it was and avoids a division by zero.
  if (h > 0) n->ls.aspect = w / h;
}

// Atomic, so that images parsed on several threads get different ids. It is incremented before
// use, so the first id is 1.
std::atomic<uint64_t> svgIDs{0};
}  // namespace

base::Result<std::shared_ptr<SVG>> ParseSVG(std::string_view data) {
  auto doc = svg::Parse(data);
  if (!doc.ok()) return doc.error();
  auto s = std::make_shared<SVG>();
  s->doc = std::make_shared<const svg::Doc>(std::move(doc).value());
  s->id = ++svgIDs;
  auto [w, h] = s->doc->Size();
  s->w = float(w);
  s->h = float(h);
  return s;
}

// Turns a parse error into a thrown Misuse, which suits images built into the program; for data
// that may be malformed, ParseSVG returns the error.
std::shared_ptr<SVG> MustParseSVG(std::string_view data) {
  auto s = ParseSVG(data);
  if (!s.ok()) throw Misuse("ui: " + s.error().Message());
  return std::move(s).value();
}

Element Icon(Context& c, std::shared_ptr<const SVG> s, Here at) {
  return construct(c, at, [&](context* ic) {
    node* n = ic->newElement(kindIcon);
    // The size is read before the pointer is moved away on the next line. A null image still makes
    // an icon element, with no aspect ratio from here.
    if (s) aspectOf(n, s->w, s->h);
    n->sideFor<nodeGeom>().svg = std::move(s);
    return n;
  });
}

Element Image(Context& c, std::shared_ptr<ImageSource> src, Here at) {
  return construct(c, at, [&](context* ic) {
    node* n = ic->newElement(kindImage);
    // Tries each known kind of source in turn and stores it in the field for that kind. A null
    // source or an unknown kind matches none and leaves an image element without content.
    if (auto b = std::dynamic_pointer_cast<Bitmap>(src)) {
      aspectOf(n, float(b->w), float(b->h));
      n->sideFor<nodeGeom>().image = std::move(b);
    } else if (auto s = std::dynamic_pointer_cast<SVG>(src)) {
      aspectOf(n, s->w, s->h);
      n->sideFor<nodeGeom>().svg = std::move(s);
    } else if (auto f = std::dynamic_pointer_cast<Frames>(src)) {
      auto [w, h] = f->Size();
      aspectOf(n, w, h);
      n->sideFor<nodeGeom>().texture = std::move(f);
    }
    return n;
  });
}

std::pair<float, float> ImageSize(const ImageSource* src) {
  if (auto* b = dynamic_cast<const Bitmap*>(src)) return {float(b->w), float(b->h)};
  if (auto* s = dynamic_cast<const SVG*>(src)) return {s->w, s->h};
  // dynamic_cast gives null for a null pointer, so a null source falls through to 0, 0 just as an
  // unknown kind does.
  if (auto* f = dynamic_cast<const Frames*>(src)) return f->Size();
  return {0, 0};
}

Element WebView(Context& c, std::shared_ptr<platform::WebView> view, Here at) {
  return construct(c, at, [&](context* ic) {
    // A web view is an ordinary box told apart by its webView field. It stretches across its
    // parent and can take the focus, but without a focus ring.
    node* n = ic->newElement(kindBox);
    n->webView = std::move(view);
    n->ls.self = AlignStretch;
    n->flags |= flagFocusable | flagNoFocusRing;
    return n;
  });
}

}  // namespace ruvo::ui
