// Glyph-level text: Font metrics, Shape, and the Painter's Glyphs and
// TextLine, which draw positioned glyphs with the element text's rules.
#include "ruvo/ui/glyphs.h"

#include <algorithm>
#include <cmath>

#include "ruvo/ui/internal.h"
#include "ruvo/ui/paint.h"

namespace ruvo::ui {

text::Style Font::style() const {
  text::Style s;
  s.Family = Family;
  s.Size = Size;
  s.Weight = Weight;
  s.Italic = Italic;
  s.LineHeight = LineHeight;
  s.Features = Features;
  s.Lang = Lang;
  return s;
}

FontMetrics metricsWith(text::System& sys, const Font& f) {
  text::Style s = f.style();
  s.LineHeight = 0;  // the natural line height
  text::System::MetricsResult m = sys.Metrics(s);
  return {m.ascent, m.descent, std::max(m.height - m.ascent - m.descent, 0.0f)};
}

FontMetrics Font::Metrics() const { return metricsWith(text::SharedSystem(), *this); }

std::vector<Glyph> shapeWith(text::System& sys, std::string_view str, const Font& f) {
  std::vector<Glyph> out;
  if (str.empty()) return out;
  text::Params p;
  p.Text.assign(str);
  p.Style = f.style();
  p.Width = 0;
  p.NoWrap = true;
  p.KeepSpaces = true;
  // Through the layout cache: a text shaped again (a terminal row that did
  // not change) costs a lookup.
  text::LayoutPtr l = sys.Layout(p);
  if (!l) return out;
  size_t n = 0;
  for (const text::Line& line : l->Lines) n += line.Glyphs.size();
  out.reserve(n);
  for (const text::Line& line : l->Lines) {
    // Each glyph keeps its font past the layout: the line's reference to
    // it, looked up once a run.
    const text::Font* lent = nullptr;
    const text::FontPtr* font = &line.Glyphs.Owner(nullptr);
    for (const text::Glyph& g : line.Glyphs) {
      if (g.Font != lent) lent = g.Font, font = &line.Glyphs.Owner(g.Font);
      Glyph o;
      o.Cluster = g.Cluster;
      o.Runes = g.Runes;
      o.X = line.X + g.X;
      o.Advance = g.Advance;
      o.RTL = g.RTL;
      o.thick = f.Thicken;
      o.flat = f.Antialiased;
      o.id = g.ID;
      o.font = *font;
      out.push_back(std::move(o));
    }
  }
  return out;
}

std::vector<Glyph> Shape(std::string_view str, const Font& f) { return shapeWith(text::SharedSystem(), str, f); }

namespace {

// Where glyphs of one call go: the engine's run builder when the text system
// joins glyphs, else straight into the scene.
struct glyphSink {
  Painter& p;
  glyphRun* run;
  float baseline;
  glyphSink(Painter& p, float baseline) : p(p), baseline(baseline) {
    run = p.rt->text->JoinsGlyphs() ? &p.rt->run : nullptr;
    if (run) {
      run->flush(p);
      run->font.reset();
      run->baseline = baseline;
    }
  }
  void add(const text::FontPtr& f, uint32_t id, float pen, text::Shade level, const text::GlyphImage& img,
           const scene::Glyph& sg) {
    if (run)
      run->add(p, f, id, pen, level, img, sg);
    else
      p.s->Glyphs.push_back(sg);
  }
  void done() {
    if (run) run->flush(p);
  }
};

}  // namespace

void Painter::Glyphs(const std::vector<ui::Glyph>& glyphs, float x, float y, Color c) {
  if (!rt || !s || glyphs.empty()) return;
  text::Shade level = colorLevel(c);
  Color fc = faded(c, opacity);
  bool cullX = untransformed();
  float ox = 0, oy = 0;
  if (transform.Set && cullX) ox = transform.X, oy = transform.Y;
  float baseline = rt->text->Baseline((y + oy) * scale);
  float right = (clip.X + clip.W) * scale, left = clip.X * scale;
  freshGlyphMemo();
  int32_t start = int32_t(s->Glyphs.size());
  uint16_t wideC = 0;
  bool wideMade = false;
  glyphSink sink(*this, baseline);
  for (const ui::Glyph& g : glyphs) {
    if (!g.font) continue;
    float pen = (x + g.X + ox) * scale;
    if (cullX && (pen > right || pen + scale * (g.font->Size + g.Advance) < left)) continue;
    text::Shade v = g.thick ? text::Shade(4) : g.flat ? text::Shade(5) : level;
    text::GlyphImage img = glyphImage(g.font, g.id, v, pen);
    if (!img.OK) continue;
    if (!wideMade) wideC = glyphWide(c), wideMade = true;
    sink.add(g.font, g.id, pen, v, img, glyphAt(img, pen, baseline, fc, wideC));
  }
  sink.done();
  glyphOp(start);
}

void Painter::TextLine(const text::LayoutPtr& l, const std::function<Color(int)>& color, float x, float y) {
  if (!rt || !s || !l || l->Lines.empty() || !color) return;
  const text::Line& line = l->Lines[0];
  bool cullX = untransformed();
  float ox = 0, oy = 0;
  if (transform.Set && cullX) ox = transform.X, oy = transform.Y;
  float baseline = rt->text->Baseline((y + oy) * scale);
  float right = (clip.X + clip.W) * scale, left = clip.X * scale;
  freshGlyphMemo();
  int32_t start = int32_t(s->Glyphs.size());
  glyphSink sink(*this, baseline);
  // The last colour's level, faded form and wide entry, reused while
  // neighbouring clusters share a colour.
  Color last, fc;
  text::Shade level = 0;
  uint16_t wideC = 0;
  bool have = false;
  const text::Font* lent = nullptr;
  const text::FontPtr* font = &line.Glyphs.Owner(nullptr);
  for (const text::Glyph& g : line.Glyphs) {
    if (g.Object || !g.Font) continue;
    if (g.Font != lent) lent = g.Font, font = &line.Glyphs.Owner(g.Font);
    float pen = (x + line.X + g.X + ox) * scale;
    if (cullX && (pen > right || pen + scale * (g.Size + g.Advance) < left)) continue;
    Color c = color(g.Cluster);
    if (!have || !(c == last)) {
      last = c;
      level = colorLevel(c);
      fc = faded(c, opacity);
      wideC = glyphWide(c);
      have = true;
    }
    text::GlyphImage img = glyphImage(*font, g.ID, level, pen);
    if (!img.OK) continue;
    sink.add(*font, g.ID, pen, level, img, glyphAt(img, pen, baseline, fc, wideC));
  }
  sink.done();
  glyphOp(start);
}

}  // namespace ruvo::ui
