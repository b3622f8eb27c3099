#include <memory>
#include <mutex>

#include "internal/highlight/lexer.h"
#include "internal/highlight/lexers.h"

namespace nadro::highlight {

namespace {

struct Entry {
  std::string_view name;
  LexerDef (*def)();
  std::once_flag once;
  std::unique_ptr<Lexer> lexer;
};

// The registry names the language table looks up. A name without a table
// yet has no lexer: its text stays plain.
Entry entries[] = {
    {"bash", &BashLexer, {}, {}},
    {"c", [] { return CFamily(false); }, {}, {}},
    {"cpp", [] { return CFamily(true); }, {}, {}},
    {"csharp", nullptr, {}, {}},
    {"css", nullptr, {}, {}},
    {"dart", nullptr, {}, {}},
    {"go", &GoLexer, {}, {}},
    {"graphql", nullptr, {}, {}},
    {"html", nullptr, {}, {}},
    {"java", nullptr, {}, {}},
    {"javascript", [] { return ScriptLexer("javascript"); }, {}, {}},
    {"json", &JSONLexer, {}, {}},
    {"kotlin", nullptr, {}, {}},
    {"markdown", nullptr, {}, {}},
    {"nix", nullptr, {}, {}},
    {"php", nullptr, {}, {}},
    {"python", &PythonLexer, {}, {}},
    {"react", [] { return ScriptLexer("react"); }, {}, {}},
    {"ruby", nullptr, {}, {}},
    {"rust", nullptr, {}, {}},
    {"sql", nullptr, {}, {}},
    {"svelte", nullptr, {}, {}},
    {"swift", nullptr, {}, {}},
    {"toml", nullptr, {}, {}},
    {"typescript", [] { return ScriptLexer("typescript"); }, {}, {}},
    {"vue", nullptr, {}, {}},
    {"xml", nullptr, {}, {}},
    {"yaml", nullptr, {}, {}},
};

}  // namespace

const Lexer* LexerByName(std::string_view name) {
  for (Entry& e : entries) {
    if (e.name != name) continue;
    if (!e.def) return nullptr;
    std::call_once(e.once, [&e] { e.lexer = std::make_unique<Lexer>(e.def()); });
    return e.lexer.get();
  }
  return nullptr;
}

const std::vector<std::string_view>& LexerNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const Entry& e : entries) v.push_back(e.name);
    return v;
  }();
  return names;
}

}  // namespace nadro::highlight
