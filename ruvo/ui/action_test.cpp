/*
 * Drives headless windows with made-up pointer and key events and checks which callbacks run, how
 * often and in what order. Each test installs a view that captures the test's locals, settles the
 * window so that the callbacks are attached, then sends input and compares what ran. The view
 * reads flags such as disabled or modal while it builds, so a changed flag counts only once
 * another frame has run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/widgets.h"

namespace ruvo::ui {
namespace {

using K = platform::SurfaceEventKind;
constexpr platform::Modifiers Cmd = platform::ModCommand;
// Takes a lowercase letter and relies on letter keys being consecutive: 'e' gives A + 4.
constexpr platform::Key key(char c) { return platform::Key(platform::keys::A + (c - 'a')); }

// A headless window driven by surface events; the view is set per test.
struct Actions : Window {
  Actions() : Window(200, 100) {}
  void send(platform::SurfaceEvent e) { t->Event(e); }
  // One event object serves both sends, so the release keeps the position and click count of the
  // press.
  void click(float x, float y) {
    platform::SurfaceEvent e;
    e.Kind = K::PointerPress;
    e.X = x, e.Y = y, e.Clicks = 1;
    send(e);
    e.Kind = K::PointerRelease;
    send(e);
    t->settle();
  }
  void press(platform::Modifiers m, platform::Key k) {
    platform::SurfaceEvent e;
    e.Kind = K::KeyDown;
    e.Mods = m, e.Key = k;
    send(e);
    e.Kind = K::KeyUp;
    send(e);
    t->settle();
  }
  // An exact match in the registered shortcuts. Window shortcuts are found under id 0, the id
  // runActions gives them; an element's are looked up by its own id.
  bool registered(uint64_t id, platform::Modifiers m, platform::Key k) {
    for (const shortcutReg& r : rt().input.regs)
      if (r.id == id && r.mods == m && r.key == k) return true;
    return false;
  }
};

TEST(Actions, ClickActionsAllRunOnceAndAClosingWindowStopsTheRest) {
  for (bool closeInFirst : {false, true}) {
    SCOPED_TRACE(closeInFirst ? "the first callback closes the window" : "both run");
    Actions w;
    std::vector<std::string> ran;
    w.view = [&](Context& c) {
      Box(c).Size(50, 50)
          .OnClick([&] {
            ran.push_back("first");
            // Closes while runActions is still walking its list; it tests closing before each
            // action, so the second callback is not reached.
            if (closeInFirst) w.peer().close();
          })
          .OnClick([&] { ran.push_back("second"); });
    };
    w.t->settle();
    EXPECT_TRUE(ran.empty());
    w.click(10, 10);
    if (closeInFirst)
      EXPECT_EQ(ran, (std::vector<std::string>{"first"}));
    else
      EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    if (!closeInFirst) {
      // Outside the box: nothing.
      w.click(100, 10);
      EXPECT_EQ(ran.size(), 2u);
    }
  }
}

TEST(Actions, NoticesRunOncePerChangeOrSubmit) {
  struct cs {
    const char* name;
    bool submit, disabled;
    // Expected runs of the first callback: 0 for the disabled box, because runNoticeActions skips
    // a disabled element before it looks at the notice.
    int want;
  };
  for (cs k : {cs{"change", false, false, 1}, cs{"submit", true, false, 1}, cs{"disabled change", false, true, 0}}) {
    SCOPED_TRACE(k.name);
    Actions w;
    bool trigger = false;
    int first = 0, second = 0, passes = 0;
    w.view = [&](Context& c) {
      passes++;
      Element e = Box(c).Size(50, 50).Disabled(k.disabled);
      if (trigger) {
        // Cleared at once, since the view builds again after a callback consumes the pass and
        // would otherwise raise a fresh notice each time.
        trigger = false;
        if (k.submit)
          submitNotice(nodeOf(e)->st);
        else
          changeNotice(nodeOf(e)->st);
      }
      // The element is captured by value: it is a local of the view, which has returned by the
      // time the callback runs.
      auto again = [&, e] {
        first++;
        // The callback changes the value again: it still runs once.
        if (k.submit)
          submitNotice(nodeOf(e)->st);
        else
          changeNotice(nodeOf(e)->st);
      };
      if (k.submit)
        e.OnSubmit(again).OnSubmit([&] { second++; });
      else
        e.OnChange(again).OnChange([&] { second++; });
    };
    w.t->settle();
    trigger = true;
    // Reset so that the passes of the settle above do not count towards the two expected below.
    passes = 0;
    w.t->Frame();
    EXPECT_EQ(first, k.want);
    // A second action of the kind on the element does not run for the
    // same notice.
    EXPECT_EQ(second, 0);
    if (k.want) {
      EXPECT_GE(passes, 2);  // the callback consumed the pass
    }
  }
}

TEST(Actions, ShortcutsOfElementsWindowsAndModals) {
  Actions w;
  bool disabled = false, modal = false;
  uint64_t box = 0;
  std::vector<std::string> ran;
  w.view = [&](Context& c) {
    Element b = Box(c).Size(50, 50).Focusable().Disabled(disabled).OnShortcut(Cmd, key('e'), [&] {
      ran.push_back("element");
    });
    box = b.ID();
    // Inside Children the context's parent is the box, so the shortcut is attached to the box and
    // not to the window.
    b.Children([&] { c.OnShortcut(Cmd, key('k'), [&] { ran.push_back("inner"); }); });
    // Here the parent is the root, so this becomes a window shortcut on the same keys as the box's
    // own.
    c.OnShortcut(Cmd, key('e'), [&] { ran.push_back("window"); });
    c.OnWindowShortcut(Cmd, key('p'), [&] { ran.push_back("page"); });
    if (modal)
      Box(c).Size(50, 50).Modal().Children([&] {
        Box(c).Size(10, 10).Focusable();
        c.OnWindowShortcut(Cmd, key('d'), [&] { ran.push_back("dialog"); });
      });
  };
  w.t->settle();
  // The id is known only after a build, hence the settle first.
  w.peer().focus(box);
  struct step {
    const char* name;
    platform::Key k;
    std::vector<std::string> want;
  };
  auto run = [&](const std::vector<step>& steps) {
    for (const step& s : steps) {
      SCOPED_TRACE(s.name);
      ran.clear();
      w.press(Cmd, s.k);
      EXPECT_EQ(ran, s.want);
    }
  };
  run({{"the focused element's shortcut wins over the window's", key('e'), {"element"}},
       {"Context.OnShortcut inside an element gives it the key", key('k'), {"inner"}},
       {"a page shortcut with no modal", key('p'), {"page"}}});
  // Disabled: the element's shortcut neither fires nor registers, so the key
  // falls through to the window.
  disabled = true;
  w.t->settle();
  EXPECT_FALSE(w.registered(box, Cmd, key('e')));
  run({{"disabled element", key('e'), {"window"}}});
  // A modal dialog: its own window shortcut fires; the page's is not even
  // registered.
  disabled = false;
  modal = true;
  w.t->settle();
  // outsideModal turns the page's shortcut away only in a pass that builds with focus.modal
  // already set; this frame adds one more before the registrations are read.
  w.t->Frame();
  EXPECT_NE(w.rt().focus.modal, 0u);
  EXPECT_FALSE(w.registered(0, Cmd, key('p')));
  EXPECT_TRUE(w.registered(0, Cmd, key('d')));
  run({{"page behind a modal", key('p'), {}}, {"dialog", key('d'), {"dialog"}}});
}

TEST(Actions, OutsideAFrameOrWithoutACallbackNothingIsAdded) {
  Actions w;
  Element kept;
  Context* ctx = nullptr;
  int ran = 0;
  w.view = [&](Context& c) {
    // Kept beyond the frame on purpose, to be called when no view is building.
    ctx = &c;
    kept = Box(c).Size(50, 50);
    kept.OnClick(nullptr);
    c.OnShortcut(Cmd, key('x'), nullptr);
    c.OnWindowShortcut(Cmd, key('x'), nullptr);
  };
  w.t->settle();
  EXPECT_TRUE(w.rt().input.actions.empty());
  EXPECT_FALSE(w.registered(0, Cmd, key('x')));
  // After the frame: a stale element and a context out of its frame add
  // nothing.
  w.peer().handleChecks(false);
  kept.OnClick([&] { ran++; });
  ctx->OnWindowShortcut(Cmd, key('x'), [&] { ran++; });
  EXPECT_TRUE(w.rt().input.actions.empty());
  // The input runs further frames; the view itself adds only null callbacks, so a count above 0
  // would mean that a late addition had been kept.
  w.click(10, 10);
  w.press(Cmd, key('x'));
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace ruvo::ui
