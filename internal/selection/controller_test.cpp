#include "internal/selection/controller.h"

#include <gtest/gtest.h>

#include <map>

#include "internal/kit/kit_test_fixture.h"
#include "internal/selection/fake_shaper_test.h"
#include "internal/selection/rows_test.h"

namespace nadro::selection {
namespace {

namespace keys = ruvo::platform::keys;
using ruvo::platform::ModCommand;
using ruvo::platform::ModShift;
constexpr ruvo::platform::Key kKeyC = keys::A + 2;

// A surface of plain rows, one piece per row, on the fake shaper: every
// code point 10 wide, every row one line 20 high, row i at y = 20 i while
// unscrolled. The window is 400 × 200.
struct surface {
  kit::Win w{400, 200};
  std::shared_ptr<fakeShaper> sh = std::make_shared<fakeShaper>();
  Cache cache;
  rowsDoc doc;
  Controller ctl;
  ui::ScrollState scroll;
  std::map<std::string, std::vector<Link>> links;
  std::string sidewaysRow;  // a row drawn inside a horizontally scrolling area
  std::vector<logic::QuoteComment> quoted;

  explicit surface(std::vector<std::pair<std::string, std::string>> rows) : doc(std::move(rows)) {
    cache.Shaper = sh;
    ctl.Doc = &doc;
    ctl.Scroll = &scroll;
    ctl.Now = [this] { return w.t->Now(); };
    ctl.OnQuote = [this](logic::QuoteComment q) { quoted.push_back(std::move(q)); };
    show();
  }
  void show() {
    w.show([this](ui::Context& c) {
      ctl.Begin(c);
      ui::Element s = ui::Scroll(c).FillWidth().Height(200).TrackScroll(&scroll);
      ctl.Surface(s);
      s.Children([&] {
        ui::Column(c).Children([&] {
          float width = ctl.Width(400);
          for (int i = 0; i < doc.Len(); i++) {
            const auto& [key, text] = doc.rows[size_t(i)];
            Block b;
            b.Spans = {plainSpan(text)};
            LayoutPtr l = cache.Layout(key, b, {}, width);
            auto piece = [&] {
              auto k = links.find(key);
              ctl.LinkedText(c, key, 0, l, {0, 0, 0, 255}, k == links.end() ? std::vector<Link>{} : k->second);
            };
            if (key == sidewaysRow)
              ctl.Sideways(ui::Box(c)).Children(piece);
            else
              piece();
          }
        });
      });
      ctl.End(c);
    });
  }
  // Window point of code point off of row i (left edge, middle of the line).
  std::pair<float, float> at(int row, int off) const { return {10.0f * float(off) + 2, 20.0f * float(row) + 10 - scroll.Y}; }
  void press(int row, int off, ui::Modifiers m = 0) {
    auto [x, y] = at(row, off);
    w.press(x, y, 0, m);
  }
  void moveTo(int row, int off) {
    auto [x, y] = at(row, off);
    w.move(x, y);
  }
  void release(int row, int off, ui::Modifiers m = 0) {
    auto [x, y] = at(row, off);
    w.release(x, y, 0, m);
  }
  void click(int row, int off, ui::Modifiers m = 0) {
    press(row, off, m);
    release(row, off, m);
  }
  bool chipNode() { return bool(w.node(ui::RoleButton, "Comment")); }
};

std::vector<std::pair<std::string, std::string>> prose() {
  return {{"r0", "alpha beta"}, {"r1", "gamma delta"}, {"r2", ""}, {"r3", "epsilon zeta"}};
}

// Each piece is named by its text in UTF-8 (bytes that are no UTF-8 read as
// U+FFFD), and a row whose text changes under the same key is named by the
// new text, not the one its key was first shaped with.
TEST(Controller, PiecesAreNamedByTheirCurrentText) {
  surface s({{"r0", "plain words"}, {"r1", "h\u00e9llo \u4e16\u754c \U0001F600"}, {"r2", "a\xff\xfe" "b"}, {"r3", ""}});
  struct Case {
    const char* name;
    bool shown;
  };
  auto check = [&](std::initializer_list<Case> cases) {
    for (const Case& k : cases) EXPECT_EQ(bool(s.w.node(ui::RoleText, k.name)), k.shown) << k.name;
  };
  check({{"plain words", true}, {"h\u00e9llo \u4e16\u754c \U0001F600", true}, {"a\uFFFD\uFFFD" "b", true}});
  s.doc.rows[0].second = "other words";
  s.doc.rows[2].second = "\u00fcber";
  s.show();
  check({{"plain words", false}, {"other words", true}, {"a\uFFFD\uFFFD" "b", false}, {"\u00fcber", true},
         {"h\u00e9llo \u4e16\u754c \U0001F600", true}});
}

TEST(Controller, DragAcrossRowsCopiesJoinedText) {
  surface s(prose());
  // Screen readers read each piece as text named by its text.
  EXPECT_TRUE(s.w.node(ui::RoleText, "gamma delta"));
  s.press(0, 3);
  s.moveTo(1, 5);
  s.moveTo(3, 2);
  EXPECT_FALSE(s.chipNode());  // hidden while dragging
  s.release(3, 2);
  std::string want = "ha beta\n\ngamma delta\n\nep";
  EXPECT_EQ(s.ctl.Sel.SelectedText(s.doc), want);
  s.w.key(kKeyC, ModCommand);
  EXPECT_EQ(s.w.host().clipboard, want);
  EXPECT_TRUE(s.chipNode());

  // C quotes with the selection's anchor and clears it.
  s.w.key(kKeyC);
  ASSERT_EQ(s.quoted.size(), 1u);
  EXPECT_EQ(s.quoted[0].Quote, want);
  ASSERT_TRUE(s.quoted[0].Transcript);
  EXPECT_EQ(*s.quoted[0].Transcript, (TranscriptAnchor{{"r0", 3}, {"r3", 2}, 24}));
  EXPECT_EQ(s.quoted[0].ID.size(), 36u);
  EXPECT_FALSE(s.ctl.Sel.Active);
  EXPECT_FALSE(s.chipNode());

  s.w.key(keys::A, ModCommand);
  EXPECT_EQ(s.ctl.Sel, (Selection{{"r0", 0}, {"r3", 12}, true}));
}

TEST(Controller, ClickCounting) {
  surface s(prose());
  struct step {
    const char* name;
    int row, off;
    ruvo::ui::Duration wait;
    Selection want;
  } steps[] = {
      {"single: a caret", 1, 8, {}, {{"r1", 8}, {"r1", 8}, true}},
      {"double: the word", 1, 8, std::chrono::milliseconds(100), {{"r1", 6}, {"r1", 11}, true}},
      {"triple: the piece", 1, 8, std::chrono::milliseconds(100), {{"r1", 0}, {"r1", 11}, true}},
      {"too late: single again", 1, 8, std::chrono::milliseconds(600), {{"r1", 8}, {"r1", 8}, true}},
      {"double", 1, 8, std::chrono::milliseconds(10), {{"r1", 6}, {"r1", 11}, true}},
      // 5 points away in x: a new count.
      {"too far", 1, 8, std::chrono::milliseconds(10), {}},
  };
  for (const step& st : steps) {
    SCOPED_TRACE(st.name);
    s.w.advance(st.wait);
    if (std::string(st.name) == "too far") {
      auto [x, y] = s.at(st.row, st.off);
      s.w.click(x + 5, y);
      EXPECT_EQ(s.ctl.Sel, (Selection{{"r1", 9}, {"r1", 9}, true}));
      continue;
    }
    s.click(st.row, st.off);
    EXPECT_EQ(s.ctl.Sel, st.want);
  }
}

TEST(Controller, WordDragGrowsByWholeWords) {
  surface s(prose());
  s.click(1, 8);
  s.press(1, 8);  // the second press selects "delta"
  EXPECT_EQ(s.ctl.Sel, (Selection{{"r1", 6}, {"r1", 11}, true}));
  s.moveTo(3, 9);  // into "zeta": the whole of it joins
  EXPECT_EQ(s.ctl.Sel, (Selection{{"r1", 6}, {"r3", 12}, true}));
  s.moveTo(0, 7);  // back into "beta": the first word stays selected
  EXPECT_EQ(s.ctl.Sel, (Selection{{"r1", 11}, {"r0", 6}, true}));
  s.release(0, 7);
  EXPECT_EQ(s.ctl.Sel.SelectedText(s.doc), "beta\n\ngamma delta");
}

TEST(Controller, ShiftClickExtendsFromTheCaretAfterEscape) {
  surface s(prose());
  s.press(0, 2);
  s.moveTo(0, 6);
  s.release(0, 6);
  EXPECT_EQ(s.ctl.Sel, (Selection{{"r0", 2}, {"r0", 6}, true}));
  s.w.key(keys::Escape);
  EXPECT_FALSE(s.ctl.Sel.Active);
  s.w.advance(std::chrono::seconds(1));
  s.click(1, 3, ModShift);
  EXPECT_EQ(s.ctl.Sel, (Selection{{"r0", 2}, {"r1", 3}, true}));
  // Shift with an active selection moves only its focus.
  s.w.advance(std::chrono::seconds(1));
  s.click(3, 1, ModShift);
  EXPECT_EQ(s.ctl.Sel, (Selection{{"r0", 2}, {"r3", 1}, true}));
}

TEST(Controller, AutoScrollClamps) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < 40; i++) rows.push_back({"r" + std::to_string(i), "row number " + std::to_string(i)});
  surface s(rows);
  s.scroll.Y = 400;
  s.show();
  ASSERT_FLOAT_EQ(s.scroll.Y, 400);
  s.press(25, 5);
  // 2 points above the top: 10 into the 8-point band, 200 pt/s. The first
  // step of a drag counts 1/60 s, frames without time passing 1/240 s.
  s.w.move(50, -2);
  int f1 = s.w.t->frames;
  ASSERT_GE(f1, 2);
  float y1 = 400 - 200 * (1.0f / 60 + float(f1 - 1) / 240);
  EXPECT_NEAR(s.scroll.Y, y1, 0.01f);
  // A long pause counts at most 0.05 s.
  s.w.wait(std::chrono::seconds(2));
  int f2 = s.w.t->frames;
  float y2 = y1 - 200 * (0.05f + float(f2 - 1) / 240);
  EXPECT_NEAR(s.scroll.Y, y2, 0.01f);
  // Far above: the speed is capped at 4000 pt/s.
  s.w.move(50, -1000);
  int f3 = s.w.t->frames;
  EXPECT_NEAR(s.scroll.Y, std::max(0.0f, y2 - 4000 * float(f3) / 240), 0.01f);
  // The offset never goes below 0, and the selection follows to the
  // topmost visible text.
  s.w.wait(std::chrono::seconds(1));
  EXPECT_EQ(s.scroll.Y, 0);
  EXPECT_EQ(s.ctl.Sel.Anchor, (Point{"r25", 5}));
  EXPECT_EQ(s.ctl.Sel.Focus, (Point{"r0", 5}));
  s.w.release(50, -1000);
  EXPECT_FALSE(s.ctl.dragging);
}

