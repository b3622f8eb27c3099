// Line breaking with a first-line indent, soft hyphens and padded spans;
// span padding and justification.
#include <unicode/uscript.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ruvo/internal/text/engine.h"
#include "ruvo/internal/text/internal.h"

namespace ruvo::text {

namespace {

float padOf(const std::vector<Span>& spans, int k) {
  if (k < 0 || k >= int(spans.size())) return 0;
  return std::max(spans[size_t(k)].PaddingX, 0.0f);
}

float totalAdvance(const std::vector<text::Glyph>& gs) {
  float s = 0;
  for (const text::Glyph& g : gs) s += g.Advance;
  return s;
}

// The engine numbers runes from the start of the part it was given; adding g, where that part
// begins, gives positions in the whole text. Negative clusters stay as they are.
void renumber(shapedLine& l, int g) {
  l.start += g;
  l.end += g;
  for (shapedRun& r : l.runs) {
    r.start += g;
    r.end += g;
    for (text::Glyph& gl : r.glyphs)
      if (gl.Cluster >= 0) gl.Cluster += g;
  }
}

bool spaceNotNBSP(char32_t r) { return r != 0xA0 && isSpaceRune(r); }

}  // namespace

// Each pass shapes the rest of the text from g and accepts lines until one proves too wide once
// its hyphen or padding is counted. That line is shaped again in less room, the lines after it are
// dropped, and the next pass starts at its new end.
std::vector<shapedLine> System::breakLines(const std::vector<char32_t>& runes, const Style& style,
                                           const std::vector<Span>& spans, bool rtl, float width,
                                           float indent, bool noBreak, hyphens* hy) {
  engine& e = eng();
  if (width <= 0) return e.shape(runes, style, spans, 0, rtl, noBreak);
  bool padded = false;
  for (const Span& s : spans)
    if (s.PaddingX > 0) padded = true;
  if (indent <= 0 && !hy && !padded) return e.shape(runes, style, spans, width, rtl, noBreak);
  int n = int(runes.size());
  std::vector<shapedLine> result;
  int g = 0;
  while (g < n) {
    bool indented = result.empty() && indent > 0;
    float h = indented ? std::max(width - indent, 1.0f) : width;
    std::vector<char32_t> sub(runes.begin() + g, runes.end());
    std::vector<shapedLine> got = e.shape(sub, style, cutSpans(spans, g, n), h, rtl, noBreak);
    if (got.empty()) break;
    // Only the first line was meant for the narrowed width. With width 100 and indent 20 the text
    // is shaped at 80, one line is kept, and the next pass shapes the rest at 100.
    if (indented) got.resize(1);
    for (shapedLine& l : got) renumber(l, g);
    int passStart = g;
    for (shapedLine& L : got) {
      int A = L.start, E = L.end;
      if (hy && A < E && E < n && runes[size_t(E - 1)] == U'\u00AD') {
        if (h + 0.001f < hy->lineWidth(A, E, L.runs, L.mark, runes, E - 1)) {
          float w = totalAdvance(hy->at(E - 1));
          std::vector<char32_t> part(runes.begin() + A, runes.begin() + E);
          auto again = e.shape(part, style, cutSpans(spans, A, E), std::max(h - w, 1.0f), rtl, noBreak);
          // The retry counts only if it is not empty, is shorter than before and ends at a real
          // break opportunity; otherwise the line goes on to the padding check unchanged.
          if (!again.empty() && again[0].end > again[0].start && again[0].end < E - A &&
              hy->opportunity(runes, A + again[0].end)) {
            renumber(again[0], A);
            result.push_back(std::move(again[0]));
            goto passDone;
          }
        }
      }
      if (padded) {
        auto [a, p] = paddedWidth(A, E, L.runs, L.mark, runes, spans);
        if (h + 0.001f < a + p) {
          std::vector<char32_t> part(runes.begin() + A, runes.begin() + E);
          auto again = e.shape(part, style, cutSpans(spans, A, E), std::max(h - p, 1.0f), rtl, noBreak);
          if (!again.empty() && again[0].end > 0 && again[0].end < E - A) {
            renumber(again[0], A);
            result.push_back(std::move(again[0]));
            goto passDone;
          }
        }
      }
      result.push_back(std::move(L));
    }
  passDone:
    int g2 = result.empty() ? g : result.back().end;
    // Without progress the same pass would repeat forever, so the loop ends.
    if (g2 <= passStart) break;
    g = g2;
  }
  return result;
}

// Returns the advance and the padding apart, both without trailing spaces. Padding is added each
// time the span changes in glyph order: spans 0, 1, 0 with 4 on span 1 give 4 on entry and 4 on
// exit, 8 in all.
std::pair<float, float> paddedWidth(int start, int end, const std::vector<shapedRun>& runs, int,
                                    const std::vector<char32_t>& runes, const std::vector<Span>& spans) {
  int a = end;
  while (a > start && a <= int(runes.size()) && spaceNotNBSP(runes[size_t(a - 1)])) a--;
  float adv = 0, padding = 0;
  int prev = -1;
  bool have = false;
  for (const shapedRun& r : runs)
    for (const text::Glyph& g : r.glyphs) {
      if (g.Cluster >= a && g.Cluster < end) continue;
      adv += g.Advance;
      if (g.Cluster >= 0) {
        int k = spanIndex(spans, g.Cluster);
        if (!have || k != prev) {
          padding += (have ? padOf(spans, prev) : 0.0f) + padOf(spans, k);
          prev = k;
          have = true;
        }
      }
    }
  if (have) padding += padOf(spans, prev);
  return {adv, padding};
}

// Needs the glyphs in visual order, as each one moves by the padding gathered so far. Subtracting
// base turns clusters into the positions the spans use. The total also goes into line.padding,
// which justifyLine counts as used width, so padding has to come first.
void padLine(Line& line, const std::vector<Span>& spans, int base) {
  float s = 0;
  int prev = -1;
  bool have = false;
  for (text::Glyph& g : line.Glyphs) {
    if (g.Runes > 0) {
      int k = spanIndex(spans, g.Cluster - base);
      if (!have || k != prev) {
        s += (have ? padOf(spans, prev) : 0.0f) + padOf(spans, k);
        prev = k;
        have = true;
      }
    }
    g.X += s;
  }
  float total = s + (have ? padOf(spans, prev) : 0.0f);
  line.Width += total;
  line.padding = total;
}

// The opportunities come from the runes of the first call and are reused, so one hyphens object
// must serve a single text. pos counts from the start of that text.
bool hyphens::opportunity(const std::vector<char32_t>& runes, int pos) {
  if (!oppsMade) {
    lineSegmenterPtr seg = newLineSegmenter();
    lineBreaks(seg.get(), opps, runes);
    oppsMade = true;
  }
  if (pos < 0 || pos >= int(opps.size())) return false;
  return opps[size_t(pos)];
}

// Shapes a hyphen in the style of the span that holds i and keeps it by span index, so further
// positions in the same span need only a lookup.
const std::vector<text::Glyph>& hyphens::at(int i) {
  int k = spanIndex(spans, i);
  if (auto it = glyphs.find(k); it != glyphs.end()) return it->second.glyphs;
  Style s = style;
  if (k < int(spans.size())) {
    const Span& sp = spans[size_t(k)];
    if (!sp.Family.empty()) s.Family = sp.Family;
    if (sp.Size > 0) s.Size = sp.Size;
    if (sp.Weight > 0) s.Weight = sp.Weight;
    if (sp.Italic) s.Italic = true;
    if (sp.LetterSpacing != 0 || sp.SpacingSet) s.LetterSpacing = sp.LetterSpacing;
    if (!sp.Features.empty()) s.Features = sp.Features;
    if (!sp.Lang.empty()) s.Lang = sp.Lang;
  }
  shaped out;
  for (const shapedLine& l : e->shape({U'-'}, s, {}, 0, false, false)) {
    for (const shapedRun& r : l.runs) {
      out.glyphs.insert(out.glyphs.end(), r.glyphs.begin(), r.glyphs.end());
      // Glyphs refer to their font by plain pointer, so the owning references are kept next to
      // them.
      if (r.font) out.fonts.push_back(r.font);
    }
    out.fonts.insert(out.fonts.end(), l.lent.begin(), l.lent.end());
  }
  return glyphs.emplace(k, std::move(out)).first->second.glyphs;
}

// Gives the line its own references to the hyphen's fonts, so its glyphs do not depend on this
// object staying alive. The call to at comes first because it creates the entry that find then
// uses unchecked.
void hyphens::lend(int i, shapedLine& line) {
  at(i);
  const shaped& h = glyphs.find(spanIndex(spans, i))->second;
  line.lent.insert(line.lent.end(), h.fonts.begin(), h.fonts.end());
}

float hyphens::lineWidth(int, int, const std::vector<shapedRun>& runs, int,
                         const std::vector<char32_t>& runes, int i) {
  float w = totalAdvance(at(i));
  for (const shapedRun& r : runs)
    for (const text::Glyph& g : r.glyphs) {
      bool soft = g.Cluster >= 0 && g.Cluster < int(runes.size()) && runes[size_t(g.Cluster)] == U'\u00AD';
      if (!soft) w += g.Advance;
    }
  return w;
}

std::vector<text::Glyph> hyphens::glyphsAt(int i, bool rtl, float x) {
  std::vector<text::Glyph> out = at(i);
  for (text::Glyph& g : out) {
    g.X += x;
    g.Cluster = i;
    g.RTL = rtl;
  }
  return out;
}

// Swaps the glyphs of each soft hyphen: the one that ends a hyphenated line becomes a visible
// hyphen, the others a blank glyph of no width that keeps the cluster.
shapedLine hyphens::place(shapedLine line, const std::vector<char32_t>& runes, bool hyphenate, bool rtl) {
  int end = line.end;
  bool changed = false;
  int n = int(runes.size());
  for (size_t t = 0; t < line.runs.size(); t++) {
    std::vector<text::Glyph>& gs = line.runs[t].glyphs;
    size_t j = 0;
    while (j < gs.size()) {
      int c = gs[j].Cluster;
      if (c < 0 || c >= n || runes[size_t(c)] != U'\u00AD') {
        j++;
        continue;
      }
      size_t k = j;
      float m = std::numeric_limits<float>::infinity(), a = 0;
      bool r = gs[j].RTL;
      while (k < gs.size() && gs[k].Cluster == c) {
        m = std::min(m, gs[k].X);
        a += gs[k].Advance;
        k++;
      }
      std::vector<text::Glyph> rep;
      float nadv;
      if (hyphenate && c == end - 1) {
        rep = glyphsAt(c, r, m);
        lend(c, line);
        nadv = totalAdvance(at(c));
        changed = true;
      } else {
        Glyph eg;
        eg.X = m;
        eg.Cluster = c;
        eg.RTL = r;
        rep.push_back(eg);
        nadv = 0;
      }
      // The change in width moves whatever lies to the right, in every run. With m 50, a 4 and a
      // blank in its place, d is -4 and glyphs from X 52 on move left by 4.
      float d = nadv - a;
      if (d != 0) {
        for (size_t u = 0; u < line.runs.size(); u++) {
          std::vector<text::Glyph>& os = line.runs[u].glyphs;
          for (size_t v = 0; v < os.size(); v++) {
            if (u == t && v >= j && v < k) continue;
            if (os[v].X >= m + a / 2) os[v].X += d;
          }
        }
      }
      gs.erase(gs.begin() + long(j), gs.begin() + long(k));
      gs.insert(gs.begin() + long(j), rep.begin(), rep.end());
      // Steps past the new glyphs, which carry the same cluster and would otherwise be replaced
      // again without end.
      j += rep.size();
    }
  }
  // No glyph of a closing soft hyphen was found, so the hyphen is added at the line's end: at the
  // right edge, or left of all glyphs in right-to-left text.
  if (hyphenate && !changed && !line.runs.empty()) {
    float lo = std::numeric_limits<float>::infinity(), hi = -std::numeric_limits<float>::infinity();
    for (const shapedRun& r : line.runs)
      for (const text::Glyph& g : r.glyphs) {
        lo = std::min(lo, g.X);
        hi = std::max(hi, g.X + g.Advance);
      }
    float x;
    if (hi < lo)
      x = 0;
    else if (rtl)
      x = lo - totalAdvance(at(end - 1));
    else
      x = hi;
    std::vector<text::Glyph> add = glyphsAt(end - 1, rtl, x);
    lend(end - 1, line);
    shapedRun* target = &line.runs.back();
    for (shapedRun& r : line.runs)
      if (r.start <= end - 1 && end - 1 < r.end) target = &r;
    target->glyphs.insert(target->glyphs.end(), add.begin(), add.end());
    changed = true;
  }
  if (changed) inVisualOrder(line, end - 1);
  return line;
}

// Takes the glyphs of cluster c out of all runs and puts them back together before the first glyph
// further right, or at the very end if there is none. padLine adds up its shifts in glyph order,
// so the order matters.
void inVisualOrder(shapedLine& line, int c) {
  std::vector<text::Glyph> removed;
  for (shapedRun& r : line.runs) {
    std::vector<text::Glyph> keep;
    for (text::Glyph& g : r.glyphs) (g.Cluster == c ? removed : keep).push_back(std::move(g));
    r.glyphs = std::move(keep);
  }
  if (removed.empty()) return;
  float x = removed[0].X;
  for (const text::Glyph& g : removed) x = std::min(x, g.X);
  for (shapedRun& r : line.runs)
    for (size_t i = 0; i < r.glyphs.size(); i++)
      if (r.glyphs[i].X > x) {
        r.glyphs.insert(r.glyphs.begin() + long(i), removed.begin(), removed.end());
        return;
      }
  if (line.runs.empty()) return;
  auto& last = line.runs.back().glyphs;
  last.insert(last.end(), removed.begin(), removed.end());
}

bool stretches(char32_t r) {
  if (r == 0x20 || r == 0xA0 || r == 0x1361) return true;
  if (r >= 0x3000 && r <= 0x303F) return true;
  if (r >= 0xFF01 && r <= 0xFF60) return true;
  return isHanKana(r);
}

// Shares the missing width equally among the stretch points. Take "ab cd" with advances of 8 and
// width 50: 10 is missing, the space takes it all, c and d move by 10 and the space's Advance
// becomes 18. Returns the leftmost X and true, or {0, false} with the line untouched.
std::pair<float, bool> justifyLine(Line& line, const std::vector<char32_t>& runes, float width) {
  int e = line.End;
  while (e > line.Start && e <= int(runes.size()) && spaceNotNBSP(runes[size_t(e - 1)])) e--;
  int n = e - line.Start;
  if (n <= 0) return {0, false};
  struct cl {
    float x0 = 0, x1 = 0;
    // Index of the glyph reaching furthest right; it takes the extra advance, so the gap opens
    // after the whole cluster.
    int wide = -1;
    bool has = false;
  };
  std::vector<cl> cs(static_cast<size_t>(n));
  float natural = line.padding;
  float minX = std::numeric_limits<float>::infinity();
  int last = -1;
  for (size_t i = 0; i < line.Glyphs.size(); i++) {
    const Glyph& g = line.Glyphs[i];
    int p = g.Cluster - line.Start;
    if (p < 0 || p >= n) continue;
    natural += g.Advance;
    minX = std::min(minX, g.X);
    last = std::max(last, p);
    cl& c = cs[size_t(p)];
    if (!c.has) {
      c.has = true;
      c.x0 = g.X;
      c.x1 = g.X + g.Advance;
      c.wide = int(i);
    } else {
      c.x0 = std::min(c.x0, g.X);
      if (g.X + g.Advance >= c.x1) {
        c.x1 = g.X + g.Advance;
        c.wide = int(i);
      }
    }
  }
  float extra = width - natural;
  if (extra <= 0.001f) return {0, false};
  std::vector<float> points;
  std::vector<int> pointPos;
  for (int p = 0; p < n; p++) {
    // In left-to-right text, space added after the last cluster would fall behind the final
    // character and leave the visible edge short.
    if (!cs[size_t(p)].has || p == last) continue;
    if (!stretches(runes[size_t(line.Start + p)])) continue;
    points.push_back((cs[size_t(p)].x0 + cs[size_t(p)].x1) * 0.5f);
    pointPos.push_back(p);
  }
  if (points.empty()) return {0, false};
  float per = extra / float(points.size());
  // Glyphs are placed by the middle of their cluster, so those of one cluster move by the same
  // amount. A stretch point is not shifted by its own share, as its middle is not below itself.
  std::vector<float> mids(line.Glyphs.size());
  for (size_t i = 0; i < line.Glyphs.size(); i++) {
    const Glyph& g = line.Glyphs[i];
    int p = g.Cluster - line.Start;
    if (p >= 0 && p < n && cs[size_t(p)].has)
      mids[i] = (cs[size_t(p)].x0 + cs[size_t(p)].x1) * 0.5f;
    else
      mids[i] = g.X + g.Advance * 0.5f;
  }
  for (size_t i = 0; i < line.Glyphs.size(); i++) {
    size_t before = 0;
    for (float pt : points)
      if (pt < mids[i]) before++;
    line.Glyphs[i].X += per * float(before);
  }
  for (int p : pointPos) line.Glyphs[size_t(cs[size_t(p)].wide)].Advance += per;
  line.Width += extra;
  return {minX, true};
}

}  // namespace ruvo::text
