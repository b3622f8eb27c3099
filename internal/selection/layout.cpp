/*
 * Turns a block of styled spans into lines that can be hit-tested, highlighted and painted. Shape
 * does the work that doesn't depend on width: it decodes the spans, shapes them and groups glyphs
 * into clusters, the units that lines are built from. Shaped::Wrap then chooses line ends from
 * stored cluster widths and break points without calling the shaper, so one Shaped can serve many
 * widths. The Layout it returns shares ownership of that Shaped and keeps reading from it. Caret
 * and selection positions are code point indices, while breaks and prefix count clusters; ofRune
 * converts the first into the second.
 */
#include "internal/selection/layout.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "base/utf/utf.h"
#include "internal/selection/segment.h"
#include "ruvo/ui/paint.h"

namespace nadro::selection {

std::string Block::Text() const {
  if (Spans.size() == 1) return Spans[0].Text;
  std::string s;
  for (const ui::Span& sp : Spans) s += sp.Text;
  return s;
}

ui::FontMetrics systemShaper::Metrics(const ui::Font& f) { return f.Metrics(); }

std::vector<ui::Glyph> systemShaper::Shape(std::string_view text, const ui::Font& f) { return ui::Shape(text, f); }

namespace {

bool isWhite(char32_t r) { return r <= 0x10FFFF && u_hasBinaryProperty(UChar32(r), UCHAR_WHITE_SPACE); }

// A metric from outside (rendered math) that is negative or not finite
// counts as 0, so line heights stay finite.
float sane(float v) { return std::isfinite(v) && v > 0 ? v : 0.0f; }

// Lets Shape measure a space once per distinct font, however many spans use it.
bool sameFont(const ui::Font& a, const ui::Font& b) {
  return a.Family == b.Family && a.Size == b.Size && a.Weight == b.Weight && a.Italic == b.Italic &&
         a.Features == b.Features;
}

// Kept beside each shaped glyph until clusters exist: keep[gi] belongs to glyphs[gi], so the two
// vectors must grow together.
struct kept {
  int cluster;  // absolute code point index
  bool rtl;
};

// Emits the lines of a shaped text.
struct wrapper {
  const Shaped& s;
  Layout& l;
  // Tells Wrap that the last line was closed by a newline, so text ending in one still gets an
  // empty line after it. emit clears it; Wrap sets it after the call.
  bool endedAtNewline = false;
  // Reused from line to line.
  std::vector<int> order{};
  std::vector<uint8_t> white{};  // per box, in visual order

