// A CommonMark parser with the table, strikethrough, task-list and autolink
// extensions, open to block and inline parsers of its user. Block parsers and
// inline parsers are tried by priority, lower first; the core constructs are
// parsers on the same scale (setext heading 100, thematic break 200, list
// 300, indented code 500, ATX heading 600, fenced code 700, block quote 800,
// HTML block 900, table 950; code span 100, link 200, autolink 300, raw HTML
// 400, emphasis and strikethrough 500, bare links 900).
//
// A Parser is configured once and then only read, so several parses may run
// at the same time. Nothing recurses on the depth of the input: containers
// nest at most MaxContainerDepth deep, and every walk is iterative.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/markdown/node.h"

namespace nadro::markdown {

inline constexpr int MaxContainerDepth = 64;

// Per-parse values by key; keys are allocated once at start-up.
using ContextKey = int;
ContextKey NewContextKey();

class Context {
 public:
  void* Get(ContextKey k) const;
  void Set(ContextKey k, void* v);

 private:
  std::vector<void*> vals_;
};

class BlockParsing;
class InlineParsing;

// The line reader the block parsers see.
class Reader {
 public:
  // The current line without its line ending, and its source segment.
  std::string_view Line() const;
  Segment LineSegment() const;
  // Byte offset within the line, and the column it stands at.
  int Offset() const { return offset_; }
  int Column() const { return column_; }
  // The first non-blank byte's offset, its column, and the indentation
  // (columns from the current column to it).
  int FirstNonBlank() const { return nextNonspace_; }
  int FirstNonBlankColumn() const { return nextNonspaceColumn_; }
  int Indent() const { return indent_; }
  bool Blank() const { return blank_; }
  // Spaces of a tab partly consumed by the last column advance.
  bool PartiallyConsumedTab() const { return partialTab_; }
  int Peek(int at) const;  // byte at line offset, or -1

  // Advances count bytes, or count columns (splitting tabs) when columns.
  void Advance(int count, bool columns = false);
  void AdvanceToFirstNonBlank();
  void AdvanceToEnd();
  // The rest of the line from the current offset as a segment, with the
  // padding of a partly consumed tab.
  Segment Rest() const;

  struct Position {
    int offset, column;
    bool partialTab;
  };
  Position Save() const { return {offset_, column_, partialTab_}; }
  void Restore(Position p);
  void FindNextNonspace();

 private:
  friend class BlockParsing;
  std::string_view source_;
  uint32_t lineStart_ = 0;
  std::string_view line_;
  int offset_ = 0, column_ = 0;
  int nextNonspace_ = 0, nextNonspaceColumn_ = 0, indent_ = 0;
  bool blank_ = false, partialTab_ = false;
};

// The block parsing state offered to block parsers.
struct BlockContext {
  BlockParsing& parsing;
  Reader& reader;
  Context& context;
  Arena& arena;
  // The innermost matched container (Open) and the current tip.
  Node* Container() const;
  Node* Tip() const;
  // Closes blocks left unmatched by this line and adds a child block of the
  // container (closing containers that cannot hold it).
  Node* AddChild(NodeKind k, int offset);
  void AddLine(Node* n, Segment s);
  void Finalize(Node* n);
  int ContainerDepth() const;
};

class BlockParser {
 public:
  enum class OpenState { None, Children, NoChildren };
  enum class ContinueState { Close, Children, NoChildren, LineDone };
  virtual ~BlockParser() = default;
  // Bytes that may begin the block (at the first non-blank); empty for any.
  virtual std::string_view Trigger() const = 0;
  virtual int Priority() const = 0;
  virtual OpenState Open(BlockContext& bc) = 0;
  // Called for each line while the block is open and its parents matched.
  virtual ContinueState Continue(Node* n, BlockContext& bc) = 0;
  virtual void Close(Node* n, BlockContext& bc) = 0;
  virtual bool CanInterruptParagraph() const = 0;
  virtual bool CanAcceptIndentedLine() const = 0;
  // The node kinds this parser continues and closes.
  virtual NodeKind Kind() const = 0;
  // A leaf that takes lines raw (no block starts are looked for inside).
  virtual bool AcceptsLines() const { return false; }
};

// A block parser whose trigger, priority, kind and flags are fixed when it
// is made. Unless overridden, a block closes at the next line (a one-line
// leaf such as a heading) and closing it does nothing.
class FixedBlockParser : public BlockParser {
 public:
  struct Traits {
    std::string_view trigger;
    int priority = 0;
    NodeKind kind = 0;
    bool interruptsParagraph = false;
    bool acceptsIndentedLine = false;
    bool acceptsLines = false;
  };
  explicit FixedBlockParser(const Traits& t) : traits_(t) {}
  std::string_view Trigger() const final { return traits_.trigger; }
  int Priority() const final { return traits_.priority; }
  ContinueState Continue(Node*, BlockContext&) override { return ContinueState::Close; }
  void Close(Node*, BlockContext&) override {}
  bool CanInterruptParagraph() const final { return traits_.interruptsParagraph; }
  bool CanAcceptIndentedLine() const final { return traits_.acceptsIndentedLine; }
  NodeKind Kind() const final { return traits_.kind; }
  bool AcceptsLines() const final { return traits_.acceptsLines; }

