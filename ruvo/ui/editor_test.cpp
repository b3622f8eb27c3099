/*
 * Drives the text editor at three levels: a bare editor called directly, an input element run
 * through window frames, and the platform's input-method client on top of such an element. The
 * editor counts positions in runes, while the client and the ranges in queued events count UTF-16
 * units, so an emoji is one position in the first and two in the others. Bare edits take effect at
 * once; an element handles its queued events in the next frame, which is also when a bound string
 * is written. A bound text buffer instead receives client edits immediately and may be written
 * from other threads. Many tests inspect the undo and redo stacks directly, because how edits
 * group into steps is as much under test as the text.
 */
#include "ruvo/ui/editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "ruvo/internal/text/testengine.h"
#include "ruvo/ui/editor_client.h"
#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;
namespace k = platform::keys;
// Plain offset arithmetic, so it needs a capital letter: 'C' gives k::A + 2.
constexpr platform::Key letter(char c) { return platform::Key(k::A + (c - 'A')); }

editEvent event(editKind kind, std::string text) {
  editEvent e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

// An editor on its own, with a clock the test moves.
struct fixture {
  editor ed;
  base::FakeClock clock;
  explicit fixture(std::string_view text = "", bool multiline = false) {
    // The editor holds only a pointer to the clock beside it, so a copied fixture would still read
    // the time of the original.
    ed.clock = &clock;
    ed.multiline = multiline;
    ed.setText(text);
    // The caret starts collapsed at the end, counted in runes. Tests that need another position
    // call select() or set the fields themselves.
    ed.caret = ed.anchor = ed.length();
  }
  // Inserts byte by byte because only single-rune inserts join into one undo step. A multi-byte
  // character would be split, so pass ASCII only.
  void type(std::string_view s) {
    for (size_t i = 0; i < s.size(); i++) ed.insert(s.substr(i, 1));
  }
  void key(platform::Key key, platform::Modifiers mods = 0) { ed.key(nullptr, nullptr, mods, key, "", 0, false); }
  void select(int anchor, int caret) {
    ed.anchor = anchor;
    ed.caret = caret;
  }
};

// Neither a 10 ms pause nor the change from typing to deleting opens a step. "x" grows to "xabc"
// and shrinks to "xa", and one undo goes straight back to "x", not to "xabc".
TEST(Undo, TypingAndBackspacesAreOneStep) {
  fixture f("x");
  f.type("abc");
  f.clock.Advance(10ms);
  f.key(k::Backspace);
  f.key(k::Backspace);
  EXPECT_EQ(f.ed.String(), "xa");
  EXPECT_EQ(f.ed.undo.size(), 1u);
  f.ed.command(nullptr, "undo");
  EXPECT_EQ(f.ed.String(), "x");
  EXPECT_EQ(f.ed.caret, 1);
}

TEST(Undo, PausesOfOneSecondOpenSteps) {
  struct Case {
    std::chrono::nanoseconds pause;
    const char* afterUndo;
  };
  // The boundary is exact: one nanosecond short of a second still joins "c" to "ab", so undo
  // empties the text, while a full second makes "c" a step of its own.
  for (Case c : {Case{999'999'999ns, ""}, Case{1s, "ab"}, Case{5s, "ab"}}) {
    SCOPED_TRACE(c.pause.count());
    fixture f;
    f.type("ab");
    f.clock.Advance(c.pause);
    f.type("c");
    f.ed.takeBack(false);
    EXPECT_EQ(f.ed.String(), c.afterUndo);
  }
}

TEST(Undo, StepsThatNeverCoalesce) {
  // A move between two letters, a paste of two letters, a word deletion.
  fixture f("one two");
  f.type("s");
  // Left and Right bring the caret back to where it was, yet "!" still opens a second step: the
  // movement itself ends the run of typing, whatever the final position.
  f.key(k::Left);
  f.key(k::Right);
  f.type("!");
  EXPECT_EQ(f.ed.undo.size(), 2u);
  f.ed.insert("xy");
  EXPECT_EQ(f.ed.undo.size(), 3u);
  // The word deletion removes "xy" and stops at the "!", so the first undo below has to bring "xy"
  // back.
  f.key(k::Backspace, platform::ModOption);
  EXPECT_EQ(f.ed.String(), "one twos!");
  EXPECT_EQ(f.ed.undo.size(), 4u);
  for (const char* want : {"one twos!xy", "one twos!", "one twos", "one two"}) {
    f.ed.takeBack(false);
    EXPECT_EQ(f.ed.String(), want);
  }
  for (const char* want : {"one twos", "one twos!", "one twos!xy", "one twos!"}) {
    f.ed.takeBack(true);
    EXPECT_EQ(f.ed.String(), want);
  }
}

TEST(Undo, CapKeepsTheNewest200Steps) {
  fixture f;
  for (int i = 0; i < 201; i++) {
    f.ed.insert("ab");  // two runes: never coalesces
  }
  EXPECT_EQ(f.ed.undo.size(), 200u);
  // Of 201 steps the oldest was dropped, so 200 undos stop at the text that step had produced. One
  // more undo finds an empty stack and changes nothing.
  for (int i = 0; i < 200; i++) f.ed.takeBack(false);
  EXPECT_EQ(f.ed.String(), "ab");  // the first step is gone
  EXPECT_EQ(f.ed.redo.size(), 200u);
  f.ed.takeBack(false);
  EXPECT_EQ(f.ed.String(), "ab");
}

TEST(Undo, LengthLimitCutsAndRecordsTheCutText) {
  struct Case {
    const char* name;
    int limit;
    std::string start, pasted, want;
    size_t steps;
  };
  // The limit counts UTF-16 units. With four of five used, the emoji needs two and is left out
  // whole, not split. A selection is removed before room is counted: "abc" with two selected
  // leaves one unit, so two of "xyz" fit under a limit of 3.
  const Case cases[] = {
      {"only what fits", 5, "abcd", "xyz", "abcdx", 1},
      {"full: no step", 5, "abcde", "x", "abcde", 0},
      {"astral needs two units", 5, "abcd", "\U0001F600", "abcd", 0},
      {"astral fits", 6, "abcd", "\U0001F600", "abcd\U0001F600", 1},
      {"selection makes room", 3, "abc", "xyz", "axy", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture f(c.start);
    f.ed.maxLength = c.limit;
    // The selection hangs on the case's name, so renaming that row without changing this line
    // would silently drop its selection.
    if (std::string(c.name) == "selection makes room") f.select(1, 3);
    f.ed.insert(c.pasted);
    EXPECT_EQ(f.ed.String(), c.want);
    ASSERT_EQ(f.ed.undo.size(), c.steps);
    if (!c.steps) continue;
    // Undo and redo give back exactly what was inserted.
    f.ed.maxLength = 0;
    // The limit is now 0, which does not cut the text that redo puts back.
    f.ed.takeBack(false);
    EXPECT_EQ(f.ed.String(), c.start);
    f.ed.takeBack(true);
    EXPECT_EQ(f.ed.String(), c.want);
  }
}

TEST(Undo, ApplicationUpperCasingFoldsIntoTheStep) {
  Window w;
  std::string s;
  editor* ed = nullptr;
  auto view = [&](Context& c) {
    Element in = TextInputBase(c, &s);
    // The editor belongs to the element's state, so the pointer is fetched again on each run of
    // the view.
    ed = nodeOf(in)->st->editor.get();
    if (in.Changed())
      for (char& ch : s) ch = char(std::toupper(ch));
  };
  w.frame(view);
  // The frame writes "a" to the string, and the view then sees Changed() and turns it into "A".
  // The editor meets that foreign value in the following frame and merges it into the typing step.
  ed->queue.push_back(event(editInsert, "a"));
  w.frame(view);
  EXPECT_EQ(s, "A");
  w.frame(view);
  EXPECT_EQ(ed->String(), "A");
  // A single undo empties the field. Had the upper-casing become a step of its own, this would
  // only return to "a".
  ed->queue.push_back(event(editCommand, "undo"));
  w.frame(view);
  EXPECT_EQ(s, "");
  ed->queue.push_back(event(editCommand, "redo"));
  w.frame(view);
  EXPECT_EQ(s, "A");
}

TEST(Undo, VisualSelectionComesBack) {
  // Two visual ranges of a mixed-direction selection, in Hebrew and Arabic.
  struct Case {
    const char* text;
    const char* after;
  };
  for (Case c : {Case{"abc \u05D0\u05D1\u05D2 def", "abX\u05D0\u05D1ef"},
                 Case{"abc \u0627\u0644\u0639 def", "abX\u0627\u0644ef"}}) {
    SCOPED_TRACE(c.text);
    fixture f(c.text);
    f.ed.visualSelection = true;
    // The ranges are rune positions in storage order. In the Hebrew row {2, 4} covers "c" and a
    // space, and {6, 9} covers the third Hebrew letter, a space and "d". Both are removed and "X"
    // lands at 2, the start of the first range.
    f.ed.selected = {{2, 4}, {6, 9}};
    f.ed.caret = 6;
    f.ed.anchor = 4;
    f.ed.caretAffinity = 1;
    // Taken before the insert, which clears the visual ranges, so there is something to compare
    // the undone state with.
    editorSelection before = f.ed.selection();
    f.ed.insert("X");
    EXPECT_EQ(f.ed.String(), c.after);
    EXPECT_EQ(f.ed.undo.size(), 1u);
    f.ed.takeBack(false);
    EXPECT_EQ(f.ed.String(), c.text);
    EXPECT_TRUE(f.ed.visualSelection);
    EXPECT_EQ(f.ed.selected, before.selected);
    EXPECT_EQ(f.ed.caret, 6);
    EXPECT_EQ(f.ed.anchor, 4);
    EXPECT_EQ(f.ed.caretAffinity, 1);
    // Redo puts back the selection after the edit: the caret after "X".
    f.ed.takeBack(true);
    EXPECT_EQ(f.ed.String(), c.after);
    EXPECT_FALSE(f.ed.visualSelection);
    EXPECT_EQ(f.ed.caret, 3);
  }
}

TEST(Editor, LineBreaksOfInsertedText) {
  for (bool multiline : {false, true}) {
    fixture f("", multiline);
    f.ed.insert("a\r\nb\rc");
    // A single-line editor turns each break into one space, with "\r\n" counting as one break. A
    // multiline one reduces "\r\n" to "\n" but keeps a lone "\r".
    EXPECT_EQ(f.ed.String(), multiline ? "a\nb\rc" : "a b c");
  }
}

TEST(Editor, QueuedEvents) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<editEvent> events;
    bool readOnly;
    std::string want, compose;
    // Caret comes before anchor here, the reverse of the column order in the Keys table.
    int caret, anchor;
  };
  auto ev = [](editKind kind, std::string text, bool replace = false, int64_t from = 0, int64_t to = 0) {
    editEvent e;
    e.kind = kind;
    e.text = std::move(text);
    e.replace = replace;
    e.from = from;
    e.to = to;
    return e;
  };
  // Range ends are clamped and put in order, so 99 and -5 select all of "abc". A composition's
  // range becomes the selection, and non-empty text then deletes what is selected: "abc" with 0 to
  // 2 leaves "c", while "k" is held in compose, outside the text. Read-only editors still move the
  // selection but take no composition. A key event first turns the pending composition into real
  // text.
  const Case cases[] = {
      // Replacement ends are UTF-16 units: inside the pair maps to its start.
      {"utf16 range", "a\U0001F600b", {ev(editInsert, "-", true, 2, 4)}, false, "a-", "", 2, 2},
      {"range beyond the end", "abc", {ev(editInsert, "-", true, 99, -5)}, false, "-", "", 1, 1},
      {"empty composition keeps the selection", "abc", {ev(editCompose, "", true, 0, 2)}, false, "abc", "", 2, 0},
      {"composition replaces the selection", "abc", {ev(editCompose, "k", true, 0, 2)}, false, "c", "k", 0, 0},
      {"read-only composition", "abc", {ev(editCompose, "k", true, 0, 2)}, true, "abc", "", 2, 0},
      {"key commits the composition", "ab", {ev(editCompose, "k"), ev(editKey, "")}, false, "abk", "", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture f(c.text);
    f.ed.readOnly = c.readOnly;
    f.ed.queue = c.events;
    f.ed.process(nullptr, nullptr);
    EXPECT_EQ(f.ed.String(), c.want);
    EXPECT_EQ(f.ed.compose, c.compose);
    EXPECT_EQ(f.ed.caret, c.caret);
    EXPECT_EQ(f.ed.anchor, c.anchor);
    EXPECT_TRUE(f.ed.queue.empty());
  }
}

TEST(Editor, InsertIntoThreeVisualRanges) {
  fixture f("0123456789");
  f.ed.visualSelection = true;
  f.ed.selected = {{1, 2}, {4, 6}, {8, 9}};
  f.ed.dragging = true;
  // The text goes in at the first range only. Runes 1, 4, 5 and 8 disappear and "xy" lands at 1,
  // giving "0xy23679", all as a single step that one undo reverses.
  f.ed.insert("xy");
  EXPECT_EQ(f.ed.String(), "0xy23679");
  EXPECT_EQ(f.ed.undo.size(), 1u);
  EXPECT_FALSE(f.ed.dragging);  // an edit ends a drag-selection
  f.ed.takeBack(false);
  EXPECT_EQ(f.ed.String(), "0123456789");
}

TEST(Editor, Keys) {
  struct Case {
    const char* name;
    std::string text;
    bool multiline;
    int anchor, caret;
    platform::Key key;
    platform::Modifiers mods;
    std::string want;
    int wantAnchor, wantCaret;
  };
  const platform::Modifiers ctrl = platform::ModControl, shift = platform::ModShift, alt = platform::ModOption,
                            cmd = platform::ModCommand;
  // Without a line above or below, Up and Down go to the start and end of the text. Control K
  // deletes to the end of the paragraph, or the break itself when the caret is already there, so
  // "ab\ncd" at 2 becomes "abcd". Deletion works on whole clusters: one Backspace removes both "e"
  // and its accent, and one Delete removes both runes of a flag.
  const Case cases[] = {
      {"up in a single line", "hello", false, 3, 3, k::Up, 0, "hello", 0, 0},
      {"shift down in a single line", "hello", false, 1, 1, k::Down, shift, "hello", 1, 5},
      {"control F", "hello", false, 1, 1, letter('F'), ctrl, "hello", 2, 2},
      {"control shift F", "hello", false, 1, 1, letter('F'), ctrl | shift, "hello", 1, 2},
      {"control home in an area", "ab\ncd", true, 4, 4, k::Home, ctrl, "ab\ncd", 0, 0},
      {"home in an area", "ab\ncd", true, 4, 4, k::Home, 0, "ab\ncd", 3, 3},
      {"control K joins paragraphs", "ab\ncd", true, 2, 2, letter('K'), ctrl, "abcd", 2, 2},
      {"control K at the end", "ab", true, 2, 2, letter('K'), ctrl, "ab", 2, 2},
      {"control K kills to the end", "abc\nd", true, 1, 1, letter('K'), ctrl, "a\nd", 1, 1},
      {"control A", "ab\ncd", true, 5, 5, letter('A'), ctrl, "ab\ncd", 3, 3},
      {"control E", "ab\ncd", true, 0, 0, letter('E'), ctrl, "ab\ncd", 2, 2},
      {"control H", "ab", false, 2, 2, letter('H'), ctrl, "a", 1, 1},
      {"backspace a cluster", "ae\u0301", false, 3, 3, k::Backspace, 0, "a", 1, 1},
      {"delete a cluster", "\U0001F1EB\U0001F1F7x", false, 0, 0, k::Delete, 0, "x", 0, 0},
      {"alt backspace", "one two", false, 7, 7, k::Backspace, alt, "one ", 4, 4},
      {"alt delete", "one two", false, 0, 0, k::Delete, alt, " two", 0, 0},
      {"command backspace", "ab\ncd", true, 5, 5, k::Backspace, cmd, "ab\n", 3, 3},
      {"left collapses", "hello", false, 1, 4, k::Left, 0, "hello", 1, 1},
      {"right collapses", "hello", false, 4, 1, k::Right, 0, "hello", 4, 4},
      {"alt right", "one two", false, 0, 0, k::Right, alt, "one two", 3, 3},
      {"select all", "hello", false, 2, 2, letter('A'), cmd, "hello", 0, 5},
      {"enter in an area", "ab", true, 1, 1, k::Enter, 0, "a\nb", 2, 2},
      {"enter in a single line", "ab", false, 1, 1, k::Enter, 0, "ab", 1, 1},
      {"down keeps the column", "abcd\nxy\nabcd", true, 3, 3, k::Down, 0, "abcd\nxy\nabcd", 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture f(c.text, c.multiline);
    f.select(c.anchor, c.caret);
    f.key(c.key, c.mods);
    EXPECT_EQ(f.ed.String(), c.want);
    EXPECT_EQ(f.ed.anchor, c.wantAnchor);
    EXPECT_EQ(f.ed.caret, c.wantCaret);
  }
  // Down then down again remembers the goal column past a short line.
  fixture f("abcd\nxy\nabcd", true);
  // Column 3 does not fit in "xy", so the first Down stops at 7, the end of that line. The second
  // Down returns to column 3 of the last line, 8 + 3 = 11; without the remembered column it would
  // land on 10.
  f.select(3, 3);
  f.key(k::Down);
  f.key(k::Down);
  EXPECT_EQ(f.ed.caret, 11);
}

TEST(Editor, ClaimedKeys) {
  struct Case {
    bool readOnly, multiline;
    platform::Key key;
    platform::Modifiers mods;
    bool want;
  };
  const platform::Modifiers ctrl = platform::ModControl, shift = platform::ModShift, alt = platform::ModOption,
                            cmd = platform::ModCommand;
  // wants() says whether the editor takes a key or leaves it to others. A read-only editor claims
  // what selects or copies, but neither plain Left nor paste. Up is claimed in a single line only
  // with Option, and Enter is claimed unless Command is held. Letters are claimed plain or with
  // Option, but with Command or Control only where they form an editing shortcut.
  const Case cases[] = {
      {true, false, k::Left, 0, false},     {true, false, k::Left, shift, true},
      {true, false, letter('C'), cmd, true}, {true, false, letter('V'), cmd, false},
      {false, false, k::Enter, 0, true},     {false, false, k::Enter, cmd, false},
      {false, false, k::Tab, 0, false},      {false, false, k::Escape, 0, false},
      {false, false, k::Up, 0, false},       {false, true, k::Up, 0, true},
      {false, false, k::Up, alt, true},      {false, false, letter('Z'), cmd | shift, true},
      {false, false, letter('Q'), cmd, false}, {false, false, letter('K'), ctrl, true},
      {false, false, letter('Q'), ctrl, false}, {false, false, letter('Q'), alt, true},
      {false, false, letter('Q'), 0, true},  {false, false, k::F1 + 3, 0, false},
  };
  for (const Case& c : cases) {
    fixture f("x", c.multiline);
    f.ed.readOnly = c.readOnly;
    EXPECT_EQ(f.ed.wants(c.mods, c.key, false), c.want)
        << "key " << c.key << " mods " << int(c.mods) << " readOnly " << c.readOnly;
  }
  fixture f;
  // This applies to an empty editor: Backspace is given up even with Shift held, while the Option
  // form stays claimed.
  f.ed.leaveEmptyBackspace = true;
  EXPECT_FALSE(f.ed.wants(platform::ModShift, k::Backspace, false));
  EXPECT_TRUE(f.ed.wants(platform::ModOption, k::Backspace, false));
}

TEST(Editor, ClipboardCommands) {
  Window w;
  std::string s = "secret";
  editor* ed = nullptr;
  bool password = false, readOnly = false;
  auto view = [&](Context& c) {
    Element in = TextInputBase(c, &s);
    if (password) in.Password();
    if (readOnly) in.ReadOnly(true);
    ed = nodeOf(in)->st->editor.get();
  };
  // Commands are queued after the frame that shows the options they meet.
  auto command = [&](const char* name) {
    editEvent ev;
    ev.kind = editCommand;
    ev.text = name;
    ed->queue.push_back(ev);
  };
  w.frame(view);
  password = true;
  w.frame(view);
  // The caret is still at the end, so this selects the whole of "secret".
  ed->anchor = 0;
  w.host().clipboard = "before";
  command("copy");
  command("cut");
  // Queued commands run under the options of the previous frame. Copy and cut are therefore still
  // refused as for a password, although the flag is already off when the frame starts.
  password = false;
  w.frame(view);
  EXPECT_EQ(w.host().clipboard, "before");
  EXPECT_EQ(s, "secret");
  ed->anchor = 0;
  ed->caret = 3;
  command("cut");
  // The same order the other way round: the cut was queued while the input was editable, so it
  // goes through in the very frame that makes it read-only.
  readOnly = true;
  w.frame(view);
  EXPECT_EQ(w.host().clipboard, "sec");
  EXPECT_EQ(s, "ret");
  // Read-only: paste and undo are refused, copy still works.
  ed->anchor = 0;
  ed->caret = 2;
  command("paste");
  command("undo");
  command("copy");
  w.frame(view);
  EXPECT_EQ(s, "ret");
  EXPECT_EQ(w.host().clipboard, "re");
}

TEST(Editor, EnterSubmitsASingleLineInput) {
  Window w;
  std::string s = "ab";
  editor* ed = nullptr;
  bool submitted = false;
  auto view = [&](Context& c) {
    Element in = TextInputBase(c, &s);
    ed = nodeOf(in)->st->editor.get();
    // Collected with "or", so a later run of the view that reports false cannot erase an earlier
    // true.
    submitted = submitted || in.Submitted();
  };
  w.frame(view);
  editEvent enter;
  enter.key = k::Enter;
  ed->queue.push_back(enter);
  w.frame(view);
  EXPECT_TRUE(submitted);
  EXPECT_EQ(s, "ab");
}

// The input-method client over a string-bound input.
struct clientFixture {
  Window w;
  std::string s;
  bool password = false;
  uint64_t id = 0;
  std::shared_ptr<platform::TextInputClient> client;
  explicit clientFixture(std::string text, bool pw = false) : s(std::move(text)), password(pw) {
    // The state and its client exist only once the element has been built, so a frame has to run
    // before the client is fetched.
    frame();
    client = state()->textAdapter;
  }
  void frame() {
    w.frame([&](Context& c) {
      Element in = TextInputBase(c, &s);
      if (password) in.Password();
      id = in.ID();
    });
  }
  // Looked up by id on each call instead of keeping a pointer, because the state lives in the
  // window's runtime and can go away between frames.
  ui::state* state() { return w.rt().states.find(id); }
  editor& ed() { return *state()->editor; }
};

TEST(TextClient, CompositionInTheVirtualText) {
  clientFixture f("ab");
  // The client sees the text with the composition spliced in at the caret. The last argument is a
  // selection relative to the composition: 1 within a mark starting at 2 gives offset 3. The
  // editor's own text stays "ab".
  f.client->SetMarkedText(std::nullopt, "\u3042", {1, 1});
  EXPECT_EQ(f.client->TextForRange({0, 3}).first, "ab\u3042");
  EXPECT_EQ(f.client->MarkedRange(), (std::pair<platform::TextRange, bool>{{2, 3}, true}));
  EXPECT_EQ(f.client->Selection().Range, (platform::TextRange{3, 3}));
  EXPECT_EQ(f.ed().String(), "ab");
  // An empty text without range clears the composition text.
  f.client->SetMarkedText(std::nullopt, "", {0, 0});
  EXPECT_EQ(f.ed().compose, "");
  EXPECT_FALSE(f.client->MarkedRange().second);
}

TEST(TextClient, AstralBeforeTheCaret) {
  clientFixture f("a\U0001F600b");
  // The units are "a" at 0, the emoji at 1 and 2, and "b" at 3. Offset 2 falls inside the pair, so
  // the start moves back to 1 and the second value reports the range really returned.
  EXPECT_EQ(f.client->TextForRange({2, 4}), (std::pair<std::string, platform::TextRange>{"\U0001F600b", {1, 4}}));
  // The composition takes units 4 and 5, so the text ends at 6 and the request for 5 to 7 is
  // clipped to "y".
  f.client->SetMarkedText(std::nullopt, "xy", {2, 2});
  // Offsets after the composition skip its two units.
  EXPECT_EQ(f.client->TextForRange({5, 7}).first, "y");
  EXPECT_EQ(f.client->TextForRange({0, 99}).first, "a\U0001F600bxy");
}

TEST(TextClient, BackwardSelectionIsReversed) {
  clientFixture f("hello");
  f.ed().anchor = 4;
  f.ed().caret = 1;
  platform::TextSelection sel = f.client->Selection();
  // The range runs in ascending order whatever the direction; that the caret lies before the
  // anchor shows only in the flag.
  EXPECT_EQ(sel.Range, (platform::TextRange{1, 4}));
  EXPECT_TRUE(sel.Reversed);
}

TEST(TextClient, PasswordShowsOnlyTheComposition) {
  clientFixture f("hunter2", true);
  // For a password the client's text is just the composition, starting at offset 0. Even the
  // selection reports 0 instead of 7, which would give away the length.
  EXPECT_EQ(f.client->TextForRange({0, 99}).first, "");
  EXPECT_EQ(f.client->Selection().Range, (platform::TextRange{0, 0}));
  f.client->SetMarkedText(std::nullopt, "\u00e9", {1, 1});
  EXPECT_EQ(f.client->TextForRange({0, 99}), (std::pair<std::string, platform::TextRange>{"\u00e9", {0, 1}}));
  EXPECT_EQ(f.client->MarkedRange(), (std::pair<platform::TextRange, bool>{{0, 1}, true}));
  EXPECT_EQ(f.client->IndexForPoint(1, 1), (std::pair<int64_t, bool>{0, false}));
  // Without a range, the text replaces the active composition, so the accented letter appears
  // once, not twice.
  f.client->ReplaceText(std::nullopt, "\u00e9");
  EXPECT_EQ(f.ed().String(), "hunter2\u00e9");
}

TEST(TextClient, CompositionIsOneUndoStep) {
  clientFixture f("x");
  f.client->SetMarkedText(std::nullopt, "k", {1, 1});
  f.client->SetMarkedText(std::nullopt, "\u304b", {1, 1});
  f.client->SetMarkedText(std::nullopt, "\u6f22", {1, 1});
  // The three interim texts never enter the editor's own text. Only this commit changes it, and so
  // there is one step to undo.
  f.client->ReplaceText(std::nullopt, "\u6f22");
  EXPECT_EQ(f.ed().String(), "x\u6f22");
  EXPECT_EQ(f.ed().undo.size(), 1u);
  f.ed().takeBack(false);
  EXPECT_EQ(f.ed().String(), "x");
  f.frame();
  EXPECT_EQ(f.s, "x");
}

TEST(TextClient, CancelledCompositionLeavesNoStep) {
  clientFixture f("x");
  f.client->SetMarkedText(std::nullopt, "k", {1, 1});
  f.client->SetMarkedText(std::nullopt, "", {0, 0});
  // Nothing is left to commit after the empty text, so unmarking records no step. Further down,
  // unmarking commits the pending "y" as it stands.
  f.client->UnmarkText();
  EXPECT_EQ(f.ed().String(), "x");
  EXPECT_TRUE(f.ed().undo.empty());
  // The next composition opens its own step.
  f.client->SetMarkedText(std::nullopt, "y", {1, 1});
  f.client->UnmarkText();
  EXPECT_EQ(f.ed().undo.size(), 1u);
  EXPECT_EQ(f.ed().String(), "xy");
}

TEST(TextClient, EditsBetweenFramesReachTheStringAtTheValueStep) {
  clientFixture f("ab");
  f.client->ReplaceText(std::nullopt, "c");
  EXPECT_EQ(f.s, "ab");  // the string is written only in the value-input step
  f.frame();
  EXPECT_EQ(f.s, "abc");
  // The application wins when it changed the string meanwhile.
  f.client->ReplaceText(std::nullopt, "d");
  // The edit "d" is still waiting to be written when the string changes. The frame finds a value
  // the editor did not write, takes it over and drops the "d".
  f.s = "zz";
  f.frame();
  EXPECT_EQ(f.ed().String(), "zz");
  EXPECT_EQ(f.s, "zz");
}

TEST(TextClient, GoneElementAnswersNothing) {
  clientFixture f("ab");
  // A frame that does not build the input removes the element. The shared pointer keeps the client
  // alive, so calls on it remain valid but have no editor to reach.
  f.w.frame([](Context&) {});
  f.client->ReplaceText(std::nullopt, "zzz");
  EXPECT_EQ(f.client->TextForRange({0, 9}).first, "");
  EXPECT_EQ(f.s, "ab");
}

}  // namespace
}  // namespace ruvo::ui

