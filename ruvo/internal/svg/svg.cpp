/*
 * Parses SVG text into a Doc and draws it over the caller's pixels. Draw and DrawRotated differ
 * only in the matrix they build from view box to target pixels; both hand it to draw. That borrows
 * a renderer from the pool, renders the tree into a layer and blends the layer's dirty rectangle
 * onto the target. Scratch state lives in the renderer, so drawing leaves the Doc unchanged.
 */
#include "ruvo/internal/svg/svg.h"

#include <cmath>
#include <mutex>
#include <vector>

#include "ruvo/internal/svg/render.h"

namespace ruvo::svg {

namespace {

// The process-wide pool of reusable renderers.
class rendererPool {
 public:
  // Never waits for a renderer: an empty pool makes a new one, so the pool grows to the peak
  // number of simultaneous draws.
  std::unique_ptr<renderer> get() {
    std::lock_guard<std::mutex> l(mu_);
    if (items_.empty()) return std::make_unique<renderer>();
    auto r = std::move(items_.back());
    items_.pop_back();
    return r;
  }
  void put(std::unique_ptr<renderer> r) {
    std::lock_guard<std::mutex> l(mu_);
    items_.push_back(std::move(r));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<renderer>> items_;
};

rendererPool& pool() {
  // Never deleted, so draws during static destruction still find a live pool.
  static rendererPool* p = new rendererPool();
  return *p;
}

}  // namespace

base::Result<Doc> Parse(std::string_view data) {
  auto tree = parseXML(data);
  if (!tree.ok()) return tree.error();
  compiler c(*tree.value());
  compiled out = c.doc();
  Doc d;
  d.root_ = std::move(out.root);
  d.view_ = out.view;
  d.par_ = out.par;
  d.w_ = out.w;
  d.h_ = out.h;
  d.current_ = out.current;
  return d;
}

void Doc::Draw(Image& target, Color c, bool stretch) const {
  const double W = double(target.Width()), H = double(target.Height());
  const matrix m = viewBoxTransform(stretch || par_.none, stretch ? false : par_.slice, view_.x, view_.y, view_.w,
                                    view_.h, stretch ? 0 : par_.ax, stretch ? 0 : par_.ay, W, H);
  draw(target, c, m);
}

void Doc::DrawRotated(Image& target, Color c, double bw, double bh, double deg) const {
  const double W = double(target.Width()), H = double(target.Height());
  const double sn = std::sin(deg * M_PI / 180), cs = std::cos(deg * M_PI / 180);
  const matrix v =
      viewBoxTransform(par_.none, par_.slice, view_.x, view_.y, view_.w, view_.h, par_.ax, par_.ay, bw, bh);
  const matrix rot{cs, sn, -sn, cs, 0, 0};
  // Applied right to left: fit the view box into bw x bh, move that box's centre to the origin,
  // rotate, then move the origin to the target's centre. The centre therefore stays put for any
  // angle.
  const matrix m = mul(mul(mul(translation(W / 2, H / 2), rot), translation(-bw / 2, -bh / 2)), v);
  draw(target, c, m);
}

void Doc::draw(Image& target, Color c, const matrix& m) const {
  const int64_t W = target.Width(), H = target.Height();
  if (W <= 0 || H <= 0 || !root_) return;
  // The target must hold its rectangle; a layer must be addressable.
  int64_t rowBytes = 0, need = 0, cells = 0;
  // The last row needs only its pixels, not a full stride: 10 x 3 with stride 48 needs 2 * 48 + 40
  // = 136 bytes. A target that fails is left untouched, without an error.
  if (__builtin_mul_overflow(W, int64_t(4), &rowBytes) || target.Stride < rowBytes ||
      __builtin_mul_overflow(H - 1, target.Stride, &need) || __builtin_add_overflow(need, rowBytes, &need) ||
      uint64_t(need) > target.Pix.size() || __builtin_mul_overflow(W, H, &cells) ||
      __builtin_mul_overflow(cells, int64_t(4), &cells))
    return;
  auto r = pool().get();
  r->resize(W, H);
  r->current = rgba{c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0};
  auto l = r->layer();
  r->node(*root_, *l, 1, m);
  const irect d = l->dirty;
  for (int64_t y = d.y0; y < d.y1; y++) {
    const uint8_t* s = l->pix.data() + (y * W + d.x0) * 4;
    uint8_t* o = target.Pix.data() + y * target.Stride + d.x0 * 4;
    for (int64_t x = d.x0; x < d.x1; x++, s += 4, o += 4) {
      // Opaque pixels are copied and empty ones skipped, which gives the same result as over with
      // less work.
      if (s[3] == 255) {
        o[0] = s[0], o[1] = s[1], o[2] = s[2], o[3] = s[3];
      } else if (s[3] != 0) {
        over(o, s[0], s[1], s[2], s[3]);
      }
    }
  }
  // The layer goes back to its renderer before the renderer is pooled, so that a later draw can
  // reuse it.
  r->release(std::move(l));
  pool().put(std::move(r));
}

}  // namespace ruvo::svg
