// The main window's shortcuts pressed as real keys in the running app,
// against the test daemon on the fixed port: Ctrl+Alt+1, 2 and 3 show the
// rail's Web, Files and Diff tabs, Ctrl+Alt+P closes and reopens the
// preview; Ctrl+Alt+Shift+Up and Down collapse and expand the sidebar's
// tree (so do the View menu's items), the View menu's session items step the
// sidebar's selection; Ctrl+- and Ctrl+0 make the text smaller and reset it.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>

#include "base/json/json.h"
#include "internal/i18n/i18n.h"
#include "testing/atspi/atspi.h"
#include "testing/daemon/files.h"
#include "testing/daemon/gitdiff.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/internal.h"
#include "testing/e2e/transcript_rows.h"
#include "testing/temp_dir.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string tr(const char* key) { return nadro::i18n::Translate("en", key, nullptr); }

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the first element of that role and name is read as selected.
bool selected(App& app, const std::string& role, const std::string& name) {
  for (auto& r : atspi::All(app.Pid(), [&](AtspiAccessible* a) {
         return atspi::Name(a) == name && atspi::RoleName(a) == role;
       }))
    return atspi::HasState(r.get(), ATSPI_STATE_SELECTED);
  return false;
}

bool present(App& app, const std::string& role, const std::string& name) {
  return app.Tree().find(role + ": " + name + "\n") != std::string::npos;
}

// A member of the terminal preferences in the settings file (a JSON object
// stored as a string), as its JSON text.
std::string terminalPref(const fs::path& settings, const std::string& member) {
  auto top = base::json::Parse(readFile(settings));
  const base::json::Value* v = top.ok() ? top->Find("nadro.terminal.prefs") : nullptr;
  if (!v || !v->is_string()) return "";
  auto prefs = base::json::Parse(v->string());
  const base::json::Value* m = prefs.ok() ? prefs->Find(member) : nullptr;
  return m && m->is_number() ? m->number_text() : "";
}

// Two agents in one space, the first in cwd; the multiplexer focuses the
// first.
std::string twoAgents(const std::string& cwd) {
  return R"({"workspaces":{"kind":"tmux","groups":[{"id":"work","label":"work","focused":true,"children":[)"
         R"({"id":"@1","label":"claude","focused":true,"agent":"claude","agentStatus":"idle","sessionId":"s1",)"
         R"("title":"Tidy the folder","cwd":")" +
         cwd + R"(","paneCount":1,)"
         R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","sessionId":"s1"}]},)"
         R"({"id":"@2","label":"codex","agent":"codex","agentStatus":"idle","sessionId":"s2",)"
         R"("title":"Ship the header","cwd":"/src/web","paneCount":1,)"
         R"("panes":[{"id":"%2","label":"codex","agent":"codex","sessionId":"s2"}]}]}]}})";
}

class KeysRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
    dir.WriteFile("work/notes.txt", "notes\n");
    root = fs::canonical(dir.Path("work")).string();
    const std::string git = "git -C " + daemon::ShellQuote(root) + " ";
    ASSERT_EQ(std::system(("export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=T "
                           "GIT_AUTHOR_EMAIL=t@example.com GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@example.com; " +
                           git + "init -q && " + git + "add -A && " + git + "commit -qm one >/dev/null 2>&1")
                              .c_str()),
              0);
  }
  // The app over the folder, its rows drawn and still, the keyboard off the
  // terminal (a click on the sidebar's heading), so that the app's chords
  // are Ctrl ones.
  std::unique_ptr<App> start() {
    auto app = std::make_unique<App>(
        home, Options{.Env = {{"NADRO_DATA_DIR", data.string()}, {"RUVO_FRAME_STATS", "all"}},
                      .Daemon = DaemonChoice::Scripted,
                      .Prepare = [this](PortDaemon& d) {
                        d.Events().Greeting({kGateway, twoAgents(root)});
                        EXPECT_TRUE(d.Events().SetAgentStatus(
                            R"({"source":"claude","session":"s1","status":"idle","cwd":")" + root + R"("})"));
                        d.Transcripts().SetRows("s1", {agentRow("a1", "The folder is tidy.")});
                        d.Transcripts().SetRows("s2", {agentRow("a2", "The header ships on Friday.")});
                        daemon::ServeFolder(d.Scripts(), root);
                        // The diff viewer over the folder: the preview reads
                        // files through it.
                        viewer = std::make_unique<daemon::GitDiff>(d.Scripts(), "/diff/1/", root);
                        d.Scripts().Script("/v1/diff/start",
                                           daemon::Reply::Json(200, R"({"url":"/diff/1/","git":true})"));
                      }});
    if (!app->StartError().empty() || app->WaitWindow() == 0) {
      ADD_FAILURE() << app->StartError() << app->Stderr();
      return nullptr;
    }
    if (!app->WaitFor("table row", "Tidy the folder") || !app->WaitStill("table row", "Tidy the folder") ||
        !app->WaitFor("page tab", "Files")) {
      ADD_FAILURE() << app->Tree();
      return nullptr;
    }
    return app;
  }
  void quit(App& app) {
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  }
  Home home;
  fs::path data = home.Path("data");
  TempDir dir{"e2e-keys"};
  std::string root;
  std::unique_ptr<daemon::GitDiff> viewer;
};

