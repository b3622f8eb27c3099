// Windows on Xvfb: a window made deferred lays its content out off screen
// at every size it is given until it is first shown, then shows the same
// widgets in its toplevel. A display link wakes the main loop only for the
// refreshes it calls on; a window's screen is listed again only once the
// window or the monitors moved.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>

#include "compat/appkit/appkit.h"
#include "compat/foundation/foundation.h"
#include "testing/display/display.h"
#include "testing/display/until.h"

namespace {

struct Rect {
  double x, y, w, h;
};

template <typename R, typename... A>
R Send(const void* obj, const char* sel, A... args) {
  return reinterpret_cast<R (*)(const void*, SEL, A...)>(objc_msgSend)(obj, sel_registerName(sel), args...);
}

id Cls(const char* name) { return reinterpret_cast<id>(objc_getClass(name)); }

id Make(bool deferred) {
  return Send<id, Rect, unsigned long, unsigned long, bool>(Send<id>(Cls("NSWindow"), "alloc"),
                                                          "initWithContentRect:styleMask:backing:defer:",
                                                          Rect{0, 0, 480, 240}, 0, 2, deferred);
}

// The size the window's widgets were laid out at.
std::pair<int, int> Laid(id w) {
  auto* holder = static_cast<GtkWidget*>(compat::appkit::WindowHolder(w));
  GtkWidget* top = holder ? gtk_bin_get_child(GTK_BIN(holder)) : nullptr;
  if (!top) return {0, 0};
  return {gtk_widget_get_allocated_width(top), gtk_widget_get_allocated_height(top)};
}

class Deferred : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    compat::appkit::Install();
    Send<id>(Cls("NSApplication"), "sharedApplication");
  }
};

TEST_F(Deferred, AHiddenWindowFollowsItsSizeOffScreenUntilShown) {
  id w = Make(true);
  ASSERT_NE(w, nullptr);
  auto* top = static_cast<GtkWidget*>(compat::appkit::WindowWidget(w));
  auto* holder = static_cast<GtkWidget*>(compat::appkit::WindowHolder(w));
  ASSERT_TRUE(top && holder);
  EXPECT_NE(top, holder);
  EXPECT_TRUE(GTK_IS_OFFSCREEN_WINDOW(holder));
  EXPECT_TRUE(testkit::display::Until([&] { return Laid(w) == std::make_pair(480, 240); }))
      << Laid(w).first << "×" << Laid(w).second;

  // Larger, then smaller again: the layout follows each size.
  struct Case {
    int w, h;
  } cases[] = {{2000, 300}, {600, 1500}, {480, 240}};
  for (const Case& c : cases) {
    Send<void, Rect, bool>(w, "setFrame:display:", Rect{0, 0, double(c.w), double(c.h)}, true);
    EXPECT_TRUE(testkit::display::Until([&] { return Laid(w) == std::make_pair(c.w, c.h); }))
        << c.w << "×" << c.h << ": " << Laid(w).first << "×" << Laid(w).second;
  }
  EXPECT_FALSE(gtk_widget_get_mapped(top));

  // Shown: the same widgets move into the toplevel.
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(holder));
  Send<void, id>(w, "orderFront:", nullptr);
  EXPECT_EQ(compat::appkit::WindowHolder(w), top);
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(top)), content);
  EXPECT_TRUE(testkit::display::Until([&] { return gtk_widget_get_mapped(top) && gtk_widget_get_mapped(content); }));
  Send<void, id>(w, "orderOut:", nullptr);
  objc_release(w);
}

TEST_F(Deferred, AWindowNotDeferredHoldsItsWidgetsItself) {
  id w = Make(false);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(compat::appkit::WindowHolder(w), compat::appkit::WindowWidget(w));
  EXPECT_NE(gtk_bin_get_child(GTK_BIN(static_cast<GtkWidget*>(compat::appkit::WindowWidget(w)))), nullptr);
  objc_release(w);
}

// ---- the display link and the window's screen ----

struct Counts {
  int calls = 0;    // of the link's action
  int updates = 0;  // of the toplevel's frame clock
};
Counts counts;

int slowMs = 0;  // how long each call of the action takes at least

