/*
 * Packs cells of pixels into one bitmap on shelves, rows of a set height filled from left to
 * right. Lasting shelves are stacked from row 0 upwards in y and transient ones from the last row
 * back, so both share the free strip between bottom_ and top_. Put writes a cell and logs its
 * rectangle under a new version, from which Changes tells a reader what it has missed. Grow,
 * Repack and Reset touch the whole bitmap and call changedAll instead.
 */
#include "ruvo/internal/scene/atlas.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace ruvo::scene {

Atlas::Atlas(int bpp, int size) {
  BPP = bpp == 4 ? 4 : 1;
  size = std::clamp(size, 0, kMaxAtlasSide);
  W = H = size;
  Pix.assign(size_t(size) * size_t(size) * size_t(BPP), 0);
  top_ = size;
}

std::shared_ptr<Atlas> NewAtlas(int bpp, int size) { return std::make_shared<Atlas>(bpp, size); }

std::tuple<int, int, bool> Atlas::alloc(std::vector<shelf>& list, bool transient, int W, int H,
                                        int& bottom, int& top, int w, int h) {
  // W < w + 1 and H < h + 1, written so that no sum can overflow.
  if (w < 0 || h < 0 || w >= W || h >= H) return {0, 0, false};
  shelf* best = nullptr;
  for (shelf& s : list) {
    // A shelf fits if it holds the cell plus one spare row without wasting much: for h = 15,
    // heights 16 to 22 qualify. The lowest such shelf wins.
    if (h + 1 <= s.h && s.h <= h + (h + 1) / 4 + 3 && W - s.x > w) {
      if (!best || s.h < best->h) best = &s;
    }
  }
  if (!best) {
    if (top - bottom <= h) return {0, 0, false};
    int q = std::max((h + 1) / 8, 4);
    // Rounds h + 1 up to a multiple of q, so cells of similar height can share a shelf: with q =
    // 4, h = 15 gives 16 and h = 16 gives 20. The last shelf is cut to the rows left.
    int sh = std::min(q * ((h + q) / q), top - bottom);
    shelf ns;
    ns.h = sh;
    if (transient) {
      ns.y = top - sh;
      top = ns.y;
    } else {
      ns.y = bottom;
      bottom += sh;
    }
    list.push_back(ns);
    best = &list.back();
  }
  int x = best->x, y = best->y;
  // The extra pixel keeps a gap between neighbours, which Put clears.
  best->x += w + 1;
  return {x, y, true};
}

std::tuple<int, int, bool> Atlas::Alloc(int w, int h) {
  return alloc(shelves_, false, W, H, bottom_, top_, w, h);
}

std::tuple<int, int, bool> Atlas::AllocTransient(int w, int h) {
  return alloc(transient_, true, W, H, bottom_, top_, w, h);
}

void Atlas::Put(int x, int y, int w, int h, const uint8_t* src, size_t srcLen, int stride) {
  // The sums are made in 64 bits, so a large x or w cannot wrap around and pass the check.
  if (x < 0 || y < 0 || w < 0 || h < 0 || int64_t(x) + w > W || int64_t(y) + h > H) return;
  size_t row = size_t(w) * size_t(BPP);
  if (h > 0 && w > 0 &&
      (stride < 0 || size_t(stride) * size_t(h - 1) + row > srcLen || (src == nullptr)))
    return;
  size_t pitch = size_t(W) * size_t(BPP);
  for (int i = 0; i < h; i++) {
    uint8_t* d = Pix.data() + size_t(y + i) * pitch + size_t(x) * size_t(BPP);
    if (row) std::memcpy(d, src + size_t(i) * size_t(stride), row);
    if (x + w < W) std::memset(d + row, 0, size_t(BPP));
  }
  if (y + h < H) {
    int end = std::min(x + w + 1, W);
    std::memset(Pix.data() + size_t(y + h) * pitch + size_t(x) * size_t(BPP), 0,
                size_t(end - x) * size_t(BPP));
  }
  version_++;
  // The rectangle includes the cleared gap to the right and below, as those pixels were written
  // too.
  log_.push_back({version_, IntRect::Of(x, y, std::min(x + w + 1, W), std::min(y + h + 1, H))});
  // Trimming in bulk keeps the newest 256 entries; a reader who is further behind is told by
  // Changes to take everything.
  if (log_.size() > 512) log_.erase(log_.begin(), log_.end() - 256);
}

// Only the shelves are forgotten, not the pixels. Places handed out by AllocTransient before this
// may be given out again.
void Atlas::ResetTransient() {
  transient_.clear();
  top_ = H;
}

