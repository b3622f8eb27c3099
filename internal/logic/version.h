// Version comparison of daemon and app version texts.
#pragma once

#include <string_view>

namespace nadro::logic {

// Whether current is older than minimum: "dev" never is; a leading "v" is
// ignored; up to three dot-separated parts compare as integers (leading
// digits count, read as signed 64-bit; a missing part is 0); a part that is
// not a number or is out of range makes the answer no.
bool IsVersionBehind(std::string_view current, std::string_view minimum);

}  // namespace nadro::logic
