// The navigation sidebar's daemon requests over the gateway client: they
// reach a loopback daemon byte for byte, at the host each names, and the
// daemon's refusals come back as the sidebar shows them.
#include "internal/wire/sidebar.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testing/daemon/daemon.h"

namespace nadro::wire {
namespace {

namespace sidebar = screens::sidebar;
using DReply = testkit::daemon::Reply;

// Runs each workspace method through a table of calls and compares the exact target and body the
// daemon received. The bodies are compared as strings, so field order matters as well as which
// empty fields are dropped.
TEST(GatewayDaemon, RequestsReachTheHostByteForByte) {
  testkit::daemon::Daemon d;
  gateway::Client c;
  // The address must be set before gd is built, because gd keeps its own copy of the client.
  c.Addr = d.addr();
  GatewayDaemon gd(c);
  auto bg = base::Context::Background();
  // The lambdas capture gd and bg by reference, which holds because they run inside this test
  // while both are alive.
  struct Case {
    std::string name;
    std::function<base::Error()> send;
    std::string target, body;
  } cases[] = {
      {"focus a tmux window",
       [&] { return gd.FocusWorkspace(bg, "", "tmux", {"", "", "dev", "3", "", true}); },
       "/v1/workspaces/focus?mux=tmux", R"({"session":"dev","window":"3","allowParentFallback":true})"},
      {"focus a herdr tab on another host",
       [&] { return gd.FocusWorkspace(bg, "build", "herdr", {"w1", "t1", "", "", "", true}); },
       "/hosts/build/v1/workspaces/focus?mux=herdr", R"({"workspaceId":"w1","tabId":"t1","allowParentFallback":true})"},
      {"close a pane", [&] { return gd.CloseWorkspace(bg, "", "tmux", {"", "", "", "", "%4"}); },
       "/v1/workspaces/close?mux=tmux", R"({"paneId":"%4"})"},
      {"create with an empty body", [&] { return gd.CreateWorkspace(bg, "", "tmux", {}); },
       "/v1/workspaces/create?mux=tmux", "{}"},
      {"create a named agent tab",
       [&] {
         // Only four fields are set, on a host with a prefix; the ids, direction and ratio stay at
         // their defaults and must be absent from the body.
         logic::WorkspaceCreateBody b;
         b.Session = "dev";
         b.Cwd = "/src";
         b.Label = "rev";
         b.Agent = "claude";
         return gd.CreateWorkspace(bg, "build", "tmux", b);
       },
       "/hosts/build/v1/workspaces/create?mux=tmux",
       R"({"session":"dev","cwd":"/src","label":"rev","agent":"claude"})"},
      {"rename keeps an empty label",
       [&] {
         // Label is left unset on purpose: the expected body still holds "label":"", while the
         // unset workspace, tab and pane ids are missing from it.
         logic::WorkspaceRenameBody b;
         b.Session = "dev";
         b.Window = "2";
         return gd.RenameWorkspace(bg, "", "tmux", b);
       },
       "/v1/workspaces/rename?mux=tmux", R"({"session":"dev","window":"2","label":""})"},
      {"launch",
       [&] {
         // Pane and agent alone are set, which would reveal a mix-up in the argument order that
         // launch uses.
         logic::WorkspaceLaunchBody b;
         b.PaneID = "%2";
         b.Agent = "codex";
         return gd.LaunchWorkspace(bg, "", "tmux", b);
       },
       "/v1/workspaces/launch?mux=tmux", R"({"paneId":"%2","agent":"codex"})"},
      {"move", [&] { return gd.MoveWorkspace(bg, "", "herdr", {"w1", "t2", "", "", 0}); },
       "/v1/workspaces/move?mux=herdr", R"({"workspaceId":"w1","tabId":"t2","index":0})"},
  };
  for (const auto& k : cases) {
    // Requests accumulate in the daemon, so they are cleared before each case; otherwise the count
    // of one below would hold only for the first.
    d.ClearRequests();
    // An error converts to true when it is set, so false means the request succeeded.
    EXPECT_FALSE(k.send()) << k.name;
    auto got = d.Requests();
    // Stops the test here when the count is wrong, since got[0] is read next.
    ASSERT_EQ(got.size(), 1u) << k.name;
    EXPECT_EQ(got[0].method, "POST") << k.name;
    EXPECT_EQ(got[0].target, k.target) << k.name;
    EXPECT_EQ(got[0].body, k.body) << k.name;
  }

  // A refusal comes back as the request's error.
  d.Script("/v1/workspaces/focus", DReply::Error(409, "no such window"));
  EXPECT_TRUE(gd.FocusWorkspace(bg, "", "tmux", {"", "", "dev", "9", "", true}));
}

// Checks that integration rows are decoded, that the request names its host, and that a failing
// daemon gives an error and not rows.
TEST(GatewayDaemon, IntegrationsOfTheHostAsked) {
  testkit::daemon::Daemon d;
  // The second entry has no path or missing list, so it also covers decoding a row with absent
  // fields.
  d.Script("/v1/integrations",
           DReply::Json(200, R"({"integrations":[{"target":"claude","status":"stale","path":"/p",)"
                             R"("missing":["hook"],"notInstalled":false},{"target":"codex","status":"not_found",)"
                             R"("notInstalled":true}]})"));
  gateway::Client c;
  c.Addr = d.addr();
  GatewayDaemon gd(c);
  // The script above names no host, yet it answers this request for "build"; the host is checked
  // separately below.
  auto rows = gd.Integrations(base::Context::Background(), "build");
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  ASSERT_EQ(rows->size(), 2u);
  // NotInstalled stays at its default here, matching the false in the first entry of the reply.
  logic::IntegrationRow want;
  want.Target = "claude";
  want.Status = "stale";
  want.Path = "/p";
  want.Missing = {"hook"};
  EXPECT_EQ((*rows)[0], want);
  EXPECT_TRUE((*rows)[1].NotInstalled);
  // back() on an empty list is undefined, so the test stops here if nothing arrived.
  ASSERT_FALSE(d.Requests().empty());
  EXPECT_EQ(d.Requests().back().host, "build");

  // Replaces the earlier reply for the same path. The host is empty this time, so the request goes
  // out without a host prefix.
  d.Script("/v1/integrations", DReply::Error(500, "broken"));
  EXPECT_FALSE(gd.Integrations(base::Context::Background(), "").ok());
}

// The worktree requests go to the named host with the body as the daemon
// reads it; its refusals reach the sidebar as texts it can show.
TEST(GatewayDaemon, WorktreeRequestsAndRefusals) {
  testkit::daemon::Daemon d;
  d.Script("/v1/workspaces/worktree/prepare",
           DReply::Json(200, R"({"ok":true,"kind":"git","repoName":"app","repoRoot":"/src/app","root":"/wt",)"
                             R"("branch":"wt/one","path":"/wt/app/wt-one"})"));
  d.Script("/v1/workspaces/worktree/create", DReply::Json(200, R"({"ok":true})"));
  gateway::Client c;
  c.Addr = d.addr();
  GatewayDaemon gd(c);
  auto bg = base::Context::Background();
  // The prepared values are checked one by one against the scripted reply, including a branch
  // "wt/one" whose folder is named "wt-one".
  auto seed = gd.PrepareWorktree(bg, "build", "herdr", "w1");
  ASSERT_TRUE(seed.ok()) << seed.error().Message();
  EXPECT_EQ(seed->RepoName, "app");
  EXPECT_EQ(seed->Root, "/wt");
  EXPECT_EQ(seed->Branch, "wt/one");
  EXPECT_EQ(seed->Path, "/wt/app/wt-one");
  EXPECT_FALSE(gd.CreateWorktree(bg, "build", "herdr", "w1", "feat/x", "/wt/app/feat-x"));
  // An empty path is dropped from the body, as the third expected request shows, and an empty host
  // drops the /hosts prefix.
  EXPECT_FALSE(gd.CreateWorktree(bg, "", "herdr", "w1", "feat/x", ""));
  auto got = d.Requests();
  // One prepare and two creates, in the order sent. The loop below indexes up to 2, so a shorter
  // list must stop the test.
  ASSERT_EQ(got.size(), 3u);
  struct Want {
    std::string target, body;
  } want[] = {
      {"/hosts/build/v1/workspaces/worktree/prepare?mux=herdr", R"({"workspaceId":"w1"})"},
      {"/hosts/build/v1/workspaces/worktree/create?mux=herdr",
       R"({"workspaceId":"w1","branch":"feat/x","path":"/wt/app/feat-x"})"},
      {"/v1/workspaces/worktree/create?mux=herdr", R"({"workspaceId":"w1","branch":"feat/x"})"},
  };
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(got[i].method, "POST") << i;
    EXPECT_EQ(got[i].target, want[i].target) << i;
    EXPECT_EQ(got[i].body, want[i].body) << i;
  }

