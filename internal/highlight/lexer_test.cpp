/*
 * Checks the lexer engine and the registered languages by comparing token lists with expected
 * ones. Small hand-made tables come first and exercise the engine: the state stack, groups, error
 * tokens, embedding, kept text and look-ahead. The registered lexers are then fetched by name and
 * run on short samples and on large broken inputs. The two lex helpers collect merged tokens as
 * pairs of kind and text; tests that care about single tokens, the stack or positions drive an
 * iterator themselves. Tokens are slices of their input, so that input must outlive them.
 */
#include "internal/highlight/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nadro::highlight {
namespace {

using K = Kind;
using Toks = std::vector<std::pair<Kind, std::string>>;

// Neighbouring tokens of one kind arrive joined, so an expected list must never hold two entries
// of the same kind in a row.
Toks lex(const Lexer& lx, std::string_view text) {
  Toks out;
  auto it = lx.TokeniseMerged(text);
  // The text is copied into a std::string, so the result stays valid after the input is gone. The
  // end token is not stored, which is why empty input gives an empty list.
  for (Token t = it.Next(); t.Type != K::EndOfInput; t = it.Next()) out.emplace_back(t.Type, std::string(t.Text));
  return out;
}

Toks lex(std::string_view name, std::string_view text) {
  const Lexer* lx = LexerByName(name);
  if (!lx) {
    // An ASSERT macro needs a function that returns void, so the failure is recorded by hand and
    // an empty list goes back to the caller.
    ADD_FAILURE() << "no lexer " << name;
    return {};
  }
  return lex(*lx, text);
}

// Prints each token as its kind name with the text in angle brackets, for failure messages; a line
// feed in the text is printed raw.
std::string show(const Toks& t) {
  std::string s;
  for (auto& [k, x] : t) s += std::string(KindName(k)) + "<" + x + "> ";
  return s;
}

TEST(Lexer, StatesGroupsAndErrors) {
  // In "root" the grouped rule must come before the plain word rule: on "a=b" it splits "a=" into
  // two kinds, and only "b", with no "=" after it, reaches the word rule. The "comment" state has
  // a rule of its own for the line feed and so survives it, while "inner" has none and is left
  // there.
  LexerDef def{"t",
               {{"root",
                 {G(R"((\w+)(=))", {K::NameAttribute, K::Operator}), R(R"(\w+)", K::Name), R(" +", K::Text),
                  R(R"(/\*)", K::Comment, "comment"), R("<", K::Punctuation, "inner")}},
                {"comment", {R(R"(\*/)", K::Comment, "#pop"), R(R"([^*\n]+|\*)", K::Comment), R(R"(\n)", K::Comment)}},
                {"inner", {R(">", K::Punctuation, "#pop"), R("x", K::String)}}}};
  Lexer lx(def);
  struct Case {
    std::string in;
    Toks want;
  } cases[] = {
      {"a=b", {{K::NameAttribute, "a"}, {K::Operator, "="}, {K::Name, "b"}}},
      // A block comment is a state: it spans lines.
      {"/* a\nb */c", {{K::Comment, "/* a\nb */"}, {K::Name, "c"}}},
      // No rule in "inner" takes "y" or the line feed: an error code point,
      // then the line feed returns to the root.
      {"<xy\nz", {{K::Punctuation, "<"}, {K::String, "x"}, {K::GenericError, "y"}, {K::TextWhitespace, "\n"},
                  {K::Name, "z"}}},
      // One error token per code point and per invalid byte; merged by kind.
      {"\xc3\xa4\xff", {{K::Name, "\xc3\xa4"}, {K::GenericError, "\xff"}}},
      {"\xff\xfe", {{K::GenericError, "\xff\xfe"}}},
      {"!", {{K::GenericError, "!"}}},
      {"", {}},
  };
  // The streamed message is evaluated only when the check fails, so the second lexing costs
  // nothing on a pass.
  for (auto& c : cases) EXPECT_EQ(lex(lx, c.in), c.want) << c.in << " -> " << show(lex(lx, c.in));

  // Unmerged, the error tokens stay one per code point or byte.
  auto it = lx.Tokenise("!\xe2\x82\xac\xff");
  // The input is one ASCII character, one code point of three bytes and one invalid byte, so three
  // error tokens of 1, 3 and 1 bytes must come out. The merged cases above cannot show these
  // limits.
  std::vector<std::string> raw;
  for (Token t = it.Next(); t.Type != K::EndOfInput; t = it.Next()) raw.emplace_back(t.Text);
  EXPECT_EQ(raw, (std::vector<std::string>{"!", "\xe2\x82\xac", "\xff"}));
  // Asking again after the end must keep giving the end token.
  EXPECT_EQ(it.Next().Type, K::EndOfInput);
}

TEST(Lexer, EmptyMatchesCannotLoop) {
  // At "a" both rules match without taking text and each enters the other's state, so following
  // them blindly would never advance. The engine must give up and emit "a" as an error; "b" then
  // matches neither look-ahead and is an error too, and the two merge into "ab".
  LexerDef def{"t", {{"root", {R("(?=a)", K::Text, "s")}}, {"s", {R("(?=a)", K::Text, "root")}}}};
  Lexer lx(def);
  EXPECT_EQ(lex(lx, "ab"), (Toks{{K::GenericError, "ab"}}));
}

TEST(Lexer, EmbedPrefixesStates) {
  // Both tables have a rule for "w" with different kinds, so the kind of each "w" in the output
  // tells which table was active.
  LexerDef guest{"g", {{"root", {R("q", K::String, "in")}}, {"in", {R("e", K::String, "#pop"), R("w", K::Keyword)}}}};
  LexerDef host{"h", {{"root", {R("<", K::Punctuation, "g:root"), R("w", K::Name)}}}};
  // The guest's states join the host under the prefix, and targets inside the guest's own rules
  // must be renamed with them: "q" names "in", which has to lead to "g:in". The host's rule for
  // "<" already names "g:root", so the lexer can only be built after this call.
  Embed(host, guest, "g:");
  // Index 1 is the guest's root because the host has one state of its own and the guest lists its
  // root first. The added rule is the way back: on "w<qwe>w", "<" enters the guest, "q" goes one
  // deeper, "e" returns to the guest's root and ">" returns to the host, where the last "w" is a
  // name again.
  host.States[1].Rules.insert(host.States[1].Rules.begin(), R(">", K::Punctuation, "#pop"));
  Lexer lx(host);
  EXPECT_EQ(lex(lx, "w<qwe>w"), (Toks{{K::Name, "w"}, {K::Punctuation, "<"}, {K::String, "q"}, {K::Keyword, "w"},
                                      {K::String, "e"}, {K::Punctuation, ">"}, {K::Name, "w"}}));
}

// A here-document shape: "<<" keeps its word, the rest of the line is
// lexed, and the body state (which inherits the word) ends at a line that is
// the word alone, read as a literal; ":" at a line end opens a block of the
// lines indented past that line.
LexerDef keptDef() {
  // Both constants are spliced into the patterns below and stand for what the Saving rule kept:
  // the word itself, or the indent of the line. They become std::string so that + can join them to
  // literals.
  const std::string saved(kSaved), width(kWidth);
  // On the line feed "pending" is replaced by "body", which inherits the kept word. In "body" the
  // closing rule comes first, since the general text rule would take that line as well. The
  // "block" rule pops without taking text, so the root lexes the closing line from its first
  // blank. With an indent of 2, "   less" has a third blank and stays, "  sib" leaves, and an
  // empty line stays because the rule also asks for a non-blank character.
  return {"t",
          {{"root",
            {Saving(1, G(R"(<<(\S+))", {K::Keyword}, "pending")), Saving(kLineIndent, R(":(?=\n)", K::Operator, "block")),
             R(R"([^\s:<]+)", K::Name), R(R"([ \t]+)", K::TextWhitespace), R(R"(\n)", K::TextWhitespace)}},
           {"pending", {R(R"(\n)", K::TextWhitespace, "#pop,body"), R(R"([^\n]+)", K::Name)}},
           {"body",
            {R("^" + saved + "$", K::Keyword, "#pop"), Saving(1, G(R"(^<<(\S+)$)", {K::Keyword}, "pending")),
             R(R"([^\n]+)", K::String), R(R"(\n)", K::String)}},
           {"block",
            {R("^(?![ ]{" + width + "}[ ])(?=[ ]*\\S)", K::Text, "#pop"), R(R"([^\n]+)", K::Comment),
             R(R"(\n)", K::Comment)}}}};
}

TEST(Lexer, KeptTextClosesItsState) {
  // The second case keeps a word full of pattern syntax, with a bar and \E: unquoted, the bar
  // would make "(x)" alone close the body. In the nested case the stack holds a body for A and
  // above it one for B, so the first "A" line is plain text and only "B" closes the inner one.
  Lexer lx(keptDef());
  struct Case {
    std::string in;
    Toks want;
  } cases[] = {
      // The word is a literal: "." matches only itself.
      {"<<a.b rest\naxb\na.b\nz",
       {{K::Keyword, "<<a.b"}, {K::Name, " rest"}, {K::TextWhitespace, "\n"}, {K::String, "axb\n"},
        {K::Keyword, "a.b"}, {K::TextWhitespace, "\n"}, {K::Name, "z"}}},
      {"<<(x)|\\E\n(x)\n(x)|\\E\nz",
       {{K::Keyword, "<<(x)|\\E"}, {K::TextWhitespace, "\n"}, {K::String, "(x)\n"}, {K::Keyword, "(x)|\\E"},
        {K::TextWhitespace, "\n"}, {K::Name, "z"}}},
      // Each open construct keeps its own word: the inner one's line does not
      // close the outer, and the outer's closes it once the inner is done.
      {"<<A\n<<B\nA\nB\nA\nz",
       {{K::Keyword, "<<A"}, {K::TextWhitespace, "\n"}, {K::Keyword, "<<B"}, {K::TextWhitespace, "\n"},
        {K::String, "A\n"}, {K::Keyword, "B"}, {K::String, "\n"}, {K::Keyword, "A"}, {K::TextWhitespace, "\n"},
        {K::Name, "z"}}},
      // A block by indentation: lines past two blanks stay in it.
      {"  k:\n    deep\n\n   less\n  sib",
       {{K::TextWhitespace, "  "}, {K::Name, "k"}, {K::Operator, ":"}, {K::Comment, "\n    deep\n\n   less\n"},
        {K::TextWhitespace, "  "}, {K::Name, "sib"}}},
  };
  for (auto& c : cases) EXPECT_EQ(lex(lx, c.in), c.want) << c.in << " -> " << show(lex(lx, c.in));

  // More distinct words than the compiled-state cache holds, each closed by
  // its own line only.
  std::string many;
  // Round i opens a body with word i, puts word i+1 inside as a decoy and closes with word i. The
  // decoy is the word of the next round, so a compiled state reused for the wrong word would close
  // a body early or not at all.
  for (int i = 0; i < 80; i++) {
    many += "<<w" + std::to_string(i) + "\nw" + std::to_string(i + 1) + "\nw" + std::to_string(i) + "\n";
  }
  many += "z";
  Toks got = lex(lx, many);
  // Each round gives five tokens: the opener, its line feed, the decoy line with its feed, the
  // closing word and its line feed. With the final "z" that makes 80 * 5 + 1 = 401. This is an
  // ASSERT because the loop below indexes into the list.
  ASSERT_EQ(got.size(), 80u * 5 + 1) << show(got);
  for (int i = 0; i < 80; i++) {
    // Offsets 2 and 3 within a round are the decoy, which must stay a string, and the closing
    // word, which must be a keyword. For i = 1 these are "w2" with its feed and "w1".
    EXPECT_EQ(got[size_t(i) * 5 + 2], (std::pair<Kind, std::string>{K::String, "w" + std::to_string(i + 1) + "\n"}));
    EXPECT_EQ(got[size_t(i) * 5 + 3], (std::pair<Kind, std::string>{K::Keyword, "w" + std::to_string(i)}));
  }
  EXPECT_EQ(got.back(), (std::pair<Kind, std::string>{K::Name, "z"}));
}

// The state stack, kept words included, resumes lexing on another text.
TEST(Lexer, StackResumesWithKeptText) {
  // Tokens point into the text they came from, so both parts are named strings that live to the
  // end of the test.
  Lexer lx(keptDef());
  const std::string first = "<<END\nbody\n";
  auto it = lx.Tokenise(first);
  // The stack is read only after the whole text is consumed; the loop body is empty because the
  // tokens themselves do not matter here.
  while (it.Next().Type != K::EndOfInput) {
  }
  // Two entries are the root and "body": "pending" was popped at the end of the opening line, and
  // the word passed on to the state that replaced it.
  ASSERT_EQ(it.Stack().size(), 2u);
  EXPECT_EQ(it.Stack().back().Saved, "END");
  const std::string rest = "END\nz";
  auto again = lx.Tokenise(rest);
  // The stack must be set before the first Next. A fresh iterator would start in the root and read
  // "END" as a name; with the stack restored it closes the body, and "z" is lexed by the root
  // again.
  again.SetStack(it.Stack());
  Toks got;
  for (Token t = again.Next(); t.Type != K::EndOfInput; t = again.Next()) got.emplace_back(t.Type, std::string(t.Text));
  EXPECT_EQ(got, (Toks{{K::Keyword, "END"}, {K::TextWhitespace, "\n"}, {K::Name, "z"}}));
}

// A state that sees the next line can look ahead into it; its tokens still
// end at their own line's feed.
TEST(Lexer, StateSeesNextLine) {
  // The same table is built twice and differs only in the last field of its state. Without it the
  // heading rule cannot see the "==" line, so its look-ahead fails and "a" falls to the name rule.
  // With it "a" becomes a heading, but the look-ahead takes no text, so the feed and "==" are
  // still lexed by the text rule in both runs.
  for (bool sees : {false, true}) {
    LexerDef def{"t",
                 {{"root",
                   {R(R"(\w+(?=\n=+$))", K::GenericHeading), R(R"(\w+)", K::Name), R(R"(=+|\n)", K::Text)},
                   sees}}};
    Lexer lx(def);
    Toks want = {{sees ? K::GenericHeading : K::Name, "a"}, {K::Text, "\n==\n"}, {K::Name, "b"}};
    EXPECT_EQ(lex(lx, "a\n==\nb"), want) << sees;
  }
}

TEST(Lexer, RegistryHasEveryName) {
  // The count is of names, not of table functions: CFamily serves two names and ScriptLexer three.
  // Adding a language means raising it.
  EXPECT_EQ(LexerNames().size(), 28u);
  EXPECT_EQ(LexerByName("nope"), nullptr);
  for (std::string_view n : LexerNames()) {
    const Lexer* a = LexerByName(n);
    ASSERT_NE(a, nullptr) << n;
    EXPECT_EQ(a, LexerByName(n)) << n;  // created once
    // The name in the table must equal the name it is registered under.
    EXPECT_EQ(a->Name(), n);
  }
}

// Token boundaries and families of the languages, texts in; merged tokens out.
TEST(Lexer, Languages) {
  // Merging works across rules and states, which explains some entries: "()" is one punctuation
  // token in Go, and in the JSX sample the brace that ends an expression joins the "</" of the
  // closing tag. In the nested template sample each "}" must return to the template that opened
  // it, so the first goes back to the inner one and the second to the outer, where "y" is string
  // text again.
  struct Case {
    std::string lang, in;
    Toks want;
  } cases[] = {
      {"go", "fmt.Println(`a\nb`)",
       {{K::Name, "fmt"}, {K::Operator, "."}, {K::Name, "Println"}, {K::Punctuation, "("}, {K::String, "`a\nb`"},
        {K::Punctuation, ")"}}},
      {"go", "x := 0x1p-2 + 1_000i // c",
       {{K::Name, "x"}, {K::TextWhitespace, " "}, {K::Operator, ":="}, {K::TextWhitespace, " "},
        {K::NumberFloat, "0x1p-2"}, {K::TextWhitespace, " "}, {K::Operator, "+"}, {K::TextWhitespace, " "},
        {K::NumberInteger, "1_000i"}, {K::TextWhitespace, " "}, {K::CommentSingle, "// c"}}},
      {"go", "package main\nfunc f() int", {{K::KeywordNamespace, "package"}, {K::TextWhitespace, " "},
                                             {K::Name, "main"}, {K::TextWhitespace, "\n"},
                                             {K::KeywordDeclaration, "func"}, {K::TextWhitespace, " "},
                                             {K::Name, "f"}, {K::Punctuation, "()"}, {K::TextWhitespace, " "},
                                             {K::KeywordType, "int"}}},
      {"c", "#include <stdio.h>\nint x = 'a';",
       {{K::CommentPreproc, "#include"}, {K::TextWhitespace, " "}, {K::CommentPreprocFile, "<stdio.h>"},
        {K::TextWhitespace, "\n"}, {K::KeywordType, "int"}, {K::TextWhitespace, " "}, {K::Name, "x"},
        {K::TextWhitespace, " "}, {K::Operator, "="}, {K::TextWhitespace, " "}, {K::StringChar, "'a'"},
        {K::Punctuation, ";"}}},
      {"c", "#define A 1 \\\n  2\nb", {{K::CommentPreproc, "#define A 1 \\\n  2"}, {K::TextWhitespace, "\n"},
                                      {K::Name, "b"}}},
      {"c", "\"a\\n\" /* x\n*/", {{K::String, "\"a"}, {K::StringEscape, "\\n"}, {K::String, "\""},
                                  {K::TextWhitespace, " "}, {K::CommentMultiline, "/* x\n*/"}}},
      // An unclosed string ends at the line feed.
      {"c", "\"ab\nc", {{K::String, "\"ab"}, {K::TextWhitespace, "\n"}, {K::Name, "c"}}},
      {"cpp", "auto s = R\"x(a\n)x\";", {{K::KeywordType, "auto"}, {K::TextWhitespace, " "}, {K::Name, "s"},
                                         {K::TextWhitespace, " "}, {K::Operator, "="}, {K::TextWhitespace, " "},
                                         {K::StringAffix, "R"}, {K::String, "\"x(a\n)x\""}, {K::Punctuation, ";"}}},
      {"cpp", "a::b<1'000>", {{K::Name, "a"}, {K::Operator, "::"}, {K::Name, "b"}, {K::Operator, "<"},
                              {K::NumberInteger, "1'000"}, {K::Operator, ">"}}},
      {"python", "def f(self):\n    return b'\\x00' + r\"\\d\"",
       {{K::KeywordDeclaration, "def"}, {K::TextWhitespace, " "}, {K::Name, "f"}, {K::Punctuation, "("},
        {K::NameBuiltinPseudo, "self"}, {K::Punctuation, ")"}, {K::Operator, ":"}, {K::TextWhitespace, "\n    "},
        {K::Keyword, "return"}, {K::TextWhitespace, " "}, {K::StringAffix, "b"}, {K::StringSingle, "'"},
        {K::StringEscape, "\\x00"}, {K::StringSingle, "'"}, {K::TextWhitespace, " "}, {K::Operator, "+"},
        {K::TextWhitespace, " "}, {K::StringAffix, "r"}, {K::StringDouble, "\"\\d\""}}},
      {"python", "x = '''a\nb''' if not y", {{K::Name, "x"}, {K::TextWhitespace, " "}, {K::Operator, "="},
                                              {K::TextWhitespace, " "}, {K::StringSingle, "'''a\nb'''"},
                                              {K::TextWhitespace, " "}, {K::Keyword, "if"}, {K::TextWhitespace, " "},
                                              {K::OperatorWord, "not"}, {K::TextWhitespace, " "}, {K::Name, "y"}}},
      {"javascript", "const a = `x${b + `${c}`}y`;",
       {{K::KeywordDeclaration, "const"}, {K::TextWhitespace, " "}, {K::Name, "a"}, {K::TextWhitespace, " "},
        {K::Operator, "="}, {K::TextWhitespace, " "}, {K::StringBacktick, "`x"}, {K::StringInterpol, "${"},
        {K::Name, "b"}, {K::TextWhitespace, " "}, {K::Operator, "+"}, {K::TextWhitespace, " "},
        {K::StringBacktick, "`"}, {K::StringInterpol, "${"}, {K::Name, "c"}, {K::StringInterpol, "}"},
        {K::StringBacktick, "`"}, {K::StringInterpol, "}"}, {K::StringBacktick, "y`"}, {K::Punctuation, ";"}}},
      // A slash after an operand divides; after "=" it opens a regular expression.
      {"javascript", "a / b / c", {{K::Name, "a"}, {K::TextWhitespace, " "}, {K::Operator, "/"},
                                   {K::TextWhitespace, " "}, {K::Name, "b"}, {K::TextWhitespace, " "},
                                   {K::Operator, "/"}, {K::TextWhitespace, " "}, {K::Name, "c"}}},
      {"javascript", "r = /[/]x/g", {{K::Name, "r"}, {K::TextWhitespace, " "}, {K::Operator, "="},
                                     {K::TextWhitespace, " "}, {K::StringRegex, "/[/]x/g"}}},
      {"typescript", "let n: number = 1n", {{K::KeywordDeclaration, "let"}, {K::TextWhitespace, " "},
                                            {K::Name, "n"}, {K::Operator, ":"}, {K::TextWhitespace, " "},
                                            {K::KeywordType, "number"}, {K::TextWhitespace, " "},
                                            {K::Operator, "="}, {K::TextWhitespace, " "},
                                            {K::NumberInteger, "1n"}}},
      {"react", "x = <a href=\"h\">hi {n}</a>;",
       {{K::Name, "x"}, {K::TextWhitespace, " "}, {K::Operator, "="}, {K::TextWhitespace, " "},
        {K::Punctuation, "<"}, {K::NameTag, "a"}, {K::TextWhitespace, " "}, {K::NameAttribute, "href"},
        {K::Operator, "="}, {K::StringDouble, "\"h\""}, {K::Punctuation, ">"}, {K::Text, "hi "},
        {K::Punctuation, "{"}, {K::Name, "n"}, {K::Punctuation, "}</"}, {K::NameTag, "a"}, {K::Punctuation, ">;"}}},
      {"json", "{\"k\": [1.5e3, true] // c\n}",
       {{K::Punctuation, "{"}, {K::NameTag, "\"k\""}, {K::Punctuation, ":"}, {K::TextWhitespace, " "},
        {K::Punctuation, "["}, {K::NumberFloat, "1.5e3"}, {K::Punctuation, ","}, {K::TextWhitespace, " "},
        {K::KeywordConstant, "true"}, {K::Punctuation, "]"}, {K::TextWhitespace, " "}, {K::CommentSingle, "// c"},
        {K::TextWhitespace, "\n"}, {K::Punctuation, "}"}}},
      {"bash", "echo \"$HOME/${x}\" # c", {{K::NameBuiltin, "echo"}, {K::TextWhitespace, " "},
                                           {K::StringDouble, "\""}, {K::NameVariable, "$HOME"},
                                           {K::StringDouble, "/"}, {K::StringInterpol, "${"},
                                           {K::NameVariable, "x"}, {K::StringInterpol, "}"},
                                           {K::StringDouble, "\""}, {K::TextWhitespace, " "},
                                           {K::CommentSingle, "# c"}}},
      {"bash", "a#b", {{K::Text, "a#b"}}},
  };
  for (auto& c : cases) {
    // The language and the input are part of the message, since all samples share this one line.
    EXPECT_EQ(lex(c.lang, c.in), c.want) << c.lang << ": " << c.in << "\n got " << show(lex(c.lang, c.in));
  }
}

// Bad input stays linear and rejoins: unclosed constructs, deep nesting,
// invalid bytes and a long line in every lexer.
TEST(Lexer, BadInputRejoins) {
  // Every input goes to every lexer, whatever language it resembles, so a construct that is
  // harmless in one may open a state in another.
  std::vector<std::string> inputs = {
      std::string(100000, '"'),
      std::string(100000, '\''),
      [] {
        // In a language with template strings, each repeat opens an interpolation and a new
        // template inside it, so the state stack keeps growing and nothing ever closes it.
        std::string s;
        for (int i = 0; i < 100000; i++) s += "${`";
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 100000; i++) s += "/*";
        return s;
      }(),
      std::string(200000, '\xff'),
      "\"" + std::string(300000, 'a'),
      "/*" + std::string(100000, '\n'),
      // Constructs closed by a kept text: many distinct ones, and a width
      // past what a pattern can repeat.
      [] {
        // Each round is a here-document whose opening line also starts a Ruby percent literal,
        // with "|" as delimiter in even rounds and "!" in odd ones. Round 0 is "cat <<w0 %q|"
        // followed by the line "w0".
        std::string s;
        for (int i = 0; i < 5000; i++) {
          const std::string w = "w" + std::to_string(i);
          s += "cat <<" + w + (i % 2 ? " %w!" : " %q|") + "\n" + w + "\n";
        }
        return s;
      }(),
      std::string(70000, ' ') + "k: |\n" + std::string(70001, ' ') + "v\nz",
  };
  for (std::string_view n : LexerNames()) {
    const Lexer* lx = LexerByName(n);
    ASSERT_NE(lx, nullptr) << n;
    for (const std::string& in : inputs) {
      std::string joined;
      auto it = lx->Tokenise(in);
      for (Token t = it.Next(); t.Type != K::EndOfInput; t = it.Next()) {
        // An empty token would not move the position, so a lexer that kept returning them would
        // never reach the end.
        ASSERT_FALSE(t.Text.empty()) << n;
        // Each token must start exactly where the last one ended, in the input's own memory. That
        // rules out gaps, overlaps, reordering and copies in one comparison.
        ASSERT_EQ(t.Text.data(), in.data() + joined.size()) << n;
        joined += t.Text;
      }
      // The check above already ties every token to its place, so only the tail can still be
      // missing and sizes are enough. It also keeps a failure from printing inputs of hundreds of
      // kilobytes.
      EXPECT_EQ(joined.size(), in.size()) << n;
    }
  }
}

}  // namespace
}  // namespace nadro::highlight
