// Drawing of the tab strip: the title-bar row with the navigation buttons,
// the machine groups and their tabs, the add buttons, context menus,
// attention badges and the connecting cover over the centre.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/menu.h"
#include "internal/kit/plain.h"
#include "internal/kit/tip.h"
#include "internal/screens/chrome/strip.h"
#include "internal/theme/fonts.h"

namespace nadro::screens::chrome {

namespace {

using namespace std::chrono_literals;
using logic::HostTab;
using logic::TabGroup;

// tabWidth measures in this family. Text drawn in another one would be clipped or leave a gap in
// its tab.
constexpr std::string_view kMonoFamily = "JetBrains Mono";
// Used both when a name is measured and as its MaxWidth when drawn; the two must agree or long
// names would not fit their tabs.
constexpr float kTextCap = 140;

// The colour names a group can take, in menu order.
constexpr std::string_view kColorNames[] = {"red",  "orange", "yellow", "green", "teal", "cyan",
                                            "blue", "indigo", "purple", "pink",  "slate"};


// Slides an element to its new place when its neighbours change. A dragged element goes without
// it, because its offset has to follow the pointer at once.
ui::ElementTransition glide() {
  return {.Duration = 150ms, .Ease = ui::CubicBezier(0.25f, 0.1f, 0.25f, 1), .Position = true};
}

// Fades and collapses on the way in and out, so the tabs beside it close up gradually instead of
// jumping.
ui::ElementTransition pop() {
  ui::Motion gone{.Opacity = 0, .Collapse = true};
  return {.Duration = 150ms, .Ease = ui::CubicBezier(0.25f, 0.1f, 0.25f, 1), .Enter = gone, .Exit = gone};
}


const ui::Color kDragShadow(0, 0, 0, 38);

ui::Span monoSpan(std::string text, float size, int weight = 0, ui::Color colour = {}) {
  ui::Span s;
  s.Text = std::move(text);
  s.Font = std::string(kMonoFamily);
  s.Size = theme::FS(size);
  s.Weight = weight;
  s.Color = colour;
  return s;
}

// Blocked hides Done instead of adding to it: 2 blocked and 5 done shows 2, while 0 blocked and 5
// done shows 5. attentionBadge picks its colour by the same test.
int badgeCount(const AttentionCounts& n) { return n.Blocked >= 1 ? n.Blocked : n.Done; }

// The part before the first colon, so "a:b" gives "a". Without a colon, find returns npos and the
// whole text is kept.
std::string muxKind(std::string_view mux) { return std::string(mux.substr(0, mux.find(':'))); }

// The group's colour: the first tab's colour name that names a colour.
std::pair<ui::Color, bool> groupColor(const theme::Theme& t, const TabGroup& g) {
  // The flag is false when the name stands for no colour in this theme. Callers then draw the
  // neutral look and must not use the colour.
  return t.TabColor(logic::GroupColor(g));
}

}  // namespace

// ---- Pieces ----

std::vector<std::string> Strip::chordKeys(const Env& env, std::string_view action) {
  // Resolved once and kept, for an Env that brings no bindings of its own.
  static const logic::Bindings defaults = logic::ResolveBindings({});
  const logic::Bindings& b = env.Bindings ? *env.Bindings : defaults;
  auto it = b.find(action);
  // An action without a binding gives an empty list, and its tip then shows no keys.
  if (it == b.end()) return {};
  return logic::FormatChord(it->second);
}

// Adds up what tab() lays out, so a change there must be made here too. 26 is the left padding 9,
// the icon 12 and a gap of 5. A badge adds its padding 12 and a gap of 5 around the digits. The
// close button takes 16 plus a gap of 5, or the filler 4 plus 5, and the last 4 is the right
// padding. A name 50 wide with a close button and no badge gives 26 + 50 + 21 + 4 = 101.
float Strip::tabWidth(ui::Context& c, std::string_view name, const AttentionCounts& counts, bool many) {
  float w = 26 + std::min(c.MeasureText(0, {monoSpan(std::string(name), 10.5f)}).first, kTextCap);
  if (int n = badgeCount(counts); n > 0)
    w += 17 + c.MeasureText(0, {monoSpan(std::to_string(n), 9.5f, theme::FW(500))}).first;
  w += many ? 21 : 9;
  w += 4;
  // Rounded up, because a fraction lost here would cut the end of the name.
  return std::ceil(w);
}

void Strip::attentionBadge(ui::Context& c, const AttentionCounts& counts) {
  int n = badgeCount(counts);
  if (n <= 0) return;
  const auto& t = theme::Of(c);
  const bool blocked = counts.Blocked >= 1;
  ui::Row(c)
      .Shrink(0)
      .Height(16)
      .Padding({0, 6})
      .Radius({8})
      .Center()
      .Background(blocked ? t.Warn.Alpha(0.2f) : t.Accent.Alpha(0.15f))
      .Children([&] {
        kit::Mono(c, std::to_string(n), 9.5f, blocked ? t.Warn : t.AccentDim).FontWeight(theme::FW(500));
      });
}

// Stays at 0 for the first 150 ms, so a quick switch shows no loader, then fades in over 200 ms.
// At 250 ms the eased input is (250 - 150) / 200 = 0.5. A still frame gets the final state at
// once.
float Strip::coverOpacity(const kit::Frame& f, kit::Time since) {
  if (f.Still) return 1;
  using fms = std::chrono::duration<float, std::milli>;
  float t = (fms(f.Now - since).count() - 150) / 200;
  t = std::clamp(t, 0.f, 1.f);
  static const ui::Easing ease = ui::CubicBezier(0, 0, 0.58f, 1);
  return ease(t);
}

// A group left with one tab counts as open even if its flag is still set, since folding a single
// tab would save nothing.
bool Strip::collapsed(const TabGroup& g) const {
  auto it = collapsed_.find(g.Host);
  return it != collapsed_.end() && it->second && g.Tabs.size() > 1;
}

// Lets an action through one time per frame and key. The view can be built more than once in a
// frame and each pass may report the same click, so without this a toggle would flip twice. Passes
// of one frame share c.Now(), and a new time empties the set.
bool Strip::once(ui::Context& c, const std::string& key) {
  if (c.Now() != onceAt_) {
    onceAt_ = c.Now();
    handled_.clear();
  }
  return handled_.insert(key).second;
}

// ---- Menus ----

void Strip::tabMenu(kit::Menu& m, const Env& env, const HostTab& tab, bool many) {
  Store* store = env.Store;
  // Without a store there is nothing to rename or close, and the menu stays empty.
  if (!store) return;
  auto [machine, mux] = label(env, tab);
  kit::MenuItem rename;
  rename.Key = "rename";
  rename.Label = i18n::T("desktopTabs.rename");
  rename.Icon = icons::Pencil;
  rename.Input = true;
  rename.Initial = tab.Name;
  // Shows what the tab is called once its own name is cleared.
  rename.Placeholder = mux.empty() ? machine : mux;
  // The item runs long after this build, so it keeps a copy of the ID and not a reference to the
  // tab.
  std::string id = tab.ID;
  rename.Run = [store, id](const std::string& text, std::function<void(bool)> finish) {
    store->Tabs().SetTabName(id, text);
    finish(true);
  };
  m.Add(std::move(rename));
  // The only remaining tab offers no close, and none does while a switch is under way.
  if (many && !Switching()) {
    kit::MenuItem close;
    close.Key = "close";
    close.Label = i18n::T("tabs.close");
    close.Icon = icons::Cross;
    close.Danger = true;
    close.NoConfirm = true;
    // The this-> is needed: the local menu item has the same name and hides the method.
    close.Do = [this, env, id] { this->close(env, id); };
    m.Add(std::move(close));
  }
}

void Strip::groupMenu(kit::Menu& m, const Env& env, const TabGroup& g, const theme::Theme& th) {
  Store* store = env.Store;
  if (!store) return;
  const std::string host = g.Host;
  const auto [colour, hasColour] = groupColor(th, g);
  // A stored name that this theme doesn't know counts as no colour, so the "none" entry gets the
  // check mark instead of no entry at all.
  const std::string current = hasColour ? logic::GroupColor(g) : "";

  kit::MenuItem colours;
  colours.Key = "color";
  colours.Label = i18n::T("desktopTabs.color");
  colours.Icon = icons::PaintPalette;
  kit::MenuItem none;
  none.Key = "none";
  none.Label = i18n::T("desktopTabs.noColor");
  none.Icon = icons::Cross;
  none.Checked = !hasColour;
  // The empty name takes the colour off the machine.
  none.Do = [store, host] { store->Tabs().SetHostColor(host, ""); };
  colours.Children.push_back(std::move(none));
  for (std::string_view name : kColorNames) {
    kit::MenuItem it;
    it.Key = std::string(name);
    it.Label = i18n::T("desktopTabs.colors." + std::string(name));
    it.Swatch = th.TabColor(name).first;
    it.Checked = current == name;
    it.Do = [store, host, n = std::string(name)] { store->Tabs().SetHostColor(host, n); };
    colours.Children.push_back(std::move(it));
  }
  m.Add(std::move(colours));

  kit::MenuItem addMux;
  addMux.Key = "add-mux";
  addMux.Label = i18n::T("desktopTabs.addMux");
  addMux.Icon = icons::Plus;
  addMux.Do = [this, env, host] { showMuxes(env, host); };
  m.Add(std::move(addMux));

  if (g.Tabs.size() > 1) {
    kit::MenuItem fold;
    fold.Key = "collapse";
    fold.Label = i18n::T(collapsed(g) ? "desktopTabs.expand" : "desktopTabs.collapse");
    fold.Icon = icons::ChevronDown;
    // Read when the menu is built, so the action does what the label said even if the group is
    // folded or opened in the meantime.
    bool was = collapsed(g);
    fold.Do = [this, host, was] {
      if (was) collapsed_.erase(host);
      else collapsed_[host] = true;
    };
    m.Add(std::move(fold));
  }

  logic::HostTabsSnapshot s = state(env);
  // CloseHost is only tried out here and its result thrown away. Getting the same snapshot back
  // means that nothing would close, and the entry is left out.
  if (logic::CloseHost(s, host).first != s && !Switching()) {
    kit::MenuItem closeMachine;
    closeMachine.Key = "close-machine";
    closeMachine.Label = i18n::T("desktopTabs.closeMachine");
    closeMachine.Icon = icons::Cross;
    closeMachine.Danger = true;
    closeMachine.NoConfirm = true;
    closeMachine.Do = [this, env, host] { closeHost(env, host); };
    m.Add(std::move(closeMachine));
  }
}

// ---- The row ----

void Strip::row(ui::Context& c, const Env& env) {
  const auto& t = theme::Of(c);
  const ui::TitleBar bar = c.TitleBar();
  float left = bar.Left + 10;
  // The window's own buttons sit inside the content only where the
  // platform reports an inset for them.
  if (!env.OpenMenu && bar.Left > 0) left = std::max(left, 88.f);
  const float right = bar.Right + 10;
  const bool mac = logic::kMacKeys;
  const std::string mod(logic::MainModifierLabel());
  // The width of the buttons at the left: three of 28 with two gaps of 2 make 88, and the menu
  // button with its gap brings it to 118.
  const float cluster = env.OpenMenu ? 118 : 88;

  ui::Row(c)
      .Height(40)
      .Shrink(0)
      .FillWidth()
      .AlignItems(ui::AlignCenter)
      .DragWindow()
      .Padding({0, right, 0, left})
      .Children([&] {
        ui::Row(c).Gap(2).Shrink(0).AlignItems(ui::AlignCenter).Children([&] {
          // The order in these conditions matters. The button call comes first because it also
          // draws the button, and once() comes last so that it uses up its key only for a real
          // click that has a handler.
          if (kit::StripButtonKeys(c, i18n::T("settings.shortcutBack"),
                                   mac ? std::vector<std::string>{mod, "["} : std::vector<std::string>{},
                                   kit::AlignStartTip, icons::ArrowLeft, !env.CanBack) &&
              env.Back && once(c, "back"))
            env.Back();
          if (kit::StripButtonKeys(c, i18n::T("settings.shortcutForward"),
                                   mac ? std::vector<std::string>{mod, "]"} : std::vector<std::string>{},
                                   kit::AlignStartTip, icons::ArrowRight, !env.CanForward) &&
              env.Forward && once(c, "forward"))
            env.Forward();
          if (kit::StripButtonKeys(c, i18n::T(env.SidebarShown ? "tabs.hideSidebar" : "tabs.showSidebar"),
                                   chordKeys(env, "toggleSidebar"), kit::AlignStartTip, icons::PanelLeft, false) &&
              env.ToggleSidebar && once(c, "sidebar"))
            env.ToggleSidebar();
          // Here the handler is tested first, so that no button is drawn without a menu to open.
          // The menu's corner is left + 90, past three buttons and three gaps, at the bottom of
          // the 40 high row.
          if (env.OpenMenu &&
              kit::StripButtonKeys(c, i18n::T("sidebar.nodeMenu"), {}, kit::AlignStartTip, icons::MenuLines, false) &&
              once(c, "menu"))
            env.OpenMenu(int(left + 90), 40);
        });
        // Pushes the tabs over to where the centre block starts. With BlockLeft 260, left 10 and
        // cluster 88 the gap is 162; it never drops below 8, however narrow the sidebar.
        ui::Box(c).Shrink(0).Width(std::max(8.f, std::round(env.BlockLeft - (left + cluster))));
        // May shrink to nothing, so a crowded strip gives way before the button at the right edge
        // does.
        ui::Row(c).Shrink(1).MinWidth(0).AlignItems(ui::AlignCenter).Children([&] { tabs(c, env); });
        ui::Spacer(c);
        ui::Row(c).PaddingStart(8).Shrink(0).AlignItems(ui::AlignCenter).Children([&] {
          if (kit::StripButtonKeys(c, i18n::T(env.RailExpanded ? "rail.collapsePanel" : "rail.expandPanel"),
                                   chordKeys(env, "toggleRail"), kit::AlignEndTip, icons::PanelRight, false) &&
              env.ToggleRail && once(c, "rail"))
            env.ToggleRail();
        });
      });
  (void)t;
}

void Strip::tabs(ui::Context& c, const Env& env) {
  logic::HostTabsSnapshot s = state(env);
  auto [all, groups] = logic::GroupTabs(*s);
  const bool switching = Switching();
  // When the tab for all machines isn't open, a round button offers it in the same place.
  if (!all) {
    if (kit::RoundButtonTip(c, i18n::T("tabs.openAll"), {}, kit::TipBelow, kit::AlignStartTip, false, icons::Globe,
                            switching) &&
        once(c, "all"))
      openAll(env);
    ui::Box(c).Width(6).Shrink(0);
  }

  std::vector<std::string> hostOrder;
  // Holds copies of the groups, and drawn points into them. That works because a map's entries
  // stay where they are.
  std::map<std::string, TabGroup, std::less<>> byHost;
  for (const auto& g : groups) {
    hostOrder.push_back(g.Host);
    byHost[g.Host] = g;
  }
  // The order groups are drawn in: the drag's while it runs or settles.
  std::vector<const TabGroup*> drawn;
  if (reorder_.ordersGroups()) {
    // A machine that went away during the drag is skipped, and one that appeared is added at the
    // end. With the drag's order b, a and the groups a, b, c, the row shows b, a, c.
    for (const auto& h : reorder_.order)
      if (auto it = byHost.find(h); it != byHost.end()) drawn.push_back(&it->second);
    for (const auto& g : groups)
      if (std::find(reorder_.order.begin(), reorder_.order.end(), g.Host) == reorder_.order.end())
        drawn.push_back(&byHost[g.Host]);
  } else {
    for (const auto& g : groups) drawn.push_back(&byHost[g.Host]);
  }

  // Cleared before the labels and tabs are built, since they report a running press while
  // building. If it is still false afterwards, endDrag takes the press as over.
  reorder_.held = false;
  ui::Row(c)
      .Key("host-tabs")
      .Height(40)
      .Gap(6)
      .AlignItems(ui::AlignCenter)
      .Shrink(1)
      .MinWidth(0)
      .ClipX()
      .Role(ui::RoleTabList)
      .Children([&] {
        if (all) tab(c, env, *all, nullptr, -1, -1, false);
        for (const TabGroup* g : drawn) {
          // Counted in the stored order, not the drawn one, so a machine keeps its number and
          // shortcut while groups are being dragged.
          int index = int(std::find(hostOrder.begin(), hostOrder.end(), g->Host) - hostOrder.begin());
          group(c, env, *g, index, int(groups.size()), hostOrder);
        }
      });
  // Has to come after the row, when every label and tab has had its chance to report the press.
  endDrag(c, env, byHost);

  // A picker without a host is the one for a new machine; with a host it belongs to that group's
  // own add button.
  const bool newTabOpen = picker_.open && !picker_.host;
  ui::Element plus = ui::Row(c).Key("tab-plus").MarginStart(6).Height(26).Shrink(0).AlignItems(ui::AlignCenter);
  plus.Transition(glide());
  plus.Children([&] {
    if (kit::RoundButtonTip(c, i18n::T("desktopTabs.addHost"), {std::string(logic::MainModifierLabel()), "T"},
                            kit::TipBelow, kit::AlignStartTip, newTabOpen, icons::Plus, false) &&
        once(c, "tab-plus")) {
      if (newTabOpen) picker_.open = false;
      else OpenPicker(env);
    }
  });
  if (picker_.open && !picker_.host) pickerView(c, env, plus);
}

void Strip::group(ui::Context& c, const Env& env, const TabGroup& g, int index, int groupCount,
                  const std::vector<std::string>& hostOrder) {
  const auto& t = theme::Of(c);
  const auto [colour, hasColour] = groupColor(t, g);
  // The prefix keeps a group's width apart from the tabs' widths, which share the same map under
  // their IDs.
  const std::string gkey = "g:" + g.Host;
  const bool dragged = reorder_.dragging && reorder_.group && reorder_.host == g.Host;

  ui::Element capsule = ui::Row(c).Key(gkey).Height(30).Shrink(0).AlignItems(ui::AlignCenter).Padding({1}).Radius({15});
  if (hasColour) capsule.Border(1, colour.Alpha(0.45f)).Background(colour.Alpha(0.08f));
  else capsule.Border(1, t.LineSoft);
  if (dragged) capsule.Background(t.BgCard).Shadow(0, 4, 6, -1, kDragShadow);
  else capsule.Transition(glide());
  // The width is known only when drawing, so a drag works with the sizes of an earlier frame.
  capsule.Draw([this, gkey](ui::Painter&, ui::Rect r) { widths_[gkey] = r.W; });

  const bool pickerHere = picker_.open && picker_.host && *picker_.host == g.Host;
  const bool hovered = capsule.Hovered();
  // Set by groupLabel while the children are built and applied at the end: the label is what gets
  // dragged, but the whole capsule has to move.
  float offset = 0;
  capsule.Children([&] {
    groupLabel(c, env, g, index, capsule, colour, hasColour, offset, hostOrder, groupCount);

    // The machine's tabs, in the drag's order while a tab drag here runs.
    std::vector<HostTab const*> ordered;
    // Same rule as for the groups: first the tabs in the drag's order, then those the drag doesn't
    // know about.
    if (reorder_.ordersTabsOf(g.Host)) {
      for (const auto& id : reorder_.order)
        for (const auto& tb : g.Tabs)
          if (tb->ID == id) ordered.push_back(tb.get());
      for (const auto& tb : g.Tabs)
        if (std::find(reorder_.order.begin(), reorder_.order.end(), tb->ID) == reorder_.order.end())
          ordered.push_back(tb.get());
    } else {
      for (const auto& tb : g.Tabs) ordered.push_back(tb.get());
    }
    const bool folded = collapsed(g);
    const std::string& drawActive = pendingID_.empty() ? state(env)->ActiveID : pendingID_;
    const bool draggable = g.Tabs.size() > 1 && !Switching() && env.Store && !folded;
    int hidden = 0;
    for (const HostTab* tb : ordered) {
      // A folded group still shows the active tab. Of four tabs it shows that one and "+3", or
      // just "+4" when the active tab is in another group.
      if (folded && tb->ID != drawActive) {
        ++hidden;
        continue;
      }
      // Finds the tab's place in the stored order, because ordered may follow a drag. The number
      // on the tab comes from this.
      int i = 0;
      while (i < int(g.Tabs.size()) && g.Tabs[size_t(i)].get() != tb) ++i;
      tab(c, env, *tb, &g, index, i, draggable);
    }
    if (hidden > 0) {
      ui::Element pill = ui::Row(c)
                             .Height(26)
                             .Padding({0, 6})
                             .MarginStart(2)
                             .Radius({13})
                             .Shrink(0)
                             .AlignItems(ui::AlignCenter)
                             .Label(i18n::T("desktopTabs.expand"))
                             .Role(ui::RoleButton);
      if (pill.Hovered()) pill.Background(t.Line);
      pill.Children([&] { kit::Mono(c, "+" + std::to_string(hidden), 10.5f, t.InkFaint); });
      if (pill.Clicked() && once(c, "pill:" + g.Host)) collapsed_.erase(g.Host);
    }
    // Stays while its picker is open even if the pointer leaves, because the picker hangs on this
    // button.
    if (hovered || pickerHere) {
      ui::Element add = ui::Row(c)
                            .Key("group-plus")
                            .Size(16, 16)
                            .Shrink(0)
                            .Center()
                            .Radius({8})
                            .Label(i18n::T("desktopTabs.addMux"))
                            .Role(ui::RoleButton)
                            .Transition(pop());
      const bool lit = add.Hovered() || pickerHere;
      if (lit) add.Background(t.Line);
      add.Children([&] { kit::Icon(c, icons::Plus, 9, lit ? t.Ink : t.InkDim).Opacity(lit ? 1 : 0.7f); });
      kit::Tooltip(c, add, i18n::T("desktopTabs.addMux"));
      if (add.Clicked() && env.Store && once(c, "group-plus:" + g.Host)) {
        if (pickerHere) picker_.open = false;
        else showMuxes(env, g.Host);
      }
      // Asks the picker again instead of using pickerHere, since the click just handled may have
      // opened or closed it.
      if (picker_.open && picker_.host && *picker_.host == g.Host) pickerView(c, env, add);
    }
  });
  if (offset != 0) capsule.Translate(offset, 0);
}

void Strip::groupLabel(ui::Context& c, const Env& env, const TabGroup& g, int index, const ui::Element& capsule,
                       ui::Color colour, bool hasColour, float& offset, const std::vector<std::string>& hostOrder,
                       int groupCount) {
  (void)capsule;
  const auto& t = theme::Of(c);
  const std::string machine = hostName(env, g.Host);
  // This machine's label goes by its own name while the daemon's cannot be
  // had, and says so (a muted dot, and the tip, which screen readers read).
  const std::string fault = g.Host.empty() ? NameFault(env) : std::string();
  ui::Element lab = ui::Row(c)
                        .Key("group-label")
                        .Height(26)
                        .Shrink(0)
                        .Gap(5)
                        .AlignItems(ui::AlignCenter)
                        .Padding({0, 9})
                        .Radius({13})
                        .Label(machine)
                        .Role(ui::RoleButton);
  if (hasColour) lab.Background(colour.Alpha(0.22f));
  else if (lab.Hovered()) lab.Background(t.Line);
  // Only the digits 1 to 9 serve as shortcuts, so the tenth machine onwards has neither number nor
  // keys.
  const bool numbered = index < 9;
  lab.Children([&] {
    if (numbered) kit::Mono(c, std::to_string(index + 1), 9.5f, t.InkFaint);
    kit::Mono(c, machine, 10.5f, t.Ink).FontWeight(theme::FW(500)).MaxWidth(kTextCap);
    if (!fault.empty()) ui::Box(c).Size(5, 5).Shrink(0).Radius({2.5f}).Background(t.InkFaint);
    // A folded group hides its tabs' badges, so the label shows their sum. Tabs with 1 blocked and
    // 2 done, and 0 blocked and 3 done, add up to 1 and 5, which shows as 1 in the warning colour.
    if (collapsed(g) && env.Store) {
      AttentionCounts sum;
      for (const auto& tb : g.Tabs)
        if (env.View.TabAttention)
          if (auto it = env.View.TabAttention->find(tb->ID); it != env.View.TabAttention->end()) {
            sum.Blocked += it->second.Blocked;
            sum.Done += it->second.Done;
          }
      attentionBadge(c, sum);
    }
  });
  kit::ShortcutTip(c, lab, fault.empty() ? machine : machine + "\n" + fault,
                   numbered ? std::vector<std::string>{std::string(logic::MainModifierLabel()), std::to_string(index + 1)}
                            : std::vector<std::string>{},
                   kit::TipBelow, kit::AlignStartTip, false);
  if (env.Store) {
    const theme::Theme* th = &t;
    // The menu's closure needs a group of its own, because g belongs to the map that tabs() builds
    // anew each time.
    TabGroup copy = g;
    kit::ContextMenu(c, lab, [this, env, copy, th](kit::Menu& m) { groupMenu(m, env, copy, *th); });
  }
  const std::string gkey = "g:" + g.Host;
  if (!Switching() && groupCount > 1 && env.Store)
    offset = reorder_.press(lab, gkey, g.Host, true, hostOrder, widths_,
                            [](const std::string& h) { return "g:" + h; });
  if (lab.Clicked() && once(c, gkey) && !reorder_.swallowClick(gkey)) {
    // With several tabs a click folds or opens the group. With just one there is nothing to fold,
    // so the click goes to that tab instead.
    if (g.Tabs.size() != 1) {
      if (collapsed(g)) collapsed_.erase(g.Host);
      else collapsed_[g.Host] = true;
    } else if (!Switching()) {
      jumpTo(env, state(env), g.Tabs.front()->ID);
    }
  }
}

// The tab for all machines comes with no group and -1 for both positions, which keeps it free of
// number, context menu and dragging.
void Strip::tab(ui::Context& c, const Env& env, const HostTab& tb, const TabGroup* g, int group, int index,
                bool draggable) {
  const auto& t = theme::Of(c);
  logic::HostTabsSnapshot s = state(env);
  const bool all = logic::IsAllTab(&tb);
  const std::string& drawActive = pendingID_.empty() ? s->ActiveID : pendingID_;
  const bool active = tb.ID == drawActive;
  const bool pending = tb.ID == pendingID_;
  const Fault* f = fault(tb.ID);
  const bool dragged = reorder_.dragging && !reorder_.group && reorder_.key == tb.ID;
  const bool many = s->Tabs.size() > 1;
  auto [machine, mux] = label(env, tb);
  const std::string display = all ? machine : !tb.Name.empty() ? kit::Name(tb.Name) : mux;
  AttentionCounts counts;
  if (!all && env.Store && env.View.TabAttention)
    if (auto it = env.View.TabAttention->find(logic::TabKey(tb.Host, tb.Mux)); it != env.View.TabAttention->end())
      counts = it->second;

  ui::Element box = ui::Row(c)
                        .Key(tb.ID)
                        .Width(tabWidth(c, display, counts, many))
                        .Height(26)
                        .Shrink(0)
                        .Radius({13})
                        .Label(machine + " · " + display)
                        .Role(ui::RoleTab)
                        .AccessSelected(active);
  if (g) box.MarginStart(2);
  if (dragged) box.Background(t.SegmentTrack).Border(1, t.Line).Shadow(0, 4, 6, -1, kDragShadow);
  else box.Transition(glide());
  // The active tab's pill. Drawn as the tab's own background: a pill child
  // laid over the tab (for its flight from tab to tab) makes the toolkit
  // report a click elsewhere in the window to two build passes of a frame.
  if (active && !dragged) box.Background(t.SegmentTrack);
  // The draw callback runs after the build and so carries its own copy of the ID.
  const std::string id = tb.ID;
  box.Draw([this, id](ui::Painter&, ui::Rect r) { widths_[id] = r.W; });
  const bool hovered = box.Hovered();
  const bool lit = active || hovered || dragged;
  const ui::Color ink = lit ? t.Ink : t.InkDim;
  ui::Color status = lit ? t.InkDim : t.InkFaint;
  // The first match wins: a tab being switched to, then a fault, then the state of the connection.
  // The last is shown on the store's active tab only.
  if (pending) status = t.Accent;
  else if (f) status = t.Danger;
  else if (env.Store && tb.ID == s->ActiveID) {
    if (env.View.Health == live::SocketHealth::Reconnecting) status = t.Warn;
    else if (env.View.Health != live::SocketHealth::Connected) status = t.Danger;
  }

  // The close button lies inside the tab, so a click on it may count as a click on the tab as
  // well. This flag stops the tab from being opened just as it closes.
  bool closed = false;
  box.Children([&] {
    ui::Row(c).Fill().Gap(5).AlignItems(ui::AlignCenter).Padding({0, 4, 0, 9}).Children([&] {
      // While the chord is held for this machine, its first nine tabs show their digit in the
      // icon's place. Both are 12 wide, so nothing shifts.
      const bool chip = !all && chord_.on && chord_.host == tb.Host && index >= 0 && index <= 8;
      if (chip) {
        ui::Row(c).Size(12, 12).Shrink(0).Center().Radius({3}).Background(t.Accent).Children([&] {
          kit::Mono(c, std::to_string(index + 1), 8.5f, t.BgTerm).FontWeight(theme::FW(600));
        });
      } else {
        ui::Row(c).Size(12, 12).Shrink(0).Center().Children([&] {
          kit::Icon(c, all ? icons::Globe : icons::MuxLogo(muxKind(mux)), 11, status);
        });
      }
      kit::Mono(c, display, 10.5f, ink).MaxWidth(kTextCap);
      attentionBadge(c, counts);
      if (many) {
        ui::Element x = ui::Row(c)
                            .Size(16, 16)
                            .Shrink(0)
                            .Center()
                            .Radius({8})
                            .Label(i18n::T("tabs.close"))
                            .Role(ui::RoleButton);
        const bool over = x.Hovered();
        if (over) x.Background(t.Line);
        x.Children([&] { kit::Icon(c, icons::Cross, 10, over ? t.Ink : t.InkFaint).Opacity(over ? 1 : 0.6f); });
        if (x.Clicked()) {
          // Set outside the once() test, so that a second pass of the same frame doesn't jump to
          // the tab either.
          closed = true;
          if (once(c, "close:" + tb.ID) && !Switching()) close(env, tb.ID);
        }
      } else {
        ui::Box(c).Width(4).Shrink(0);
      }
    });
  });

  TabTitle title = tabTitle(machine, mux, group, index, f);
  // A tab with a name of its own shows it above the usual tip. With a fault, the tip is left to
  // the fault alone.
  if (!tb.Name.empty() && !f) title.Text = tb.Name + "\n" + title.Text;
  kit::ShortcutTip(c, box, title.Text, title.Keys, kit::TipBelow, kit::AlignStartTip, false);
  if (!all && env.Store) {
    HostTab copy = tb;
    kit::ContextMenu(c, box, [this, env, copy, many](kit::Menu& m) { tabMenu(m, env, copy, many); });
  }
  if (draggable && g) {
    std::vector<std::string> ids;
    // The stored order, which is where the drag starts from, and not the order drawn at the
    // moment.
    for (const auto& x : g->Tabs) ids.push_back(x->ID);
    float dx = reorder_.press(box, tb.ID, tb.Host, false, ids, widths_, [](const std::string& k) { return k; });
    if (dx != 0) box.Translate(dx, 0);
  }
  if (box.Clicked() && !closed && once(c, tb.ID) && !reorder_.swallowClick(tb.ID) && !Switching())
    jumpTo(env, s, tb.ID);
}

// ---- Dragging ----

void Strip::endDrag(ui::Context& c, const Env& env, const std::map<std::string, TabGroup, std::less<>>& groups) {
  // Cleared before drop() may set it again, so settling lasts until the next endDrag. The build in
  // between still draws the drag's order.
  reorder_.settling = false;
  if (!reorder_.held && !reorder_.key.empty()) drop(env, groups);
  // With the key cleared, later frames find nothing to drop, and the tabs go back to their stored
  // order.
  if (reorder_.dragging && c.Shortcut(0, ui::keys::Escape)) {
    reorder_.key.clear();
    reorder_.dragging = false;
  }
}

void Strip::drop(const Env& env, const std::map<std::string, TabGroup, std::less<>>& groups) {
  std::string key = std::move(reorder_.key);
  // A moved-from string may still hold something, so it is cleared by hand. A key left behind
  // would make endDrag drop again.
  reorder_.key.clear();
  const bool dragged = reorder_.dragging;
  reorder_.dragging = false;
  // The press ended without turning into a drag, so it was only a click and nothing moves.
  if (!dragged) return;
  reorder_.settling = true;
  // An element put back where it came from causes no write to the store.
  if (!env.Store || reorder_.order == reorder_.start) return;
  auto indexOf = [&](const std::string& v) {
    auto it = std::find(reorder_.order.begin(), reorder_.order.end(), v);
    return it == reorder_.order.end() ? -1 : int(it - reorder_.order.begin());
  };
  // Dragging a from a, b, c to the end gives the order b, c, a, and the group moves to index 2.
  if (reorder_.group) {
    env.Store->Tabs().MoveGroupTo(reorder_.host, indexOf(reorder_.host));
  } else if (groups.count(reorder_.host)) {
    // Reached only if the machine still has a group, as it may have been closed during the drag.
    env.Store->Tabs().MoveTabInGroupTo(key, indexOf(key));
  }
}

// ---- The connecting cover ----

void Strip::Cover(ui::Context& c, const Env& env) {
  std::optional<std::string> dest = destination(env);
  if (!dest) return;
  const auto& t = theme::Of(c);
  std::string name;
  // An empty destination means this machine, which has a name of its own. For others the nickname
  // goes before the host name.
  if (!dest->empty()) {
    name = *dest;
    if (env.Store)
      if (std::string nick = env.Store->HostNickname(*dest); !nick.empty()) name = nick;
  } else {
    std::string local = env.Store ? env.Store->LocalMachineName() : "";
    name = LocalMachineLabel(local.empty() ? env.Host : local);
  }
  const float opacity = coverOpacity(env.Frame, since_);
  // Asks for further frames until the fade is complete and then stops, so a finished cover costs
  // no redraws.
  if (opacity < 1 && !env.Frame.Still) c.AnimationFrame();
  ui::Column(c)
      .Absolute()
      .Left(0)
      .Top(0)
      .Right(0)
      .Bottom(0)
      .Background(t.BgTerm)
      .Center()
      .Children([&] {
        // Only the loader and the name fade in. The background outside is solid from the first
        // frame, so the old content is covered at once.
        ui::Column(c).Gap(12).AlignItems(ui::AlignCenter).Opacity(opacity).Children([&] {
          kit::LoaderStroke(c, 18, 1.5f, t.InkDim);
          ui::RichText(c, {monoSpan(name, 11, 0, t.InkDim),
                           monoSpan(" · " + i18n::T("hostChip.connecting"), 11, 0, t.InkFaint)});
        });
      });
}

}  // namespace nadro::screens::chrome
