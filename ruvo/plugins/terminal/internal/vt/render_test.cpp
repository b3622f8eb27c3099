/*
 * Writes escape sequences to a small real terminal, takes a snapshot and checks what the row and
 * cell readers report. The fixture creates a 12 by 3 terminal and one render state, and its row
 * helper moves the iterator to a given row before cells are read. Two further tests need no
 * terminal: one checks the text of style sequences, the other the limits of bit field extraction.
 */
#include "ruvo/plugins/terminal/internal/vt/render.h"

#include <gtest/gtest.h>

#include "ruvo/plugins/terminal/internal/vt/binding.h"
#include "ruvo/plugins/terminal/internal/vt/testing.h"

namespace ruvo::plugins::terminal::vt {
namespace {

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::LoadReal();
    auto t = Terminal::New(12, 3, {});
    ASSERT_TRUE(t.ok());
    term = std::move(*t);
    auto r = RenderState::New();
    ASSERT_TRUE(r.ok());
    rs = std::move(*r);
  }
  // Moves the pass to row y.
  void row(int y) {
    // Each call restarts the pass and takes y + 1 steps, so row 0 needs one. A failed assertion
    // leaves only this helper; the calling test goes on.
    rs->Rows();
    for (int i = 0; i <= y; i++) ASSERT_TRUE(rs->NextRow());
  }
  std::unique_ptr<Terminal> term;
  std::unique_ptr<RenderState> rs;
};

TEST_F(RenderTest, CellsStylesAndGraphemes) {
  // Columns on the first row: a at 0, a wide character at 1 and 2, the linked L at 3, e with a
  // combining accent at 4, B at 5, U at 6. The erase under SGR 44 colours the rest.
  term->Write("a\xe4\xb8\x80\x1b]8;;http://x/\x1b\\L\x1b]8;;\x1b\\e\xcc\x81\x1b[1;38;5;196mB\x1b[4:5;58:2::1:2:3mU"
              "\x1b[m\x1b[44m\x1b[K\r\n\x1b[48;2;7;8;9m\x1b[K");
  // An Error converts to true when it holds one, so ASSERT_FALSE means the update worked.
  ASSERT_FALSE(rs->Update(*term));
  EXPECT_EQ(rs->Size(), (std::pair<int, int>{12, 3}));
  EXPECT_EQ(rs->Dirty(), 2);
  row(0);
  // Copied, because RowCells hands out a buffer that the next call overwrites.
  std::vector<Cell> cells = rs->RowCells();
  ASSERT_EQ(cells.size(), 12u);
  EXPECT_EQ(cells[0].Codepoint, 'a');
  EXPECT_EQ(cells[0].Style, 0);
  EXPECT_EQ(cells[1].Codepoint, 0x4e00);
  EXPECT_EQ(cells[1].Wide, 1);
  // Wide is 1 on the column that holds the character and 2 on the column it spills into.
  EXPECT_EQ(cells[2].Wide, 2);
  EXPECT_TRUE(cells[3].Hyperlink);
  EXPECT_FALSE(cells[4].Hyperlink);
  EXPECT_TRUE(cells[4].Grapheme);
  EXPECT_EQ(cells[4].Codepoint, 'e');
  EXPECT_EQ(cells[9].Codepoint, 0);
  EXPECT_TRUE(cells[9].HasBackground);
  EXPECT_TRUE(cells[9].Palette);
  EXPECT_EQ(cells[9].Background.R, 4);

  EXPECT_EQ(rs->CellStyle(0).SGR(), "\x1b[0m");
  // The colour was written with semicolons but comes back in the colon form that SGR emits.
  EXPECT_EQ(rs->CellStyle(5).SGR(), "\x1b[0;1;38:5:196m");
  EXPECT_EQ(rs->CellStyle(6).SGR(), "\x1b[0;1;4:5;38:5:196;58:2::1:2:3m");
  std::vector<uint32_t> g{1};
  rs->CellGraphemes(4, g);
  EXPECT_EQ(g.back(), 0x301u);
  std::vector<uint32_t> plain{7};
  EXPECT_EQ(rs->CellGraphemes(0, plain), std::vector<uint32_t>{7});

  row(1);
  cells = rs->RowCells();
  ASSERT_FALSE(cells.empty());
  EXPECT_TRUE(cells[0].HasBackground);
  EXPECT_FALSE(cells[0].Palette);
  EXPECT_EQ(cells[0].Background, (RGB{7, 8, 9}));
}

