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
  // The badge of the workspace folder dials its viewer with the first
  // frame. The live store's watch keeps the hub's socket, and the hub's
  // first selection of the host's connection is a reset too: one more dial,
  // run after the first one or folded into its end.
  unwatch = hub->WatchWorkspaceTree([](gateway::WorkspaceTreePtr) {});
  ASSERT_TRUE(f.app->Do("railFiles"));
  // Each wait is for "at least": the count grows on the daemon's thread and
  // may pass a value between two looks at it. Each reset is waited for
  // before the next one comes, so that no two fold into one dial.
  auto startsReach = [&](size_t n) {
    return ui.RunUntil([&] {
      f.w.settle();
      return starts() >= n;
    });
  };
  ASSERT_TRUE(startsReach(2)) << "the viewer was not dialled for the badge and the hub's selection";
  ASSERT_EQ(dial.count(), 1u);

  // The socket opens, drops, and opens again after its retry.
  dial.last()->Open();
  ASSERT_TRUE(startsReach(3)) << "the socket's opening dialled no viewer again";
  dial.last()->Ended();
  AdvanceWhenArmed(1, std::chrono::seconds(1));
  ASSERT_EQ(dial.count(), 2u) << "the hub did not dial its socket again";
  dial.last()->Open();
  ASSERT_TRUE(startsReach(4)) << "the socket's reopening dialled no viewer again";
  // One dial per reset: the drop itself dials nothing, nor does the Files
  // tab, which shares the badge's viewer.
  EXPECT_EQ(starts(), 4u);
  EXPECT_EQ(d.Requests("/v1/diff/start").back().body, R"({"cwd":"/tmp"})");
}

}  // namespace
}  // namespace nadro::app
