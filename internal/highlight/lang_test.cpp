/*
 * Checks language lookup, scope selection, line refinement and the shared scope table through the
 * public functions, mostly with tables of inputs and expected results. raw() builds token lists
 * whose text outlives the call, and show() turns the ids from refine() back into scope text so
 * that expectations don't depend on the order in which ids were handed out. The scope table is
 * shared by all tests in the process, so they compare ids with one another and not with fixed
 * numbers.
 */
#include "internal/highlight/lang.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace nadro::highlight {
namespace {

using K = Kind;

// RawTok holds a view, and the strings in the initializer list are gone once the calling
// expression ends. They are therefore copied into a static deque, whose elements stay in place as
// it grows.
std::vector<RawTok> raw(std::initializer_list<std::pair<Kind, std::string>> in) {
  static std::deque<std::string> store;
  std::vector<RawTok> out;
  for (auto& [k, t] : in) out.push_back({k, store.emplace_back(t)});
  return out;
}

// Refined tokens as (end, scope text) pairs.
std::vector<std::pair<int, std::string>> show(const std::vector<Tok>& toks) {
  std::vector<std::pair<int, std::string>> out;
  for (const Tok& t : toks) out.emplace_back(t.End, ScopeOf(t.Scope).scope);
  return out;
}

// Covers the edges of the extension search: no dot, a dot at the end, a dot in a directory, a name
// that is all extension, upper case, and an extension with a non-ASCII letter.
TEST(Lang, Resolve) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"Makefile", "text"},        {"dir.d/README", "text"},  {"x.", "text"},       {"src/App.TSX", "tsx"},
      {".ts", "typescript"},       {"notes.unknown", "text"}, {"a/b.go", "go"},     {"x.H", "cpp"},
      {"a.yml", "yaml"},           {"a.JSONC", "jsonc"},      {"", "text"},         {"a.b/c", "text"},
      {"x.\xc3\x84\x62", "text"},  {"x.MDX", "markdown"},
  };
  for (auto& c : cases) EXPECT_EQ(ResolveLang(c.path).Name, c.want) << c.path;
  EXPECT_EQ(PlainText().root, "text.plain");
  // The plain language has an empty lexer name, so no lookup is made and the pointer stays null.
  EXPECT_EQ(PlainText().lexerOf(), nullptr);
}