// Ctrl+Alt+2, 3 and 1 select the rail's Files, Diff and Web tabs; a file
// opened from the Files tab shows in the preview, which Ctrl+Alt+P closes
// and opens again.
TEST_F(KeysRunning, TheRailsTabsAndThePreviewFollowTheirKeys) {
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(PickChat(*app, "Tidy the folder")) << app->Tree();
  ASSERT_TRUE(app->WaitFor("", "The folder is tidy.")) << app->Tree();
  ASSERT_TRUE(app->Click("heading", "Spaces"));
  EXPECT_TRUE(Eventually([&] { return selected(*app, "page tab", "Web"); })) << app->Tree();
  struct Step {
    const char* keys;
    const char* tab;
  } steps[] = {{"ctrl+alt+2", "Files"}, {"ctrl+alt+3", "Diff"}, {"ctrl+alt+1", "Web"}, {"ctrl+alt+2", "Files"}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.keys);
    ASSERT_TRUE(app->Key(s.keys));
    EXPECT_TRUE(Eventually([&] { return selected(*app, "page tab", s.tab); })) << app->Tree();
    for (const char* other : {"Web", "Files", "Diff"}) {
      if (std::string(other) != s.tab) {
        EXPECT_FALSE(selected(*app, "page tab", other)) << other;
      }
    }
    app->Screenshot(std::string("keys-rail-") + s.tab);
  }
  // The Files tab lists the agent's folder; a click on the file previews it.
  ASSERT_TRUE(app->WaitFor("tree item", "notes.txt")) << app->Tree();
  ASSERT_TRUE(app->Click("tree item", "notes.txt"));
  ASSERT_TRUE(app->WaitFor("table row", "notes")) << app->Tree();
  app->Screenshot("keys-preview-open");
  ASSERT_TRUE(app->Click("heading", "Spaces"));
  ASSERT_TRUE(app->Key("ctrl+alt+p"));
  EXPECT_TRUE(Eventually([&] { return !present(*app, "table row", "notes"); })) << app->Tree();
  app->Screenshot("keys-preview-closed");
  ASSERT_TRUE(app->Key("ctrl+alt+p"));
  EXPECT_TRUE(app->WaitFor("table row", "notes")) << app->Tree();
  quit(*app);
}

