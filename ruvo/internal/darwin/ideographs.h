// CJK radicals that a font draws with the glyph of a unified ideograph:
// the repair of printed PDFs replaces such radicals in a font's text map.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ruvo::darwin {

// For the font of that PostScript name, each of the code points whose
// glyph a CJK Unified Ideograph (U+4E00..U+9FFF, then Extension A) also
// has, mapped to the first such ideograph. Null when the font is missing
// (or replaced by another) or no code point is in the Basic Multilingual
// Plane.
std::unique_ptr<std::map<uint32_t, uint32_t>> RadicalIdeographs(const std::string& postScriptName,
                                                                const std::vector<uint32_t>& codePoints);

}  // namespace ruvo::darwin
