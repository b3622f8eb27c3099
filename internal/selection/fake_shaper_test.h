// A shaper with integer geometry for exact tests: every code point is one
// glyph 10 wide (a space too), "fi" is one ligature glyph of two code
// points, and Hebrew letters are laid out right to left. Ascent 10,
// descent 3. It records every call.
#pragma once

#include <string>
#include <vector>

#include "base/utf/utf.h"
#include "internal/selection/layout.h"

namespace nadro::selection {

inline ui::Span plainSpan(std::string text) {
  ui::Span s;
  s.Text = std::move(text);
  return s;
}

class fakeShaper : public Shaper {
 public:
  struct call {
    char kind;  // 'm' metrics, 's' shape
    std::string text;
    ui::Font font;
  };
  std::vector<call> calls;

  ui::FontMetrics Metrics(const ui::Font& f) override {
    calls.push_back({'m', "", f});
    return {10, 3, 0};
  }

  std::vector<ui::Glyph> Shape(std::string_view text, const ui::Font& f) override {
    calls.push_back({'s', std::string(text), f});
    std::u32string r = base::utf::Runes(text);
    struct cl {
      int at, runes;
      bool rtl;
    };
    std::vector<cl> logical;
    for (size_t i = 0; i < r.size();) {
      if (r[i] == U'f' && i + 1 < r.size() && r[i + 1] == U'i') {
        logical.push_back({int(i), 2, false});
        i += 2;
        continue;
      }
      logical.push_back({int(i), 1, r[i] >= 0x05D0 && r[i] <= 0x05EA});
      i++;
    }
    // Visual order: runs of right-to-left clusters reversed.
    std::vector<cl> visual;
    for (size_t i = 0; i < logical.size();) {
      size_t j = i + 1;
      while (j < logical.size() && logical[j].rtl == logical[i].rtl) j++;
      if (logical[i].rtl)
        for (size_t k = j; k-- > i;) visual.push_back(logical[k]);
      else
        for (size_t k = i; k < j; k++) visual.push_back(logical[k]);
      i = j;
    }
    std::vector<ui::Glyph> out;
    float x = 0;
    for (const cl& c : visual) {
      ui::Glyph g;
      g.Cluster = c.at;
      g.Runes = c.runes;
      g.X = x;
      g.Advance = 10;
      g.RTL = c.rtl;
      g.id = uint32_t(r[size_t(c.at)]);
      out.push_back(g);
      x += 10;
    }
    return out;
  }
};

}  // namespace nadro::selection
