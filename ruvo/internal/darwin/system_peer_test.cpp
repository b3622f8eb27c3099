// The shell, screen and theme services on a real display and session bus:
// GIO's trash in a home of the test's own, the display's monitors, the
// pointer moved by xdotool, and the desktop portal's colour scheme played
// by the test.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "compat/appkit/appkit.h"
#include "ruvo/internal/darwin/app.h"
#include "testing/darwin/backend.h"
#include "testing/darwin/clicks.h"
#include "testing/darwin/tray_host.h"
#include "testing/display/display.h"
#include "testing/display/until.h"
#include "testing/temp_dir.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

// The trash lives under the data home: the test's own, set before GLib
// first reads it. The home goes there too: GIO uses the home trash only
// for files on the home folder's file system (a /tmp of its own, as a
// tmpfs, would send them to /tmp/.Trash-UID).
// Removed at the process's end. A peer this program starts (the binary
// run again, which the test ends with a signal) works in the same home and
// leaves it to the program that made it.
std::optional<testkit::TempDir> ownHome;
// Runs while the program's statics are set up, so the variables are in place before main. A
// process that finds NADRO_DARWIN_TEST_HOME already set takes that folder and leaves ownHome
// empty, so it has nothing to remove when it ends; it relies on HOME and XDG_DATA_HOME having been
// inherited along with the marker.
const std::string dataHome = [] {
  if (const char* made = std::getenv("NADRO_DARWIN_TEST_HOME")) return std::string(made);
  std::string d = ownHome.emplace("nadro-darwin-home").path().string();
  setenv("NADRO_DARWIN_TEST_HOME", d.c_str(), 1);
  setenv("XDG_DATA_HOME", d.c_str(), 1);
  setenv("HOME", d.c_str(), 1);
  return d;
}();

// Counts reports rather than noting that one came, so a test can tell one change reported twice
// from two changes.
class Events final : public testkit::platform::QuietAppHandler {
 public:
  int themes = 0, displays = 0;
  void DisplaysChanged() override { displays++; }
  void ThemeChanged() override { themes++; }
};

using testkit::display::Until;

// Gives each test a fresh backend on the shared display. Init, like the other calls here that
// answer a base::Error, gives a value that tests true on failure, hence ASSERT_FALSE for success.
// Without a display the skip in SetUp keeps the test body from running.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_FALSE(b.Init(&h, {}));
  }
  testkit::darwin::Backend b;
  Events h;
};

TEST_F(Desktop, TrashItemMovesTheFileIntoTheUsersTrash) {
  std::string path = dataHome + "/notes.txt";
  std::ofstream(path) << "x";
  ASSERT_FALSE(b.Shell().TrashItem(path));
  // access answers 0 for a path that exists, so a non-zero answer here means the file has left its
  // old place.
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(access((dataHome + "/Trash/files/notes.txt").c_str(), F_OK), 0);
  std::ifstream info(dataHome + "/Trash/info/notes.txt.trashinfo");
  std::stringstream text;
  text << info.rdbuf();
  EXPECT_NE(text.str().find("[Trash Info]"), std::string::npos);
  // The trash format writes Path escaped like a URI, so this plain comparison relies on a home
  // path without characters that need escaping.
  EXPECT_NE(text.str().find("Path=" + path), std::string::npos) << text.str();

  // A missing file reports GIO's own reason.
  base::Error err = b.Shell().TrashItem(dataHome + "/missing.txt");
  ASSERT_TRUE(err);
  // The bare fallback text would hide the cause, so the message has to differ from it and name the
  // file.
  EXPECT_NE(err.Message(), "ruvo: cannot move to trash");
  EXPECT_NE(err.Message().find("missing.txt"), std::string::npos) << err.Message();
}

