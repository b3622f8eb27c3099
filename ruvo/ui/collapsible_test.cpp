/*
 * Checks the chevron's geometry, the timing of a collapsible panel and the keyboard walk of an
 * accordion. The interactive tests build real frames in a fixture window, set a click or deliver a
 * key between frames, and read the outcome from the next frame. Time moves only by the steps given
 * to the window's clock, so the points within the 200 ms animation are chosen by each test.
 */
#include "ruvo/ui/collapsible.h"

#include <gtest/gtest.h>

#include <chrono>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/path.h"

namespace ruvo::ui {
namespace {

using std::chrono::milliseconds;
namespace keys = platform::keys;

TEST(DisclosurePath, DirectionAndAngle) {
  struct Case {
    const char* name;
    bool rtl;
    float angle;
    float pts[3][2];
  } cases[] = {
      {"points right", false, 0, {{6, 4}, {10, 8}, {6, 12}}},
      {"points left in right to left", true, 0, {{10, 4}, {6, 8}, {10, 12}}},
      {"90 turns it down", false, 90, {{12, 6}, {8, 10}, {4, 6}}},
      {"right to left, 90 turns it down the other way", true, 90, {{4, 6}, {8, 10}, {12, 6}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Path p = disclosurePath(k.rtl, 0, 0, 16, 16, k.angle);
    ASSERT_EQ(p.cmds.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
      // The path is one MoveTo, op 0, followed by two LineTo, op 1.
      EXPECT_EQ(p.cmds[i].op, i == 0 ? 0 : 1);
      EXPECT_NEAR(p.cmds[i].pts[0].X, k.pts[i][0], 1e-4);
      EXPECT_NEAR(p.cmds[i].pts[0].Y, k.pts[i][1], 1e-4);
    }
  }
}

// A window whose collapsible panel holds a 40 point high box.
struct Panel {
  Window w{200, 200};
  bool open = false;
  uint64_t trigger = 0;
  bool changed = false, built = false;
  float height = -1;
  void frame(milliseconds d) {
    // The clock moves before the frame is built, so the frame sees the animation d later than the
    // one before.
    w.t->clock.Advance(d);
    w.frame([&](Context& c) {
      collapsibleParts p = CollapsibleBase(c, &open);
      trigger = p.Trigger.ID();
      // Taken in pass 0 only, so a later pass of the same frame cannot overwrite the report of the
      // click.
      if (w.rt().pass == 0) changed = nodeOf(p.Trigger)->st->changed;
      Element content = p.Panel([&] { Box(c).Size(100, 40); });
      built = content.Valid();
      // The wrapper's height while it clips, -1 once it no longer does.
      node* wrap = built ? nodeOf(content)->parent : nullptr;
      height = wrap && (wrap->flags & flagClipY) ? wrap->ls.height.v : -1;
    });
  }
};

TEST(Collapsible, OpensFromZeroOverTwoHundredMsAndStaysBuiltUntilClosed) {
  Panel f;
  f.frame(milliseconds(16));
  EXPECT_FALSE(f.built);
  node* t = nullptr;
  // Builds a trigger without a panel to read its role and widget name; f.trigger keeps the id from
  // the frame before.
  f.w.frame([&](Context& c) { t = nodeOf(CollapsibleBase(c, &f.open).Trigger); });
  EXPECT_EQ(t->role, RoleDisclosure);
  EXPECT_EQ(t->widget, "Collapsible");
  // A click opens it and reports a change.
  f.w.rt().states.find(f.trigger)->clicks = 1;
  f.frame(milliseconds(16));
  EXPECT_TRUE(f.open);
  EXPECT_TRUE(f.changed);
  // Opening starts in the pass after the click: the content was not built
  // before, so the first height is 0.
  ASSERT_TRUE(f.built);
  EXPECT_FLOAT_EQ(f.height, 0);
  // 84 ms is short of the 200 ms run, so the height lies strictly between 0 and 40.
  f.frame(milliseconds(84));
  EXPECT_GT(f.height, 0);
  EXPECT_LT(f.height, 40);
  // 84 + 150 = 234 ms is past the end of the run.
  f.frame(milliseconds(150));
  EXPECT_TRUE(f.built);
  EXPECT_EQ(f.height, -1);  // open and settled: no clip, its own height
  // Closing keeps it built while it shrinks, then builds nothing.
  f.open = false;
  f.frame(milliseconds(16));
  // Part way through closing: open is already false, and only the remaining progress keeps the
  // panel built.
  f.frame(milliseconds(100));
  EXPECT_TRUE(f.built);
  EXPECT_GT(f.height, 0);
  EXPECT_LT(f.height, 40);
  f.frame(milliseconds(150));
  f.frame(milliseconds(16));
  EXPECT_FALSE(f.built);
}

TEST(Accordion, ArrowsHomeAndEndMoveAmongTriggers) {
  struct Case {
    const char* name;
    int from;
    platform::Key key;
    int want;
  } cases[] = {
      {"down", 0, keys::Down, 1},   {"down on the last", 2, keys::Down, 2}, {"up", 2, keys::Up, 1},
      {"up on the first", 0, keys::Up, 0}, {"home", 2, keys::Home, 0},      {"end", 0, keys::End, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Window w(200, 200);
    accordionHeaders headers;
    bool open[3] = {};
    std::vector<uint64_t> ids;
    auto view = [&](Context& c) {
      // Cleared on each run of the view, so that ids holds one build's triggers however often the
      // view runs.
      ids.clear();
      accordionParts a = AccordionBase(c, &headers);
      a.Root.Children([&] {
        for (bool& o : open) ids.push_back(a.Item(&o).Trigger.ID());
      });
    };
    w.frame(view);
    w.frame(view);
    ASSERT_EQ(ids.size(), 3u);
    w.peer().focus(ids[size_t(k.from)]);
    // The key goes to the focused trigger and takes effect in the next frame, where Item looks it
    // up in the list of the build before.
    w.peer().deliver({ids[size_t(k.from)], 0, k.key, false, 0, false, false});
    w.frame(view);
    EXPECT_EQ(w.rt().focus.focused, ids[size_t(k.want)]);
    EXPECT_TRUE(w.rt().focus.focusVisible);
  }
}

}  // namespace
}  // namespace ruvo::ui
