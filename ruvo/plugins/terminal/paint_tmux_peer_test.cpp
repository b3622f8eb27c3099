// The painter's draw records against tmux: recorded program output is
// replayed into tmux at 80x24 and into our emulator; each cell tmux's
// `capture-pane -p -e` shows must be drawn by the row records as tmux has
// it: the same glyphs (tmux's characters shaped alone in the cell's font
// variant) or the same box shape, in its colour, over its background, the
// colours resolved through one theme.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <tuple>
#include <unistd.h>
#include <utility>

#include "base/utf/utf.h"
#include "ruvo/plugins/terminal/box.h"
#include "ruvo/plugins/terminal/internal/vt/render.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"
#include "ruvo/plugins/terminal/row.h"
#include "ruvo/plugins/terminal/session_test_fixture.h"
#include "testing/command.h"
#include "testing/eventually.h"
#include "testing/sgr.h"
#include "testing/temp_dir.h"

namespace ruvo::plugins::terminal {
namespace {

using testkit::sgr::Style;


std::string run(const std::string& cmd) { return testkit::CommandOutput(cmd); }

void killServer(const std::string& sock) {
  std::string socketPath = run("tmux -L " + sock + " display -p '#{socket_path}'");
  run("tmux -L " + sock + " kill-server");
  while (!socketPath.empty() && socketPath.back() == '\n') socketPath.pop_back();
  if (!socketPath.empty()) ::unlink(socketPath.c_str());
}

// What tmux shows of a recording at 80x24: `capture-pane -p -e -N`, one
// line a row.
std::string tmuxCapture(const std::string& path) {
  const std::string sock = "paint-peer-" + std::to_string(::getpid());
  // Output processing is off so that the recorded bytes reach tmux as they
  // are.
  const std::string inner = "stty -opost; cat '" + path + "'; tmux -L " + sock + " wait-for -S done; sleep 60";
  run("tmux -L " + sock + " -f /dev/null new-session -d -x 80 -y 24 -s r \"sh -c \\\"" + inner + "\\\"\"");
  run("tmux -L " + sock + " wait-for done");
  std::string cap = run("tmux -L " + sock + " capture-pane -p -e -N -t r");
  killServer(sock);
  return cap;
}

// A program running live in a tmux pane of cols x rows: its output as tmux
// passed it on (pipe-pane, from its first byte), and tmux's capture once the
// screen shows ready and the output stopped.
std::pair<std::string, std::string> liveCapture(const std::string& cmd, int cols, int rows, const std::string& ready,
                                                const std::string& out) {
  const std::string sock = "paint-live-" + std::to_string(::getpid());
  const std::string inner = "tmux -L " + sock + " wait-for go; exec " + cmd;
  run("tmux -L " + sock + " -f /dev/null new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
      " -s r \"sh -c '" + inner + "'\"");
  run("tmux -L " + sock + " pipe-pane -o -t r 'cat > " + out + "'");
  run("tmux -L " + sock + " wait-for -S go");
  std::string cap, bytes;
  testkit::Eventually(
      [&] {
        const std::string before = run("cat " + out);
        cap = run("tmux -L " + sock + " capture-pane -p -e -N -t r");
        if (cap.find(ready) == std::string::npos) return false;
        // Settled: nothing more came while tmux was asked.
        bytes = run("cat " + out);
        return bytes == before && !bytes.empty();
      },
      std::chrono::seconds(60));
  killServer(sock);
  return {bytes, cap};
}

// One code point of a captured row with the style it was shown in.
struct shown {
  char32_t cp;
  Style style;
};

// The captured rows as code points (combining marks as their own), the
// SGR state carried from line to line as tmux writes it.
std::vector<std::vector<shown>> parseCapture(const std::string& cap) {
  std::vector<std::vector<shown>> out;
  Style st;
  std::stringstream lines(cap);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<shown> row;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        size_t end = line.find_first_of("ABCDEFGHJKSTfmhlr", i + 2);
        if (end == std::string::npos) break;
        if (line[end] == 'm') testkit::sgr::Apply(st, line.substr(i + 2, end - i - 2));
        i = end + 1;
        continue;
      }
      // One UTF-8 sequence at a time.
      size_t len = 1;
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if (c >= 0xF0) len = 4;
      else if (c >= 0xE0) len = 3;
      else if (c >= 0xC0) len = 2;
      for (char32_t cp : base::utf::Runes(std::string_view(line).substr(i, len))) row.push_back({cp, st});
      i += len;
    }
    out.push_back(std::move(row));
  }
  return out;
}

