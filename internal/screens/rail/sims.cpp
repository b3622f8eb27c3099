// The simulators group of the Web tab: a host's streamed simulators as one
// card, live ones first, with boot, reboot and shutdown and the wait for a
// boot to finish.
#include <algorithm>

#include "base/url/url.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/screens/rail/rail.h"
#include "internal/screens/rail/view.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::rail {

namespace {

constexpr auto kCatalogLimit = std::chrono::seconds(15);
constexpr auto kActionLimit = std::chrono::seconds(65);
// Counted from the end of the action, not from its start; simulatorAction therefore allows 65 +
// 120 = 185 seconds for the whole job.
constexpr auto kBootLimit = std::chrono::seconds(120);
constexpr auto kBootPoll = std::chrono::milliseconds(1500);
constexpr size_t kCollapsedRows = 3;

base::Error noGateway() {
  KeyedFailure f;
  f.Key = "errors.gatewayUnreachable";
  return base::Error::WithPayload(f, "could not reach the gateway");
}

}  // namespace

// A failing worker outranks the device's own state. An empty state counts as live, and any state
// not named here counts as shut down.
simState stateOf(const live::HostSimulator& s) {
  if (s.WorkerState == "failing") return simState::failing;
  if (s.State.empty() || s.State == "Booted") return simState::live;
  if (s.State == "Booting") return simState::booting;
  return simState::shutDown;
}

std::string_view simProgressKey(std::string_view action) {
  if (action == "boot") return "rail.simBooting";
  if (action == "shutdown") return "rail.simShuttingDown";
  if (action == "reboot") return "rail.simRebooting";
  return "";
}

// There are just two ranks, shut down and the rest, so failing and booting devices stand with the
// live ones. The sort is stable: A shut down, B booted, C shut down, D booting becomes B, D, A, C.
void liveFirst(std::vector<live::HostSimulator>& sims) {
  std::stable_sort(sims.begin(), sims.end(), [](const live::HostSimulator& a, const live::HostSimulator& b) {
    return stateOf(a) != simState::shutDown && stateOf(b) == simState::shutDown;
  });
}

// Groups come in the order in which their hosts first appear, each sorted live first. An entry of
// the kind "vesk" without a UDID goes with the others, as the actions here address a device by its
// UDID.
std::pair<std::vector<live::HostSimulator>, std::vector<veskHost>> splitSimulators(
    const std::vector<live::HostSimulator>& sims) {
  std::vector<live::HostSimulator> others;
  std::vector<veskHost> groups;
  for (const auto& s : sims) {
    if (s.Kind != "vesk" || s.UDID.empty()) {
      others.push_back(s);
      continue;
    }
    auto it = std::find_if(groups.begin(), groups.end(), [&](const veskHost& g) { return g.host == s.SourceHost; });
    // The insert may move the groups in memory, so the iterator is taken anew from its result.
    if (it == groups.end()) it = groups.insert(groups.end(), veskHost{s.SourceHost, {}});
    it->sims.push_back(s);
  }
  for (auto& g : groups) liveFirst(g.sims);
  return {std::move(others), std::move(groups)};
}

// A catalog entry carries no address, so host, port and source host are taken from templ, a
// simulator of the same group. The ID is derived from the UDID, and with it the card's key in
// veskRow, so a card keeps its busy state and error when the catalog is fetched again.
live::HostSimulator fromCatalog(const CatalogEntry& e, const live::HostSimulator& templ) {
  live::HostSimulator s;
  s.ID = "vesk:" + e.UDID;
  s.Name = "Simulator";
  s.DeviceName = e.Name;
  s.Kind = "vesk";
  s.UDID = e.UDID;
  s.Runtime = e.Runtime;
  s.State = e.State;
  s.WorkerState = e.WorkerState;
  s.Path = "/vesk/sim/" + e.UDID;
  s.Host = templ.Host;
  s.Port = templ.Port;
  s.SourceHost = templ.SourceHost;
  return s;
}