namespace ruvo::ui {
namespace {

TEST(BufferBinding, EditsPublishAndForeignChangesReload) {
  Window w;
  TextBuffer tb;
  tb.Set("hello");
  uint64_t id = 0;
  bool changed = false;
  auto view = [&](Context& c) {
    Element in = TextAreaBase(c, &tb);
    id = in.ID();
    changed = changed || in.Changed();
  };
  w.frame(view);
  state* st = w.rt().states.find(id);
  editor& ed = *st->editor;
  std::shared_ptr<platform::TextInputClient> client = st->textAdapter;
  EXPECT_TRUE(ed.buf.indexed);
  EXPECT_EQ(ed.String(), "hello");
  EXPECT_EQ(ed.caret, 5);

  // A typed letter reaches the buffer at once; the element reports the
  // change at the next value-input step.
  client->ReplaceText(std::nullopt, "!");
  EXPECT_EQ(tb.String(), "hello!");
  EXPECT_EQ(ed.undo.size(), 1u);
  w.frame(view);
  EXPECT_TRUE(changed);

  // Another thread writes: the editor takes the text and drops its history.
  std::thread([&] { tb.Replace(0, 0, ">"); }).join();
  // No frame has run since the write: the client call itself notices the newer buffer and reloads
  // before it answers.
  EXPECT_EQ(client->TextForRange({0, 99}).first, ">hello!");
  EXPECT_TRUE(ed.undo.empty());

  // A local edit that meets a foreign write is dropped: the writer wins.
  ed.insert("x");
  std::thread([&] { tb.Set("other"); }).join();
  // ed.insert() bypasses the client, so "x" is in the editor but not yet in the buffer. publish()
  // finds that the buffer changed in between and reloads "other" instead of overwriting it.
  ed.client->publish();
  EXPECT_EQ(ed.String(), "other");
  EXPECT_EQ(tb.String(), "other");
  EXPECT_TRUE(ed.undo.empty());
  EXPECT_EQ(ed.caret, 5);

  // The application's replacement goes through compare-and-restore.
  w.frame([&](Context& c) {
    Element in = TextAreaBase(c, &tb);
    // The view can run in more than one pass per frame; the check makes the replacement happen in
    // the first pass only.
    if (w.rt().pass == 0) in.ReplaceText(0, 1, "b");
  });
  EXPECT_EQ(tb.String(), "bther");
  EXPECT_EQ(ed.String(), "bther");
}

TEST(BufferBinding, StringAndBufferBindingsSwapEditors) {
  Window w;
  TextBuffer tb;
  tb.Set("doc");
  std::string s = "str";
  bool useBuffer = true;
  uint64_t id = 0;
  auto view = [&](Context& c) {
    // The id depends on the call site. Taking it once gives both bindings the same element, so the
    // swap happens within one state instead of between two elements.
    Here at = Here::current();  // one element, bound either way
    id = (useBuffer ? TextInputBase(c, &tb, at) : TextInputBase(c, &s, at)).ID();
  };
  w.frame(view);
  uint64_t firstID = id;
  editor* first = w.rt().states.find(id)->editor.get();
  EXPECT_EQ(first->String(), "doc");
  useBuffer = false;
  w.frame(view);
  ASSERT_EQ(id, firstID);
  editor* second = w.rt().states.find(id)->editor.get();
  EXPECT_NE(first, second);
  EXPECT_EQ(second->String(), "str");
  EXPECT_EQ(second->document, nullptr);
}

}  // namespace
}  // namespace ruvo::ui

