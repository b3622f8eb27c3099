// Small view builders shared by the rail's tabs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/screens/rail/rail.h"

namespace nadro::screens::rail {

// A danger-tinted row with a warning triangle and the text.
ui::Element warning(ui::Context& c, std::string_view text);
// A section's upper-cased title with an optional detail at the right.
void sectionHead(ui::Context& c, std::string_view title, std::string_view detail,
                 const std::function<void()>& extra, float bottom);
ui::Element dimLine(ui::Context& c, std::string_view text, ui::Color color);
std::string errText(const base::Error& err);
// Outside text as shown: control characters removed, at most 256 bytes.
std::string plain(std::string_view text);
// A destructive menu row behind "⌫": confirmed first, then tried; its texts
// are the translations of the keys given.
kit::MenuItem dangerItem(std::string key, std::string_view label, std::string_view confirm, std::string_view failed,
                         kit::SVGPtr icon, std::function<void(std::function<void(base::Error)> finish)> run);
// A small bordered mono tag.
ui::Element kindTag(ui::Context& c, std::string_view text);

}  // namespace nadro::screens::rail