// A recording replayed at 80x24 (no command), or a program run live.
struct source {
  const char* name = nullptr;
  std::string command{};  // run in the pane; empty for a recording
  int cols = 80, rows = 24;
  const char* ready = "";  // on the live screen once it is drawn
};
void PrintTo(const source& s, std::ostream* o) { *o << s.name; }

class PaintAgainstTmux : public ::testing::TestWithParam<source> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(testutil::loadReal());
    kCols = GetParam().cols;
    kRows = GetParam().rows;
    auto t = vt::Terminal::New(kCols, kRows, {});
    ASSERT_TRUE(t.ok());
    term = std::move(*t);
    auto r = vt::RenderState::New();
    ASSERT_TRUE(r.ok());
    rs = std::move(*r);
    // A theme's colours; the palette is the emulator's.
    const vt::RGB fg{0xdc, 0xdc, 0xcc}, bg{0x1e, 0x20, 0x2a};
    term->SetColors(fg, bg, nullptr, nullptr);
    Font f;
    f.Family = "DejaVu Sans Mono";
    v.layout(2000, 1200, 1, f, {});
  }
  ui::Color colorOf(const testkit::sgr::Color& c, ui::Color def) const {
    if (c.kind == 1) return ui::RGB(v.colors.Palette[c.index].R, v.colors.Palette[c.index].G, v.colors.Palette[c.index].B);
    if (c.kind == 2) return ui::RGB(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b));
    return def;
  }

  int kCols = 80, kRows = 24;
  std::unique_ptr<vt::Terminal> term;
  std::unique_ptr<vt::RenderState> rs;
  view v;
  testkit::TempDir dir{"paint-tmux"};
};