// Asks first and sleeps afterwards, so a device already booted returns without a wait. A failed
// catalog call is passed over and tried again after the interval; false means that the context
// ended first.
bool waitUntilBooted(const base::Context& ctx, const std::string& udid,
                     const std::function<base::Result<std::vector<CatalogEntry>>(const base::Context&)>& catalog,
                     std::chrono::nanoseconds interval, base::Clock& clock) {
  while (!ctx.Done()) {
    auto r = catalog(ctx);
    if (r.ok()) {
      for (const CatalogEntry& e : *r)
        if (e.UDID == udid && e.State == "Booted") return true;
    }
    if (base::SleepFor(ctx, interval, clock)) return false;
  }
  return false;
}

// The state is made on first use and shared, so an answer that arrives later can still write to
// it.
veskPtr Rail::vesk(const std::string& host) {
  auto& slot = web_.vesk[host];
  if (!slot) slot = std::make_shared<veskState>();
  return slot;
}

void Rail::fetchCatalog(const std::string& host, const veskPtr& st) {
  st->loading = true;
  st->err.clear();
  // Each fetch takes a new number, and an answer with an older one is ignored.
  uint64_t gen = ++st->gen;
  auto gw = d_.Gateway;
  start(
      kCatalogLimit,
      [gw, host](const base::Context& ctx) -> base::Result<std::vector<CatalogEntry>> {
        if (!gw) return noGateway();
        return gw->SimulatorCatalog(ctx, host);
      },
      [st, gen](base::Result<std::vector<CatalogEntry>> r) {
        // An outdated answer must not clear loading either, since the newer fetch is still under
        // way.
        if (gen != st->gen) return;
        st->loading = false;
        if (!r.ok()) {
          // The previous catalog and the expanded flag stay as they were, so rows already shown
          // remain above the error.
          st->err = localizeError(r.error());
          return;
        }
        std::vector<live::HostSimulator> sims;
        for (const CatalogEntry& e : *r) {
          // Entries without a UDID, a name or a state are left out.
          if (e.UDID.empty() || e.Name.empty() || e.State.empty()) continue;
          sims.push_back(fromCatalog(e, st->templ));
        }
        liveFirst(sims);
        st->catalog = std::move(sims);
        // Set with the answer and not with the click, so the list opens once there is something to
        // show.
        st->expanded = true;
      });
}

// Runs one action on a device and, for a boot or reboot, waits until the catalog reports it as
// booted. onDone is called just when that wait succeeds; refresh is called after every outcome,
// failures included.
void Rail::simulatorAction(const cardPtr& card, const std::string& action, std::function<void()> onDone,
                           std::function<void()> refresh, const live::HostSimulator& sim) {
  // The busy action is the card's lock: a second request is dropped, not queued, until the result
  // handler clears it.
  if (!card->busy.empty()) return;
  card->busy = action;
  card->err.clear();
  struct outcome {
    base::Error err;
    bool booted = false;
  };
  auto gw = d_.Gateway;
  base::Clock* clk = &clock();
  start(
      kActionLimit + kBootLimit,
      [gw, clk, action, host = sim.SourceHost, udid = sim.UDID](const base::Context& ctx) {
        outcome o;
        if (!gw) {
          o.err = noGateway();
          return o;
        }
        {
          // The action and the wait for the boot have separate limits, so a slow action does not
          // eat into the time for booting.
          auto [actx, cancel] = base::WithTimeout(ctx, kActionLimit, *clk);
          o.err = gw->SimulatorAction(actx, host, udid, action);
          cancel();
        }
        // A shutdown has nothing to wait for, and a failed action skips the wait, so its own error
        // is what the card shows.
        if (!o.err && action != "shutdown") {
          auto [wctx, cancel] = base::WithTimeout(ctx, kBootLimit, *clk);
          o.booted = waitUntilBooted(
              wctx, udid, [gw, host](const base::Context& c) { return gw->SimulatorCatalog(c, host); }, kBootPoll,
              *clk);
          cancel();
        }
        return o;
      },
      [card, action, onDone = std::move(onDone), refresh = std::move(refresh)](outcome o) {
        card->busy.clear();
        if (o.err) {
          card->err = localizeError(o.err);
        } else if (action == "boot" || action == "reboot") {
          if (o.booted)
            onDone();
          else
            card->err = i18n::T("rail.simBootTimeout");
        }
        refresh();
      });
}