TEST(Controller, Links) {
  surface s(prose());
  std::vector<std::string> opened, copied;
  s.ctl.OpenLink = [&](const std::string& u) { opened.push_back(u); };
  s.ctl.OnCopy = [&](const std::string& t) { copied.push_back(t); };
  s.links["r0"] = {{0, 5, "https://example.com/a", ""}, {6, 10, "", "beta-code"}};
  s.show();
  struct tc {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> opened, copied;
  } cases[] = {
      {"click opens", [&] { s.click(0, 2); }, {"https://example.com/a"}, {}},
      {"a move over 4 points does not",
       [&] {
         s.press(0, 1);
         s.moveTo(0, 1);
         auto [x, y] = s.at(0, 1);
         s.w.move(x, y + 4.5f);
         s.w.release(x, y + 4.5f);
       },
       {},
       {}},
      {"a drag selection does not", [&] {
         s.press(0, 1);
         s.moveTo(0, 3);
         s.release(0, 3);
       }, {}, {}},
      {"shift-click does not", [&] { s.click(0, 2, ModShift); }, {}, {}},
      {"copy link copies", [&] { s.click(0, 7); }, {}, {"beta-code"}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    opened.clear();
    copied.clear();
    s.ctl.Sel = {};
    s.w.advance(std::chrono::seconds(1));
    c.act();
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(copied, c.copied);
  }
  EXPECT_EQ(s.w.host().clipboard, "beta-code");
  // The hand shows over a URL link only.
  s.moveTo(0, 2);
  EXPECT_TRUE(s.ctl.hoverLink);
  s.moveTo(0, 7);
  EXPECT_FALSE(s.ctl.hoverLink);
}

TEST(Controller, Keys) {
  surface s(prose());
  std::vector<std::string> typed;
  struct tc {
    const char* name;
    bool onType;
    std::function<void()> act;
    size_t quotes;
    std::vector<std::string> typed;
    bool selected;
  } cases[] = {
      {"C quotes while the chip shows", false, [&] { s.w.key(kKeyC); }, 1, {}, false},
      {"Shift+C too", false, [&] { s.w.key(kKeyC, ModShift); }, 1, {}, false},
      {"text c quotes while typing passes on", true, [&] { s.w.type("c"); }, 1, {}, false},
      {"key C while typing passes on waits for its text", true, [&] { s.w.key(kKeyC); }, 0, {}, true},
      {"other text clears and is typed", true, [&] { s.w.type("x"); }, 0, {"x"}, false},
      {"Escape clears", false, [&] { s.w.key(keys::Escape); }, 0, {}, false},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    s.quoted.clear();
    typed.clear();
    s.ctl.OnType = c.onType ? std::function<void(const std::string&)>([&](const std::string& t) { typed.push_back(t); })
                            : nullptr;
    s.w.advance(std::chrono::seconds(1));
    s.press(1, 0);
    s.moveTo(1, 5);
    s.release(1, 5);
    ASSERT_TRUE(s.ctl.chipShown());
    c.act();
    EXPECT_EQ(s.quoted.size(), c.quotes);
    EXPECT_EQ(typed, c.typed);
    EXPECT_EQ(!s.ctl.Sel.Empty(), c.selected);
  }
}

TEST(Controller, EscapeWithoutSelectionIsNotConsumed) {
  surface s(prose());
  ui::InputEvent e;
  e.Kind = ui::InputKeyDown;
  e.Key = keys::Escape;
  EXPECT_FALSE(s.ctl.input(e));
  s.ctl.Sel = {{"r0", 1}, {"r0", 1}, true};
  EXPECT_FALSE(s.ctl.input(e));
  s.ctl.Sel = {{"r0", 1}, {"r0", 2}, true};
  EXPECT_TRUE(s.ctl.input(e));
}

TEST(Controller, ChipOnlyWhenQuotableAndVisible) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < 30; i++) rows.push_back({"r" + std::to_string(i), "text   "});
  surface s(rows);
  struct tc {
    const char* name;
    Selection sel;
    float scrollY;
    bool chip;
    float covered = 0;  // points at the bottom drawn over by the owner
  } cases[] = {
      {"collapsed", {{"r1", 2}, {"r1", 2}, true}, 0, false},
      {"white space only", {{"r1", 4}, {"r1", 7}, true}, 0, false},
      {"visible end", {{"r1", 0}, {"r2", 3}, true}, 0, true},
      {"end scrolled out", {{"r1", 0}, {"r2", 3}, true}, 300, false},
      {"scrolled back", {{"r1", 0}, {"r2", 3}, true}, 0, true},
      // The end's line (40 to 60) under a composer covering the bottom 160
      // points, then just above one covering 130.
      {"end under what covers the bottom", {{"r1", 0}, {"r2", 3}, true}, 0, false, 160},
      {"end above what covers the bottom", {{"r1", 0}, {"r2", 3}, true}, 0, true, 130},
      {"trailing spaces: the chip sits after the last letter", {{"r1", 0}, {"r3", 0}, true}, 0, true},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    s.ctl.Sel = c.sel;
    s.ctl.Covered = c.covered;
    s.scroll.Y = c.scrollY;
    s.show();
    s.w.settle();
    EXPECT_EQ(s.ctl.chipShown(), c.chip);
    EXPECT_EQ(s.chipNode(), c.chip);
  }
  EXPECT_EQ(s.ctl.chip, (Point{"r2", 4}));
  // Without OnQuote there is no chip.
  s.ctl.OnQuote = nullptr;
  s.show();
  EXPECT_FALSE(s.chipNode());
}

