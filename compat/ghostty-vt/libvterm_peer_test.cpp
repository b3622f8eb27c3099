// The recorded program output replayed into libvterm and into us at 80x24;
// the screens are compared cell by cell (text, width, bold, underline,
// italic, reverse), within what libvterm keeps.
#include <gtest/gtest.h>
#include <vterm.h>

#include <fstream>

#include "compat/ghostty-vt/vt_fixture.h"
#include "testing/paths.h"

namespace {

// One entry per glyph, not per column: a wide character is a single entry of width 2, so a row can
// hold fewer than 80.
struct Cell {
  std::string text;
  int width;
  bool bold, underline, italic, reverse;
  bool operator==(const Cell&) const = default;
};

std::string Show(const Cell& c) {
  return "'" + c.text + "' w" + std::to_string(c.width) + (c.bold ? " B" : "") + (c.underline ? " U" : "") + (c.italic ? " I" : "") +
         (c.reverse ? " R" : "");
}

std::vector<std::vector<Cell>> Theirs(const std::string& bytes) {
  VTerm* vt = vterm_new(24, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, bytes.data(), bytes.size());
  std::vector<std::vector<Cell>> out(24);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 80;) {
      VTermScreenCell c{};
      vterm_screen_get_cell(screen, VTermPos{y, x}, &c);
      std::string text;
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i) vttest::Term::AppendUtf8(text, c.chars[i]);
      // Both sides turn an empty cell into a space, so untouched and blanked cells compare equal.
      if (text.empty()) text = " ";
      // The column advances by this width, so a value below 1 would keep the loop from ending.
      int w = c.width < 1 ? 1 : c.width;
      out[y].push_back({text, w, c.attrs.bold != 0, c.attrs.underline != 0, c.attrs.italic != 0, c.attrs.reverse != 0});
      x += w;
    }
  vterm_free(vt);
  return out;
}

std::vector<std::vector<Cell>> Ours(const vttest::Term& t) {
  std::vector<std::vector<Cell>> out(24);
  for (uint32_t y = 0; y < 24; ++y)
    for (uint16_t x = 0; x < 80; ++x) {
      GhosttyCell cell = 0;
      std::string text;
      t.CellAt(x, y, cell, text);
      uint64_t wide = (cell >> 42) & 3;
      // Values 2 and 3 are the spacers beside wide characters and hold no glyph of their own.
      if (wide >= 2) continue;
      if (text.empty()) text = " ";
      out[y].push_back({text, wide == 1 ? 2 : 1, false, false, false, false});
    }
  // Attributes from the render state, glyph by glyph as above.
  vttest::RenderRows rows(t.t);
  for (int y = 0; rows.Next(); ++y) {
    const GhosttyCellsView& v = rows.View();
    // Counts glyphs while x counts columns. With a wide character in column 0 and a letter in
    // column 2, x 2 belongs to entry 1. The spacers skipped here must be the same as above, or
    // attributes land on the wrong glyph.
    size_t k = 0;
    for (size_t x = 0; x < v.len && k < out[y].size(); ++x) {
      if (((v.ptr[x] >> 42) & 3) >= 2) continue;
      GhosttyStyle st = rows.Style(x);
      out[y][k].bold = st.bold;
      // The style holds an underline kind, but the comparison only asks whether there is one.
      out[y][k].underline = st.underline != 0;
      out[y][k].italic = st.italic;
      out[y][k].reverse = st.inverse;
      ++k;
    }
  }
  return out;
}

class LibvtermCompare : public ::testing::TestWithParam<const char*> {};

TEST_P(LibvtermCompare, SameCells) {
  std::ifstream in(std::string(NADRO_PACKAGE_DIR) + "/testdata/" + GetParam() + ".vt", std::ios::binary);
  // Without this, a file that cannot be opened would compare two blank screens and pass.
  ASSERT_TRUE(in);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  vttest::Term t(80, 24);
  t.Write(bytes);
  auto ours = Ours(t);
  auto theirs = Theirs(bytes);
  int diffs = 0;
  for (size_t y = 0; y < 24; ++y)
    for (size_t i = 0; i < std::max(ours[y].size(), theirs[y].size()); ++i) {
      std::string a = i < ours[y].size() ? Show(ours[y][i]) : "<none>";
      std::string b = i < theirs[y].size() ? Show(theirs[y][i]) : "<none>";
      if (a != b) {
        ADD_FAILURE() << GetParam() << " row " << y << " cell " << i << ": ours " << a << ", libvterm " << b;
        // The test gives up at the ninth differing row.
        if (++diffs > 8) return;
        // One report per row is enough, since a glyph of different width shifts the entries after
        // it.
        break;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Recorded, LibvtermCompare, ::testing::Values("ls", "gitlog", "unicode", "redraw", "less", "vim"));

}  // namespace
