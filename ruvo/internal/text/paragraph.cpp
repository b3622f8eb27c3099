// Paragraph layout: paragraphs, lines, metrics, balance, pretty breaking,
// truncation with a mark, tab stops and alignment.
#include <algorithm>
#include <cmath>

#include "base/utf/utf.h"
#include "ruvo/internal/text/engine.h"
#include "ruvo/internal/text/internal.h"

namespace ruvo::text {

namespace {

// ASCII bytes skip the decoder.
std::vector<char32_t> decodeRunes(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = uint8_t(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      i++;
      continue;
    }
    base::utf::Rune r = base::utf::DecodeRune(s, i);
    out.push_back(r.r);
    // Moves on by at least one byte, so the loop ends even if the decoder reports a size of 0.
    i += size_t(r.size > 0 ? r.size : 1);
  }
  return out;
}

// A no-break space counts as visible text: it is neither trimmed from a line end nor taken as a
// break by prettyLines().
bool trailingSpace(char32_t r) { return r != 0xA0 && isSpaceRune(r); }

// Counts words in [a, b) but stops at 2, because callers just ask whether there are at least two.
// A no-break space joins its neighbours: "10", U+00A0, "km" is one word.
int lineWords(const std::vector<char32_t>& runes, int a, int b) {
  int n = 0;
  bool in = false;
  for (int i = a; i < b; i++) {
    bool word = runes[size_t(i)] == 0xA0 || !isSpaceRune(runes[size_t(i)]);
    if (word && !in) {
      if (++n >= 2) return 2;
    }
    in = word;
  }
  return n;
}

float advanceSum(const shapedLine& l) {
  float s = 0;
  for (const shapedRun& r : l.runs)
    for (const text::Glyph& g : r.glyphs) s += g.Advance;
  return s;
}

// Moves a line broken from a sub-range back into the coordinates of the whole paragraph. Negative
// clusters are markers, not positions, and stay as they are.
void shiftLine(shapedLine& l, int by) {
  l.start += by;
  l.end += by;
  for (shapedRun& r : l.runs) {
    r.start += by;
    r.end += by;
    for (text::Glyph& g : r.glyphs)
      if (g.Cluster >= 0) g.Cluster += by;
  }
}

// An index outside the list, such as the -1 used for "no span yet", has no padding.
float pad(const std::vector<Span>& spans, int k) {
  if (k < 0 || k >= int(spans.size())) return 0;
  return std::max(spans[size_t(k)].PaddingX, 0.0f);
}

bool anyPadding(const std::vector<Span>& spans) {
  for (const Span& s : spans)
    if (s.PaddingX > 0) return true;
  return false;
}

std::vector<char32_t> markRunes(const Params& p) {
  if (p.Ellipsis.empty()) return {U'\u2026'};
  return decodeRunes(p.Ellipsis);
}

}  // namespace

// The widest shaped line counts, and the result is never negative. An empty text stands for the
// default mark, as in markRunes().
float System::markWidth(const Style& s, std::string_view text, bool rtl) {
  markKey k{s, std::string(text), rtl, false};
  if (auto it = marks.find(k); it != marks.end()) return it->second;
  std::vector<char32_t> r = text.empty() ? std::vector<char32_t>{U'\u2026'} : decodeRunes(text);
  float w = 0;
  for (const shapedLine& l : eng().shape(r, s, {}, 0, rtl, false)) w = std::max(w, std::max(advanceSum(l), 0.0f));
  // The map is emptied as a whole at 256 entries, which bounds it without tracking use;
  // tabStopOf() shares it and does the same.
  if (marks.size() >= 256) marks.clear();
  marks.emplace(std::move(k), w);
  return w;
}

float System::tabStopOf(const Style& st) {
  Style s = st;
  // Clearing both tab fields lets styles that differ in nothing else share one cached space width,
  // and keeps the measurement independent of the value being computed.
  s.TabSize = 0;
  s.tabStop = 0;
  // The last field keeps this space width apart from the mark widths, which are stored with false
  // and may also have an empty text.
  markKey k{s, std::string(), false, true};
  float sw;
  if (auto it = marks.find(k); it != marks.end()) {
    sw = it->second;
  } else {
    sw = 0;
    for (const shapedLine& l : eng().shape({U' '}, s, {}, 0, false, false)) sw += std::max(advanceSum(l), 0.0f);
    if (marks.size() >= 256) marks.clear();
    marks.emplace(std::move(k), sw);
  }
  // Without a usable space width, a quarter of the font size stands in: TabSize 4 at size 16 gives
  // 4 * 16 / 4 = 16.
  if (sw <= 0) return st.TabSize * sizeOr14(st.Size) / 4;
  return st.TabSize * sw;
}

