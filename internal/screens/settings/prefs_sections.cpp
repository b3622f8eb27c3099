// The Sidebar and Terminal sections: switches and choices that write their
// preference stores at once.
#include <charconv>

#include "internal/i18n/i18n.h"
#include "internal/screens/settings/sheet.h"
#include "internal/theme/theme.h"

namespace nadro::screens::settings {

using i18n::T;

namespace {

// Minutes offered by the quiet-period select, in menu order. Each number becomes a choice ID
// through std::to_string and takes its label from QuietLabel, so a new entry also depends on what
// QuietLabel returns for it.
constexpr int kQuietPeriods[] = {0, 30, 60, 240};

// A terminal cursor style as the picker shows it: id is the value stored in CursorStyle, labelKey
// is translated on drawing, and w by h is the size of the drawn sample.
struct CursorShape {
  std::string_view id, labelKey;
  float w, h;
};
// The samples share an 8 by 15 frame: the block fills it, the underline is a strip 2 high at its
// foot, and the bar, 2 wide and centred, leaves 3 on either side.
constexpr CursorShape kCursorShapes[] = {
    {"block", "settings.terminalCursorBlock", 8, 15},
    {"underline", "settings.terminalCursorUnderline", 8, 2},
    {"bar", "settings.terminalCursorBar", 2, 15},
};

// One switch row; calls set with the new value only on a reported change.
void switchRow(ui::Context& c, std::string_view titleKey, const std::string& hint, bool on, bool disabled,
               const std::function<void(bool)>& set) {
  auto [v, changed] = kit::SettingsSwitchRow(c, T(titleKey), hint, on, disabled);
  if (changed) set(v);
}

}  // namespace

// Needs a sidebar store; body calls this only when d_.Sidebar is set. The preferences are copied
// once at the top, so after a change the rows further down still see the old values until the next
// pass.
void Sheet::sidebarPage(ui::Context& c) {
  logic::SidebarPrefsStore* st = d_.Sidebar;
  logic::SidebarPrefs p = st->Prefs();
  // Sends a patch with one field assigned, picked by a pointer to member, so the same lambda
  // serves the page's boolean switches. The stale copy p is never written back as a whole.
  auto patch = [st](auto member, bool v) {
    logic::SidebarPrefsPatch q;
    q.*member = v;
    st->SetSidebarPrefs(q);
  };
  using P = logic::SidebarPrefsPatch;
  stack(c, [&] {
    kit::SettingGroup(c, "", "", [&] {
      kit::SettingsCard(c, [&] {
        switchRow(c, "settings.sidebarFlattenPanesTitle", T("settings.sidebarFlattenPanesHint"), p.FlattenPanes, false,
                  [&](bool v) { patch(&P::FlattenPanes, v); });
        // Sorting agents needs flat panes; off and untouched without them.
        switchRow(c, "settings.sidebarAutoSortAgentsTitle", T("settings.sidebarAutoSortAgentsHint"),
                  p.FlattenPanes && p.AutoSortAgents, !p.FlattenPanes,
                  [&](bool v) { patch(&P::AutoSortAgents, v); });
        switchRow(c, "settings.sidebarSortWorkspacesTitle", T("settings.sidebarSortWorkspacesHint"), p.SortWorkspaces,
                  false, [&](bool v) { patch(&P::SortWorkspaces, v); });
        std::string title = T("desktopSidebar.quietTitle");
        kit::SettingsRow(c, title, T("desktopSidebar.quietHint"), [&] {
          std::vector<kit::Choice> choices;
          for (int m : kQuietPeriods) {
            kit::Choice ch;
            ch.ID = std::to_string(m);
            ch.Label = T(QuietLabel(m));
            choices.push_back(std::move(ch));
          }
          // The current value is matched by its decimal text: 30 minutes selects the choice with
          // the ID "30". A stored number outside kQuietPeriods, say 45, matches none of the
          // choices and stays stored until the user picks one.
          auto [id, changed] = kit::Select(c, title, choices, std::to_string(p.QuietAfterMinutes));
          int64_t minutes = 0;
          if (changed) {
            auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), minutes);
            // Stored only if from_chars used up the whole ID: "240" gives 240, while an empty ID
            // or "30x" would write nothing.
            if (ec == std::errc() && end == id.data() + id.size()) {
              logic::SidebarPrefsPatch q;
              q.QuietAfterMinutes = minutes;
              st->SetSidebarPrefs(q);
            }
          }
        });
      });
    });
    kit::SettingGroup(c, T("settings.sidebarRowsGroupLabel"), "", [&] {
      kit::SettingsCard(c, [&] {
        switchRow(c, "settings.sidebarMuxNamesTitle", T("settings.sidebarMuxNamesHint"), p.MuxNames, false,
                  [&](bool v) { patch(&P::MuxNames, v); });
        switchRow(c, "settings.sidebarAgentSubtitlesTitle", T("settings.sidebarAgentSubtitlesHint"), p.AgentSubtitles,
                  false, [&](bool v) { patch(&P::AgentSubtitles, v); });
        switchRow(c, "settings.sidebarContextUsedTitle", T("settings.sidebarContextUsedHint"), p.ContextUsed, false,
                  [&](bool v) { patch(&P::ContextUsed, v); });
      });
    });
  });
}

