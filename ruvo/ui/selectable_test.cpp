/*
 * Drives a test window with pointer and key events and checks the resulting selection, clipboard,
 * focus, scrolling and highlight. The tests build a small view, run a frame so that there is a
 * layout to hit, send events, and run more frames before looking at the results. Positions follow
 * from the fixed text size: x 30 is rune 6, and rows of a column lie 10 points apart. What a view
 * reads while it is being built trails the selection by a frame, so checks of it come after a
 * second frame.
 */
#include "ruvo/ui/selectable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/widgets.h"

namespace ruvo::ui {
namespace {

using K = platform::SurfaceEventKind;
constexpr platform::Modifiers Cmd = platform::ModCommand;
// C is reached by counting on from A, as the key handler does.
constexpr platform::Key KeyA = platform::keys::A, KeyC = platform::keys::A + 2;

// A window driven by surface events; texts are 10-point (5 points a rune,
// 10-point lines).
struct Sel : Window {
  // Wide enough that the short texts here stay on one line each.
  Sel() : Window(300, 200) {}
  void send(platform::SurfaceEvent e) { t->Event(e); }
  void pointer(K kind, float x, float y, int64_t clicks = 1, platform::Modifiers m = 0) {
    platform::SurfaceEvent e;
    e.Kind = kind;
    e.X = x, e.Y = y, e.Clicks = clicks, e.Mods = m;
    send(e);
  }
  // Sends press and release without a frame between, so several keys in a row act on the selection
  // directly.
  void key(platform::Modifiers m, platform::Key k) {
    platform::SurfaceEvent e;
    e.Kind = K::KeyDown;
    e.Mods = m, e.Key = k;
    send(e);
    e.Kind = K::KeyUp;
    send(e);
  }
  void drag(float x0, float y0, float x1, float y1) {
    pointer(K::PointerPress, x0, y0);
    // A frame after each step lets the commit take in the press, the move and the release one by
    // one.
    frame(view);
    pointer(K::PointerMove, x1, y1);
    frame(view);
    pointer(K::PointerRelease, x1, y1);
    frame(view);
    // The view reads the selection while it is built, before that frame's commit writes it, so one
    // more build is needed to see the final state.
    frame(view);
  }
};

// A selectable column: three paragraphs with an unselectable code block
// between the first and the second.
struct Doc {
  // The rows start at y 0, 10, 20 and 30, so a y of 25 hits "gamma delta" and 35 hits "omega".
  std::vector<std::string> texts = {"alpha beta", "code", "gamma delta", "omega"};
  std::vector<SelectedText> selected;
  uint64_t box = 0;
  std::vector<uint64_t> ids;
  void operator()(Context& c) {
    // The view runs again for every frame, so the ids of the build before must go.
    ids.clear();
    Element b = Column(c).Selectable().Children([&] {
      for (size_t i = 0; i < texts.size(); i++) {
        Element t = Text(c, texts[i]).FontSize(10);
        if (i == 1) t.Unselectable();
        ids.push_back(t.ID());
      }
    });
    box = b.ID();
    selected = b.SelectedTexts();
  }
};

TEST(SelectableText, DragAcrossTextsAndCopyJoinsThemByLines) {
  Sel w;
  Doc d;
  w.view = [&](Context& c) { d(c); };
  w.frame(w.view);
  // From "alpha |beta" into "ome|ga", over the code block.
  w.drag(30, 5, 15, 35);
  // x 30 is rune 6 of the first text and x 15 is rune 3 of the last. The unselectable row between
  // them yields no part, although the drag passes over it.
  ASSERT_EQ(d.selected.size(), 3u);
  EXPECT_EQ(d.selected[0], (SelectedText{d.ids[0], "alpha beta", 6, 10}));
  EXPECT_EQ(d.selected[1], (SelectedText{d.ids[2], "gamma delta", 0, 11}));
  EXPECT_EQ(d.selected[2], (SelectedText{d.ids[3], "omega", 0, 3}));
  w.key(Cmd, KeyC);
  EXPECT_EQ(w.host().clipboard, "beta\ngamma delta\nome");
  // The pressed text took focus; the texts' editors hold their parts.
  EXPECT_EQ(w.rt().focus.focused, d.ids[0]);
  // A text in the middle of the selection is taken whole, so its caret is at its length.
  EXPECT_EQ(w.rt().states.find(d.ids[2])->editor->caret, 11);
}

TEST(SelectableText, CopyDataOfTheBoxBuildsTheClipboard) {
  Sel w;
  Doc d;
  std::vector<SelectedText> given;
  w.view = [&](Context& c) {
    Column(c).Selectable().CopyData([&](const std::vector<SelectedText>& parts) {
      given = parts;
      std::string s;
      // Parts carry the whole text and offsets; for this ASCII text the rune offsets can serve as
      // byte offsets.
      for (const SelectedText& p : parts) s += "[" + p.Text.substr(size_t(p.Start), size_t(p.End - p.Start)) + "]";
      return transfer::TextData(s);
    }).Children([&] {
      Text(c, "alpha beta").FontSize(10);
      Text(c, "gamma").FontSize(10);
    });
  };
  w.frame(w.view);
  // Ends in the second row at rune 2, hence "ga".
  w.drag(30, 5, 10, 15);
  w.key(Cmd, KeyC);
  EXPECT_EQ(w.host().clipboard, "[beta][ga]");
  ASSERT_EQ(given.size(), 2u);
  EXPECT_EQ(given[1].Text, "gamma");
}

TEST(SelectableText, DoubleClickThenDragBackSelectsWholeWords) {
  Sel w;
  uint64_t id = 0;
  w.view = [&](Context& c) { id = Text(c, "one two three four").FontSize(10).Selectable().ID(); };
  w.frame(w.view);
  // The second press of a double click on "three", then back into "two".
  w.pointer(K::PointerPress, 50, 5);
  w.pointer(K::PointerRelease, 50, 5);
  // The click count of 2 sets the word unit; x 50 is rune 10, inside "three" at 8 to 13.
  w.pointer(K::PointerPress, 50, 5, 2);
  w.frame(w.view);
  EXPECT_EQ(w.rt().sel.anchor.at, 8);
  EXPECT_EQ(w.rt().sel.caret.at, 13);
  // x 27 falls in "two", which spans 4 to 7. The selection must reach its start and still hold all
  // of "three".
  w.pointer(K::PointerMove, 27, 5);
  w.frame(w.view);
  w.pointer(K::PointerRelease, 27, 5, 2);
  w.frame(w.view);
  // The editor holds the range in forward order, 4 to 13, though the drag went backward and the
  // group's own anchor is at 13.
  const editor& ed = *w.rt().states.find(id)->editor;
  EXPECT_EQ(ed.anchor, 4);
  EXPECT_EQ(ed.caret, 13);
}

TEST(SelectableText, StreamingKeepsTheSelectionAReplacedStartClearsIt) {
  Sel w;
  Doc d;
  w.view = [&](Context& c) { d(c); };
  w.frame(w.view);
  // Ends in the "gamma delta" row at rune 3, so the text that changes next holds the selection's
  // end.
  w.drag(30, 5, 15, 25);
  ASSERT_EQ(d.selected.size(), 2u);
  d.texts[2] += " epsilon";  // streaming in at the end
  w.frame(w.view);
  w.frame(w.view);
  ASSERT_EQ(d.selected.size(), 2u);
  EXPECT_EQ(d.selected[1].Text, "gamma delta epsilon");
  // The added text stays outside the selection, as the old end offset is kept.
  EXPECT_EQ(d.selected[1].End, 3);
  // A different first letter means the old text is no longer a prefix, so the offsets cannot be
  // trusted and the selection goes.
  d.texts[2] = "Gamma delta epsilon";
  w.frame(w.view);
  w.frame(w.view);
  EXPECT_TRUE(d.selected.empty());
  EXPECT_EQ(w.rt().sel.scope, 0u);
}

TEST(SelectableText, SelectAllAndCopyFromTheKeyboard) {
  Sel w;
  Doc d;
  w.view = [&](Context& c) { d(c); };
  w.frame(w.view);
  // A known content shows that copying an empty selection writes nothing, not even an empty
  // string.
  w.host().clipboard = "before";
  // A click puts an empty selection at the point and focuses the text.
  w.pointer(K::PointerPress, 10, 25);
  w.pointer(K::PointerRelease, 10, 25);
  w.frame(w.view);
  EXPECT_EQ(w.rt().focus.focused, d.ids[2]);
  w.key(Cmd, KeyC);
  EXPECT_EQ(w.host().clipboard, "before");
  w.key(Cmd, KeyA);
  w.frame(w.view);
  w.frame(w.view);
  // The code block is left out of select-all as well.
  ASSERT_EQ(d.selected.size(), 3u);
  w.key(Cmd, KeyC);
  EXPECT_EQ(w.host().clipboard, "alpha beta\ngamma delta\nomega");
}

TEST(SelectableText, AButtonInsideKeepsItsPress) {
  Sel w;
  int clicks = 0;
  w.view = [&](Context& c) {
    Column(c).Selectable().Children([&] {
      Text(c, "before").FontSize(10);
      if (Button(c, "ok").Size(40, 20).Clicked()) clicks++;
    });
  };
  w.frame(w.view);
  // The text row is 10 high, so the 20-high button below it has its middle at y 20.
  w.pointer(K::PointerPress, 10, 20);
  w.pointer(K::PointerRelease, 10, 20);
  w.frame(w.view);
  EXPECT_EQ(clicks, 1);
  // The press must not have begun a selection in the box around the button.
  EXPECT_EQ(w.rt().sel.scope, 0u);
}

TEST(SelectableText, HighlightShowsOnlyInAFocusedWindow) {
  struct Case {
    std::string name;
    bool windowFocused;
    float toX;
    size_t fills;
  };
  // The end x doubles as the choice of row: 15 ends the drag in the third row and so gives two
  // parts, while 30 ends it where it began and selects nothing.
  const Case cases[] = {
      {"focused: one rectangle per text part", true, 15, 2},
      {"unfocused window", false, 15, 0},
      {"an empty selection", true, 30, 0},
  };
  for (const Case& k : cases) {
    Sel w;
    Doc d;
    w.view = [&](Context& c) { d(c); };
    w.frame(w.view);
    w.drag(30, 5, k.toX, k.toX == 30 ? 5 : 25);
    // Focus changes after the drag, so the selection exists in each case and just its display
    // differs.
    w.peer().windowFocused(k.windowFocused);
    w.frame(w.view);
    size_t n = 0;
    // Counts fills in the theme's selection colour, one for each selected line part.
    for (const scene::Op& op : w.rt().scene.Ops)
      if (op.Kind == scene::KindFill && op.Color == LightTheme().Selection) n++;
    EXPECT_EQ(n, k.fills) << k.name;
  }
}

TEST(SelectableText, ArrowsMoveTheCaretAcrossTexts) {
  Sel w;
  Doc d;
  d.texts = {"alpha beta", "code", "gamma delta", "omega"};
  w.view = [&](Context& c) { d(c); };
  w.frame(w.view);
  // A click after "alp" in the first text, then Shift+Down twice: into the
  // next selectable text (over the code block), then the last, at the
  // same x.
  w.pointer(K::PointerPress, 15, 5);
  w.pointer(K::PointerRelease, 15, 5);
  w.frame(w.view);
  w.key(platform::ModShift, platform::keys::Down);
  EXPECT_EQ(w.rt().sel.caret, (textPoint{d.ids[2], 3}));
  w.key(platform::ModShift, platform::keys::Down);
  EXPECT_EQ(w.rt().sel.caret, (textPoint{d.ids[3], 3}));
  // Down from the last text goes to its end.
  w.key(platform::ModShift, platform::keys::Down);
  EXPECT_EQ(w.rt().sel.caret, (textPoint{d.ids[3], 5}));
  // Cmd+Up: the start of the scope's first text.
  w.key(platform::ModShift | platform::ModCommand, platform::keys::Up);
  EXPECT_EQ(w.rt().sel.caret, (textPoint{d.ids[0], 0}));
  // Down keeps the caret's x (the start); Left at a text's start goes to
  // the end of the text before it, Right at its end to the next one's start.
  w.key(0, platform::keys::Down);
  EXPECT_EQ(w.rt().sel.caret, (textPoint{d.ids[2], 0}));
  w.key(0, platform::keys::Left);
  EXPECT_EQ(w.rt().sel.caret, (textPoint{d.ids[0], 10}));
  w.key(0, platform::keys::Right);
  EXPECT_EQ(w.rt().sel.caret, (textPoint{d.ids[2], 0}));
  w.key(0, platform::keys::Right);
  EXPECT_EQ(w.rt().sel.caret, (textPoint{d.ids[2], 1}));
  // The anchor never moved.
  EXPECT_EQ(w.rt().sel.anchor, (textPoint{d.ids[0], 3}));

  w.frame(w.view);
  w.frame(w.view);
  // The selection runs from rune 3 of the first text to rune 1 of the third. The key moves sent no
  // frames, so two are run before the view's copy is read.
  ASSERT_EQ(d.selected.size(), 2u);
  EXPECT_EQ(d.selected[0], (SelectedText{d.ids[0], "alpha beta", 3, 10}));
}

TEST(SelectableText, SecondaryPressKeepsOrCollapsesTheSelection) {
  struct Case {
    std::string name;
    float x, y;
    bool windowFocused;
    bool kept;
  };
  // The selection covers runes 6 to 10, which is x 30 to 50. x 40 is rune 8 inside it, x 50 is its
  // very end and still counts, and x 10 is rune 2 outside.
  const Case cases[] = {
      {"inside the selection", 40, 5, true, true},
      {"at its end", 50, 5, true, true},
      {"outside", 10, 5, true, false},
      {"inside, in an unfocused window", 40, 5, false, false},
  };
  for (const Case& k : cases) {
    Sel w;
    Doc d;
    w.view = [&](Context& c) { d(c); };
    w.frame(w.view);
    w.drag(30, 5, 50, 5);  // "beta"
    ASSERT_EQ(d.selected.size(), 1u) << k.name;
    w.peer().windowFocused(k.windowFocused);
    platform::SurfaceEvent e;
    e.Kind = K::PointerPress;
    // Button 1 makes this the secondary press.
    e.X = k.x, e.Y = k.y, e.Button = 1, e.Clicks = 1;
    w.send(e);
    e.Kind = K::PointerRelease;
    w.send(e);
    w.frame(w.view);
    w.frame(w.view);
    EXPECT_EQ(!d.selected.empty(), k.kept) << k.name;
    if (!k.kept) {
      // A dropped selection collapses to the pressed rune: x 10 gives 2 and x 40 gives 8.
      EXPECT_EQ(w.rt().sel.caret.at, int(k.x / 5)) << k.name;
    }
    // The text holds focus whether or not the selection was kept.
    EXPECT_EQ(w.rt().focus.focused, d.ids[0]) << k.name;
  }
}

TEST(SelectableText, TabStillLeavesAFocusedText) {
  Sel w;
  uint64_t text = 0, button = 0;
  w.view = [&](Context& c) {
    text = Text(c, "words here").FontSize(10).Selectable().ID();
    button = Button(c, "ok").ID();
  };
  w.frame(w.view);
  w.pointer(K::PointerPress, 10, 5);
  w.pointer(K::PointerRelease, 10, 5);
  w.frame(w.view);
  ASSERT_EQ(w.rt().focus.focused, text);
  // Tab is not a caret key, so the text's key handler declines it and focus can move on.
  w.key(0, platform::keys::Tab);
  w.frame(w.view);
  EXPECT_EQ(w.rt().focus.focused, button);
}

TEST(SelectableText, DraggingNearAnEdgeScrolls) {
  Sel w;
  uint64_t scroll = 0;
  w.view = [&](Context& c) {
    scroll = Scroll(c)
                 .Height(100)
                 .Children([&] {
                   Column(c).Selectable().Children([&] {
                     // Forty rows of 10 points in a box 100 high leave ample room to scroll down.
                     for (int i = 0; i < 40; i++) Text(c, "line " + std::to_string(i)).FontSize(10);
                   });
                 })
                 .ID();
  };
  w.frame(w.view);
  w.pointer(K::PointerPress, 5, 5);
  w.frame(w.view);
  const state* st = w.rt().states.find(scroll);
  ASSERT_TRUE(st);
  // The press at y 5 is already in the top zone and asks to scroll up, but the content is at its
  // top and stays at 0.
  EXPECT_EQ(st->scrollY, 0);
  // Resting 10 points above the bottom edge: 11 points a frame.
  w.pointer(K::PointerMove, 5, 90);
  w.frame(w.view);
  // 90 is 10 points from the bottom of a 100-point box, and (32 - 10) / 2 = 11.
  EXPECT_EQ(st->scrollY, 11);
  w.frame(w.view);
  EXPECT_EQ(st->scrollY, 22);
  // Below the edge: 16 points a frame.
  w.pointer(K::PointerMove, 5, 130);
  w.frame(w.view);
  // The step is capped at 16 however far below the edge the pointer is: 22 + 16 = 38.
  EXPECT_EQ(st->scrollY, 38);
  // The selection grew with the content scrolled under the pointer.
  EXPECT_GT(w.rt().sel.caret.id, 0u);
  // The pointer now rests over a later row than the one pressed, so the two ends are in different
  // texts.
  EXPECT_NE(w.rt().sel.caret.id, w.rt().sel.anchor.id);
  // Released: no more scrolling.
  w.pointer(K::PointerRelease, 5, 130);
  w.frame(w.view);
  w.frame(w.view);
  EXPECT_EQ(st->scrollY, 38);
}

TEST(Inline, FocusRingAroundEachFragmentOfAFocusedChild) {
  Window w(400, 200);
  uint64_t child = 0;
  w.frame([&](Context& c) {
    // At 14 points a rune is 7 wide, so 70 points hold ten. "aaaa bbbb" takes nine and "cccc"
    // wraps, which splits the child into two fragments.
    Text(c, "aaaa ").FontSize(14).Width(70).Children([&] { child = Text(c, "bbbb cccc").Focusable().ID(); });
  });
  w.peer().focus(child);
  w.peer().focusVisible(true);
  w.frame(w.view);
  int rings = 0;
  // Each fragment is expected to draw its own ring, found by its border colour.
  for (const scene::Op& op : w.rt().scene.Ops)
    if (op.Kind == scene::KindFill && op.BorderColor == LightTheme().Focus) rings++;
  EXPECT_EQ(rings, 2);
}

}  // namespace
}  // namespace ruvo::ui
