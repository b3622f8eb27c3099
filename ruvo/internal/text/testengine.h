// A deterministic font engine for tests and benchmarks: every rune advances
// half the font size (plus letter spacing), combining marks advance nothing
// and join the cluster before them, soft hyphens advance nothing, "ffi" forms one ligature glyph, tabs go
// to the next tab stop, lines wrap greedily at the line-break opportunities
// of the Unicode segmenter, and each line is put in visual order with the
// Unicode bidirectional algorithm, right-to-left runs flagged.
#pragma once

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "ruvo/internal/text/engine.h"

namespace ruvo::text {

class testEngine : public engine {
 public:
  // Subpixel positions per pixel and rounding, for the atlas tests.
  int subPositions = 4;
  bool roundPositions = false;
  bool subpixelText = false;
  std::vector<FontFamily> system{{"Mono", true, false}, {"Sans", false, false}};
  std::vector<FontFamily> registered;
  int shapes = 0;  // shape calls, to see that a layout was not shaped again

  std::vector<FontFamily> appFamilies() override { return registered; }
  float baseline(float y) override { return std::round(y); }
  std::vector<Stroke> decorate(const decoRange& r) override {
    const Line& l = *r.line;
    float x0 = l.Glyphs[size_t(r.i)].X, x1 = l.Glyphs[size_t(r.j - 1)].X + l.Glyphs[size_t(r.j - 1)].Advance;
    float top = r.d == 1 ? r.font->strikeTop : r.font->underlineTop;
    float th = r.d == 1 ? r.font->strikeThick : r.font->underlineThick;
    float b = std::round((l.Baseline + r.y - r.shift) * r.scale);
    float t = std::round(top * r.scale);
    return {Stroke{(r.x + x0) * r.scale, (r.x + x1) * r.scale, b + t, b + t + std::max(std::round(th * r.scale), 1.0f)}};
  }
  FontPtr font(const Style& s) override {
    auto k = std::make_tuple(s.Family, s.Size, s.Weight, s.Italic);
    if (auto it = fonts_.find(k); it != fonts_.end()) return it->second;
    if (s.Family == "missing") return nullptr;
    auto f = std::make_shared<Font>();
    float z = s.Size > 0 ? s.Size : 14;
    f->Size = z;
    f->Ascent = 0.8f * z;
    f->Descent = 0.2f * z;
    f->color = s.Family == "color";
    f->shaded = s.Family == "shaded";
    f->underlineTop = 0.1f * z;
    f->underlineThick = 0.05f * z;
    f->strikeTop = -0.3f * z;
    f->strikeThick = 0.05f * z;
    fonts_[k] = f;
    return f;
  }
  // Glyph id g draws a g by g square of coverage 200 (0: blank); colour
  // fonts draw four bytes per pixel.
  std::map<uint32_t, int> drawn;  // glyph images drawn, by id
  bitmap glyph(const FontPtr& f, uint32_t id, Shade, bool subpixel, float, float) override {
    drawn[id]++;
    bitmap b;
    if (id == 0 || id > 3000) return b;
    b.w = b.h = int(id);
    b.left = 1;
    b.top = -int(id);
    b.color = f && f->color;
    b.subpixel = subpixel && !b.color;
    b.pix.assign(size_t(b.w) * size_t(b.h) * (b.color || b.subpixel ? 4 : 1), 200);
    return b;
  }
  // Whether glyph runs are joined into one image (tests of batching).
  bool joins = false;
  bool join() override { return joins; }
  std::pair<int, bool> positions(const FontPtr&, bool, float) override { return {subPositions, roundPositions}; }
  base::Error registerFont(std::string_view data, std::string_view name) override {
    if (data.empty()) return base::Error::New("test: no font data");
    registered.push_back({std::string(name), false, true});
    return {};
  }
  void resetScratch() override { scratch_.resetScratch(); }
  std::function<std::vector<FontFamily>()> systemFamilies() override {
    auto l = system;
    return [l] { return l; };
  }
  std::pair<TextParams, bool> textParams() override { return {TextParams{}, subpixelText}; }

