/*
 * Turns source text into a syntax tree by recursive descent with one token of lookahead. ParseFile
 * builds a Parser that pulls tokens from a Scanner, and each parse method starts on the current
 * token and leaves the first one it did not use. Scanner and parser add errors to one shared list;
 * a parser error also throws Bailout, which unwinds to the nearest statement list or to the
 * declaration loop, where tokens are skipped and parsing resumes. A tree is handed out only when
 * the list stays empty and a final depth check passes.
 */
#include <algorithm>
#include <fmt/format.h>

#include "base/scope_exit.h"
#include "ruvo/internal/shader/syntax/syntax.h"

namespace ruvo::shader::syntax {

namespace {

// Counts scanner and parser errors together, since both append to the same list. Once it is
// reached, Next throws on its next call, so no loop in the parser can go on reading tokens.
constexpr size_t kMaxErrors = 10;
// Deeper nesting is refused, so that neither the parser's nor the front
// end's recursion can run out of stack on hostile input.
constexpr int kMaxNesting = 1000;

// Carries no data: the message is already in errs_ when this is thrown. A handler has to test the
// error count before resuming, because the same type signals both one broken construct and the
// error limit.
struct Bailout {};

// Returns 0 for a token that is no binary operator, which ends the loop in ParseBinaryExpr as long
// as it is called with at least 1. ARROW is among those, so a send is recognised in
// ParseSimpleStmt and not as an expression.
int Precedence(Token t) {
  switch (t) {
    case Token::LOR: return 1;
    case Token::LAND: return 2;
    case Token::EQL: case Token::NEQ: case Token::LSS: case Token::LEQ: case Token::GTR:
    case Token::GEQ:
      return 3;
    case Token::ADD: case Token::SUB: case Token::OR: case Token::XOR: return 4;
    case Token::MUL: case Token::QUO: case Token::REM: case Token::SHL: case Token::SHR:
    case Token::AND: case Token::AND_NOT:
      return 5;
    default: return 0;
  }
}

// One instance parses one file. Nodes come from ast_->New and are linked by raw pointers; the
// parser never deletes one, so a half-built node can simply be abandoned when Bailout is thrown.
class Parser {
 public:
  Parser(const File& file, std::string_view src, AST* ast)
      : file_(file), scanner_(file, src, &errs_), ast_(ast) {}

  // The scanner is given this list's address in the constructor, so the list is declared ahead of
  // scanner_ to be constructed first. ParseFile moves it out once parsing has ended.
  ErrorList errs_;

  // A broken package clause ends the parse at once, while a broken declaration costs only itself.
  // SyncDecl runs inside the handler and calls Next, so Bailout can still leave this method when
  // the limit is hit during skipping; ParseFile catches that.
  void ParseFileBody() {
    try {
      Next();
      ast_->Package = Expect(Token::PACKAGE);
      ast_->Name = ParseIdent();
      ExpectSemi();
    } catch (const Bailout&) {
      return;
    }
    while (tok_ != Token::END) {
      if (errs_.errs.size() >= kMaxErrors) return;
      // Remembered so that SyncDecl can tell whether the failed declaration used up any token.
      Pos start = pos_;
      try {
        ast_->Decls.push_back(ParseDecl());
      } catch (const Bailout&) {
        // Leaves before SyncDecl, whose first call to Next would only throw again at the limit.
        if (errs_.errs.size() >= kMaxErrors) return;
        SyncDecl(start);
      }
    }
  }

 private:
  // ---- tokens
  void Next() {
    // Comments are dropped here, so no other method has to expect a COMMENT token.
    do {
      scanner_.Scan(&pos_, &tok_, &lit_);
    } while (tok_ == Token::COMMENT);
    // The scanner records its errors without throwing, so the limit has to be checked after each
    // scan as well.
    if (errs_.errs.size() >= kMaxErrors) throw Bailout();
  }

  [[noreturn]] void ErrorAt(Pos pos, const std::string& msg) {
    errs_.errs.push_back({file_.PositionOf(pos), msg});
    throw Bailout();
  }

  // Counts one level of recursion into nested constructs for as long as the
  // returned guard lives.
  auto Nest() {
    // With the limit at 1000, the 1000th level is still accepted and the 1001st is refused.
    // Methods that can reach themselves again take a guard directly or go through one that does,
    // such as ParseStmt, ParseUnaryExpr or TryIdentOrType. A new recursive path needs the same.
    if (++nest_ > kMaxNesting) {
      // No guard exists yet at this point, so the increment has to be undone by hand before
      // throwing.
      nest_--;
      ErrorAt(pos_, "exceeded max nesting depth");
    }
    // Being tied to scope, the decrement also happens when Bailout unwinds, so the count is right
    // again when a statement list resumes.
    return base::ScopeExit([this] { nest_--; });
  }

  [[noreturn]] void ErrorExpected(Pos pos, const std::string& what) {
    std::string msg = "expected " + what;
    // The current token is named only if the error is located at it. For an earlier position, as
    // with the "1 expression" error in ParseSimpleStmt, it would describe the wrong place.
    if (pos == pos_) {
      // A semicolon whose text is a newline was not typed by the user, so the message speaks of
      // the newline instead.
      if (tok_ == Token::SEMICOLON && lit_ == "\n") {
        msg += ", found newline";
      } else if (IsLiteral(tok_)) {
        msg += ", found " + lit_;
      } else {
        msg += std::string(", found '") + TokenString(tok_) + "'";
      }
    }
    ErrorAt(pos, msg);
  }

  // Returns the position of the consumed token, which callers store as the start or end of a node.
  // It does not return on a mismatch, so code after it can rely on the token having been there.
  Pos Expect(Token t) {
    Pos p = pos_;
    if (tok_ != t) ErrorExpected(p, std::string("'") + TokenString(t) + "'");
    Next();
    return p;
  }

  // A closing token that may follow a list written over several lines.
  Pos ExpectClosing(Token t, const char* context) {
    // Without this case, a list whose last line lacks its comma would be reported as a missing
    // closing token, which hides the actual mistake.
    if (tok_ != t && tok_ == Token::SEMICOLON && lit_ == "\n") {
      ErrorAt(pos_, std::string("missing ',' before newline in ") + context);
    }
    return Expect(t);
  }

  // A closing parenthesis or brace also ends a statement and is left for the caller to consume. So
  // in "{ return }" the return statement needs no semicolon and the block still finds its brace.
  void ExpectSemi() {
    if (tok_ == Token::RPAREN || tok_ == Token::RBRACE) return;
    if (tok_ == Token::SEMICOLON) {
      Next();
      return;
    }
    ErrorExpected(pos_, "';'");
  }

  // Answers whether another list entry may follow, without consuming anything. At a comma the
  // caller calls Next itself; at the closing token the result is false; any other token throws.
  // Since callers test for the closing token again after the comma, a trailing comma is accepted.
  bool AtComma(const char* context, Token follow) {
    if (tok_ == Token::COMMA) return true;
    if (tok_ != follow) {
      std::string msg = "missing ','";
      if (tok_ == Token::SEMICOLON && lit_ == "\n") msg += " before newline";
      ErrorAt(pos_, msg + " in " + context);
    }
    return false;
  }

