// Block structure: the line-by-line algorithm of CommonMark over block
// parsers tried by priority.
#include "internal/markdown/parser.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <re2/re2.h>

#include "internal/markdown/parsing.h"
#include "internal/markdown/text.h"

namespace nadro::markdown {

namespace {

// Source of the keys NewContextKey gives out. They count up from 0 for the whole process and serve
// directly as indexes into the values of a Context, so they stay small and dense.
std::atomic<int> nextKey{0};

bool isSpaceOrTab(int c) { return c == ' ' || c == '\t'; }

// Folds ASCII upper case in a, but not in lower, so the second argument must already be lower
// case: ("PRE", "pre") is equal and ("pre", "PRE") is not.
bool lowerEq(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

std::string_view trimSpaceTab(std::string_view s) {
  while (!s.empty() && isSpaceOrTab(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpaceOrTab(s.back())) s.remove_suffix(1);
  return s;
}

// Kinds that add one to Depth for themselves and what they hold. A List is left out: its items
// count, so one level of list costs one level of depth.
bool isContainerKind(NodeKind k) { return k == kind::Blockquote || k == kind::ListItem; }

// Blocks whose lines are text: only some blocks may interrupt them.
bool textLike(NodeKind k) { return k == kind::Paragraph; }

}  // namespace

ContextKey NewContextKey() { return nextKey.fetch_add(1); }

// A key this context has no value for, whether negative or past the end, reads as null, the same
// as a value set to null.
void* Context::Get(ContextKey k) const {
  return k >= 0 && static_cast<size_t>(k) < vals_.size() ? vals_[static_cast<size_t>(k)] : nullptr;
}

// Grows the values up to the key and fills the gap with null, so keys may be set in any order. A
// negative key is ignored.
void Context::Set(ContextKey k, void* v) {
  if (k < 0) return;
  if (static_cast<size_t>(k) >= vals_.size()) vals_.resize(static_cast<size_t>(k) + 1, nullptr);
  vals_[static_cast<size_t>(k)] = v;
}

// ---- Reader ----

std::string_view Reader::Line() const { return line_; }

// The whole line from its first byte, whatever the reader has consumed so far, without its line
// ending.
Segment Reader::LineSegment() const {
  return Segment{lineStart_, lineStart_ + static_cast<uint32_t>(line_.size()), 0, false};
}

// Returns the byte as 0 to 255, so a byte of a UTF-8 sequence cannot be mistaken for the -1 that
// marks the end of the line.
int Reader::Peek(int at) const {
  if (at < 0 || static_cast<size_t>(at) >= line_.size()) return -1;
  return static_cast<unsigned char>(line_[static_cast<size_t>(at)]);
}

// Looks ahead from the current offset without consuming anything. The indent is relative to the
// current column, so inside a quote or an item it counts from where that block's content starts. A
// tab runs to the next multiple of 4: from column 2 it gives an indent of 2, not 4. The results go
// stale once the reader advances, so the line loop calls this again before each step that reads
// them.
void Reader::FindNextNonspace() {
  int i = offset_;
  int cols = column_;
  int c;
  while ((c = Peek(i)) != -1) {
    if (c == ' ') {
      i++;
      cols++;
    } else if (c == '\t') {
      i++;
      cols += 4 - (cols % 4);
    } else {
      break;
    }
  }
  blank_ = c == -1;
  nextNonspace_ = i;
  nextNonspaceColumn_ = cols;
  indent_ = nextNonspaceColumn_ - column_;
}

// With columns set, count is in columns and a tab can be used up in part: one column of a tab at
// column 0 leaves the offset on the tab, the column at 1 and partialTab_ set. Without it, count is
// in characters and a tab goes as a whole. Stops quietly at the end of the line.
void Reader::Advance(int count, bool columns) {
  int c;
  while (count > 0 && (c = Peek(offset_)) != -1) {
    if (c == '\t') {
      int toTab = 4 - (column_ % 4);
      if (columns) {
        partialTab_ = toTab > count;
        int adv = std::min(count, toTab);
        column_ += adv;
        offset_ += partialTab_ ? 0 : 1;
        count -= adv;
      } else {
        partialTab_ = false;
        column_ += toTab;
        offset_ += 1;
        count -= 1;
      }
    } else {
      partialTab_ = false;
      offset_++;
      column_++;
      count--;
    }
  }
}

// Relies on the last FindNextNonspace having run from the current position.
void Reader::AdvanceToFirstNonBlank() {
  offset_ = nextNonspace_;
  column_ = nextNonspaceColumn_;
  partialTab_ = false;
}

void Reader::AdvanceToEnd() {
  // Columns past here no longer matter.
  offset_ = static_cast<int>(line_.size());
  partialTab_ = false;
}

// A half-used tab cannot be expressed as a source range, so its remaining columns go into Padding
// and the range starts after it. With the tab at column 0 and one column taken, Padding is 4 - 1 =
// 3.
Segment Reader::Rest() const {
  Segment s;
  int off = offset_;
  if (partialTab_) {
    off += 1;
    s.Padding = static_cast<uint16_t>(4 - (column_ % 4));
  }
  off = std::min(off, static_cast<int>(line_.size()));
  s.Start = lineStart_ + static_cast<uint32_t>(off);
  s.Stop = lineStart_ + static_cast<uint32_t>(line_.size());
  return s;
}

// Puts back the position alone. The indent, the first non-blank and the blank flag keep their
// values, which still hold if FindNextNonspace has not run since the Save.
void Reader::Restore(Position p) {
  offset_ = p.offset;
  column_ = p.column;
  partialTab_ = p.partialTab;
}

// ---- Block parsing ----

class BlockParsing {
 public:
  // Takes references into the tree, so its arena and context must exist before this is built and
  // the tree must outlive it.
  BlockParsing(const Parser& cfg, Tree& t, InlineSink* sink = nullptr)
      : cfg_(cfg), tree_(t), arena_(*t.Nodes), ctx_(*t.Ctx), sink_(sink), bc_{*this, r_, *t.Ctx, *t.Nodes} {}

  void Run();
  // Texts at least this long are read first for the counts of their blocks.
  static constexpr size_t kCountFirst = 64 * 1024;

  // Services of BlockContext.
  Node* container() const { return container_; }
  // The deepest open block, the one a new block is added under. Null once the document itself has
  // been closed.
  Node* tip() const { return tip_; }
  Node* addChild(NodeKind k, int offset);
  void addLine(Node* n, Segment s) { n->B->Lines.push_back(s); }
  void finalize(Node* b, uint32_t line);
  void finalizeNow(Node* b) { finalize(b, lineNumber_); }
  void closeUnmatched();
  bool allClosed() const { return allClosed_; }
  RefMap& refs() { return refs_; }
  InlineParsing& inlines() { return inl_; }
  Arena& arena() { return arena_; }
  std::string_view source() const { return tree_.Source; }
  Reader& reader() { return r_; }
  void setTip(Node* n) { tip_ = n; }
  bool taskLists() const { return cfg_.extensions().TaskList; }
  // Makes the line loop skip the block parsers for what is left of this line, so "- [ ] # a" gives
  // an item with the text "# a" and no heading.
  void restIsText() { textOnly_ = true; }
  // A box counts only after the first list marker of a line, as in GFM.
  bool itemOpenedThisLine() const { return itemLine_ == lineNumber_; }
  // Compared with the current line number, so the mark lapses by itself when the next line starts.
  void noteItemOpened() { itemLine_ = lineNumber_; }
  // The same test incorporateLine makes before it adds a lazy line: some open block was not
  // matched, yet the deepest one is a paragraph the text can still join.
  bool lazyParagraph() const { return !allClosed_ && !r_.Blank() && tip_->Kind == kind::Paragraph; }
  // Takes link reference definitions off the start of a paragraph; false
  // when nothing is left of it.
  bool resolveReferences(Node* para);

 private:
  void incorporateLine(uint32_t start, std::string_view line);
  void processInlines();
  void parseText(Node* n);

 public:
  // The sink reads the tree (and makes table rows as it goes).
  bool readsTree() const { return sink_ && sink_->ReadsTree(); }
  Node* nextRow(Node* table);

 private:
  Node* rowTable_ = nullptr;  // the table nextRow reads, and its next line
  size_t rowNext_ = 0;

  // Handing closed blocks on (a sink that reads the tree): every block of
  // a container (the document, a quote, an item) and every item of a list,
  // in the order they closed, waits for the start of the next line, when
  // nothing points at it.
  void runLines();
  void handOn();
  void reset();
  // A definition needs "]:": a text without one has none to look for.
  bool maybeRefs_ = true;
  // Set when the sink reads the tree. Closed blocks are then collected and handed on while lines
  // are still being read; otherwise the tree stays whole until the end.
  bool streaming_ = false;
  bool refsOnly_ = false;  // the first reading: definitions and counts only
  std::vector<Node*> closed_;
  // Containers are numbered as they open, the document 0. The first
  // reading keeps the child counts of those with at least kCounted
  // children, by number; the second gives each its count as it opens. A
  // smaller one's list is grown as it fills and trimmed when it closes.
  static constexpr uint32_t kCounted = 16;
  struct Count {
    uint32_t seq, children;
  };
  std::vector<Count> counts_;
  size_t countAt_ = 0;
  uint32_t seq_ = 0;
  void numberContainer(Node* n);
  // Tables are numbered as they close (the order they opened in: they
  // hold no blocks). The first reading keeps the body rows of those with at
  // least kRowBatch of them, by number, and counts the open one's rows so
  // far; tables closed so far.
  std::vector<Count> tableRows_;
  size_t tableAt_ = 0;
  size_t openRows_ = 0;
  uint32_t tables_ = 0;
  // An open table hands on its rows once this many wait.
  static constexpr size_t kRowBatch = 64;
  void rowsSoFar(Node* table);
  struct TextsImpl final : InlineSink::Texts {
    BlockParsing& p;
    explicit TextsImpl(BlockParsing& bp) : p(bp) {}
    void Parse(Node* text) override { p.parseText(text); }
    void Free(Node* subtree) override { p.arena_.Free(subtree); }
    Node* NextRow(Node* table) override { return p.nextRow(table); }
  } texts_{*this};

  const Parser& cfg_;
  Tree& tree_;
  Arena& arena_;
  Context& ctx_;
  InlineSink* sink_;
  Reader r_;

 public:
  BlockContext bc_;

 private:
  Node* doc_ = nullptr;
  Node* tip_ = nullptr;
  Node* oldtip_ = nullptr;
  Node* container_ = nullptr;
  Node* lastMatched_ = nullptr;
  bool allClosed_ = true;
  bool textOnly_ = false;
  uint32_t itemLine_ = 0;
  uint32_t lineNumber_ = 0;
  RefMap refs_;
  InlineParsing inl_{cfg_, arena_, ctx_, tree_.Source, refs_, sink_};
};

Node* BlockContext::Container() const { return parsing.container(); }
Node* BlockContext::Tip() const { return parsing.tip(); }
// Unmatched blocks are closed first, so that the tip is the matched container and the new block
// does not land in a block this line has already left.
Node* BlockContext::AddChild(NodeKind k, int offset) {
  parsing.closeUnmatched();
  return parsing.addChild(k, offset);
}
void BlockContext::AddLine(Node* n, Segment s) { parsing.addLine(n, s); }
void BlockContext::Finalize(Node* n) { parsing.finalizeNow(n); }
int BlockContext::ContainerDepth() const { return parsing.container()->B->Depth; }

namespace {

// Drives the climb in addChild. Leaves hold no blocks by this table; the rows and cells of a table
// are appended directly by addRow and do not pass through here.
bool canContain(NodeKind parent, NodeKind child) {
  switch (parent) {
    case kind::Document:
    case kind::Blockquote:
    case kind::ListItem:
      return child != kind::ListItem;
    case kind::List:
      return child == kind::ListItem;
    default:
      return false;
  }
}

}  // namespace

// Closes tips until one can hold the new kind, with the previous line as their last, since the
// current line starts something else. A list meeting a paragraph is closed this way. For a
// ListItem the tip must already be a List, which ListParser::Open sees to by adding the List
// first.
Node* BlockParsing::addChild(NodeKind k, int offset) {
  (void)offset;
  while (!canContain(tip_->Kind, k)) finalize(tip_, lineNumber_ - 1);
  Node* n = arena_.New(k, lineNumber_);
  // Depth is inherited from the parent and raised by quotes and items. Their parsers compare it
  // with MaxContainerDepth to bound the nesting.
  n->B->Depth = static_cast<uint16_t>(tip_->B->Depth + (isContainerKind(k) ? 1 : 0));
  if (streaming_ && (isContainerKind(k) || k == kind::List)) numberContainer(n);
  tip_->AppendChild(n);
  tip_ = n;
  return n;
}

// Closes from the old tip up to the last block this line matched, deepest first, so a container
// closes after its children. The parent is read before finalize because closing a paragraph can
// unlink it. Once done, allClosed_ makes further calls do nothing, so parsers may call it freely
// before they change the tree.
void BlockParsing::closeUnmatched() {
  if (!allClosed_) {
    while (oldtip_ != lastMatched_) {
      Node* parent = oldtip_->Parent;
      finalize(oldtip_, lineNumber_ - 1);
      oldtip_ = parent;
    }
    allClosed_ = true;
  }
}

bool BlockParsing::resolveReferences(Node* para) {
  if (para->B->Lines.empty()) return false;
  std::string_view src = tree_.Source;
  // Cheap ways out before the lines are joined: no definition in the whole text, or a first line
  // that does not begin with a bracket. Padding means the line starts with the columns of a split
  // tab, so it does not begin with the bracket either.
  if (!maybeRefs_ || src[para->B->Lines[0].Start] != '[' || para->B->Lines[0].Padding) return true;
  std::string joined;
  std::vector<size_t> ends;
  for (const auto& s : para->B->Lines) {
    joined.append(src.substr(s.Start, s.Stop - s.Start));
    joined += '\n';
    // Where each line ends in the joined text, with its newline. Lines of 10 and 4 bytes give 11
    // and 16, so 11 bytes used by definitions drop the first line and keep the second.
    ends.push_back(joined.size());
  }
  size_t used = inl_.ParseReferences(joined, refs_);
  if (used == 0) return true;
  size_t drop = 0;
  while (drop < ends.size() && ends[drop] <= used) drop++;
  para->B->Lines.erase(para->B->Lines.begin(), para->B->Lines.begin() + static_cast<long>(drop));
  return !para->B->Lines.empty();
}

// Closes one block and makes its parent the tip. The line given is a first value for EndLine; the
// Close of a list, an item or indented code may replace it with a better one.
void BlockParsing::finalize(Node* b, uint32_t line) {
  // Must be read before Close: a paragraph left without text unlinks itself there, and its parent
  // would be lost.
  Node* above = b->Parent;
  b->Open = false;
  b->B->EndLine = line;
  if (BlockParser* p = cfg_.parserFor(b->Kind)) {
    // Close sees the closing block as the container, and the line loop gets its own back
    // afterwards, since blocks also close in the middle of an Open.
    Node* saved = container_;
    container_ = b;
    p->Close(b, bc_);
    container_ = saved;
  }
  tip_ = above;
  if (streaming_ && above) {
    if (b->Kind == kind::Table) {
      // Rows already taken off by rowsSoFar plus those still waiting. A table of 150 body rows
      // counts 64, then 128, and has 22 left when it closes.
      size_t rows = openRows_ + b->B->Lines.size();
      if (refsOnly_ && rows >= kRowBatch) tableRows_.push_back({tables_, static_cast<uint32_t>(std::min<size_t>(rows, UINT32_MAX))});
      tables_++;
      openRows_ = 0;
    }
    // The parent may still be open and the line loop may still hold pointers to this block, so it
    // is queued here and not handed on at once.
    if (above->Kind == kind::Document || isContainerKind(above->Kind) || b->Kind == kind::ListItem)
      closed_.push_back(b);
  }
}

// Both readings open the same containers in the same order, so a number means the same container
// in each. The second reading walks the sorted counts with an index that moves forward alone,
// which works because the numbers only grow. A container with no entry keeps its Expected as it
// was made.
void BlockParsing::numberContainer(Node* n) {
  n->B->Seq = seq_++;
  if (refsOnly_) return;
  while (countAt_ < counts_.size() && counts_[countAt_].seq < n->B->Seq) countAt_++;
  if (countAt_ < counts_.size() && counts_[countAt_].seq == n->B->Seq) n->B->Expected = counts_[countAt_].children;
}

// Empties an open table of its waiting rows, so a long table does not pile up. The first reading
// just counts them. The second passes them to the sink with the total found for this table, or 0
// when none was kept; the open table's number is tables_, the count of those closed before it.
void BlockParsing::rowsSoFar(Node* table) {
  if (refsOnly_) {
    openRows_ += table->B->Lines.size();
  } else {
    while (tableAt_ < tableRows_.size() && tableRows_[tableAt_].seq < tables_) tableAt_++;
    size_t expected = tableAt_ < tableRows_.size() && tableRows_[tableAt_].seq == tables_ ? tableRows_[tableAt_].children : 0;
    sink_->Rows(table, expected, tree_.Source, texts_);
  }
  // The next batch refills the list from index 0, so nextRow has to start over even though the
  // table is the same.
  table->B->Lines.clear();
  rowTable_ = table;
  rowNext_ = 0;
}

// Runs between lines, and once more after the last. Blocks come in closing order, so children are
// handed on before the container that held them.
void BlockParsing::handOn() {
  for (Node* n : closed_) {
    if (!n->Parent) {
      // A paragraph of definitions only, taken out when it closed.
      arena_.Free(n);
      continue;
    }
    Node* parent = n->Parent;
    // Counts children even after they leave the tree. ListItemParser::Continue relies on it to
    // tell an item whose content is gone from one that never had any.
    parent->B->Handed++;
    if (refsOnly_) {
      // A container goes after its children: its count is complete.
      if (n->B->Handed >= kCounted) counts_.push_back({n->B->Seq, n->B->Handed});
      // The first reading keeps no tree: each block is freed as soon as it is counted, so memory
      // does not grow with the length of the text.
      n->Unlink();
      arena_.Free(n);
      continue;
    }
    sink_->Closed(n, parent->B->Expected, tree_.Source, texts_);
  }
  closed_.clear();
  // A table given back may be followed by one at its address.
  rowTable_ = nullptr;
}

// Takes one line through three steps: match it against the open blocks, let parsers open new ones,
// then add what is left as text. Unmatched blocks stay open until the last step or a parser's
// Open, because the line may still turn out to be a lazy continuation of a paragraph in one of
// them.
void BlockParsing::incorporateLine(uint32_t start, std::string_view line) {
  bool allMatched = true;
  Node* container = doc_;
  // Must come before oldtip_ and the other pointers are set for this line, as handing on can free
  // nodes.
  if (!closed_.empty()) handOn();
  if (streaming_) {
    // An open table is a leaf, so the tip.
    Node* t = tip_;
    if (t && t->Open && t->Kind == kind::Table && t->B->Lines.size() >= kRowBatch) rowsSoFar(t);
  }
  oldtip_ = tip_;
  r_.lineStart_ = start;
  r_.line_ = line;
  r_.offset_ = 0;
  r_.column_ = 0;
  r_.blank_ = false;
  r_.partialTab_ = false;
  lineNumber_++;

  Node* last;
  // Follows the last open child down from the document. Each block's Continue consumes its own
  // prefix, such as "> " or an item's indent, so the next one sees the line from its own content
  // on.
  while ((last = container->Last) && last->Open && last->IsBlock()) {
    container = last;
    r_.FindNextNonspace();
    BlockParser* p = cfg_.parserFor(container->Kind);
    auto st = p ? p->Continue(container, bc_) : BlockParser::ContinueState::Close;
    // The block used up the line and closed itself, as a closing code fence does. Nothing is left
    // to open or add.
    if (st == BlockParser::ContinueState::LineDone) return;
    if (st == BlockParser::ContinueState::Close) {
      allMatched = false;
      container = container->Parent;
      break;
    }
  }
  (void)allMatched;
  // For "> a" followed by "b", the quote does not match, so the container is the document while
  // the old tip is the paragraph inside the quote. This is then false, and "b" can still join that
  // paragraph.
  allClosed_ = container == oldtip_;
  lastMatched_ = container;
  container_ = container;

  BlockParser* cp = cfg_.parserFor(container->Kind);
  // Code and HTML blocks take the line as it is, so no parser is tried. A paragraph takes lines
  // too but is excluded, since other blocks may interrupt it.
  bool matchedLeaf = container->Kind != kind::Paragraph && cp && cp->AcceptsLines();
  bool openedLeafAtEnd = false;
  const auto& order = cfg_.blockParsers();
  while (!matchedLeaf) {
    r_.FindNextNonspace();
    if (textOnly_) {
      // The rest of a task item's first line is text.
      textOnly_ = false;
      r_.AdvanceToFirstNonBlank();
      break;
    }
    bool indented = r_.Indent() >= 4;
    int c = r_.Peek(r_.FirstNonBlank());
    bool matched = false;
    for (BlockParser* p : order) {
      // Four columns of indent mean code, so "    # a" is not offered to the heading parser.
      if (indented && !p->CanAcceptIndentedLine()) continue;
      auto trig = p->Trigger();
      // A blank line has no first character, so it passes on to parsers without a trigger alone.
      if (!trig.empty() && (c < 0 || trig.find(static_cast<char>(c)) == std::string_view::npos)) continue;
      if (textLike(container->Kind) && !p->CanInterruptParagraph()) continue;
      // Open may move the reader before it gives up; the next parser must find the line as it was.
      auto saved = r_.Save();
      container_ = container;
      auto st = p->Open(bc_);
      if (st == BlockParser::OpenState::None) {
        r_.Restore(saved);
        // A parser may have closed the paragraph (setext over definitions only).
        if (!container->Open) {
          container = tip_;
          lastMatched_ = container;
        }
        continue;
      }
      matched = true;
      // The parser left its block, or the parent of a block it has already closed, as the tip. The
      // loop goes on from there, which is how "> - a" opens a quote, a list and an item on one
      // line.
      container = tip_;
      container_ = container;
      if (st == BlockParser::OpenState::NoChildren) {
        matchedLeaf = true;
        // Tells a line used up by its opener, such as a code fence, from one whose rest is already
        // content, such as indented code. Without it a fenced block would begin with an empty
        // line.
        openedLeafAtEnd = r_.Offset() >= static_cast<int>(line.size());
      }
      break;
    }
    if (!matched) {
      r_.AdvanceToFirstNonBlank();
      break;
    }
  }

  // The paragraph and the containers around it stay open, though this line did not carry their
  // markers.
  if (!allClosed_ && !r_.Blank() && tip_->Kind == kind::Paragraph) {
    addLine(tip_, r_.Rest());  // lazy continuation
  } else {
    closeUnmatched();
    cp = cfg_.parserFor(container->Kind);
    if (cp && cp->AcceptsLines()) {
      if (!openedLeafAtEnd) {
        Segment s = r_.Rest();
        s.Newline = true;
        addLine(container, s);
      }
      if (container->Kind == kind::HTMLBlock) {
        // Types 1 to 5 end on the line holding their end condition.
        extern bool HTMLBlockEnds(int type, std::string_view line);
        // Tested on the opening line as well, so "<!-- a -->" opens and closes its block on one
        // line.
        if (container->B->HTML.Type >= 1 && container->B->HTML.Type <= 5 &&
            HTMLBlockEnds(container->B->HTML.Type, line.substr(static_cast<size_t>(std::min<int>(r_.Offset(), static_cast<int>(line.size())))))) {
          finalize(container, lineNumber_);
        }
      }
    } else if (container->Kind == kind::Paragraph || container->Kind == kind::Table) {
      // After a delimiter row has opened a table the reader stands at the end of the line, which
      // counts as blank. This test keeps that line from becoming a body row.
      if (!r_.Blank()) addLine(container, r_.Rest());
    } else if (r_.Offset() < static_cast<int>(line.size()) && !r_.Blank()) {
      // If the tip is a list whose item has ended, addChild closes the list too, so the paragraph
      // lands beside it.
      container = addChild(kind::Paragraph, r_.Offset());
      r_.FindNextNonspace();
      r_.AdvanceToFirstNonBlank();
      addLine(container, r_.Rest());
    }
  }
}

// Reads the whole source once. Run may call it twice, so it makes a new document node each time
// and leaves none of its blocks open.
void BlockParsing::runLines() {
  doc_ = arena_.New(kind::Document, 0);
  if (streaming_) numberContainer(doc_);
  tip_ = doc_;
  tree_.Root = doc_;
  std::string_view src = tree_.Source;
  size_t i = 0;
  while (i < src.size()) {
    // The source holds no NUL (the parse replaced them): the search stops
    // at its terminator at the latest.
    size_t e = std::min(src.size(), i + std::strcspn(tree_.Source.c_str() + i, "\r\n"));
    incorporateLine(static_cast<uint32_t>(i), src.substr(i, e - i));
    // A CR and LF pair ends one line, while a lone CR or LF also ends one. A break at the very end
    // of the source adds no empty line: "a\n" moves i to 2, past the end.
    if (e < src.size() && src[e] == '\r' && e + 1 < src.size() && src[e + 1] == '\n') e++;
    i = e + 1;
  }
  while (tip_) finalize(tip_, lineNumber_);
  if (!closed_.empty()) handOn();
  // The document has no parent and so is never queued. Its count is stored here, after the last
  // handOn has completed it, under number 0, which it gets by being numbered first.
  if (refsOnly_ && doc_->B->Handed >= kCounted) counts_.push_back({0, doc_->B->Handed});
}

// Back to the state before the first line, keeping the definitions read.
void BlockParsing::reset() {
  // The closed blocks are already freed by the last handOn, so this releases what remains of the
  // first reading. The definitions, the counts and the rows per table are kept for the second.
  arena_.Free(doc_);
  doc_ = tip_ = oldtip_ = container_ = lastMatched_ = nullptr;
  allClosed_ = true;
  textOnly_ = false;
  itemLine_ = lineNumber_ = 0;
  rowTable_ = nullptr;
  rowNext_ = 0;
  seq_ = 0;
  // Containers closed in another order than they opened.
  std::sort(counts_.begin(), counts_.end(), [](const Count& a, const Count& b) { return a.seq < b.seq; });
  countAt_ = 0;
  openRows_ = 0;
  tables_ = 0;
  tableAt_ = 0;
}

// A sink that reads the tree can have a text parsed as soon as its block closes, when a link may
// name a definition further down. Hence the first reading for definitions. Without such a sink,
// inline text is parsed after the last line and one reading is enough.
void BlockParsing::Run() {
  maybeRefs_ = tree_.Source.find("]:") != std::string::npos;
  if (sink_ && sink_->ReadsTree()) {
    streaming_ = true;
    // A definition needs "]:"; a long text is read first for its counts
    // too, so that the lists the sink makes are made at their size.
    if (tree_.Source.size() >= kCountFirst || maybeRefs_) {
      refsOnly_ = true;
      runLines();
      reset();
      refsOnly_ = false;
    }
    runLines();
    sink_->Read(doc_, tree_.Source, texts_);
    return;
  }
  runLines();
  processInlines();
}

// Turns the lines of one block into inline nodes under it. All definitions must be known by now,
// since links are resolved against them here.
void BlockParsing::parseText(Node* n) {
  size_t skip = 0;
  // The box of a task item goes first into the text its first line began.
  if (n->Parent && n->Parent->Kind == kind::ListItem && n->Parent->B->List.Task && n->Parent->First == n &&
      n->SourceLine == n->Parent->SourceLine) {
    // Appended before the text is parsed, so the box comes first among the children. An item whose
    // first block starts on a later line than its marker gets no box.
    Node* box = arena_.New(kind::TaskCheckbox);
    box->Checked = n->Parent->B->List.Task == 2;
    n->AppendChild(box);
  }
  inl_.Parse(n, n->B->Lines.data(), n->B->Lines.size(), skip);
}

// Used when the tree is kept whole. Climbing back through Parent in place of recursing keeps the
// stack flat however deep the nesting. The climb stops at the document, which ends the walk.
void BlockParsing::processInlines() {
  // Pre-order walk without recursion.
  Node* n = doc_;
  while (n) {
    if (n->Kind == kind::Paragraph || n->Kind == kind::Heading || n->Kind == kind::TableCell) {
      parseText(n);
      // Inline children are not walked.
      while (n && n != doc_ && !n->Next) n = n->Parent;
      if (!n || n == doc_) break;
      n = n->Next;
      continue;
    }
    if (n->First && n->First->IsBlock()) {
      n = n->First;
      continue;
    }
    while (n != doc_ && !n->Next) n = n->Parent;
    if (n == doc_) break;
    n = n->Next;
  }
}

// ---- Core block parsers ----

namespace {

using OS = BlockParser::OpenState;
using CS = BlockParser::ContinueState;

// The same character three times or more, with spaces or tabs allowed between: "* * *" passes,
// while "**" and "--a" do not.
bool isThematicBreak(std::string_view s) {
  char c = s.empty() ? 0 : s[0];
  if (c != '*' && c != '-' && c != '_') return false;
  int n = 0;
  for (char ch : s) {
    if (ch == c) n++;
    else if (!isSpaceOrTab(ch)) return false;
  }
  return n >= 3;
}

class DocumentParser final : public FixedBlockParser {
 public:
  // The trigger "\x01" keeps a parser out of the opening order in sortParsers. It is still found
  // by kind, so it continues and closes the document.
  DocumentParser() : FixedBlockParser({.trigger = "\x01", .priority = 0, .kind = kind::Document}) {}
  OpenState Open(BlockContext&) override { return OS::None; }
  ContinueState Continue(Node*, BlockContext&) override { return CS::Children; }
};

class ParagraphParser final : public FixedBlockParser {
 public:
  ParagraphParser()
      : FixedBlockParser(
            {.trigger = "\x01", .priority = 1000, .kind = kind::Paragraph, .acceptsLines = true}) {}
  OpenState Open(BlockContext&) override { return OS::None; }  // opened by the line loop
  // A blank line ends the paragraph; any other line is offered to the block parsers and joins the
  // paragraph if none of them takes it.
  ContinueState Continue(Node*, BlockContext& bc) override {
    return bc.reader.Blank() ? CS::Close : CS::Children;
  }
  void Close(Node* n, BlockContext& bc) override {
    // Definitions are taken off when the paragraph closes. If they were all it held, it leaves the
    // tree.
    if (!bc.parsing.resolveReferences(n)) n->Unlink();
  }
};

// Turns the open paragraph into a heading when a line of "=" or "-" follows. It is tried before
// thematic breaks and lists, so "---" under a paragraph makes a level 2 heading, while "- - -"
// fails the run test and falls through to the thematic break.
class SetextHeadingParser final : public FixedBlockParser {
 public:
  SetextHeadingParser()
      : FixedBlockParser(
            {.trigger = "=-", .priority = 100, .kind = kind::Heading, .interruptsParagraph = true}) {}
  OpenState Open(BlockContext& bc) override {
    Node* para = bc.Container();
    if (para->Kind != kind::Paragraph) return OS::None;
    auto& r = bc.reader;
    std::string_view s = r.Line().substr(static_cast<size_t>(r.FirstNonBlank()));
    char c = s[0];
    size_t i = 0;
    while (i < s.size() && s[i] == c) i++;
    while (i < s.size() && isSpaceOrTab(s[i])) i++;
    if (i != s.size()) return OS::None;
    bc.parsing.closeUnmatched();
    if (!bc.parsing.resolveReferences(para)) {
      // Only definitions: closing the paragraph drops it, and the line is
      // left to the other parsers.
      bc.parsing.finalizeNow(para);
      return OS::None;
    }
    // The heading takes over the paragraph's lines, depth and first line number. It is inserted
    // before the paragraph is unlinked, since the paragraph marks the place.
    Node* h = bc.arena.New(kind::Heading, para->SourceLine);
    h->Level = c == '=' ? 1 : 2;
    h->B->Lines = std::move(para->B->Lines);
    h->B->Depth = para->B->Depth;
    para->InsertAfter(h);
    para->Unlink();
    // The heading is the tip and is closed by the next line.
    bc.parsing.finalizeNow(h);
    r.AdvanceToEnd();
    return OS::NoChildren;
  }
};

// Tried before lists, so "* * *" becomes a break and not three nested items.
class ThematicBreakParser final : public FixedBlockParser {
 public:
  ThematicBreakParser()
      : FixedBlockParser(
            {.trigger = "*-_", .priority = 200, .kind = kind::ThematicBreak, .interruptsParagraph = true}) {}
  OpenState Open(BlockContext& bc) override {
    auto& r = bc.reader;
    if (!isThematicBreak(r.Line().substr(static_cast<size_t>(r.FirstNonBlank())))) return OS::None;
    bc.parsing.closeUnmatched();
    bc.AddChild(kind::ThematicBreak, r.FirstNonBlank());
    r.AdvanceToEnd();
    return OS::NoChildren;
  }
};

class ListParser final : public FixedBlockParser {
 public:
  // Indented lines are refused inside Open.
  ListParser()
      : FixedBlockParser({.trigger = "-+*0123456789",
                          .priority = 300,
                          .kind = kind::List,
                          .interruptsParagraph = true,
                          .acceptsIndentedLine = true}) {}
  // Opens an item, and a list around it when the tip is not a list of the same marker. Every
  // refusal comes before closeUnmatched, so a line that is no item leaves the tree untouched.
  OpenState Open(BlockContext& bc) override {
    Node* container = bc.Container();
    auto& r = bc.reader;
    if (r.Indent() >= 4) return OS::None;
    if (container->B->Depth >= MaxContainerDepth) return OS::None;
    std::string_view rest = r.Line().substr(static_cast<size_t>(r.FirstNonBlank()));
    char marker;
    int start = 0;
    size_t len;
    if (rest[0] == '-' || rest[0] == '+' || rest[0] == '*') {
      marker = rest[0];
      len = 1;
    } else {
      size_t d = 0;
      while (d < rest.size() && d < 10 && rest[d] >= '0' && rest[d] <= '9') d++;
      // Up to ten digits are scanned so that a run of ten can be refused. Nine at most are
      // accepted, and 999999999 fits in an int.
      if (d == 0 || d > 9 || d >= rest.size() || (rest[d] != '.' && rest[d] != ')')) return OS::None;
      for (size_t i = 0; i < d; i++) start = start * 10 + (rest[i] - '0');
      // A number at the start of a wrapped line of prose should not open a list, so a paragraph is
      // interrupted by 1 alone.
      if (textLike(container->Kind) && start != 1) return OS::None;
      marker = rest[d];
      len = d + 1;
    }
    int next = len < rest.size() ? static_cast<unsigned char>(rest[len]) : -1;
    if (!(next == -1 || next == ' ' || next == '\t')) return OS::None;
    // An empty item cannot interrupt a paragraph either: a lone "*" under text stays text.
    if (textLike(container->Kind) && trimSpaceTab(rest.substr(len)).empty()) return OS::None;
    int markerOffset = r.Indent();
    r.AdvanceToFirstNonBlank();
    r.Advance(static_cast<int>(len), true);
    int spacesStartCol = r.Column();
    auto spacesStart = r.Save();
    // Measures the white space after the marker in columns, up to 5. For "-   a" the column goes
    // from 1 to 4, so 3 columns follow and the padding is 1 + 3 = 4.
    do {
      r.Advance(1, true);
      next = r.Peek(r.Offset());
    } while (r.Column() - spacesStartCol < 5 && isSpaceOrTab(next));
    bool blankItem = r.Peek(r.Offset()) == -1;
    int spacesAfter = r.Column() - spacesStartCol;
    int padding;
    // With five or more columns, the item's content is indented code that starts one column after
    // the marker; an empty item also counts one. For "-" and six spaces the padding is 2, and the
    // five columns left over open a code block inside the item.
    if (spacesAfter >= 5 || spacesAfter < 1 || blankItem) {
      padding = static_cast<int>(len) + 1;
      r.Restore(spacesStart);
      if (isSpaceOrTab(r.Peek(r.Offset()))) r.Advance(1, true);
    } else {
      padding = static_cast<int>(len) + spacesAfter;
    }
    bc.parsing.closeUnmatched();
    Node* tip = bc.Tip();
    bool bullet = marker == '-' || marker == '+' || marker == '*';
    // After closeUnmatched the tip is the list if this line continues one. A change from "-" to
    // "+", or from "." to ")", starts a new list, and AddChild closes the old one because a list
    // cannot hold a list.
    if (tip->Kind != kind::List || tip->B->List.Marker != marker) {
      Node* list = bc.AddChild(kind::List, r.FirstNonBlank());
      list->B->List.Marker = marker;
      list->B->List.Start = bullet ? 0 : start;
    }
    Node* item = bc.AddChild(kind::ListItem, r.FirstNonBlank());
    // Must run before noteItemOpened below, which would make this very item look like an earlier
    // one. In "- - [ ] a" the outer item has set the mark, so the inner one gets no box.
    if (bc.parsing.taskLists() && !bc.parsing.itemOpenedThisLine()) {
      // A task box right after the marker: "[ ]", "[x]" or "[X]" and a space.
      r.FindNextNonspace();
      std::string_view t = r.Line().substr(static_cast<size_t>(r.FirstNonBlank()));
      if (r.Indent() < 4 && t.size() >= 4 && t[0] == '[' && t[2] == ']' &&
          (t[1] == ' ' || t[1] == 'x' || t[1] == 'X') && isSpaceOrTab(t[3])) {
        // 1 is an open box and 2 a checked one. The box node itself is made later, by parseText.
        item->B->List.Task = t[1] == ' ' ? 1 : 2;
        r.AdvanceToFirstNonBlank();
        r.Advance(3, false);
        r.FindNextNonspace();
        r.AdvanceToFirstNonBlank();
        bc.parsing.restIsText();
      }
    }
    item->B->List.Marker = marker;
    item->B->List.Start = start;
    bc.parsing.noteItemOpened();
    // Together the columns a following line must be indented to stay in the item. For " - a" they
    // are 1 and 2, so the next line needs 3.
    item->B->List.MarkerOffset = markerOffset;
    item->B->List.ItemPadding = padding;
    return OS::Children;
  }
  // A list has no prefix of its own: its items decide whether the line matches. It stays open
  // between items and is closed by addChild when a block it cannot hold arrives.
  ContinueState Continue(Node*, BlockContext&) override { return CS::Children; }
  void Close(Node* list, BlockContext&) override {
    // Loose when items, or blocks inside an item, are separated by a blank line.
    auto endsWithBlank = [](Node* b) { return b->Next && b->B->EndLine + 1 < b->Next->SourceLine; };
    for (Node* item = list->First; item && list->B->List.Tight; item = item->Next) {
      if (item->Next && endsWithBlank(item)) {
        list->B->List.Tight = false;
        break;
      }
      for (Node* sub = item->First; sub; sub = sub->Next) {
        if (endsWithBlank(sub) && (item->Next || sub->Next)) {
          list->B->List.Tight = false;
          break;
        }
      }
    }
    // In the first reading the items may already have been freed, so the last one is not sure to
    // be there.
    if (list->Last) list->B->EndLine = list->Last->B->EndLine;
  }
};

class ListItemParser final : public FixedBlockParser {
 public:
  ListItemParser() : FixedBlockParser({.trigger = "\x01", .priority = 400, .kind = kind::ListItem}) {}
  OpenState Open(BlockContext&) override { return OS::None; }  // opened by the list parser
  ContinueState Continue(Node* item, BlockContext& bc) override {
    auto& r = bc.reader;
    if (r.Blank()) {
      // An item with no content yet (its first line was blank) ends at a
      // blank line; content already handed on counts.
      if (!item->First && !item->B->Handed) return CS::Close;
      // The indent of a blank line is not checked, so an item with content carries on over blank
      // lines of any length.
      r.AdvanceToFirstNonBlank();
    } else if (r.Indent() >= item->B->List.MarkerOffset + item->B->List.ItemPadding) {
      r.Advance(item->B->List.MarkerOffset + item->B->List.ItemPadding, true);
    } else {
      return CS::Close;
    }
    return CS::Children;
  }
  void Close(Node* item, BlockContext&) override {
    // Children close first, so the last one's end is final. It replaces the line given to
    // finalize, which may lie past blank lines.
    item->B->EndLine = item->Last ? item->Last->B->EndLine : item->SourceLine;
  }
};

class IndentedCodeParser final : public FixedBlockParser {
 public:
  IndentedCodeParser()
      : FixedBlockParser({.trigger = "",
                          .priority = 500,
                          .kind = kind::CodeBlock,
                          .acceptsIndentedLine = true,
                          .acceptsLines = true}) {}
  OpenState Open(BlockContext& bc) override {
    auto& r = bc.reader;
    // Looks at the tip, not the container: after "> a", the line "    b" matches just the
    // document, but the open paragraph in the quote takes it as a lazy line.
    if (r.Indent() < 4 || textLike(bc.Tip()->Kind) || r.Blank()) return OS::None;
    r.Advance(4, true);
    bc.parsing.closeUnmatched();
    bc.AddChild(kind::CodeBlock, r.Offset());
    return OS::NoChildren;
  }
  ContinueState Continue(Node*, BlockContext& bc) override {
    auto& r = bc.reader;
    // Four columns come off even where they end inside a tab; the remaining columns reach the code
    // through Padding.
    if (r.Indent() >= 4) r.Advance(4, true);
    else if (r.Blank()) r.AdvanceToFirstNonBlank();
    else return CS::Close;
    return CS::NoChildren;
  }
  void Close(Node* n, BlockContext& bc) override {
    // Trailing blank lines are not part of the code.
    std::string_view src = bc.parsing.source();
    while (!n->B->Lines.empty()) {
      const Segment& s = n->B->Lines.back();
      std::string_view t = src.substr(s.Start, s.Stop - s.Start);
      if (!trimSpaceTab(t).empty()) break;
      n->B->Lines.pop_back();
    }
    // The block ends at its last line of code, not at the blank lines after.
    if (!n->B->Lines.empty()) n->B->EndLine = n->SourceLine + static_cast<uint32_t>(n->B->Lines.size()) - 1;
  }
};

class ATXHeadingParser final : public FixedBlockParser {
 public:
  ATXHeadingParser()
      : FixedBlockParser(
            {.trigger = "#", .priority = 600, .kind = kind::Heading, .interruptsParagraph = true}) {}
  // Opens, fills and closes the heading in one go, as it never spans lines. The text of "## a ##"
  // is "a"; "# a#" keeps its last "#" because no white space comes before it.
  OpenState Open(BlockContext& bc) override {
    auto& r = bc.reader;
    std::string_view s = r.Line().substr(static_cast<size_t>(r.FirstNonBlank()));
    size_t level = 0;
    while (level < s.size() && s[level] == '#') level++;
    if (level < 1 || level > 6) return OS::None;
    if (level < s.size() && !isSpaceOrTab(s[level])) return OS::None;
    bc.parsing.closeUnmatched();
    Node* h = bc.AddChild(kind::Heading, r.FirstNonBlank());
    h->Level = static_cast<int>(level);
    // Content: after the marker, without the closing sequence.
    size_t base = static_cast<size_t>(r.FirstNonBlank()) + level;
    std::string_view c = r.Line().substr(base);
    size_t b = 0;
    while (b < c.size() && isSpaceOrTab(c[b])) b++;
    size_t e = c.size();
    while (e > b && isSpaceOrTab(c[e - 1])) e--;
    size_t h2 = e;
    while (h2 > b && c[h2 - 1] == '#') h2--;
    // A closing run counts if white space precedes it or if it is all there is: "## ##" gives an
    // empty heading with no lines.
    if (h2 < e && (h2 == b || isSpaceOrTab(c[h2 - 1]))) {
      e = h2;
      while (e > b && isSpaceOrTab(c[e - 1])) e--;
    }
    Segment seg = r.LineSegment();
    // base and b are offsets within the line, and the segment already starts at the line's place
    // in the source, so the sum is a source offset.
    seg.Start += static_cast<uint32_t>(base + b);
    seg.Stop = seg.Start + static_cast<uint32_t>(e - b);
    if (e > b) h->B->Lines.push_back(seg);
    r.AdvanceToEnd();
    bc.parsing.finalizeNow(h);
    return OS::NoChildren;
  }
};

class FencedCodeParser final : public FixedBlockParser {
 public:
  FencedCodeParser()
      : FixedBlockParser({.trigger = "`~",
                          .priority = 700,
                          .kind = kind::FencedCodeBlock,
                          .interruptsParagraph = true,
                          .acceptsLines = true}) {}
  OpenState Open(BlockContext& bc) override {
    auto& r = bc.reader;
    std::string_view s = r.Line().substr(static_cast<size_t>(r.FirstNonBlank()));
    char c = s[0];
    size_t n = 0;
    while (n < s.size() && s[n] == c) n++;
    if (n < 3) return OS::None;
    std::string_view info = s.substr(n);
    // A backtick later on the line means inline code, as in "```a```". Tilde fences have no such
    // limit.
    if (c == '`' && info.find('`') != std::string_view::npos) return OS::None;
    bc.parsing.closeUnmatched();
    Node* b = bc.AddChild(kind::FencedCodeBlock, r.FirstNonBlank());
    b->B->Fence.Char = c;
    b->B->Fence.Length = static_cast<int>(n);
    // The indent of the opening fence. Continue takes up to this many columns off each line of
    // code, and fewer where a line has less.
    b->B->Fence.Offset = r.Indent();
    b->SetLiteral(bc.arena.Copy(Unescape(trimSpaceTab(info))));
    r.AdvanceToEnd();
    return OS::NoChildren;
  }
  ContinueState Continue(Node* b, BlockContext& bc) override {
    auto& r = bc.reader;
    std::string_view s = r.Line().substr(static_cast<size_t>(r.FirstNonBlank()));
    // A closing fence uses the same character, is at least as long as the opening one and has
    // nothing after it. So "```" does not end a block opened with "````".
    if (r.Indent() <= 3 && !s.empty() && s[0] == b->B->Fence.Char) {
      size_t n = 0;
      while (n < s.size() && s[n] == b->B->Fence.Char) n++;
      if (n >= static_cast<size_t>(b->B->Fence.Length) && trimSpaceTab(s.substr(n)).empty()) {
        // Closed with the current line as its end, since the fence belongs to the block. LineDone
        // keeps the fence out of the code.
        bc.parsing.finalizeNow(b);
        return CS::LineDone;
      }
    }
    int i = b->B->Fence.Offset;
    while (i > 0 && isSpaceOrTab(r.Peek(r.Offset()))) {
      r.Advance(1, true);
      i--;
    }
    return CS::NoChildren;
  }
};

class BlockquoteParser final : public FixedBlockParser {
 public:
  BlockquoteParser()
      : FixedBlockParser(
            {.trigger = ">", .priority = 800, .kind = kind::Blockquote, .interruptsParagraph = true}) {}
  OpenState Open(BlockContext& bc) override {
    auto& r = bc.reader;
    if (bc.Container()->B->Depth >= MaxContainerDepth) return OS::None;
    r.AdvanceToFirstNonBlank();
    r.Advance(1, false);
    // One optional space belongs to the marker and is taken by column: in ">\ta" the tab runs from
    // column 1 to 4, one column goes to the marker and two remain as indent.
    if (isSpaceOrTab(r.Peek(r.Offset()))) r.Advance(1, true);
    bc.parsing.closeUnmatched();
    bc.AddChild(kind::Blockquote, r.FirstNonBlank());
    return OS::Children;
  }
  ContinueState Continue(Node*, BlockContext& bc) override {
    auto& r = bc.reader;
    if (r.Indent() < 4 && r.Peek(r.FirstNonBlank()) == '>') {
      r.AdvanceToFirstNonBlank();
      r.Advance(1, false);
      if (isSpaceOrTab(r.Peek(r.Offset()))) r.Advance(1, true);
      return CS::Children;
    }
    return CS::Close;
  }
};

}  // namespace

// HTML block start and end conditions.
namespace {

const char* const kBlockTags[] = {
    "address", "article", "aside", "base", "basefont", "blockquote", "body", "caption", "center", "col",
    "colgroup", "dd", "details", "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure",
    "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hr", "html",
    "iframe", "legend", "li", "link", "main", "menu", "menuitem", "nav", "noframes", "ol", "optgroup", "option",
    "p", "param", "search", "section", "summary", "table", "tbody", "td", "tfoot", "th", "thead", "title", "tr",
    "track", "ul"};

// Plain search at every position. The needle must be lower case, as lowerEq folds the text alone.
bool containsCI(std::string_view hay, std::string_view lowerNeedle) {
  if (hay.size() < lowerNeedle.size()) return false;
  for (size_t i = 0; i + lowerNeedle.size() <= hay.size(); i++)
    if (lowerEq(hay.substr(i, lowerNeedle.size()), lowerNeedle)) return true;
  return false;
}

}  // namespace

bool MatchHTMLTag(std::string_view s, size_t& len);  // inlines.cpp

// Asked twice for a block: while lines arrive, to end it, and in HTMLBlockParser::Close, to learn
// whether its last line is the closing one. Types 6 and 7 have no end string and stop at a blank
// line.
bool HTMLBlockEnds(int type, std::string_view line) {
  switch (type) {
    case 1:
      return containsCI(line, "</script>") || containsCI(line, "</pre>") || containsCI(line, "</style>") ||
             containsCI(line, "</textarea>");
    case 2: return line.find("-->") != std::string_view::npos;
    case 3: return line.find("?>") != std::string_view::npos;
    case 4: return line.find('>') != std::string_view::npos;
    case 5: return line.find("]]>") != std::string_view::npos;
    default: return false;
  }
}

namespace {

// Returns the block type from 1 to 7, or 0 for none, testing in that order. The character after a
// name is checked too, so "<prefix>" is not taken for "<pre".
int htmlBlockStart(std::string_view s, bool canType7) {
  // s begins with '<'.
  auto tagEnd = [&](size_t i) {
    return i >= s.size() || s[i] == ' ' || s[i] == '\t' || s[i] == '>';
  };
  for (const char* t : {"script", "pre", "textarea", "style"}) {
    size_t n = std::strlen(t);
    if (s.size() >= 1 + n && lowerEq(s.substr(1, n), t) && tagEnd(1 + n)) return 1;
  }
  if (s.substr(0, 4) == "<!--") return 2;
  if (s.substr(0, 2) == "<?") return 3;
  if (s.size() >= 3 && s[1] == '!' && std::isalpha(static_cast<unsigned char>(s[2]))) return 4;
  if (s.substr(0, 9) == "<![CDATA[") return 5;
  size_t i = 1;
  if (i < s.size() && s[i] == '/') i++;
  size_t st = i;
  while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i]))) i++;
  std::string_view name = s.substr(st, i - st);
  if (!name.empty()) {
    for (const char* t : kBlockTags) {
      if (lowerEq(name, t)) {
        if (i >= s.size() || s[i] == ' ' || s[i] == '\t' || s[i] == '>' || s.substr(i, 2) == "/>") return 6;
        break;
      }
    }
  }
  // Type 7 is any other complete tag alone on its line. It would often match inline HTML in
  // running text, so callers disallow it where a paragraph is open.
  if (canType7) {
    size_t len = 0;
    if (MatchHTMLTag(s, len) && len > 2) {
      // Not a tag name of type 1, and only white space after it.
      std::string_view open = s.substr(1);
      if (!open.empty() && open[0] == '/') open.remove_prefix(1);
      size_t k = 0;
      while (k < open.size() && (std::isalnum(static_cast<unsigned char>(open[k])) || open[k] == '-')) k++;
      std::string_view tn = open.substr(0, k);
      // Reached by forms the first test passes over, such as a lone "</pre>": it is a complete
      // tag, but it opens no block.
      if (lowerEq(tn, "script") || lowerEq(tn, "style") || lowerEq(tn, "pre") || lowerEq(tn, "textarea")) return 0;
      if (trimSpaceTab(s.substr(len)).empty()) return 7;
    }
  }
  return 0;
}

