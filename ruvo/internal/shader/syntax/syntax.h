// The shading language's syntax: a scanner and parser for its Go-shaped
// grammar that yield a syntax tree with exact byte positions. The parser
// accepts the whole grammar (also what the front end later refuses), so the
// front end can reject such constructs with its own messages.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ruvo::shader::syntax {

// A source position: byte offset + 1 within the one file; 0 means none.
using Pos = int;

enum class Token {
  ILLEGAL,
  END,  // end of file
  COMMENT,
  IDENT,
  INT,
  FLOAT,
  IMAG,
  CHAR,
  STRING,
  // operators
  ADD, SUB, MUL, QUO, REM,
  AND, OR, XOR, SHL, SHR, AND_NOT,
  ADD_ASSIGN, SUB_ASSIGN, MUL_ASSIGN, QUO_ASSIGN, REM_ASSIGN,
  AND_ASSIGN, OR_ASSIGN, XOR_ASSIGN, SHL_ASSIGN, SHR_ASSIGN, AND_NOT_ASSIGN,
  LAND, LOR, ARROW, INC, DEC,
  EQL, LSS, GTR, ASSIGN, NOT,
  NEQ, LEQ, GEQ, DEFINE, ELLIPSIS,
  LPAREN, LBRACK, LBRACE, COMMA, PERIOD,
  RPAREN, RBRACK, RBRACE, SEMICOLON, COLON,
  TILDE,
  // keywords
  BREAK, CASE, CHAN, CONST, CONTINUE,
  DEFAULT, DEFER, ELSE, FALLTHROUGH, FOR,
  FUNC, GO, GOTO, IF, IMPORT,
  INTERFACE, MAP, PACKAGE, RANGE, RETURN,
  SELECT, STRUCT, SWITCH, TYPE, VAR,
};

// The token's source text ("+", "&^=", "func") or its class name ("IDENT").
const char* TokenString(Token t);
bool IsKeyword(Token t);
bool IsLiteral(Token t);
bool IsOperator(Token t);

// A resolved position.
struct Position {
  std::string Filename;
  int Offset = 0;
  int Line = 0;
  int Column = 0;
  bool IsValid() const { return Line > 0; }
  // "line:column", "line" when the column is 0, "-" when invalid (with the
  // file name and a colon first when there is one).
  std::string String() const;
};

// The position table of one source file.
class File {
 public:
  File(std::string name, std::string_view src);
  const std::string& Name() const { return name_; }
  int Size() const { return size_; }
  Pos PosOf(int offset) const;  // offset clamped to [0, size]
  int Offset(Pos p) const;
  Position PositionOf(Pos p) const;

 private:
  std::string name_;
  int size_;
  std::vector<int> lines_;  // offsets of line starts
};

// One syntax error.
struct SyntaxError {
  Position Pos;
  std::string Msg;
  std::string String() const;
};

// The error value of a failed parse: every syntax error in source order.
struct ErrorList {
  std::vector<SyntaxError> errs;
  // The first error, plus "(and N more errors)" when there are several.
  std::string String() const;
};

// The scanner, usable on its own (tests compare it with a reference).
class Scanner {
 public:
  Scanner(const File& file, std::string_view src, ErrorList* errs);
  // Next token, skipping comments and inserting semicolons at line ends as
  // the grammar does. lit holds the literal text, identifier name, or "\n"
  // / ";" for semicolons.
  void Scan(Pos* pos, Token* tok, std::string* lit);
  int ErrorCount() const { return errCount_; }

 private:
  void Next();
  void Error(int offset, const std::string& msg);
  std::string ScanComment();
  bool FindLineEnd();
  std::string ScanIdentifier();
  Token ScanNumber(std::string* lit);
  void ScanDigits(int base, int* invalid, int* digsep);
  std::string ScanString();
  std::string ScanRawString();
  std::string ScanRune();
  bool ScanEscape(char quote);
  void SkipWhitespace();
  Token Switch2(Token t0, Token t1);
  Token Switch3(Token t0, Token t1, char ch2, Token t2);
  Token Switch4(Token t0, Token t1, char ch2, Token t2, Token t3);

  const File& file_;
  std::string_view src_;
  ErrorList* errs_;
  int errCount_ = 0;
  int ch_ = -1;  // current character (byte or decoded rune); -1 at end
  int offset_ = 0;
  int rdOffset_ = 0;
  bool insertSemi_ = false;
};

enum class NodeKind {
  // expressions and types
  BadExpr, Ident, Ellipsis, BasicLit, FuncLit, CompositeLit, ParenExpr, SelectorExpr,
  IndexExpr, IndexListExpr, SliceExpr, TypeAssertExpr, CallExpr, StarExpr, UnaryExpr,
  BinaryExpr, KeyValueExpr, ArrayType, StructType, FuncType, InterfaceType, MapType,
  ChanType,
  // statements
  BadStmt, DeclStmt, EmptyStmt, LabeledStmt, ExprStmt, SendStmt, IncDecStmt, AssignStmt,
  GoStmt, DeferStmt, ReturnStmt, BranchStmt, BlockStmt, IfStmt, CaseClause, SwitchStmt,
  TypeSwitchStmt, CommClause, SelectStmt, ForStmt, RangeStmt,
  // declarations and parts
  BadDecl, GenDecl, FuncDecl, ImportItem, ValueItem, TypeItem, Field, FieldList,
};