TEST_F(Desktop, OpenExternalNamesWhatFailed) {
  EXPECT_EQ(b.Shell().OpenExternal("not a url").Message(), "ruvo: invalid URL \"not a url\"");
  EXPECT_EQ(b.Shell().OpenExternal("nadro-nothing-handles-this:x").Message(),
            "ruvo: no application can open \"nadro-nothing-handles-this:x\"");
  EXPECT_EQ(b.Shell().DefaultApp("nadro-nothing-handles-this:x").error().Message(),
            "ruvo: no application found for \"nadro-nothing-handles-this:x\"");
  // Only the start of this message is fixed; rfind with position 0 looks at the very beginning, so
  // a result of 0 means "starts with".
  EXPECT_EQ(b.Shell().PreviewItem("/etc/hostname").Message().rfind("ruvo: cannot load Quick Look: ", 0), 0u);
}

TEST_F(Desktop, DisplaysAndThePointerInFrameworkCoordinates) {
  std::vector<rp::Display> ds = b.Screen().Displays();
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_TRUE(ds[0].Primary);
  // These numbers are the shared display's size, and the pointer positions below depend on them:
  // with 1280 by 800 pixels counted from 0, the last one is (1279, 799).
  EXPECT_EQ(ds[0].Bounds, (rp::Rect{0, 0, 1280, 800}));
  EXPECT_EQ(ds[0].ScaleFactor, 1);
  EXPECT_EQ(ds[0].Rotation, 0);
  EXPECT_NE(ds[0].ID, 0);
  for (auto [x, y] : {std::pair{0, 0}, {100, 50}, {1279, 799}}) {
    testkit::display::Shared().Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
    EXPECT_EQ(b.Screen().CursorPoint(), (rp::Point{x, y}));
  }
}

// The desktop portal's settings.
class Portal {
 public:
  explicit Portal(uint32_t scheme) : scheme_(scheme) {}
  // Stores the value before it signals, so a listener that answers the signal with a Read gets the
  // new scheme. Flipping to the present value still sends a signal, which the tests use to check
  // that a repeat is not reported.
  void Flip(uint32_t scheme) {
    scheme_ = scheme;
    GDBusConnection* conn = service_.Connection();
    g_dbus_connection_emit_signal(conn, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(scheme)),
                                  nullptr);
    // Pushes the signal out to the bus before returning. The listener still hears it later, so
    // callers wait for the effect with Until.
    g_dbus_connection_flush_sync(conn, nullptr, nullptr);
  }

 private:
  // Atomic because the Read handler may run on another thread than the test that calls Flip.
  std::atomic<uint32_t> scheme_;
  // Declared after scheme_ because the handler reads it through this: the value exists before the
  // service can take a call, and the service is destroyed before the value.
  testkit::darwin::BusService service_{
      "<node><interface name='org.freedesktop.portal.Settings'><method name='Read'><arg type='s' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='v' direction='out'/></method></interface></node>",
      "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Desktop",
      [this](const char*, const char*, GVariant*, GDBusMethodInvocation* inv) {
        // Read's reply is a variant within a variant: the outer "(v)" holds a second variant,
        // which holds the uint32. The arguments are not looked at, so any namespace and key get
        // the colour scheme.
        g_dbus_method_invocation_return_value(
            inv, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(scheme_))));
      }};
};

// The count of theme reports is followed through the whole test: the first flip makes 1, its
// repeat leaves 1, forcing light makes 2, releasing to the dark system makes 3 and the flip back
// to 0 makes 4.
TEST_F(Desktop, PortalColourSchemeDrivesDarkMode) {
  Portal portal(0);
  EXPECT_FALSE(b.Theme().IsDark());
  portal.Flip(1);
  EXPECT_TRUE(Until([&] { return h.themes > 0; }));
  EXPECT_TRUE(b.Theme().IsDark());
  portal.Flip(1);  // no change: no report
  // A condition that cannot hold makes Until use up its time limit, which gives an unwanted second
  // report the chance to arrive before the count is checked.
  Until([] { return false; }, 300);
  EXPECT_EQ(h.themes, 1);

  // A forced appearance wins over the system's, until released.
  b.Theme().SetSource("light");
  EXPECT_FALSE(b.Theme().IsDark());
  // Checked without a wait: SetSource has to report the change before it returns, unlike a flip,
  // which travels over the bus.
  EXPECT_EQ(h.themes, 2);
  b.Theme().SetSource("system");
  EXPECT_TRUE(b.Theme().IsDark());
  portal.Flip(0);
  EXPECT_TRUE(Until([&] { return h.themes == 4; }));
  EXPECT_FALSE(b.Theme().IsDark());

  rp::Preferences p = b.Theme().Preferences();
  EXPECT_EQ(p.Accent.A, 255);  // the theme's selected colour
}


