/*
 * Draws the controls of a settings page and reads their input in the same pass. A control builds
 * its button, picks colours from its arguments and the hover state, adds the children and then
 * asks whether it was clicked. Nothing is stored here: a result carries the new value with a
 * changed flag, or just the click, and the control shows the old value until the caller passes the
 * new one. Content comes in as callbacks run inside Children, so what they build lands in the
 * surrounding element; an empty callback is skipped.
 */
#include "internal/kit/settings.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>

#include "internal/icons/icons.h"
#include "internal/kit/tip.h"
#include "internal/theme/fonts.h"

namespace nadro::kit {

std::string upperCase(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  // The root locale makes the result the same on every machine: under Turkish rules, for example,
  // "i" would become a dotted capital.
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

Element SettingsCard(Context& c, const Build& content) {
  const auto& t = theme::Of(c);
  // Clip keeps the rows' backgrounds, such as a hover fill, inside the rounded corners.
  return ui::Column(c).Radius({6}).Border(1, t.Line).Clip().Dividers(1, t.LineSoft).Children([&] {
    if (content) content();
  });
}

Element Caption(Context& c, std::string_view text) {
  const auto& t = theme::Of(c);
  return ui::Text(c, upperCase(text)).FontSize(theme::FS(11)).FontWeight(400).LetterSpacing(0.275f).TextColor(t.InkDim);
}

// An empty title or hint adds no child at all, so no gap of 8 is left where it would have been.
Element SettingGroup(Context& c, std::string_view title, std::string_view hint, const Build& content) {
  const auto& t = theme::Of(c);
  return ui::Column(c).Gap(8).Children([&] {
    if (!title.empty()) Caption(c, title);
    if (content) content();
    if (!hint.empty()) ui::Text(c, hint).FontSize(theme::FS(11.5f)).TextColor(t.InkDim);
  });
}

namespace {

// MinWidth(0) with Shrink(1) lets this column become narrower than its text, so a long title or
// hint gives way instead of pushing the control out of the row.
void rowText(Context& c, std::string_view title, std::string_view hint) {
  const auto& t = theme::Of(c);
  ui::Column(c).MinWidth(0).Shrink(1).Gap(2).Children([&] {
    ui::Text(c, title).FontSize(theme::FS(12)).TextColor(t.Ink);
    if (!hint.empty()) ui::Text(c, hint).FontSize(theme::FS(11)).TextColor(t.InkDim);
  });
}

}  // namespace

// Height, padding and gap are the same as in SettingsSwitchRow, so both kinds of row line up in
// one card; change them together.
Element SettingsRow(Context& c, std::string_view title, std::string_view hint, const Build& control) {
  return ui::Row(c)
      .MinHeight(46)
      .Padding({8, 12})
      .Gap(12)
      .Justify(ui::AlignSpaceBetween)
      .AlignItems(ui::AlignCenter)
      .Children([&] {
        rowText(c, title, hint);
        if (control) control();
      });
}

// The knob keeps 2 points of track around it: off it spans 2 to 16, on it spans 16 to 30 of the
// 32. It takes no clicks itself; SettingsSwitchRow makes the whole row the button.
Element Switch(Context& c, bool on) {
  const auto& t = theme::Of(c);
  return ui::Box(c)
      .Size(32, 18)
      .Shrink(0)
      .Radius({9})
      .Background(on ? t.Accent : t.Ink.Alpha(0.15f))
      .Children([&] {
        ui::Box(c)
            .Size(14, 14)
            .Radius({7})
            .Absolute()
            .Top(2)
            .Left(on ? 16 : 2)
            .Background(t.BgCard)
            .Shadow(0, 1, 3, 0, Color(0, 0, 0, 26));
      });
}

std::pair<bool, bool> SettingsSwitchRow(Context& c, std::string_view title, std::string_view hint, bool on,
                                        bool disabled) {
  const auto& t = theme::Of(c);
  Element b = ui::ButtonBase(c)
                  .MinHeight(46)
                  .Padding({8, 12})
                  .Gap(12)
                  .Justify(ui::AlignSpaceBetween)
                  .AlignItems(ui::AlignCenter)
                  .Role(ui::RoleSwitch)
                  .Label(title)
                  .Checked(on)
                  .Disabled(disabled)
                  .FocusRing(false)
                  .Shrink(1);
  // The label names the switch; the hint drawn beside it would be hidden
  // from assistive technology under that label.
  if (!hint.empty()) b.Description(hint);
  // Being disabled is tested first, so a disabled row is dimmed and never shows the hover fill.
  if (disabled)
    b.Opacity(0.4f);
  else if (b.Hovered())
    b.Background(t.Ink.Alpha(0.02f));
  b.Children([&] {
    rowText(c, title, hint);
    Switch(c, on);
  });
  // The new value is only reported, not kept: a caller that ignores it sees the switch stay as it
  // was.
  if (!disabled && b.Clicked()) return {!on, true};
  return {on, false};
}

// Returns the clicked choice's ID. A click on the segment already selected is reported as well, so
// true means "clicked", not "different"; without a click the ID is empty and only the flag tells.
std::pair<std::string, bool> SegmentedControl(Context& c, const std::vector<Choice>& choices,
                                              std::string_view selected, Color activeInk) {
  const auto& t = theme::Of(c);
  std::pair<std::string, bool> result{"", false};
  ui::Row(c).Shrink(0).Gap(3).Padding({3}).Radius({999}).Background(t.Ink.Alpha(0.05f)).Children([&] {
    for (const Choice& ch : choices) {
      Element b = ui::ButtonBase(c).Height(24).Radius({12}).Label(ch.Label).FocusRing(false);
      if (ch.Width > 0)
        b.Width(ch.Width);
      else
        b.PaddingX(10);
      bool isSel = ch.ID == selected;
      b.AccessSelected(isSel);
      Color ink;
      if (isSel) {
        ink = activeInk;
        b.Background(t.BgCard).Shadow(0, 1, 2, 0, Color(0, 0, 0, 13));
      } else {
        ink = b.Hovered() ? t.InkMid : t.InkDim;
      }
      b.Children([&] {
        // Custom content is handed the ink worked out above, so it follows selection and hover
        // just as the plain label does.
        if (ch.Content)
          ch.Content(c, ink);
        else
          ui::Text(c, ch.Label).FontSize(theme::FS(11.5f)).TextColor(ink).SingleLine();
      });
      // The tooltip gives the label also where Content draws something else in its place.
      TooltipKeys(c, b, ch.Label, {});
      if (b.Clicked()) result = {ch.ID, true};
    }
  });
  return result;
}

std::pair<std::string, bool> Select(Context& c, std::string_view label, const std::vector<Choice>& choices,
                                    std::string_view selected) {
  const auto& t = theme::Of(c);
  // A current value none of the choices has (a stored value no longer
  // offered) shows as itself, with nothing checked in the menu.
  std::string shown(selected);
  // The loop does not stop at a match: if two choices share an ID, the last one's label is shown,
  // and the menu below checks both.
  for (const Choice& ch : choices)
    if (ch.ID == selected) shown = ch.Label;
  std::pair<std::string, bool> result{"", false};
  Element b = ui::ButtonBase(c)
                  .MaxWidthPercent(65)
                  .MinWidth(0)
                  .Gap(6)
                  .Padding({6, 8})
                  .Radius({6})
                  .Border(1, t.Line)
                  .Background(t.BgCard)
                  .Label(label)
                  .FocusRing(false);
  b.Children([&] {
    ui::Text(c, shown).FontSize(theme::FS(12)).TextColor(t.Ink).SingleLine().Ellipsis("…").MinWidth(0).Shrink(1);
    Icon(c, icons::ChevronDown, 10, t.InkDim);
  });
  std::string sel(selected);
  // choices and result are captured by reference, so the callback has to run before Select
  // returns; a pick written later would not reach the caller.
  b.Menu([&choices, sel, &result](ui::Menu& m) {
    std::string group;
    for (size_t i = 0; i < choices.size(); i++) {
      const Choice& ch = choices[i];
      // A heading starts wherever the group differs from the choice before, so choices of one
      // group must be adjacent or its heading appears again. Groups "", "A", "A", "B" give a plain
      // item, then a separator and heading A with two items, then a separator and heading B.
      // Headings are disabled items and cannot be picked.
      if (ch.Group != group) {
        if (i > 0) m.Separator();
        if (!ch.Group.empty()) m.Item(ch.Group).Disabled(true);
        group = ch.Group;
      }
      ui::MenuItem& it = m.Item(ch.Label).Checked(ch.ID == sel);
      if (it.Chosen()) result = {ch.ID, true};
    }
  });
  return result;
}

namespace {

// Draws one round button of the Stepper and returns whether it was clicked in this build; a
// disabled one neither lights up nor reports a click.
bool stepButton(Context& c, std::string_view label, const icons::Icon& glyph, bool disabled) {
  const auto& t = theme::Of(c);
  Element b = ui::ButtonBase(c).Size(28, 24).Radius({12}).Label(label).Disabled(disabled).FocusRing(false);
  bool hovered = !disabled && b.Hovered();
  if (hovered) b.Background(t.Ink.Alpha(0.06f));
  Color ink = disabled ? t.InkDim.Alpha(0.6f) : hovered ? t.Ink : t.InkMid;
  b.Children([&] { Icon(c, glyph, 13, ink); });
  return !disabled && b.Clicked();
}

}  // namespace

std::pair<int, bool> Stepper(Context& c, int value, int min, int max, int step,
                                 std::string_view suffix, std::string_view decreaseLabel,
                                 std::string_view increaseLabel) {
  const auto& t = theme::Of(c);
  std::pair<int, bool> result{value, false};
  // Widening before the addition keeps value + delta from overflowing, and the clamp brings the
  // sum back into int range. With value 95, step 10 and max 100 the sum 105 becomes 100. The order
  // matters: max is applied last.
  auto moved = [&](int64_t delta) {
    int64_t v = int64_t(value) + delta;
    v = std::max(v, int64_t(min));
    v = std::min(v, int64_t(max));
    result = {int(v), true};
  };
  ui::Row(c).Shrink(0).Padding({3}).Radius({999}).Background(t.Ink.Alpha(0.05f)).AlignItems(ui::AlignCenter).Children([&] {
    // A button is disabled once value is at or past its bound. A value outside the range can still
    // be brought back: 120 with max 100 and step 10 goes to 110 and is clamped to 100.
    if (stepButton(c, decreaseLabel, icons::Minus, value <= min)) moved(-int64_t(step));
    // The fixed width and equal-width digits keep the plus button from moving while the number
    // changes under the pointer.
    ui::Text(c, fmt::format("{}{}", value, suffix))
        .Width(40)
        .TextAlign(ui::AlignCenter)
        .Font("JetBrains Mono")
        .FontSize(theme::FS(12))
        .TextColor(t.Ink)
        .FontFeatures({"tnum"})
        .SingleLine();
    if (stepButton(c, increaseLabel, icons::Plus, value >= max)) moved(int64_t(step));
  });
  return result;
}

// An outlined button: hover brightens the border and the text together. hovered is false while
// disabled, so a disabled pill keeps its resting colours and is only dimmed.
bool Pill(Context& c, std::string_view label, bool disabled) {
  const auto& t = theme::Of(c);
  Element b = ui::ButtonBase(c).Height(28).PaddingX(12).Radius({8}).Label(label).Disabled(disabled).FocusRing(false);
  bool hovered = !disabled && b.Hovered();
  b.Border(1, hovered ? t.LineFrame : t.Line);
  if (disabled) b.Opacity(0.4f);
  b.Children([&] { ui::Text(c, label).FontSize(theme::FS(11.5f)).SingleLine().TextColor(hovered ? t.Ink : t.InkMid); });
  return !disabled && b.Clicked();
}

// A filled button that shows its states through opacity alone: 0.6 disabled, 0.9 hovered.
// AlignStart keeps it at its own width where a column would stretch its children.
bool AccentButton(Context& c, std::string_view label, bool disabled) {
  const auto& t = theme::Of(c);
  Element b = ui::ButtonBase(c)
                  .AlignSelf(ui::AlignStart)
                  .Padding({5, 12})
                  .Radius({8})
                  .Background(t.Accent)
                  .Label(label)
                  .Disabled(disabled)
                  .FocusRing(false);
  if (disabled)
    b.Opacity(0.6f);
  else if (b.Hovered())
    b.Opacity(0.9f);
  b.Children([&] {
    ui::Text(c, label).FontSize(theme::FS(12)).FontWeight(theme::FW(600)).SingleLine().TextColor(t.BgDeep);
  });
  return !disabled && b.Clicked();
}

// Returns true on a click, also on the row of the page already shown.
bool NavItem(Context& c, const SVGPtr& icon, std::string_view label, bool active, bool dot,
             std::string_view dotHint) {
  const auto& t = theme::Of(c);
  Element b = ui::ButtonBase(c).Padding({6, 8}).Gap(10).Radius({6}).Justify(ui::AlignStart).Label(label).FocusRing(false);
  if (dot && !dotHint.empty()) b.Description(dotHint);
  // The shown page's row is selected for assistive technology, the others
  // selectable.
  b.AccessSelected(active);
  Color text = t.InkMid, ink = t.InkDim;
  // The active look is chosen before hover is asked, so the shown page's row does not change under
  // the pointer.
  if (active) {
    b.Background(t.Ink.Alpha(0.07f));
    text = t.Ink;
    ink = t.AccentDim;
  } else if (b.Hovered()) {
    b.Background(t.Ink.Alpha(0.04f));
    text = t.Ink;
  }
  b.Children([&] {
    Icon(c, icon, 14, ink);
    // Grow(1) gives the label the spare width, which puts the dot at the row's right end.
    ui::Text(c, label).FontSize(theme::FS(12)).SingleLine().TextColor(text).Grow(1);
    if (dot) Dot(c, 6, t.Accent);
  });
  return b.Clicked();
}

void SheetFrame(Context& c, const Build& nav, std::string_view title, ui::Role titleRole, ui::ScrollState* scroll,
                float pageGap, const Build& page) {
  const auto& t = theme::Of(c);
  ui::Row(c).Fill().AlignItems(ui::AlignStretch).Children([&] {
    ui::Column(c)
        .Width(168)
        .Shrink(0)
        .Gap(2)
        .Padding({10})
        .Background(t.Ink.Alpha(0.02f))
        .BorderWidth({0, 1, 0, 0})
        .BorderColor(t.LineSoft)
        .Children([&] {
          if (nav) nav();
        });
    // Without MinWidth(0) a wide page could hold this column open beyond the space left by the
    // navigation.
    ui::Column(c).Grow(1).Shrink(1).MinWidth(0).Children([&] {
      ui::Text(c, title)
          .FontSize(theme::FS(13))
          .FontWeight(theme::FW(500))
          .TextColor(t.Ink)
          .Padding({12, 20})
          .BorderWidth({0, 0, 1, 0})
          .BorderColor(t.LineSoft)
          .Role(titleRole);
      // The title sits outside the scroll and stays in place. MinHeight(0) lets the scroll area be
      // lower than its content, so a long page scrolls instead of stretching the sheet.
      ui::Scroll(c).Grow(1).Shrink(1).MinHeight(0).TrackScroll(scroll).Children([&] {
        ui::Column(c).Padding({16, 20}).Gap(pageGap).Children([&] {
          if (page) page();
        });
      });
    });
  });
}

// MinWidth makes chips for single letters equally wide; longer key names widen theirs.
Element Kbd(Context& c, std::string_view key, Color color) {
  const auto& t = theme::Of(c);
  return ui::Row(c)
      .MinWidth(22)
      .Padding({2, 6})
      .Radius({4})
      .Border(1, t.Line)
      .Background(t.Ink.Alpha(0.04f))
      .Center()
      .Children([&] { ui::Text(c, key).Font("system-ui").FontSize(theme::FS(11)).SingleLine().TextColor(color); });
}

// Draws one chip per key in the given order; dimming is set on the row, so it fades borders and
// fills along with the text. An empty list leaves an empty row.
Element KeyChips(Context& c, const std::vector<std::string>& keys, bool dimmed) {
  const auto& t = theme::Of(c);
  Element r = ui::Row(c).Shrink(0).Gap(4).AlignItems(ui::AlignCenter);
  if (dimmed) r.Opacity(0.6f);
  return r.Children([&] {
    for (const std::string& k : keys) Kbd(c, k, t.InkMid);
  });
}

}  // namespace nadro::kit
