#include "ruvo/menu.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "ruvo/application.h"
#include "ruvo/internal/l10n/l10n.h"
#include "ruvo/testdata/german.h"
#include "testing/platform/recording.h"

namespace ruvo {
namespace {

namespace tp = testkit::platform;

// A framework window stand-in: an identity that the fixture maps to a
// recording platform window.
struct FakeWin {
  int id;
};
ruvo::Window* asWindow(FakeWin& w) { return reinterpret_cast<ruvo::Window*>(&w); }

class MenuWindow : public AppWindow {
 public:
  ruvo::Window* window() override { return nullptr; }
  bool close() override { return true; }
  bool hasNative() override { return native_ != nullptr; }
  void fireClose(CloseEvent&) override {}
  void destroy() override {}
  std::shared_ptr<Menu> menu() override { return menu_; }
  platform::Window* native() override { return native_; }

  std::shared_ptr<Menu> menu_;
  platform::Window* native_ = nullptr;
};

class MenuTest : public ::testing::Test {
 protected:
  MenuTest() {
    AppServices s;
    s.windows = [this] { return windows; };
    s.snapshotMenu = [](const std::shared_ptr<Menu>& m) { return snapshot(m); };
    s.defaultMenu = defaultMenu;
    s.menuItemClicked = menuItemClicked;
    s.nativeWindow = [this](ruvo::Window* w) -> platform::Window* {
      return w == asWindow(page) ? &pageNative : w == asWindow(content) ? &contentNative : nullptr;
    };
    s.hostWindow = [this](ruvo::Window* w) -> ruvo::Window* {
      return w == asWindow(embedded) ? asWindow(page) : nullptr;
    };
    s.exitProcess = [this](int) { be.EndRun(); };
    app = std::make_unique<Application>(loop, clock, std::move(s));
    app->SetName("Nadro");
    setCurrentApp(app.get());
    RoleWindowOps ops;
    ops.isContent = [this](ruvo::Window* w) { return w == asWindow(content); };
    ops.hasConn = [this](ruvo::Window* w) { return w == asWindow(content); };
    ops.surfaceEvent = [this](ruvo::Window*, const platform::SurfaceEvent& e) {
      surfaceEvents.push_back(e);
    };
    ops.close = [this](ruvo::Window* w) { closed.push_back(w); };
    ops.zoomChanged = [this](ruvo::Window*) { ++zoomChanges; };
    setRoleWindowOps(ops);
  }
  ~MenuTest() override {
    setCurrentApp(nullptr);
    setRoleWindowOps({});
    setShownLocaleFunc(nullptr);
  }

  // Runs body on the main thread once the application is ready, then quits.
  void runReady(std::function<void()> body) {
    app->WhenReady([this, body] {
      body();
      app->Quit();
    });
    ASSERT_FALSE(app->Run());
  }

  static std::vector<std::string> labels(const std::shared_ptr<const platform::Menu>& m) {
    std::vector<std::string> out;
    for (const auto& it : m->Items)
      out.push_back(it->Type == platform::MenuItemType::Separator ? "-" : it->Label);
    return out;
  }