  // Appends the line made of clusters [a, b). With a == b it yields an empty line that still has a
  // height, as empty text or a final newline needs.
  void emit(int a, int b) {
    const auto& cl = s.clusters;
    int count = int(cl.size());
    int n = s.Len();
    int e = b;
    // The closing newline gets no box, so End stops before it and the next line's Start lies after
    // it. Rects recognises a hard line end by that gap.
    if (b > a && b - 1 < count && cl[size_t(b - 1)].newline) e = b - 1;
    Line ln;
    ln.Start = a < count ? cl[size_t(a)].start : n;
    ln.End = e < count ? cl[size_t(e)].start : n;
    ln.Y = l.Lines.empty() ? 0 : l.Lines.back().Y + l.Lines.back().H;
    ln.H = s.lineH;
    ln.Base = s.baseline;
    // Space below the baseline. Base and room grow separately, so a tall object pushes the
    // baseline down and a deep one only adds room beneath.
    float room = s.lineH - s.baseline;
    float x = 0;
    white.clear();
    ln.boxes.reserve(size_t(std::max(e - a, 0)));
    for (int i = a; i < e;) {
      int span = cl[size_t(i)].span;
      int j = i;
      while (j < e && cl[size_t(j)].span == span) j++;
      order.clear();
      for (int k = i; k < j; k++) order.push_back(k);
      // Clusters are stored in logical order; their key is the left edge the shaper gave them, so
      // sorting by it restores visual order. Only clusters of one span are sorted together, since
      // keys start afresh in each span.
      std::stable_sort(order.begin(), order.end(),
                       [&](int p, int q) { return cl[size_t(p)].key < cl[size_t(q)].key; });
      float x0 = x;
      glyphRun run;
      run.span = span;
      run.glyphs.reserve(s.clusters[size_t(j - 1)].g0 + s.clusters[size_t(j - 1)].gn - s.clusters[size_t(i)].g0);
      for (int k : order) {
        // boxes and white are filled in step, because the trimming of trailing space below indexes
        // both with the same k.
        const cluster& c = cl[size_t(k)];
        ln.boxes.push_back({x, c.adv, c.start, c.end - c.start, c.rtl});
        white.push_back(c.space);
        if (const Object* o = s.objectOf(c)) {
          ln.objs.push_back({x, c.obj - 1});
          ln.Base = std::max(ln.Base, sane(o->Ascent));
          room = std::max(room, sane(o->Descent));
        }
        // Stored glyph positions are relative to their cluster, so the copy is shifted to the
        // cluster's place on this line and the shared Shaped stays untouched.
        for (const ui::Glyph& g : s.glyphsOf(size_t(k))) {
          run.glyphs.push_back(g);
          run.glyphs.back().X += x;
        }
        x += c.adv;
      }
      if (!run.glyphs.empty()) ln.runs.push_back(std::move(run));
      if (span < int(s.block.Spans.size()) && s.block.Spans[size_t(span)].Background.A != 0)
        ln.bgs.push_back({x0, x - x0, s.block.Spans[size_t(span)].Background});
      i = j;
    }
    // Without objects this gives back lineH: size 13 and leading 1.5 give 20, ascent 10 and
    // descent 3 put the baseline at 13.5, and 13.5 + 6.5 is 20 again.
    ln.H = std::ceil(ln.Base + room);
    // W leaves out white space at the visual end, though its boxes remain for hit tests and
    // carets. A box can therefore lie to the right of W.
    float w = x;
    for (size_t k = ln.boxes.size(); k-- > 0 && white[k];) w -= ln.boxes[k].W;
    ln.W = w;
    l.Width = std::max(l.Width, ln.W);
    l.Lines.push_back(std::move(ln));
    endedAtNewline = false;
  }
};

}  // namespace

// Copies the block and style into the result and uses the shaper only during this call. The result
// must be owned by a shared_ptr, as here, because Wrap calls shared_from_this.
ShapedPtr Shape(const Block& block, const Style& given, Shaper& shaper) {
  auto sp = std::make_shared<Shaped>();
  Shaped& s = *sp;
  s.kind = block.Kind;
  s.block = block;
  s.given = given;
  s.style = given;
  // Written as a negated test so that NaN gets the default too, not just zero and negative values.
  // given keeps the style as it was passed in.
  if (!(s.style.Size > 0)) s.style.Size = 13;
  if (!(s.style.Leading > 0)) s.style.Leading = 1.5f;
  const auto& spans = block.Spans;

  // Spans shown by objects: a later object for the same span wins.
  std::vector<int> objOf(spans.size(), 0);
  // objOf holds the object index plus one, with 0 for no object. Spans with empty text are passed
  // over: they have no code points and so no cluster to carry the object.
  for (size_t i = 0; i < block.Objects.size(); i++) {
    int k = block.Objects[i].Span;
    if (k >= 0 && size_t(k) < spans.size() && !spans[size_t(k)].Text.empty()) objOf[size_t(k)] = int(i) + 1;
  }

  std::vector<int> spanOf;
  // The extra last entry holds n, so span i covers [spanBase[i], spanBase[i + 1]) without a
  // special case for the last one.
  std::vector<int> spanBase(spans.size() + 1, 0);
  for (size_t i = 0; i < spans.size(); i++) {
    spanBase[i] = int(s.runes.size());
    std::u32string r = base::utf::Runes(spans[i].Text);
    s.runes += r;
    spanOf.insert(spanOf.end(), r.size(), int(i));
  }
  int n = int(s.runes.size());
  spanBase[spans.size()] = n;

  ui::Font baseFont;
  baseFont.Family = s.style.Font;
  baseFont.Size = s.style.Size;
  ui::FontMetrics m = shaper.Metrics(baseFont);
  s.lineH = std::round(s.style.Size * s.style.Leading);
  s.ascent = m.Ascent;
  s.descent = m.Descent;
  // Splits the leading left over after ascent and descent equally above and below the text.
  s.baseline = s.ascent + (s.lineH - s.ascent - s.descent) / 2;

  s.grapheme = graphemeStarts(s.runes);
  // Two sets of marks from here on: grapheme says where a caret may rest, bound where a cluster
  // starts. A ligature clears marks in bound only, so a caret can still stand inside it.
  std::vector<uint8_t> bound = s.grapheme;

  std::vector<ui::Glyph> glyphs;
  std::vector<kept> keep;
  std::vector<std::pair<ui::Font, float>> spaceW;
  std::vector<float> spanSpace(spans.size(), 0);
  for (size_t si = 0; si < spans.size(); si++) {
    int base = spanBase[si];
    int count = spanBase[si + 1] - base;
    if (objOf[si]) {
      if (base < n) bound[size_t(base)] = 1;
      // An object's span becomes a single cluster, and clearing its grapheme marks as well keeps
      // carets from landing within the hidden text.
      for (int i = base + 1; i < base + count; i++) bound[size_t(i)] = s.grapheme[size_t(i)] = 0;
      continue;
    }
    const ui::Span& span = spans[si];
    ui::Font f;
    f.Family = span.Font.empty() ? s.style.Font : span.Font;
    f.Size = span.Size > 0 ? span.Size : s.style.Size;
    f.Weight = span.Weight;
    f.Italic = span.Italic;
    f.Features = span.Features;
    std::u32string_view text(s.runes.data() + base, size_t(count));
    float pen = 0, edge = 0;
    for (int p = 0; p < count;) {
      char32_t r = text[size_t(p)];
      // Newlines and tabs are not sent to the shaper. Each gets a cluster of its own and parts the
      // text around it into separately shaped pieces.
      if (r == U'\n' || r == U'\r' || r == U'\t') {
        bound[size_t(base + p)] = 1;
        p++;
        continue;
      }
      int q = p;
      while (q < count && text[size_t(q)] != U'\n' && text[size_t(q)] != U'\r' && text[size_t(q)] != U'\t') q++;
      bound[size_t(base + p)] = 1;
      std::string piece;
      for (int k = p; k < q; k++) base::utf::AppendRune(piece, text[size_t(k)]);
      std::vector<ui::Glyph> got = shaper.Shape(piece, f);
      for (size_t gi = 0; gi < got.size(); gi++) {
        // Direction is inferred from neighbouring glyphs: where cluster indices fall from left to
        // right, the text runs right to left.
        bool rtl = (gi + 1 < got.size() && got[gi + 1].Cluster < got[gi].Cluster) ||
                   (gi > 0 && got[gi - 1].Cluster > got[gi].Cluster);
        ui::Glyph g = got[gi];
        int abs = base + p + g.Cluster;
        g.X += pen;
        edge = std::max(edge, g.X + g.Advance);
        // A glyph covering several code points joins them into one cluster. For "fi" drawn as one
        // glyph at 4 with Runes 2, the mark at 5 is cleared.
        for (int i = abs + 1; i <= abs + g.Runes - 1 && i < n; i++)
          if (i >= 0) bound[size_t(i)] = 0;
        keep.push_back({abs, rtl});
        glyphs.push_back(std::move(g));
      }
      // Moves the next piece past everything shaped so far, so its glyphs sort after those of
      // earlier pieces. Tab widths are left out, as these positions serve only for ordering and
      // for offsets within a cluster.
      pen = edge;
      p = q;
    }
    // A span's first code point starts a cluster even in mid-grapheme, so a cluster has exactly
    // one span and one font.
    if (base < n) bound[size_t(base)] = 1;
    float w = -1;
    for (auto& [font, sw] : spaceW)
      if (sameFont(font, f)) w = sw;
    if (w < 0) {
      std::vector<ui::Glyph> sg = shaper.Shape(" ", f);
      // Should the shaper return nothing for a space, a third of the font size stands in, so tabs
      // still have a width.
      w = sg.empty() ? f.Size / 3 : sg[0].Advance;
      spaceW.push_back({f, w});
    }
    spanSpace[si] = w;
  }

  // Clusters.
  s.ofRune.assign(size_t(n) + 1, 0);
  {
    size_t count = 0;
    // Index 0 counts even when unmarked, because the loop below opens a cluster there regardless.
    for (int i = 0; i < n; i++) count += bound[size_t(i)] || i == 0;
    s.clusters.reserve(count);
  }
  for (int i = 0; i < n;) {
    int j = i + 1;
    while (j < n && !bound[size_t(j)]) j++;
    cluster c;
    c.start = i;
    c.end = j;
    c.span = spanOf[size_t(i)];
    char32_t r = s.runes[size_t(i)];
    c.newline = r == U'\n' || r == U'\r';
    c.space = isWhite(r);
    c.key = NAN;
    // A tab has a fixed width of four spaces, not a tab stop: with spaces 10 wide it takes 40
    // wherever it stands.
    if (r == U'\t') c.adv = 4 * spanSpace[size_t(c.span)];
    if (int o = objOf[size_t(c.span)]) {
      c.obj = o;
      c.adv = sane(block.Objects[size_t(o - 1)].W);
      // Hidden text may be blank or end in a newline, but the object must neither be trimmed as
      // trailing space nor end the line.
      c.space = c.newline = false;
    }
    for (int k = i; k < j; k++) s.ofRune[size_t(k)] = int(s.clusters.size());
    s.clusters.push_back(c);
    i = j;
  }
  // The end of the text maps to one past the last cluster, so a break at n converts like the
  // others.
  s.ofRune[size_t(n)] = int(s.clusters.size());

  // Glyphs into one array grouped by cluster, in the order returned.
  std::vector<int> target(glyphs.size(), -1);
  // A counting sort: this pass counts glyphs per cluster, the next turns counts into offsets and
  // resets gn, and the last uses gn as the write position until it reaches the count again.
  for (size_t gi = 0; gi < glyphs.size(); gi++) {
    int abs = keep[gi].cluster;
    if (abs < 0 || abs >= n) continue;
    int k = s.ofRune[size_t(abs)];
    cluster& c = s.clusters[size_t(k)];
    if (c.newline || s.runes[size_t(c.start)] == U'\t' || c.obj) continue;
    target[gi] = k;
    c.gn++;
  }
  uint32_t at = 0;
  for (cluster& c : s.clusters) {
    c.g0 = at;
    at += c.gn;
    c.gn = 0;
  }
  s.glyphs.resize(at);
  for (size_t gi = 0; gi < glyphs.size(); gi++) {
    int k = target[gi];
    if (k < 0) continue;
    cluster& c = s.clusters[size_t(k)];
    ui::Glyph& g = glyphs[gi];
    c.adv += g.Advance;
    if (keep[gi].rtl) c.rtl = true;
    // The key is the leftmost glyph edge, as the glyphs of a cluster may come in any order. NaN
    // marks a cluster that has had no glyph yet.
    if (std::isnan(c.key) || g.X < c.key) c.key = g.X;
    s.glyphs[c.g0 + c.gn++] = std::move(g);
  }
  for (size_t k = 0; k < s.clusters.size(); k++) {
    cluster& c = s.clusters[k];
    if (c.gn > 0) {
      for (uint32_t g = c.g0; g < c.g0 + c.gn; g++) s.glyphs[g].X -= c.key;
    } else if (k > 0 && s.clusters[k - 1].span == c.span) {
      // A cluster without glyphs, such as a tab, sorts just after its logical predecessor. One
      // that opens its span gets -1 to come before the rest.
      c.key = s.clusters[k - 1].key + 0.001f;
    } else {
      c.key = -1;
    }
  }

  s.prefix.assign(s.clusters.size() + 1, 0);
  // The width of clusters [i, j) is prefix[j] - prefix[i], which lets Wrap and Extent measure a
  // stretch without adding it up. Visual order doesn't matter to the sum.
  for (size_t k = 0; k < s.clusters.size(); k++) s.prefix[k + 1] = s.prefix[k] + s.clusters[k].adv;

  for (const breakAt& b : lineBreaks(s.runes)) {
    // A break inside a cluster, for instance within an object's hidden text, is dropped because a
    // line can only end between clusters.
    if (b.pos > n || (b.pos < n && !bound[size_t(b.pos)])) continue;
    s.breaks.push_back({s.ofRune[size_t(b.pos)], b.mandatory});
  }
  return sp;
}

// Greedy wrapping: b is the start of the open line and a the last break passed. With clusters 10
// wide, "aaaa bb" at width 50 has breaks after 5 and 7; the first measures 40 without its space
// and fits, the second 70, so the lines are [0, 5) and [5, 7). A width of 0 or less breaks at
// newlines only.
LayoutPtr Shaped::Wrap(float width) const {
  auto out = std::make_shared<Layout>();
  out->shaped = shared_from_this();
  out->wrap = width;
  wrapper w{*this, *out};
  int count = int(clusters.size());
  int b = 0, a = 0;
  for (const lineBreak& br : breaks) {
    int at = br.at;
    if (width > 0) {
      // Trailing white space doesn't count towards the width and may hang over the edge.
      int end = at;
      while (end > a && clusters[size_t(end - 1)].space) end--;
      if (prefix[size_t(end)] - prefix[size_t(b)] > width) {
        if (b < a) {
          w.emit(b, a);
          b = a;
        }
        while (prefix[size_t(end)] - prefix[size_t(b)] > width) {
          // A stretch too wide for a line of its own is cut between clusters. Starting at b + 1
          // puts at least one cluster on each line, so the loop ends even when the width is
          // smaller than a single cluster.
          int i = b + 1;
          while (i < end && prefix[size_t(i + 1)] - prefix[size_t(b)] <= width) i++;
          w.emit(b, i);
          b = i;
        }
      }
    }
    // The mandatory flag alone isn't enough: the cluster before the break must be a real newline,
    // which an object's cluster is not.
    if (br.mandatory && b < at && clusters[size_t(at - 1)].newline) {
      w.emit(b, at);
      b = at;
      w.endedAtNewline = true;
    }
    a = at;
  }
  // Also runs for empty text, so a Layout from here has at least one line. IndexAt, Caret and
  // lineAtTop rely on that when they fall back to the last line.
  if (b < count || out->Lines.empty() || w.endedAtNewline) w.emit(b, count);
  out->Height = out->Lines.back().Y + out->Lines.back().H;
  return out;
}

// Built from the decoded code points on first use and then kept, so later calls return the same
// string.
const std::string& Shaped::Text() const {
  if (!text) {
    std::string s;
    s.reserve(runes.size());
    for (char32_t r : runes) base::utf::AppendRune(s, r);
    text = std::move(s);
  }
  return *text;
}

namespace {

template <class T>
size_t held(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

// What a string holds beyond its own object (none while it is short enough
// to sit inside it).
size_t held(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

size_t held(const ui::Span& s) { return held(s.Text) + held(s.Font) + held(s.Features) + held(s.Lang); }

}  // namespace

// Counts capacity rather than size, and includes the caches, so the result can grow after WordAt
// or Text is first called. Images of objects are not counted.
size_t Shaped::Bytes() const {
  size_t n = sizeof(Shaped) + runes.capacity() * sizeof(char32_t) + held(clusters) + held(glyphs) + held(ofRune) +
             held(grapheme) + held(breaks) + held(prefix) + held(block.Spans) + held(block.Objects) +
             held(given.Font) + held(style.Font);
  for (const ui::Span& sp : block.Spans) n += held(sp);
  if (words) n += held(*words);
  if (text) n += held(*text);
  return n;
}

// Leaves out the Shaped it points to, which several layouts may share.
size_t Layout::Bytes() const {
  size_t n = sizeof(Layout) + held(Lines);
  for (const Line& ln : Lines) {
    n += held(ln.boxes) + held(ln.runs) + held(ln.bgs) + held(ln.objs);
    for (const glyphRun& r : ln.runs) n += held(r.glyphs);
  }
  return n;
}

// Returns the widest stretch between breaks, without trailing space, and the width with no
// wrapping. With clusters 10 wide, "aaaa bb" gives 40 and 70. Computed once and kept.
std::pair<float, float> Shaped::Extent() const {
  if (!extent) {
    float minW = 0;
    int from = 0;
    for (const lineBreak& br : breaks) {
      int end = br.at;
      while (end > from && clusters[size_t(end - 1)].space) end--;
      minW = std::max(minW, prefix[size_t(end)] - prefix[size_t(from)]);
      from = br.at;
    }
    extent = {minW, Wrap(0)->Width};
  }
  return *extent;
}

namespace {

bool isWordRune(char32_t r) {
  if (r == U'_') return true;
  if (r > 0x10FFFF) return false;
  switch (u_charType(UChar32(r))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_NON_SPACING_MARK:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The cached list holds the starts and ends of words, sorted and without duplicates. For "ab cd"
// it is 0, 2, 3, 5, so index 3 finds 5 as the next boundary and returns {3, 5}. An index at or
// past the end is treated as the last code point.
std::pair<int, int> Shaped::WordAt(int i) const {
  int n = Len();
  if (n == 0) return {0, 0};
  if (!words) {
    std::vector<int> w;
    for (const segment& sg : wordSegments(runes)) {
      if (!sg.word) continue;
      w.push_back(sg.start);
      w.push_back(sg.end);
    }
    w.push_back(n);
    std::sort(w.begin(), w.end());
    w.erase(std::unique(w.begin(), w.end()), w.end());
    words = std::move(w);
  }
  int r = std::clamp(i, 0, n - 1);
  char32_t c = runes[size_t(r)];
  int a = r, b = r + 1;
  if (isWordRune(c)) {
    const std::vector<int>& w = *words;
    auto up = std::upper_bound(w.begin(), w.end(), r);
    if (up != w.begin()) {
      int lo = *(up - 1);
      int hi = up != w.end() ? *up : n;
      return {lo, hi};
    }
    // A word code point before the first stored boundary (a mark at the
    // start): the code point itself, widened to grapheme starts below.
  } else if (isWhite(c) && c != U'\n') {
    while (a > 0 && isWhite(runes[size_t(a - 1)]) && runes[size_t(a - 1)] != U'\n') a--;
    while (b < n && isWhite(runes[size_t(b)]) && runes[size_t(b)] != U'\n') b++;
  }
  while (a > 0 && !grapheme[size_t(a)]) a--;
  while (b < n && !grapheme[size_t(b)]) b++;
  return {a, b};
}

// In a code block a paragraph is one line without its newline: in "ab\ncd" index 2 gives {0, 2}
// and index 3 gives {3, 5}. Other kinds are a single paragraph.
std::pair<int, int> Shaped::ParagraphAt(int i) const {
  int n = Len();
  if (kind != kCodeBlock) return {0, n};
  int r = std::clamp(i, 0, n);
  int a = r, b = r;
  while (a > 0 && runes[size_t(a - 1)] != U'\n') a--;
  while (b < n && runes[size_t(b)] != U'\n') b++;
  return {a, b};
}

int Layout::IndexAt(float x, float y) const {
  int n = Len();
  // Finds the first line whose bottom lies below y. The binary search works because each line
  // starts where the previous one ends; points above or below the text go to the first or last
  // line.
  auto it = std::upper_bound(Lines.begin(), Lines.end(), y, [](float v, const Line& l) { return l.Y + l.H > v; });
  const Line& ln = it == Lines.end() ? Lines.back() : *it;
  if (ln.boxes.empty()) return ln.Start;
  const box* bx = &ln.boxes.back();
  for (const box& b : ln.boxes)
    if (b.X + b.W > x) {
      bx = &b;
      break;
    }
  // How far x lies across the box, clamped so that points beside the line land on its nearest
  // edge.
  float t = bx->W > 0 ? std::clamp((x - bx->X) / bx->W, 0.0f, 1.0f) : 0.0f;
  int k;
  const cluster& c = shaped->clusters[size_t(shaped->ofRune[size_t(bx->Start)])];
  if (c.obj)
    k = t < 0.5f ? 0 : bx->N;
  else
    k = int(t * float(bx->N) + 0.5f);
  // In right-to-left text the left edge is the logical end, so the count is mirrored.
  if (bx->RTL) k = bx->N - k;
  int i = std::clamp(bx->Start + k, 0, n);
  while (i > bx->Start && !shaped->grapheme[size_t(i)]) i--;
  return i;
}

Layout::CaretPos Layout::Caret(int i) const {
  // Takes the first line with End >= i. An index at a soft wrap is both the end of one line and
  // the start of the next, and the caret goes to the upper one.
  auto it = std::lower_bound(Lines.begin(), Lines.end(), i, [](const Line& l, int v) { return l.End < v; });
  const Line& ln = it == Lines.end() ? Lines.back() : *it;
  float x;
  if (i <= ln.Start) {
    x = ln.boxes.empty() ? 0 : ln.boxes.front().X;
  } else {
    x = ln.W;
    for (const box& b : ln.boxes)
      if (b.Start <= i && i <= b.Start + b.N) {
        // Code points share a box's width evenly: in a box at 30, 10 wide with 2 code points, the
        // caret between them stands at 35.
        float t = float(i - b.Start) / float(std::max(b.N, 1));
        if (b.RTL) t = 1 - t;
        x = b.X + t * b.W;
        break;
      }
  }
  // Trailing space may hang past the wrap width; the caret is held at the edge.
  if (wrap > 0) x = std::min(x, wrap);
  return {x, ln.Y, ln.H};
}

// Gives the areas covered by code points [a, b), line by line. Mixed directions can yield several
// rectangles on one line, as a logical range needn't be visually contiguous.
std::vector<ui::Rect> Layout::Rects(int a, int b) const {
  std::vector<ui::Rect> out;
  if (b <= a) return out;
  float size = shaped->style.Size;
  auto lim = [&](float x) { return wrap > 0 ? std::min(x, wrap) : x; };
  for (size_t li = 0; li < Lines.size(); li++) {
    const Line& ln = Lines[li];
    // A line ends hard if it is the last one or a newline lies between it and the next. At a soft
    // wrap, a range starting at End belongs to the next line alone.
    bool hard = li + 1 == Lines.size() || ln.End < Lines[li + 1].Start;
    if ((li > 0 && b <= ln.Start) || a > ln.End || (a == ln.End && !hard)) continue;
    size_t first = out.size();
    for (const box& bx : ln.boxes) {
      int lo = std::max(a, bx.Start), hi = std::min(b, bx.Start + bx.N);
      if (lo >= hi) continue;
      float t0 = float(lo - bx.Start) / float(bx.N), t1 = float(hi - bx.Start) / float(bx.N);
      if (bx.RTL) {
        t0 = 1 - t0;
        t1 = 1 - t1;
        std::swap(t0, t1);
      }
      float l = lim(bx.X + t0 * bx.W), r = lim(bx.X + t1 * bx.W);
      if (r <= l) continue;
      bool merged = false;
      // Joins pieces that touch within half a unit, looking only at this line's rectangles, which
      // begin at first.
      for (size_t k = first; k < out.size(); k++)
        if (std::abs(out[k].X + out[k].W - l) <= 0.5f) {
          out[k].W = r - out[k].X;
          merged = true;
          break;
        }
      if (!merged) out.push_back({l, ln.Y, r - l, ln.H});
    }
    // A selected newline shows as a strip 0.35 of the font size wide, so a selected empty line is
    // visible too.
    if (b > ln.End && hard) {
      float x = lim(ln.W), mw = 0.35f * size;
      if (out.size() > first && std::abs(out.back().X + out.back().W - x) <= 0.5f)
        out.back().W += mw;
      else
        out.push_back({x, ln.Y, mw, ln.H});
    }
  }
  return out;
}

size_t Layout::lineAtTop(float y) const {
  for (size_t i = 0; i < Lines.size(); i++)
    if (Lines[i].Y + Lines[i].H > y) return i;
  return Lines.size() - 1;
}

// Paints in layers: span backgrounds, highlight fills, glyphs and images, then underlines on top.
// top and bottom are in the painter's coordinates, so y is added before comparing. An alpha of 0
// means the colour isn't set.
void Layout::Draw(ui::Painter& p, float x, float y, ui::Color text, const std::vector<Highlight>& hl, float top,
                  float bottom) const {
  const Shaped& s = *shaped;
  auto visible = [&](float y0, float h) { return y0 + y <= bottom && y0 + y + h >= top; };
  for (const Line& ln : Lines) {
    if (!visible(ln.Y, ln.H)) continue;
    for (const spanBg& bg : ln.bgs)
      p.Fill({x + bg.X, y + ln.Y + ln.Base - s.ascent - 1, bg.W, s.ascent + s.descent + 2}, bg.c, 3);
  }
  for (const Highlight& h : hl) {
    if (h.Fill.A == 0) continue;
    for (const ui::Rect& r : Rects(h.A, h.B))
      if (visible(r.Y, r.H)) p.Fill({x + r.X, y + r.Y, r.W, r.H}, h.Fill);
  }
  for (const Line& ln : Lines) {
    if (!visible(ln.Y, ln.H)) continue;
    float base = y + ln.Y + ln.Base;
    for (const glyphRun& run : ln.runs) {
      ui::Color c = text;
      if (run.span < int(s.block.Spans.size()) && s.block.Spans[size_t(run.span)].Color.A != 0)
        c = s.block.Spans[size_t(run.span)].Color;
      p.Glyphs(run.glyphs, x, base, c);
    }
    for (const placedObj& o : ln.objs) {
      const Object& ob = s.block.Objects[size_t(o.obj)];
      if (ob.Image) p.Image(ob.Image.get(), {x + o.X + ob.ImageX, base + ob.ImageY, ob.ImageW, ob.ImageH}, ui::Fit{});
    }
  }
  for (const Highlight& h : hl) {
    if (h.Underline.A == 0) continue;
    for (const ui::Rect& r : Rects(h.A, h.B)) {
      // A rectangle carries only the top of its line, so the line is looked up again for its
      // baseline, which objects may have moved.
      const Line& ln = Lines[lineAtTop(r.Y)];
      p.Fill({x + r.X, y + ln.Y + ln.Base + 3, r.W, std::max(h.Thick, 1.0f)}, h.Underline);
    }
  }
}

}  // namespace nadro::selection