class HTMLBlockParser final : public FixedBlockParser {
 public:
  HTMLBlockParser()
      : FixedBlockParser({.trigger = "<",
                          .priority = 900,
                          .kind = kind::HTMLBlock,
                          .interruptsParagraph = true,
                          .acceptsLines = true}) {}
  OpenState Open(BlockContext& bc) override {
    auto& r = bc.reader;
    std::string_view s = r.Line().substr(static_cast<size_t>(r.FirstNonBlank()));
    bool canType7 = !textLike(bc.Container()->Kind) && !bc.parsing.lazyParagraph();
    int t = htmlBlockStart(s, canType7);
    if (t == 0) return OS::None;
    bc.parsing.closeUnmatched();
    // The reader is not moved, so the line loop adds this whole line, with its indent, as the
    // first line of the block.
    Node* b = bc.AddChild(kind::HTMLBlock, r.Offset());
    b->B->HTML.Type = t;
    return OS::NoChildren;
  }
  ContinueState Continue(Node* b, BlockContext& bc) override {
    return bc.reader.Blank() && (b->B->HTML.Type == 6 || b->B->HTML.Type == 7) ? CS::Close : CS::NoChildren;
  }
  void Close(Node* b, BlockContext& bc) override {
    // Trailing blank lines of types 6 and 7 are not part of the block; the
    // line holding the end condition is its closing line.
    std::string_view src = bc.parsing.source();
    while (!b->B->Lines.empty()) {
      const Segment& s = b->B->Lines.back();
      if (!trimSpaceTab(src.substr(s.Start, s.Stop - s.Start)).empty()) break;
      b->B->Lines.pop_back();
    }
    if (b->B->HTML.Type >= 1 && b->B->HTML.Type <= 5 && !b->B->Lines.empty()) {
      const Segment& s = b->B->Lines.back();
      if (HTMLBlockEnds(b->B->HTML.Type, src.substr(s.Start, s.Stop - s.Start))) {
        b->B->HTML.HasClosure = true;
        // Copied before pop_back, which ends the life of the element s refers to. A block such as
        // "<!-- a -->" ends with an empty line list and its one line here; a block cut off by the
        // end of the text has no closure.
        b->B->HTML.Closure = s;
        b->B->Lines.pop_back();
      }
    }
  }
};

