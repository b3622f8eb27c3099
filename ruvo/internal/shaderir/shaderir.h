// The shader intermediate representation: the typed tree form of a compiled
// shader, with the typing rules the front end and the back ends share.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ruvo/internal/shaderir/constant/constant.h"

namespace ruvo::shaderir {

using constant::Value;

enum class BasicType : int {
  None = 0,
  Bool = 1,
  Int = 2,
  Float = 3,
  Vec2 = 4,
  Vec3 = 5,
  Vec4 = 6,
  IVec2 = 7,
  IVec3 = 8,
  IVec4 = 9,
  Mat2 = 10,
  Mat3 = 11,
  Mat4 = 12,
  Texture = 13,
  Array = 14,
  Struct = 15,
  Uint = 16,
  UVec2 = 17,
  UVec3 = 18,
  UVec4 = 19,
};

struct Type {
  BasicType Main = BasicType::None;
  std::vector<Type> Sub;
  int Length = 0;

  Type() = default;
  Type(BasicType m) : Main(m) {}  // NOLINT: a basic type is a type
  static Type ArrayOf(Type elem, int length) {
    Type t(BasicType::Array);
    t.Sub.push_back(std::move(elem));
    t.Length = length;
    return t;
  }

  std::string String() const;
  bool Equal(const Type& o) const;
  int DwordCount() const;
  bool IsFloatVector() const;
  bool IsIntVector() const;
  bool IsUintVector() const;
  bool IsIntegerVector() const;
  bool IsInteger() const;
  bool IsMatrix() const;
  BasicType Scalar() const;
  int VectorElementCount() const;
  int MatrixSize() const;
};

BasicType VectorOf(BasicType scalar, int n);

enum class Op : int {
  Add = 0,
  Sub = 1,
  Not = 2,
  Complement = 3,
  Mul = 4,
  MatMul = 5,
  Div = 6,
  Mod = 7,
  Shl = 8,
  Shr = 9,
  Less = 10,
  LessEqual = 11,
  Greater = 12,
  GreaterEqual = 13,
  Equal = 14,
  NotEqual = 15,
  VecEqual = 16,
  VecNotEqual = 17,
  BitAnd = 18,
  AndNot = 19,
  BitXor = 20,
  BitOr = 21,
  LogicalAnd = 22,
  LogicalOr = 23,
};

const char* OpName(Op op);

enum class ExprType : int {
  NoExpr = 0,  // also the blank identifier
  ConstExpr = 1,
  UniformExpr = 2,
  TextureExpr = 3,
  LocalExpr = 4,
  MemberExpr = 5,
  BuiltinExpr = 6,
  SwizzleExpr = 7,
  FuncExpr = 8,
  UnaryExpr = 9,
  BinaryExpr = 10,
  SelectExpr = 11,
  CallExpr = 12,
  FieldExpr = 13,
  IndexExpr = 14,
};
inline constexpr ExprType BlankExpr = ExprType::NoExpr;

enum class SwizzlingSet : int { XYZW = 0, RGBA = 1, STPQ = 2 };

// A built-in function, named by its source name.
using BuiltinFunc = std::string;

// True for exactly the 59 built-in function names.
bool ParseBuiltinFunc(std::string_view name, BuiltinFunc* out = nullptr);

struct Expr {
  ExprType Type = ExprType::NoExpr;
  std::vector<Expr> Exprs;
  Value Const;
  shaderir::BuiltinFunc BuiltinFunc;
  std::string Swizzling;
  shaderir::SwizzlingSet SwizzlingSet = SwizzlingSet::XYZW;
  int Index = 0;
  shaderir::Op Op = Op::Add;
  bool Unsigned = false;
  bool Untyped = false;
};

std::string SourceSwizzling(const Expr& e);
bool IsValidSwizzling(std::string_view s);

enum class StmtType : int {
  ExprStmt = 0,
  BlockStmt = 1,
  AssignStmt = 2,
  InitStmt = 3,
  IfStmt = 4,
  ForStmt = 5,
  ContinueStmt = 6,
  BreakStmt = 7,
  ReturnStmt = 8,
  DiscardStmt = 9,
};

struct Block;

struct Stmt {
  StmtType Type = StmtType::ExprStmt;
  std::vector<Expr> Exprs;
  std::vector<std::shared_ptr<Block>> Blocks;
  shaderir::Type ForVarType;
  int ForVarIndex = 0;
  Value ForInit;
  Value ForEnd;
  shaderir::Op ForOp = Op::Add;
  Value ForDelta;
  int InitIndex = 0;
};

struct Block {
  std::vector<Type> LocalVars;
  int LocalVarIndexOffset = 0;
  std::vector<Stmt> Stmts;
};

struct Func {
  int Index = 0;
  std::vector<Type> InParams;
  std::vector<Type> OutParams;
  shaderir::Type Return;
  std::shared_ptr<shaderir::Block> Block;
};

struct EntryFunc {
  std::shared_ptr<shaderir::Block> Block;
};

using SourceID = std::array<uint8_t, 16>;

SourceID CalcSourceID(std::string_view src);
// The 16 bytes in lower-case RFC 4648 base32 without padding.
std::string SourceIDString(const SourceID& id);

class TypeEnv {
 public:
  virtual ~TypeEnv() = default;
  virtual Type FuncReturn(int index) const = 0;
  virtual Type LocalType(int index) const = 0;
  virtual Type UniformType(int index) const = 0;
};

struct Program {
  std::vector<std::string> UniformNames;
  std::vector<Type> Uniforms;
  int TextureCount = 0;
  std::vector<Type> Attributes;
  std::vector<Type> Varyings;
  std::vector<Func> Funcs;
  EntryFunc VertexFunc;
  EntryFunc FragmentFunc;
  shaderir::SourceID SourceID{};
  std::string FragmentSource;

