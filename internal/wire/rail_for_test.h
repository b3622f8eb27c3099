// A test fixture with a rail over the gateway of a loopback test daemon.
#pragma once

#include <memory>
#include <vector>

#include "base/runner.h"
#include "base/thread_pool.h"
#include "internal/wire/rail.h"
#include "testing/clock.h"
#include "testing/daemon/daemon.h"
#include "testing/ui_queue.h"

namespace nadro::wire {

// The rail's work runs on a scope of the test's runner, whose results go to
// the test's UI queue; its clock is the test's
// fake one, and the previews it opens are kept in `opened`.
class RailOverDaemon : public testkit::FakeClockTest {
 protected:
  void MakeRail() {
    gateway::Client c;
    c.Addr = d.addr();
    screens::rail::Deps deps;
    deps.Gateway = NewRailGateway(c);
    deps.Runner = &runner;
    deps.Clock = &clock;
    deps.OpenEmbed = [this](const screens::rail::Embed& e) { opened.push_back(e); };
    r = std::make_unique<screens::rail::Rail>(std::move(deps));
  }

  testkit::daemon::Daemon d;
  testkit::UiQueue ui;
  base::Runner runner{base::BackgroundPool(), [post = ui.Update()](std::function<void()> f) {
                        post(std::move(f));
                        return true;
                      }};
  std::vector<screens::rail::Embed> opened;
  std::unique_ptr<screens::rail::Rail> r;
};

}  // namespace nadro::wire