TEST(Controller, HighlightOrderAndClipping) {
  surface s(prose());
  Colors col;
  col.Find = {1, 0, 0, 255};
  col.FindCurrent = {2, 0, 0, 255};
  col.FindLine = {3, 0, 0, 255};
  col.Mark = {4, 0, 0, 255};
  col.MarkLine = {5, 0, 0, 255};
  col.MarkActive = {6, 0, 0, 255};
  col.MarkLineActive = {7, 0, 0, 255};
  col.Selection = {8, 0, 0, 255};
  s.ctl.Colors = col;
  s.ctl.Found = {{"r0", {{0, 2}, {6, 8}}}, {"r1", {{1, 3}, {7, 9}}}};
  s.ctl.Current = {"r0", {6, 8}};
  s.ctl.Marks = {{"m1", {{"r0", 1}, {"r1", 3}, 9 + 2 + 3}, false, 1},
                 {"m2", {{"r3", 0}, {"r3", 4}, 4}, true, 2},
                 {"stale", {{"r0", 0}, {"r0", 2}, 5}, false, 3}};
  s.ctl.Sel = {{"r1", 8}, {"r0", 3}, true};
  s.show();
  auto H = [](int a, int b, ui::Color f, ui::Color u = {}, float t = 0) { return Highlight{a, b, f, u, t}; };
  struct tc {
    const char* name;
    std::string row;
    int r, base, n;
    std::vector<Highlight> want;
  } cases[] = {
      {"hits, then marks, then the selection", "r0", 0, 0, 10,
       {H(0, 2, col.Find), H(6, 8, col.FindCurrent, col.FindLine, 2), H(1, 10, col.Mark, col.MarkLine, 1.5f),
        H(3, 10, col.Selection)}},
      {"a second piece of the row from 5", "r1", 1, 5, 6, {H(2, 4, col.Find), H(0, 3, col.Selection)}},
      {"a first piece of the row up to 5: ranges running on paint N + 1", "r1", 1, 0, 5,
       {H(1, 3, col.Find), H(0, 3, col.Mark, col.MarkLine, 1.5f), H(0, 6, col.Selection)}},
      {"an active mark; the stale one is gone", "r3", 3, 0, 12, {H(0, 4, col.MarkActive, col.MarkLineActive, 2)}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = s.ctl.highlights(c.row, c.r, c.base, c.n);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].A, c.want[i].A) << i;
      EXPECT_EQ(got[i].B, c.want[i].B) << i;
      EXPECT_EQ(got[i].Fill, c.want[i].Fill) << i;
      EXPECT_EQ(got[i].Underline, c.want[i].Underline) << i;
      EXPECT_FLOAT_EQ(got[i].Thick, c.want[i].Thick) << i;
    }
  }
  // The current hit's caret rectangle is recorded, in window coordinates,
  // once the piece has committed bounds.
  s.w.settle();
  auto f = s.ctl.FoundAt();
  ASSERT_TRUE(f);
  EXPECT_FLOAT_EQ(f->X, 60);
  EXPECT_FLOAT_EQ(f->Y, 0);
  EXPECT_FLOAT_EQ(f->W, 1);
  EXPECT_FLOAT_EQ(f->H, 20);
  s.ctl.Current = {"r1", {7, 9}};
  EXPECT_FALSE(s.ctl.FoundAt());
}

