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
#include "testing/temp_dir.h"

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

// Reports the first differing glyph of each row, up to ten rows.
void ExpectSameScreen(Screen ours, Screen theirs, const std::string& name) {
  TrimRows(ours);
  TrimRows(theirs);
  int diffs = 0;
  for (size_t y = 0; y < std::max(ours.size(), theirs.size()); ++y) {
    static const std::vector<Glyph> none;
    auto& a = y < ours.size() ? ours[y] : none;
    auto& b = y < theirs.size() ? theirs[y] : none;
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
      std::string ga = i < a.size() ? Describe(a[i]) : "<none>";
      std::string gb = i < b.size() ? Describe(b[i]) : "<none>";
      if (ga != gb) {
        ADD_FAILURE() << name << " row " << y << " glyph " << i << ": ours " << ga << ", tmux " << gb;
        if (++diffs > 10) return;
        break;
      }
    }
  }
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
  ExpectSameScreen(ours, theirs, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Recorded, TmuxCompare, ::testing::Values("ls", "gitlog", "unicode", "redraw", "less", "vim",
                                                                     "wideinsert", "altscreen"));

// Output fed in steps, each after an optional resize of the pane.
struct Step {
  uint16_t cols = 0, rows = 0;  // the size to take first; 0 keeps it
  std::string bytes;
};

struct Replay {
  Capture screen;
  std::vector<std::string> history;  // oldest first, trailing blanks trimmed
};

// Replays steps in a tmux pane of cols x rows. The program in the pane
// writes one step's bytes when told to, then asks for the device status
// and reads the answer: tmux answers only once it has parsed everything
// before, so the next resize, or the capture, comes after those bytes.
Replay TmuxReplay(uint16_t cols, uint16_t rows, const std::vector<Step>& steps) {
  testkit::TempDir dir("vt-peer");
  std::string sock = "vt-peer-" + std::to_string(getpid());
  std::string tmux = "tmux -L " + sock;
  std::string script = "stty raw -echo\n";
  for (size_t i = 0; i < steps.size(); ++i) {
    std::string n = std::to_string(i);
    std::string file = dir.WriteFile("step" + n, steps[i].bytes).string();
    script += tmux + " wait-for go" + n + "\ncat '" + file + "'\nprintf '\\033[5n'\nhead -c 4 >/dev/null\n" + tmux +
              " wait-for -S fed" + n + "\n";
  }
  script += "sleep 60\n";
  std::string run = dir.WriteFile("run.sh", script).string();
  Run(tmux + " -f /dev/null new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " -s r \"sh '" +
      run + "'\"");
  for (size_t i = 0; i < steps.size(); ++i) {
    std::string n = std::to_string(i);
    if (steps[i].cols)
      Run(tmux + " resize-window -t r -x " + std::to_string(steps[i].cols) + " -y " + std::to_string(steps[i].rows));
    Run(tmux + " wait-for -S go" + n);
    Run(tmux + " wait-for fed" + n);
  }
  Replay out;
  out.screen.cells = Run(tmux + " capture-pane -p -e -N -t r");
  out.screen.cursor = Run(tmux + " display -p -t r '#{cursor_x},#{cursor_y}'");
  while (!out.screen.cursor.empty() && out.screen.cursor.back() == '\n') out.screen.cursor.pop_back();
  size_t hsize = std::stoul("0" + Run(tmux + " display -p -t r '#{history_size}'"));
  std::stringstream all(Run(tmux + " capture-pane -p -S - -E - -t r"));
  std::string line;
  while (out.history.size() < hsize && std::getline(all, line)) out.history.push_back(line);
  std::string socketPath = Run(tmux + " display -p '#{socket_path}'");
  Run(tmux + " kill-server");
  while (!socketPath.empty() && socketPath.back() == '\n') socketPath.pop_back();
  if (!socketPath.empty()) unlink(socketPath.c_str());
  return out;
}

struct ReplayCase {
  const char* name;
  uint16_t cols, rows;
  std::vector<Step> steps;
};