 private:
  Traits traits_;
};

// The inline parsing state offered to inline parsers: the inline text of one
// paragraph, heading or cell, lines joined by "\n", and the position in it.
class InlineContext {
 public:
  std::string_view Text() const;
  int Pos() const;
  void SetPos(int p);
  Context& context();
  Arena& arena();
  // A text node over [from, to) of the inline text (within one line).
  Node* MakeText(int from, int to);
  // For a run of `c` of length n at pos: the position of the next run of
  // exactly n at or after from, or -1; runs are remembered, never rescanned.
  int FindRun(char c, int from, int n);

 private:
  friend class InlineParsing;
  friend class CoreInline;
  explicit InlineContext(InlineParsing& p) : p_(p) {}
  InlineParsing& p_;
};

class InlineParser {
 public:
  virtual ~InlineParser() = default;
  virtual std::string_view Trigger() const = 0;
  virtual int Priority() const = 0;
  // A node for the text at the position (which it then moves past), or
  // nullptr leaving the position as it was.
  virtual Node* Parse(InlineContext& ic) = 0;
};

// One parse's result: the tree, the bytes it reads from, and its arena.
struct Tree {
  std::string Source;
  std::unique_ptr<Arena> Nodes;
  Node* Root = nullptr;
  std::unique_ptr<Context> Ctx;
};

// Takes the inline nodes of a long text while it is parsed, as they become
// final, so that they are never all held at once: the reader keeps what it
// makes of them and the parse reuses their nodes.
class InlineSink {
 public:
  virtual ~InlineSink() = default;
  // The children of block from `from` on are final and nothing refers to
  // them (a task box before them stays). The sink reads a first part of
  // them and returns the first node it leaves (nullptr: it read them all);
  // those it read are then taken out of the tree and reused.
  virtual Node* Take(Node* block, Node* from, std::string_view source) = 0;

  // A sink that reads the tree itself says so: the parse then hands it each
  // block of a container (the document, a quote, an item) as soon as the
  // block is closed (Closed), and each item of a list as it closes, before
  // the container or list; the sink has each text's inlines parsed as it
  // comes to the text and gives back what it has read, so the parse never
  // holds the whole tree, nor a whole long quote or list. Link reference
  // definitions may come after their uses: a document that may hold one
  // is first read for them alone (its blocks are made and given back at
  // once), and that first reading also counts the children of the
  // containers and lists that have many, and the rows of long tables.
  // What is left at the end comes to Read.
  virtual bool ReadsTree() const { return false; }
  class Texts {
   public:
    // Parses the inlines of a paragraph, heading or table cell; call once
    // per text, in document order.
    virtual void Parse(Node* text) = 0;
    // Gives back an unlinked subtree that nothing points into any more.
    virtual void Free(Node* subtree) = 0;
    // A table's body rows wait as its Lines, one a row; this makes the
    // next of them into a row node appended to the table, or returns
    // nullptr when none is left. Call for one table at a time.
    virtual Node* NextRow(Node* table) = 0;

