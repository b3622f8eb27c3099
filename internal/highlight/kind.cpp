/*
 * Answers family questions about token kinds and gives each kind a printable name. Parent encodes
 * the tree as ranges over the enum's order, InFamily climbs it until it meets the family or a
 * root, and KindName indexes a table by the enum's value. The ranges and the table both depend on
 * the order in kind.h, so adding or moving a kind means checking them together.
 */
#include "internal/highlight/kind.h"

namespace nadro::highlight {

Kind Parent(Kind k) {
  using K = Kind;
  if (k >= K::TextWhitespace && k <= K::TextPunctuation) return K::Text;
  if (k >= K::KeywordConstant && k <= K::KeywordType) return K::Keyword;
  if (k >= K::NameAttribute && k <= K::NameTag) return K::Name;
  // These three head groups of their own in the enum, outside the range above, so they are named
  // one by one. The members of those groups answer with their head, not with Name.
  if (k == K::NameBuiltin || k == K::NameVariable || k == K::NameFunction) return K::Name;
  if (k == K::NameBuiltinPseudo) return K::NameBuiltin;
  if (k >= K::NameVariableAnonymous && k <= K::NameVariableMagic) return K::NameVariable;
  if (k == K::NameFunctionMagic) return K::NameFunction;
  if (k == K::LiteralDate || k == K::LiteralOther || k == K::String || k == K::Number) return K::Literal;
  if (k >= K::StringAffix && k <= K::StringSymbol) return K::String;
  if (k >= K::NumberBin && k <= K::NumberByte) return K::Number;
  if (k == K::OperatorWord || k == K::OperatorReserved) return K::Operator;
  if (k >= K::CommentHashbang && k <= K::CommentPreprocFile) return K::Comment;
  if (k >= K::GenericDeleted && k <= K::GenericUnderline) return K::Generic;
  // Family roots and kinds without a family, such as Punctuation and Call, return themselves,
  // which is what ends the loop in InFamily.
  return k;
}

bool InFamily(Kind k, Kind family) {
  for (;;) {
    if (k == family) return true;
    // NumberHex climbs to Number, then Literal, so it is in Literal; asked for Name, it stops at
    // Literal, its own parent, and gives false.
    Kind p = Parent(k);
    if (p == k) return false;
    k = p;
  }
}

std::string_view KindName(Kind k) {
  static constexpr std::string_view names[] = {
      "Text", "Text.Whitespace", "Text.Symbol", "Text.Punctuation",
      "Keyword", "Keyword.Constant", "Keyword.Declaration", "Keyword.Namespace", "Keyword.Pseudo",
      "Keyword.Reserved", "Keyword.Type",
      "Name", "Name.Attribute", "Name.Class", "Name.Constant", "Name.Decorator", "Name.Entity",
      "Name.Exception", "Name.Keyword", "Name.Label", "Name.Namespace", "Name.Operator", "Name.Other",
      "Name.Pseudo", "Name.Property", "Name.Tag",
      "Name.Builtin", "Name.Builtin.Pseudo",
      "Name.Variable", "Name.Variable.Anonymous", "Name.Variable.Class", "Name.Variable.Global",
      "Name.Variable.Instance", "Name.Variable.Magic",
      "Name.Function", "Name.Function.Magic",
      "Literal", "Literal.Date", "Literal.Other",
      "String", "String.Affix", "String.Atom", "String.Backtick", "String.Boolean", "String.Char",
      "String.Delimiter", "String.Doc", "String.Double", "String.Escape", "String.Heredoc",
      "String.Interpol", "String.Name", "String.Other", "String.Regex", "String.Single", "String.Symbol",
      "Number", "Number.Bin", "Number.Float", "Number.Hex", "Number.Integer", "Number.Integer.Long",
      "Number.Oct", "Number.Byte",
      "Operator", "Operator.Word", "Operator.Reserved",
      "Punctuation",
      "Comment", "Comment.Hashbang", "Comment.Multiline", "Comment.Single", "Comment.Special",
      "Comment.Preproc", "Comment.PreprocFile",
      "Generic", "Generic.Deleted", "Generic.Emph", "Generic.Error", "Generic.Heading",
      "Generic.Inserted", "Generic.Output", "Generic.Prompt", "Generic.Strong", "Generic.Subheading",
      "Generic.Traceback", "Generic.Underline",
      "Placeholder", "Call", "TypeName", "CapsConstant",
      "EndOfInput",
  };
  // This checks the count, not the order: two swapped names would still build.
  static_assert(sizeof(names) / sizeof(names[0]) == size_t(Kind::EndOfInput) + 1);
  return names[size_t(k)];
}

}  // namespace nadro::highlight
