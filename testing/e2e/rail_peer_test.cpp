// The side rail in the running app, against the test daemon on the fixed
// port: the Files tab over a real folder (browse, open a folder, the Menu
// key on a focused row), the Diff tab's "Locate in Files", changed-file
// groups and drag handles over a real repository, the rail's edge dragged
// and its width kept over a restart, and the Web tab's dev servers and
// forwards with their kill and stop requests. The Files tab's operations
// (a file dropped from another application, rename, delete, a download
// through the save dialog) and rows dragged out onto another application
// (testing/droptarget: a URI list of this machine's files, or a host's file
// or folder saved by XdndDirectSave) run on this machine and on a host
// reached over the real sshd.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "internal/i18n/i18n.h"
#include "testing/daemon/files.h"
#include "testing/daemon/gitdiff.h"
#include "testing/display/display.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/transcript_rows.h"
#include "testing/e2e/internal.h"
#include "testing/paths.h"
#include "testing/sshd/sshd.h"
#include "testing/temp_dir.h"
#include "testing/window/x11.h"

// Xlib last: its macros (None, Status) clash with the names above.
#include "testing/darwin/xdnd_source.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using namespace std::chrono_literals;

std::string tr(const char* key) { return nadro::i18n::Translate("en", key, nullptr); }

// The live status of session s1, working in the folder cwd.
std::string status(const std::string& cwd) {
  return R"({"source":"claude","session":"s1","status":"idle","cwd":")" + cwd + R"("})";
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool xdo(const std::string& args) { return testkit::display::Shared().Run("xdotool " + args) == 0; }

bool shown(App& app, const std::string& role, const std::string& name) {
  return internal::FindShown(app.Pid(), role, name).has_value();
}

class RailRunning : public ::testing::TestWithParam<const char*> {
 protected:
  // Runs git with args in the served folder, with no user or system
  // configuration; its exit status.
  int git(const std::string& args) const {
    return std::system(("GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@example.com "
                        "GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@example.com git -C " +
                        daemon::ShellQuote(root) + " " + args + " >/dev/null 2>&1")
                           .c_str());
  }
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
    dir.WriteFile("work/README.md", "hello\n");
    dir.WriteFile("work/notes.txt", "notes\n");
    dir.WriteFile("work/src/main.c", "int main;\n");
    dir.WriteFile("work/src/deep/x.h", "#x\n");
    root = fs::canonical(dir.Path("work")).string();
    home.Seed("data/settings.json", std::string(R"({"nadro.theme": ")") + GetParam() + R"("})");
  }
  std::string shot(const std::string& what) const {
    return "rail-" + what + "-" + (std::string(GetParam()) == "nadro" ? "dark" : "light");
  }
  // The app over the folder, with the agent whose folder it is shown. As a
  // host's daemon does, the test daemon pushes the agent's status, with its
  // folder, once the app watches the agent; with withStatus false the test
  // sets the status itself later.
  std::unique_ptr<App> start(std::function<void(PortDaemon&)> more = nullptr, bool withStatus = true) {
    auto app = std::make_unique<App>(home, Options{.Env = {{"NADRO_DATA_DIR", home.Path("data").string()},
                                                           {"RUVO_FRAME_STATS", "all"}},
                                                   .Daemon = DaemonChoice::Scripted,
                                                   .Prepare = [this, more, withStatus](PortDaemon& d) {
                                                     d.Events().Greeting({kGateway, folderTree("Tidy the folder", root)});
                                                     if (withStatus) { EXPECT_TRUE(d.Events().SetAgentStatus(status(root))); }
                                                     if (more) more(d);
                                                     daemon::ServeFolder(d.Scripts(), root);
                                                     serveViewerOfRoot(d.Scripts());
                                                   }});
    if (!app->StartError().empty() || app->WaitWindow() == 0) {
      ADD_FAILURE() << app->StartError() << app->Stderr();
      return nullptr;
    }
    // The app logs its frames, so that the row is clicked once it holds
    // still across them: a press at a place read from a layout that is
    // about to change would land beside the row.
    if (!app->WaitFor("table row", "Tidy the folder") || !app->WaitStill("table row", "Tidy the folder")) {
      ADD_FAILURE() << app->Tree();
      return nullptr;
    }
    // Where the row was when clicked, on the screen and in the window, for
    // the failure's message.
    const std::string clickedAt = place(*app);
    if (!PickChat(*app, "Tidy the folder")) {
      ADD_FAILURE() << app->Tree();
      return nullptr;
    }
    // The pick and the header's switch open the agent's chat, whose header
    // offers its session id. Until then the centre shows the focused pane's
    // terminal, and that pane names no folder, so the rail would show the
    // home folder.
    if (!app->WaitFor("push button", tr("header.copySessionId"))) {
      ADD_FAILURE() << "the pick opened no chat (the row was " << clickedAt << " when clicked, is "
                    << place(*app) << " now)\n"
                    << app->Tree() << "standard error of the app:\n"
                    << app->Stderr();
      return nullptr;
    }
    return app;
  }
  // The agent row's box on the screen and in the window, and the frames
  // the app had drawn by then.
  static std::string place(App& app) {
    auto box = [](int x, int y, int w, int h) {
      return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h);
    };
    auto s = app.Shown("table row", "Tidy the folder");
    auto b = app.Bounds("table row", "Tidy the folder");
    App::Drawn d = app.Frames();
    return "at " + (s ? box(s->x, s->y, s->w, s->h) : std::string("no place")) + " on the screen, " +
           (b ? box((*b)[0], (*b)[1], (*b)[2], (*b)[3]) : std::string("no place")) + " in the window, after " +
           std::to_string(d.built) + " frames built and " + std::to_string(d.repainted) + " painted again";
  }
  // The diff viewer under "/diff/1/" serves the folder only: a viewer asked
  // for another folder is refused, so the rail lists nothing but the agent's.
  void serveViewerOfRoot(daemon::Daemon& d) {
    d.Handle("/v1/diff/start", [root = root](const daemon::Request& q) {
      return startedIn(q) == root ? daemon::Reply::Json(200, R"({"url":"/diff/1/","git":true})")
                                  : daemon::Reply::Error(403, "outside the served folder");
    });
  }
  // The folder a viewer start asked for.
  static std::string startedIn(const daemon::Request& q) {
    struct startBody {
      std::string Cwd;
      static constexpr auto JsonMembers() { return json::Fields("startBody", json::Field("cwd", &startBody::Cwd)); }
    } b;
    if (json::Unmarshal(q.body, b)) return {};
    return b.Cwd;
  }
  void quit(App& app) {
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  }

  Home home;
  TempDir dir{"e2e-rail"};
  std::string root;
};

