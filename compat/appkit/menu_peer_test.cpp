// The menus, hiding and the menu bar's theme variant as a Linux user meets
// them, on Xvfb: the full-screen chord is F11, separators around items left
// out collapse, hiding minimises the windows, and GTK's dark variant
// follows the look of the window holding the menu bar.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/appkit/appkit.h"
#include "compat/foundation/foundation.h"
#include "testing/display/display.h"
#include "testing/display/until.h"

namespace {

using testkit::display::Until;

struct Rect {
  double x, y, w, h;
};
struct Point {
  double x, y;
};

template <typename R, typename... A>
R Send(const void* obj, const char* sel, A... args) {
  return reinterpret_cast<R (*)(const void*, SEL, A...)>(objc_msgSend)(obj, sel_registerName(sel), args...);
}

id Cls(const char* name) { return reinterpret_cast<id>(objc_getClass(name)); }
id NSApp() { return Send<id>(Cls("NSApplication"), "sharedApplication"); }
id Str(const std::string& s) { return objc_autorelease(compat::foundation::NewString(s)); }

constexpr unsigned long kCmd = 1ul << 20, kCtrl = 1ul << 18, kShift = 1ul << 17;

// A target that records the actions it was sent.
std::vector<std::string> performed;
void fullScreen(id, SEL, id) { performed.push_back("toggleFullScreen:"); }
void find(id, SEL, id) { performed.push_back("find:"); }
id Target() {
  static id t = [] {
    Class c = objc_allocateClassPair(reinterpret_cast<Class>(Cls("NSObject")), "MenuPeerTarget", 0);
    class_addMethod(c, sel_registerName("toggleFullScreen:"), reinterpret_cast<IMP>(fullScreen), "v24@0:8@16");
    class_addMethod(c, sel_registerName("find:"), reinterpret_cast<IMP>(find), "v24@0:8@16");
    objc_registerClassPair(c);
    return class_createInstance(c, 0);
  }();
  return t;
}

id NewItem(const std::string& title, const char* action, const std::string& key, unsigned long mask) {
  id i = Send<id, id, SEL, id>(Send<id>(Cls("NSMenuItem"), "alloc"), "initWithTitle:action:keyEquivalent:", Str(title),
                               action ? sel_registerName(action) : nullptr, Str(key));
  Send<void, unsigned long>(i, "setKeyEquivalentModifierMask:", mask);
  Send<void, id>(i, "setTarget:", Target());
  return objc_autorelease(i);
}
id Separator() { return Send<id>(Cls("NSMenuItem"), "separatorItem"); }
id NewMenu() { return objc_autorelease(Send<id, id>(Send<id>(Cls("NSMenu"), "alloc"), "initWithTitle:", Str(""))); }

// A key as the window layer hands it to the main menu.
bool Press(id menu, const std::string& chars, unsigned long flags) {
  id e = reinterpret_cast<id (*)(id, SEL, unsigned long, Point, unsigned long, double, long, id, id, id, bool,
                                 unsigned short)>(objc_msgSend)(
      Cls("NSEvent"),
      sel_registerName("keyEventWithType:location:modifierFlags:timestamp:windowNumber:context:characters:"
                       "charactersIgnoringModifiers:isARepeat:keyCode:"),
      10, Point{}, flags, 0.0, 0, nullptr, Str(chars), Str(chars), false, 0);
  return Send<bool, id>(menu, "performKeyEquivalent:", e);
}

GtkWidget* Widget(id item) { return static_cast<GtkWidget*>(compat::appkit::MenuItemWidget(item)); }

class LinuxMenus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    compat::appkit::Install();
    NSApp();
    ASSERT_NE(compat::appkit::MainMenuBar(), nullptr) << "GTK did not start on the display";
    pool_ = objc_autoreleasePoolPush();
    performed.clear();
  }
  void TearDown() override { objc_autoreleasePoolPop(pool_); }
  void* pool_ = nullptr;
};

