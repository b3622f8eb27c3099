// Alerts and open and save panels as GTK dialogs on a private X display,
// answered with xdotool while the application waits in the modal run.
#include <gtk/gtk.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ruvo/internal/darwin/app.h"
#include "testing/darwin/backend.h"
#include "testing/display/display.h"
#include "testing/temp_dir.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

class Events final : public rp::AppHandler {
 public:
  void Activated(bool) override {}
  void DidBecomeActive() override {}
  void DidResignActive() override {}
  void Dispatch() override {}
  void DisplaysChanged() override {}
  void HotkeyPressed(int64_t) override {}
  void LocaleChanged() override {}
  void MediaCommand(rp::MediaCommand, rp::Duration) override {}
  void MenuItemClicked(int64_t) override {}
  void NetworkChanged(rp::NetworkStatus) override {}
  void NotificationClicked(const std::string&) override {}
  void OpenFiles(const std::vector<std::string>&) override {}
  void OpenURLs(const std::vector<std::string>&) override {}
  void PowerEvent(const std::string&) override {}
  bool QuitRequested() override { return true; }
  void Ready() override {}
  void Terminating() override {}
  void ThemeChanged() override {}
};

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_FALSE(b.Init(&h, {}));
  }
  // Once a window of that title is up, focuses it and presses the keys
  // (xdotool's names, or "type:" and a text, one after another), on another
  // thread, since the test's own waits in the modal run. Keys lost while
  // the dialog was not yet ready are pressed again until answered is set;
  // a dialog still up after 30 seconds is aborted, so the test fails
  // instead of hanging.
  std::thread press(const std::string& title, std::vector<std::string> keys, std::atomic<bool>& answered) {
    return std::thread([this, title, keys, &answered] {
      std::string cmd = "xdotool search --onlyvisible --name '^" + title + "$' windowfocus --sync";
      for (const auto& k : keys)
        cmd += k.compare(0, 5, "type:") == 0 ? " sleep 0.2 type --delay 5 '" + k.substr(5) + "'"
                                             : " sleep 0.2 key --clearmodifiers " + k;
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!answered.load() && std::chrono::steady_clock::now() < end) {
        testkit::display::Shared().Run(cmd + " >/dev/null 2>&1");
        for (int i = 0; i < 20 && !answered.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (!answered.load()) b.post([this] { send(b.app, "abortModal"); });
    });
  }
  testkit::darwin::Backend b;
  Events h;
  testkit::TempDir dir{"dialogs"};
};

TEST_F(Dialogs, AlertKeysPressTheirButtons) {
  struct Case {
    std::vector<std::string> keys;
    int64_t response;
  };
  // Buttons OK, Cancel and Later; Later is the default, Cancel cancels.
  const Case cases[] = {
      {{"Return"}, 2},
      {{"Escape"}, 1},
      {{"ctrl+period"}, 1},
      {{"ctrl+shift+period"}, 1},
      // Escape with Alt (Option) held is not cancellation: the alert stays.
      {{"alt+Escape", "Return"}, 2},
  };
  for (const auto& c : cases) {
    rp::MessageBoxOptions o;
    o.Title = "Choose";
    o.Buttons = {"OK", "Cancel", "Later"};
    o.DefaultID = 2;
    o.CancelID = 1;
    o.CheckboxLabel = "Remember";
    o.CheckboxChecked = true;
    std::atomic<bool> answered{false};
    std::thread t = press("Choose", c.keys, answered);
    std::optional<rp::MessageBoxResult> got;
    b.Dialogs().ShowMessageBox(nullptr, o, [&](rp::MessageBoxResult r, base::Error e) {
      EXPECT_FALSE(e);
      got = r;
      answered = true;
    });
    t.join();
    ASSERT_TRUE(got) << c.keys[0];
    EXPECT_EQ(got->Response, c.response) << c.keys[0];
    EXPECT_TRUE(got->CheckboxChecked) << c.keys[0];
  }
}

TEST_F(Dialogs, SavePanelGivesThePathChosen) {
  dir.WriteFile("notes.txt", "x");
  rp::SaveDialogOptions so;
  so.Title = "Save Notes";
  so.DefaultPath = dir.Path("new.txt").string();
  std::atomic<bool> answered{false};
  std::thread t = press("Save Notes", {"Return"}, answered);
  std::optional<std::string> saved;
  b.Dialogs().ShowSaveDialog(nullptr, so, [&](std::string p, base::Error) {
    saved = p;
    answered = true;
  });
  t.join();
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, dir.Path("new.txt").string());
}

TEST_F(Dialogs, OpenPanelCancelledWithEscapeGivesNoPaths) {
  dir.WriteFile("notes.txt", "x");
  rp::OpenDialogOptions oo;
  oo.Title = "Open Notes";
  oo.OpenFiles = true;
  oo.DefaultPath = dir.Path("notes.txt").string();
  std::atomic<bool> answered{false};
  std::thread t = press("Open Notes", {"Escape"}, answered);
  std::optional<std::vector<std::string>> opened;
  b.Dialogs().ShowOpenDialog(nullptr, oo, [&](std::vector<std::string> p, base::Error) {
    opened = p;
    answered = true;
  });
  t.join();
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST_F(Dialogs, QuitDuringAModalPanelEndsItFirst) {
  rp::OpenDialogOptions o;
  o.Title = "Open Something";
  o.OpenFiles = true;
  std::thread t([&] {
    testkit::display::Shared().Run("timeout 30 xdotool search --sync --onlyvisible --name '^Open Something$'");
    b.post([&] { b.Quit(); });
  });
  std::optional<std::vector<std::string>> got;
  b.Dialogs().ShowOpenDialog(nullptr, o, [&](std::vector<std::string> p, base::Error) { got = p; });
  t.join();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
  EXPECT_FALSE(b.quitAfterModal);
}

}  // namespace
}  // namespace ruvo::darwin
