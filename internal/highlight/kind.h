// Token kinds of the lexers: the common highlighter taxonomy in families,
// plus the four kinds refinement adds.
#pragma once

#include <cstdint>
#include <string_view>

namespace nadro::highlight {

enum class Kind : uint8_t {
  Text, TextWhitespace, TextSymbol, TextPunctuation,
  Keyword, KeywordConstant, KeywordDeclaration, KeywordNamespace, KeywordPseudo, KeywordReserved, KeywordType,
  Name, NameAttribute, NameClass, NameConstant, NameDecorator, NameEntity, NameException, NameKeyword,
  NameLabel, NameNamespace, NameOperator, NameOther, NamePseudo, NameProperty, NameTag,
  NameBuiltin, NameBuiltinPseudo,
  NameVariable, NameVariableAnonymous, NameVariableClass, NameVariableGlobal, NameVariableInstance,
  NameVariableMagic,
  NameFunction, NameFunctionMagic,
  Literal, LiteralDate, LiteralOther,
  String, StringAffix, StringAtom, StringBacktick, StringBoolean, StringChar, StringDelimiter, StringDoc,
  StringDouble, StringEscape, StringHeredoc, StringInterpol, StringName, StringOther, StringRegex,
  StringSingle, StringSymbol,
  Number, NumberBin, NumberFloat, NumberHex, NumberInteger, NumberIntegerLong, NumberOct, NumberByte,
  Operator, OperatorWord, OperatorReserved,
  Punctuation,
  Comment, CommentHashbang, CommentMultiline, CommentSingle, CommentSpecial, CommentPreproc,
  CommentPreprocFile,
  Generic, GenericDeleted, GenericEmph, GenericError, GenericHeading, GenericInserted, GenericOutput,
  GenericPrompt, GenericStrong, GenericSubheading, GenericTraceback, GenericUnderline,
  // Added by refinement, never produced by a lexer.
  Placeholder, Call, TypeName, CapsConstant,
  // Marks the end of a token stream.
  EndOfInput,
};

// The kind one level up (KeywordType -> Keyword, StringDouble -> String ->
// Literal, NameBuiltinPseudo -> NameBuiltin -> Name); a family root is its
// own parent.
Kind Parent(Kind k);

// Whether k is family or lies under it.
bool InFamily(Kind k, Kind family);

// A readable name ("Keyword.Type") for tests and debugging.
std::string_view KindName(Kind k);

}  // namespace nadro::highlight