// The Mac's full-screen chord shows and types as F11; Ctrl+F stays the
// Command+F item's.
TEST_F(LinuxMenus, TheFullScreenChordIsF11) {
  id m = NewMenu();
  id full = NewItem("Toggle Full Screen", "toggleFullScreen:", "f", kCtrl | kCmd);
  id findItem = NewItem("Find", "find:", "f", kCmd);
  Send<void, id>(m, "addItem:", full);
  Send<void, id>(m, "addItem:", findItem);

  struct Shown {
    id item;
    guint key;
    GdkModifierType mods;
  } shown[] = {{full, GDK_KEY_F11, GdkModifierType(0)}, {findItem, GDK_KEY_f, GDK_CONTROL_MASK}};
  for (const Shown& s : shown) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(Widget(s.item)));
    ASSERT_TRUE(GTK_IS_ACCEL_LABEL(label));
    guint key = 0;
    GdkModifierType mods{};
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &mods);
    EXPECT_EQ(key, s.key);
    EXPECT_EQ(mods, s.mods);
  }

  struct Key {
    std::string chars;
    unsigned long flags;
    std::vector<std::string> want;
  } keys[] = {
      {"\uF70E", 0, {"toggleFullScreen:"}},  // F11
      {"f", kCmd, {"find:"}},                // Ctrl+F
      {"f", kCtrl | kCmd, {}},               // the Mac chord no longer
      {"\uF70E", kShift, {}},
      {"\uF70D", 0, {}},  // F10
  };
  for (const Key& k : keys) {
    performed.clear();
    EXPECT_EQ(Press(m, k.chars, k.flags), !k.want.empty()) << k.chars << " " << k.flags;
    EXPECT_EQ(performed, k.want) << k.chars << " " << k.flags;
  }
}

// Separators show only between shown items: none leads, none ends a menu,
// and those around items left out show as one.
TEST_F(LinuxMenus, SeparatorsBetweenItemsLeftOutShowAsOne) {
  struct Case {
    const char* name;
    std::string items;  // a letter an item ("X" in capitals: hidden), "-" a separator
    std::string shown, allShown;  // what shows, and once every item is shown
  } cases[] = {
      {"all shown", "a-b-c", "a-b-c", "a-b-c"},
      {"an item left out between two", "a-B-c", "a-c", "a-B-c"},
      {"a run left out", "a-B-CD-e", "a-e", "a-B-CD-e"},
      {"leading and trailing", "-a-b-", "a-b", "a-b"},
      {"only hidden after", "a-B-C", "a", "a-B-C"},
      {"adjacent separators", "a--b", "a-b", "a-b"},
  };
  for (const Case& c : cases) {
    id m = NewMenu();
    std::vector<id> items;
    for (char ch : c.items) {
      id i = ch == '-' ? Separator() : NewItem(std::string(1, ch), "find:", "", kCmd);
      if (ch >= 'A' && ch <= 'Z') Send<void, bool>(i, "setHidden:", true);
      Send<void, id>(m, "addItem:", i);
      items.push_back(i);
    }
    auto shownNow = [&] {
      std::string out;
      for (size_t n = 0; n < items.size(); n++)
        if (gtk_widget_get_visible(Widget(items[n]))) out += c.items[n];
      return out;
    };
    EXPECT_EQ(shownNow(), c.shown) << c.name;
    for (size_t n = 0; n < items.size(); n++)
      if (c.items[n] != '-') Send<void, bool>(items[n], "setHidden:", false);
    EXPECT_EQ(shownNow(), c.allShown) << c.name << ", every item shown";
  }
}

// NSApp's application-wide Mac services that Linux lacks are not offered:
// nothing hides the other applications, and there is no Services menu.
bool Answers(const char* selector) {
  return Send<bool, SEL>(NSApp(), "respondsToSelector:", sel_registerName(selector));
}

TEST_F(LinuxMenus, NoServicesNorHidingOtherApplications) {
  for (const char* s : {"hideOtherApplications:", "unhideAllApplications:", "setServicesMenu:", "servicesMenu"})
    EXPECT_FALSE(Answers(s)) << s;
  for (const char* s : {"hide:", "unhide:", "isHidden", "orderFrontStandardAboutPanel:"})
    EXPECT_TRUE(Answers(s)) << s;
}

// ---- windows under a window manager ----

class LinuxWindows : public LinuxMenus {
 protected:
  void SetUp() override {
    LinuxMenus::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(testkit::display::Shared().StartWindowManager()) << "openbox did not start";
  }
  void TearDown() override {
    for (id w : windows_) {
      Send<void, id>(w, "orderOut:", nullptr);
      objc_release(w);
    }
    LinuxMenus::TearDown();
  }
  // A titled window with a menu bar slot, shown and made key.
  id Open() {
    id w = Send<id, Rect, unsigned long, unsigned long, bool>(Send<id>(Cls("NSWindow"), "alloc"),
                                                            "initWithContentRect:styleMask:backing:defer:",
                                                            Rect{0, 0, 400, 240}, 1 | 2 | 4 | 8, 2, false);
    windows_.push_back(w);
    Send<void, id>(w, "makeKeyAndOrderFront:", nullptr);
    return w;
  }
  static bool Iconified(id w) {
    GdkWindow* g = gtk_widget_get_window(static_cast<GtkWidget*>(compat::appkit::WindowWidget(w)));
    return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
  }
  static bool Mapped(id w) { return gtk_widget_get_mapped(static_cast<GtkWidget*>(compat::appkit::WindowWidget(w))); }
  // Mapped as the window manager tells it.
  static bool Shown(id w) {
    GdkWindow* g = gtk_widget_get_window(static_cast<GtkWidget*>(compat::appkit::WindowWidget(w)));
    return g && Mapped(w) && !(gdk_window_get_state(g) & (GDK_WINDOW_STATE_WITHDRAWN | GDK_WINDOW_STATE_ICONIFIED));
  }
  std::vector<id> windows_;
};