// Keeps every kind of event in one list, so a test checks their order as well as their number.
class TrayEvents final : public rp::TrayHandler {
 public:
  std::vector<std::string> log;
  void AppearanceChanged() override { log.push_back("appearance"); }
  void Clicked() override { log.push_back("click"); }
  void RightClicked() override { log.push_back("right-click"); }
};

using testkit::darwin::HostCall;
using testkit::darwin::Watcher;

// The id of the dbusmenu item with that label, from the menu's layout
// ("bus-name path" target).
int32_t MenuID(GDBusConnection* c, const std::string& target, const std::string& label) {
  // Splits the target at its first space: ":1.7 /Item/Menu" gives the bus name ":1.7" and the
  // object path "/Item/Menu".
  size_t space = target.find(' ');
  // Tells the application that the root menu, id 0, is about to open, as a host does before it
  // reads the layout. The answer is not used; if the call fails, GetLayout still decides the
  // result.
  g_dbus_connection_call_sync(c, target.substr(0, space).c_str(), target.substr(space + 1).c_str(),
                              "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0), nullptr,
                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  // Asks for the tree from the root (0) at any depth (-1); the empty list of names means all
  // properties. Both calls block the calling thread for up to 2000 ms each.
  GVariant* r = g_dbus_connection_call_sync(c, target.substr(0, space).c_str(),
                                            target.substr(space + 1).c_str(), "com.canonical.dbusmenu",
                                            "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!r) return -1;
  // The reply is a revision followed by the layout, hence index 1. The layout is an id, its
  // properties and its children, hence index 2 next.
  GVariant* layout = g_variant_get_child_value(r, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  // Stays -1 when no label matches. Callers start their own variable at 0, so -1 also ends their
  // wait and then fails their check for a positive id.
  int32_t found = -1;
  for (gsize i = 0; i < g_variant_n_children(children); i++) {
    // Each child arrives wrapped in a variant of its own and has to be unwrapped before its id and
    // properties can be read. Items below the top level are not searched.
    GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
    int32_t cid = 0;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &cid, &props, nullptr);
    const char* l = nullptr;
    // "&s" lends a string that belongs to props, so it is compared before props is released. If
    // several items share the label, the last one wins.
    if (g_variant_lookup(props, "label", "&s", &l) && label == l) found = cid;
    g_variant_unref(props);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(r);
  return found;
}

using testkit::darwin::Clicks;

TEST(Tray, HostClicksMenuAndAppearanceReachTheHandler) {
  if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
  testkit::darwin::Backend b;
  Clicks app;
  ASSERT_FALSE(b.Init(&app, {}));
  Portal portal(0);
  // Lets the portal decide the appearance; a forced source would hide the flips made further down.
  b.Theme().SetSource("system");
  TrayEvents ev;
  auto made = b.NewTray(&ev);
  ASSERT_TRUE(made);
  std::shared_ptr<rp::Tray> t = *made;
  // The item's place becomes known from the coordinates a host passes with a click, so until then
  // the rectangle is empty.
  EXPECT_EQ(t->Bounds(), rp::Rect{});  // no click yet, no window
  auto quit = std::make_shared<rp::MenuItem>();
  quit->ID = 77;
  quit->Label = "Quit_Now";
  auto menu = std::make_shared<rp::Menu>();
  menu->Items = {quit};
  t->SetMenu(menu);
  t->SetTitle("3");

  // The watcher comes after the item: the item registers when it appears.
  Watcher watcher;
  ASSERT_TRUE(Until([&] { return !watcher.Registrations().empty(); }));
  std::string target = watcher.Registrations()[0];
  // A connection of its own makes the test a separate peer on the bus, as a real tray host is,
  // instead of sharing the application's connection.
  GDBusConnection* host = g_dbus_connection_new_for_address_sync(
      testkit::display::Shared().BusAddress().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  HostCall(host, target, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 200, 30));
  // The first click has to be logged before the second call goes out, otherwise the order checked
  // below would not be certain.
  ASSERT_TRUE(Until([&] { return ev.log.size() == 1; }));
  HostCall(host, target, "org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", 200, 30));
  ASSERT_TRUE(Until([&] { return ev.log.size() == 2; }));
  EXPECT_EQ(ev.log, (std::vector<std::string>{"click", "right-click"}));
  // The icon's square at the click.
  EXPECT_EQ(t->Bounds(), (rp::Rect{188, 18, 24, 24}));

  // The menu, as the host shows it; the label keeps its underscore.
  std::atomic<int32_t> quitID{0};
  // MenuID blocks its thread while the application that must answer lives in this same process, so
  // it runs beside the test's thread. In dbusmenu a single underscore marks an access key and a
  // doubled one stands for itself, so "Quit_Now" is sent as "Quit__Now".
  std::thread lookup([&] { quitID = MenuID(host, target + "/Menu", "Quit__Now"); });
  Until([&] { return quitID != 0; });
  // Joined before any assertion can leave the test: the thread writes to locals here, and
  // destroying a joinable std::thread ends the program.
  lookup.join();
  ASSERT_GT(quitID, 0);
  // The event carries the id found in the layout, the kind "clicked", a variant of data and a
  // timestamp; the last two are just 0 here.
  HostCall(host, target + "/Menu", "com.canonical.dbusmenu", "Event",
           g_variant_new("(isvu)", quitID.load(), "clicked", g_variant_new_int32(0), 0u));
  ASSERT_TRUE(Until([&] { return !app.clicked.empty(); }));
  // The application hears the framework's own item ID, 77, and not the id dbusmenu uses on the
  // bus.
  EXPECT_EQ(app.clicked, (std::vector<int64_t>{77}));

  // One report per real change of the desktop's appearance.
  portal.Flip(1);
  ASSERT_TRUE(Until([&] { return ev.log.size() == 3; }));
  portal.Flip(1);
  Until([] { return false; }, 300);
  EXPECT_EQ(ev.log.back(), "appearance");
  EXPECT_EQ(ev.log.size(), 3u);
  EXPECT_TRUE(t->Dark());

  // A destroyed item answers nothing and does nothing.
  t->Destroy();
  // A second Destroy must be harmless, so it is called twice on purpose.
  t->Destroy();
  EXPECT_EQ(t->Bounds(), rp::Rect{});
  EXPECT_FALSE(t->Dark());
  t->SetTitle("4");
  t->SetMenu(menu);
  t->PopUpMenu(menu);
  EXPECT_FALSE(t->SetImage({'x'}, false));
  // The host still holds the old target, and its call must now fail rather than reach the handler;
  // the log therefore stays at 3.
  EXPECT_FALSE(HostCall(host, target, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 200, 30)));
  EXPECT_EQ(ev.log.size(), 3u);
  g_object_unref(host);
  portal.Flip(0);
  b.Theme().SetSource("system");
}

// The width and height in a PNG's header.
std::pair<int, int> PngSize(const rp::Bytes& png) {
  // A PNG begins with an 8-byte signature, then the first chunk's 4-byte length and 4-byte type,
  // so width lies at 16 and height at 20, and 24 bytes are needed for both. Anything else gives
  // {0, 0}, which matches none of the sizes expected below.
  if (png.size() < 24 || png[1] != 'P' || png[2] != 'N' || png[3] != 'G') return {0, 0};
  // Joins four bytes with the highest first, as PNG stores numbers: 0, 0, 1, 0 gives 256.
  auto be = [&](size_t at) { return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]; };
  return {be(16), be(20)};
}

