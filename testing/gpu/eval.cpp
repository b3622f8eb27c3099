/*
 * Draws a built scene on the CPU as the Metal renderer would, compiling the shader source as C++
 * and doing by hand what the GPU's fixed stages do: rasterizing, interpolating, blending and
 * rounding to the stored format. Render connects the evaluator's textures to the builder, builds,
 * and hands the result to Draw, which takes batches in order and shades each instance's two
 * triangles in 2 × 2 quads. Effects run a C++ twin over the target as drawn so far, so the order
 * of batches matters. DrawWide takes the same path, with wide_ sending reads and writes to a float
 * target.
 */
#include "testing/gpu/eval.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ruvo/internal/scene/atlas.h"
#include "testing/gpu/msl.h"

namespace testkit::gpu {
namespace shader {
using namespace testkit::gpu::msl;
using Tex = texture2d<float>;
#include "ruvo/internal/gpu/shader.metal"
}  // namespace shader

// What the Metal renderer puts before an effect's code (the effect's
// record, framePoint and sampleBackdrop), in C++, and the twins: each
// effect's Metal code compiled as C++ after it.
namespace twin {
using namespace testkit::gpu::msl;

// Field names are part of the contract, because the effect sources included below read them. Draw
// fills p0 to p4 from the instance's inner, color, color2, border and grad, and area from its uv.
struct Effect {
  float4 rect, radii, p0, p1, p2, p3, p4, area;
  float down = 1;
  bool wide = false;
  float4 transform0, transform1, transform2;
};

// Applies the 3 × 3 transform whose rows are transform0 to transform2. The last element is packed
// as a flag: transform2.z = 0 stands for 1 and transform2.z = 1 for -1, so a zeroed third row is a
// plain affine one, with h.z = 1.
float2 framePoint(float2 p, Effect e) {
  float3 h = float3(e.transform0.x * p.x + e.transform0.y * p.y + e.transform0.z,
                    e.transform1.x * p.x + e.transform1.y * p.y + e.transform1.z,
                    e.transform2.x * p.x + e.transform2.y * p.y + (1.0f - 2.0f * e.transform2.z));
  return float2(h.x / h.z, h.y / h.z);
}

// A float to int conversion as the GPU makes it: NaN gives 0, the rest
// saturates.
int toInt(float v) {
  if (!(v == v)) return 0;
  // 2147483520 is the largest float below 2^31. The next one up is 2^31 itself, which does not fit
  // an int, so converting it would be undefined.
  return int(std::clamp(v, -2147483648.0f, 2147483520.0f));
}

// area.z and area.w are the backdrop's size in texels. Reads outside it repeat the edge texel, and
// the inner max keeps the upper bound from going negative for an empty area.
float4 backdropAt(texture2d<float> b, Effect e, int2 q) {
  int2 hi(std::max(toInt(e.area.z) - 1, 0), std::max(toInt(e.area.w) - 1, 0));
  int2 c = clamp(q, int2(0), hi);
  return b.read(uint2(uint(c.x), uint(c.y)));
}

// Bilinear by hand. Half a texel is subtracted because texel centres lie at .5: with area.x = 100
// and down = 4, s.x = 110 gives 10 / 4 - 0.5 = 2, exactly texel 2, whose centre is at 100 + 2.5 ×
// 4.
float4 sampleBackdrop(texture2d<float> b, Effect e, float2 s) {
  float2 t = (s - XY(e.area)) / max(e.down, 1.0f) - float2(0.5f);
  float2 f = floor(t);
  float2 w = t - f;
  int2 q(toInt(f.x), toInt(f.y));
  float4 top = mix(backdropAt(b, e, q), backdropAt(b, e, q + int2(1, 0)), w.x);
  float4 bottom = mix(backdropAt(b, e, q + int2(0, 1)), backdropAt(b, e, q + int2(1, 1)), w.x);
  return mix(top, bottom, w.y);
}

namespace blur {
#include "ruvo/plugins/glass/blur.metal"
}  // namespace blur
namespace glass {
#include "ruvo/plugins/glass/glass.metal"
}  // namespace glass

// Used only for its digest, which is the key that selects the function compiled above. The bytes
// and the included source have to be the same text, or a twin would be chosen for code it does not
// match.
const unsigned char kBlur[] = {
#include "blur_metal.inc"
};
const unsigned char kGlass[] = {
#include "glass_metal.inc"
};

using Fn = float4 (*)(float2, Effect, texture2d<float>);

// The twin of an effect's Metal code, by the code's digest; null for none.
Fn find(const std::string& metal) {
  auto sum = [](const unsigned char* text, size_t n) {
    return ruvo::gpu::SourceSum(std::string_view(reinterpret_cast<const char*>(text), n));
  };
  // Digests are computed once, on the first call. A source that differs by a byte gets another
  // digest and so no compiled twin.
  static const std::map<std::string, Fn> table = {
      {sum(kBlur, sizeof kBlur), &blur::effect},
      {sum(kGlass, sizeof kGlass), &glass::effect},
  };
  auto it = table.find(ruvo::gpu::SourceSum(metal));
  return it == table.end() ? nullptr : it->second;
}

}  // namespace twin

using namespace testkit::gpu::msl;
using ruvo::gpu::Batch;
using ruvo::gpu::Texture;
using shader::Tex;
namespace scene = ruvo::scene;

struct Texels : TexelData {};

namespace {

std::unique_ptr<Texels> rgbaTexels(int w, int h, const std::vector<uint8_t>& pix) {
  auto t = std::make_unique<Texels>();
  t->w = w, t->h = h;
  t->texels.resize(size_t(w) * size_t(h));
  // A buffer too short for the size gives a texture of the right size with default texels instead
  // of a read past its end.
  if (pix.size() < t->texels.size() * 4) return t;
  for (size_t i = 0; i < t->texels.size(); i++)
    t->texels[i] = float4(pix[4 * i] / 255.0f, pix[4 * i + 1] / 255.0f, pix[4 * i + 2] / 255.0f,
                          pix[4 * i + 3] / 255.0f);
  return t;
}

std::unique_ptr<Texels> atlasTexels(const scene::Atlas& a) {
  auto t = std::make_unique<Texels>();
  t->w = a.W, t->h = a.H;
  t->texels.resize(size_t(a.W) * size_t(a.H));
  if (a.Pix.size() < t->texels.size() * size_t(a.BPP)) return t;
  for (size_t i = 0; i < t->texels.size(); i++) {
    const uint8_t* p = a.Pix.data() + i * size_t(a.BPP);
    // One byte per pixel reads as (r, 0, 0, 1), as a single-channel texture does on the GPU. Three
    // bytes get alpha 1 and four bring their own.
    if (a.BPP == 1)
      t->texels[i] = float4(p[0] / 255.0f, 0, 0, 1);
    else
      t->texels[i] =
          float4(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, a.BPP == 4 ? p[3] / 255.0f : 1.0f);
  }
  return t;
}

// NV12 without a chroma plane does not count as video, and texture() then takes the ordinary
// Pixels() path.
bool isVideo(const scene::Image& img) {
  return img.Surface && img.Surface->Format == scene::SurfaceFormat::NV12 &&
         !img.Surface->Planes[1].Pix.empty();
}

uint8_t unorm8(float v) {
  // The GPU's float to unorm conversion: round to nearest, clamped.
  float t = 255.0f * v + 0.5f;
  // Written so that NaN, for which the comparison is false, becomes 0 before the cast to int. 0.5
  // gives 127.5 + 0.5 = 128.
  t = t > 0.0f ? t : 0.0f;
  t = t < 255.0f ? t : 255.0f;
  return uint8_t(int(t));
}

// A value stored in a 16-bit float channel: 11 significant bits, rounded
// to nearest even (the range of the scenes drawn here stays normal).
float half(float v) {
  if (v == 0 || !std::isfinite(v)) return v;
  int e;
  // frexp gives m in [0.5, 1), so m × 2048 keeps 11 bits before the point. For 1 + 1/2048 that is
  // 1024.5, which nearbyint takes to the even 1024, and the result is 1. This relies on the
  // default rounding mode.
  double m = std::frexp(double(v), &e);
  return float(std::ldexp(std::nearbyint(m * 2048.0) / 2048.0, e));
}

// A texel stored in an 8-bit texture.
float4 stored8(float4 c) {
  return float4(unorm8(c.x) / 255.0f, unorm8(c.y) / 255.0f, unorm8(c.z) / 255.0f,
                unorm8(c.w) / 255.0f);
}

// One vertex after the vertex stage, in screen space.
struct Vert {
  // x and y are in pixels with y down, after the division by w. w itself is kept for the
  // perspective correction of the varyings.
  double x, y, w;
  shader::VOut out;
};

// Edge function of a → b at p: positive on the triangle's side after the
// winding is made positive.
double edge(double ax, double ay, double bx, double by, double px, double py) {
  return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// Pixels exactly on an edge belong to the triangle when the edge is a top
// edge (horizontal, the triangle below it) or a left edge.
bool topLeft(double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay;
  // With y down and positive winding, a top edge runs left to right and a left edge runs upwards.
  // From (0, 0) to (10, 0), the point (5, 1) gives 10, so the inside is below. Neighbours with the
  // same winding run their shared edge in opposite directions, so exactly one of them owns the
  // pixels on it.
  return dy < 0 || (dy == 0 && dx > 0);
}

// Walks the 2 × 2 quads a triangle touches inside the scissor; for each
// quad with a covered pixel calls quad(qx, qy, l, covered) with the
// barycentric weights (of the vertices as given) of the four pixel centres,
// helpers included, and which of them the triangle covers.
template <class Quad>
void rasterize(const ScreenTri& t, const ruvo::gpu::Scissor& sc, Quad quad) {
  double x[3] = {t.x[0], t.x[1], t.x[2]}, y[3] = {t.y[0], t.y[1], t.y[2]};
  for (int i = 0; i < 3; i++)
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return;
  // A triangle wound the other way has two vertices swapped to make its area positive. A, B and C
  // remember the original indices, so the weights in l still belong to the vertices as the caller
  // gave them.
  int order[3] = {0, 1, 2};
  double area = edge(x[0], y[0], x[1], y[1], x[2], y[2]);
  // Drops degenerate triangles, whose area would be the divisor of the weights.
  if (area == 0 || !std::isfinite(area)) return;
  if (area < 0) std::swap(order[1], order[2]), area = -area;
  const int A = order[0], B = order[1], C = order[2];
  double minX = std::min({x[0], x[1], x[2]}), maxX = std::max({x[0], x[1], x[2]});
  double minY = std::min({y[0], y[1], y[2]}), maxY = std::max({y[0], y[1], y[2]});
  // The bounds are clamped to one pixel around the scissor while still doubles, because casting a
  // huge coordinate to int64 would be undefined. x0 and y0 are inclusive, x1 and y1 exclusive.
  int64_t x0 = std::max<int64_t>(sc.Left, int64_t(std::floor(std::max(minX, double(sc.Left) - 1))));
  int64_t x1 =
      std::min<int64_t>(sc.Right, int64_t(std::ceil(std::min(maxX, double(sc.Right) + 1))));
  int64_t y0 = std::max<int64_t>(sc.Top, int64_t(std::floor(std::max(minY, double(sc.Top) - 1))));
  int64_t y1 =
      std::min<int64_t>(sc.Bottom, int64_t(std::ceil(std::min(maxY, double(sc.Bottom) + 1))));
  if (x0 >= x1 || y0 >= y1) return;
  // tlA describes the edge opposite A, from B to C, since that edge's function gives A's weight.
  bool tlA = topLeft(x[B], y[B], x[C], y[C]), tlB = topLeft(x[C], y[C], x[A], y[A]),
       tlC = topLeft(x[A], y[A], x[B], y[B]);
  // Quads start at even coordinates, as on the GPU, so a triangle beginning at x = 5 is walked
  // from 4. Derivatives depend on this pairing. Pixels taken in by the rounding are excluded again
  // by the range test on px and py.
  for (int64_t qy = y0 & ~int64_t(1); qy < y1; qy += 2) {
    for (int64_t qx = x0 & ~int64_t(1); qx < x1; qx += 2) {
      double l[4][3];
      bool in4[4];
      bool any = false;
      for (int k = 0; k < 4; k++) {
        int64_t px = qx + (k & 1), py = qy + (k >> 1);
        double cx = double(px) + 0.5, cy = double(py) + 0.5;
        double ea = edge(x[B], y[B], x[C], y[C], cx, cy), eb = edge(x[C], y[C], x[A], y[A], cx, cy),
               ec = edge(x[A], y[A], x[B], y[B], cx, cy);
        // The three edge values add up to the area, so the weights add up to 1. At a helper pixel
        // outside the triangle some are negative, which extrapolates the varyings there.
        l[k][A] = ea / area, l[k][B] = eb / area, l[k][C] = ec / area;
        auto ok = [](double e, bool tl) { return e > 0 || (e == 0 && tl); };
        in4[k] =
            ok(ea, tlA) && ok(eb, tlB) && ok(ec, tlC) && px >= x0 && px < x1 && py >= y0 && py < y1;
        any = any || in4[k];
      }
      if (any) quad(qx, qy, l, in4);
    }
  }
}

// A varying at one pixel, interpolated with perspective correction.
float perspective(const double l[3], const double w[3], const float v[3]) {
  // v / w and 1 / w are linear on the screen, v itself is not. Halfway between a vertex with w =
  // 1, v = 0 and one with w = 3, v = 1, this gives (0.5 / 3) / (0.5 + 0.5 / 3) = 0.25 instead of
  // 0.5.
  double iw = l[0] / w[0] + l[1] / w[1] + l[2] / w[2];
  return float((l[0] * v[0] / w[0] + l[1] * v[1] / w[1] + l[2] * v[2] / w[2]) / iw);
}

struct Varyings {
  float2 p, uv;
  float3 s;
};

}  // namespace

Evaluator::Evaluator() {
  // Captures this, so the evaluator has to stay at the same address for as long as lookup_ is
  // used.
  lookup_ = [this](const std::shared_ptr<scene::Image>& img) { return texture(img); };
}

// Defined here, where Texels is complete, because destroying the unique_ptrs in textures_ needs
// the full type.
Evaluator::~Evaluator() = default;

// Handles are the index plus one, which leaves 0 for "no texture". Texels are held by pointer, so
// one obtained from get() stays valid when textures_ grows.
Texture Evaluator::add(std::unique_ptr<Texels> t) {
  textures_.push_back(std::move(t));
  return Texture(textures_.size());
}

const Texels* Evaluator::get(Texture t) const {
  if (t == 0 || t > textures_.size()) return nullptr;
  return textures_[t - 1].get();
}

// Cached by id and version: an image whose version changed is converted again under a new handle,
// and the old texture stays. An absent or empty image gives 0.
Texture Evaluator::texture(const std::shared_ptr<scene::Image>& img) {
  if (!img || img->W <= 0 || img->H <= 0) return 0;
  auto key = std::make_pair(img->ID(), img->Version());
  if (auto it = byImage_.find(key); it != byImage_.end()) return it->second;
  std::unique_ptr<Texels> t;
  if (img->Scene) {
    // A canvas: its own scene drawn first, at the image's size.
    scene::Scene sc = *img->Scene;
    sc.Width = img->W, sc.Height = img->H;
    ruvo::gpu::Builder b;
    b.Classes = true;
    b.Opaque = true;
    b.ClipSkip = true;
    b.SplitCorners();
    ruvo::raster::Image drawn;
    // Drawn whole: the partial rectangles of the frame being drawn are in
    // the window's space, not the canvas's.
    std::vector<ruvo::gpu::Scissor> part;
    part.swap(Part);
    // Calls back into this evaluator: building the canvas looks up its own images through
    // texture(), so canvases inside canvases are drawn by recursion.
    Render(b, sc, drawn);
    part.swap(Part);
    t = std::make_unique<Texels>();
    t->w = img->W, t->h = img->H;
    t->texels.resize(size_t(img->W) * size_t(img->H));
    for (int r = 0; r < img->H; r++)
      for (int c = 0; c < img->W; c++) {
        // Drawn pixels are stored blue first, so bytes 0 and 2 change places on the way into a
        // texel.
        const uint8_t* p = &drawn.Pix[size_t(r * drawn.Stride + 4 * c)];
        t->texels[size_t(r) * size_t(img->W) + size_t(c)] =
            float4(p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f);
      }
  } else if (isVideo(*img)) {
    // Only the brightness plane goes into this texture, in red. The colour plane is a separate
    // texture made by chroma(), and Draw binds both.
    const scene::Plane& y = img->Surface->Planes[0];
    t = std::make_unique<Texels>();
    t->w = img->W, t->h = img->H;
    t->texels.resize(size_t(img->W) * size_t(img->H));
    for (int r = 0; r < img->H; r++)
      for (int c = 0; c < img->W; c++)
        t->texels[size_t(r) * size_t(img->W) + size_t(c)] =
            float4(y.Pix[size_t(r) * size_t(y.Stride) + size_t(c)] / 255.0f, 0, 0, 1);
  } else {
    t = rgbaTexels(img->W, img->H, img->Pixels());
  }
  Texture h = add(std::move(t));
  byImage_[key] = h;
  return h;
}

Texture Evaluator::chroma(const std::shared_ptr<scene::Image>& img) {
  if (!img || !isVideo(*img)) return 0;
  auto key = std::make_pair(img->ID(), img->Version());
  if (auto it = byChroma_.find(key); it != byChroma_.end()) return it->second;
  const scene::Plane& c = img->Surface->Planes[1];
  auto t = std::make_unique<Texels>();
  // Chroma has half the resolution, rounded up so that an odd last row or column is covered: a 5 ×
  // 3 image has 3 × 2 chroma texels.
  t->w = (img->W + 1) / 2, t->h = (img->H + 1) / 2;
  t->texels.resize(size_t(t->w) * size_t(t->h));
  for (int r = 0; r < t->h; r++)
    for (int k = 0; k < t->w; k++) {
      // Two bytes per texel, Cb and then Cr, interleaved in one plane.
      size_t o = size_t(r) * size_t(c.Stride) + 2 * size_t(k);
      t->texels[size_t(r) * size_t(t->w) + size_t(k)] =
          float4(c.Pix[o] / 255.0f, c.Pix[o + 1] / 255.0f, 0, 1);
    }
  Texture h = add(std::move(t));
  byChroma_[key] = h;
  return h;
}

// The blurred copy of an image: the "down" pass over the source area, then
// the "blur" pass across and down, each into an 8-bit texture.
Texture Evaluator::blurred(const std::shared_ptr<scene::Image>& img, const scene::Backdrop& b) {
  const Texels* src = get(texture(img));
  if (!src) return 0;
  scene::IntPoint size = b.Size();
  auto down = std::make_unique<Texels>();
  down->w = int(size.X), down->h = int(size.Y);
  down->texels.resize(size_t(size.X) * size_t(size.Y));
  shader::Pass ps{};
  ps.origin = int2(int(b.Area.Min.X), int(b.Area.Min.Y));
  // The last texel inside the area, so both coordinates are inclusive, unlike Area.Max.
  ps.limit = int2(int(b.Area.Max.X) - 1, int(b.Area.Max.Y) - 1);
  ps.down = b.Down;
  ps.mode = 1;
  Tex in;
  in.data = src;
  for (int y = 0; y < down->h; y++)
    for (int x = 0; x < down->w; x++)
      down->texels[size_t(y) * size_t(down->w) + size_t(x)] =
          stored8(shader::downMain(int2(x, y), ps, in));
  // The second pass reads what the first one stored, already rounded to 8 bits, as it would be on
  // the GPU. Each pass writes a new texture and replaces down only when finished, since later
  // texels still read the unblurred neighbours.
  for (std::array<int32_t, 2> dir : {std::array<int32_t, 2>{1, 0}, std::array<int32_t, 2>{0, 1}}) {
    ruvo::gpu::Pass p = ruvo::gpu::ImageBlurPass(b, dir);
    shader::Pass sp{};
    // Depends on both Pass types having the same layout, the one the CPU side fills in and the one
    // the shader declares.
    std::memcpy(static_cast<void*>(&sp), &p, sizeof sp);
    auto out = std::make_unique<Texels>();
    out->w = down->w, out->h = down->h;
    out->texels.resize(down->texels.size());
    Tex t;
    t.data = down.get();
    for (int y = 0; y < out->h; y++)
      for (int x = 0; x < out->w; x++)
        out->texels[size_t(y) * size_t(out->w) + size_t(x)] =
            stored8(shader::blurMain(int2(x, y), sp, t));
    down = std::move(out);
  }
  // Not cached: each call adds another texture, unlike texture() and chroma().
  return add(std::move(down));
}

// Tells only about twins compiled into this file. A source registered with TwinShader still gives
// false.
bool Evaluator::HasTwin(const scene::Effect& e) { return twin::find(e.Metal.Source) != nullptr; }

// Permits Draw to use the effect's CPU program for this source. That also needs a batch with a
// Shader and an effect with a Pixels function; failing these, the batch counts as untwinned.
void Evaluator::TwinShader(const scene::Effect& e) { shaderTwins_.insert(ruvo::gpu::SourceSum(e.Metal.Source)); }

// The backdrop an effect reads, as the Metal renderer reads it: the "down"
// pass over the area of the target drawn so far, then, when it blurs, the
// "blur" pass across and down, each stored in the target's format.
std::unique_ptr<Texels> Evaluator::backdropOf(const ruvo::raster::Image& target, const scene::Backdrop& bd) {
  int down = std::max(bd.Down, 1);
  // Rounds up so that a partial last block still gets a texel: 10 pixels at down = 4 give (10 + 3)
  // / 4 = 3.
  int w = int((bd.Area.Dx() + down - 1) / down), h = int((bd.Area.Dy() + down - 1) / down);
  // Rounds to the precision of the target being drawn, and does so after each pass, because that
  // is what the next pass would read.
  auto store = [&](float4 c) {
    return wide_ ? float4(half(c.x), half(c.y), half(c.z), half(c.w)) : stored8(c);
  };
  // A copy of the whole target as it is now, so what the effect draws afterwards does not feed
  // back into its own backdrop.
  Texels src;
  src.w = target.W, src.h = target.H;
  src.texels.resize(size_t(src.w) * size_t(src.h));
  for (int y = 0; y < src.h; y++)
    for (int x = 0; x < src.w; x++) {
      size_t i = size_t(y) * size_t(src.w) + size_t(x);
      if (wide_) {
        const auto& d = (*wide_)[i];
        src.texels[i] = float4(d[0], d[1], d[2], d[3]);
      } else {
        const uint8_t* p = &target.Pix[size_t(y * target.Stride + 4 * x)];
        src.texels[i] = float4(p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f);
      }
    }
  auto out = std::make_unique<Texels>();
  // An empty area gives a texture without texels, not null, so the caller can read its size.
  if (w <= 0 || h <= 0) return out;
  out->w = w, out->h = h;
  out->texels.resize(size_t(w) * size_t(h));
  shader::Pass ps{};
  ps.origin = int2(int(bd.Area.Min.X), int(bd.Area.Min.Y));
  ps.limit = int2(int(bd.Area.Max.X) - 1, int(bd.Area.Max.Y) - 1);
  ps.down = down;
  Tex in;
  in.data = &src;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) out->texels[size_t(y) * size_t(w) + size_t(x)] = store(shader::downMain(int2(x, y), ps, in));
  if (bd.Radius > 0)
    for (int2 dir : {int2(1, 0), int2(0, 1)}) {
      shader::Pass q{};
      // The blur works in the reduced texture's own texels, so the limit comes from w and h and
      // not from the area on the target.
      q.limit = int2(w - 1, h - 1);
      q.dir = dir;
      q.radius = bd.Radius;
      q.sigma = bd.Sigma;
      auto next = std::make_unique<Texels>();
      next->w = w, next->h = h;
      next->texels.resize(out->texels.size());
      Tex t;
      t.data = out.get();
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
          next->texels[size_t(y) * size_t(w) + size_t(x)] = store(shader::blurMain(int2(x, y), q, t));
      out = std::move(next);
    }
  return out;
}

// The callbacks capture this, so the evaluator has to outlive the builder's use of them. Render
// sets them before Build so that the handles in the batches are this evaluator's.
void Evaluator::Attach(ruvo::gpu::Builder& b) {
  b.Chroma = [this](const std::shared_ptr<scene::Image>& img) { return chroma(img); };
  b.BlurredImage = [this](const std::shared_ptr<scene::Image>& img, const scene::Backdrop& bd) {
    return blurred(img, bd);
  };
}

void Evaluator::Render(ruvo::gpu::Builder& b, const scene::Scene& s, ruvo::raster::Image& target) {
  Attach(b);
  const scene::Scene& built = b.Build(s, lookup_);
  target.Resize(s.Width, s.Height);
  Draw(b, built, target);
}

void Evaluator::DrawWide(const ruvo::gpu::Builder& b, const scene::Scene& s,
                         std::vector<std::array<float, 4>>& target) {
  // Carries only the size. Its Pix stays empty, so code in Draw must not touch the target's bytes
  // while wide_ is set.
  ruvo::raster::Image size;
  size.W = s.Width, size.H = s.Height;
  float a = s.Clear.A / 255.0f;
  // The clear colour is premultiplied by its alpha and rounded like a stored half float, so
  // blending starts from a value the real target could hold.
  target.assign(size_t(s.Width) * size_t(s.Height),
                {half(s.Clear.R / 255.0f * a), half(s.Clear.G / 255.0f * a),
                 half(s.Clear.B / 255.0f * a), half(a)});
  wide_ = &target;
  Draw(b, s, size);
  wide_ = nullptr;
}

// The target must already have its final size, and b must have been built with this evaluator's
// lookup and callbacks, since get() resolves the handles in its batches. With a Part list, pixels
// outside it keep what the target held before.
void Evaluator::Draw(const ruvo::gpu::Builder& b, const scene::Scene& s,
                     ruvo::raster::Image& target) {
  int64_t W = target.W, H = target.H;
  float a = s.Clear.A / 255.0f;
  const uint8_t clear[4] = {unorm8(s.Clear.B / 255.0f * a), unorm8(s.Clear.G / 255.0f * a),
                            unorm8(s.Clear.R / 255.0f * a), unorm8(a)};
  if (!wide_)
    for (int64_t y = 0; y < H; y++)
      for (int64_t x = 0; x < W; x++) {
        // Starts true when there is no Part list, so the whole target is cleared. Otherwise a
        // pixel needs one rectangle that contains it, with Right and Bottom exclusive.
        bool inPart = Part.empty();
        for (const auto& r : Part) inPart = inPart || (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom);
        if (inPart) std::memcpy(&target.Pix[size_t(y * target.Stride + 4 * x)], clear, 4);
      }

  Texels maskAtlas, colorAtlas, stops;
  if (s.MaskAtlas) maskAtlas = std::move(*atlasTexels(*s.MaskAtlas));
  if (s.ColorAtlas) colorAtlas = std::move(*atlasTexels(*s.ColorAtlas));
  auto [sw, sh] = b.StopsSize();
  stops.w = int(sw), stops.h = int(sh);
  stops.texels.resize(size_t(sw) * size_t(sh));
  for (size_t i = 0; i + 3 < b.Stops.size(); i += 4)
    stops.texels[i / 4] = float4(b.Stops[i], b.Stops[i + 1], b.Stops[i + 2], b.Stops[i + 3]);
  shader::Globals g;
  // b.Wide reaches the shaders and effects as target.z. It is separate from wide_, which only
  // decides where results are stored.
  g.target = float4(float(W), float(H), b.Wide ? 1.0f : 0.0f, 0.0f);
  Tex tMask, tColor, tStops, tImage, tClip, tChroma;
  tMask.data = s.MaskAtlas ? &maskAtlas : nullptr;
  tColor.data = s.ColorAtlas ? &colorAtlas : nullptr;
  tStops.data = stops.texels.empty() ? nullptr : &stops;

  // texelReads is a running count, so the number for this draw is the difference taken at the end.
  int64_t reads = texelReads;
  untwinned_ = 0;
  for (const Batch& bt : b.Batches) {
    // An effect runs its twin over its backdrop; its pipeline is general.
    twin::Fn effect = nullptr;
    // A custom shader's twin is its interpreter program: the effect's CPU
    // colour function, over the backdrop as the GPU read it.
    std::unique_ptr<scene::EffectPixels> custom;
    scene::BackdropImage customBackdrop;
    std::unique_ptr<Texels> backdrop;
    if (bt.Effect) {
      effect = twin::find(bt.Effect->Metal.Source);
      // A compiled twin comes first. The interpreter program is used only for a source registered
      // through TwinShader.
      if (!effect && bt.Shader && bt.Effect->Pixels && shaderTwins_.count(ruvo::gpu::SourceSum(bt.Effect->Metal.Source)))
        custom = bt.Effect->Pixels();
      if (!effect && !custom) {
        // The batch is left out of the picture altogether. The count is how a caller can tell that
        // the picture is incomplete.
        untwinned_++;
        continue;
      }
      // Backdrop is an index plus one, with 0 for an effect that reads none.
      if (bt.Backdrop > 0 && size_t(bt.Backdrop) <= b.Backdrops.size()) {
        const scene::Backdrop& bd = b.Backdrops[size_t(bt.Backdrop - 1)];
        backdrop = backdropOf(target, bd);
        if (custom) {
          // Copies only the base part, the area and blur settings. The size and the texels,
          // flattened to four floats each, follow separately.
          static_cast<scene::Backdrop&>(customBackdrop) = bd;
          customBackdrop.W = backdrop->w, customBackdrop.H = backdrop->h;
          for (const float4& t : backdrop->texels)
            customBackdrop.Pix.insert(customBackdrop.Pix.end(), {t.x, t.y, t.z, t.w});
        }
      }
    }
    Tex tBackdrop;
    tBackdrop.data = backdrop.get();
    uint32_t cls = bt.Classes();
    // General turns on all the shader's features. Otherwise bits 1 to 6 switch them one by one: a
    // class mask of 4 leaves only fcFill, plus fcContinuous if the batch asks for it. The flags
    // are globals, so they must be set again for each batch before its vertices and fragments run.
    bool general = (cls & 1) != 0 || effect || custom;
    shader::fcTransformed = general;
    shader::fcContinuous = general || bt.Continuous;
    shader::fcPlain = general || (cls & (1u << 1));
    shader::fcFill = general || (cls & (1u << 2));
    shader::fcShadow = general || (cls & (1u << 3));
    shader::fcGlyph = general || (cls & (1u << 4));
    shader::fcSubpixel = general || (cls & (1u << 5));
    shader::fcImage = general || (cls & (1u << 6));
    tImage.data = get(bt.Image);
    tChroma.data = get(bt.Chroma);
    tClip.data = get(bt.ClipMask);
    ruvo::gpu::Scissor sc = bt.Scissor.Intersect({0, 0, int32_t(W), int32_t(H)});
    if (sc.Empty()) continue;
    std::vector<ruvo::gpu::Scissor> cuts;
    // A batch is drawn once per Part rectangle it meets. The rectangles must not overlap, or
    // pixels in the overlap would be blended twice.
    if (Part.empty()) cuts.push_back(sc);
    for (const auto& r : Part)
      if (!sc.Intersect(r).Empty()) cuts.push_back(sc.Intersect(r));
    for (const ruvo::gpu::Scissor& cut : cuts)
    for (int64_t i = bt.Start; i < bt.Start + bt.Count; i++) {
      shader::Instance in;
      // The builder's instance and the shader's must agree in layout, since the bytes are copied
      // as they are.
      std::memcpy(static_cast<void*>(&in), &b.Instances[size_t(i)], sizeof in);
      Vert v[4];
      bool behind = false;
      for (uint k = 0; k < 4; k++) {
        v[k].out = shader::vertexMain(k, uint(i), in, g);
        const float4& pos = v[k].out.position;
        // Written as a negation so that a NaN w also counts as behind.
        if (!(pos.w > 0)) behind = true;
        v[k].w = pos.w;
        // From clip space to pixels: after the division, x from -1 to 1 becomes 0 to W, and y is
        // turned over, so 1 is the top row.
        v[k].x = (double(pos.x) / pos.w + 1) * 0.5 * double(W);
        v[k].y = (1 - double(pos.y) / pos.w) * 0.5 * double(H);
      }
      // Quads crossing the plane w = 0 would need clipping; the scenes
      // drawn here keep every corner in front.
      if (behind) continue;
      bool moved = in.t0.w > 0.5f;
      // A transform whose third row has no x or y part keeps w constant over the quad, so affine
      // moves take the cheaper path for f.s.
      bool perspective_ = moved && (in.t2.x != 0.0f || in.t2.y != 0.0f);
      if (custom) {
        // The op's rectangle and transform, as the instance carries them.
        custom->Begin(*bt.Shader, s.Words, scene::Rect{in.rect.x, in.rect.y, in.rect.z, in.rect.w},
                      {in.radii.x, in.radii.y, in.radii.z, in.radii.w});
        // The instance keeps the matrix by rows and Projective takes it by columns, hence the
        // alternating t0 and t1. t2.z is the same sign flag that framePoint unpacks.
        customBackdrop.Transform =
            moved ? scene::Affine::Projective(in.t0.x, in.t1.x, in.t0.y, in.t1.y, in.t0.z, in.t1.z, in.t2.x,
                                              in.t2.y, in.t2.z > 0.5f)
                  : scene::Affine{};
      }
      // The triangles share the edge between corners 1 and 2. The top-left rule gives a pixel on
      // that diagonal to one of them, so translucent quads show no seam.
      const int tris[2][3] = {{0, 1, 2}, {2, 1, 3}};
      for (const auto& tri : tris) {
        const Vert* tv[3] = {&v[tri[0]], &v[tri[1]], &v[tri[2]]};
        ScreenTri st;
        for (int k = 0; k < 3; k++) st.x[k] = tv[k]->x, st.y[k] = tv[k]->y, st.w[k] = tv[k]->w;
        // The seven varying floats of each vertex: p, uv and s.
        float vals[7][3];
        for (int k = 0; k < 3; k++) {
          const shader::VOut& o = tv[k]->out;
          const float each[7] = {o.p.x, o.p.y, o.uv.x, o.uv.y, o.s.x, o.s.y, o.s.z};
          // Turned round to one row per varying, because perspective() wants the three vertices'
          // values of a single varying together.
          for (int j = 0; j < 7; j++) vals[j][k] = each[j];
        }
        auto interp = [&](const double l[3]) {
          float r[7];
          for (int j = 0; j < 7; j++) r[j] = perspective(l, st.w, vals[j]);
          Varyings o;
          o.p = float2(r[0], r[1]);
          o.uv = float2(r[2], r[3]);
          o.s = float3(r[4], r[5], r[6]);
          return o;
        };
        rasterize(st, cut, [&](int64_t qx, int64_t qy, const double(&l)[4][3], const bool(&in4)[4]) {
          Varyings q[4];
          // All four pixels are interpolated before any is shaded, because the differences below
          // also need uncovered neighbours.
          for (int k = 0; k < 4; k++) q[k] = interp(l[k]);
          for (int k = 0; k < 4; k++) {
            if (!in4[k]) continue;
            int64_t px = qx + (k & 1), py = qy + (k >> 1);
            int row = k >> 1, col = k & 1;
            const Varyings& le = q[row * 2];
            const Varyings& ri = q[row * 2 + 1];
            const Varyings& to = q[col];
            const Varyings& bo = q[2 + col];
            shader::Frag f;
            f.p = q[k].p;
            // Differences stay inside the quad: right minus left in the pixel's own row and bottom
            // minus top in its own column. For the lower right pixel these are q[3] - q[2] and
            // q[3] - q[1].
            f.dpx = ri.p - le.p;
            f.dpy = bo.p - to.p;
            f.moved = moved;
            f.perspective = perspective_;
            f.s = perspective_ ? float2(float(px) + 0.5f, float(py) + 0.5f)
                               : float2(q[k].s.x / q[k].s.z, q[k].s.y / q[k].s.z);
            float2 fw = abs(ri.uv - le.uv) + abs(bo.uv - to.uv);
            float4 alpha;
            float4 c;
            if (effect || custom) {
              twin::Effect e;
              e.rect = in.rect;
              e.radii = abs(in.radii);
              e.p0 = in.inner, e.p1 = in.color, e.p2 = in.color2, e.p3 = in.border, e.p4 = in.grad;
              e.area = in.uv;
              e.down = in.params.z;
              e.wide = g.target.z > 0.5f;
              e.transform0 = in.t0, e.transform1 = in.t1, e.transform2 = in.t2;
              // Effects do not go through fragmentMain, so the shape's coverage, the clip and the
              // instance's params.w are applied here. Multiplying the whole colour, alpha
              // included, keeps it premultiplied.
              float kk = shader::localCoverage(in, f, in.rect, e.radii) *
                         shader::clipCoverage(in, f, tClip, sampler{}) * in.params.w;
              if (effect) {
                c = effect(f.s, e, tBackdrop) * kk;
              } else {
                auto cc = custom->Color(f.s.x, f.s.y, backdrop ? &customBackdrop : nullptr);
                c = float4(cc[0], cc[1], cc[2], cc[3]) * kk;
              }
              // An effect blends with one alpha for all channels, whereas fragmentMain fills in
              // alpha itself and may give the channels different values.
              alpha = float4(c.w);
            } else {
              c = shader::fragmentMain(in, g, f, q[k].uv, fw, tMask, tColor, tImage, tClip, tStops,
                                       tChroma, sampler{}, alpha);
            }
            fragments_++;
            float src[4] = {c.x, c.y, c.z, c.w};
            float sa[4] = {alpha.x, alpha.y, alpha.z, alpha.w};
            // Hole is tested before Opaque, so a batch with both set erases.
            BlendMode mode = bt.Hole ? BlendHole : bt.Opaque ? BlendOpaque : BlendNormal;
            if (wide_) {
              std::array<float, 4>& d = (*wide_)[size_t(py * W + px)];
              for (int ch = 0; ch < 4; ch++)
                d[size_t(ch)] = half(Blend(mode, src[ch], sa[ch], d[size_t(ch)]));
              continue;
            }
            uint8_t* d = &target.Pix[size_t(py * target.Stride + 4 * px)];
            // Memory is blue first and the shader red first, so channels are swapped here and back
            // below. The result is rounded to 8 bits after each fragment, and overlapping layers
            // gather the same rounding as in a real 8-bit target.
            float dst[4] = {d[2] / 255.0f, d[1] / 255.0f, d[0] / 255.0f, d[3] / 255.0f};
            float out[4];
            for (int ch = 0; ch < 4; ch++) out[ch] = Blend(mode, src[ch], sa[ch], dst[ch]);
            d[0] = unorm8(out[2]), d[1] = unorm8(out[1]), d[2] = unorm8(out[0]),
            d[3] = unorm8(out[3]);
          }
        });
      }
    }
  }
  texelReads_ = texelReads - reads;
}

// Works on one channel with a premultiplied source. With src 0.25, srcAlpha 0.5 and dst 0.8, the
// normal mode gives 0.25 + 0.4 = 0.65, while a hole ignores src and gives 0.4.
float Blend(BlendMode m, float src, float srcAlpha, float dst) {
  switch (m) {
    case BlendHole:
      return dst * (1 - srcAlpha);
    case BlendOpaque:
      return src;
    default:
      return src + dst * (1 - srcAlpha);
  }
}

// Runs the same rasterizer as Draw and gives one byte per pixel, row by row, 1 where the triangle
// covers the centre.
std::vector<uint8_t> Covered(const ScreenTri& t, int w, int h) {
  std::vector<uint8_t> out(size_t(w) * size_t(h));
  rasterize(t, {0, 0, w, h},
            [&](int64_t qx, int64_t qy, const double(&)[4][3], const bool(&in4)[4]) {
              for (int k = 0; k < 4; k++)
                if (in4[k]) out[size_t((qy + (k >> 1)) * w + qx + (k & 1))] = 1;
            });
  return out;
}

QuadDerivatives Derivatives(const ScreenTri& t, const float v[3], int w, int h) {
  QuadDerivatives d;
  // Uncovered pixels stay NaN, which tells them apart from covered ones whose derivative is 0.
  d.dx.assign(size_t(w) * size_t(h), std::nanf(""));
  d.dy = d.dx;
  rasterize(t, {0, 0, w, h},
            [&](int64_t qx, int64_t qy, const double(&l)[4][3], const bool(&in4)[4]) {
              float q[4];
              for (int k = 0; k < 4; k++) q[k] = perspective(l[k], t.w, v);
              for (int k = 0; k < 4; k++) {
                if (!in4[k]) continue;
                int row = k >> 1, col = k & 1;
                size_t i = size_t((qy + row) * w + qx + col);
                // The neighbour may be a helper outside the triangle, whose value is extrapolated
                // from the same plane.
                d.dx[i] = q[row * 2 + 1] - q[row * 2];
                d.dy[i] = q[2 + col] - q[col];
              }
            });
  return d;
}

std::array<float, 3> ShaderYUV(float y, float cb, float cr, int matrix) {
  float3 c = shader::yuvToRGB(y, float2(cb, cr), float(matrix));
  return {c.x, c.y, c.z};
}

std::array<float, 4> Sample(const std::vector<std::array<float, 4>>& texels, int w, int h, float u,
                            float v) {
  TexelData d;
  d.w = w, d.h = h;
  // Texels are taken row by row, so the list should hold w × h colours.
  for (const auto& t : texels) d.texels.push_back(float4(t[0], t[1], t[2], t[3]));
  Tex tex;
  tex.data = &d;
  float4 c = tex.sample(sampler{}, float2(u, v), level(0));
  return {c.x, c.y, c.z, c.w};
}

}  // namespace testkit::gpu