// GFM tables: a header line (the last line of a paragraph) and a delimiter
// row with the same number of cells, then rows until a blank line or
// another block.
struct Cell {
  size_t start, stop;  // within the line, trimmed
};

// Cells kept per table row. The text of an agent can hold a row of millions
// of cells, each costing a node and its runs; a wider delimiter row makes no
// table, and a body row's cells past the limit are dropped.
constexpr size_t kMaxTableCells = 1000;

// The cells of one row, at most limit of them.
std::vector<Cell> splitRow(std::string_view line, size_t limit) {
  // Offsets are within the line given. "| a | b |" yields two cells and "a \| b" one, because an
  // escaped pipe does not split. An empty line still yields one empty cell.
  std::vector<Cell> cells;
  size_t b = 0, e = line.size();
  while (b < e && isSpaceOrTab(line[b])) b++;
  while (e > b && isSpaceOrTab(line[e - 1])) e--;
  if (b < e && line[b] == '|') b++;
  // A trailing unescaped pipe ends the row.
  if (e > b && line[e - 1] == '|') {
    size_t bs = 0;
    size_t k = e - 1;
    while (k > b && line[k - 1] == '\\') {
      bs++;
      k--;
    }
    // An even run of backslashes escapes itself and leaves the pipe real; an odd one escapes the
    // pipe, which then belongs to the last cell.
    if (bs % 2 == 0) e--;
  }
  size_t cs = b;
  // Runs up to and including the end, where the last cell is closed as if a pipe stood there.
  for (size_t i = b; i <= e; i++) {
    if (i < e && line[i] == '\\' && i + 1 < e) {
      i++;
      continue;
    }
    if (i == e || line[i] == '|') {
      size_t s = cs, t = i;
      while (s < t && isSpaceOrTab(line[s])) s++;
      while (t > s && isSpaceOrTab(line[t - 1])) t--;
      cells.push_back({s, t});
      if (cells.size() == limit) break;
      cs = i + 1;
    }
  }
  return cells;
}

