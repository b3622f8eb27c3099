// The front end's internal state: one compilation's scopes, functions and
// errors, and the lowering operations over the syntax tree.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ruvo/internal/shader/shader.h"
#include "ruvo/internal/shader/syntax/syntax.h"
#include "ruvo/internal/shaderir/shaderir.h"

namespace ruvo::shader {

namespace ir = shaderir;
namespace constant = shaderir::constant;
using ir::Value;
using syntax::Node;
using syntax::NodeKind;
using syntax::Pos;
using syntax::Token;

// A variable is identified by its place in Block::vars, so entries must not be removed or
// reordered while expressions refer to them. Temporaries have an empty name.
struct Variable {
  std::string name;
  ir::Type typ;
  bool forLoopCounter = false;
};

// Has no storage in the lowered program: parseIdent copies the value into each expression that
// names it.
struct Constant {
  std::string name;
  ir::Type typ;
  Value value;
};

// Calls refer to a function by its position in CompileState::funcs. Arguments are checked against
// the parameter and return types kept in ir.
struct Function {
  std::string name;
  Pos pos = 0;
  ir::Func ir;
};

// One lexical scope.
struct Block {
  std::vector<Variable> vars;
  // Maps a position in vars to a source position. findLocalVariable erases an entry when the
  // variable is read, so what is left was never used.
  std::map<int, Pos> unusedVars;
  std::vector<Constant> consts;
  // Not owned, and null for the outermost scope. The enclosing Block must outlive this one,
  // because lookups and index counting follow the link.
  Block* outer = nullptr;
  bool loop = false;
  // Shared, so the lowered block can live on after the scope is gone. Copying a Block shares it
  // instead of duplicating it.
  std::shared_ptr<ir::Block> ir = std::make_shared<ir::Block>();

  int totalLocalVariableCount() const;
  // Flat index, type, found.
  std::tuple<int, ir::Type, bool> findLocalVariable(const std::string& name, bool markUsed);
  const Constant* findConstant(const std::string& name) const;
};

// What parseExpr yields.
struct ExprResult {
  // Usually one value. A call to a function with out-params yields one for each, and discard
  // yields none, so users that need a single value check the size first.
  std::vector<ir::Expr> exprs;
  std::vector<ir::Type> types;
  // Statements that must run before exprs are read, such as the assignments that fill an array
  // literal. Whoever uses the values has to emit these first, in order.
  std::vector<ir::Stmt> stmts;
  // The expression code passes a false on without adding a second error.
  bool ok = false;
};

using Stmts = std::vector<ir::Stmt>;

// The function whose body is being lowered.
struct FuncDesc {
  std::string name;
  std::vector<Variable> inParams;
  std::vector<Variable> outParams;
  ir::Type returnType;
};

struct FuncParams {
  std::vector<Variable> inParams;
  std::vector<Variable> outParams;
  ir::Type returnType;
};

class CompileState {
 public:
  // Keeps a reference and a view, so both the file and the source text must outlive this object.
  CompileState(const syntax::File& fs, std::string_view src) : fs(fs), src(src) {}

  const syntax::File& fs;
  std::string_view src;
  int internalRegionStart = 0;
  int internalRegionEnd = 0;
  std::string vertexEntry;
  // Compared with the name of the function being lowered, to limit discard and frontfacing to this
  // entry point.
  std::string fragmentEntry;
  Pos vertexEntryPos = 0;
  Pos fragmentEntryPos = 0;
  // UniformNames and Uniforms are parallel lists; a uniform's index is its position in both.
  ir::Program ir;
  std::vector<Function> funcs;
  Block global;
  std::vector<CompileError> errs;

  // For mistakes in the shader source. Broken assumptions of the compiler itself, such as a lookup
  // of an empty name, go to ir::Fatal instead.
  void addError(Pos pos, std::string msg);

