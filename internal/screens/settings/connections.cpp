// The Connections section: this machine and the saved hosts with their
// daemon versions, round trips and transports, and the host form.
#include <algorithm>
#include <cmath>

#include "base/context.h"
#include "base/unicode.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/tip.h"
#include "internal/logic/host_target.h"
#include "internal/logic/ssh_fault.h"
#include "internal/screens/settings/sheet.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::settings {

using i18n::T;
using theme::FS;
using ui::Color;
using ui::Element;

namespace {

// The version the outdated note asks for.
constexpr std::string_view kMinHookVersion = "0.3.1";

// Draws the "cmd" parts of a translated text; blockedNote and hostForm hand it to i18n::Trans
// under that name.
Element cmd(ui::Context& c, const std::string& text) {
  return ui::Text(c, text).Font("JetBrains Mono").TextColor(theme::Of(c).AccentDim);
}

}  // namespace

// An empty result stands for this machine, as the empty host does throughout the section; it is
// also the answer when no Active callback is set.
std::string Sheet::active() const {
  return d_.Connections && d_.Connections->Active ? d_.Connections->Active() : std::string();
}

// Tries the nickname stored under the empty host, then the remembered hostname. The second empty
// check follows plainText, which can strip a name down to nothing; then the generic label is used.
// Needs d_.Connections to be set.
std::string Sheet::localLabel() const {
  connect::Hosts* hs = d_.Connections->Machines;
  auto names = hs->HostNicknames();
  auto it = names.find("");
  std::string name = it != names.end() ? it->second : std::string();
  if (name.empty()) name = hs->LocalHostname();
  name = connect::plainText(name, false);
  if (name.empty()) return T("connect.thisMachine");
  return T("connect.localSuffix", {{"name", name}});
}

// Adapts T to the map-based callback that logic::SSHFaultMessage takes; see blockedNote.
std::string Sheet::translate(std::string_view key, const std::map<std::string, std::string>& params) const {
  i18n::Vars vars;
  for (const auto& [k, v] : params) vars.emplace(k, v);
  return T(key, vars);
}

// Starts a new generation: old results are cleared and this machine and each saved host are probed
// afresh. Does nothing without connection services.
void Sheet::refreshConnections() {
  if (!d_.Connections) return;
  // The previous generation's probes are stopped, so repeated refreshes
  // never pile up slow checks.
  for (const base::Runner::Task& t : probes_) t.Cancel();
  probes_.clear();
  // Cancelling is not enough, since an old probe may already have posted its result. The raised
  // number makes that step drop it: a result of generation 1 no longer matches once gen is 2.
  conn_.gen++;
  conn_.versions.clear();
  conn_.latency.clear();
  conn_.born = {};  // set by the next frame, on the painter's clock
  probe(conn_.gen, "");
  for (const std::string& h : d_.Connections->Machines->RecentHosts()) probe(conn_.gen, h);
}

// Checks one host's daemon version and, for a reachable remote, its round trip. The work uses
// copies of the callbacks and reads no sheet member; results reach conn_ just through steps posted
// with update, and count only if gen is still current.
void Sheet::probe(int gen, const std::string& host) {
  const ConnectionsDeps& cd = *d_.Connections;
  auto check = cd.Check;
  auto latency = cd.Latency;
  auto update = d_.Update;
  connect::Hosts* hs = cd.Machines;
  // The work posts twice (the check, then the round trip), past the
  // runner's own delivery; the posted steps find the sheet through self_,
  // which is gone once the sheet is.
  std::weak_ptr<Sheet*> self = self_;
  probes_.push_back(runner_->Start(
      [check, latency, update, hs, self, gen, host](const base::Context& ctx) {
        // One limit spans both calls, so a slow check leaves less time for the round trip.
        auto [limited, cancel] = base::WithTimeout(ctx, kProbeLimit, base::RealClock());
        connect::HostVersionCheck r;
        if (!host.empty() && !connect::SafeHostTarget(host))
          r.Detail = "not a valid SSH host";  // a saved key ssh must never see
        else if (check)
          r = check(limited, host);
        update([self, hs, gen, host, r] {
          auto s = self.lock();
          if (!s) return;
          // The hostname is kept whatever the generation, as it describes this machine and not one
          // round of probes. hs is used only after the lock above has shown that the sheet still
          // exists.
          if (host.empty() && !r.Hostname.empty())
            hs->RememberLocalHostname(connect::plainText(r.Hostname, false).substr(0, connect::kMaxHostnameBytes));
          if ((*s)->conn_.gen == gen) (*s)->conn_.versions[host] = r;
        });
        // This machine has no round trip to measure, and an unreachable host would just use up the
        // limit. With alpha "ok" and beta "unreachable", alpha alone gets a latency entry.
        if (!host.empty() && latency && r.State != "unreachable") {
          auto [d, ok] = latency(limited, host);
          // A failed measurement posts nothing, so the row simply has no latency tag.
          if (ok)
            update([self, gen, host, d = d] {
              auto s = self.lock();
              if (s && (*s)->conn_.gen == gen) (*s)->conn_.latency[host] = d;
            });
        }
        cancel();
      },
      [] {}));
}

