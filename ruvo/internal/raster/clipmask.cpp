// ClipMask: a whole clip stack rendered into an alpha image.
#include <algorithm>
#include <climits>
#include <cstring>

#include "ruvo/internal/raster/internal.h"

namespace ruvo::raster {

namespace {

struct maskClip {
  shape sh;
  Affine transform, inverse;
  bool valid = true;
  clipMasking mask;
  bool masked = false;
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// Fills the mask one row at a time. row only reads the clips and writes its own row of dst, so
// several team members can fill different rows at once.
struct clipMasker {
  scene::Image* dst = nullptr;
  IntRect area;
  std::vector<maskClip> clips;
  bool transformed = false;

  void row(int64_t, int64_t j) {
    int64_t y = area.Min.Y + j;
    int64_t W = area.Dx();
    uint8_t* out = dst->Pix.data() + size_t(j) * size_t(W) * 4;
    int64_t lo = area.Min.X, hi = area.Max.X, slo = lo, shi = hi;
    for (const maskClip& c : clips) {
      // One clip that misses the row empties it, whatever the others cover.
      if (!c.valid || y < c.y0 || y >= c.y1) {
        lo = hi = 0;
        break;
      }
      lo = std::max(lo, c.x0);
      hi = std::min(hi, c.x1);
      if (!c.transform.Set && !c.masked) {
        auto [a, b] = solidSpan(c.sh, float(y), float(y + 1));
        slo = std::max(slo, a);
        shi = std::min(shi, b);
      }
    }
    if (hi <= lo) {
      std::memset(out, 0, size_t(W) * 4);
      return;
    }
    // lo and hi stay within the area, so these two fills clear just the columns beside them: for
    // an area of 0 to 100 with lo = 10 and hi = 60, 40 and 160 bytes.
    std::memset(out, 0, size_t(lo - area.Min.X) * 4);
    std::memset(out + (hi - area.Min.X) * 4, 0, size_t(area.Max.X - hi) * 4);
    float py = float(y) + 0.5f;
    for (int64_t x = lo; x < hi; x++) {
      uint8_t* p = out + (x - area.Min.X) * 4;
      // slo and shi come from the plain clips alone, so a transformed or masked clip anywhere in
      // the stack rules out the shortcut.
      if (slo <= x && x < shi && !transformed) {
        // Opaque run: one pixel, then doubling copies.
        static const uint8_t opaque[4] = {0, 0, 0, 255};
        std::memcpy(p, opaque, 4);
        size_t n = size_t(shi - x) * 4;
        // The finished part is copied onto what follows it: a run of 5 pixels grows from 4 bytes
        // to 8, 16 and then 20.
        for (size_t done = 4; done < n;) {
          size_t k = std::min(done, n - done);
          std::memcpy(p + done, p, k);
          done += k;
        }
        x = shi - 1;
        continue;
      }
      float px = float(x) + 0.5f;
      float k = 1;
      for (const maskClip& c : clips) {
        // Inside the solid span a plain clip's factor is 1.
        if (!c.transform.Set && !c.masked && slo <= x && x < shi) continue;
        k *= transformedCoverage(c.sh, c.transform, c.inverse, px, py);
        if (c.masked && k > 0) k *= c.mask.atFrame(c.transform, c.inverse, px, py);
        if (k == 0) break;
      }
      p[0] = p[1] = p[2] = 0;
      p[3] = q(k);
    }
  }
};

}  // namespace

// Renders into img when one is given, and otherwise into a new image. Rows are written in full, so
// old pixels need no clearing first. An empty clip list gives an opaque mask, and a max below min
// gives an empty side.
std::shared_ptr<scene::Image> ClipMask(std::shared_ptr<scene::Image> img,
                                       std::span<const scene::ClipShape> clips,
                                       scene::IntPoint min, scene::IntPoint max) {
  int64_t w = std::max<int64_t>(max.X - min.X, 0), h = std::max<int64_t>(max.Y - min.Y, 0);
  // An image's sides are ints; a larger mask is cut to what one can hold.
  w = std::min<int64_t>(w, INT_MAX / 4), h = std::min<int64_t>(h, INT_MAX / 4);
  if (!img) {
    img = std::make_shared<scene::Image>();
    img->W = int(w);
    img->H = int(h);
    img->Pix.assign(size_t(w) * size_t(h) * 4, 0);
  } else if (img->W != w || img->H != h || img->Pix.size() != size_t(w) * size_t(h) * 4) {
    img->Resize(int(w), int(h));
  }
  clipMasker m;
  m.dst = img.get();
  m.area = IntRect::Of(min.X, min.Y, min.X + w, min.Y + h);
  for (const scene::ClipShape& cs : clips) {
    maskClip c;
    c.sh = newShape(cs.Rect, scene::Corners(scene::FitRadii(cs.Rect, cs.Radii), cs.Continuous));
    c.transform = cs.Transform;
    std::tie(c.inverse, c.valid) = cs.Transform.Inverse();
    c.mask = newClipMasking(cs);
    c.masked = cs.Masks();
    Rect b = cs.Transform.Set ? cs.Transform.Bounds(cs.Rect) : cs.Rect;
    c.x0 = scene::FloorInt(b.X) - 3;
    c.x1 = scene::CeilInt(double(b.X) + b.W) + 3;
    c.y0 = scene::FloorInt(b.Y) - 3;
    c.y1 = scene::CeilInt(double(b.Y) + b.H) + 3;
    // For a projecting transform the box is left unlimited, so the coverage test alone decides
    // each pixel.
    if (cs.Transform.Set && cs.Transform.Projecting()) {
      c.x0 = c.y0 = INT64_MIN;
      c.x1 = c.y1 = INT64_MAX;
    }
    if (cs.Transform.Set || c.masked) m.transformed = true;
    m.clips.push_back(std::move(c));
  }
  // One worker per 131072 pixels, at most 8 and no more than processors() gives, but at least 1: a
  // 1024 by 512 mask takes up to 4.
  int64_t k = std::max<int64_t>(std::min<int64_t>({processors(), w * h / 131072, 8}), 1);
  if (k == 1) {
    for (int64_t j = 0; j < h; j++) m.row(0, j);
  } else {
    team t;
    t.work_ = [&m](int64_t member, int64_t j) { m.row(member, j); };
    t.run(k, h);
  }
  img->Changed();
  return img;
}

}  // namespace ruvo::raster
