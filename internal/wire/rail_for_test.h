// A test fixture with a rail over the gateway of a loopback test daemon.
#pragma once

#include <memory>
#include <vector>

#include "internal/wire/rail.h"
#include "testing/clock.h"
#include "testing/daemon/daemon.h"
#include "testing/ui_queue.h"

namespace nadro::wire {

// The rail's updates run on the test's UI queue, its clock is the test's
// fake one, and the previews it opens are kept in `opened`.
class RailOverDaemon : public testkit::FakeClockTest {
 protected:
  void MakeRail() {
    gateway::Client c;
    c.Addr = d.addr();
    screens::rail::Deps deps;
    deps.Gateway = NewRailGateway(c);
    deps.Update = ui.Update();
    deps.Clock = &clock;
    deps.OpenEmbed = [this](const screens::rail::Embed& e) { opened.push_back(e); };
    r = std::make_unique<screens::rail::Rail>(std::move(deps));
  }

  testkit::daemon::Daemon d;
  testkit::UiQueue ui;
  std::vector<screens::rail::Embed> opened;
  std::unique_ptr<screens::rail::Rail> r;
};

}  // namespace nadro::wire
