// Damage history of the drawable buffers, the region of a partial redraw,
// and per-operation pipeline fingerprints.
#include <fmt/format.h>

#include <algorithm>

#include "ruvo/internal/gpu/gpu.h"

namespace ruvo::gpu {

using scene::IntRect;

namespace {

int64_t area(const IntRect& r) { return r.Empty() ? 0 : r.Dx() * r.Dy(); }

IntRect clampTo(const IntRect& r, int64_t w, int64_t h) {
  return r.Intersect(IntRect::Of(0, 0, w, h));
}

Scissor toScissor(const IntRect& r) {
  auto c = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return {c(r.Min.X), c(r.Min.Y), c(r.Max.X), c(r.Max.Y)};
}

}  // namespace

// Absorbs nearby entries into r, then appends it. Entries of a list built this way do not overlap,
// so Part::Set can sum their areas without counting a pixel twice. An entry ending at x 10 is
// widened to 18, so a rectangle starting at 17 joins it and one at 18 does not.
void addRect(std::vector<IntRect>& list, const IntRect& r0) {
  if (r0.Empty()) return;
  IntRect r = r0;
  for (size_t i = 0; i < list.size();) {
    const IntRect& k = list[i];
    IntRect g = IntRect::Of(k.Min.X - 8, k.Min.Y - 8, k.Max.X + 8, k.Max.Y + 8);
    if (g.Overlaps(r)) {
      r = r.Union(k);
      list.erase(list.begin() + int64_t(i));
      // The larger r may now reach entries already passed, so the scan starts again.
      i = 0;
      continue;
    }
    i++;
  }
  list.push_back(r);
  if (list.size() > 8) {
    size_t bi = 0, bj = 1;
    int64_t best = INT64_MAX;
    for (size_t i = 0; i < list.size(); i++)
      for (size_t j = i + 1; j < list.size(); j++) {
        int64_t waste = area(list[i].Union(list[j])) - area(list[i]) - area(list[j]);
        if (waste < best) best = waste, bi = i, bj = j;
      }
    IntRect u = list[bi].Union(list[bj]);
    // bj is the larger index and goes first, which keeps bi valid. Nine entries become seven, so
    // the recursive call ends with at most eight and does not join a pair again.
    list.erase(list.begin() + int64_t(bj));
    list.erase(list.begin() + int64_t(bi));
    addRect(list, u);
  }
}

// Adds the damage to the history of each known buffer, since one last drawn several frames ago
// lacks all the changes since. The whole flag sticks until Take clears it, and meanwhile the
// rectangle list is kept empty.
void Ages::Add(std::span<const IntRect> damage, bool whole) {
  frame_++;
  for (int i = 0; i < n_; i++) {
    age& a = bufs_[size_t(i)];
    a.whole = a.whole || whole;
    if (a.whole) {
      a.changed.clear();
      continue;
    }
    for (const IntRect& r : damage) addRect(a.changed, r);
  }
}

// Hands over a buffer's history and starts it afresh. A false second value asks for a whole
// redraw, as for an id not yet known. The span points into taken_, so it holds until the next Take
// or Reset.
std::pair<std::span<const IntRect>, bool> Ages::Take(uintptr_t id) {
  for (int i = 0; i < n_; i++) {
    age& a = bufs_[size_t(i)];
    if (a.id != id) continue;
    taken_.assign(a.changed.begin(), a.changed.end());
    a.changed.clear();
    bool whole = a.whole;
    a.whole = false;
    a.used = frame_;
    return {taken_, !whole};
  }
  age* e;
  // With four buffers known, the one taken longest ago gives up its place, the lowest index
  // winning a tie. Forget gets the old id before it is overwritten.
  if (n_ == 4) {
    e = &bufs_[0];
    for (age& a : bufs_)
      if (a.used < e->used) e = &a;
    if (Forget) Forget(e->id);
  } else {
    e = &bufs_[size_t(n_++)];
  }
  e->id = id;
  e->changed.clear();
  e->whole = false;
  e->used = frame_;
  taken_.clear();
  return {{}, false};
}

void Ages::Reset() {
  for (int i = 0; i < n_; i++) {
    if (Forget) Forget(bufs_[size_t(i)].id);
    bufs_[size_t(i)].changed.clear();
    bufs_[size_t(i)].whole = false;
  }
  n_ = 0;
  taken_.clear();
}

bool Ages::Has(uintptr_t id) const {
  for (int i = 0; i < n_; i++)
    if (bufs_[size_t(i)].id == id) return true;
  return false;
}

// Clips the damage to the frame, lets grow extend it until a round adds nothing outside the
// current rectangles, and returns whether less than half the frame needs drawing. Rects is filled
// either way. The result of grow replaces the list, so it must include the areas it was given.
bool Part::Set(std::span<const IntRect> damage, int64_t w, int64_t h, const Grow& grow) {
  rects_.clear();
  for (const IntRect& r : damage) addRect(rects_, clampTo(r, w, h));
  if (grow) {
    while (!rects_.empty()) {
      grown_ = grow(rects_);
      next_.clear();
      for (const IntRect& r : grown_) addRect(next_, clampTo(r, w, h));
      bool added = false;
      for (const IntRect& r : next_) {
        bool inside = false;
        for (const IntRect& k : rects_)
          if (r.In(k)) {
            inside = true;
            break;
          }
        if (!inside) {
          added = true;
          break;
        }
      }
      std::swap(rects_, next_);
      if (!added) break;
    }
  }
  Rects.clear();
  int64_t sum = 0;
  for (const IntRect& r : rects_) {
    Rects.push_back(toScissor(r));
    sum += area(r);
  }
  return 2 * sum < w * h;
}

Scissor Part::Bounds() const {
  IntRect u;
  for (const Scissor& s : Rects) {
    IntRect r = IntRect::Of(std::min(s.Left, s.Right), std::min(s.Top, s.Bottom),
                            std::max(s.Left, s.Right), std::max(s.Top, s.Bottom));
    u = u.Union(r);
  }
  return toScissor(u);
}

std::string Part::String() const {
  Scissor b = Bounds();
  std::string first = fmt::format("{}×{} at {},{}", int64_t(b.Right) - b.Left,
                                  int64_t(b.Bottom) - b.Top, b.Left, b.Top);
  if (Rects.size() < 2) return first;
  int64_t total = 0;
  for (const Scissor& s : Rects) total += s.Area();
  return fmt::format("{} rectangles of {} pixels in {}", Rects.size(), total, first);
}

// Folds the key of each batch into the fingerprints of the ops it draws, then adds the bounds of
// ops whose fingerprint differs from that of their match in the last frame. Fingerprints are
// computed even when ok is false, so that Remember has current ones to keep.
std::vector<IntRect> Pipelines::Damage(const Builder& b, const std::function<uint64_t(size_t)>& key,
                                       const scene::Differ& differ, std::vector<IntRect> damage,
                                       bool ok) {
  size_t ops = b.OpStart.empty() ? 0 : b.OpStart.size() - 1;
  keys_.assign(ops, 0);
  size_t op = 0;
  for (size_t j = 0; j < b.Batches.size(); j++) {
    const Batch& bt = b.Batches[j];
    int64_t start = bt.Start, end = bt.Start + bt.Count;
    while (op < ops && b.OpStart[op + 1] <= start) op++;
    uint64_t k = key(j);
    // op moves forward through the batches, which relies on their ascending Start. i begins there
    // again for each batch, since a batch may draw several ops and an op may span several batches.
    for (size_t i = op; i < ops && b.OpStart[i] < end; i++) {
      if (b.OpStart[i + 1] <= b.OpStart[i]) continue;
      keys_[i] = (keys_[i] ^ k) * 1099511628211ull;
    }
  }
  if (!ok) return damage;
  const std::vector<IntRect>& bounds = differ.Bounds();
  for (size_t i = 0; i < ops; i++) {
    auto [f, has] = differ.Match(int64_t(i));
    if (!has || f < 0 || size_t(f) >= last_.size()) continue;
    if (keys_[i] != last_[size_t(f)] && i < bounds.size()) damage.push_back(bounds[i]);
  }
  return damage;
}

// Call after Damage: the fresh keys become the last ones, and keys_ holds stale values until the
// next Damage resets it.
void Pipelines::Remember() { std::swap(keys_, last_); }

}  // namespace ruvo::gpu