TEST(Controller, MarksOfNumbersEveryTarget) {
  using logic::QuoteComment;
  std::vector<QuoteComment> q(5);
  q[0].ID = "a";
  q[0].Transcript = TranscriptAnchor{{"r", 0}, {"r", 1}, 1};
  q[1].ID = "b";  // no target: no number
  q[2].ID = "c";
  q[2].Code = logic::CodeLocation{};
  q[3].ID = "d";
  q[3].Transcript = TranscriptAnchor{{"r", 2}, {"r", 3}, 1};
  q[4].ID = "e";
  q[4].Preview = logic::QuotePreview{};
  for (int i = 0; i < 8; i++) {
    QuoteComment more;
    more.ID = "x" + std::to_string(i);
    more.Preview = logic::QuotePreview{};
    q.push_back(more);
  }
  QuoteComment last;
  last.ID = "z";
  last.Transcript = TranscriptAnchor{{"r", 4}, {"r", 5}, 1};
  q.push_back(last);
  auto m = MarksOf(q, "d");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].ID, "a");
  EXPECT_EQ(m[0].Number, 1);
  EXPECT_FALSE(m[0].Active);
  EXPECT_EQ(m[1].ID, "d");
  EXPECT_EQ(m[1].Number, 3);
  EXPECT_TRUE(m[1].Active);
  EXPECT_EQ(m[2].Number, 13);
}

