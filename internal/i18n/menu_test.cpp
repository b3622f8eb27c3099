// The application menu translated by T: a language change tells the
// subscriber, which hands the menu synchroniser the translator again, and
// the back end receives the menu bar in the new language.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "internal/i18n/i18n.h"
#include "internal/logic/shortcuts.h"
#include "internal/platform/menu/menu.h"
#include "internal/store/settings.h"
#include "ruvo/application.h"
#include "testing/platform/recording.h"
#include "testing/temp_dir.h"

namespace nadro::i18n {
namespace {

namespace rp = ruvo::platform;

// The top-level labels in bar order.
std::vector<std::string> titles(const std::shared_ptr<const rp::Menu>& bar) {
  std::vector<std::string> out;
  for (auto& it : bar->Items) out.push_back(it->Label);
  return out;
}

// The labels of one top-level menu, which must have a submenu. Items with an empty label are left
// out, so positions in the result can differ from those in the menu.
std::vector<std::string> labels(const std::shared_ptr<const rp::Menu>& bar, size_t menu) {
  std::vector<std::string> out;
  for (auto& it : bar->Items.at(menu)->Submenu->Items)
    if (!it->Label.empty()) out.push_back(it->Label);
  return out;
}

TEST(AppMenu, RelabelledWhenTheLanguageChanges) {
  testkit::platform::RecordingBackend be;
  // The loop reaches the back end by reference, so the back end is declared first and destroyed
  // last.
  ruvo::MainLoop loop{[&]() -> rp::Backend& { return be; }};
  base::FakeClock clock;
  ruvo::AppServices s;
  s.snapshotMenu = [](const std::shared_ptr<ruvo::Menu>& m) { return ruvo::snapshot(m); };
  s.defaultMenu = ruvo::defaultMenu;
  s.menuItemClicked = ruvo::menuItemClicked;
  // Ends the recorded run in place of the process, so the code after Run can execute.
  s.exitProcess = [&](int) { be.EndRun(); };
  ruvo::Application app(loop, clock, std::move(s));
  app.SetName("Nadro Desk");
  ruvo::setCurrentApp(&app);

  testkit::TempDir dir;
  auto settings = store::OpenSettings(dir.Path("settings.json").string(), clock);
  ASSERT_TRUE(settings.ok());
  std::unique_ptr<logic::Shortcuts> shortcuts = logic::NewShortcuts(**settings);
  // A fixed system language keeps the "auto" step below independent of the machine running the
  // test.
  Init(settings->get(), [] { return base::Result<std::vector<std::string>>(std::vector<std::string>{"en-US"}); });

  // Calls T at each lookup, so the same function gives the new language's text after a change.
  auto translate = [](std::string_view key) { return T(key); };
  // Declared outside the ready callback because they are filled in there and used again after Run.
  std::unique_ptr<platform::menu::Sync> sync;
  std::function<void()> unsubscribe;
  app.WhenReady([&] {
    sync = platform::menu::StartSync(*shortcuts, translate, {.AppName = "Nadro Desk"});
    unsubscribe = Subscribe([&] { sync->SetTranslator(translate); });
    EXPECT_EQ(titles(be.applicationMenus.back()),
              (std::vector<std::string>{"Nadro Desk", "Edit", "View", "Go", "Window"}));

    // The menu bar is read straight after the call, so the subscriber must have run before
    // SetLanguagePref returns.
    SetLanguagePref("de");
    auto bar = be.applicationMenus.back();
    EXPECT_EQ(titles(bar), (std::vector<std::string>{"Nadro Desk", "Bearbeiten", "Darstellung", "Gehe zu", "Fenster"}));
    EXPECT_EQ(labels(bar, 3), (std::vector<std::string>{"Springen zu…", "Befehlspalette…", "Eingabe fokussieren"}));
    EXPECT_EQ(labels(bar, 0).front(), "Über Nadro Desk");

    SetLanguagePref("ja");
    EXPECT_EQ(titles(be.applicationMenus.back()),
              (std::vector<std::string>{"Nadro Desk", "編集", "表示", "移動", "ウインドウ"}));

    SetLanguagePref("auto");
    EXPECT_EQ(titles(be.applicationMenus.back()),
              (std::vector<std::string>{"Nadro Desk", "Edit", "View", "Go", "Window"}));
    app.Quit();
  });
  ASSERT_FALSE(app.Run());
  // The subscriber uses sync, so it is removed before sync stops. The current application and the
  // settings given to Init are then reset, as both objects end with this test.
  unsubscribe();
  sync->Stop();
  ruvo::setCurrentApp(nullptr);
  Init(nullptr);
}

}  // namespace
}  // namespace nadro::i18n
