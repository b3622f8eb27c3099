// The host and multiplexer picker: the popover from which a new host tab
// opens, listing machines (new-tab mode) or one machine's multiplexers
// (multiplexer mode), with the last failed pick explained in place.
#include <chrono>

#include "base/unicode.h"
#include "base/utf/utf.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/plain.h"
#include "internal/logic/ssh_fault.h"
#include "internal/screens/chrome/strip.h"
#include "internal/theme/fonts.h"

namespace nadro::screens::chrome {

namespace {

// Limits the context passed to Muxes. A call that fails on this deadline counts as any other
// failure: the list stays empty and the picker says there is nothing to add.
constexpr auto kMuxListLimit = std::chrono::seconds(8);

// Goes rune by rune, not byte by byte, since translated labels and machine names can hold letters
// outside ASCII.
std::string upper(std::string_view s) {
  std::string out;
  for (char32_t r : base::utf::Runes(s)) base::utf::AppendRune(out, base::ToUpper(r));
  return out;
}

// The result points into groups, so it is valid only while that vector lives unchanged. Null means
// that the host has no group.
const logic::TabGroup* findGroup(const std::vector<logic::TabGroup>& groups, const std::string& host) {
  for (const auto& g : groups)
    if (g.Host == host) return &g;
  return nullptr;
}

}  // namespace

// Starts in machine mode with nothing left of the previous opening. Raising gen also disowns a
// list that showMuxes is still waiting for. The recent hosts are copied here, and hostRows draws
// from that copy without asking the store again.
void Strip::OpenPicker(const Env& env) {
  picker_.open = true;
  picker_.host.reset();
  blocked_.reset();
  picker_.muxes.clear();
  picker_.loaded = false;
  picker_.custom.clear();
  ++picker_.gen;
  picker_.hosts = env.Store ? env.Store->RecentHosts() : std::vector<std::string>{};
}

// Switches to multiplexer mode for host, where an empty host is the local machine, and requests
// the list in the background. Until the posted reply sets loaded, pickerView shows a spinner.
void Strip::showMuxes(const Env& env, const std::string& host) {
  picker_.open = true;
  picker_.host = host;
  blocked_.reset();
  picker_.muxes.clear();
  picker_.loaded = false;
  picker_.custom.clear();
  // The task keeps its own copy of the number. If this request is 3 and the picker is reopened as
  // 4, the late reply compares 3 with 4 and changes nothing.
  const int gen = ++picker_.gen;
  Store* store = env.Store;
  if (!store) return;
  auto post = poster(env);
  spawn(env, [this, store, post, host, gen](const base::Context& root) {
    auto [ctx, cancel] = base::WithTimeout(root, kMuxListLimit);
    std::vector<live::gw::MuxOption> list;
    // An error leaves list empty but is still posted, so loaded becomes true and the spinner ends.
    if (auto r = store->Muxes(host, ctx); r.ok()) list = std::move(*r);
    cancel();
    post([this, gen, list = std::move(list)] {
      if (picker_.gen != gen) return;  // the picker was opened again since
      picker_.muxes = list;
      picker_.loaded = true;
    });
  });
}

// A host that already has tabs is jumped to and the picker closes; any other host becomes a pick
// of its active multiplexer. Both machine rows and typed hosts come through here.
void Strip::chooseHost(const Env& env, const std::string& host) {
  Store* store = env.Store;
  if (!store) return;
  logic::HostTabsSnapshot s = state(env);
  auto groups = logic::GroupTabs(*s).second;
  if (const logic::TabGroup* g = findGroup(groups, host); g && !g->Tabs.empty()) {
    picker_.open = false;
    // The first tab is the fallback. The remembered tab replaces it only if it is still in the
    // group: with alpha|a and alpha|b open and alpha|b remembered, the target is alpha|b; once
    // that tab is gone, it is alpha|a.
    std::string target = g->Tabs.front()->ID;
    if (auto it = last_.find(host); it != last_.end())
      for (const auto& t : g->Tabs)
        if (t->ID == it->second) target = t->ID;
    jumpTo(env, s, target);
    return;
  }
  // The picker is not closed on this path, so the row can show the pick as pending.
  pickTarget(env, {host, store->ActiveMuxFor(host)});
}

// Spaces around the name are dropped, so "  dev@box " opens "dev@box", and blank input does
// nothing.
void Strip::submitCustom(const Env& env) {
  std::string host(base::TrimSpace(picker_.custom));
  if (host.empty()) return;
  chooseHost(env, host);
}

std::vector<hostRowData> Strip::hostRows(const Env& env) const {
  std::vector<hostRowData> rows;
  auto iconOf = [&](const std::string& host) {
    if (env.Store) return env.Store->HostIcon(host);
    return std::string(host.empty() ? "desktop" : "server");
  };
  // Without a pick both flags stay false. With a pick of beta, the beta row is pending and the
  // others are dimmed.
  auto withState = [&](hostRowData r) {
    r.pending = pick_ && pick_->Host == r.host;
    r.dimmed = pick_ && pick_->Host != r.host;
    return r;
  };
  const std::string& active = env.View.ActiveHost;
  // The local machine, whose host is the empty string, gets a row only while a remote machine is
  // active. It comes first, and the active machine itself is skipped below.
  if (!active.empty()) {
    std::string name = env.Store ? env.Store->LocalMachineName() : "";
    if (name.empty()) name = env.Host;
    rows.push_back(withState({"", LocalMachineLabel(name), iconOf("")}));
  }
  for (const std::string& h : picker_.hosts) {
    if (h == active) continue;
    rows.push_back(withState({h, h, iconOf(h)}));
  }
  return rows;
}

// Lists what can still be opened on the chosen machine; in machine mode there is nothing to list.
std::vector<muxRowData> Strip::muxRows(const Env& env) const {
  std::vector<muxRowData> rows;
  if (!picker_.host) return rows;
  const std::string& host = *picker_.host;
  logic::HostTabsSnapshot s = state(env);
  // The default tab is the one whose key has an empty multiplexer part, such as "alpha|".
  const bool hasDefault = logic::FindTab(*s, logic::TabKey(host, "")) != nullptr;
  for (const auto& m : picker_.muxes) {
    if (logic::FindTab(*s, logic::TabKey(host, m.ID))) continue;
    // The default tab already stands for the active multiplexer, so offering it again would
    // duplicate that tab.
    if (m.Active && hasDefault) continue;
    // The active multiplexer keeps its id for display but targets "", so choosing tmux:a while it
    // is active opens "alpha|" and not "alpha|tmux:a".
    muxRowData r{m.ID, m.Active ? "" : m.ID, m.Running};
    // Compared with the target, not the id, because a pick of the active multiplexer carries an
    // empty Mux.
    r.pending = pick_ && pick_->Host == host && pick_->Mux == r.target;
    r.dimmed = pick_ && !r.pending;
    rows.push_back(std::move(r));
  }
  return rows;
}

// ---- Drawing ----

void Strip::hostRow(ui::Context& c, const Env& env, const hostRowData& r) {
  const auto& t = theme::Of(c);
  ui::Element row =
      ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Padding({7, 10}).Role(ui::RoleButton).Label(kit::Name(r.label));
  if (r.dimmed) row.Opacity(0.4f);
  // While a pick runs, a row neither lights up nor reacts, so no second pick starts from it.
  const bool inert = r.pending || r.dimmed;
  if (!inert && row.Hovered()) row.Background(t.BgTerm);
  const ui::Color ink = r.pending ? t.Warn : t.InkMid;
  row.Children([&] {
    kit::Icon(c, icons::ForConnection(r.icon), 12, t.InkDim);
    kit::Mono(c, r.label, 10.5f, ink).LineHeight(1.5f).Shrink(1).MinWidth(0);
    if (r.pending) {
      ui::Spacer(c);
      ui::Row(c).Gap(6).Shrink(0).AlignItems(ui::AlignCenter).Children([&] {
        kit::Label(c, upper(i18n::T("hostChip.connecting")), 9, t.Warn.Alpha(0.8f))
            .Font(theme::SansFamily())
            .LetterSpacing(0.225f);
        kit::LoaderStroke(c, 10, 1.5f, t.Warn);
      });
    }
  });
  // The host is passed on, not the label: the local row reads "devbox (local)" but its host is
  // empty.
  if (!inert && row.Clicked() && once(c, "host:" + r.host)) chooseHost(env, r.host);
}

void Strip::muxRow(ui::Context& c, const Env& env, const muxRowData& r, const std::string& host) {
  const auto& t = theme::Of(c);
  ui::Element row =
      ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Padding({7, 10}).Role(ui::RoleButton).Label(kit::Name(r.id));
  if (r.dimmed) row.Opacity(0.4f);
  if (!pick_ && row.Hovered()) row.Background(t.BgTerm);
  const ui::Color ink = r.pending ? t.Warn : t.InkMid;
  row.Children([&] {
    kit::Dot(c, 4, t.InkFaint.Alpha(0.4f));
    kit::Mono(c, r.id, 10.5f, ink).LineHeight(1.5f).Shrink(1).MinWidth(0);
    if (r.pending) {
      ui::Spacer(c);
      // The spinner takes the place of the stopped mark, so a stopped multiplexer being picked
      // shows only the spinner. A stopped row can still be chosen.
      kit::LoaderStroke(c, 10, 1.5f, t.Warn);
    } else if (!r.running) {
      ui::Spacer(c);
      kit::Label(c, upper(i18n::T("hostChip.muxStopped")), 9, t.InkFaint)
          .Font(theme::SansFamily())
          .LetterSpacing(0.225f)
          .Shrink(0);
    }
  });
  if (!pick_ && row.Clicked() && once(c, "mux:" + r.id)) pickTarget(env, {host, r.target});
}

// Explains the last failed pick until blocked_ is reset, which both ways of opening the picker do.
void Strip::blockedPanel(ui::Context& c) {
  if (!blocked_) return;
  const auto& t = theme::Of(c);
  const Blocked& b = *blocked_;
  const bool outdated = b.Reason == "outdated";
  const ui::Color colour = outdated ? t.Warn : t.Danger;
  std::string text;
  if (outdated) {
    // An empty version is shown as "< 0.3.1"; a known one, such as 0.2.0, is shown as it is.
    text = i18n::T("common.hookOutdated", {{"host", b.Host}, {"version", b.Version.empty() ? "< 0.3.1" : b.Version}});
  } else {
    // Adapts the plain string map that SSHFaultMessage hands over to the variables i18n::T takes.
    auto translate = [](std::string_view key, const std::map<std::string, std::string>& params) {
      i18n::Vars vars;
      for (const auto& [k, v] : params) vars.emplace(k, v);
      return i18n::T(key, vars);
    };
    text = logic::SSHFaultMessage(translate, b.Host, b.Detail);
  }
  ui::Column(c)
      .Padding({8, 10})
      .BorderWidth({1, 0, 0, 0})
      .BorderColor(colour.Alpha(0.2f))
      .Background(colour.Alpha(0.05f))
      .Role(ui::RoleAlert)
      .Children([&] {
        ui::Text(c, text).Font(theme::SansFamily()).FontSize(theme::FS(10)).LineHeight(1.625f).TextColor(colour);
        // The raw error follows the translated explanation, so its exact wording stays visible.
        if (!outdated && !b.Detail.empty())
          ui::Text(c, b.Detail)
              .Font("JetBrains Mono")
              .FontSize(theme::FS(10))
              .LineHeight(1.625f)
              .TextColor(colour.Alpha(0.8f))
              .Margin({2, 0, 0, 0});
      });
}

void Strip::pickerView(ui::Context& c, const Env& env, const ui::Element& anchor) {
  if (!picker_.open) return;
  const auto& t = theme::Of(c);
  // Closing is only noted while the overlay is built and applied after it, so this block does not
  // change picker_.open halfway through its own drawing.
  bool close = false;
  ui::Overlay(c, [&] {
    ui::Element pop = ui::Column(c)
                          .Key("mux-picker")
                          .AttachTo(anchor, ui::AnchorBottomStart, ui::AnchorTopStart)
                          .Margin({4, 0, 0, 0})
                          .Width(256)
                          .Radius({8})
                          .Border(1, t.Line)
                          .Background(t.BgCard)
                          .Clip()
                          .Shadow(0, 12, 30, -10, ui::Color(0, 0, 0, 153))
                          .Role(ui::RolePopover)
                          .Font("JetBrains Mono");
    pop.Children([&] {
      bool above = false;  // anything drawn above the custom field
      if (!picker_.host) {
        for (const hostRowData& r : hostRows(env)) {
          hostRow(c, env, r);
          above = true;
        }
      } else {
        const std::string& host = *picker_.host;
        std::string name = host.empty() ? LocalMachineLabel(env.Store ? env.Store->LocalMachineName() : env.Host)
                                        : hostName(env, host);
        kit::Label(c, upper(i18n::T("hostChip.muxSectionOn", {{"host", name}})), 9, t.InkFaint)
            .Font(theme::SansFamily())
            .FontWeight(400)
            .LetterSpacing(0.45f)
            .LineHeight(1.5f)
            .Padding({6, 10, 2, 10});
        // loaded tells a list still on its way from an empty one. The empty case covers a failed
        // request as well as a machine whose multiplexers all have tabs.
        if (!picker_.loaded) {
          ui::Row(c).Padding({8, 10}).Children([&] { kit::LoaderStroke(c, 10, 1.5f, t.InkFaint); });
        } else if (auto rows = muxRows(env); rows.empty()) {
          ui::Text(c, i18n::T("desktopTabs.noOtherMuxes"))
              .Font(theme::SansFamily())
              .FontSize(theme::FS(10))
              .LineHeight(1.5f)
              .TextColor(t.InkFaint)
              .Padding({4, 10, 8, 10});
        } else {
          for (const muxRowData& r : rows) muxRow(c, env, r, host);
        }
      }
      if (blocked_) above = true;
      blockedPanel(c);
      // Multiplexer mode ends here; the typed host field belongs to machine mode only.
      if (picker_.host) return;
      // A typed host being opened has no row of its own among the recent ones.
      if (pick_) {
        // Mirrors hostRows, which has a local row only while a remote machine is active.
        bool listed = pick_->Host.empty() && !env.View.ActiveHost.empty();
        for (const auto& h : picker_.hosts) listed = listed || h == pick_->Host;
        if (!listed) {
          hostRowData r{pick_->Host, pick_->Host, env.Store ? env.Store->HostIcon(pick_->Host) : "server", true};
          hostRow(c, env, r);
          above = true;
        }
      }
      ui::Element box = ui::Column(c).Padding({6, 8});
      // The dividing line is drawn only below other content; alone in the popover, the field needs
      // none.
      if (above) box.BorderWidth({1, 0, 0, 0}).BorderColor(t.LineSoft);
      box.Children([&] {
        ui::Box(c).Children([&] {
          ui::Element field = ui::TextInputBase(c, &picker_.custom)
                                  .Font("JetBrains Mono")
                                  .FontSize(theme::FS(10.5f))
                                  .LineHeight(1.5f)
                                  .TextColor(t.Ink)
                                  .Padding({4, 8})
                                  .Radius({4})
                                  .Background(t.BgTerm)
                                  .Label(i18n::T("hostChip.hostPlaceholder"))
                                  .Disabled(pick_.has_value());
          field.Border(1, field.Focused() ? t.Accent.Alpha(0.4f) : t.Line);
          // The placeholder is laid over the field and lets presses through to it. Its offsets
          // match the field's text: 1 of border plus 8 of padding from the left, 1 plus 4 from the
          // top.
          if (picker_.custom.empty())
            kit::Mono(c, i18n::T("hostChip.hostPlaceholder"), 10.5f, t.InkFaint)
                .LineHeight(1.5f)
                .Absolute()
                .Left(9)
                .Top(5)
                .PassThrough();
          if (!pick_ && field.Submitted()) submitCustom(env);
        });
      });
    });
    if (pop.OverlayShortcut(0, ui::keys::Escape)) close = true;
    // A press on the anchor is left to the anchor, which toggles the picker;
    // asking about an outside press would take that press from it.
    if (!anchor.PressedInside() && pop.PressedOutside()) close = true;
  });
  // Only the popover goes away; a pick under way is left running.
  if (close) picker_.open = false;
}

}  // namespace nadro::screens::chrome
