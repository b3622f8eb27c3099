// The centre column's joins in the running app, against the test daemon on
// the fixed port, with an agent's chat open over a real repository: a
// preview in the centre's place keeps the session header with its chat and
// terminal switch (compact beside a preview), Ctrl+I gives the composer the
// keyboard back, Back closes a preview just opened and Forward opens it
// again, the rail's Files and Diff tabs follow the daemon's new viewer once
// its event socket dropped and came back, and a web preview's "open in
// browser" reaches the desktop's opener.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/i18n/i18n.h"
#include "testing/daemon/files.h"
#include "testing/daemon/gitdiff.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/transcript_rows.h"
#include "testing/e2e/internal.h"
#include "testing/temp_dir.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string tr(const char* key) { return nadro::i18n::Translate("en", key, nullptr); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool shown(App& app, const std::string& role, const std::string& name) {
  return internal::FindShown(app.Pid(), role, name).has_value();
}

// The editable field's line in Fields(), "" when it is not listed.
std::string fieldLine(const std::string& fields, const std::string& name) {
  const std::string head = "  " + name + " = ";
  size_t at = fields.find(head);
  if (at == std::string::npos) return "";
  return fields.substr(at, fields.find('\n', at) - at);
}

class CentreRunning : public ::testing::Test {
 protected:
  int git(const std::string& args) const {
    return std::system(("GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@example.com "
                        "GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@example.com git -C " +
                        daemon::ShellQuote(root) + " " + args + " >/dev/null 2>&1")
                           .c_str());
  }
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
    dir.WriteFile("work/README.md", "# Read me first\n\nThe folder's notes.\n");
    dir.WriteFile("work/notes.txt", "notes\n");
    root = fs::canonical(dir.Path("work")).string();
    ASSERT_EQ(git("init -q"), 0);
    ASSERT_EQ(git("add -A"), 0);
    ASSERT_EQ(git("commit -qm one"), 0);
    // A change the Diff tab lists from the start.
    dir.WriteFile("work/notes.txt", "notes, edited\n");
  }
  // The daemon serves the folder through the viewer named by `viewer`
  // ("/diff/<viewer>/"), which a test may move to another one.
  std::unique_ptr<App> start(std::map<std::string, std::string> env = {}, std::string servers = "") {
    env["NADRO_DATA_DIR"] = home.Path("data").string();
    // The frame log, so that the row is clicked once it holds still.
    env["RUVO_FRAME_STATS"] = "all";
    Options o;
    o.Env = std::move(env);
    o.Daemon = DaemonChoice::Scripted;
    o.Prepare = [this, servers](PortDaemon& d) {
      std::vector<std::string> greeting{kGateway, folderTree("Tidy the folder", root)};
      if (!servers.empty()) greeting.push_back(servers);
      d.Events().Greeting(greeting);
      EXPECT_TRUE(d.Events().SetAgentStatus(R"({"source":"claude","session":"s1","status":"idle","cwd":")" + root +
                                            R"("})"));
      d.Scripts().Handle("/v1/diff/start", [this](const daemon::Request&) {
        return daemon::Reply::Json(200, R"({"url":"/diff/)" + std::to_string(viewer.load()) + R"(/","git":true})");
      });
      daemon::ServeFolder(d.Scripts(), root, "/diff/1/");
      viewers[0] = std::make_unique<daemon::GitDiff>(d.Scripts(), "/diff/1/", root);
    };
    auto app = std::make_unique<App>(home, std::move(o));
    if (!app->StartError().empty() || app->WaitWindow() == 0) {
      ADD_FAILURE() << app->StartError() << app->Stderr();
      return nullptr;
    }
    // The agent's chat: its header offers the session id.
    if (!app->WaitFor("table row", "Tidy the folder") || !app->WaitStill("table row", "Tidy the folder") ||
        !PickChat(*app, "Tidy the folder") || !app->WaitFor("push button", tr("header.copySessionId")) ||
        !app->WaitFor("entry", "Message")) {
      ADD_FAILURE() << app->Tree() << app->Stderr();
      return nullptr;
    }
    return app;
  }
  // Opens the README's preview from the Files tab; it fills the centre.
  bool openReadme(App& app) {
    return app.WaitFor("page tab", "Files") && app.Click("page tab", "Files") &&
           app.WaitFor("tree item", "README.md") && app.Click("tree item", "README.md") &&
           app.WaitFor("", "The folder's notes.");
  }
  void quit(App& app) {
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  }

  Home home;
  TempDir dir{"e2e-centre"};
  std::string root;
  std::atomic<int> viewer{1};
  std::unique_ptr<daemon::GitDiff> viewers[2];
};

