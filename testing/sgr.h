// Cell styles as SGR sequences set them, for tests that read a screen back
// from `tmux capture-pane -e`.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace testkit::sgr {

struct Color {
  int kind = 0, index = 0, r = 0, g = 0, b = 0;  // 0 default, 1 palette, 2 RGB
  bool operator==(const Color&) const = default;
};

struct Style {
  bool bold = false, faint = false, italic = false, underline = false, inverse = false, strike = false;
  Color fg, bg;
  bool operator==(const Style&) const = default;
};

// Applies the parameters of one SGR sequence (between "ESC [" and "m").
inline void Apply(Style& st, const std::string& params) {
  std::vector<int> p;
  std::stringstream ss(params);
  std::string tok;
  while (std::getline(ss, tok, ';')) p.push_back(tok.empty() ? 0 : std::atoi(tok.c_str()));
  if (p.empty()) p.push_back(0);
  for (size_t i = 0; i < p.size(); ++i) {
    int v = p[i];
    if (v == 0) st = Style{};
    else if (v == 1) st.bold = true;
    else if (v == 2) st.faint = true;
    else if (v == 3) st.italic = true;
    else if (v == 4) st.underline = true;
    else if (v == 7) st.inverse = true;
    else if (v == 9) st.strike = true;
    else if (v >= 30 && v <= 37) st.fg = {1, v - 30};
    else if (v >= 90 && v <= 97) st.fg = {1, v - 90 + 8};
    else if (v >= 40 && v <= 47) st.bg = {1, v - 40};
    else if (v >= 100 && v <= 107) st.bg = {1, v - 100 + 8};
    else if (v == 39) st.fg = {};
    else if (v == 49) st.bg = {};
    else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
      (v == 38 ? st.fg : st.bg) = {1, p[i + 2]};
      i += 2;
    } else if ((v == 38 || v == 48) && i + 4 < p.size() && p[i + 1] == 2) {
      (v == 38 ? st.fg : st.bg) = {2, 0, p[i + 2], p[i + 3], p[i + 4]};
      i += 4;
    }
  }
}

}  // namespace testkit::sgr
