// Python, the script family (JavaScript, TypeScript, JSX), JSON and Bash,
// written from their language grammars.
#include "internal/highlight/lexers.h"

namespace nadro::highlight {

namespace {
using K = Kind;

State blockComment() {
  return {"comment",
          {R(R"([^*\n]+)", K::CommentMultiline), R(R"(\*/)", K::CommentMultiline, "#pop"),
           R(R"(\*)", K::CommentMultiline), R(R"(\n)", K::CommentMultiline)}};
}

// A quoted string state ending at quote; escape marks backslash escapes.
// fields (Python's f-strings): "{" opens a replacement field in that state,
// "{{" and "}}" stand for braces.
State quoted(std::string name, std::string_view quote, Kind kind, bool multiline, bool escapes,
             std::string fields = "") {
  // Order matters here: the escape rule comes before the closing quote so that an escaped quote
  // does not end the string, and the text runs exclude whatever an earlier rule must see.
  std::vector<Rule> rules;
  std::string q(quote);
  if (escapes) {
    // The long forms stand before the final "." so that "\x41" is one escape. Malformed ones fall
    // back to two characters: "\xZZ" gives "\x" as the escape and "ZZ" as text. An octal escape
    // takes three digits at most, so "\1234" leaves the "4" as text.
    rules.push_back(R(R"(\\(?:\n|u\{[0-9A-Fa-f]+\}|u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|x[0-9A-Fa-f]{2}|N\{[^}\n]*\}|[0-7]{1,3}|.))",
                      K::StringEscape));
  } else {
    // Even without escapes a backslash takes the next character along, so the inner quote of r"\""
    // does not close the string; the pair just keeps the string's own kind.
    rules.push_back(R(R"(\\(?:\n|.))", kind));
  }
  // The quote goes into the pattern as it is, so it must hold no regex metacharacters, and it must
  // not be empty because substr(1) below would throw.
  rules.push_back(R(q, kind, "#pop"));
  // This is the inside of a character class: an escaped backslash and a line feed. Braces join it
  // for strings with fields, or the text run would swallow them before the field rules saw them.
  std::string stops = "\\\\\\n";
  if (!fields.empty()) {
    // Doubled braces must be tried before the single one. In "{{{x}}}" the first two are an
    // escape, the third opens the field, the first "}" closes it and the last two are an escape
    // again.
    rules.push_back(R(R"(\{\{|\}\})", K::StringEscape));
    rules.push_back(R(R"(\{)", K::StringInterpol, fields));
    rules.push_back(R(R"(\})", kind));
    stops += "{}";
  }
  // Possessive runs: a long unclosed string is one linear match.
  if (q.size() == 1) {
    rules.push_back(R("[^" + q + stops + "]++", kind));
  } else {
    // With a triple quote, a quote character is text unless two more follow it. In a"b""c""" the
    // run takes a"b""c and stops right before the closing three.
    std::string c = q.substr(0, 1);
    rules.push_back(R("(?:[^" + c + stops + "]++|" + c + "(?!" + q.substr(1) + "))++", kind));
  }
  // Without this rule a line feed cannot match as string text, except behind a backslash, where
  // the first rule takes both characters and the string goes on to the next line.
  if (multiline) rules.push_back(R(R"(\n)", kind));
  // Reached when the first rule found nothing after the backslash, as at the end of the input.
  rules.push_back(R(R"(\\)", kind));
  return {std::move(name), std::move(rules)};
}

}  // namespace

LexerDef PythonLexer() {
  const std::string cont = R"([\p{L}\p{N}\p{Mn}\p{Mc}\p{Pc}])";
  const std::string id = R"([\p{L}\p{Nl}_])" + cont + "*";
  // An underscore must stand between digits: "1_000" matches whole, while "1__0" matches just the
  // "1".
  const std::string dec = "[0-9](?:_?[0-9])*";
  LexerDef d{"python", {}};
  std::vector<Rule> root = {
      R(R"([^\S\n]+)", K::TextWhitespace),
      R(R"(\n)", K::TextWhitespace),
      R(R"(\\\n)", K::Text),
      R(R"(#.*)", K::CommentSingle),
  };
  // String prefixes: raw forms keep backslashes; f-strings hold fields.
  // One rule here looks for a quote after at most two prefix letters, so
  // other tokens pass one rule instead of sixteen; "strstart" then takes
  // the prefix and the quotes (or, for letters that are no prefix, a name).
  root.push_back(R(R"((?=(?i:[rbfu]{0,2})['"]))", K::Text, "strstart"));
  std::vector<Rule> strstart;
  // The second value of each pair is the start of a state name, completed below by the kind of
  // quote: rb'''x''' matches the "r" row and goes to "rtsq". Bytes and "u" strings share the plain
  // states.
  for (auto [prefix, s] : {std::pair{R"((?i:rf|fr))", "rf"}, std::pair{R"((?i:rb|br|r))", "r"},
                           std::pair{R"((?i:f))", "f"}, std::pair{R"((?i:b|u)?)", ""}}) {
    const std::string p = std::string("(") + prefix + ")", next = "#pop," + std::string(s);
    // The triple quotes come before the single ones; otherwise """ would be read as an empty
    // string followed by an opening quote. "#pop" leaves "strstart" before the string state is
    // entered, so the closing quote returns straight to the code around the string.
    strstart.push_back(G(p + "(\"\"\")", {K::StringAffix, K::StringDouble}, next + "tdq"));
    strstart.push_back(G(p + "(''')", {K::StringAffix, K::StringSingle}, next + "tsq"));
    strstart.push_back(G(p + "(\")", {K::StringAffix, K::StringDouble}, next + "dq"));
    strstart.push_back(G(p + "(')", {K::StringAffix, K::StringSingle}, next + "sq"));
  }
  // The lookahead in the root rules also accepts letter pairs that are no prefix. For bu"x" no row
  // above matches, so "bu" is taken as a name here and the quote is then looked at afresh with an
  // empty prefix.
  strstart.push_back(R(id, K::Name, "#pop"));
  // Order decides the token: the integer rule would take the "0" of "0x1F" and the "1" of "1.5",
  // and the name rule would take the keywords, so both come after the more specific ones. A
  // decorator needs "(" or the end of the line after its dotted name, so "a @b + c" keeps "@" as
  // an operator. In the operator list longer forms precede their own beginnings.
  for (Rule r : std::vector<Rule>{
           R(R"(0[xX](?:_?[0-9a-fA-F])+)", K::NumberHex),
           R(R"(0[bB](?:_?[01])+)", K::NumberBin),
           R(R"(0[oO](?:_?[0-7])+)", K::NumberOct),
           R("(?:" + dec + "\\.(?:" + dec + ")?|\\." + dec + ")(?:[eE][+-]?" + dec + ")?[jJ]?|" + dec + "[eE][+-]?" +
                 dec + "[jJ]?",
             K::NumberFloat),
           R(dec + "[jJ]?", K::NumberInteger),
           R(Words({"and", "or", "not", "in", "is"}, cont), K::OperatorWord),
           R(Words({"True", "False", "None"}, cont), K::KeywordConstant),
           R(Words({"import", "from"}, cont), K::KeywordNamespace),
           R(Words({"def", "class", "lambda", "global", "nonlocal"}, cont), K::KeywordDeclaration),
           R(Words({"as", "assert", "async", "await", "break", "continue", "del", "elif", "else", "except",
                    "finally", "for", "if", "pass", "raise", "return", "try", "while", "with", "yield"},
                   cont),
             K::Keyword),
           R(Words({"self", "cls"}, cont), K::NameBuiltinPseudo),
           R(Words({"abs", "all", "any", "ascii", "bin", "bool", "breakpoint", "bytearray", "bytes", "callable",
                    "chr", "classmethod", "compile", "complex", "delattr", "dict", "dir", "divmod", "enumerate",
                    "eval", "exec", "filter", "float", "format", "frozenset", "getattr", "globals", "hasattr",
                    "hash", "help", "hex", "id", "input", "int", "isinstance", "issubclass", "iter", "len", "list",
                    "locals", "map", "max", "memoryview", "min", "next", "object", "oct", "open", "ord", "pow",
                    "print", "property", "range", "repr", "reversed", "round", "set", "setattr", "slice", "sorted",
                    "staticmethod", "str", "sum", "super", "tuple", "type", "vars", "zip", "__import__"},
                   cont),
             K::NameBuiltin),
           G("(@)(" + id + ")(?=(?:\\." + id + ")*[ \\t]*(?:\\(|$))", {K::NameDecorator, K::NameDecorator},
             "decorator"),
           R("__" + id + "__", K::NameFunctionMagic),
           R(id, K::Name),
           R(R"(\*\*=|//=|>>=|<<=|->|:=|\.\.\.|\*\*|//|<<|>>|<=|>=|==|!=|[-+*/%@&|^]=|[-+*/%@&|^~<>=.:])",
             K::Operator),
           R(R"([(){}\[\];,])", K::Punctuation),
       }) {
    root.push_back(std::move(r));
  }
  // The rules sit in "code" rather than in "root" so that the field states below can include them
  // after rules of their own.
  d.States.push_back({"root", {Include("code")}});
  d.States.push_back({"code", std::move(root)});
  d.States.push_back({"strstart", std::move(strstart)});
  // Takes the rest of a dotted decorator. For "@app.route(x)" the code rule took "@" and "app",
  // this state takes "." and "route", and at "(" the empty pattern pops without consuming
  // anything.
  d.States.push_back({"decorator", {G("(\\.)(" + id + ")", {K::Operator, K::NameDecorator}), R("", K::Text, "#pop")}});
  // A replacement field: an expression, then "!r", "!s" or "!a", then a
  // format specifier after ":" (which may hold fields of its own); brackets nest
  // and a ":" inside them is code. A line feed ends the field of a string
  // on one line, and the string with it.
  for (bool ml : {false, true}) {
    // Two sets of states are built: the ".ml" one for triple-quoted strings, whose fields may run
    // over lines, and the plain one for strings on one line.
    const std::string sfx = ml ? ".ml" : "";
    std::vector<Rule> expr, bracket;
    if (!ml) {
      // Must precede the included "code", whose own line feed rule would stay inside the field.
      expr.push_back(R(R"(\n)", K::TextWhitespace, "#root"));
      bracket.push_back(R(R"(\n)", K::TextWhitespace, "#root"));
    }
    // These go before "code", which would take "}" and ":" as ordinary tokens. The ":" replaces
    // the expression by its specifier, so a single "}" closes both. In f"{x!r:>{w}}" the ":"
    // switches to "fspec", the inner "{" opens a new expression for w, the first "}" returns to
    // "fspec" and the second to the string. The lookahead after "![rsa]" demands ":" or "}", which
    // keeps other uses of "!" out.
    for (Rule r : {R(R"(\})", K::StringInterpol, "#pop"), R(R"(![rsa](?=[ \t]*[:}]))", K::StringInterpol),
                   R(":", K::StringInterpol, "#pop,fspec" + sfx), R(R"([(\[{])", K::Punctuation, "fbracket" + sfx),
                   Include("code")}) {
      expr.push_back(std::move(r));
    }
    // There is no ":" rule here, so in "{d[1:2]:>5}" the first colon is a slice and the second,
    // back in the expression, starts the specifier. The closing rule accepts whichever bracket
    // comes, without checking that it pairs with the opening one.
    for (Rule r : {R(R"([)\]}])", K::Punctuation, "#pop"), R(R"([(\[{])", K::Punctuation, "fbracket" + sfx),
                   Include("code")}) {
      bracket.push_back(std::move(r));
    }
    d.States.push_back({"fexpr" + sfx, std::move(expr)});
    d.States.push_back({"fbracket" + sfx, std::move(bracket)});
    d.States.push_back({"fspec" + sfx, {R(R"(\})", K::StringInterpol, "#pop"),
                                        R(R"(\{)", K::StringInterpol, "fexpr" + sfx),
                                        R(R"([^{}\n]+)", K::StringInterpol)}});
  }
  // Sixteen states, one for each of the four prefix rows with each of the four quotes. Their names
  // must equal the ones "strstart" puts together, such as "rf" + "tdq".
  d.States.push_back(quoted("tdq", R"(""")", K::StringDouble, true, true));
  d.States.push_back(quoted("tsq", "'''", K::StringSingle, true, true));
  d.States.push_back(quoted("dq", "\"", K::StringDouble, false, true));
  d.States.push_back(quoted("sq", "'", K::StringSingle, false, true));
  d.States.push_back(quoted("rtdq", R"(""")", K::StringDouble, true, false));
  d.States.push_back(quoted("rtsq", "'''", K::StringSingle, true, false));
  d.States.push_back(quoted("rdq", "\"", K::StringDouble, false, false));
  d.States.push_back(quoted("rsq", "'", K::StringSingle, false, false));
  // Triple-quoted strings must name the ".ml" field states; the plain "fexpr" would leave the
  // string at the first line feed inside a field.
  d.States.push_back(quoted("ftdq", R"(""")", K::StringDouble, true, true, "fexpr.ml"));
  d.States.push_back(quoted("ftsq", "'''", K::StringSingle, true, true, "fexpr.ml"));
  d.States.push_back(quoted("fdq", "\"", K::StringDouble, false, true, "fexpr"));
  d.States.push_back(quoted("fsq", "'", K::StringSingle, false, true, "fexpr"));
  d.States.push_back(quoted("rftdq", R"(""")", K::StringDouble, true, false, "fexpr.ml"));
  d.States.push_back(quoted("rftsq", "'''", K::StringSingle, true, false, "fexpr.ml"));
  d.States.push_back(quoted("rfdq", "\"", K::StringDouble, false, false, "fexpr"));
  d.States.push_back(quoted("rfsq", "'", K::StringSingle, false, false, "fexpr"));
  return d;
}

// The name selects the dialect and becomes the lexer's name unchecked: "typescript" adds type
// words, decorators and guarded elements, "react" adds elements without guards, and another name
// gets the plain script rules.
LexerDef ScriptLexer(std::string_view name) {
  const bool ts = name == "typescript";
  // TypeScript serves .tsx too, so it reads elements, with guards for what
  // .ts writes in their place (below).
  const bool jsx = name == "react" || ts;
  const std::string cont = R"([\p{L}\p{N}_$\x{200C}\x{200D}])";
  const std::string id = R"([\p{L}_$])" + cont + "*";
  // Where an expression may start: a regular expression or a JSX tag rather
  // than a division or a comparison.
  const std::string exprStart =
      R"((?:(?<=^)|(?<=[(,=:\[!&|?{};~+\-*%<>^])|(?<=[(,=:\[!&|?{};~+\-*%<>^][ \t])|(?<=\breturn )|(?<=\btypeof )|(?<=\byield )|(?<==>)|(?<==> )))";
  LexerDef d{std::string(name), {}};
  // The regular expression rule tests for "/" before the longer look behind. In "a / b" a name
  // precedes the slash, so it stays a division; in "x = /b/g" the "= " before it makes a literal.
  // A bracketed class may hold a bare slash, so "/[/]/" is one token.
  std::vector<Rule> code = {
      R(R"([^\S\n]+)", K::TextWhitespace),
      R(R"(\n)", K::TextWhitespace),
      R(R"(^#!.*)", K::CommentHashbang),
      R(R"(//.*)", K::CommentSingle),
      R(R"(/\*)", K::CommentMultiline, "comment"),
      R(R"(")", K::StringDouble, "dq"),
      R(R"(')", K::StringSingle, "sq"),
      R("`", K::StringBacktick, "template"),
      R("(?=/)" + exprStart + R"(/(?![/*])(?:\\.|\[(?:\\.|[^\]\\\n])*\]|[^/\\\n\[])+/[dgimsuyv]*)", K::StringRegex),
  };
  if (jsx) {
    // An element opens where an expression may start, or first on an
    // indented line (an element on its own line inside "return (").
    const std::string tagName = R"([\p{L}_$][\p{L}\p{N}_$.:\-]*)";
    std::vector<std::string> tags;
    // Without type syntax there are no casts or generic arrows to tell apart, so a name after "<"
    // is enough.
    if (!ts) {
      tags.push_back("(" + tagName + ")");
    } else {
      // In .ts an angle bracket there may open a cast (<Foo>x, <string>y)
      // or a generic arrow's parameters (<T>(a: T) =>, <T,>, <T extends U>):
      // a lower-case element name that is no type word and opens no
      // parameter list is an element; any other name needs an element's
      // shape: attributes, "/>", a child or "{" after ">", ">" at the line
      // end, or its closing tag later on the line.
      tags.push_back("((?!" +
                     Words({"any", "string", "number", "boolean", "unknown", "never", "object", "symbol", "bigint",
                            "void", "null", "undefined", "const", "typeof", "keyof", "readonly", "unique", "infer",
                            "in", "out"},
                           R"([\p{L}\p{N}_$.:\-])") +
                     R"()[a-z][\p{L}\p{N}_$.:\-]*)(?![ \t]*(?:,|>[ \t]*\(|extends(?![\p{L}\p{N}_$]))))");
      // The back reference to the tag name is relative because this text is put into two patterns
      // below in which the name has a different group number: two in the first, three in the
      // second. By it "<Foo>x</Foo>" is an element, while the cast "<Foo>x" is not.
      tags.push_back("(" + tagName + ")" +
                     R"((?=[ \t]*/?>[ \t]*$|[ \t]*/>|[ \t]*>[ \t]*[{<]|[ \t]+[\p{L}_$][\p{L}\p{N}_$:\-]*(?:[ \t]*=|[ \t]*/?>)|[ \t]*$|[^\n]*</\g{-1}[ \t]*>))");
    }
    std::vector<Rule> lineStart;
    for (const std::string& t : tags) {
      code.push_back(G("(?=<)" + exprStart + "(<)" + t, {K::Punctuation, K::NameTag}, "jsxattrs"));
      // At least one blank is required here; a tag in the first column is covered by the
      // start-of-line case of exprStart.
      lineStart.push_back(G("^([ \\t]+)(<)" + t, {K::TextWhitespace, K::Punctuation, K::NameTag}, "jsxattrs"));
    }
    // A fragment has no attributes, so it goes directly to the body; "</>" closes it, since the
    // closing rule there allows an empty name.
    code.push_back(R("(?=<)" + exprStart + "<>", K::Punctuation, "jsxbody"));
    lineStart.push_back(G(R"(^([ \t]+)(<>))", {K::TextWhitespace, K::Punctuation}, "jsxbody"));
    // Before the white space rule, which would take the indentation.
    code.insert(code.begin(), lineStart.begin(), lineStart.end());
  }
  // The prefixed and fractional forms come before the plain integer, which would otherwise split
  // them. The "n" suffix belongs to whole numbers, so "10n" is one token.
  for (Rule r : std::vector<Rule>{
           R(R"(0[xX][0-9a-fA-F](?:_?[0-9a-fA-F])*n?)", K::NumberHex),
           R(R"(0[bB][01](?:_?[01])*n?)", K::NumberBin),
           R(R"(0[oO][0-7](?:_?[0-7])*n?)", K::NumberOct),
           R(R"((?:[0-9](?:_?[0-9])*\.(?:[0-9](?:_?[0-9])*)?|\.[0-9](?:_?[0-9])*)(?:[eE][+-]?[0-9](?:_?[0-9])*)?|[0-9](?:_?[0-9])*[eE][+-]?[0-9](?:_?[0-9])*)",
             K::NumberFloat),
           R(R"([0-9](?:_?[0-9])*n?)", K::NumberInteger),
           R(Words({"var", "let", "const", "function", "class"}, cont), K::KeywordDeclaration),
           R(Words({"true", "false", "null", "undefined", "NaN", "Infinity"}, cont), K::KeywordConstant),
           R(Words({"this", "super"}, cont), K::NamePseudo),
           R(Words({"async", "await", "break", "case", "catch", "continue", "debugger", "default", "delete", "do",
                    "else", "export", "extends", "finally", "for", "from", "if", "import", "in", "instanceof", "new",
                    "of", "return", "static", "switch", "throw", "try", "typeof", "void", "while", "with", "yield",
                    "get", "set", "as"},
                   cont),
             K::Keyword),
       }) {
    code.push_back(std::move(r));
  }
  if (ts) {
    const std::string tsWords = Words({"type", "interface", "enum", "namespace", "module", "declare", "abstract",
                                       "implements", "private", "protected", "public", "readonly", "keyof", "is",
                                       "satisfies", "infer", "override", "unique"},
                                      cont);
    // Contextual words used as names: a parameter or property ("namespace:
    // string", "type?: T", "f(type, b)", "{ type }", "type = 1") or a member after ".".
    code.push_back(R(tsWords + R"((?=[ \t]*(?:\?[ \t]*)?:(?!:)|[ \t]*[,)};]|[ \t]*=(?![=>])))", K::Name));
    // This and the rule above must precede the keyword rule. The look behind covers "x.type",
    // whatever follows the word.
    code.push_back(R("(?<=\\.)" + tsWords, K::Name));
    // Reached when neither name rule matched: in "type Foo = string" another name follows "type",
    // so it is a keyword.
    code.push_back(R(tsWords, K::Keyword));
    code.push_back(R(Words({"string", "number", "boolean", "any", "unknown", "never", "object", "symbol", "bigint"},
                           cont),
                     K::KeywordType));
    // Takes a dotted decorator such as "@a.b" as one token, before the operator rule can take the
    // bare "@".
    code.push_back(R(R"(@[\p{L}_$][\p{L}\p{N}_$.]*)", K::NameDecorator));
  }
  // Behind the word lists, since it would match keywords as well.
  code.push_back(R(id, K::Name));
  code.push_back(R("#" + id, K::Name));
  // "?." must not be followed by a digit: in "a?.5:b" the "?" is the conditional operator and ".5"
  // a number. Longer operators stand before the shorter ones they begin with.
  code.push_back(R(R"(>>>=|\.\.\.|===|!==|\*\*=|<<=|>>=|>>>|\?\?=|\|\|=|&&=|=>|==|!=|<=|>=|&&|\|\||\?\?|\?\.(?![0-9])|\+\+|--|\*\*|<<|>>|[-+*/%&|^]=|[-+*/%&|^~!<>=?:.@])",
                   K::Operator));
  // Braces are left out on purpose: what "}" does depends on the state, so the states that include
  // "code" define it themselves.
  code.push_back(R(R"([()\[\];,])", K::Punctuation));

  // A stray "}" in the root is plain punctuation with nothing to pop, whereas in "brace" it closes
  // one level.
  d.States.push_back({"root", {R(R"(\{)", K::Punctuation, "brace"), R(R"(\})", K::Punctuation), Include("code")}});
  d.States.push_back({"code", std::move(code)});
  d.States.push_back({"brace", {R(R"(\{)", K::Punctuation, "brace"), R(R"(\})", K::Punctuation, "#pop"),
                                Include("code")}});
  // Inner braces are counted by "brace", so in `${ {a: 1}.a }` the first "}" returns here and the
  // second goes back to the template.
  d.States.push_back({"interp", {R(R"(\{)", K::Punctuation, "brace"), R(R"(\})", K::StringInterpol, "#pop"),
                                 Include("code")}});
  d.States.push_back(quoted("dq", "\"", K::StringDouble, false, true));
  d.States.push_back(quoted("sq", "'", K::StringSingle, false, true));
  // The escape rule comes first, so "\${" opens no field. The text run stops at "$" to let "${" be
  // seen, and a "$" without a brace is text.
  d.States.push_back({"template",
                      {R(R"(\\(?:\n|u\{[0-9A-Fa-f]+\}|u[0-9A-Fa-f]{4}|x[0-9A-Fa-f]{2}|.))", K::StringEscape),
                       R(R"(\$\{)", K::StringInterpol, "interp"), R("`", K::StringBacktick, "#pop"),
                       R(R"([^`\\$\n]+)", K::StringBacktick), R(R"(\$)", K::StringBacktick),
                       R(R"(\n)", K::StringBacktick)}});
  d.States.push_back(blockComment());
  if (jsx) {
    // ">" swaps the attributes for the element's body, while "/>" leaves with no body. For <a
    // b="c">t</a> the closing tag therefore returns directly to where the element began.
    d.States.push_back({"jsxattrs",
                        {R(R"([^\S\n]+)", K::TextWhitespace), R(R"(\n)", K::TextWhitespace),
                         R("/>", K::Punctuation, "#pop"), R(">", K::Punctuation, "#pop,jsxbody"),
                         R(R"([\p{L}_$][\p{L}\p{N}_$:\-]*)", K::NameAttribute), R("=", K::Operator),
                         R(R"(")", K::StringDouble, "jsxdq"), R(R"(')", K::StringSingle, "jsxsq"),
                         R(R"(\{)", K::Punctuation, "jsxexpr")}});
    // A nested tag stacks its states on this one, so a closing tag ends one level; its name is not
    // compared with the opening one. No expression-start guard is needed here, because "<" before
    // a name cannot be a comparison in element text.
    d.States.push_back({"jsxbody",
                        {G(R"((</)([\p{L}\p{N}_$.:\-]*)([ \t]*)(>))",
                           {K::Punctuation, K::NameTag, K::TextWhitespace, K::Punctuation}, "#pop"),
                         G(R"((<)([\p{L}_$][\p{L}\p{N}_$.:\-]*))", {K::Punctuation, K::NameTag}, "jsxattrs"),
                         R("<>", K::Punctuation, "jsxbody"), R(R"(\{)", K::Punctuation, "jsxexpr"),
                         R(R"([^<{\n]+)", K::Text), R(R"(\n)", K::Text)}});
    // Serves attributes and bodies alike. With style={{a: 1}} the second "{" enters "brace", so
    // the first "}" closes the object and the second this state.
    d.States.push_back({"jsxexpr", {R(R"(\{)", K::Punctuation, "brace"), R(R"(\})", K::Punctuation, "#pop"),
                                    Include("code")}});
    // Attribute strings have no escapes, so a backslash before the quote does not keep them open,
    // and they may run over lines.
    d.States.push_back({"jsxdq", {R(R"(")", K::StringDouble, "#pop"), R(R"([^"\n]+)", K::StringDouble),
                                  R(R"(\n)", K::StringDouble)}});
    d.States.push_back({"jsxsq", {R(R"(')", K::StringSingle, "#pop"), R(R"([^'\n]+)", K::StringSingle),
                                  R(R"(\n)", K::StringSingle)}});
  }
  return d;
}

LexerDef JSONLexer() {
  LexerDef d{"json", {}};
  // A string is a key when ":" follows its closing quote on the same line; that rule precedes the
  // plain string rule, which would take its quote. In {"a": "b"} the "a" is a key and "b" goes to
  // "dq". Floats are tried before integers so that "1.5" stays whole.
  d.States.push_back({"root",
                      {R(R"([^\S\n]+)", K::TextWhitespace), R(R"(\n)", K::TextWhitespace),
                       R(R"(//.*)", K::CommentSingle), R(R"(/\*)", K::CommentMultiline, "comment"),
                       R(R"("(?:\\.|[^"\\\n])*"(?=[ \t]*:))", K::NameTag), R(R"(")", K::StringDouble, "dq"),
                       R(R"(-?(?:0|[1-9][0-9]*)(?:\.[0-9]+(?:[eE][+-]?[0-9]+)?|[eE][+-]?[0-9]+))", K::NumberFloat),
                       R(R"(-?(?:0|[1-9][0-9]*))", K::NumberInteger),
                       R(Words({"true", "false", "null"}, R"([\p{L}\p{N}_])"), K::KeywordConstant),
                       R(R"([{}\[\],:])", K::Punctuation)}});
  d.States.push_back(quoted("dq", "\"", K::StringDouble, false, true));
  d.States.push_back(blockComment());
  return d;
}

LexerDef BashLexer() {
  const std::string cont = R"([\p{L}\p{N}_\-])";
  const std::string boundary = R"((?<![\p{L}\p{N}_\-$]))";
  // A positional parameter is one digit long: "$10" is "$1" followed by the text "0".
  const std::string var = R"(\$(?:[\p{L}_][\p{L}\p{N}_]*|[0-9@#?$!*\-]))";
  LexerDef d{"bash", {}};
  // The comment rule's double negative accepts "#" at the start of the input, after white space or
  // after one of the listed separators, so "a#b" holds no comment. "$((" stands before "$(", or
  // arithmetic would be read as a command and "<<" in it as a here-document.
  std::vector<Rule> code = {
      R(R"([^\S\n]+)", K::TextWhitespace),
      R(R"(\n)", K::TextWhitespace),
      R(R"(\\\n)", K::StringEscape),
      R(R"(^#!.*)", K::CommentHashbang),
      R(R"((?<![^\s;|&(){}])#.*)", K::CommentSingle),
      R(R"(")", K::StringDouble, "dq"),
      R(R"(\$')", K::StringSingle, "ansi"),
      R(R"(')", K::StringSingle, "sq"),
      R("`", K::StringBacktick, "backtick"),
      R(R"(\$\(\()", K::Keyword, "arith"),
      R(R"(\$\()", K::Keyword, "subshell"),
      R(R"(\$\{)", K::StringInterpol, "param"),
      R(var, K::NameVariable),
      // The arithmetic command, alone or in a "for": its "<<" shifts.
      R(R"((?<![^\s;|&(])\(\()", K::Keyword, "arithcmd"),
  };
  // Here-documents: the rest of the command line is code; the body starts
  // on the next line and ends at a line that is the delimiter alone (after
  // leading tabs with "<<-"; tabs reach a document as blanks, so blanks are
  // taken too). A quoted delimiter makes the body literal. The rules go just
  // before the operators: no earlier rule takes "<".
  std::vector<Rule> heredocs;
  for (bool strip : {false, true}) {
    // The plain form refuses a following "-" or "<", which leaves "<<-" to the other pass of the
    // loop and "<<<" to the operators.
    const std::string op = strip ? "<<-" : "<<(?![-<])";
    const std::string sfx = strip ? "-" : "";
    // The number given to Saving is the group with the bare delimiter: five here, inside the
    // quotes, four after a backslash and three when unquoted. It has to change with the groups of
    // the pattern. For <<"EOF" the saved text is EOF, which the body's end rule looks for.
    heredocs.push_back(Saving(5, G("(" + op + R"()([ \t]*)(('|")([^'"\n]{1,256})\g{-2}))",
                               {K::StringHeredoc, K::TextWhitespace, K::StringHeredoc}, "hdpending.lit" + sfx)));
    heredocs.push_back(Saving(4, G("(" + op + R"()([ \t]*)(\\([^\s;|&<>()'"`$\\]{1,256})))",
                               {K::StringHeredoc, K::TextWhitespace, K::StringHeredoc}, "hdpending.lit" + sfx)));
    heredocs.push_back(Saving(3, G("(" + op + R"()([ \t]*)([^\s;|&<>()'"`$\\]{1,256}))",
                               {K::StringHeredoc, K::TextWhitespace, K::StringHeredoc}, "hdpending" + sfx)));
  }
  // Digits count as a descriptor when a redirection follows directly: in "2>&1" the "2" is a
  // number, ">&" an operator and the "1" text. In "file2>x" the text run has already taken
  // "file2".
  for (Rule r : std::vector<Rule>{
           R(boundary + Words({"if", "then", "else", "elif", "fi", "case", "esac", "for", "while", "until", "do",
                               "done", "in", "function", "select", "time", "coproc"},
                              cont),
             K::Keyword),
           R(boundary + Words({"alias", "bg", "bind", "break", "builtin", "caller", "cd", "command", "compgen",
                               "complete", "continue", "declare", "dirs", "disown", "echo", "enable", "eval", "exec",
                               "exit", "export", "false", "fc", "fg", "getopts", "hash", "help", "history", "jobs",
                               "kill", "let", "local", "logout", "popd", "printf", "pushd", "pwd", "read", "readonly",
                               "return", "set", "shift", "shopt", "source", "suspend", "test", "times", "trap", "true",
                               "type", "typeset", "ulimit", "umask", "unalias", "unset", "wait"},
                              cont),
             K::NameBuiltin),
           G(R"(([\p{L}_][\p{L}\p{N}_]*)(\+?=))", {K::NameVariable, K::Operator}),
           R(R"([0-9]+(?=[<>]))", K::NumberInteger),
       }) {
    code.push_back(std::move(r));
  }
  for (Rule& r : heredocs) code.push_back(std::move(r));
  // The text run excludes "#" and "$", which have rules of their own further up; where those did
  // not match, the last rule takes the character as text, as for the "#" of "a#b".
  for (Rule r : std::vector<Rule>{
           R(R"(&&|\|\||;;&?|;&|[|&;]|<<<|<<-?|>>|[<>]&?|&>>?|\[\[|\]\]|[\[\]=!])", K::Operator),
           R(R"([(){}])", K::Punctuation),
           R(R"(\\.)", K::StringEscape),
           R(R"([^\s$"'`\\;|&<>(){}\[\]=!#]+)", K::Text),
           R(R"([#$=!])", K::Text),
       }) {
    code.push_back(std::move(r));
  }
  // Shared by double-quoted strings, "${...}" and here-documents with an unquoted delimiter.
  std::vector<Rule> expansions = {
      R(R"(\$\(\()", K::Keyword, "arith"), R(R"(\$\()", K::Keyword, "subshell"),
      R(R"(\$\{)", K::StringInterpol, "param"), R(var, K::NameVariable), R("`", K::StringBacktick, "backtick")};
  d.States.push_back({"root", {Include("code")}});
  d.States.push_back({"code", std::move(code)});
  d.States.push_back({"expansions", expansions});
  // A backslash escapes just the characters listed here: in "\n" it is ordinary string text, taken
  // by the [\\$] rule, and the "n" follows as text.
  d.States.push_back({"dq",
                      {R(R"(\\(?:\n|[$`"\\]))", K::StringEscape), R(R"(")", K::StringDouble, "#pop"),
                       Include("expansions"), R(R"([^"\\$`\n]+)", K::StringDouble), R(R"([\\$])", K::StringDouble),
                       R(R"(\n)", K::StringDouble)}});
  // No escapes here: a backslash is text and the next single quote ends the string.
  d.States.push_back({"sq", {R(R"([^'\n]+)", K::StringSingle), R(R"(\n)", K::StringSingle),
                             R("'", K::StringSingle, "#pop")}});
  // Unlike "sq", this form lets \' pass without closing. The last rule takes a backslash at a
  // line's end, which "." does not match.
  d.States.push_back({"ansi", {R(R"(\\.)", K::StringEscape), R(R"([^'\\\n]+)", K::StringSingle),
                               R(R"(\n)", K::StringSingle), R("'", K::StringSingle, "#pop"),
                               R(R"(\\)", K::StringSingle)}});
  // The pop must precede "code", whose own backtick rule would open another level instead of
  // closing this one.
  d.States.push_back({"backtick", {R("`", K::StringBacktick, "#pop"), Include("code")}});
  // Parentheses inside are counted by "paren", so the first ")" of "$( (a) )" does not end the
  // substitution.
  d.States.push_back({"subshell", {R(R"(\))", K::Keyword, "#pop"), R(R"(\()", K::Punctuation, "paren"),
                                   Include("code")}});
  d.States.push_back({"paren", {R(R"(\))", K::Punctuation, "#pop"), R(R"(\()", K::Punctuation, "paren"),
                                Include("code")}});
  // "<<" in arithmetic shifts.
  // Kept to its line: "((" may also open two subshells.
  d.States.push_back({"arithcmd", {R(R"(\n)", K::TextWhitespace, "#pop"), Include("arith")}});
  // In "$((a*(b+c)))" the inner "(" enters "paren", which takes the first of the three closing
  // parentheses and leaves "))" to end the arithmetic. The shift rule stands before "code", where
  // "<<n" in "$((1<<n))" would open a here-document.
  d.States.push_back({"arith", {R(R"(\)\))", K::Keyword, "#pop"), R(R"(\()", K::Punctuation, "paren"),
                                R(R"(<<=?|>>=?)", K::Operator), R(R"([0-9]+)", K::NumberInteger), Include("code")}});
  // "${": an optional "#" (length) or "!" (indirection), the name, then the
  // operators and words of the expansion ("${0##*/}", "${x:-d}").
  d.States.push_back({"param", {G(R"(([#!]?)([\p{L}_][\p{L}\p{N}_]*|[0-9]+|[@#?$!*\-]))",
                                  {K::StringInterpol, K::NameVariable}, "#pop,paramrest"),
                                Include("paramrest")}});
  d.States.push_back({"paramrest", {R(R"(\})", K::StringInterpol, "#pop"), Include("expansions"),
                                    R(R"([^}$`\n]+)", K::StringInterpol), R(R"([$`])", K::StringInterpol),
                                    R(R"(\n)", K::StringInterpol)}});
  for (bool strip : {false, true}) {
    const std::string sfx = strip ? "-" : "";
    // The anchors on both sides demand the delimiter alone on its line, so "EOFx" ends nothing;
    // the "<<-" form allows blanks in front.
    const std::string end = std::string(strip ? "^[ \\t]*" : "^") + std::string(kSaved) + "$";
    for (bool literal : {false, true}) {
      // The names must match the targets set in the heredoc rules. In "cat <<EOF | wc" the pending
      // state reads "| wc" as code, and the line feed then replaces it by the body, so the end
      // rule returns to the state that held the "<<".
      const std::string body = std::string(literal ? "hdlit" : "hd") + sfx;
      d.States.push_back({std::string(literal ? "hdpending.lit" : "hdpending") + sfx,
                          {R(R"(\n)", K::TextWhitespace, "#pop," + body), Include("code")}});
      // First in the list, since the text rules would take the delimiter line as well.
      std::vector<Rule> rules = {R(end, K::StringHeredoc, "#pop")};
      if (!literal) {
        // A double quote is not special in a here-document, so unlike in "dq" a backslash before
        // it is plain text.
        rules.push_back(R(R"(\\[$`\\])", K::StringEscape));
        rules.push_back(Include("expansions"));
        rules.push_back(R(R"([^$`\\\n]+)", K::StringHeredoc));
        rules.push_back(R(R"([$`\\])", K::StringHeredoc));
      } else {
        rules.push_back(R(R"([^\n]+)", K::StringHeredoc));
      }
      // Line feeds are matched apart from the text so that the end rule is tried anew at the start
      // of the next line.
      rules.push_back(R(R"(\n)", K::StringHeredoc));
      d.States.push_back({body, std::move(rules)});
    }
  }
  return d;
}

}  // namespace nadro::highlight
