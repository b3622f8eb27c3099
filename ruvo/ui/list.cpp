// Virtualised lists: row heights, the reconciliation of a ListState with
// data changes and scrolling, the plan of the rows to build, and the list
// layout that places rows around the anchor row.
#include "ruvo/ui/list.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "ruvo/ui/internal.h"
#include "ruvo/ui/layout.h"
#include "ruvo/ui/list_internal.h"
#include "ruvo/ui/scroll.h"

namespace ruvo::ui {

// ---- heights ----

size_t listHeights::slot(int64_t b) const { return size_t(std::lower_bound(ids.begin(), ids.end(), b) - ids.begin()); }

// Prefix sums are rebuilt lazily: set, resize and the rest merely raise dirty, and each reader
// comes through here first. Shaped lists get one running top for each row; unshaped lists get sums
// for each stored block of 64 rows, so a long list that was barely measured stays small. Gaps are
// left out of both tables and added by the readers.
void listHeights::index() {
  if (shaped) {
    if (!dirty && tops.size() == size_t(n) + 1) return;
    double sum = 0;
    size_t known = 0;
    // NaN marks a shape not yet measured. The mean is taken over shapes, not rows, so a shape used
    // by a thousand rows weighs the same as one used once.
    for (float h : shapeH)
      if (!std::isnan(h)) sum += h, known++;
    est = known > 0 ? sum / double(known) : def;
    // Each shape's height, or its stand-in while it was never measured.
    std::vector<double> hs(shapeH.size());
    for (size_t k = 0; k < shapeH.size(); k++) {
      // The top 8 bits of a shape key name its kind, and kindH holds the height last measured for
      // that kind, a closer guess than the mean over all shapes.
      float kh = kindH[size_t(shapeKeys[k] >> 56)];
      hs[k] = !std::isnan(shapeH[k]) ? double(shapeH[k]) : !std::isnan(kh) ? double(kh) : est;
    }
    // tops has n + 1 entries, so a row's height is the difference of two neighbours and tops[n] is
    // the height of all rows without gaps.
    tops.resize(size_t(n) + 1);
    tops[0] = 0;
    for (int64_t r = 0; r < n; r++) {
      uint32_t k = size_t(r) < sid.size() ? sid[size_t(r)] : uint32_t(hs.size());
      tops[size_t(r) + 1] = tops[size_t(r)] + (k < hs.size() ? hs[k] : est);
    }
    dirty = false;
    return;
  }
  if (!dirty && psum.size() == blocks.size() + 1) return;
  psum.assign(blocks.size() + 1, 0);
  pcount.assign(blocks.size() + 1, 0);
  for (size_t k = 0; k < blocks.size(); k++) {
    psum[k + 1] = psum[k] + blocks[k]->sum;
    pcount[k + 1] = pcount[k] + std::popcount(blocks[k]->known);
  }
  dirty = false;
}

double listHeights::estimate() {
  index();
  if (shaped) return est;
  return pcount.back() > 0 ? psum.back() / double(pcount.back()) : def;
}

double listHeights::height(int64_t row) {
  if (shaped) {
    index();
    if (row < 0 || row >= n) return est;
    return tops[size_t(row) + 1] - tops[size_t(row)];
  }
  // Row r lives in block r >> 6 at bit r & 63: row 130 is bit 2 of block 2. Unmeasured rows and
  // rows outside the list get the estimate.
  if (row >= 0) {
    size_t k = slot(row >> 6);
    if (k < ids.size() && ids[k] == (row >> 6) && (blocks[k]->known >> (row & 63)) & 1) return blocks[k]->h[size_t(row & 63)];
  }
  return estimate();
}

// Gives the top of a row with g added after each row before it; row n gives the whole height
// including the gap after the last row.
double listHeights::top(int64_t row, double g) {
  int64_t x = std::clamp<int64_t>(row, 0, n);
  if (shaped) {
    index();
    return tops[size_t(x)] + double(x) * g;
  }
  double est = estimate();
  int64_t b = x >> 6;
  size_t k = slot(b);
  // psum[k] holds the measured heights in the blocks before b, and the other rows there count at
  // the estimate. Say row 130 is asked for, and only block 0 is stored, with 10 known rows
  // totalling 300: the estimate is 30, the 128 rows before block 2 give 300 + 118 * 30 = 3840, and
  // two more estimated rows make 3900.
  double y = psum[k] + est * double(64 * b - pcount[k]);
  int64_t in = x & 63;
  if (k < ids.size() && ids[k] == b) {
    const heightBlock& hb = *blocks[k];
    for (int64_t r = 0; r < in; r++) y += (hb.known >> r) & 1 ? double(hb.h[size_t(r)]) : est;
  } else {
    y += est * double(in);
  }
  return y + double(x) * g;
}

// Finds the row that covers y, its trailing gap included. A y above the list gives row 0 and a y
// below it the last row, so the result is a valid index whenever n > 0.
int64_t listHeights::rowAt(double y, double g) {
  if (n <= 0) return 0;
  if (shaped) {
    index();
    // The first row whose bottom (with its gap) lies below y.
    int64_t lo = 0, hi = n - 1;
    while (lo < hi) {
      int64_t mid = lo + (hi - lo) / 2;
      if (tops[size_t(mid) + 1] + double(mid + 1) * g > y)
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  }
  // Searches for the last block whose top is at or above y, then walks the rows inside it. mid
  // rounds up because lo is set to mid; rounding down would loop forever once hi is lo + 1.
  int64_t lo = 0, hi = (n - 1) >> 6;
  while (lo < hi) {
    int64_t mid = (lo + hi + 1) / 2;
    if (top(64 * mid, g) <= y)
      lo = mid;
    else
      hi = mid - 1;
  }
  int64_t end = std::min(64 * lo + 63, n - 1);
  double t = top(64 * lo, g);
  for (int64_t r = 64 * lo; r <= end; r++) {
    t += height(r) + g;
    if (t > y) return r;
  }
  return end;
}

void listHeights::set(int64_t row, double h) {
  if (row < 0 || row >= n) return;
  if (shaped) {
    if (size_t(row) >= sid.size() || sid[size_t(row)] >= shapeH.size()) return;
    uint32_t k = sid[size_t(row)];
    // In shaped mode one measurement stands for all rows of the same shape. The kind's height is
    // refreshed even when the shape's own height is unchanged, so it follows the latest
    // measurement.
    kindH[size_t(shapeKeys[k] >> 56)] = float(h);
    if (shapeH[k] == float(h)) return;
    shapeH[k] = float(h);
    dirty = true;
    return;
  }
  int64_t b = row >> 6;
  size_t k = slot(b);
  if (k == ids.size() || ids[k] != b) {
    // ids must stay sorted and parallel to blocks, since slot does a binary search and both are
    // indexed by its result.
    ids.insert(ids.begin() + std::ptrdiff_t(k), b);
    blocks.insert(blocks.begin() + std::ptrdiff_t(k), std::make_unique<heightBlock>());
  }
  heightBlock& hb = *blocks[k];
  size_t r = size_t(row & 63);
  if ((hb.known >> r) & 1 && hb.h[r] == float(h)) return;
  hb.h[r] = float(h);
  hb.known |= uint64_t(1) << r;
  // The sum is added up anew from the known rows instead of being adjusted, so rounding errors do
  // not pile up over many changes.
  hb.sum = 0;
  for (size_t i = 0; i < 64; i++)
    if ((hb.known >> i) & 1) hb.sum += hb.h[i];
  dirty = true;
}

void listHeights::resize(int64_t n2) {
  n2 = std::max<int64_t>(n2, 0);
  if (shaped) {
    // The rows' shapes come with the reshape that follows.
    sid.resize(size_t(n2), 0);
    n = n2;
    dirty = true;
    return;
  }
  int64_t nb = (n2 + 63) / 64;
  size_t k = slot(nb);
  // Blocks at or past the new end are dropped. Shrinking to 70 rows gives nb = 2, so blocks 0 and
  // 1 stay.
  ids.resize(k);
  blocks.resize(k);
  // The last block may now be partly past the end; its stale bits must go or they would come back
  // as known heights when the list grows. For 70 rows the mask is 0x3f, which keeps rows 64 to 69.
  // A multiple of 64 is skipped, as its mask would be 0 and wipe a full block.
  if (n2 % 64 > 0 && !ids.empty() && ids.back() == nb - 1) {
    heightBlock& hb = *blocks.back();
    hb.known &= (uint64_t(1) << (n2 % 64)) - 1;
    hb.sum = 0;
    for (size_t i = 0; i < 64; i++)
      if ((hb.known >> i) & 1) hb.sum += hb.h[i];
  }
  n = n2;
  dirty = true;
}

void listHeights::shift(int64_t d) {
  // Shaped heights go with the rows' shapes, not their places.
  if (shaped) return;
  std::vector<std::pair<int64_t, float>> known;
  for (size_t k = 0; k < ids.size(); k++)
    for (int64_t r = 0; r < 64; r++)
      if ((blocks[k]->known >> r) & 1) known.push_back({ids[k] * 64 + r, blocks[k]->h[size_t(r)]});
  ids.clear();
  blocks.clear();
  // Heights are collected first and stored again at their new rows, as a move by d need not line
  // up with blocks. set drops rows that land outside 0 to n - 1, so the caller makes the list long
  // enough beforehand.
  for (auto [row, h] : known) set(row + d, h);
  dirty = true;
}

// Discards measured heights but keeps the table of shapes and each row's place in it, so shaped
// rows can be measured again without a reshape.
void listHeights::forget() {
  ids.clear();
  blocks.clear();
  std::fill(shapeH.begin(), shapeH.end(), std::nanf(""));
  kindH.fill(std::nanf(""));
  dirty = true;
}

// Gives each row a small id for its shape key, adding keys not met before with an unknown height.
// It calls shape for each row and raises dirty only when something changed, so that an unchanged
// list does not rebuild its tops.
void listHeights::reshape(int64_t n2, const std::function<uint64_t(int64_t)>& shape) {
  n2 = std::max<int64_t>(n2, 0);
  if (!shaped) {
    forget();
    shaped = true;
    psum.clear();
    pcount.clear();
  }
  // The table keeps shapes of rows gone; past twice the rows it is made anew
  // from the rows there are, keeping their heights.
  if (shapeIds.size() > 2 * size_t(n2) + 64) {
    std::unordered_map<uint64_t, uint32_t> ids2;
    std::vector<uint64_t> keys2;
    std::vector<float> h2;
    for (int64_t r = 0; r < n2; r++) {
      uint64_t k = shape(r);
      auto [it, fresh] = ids2.try_emplace(k, uint32_t(keys2.size()));
      if (!fresh) continue;
      auto old = shapeIds.find(k);
      keys2.push_back(k);
      h2.push_back(old != shapeIds.end() ? shapeH[old->second] : std::nanf(""));
    }
    shapeIds.swap(ids2);
    shapeKeys.swap(keys2);
    shapeH.swap(h2);
    // The ids were renumbered, so the old ones mean nothing; emptying the list makes the size
    // check below refill it.
    sid.clear();
    dirty = true;
  }
  if (sid.size() != size_t(n2)) {
    sid.assign(size_t(n2), 0);
    dirty = true;
  }
  // A list that was much longer gives its memory back.
  if (sid.capacity() > 2 * size_t(n2) + 4096) {
    sid.shrink_to_fit();
    tops = {};
  }
  for (int64_t r = 0; r < n2; r++) {
    uint64_t k = shape(r);
    auto [it, fresh] = shapeIds.try_emplace(k, uint32_t(shapeKeys.size()));
    if (fresh) {
      shapeKeys.push_back(k);
      shapeH.push_back(std::nanf(""));
    }
    // The fresh test matters when the new id equals the zero that sid was filled with, as for the
    // first row of an empty table: the id looks unchanged although the shape is new.
    if (sid[size_t(r)] != it->second || fresh) {
      sid[size_t(r)] = it->second;
      dirty = true;
    }
  }
  if (n != n2) dirty = true;
  n = n2;
}

void listHeights::unshape() {
  if (!shaped) return;
  shaped = false;
  sid = {};
  shapeIds = {};
  shapeKeys = {};
  shapeH = {};
  tops = {};
  // Runs after shaped is cleared and the shape tables are emptied; it also resets the kind heights
  // and raises dirty, so the block sums are built from nothing.
  forget();
}

// ---- the state's bookkeeping ----

ui::Key ListState::keyOf(int64_t i) const { return Key ? Key(i) : ui::Key(int64_t(i)); }

// When both are set, Selected decides the current row while Selection decides what counts as
// selected, so the two methods test them in opposite order.
int64_t ListState::current() const {
  if (Selected) return *Selected;
  if (Selection) return lead;
  return -1;
}

bool ListState::selected(int64_t i, const ui::Key& k) const {
  if (Selection) return Selection->has(k);
  return Selected && *Selected == i;
}

// Looks for a key outward from near, the earlier row first at equal distance, up to 1000 rows each
// way. near may lie outside the list after a shrink; the search ends once both sides have left it.
// Without a Key function nothing is found.
std::pair<int64_t, bool> findKey(ListState& s, const ui::Key& key, int64_t near, int64_t n) {
  if (!s.Key) return {0, false};
  for (int64_t d = 0; d <= 1000; d++) {
    if (near - d < 0 && near + d >= n) break;
    if (near - d >= 0 && near - d < n && s.Key(near - d) == key) return {near - d, true};
    if (d > 0 && near + d >= 0 && near + d < n && s.Key(near + d) == key) return {near + d, true};
  }
  return {0, false};
}

// Replaces any pending request. The row is not checked here; planList and layoutList clamp it to
// the rows that exist by then.
void ListState::ScrollTo(int64_t row, uint8_t align) {
  req = {};
  req.set = true;
  req.row = row;
  req.align = align;
  scrolled = true;
}

void ListState::ScrollTo(int64_t row, uint8_t align, ui::Key key) {
  ScrollTo(row, align);
  // The key must be set after the plain ScrollTo, which resets the request. syncList uses it to
  // find the row again if the data moved before the layout.
  req.key = std::move(key);
}

void ListState::ScrollIntoView(int64_t row) {
  req = {};
  // near asks for the smallest move: layoutList leaves a row that is already in view where it is.
  req.set = req.near = true;
  req.row = row;
  scrolled = true;
}

void ListState::ScrollToEnd() {
  req = {};
  req.set = req.end = true;
  scrolled = true;
}

void ListState::Choose(int64_t row) {
  if (!Selected) return;
  *Selected = row;
  // Without a remembered key, syncList cannot chase the row selected earlier, and the chosen index
  // stands as given.
  selKey = {};
}

void ListState::HoldPlace() { following = false; }

// Hands the anchor to the next row when the anchor row is cut off at the top and the next one
// starts in view. A height change of the upper row then leaves the rows below it in place. It
// refuses while a scroll request or end following decides the position.
bool ListState::HoldBelow(int64_t row, double viewH) {
  if (!laidOut || req.set || (FollowEnd && following) || row != anchor || row < 0 || row + 1 >= frame.n) return false;
  // Rows may have changed since the layout: an anchor kept by key is found
  // again by it.
  if (!anchorKey.empty() && !(anchorKey == keyOf(row))) return false;
  const double top = padTop - inset, step = heights.height(row) + gap;
  if (top >= 0 || top + step >= viewH) return false;
  anchor = row + 1;
  if (!anchorKey.empty()) anchorKey = keyOf(row + 1);
  // The anchor's top is padTop - inset, so taking off the step keeps the picture still. With
  // padTop 0, inset 30 and step 50, the row was at -30 and the next one at 20; the new inset of
  // -20 gives 20 again.
  inset -= step;
  return true;
}

std::pair<int64_t, int64_t> ListState::Visible() {
  // Noted so that remember can ask for another frame if the layout ends with a different range
  // than the one just handed out.
  read = true;
  if (!laidOut) return {0, -1};
  return {first, last};
}

double ListState::RowsHeight(int64_t n) {
  n = std::max<int64_t>(n, 0);
  // Shaped rows are placed by the shapes they have now, as the build will.
  if (Shape) heights.reshape(n, Shape);
  int64_t known = std::min(n, heights.n);
  // Rows beyond those the heights know about count at the estimate plus a gap. The gap after the
  // last row is taken off below, and the result is kept so that remember can compare it with the
  // height after measuring.
  double h = heights.top(known, gap) + double(n - known) * (heights.estimate() + gap);
  rowsRead = n > 0 ? h - gap : 0;
  return rowsRead;
}

bool ListState::AtEnd() {
  read = true;
  return atEnd;
}

// ---- sync and plan ----

void syncList(ListState& s, node* e, int64_t n) {
  if (!s.started) {
    s.started = true;
    s.following = s.FollowEnd;
    s.selRow = s.lead = s.pivot = -1;
    s.header.row = -1;
  }
  const Theme* t = e->c->theme;
  float sp = t && t->Spacing > 0 ? t->Spacing : 4.0f;
  s.heights.def = double(8.0f * sp);
  if (s.Key && n >= 1) {
    if (!s.anchorKey.empty()) {
      auto [r, ok] = findKey(s, s.anchorKey, s.anchor, n);
      if (ok && r != s.anchor) {
        // Grown to the larger of the two counts first, so that the shift does not lose heights
        // that are still needed; the cut to n follows below.
        s.heights.resize(std::max(n, s.heights.n));
        s.heights.shift(r - s.anchor);
        s.anchor = r;
        s.header.ok = false;
      }
    }
    if (s.req.set && !s.req.key.empty()) {
      auto [r, ok] = findKey(s, s.req.key, s.req.row, n);
      if (ok) s.req.row = r;
    }
    int64_t* p = s.Selected ? s.Selected : s.Selection ? &s.lead : nullptr;
    // The row is followed by key only if it is still the one remembered at the last layout; a
    // different value means it was set since then and stands. If the key is not found, the
    // selection becomes -1.
    if (p && *p == s.selRow && !s.selKey.empty()) {
      // With both Selected and Selection in use, the key is followed only while the set still
      // holds it.
      bool refind = !(s.Selected && s.Selection) || s.Selection->has(s.selKey);
      if (refind) {
        auto [r, ok] = findKey(s, s.selKey, *p, n);
        *p = s.selRow = ok ? r : -1;
      }
    }
    if (!s.pivotKey.empty() && s.pivot == s.pivotRow) {
      auto [r, ok] = findKey(s, s.pivotKey, s.pivot, n);
      s.pivot = s.pivotRow = ok ? r : -1;
    }
  }
  if (n != s.heights.n) {
    s.heights.resize(n);
    s.header.ok = false;
  }
  if (s.Shape)
    s.heights.reshape(n, s.Shape);
  else
    s.heights.unshape();
  // The empty list is handled apart because std::clamp needs a lower bound no greater than the
  // upper one.
  s.anchor = n == 0 ? 0 : std::clamp<int64_t>(s.anchor, 0, n - 1);
  syncScroll(s, e);
}

// Detects scrolling from outside by comparing the element's scroll offset with wroteY, the value
// the last layout stored. A move becomes a change of inset or a request, and a request already
// pending wins over it.
void syncScroll(ListState& s, node* e) {
  engine* rt = e->c->rt;
  state* st = e->st;
  if (!st) return;
  if (st->clearListScrolled) {
    s.scrolled = false;
    st->clearListScrolled = false;
  }
  double y0 = std::isfinite(st->scrollY) ? st->scrollY : 0;
  if (st->listOf == &s && st->born != rt->frame && s.laidOut) {
    if (y0 == s.wroteY) {
    } else if (!s.req.set && s.FollowEnd && s.following && std::fabs(s.followLag.value) > 0.5 && y0 > s.wroteY) {
      // The follow glide's own movement.
    } else if (!s.req.set) {
      double h = st->h, mx = std::max(0.0, st->contentH - h);
      double y = std::clamp(y0, 0.0, mx), d = y - s.wroteY;
      // Reaching the end becomes an end request, so the last row is aligned by its measured height
      // and not by estimated offsets. Jumps of more than two viewports look up a new anchor;
      // shorter moves keep the present one.
      if (mx > 0 && y >= mx - 0.5) {
        s.req = {};
        s.req.set = s.req.end = true;
      } else if (d < -2 * h || d > 2 * h) {
        s.req = {};
        s.req.set = s.req.offset = true;
        s.req.y = y;
      } else {
        // Scrolling down by 40 raises inset by 40, which moves the anchor row up by 40. Working
        // relative to the anchor keeps errors in the estimated heights above it out of view.
        s.inset += d;
      }
      s.following = mx > 0 && y >= mx - 0.5;
    }
  } else {
    if (st->moveFrame == rt->frame && y0 != st->startY && !s.req.set) {
      s.req = {};
      s.req.set = true;
      if (s.following && s.laidOut && float(y0) == s.steadyY) {
        s.req.end = true;
      } else {
        s.req.offset = true;
        s.req.y = std::max(0.0, y0);
      }
    }
    st->listOf = &s;
  }
  // Recorded even without a layout, so that a second sync does not apply the same move twice.
  s.wroteY = y0;
}

namespace {

// Turns a scroll offset into the row at the top border and that row's top in view coordinates.
std::pair<int64_t, double> anchorAt(ListState& s, double y) {
  int64_t row = s.heights.rowAt(std::max(0.0, s.border + y - s.padTop), s.gap);
  return {row, s.padTop + s.heights.top(row, s.gap) - y};
}

}  // namespace

// Returns the anchor row and the half-open range of rows to build, with two spare rows on each
// side: an anchor of 10 that needs rows 8 to 19 gives {10, 6, 22}. The cases mirror those in
// layoutList, which builds late what the estimates here fell short of.
std::array<int64_t, 3> planList(ListState& s, node* e, int64_t n) {
  if (n == 0) return {0, 0, 0};
  double vh = e->st ? e->st->h : 0;
  if (vh <= 0) vh = e->c->h;
  listHeights& H = s.heights;
  int64_t a;
  double t, L = 0;
  bool follow = s.FollowEnd && s.following;
  const listRequest& r = s.req;
  if ((r.set && r.end) || (!r.set && follow)) {
    a = n - 1;
    t = vh - H.height(n - 1);
  } else if (r.set && r.offset) {
    if (r.hint) {
      a = std::clamp<int64_t>(r.row, 0, n - 1);
      t = s.padTop + H.top(a, s.gap) - r.y;
    } else {
      std::tie(a, t) = anchorAt(s, r.y);
    }
  } else if (r.set) {
    a = std::clamp<int64_t>(r.row, 0, n - 1);
    t = 0;
    // Where the row ends up depends on heights not measured yet, so a viewport's worth of rows is
    // planned above it as well as below.
    L = -vh;
  } else {
    a = s.anchor;
    t = s.padTop - s.inset;
  }
  int64_t i = a;
  double y = t;
  // The cap of 4096 rows bounds the plan when rows are very low or have no height.
  while (i < n && y < vh && i - a < 4096) {
    y += H.height(i) + s.gap;
    i++;
  }
  int64_t k = a;
  y = t;
  while (k > 0 && y > L && a - k < 4096) {
    y -= H.height(k - 1) + s.gap;
    k--;
  }
  return {a, std::max<int64_t>(k - 2, 0), std::min<int64_t>(i + 2, n)};
}

// ---- headers ----

int64_t headerAbove(ListState* s, int64_t a, int64_t n) {
  if (!s->Header || n <= 0) return -1;
  a = std::clamp<int64_t>(a, 0, n - 1);
  listHeader& c = s->header;
  bool valid = c.ok && (c.row < 0 || (c.row < n && s->Header(c.row)));
  if (valid && a >= c.from && a - c.from <= 100000) {
    for (int64_t r = a; r > c.from; r--)
      if (s->Header(r)) {
        c.row = c.stop = r;
        c.from = a;
        return r;
      }
    c.from = a;
    return c.row;
  }
  // When no header was found, the cached answer holds only if the search got to row 0; otherwise
  // it stopped at its limit with rows above unread.
  if (valid && a >= c.stop && (c.row >= 0 || c.stop == 0)) return c.row;
  int64_t lo = std::max<int64_t>(0, a - 100000), found = -1;
  for (int64_t r = a; r >= lo; r--)
    if (s->Header(r)) {
      found = r;
      break;
    }
  c = {found, a, found >= 0 ? found : lo, true};
  return found;
}

// ---- layout ----

namespace {

// Working state of one layout. Rows first to last are built and contiguous, and yFirst and yLast
// are the tops of these two in view coordinates. Rows can also be built outside that range.
struct listLayout {
  node* E;
  ListState& S;
  listFrame& F;
  int64_t n;
  float w;
  double vh, B, bi;
  int64_t first = 0, last = 0;
  double yFirst = 0, yLast = 0;

  double height(int64_t i) { return S.heights.height(i); }

  void measure(node* r, int64_t i) {
    float h = heightAt(r, w, kUnbounded);
    S.heights.set(i, h);
  }

  // Makes sure a row is built and measured. A late row is appended to F.rows, so vectors running
  // parallel to it must grow too. It returns false when the row cap is reached or no element came
  // back, and callers then stop.
  bool ensure(int64_t r) {
    if (F.at.count(r)) return true;
    if (F.rows.size() >= 4096) return false;
    node* e = buildLate(F, r);
    if (!e) return false;
    F.at[r] = F.rows.size() - 1;
    measure(e, r);
    return true;
  }

  void fill() {
    while (last < n - 1 && height(last) + yLast + S.gap < B) {
      if (!ensure(last + 1)) break;
      yLast += height(last) + S.gap;
      last++;
    }
    // A row above is measured before its height is taken off, so the rows already placed stay put
    // and the new one grows upward.
    while (first > 0 && yFirst > S.border) {
      if (!ensure(first - 1)) break;
      first--;
      yFirst -= height(first) + S.gap;
    }
  }

  void move(double d) {
    yFirst += d;
    yLast += d;
  }
};

// Stores the result of a layout for the next syncList and syncScroll, and clears the request it
// served. Setting animating asks for another frame when the build read a range, end state or
// height that this layout changed.
void remember(ListState& S, node* E, int64_t first, int64_t last, bool atEnd, double sy) {
  engine* rt = E->c->rt;
  int64_t n = S.frame.n;
  if (S.rowsRead >= 0) {
    double now = n > 0 ? S.heights.top(n, S.gap) - S.gap : 0;
    if (std::fabs(now - S.rowsRead) > 0.5) rt->animating = true;
    S.rowsRead = -1;
  }
  if (S.read && (first != S.first || last != S.last || atEnd != S.atEnd)) rt->animating = true;
  if ((E->st && E->st->born != rt->frame) || (S.req.set && S.req.end)) S.steadyY = float(sy);
  S.laidOut = true;
  S.wroteY = sy;
  S.req = {};
  S.read = false;
  S.first = first;
  S.last = last;
  S.atEnd = atEnd;
  S.following = atEnd;
  S.anchor = std::max<int64_t>(first, 0);
  // With KeepOffset no key is stored, so the anchor stays at its index when rows are inserted
  // above it.
  S.anchorKey = n > 0 && S.Key && !S.KeepOffset ? S.Key(S.anchor) : ui::Key();
  if (n == 0) S.inset = 0;
  S.selRow = S.current();
  S.selKey = S.selRow >= 0 && S.selRow < n && S.Key ? S.Key(S.selRow) : ui::Key();
  S.pivotRow = S.pivot;
  S.pivotKey = S.Key && S.Selection && S.pivot >= 0 && S.pivot < n ? S.Key(S.pivot) : ui::Key();
  S.rows.clear();
  for (const listRow& r : S.frame.rows) S.rows[r.e->id] = {r.i, r.key};
  if (E->st) {
    E->st->listScrolled = S.scrolled;
    E->st->hostsList = true;
  }
}

// Returns how far the rows are shifted while the list glides to a new end. It compares the last
// layout's mark of the then last row with where that row is now, adds the jump to the lag and lets
// it run to 0.
double glideToEnd(listLayout& L, double C) {
  ListState& S = L.S;
  node* E = L.E;
  engine* rt = E->c->rt;
  Time now = E->c->now;
  auto clear = [&] {
    S.followLag = channel::at_rest(0, now);
    S.followSet = false;
    S.follow = {};
    S.followFrame = 0;
    return 0.0;
  };
  if (!S.FollowAnimation || !S.FollowEnd || !S.following || S.req.set || L.last != L.n - 1 ||
      rt->preferences().ReduceMotion)
    return clear();
  if (rt->frame != 0 && rt->instantFrame == rt->frame) return clear();
  if (S.followFrame != rt->frame) {
    if (!S.followSet) {
      S.followLag = channel::at_rest(0, now);
      S.followSet = true;
    }
    S.followLag.advance(now);
    S.followWas = S.follow;
    S.followBase = S.followLag;
    S.followFrame = rt->frame;
  } else {
    // A further layout in the same frame starts again from the lag saved by the first one, so the
    // same growth is not added twice.
    S.followLag = S.followBase;
  }
  int64_t n = L.n;
  double vh = L.vh;
  bool hugs = std::fabs(vh - C) < 0.5;
  listHeights& H = S.heights;
  const followMark& was = S.followWas;
  if (was.seen && was.width == S.width) {
    int64_t l = -1;
    if (S.Key && !was.key.empty()) {
      auto [r, ok] = findKey(S, was.key, was.row, n);
      if (ok) l = r;
    } else if (was.row < n) {
      l = was.row;
    }
    if (l >= 0) {
      // How much was added below the old last row. With rows of 40 and a gap of 8, its top was 48
      // above the end; two more rows make that 144, so o is 96 and the rows start 96 lower and
      // glide up.
      double o = H.top(n, S.gap) - H.top(l, S.gap) - was.below;
      if (std::fabs(o) <= 0.5) o = 0;
      double r = vh;
      bool fromPrev = false;
      double changed = vh - was.height, grew = C - was.height;
      // If the viewport itself grew with its content, the old height is the right reference. With
      // AlignEnd, going from 100 to 140 with a new row of 40 gives t = 100 - (140 - 40) = 0 and h
      // = 0, so nothing glides; the new height would give a jump of 40.
      if (was.hugs && std::fabs(changed) > 0.5 && (changed > 0) == (grew > 0) && std::fabs(changed) <= std::fabs(grew) + 0.5) {
        r = was.height;
        fromPrev = true;
      }
      double t = r - (C - o), h = vh - C;
      Align just = E->ls.justify;
      if (r >= C - o && just != AlignEnd) t = just == AlignCenter ? t / 2 : 0;
      if (vh >= C && just != AlignEnd) h = just == AlignCenter ? h / 2 : 0;
      if (std::fabs(t - h) > 0.5) {
        // The clamp limits the glide to one viewport, however many rows arrived.
        S.followLag.value = std::clamp(S.followLag.value + (t - h), -vh, vh);
        S.followLag.pending = false;
        S.followLag.retarget(*S.FollowAnimation, 0);
      }
      if (was.hugs && (o != 0 || fromPrev)) hugs = true;
    } else {
      S.followLag = channel::at_rest(0, now);
    }
  }
  S.follow = {true, n - 1, S.keyOf(n - 1), H.top(n, S.gap) - H.top(n - 1, S.gap), C, vh, S.width, hugs};
  if (S.followLag.busy()) rt->animating = true;
  return S.followLag.value;
}

// Pins the header above a′ at the top border; returns its element when moved.
node* pinHeader(listLayout& L, int64_t a, int64_t lastPlaced, std::vector<double>& ys) {
  ListState& S = L.S;
  listFrame& F = L.F;
  int64_t r = headerAbove(&S, a, L.n);
  if (r < 0) return nullptr;
  if (!F.at.count(r)) {
    if (!L.ensure(r)) return nullptr;
    // Building the header late appended a row, so ys must grow before the new entry is written.
    // Its place is counted back from row a.
    ys.resize(F.rows.size());
    ys[F.at[r]] = ys[F.at[a]] - (S.heights.top(a, S.gap) - S.heights.top(r, S.gap));
  }
  size_t k = F.at[r];
  double y = std::max(ys[k], S.border);
  double hr = S.heights.height(r);
  for (int64_t i = std::max(a, r) + 1; i <= lastPlaced; i++) {
    auto it = F.at.find(i);
    if (it != F.at.end() && S.Header(i)) {
      // The next header pushes the pinned one out: with a header 30 high and the next one at 20,
      // the pinned one sits at -10.
      y = std::min(y, ys[it->second] - hr);
      break;
    }
  }
  if (y == ys[k]) return nullptr;
  ys[k] = y;
  return F.rows[k].e;
}

}  // namespace

void layoutList(node* E, float aw, float vh) {
  ListState* sp = listOf(E);
  ListState& S = *sp;
  listFrame& F = S.frame;
  const auto& ls = E->ls;
  float w = std::max(0.0f, aw - ls.pad[1] - ls.pad[3] - ls.border[1] - ls.border[3]);
  const nodeGeom* g = E->sideOf<nodeGeom>();
  if (scrollsX(E) && g && w <= g->rowMinW) w = g->rowMinW;
  if (const gridFit* fit = F.fit) {
    // The columns that fit the width; a change asks for another frame,
    // whose build makes the new count. Clamped before the conversion: a
    // zero column width and gap fit without bound.
    double q = std::floor((double(w) + fit->gap) / (double(fit->minW) + fit->gap));
    int cols = std::isnan(q) ? 1 : int(std::clamp(q, 1.0, 1e9));
    if (cols != fit->cols) E->c->rt->animating = true;
  }
  if (w != S.width) {
    // Heights were measured at the old width and no longer hold; this must happen before the built
    // rows are measured below.
    S.heights.forget();
    S.width = w;
  }
  S.gap = std::max(0.0f, ls.gapY);
  S.padTop = ls.border[0] + ls.pad[0];
  S.border = ls.border[0];
  double bi = ls.border[2] + ls.pad[2];
  double B = double(vh) - ls.border[2];
  double insX = ls.pad[1] + ls.pad[3] + ls.border[1] + ls.border[3];
  double insY = ls.pad[0] + ls.pad[2] + ls.border[0] + ls.border[2];
  state* st = E->st;
  if (st) st->listOf = &S;
  nodeGeom& geo = E->sideFor<nodeGeom>();
  int64_t n = F.n;
  // No rows at all (none, or no row function given): a plain box.
  if (n == 0 || F.rows.empty()) {
    auto [cw, ch] = boxLayout(E, true, w, kUnbounded);
    (void)cw;
    E->contentW = double(w) + insX;
    E->contentH = insY + std::max(double(ch), double(vh) - insY);
    layoutAbsolute(E);
    geo.scrollBase = 0;
    remember(S, E, 0, -1, true, st ? st->scrollY : 0);
    return;
  }
  listLayout L{E, S, F, n, w, vh, B, bi};
  F.at.clear();
  for (size_t k = 0; k < F.rows.size(); k++) {
    F.at[F.rows[k].i] = k;
    // Measuring the planned rows before the anchor is placed lets the positions below use real
    // heights where there are any.
    L.measure(F.rows[k].e, F.rows[k].i);
  }
  listHeights& H = S.heights;
  // The anchor row and its top.
  int64_t a;
  double y;
  const listRequest& r = S.req;
  if ((r.set && r.end) || (!r.set && S.FollowEnd && S.following)) {
    a = n - 1;
    y = vh - bi - H.height(n - 1);
  } else if (r.set && r.offset) {
    if (r.hint) {
      a = std::clamp<int64_t>(r.row, 0, n - 1);
      y = S.padTop + H.top(a, S.gap) - r.y;
    } else {
      std::tie(a, y) = anchorAt(S, r.y);
    }
  } else if (!r.set) {
    a = S.anchor;
    y = S.padTop - S.inset;
  } else {
    a = std::clamp<int64_t>(r.row, 0, n - 1);
    double h = H.height(a);
    double T = S.padTop;
    if (S.Header && !S.Header(a)) {
      int64_t hr = headerAbove(&S, a, n);
      // T is the highest place where the row is clear of the pinned header, so with padTop 8, no
      // border and a header of 30 it is 30. A row that is itself a header needs no such room.
      if (hr >= 0 && L.ensure(hr)) T = std::max(S.padTop, S.border + H.height(hr));
    }
    if (!r.near) {
      // Centring splits the space between T and B: with T 30, B 330 and h 60, y is 150, which
      // leaves 120 on both sides.
      y = r.align == 1 ? (B + T - h) / 2 : r.align == 2 ? vh - bi - h : T;
    } else {
      // c is where the row would be without any scrolling. If it starts below T and can fit, it
      // stays there or moves up just until its end shows; a row above T or too tall goes to T.
      double c = S.padTop + H.top(a, S.gap) - (H.top(S.anchor, S.gap) + S.inset);
      if (c >= T && h <= B - T)
        y = c + h <= B ? c : vh - bi - h;
      else
        y = T;
    }
  }
  if (!L.ensure(a)) a = F.rows.empty() ? 0 : F.rows.front().i;
  L.first = L.last = a;
  L.yFirst = L.yLast = y;
  L.fill();
  // Closes empty space past either end of the list. Each shift can bring new rows into view, whose
  // measured heights may open space again, hence the repeated fill and the limit on rounds.
  for (int round = 0; round < 4 && (L.first != 0 || L.last != n - 1); round++) {
    if (L.last == n - 1 && H.height(L.last) + L.yLast + bi < vh)
      L.move(vh - (H.height(L.last) + L.yLast + bi));
    else if (L.first == 0 && L.yFirst > S.padTop)
      L.move(S.padTop - L.yFirst);
    else
      break;
    L.fill();
  }
  // With both ends built, the exact content height is known. Taller content is pulled to whichever
  // edge shows a hole; content that fits is justified: 200 high in a viewport of 300, it starts 50
  // lower for AlignCenter and 100 lower for AlignEnd.
  if (L.first == 0 && L.last == n - 1) {
    double extra = L.yFirst - S.padTop, bottom = H.height(L.last) + L.yLast + bi;
    if (vh < bottom - extra) {
      if (extra > 0)
        L.move(-extra);
      else if (bottom < vh)
        L.move(vh - bottom);
    } else {
      Align j = ls.justify;
      L.move(j == AlignCenter ? (vh - bottom - extra) / 2 : j == AlignEnd ? vh - bottom : -extra);
    }
  }
  double C = H.top(n, S.gap) + S.padTop + bi - S.gap;
  double Hc = std::max(C, double(vh));
  double lag = glideToEnd(L, C);
  if (std::fabs(lag) > 0.01) {
    L.move(lag);
    L.fill();
  }
  for (int k = 0; k < 2 && L.last + 1 < n; k++) {
    if (!L.ensure(L.last + 1)) break;
    L.yLast += H.height(L.last) + S.gap;
    L.last++;
  }
  for (int k = 0; k < 2 && L.first > 0; k++) {
    if (!L.ensure(L.first - 1)) break;
    L.first--;
    L.yFirst -= H.height(L.first) + S.gap;
  }
  // The offset is derived from the placed rows, not the other way round. When estimates above
  // change, this number changes while the rows stay where they are on screen.
  double sy = std::clamp(H.top(L.first, S.gap) + S.padTop - L.yFirst, 0.0, std::max(0.0, Hc - vh));
  // Positions of every built row.
  std::vector<double> ys(F.rows.size());
  {
    double yy = L.yFirst;
    for (int64_t i = L.first; i <= L.last; i++) {
      auto it = F.at.find(i);
      if (it != F.at.end()) ys[it->second] = yy;
      yy += H.height(i) + S.gap;
    }
    for (size_t k = 0; k < F.rows.size(); k++) {
      // Rows built outside the contiguous range have no placed neighbour, so their position comes
      // from the stored and estimated heights.
      int64_t i = F.rows[k].i;
      if (i < L.first || i > L.last) ys[k] = H.top(i, S.gap) + S.padTop - sy;
    }
  }
  // If no row is visible, the pair ends up as a and a - 1, an empty range that still leaves an
  // anchor.
  int64_t a2 = -1, lastVis = a - 1;
  for (int64_t i = L.first; i <= L.last; i++) {
    double yi = ys[F.at[i]];
    if (yi + H.height(i) <= S.border || yi >= B) continue;
    if (a2 < 0) a2 = i;
    lastVis = i;
  }
  if (a2 < 0) a2 = a;
  // Must be read before pinHeader changes ys; otherwise a pinned header that is also the anchor
  // would store its pinned place and lose the scroll position.
  double inset = S.padTop - ys[F.at[a2]];
  node* pinned = nullptr;
  if (S.Header && lastVis >= a2) pinned = pinHeader(L, a2, L.last, ys);
  // Rows become the children in index order, then absolute children.
  std::vector<std::pair<int64_t, size_t>> order;
  order.reserve(F.rows.size());
  for (size_t k = 0; k < F.rows.size(); k++) order.push_back({F.rows[k].i, k});
  // Rows built late sit at the end of F.rows, so sorting by index restores the order of the
  // children.
  std::sort(order.begin(), order.end());
  // Gathered before E->first is reset, as the child list is then linked anew from the rows and
  // these children alone.
  std::vector<node*> others;
  for (node* c = E->first; c; c = c->next)
    if ((c->flags & flagAbsolute) && !(c->flags & flagListRow)) others.push_back(c);
  node* prev = nullptr;
  E->first = nullptr;
  auto link = [&](node* c) {
    c->next = nullptr;
    if (prev)
      prev->next = c;
    else
      E->first = c;
    prev = c;
  };
  float x0 = ls.pad[3] + ls.border[3];
  for (auto [i, k] : order) {
    listRow& row = F.rows[k];
    row.y = ys[k];
    node* c = row.e;
    link(c);
    c->x = x0;
    c->y = float(ys[k]);
    layoutBox(c, w, float(H.height(i)));
  }
  for (node* c : others) link(c);
  E->last = prev;
  // A pinned header is drawn and hit over the rows scrolling beneath it.
  if (pinned && pinned != E->last) {
    node* before = nullptr;
    // Children are singly linked, so the one before the pinned header has to be found by walking.
    for (node* c = E->first; c && c != pinned; c = c->next) before = c;
    if (before)
      before->next = pinned->next;
    else
      E->first = pinned->next;
    pinned->next = nullptr;
    E->last->next = pinned;
    E->last = pinned;
  }
  layoutAbsolute(E);
  E->contentW = double(w) + insX;
  E->contentH = Hc;
  geo.scrollBase = sy;
  if (st) st->scrollY = sy;
  S.inset = inset;
  // The lag is taken out because a list still gliding already counts as being at its end;
  // otherwise following would switch off in mid-glide.
  bool atEnd = L.last == n - 1 && H.height(L.last) + L.yLast + bi - lag <= vh + 0.5;
  // Comes last, as it clears the request used above and records sy as wroteY, which lets the next
  // syncScroll see that nothing else scrolled.
  remember(S, E, a2, lastVis, atEnd, sy);
}

// Lays the list out again at scroll offset y. If child is one of the built rows, the hint makes it
// the anchor, so the position is worked out from that row and not from the one found at the top.
// An empty list just stores the offset.
void relayoutList(node* E, node* child, double y) {
  ListState* s = listOf(E);
  if (!s) return;
  if (s->frame.n > 0) {
    s->req = {};
    s->req.set = s->req.offset = true;
    s->req.y = y;
    for (const listRow& r : s->frame.rows)
      if (r.e == child) {
        s->req.hint = true;
        s->req.row = r.i;
      }
    layoutList(E, E->w, E->h);
    return;
  }
  if (E->st) E->st->scrollY = y;
}

}  // namespace ruvo::ui
