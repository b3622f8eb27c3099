// The lexer tables, one function per language (internal to the registry).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "internal/highlight/lexer.h"

namespace nadro::highlight {

// "(?:a|b|c)" that is not followed by a character of cont.
std::string Words(std::initializer_list<std::string_view> words, std::string_view cont);

LexerDef CFamily(bool cpp);
LexerDef GoLexer();
LexerDef PythonLexer();
// The script family: "javascript", "typescript" (which also reads TSX
// elements) and "react" (JavaScript with JSX).
LexerDef ScriptLexer(std::string_view name);
LexerDef JSONLexer();
LexerDef BashLexer();
LexerDef RustLexer();
LexerDef JavaLexer();
LexerDef CSharpLexer();
LexerDef KotlinLexer();
LexerDef SwiftLexer();
LexerDef DartLexer();
LexerDef CSSLexer();
LexerDef HTMLLexer();
LexerDef XMLLexer();
LexerDef VueLexer();
LexerDef SvelteLexer();
LexerDef PHPLexer();
LexerDef YAMLLexer();
LexerDef TOMLLexer();
LexerDef SQLLexer();
LexerDef MarkdownLexer();
LexerDef GraphQLLexer();
LexerDef NixLexer();
LexerDef RubyLexer();

}  // namespace nadro::highlight