namespace ruvo::ui {
namespace {

// A single-line editor laid out by the test font: every rune is 5 points
// wide at size 10.
struct laidOut {
  // Declared before the fixture, so the text system is destroyed after the editor that holds one
  // of its layouts.
  std::unique_ptr<text::System> sys = text::newTestSystem().first;
  fixture f;
  explicit laidOut(std::string_view s) : f(s) {
    text::Params p;
    p.Text = std::string(s);
    p.Style.Family = "Mono";
    p.Style.Size = 10;
    p.NoWrap = true;
    f.ed.layout = sys->Layout(p);
  }
  // One point past the rune's left edge, in the left half of its cell, so a press resolves to the
  // boundary before that rune: rune 2 gives x = 11 in the cell from 10 to 15.
  float x(int rune) const { return float(rune) * 5 + 1; }
};

TEST(MouseSelection, WordDragKeepsTheFirstWord) {
  laidOut l("alpha beta gamma");
  editor& ed = l.f.ed;
  // A double-click at rune 12 selects "gamma", 11 to 16. Dragging left of it moves the anchor to
  // its far end, 16, so the word stays selected while the caret jumps to the start of the word
  // under the pointer. Dragging back to the right restores 11 as the anchor.
  ed.press(2, 0, l.x(12), 5);
  EXPECT_EQ(std::pair(ed.anchor, ed.caret), std::pair(11, 16));
  struct Step {
    int at, anchor, caret;
  };
  for (Step s : {Step{7, 16, 6}, Step{1, 16, 0}, Step{13, 11, 16}, Step{3, 16, 0}}) {
    ed.drag(l.x(s.at), 5);
    EXPECT_EQ(std::pair(ed.anchor, ed.caret), std::pair(s.anchor, s.caret)) << s.at;
  }
}

TEST(MouseSelection, ClicksAndUnits) {
  laidOut l("alpha beta");
  editor& ed = l.f.ed;
  // Triple-click selects all; dragging keeps it.
  ed.press(3, 0, l.x(2), 5);
  EXPECT_EQ(std::pair(ed.anchor, ed.caret), std::pair(0, 10));
  ed.drag(l.x(4), 5);
  EXPECT_EQ(std::pair(ed.anchor, ed.caret), std::pair(0, 10));
  // A click places the caret; a drag extends from it; Shift-click extends.
  ed.press(1, 0, l.x(2), 5);
  EXPECT_EQ(std::pair(ed.anchor, ed.caret), std::pair(2, 2));
  ed.drag(l.x(7), 5);
  EXPECT_EQ(ed.selectionRange(), std::pair(2, 7));
  // The press reads its modifiers from this field, so it must be set beforehand. With Shift the
  // anchor stays at 2 and only the caret moves to 9.
  ed.pressMods = platform::ModShift;
  ed.press(1, 0, l.x(9), 5);
  EXPECT_EQ(ed.selectionRange(), std::pair(2, 9));
  EXPECT_TRUE(ed.dragging);
  // Other buttons select nothing.
  ed.pressMods = 0;
  ed.press(1, 1, l.x(0), 5);
  EXPECT_EQ(ed.selectionRange(), std::pair(2, 9));
  // An edit ends the drag.
  ed.insert("x");
  EXPECT_FALSE(ed.dragging);
  // Before any layout nothing happens.
  fixture bare("abc");
  // Without a layout a point cannot be turned into a position, so the caret stays at 3, where the
  // fixture put it.
  bare.ed.press(1, 0, 1, 1);
  EXPECT_FALSE(bare.ed.dragging);
  EXPECT_EQ(bare.ed.caret, 3);
}

TEST(MouseSelection, CompositionIsCommittedAndSkipped) {
  laidOut l("ab");
  editor& ed = l.f.ed;
  ed.caret = ed.anchor = 1;
  // The composition sits at the caret and takes layout positions 1 to 4. Anything inside it maps
  // back to the caret, 1; past it, three runes are subtracted, so 5 becomes 2, and toLayout() adds
  // them again.
  ed.compose = "xyz";
  // The layout holds "axyzb" once re-shaped; here the press commits first.
  EXPECT_EQ(ed.fromLayout(3), 1);
  EXPECT_EQ(ed.fromLayout(5), 2);
  EXPECT_EQ(ed.toLayout(2), 5);
  ed.press(1, 0, l.x(2), 5);
  EXPECT_EQ(ed.String(), "axyzb");
  EXPECT_EQ(ed.compose, "");
}

}  // namespace
}  // namespace ruvo::ui

