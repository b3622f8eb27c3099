// The family and style names of an OpenType or TrueType font file, read from
// its name table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nadro::store {

// The text of one name-table entry: the Windows Unicode English record, else
// any Unicode record, else a Mac Roman one; none when the file is not a font
// or has no such record.
std::optional<std::string> FontNameEntry(std::string_view font, int nameID);

struct FontNames {
  std::string Family;
  std::string Style;
};
// The family from entries 16 then 1, the style from 17 then 2, each the first
// that is not blank once trimmed; fallback names the family when neither is.
FontNames ReadFontNames(std::string_view font, std::string_view fallback);

}  // namespace nadro::store
