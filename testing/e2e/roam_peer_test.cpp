// The agent's terminal in the running app on a host reached over a roaming
// link. The host's transport is stored as "tivra" with an enrolment at the
// roaming server peer (tivra-server on UDP 127.0.0.1), the device's key
// waits in the desktop's keyring and the server allows it; no daemon runs
// on this machine and no SSH path reaches the host. The host's daemon (the
// test daemon) is reached through the link's forward of its gateway port,
// and for the terminal it tells the command that attaches to the agent's
// tmux session; the roaming server runs that command in a terminal of its
// own, so what is typed into the app's terminal runs in the real tmux pane
// and the pane's screen is drawn back in the app, with no terminal stream
// of the daemon. A link that goes silent for a while keeps the session; a
// session the server lost while the link was down ends with its reason in
// the terminal, a normal end with none, and Reconnect opens a new session
// over the link. A server that refuses the device, or shows another key
// than the enrolment names, lets nothing reach the host.
// With NADRO_SCREENSHOT_DIR set the states are saved there.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/command.h"
#include "testing/display/display.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/internal.h"
#include "testing/e2e/keyring.h"
#include "testing/e2e/transcript_rows.h"
#include "testing/processes.h"
#include "testing/temp_dir.h"
#include "testing/tivra/peer.h"

namespace testkit::e2e {
namespace {

using namespace std::chrono_literals;

constexpr char kVersion[] =
    R"({"version":"0.9.0","protocolVersion":2,"capabilities":["transcripts.v2"],"hostname":"roambox.example.com"})";
// The framework's keychain service of the app, and the device key's item.
constexpr char kKeychainService[] = "dev.nadro.desk";
constexpr char kDeviceKeyItem[] = "tivra-device-key";

std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A JSON text inside a JSON text (the settings file keeps structured values
// as texts).
std::string inJson(const std::string& s) {
  std::string q = "\"";
  for (char c : s) q += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  return q + "\"";
}

// The parent of a process; -1 when it is gone.
pid_t parentOf(pid_t pid) {
  auto p = testkit::ProcessOf(pid);
  return p ? p->parent : -1;
}

class RoamRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("NADRO_XVFB_SCREEN", "3840x2160x24", 0);
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
    if (CommandOutput("command -v tmux").empty()) GTEST_SKIP() << "no tmux";
    if (CommandOutput("command -v gnome-keyring-daemon").empty()) GTEST_SKIP() << "no gnome-keyring";
    // The agent's pane: a plain sh with a short prompt, on a server of its own.
    ASSERT_EQ(Tmux("new-session -d -s w -x 100 -y 30 'env PS1=ps1. sh' && echo ok"), "ok\n");
  }
  void TearDown() override {
    app.reset();
    keyring.reset();
    Tmux("kill-server");
  }

  std::string Tmux(const std::string& args) const {
    return CommandOutput("tmux -S " + shellQuote(sock) + " -f /dev/null " + args + " 2>&1");
  }
  std::string Capture() const { return Tmux("capture-pane -p -t w:"); }
  bool PaneHasLine(const std::string& want) const {
    std::istringstream in(Capture());
    for (std::string l; std::getline(in, l);) {
      while (!l.empty() && l.back() == ' ') l.pop_back();
      if (l == want) return true;
    }
    return false;
  }
  // The processes of tmux's attached clients, one a line.
  std::vector<pid_t> Clients() const {
    std::vector<pid_t> out;
    std::istringstream in(Tmux("list-clients -F '#{client_pid}'"));
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) out.push_back(pid_t(std::atol(l.c_str())));
    return out;
  }
  // Whether tmux has exactly one client, a program of the roaming server.
  bool AttachedOverTheLink() const {
    auto c = Clients();
    return c.size() == 1 && server.pid() > 0 && parentOf(c[0]) == server.pid();
  }
  // The workspace tree the host's daemon reports: one tmux session "w"
  // whose one window runs claude in the real pane.
  std::string Tree() const {
    std::string window = Tmux("display -p -t w: '#{window_id}'"), pane = Tmux("display -p -t w: '#{pane_id}'");
    window.pop_back();
    pane.pop_back();
    return R"({"workspaces":{"kind":"tmux","groups":[{"id":"w","label":"w","focused":true,"children":[)"
           R"({"id":")" + window + R"(","label":"claude","focused":true,"agent":"claude","agentStatus":"idle",)"
           R"("sessionId":"s1","title":"Fix the login bug","cwd":"/src/app","paneCount":1,)"
           R"("panes":[{"id":")" + pane + R"(","label":"claude","focused":true,"agent":"claude","sessionId":"s1"}]}]}]}})";
  }

