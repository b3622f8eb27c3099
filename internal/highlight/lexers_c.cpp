// C, C++ and Go, written from their language grammars.
#include "internal/highlight/lexers.h"

namespace nadro::highlight {

namespace {
using K = Kind;

// Block comment state shared by the C-like languages.
State blockComment() {
  return {"comment",
          {R(R"([^*\n]+)", K::CommentMultiline), R(R"(\*/)", K::CommentMultiline, "#pop"),
           R(R"(\*)", K::CommentMultiline), R(R"(\n)", K::CommentMultiline)}};
}

}  // namespace

// The look-ahead keeps a word from matching the start of a longer one: "int" does not match in
// "integer". It also makes the order of the words free: on "char8_t" the branch "char" is refused
// because "8" is in cont, and the later branch is tried. Words and cont go into the pattern
// unescaped, and cont must be a complete character class.
std::string Words(std::initializer_list<std::string_view> words, std::string_view cont) {
  std::string s = "(?:";
  bool first = true;
  for (std::string_view w : words) {
    if (!first) s += '|';
    first = false;
    s += w;
  }
  s += ")(?!";
  s += cont;
  s += ")";
  return s;
}

// Builds one table for both languages; cpp switches the suffixes, keyword lists and raw strings.
// The first rule that matches wins, even if a later one would take more text, so the order in
// which rules are added to the root is part of the grammar.
LexerDef CFamily(bool cpp) {
  const std::string id = R"([\p{L}_][\p{L}\p{N}_]*)";
  const std::string cont = R"([\p{L}\p{N}_])";
  const std::string sep = "'";  // digit separators: C++14 and C23
  // A separator must have a digit on both sides, so "1'000" is one number while a quote after the
  // last digit is left for the next rule.
  const std::string dec = "[0-9](?:" + sep + "?[0-9])*";
  // Literal suffixes; C++ also has user-defined ones (10ms, 2_km).
  const std::string isuf = cpp ? "(?:[\\p{L}_][\\p{L}\\p{N}_]*)?" : "[uUlLzZ]*";
  const std::string fsuf = cpp ? "(?:[\\p{L}_][\\p{L}\\p{N}_]*)?" : "[fFlL]?";
  LexerDef d{cpp ? "cpp" : "c", {}};
  // The include rule comes before the general directive rule, which would match too and leave the
  // file name to be lexed as macro text. An include of a macro name has no quoted or bracketed
  // file and falls through to the general rule. Both end in "macro", which handles the rest of the
  // line.
  std::vector<Rule> root = {
      G(R"(^([ \t]*)(#[ \t]*include(?:_next)?)([ \t]*)(<[^>\n]*>|"[^"\n]*"))",
        {K::TextWhitespace, K::CommentPreproc, K::TextWhitespace, K::CommentPreprocFile}, "macro"),
      G(R"(^([ \t]*)(#[ \t]*[\p{L}_]*))", {K::TextWhitespace, K::CommentPreproc}, "macro"),
      R(R"([^\S\n]+)", K::TextWhitespace),
      R(R"(\n)", K::TextWhitespace),
      R(R"(\\\n)", K::Text),
      R(R"(//.*)", K::CommentSingle),
      R(R"(/\*)", K::CommentMultiline, "comment"),
  };
  if (cpp) {
    // This has to stand before the identifier rule, which would take the R as a name and leave the
    // quote to open an ordinary string.
    root.push_back(G(R"(((?:u8|u|U|L)?R)("[^(\s\\]{0,16}\())", {K::StringAffix, K::String}, "rawstring"));
  }
  // Literals come before names, so the L of L"x" is a prefix and not an identifier. Among numbers
  // the decimal integer is last, as it matches the start of the others: "1.5" would stop at "1",
  // and in C++ "0x1F" would be 0 with the suffix x1F. A plain "0" does reach it, because the octal
  // rule wants a digit after the zero.
  for (Rule r : std::vector<Rule>{
           G(R"((u8|u|U|L)?("))", {K::StringAffix, K::String}, "string"),
           G(R"((u8|u|U|L)?('(?:\\(?:x[0-9A-Fa-f]+|u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|[0-7]{1,3}|.)|[^\\'\n])+'))",
             {K::StringAffix, K::StringChar}),
           R("0[xX][0-9a-fA-F](?:" + sep + "?[0-9a-fA-F])*(?:\\.[0-9a-fA-F]*)?(?:[pP][+-]?[0-9]+)?[uUlLzZfF]*",
             K::NumberHex),
           R("0[bB][01](?:" + sep + "?[01])*" + isuf, K::NumberBin),
           R("(?:" + dec + "\\.(?:" + dec + ")?|\\." + dec + ")(?:[eE][+-]?" + dec + ")?" + fsuf + "|" + dec +
                 "[eE][+-]?" + dec + fsuf,
             K::NumberFloat),
           R("0(?:" + sep + "?[0-7])+" + isuf, K::NumberOct),
           R(dec + isuf, K::NumberInteger),
       }) {
    root.push_back(std::move(r));
  }
  if (cpp) {
    root.push_back(R(Words({"alignas", "alignof", "asm", "break", "case", "catch", "co_await", "co_return",
                            "co_yield", "concept", "const_cast", "continue", "decltype", "default", "delete", "do",
                            "dynamic_cast", "else", "explicit", "export", "for", "friend", "goto", "if", "inline",
                            "mutable", "noexcept", "operator", "private", "protected", "public", "reinterpret_cast",
                            "requires", "return", "sizeof", "static_assert", "static_cast", "switch", "throw", "try",
                            "typeid", "while", "new", "final", "override"},
                           cont),
                     K::Keyword));
    root.push_back(R(Words({"class", "enum", "namespace", "struct", "template", "typedef", "typename", "union",
                            "using", "virtual", "const", "constexpr", "consteval", "constinit", "extern",
                            "register", "static", "thread_local", "volatile"},
                           cont),
                     K::KeywordDeclaration));
    root.push_back(R(Words({"true", "false", "nullptr", "this"}, cont), K::KeywordConstant));
  } else {
    // Words that are reserved only in C++, such as class, new and this, are absent from the C
    // lists and so lex as plain names in C.
    root.push_back(R(Words({"break", "case", "continue", "default", "do", "else", "for", "goto", "if", "return",
                            "sizeof", "switch", "while", "_Alignas", "_Alignof", "_Generic", "_Static_assert",
                            "alignas", "alignof", "static_assert", "typeof", "inline", "restrict", "_Noreturn"},
                           cont),
                     K::Keyword));
    root.push_back(R(Words({"enum", "struct", "typedef", "union", "const", "extern", "register", "static",
                            "volatile", "_Thread_local", "thread_local", "constexpr"},
                           cont),
                     K::KeywordDeclaration));
    root.push_back(R(Words({"true", "false", "NULL", "nullptr"}, cont), K::KeywordConstant));
  }
  // Shared by both languages, and holds common library types such as size_t beside the built-in
  // ones. "auto" is listed here, so it is a type and not a declaration keyword.
  root.push_back(R(Words({"auto", "bool", "char", "char8_t", "char16_t", "char32_t", "double", "float", "int",
                          "long", "short", "signed", "unsigned", "void", "wchar_t", "size_t", "ptrdiff_t",
                          "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t", "uint32_t", "uint64_t",
                          "intptr_t", "uintptr_t", "_Bool", "_Complex"},
                         cont),
                   K::KeywordType));
  // A label counts only if nothing but blanks follows the colon on its line, so the b in "a ? b :
  // c" stays a name. The keyword rules have run before, which keeps "default:" and "public:"
  // keywords.
  root.push_back(G("(" + id + ")([ \\t]*)(:)(?!:)(?=[ \\t]*$)", {K::NameLabel, K::TextWhitespace, K::Punctuation}));
  root.push_back(R(id, K::Name));
  // Longer operators come first, because alternation takes the first branch that fits: with "<"
  // ahead of "<<=", the latter would fall apart into three tokens.
  root.push_back(R(R"(<<=|>>=|<=>|\.\.\.|->\*?|::|\+\+|--|<<|>>|<=|>=|==|!=|&&|\|\||\.\*|[-+*/%&|^]=|[-+*/%&|^~!<>=?:.])",
                   K::Operator));
  root.push_back(R(R"([(){}\[\];,])", K::Punctuation));
  d.States.push_back({"root", std::move(root)});
  // A backslash before a line feed continues the string, but a bare line feed has no rule here.
  // That sends an unclosed string back to the root at the end of its line, so one missing quote
  // does not colour the rest of the file.
  d.States.push_back(
      {"string",
       {R(R"(\\(?:[abfnrtv'"?\\]|x[0-9A-Fa-f]+|[0-7]{1,3}|u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}))", K::StringEscape),
        R(R"([^"\\\n]+)", K::String), R(R"(\\\n)", K::String), R(R"(\\)", K::String),
        // C++ user-defined literals ("..."s) keep their suffix.
        R(cpp ? "\"(?:" + id + ")?" : "\"", K::String, "#pop")}});
  // Text stops at each backslash and slash so that continuations and comments are noticed. A
  // continued line stays in this state, which makes "#define A 1 \" and the line after it one
  // directive. A block comment left open on the line replaces this state instead of stacking on
  // it, so after its end lexing goes on in the root.
  d.States.push_back({"macro",
                      {R(R"([^\\/\n]+)", K::CommentPreproc), R(R"(//.*)", K::CommentSingle),
                       R(R"(/\*.*?\*/)", K::CommentMultiline), R(R"(/\*)", K::CommentMultiline, "#pop,comment"),
                       R(R"(\\\n)", K::CommentPreproc), R(R"([\\/])", K::CommentPreproc),
                       R(R"(\n)", K::TextWhitespace, "#pop")}});
  d.States.push_back(blockComment());
  if (cpp) {
    // Added only for C++, whose root has the rule that enters it. Backslashes are ordinary text
    // here, and the line feed has a rule so that the literal can span lines.
    d.States.push_back({"rawstring",
                        {R(R"([^)\n]+)", K::String), R(R"(\)[^"\s\\()]{0,16}")", K::String, "#pop"),
                         R(R"(\))", K::String), R(R"(\n)", K::String)}});
  }
  return d;
}

