// The Files tab in a real toolkit window on Xvfb: this program, with
// NADRO_RAIL_FILES_WINDOW set to a folder, shows the rail's Files tab over a
// loopback daemon serving that folder; this process drives it with xdotool,
// reads it through libatspi and checks the folder on disk. A recording file
// manager on the test's session bus takes the reveals. With
// NADRO_SCREENSHOT_DIR set, the window is saved there at each stage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/runner.h"
#include "base/thread_pool.h"
#include "internal/wire/file_manager_for_test.h"
#include "internal/wire/files_for_test.h"
#include "internal/wire/rail.h"
#include "internal/screens/rail/rail.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "ruvo/application.h"
#include "ruvo/menu.h"
#include "ruvo/ui/window.h"
#include "ruvo/window.h"
#include "testing/atspi/atspi.h"
#include "testing/atspi/peer.h"
#include "testing/daemon/daemon.h"
#include "testing/darwin/window_app.h"
#include "testing/display/display.h"
#include "testing/temp_dir.h"
#include "testing/window/child.h"
#include "testing/window/x11.h"

namespace nadro::wire {
namespace {

namespace atspi = testkit::atspi;
namespace window = testkit::window;
namespace fs = std::filesystem;
namespace rail = screens::rail;
namespace ui = ruvo::ui;

// The window's side; runs only in the child process, until killed.
TEST(FilesWindowApp, Run) {
  const char* root = std::getenv("NADRO_RAIL_FILES_WINDOW");
  if (!root) GTEST_SKIP() << "the window side of FilesWindow";
  const char* themeID = std::getenv("NADRO_RAIL_FILES_THEME");
  testkit::darwin::WindowApp app("rail-files-window", [](ruvo::AppServices& s) {
    s.snapshotMenu = [](const std::shared_ptr<ruvo::Menu>& m) { return ruvo::snapshot(m); };
    s.menuItemClicked = ruvo::menuItemClicked;
  });
  ASSERT_FALSE(theme::RegisterFonts());
  testkit::daemon::Daemon d;
  serveFolder(d, root);
  gateway::Client c;
  c.Addr = d.addr();
  base::Runner window(base::BackgroundPool(), [&app](std::function<void()> f) {
    app.Update(std::move(f));
    return true;
  });
  rail::Deps deps;
  deps.Gateway = NewRailGateway(c);
  deps.Runner = &window;
  deps.Reveal = RevealInFileManager;
  rail::Rail r(std::move(deps));
  r.SetTab(std::string(rail::kTabFiles));
  rail::Props p;
  p.Mux = "tmux";
  p.Cwd = root;
  const theme::Theme& th = theme::Lookup(themeID ? themeID : "nadro");
  ruvo::WindowOptions o{.Title = std::string("rail files ") + (themeID ? themeID : "nadro"),
                        .Width = 420, .Height = 560, .X = 20, .Y = 20};
  EXPECT_FALSE(app.Run(o, [&](ui::Context& c) {
    c.SetTheme(&th.UI());
    ui::Row(c).Fill().AlignItems(ui::AlignStretch).Background(th.BgDeep).Children([&] {
      ui::Box(c).Grow(1);
      r.View(c, p);
    });
  }));
}

// ---- the user's side ----

class FilesWindow : public atspi::WindowPeer<::testing::TestWithParam<const char*>> {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    dir.WriteFile("work/README.md", "hello\n");
    dir.WriteFile("work/notes.txt", "notes\n");
    dir.WriteFile("work/src/main.c", "int main;\n");
    dir.WriteFile("work/src/deep/x.h", "#x\n");
    root = fs::canonical(dir.Path("work")).string();
    fm = std::make_unique<RecordingFileManager>();
    ASSERT_TRUE(fm->Ready());
    ASSERT_NO_FATAL_FAILURE(
        start("FilesWindowApp.Run", {{"NADRO_RAIL_FILES_WINDOW", root}, {"NADRO_RAIL_FILES_THEME", GetParam()}}));
    std::string title = std::string("rail files ") + GetParam();
    ASSERT_TRUE(app.Until([&] { return (xid = window::WindowTitled(title)) != 0; })) << "no window " << title;
    ASSERT_EQ(window::Xdo("windowfocus --sync " + std::to_string(xid)), "");
  }