TEST_F(Desktop, IconsFromTheIconThemeAsPNG) {
  auto txt = b.Shell().TypeIcon("txt", 32);
  ASSERT_TRUE(txt) << txt.error().Message();
  EXPECT_EQ(PngSize(*txt), (std::pair{32, 32}));
  auto pdf = b.Shell().TypeIcon("pdf", 48);
  ASSERT_TRUE(pdf);
  EXPECT_EQ(PngSize(*pdf), (std::pair{48, 48}));
  // The size asked for must reach the drawing: the same type at 32 and at 48 may not give the same
  // bytes.
  EXPECT_NE(*pdf, *b.Shell().TypeIcon("pdf", 32));

  // A link shows its target's icon; a missing path is its resolution error.
  std::string file = dataHome + "/icon-target.txt", link = dataHome + "/icon-link";
  std::ofstream(file) << "x";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  auto direct = b.Shell().FileIcon(file, 64), viaLink = b.Shell().FileIcon(link, 64);
  ASSERT_TRUE(direct) << direct.error().Message();
  ASSERT_TRUE(viaLink);
  EXPECT_EQ(*direct, *viaLink);
  EXPECT_EQ(PngSize(*direct), (std::pair{64, 64}));
  auto dir = b.Shell().FileIcon(dataHome, 64);
  ASSERT_TRUE(dir);
  EXPECT_NE(*dir, *direct);  // a folder is not a text file
  auto missing = b.Shell().FileIcon(dataHome + "/none", 64);
  ASSERT_FALSE(missing);
  // Rules out the "no icon" message, so the failure must come from resolving the path and not from
  // the icon search after it.
  EXPECT_EQ(missing.error().Message().find("ruvo: no icon"), std::string::npos);
  EXPECT_NE(missing.error().Message().find("No such file"), std::string::npos) << missing.error().Message();
}

