// Menus on a real X display (Xvfb), picked with xdotool as a user would.
// With NADRO_SCREENSHOT_DIR set, the open menus are saved there as PNG.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "compat/appkit/appkit.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/menu.h"
#include "testing/darwin/backend.h"
#include "testing/darwin/clicks.h"
#include "testing/darwin/screenshot.h"
#include "testing/display/display.h"
#include "ruvo/internal/darwin/window_fixture_test.h"
#include "testing/display/until.h"

// X11's macros come after every header that could use those names.
#include <gdk/gdkx.h>

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

using testkit::darwin::Clicks;

std::shared_ptr<rp::MenuItem> Item(int64_t id, std::string label, std::string accel = "") {
  auto i = std::make_shared<rp::MenuItem>();
  i->ID = id;
  i->Label = std::move(label);
  i->Accelerator = std::move(accel);
  return i;
}

std::shared_ptr<rp::MenuItem> Sub(int64_t id, std::string label, std::vector<std::shared_ptr<rp::MenuItem>> items) {
  auto i = Item(id, std::move(label));
  i->Type = rp::MenuItemType::Submenu;
  i->Submenu = std::make_shared<rp::Menu>();
  i->Submenu->Items = std::move(items);
  return i;
}

// Runs the main context until done() or five seconds have passed.
using testkit::display::Until;

using testkit::display::Settle;

// xdotool with the test's display, not waiting for it.
void Xdotool(const std::string& args) {
  std::string cmd = "xdotool " + args;
  g_spawn_command_line_async(cmd.c_str(), nullptr);
}

class MenusOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_FALSE(b.Init(&h, {}));
    ASSERT_NE(compat::appkit::MainMenuBar(), nullptr) << "GTK did not start on the display";
  }
  void TearDown() override { b.SetApplicationMenu(nullptr); }
  testkit::darwin::Backend b;
  Clicks h;
};

TEST_F(MenusOnX, PopUpReportsThePickedItemAndDropsItsItems) {
  auto menu = std::make_shared<rp::Menu>();
  menu->Items = {Item(1, "Copy Path", "CmdOrCtrl+Shift+C"), Item(2, "Reveal in Files <b>&_x</b>"),
                 Sub(3, "More", {Item(4, "Deep")})};
  for (int i = 5; i < 30; i++) menu->Items.push_back(Item(i, "Item " + std::to_string(i)));
  // Once the menu is up: a picture, then the second item by keyboard.
  struct Step {
    int n = 0;
  } step;
  guint timer = g_timeout_add(
      400,
      [](gpointer d) -> gboolean {
        auto* s = static_cast<Step*>(d);
        if (s->n++ == 0) {
          Xdotool("key Down Down");
          return G_SOURCE_CONTINUE;
        }
        testkit::darwin::SaveScreen("popup");
        Xdotool("key Return");
        return G_SOURCE_REMOVE;
      },
      &step);
  b.PopupMenu(menu, nullptr, std::nullopt);
  if (step.n < 2) g_source_remove(timer);
  EXPECT_EQ(h.clicked, (std::vector<int64_t>{2}));
  // The pop-up's native items live only while it is open.
  for (int64_t id : {1, 2, 4}) EXPECT_EQ(nativeItems().count(id), 0u) << id;
}

TEST_F(MenusOnX, MenuBarItemsAreClickedWithTheMouse) {
  b.SetApplicationMenu([] {
    auto m = std::make_shared<rp::Menu>();
    m->Items = {Sub(10, "File", {Item(11, "New Session", "CmdOrCtrl+T"), Item(12, "Open\u2026", "CmdOrCtrl+O")}),
                Sub(20, "Edit", {Item(21, "Undo", "CmdOrCtrl+Z")})};
    return m;
  }());
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 480, 240);
  gtk_window_move(GTK_WINDOW(win), 0, 0);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), static_cast<GtkWidget*>(compat::appkit::MainMenuBar()), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(win), box);
  gtk_widget_show_all(win);
  auto* file = static_cast<GtkWidget*>(compat::appkit::MenuItemWidget(nativeItems()[10][0].item));
  ASSERT_TRUE(Until([&] { return gtk_widget_get_mapped(file) && gtk_widget_get_allocated_width(file) > 1; }));
  Settle(300);
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(file), &x, &y);
  GtkAllocation a;
  gtk_widget_get_allocation(file, &a);
  Xdotool("mousemove " + std::to_string(x + a.x + a.width / 2) + " " + std::to_string(y + a.y + a.height / 2) +
          " click 1");
  auto* open = static_cast<GtkWidget*>(compat::appkit::MenuItemWidget(nativeItems()[12][0].item));
  ASSERT_TRUE(Until([&] { return gtk_widget_get_mapped(open); }));
  Settle(300);
  testkit::darwin::SaveScreen("menubar");
  gdk_window_get_origin(gtk_widget_get_window(open), &x, &y);
  gtk_widget_get_allocation(open, &a);
  Xdotool("mousemove " + std::to_string(x + a.x + a.width / 2) + " " + std::to_string(y + a.y + a.height / 2) +
          " click 1");
  EXPECT_TRUE(Until([&] { return !h.clicked.empty(); }));
  EXPECT_EQ(h.clicked, (std::vector<int64_t>{12}));
  gtk_container_remove(GTK_CONTAINER(box), static_cast<GtkWidget*>(compat::appkit::MainMenuBar()));
  gtk_widget_destroy(win);
}

