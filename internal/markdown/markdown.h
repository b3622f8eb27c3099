// Markdown text as a small document model made for drawing: a Doc is a list
// of Blocks, and the text of a paragraph or heading is a flat list of styled
// Runs. CommonMark with tables, strikethrough, task lists and bare links, plus
// math between dollar fences and visual directive lines.
//
// The model is plain data that nobody changes after ParseWith returns; it may
// be read from any thread, and texts may be parsed on any thread at once.
#pragma once

#include <atomic>
#include <bit>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nadro::markdown {

// An immutable text shared by every run that carries it: a link's
// destination is stored once per Doc however many runs point at it. One
// pointer wide (a block carries several), to a count and the bytes; a text
// of up to kInPlace bytes is kept in the pointer's place instead (a formula
// or a language word costs no allocation), so a view of it lasts as long as
// that object rather than as long as any copy.
class SharedText {
 public:
  static constexpr size_t kInPlace = 7;
  SharedText() = default;
  explicit SharedText(std::string_view s);
  SharedText(const SharedText& o) noexcept : w_(o.w_) {
    if (Rep* p = rep()) p->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& o) noexcept : w_(o.w_) { o.w_ = 0; }
  SharedText& operator=(const SharedText& o) noexcept {
    SharedText c(o);
    std::swap(w_, c.w_);
    return *this;
  }
  SharedText& operator=(SharedText&& o) noexcept {
    std::swap(w_, o.w_);
    return *this;
  }
  ~SharedText() {
    if (rep()) release();
  }

  std::string_view view() const {
    if (w_ & kSmall) return std::string_view(reinterpret_cast<const char*>(&w_) + 1, (w_ & 0xFF) >> 1);
    const Rep* p = rep();
    return p ? std::string_view(p->bytes(), p->size) : std::string_view();
  }
  operator std::string_view() const { return view(); }
  bool empty() const { return size() == 0; }
  size_t size() const {
    if (w_ & kSmall) return (w_ & 0xFF) >> 1;
    const Rep* p = rep();
    return p ? p->size : 0;
  }
  // The same stored copy (identity, not only equal text); texts kept in
  // place are the same when equal.
  bool SameAs(const SharedText& o) const { return w_ == o.w_; }
  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.w_ == b.w_ || a.view() == b.view();
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }

 private:
  struct Rep {
    std::atomic<size_t> refs;
    size_t size;
    const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
  };
  // The address of the Rep (aligned, so its low bit is clear), or, with
  // the low bit set, the length times two in the lowest byte and the bytes
  // after it (the lowest byte comes first in memory).
  static_assert(std::endian::native == std::endian::little && sizeof(uintptr_t) == 8);
  static constexpr uintptr_t kSmall = 1;
  Rep* rep() const { return w_ & kSmall ? nullptr : reinterpret_cast<Rep*>(w_); }
  void release() noexcept;
  uintptr_t w_ = 0;
};

