// The menu as the framework installs it: the application's default apply
// through the recording platform back end, and a click dispatched by the
// item's process-unique id.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "internal/logic/memkv_test.h"
#include "internal/platform/menu/menu.h"
#include "ruvo/application.h"
#include "testing/platform/recording.h"

namespace nadro::platform::menu {
namespace {

namespace rp = ruvo::platform;

// A key outside the table comes back as itself. The labels it leaves untranslated are therefore
// not empty, and Validate, which refuses empty text, accepts them.
std::string english(std::string_view key) {
  static const std::map<std::string, std::string, std::less<>> t = {
      {"menu.view", "View"}, {"menu.toggleSidebar", "Toggle Sidebar"}, {"menu.edit", "Edit"},
      {"menu.copy", "Copy"}, {"menu.window", "Window"}, {"menu.go", "Go"}, {"menu.quit", "Quit Nadro"}};
  auto it = t.find(key);
  return it == t.end() ? std::string(key) : it->second;
}

// Runs a real Application on a recording back end. It is made the current application because
// StartSync, given no apply function, installs the menu through ruvo::currentApp().
class Installed : public ::testing::Test {
 protected:
  Installed() {
    ruvo::AppServices s;
    s.snapshotMenu = [](const std::shared_ptr<ruvo::Menu>& m) { return ruvo::snapshot(m); };
    s.defaultMenu = ruvo::defaultMenu;
    s.menuItemClicked = ruvo::menuItemClicked;
    // Exit is routed to the back end's EndRun, so quitting does not end the test process.
    s.exitProcess = [this](int) { be.EndRun(); };
    app = std::make_unique<ruvo::Application>(loop, clock, std::move(s));
    app->SetName("Nadro");
    ruvo::setCurrentApp(app.get());
  }
  // Clears the global pointer before the members, app among them, are destroyed.
  ~Installed() override { ruvo::setCurrentApp(nullptr); }

  // Searches one level only, and the first match wins. A miss is recorded as a failure and gives a
  // blank item, so the caller does not get a null pointer.
  std::shared_ptr<rp::MenuItem> find(const std::shared_ptr<const rp::Menu>& m, const std::string& label) {
    for (auto& it : m->Items)
      if (it->Label == label) return it;
    ADD_FAILURE() << "no item " << label;
    return std::make_shared<rp::MenuItem>();
  }

  testkit::platform::RecordingBackend be;
  ruvo::MainLoop loop{[this]() -> rp::Backend& { return be; }};
  base::FakeClock clock;
  std::unique_ptr<ruvo::Application> app;
  logic::testkv::MapStorage kv;
  std::unique_ptr<logic::Shortcuts> shortcuts = logic::NewShortcuts(kv);
};

TEST_F(Installed, ViewToggleSidebarThroughTheBackEnd) {
  std::vector<std::string> chosen;
  // Declared outside the callback so that it lives until Stop after the run.
  std::unique_ptr<Sync> sync;
  app->WhenReady([&] {
    sync = StartSync(*shortcuts, english, {.AppName = "Nadro", .OnAction = [&](const std::string& id) {
                                             chosen.push_back(id);
                                           }});
    // StartSync refreshes before it returns, so the menu is already recorded here.
    auto bar = be.applicationMenus.back();
    ASSERT_TRUE(bar);
    std::vector<std::string> titles;
    for (auto& it : bar->Items) titles.push_back(it->Label);
    EXPECT_EQ(titles, (std::vector<std::string>{"Nadro", "Edit", "View", "Go", "Window"}));
    auto toggle = find(find(bar, "View")->Submenu, "Toggle Sidebar");
    EXPECT_EQ(toggle->Accelerator, "CmdOrCtrl+Alt+b");
    EXPECT_EQ(find(find(bar, "Edit")->Submenu, "Copy")->Accelerator, "CmdOrCtrl+C");  // the role's own key
    ruvo::menuItemClicked(toggle->ID, nullptr);

    // Suspended: every item carries a text the accelerator parser refuses, so
    // none has a key equivalent and no role falls back to its own.
    sync->Suspend(true);
    // Fetched again because suspending installs a new menu; the old bar still shows the old keys.
    bar = be.applicationMenus.back();
    EXPECT_EQ(find(find(bar, "View")->Submenu, "Toggle Sidebar")->Accelerator, "None");
    EXPECT_EQ(find(find(bar, "Edit")->Submenu, "Copy")->Accelerator, "None");
    EXPECT_EQ(find(find(bar, "Nadro")->Submenu, "Quit Nadro")->Accelerator, "None");
    sync->Suspend(false);
    EXPECT_EQ(find(find(be.applicationMenus.back(), "View")->Submenu, "Toggle Sidebar")->Accelerator, "CmdOrCtrl+Alt+b");
    app->Quit();
  });
  ASSERT_FALSE(app->Run());
  // The click went in by the platform item's ID, but the action gets the entry's own ID, with the
  // "nadro." prefix taken off.
  EXPECT_EQ(chosen, std::vector<std::string>{"toggleSidebar"});
  sync->Stop();
}

}  // namespace
}  // namespace nadro::platform::menu
