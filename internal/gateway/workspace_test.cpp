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
  // Release once every caller has had time to join the one request.
  while (d.Requests("/v1/workspaces").empty()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