TEST_P(RailRunning, TheFilesTabOpensAFolderAndTheMenuKeyOpensARowsMenu) {
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->WaitFor("page tab", "Files")) << app->Tree();
  ASSERT_TRUE(app->Click("page tab", "Files"));

  // The session folder's root, folders closed.
  for (const char* name : {"README.md", "notes.txt", "src"})
    ASSERT_TRUE(app->WaitFor("tree item", name)) << name << "\n" << app->Tree();
  EXPECT_FALSE(internal::Find(app->Pid(), "tree item", "main.c").has_value());
  app->Screenshot(shot("files"));

  // A click opens a folder under its row and focuses the row.
  ASSERT_TRUE(app->Click("tree item", "src"));
  ASSERT_TRUE(app->WaitFor("tree item", "main.c")) << app->Tree();
  ASSERT_TRUE(app->WaitFor("tree item", "deep")) << app->Tree();
  app->Screenshot(shot("files-open"));

  // The Menu key opens the focused row's menu; a folder's offers uploads.
  const std::string uploadHere = tr("rail.uploadHere");
  ASSERT_TRUE(app->Key("Menu"));
  ASSERT_TRUE(Eventually([&] { return shown(*app, "menu item", uploadHere); }, 30s))
      << "the Menu key opened no menu\n" << app->Tree();
  for (const char* key : {"rail.downloadZip", "sidebar.copyPath", "rail.copyRelativePath", "sidebar.rename",
                          "rail.delete", "rail.revealFileManager"})
    EXPECT_TRUE(shown(*app, "menu item", tr(key))) << key << "\n" << app->Tree();
  app->Screenshot(shot("files-menu-key"));

  ASSERT_TRUE(app->Key("Escape"));
  EXPECT_TRUE(Eventually([&] { return !shown(*app, "menu item", uploadHere); }, 30s)) << app->Tree();
  quit(*app);
}

// With the agent's chat shown and no terminal context, the Files tab lists
// the folder of the agent's status, which the daemon pushes once the app
// watches the agent (a chat names no node of the tree, and the home folder
// is the last resort).
TEST_P(RailRunning, TheFilesTabOfAChatListsTheAgentsFolder) {
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->WaitFor("page tab", "Files")) << app->Tree();
  ASSERT_TRUE(app->Click("page tab", "Files"));
  for (const char* name : {"README.md", "notes.txt", "src"})
    ASSERT_TRUE(app->WaitFor("tree item", name)) << name << "\n" << app->Tree();
  ASSERT_TRUE(xdo("mousemove 0 0"));  // the tab's tooltip off the list
  app->Screenshot(shot("files-chat"));
  // The app asked for the agent, and a viewer of another folder is refused,
  // so the listing is the agent's.
  const auto watches = app->Daemon()->Events().Received();
  EXPECT_TRUE(std::any_of(watches.begin(), watches.end(), [](const std::string& f) {
    return f.find(R"("agent":{"source":"claude","session":"s1"})") != std::string::npos;
  })) << ::testing::PrintToString(watches);
  auto starts = app->Daemon()->Scripts().Requests("/v1/diff/start");
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(startedIn(starts.back()), root) << starts.back().body;
  quit(*app);
}

// The agent's status comes only after the Files tab opened: until then the
// rail shows another folder, whose viewer the daemon refuses. Once the
// status brings the agent's folder, the tab lists that folder; the refusal
// of the other one does not stay.
TEST_P(RailRunning, TheFilesTabFollowsTheAgentsFolderWhenItsStatusComesLate) {
  auto app = start(nullptr, /*withStatus=*/false);
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->WaitFor("page tab", "Files")) << app->Tree();
  ASSERT_TRUE(app->Click("page tab", "Files"));
  ASSERT_TRUE(Eventually([&] {
    for (const auto& q : app->Daemon()->Scripts().Requests("/v1/diff/start"))
      if (startedIn(q) != root) return true;
    return false;
  }, 30s)) << "no viewer of another folder was asked for\n" << app->Tree();
  ASSERT_TRUE(app->WaitFor("", "outside the served folder")) << app->Tree();

  ASSERT_TRUE(app->Daemon()->Events().SetAgentStatus(status(root)));
  for (const char* name : {"README.md", "notes.txt", "src"})
    ASSERT_TRUE(app->WaitFor("tree item", name)) << name << "\n" << app->Tree();
  EXPECT_FALSE(shown(*app, "", "outside the served folder")) << app->Tree();
  auto starts = app->Daemon()->Scripts().Requests("/v1/diff/start");
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(startedIn(starts.back()), root) << starts.back().body;
  quit(*app);
}

// "Locate in Files" on a changed file of the Diff tab switches to the Files
// tab with the file's folders open and its row highlighted.
TEST_P(RailRunning, LocateInFilesOpensTheFoldersAndHighlightsTheFile) {
  ASSERT_EQ(git("init -q"), 0);
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -qm one"), 0);
  dir.WriteFile("work/src/deep/x.h", "#x changed\n");
  std::unique_ptr<daemon::GitDiff> viewer;
  auto app = start([&](PortDaemon& d) { viewer = std::make_unique<daemon::GitDiff>(d.Scripts(), "/diff/1/", root); });
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->WaitFor("page tab", "Diff")) << app->Tree();
  ASSERT_TRUE(app->Click("page tab", "Diff"));
  ASSERT_TRUE(app->WaitFor("", "src/deep/x.h")) << app->Tree();
  ASSERT_TRUE(app->Click("", "src/deep/x.h", 3));
  const std::string locate = tr("diff.menuLocateFile");
  ASSERT_TRUE(Eventually([&] { return shown(*app, "menu item", locate); }, 30s)) << app->Tree();
  app->Screenshot(shot("diff-menu"));
  ASSERT_TRUE(app->Click("menu item", locate));

  // Both folders open and the file's row is drawn, highlighted: its
  // background is not the plain one of a row beside it.
  ASSERT_TRUE(app->WaitFor("tree item", "x.h")) << app->Tree();
  EXPECT_TRUE(shown(*app, "tree item", "main.c")) << app->Tree();
  ASSERT_TRUE(xdo("mousemove 0 0"));
  auto lit = app->Bounds("tree item", "x.h");
  auto plain = app->Bounds("tree item", "main.c");
  ASSERT_TRUE(lit && plain);
  // Inside each row, just left of its right edge, where nothing is drawn.
  const int x = (*lit)[0] + (*lit)[2] - 4;
  EXPECT_TRUE(Eventually([&] {
    return app->Pixel(x, (*lit)[1] + (*lit)[3] / 2) != app->Pixel(x, (*plain)[1] + (*plain)[3] / 2);
  }, 30s)) << "the located row looks like any other";
  app->Screenshot(shot("located"));
  quit(*app);
}