  // Starts the app on the roaming host: the daemon's tree and the attach
  // command, the keyring holding the device key, the host's transport and
  // its enrolment at the server (naming the server's key, or serverKey) in
  // the settings. The server allows the device unless told otherwise.
  void Start(bool allowDevice = true, const std::string& serverKey = "") {
    events.Greeting({kGateway, Tree()});
    transcripts.SetRows("s1", {userRow("u1", "Why does login fail?"), agentRow("a1", "The cookie expired early.")});
    d.Script("/v1/version", daemon::Reply::Json(200, kVersion));
    // The host daemon's attach command for the tmux session of the query.
    d.Handle("/v1/pty/command", [this](const daemon::Request& r) {
      if (r.Query("mux") != "tmux:" + sock || r.Query("muxSession") != "w" || r.HasQuery("pane"))
        return daemon::Reply::Error(400, "unexpected query " + r.raw_query);
      return daemon::Reply::Json(200, R"({"argv":["tmux","-S",)" + inJson(sock) +
                                          R"(,"-f","/dev/null","attach-session","-t","w"]})");
    });
    keyring = std::make_unique<Keyring>(home);
    ASSERT_TRUE(keyring->Ok()) << "gnome-keyring-daemon did not start";
    ASSERT_TRUE(keyring->Store(kKeychainService, kDeviceKeyItem, device.key));
    if (allowDevice) server.Allow(device.publicKey);

    // The device dials the server, or the relay in front of it.
    const uint16_t port = relay ? relay->port() : server.port();
    const std::string udp = "127.0.0.1:" + std::to_string(port);
    const std::string enrolment = R"({")" + host + R"(":{"addr":")" + udp + R"(","serverKey":")" +
                                  (serverKey.empty() ? server.key() : serverKey) + R"(","port":)" +
                                  std::to_string(port) + R"(,"enrolledAt":1767225600000}})";
    home.Seed("data/settings.json", R"({"nadro.activeHost":)" + inJson(host) + R"(,"nadro.recentHosts":)" +
                                        inJson("[" + inJson(host) + "]") + R"(,"nadro.activeMux:)" + host +
                                        R"(":)" + inJson("tmux:" + sock) +
                                        R"(,"nadro.desktop.hostTransports":)" +
                                        inJson(R"({")" + host + R"(":"tivra"})") +
                                        R"(,"nadro.desktop.tivraEnrollments":)" + inJson(enrolment) + "}");
    Options o;  // no daemon on this machine; the roaming library found as in any run, beside the program
    o.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}, {"NADRO_TIVRA_FFI", ""}};
    app = std::make_unique<App>(home, o);
    ASSERT_EQ(app->StartError(), "");
    ASSERT_NE(app->WaitWindow(), 0u) << app->Stderr();
  }

  // Starts the app, picks the agent and turns to its terminal, which
  // attaches; clicks into it.
  void Open() {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(app->WaitFor("table row", "Fix the login bug")) << app->Tree() << app->Stderr();
    ASSERT_TRUE(PickChat(*app, "Fix the login bug"));
    ASSERT_TRUE(app->WaitFor("entry", "Message")) << app->Tree();
    ASSERT_TRUE(app->Key("ctrl+j"));
    ASSERT_TRUE(app->WaitFor("", "Terminal")) << app->Tree();
    ASSERT_TRUE(app->WaitFor("", "attached")) << app->Tree() << app->Stderr();
    ASSERT_TRUE(Eventually([&] { return AttachedOverTheLink(); }))
        << Tmux("list-clients -F '#{client_pid} #{client_session}'") << " server " << server.pid();
    ASSERT_TRUE(app->Click("", "Terminal"));
  }

  // Types a command line and Return.
  void Run(const std::string& line) {
    ASSERT_TRUE(app->Type(line));
    ASSERT_TRUE(app->Key("Return"));
  }

  // The text the app's terminal shows: a drag over its whole box selects
  // it and Ctrl+Shift+C copies it.
  std::string Shown() {
    auto box = app->Shown("", "Terminal");
    if (!box) return "";
    int x0 = box->x + 2, y0 = box->y + 2, x1 = box->x + box->w - 3, y1 = box->y + box->h - 3;
    testkit::display::Shared().Run("xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) +
                                   " mousedown 1 sleep 0.05 mousemove " + std::to_string((x0 + x1) / 2) + " " +
                                   std::to_string((y0 + y1) / 2) + " sleep 0.05 mousemove " + std::to_string(x1) +
                                   " " + std::to_string(y1) + " sleep 0.05 mouseup 1");
    if (!app->Key("ctrl+shift+c")) return "";
    return app->Clipboard();
  }
  bool ShowsText(const std::string& want) {
    std::string last;
    bool ok = Eventually([&] { return (last = Shown()).find(want) != std::string::npos; }, 30s);
    if (!ok) ADD_FAILURE() << "the terminal shows:\n" << last;
    return ok;
  }

  daemon::Daemon d;
  daemon::EventsEndpoint events{d};
  daemon::TranscriptsEndpoint transcripts{d};
  daemon::PtyEndpoint pty{d};
  tivra::ServerPeer server;
  std::unique_ptr<tivra::Relay> relay;  // set: the device's datagrams pass it
  tivra::DeviceKey device = tivra::NewDeviceKey();
  TempDir ctl{"roam-e2e"};
  std::string sock = ctl.Path("tmux").string();
  // The host: an SSH name nothing resolves, and its daemon's gateway port.
  std::string host = "roambox#" + std::to_string(d.port());
  Home home;
  std::unique_ptr<Keyring> keyring;
  std::unique_ptr<App> app;
};

