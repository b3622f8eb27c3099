// Span encoding and the layout cache: hits, reuse of a layout at another
// width, admission and eviction.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ruvo/internal/text/engine.h"
#include "ruvo/internal/text/internal.h"

namespace ruvo::text {

namespace {

// Packs spans into a byte string and back, and caches finished layouts. LayoutFrom tries an exact
// hit, then a copy of a compatible layout moved by realign, and only then a new layout; the
// entry's size decides whether it is stored and what is evicted for it. The map, the list from
// oldest to newest use and layoutBytes describe the same entries and must change together. Ages
// are counted in frames, and endFrameLayouts trims by them.
void putUvarint(std::string& b, int64_t v) {
  uint64_t u = v < 0 ? 0 : uint64_t(v);
  // Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes 0xAC
  // 0x02.
  while (u >= 0x80) {
    b.push_back(char(uint8_t(u) | 0x80));
    u >>= 7;
  }
  b.push_back(char(uint8_t(u)));
}
void putFloat(std::string& b, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  for (int i = 0; i < 4; i++) b.push_back(char(uint8_t(u >> (8 * i))));
}
void putString(std::string& b, const std::string& s) {
  putUvarint(b, int64_t(s.size()));
  b += s;
}

// A failed read may already have moved pos, so the caller must stop there. pos never passes the
// end, which keeps b.size() - pos from wrapping.
struct reader {
  std::string_view b;
  size_t pos = 0;
  bool uvarint(uint64_t& out) {
    uint64_t x = 0;
    unsigned s = 0;
    for (int i = 0; i < 10; i++) {
      if (pos >= b.size()) return false;
      uint8_t c = uint8_t(b[pos++]);
      if (c < 0x80) {
        // The tenth byte has room for bit 63 only; a larger value would overflow 64 bits.
        if (i == 9 && c > 1) return false;
        out = x | uint64_t(c) << s;
        return true;
      }
      x |= uint64_t(c & 0x7f) << s;
      s += 7;
    }
    return false;
  }
  bool f32(float& f) {
    if (b.size() - pos < 4) return false;
    uint32_t u = 0;
    for (int i = 0; i < 4; i++) u |= uint32_t(uint8_t(b[pos + size_t(i)])) << (8 * i);
    pos += 4;
    std::memcpy(&f, &u, 4);
    return true;
  }
  bool str(std::string& s) {
    uint64_t n;
    if (!uvarint(n)) return false;
    if (n > b.size() - pos) return false;
    s.assign(b.substr(pos, size_t(n)));
    pos += size_t(n);
    return true;
  }
  bool byte(uint8_t& c) {
    if (pos >= b.size()) return false;
    c = uint8_t(b[pos++]);
    return true;
  }
};

int toInt(uint64_t v) { return v > uint64_t(INT32_MAX) ? INT32_MAX : int(v); }

}  // namespace

std::string EncodeSpans(const std::vector<Span>& spans) {
  std::string b;
  for (const Span& s : spans) {
    putUvarint(b, s.End);
    putString(b, s.Family);
    putFloat(b, s.Size);
    putUvarint(b, s.Weight);
    // Bits 2 and 8 announce floats that are written only when non-zero. DecodeSpans must read the
    // fields in this same order.
    uint8_t flags = (s.Italic ? 1 : 0) | (s.BaselineShift != 0 ? 2 : 0) | (s.SpacingSet ? 4 : 0) |
                    (s.PaddingX != 0 ? 8 : 0);
    b.push_back(char(flags));
    if (flags & 2) putFloat(b, s.BaselineShift);
    if (flags & 8) putFloat(b, s.PaddingX);
    putFloat(b, s.LetterSpacing);
    putString(b, s.Features);
    putFloat(b, s.ObjectWidth);
    putFloat(b, s.ObjectHeight);
    if (s.ObjectWidth != 0) putFloat(b, s.ObjectDescent);
    putString(b, s.Lang);
  }
  return b;
}

// Stops at the first span that does not read completely, drops it and returns the ones before it.
std::vector<Span> DecodeSpans(std::string_view b) {
  std::vector<Span> out;
  reader r{b};
  while (r.pos < b.size()) {
    Span s;
    uint64_t v;
    uint8_t flags;
    if (!r.uvarint(v)) break;
    s.End = toInt(v);
    if (!r.str(s.Family) || !r.f32(s.Size) || !r.uvarint(v)) break;
    s.Weight = toInt(v);
    if (!r.byte(flags)) break;
    s.Italic = flags & 1;
    s.SpacingSet = flags & 4;
    if ((flags & 2) && !r.f32(s.BaselineShift)) break;
    if ((flags & 8) && !r.f32(s.PaddingX)) break;
    if (!r.f32(s.LetterSpacing) || !r.str(s.Features) || !r.f32(s.ObjectWidth) ||
        !r.f32(s.ObjectHeight))
      break;
    if (s.ObjectWidth != 0 && !r.f32(s.ObjectDescent)) break;
    if (!r.str(s.Lang)) break;
    out.push_back(std::move(s));
  }
  return out;
}

// Fields are copied by hand because the mutex cannot be; a new field must be added here and in the
// assignment.
Layout::Layout(const Layout& o) {
  std::lock_guard<std::mutex> g(o.caretMu_);
  Params = o.Params;
  Runes = o.Runes;
  Lines = o.Lines;
  Width = o.Width;
  Height = o.Height;
  Truncated = o.Truncated;
  boundaries = o.boundaries;
}

Layout& Layout::operator=(const Layout& o) {
  if (this == &o) return *this;
  // Locks both mutexes without deadlock when two threads assign in opposite directions. The self
  // test above keeps one mutex from being locked twice.
  std::scoped_lock g(caretMu_, o.caretMu_);
  Params = o.Params;
  Runes = o.Runes;
  Lines = o.Lines;
  Width = o.Width;
  Height = o.Height;
  Truncated = o.Truncated;
  boundaries = o.boundaries;
  return *this;
}

namespace {

constexpr int64_t kSoftBytes = 8 << 20;
constexpr int64_t kHardBytes = 64 << 20;
constexpr int64_t kMaxEntry = 32 << 20;
constexpr size_t kMaxEntries = 4096;

bool sameBut(const Params& a, const Params& b) {
  Params x = a, y = b;
  x.Width = y.Width = 0;
  x.Justify = y.Justify = x.Balance = y.Balance = x.Pretty = y.Pretty = false;
  return x == y;
}

// Reuse needs a layout without a line limit whose lines all end at a newline or the end of the
// text, so none was wrapped. A layout of Width 60 can serve width 200 but not 50.
bool alike(const Layout& l, const Params& p) {
  if (l.Params.MaxLines > 0) return false;
  if (!sameBut(l.Params, p)) return false;
  if (!p.NoWrap && p.Width > 0 && p.Width < l.Width) return false;
  int n = int(l.Runes.size());
  for (const Line& ln : l.Lines)
    if (ln.End < n && l.Runes[size_t(ln.End)] != U'\n') return false;
  return true;
}

float alignedAt(const Layout& l, size_t i, float width, const Params& p) {
  const Line& line = l.Lines[i];
  float off = 0;
  if (i == 0) {
    float ind = std::max(p.Indent, 0.0f);
    if (line.RTL)
      width -= ind;
    else
      off = ind;
  }
  uint8_t a = p.Align;
  if (line.RTL) a = a == 0 ? 2 : (a == 2 ? 0 : a);
  if (a == 1) return off + (width - off - line.Width) / 2;
  if (a == 2 || a == 4) return width - line.Width;
  return off;
}

// Shifts each line by the difference between its old and new edge and returns the estimated bytes
// this copied. Without a width limit the box is base.Width.
int64_t realign(Layout& l, const Layout& base) {
  float oldW = base.Params.Width > 0 ? base.Params.Width : base.Width;
  float newW = l.Params.Width > 0 ? l.Params.Width : base.Width;
  if (oldW == newW) return 0;
  int64_t bytes = 0;
  bool copied = false;
  for (size_t i = 0; i < l.Lines.size(); i++) {
    float dx = alignedAt(base, i, newW, l.Params) - alignedAt(base, i, oldW, base.Params);
    if (dx == 0) continue;
    if (!copied) {
      copied = true;
      bytes += 160 * int64_t(l.Lines.size());
    }
    Line& ln = l.Lines[i];
    ln.X += dx;
    // The copied line still shares its glyph store with base; writing without Own would move
    // base's glyphs too.
    ln.Glyphs = ln.Glyphs.Own();
    for (Glyph& g : ln.Glyphs) g.X += dx;
    bytes += 56 * int64_t(ln.Glyphs.size());
    // Caret data was computed at the old place and must be made again.
    ln.carets.clear();
    ln.stops.clear();
    ln.upstream.clear();
    ln.stopsMade = false;
  }
  return bytes;
}

// An estimate: with one glyph a rune, each rune costs 4 + 8 + 56 + 72 = 140 bytes.
int64_t layoutBytesOf(const Layout& l) {
  const Params& p = l.Params;
  int64_t b = 616 + int64_t(p.Text.size() + p.Spans.size() + p.Ellipsis.size() + p.Style.Family.size() +
                            p.Style.Features.size() + p.Style.Lang.size());
  b += 4 * int64_t(l.Runes.capacity());
  b += 8 * (int64_t(l.Runes.size()) + 1);
  if (l.Lines.capacity() >= 2) b += 160 * int64_t(l.Lines.capacity());
  for (const Line& ln : l.Lines) b += 56 * int64_t(ln.Glyphs.capacity()) + 72 * int64_t(ln.End - ln.Start) + 72;
  return b;
}

}  // namespace

// Touches the list only; the map and layoutBytes are left to the caller.
void System::unlink(cached* e) {
  if (!e->linked) return;
  if (e->prev)
    e->prev->next = e->next;
  else
    oldest = e->next;
  if (e->next)
    e->next->prev = e->prev;
  else
    newest = e->prev;
  e->prev = e->next = nullptr;
  e->linked = false;
}

void System::useLayout(cached* e) {
  e->used = frame;
  if (newest == e) return;
  unlink(e);
  e->prev = newest;
  e->next = nullptr;
  if (newest)
    newest->next = e;
  else
    oldest = e;
  newest = e;
  e->linked = true;
}

// Needs a non-empty list. The erase destroys the entry, so it comes last; layouts already handed
// out live on through their shared pointers.
void System::evictOldest() {
  cached* e = oldest;
  unlink(e);
  layoutBytes -= e->bytes;
  auto it = layouts.find(e->layout->Params);
  if (it != layouts.end()) layouts.erase(it);
}

void System::flushLayouts() {
  while (oldest) unlink(oldest);
  layouts.clear();
  layoutBytes = 0;
}

LayoutPtr System::Layout(const Params& p) { return LayoutFrom(nullptr, p); }

LayoutPtr System::Shape(const Params& p) {
  std::lock_guard<std::mutex> g(mu);
  Params q = p;
  if (!std::isfinite(q.Style.Size)) q.Style.Size = 0;
  return layout(q)->layout;
}

LayoutPtr System::LayoutFrom(const LayoutPtr& prev, const Params& pin) {
  std::lock_guard<std::mutex> g(mu);
  // A size that is not a finite number means the default size; as a key it
  // would never equal itself and miss the cache on every call.
  const Params* pp = &pin;
  Params fixed;
  if (!std::isfinite(pin.Style.Size)) {
    fixed = pin;
    fixed.Style.Size = 0;
    pp = &fixed;
  }
  const Params& p = *pp;
  if (auto it = layouts.find(p); it != layouts.end()) {
    useLayout(it->second.get());
    return it->second->layout;
  }
  const ruvo::text::Layout* base = nullptr;
  if (prev && alike(*prev, p)) {
    base = prev.get();
  } else {
    // Looks for the same text laid out without a width limit, which can serve each width it fits
    // in.
    Params k = p;
    k.Width = 0;
    k.Justify = k.Balance = k.Pretty = false;
    if (auto it = layouts.find(k); it != layouts.end() && p.Width > 0 && alike(*it->second->layout, p)) {
      base = it->second->layout.get();
      useLayout(it->second.get());
    }
  }
  std::unique_ptr<cached> e;
  if (base) {
    e = std::make_unique<cached>();
    e->layout = std::make_shared<ruvo::text::Layout>(*base);
    Params& lp = e->layout->Params;
    // These four are the fields sameBut ignores, so the copy's Params now equal p and can serve as
    // its key.
    lp.Width = p.Width;
    lp.Justify = p.Justify;
    lp.Balance = p.Balance;
    lp.Pretty = p.Pretty;
    e->bytes = 448 + realign(*e->layout, *base);
  } else {
    e = layout(p);
    e->bytes = layoutBytesOf(*e->layout);
  }
  int64_t b = e->bytes;
  LayoutPtr out = e->layout;
  // A trial run for large entries: it counts what evicting entries idle for 8 frames would free,
  // and gives up before anything is evicted if that is not enough.
  if (b > kSoftBytes) {
    if (b > kMaxEntry) return out;
    int64_t room = kHardBytes - layoutBytes;
    size_t count = layouts.size();
    cached* c = oldest;
    while (room < b || count >= kMaxEntries) {
      if (!c || frame - c->used < 8) return out;
      room += c->bytes;
      count--;
      c = c->next;
    }
  }
  // Over the hard limit or the entry count the oldest goes whatever its age; over the soft limit
  // only when idle for 8 frames.
  while (oldest && (b + layoutBytes > kHardBytes ||
                    (b + layoutBytes > kSoftBytes && frame - oldest->used >= 8) ||
                    layouts.size() >= kMaxEntries))
    evictOldest();
  // Taken before the move below empties e.
  cached* raw = e.get();
  layouts[e->layout->Params] = std::move(e);
  layoutBytes += b;
  useLayout(raw);
  return out;
}

// The list is ordered by use, so both loops can stop at the first entry that may stay. An entry
// idle for 240 frames stays and leaves at 241.
void System::endFrameLayouts() {
  while (oldest) {
    if (layoutBytes <= kHardBytes && (layoutBytes <= kSoftBytes || frame - oldest->used < 8)) break;
    evictOldest();
  }
  while (oldest && frame - oldest->used > 240) evictOldest();
}

}  // namespace ruvo::text
