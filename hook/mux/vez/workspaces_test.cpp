/*
 * Checks the workspace operations of a vez Driver: closing, focusing, renaming, moving and
 * creating, then agent status and the watched tree. Most tests hand the driver a scripted
 * transport, let one operation run, and compare the recorded calls, their order and their exact
 * JSON with what is expected. The last test runs against a fake server process instead and reaches
 * it through the shared client connection. There the order of steps matters: load the state, read
 * the tree, start the watch, wait until it is registered, and only then send events.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "hook/mux/vez/client.h"
#include "hook/mux/vez/vez.h"
#include "testing/eventually.h"
#include "testing/fakemux/program.h"
#include "testing/temp_dir.h"

namespace hook::mux::vez {
namespace {

namespace json = base::json;
using V = std::vector<std::string>;

// These have the full shape the driver accepts, a kind prefix and a UUID-like tail. The tail
// counts too: Targets shows "window:x" being refused as invalid.
const std::string kS1 = "session:11111111-1111-1111-1111-111111111111";
const std::string kS2 = "session:22222222-2222-2222-2222-222222222222";
const std::string kB1 = "block:aaaaaaaa-0000-0000-0000-000000000001";
const std::string kW1 = "window:00000000-0000-0000-0000-000000000001";
const std::string kW2 = "window:00000000-0000-0000-0000-000000000002";

// A transport that records each call and answers by method.
struct Scripted {
  struct Sent {
    std::string session, method, params;
  };
  // Kept in call order, so a test can check that one call came before another as well as what each
  // one carried.
  std::vector<Sent> sent;
  std::map<std::string, std::string> answers;
  // The lambda captures this, so a Scripted must stay at the address where it was built. Each test
  // therefore declares it as a local and does not copy or move it.
  Driver d{[this](const base::Context&, const std::string&, const std::string& session, const std::string& method,
                  const std::optional<json::Value>& params) -> base::Result<std::string> {
    // Calls that wrap an inner method are told apart by it: "block.method" with a params member
    // "method" of "process" is recorded and looked up as "block.method:process".
    std::string key = method;
    if (params)
      if (const json::Value* m = params->Find("method")) key += ":" + m->string();
    sent.push_back({session, key, params ? *json::Marshal(*params) : ""});
    auto it = answers.find(key);
    // A method without a scripted answer succeeds with an empty object, so a test scripts just the
    // answers whose content matters to it.
    return it == answers.end() ? std::string("{}") : it->second;
  }};
  V Methods() const {
    V out;
    for (const Sent& s : sent) out.push_back(s.method);
    return out;
  }
  // Searches from the newest call backwards. When the method was not sent it returns an empty
  // record, so the comparison in the test fails with a readable difference instead of reading out
  // of bounds.
  const Sent& Last(const std::string& method) const {
    for (size_t i = sent.size(); i-- > 0;)
      if (sent[i].method == method) return sent[i];
    static const Sent none;
    return none;
  }
};

const Location kLoc{"vez", "", "", "", "/s.sock"};

// Builds a session.view answer for kS1. Each window names kB1 as its focused block but lists no
// layers, which is enough for index and anchor lookups.
std::string ViewOf(V windows) {
  std::string ws;
  for (const std::string& w : windows)
    ws += std::string(ws.empty() ? "" : ",") + R"({"window_id":")" + w + R"(","focused_block_id":")" + kB1 +
          R"(","layers":[]})";
  return R"({"session_id":")" + kS1 + R"(","windows":[)" + ws + "]}";
}

TEST(Workspaces, WindowDisplayLabel) {
  auto pane = [](std::string title, std::string cwd, bool focused) {
    Pane p;
    p.Title = std::move(title);
    p.Cwd = std::move(cwd);
    p.Focused = focused;
    return p;
  };
  // The three cases walk down the order of preference. A focused pane with a blank title is named
  // after the last part of its folder, "/src/proj" giving "proj", even though another pane has a
  // title. If the focused pane offers nothing, another pane's trimmed title is used, and the given
  // label comes last.
  EXPECT_EQ(windowDisplayLabel({pane("a", "", false), pane("  ", "/src/proj", true)}, "L"), "proj");
  EXPECT_EQ(windowDisplayLabel({pane(" vim ", "", false), pane("", "", true)}, "L"), "vim");
  EXPECT_EQ(windowDisplayLabel({pane("", "", false)}, "L"), "L");
}

TEST(Workspaces, Targets) {
  std::string resolved =
      R"({"results":[{"status":"resolved","target":{"session_id":")" + kS2 + R"(","window_id":")" + kW1 + R"("}}]})";
  {
    Scripted s;
    s.answers["target.resolve"] = resolved;
    // The target names a window but no session, so the driver has to resolve the session first and
    // then address the close to the session it was told, here kS2.
    ASSERT_FALSE(s.d.CloseWorkspace({}, kLoc, {"", kW1, "", 0}));
    EXPECT_EQ(s.Methods(), (V{"target.resolve", "session.close_window"}));
    EXPECT_EQ(s.sent[1].session, kS2);
    EXPECT_EQ(s.sent[1].params, R"({"window_id":")" + kW1 + R"(","session_id":")" + kS2 + R"("})");
  }
  {
    Scripted s;
    s.answers["target.resolve"] = R"({"results":[{"status":"not_found","target":{}}]})";
    base::Error e = s.d.FocusWorkspace({}, kLoc, {"", kW1, "", 0});
    EXPECT_EQ(e.Message(), "mux: pane not found: vez window " + kW1);
    // The message names the window, while the wrapped sentinel lets callers test for the kind of
    // failure without parsing text.
    EXPECT_TRUE(base::Is(e, ErrPaneNotFound));
  }
  {
    Scripted s;
    // The malformed id is refused before anything is sent. The method list checked after the next
    // call proves it, as it holds session.destroy alone.
    EXPECT_EQ(s.d.RenameWorkspace({}, kLoc, {kS1, "window:x", "", 0}, "n").Message(),
              R"(vez: invalid window id "window:x")");
    // With no window and no block in the target, closing applies to the whole session.
    ASSERT_FALSE(s.d.CloseWorkspace({}, kLoc, {kS1, "", "", 0}));
    EXPECT_EQ(s.Methods(), (V{"session.destroy"}));
    ASSERT_FALSE(s.d.RenameWorkspace({}, kLoc, {kS1, "", kB1, 0}, "n"));
    EXPECT_EQ(s.Last("session.set_block_label").params,
              R"({"block_id":")" + kB1 + R"(","label":"n","session_id":")" + kS1 + R"("})");
    EXPECT_EQ(s.d.MoveWorkspace({}, kLoc, {kS1, "", "", 0}, -1).Message(), "vez: invalid index -1");
  }
}

TEST(Workspaces, Move) {
  struct Case {
    int64_t index;
    V methods;
    std::string params;
  } cases[] = {
      {1, {"session.view"}, ""},
      {0, {"session.view", "session.move_window"},
       R"({"window_id":")" + kW2 + R"(","before_window_id":")" + kW1 + R"(","session_id":")" + kS1 + R"("})"},
      {5, {"session.view", "session.move_window"}, R"({"window_id":")" + kW2 + R"(","session_id":")" + kS1 + R"("})"},
  };
  // The window moved is kW2, which stands at index 1 of two. Index 1 therefore needs no move call,
  // index 0 places it before kW1, and index 5 lies past the end, so before_window_id is left out
  // and the window goes last.
  for (const Case& c : cases) {
    Scripted s;
    s.answers["session.view"] = ViewOf({kW1, kW2});
    ASSERT_FALSE(s.d.MoveWorkspace({}, kLoc, {kS1, kW2, "", 0}, c.index));
    EXPECT_EQ(s.Methods(), c.methods) << c.index;
    if (!c.params.empty()) {
      EXPECT_EQ(s.sent.back().params, c.params);
    }
  }
  Scripted s;
  s.answers["session.list"] = R"({"sessions":[{"session_id":")" + kS1 + R"("},{"session_id":")" + kS2 + R"("}]})";
  // Without a window the session itself is moved among the sessions. The call is addressed to no
  // session, and the moved one is named in the params.
  ASSERT_FALSE(s.d.MoveWorkspace({}, kLoc, {kS2, "", "", 0}, 0));
  EXPECT_EQ(s.sent.back().method, "session.move");
  EXPECT_EQ(s.sent.back().session, "");
  EXPECT_EQ(s.sent.back().params, R"({"session_id":")" + kS2 + R"(","before_session_id":")" + kS1 + R"("})");
}

TEST(Workspaces, Create) {
  struct Case {
    WorkspaceTarget t;
    WorkspaceSpec ws;
    std::string kind, method, params;
  } cases[] = {
      {{kS1, "", kB1, 0}, {"/w", "", "down", 0.3, {"vim", "x"}}, "pane", "session.new_split",
       R"({"direction":"vertical","side":"after","focus":true,"ratio":0.3,"anchor_id":")" + kB1 +
           R"(","layout":{"block":{"flavor":"app.vez.terminal.shell","options":{"cwd":"/w","command":["vim","x"]}}},"session_id":")" +
           kS1 + R"("})"},
      {{kS1, "", kB1, 0}, {"/w", "", "right", 1, {}}, "pane", "session.new_split",
       R"({"direction":"horizontal","side":"after","focus":true,"anchor_id":")" + kB1 +
           R"(","layout":{"block":{"flavor":"app.vez.terminal.shell","options":{"cwd":"/w"}}},"session_id":")" + kS1 +
           R"("})"},
      {{kS1, "", kB1, 0}, {"/w", "", "", 1.5, {}}, "pane", "session.new_split", ""},
      {{kS1, "", "", 0}, {"", "Logs", "", 0, {}}, "tab", "session.new_window",
       R"({"layout":{"block":{"flavor":"app.vez.terminal.shell","options":{}}},"focus":true,"window_label":"Logs","session_id":")" +
           kS1 + R"("})"},
      {{}, {"", "", "", 0, {}}, "workspace", "session.create",
       R"({"initial_windows":[{"layout":{"block":{"flavor":"app.vez.terminal.shell","options":{}}}}]})"},
  };
  // The target decides what is created: a block gives a split pane, a session alone gives a tab,
  // and an empty target gives a new workspace. An empty params string in a case means that the
  // exact JSON is not compared.
  for (const Case& c : cases) {
    Scripted s;
    auto [kind, err] = s.d.CreateWorkspace({}, kLoc, c.t, c.ws);
    EXPECT_FALSE(err);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(s.sent.back().method, c.method);
    if (!c.params.empty()) {
      EXPECT_EQ(s.sent.back().params, c.params);
    }
    // A ratio is sent when it is a real share such as 0.3. Both 1 and 1.5 are left out of the
    // call; the first is covered by the exact params of its case, the second by this search.
    if (c.ws.Ratio == 1.5) {
      EXPECT_EQ(s.sent.back().params.find("ratio"), std::string::npos);
    }
  }
  // A split in a window anchors at its focused block, in that block's folder.
  Scripted s;
  // The view supplies kB1 as the focused block of kW1, and the process answer supplies that
  // block's folder. The empty spec then has to end up with "/anchor" as its cwd.
  s.answers["session.view"] = ViewOf({kW1});
  s.answers["block.method:process"] = R"({"foreground":{"pid":3,"name":"zsh","cwd":"/anchor"}})";
  auto [kind, err] = s.d.CreateWorkspace({}, kLoc, {kS1, kW1, "", 0}, {});
  EXPECT_FALSE(err);
  EXPECT_NE(s.sent.back().params.find(R"("cwd":"/anchor")"), std::string::npos) << s.sent.back().params;
}

TEST(Workspaces, FocusTellsTheRightClients) {
  std::string clients = R"({"clients":[
    {"client_id":"app","info":{"kind":"app","name":"Vez"},"principal":{"pid":1},"connection_state":"connected"},
    {"client_id":"t5","info":{"kind":"other","name":"nadro-terminal"},"principal":{"pid":5},"connection_state":"connected"},
    {"client_id":"t6","info":{"kind":"other","name":"nadro-terminal"},"principal":{"pid":6},"connection_state":"connected"},
    {"client_id":"gone","info":{"kind":"app","name":"Vez"},"principal":{"pid":7},"connection_state":"closed"},
    {"client_id":"cli","info":{"kind":"cli","name":"vez"},"principal":{"pid":8},"connection_state":"connected"}]})";
  std::replace(clients.begin(), clients.end(), '\n', ' ');
  // Viewer 0 means no particular viewer, so the connected app and both terminals are told, but not
  // the closed client or the command line one. Viewer 6 narrows this to the client whose principal
  // has pid 6, leaving out even the app.
  for (auto [viewer, want] : std::vector<std::pair<int64_t, V>>{{0, {"app", "t5", "t6"}}, {6, {"t6"}}}) {
    Scripted s;
    s.answers["client.list"] = clients;
    ASSERT_FALSE(s.d.FocusWorkspace({}, kLoc, {kS1, kW1, "", viewer}));
    V told;
    for (const auto& m : s.sent)
      if (m.method == "client.perform") {
        auto p = *json::Parse(m.params);
        told.push_back(p.Find("client_id")->string());
        EXPECT_EQ(*json::Marshal(*p.Find("args")), R"({"session_id":")" + kS1 + R"(","window_id":")" + kW1 + R"("})");
      }
    EXPECT_EQ(told, want) << viewer;
    // The server's own focus is changed before any client is asked to follow it.
    EXPECT_EQ(s.sent[0].method, "session.focus_window");
  }
}

TEST(Workspaces, AgentStatus) {
  auto rec = [](std::string state, std::string kind, int pid, std::string name) {
    return R"({"state":")" + state + R"(","kind":")" + kind + R"(","app":"a","effective_app":"eff","msg":"m","owner":{"pid":)" +
           std::to_string(pid) + R"(,"name":")" + name + R"("}})";
  };
  // A record counts when both pid and name of its owner match the foreground process, here 7 and
  // "claude". Among matching records blocked wins over working, and waiting is reported as idle
  // with its kind dropped. The app comes from effective_app, not from app.
  struct Case {
    std::string records;
    bool ok;
    mux::AgentStatus want;
  } cases[] = {
      {rec("working", "k1", 7, "claude") + "," + rec("blocked", "permission", 7, "claude"), true,
       {"blocked", "permission", "eff", "m"}},
      {rec("waiting", "k", 7, "claude"), true, {"idle", "", "eff", "m"}},
      {rec("blocked", "k", 8, "claude") + "," + rec("blocked", "k", 7, "other"), false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    Scripted s;
    s.answers["block.method:program_status"] = R"({"records":[)" + c.records + "]}";
    s.answers["block.method:process"] = R"({"foreground":{"pid":7,"name":"claude"}})";
    auto [st, ok] = s.d.AgentStatus({}, {"vez", kS1, "", kB1, "/s"});
    EXPECT_EQ(ok, c.ok) << c.records;
    EXPECT_EQ(st.State, c.want.State);
    EXPECT_EQ(st.Kind, c.want.Kind);
    EXPECT_EQ(st.App, c.want.App);
    EXPECT_EQ(st.Message, c.want.Message);
  }
}

TEST(Workspaces, TreeAndWatchAgainstTheServer) {
  testkit::TempDir dir("vez");
  std::string socket = dir.path().string() + "/server.sock";
  testkit::FakeProgram fake({NADRO_FAKEVEZ, "--socket", socket});
  // The two window labels differ in the case of their hex digits, and that alone decides the
  // result: the lowercase one is treated as generated and replaced by the folder name "project",
  // while the uppercase one is kept as a label somebody chose.
  std::string state = R"({"sessions":[{"id":")" + kS1 + R"(","label":"work","active":")" + kW1 + R"(","windows":[
      {"id":")" + kW1 + R"(","label":"Window 0a1b2c3d","focused":")" + kB1 + R"(","layers":[{"id":"l","blocks":[
        {"id":")" + kB1 + R"(","creator":"app.vez.terminal","title":" ","pwd":"/home/me/project"}]}]},
      {"id":")" + kW2 + R"(","label":"Window 0A1B2C3D","layers":[]}]}]})";
  std::replace(state.begin(), state.end(), '\n', ' ');
  ASSERT_EQ(fake.Command("state " + state), "ok");
  Driver d;
  Location loc{"vez", kS1, "", "", socket};
  auto tree = d.Workspaces({}, loc);
  ASSERT_TRUE(tree.ok()) << tree.error().Message();
  ASSERT_EQ(tree->Groups.size(), 1u);
  const WorkspaceGroup& g = tree->Groups[0];
  EXPECT_TRUE(g.Focused);
  EXPECT_EQ(g.Label, "work");
  ASSERT_EQ(g.Children.size(), 2u);
  EXPECT_EQ(g.Children[0].Label, "project");
  EXPECT_TRUE(g.Children[0].AutoLabel);
  EXPECT_TRUE(g.Children[0].Focused);
  ASSERT_EQ(g.Children[0].Panes.size(), 1u);
  EXPECT_TRUE(g.Children[0].Panes[0].Focused);
  EXPECT_EQ(g.Children[1].Label, "Window 0A1B2C3D");
  EXPECT_FALSE(g.Children[1].AutoLabel);

  // Room for one notification, which is what lets the end of the test check that further ones are
  // dropped.
  Driver::Notifications changed(1);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Starts with a placeholder error, so the final check fails if the watch did not store its own
  // result. The main thread reads it after join, which orders that read after the watcher's write.
  base::Error watchErr = base::Error::New("not returned");
  std::thread watcher([&] { watchErr = d.WatchWorkspaces(ctx, loc, changed); });
  // The watch is registered once attach_all has been answered; events before
  // that are not the watch's to see. Workspaces above dialled the shared
  // connection the watch joins.
  auto c = sharedClient().get({}, socket);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  ASSERT_TRUE(testkit::Eventually([&] { return stateOf(*c).watchers != 0; })) << "the watch never registered";
  ASSERT_EQ(stateOf(*c).watchers, 1u);
  ASSERT_EQ(fake.Command(R"(event {"type":"session_event","payload":{"session_id":"s","event":{"type":"block_event","payload":{"block_id":"b","name":"output","payload":{}}}}})"), "ok");
  ASSERT_EQ(fake.Command(R"(event {"type":"session_event","payload":{"session_id":"s","event":{"type":"block_event","payload":{"block_id":"b","name":"title_changed","payload":{}}}}})"), "ok");
  ASSERT_EQ(fake.Command(R"(event {"type":"session_created","payload":{}})"), "ok");
  {
    // The wait has a limit, so a lost notification fails the test instead of hanging it.
    auto [pctx, pcancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(30));
    EXPECT_TRUE(changed.Pop(pctx).ok()) << "a relevant event notifies";
    pcancel();
  }
  // Nobody takes from the queue during these three events, so the first free slot is filled and
  // the remaining notifications find it full.
  for (int i = 0; i < 3; i++) ASSERT_EQ(fake.Command(R"(event {"type":"window_closed","payload":{}})"), "ok");
  // The server wrote the events before this call's answer on the same
  // connection, so they are in the watch's queue once it returns; ending the
  // watch then lets it take every queued event before it returns.
  auto version = sharedClient().Call({}, socket, "", "server.version", std::nullopt);
  ASSERT_TRUE(version.ok()) << version.error().Message();
  // Cancelling has to come before the join, because the watch runs until its context ends.
  cancel();
  watcher.join();
  EXPECT_TRUE(changed.TryPop()) << "one notification stays pending";
  EXPECT_FALSE(changed.TryPop()) << "the rest were dropped, not queued";
  EXPECT_TRUE(base::Is(watchErr, base::Canceled)) << watchErr.Message();
}

}  // namespace
}  // namespace hook::mux::vez
