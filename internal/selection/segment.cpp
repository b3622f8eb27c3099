/*
 * Turns code points into UTF-16, lets a break iterator kept per thread walk them, and maps each
 * boundary back to a code-point index. Each call sets its own text before moving the iterator, and
 * falls back to a plain answer when ICU could not make one.
 */
#include "internal/selection/segment.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/unistr.h>

#include <memory>

namespace nadro::selection {

namespace {

// The text in UTF-16 and, for every UTF-16 index up to its length, the
// code-point index it lies in.
struct utf16 {
  icu::UnicodeString s;
  std::vector<int> cp;
  explicit utf16(const std::u32string& runes) {
    cp.reserve(runes.size() + 1);
    for (size_t i = 0; i < runes.size(); i++) {
      char32_t r = runes[i];
      // Replaced one for one, so invalid values don't shift the indices after them.
      if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
      s.append(UChar32(r));
      cp.push_back(int(i));
      // A surrogate pair fills two units: "a" then U+1F1EB gives cp {0, 1, 1, 2}.
      if (r > 0xFFFF) cp.push_back(int(i));
    }
    // The iterators also stop at the text's end, which needs an entry here.
    cp.push_back(int(runes.size()));
  }
};

enum class kind { grapheme, word, line };

// One iterator of each kind per thread, made on first use.
icu::BreakIterator* iter(kind k) {
  thread_local std::unique_ptr<icu::BreakIterator> its[3];
  auto& it = its[int(k)];
  if (!it) {
    UErrorCode err = U_ZERO_ERROR;
    icu::Locale root = icu::Locale::getRoot();
    switch (k) {
      case kind::grapheme: it.reset(icu::BreakIterator::createCharacterInstance(root, err)); break;
      case kind::word: it.reset(icu::BreakIterator::createWordInstance(root, err)); break;
      case kind::line: it.reset(icu::BreakIterator::createLineInstance(root, err)); break;
    }
    // A failed iterator stays null, so the next call tries again.
    if (U_FAILURE(err)) it.reset();
  }
  return it.get();
}

}  // namespace

std::vector<uint8_t> graphemeStarts(const std::u32string& runes) {
  size_t n = runes.size();
  std::vector<uint8_t> out(n + 1, 0);
  out[n] = 1;
  if (n == 0) return out;
  icu::BreakIterator* it = iter(kind::grapheme);
  if (!it) {
    std::fill(out.begin(), out.end(), 1);
    return out;
  }
  utf16 u(runes);
  // The iterator refers to the string without copying it, so u must outlive the loop.
  it->setText(u.s);
  for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) out[size_t(u.cp[size_t(p)])] = 1;
  return out;
}

std::vector<breakAt> lineBreaks(const std::u32string& runes) {
  std::vector<breakAt> out;
  if (runes.empty()) return out;
  icu::BreakIterator* it = iter(kind::line);
  // Without an iterator the whole text is one line, ended by a mandatory break.
  if (!it) return {{int(runes.size()), true}};
  utf16 u(runes);
  it->setText(u.s);
  // Skips the boundary at 0, which is no opportunity.
  it->first();
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) {
    int32_t st = it->getRuleStatus();
    bool hard = st >= UBRK_LINE_HARD && st < UBRK_LINE_HARD_LIMIT;
    out.push_back({u.cp[size_t(p)], hard});
  }
  return out;
}

std::vector<segment> wordSegments(const std::u32string& runes) {
  std::vector<segment> out;
  if (runes.empty()) return out;
  icu::BreakIterator* it = iter(kind::word);
  if (!it) return out;
  utf16 u(runes);
  it->setText(u.s);
  int32_t prev = it->first();
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; prev = p, p = it->next()) {
    int32_t st = it->getRuleStatus();
    // The status describes the segment ending at p: "ab cd" gives {0, 2, true}, {2, 3, false}, {3,
    // 5, true}.
    out.push_back({u.cp[size_t(prev)], u.cp[size_t(p)], st >= UBRK_WORD_NONE_LIMIT});
  }
  return out;
}

}  // namespace nadro::selection
