/*
 * Draws SVG documents into pixels on the CPU and adds them to the scene as icons or pictures. An
 * icon becomes an alpha mask obtained through the text system and coloured by its glyph, so one
 * mask serves every tint. A picture becomes a full-colour image kept in a map by document, size
 * and, where it matters, tint. Both paths place the rectangle in device pixels first, and each
 * adds one operation if nothing rules the drawing out.
 */
#include "ruvo/ui/svg.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ruvo/ui/internal.h"
#include "ruvo/ui/outline.h"

namespace ruvo::ui {

namespace {

// Largest device-pixel side an icon or picture is drawn at.
constexpr int kMaxSide = 4096;

svg::Color straight(Color c) { return {c.R, c.G, c.B, c.A}; }

svg::Image target(std::vector<uint8_t>& pix, int w, int h) {
  svg::Image t;
  t.Pix = std::span<uint8_t>(pix.data(), size_t(w) * size_t(h) * 4);
  t.Stride = int64_t(w) * 4;
  t.MaxX = w, t.MaxY = h;
  return t;
}

// The picture's document; an SVG made without ParseSVG holds the empty one.
const svg::Doc& docOf(const SVG& s) {
  static const svg::Doc empty{};
  return s.doc ? *s.doc : empty;
}

}  // namespace

// Folds the angle into [0, 360) in steps of a sixteenth of a degree, which bounds how many masks a
// turning icon can need: -30.2 becomes 329.8, then 329.8125.
float iconAngle(float degrees) {
  double a = std::fmod(double(degrees), 360.0);
  if (a < 0) a += 360;
  a = std::round(a * 16) / 16;
  // 359.98 rounds up to 360; it must become exactly 0, which later code compares against to take
  // the unrotated path.
  if (a >= 360) a = 0;
  return float(a);
}

// Size of the canvas that holds a w × h icon turned by a: the bounding box plus a pixel on each
// side. A 16 × 16 icon at 45° needs 22.6, so 23, then 24 for parity, and returns 26.
std::pair<int, int> iconCanvas(int w, int h, float a) {
  if (a == 0) return {w, h};
  // Quarter turns are exact: the library's cosine of 90° is not quite 0,
  // which would grow the canvas by a pixel.
  double c = 0, s = 1;
  if (a == 180) {
    c = 1, s = 0;
  } else if (a != 90 && a != 270) {
    double th = double(a) * std::numbers::pi / 180;
    c = std::fabs(std::cos(th)), s = std::fabs(std::sin(th));
  }
  int cw = int(std::ceil(w * c + h * s)), ch = int(std::ceil(w * s + h * c));
  // The canvas must exceed the icon by an even number, or the halved difference in drawIcon would
  // shift the icon off its centre by half a pixel.
  if ((cw - w) % 2 != 0) cw++;
  if ((ch - h) % 2 != 0) ch++;
  return {cw + 2, ch + 2};
}

size_t pictureKeyHash::operator()(const pictureKey& k) const {
  keyHash h;
  h.u64(k.svg);
  h.u32(uint32_t(k.w));
  h.u32(uint32_t(k.h));
  h.u8(k.r), h.u8(k.g), h.u8(k.b), h.u8(k.a);
  h.u8(k.stretch);
  return size_t(h.sum());
}

std::shared_ptr<scene::Image> SVG::Image(int width, int height, Color c) const {
  width = std::max(width, 0), height = std::max(height, 0);
  std::vector<uint8_t> pix(size_t(width) * size_t(height) * 4, 0);
  if (width > 0 && height > 0) {
    svg::Image t = target(pix, width, height);
    docOf(*this).Draw(t, c.Zero() ? svg::Color{0, 0, 0, 255} : straight(c), false);
  }
  return scene::NewImageRGBA(width, height, std::move(pix));
}

// Draws the icon described by job, which the caller fills first, and keeps only the alpha of each
// pixel.
text::System::MaskPixels svgScratch::rasterizeIcon() {
  text::System::MaskPixels out;
  if (!job.s || job.cw <= 0 || job.ch <= 0) return out;
  size_t n = size_t(job.cw) * size_t(job.ch);
  // The scratch buffers only grow, so the part in use still holds the previous icon and has to be
  // cleared.
  if (canvas.size() < n * 4) canvas.resize(n * 4);
  std::fill_n(canvas.begin(), n * 4, uint8_t(0));
  svg::Image t = target(canvas, job.cw, job.ch);
  const svg::Color black{0, 0, 0, 255};
  if (job.rotate == 0)
    docOf(*job.s).Draw(t, black, false);
  else
    docOf(*job.s).DrawRotated(t, black, job.w, job.h, job.rotate);
  if (mask.size() < n) mask.resize(n);
  for (size_t i = 0; i < n; i++) mask[i] = canvas[i * 4 + 3];
  iconsDrawn++;
  out.w = job.cw, out.h = job.ch;
  out.pix.assign(mask.begin(), mask.begin() + std::ptrdiff_t(n));
  return out;
}

std::shared_ptr<scene::Image> svgScratch::pictureFor(const SVG& s, const pictureKey& key, uint64_t frame) {
  if (auto it = pictures.find(key); it != pictures.end()) {
    it->second.used = frame;
    return it->second.img;
  }
  // Another tint of the same picture, idle in this frame, gives up its buffer.
  std::shared_ptr<scene::Image> img;
  for (auto it = pictures.begin(); it != pictures.end(); ++it) {
    const pictureKey& k = it->first;
    // An image used in this frame may already be in the scene, so only one last used in another
    // frame can be overwritten.
    if (k.svg == key.svg && k.w == key.w && k.h == key.h && k.stretch == key.stretch && it->second.used != frame) {
      img = std::move(it->second.img);
      pictures.erase(it);
      break;
    }
  }
  size_t bytes = size_t(key.w) * size_t(key.h) * 4;
  if (img && img->Pix.size() == bytes) {
    std::fill(img->Pix.begin(), img->Pix.end(), uint8_t(0));
  } else {
    img = std::make_shared<scene::Image>();
    img->W = key.w, img->H = key.h;
    img->Pix.assign(bytes, 0);
  }
  svg::Image t = target(img->Pix, key.w, key.h);
  docOf(s).Draw(t, {key.r, key.g, key.b, key.a}, key.stretch);
  img->Changed();
  picturesDrawn++;
  pictures[key] = {img, frame};
  return img;
}

// An entry exactly kPictureIdleFrames old stays. The subtraction is unsigned, so frame must not be
// behind an entry's last use.
void svgScratch::trim(uint64_t frame) {
  std::erase_if(pictures, [frame](const auto& e) { return frame - e.second.used > kPictureIdleFrames; });
}

// ---- the Painter's icons and pictures ----

void Painter::Icon(const SVG* sv, Rect r, Color c) { drawIcon(sv, r, 0, c); }

void Painter::drawIcon(const SVG* sv, Rect r, float angle, Color c) {
  // The margin of r.W + r.H keeps an icon whose turned corners reach outside r.
  if (!sv || c.A == 0 || !rt || !visible(r, r.W + r.H)) return;
  scene::Rect d = place(r.X, r.Y, r.W, r.H);
  // Written as a negated range so that a NaN size is rejected too.
  if (!(d.W >= 1 && d.W <= kMaxSide && d.H >= 1 && d.H <= kMaxSide)) return;
  int w = int(d.W), h = int(d.H);
  float a = iconAngle(angle);
  auto [cw, ch] = iconCanvas(w, h, a);

  keyHash k;
  k.u8('s');
  k.u64(sv->id);
  k.u32(uint32_t(w));
  k.u32(uint32_t(h));
  k.f32(a);
  svgScratch& S = rt->svgs;
  S.job.s = sv;
  S.job.w = w, S.job.h = h, S.job.cw = cw, S.job.ch = ch;
  S.job.rotate = a;
  // Made once and reused for each icon; it captures S by reference and finds its input in job, so
  // job must be set before Mask is called.
  if (!S.job.draw) S.job.draw = [&S] { return S.rasterizeIcon(); };
  text::GlyphImage img = rt->text->Mask(k.sum(), S.job.draw);
  S.job.s = nullptr;
  if (!img.OK) return;

  int32_t start = int32_t(s->Glyphs.size());
  scene::Glyph g;
  g.X = d.X - float((cw - w) / 2);
  g.Y = d.Y - float((ch - h) / 2);
  g.W = img.W, g.H = img.H;
  g.U = img.X, g.V = img.Y, g.UW = img.W, g.VH = img.H;
  g.Color = RGBA(c.R, c.G, c.B, float(c.A) / 255 * opacity);
  g.Wide = glyphWide(c);
  s->Glyphs.push_back(g);
  scene::Op op;
  op.Kind = scene::KindGlyphs;
  op.Start = start;
  op.End = start + 1;
  add(op);
}

void Painter::drawSVG(const SVG* sv, ui::Fit fit, bool gray, Rect r, std::array<float, 2> pos, Radii radii,
                      Color tint) {
  if (!sv || !(sv->w > 0) || !(sv->h > 0) || !rt || !visible(r, 0)) return;
  const bool stretch = fit == FitFill;
  Rect p = r;
  if (!stretch) {
    // Any other fit keeps k at 1, the natural size. A 200 × 100 picture in a 100 × 100 box gets
    // 0.5 for contain and 1 for cover.
    float sx = r.W / sv->w, sy = r.H / sv->h, k = 1;
    if (fit == FitContain) k = std::min(sx, sy);
    if (fit == FitCover) k = std::max(sx, sy);
    if (fit == FitScaleDown) k = std::min({sx, sy, 1.0f});
    p.W = sv->w * k, p.H = sv->h * k;
    p.X = r.X + (r.W - p.W) * (pos[0] + 0.5f);
    p.Y = r.Y + (r.H - p.H) * (pos[1] + 0.5f);
  }
  scene::Rect d = place(p.X, p.Y, p.W, p.H);
  if (!(d.W >= 1 && d.W <= kMaxSide && d.H >= 1 && d.H <= kMaxSide)) return;
  pictureKey key;
  key.svg = sv->id;
  key.w = int32_t(d.W), key.h = int32_t(d.H);
  // Without this condition, a picture that ignores the tint would be drawn and stored again for
  // each one.
  if (docOf(*sv).UsesCurrentColor()) key.r = tint.R, key.g = tint.G, key.b = tint.B, key.a = tint.A;
  key.stretch = stretch;
  std::shared_ptr<scene::Image> img = rt->svgs.pictureFor(*sv, key, rt->frame);

  scene::Op op;
  op.Kind = scene::KindImage;
  op.Continuous = true;
  op.Rect = d;
  op.Src = {0, 0, d.W, d.H};
  for (size_t i = 0; i < 4; i++) op.Radii[i] = radii[i] * scale;
  op.Grayscale = gray;
  op.Opacity = opacity;
  // Crops to the box by moving Rect and Src together, since the image has one pixel per device
  // pixel. The cover example, centred at scale 1, starts 50 pixels left of the box, so Src starts
  // at 50 and is 100 wide.
  if (!stretch) {
    scene::Rect e = place(r.X, r.Y, r.W, r.H);
    float x0 = std::max(d.X, e.X), y0 = std::max(d.Y, e.Y);
    float x1 = std::min(d.X + d.W, e.X + e.W), y1 = std::min(d.Y + d.H, e.Y + e.H);
    if (x1 <= x0 || y1 <= y0) return;
    op.Rect = {x0, y0, x1 - x0, y1 - y0};
    op.Src = {x0 - d.X, y0 - d.Y, x1 - x0, y1 - y0};
  }
  op.Image = std::move(img);
  add(std::move(op));
}

}  // namespace ruvo::ui