  std::vector<shapedLine> shape(const std::vector<char32_t>& runes, const Style& style, const std::vector<Span>& spans,
                                float width, bool rtl, bool noBreak) override {
    shapes++;
    int n = int(runes.size());
    // Logical clusters.
    struct cl {
      int start, count;
      float adv;
      uint32_t id;
      bool object, mark;
      FontPtr font;
    };
    std::vector<cl> cs;
    float pen = 0;
    for (int i = 0; i < n;) {
      int k = spanIndex(spans, i);
      Style s = style;
      const Span* sp = k < int(spans.size()) ? &spans[size_t(k)] : nullptr;
      if (sp) {
        if (sp->Size > 0) s.Size = sp->Size;
        if (!sp->Family.empty()) s.Family = sp->Family;
        if (sp->LetterSpacing != 0 || sp->SpacingSet) s.LetterSpacing = sp->LetterSpacing;
      }
      Style fs;
      fs.Family = s.Family;
      fs.Size = s.Size > 0 ? s.Size : 14;
      fs.Weight = s.Weight <= 0 ? 400 : s.Weight;
      fs.Italic = s.Italic;
      FontPtr f = font(fs);
      float z = f ? f->Size : 14;
      char32_t r = runes[size_t(i)];
      if (sp && sp->ObjectWidth > 0) {
        int end = std::min(sp->End, n);
        if (end <= i) end = i + 1;
        cs.push_back({i, end - i, sp->ObjectWidth, 0, true, false, f});
        pen += sp->ObjectWidth;
        i = end;
        continue;
      }
      if (!cs.empty() && (u_getIntPropertyValue(UChar32(r), UCHAR_GENERAL_CATEGORY_MASK) & U_GC_M_MASK)) {
        cs.push_back({cs.back().start, 0, 0, uint32_t(r), false, true, f});
        i++;
        continue;
      }
      if (r == 'f' && i + 2 < n && runes[size_t(i + 1)] == 'f' && runes[size_t(i + 2)] == 'i' &&
          spanIndex(spans, i + 2) == k) {
        cs.push_back({i, 3, 1.5f * z + s.LetterSpacing, 0xFB03, false, false, f});
        pen += cs.back().adv;
        i += 3;
        continue;
      }
      float adv = r == 0xAD ? 0.0f : 0.5f * z + s.LetterSpacing;  // soft hyphens are invisible
      if (r == '\t' && style.tabStop > 0) adv = (std::floor(pen / style.tabStop + 0.001f) + 1) * style.tabStop - pen;
      cs.push_back({i, 1, adv, uint32_t(r), false, false, f});
      pen += adv;
      i++;
    }
    // Line ranges in clusters.
    std::vector<std::pair<size_t, size_t>> lines;
    if (width <= 0 || cs.empty()) {
      lines.push_back({0, cs.size()});
    } else {
      std::vector<bool> opp;
      lineSegmenterPtr seg = newLineSegmenter();
      lineBreaks(seg.get(), opp, runes);
      size_t a = 0;
      while (a < cs.size()) {
        float w = 0, visible = 0;
        size_t lastOpp = 0, b = a;
        for (; b < cs.size(); b++) {
          const cl& c = cs[b];
          if (b > a && !c.mark && opp[size_t(c.start)] && visible <= width + 0.001f) lastOpp = b;
          w += c.adv;
          bool space = !c.mark && c.count == 1 && u_isUWhiteSpace(UChar32(runes[size_t(c.start)]));
          if (!space) visible = w;
          if (visible > width + 0.001f && b > a) break;
        }
        size_t e;
        if (b >= cs.size()) {
          e = cs.size();
        } else if (lastOpp > a) {
          e = lastOpp;
        } else if (noBreak) {
          e = b;
          while (e < cs.size() && (cs[e].mark || !opp[size_t(cs[e].start)])) e++;
        } else {
          e = std::max(b, a + 1);
          while (e < cs.size() && cs[e].mark) e++;
        }
        lines.push_back({a, e});
        a = e;
      }
    }
    std::vector<shapedLine> out;
    for (auto [a, e] : lines) {
      shapedLine L;
      L.start = a < cs.size() ? cs[a].start : n;
      L.end = e < cs.size() ? cs[e].start : n;
      visual(L, cs, a, e, runes, rtl);
      out.push_back(std::move(L));
    }
    return out;
  }

