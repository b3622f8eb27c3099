/*
 * Writes escape sequences to real terminals and checks what can be read back: row text, cell
 * references, hyperlinks, selections and snapshots. Each test gets its terminals from make, so no
 * terminal state is shared between tests. The snapshot test compares a restored terminal with its
 * source through a render state, which shown flattens into one string per row so that gtest can
 * compare and print it.
 */
#include <gtest/gtest.h>

#include "ruvo/plugins/terminal/internal/vt/render.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"
#include "ruvo/plugins/terminal/internal/vt/testing.h"

namespace ruvo::plugins::terminal::vt {
namespace {

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::LoadReal(); }
  std::unique_ptr<Terminal> make(int cols, int rows) {
    auto t = Terminal::New(cols, rows, {});
    EXPECT_TRUE(t.ok());
    (*t)->SetScrollback(100000);
    return std::move(*t);
  }
};

TEST_F(ScreenTest, RowTextAroundWideCharacters) {
  auto t = make(8, 3);
  // The literals are split because a hex escape takes in every hex digit that follows, and b and e
  // are hex digits.
  t->Write("a\xe4\xb8\x80" "b\xf0\x9f\x98\x80" "e\xcc\x81");
  auto [cps, cols] = t->RowText(0);
  EXPECT_EQ(cps, (std::vector<uint32_t>{'a', 0x4e00, 'b', 0x1f600, 'e', 0x301, ' '}));
  // The first wide character fills columns 1 and 2, so b stands at 3. The second fills 4 and 5.
  // The e and its combining accent share column 6.
  EXPECT_EQ(cols, (std::vector<int>{0, 1, 3, 4, 6, 6, 7}));
  auto [none, noCols] = t->RowText(5);
  EXPECT_TRUE(none.empty() && noCols.empty());
}

TEST_F(ScreenTest, CellsAndRows) {
  auto t = make(10, 3);
  // Ten digits fill row 0, so the text wraps softly onto row 1. Four line breaks then put "last"
  // on row 5 of 6, and the viewport shows rows 3 to 5.
  t->Write("0123456789wrapped\r\n\r\n\r\n\r\nlast");
  auto [ref, found] = t->CellAt(2, 2);
  ASSERT_TRUE(found);
  EXPECT_EQ(t->ViewportPoint(ref), (std::tuple<int, int, bool>{2, 2, true}));
  auto [screenRow, ok] = t->ScreenRow(ref);
  EXPECT_TRUE(ok);
  EXPECT_EQ(screenRow, int64_t(t->Scrollbar().Total - 1));
  EXPECT_FALSE(t->CellAt(0, 3).second);
  t->ScrollToTop();
  EXPECT_TRUE(t->RowWrapped(0));
  EXPECT_FALSE(t->RowWrapped(1));
  EXPECT_EQ(t->Row(7), (std::pair<int32_t, bool>{0, false}));
}

TEST_F(ScreenTest, Hyperlinks) {
  auto t = make(20, 2);
  // 20 bytes of address and 600 of padding make 620, so a URI cut at a shorter length would show
  // up.
  std::string longURI = "https://example.com/" + std::string(600, 'x');
  // An OSC 8 sequence with an empty URI closes the link, which leaves P without one.
  t->Write("\x1b]8;;" + longURI + "\x1b\\L\x1b]8;;http://a/\x1b\\S\x1b]8;;\x1b\\P");
  EXPECT_EQ(t->Hyperlink(t->CellAt(0, 0).first), longURI);
  EXPECT_EQ(t->Hyperlink(t->CellAt(1, 0).first), "http://a/");
  EXPECT_EQ(t->Hyperlink(t->CellAt(2, 0).first), "");
}

TEST_F(ScreenTest, Selection) {
  auto t = make(10, 3);
  t->Write("abcdefgh\r\nsecond");
  EXPECT_FALSE(t->ExtendSelection(t->CellAt(1, 0).first));
  EXPECT_FALSE(t->SelectionText().second && !t->SelectionText().first.empty());
  Selection s{};
  s.size = sizeof s;
  s.start = t->CellAt(0, 0).first;
  // The end cell is part of the selection, so columns 0 to 2 give three letters.
  s.end = t->CellAt(2, 0).first;
  t->SetSelection(&s);
  EXPECT_EQ(t->SelectionText(), (std::pair<std::string, bool>{"abc", true}));
  // Extending keeps the start and moves the end to column 2 of the second row.
  EXPECT_TRUE(t->ExtendSelection(t->CellAt(2, 1).first));
  EXPECT_EQ(t->SelectionText().first, "abcdefgh\nsec");
  auto [all, ok] = t->SelectAll();
  ASSERT_TRUE(ok);
  t->SetSelection(&all);
  EXPECT_EQ(t->SelectionText().first, t->Text());
  t->SetSelection(nullptr);
  EXPECT_EQ(t->SelectionText().first, "");
}

// What a render state shows of every row: cells and styles.
std::vector<std::string> shown(Terminal& t) {
  auto rs = RenderState::New();
  EXPECT_TRUE(rs.ok());
  EXPECT_FALSE((*rs)->Update(t));
  std::vector<std::string> out;
  (*rs)->Rows();
  while ((*rs)->NextRow()) {
    std::string row;
    const auto& cells = (*rs)->RowCells();
    for (size_t x = 0; x < cells.size(); x++) {
      const Cell& c = cells[x];
      // The style goes in as SGR text, not as the number in c.Style, so cells compare by look. Of
      // a link only its presence is compared.
      row += fmt::format("{}/{}/{}{}|", c.Codepoint, int(c.Wide), c.Hyperlink ? "L" : "",
                         c.Style ? (*rs)->CellStyle(int(x)).SGR() : "");
    }
    out.push_back(row);
  }
  return out;
}

TEST_F(ScreenTest, VTRestoresTextAndRenderState) {
  struct {
    const char* name;
    std::string in;
  } cases[] = {
      {"styles", "\x1b[1;31mred\x1b[0m \x1b[4:3;38;2;1;2;3mcurly\x1b[m\r\n\x1b[44m  \x1b[m\xe4\xb8\x80x\x1b[2;4H"},
      {"links", "\x1b]8;id=a;http://a/\x1b\\ln\x1b]8;;\x1b\\ k"},
      {"scrollback", "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\nseven\x1b[1;2H"},
      {"alternate screen", "main\x1b[?1049h\x1b[2;1Halt"},
      {"a gap before text", "\x1b[2;3Hx"},
  };
  for (auto& c : cases) {
    auto src = make(12, 4);
    src->Write(c.in);
    std::string snap = src->VT();
    auto dst = make(12, 4);
    ASSERT_FALSE(dst->Restore(snap)) << c.name;
    EXPECT_EQ(dst->Text(), src->Text()) << c.name;
    EXPECT_EQ(shown(*dst), shown(*src)) << c.name;
    EXPECT_EQ(dst->Cursor(), src->Cursor()) << c.name;
    // Equal totals show that scrollback came along: seven lines in a grid of four rows leave three
    // above the screen.
    EXPECT_EQ(dst->Scrollbar().Total, src->Scrollbar().Total) << c.name;
    EXPECT_EQ(dst->AltScreen(), src->AltScreen()) << c.name;
  }
}

}  // namespace
}  // namespace ruvo::plugins::terminal::vt