// As in the C table, rule order decides. A hexadecimal float must have an exponent, so it is tried
// first: "0x1p-2" matches it, while "0x1F" fails there and goes on to the integer rule. The
// built-in functions count only before an opening parenthesis: "len(x)" gives a builtin, but a
// variable called len is a plain name.
LexerDef GoLexer() {
  const std::string id = R"([\p{L}_][\p{L}\p{N}_]*)";
  const std::string cont = R"([\p{L}\p{N}_])";
  // An underscore is accepted only between digits, as in "1_000".
  const std::string dec = "[0-9](?:_?[0-9])*";
  LexerDef d{"go", {}};
  d.States.push_back(
      {"root",
       {
           R(R"([^\S\n]+)", K::TextWhitespace),
           R(R"(\n)", K::TextWhitespace),
           R(R"(//.*)", K::CommentSingle),
           R(R"(/\*)", K::CommentMultiline, "comment"),
           R(R"(")", K::String, "string"),
           R("`", K::String, "rawstring"),
           R(R"('(?:\\(?:x[0-9A-Fa-f]{2}|u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|[0-7]{3}|.)|[^\\'\n])')", K::StringChar),
           R(R"(0[xX](?:_?[0-9a-fA-F])*(?:\.[0-9a-fA-F_]*)?[pP][+-]?[0-9_]+i?)", K::NumberFloat),
           R(R"(0[xX](?:_?[0-9a-fA-F])+i?)", K::NumberHex),
           R(R"(0[bB](?:_?[01])+i?)", K::NumberBin),
           R("(?:" + dec + "\\.(?:" + dec + ")?|\\." + dec + ")(?:[eE][+-]?" + dec + ")?i?|" + dec + "[eE][+-]?" +
                 dec + "i?",
             K::NumberFloat),
           R(R"(0[oO]?(?:_?[0-7])+i?)", K::NumberOct),
           R(dec + "i?", K::NumberInteger),
           R(Words({"package", "import"}, cont), K::KeywordNamespace),
           R(Words({"var", "const", "func", "type", "struct", "interface", "map", "chan"}, cont),
             K::KeywordDeclaration),
           R(Words({"break", "case", "continue", "default", "defer", "else", "fallthrough", "for", "go", "goto",
                    "if", "range", "return", "select", "switch"},
                   cont),
             K::Keyword),
           R(Words({"true", "false", "nil", "iota"}, cont), K::KeywordConstant),
           R(Words({"any", "bool", "byte", "comparable", "complex64", "complex128", "error", "float32", "float64",
                    "int", "int8", "int16", "int32", "int64", "rune", "string", "uint", "uint8", "uint16", "uint32",
                    "uint64", "uintptr"},
                   cont),
             K::KeywordType),
           R(Words({"append", "cap", "clear", "close", "complex", "copy", "delete", "imag", "len", "make", "max",
                    "min", "new", "panic", "print", "println", "real", "recover"},
                   cont) + R"((?=[ \t]*\())",
             K::NameBuiltin),
           R(id, K::Name),
           R(R"(<<=|>>=|&\^=|\.\.\.|&&|\|\||<-|\+\+|--|==|!=|<=|>=|:=|<<|>>|&\^|[-+*/%&|^]=|[-+*/%&|^<>=!~:.])",
             K::Operator),
           R(R"([(){}\[\];,])", K::Punctuation),
       }});
  // Unlike the C table there is no rule for a continued line: a backslash at the end is plain
  // string text, and the line feed after it leaves the state as it does for any unclosed string.
  d.States.push_back({"string",
                      {R(R"(\\(?:[abfnrtv\\'"]|x[0-9A-Fa-f]{2}|u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|[0-7]{3}))",
                         K::StringEscape),
                       R(R"([^"\\\n]+)", K::String), R(R"(\\)", K::String), R(R"(")", K::String, "#pop")}});
  // No escapes exist here, so a backslash is ordinary text and only the backquote ends the
  // literal. The rule for the line feed lets it run over several lines.
  d.States.push_back({"rawstring", {R("[^`\\n]+", K::String), R(R"(\n)", K::String), R("`", K::String, "#pop")}});
  d.States.push_back(blockComment());
  return d;
}

}  // namespace nadro::highlight
