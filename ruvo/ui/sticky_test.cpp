// Sticky elements: one axis of the shift, headers in a scrolled column, and
// hits on a sticky header over the rows beneath it.
#include <gtest/gtest.h>

#include <algorithm>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/scroll.h"

namespace ruvo::ui {
namespace {

using K = platform::SurfaceEventKind;

TEST(Sticky, OneAxis) {
  struct Case {
    const char* name;
    double lo, hi, ms, me, clo, chi, vlo, vhi;
    bool hasS, hasE, rtl;
    double want;
  } cases[] = {
      {"in place", 50, 70, 0, 0, 0, 300, 0, 100, true, false, false, 0},
      {"pushed to the top", -50, -30, 0, 0, -100, 200, 0, 100, true, false, false, 50},
      {"carried off by the parent's end", -290, -270, 0, 0, -300, 0, 0, 100, true, false, false, 270},
      {"parent end within its height", -300, -280, 0, 0, -300, -10, 0, 100, true, false, false, 270},
      {"both insets, short viewport: the end wins", -10, 40, 0, 0, -100, 200, 0, 30, true, true, false, -10},
      {"margins capped by the room", -50, -30, 30, 0, -60, 200, 0, 100, true, false, false, 60},
      {"right to left: the start (left) wins", -10, 40, 0, 0, -100, 200, 0, 30, true, true, true, 10},
      {"bottom inset holds it up", 150, 170, 0, 0, 0, 300, 0, 100, false, true, false, -70},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stick(c.lo, c.hi, c.ms, c.me, c.clo, c.chi, c.vlo, c.vhi, c.hasS, c.hasE, c.rtl), c.want) << c.name;
}

struct Column {
  Window w{200, 100};
  ScrollState s;
  uint64_t header = 0, row = 0, popover = 0;
  float inset = 0;
  bool percent = false;
  // A row lifted by a z-index (its section commits in z order), an inner
  // sticky element inside the header, a popover over the header.
  bool lifted = false, nested = false, popup = false;
  void frame() {
    w.frame([this](Context& c) {
      Scroll(c).Size(200, 100).TrackScroll(&s).Children([&] {
        Box(c).Size(200, 300).Children([&] {
          Element h = Box(c).Size(200, 20).Sticky();
          if (percent)
            h.TopPercent(inset);
          else
            h.Top(inset);
          if (nested) h.Children([&] { Box(c).Size(20, 20).Sticky().Left(0); });
          header = h.ID();
          for (int i = 0; i < 14; i++) {
            Element r = Box(c).Size(200, 20);
            if (i == 2) row = r.ID();
            if (i == 10 && lifted) r.ZIndex(1);
          }
        });
        Box(c).Size(200, 300);
      });
      if (popup) Overlay(c, [&] { popover = Box(c).Size(100, 20).ID(); });
    });
  }
  float y(uint64_t id) { return w.rt().states.find(id)->y; }
};

TEST(Sticky, AHeaderStaysAtTheTopUntilItsSectionLeaves) {
  struct Case {
    float scroll, inset;
    bool percent;
    float want;  // y within the section
  } cases[] = {{0, 0, false, 0}, {50, 0, false, 50}, {270, 0, false, 270}, {290, 0, false, 280},
               {50, 10, true, 60}, {50, 5, false, 55}};
  for (const Case& k : cases) {
    Column f;
    f.inset = k.inset;
    f.percent = k.percent;
    f.frame();
    f.s.Y = k.scroll;
    f.frame();
    EXPECT_EQ(f.y(f.header), k.want) << k.scroll << " " << k.inset;
  }
}

TEST(Sticky, TheHeaderIsHitOverTheRowsBeneath) {
  Column f;
  f.frame();
  f.s.Y = 50;
  f.frame();
  // Row 2 lies at 60 … 80 in the section, −10 … 10 in the window, under the header.
  ASSERT_EQ(f.y(f.row), 60);
  std::vector<uint64_t> chain;
  f.w.peer().hitChain(chain, 50, 5);
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(chain.front(), f.header);
}

TEST(Sticky, RegionsEndUpLastInZOrderAndUnderTheOverlay) {
  struct Case {
    const char* name;
    bool lifted, nested, popup;
  } cases[] = {{"plain", false, false, false},
               {"a z-ordered section", true, false, false},
               {"a sticky element inside the header", false, true, false},
               {"both", true, true, false},
               {"a popover over the header", true, false, true}};
  for (const Case& k : cases) {
    Column f;
    f.lifted = k.lifted, f.nested = k.nested, f.popup = k.popup;
    f.frame();
    f.s.Y = 50;
    f.frame();
    ASSERT_EQ(f.y(f.row), 60) << k.name;
    // The paint order of the other regions is kept: the lifted row last.
    std::vector<uint64_t> order;
    for (const hit& h : f.w.rt().hits) order.push_back(h.st->id);
    auto at = [&](uint64_t id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
    std::vector<uint64_t> chain;
    f.w.peer().hitChain(chain, 150, 5);
    ASSERT_FALSE(chain.empty()) << k.name;
    if (k.popup) {
      // The overlay stays above; the header is still over the rows.
      EXPECT_EQ(order.back(), f.popover) << k.name;
      EXPECT_EQ(chain.front(), f.header) << k.name;
      chain.clear();
      f.w.peer().hitChain(chain, 50, 5);
      ASSERT_FALSE(chain.empty()) << k.name;
      EXPECT_EQ(chain.front(), f.popover) << k.name;
      continue;
    }
    EXPECT_EQ(chain.front(), f.header) << k.name;
    // The header's subtree is the tail of the list, the header first.
    size_t tail = k.nested ? 2 : 1;
    ASSERT_GE(order.size(), tail);
    EXPECT_EQ(order[order.size() - tail], f.header) << k.name;
    EXPECT_LT(at(f.row), ptrdiff_t(order.size() - tail)) << k.name;
  }
}

TEST(Sticky, RevealingAnElementBelowAStickyHeader) {
  Window w{200, 100};
  ScrollState s;
  bool ask = false;
  auto view = [&](Context& c) {
    Scroll(c).Size(200, 100).TrackScroll(&s).Children([&] {
      Box(c).Size(200, 20).Sticky().Top(0);
      Box(c).Size(200, 200);
      Element t = Box(c).Size(200, 20);
      if (ask) t.ScrollIntoView(ScrollIntoViewOptions{ScrollStart, ScrollNearest, nullptr});
      Box(c).Size(200, 400);
    });
  };
  w.frame(view);
  ask = true;
  w.frame(view);
  EXPECT_EQ(s.Y, 220);
}

}  // namespace
}  // namespace ruvo::ui