// A pop-up over a window opens at the point given in the window's content
// (top left, points), and a button held when it opened is cancelled once
// for the window's content, since the menu swallowed its release.
class PopupsOverWindows : public testwin::WindowsOnX {};

TEST_F(PopupsOverWindows, MenuOpensAtThePointAndCancelsTheHeldButton) {
  testwin::Painter& p = painter();
  auto w = open(p, testwin::SurfaceWindow(320, 220));
  w->Show();
  unsigned long xid = compat::appkit::WindowXID(nativeWindow(w.get())->win);
  ASSERT_NE(xid, 0u);
  // A press sent before the window is mapped goes to the root window.
  ASSERT_TRUE(pump([&] { return w->IsVisible(); }));
  pumpFor(300);
  xdo("mousemove --window " + std::to_string(xid) + " 160 110 mousedown 1");
  ASSERT_EQ(heard(p, rp::SurfaceEventKind::PointerPress), 1);
  ASSERT_EQ(heard(p, rp::SurfaceEventKind::PointerCancel), 0);

  auto menu = std::make_shared<rp::Menu>();
  menu->Items = {Item(41, "First"), Item(42, "Second")};
  struct Seen {
    int x = -1, y = -1;
    bool up = false;
  } seen;
  guint timer = g_timeout_add(
      400,
      [](gpointer d) -> gboolean {
        auto* s = static_cast<Seen*>(d);
        auto it = nativeItems().find(41);
        if (it == nativeItems().end() || it->second.empty()) return G_SOURCE_CONTINUE;
        auto* item = static_cast<GtkWidget*>(compat::appkit::MenuItemWidget(it->second[0].item));
        GtkWidget* top = item ? gtk_widget_get_toplevel(item) : nullptr;
        if (!top || !gtk_widget_get_mapped(top)) return G_SOURCE_CONTINUE;
        gdk_window_get_origin(gtk_widget_get_window(top), &s->x, &s->y);
        s->up = true;
        testkit::darwin::SaveScreen("popup-over-window");
        Xdotool("key Escape");
        return G_SOURCE_REMOVE;
      },
      &seen);
  b.PopupMenu(menu, w.get(), rp::Point{40, 50});
  if (!seen.up) g_source_remove(timer);
  ASSERT_TRUE(seen.up) << "the menu did not open";
  // The window has no menu bar: its content starts at its own origin.
  int ax = 0, ay = 0;
  GdkWindow* top = gdk_x11_window_lookup_for_display(gdk_display_get_default(), xid);
  ASSERT_NE(top, nullptr);
  gdk_window_get_origin(top, &ax, &ay);
  EXPECT_EQ(seen.x, ax + 40);
  EXPECT_EQ(seen.y, ay + 50);
  EXPECT_EQ(heard(p, rp::SurfaceEventKind::PointerCancel), 1);
  xdo("mouseup 1");
  EXPECT_EQ(heard(p, rp::SurfaceEventKind::PointerCancel), 1);

  // Without a point it opens at the pointer; no button held, nothing is
  // cancelled.
  xdo("mousemove --window " + std::to_string(xid) + " 200 150");
  seen = Seen{};
  timer = g_timeout_add(
      400,
      [](gpointer d) -> gboolean {
        auto* s = static_cast<Seen*>(d);
        auto it = nativeItems().find(41);
        if (it == nativeItems().end() || it->second.empty()) return G_SOURCE_CONTINUE;
        auto* item = static_cast<GtkWidget*>(compat::appkit::MenuItemWidget(it->second[0].item));
        GtkWidget* top = item ? gtk_widget_get_toplevel(item) : nullptr;
        if (!top || !gtk_widget_get_mapped(top)) return G_SOURCE_CONTINUE;
        gdk_window_get_origin(gtk_widget_get_window(top), &s->x, &s->y);
        s->up = true;
        Xdotool("key Escape");
        return G_SOURCE_REMOVE;
      },
      &seen);
  b.PopupMenu(menu, w.get(), std::nullopt);
  if (!seen.up) g_source_remove(timer);
  ASSERT_TRUE(seen.up) << "the menu did not open at the pointer";
  EXPECT_EQ(seen.x, ax + 200);
  EXPECT_EQ(seen.y, ay + 150);
  EXPECT_EQ(heard(p, rp::SurfaceEventKind::PointerCancel), 1);

}

}  // namespace
}  // namespace ruvo::darwin