// Runs one switch at a time: conn_.switching holds the target from here until the report arrives,
// and calls made meanwhile are ignored. Choosing the active host closes the sheet without running
// anything.
void Sheet::switchTo(const std::string& host) {
  if (!d_.Connections || conn_.switching || !d_.Connections->Switch) return;
  if (host == active()) {
    Close();
    return;
  }
  conn_.switching = host;
  conn_.blocked.reset();
  // Remembered so that a refresh during the switch can be told apart when the report comes.
  int g = conn_.gen;
  auto sw = d_.Connections->Switch;
  runner_->Start([sw, host](const base::Context& ctx) { return sw(ctx, host); },
                 [this, g, host](logic::HostSwitchGate gate) {
                   // The switch under way ends whatever the generation.
                   conn_.switching.reset();
                   // After a refresh the outcome is dropped and no note appears, but the reset
                   // above has already run; were it below this check, the connect buttons would
                   // stay disabled for good.
                   if (conn_.gen != g) return;
                   if (gate.OK) {
                     Close();
                     return;
                   }
                   conn_.blocked = gate;
                   conn_.blockedHost = host;
                   // The refusal replaces the host's probe result, so the row's version tag and
                   // dot agree with the note. A refusal of beta as "outdated" sets
                   // versions["beta"].State to "outdated".
                   connect::HostVersionCheck r;
                   r.State = gate.Reason;
                   r.Version = gate.Version;
                   r.Detail = gate.Detail;
                   conn_.versions[host] = r;
                 });
}

// Returns the saved target, or an empty string if the form was refused. A refusal, such as port
// 99999, returns before Reset, so the typed values stay for correction.
std::string Sheet::saveForm() {
  auto [target, transport] = conn_.form.Save(*d_.Connections->Machines);
  if (target.empty()) return target;
  conn_.form.Reset();
  setTransport(target, transport, nullptr);
  return target;
}

// Like saveForm, but the switch is started from setTransport's callback, after the new probe has
// been queued, and not right after saving.
void Sheet::saveAndConnect() {
  auto [target, transport] = conn_.form.Save(*d_.Connections->Machines);
  if (target.empty()) return;
  conn_.form.Reset();
  setTransport(target, transport, [this, target] { switchTo(target); });
}

// Hands the host to the set-up tracker, whose progress and error transportTag and tivraNote read
// on later frames. `then` may be null.
void Sheet::setTransport(const std::string& host, const std::string& transport, std::function<void()> then) {
  connect::ReachDeps rd;
  rd.Hosts = d_.Connections->Machines;
  rd.Tivra = d_.Connections->Tivra;
  rd.Update = d_.Update;
  rd.Runner = runner_.get();
  conn_.setups.Reach(rd, host, transport, [this, host, then] {
    // Without its entry the row counts as not yet checked until the new probe answers. conn_.gen
    // is read when this callback runs, so a refresh during the set-up does not make the new probe
    // stale.
    conn_.versions.erase(host);
    probe(conn_.gen, host);
    if (then) then();
  });
}