// Returns the advance of each rune's cluster, shaped without a width limit. A cluster of several
// runes has its whole advance at its first rune and 0 at the others. The result is a member buffer
// that the next call overwrites, so callers copy it.
std::vector<float>& System::clusterAdvances(const std::vector<char32_t>& runes, const Style& s,
                                            const std::vector<Span>& spans, bool rtl) {
  advances.assign(runes.size(), 0.0f);
  for (const shapedLine& l : eng().shape(runes, s, spans, 0, rtl, false))
    for (const shapedRun& r : l.runs)
      for (const text::Glyph& g : r.glyphs)
        if (g.Cluster >= 0 && g.Cluster < int(runes.size())) advances[size_t(g.Cluster)] += g.Advance;
  return advances;
}

// Splits the text at newlines, lets paragraph() append lines while y carries the height on, then
// aligns them all in a second pass. Alignment has to wait because without a set width it uses the
// widest line.
std::unique_ptr<cached> System::layout(const Params& p) {
  made++;
  engine& e = eng();
  e.resetScratch();
  FontPtr bf = font(p.Style);
  MetricsResult m = metricsOf(bf, p.Style);
  auto entry = std::make_unique<cached>();
  auto l = std::make_shared<ruvo::text::Layout>();
  entry->layout = l;
  l->Params = p;
  l->Runes = decodeRunes(p.Text);
  std::vector<Span> spans = DecodeSpans(p.Spans);
  Style shapeStyle = p.Style;
  if (shapeStyle.Lang.empty()) shapeStyle.Lang = lang;
  // A tab stop above 0 also keeps a text off the numeric fast path, so it is set just when the
  // text really holds a tab.
  if (shapeStyle.TabSize > 0 && tabs && p.Text.find('\t') != std::string::npos)
    shapeStyle.tabStop = tabStopOf(shapeStyle);
  const std::vector<char32_t>& runes = l->Runes;
  int n = int(runes.size());
  std::vector<Line> lines;
  lines.reserve(1);
  float y = 0;
  int start = 0;
  // Using <= gives an empty text one line and a final newline an empty last line: "a\n" has n = 2,
  // so start takes the values 0 and 2 and two paragraphs are laid out.
  while (start <= n) {
    int end = start;
    while (end < n && runes[size_t(end)] != U'\n') end++;
    // Lines still available, where 0 means no limit. The count cannot run down to 0 with text
    // left, since paragraph() truncates when its last allowed line is reached and more follows.
    int allowed = p.MaxLines > 0 ? p.MaxLines - int(lines.size()) : 0;
    bool more = end < n;
    bool truncated = false;
    lines = paragraph(std::move(lines), spans, runes, start, end, allowed, more, y, m.ascent,
                      m.descent, m.height, p, shapeStyle, truncated);
    if (truncated) {
      l->Truncated = true;
      break;
    }
    start = end + 1;
  }
  float indent = std::max(p.Indent, 0.0f);
  // The first line's indent is part of its width here, though not of Line::Width.
  auto widest = [&] {
    float w = 0;
    for (size_t i = 0; i < lines.size(); i++)
      w = std::max(w, lines[i].Width + (i == 0 ? indent : 0.0f));
    return w;
  };
  l->Width = widest();
  l->Height = y;
  float alignW = p.Width > 0 ? p.Width : l->Width;
  bool justifyOn = p.Justify && p.Width > 0 && !p.NoWrap && justify;
  bool anyJustified = false;
  for (size_t i = 0; i < lines.size(); i++) {
    Line& ln = lines[i];
    float off = 0, right = alignW;
    // The indent is taken from the side where the line begins: the right for right-to-left text,
    // otherwise the left.
    if (i == 0) {
      if (ln.RTL)
        right -= indent;
      else
        off = indent;
    }
    uint8_t a = p.Align;
    // Values 0 and 2 follow the text direction and swap for right-to-left lines; 1 and 4 mean
    // centre and right in both.
    if (ln.RTL) a = a == 0 ? 2 : (a == 2 ? 0 : a);
    // The closing line of a paragraph and a truncated line are not stretched. The newline test
    // works because paragraph() sets the last line's End to the newline's position.
    bool last = ln.End >= n || runes[size_t(ln.End)] == U'\n' || (l->Truncated && i + 1 == lines.size());
    if (justifyOn && !last) {
      auto [x, ok] = justifyLine(ln, runes, right - off);
      if (ok) {
        off -= x;
        // No branch below handles 3, so a justified line keeps the offset just computed.
        a = 3;
        anyJustified = true;
      }
    }
    if (a == 1)
      off = off + (right - off - ln.Width) / 2;
    else if (a == 2 || a == 4)
      off = right - ln.Width;
    // Glyph positions are relative to the layout, not the line, so both have to move together.
    if (off != 0) {
      ln.X += off;
      for (text::Glyph& g : ln.Glyphs) g.X += off;
    }
  }
  // Justifying may have changed line widths, so the earlier maximum no longer holds.
  if (anyJustified) l->Width = widest();
  l->Lines = std::move(lines);
  return entry;
}

