/*
 * Handles selections over a document of rows, searches text, and caches shaped blocks. A selection
 * holds two points in the order they were made; they are put in document order first, and the
 * text, its length and the stored anchor are then worked out from the ordered ends. Offsets count
 * code points, so functions given UTF-8 bytes decode them to find a position. The cache ties a map
 * of rows to a list of keys in order of use, and both must change together. A cached row holds
 * either a whole shaping with its layout or a block cut into pieces, and its cost is counted again
 * after such a change.
 */
#include "internal/selection/model.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "base/utf/utf.h"

namespace nadro::selection {

namespace utf = base::utf;

namespace {

// The range check comes before the cast, as a large char32_t would turn negative as a UChar32.
bool isWhite(char32_t r) { return r <= 0x10FFFF && u_hasBinaryProperty(UChar32(r), UCHAR_WHITE_SPACE); }

// The code point before offset off (> 0) of text.
char32_t runeBefore(std::string_view text, int off) {
  // UTF-8 has no direct access by code point, so each call decodes from the start. If the text is
  // shorter than off, the result is its last code point; if it is empty, 0.
  size_t i = 0;
  char32_t last = 0;
  for (int k = 0; k < off && i < text.size(); k++) {
    utf::Rune r = utf::DecodeRune(text, i);
    last = r.r;
    i += size_t(r.size);
  }
  return last;
}

}  // namespace

std::string cutRunes(std::string_view text, int lo, int hi, std::span<const int> skip) {
  std::string out;
  if (lo >= hi) return out;
  // skip must be in ascending order without repeats: next moves on only when it equals k, so a
  // repeated entry would block those after it. Entries below lo are passed over here. For "abcd"
  // with lo 1, hi 4 and skip {2} the result is "bd".
  auto next = std::lower_bound(skip.begin(), skip.end(), lo);
  size_t i = 0;
  int k = 0;
  while (i < text.size() && k < hi) {
    utf::Rune r = utf::DecodeRune(text, i);
    if (next != skip.end() && *next == k) {
      ++next;
    } else if (k >= lo) {
      utf::AppendRune(out, r.r);
    }
    i += size_t(r.size);
    k++;
  }
  return out;
}

bool Selection::Empty() const { return !Active || Anchor == Focus; }

int Compare(const Doc& d, const Point& p, const Point& q) {
  auto [pi, pok] = d.Index(p.Row);
  auto [qi, qok] = d.Index(q.Row);
  // 0 also means that a row is not in the document, so it does not prove the points equal.
  if (!pok || !qok) return 0;
  if (pi != qi) return pi < qi ? -1 : 1;
  if (p.Off != q.Off) return p.Off < q.Off ? -1 : 1;
  return 0;
}

std::optional<Ends> Selection::Ordered(const Doc& d) const {
  if (Empty()) return std::nullopt;
  auto [ai, aok] = d.Index(Anchor.Row);
  auto [fi, fok] = d.Index(Focus.Row);
  if (!aok || !fok) return std::nullopt;
  // The focus comes before the anchor when the selection was made backwards, so the ends and their
  // row indexes are swapped together.
  if (fi < ai || (fi == ai && Focus.Off < Anchor.Off)) return Ends{Focus, Anchor, fi, ai};
  return Ends{Anchor, Focus, ai, fi};
}

std::optional<Selection::Part> Selection::In(const Doc& d, int row) const {
  auto o = Ordered(d);
  if (!o || row < o->si || row > o->ei) return std::nullopt;
  int a = row == o->si ? o->start.Off : 0;
  int b = row == o->ei ? o->end.Off : d.Runes(row);
  // Only the end row is dropped when nothing of it is selected, as when the end is at offset 0. An
  // earlier row is still returned with an empty part, such as {5, 5} when the selection starts at
  // its end.
  if (row == o->ei && !(a < b)) return std::nullopt;
  return Part{a, b};
}

std::string Selection::SelectedText(const Doc& d) const {
  auto o = Ordered(d);
  if (!o) return "";
  return Text(d, o->start, o->end);
}

std::optional<TranscriptAnchor> Selection::AnchorOf(const Doc& d) const {
  auto o = Ordered(d);
  if (!o) return std::nullopt;
  return TranscriptAnchor{{o->start.Row, o->start.Off}, {o->end.Row, o->end.Off}, TextLen(d, o->start, o->end)};
}

namespace {

// Walks the contributing rows of [start, end]: f(row text, lo, hi, first).
template <class F>
bool walk(const Doc& d, const Point& start, const Point& end, F&& f) {
  // Returns false without calling f when a row is unknown or the rows are reversed. Reversed
  // offsets within one row are not caught here and reach f with lo above hi, so f has to cope with
  // that.
  auto [si, sok] = d.Index(start.Row);
  auto [ei, eok] = d.Index(end.Row);
  if (!sok || !eok || ei < si) return false;
  bool first = true;
  for (int r = si; r <= ei; r++) {
    RowText t = d.Text(r);
    // Rows without code points are passed over before first is cleared, so they add no separator.
    // A row that has text but an empty range still counts as contributing.
    if (t.Runes == 0) continue;
    int lo = r == si ? start.Off : 0;
    int hi = r == ei ? end.Off : t.Runes;
    lo = std::clamp(lo, 0, t.Runes);
    hi = std::clamp(hi, 0, t.Runes);
    f(t, lo, hi, first);
    first = false;
  }
  return true;
}

}  // namespace

std::string Text(const Doc& d, const Point& start, const Point& end) {
  std::string out;
  walk(d, start, end, [&](const RowText& t, int lo, int hi, bool first) {
    if (!first) out += "\n\n";
    out += cutRunes(t.Text, lo, hi, t.Pads);
  });
  return out;
}

// Counts by offsets, without building the text: from offset 1 of "abc" to offset 1 of "de" is 2 +
// 2 + 1 = 5, the middle 2 being the blank line between rows. Positions that Text leaves out
// through Pads are counted. An unknown or reversed range gives -1.
int TextLen(const Doc& d, const Point& start, const Point& end) {
  int n = 0;
  bool ok = walk(d, start, end, [&](const RowText&, int lo, int hi, bool first) {
    if (!first) n += 2;
    if (hi > lo) n += hi - lo;
  });
  return ok ? n : -1;
}

Selection SelectAll(const Doc& d) {
  int n = d.Len();
  if (n == 0) return {};
  return {{d.Key(0), 0}, {d.Key(n - 1), d.Runes(n - 1)}, true};
}

std::optional<Selection> Resolve(const Doc& d, const TranscriptAnchor& a) {
  Point s{a.Start.Item, int(a.Start.Offset)}, e{a.End.Item, int(a.End.Offset)};
  int n = TextLen(d, s, e);
  // The stored length tells whether the text between the ends still has the same size. The test
  // for a negative n keeps a stored -1 from matching a failed count.
  if (n < 0 || n != a.Length) return std::nullopt;
  return Selection{s, e, true};
}

Point LastText(const Doc& d, const Point& from, const Point& to) {
  auto [row, ok] = d.Index(to.Row);
  if (!ok) return to;
  Point cur = to;
  RowText t = d.Text(row);
  // Steps back from to over white space, and over row starts, until text or from is reached. With
  // to at the start of a row and "hi  " in the row before, the result is offset 2 of that earlier
  // row. If from's row is unknown, Compare gives 0 and to comes back unchanged.
  while (Compare(d, from, cur) < 0) {
    if (cur.Off > t.Runes) {
      // Clamping can bring cur to or before from, so the loop condition is tested again before any
      // text is read.
      cur.Off = t.Runes;
      continue;
    }
    if (cur.Off > 0) {
      if (!isWhite(runeBefore(t.Text, cur.Off))) break;
      cur.Off--;
      continue;
    }
    if (row == 0) break;
    row--;
    t = d.Text(row);
    cur = {d.Key(row), t.Runes};
  }
  return cur;
}

// Lowercases code point by code point, so the number of code points stays the same even where the
// byte length changes: the Kelvin sign takes three bytes and becomes a one-byte k. Text with only
// ASCII and no capitals is copied as it is.
std::string Fold(std::string_view text) {
  bool plain = true;
  for (unsigned char ch : text)
    if (ch >= 0x80 || (ch >= 'A' && ch <= 'Z')) {
      plain = false;
      break;
    }
  if (plain) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    utf::Rune r = utf::DecodeRune(text, i);
    utf::AppendRune(out, char32_t(u_tolower(UChar32(r.r))));
    i += size_t(r.size);
  }
  return out;
}