TEST_F(RoamRunning, TheTerminalRunsOverTheRoamingLinkBothWays) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // The host's daemon told the attach command and streamed no terminal.
  auto asked = d.Requests("/v1/pty/command");
  ASSERT_FALSE(asked.empty());
  EXPECT_FALSE(asked[0].bridged);
  EXPECT_FALSE(asked[0].HasQuery("host"));
  EXPECT_EQ(pty.Accepted(), 0);

  // Typed keys run in the pane; its screen comes back into the terminal.
  ASSERT_NO_FATAL_FAILURE(Run("echo roam-$((6*7))"));
  EXPECT_TRUE(Eventually([&] { return PaneHasLine("roam-42"); })) << Capture();
  EXPECT_TRUE(ShowsText("roam-42"));
  app->Screenshot("roam-typed");
  EXPECT_EQ(pty.Accepted(), 0);

  // The host detaches the client: its program ends normally ("exit 0"),
  // so the session ends with no reason line; Reconnect attaches again.
  ASSERT_EQ(Tmux("detach-client -s w"), "");
  ASSERT_TRUE(app->WaitFor("", "detached")) << app->Tree();
  ASSERT_TRUE(app->WaitFor("push button", "Reconnect")) << app->Tree();
  EXPECT_TRUE(ShowsText("[detached"));  // tmux's own last words
  const std::string shown = Shown();
  EXPECT_EQ(shown.find("tivra:"), std::string::npos) << shown;
  ASSERT_TRUE(app->Click("push button", "Reconnect"));
  ASSERT_TRUE(app->WaitFor("", "attached")) << app->Tree();
  EXPECT_TRUE(Eventually([&] { return AttachedOverTheLink(); })) << Tmux("list-clients");
  EXPECT_EQ(pty.Accepted(), 0);

  app->Signal(SIGTERM);
  EXPECT_EQ(app->Wait(), 0) << app->Stderr();
  // Quitting ends the session's program on the host.
  EXPECT_TRUE(Eventually([&] { return Clients().empty(); })) << Tmux("list-clients");
}