// The palette's file search lists the files of the rail's folder from its
// diff viewer, and Enter on a file opens it in the preview.
TEST_P(RailRunning, ThePalettesFilesComeFromTheRailsFolderAndOpenInThePreview) {
  ASSERT_EQ(git("init -q"), 0);
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -qm one"), 0);
  std::unique_ptr<daemon::GitDiff> viewer;
  auto app = start([&](PortDaemon& d) {
    viewer = std::make_unique<daemon::GitDiff>(d.Scripts(), "/diff/1/", root);
    d.Scripts().Script("/diff/1/api/source/files",
                       daemon::Reply::Json(200, R"({"files":["README.md","notes.txt","src/deep/x.h","src/main.c"],)"
                                                R"("root":")" + root + R"("})"));
  });
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->WaitFor("page tab", "Files")) << app->Tree();
  ASSERT_TRUE(app->Click("page tab", "Files"));
  ASSERT_TRUE(app->WaitFor("tree item", "README.md")) << app->Tree();
  ASSERT_TRUE(app->Key("ctrl+k"));
  ASSERT_TRUE(app->WaitFor("", "Jump to workspace, tab, or pane…")) << app->Tree();
  ASSERT_TRUE(app->Type("main.c"));
  ASSERT_TRUE(app->WaitFor("label", "FILES")) << app->Tree();
  ASSERT_TRUE(app->WaitFor("push button", "main.c")) << app->Tree();
  EXPECT_FALSE(app->Daemon()->Scripts().Requests("/diff/1/api/source/files").empty());
  app->Screenshot(shot("palette-files"));
  ASSERT_TRUE(app->Key("Return"));
  EXPECT_TRUE(Eventually([&] { return app->Tree().find("Jump to workspace, tab, or pane…") == std::string::npos; }))
      << app->Tree();
  // The file's preview: its path and its text.
  ASSERT_TRUE(app->WaitFor("table", "src/main.c")) << app->Tree();
  EXPECT_TRUE(app->WaitFor("table row", "int main;")) << app->Tree();
  app->Screenshot(shot("palette-file-preview"));
  quit(*app);
}

// The Diff tab groups the working tree's changes: a file staged and then
// edited again has a row in both groups, a deleted file's menu has only
// the three items that need no file, and an untracked file has its group.
// The history's handle drags with the pointer and stores its height whole.
TEST_P(RailRunning, TheDiffTabGroupsChangesAndItsHistoryHandleDrags) {
  ASSERT_EQ(git("init -q"), 0);
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -qm one"), 0);
  dir.WriteFile("work/README.md", "hello\nstaged\n");
  ASSERT_EQ(git("add README.md"), 0);
  dir.WriteFile("work/README.md", "hello\nstaged\nand not\n");
  ASSERT_EQ(git("rm -q notes.txt"), 0);
  dir.WriteFile("work/fresh.txt", "new\n");
  std::unique_ptr<daemon::GitDiff> viewer;
  auto app = start([&](PortDaemon& d) { viewer = std::make_unique<daemon::GitDiff>(d.Scripts(), "/diff/1/", root); });
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->WaitFor("page tab", "Diff")) << app->Tree();
  ASSERT_TRUE(app->Click("page tab", "Diff"));
  for (const char* key : {"diff.groupStaged", "diff.groupUnstaged", "diff.groupUntracked"})
    ASSERT_TRUE(app->WaitFor("heading", tr(key))) << key << "\n" << app->Tree();
  // Rows, not the labels inside them: distinct lines on screen.
  auto lines = [&](const std::string& name) {
    std::set<int> ys;
    for (const internal::Rect& r : internal::AllShown(app->Pid(), "", name)) ys.insert(r.y + r.h / 2);
    size_t n = 0;
    int last = -100;
    for (int y : ys) {
      if (y - last > 6) n++;
      last = y;
    }
    return n;
  };
  EXPECT_TRUE(Eventually([&] { return lines("README.md") == 2; }, 30s))
      << "a file staged and edited again needs two rows\n" << app->Tree();
  EXPECT_TRUE(shown(*app, "", "fresh.txt")) << app->Tree();
  app->Screenshot(shot("diff-groups"));

  // The deleted file: open its diff and copy its paths, nothing that needs
  // the file.
  ASSERT_TRUE(app->WaitFor("", "notes.txt")) << app->Tree();
  ASSERT_TRUE(app->Click("", "notes.txt", 3));
  ASSERT_TRUE(Eventually([&] { return shown(*app, "menu item", tr("diff.menuOpenDiff")); }, 30s)) << app->Tree();
  for (const char* key : {"sidebar.copyPath", "rail.copyRelativePath"})
    EXPECT_TRUE(shown(*app, "menu item", tr(key))) << key << "\n" << app->Tree();
  for (const char* key : {"diff.menuLocateFile", "diff.menuViewFile"})
    EXPECT_FALSE(shown(*app, "menu item", tr(key))) << key << "\n" << app->Tree();
  app->Screenshot(shot("diff-deleted-menu"));
  ASSERT_TRUE(app->Key("Escape"));
  ASSERT_TRUE(Eventually([&] { return !shown(*app, "menu item", tr("diff.menuOpenDiff")); }, 30s)) << app->Tree();

  // The handles: the rail's edge (the rightmost upright one) and the
  // history's (lying, inside the rail).
  std::optional<internal::Rect> across, edge;
  auto handles = internal::AllShown(app->Pid(), "separator", "");
  for (const internal::Rect& r : handles)
    if (r.h > r.w && r.w <= 8 && (!edge || r.x > edge->x)) edge = r;
  for (const internal::Rect& r : handles)
    if (edge && r.w > r.h && r.h <= 8 && r.x > edge->x) across = r;
  ASSERT_TRUE(across && edge) << app->Tree();
  auto drag = [&](const internal::Rect& r, int dx, int dy) {
    const int x = r.x + r.w / 2, y = r.y + r.h / 2;
    std::string steps = "mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1";
    for (int i = 1; i <= 4; i++)
      steps += " sleep 0.05 mousemove " + std::to_string(x + dx * i / 4) + " " + std::to_string(y + dy * i / 4);
    return xdo(steps + " sleep 0.1 mouseup 1");
  };
  const fs::path settings = home.Path("data/settings.json");
  auto stored = [&](const std::string& key, const std::string& value) {
    return slurp(settings).find("\"" + key + "\": \"" + value + "\"") != std::string::npos;
  };
  ASSERT_TRUE(drag(*across, 0, -60));
  EXPECT_TRUE(Eventually([&] { return stored("nadro.rail.diff.history", "260"); }, 30s)) << slurp(settings);
  app->Screenshot(shot("diff-dragged"));
  quit(*app);
}