// `then` may be null. Without Tivra it runs at once, inside this call; otherwise it follows the
// runner's work.
void Sheet::syncTivra(std::function<void()> then) {
  connect::Tivra* tv = d_.Connections->Tivra;
  if (!tv) {
    if (then) then();
    return;
  }
  // Taken before the work starts, so Sync sees the list as it is now; a caller that changes the
  // list must do so first.
  std::vector<std::string> hosts = d_.Connections->Machines->RecentHosts();
  runner_->Start([tv, hosts](const base::Context&) { tv->Sync(hosts); },
                 [then] {
                   if (then) then();
                 });
}

// The host leaves the store first, because syncTivra reads the remaining list from it.
void Sheet::forgetHost(const std::string& host) {
  d_.Connections->Machines->ForgetHost(host);
  // Otherwise the form would go on editing a host that is no longer saved.
  if (conn_.form.Editing && *conn_.form.Editing == host) conn_.form.Reset();
  syncTivra(nullptr);
  if (conn_.blocked && conn_.blockedHost == host) conn_.blocked.reset();
}

// Starts from the present nickname, or empty if there is none. The host may be empty for this
// machine, which is why renaming is an optional: no value means no rename, an empty string means
// this row.
void Sheet::startRename(const std::string& host) {
  auto names = d_.Connections->Machines->HostNicknames();
  auto it = names.find(host);
  conn_.renaming = host;
  conn_.name = it != names.end() ? it->second : std::string();
}

// A name of spaces alone is trimmed to nothing, which clears the nickname. Does nothing when no
// rename is open, so a repeated commit is harmless.
void Sheet::commitRename() {
  if (!conn_.renaming) return;
  d_.Connections->Machines->SetHostNickname(*conn_.renaming, std::string(base::TrimSpace(conn_.name)));
  conn_.renaming.reset();
}

void Sheet::editHost(const std::string& host) { conn_.form.Edit(*d_.Connections->Machines, host); }

// ---- drawing ----

void Sheet::connections(ui::Context& c) {
  const auto& t = theme::Of(c);
  // refreshConnections zeroes this, so the first frame after it sets the start time that all the
  // status dots share.
  if (conn_.born == ui::Time{}) conn_.born = c.Now();
  // A copy, so an action that changes the saved list while rows are drawn does not disturb the
  // loop.
  std::vector<std::string> recent = d_.Connections->Machines->RecentHosts();
  stack(c, [&] {
    kit::SettingGroup(c, T("connect.machines"), T("connect.machinesHint"), [&] {
      kit::SettingsCard(c, [&] {
        machine(c, "");
        for (const std::string& h : recent) machine(c, h);
        if (recent.empty())
          ui::Text(c, T("desktopConnections.empty")).Padding({10, 12}).FontSize(FS(11.5f)).TextColor(t.InkDim);
      });
      ui::Row(c).Justify(ui::AlignEnd).Children([&] {
        if (kit::Pill(c, T("desktopConnections.refresh"), false)) refreshConnections();
      });
    });
    kit::SettingGroup(c, T(conn_.form.Editing ? "connect.editHost" : "desktopConnections.add"), "",
                      [&] { hostForm(c); });
  });
}

