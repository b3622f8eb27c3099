/*
 * Keeps a frame's display list consistent and does the geometry and colour arithmetic that goes
 * with it. Range lookups check their bounds and give nothing for a bad range. The canvas walk goes
 * depth first, with visitScene and visitCanvas calling each other around one shared set of visited
 * images. Backdrop requests pass from the effect through the scene's Drawn limit to the free
 * BackdropOf. The remaining functions depend on their arguments alone, and the one piece of global
 * state is the atomic serial counter.
 */
#include "ruvo/internal/scene/scene.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_set>

#include "base/math.h"

namespace ruvo::scene {

std::span<const Stop> StopRange(std::span<const Stop> stops, int32_t r0, int32_t r1) {
  if (r0 < 0 || int64_t(r1) > int64_t(stops.size()) || r0 >= r1) return {};
  // The sum is made in 64 bits so that a start near the int32 limit cannot overflow. A range [10,
  // 50) is cut to the stops 10 to 41.
  int64_t end = std::min<int64_t>(r1, int64_t(r0) + kMaxStops);
  return stops.subspan(size_t(r0), size_t(end - r0));
}

void Scene::Reset(int64_t width, int64_t height, struct Color clear) {
  Width = width;
  Height = height;
  Clear = clear;
  Drawn = {};
  Ops.clear();
  Glyphs.clear();
  Stops.clear();
  Effects.clear();
  Words.clear();
  Wide.clear();
  Canvases.clear();
  // The refilled list is no longer the scene that was named, so keeping the old numbers would let
  // stale content pass as unchanged.
  Serial = Follows = 0;
  Remade.clear();
}

uint64_t NewSerial() {
  static std::atomic<uint64_t> last{0};
  // Relaxed order is enough because the atomic add alone makes numbers unique. Adding 1 keeps 0
  // free for unnamed scenes.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Goes one level deep and does not remove duplicates: a canvas used by two ops reaches f twice.
void Scene::eachShown(const std::function<void(const std::shared_ptr<struct Image>&)>& f) const {
  for (const Op& op : Ops)
    if (op.Kind == KindImage && op.Image && op.Image->Scene) f(op.Image);
  for (const EffectOp& e : Effects)
    for (const auto& img : e.Images)
      if (img && img->Scene) f(img);
}

namespace {

using Visit = std::function<void(const std::shared_ptr<struct Image>&)>;

void visitCanvas(const std::shared_ptr<struct Image>& img, std::unordered_set<const struct Image*>& seen,
                 const Visit& f);

void visitScene(const Scene& s, std::unordered_set<const struct Image*>& seen, const Visit& f) {
  for (const auto& img : s.Canvases) visitCanvas(img, seen, f);
  s.eachShown([&](const std::shared_ptr<struct Image>& img) { visitCanvas(img, seen, f); });
}

void visitCanvas(const std::shared_ptr<struct Image>& img, std::unordered_set<const struct Image*>& seen,
                 const Visit& f) {
  if (!img || !img->Scene || seen.count(img.get())) return;
  // Marked before descending, so a canvas that contains itself through others ends the recursion
  // instead of looping.
  seen.insert(img.get());
  // Copy the reference: f may repaint the canvas and its nested scene.
  std::shared_ptr<Scene> nested = img->Scene;
  visitScene(*nested, seen, f);
  f(img);
}

}  // namespace

// The set of visited images lasts for one call. f must not alter the lists of a scene still being
// walked, such as this one, since the loops hold iterators into them.
void Scene::EachCanvas(const std::function<void(const std::shared_ptr<struct Image>&)>& f) const {
  std::unordered_set<const struct Image*> seen;
  visitScene(*this, seen, f);
}

Backdrop Scene::BackdropOf(int64_t w, int64_t h, const struct Rect& r, float blur) const {
  // If just one of the two is 0 the limit still applies, and that side becomes 0.
  if (Drawn.X != 0 || Drawn.Y != 0) {
    w = std::min(w, Drawn.X);
    h = std::min(h, Drawn.Y);
  }
  // The qualifier is needed: inside the member, the plain name would call this function again
  // without end.
  return scene::BackdropOf(w, h, r, blur);
}

Backdrop Scene::EffectBackdrop(const EffectOp& e, int64_t w, int64_t h, const struct Rect& r) const {
  Backdrop b = BackdropOf(w, h, r, e.Blur);
  if (e.Effect && e.Effect->Contained) {
    // The far edges are summed in double: in float, 16777216 + 0.5 would lose the half and round
    // up one pixel short.
    IntRect box = IntRect::Of(FloorInt(r.X), FloorInt(r.Y), CeilInt(double(r.X) + r.W),
                              CeilInt(double(r.Y) + r.H));
    // Only the area shrinks; Down, Sigma and Radius keep the values chosen for the blur.
    b.Area = b.Area.Intersect(box);
  }
  return b;
}

std::span<const Glyph> Scene::GlyphRange(int32_t start, int32_t end) const {
  if (start < 0 || end < start || int64_t(end) > int64_t(Glyphs.size())) return {};
  return std::span<const Glyph>(Glyphs).subspan(size_t(start), size_t(end - start));
}

const WideColors* Scene::WideAt(uint16_t index) const {
  if (index == 0 || index > Wide.size()) return nullptr;
  // The pointer leads into the vector, so it is valid only until Wide is changed.
  return &Wide[index - 1];
}

bool HasBorder(const Op& op) {
  return op.BorderColor.A > 0 &&
         (op.Border[0] > 0 || op.Border[1] > 0 || op.Border[2] > 0 || op.Border[3] > 0);
}

std::array<float, 4> Corners(const std::array<float, 4>& radii, bool continuous) {
  if (!continuous) return radii;
  // The sign carries the flag to InnerRadii, which tests for values below 0. A zero radius stays
  // zero and carries none.
  return {-radii[0], -radii[1], -radii[2], -radii[3]};
}

// One factor scales all four radii, so their proportions stay. Radii 8 and 8 on a side of 10 give
// 10 / 16, so both become 5. A negative length makes the factor negative, and the last step turns
// positive radii into 0.
std::array<float, 4> FitRadii(const Rect& rect, const std::array<float, 4>& r) {
  float s = 1;
  auto side = [&](float a, float b, float length) {
    float sum = a + b;
    if (sum > length && sum > 0) s = std::min(s, length / sum);
  };
  side(r[0], r[1], rect.W);
  side(r[2], r[3], rect.W);
  side(r[0], r[3], rect.H);
  side(r[1], r[2], rect.H);
  std::array<float, 4> out;
  for (int i = 0; i < 4; i++) out[i] = std::max(r[i] * s, 0.0f);
  return out;
}

std::pair<Rect, std::array<float, 4>> InnerRadii(const Rect& rect, const std::array<float, 4>& r,
                                                 const std::array<float, 4>& b) {
  // Borders run top, right, bottom, left. Each corner loses the wider of its two borders: radius
  // 12 with top 2 and left 5 leaves 7.
  Rect in{rect.X + b[3], rect.Y + b[0], rect.W - b[1] - b[3], rect.H - b[0] - b[2]};
  std::array<float, 4> ir = {
      std::max(std::fabs(r[0]) - std::max(b[0], b[3]), 0.0f),
      std::max(std::fabs(r[1]) - std::max(b[0], b[1]), 0.0f),
      std::max(std::fabs(r[2]) - std::max(b[2], b[1]), 0.0f),
      std::max(std::fabs(r[3]) - std::max(b[2], b[3]), 0.0f),
  };
  ir = FitRadii(in, ir);
  // The sign comes back last because FitRadii would turn negative radii into 0.
  if (r[0] < 0 || r[1] < 0 || r[2] < 0 || r[3] < 0)
    for (float& v : ir) v = -v;
  return {in, ir};
}

namespace {

// Leaves 0 and 1 in place and lifts what lies between: a = 0.5 with k = 1 gives 0.667. k = 0
// changes nothing.
float enhance(float a, float k) { return a * (k + 1) / (a * k + 1); }

float gammaCorrect(float a, float f, const std::array<float, 4>& g) {
  // The factor a × (1 - a) makes the correction vanish at no and at full coverage.
  return base::Clamp01(a + a * (1 - a) * ((g[0] * f + g[1]) * a + (g[2] * f + g[3])));
}

float contrastK(float contrast, float boost, const std::array<float, 3>& c) {
  float luma = 0.30f * c[0] + 0.59f * c[1] + 0.11f * c[2];
  // Contrast acts fully up to luma 0.5 and fades to nothing at 0.75; boost is added at any luma.
  return contrast * base::Clamp01(3 - 4 * luma) + boost;
}

}  // namespace

float TextCoverage(float a, float contrast, float boost, const std::array<float, 3>& c,
                   const std::array<float, 4>& g) {
  float k = contrastK(contrast, boost, c);
  float a2 = enhance(a, k);
  float f = 0.25f * c[0] + 0.5f * c[1] + 0.25f * c[2];
  return gammaCorrect(a2, f, g);
}

std::array<float, 3> SubpixelCoverage(float contrast, float boost, const std::array<float, 3>& cov,
                                      const std::array<float, 3>& c, const std::array<float, 4>& g) {
  float k = contrastK(contrast, boost, c);
  std::array<float, 3> out;
  // The three channels share k, but each is corrected with its own coverage and colour value.
  for (int i = 0; i < 3; i++) out[i] = gammaCorrect(enhance(cov[i], k), c[i], g);
  return out;
}

float easeInOut(float x) {
  float lo = 0, hi = 1;
  // Halves the interval 24 times to find the curve parameter whose x matches, which works because
  // the curve's x rises steadily. An x outside 0 to 1 settles at the nearer end.
  for (int i = 0; i < 24; i++) {
    float m = (lo + hi) / 2;
    float bx = 3 * m * (1 - m) * (1 - m) * 0.42f + 3 * m * m * (1 - m) * 0.58f + m * m * m;
    if (bx < x)
      lo = m;
    else
      hi = m;
  }
  float m = (lo + hi) / 2;
  return 3 * m * m * (1 - m) + m * m * m;
}

float PulseOpacity(float t, float low) {
  float f = t - std::trunc(t);
  // The second half of a cycle mirrors the first. For t = 1.25 and low = 0.4, f is 0.25, the
  // easing gives 0.5 and the opacity is 0.7.
  if (f > 0.5f) f = 1 - f;
  return 1 + (low - 1) * easeInOut(2 * f);
}

float toLinear(float x) {
  if (x <= 0.04045f) return x / 12.92f;
  return float(std::pow((double(x) + 0.055) / 1.055, 2.4));
}

std::array<float, 3> Oklab(Color c) {
  // The matrix below needs linear light, so the sRGB curve is undone first. White gives l, m and s
  // of about 1, hence lightness 1 and both colour axes near 0.
  float r = toLinear(float(c.R) / 255.0f);
  float g = toLinear(float(c.G) / 255.0f);
  float b = toLinear(float(c.B) / 255.0f);
  float l = 0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b;
  float m = 0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b;
  float s = 0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b;
  float l_ = float(std::cbrt(double(l)));
  float m_ = float(std::cbrt(double(m)));
  float s_ = float(std::cbrt(double(s)));
  return {
      0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_,
      1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_,
      0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_,
  };
}

}  // namespace ruvo::scene
