// The controls of the settings and host sheets: cards, groups and captions
// frame a page; rows and switches fill it; segmented choices, selects,
// steppers and buttons sit inside rows. Every control is stateless: the
// caller passes the value each frame and stores what the result reports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/kit/basic.h"

namespace nadro::kit {

// One option of SegmentedControl or Select.
struct Choice {
  std::string ID;     // reported when chosen
  std::string Label;  // shown, tooltip and accessibility label
  std::function<void(Context&, Color ink)> Content;  // SegmentedControl only
  float Width = 0;    // fixed width in a SegmentedControl; ≤ 0: by content
  std::string Group;  // Select's heading; empty: none
};

using Build = std::function<void()>;

Element SettingsCard(Context& c, const Build& content);
Element SettingGroup(Context& c, std::string_view title, std::string_view hint, const Build& content);
// The text upper-cased (full Unicode case mapping).
Element Caption(Context& c, std::string_view text);
Element SettingsRow(Context& c, std::string_view title, std::string_view hint, const Build& control);
// (new value, changed): a click anywhere on the row flips on. The hint is
// also the row's accessibility description.
std::pair<bool, bool> SettingsSwitchRow(Context& c, std::string_view title, std::string_view hint, bool on,
                                        bool disabled);
// A display-only switch.
Element Switch(Context& c, bool on);

std::pair<std::string, bool> SegmentedControl(Context& c, const std::vector<Choice>& choices,
                                              std::string_view selected, Color activeInk);
// A drop-down of the choices through the toolkit's menu; the pick is
// reported in the build after the user's choice. A selected ID that no
// choice has is shown as it is.
std::pair<std::string, bool> Select(Context& c, std::string_view label, const std::vector<Choice>& choices,
                                    std::string_view selected);
// (clamp(value ± step, min, max), true) after a click on a step button,
// added in 64 bits so that no sum overflows; max wins when min > max.
std::pair<int, bool> Stepper(Context& c, int value, int min, int max, int step,
                                 std::string_view suffix, std::string_view decreaseLabel,
                                 std::string_view increaseLabel);

bool Pill(Context& c, std::string_view label, bool disabled);
bool AccentButton(Context& c, std::string_view label, bool disabled);
// The dot is told to assistive technology by dotHint, the row's
// accessibility description while the dot shows.
bool NavItem(Context& c, const SVGPtr& icon, std::string_view label, bool active, bool dot,
             std::string_view dotHint = {});

// The two columns of a sheet, filling the parent: the navigation column
// (168 wide, a faint fill and a rule on its right) built by nav, and the
// body: the title over a rule, its accessibility role titleRole, then the
// page in a scroll kept in *scroll, padded, its children pageGap apart.
void SheetFrame(Context& c, const Build& nav, std::string_view title, ui::Role titleRole, ui::ScrollState* scroll,
                float pageGap, const Build& page);

Element Kbd(Context& c, std::string_view key, Color color);
Element KeyChips(Context& c, const std::vector<std::string>& keys, bool dimmed);

// The upper-case form of text (full Unicode case mapping).
std::string upperCase(std::string_view text);

}  // namespace nadro::kit