// Needs d_.Terminal, which body checks before calling. As on the sidebar page, the rows are drawn
// from one copy of the preferences and the changes go straight to the store.
void Sheet::terminal(ui::Context& c) {
  const auto& t = theme::Of(c);
  logic::TerminalPrefsStore* st = d_.Terminal;
  logic::TerminalPrefs p = st->Get();
  // Edits a single field inside the store's Set, so the rest of the record stays as the store
  // holds it, not as p saw it. The inner lambda refers to this call's member and v, so it is valid
  // only until Set returns.
  auto set = [st](auto member, bool v) { st->Set([&](logic::TerminalPrefs& q) { q.*member = v; }); };
  using P = logic::TerminalPrefs;
  stack(c, [&] {
    kit::SettingGroup(c, T("settings.terminalGroupLabel"), "", [&] {
      kit::SettingsCard(c, [&] {
        kit::SettingsRow(c, T("settings.terminalCursorLabel"), "", [&] {
          std::vector<kit::Choice> shapes;
          for (const CursorShape& s : kCursorShapes) {
            kit::Choice ch;
            ch.ID = std::string(s.id);
            ch.Label = T(s.labelKey);
            ch.Width = 36;
            // The control calls this with the ink to draw in, after this loop step has ended, so
            // the lambda owns copies of the width and height.
            ch.Content = [w = s.w, h = s.h](ui::Context& c, ui::Color ink) {
              ui::Column(c).Size(8, 15).AlignItems(ui::AlignCenter).Justify(ui::AlignEnd).Children([&] {
                ui::Box(c).Size(w, h).Radius({1}).Background(ink);
              });
            };
            shapes.push_back(std::move(ch));
          }
          auto [id, changed] = kit::SegmentedControl(c, shapes, p.CursorStyle, t.Accent);
          if (changed) st->Set([id = id](logic::TerminalPrefs& q) { q.CursorStyle = id; });
        });
        switchRow(c, "settings.terminalCursorBlinkTitle", "", p.CursorBlink, false,
                  [&](bool v) { set(&P::CursorBlink, v); });
        // Elsewhere the row is left out and the stored MacOptionIsMeta is not touched.
        if (d_.Apple)
          switchRow(c, "settings.terminalOptionMetaTitle", T("settings.terminalOptionMetaHint"), p.MacOptionIsMeta,
                    false, [&](bool v) { set(&P::MacOptionIsMeta, v); });
        switchRow(c, "desktopTerminal.copyOnSelectTitle", T("desktopTerminal.copyOnSelectHint"), p.CopyOnSelect, false,
                  [&](bool v) { set(&P::CopyOnSelect, v); });
      });
    });
    // The multiplexers' names are names, never translated.
    kit::SettingGroup(c, "Herdr", "", [&] {
      kit::SettingsCard(c, [&] {
        // Turning this on disables the next row from the following pass on. HideHerdrSidebar keeps
        // its stored value meanwhile and is shown again once pane streams are off.
        switchRow(c, "settings.herdrPaneStreamsTitle",
                  T("settings.herdrPaneStreamsHint") + " " + T("desktopTerminal.herdrPaneStreamsNote"),
                  p.HerdrPaneStreams, false, [&](bool v) { set(&P::HerdrPaneStreams, v); });
        // Control mode shows one pane; Herdr's sidebar is then not drawn.
        switchRow(c, "settings.hideHerdrSidebarTitle", T("settings.hideHerdrSidebarHint"),
                  !p.HerdrPaneStreams && p.HideHerdrSidebar, p.HerdrPaneStreams,
                  [&](bool v) { set(&P::HideHerdrSidebar, v); });
      });
    });
    kit::SettingGroup(c, "tmux", "", [&] {
      kit::SettingsCard(c, [&] {
        switchRow(c, "settings.tmuxPaneStreamsTitle", T("settings.tmuxPaneStreamsHint"), p.TmuxPaneStreams, false,
                  [&](bool v) { set(&P::TmuxPaneStreams, v); });
      });
    });
    kit::SettingGroup(c, "Vez", "", [&] {
      kit::SettingsCard(c, [&] {
        switchRow(c, "desktopTerminal.vezPaneStreamsTitle", T("desktopTerminal.vezPaneStreamsHint"), p.VezPaneStreams,
                  false, [&](bool v) { set(&P::VezPaneStreams, v); });
      });
    });
  });
}

}  // namespace nadro::screens::settings