  // One case for each way a refusal is recast: a 404 ends as the advice to update the hook, a 409
  // shows the daemon's message word for word, and a 500 with an empty object has no message and
  // falls back to the general text.
  struct Case {
    std::string name;
    DReply reply;
    std::string text;
  } cases[] = {
      {"a daemon without worktrees", DReply::Error(404, "not found"),
       "Update nadro-hook on this machine to create worktrees"},
      {"the daemon's reason", DReply::Error(409, "fatal: 'feat/x' is already checked out"),
       "fatal: 'feat/x' is already checked out"},
      {"no reason", DReply::Json(500, "{}"), "Couldn't create the worktree"},
  };
  for (const auto& k : cases) {
    // Both paths get the same reply, replacing the successful ones from above, because prepare and
    // create must give the same text for the same refusal.
    d.Script("/v1/workspaces/worktree/prepare", k.reply);
    d.Script("/v1/workspaces/worktree/create", k.reply);
    auto prepared = gd.PrepareWorktree(bg, "", "herdr", "w1");
    // error() is read on the next line, so a result that unexpectedly succeeded has to stop the
    // test first.
    ASSERT_FALSE(prepared.ok()) << k.name;
    EXPECT_EQ(sidebar::worktreeError(prepared.error()), k.text) << k.name;
    // CreateWorktree returns a plain error, which goes straight to worktreeError without
    // unwrapping a result.
    EXPECT_EQ(sidebar::worktreeError(gd.CreateWorktree(bg, "", "herdr", "w1", "feat/x", "")), k.text) << k.name;
  }
}

}  // namespace
}  // namespace nadro::wire