TEST(Controller, WidthChangeAsksExactlyOneFrame) {
  surface s(prose());
  EXPECT_FLOAT_EQ(s.ctl.builtW, 400);
  s.w.resize(300, 200);
  EXPECT_EQ(s.w.t->frames, 2);
  EXPECT_FLOAT_EQ(s.ctl.builtW, 300);
  EXPECT_FLOAT_EQ(s.ctl.Painted()[0].Layout->wrap, 300);
}

TEST(Controller, WheelOverSidewaysArea) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < 30; i++) rows.push_back({"r" + std::to_string(i), "row"});
  surface s(rows);
  s.sidewaysRow = "r2";
  int wheels = 0;
  s.ctl.OnScroll = [&] { wheels++; };
  s.show();
  auto wheel = [&](int row, float dx, float dy, ui::Modifiers m = 0) {
    ui::InputEvent e;
    e.Kind = ui::InputScroll;
    // Where the row was painted (scrolling by the controller shows only
    // in the next frame).
    e.X = 12 - s.ctl.view.X;
    e.Y = 20.0f * float(row) + 10 - s.ctl.view.Y;
    e.DX = dx;
    e.DY = dy;
    e.Mods = m;
    return s.ctl.input(e);
  };
  struct tc {
    const char* name;
    int row;
    float dx, dy;
    ui::Modifiers mods;
    bool consumed;
    float scrollY;
  } cases[] = {
      {"vertical over the sideways area scrolls the document", 2, 1, 30, 0, true, 30},
      {"clamped at 0", 2, 0, -100, 0, true, 0},
      {"mostly horizontal goes to the area", 2, 30, 10, 0, false, 0},
      {"shift goes to the area", 2, 0, 30, ModShift, false, 0},
      {"elsewhere the container scrolls", 5, 0, 30, 0, false, 0},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wheel(c.row, c.dx, c.dy, c.mods), c.consumed);
    EXPECT_FLOAT_EQ(s.scroll.Y, c.scrollY);
  }
  EXPECT_EQ(wheels, 5);
}