// Draws one machine's row, with the refusal note and set-up note below it. An empty host is this
// machine: it has a local label, no transport tag and a shorter menu.
void Sheet::machine(ui::Context& c, const std::string& host) {
  const auto& t = theme::Of(c);
  connect::Hosts* hs = d_.Connections->Machines;
  bool isActive = host == active();
  bool local = host.empty();
  auto vit = conn_.versions.find(host);
  bool found = vit != conn_.versions.end();
  // An unchecked host gets a default result, so `found` is passed along with it to tell "no answer
  // yet" from an actual one.
  connect::HostVersionCheck check = found ? vit->second : connect::HostVersionCheck();
  Color ink = isActive ? t.Ink : t.InkMid;
  // Keyed by host, so a row's state follows its machine when the list changes order or length.
  c.Key("conn:" + host);
  ui::Column(c).Children([&] {
    Element row = ui::Row(c)
                      .Gap(8)
                      .AlignItems(ui::AlignCenter)
                      .Padding({8, 12})
                      .MinHeight(44)
                      .Font("JetBrains Mono")
                      .FontSize(FS(11.5f))
                      .TextColor(ink);
    kit::ContextMenu(c, row, [this, host](kit::Menu& m) { machineMenu(host, m); });
    row.Children([&] {
      connect::IconButton(
          c, "conn-icon:" + host, hs->HostIcon(host), [hs, host](const std::string& icon) { hs->SetHostIcon(host, icon); },
          13, 24, local ? t.Accent : ink);
      ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Grow(1).Shrink(1).MinWidth(0).TextColor(ink).Children([&] {
        if (conn_.renaming && *conn_.renaming == host)
          renameField(c, host);
        else if (local)
          ui::Text(c, localLabel()).SingleLine().Ellipsis("…").MinWidth(0).Shrink(1);
        else {
          auto names = hs->HostNicknames();
          auto it = names.find(host);
          connect::HostLabel(c, host, it != names.end() ? it->second : std::string());
        }
      });
      Element status = ui::Row(c).Shrink(0).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
        if (!local) transportTag(c, host);
        connect::VersionTag(c, check, found);
        auto lit = conn_.latency.find(host);
        // A latency entry can outlive the check it came with: setTransport erases just the
        // version, and a refused switch may turn the state to "unreachable". Testing both hides an
        // old "12 ms" in those cases.
        if (lit != conn_.latency.end() && found && check.State != "unreachable") {
          LatencyLook l = LatencyOf(lit->second);
          Color col = l.Level == LatencyLevel::Good ? t.AccentDim : l.Level == LatencyLevel::Warn ? t.Warn : t.Danger;
          Element tag = ui::Text(c, l.Text).FontSize(FS(10)).SingleLine().TextColor(col);
          kit::Tooltip(c, tag, T("desktopConnections.latency"));
        }
        connect::StatusDot(c, check, found, conn_.born, nullptr);
      });
      if (found && check.State == "unreachable" && !check.Detail.empty())
        kit::Tooltip(c, status, connect::detailShown(check.Detail));
      if (!isActive) connectButton(c, host);
      menuButton(c, host);
    });
    // There is a single refusal at a time, so at most one row shows this note.
    if (conn_.blocked && conn_.blockedHost == host) blockedNote(c, host, *conn_.blocked);
    tivraNote(c, host);
  });
}

void Sheet::renameField(ui::Context& c, const std::string& host) {
  const auto& t = theme::Of(c);
  // Shows what stands in for a missing nickname: the hostname for this machine, the address part
  // of the target for a saved host.
  std::string placeholder = host.empty() ? d_.Connections->Machines->LocalHostname()
                                         : logic::ParseHostTarget(host).Address;
  placeholder = connect::plainText(placeholder, false);
  ui::Row(c)
      .Grow(1)
      .MinWidth(0)
      .Radius({6})
      .Background(t.BgTerm)
      .Border(1, t.Accent.Alpha(0.4f))
      .Font(theme::SansFamily())
      .FontSize(FS(12))
      .Children([&] {
        // Laid out absolutely so it takes no room from the input, and passes the pointer through
        // so a click on it still lands in the field.
        if (conn_.name.empty())
          ui::Text(c, placeholder)
              .Absolute()
              .Left(9)
              .Top(4)
              .Right(8)
              .TextColor(t.InkFaint)
              .SingleLine()
              .Clip()
              .PassThrough();
        Element in = ui::TextInputBase(c, &conn_.name)
                         .Grow(1)
                         .MinWidth(0)
                         .Padding({4, 8})
                         .TextColor(t.Ink)
                         .Label(T("connect.renameHost"))
                         .FocusRing(false)
                         .AutoFocus();
        if (in.Submitted()) commitRename();
        // Leaves without calling SetHostNickname, so the typed text is dropped and the old
        // nickname stays.
        if (in.Shortcut(0, ui::keys::Escape)) {
          conn_.renaming.reset();
          escTaken_ = true;  // ends the rename, not the sheet
        }
      });
}

