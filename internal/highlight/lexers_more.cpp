// Lexers for the other languages of the registry, each written from its
// language's grammar: the curly-brace family (Rust, Java, C#, Kotlin, Swift,
// Dart), CSS, the markup family (HTML with script and style, XML, Vue,
// Svelte, PHP in HTML), YAML, TOML, SQL, Markdown, GraphQL, Nix and Ruby.
#include "internal/highlight/lexers.h"

namespace nadro::highlight {

namespace {
using K = Kind;

// The shape of a name in the curly-brace family, in Unicode terms: "été2" is one name, while "2x"
// cannot start one. It has no capturing group, so joining it into a longer pattern shifts no group
// numbers.
const std::string kId = R"([\p{L}_][\p{L}\p{N}_]*)";
// One character that can continue such a name. Words takes it as the word boundary, so that the
// keyword "in" is not read out of "index".
const std::string kCont = R"([\p{L}\p{N}_])";

// A block comment; nested ones grow the state stack, never the C++ stack.
State blockComment(std::string name, bool nested, Kind kind = K::CommentMultiline) {
  std::vector<Rule> r = {R(R"(\*/)", kind, "#pop")};
  // The state pushes itself, so an inner opener adds a level and a closer removes one. The name is
  // still needed here, which is why it is moved only in the return.
  if (nested) r.push_back(R(R"(/\*)", kind, name));
  r.push_back(R(nested ? R"([^*/\n]+)" : R"([^*\n]+)", kind));
  r.push_back(R(R"([*/])", kind));
  r.push_back(R(R"(\n)", kind));
  return {std::move(name), std::move(r)};
}

// A double-quoted string with backslash escapes and optional interpolation
// rules placed before the text rule.
State dqString(std::string name, Kind kind, std::vector<Rule> interp = {}, bool multiline = false,
               std::string quote = "\"") {
  std::vector<Rule> r;
  for (Rule& i : interp) r.push_back(std::move(i));  // before escapes: Swift's "\(" opens one
  r.push_back(R(R"(\\(?:u\{[0-9A-Fa-f]+\}|u[0-9A-Fa-f]{4}|x[0-9A-Fa-f]{2}|.))", K::StringEscape));
  r.push_back(R(quote, kind, "#pop"));
  // The quote is a pattern, so its first character may be an escaping backslash; then the second
  // one is the real sign. For a triple quote this gives the single sign that a run of text has to
  // stop at.
  std::string stop = quote.substr(0, 1) == "\\" ? quote.substr(1, 1) : quote.substr(0, 1);
  // The run also stops at "$", "#", "{" and the backslash, where an interpolation or an escape may
  // begin. Without that, the rules placed at the top would be tried only at the start of a run.
  r.push_back(R("[^" + stop + "\\\\\\n$#{]+", kind));
  // Takes one of those signs when it opened nothing. The text "cost $5" gives "cost ", "$" and
  // "5", all of the string's kind.
  r.push_back(R(R"([$#{\\])", kind));
  // Inside a triple-quoted string one or two quote signs are text. The full closer was tried
  // above, so only a shorter group gets here; without this rule nothing would match it.
  if (quote.size() > 1) r.push_back(R(stop, kind));
  r.push_back(R(R"(\n)", kind));
  (void)multiline;
  return {std::move(name), std::move(r)};
}

// The settings that turn the shared grammar into one language. The callers fill it by position, so
// a new field belongs at the end, with a default. An initializer_list does not own its elements: a
// Curly is good only for the call it is written in, and curly() turns the lists into rules before
// it returns.
struct Curly {
  std::string name;
  // Four lists for four kinds. Their rules are tried in the order declarations, constants, types,
  // keywords, so a word put in two lists takes the kind of the earlier one.
  std::initializer_list<std::string_view> keywords, declarations, types, constants;
  bool nested = false;        // nested block comments
  bool annotations = false;   // @Name
  // When false, both the single and the triple apostrophe open strings, with the same
  // interpolation as the double-quoted ones.
  bool charLiterals = true;   // 'x' is a character, not a string
  bool tripleStrings = false;  // """ ... """
  std::string interpOpen;     // "${" style interpolation opener, or "\\(" (Swift)
  bool dollarNames = false;   // "$name" inside strings
};

LexerDef curly(const Curly& c) {
  // The name is more than a label: "rust", "csharp", "swift" and "kotlin" switch on rules below,
  // so renaming a lexer also changes how it reads its text.
  LexerDef d{c.name, {}};
  // Rules are tried from the top and the first match wins. Each special opener therefore has to be
  // added before the general rule that would take its first character: documentation comments
  // before line comments, and all comments before the operator "/".
  std::vector<Rule> code = {
      R(R"([^\S\n]+)", K::TextWhitespace),
      R(R"(\n)", K::TextWhitespace),
      R(R"(///.*|//!.*)", c.name == "rust" ? K::StringDoc : K::CommentSingle),
      R(R"(//.*)", K::CommentSingle),
      R(R"(/\*)", K::CommentMultiline, "comment"),
  };
  // Must come before the single quote rule, which would read three quotes as an empty string
  // followed by the start of another.
  if (c.tripleStrings) code.push_back(R(R"(""")", K::String, "tdq"));
  if (c.name == "rust") {
    // The prefixed strings stand ahead of the name rule, which would take "r" or "b" as a name.
    // The two raw states have no escape rule, so a backslash just before the closing quote does
    // not keep the string open; the "b" form goes to dq, where escapes count.
    code.push_back(G(R"((b?r)(#"))", {K::StringAffix, K::String}, "raw1"));
    code.push_back(G(R"((b?r)("))", {K::StringAffix, K::String}, "raw0"));
    code.push_back(G(R"((b)("))", {K::StringAffix, K::String}, "dq"));
    // The look-ahead tells a lifetime from a character. In "&'a str" no quote follows the name, so
    // it is a label; in "'a'" one does, the rule fails and the character rule further down takes
    // all three signs.
    code.push_back(R(R"('[\p{L}_][\p{L}\p{N}_]*(?!'))", K::NameLabel));  // lifetimes and labels
    code.push_back(R(R"(#!?\[)", K::NameDecorator, "attr"));
    // A macro call is a name, "!" and then an opening bracket, perhaps after blanks. The bracket
    // is only looked at, so "println!(" leaves "(" to the punctuation rule, and "a!=b" does not
    // match.
    code.push_back(R(kId + "!(?=[ \\t]*[(\\[{])", K::NameFunctionMagic));
  }
  if (c.name == "csharp") {
    // Both orders of the two signs lead to the same state, since they mean the same string. The
    // prefix has to be tried here because "@" and "$" are also operators at the end of the list.
    code.push_back(G(R"((\$@|@\$|@)("))", {K::StringAffix, K::String}, "verbatim"));
    code.push_back(G(R"((\$)("))", {K::StringAffix, K::String}, "idq"));
    code.push_back(R(R"(^[ \t]*#[ \t]*[\p{L}_]+.*)", K::CommentPreproc));
  }
  if (c.name == "swift") {
    code.push_back(R(R"(#(?:if|elseif|else|endif)(?![\p{L}\p{N}_]))", K::CommentPreproc));
    // Backquotes turn a keyword into a plain name, so the whole of it is taken here before the
    // word lists can see the inside.
    code.push_back(R("`" + kId + "`", K::Name));
    // Contextual keywords in their places: the initializer modifiers before
    // another word, the accessors before their body, a brace or each other.
    code.push_back(R(Words({"convenience", "required"}, kCont) + R"((?=[ \t]+[\p{L}_@]))", K::KeywordDeclaration));
    // These two words are kept out of the Swift keyword list because they are also ordinary names.
    // "x.get" fails the look-behind and "get(url)" matches neither alternative, so both stay
    // names, while "get {" and "set(newValue)" are keywords.
    code.push_back(R(R"((?<![\p{L}\p{N}_.])(?:get|set)(?=[ \t]*(?:[{}]|(?:get|set|throws|async)(?![\p{L}\p{N}_])))|(?<![\p{L}\p{N}_.])set(?=\())",
                     K::Keyword));
  }
  // Stands before the word lists, so that "event.data" shows "data" as a name although the
  // language lists it as a declaration word.
  if (c.name == "kotlin") code.push_back(R("(?<=\\.)" + kId, K::Name));  // a member or a package path part
  code.push_back(R(R"(")", K::String, "dq"));
  if (c.charLiterals) {
    // A character literal is matched whole, with exactly one character or one escape between the
    // quotes, and so needs no state of its own.
    code.push_back(R(R"('(?:\\(?:u\{[0-9A-Fa-f]+\}|u[0-9A-Fa-f]{4}|x[0-9A-Fa-f]{2}|.)|[^\\'\n])')", K::StringChar));
  } else {
    code.push_back(R("'''", K::String, "tsq"));
    code.push_back(R("'", K::String, "sq"));
  }
  if (c.annotations) code.push_back(R("@" + kId + R"((?:\.[\p{L}_][\p{L}\p{N}_]*)*)", K::NameDecorator));
  // Prefixed numbers come first, or "0x1F" would be read as "0" and the name "x1F". The float rule
  // wants a digit after the dot, so "1..5" gives the integer 1, the operator ".." and the integer
  // 5, and "1.max" keeps its member call.
  for (Rule r : std::vector<Rule>{
           R(R"(0[xX][0-9a-fA-F_]+(?:[uUlL]|[iu](?:8|16|32|64|128|size))*)", K::NumberHex),
           R(R"(0[bB][01_]+(?:[uUlL]|[iu](?:8|16|32|64|128|size))*)", K::NumberBin),
           R(R"(0[oO][0-7_]+(?:[iu](?:8|16|32|64|128|size))?)", K::NumberOct),
           R(R"((?:[0-9][0-9_]*\.[0-9][0-9_]*|\.[0-9][0-9_]*)(?:[eE][+-]?[0-9_]+)?(?:[fFdDmM]|f32|f64)?|[0-9][0-9_]*(?:[eE][+-]?[0-9_]+(?:[fFdDmM]|f32|f64)?|[fFdDmM]|f32|f64))",
             K::NumberFloat),
           R(R"([0-9][0-9_]*(?:[uU]?[lL]{0,2}|[iu](?:8|16|32|64|128|size))?)", K::NumberInteger),
           R(Words(c.declarations, kCont), K::KeywordDeclaration),
           R(Words(c.constants, kCont), K::KeywordConstant),
           R(Words(c.types, kCont), K::KeywordType),
           R(Words(c.keywords, kCont), K::Keyword),
       }) {
    code.push_back(std::move(r));
  }
  // These words are left out of the lists in RustLexer because they get a kind of their own. They
  // have to be added before the general name rule.
  if (c.name == "rust") code.push_back(R(Words({"self", "Self", "super", "crate"}, kCont), K::NameBuiltinPseudo));
  code.push_back(R(kId, K::Name));
  // Alternatives are tried from left to right, so a longer operator must stand before its own
  // beginning: "..=" before "..", and ">>>=" before ">>". With them swapped, "0..=9" would break
  // into ".." and "=".
  code.push_back(R(R"(>>>=|<<=|>>=|\.\.\.|\.\.=|\?\?=|===|!==|::|->|=>|\?\.|\?\?|\.\.|&&|\|\||\+\+|--|==|!=|<=|>=|<<|>>|[-+*/%&|^]=|[-+*/%&|^~!<>=?:.@#$])",
                   K::Operator));
  code.push_back(R(R"([(){}\[\];,])", K::Punctuation));

  // The rules live in "code" and root only includes them, so that the interpolation and bracket
  // states can put their own closers in front of the same rules. Root itself does not count
  // braces: a stray "}" there is plain punctuation and pops nothing.
  d.States.push_back({"root", {Include("code")}});
  d.States.push_back({"code", std::move(code)});
  std::vector<Rule> interp;
  if (!c.interpOpen.empty()) {
    // Picks the closer: the Swift opener ends at ")", the others at "}". The comparison is with
    // the exact pattern text that SwiftLexer passes, so the two must change together.
    interp.push_back(R(c.interpOpen, K::StringInterpol, c.interpOpen == "\\\\\\(" ? "pinterp" : "interp"));
  }
  if (c.dollarNames) interp.push_back(R("\\$" + kId, K::NameVariable));
  // The states from here on are made for every language. One that a language has no opener for is
  // simply not entered, and interp is copied each time because several strings use it.
  d.States.push_back(dqString("dq", K::String, interp));
  // The doubled brace is tried before the single one, so "{{" stays a literal brace and does not
  // open an expression.
  d.States.push_back(
      dqString("idq", K::String, {R(R"(\{\{|\}\})", K::StringEscape), R(R"(\{)", K::StringInterpol, "interp")}));
  d.States.push_back(dqString("tdq", K::String, interp, true, R"(""")"));
  d.States.push_back(dqString("sq", K::String, interp, false, "'"));
  d.States.push_back(dqString("tsq", K::String, interp, true, "'''"));
  // An inner "{" pushes "brace", so its "}" does not end the interpolation. In "${list.map { it
  // }}" the first "}" pops brace and the second pops interp. Both rules must precede the included
  // code, whose punctuation rule takes braces as well.
  d.States.push_back({"interp", {R(R"(\})", K::StringInterpol, "#pop"), R(R"(\{)", K::Punctuation, "brace"),
                                 Include("code")}});
  // The same counting with parentheses: in "\(f(x))" the inner pair goes through "paren", and the
  // last ")" returns to the string.
  d.States.push_back({"pinterp", {R(R"(\))", K::StringInterpol, "#pop"), R(R"(\()", K::Punctuation, "paren"),
                                  Include("code")}});
  // Pushes itself for each deeper "{", so the state stack keeps the depth and no counter is
  // needed.
  d.States.push_back({"brace", {R(R"(\})", K::Punctuation, "#pop"), R(R"(\{)", K::Punctuation, "brace"),
                                Include("code")}});
  d.States.push_back({"paren", {R(R"(\))", K::Punctuation, "#pop"), R(R"(\()", K::Punctuation, "paren"),
                                Include("code")}});
  // A backslash is text in this state and a doubled quote stands for one quote. The pair must be
  // tried before the closer, or @"a""b" would be read as two strings.
  d.States.push_back({"verbatim", {R(R"("")", K::StringEscape), R(R"(")", K::String, "#pop"),
                                   R(R"(\{\{|\}\})", K::String), R(R"(\{)", K::StringInterpol, "interp"),
                                   R(R"([^"{}\n]+)", K::String), R(R"([}\n])", K::String)}});
  d.States.push_back({"raw0", {R(R"(")", K::String, "#pop"), R(R"([^"\n]+)", K::String), R(R"(\n)", K::String)}});
  // Only a quote with "#" after it closes. The last rule takes a bare quote, so r#"say "hi""# is
  // one string.
  d.States.push_back({"raw1", {R(R"("#)", K::String, "#pop"), R(R"([^"\n]+)", K::String), R(R"(["\n])", K::String)}});
  // Brackets nest by pushing the state again, and a string goes to dq, so a "]" inside quotes does
  // not end the attribute. In "#[a(b = "]")]" only the last bracket pops.
  d.States.push_back({"attr", {R(R"(\])", K::NameDecorator, "#pop"), R(R"(\[)", K::NameDecorator, "attr"),
                               R(R"(")", K::String, "dq"), R(R"([^\]\["\n]+)", K::NameDecorator),
                               R(R"(\n)", K::TextWhitespace)}});
  d.States.push_back(blockComment("comment", c.nested));
  return d;
}

}  // namespace

// The word lists hold plain words only; lifetimes, macros, attributes and raw strings come from
// the rules that curly() adds for this name. The empty opener means that strings get no
// interpolation rules.
LexerDef RustLexer() {
  return curly({"rust",
                {"as", "async", "await", "break", "continue", "else", "for", "if", "in", "loop", "match", "move",
                 "ref", "return", "unsafe", "where", "while", "yield", "dyn"},
                {"const", "enum", "extern", "fn", "impl", "let", "mod", "mut", "pub", "static", "struct", "trait",
                 "type", "union", "use"},
                {"bool", "char", "str", "u8", "u16", "u32", "u64", "u128", "usize", "i8", "i16", "i32", "i64", "i128",
                 "isize", "f32", "f64"},
                {"true", "false"},
                /*nested=*/true, false, true, false, "", false});
}

LexerDef JavaLexer() {
  return curly({"java",
                {"assert", "break", "case", "catch", "continue", "default", "do", "else", "finally", "for", "if",
                 "instanceof", "new", "return", "switch", "throw", "throws", "try", "while", "yield", "import",
                 "package", "var", "record", "permits", "sealed"},
                {"abstract", "class", "enum", "extends", "final", "implements", "interface", "native", "private",
                 "protected", "public", "static", "strictfp", "synchronized", "transient", "volatile"},
                {"boolean", "byte", "char", "double", "float", "int", "long", "short", "void"},
                {"true", "false", "null", "this", "super"},
                false,
                /*annotations=*/true, true, false, "", false});
}

// The lists look at the word alone. Contextual words such as "value", "get" or "when" are thus
// keywords wherever they stand, unlike in Swift, where the accessors are checked against what
// follows them.
LexerDef CSharpLexer() {
  return curly({"csharp",
                {"as", "await", "base", "break", "case", "catch", "checked", "continue", "default", "do", "else",
                 "finally", "fixed", "for", "foreach", "goto", "if", "in", "is", "lock", "new", "nameof", "operator",
                 "out", "params", "ref", "return", "sizeof", "stackalloc", "switch", "throw", "try", "typeof",
                 "unchecked", "using", "when", "where", "while", "yield", "var", "get", "set", "init", "value"},
                {"abstract", "async", "class", "const", "delegate", "enum", "event", "explicit", "extern", "implicit",
                 "interface", "internal", "namespace", "override", "partial", "private", "protected", "public",
                 "readonly", "record", "sealed", "static", "struct", "unsafe", "virtual", "volatile"},
                {"bool", "byte", "char", "decimal", "double", "dynamic", "float", "int", "long", "object", "sbyte",
                 "short", "string", "uint", "ulong", "ushort", "void", "nint", "nuint"},
                {"true", "false", "null", "this"},
                false, false, true, false, "", false});
}

LexerDef KotlinLexer() {
  return curly({"kotlin",
                {"as", "break", "by", "catch", "continue", "do", "else", "finally", "for", "if", "in", "is", "return",
                 "throw", "try", "when", "while", "import", "package", "where", "get", "set"},
                {"abstract", "annotation", "class", "companion", "const", "data", "enum", "final", "fun", "inline",
                 "inner", "interface", "internal", "lateinit", "object", "open", "operator", "override", "private",
                 "protected", "public", "sealed", "suspend", "typealias", "val", "var", "vararg", "reified",
                 "constructor"},
                {"Int", "Long", "Short", "Byte", "Double", "Float", "Boolean", "Char", "String", "Unit", "Any",
                 "Nothing"},
                {"true", "false", "null", "this", "super"},
                true, true, true, true, R"(\$\{)", true});
}

// "get", "set", "convenience" and "required" are absent on purpose of the rules in curly(), which
// give them a kind only in certain places. The last setting is left to its default, so "$name" in
// a string stays text.
LexerDef SwiftLexer() {
  return curly({"swift",
                {"as", "break", "case", "catch", "continue", "default", "defer", "do", "else", "fallthrough", "for",
                 "guard", "if", "in", "is", "repeat", "return", "rethrows", "switch", "throw", "throws", "try",
                 "where", "while", "import", "await", "async"},
                {"associatedtype", "class", "deinit", "enum", "extension", "fileprivate", "func", "init", "inout",
                 "internal", "let", "open", "operator", "private", "protocol", "public", "static", "struct",
                 "subscript", "typealias", "var", "final", "override", "mutating", "lazy", "weak"},
                {"Int", "Double", "Float", "Bool", "String", "Character", "Void", "Any", "Self"},
                {"true", "false", "nil", "self", "super"},
                true, true, true, true, R"(\\\()"});
}

// The third flag is false here, which makes 'text' a string. "${...}" and "$name" then work in all
// four string forms.
LexerDef DartLexer() {
  return curly({"dart",
                {"assert", "break", "case", "catch", "continue", "default", "do", "else", "finally", "for", "if", "in",
                 "is", "new", "return", "rethrow", "switch", "throw", "try", "while", "yield", "await", "async",
                 "import", "export", "library", "part", "show", "hide", "as", "on", "when"},
                {"abstract", "class", "const", "covariant", "dynamic", "enum", "extends", "extension", "external",
                 "factory", "final", "get", "implements", "late", "mixin", "operator", "required", "set", "static",
                 "typedef", "var", "with", "sealed", "base", "interface"},
                {"int", "double", "num", "bool", "void", "String", "List", "Map", "Set", "Object", "Never"},
                {"true", "false", "null", "this", "super"},
                true, true, false, true, R"(\$\{)", true});
}

LexerDef CSSLexer() {
  LexerDef d{"css", {}};
  // One leading hyphen at most, then a letter or "_": "-webkit-box" is a name, but "--main" is
  // not. Custom properties need rules of their own for that reason.
  const std::string ident = R"(-?[\p{L}_][\p{L}\p{N}_-]*)";
  // Copied to the front of the selector, block and value rules, so comments, strings and "url("
  // read alike in all three. The look-behind keeps "url" from being cut out of a longer hyphenated
  // name.
  std::vector<Rule> common = {
      R(R"([^\S\n]+)", K::TextWhitespace), R(R"(\n)", K::TextWhitespace), R(R"(/\*)", K::CommentMultiline, "comment"),
      R(R"(")", K::StringDouble, "dq"), R(R"(')", K::StringSingle, "sq"),
      G(R"((?<![\p{L}\p{N}_-])(url)(\())", {K::NameFunction, K::Punctuation}, "url"),
  };
  std::vector<Rule> selectors = common;
  for (Rule r : std::vector<Rule>{
           R(R"(@[\p{L}_-]+)", K::Keyword), R(R"(\{)", K::Punctuation, "block"), R(R"(\})", K::Punctuation),
           R(R"(\.)" + ident, K::NameClass), R("#" + ident, K::NameNamespace), R("::?" + ident, K::NameDecorator),
           R(R"(--[\p{L}\p{N}_-]+)", K::NameVariable), R(R"(\[)", K::Punctuation, "attrsel"),
           R(ident, K::NameTag), R(R"(-?[0-9]*\.?[0-9]+%?)", K::NumberFloat), R(R"([>+~*,;:()=|&])", K::Operator),
       }) {
    selectors.push_back(std::move(r));
  }
  std::vector<Rule> block = common;
  for (Rule r : std::vector<Rule>{
           R(R"(\})", K::Punctuation, "#pop"), R(R"(\{)", K::Punctuation, "block"),
           R(R"(--[\p{L}\p{N}_-]+(?=[ \t]*:))", K::NameVariable),
           R(ident + R"((?=[ \t]*:(?!:)))", K::NameProperty), R(":", K::Punctuation, "value"),
           R(R"(@[\p{L}_-]+)", K::Keyword), R(R"(&)", K::Operator), R(R"(\.)" + ident, K::NameClass),
           R("#" + ident, K::NameNamespace), R("::?" + ident, K::NameDecorator), R(ident, K::NameTag),
           R(R"([>+~*,;()\[\]=])", K::Operator),
       }) {
    block.push_back(std::move(r));
  }
  std::vector<Rule> value = common;
  // A value ends at ";" or just before "}". In "a{color:red}" the empty match in front of "}" pops
  // value and consumes nothing, so that the same "}" can then pop block. In "1em" the exponent
  // needs digits after "e", so the number is 1 and the unit "em".
  for (Rule r : std::vector<Rule>{
           R(";", K::Punctuation, "#pop"), R(R"((?=\}))", K::Text, "#pop"),
           R(R"(!important)", K::KeywordConstant), R(R"(#[0-9a-fA-F]{3,8}(?![\p{L}\p{N}_-]))", K::NumberHex),
           G(R"((-?[0-9]*\.?[0-9]+(?:[eE][+-]?[0-9]+)?)(%|[\p{L}]+)?)", {K::NumberFloat, K::KeywordType}),
           R(R"(--[\p{L}\p{N}_-]+)", K::NameVariable), R(ident + R"((?=\())", K::NameFunction),
           R(R"(\()", K::Punctuation, "paren"), R(ident, K::Name), R(R"([,/+*>=-])", K::Operator),
           R(R"(\{)", K::Punctuation, "block"),
       }) {
    value.push_back(std::move(r));
  }
  d.States.push_back({"root", std::move(selectors)});
  d.States.push_back({"block", std::move(block)});
  d.States.push_back({"value", std::move(value)});
  // Takes ";" before the included value rules can pop on it, so a semicolon inside parentheses
  // does not end the declaration. An unclosed "(" is still left before "}", through the look-ahead
  // rule that comes with value.
  d.States.push_back({"paren", {R(R"(\))", K::Punctuation, "#pop"), R(R"(\()", K::Punctuation, "paren"),
                                R(R"(;)", K::Punctuation), Include("value")}});
  d.States.push_back({"attrsel", {R(R"(\])", K::Punctuation, "#pop"), R(R"(")", K::StringDouble, "dq"),
                                  R(R"(')", K::StringSingle, "sq"), R(ident, K::NameAttribute),
                                  R(R"([~|^$*]?=)", K::Operator), R(R"([^\S\n]+|\n)", K::TextWhitespace)}});
  // url(...): an unquoted address is one string.
  d.States.push_back({"url", {R(R"(\))", K::Punctuation, "#pop"), R(R"([^\S\n]+|\n)", K::TextWhitespace),
                              R(R"(")", K::StringDouble, "dq"), R(R"(')", K::StringSingle, "sq"),
                              R(R"re((?:[^)"'\s\\]|\\.)+|\\)re", K::StringOther)}});
  d.States.push_back(dqString("dq", K::StringDouble));
  d.States.push_back(dqString("sq", K::StringSingle, {}, false, "'"));
  d.States.push_back(blockComment("comment", false));
  return d;
}

namespace {

// HTML-like markup. script and style switch to the JavaScript and CSS
// lexers by state; mustache adds "{{ }}" (Vue), braces adds "{ }" (Svelte),
// php adds "<?php ?>".
LexerDef markup(std::string name, bool html, bool mustache, bool braces, bool php) {
  LexerDef d{name, {}};
  const std::string tag = R"([\p{L}_][\p{L}\p{N}_:.\-]*)";
  // The order goes from the longest opener to the shortest: comment and CDATA before the bare
  // "<!". The XML declaration also has to come before the PHP rule added next, which would take
  // its "<?" as the start of code.
  std::vector<Rule> root = {
      R(R"(<!--)", K::CommentMultiline, "comment"),
      R(R"(<!\[CDATA\[)", K::CommentPreproc, "cdata"),
      R(R"(<!)", K::CommentPreproc, "decl"),
      R(R"(<\?xml[^>\n]*\?>)", K::CommentPreproc),
  };
  if (php) {
    root.push_back(R(R"(<\?(?:php|=)?)", K::CommentPreproc, "php"));
  }
  if (html) {
    // Stands before the general tag rule. The look-ahead refuses any character that continues a
    // tag name, so a tag called "script-x" or "styles" is read as an ordinary one.
    root.push_back(G(R"((<)(script)(?![\p{L}\p{N}_:.\-]))", {K::Punctuation, K::NameTag}, "scripttag"));
    root.push_back(G(R"((<)(style)(?![\p{L}\p{N}_:.\-]))", {K::Punctuation, K::NameTag}, "styletag"));
  }
  root.push_back(G("(</)(" + tag + R"()([ \t]*)(>))", {K::Punctuation, K::NameTag, K::TextWhitespace, K::Punctuation}));
  root.push_back(G("(<)(" + tag + ")", {K::Punctuation, K::NameTag}, "tag"));
  if (mustache) root.push_back(R(R"(\{\{)", K::StringInterpol, "mustache"));
  if (braces) root.push_back(R(R"(\{(?:[#:/@][\p{L}]*)?)", K::StringInterpol, "svbrace"));
  root.push_back(R(R"(&(?:[\p{L}\p{N}]+|#[0-9]+|#[xX][0-9a-fA-F]+);)", K::NameEntity));
  // The run stops where a tag, an entity or a template expression may start. The rule after it
  // takes such a sign alone when nothing began there, as in "a < b", or a "{" in plain HTML.
  root.push_back(R(R"([^<&{\n]+)", K::Text));
  root.push_back(R(R"([<&{])", K::Text));
  root.push_back(R(R"(\n)", K::Text));
  d.States.push_back({"root", std::move(root)});

  // Builds the state for the inside of a tag. The two callers for script and style differ only in
  // what ">" does: it leaves the tag state and enters the content state in one step. With "/>" it
  // just pops, so a self-closed script tag leads straight back to markup.
  auto attrs = [&](std::string stateName, std::string onClose) {
    std::vector<Rule> r = {R(R"([^\S\n]+)", K::TextWhitespace), R(R"(\n)", K::TextWhitespace),
                           R("/>", K::Punctuation, "#pop"), R(">", K::Punctuation, onClose),
                           R(R"([^\s/>"'=]+)", K::NameAttribute), R("=", K::Operator),
                           R(R"(")", K::String, "adq"), R(R"(')", K::String, "asq"), R(R"([^\s>]+)", K::String),
                           R("/", K::Punctuation)};
    // Goes in after the two whitespace rules and ahead of the attribute name, whose class would
    // accept "{". The offset relies on those two rules staying first.
    if (braces) r.insert(r.begin() + 2, R(R"(\{)", K::StringInterpol, "svbrace"));
    d.States.push_back({std::move(stateName), std::move(r)});
  };
  attrs("tag", "#pop");
  if (html) {
    attrs("scripttag", "#pop,script");
    attrs("styletag", "#pop,style");
    // The end tag is tried before the embedded rules, so that they get no chance at its "<". Since
    // the tag state was replaced and not kept below, one pop returns to the markup.
    d.States.push_back({"script", {G(R"((</)(script)([ \t]*)(>))",
                                     {K::Punctuation, K::NameTag, K::TextWhitespace, K::Punctuation}, "#pop"),
                                   Include("js:root")}});
    d.States.push_back({"style", {G(R"((</)(style)([ \t]*)(>))",
                                    {K::Punctuation, K::NameTag, K::TextWhitespace, K::Punctuation}, "#pop"),
                                  Include("css:root")}});
    // The embedded states are reached under a prefix, so their "root", "dq" or "comment" do not
    // collide with the markup states of the same names. The includes above and below depend on
    // these exact prefixes.
    Embed(d, ScriptLexer("typescript"), "js:");
    Embed(d, CSSLexer(), "css:");
  }
  d.States.push_back({"adq", {R(R"(")", K::String, "#pop"), R(R"([^"\n]+)", K::String), R(R"(\n)", K::String)}});
  d.States.push_back({"asq", {R(R"(')", K::String, "#pop"), R(R"([^'\n]+)", K::String), R(R"(\n)", K::String)}});
  d.States.push_back({"comment", {R("-->", K::CommentMultiline, "#pop"), R(R"([^-\n]+)", K::CommentMultiline),
                                  R(R"([-\n])", K::CommentMultiline)}});
  d.States.push_back({"cdata", {R(R"(\]\]>)", K::CommentPreproc, "#pop"), R(R"([^\]\n]+)", K::String),
                                R(R"([\]\n])", K::String)}});
  // A declaration (<!DOCTYPE ...>, <!ATTLIST ...>), over lines; a ">" in a
  // quoted literal does not end it, and a DOCTYPE's internal subset holds
  // declarations and comments of its own.
  d.States.push_back({"decl", {R(">", K::CommentPreproc, "#pop"), R(R"(\[)", K::CommentPreproc, "subset"),
                               R(R"("[^"\n]*"|'[^'\n]*')", K::CommentPreproc),
                               R(R"([^>\["'\n]+|["'\n])", K::CommentPreproc)}});
  // Goes back and forth with "decl": "[" enters the subset, "<!" opens an inner declaration, its
  // ">" returns here, "]" returns to the outer one, and the last ">" ends that.
  d.States.push_back({"subset", {R(R"(\])", K::CommentPreproc, "#pop"), R(R"(<!--)", K::CommentMultiline, "comment"),
                                 R(R"(<!)", K::CommentPreproc, "decl"), R(R"(<\?[^\n]*?\?>)", K::CommentPreproc),
                                 R(R"([^\]<\n]+|[<\n])", K::CommentPreproc)}});
  if (mustache) {
    // Uses states that are embedded only when html is set, so mustache and braces both require
    // html; the Vue and Svelte callers pass it.
    d.States.push_back({"mustache", {R(R"(\}\})", K::StringInterpol, "#pop"), Include("js:code")}});
  }
  if (braces) {
    // An opening brace enters the script lexer's own brace state, so the end of an object literal
    // does not close the expression.
    d.States.push_back({"svbrace", {R(R"(\})", K::StringInterpol, "#pop"), R(R"(\{)", K::Punctuation, "js:brace"),
                                    Include("js:code")}});
  }
  if (php) {
    LexerDef p{"php", {}};
    // The closing "?>" is first because "?" is also an operator. A line comment stops short of
    // "?>", so code followed by "// note ?>" still returns to markup, and "#[" is kept out of
    // comments because it opens an attribute. The (?i:...) groups make the words match in either
    // case, while variables are taken earlier with their "$".
    p.States.push_back(
        {"root",
         {R(R"(\?>)", K::CommentPreproc, "#pop"), R(R"([^\S\n]+)", K::TextWhitespace), R(R"(\n)", K::TextWhitespace),
          R(R"((?://|#(?!\[)).*?(?=\?>|$))", K::CommentSingle), R(R"(/\*)", K::CommentMultiline, "comment"),
          R(R"(\$[\p{L}_][\p{L}\p{N}_]*)", K::NameVariable), R(R"(")", K::StringDouble, "dq"),
          R(R"('(?:\\.|[^\\'\n])*')", K::StringSingle), R(R"(')", K::StringSingle, "sq"),
          R(R"(0[xX][0-9a-fA-F_]+|0[bB][01_]+)", K::NumberHex),
          R(R"([0-9][0-9_]*\.[0-9_]*(?:[eE][+-]?[0-9]+)?|[0-9][0-9_]*)", K::NumberInteger),
          R("(?i:" + Words({"abstract", "and", "as", "break", "case", "catch", "clone", "continue", "declare",
                            "default", "do", "echo", "else", "elseif", "empty", "enddeclare", "endfor", "endforeach",
                            "endif", "endswitch", "endwhile", "extends", "final", "finally", "fn", "for", "foreach",
                            "global", "goto", "if", "implements", "include", "include_once", "instanceof",
                            "insteadof", "isset", "list", "match", "namespace", "new", "or", "print", "private",
                            "protected", "public", "readonly", "require", "require_once", "return", "static",
                            "switch", "throw", "trait", "try", "unset", "use", "var", "while", "xor", "yield"},
                           kCont) +
                ")",
            K::Keyword),
          R("(?i:" + Words({"function", "class", "interface", "enum", "const"}, kCont) + ")", K::KeywordDeclaration),
          R("(?i:" + Words({"true", "false", "null"}, kCont) + ")", K::KeywordConstant),
          R(R"([\p{L}_\\][\p{L}\p{N}_\\]*)", K::Name),
          R(R"(<=>|\*\*=|\?\?=|===|!==|\.\.\.|\?->|->|=>|::|\?\?|&&|\|\||\+\+|--|==|!=|<>|<=|>=|<<|>>|\*\*|[-+*/%.&|^]=|[-+*/%.&|^~!<>=?:@])",
            K::Operator),
          R(R"([(){}\[\];,])", K::Punctuation)}});
    // The opener "{$" takes the dollar sign with it, so in "{$user->id}" the word "user" is read
    // as a plain name, followed by the operator and "id", until "}" pops back to the string.
    p.States.push_back(dqString("dq", K::StringDouble, {R(R"(\$[\p{L}_][\p{L}\p{N}_]*)", K::NameVariable),
                                                        R(R"(\{\$)", K::StringInterpol, "interp")}));
    p.States.push_back(dqString("sq", K::StringSingle, {}, false, "'"));
    p.States.push_back({"interp", {R(R"(\})", K::StringInterpol, "#pop"), Include("root")}});
    p.States.push_back(blockComment("comment", false));
    Embed(d, p, "php:");
    // The "<?" rule leads to a state called "php", while the rules themselves sit under the "php:"
    // prefix. After these loops one such state exists and includes them, whether it was there
    // before or had to be added, and "?>" pops it back to the markup.
    for (State& s : d.States) {
      if (s.Name == "php") s.Rules = {Include("php:root")};
    }
    bool have = false;
    for (const State& s : d.States) have |= s.Name == "php";
    if (!have) d.States.push_back({"php", {Include("php:root")}});
  }
  return d;
}

}  // namespace

LexerDef HTMLLexer() { return markup("html", true, false, false, false); }
// Without html the script and style elements are ordinary tags, and no other lexer is embedded.
LexerDef XMLLexer() { return markup("xml", false, false, false, false); }
LexerDef VueLexer() { return markup("vue", true, true, false, false); }
LexerDef SvelteLexer() { return markup("svelte", true, false, true, false); }
// Reading starts in markup. A fragment without an opening "<?" is therefore lexed as HTML, not as
// code.
LexerDef PHPLexer() { return markup("php", true, false, false, true); }

LexerDef YAMLLexer() {
  LexerDef d{"yaml", {}};
  // Keys longer than 1,024 bytes are read as text: each try stays short.
  const std::string key = R"(([^\s#:,\[\]{}"'&*!|>-][^:#\n]{0,1024}?|"[^"\n]{0,1024}"|'[^'\n]{0,1024}')([ \t]*)(:))";
  // A block scalar's indicator ("|", ">-", "|2+") ends its line but for a
  // comment; the block is the lines after it that are more indented than
  // its key (or its "-"), blank lines included.
  const std::string indicator = R"(([|>](?:[1-9][+-]?|[+-][1-9]?)?)(?=[ \t]*(?:#.*)?$))";
  // "#" opens a comment only at the start or after whitespace; the doubly negated look-behind
  // covers both, so "a#b" stays a string. Constants and numbers must be followed by a flow sign, a
  // comment or the line end, which leaves "true story" to the string rule. That rule is possessive
  // and does not give characters back to retry.
  d.States.push_back(
      {"root",
       {R(R"([^\S\n]+)", K::TextWhitespace), R(R"(\n)", K::TextWhitespace),
        R(R"((?<![^\s])#.*)", K::CommentSingle), R(R"(^(?:---|\.\.\.)(?=\s|$))", K::Punctuation),
        // A key keeps its column for a block scalar that may follow.
        Saving(kLineHead, G(key + R"((?=[ \t]|$))", {K::NameTag, K::TextWhitespace, K::Punctuation}, "value")),
        Saving(kLineHead, G(R"((-)([ \t]+))" + indicator, {K::Punctuation, K::TextWhitespace, K::Punctuation},
                            "blockhead")),
        R(R"(-(?=[ \t]|$))", K::Punctuation), R(R"([&*][^\s,\[\]{}]+)", K::NameLabel),
        R(R"(![^\s]*)", K::KeywordType), Saving(kLineIndent, G(indicator, {K::Punctuation}, "blockhead")),
        R(R"(")", K::StringDouble, "dq"), R(R"('(?:''|[^'\n])*')", K::StringSingle),
        R(R"(')", K::StringSingle, "sq"),
        R(R"((?:true|false|True|False|TRUE|FALSE|yes|no|null|Null|NULL|~)(?=[ \t]*(?:[,\]}#]|$)))",
          K::KeywordConstant),
        R(R"([-+]?(?:0x[0-9a-fA-F]+|0o[0-7]+|[0-9][0-9_]*(?:\.[0-9]*)?(?:[eE][+-]?[0-9]+)?|\.inf|\.nan)(?=[ \t]*(?:[,\]}#]|$)))",
          K::NumberFloat),
        R(R"([\[\]{},?:])", K::Punctuation), R(R"([^\s#,\[\]{}][^\s,\[\]{}]*+)", K::String),
        R(R"([^\s]+)", K::String)}});
  d.States.push_back(dqString("dq", K::StringDouble));
  d.States.push_back({"sq", {R("''", K::StringEscape), R("'", K::StringSingle, "#pop"), R(R"([^'\n]+)", K::StringSingle),
                             R(R"(\n)", K::StringSingle)}});
  // Entered right after a key's colon. An indicator swaps this state for "blockhead"; anything
  // else meets the empty last rule, which pops and consumes nothing, so root reads the value. The
  // empty rule must stay last, or it would win at once.
  d.States.push_back({"value", {R(R"([ \t]+)", K::TextWhitespace), R(indicator, K::Punctuation, "#pop,blockhead"),
                                R("", K::Text, "#pop")}});
  // Reads the rest of the indicator's line. Switching only at the newline means that "block"
  // begins at a line start, where its "^" test can work.
  d.States.push_back({"blockhead", {R(R"([^\S\n]+)", K::TextWhitespace), R(R"(#.*)", K::CommentSingle),
                                    R(R"(\n)", K::TextWhitespace, "#pop,block")}});
  // Ends before a line that is not blank and not indented past the kept
  // width.
  d.States.push_back({"block", {R("^(?![ ]{" + std::string(kWidth) + R"(}[ ])(?=[ \t]*\S))", K::String, "#pop"),
                                R(R"([^\n]+)", K::String), R(R"(\n)", K::String)}});
  return d;
}

LexerDef TOMLLexer() {
  LexerDef d{"toml", {}};
  // Only non-capturing groups, since the pattern is put twice into one that counts four groups.
  // For "a.b = 1" at a line start these are the empty indent, "a.b", the blank and "=".
  const std::string key = R"((?:[A-Za-z0-9_-]+|"(?:\\.|[^"\\\n])*"|'[^'\n]*'))";
  d.States.push_back(
      {"root",
       {R(R"([^\S\n]+)", K::TextWhitespace), R(R"(\n)", K::TextWhitespace), R(R"(#.*)", K::CommentSingle),
        R(R"(^[ \t]*\[\[?[^\]\n]*\]\]?)", K::NameClass),
        G("^([ \\t]*)(" + key + "(?:[ \\t]*\\.[ \\t]*" + key + ")*)([ \\t]*)(=)",
          {K::TextWhitespace, K::Keyword, K::TextWhitespace, K::Operator}),
        Include("value")}});
  // Included by root and by "table", so a value reads the same in both. Triple quotes stand before
  // the single ones, which would see an empty string, and dates before numbers, which would take
  // the year and stop at the hyphen.
  d.States.push_back(
      {"value",
       {R(R"([^\S\n]+)", K::TextWhitespace), R(R"(\n)", K::TextWhitespace), R(R"(#.*)", K::CommentSingle),
        R(R"(""")", K::String, "tdq"), R("'''", K::String, "tsq"), R(R"(")", K::String, "dq"),
        R(R"('[^'\n]*')", K::String),
        R(R"([0-9]{4}-[0-9]{2}-[0-9]{2}(?:[T ][0-9]{2}:[0-9]{2}(?::[0-9]{2}(?:\.[0-9]+)?)?(?:Z|[+-][0-9]{2}:[0-9]{2})?)?|[0-9]{2}:[0-9]{2}:[0-9]{2}(?:\.[0-9]+)?)",
          K::LiteralDate),
        R(Words({"true", "false"}, kCont), K::KeywordConstant),
        R(R"([+-]?(?:inf|nan)|[+-]?[0-9][0-9_]*(?:\.[0-9_]+)?(?:[eE][+-]?[0-9_]+)?|0x[0-9a-fA-F_]+|0o[0-7_]+|0b[01_]+)",
          K::NumberFloat),
        R(R"(\{)", K::Punctuation, "table"), R(R"([\[\],=.])", K::Punctuation),
        R(R"([A-Za-z_][A-Za-z0-9_-]*)", K::Keyword)}});
  // Keys in an inline table do not start a line, so the key rule has no "^" here. It must precede
  // the included values, and a "{" among those pushes the state again for a table within a table.
  d.States.push_back({"table", {R(R"(\})", K::Punctuation, "#pop"),
                                G("(" + key + ")([ \\t]*)(=)", {K::Keyword, K::TextWhitespace, K::Operator}),
                                Include("value")}});
  d.States.push_back(dqString("dq", K::String));
  d.States.push_back(dqString("tdq", K::String, {}, true, R"(""")"));
  // No escape rule: a backslash is text in a literal string, and only three apostrophes end it.
  d.States.push_back({"tsq", {R("'''", K::String, "#pop"), R(R"([^'\n]+)", K::String), R(R"(['\n])", K::String)}});
  return d;
}

LexerDef SQLLexer() {
  LexerDef d{"sql", {}};
  // The (?i:...) groups give SELECT and select the same kind. The general name rule has to stay
  // below the word lists, because it would match each of their words; "--" likewise comes before
  // the operator "-".
  d.States.push_back(
      {"root",
       {R(R"([^\S\n]+)", K::TextWhitespace), R(R"(\n)", K::TextWhitespace), R(R"(--.*)", K::CommentSingle),
        // A psql meta-command ("\d users", "\i setup.sql", "\gset") and its
        // arguments run to the line end.
        G(R"((\\\S*)(.*))", {K::KeywordPseudo, K::Text}),
        R(R"(/\*)", K::CommentMultiline, "comment"), R("'", K::StringSingle, "sq"), R(R"(")", K::Name, "qid"),
        R("`[^`\\n]*`", K::Name), R(R"([0-9]+(?:\.[0-9]*)?(?:[eE][+-]?[0-9]+)?|\.[0-9]+)", K::NumberFloat),
        R(R"([:@$?][\p{L}\p{N}_]*)", K::NameVariable),
        R("(?i:" + Words({"add", "all", "alter", "and", "any", "as", "asc", "begin", "between", "by", "case", "cascade",
                          "check", "column", "commit", "constraint", "create", "cross", "database", "default",
                          "delete", "desc", "distinct", "drop", "else", "end", "exists", "foreign", "from", "full",
                          "group", "having", "if", "in", "index", "inner", "insert", "into", "is", "join", "key",
                          "left", "like", "limit", "not", "null", "offset", "on", "or", "order", "outer", "primary",
                          "references", "returning", "right", "rollback", "select", "set", "table", "then",
                          "transaction", "union", "unique", "update", "values", "view", "when", "where", "with",
                          "trigger", "replace", "temporary", "temp", "autoincrement", "conflict", "do", "nothing",
                          "over", "partition", "window", "recursive", "explain", "pragma", "vacuum", "function",
                          "returns", "return", "language", "strict", "immutable", "stable", "volatile", "operator",
                          "out", "inout", "restrict", "using", "type", "cast", "to", "grant", "revoke", "schema"},
                         kCont) +
              ")",
          K::Keyword),
        R("(?i:" + Words({"int", "integer", "bigint", "smallint", "tinyint", "real", "float", "double", "decimal",
                          "numeric", "char", "varchar", "text", "blob", "boolean", "bool", "date", "time",
                          "timestamp", "datetime", "serial", "uuid", "json", "jsonb"},
                         kCont) +
              ")",
          K::NameBuiltin),
        R("(?i:" + Words({"true", "false"}, kCont) + ")", K::KeywordConstant),
        R(R"([\p{L}_][\p{L}\p{N}_$]*)", K::Name), R(R"(<>|<=|>=|!=|\|\||::|[-+*/%=<>!~&|^])", K::Operator),
        R(R"([(),;.\[\]])", K::Punctuation)}});
  // A quote is escaped by doubling, so the pair is tried before the closer: 'it''s' is one string
  // with an escape in the middle. A backslash is ordinary text here.
  d.States.push_back({"sq", {R("''", K::StringEscape), R("'", K::StringSingle, "#pop"), R(R"([^'\n]+)", K::StringSingle),
                             R(R"(\n)", K::StringSingle)}});
  d.States.push_back({"qid", {R(R"("")", K::Name), R(R"(")", K::Name, "#pop"), R(R"([^"\n]+)", K::Name),
                              R(R"(\n)", K::Name)}});
  d.States.push_back(blockComment("comment", false));
  return d;
}

LexerDef MarkdownLexer() {
  LexerDef d{"markdown", {}};
  // Line forms come first, while "^" can still match; a rule such as "- - -" must beat the list
  // marker. The setext rule looks past the newline, which is why this state sets SeesNextLine. In
  // code spans "\g{-1}" refers to the nearest group before it, so the closing backquotes equal the
  // opening ones wherever the pattern is placed. The checks around "_" leave "a_b_c" as text.
  d.States.push_back(
      {"root",
       {R("^[ \\t]{0,3}(?:```|~~~).*", K::StringBacktick, "fence"), R(R"(^[ \t]{0,3}#{1,6}(?:[ \t].*)?$)", K::GenericHeading),
        R(R"(^[ \t]{0,3}(?:[-*_][ \t]*){3,}$)", K::Punctuation), R(R"(^[ \t]*>[ \t]?)", K::Punctuation),
        R(R"(^[ \t]*(?:[-*+]|[0-9]{1,9}[.)])(?=[ \t]))", K::Keyword),
        // A link reference definition: [label]: address.
        G(R"(^([ \t]{0,3}\[)([^\]\n]+)(\]:)([ \t]+)(\S+))",
          {K::Punctuation, K::NameLabel, K::Punctuation, K::TextWhitespace, K::NameAttribute}),
        // A setext heading: a line of text underlined with "=" or "-".
        R(R"(^[ \t]{0,3}\S[^\n]*(?=\n[ \t]{0,3}(?:=+|-+)[ \t]*$))", K::GenericHeading, "setext"),
        R(R"(\\[!-/:-@\[-`{-~])", K::StringEscape),
        R("(`+)[^`\\n]+?\\g{-1}(?!`)", K::StringBacktick), R(R"(\*\*[^*\n]+\*\*|__[^_\n]+__)", K::GenericStrong),
        R(R"(\*[^*\s][^*\n]*\*|(?<![\p{L}\p{N}])_[^_\s][^_\n]*_(?![\p{L}\p{N}]))", K::GenericEmph),
        G(R"((!?\[)([^\]\n]*)(\])(\()([^)\s]*)((?:[ \t]+"[^"\n]*")?\)))",
          {K::Punctuation, K::NameTag, K::Punctuation, K::Punctuation, K::NameAttribute, K::Punctuation}),
        // A reference link: [text][label], or [text][] for the text as label.
        G(R"((!?\[)([^\]\n]*)(\]\[)([^\]\n]*)(\]))",
          {K::Punctuation, K::NameTag, K::Punctuation, K::NameLabel, K::Punctuation}),
        R(R"(<https?://[^>\s]+>)", K::NameAttribute), R(R"(<!--)", K::CommentMultiline, "comment"),
        R(R"([^\n\\`*_\[!<]+)", K::Text), R(R"([\\`*_\[!<])", K::Text), R(R"(\n)", K::Text)},
       /*SeesNextLine=*/true});
  // Root matched only the title, so "Title" over "=====" is finished here: the newline, then the
  // underline, which pops. The empty last rule leaves the state if no underline is found, so it
  // cannot swallow other text.
  d.States.push_back({"setext", {R(R"(\n)", K::Text), R(R"(^[ \t]{0,3}(?:=+|-+)[ \t]*$)", K::GenericHeading, "#pop"),
                                 R("", K::Text, "#pop")}});
  // The closing line may hold nothing but the mark and blanks, so a fence mark followed by a word
  // stays part of the block. A mark in the middle of a line is taken with that line's text.
  d.States.push_back({"fence", {R("^[ \\t]{0,3}(?:```|~~~)[ \\t]*$", K::StringBacktick, "#pop"),
                                R(R"([^\n]+)", K::String), R(R"(\n)", K::String)}});
  d.States.push_back({"comment", {R("-->", K::CommentMultiline, "#pop"), R(R"([^-\n]+)", K::CommentMultiline),
                                  R(R"([-\n])", K::CommentMultiline)}});
  return d;
}

LexerDef GraphQLLexer() {
  LexerDef d{"graphql", {}};
  // Commas count as whitespace, because GraphQL gives them no meaning. The triple quote comes
  // before the single one, and the word lists before the general name.
  d.States.push_back(
      {"root",
       {R(R"([^\S\n]+|,)", K::TextWhitespace), R(R"(\n)", K::TextWhitespace), R(R"(#.*)", K::CommentSingle),
        R(R"(""")", K::StringDoc, "block"), R(R"(")", K::String, "dq"),
        R(R"(-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?)", K::NumberFloat),
        R(Words({"query", "mutation", "subscription", "fragment", "on", "type", "interface", "enum", "input",
                 "schema", "extend", "scalar", "union", "directive", "implements", "repeatable"},
                kCont),
          K::Keyword),
        R(Words({"true", "false", "null"}, kCont), K::KeywordConstant), R(R"(\$[\p{L}_][\p{L}\p{N}_]*)", K::NameVariable),
        R(R"(@[\p{L}_][\p{L}\p{N}_]*)", K::NameDecorator), R(R"([\p{L}_][\p{L}\p{N}_]*)", K::Name),
        R(R"(\.\.\.|[!=|&:])", K::Operator), R(R"([(){}\[\]])", K::Punctuation)}});
  d.States.push_back(dqString("dq", K::String));
  // The escaped triple quote must be tried before the closer. Other backslashes are text here,
  // unlike in the "dq" state.
  d.States.push_back({"block", {R(R"(\\""")", K::StringEscape), R(R"(""")", K::StringDoc, "#pop"),
                                R(R"([^"\\\n]+)", K::StringDoc), R(R"(["\\\n])", K::StringDoc)}});
  return d;
}

LexerDef NixLexer() {
  LexerDef d{"nix", {}};
  // An address needs a character right after its colon: "x:y" is one, while "x: y" is a function
  // argument and its body. Paths need a name after each slash, so "a / b" and the operator "//"
  // pass on to the operators. The boundary class given to Words includes the apostrophe and the
  // hyphen, so "in-out" is a name and not the keyword "in".
  std::vector<Rule> code = {
      R(R"([^\S\n]+)", K::TextWhitespace), R(R"(\n)", K::TextWhitespace), R(R"(#.*)", K::CommentSingle),
      R(R"(/\*)", K::CommentMultiline, "comment"), R(R"(")", K::StringDouble, "dq"), R("''", K::String, "indented"),
      R(R"([a-zA-Z][a-zA-Z0-9+.-]*:[^\s;]+)", K::StringOther),
      R(R"((?:\.{0,2}|~)(?:/[\p{L}\p{N}._+-]+)+/?|<[\p{L}\p{N}._+/-]+>)", K::StringOther),
      R(R"([0-9]+(?:\.[0-9]*)?(?:[eE][+-]?[0-9]+)?)", K::NumberFloat),
      R(Words({"let", "in", "with", "rec", "inherit", "if", "then", "else", "assert", "or"}, R"([\p{L}\p{N}_'-])"),
        K::Keyword),
      R(Words({"true", "false", "null"}, R"([\p{L}\p{N}_'-])"), K::KeywordConstant),
      R(Words({"import", "builtins", "derivation", "abort", "throw", "map", "toString"}, R"([\p{L}\p{N}_'-])"),
        K::NameBuiltin),
      R(R"([\p{L}_][\p{L}\p{N}_'-]*)", K::Name), R(R"(\$\{)", K::StringInterpol, "interp"),
      R(R"(\+\+|//|->|==|!=|<=|>=|&&|\|\||[-+*/<>!?@=.:])", K::Operator), R(R"([(){}\[\];,])", K::Punctuation)};
  // The shared "code" rules take braces as plain punctuation, so each state that includes them
  // puts its brace rules in front. That keeps the "}" of a set inside "${...}" from closing the
  // interpolation.
  d.States.push_back({"root", {R(R"(\{)", K::Punctuation, "brace"), Include("code")}});
  d.States.push_back({"code", std::move(code)});
  d.States.push_back({"brace", {R(R"(\})", K::Punctuation, "#pop"), R(R"(\{)", K::Punctuation, "brace"),
                                Include("code")}});
  d.States.push_back({"interp", {R(R"(\})", K::StringInterpol, "#pop"), R(R"(\{)", K::Punctuation, "brace"),
                                 Include("code")}});
  d.States.push_back(dqString("dq", K::StringDouble, {R(R"(\$\{)", K::StringInterpol, "interp")}));
  // All three escapes begin with the two apostrophes that also close the string, so they go first.
  // In "''${x}" the escape takes the dollar sign, and "{x}" is then text, not an interpolation.
  d.States.push_back({"indented", {R(R"('''|''\$|''\\.)", K::StringEscape), R("''", K::String, "#pop"),
                                   R(R"(\$\{)", K::StringInterpol, "interp"), R(R"([^'$\n]+)", K::String),
                                   R(R"(['$\n])", K::String)}});
  d.States.push_back(blockComment("comment", false));
  return d;
}

LexerDef RubyLexer() {
  LexerDef d{"ruby", {}};
  const std::string cont = R"([\p{L}\p{N}_])";
  // Where an operand may start, so "/" opens a regular expression: at a
  // line start, after an operator or an opening bracket, or after a keyword
  // that takes an expression ("if /x/", "when /y/").
  std::string exprStart = R"((?:(?<=^)|(?<=[(,=\[!&|?{};~+\-*%<>^])|(?<=[(,=\[!&|?{};~+\-*%<>^][ \t]))";
  for (std::string_view kw : {"if", "elsif", "unless", "when", "while", "until", "and", "or", "not", "return",
                              "then", "in", "yield", "break", "next"}) {
    // The inner look-behind wants the whole word, so the end of "notif" does not count as "if",
    // nor does a method or symbol such as ".next" or ":in".
    exprStart += R"(|(?<=(?<![\p{L}\p{N}_.:@$]))" + std::string(kw) + R"([ \t]))";
  }
  exprStart += ")";
  std::vector<Rule> code = {
      R(R"([^\S\n]+)", K::TextWhitespace), R(R"(\n)", K::TextWhitespace), R(R"(^=begin(?:\s.*)?$)", K::CommentMultiline, "doc"),
      R(R"(#.*)", K::CommentSingle), R(R"(")", K::StringDouble, "dq"), R("'", K::StringSingle, "sq"),
      R("`", K::StringBacktick, "bt")};
  // Regular expressions and percent literals go just before the operators:
  // no earlier rule takes "/" or "%".
  std::vector<Rule> literals = {R("(?=/)" + exprStart + R"(/(?! ))", K::StringRegex, "regex")};
  // Percent literals: %w[a b], %i(x y), %q{...}, %Q|...|, %r{...}i, %x(...),
  // and a bare %(...) or %[...]; any bracket pair nests, any other sign
  // closes at its next occurrence.
  struct Pct {
    // The letters go into a character class, so "qw" stands for %q and %w alike. The name becomes
    // part of the state names and has to differ from row to row.
    std::string letters, name;
    Kind kind;
    bool interp;
  };
  const Pct pcts[] = {{"qw", "str", K::StringOther, false}, {"QW", "istr", K::StringOther, true},
                      {"is", "sym", K::StringSymbol, false}, {"I", "isym", K::StringSymbol, true},
                      {"r", "re", K::StringRegex, true},     {"x", "cmd", K::StringBacktick, true}};
  // Right after a name, a number, a closing bracket or a quote, "%" is the remainder operator:
  // "n%w" is arithmetic, while "%w" after a blank or a comma can open a literal.
  const std::string notAfterOperand = R"((?<![\p{L}\p{N}_)\]}"'`]))";
  struct Pair {
    std::string name, open, close;
  };
  // The signs are stored escaped, which works both as a pattern and inside the negated character
  // class that is built from them.
  const Pair pairs[] = {{"paren", R"(\()", R"(\))"}, {"bracket", R"(\[)", R"(\])"}, {"brace", R"(\{)", R"(\})"},
                        {"angle", "<", ">"}};
  std::vector<State> pctStates;
  for (const Pct& p : pcts) {
    const std::string prefix = "(?=%)" + notAfterOperand + "%[" + p.letters + "]";
    const bool re = p.kind == K::StringRegex;
    const std::string flags = re ? "[imxounse]*" : "";
    // Escapes stand out only where the literal interpolates. In a regular expression, and in forms
    // such as %w, they keep the literal's own kind.
    const Kind esc = p.interp && !re ? K::StringEscape : p.kind;
    // Completes a state's rules in the order they must be tried: the caller's escapes and closers,
    // then the interpolation, the run of text, and last a lone "#" or newline that the run leaves
    // out.
    auto body = [&](std::vector<Rule> rules, const std::string& stop) {
      if (p.interp) rules.push_back(R(R"(#\{)", K::StringInterpol, "interp"));
      rules.push_back(R(stop, p.kind));
      rules.push_back(R("[#\\n]", p.kind));
      return rules;
    };
    // A bracket pair pushes its own state on each further opener, so %w[a [b] c] ends at the
    // second "]" and not at the first.
    for (const Pair& pr : pairs) {
      const std::string st = "pct." + p.name + "." + pr.name;
      literals.push_back(R(prefix + pr.open, p.kind, st));
      // A bare "%(" carries no letter to tell it from a remainder, so it counts only where an
      // operand may start: "x = %(a)" opens a string. It shares the state of the %Q form.
      if (p.name == "istr") literals.push_back(R("(?=%)" + exprStart + "%" + pr.open, p.kind, st));
      pctStates.push_back({st, body({R(R"(\\(?:\n|.))", esc), R(pr.close + flags, p.kind, "#pop"),
                                     R(pr.open, p.kind, st)},
                                    "[^\\\\#\\n" + pr.open + pr.close + "]+")});
    }
    const std::string st = "pct." + p.name + ".sign";
    // Group 1 is the sign, which Saving keeps for the closer in the state below. One state thus
    // serves all the signs: %q|a| closes at "|" and %q!a! at "!".
    literals.push_back(Saving(1, G(prefix + R"(([!"#$%&'*+,\-./:;?@^`|~]))", {p.kind}, st)));
    if (p.name == "istr") literals.push_back(Saving(1, G("(?=%)" + exprStart + R"(%(\|))", {p.kind}, st)));
    // The run tests each character against the kept sign with a look-ahead, since the sign is not
    // known when the pattern is written and cannot go into the character class.
    pctStates.push_back({st, body({R(R"(\\(?:\n|.))", esc), R(std::string(kSaved) + flags, p.kind, "#pop")},
                                  "(?:(?!" + std::string(kSaved) + R"()[^\\#\n])+)")});
  }
  // A name with a colon is a symbol key only if no second colon follows, so "A::B" gives a name,
  // the operator and a name. The octal form needs a further digit and none above 7 next to it, so
  // "0.5" goes on to the decimal rule.
  for (Rule r : std::vector<Rule>{
      R(R"(:[\p{L}_][\p{L}\p{N}_]*[?!=]?|:"(?:\\.|[^"\\\n])*")", K::StringSymbol),
      R(R"([\p{L}_][\p{L}\p{N}_]*:(?!:))", K::StringSymbol),
      R(R"(@@[\p{L}_][\p{L}\p{N}_]*)", K::NameVariableClass), R(R"(@[\p{L}_][\p{L}\p{N}_]*)", K::NameVariableInstance),
      R(R"(\$(?:[\p{L}_][\p{L}\p{N}_]*|[!@&`'+~=/\\,;.<>_*$?:"0-9]))", K::NameVariableGlobal),
      R(R"(0[xX][0-9a-fA-F_]+|0[bB][01_]+|0[oO]?[0-7_]+(?![0-9]))", K::NumberHex),
      R(R"([0-9][0-9_]*(?:\.[0-9][0-9_]*)?(?:[eE][+-]?[0-9]+)?[ri]?)", K::NumberFloat),
      R(Words({"def", "class", "module"}, cont), K::KeywordDeclaration),
      R(Words({"alias", "and", "begin", "break", "case", "do", "else", "elsif", "end", "ensure", "for", "if", "in",
               "next", "not", "or", "redo", "rescue", "retry", "return", "then", "undef", "unless", "until", "when",
               "while", "yield", "super", "defined?", "__method__", "require", "require_relative", "include",
               "extend", "attr_reader", "attr_writer", "attr_accessor", "private", "protected", "public", "raise",
               "lambda", "proc", "loop"},
              cont),
        K::Keyword),
      R(Words({"true", "false", "nil", "self"}, cont), K::KeywordConstant),
      R(R"([\p{L}_][\p{L}\p{N}_]*[?!]?)", K::Name)}) {
    code.push_back(std::move(r));
  }
  for (Rule& r : literals) code.push_back(std::move(r));
  for (Rule r : std::vector<Rule>{
      R(R"(\*\*=|<=>|===|\.\.\.|<<=|>>=|&&=|\|\|=|&\.|::|=>|->|==|!=|=~|!~|<=|>=|&&|\|\||<<|>>|\*\*|\.\.|[-+*/%&|^]=|[-+*/%&|^~!<>=?:.])",
        K::Operator),
      R(R"([(){}\[\];,])", K::Punctuation)}) {
    code.push_back(std::move(r));
  }
  d.States.push_back({"root", {Include("code")}});
  d.States.push_back({"code", std::move(code)});
  d.States.push_back({"interp", {R(R"(\})", K::StringInterpol, "#pop"), R(R"(\{)", K::Punctuation, "brace"),
                                 Include("code")}});
  d.States.push_back({"brace", {R(R"(\})", K::Punctuation, "#pop"), R(R"(\{)", K::Punctuation, "brace"),
                                Include("code")}});
  d.States.push_back(dqString("dq", K::StringDouble, {R(R"(#\{)", K::StringInterpol, "interp")}));
  d.States.push_back(dqString("bt", K::StringBacktick, {R(R"(#\{)", K::StringInterpol, "interp")}, false, "`"));
  // Only the quote and the backslash can be escaped here. In 'a\n' the backslash is plain text and
  // so is the "n".
  d.States.push_back({"sq", {R(R"(\\['\\])", K::StringEscape), R("'", K::StringSingle, "#pop"),
                             R(R"([^'\\\n]+)", K::StringSingle), R(R"([\\\n])", K::StringSingle)}});
  d.States.push_back({"doc", {R(R"(^=end(?:\s.*)?$)", K::CommentMultiline, "#pop"), R(R"([^\n]+)", K::CommentMultiline),
                              R(R"(\n)", K::CommentMultiline)}});
  // A regular expression literal, over lines in /x mode; escapes such as
  // \A and \z stay part of it.
  d.States.push_back({"regex", {R("/[imxounse]*", K::StringRegex, "#pop"), R(R"(\\(?:\n|.))", K::StringRegex),
                                R(R"(#\{)", K::StringInterpol, "interp"), R(R"([^/\\#\n]+)", K::StringRegex),
                                R(R"([#\n])", K::StringRegex)}});
  for (State& st : pctStates) d.States.push_back(std::move(st));
  return d;
}

}  // namespace nadro::highlight
