// How Markdown keeps file names and commands in their reading order when the
// text holds bidirectional controls. Prose keeps its controls; what they can
// reach stops at code and links: inline code is drawn in a left-to-right
// isolate and a link's text in a first-strong isolate, so an override before
// them cannot flip them, and the controls inside code (spans and blocks) and
// link texts are drawn as U+FFFD, so an override inside cannot either. The
// drawn text keeps one code point per code point of the source, and the
// added isolates are pads (drawn, never copied).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/markdown/markdown.h"

namespace nadro::markdown {

inline constexpr std::string_view kIsolateLTR = "\u2066";
inline constexpr std::string_view kIsolateFirstStrong = "\u2068";
inline constexpr std::string_view kIsolateEnd = "\u2069";

// text with each bidirectional control drawn as U+FFFD (invalid bytes as
// U+FFFD too, one for each), so offsets into it are offsets into text.
std::string NeutralBidi(std::string_view text);

// Whether the bidirectional algorithm could move anything in a paragraph of
// these runs: it holds a right-to-left letter, an Arabic digit or a
// bidirectional control. Only such paragraphs get isolates; without them
// every level is 0 anyway.
bool BidiSensitive(const RunList& runs);

// A paragraph as drawn: one text per run and the offsets (code points from
// the paragraph's start, ascending) of the characters drawn but not part of
// the runs' text; Lead[i] and Trail[i] count those before and after run
// i's own text.
struct DrawnInline {
  std::vector<std::string> Runs;
  std::vector<int> Pads;
  std::vector<int> Lead, Trail;
};
DrawnInline Drawn(const RunList& runs);

}  // namespace nadro::markdown
