// The settings sheet's constant tables: its sections in display order and
// the label keys of sidebar quiet periods, window glass styles and sound
// variants.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/icons/icons.h"

namespace nadro::screens::settings {

// The id of a settings section ("appearance", "general", ...).
using Section = std::string;

struct SectionInfo {
  std::string_view ID;
  std::string_view LabelKey;  // names the list entry and the body's header
  icons::Icon Glyph;
};

// The seven sections in display order. Built on first use, after the icon
// set exists.
const std::vector<SectionInfo>& Sections();
// The label key of a section; "common.settings" for an id not in the table.
std::string_view SectionLabelKey(std::string_view id);

// Label keys; the empty key for a value the table does not have.
std::string_view QuietLabel(int minutes);
std::string_view GlassStyleLabel(std::string_view style);
std::string_view SoundVariantLabel(std::string_view variant);

}  // namespace nadro::screens::settings
