// Web context menus of real pages under Xvfb: a right click on a link
// (xdotool) opens WebKit's menu through the window handler, which sees the
// link items by name and the click's point; a moved native item still does
// WebKit's work (the link reaches the clipboard), an added item reports its
// id, an empty answer shows no menu, and a handler that does not handle
// menus never hears of them.
#include <gtest/gtest.h>

#include <algorithm>

#include "compat/appkit/appkit.h"
#include "ruvo/internal/darwin/context_menu.h"
#include "ruvo/internal/darwin/page_handler_test.h"
#include "ruvo/internal/darwin/window_fixture_test.h"
#include "ruvo/internal/darwin/x_pixels_test.h"
#include "testing/temp_dir.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace ruvo::darwin {
namespace {

using namespace testwin;

// A pop-up menu of this process is on screen.
bool MenuShown() {
  bool shown = false;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    if (gtk_widget_get_visible(w) && GTK_IS_WINDOW(w) && gtk_window_get_window_type(GTK_WINDOW(w)) == GTK_WINDOW_POPUP &&
        GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(w))))
      shown = true;
  }
  g_list_free(all);
  return shown;
}

class WebContextMenus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_FALSE(b.Init(&app, {}));
    installContextMenuHook();
    h.folder = dir.path().string();
    WriteFile(h.folder + "/index.html",
              "<html><head><title>Menu</title></head><body style='margin:0;background:#fff'>"
              "<a href='https://example.com/target' style='display:block;width:300px;height:120px;"
              "font-size:40px;background:#cce'>A link</a></body></html>");
  }
  void TearDown() override {
    if (MenuShown()) testkit::display::Shared().Run("xdotool key Escape");
    Until([] { return false; }, 100);
    if (w && !nativeWindow(w.get())->closed) w->Close();
    Until([] { return false; }, 100);
  }
  void OpenPage() {
    rp::WindowOptions o;
    o.Title = "menus";
    o.X = 40, o.Y = 40, o.Width = 360, o.Height = 240;
    o.UseContentSize = true;
    o.Closable = o.Resizable = o.Movable = true;
    o.Schemes = {"ruvo"};
    auto r = b.NewWindow(o, &h);
    ASSERT_TRUE(r.ok());
    w = *r;
    w->Show();
    w->LoadURL("ruvo://localhost/index.html");
    ASSERT_TRUE(Until([&] { return h.loads >= 1 && h.title == "Menu"; })) << "no page";
    Until([] { return false; }, 300);
    xid = compat::appkit::WindowXID(reinterpret_cast<id>(w->Handle()));
    ASSERT_NE(xid, 0u);
  }
  // A right click at a point of the window's content.
  void RightClick(int x, int y) {
    testkit::display::Shared().Run("xdotool mousemove --window " + std::to_string(xid) + " " + std::to_string(x) + " " +
                                   std::to_string(y) + " click 3");
  }
  void Keys(const std::string& keys) { testkit::display::Shared().Run("xdotool key --delay 60 " + keys); }

  testkit::TempDir dir;
  PageHandler h;
  testkit::platform::DispatchHandler app{[] {}};
  testkit::darwin::Backend b;
  std::shared_ptr<rp::Window> w;
  unsigned long xid = 0;
};

std::vector<std::string> Names(const rp::ContextMenu& m) {
  std::vector<std::string> out;
  for (auto& i : m.Items) out.push_back(i->Name);
  return out;
}

// The link menu names its link items; copy-link moved to the end still
// copies the link, and the item added after it reports its id.
TEST_F(WebContextMenus, LinkMenuItemsKeepWebKitsActionsWhenMoved) {
  h.handlesMenus = true;
  h.onMenu = [](const rp::ContextMenu& m) {
    auto out = std::make_shared<rp::Menu>();
    std::shared_ptr<rp::MenuItem> copy;
    for (auto& i : m.Items) {
      if (i->Name == "copyLink") copy = std::make_shared<rp::MenuItem>(*i);
      else if (i->Type != rp::MenuItemType::Separator && i->Visible) out->Items.push_back(std::make_shared<rp::MenuItem>(*i));
    }
    if (copy) out->Items.push_back(copy);
    auto mine = std::make_shared<rp::MenuItem>();
    mine->ID = 77;
    mine->Label = "Remember this link";
    out->Items.push_back(mine);
    return rp::ContextMenuResponse{false, out};
  };
  OpenPage();
  GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clip, "before", -1);

  RightClick(60, 50);
  ASSERT_TRUE(Until([&] { return h.menus.size() == 1 && MenuShown(); })) << h.menus.size();
  std::vector<std::string> names = Names(h.menus[0]);
  EXPECT_NE(std::find(names.begin(), names.end(), "openLink"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "copyLink"), names.end());
  EXPECT_TRUE(h.menus[0].Pointer);
  EXPECT_NEAR(h.menus[0].X, 60, 2);
  EXPECT_NEAR(h.menus[0].Y, 50, 2);
  Until([] { return false; }, 400);  // the menu paints
  SaveWindow(DefaultRootWindow(GDK_DISPLAY_XDISPLAY(gdk_display_get_default())), 640, 480, "web-context-menu");

  // From the end of the menu: the added item, then copy-link above it.
  Keys("Up Up Return");
  ASSERT_TRUE(Until([&] { return !MenuShown(); }));
  std::string copied;
  ASSERT_TRUE(Until([&] {
    gchar* t = gtk_clipboard_wait_for_text(clip);
    copied = t ? t : "";
    g_free(t);
    return copied != "before";
  })) << copied;
  EXPECT_EQ(copied, "https://example.com/target");
  EXPECT_TRUE(h.clicked.empty());

  RightClick(60, 50);
  ASSERT_TRUE(Until([&] { return h.menus.size() == 2 && MenuShown(); }));
  Keys("Up Return");
  ASSERT_TRUE(Until([&] { return !h.clicked.empty(); }));
  EXPECT_EQ(h.clicked, (std::vector<int64_t>{77}));
}

// An answer without a menu shows nothing; a handler that does not handle
// menus is never asked and WebKit's own menu opens.
TEST_F(WebContextMenus, EmptyAnswersShowNothingAndUnhandledMenusAreWebKits) {
  h.handlesMenus = true;
  h.onMenu = [](const rp::ContextMenu&) { return rp::ContextMenuResponse{false, nullptr}; };
  OpenPage();
  RightClick(60, 50);
  ASSERT_TRUE(Until([&] { return h.menus.size() == 1; }));
  Until([] { return false; }, 700);
  EXPECT_FALSE(MenuShown());

  h.handlesMenus = false;
  RightClick(60, 180);
  ASSERT_TRUE(Until([&] { return MenuShown(); })) << "WebKit's own menu";
  EXPECT_EQ(h.menus.size(), 1u);
  Keys("Escape");
  EXPECT_TRUE(Until([&] { return !MenuShown(); }));
}

}  // namespace
}  // namespace ruvo::darwin