  // Skips to the next declaration keyword at the start of a statement.
  void SyncDecl(Pos start) {
    // If the failed declaration consumed nothing, one token is dropped, otherwise the loop in
    // ParseFileBody would meet the same token again and never advance.
    if (pos_ == start && tok_ != Token::END) Next();
    while (tok_ != Token::END) {
      // Requiring column 1 keeps an indented var or type inside a broken function body from being
      // taken for a new top-level declaration.
      if ((tok_ == Token::FUNC || tok_ == Token::VAR || tok_ == Token::CONST ||
           tok_ == Token::TYPE || tok_ == Token::IMPORT) &&
          file_.PositionOf(pos_).Column == 1)
        return;
      Next();
    }
  }

  // Skips the rest of a broken statement: to the next semicolon or closing
  // brace at the statement's own nesting level.
  void SyncStmt(Pos start) {
    // Forces progress as SyncDecl does, but leaves a closing brace alone, since that brace ends
    // the enclosing block.
    if (pos_ == start && tok_ != Token::END && tok_ != Token::RBRACE) Next();
    int depth = 0;
    while (tok_ != Token::END) {
      // For "x := = 5; y()" the error is raised at the second "=". The tokens "= 5" are skipped,
      // the semicolon is consumed here, and ParseStmtList goes on with y().
      if (depth == 0 && tok_ == Token::SEMICOLON) {
        Next();
        return;
      }
      // Not consumed: ParseStmtList stops on it and the method that opened the block expects it.
      if (depth == 0 && tok_ == Token::RBRACE) return;
      if (tok_ == Token::LBRACE || tok_ == Token::LPAREN || tok_ == Token::LBRACK) depth++;
      if (tok_ == Token::RBRACE || tok_ == Token::RPAREN || tok_ == Token::RBRACK) depth--;
      Next();
    }
  }

  // ---- identifiers and lists
  Node* ParseIdent() {
    Node* n = ast_->New(NodeKind::Ident);
    n->pos = pos_;
    if (tok_ == Token::IDENT) {
      n->name = lit_;
      Next();
    } else {
      n->name = "_";
      // The token is known not to be an identifier, so this call throws. ParseIdent therefore
      // returns only nodes that carry a name from the source.
      Expect(Token::IDENT);
    }
    return n;
  }

  std::vector<Node*> ParseIdentList() {
    std::vector<Node*> list{ParseIdent()};
    while (tok_ == Token::COMMA) {
      Next();
      list.push_back(ParseIdent());
    }
    return list;
  }

  std::vector<Node*> ParseExprList() {
    std::vector<Node*> list{ParseExpr()};
    while (tok_ == Token::COMMA) {
      Next();
      list.push_back(ParseExpr());
    }
    return list;
  }

  // ---- types
  Node* ParseType() {
    Node* t = TryIdentOrType();
    if (!t) ErrorExpected(pos_, "type");
    return t;
  }

  Node* ParseTypeName() {
    Node* id = ParseIdent();
    if (tok_ == Token::PERIOD) {
      Next();
      Node* sel = ast_->New(NodeKind::SelectorExpr);
      sel->x = id;
      sel->y = ParseIdent();
      return sel;
    }
    return id;
  }

  // The length child tells the forms apart: null for []T, an Ellipsis node for [...]T, and an
  // expression for [4]T.
  Node* ParseArrayOrSliceType() {
    Pos lbrack = Expect(Token::LBRACK);
    Node* len = nullptr;
    if (tok_ == Token::ELLIPSIS) {
      len = ast_->New(NodeKind::Ellipsis);
      len->pos = pos_;
      Next();
    } else if (tok_ != Token::RBRACK) {
      // Inside brackets an opening brace cannot start a statement body, so composite literals are
      // allowed again even within an if, for or switch header.
      exprLev_++;
      len = ParseRhs();
      exprLev_--;
    }
    Expect(Token::RBRACK);
    Node* t = ast_->New(NodeKind::ArrayType);
    t->pos = lbrack;
    t->x = len;
    t->y = ParseType();
    return t;
  }

  // A field with an empty name list is an embedded type; x holds the type in either case and y an
  // optional tag. For "a, b int" the list is a and b, and x is int.
  Node* ParseFieldDecl() {
    Node* f = ast_->New(NodeKind::Field);
    if (tok_ == Token::IDENT) {
      Node* name = ParseIdent();
      // One token after the first identifier settles the case: a dot, a tag or the end of the
      // field means that the identifier was itself a type, or the start of a qualified one.
      // Otherwise it is a field name.
      if (tok_ == Token::PERIOD || tok_ == Token::STRING || tok_ == Token::SEMICOLON ||
          tok_ == Token::RBRACE) {
        // embedded type
        Node* typ = name;
        if (tok_ == Token::PERIOD) {
          Next();
          Node* sel = ast_->New(NodeKind::SelectorExpr);
          sel->x = name;
          sel->y = ParseIdent();
          typ = sel;
        }
        f->x = typ;
      } else {
        f->list.push_back(name);
        while (tok_ == Token::COMMA) {
          Next();
          f->list.push_back(ParseIdent());
        }
        f->x = ParseType();
      }
    } else if (tok_ == Token::MUL) {
      Node* s = ast_->New(NodeKind::StarExpr);
      s->pos = pos_;
      Next();
      s->x = ParseTypeName();
      f->x = s;
    } else {
      f->x = ParseType();
    }
    if (tok_ == Token::STRING) {
      Node* tag = ast_->New(NodeKind::BasicLit);
      tag->pos = pos_;
      tag->tok = tok_;
      tag->name = lit_;
      Next();
      f->y = tag;
    }
    ExpectSemi();
    return f;
  }

  Node* ParseStructType() {
    Node* t = ast_->New(NodeKind::StructType);
    t->pos = Expect(Token::STRUCT);
    Node* fl = ast_->New(NodeKind::FieldList);
    fl->pos = Expect(Token::LBRACE);
    while (tok_ == Token::IDENT || tok_ == Token::MUL || tok_ == Token::LPAREN) {
      fl->list.push_back(ParseFieldDecl());
    }
    fl->end = Expect(Token::RBRACE);
    t->z = fl;
    return t;
  }

  Node* ParseInterfaceType() {
    Node* t = ast_->New(NodeKind::InterfaceType);
    t->pos = Expect(Token::INTERFACE);
    Node* fl = ast_->New(NodeKind::FieldList);
    fl->pos = Expect(Token::LBRACE);
    for (;;) {
      if (tok_ == Token::IDENT) {
        Node* f = ast_->New(NodeKind::Field);
        Node* id = ParseIdent();
        // A parenthesis after the name makes this a method, stored as a named field whose type is
        // a FuncType without a func position. A bare name is stored as an embedded type with no
        // name.
        if (tok_ == Token::LPAREN) {
          f->list.push_back(id);
          Node* ft = ast_->New(NodeKind::FuncType);
          ParseSignature(ft);
          f->x = ft;
        } else {
          f->x = id;
        }
        fl->list.push_back(f);
        ExpectSemi();
      } else if (tok_ == Token::TILDE || tok_ == Token::MUL || tok_ == Token::LBRACK ||
                 tok_ == Token::LPAREN) {
        Node* f = ast_->New(NodeKind::Field);
        // Parsed as an expression so that a union such as "~int | ~string" becomes a BinaryExpr
        // over UnaryExpr nodes; OR and TILDE are already handled there.
        f->x = ParseBinaryExpr(1);
        fl->list.push_back(f);
        ExpectSemi();
      } else {
        break;
      }
    }
    fl->end = Expect(Token::RBRACE);
    t->z = fl;
    return t;
  }

