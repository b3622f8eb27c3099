// A laid-out text for applications that draw and edit text themselves:
// caret, hit-test, selection and cluster questions in UTF-16 offsets (the
// input method's unit). Every operation holds the layout's own lock, so one
// TextLayout may be used from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvo/internal/platform/surface.h"
#include "ruvo/internal/text/text.h"
#include "ruvo/ui/node.h"
#include "ruvo/ui/theme.h"

namespace ruvo::ui {

// A line of a TextLayout: its box, baseline, ascent, descent, its UTF-16
// range and whether it runs right to left.
struct TextLine {
  ui::Rect Rect;
  float Baseline = 0, Ascent = 0, Descent = 0;
  int64_t Start = 0, End = 0;
  bool RTL = false;
  friend bool operator==(const TextLine&, const TextLine&) = default;
};

// An inline object's character (UTF-16 offset) and its box.
struct TextObject {
  int64_t Index = 0;
  ui::Rect Rect;
  friend bool operator==(const TextObject&, const TextObject&) = default;
};

class TextLayout {
 public:
  // The caret (x, y, width 1, line height) at the cluster boundary at or
  // before offset; affinity 1 is upstream.
  ui::Rect CaretAt(int64_t offset, uint8_t affinity) const;
  ui::Rect Caret(int64_t offset) const { return CaretAt(offset, 0); }
  // The position nearest (x, y), exact when the point lies on the text.
  std::pair<int64_t, bool> PositionAt(float x, float y) const;
  int64_t IndexAt(float x, float y) const { return PositionAt(x, y).first; }
  // One visual caret stop left (direction < 0) or right (> 0), on to the
  // neighbouring line past the line's edge.
  std::pair<int64_t, uint8_t> MoveCaret(int64_t offset, uint8_t affinity, int direction) const;
  // The logical ranges the visual selection between two carets covers.
  std::vector<platform::TextRange> SelectionRanges(int64_t a, uint8_t aAffinity, int64_t b,
                                                   uint8_t bAffinity) const;
  // The rectangles highlighting the ranges, in order.
  std::vector<ui::Rect> SelectionRects(const std::vector<platform::TextRange>& ranges) const;
  std::vector<TextLine> Lines() const;
  std::vector<TextObject> Objects() const;
  std::pair<float, float> Size() const;
  int64_t PreviousBoundary(int64_t offset) const;
  int64_t NextBoundary(int64_t offset) const;

  // The engine's layout and the spans it was made with (for painting).
  text::LayoutPtr engineLayout() const;
  std::vector<Span> spansForPaint() const;

 private:
  friend std::shared_ptr<TextLayout> newTextLayout(text::System&, std::string_view, const text::Style&,
                                                   std::vector<Span>, float);
  // The rune at a UTF-16 offset, snapped to a cluster boundary toward the
  // end or the start.
  int runeAt(int64_t offset, bool towardEnd) const;
  int64_t unitsOf(int rune) const;

  mutable std::mutex mu;
  text::LayoutPtr l;
  std::vector<int64_t> units;
  std::vector<int> boundaries;
  std::vector<Span> spans;
};

// Lays text out in style with spans (their texts joined must be text, else
// they are ignored) wrapping at width (0: no wrapping).
std::shared_ptr<TextLayout> NewTextLayout(std::string_view text, const text::Style& style, std::vector<Span> spans,
                                          float width);
// The same through a given text system.
std::shared_ptr<TextLayout> newTextLayout(text::System& sys, std::string_view text, const text::Style& style,
                                          std::vector<Span> spans, float width);

}  // namespace ruvo::ui