  void shoot(const std::string& what) { window::Screenshot(xid, std::string("rail-files-") + GetParam() + what); }

  testkit::TempDir dir{"rail-files-window"};
  std::string root;
  std::unique_ptr<RecordingFileManager> fm;
  unsigned long xid = 0;
};

TEST_P(FilesWindow, OpensAFolderRevealsRenamesAndDeletes) {
  // The root's rows reach a screen reader as tree items named by the file.
  ASSERT_TRUE(app.Until([&] { return has("README.md", ATSPI_ROLE_TREE_ITEM); }))
      << "the tree never reached the bus:\n" << tree();
  EXPECT_TRUE(has("notes.txt", ATSPI_ROLE_TREE_ITEM));
  EXPECT_FALSE(has("main.c", ATSPI_ROLE_TREE_ITEM));
  shoot("");

  // A click on a folder opens it under its row.
  clickOn("src", ATSPI_ROLE_TREE_ITEM);
  ASSERT_TRUE(app.Until([&] { return has("main.c", ATSPI_ROLE_TREE_ITEM) && has("deep", ATSPI_ROLE_TREE_ITEM); }));
  shoot("-open");

  // This machine's file shows in the file manager.
  clickOn("main.c", ATSPI_ROLE_TREE_ITEM, 3);
  ASSERT_TRUE(app.Until([&] { return has("Show in File Manager", ATSPI_ROLE_MENU_ITEM); }))
      << tree();
  for (const char* item : {"Download", "Copy path", "Copy relative path", "Rename…", "Delete"})
    EXPECT_TRUE(has(item, ATSPI_ROLE_MENU_ITEM)) << item;
  shoot("-menu");
  clickOn("Show in File Manager", ATSPI_ROLE_MENU_ITEM);
  ASSERT_TRUE(fm->WaitCalls(1));
  EXPECT_EQ(fm->Calls()[0].first, std::vector<std::string>{"file://" + root + "/src/main.c"});
  EXPECT_TRUE(app.Until([&] { return !has("Show in File Manager", ATSPI_ROLE_MENU_ITEM); }));

  // Rename: the menu's field starts with the name; the new one lands on
  // disk and in the tree.
  clickOn("notes.txt", ATSPI_ROLE_TREE_ITEM, 3);
  clickOn("Rename…", ATSPI_ROLE_MENU_ITEM);
  ASSERT_TRUE(app.Until([&] { return has("Rename…", ATSPI_ROLE_ENTRY) || has("Rename…", ATSPI_ROLE_TEXT); }))
      << tree();
  ASSERT_EQ(window::Xdo("key ctrl+a"), "");
  ASSERT_EQ(window::Xdo("type --delay 20 renamed.txt"), "");
  ASSERT_EQ(window::Xdo("key Return"), "");
  ASSERT_TRUE(app.Until([&] { return fs::exists(root + "/renamed.txt"); })) << tree();
  EXPECT_FALSE(fs::exists(root + "/notes.txt"));
  EXPECT_TRUE(app.Until([&] { return has("renamed.txt", ATSPI_ROLE_TREE_ITEM) && !has("notes.txt", ATSPI_ROLE_TREE_ITEM); }));

  // Delete asks first, then the file leaves the disk and the tree.
  clickOn("renamed.txt", ATSPI_ROLE_TREE_ITEM, 3);
  clickOn("Delete", ATSPI_ROLE_MENU_ITEM);
  ASSERT_TRUE(app.Until([&] { return has("Confirm delete", ATSPI_ROLE_MENU_ITEM); })) << tree();
  EXPECT_TRUE(fs::exists(root + "/renamed.txt"));
  shoot("-confirm");
  clickOn("Confirm delete", ATSPI_ROLE_MENU_ITEM);
  ASSERT_TRUE(app.Until([&] { return !fs::exists(root + "/renamed.txt"); }));
  EXPECT_TRUE(app.Until([&] { return !has("renamed.txt", ATSPI_ROLE_TREE_ITEM); }));
  EXPECT_TRUE(has("README.md", ATSPI_ROLE_TREE_ITEM));
  shoot("-deleted");
}

INSTANTIATE_TEST_SUITE_P(Themes, FilesWindow, ::testing::Values("nadro", "nadro-light"));

}  // namespace
}  // namespace nadro::wire
