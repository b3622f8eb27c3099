// Constructs of the languages that colour whole regions when misread: each
// case names pieces of its text in order, and the merged token that starts
// at each piece must be exactly that piece, of that kind. So a construct
// that runs on past its end, or one not recognised, fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/highlight/lexer.h"

namespace nadro::highlight {
namespace {

using K = Kind;

// One expectation, whose text must be the whole merged token. Neighbouring characters of one kind
// therefore go into a single piece: in the first react case "}>" is one piece, as both characters
// are Punctuation.
struct Piece {
  std::string text;
  Kind kind;
};

// The pieces in want are listed in the order of the text but need not cover it: a case names the
// tokens that matter to it, and whatever lies between goes unchecked except for its not being an
// error.
struct Case {
  std::string lang, in;
  std::vector<Piece> want;
};

// A merged token with its byte offset in the input. The text is an owned copy, because the lexer's
// tokens are views into the input.
struct Tok {
  size_t at;
  Kind kind;
  std::string text;
};

// Lexes the whole input and records where each merged token starts. An unknown language is
// reported with ADD_FAILURE, since the fatal ASSERT macros cannot be used in a function that
// returns a value; the empty result then makes check report the pieces as missing too.
std::vector<Tok> lexMerged(std::string_view lang, std::string_view in) {
  std::vector<Tok> out;
  const Lexer* lx = LexerByName(lang);
  if (!lx) {
    ADD_FAILURE() << "no lexer " << lang;
    return out;
  }
  // A token has its text but no offset here, so positions are summed from the lengths. That is
  // right only while the tokens leave no gap, which the mutated-input test below holds every lexer
  // to.
  size_t at = 0;
  auto it = lx->TokeniseMerged(in);
  for (Token t = it.Next(); t.Type != K::EndOfInput; t = it.Next()) {
    out.push_back({at, t.Type, std::string(t.Text)});
    at += t.Text.size();
  }
  return out;
}

// Joins the tokens into one string for the failure trace. Text is written raw, so a line feed
// within a token also breaks the line of the message.
std::string show(const std::vector<Tok>& toks) {
  std::string s;
  for (const Tok& t : toks) s += std::string(KindName(t.kind)) + "<" + t.text + "> ";
  return s;
}

// Each piece is looked for after the previous one; the text is well formed,
// so no token is an error.
void check(const Case& c) {
  std::vector<Tok> toks = lexMerged(c.lang, c.in);
  // Every case of every table fails at the same few lines below, so the trace is what tells which
  // input it was. It is attached to each failure until this function returns.
  SCOPED_TRACE(c.lang + ": " + c.in + "\n got " + show(toks));
  size_t from = 0;
  for (const Piece& p : c.want) {
    // Takes the first occurrence at or after the end of the previous piece, even if it lies inside
    // a longer word or a string. In "a = b / c / d" the first "/" is found at 6, "c" at 8 and the
    // second "/" at 10. A short piece may need an earlier one listed before it to move the search
    // past an unwanted match.
    size_t at = c.in.find(p.text, from);
    // Fatal, as a piece that is absent or out of order is a mistake in the case itself and leaves
    // no position from which to look for the rest.
    ASSERT_NE(at, std::string::npos) << "piece <" << p.text << "> is not in the text";
    const Tok* hit = nullptr;
    // Only a token that starts exactly at the piece counts. If a string ran on over the piece, no
    // token starts there and hit stays null.
    for (const Tok& t : toks) {
      if (t.at == at) hit = &t;
    }
    // A missing token is not fatal, so the later pieces are still checked and one run shows how
    // far the damage reaches.
    if (!hit) {
      ADD_FAILURE() << "no token starts at <" << p.text << ">";
    } else {
      // Start and text together pin down the end as well: a token that stops early or swallows
      // what follows differs here even when its kind is right.
      EXPECT_EQ(hit->text, p.text);
      EXPECT_EQ(KindName(hit->kind), KindName(p.kind)) << "at <" << p.text << ">";
    }
    // Moving past the piece lets the same text be listed twice, as with the opening and closing
    // tag names of an element.
    from = at + p.text.size();
  }
  // Goes over all tokens, so an error between the listed pieces fails the case too.
  for (const Tok& t : toks) EXPECT_NE(t.kind, K::GenericError) << "<" << t.text << ">";
}

// The table is built on the first call and returned by reference, because the mutated-input test
// takes its seeds from it as well. In the here-document cases the line feed after "<<EOF" belongs
// to neither string token: the marker must match exactly and the body starts on the next line. The
// terminator merges with the body before it, hence "a\nEOF" as one piece, while an expansion such
// as $HOME splits the body in three.
const std::vector<Case>& bashCases() {
  static const std::vector<Case> cases = {
      // The body is one string: an apostrophe in it opens nothing.
      {"bash", "cat <<EOF\nDon't stop $HOME\nEOF\necho done\n",
       {{"<<EOF", K::StringHeredoc}, {"Don't stop ", K::StringHeredoc}, {"$HOME", K::NameVariable},
        {"\nEOF", K::StringHeredoc}, {"echo", K::NameBuiltin}}},
      // The rest of the command line is code; a line that only starts or
      // ends like the delimiter goes on.
      {"bash", "cat <<EOF | grep 'it'\nEOFX\n EOF\nEOF\nls\n",
       {{"<<EOF", K::StringHeredoc}, {"|", K::Operator}, {"'it'", K::StringSingle},
        {"EOFX\n EOF\nEOF", K::StringHeredoc}, {"ls", K::Text}}},
      // "<<-": the terminator may be indented by tabs.
      {"bash", "if true; then\n\tcat <<-END\n\t\tIt's indented\n\tEND\nfi\n",
       {{"<<-END", K::StringHeredoc}, {"\t\tIt's indented\n\tEND", K::StringHeredoc}, {"fi", K::Keyword}}},
      // Quoted delimiters: the body is literal.
      {"bash", "cat <<'EOF' > out.txt\n$x `y` it's\nEOF\nls\n",
       {{"<<'EOF'", K::StringHeredoc}, {">", K::Operator}, {"$x `y` it's\nEOF", K::StringHeredoc}, {"ls", K::Text}}},
      {"bash", "cat <<\"EOF\"\n$x\nEOF\nls\n", {{"<<\"EOF\"", K::StringHeredoc}, {"$x\nEOF", K::StringHeredoc},
                                              {"ls", K::Text}}},
      {"bash", "cat <<-'X'\n\t$y\n\tX\nls\n", {{"<<-'X'", K::StringHeredoc}, {"\t$y\n\tX", K::StringHeredoc},
                                             {"ls", K::Text}}},
      {"bash", "cat <<\\EOF\n$x\nEOF\nls\n", {{"<<\\EOF", K::StringHeredoc}, {"$x\nEOF", K::StringHeredoc},
                                             {"ls", K::Text}}},
      // Inside a command substitution, which closes after the body.
      {"bash", "v=$(cat <<EOF\na\nEOF\n)\necho \"$v\"\n",
       {{"$(", K::Keyword}, {"<<EOF", K::StringHeredoc}, {"a\nEOF", K::StringHeredoc}, {")", K::Keyword},
        {"echo", K::NameBuiltin}}},
      // Shifts and here-strings are no here-documents.
      {"bash", "x=$((1 << 2))\ngrep a <<< \"$x\"\n(( y <<= 1 ))\nfor (( i = 0; i < 1 << n; i++ )); do :; done\n",
       {{"<<", K::Operator}, {"2", K::NumberInteger}, {"))", K::Keyword}, {"<<<", K::Operator},
        {"\"", K::StringDouble}, {"$x", K::NameVariable}, {"((", K::Keyword}, {"<<=", K::Operator},
        {"1", K::NumberInteger}, {"))", K::Keyword}, {"((", K::Keyword}, {"<<", K::Operator}, {"))", K::Keyword},
        {"do", K::Keyword}, {"done", K::Keyword}}},
      // Parameter expansions: the name is the variable, the operators and
      // words after it are not.
      {"bash", "echo \"${0##*/}\" ${#args[@]} ${x:-$HOME} ${#} ${!ref}\n",
       {{"${", K::StringInterpol}, {"0", K::NameVariable}, {"##*/}", K::StringInterpol}, {"${#", K::StringInterpol},
        {"args", K::NameVariable}, {"[@]}", K::StringInterpol}, {"x", K::NameVariable}, {":-", K::StringInterpol},
        {"$HOME", K::NameVariable}, {"#", K::NameVariable}, {"${!", K::StringInterpol}, {"ref", K::NameVariable}}},
  };
  return cases;
}

// A fatal assertion in check leaves only that call, so the loop still goes on to the cases after a
// broken one.
TEST(Lexers, Bash) {
  for (const Case& c : bashCases()) check(c);
}

// Most of these turn on whether "/" or "%" opens a literal or is an operator, which depends on
// what stands around it: after "if", "when", "unless" or "=" the slash opens an expression, after
// the name in "b / c" it divides. Flags belong to the closing token, so "/o" is one piece. In
// "%w{a b (c) {d}}" the first "}" closes only the inner pair and the second ends the literal.
const std::vector<Case>& rubyCases() {
  static const std::vector<Case> cases = {
      {"ruby", "if /#{PAT}/o.match?(x) then y end # c",
       {{"/", K::StringRegex}, {"#{", K::StringInterpol}, {"PAT", K::Name}, {"}", K::StringInterpol},
        {"/o", K::StringRegex}, {".", K::Operator}, {"match?", K::Name}, {"then", K::Keyword}, {"# c", K::CommentSingle}}},
      {"ruby", "case s\nwhen /\\Afoo\\z/ then 1\nend\n",
       {{"/\\Afoo\\z/", K::StringRegex}, {"then", K::Keyword}, {"end", K::Keyword}}},
      {"ruby", "return 0 unless /x#y/ =~ s\n", {{"/x#y/", K::StringRegex}, {"=~", K::Operator}, {"s", K::Name}}},
      // Over lines, /x mode: "#" is part of the expression.
      {"ruby", "RE = /\n  \\A(\\d+) # digits\n  \\z\n/x\nputs RE\n",
       {{"/\n  \\A(\\d+) # digits\n  \\z\n/x", K::StringRegex}, {"puts", K::Name}}},
      // Division stays division.
      {"ruby", "a = b / c / d\n", {{"/", K::Operator}, {"c", K::Name}, {"/", K::Operator}, {"d", K::Name}}},
      // Percent literals with any bracket pair (nesting) or sign.
      {"ruby", "W = %w{a b (c) {d}} + %i[x y] + %q(it's)\n",
       {{"%w{a b (c) {d}}", K::StringOther}, {"+", K::Operator}, {"%i[x y]", K::StringSymbol},
        {"%q(it's)", K::StringOther}}},
      {"ruby", "m = %Q|#{z} it's| + %(a (b)) + %W<x #{y}>\n",
       {{"%Q|", K::StringOther}, {"#{", K::StringInterpol}, {"z", K::Name}, {"}", K::StringInterpol},
        {" it's|", K::StringOther}, {"%(a (b))", K::StringOther}, {"%W<x ", K::StringOther},
        {"#{", K::StringInterpol}}},
      {"ruby", "r = %r{\\A/usr/#{d}\\z}i =~ path\n",
       {{"%r{\\A/usr/", K::StringRegex}, {"#{", K::StringInterpol}, {"d", K::Name}, {"}", K::StringInterpol},
        {"\\z}i", K::StringRegex}, {"=~", K::Operator}}},
      {"ruby", "s = %r!a/b!m + %x(ls #{dir}) + %s(sym)\n",
       {{"%r!a/b!m", K::StringRegex}, {"%x(ls ", K::StringBacktick}, {"#{", K::StringInterpol},
        {"%s(sym)", K::StringSymbol}}},
      {"ruby", "list = %w[\n  one\n  two\n]\nx = 1\n", {{"%w[\n  one\n  two\n]", K::StringOther}, {"x", K::Name}}},
      // The modulo and format operators stay operators.
      {"ruby", "v = a % b\nz = \"%s\" % [v]\n",
       {{"%", K::Operator}, {"b", K::Name}, {"\"%s\"", K::StringDouble}, {"%", K::Operator}, {"[", K::Punctuation}}},
  };
  return cases;
}

TEST(Lexers, Ruby) {
  for (const Case& c : rubyCases()) check(c);
}

// In TypeScript the same opening can be an element or a cast: "<Item>x</Item>" must give a
// NameTag, while "<HTMLInputElement>el;" with no closing tag must give operators around a Name.
// The kind of the angle bracket shows which way it was read, Punctuation for an element and
// Operator for a cast or type parameter. Pieces such as "</>;" and ");" run two constructs
// together because merging joins equal kinds.
const std::vector<Case>& elementCases() {
  static const std::vector<Case> cases = {
      // An element on its own indented line.
      {"react", "function A() {\n  return (\n    <button onClick={f}>Don't</button>\n  );\n}\n",
       {{"<", K::Punctuation}, {"button", K::NameTag}, {"onClick", K::NameAttribute}, {"f", K::Name},
        {"}>", K::Punctuation}, {"Don't", K::Text}, {"</", K::Punctuation}, {"button", K::NameTag},
        {">", K::Punctuation}, {");", K::Punctuation}}},
      {"react", "const x = ok &&\n  <>\n    <A />\n  </>;\n",
       {{"<>", K::Punctuation}, {"<", K::Punctuation}, {"A", K::NameTag}, {"</>;", K::Punctuation}}},
      // TSX goes through the TypeScript lexer.
      {"typescript",
       "export function B({ label }: P) {\n  return (\n    <Button kind=\"x\">\n      Don't {label}\n    </Button>\n  );\n}\n",
       {{"<", K::Punctuation}, {"Button", K::NameTag}, {"kind", K::NameAttribute}, {"\"x\"", K::StringDouble},
        {">", K::Punctuation}, {"\n      Don't ", K::Text}, {"{", K::Punctuation}, {"label", K::Name},
        {"}", K::Punctuation}, {"</", K::Punctuation}, {"Button", K::NameTag}}},
      {"typescript", "const a = <div className=\"c\" />;\nconst b = <p>hi</p>;\nconst c = <Item>x</Item>;\n",
       {{"div", K::NameTag}, {"className", K::NameAttribute}, {"p", K::NameTag}, {"hi", K::Text},
        {"Item", K::NameTag}, {"x", K::Text}, {"Item", K::NameTag}}},
      // What .ts writes at an expression start: casts and generic arrows.
      {"typescript",
       "const x = <HTMLInputElement>el;\nconst f = <T>(a: T) => a;\nconst g = <T,>(a: T) => a;\nlet s = <string>v;\n",
       {{"<", K::Operator}, {"HTMLInputElement", K::Name}, {">", K::Operator}, {"el", K::Name},
        {"<", K::Operator}, {"T", K::Name}, {">", K::Operator}, {"(", K::Punctuation}, {"<", K::Operator},
        {"T", K::Name}, {",", K::Punctuation}, {"<", K::Operator}, {"string", K::KeywordType}, {">", K::Operator}}},
      {"typescript", "const h = <T extends object>(a: T) => a;\n",
       {{"<", K::Operator}, {"T", K::Name}, {"extends", K::Keyword}, {"object", K::KeywordType}}},
      // A contextual word used as a name.
      {"typescript", "function f(namespace: string, type?: T) { return x.namespace + g({ type }); }\n",
       {{"namespace", K::Name}, {"type", K::Name}, {"namespace", K::Name}, {"type", K::Name}}},
      {"typescript", "namespace A { type B = 1 }\n", {{"namespace", K::Keyword}, {"type", K::Keyword}}},
  };
  return cases;
}

// The contextual words are "namespace" and "type": keywords where they begin a declaration, but
// plain names as a parameter, after a dot or as a shorthand property.
TEST(Lexers, ElementsAndContextualWords) {
  for (const Case& c : elementCases()) check(c);
}

// A block scalar is one String token that includes its first line's indentation and its last line
// feed, blank lines too. In the second case the key "script" stands at column 4, so the lines at
// column 6 are body and "env" at column 4 ends it. For "- |2" the dash at column 2 is the measure,
// so the next "-" at column 2 ends that block. The integer 2 in the last case is expected as
// NumberFloat.
const std::vector<Case>& yamlCases() {
  static const std::vector<Case> cases = {
      {"yaml", "run: |\n  echo \"it's {x}\"\n  key: [not, flow]\n\n  - no item\nname: x\n",
       {{"run", K::NameTag}, {"|", K::Punctuation}, {"  echo \"it's {x}\"\n  key: [not, flow]\n\n  - no item\n", K::String},
        {"name", K::NameTag}, {"x", K::String}}},
      // Indicators, a nested key, a sequence entry; the block ends at the
      // first line not indented past its key or its "-".
      {"yaml", "steps:\n  - script: >-\n      a: b\n      c\n    env: 1\n  - |2\n      x\n  - y\n",
       {{">-", K::Punctuation}, {"      a: b\n      c\n", K::String}, {"env", K::NameTag}, {"|2", K::Punctuation},
        {"      x\n", K::String}, {"-", K::Punctuation}, {"y", K::String}}},
      {"yaml", "k: |+ # keep\n  a\n\nb: 1\n",
       {{"|+", K::Punctuation}, {"# keep", K::CommentSingle}, {"  a\n\n", K::String}, {"b", K::NameTag}}},
      // An empty block: the next key is a key.
      {"yaml", "a: >\nb: 2\n", {{">", K::Punctuation}, {"b", K::NameTag}, {"2", K::NumberFloat}}},
  };
  return cases;
}

TEST(Lexers, YAMLBlockScalars) {
  for (const Case& c : yamlCases()) check(c);
}

// Keywords must be found in either letter case, hence the lower-case grant and revoke. For a psql
// command the argument token starts with its blank, as in " users", and stops before the line
// feed. The SELECT on the next line must be a keyword again, so nothing of the command may carry
// over; "\gset" shows that one can also follow a statement on the same line.
const std::vector<Case>& sqlCases() {
  static const std::vector<Case> cases = {
      {"sql",
       "CREATE FUNCTION add(a int, OUT b int) RETURNS int LANGUAGE sql STRICT IMMUTABLE AS 'select 1';\n",
       {{"FUNCTION", K::Keyword}, {"OUT", K::Keyword}, {"RETURNS", K::Keyword}, {"LANGUAGE", K::Keyword},
        {"STRICT", K::Keyword}, {"IMMUTABLE", K::Keyword}}},
      {"sql", "grant usage on schema app to reader;\nrevoke all on type t from x restrict;\n",
       {{"grant", K::Keyword}, {"schema", K::Keyword}, {"to", K::Keyword}, {"revoke", K::Keyword},
        {"type", K::Keyword}, {"restrict", K::Keyword}}},
      {"sql", "SELECT CAST(x AS int) FROM t JOIN u USING (id);\nDROP OPERATOR ===;\nRETURN 1;\n",
       {{"CAST", K::Keyword}, {"USING", K::Keyword}, {"OPERATOR", K::Keyword}, {"RETURN", K::Keyword}}},
      // psql meta-commands take their line.
      {"sql", "\\d users\nSELECT 1;\n\\i setup.sql\nSELECT 2 \\gset\n",
       {{"\\d", K::KeywordPseudo}, {" users", K::Text}, {"SELECT", K::Keyword}, {"\\i", K::KeywordPseudo},
        {" setup.sql", K::Text}, {"SELECT", K::Keyword}, {"\\gset", K::KeywordPseudo}}},
  };
  return cases;
}

TEST(Lexers, SQL) {
  for (const Case& c : sqlCases()) check(c);
}

// Several cases use one word in two roles. In Swift "required" is a declaration keyword before
// init but a name after let, and "set" is a keyword in an accessor block but a name after a dot;
// in Kotlin "annotation" is a name in an import path. In the f-string "{a[1:2]:{w}.2f}" the colon
// within brackets is the slice operator, while the next one starts the format. It merges with the
// nested brace into ":{", and "}.2f}" closes both fields.
const std::vector<Case>& smallCases() {
  static const std::vector<Case> cases = {
      // XML declarations over lines; a ">" in a literal does not end them.
      {"xml", "<!DOCTYPE note [\n  <!ELEMENT note (to)>\n  <!ATTLIST note\n    id ID #REQUIRED>\n]>\n<note/>\n",
       {{"<!DOCTYPE note [\n  <!ELEMENT note (to)>\n  <!ATTLIST note\n    id ID #REQUIRED>\n]>", K::CommentPreproc},
        {"<", K::Punctuation}, {"note", K::NameTag}}},
      {"xml", "<!ATTLIST a\n  b CDATA \"x>y\">\n<a/>\n",
       {{"<!ATTLIST a\n  b CDATA \"x>y\">", K::CommentPreproc}, {"<", K::Punctuation}, {"a", K::NameTag}}},
      // Swift.
      {"swift", "#if os(Linux)\nimport Glibc\n#elseif canImport(Darwin)\nimport Darwin\n#else\n#endif\n",
       {{"#if", K::CommentPreproc}, {"os", K::Name}, {"#elseif", K::CommentPreproc}, {"#else", K::CommentPreproc},
        {"#endif", K::CommentPreproc}}},
      {"swift", "let `default` = 1\nclass A {\n  required init() {}\n  convenience init(x: Int) { self.init() }\n}\n",
       {{"`default`", K::Name}, {"required", K::KeywordDeclaration}, {"convenience", K::KeywordDeclaration}}},
      {"swift", "var v: Int {\n  get { 1 }\n  set(n) { x = n }\n}\nvar p: Int { get set }\nlet required = s.set(1)\n",
       {{"get", K::Keyword}, {"set", K::Keyword}, {"get", K::Keyword}, {"set", K::Keyword}, {"required", K::Name},
        {"set", K::Name}}},
      // Kotlin.
      {"kotlin",
       "import androidx.annotation.NonNull\nannotation class A\ninline fun <reified T> f() {}\nclass B constructor(x: Int)\n",
       {{"annotation", K::Name}, {"annotation", K::KeywordDeclaration}, {"reified", K::KeywordDeclaration},
        {"constructor", K::KeywordDeclaration}}},
      // Markdown: setext headings; a rule after a blank line stays a rule.
      {"markdown", "Title\n=====\n\nSub\n---\n\n---\n",
       {{"Title", K::GenericHeading}, {"=====", K::GenericHeading}, {"Sub", K::GenericHeading},
        {"---", K::GenericHeading}, {"---", K::Punctuation}}},
      {"markdown", "See [the docs][ref] and [x][].\n\n[ref]: https://example.com/a\n",
       {{"[", K::Punctuation}, {"the docs", K::NameTag}, {"][", K::Punctuation}, {"ref", K::NameLabel},
        {"]", K::Punctuation}, {"[", K::Punctuation}, {"x", K::NameTag}, {"][]", K::Punctuation},
        {"[", K::Punctuation}, {"ref", K::NameLabel}, {"]:", K::Punctuation},
        {"https://example.com/a", K::NameAttribute}}},
      // CSS.
      {"css", "a { background: url(img/a.png) no-repeat; }\n@import url(x.css);\nb { c: url( \"d.png\" ) }\n",
       {{"url", K::NameFunction}, {"(", K::Punctuation}, {"img/a.png", K::StringOther}, {")", K::Punctuation},
        {"no-repeat", K::Name}, {"url", K::NameFunction}, {"x.css", K::StringOther}, {"\"d.png\"", K::StringDouble}}},
      // Python f-string fields are code.
      {"python", "s = f\"{x + 1:>4} {{lit}} {d['k']!r} {a[1:2]:{w}.2f}\"\n",
       {{"f", K::StringAffix}, {"\"", K::StringDouble}, {"{", K::StringInterpol}, {"x", K::Name}, {"+", K::Operator},
        {"1", K::NumberInteger}, {":>4}", K::StringInterpol}, {"{{", K::StringEscape}, {"lit", K::StringDouble},
        {"}}", K::StringEscape}, {"{", K::StringInterpol}, {"d", K::Name}, {"[", K::Punctuation},
        {"'k'", K::StringSingle}, {"]", K::Punctuation}, {"!r}", K::StringInterpol}, {"a", K::Name},
        {"1", K::NumberInteger}, {":", K::Operator}, {"2", K::NumberInteger}, {":{", K::StringInterpol},
        {"w", K::Name}, {"}.2f}", K::StringInterpol}, {"\"", K::StringDouble}}},
      {"python", "p = rf\"\\d{n}\" + F'''\n{y}\n'''\n",
       {{"rf", K::StringAffix}, {"\"\\d", K::StringDouble}, {"{", K::StringInterpol}, {"n", K::Name},
        {"}", K::StringInterpol}, {"F", K::StringAffix}, {"'''\n", K::StringSingle}, {"y", K::Name},
        {"\n'''", K::StringSingle}}},
      // A field left open on a one-line string ends with its line.
      {"python", "print(f\"{x\ny = 1\n", {{"x", K::Name}, {"y", K::Name}, {"=", K::Operator}}},
  };
  return cases;
}

TEST(Lexers, SmallerConstructs) {
  for (const Case& c : smallCases()) check(c);
}

// Tokens cover the input exactly and in order, on texts made from the
// snippets above by cutting, repeating, splicing and inserting the
// characters that open and close constructs, in every lexer: each raw
// token is non-empty, starts where the previous ended and holds a line feed
// only as its last byte; merged neighbours differ in kind.
TEST(Lexers, MutatedInputsCoverTheText) {
  // Each case added to a table above becomes a seed here too. It also changes the number of seeds,
  // and with it which mutated inputs the generator picks.
  std::vector<std::string> seeds;
  // The list holds pointers because an initializer list cannot hold references, and copying the
  // tables would serve nothing.
  for (const auto* table : {&bashCases(), &rubyCases(), &elementCases(), &yamlCases(), &sqlCases(), &smallCases()}) {
    for (const Case& c : *table) seeds.push_back(c.in);
  }
  // Besides openers and closers the list has bytes that test the handling of UTF-8: "\xff" never
  // occurs in valid text, "\xe2\x82" is a three-byte sequence cut short and "\xc3\xa4" is a
  // complete two-byte one.
  const std::string inserts[] = {"\"", "'", "`", "{", "}", "(", ")", "[", "]", "<", ">", "/", "\\", "#", "$", "%",
                                 "\n", "\t", " ", "|", "-", ":", "*", "=", "<<EOF\n", "\nEOF\n", "<<-'", "${",
                                 "#{", "%w(", "f\"{", "\xff", "\xe2\x82", "\xc3\xa4", "  - ", ": |\n", "<!", "```"};
  uint64_t state = 0x9e3779b97f4a7c15u;
  // Returns a number from 0 to n - 1. The remainder makes n = 0 undefined, so callers that work on
  // a string pass its size plus one, which also keeps an empty string usable.
  auto next = [&state](size_t n) {  // splitmix64: the same inputs everywhere
    state += 0x9e3779b97f4a7c15u;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return size_t((z ^ (z >> 31)) % n);
  };
  std::vector<std::string> inputs;
  for (int i = 0; i < 3000; i++) {
    std::string s = seeds[next(seeds.size())];
    // One to six changes are applied in turn, each to the result of the one before, so damage of
    // different sorts can overlap.
    for (int ops = 1 + int(next(6)); ops > 0; ops--) {
      // Picks a range with a <= b <= size. With ten bytes and a = 4, b is 4 + next(7), that is 4
      // to 10. The second declarator is evaluated after the first, so the order of the draws is
      // fixed. Cuts may fall inside a multi-byte character.
      size_t a = next(s.size() + 1), b = a + next(s.size() - a + 1);
      switch (next(5)) {
        case 0: s.erase(a, b - a); break;
        // Repeats the range in place. The substr is a separate copy, so the insertion does not
        // read from the string it is changing.
        case 1: s.insert(a, s.substr(a, b - a)); break;
        case 2: s.insert(a, inserts[next(std::size(inserts))]); break;
        case 3: s.insert(a, seeds[next(seeds.size())]); break;
        // Rotates the text: "abcdef" with a = 2 becomes "cdefab", which can put a closer before
        // its opener.
        default: s = s.substr(a) + s.substr(0, a); break;
      }
      // Repeating and splicing can grow the text at each step, and every lexer runs over every
      // input twice, so the length is capped.
      if (s.size() > 4096) s.resize(4096);
    }
    inputs.push_back(std::move(s));
  }
  // Every lexer gets all inputs, whatever language the seed was written in, so it also meets text
  // that makes no sense to it.
  for (std::string_view name : LexerNames()) {
    const Lexer* lx = LexerByName(name);
    ASSERT_NE(lx, nullptr) << name;
    for (const std::string& in : inputs) {
      size_t at = 0;
      auto it = lx->Tokenise(in);
      for (Token t = it.Next(); t.Type != K::EndOfInput; t = it.Next()) {
        // An empty token would leave the position where it was, and a lexer that kept returning
        // them would never reach the end; the fatal assertion stops such a loop.
        ASSERT_FALSE(t.Text.empty()) << name << ": " << in;
        // Comparing addresses rather than contents shows at once that the token is a view into the
        // input, not a copy, and that it neither skips nor overlaps a byte.
        ASSERT_EQ(t.Text.data(), in.data() + at) << name << ": " << in;
        // The first line feed must also be the last byte: "a\n" has nl = 1 and size 2 and passes,
        // "a\nb" has size 3 and fails.
        size_t nl = t.Text.find('\n');
        ASSERT_TRUE(nl == std::string_view::npos || nl + 1 == t.Text.size()) << name << ": " << in;
        at += t.Text.size();
      }
      // Catches a lexer that ends early, which the checks inside the loop cannot see.
      ASSERT_EQ(at, in.size()) << name << ": " << in;
      at = 0;
      // The loop never hands out a token of kind EndOfInput, so this start value differs from
      // whatever kind comes first.
      Kind prev = K::EndOfInput;
      // Merged tokens must cover the text in the same way. The line feed rule is not repeated for
      // them, since a merged string or comment may span lines.
      auto m = lx->TokeniseMerged(in);
      for (Token t = m.Next(); t.Type != K::EndOfInput; t = m.Next()) {
        ASSERT_EQ(t.Text.data(), in.data() + at) << name << ": " << in;
        // Two neighbours of the same kind would mean that a merge was missed.
        ASSERT_NE(t.Type, prev) << name << ": " << in;
        prev = t.Type;
        at += t.Text.size();
      }
      ASSERT_EQ(at, in.size()) << name << ": " << in;
    }
  }
}

}  // namespace
}  // namespace nadro::highlight
