/*
 * CPU side of the scene's effects and images: it packs shader uniforms, sizes and samples blurred
 * backdrops, converts video planes and builds images. BackdropOf chooses the reduction, kernel and
 * padded frame area, and the Backdrop methods then map between frame pixels and texels of that
 * reduced copy. Video images are checked against their planes when made but converted only when
 * Pixels first needs bytes. Canvases start with a scene and no pixels. Pixel buffers made here
 * hold four bytes per pixel in tightly packed rows.
 */
#include "ruvo/internal/scene/image.h"

#include <algorithm>
#include <cmath>

#include "ruvo/internal/scene/scene.h"

namespace ruvo::scene {

std::vector<uint8_t> ShaderLayout::Pack(std::vector<uint8_t> buf,
                                        std::span<const uint32_t> words) const {
  size_t size = size_t(std::max(Size, 0));
  // Zeroing everything first means padding, and lanes that have no word, read as zero even when
  // buf is reused.
  buf.assign(size, 0);
  size_t n = std::min(Lanes.size(), words.size());
  for (size_t i = 0; i < n; i++) {
    int64_t at = Lanes[i];
    for (int k = 0; k < 4; k++) {
      int64_t p = at + k;
      // The check is per byte, so a lane straddling the end keeps its leading bytes: with Size 6,
      // a word at 4 writes bytes 4 and 5 only.
      if (p < 0 || p >= int64_t(size)) continue;
      // Least significant byte first, whatever the host's byte order.
      buf[size_t(p)] = uint8_t(words[i] >> (8 * k));
    }
  }
  return buf;
}

// Each op's word ranges index its own list, so equal uniforms may sit at different offsets. The
// answer leans towards false, since a wrong true would pass off a changed effect as unchanged.
bool EffectOp::Same(const EffectOp& o, std::span<const uint32_t> words,
                    std::span<const uint32_t> owords) const {
  if (Effect != o.Effect || Blur != o.Blur) return false;
  for (int i = 0; i < 5; i++)
    for (int j = 0; j < 4; j++)
      if (Params[i][j] != o.Params[i][j]) return false;
  if (Masked() != o.Masked()) return false;
  // Only the glyph counts are compared, not the glyphs; widening first keeps the subtraction from
  // overflowing.
  if (int64_t(Glyphs[1]) - Glyphs[0] != int64_t(o.Glyphs[1]) - o.Glyphs[0]) return false;
  if (Origin[0] != o.Origin[0] || Origin[1] != o.Origin[1]) return false;
  // An image on either side makes the ops differ, even when both name the same one.
  for (int i = 0; i < 4; i++)
    if (Images[i] || o.Images[i]) return false;
  auto sameWords = [](WordRange a, std::span<const uint32_t> wa, WordRange b,
                      std::span<const uint32_t> wb) {
    if (a.Len != b.Len) return false;
    if (a.Len == 0) return true;
    auto x = a.In(wa), y = b.In(wb);
    // A range outside its list can vouch for nothing.
    if (x.size() != a.Len || y.size() != b.Len) return false;
    return std::equal(x.begin(), x.end(), y.begin());
  };
  return sameWords(Uniforms, words, o.Uniforms, owords) &&
         sameWords(WideUniforms, words, o.WideUniforms, owords);
}

IntPoint Backdrop::Size() const {
  // Rounds up, so a partial block at the right or bottom edge still gets a texel: an Area 10 wide
  // with Down 4 gives 3 texels, the last covering 2 pixels.
  int64_t d = std::max(Down, 1);
  int64_t w = std::max<int64_t>(Area.Dx(), 0), h = std::max<int64_t>(Area.Dy(), 0);
  return {(w + d - 1) / d, (h + d - 1) / d};
}

Rect Backdrop::ImageSrc(const Rect& r) const {
  float d = float(std::max(Down, 1));
  return {(r.X - float(Area.Min.X)) / d, (r.Y - float(Area.Min.Y)) / d, r.W / d, r.H / d};
}

IntRect Backdrop::TexelsOf(const IntRect& r) const {
  // Clipping to Area keeps the offsets below non-negative, so integer division rounds down as lo
  // needs. With Down 4 and Area starting at 0, pixels 5 to 9 touch texels 1 to 3, end excluded.
  IntRect c = r.Intersect(Area);
  if (c.Empty()) return {};
  int64_t d = std::max(Down, 1);
  IntPoint size = Size();
  auto lo = [&](int64_t v, int64_t o) { return (v - o) / d; };
  auto hi = [&](int64_t v, int64_t o, int64_t n) { return std::min((v - o + d - 1) / d, n); };
  return IntRect::Of(lo(c.Min.X, Area.Min.X), lo(c.Min.Y, Area.Min.Y), hi(c.Max.X, Area.Min.X, size.X),
                     hi(c.Max.Y, Area.Min.Y, size.Y));
}

IntRect Backdrop::BlocksOf(const IntRect& t) const {
  if (t.Empty()) return {};
  int64_t d = std::max(Down, 1);
  IntRect b = IntRect::Of(Area.Min.X + d * t.Min.X, Area.Min.Y + d * t.Min.Y, Area.Min.X + d * t.Max.X,
                          Area.Min.Y + d * t.Max.Y);
  // The last block can reach past Area when its size is no multiple of Down, so it is cut back.
  return b.Intersect(Area);
}

// Finds the pixels within `within` whose blurred value can change when the texels t change. The
// blur first spreads t by Radius texels, then enlarging the copy spreads it a little further.
IntRect Backdrop::ShownBy(const IntRect& t, const IntRect& within) const {
  IntPoint size = Size();
  IntRect fed = t.Intersect(IntRect::Of(0, 0, size.X, size.Y));
  if (fed.Empty()) return {};
  int64_t d = std::max(Down, 1), r = std::max(Radius, 0);
  int64_t x0 = std::max<int64_t>(fed.Min.X - r, 0), y0 = std::max<int64_t>(fed.Min.Y - r, 0);
  int64_t x1 = std::min(fed.Max.X + r, size.X), y1 = std::min(fed.Max.Y + r, size.Y);
  // A pixel reads the texels either side of its centre's place in the
  // copy: texel k is read by the pixels within one texel of it; one pixel
  // more each side covers the rounding of that place.
  auto lo = [&](int64_t k, int64_t o, int64_t none) { return k == 0 ? none : o + d * (k - 1) - 1; };
  auto hi = [&](int64_t k, int64_t n, int64_t o, int64_t none) { return k == n ? none : o + d * (k + 1) + 1; };
  IntRect shown = IntRect::Of(lo(x0, Area.Min.X, within.Min.X), lo(y0, Area.Min.Y, within.Min.Y),
                              hi(x1, size.X, Area.Min.X, within.Max.X), hi(y1, size.Y, Area.Min.Y, within.Max.Y));
  return shown.Intersect(within);
}

std::array<float, 3> BackdropImage::Sample(float x, float y) const {
  if (W <= 0 || H <= 0 || Pix.size() < size_t(W) * size_t(H) * 4) return {0, 0, 0};
  auto [px, py] = Transform.Point(x, y);
  float d = float(std::max(Down, 1));
  // Texel centres lie at half steps, so subtracting 0.5 makes the whole part the left neighbour
  // and the fraction the weight of the right one.
  float u = (px - float(Area.Min.X)) / d - 0.5f;
  float v = (py - float(Area.Min.Y)) / d - 0.5f;
  float fu = std::floor(u), fv = std::floor(v);
  int64_t i = ClampToInt(fu), j = ClampToInt(fv);
  float fx = u - fu, fy = v - fv;
  // An infinite or NaN position leaves no usable fraction; zero keeps NaN out of the blend.
  if (!std::isfinite(fx)) fx = 0;
  if (!std::isfinite(fy)) fy = 0;
  auto col = [&](int64_t c) { return size_t(std::clamp<int64_t>(c, 0, W - 1)); };
  auto row = [&](int64_t r) { return size_t(std::clamp<int64_t>(r, 0, H - 1)); };
  size_t c0 = col(i), c1 = col(i + 1), r0 = row(j), r1 = row(j + 1);
  auto at = [&](size_t c, size_t r, int k) { return Pix[(r * size_t(W) + c) * 4 + size_t(k)]; };
  std::array<float, 3> out;
  for (int k = 0; k < 3; k++) {
    float top = (1 - fx) * at(c0, r0, k) + fx * at(c1, r0, k);
    float bottom = (1 - fx) * at(c0, r1, k) + fx * at(c1, r1, k);
    out[k] = (1 - fy) * top + fy * bottom;
  }
  return out;
}

Backdrop BackdropOf(int64_t w, int64_t h, const Rect& r, float blur) {
  // A blur that is not a finite number blurs nothing.
  if (!std::isfinite(blur)) blur = 0;
  blur = std::max(blur, 0.0f);
  Backdrop b;
  int down = 1;
  while (down < 8 && blur / float(2 * down) >= 2) down *= 2;
  b.Down = down;
  if (blur == 0) {
    b.Sigma = 0;
  } else {
    double bl = blur;
    // Averaging blocks of Down pixels already blurs with variance Down²/12, so that is taken off
    // before converting to texels. A blur of 8 gives Down 4, Sigma about 1.98 and Radius 6.
    b.Sigma = float(std::sqrt(std::max(bl * bl - double(down * down) / 12.0, 0.0)) / down);
  }
  // Keep the kernel radius representable; blurs this large cover any frame.
  b.Radius = int(std::min<double>(std::ceil(3 * b.Sigma), 1 << 24));
  // In frame pixels: the kernel's reach plus one texel for interpolation, so 4 * 6 + 4 = 28 for a
  // blur of 8.
  double pad = double(down) * b.Radius + down;
  int64_t x0 = FloorInt(double(r.X) - pad), y0 = FloorInt(double(r.Y) - pad);
  int64_t x1 = CeilInt(double(r.X) + r.W + pad), y1 = CeilInt(double(r.Y) + r.H + pad);
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  b.Area = IntRect::Of(x0, y0, x1, y1).Intersect(IntRect::Of(0, 0, w, h));
  return b;
}

// The weights do not sum to 1, so a caller must divide by their total.
float BlurWeight(int i, float sigma) {
  if (sigma <= 0) return 1;
  float fi = float(i);
  return std::exp(-fi * fi / (2 * sigma * sigma));
}

IntRect ImageArea(int64_t w, int64_t h, Rect r) {
  // A negative size is turned round first, so that floor and ceil below push the edges outwards.
  // An X of 1.5 and W of 2 cover pixels 1 to 4, end excluded.
  if (r.W < 0) r.X += r.W, r.W = -r.W;
  if (r.H < 0) r.Y += r.H, r.H = -r.H;
  IntRect a = IntRect::Of(FloorInt(r.X), FloorInt(r.Y), CeilInt(double(r.X) + r.W),
                          CeilInt(double(r.Y) + r.H));
  return a.Intersect(IntRect::Of(0, 0, w, h));
}

// Signed distance to the edge, negative inside. The radii run clockwise from the corner with the
// smallest x and y. For a 10 by 10 rectangle at the origin with radius 2, the point (12, 5) gives
// dx 4 and dy -3, hence 4 - 2 = 2.
float SDRoundRect(const Rect& r, float x, float y, const std::array<float, 4>& radii) {
  float qx = x - r.X - r.W / 2, qy = y - r.Y - r.H / 2;
  float radius;
  if (qx < 0 && qy < 0)
    radius = radii[0];
  else if (qx < 0)
    radius = radii[3];
  else if (qy < 0)
    radius = radii[1];
  else
    radius = radii[2];
  float dx = std::fabs(qx) - r.W / 2 + radius, dy = std::fabs(qy) - r.H / 2 + radius;
  float mx = std::max(dx, 0.0f), my = std::max(dy, 0.0f);
  return std::sqrt(mx * mx + my * my) + std::min(std::max(dx, dy), 0.0f) - radius;
}

std::array<float, 3> YUVToRGB(YUVMatrix m, float y, float cb, float cr) {
  static const float K[3][2] = {{0.299f, 0.114f}, {0.2126f, 0.0722f}, {0.2627f, 0.0593f}};
  // Matrix values below 3 mean limited range and the rest full range; the remainder by 3 picks the
  // coefficients in both cases.
  int mi = int(m);
  float kr = K[mi % 3][0], kb = K[mi % 3][1];
  float cb2 = cb - 128.0f / 255.0f, cr2 = cr - 128.0f / 255.0f;
  float y2 = y;
  if (mi < 3) {
    // Stretches limited range so that luma 16 becomes 0 and 235 becomes 1.
    y2 = (y - 16.0f / 255.0f) * (255.0f / 219.0f);
    cb2 *= 255.0f / 224.0f;
    cr2 *= 255.0f / 224.0f;
  }
  float R = y2 + 2 * (1 - kr) * cr2;
  float B = y2 + 2 * (1 - kb) * cb2;
  // Luma is the weighted sum of R, G and B, so G follows once the other two are known; it must use
  // them before clamping.
  float G = (y2 - kr * R - kb * B) / (1 - kr - kb);
  auto c = [](float v) { return std::min(std::max(v, 0.0f), 1.0f); };
  return {c(R), c(G), c(B)};
}

namespace {

// Whether a plane of w × h samples of `step` bytes, rows `stride` apart,
// lies inside its buffer.
bool planeFits(const Plane& p, int64_t w, int64_t h, int64_t step) {
  if (w <= 0 || h <= 0) return false;
  if (p.Stride < w * step) return false;
  // The last row needs no padding after it: 4 rows of 6 one-byte samples at stride 8 need 8 * 3 +
  // 6 = 30 bytes.
  return int64_t(p.Pix.size()) >= int64_t(p.Stride) * (h - 1) + w * step;
}

uint8_t q255(float v) {
  // Written as a negation so that NaN also gives 0.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return uint8_t(255 * v + 0.5f);
}

}  // namespace

bool Surface::Fits(int w, int h) const {
  if (w <= 0 || h <= 0) return false;
  // Chroma has half the size rounded up, two bytes per sample: a 5 by 3 frame needs 3 by 2 pairs.
  // Formats other than these two never fit.
  if (Format == SurfaceFormat::NV12)
    return planeFits(Planes[0], w, h, 1) && planeFits(Planes[1], (int64_t(w) + 1) / 2, (int64_t(h) + 1) / 2, 2);
  if (Format == SurfaceFormat::BGRA) return planeFits(Planes[0], w, h, 4);
  return false;
}

std::vector<uint8_t> Surface::RGBA(std::vector<uint8_t> buf, int w, int h) const {
  // The Fits check is what lets the loops below index the planes without bounds tests; on failure
  // the result is empty.
  if (w <= 0 || h <= 0 || Planes[0].Pix.empty() || !Fits(w, h)) return {};
  size_t n = size_t(w) * size_t(h) * 4;
  buf.resize(n);
  const Plane& p0 = Planes[0];
  if (Format == SurfaceFormat::BGRA) {
    for (int y = 0; y < h; y++) {
      const uint8_t* src = p0.Pix.data() + size_t(y) * size_t(p0.Stride);
      uint8_t* dst = buf.data() + size_t(y) * size_t(w) * 4;
      for (int x = 0; x < w; x++) {
        dst[4 * x] = src[4 * x + 2];
        dst[4 * x + 1] = src[4 * x + 1];
        dst[4 * x + 2] = src[4 * x];
        dst[4 * x + 3] = src[4 * x + 3];
      }
    }
    return buf;
  }
  const Plane& p1 = Planes[1];
  int cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (int y = 0; y < h; y++) {
    // Chroma samples sit at the centre of 2 by 2 pixel blocks. Row 2 maps to 0.75, mixing a
    // quarter of chroma row 0 with three quarters of row 1; row 0 maps to -0.25 and is clamped.
    float v = (float(y) + 0.5f) / 2 - 0.5f;
    float fv = std::floor(v);
    float ty = v - fv;
    int r0 = std::clamp(int(fv), 0, ch - 1), r1 = std::clamp(int(fv) + 1, 0, ch - 1);
    for (int x = 0; x < w; x++) {
      float u = (float(x) + 0.5f) / 2 - 0.5f;
      float fu = std::floor(u);
      float tx = u - fu;
      int c0 = std::clamp(int(fu), 0, cw - 1), c1 = std::clamp(int(fu) + 1, 0, cw - 1);
      auto chroma = [&](int k) {
        auto at = [&](int c, int r) {
          return float(p1.Pix[size_t(2 * c + k) + size_t(r) * size_t(p1.Stride)]);
        };
        float top = (1 - tx) * at(c0, r0) + tx * at(c1, r0);
        float bottom = (1 - tx) * at(c0, r1) + tx * at(c1, r1);
        return ((1 - ty) * top + ty * bottom) / 255.0f;
      };
      float Y = float(p0.Pix[size_t(x) + size_t(y) * size_t(p0.Stride)]) / 255.0f;
      auto rgb = YUVToRGB(Matrix, Y, chroma(0), chroma(1));
      uint8_t* d = buf.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
      d[0] = q255(rgb[0]), d[1] = q255(rgb[1]), d[2] = q255(rgb[2]), d[3] = 255;
    }
  }
  return buf;
}

base::Result<std::shared_ptr<Surface>> NewSurface(SurfaceFormat format, YUVMatrix matrix, int w,
                                                  int h, std::array<Plane, 2> planes) {
  auto s = std::make_shared<Surface>();
  s->Format = format;
  s->Matrix = matrix;
  s->Planes = std::move(planes);
  if (!s->Fits(w, h))
    return base::Errorf("scene: video planes do not hold a {}x{} frame", w, h);
  return s;
}

namespace {
std::atomic<uint64_t> imageIDs{0};
}

// Ids start at 1, and the atomic counter keeps them distinct across threads.
Image::Image() : id_(imageIDs.fetch_add(1) + 1) {}

const std::vector<uint8_t>& Image::Pixels() {
  // The restored bytes stay in Pix, so Restore runs again only if Pix is empty. HasPixels does not
  // trigger it, and so reports false for a video image until this has run.
  if (Pix.empty() && Restore) Pix = Restore();
  return Pix;
}

bool Image::HasPixels() const {
  if (W <= 0 || H <= 0) return false;
  return Pix.size() >= size_t(W) * size_t(H) * 4;
}

void Image::Resize(int w, int h) {
  W = std::max(w, 0);
  H = std::max(h, 0);
  // A canvas that has no pixels yet stays without them.
  if (!(Scene && Pix.empty())) {
    size_t n = size_t(W) * size_t(H) * 4;
    // A fresh buffer is made to grow, or to give memory back when under a quarter is needed: of
    // 4000 bytes, 800 reallocates and 2000 does not. Only the fresh buffer is fully zeroed;
    // resizing in place keeps old bytes.
    if (Pix.capacity() < n || n < Pix.capacity() / 4)
      Pix = std::vector<uint8_t>(n, 0);
    else
      Pix.resize(n);
  }
  version_++;
}

// The buffer's length is not checked against the size here; HasPixels tells whether it suffices.
std::shared_ptr<Image> NewImageRGBA(int w, int h, std::vector<uint8_t> pixels) {
  auto img = std::make_shared<Image>();
  img->W = std::max(w, 0);
  img->H = std::max(h, 0);
  img->Pix = std::move(pixels);
  return img;
}

std::shared_ptr<Image> NewImage(Picture p) {
  int64_t w = std::max<int64_t>(p.Bounds.Dx(), 0), h = std::max<int64_t>(p.Bounds.Dy(), 0);
  size_t n = size_t(w) * size_t(h) * 4;
  // Tightly packed RGBA starting at the origin is taken over without a pixel loop; the resize
  // drops surplus bytes.
  if (p.Format == PictureFormat::RGBA && p.Bounds.Min == IntPoint{} && p.Stride == 4 * w &&
      p.Pix.size() >= n) {
    p.Pix.resize(n);
    return NewImageRGBA(int(w), int(h), std::move(p.Pix));
  }
  std::vector<uint8_t> out(n, 0);
  int64_t bpp = p.Format == PictureFormat::Gray ? 1 : 4;
  for (int64_t y = 0; y < h; y++) {
    for (int64_t x = 0; x < w; x++) {
      int64_t off = y * int64_t(p.Stride) + x * bpp;
      // Pixels the buffer does not cover stay transparent black.
      if (p.Stride < 0 || off < 0 || off + bpp > int64_t(p.Pix.size())) continue;
      const uint8_t* s = p.Pix.data() + off;
      uint8_t* d = out.data() + (y * w + x) * 4;
      switch (p.Format) {
        case PictureFormat::RGBA:
          std::copy(s, s + 4, d);
          break;
        case PictureFormat::NRGBA: {
          // Premultiplied as 16-bit values and then cut back to 8 bits.
          uint32_t a = s[3];
          // Multiplying by 0x101 widens 8 bits to 16. A value of 200 at alpha 128 becomes 51400,
          // then 25800, then 100.
          for (int k = 0; k < 3; k++) d[k] = uint8_t(((uint32_t(s[k]) * 0x101) * a / 0xff) >> 8);
          d[3] = s[3];
          break;
        }
        case PictureFormat::Gray:
          d[0] = d[1] = d[2] = s[0];
          d[3] = 255;
          break;
      }
    }
  }
  return NewImageRGBA(int(w), int(h), std::move(out));
}

std::shared_ptr<Image> NewCanvas(int w, int h) {
  auto img = std::make_shared<Image>();
  img->W = std::max(w, 0);
  img->H = std::max(h, 0);
  img->Scene = std::make_shared<struct Scene>();
  img->Scene->Width = img->W;
  img->Scene->Height = img->H;
  img->Scene->Scale = 1;
  return img;
}

base::Result<std::shared_ptr<Image>> NewVideoImage(int w, int h, std::shared_ptr<struct Surface> s) {
  if (!s || !s->Fits(w, h))
    return base::Errorf("scene: video planes do not hold a {}x{} frame", w, h);
  auto img = std::make_shared<Image>();
  img->W = w;
  img->H = h;
  img->Surface = s;
  // The closure shares ownership of the surface, keeping its planes alive until the conversion,
  // and does not hold the image, which would form a cycle.
  img->Restore = [s, w, h] { return s->RGBA({}, w, h); };
  return img;
}

}  // namespace ruvo::scene