 private:
  template <typename C>
  void visual(shapedLine& L, const std::vector<C>& cs, size_t a, size_t e, const std::vector<char32_t>& runes, bool rtl) {
    std::vector<char32_t> sub(runes.begin() + L.start, runes.begin() + L.end);
    std::u16string units;
    std::vector<int> index;
    appendUTF16(units, index, sub);
    // Runs of clusters in visual order, each with its direction.
    std::vector<std::pair<std::vector<size_t>, bool>> vruns;
    UErrorCode err = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_openSized(int32_t(units.size()), 0, &err);
    ubidi_setPara(bidi, reinterpret_cast<const UChar*>(units.data()), int32_t(units.size()), rtl ? 1 : 0, nullptr, &err);
    int32_t count = U_SUCCESS(err) ? ubidi_countRuns(bidi, &err) : 0;
    for (int32_t r = 0; r < count; r++) {
      int32_t ls = 0, len = 0;
      UBiDiDirection d = ubidi_getVisualRun(bidi, r, &ls, &len);
      int s = index[size_t(ls)] + L.start, t = index[size_t(ls + len)] + L.start;
      std::vector<size_t> ids;
      for (size_t c = a; c < e; c++)
        if (cs[c].start >= s && cs[c].start < t) ids.push_back(c);
      if (d == UBIDI_RTL) {
        // Reverse cluster order, keeping a base glyph before its marks.
        std::vector<size_t> rev;
        size_t i = ids.size();
        while (i > 0) {
          size_t j = i - 1;
          while (j > 0 && cs[ids[j]].mark) j--;
          for (size_t k = j; k < i; k++) rev.push_back(ids[k]);
          i = j;
        }
        ids = rev;
      }
      vruns.push_back({ids, d == UBIDI_RTL});
    }
    ubidi_close(bidi);
    float x = 0;
    for (auto& [ids, isRTL] : vruns) {
      if (ids.empty()) continue;
      shapedRun run;
      run.font = cs[ids[0]].font;
      run.start = cs[ids[0]].start;
      run.end = run.start;
      for (size_t id : ids) {
        const C& c = cs[id];
        Glyph g;
        g.Font = c.font.get();
        // A cluster of another span's font within the visual run.
        if (c.font && c.font != run.font && std::find(L.lent.begin(), L.lent.end(), c.font) == L.lent.end())
          L.lent.push_back(c.font);
        g.ID = c.id;
        g.X = c.mark ? x - 0.0f : x;
        g.Advance = c.adv;
        g.Cluster = c.start;
        g.RTL = isRTL;
        g.Object = c.object;
        run.glyphs.push_back(g);
        x += c.adv;
        run.start = std::min(run.start, c.start);
        run.end = std::max(run.end, c.start + std::max(c.count, 1));
      }
      L.runs.push_back(std::move(run));
    }
  }

  std::map<std::tuple<std::string, float, int, bool>, FontPtr> fonts_;
  shapeScratch scratch_;
};

// A system of its own over the test engine; the engine stays owned by it.
inline std::pair<std::unique_ptr<System>, testEngine*> newTestSystem() {
  auto e = std::make_unique<testEngine>();
  testEngine* raw = e.get();
  return {newSystemWith(std::move(e)), raw};
}

}  // namespace ruvo::text
