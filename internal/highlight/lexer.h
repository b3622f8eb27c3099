// A regex lexer: a table of states, each an ordered list of rules (pattern,
// kind or kinds per group, push/pop/include). The first rule of the current
// state that matches at the position wins. Patterns are matched anchored, in
// UTF mode with Unicode properties, and tolerate invalid UTF-8. Every token
// lies within one line: the subject of a match ends at the line feed, so
// multi-line constructs (block comments, long strings, templates) are states.
// Where no rule matches, one code point (or one invalid byte) becomes a
// Generic.Error token; a line feed no rule takes is whitespace and returns
// the lexer to its root state.
//
// Constructs closed by a text known only at run time (a here-document's
// delimiter, a block's indentation) keep that text in the state they push:
// a rule's Save names it, and the patterns of the pushed state refer to it
// with the markers kSaved and kWidth, filled in when the state is entered.
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/highlight/kind.h"

namespace nadro::highlight {

// One rule of a state.
struct Rule {
  std::string Pattern;       // empty for an include
  std::vector<Kind> Kinds;   // one kind for the whole match, or one per capture group
  // What to do after a match, as comma-separated steps in order: "#pop"
  // leaves a state (never the root), "#pop:N" leaves N, "#root" returns to
  // the root, a state name pushes it. Empty: stay.
  std::string Next;
  std::string Include;       // an include: the named state's rules, in place
  // The text the states this rule pushes keep: a capture group (1-based),
  // kLineHead for the line's text before the match, kLineIndent for the
  // line's leading blanks, or 0 for the text kept by the state the rule
  // matched in.
  int Save = 0;
};

inline constexpr int kLineHead = -1;
inline constexpr int kLineIndent = -2;
// Markers in a pattern: the kept text as a literal, and its width in code
// points as a decimal number. With nothing kept they are "" and "0".
inline constexpr std::string_view kSaved = "(?#saved)";
inline constexpr std::string_view kWidth = "(?#width)";

struct State {
  std::string Name;
  std::vector<Rule> Rules;
  // Patterns may look ahead into the next line (a token still ends at its
  // own line's feed): the rules must not match across a line feed.
  bool SeesNextLine = false;
};

// A lexer's source form; its first state is the root.
struct LexerDef {
  std::string Name;
  std::vector<State> States;
};

// Rule helpers.
Rule R(std::string pattern, Kind kind, std::string next = "");
Rule G(std::string pattern, std::vector<Kind> kinds, std::string next = "");
Rule Include(std::string state);
// r, keeping what save names for the states it pushes (see Rule::Save).
Rule Saving(int save, Rule r);
// Copies guest's states into host under prefix + name, rewriting their pushes
// and includes, so host can switch into the guest language by state.
void Embed(LexerDef& host, const LexerDef& guest, std::string_view prefix);

struct Token {
  Kind Type = Kind::EndOfInput;
  std::string_view Text;
};

class Lexer;

// Pulls tokens from one text. Not thread-safe; each thread tokenises with its
// own iterator (the lexer itself is shared and read-only).
class Iterator {
 public:
  Iterator(const Lexer* lexer, std::string_view text);
  ~Iterator();
  Iterator(Iterator&&) noexcept;
  Iterator& operator=(Iterator&&) = delete;

  // The next token; EndOfInput once the text is used up (and after).
  Token Next();

  struct Frame {
    int State = 0;
    std::string Saved;  // the text the state keeps (Rule::Save)
    bool operator==(const Frame&) const = default;
  };
  // The state stack at the current position (root first), so a caller can
  // resume at a line start. Only meaningful between lines.
  const std::vector<Frame>& Stack() const { return stack_; }
  void SetStack(std::vector<Frame> stack);

 private:
  bool step();  // lexes at pos_, appending to queue_
  // The code of the top state for the text it keeps.
  const void* codeFor(const Frame& f);
  void dropCodes();

  const Lexer* lexer_;
  std::string_view text_;
  size_t pos_ = 0;
  std::vector<Frame> stack_;
  std::vector<Token> queue_;
  size_t head_ = 0;
  int stalls_ = 0;  // empty matches in a row at one position
  size_t lineEnd_ = 0;  // just past the current line's line feed
  size_t nextEnd_ = 0;  // just past the next line's, once a state asked (else 0)
  void* match_ = nullptr;  // pcre2_match_data
  // States compiled for kept texts, by state and text; few per text (one
  // per here-document delimiter or block indentation), so a small cache
  // that is emptied when full.
  std::vector<std::pair<Frame, void*>> codes_;
};

// Joins neighbouring tokens of the same kind.
class Merging {
 public:
  explicit Merging(Iterator it) : it_(std::move(it)) {}
  Token Next();

 private:
  Iterator it_;
  Token pending_;
  bool have_ = false;
};

class Lexer {
 public:
  // Compiles every state once (with JIT). Aborts on a bad pattern or an
  // unknown state name: lexer tables are part of the program.
  explicit Lexer(const LexerDef& def);
  ~Lexer();
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  const std::string& Name() const { return name_; }
  // The iterators keep a view of text: it must outlive them.
  Iterator Tokenise(std::string_view text) const { return Iterator(this, text); }
  Merging TokeniseMerged(std::string_view text) const { return Merging(Tokenise(text)); }
  template <typename S>
    requires std::same_as<S, std::string>
  Iterator Tokenise(S&&) const = delete;  // a temporary string would dangle
  template <typename S>
    requires std::same_as<S, std::string>
  Merging TokeniseMerged(S&&) const = delete;

  // Upper bound of backtracking steps per match; a match that hits it is a
  // miss at that position.
  static constexpr uint32_t kMatchLimit = 100000;

 private:
  friend class Iterator;
  struct CompiledRule {
    std::vector<Kind> kinds;
    int groupBase = 0;  // first capture group of this rule in the state's pattern
    int groups = 0;
    int save = 0;
    std::vector<int> ops;  // in order: a state to push, -1 pop, -2 back to root
  };
  struct CompiledState {
    void* code = nullptr;  // pcre2_code, with nothing kept
    std::vector<CompiledRule> rules;
    std::string source;  // the combined pattern when it has markers, else empty
    bool seesNextLine = false;
  };
  // Compiles a state's combined pattern; null if it does not compile.
  static void* compile(const std::string& pattern, bool jit);
  std::string name_;
  std::vector<CompiledState> states_;
  void* mctx_ = nullptr;  // pcre2_match_context
  uint32_t maxGroups_ = 0;
};

// The registry: a lexer by name, created on first request and kept for the
// life of the process; null for an unknown name.
const Lexer* LexerByName(std::string_view name);

// Every registered name, in order.
const std::vector<std::string_view>& LexerNames();

}  // namespace nadro::highlight
