// Windows on Xvfb: a window made deferred lays its content out off screen
// at every size it is given until it is first shown, then shows the same
// widgets in its toplevel.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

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

}  // namespace
