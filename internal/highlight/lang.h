// Languages and scopes: which language a file is, its lexer, and how each
// lexer token of a line becomes an editor-theme scope stored as a compact
// per-line token list.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/highlight/kind.h"
#include "internal/highlight/lexer.h"

namespace nadro::highlight {

// One lexer token of one line; Text never holds a line feed.
struct RawTok {
  Kind Type = Kind::Text;
  std::string_view Text;
};

// One refined token: End is the byte offset just past it in its line.
struct Tok {
  int32_t End = 0;
  uint32_t Scope = 0;
  bool operator==(const Tok&) const = default;
};

struct Lang {
  std::string Name;
  std::string lexer;   // registry name; empty: plain text
  std::string root;    // root scope of every line
  std::string suffix;  // appended to every scope part
  std::map<Kind, std::string> overrides;
  bool printf = false;
  bool noCalls = false;
  bool noCaps = false;
  bool noTypeCaps = false;
  std::map<std::string, std::string, std::less<>> words;
  std::map<std::string, std::string, std::less<>> marks;
  bool typeCalls = false;
  bool constDecl = false;
  bool cssVars = false;

  // The lexer, created on first call; null for plain text or an unknown
  // registry name.
  const Lexer* lexerOf() const;
  // The scope text of one token, possibly empty.
  std::string scope(Kind kind, std::string_view text) const;
  // The refined tokens of one line.
  std::vector<Tok> refine(const std::vector<RawTok>& raw) const;

 private:
  mutable std::once_flag once_;
  mutable const Lexer* lexer_ = nullptr;
};

// The language of a file path or name; plain text when nothing matches.
const Lang& ResolveLang(std::string_view path);
// A language by its key; null when there is none.
const Lang* LangByName(std::string_view name);
// The plain-text language.
const Lang& PlainText();

// The id of (language, scope text) in the process-wide scope table.
uint32_t intern(const Lang& lang, std::string_view scope);

struct ScopeEntry {
  const Lang* lang = nullptr;
  std::string scope;
};
// The entry of an id; lang is null for an id never handed out.
ScopeEntry ScopeOf(uint32_t id);
// Number of ids handed out so far.
uint32_t ScopeCount();

// Helpers of refinement, exposed for tests.
bool isAllCaps(std::string_view s);
// The scope of an operator or punctuation text (already trimmed).
std::string_view operatorScope(std::string_view text);

}  // namespace nadro::highlight
