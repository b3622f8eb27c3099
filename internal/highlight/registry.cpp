/*
 * Maps a language name to its lexer and builds each lexer on the first request for it. Lookup
 * scans a static table that pairs names with functions returning a definition, builds under the
 * entry's once flag, and returns the same pointer from then on. The list of names is read from the
 * same table, so an added entry shows up in both.
 */
#include <mutex>

#include "internal/highlight/lexer.h"
#include "internal/highlight/lexers.h"

namespace nadro::highlight {

namespace {

// A once_flag can be neither copied nor moved, so entries are initialised in place in a plain
// array.
struct Entry {
  std::string_view name;
  // A lambda converts to this pointer only while it captures nothing.
  LexerDef (*def)();
  std::once_flag once;
  // Made once and kept for the process's life: a highlighting task on a
  // pool thread may still be reading it while exit handlers run.
  const Lexer* lexer = nullptr;
};

// The registry names the language table looks up.
Entry entries[] = {
    {"bash", &BashLexer, {}, {}},
    {"c", [] { return CFamily(false); }, {}, {}},
    {"cpp", [] { return CFamily(true); }, {}, {}},
    {"csharp", &CSharpLexer, {}, {}},
    {"css", &CSSLexer, {}, {}},
    {"dart", &DartLexer, {}, {}},
    {"go", &GoLexer, {}, {}},
    {"graphql", &GraphQLLexer, {}, {}},
    {"html", &HTMLLexer, {}, {}},
    {"java", &JavaLexer, {}, {}},
    {"javascript", [] { return ScriptLexer("javascript"); }, {}, {}},
    {"json", &JSONLexer, {}, {}},
    {"kotlin", &KotlinLexer, {}, {}},
    {"markdown", &MarkdownLexer, {}, {}},
    {"nix", &NixLexer, {}, {}},
    {"php", &PHPLexer, {}, {}},
    {"python", &PythonLexer, {}, {}},
    {"react", [] { return ScriptLexer("react"); }, {}, {}},
    {"ruby", &RubyLexer, {}, {}},
    {"rust", &RustLexer, {}, {}},
    {"sql", &SQLLexer, {}, {}},
    {"svelte", &SvelteLexer, {}, {}},
    {"swift", &SwiftLexer, {}, {}},
    {"toml", &TOMLLexer, {}, {}},
    {"typescript", [] { return ScriptLexer("typescript"); }, {}, {}},
    {"vue", &VueLexer, {}, {}},
    {"xml", &XMLLexer, {}, {}},
    {"yaml", &YAMLLexer, {}, {}},
};

}  // namespace

const Lexer* LexerByName(std::string_view name) {
  for (Entry& e : entries) {
    if (e.name != name) continue;
    if (!e.def) return nullptr;
    // Concurrent first callers wait here for one build. If it throws, the flag stays unset and the
    // next call tries again.
    std::call_once(e.once, [&e] { e.lexer = new Lexer(e.def()); });
    return e.lexer;
  }
  return nullptr;
}

// Names come in table order, and the list is made once.
const std::vector<std::string_view>& LexerNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const Entry& e : entries) v.push_back(e.name);
    return v;
  }();
  return names;
}

}  // namespace nadro::highlight