namespace {

// What makeLine() needs from its paragraph. The pointers borrow from paragraph()'s locals and
// parameters, so this must not outlive that call.
struct lineCtx {
  const std::vector<char32_t>* runes;  // the paragraph's shaped runes
  int pstart = 0;
  bool rtl = false;
  float ascent = 0, descent = 0, height = 0;
  const Params* p = nullptr;
  const std::vector<Span>* spans = nullptr;
};

}  // namespace

// The glyphs are moved out of sl, which is spent afterwards.
static Line makeLine(shapedLine& sl, const lineCtx& c, float& y,
                     const std::shared_ptr<GlyphStore>& storePtr, size_t off, size_t cnt,
                     std::vector<int>& starts) {
  // Each line owns the range [off, off + cnt) of the shared store. Fewer glyphs may be written
  // than cnt, so the slice kept in the line is cut to the number written.
  GlyphSlice store(storePtr, off, cnt);
  Line ln;
  ln.Start = sl.start + c.pstart;
  ln.End = sl.end + c.pstart;
  ln.RTL = c.rtl;
  ln.Ascent = c.ascent;
  ln.Descent = c.descent;
  // For "ab" and two spaces visEnd drops from 4 to 2: the space glyphs are left out and add no
  // width, while ln.End still covers their runes.
  int visEnd = sl.end;
  if (!c.p->KeepSpaces)
    while (visEnd > sl.start && visEnd <= int(c.runes->size()) && trailingSpace((*c.runes)[size_t(visEnd - 1)]))
      visEnd--;
  float baseSize = sizeOr14(c.p->Style.Size);
  size_t out = 0;
  float minX = 0;
  bool any = false;
  for (shapedRun& r : sl.runs) {
    // A fallback font taller than the base font makes this line higher.
    if (r.font) {
      ln.Ascent = std::max(ln.Ascent, r.font->Ascent);
      ln.Descent = std::max(ln.Descent, r.font->Descent);
    }
    float gsize = r.font && r.font->Size > 0 ? r.font->Size : baseSize;
    starts.clear();
    // Sorted distinct cluster starts show how many runes a glyph covers even when a right-to-left
    // run lists its clusters backwards. With clusters 0, 0, 2 in a run ending at 5, the first two
    // glyphs cover 2 runes and the last 3.
    for (const text::Glyph& g : r.glyphs) starts.push_back(g.Cluster < 0 ? sl.mark : g.Cluster);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (text::Glyph& g0 : r.glyphs) {
      text::Glyph g = std::move(g0);
      // Negative clusters come from the truncation mark. They take the cut position and skip the
      // trailing-space test, so the mark is not trimmed away.
      if (g.Cluster < 0) {
        g.Cluster = sl.mark;
      } else if (g.Cluster >= visEnd && g.Cluster < sl.end) {
        continue;
      }
      auto nx = std::upper_bound(starts.begin(), starts.end(), g.Cluster);
      int next = nx == starts.end() ? r.end : *nx;
      g.Runes = std::max(next - g.Cluster, 1);
      // Spans and starts are relative to the paragraph, so both lookups must come before pstart is
      // added to the cluster.
      const Span* sp = spanAt(*c.spans, g.Cluster);
      if (sp && sp->ObjectWidth > 0) {
        g.Object = true;
        g.ID = 0;
        g.Advance = sp->ObjectWidth;
        // A positive shift raises the object: height 20 with shift 4 needs an ascent of 24, and
        // the descent needed shrinks by 4. Y grows downward, hence the subtraction below.
        ln.Ascent = std::max(ln.Ascent, sp->ObjectHeight + sp->BaselineShift);
        ln.Descent = std::max(ln.Descent, sp->ObjectDescent - sp->BaselineShift);
      } else if (sp && sp->BaselineShift != 0 && g.Font) {
        ln.Ascent = std::max(ln.Ascent, g.Font->Ascent + sp->BaselineShift);
        ln.Descent = std::max(ln.Descent, g.Font->Descent - sp->BaselineShift);
      }
      if (sp) g.Y -= sp->BaselineShift;
      g.Cluster += c.pstart;
      g.Size = gsize;
      ln.Width += g.Advance;
      // Tracks the leftmost kept glyph so the line can be moved to start at x = 0, closing the gap
      // that dropped spaces leave when they lie on the left.
      if (!any || g.X < minX) minX = g.X;
      any = true;
      store[out++] = std::move(g);
    }
  }
  ln.Glyphs = GlyphSlice(storePtr, off, out);
  ln.Width = std::max(ln.Width, 0.0f);
  ln.Height = std::max(c.height, ln.Ascent + ln.Descent);
  ln.Y = y;
  // Spare height is split evenly above and below: y 0, ascent 12, descent 4 and height 20 put the
  // baseline at 12 + 4 / 2 = 14.
  ln.Baseline = ln.Y + ln.Ascent + (ln.Height - ln.Ascent - ln.Descent) / 2;
  if (!any) minX = 0;
  for (text::Glyph& g : ln.Glyphs) {
    g.X -= minX;
    g.Y += ln.Baseline;
  }
  // The caller's y moves on here, so lines must be made from top to bottom.
  y += ln.Height;
  return ln;
}