// One value kept on the heap, or none: a part of a record that most records
// lack costs a pointer there. Copies are deep; equal when both are absent or
// both values are equal.
template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(T v) : p_(std::make_unique<T>(std::move(v))) {}
  Boxed(const Boxed& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  Boxed& operator=(T v) {
    p_ = std::make_unique<T>(std::move(v));
    return *this;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T& emplace() {
    p_ = std::make_unique<T>();
    return *p_;
  }
  friend bool operator==(const Boxed& a, const Boxed& b) {
    return a.p_ && b.p_ ? *a.p_ == *b.p_ : !a.p_ && !b.p_;
  }

 private:
  std::unique_ptr<T> p_;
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

// A run as its Inline holds it: the text and the target are the Inline's,
// valid while it is unchanged.
struct Run {
  std::string_view Text;
  uint8_t Style = 0;
  const SharedText& URL;
  friend bool operator==(const Run& a, const Run& b) {
    return a.Text == b.Text && a.Style == b.Style && a.URL == b.URL;
  }
};

// An iterator over a list whose elements are made by its operator[].
template <class List, class Value>
class IndexIterator {
 public:
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  IndexIterator(const List* l, size_t i) : l_(l), i_(i) {}
  Value operator*() const { return (*l_)[i_]; }
  IndexIterator& operator++() {
    i_++;
    return *this;
  }
  bool operator==(const IndexIterator& o) const { return i_ == o.i_; }

 private:
  const List* l_;
  size_t i_;
};

// The runs of an Inline, packed: their texts one after another in one
// string; for each run where its text ends, its style and whether it has a
// target; and the targets, each with the first run from which it holds. A
// run costs eight bytes besides its text, so a long paragraph of short runs
// stays a few times its source. A list of one short run without a target
// (a word, a cell, an item) is kept in place, with no allocation; longer
// lists live on the heap.
class RunList {
 public:
  RunList() = default;
  RunList(std::initializer_list<Run> runs);
  RunList(const RunList& o);
  RunList(RunList&& o) noexcept : mode_(o.mode_), style_(o.style_) {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    o.mode_ = kEmpty;
  }
  RunList& operator=(const RunList& o);
  RunList& operator=(RunList&& o) noexcept;
  ~RunList() {
    if (mode_ == kBig) dropBig();
  }

  size_t size() const { return mode_ == kBig ? big()->recs.size() : mode_ == kEmpty ? 0 : 1; }
  bool empty() const { return size() == 0; }
  Run operator[](size_t i) const {
    if (mode_ != kBig) return Run{std::string_view(raw_, mode_ - kSmall0), style_, none()};
    const Big& g = *big();
    size_t b = i ? g.recs[i - 1].end : 0;
    return Run{std::string_view(g.text).substr(b, g.recs[i].end - b), g.recs[i].style, url(i)};
  }
  Run at(size_t i) const;
  Run front() const { return (*this)[0]; }
  Run back() const { return (*this)[size() - 1]; }

  using iterator = IndexIterator<RunList, Run>;
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

  void push_back(const Run& r);
  // Adds text to the end of the last run.
  void AppendToLast(std::string_view t);
  void pop_back();
  // Room for runs runs of text bytes in all.
  void reserve(size_t runs, size_t text);

  friend bool operator==(const RunList& a, const RunList& b);

 private:
  struct Rec {
    uint32_t end;
    uint8_t style;
    bool linked;
  };
  struct Target {
    uint32_t from;  // the first run it is the target of
    SharedText url;
  };
  struct Big {
    std::string text;
    std::vector<Rec> recs;
    // A new one where a linked run's target changes; most texts have none.
    std::vector<Target> targets;
  };
  static const SharedText& none();
  const SharedText& url(size_t i) const;
  Big* big() const {
    Big* g;
    std::memcpy(&g, raw_, sizeof g);
    return g;
  }
  // Moves what is kept in place to the heap.
  Big& toBig();
  void dropBig() noexcept;
  static void appendText(std::string& to, std::string_view t);

  // Empty, one run of mode_ - kSmall0 bytes in raw_ (style style_), or a
  // Big whose address is in raw_.
  static constexpr uint8_t kEmpty = 0, kSmall0 = 1, kBig = 255;
  // Twelve bytes of byte alignment, so that an Inline is fourteen and a
  // paragraph's block 16.
  static constexpr size_t kInPlace = 10;
  char raw_[kInPlace] = {};
  uint8_t mode_ = kEmpty;
  uint8_t style_ = 0;
};

// Links comes first: a Block tells its text from its other kinds' fields
// by that byte, which a bool keeps at 0 or 1.
struct Inline {
  bool Links = false;
  bool Math = false;
  RunList Runs;
  bool operator==(const Inline&) const = default;
};
static_assert(sizeof(Inline) == 14 && alignof(Inline) == 1);

// The Text of all runs concatenated, styles and targets dropped.
std::string Plain(const Inline& in);

// The cells of one table row, read in place.
class TableRow {
 public:
  TableRow() = default;
  TableRow(const Inline* cells, size_t n) : p_(cells), n_(n) {}
  TableRow(const std::vector<Inline>& cells) : p_(cells.data()), n_(cells.size()) {}
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const Inline& operator[](size_t i) const { return p_[i]; }
  const Inline& at(size_t i) const;
  const Inline* begin() const { return p_; }
  const Inline* end() const { return p_ + n_; }

 private:
  const Inline* p_ = nullptr;
  size_t n_ = 0;
};

// A table's body rows: their cells one after another in one list, and
// where each row's cells end, so that a row costs no allocation of its
// own; while every row has as many cells as the first, not even that.
class TableRows {
 public:
  size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  TableRow operator[](size_t i) const {
    if (ends_.empty()) return {cells_.data() + i * width_, width_};
    size_t b = i ? ends_[i - 1] : 0;
    return {cells_.data() + b, ends_[i] - b};
  }
  TableRow at(size_t i) const;
  TableRow front() const { return (*this)[0]; }
  TableRow back() const { return (*this)[size() - 1]; }

  using iterator = IndexIterator<TableRows, TableRow>;
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

  // Adds a cell to the row being made, and ends that row.
  void AddCell(Inline cell) { cells_.push_back(std::move(cell)); }
  void EndRow();
  void push_back(std::vector<Inline> row);
  // Room for rows rows of cells cells in all.
  void reserve(size_t rows, size_t cells);
  void clear();
  friend bool operator==(const TableRows& a, const TableRows& b);

 private:
  std::vector<Inline> cells_;
  // Empty while every row has width_ cells.
  std::vector<uint32_t> ends_;
  uint32_t width_ = 0;
  uint32_t rows_ = 0;
  size_t rowsRoom_ = 0;
};

struct TableData {
  std::vector<markdown::Align> Align;
  std::vector<Inline> Header;
  TableRows Rows;
  // The column count: the largest of the header's and every row's cells.
  int cols() const;
  bool operator==(const TableData&) const = default;
};

struct Block;
// Slots for the sole blocks of a parse's quotes, in slabs that live as long
// as a block in them does (Block::poolSoleBlock).
class BlockPool;

// The blocks of a list item: a single one is kept in place (most items
// hold one paragraph), more in a list of their own.
class BlockList {
 public:
  BlockList() = default;
  BlockList(const BlockList& o);
  BlockList(BlockList&& o) noexcept;
  BlockList& operator=(const BlockList& o);
  BlockList& operator=(BlockList&& o) noexcept;
  ~BlockList() {
    if (state_ != kEmpty) destroy();
  }

  size_t size() const;
  bool empty() const { return state_ == kEmpty; }
  const Block* data() const;
  Block* data();
  const Block* begin() const { return data(); }
  const Block* end() const;
  const Block& operator[](size_t i) const;
  const Block& at(size_t i) const;
  const Block& front() const;
  const Block& back() const;
  operator std::span<const Block>() const;

  void push_back(Block b);
  void reserve(size_t n);
  // Gives back the room that is not used.
  void shrink_to_fit();
  friend bool operator==(const BlockList& a, const BlockList& b);

 private:
  void destroy() noexcept;
  void take(BlockList& o) noexcept;
  Block* one();
  const Block* one() const;
  std::vector<Block>* many() const {
    std::vector<Block>* v;
    std::memcpy(&v, buf_, sizeof v);
    return v;
  }
  void setMany(std::vector<Block>* v) { std::memcpy(buf_, &v, sizeof v); }
  static constexpr uint8_t kEmpty = 0, kOne = 1, kMany = 2;
  // A Block (16 bytes) or the address of a vector of them.
  alignas(8) unsigned char buf_[16];
  uint8_t state_ = kEmpty;
};

struct Item {
  // The task state goes in the list's unused tail: an item is 24 bytes.
  [[no_unique_address]] BlockList Blocks;
  markdown::Task Task = 0;
  bool operator==(const Item&) const;
};
static_assert(sizeof(Item) == 24);

namespace detail {
inline const Inline kNoInline{};
}  // namespace detail

// A block: its kind, and the text of paragraphs and headings (Level is a
// heading's). The fields of the other kinds are kept apart (Parts), their
// address in the bytes a text would take, so a block costs 16 bytes and a
// paragraph or a heading no allocation besides its runs.
struct alignas(8) Block {
  BlockKind Kind = blockkind::Paragraph;
  uint8_t Level = 0;

  // Paragraphs and headings: the text; empty for the other kinds.
  const markdown::Inline& Inline() const {
    return hasInline() ? *inl() : detail::kNoInline;
  }
  // Code, math and mermaid: the text, and code's language.
  const SharedText& Code() const;
  const SharedText& Lang() const;
  // Lists.
  bool Ordered() const;
  int Start() const;
  const std::vector<Item>& Items() const;
  // Quotes.
  std::span<const Block> Blocks() const;
  // Tables; null for the other kinds.
  const TableData* Table() const;
  // Images and visuals: the source and the alternative text or title.
  const SharedText& Src() const;
  const SharedText& Alt() const;

  // The fields above for whoever makes a block, by kind, each made at first
  // use (in place of another kind's, which goes).
  struct CodeParts;
  struct ListParts;
  struct QuoteParts;
  struct ImageParts;
  markdown::Inline& text();
  CodeParts& code();
  ListParts& list();
  QuoteParts& quote();
  TableData& table();
  ImageParts& image();
  // A quote of one block moves that block to a slot of pool, so that it
  // costs its 16 bytes and no allocation of its own; any other block is
  // left as it is. Copies of the quote keep their block in their own parts.
  void poolSoleBlock(BlockPool& pool);

  Block() noexcept { new (s_) markdown::Inline(); }
  Block(const Block& o);
  Block(Block&& o) noexcept : Kind(o.Kind), Level(o.Level) { take(o); }
  Block& operator=(const Block& o);
  Block& operator=(Block&& o) noexcept;
  ~Block() {
    if (hasInline()) inl()->~Inline();
    else dropOwned();
  }

  bool operator==(const Block&) const;

 private:
  // The kind of the parts a block has, the first byte of each.
  enum class PartsKind : uint8_t { Code, List, Quote, Table, Image };
  struct PartsHead {
    PartsKind kind;
  };
  template <class P>
  P& partsOf(PartsKind k);
  template <class P>
  const P* partsIf(PartsKind k) const {
    PartsHead* p = parts();
    return p && p->kind == k ? static_cast<const P*>(p) : nullptr;
  }

  // s_ holds an Inline, whose first byte (a bool) is 0 or 1; or, with
  // kParts in that byte, the address of the parts at kAddr; or, with
  // kPooled, the address of a quote's sole block in a pool's slab at
  // kAddr and its slot in the slab at kSlot.
  static constexpr unsigned char kParts = 0xFE, kPooled = 0xFD;
  static constexpr size_t kSlot = 2, kAddr = 6;  // kAddr + 2: the block's offset 8
  bool hasInline() const { return s_[0] != kParts && s_[0] != kPooled; }
  markdown::Inline* inl() { return std::launder(reinterpret_cast<markdown::Inline*>(s_)); }
  const markdown::Inline* inl() const { return std::launder(reinterpret_cast<const markdown::Inline*>(s_)); }
  void* addr() const {
    void* p;
    std::memcpy(&p, s_ + kAddr, sizeof p);
    return p;
  }
  PartsHead* parts() const { return s_[0] == kParts ? static_cast<PartsHead*>(addr()) : nullptr; }
  const Block* pooled() const { return s_[0] == kPooled ? static_cast<const Block*>(addr()) : nullptr; }
  // Ends what s_ holds (its Inline, parts or pooled block), leaving raw bytes.
  void clear() noexcept;
  void dropOwned() noexcept;
  // Takes o's contents into this block's raw bytes; o holds an empty text.
  void take(Block& o) noexcept {
    if (o.hasInline()) {
      new (s_) markdown::Inline(std::move(*o.inl()));
      return;
    }
    std::memcpy(s_, o.s_, sizeof s_);
    new (o.s_) markdown::Inline();
  }
  void setParts(PartsHead* p) noexcept;
  // A pooled block goes back into parts of this block's own.
  void unpool();
  unsigned char s_[14];
  struct TableParts;
};

struct Block::CodeParts : PartsHead {
  SharedText Code;
  SharedText Lang;
};
struct Block::ListParts : PartsHead {
  bool Ordered = false;
  int Start = 0;
  std::vector<Item> Items;
};
// The blocks of a quote while it is made, of a copy, or of one with more
// than one (a parsed quote's sole block is in its parse's pool).
struct Block::QuoteParts : PartsHead {
  BlockList Blocks;
};
struct Block::TableParts : PartsHead {
  TableData Table;
};
struct Block::ImageParts : PartsHead {
  SharedText Src;
  SharedText Alt;
};

namespace detail {
inline const SharedText kNoText;
inline const std::vector<Item> kNoItems;
}  // namespace detail

inline const SharedText& Block::Code() const {
  auto* p = partsIf<CodeParts>(PartsKind::Code);
  return p ? p->Code : detail::kNoText;
}
inline const SharedText& Block::Lang() const {
  auto* p = partsIf<CodeParts>(PartsKind::Code);
  return p ? p->Lang : detail::kNoText;
}
inline bool Block::Ordered() const {
  auto* p = partsIf<ListParts>(PartsKind::List);
  return p && p->Ordered;
}
inline int Block::Start() const {
  auto* p = partsIf<ListParts>(PartsKind::List);
  return p ? p->Start : 0;
}
inline const std::vector<Item>& Block::Items() const {
  auto* p = partsIf<ListParts>(PartsKind::List);
  return p ? p->Items : detail::kNoItems;
}
inline std::span<const Block> Block::Blocks() const {
  if (const Block* b = pooled()) return {b, 1};
  auto* p = partsIf<QuoteParts>(PartsKind::Quote);
  return p ? std::span<const Block>(p->Blocks) : std::span<const Block>();
}
inline const TableData* Block::Table() const {
  auto* p = partsIf<TableParts>(PartsKind::Table);
  return p ? &p->Table : nullptr;
}
inline const SharedText& Block::Src() const {
  auto* p = partsIf<ImageParts>(PartsKind::Image);
  return p ? p->Src : detail::kNoText;
}
inline const SharedText& Block::Alt() const {
  auto* p = partsIf<ImageParts>(PartsKind::Image);
  return p ? p->Alt : detail::kNoText;
}

static_assert(sizeof(Block) == 16 && alignof(Block) == 8);

inline size_t BlockList::size() const { return state_ == kMany ? many()->size() : state_; }
inline const Block* BlockList::one() const { return std::launder(reinterpret_cast<const Block*>(buf_)); }
inline Block* BlockList::one() { return std::launder(reinterpret_cast<Block*>(buf_)); }
inline const Block* BlockList::data() const { return state_ == kMany ? many()->data() : one(); }
inline Block* BlockList::data() { return state_ == kMany ? many()->data() : one(); }
inline const Block* BlockList::end() const { return data() + size(); }
inline const Block& BlockList::operator[](size_t i) const { return data()[i]; }
inline const Block& BlockList::front() const { return data()[0]; }
inline const Block& BlockList::back() const { return data()[size() - 1]; }
inline BlockList::operator std::span<const Block>() const { return {data(), size()}; }

struct Doc {
  std::vector<Block> Blocks;
  // A number no other parse was given (0 for a document not parsed): what
  // was made from the document can be known again by it.
  uint64_t Serial = 0;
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
// The same, taking the text: unchanged, it is returned without a copy.
std::string isolateVisualLines(std::string&& text);

// The normalisation of an inline formula.
std::string trimMath(std::string_view content);
// The length of a bare link's label to keep.
size_t autolinkEnd(std::string_view label);

}  // namespace nadro::markdown
