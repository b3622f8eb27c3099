// Names a daemon sends with bidirectional controls in them, in the running
// app against the test daemon: the host, the space, the agent's title, a
// tool's file and a chat line. Names show (and are named to a screen reader)
// with the controls taken out, so "\u202Egnp.exe" reads "gnp.exe", never
// "exe.png"; the chat's prose keeps its controls, but the file name in its
// inline code stays in its order, isolated and with no control of its own.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/display/display.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/transcript_rows.h"

namespace testkit::e2e {
namespace {

const std::string RLO = "\u202E", RLI = "\u2067", PDI = "\u2069", LRE = "\u202A", RLM = "\u200F";

// One tmux space whose label, title and folder carry controls.
std::string hostileTree() {
  return R"({"workspaces":{"kind":"tmux","groups":[{"id":"work","label":"work)" + RLI + R"(space","focused":true,)"
         R"("children":[{"id":"@1","label":"claude","focused":true,"agent":"claude","agentStatus":"idle",)"
         R"("sessionId":"s1","title":"Fix )" + RLO + R"(gnp.exe","cwd":"/src/)" + LRE + R"(app","paneCount":1,)"
         R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","sessionId":"s1"}]}]}]}})";
}

// Whether text holds a bidirectional control.
bool hasControl(const std::string& text) {
  for (const char* c : {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069",
                        "\u200E", "\u200F", "\u061C"})
    if (text.find(c) != std::string::npos) return true;
  return false;
}

class BidiRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  }
  Home home;
};

TEST_F(BidiRunning, NamesShowWithoutTheirControlsAndCodeKeepsItsOrder) {
  const std::string line = "Renamed " + RLO + "`gnp.exe` for you.";
  Options o;
  o.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}};
  o.Daemon = DaemonChoice::Scripted;
  o.Prepare = [&](PortDaemon& d) {
    d.Events().Greeting({kGateway, hostileTree()});
    d.Scripts().Script("/v1/keys", daemon::Reply::Json(200, "{}"));
    d.Scripts().Script("/v1/version", daemon::Reply::Json(200, R"({"version":"0.9.0","protocolVersion":2,)"
                                                              R"("capabilities":["transcripts.v2"],)"
                                                              R"("hostname":")" + RLO + R"(moc.elpmaxe.ved)" + RLM +
                                                              R"("})"));
    const std::string file = R"("file_path":"/src/app/)" + RLO + R"(gnp.exe")";
    d.Transcripts().SetRows("s1", {userRow("u1", "Rename the picture"), toolRow("t1", "Read", "{" + file + "}"),
                                   toolRow("t2", "Edit", "{" + file + R"(,"old_string":"a","new_string":"b"})"),
                                   agentRow("a1", line)});
  };
  App app(home, std::move(o));
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("table row", "Fix gnp.exe")) << app.Tree();
  ASSERT_TRUE(PickChat(app, "Fix gnp.exe")) << app.Tree();
  ASSERT_TRUE(app.WaitFor("table row", "Rename the picture")) << app.Tree();
  // The read and the edit of one file make one card; opened, it lists the file.
  ASSERT_TRUE(app.Click("push button", "Read+Edit")) << app.Tree();

  // Each name as a screen reader is told it, which is the text drawn.
  const std::string pad = "\u202F", lri = "\u2066";
  struct Shown {
    const char* what;
    std::string role, name;
  } shown[] = {
      {"the agent's row in the sidebar", "table row", "Fix gnp.exe"},
      {"the space's row", "table row", "workspace"},
      {"the session header's folder", "label", "/src/app"},
      {"the machine's tab in the strip", "push button", "moc.elpmaxe.ved"},
      {"the machine in the Tabs menu", "menu item", "moc.elpmaxe.ved"},
      {"the file in the tools' card", "label", "\u2026/app/gnp.exe"},
      // The prose keeps its override; the code after it is isolated.
      {"the chat line", "label", "Renamed " + RLO + pad + lri + "gnp.exe" + PDI + pad + " for you."},
  };
  for (const Shown& s : shown) EXPECT_TRUE(app.WaitFor(s.role, s.name)) << s.what;
  // The agent's title twice: its row's text and the session header.
  EXPECT_EQ(internal::AllShown(app.Pid(), "label", "Fix gnp.exe").size(), 2u) << app.Tree();
  // Nothing else the app names holds a control: only the chat line, whose
  // row is named by its source.
  std::string tree = app.Tree();
  for (size_t at = 0; at < tree.size();) {
    size_t nl = tree.find('\n', at);
    std::string l = tree.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? tree.size() : nl + 1;
    if (l.find("Renamed ") == std::string::npos) {
      EXPECT_FALSE(hasControl(l)) << l;
    }
  }
  app.Screenshot("bidi-names");
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

}  // namespace
}  // namespace testkit::e2e