// A preview in the centre's place keeps the session header: the chat and
// terminal switch, the session id and the maximise button stay above it.
// Beside the preview the header turns compact: the switch shows icons,
// narrower than its words.
TEST_F(CentreRunning, APreviewKeepsTheSessionHeader) {
  auto app = start();
  ASSERT_TRUE(app);
  const std::string chat = tr("header.chat"), term = tr("header.term");
  ASSERT_TRUE(app->WaitFor("page tab", chat)) << app->Tree();
  auto wide = internal::FindShown(app->Pid(), "page tab", chat);
  ASSERT_TRUE(wide);

  ASSERT_TRUE(openReadme(*app)) << app->Tree();
  // The preview took the chat's place: the composer is gone, the header is
  // not.
  EXPECT_TRUE(Eventually([&] { return !shown(*app, "entry", "Message"); }, 30s)) << app->Tree();
  for (const std::string& tab : {chat, term}) EXPECT_TRUE(shown(*app, "page tab", tab)) << tab << "\n" << app->Tree();
  EXPECT_TRUE(shown(*app, "push button", tr("header.copySessionId"))) << app->Tree();
  EXPECT_TRUE(shown(*app, "push button", tr("header.maximizePanel"))) << app->Tree();
  app->Screenshot("appwire-header-over-preview");

  ASSERT_TRUE(app->Click("push button", tr("embed.sideBySide")));
  ASSERT_TRUE(app->WaitFor("entry", "Message")) << app->Tree();
  EXPECT_TRUE(Eventually([&] {
    auto narrow = internal::FindShown(app->Pid(), "page tab", chat);
    return narrow && narrow->w < wide->w;
  }, 30s)) << "the switch beside the preview is as wide as alone\n" << app->Tree();
  app->Screenshot("appwire-header-compact");
  quit(*app);
}

// Ctrl+I (Go > Focus Input) gives the composer the keyboard: what is typed
// next lands in it.
TEST_F(CentreRunning, CtrlIFocusesTheComposer) {
  auto app = start();
  ASSERT_TRUE(app);
  // The keyboard elsewhere: on the rail's Files tab.
  ASSERT_TRUE(app->Click("page tab", "Files"));
  ASSERT_TRUE(app->WaitFor("tree item", "README.md")) << app->Tree();
  ASSERT_TRUE(Eventually([&] { return fieldLine(app->Fields(), "Message").find("(focused)") == std::string::npos; },
                         30s))
      << app->Fields();
  ASSERT_TRUE(app->Key("ctrl+i"));
  EXPECT_TRUE(Eventually([&] { return fieldLine(app->Fields(), "Message").find("(focused)") != std::string::npos; },
                         30s))
      << app->Fields();
  ASSERT_TRUE(app->Type("tidy"));
  EXPECT_TRUE(Eventually([&] { return fieldLine(app->Fields(), "Message") == "  Message = \"tidy\" (focused)"; }, 30s))
      << app->Fields();
  quit(*app);
}

// Back right after opening a preview closes it, Forward opens it again.
TEST_F(CentreRunning, BackClosesAPreviewAndForwardReopensIt) {
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(openReadme(*app)) << app->Tree();
  const std::string back = tr("settings.shortcutBack"), forward = tr("settings.shortcutForward");
  ASSERT_TRUE(app->Click("push button", back));
  EXPECT_TRUE(Eventually([&] { return !shown(*app, "", "The folder's notes."); }, 30s))
      << "Back left the preview open\n" << app->Tree();
  EXPECT_TRUE(app->WaitFor("entry", "Message")) << app->Tree();
  app->Screenshot("appwire-back");
  ASSERT_TRUE(app->Click("push button", forward));
  EXPECT_TRUE(app->WaitFor("", "The folder's notes.")) << "Forward did not reopen the preview\n" << app->Tree();
  EXPECT_TRUE(Eventually([&] { return !shown(*app, "entry", "Message"); }, 30s)) << app->Tree();
  app->Screenshot("appwire-forward");
  quit(*app);
}

