// Small golden texts for the languages without an outside tokeniser here,
// reviewed by hand: each snippet's merged tokens as Kind<text>.
#include <gtest/gtest.h>

#include "internal/highlight/lexer.h"

namespace nadro::highlight {
namespace {

// Each snippet goes through its registered lexer and the merged tokens are rendered into one
// string, so a failure shows the whole token sequence. Joining looks only at kind and adjacency,
// so an expected token can span two languages: the html case wants the script's semicolon and the
// first two signs of the closing tag as one Punctuation token.
TEST(Lexer, Golden) {
  // Token text is written unescaped, so a > in want may belong to the text: Operator<>> is the
  // single sign >. Each token is followed by a space, the last included, so a new want string must
  // end in one.
  struct Case {
    // in is a std::string member, so the array keeps the text alive while the tokens' views point
    // into it.
    std::string lang, in, want;
  } cases[] = {
      {"rust", "fn main() { let s = r#\"a\"#; x!(1u8); } /* a /* b */ c */ 'a",
       "Keyword.Declaration<fn> Text.Whitespace< > Name<main> Punctuation<()> Text.Whitespace< > Punctuation<{> Text.Whitespace< > Keyword.Declaration<let> Text.Whitespace< > Name<s> Text.Whitespace< > Operator<=> Text.Whitespace< > String.Affix<r> String<#\"a\"#> Punctuation<;> Text.Whitespace< > Name.Function.Magic<x!> Punctuation<(> Number.Integer<1u8> Punctuation<);> Text.Whitespace< > Punctuation<}> Text.Whitespace< > Comment.Multiline</* a /* b */ c */> Text.Whitespace< > Name.Label<'a> "},
      {"java", "@Override public int f() { return 0x1FL; }",
       "Name.Decorator<@Override> Text.Whitespace< > Keyword.Declaration<public> Text.Whitespace< > Keyword.Type<int> Text.Whitespace< > Name<f> Punctuation<()> Text.Whitespace< > Punctuation<{> Text.Whitespace< > Keyword<return> Text.Whitespace< > Number.Hex<0x1FL> Punctuation<;> Text.Whitespace< > Punctuation<}> "},
      {"csharp", "var s = $\"{x}\"; // c",
       "Keyword<var> Text.Whitespace< > Name<s> Text.Whitespace< > Operator<=> Text.Whitespace< > String.Affix<$> String<\"> String.Interpol<{> Name<x> String.Interpol<}> String<\"> Punctuation<;> Text.Whitespace< > Comment.Single<// c> "},
      {"kotlin", "val s = \"a${b}c$d\"",
       "Keyword.Declaration<val> Text.Whitespace< > Name<s> Text.Whitespace< > Operator<=> Text.Whitespace< > String<\"a> String.Interpol<${> Name<b> String.Interpol<}> String<c> Name.Variable<$d> String<\"> "},
      {"swift", "let s = \"a\\(b)c\"",
       "Keyword.Declaration<let> Text.Whitespace< > Name<s> Text.Whitespace< > Operator<=> Text.Whitespace< > String<\"a> String.Interpol<\\(> Name<b> String.Interpol<)> String<c\"> "},
      {"dart", "var s = 'a${b}';",
       "Keyword.Declaration<var> Text.Whitespace< > Name<s> Text.Whitespace< > Operator<=> Text.Whitespace< > String<'a> String.Interpol<${> Name<b> String.Interpol<}> String<'> Punctuation<;> "},
      {"css", ".a > #b:hover { color: #fff; margin: 1.5em; --x-y: 2px }",
       "Name.Class<.a> Text.Whitespace< > Operator<>> Text.Whitespace< > Name.Namespace<#b> Name.Decorator<:hover> Text.Whitespace< > Punctuation<{> Text.Whitespace< > Name.Property<color> Punctuation<:> Text.Whitespace< > Number.Hex<#fff> Punctuation<;> Text.Whitespace< > Name.Property<margin> Punctuation<:> Text.Whitespace< > Number.Float<1.5> Keyword.Type<em> Punctuation<;> Text.Whitespace< > Name.Variable<--x-y> Punctuation<:> Text.Whitespace< > Number.Float<2> Keyword.Type<px> Text.Whitespace< > Punctuation<}> "},
      {"html", "<a href=\"x\">&amp;</a><script>let x = 1;</script><style>p{color:red}</style>",
       "Punctuation<<> Name.Tag<a> Text.Whitespace< > Name.Attribute<href> Operator<=> String<\"x\"> Punctuation<>> Name.Entity<&amp;> Punctuation<</> Name.Tag<a> Punctuation<><> Name.Tag<script> Punctuation<>> Keyword.Declaration<let> Text.Whitespace< > Name<x> Text.Whitespace< > Operator<=> Text.Whitespace< > Number.Integer<1> Punctuation<;</> Name.Tag<script> Punctuation<><> Name.Tag<style> Punctuation<>> Name.Tag<p> Punctuation<{> Name.Property<color> Punctuation<:> Name<red> Punctuation<}</> Name.Tag<style> Punctuation<>> "},
      {"xml", "<?xml version=\"1.0\"?><a b='c'><![CDATA[x]]></a>",
       "Comment.Preproc<<?xml version=\"1.0\"?>> Punctuation<<> Name.Tag<a> Text.Whitespace< > Name.Attribute<b> Operator<=> String<'c'> Punctuation<>> Comment.Preproc<<![CDATA[> String<x> Comment.Preproc<]]>> Punctuation<</> Name.Tag<a> Punctuation<>> "},
      {"vue", "<p>{{ msg }}</p>",
       "Punctuation<<> Name.Tag<p> Punctuation<>> String.Interpol<{{> Text.Whitespace< > Name<msg> Text.Whitespace< > String.Interpol<}}> Punctuation<</> Name.Tag<p> Punctuation<>> "},
      {"svelte", "{#if x}<p>{y}</p>{/if}",
       "String.Interpol<{#if> Text.Whitespace< > Name<x> String.Interpol<}> Punctuation<<> Name.Tag<p> Punctuation<>> String.Interpol<{> Name<y> String.Interpol<}> Punctuation<</> Name.Tag<p> Punctuation<>> String.Interpol<{/if}> "},
      {"php", "<p><?php echo $x; ?></p>",
       "Punctuation<<> Name.Tag<p> Punctuation<>> Comment.Preproc<<?php> Text.Whitespace< > Keyword<echo> Text.Whitespace< > Name.Variable<$x> Punctuation<;> Text.Whitespace< > Comment.Preproc<?>> Punctuation<</> Name.Tag<p> Punctuation<>> "},
      {"yaml", "key: value # c\n- 1\nb: \"s\"\n",
       "Name.Tag<key> Punctuation<:> Text.Whitespace< > String<value> Text.Whitespace< > Comment.Single<# c> Text.Whitespace<\n> Punctuation<-> Text.Whitespace< > Number.Float<1> Text.Whitespace<\n> Name.Tag<b> Punctuation<:> Text.Whitespace< > String.Double<\"s\"> Text.Whitespace<\n> "},
      {"toml", "[a]\nb = \"c\" # d\nt = 1979-05-27\n",
       "Name.Class<[a]> Text.Whitespace<\n> Keyword<b> Text.Whitespace< > Operator<=> Text.Whitespace< > String<\"c\"> Text.Whitespace< > Comment.Single<# d> Text.Whitespace<\n> Keyword<t> Text.Whitespace< > Operator<=> Text.Whitespace< > Literal.Date<1979-05-27> Text.Whitespace<\n> "},
      {"sql", "SELECT a FROM t WHERE b = 'x''y' -- c",
       "Keyword<SELECT> Text.Whitespace< > Name<a> Text.Whitespace< > Keyword<FROM> Text.Whitespace< > Name<t> Text.Whitespace< > Keyword<WHERE> Text.Whitespace< > Name<b> Text.Whitespace< > Operator<=> Text.Whitespace< > String.Single<'x> String.Escape<''> String.Single<y'> Text.Whitespace< > Comment.Single<-- c> "},
      {"markdown", "# Title\n- *a* `b` [l](u)\n```\nx\n```\n",
       "Generic.Heading<# Title> Text<\n> Keyword<-> Text< > Generic.Emph<*a*> Text< > String.Backtick<`b`> Text< > Punctuation<[> Name.Tag<l> Punctuation<](> Name.Attribute<u> Punctuation<)> Text<\n> String.Backtick<```> String<\nx\n> String.Backtick<```> Text<\n> "},
      {"graphql", "query Q($a: Int!) { f(a: $a) @skip }",
       "Keyword<query> Text.Whitespace< > Name<Q> Punctuation<(> Name.Variable<$a> Operator<:> Text.Whitespace< > Name<Int> Operator<!> Punctuation<)> Text.Whitespace< > Punctuation<{> Text.Whitespace< > Name<f> Punctuation<(> Name<a> Operator<:> Text.Whitespace< > Name.Variable<$a> Punctuation<)> Text.Whitespace< > Name.Decorator<@skip> Text.Whitespace< > Punctuation<}> "},
      {"nix", "{ a = \"${b}\"; c = ./d; }",
       "Punctuation<{> Text.Whitespace< > Name<a> Text.Whitespace< > Operator<=> Text.Whitespace< > String.Double<\"> String.Interpol<${> Name<b> String.Interpol<}> String.Double<\"> Punctuation<;> Text.Whitespace< > Name<c> Text.Whitespace< > Operator<=> Text.Whitespace< > String.Other<./d> Punctuation<;> Text.Whitespace< > Punctuation<}> "},
      {"ruby", "def f(x) = @a + :sym # c",
       "Keyword.Declaration<def> Text.Whitespace< > Name<f> Punctuation<(> Name<x> Punctuation<)> Text.Whitespace< > Operator<=> Text.Whitespace< > Name.Variable.Instance<@a> Text.Whitespace< > Operator<+> Text.Whitespace< > String.Symbol<:sym> Text.Whitespace< > Comment.Single<# c> "},
  };
  for (auto& c : cases) {
    const Lexer* lx = LexerByName(c.lang);
    // LexerByName gives null for an unknown name. ASSERT_NE leaves the test at once, so the
    // pointer is not used below but later cases do not run either; the EXPECT_EQ at the end of the
    // loop lets the remaining cases go on.
    ASSERT_NE(lx, nullptr) << c.lang;
    std::string got;
    // c.in is an lvalue, so this picks the string_view overload; a temporary std::string would hit
    // the deleted one. The merged form hides how a lexer splits a run: the markdown case has one
    // String token over two line feeds, though a token from step ends at its first.
    auto it = lx->TokeniseMerged(c.in);
    // EndOfInput ends the loop and is not rendered, so text lost at the end shows only as a
    // shorter got string.
    for (Token t = it.Next(); t.Type != Kind::EndOfInput; t = it.Next()) {
      got += std::string(KindName(t.Type)) + "<" + std::string(t.Text) + "> ";
    }
    EXPECT_EQ(got, c.want) << c.lang << ": " << c.in;
  }
}

// Nested block comments (Rust) and nested interpolations grow the state
// stack: deep nesting neither recurses nor loses the way out.
TEST(Lexer, DeepNesting) {
  // The text has no line feed. This matters because an unmatched one returns the lexer to its root
  // and would hide a lost pop.
  std::string open, close;
  // Both strings reach 200,000 bytes. Two neighbouring openers also spell a closer across their
  // border, at offset 1, so the levels balance only if the lexer takes each delimiter as a whole.
  for (int i = 0; i < 100000; i++) open += "/*", close += "*/";
  const Lexer* rust = LexerByName("rust");
  // A named string, since the iterator keeps a view of it until the last check.
  const std::string text = open + close + "x";
  auto it = rust->TokeniseMerged(text);
  Token t = it.Next();
  // The comment takes many steps to lex; Merging joins their tokens because they touch and have
  // the same kind.
  EXPECT_EQ(t.Type, Kind::CommentMultiline);
  // 400,000 bytes in one token: an error token or an early exit from the comment would split the
  // run and make it shorter.
  EXPECT_EQ(t.Text.size(), open.size() + close.size());
  t = it.Next();
  // Reaching Name for x shows that the closers undid all 100,000 levels; with one level left open,
  // x would still be comment text.
  EXPECT_EQ(t.Type, Kind::Name);
  EXPECT_EQ(t.Text, "x");
}

}  // namespace
}  // namespace nadro::highlight