  Node* ParseMapType() {
    Node* t = ast_->New(NodeKind::MapType);
    t->pos = Expect(Token::MAP);
    Expect(Token::LBRACK);
    t->x = ParseType();
    Expect(Token::RBRACK);
    t->y = ParseType();
    return t;
  }

  Node* ParseChanType() {
    Node* t = ast_->New(NodeKind::ChanType);
    t->pos = pos_;
    if (tok_ == Token::CHAN) {
      Next();
      // An arrow straight after chan is taken as the direction of this channel. Hence "chan <-
      // chan int" is a send-only channel of chan int, not a channel of receive-only channels.
      if (tok_ == Token::ARROW) {
        t->pos2 = pos_;
        Next();
        t->flag = true;  // send only
      }
    } else {
      t->pos2 = Expect(Token::ARROW);
      Expect(Token::CHAN);
      t->flag2 = true;  // receive only
    }
    t->x = ParseType();
    return t;
  }

  // One parameter entry: a name, a type, or a name and a type.
  struct ParamItem {
    Node* name = nullptr;
    Node* type = nullptr;
  };

  Node* ParseParamType() {
    if (tok_ == Token::ELLIPSIS) {
      Node* e = ast_->New(NodeKind::Ellipsis);
      e->pos = pos_;
      Next();
      e->x = ParseType();
      return e;
    }
    return ParseType();
  }

  // Reads the entries first, then builds fields according to whether at least one entry had both a
  // name and a type. A list is either named throughout or unnamed throughout; a mixture is an
  // error reported at the start of the list.
  Node* ParseParameters(bool acceptTParams) {
    (void)acceptTParams;
    Node* fl = ast_->New(NodeKind::FieldList);
    fl->pos = Expect(Token::LPAREN);
    Pos listPos = pos_;
    std::vector<ParamItem> items;
    bool named = false;
    while (tok_ != Token::RPAREN && tok_ != Token::END) {
      ParamItem it;
      if (tok_ == Token::IDENT) {
        Node* id = ParseIdent();
        if (tok_ == Token::PERIOD) {
          Next();
          Node* sel = ast_->New(NodeKind::SelectorExpr);
          sel->x = id;
          sel->y = ParseIdent();
          it.type = sel;
        } else if (tok_ == Token::COMMA || tok_ == Token::RPAREN) {
          it.type = id;  // a name or a type; decided below
        } else {
          it.name = id;
          it.type = ParseParamType();
          named = true;
        }
      } else {
        it.type = ParseParamType();
      }
      items.push_back(it);
      if (!AtComma("parameter list", Token::RPAREN)) break;
      Next();
    }
    fl->end = ExpectClosing(Token::RPAREN, "parameter list");
    if (named) {
      // Leading bare identifiers are names grouped with the next type.
      std::vector<Node*> pending;
      // For "a, b int" the first entry is a bare a and the second has name b and type int. The
      // first goes to pending, the second then makes one field with the names a and b and the type
      // int.
      for (const ParamItem& it : items) {
        if (!it.name) {
          // Only a plain identifier can be reread as a name. In "[]int, b int" the first entry
          // cannot, so the list is refused.
          if (it.type->kind != NodeKind::Ident) ErrorAt(listPos, "mixed named and unnamed parameters");
          pending.push_back(it.type);
          continue;
        }
        Node* f = ast_->New(NodeKind::Field);
        f->list = pending;
        f->list.push_back(it.name);
        f->x = it.type;
        pending.clear();
        fl->list.push_back(f);
      }
      // Names left over have no following type to share, as b in "a int, b".
      if (!pending.empty()) {
        ErrorAt(listPos, "mixed named and unnamed parameters");
      }
    } else {
      for (const ParamItem& it : items) {
        Node* f = ast_->New(NodeKind::Field);
        f->x = it.type;
        fl->list.push_back(f);
      }
    }
    return fl;
  }

  // Returns null when the function has no result. That works because TryIdentOrType consumes
  // nothing when no type starts at the current token, so the brace of a body is still there for
  // the caller. A single unparenthesised type is wrapped in a FieldList to match the parenthesised
  // form.
  Node* ParseResult() {
    if (tok_ == Token::LPAREN) return ParseParameters(false);
    Node* t = TryIdentOrType();
    if (!t) return nullptr;
    Node* fl = ast_->New(NodeKind::FieldList);
    Node* f = ast_->New(NodeKind::Field);
    f->x = t;
    fl->list.push_back(f);
    return fl;
  }

  void ParseSignature(Node* ft) {
    ft->z = ParseParameters(true);
    ft->w = ParseResult();
  }

  Node* ParseFuncType() {
    Node* ft = ast_->New(NodeKind::FuncType);
    ft->pos = Expect(Token::FUNC);
    ParseSignature(ft);
    return ft;
  }

  // Returns null, with no token consumed, if the current token cannot start a type. An error after
  // the first token still throws. The guard covers nested types such as "**T", since ParseType
  // leads back here for each level.
  Node* TryIdentOrType() {
    auto nest = Nest();
    switch (tok_) {
      case Token::IDENT: return ParseTypeName();
      case Token::LBRACK: return ParseArrayOrSliceType();
      case Token::STRUCT: return ParseStructType();
      case Token::MUL: {
        Node* s = ast_->New(NodeKind::StarExpr);
        s->pos = pos_;
        Next();
        s->x = ParseType();
        return s;
      }
      case Token::FUNC: return ParseFuncType();
      case Token::INTERFACE: return ParseInterfaceType();
      case Token::MAP: return ParseMapType();
      case Token::CHAN:
      case Token::ARROW: return ParseChanType();
      case Token::LPAREN: {
        Node* p = ast_->New(NodeKind::ParenExpr);
        p->pos = pos_;
        Next();
        p->x = ParseType();
        p->end = Expect(Token::RPAREN);
        return p;
      }
      default: return nullptr;
    }
  }

  // ---- blocks
  std::vector<Node*> ParseStmtList() {
    std::vector<Node*> list;
    // CASE and DEFAULT end the list as well as the brace, because switch and select clauses have
    // no braces of their own.
    while (tok_ != Token::CASE && tok_ != Token::DEFAULT && tok_ != Token::RBRACE &&
           tok_ != Token::END) {
      Pos start = pos_;
      // Recovery happens at the innermost list, so one bad statement loses only itself and later
      // ones are still checked. At the error limit the exception is passed on to end the whole
      // parse.
      try {
        Node* s = ParseStmt();
        if (s) list.push_back(s);
      } catch (const Bailout&) {
        if (errs_.errs.size() >= kMaxErrors) throw;
        SyncStmt(start);
      }
    }
    return list;
  }

