// Column fit and toolbar overflow on records the test sets up (no toolkit
// constructor builds tables or overflowing toolbars).
#include <gtest/gtest.h>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/table.h"

namespace ruvo::ui {
namespace {

TEST(ColumnFit, CellsTakeTheWidestAndTheMapIsReplaced) {
  Window w{400, 200};
  TableLayout layout;
  layout.Order = {"name"};
  std::shared_ptr<tableFit> fit;
  std::vector<uint64_t> cells;
  auto view = [&](Context& c) {
    // A fit runs once and its done flag then stops it, so each build makes a new one. The layout
    // outlives the builds and carries the width from one to the next.
    fit = std::make_shared<tableFit>();
    fit->id = "name";
    fit->layout = &layout;
    fit->rt = enginePeer::build(c)->rt;
    cells.clear();
    Column(c).Children([&] {
      for (const char* t : {"ab", "abcdefgh", "abcd"}) {
        node* cell = nodeOf(Row(c).Grow(1).Children([&] { Text(c, t); }));
        // The cells share one fit, so whichever is measured first sizes the whole column.
        cell->sideFor<nodeWidgets>().colFit = fit;
        fit->cells.push_back(cell);
        cells.push_back(cell->id);
      }
    });
  };
  w.frame(view);
  ASSERT_TRUE(layout.Widths);
  float widest = layout.Widths->at("name");
  EXPECT_GT(widest, 0);
  ASSERT_EQ(cells.size(), 3u);
  for (uint64_t id : cells) EXPECT_EQ(w.rt().states.find(id)->w, widest);
  EXPECT_TRUE(w.rt().animating);
  // The same width again: the map stays and no frame is asked for.
  auto before = layout.Widths;
  w.frame(view);
  EXPECT_EQ(layout.Widths, before);
  EXPECT_FALSE(w.rt().animating);
}

// All items with their gaps take 50 + 10 + 50 + 10 + 110 + 10 + 50 = 290. At 280 d gives way to
// the 30 px button, which makes 270. At 250 the inner row goes as a whole, although c1 alone would
// fit. At 140 a, b and the button need 150, so b goes too. The first entry of the list never
// starts a group, as d shows at 280 and 250.
TEST(ToolbarOverflow, TheLastItemsMoveIntoTheListInOrder) {
  struct Case {
    float width;
    std::vector<std::string> overflow;
    std::vector<bool> groups;
    bool button;
  } cases[] = {
      {400, {}, {}, false},
      {280, {"d"}, {false}, true},
      {250, {"c1", "c2", "d"}, {false, false, true}, true},
      {140, {"b", "c1", "c2", "d"}, {false, true, false, true}, true},
  };
  for (const Case& k : cases) {
    Window w{400, 100};
    std::vector<toolbarItem> items;
    uint64_t button = 0;
    w.frame([&](Context& c) {
      node* bar = nodeOf(Row(c).Width(k.width).Gap(10));
      bar->sideFor<nodeWidgets>().overflow = &items;
      bar->Children([&] {
        auto item = [&](const char* name) {
          node* b = nodeOf(Box(c).Size(50, 20));
          b->flags |= flagClicks;
          b->label = name;
        };
        item("a");
        item("b");
        Row(c).Gap(10).Children([&] {
          item("c1");
          item("c2");
        });
        item("d");
        // Has to stay the last child, since layoutToolbar takes the last item as the overflow
        // button.
        button = nodeOf(Box(c).Size(30, 20))->id;
      });
    });
    std::vector<std::string> names;
    std::vector<bool> groups;
    for (const toolbarItem& it : items) names.push_back(it.label), groups.push_back(it.startsGroup);
    EXPECT_EQ(names, k.overflow) << k.width;
    EXPECT_EQ(groups, k.groups) << k.width;
    EXPECT_EQ(!w.rt().states.find(button)->invisible && w.rt().states.find(button)->w > 0, k.button) << k.width;
  }
}

}  // namespace
}  // namespace ruvo::ui