  Program() = default;
  Program(const Program& o);
  Program& operator=(const Program& o);
  Program(Program&&) = default;
  Program& operator=(Program&&) = default;

  std::vector<const Func*> ReachableFuncsFromBlock(const shaderir::Block* b) const;
  // The library (a copy without entries), the entry function, and the
  // reachable functions of the library followed by the entry.
  struct Library;
  Library FragmentLibrary() const;
  std::vector<bool> AssignedAttributes() const;
  void FilterUniformVariables(std::vector<uint32_t>& words) const;
  Type LocalVariableType(const shaderir::Block* top, const shaderir::Block* b, int index) const;

 private:
  struct UniformCache {
    std::mutex mu;
    bool done = false;
    std::vector<uint32_t> factors;
  };
  std::unique_ptr<UniformCache> uniformFactors = std::make_unique<UniformCache>();
};

struct Program::Library {
  Program program;
  bool hasEntry = false;
  Func entry;
  std::vector<const Func*> funcs;  // point into program.Funcs
};

std::pair<Op, bool> OpFromToken(std::string_view tok, const Type& l, const Type& r);
std::tuple<Value, Value, bool> ResolveUntypedConstsForBinaryOp(Op op, const Value& l, const Value& r,
                                                               const Type& lt, const Type& rt);
std::pair<Type, bool> TypeFromBinaryOp(Op op, const Type& l, const Type& r, const Value& lc,
                                       const Value& rc);
Type TypeOf(const Expr& e, const TypeEnv& env);

// Compact text forms of expressions and blocks (tests and diagnostics):
// locals l<n>, uniforms u<n>, textures t<n>, functions f<n>, constants as
// 3, 3u (unsigned), 1/2f (float), operations as (Op a b), calls as
// (call callee args...); ":u" marks Unsigned and ":untyped" Untyped.
std::string DumpExpr(const Expr& e);
std::string DumpBlock(const Block& b);

// Stops the program: an internal invariant was broken.
[[noreturn]] void Fatal(const std::string& msg);

}  // namespace ruvo::shaderir