std::vector<Range> FindAll(std::string_view hay, std::string_view needle) {
  std::vector<Range> out;
  // An empty needle would be found at from again and again without moving it, and the loop would
  // not end.
  if (needle.empty()) return out;
  int len = int(utf::RuneCount(needle));
  size_t at = 0;  // byte position up to which code points are counted
  int cp = 0;
  // Matches do not overlap: "aa" occurs once in "aaa". at and cp carry on from match to match, so
  // the bytes before a match are counted once and not from the start each time.
  for (size_t from = 0;;) {
    size_t m = hay.find(needle, from);
    if (m == std::string_view::npos) break;
    while (at < m) {
      // ASCII bytes are one code point each; others are decoded (a bad
      // byte counts as one).
      at += static_cast<unsigned char>(hay[at]) < 0x80 ? 1 : size_t(utf::DecodeRune(hay, at).size);
      cp++;
    }
    out.push_back({cp, cp + len});
    from = m + needle.size();
  }
  return out;
}

std::span<const Range> findIn(std::span<const Range> ranges, int a, int b) {
  // Needs ranges that are sorted and do not overlap. It finds the first one ending after a, then
  // goes on while ranges start before b: for {0, 2}, {4, 6}, {8, 9} with a 2 and b 5 only {4, 6}
  // is returned. The result points into the caller's ranges.
  auto lo = std::upper_bound(ranges.begin(), ranges.end(), a, [](int v, const Range& r) { return v < r.B; });
  auto hi = lo;
  while (hi != ranges.end() && hi->A < b) hi++;
  return {lo, hi};
}