namespace {

// A busy card shows the loader whatever its state, so a shut-down device that was just told to
// boot no longer offers the boot label.
void simStatusMark(ui::Context& c, const cardState& card, simState state) {
  const theme::Theme& t = theme::Of(c);
  if (!card.busy.empty() || state == simState::booting) {
    kit::LoaderStroke(c, 10, 1.5f, t.InkDim);
    return;
  }
  if (state == simState::shutDown) {
    // This is a drawn label without a click of its own; veskRow handles the click on the whole
    // row.
    ui::Row(c).Shrink(0).Padding({1, 8}).Radius({9}).Border(1, t.Line).Children([&] {
      ui::Text(c, i18n::T("rail.simBoot")).FontSize(theme::FS(10.5f)).TextColor(t.InkMid).SingleLine();
    });
    return;
  }
  ui::Box(c)
      .Size(6, 6)
      .Radius({3})
      .Shrink(0)
      .Background(state == simState::failing ? t.Danger : t.DiffAdd);
}

}  // namespace

void Rail::veskRow(ui::Context& c, const std::function<void()>& refresh, const live::HostSimulator& sim) {
  const theme::Theme& t = theme::Of(c);
  // The host is part of the key, so devices with equal IDs on two hosts do not share a busy state
  // or an error.
  std::string key = cardKey("sim", sim.SourceHost, sim.ID);
  cardPtr st = card(key);
  simState state = stateOf(sim);
  std::string name = plain(!sim.DeviceName.empty() ? sim.DeviceName : sim.Name);
  std::string url =
      "http://localhost:" + std::to_string(sim.Port) + "/?sim=" + base::url::QueryEscape(sim.UDID);
  rail::Embed embed{"simulator", !sim.DeviceName.empty() ? sim.DeviceName : sim.Name, url, "", ""};
  // Everything about the simulator is captured by value, here and in act: sim refers to a list
  // that veskGroup builds for one drawing, while menu picks and the end of a boot come later.
  std::function<void()> open = [this, st, port = int(sim.Port), host = sim.SourceHost, embed] {
    openPreview(st, {port}, host, embed);
  };
  auto act = [this, st, open, refresh, sim](const std::string& action) {
    simulatorAction(st, action, open, refresh, sim);
  };
  c.Key(key);
  ui::Element row = ui::Row(c)
                        .Gap(8)
                        .Padding({9, 12})
                        .AlignItems(ui::AlignCenter)
                        .Cursor(ui::Cursor::PointingHand)
                        .Role(ui::RoleButton)
                        .Label(name);
  if (row.Hovered()) row.Background(t.Ink.Alpha(0.04f));
  if (st->opening) row.Opacity(pulse(c));
  kit::ContextMenu(c, row, [this, state, act, open, sim, url](kit::Menu& m) {
    // A device that is shut down has no page to open, so booting is its one menu item.
    if (state == simState::shutDown) {
      m.Item(i18n::T("rail.simBoot"), icons::Play, "B", [act] { act("boot"); });
      return;
    }
    m.Item(i18n::T("rail.menuOpen"), icons::ExpandDiagonal, "O", open);
    m.Item(i18n::T("rail.menuOpenExternal"), icons::ExternalLink, "B",
           [this, port = int(sim.Port), host = sim.SourceHost, url] {
             // The browser is opened from the forward's callback and not right away, as the
             // address answers only once the port is there.
             forward({port}, host, [this, url](base::Error err) {
               if (!err) browse(url);
             });
           });
    m.Item(i18n::T("rail.simReboot"), icons::RefreshArrows, "R", [act] { act("reboot"); });
    m.Item(i18n::T("rail.simShutDown"), icons::StopSquare, "S", [act] { act("shutdown"); });
  });
  bool dim = state == simState::shutDown && st->busy.empty();
  std::string status;
  ui::Color statusColor = t.InkDim;
  // The first that applies wins: the last error, the running action, a failing worker, then the
  // runtime. A new action clears the error, so its progress is not hidden behind an old message.
  if (!st->err.empty()) {
    status = st->err;
    statusColor = t.Danger;
  } else if (!st->busy.empty()) {
    status = i18n::T(simProgressKey(st->busy));
  } else if (state == simState::failing) {
    status = i18n::T("rail.simFailing");
    statusColor = t.Danger;
  } else {
    status = plain(sim.Runtime);
  }
  row.Busy(!st->busy.empty() || st->opening).Description(status);
  row.Children([&] {
    kit::Icon(c, icons::MonitorPhone, 13, dim ? t.InkFaint : t.AccentDim);
    kit::Label(c, name, 12.5f, dim ? t.InkDim : t.Ink).FixedLineHeight(18).FontWeight(theme::FW(400)).Shrink(0);
    if (!status.empty()) kit::Mono(c, status, 10, statusColor).Shrink(1).MinWidth(0);
    ui::Spacer(c);
    simStatusMark(c, *st, state);
  });
  // A click does the next useful thing: boot when shut down, reboot when failing, open when live.
  // While an action runs or the device is booting, clicks do nothing.
  if (row.Clicked() && st->busy.empty() && state != simState::booting) {
    if (state == simState::shutDown)
      act("boot");
    else if (state == simState::failing)
      act("reboot");
    else
      open();
  }
}