// Our screen, cursor and scrollback after the steps against tmux's.
void ExpectSameAsTmux(const ReplayCase& c) {
  vttest::Term t(c.cols, c.rows);
  for (auto& step : c.steps) {
    if (step.cols) {
      ASSERT_EQ(ghostty_terminal_resize(t.t, step.cols, step.rows, 8, 16), 0) << c.name;
    }
    t.Write(step.bytes);
  }
  Replay tm = TmuxReplay(c.cols, c.rows, c.steps);
  Screen theirs = ParseCapture(tm.screen.cells);
  Screen ours = Ours(t);
  ASSERT_EQ(theirs.size(), ours.size()) << c.name << ": tmux capture failed";
  auto [cx, cy] = t.Cursor();
  EXPECT_EQ(std::to_string(cx) + "," + std::to_string(cy), tm.screen.cursor) << c.name << ": cursor";
  ExpectSameScreen(ours, theirs, c.name);
  size_t rows = 0;
  ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS, &rows);
  std::vector<std::string> history;
  for (size_t y = 0; y < rows; ++y) history.push_back(t.RowTrimmed(static_cast<int>(y), GHOSTTY_POINT_HISTORY));
  EXPECT_EQ(history, tm.history) << c.name << ": scrollback";
}

// A cursor saved before a resize comes back where tmux puts it. tmux keeps
// the coordinates of a DECSC or CSI s cursor through a reflow where we move
// it with its line, so in these cases no line above such a cursor rewraps.
TEST(TmuxResize, SavedCursorComesBack) {
  const ReplayCase cases[] = {
      {"DECSC, narrower", 20, 8, {{0, 0, "l1\r\nl2\r\nl3\r\nab\x1b" "7"}, {16, 8, "\x1b" "8X"}}},
      {"CSI s, narrower", 20, 8, {{0, 0, "l1\r\nl2\r\nl3\r\nab\x1b[s"}, {16, 8, "\x1b[uX"}}},
      {"DECSC past the new right margin", 20, 8, {{0, 0, "abc\x1b[2;15H\x1b" "7\x1b[4;1Hd"}, {10, 8, "\x1b" "8"}}},
      {"1049, wider: the lines above unwrap",
       10,
       8,
       {{0, 0, "0123456789abcdefghijKLMNO\r\nxy\x1b[?1049h\x1b[2J\x1b[Halt"}, {20, 8, "\x1b[?1049lX"}}},
      {"DECSC on the alternate screen", 20, 8, {{0, 0, "\x1b[?1049h\x1b[3;5Hab\x1b" "7\x1b[H"}, {16, 8, "\x1b" "8X"}}},
      {"CSI s on the alternate screen, clamped", 20, 8, {{0, 0, "\x1b[?1049h\x1b[6;15H\x1b[s\x1b[H"}, {10, 8, "\x1b[u"}}},
  };
  for (auto& c : cases) ExpectSameAsTmux(c);
}

// A package manager's progress line under a region from the first row: the
// log scrolled off the region is in the scrollback, as in tmux.
TEST(TmuxScrollback, RegionAtTheTopKeepsItsLines) {
  // It makes room for the line, sets the region above it, redraws the line
  // after each line of log, and gives the row back at the end.
  auto run = [](const std::string& before) {
    std::string s = before + "\r\n\x1b" "7\x1b[0;7r\x1b" "8\x1b[1A";
    for (int i = 1; i <= 14; ++i) {
      s += "Unpacking package-" + std::to_string(i) + " ...\r\n";
      std::string bar(static_cast<size_t>(i), '#');
      s += "\x1b" "7\x1b[8;0f\x1b[42m\x1b[30mProgress: [" + std::to_string(i * 7) + "%]\x1b[49m\x1b[39m [" + bar +
           std::string(14 - static_cast<size_t>(i), '.') + "] \x1b" "8";
    }
    return s + "\x1b" "7\x1b[0;8r\x1b" "8\x1b[1A\x1b[J";
  };
  const ReplayCase cases[] = {
      {"primary screen", 40, 8, {{0, 0, run("$ sudo apt install things\r\n")}}},
      {"alternate screen", 40, 8, {{0, 0, run("\x1b[?1049h")}}},
  };
  for (auto& c : cases) ExpectSameAsTmux(c);
}

}  // namespace