// While the link's datagrams are lost long enough for the device to give
// its connection up, the session stays: once they pass again a new
// connection carries the link, the keys typed while it was silent (some
// still on the lost connection, some after it was given up) reach the same
// program on the host once and in order, and it takes keys again, with no
// new dial.
TEST_F(RoamRunning, TheSessionOutlastsALinkThatWentSilent) {
  relay = std::make_unique<tivra::Relay>(server.port());
  ASSERT_NO_FATAL_FAILURE(Open());
  const std::vector<pid_t> before = Clients();
  const size_t dials = d.Requests("/v1/pty/command").size();
  const uint64_t handshakes = relay->Handshakes();
  const int eventSockets = events.Accepted();
  relay->Drop(true);
  ASSERT_TRUE(app->Type("echo dur"));
  // The device gives the silent connection up and starts a new handshake,
  // which does not pass either.
  ASSERT_TRUE(Eventually([&] { return relay->Handshakes() > handshakes; })) << relay->Handshakes();
  ASSERT_NO_FATAL_FAILURE(Run("ing-$((5*8))"));
  relay->Drop(false);
  // A new connection carries the link: the event socket, forwarded over
  // it, came again.
  ASSERT_TRUE(Eventually([&] { return events.Accepted() > eventSockets; })) << events.Accepted();
  EXPECT_TRUE(Eventually([&] { return PaneHasLine("during-40"); })) << Capture();
  ASSERT_NO_FATAL_FAILURE(Run("echo after-$((3*14))"));
  EXPECT_TRUE(Eventually([&] { return PaneHasLine("after-42"); })) << Capture();
  // Each key came once: the pane holds the line typed in the silence and
  // its answer one time each, and the answer before the next command.
  {
    std::vector<std::string> lines;
    std::istringstream in(Capture());
    for (std::string l; std::getline(in, l);) {
      while (!l.empty() && l.back() == ' ') l.pop_back();
      lines.push_back(l);
    }
    auto count = [&](const std::string& want) { return std::count(lines.begin(), lines.end(), want); };
    EXPECT_EQ(count("ps1.echo during-$((5*8))"), 1) << Capture();
    EXPECT_EQ(count("during-40"), 1) << Capture();
    auto answer = std::find(lines.begin(), lines.end(), "during-40");
    auto next = std::find(lines.begin(), lines.end(), "ps1.echo after-$((3*14))");
    EXPECT_TRUE(answer < next) << Capture();
  }
  EXPECT_TRUE(ShowsText("after-42"));
  EXPECT_TRUE(app->WaitFor("", "attached")) << app->Tree();
  EXPECT_EQ(Clients(), before) << Tmux("list-clients");
  EXPECT_EQ(d.Requests("/v1/pty/command").size(), dials);
  EXPECT_EQ(pty.Accepted(), 0);
  app->Screenshot("roam-resumed");

  app->Signal(SIGTERM);
  EXPECT_EQ(app->Wait(), 0) << app->Stderr();
}

TEST_F(RoamRunning, ASessionLostWhileTheLinkWasDownShowsWhyAndReconnects) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const pid_t first = server.pid();
  // The roaming server goes and comes back on its port with its key, but
  // without the sessions it ran.
  server.Restart({.port = server.port()});
  ASSERT_NE(server.pid(), first);
  ASSERT_TRUE(app->WaitFor("", "detached")) << app->Tree() << app->Stderr();
  ASSERT_TRUE(app->WaitFor("push button", "Reconnect")) << app->Tree();
  EXPECT_TRUE(ShowsText("tivra: the session ended while the link was down"));
  app->Screenshot("roam-ended");

  // Reconnect opens a new session over the link, on the new server.
  ASSERT_TRUE(app->Click("push button", "Reconnect"));
  ASSERT_TRUE(app->WaitFor("", "attached")) << app->Tree() << app->Stderr();
  EXPECT_TRUE(Eventually([&] { return AttachedOverTheLink(); }))
      << Tmux("list-clients -F '#{client_pid} #{client_session}'") << " server " << server.pid();
  ASSERT_TRUE(app->Click("", "Terminal"));
  ASSERT_NO_FATAL_FAILURE(Run("echo back-$((2*21))"));
  EXPECT_TRUE(Eventually([&] { return PaneHasLine("back-42"); })) << Capture();
  EXPECT_TRUE(ShowsText("back-42"));
  EXPECT_EQ(pty.Accepted(), 0);

  app->Signal(SIGTERM);
  EXPECT_EQ(app->Wait(), 0) << app->Stderr();
}

// A link the server refuses, or one whose server shows another key than the
// enrolment names, reaches nothing of the host: the machines screen says
// why the host cannot be reached, and no request and no terminal got there.
TEST_F(RoamRunning, ALinkThatCannotBeTrustedReachesNothing) {
  struct Case {
    const char* name;
    bool allowDevice;
    bool otherServerKey;
    const char* detail;  // how the shown reason begins
  };
  for (const Case& c : {Case{"refused", false, false, "tivra: the server refused this device"},
                        Case{"impostor", true, true, "tivra: the server shows another key ("}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Start(c.allowDevice, c.otherServerKey ? tivra::NewDeviceKey().publicKey : ""));
    ASSERT_TRUE(app->WaitFor("label", "Could not reach " + host)) << app->Tree() << app->Stderr();
    std::string tree;
    EXPECT_TRUE(Eventually([&] { return (tree = app->Tree()).find(std::string("label: ") + c.detail) != std::string::npos; }))
        << tree;
    app->Screenshot(std::string("roam-") + c.name);
    EXPECT_TRUE(d.Requests().empty()) << d.Requests().front().target;
    EXPECT_TRUE(Clients().empty()) << Tmux("list-clients");
    app->Signal(SIGTERM);
    EXPECT_EQ(app->Wait(), 0) << app->Stderr();
    app.reset();
    keyring.reset();
  }
}

}  // namespace
}  // namespace testkit::e2e
