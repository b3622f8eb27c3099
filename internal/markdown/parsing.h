// The parser's two phases, shared by parser.cpp and inlines.cpp.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <memory>
#include <vector>

#include "internal/markdown/parser.h"

namespace nadro::markdown {

struct RefDef {
  std::string_view Dest;
  std::string_view Title;
};
using RefMap = std::unordered_map<std::string, RefDef>;

// Registers code spans, links, autolinks, raw HTML, emphasis and bare links.
void AddCoreInlineParsers(Parser& p);

class InlineParsing {
 public:
  InlineParsing(const Parser& cfg, Arena& arena, Context& ctx, std::string_view src, const RefMap& refs,
                InlineSink* sink = nullptr);

  // Parses the inline text made of the lines (joined by "\n", trailing
  // spaces and tabs dropped) into children of block; skip bytes at the start
  // are left out.
  void Parse(Node* block, const Segment* lines, size_t n, size_t skip = 0);

  // Reads link reference definitions at the start of text into refs: the
  // bytes they take (always up to a line end), or 0.
  size_t ParseReferences(std::string_view text, RefMap& refs);

  // InlineContext's services.
  std::string_view text() const { return buf_; }
  int pos() const { return static_cast<int>(pos_); }
  void setPos(int p) { pos_ = static_cast<size_t>(p); }
  Context& context() { return ctx_; }
  Arena& arena() { return arena_; }
  Node* makeText(size_t from, size_t to);
  int findRun(char c, size_t from, size_t n);

 private:
  // A delimiter run; a paragraph of emphasis holds millions of them.
  struct Delim {
    Node* node;
    int num;
    int prev, next;
    uint8_t orig3;  // the run's first length modulo 3 ('~' runs are 1 or 2 long)
    char cc;
    bool canOpen, canClose;
  };
  struct Bracket {
    Node* node;
    int prev;
    int prevDelim;
    size_t index;
    bool image, active, bracketAfter;
    size_t seq;
  };
  struct RunMemo {
    std::vector<std::vector<size_t>> byLen;  // starts of maximal runs by length
    std::vector<size_t> lastAt;
    bool built = false;
  };

  void reset(Node* block);
  void giveFinal();  // hands the block's children to sink_
  void flushText(size_t upTo);
  void append(Node* n);
  void handleNewline();
  void handleBackslash();
  bool tryParsers(unsigned char c);

  // Core parsers.
  bool parseCodeSpan();
  bool parseDelims();
  bool parseOpenBracket();
  bool parseBang();
  bool parseCloseBracket();
  void popBracket();
  bool parseAutolink();
  bool parseRawHTML();
  bool parseBareLink();
  void linkEmails(Node* root);
  void linkEmailsInRun(Node* first, Node* last);

  void processEmphasis(int stackBottom);
  void matchOuter();
  void matchClosers(int closer, int stackBottom, int* bottom);
  void removeDelim(int d);
  bool scanDelims(char cc, int& num, bool& canOpen, bool& canClose);
  void findClosers();
  bool closerAfter(char cc, size_t from);  // may a run starting at from or later close?

  // Link pieces over buf_ at pos_.
  bool spnl();
  bool parseDestination(std::string_view& dest);
  bool parseTitle(std::string_view& title);
  size_t parseLabel(size_t at);  // length of "[...]" at at, or 0
  size_t lineOf(size_t bufPos) const;
  uint32_t sourceAt(size_t bufPos) const;

  friend class CoreInline;
  friend void AddCoreInlineParsers(Parser& p);
  Node consumed_;  // "taken as text" from a core parser
  std::unique_ptr<bool[]> special_;

  const Parser& cfg_;
  Arena& arena_;
  Context& ctx_;
  std::string_view src_;
  const RefMap& refs_;
  InlineSink* sink_;
  InlineContext ic_;

  std::string buf_;
  std::vector<size_t> lineBuf_;  // start of each line in buf_
  std::vector<uint32_t> lineSrc_;  // its start in the source
  Node* block_ = nullptr;
  bool giving_ = false;  // this text's final nodes go to sink_ as they come
  size_t appended_ = 0;  // nodes appended since they last went
  size_t pos_ = 0;
  size_t textStart_ = 0;
  size_t line_ = 0;  // line index of pos_ (kept by newline handling)
  std::deque<Delim> delims_;  // grows without copying itself
  int lastDelim_ = -1;
  // The paragraph's pass over closers: its openers_bottom and the
  // delimiters it has visited (those below this index).
  int outerBottom_[16];
  size_t outerDone_ = 0;
  std::vector<Bracket> brackets_;
  int lastBracket_ = -1;
  size_t bracketSeq_ = 0;
  size_t linkFloor_ = 0;  // link openers below this sequence number are inactive
  RunMemo runs_[2];       // '`' and '$'
  // Searches for HTML endings that failed from these positions on.
  size_t htmlFail_[5] = {};
  // Starts of the last runs of '*', '_' and '~' that may close (findClosers).
  size_t lastCloser_[3] = {};
  bool closersFound_ = false;
  std::string emailText_;  // scratch of linkEmailsInRun
  std::vector<uint32_t> emailFrom_;
  std::vector<size_t> emailEnds_;
};

}  // namespace nadro::markdown