// The rail's edge drags with the pointer: each motion of the held button
// moves the rail's tabs with it before the button is let go; the width is
// stored on release and the next start shows the rail that wide.
TEST_P(RailRunning, TheRailFollowsItsEdgeWhileDraggedAndKeepsItsWidth) {
  const fs::path settings = home.Path("data/settings.json");
  auto storedWidth = [&] { return slurp(settings).find(R"("nadro.rail.width": "380")") != std::string::npos; };
  // The rail's left edge, by its Web tab.
  auto tabX = [](App& app) {
    auto r = app.Bounds("page tab", "Web");
    return r ? (*r)[0] : -1;
  };
  int dragged = -1;
  {
    auto app = start();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->WaitFor("page tab", "Web")) << app->Tree();
    const int x0 = tabX(*app);
    // The handle: the rightmost upright separator.
    std::optional<internal::Rect> edge;
    for (const internal::Rect& r : internal::AllShown(app->Pid(), "separator", ""))
      if (r.h > r.w && r.w <= 8 && (!edge || r.x > edge->x)) edge = r;
    ASSERT_TRUE(edge) << app->Tree();
    const int x = edge->x + edge->w / 2, y = edge->y + edge->h / 2;
    ASSERT_TRUE(xdo("mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1"));
    for (int step = 1; step <= 4; step++) {
      const int dx = -25 * step;
      ASSERT_TRUE(xdo("mousemove " + std::to_string(x + dx) + " " + std::to_string(y)));
      EXPECT_TRUE(Eventually([&] { return tabX(*app) == x0 + dx; }, 30s))
          << "with the button held " << -dx << " points left, the Web tab is at " << tabX(*app) << ", was " << x0;
      if (step == 2) app->Screenshot(shot("edge-dragging"));
    }
    EXPECT_FALSE(storedWidth()) << "stored before the release";
    ASSERT_TRUE(xdo("mouseup 1"));
    EXPECT_TRUE(Eventually(storedWidth, 30s)) << slurp(settings);
    dragged = tabX(*app);
    EXPECT_EQ(dragged, x0 - 100);
    ASSERT_TRUE(xdo("mousemove 0 0"));
    app->Screenshot(shot("edge-dragged"));
    quit(*app);
  }
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->WaitFor("page tab", "Web")) << app->Tree();
  EXPECT_TRUE(Eventually([&] { return tabX(*app) == dragged; }, 30s)) << tabX(*app) << " after the restart";
  quit(*app);
}

// The Web tab lists the host's dev servers and forwards; a server's Kill
// asks "Sure?" and then posts its pid and port; a container has no Kill; a
// forward's Stop asks and then posts the forward.
TEST_P(RailRunning, TheWebTabKillsAServerAndStopsAForward) {
  const char* servers =
      R"({"servers":[)"
      R"({"id":"vite","kind":"http","name":"vite","host":"127.0.0.1","port":5173,"origin":"local","process":"node",)"
      R"("pid":4242,"cwd":"/src/web","isCurrentContext":false},)"
      R"({"id":"db","kind":"http","name":"db","host":"127.0.0.1","port":5432,"origin":"local","source":"docker",)"
      R"("isCurrentContext":false}]})";
  auto app = start([&](PortDaemon& d) {
    d.Events().Greeting({kGateway, folderTree("Tidy the folder", root), servers});
    d.Scripts().Script("/v1/hosts/forwards", daemon::Reply::Json(200, R"({"forwards":[{"host":"devbox","port":8080}]})"));
  });
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->WaitFor("page tab", "Web")) << app->Tree();
  ASSERT_TRUE(app->Click("page tab", "Web"));
  for (const char* name : {"vite", "db", "devbox"})
    ASSERT_TRUE(app->WaitFor("push button", name)) << name << "\n" << app->Tree();
  EXPECT_EQ(internal::Description(app->Pid(), "push button", "vite").value_or(""), ":5173, web");
  EXPECT_EQ(internal::Description(app->Pid(), "push button", "db").value_or(""), ":5432, " + tr("rail.container"));
  EXPECT_EQ(internal::Description(app->Pid(), "push button", "devbox").value_or(""), ":8080");
  app->Screenshot(shot("web"));

  // A container offers no Kill.
  ASSERT_TRUE(app->Click("push button", "db", 3));
  ASSERT_TRUE(Eventually([&] { return shown(*app, "menu item", tr("rail.menuOpen")); }, 30s)) << app->Tree();
  EXPECT_TRUE(shown(*app, "menu item", tr("rail.menuOpenExternal")));
  EXPECT_FALSE(shown(*app, "menu item", tr("rail.kill"))) << app->Tree();
  ASSERT_TRUE(app->Key("Escape"));
  ASSERT_TRUE(Eventually([&] { return !shown(*app, "menu item", tr("rail.menuOpen")); }, 30s)) << app->Tree();

  // Kill asks first, then posts the server's pid and port, forced.
  auto& d = app->Daemon()->Scripts();
  ASSERT_TRUE(app->Click("push button", "vite", 3));
  ASSERT_TRUE(Eventually([&] { return shown(*app, "menu item", tr("rail.kill")); }, 30s)) << app->Tree();
  ASSERT_TRUE(app->Click("menu item", tr("rail.kill")));
  ASSERT_TRUE(Eventually([&] { return shown(*app, "menu item", tr("rail.killConfirm")); }, 30s)) << app->Tree();
  EXPECT_TRUE(d.Requests("/v1/servers/kill").empty());
  app->Screenshot(shot("web-kill-confirm"));
  ASSERT_TRUE(app->Click("menu item", tr("rail.killConfirm")));
  ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/servers/kill").empty(); })) << app->Tree();
  struct killBody {
    std::string Host;
    int64_t Port = 0, PID = 0;
    bool Force = false;
    static constexpr auto JsonMembers() {
      return json::Fields("killBody", json::Field("host", &killBody::Host), json::Field("port", &killBody::Port),
                          json::Field("pid", &killBody::PID), json::Field("force", &killBody::Force));
    }
  } k;
  const std::string body = d.Requests("/v1/servers/kill")[0].body;
  ASSERT_FALSE(json::Unmarshal(body, k)) << body;
  EXPECT_EQ(k.PID, 4242) << body;
  EXPECT_EQ(k.Port, 5173) << body;
  EXPECT_TRUE(k.Force) << body;

  // Stop of a forward asks first, then posts it to the local daemon.
  ASSERT_TRUE(app->Click("push button", "devbox", 3));
  ASSERT_TRUE(Eventually([&] { return shown(*app, "menu item", tr("common.stop")); }, 30s)) << app->Tree();
  ASSERT_TRUE(app->Click("menu item", tr("common.stop")));
  ASSERT_TRUE(Eventually([&] { return shown(*app, "menu item", tr("rail.stopConfirm")); }, 30s)) << app->Tree();
  EXPECT_TRUE(d.Requests("/v1/hosts/unforward").empty());
  ASSERT_TRUE(app->Click("menu item", tr("rail.stopConfirm")));
  ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/hosts/unforward").empty(); })) << app->Tree();
  struct fwd {
    std::string Host;
    int64_t Port = 0;
    static constexpr auto JsonMembers() {
      return json::Fields("fwd", json::Field("host", &fwd::Host), json::Field("port", &fwd::Port));
    }
  } f;
  const std::string sent = d.Requests("/v1/hosts/unforward")[0].body;
  ASSERT_FALSE(json::Unmarshal(sent, f)) << sent;
  EXPECT_EQ(f.Host, "devbox") << sent;
  EXPECT_EQ(f.Port, 8080) << sent;
  quit(*app);
}