// Has three looks: a loader on the row being connected, a faded arrow on the other rows meanwhile,
// and a plain arrow that lights up on hover. While a switch runs the buttons are disabled on every
// row.
void Sheet::connectButton(ui::Context& c, const std::string& host) {
  const auto& t = theme::Of(c);
  bool busy = conn_.switching && *conn_.switching == host;
  bool other = conn_.switching && !busy;
  std::string label = T(busy ? "connect.connecting" : "desktopConnections.connect");
  Element b = ui::ButtonBase(c)
                  .Size(24, 24)
                  .Shrink(0)
                  .Radius({6})
                  .AlignItems(ui::AlignCenter)
                  .Justify(ui::AlignCenter)
                  .Label(label)
                  .Disabled(conn_.switching.has_value())
                  .FocusRing(false);
  Color glyph = t.InkDim;
  if (!busy) {
    if (other)
      b.Opacity(0.4f);
    else if (b.Hovered()) {
      glyph = t.Accent;
      b.Background(t.Accent.Alpha(0.08f));
    }
  }
  b.Children([&] {
    if (busy)
      connect::Loader(c, 10, t.InkMid);
    else
      kit::Icon(c, icons::ArrowUpRight, 13, glyph);
  });
  kit::Tooltip(c, b, label);
  if (!conn_.switching && b.Clicked()) switchTo(host);
}

void Sheet::menuButton(ui::Context& c, const std::string& host) {
  const auto& t = theme::Of(c);
  std::string label = T("sidebar.nodeMenu");
  Element b = ui::ButtonBase(c)
                  .Size(24, 24)
                  .Shrink(0)
                  .Radius({6})
                  .AlignItems(ui::AlignCenter)
                  .Justify(ui::AlignCenter)
                  .Label(label)
                  .FocusRing(false);
  // Read once, so background and glyph cannot disagree within a frame.
  bool hovered = b.Hovered();
  if (hovered) b.Background(t.Hover);
  b.Children([&] { kit::Icon(c, icons::MoreHorizontal, 13, hovered ? t.Ink : t.InkDim); });
  kit::Tooltip(c, b, label);
  // Opens the same menu as a context click on the row.
  kit::MenuButton(c, b, [this, host](kit::Menu& m) { machineMenu(host, m); });
}

// Builds the menu for both the row's button and its context click. This machine stops after the
// name items, as it has no transport or saved target; the transport submenu also needs Tivra.
void Sheet::machineMenu(const std::string& host, kit::Menu& m) {
  connect::Hosts* hs = d_.Connections->Machines;
  auto names = hs->HostNicknames();
  auto it = names.find(host);
  // An empty stored nickname counts as none, so there is nothing to clear.
  bool nick = it != names.end() && !it->second.empty();
  m.Item(T("connect.renameHost"), icons::Pencil, "", [this, host] { startRename(host); });
  if (nick) m.Item(T("connect.clearHostName"), icons::Cross, "", [hs, host] { hs->SetHostNickname(host, ""); });
  if (host.empty()) return;
  if (d_.Connections->Tivra) {
    kit::MenuItem sub;
    sub.Key = "transport";
    sub.Label = T("desktopConnections.transport");
    sub.Icon = icons::Plug;
    std::string current = hs->HostTransport(host);
    for (const kit::Choice& ch : connect::TransportChoices()) {
      kit::MenuItem item;
      item.Key = ch.ID;
      item.Label = ch.Label;
      item.Checked = ch.ID == current;
      // Picking the transport already in use does nothing; without the test it would start a
      // set-up and a new probe.
      item.Do = [this, host, id = ch.ID, current] {
        if (id != current) setTransport(host, id, nullptr);
      };
      sub.Children.push_back(std::move(item));
    }
    m.Add(std::move(sub));
  }
  m.Item(T("connect.editHost"), icons::HardDrive, "", [this, host] { editHost(host); });
  kit::MenuItem remove;
  remove.Label = T("connect.removeHost");
  remove.Icon = icons::Cross;
  remove.Danger = true;
  remove.NoConfirm = true;
  remove.Do = [this, host] { forgetHost(host); };
  m.Add(std::move(remove));
}