  Node* ParseBody() {
    auto nest = Nest();
    Node* b = ast_->New(NodeKind::BlockStmt);
    b->pos = Expect(Token::LBRACE);
    b->list = ParseStmtList();
    b->end = ExpectClosing(Token::RBRACE, "block");
    return b;
  }

  Node* ParseBlockStmt() { return ParseBody(); }

  // ---- expressions
  Node* ParseFuncTypeOrLit() {
    Node* ft = ParseFuncType();
    // Without a brace this was only a function type, as in the conversion "func()(x)" or an
    // argument that names a type.
    if (tok_ != Token::LBRACE) return ft;
    // The body is a fresh context for composite literals. In an if header the level is -1, and
    // this raises it to 0 for the statements inside the literal.
    exprLev_++;
    Node* body = ParseBody();
    exprLev_--;
    Node* lit = ast_->New(NodeKind::FuncLit);
    lit->x = ft;
    lit->y = body;
    return lit;
  }

  // Takes just the first piece of an expression; selectors, indexes, calls and literal bodies are
  // added by ParsePrimaryExpr. Types are accepted too, since an argument or a conversion may begin
  // with one, as in "[]byte(s)".
  Node* ParseOperand() {
    switch (tok_) {
      case Token::IDENT: return ParseIdent();
      case Token::INT:
      case Token::FLOAT:
      case Token::IMAG:
      case Token::CHAR:
      case Token::STRING: {
        Node* n = ast_->New(NodeKind::BasicLit);
        n->pos = pos_;
        n->tok = tok_;
        n->name = lit_;
        Next();
        return n;
      }
      case Token::LPAREN: {
        Node* p = ast_->New(NodeKind::ParenExpr);
        p->pos = pos_;
        Next();
        // Parentheses remove the ambiguity of a brace in a statement header, so "if (T{1} == x) {"
        // reads T{1} as a literal.
        exprLev_++;
        p->x = ParseRhsOrType();
        exprLev_--;
        p->end = ExpectClosing(Token::RPAREN, "parenthesized expression");
        return p;
      }
      case Token::FUNC: return ParseFuncTypeOrLit();
      default: break;
    }
    if (Node* t = TryIdentOrType()) return t;
    ErrorExpected(pos_, "operand");
  }

  Node* ParseSelectorOrTypeAssertion(Node* x) {
    Next();  // '.'
    if (tok_ == Token::IDENT) {
      Node* sel = ast_->New(NodeKind::SelectorExpr);
      sel->x = x;
      sel->y = ParseIdent();
      return sel;
    }
    if (tok_ == Token::LPAREN) {
      Node* ta = ast_->New(NodeKind::TypeAssertExpr);
      ta->x = x;
      ta->pos2 = pos_;
      Next();
      if (tok_ == Token::TYPE) {
        // For ".(type)" the y child stays null, and ParseSwitchStmt recognises a type switch by
        // exactly that.
        Next();  // .(type)
      } else {
        ta->y = ParseType();
      }
      ta->end = Expect(Token::RPAREN);
      return ta;
    }
    ErrorExpected(pos_, "selector or type assertion");
  }

  Node* ParseIndexOrSlice(Node* x) {
    Pos lbrack = Expect(Token::LBRACK);
    if (tok_ == Token::RBRACK) ErrorExpected(pos_, "operand");
    exprLev_++;
    Node* index[3] = {nullptr, nullptr, nullptr};
    int ncolons = 0;
    std::vector<Node*> extra;
    if (tok_ != Token::COLON) index[0] = ParseRhsOrType();
    // Each colon moves to the next slot and an omitted operand leaves its slot null. For
    // "a[1:2:3]" the slots hold 1, 2 and 3 with two colons; for "a[:2]" the first is null and the
    // second is 2.
    while (tok_ == Token::COLON && ncolons < 2) {
      ncolons++;
      Next();
      if (tok_ != Token::COLON && tok_ != Token::RBRACK && tok_ != Token::END)
        index[ncolons] = ParseRhs();
    }
    // A comma without any colon means a list of type arguments. The first entry was already read
    // as an expression, and the later ones are read as types.
    if (ncolons == 0 && tok_ == Token::COMMA) {
      extra.push_back(index[0]);
      while (tok_ == Token::COMMA) {
        Next();
        if (tok_ == Token::RBRACK) break;
        extra.push_back(ParseType());
      }
    }
    exprLev_--;
    Pos rbrack = Expect(Token::RBRACK);
    if (ncolons > 0) {
      Node* s = ast_->New(NodeKind::SliceExpr);
      s->x = x;
      s->pos2 = lbrack;
      s->y = index[0];
      s->z = index[1];
      s->w = index[2];
      s->flag = ncolons == 2;
      s->end = rbrack;
      // The three-index form may leave out only the first operand. So "a[:2:3]" is accepted and
      // "a[1::3]" is refused for its missing middle index.
      if (s->flag) {
        if (!s->z) ErrorAt(rbrack, "middle index required in 3-index slice");
        if (!s->w) ErrorAt(rbrack, "final index required in 3-index slice");
      }
      return s;
    }
    if (!extra.empty()) {
      Node* il = ast_->New(NodeKind::IndexListExpr);
      il->x = x;
      il->pos2 = lbrack;
      il->list = extra;
      il->end = rbrack;
      return il;
    }
    Node* ix = ast_->New(NodeKind::IndexExpr);
    ix->x = x;
    ix->pos2 = lbrack;
    ix->y = index[0];
    ix->end = rbrack;
    return ix;
  }

  Node* ParseCallOrConversion(Node* fun) {
    Node* c = ast_->New(NodeKind::CallExpr);
    c->x = fun;
    c->pos2 = Expect(Token::LPAREN);
    exprLev_++;
    // pos3 doubles as the sign that "..." has been seen, which stops the loop because a spread
    // argument must be the last one. In "f(a, xs...)" it is set after the second argument.
    while (tok_ != Token::RPAREN && tok_ != Token::END && c->pos3 == 0) {
      c->list.push_back(ParseRhsOrType());
      if (tok_ == Token::ELLIPSIS) {
        c->pos3 = pos_;
        Next();
      }
      if (!AtComma("argument list", Token::RPAREN)) break;
      Next();
    }
    exprLev_--;
    c->end = ExpectClosing(Token::RPAREN, "argument list");
    return c;
  }

  // A literal nested in another may omit its type, so in "[][]int{{1}, {2}}" each inner brace
  // arrives here and gives a CompositeLit whose type child is null.
  Node* ParseValue() {
    if (tok_ == Token::LBRACE) return ParseLiteralValue(nullptr);
    return ParseExpr();
  }

  Node* ParseElement() {
    Node* x = ParseValue();
    if (tok_ == Token::COLON) {
      Node* kv = ast_->New(NodeKind::KeyValueExpr);
      kv->x = x;
      kv->pos2 = pos_;
      Next();
      kv->y = ParseValue();
      return kv;
    }
    return x;
  }