TEST_F(RenderTest, CursorColorsRowsAndDirt) {
  // Fourteen characters in twelve columns: X and Y wrap, leaving the cursor at column 2 of row 1
  // and row 0 marked as wrapped.
  term->Write("0123456789abXY\x1b[?12h");
  RGB fg{1, 2, 3}, bg{4, 5, 6}, cur{7, 8, 9};
  term->SetColors(fg, bg, &cur, nullptr);
  ASSERT_FALSE(rs->Update(*term));
  CursorState c = rs->Cursor();
  EXPECT_TRUE(c.InView);
  EXPECT_EQ(c.X, 2);
  EXPECT_EQ(c.Y, 1);
  EXPECT_TRUE(c.Visible);
  Colors col = rs->Colors();
  EXPECT_EQ(col.Foreground, fg);
  EXPECT_EQ(col.Background, bg);
  EXPECT_EQ(col.Cursor, cur);
  EXPECT_TRUE(col.HasCursor);
  row(0);
  EXPECT_TRUE(rs->RowWrapped());
  RowID first = rs->RowID();
  EXPECT_TRUE(rs->NextRow());
  EXPECT_FALSE(rs->RowWrapped());
  EXPECT_NE(rs->RowID(), first);
  EXPECT_TRUE(rs->NextRow());
  EXPECT_FALSE(rs->NextRow());

  // Clears the dirt left by the first update, so only the z written to the third row should show
  // up in the next one.
  rs->Clean();
  term->Write("\x1b[3;1Hz");
  ASSERT_FALSE(rs->Update(*term));
  EXPECT_NE(rs->Dirty(), 2);
  std::vector<bool> dirty;
  rs->Rows();
  while (rs->NextRow()) dirty.push_back(rs->RowDirty());
  EXPECT_EQ(dirty, (std::vector<bool>{false, false, true}));
}

TEST_F(RenderTest, RowSelection) {
  term->Write("hello");
  ASSERT_FALSE(rs->Update(*term));
  row(0);
  auto [x0, x1, present] = rs->RowSelection();
  EXPECT_FALSE(present);
  EXPECT_EQ(x0 + x1, 0);
}

TEST(Style, SGR) {
  Style bold;
  bold.Bold = true;
  bold.FG = {1, 196, {}};
  Style dashed;
  dashed.Underline = 5;
  dashed.UnderlineColor = {2, 0, {1, 2, 3}};
  Style all;
  // With all flags set, the expected text also pins the order of the codes.
  all.Bold = all.Faint = all.Italic = all.Blink = all.Inverse = all.Invisible = all.Strikethrough = all.Overline = true;
  all.Underline = 1;
  all.BG = {2, 0, {10, 20, 30}};
  struct {
    Style s;
    const char* want;
  } cases[] = {
      {Style{}, "\x1b[0m"},
      {bold, "\x1b[0;1;38:5:196m"},
      {dashed, "\x1b[0;4:5;58:2::1:2:3m"},
      {all, "\x1b[0;1;2;3;4;5;7;8;9;53;48:2::10:20:30m"},
  };
  for (auto& c : cases) EXPECT_EQ(c.s.SGR(), c.want);
}

TEST(Cells, DecodeFieldsPastTheWord) {
  // The first field starts past bit 63 and must read as 0. The second asks for 64 bits from bit
  // 60, of which only the top four exist, so it must give 0xF.
  BitField high{64, 8}, wide{60, 64};
  EXPECT_EQ(high.Get(~uint64_t(0)), 0u);
  EXPECT_EQ(wide.Get(uint64_t(0xF) << 60), 0xFu);
}

}  // namespace
}  // namespace ruvo::plugins::terminal::vt