  tp::RecordingBackend be;
  MainLoop loop{[this]() -> platform::Backend& { return be; }};
  base::FakeClock clock;
  std::unique_ptr<Application> app;
  std::vector<std::shared_ptr<AppWindow>> windows;
  FakeWin page{1}, content{2}, embedded{3};
  tp::RecordingWindow pageNative{{}, nullptr}, contentNative{{}, nullptr};
  std::vector<platform::SurfaceEvent> surfaceEvents;
  std::vector<ruvo::Window*> closed;
  int zoomChanges = 0;
};

MenuItemPtr radio(const char* id) { return Item({.ID = id, .Label = id, .Type = "radio"}); }

TEST_F(MenuTest, DefaultMenuBarSnapshot) {
  runReady([] {});
  ASSERT_EQ(be.applicationMenus.size(), 1u);
  auto bar = be.applicationMenus[0];
  ASSERT_TRUE(bar);
  EXPECT_EQ(labels(bar), (std::vector<std::string>{"Nadro", "File", "Edit", "View", "Window"}));
  for (const auto& it : bar->Items) EXPECT_EQ(it->Type, platform::MenuItemType::Submenu);

  auto appMenu = bar->Items[0]->Submenu;
  EXPECT_EQ(labels(appMenu), (std::vector<std::string>{"About Nadro", "-", "Services", "-",
                                                       "Hide Nadro", "Hide Others", "Show All",
                                                       "-", "Quit Nadro"}));
  EXPECT_EQ(appMenu->Items[8]->Accelerator, "Cmd+Q");
  EXPECT_EQ(appMenu->Items[8]->Role, "quit");
  EXPECT_EQ(appMenu->Items[5]->Accelerator, "Alt+Cmd+H");

  auto file = bar->Items[1]->Submenu;
  ASSERT_EQ(file->Items.size(), 1u);
  EXPECT_EQ(file->Items[0]->Label, "Close Window");
  EXPECT_EQ(file->Items[0]->Accelerator, "CmdOrCtrl+W");

  auto edit = bar->Items[2]->Submenu;
  EXPECT_EQ(labels(edit),
            (std::vector<std::string>{"Undo", "Redo", "-", "Cut", "Copy", "Paste",
                                      "Paste and Match Style", "Delete", "Select All", "-",
                                      "Speech"}));
  EXPECT_EQ(edit->Items[1]->Accelerator, "Shift+CmdOrCtrl+Z");
  EXPECT_EQ(edit->Items[10]->Role, "");
  EXPECT_EQ(labels(edit->Items[10]->Submenu),
            (std::vector<std::string>{"Start Speaking", "Stop Speaking"}));

  auto view = bar->Items[3]->Submenu;
  EXPECT_EQ(labels(view), (std::vector<std::string>{"Reload", "Force Reload",
                                                    "Toggle Developer Tools", "-", "Actual Size",
                                                    "Zoom In", "Zoom Out", "-",
                                                    "Toggle Full Screen"}));
  EXPECT_EQ(view->Items[5]->Accelerator, "CmdOrCtrl+Plus");
  EXPECT_EQ(view->Items[8]->Accelerator, "Ctrl+Cmd+F");
  EXPECT_EQ(labels(bar->Items[4]->Submenu),
            (std::vector<std::string>{"Minimize", "Zoom", "-", "Bring All to Front"}));

  // Every item has its own id.
  std::set<int64_t> ids;
  std::function<void(const std::shared_ptr<platform::Menu>&)> walk = [&](const auto& m) {
    for (const auto& it : m->Items) {
      EXPECT_TRUE(ids.insert(it->ID).second);
      EXPECT_GT(it->ID, 0);
      if (it->Submenu) walk(it->Submenu);
    }
  };
  walk(std::const_pointer_cast<platform::Menu>(bar));
}

TEST_F(MenuTest, RoleDefaultsAndPreparation) {
  auto quit = Item({.Role = "quit"});
  auto own = Item({.Label = "Leave", .Role = "quit"});
  auto unknown = Item({.Role = "frobnicate"});
  auto window = Item({.Role = "window"});
  auto windowMenu = Item({.Role = "windowMenu"});
  auto empty = Item({.Label = "E", .Submenu = std::vector<MenuItemPtr>{}});
  auto m = NewMenu({quit, own, unknown, window, windowMenu, empty});
  EXPECT_EQ(quit->Label, "Quit Nadro");
  EXPECT_EQ(quit->roleLabel(), "Quit Nadro");
  EXPECT_EQ(own->Label, "Leave");
  EXPECT_EQ(own->roleLabel(), "");
  EXPECT_EQ(own->Accelerator, "Cmd+Q");
  EXPECT_EQ(unknown->Label, "frobnicate");
  EXPECT_EQ(unknown->Accelerator, "");
  EXPECT_EQ(unknown->Type, "normal");
  EXPECT_EQ(window->Label, "Window");
  EXPECT_FALSE(window->Submenu);
  EXPECT_EQ(windowMenu->Label, "Window");
  EXPECT_TRUE(windowMenu->Submenu);
  EXPECT_EQ(empty->Type, "submenu");
  auto snap = snapshot(m);
  ASSERT_TRUE(snap->Items[5]->Submenu);
  EXPECT_TRUE(snap->Items[5]->Submenu->Items.empty());
  // Ids are handed out in order and kept when an item is placed again.
  int64_t q = quit->uid();
  EXPECT_EQ(own->uid(), q + 1);
  NewMenu({quit});
  EXPECT_EQ(quit->uid(), q);
  EXPECT_EQ(snapshot(nullptr), nullptr);
}

TEST_F(MenuTest, RadioGroupsAndCheckboxClicks) {
  auto a = radio("a"), b = radio("b"), c = radio("c"), d = radio("d"), e = radio("e");
  bool seenChecked = false;
  auto box = Item({.ID = "box", .Type = "checkbox", .Click = [&](MenuItem& it, ruvo::Window*) {
                     seenChecked = it.IsChecked();
                   }});
  auto m = NewMenu({a, b, c, Item({.Type = "separator"}), d, e, box});
  a->SetChecked(true);
  d->SetChecked(true);
  runReady([&] {
    // After the updates of the two SetChecked calls above have run.
    loop.post([&] {
      be.updatedItems.clear();
      menuItemClicked(e->uid(), nullptr);  // its update is posted; runs before the quit
    });
  });
  EXPECT_TRUE(a->IsChecked());
  EXPECT_FALSE(b->IsChecked());
  EXPECT_FALSE(d->IsChecked());
  EXPECT_TRUE(e->IsChecked());
  // The clicked item first, then the rest of its group in order.
  ASSERT_EQ(be.updatedItems.size(), 2u);
  EXPECT_EQ(be.updatedItems[0].ID, e->uid());
  EXPECT_TRUE(be.updatedItems[0].Checked);
  EXPECT_EQ(be.updatedItems[1].ID, d->uid());
  EXPECT_FALSE(be.updatedItems[1].Checked);

  // Clicking a checked radio item keeps it checked; a checkbox flips
  // before its callback runs.
  menuItemClicked(e->uid(), nullptr);
  EXPECT_TRUE(e->IsChecked());
  menuItemClicked(box->uid(), nullptr);
  EXPECT_TRUE(seenChecked);
  menuItemClicked(box->uid(), nullptr);
  EXPECT_FALSE(seenChecked);
  menuItemClicked(999999999, nullptr);  // unknown: ignored
}

TEST_F(MenuTest, ClickPassesTheHostWindow) {
  ruvo::Window* got = nullptr;
  auto it = Item({.Label = "x", .Click = [&](MenuItem&, ruvo::Window* w) { got = w; }});
  auto m = NewMenu({it});
  menuItemClicked(it->uid(), asWindow(embedded));
  EXPECT_EQ(got, asWindow(page));
  menuItemClicked(it->uid(), asWindow(content));
  EXPECT_EQ(got, asWindow(content));
}

TEST_F(MenuTest, StructuralChanges) {
  auto x = Item({.ID = "x", .Label = "x"});
  auto child = Item({.ID = "x", .Label = "child"});
  auto parent = Item({.ID = "p", .Label = "p", .Submenu = std::vector<MenuItemPtr>{child}});
  auto m = NewMenu({Item({.ID = "a"}), parent, x});
  // Depth-first: the parent's child comes before the later top-level x.
  EXPECT_EQ(m->ItemByID("x"), child);
  EXPECT_EQ(m->ItemByID("nope"), nullptr);

  m->Insert(-5, Item({.ID = "first"}));
  m->Insert(99, Item({.ID = "last"}));
  auto ids = [&] {
    std::vector<std::string> out;
    for (auto& it : m->Items()) out.push_back(it->ID);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"first", "a", "p", "x", "last"}));

