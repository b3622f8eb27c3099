// Underline and line-through strokes, and the helpers that let underlines
// skip the ink of descenders.
#include <unicode/uscript.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ruvo/internal/text/engine.h"
#include "ruvo/internal/text/internal.h"

namespace ruvo::text {

// Finds the style at the first glyph of the range, lets the engine place the strokes in its font,
// then applies the line style's thickness and offset. A null layout, a row outside it, an empty
// range or a missing font gives no strokes.
std::vector<Stroke> System::Decorate(const LayoutPtr& l, int row, int i, int j, Decoration d, float x, float y,
                                     float scale, LineStyle ls) {
  std::lock_guard<std::mutex> g(mu);
  if (!l || row < 0 || row >= int(l->Lines.size())) return {};
  const Line& line = l->Lines[size_t(row)];
  i = std::max(i, 0);
  j = std::min(j, int(line.Glyphs.size()));
  if (i >= j) return {};
  Style st = l->Params.Style;
  float shift = 0;
  if (!l->Params.Spans.empty()) {
    std::vector<Span> spans = DecodeSpans(l->Params.Spans);
    int c = line.Glyphs[size_t(i)].Cluster;
    for (const Span& sp : spans) {
      // Spans are in order of their ends, so the first that ends past the cluster covers it. With
      // ends 3 and 6, cluster 4 skips the first and takes the second, whose style then serves the
      // whole range.
      if (sp.End <= c) continue;
      if (!sp.Family.empty()) st.Family = sp.Family;
      if (sp.Size > 0) st.Size = sp.Size;
      if (sp.Weight > 0) st.Weight = sp.Weight;
      if (sp.Italic) st.Italic = true;
      // SpacingSet lets a span set the spacing back to 0.
      if (sp.LetterSpacing != 0 || sp.SpacingSet) st.LetterSpacing = sp.LetterSpacing;
      if (!sp.Features.empty()) st.Features = sp.Features;
      if (!sp.Lang.empty()) st.Lang = sp.Lang;
      shift = sp.BaselineShift;
      break;
    }
  }
  FontPtr f = font(st);
  if (!f) return {};
  decoRange r;
  r.l = l.get();
  r.line = &line;
  r.i = i;
  r.j = j;
  r.font = f;
  r.x = x;
  r.y = y;
  r.shift = shift;
  r.scale = scale;
  // Decoration 2 is an underline without gaps for descenders, so the engine gets 0 with solid set.
  r.d = d == 2 ? 0 : d;
  r.solid = d == 2;
  r.offset = ls.Offset;
  r.hasOffset = ls.HasOffset && (d == 0 || d == 2);
  std::vector<Stroke> strokes = eng().decorate(r);
  if (ls.Thick > 0) {
    // Never thinner than one pixel: 0.4 at scale 2 is 0.8 and becomes 1.
    float t = std::max(roundHalfAway(ls.Thick * scale), 1.0f);
    for (Stroke& s : strokes) {
      float c = roundHalfAway((s.Bottom + s.Top - t) * 0.5f);
      s.Top = c;
      s.Bottom = c + t;
    }
  }
  if (r.hasOffset) {
    // Comes after the thickness step so that the new height is kept. A shift raises the text:
    // baseline 10, shift 2 and offset 3 put the top at 11.
    float b = eng().baseline((line.Baseline + y - shift) * scale);
    for (Stroke& s : strokes) {
      float h = s.Bottom - s.Top;
      s.Top = b + roundHalfAway(ls.Offset * scale);
      s.Bottom = s.Top + h;
    }
  }
  return strokes;
}

// Characters below U+1100 need no script lookup, since Hangul, kana and Han all start at or after
// it.
bool skipsInk(char32_t r) {
  if (isSpaceRune(r)) return false;
  if (r < 0x1100) return true;
  UErrorCode err = U_ZERO_ERROR;
  UScriptCode sc = uscript_getScript(UChar32(r), &err);
  return !(sc == USCRIPT_HAN || sc == USCRIPT_HIRAGANA || sc == USCRIPT_KATAKANA || sc == USCRIPT_HANGUL);
}

// Clips each segment to the band and widens the range by both clipped ends. For a line from (0,0)
// to (10,10) and the band 2 to 4, t runs from 0.2 to 0.4 and x from 2 to 4.
bandResult bandX(const std::vector<segment>& segs, double lo, double hi) {
  double minX = std::numeric_limits<double>::infinity(), maxX = -std::numeric_limits<double>::infinity();
  for (const segment& s : segs) {
    double dy = s.y1 - s.y0;
    double t0, t1;
    // A flat segment would divide by zero below, so it counts whole or not at all.
    if (dy == 0) {
      if (!(lo <= s.y0 && s.y0 <= hi)) continue;
      t0 = 0, t1 = 1;
    } else {
      double ta = (lo - s.y0) / dy, tb = (hi - s.y0) / dy;
      t0 = std::max(0.0, std::min(ta, tb));
      t1 = std::min(1.0, std::max(ta, tb));
      if (t1 < t0) continue;
    }
    for (double t : {t0, t1}) {
      double x = s.x0 + (s.x1 - s.x0) * t;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
    }
  }
  return {minX <= maxX, minX, maxX};
}

// Sweeps from x0 over the sorted gaps and keeps the pieces between them that are longer than min.
// Gaps 6-8, 2-3 and 2.5-4 in 0 to 10 leave 0-2, 4-6 and 8-10.
std::vector<interval> cut(std::vector<interval> gaps, float x0, float x1, float min) {
  std::stable_sort(gaps.begin(), gaps.end(), [](const interval& a, const interval& b) { return a.lo < b.lo; });
  std::vector<interval> out;
  float pos = x0;
  for (const interval& g : gaps) {
    if (pos < g.lo) {
      float e = std::min(g.lo, x1);
      if (e - pos > min) out.push_back({pos, e});
    }
    // The maximum keeps a gap nested in an earlier one from moving the position back.
    pos = std::max(pos, g.hi);
    if (pos >= x1) return out;
  }
  if (x1 - pos > min) out.push_back({pos, x1});
  return out;
}

}  // namespace ruvo::text