// Breaks one paragraph [start, end) into lines, improves the breaks, truncates, places hyphens,
// and then turns the shaped lines into positioned ones appended to lines. Shaped lines and spans
// count from the paragraph's start; makeLine() adds the offset.
std::vector<Line> System::paragraph(std::vector<Line> lines, const std::vector<Span>& spans,
                                    const std::vector<char32_t>& all, int start, int end, int allowed,
                                    bool more, float& y, float ascent, float descent, float height,
                                    const Params& p, const Style& shapeStyle, bool& truncated) {
  int send = end;
  // The '\r' of a "\r\n" pair is not shaped, but the last line's End still covers it.
  if (send > start && all[size_t(send - 1)] == U'\r') send--;
  std::vector<char32_t> runes(all.begin() + start, all.begin() + send);
  int n = int(runes.size());
  bool rtl = isRTL(runes.data(), runes.size(), p.RTL);
  std::vector<Span> pspans = cutSpans(spans, start, end);
  std::unique_ptr<hyphens> hy;
  // Hyphen handling is set up just for text with a soft hyphen; otherwise hy stays null through
  // all the calls below.
  if (std::find(runes.begin(), runes.end(), U'\u00AD') != runes.end()) {
    hy = std::make_unique<hyphens>();
    hy->e = &eng();
    hy->style = shapeStyle;
    hy->spans = pspans;
  }
  float indent = start == 0 ? std::max(p.Indent, 0.0f) : 0.0f;
  std::vector<shapedLine> sl;
  if (n > 0) {
    // Zero turns wrapping off, for NoWrap as well as for a missing width.
    float bw = p.NoWrap ? 0 : std::max(p.Width, 0.0f);
    sl = breakLines(runes, shapeStyle, pspans, rtl, bw, indent, p.NoBreakWords, hy.get());
    // Lines about to be truncated are not rebalanced, as the last one is rebuilt anyway.
    bool fits = allowed <= 0 || allowed >= int(sl.size());
    if (bw > 0 && sl.size() >= 2 && fits) {
      if (p.Balance)
        sl = balance(std::move(sl), runes, shapeStyle, pspans, rtl, bw, indent, p.NoBreakWords, hy.get());
      else if (p.Pretty && pretty)
        sl = prettyLines(std::move(sl), runes, shapeStyle, pspans, rtl, bw, indent, p.NoBreakWords, hy.get());
    }
  }
  // An empty paragraph still gets a line, whose height comes from the base font's metrics.
  if (sl.empty()) {
    shapedLine e;
    e.start = 0;
    e.end = n;
    sl.push_back(std::move(e));
  }
  // Truncates even when this paragraph fits exactly but another follows: with one line allowed,
  // "a\nb" shows "a" and the mark.
  if (allowed > 0 && (int(sl.size()) > allowed || (int(sl.size()) == allowed && more))) {
    size_t k = size_t(allowed - 1);
    float w = p.Width;
    // The indent narrows just the first line. The floor of 1 matters because a width of 0 would
    // mean no limit to ellipsize().
    if (sl[k].start == 0 && w > 0) w = std::max(w - indent, 1.0f);
    sl[k] = ellipsize(runes, pspans, sl[k].start, rtl, w, p, shapeStyle);
    sl.resize(size_t(allowed));
    truncated = true;
  }
  if (hy) {
    for (size_t i = 0; i < sl.size(); i++) {
      shapedLine& L = sl[i];
      // A hyphen shows just where the line really breaks after a soft hyphen, so not at the
      // paragraph's end and not on the truncated line, which ends in text or the mark.
      bool hyph = !(truncated && i + 1 == sl.size()) && L.end > L.start && L.end < n &&
                  runes[size_t(L.end - 1)] == U'\u00AD';
      L = hy->place(std::move(L), runes, hyph, rtl);
    }
  }
  size_t total = 0;
  auto store = std::make_shared<GlyphStore>();
  // The store keeps every font the lines' glyphs name: their runs' and
  // those lent to the lines.
  for (const shapedLine& L : sl) {
    for (const shapedRun& r : L.runs) {
      total += r.glyphs.size();
      store->Keep(r.font);
    }
    for (const FontPtr& f : L.lent) store->Keep(f);
  }
  // All lines share one store, sized once before any slice is taken. Glyphs hold raw font
  // pointers, and the store keeps those fonts alive as long as a line refers to it.
  store->resize(total);
  lineCtx c{&runes, start, rtl, ascent, descent, height, &p, &pspans};
  bool padded = anyPadding(pspans);
  size_t first = lines.size();
  size_t off = 0;
  for (shapedLine& L : sl) {
    size_t cnt = 0;
    for (const shapedRun& r : L.runs) cnt += r.glyphs.size();
    Line ln = makeLine(L, c, y, store, off, cnt, starts);
    off += cnt;
    if (padded) padLine(ln, pspans, start);
    lines.push_back(std::move(ln));
  }
  // Closes gaps between a line's end and the next start, so runes skipped at a break still belong
  // to a line. Earlier paragraphs' lines are left alone.
  for (size_t i = first; i + 1 < lines.size(); i++)
    lines[i].End = std::max(lines[i].End, lines[i + 1].Start);
  if (!truncated && lines.size() > first) lines.back().End = end;
  return lines;
}