  m->Remove({"x"});
  EXPECT_EQ(ids(), (std::vector<std::string>{"first", "a", "p", "last"}));
  EXPECT_EQ(m->ItemByID("x"), nullptr);
  EXPECT_EQ(parent->Submenu->size(), 1u);  // the item's own list is unchanged
  m->Append({parent});                     // rebuilt from Submenu
  EXPECT_EQ(m->ItemByID("x"), child);
}

TEST_F(MenuTest, ChangesReachTheNativeMenus) {
  auto unplaced = Item({.Label = "u"});
  unplaced->SetLabel("v");
  EXPECT_EQ(unplaced->Label, "v");

  auto winItem = Item({.ID = "w", .Label = "w"});
  auto win = std::make_shared<MenuWindow>();
  win->menu_ = NewMenu({winItem});
  win->native_ = &pageNative;
  windows.push_back(win);
  auto bar = NewMenu({Item({.Label = "one"})});
  app->SetMenu(bar);
  size_t before = 0;
  runReady([&] {
    EXPECT_TRUE(be.updatedItems.empty());  // the unplaced item sent nothing
    before = be.applicationMenus.size();
    bar->Remove({});  // nothing matches, the menus are still resent
    winItem->SetEnabled(false);
    EXPECT_FALSE(winItem->IsEnabled());  // at once, before the native update
  });
  EXPECT_EQ(be.applicationMenus.size(), before + 1);
  ASSERT_TRUE(pageNative.menu);
  EXPECT_FALSE(pageNative.menu->Items[0]->Enabled);
  ASSERT_EQ(be.updatedItems.size(), 1u);
  EXPECT_FALSE(be.updatedItems[0].Enabled);
}