bool parseDelimiterRow(std::string_view line, std::vector<uint8_t>& aligns) {
  bool pipe = line.find('|') != std::string_view::npos;
  // One cell more than allowed is asked for, so that a row that is too wide can be told from one
  // that just fits.
  auto cells = splitRow(line, kMaxTableCells + 1);
  if (cells.empty() || cells.size() > kMaxTableCells) return false;
  for (const auto& c : cells) {
    std::string_view t = line.substr(c.start, c.stop - c.start);
    if (t.empty()) return false;
    bool left = t.front() == ':', right = t.back() == ':';
    // Strips the colons. The size check keeps a lone ":" from being counted at both ends, and a
    // cell without a hyphen is refused.
    size_t a = left ? 1 : 0, z = t.size() - (right && t.size() > a ? 1 : 0);
    if (z <= a) return false;
    for (size_t i = a; i < z; i++)
      if (t[i] != '-') return false;
    // 0 is no alignment, 1 left, 2 center and 3 right: ":-:" gives 2 and "-:" gives 3.
    aligns.push_back(left && right ? 2 : left ? 1 : right ? 3 : 0);
  }
  if (!pipe && cells.size() == 1) {
    // A lone run of hyphens with no pipe is left to setext and lists.
    return line.find(':') != std::string_view::npos;
  }
  return true;
}