TEST(Controller, ContextMenu) {
  surface s(prose());
  std::vector<std::string> rowsAsked;
  s.ctl.RowMenu = [&](const std::string& row, kit::Menu&) { rowsAsked.push_back(row); };
  struct tc {
    const char* name;
    float y;
    std::string row;
  } cases[] = {
      {"on a row", 50, "r1"},
      {"15 points below the last row", 80 + 15, "r3"},
      {"17 points below", 80 + 17, ""},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    s.w.key(keys::Escape);
    s.w.click(20, c.y, 1);
    EXPECT_EQ(s.ctl.menuRow, c.row);
    ASSERT_FALSE(rowsAsked.empty());
    EXPECT_EQ(rowsAsked.back(), c.row);
  }
  std::vector<std::string> labels;
  for (auto& n : s.w.nodes(ui::RoleMenuItem)) labels.push_back(n.Label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Copy", "Comment", "Select All"}));

  struct items {
    const char* name;
    Selection sel;
    bool quote;
    std::vector<std::pair<std::string, bool>> want;  // label, disabled
  } menus[] = {
      {"nothing selected", {}, true, {{"Copy", true}, {"Comment", true}, {"", false}, {"Select All", false}}},
      {"a selection", {{"r0", 0}, {"r0", 3}, true}, true,
       {{"Copy", false}, {"Comment", false}, {"", false}, {"Select All", false}}},
      {"no quoting", {{"r0", 0}, {"r0", 3}, true}, false, {{"Copy", false}, {"", false}, {"Select All", false}}},
  };
  s.ctl.RowMenu = nullptr;
  for (const items& it : menus) {
    SCOPED_TRACE(it.name);
    s.ctl.Sel = it.sel;
    if (!it.quote) s.ctl.OnQuote = nullptr;
    kit::Menu m;
    s.ctl.menu(m);
    std::vector<std::pair<std::string, bool>> got;
    for (const kit::MenuItem& i : m.Items()) got.push_back({i.separator ? "" : i.Label, i.Disabled});
    EXPECT_EQ(got, it.want);
  }
  // Select All of the menu selects the document.
  kit::Menu m;
  s.ctl.menu(m);
  m.Items().back().Do();
  EXPECT_EQ(s.ctl.Sel, SelectAll(s.doc));
}

TEST(Controller, ZeroHeightPieceHitsItsFirstLine) {
  surface s(std::vector<std::pair<std::string, std::string>>{{"r0", "abc"}});
  // A layout of no height (line height rounds to 0): the bound 0 wins.
  Block b;
  b.Spans = {plainSpan("abc")};
  fakeShaper sh;
  LayoutPtr flat = Shape(b, {.Size = 0.2f, .Leading = 1}, sh)->Wrap(0);
  ASSERT_EQ(flat->Height, 0);
  s.ctl.painted = {{"r0", 0, flat, {0, 50, 30, 0}, {}}};
  s.ctl.view = {0, 0, 400, 200};
  auto h = s.ctl.hit(22, 80);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->at, (Point{"r0", 2}));
  // A surface shorter than 2 points: the lower bound wins as well.
  s.ctl.view = {0, 40, 400, 1};
  h = s.ctl.hit(12, 0);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->at, (Point{"r0", 1}));
}

}  // namespace
}  // namespace nadro::selection