Cache::row& Cache::find(const std::string& key) {
  if (!rows) rows.emplace();
  auto [it, fresh] = rows->try_emplace(key);
  row& r = it->second;
  if (fresh) {
    order.push_front(key);
    r.at = order.begin();
  } else if (r.at != order.begin()) {
    // Splicing moves the list node without copying it, so r.at stays valid and the front remains
    // the latest used key.
    order.splice(order.begin(), order, r.at);
  }
  r.used = frame;
  return r;
}

void Cache::erase(std::unordered_map<std::string, row>::iterator it) {
  total -= it->second.cost;
  // The list node must go first, because its iterator is stored in the row that the next line
  // destroys.
  order.erase(it->second.at);
  rows->erase(it);
}

void Cache::account(row& r) {
  const size_t cost = r.pieces ? r.pieces->KeptBytes() : r.shapedBytes + r.laidBytes;
  // total already includes the row's old cost, so that is taken off before the new one is added
  // and the unsigned sum cannot wrap.
  total = total - r.cost + cost;
  r.cost = cost;
  while (total > kCacheBytes && !order.empty()) {
    auto old = rows->find(order.back());
    // Stops at the row being counted, as the caller still holds a reference to it, and at rows
    // used in this frame or the one before: in frame 10, a row last used in 8 may go but one from
    // 9 stays. The total can therefore remain above kCacheBytes.
    if (&old->second == &r || (frame > 0 && old->second.used + 1 >= frame)) break;
    erase(old);
  }
}

namespace {

bool same(const Block& a, const Block& b) {
  // Equal nonzero Ids stand in for comparing the spans, but kind and objects are still compared.
  // Blocks with different Ids can also match if their spans are equal.
  return a.Kind == b.Kind && a.Objects == b.Objects && ((a.Id != 0 && a.Id == b.Id) || a.Spans == b.Spans);
}

size_t runes(const Block& b) {
  size_t n = 0;
  for (const ui::Span& s : b.Spans) n += base::utf::RuneCount(s.Text);
  return n;
}

}  // namespace

Cache::row& Cache::shape(const std::string& key, const Block& block, const Style& style) {
  row& r = find(key);
  // Compares the style as given, since Shape fills in defaults in the other copy: a size of 0
  // becomes 13 there and would miss every time.
  if (r.shaped && r.shaped->given == style && same(r.shaped->block, block)) return r;
  r.pieces = nullptr;
  if (Shaper) {
    r.shaped = selection::Shape(block, style, *Shaper);
  } else {
    systemShaper sys;
    r.shaped = selection::Shape(block, style, sys);
  }
  r.shapedBytes = r.shaped->Bytes();
  // The old layout belongs to the replaced shaping, so it goes too, along with its byte count.
  r.laid = nullptr;
  r.laidBytes = 0;
  return r;
}

