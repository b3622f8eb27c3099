/*
 * Adds TeX math to the markdown parser as one block parser and one inline parser, both triggered
 * by a dollar sign. Open starts a display block and leaves a mathFence in the parse's context;
 * Continue reads that record for each later line, either ending the block or storing the line as a
 * segment; Close takes the record out again. The inline parser needs no such state: it pairs two
 * equal runs at once and stores the cleaned-up text between them as the node's Literal. Node kinds
 * are registered once, on first use, and shared by both parsers.
 */
#include "internal/markdown/math.h"

#include <fmt/format.h>

#include "internal/markdown/markdown.h"

namespace nadro::markdown {

namespace {

struct Kinds {
  NodeKind flow, text;
  ContextKey fenceKey;
  Kinds() {
    flow = RegisterNodeKind("MathBlock", NodeType::Block);
    text = RegisterNodeKind("MathInline", NodeType::Inline);
    fenceKey = NewContextKey();
    // Has to follow the registration of text, because SetNodeDumper ignores a kind number the
    // registry does not hold yet.
    SetNodeDumper(text, [](const Node* n, std::string_view, std::string& out, const std::string& ind) {
      out += fmt::format("{}    TeX: \"{}\"\n", ind, n->Literal);
    });
  }
};

// The static is built on the first call. Building mathFlowParser calls this, so adding the
// extension to a parser is enough to register the kinds.
const Kinds& kinds() {
  static const Kinds k;
  return k;
}

// One per open math block, in the parse's context.
struct mathFence {
  // Columns the opening line was indented by; Continue strips up to this many from each content
  // line.
  int indent;
  // Dollar signs in the opening run, at least 2; a closing run must have as many or more.
  int length;
  // The block this record belongs to, compared in Continue and Close so that neither acts on
  // another block's record.
  Node* node;
};

bool spaceTab(int c) { return c == ' ' || c == '\t'; }

class mathFlowParser final : public FixedBlockParser {
 public:
  mathFlowParser()
      : FixedBlockParser({.trigger = "$",
                          .priority = 650,
                          .kind = kinds().flow,
                          .interruptsParagraph = true,
                          .acceptsLines = true}) {}
  OpenState Open(BlockContext& bc) override {
    auto& r = bc.reader;
    std::string_view line = r.Line();
    size_t p = static_cast<size_t>(r.FirstNonBlank());
    size_t e = p;
    while (e < line.size() && line[e] == '$') e++;
    // One dollar sign is not a fence, and a further one later on the line rules out a block:
    // "$$x$$" is left to the inline parser, while "$$" alone opens.
    if (e - p < 2 || line.find('$', e) != std::string_view::npos) return OpenState::None;
    Node* node = bc.AddChild(kinds().flow, static_cast<int>(p));
    // Taken from the resource the nodes use, so it counts as a live piece of its chunk until Close
    // gives it back with the same size.
    void* mem = bc.arena.Resource()->allocate(sizeof(mathFence), alignof(mathFence));
    auto* f = new (mem) mathFence{r.Indent(), static_cast<int>(e - p), node};
    bc.context.Set(kinds().fenceKey, f);
    r.AdvanceToEnd();
    return OpenState::NoChildren;
  }
  ContinueState Continue(Node* n, BlockContext& bc) override {
    auto& r = bc.reader;
    auto* f = static_cast<mathFence*>(bc.context.Get(kinds().fenceKey));
    if (!f || f->node != n) return ContinueState::Close;
    std::string_view line = r.Line();
    // Four or more columns of indent make the line content even if it looks like a closing fence.
    if (r.Indent() < 4) {
      size_t p = static_cast<size_t>(r.FirstNonBlank());
      size_t e = p;
      while (e < line.size() && line[e] == '$') e++;
      // After an opening "$$$" (length 3), "$$" is content while "$$$$" closes the block, provided
      // nothing but blanks follows.
      if (static_cast<int>(e - p) >= f->length) {
        size_t k = e;
        while (k < line.size() && (spaceTab(line[k]) || line[k] == '\r' || line[k] == '\n')) k++;
        if (k == line.size()) {
          r.AdvanceToEnd();
          bc.Finalize(n);
          return ContinueState::LineDone;
        }
      }
    }
    // Removes at most the fence's own indent, column by column so that a tab can be used in part:
    // with a fence indented by 2, a line indented by 5 keeps 3 columns.
    int i = f->indent;
    while (i > 0 && spaceTab(r.Peek(r.Offset()))) {
      r.Advance(1, true);
      i--;
    }
    if (r.Blank()) r.AdvanceToEnd();
    Segment s = r.Rest();
    // Together with the Newline flag this makes a blank line read back as a bare "\n", without
    // leftover tab columns as spaces.
    if (r.Blank()) s.Padding = 0;
    s.Newline = true;
    bc.AddLine(n, s);
    r.AdvanceToEnd();
    return ContinueState::LineDone;
  }
  void Close(Node* n, BlockContext& bc) override {
    auto* f = static_cast<mathFence*>(bc.context.Get(kinds().fenceKey));
    if (f && f->node == n) {
      bc.context.Set(kinds().fenceKey, nullptr);
      // Given back, so that its chunk of nodes can go once they are read.
      bc.arena.Resource()->deallocate(f, sizeof(mathFence), alignof(mathFence));
    }
  }
};

class mathTextParser final : public InlineParser {
 public:
  std::string_view Trigger() const override { return "$"; }
  int Priority() const override { return 150; }
  Node* Parse(InlineContext& ic) override {
    std::string_view t = ic.Text();
    int pos = ic.Pos();
    int e = pos;
    while (static_cast<size_t>(e) < t.size() && t[static_cast<size_t>(e)] == '$') e++;
    int n = e - pos;
    // A single dollar sign is plain text, so prices and the like need no escaping.
    if (n == 1) {
      ic.SetPos(e);
      return ic.MakeText(pos, e);
    }
    int close = ic.FindRun('$', e, n);
    // Without a closing run of the same length the whole opening run becomes text, and parsing
    // goes on after it.
    if (close < 0) {
      ic.SetPos(e);
      return ic.MakeText(pos, e);
    }
    Node* m = ic.arena().New(kinds().text);
    // In "$$a$$" e is 2 and close is 3, so the content is the one byte "a" and parsing resumes at
    // 5. trimMath returns a temporary string, hence the copy into the arena that Literal can point
    // at.
    m->SetLiteral(ic.arena().Copy(trimMath(t.substr(static_cast<size_t>(e), static_cast<size_t>(close - e)))));
    ic.SetPos(close + n);
    return m;
  }
};

}  // namespace

NodeKind MathFlowKind() { return kinds().flow; }
NodeKind MathTextKind() { return kinds().text; }

void mathExt::Extend(Parser& p) {
  p.AddBlockParser(std::make_unique<mathFlowParser>());
  p.AddInlineParser(std::make_unique<mathTextParser>());
}

// Turns each "\n" or "\r\n" into one space; a "\r" on its own stays. Then one space is taken from
// each end if both ends have one and the content is not all blank: "  a  " becomes " a ", and "  "
// is kept as it is.
std::string trimMath(std::string_view content) {
  std::string s;
  s.reserve(content.size());
  for (size_t i = 0; i < content.size(); i++) {
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') {
      s += ' ';
      i++;
    } else if (content[i] == '\n') {
      s += ' ';
    } else {
      s += content[i];
    }
  }
  if (s.size() >= 2 && s.front() == ' ' && s.back() == ' ' &&
      s.find_first_not_of(" \t\n\r\f\v") != std::string::npos)
    s = s.substr(1, s.size() - 2);
  return s;
}

}  // namespace nadro::markdown