// GTK's list of recent files is shared by every application: clearing
// ours leaves what others added.
TEST_F(Desktop, ClearRecentDocumentsKeepsOtherApplicationsItems) {
  GtkRecentManager* recent = gtk_recent_manager_get_default();
  // Records a file under a chosen application name, which lets the test play another program in
  // the same shared list.
  auto add = [&](const std::string& uri, const char* app) {
    GtkRecentData d{};
    d.app_name = const_cast<char*>(app);
    d.app_exec = const_cast<char*>("true %u");
    d.mime_type = const_cast<char*>("text/plain");
    gtk_recent_manager_add_full(recent, uri.c_str(), &d);
  };
  std::string ours = dataHome + "/ours.txt", theirs = dataHome + "/theirs.txt", both = dataHome + "/both.txt";
  for (const std::string& f : {ours, theirs, both}) std::ofstream(f) << "x";
  auto uri = [](const std::string& path) { return "file://" + path; };
  add(uri(theirs), "Other Editor");
  // This file is registered by two applications, first here and then through AddRecentDocument.
  // Clearing may take away just our registration, so the entry itself has to remain.
  add(uri(both), "Other Editor");
  ASSERT_FALSE(b.App().AddRecentDocument(ours));
  ASSERT_FALSE(b.App().AddRecentDocument(both));
  Until([] { return false; }, 200);
  EXPECT_TRUE(gtk_recent_manager_has_item(recent, uri(ours).c_str()));
  ASSERT_FALSE(b.App().ClearRecentDocuments());
  EXPECT_FALSE(gtk_recent_manager_has_item(recent, uri(ours).c_str()));
  EXPECT_TRUE(gtk_recent_manager_has_item(recent, uri(theirs).c_str()));
  EXPECT_TRUE(gtk_recent_manager_has_item(recent, uri(both).c_str()));
}

