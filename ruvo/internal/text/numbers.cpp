// The numeric fast path: short texts of digits and separators built from
// cached single glyphs and pair advances, checked against full shaping.
#include <cmath>

#include "ruvo/internal/text/engine.h"
#include "ruvo/internal/text/internal.h"

namespace ruvo::text {

namespace {

// The position here is the index that indexOf() yields and that glyph() and pair() turn back into
// a character, so the order must agree with NumberIndex minus one.
const char32_t kChars[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '.', ',', '+', '-', '%', '$'};

// A character outside the set gives -1, which mayBeNumber() turns away before it can be used as a
// subscript.
int indexOf(char32_t r) { return int(NumberIndex(r)) - 1; }

bool oneGlyphLine(const std::vector<shapedLine>& ls, size_t glyphs) {
  return ls.size() == 1 && ls[0].runs.size() == 1 && ls[0].runs[0].glyphs.size() == glyphs;
}

}  // namespace

bool mayBeNumber(const std::vector<char32_t>& runes, const Style& s, const std::vector<Span>& spans, bool rtl) {
  // Each of these could change glyphs or positions in ways the cached advances do not describe.
  // The length limit is inclusive: 32 runes pass, 33 do not.
  if (runes.empty() || runes.size() > 32 || rtl || !spans.empty() || s.LetterSpacing != 0 || !s.Features.empty() ||
      s.tabStop > 0)
    return false;
  for (char32_t r : runes)
    if (indexOf(r) < 0) return false;
  return !languageShapes(runes, s.Lang);
}

const numberGlyph& numberFont::glyph(int k, const Style& s, const oneShaper& shape1) {
  numberGlyph& g = glyphs[k];
  if (g.known) return g;
  // Set before shaping, so a character that fails the tests below stays unusable and is not shaped
  // again.
  g.known = true;
  auto ls = shape1({kChars[k]}, s);
  if (oneGlyphLine(ls, 1)) {
    const shapedRun& r = ls[0].runs[0];
    const Glyph& x = r.glyphs[0];
    // The cache holds the shared font pointer, so the raw one in the glyph has to name that same
    // font.
    if (x.X == 0 && x.Y == 0 && x.Cluster == 0 && x.Font && x.Font == r.font.get()) {
      g.usable = true;
      g.font = r.font;
      g.id = x.ID;
      g.advance = x.Advance;
    }
  }
  return g;
}

const numberPair& numberFont::pair(int a, int b, const Style& s, const oneShaper& shape1) {
  // Order matters: '1' before '7' is a different entry from '7' before '1'.
  numberPair& p = pairs[a][b];
  if (p.known) return p;
  p.known = true;
  const numberGlyph& ga = glyph(a, s, shape1);
  const numberGlyph& gb = glyph(b, s, shape1);
  if (!ga.usable || !gb.usable) return p;
  auto ls = shape1({kChars[a], kChars[b]}, s);
  if (!oneGlyphLine(ls, 2)) return p;
  const Glyph& x = ls[0].runs[0].glyphs[0];
  const Glyph& y = ls[0].runs[0].glyphs[1];
  // put() places each glyph at the sum of the advances before it, so the second glyph must start
  // where the first one's advance ends.
  if (x.ID == ga.id && x.Font == ga.font.get() && y.ID == gb.id && y.Font == gb.font.get() && x.X == 0 && x.Y == 0 &&
      y.Y == 0 && x.Cluster == 0 && y.Cluster == 1 && std::abs(double(y.X) - double(x.Advance)) <= 0.001) {
    p.usable = true;
    // Just the first advance is kept; the second glyph gets its own from the pair it starts, or
    // from the single glyph when it is last.
    p.advance = x.Advance;
  }
  return p;
}

// Fills the glyph and pair entries that put() later reads, and fails unless all glyphs share one
// font.
std::pair<FontPtr, bool> numberFont::measure(const std::vector<char32_t>& runes, const Style& s,
                                             const oneShaper& shape1, float width) {
  if (disagreed) return {nullptr, false};
  FontPtr font;
  double sum = 0;
  for (size_t i = 0; i < runes.size(); i++) {
    int k = indexOf(runes[i]);
    const numberGlyph& g = glyph(k, s, shape1);
    if (!g.usable || (font && g.font != font)) return {nullptr, false};
    font = g.font;
    if (i + 1 < runes.size()) {
      const numberPair& p = pair(k, indexOf(runes[i + 1]), s, shape1);
      if (!p.usable) return {nullptr, false};
      sum += double(p.advance);
    } else {
      sum += double(g.advance);
    }
  }
  // The slack absorbs rounding: at width 30 a sum of 30.0005 still fits and 30.01 does not. A
  // width of 0 sets no limit.
  if (width > 0 && sum > double(width) + 1.0 / 1024) return {nullptr, false};
  return {font, true};
}

// Reads the caches without testing them, so measure() must have succeeded for the same runes
// first, and out needs room for one glyph per rune.
void numberFont::put(const std::vector<char32_t>& runes, Glyph* out) {
  double x = 0;
  for (size_t i = 0; i < runes.size(); i++) {
    int k = indexOf(runes[i]);
    const numberGlyph& g = glyphs[k];
    float adv = i + 1 < runes.size() ? pairs[k][indexOf(runes[i + 1])].advance : g.advance;
    Glyph& o = out[i];
    o = Glyph{};
    o.Font = g.font.get();
    o.ID = g.id;
    o.X = float(x);
    o.Advance = adv;
    o.Cluster = int(i);
    x += double(adv);
  }
}

std::optional<std::vector<shapedLine>> numberFont::check(const std::vector<shapedLine>& fast,
                                                         const std::vector<char32_t>& runes, const Style& s,
                                                         const oneShaper& full) {
  lines++;
  // Verifies until 32 lines have agreed, then on line counts divisible by 256.
  if (checked < 32 || lines % 256 == 0) {
    auto ref = full(runes, s);
    if (sameNumber(fast, ref)) {
      checked++;
      return std::nullopt;
    }
    // From here on measure() refuses this font, and the caller gets the full result in place of
    // the fast one.
    disagreed = true;
    return ref;
  }
  return std::nullopt;
}

bool sameNumber(const std::vector<shapedLine>& a, const std::vector<shapedLine>& b) {
  if (a.size() != 1 || b.size() != 1 || a[0].runs.size() != 1 || b[0].runs.size() != 1) return false;
  const shapedRun &r = a[0].runs[0], &q = b[0].runs[0];
  if (r.font != q.font || r.start != q.start || r.end != q.end || r.glyphs.size() != q.glyphs.size()) return false;
  for (size_t i = 0; i < r.glyphs.size(); i++) {
    const Glyph &x = r.glyphs[i], &y = q.glyphs[i];
    // These must match exactly; X and Advance below may differ by up to 0.001, since the fast path
    // sums its own floats.
    if (x.ID != y.ID || x.Font != y.Font || x.Cluster != y.Cluster || x.RTL != y.RTL || x.Y != y.Y) return false;
    if (double(std::abs(x.X - y.X)) > 0.001 || double(std::abs(x.Advance - y.Advance)) > 0.001) return false;
  }
  return true;
}

}  // namespace ruvo::text
