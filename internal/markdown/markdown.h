// Markdown text as a small document model made for drawing: a Doc is a list
// of Blocks, and the text of a paragraph or heading is a flat list of styled
// Runs. CommonMark with tables, strikethrough, task lists and bare links, plus
// math between dollar fences and visual directive lines.
//
// The model is plain data that nobody changes after ParseWith returns; it may
// be read from any thread, and texts may be parsed on any thread at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nadro::markdown {

// An immutable text shared by every run that carries it: a link's
// destination is stored once per Doc however many runs point at it.
class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(std::string s);
  std::string_view view() const { return p_ ? std::string_view(*p_) : std::string_view(); }
  operator std::string_view() const { return view(); }
  bool empty() const { return !p_ || p_->empty(); }
  size_t size() const { return p_ ? p_->size() : 0; }
  // The same stored copy (identity, not only equal text).
  bool SameAs(const SharedText& o) const { return p_ == o.p_; }
  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.p_ == b.p_ || a.view() == b.view();
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }

 private:
  std::shared_ptr<const std::string> p_;
};

using BlockKind = uint8_t;
namespace blockkind {
inline constexpr BlockKind Paragraph = 0, Heading = 1, List = 2, Quote = 3, Code = 4, ThematicBreak = 5,
                           Table = 6, Image = 7, Math = 8, Mermaid = 9, Visual = 10;
}

namespace style {
inline constexpr uint8_t Strong = 1, Emphasis = 2, Strikethrough = 4, Code = 8, Link = 16, Math = 32;
}

using Task = uint8_t;  // 0 not a task item, 1 open, 2 checked
using Align = uint8_t;  // 0 none, 1 left, 2 centre, 3 right

struct Run {
  std::string Text;
  uint8_t Style = 0;
  SharedText URL;
  bool operator==(const Run&) const = default;
};

struct Inline {
  std::vector<Run> Runs;
  bool Links = false;
  bool Math = false;
  bool operator==(const Inline&) const = default;
};

// The Text of all runs concatenated, styles and targets dropped.
std::string Plain(const Inline& in);

struct TableData {
  std::vector<markdown::Align> Align;
  std::vector<Inline> Header;
  std::vector<std::vector<Inline>> Rows;
  // The column count: the largest of the header's and every row's cells.
  int cols() const;
  bool operator==(const TableData&) const = default;
};

struct Block;

struct Item {
  std::vector<Block> Blocks;
  markdown::Task Task = 0;
  bool operator==(const Item&) const;
};

struct Block {
  BlockKind Kind = blockkind::Paragraph;
  int Level = 0;
  markdown::Inline Inline;
  std::string Code;
  std::string Lang;
  bool Ordered = false;
  int Start = 0;
  std::vector<Item> Items;
  std::vector<Block> Blocks;
  std::optional<TableData> Table;
  std::string Src;
  std::string Alt;
  bool operator==(const Block&) const;
};

struct Doc {
  std::vector<Block> Blocks;
};

// Parses a text; never fails. splitLinks is on only for the Markdown file
// preview: bare links are cut before characters that cannot end one.
Doc ParseWith(std::string_view text, bool splitLinks);

// A one-line plain form of the text, for row previews.
std::string PlainLine(std::string_view text);

// Visual directive lines ("::nadro-visual{file=\"...\" title=\"...\"}").
struct VisualRef {
  std::string File;
  std::string Title;
  bool operator==(const VisualRef&) const = default;
};
struct VisualLine {
  std::string File;
  std::string Title;
  bool Valid = false;
};
VisualLine ParseVisualLine(std::string_view line);
bool ValidVisualPath(std::string_view path);
std::string StripVisualLines(std::string_view text);
std::string isolateVisualLines(std::string_view text);

// The normalisation of an inline formula.
std::string trimMath(std::string_view content);
// The length of a bare link's label to keep.
size_t autolinkEnd(std::string_view label);

}  // namespace nadro::markdown