TEST_F(MenuTest, RelabelOnALocaleChange) {
  ASSERT_TRUE(testdata::addFrameworkGerman());
  auto quit = Item({.Role = "quit"});
  auto own = Item({.Label = "Mine", .Role = "undo"});
  auto app_ = Item({.Role = "appMenu"});
  auto bar = NewMenu({app_, quit, own});
  app->SetMenu(bar);
  runReady([&] {
    be.updatedItems.clear();
    setShownLocaleFunc([] { return std::string("de"); });
    relabelMenus();
  });
  EXPECT_EQ(quit->Label, "Nadro beenden");
  EXPECT_EQ(own->Label, "Mine");
  EXPECT_EQ(app_->Label, "Nadro");
  // Ours and the application menu's own quit item.
  ASSERT_EQ(be.updatedItems.size(), 2u);
  for (const auto& u : be.updatedItems) EXPECT_EQ(u.Label, "Nadro beenden");
  EXPECT_NE(std::find_if(be.updatedItems.begin(), be.updatedItems.end(),
                         [&](const platform::MenuItem& u) { return u.ID == quit->uid(); }),
            be.updatedItems.end());
  EXPECT_EQ(be.applicationMenus.back()->Items[1]->Label, "Nadro beenden");
  // Back to English through the same path.
  setShownLocaleFunc(nullptr);
  relabelMenus();
  EXPECT_EQ(quit->Label, "Quit Nadro");
}

TEST_F(MenuTest, PlatformTexts) {
  platform::Texts t = platformTexts("en");
  EXPECT_EQ(t.OK, "OK");
  EXPECT_EQ(t.Cancel, "Cancel");
  EXPECT_EQ(t.SelectFolder, "Select Folder");
  EXPECT_EQ(t.About, std::string("About \0", 7));
}

TEST_F(MenuTest, PopupGuardAndDelivery) {
  auto m = NewMenu({Item({.Label = "p"})});
  try {
    m->Popup(nullptr);
    FAIL() << "no misuse";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(),
                 "ruvo: Menu.Popup called before App.Run; call it once the application is ready "
                 "(App.WhenReady)");
  }
  EXPECT_THROW(m->PopupAt(nullptr, 1, 2), std::logic_error);
  // From another thread before the run: waits for the loop instead.
  std::thread t([&] { m->PopupAt(asWindow(page), 3, 4); });
  runReady([&] {
    while (be.popups.empty()) be.Step();
  });
  t.join();
  ASSERT_EQ(be.popups.size(), 1u);
  EXPECT_EQ(be.popups[0].window, &pageNative);
  EXPECT_EQ(be.popups[0].at, (platform::Point{3, 4}));
  EXPECT_FALSE(be.popups[0].menu->RightToLeft);
}

TEST(Zoom, Levels) {
  const std::pair<double, double> in[] = {{1, 1.1}, {1.0005, 1.1}, {5, 5}, {0.1, 0.25}};
  for (auto [z, want] : in) EXPECT_EQ(nextZoom(z, true), want) << z;
  const std::pair<double, double> out[] = {{1, 0.9}, {0.25, 0.25}, {0.3, 0.25}, {9, 5}};
  for (auto [z, want] : out) EXPECT_EQ(nextZoom(z, false), want) << z;
}

TEST_F(MenuTest, RoleActions) {
  runReady([&] {
    performRole("pasteAndMatchStyle", asWindow(page));
    performRole("strikethrough", asWindow(page));
    performRole("pasteAndMatchStyle", asWindow(content));
    performRole("zoomIn", asWindow(page));
    performRole("zoomIn", asWindow(content));  // native content: nothing
    performRole("zoom", asWindow(page));
    performRole("close", asWindow(embedded));  // no native window of its own: nothing
    performRole("close", asWindow(page));
    performRole("togglefullscreen", asWindow(page));
    performRole("toggleDevTools", asWindow(page));
    performRole("new", asWindow(page));  // no document kind: nothing
    performRole("frobnicate", asWindow(page));
    performRole("minimize", nullptr);
  });
  EXPECT_EQ(pageNative.evals, (std::vector<std::string>{"document.execCommand(\"paste\")",
                                                         "document.execCommand(\"strikeThrough\")"}));
  ASSERT_EQ(surfaceEvents.size(), 1u);
  EXPECT_EQ(surfaceEvents[0].Kind, platform::SurfaceEventKind::EditCommand);
  EXPECT_EQ(surfaceEvents[0].Text, "pasteAndMatchStyle");
  EXPECT_EQ(pageNative.Zoom(), 1.1);
  EXPECT_EQ(contentNative.Zoom(), 1);
  EXPECT_EQ(zoomChanges, 1);
  EXPECT_TRUE(pageNative.maximized);
  EXPECT_EQ(closed, (std::vector<ruvo::Window*>{asWindow(page)}));
  EXPECT_TRUE(pageNative.fullscreen);
  EXPECT_TRUE(pageNative.devToolsOpen);
}

TEST_F(MenuTest, QuitRoleQuitsWithoutAWindow) {
  int quits = 0;
  app->OnQuit([&] { ++quits; });
  app->WhenReady([] { performRole("quit", nullptr); });
  ASSERT_FALSE(app->Run());
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace ruvo