  Node* ParseLiteralValue(Node* type) {
    auto nest = Nest();
    Node* c = ast_->New(NodeKind::CompositeLit);
    c->x = type;
    c->pos2 = Expect(Token::LBRACE);
    // Elements are enclosed by braces, so a type name followed by a brace is again a literal here,
    // whatever the surrounding header says.
    exprLev_++;
    while (tok_ != Token::RBRACE && tok_ != Token::END) {
      c->list.push_back(ParseElement());
      if (!AtComma("composite literal", Token::RBRACE)) break;
      Next();
    }
    exprLev_--;
    c->end = ExpectClosing(Token::RBRACE, "composite literal");
    return c;
  }

  static bool IsTypeName(const Node* x) {
    if (x->kind == NodeKind::Ident) return true;
    if (x->kind == NodeKind::SelectorExpr) return x->x->kind == NodeKind::Ident;
    return false;
  }

  static bool IsLiteralType(const Node* x) {
    switch (x->kind) {
      case NodeKind::BadExpr:
      case NodeKind::Ident:
      case NodeKind::ArrayType:
      case NodeKind::StructType:
      case NodeKind::MapType:
        return true;
      case NodeKind::SelectorExpr: return x->x->kind == NodeKind::Ident;
      case NodeKind::IndexExpr:
      case NodeKind::IndexListExpr: return IsTypeName(x->x);
      default: return false;
    }
  }

  // Applies postfix operations in a loop, each wrapping the previous result, so "a.b(c)" becomes a
  // call whose function is the selector a.b. The tree gets deeper without any recursion here, so
  // the nesting guard does not see it.
  Node* ParsePrimaryExpr(Node* x) {
    if (!x) x = ParseOperand();
    for (;;) {
      switch (tok_) {
        case Token::PERIOD: x = ParseSelectorOrTypeAssertion(x); break;
        case Token::LBRACK: x = ParseIndexOrSlice(x); break;
        case Token::LPAREN: x = ParseCallOrConversion(x); break;
        case Token::LBRACE: {
          Node* t = x;
          while (t->kind == NodeKind::ParenExpr && t->x) t = t->x;
          // In a header such as "if x == T {" the level is negative and T is a plain name, so the
          // brace is left to open the body. A type like []int cannot be confused with an operand,
          // and its brace starts a literal even there.
          if (IsLiteralType(t) && (exprLev_ >= 0 || !IsTypeName(t))) {
            x = ParseLiteralValue(x);
            break;
          }
          return x;
        }
        default: return x;
      }
    }
  }

  // Operands of binary expressions and the contents of parentheses all pass through here, so the
  // guard in this method also bounds constructs like "((((x))))" and "!!!!x".
  Node* ParseUnaryExpr() {
    auto nest = Nest();
    switch (tok_) {
      case Token::ADD: case Token::SUB: case Token::NOT: case Token::XOR: case Token::AND:
      case Token::TILDE: {
        Node* u = ast_->New(NodeKind::UnaryExpr);
        u->pos = pos_;
        u->tok = tok_;
        Next();
        u->x = ParseUnaryExpr();
        return u;
      }
      case Token::ARROW: {
        Pos arrow = pos_;
        Next();
        if (tok_ == Token::CHAN) {
          // <-chan T
          Node* t = ParseChanType();
          // The arrow was consumed before ParseChanType ran, so for "<-chan int" that method
          // yields a channel that begins at chan. The start and the direction are set here.
          t->pos = arrow;
          t->pos2 = arrow;
          t->flag = false;
          t->flag2 = true;
          return t;
        }
        Node* u = ast_->New(NodeKind::UnaryExpr);
        u->pos = arrow;
        u->tok = Token::ARROW;
        u->x = ParseUnaryExpr();
        return u;
      }
      case Token::MUL: {
        Node* s = ast_->New(NodeKind::StarExpr);
        s->pos = pos_;
        Next();
        s->x = ParseUnaryExpr();
        return s;
      }
      default: return ParsePrimaryExpr(nullptr);
    }
  }

  // Precedence climbing: only operators binding at least as tightly as prec1 are taken. In "a + b
  // * c - d", the right side of "+" is parsed with minimum 5 and takes b * c, then stops at "-"
  // because 4 is less than 5. The loop then makes (a + b * c) - d.
  Node* ParseBinaryExpr(int prec1) {
    Node* x = ParseUnaryExpr();
    for (;;) {
      int oprec = Precedence(tok_);
      if (oprec < prec1) return x;
      Node* b = ast_->New(NodeKind::BinaryExpr);
      b->x = x;
      b->pos2 = pos_;
      b->tok = tok_;
      Next();
      // The added 1 makes operators of equal rank group to the left: in "a - b - c" the inner call
      // refuses the second "-" and returns b, and the loop wraps a - b.
      b->y = ParseBinaryExpr(oprec + 1);
      x = b;
    }
  }

  Node* ParseExpr() { return ParseBinaryExpr(1); }
  Node* ParseRhs() { return ParseExpr(); }
  Node* ParseRhsOrType() { return ParseExpr(); }

  // ---- statements
  enum class Mode { Basic, LabelOk, RangeOk };

  // Parses a statement without its terminating semicolon, which the caller handles because headers
  // and clauses end differently. The mode says whether a label or a range clause is allowed here;
  // isRange may be null when the caller does not allow ranges.
  Node* ParseSimpleStmt(Mode mode, bool* isRange) {
    if (isRange) *isRange = false;
    if (mode == Mode::RangeOk && tok_ == Token::RANGE) {
      // for range x
      Pos p = pos_;
      Next();
      // A range clause travels as an AssignStmt whose single right side is a UnaryExpr with RANGE.
      // ParseForStmt takes it apart again, so this shape must match what is read there.
      Node* a = ast_->New(NodeKind::AssignStmt);
      a->pos2 = p;
      a->tok = Token::ILLEGAL;
      Node* u = ast_->New(NodeKind::UnaryExpr);
      u->pos = p;
      u->tok = Token::RANGE;
      u->x = ParseRhs();
      a->list2.push_back(u);
      if (isRange) *isRange = true;
      return a;
    }
    std::vector<Node*> x = ParseExprList();
    switch (tok_) {
      case Token::DEFINE: case Token::ASSIGN: case Token::ADD_ASSIGN: case Token::SUB_ASSIGN:
      case Token::MUL_ASSIGN: case Token::QUO_ASSIGN: case Token::REM_ASSIGN:
      case Token::AND_ASSIGN: case Token::OR_ASSIGN: case Token::XOR_ASSIGN:
      case Token::SHL_ASSIGN: case Token::SHR_ASSIGN: case Token::AND_NOT_ASSIGN: {
        Node* a = ast_->New(NodeKind::AssignStmt);
        a->list = x;
        a->pos2 = pos_;
        a->tok = tok_;
        Next();
        // Only ":=" and "=" may introduce a range. After another operator, such as "+=", the word
        // range reaches ParseExprList and is refused as an operand.
        if (mode == Mode::RangeOk && tok_ == Token::RANGE &&
            (a->tok == Token::DEFINE || a->tok == Token::ASSIGN)) {
          Pos p = pos_;
          Next();
          Node* u = ast_->New(NodeKind::UnaryExpr);
          u->pos = p;
          u->tok = Token::RANGE;
          u->x = ParseRhs();
          a->list2.push_back(u);
          if (isRange) *isRange = true;
        } else {
          a->list2 = ParseExprList();
        }
        return a;
      }
      default: break;
    }
    // Several expressions make sense only on the left of an assignment, and that case has already
    // returned.
    if (x.size() > 1) {
      ErrorExpected(StartPos(x[0]), "1 expression");
    }
    switch (tok_) {
      case Token::COLON:
        // In the other modes the colon is left in place, because in a select clause such as "case
        // x:" it belongs to the clause.
        if (mode == Mode::LabelOk && x[0]->kind == NodeKind::Ident) {
          Node* l = ast_->New(NodeKind::LabeledStmt);
          l->x = x[0];
          l->pos2 = pos_;
          Next();
          l->y = ParseStmt();
          return l;
        }
        break;
      case Token::ARROW: {
        Node* s = ast_->New(NodeKind::SendStmt);
        s->x = x[0];
        s->pos2 = pos_;
        Next();
        s->y = ParseExpr();
        return s;
      }
      case Token::INC:
      case Token::DEC: {
        Node* s = ast_->New(NodeKind::IncDecStmt);
        s->x = x[0];
        s->pos2 = pos_;
        s->tok = tok_;
        Next();
        return s;
      }
      default: break;
    }
    Node* e = ast_->New(NodeKind::ExprStmt);
    e->x = x[0];
    return e;
  }