void Rail::allSimulatorsRow(ui::Context& c, const std::string& host, const veskPtr& st) {
  const theme::Theme& t = theme::Of(c);
  std::string label = i18n::T(st->expanded ? "rail.simFewer" : "rail.simAll");
  c.Key("vesk-all:" + host);
  ui::Element row = ui::Row(c)
                        .Gap(8)
                        .Padding({9, 12})
                        .AlignItems(ui::AlignCenter)
                        .Cursor(ui::Cursor::PointingHand)
                        .Role(ui::RoleButton)
                        .Label(label)
                        .Busy(st->loading);
  ui::Color ink = row.Hovered() ? t.InkMid : t.InkDim;
  row.Children([&] {
    kit::Icon(c, icons::MenuLines, 12, ink);
    kit::Label(c, label, 11.5f, ink).FixedLineHeight(17).Grow(1).MinWidth(0);
    if (st->loading) kit::LoaderStroke(c, 10, 1.5f, t.InkDim);
    kindTag(c, "vesk");
  });
  // Collapsing is immediate and keeps the catalog; expanding fetches it anew, and fetchCatalog
  // sets the flag when the answer comes. Clicks during a fetch are ignored, so they do not start a
  // second one.
  if (row.Clicked() && !st->loading) {
    if (st->expanded)
      st->expanded = false;
    else
      fetchCatalog(host, st);
  }
}

void Rail::veskGroup(ui::Context& c, const veskHost& g, const Props& p) {
  const theme::Theme& t = theme::Of(c);
  veskPtr st = vesk(g.host);
  // Kept up to date on each drawing, because fetchCatalog needs a simulator of this group to give
  // the catalog's entries their address.
  if (!g.sims.empty()) st->templ = g.sims.front();
  std::vector<live::HostSimulator> rows;
  // An expanded group whose catalog is empty falls back to the streamed devices. Those are cut to
  // the first three: of five, two stay hidden until the list is expanded.
  if (st->expanded && !st->catalog.empty())
    rows = st->catalog;
  else
    rows.assign(g.sims.begin(), g.sims.begin() + std::min(g.sims.size(), kCollapsedRows));
  // After an action a collapsed group fetches nothing, since its rows come from the streamed list
  // and not from the catalog; a fetch would also expand it.
  std::function<void()> refresh = [this, host = g.host, st] {
    if (st->expanded) fetchCatalog(host, st);
  };
  c.Key("vesk:" + g.host);
  ui::Column(c).Shrink(0).Radius({10}).Border(1, t.Line).Background(t.BgCard).Children([&] {
    for (const auto& s : rows) {
      veskRow(c, refresh, s);
      // Drawn after the last device too, as the row for all simulators follows it.
      ui::Box(c).Height(1).Shrink(0).Background(t.Line);
    }
    allSimulatorsRow(c, g.host, st);
    if (!st->err.empty()) {
      ui::Box(c).Padding({0, 8, 8, 8}).Children([&] { warning(c, st->err).Radius({8}); });
    }
  });
  if (p.AllTab) {
    // The All tab mixes hosts, so the group names its own; an empty host is shown with the local
    // label.
    ui::Box(c).Padding({0, 0, 0, 4}).Children([&] {
      kit::Mono(c, plain(g.host.empty() ? p.LocalLabel : g.host), 10, t.InkDim);
    });
  }
}

}  // namespace nadro::screens::rail