// Hiding minimises every shown window (each keeps its taskbar entry);
// showing the application brings them back, and so does the user
// restoring one of them.
TEST_F(LinuxWindows, HideMinimisesTheWindowsAndUnhideRestoresThem) {
  id a = Open(), b = Open();
  // Both shown, and the window manager has made the second one active.
  ASSERT_TRUE(Until([&] { return Shown(a) && Shown(b) && Send<bool>(b, "isKeyWindow"); }));
  Send<void, id>(NSApp(), "hide:", nullptr);
  EXPECT_TRUE(Send<bool>(NSApp(), "isHidden"));
  ASSERT_TRUE(Until([&] { return Iconified(a) && Iconified(b); })) << "hide: did not minimise both windows";
  EXPECT_TRUE(Send<bool>(a, "isMiniaturized"));
  Send<void, id>(NSApp(), "unhide:", nullptr);
  EXPECT_FALSE(Send<bool>(NSApp(), "isHidden"));
  ASSERT_TRUE(Until([&] { return Shown(a) && Shown(b); })) << "unhide: did not bring the windows back";

  // Hidden again; the user restores one window from the taskbar.
  Send<void, id>(NSApp(), "hide:", nullptr);
  ASSERT_TRUE(Until([&] { return Iconified(a) && Iconified(b); }));
  ASSERT_TRUE(Send<bool>(NSApp(), "isHidden"));
  gtk_window_deiconify(GTK_WINDOW(compat::appkit::WindowWidget(b)));
  EXPECT_TRUE(Until([&] { return !Send<bool>(NSApp(), "isHidden"); })) << "restoring a window left the app hidden";
  Send<void, id>(NSApp(), "unhide:", nullptr);
  EXPECT_TRUE(Iconified(a)) << "unhide: of an application no longer hidden touched its windows";
}

// GTK's dark variant follows the window holding the menu bar: its
// appearance when it has one, else its background colour, and each change.
TEST_F(LinuxWindows, TheMenuBarTakesTheDarknessOfItsWindow) {
  id m = NewMenu();
  id top = NewItem("Edit", nullptr, "", kCmd);
  id sub = NewMenu();
  Send<void, id>(sub, "addItem:", NewItem("Find", "find:", "f", kCmd));
  Send<void, id>(top, "setSubmenu:", sub);
  Send<void, id>(m, "addItem:", top);
  Send<void, id>(NSApp(), "setMainMenu:", m);
  auto* bar = static_cast<GtkWidget*>(compat::appkit::MainMenuBar());
  id w = Open();
  ASSERT_TRUE(Until([&] { return gtk_widget_get_mapped(bar) && gtk_widget_get_toplevel(bar) ==
                                                                  compat::appkit::WindowWidget(w); }))
      << "the key window did not take the menu bar";
  auto dark = [] {
    gboolean on = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &on, nullptr);
    return on != FALSE;
  };
  auto color = [](double v) {
    return Send<id, double, double, double, double>(Cls("NSColor"), "colorWithSRGBRed:green:blue:alpha:", v, v, v,
                                                    1.0);
  };
  auto appearance = [](const char* name) { return Send<id, id>(Cls("NSAppearance"), "appearanceNamed:", Str(name)); };
  struct Step {
    const char* name;
    id background;  // set when not null
    id appearance;
    bool setAppearance;
    bool dark;
  } steps[] = {
      {"a dark background", color(0.07), nullptr, true, true},
      {"a light background", color(0.96), nullptr, false, false},
      {"the dark appearance over it", nullptr, appearance("NSAppearanceNameDarkAqua"), true, true},
      {"the light appearance over a dark background", color(0.07), appearance("NSAppearanceNameAqua"), true, false},
      {"no appearance again: the background", nullptr, nullptr, true, true},
  };
  for (const Step& s : steps) {
    if (s.background) Send<void, id>(w, "setBackgroundColor:", s.background);
    if (s.setAppearance) Send<void, id>(w, "setAppearance:", s.appearance);
    EXPECT_EQ(dark(), s.dark) << s.name;
  }
  Send<void, id>(NSApp(), "setMainMenu:", nullptr);
}

}  // namespace