  Node* ParseCallExprFor(const char* callType) {
    Node* x = ParseRhsOrType();
    Node* t = x;
    while (t->kind == NodeKind::ParenExpr && t->x) t = t->x;
    // Parentheses are looked through for the check but kept in the result, so "defer (f())" passes
    // and "defer f" is refused.
    if (t->kind != NodeKind::CallExpr) {
      ErrorAt(StartPos(x), fmt::format("expression in {} must be function call", callType));
    }
    return x;
  }

  Node* ParseGoOrDefer(NodeKind k, const char* what) {
    Node* s = ast_->New(k);
    s->pos = pos_;
    Next();
    s->x = ParseCallExprFor(what);
    ExpectSemi();
    return s;
  }

  Node* ParseReturnStmt() {
    Node* r = ast_->New(NodeKind::ReturnStmt);
    r->pos = Expect(Token::RETURN);
    if (tok_ != Token::SEMICOLON && tok_ != Token::RBRACE) r->list = ParseExprList();
    ExpectSemi();
    return r;
  }

  Node* ParseBranchStmt(Token t) {
    Node* b = ast_->New(NodeKind::BranchStmt);
    b->pos = Expect(t);
    b->tok = t;
    // The label is optional. A name after fallthrough is not read here, so ExpectSemi rejects it.
    if (t != Token::FALLTHROUGH && tok_ == Token::IDENT) b->x = ParseIdent();
    ExpectSemi();
    return b;
  }

  // Takes the expression out of a header statement that has to be a condition or a tag. Null
  // passes through, since a for or switch header may omit it; any other kind of statement is an
  // error, so "if x = 1 {" reports an assignment where a boolean expression was expected.
  Node* MakeExpr(Node* s, const char* want) {
    if (!s) return nullptr;
    if (s->kind == NodeKind::ExprStmt) return s->x;
    const char* found = "simple statement";
    if (s->kind == NodeKind::AssignStmt) found = "assignment";
    ErrorAt(StartPos(s), fmt::format("expected {}, found {}", want, found));
  }

  Node* ParseIfStmt() {
    // An else-if calls this method directly and not through ParseStmt, so a long chain needs its
    // own guard here.
    auto nest = Nest();
    Node* n = ast_->New(NodeKind::IfStmt);
    n->pos = Expect(Token::IF);
    // header
    if (tok_ == Token::LBRACE) ErrorAt(pos_, "missing condition in if statement");
    int prevLev = exprLev_;
    // Set to -1, not merely lowered by one, so that the header is negative at any outer level
    // while a single pair of parentheses brings it back to 0. The old level is restored before the
    // body is parsed.
    exprLev_ = -1;
    Node* init = nullptr;
    Node* cond = nullptr;
    if (tok_ != Token::SEMICOLON) init = ParseSimpleStmt(Mode::Basic, nullptr);
    if (tok_ == Token::SEMICOLON) {
      Pos semi = pos_;
      // Has to be read before Next, which overwrites lit_. It separates a brace placed on its own
      // line from a header that ends in a typed semicolon with no condition.
      bool newline = lit_ == "\n";
      Next();
      if (tok_ != Token::LBRACE) {
        cond = MakeExpr(ParseSimpleStmt(Mode::Basic, nullptr), "boolean expression");
      } else if (newline) {
        ErrorAt(semi, "unexpected newline, expected { after if clause");
      } else {
        ErrorAt(pos_, "missing condition in if statement");
      }
    } else {
      // Without a semicolon the single statement was the condition and not an initialiser, so it
      // changes places.
      cond = MakeExpr(init, "boolean expression");
      init = nullptr;
    }
    exprLev_ = prevLev;
    n->x = init;
    n->y = cond;
    n->z = ParseBlockStmt();
    if (tok_ == Token::ELSE) {
      Next();
      if (tok_ == Token::IF) {
        // The inner call has already consumed the semicolon that ends the whole chain, so this
        // branch returns without asking for another.
        n->w = ParseIfStmt();
        return n;
      }
      if (tok_ == Token::LBRACE) {
        n->w = ParseBlockStmt();
        ExpectSemi();
        return n;
      }
      ErrorExpected(pos_, "if statement or block");
    }
    ExpectSemi();
    return n;
  }

  Node* ParseCaseClause(bool comm) {
    Node* c = ast_->New(comm ? NodeKind::CommClause : NodeKind::CaseClause);
    c->pos = pos_;
    if (tok_ == Token::CASE) {
      Next();
      if (comm) {
        // Communication clauses hold a statement: "case v := <-ch:" gives an AssignStmt, "case ch
        // <- v:" a SendStmt and "case <-ch:" an ExprStmt.
        c->x = ParseSimpleStmt(Mode::Basic, nullptr);
      } else {
        c->list = ParseExprList();
      }
    } else {
      Expect(Token::DEFAULT);
    }
    c->pos2 = Expect(Token::COLON);
    c->list2 = ParseStmtList();
    return c;
  }