void linkTick(id, SEL, id) {
  counts.calls++;
  if (slowMs) g_usleep(gulong(slowMs) * 1000);
}

Class CountingView() {
  static Class c = [] {
    Class k = objc_allocateClassPair(objc_getClass("NSView"), "LinkCountingView", 0);
    class_addMethod(k, sel_registerName("linkTick:"), reinterpret_cast<IMP>(linkTick), "v24@0:8@16");
    objc_registerClassPair(k);
    return k;
  }();
  return c;
}

class Links : public Deferred {
 protected:
  void SetUp() override {
    Deferred::SetUp();
    if (IsSkipped()) return;
    // What the objects below autorelease, as the run loop's turns drain
    // theirs in the program.
    pool = objc_autoreleasePoolPush();
    win = Make(false);
    view = Send<id, Rect>(Send<id>(reinterpret_cast<id>(CountingView()), "alloc"), "initWithFrame:", Rect{0, 0, 480, 240});
    Send<void, id>(win, "setContentView:", view);
    Send<void, id>(win, "orderFront:", nullptr);
    auto* top = static_cast<GtkWidget*>(compat::appkit::WindowWidget(win));
    ASSERT_TRUE(testkit::display::Until([&] { return gtk_widget_get_mapped(top); }));
    testkit::display::Settle(100);
    clock = gdk_window_get_frame_clock(gtk_widget_get_window(top));
    ASSERT_NE(clock, nullptr);
    handler = g_signal_connect(clock, "update", G_CALLBACK(+[](GdkFrameClock*, gpointer) { counts.updates++; }), nullptr);
  }
  void TearDown() override {
    if (clock) g_signal_handler_disconnect(clock, handler);
    if (view) objc_release(view);
    if (win) {
      Send<void, id>(win, "orderOut:", nullptr);
      objc_release(win);
    }
    if (pool) objc_autoreleasePoolPop(pool);
  }
  // A link on the view at the preferred rate (0: every refresh), unpaused.
  id link(float fps) {
    id l = Send<id, id, SEL>(view, "displayLinkWithTarget:selector:", view, sel_registerName("linkTick:"));
    struct Range {
      float minimum, maximum, preferred;
    };
    Send<void, Range>(l, "setPreferredFrameRateRange:", Range{fps, fps, fps});
    Send<void, id, id>(l, "addToRunLoop:forMode:", Send<id>(Cls("NSRunLoop"), "mainRunLoop"), nullptr);
    return objc_retain(l);
  }
  // Runs the main loop, blocking in each turn, until the action was called
  // n times more; how many turns the loop took (each one a wake-up).
  int turnsFor(int n) {
    const int until = counts.calls + n;
    bool late = false;
    guint guard = g_timeout_add(60000, +[](gpointer l) { return *static_cast<bool*>(l) = true, G_SOURCE_REMOVE; }, &late);
    int turns = 0;
    while (counts.calls < until && !late) {
      g_main_context_iteration(nullptr, TRUE);
      turns++;
    }
    if (!late) g_source_remove(guard);
    EXPECT_FALSE(late) << "the link stopped calling";
    return turns;
  }
  id win = nullptr, view = nullptr;
  void* pool = nullptr;
  GdkFrameClock* clock = nullptr;
  gulong handler = 0;
};

