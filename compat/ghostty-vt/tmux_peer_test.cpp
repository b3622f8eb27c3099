// Recorded program output replayed into tmux and into us at 80x24; tmux's
// capture-pane is compared with our screen cell by cell (column, text, style),
// and tmux's cursor with ours.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "compat/ghostty-vt/lib/unicode.h"
#include "compat/ghostty-vt/vt_fixture.h"
#include "testing/paths.h"
#include "testing/sgr.h"

namespace {

using testkit::sgr::Color;
using testkit::sgr::Style;

struct Glyph {
  int col;
  std::string text;
  Style style;
  bool operator==(const Glyph&) const = default;
};
using Screen = std::vector<std::vector<Glyph>>;

std::string Describe(const Glyph& g) {
  std::ostringstream o;
  auto c = [&](const Color& k) {
    std::ostringstream s;
    if (k.kind == 1) s << "p" << k.index;
    else if (k.kind == 2) s << "#" << k.r << "," << k.g << "," << k.b;
    else s << "-";
    return s.str();
  };
  o << g.col << ":'" << g.text << "' " << (g.style.bold ? "B" : "") << (g.style.faint ? "F" : "") << (g.style.italic ? "I" : "")
    << (g.style.underline ? "U" : "") << (g.style.inverse ? "R" : "") << (g.style.strike ? "S" : "") << " fg " << c(g.style.fg)
    << " bg " << c(g.style.bg);
  return o.str();
}

uint32_t Decode(const std::string& s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  uint32_t cp = c & (0x3F >> n);
  for (int k = 0; k < n && i < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  return cp;
}

// capture-pane -p -e -N: one line per row, SGR carried from line to line.
Screen ParseCapture(const std::string& cap) {
  Screen out;
  Style st;
  std::stringstream lines(cap);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<Glyph> row;
    int col = 0;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        size_t end = line.find_first_of("ABCDEFGHJKSTfmhlr", i + 2);
        if (end == std::string::npos) break;
        if (line[end] == 'm') testkit::sgr::Apply(st, line.substr(i + 2, end - i - 2));
        i = end + 1;
        continue;
      }
      size_t start = i;
      uint32_t cp = Decode(line, i);
      int w = ghostty::CodepointWidth(cp);
      if (w == 0 && !row.empty()) {
        row.back().text += line.substr(start, i - start);
        continue;
      }
      row.push_back({col, line.substr(start, i - start), st});
      col += std::max(w, 1);
    }
    out.push_back(std::move(row));
  }
  return out;
}

Screen Ours(const vttest::Term& t) {
  Screen out;
  vttest::RenderRows rows(t.t);
  while (rows.Next()) {
    const GhosttyCellsView& view = rows.View();
    GhosttyRenderStateRowCells cells = rows.Cells();
    std::vector<Glyph> row;
    for (size_t x = 0; x < view.len; ++x) {
      uint64_t v = view.ptr[x];
      if (((v >> 42) & 3) >= 2) continue;  // spacer cells
      GhosttyStyle gs = rows.Style(x);
      Style st;
      st.bold = gs.bold;
      st.faint = gs.faint;
      st.italic = gs.italic;
      st.underline = gs.underline != 0;
      st.inverse = gs.inverse;
      st.strike = gs.strikethrough;
      auto col = [](const GhosttyStyleColor& c) {
        if (c.tag == 1) return Color{1, c.value.palette};
        if (c.tag == 2) return Color{2, 0, c.value.rgb.r, c.value.rgb.g, c.value.rgb.b};
        return Color{};
      };
      st.fg = col(gs.fg_color);
      st.bg = col(gs.bg_color);
      std::string text;
      uint32_t len = 0;
      ghostty_render_state_row_cells_get(cells, GHOSTTY_ROW_CELLS_DATA_GRAPHEME_LEN, &len);
      if (len) {
        std::vector<uint32_t> cps(len);
        ghostty_render_state_row_cells_get(cells, GHOSTTY_ROW_CELLS_DATA_GRAPHEME, cps.data());
        for (uint32_t cp : cps) vttest::Term::AppendUtf8(text, cp);
      } else {
        uint32_t cp = static_cast<uint32_t>((v >> 2) & 0x1FFFFF);
        uint64_t tag = v & 3;
        vttest::Term::AppendUtf8(text, (tag <= 1 && cp) ? cp : ' ');
      }
      row.push_back({static_cast<int>(x), text, st});
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Trailing blanks in the default style are not content on either side.
void TrimRows(Screen& s) {
  for (auto& row : s)
    while (!row.empty() && row.back().text == " " && row.back().style == Style{}) row.pop_back();
}

std::string Run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

struct Capture {
  std::string cells;
  std::string cursor;  // "x,y"
};

Capture TmuxCapture(const std::string& fixture) {
  std::string sock = "vt-peer-" + std::to_string(getpid());
  // Output processing is off so the recorded bytes reach tmux unchanged.
  std::string inner = "stty -opost; cat '" + fixture + "'; tmux -L " + sock + " wait-for -S done; sleep 60";
  Run("tmux -L " + sock + " -f /dev/null new-session -d -x 80 -y 24 -s r \"sh -c \\\"" + inner + "\\\"\"");
  Run("tmux -L " + sock + " wait-for done");
  Capture cap;
  cap.cells = Run("tmux -L " + sock + " capture-pane -p -e -N -t r");
  cap.cursor = Run("tmux -L " + sock + " display -p -t r '#{cursor_x},#{cursor_y}'");
  while (!cap.cursor.empty() && cap.cursor.back() == '\n') cap.cursor.pop_back();
  std::string socketPath = Run("tmux -L " + sock + " display -p '#{socket_path}'");
  Run("tmux -L " + sock + " kill-server");
  while (!socketPath.empty() && socketPath.back() == '\n') socketPath.pop_back();
  if (!socketPath.empty()) unlink(socketPath.c_str());
  return cap;
}

class TmuxCompare : public ::testing::TestWithParam<const char*> {};

TEST_P(TmuxCompare, SameCells) {
  std::string path = std::string(NADRO_PACKAGE_DIR) + "/testdata/" + GetParam() + ".vt";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::string bytes((std::istreambuf_iterator<char>(in)), {});

  vttest::Term t(80, 24);
  t.Write(bytes);
  Screen ours = Ours(t);
  Capture cap = TmuxCapture(path);
  Screen theirs = ParseCapture(cap.cells);
  ASSERT_EQ(theirs.size(), 24u) << "tmux capture failed";
  auto [cx, cy] = t.Cursor();
  EXPECT_EQ(std::to_string(cx) + "," + std::to_string(cy), cap.cursor) << GetParam() << ": cursor";
  TrimRows(ours);
  TrimRows(theirs);
  int diffs = 0;
  for (size_t y = 0; y < 24; ++y) {
    auto& a = ours[y];
    auto& b = theirs[y];
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
      std::string ga = i < a.size() ? Describe(a[i]) : "<none>";
      std::string gb = i < b.size() ? Describe(b[i]) : "<none>";
      if (ga != gb) {
        ADD_FAILURE() << GetParam() << " row " << y << " glyph " << i << ": ours " << ga << ", tmux " << gb;
        if (++diffs > 10) return;
        break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Recorded, TmuxCompare, ::testing::Values("ls", "gitlog", "unicode", "redraw", "less", "vim",
                                                                     "wideinsert", "altscreen"));

}  // namespace
