/*
 * Drives the selection gesture calls with made-up mouse events on a 12 by 5 terminal and compares
 * the text they select. The fixture writes the text once and creates one reusable event per event
 * type. Press and Drag fill in their event's options and hand it to Apply, which feeds the gesture
 * and formats the resulting selection. The gesture object carries the click series and the drag
 * from call to call, so the order and timestamps of the calls matter.
 */
#include <gtest/gtest.h>

#include "compat/ghostty-vt/vt_fixture.h"

namespace {

using vttest::Term;

// gtest runs TearDown even after a fatal failure in SetUp, so g and ev start out null rather than
// indeterminate.
class Gesture : public ::testing::Test {
 protected:
  void SetUp() override {
    t.Write("hello brave world\r\nsecond line");  // 12 columns: "hello brave " wraps onto "world"
    ASSERT_EQ(ghostty_selection_gesture_new(nullptr, &g), 0);
    // The index doubles as the event type: 0 press, 1 release, 2 drag, 3 tick.
    for (int type = 0; type < 4; ++type) ASSERT_EQ(ghostty_selection_gesture_event_new(nullptr, &ev[type], type), 0);
    uint64_t interval = 500000000;
    double distance = 5;
    ghostty_selection_gesture_event_set(ev[0], 4, &interval);
    ghostty_selection_gesture_event_set(ev[0], 2, &distance);
  }
  void TearDown() override {
    for (auto* e : ev) ghostty_selection_gesture_event_free(e);
    // Takes the terminal, so it must run before t is destroyed, which happens after TearDown.
    ghostty_selection_gesture_free(g, t.t);
  }
  GhosttyGridRef Cell(uint16_t x, uint32_t y) {
    GhosttyGridRef ref{sizeof ref, nullptr, 0, 0};
    GhosttyPoint p{};
    p.tag = GHOSTTY_POINT_VIEWPORT;
    p.value.coordinate = {x, y};
    EXPECT_EQ(ghostty_terminal_grid_ref(t.t, p, &ref), 0);
    return ref;
  }
  // The selected text, or "<none>".
  std::string Press(uint16_t x, uint32_t y, uint64_t time) {
    GhosttyGridRef ref = Cell(x, y);
    // Cells count as 10 by 20 pixels: cell (7, 0) gives (75, 5).
    GhosttySurfacePosition pos{x * 10.0 + 5, y * 20.0 + 5};
    ghostty_selection_gesture_event_set(ev[0], 0, &ref);
    ghostty_selection_gesture_event_set(ev[0], 1, &pos);
    ghostty_selection_gesture_event_set(ev[0], 3, &time);
    return Apply(ev[0]);
  }
  std::string Drag(uint16_t x, uint32_t y, bool rect = false) {
    GhosttyGridRef ref = Cell(x, y);
    GhosttySurfacePosition pos{x * 10.0 + 5, y * 20.0 + 5};
    GhosttySelectionGestureGeometry geo{12, 10, 0, 60};
    ghostty_selection_gesture_event_set(ev[2], 0, &ref);
    ghostty_selection_gesture_event_set(ev[2], 1, &pos);
    ghostty_selection_gesture_event_set(ev[2], 8, &geo);
    ghostty_selection_gesture_event_set(ev[2], 7, &rect);
    return Apply(ev[2]);
  }
  std::string Apply(GhosttySelectionGestureEvent e) {
    GhosttySelection sel{};
    sel.size = sizeof sel;
    // Failure here means "nothing selected", as after a single click.
    if (ghostty_selection_gesture_event(g, t.t, e, &sel) != 0) return "<none>";
    GhosttyTerminalSelectionFormatOptions o{sizeof o, GHOSTTY_FORMAT_PLAIN, true, true, &sel};
    uint8_t* p = nullptr;
    size_t n = 0;
    if (ghostty_terminal_selection_format_alloc(t.t, nullptr, o, &p, &n) != 0) return "<error>";
    std::string s(reinterpret_cast<char*>(p), n);
    ghostty_free(nullptr, p, n);
    return s;
  }
  Term t{12, 5};
  GhosttySelectionGesture g = nullptr;
  GhosttySelectionGestureEvent ev[4] = {};
};

TEST_F(Gesture, ClicksSelectCellsWordsAndLines) {
  EXPECT_EQ(Press(7, 0, 1000), "<none>");
  EXPECT_EQ(Press(7, 0, 2000), "brave");                    // double click: the word
  EXPECT_EQ(Press(7, 0, 3000), "hello brave world");        // triple: the line across its soft wrap
  EXPECT_EQ(Press(7, 0, 3000 + 600000000), "<none>");       // too late: a new single click
  EXPECT_EQ(Press(1, 1, 4000000000), "<none>");
  EXPECT_EQ(Press(1, 1, 4000000001), "world");              // the word the wrap carried to the next row
}

TEST_F(Gesture, DragsGrowTheSelection) {
  Press(1, 0, 1000);
  EXPECT_EQ(Drag(1, 0), "<none>");  // not beyond the drag distance yet
  // 30 pixels from the press at x 15 to x 45, past the distance of 5.
  EXPECT_EQ(Drag(4, 0), "ello");
  EXPECT_EQ(Drag(2, 2), "ello brave world\nsec");
  bool dragged = false;
  ghostty_selection_gesture_get(g, t.t, 1, &dragged);
  EXPECT_TRUE(dragged);

  // Dragging after a double click grows by words.
  Press(7, 0, 5000000000);
  Press(7, 0, 5000000001);
  EXPECT_EQ(Drag(2, 2), "brave world\nsecond");

  // Past the bottom of the view asks for autoscroll downwards.
  GhosttySurfacePosition below{5, 500};
  // Changes the position alone; cell and geometry remain from the last Drag. y 500 lies below the
  // 60 pixel high screen.
  ghostty_selection_gesture_event_set(ev[2], 1, &below);
  Apply(ev[2]);
  int32_t dir = 0;
  ghostty_selection_gesture_get(g, t.t, 2, &dir);
  EXPECT_EQ(dir, 2);
  ghostty_selection_gesture_event_set(ev[1], 0, nullptr);
  Apply(ev[1]);
  ghostty_selection_gesture_get(g, t.t, 2, &dir);
  EXPECT_EQ(dir, 0);
}

}  // namespace