// Works out the chip's label, colour and tooltip from the stored transport, the set-up tracker and
// Tivra's status.
void Sheet::transportTag(ui::Context& c, const std::string& host) {
  const auto& t = theme::Of(c);
  connect::Tivra* tv = d_.Connections->Tivra;
  // Stays "ssh" when Tivra is absent or the stored value is neither "tivra" nor "auto". So any
  // other value of tr implies that tv is set, and the Status call below relies on that.
  std::string tr = "ssh";
  if (tv) {
    std::string stored = d_.Connections->Machines->HostTransport(host);
    if (stored == "tivra" || stored == "auto") tr = stored;
  }
  std::string label = connect::TransportLabel(tr);
  Color color = t.InkFaint;
  std::string tip;
  auto [progress, running] = conn_.setups.Progress(host);
  base::Error err = conn_.setups.Err(host);
  // A running set-up wins over everything else; then come its error, a missing status, a failed
  // state (3) and a state still on its way (neither 1 nor 3).
  if (running) tip = progress;
  if (tr != "ssh") {
    auto [status, has] = tv->Status(host);
    if (!running) {
      if (err)
        tip = connect::TivraErrorText(err);
      else if (!has)
        tip = T("desktopConnections.tivraHint");
      else if (status.State == 3)
        tip = connect::TivraErrorText(base::Error::New(status.Detail));
      else if (status.State != 1)
        tip = T("desktopConnections.tivraConnecting");
    }
    // A live connection replaces the tooltip chosen above, even one from an earlier set-up error.
    bool connected = has && status.State == 1 && !running;
    if (connected) {
      tip = T("desktopConnections.tivraConnected");
      if (!status.Carrier.empty()) {
        std::string up = status.Carrier;
        // Goes through unsigned char because toupper is undefined for negative values. A carrier
        // "udp" is shown as "UDP".
        std::transform(up.begin(), up.end(), up.begin(), [](unsigned char ch) { return char(std::toupper(ch)); });
        tip += " · " + up;
      }
      color = t.AccentDim;
    } else if (tr == "tivra") {
      // An "auto" host never gets here: while not connected it keeps the faint colour, and the
      // label below names ssh as what it uses.
      if (running)
        color = t.InkDim;
      else if (!has)
        color = err ? t.Danger : t.Warn;
      else
        color = status.State == 3 ? t.Danger : t.InkDim;
    }
    // Left out during a set-up, when the outcome is still open.
    if (tr == "auto" && !running) label += " · " + connect::TransportLabel(connected ? "tivra" : "ssh");
  }
  Element chip = connect::TransportChip(c, label, running, color);
  // Cleaned here, at the one exit, since the tip may hold progress or error text from outside.
  if (!tip.empty()) kit::Tooltip(c, chip, connect::plainText(tip, true));
}

void Sheet::tivraNote(ui::Context& c, const std::string& host) {
  const auto& t = theme::Of(c);
  auto [progress, running] = conn_.setups.Progress(host);
  base::Error err = conn_.setups.Err(host);
  // An idle host without an error gets no extra line under its row.
  if (!running && !err) return;
  ui::Row(c).Margin({0, 12, 10, 44}).Gap(6).AlignItems(ui::AlignCenter).FontSize(FS(11)).LineHeight(1.5f).Children([&] {
    if (running) {
      connect::Loader(c, 10, t.InkDim);
      ui::Text(c, connect::plainText(progress, false)).TextColor(t.InkDim).MinWidth(0).Shrink(1);
    } else {
      // For "auto" a failed set-up is muted, because its tag then falls back to ssh; for "tivra"
      // it is shown as an error.
      Color col = d_.Connections->Machines->HostTransport(host) == "auto" ? t.InkDim : t.Danger;
      ui::Text(c, connect::plainText(connect::TivraErrorText(err), true)).TextColor(col).MinWidth(0).Shrink(1);
    }
  });
}