// A desktop entry runs its program only when it is installed in an
// application folder; one lying elsewhere (a download) never runs.
TEST_F(Desktop, DesktopEntriesRunOnlyFromApplicationFolders) {
  // The entry's program creates this file, so its existence proves that the entry ran. It is not
  // deleted between the two halves, which is why the case that must not run comes first.
  std::string marker = dataHome + "/ran";
  auto entry = [&](const std::string& path) {
    std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=Marker\nExec=touch " << marker << "\n";
    // Both entries are made executable, so the folder is what tells them apart and not the
    // permission bits.
    chmod(path.c_str(), 0755);
  };
  std::string loose = dataHome + "/download.desktop";
  entry(loose);
  b.Shell().OpenPath(loose);  // whatever opens it as a document, it does not run
  // A program starts some time after the call returns, so a check made at once would pass even if
  // the entry had been run.
  Until([] { return false; }, 500);
  EXPECT_NE(access(marker.c_str(), F_OK), 0);

  // XDG_DATA_HOME points at the test's home, which makes its "applications" folder the user's own
  // application folder.
  mkdir((dataHome + "/applications").c_str(), 0755);
  std::string installed = dataHome + "/applications/marker.desktop";
  entry(installed);
  EXPECT_FALSE(b.Shell().OpenPath(installed));
  EXPECT_TRUE(Until([&] { return access(marker.c_str(), F_OK) == 0; }));
}

// Hiding minimises the application's shown windows (each keeps its taskbar
// entry) and brings them back; an accessory application keeps them out of
// the taskbar.
TEST_F(Desktop, HideMinimisesTheWindowsAndAccessorySkipsTheTaskbar) {
  // Minimising is a request that a window manager carries out; without one the window's state
  // would not change.
  ASSERT_TRUE(testkit::display::Shared().StartWindowManager()) << "openbox did not start";
  GtkWidget* shown = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* closed = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(shown);
  // A window without a GdkWindow yet counts as withdrawn, so the wait below also covers the time
  // before it exists.
  auto state = [&] {
    GdkWindow* g = gtk_widget_get_window(shown);
    return g ? gdk_window_get_state(g) : GDK_WINDOW_STATE_WITHDRAWN;
  };
  ASSERT_TRUE(Until([&] { return !(state() & (GDK_WINDOW_STATE_WITHDRAWN | GDK_WINDOW_STATE_ICONIFIED)); }));
  b.App().Hide();
  // The application's own flag changes at once, while the window's state follows when the window
  // manager has acted and is therefore waited for.
  EXPECT_TRUE(b.App().IsHidden());
  EXPECT_TRUE(Until([&] { return (state() & GDK_WINDOW_STATE_ICONIFIED) != 0; })) << "not minimised";
  // The widget stays visible to GTK: hiding goes by minimising, not by gtk_widget_hide.
  EXPECT_TRUE(gtk_widget_get_visible(shown));
  b.App().Unhide();
  EXPECT_FALSE(b.App().IsHidden());
  EXPECT_TRUE(Until([&] { return !(state() & GDK_WINDOW_STATE_ICONIFIED); })) << "not brought back";
  EXPECT_FALSE(gtk_widget_get_visible(closed));  // it was not shown before

  b.App().SetActivationPolicy("accessory");
  // This reads the hint GTK keeps on the window, so no answer from the window manager is needed.
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(shown)));
  b.App().SetActivationPolicy("regular");
  EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(shown)));
  gtk_widget_destroy(shown);
  gtk_widget_destroy(closed);
}

