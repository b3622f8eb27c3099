// The benchmark's 2,000-character mixed paragraph (Latin, Arabic, CJK,
// emoji), shared by the Google Benchmark runs and the instruction-count
// driver so both measure the same text.
#pragma once

#include <string>
#include <vector>

namespace benchtext {

inline std::u16string paragraph() {
  const std::u16string parts[] = {
      u"The quick brown fox jumps over the lazy dog, and keeps going. ",
      u"مرحبا بالعالم، هذه فقرة عربية قصيرة. ",
      u"漢字と仮名が混じった文です。",
      u"Emoji 😀👍🏽 in line. ",
      u"Numbers 12,345.67 and more text to wrap across lines. ",
  };
  std::u16string s;
  for (size_t i = 0; s.size() < 2000; i++) s += parts[i % 5];
  s.resize(2000);
  if (s.back() >= 0xD800 && s.back() < 0xDC00) s.back() = u' ';
  return s;
}

inline std::vector<char32_t> runesOf(const std::u16string& text) {
  std::vector<char32_t> runes;
  for (size_t i = 0; i < text.size(); i++) {
    char16_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      runes.push_back(char32_t((c - 0xD800) * 0x400 + (text[i + 1] - 0xDC00) + 0x10000));
      i++;
    } else {
      runes.push_back(c);
    }
  }
  return runes;
}

}  // namespace benchtext
