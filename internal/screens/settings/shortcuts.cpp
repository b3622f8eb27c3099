// The Shortcuts section: the editable bindings with their recorder, the
// reset buttons and the fixed shortcuts.
#include "internal/i18n/i18n.h"
#include "internal/kit/settings.h"
#include "internal/logic/shortcuts.h"
#include "internal/screens/settings/sheet.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::settings {

using i18n::T;
using theme::FS;
using ui::Color;
using ui::Element;

namespace {

// Modifier chips carry the Linux names whatever the platform flag says:
// the keys the user presses are Ctrl, Alt and Shift.
constexpr std::string_view kAlt = "Alt";
constexpr std::string_view kShift = "Shift";

// The keys that count as modifiers (ignored) when reading "no modifier".
constexpr ui::Modifiers kChordMods = ui::ModCommand | ui::ModControl | ui::ModOption | ui::ModShift;

bool customized(const logic::Bindings& b) {
  for (const auto& a : logic::ShortcutActions()) {
    auto it = b.find(a.Action);
    if (it != b.end() && !(it->second == a.Default)) return true;
  }
  return false;
}

// A text button in InkDim (InkMid while hovered). Hidden, it keeps its place
// but is not drawn, not listed and not clickable.
bool textButton(ui::Context& c, std::string_view label, float size, bool shown) {
  const auto& t = theme::Of(c);
  Element b = ui::ButtonBase(c).Shrink(0).Label(label).FocusRing(false);
  if (!shown) b.Invisible().IgnoreInput(true).TabStop(false);
  bool hovered = shown && b.Hovered();
  b.Children([&] { ui::Text(c, label).FontSize(FS(size)).SingleLine().TextColor(hovered ? t.InkMid : t.InkDim); });
  return shown && b.Clicked();
}

}  // namespace

std::string ChipsLabel(std::string_view action, const logic::Bindings& b) {
  std::string out(action);
  for (const auto& a : logic::ShortcutActions())
    if (a.Action == action) out = T(a.LabelKey);
  out += ": ";
  auto it = b.find(action);
  if (it != b.end())
    for (const std::string& part : logic::FormatChord(it->second)) out += part;
  return out;
}

std::vector<fixedShortcut> fixedShortcuts(bool apple) {
  const std::string mod(logic::MainModifierLabel()), alt(kAlt), shift(kShift);
  std::vector<fixedShortcut> out = {
      {{mod, "1…9"}, "desktopTabs.shortcutMachine"},
      {{mod, "1…9", "1…9"}, "desktopTabs.shortcutMachineTab"},
      {{mod, alt, "←"}, "desktopTabs.shortcutPrevInGroup"},
      {{mod, alt, "→"}, "desktopTabs.shortcutNextInGroup"},
      {{mod, alt, "↑"}, "desktopSidebar.shortcutPrevRow"},
      {{mod, alt, "↓"}, "desktopSidebar.shortcutNextRow"},
      {{mod, "T"}, "settings.shortcutNewHostTab"},
      {{mod, "W"}, "settings.shortcutCloseHostTab"},
  };
  if (apple) {
    out.push_back({{mod, "["}, "settings.shortcutBack"});
    out.push_back({{mod, "]"}, "settings.shortcutForward"});
  }
  out.push_back({{"esc"}, "settings.shortcutClosePreview"});
  out.push_back({{shift, "↵"}, "settings.shortcutNewline"});
  return out;
}

void Sheet::Record(ui::Modifiers mods, ui::KeyboardKey key) {
  if (recording_.empty() || !d_.Shortcuts) return;
  if (key == ui::keys::Escape && (mods & kChordMods) == 0) {
    // Cancels the recording; the same Escape must not close the sheet.
    recording_.clear();
    escTaken_ = true;
    return;
  }
  // Read with the build's key rules: the physical Ctrl key arrives as the
  // main modifier, so it records as one on every platform.
  auto chord = logic::ChordFromEvent(logic::KeyLikeFromUI(mods, key), logic::kMacKeys);
  if (!chord) return;
  if (!logic::IsBindableChord(*chord)) {
    problem_ = T("settings.shortcutNeedsMod", {{"mod", std::string(logic::MainModifierLabel())}});
    return;
  }
  auto bindings = d_.Shortcuts->Bindings();
  if (auto owner = logic::FindConflict(*bindings, recording_, *chord)) {
    problem_ = T("settings.shortcutConflict", {{"owner", T(owner->LabelKey)}});
    return;
  }
  d_.Shortcuts->SetBinding(recording_, *chord);
  problem_.clear();
  recording_.clear();
}

