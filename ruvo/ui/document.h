// The text of an editor split into paragraphs at "\n", with conversions
// between rune, byte and UTF-16 offsets, word and grapheme-cluster steps and
// per-paragraph cache slots for the text area's layouts and heights.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvo/internal/rope/rope.h"
#include "ruvo/internal/text/text.h"
#include "ruvo/ui/text_buffer.h"

namespace ruvo::ui {

struct paragraph {
  // Start as rune, byte and UTF-16 offsets (plain mode only).
  int64_t rune = 0, byte = 0, units = 0;
  // Cache slot of the text area: the layout, the composition laid out with
  // it, its style key and its measured height (<= 0 unmeasured).
  text::LayoutPtr layout;
  std::string compose;
  std::string spans;
  float h = 0;
  void clearSlot() {
    layout.reset();
    compose.clear();
    spans.clear();
    h = 0;
  }
};

// Plain mode keeps one string and an explicit paragraph index; snapshot
// mode reads a rope and keeps only the cache slots.
struct buffer {
  std::string s;
  int64_t n = 0, units = 0;
  std::vector<paragraph> paras = std::vector<paragraph>(1);
  uint64_t version = 0;
  bool indexed = false;
  rope::NodePtr root;

  void set(std::string_view text);
  void setSnapshot(const TextSnapshot& snap);
  std::string string() const;
  int64_t start(int64_t i) const;
  // (rune, byte) where paragraph i + 1 begins, or the end of the text.
  std::pair<int64_t, int64_t> next(int64_t i) const;
  int64_t para(int64_t r) const;
  int64_t byteOf(int64_t r) const;
  int64_t utf16At(int64_t r) const;
  int64_t runeAtUTF16(int64_t u) const;
  std::string slice(int64_t a, int64_t b) const;
  std::string text(int64_t i) const;
  // Replaces runes [a, b): the first affected paragraph, copies of the
  // records replaced and how many paragraphs now stand in their place.
  struct replaced {
    int64_t first = 0;
    std::vector<paragraph> old;
    int64_t count = 1;
  };
  replaced replace(int64_t a, int64_t b, std::string_view text);
  int64_t nextWord(int64_t r) const;
  int64_t prevWord(int64_t r) const;
  std::pair<int64_t, int64_t> wordAt(int64_t r) const;
  char32_t runeAt(int64_t r) const;
  int64_t byteLen() const { return indexed ? (root ? root->sum.Bytes : 0) : int64_t(s.size()); }

 private:
  void resetParas(size_t count);
  // The rune at byte i and its size; the rune before byte i and its size.
  std::pair<char32_t, int> decodeAt(int64_t i) const;
  std::pair<char32_t, int> decodeBefore(int64_t i) const;
  bool asciiPara(int64_t i) const;
};

// UTF-16 units of a UTF-8 text; an invalid byte counts one unit.
int64_t countUnits(std::string_view text);

// Grapheme-cluster boundaries of one paragraph, cached until the paragraph
// or the buffer version changes.
struct graphemes {
  text::Boundaries b;
  std::vector<char32_t> runes;
  std::vector<int> bounds;
  int64_t para = -1;
  uint64_t version = 0;
  bool valid = false;

  const std::vector<int>& of(const buffer& buf, int64_t i);
  int64_t next(const buffer& buf, int64_t r);
  int64_t prev(const buffer& buf, int64_t r);
};

// Fenwick trees of measured paragraph heights and unmeasured counts.
struct heights {
  std::vector<double> measured;
  std::vector<int32_t> unknown;
  double est = 0;

  int64_t count() const { return measured.empty() ? 0 : int64_t(measured.size()) - 1; }
  void reset(const std::vector<paragraph>& paras);
  // Content offset of the top of paragraph i.
  double top(int64_t i) const;
  // Paragraph i measured h after old (<= 0: not measured before; h <= 0:
  // the measurement is dropped).
  void update(int64_t i, float old, float h);
  int64_t at(double y) const;
  // The measured heights of all paragraphs and how many are unmeasured.
  std::pair<double, int64_t> sums() const;
};

}  // namespace ruvo::ui
