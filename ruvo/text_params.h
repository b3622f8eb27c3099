// The text system's plain request values: a paragraph style, the styled
// spans of a rich text and the layout request (also the layout cache's key).
// Values only; shaping and layout stay in ruvo/internal/text.
#pragma once

#include <cstdint>
#include <string>

namespace ruvo::text {

struct Style {
  std::string Family;
  float Size = 0;
  int Weight = 0;
  bool Italic = false;
  float LineHeight = 0;
  float LetterSpacing = 0;
  std::string Features;
  std::string Lang;
  float TabSize = 0;
  float tabStop = 0;

  // Size, or 14 when it is 0 or less (or not a finite number).
  float FontSize() const;
  friend bool operator==(const Style&, const Style&) = default;
};

struct Span {
  int End = 0;
  std::string Family;
  float Size = 0;
  int Weight = 0;
  bool Italic = false;
  float LetterSpacing = 0;
  bool SpacingSet = false;
  std::string Features;
  std::string Lang;
  float ObjectWidth = 0, ObjectHeight = 0, ObjectDescent = 0;
  float BaselineShift = 0;
  float PaddingX = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// The layout request and cache key.
struct Params {
  std::string Text;
  ruvo::text::Style Style;
  float Width = 0;
  int MaxLines = 0;
  std::string Ellipsis;
  bool TruncateMiddle = false;
  bool NoWrap = false;
  uint8_t Align = 0;
  bool RTL = false;
  bool KeepSpaces = false;
  bool NoBreakWords = false;
  float Indent = 0;
  bool Justify = false;
  bool Balance = false;
  bool Pretty = false;
  std::string Spans;
  friend bool operator==(const Params&, const Params&) = default;
};

}  // namespace ruvo::text