// Ctrl+Alt+Shift+Up collapses the sidebar's tree (its agents' rows go) and
// Ctrl+Alt+Shift+Down expands it; the View menu's items do the same.
// The View menu's next and previous session items move the sidebar's
// selection to the next agent and back.
TEST_F(KeysRunning, TheSidebarsTreeAndRowsFollowTheirKeysAndMenuItems) {
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->Click("heading", "Spaces"));
  struct Step {
    const char* keys;  // or, empty, the View menu's item
    const char* item;
    bool rows;
  } steps[] = {
      {"ctrl+alt+shift+Up", "", false},
      {"ctrl+alt+shift+Down", "", true},
      {"", "menu.collapseTree", false},
      {"", "menu.expandTree", true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(*s.keys ? s.keys : s.item);
    if (*s.keys) {
      ASSERT_TRUE(app->Key(s.keys));
    } else {
      ASSERT_TRUE(app->Click("menu", "View"));
      ASSERT_TRUE(app->WaitFor("menu item", tr(s.item))) << app->Tree();
      ASSERT_TRUE(app->Click("menu item", tr(s.item)));
    }
    EXPECT_TRUE(Eventually([&] {
      return present(*app, "table row", "Tidy the folder") == s.rows &&
             present(*app, "table row", "Ship the header") == s.rows;
    })) << app->Tree();
    // The space's own row stays.
    EXPECT_TRUE(present(*app, "table row", "work")) << app->Tree();
    app->Screenshot(std::string("keys-tree-") + (s.rows ? "expanded" : "collapsed"));
  }

  // From the first agent's chat, the next row opens the second agent's
  // chat, and the previous row the first's again.
  ASSERT_TRUE(PickChat(*app, "Tidy the folder")) << app->Tree();
  ASSERT_TRUE(app->WaitFor("", "The folder is tidy.")) << app->Tree();
  ASSERT_TRUE(app->Click("heading", "Spaces"));
  // Their keys, Ctrl+Alt+Down and Up, are the window manager's here (it
  // switches desktops with them, as GNOME does workspaces): the View menu's
  // items step the rows.
  struct Move {
    const char* item;
    const char* shows;
    const char* gone;
    const char* shot;
  } moves[] = {{"desktopSidebar.nextRow", "The header ships on Friday.", "The folder is tidy.", "keys-row-next"},
               {"desktopSidebar.prevRow", "The folder is tidy.", "The header ships on Friday.", "keys-row-previous"}};
  for (const Move& m : moves) {
    SCOPED_TRACE(m.item);
    ASSERT_TRUE(app->Click("menu", "View"));
    ASSERT_TRUE(app->WaitFor("menu item", tr(m.item))) << app->Tree();
    ASSERT_TRUE(app->Click("menu item", tr(m.item)));
    EXPECT_TRUE(app->WaitFor("", m.shows)) << app->Tree();
    EXPECT_TRUE(Eventually([&] { return app->Tree().find(m.gone) == std::string::npos; })) << app->Tree();
    app->Screenshot(m.shot);
  }
  quit(*app);
}

// Ctrl+- makes the app's and the terminal's text one size smaller, Ctrl+0
// brings both back to 13; the sidebar's titles are set in the new size.
TEST_F(KeysRunning, TheFontKeysSetBothSizes) {
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->Click("heading", "Spaces"));
  // The width of the sidebar row's title, set in the app's text size.
  auto titleWidth = [&] {
    auto b = app->Bounds("label", "Tidy the folder");
    return b ? (*b)[2] : -1;
  };
  const int before = titleWidth();
  ASSERT_GT(before, 0);
  ASSERT_TRUE(app->Key("ctrl+minus"));
  EXPECT_TRUE(Eventually([&] { return terminalPref(data / "settings.json", "appFontSize") == "12"; }))
      << readFile(data / "settings.json");
  EXPECT_EQ(terminalPref(data / "settings.json", "fontSize"), "12") << readFile(data / "settings.json");
  EXPECT_TRUE(Eventually([&] { return titleWidth() > 0 && titleWidth() < before; }))
      << titleWidth() << " was " << before;
  app->Screenshot("keys-font-smaller");
  ASSERT_TRUE(app->Key("ctrl+0"));
  EXPECT_TRUE(Eventually([&] { return terminalPref(data / "settings.json", "appFontSize") == "13"; }))
      << readFile(data / "settings.json");
  EXPECT_EQ(terminalPref(data / "settings.json", "fontSize"), "13") << readFile(data / "settings.json");
  EXPECT_TRUE(Eventually([&] { return titleWidth() == before; })) << titleWidth() << " was " << before;
  quit(*app);
}

}  // namespace
}  // namespace testkit::e2e