LayoutPtr Cache::Layout(const std::string& key, const Block& block, const Style& style, float width) {
  row& r = shape(key, block, style);
  // A new width only wraps again and keeps the shaping. One layout is kept for a key, so switching
  // between two widths wraps at each switch.
  if (!r.laid || r.laid->shaped != r.shaped || r.laid->wrap != width) {
    r.laid = r.shaped->Wrap(width);
    r.laidBytes = r.laid->Bytes();
  }
  LayoutPtr l = r.laid;
  account(r);
  return l;
}

Laid Cache::Text(const std::string& key, const Block& block, const Style& style, float width) {
  {
    row& r = find(key);
    if (r.pieces && r.pieces->style() == style && same(r.pieces->block(), block)) {
      LongPtr p = r.pieces;
      p->Begin(width);
      account(r);
      return {nullptr, p};
    }
    // The code points are counted last, so a cached block is not scanned. A matching whole shaping
    // is used even for a long block, and a block of exactly kPieceRunes also stays whole.
    if (!(r.shaped && r.shaped->given == style && same(r.shaped->block, block)) &&
        runes(block) > size_t(kPieceRunes)) {
      r.shaped = nullptr;
      r.laid = nullptr;
      r.shapedBytes = r.laidBytes = 0;
      r.pieces = std::make_shared<Long>(block, style, Shaper);
      cuts++;
      LongPtr p = r.pieces;
      p->Begin(width);
      account(r);
      return {nullptr, p};
    }
  }
  return {Layout(key, block, style, width), nullptr};
}

std::pair<float, float> Cache::Extent(const std::string& key, const Block& block, const Style& style) {
  row& r = find(key);
  if (r.pieces && r.pieces->style() == style && same(r.pieces->block(), block)) return r.pieces->Extent();
  // The same condition as in Text, so asking for the extent first leaves pieces that Text can then
  // use.
  if (!(r.shaped && r.shaped->given == style && same(r.shaped->block, block)) &&
      runes(block) > size_t(kPieceRunes)) {
    r.shaped = nullptr;
    r.laid = nullptr;
    r.shapedBytes = r.laidBytes = 0;
    r.pieces = std::make_shared<Long>(block, style, Shaper);
    cuts++;
    std::pair<float, float> e = r.pieces->Extent();
    account(r);
    return e;
  }
  row& s = shape(key, block, style);
  std::pair<float, float> e = s.shaped->Extent();
  account(s);
  return e;
}

void Cache::Adopt(const std::string& key, LongPtr pieces) {
  if (!pieces) return;
  // From here on the pieces shape with this cache's shaper, which anyone else sharing them sees as
  // well.
  pieces->shaper_ = Shaper;
  row& r = find(key);
  r.shaped = nullptr;
  r.laid = nullptr;
  r.shapedBytes = r.laidBytes = 0;
  r.pieces = std::move(pieces);
  account(r);
}

// Only looks: unlike find, it neither creates a row nor changes the order of use or the frame, so
// asking does not keep a row from being evicted.
bool Cache::Holds(const std::string& key, const Block& block, const Style& style) const {
  if (!rows) return false;
  auto it = rows->find(key);
  if (it == rows->end()) return false;
  const row& r = it->second;
  if (r.pieces) return r.pieces->style() == style && same(r.pieces->block(), block);
  return r.shaped && r.shaped->given == style && same(r.shaped->block, block);
}

void Cache::Drop(const std::string& key) {
  if (!rows) return;
  if (auto it = rows->find(key); it != rows->end()) erase(it);
}

void Cache::DropIf(const std::function<bool(const std::string&)>& gone) {
  if (!rows) return;
  for (auto it = rows->begin(); it != rows->end();) {
    // Erasing invalidates the iterator to that row alone, so the next one is taken beforehand.
    // gone must not change the cache itself, or next could be left dangling.
    auto next = std::next(it);
    if (gone(it->first)) erase(it);
    it = next;
  }
}

void Cache::Reset() {
  rows.reset();
  order.clear();
  total = 0;
}

}  // namespace nadro::selection
