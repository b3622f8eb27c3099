// Node side record and value types of text input, selection and drag and drop.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "ruvo/platform_types.h"
#include "ruvo/text_params.h"
#include "ruvo/transfer/transfer.h"
#include "ruvo/ui/theme.h"

namespace ruvo::ui {

struct node;
struct state;
struct engine;
struct editor;

// A styled range of a text input: Start and End are rune offsets; a Color
// with alpha 0 and a Weight of 0 leave the text's own.
struct TextRange {
  int Start = 0, End = 0;
  ui::Color Color;
  int Weight = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// A span of selected static text: the element, its text and the rune range.
struct SelectedText {
  uint64_t ID = 0;
  std::string Text;
  int Start = 0, End = 0;
  friend bool operator==(const SelectedText&, const SelectedText&) = default;
};

// (start, end) or (anchor, caret) of a selection.
using TextSpan = std::pair<int, int>;
// Where a value drag that met no target ended, and whether one did.
using MissedDrag = std::pair<Point, bool>;
// Data dropped on a data-drop target, and whether any was.
using DroppedData = std::pair<transfer::Drop, bool>;

using CopyDataFunc = std::function<transfer::Data(const std::vector<SelectedText>&)>;

// A key offered to a text input's OnTextKey function; usable only while that
// function runs.
class TextKey {
 public:
  platform::Key Key = 0;
  platform::Modifiers Mods = 0;
  // The whole document.
  std::string Text() const;
  // Replaces the document (not limited by MaxLength); the key counts as used.
  void SetText(std::string_view s) const;

  editor* ed = nullptr;
  uint64_t seq = 0;
};

// The line layout of an editor, for gutters drawn beside it. Lines are the
// document's paragraphs.
class TextLines {
 public:
  int Count() const;
  float Top(int i) const;
  float Height() const;
  int At(float y) const;
  std::vector<int> Rows(int i) const;
  void AppendRows(std::vector<int>& out, int i) const;

  // The editor tracked, or null (it clears when the editor goes).
  std::shared_ptr<editor*> ed;

 private:
  float lineHeight() const;
};

// A rich-text span: text and its style.
struct SpanShadow {
  float x = 0, y = 0, blur = 0;
  ui::Color color;
  friend bool operator==(const SpanShadow&, const SpanShadow&) = default;
};
struct Span {
  std::string Text{};
  std::string Font{};
  float Size = 0;
  int Weight = 0;
  bool Italic = false;
  ui::Color Color{};
  bool Underline = false, WavyUnderline = false, DottedUnderline = false, Strikethrough = false;
  ui::Color DecorationColor{};
  float DecorationThickness = 0, UnderlineOffset = 0;
  ui::Color Background{};
  float Radius = 0, PaddingX = 0, PaddingY = 0;
  float LetterSpacing = 0;
  bool NoLetterSpacing = false;
  std::string Features{}, Lang{};
  float ObjectWidth = 0, ObjectHeight = 0, ObjectDescent = 0;
  float BaselineShift = 0;
  SpanShadow Shadow{};
  // Filled when inline child elements become spans.
  bool solid = false, offsetSet = false;
  float strokeWidth = 0;
  ui::Color strokeColor{};
  bool strokeSet = false, shadowSet = false, colorSet = false, decoColorSet = false;
  friend bool operator==(const Span&, const Span&) = default;
};

// The joined text and encoded styles of a rich text, kept in its state.
struct spanCache {
  std::string text;
  std::vector<text::Span> styles;
  std::string key;
  bool paints = false;
  // The buffer inline children's runs are merged into.
  std::vector<Span> inlineRuns;
  // The joined text of spans (reused while the texts are the same).
  const std::string& join(const std::vector<Span>& spans);
  // Brings styles, key and paints up to date with spans.
  void update(const std::vector<Span>& spans);
};
// The text system's records of spans, with running rune ends.
std::vector<text::Span> textSpans(const std::vector<Span>& spans);

// A measured span list and its layout request.
struct measuredSpans {
  std::vector<Span> spans;
  text::Params p;
};

// What a data drag from an element carries.
struct dataSource {
  std::function<transfer::Data()> fn;
  transfer::DragOptions opts;
};

// A value a drag source may give instead of its value: the drag carries
// value and shows n in its badge.
struct countedDrag {
  std::any value;
  int64_t n = 0;
};

// A value drag inside the window.
struct valueDrag {
  bool active = false;
  uint64_t source = 0;
  node* from = nullptr;
  std::any value;
  // The press point inside the source, local.
  float offX = 0, offY = 0;
  uint64_t over = 0;
  bool canceled = false, native = false;
  // Items dragged, for the badge.
  int64_t count = 0;
};

// State fields of drags and drops, cleared whenever the element is built.
void clearDragFields(state* st);

}  // namespace ruvo::ui
