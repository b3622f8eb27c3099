// Small text helpers of the cards: outside text made plain, the monospace
// family, and the first n code points of a text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/theme/fonts.h"

namespace nadro::screens::chatcards {

using theme::kMono;

// Agent or daemon text as shown: control characters removed (line breaks
// kept when keepLines, tabs become spaces), cut to at most cap bytes on a
// code point.
std::string plain(std::string_view text, bool keepLines, size_t cap = 16384);

// The first n code points of text (invalid bytes count one each).
std::string_view firstRunes(std::string_view text, size_t n);

}  // namespace nadro::screens::chatcards
