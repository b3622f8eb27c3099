// The rail's requests through the gateway client to the loopback daemon:
// which endpoint and host each reaches, the catalog's mapping, and keyed
// failures as the rail translates them.
#include "internal/wire/rail.h"

#include <gtest/gtest.h>

#include "internal/i18n/i18n.h"
#include "testing/daemon/daemon.h"

namespace nadro::wire {
namespace {

using DReply = testkit::daemon::Reply;
namespace rail = screens::rail;

// A rail gateway on a daemon of the test's own. The gateway is declared after the daemon, so it is
// destroyed first.
class RailGate : public ::testing::Test {
 protected:
  RailGate() {
    gateway::Client c;
    c.Addr = d.addr();
    gw = NewRailGateway(c);
  }
  testkit::daemon::Daemon d;
  std::shared_ptr<rail::Gateway> gw;
  base::Context bg = base::Context::Background();
};

TEST_F(RailGate, RequestsReachTheirHost) {
  // An Error is true when something failed, so ASSERT_FALSE expects success.
  ASSERT_FALSE(gw->KillServer(bg, "box", 77, 3000));
  auto k = d.Requests("/v1/servers/kill").back();
  EXPECT_EQ(k.host, "box");
  // The host travels beside the body; the body's own host stays 127.0.0.1.
  EXPECT_EQ(k.body, R"({"host":"127.0.0.1","port":3000,"pid":77,"force":true})");

  // Forwards go to the local daemon, naming the host.
  ASSERT_FALSE(gw->ForwardPorts(bg, "remote", {4000, 4001}));
  auto f = d.Requests("/v1/hosts/forward").back();
  EXPECT_FALSE(f.bridged);
  EXPECT_EQ(f.body, R"({"host":"remote","ports":[4000,4001]})");

  d.Script("/vesk/api/simulators",
           DReply::Json(200, R"({"simulators":[{"udid":"A","name":"Phone","state":"Booted","runtime":"r1",)"
                             R"("worker":{"state":"failing"}},{"udid":"B","name":"Pad","state":"Shutdown"}]})"));
  auto cat = gw->SimulatorCatalog(bg, "mac");
  ASSERT_TRUE(cat.ok()) << cat.error().Message();
  ASSERT_EQ(cat->size(), 2u);
  EXPECT_EQ(d.Requests("/vesk/api/simulators").back().host, "mac");
  // The nested worker state becomes the entry's last field. Members the daemon leaves out, like
  // runtime and worker of the second simulator, become empty strings.
  EXPECT_EQ((*cat)[0], (rail::CatalogEntry{"A", "Phone", "Booted", "r1", "failing"}));
  EXPECT_EQ((*cat)[1], (rail::CatalogEntry{"B", "Pad", "Shutdown", "", ""}));

  ASSERT_FALSE(gw->SimulatorAction(bg, "mac", "A/B", "boot"));
  // The slash in the id has to be escaped as %2F, or it would split the path into one more
  // segment.
  auto a = d.Requests("/vesk/api/simulators/A%2FB/boot");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].host, "mac");
  EXPECT_EQ(a[0].method, "POST");
}

TEST_F(RailGate, FailuresAsTheRailShowsThem) {
  gateway::Client dead;
  // Nothing is expected to listen on port 1, so the connection itself fails.
  dead.Addr = "127.0.0.1:1";
  auto unreachable = NewRailGateway(dead)->ForwardPorts(bg, "remote", {1});
  d.Script("/v1/servers/kill", DReply::Error(403, "not yours"));
  auto own = gw->KillServer(bg, "box", 1, 2);
  d.Script("/v1/hosts/forward", DReply::Text(500, ""));
  auto status = gw->ForwardPorts(bg, "remote", {1});
  // A failure without a daemon is translated by its key, the daemon's own text is shown as it is,
  // and an empty error body falls back to a text with the status, here 500.
  struct {
    base::Error err;
    std::string want;
  } cases[] = {
      {unreachable, i18n::T("errors.gatewayUnreachable")},
      {own, "not yours"},
      {status, "forward failed (500)"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.err);
    EXPECT_EQ(rail::localizeError(c.err), c.want);
  }
  // The key survives for the rail.
  ASSERT_TRUE(base::As<rail::KeyedFailure>(unreachable));
  EXPECT_EQ(base::As<rail::KeyedFailure>(unreachable)->Key, "errors.gatewayUnreachable");
}

}  // namespace
}  // namespace nadro::wire