// Bisects for the narrowest width that needs no more lines than the greedy break did, which evens
// out line lengths. The list must not be empty, as its size is a divisor.
std::vector<shapedLine> System::balance(std::vector<shapedLine> lines, const std::vector<char32_t>& runes,
                                        const Style& style, const std::vector<Span>& spans, bool rtl,
                                        float width, float indent, bool noBreak, hyphens* hy) {
  size_t n = lines.size();
  float total = 0;
  for (const shapedLine& l : lines) total += advanceSum(l);
  // Starts from half the average line: two lines totalling 300 in a width of 200 give low = 75,
  // and nine halvings bring the range under 0.25.
  float low = std::min(total / float(n) * 0.5f, width), high = width;
  // The given breaks are the fallback, so the result never has more lines than came in.
  std::vector<shapedLine> best = std::move(lines);
  while (high - low > 0.25f) {
    float mid = (low + high) / 2;
    auto r = breakLines(runes, style, spans, rtl, mid, indent, noBreak, hy);
    if (r.size() > n)
      low = mid;
    else {
      high = mid;
      best = std::move(r);
    }
  }
  return best;
}

// When the last line holds a single word, breaks the last two lines again at a smaller width so
// that another word moves down to join it. Earlier lines are not touched.
std::vector<shapedLine> System::prettyLines(std::vector<shapedLine> lines,
                                            const std::vector<char32_t>& runes, const Style& style,
                                            const std::vector<Span>& spans, bool rtl, float width,
                                            float indent, bool noBreak, hyphens* hy) {
  if (lines.size() < 2) return lines;
  const shapedLine& last = lines.back();
  if (lineWords(runes, last.start, std::min(last.end, int(runes.size()))) >= 2) return lines;
  int s0 = lines[lines.size() - 2].start;
  int n = int(runes.size());
  std::vector<char32_t> sub(runes.begin() + s0, runes.end());
  std::vector<Span> sspans = cutSpans(spans, s0, n);
  // Spans inside the hyphen state are positions too, so the shortened text needs its own copy with
  // spans cut to match.
  std::unique_ptr<hyphens> h2;
  if (hy) {
    h2 = std::make_unique<hyphens>();
    h2->e = hy->e;
    h2->style = hy->style;
    h2->spans = sspans;
  }
  float low = 1, high = width;
  std::vector<shapedLine> kept;
  // Just a two-line paragraph has its indented first line among the two being redone.
  float ind = lines.size() <= 2 ? indent : 0;
  while (high - low > 0.25f) {
    float mid = (low + high) / 2;
    auto r = breakLines(sub, style, sspans, rtl, mid, ind, noBreak, h2.get());
    if (r.empty()) break;
    // A lone last word means the width is still too large. Otherwise the result is kept and a
    // wider one tried, so the search closes in on the least narrowing that helps.
    if (r.size() <= 2 && lineWords(sub, r.back().start, std::min(r.back().end, int(sub.size()))) < 2) {
      high = mid;
    } else {
      low = mid;
      kept = std::move(r);
    }
  }
  // Used only if there are still two lines and the new break falls after a space; a break inside a
  // word would be worse than a lone last word.
  if (kept.size() == 2 && kept[1].start > 0 && trailingSpace(sub[size_t(kept[1].start - 1)])) {
    for (shapedLine& l : kept) shiftLine(l, s0);
    lines.resize(lines.size() - 2);
    for (shapedLine& l : kept) lines.push_back(std::move(l));
  }
  return lines;
}