class TableParser final : public FixedBlockParser {
 public:
  TableParser()
      : FixedBlockParser(
            {.trigger = "|-: \t", .priority = 950, .kind = kind::Table, .interruptsParagraph = true}) {}
  // Works backwards from the delimiter row: the header is the last line of the paragraph above it.
  // Both must have the same number of cells, or the line is left to the other parsers.
  OpenState Open(BlockContext& bc) override {
    Node* para = bc.Container();
    if (para->Kind != kind::Paragraph || para->B->Lines.empty()) return OS::None;
    auto& r = bc.reader;
    std::string_view line = r.Line().substr(static_cast<size_t>(r.FirstNonBlank()));
    std::vector<uint8_t> aligns;
    if (!parseDelimiterRow(line, aligns)) return OS::None;
    std::string_view src = bc.parsing.source();
    // A copy, as the paragraph's lines are changed below while the header is still needed.
    const Segment hs = para->B->Lines.back();
    std::string_view header = src.substr(hs.Start, hs.Stop - hs.Start);
    auto hcells = splitRow(header, kMaxTableCells + 1);
    if (hcells.size() != aligns.size()) return OS::None;
    bc.parsing.closeUnmatched();
    if (!bc.parsing.resolveReferences(para)) {
      bc.parsing.finalizeNow(para);
      return OS::None;
    }
    // Definitions may have been taken off the paragraph just now. The header must still be its
    // last line.
    if (para->B->Lines.back() != hs) return OS::None;
    para->B->Lines.pop_back();
    Node* parent = para->Parent;
    Node* table = bc.arena.New(kind::Table, para->SourceLine);
    table->B->Depth = para->B->Depth;
    table->B->Aligns = bc.arena.Copy(std::string(aligns.begin(), aligns.end()));
    // With no text before the header, the table takes the paragraph's place. Otherwise the
    // paragraph closes and the table follows: "x" above the header stays a paragraph.
    if (para->B->Lines.empty()) {
      para->InsertAfter(table);
      para->Unlink();
    } else {
      bc.parsing.finalizeNow(para);
      parent->AppendChild(table);
    }
    // The header becomes nodes at once. Body rows are kept as lines and become nodes in Close or,
    // for a sink that reads the tree, in nextRow.
    addRow(bc.arena, table, src, hs, true);
    // The table was linked in by hand and not through addChild, so the tip has to be set here for
    // the next line to reach it.
    bc.parsing.setTip(table);
    r.AdvanceToEnd();
    return OS::Children;
  }
  static void addRow(Arena& a, Node* table, std::string_view src, Segment line, bool header);
  ContinueState Continue(Node*, BlockContext& bc) override {
    return bc.reader.Blank() ? CS::Close : CS::Children;
  }
  void Close(Node* t, BlockContext& bc) override {
    // A sink that reads the tree has the rows made one by one as it reads
    // them, so that a long table is never held as nodes all at once.
    if (bc.parsing.readsTree()) return;
    std::string_view src = bc.parsing.source();
    for (const auto& s : t->B->Lines) addRow(bc.arena, t, src, s, false);
    t->B->Lines.clear();
  }
};

