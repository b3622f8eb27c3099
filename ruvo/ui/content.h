// Content transitions of elements: the arithmetic of rolling changed
// characters of single-line text.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

namespace ruvo::ui {

// The bytes kept in place when text changes from old to neu: the common
// prefix and the common suffix after it, each shortened so that neither
// splits a character of neu.
std::pair<size_t, size_t> rollKept(std::string_view old, std::string_view neu);
// The number of characters (UTF-8 lead and ASCII bytes) before byte offset i.
size_t charsBefore(std::string_view s, size_t i);

}  // namespace ruvo::ui
