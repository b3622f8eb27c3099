// Focus scopes: what a modal element does to focus, where a popover's
// elements fall in Tab order, presses outside nested overlays, and focus
// returning to the element that opened an overlay.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {
namespace {

using K = platform::SurfaceEventKind;
namespace keys = platform::keys;
constexpr platform::Modifiers Shift = platform::ModShift;

struct Scoped : Window {
  Scoped() : Window(200, 300) {}
  void send(platform::SurfaceEvent e) { t->Event(e); }
  void key(platform::Modifiers m, platform::Key k) {
    platform::SurfaceEvent e;
    e.Kind = K::KeyDown;
    e.Mods = m, e.Key = k;
    send(e);
    e.Kind = K::KeyUp;
    send(e);
    t->settle();
  }
  void point(K kind, float x, float y) {
    platform::SurfaceEvent e;
    e.Kind = kind;
    e.X = x, e.Y = y, e.Clicks = 1;
    send(e);
  }
  uint64_t focused() { return rt().focus.focused; }
};

// A modal element opening while focus is on "behind": where focus goes, and
// which element is the modal and its layer.
TEST(Scopes, AModalTakesFocusOnlyWhenItCan) {
  enum Shape { Dialog, Empty, HiddenModal, TwoModals, NotInOverlay };
  struct tc {
    const char *name;
    Shape shape;
    const char *focus; // named element focused after the first commit
    bool modal, layer; // "modal" is the modal, "layer" its overlay child
  } cases[] = {
      {"a dialog takes focus to its first element", Dialog, "first", true,
       true},
      {"no focusable content: focus stays", Empty, "behind", true, true},
      {"a hidden modal is none", HiddenModal, "behind", false, false},
      {"of two modals the later one wins", TwoModals, "later", true, true},
      {"a modal outside the overlay has no layer", NotInOverlay, "first", true,
       false},
  };
  for (const auto &cs : cases) {
    SCOPED_TRACE(cs.name);
    Scoped w;
    bool open = false;
    std::map<std::string, uint64_t> id;
    auto name = [&](const char *n, Element e) {
      id[n] = e.ID();
      return e;
    };
    // The dialog's first element lies below its scrolled viewport, so a
    // focus that scrolled it into view would move the viewport.
    auto dialog = [&](Context &c) {
      name("scroller", Scroll(c).Size(100, 50).Children([&] {
        name("modal", Box(c).Modal().Children([&] {
          Box(c).Size(10, 150);
          if (cs.shape != Empty)
            name("first", Box(c).Size(10, 10).Focusable());
          if (cs.shape != Empty)
            Box(c).Size(10, 10).Focusable();
        }));
      }));
    };
    w.frame([&](Context &c) {
      name("behind", Box(c).Size(10, 10).Focusable());
      if (!open)
        return;
      if (cs.shape == NotInOverlay)
        return dialog(c);
      Overlay(c, [&] {
        switch (cs.shape) {
        case HiddenModal:
          Box(c).Hidden(true).Children(
              [&] { name("layer", Box(c).Children([&] { dialog(c); })); });
          break;
        case TwoModals:
          name("earlier", Box(c).Modal().Children(
                              [&] { Box(c).Size(10, 10).Focusable(); }));
          name("layer", Box(c).Modal().Children([&] {
            name("later", Box(c).Size(10, 10).Focusable());
          }));
          id["modal"] = id["layer"];
          break;
        default:
          name("layer", Box(c).Children([&] { dialog(c); }));
        }
      });
    });
    w.peer().focus(id["behind"]);
    open = true;
    w.t->settle();
    auto f = w.rt();
    EXPECT_EQ(f.focus.focused, id[cs.focus]);
    EXPECT_EQ(f.focus.modal, cs.modal ? id["modal"] : 0u);
    EXPECT_EQ(f.focus.modalLayer, cs.layer ? id["layer"] : 0u);
    if (id.count("scroller") && cs.shape != HiddenModal) {
      EXPECT_EQ(f.states.find(id["scroller"])->scrollY, 0);
    }
  }
}

// Tab order with popovers: anchors "before" < "anchor" < "after" in the page,
// the popover's "p1" and "p2" in the overlay, a nested popover's "n1"
// attached to "p1".
TEST(Scopes, TabThroughPopovers) {
  struct tc {
    const char *name;
    bool anchorFocusable, nested;
    std::vector<std::string> order;
  } cases[] = {
      {"a popover follows its anchor",
       true,
       false,
       {"before", "anchor", "p1", "p2", "after"}},
      {"an anchor that takes no focus leaves it in place",
       false,
       false,
       {"before", "after", "p1", "p2"}},
      {"a nested popover follows its own anchor",
       true,
       true,
       {"before", "anchor", "p1", "n1", "p2", "after"}},
  };
  for (const auto &cs : cases) {
    SCOPED_TRACE(cs.name);
    Scoped w;
    std::map<std::string, uint64_t> id;
    w.frame([&](Context &c) {
      id["before"] = Box(c).Size(10, 10).Focusable().ID();
      Element anchor = Box(c).Size(10, 10);
      if (cs.anchorFocusable)
        anchor.Focusable();
      id["anchor"] = anchor.ID();
      id["after"] = Box(c).Size(10, 10).Focusable().ID();
      Overlay(c, [&] {
        Element p1;
        Box(c).AttachTo(anchor, AnchorBottom, AnchorTop).Children([&] {
          p1 = Box(c).Size(10, 10).Focusable();
          id["p1"] = p1.ID();
          id["p2"] = Box(c).Size(10, 10).Focusable().ID();
        });
        if (cs.nested)
          Box(c).AttachTo(p1, AnchorRight, AnchorLeft).Children([&] {
            id["n1"] = Box(c).Size(10, 10).Focusable().ID();
          });
      });
    });
    std::vector<uint64_t> want;
    for (const auto &n : cs.order)
      want.push_back(id[n]);
    EXPECT_EQ(w.rt().focus.focusOrder, want);
    // Tab walks that order; Shift+Tab walks it back.
    w.peer().focus(want[0]);
    for (size_t i = 1; i < want.size(); i++) {
      w.key(0, keys::Tab);
      EXPECT_EQ(w.focused(), want[i]) << "Tab to " << cs.order[i];
    }
    for (size_t i = want.size() - 1; i-- > 0;) {
      w.key(Shift, keys::Tab);
      EXPECT_EQ(w.focused(), want[i]) << "Shift+Tab to " << cs.order[i];
    }
  }
}

// Presses against a popover "pop" attached below "a" (50 by 50 at the top
// left) and a popover "nest" attached below the popover; "b" lies beside
// the popover.
TEST(Scopes, PressesOutsideNestedPopovers) {
  Scoped w;
  bool popOut = false, nestOut = false, popIn = false;
  auto view = [&](Context &c) {
    Element a = Box(c).Size(50, 50);
    Box(c).Size(50, 50); // b: (0, 50) to (50, 100)
    Element pop, nest;
    Overlay(c, [&] {
      pop = Box(c).Size(40, 40).AttachTo(a, AnchorBottom, AnchorTop);
      nest = Box(c).Size(20, 20).AttachTo(pop, AnchorBottom, AnchorTop);
    });
    popOut = pop.PressedOutside() || popOut;
    nestOut = nest.PressedOutside() || nestOut;
    popIn = pop.PressedInside() || popIn;
  };
  w.frame(view);
  w.t->settle();
  struct tc {
    const char *name;
    float x, y;
    bool popOut, nestOut, popIn;
  } cases[] = {
      {"the popover's anchor", 10, 10, false, true, true},
      {"the popover", 25, 70, false, false, true},
      {"the nested popover", 25, 100, false, false, true},
      {"beside the popover", 48, 60, true, true, false},
      {"nothing", 150, 250, true, true, false},
  };
  for (const auto &cs : cases) {
    SCOPED_TRACE(cs.name);
    w.point(K::PointerMove, cs.x, cs.y);
    w.point(K::PointerPress, cs.x, cs.y);
    popOut = nestOut = popIn = false;
    w.t->Frame();
    EXPECT_EQ(popOut, cs.popOut);
    EXPECT_EQ(nestOut, cs.nestOut);
    EXPECT_EQ(popIn, cs.popIn);
    w.point(K::PointerRelease, cs.x, cs.y);
    w.t->settle();
  }
}

// An overlay opened while "opener" had focus closes; where focus ends.
TEST(Scopes, FocusReturnsToTheOpener) {
  struct tc {
    const char *name;
    bool modal;
    const char *focusInside; // focused before closing
    const char *want;
  } cases[] = {
      {"a modal that took focus", true, "inner", "opener"},
      {"a popover focused inside", false, "inner", "opener"},
      {"focus moved out of the popover stays", false, "other", "other"},
      {"a popover that never had focus", false, "opener", "opener"},
  };
  for (const auto &cs : cases) {
    SCOPED_TRACE(cs.name);
    Scoped w;
    bool open = false;
    std::map<std::string, uint64_t> id;
    w.frame([&](Context &c) {
      Element opener = Box(c).Size(10, 10).Focusable();
      id["opener"] = opener.ID();
      id["other"] = Box(c).Size(10, 10).Focusable().ID();
      if (!open)
        return;
      Overlay(c, [&] {
        Element o = Box(c);
        if (cs.modal)
          o.Modal();
        else
          o.AttachTo(opener, AnchorBottom, AnchorTop);
        o.Children([&] { id["inner"] = Box(c).Size(10, 10).Focusable().ID(); });
      });
    });
    w.peer().focus(id["opener"]);
    open = true;
    w.t->settle();
    EXPECT_EQ(w.focused(), cs.modal ? id["inner"] : id["opener"]);
    w.peer().focus(id[cs.focusInside]);
    open = false;
    w.t->settle();
    EXPECT_EQ(w.focused(), id[cs.want]);
    EXPECT_TRUE(w.rt().overlay.openers.empty());
  }
}

} // namespace
} // namespace ruvo::ui