// Cells point into the source and copy no text. A short row gets fewer cells, with none added to
// fill it, and an empty cell has no lines.
void TableParser::addRow(Arena& a, Node* table, std::string_view src, Segment line, bool header) {
  std::string_view text = src.substr(line.Start, line.Stop - line.Start);
  Node* row = a.New(kind::TableRow, table->SourceLine);
  row->B->Header = header;
  // Closed from the start, as are the cells: the line loop follows open last children, and would
  // otherwise go down into the row in place of stopping at the table.
  row->Open = false;
  table->AppendChild(row);
  for (const auto& c : splitRow(text, kMaxTableCells)) {
    Node* cell = a.New(kind::TableCell, table->SourceLine);
    cell->Open = false;
    if (c.stop > c.start)
      cell->B->Lines.push_back(Segment{line.Start + static_cast<uint32_t>(c.start),
                                    line.Start + static_cast<uint32_t>(c.stop), 0, false});
    row->AppendChild(cell);
  }
}

}  // namespace

// Gives the waiting body rows one at a time, each appended to the table as it is asked for, then
// null. Asking for another table starts that one at its first waiting row.
Node* BlockParsing::nextRow(Node* table) {
  if (table != rowTable_) {
    rowTable_ = table;
    rowNext_ = 0;
  }
  if (rowNext_ >= table->B->Lines.size()) return nullptr;
  TableParser::addRow(arena_, table, tree_.Source, table->B->Lines[rowNext_++], false);
  return table->Last;
}

