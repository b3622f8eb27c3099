// Outside text (names, titles, errors from a host or a page) as screens show
// it: plain characters only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nadro::kit {

// Whether r is a character outside text may not bring to the screen: C0
// and C1 controls, DEL, the line and paragraph separators, and the
// bidirectional embeddings, overrides, isolates and marks (U+202E before
// "gnp.exe" would show it as "exe.png"). Every screen asks this one
// function, so a name reads the same wherever it is shown.
bool IsControl(char32_t r);

// Whether r is one of the bidirectional formatting characters IsControl
// holds back.
bool IsBidiControl(char32_t r);

// text without control characters (tabs and line breaks kept when
// keepSpace), invalid UTF-8 as U+FFFD, cut to at most cap bytes plus "…",
// never inside a UTF-8 sequence.
std::string WithoutControls(std::string_view text, size_t cap, bool keepSpace);

// A name, title or path as shown on one line: WithoutControls with the cap
// every name shares.
std::string Name(std::string_view text);

}  // namespace nadro::kit