  // driver and declarations (shader.cpp)
  void parseInternalRegion();
  bool inInternalRegion(Pos pos) const;
  bool checkPackageLevelNames(const syntax::AST& f);
  void parse(syntax::AST& f);
  std::pair<Stmts, bool> parseDecl(Block& b, const std::string& fname, Node* d);
  bool parseVariable(Block& b, const std::string& fname, Node* item, std::vector<Variable>* vars,
                     std::vector<ir::Expr>* inits, Stmts* stmts);
  bool parseConstant(Block& b, const std::string& fname, Node* item, std::vector<Constant>* out);
  FuncParams parseFuncParams(Block& b, const std::string& fname, Node* d);
  std::pair<Function, bool> parseFunc(Block& b, Node* d);
  bool checkIntConstRange(Pos pos, const Value& v);
  bool checkUintConstRange(Pos pos, const Value& v);
  void checkRecursiveCalls();

  // names (bridge.cpp)
  std::tuple<ir::Expr, ir::Type, bool> parseIdent(Block& b, const Node* id, bool markLocalVariableUsed);
  std::pair<ir::Expr, bool> parseCallee(Block& b, const Node* e);
  const Function* userFunction(const Node* callExpr) const;

  // expressions (expr.cpp)
  ExprResult parseExpr(Block& b, const std::string& fname, Node* e, bool markLocalVariableUsed);
  // Yields a count from 0 to 65536, or false after reporting an error.
  std::pair<uint64_t, bool> shiftCount(Pos pos, Token op, const Value& c);

  // types and compatibility (type.cpp)
  std::pair<ir::Type, bool> parseType(Block& b, const std::string& fname, Node* e);
  // The length is passed in because [...]T takes it from the number of elements in the literal,
  // which the type node alone doesn't tell.
  std::pair<ir::Type, bool> parseArrayType(Block& b, const std::string& fname, Node* e, int64_t length);
  bool forceToInt(const Node* node, ir::Expr* e);
  // Takes a pointer so that the caller goes on with the converted constant, as parseIndex does for
  // its range check.
  bool forceToIntAt(Pos pos, ir::Expr* e);
  bool checkLocalVariableType(Pos pos, const ir::Type& t);

  // statements (stmt.cpp)
  std::pair<std::unique_ptr<Block>, bool> parseBlock(Block* outer, const FuncDesc& fn,
                                                     const std::vector<Node*>& stmts, bool checkUnused);
  std::pair<Stmts, bool> parseStmt(Block& b, const FuncDesc& fn, Node* s);
  std::pair<Stmts, bool> assign(Block& b, const std::string& fname, Pos pos,
                                const std::vector<Node*>& lhs, const std::vector<Node*>& rhs,
                                bool define);
  bool checkAssignmentTarget(Pos pos, const ir::Expr& e);
  std::pair<Stmts, bool> parseFor(Block& b, const FuncDesc& fn, Node* s);
  std::pair<Stmts, bool> parseForRange(Block& b, const FuncDesc& fn, Node* s);

  // constant typing (unsigned.cpp)
  bool typeConsts(Pos pos, Block& b, Stmts& stmts, const ir::Type& returnType);