// Builds the last visible line from everything left of the paragraph after lstart, not just from
// the line as it was broken, so text up to the width can be used before the mark.
shapedLine System::ellipsize(const std::vector<char32_t>& runes, const std::vector<Span>& spans, int lstart,
                             bool rtl, float width, const Params& p, const Style& style) {
  if (p.TruncateMiddle && middle && width > 0) {
    shapedLine out;
    if (ellipsizeMiddle(runes, spans, lstart, rtl, width, p, style, out)) return out;
  }
  int n = int(runes.size());
  std::vector<char32_t> rest(runes.begin() + lstart, runes.end());
  std::vector<Span> rspans = cutSpans(spans, lstart, n);
  std::vector<char32_t> mark = markRunes(p);
  int rn = int(rest.size());
  // Without a width nothing is cut, and the mark simply follows the whole rest.
  int cutAt = rn;
  if (width > 0) {
    float mw = markWidth(style, p.Ellipsis, rtl);
    std::vector<float> adv = clusterAdvances(rest, style, rspans, rtl);
    Boundaries b;
    b.Reset(rest);
    std::vector<int> g = b.GraphemeOffsets();
    bool padded = anyPadding(rspans);
    float sum = 0;
    int prev = -1;
    // Goes by grapheme so that a cut never splits one. With width 50, a mark of 10 and graphemes
    // of 12, three fit (10 + 36 = 46) and the fourth would reach 58, so cutAt is 3.
    for (size_t i = 0; i + 1 < g.size(); i++) {
      int a = g[i], e = g[i + 1];
      float c = 0;
      for (int k = a; k < e; k++) c += adv[size_t(k)];
      int k = padded ? spanIndex(rspans, a) : -1;
      float ns = sum + c;
      // A span change costs the closing padding of the old span and the opening padding of the new
      // one. The test below adds the new span's closing padding as well, in case the cut falls
      // right after it.
      if (padded && k != prev) ns += pad(rspans, prev) + pad(rspans, k);
      if (mw + (padded ? pad(rspans, k) : 0.0f) + ns > width) {
        cutAt = a;
        break;
      }
      sum = ns;
      prev = k;
    }
  }
  while (cutAt > 0 && isSpaceRune(rest[size_t(cutAt - 1)])) cutAt--;
  // Spaces before the cut are already gone, so the mark sits directly against the last word. The
  // joined text is shaped as one, which lets the mark follow the text's direction.
  ellipsized.assign(rest.begin(), rest.begin() + cutAt);
  ellipsized.insert(ellipsized.end(), mark.begin(), mark.end());
  std::vector<Span> es = cutSpans(rspans, 0, cutAt);
  // A span that reaches the cut is stretched over the mark, so the mark is drawn in the same style
  // as the text before it.
  if (!es.empty() && es.back().End == cutAt) es.back().End = cutAt + int(mark.size());
  std::vector<shapedLine> shaped = eng().shape(ellipsized, style, es, 0, rtl, p.NoBreakWords);
  shapedLine out;
  out.start = lstart;
  out.end = lstart + cutAt;
  out.mark = lstart + cutAt;
  for (shapedLine& l : shaped)
    for (shapedRun& r : l.runs) {
      // Glyphs of the mark have no rune in the source text. They get -1 here, and makeLine()
      // replaces it with out.mark.
      for (text::Glyph& g : r.glyphs) g.Cluster = (g.Cluster >= 0 && g.Cluster < cutAt) ? g.Cluster + lstart : -1;
      // Clamped because runs may extend into the mark: with cutAt 5 and lstart 10, a run 0..6
      // becomes 10..15.
      r.start = std::min(r.start, cutAt) + lstart;
      r.end = std::min(r.end, cutAt) + lstart;
      out.runs.push_back(std::move(r));
    }
  for (shapedLine& l : shaped) out.lent.insert(out.lent.end(), l.lent.begin(), l.lent.end());
  return out;
}

