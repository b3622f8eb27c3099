#include "internal/gateway/admin.h"

#include <gtest/gtest.h>

#include "testing/daemon/daemon.h"

namespace nadro::gateway {
namespace {

using DReply = testkit::daemon::Reply;

TEST(Admin, ForwardsAndRestart) {
  testkit::daemon::Daemon d;
  Client c;
  c.Addr = d.addr();
  auto bg = base::Context::Background();
  int notices = 0;
  auto unsub = SubscribeForwardsChanged([&] { notices++; });

  // No route: posted to the local gateway even from a host's client.
  ASSERT_TRUE(ForwardPorts(c.For("remote"), bg, "remote", {3000}).ok());
  auto r = d.Requests("/v1/hosts/forward").back();
  EXPECT_EQ(r.target, "/v1/hosts/forward");
  EXPECT_EQ(r.body, R"({"host":"remote","ports":[3000]})");
  EXPECT_EQ(notices, 1);

  SetHostRoute("roamer", "127.0.0.1:1", nullptr, nullptr);
  base::Error e = ForwardPorts(c, bg, "roamer", {80});
  EXPECT_EQ(e.Message(), "this machine's connection has no port forwarding");
  EXPECT_EQ(notices, 1);
  std::vector<int> forwarded;
  SetHostRoute("roamer", "127.0.0.1:1", [&](const std::vector<int>& p) { forwarded = p; return base::Error(); }, nullptr);
  ASSERT_TRUE(ForwardPorts(c, bg, "roamer", {80, 81}).ok());
  EXPECT_EQ(forwarded, (std::vector<int>{80, 81}));
  EXPECT_EQ(notices, 2);
  ClearHostRoute("roamer");

  d.Script("/v1/hosts/forward", DReply::Text(500, ""));
  e = ForwardPorts(c, bg, "remote", {1});
  EXPECT_EQ(e.Message(), "forward failed (500)");
  unsub();
  d.Script("/v1/hosts/forward", DReply::Json(200, "{}"));
  ASSERT_TRUE(ForwardPorts(c, bg, "remote", {1}).ok());
  EXPECT_EQ(notices, 2);

  d.Script("/v1/restart", DReply::Error(409, "busy"));
  e = RestartHook(c, bg);
  EXPECT_EQ(e, ErrHookBusy);
  EXPECT_EQ(e.Message(), "nadro-hook is busy with an approval, prompt, or update");

  d.Script("/v1/servers/kill", DReply::Error(403, "not yours"));
  EXPECT_EQ(KillServer(c, bg, 42, 8080).Message(), "not yours");
  EXPECT_EQ(d.Requests("/v1/servers/kill").back().body, R"({"host":"127.0.0.1","port":8080,"pid":42,"force":true})");
  d.Script("/v1/hosts/forwards", DReply::Json(200, "{}"));
  base::Result<std::vector<hook::gatewayapi::HostForward>> f = Forwards(c.For("x"), bg);
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(f->empty());
  EXPECT_EQ(d.Requests("/v1/hosts/forwards").back().target, "/v1/hosts/forwards");
}

}  // namespace
}  // namespace nadro::gateway