const char* NodeKindName(NodeKind k);

// One node of the syntax tree. Field use by kind (names as in the grammar):
//   Ident: pos=NamePos, name=Name
//   BasicLit: pos=ValuePos, tok=Kind, name=Value
//   Ellipsis: pos, x=Elt
//   FuncLit: x=Type (FuncType), y=Body
//   CompositeLit: x=Type (may be null), pos2=Lbrace, list=Elts, end=Rbrace
//   ParenExpr: pos=Lparen, x=X, end=Rparen
//   SelectorExpr: x=X, y=Sel (Ident)
//   IndexExpr: x=X, pos2=Lbrack, y=Index, end=Rbrack
//   IndexListExpr: x=X, pos2=Lbrack, list=Indices, end=Rbrack
//   SliceExpr: x=X, pos2=Lbrack, y=Low, z=High, w=Max, flag=Slice3, end=Rbrack
//   TypeAssertExpr: x=X, pos2=Lparen, y=Type (null for .(type)), end=Rparen
//   CallExpr: x=Fun, pos2=Lparen, list=Args, pos3=Ellipsis, end=Rparen
//   StarExpr: pos=Star, x=X
//   UnaryExpr: pos=OpPos, tok=Op, x=X
//   BinaryExpr: x=X, pos2=OpPos, tok=Op, y=Y
//   KeyValueExpr: x=Key, pos2=Colon, y=Value
//   ArrayType: pos=Lbrack, x=Len (null for a slice; an Ellipsis for [...]), y=Elt
//   StructType: pos=Struct, z=Fields
//   FuncType: pos=Func (0 when written without the keyword), z=Params, w=Results
//   InterfaceType: pos=Interface, z=Methods
//   MapType: pos=Map, x=Key, y=Value
//   ChanType: pos=Begin, pos2=Arrow, flag=send only, flag2=receive only, x=Value
//   DeclStmt: x=Decl
//   EmptyStmt: pos=Semicolon, flag=Implicit
//   LabeledStmt: x=Label, pos2=Colon, y=Stmt
//   ExprStmt: x=X
//   SendStmt: x=Chan, pos2=Arrow, y=Value
//   IncDecStmt: x=X, pos2=TokPos, tok=Tok
//   AssignStmt: list=Lhs, pos2=TokPos, tok=Tok, list2=Rhs
//   GoStmt, DeferStmt: pos=keyword, x=Call
//   ReturnStmt: pos=Return, list=Results
//   BranchStmt: pos=TokPos, tok=Tok, x=Label
//   BlockStmt: pos=Lbrace, list=List, end=Rbrace
//   IfStmt: pos=If, x=Init, y=Cond, z=Body, w=Else
//   CaseClause: pos=Case, list=List (empty for default), pos2=Colon, list2=Body
//   SwitchStmt: pos=Switch, x=Init, y=Tag, z=Body
//   TypeSwitchStmt: pos=Switch, x=Init, y=Assign, z=Body
//   CommClause: pos=Case, x=Comm, pos2=Colon, list2=Body
//   SelectStmt: pos=Select, z=Body
//   ForStmt: pos=For, x=Init, y=Cond, w=Post, z=Body
//   RangeStmt: pos=For, x=Key, y=Value, pos2=TokPos, tok=Tok (ILLEGAL when
//     none), w=X, z=Body
//   GenDecl: pos=TokPos, tok=Tok, pos2=Lparen, list=Items, end=Rparen
//   FuncDecl: x=Recv (FieldList), y=Name, z=Type (FuncType), w=Body
//   ImportItem: x=Name, y=Path
//   ValueItem: list=Names, x=Type, list2=Values
//   TypeItem: x=Name, pos2=Assign, y=Type
//   Field: list=Names, x=Type, y=Tag
//   FieldList: pos=Opening, list=List, end=Closing
struct Node {
  NodeKind kind = NodeKind::BadExpr;
  Pos pos = 0;
  Pos pos2 = 0;
  Pos pos3 = 0;
  Pos end = 0;
  Token tok = Token::ILLEGAL;
  std::string name;
  Node* x = nullptr;
  Node* y = nullptr;
  Node* z = nullptr;
  Node* w = nullptr;
  std::vector<Node*> list;
  std::vector<Node*> list2;
  bool flag = false;
  bool flag2 = false;
};

// The start position of a node.
Pos StartPos(const Node* n);
// The position just past the node.
Pos EndPos(const Node* n);

// The node written back as source text (identifiers print as their names).
std::string ExprString(const Node* n);
// A detailed rendering: the node's kind and fields.
std::string DebugString(const Node* n);

// A parsed file; owns every node.
struct AST {
  Pos Package = 0;
  Node* Name = nullptr;
  std::vector<Node*> Decls;
  std::deque<Node> arena;
  Node* New(NodeKind k) {
    arena.emplace_back();
    arena.back().kind = k;
    return &arena.back();
  }
};

// Parses one source file. Returns the tree, or an error whose payload is the
// ErrorList of every syntax error (at most 10).
base::Result<std::unique_ptr<AST>> ParseFile(const File& file, std::string_view src);

}  // namespace ruvo::shader::syntax