// Keeps the start and end of the rest and puts the mark between them. Returns false, leaving out
// untouched, when no usable middle cut exists, and ellipsize() then cuts at the end.
bool System::ellipsizeMiddle(const std::vector<char32_t>& runes, const std::vector<Span>& spans, int lstart,
                             bool rtl, float width, const Params& p, const Style& style, shapedLine& out) {
  int n = int(runes.size());
  std::vector<char32_t> rest(runes.begin() + lstart, runes.end());
  std::vector<Span> rspans = cutSpans(spans, lstart, n);
  std::vector<char32_t> mark = markRunes(p);
  int rn = int(rest.size());
  float mw = markWidth(style, p.Ellipsis, rtl);
  std::vector<float> adv = clusterAdvances(rest, style, rspans, rtl);
  Boundaries b;
  b.Reset(rest);
  std::vector<int> g = b.GraphemeOffsets();
  float space = width - mw;
  bool padded = anyPadding(rspans);
  auto advOf = [&](int a, int e) {
    float s = 0;
    for (int k = a; k < e; k++) s += adv[size_t(k)];
    return s;
  };
  // Width of head [0, h) and tail [t, rn) with the padding of span changes.
  auto measure = [&](int h, int t) {
    // Measured afresh for each candidate, since padding depends on which spans meet across the gap
    // and cannot be added up per grapheme.
    float w = advOf(0, h) + advOf(t, rn);
    if (!padded) return w;
    int prev = -1;
    auto walk = [&](int a, int e) {
      for (int k = a; k < e; k++) {
        int s = spanIndex(rspans, k);
        if (s != prev) w += pad(rspans, prev) + pad(rspans, s);
        prev = s;
      }
    };
    walk(0, h);
    walk(t, rn);
    w += pad(rspans, prev);
    return w;
  };
  size_t hi = 0, ti = g.size() - 1;  // head end g[hi], tail start g[ti]
  float headW = 0, tailW = 0;
  while (hi < ti) {
    int hNext = g[hi + 1], tNext = g[ti - 1];
    float candH = measure(hNext, g[ti]);
    float candT = measure(g[hi], tNext);
    bool fitsH = candH <= space, fitsT = candT <= space;
    // Grows the narrower side and gives ties to the head; if that side no longer fits, the other
    // may still grow. With graphemes of 10 and a space of 35 the order is head, tail, head, and
    // then a total of 40 stops it.
    if (fitsH && !(fitsT && tailW < headW)) {
      headW += advOf(g[hi], hNext);
      hi++;
    } else if (fitsT) {
      tailW += advOf(tNext, g[ti]);
      ti--;
    } else {
      break;
    }
  }
  // Head and tail have met, so nothing would be left out for the mark to stand for.
  if (hi >= ti) return false;
  int headEnd = g[hi], tailStart = g[ti];
  while (headEnd > 0 && isSpaceRune(rest[size_t(headEnd - 1)])) headEnd--;
  while (tailStart < rn && isSpaceRune(rest[size_t(tailStart)])) tailStart++;
  // The tail was nothing but spaces, so an end cut serves better.
  if (tailStart >= rn) return false;
  int ml = int(mark.size());
  ellipsized.assign(rest.begin(), rest.begin() + headEnd);
  ellipsized.insert(ellipsized.end(), mark.begin(), mark.end());
  ellipsized.insert(ellipsized.end(), rest.begin() + tailStart, rest.end());
  std::vector<Span> es = cutSpans(rspans, 0, headEnd);
  std::vector<Span> ts = cutSpans(rspans, tailStart, rn);
  // The mark takes the head's last span if that reaches the cut. Otherwise, when the tail has
  // spans, a default span fills the stretch up to the mark's end so that the tail's spans do not
  // spread over it.
  if (!es.empty() && es.back().End == headEnd)
    es.back().End = headEnd + ml;
  else if (!ts.empty()) {
    Span base;
    base.End = headEnd + ml;
    es.push_back(base);
  }
  for (Span& s : ts) {
    // The tail now begins right after the head and the mark, so its span ends move by their
    // combined length.
    s.End += headEnd + ml;
    es.push_back(std::move(s));
  }
  std::vector<shapedLine> shaped = eng().shape(ellipsized, style, es, 0, rtl, p.NoBreakWords);
  // Maps a position in the joined text back to the paragraph. With headEnd 4, a mark of 1,
  // tailStart 10 and lstart 0, position 4 stays 4, 5 becomes 10 and 7 becomes 12; positions inside
  // a longer mark map to headEnd.
  auto mapPos = [&](int x) {
    if (x <= headEnd) return x + lstart;
    if (x >= headEnd + ml) return x - headEnd - ml + tailStart + lstart;
    return headEnd + lstart;
  };
  out = shapedLine{};
  out.start = lstart;
  // The tail is visible, so the line covers everything to the paragraph's end, including the runes
  // left out in the middle.
  out.end = n;
  out.mark = lstart + headEnd;
  for (shapedLine& l : shaped)
    for (shapedRun& r : l.runs) {
      for (text::Glyph& gl : r.glyphs) {
        // Same shift as mapPos(), except that glyphs of the mark become -1 for makeLine() to
        // resolve through out.mark.
        int c = gl.Cluster;
        if (c < 0)
          gl.Cluster = -1;
        else if (c < headEnd)
          gl.Cluster = c + lstart;
        else if (c < headEnd + ml)
          gl.Cluster = -1;
        else
          gl.Cluster = c - headEnd - ml + tailStart + lstart;
      }
      r.start = mapPos(r.start);
      r.end = mapPos(r.end);
      out.runs.push_back(std::move(r));
    }
  // The shaped lines are dropped on return, so fonts lent to them must move to out before
  // paragraph() collects them in the store.
  for (shapedLine& l : shaped) out.lent.insert(out.lent.end(), l.lent.begin(), l.lent.end());
  return true;
}

}  // namespace ruvo::text
