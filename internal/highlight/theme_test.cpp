/*
 * Checks theme parsing, rule matching, style resolution and recolouring, then the two embedded
 * themes and the coloured spans built from them. The first half feeds small themes through parse,
 * where each foreground names its entry, so a wrong rule shows up as a wrong colour. The second
 * half reads the themes that ForMode shares across the process and drives the language tables and
 * documents through them. Colours are compared as lower-case "#rrggbb" text where a set or a tuple
 * is easier to read than a Color.
 */
#include "internal/highlight/theme.h"

#include <gtest/gtest.h>

#include <set>

#include "internal/highlight/doc.h"
#include "internal/highlight/kind.h"

namespace nadro::highlight {
namespace {

using ruvo::ui::Hex;

// Wraps a "tokenColors" array in an otherwise complete dark theme, so a test states just its
// rules. A style that no rule colours therefore comes out as #ffffff. On a parse error the test is
// marked failed and null comes back, which is why callers assert the pointer before using it.
std::shared_ptr<Theme> parse(std::string_view tokenColors) {
  std::string js = R"({"name":"t","type":"dark","colors":{"editor.foreground":"#ffffff",)"
                   R"("editor.background":"#000000","editorLineNumber.foreground":"#777777"},"tokenColors":)" +
                   std::string(tokenColors) + "}";
  auto r = parseTheme("t.json", js);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? *r : nullptr;
}

// Splits at spaces and drops empty pieces. With "a  b" the second space is found at i = 2 with j =
// 2, so nothing is added and i moves on to 3. After the last piece i is one past the size, which
// ends the loop.
std::vector<std::string> fieldsOf(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find(' ', i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The cases pin the ranking: more parts in the innermost selector win first, then more parents,
// then the later entry. For "source.python keyword.control.x", entry 2 matches two parts and beats
// entry 1, which matches one part plus a parent.
TEST(Theme, MatchPicksBestRule) {
  // Entry colours name the entry: #00000N is entry N.
  auto t = parse(R"([
    {"scope":"keyword","settings":{"foreground":"#000000"}},
    {"scope":"source.python keyword","settings":{"foreground":"#000001"}},
    {"scope":"keyword.control","settings":{"foreground":"#000002"}},
    {"scope":["source.go meta.block keyword.control", "text.x > keyword.control"],"settings":{"foreground":"#000003"}},
    {"scope":"keyword, storage","settings":{"foreground":"#000004"}},
    {"scope":"source.python meta.fn keyword.control.flow","settings":{"foreground":"#000005"}}
  ])");
  ASSERT_TRUE(t);
  struct Case {
    const char* path;
    int want;  // entry index, -1 none
  } cases[] = {
      {"source.go keyword.other.go", 4},                  // later entry, equal parts and parents
      {"source.python.x keyword.other", 1},               // parent applies as a prefix: one parent beats none
      {"source.pythonic keyword.other", 4},               // parts compare whole
      {"keyword.other source.python", -1},                // last must match the innermost scope
      {"source.python keyword.control.x", 2},             // more parts in last beat a parent
      {"source.go meta.block.x keyword.control", 3},      // two parents, in order
      {"meta.block source.go keyword.control", 2},        // parents out of order
      {"source.go meta.block x keyword.control.y", 3},    // parents need not be adjacent
      {"text.x keyword.control", 3},                      // ">" is a descendant selector
      {"source.python meta.fn keyword.control.flow", 5},  // three parts beat two
      {"meta.fn keyword.control.flow", 2},                // parent missing
      {"storage.type", 4},
      {"other", -1},
  };
  for (const Case& c : cases) {
    // The index is the entry's position, not the rule's. Entries 3 and 4 hold two selectors each,
    // so the rule list is longer than the entry list and a pointer offset would not give the
    // expected number.
    const rule* r = match(t->rules(), fieldsOf(c.path));
    EXPECT_EQ(r ? r->index : -1, c.want) << c.path;
  }
}

// Resolve works from the outermost scope inwards, and a matching rule replaces just the properties
// it sets. An empty or unmatched scope adds nothing, so the style gathered so far carries on to
// the next one.
TEST(Theme, ResolveOverridesPropertyByProperty) {
  auto t = parse(R"([
    {"scope":"markup.italic","settings":{"foreground":"#000001","fontStyle":"italic"}},
    {"scope":"markup.italic entity.other.attribute-name","settings":{"fontStyle":"normal"}},
    {"scope":"markup.bold","settings":{"fontStyle":"bold underline"}},
    {"scope":"string","settings":{"foreground":"#000002"}},
    {"settings":{"foreground":"#000003"}},
    {"scope":"","settings":{"foreground":"#000004"}},
    {"scope":7,"settings":{"foreground":"#000005"}}
  ])");
  ASSERT_TRUE(t);
  // The first four entries give one rule each. The last three have a missing, an empty and a
  // numeric scope, and they are dropped without making the parse fail.
  EXPECT_EQ(t->rules().size(), 4u);  // entries without a usable selector are skipped
  struct Case {
    std::vector<std::string> path;
    Style want;
  } cases[] = {
      {{}, {Hex("#ffffff"), false, false}},
      {{"", "other"}, {Hex("#ffffff"), false, false}},
      {{"markup.italic"}, {Hex("#000001"), true, false}},
      // "normal" clears the inherited italic and keeps the inherited colour.
      {{"markup.italic", "entity.other.attribute-name"}, {Hex("#000001"), false, false}},
      {{"markup.italic", "", "string"}, {Hex("#000002"), true, false}},
      // A fontStyle sets both flags: "italic" turns an outer bold off.
      {{"markup.bold", "markup.italic"}, {Hex("#000001"), true, false}},
      {{"markup.bold"}, {Hex("#ffffff"), false, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(t->Resolve(c.path), c.want) << ::testing::PrintToString(c.path);
}

// A broken theme must name its path and, once the JSON itself parses, the key at fault. The second
// input leaves out the line number colour and the third gives a foreground that is not a hex
// colour.
TEST(Theme, ParseErrors) {
  struct Case {
    std::string json, want;
  } cases[] = {
      {"{", "x.json: "},
      {R"({"colors":{"editor.foreground":"#fff","editor.background":"#000"}})", "x.json: editorLineNumber.foreground: "},
      {R"({"colors":{"editor.foreground":"#fff","editor.background":"#000","editorLineNumber.foreground":"#000"},)"
       R"("tokenColors":[{"scope":"a","settings":{"foreground":"red"}}]})",
       "x.json: foreground: "},
  };
  for (const Case& c : cases) {
    auto r = parseTheme("x.json", c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // message is left free to change.
    EXPECT_EQ(r.error().Message().rfind(c.want, 0), 0u) << r.error().Message();
  }
}

TEST(Theme, RecolorCopies) {
  auto t = parse(R"([
    {"scope":"a","settings":{"foreground":"#AABBCC"}},
    {"scope":"b","settings":{"foreground":"#112233"}},
    {"scope":"c","settings":{"fontStyle":"bold"}}
  ])");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Resolve({"a"}).Color, Hex("#aabbcc"));  // warm the cache of the source
  // The rule was written as "#AABBCC" and the key is "#aabbcc", so matching goes by colour value
  // and not by the spelling in the JSON. The "#ffffff" key has no rule to act on here, since that
  // colour is just the default foreground.
  auto r = t->Recolor("r", Hex("#010101"), {{"#aabbcc", Hex("#123456")}, {"#ffffff", Hex("#654321")}});
  EXPECT_EQ(r->Name, "r");
  EXPECT_TRUE(r->Dark);
  EXPECT_EQ(r->Bg, t->Bg);
  EXPECT_EQ(r->LineNumber, t->LineNumber);
  EXPECT_EQ(r->Resolve({"a"}).Color, Hex("#123456"));
  EXPECT_EQ(r->Resolve({"b"}).Color, Hex("#112233"));  // not in the map
  // Rule "c" sets no foreground, so it takes the new default #010101 and not the #654321 mapped
  // from the old default. Its bold flag survives the copy.
  EXPECT_EQ(r->Resolve({"c"}), (Style{Hex("#010101"), false, true}));
  EXPECT_EQ(t->Resolve({"a"}).Color, Hex("#aabbcc"));  // the source is unchanged
  EXPECT_EQ(t->Fg, Hex("#ffffff"));
}

// The foregrounds the embedded themes may use, dark then light.
const std::set<std::string> kDarkRoles = {"#ff678d", "#9d6afb", "#69b1ff", "#5ecc71", "#d568ea", "#ffab16",
                                          "#ffd452", "#68cdf2", "#60d199", "#ffa359", "#ff855e", "#08c0ef",
                                          "#64d1db", "#61d5c0", "#737373", "#636363", "#a3a3a3", "#fafafa"};
// Listed in the same order as the dark set, so #636363 appears twice: once opposite #636363 and
// once opposite #a3a3a3. The set keeps a single copy, and the tests check membership, not the
// pairing.
const std::set<std::string> kLightRoles = {"#d32a61", "#693acf", "#1a85d4", "#199f43", "#a631be", "#d5901c",
                                           "#d5a910", "#1ca1c7", "#18a46c", "#d47628", "#d5512f", "#08c0ef",
                                           "#17a5af", "#16a994", "#737373", "#636363", "#636363", "#0a0a0a"};

// Eight bytes hold "#", six digits and the terminator, given channels of at most 255. The
// lower-case, zero-padded form has to match the spelling in the role sets.
std::string hex(ruvo::ui::Color c) {
  char b[8];
  snprintf(b, sizeof b, "#%02x%02x%02x", c.R, c.G, c.B);
  return b;
}

TEST(Theme, EmbeddedThemes) {
  const Theme& d = *ForMode(true);
  const Theme& l = *ForMode(false);
  EXPECT_EQ(d.Name, "pierre-dark");
  EXPECT_EQ(l.Name, "pierre-light");
  EXPECT_TRUE(d.Dark);
  EXPECT_FALSE(l.Dark);
  EXPECT_EQ(d.Fg, Hex("#fafafa"));
  EXPECT_EQ(d.Bg, Hex("#0a0a0a"));
  EXPECT_EQ(l.Fg, Hex("#0a0a0a"));
  EXPECT_EQ(l.Bg, Hex("#ffffff"));
  EXPECT_EQ(d.LineNumber, Hex("#737373"));
  EXPECT_EQ(l.LineNumber, Hex("#737373"));
  EXPECT_EQ(ForMode(true).get(), &d);  // loaded once
  // Must hold before the loop, which uses one index for both rule lists.
  ASSERT_EQ(d.rules().size(), l.rules().size());
  // The two themes may differ in foreground colours alone. Selectors, entry positions and font
  // flags must agree rule by rule, so an edit to one theme has to be repeated in the other.
  for (size_t i = 0; i < d.rules().size(); i++) {
    const rule &a = d.rules()[i], &b = l.rules()[i];
    EXPECT_EQ(a.last, b.last) << i;
    EXPECT_EQ(a.parents, b.parents) << i;
    EXPECT_EQ(a.index, b.index) << i;
    EXPECT_EQ(a.italic, b.italic) << i;
    EXPECT_EQ(a.bold, b.bold) << i;
    // Without hasFg the fg value is just a default, so the role lookups below would test nothing
    // useful.
    ASSERT_TRUE(a.hasFg && b.hasFg) << i;
    EXPECT_TRUE(kDarkRoles.count(hex(a.fg))) << hex(a.fg);
    EXPECT_TRUE(kLightRoles.count(hex(b.fg))) << hex(b.fg);
  }
}

// Every scope a language can give a token has a rule in both themes.
TEST(Theme, EveryScopeResolves) {
  const char* exts[] = {"astro", "sh", "c", "cpp", "cs", "js", "css", "ts", "dart", "go", "graphql", "html",
                        "java", "json", "jsonc", "jsx", "kt", "md", "nix", "php", "py", "rb", "rs", "sql",
                        "svelte", "swift", "toml", "tsx", "vue", "xml", "yaml"};
  const char* texts[] = {"x",  "X",  "XY", "Xy", "print", "self", "+",  "-",  "*",   "/",  "%",  "=",  "==", "!=",
                         "<",  ">",  "<=", "&&", "||",    "!",    "&",  "|",  "^",   "~",  "<<", "+=", "++", "--",
                         "?",  ":",  "::", "=>", "->",    "<-",   "...", ".", ",",   ";",  "(",  ")",  "[",  "]",
                         "{",  "}",  "@",  "#",  "$",     "\\",   "`",  "'",  "\"",  "?.", "??", ".."};
  // Keys are root plus scope, so the same scope is tested again under another root, while
  // languages that share a root do not repeat the work.
  std::set<std::string> seen;
  for (const char* ext : exts) {
    const Lang& lang = ResolveLang(std::string("f.") + ext);
    // Compares addresses: an extension that falls back to the plain text language fails here and
    // does not slip through with few scopes.
    ASSERT_NE(&lang, &PlainText()) << ext;
    // A scope can depend on the token's text as well as its kind, so each kind is tried with the
    // language's own words and marks plus the general texts.
    std::vector<std::string> words;
    for (auto& [w, s] : lang.words) words.push_back(w);
    for (auto& [w, s] : lang.marks) words.push_back(w);
    for (const char* t : texts) words.push_back(t);
    // Counts through the enumerators as integers, so a kind placed after EndOfInput would not be
    // covered.
    for (int k = 0; k < int(Kind::EndOfInput); k++) {
      for (const std::string& w : words) {
        std::string scope = lang.scope(Kind(k), w);
        // The empty check comes first so that an empty scope is not recorded in seen, which would
        // inflate the final count.
        if (scope.empty() || !seen.insert(lang.root + " " + scope).second) continue;
        // A scope string may hold several nested scopes separated by spaces. The root goes first
        // because match expects the outermost scope first.
        std::vector<std::string> path = {lang.root};
        for (std::string& f : fieldsOf(scope)) path.push_back(std::move(f));
        for (bool dark : {true, false})
          EXPECT_TRUE(match(ForMode(dark)->rules(), path)) << ext << ": " << scope << (dark ? " (dark)" : " (light)");
      }
    }
  }
  // Keeps the test from passing with nothing checked, as it would if the languages returned empty
  // scopes.
  EXPECT_GT(seen.size(), 100u);
}

TEST(Theme, StyleByIDFollowsScopeTable) {
  const Lang* py = LangByName("python");
  ASSERT_TRUE(py);
  const Theme& d = *ForMode(true);
  // The id stands for the language root plus this scope, hence the two-element path in the
  // comparison with Resolve below.
  uint32_t id = intern(*py, "variable.parameter.python");
  uint32_t other = intern(*py, "comment.python");
  for (int round = 0; round < 2; round++) {  // the second round reads the cache
    EXPECT_EQ(d.styleByID(id), d.Resolve({"source.python", "variable.parameter.python"}));
    EXPECT_EQ(d.styleByID(other).Color, Hex("#737373"));
  }
  // "source.python variable.parameter" has a parent, so it beats the later plain
  // "variable.parameter" entry, which would give #a3a3a3.
  EXPECT_EQ(d.styleByID(id).Color, Hex("#ffd452"));  // Python parameters are "other constants"
}

// Runs of a line as (text, colour, weight, italic).
using Piece = std::tuple<std::string, std::string, int, bool>;
// Flattens spans into tuples that gtest can compare and print. Weight is 700 for bold and 0
// otherwise.
std::vector<Piece> runs(const std::vector<ruvo::ui::Span>& spans) {
  std::vector<Piece> out;
  for (const ruvo::ui::Span& s : spans) out.emplace_back(s.Text, hex(s.Color), s.Weight, s.Italic);
  return out;
}

TEST(Doc, BuildSpans) {
  auto t = parse(R"([
    {"scope":"a","settings":{"foreground":"#000001"}},
    {"scope":"b","settings":{"foreground":"#000002","fontStyle":"bold"}},
    {"scope":"c","settings":{"foreground":"#000002","fontStyle":"bold"}},
    {"scope":"i","settings":{"foreground":"#000001","fontStyle":"italic"}}
  ])");
  ASSERT_TRUE(t);
  const Lang& plain = PlainText();
  auto id = [&](const char* s) { return intern(plain, s); };
  // A token holds its end offset and a scope id, and starts where the one before it ended. In "ab
  // cd" the ends 2, 4 and 6 give "ab", the two blanks and "cd".
  uint32_t a = id("a"), b = id("b"), c = id("c"), i = id("i"), none = id("");
  const std::string fg = "#ffffff";
  struct Case {
    std::string line;
    std::vector<Tok> toks;
    std::vector<Piece> want;
  } cases[] = {
      {"abc", {}, {{"abc", fg, 0, false}}},
      {"", {{3, a}}, {{"", fg, 0, false}}},
      // Leading blanks join the token after them, in its style.
      {"  ab", {{2, none}, {4, a}}, {{"  ab", "#000001", 0, false}}},
      // Blanks between tokens of different styles join the run before them.
      {"ab  cd", {{2, a}, {4, none}, {6, b}}, {{"ab  ", "#000001", 0, false}, {"cd", "#000002", 700, false}}},
      // Same colour, weight and italic make one run whatever the scope.
      {"bbcc", {{2, b}, {4, c}}, {{"bbcc", "#000002", 700, false}}},
      {"aaii", {{2, a}, {4, i}}, {{"aa", "#000001", 0, false}, {"ii", "#000001", 0, true}}},
      // Tokens past the line are clipped; empty pieces are skipped.
      {"ab", {{1, a}, {1, b}, {9, b}}, {{"a", "#000001", 0, false}, {"b", "#000002", 700, false}}},
      // Bytes after the last token join the last run.
      {"abcd", {{2, a}}, {{"abcd", "#000001", 0, false}}},
      {"abcd", {{0, a}}, {{"abcd", fg, 0, false}}},
  };
  // In the clipping case the second token ends at 1, where the first ended, so it is empty, and
  // the end of 9 is cut to the line length of 2.
  for (const Case& cs : cases) EXPECT_EQ(runs(BuildSpans(cs.line, cs.toks, *t)), cs.want) << cs.line;
}

TEST(Doc, SpansFollowReadyAndTheme) {
  const auto& dark = ForMode(true);
  const auto& light = ForMode(false);
  auto p = NewDoc(nullptr, "x\n\ty");
  EXPECT_EQ(runs(p->Spans(1, dark)), (std::vector<Piece>{{"  y", "#fafafa", 0, false}}));
  EXPECT_EQ(runs(p->Spans(1, light)), (std::vector<Piece>{{"  y", "#0a0a0a", 0, false}}));

  auto d = NewDoc(LangByName("go"), "// c\nreturn 1\n");
  EXPECT_TRUE(d->Tokens(1).empty());
  // Not yet final: one plain run, in the theme's foreground.
  EXPECT_EQ(runs(d->Spans(1, dark)), (std::vector<Piece>{{"return 1", "#fafafa", 0, false}}));
  EXPECT_EQ(runs(d->Spans(1, light)), (std::vector<Piece>{{"return 1", "#0a0a0a", 0, false}}));
  d->Prime(3);
  ASSERT_TRUE(d->Done());
  const std::vector<Piece> darkRuns = {{"return ", "#ff678d", 0, false}, {"1", "#68cdf2", 0, false}};
  EXPECT_EQ(runs(d->Spans(1, dark)), darkRuns);
  EXPECT_EQ(runs(d->Spans(0, dark)), (std::vector<Piece>{{"// c", "#737373", 0, false}}));
  // A new theme rebuilds every line.
  EXPECT_EQ(runs(d->Spans(1, light)), (std::vector<Piece>{{"return ", "#d32a61", 0, false}, {"1", "#1ca1c7", 0, false}}));
  EXPECT_EQ(runs(d->Spans(0, light)), (std::vector<Piece>{{"// c", "#737373", 0, false}}));
  // Going back to dark must give the first result again, so spans built for the light theme may
  // not linger.
  EXPECT_EQ(runs(d->Spans(1, dark)), darkRuns);
}

}  // namespace
}  // namespace nadro::highlight