namespace ruvo::ui {
namespace {

TEST(TextClient, BoundsAndIndexThroughTheLayout) {
  clientFixture f("xe\u0301yz");
  // Without a layout there is no answer.
  f.ed().layout.reset();
  EXPECT_FALSE(f.client->BoundsForRange({0, 1}).Found);
  EXPECT_EQ(f.client->IndexForPoint(1, 1), (std::pair<int64_t, bool>{0, false}));
  text::Params p;
  p.Text = "xe\u0301yz";
  p.Style.Family = "Mono";
  p.Style.Size = 10;
  p.NoWrap = true;
  f.ed().layout = f.w.sys->Layout(p);
  // Three units asked: the first cluster only, e with its accent.
  platform::TextInputClient::Bounds b = f.client->BoundsForRange({1, 4});
  EXPECT_TRUE(b.Found);
  EXPECT_EQ(b.Actual, (platform::TextRange{1, 3}));
  // The accent shares the cell of its "e", so the cluster spans 5 to 10 and "y" begins at 10.
  EXPECT_EQ(b.Rect.X, 5);
  EXPECT_EQ(b.Rect.W, 5);
  // An empty range gives the caret rectangle there.
  b = f.client->BoundsForRange({3, 3});
  EXPECT_EQ(b.Actual, (platform::TextRange{3, 3}));
  EXPECT_EQ(b.Rect.X, 10);
  EXPECT_EQ(b.Rect.W, 1);
  EXPECT_EQ(f.client->IndexForPoint(1, 5), (std::pair<int64_t, bool>{0, true}));
  // The four cells end at x = 20, so a point at 24 gives the end of the text. That is offset 5,
  // not 4, because the accent is a unit of its own.
  EXPECT_EQ(f.client->IndexForPoint(24, 5), (std::pair<int64_t, bool>{5, true}));
}

}  // namespace
}  // namespace ruvo::ui
