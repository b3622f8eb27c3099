// Outside text (names, titles, errors from a host or a page) as screens show
// it: plain characters only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nadro::kit {

// text without control characters (tabs and line breaks kept when
// keepSpace), cut to at most cap bytes plus "…", never inside a UTF-8
// sequence.
std::string WithoutControls(std::string_view text, size_t cap, bool keepSpace);

}  // namespace nadro::kit