// Calls scope() directly, so kinds are taken as given and no neighbour rules apply. The cases
// cover overrides, words, marks and family defaults; an empty result stands for a "-" entry or a
// kind without a scope. In the CSS case the override already ends in "css" and the suffix is added
// after it, giving "variable.css.css".
TEST(Lang, ScopeOfToken) {
  struct Case {
    std::string lang;
    Kind kind;
    std::string text, want;
  } cases[] = {
      {"json", K::NameTag, "\"k\"", "meta.structure.dictionary.json support.type.property-name.json"},
      {"go", K::KeywordDeclaration, "func", "keyword.function.go"},
      {"go", K::Operator, ":=", "keyword.operator.assignment.go"},
      {"go", K::Operator, " <- ", "keyword.operator.channel.go"},
      {"go", K::Punctuation, ")", "meta.brace.round.go"},
      {"go", K::Operator, "=>>", "punctuation.go"},
      {"typescript", K::KeywordDeclaration, "const", "storage.type.ts"},
      {"typescript", K::Name, "undefined", "constant.language.undefined.ts"},
      {"python", K::Name, "x", ""},
      {"python", K::NameBuiltin, "str", "support.type.python"},
      {"python", K::CapsConstant, "MAX", "constant.other.caps.python"},
      {"dart", K::Punctuation, "(", ""},
      {"dart", K::Operator, "=>", "keyword.operator.closure.dart"},
      {"c", K::Text, " ", ""},
      {"c", K::NumberHex, "0x1", "constant.numeric.c"},
      {"c", K::CommentPreprocFile, "<a.h>", "string.quoted.other.lt-gt.include.c"},
      {"c", K::StringChar, "'a'", "string.quoted.c"},
      {"c", K::LiteralDate, "x", "constant.c"},
      {"rust", K::StringDoc, "x", "comment.line.documentation.rust"},
      {"shellscript", K::Text, "x", ""},
      {"css", K::NameVariable, "--a", "variable.css.css"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(LangByName(c.lang)->scope(c.kind, c.text), c.want) << c.lang << " " << KindName(c.kind) << " " << c.text;
  }
}

// "X1" fails for having one capital, "AB-C" for the hyphen, and the two-letter non-ASCII string
// passes because case is judged by code point.
TEST(Lang, AllCaps) {
  for (auto [s, want] : {std::pair{"ID", true}, {"MAX_2", true}, {"X1", false}, {"X_Y1z", false}, {"AB-C", false},
                         {"\xc3\x84\xc3\x96", true}, {"", false}}) {
    EXPECT_EQ(isAllCaps(s), want) << s;
  }
}

// Each expected pair is the byte offset where a token ends and its scope. In the first case "fmt",
// "." and "Println" end at 3, 4 and 11. The C++ string shows splitting: the quote ends at 1,
// "%-5d" at 5, " items" at 11, the escape at 13 and the closing quote at 14. The same kind of
// string in C stays whole because that row lacks the printf flag.
TEST(Lang, Refine) {
  struct Case {
    std::string lang;
    std::vector<RawTok> in;
    std::vector<std::pair<int, std::string>> want;
  } cases[] = {
      {"go", raw({{K::Name, "fmt"}, {K::Operator, "."}, {K::Name, "Println"}, {K::Punctuation, "("}}),
       {{3, "variable.other.readwrite.go"}, {4, "punctuation.accessor.go"}, {11, "entity.name.function.go"},
        {12, "meta.brace.round.go"}}},
      // A call across white space.
      {"go", raw({{K::Name, "f"}, {K::TextWhitespace, " "}, {K::Punctuation, "("}}),
       {{1, "entity.name.function.go"}, {2, ""}, {3, "meta.brace.round.go"}}},
      {"dart", raw({{K::Name, "Foo"}, {K::Punctuation, "("}}), {{3, "support.class.dart"}, {4, ""}}},
      {"typescript", raw({{K::Name, "Foo"}, {K::Punctuation, "("}}),
       {{3, "entity.name.function.ts"}, {4, "meta.brace.round.ts"}}},
      {"c", raw({{K::Name, "MAX_SIZE"}}), {{8, "variable.other.constant.c"}}},
      {"c", raw({{K::Name, "Widget"}}), {{6, "entity.name.type.c"}}},
      {"javascript", raw({{K::KeywordDeclaration, "const"}, {K::TextWhitespace, " "}, {K::Name, "x"}}),
       {{5, "storage.type.js"}, {6, ""}, {7, "variable.other.constant.js"}}},
      {"javascript", raw({{K::Keyword, "import"}, {K::Punctuation, "("}}),
       {{6, "entity.name.function.js"}, {7, "meta.brace.round.js"}}},
      {"python", raw({{K::Name, "Widget"}}), {{6, ""}}},
      {"python", raw({{K::Name, "MAX"}}), {{3, "constant.other.caps.python"}}},
      {"css", raw({{K::Operator, "--"}, {K::Name, "main"}, {K::Operator, "-"}, {K::Name, "bg"}, {K::Punctuation, ":"}}),
       {{9, "variable.css.css"}, {10, "punctuation.separator.key-value.css"}}},
      {"cpp", raw({{K::String, "\"%-5d items\\n\""}}),
       {{1, "string.quoted.cpp"}, {5, "constant.other.placeholder.cpp"}, {11, "string.quoted.cpp"},
        {13, "constant.character.escape.cpp"}, {14, "string.quoted.cpp"}}},
      {"c", raw({{K::String, "\"%-5d\""}}), {{6, "string.quoted.c"}}},
      // A trailing backslash stays string text.
      {"c", raw({{K::String, "ab\\"}}), {{3, "string.quoted.c"}}},
      // "%" before a multi-byte code point is text: the code point stays whole.
      {"cpp", raw({{K::String, "%\xc3\xbc%%"}}), {{3, "string.quoted.cpp"}, {5, "constant.other.placeholder.cpp"}}},
      {"c", raw({{K::String, "\\\xc3\xbc"}}), {{3, "constant.character.escape.c"}}},
      {"c", raw({{K::Keyword, "if"}, {K::Keyword, "else"}}), {{6, "keyword.control.c"}}},
      {"dart", raw({{K::Punctuation, "();"}}), {{2, ""}, {3, "punctuation.terminator.dart"}}},
      {"c", {}, {}},
  };
  for (auto& c : cases) {
    auto got = LangByName(c.lang)->refine(c.in);
    EXPECT_EQ(show(got), c.want) << c.lang;
    // Equal neighbours should have been merged by refine(), so two adjacent tokens with one id
    // would mean the merge failed.
    for (size_t i = 1; i < got.size(); i++) EXPECT_NE(got[i].Scope, got[i - 1].Scope);
  }
}

// The same scope text gets separate ids under different roots, and an empty scope is stored like
// the rest, with its language.
TEST(Lang, InternIsPerRoot) {
  const Lang& go = *LangByName("go");
  const Lang& c = *LangByName("c");
  uint32_t a = intern(go, "x.y");
  EXPECT_EQ(intern(go, "x.y"), a);
  EXPECT_NE(intern(c, "x.y"), a);
  uint32_t e = intern(go, "");
  EXPECT_EQ(ScopeOf(e).scope, "");
  EXPECT_EQ(ScopeOf(e).lang, &go);
  // Ids run from 0 without gaps, so the count is the first id not handed out yet. This holds here
  // because no other thread is interning at that moment.
  EXPECT_EQ(ScopeOf(ScopeCount()).lang, nullptr);
}

// Two threads intern the same 2000 texts at once. Whichever arrives first with a text creates the
// entry and the other must get the same id, so both lists have to match. Each thread writes to its
// own vector, and the vectors are read after both joins, so they need no lock.
TEST(Lang, InternFromThreads) {
  const Lang& go = *LangByName("go");
  std::vector<uint32_t> ids[2];
  auto run = [&](int w) {
    for (int i = 0; i < 2000; i++) ids[w].push_back(intern(go, "t" + std::to_string(i)));
  };
  std::thread t1(run, 0), t2(run, 1);
  t1.join();
  t2.join();
  EXPECT_EQ(ids[0], ids[1]);
  // Also checks that the index and the list stayed in step: an id must lead back to the text it
  // was made from.
  for (size_t i = 0; i < ids[0].size(); i++) EXPECT_EQ(ScopeOf(ids[0][i]).scope, "t" + std::to_string(i));
}

// The names are listed by hand, so a new row in the language table is covered once its key is
// added here. "text" is left out because it has no lexer name to look up.
TEST(Lang, EveryLanguageTable) {
  for (auto name : {"astro", "c", "cpp", "css", "dart", "csharp", "go", "graphql", "html", "java", "javascript",
                    "json", "jsonc", "jsx", "kotlin", "markdown", "nix", "php", "python", "ruby", "rust",
                    "shellscript", "sql", "svelte", "swift", "toml", "tsx", "typescript", "vue", "xml", "yaml"}) {
    const Lang* l = LangByName(name);
    // Must be an ASSERT, as the lines below dereference the pointer.
    ASSERT_NE(l, nullptr) << name;
    EXPECT_FALSE(l->root.empty());
    // Every lexer column names a registry entry.
    bool known = false;
    for (auto n : LexerNames()) known |= n == l->lexer;
    EXPECT_TRUE(known) << name;
  }
}

}  // namespace
}  // namespace nadro::highlight