void Sheet::shortcuts(ui::Context& c) {
  const auto& t = theme::Of(c);
  auto bindings = d_.Shortcuts->Bindings();
  bool custom = customized(*bindings);
  stack(c, [&] {
    kit::SettingGroup(c, T("settings.shortcutEditableLabel"), "", [&] {
      kit::SettingsCard(c, [&] {
        for (const auto& a : logic::ShortcutActions()) shortcutRow(c, a.Action, a.LabelKey, *bindings);
      });
      ui::Row(c).Gap(12).Justify(ui::AlignSpaceBetween).AlignItems(ui::AlignStart).Children([&] {
        std::string hint;
        Color col = t.InkDim;
        if (!problem_.empty()) {
          hint = problem_;
          col = t.Danger;
        } else {
          hint = T(recording_.empty() ? "settings.shortcutEditHint" : "settings.shortcutRecordHint");
        }
        ui::Text(c, hint).FontSize(FS(11.5f)).TextColor(col).Shrink(1).MinWidth(0);
        if (textButton(c, T("settings.shortcutResetAll"), 11.5f, custom)) {
          d_.Shortcuts->ResetAllBindings();
          problem_.clear();
          recording_.clear();
        }
      });
    });
    kit::SettingGroup(c, T("settings.shortcutFixedLabel"), "", [&] {
      ui::Column(c).Children([&] {
        for (const fixedShortcut& f : fixedShortcuts(d_.Apple))
          ui::Row(c).Gap(12).PaddingY(6).AlignItems(ui::AlignCenter).Children([&] {
            // The chips name the Linux keys, which need the wider box.
            ui::Row(c).Width(160).Shrink(0).Children([&] { kit::KeyChips(c, f.keys, true); });
            ui::Text(c, T(f.labelKey)).FontSize(FS(12)).TextColor(t.InkMid);
          });
      });
    });
  });
}

void Sheet::shortcutRow(ui::Context& c, std::string_view action, std::string_view labelKey,
                        const logic::Bindings& b) {
  const auto& t = theme::Of(c);
  c.Key("shortcut:" + std::string(action));
  bool recordingThis = recording_ == action;
  logic::Chord current;
  if (auto it = b.find(action); it != b.end()) current = it->second;
  bool atDefault = false;
  for (const auto& a : logic::ShortcutActions())
    if (a.Action == action) atDefault = a.Default == current;
  // A long label wraps onto a second line rather than losing its end
  // beside the chord and its reset button.
  ui::Row(c)
      .MinHeight(40)
      .PaddingX(12)
      .PaddingY(4)
      .Gap(12)
      .Justify(ui::AlignSpaceBetween)
      .AlignItems(ui::AlignCenter)
      .Children([&] {
        ui::Text(c, T(labelKey)).FontSize(FS(12)).TextColor(t.Ink).Shrink(1).MinWidth(0);
        ui::Row(c).Shrink(0).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
          if (textButton(c, T("settings.shortcutReset"), 11, !atDefault && !recordingThis)) {
            d_.Shortcuts->SetBinding(action, std::nullopt);
            problem_.clear();
          }
          Element btn = ui::ButtonBase(c)
                            .Padding({2, 4})
                            .Radius({6})
                            .Label(ChipsLabel(action, b))
                            .FocusRing(true);
          if (recordingThis) {
            // A screen reader hears that the button listens; the chips drawn
            // inside are hidden under its label.
            btn.Border(1, t.Accent).Description(T("settings.shortcutRecording"));
            if (focusRec_) {
              btn.Focus();
              focusRec_ = false;
            }
            // Every key press goes to the recorder, and nothing is typed
            // anywhere while it listens.
            btn.HandleInput([this](const ui::InputEvent& ev) {
              switch (ev.Kind) {
                case ui::InputKeyDown:
                  Record(ev.Mods, ev.Key);
                  return true;
                case ui::InputText:
                case ui::InputCompose:
                  return true;
                default:
                  return false;
              }
            });
            btn.Children([&] { kit::Kbd(c, T("settings.shortcutRecording"), t.InkDim); });
          } else {
            if (btn.Hovered()) btn.Background(t.BgCard);
            btn.Children([&] { kit::KeyChips(c, logic::FormatChord(current), false); });
          }
          if (btn.Clicked()) {
            problem_.clear();
            if (recordingThis) {
              recording_.clear();
            } else {
              recording_ = std::string(action);
              focusRec_ = true;
            }
          }
        });
      });
}

}  // namespace nadro::screens::settings
