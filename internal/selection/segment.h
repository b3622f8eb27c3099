// Unicode segmentation of a list of code points through ICU's break
// iterators (root locale): grapheme cluster starts and word segments
// (UAX #29) and line-break opportunities (UAX #14).
#pragma once

#include <string>
#include <vector>

namespace nadro::selection {

// n + 1 flags: set where a grapheme cluster starts, and at n.
std::vector<uint8_t> graphemeStarts(const std::u32string& runes);

struct breakAt {
  int pos = 0;  // code points before the opportunity
  bool mandatory = false;
};
// The opportunities after the start of the text, in order; the end of a
// non-empty text is one. Mandatory where the rules force a break (after
// BK, CR, LF and NL).
std::vector<breakAt> lineBreaks(const std::u32string& runes);

struct segment {
  int start = 0, end = 0;
  bool word = false;  // the segmentation counts it a word (letters, numbers, kana, ideographs)
};
std::vector<segment> wordSegments(const std::u32string& runes);

}  // namespace nadro::selection