// The launcher's view of the application: LauncherEntry updates heard on
// the bus.
TEST(Launcher, BadgeAttentionAndDockMenuGoOutAsLauncherEntry) {
  if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
  testkit::darwin::Backend b;
  Clicks app;
  ASSERT_FALSE(b.Init(&app, {}));
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      testkit::display::Shared().BusAddress().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  struct Heard {
    std::vector<std::string> updates;
    std::string quicklist;
  } heard;
  // The null sender and path accept the signal from any peer and object. GDBus calls back in the
  // main context of the thread that subscribed, so heard needs no lock, but its address is handed
  // over and it must outlive the subscription.
  guint sub = g_dbus_connection_signal_subscribe(
      c, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer d) {
        const char* uri = nullptr;
        GVariant* props = nullptr;
        g_variant_get(params, "(&s@a{sv})", &uri, &props);
        // A key that is missing from the update leaves these defaults, so it reads as "0 hidden"
        // and not urgent.
        int64_t count = 0;
        gboolean visible = FALSE, urgent = FALSE;
        g_variant_lookup(props, "count", "x", &count);
        g_variant_lookup(props, "count-visible", "b", &visible);
        g_variant_lookup(props, "urgent", "b", &urgent);
        const char* quicklist = nullptr;
        // Stored only when the update carries it, so a later update without a quicklist does not
        // lose the path.
        if (g_variant_lookup(props, "quicklist", "&o", &quicklist)) static_cast<Heard*>(d)->quicklist = quicklist;
        g_variant_unref(props);
        static_cast<Heard*>(d)->updates.push_back(std::string(uri) + " " + std::to_string(count) +
                                                   (visible ? " shown" : " hidden") + (urgent ? " urgent" : ""));
      },
      &heard, nullptr);
  compat::appkit::SetDesktopID("dev.nadro.Desk.desktop");
  auto item = std::make_shared<rp::MenuItem>();
  item->ID = 91;
  item->Label = "New Window";
  auto dock = std::make_shared<rp::Menu>();
  dock->Items = {item};
  b.App().SetDockMenu(dock);
  b.App().SetBadge("5");
  // The dock menu and the badge together must produce a single update, which already shows the 5.
  ASSERT_TRUE(Until([&] { return heard.updates.size() == 1; }));
  int64_t request = b.App().Bounce(true);
  ASSERT_TRUE(Until([&] { return heard.updates.size() == 2; }));
  // Cancelling takes back the urgent mark with one update and emptying the badge sends another
  // with count 0 and hidden, which brings the total from 2 to 4.
  b.App().CancelBounce(request);
  b.App().SetBadge("");
  ASSERT_TRUE(Until([&] { return heard.updates.size() == 4; }));
  EXPECT_EQ(heard.updates, (std::vector<std::string>{
                               "application://dev.nadro.Desk.desktop 5 shown",
                               "application://dev.nadro.Desk.desktop 5 shown urgent",
                               "application://dev.nadro.Desk.desktop 5 shown",
                               "application://dev.nadro.Desk.desktop 0 hidden",
                           }));

  // The dock menu is the launcher's quicklist, over dbusmenu.
  std::string target = std::string(g_dbus_connection_get_unique_name(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))) +
                       " " + heard.quicklist;
  ASSERT_EQ(heard.quicklist, "/com/canonical/unity/launcherentry/quicklist");
  std::atomic<int32_t> id{0};
  std::thread lookup([&] { id = MenuID(c, target, "New Window"); });
  Until([&] { return id != 0; });
  lookup.join();
  ASSERT_GT(id, 0);
  // The click on id, the number from the launcher's layout, has to come back to the application as
  // item 91.
  ASSERT_TRUE(HostCall(c, target, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id.load(), "clicked", g_variant_new_int32(0), 0u)));
  EXPECT_TRUE(Until([&] { return !app.clicked.empty(); }));
  EXPECT_EQ(app.clicked, (std::vector<int64_t>{91}));
  b.App().SetDockMenu(nullptr);
  // The subscription holds a pointer to a local of this test, so it ends before that local goes
  // away.
  g_dbus_connection_signal_unsubscribe(c, sub);
  g_object_unref(c);
}

}  // namespace
}  // namespace ruvo::darwin