TEST_P(PaintAgainstTmux, EveryCellAsTmuxShowsIt) {
  const source& src = GetParam();
  std::string bytes, cap;
  if (src.command.empty()) {
    const std::string path = std::string(VT_TESTDATA) + "/" + src.name + ".vt";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    cap = tmuxCapture(path);
  } else {
    std::tie(bytes, cap) = liveCapture(src.command, src.cols, src.rows, src.ready, (dir.path() / "out").string());
    ASSERT_NE(cap.find(src.ready), std::string::npos) << src.name << " never showed \"" << src.ready << "\"";
  }
  const auto theirs = parseCapture(cap);
  ASSERT_EQ(theirs.size(), size_t(kRows)) << "tmux capture failed";

  term->Write(bytes);
  ASSERT_FALSE(rs->Update(*term));
  v.colors = rs->Colors();
  const ui::Color dfg = ui::RGB(v.colors.Foreground.R, v.colors.Foreground.G, v.colors.Foreground.B);
  const ui::Color dbg = ui::RGB(v.colors.Background.R, v.colors.Background.G, v.colors.Background.B);
  rs->Rows();
  int checked = 0, failures = 0;
  for (int y = 0; y < kRows && failures < 10; y++) {
    ASSERT_TRUE(rs->NextRow());
    rowCache r;
    v.buildRow(r, *rs, rs->RowCells(), rs->Size().first);
    const auto [cps, cols] = term->RowText(y);
    // tmux leaves out blank cells at the end of a row.
    auto row = theirs[size_t(y)];
    while (row.size() < cps.size() && cps[row.size()] == ' ') row.push_back({U' ', Style{}});
    ASSERT_EQ(std::u32string(cps.begin(), cps.end()),
              [&] {
                std::u32string s;
                for (const shown& c : row) s += c.cp;
                return s;
              }())
        << "row " << y << ": the emulator's text differs from tmux's";

    // The code points of each cell: a base and its marks share a column.
    struct cellText {
      int col;
      std::u32string text;
      Style style;
    };
    std::vector<cellText> cells;
    for (size_t i = 0; i < row.size();) {
      cellText c{cols[i], {}, row[i].style};
      for (; i < row.size() && cols[i] == c.col; i++) c.text += row[i].cp;
      cells.push_back(std::move(c));
    }
    auto glyphsAt = [&](int col) {
      std::vector<uint32_t> ids;
      for (const glyphRun& run : r.runs)
        for (size_t k = 0; k < run.glyphs().size(); k++)
          if (run.cols()[k] == col) ids.push_back(run.glyphs()[k].id);
      return ids;
    };
    bool ligated = false;  // the cell's glyph was drawn from the one before
    for (size_t j = 0; j < cells.size() && failures < 10; j++) {
      const int col = cells[j].col;
      const std::u32string& cell = cells[j].text;
      const Style st = cells[j].style;
      const bool covered = std::exchange(ligated, false);
      SCOPED_TRACE(testing::Message() << src.name << " row " << y << " column " << col);
      const int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();

      ui::Color fg = colorOf(st.fg, dfg), bg = colorOf(st.bg, dbg);
      if (st.inverse) std::swap(fg, bg);
      if (st.faint) fg.A = uint8_t((fg.A + 1) / 2);

      // The background under the cell.
      const bgSpan* span = nullptr;
      for (const bgSpan& b : r.bgs)
        if (b.x0 <= col && col < b.x1) span = &b;
      if (bg == dbg) {
        EXPECT_EQ(span, nullptr) << "a background where tmux has none";
      } else {
        ASSERT_NE(span, nullptr) << "no background";
        EXPECT_EQ(span->c, bg);
      }

      // What is drawn in it.
      const boxCell* box = nullptr;
      for (const boxCell& b : r.boxes)
        if (b.x == col) box = &b;
      const std::vector<uint32_t> ids = glyphsAt(col);
      std::vector<ui::Color> inks;
      for (const glyphRun& run : r.runs)
        for (size_t k = 0; k < run.glyphs().size(); k++)
          if (run.cols()[k] == col) inks.push_back(run.c);
      const int variant = (st.bold ? 1 : 0) + (st.italic ? 2 : 0);
      auto shaped = [&](const std::u32string& t) {
        std::string text;
        for (char32_t cp : t) base::utf::AppendRune(text, cp);
        std::vector<uint32_t> out;
        for (const ui::Glyph& g : ui::Shape(text, v.fonts[size_t(variant)])) out.push_back(g.id);
        return out;
      };
      if (covered) {
        EXPECT_TRUE(ids.empty()) << "a glyph in a cell a ligature covers";
      } else if (cell == U" ") {
        // A blank inside a run is shaped with it and shows nothing.
        EXPECT_EQ(box, nullptr);
        if (!ids.empty()) { EXPECT_EQ(ids, shaped(U" ")) << "something drawn in a blank cell"; }
      } else if (cell.size() == 1 && boxDrawn(cell[0])) {
        ASSERT_NE(box, nullptr) << "box symbol U+" << std::hex << uint32_t(cell[0]) << " not drawn as a shape";
        EXPECT_EQ(box->r, cell[0]);
        EXPECT_EQ(box->c, fg);
        // Drawn as a shape, the cell is a blank in its run.
        if (!ids.empty()) { EXPECT_EQ(ids, shaped(U" ")); }
      } else {
        EXPECT_EQ(box, nullptr);
        // A glyph the font forms of this cell and the next (an emoji and
        // its skin tone) stands in the first; the next draws nothing.
        if (ids != shaped(cell) && j + 1 < cells.size() && glyphsAt(cells[j + 1].col).empty() &&
            ids == shaped(cell + cells[j + 1].text))
          ligated = true;
        else
          EXPECT_EQ(ids, shaped(cell)) << "glyphs of U+" << std::hex << uint32_t(cell[0]);
        for (const ui::Color& c : inks) EXPECT_EQ(c, fg);
      }

      // Lines under and through it.
      bool under = false, struck = false;
      for (const deco& d : r.decos)
        if (d.x0 <= col && col < d.x1) {
          if (d.kind >= 1 && d.kind <= DASHED) under = true;
          if (d.kind == decoStrike) struck = true;
        }
      EXPECT_EQ(under, st.underline);
      EXPECT_EQ(struck, st.strike);
      checked++;
      if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > before) failures++;
    }
  }
  EXPECT_GE(checked, kRows) << "too few cells compared";
}

INSTANTIATE_TEST_SUITE_P(Recorded, PaintAgainstTmux,
                         ::testing::Values(source{"ls"}, source{"gitlog"}, source{"unicode"}, source{"redraw"},
                                           source{"less"}, source{"vim"}, source{"wideinsert"}, source{"altscreen"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Live programs at 200x60; the pane's TERM is tmux's own.
INSTANTIATE_TEST_SUITE_P(
    Live, PaintAgainstTmux,
    ::testing::Values(
        source{"vim", std::string("vim -u NONE -N ") + VT_TESTDATA + "/redraw.py", 200, 60, "redraw.py"},
        source{"less", std::string("less -R ") + VT_TESTDATA + "/redraw.py", 200, 60, "curses.wrapper"},
        source{"gitlog", std::string("git -C ") + VT_TESTDATA + " log --graph --decorate --color=always -n 300 | less -R",
               200, 60, "*"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ruvo::plugins::terminal