  Node* ParseSwitchStmt() {
    Pos sw = Expect(Token::SWITCH);
    Node* s1 = nullptr;
    Node* s2 = nullptr;
    if (tok_ != Token::LBRACE) {
      int prevLev = exprLev_;
      exprLev_ = -1;
      if (tok_ != Token::SEMICOLON) s2 = ParseSimpleStmt(Mode::Basic, nullptr);
      if (tok_ == Token::SEMICOLON) {
        Next();
        // What was read first proves to be the initialiser once a semicolon follows. In "switch x
        // := f(); x {" s1 becomes the assignment and s2 the tag x; with nothing after the
        // semicolon, s2 stays null.
        s1 = s2;
        s2 = nullptr;
        if (tok_ != Token::LBRACE) s2 = ParseSimpleStmt(Mode::Basic, nullptr);
      }
      exprLev_ = prevLev;
    }
    bool typeSwitch = false;
    if (s2) {
      Node* e = nullptr;
      if (s2->kind == NodeKind::ExprStmt) e = s2->x;
      // Covers "switch v := x.(type)", where the assertion is the only value on the right side of
      // the assignment.
      if (s2->kind == NodeKind::AssignStmt && s2->list2.size() == 1) e = s2->list2[0];
      typeSwitch = e && e->kind == NodeKind::TypeAssertExpr && !e->y;
    }
    Node* body = ast_->New(NodeKind::BlockStmt);
    body->pos = Expect(Token::LBRACE);
    while (tok_ == Token::CASE || tok_ == Token::DEFAULT) body->list.push_back(ParseCaseClause(false));
    body->end = Expect(Token::RBRACE);
    ExpectSemi();
    Node* n = ast_->New(typeSwitch ? NodeKind::TypeSwitchStmt : NodeKind::SwitchStmt);
    n->pos = sw;
    n->x = s1;
    // A type switch keeps the whole statement, so that the name bound by "v := x.(type)" is not
    // lost. An ordinary switch keeps only the expression.
    n->y = typeSwitch ? s2 : MakeExpr(s2, "switch expression");
    n->z = body;
    return n;
  }

  Node* ParseSelectStmt() {
    Node* n = ast_->New(NodeKind::SelectStmt);
    n->pos = Expect(Token::SELECT);
    Node* body = ast_->New(NodeKind::BlockStmt);
    body->pos = Expect(Token::LBRACE);
    while (tok_ == Token::CASE || tok_ == Token::DEFAULT) body->list.push_back(ParseCaseClause(true));
    body->end = Expect(Token::RBRACE);
    ExpectSemi();
    n->z = body;
    return n;
  }

  Node* ParseForStmt() {
    Pos forPos = Expect(Token::FOR);
    Node* s1 = nullptr;
    Node* s2 = nullptr;
    Node* s3 = nullptr;
    bool isRange = false;
    if (tok_ != Token::LBRACE) {
      int prevLev = exprLev_;
      exprLev_ = -1;
      if (tok_ != Token::SEMICOLON) s2 = ParseSimpleStmt(Mode::RangeOk, &isRange);
      if (!isRange && tok_ == Token::SEMICOLON) {
        Next();
        // The first statement moves to the initialiser slot once a semicolon shows the three-part
        // form. For "for i := 0; i < n; i++ {" this gives s1 as i := 0, s2 as i < n and s3 as i++.
        s1 = s2;
        s2 = nullptr;
        if (tok_ != Token::SEMICOLON) s2 = ParseSimpleStmt(Mode::Basic, nullptr);
        // The second semicolon is required even if the post statement is empty, so "for i := 0; i
        // < n {" is refused at the brace.
        if (tok_ != Token::SEMICOLON) ErrorExpected(pos_, "';'");
        Next();
        if (tok_ != Token::LBRACE) s3 = ParseSimpleStmt(Mode::Basic, nullptr);
      }
      exprLev_ = prevLev;
    }
    Node* body = ParseBlockStmt();
    ExpectSemi();
    if (isRange) {
      Node* r = ast_->New(NodeKind::RangeStmt);
      r->pos = forPos;
      Node* as = s2;
      if (as->list.size() > 2) ErrorExpected(StartPos(as->list[0]), "at most 2 expressions");
      // For "for k, v := range m" x is k, y is v and w is m, the operand inside the RANGE node.
      // With no variables, as in "for range m", pos2 is 0 and tok is ILLEGAL.
      if (!as->list.empty()) r->x = as->list[0];
      if (as->list.size() > 1) r->y = as->list[1];
      r->pos2 = as->list.empty() ? 0 : as->pos2;
      r->tok = as->list.empty() ? Token::ILLEGAL : as->tok;
      r->w = as->list2[0]->x;
      r->z = body;
      return r;
    }
    Node* f = ast_->New(NodeKind::ForStmt);
    f->pos = forPos;
    f->x = s1;
    f->y = MakeExpr(s2, "boolean or range expression");
    f->w = s3;
    f->z = body;
    return f;
  }

  // Consumes the terminating semicolon too, except where a closing brace or parenthesis stands in
  // for it. The guard counts nested blocks as well as stacked labels, which recurse through
  // ParseSimpleStmt.
  Node* ParseStmt() {
    auto nest = Nest();
    switch (tok_) {
      case Token::CONST:
      case Token::TYPE:
      case Token::VAR: {
        Node* d = ast_->New(NodeKind::DeclStmt);
        d->x = ParseGenDecl(tok_);
        return d;
      }
      case Token::IDENT: case Token::INT: case Token::FLOAT: case Token::IMAG: case Token::CHAR:
      case Token::STRING: case Token::FUNC: case Token::LPAREN: case Token::LBRACK:
      case Token::STRUCT: case Token::MAP: case Token::CHAN: case Token::INTERFACE:
      case Token::ADD: case Token::SUB: case Token::MUL: case Token::AND: case Token::XOR:
      case Token::ARROW: case Token::NOT: {
        Node* s = ParseSimpleStmt(Mode::LabelOk, nullptr);
        // The statement behind a label came from ParseStmt and has already dealt with its own
        // semicolon.
        if (s->kind != NodeKind::LabeledStmt) ExpectSemi();
        return s;
      }
      case Token::GO: return ParseGoOrDefer(NodeKind::GoStmt, "go");
      case Token::DEFER: return ParseGoOrDefer(NodeKind::DeferStmt, "defer");
      case Token::RETURN: return ParseReturnStmt();
      case Token::BREAK:
      case Token::CONTINUE:
      case Token::GOTO:
      case Token::FALLTHROUGH: return ParseBranchStmt(tok_);
      case Token::LBRACE: {
        Node* b = ParseBlockStmt();
        ExpectSemi();
        return b;
      }
      case Token::IF: return ParseIfStmt();
      case Token::SWITCH: return ParseSwitchStmt();
      case Token::SELECT: return ParseSelectStmt();
      case Token::FOR: return ParseForStmt();
      case Token::SEMICOLON: {
        Node* e = ast_->New(NodeKind::EmptyStmt);
        e->pos = pos_;
        // True when the semicolon came from a line end and not from a typed ";".
        e->flag = lit_ == "\n";
        Next();
        return e;
      }
      // Reached for a label directly before the end of a block, as in "L: }", since ParseStmtList
      // itself stops at a brace. The brace is not consumed, because the block still needs it.
      case Token::RBRACE: {
        Node* e = ast_->New(NodeKind::EmptyStmt);
        e->pos = pos_;
        e->flag = true;
        return e;
      }
      default: ErrorExpected(pos_, "statement");
    }
  }

