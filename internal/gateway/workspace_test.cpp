#include "internal/gateway/workspace.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/daemon/daemon.h"

namespace nadro::gateway {
namespace {

using DReply = testkit::daemon::Reply;

TEST(WebBody, DropsEmptyTextAndFalseUnlessKept) {
  EXPECT_EQ(webBody(R"({"workspaceId":"w","tabId":"","window":"","label":"","allowParentFallback":false,"index":0})",
                    {"label"}),
            R"({"workspaceId":"w","label":"","index":0})");
  EXPECT_EQ(webBody("not json", {}), "not json");
}

TEST(WorkspacesRead, MalformedWithoutGroups) {
  testkit::daemon::Daemon d;
  Client c;
  c.Addr = d.addr();
  d.Script("/v1/workspaces", DReply::Json(200, R"({"kind":"tmux"})"));
  hook::gatewayapi::WorkspaceTree t;
  base::Error e = Workspaces(c, base::Context::Background(), "tmux", t);
  EXPECT_EQ(e, ErrMalformedResponse);
  EXPECT_EQ(t.Kind, "tmux");
  EXPECT_EQ(d.Requests("/v1/workspaces").back().target, "/v1/workspaces?mux=tmux");
  d.Script("/v1/muxes", DReply::Json(200, "{}"));
  EXPECT_EQ(Muxes(c, base::Context::Background()).error().Message(), "gateway: /v1/muxes without a muxes list");
}

TEST(WorkspaceOps, ReadAndWorktreeOutcomes) {
  testkit::daemon::Daemon d;
  Client c;
  c.Addr = d.addr();
  auto bg = base::Context::Background();
  d.Script("/v1/workspaces/panes", DReply::Json(200, "{}"));
  EXPECT_EQ(Panes(c, bg, "g", "c", "").error(), ErrMalformedResponse);
  d.Script("/v1/workspaces/panes", DReply::Json(200, R"({"panes":[{"id":"%1"}]})"));
  ASSERT_TRUE(Panes(c, bg, "g", "", "tmux").ok());
  EXPECT_EQ(d.Requests("/v1/workspaces/panes").back().target, "/v1/workspaces/panes?childId=&groupId=g&mux=tmux");
  d.Script("/v1/workspaces", DReply::Error(503, "tmux not running"));
  hook::gatewayapi::WorkspaceTree t;
  base::Error e = Workspaces(c, bg, "", t);
  ASSERT_NE(base::As<StatusError>(e), nullptr);
  EXPECT_EQ(e.Message(), R"(gateway: 503 {"error":"tmux not running"})");

  // Worktrees: 404 is a daemon too old, other statuses carry the daemon's
  // message without a key, a 2xx prepare reply is decoded.
  for (const char* op : {"prepare", "create"}) {
    std::string path = std::string("/v1/workspaces/worktree/") + op;
    auto run = [&] {
      hook::gatewayapi::WorktreePrepareResult r;
      return std::string(op) == "prepare" ? PrepareWorktree(c, bg, "w", "", r) : CreateWorktree(c, bg, "w", "b", "", "");
    };
    d.Script(path, DReply::Error(404, "not found"));
    EXPECT_EQ(run(), ErrHookTooOld) << op;
    d.Script(path, DReply::Error(422, "branch exists"));
    e = run();
    ASSERT_NE(base::As<ActionError>(e), nullptr) << op;
    EXPECT_EQ(base::As<ActionError>(e)->Status, 422);
    EXPECT_EQ(base::As<ActionError>(e)->Key, "");
    EXPECT_EQ(e.Message(), "branch exists");
  }
  d.Script("/v1/workspaces/worktree/prepare", DReply::Json(200, R"({"branch":"feat-1","path":"/w/feat-1"})"));
  hook::gatewayapi::WorktreePrepareResult pr;
  ASSERT_TRUE(PrepareWorktree(c, bg, "w", "tmux", pr).ok());
  EXPECT_EQ(pr.Branch, "feat-1");
  EXPECT_EQ(pr.Path, "/w/feat-1");
  EXPECT_EQ(d.Requests("/v1/workspaces/worktree/prepare").back().target, "/v1/workspaces/worktree/prepare?mux=tmux");
  d.Script("/v1/workspaces/git", DReply::Json(200, "{}"));
  ASSERT_TRUE(RunWorkspaceGit(c, bg, "/r", "pull").ok());
  EXPECT_EQ(d.Requests("/v1/workspaces/git").back().body, R"({"cwd":"/r","op":"pull"})");
  EXPECT_EQ(d.Requests("/v1/workspaces/git").back().target, "/v1/workspaces/git");
}

TEST(WorkspaceOps, BodiesAndOutcomes) {
  testkit::daemon::Daemon d;
  Client c;
  c.Addr = d.addr();
  auto bg = base::Context::Background();
  ASSERT_TRUE(RenameWorkspaceNode(c, bg, "w", "", "", "", "", "", "tmux").ok());
  EXPECT_EQ(d.Requests("/v1/workspaces/rename").back().body, R"({"workspaceId":"w","label":""})");
  EXPECT_EQ(d.Requests("/v1/workspaces/rename").back().target, "/v1/workspaces/rename?mux=tmux");
  ASSERT_TRUE(FocusWorkspace(c, bg, "w", "t", "", "", "p", false, "").ok());
  EXPECT_EQ(d.Requests("/v1/workspaces/focus").back().body, R"({"workspaceId":"w","tabId":"t","paneId":"p"})");
  ASSERT_TRUE(MoveWorkspaceNode(c, bg, "w", "", "", "", 0, "").ok());
  EXPECT_EQ(d.Requests("/v1/workspaces/move").back().body.find(R"("index":0)") != std::string::npos, true);
  ASSERT_TRUE(LaunchWorkspaceAgent(c, bg, "t", "", "", "", "", "").ok());
  EXPECT_NE(d.Requests("/v1/workspaces/launch").back().body.find(R"("agent":"")"), std::string::npos);

  d.Script("/v1/workspaces/close", DReply::Error(409, "gone"));
  base::Error e = CloseWorkspaceNode(c, bg, "w", "", "", "", "", "");
  ASSERT_NE(base::As<StatusError>(e), nullptr);
  EXPECT_EQ(base::As<StatusError>(e)->Status, 409);

  ASSERT_TRUE(CreateWorktree(c, bg, "w", "", "", "").ok());
  EXPECT_EQ(d.Requests("/v1/workspaces/worktree/create").back().body, R"({"workspaceId":"w","branch":""})");
  d.Script("/v1/workspaces/git", DReply::Error(404, "not found"));
  EXPECT_EQ(RunWorkspaceGit(c, bg, "/r", "pull"), ErrHookTooOld);
  d.Script("/v1/workspaces/git", DReply::Error(500, "merge conflict"));
  e = RunWorkspaceGit(c, bg, "/r", "pull");
  ASSERT_NE(base::As<ActionError>(e), nullptr);
  EXPECT_EQ(base::As<ActionError>(e)->Message, "merge conflict");
  EXPECT_EQ(base::As<ActionError>(e)->Key, "");
  d.Script("/v1/workspaces/worktree/prepare", DReply::Text(200, "nope"));
  hook::gatewayapi::WorktreePrepareResult pr;
  e = PrepareWorktree(c, bg, "w", "", pr);
  EXPECT_EQ(e.Message(), "failed (200)");
  EXPECT_EQ(d.Requests("/v1/workspaces/worktree/prepare").back().body, R"({"workspaceId":"w"})");
}

TEST(TreeCacheTest, SingleFlightAndPushedTreeWins) {
  testkit::daemon::Daemon d;
  Client c;
  c.Addr = d.addr();
  d.Script("/v1/workspaces", []{ auto r = DReply::Json(200, R"({"kind":"tmux","groups":[]})"); r.hold = true; return r; }());
  TreeCache cache;
  constexpr int kCallers = 6;
  std::vector<TreeCache::Tree> got(kCallers);
  std::vector<std::thread> ts;
  for (int i = 0; i < kCallers; i++)
    ts.emplace_back([&, i] { got[i] = cache.Fetch(base::Context::Background(), c, "devbox", "tmux"); });
  // Release once every other caller waits on the one request.
  while (cache.Waiters() < kCallers - 1 || d.Requests("/v1/workspaces").empty()) std::this_thread::yield();
  d.Release();
  for (auto& t : ts) t.join();
  EXPECT_EQ(d.Requests("/v1/workspaces").size(), 1u);
  ASSERT_NE(got[0], nullptr);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(cache.Get("devbox", "tmux"), got[0]);
  EXPECT_EQ(d.Requests("/v1/workspaces")[0].target, "/hosts/devbox/v1/workspaces?mux=tmux");

  // A failed fetch keeps the cached tree.
  d.Script("/v1/workspaces", DReply::Error(500, "x"));
  EXPECT_EQ(cache.Fetch(base::Context::Background(), c, "devbox", "tmux"), got[0]);

  // A tree pushed while the fetch runs wins over the fetched one.
  auto pushed = std::make_shared<hook::gatewayapi::WorkspaceTree>();
  d.Handle("/v1/workspaces", [&](const testkit::daemon::Request&) {
    cache.Set("devbox", "tmux", pushed);
    return DReply::Json(200, R"({"kind":"tmux","groups":[]})");
  });
  EXPECT_EQ(cache.Fetch(base::Context::Background(), c, "devbox", "tmux"), pushed);
  EXPECT_EQ(cache.Get("devbox", "tmux"), pushed);
}

}  // namespace
}  // namespace nadro::gateway