 private:
  ExprResult parseUnary(Block& b, const std::string& fname, Node* e, bool mark);
  ExprResult parseBinary(Block& b, const std::string& fname, Node* e, bool mark);
  // Lowers the arguments, resolves the callee and hands both to parseBuiltinCall or parseUserCall.
  ExprResult parseCall(Block& b, const std::string& fname, Node* e, bool mark);
  ExprResult parseSelector(Block& b, const std::string& fname, Node* e, bool mark);
  ExprResult parseIndex(Block& b, const std::string& fname, Node* e, bool mark);
  ExprResult parseCompositeLit(Block& b, const std::string& fname, Node* e, bool mark);
  // The arguments come by value because their constants and types are rewritten in place before
  // they go into the call. argPos has one entry for each value, also where one nested call
  // supplied several.
  ExprResult parseBuiltinCall(Block& b, const std::string& fname, Node* call, const ir::Expr& callee,
                              ExprResult args, const std::vector<Pos>& argPos);
  ExprResult parseUserCall(Block& b, Node* call, const ir::Expr& callee, ExprResult args,
                           const std::vector<Pos>& argPos);
  std::pair<Stmts, bool> parseReturn(Block& b, const FuncDesc& fn, Node* s);
  std::pair<Stmts, bool> parseIf(Block& b, const FuncDesc& fn, Node* s);
  std::pair<Stmts, bool> parseCompoundAssign(Block& b, const std::string& fname, Node* s);
  std::pair<Stmts, bool> parseIncDec(Block& b, const std::string& fname, Node* s);
  std::pair<Stmts, bool> parseExprStmt(Block& b, const std::string& fname, Node* s);
};

// Shared rules (type.cpp).
ir::Type toDefaultType(const Value& c);
// The constant is needed because an untyped one has type None, which alone would say little in a
// message.
std::string typeString(const ir::Type& t, const Value& c);
// The target comes first. The expression is passed too, since a constant may fit where its type
// alone would not decide it.
bool canAssign(const ir::Type& target, const ir::Type& source, const ir::Expr& e);
// parseBinary asks this before it knows that the divisor is constant, so an empty Value has to
// give false.
bool isConstZero(const Value& c);
bool canTruncateToInteger(const Value& c);
bool canTruncateToFloat(const Value& c);
std::string ordinal(int n);
// The index counts from zero, the text from one: index 1 of 3 reads "the 2nd argument to f".
std::string argumentName(const std::string& fname, int index, int count);
// Writes *index only when it returns true.
bool isTextureName(std::string_view name, uint64_t* index);

// Constructor checks: empty when accepted, else the message.
std::string checkArgsForBoolBuiltinFunc(const std::vector<ir::Expr>& args, const std::vector<ir::Type>& types);
std::string checkArgsForIntBuiltinFunc(const std::vector<ir::Expr>& args, const std::vector<ir::Type>& types);
std::string checkArgsForUintBuiltinFunc(const std::vector<ir::Expr>& args, const std::vector<ir::Type>& types);
std::string checkArgsForFloatBuiltinFunc(const std::vector<ir::Expr>& args, const std::vector<ir::Type>& types);
// The number of components n comes from the last character of the constructor's name, so vec3
// passes 3.
std::string checkArgsForVecBuiltinFunc(int n, const std::vector<ir::Expr>& args, const std::vector<ir::Type>& types);
std::string checkArgsForIVecBuiltinFunc(int n, const std::vector<ir::Expr>& args, const std::vector<ir::Type>& types);
std::string checkArgsForUVecBuiltinFunc(int n, const std::vector<ir::Expr>& args, const std::vector<ir::Type>& types);
std::string checkArgsForMatBuiltinFunc(int n, const std::vector<ir::Expr>& args, const std::vector<ir::Type>& types);
// Declares one fixed-size check with the common signature; undefined again below so that the name
// doesn't leak into including files.
#define RUVO_SHADER_CHECK(name) \
  std::string name(const std::vector<ir::Expr>& args, const std::vector<ir::Type>& types);
RUVO_SHADER_CHECK(checkArgsForVec2BuiltinFunc)
RUVO_SHADER_CHECK(checkArgsForVec3BuiltinFunc)
RUVO_SHADER_CHECK(checkArgsForVec4BuiltinFunc)
RUVO_SHADER_CHECK(checkArgsForIVec2BuiltinFunc)
RUVO_SHADER_CHECK(checkArgsForIVec3BuiltinFunc)
RUVO_SHADER_CHECK(checkArgsForIVec4BuiltinFunc)
RUVO_SHADER_CHECK(checkArgsForMat2BuiltinFunc)
RUVO_SHADER_CHECK(checkArgsForMat3BuiltinFunc)
RUVO_SHADER_CHECK(checkArgsForMat4BuiltinFunc)
#undef RUVO_SHADER_CHECK

inline ir::Expr MakeConst(Value v) {
  // Leaves Unsigned alone, so code that makes a uint constant sets it afterwards.
  ir::Expr e;
  e.Type = ir::ExprType::ConstExpr;
  e.Const = std::move(v);
  return e;
}

// Expects the flat index across all scopes, as findLocalVariable returns it, not a position within
// one block.
inline ir::Expr MakeLocal(int index) {
  ir::Expr e;
  e.Type = ir::ExprType::LocalExpr;
  e.Index = index;
  return e;
}

inline ir::Stmt MakeAssign(ir::Expr target, ir::Expr value) {
  ir::Stmt s;
  s.Type = ir::StmtType::AssignStmt;
  // The order is fixed: Exprs[0] is the target and Exprs[1] the value.
  s.Exprs.push_back(std::move(target));
  s.Exprs.push_back(std::move(value));
  return s;
}

}  // namespace ruvo::shader