// ---- Parser ----

Parser::Parser(Extensions ext) : ext_(ext) {
  AddBlockParser(std::make_unique<DocumentParser>());
  AddBlockParser(std::make_unique<ParagraphParser>());
  AddBlockParser(std::make_unique<SetextHeadingParser>());
  AddBlockParser(std::make_unique<ThematicBreakParser>());
  AddBlockParser(std::make_unique<ListParser>());
  AddBlockParser(std::make_unique<ListItemParser>());
  AddBlockParser(std::make_unique<IndentedCodeParser>());
  AddBlockParser(std::make_unique<ATXHeadingParser>());
  AddBlockParser(std::make_unique<FencedCodeParser>());
  AddBlockParser(std::make_unique<BlockquoteParser>());
  AddBlockParser(std::make_unique<HTMLBlockParser>());
  if (ext_.Table) AddBlockParser(std::make_unique<TableParser>());
  AddCoreInlineParsers(*this);
}

Parser::~Parser() = default;

// Takes ownership and rebuilds the lookup tables, so a parser may be added after the core ones and
// still fall into its place by priority.
void Parser::AddBlockParser(std::unique_ptr<BlockParser> p) {
  blocks_.push_back(std::move(p));
  sortParsers();
}

void Parser::AddInlineParser(std::unique_ptr<InlineParser> p) {
  inlines_.push_back(std::move(p));
  sortParsers();
}