// Picks path in the GTK save dialog titled title as a user's hand does:
// the name field holds the keyboard, the whole path replaces its text, and
// Save is clicked once the dialog's own timers on the typed text have run
// and no completion list is up.
bool saveAs(App& app, const std::string& title, const std::string& path, const std::string& shotName) {
  auto& display = testkit::display::Shared();
  if (display.Run("xdotool search --sync --name '^" + title + "$' windowactivate --sync") != 0) return false;
  if (display.Run("xdotool mousemove 1 1") != 0) return false;
  if (!Eventually([&] { return !internal::FocusedFieldTexts(app.Pid()).empty(); }, 30s)) return false;
  if (!app.Key("ctrl+a") || !app.Type(path)) return false;
  auto typed = [&] {
    for (const auto& t : internal::FocusedFieldTexts(app.Pid()))
      if (t.rfind(path, 0) == 0) return true;
    return false;
  };
  if (!Eventually(typed, 30s)) return false;
  std::this_thread::sleep_for(1s);
  if (const char* dir = std::getenv("NADRO_SCREENSHOT_DIR"); dir && *dir) {
    std::string id = display.Output("xdotool search --name '^" + title + "$' | head -n 1");
    if (!id.empty()) testkit::window::SavePNG(std::stoul(id), std::string(dir) + "/" + shotName + ".png");
  }
  if (!Eventually([&] { return display.Run("xdotool search --onlyvisible --name '^nadro-desk$'") != 0; }, 30s))
    return false;
  auto save = internal::AllShown(app.Pid(), "push button", "Save");
  if (save.empty()) return false;
  const internal::Rect& r = save.back();
  return display.Run("xdotool mousemove " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2) +
                     " click 1") == 0;
}