// Explains a refused switch under its row. "outdated" is a warning with upgrade advice; any other
// reason is drawn as unreachable, in the danger colour.
void Sheet::blockedNote(ui::Context& c, const std::string& host, const logic::HostSwitchGate& g) {
  const auto& t = theme::Of(c);
  Color col = g.Reason == "outdated" ? t.Warn : t.Danger;
  std::string name = host.empty() ? localLabel() : connect::plainText(host, false);
  ui::Column(c)
      .Margin({0, 12, 10, 32})
      .Radius({8})
      .Border(1, col.Alpha(0.3f))
      .Background(col.Alpha(0.05f))
      .Padding({8, 10})
      .Gap(4)
      .FontSize(FS(11.5f))
      .LineHeight(1.5f)
      .TextColor(t.InkMid)
      .Children([&] {
        if (g.Reason == "outdated") {
          // A gate without a version still needs a readable title: beta gives "beta runs
          // nadro-hook < 0.3.1". The number repeats kMinHookVersion, so the two must change
          // together.
          std::string version = g.Version.empty() ? "< 0.3.1" : connect::plainText(g.Version, false);
          ui::Text(c, T("connect.blockedTitle", {{"host", name}, {"version", version}}))
              .FontWeight(theme::FW(500))
              .TextColor(col);
          i18n::Vars vars{{"version", std::string(kMinHookVersion)}};
          i18n::Trans(c, "connect.blockedBody", &vars, {{"cmd", cmd}});
          return;
        }
        ui::Text(c, T("connect.unreachableTitle", {{"host", name}})).FontWeight(theme::FW(500)).TextColor(col);
        // A recognised ssh fault gets its own message. This machine is not reached over ssh, so it
        // skips that; it and unknown faults show the raw detail, and with no detail the title
        // stands alone.
        if (!host.empty() && logic::ClassifySSHFault(g.Detail) != "unknown")
          ui::Text(c, connect::plainText(
                          logic::SSHFaultMessage([this](std::string_view k, const std::map<std::string, std::string>& p) {
                            return translate(k, p);
                          }, host, g.Detail),
                          true));
        else if (!g.Detail.empty())
          ui::Text(c, connect::detailShown(g.Detail))
              .Font("JetBrains Mono")
              .FontSize(FS(10.5f))
              .TextColor(col.Alpha(0.8f));
      });
}

// Draws the form for adding or editing a host. Whether Tivra is present decides if roaming is
// offered in the fields and in the connect label.
void Sheet::hostForm(ui::Context& c) {
  const auto& t = theme::Of(c);
  bool roaming = d_.Connections->Tivra != nullptr;
  kit::SettingsCard(c, [&] {
    ui::Column(c).Gap(10).Padding({12}).Children([&] {
      connect::FormLook look;
      look.Key = "conn-form";
      look.Radius = 8;
      look.PadY = 7;
      look.PadX = 10;
      look.Caption = [](ui::Context& c, std::string_view s) { return kit::Caption(c, s); };
      conn_.form.Fields(c, look, roaming, [this] { saveForm(); }, [this] { conn_.form.Reset(); });
      // Read after Fields has drawn, so the buttons below follow an edit or reset made in this
      // same frame.
      bool noTarget = conn_.form.Target().empty();
      ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
        if (conn_.form.Editing && kit::Pill(c, T("common.cancel"), false)) conn_.form.Reset();
        ui::Box(c).Grow(1);
        if (kit::Pill(c, T("desktopConnections.save"), noTarget)) saveForm();
        // Also disabled during a switch: switchTo would ignore the call, and the host would be
        // saved but not connected.
        if (kit::AccentButton(c, conn_.form.ConnectLabel(roaming), noTarget || conn_.switching.has_value()))
          saveAndConnect();
      });
      i18n::Trans(c, "connect.keyAuthHint", nullptr, {{"cmd", cmd}})
          .FontSize(FS(11))
          .LineHeight(1.5f)
          .TextColor(t.InkDim);
    });
  });
}

// Turns a round trip into the row's tag. 99.4 ms gives "99 ms" and Good, 99.6 ms gives "100 ms"
// and Warn.
LatencyLook LatencyOf(std::chrono::nanoseconds d) {
  // Rounded to the millisecond, half away from zero, at least 1.
  int64_t ms = (d.count() + 500'000) / 1'000'000;
  // 400 µs plus the half millisecond is 900'000 ns, which divides to 0; it is shown as "1 ms".
  if (ms < 1) ms = 1;
  LatencyLook l;
  l.Text = std::to_string(ms) + " ms";
  // Judged on the rounded value, so colour and text agree: 300 is still Warn, 301 is Danger.
  l.Level = ms < 100 ? LatencyLevel::Good : ms <= 300 ? LatencyLevel::Warn : LatencyLevel::Danger;
  return l;
}

}  // namespace nadro::screens::settings