// Rebuilds everything from the owned lists. The tables hold plain pointers to the parsers, which
// stay put when the owning vectors grow.
void Parser::sortParsers() {
  blockOrder_.clear();
  byKind_.clear();
  for (auto& p : blocks_) {
    NodeKind k = p->Kind();
    if (byKind_.size() <= k) byKind_.resize(k + 1u, nullptr);
    // The parser that opens a kind also continues and closes it; the first
    // registered wins for kinds several parsers open.
    if (!byKind_[k]) byKind_[k] = p.get();
    if (p->Trigger() != "\x01") blockOrder_.push_back(p.get());
  }
  // Lower numbers are tried first. The sort is stable, so parsers of equal priority keep the order
  // they were added in.
  std::stable_sort(blockOrder_.begin(), blockOrder_.end(),
                   [](BlockParser* a, BlockParser* b) { return a->Priority() < b->Priority(); });
  for (auto& v : inlineByByte_) v.clear();
  std::vector<InlineParser*> all;
  for (auto& p : inlines_) all.push_back(p.get());
  std::stable_sort(all.begin(), all.end(),
                   [](InlineParser* a, InlineParser* b) { return a->Priority() < b->Priority(); });
  // Filled in priority order, so the list for a byte is sorted too. A parser with several trigger
  // bytes appears under each of them.
  for (InlineParser* p : all)
    for (char c : p->Trigger()) inlineByByte_[static_cast<unsigned char>(c)].push_back(p);
}

// Null for kinds that have no block parser, such as table cells. finalize then closes the block
// without a Close call, and the line loop treats it as not continued.
BlockParser* Parser::parserFor(NodeKind k) const { return k < byKind_.size() ? byKind_[k] : nullptr; }

// Source offsets are 32-bit: a text past 4 GiB is read up to there.
constexpr size_t kMaxSource = 0xFFFFFF00u;

Tree Parser::Parse(std::string_view text) const {
  if (text.size() > kMaxSource) text = text.substr(0, kMaxSource);
  Tree t;
  t.Nodes = std::make_unique<Arena>();
  t.Ctx = std::make_unique<Context>();
  if (text.find('\0') == std::string_view::npos) {
    t.Source.assign(text);
  } else {
    t.Source.reserve(text.size() + 16);
    for (char c : text) {
      // A NUL becomes U+FFFD, which is three bytes. runLines needs this, since its search for the
      // line end stops at a NUL.
      if (c == '\0') t.Source += "\xEF\xBF\xBD";
      else t.Source += c;
    }
  }
  // Cut a second time because the replacements can make the text longer than the limit again.
  if (t.Source.size() > kMaxSource) t.Source.resize(kMaxSource);
  BlockParsing bp(*this, t);
  bp.Run();
  return t;
}

Tree Parser::ParseOwned(std::string&& text) const { return ParseOwned(std::move(text), nullptr); }

// Takes the text over without copying it, unless it holds a NUL. A null sink gives the plain
// parse, with the whole tree built and its inline text parsed.
Tree Parser::ParseOwned(std::string&& text, InlineSink* sink) const {
  if (text.find('\0') != std::string::npos) {
    std::string own;
    own.reserve(text.size() + 16);
    for (char c : text) {
      if (c == '\0') own += "\xEF\xBF\xBD";
      else own += c;
    }
    text = std::move(own);
  }
  Tree t;
  t.Nodes = std::make_unique<Arena>();
  t.Ctx = std::make_unique<Context>();
  // Moved in before the parser is built: the nodes hold offsets into this string, so it must not
  // change from here on.
  t.Source = std::move(text);
  if (t.Source.size() > kMaxSource) t.Source.resize(kMaxSource);
  BlockParsing bp(*this, t, sink);
  bp.Run();
  return t;
}

}  // namespace nadro::markdown
