// The rail in the App over the daemon's event hub: every time the hub's event
// socket opens again (the daemon restarted, the connection dropped), the
// rail's Files and Diff viewers are dialled again, so their folder follows
// the viewer the daemon serves now.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/app/app_test_fixture.h"
#include "internal/gateway/fake_socket_test.h"
#include "internal/gateway/hub.h"
#include "testing/clock.h"
#include "testing/daemon/daemon.h"
#include "testing/ui_queue.h"

namespace nadro::app {
namespace {

using testkit::daemon::Reply;

class RailHub : public testkit::FakeClockTest {
 protected:
  RailHub() {
    d.Script("/v1/diff/start", Reply::Json(200, R"({"url":"/diff/1/","git":false})"));
    gateway::HubOptions ho;
    ho.Client.Addr = d.addr();
    ho.Dial = dial.dialer();
    ho.Clock = &clock;
    ho.Trees = std::make_shared<gateway::TreeCache>();
    hub = gateway::NewHub(std::move(ho));
    ws.Root = "/tmp";
    ws.Name = "tmp";
  }
  ~RailHub() override {
    if (unwatch) unwatch();
    ui.Clear();
  }
  size_t starts() const { return d.Requests("/v1/diff/start").size(); }

  testkit::daemon::Daemon d;
  gateway::FakeDialer dial;
  std::shared_ptr<gateway::Hub> hub;
  std::function<void()> unwatch;
  workspace::Workspace ws;
  testkit::UiQueue ui;
};

TEST_F(RailHub, EachOpeningOfTheEventSocketDialsTheViewersAgain) {
  testapp::Fixture f(true, [&](Options& o) {
    gateway::Client c;
    c.Addr = d.addr();
    o.Client = c;
    o.Hub = hub;
    o.Update = ui.Update();
    o.Workspace = &ws;
  });
  // The live store's watch keeps the hub's socket; the Files tab dials its
  // viewer of the workspace folder.
  unwatch = hub->WatchWorkspaceTree([](gateway::WorkspaceTreePtr) {});
  ASSERT_TRUE(f.app->Do("railFiles"));
  ASSERT_TRUE(ui.RunUntil([&] {
    f.w.settle();
    return starts() == 1;
  })) << "the Files tab dialled no viewer";
  ASSERT_EQ(dial.count(), 1u);

  // The socket opens, drops, and opens again after its retry.
  dial.last()->Open();
  ASSERT_TRUE(ui.RunUntil([&] {
    f.w.settle();
    return starts() == 2;
  })) << "the socket's opening dialled no viewer again";
  dial.last()->Ended();
  AdvanceWhenArmed(1, std::chrono::seconds(1));
  ASSERT_EQ(dial.count(), 2u) << "the hub did not dial its socket again";
  dial.last()->Open();
  ASSERT_TRUE(ui.RunUntil([&] {
    f.w.settle();
    return starts() == 3;
  })) << "the socket's reopening dialled no viewer again";
  EXPECT_EQ(d.Requests("/v1/diff/start").back().body, R"({"cwd":"/tmp"})");
}

}  // namespace
}  // namespace nadro::app