// The window's monitor reports no rate on Xvfb: the link counts 60
// refreshes a second, as the frame clock does.
TEST_F(Links, AReducedRateWakesTheLoopOnlyForItsCalls) {
  struct Case {
    float fps;
    bool followsClock;  // each call is a frame clock update
  } cases[] = {{0, true}, {60, true}, {30, false}, {20, false}, {30, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    id l = link(c.fps);
    turnsFor(2);  // the link is under way
    counts = {};
    const int turns = turnsFor(12);
    if (c.followsClock) {
      EXPECT_GE(counts.updates, counts.calls);
      EXPECT_LE(counts.updates, counts.calls + 1) << "refreshes passed without a call";
    } else {
      // Between two calls the loop sleeps: the call, then the turn it
      // leaves for idles, and no refresh in between.
      EXPECT_EQ(counts.updates, 0);
      EXPECT_LE(turns, 3 * counts.calls);
    }
    Send<void, bool>(l, "setPaused:", true);
    const int before = counts.calls;
    testkit::display::Settle(100);
    EXPECT_EQ(counts.calls, before) << "a paused link called";
    Send<void>(l, "invalidate");
    objc_release(l);
  }
}

// A running link moves between the frame clock and its own timer as its
// preferred rate changes.
TEST_F(Links, ARunningLinkFollowsItsNewRate) {
  struct Range {
    float minimum, maximum, preferred;
  };
  id l = link(30);
  turnsFor(2);
  for (float fps : {0.0f, 30.0f, 60.0f, 15.0f}) {
    SCOPED_TRACE(fps);
    Send<void, Range>(l, "setPreferredFrameRateRange:", Range{fps, fps, fps});
    turnsFor(2);
    counts = {};
    turnsFor(8);
    if (std::lround(60 / (fps > 0 ? fps : 60)) > 1)
      EXPECT_EQ(counts.updates, 0);
    else
      EXPECT_GE(counts.updates, counts.calls);
  }
  Send<void>(l, "invalidate");
  objc_release(l);
}

// Calls slower than the rate allows (a slow frame at every refresh) still
// leave the loop a turn between them: idles run.
TEST_F(Links, SlowCallsLeaveIdlesTheirTurn) {
  for (float fps : {0.0f, 30.0f}) {
    SCOPED_TRACE(fps);
    id l = link(fps);
    turnsFor(1);
    slowMs = 50;
    int idles = 0, least = INT_MAX;
    guint idle = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer n) -> gboolean { return ++*static_cast<int*>(n), G_SOURCE_CONTINUE; }, &idles, nullptr);
    for (int i = 0; i < 6; i++) {
      idles = 0;
      turnsFor(1);
      if (i > 0) least = std::min(least, idles);
    }
    g_source_remove(idle);
    slowMs = 0;
    EXPECT_GE(least, 1) << "two calls with no idle between them";
    Send<void>(l, "invalidate");
    objc_release(l);
  }
}

// A link paced by its timer stands still while its window is not shown,
// and goes on once it is shown again.
TEST_F(Links, AHiddenWindowsLinkStandsStill) {
  id l = link(30);
  turnsFor(2);
  auto* top = static_cast<GtkWidget*>(compat::appkit::WindowWidget(win));
  Send<void, id>(win, "orderOut:", nullptr);
  ASSERT_TRUE(testkit::display::Until([&] { return !gtk_widget_get_mapped(top); }));
  const int hidden = counts.calls;
  testkit::display::Settle(300);
  EXPECT_EQ(counts.calls, hidden);
  Send<void, id>(win, "orderFront:", nullptr);
  turnsFor(3);
  Send<void>(l, "invalidate");
  objc_release(l);
}

int listings = 0;
IMP listScreens = nullptr;
id countedScreens(id cls, SEL s) {
  listings++;
  return reinterpret_cast<id (*)(id, SEL)>(listScreens)(cls, s);
}

// The window's screen and its rate, asked at every frame, list the screens
// once; again after the window moved or the monitors changed (RandR, as
// GDK tells of it).
TEST_F(Links, TheScreenIsListedAgainOnlyWhenSomethingMoved) {
  Class meta = object_getClass(Cls("NSScreen"));
  if (!listScreens)
    listScreens = class_replaceMethod(meta, sel_registerName("screens"), reinterpret_cast<IMP>(countedScreens), "@16@0:8");
  auto ask = [&] {
    id screen = Send<id>(win, "screen");
    EXPECT_NE(screen, nullptr);
    return screen ? Send<long>(screen, "maximumFramesPerSecond") : -1;
  };
  const long rate = ask();
  struct Case {
    const char* name;
    std::function<void()> change;
    int listed;
  } cases[] = {
      {"asked again", [] {}, 0},
      {"window moved", [&] { Send<void, Rect, bool>(win, "setFrame:display:", Rect{40, 30, 480, 240}, true); }, 1},
      {"monitors changed", [] { g_signal_emit_by_name(gdk_screen_get_default(), "monitors-changed"); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    listings = 0;
    for (int i = 0; i < 50; i++) EXPECT_EQ(ask(), rate);
    EXPECT_EQ(listings, c.listed);
  }
}

}  // namespace