bool Atlas::Grow() {
  if (W >= kMaxAtlasSide && H >= kMaxAtlasSide) return false;
  // The max with 1 lets an atlas of side 0 grow, to 2.
  int nw = std::min(2 * std::max(W, 1), kMaxAtlasSide), nh = std::min(2 * std::max(H, 1), kMaxAtlasSide);
  std::vector<uint8_t> np(size_t(nw) * size_t(nh) * size_t(BPP), 0);
  size_t oldPitch = size_t(W) * size_t(BPP), newPitch = size_t(nw) * size_t(BPP);
  // Only rows of lasting shelves are copied, at the same coordinates, so their places stay valid;
  // transient cells are dropped.
  for (int y = 0; y < bottom_ && y < H; y++)
    if (oldPitch) std::memcpy(np.data() + size_t(y) * newPitch, Pix.data() + size_t(y) * oldPitch, oldPitch);
  W = nw, H = nh;
  Pix.swap(np);
  transient_.clear();
  top_ = H;
  changedAll();
  return true;
}

std::pair<std::vector<IntPoint>, bool> Atlas::Repack(const std::vector<IntRect>& cells) {
  std::vector<size_t> order(cells.size());
  std::iota(order.begin(), order.end(), 0);
  // Tallest first, then widest, so lower cells can fill up shelves opened for slightly taller
  // ones. Positions are still returned in the order of the input.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    int64_t ha = cells[a].Dy(), hb = cells[b].Dy();
    if (ha != hb) return ha > hb;
    return cells[a].Dx() > cells[b].Dx();
  });
  for (const IntRect& c : cells) {
    // A cell must lie inside the atlas to be moved.
    if (c.Dx() < 0 || c.Dy() < 0 || c.Min.X < 0 || c.Min.Y < 0 || c.Max.X > W || c.Max.Y > H)
      return {{}, false};
  }
  // The layout is tried in local variables, so a cell that does not fit leaves the atlas as it
  // was.
  std::vector<shelf> layout, none;
  int bottom = 0, top = H;
  std::vector<IntPoint> pos(cells.size());
  for (size_t i : order) {
    auto [x, y, ok] = alloc(layout, false, W, H, bottom, top, int(cells[i].Dx()), int(cells[i].Dy()));
    if (!ok) return {{}, false};
    pos[i] = {x, y};
  }
  // Copy every cell out, clear, and write each at its new place.
  std::vector<std::vector<uint8_t>> saved(cells.size());
  // A new place may overlap the old place of a cell not yet moved, so all are saved before any is
  // written. Pixels outside the given cells are lost.
  size_t pitch = size_t(W) * size_t(BPP);
  for (size_t i = 0; i < cells.size(); i++) {
    const IntRect& c = cells[i];
    size_t row = size_t(c.Dx()) * size_t(BPP);
    saved[i].resize(row * size_t(c.Dy()));
    for (int64_t y = 0; y < c.Dy(); y++)
      if (row)
        std::memcpy(saved[i].data() + size_t(y) * row,
                    Pix.data() + size_t(c.Min.Y + y) * pitch + size_t(c.Min.X) * size_t(BPP), row);
  }
  std::fill(Pix.begin(), Pix.end(), 0);
  for (size_t i = 0; i < cells.size(); i++) {
    const IntRect& c = cells[i];
    size_t row = size_t(c.Dx()) * size_t(BPP);
    for (int64_t y = 0; y < c.Dy(); y++)
      if (row)
        std::memcpy(Pix.data() + size_t(pos[i].Y + y) * pitch + size_t(pos[i].X) * size_t(BPP),
                    saved[i].data() + size_t(y) * row, row);
  }
  shelves_ = std::move(layout);
  bottom_ = bottom;
  transient_.clear();
  top_ = H;
  changedAll();
  return {pos, true};
}

void Atlas::Reset() {
  std::fill(Pix.begin(), Pix.end(), 0);
  shelves_.clear();
  transient_.clear();
  bottom_ = 0;
  top_ = H;
  changedAll();
}

std::pair<std::vector<IntRect>, bool> Atlas::Changes(uint64_t gen, uint64_t version) const {
  if (gen != gen_) return {{}, true};
  if (version == version_) return {{}, false};
  // The log must reach back to version + 1. A reader at 10 with an oldest entry of 12 has lost
  // change 11 and must take everything.
  if (log_.empty() || log_.front().version > version + 1) return {{}, true};
  std::vector<IntRect> out;
  for (const atlasChange& c : log_)
    if (c.version > version) out.push_back(c.r);
  // Beyond 32 rectangles one union is returned, which may cover unchanged pixels too.
  if (out.size() > 32) {
    IntRect u;
    for (const IntRect& r : out) u = u.Union(r);
    out.assign(1, u);
  }
  return {out, false};
}

}  // namespace ruvo::scene