namespace nadro::selection {
namespace {

// The fills of the last frame, in points.
std::vector<ui::Rect> fills(kit::Win& w) {
  std::vector<ui::Rect> out;
  const auto* s = w.host().last;
  if (!s) return out;
  float k = s->Scale > 0 ? s->Scale : 1;
  for (const auto& op : s->Ops)
    if (op.Kind == ruvo::scene::KindFill) out.push_back({op.Rect.X / k, op.Rect.Y / k, op.Rect.W / k, op.Rect.H / k});
  return out;
}

bool painted(const std::vector<ui::Rect>& got, ui::Rect want) {
  for (const ui::Rect& r : got)
    if (std::abs(r.X - want.X) <= 1 && std::abs(r.Y - want.Y) <= 1 && std::abs(r.W - want.W) <= 1 &&
        std::abs(r.H - want.H) <= 1)
      return true;
  return false;
}

TEST(Controller, PaintsUnderlinesAndBadges) {
  surface s(prose());
  s.ctl.Colors = ColorsOf(theme::Lookup("nadro"));
  s.ctl.Found = {{"r0", {{0, 2}, {6, 8}}}};
  s.ctl.Current = {"r0", {6, 8}};
  s.ctl.Marks = {{"m", {{"r1", 0}, {"r1", 5}, 5}, false, 12}, {"n", {{"r3", 8}, {"r3", 12}, 4}, true, 0}};
  s.show();
  auto f = fills(s.w);
  // Baselines at 13.5 below each line's top; underlines 3 below them.
  struct {
    const char* name;
    ui::Rect r;
  } want[] = {
      {"current hit fill", {60, 0, 20, 20}},
      {"other hit fill", {0, 0, 20, 20}},
      {"current hit underline, 2 thick", {60, 16.5f, 20, 2}},
      {"mark fill", {0, 20, 50, 20}},
      {"mark underline, 1.5 thick", {0, 36.5f, 50, 1.5f}},
      {"active mark underline, 2 thick", {80, 76.5f, 40, 2}},
      {"badge of two digits at the mark's start", {-6.5f, 16.5f, 13, 13}},
  };
  for (const auto& w : want) EXPECT_TRUE(painted(f, w.r)) << w.name;
  // The other hit has no underline; the numberless mark no badge.
  EXPECT_FALSE(painted(f, {0, 16.5f, 20, 2}));
  EXPECT_FALSE(painted(f, {80 - 6.5f, 60 + 3 - 6.5f, 13, 13}));
}

// Text inside a faded box, which paints its content through a layer of
// its own, draws every one of its lines wherever the surface sits in the
// window: the lines left out are those outside the clip, not those outside
// a band taken from window coordinates. Lines are 20 high.
TEST(Controller, FadedTextDrawsEveryLine) {
  const std::string text = "first line\nsecond line\nthird line\nfourth line";
  struct Case {
    float opacity, top;
  };
  for (const Case tc : {Case{1, 40}, Case{0.6f, 40}, Case{0.6f, 70}}) {
    SCOPED_TRACE(testing::Message() << "opacity " << tc.opacity << ", surface at " << tc.top);
    kit::Win w{400, 400};
    Cache cache;
    rowsDoc doc({{"r", text}});
    Controller ctl;
    ui::ScrollState scroll;
    ctl.Doc = &doc;
    ctl.Scroll = &scroll;
    ctl.Now = [&w] { return w.t->Now(); };
    LayoutPtr l;
    w.show([&](ui::Context& c) {
      ctl.Begin(c);
      ui::Column(c).Fill().Padding({tc.top, 0, 0, 0}).Children([&] {
        ui::Element s = ui::Scroll(c).FillWidth().Height(200).TrackScroll(&scroll);
        ctl.Surface(s);
        s.Children([&] {
          ui::Box(c).Opacity(tc.opacity).Background({255, 255, 255, 255}).Padding({12}).Children([&] {
            Block b;
            b.Spans = {plainSpan(text)};
            l = cache.Layout("r", b, {}, 300);
            ctl.LinkedText(c, "r", 0, l, {0, 0, 0, 255}, {});
          });
        });
      });
      ctl.End(c);
    });
    // The faded box goes through its layer from its second paint on.
    w.t->Frame();
    w.settle();
    auto n = w.node(ui::RoleText, text);
    ASSERT_TRUE(n && l);
    ASSERT_EQ(l->Lines.size(), 4u);
    const ui::RGBAImage img = w.host().image();
    for (size_t i = 0; i < l->Lines.size(); i++) {
      const Line& ln = l->Lines[i];
      int dark = 0;
      for (int y = int(n->Bounds.Y + ln.Y); y < int(n->Bounds.Y + ln.Y + ln.H); y++)
        for (int x = int(n->Bounds.X); x < int(n->Bounds.X + n->Bounds.W); x++)
          dark += img.Pix[size_t(y) * size_t(img.Stride) + size_t(x) * 4] < 128;
      EXPECT_GT(dark, 0) << "line " << i;
    }
  }
}

// A piece and a spot inside a faded box are recorded where the window
// shows them, though the box paints them through a layer of its own, so a
// drag inside the faded text selects what is under the pointer. A faded
// box inside another paints into a layer inside the other's layer.
TEST(Controller, FadedBoxesAreInWindowCoordinates) {
  const std::string text = "first line\nsecond line\nthird line";
  struct Case {
    float opacity, top;
    bool nested;
  };
  for (const Case tc : {Case{1, 40, false}, Case{0.6f, 40, false}, Case{0.6f, 70, false}, Case{0.6f, 70, true}}) {
    SCOPED_TRACE(testing::Message() << "opacity " << tc.opacity << ", surface at " << tc.top
                                    << (tc.nested ? ", nested" : ""));
    kit::Win w{400, 400};
    Cache cache;
    rowsDoc doc({{"r", text}});
    Controller ctl;
    ui::ScrollState scroll;
    ctl.Doc = &doc;
    ctl.Scroll = &scroll;
    ctl.Now = [&w] { return w.t->Now(); };
    LayoutPtr l;
    w.show([&](ui::Context& c) {
      ctl.Begin(c);
      ui::Column(c).Fill().Padding({tc.top, 0, 0, 0}).Children([&] {
        ui::Element s = ui::Scroll(c).FillWidth().Height(200).TrackScroll(&scroll);
        ctl.Surface(s);
        auto faded = [&] {
          ui::Box(c).Opacity(tc.opacity).Background({255, 255, 255, 255}).Padding({12}).Children([&] {
            Block b;
            b.Spans = {plainSpan(text)};
            l = cache.Layout("r", b, {}, 300);
            ctl.LinkedText(c, "r", 0, l, {0, 0, 0, 255}, {});
            ctl.Spot(ui::Box(c).Size(30, 16).Background({40, 90, 200, 255}).Role(ui::RoleImage).Label("tile"), "tile");
          });
        };
        s.Children([&] {
          if (tc.nested)
            ui::Box(c).Opacity(0.8f).Background({230, 230, 230, 255}).Padding({8, 0, 0, 20}).Children(faded);
          else
            faded();
        });
      });
      ctl.End(c);
    });
    // The faded box goes through its layer from its second paint on.
    w.t->Frame();
    w.settle();
    auto piece = w.node(ui::RoleText, text);
    auto tile = w.node(ui::RoleImage, "tile");
    ASSERT_TRUE(piece && tile && l);
    auto same = [](ui::Rect a, auto b) {
      return std::abs(a.X - float(b.X)) < 0.5f && std::abs(a.Y - float(b.Y)) < 0.5f &&
             std::abs(a.W - float(b.W)) < 0.5f && std::abs(a.H - float(b.H)) < 0.5f;
    };
    std::vector<Painted> got = ctl.Painted();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(same(got[0].Rect, piece->Bounds))
        << "piece recorded at y " << got[0].Rect.Y << ", shown at y " << piece->Bounds.Y;
    ASSERT_EQ(ctl.spots.size(), 1u);
    EXPECT_TRUE(same(ctl.spots[0].r, tile->Bounds))
        << "spot recorded at y " << ctl.spots[0].r.Y << ", shown at y " << tile->Bounds.Y;

    // From "line" of the first line to "thi" of the third: just right of
    // each caret, in the middle of its line.
    auto at = [&](int off) {
      Layout::CaretPos cp = l->Caret(off);
      return std::pair{float(piece->Bounds.X) + cp.X + 1, float(piece->Bounds.Y) + cp.Top + cp.H / 2};
    };
    auto [x0, y0] = at(6);
    auto [x1, y1] = at(26);
    w.press(x0, y0);
    w.move(x1, y1);
    w.release(x1, y1);
    EXPECT_EQ(ctl.Sel.SelectedText(doc), "line\nsecond line\nthi");
  }
}

}  // namespace
}  // namespace nadro::selection
