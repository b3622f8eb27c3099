// Tooltips in the card colours of the theme, with a row of key chips when
// the thing has a shortcut, and inline key-cap hints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/kit/basic.h"
#include "internal/logic/shortcuts.h"

namespace nadro::kit {

// Tip placement: side 0 below, 1 above, 2 to the left (other values:
// below); alignment 0 start, 1 centre, 2 end (other values: start).
inline constexpr int TipBelow = 0, TipAbove = 1, TipLeft = 2;
inline constexpr int AlignStartTip = 0, AlignCentreTip = 1, AlignEndTip = 2;

// Sets e's accessible description to text and shows TipCard after 500 ms
// of hover, hidden for the rest of a hover once e was pressed; never when
// off is set or the text is empty.
void ShortcutTip(Context& c, const Element& e, std::string_view text, const std::vector<std::string>& keys,
                 int side, int align, bool off);
// The tip card attached to e in the overlay, as a tooltip pointer hits
// pass through.
Element TipCard(Context& c, const Element& e, std::string_view text, const std::vector<std::string>& keys,
                int side, int align);
// Styles and fills card as a tip card.
void tipCard(Context& c, const Element& card, std::string_view text, const std::vector<std::string>& keys);
// The toolkit's tooltip on e, drawn as a tip card below it; only the
// description when text is empty.
Element TooltipKeys(Context& c, const Element& e, std::string_view text, const std::vector<std::string>& keys);
Element Tooltip(Context& c, const Element& e, std::string_view text);
// An inline key cap.
Element HintKey(Context& c, std::string_view label);
// One key cap per display part of the chord (FormatChord).
Element ChordHint(Context& c, const logic::Chord& chord);

}  // namespace nadro::kit