   protected:
    ~Texts() = default;
  };
  virtual void Read(Node* doc, std::string_view source, Texts& texts) {
    (void)doc, (void)source, (void)texts;
  }
  // A closed block of a container, or a closed item of a list, still
  // linked in the tree (its own children were handed on before it); the
  // sink gives it back (Free) once read. expected: the children of its
  // parent (items of its list, blocks of its container) from the first
  // reading, else 0 (not known, and fewer than a few dozen).
  virtual void Closed(Node* block, size_t expected, std::string_view source, Texts& texts) {
    (void)block, (void)expected, (void)source, (void)texts;
  }
  // An open table whose body rows so far wait as its Lines: the sink makes
  // them all now (NextRow), and the lines are let go; expected is the
  // table's body rows from the first reading, or 0.
  virtual void Rows(Node* table, size_t expected, std::string_view source, Texts& texts) {
    (void)table, (void)expected, (void)source, (void)texts;
  }
};

struct Extensions {
  bool Table = true, Strikethrough = true, TaskList = true, Autolink = true;
};

// Reads a bare web link at the text's start: the length matched, or 0.
using URLMatcher = size_t (*)(std::string_view text);

class Parser {
 public:
  explicit Parser(Extensions ext = {});
  ~Parser();
  void AddBlockParser(std::unique_ptr<BlockParser> p);
  void AddInlineParser(std::unique_ptr<InlineParser> p);
  void SetURLMatcher(URLMatcher m) { urlMatcher_ = m; }

  // Parses the bytes; NUL becomes U+FFFD. ParseOwned takes the text
  // as the tree's source without a copy.
  Tree Parse(std::string_view text) const;
  Tree ParseOwned(std::string&& text) const;
  // As ParseOwned, giving the inline nodes of long texts (paragraphs,
  // headings and cells of at least LongInline bytes) to sink as they
  // become final; the tree keeps only what the sink leaves. A sink that
  // reads the tree itself gets each block of the document as it closes
  // (InlineSink::Closed), and the tree returned keeps what the sink did
  // not give back.
  static constexpr size_t LongInline = 64 * 1024;
  Tree ParseOwned(std::string&& text, InlineSink* sink) const;

  const Extensions& extensions() const { return ext_; }
  URLMatcher urlMatcher() const { return urlMatcher_; }
  const std::vector<BlockParser*>& blockParsers() const { return blockOrder_; }
  const std::vector<InlineParser*>& inlineParsers(unsigned char c) const { return inlineByByte_[c]; }
  BlockParser* parserFor(NodeKind k) const;

 private:
  void sortParsers();
  Extensions ext_;
  URLMatcher urlMatcher_ = nullptr;
  std::vector<std::unique_ptr<BlockParser>> blocks_;
  std::vector<std::unique_ptr<InlineParser>> inlines_;
  std::vector<BlockParser*> blockOrder_;
  std::vector<InlineParser*> inlineByByte_[256];
  std::vector<BlockParser*> byKind_;
};

// Helpers shared with the test writer.
// Resolves backslash escapes and character references.
std::string Unescape(std::string_view s);
// Decodes one character reference at s (which starts with '&'): its UTF-8
// text and length, or length 0.
size_t DecodeEntity(std::string_view s, std::string& out);
// A reference label normalised for matching (case fold, white space collapsed).
std::string NormalizeLabel(std::string_view label);

}  // namespace nadro::markdown
