/*
 * Picks a language for a path and turns its lexer tokens into theme scopes. The constant rows are
 * expanded once, in langs(), into Lang objects that live until the process ends, and lookups hand
 * out references or pointers to them. For a line, Lang::refine regroups the raw tokens, adjusts
 * kinds by looking at neighbours, and sends the pieces in order through scope() and then intern(),
 * which swaps scope text for a number. Those numbers index a process-wide table guarded by a
 * mutex, which ScopeOf reads back.
 */
#include "internal/highlight/lang.h"

#include <deque>
#include <memory>
#include <unordered_map>

#include "base/unicode.h"
#include "base/utf/utf.h"

namespace nadro::highlight {

namespace {

using K = Kind;

// Gives the scopes that replace baseScope() for certain kinds. The value "-" means no scope at
// all, since scope() turns it into an empty string; leaving a kind out instead falls back to
// baseScope(). An empty or unknown table name yields an empty map, so a misspelt name in a row
// raises no error.
std::map<Kind, std::string> tableOverrides(std::string_view table) {
  if (table == "Go") {
    return {{K::KeywordDeclaration, "keyword.function"}, {K::KeywordNamespace, "keyword.package"},
            {K::KeywordType, "storage.type.numeric"}};
  }
  if (table == "Script") return {{K::KeywordReserved, "keyword.control"}};
  if (table == "Java") {
    return {{K::KeywordDeclaration, "storage.modifier"}, {K::NameDecorator, "storage.type.annotation"},
            {K::NameAttribute, "entity.name.function"}};
  }
  if (table == "C#") return {{K::KeywordDeclaration, "storage.modifier"}};
  if (table == "Dart") {
    return {{K::Name, "-"}, {K::NameClass, "support.class"}, {K::KeywordDeclaration, "storage.modifier"},
            {K::KeywordType, "support.class"}, {K::StringInterpol, "string.interpolated"},
            {K::TypeName, "support.class"}};
  }
  if (table == "Rust") {
    return {{K::NameBuiltinPseudo, "variable.language.self"}, {K::StringDoc, "comment.line.documentation"}};
  }
  if (table == "JSON") {
    return {{K::NameTag, "meta.structure.dictionary support.type.property-name"},
            {K::StringDouble, "meta.structure.dictionary string.quoted.double"}};
  }
  if (table == "CSS") {
    return {{K::NameTag, "entity.name.tag"},
            {K::NameProperty, "support.type.property-name"},
            {K::Keyword, "support.type.property-name"},
            {K::NameClass, "entity.other.attribute-name.class"},
            {K::KeywordConstant, "support.constant.property-value"},
            {K::KeywordType, "keyword.other.unit"},
            {K::Name, "support.constant.property-value"},
            {K::NameVariable, "variable.css"}};
  }
  if (table == "SQL") {
    return {{K::Name, "-"}, {K::Punctuation, "-"}, {K::NameBuiltin, "storage.type"}, {K::Keyword, "keyword.other"}};
  }
  if (table == "HTML") return {{K::Punctuation, "punctuation.definition.tag"}};
  if (table == "Markdown") {
    return {{K::StringBacktick, "markup.inline.raw.string"}, {K::Keyword, "punctuation.definition.list.begin"}};
  }
  // Plain names are hidden here, yet `self` and `str` still get a scope because scope() consults
  // the word table after the overrides and lets it win.
  if (table == "Python") {
    return {{K::Name, "-"}, {K::NameNamespace, "-"}, {K::OperatorWord, "keyword.operator.logical"},
            {K::CapsConstant, "constant.other.caps"}, {K::TypeName, "-"}};
  }
  if (table == "Shell") return {{K::NameBuiltin, "support.function.builtin"}, {K::Text, "-"}};
  if (table == "TOML") return {{K::Keyword, "support.type.property-name"}};
  if (table == "YAML") return {{K::NameTag, "entity.name.tag"}};
  return {};
}

using WordMap = std::map<std::string, std::string, std::less<>>;

// Maps exact token texts to scopes. The lookup is case sensitive and uses the untrimmed text, so
// "let" matches but " let" does not. Override and word tables are chosen by separate columns of a
// row: Swift has words here but no overrides.
WordMap tableWords(std::string_view table) {
  if (table == "Script") {
    return {{"const", "storage.type"},
            {"let", "storage.type"},
            {"var", "storage.type"},
            {"function", "storage.type.function"},
            {"class", "storage.type.class"},
            {"type", "storage.type.type"},
            {"interface", "storage.type.interface"},
            {"enum", "storage.type.enum"},
            {"async", "storage.modifier.async"},
            {"readonly", "storage.modifier"},
            {"import", "keyword.control.import"},
            {"export", "keyword.control.export"},
            {"from", "keyword.control.from"},
            {"as", "keyword.control.as"},
            {"true", "constant.language.boolean"},
            {"false", "constant.language.boolean"},
            {"null", "constant.language.null"},
            {"undefined", "constant.language.undefined"},
            {"this", "variable.language.this"},
            {"new", "keyword.operator.new"},
            {"typeof", "keyword.operator.expression.typeof"},
            {"keyof", "keyword.operator.expression.keyof"},
            {"instanceof", "keyword.operator.expression.instanceof"},
            {"in", "keyword.operator.expression.in"},
            {"of", "keyword.operator.expression.of"}};
  }
  if (table == "Python") {
    WordMap m = {{"def", "storage.type.function"},
                 {"class", "storage.type.class"},
                 {"lambda", "storage.type.function.lambda"},
                 {"self", "variable.parameter.function.language.special.self"},
                 {"cls", "variable.parameter.function.language.special.cls"}};
    for (const char* t : {"str", "int", "float", "dict", "list", "bool", "bytes", "tuple", "set", "object"}) {
      m[t] = "support.type";
    }
    return m;
  }
  if (table == "Swift") {
    return {{"let", "keyword.other.declaration-specifier"},
            {"var", "keyword.other.declaration-specifier"},
            {"import", "keyword.control.import"},
            {"func", "storage.type.function"},
            {"as", "keyword.operator.type"}};
  }
  if (table == "Dart") {
    WordMap m;
    for (const char* t : {"class", "enum", "mixin", "get", "set", "with", "extends", "implements"}) {
      m[t] = "keyword.declaration";
    }
    m["async"] = m["await"] = "keyword.control";
    m["var"] = m["void"] = "storage.type.primitive";
    m["this"] = m["super"] = "variable.language";
    m["on"] = "keyword.control.catch-exception";
    m["override"] = "storage.type.annotation";
    m["import"] = m["export"] = "keyword.other.import";
    return m;
  }
  return {};
}

// These entries are consulted for operator and punctuation tokens and beat both the override and
// operatorScope(). The "-" entries hide brackets that would otherwise get scopes such as
// "meta.brace.round". Having a non-empty map also makes refine() cut punctuation runs into single
// code points, without which "();" would match no key.
WordMap dartMarks() {
  WordMap m;
  for (const char* t : {"(", ")", "[", "]", "{", "}", "<", ">"}) m[t] = "-";
  m["."] = "punctuation.dot";
  m[","] = "punctuation.comma";
  m[";"] = "punctuation.terminator";
  m["=>"] = "keyword.operator.closure";
  m[":"] = "keyword.operator.ternary";
  m["as"] = "keyword.cast";
  m["@"] = "storage.type.annotation";
  return m;
}

// One language in constant form. kRows fills it by position, so the field order must match the
// columns there.
struct Row {
  const char* key;
  // Can differ from the key: "jsonc" shares the "json" lexer and "shellscript" uses "bash".
  const char* lexer;
  const char* root;
  // May itself contain dots. For "jsonc" it is "json.comments", so "constant.numeric" becomes
  // "constant.numeric.json.comments".
  const char* suffix;
  // Argument for tableOverrides(); the next column is the argument for tableWords(). Empty means
  // no table.
  const char* overrides;
  const char* words;
  bool marks;
  // Space-separated names of the Lang switches to turn on; langs() matches them by text, and a
  // name it doesn't look for is ignored.
  const char* flags;
};

constexpr Row kRows[] = {
    {"astro", "svelte", "source.astro", "astro", "", "", false, ""},
    {"c", "c", "source.c", "c", "", "", false, ""},
    {"cpp", "cpp", "source.cpp", "cpp", "", "", false, "printf"},
    {"css", "css", "source.css", "css", "CSS", "", false, "noCalls noCaps cssVars"},
    {"dart", "dart", "source.dart", "dart", "Dart", "Dart", true, "typeCalls"},
    {"csharp", "csharp", "source.cs", "cs", "C#", "", false, "noTypeCaps"},
    {"go", "go", "source.go", "go", "Go", "", false, ""},
    {"graphql", "graphql", "source.graphql", "graphql", "", "", false, ""},
    {"html", "html", "text.html.basic", "html", "HTML", "", false, ""},
    {"java", "java", "source.java", "java", "Java", "", false, ""},
    {"javascript", "javascript", "source.js", "js", "Script", "Script", false, "noTypeCaps constDecl"},
    {"json", "json", "source.json", "json", "JSON", "", false, ""},
    {"jsonc", "json", "source.json.comments", "json.comments", "JSON", "", false, ""},
    {"jsx", "react", "source.js.jsx", "js.jsx", "Script", "Script", false, "noTypeCaps constDecl"},
    {"kotlin", "kotlin", "source.kotlin", "kotlin", "", "", false, ""},
    {"markdown", "markdown", "text.html.markdown", "markdown", "Markdown", "", false, ""},
    {"nix", "nix", "source.nix", "nix", "", "", false, ""},
    {"php", "php", "source.php", "php", "", "", false, ""},
    {"python", "python", "source.python", "python", "Python", "Python", false, "noTypeCaps"},
    {"ruby", "ruby", "source.ruby", "ruby", "", "", false, ""},
    {"rust", "rust", "source.rust", "rust", "Rust", "", false, ""},
    {"shellscript", "bash", "source.shell", "shell", "Shell", "", false, ""},
    {"sql", "sql", "source.sql", "sql", "SQL", "", false, "noCalls noCaps"},
    {"svelte", "svelte", "source.svelte", "svelte", "", "", false, ""},
    {"swift", "swift", "source.swift", "swift", "", "Swift", false, ""},
    {"toml", "toml", "source.toml", "toml", "TOML", "", false, ""},
    {"tsx", "typescript", "source.tsx", "tsx", "Script", "Script", false, "noTypeCaps constDecl"},
    {"typescript", "typescript", "source.ts", "ts", "Script", "Script", false, "noTypeCaps constDecl"},
    {"vue", "vue", "source.vue", "vue", "", "", false, ""},
    {"xml", "xml", "text.xml", "xml", "", "", false, ""},
    {"yaml", "yaml", "source.yaml", "yaml", "YAML", "", false, ""},
};

// Extensions are written in lower case without the dot, because ResolveLang lowers the path's
// extension before the lookup. The second value must be a key in kRows: langs() fetches it with
// at(), which throws for a missing key.
constexpr std::pair<const char*, const char*> kExtensions[] = {
    {"astro", "astro"},     {"bash", "shellscript"}, {"sh", "shellscript"},  {"zsh", "shellscript"},
    {"c", "c"},             {"cc", "cpp"},           {"cpp", "cpp"},         {"cxx", "cpp"},
    {"h", "cpp"},           {"hpp", "cpp"},          {"cs", "csharp"},       {"cjs", "javascript"},
    {"js", "javascript"},   {"mjs", "javascript"},   {"css", "css"},         {"cts", "typescript"},
    {"mts", "typescript"},  {"ts", "typescript"},    {"dart", "dart"},       {"go", "go"},
    {"gql", "graphql"},     {"graphql", "graphql"},  {"htm", "html"},        {"html", "html"},
    {"java", "java"},       {"json", "json"},        {"jsonc", "jsonc"},     {"jsx", "jsx"},
    {"kt", "kotlin"},       {"kts", "kotlin"},       {"md", "markdown"},     {"mdx", "markdown"},
    {"nix", "nix"},         {"php", "php"},          {"py", "python"},       {"rb", "ruby"},
    {"rs", "rust"},         {"sql", "sql"},          {"svelte", "svelte"},   {"swift", "swift"},
    {"toml", "toml"},       {"tsx", "tsx"},          {"vue", "vue"},         {"xml", "xml"},
    {"yaml", "yaml"},       {"yml", "yaml"},
};
// Adding or removing an extension means changing this count too.
static_assert(std::size(kExtensions) == 46);

// byName owns the Lang objects and byExt points into them, so several extensions can share one
// object. Lang holds a std::once_flag, which can be neither copied nor moved, hence the
// unique_ptr.
struct Langs {
  std::map<std::string, std::unique_ptr<Lang>, std::less<>> byName;
  std::map<std::string, const Lang*, std::less<>> byExt;
  Lang plain;
};

// Built on the first call; initialization of a local static runs once even when threads race to
// it. The table is not deleted, so Lang pointers kept in scope entries stay valid through process
// exit.
const Langs& langs() {
  static const Langs* l = [] {
    auto* l = new Langs;
    l->plain.Name = "text";
    l->plain.root = "text.plain";
    l->plain.suffix = "txt";
    for (const Row& r : kRows) {
      auto lang = std::make_unique<Lang>();
      lang->Name = r.key;
      lang->lexer = r.lexer;
      lang->root = r.root;
      lang->suffix = r.suffix;
      lang->overrides = tableOverrides(r.overrides);
      lang->words = tableWords(r.words);
      if (r.marks) lang->marks = dartMarks();
      std::string_view f = r.flags;
      // A hit counts when it ends at a space or at the end of the list. The start isn't checked,
      // so a new flag must not be the tail of another one.
      auto has = [&](std::string_view w) {
        size_t p = f.find(w);
        return p != std::string_view::npos && (p + w.size() == f.size() || f[p + w.size()] == ' ');
      };
      lang->printf = has("printf");
      lang->noCalls = has("noCalls");
      lang->noCaps = has("noCaps");
      lang->noTypeCaps = has("noTypeCaps");
      lang->typeCalls = has("typeCalls");
      lang->constDecl = has("constDecl");
      lang->cssVars = has("cssVars");
      l->byName.emplace(r.key, std::move(lang));
    }
    // Has to follow the loop over kRows, since it takes addresses of the objects stored there.
    for (auto [ext, key] : kExtensions) l->byExt.emplace(ext, l->byName.at(key).get());
    return l;
  }();
  return *l;
}

// An id is the index of its entry in list, and ids maps the combined key back to that index. Both
// must change together under mu, and entries are not removed, so an id keeps its meaning for the
// life of the process.
struct ScopeTable {
  std::mutex mu;
  std::unordered_map<std::string, uint32_t> ids;
  std::deque<ScopeEntry> list;
};

ScopeTable& scopes() {
  static ScopeTable* t = new ScopeTable;
  return *t;
}

// True for empty text as well, so refine() steps over empty tokens when it looks for a neighbour.
bool isSpaceOnly(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// Tests the first code point rather than the first byte, so a non-ASCII capital counts. Empty text
// gives false.
bool startsUpper(std::string_view s) {
  auto r = base::utf::DecodeRune(s, 0);
  return r.size > 0 && base::IsUpper(r.r);
}

// The result is a view into the argument, so it lives no longer than that text. A carriage return
// is dropped at the end but not at the front.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The scope of a kind when no override, word or mark applies.
std::string baseScope(Kind k, std::string_view text) {
  switch (k) {
    case K::Keyword: case K::KeywordReserved: return "keyword.control";
    case K::KeywordConstant: return "constant.language";
    case K::KeywordDeclaration: return "storage.type";
    case K::KeywordNamespace: return "keyword.control.import";
    case K::KeywordPseudo: case K::NameKeyword: return "keyword.other";
    case K::KeywordType: return "support.type.primitive";
    case K::Name: case K::NameOther: return "variable.other.readwrite";
    case K::NameAttribute: return "entity.other.attribute-name";
    case K::NameClass: case K::NameException: return "entity.name.type.class";
    case K::NameConstant: case K::CapsConstant: return "variable.other.constant";
    case K::NameDecorator: return "meta.decorator";
    case K::NameEntity: return "constant.character.entity";
    case K::NameLabel: return "entity.name.label";
    case K::NameNamespace: return "entity.name.namespace";
    // Trimming is needed because a lexer token may carry blanks: " <- " must reach operatorScope()
    // as "<-" to be found.
    case K::NameOperator: case K::Operator: case K::Punctuation: return std::string(operatorScope(trim(text)));
    case K::NamePseudo: case K::NameBuiltinPseudo: case K::NameVariableAnonymous: return "variable.language";
    case K::NameProperty: return "variable.other.property";
    case K::NameTag: return "entity.name.tag";
    case K::NameBuiltin: return "support.function";
    case K::NameVariable: case K::NameVariableClass: case K::NameVariableGlobal: case K::NameVariableInstance:
      return "variable.other";
    case K::NameVariableMagic: return "support.variable.magic";
    case K::NameFunction: case K::NameFunctionMagic: case K::Call: return "entity.name.function";
    case K::StringAffix: return "storage.type.string";
    case K::StringBacktick: return "string.template";
    case K::StringBoolean: return "constant.language.boolean";
    case K::StringDelimiter: return "string.quoted punctuation.definition.string";
    case K::StringDoc: return "string.quoted.docstring";
    case K::StringEscape: return "constant.character.escape";
    case K::StringInterpol: return "punctuation.section.embedded";
    case K::StringRegex: return "string.regexp";
    case K::StringSymbol: return "constant.other.symbol";
    case K::OperatorWord: return "keyword.operator.expression";
    case K::CommentPreproc: return "keyword.control.directive";
    case K::CommentPreprocFile: return "string.quoted.other.lt-gt.include";
    case K::GenericDeleted: return "markup.deleted";
    case K::GenericEmph: return "markup.italic";
    case K::GenericHeading: case K::GenericSubheading: return "markup.heading";
    case K::GenericInserted: return "markup.inserted";
    case K::GenericStrong: return "markup.bold";
    case K::GenericUnderline: return "markup.underline";
    case K::Placeholder: return "constant.other.placeholder";
    case K::TypeName: return "entity.name.type";
    default: break;
  }
  // Kinds without a case of their own fall back to their family, so a hexadecimal number gets
  // "constant.numeric". The specific families come before K::Literal so that a kind matching both
  // gets the narrower scope. What is left, such as plain text, has no scope.
  if (InFamily(k, K::Comment)) return "comment";
  if (InFamily(k, K::String)) return "string.quoted";
  if (InFamily(k, K::Number)) return "constant.numeric";
  if (InFamily(k, K::Literal)) return "constant";
  return "";
}

}  // namespace

// Every result is a view of a string literal, so callers may keep it. Text that isn't listed,
// including empty text, gets "punctuation".
std::string_view operatorScope(std::string_view t) {
  constexpr std::string_view arith = "keyword.operator.arithmetic", bitwise = "keyword.operator.bitwise",
                             logical = "keyword.operator.logical", rel = "keyword.operator.relational",
                             cmp = "keyword.operator.comparison", assign = "keyword.operator.assignment",
                             compound = "keyword.operator.assignment.compound", accessor = "punctuation.accessor";
  // Size is in bytes, so a single non-ASCII symbol skips this switch and ends up as "punctuation"
  // below.
  if (t.size() == 1) {
    switch (t[0]) {
      case '(': case ')': return "meta.brace.round";
      case '[': case ']': return "meta.brace.square";
      case '{': case '}': return "punctuation.definition.block";
      case '+': case '-': case '*': case '/': case '%': return arith;
      case '&': case '|': case '^': case '~': return bitwise;
      case '!': return logical;
      case '<': case '>': return rel;
      case '=': return assign;
      case '?': return "keyword.operator.ternary";
      case '.': return accessor;
      case ':': return "punctuation.separator.key-value";
      case ',': return "punctuation.separator.comma";
      case ';': return "punctuation.terminator.statement";
      default: return "punctuation";
    }
  }
  static const std::unordered_map<std::string_view, std::string_view> multi = {
      {"==", cmp}, {"!=", cmp}, {"<=", rel}, {">=", rel}, {"&&", logical}, {"||", logical}, {"??", logical},
      {"<<", bitwise}, {">>", bitwise}, {"&^", bitwise}, {"**", arith},
      {"++", "keyword.operator.increment"}, {"--", "keyword.operator.decrement"}, {":=", assign},
      {"+=", compound}, {"-=", compound}, {"*=", compound}, {"/=", compound}, {"%=", compound},
      {"&=", compound}, {"|=", compound}, {"^=", compound},
      {"=>", "storage.type.function.arrow"}, {"->", "storage.type.function.arrow"},
      {"?.", accessor}, {"::", accessor}, {"<-", "keyword.operator.channel"},
      {"===", cmp}, {"!==", cmp}, {">>>", bitwise}, {"...", "keyword.operator.spread"},
      {"<<=", compound}, {">>=", compound}, {"?\?=", compound}, {"||=", compound}, {"**=", compound},
      {"&&=", compound}, {"&^=", compound}, {">>>=", compound},
  };
  auto it = multi.find(t);
  return it == multi.end() ? "punctuation" : it->second;
}

// Accepts capitals, underscores and ASCII digits. One lower-case letter or other character rejects
// the whole name, so "X_Y1z" and "AB-C" both fail.
bool isAllCaps(std::string_view s) {
  int upper = 0;
  for (size_t i = 0; i < s.size();) {
    auto r = base::utf::DecodeRune(s, i);
    i += size_t(r.size);
    if (base::IsLower(r.r)) return false;
    if (base::IsUpper(r.r)) {
      upper++;
    } else if (r.r != '_' && !(r.r >= '0' && r.r <= '9')) {
      return false;
    }
  }
  // Two capitals are required so that short names such as "X" or "X1" aren't shown as constants;
  // "ID" and "MAX_2" pass.
  return upper >= 2;
}

// The lookup runs once per language, even with several threads calling, and later calls return the
// stored pointer. A null result is kept as well, so a failed lookup isn't repeated.
const Lexer* Lang::lexerOf() const {
  std::call_once(once_, [this] {
    if (!lexer.empty()) lexer_ = LexerByName(lexer);
  });
  return lexer_;
}

// Sources are tried from weakest to strongest: an override by kind, then a word, then a mark, with
// baseScope() used when none of them matched. For Dart's "void" as K::KeywordType, the override
// says "support.class" but the word entry replaces it with "storage.type.primitive".
std::string Lang::scope(Kind kind, std::string_view text) const {
  std::string s;
  bool chosen = false;
  if (auto it = overrides.find(kind); it != overrides.end()) {
    s = it->second;
    chosen = true;
  }
  bool mark = false;
  if (InFamily(kind, K::Keyword) || InFamily(kind, K::Name)) {
    if (auto it = words.find(text); it != words.end()) {
      s = it->second;
      chosen = true;
    }
  }
  if (InFamily(kind, K::Operator) || kind == K::Punctuation) {
    if (auto it = marks.find(text); it != marks.end()) {
      s = it->second;
      mark = true;
    }
  }
  // The flags record that a table matched, so that a "-" entry hides the token instead of falling
  // through to the default.
  if (!chosen && !mark) s = baseScope(kind, text);
  if (s.empty() || s == "-") return "";
  std::string out;
  size_t start = 0;
  // The suffix goes on each space-separated part: for JSON, "meta.structure.dictionary
  // string.quoted.double" becomes "meta.structure.dictionary.json string.quoted.double.json". The
  // loop ends because start becomes size + 1 after the last part.
  while (start <= s.size()) {
    size_t sp = s.find(' ', start);
    if (sp == std::string::npos) sp = s.size();
    if (!out.empty()) out += ' ';
    out.append(s, start, sp - start);
    out += '.';
    out += suffix;
    start = sp + 1;
  }
  return out;
}

// Returns the existing id for a known pair, or the next index for a new one. An empty scope is a
// valid entry and gets an id like the others. The entry keeps a pointer to lang, so lang must
// outlive the table.
uint32_t intern(const Lang& lang, std::string_view scope) {
  ScopeTable& t = scopes();
  std::string key = lang.root;
  // The zero byte keeps root and scope apart. Without it, root "source.c" with scope "pp" would
  // make the same key as root "source.cpp" with an empty scope.
  key += '\0';
  key += scope;
  std::lock_guard lock(t.mu);
  // The size is read before the insertion and under the lock, so it equals the index that
  // push_back fills on the next line.
  auto [it, added] = t.ids.try_emplace(std::move(key), uint32_t(t.list.size()));
  if (added) t.list.push_back({&lang, std::string(scope)});
  return it->second;
}

// Returns a copy made under the lock, because another thread may be appending to the list at the
// same time.
ScopeEntry ScopeOf(uint32_t id) {
  ScopeTable& t = scopes();
  std::lock_guard lock(t.mu);
  if (id >= t.list.size()) return {};
  return t.list[id];
}

uint32_t ScopeCount() {
  ScopeTable& t = scopes();
  std::lock_guard lock(t.mu);
  return uint32_t(t.list.size());
}

namespace {

// Tells whether a token can continue a custom property name. Empty text is refused, which also
// ends the joining loop in refine().
bool cssPiece(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Splits a string token into text, escapes and printf placeholders. Only an
// ASCII letter or "%" ends a placeholder, so a "%" before a multi-byte code
// point never splits that code point.
template <typename Emit>
void splitString(const Lang& lang, const RawTok& t, Emit emit) {
  std::string_view s = t.Text;
  // Start of the text not yet emitted. The pieces come out in order and cover the whole token,
  // which refine() relies on to count offsets.
  size_t pending = 0;
  for (size_t i = 0; i < s.size();) {
    // A backslash that is the last byte has nothing to escape and stays ordinary string text.
    if (s[i] == '\\' && i + 1 < s.size()) {
      if (i > pending) emit(K(t.Type), s.substr(pending, i - pending));
      auto r = base::utf::DecodeRune(s, i + 1);
      // The escape is the backslash plus one whole code point: three bytes for a backslash before
      // a two-byte letter. Longer forms aren't joined, so in "\x41" the escape is "\x" and "41" is
      // text.
      size_t n = 1 + size_t(r.size > 0 ? r.size : 1);
      emit(K::StringEscape, s.substr(i, n));
      i += n;
      pending = i;
      continue;
    }
    if (s[i] == '%' && lang.printf && i + 1 < s.size()) {
      // Skips flags, width and precision. In "%-5d" j passes "-" and "5" and stops at "d", giving
      // a four-byte placeholder; "%%" gives a two-byte one.
      size_t j = i + 1;
      while (j < s.size() && std::string_view("-+# 0123456789.*").find(s[j]) != std::string_view::npos) j++;
      if (j < s.size() && (asciiLetter(s[j]) || s[j] == '%')) {
        if (i > pending) emit(K(t.Type), s.substr(pending, i - pending));
        emit(K::Placeholder, s.substr(i, j + 1 - i));
        i = j + 1;
        pending = i;
        continue;
      }
    }
    // A "%" that starts no placeholder is stepped over alone, so a backslash or another "%" soon
    // after it is still examined.
    i++;
  }
  if (pending < s.size()) emit(K(t.Type), s.substr(pending));
}

}  // namespace

// Works in two passes: an optional one that joins or cuts raw tokens, then one that settles each
// kind from its neighbours and emits. The raw tokens must be those of a single line in order,
// because offsets are summed from their lengths.
std::vector<Tok> Lang::refine(const std::vector<RawTok>& input) const {
  std::vector<Tok> out;
  if (input.empty()) return out;
  std::vector<RawTok> toks;
  // Owns the text of joined tokens while toks holds views of it. A deque leaves existing elements
  // in place when it grows; a vector could move them and leave the views dangling.
  std::deque<std::string> joined;
  const std::vector<RawTok>* src = &input;
  if (cssVars || !marks.empty()) {
    for (size_t i = 0; i < input.size(); i++) {
      RawTok t = input[i];
      // Joins a custom property name that the lexer split: "--", "main", "-", "bg" become one
      // nine-byte variable. A lone "--" changes kind as well.
      if (cssVars && t.Text.substr(0, 2) == "--") {
        size_t j = i + 1;
        if (j < input.size() && cssPiece(input[j].Text)) {
          std::string& text = joined.emplace_back(t.Text);
          for (; j < input.size() && cssPiece(input[j].Text); j++) text += input[j].Text;
          // The view is taken after the last append, since appending can move the string's buffer.
          t.Text = text;
        }
        t.Type = K::NameVariable;
        // The loop's own increment then lands on j, the first token that wasn't joined.
        i = j - 1;
      }
      // Cuts "();" into three tokens so that each can match a mark. Pieces whose scopes turn out
      // equal are merged again by add().
      if (!marks.empty() && t.Type == K::Punctuation && t.Text.size() > 1) {
        for (size_t p = 0; p < t.Text.size();) {
          auto r = base::utf::DecodeRune(t.Text, p);
          size_t n = r.size > 0 ? size_t(r.size) : 1;
          toks.push_back({K::Punctuation, t.Text.substr(p, n)});
          p += n;
        }
        continue;
      }
      toks.push_back(t);
    }
    src = &toks;
  }
  const std::vector<RawTok>& v = *src;
  // Finds the nearest token in the given direction that isn't blank, or null. Stepping back from
  // index 0 wraps to a huge unsigned value, which fails the bound check and ends the loop.
  auto solid = [&](size_t i, int dir) -> const RawTok* {
    for (size_t j = i + size_t(dir); j < v.size(); j += size_t(dir)) {
      if (!isSpaceOnly(v[j].Text)) return &v[j];
    }
    return nullptr;
  };
  int32_t offset = 0;
  // All text, blanks included, must pass through here once and in order, or later offsets would be
  // off. Neighbours with the same id become one token: "if" followed by "else" gives a single
  // token ending at 6.
  auto add = [&](Kind k, std::string_view text) {
    offset += int32_t(text.size());
    uint32_t id = intern(*this, scope(k, text));
    if (!out.empty() && out.back().Scope == id) {
      out.back().End = offset;
    } else {
      out.push_back({offset, id});
    }
  };
  for (size_t i = 0; i < v.size(); i++) {
    const RawTok& t = v[i];
    Kind k = t.Type;
    // The first matching rule wins: a call, then all capitals, then a leading capital, then a name
    // after "const". So "MAX(" is a call and not a constant.
    if ((k == K::Name || k == K::NameOther || k == K::NameProperty || k == K::NameVariable) &&
        !isSpaceOnly(t.Text)) {
      const RawTok* next = solid(i, 1);
      // Looks at the first character because the lexer may deliver "()" as one token. Blank tokens
      // between the name and the parenthesis don't matter.
      if (next && next->Text.substr(0, 1) == "(" && !noCalls) {
        k = typeCalls && startsUpper(t.Text) ? K::TypeName : K::Call;
      } else if (!noCaps && isAllCaps(t.Text)) {
        k = K::CapsConstant;
      } else if (!noCaps && !noTypeCaps && startsUpper(t.Text)) {
        k = K::TypeName;
      } else if (constDecl) {
        const RawTok* prev = i > 0 ? solid(i, -1) : nullptr;
        // Applies to the name directly after "const", blanks aside. The rows that set constDecl
        // also set noTypeCaps, otherwise a capitalized name would have been taken as a type before
        // reaching this.
        if (prev && prev->Text == "const") k = K::CapsConstant;
      }
    } else if (t.Text == "import" && constDecl) {
      const RawTok* next = solid(i, 1);
      if (next && next->Text.substr(0, 1) == "(") k = K::Call;
    } else if (InFamily(k, K::String) && k != K::StringEscape && k != K::StringRegex) {
      splitString(*this, t, add);
      // splitString() has already passed the whole text to add(); going on would count its bytes
      // twice.
      continue;
    }
    add(k, t.Text);
  }
  return out;
}

const Lang& PlainText() { return langs().plain; }

const Lang* LangByName(std::string_view name) {
  const Langs& l = langs();
  // The plain language isn't in byName, so its name needs its own test.
  if (name == "text") return &l.plain;
  auto it = l.byName.find(name);
  return it == l.byName.end() ? nullptr : it->second.get();
}

// Uses what follows the last dot of the last path component, ignoring case: "src/App.TSX" gives
// "tsx" and ".ts" gives "typescript".
const Lang& ResolveLang(std::string_view path) {
  const Langs& l = langs();
  size_t dot = std::string_view::npos;
  for (size_t i = path.size(); i > 0; i--) {
    char c = path[i - 1];
    // Stopping at the slash keeps a dot in a directory name from counting, so "dir.d/README" is
    // plain text.
    if (c == '/') break;
    if (c == '.') {
      dot = i - 1;
      break;
    }
  }
  if (dot == std::string_view::npos) return l.plain;
  std::string ext = base::ToLower(path.substr(dot + 1));
  if (ext.empty()) return l.plain;
  auto it = l.byExt.find(ext);
  return it == l.byExt.end() ? l.plain : *it->second;
}

}  // namespace nadro::highlight