  // ---- declarations
  Node* ParseImportItem() {
    Node* s = ast_->New(NodeKind::ImportItem);
    if (tok_ == Token::PERIOD) {
      Node* id = ast_->New(NodeKind::Ident);
      id->pos = pos_;
      id->name = ".";
      Next();
      s->x = id;
    } else if (tok_ == Token::IDENT) {
      s->x = ParseIdent();
    }
    if (tok_ != Token::STRING) ErrorAt(pos_, "missing import path");
    Node* path = ast_->New(NodeKind::BasicLit);
    path->pos = pos_;
    path->tok = tok_;
    path->name = lit_;
    Next();
    s->y = path;
    ExpectSemi();
    return s;
  }

  Node* ParseValueItem(Token keyword) {
    Node* s = ast_->New(NodeKind::ValueItem);
    Pos itemPos = pos_;
    s->list = ParseIdentList();
    // A type is present unless the names are followed directly by a value or by the end of the
    // item.
    if (tok_ != Token::ASSIGN && tok_ != Token::SEMICOLON && tok_ != Token::RPAREN) {
      s->x = ParseType();
    }
    if (tok_ == Token::ASSIGN) {
      Next();
      s->list2 = ParseExprList();
    }
    ExpectSemi();
    // A constant in a group may have neither type nor value, such as the second name in "const ( a
    // = 1; b )". A variable needs at least one of them.
    if (keyword == Token::VAR && !s->x && s->list2.empty()) {
      ErrorAt(itemPos, "missing variable type or initialization");
    }
    return s;
  }

  Node* ParseTypeItem() {
    Node* s = ast_->New(NodeKind::TypeItem);
    s->x = ParseIdent();
    if (tok_ == Token::ASSIGN) {
      // Recording the "=" is what marks "type A = B" as an alias as opposed to a new type.
      s->pos2 = pos_;
      Next();
    }
    s->y = ParseType();
    ExpectSemi();
    return s;
  }

  Node* ParseItem(Token keyword) {
    switch (keyword) {
      case Token::IMPORT: return ParseImportItem();
      case Token::TYPE: return ParseTypeItem();
      default: return ParseValueItem(keyword);
    }
  }

  // Handles both "var x int" and the parenthesised form. The items consume their own semicolons,
  // so only the group needs a further ExpectSemi; pos2 is set only for a group.
  Node* ParseGenDecl(Token keyword) {
    Node* d = ast_->New(NodeKind::GenDecl);
    d->tok = keyword;
    d->pos = Expect(keyword);
    if (tok_ == Token::LPAREN) {
      d->pos2 = pos_;
      Next();
      while (tok_ != Token::RPAREN && tok_ != Token::END) d->list.push_back(ParseItem(keyword));
      d->end = Expect(Token::RPAREN);
      ExpectSemi();
    } else {
      d->list.push_back(ParseItem(keyword));
    }
    return d;
  }

  Node* ParseFuncDecl() {
    Node* d = ast_->New(NodeKind::FuncDecl);
    Node* ft = ast_->New(NodeKind::FuncType);
    ft->pos = Expect(Token::FUNC);
    // A parenthesis before the name can only be a receiver list, which makes this a method;
    // without one, x is not set.
    if (tok_ == Token::LPAREN) d->x = ParseParameters(false);
    d->y = ParseIdent();
    ParseSignature(ft);
    d->z = ft;
    // The body is optional: a declaration that stops after its signature is accepted here and
    // leaves w unset.
    if (tok_ == Token::LBRACE) {
      exprLev_++;
      d->w = ParseBody();
      exprLev_--;
    }
    ExpectSemi();
    return d;
  }

  Node* ParseDecl() {
    switch (tok_) {
      case Token::IMPORT:
      case Token::CONST:
      case Token::TYPE:
      case Token::VAR: return ParseGenDecl(tok_);
      case Token::FUNC: return ParseFuncDecl();
      default: ErrorExpected(pos_, "declaration");
    }
  }

  const File& file_;
  Scanner scanner_;
  AST* ast_;
  // Current number of live Nest guards.
  int nest_ = 0;
  Pos pos_ = 0;
  Token tok_ = Token::ILLEGAL;
  // Text of the current token. For a semicolon produced by a line end it is "\n", which several
  // error messages depend on.
  std::string lit_;
  // Zero or more where a type name followed by "{" starts a composite literal, negative in an if,
  // switch or for header, where that brace opens the body. Brackets, parentheses and literal
  // braces raise it while their contents are parsed.
  int exprLev_ = 0;
};

// The first node (in depth-first order) lying deeper than kMaxNesting, or
// null. Iterative, so it cannot itself run out of stack.
const Node* TooDeep(const AST& ast) {
  std::vector<std::pair<const Node*, int>> stack;
  for (auto it = ast.Decls.rbegin(); it != ast.Decls.rend(); ++it) stack.emplace_back(*it, 1);
  while (!stack.empty()) {
    // Copied out as values, because pop_back destroys the element and a reference to it would
    // dangle.
    auto [n, d] = stack.back();
    stack.pop_back();
    if (!n) continue;
    if (d > kMaxNesting) return n;
    // Children are pushed in reverse so that they are popped as list, list2, x, y, z, w. Unset
    // children go on the stack as null and are dropped when popped.
    for (const Node* c : {n->w, n->z, n->y, n->x}) stack.emplace_back(c, d + 1);
    for (auto it = n->list2.rbegin(); it != n->list2.rend(); ++it) stack.emplace_back(*it, d + 1);
    for (auto it = n->list.rbegin(); it != n->list.rend(); ++it) stack.emplace_back(*it, d + 1);
  }
  return nullptr;
}

}  // namespace

// Yields either a complete tree or the full error list, never both: after any error the partly
// filled tree is destroyed on return.
base::Result<std::unique_ptr<AST>> ParseFile(const File& file, std::string_view src) {
  auto ast = std::make_unique<AST>();
  ErrorList errs;
  {
    Parser p(file, src, ast.get());
    try {
      p.ParseFileBody();
    } catch (const Bailout&) {
    }
    // Placed after the handler so that the errors are collected however parsing ended.
    errs = std::move(p.errs_);
  }
  // The depth check matters only for a tree that would be returned, so it is skipped when there
  // are errors already.
  if (errs.errs.empty()) {
    if (const Node* deep = TooDeep(*ast)) {
      errs.errs.push_back({file.PositionOf(StartPos(deep)), "exceeded max nesting depth"});
    }
  }
  if (!errs.errs.empty()) {
    // Errors are not recorded in source order, since some checks run late and point back, such as
    // the one on range variables after the loop body. A stable sort keeps errors at the same
    // offset in the order in which they were found.
    std::stable_sort(errs.errs.begin(), errs.errs.end(),
                     [](const SyntaxError& a, const SyntaxError& b) {
                       return a.Pos.Offset < b.Pos.Offset;
                     });
    // Built in a statement of its own because the next line moves errs away.
    std::string msg = errs.String();
    return base::Error::WithPayload(std::move(errs), std::move(msg));
  }
  return ast;
}

}  // namespace ruvo::shader::syntax