// The daemon restarts its viewer (the old one answers no more) and its
// event socket drops: once the socket is back, the rail asks for the viewer
// again, and its Diff and Files tabs show a change made after that.
TEST_F(CentreRunning, TheRailFollowsTheDaemonAfterItsEventSocketDrops) {
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->Click("page tab", "Files"));
  ASSERT_TRUE(app->WaitFor("tree item", "notes.txt")) << app->Tree();
  ASSERT_TRUE(app->Click("page tab", "Diff"));
  ASSERT_TRUE(app->WaitFor("", "notes.txt")) << app->Tree();

  PortDaemon& d = *app->Daemon();
  const size_t starts = d.Scripts().Requests("/v1/diff/start").size();
  // The new viewer first, then the old one goes: its sockets close and its
  // listing answers no more.
  daemon::ServeFolder(d.Scripts(), root, "/diff/2/");
  viewers[1] = std::make_unique<daemon::GitDiff>(d.Scripts(), "/diff/2/", root);
  viewer = 2;
  viewers[0].reset();
  d.Scripts().Script("/diff/1/api/source/tree", daemon::Reply::Error(503, "gone"));
  d.Events().CloseAll(1012, "restarting");

  ASSERT_TRUE(Eventually([&] { return d.Scripts().Requests("/v1/diff/start").size() > starts; }, 60s))
      << "the viewer was not asked for again\n" << app->Stderr();
  ASSERT_TRUE(viewers[1]->WaitListeners(1)) << "nothing listens to the new viewer";
  dir.WriteFile("work/fresh.txt", "new\n");
  EXPECT_TRUE(Eventually([&] {
    viewers[1]->Push("change");
    return shown(*app, "", "fresh.txt");
  }, 60s)) << "the Diff tab did not show the change\n" << app->Tree();
  app->Screenshot("appwire-diff-after-reset");
  ASSERT_TRUE(app->Click("page tab", "Files"));
  EXPECT_TRUE(app->WaitFor("tree item", "fresh.txt")) << app->Tree();
  app->Screenshot("appwire-files-after-reset");
  quit(*app);
}

// A web preview's "open in browser" hands its address to the desktop's
// opener (xdg-open, here a script that writes down its argument).
TEST_F(CentreRunning, AWebPreviewOpensInTheBrowser) {
  TempDir bin{"e2e-opener"};
  const fs::path opened = bin.Path("opened");
  bin.WriteFile("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + daemon::ShellQuote(opened.string()) + "\n");
  ASSERT_EQ(::chmod(bin.Path("xdg-open").c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  auto app = start({{"PATH", bin.path().string() + ":" + (path ? path : "/usr/bin:/bin")}},
                   R"({"servers":[{"id":"srv1","kind":"http","name":"shop","port":9,"process":"node","cwd":"/src"}]})");
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->Click("page tab", "Web"));
  ASSERT_TRUE(app->WaitFor("", "shop")) << app->Tree();
  ASSERT_TRUE(app->Click("", "shop"));
  const std::string open = tr("embed.openInBrowser");
  ASSERT_TRUE(app->WaitFor("push button", open)) << app->Tree();
  app->Screenshot("appwire-web-preview");
  ASSERT_TRUE(app->Click("push button", open));
  EXPECT_TRUE(Eventually([&] { return !slurp(opened).empty(); }, 30s)) << "the opener was not run\n" << app->Stderr();
  // The card's address of a server on this machine.
  EXPECT_EQ(slurp(opened), "http://localhost:9\n");
  quit(*app);
}

}  // namespace
}  // namespace testkit::e2e