// Another application's drop target (testing/droptarget) running beside
// the app: in mode "uris" it reads the dropped text/uri-list, in mode
// "save" it has the source save into dir by XdndDirectSave. It stands
// beside the app's window, clear of it (on the right when the screen has
// room), and ends with this object.
class DropTarget {
 public:
  DropTarget(const std::string& log, const std::string& mode, const std::string& dir, App& app) : log_(log) {
    const testkit::window::Placement at = testkit::window::PlacementOf(app.WaitWindow());
    int screenW = 0;
    std::istringstream(testkit::display::Shared().Output("xdotool getdisplaygeometry")) >> screenW;
    const int right = at.x + at.w + 8;
    const std::string x = std::to_string(right + 240 <= screenW ? right : std::max(0, at.x - 248)),
                      y = std::to_string(at.y + 200);
    const std::string bin = NADRO_BUILD_DIR + "/testing/droptarget/nadro-droptarget";
    // The environment is made before the fork: the child only execs.
    std::vector<std::string> env{"DISPLAY=" + testkit::display::Shared().Display(), "NO_AT_BRIDGE=1"};
    for (char** e = environ; *e; e++)
      if (std::string_view(*e).rfind("DISPLAY=", 0) != 0 && std::string_view(*e).rfind("NO_AT_BRIDGE=", 0) != 0)
        env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{bin, log, mode, dir, x, y};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      execve(bin.c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }
  ~DropTarget() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  DropTarget(const DropTarget&) = delete;
  DropTarget& operator=(const DropTarget&) = delete;

  // Whether its window came up where its toolkit believes it is (the
  // toolkit places every drag by that belief); then Xid() is its id.
  bool Ready() {
    if (pid_ <= 0 || !Eventually([&] { return Has("ready "); })) return false;
    std::istringstream ready(Line("ready ").substr(6));
    int x = -1, y = -1;
    char comma = 0;
    ready >> window_ >> x >> comma >> y;
    if (window_ == 0) return false;
    const testkit::window::Placement at = testkit::window::PlacementOf(window_);
    return x == at.x && y == at.y;
  }
  unsigned long Xid() const { return window_; }
  // The log so far, one line after another.
  std::string Lines() const { return slurp(log_); }
  // The first line of the log that begins with prefix, or "".
  std::string Line(const std::string& prefix) const {
    std::istringstream in(Lines());
    for (std::string l; std::getline(in, l);)
      if (l.rfind(prefix, 0) == 0) return l;
    return "";
  }
  bool Has(const std::string& prefix) const { return !Line(prefix).empty(); }
  // Forgets the lines so far (before another drag).
  void Clear() const { std::ofstream(log_, std::ios::trunc); }

 private:
  std::string log_;
  pid_t pid_ = -1;
  unsigned long window_ = 0;
};

// The whole screen's window, for a picture of a drag under way.
unsigned long rootWindow() {
  ::Display* d = XOpenDisplay(testkit::display::Shared().Display().c_str());
  if (!d) return 0;
  unsigned long root = DefaultRootWindow(d);
  XCloseDisplay(d);
  return root;
}

// The URIs of a logged text/uri-list (line ends written as \r\n).
std::vector<std::string> uriList(const std::string& line, const std::string& prefix) {
  std::vector<std::string> out;
  if (line.rfind(prefix, 0) != 0) return out;
  std::string rest = line.substr(prefix.size());
  for (size_t at = 0; at < rest.size();) {
    size_t end = rest.find("\\r\\n", at);
    if (end == std::string::npos) end = rest.size();
    if (end > at && rest[at] != '#') out.push_back(rest.substr(at, end - at));
    at = end + 4;
  }
  return out;
}

// The local path a file URI names, its escapes undone; "" for another URI.
std::string filePath(const std::string& uri) {
  const std::string scheme = "file://";
  if (uri.rfind(scheme, 0) != 0) return "";
  std::string p = uri.substr(scheme.size()), out;
  if (p.rfind("localhost/", 0) == 0) p = p.substr(9);
  if (p.empty() || p[0] != '/') return "";
  for (size_t i = 0; i < p.size(); i++) {
    if (p[i] == '%' && i + 2 < p.size() && std::isxdigit(static_cast<unsigned char>(p[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(p[i + 2]))) {
      out += static_cast<char>(std::stoi(p.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += p[i];
    }
  }
  return out;
}

// A host reached over the real sshd whose daemon serves the folder root.
struct SshHost {
  explicit SshHost(const std::string& root) : events(d), transcripts(d) {
    transcripts.SetRows("s1", {});
    events.Greeting({kGateway, folderTree("Tidy the folder", root)});
    EXPECT_TRUE(events.SetAgentStatus(status(root)));
    d.Script("/v1/version",
             daemon::Reply::Json(200, R"({"version":"0.9.0","protocolVersion":2,"capabilities":["transcripts.v2"],)"
                                      R"("hostname":"devbox.example.com"})"));
    daemon::ServeFolder(d, root);
  }
  testkit::sshd::Server sshd;
  daemon::Daemon d;
  daemon::EventsEndpoint events;
  daemon::TranscriptsEndpoint transcripts;
};

class RailFiles : public RailRunning {
 protected:
  // The app on this machine (no daemon here) with the host active, its
  // agent's session shown.
  std::unique_ptr<App> overSsh(SshHost& host) {
    serveViewerOfRoot(host.d);
    const std::string target = host.sshd.Target(host.d.port());
    home.Seed("data/settings.json", std::string(R"({"nadro.theme": ")") + GetParam() + R"(","nadro.activeHost":")" +
                                        target + R"(","nadro.recentHosts":"[\")" + target + R"(\"]"})");
    Options o;
    o.Env = {{"NADRO_DATA_DIR", home.Path("data").string()},
             {"PATH", host.sshd.wrapper().substr(0, host.sshd.wrapper().rfind('/')) + ":/usr/bin:/bin"}};
    auto app = std::make_unique<App>(home, o);
    if (!app->StartError().empty() || app->WaitWindow() == 0 || !app->WaitFor("table row", "Tidy the folder") ||
        !app->Click("table row", "Tidy the folder")) {
      ADD_FAILURE() << app->StartError() << app->Tree() << app->Stderr();
      return nullptr;
    }
    return app;
  }
  // Shows the Files tab and waits for the rows named.
  void openFiles(App& app, const std::vector<std::string>& rows) {
    ASSERT_TRUE(app.WaitFor("page tab", "Files")) << app.Tree();
    ASSERT_TRUE(app.Click("page tab", "Files"));
    for (const auto& name : rows) ASSERT_TRUE(app.WaitFor("tree item", name)) << name << "\n" << app.Tree();
  }
  // Drags the row named onto the drop target as a hand does: rests on the
  // row, presses, moves away in steps, crosses to the target and lets go
  // there. True once the target has finished the drop and said it took it.
  bool dragOut(App& app, const std::string& row, DropTarget& target, const std::string& shotName) {
    auto r = app.Shown("tree item", row);
    if (!r) return false;
    const testkit::window::Placement to = testkit::window::PlacementOf(target.Xid());
    const int x = r->x + r->w / 2, y = r->y + r->h / 2, tx = to.x + to.w / 2, ty = to.y + to.h / 2;
    auto at = [](int px, int py) { return "mousemove " + std::to_string(px) + " " + std::to_string(py) + " "; };
    if (!xdo(at(x, y) + "sleep 0.4 mousedown 1 sleep 0.1 " + at(x - 4, y) + "sleep 0.1 " + at(x - 12, y + 2) +
             "sleep 0.1 " + at(x - 40, y + 6) + "sleep 0.1 " + at((x + tx) / 2, (y + ty) / 2) + "sleep 0.1 " +
             at(tx, ty)))
      return false;
    // The platform drag follows the pointer's motions from the moment the
    // app starts it; a busy app starts it late, when the pointer may
    // already rest on the target. As a hand does, the pointer stirs over
    // the target until the target has seen the drag come in.
    int stir = 0;
    const bool entered = Eventually([&] {
      xdo(at(tx + 4 + stir % 2, ty + 4) + "sleep 0.05");
      stir++;
      return target.Has("offered");
    }, 30s);
    if (const char* dir = std::getenv("NADRO_SCREENSHOT_DIR"); dir && *dir)
      testkit::window::SavePNG(rootWindow(), std::string(dir) + "/" + shot(shotName) + ".png");
    if (!xdo("mouseup 1") || !entered) return false;
    if (!Eventually([&] { return target.Has("finish "); })) return false;
    xdo("mousemove 0 0");
    return target.Has("finish ok");
  }
  // A file from another application dropped on the "src" folder's row is
  // uploaded into it, and so is one picked through its "Upload here"; a rename and a delete reach the disk and the tree; a
  // download goes through the save dialog to the path picked there.
  void operate(App& app, const std::string& where) {
    ASSERT_TRUE(app.WaitFor("page tab", "Files")) << app.Tree();
    ASSERT_TRUE(app.Click("page tab", "Files"));
    for (const char* name : {"README.md", "notes.txt", "src"})
      ASSERT_TRUE(app.WaitFor("tree item", name)) << name << "\n" << app.Tree() << app.Stderr();
    ASSERT_TRUE(xdo("mousemove 0 0"));
    app.Screenshot(shot(where + "-files"));

    home.Seed("report 1.txt", "dropped bytes\n");
    const unsigned long xid = app.WaitWindow();
    ASSERT_NE(xid, 0u);
    auto src = internal::FindShown(app.Pid(), "tree item", "src");
    ASSERT_TRUE(src) << app.Tree();
    testkit::darwin::XdndSource drag(testkit::display::Shared().Display(),
                                     {{"text/uri-list", "file://" + home.Path("report%201.txt").string() + "\r\n"}});
    ASSERT_TRUE(drag.Ok());
    const int cx = src->x + src->w / 2, cy = src->y + src->h / 2;
    auto dropped = drag.Drag(xid, {{cx, cy}, {cx + 4, cy}});
    EXPECT_TRUE(dropped.accepted);
    EXPECT_TRUE(dropped.finished && dropped.finishAccepted);
    ASSERT_TRUE(Eventually([&] { return slurp(root + "/src/report 1.txt") == "dropped bytes\n"; }))
        << app.Stderr();
    // The folder a drop went into opens with the new file in it.
    ASSERT_TRUE(app.WaitFor("tree item", "report 1.txt")) << app.Tree();
    EXPECT_TRUE(shown(app, "tree item", "main.c")) << app.Tree();
    app.Screenshot(shot(where + "-dropped"));

    // "Upload here" on the folder's menu: the file picked in the desktop's
    // file chooser is uploaded into it.
    home.Seed("picked.txt", "picked bytes\n");
    ASSERT_TRUE(app.Click("tree item", "src", 3));
    ASSERT_TRUE(Eventually([&] { return shown(app, "menu item", tr("rail.uploadHere")); }, 30s)) << app.Tree();
    ASSERT_TRUE(app.Click("menu item", tr("rail.uploadHere")));
    ASSERT_TRUE(app.ChooseFile(tr("rail.uploadHere"), home.Path("picked.txt").string())) << app.Tree();
    ASSERT_TRUE(Eventually([&] { return slurp(root + "/src/picked.txt") == "picked bytes\n"; })) << app.Stderr();
    ASSERT_TRUE(app.WaitFor("tree item", "picked.txt")) << app.Tree();
    app.Screenshot(shot(where + "-uploaded"));

    ASSERT_TRUE(app.Click("tree item", "notes.txt", 3));
    ASSERT_TRUE(Eventually([&] { return shown(app, "menu item", tr("sidebar.rename")); }, 30s)) << app.Tree();
    ASSERT_TRUE(app.Click("menu item", tr("sidebar.rename")));
    ASSERT_TRUE(Eventually([&] { return !internal::FocusedFieldTexts(app.Pid()).empty(); }, 30s)) << app.Tree();
    ASSERT_TRUE(app.Key("ctrl+a"));
    ASSERT_TRUE(app.Type("renamed.txt"));
    ASSERT_TRUE(app.Key("Return"));
    ASSERT_TRUE(Eventually([&] { return fs::exists(root + "/renamed.txt"); })) << app.Tree();
    EXPECT_FALSE(fs::exists(root + "/notes.txt"));
    ASSERT_TRUE(app.WaitFor("tree item", "renamed.txt")) << app.Tree();
    EXPECT_TRUE(Eventually([&] { return !shown(app, "tree item", "notes.txt"); })) << app.Tree();

    ASSERT_TRUE(app.Click("tree item", "renamed.txt", 3));
    ASSERT_TRUE(Eventually([&] { return shown(app, "menu item", tr("rail.delete")); }, 30s)) << app.Tree();
    ASSERT_TRUE(app.Click("menu item", tr("rail.delete")));
    ASSERT_TRUE(Eventually([&] { return shown(app, "menu item", tr("rail.confirmDelete")); }, 30s)) << app.Tree();
    EXPECT_TRUE(fs::exists(root + "/renamed.txt")) << "deleted before the confirmation";
    app.Screenshot(shot(where + "-confirm-delete"));
    ASSERT_TRUE(app.Click("menu item", tr("rail.confirmDelete")));
    ASSERT_TRUE(Eventually([&] { return !fs::exists(root + "/renamed.txt"); })) << app.Tree();
    EXPECT_TRUE(Eventually([&] { return !shown(app, "tree item", "renamed.txt"); })) << app.Tree();

    const std::string saved = dir.Path("saved README.md").string();
    ASSERT_TRUE(app.Click("tree item", "README.md", 3));
    ASSERT_TRUE(Eventually([&] { return shown(app, "menu item", tr("rail.download")); }, 30s)) << app.Tree();
    ASSERT_TRUE(app.Click("menu item", tr("rail.download")));
    ASSERT_TRUE(saveAs(app, tr("rail.download"), saved, shot(where + "-save-dialog"))) << app.Tree();
    EXPECT_TRUE(Eventually([&] { return slurp(saved) == "hello\n"; })) << app.Stderr();
    ASSERT_TRUE(xdo("mousemove 0 0"));
    app.Screenshot(shot(where + "-done"));
  }
};

TEST_P(RailFiles, OnThisMachine) {
  auto app = start();
  ASSERT_TRUE(app);
  operate(*app, "local");
  quit(*app);
}

// The same folder on a host whose daemon is reached over the real sshd
// through the app's desktop bridge.
TEST_P(RailFiles, OnAnSshHost) {
  if (!testkit::sshd::Available()) GTEST_SKIP() << "no sshd";
  SshHost host(root);
  auto app = overSsh(host);
  ASSERT_TRUE(app);
  operate(*app, "ssh");
  EXPECT_FALSE(host.d.Requests("/v1/files/upload").empty());
  EXPECT_FALSE(host.d.Requests("/v1/files/download").empty());
  quit(*app);
}

// A file row dragged onto another application arrives there as the file
// itself: its URI names the file on this machine, with the characters a URI
// reserves escaped. A folder arrives the same way.
TEST_P(RailFiles, RowsDraggedOutOfThisMachineArriveAsTheirFiles) {
  dir.WriteFile("work/drag me #1.txt", std::string("dragged \x01\xff bytes\n", 17));
  auto app = start();
  ASSERT_TRUE(app);
  openFiles(*app, {"drag me #1.txt", "src"});
  TempDir logs{"e2e-drop"};
  const std::string log = logs.Path("target.log").string();
  DropTarget target(log, "uris", logs.path().string(), *app);
  ASSERT_TRUE(target.Ready()) << target.Lines();

  ASSERT_TRUE(dragOut(*app, "drag me #1.txt", target, "local-drag")) << target.Lines() << app->Stderr();
  EXPECT_TRUE(target.Has("offered") && target.Line("offered").find(" text/uri-list") != std::string::npos)
      << target.Lines();
  std::vector<std::string> uris = uriList(target.Line("data text/uri-list "), "data text/uri-list ");
  ASSERT_EQ(uris.size(), 1u) << target.Lines();
  EXPECT_EQ(uris[0].find('#'), std::string::npos) << "the name's '#' would end the path: " << uris[0];
  EXPECT_EQ(filePath(uris[0]), root + "/drag me #1.txt") << uris[0];
  EXPECT_EQ(slurp(filePath(uris[0])), std::string("dragged \x01\xff bytes\n", 17));

  target.Clear();
  ASSERT_TRUE(dragOut(*app, "src", target, "local-drag-folder")) << target.Lines() << app->Stderr();
  uris = uriList(target.Line("data text/uri-list "), "data text/uri-list ");
  ASSERT_EQ(uris.size(), 1u) << target.Lines();
  EXPECT_EQ(filePath(uris[0]), root + "/src") << uris[0];

  // Two rows picked with Ctrl-click go together, in the order shown.
  for (const char* name : {"README.md", "drag me #1.txt"}) {
    auto r = app->Shown("tree item", name);
    ASSERT_TRUE(r) << app->Tree();
    ASSERT_TRUE(xdo("mousemove " + std::to_string(r->x + r->w / 2) + " " + std::to_string(r->y + r->h / 2) +
                    " keydown ctrl click 1 keyup ctrl"));
  }
  auto readme = app->Shown("tree item", "README.md"), dragMe = app->Shown("tree item", "drag me #1.txt");
  ASSERT_TRUE(readme && dragMe);
  std::vector<std::string> shownOrder{root + "/README.md", root + "/drag me #1.txt"};
  if (dragMe->y < readme->y) std::swap(shownOrder[0], shownOrder[1]);
  target.Clear();
  ASSERT_TRUE(dragOut(*app, "README.md", target, "local-drag-two")) << target.Lines() << app->Stderr();
  uris = uriList(target.Line("data text/uri-list "), "data text/uri-list ");
  ASSERT_EQ(uris.size(), 2u) << target.Lines();
  EXPECT_EQ(filePath(uris[0]), shownOrder[0]) << target.Lines();
  EXPECT_EQ(filePath(uris[1]), shownOrder[1]) << target.Lines();
  quit(*app);
}

// Over sshd a dragged row is a promise: the other application names the
// place to save to and the file, or the folder, is fetched from the host
// into it.
TEST_P(RailFiles, RowsDraggedOutOfAnSshHostAreFetchedIntoTheTarget) {
  if (!testkit::sshd::Available()) GTEST_SKIP() << "no sshd";
  dir.WriteFile("work/drag me #1.txt", std::string("dragged \x01\xff bytes\n", 17));
  SshHost host(root);
  auto app = overSsh(host);
  ASSERT_TRUE(app);
  openFiles(*app, {"drag me #1.txt", "src"});
  // A remote row drags out once the host's files root is known, which is
  // also when a row's menu offers Download.
  ASSERT_TRUE(app->Click("tree item", "drag me #1.txt", 3));
  ASSERT_TRUE(Eventually([&] { return shown(*app, "menu item", tr("rail.download")); }, 30s)) << app->Tree();
  ASSERT_TRUE(app->Key("Escape"));
  ASSERT_TRUE(Eventually([&] { return !shown(*app, "menu item", tr("rail.download")); }, 30s)) << app->Tree();
  TempDir logs{"e2e-drop"}, saved{"e2e-saved"};
  const std::string log = logs.Path("target.log").string();
  DropTarget target(log, "save", saved.path().string(), *app);
  ASSERT_TRUE(target.Ready()) << target.Lines();

  ASSERT_TRUE(dragOut(*app, "drag me #1.txt", target, "ssh-drag")) << target.Lines() << app->Stderr();
  EXPECT_EQ(target.Line("name "), "name drag me #1.txt") << target.Lines();
  EXPECT_EQ(target.Line("data XdndDirectSave0 "), "data XdndDirectSave0 S") << target.Lines();
  EXPECT_TRUE(Eventually([&] {
    return slurp(saved.Path("drag me #1.txt")) == std::string("dragged \x01\xff bytes\n", 17);
  })) << app->Stderr();
  EXPECT_FALSE(host.d.Requests("/v1/files/download").empty());

  target.Clear();
  ASSERT_TRUE(dragOut(*app, "src", target, "ssh-drag-folder")) << target.Lines() << app->Stderr();
  EXPECT_EQ(target.Line("name "), "name src") << target.Lines();
  EXPECT_EQ(target.Line("data XdndDirectSave0 "), "data XdndDirectSave0 S") << target.Lines();
  EXPECT_TRUE(Eventually([&] {
    return slurp(saved.Path("src/main.c")) == "int main;\n" && slurp(saved.Path("src/deep/x.h")) == "#x\n";
  })) << app->Stderr();

  // Saved again where it now exists, the folder fails without touching
  // what is there, and the rail says so under the folder's name.
  std::ofstream(saved.Path("src/main.c"), std::ios::trunc) << "mine\n";
  target.Clear();
  ASSERT_TRUE(dragOut(*app, "src", target, "ssh-drag-folder-again")) << target.Lines() << app->Stderr();
  ASSERT_TRUE(Eventually([&] { return app->Tree().find("notification: src: ") != std::string::npos; }, 30s)) << app->Tree();
  EXPECT_EQ(slurp(saved.Path("src/main.c")), "mine\n");
  EXPECT_FALSE(fs::exists(saved.Path("src (1)")));
  ASSERT_TRUE(xdo("mousemove 0 0"));
  app->Screenshot(shot("ssh-drag-folder-exists"));
  quit(*app);
}

INSTANTIATE_TEST_SUITE_P(Themes, RailFiles, ::testing::Values("nadro", "nadro-light"),
                         [](const auto& i) { return std::string(i.param) == "nadro" ? "dark" : "light"; });

INSTANTIATE_TEST_SUITE_P(Themes, RailRunning, ::testing::Values("nadro", "nadro-light"),
                         [](const auto& i) { return std::string(i.param) == "nadro" ? "dark" : "light"; });

}  // namespace
}  // namespace testkit::e2e
