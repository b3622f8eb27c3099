// Expression lowering: values, swizzles, indexing, array literals,
// operators, calls, conversions, constructors and built-in functions.
#include <fmt/format.h>

#include <set>

#include "ruvo/internal/shader/compile.h"

namespace ruvo::shader {

using ir::BasicType;
using ir::ExprType;
using constant::Kind;

namespace {

// A failed result has ok false and empty lists. It carries no message, so the error has to be
// added before this is returned.
ExprResult Fail() { return ExprResult{}; }

// Puts exactly one entry into types, even when that entry is the untyped None. An empty types list
// therefore means that there is no value, which is what the operators test for.
ExprResult One(ir::Expr e, ir::Type t, Stmts stmts) {
  ExprResult r;
  r.exprs.push_back(std::move(e));
  r.types.push_back(std::move(t));
  r.stmts = std::move(stmts);
  r.ok = true;
  return r;
}

// Keeps the order of both lists. Since the statements have effects, the calls to this fix the
// order of evaluation.
void Append(Stmts& to, const Stmts& from) { to.insert(to.end(), from.begin(), from.end()); }

// Tests whether a constant value is attached, not the expression's type, so folded results count
// as well as literals.
bool IsConst(const ir::Expr& e) { return static_cast<bool>(e.Const); }

// "r g b a" -> 1, "s t p q" -> 2, else 0; letters mapped to x y z w.
std::pair<std::string, ir::SwizzlingSet> normalizeSwizzling(const std::string& s) {
  // The default for x y z w names, which match neither search below. The first letter alone picks
  // the set; parseSelector calls this only after isValidSwizzling has accepted the name. For
  // example, "bgr" becomes "zyx" with the set RGBA.
  ir::SwizzlingSet set = ir::SwizzlingSet::XYZW;
  if (!s.empty()) {
    if (std::string_view("rgba").find(s[0]) != std::string_view::npos) set = ir::SwizzlingSet::RGBA;
    if (std::string_view("stpq").find(s[0]) != std::string_view::npos) set = ir::SwizzlingSet::STPQ;
  }
  std::string out = s;
  for (char& c : out) {
    switch (c) {
      case 'r': case 's': c = 'x'; break;
      case 'g': case 't': c = 'y'; break;
      case 'b': case 'p': c = 'z'; break;
      case 'a': case 'q': c = 'w'; break;
      default: break;
    }
  }
  return {out, set};
}

bool isValidSwizzling(const std::string& s, const ir::Type& t) {
  if (!ir::IsValidSwizzling(s)) return false;
  // Each list names the letters of components the vector doesn't have. A two-component vector has
  // x y, r g and s t, so z w, b a and p q are ruled out; three components rule out just the fourth
  // letters.
  auto none = [&](const char* letters) { return s.find_first_of(letters) == std::string::npos; };
  switch (t.Main) {
    case BasicType::Vec2: case BasicType::IVec2: case BasicType::UVec2: return none("zwbapq");
    case BasicType::Vec3: case BasicType::IVec3: case BasicType::UVec3: return none("waq");
    case BasicType::Vec4: case BasicType::IVec4: case BasicType::UVec4: return true;
    default: return false;
  }
}

// The unary and binary paths check the operator before they convert it, so the default branch is a
// filler. QUO always maps to Quo here; parseBinary picks the integer division itself.
constant::Op ConstOp(Token t) {
  switch (t) {
    case Token::ADD: return constant::Op::Add;
    case Token::SUB: return constant::Op::Sub;
    case Token::MUL: return constant::Op::Mul;
    case Token::QUO: return constant::Op::Quo;
    case Token::REM: return constant::Op::Rem;
    case Token::AND: return constant::Op::And;
    case Token::OR: return constant::Op::Or;
    case Token::XOR: return constant::Op::Xor;
    case Token::AND_NOT: return constant::Op::AndNot;
    case Token::LAND: return constant::Op::LAnd;
    case Token::LOR: return constant::Op::LOr;
    case Token::NOT: return constant::Op::Not;
    case Token::SHL: return constant::Op::Shl;
    case Token::SHR: return constant::Op::Shr;
    case Token::EQL: return constant::Op::Eql;
    case Token::NEQ: return constant::Op::Neq;
    case Token::LSS: return constant::Op::Lss;
    case Token::LEQ: return constant::Op::Leq;
    case Token::GTR: return constant::Op::Gtr;
    case Token::GEQ: return constant::Op::Geq;
    default: return constant::Op::Add;
  }
}

bool isUntypedInt(const ir::Expr& e, const ir::Type& t) {
  // A flagged expression isn't constant but was built from untyped integers, such as 1 << n with a
  // variable n. It can still take on uint from the operand beside it, as an untyped literal can.
  if (e.Untyped) return true;
  return IsConst(e) && e.Const.kind() == Kind::Int && t.Main == BasicType::None;
}

ir::Expr MakeCall(const ir::Expr& callee, const std::vector<ir::Expr>& args) {
  ir::Expr c;
  c.Type = ExprType::CallExpr;
  // The callee is Exprs[0], so the argument with index i sits at i + 1.
  c.Exprs.push_back(callee);
  c.Exprs.insert(c.Exprs.end(), args.begin(), args.end());
  return c;
}

bool IsFloatOrVec(const ir::Type& t) { return t.Main == BasicType::Float || t.IsFloatVector(); }

}  // namespace

// Dispatches on the node kind; each branch returns the value, its type and the statements to run
// first. mark tells whether naming a local counts as a use. When it is false, "_" is accepted too,
// which is why the operators and calls below have to reject a blank themselves.
ExprResult CompileState::parseExpr(Block& b, const std::string& fname, Node* e, bool mark) {
  switch (e->kind) {
    case NodeKind::BasicLit: {
      if (e->tok == Token::INT || e->tok == Token::FLOAT) {
        Value v = Value::MakeFromLiteral(e->name, e->tok == Token::INT ? constant::LitKind::Int
                                                                        : constant::LitKind::Float);
        if (v.kind() == Kind::Unknown) {
          // Beyond the size cap of the constant arithmetic.
          addError(e->pos, fmt::format("constant overflow: {}", e->name));
          return Fail();
        }
        // A literal starts without a type. The operand next to it, or the parameter or element it
        // goes to, decides later whether 1 is an int, a uint or a float.
        return One(MakeConst(v), ir::Type(), {});
      }
      addError(e->pos, fmt::format("literal not implemented: {}", syntax::DebugString(e)));
      return Fail();
    }
    case NodeKind::Ident: {
      if (e->name == "_") {
        // Without mark the name may stand where a value is discarded, so it becomes a BlankExpr
        // instead of an error.
        if (!mark) {
          ir::Expr blank;
          blank.Type = ir::BlankExpr;
          return One(blank, ir::Type(), {});
        }
        addError(e->pos, "cannot use _ as value");
        return Fail();
      }
      auto [x, t, ok] = parseIdent(b, e, mark);
      if (!ok) return Fail();
      // Callees don't come this way: parseCall resolves them through parseCallee. A function name
      // that arrives here therefore stands where a value is needed.
      if (x.Type == ExprType::FuncExpr || x.Type == ExprType::BuiltinExpr) {
        addError(e->pos, fmt::format("function {} is used as a value without a call", e->name));
        return Fail();
      }
      return One(x, t, {});
    }
    // Parentheses leave no node of their own, as the tree already holds the grouping.
    case NodeKind::ParenExpr: return parseExpr(b, fname, e->x, mark);
    case NodeKind::SelectorExpr: return parseSelector(b, fname, e, mark);
    case NodeKind::IndexExpr: return parseIndex(b, fname, e, mark);
    case NodeKind::CompositeLit: return parseCompositeLit(b, fname, e, mark);
    case NodeKind::UnaryExpr: return parseUnary(b, fname, e, mark);
    case NodeKind::BinaryExpr: return parseBinary(b, fname, e, mark);
    case NodeKind::CallExpr: return parseCall(b, fname, e, mark);
    default:
      addError(syntax::StartPos(e), fmt::format("expression not implemented: {}", syntax::DebugString(e)));
      return Fail();
  }
}

ExprResult CompileState::parseSelector(Block& b, const std::string& fname, Node* e, bool) {
  // The operand is lowered with true whatever the caller passed, so v.x counts as a use of v even
  // where mark is false.
  ExprResult x = parseExpr(b, fname, e->x, true);
  if (!x.ok) return Fail();
  Pos pos = syntax::StartPos(e);
  if (x.exprs.size() != 1) {
    addError(pos, fmt::format("multiple-value context is not available at a selector: {}",
                              syntax::ExprString(e->x)));
    return Fail();
  }
  const std::string& name = e->y->name;
  // The test for an empty list comes first because types[0] is read right after it.
  if (x.types.empty() || !isValidSwizzling(name, x.types[0])) {
    addError(e->y->pos, fmt::format("unexpected swizzling: {}", name));
    return Fail();
  }
  int n = static_cast<int>(name.size());
  // The scalar kind comes from the operand and the size from the number of letters: "xy" on an
  // ivec4 gives an ivec2.
  ir::Type t(ir::VectorOf(x.types[0].Scalar(), n));
  auto [letters, set] = normalizeSwizzling(name);
  ir::Expr sw;
  sw.Type = ExprType::SwizzleExpr;
  sw.Swizzling = letters;
  sw.SwizzlingSet = set;
  ir::Expr f;
  f.Type = ExprType::FieldExpr;
  // The order is fixed: the value first, then the swizzle that is applied to it.
  f.Exprs = {x.exprs[0], sw};
  return One(f, t, std::move(x.stmts));
}

// The index is lowered before the operand, and always with true because it is read in any case.
// The operand gets the caller's mark, since indexing may be part of an assignment target.
ExprResult CompileState::parseIndex(Block& b, const std::string& fname, Node* e, bool mark) {
  Pos ipos = syntax::StartPos(e->y);
  Pos pos = syntax::StartPos(e);
  ExprResult idx = parseExpr(b, fname, e->y, true);
  if (!idx.ok) return Fail();
  if (idx.exprs.size() != 1 || idx.types.size() != 1) {
    addError(ipos, "multiple-value context is not available at an index expression");
    return Fail();
  }
  // A reference, so that the integer conversion below changes the expression that ends up in the
  // result.
  ir::Expr& ie = idx.exprs[0];
  if (IsConst(ie)) {
    if (!forceToIntAt(ipos, &ie)) return Fail();
  } else if (idx.types[0].Main != BasicType::Int && idx.types[0].Main != BasicType::Uint) {
    addError(ipos, fmt::format("index must be int but {}", idx.types[0].String()));
    return Fail();
  }
  ExprResult x = parseExpr(b, fname, e->x, mark);
  if (!x.ok) return Fail();
  if (x.exprs.size() != 1) {
    addError(pos, "multiple-value context is not available at an index expression");
    return Fail();
  }
  if (x.types.empty()) {
    addError(pos, "unexpected index expression");
    return Fail();
  }
  const ir::Type& xt = x.types[0];
  // Shared by the range check and the choice of the result type, because either can be the first
  // to meet a type that has no elements.
  auto cannot = [&] {
    addError(pos, fmt::format("index operator cannot be applied to the type {}",
                              typeString(xt, x.exprs[0].Const)));
    return Fail();
  };
  // Only a constant can be checked here: on a vec3 the indexes 0 to 2 pass and 3 is reported. A
  // variable index goes through with just its type checked.
  if (IsConst(ie)) {
    int64_t bound;
    if (xt.Main == BasicType::Array) {
      bound = xt.Length;
    } else if (xt.VectorElementCount() > 0) {
      bound = xt.VectorElementCount();
    } else if (xt.IsMatrix()) {
      bound = xt.MatrixSize();
    } else {
      return cannot();
    }
    auto [v, exact] = ie.Const.Int64Val();
    // Not exact means that the constant doesn't fit 64 bits, so v must not be used for the
    // comparison below.
    if (!exact) {
      addError(ipos, fmt::format("constant {} cannot be used as an index", ie.Const.String()));
      return Fail();
    }
    if (v < 0 || v >= bound) {
      addError(ipos, fmt::format("index out of range: {}", v));
      return Fail();
    }
  }
  ir::Type t;
  if (xt.IsFloatVector()) {
    t = BasicType::Float;
  } else if (xt.IsIntVector()) {
    t = BasicType::Int;
  } else if (xt.IsUintVector()) {
    t = BasicType::Uint;
  } else if (xt.IsMatrix()) {
    // Indexing a matrix yields a whole vector, not a number: m[1] on a mat3 is a vec3, and a
    // second index reaches the float.
    t = ir::VectorOf(BasicType::Float, xt.MatrixSize());
  } else if (xt.Main == BasicType::Array) {
    t = xt.Sub[0];
  } else {
    return cannot();
  }
  ir::Expr r;
  r.Type = ExprType::IndexExpr;
  r.Exprs = {x.exprs[0], ie};
  // The index was lowered first, so its statements come first as well.
  Stmts stmts = std::move(idx.stmts);
  Append(stmts, x.stmts);
  return One(r, t, std::move(stmts));
}

// An array literal becomes an unnamed local that is filled element by element. {a, b} yields the
// statements t[0] = a and t[1] = b, and the value of the expression is the local t.
ExprResult CompileState::parseCompositeLit(Block& b, const std::string& fname, Node* e, bool mark) {
  Pos pos = syntax::StartPos(e);
  if (!e->x) {
    addError(pos, "unexpected type: <nil>");
    return Fail();
  }
  ir::Type t;
  bool ok;
  // For [...]T the length is the number of elements listed. Any other type goes through parseType
  // and must turn out to be an array.
  if (e->x->kind == NodeKind::ArrayType && e->x->x && e->x->x->kind == NodeKind::Ellipsis) {
    std::tie(t, ok) = parseArrayType(b, fname, e->x, static_cast<int64_t>(e->list.size()));
  } else {
    std::tie(t, ok) = parseType(b, fname, e->x);
  }
  if (!ok) return Fail();
  if (t.Main != BasicType::Array) {
    addError(pos, fmt::format("invalid composite literal type {}", t.String()));
    return Fail();
  }
  if (static_cast<int64_t>(e->list.size()) > t.Length) {
    // The list is longer than the array here, so entry number Length exists and is the first
    // surplus one.
    addError(syntax::StartPos(e->list[static_cast<size_t>(t.Length)]),
             fmt::format("too many values in {} literal", t.String()));
    return Fail();
  }
  // Read before push_back, since the count so far is the index of the variable about to be added.
  // The slot is also taken before the elements are lowered, so a nested literal gets a later
  // index.
  int k = b.totalLocalVariableCount();
  b.vars.push_back(Variable{"", t, false});
  const ir::Type& et = t.Sub[0];
  Stmts stmts;
  for (size_t i = 0; i < e->list.size(); i++) {
    Node* el = e->list[i];
    Pos p = syntax::StartPos(el);
    ExprResult r = parseExpr(b, fname, el, mark);
    if (!r.ok) return Fail();
    if (r.exprs.size() != 1 || r.types.size() != 1) {
      addError(p, "multiple-value context is not available at a composite literal");
      return Fail();
    }
    ir::Expr& v = r.exprs[0];
    // A constant has to fit the element type and is converted to its kind, so 1 in a float array
    // is stored as a float. Anything else must be assignable as it stands.
    if (IsConst(v)) {
      switch (et.Main) {
        case BasicType::Bool:
          if (v.Const.kind() != Kind::Bool) {
            addError(p, fmt::format("cannot convert {} to type bool", v.Const.String()));
            return Fail();
          }
          break;
        case BasicType::Int:
        case BasicType::Uint:
          if (!canTruncateToInteger(v.Const)) {
            addError(p, fmt::format("constant {} truncated to integer", v.Const.String()));
            return Fail();
          }
          v.Const = constant::ToInt(v.Const);
          break;
        case BasicType::Float:
          if (!canTruncateToFloat(v.Const)) {
            addError(p, fmt::format("constant {} truncated to float", v.Const.String()));
            return Fail();
          }
          v.Const = constant::ToFloat(v.Const);
          break;
        default:
          addError(p, fmt::format("constant {} cannot be used for the array type {}", v.Const.String(),
                                  t.String()));
          return Fail();
      }
    } else if (!canAssign(et, r.types[0], v)) {
      addError(p, fmt::format("cannot use type {} as type {} in array literal", r.types[0].String(),
                              et.String()));
      return Fail();
    }
    // The element's own statements have to run before the assignment that reads its value.
    Append(stmts, r.stmts);
    ir::Expr target;
    target.Type = ExprType::IndexExpr;
    target.Exprs = {MakeLocal(k), MakeConst(Value::MakeInt64(static_cast<int64_t>(i)))};
    stmts.push_back(MakeAssign(target, v));
  }
  return One(MakeLocal(k), t, std::move(stmts));
}

// ---------------------------------------------------------------------------
// Operators

std::pair<uint64_t, bool> CompileState::shiftCount(Pos pos, Token op, const Value& c) {
  // Other kinds are refused, even a float with a whole value, so any conversion has to happen
  // before this is called.
  if (c.kind() == Kind::Int) {
    if (c.Sign() < 0) {
      addError(pos, fmt::format("negative shift count: {}", c.String()));
      return {0, false};
    }
    auto [v, exact] = c.Int64Val();
    // The ceiling keeps folded shifts from growing without limit, and it makes the later cast of
    // the count to unsigned lossless. exact is tested as well, because v means nothing when the
    // constant doesn't fit 64 bits.
    if (exact && v <= 65536) return {static_cast<uint64_t>(v), true};
    addError(pos, fmt::format("shift count too large: {}", c.String()));
    return {0, false};
  }
  addError(pos, fmt::format("unexpected {} type for: {}", c.String(), syntax::TokenString(op)));
  return {0, false};
}

// Folds a constant operand at once and builds a node for any other. The two paths test the operand
// separately: the first by the kind of the value, the second by its type, as an untyped constant
// has no type to test.
ExprResult CompileState::parseUnary(Block& b, const std::string& fname, Node* e, bool mark) {
  Pos pos = e->pos;
  const char* opText = syntax::TokenString(e->tok);
  ExprResult x = parseExpr(b, fname, e->x, mark);
  if (!x.ok) return Fail();
  if (x.exprs.size() != 1) {
    addError(pos, fmt::format("multiple-value context is not available at a unary operator: {}",
                              syntax::ExprString(e->x)));
    return Fail();
  }
  if (x.types.empty()) {
    addError(pos, fmt::format("unexpected unary operator: {}", syntax::ExprString(e->x)));
    return Fail();
  }
  if (x.exprs[0].Type == ir::BlankExpr) {
    addError(pos, "cannot use _ as value");
    return Fail();
  }
  ir::Expr& v = x.exprs[0];
  const ir::Type& t = x.types[0];
  if (IsConst(v)) {
    Kind k = v.Const.kind();
    // Sign operators need a number, ^ an integer and ! a bool. This must hold before folding,
    // because ConstOp and UnaryOp are given the operator without further checks.
    bool defined = ((e->tok == Token::ADD || e->tok == Token::SUB) && (k == Kind::Int || k == Kind::Float)) ||
                   (e->tok == Token::XOR && k == Kind::Int) || (e->tok == Token::NOT && k == Kind::Bool);
    if (!defined) {
      addError(pos, fmt::format("invalid operation: operator {} not defined on {}", opText, v.Const.String()));
      return Fail();
    }
    // The width is given for uint so that a complement stays within 32 bits: ^0 is then 4294967295
    // and not -1. Zero stands for no fixed width.
    unsigned prec = t.Main == BasicType::Uint ? 32 : 0;
    Value r = constant::UnaryOp(ConstOp(e->tok), v.Const, prec);
    // An Unknown kind is how the constant arithmetic reports a result that it can't hold.
    if (r.kind() == Kind::Unknown) {
      addError(pos, "constant overflow");
      return Fail();
    }
    ir::Expr c = MakeConst(r);
    // MakeConst starts with the flag unset, so -x or ^x of a uint constant would lose its marking
    // without this copy.
    c.Unsigned = v.Unsigned;
    return One(c, t, std::move(x.stmts));
  }
  ir::Op op;
  switch (e->tok) {
    case Token::ADD: op = ir::Op::Add; break;
    case Token::SUB: op = ir::Op::Sub; break;
    case Token::XOR: op = ir::Op::Complement; break;
    case Token::NOT: op = ir::Op::Not; break;
    default:
      addError(pos, fmt::format("unexpected operator: {}", opText));
      return Fail();
  }
  // Signs work on numbers, vectors and matrices, ^ on integers and integer vectors, and ! on a
  // single bool.
  bool ok;
  if (op == ir::Op::Add || op == ir::Op::Sub) {
    ok = t.Main == BasicType::Int || t.Main == BasicType::Uint || t.Main == BasicType::Float ||
         t.VectorElementCount() > 0 || t.IsMatrix();
  } else if (op == ir::Op::Complement) {
    ok = t.Main == BasicType::Int || t.Main == BasicType::Uint || t.IsIntegerVector();
  } else {
    ok = t.Main == BasicType::Bool;
  }
  if (!ok) {
    addError(pos, fmt::format("invalid operation: operator {} not defined on {}", opText, t.String()));
    return Fail();
  }
  ir::Expr u;
  u.Type = ExprType::UnaryExpr;
  u.Op = op;
  // Carried over so that -(1 << n) can still become a uint next to a uint operand, just as 1 << n
  // itself can.
  u.Untyped = v.Untyped;
  u.Exprs = {v};
  return One(u, t, std::move(x.stmts));
}

// Works in a fixed sequence: lower both sides, match untyped constants to the other side, settle
// the types, check the divisor, then fold or build a node. Each step relies on the one before it;
// folding, for instance, needs the converted constants and a divisor known not to be zero.
ExprResult CompileState::parseBinary(Block& b, const std::string& fname, Node* e, bool mark) {
  Pos pos = syntax::StartPos(e);
  const char* opText = syntax::TokenString(e->tok);
  ExprResult xr = parseExpr(b, fname, e->x, mark);
  if (!xr.ok) return Fail();
  if (xr.exprs.size() != 1) {
    addError(pos, fmt::format("multiple-value context is not available at a binary operator: {}",
                              syntax::ExprString(e->x)));
    return Fail();
  }
  if (xr.types.empty()) {
    addError(pos, fmt::format("unexpected binary operator: {}", syntax::ExprString(e->x)));
    return Fail();
  }
  ExprResult yr = parseExpr(b, fname, e->y, mark);
  if (!yr.ok) return Fail();
  if (yr.exprs.size() != 1) {
    addError(pos, fmt::format("multiple-value context is not available at a binary operator: {}",
                              syntax::ExprString(e->y)));
    return Fail();
  }
  if (yr.types.empty()) {
    addError(pos, fmt::format("unexpected binary operator: {}", syntax::ExprString(e->y)));
    return Fail();
  }
  // Left before right, in the order in which the operands were lowered.
  Stmts stmts = std::move(xr.stmts);
  Append(stmts, yr.stmts);
  ir::Expr x = xr.exprs[0];
  ir::Expr y = yr.exprs[0];
  if (x.Type == ir::BlankExpr || y.Type == ir::BlankExpr) {
    addError(pos, "cannot use _ as value");
    return Fail();
  }
  ir::Type L = xr.types[0];
  ir::Type R = yr.types[0];
  // Recorded now because the next steps may change the kind of the constants. Two integer
  // constants divide as integers, so 7 / 2 folds to 3, while 7.0 / 2 folds to 3.5.
  bool intDiv = e->tok == Token::QUO && IsConst(x) && IsConst(y) && x.Const.kind() == Kind::Int &&
                y.Const.kind() == Kind::Int;
  // The operand types are passed along because the same text can stand for different operations;
  // comparisons, for one, have a separate form for vectors.
  auto [op, opOk] = ir::OpFromToken(opText, L, R);
  if (!opOk) {
    addError(pos, fmt::format("unexpected operator: {}", opText));
    return Fail();
  }
  bool shift = op == ir::Op::Shl || op == ir::Op::Shr;
  auto [lc, rc, resolved] = ir::ResolveUntypedConstsForBinaryOp(op, x.Const, y.Const, L, R);
  if (!resolved) {
    // x and y still hold the constants as written, so the message shows the user's values and not
    // converted ones.
    addError(pos, fmt::format("types don't match: {} {} {}", typeString(L, x.Const), opText,
                              typeString(R, y.Const)));
    return Fail();
  }
  x.Const = lc;
  y.Const = rc;
  // Tells whether the result can still adopt uint later. Arithmetic needs both sides to be untyped
  // integers; for a shift only the left side counts, because the shift count has no say in the
  // result's type.
  bool untyped = false;
  switch (op) {
    case ir::Op::Add: case ir::Op::Sub: case ir::Op::Mul: case ir::Op::Div: case ir::Op::Mod:
    case ir::Op::BitAnd: case ir::Op::AndNot: case ir::Op::BitXor: case ir::Op::BitOr:
      untyped = isUntypedInt(x, L) && isUntypedInt(y, R);
      break;
    case ir::Op::Shl: case ir::Op::Shr: untyped = isUntypedInt(x, L); break;
    default: break;
  }
  // An untyped operand that isn't constant follows a uint neighbour: in u + (1 << n) the right
  // side becomes uint. Shifts are left out, since a uint count must not change the type of the
  // value being shifted.
  if (!shift) {
    if (x.Untyped && R.Scalar() == BasicType::Uint) L = BasicType::Uint;
    if (y.Untyped && L.Scalar() == BasicType::Uint) R = BasicType::Uint;
  }
  // If both sides are untyped, nothing is fixed here and the result of 1 + 2 stays untyped as
  // well.
  if (L.Main != BasicType::None || R.Main != BasicType::None) {
    auto deflt = [&](const ir::Expr& c, const ir::Type& other) -> ir::Type {
      switch (c.Const.kind()) {
        case Kind::Bool: return BasicType::Bool;
        case Kind::Float: return BasicType::Float;
        // An integer constant follows a uint partner, so the 1 in u + 1 is a uint. In a shift it
        // is an int regardless, so 1 << u is an int.
        case Kind::Int: return other.Scalar() == BasicType::Uint && !shift ? BasicType::Uint : BasicType::Int;
        default: return ir::Type();
      }
    };
    if (IsConst(x) && L.Main == BasicType::None) L = deflt(x, R);
    // Runs after the line for L, so a default just given to the left side is already visible here.
    if (IsConst(y) && R.Main == BasicType::None) R = deflt(y, L);
  }
  auto [T, typed] = ir::TypeFromBinaryOp(op, L, R, x.Const, y.Const);
  if (!typed) {
    addError(pos, fmt::format("types don't match: {} {} {}", typeString(L, x.Const), opText,
                              typeString(R, y.Const)));
    return Fail();
  }
  // Has to come before folding, which would otherwise divide by the zero. It covers a variable
  // left side too, but only a constant divisor can be recognised.
  if ((e->tok == Token::QUO || e->tok == Token::REM) && isConstZero(y.Const)) {
    addError(syntax::StartPos(e->y), "division by zero");
    return Fail();
  }
  if (IsConst(x) && IsConst(y)) {
    Value v;
    if (shift) {
      auto [n, ok] = shiftCount(pos, e->tok, y.Const);
      if (!ok) return Fail();
      // shiftCount has limited n to 65536, so the cast keeps its value.
      v = constant::Shift(x.Const, ConstOp(e->tok), static_cast<unsigned>(n));
    } else if (op == ir::Op::LogicalAnd || op == ir::Op::LogicalOr) {
      v = constant::BinaryOp(x.Const, ConstOp(e->tok), y.Const);
    } else if (op >= ir::Op::Less && op <= ir::Op::VecNotEqual) {
      // The range test above relies on the comparisons being consecutive in ir::Op, from Less to
      // VecNotEqual. An operator inserted between them would be folded as a comparison and give a
      // bool.
      v = Value::MakeBool(constant::Compare(x.Const, ConstOp(e->tok), y.Const));
    } else {
      // QuoInt is used only for the case noted in intDiv; every other operator maps straight from
      // its token.
      v = constant::BinaryOp(x.Const, intDiv ? constant::Op::QuoInt : ConstOp(e->tok), y.Const);
    }
    if (v.kind() == Kind::Unknown) {
      addError(pos, "constant overflow");
      return Fail();
    }
    ir::Expr c = MakeConst(v);
    // Set from the result type, since MakeConst doesn't know it.
    c.Unsigned = T.Main == BasicType::Uint;
    return One(c, T, std::move(stmts));
  }
  // Only the check matters here. The left side is a variable, so the shift itself remains in the
  // program, but a negative or huge constant count is still an error.
  if (shift && IsConst(y)) {
    if (!shiftCount(pos, e->tok, y.Const).second) return Fail();
  }
  ir::Expr r;
  r.Type = ExprType::BinaryExpr;
  r.Op = op;
  r.Exprs = {x, y};
  r.Untyped = untyped;
  return One(r, T, std::move(stmts));
}

// ---------------------------------------------------------------------------
// Calls

ExprResult CompileState::parseCall(Block& b, const std::string& fname, Node* e, bool mark) {
  // The arguments are lowered before the callee is resolved, so a mistake inside an argument is
  // reported ahead of an unknown function name.
  ExprResult args;
  std::vector<Pos> argPos;
  for (Node* a : e->list) {
    Pos p = syntax::StartPos(a);
    ExprResult r = parseExpr(b, fname, a, mark);
    if (!r.ok) return Fail();
    // True for discard() and for functions that return nothing: they lower to statements alone.
    if (r.exprs.empty()) {
      addError(p, "cannot use an expression with no value as an argument");
      return Fail();
    }
    // A call that yields several values may supply all the arguments, as in f(g()), but only when
    // it is the sole one listed.
    if (r.exprs.size() > 1 && e->list.size() > 1) {
      addError(p, fmt::format("single-value context and multiple-value context cannot be mixed: {}",
                              syntax::ExprString(e->x)));
      return Fail();
    }
    // Needed because a false mark lets "_" through parseExpr.
    for (const ir::Expr& x : r.exprs)
      if (x.Type == ir::BlankExpr) {
        addError(p, "cannot use _ as value");
        return Fail();
      }
    // A spread call repeats its position for each of its values. That keeps exprs, types and
    // argPos equally long, and the checks below index all three with the same number.
    for (size_t i = 0; i < r.exprs.size(); i++) {
      args.exprs.push_back(r.exprs[i]);
      // Pads with an untyped entry where a value came without a type, so the lists can't drift
      // apart.
      args.types.push_back(i < r.types.size() ? r.types[i] : ir::Type());
      argPos.push_back(p);
    }
    Append(args.stmts, r.stmts);
  }
  auto [callee, ok] = parseCallee(b, e->x);
  if (!ok) return Fail();
  if (callee.Type == ExprType::BuiltinExpr)
    return parseBuiltinCall(b, fname, e, callee, std::move(args), argPos);
  return parseUserCall(b, e, callee, std::move(args), argPos);
}

ExprResult CompileState::parseUserCall(Block& b, Node* call, const ir::Expr& callee, ExprResult args,
                                       const std::vector<Pos>& argPos) {
  // References into funcs, which therefore must not grow until this call is lowered.
  const Function& fn = funcs[static_cast<size_t>(callee.Index)];
  const std::vector<ir::Type>& P = fn.ir.InParams;
  std::string calleeText = syntax::ExprString(call->x);
  if (args.exprs.size() > P.size()) {
    // There are more arguments than parameters here, so entry number P.size() exists and is the
    // first surplus one.
    addError(argPos[P.size()], fmt::format("too many arguments in call to {}", calleeText));
    return Fail();
  }
  if (args.exprs.size() < P.size()) {
    // No argument is there to point at, so the error goes to the end of the call.
    addError(call->end, fmt::format("not enough arguments in call to {}", calleeText));
    return Fail();
  }
  for (size_t i = 0; i < P.size(); i++) {
    ir::Expr& a = args.exprs[i];
    if (!canAssign(P[i], args.types[i], a)) {
      addError(argPos[i], fmt::format("cannot use type {} as type {} in {}", typeString(args.types[i], a.Const),
                                      P[i].String(), argumentName(fn.name, static_cast<int>(i),
                                                                  static_cast<int>(args.exprs.size()))));
      return Fail();
    }
    // The constant takes the parameter's kind, so 1 passed for a float goes into the call as a
    // float constant. Other parameter types leave it as it is.
    if (IsConst(a)) {
      if (P[i].Main == BasicType::Int || P[i].Main == BasicType::Uint) {
        a.Const = constant::ToInt(a.Const);
        args.types[i] = P[i];
      } else if (P[i].Main == BasicType::Float) {
        a.Const = constant::ToFloat(a.Const);
        args.types[i] = BasicType::Float;
      }
    }
  }
  std::vector<ir::Expr> outs;
  for (const ir::Type& t : fn.ir.OutParams) {
    // Read again in each round because push_back raises it: with 5 locals in use, two out-params
    // get the indexes 5 and 6.
    int k = b.totalLocalVariableCount();
    b.vars.push_back(Variable{"", t, false});
    outs.push_back(MakeLocal(k));
  }
  if (fn.ir.Return.Main != BasicType::None) {
    // A return value keeps the call inside the expression, while out-params turn it into a
    // statement of its own. One call can't take both forms.
    if (!fn.ir.OutParams.empty()) {
      addError(syntax::StartPos(call),
               fmt::format("a function returning value cannot have out-params so far: {}", calleeText));
      return Fail();
    }
    return One(MakeCall(callee, args.exprs), fn.ir.Return, std::move(args.stmts));
  }
  // The callee receives the inputs first and then the locals it writes its results to.
  std::vector<ir::Expr> all = args.exprs;
  all.insert(all.end(), outs.begin(), outs.end());
  ir::Stmt s;
  s.Type = ir::StmtType::ExprStmt;
  s.Exprs = {MakeCall(callee, all)};
  ExprResult r;
  r.stmts = std::move(args.stmts);
  // The call has to follow the statements of its arguments and precede any read of the result
  // locals.
  r.stmts.push_back(std::move(s));
  // The values of the expression are the temporaries, not the call. Without out-params the list is
  // empty while ok is still true, so the call can stand only as a statement.
  r.exprs = outs;
  r.types = fn.ir.OutParams;
  r.ok = true;
  return r;
}

namespace {

// The kind that min, max and clamp give their untyped constants.
Kind resolveConstKind(const std::vector<ir::Expr>& args, const std::vector<ir::Type>& types) {
  bool allConst = true;
  bool allNone = true;
  for (size_t i = 0; i < args.size(); i++) {
    if (!IsConst(args[i])) allConst = false;
    if (types[i].Main != BasicType::None) allNone = false;
  }
  // With variables and types in play, the first typed argument decides: in clamp(x, 0, 1) a float
  // x makes both bounds float. A vector in that place gives Unknown, and the callers then leave
  // the constants alone or treat them by the vector's element type.
  if (!allConst && !allNone) {
    for (const ir::Type& t : types) {
      if (t.Main == BasicType::None) continue;
      if (t.Main == BasicType::Float) return Kind::Float;
      if (t.Main == BasicType::Int || t.Main == BasicType::Uint) return Kind::Int;
      return Kind::Unknown;
    }
  }
  // Reached when all arguments are constants or none has a type. Constants typed by a conversion
  // decide here, and int mixed with float has no common kind.
  bool sawInt = false, sawFloat = false;
  for (const ir::Type& t : types) {
    if (t.Main == BasicType::Int || t.Main == BasicType::Uint) sawInt = true;
    if (t.Main == BasicType::Float) sawFloat = true;
  }
  if (sawInt && sawFloat) return Kind::Unknown;
  if (sawInt) return Kind::Int;
  if (sawFloat) return Kind::Float;
  // Among untyped constants one float is enough: min(1, 2.5) works in float, min(1, 2) in int.
  if (allNone) {
    for (const ir::Expr& a : args)
      if (IsConst(a) && a.Const.kind() == Kind::Float) return Kind::Float;
    return Kind::Int;
  }
  return Kind::Unknown;
}

// Picks the type for constants once their kind is known to be integer. A uint variable draws them
// along, so the 1 in min(u, 1) becomes a uint; otherwise they are int.
ir::Type integerKind(const std::vector<ir::Expr>& args, const std::vector<ir::Type>& types) {
  for (size_t i = 0; i < args.size(); i++)
    if (!IsConst(args[i]) && types[i].Main == BasicType::Uint) return BasicType::Uint;
  return BasicType::Int;
}

// Leaves out bool, arrays, textures, matrices and the untyped None. Constants must therefore have
// been given a type before this is asked.
bool IsNumericAny(const ir::Type& t) {
  return t.Main == BasicType::Float || t.Main == BasicType::Int || t.Main == BasicType::Uint ||
         t.IsFloatVector() || t.IsIntegerVector();
}

}  // namespace

// The name selects a group of functions, and each group follows the same steps: check the number
// of arguments, give untyped constants a type, compare the types, then build the call. The order
// matters, because a constant that is still None would fail the type checks.
ExprResult CompileState::parseBuiltinCall(Block&, const std::string& fname, Node* call,
                                          const ir::Expr& callee, ExprResult args,
                                          const std::vector<Pos>& argPos) {
  const std::string& name = callee.BuiltinFunc;
  // Both are references into args, so a constant converted through them is what the finished call
  // contains.
  std::vector<ir::Expr>& a = args.exprs;
  std::vector<ir::Type>& t = args.types;
  const int n = static_cast<int>(a.size());
  // Points at argument i, or at the end of the call if there are too few. With the wanted count as
  // i, this is the first surplus argument or the place where one is lacking.
  auto posOf = [&](int i) { return i < n ? argPos[static_cast<size_t>(i)] : call->end; };
  auto arity = [&](int want) {
    addError(posOf(want), fmt::format("number of {}'s arguments must be {} but {}", name, want, n));
    return Fail();
  };
  // Moves the statements out of args, so it may run only once on any path; the branches therefore
  // return its result directly.
  auto build = [&](const ir::Type& rt) { return One(MakeCall(callee, a), rt, std::move(args.stmts)); };
  // Changes the value and its type together. A constant that already has a type stays as it is,
  // and the later checks judge it.
  auto toFloatIfUntyped = [&](int i) {
    if (IsConst(a[static_cast<size_t>(i)]) && t[static_cast<size_t>(i)].Main == BasicType::None &&
        canTruncateToFloat(a[static_cast<size_t>(i)].Const)) {
      a[static_cast<size_t>(i)].Const = constant::ToFloat(a[static_cast<size_t>(i)].Const);
      t[static_cast<size_t>(i)] = BasicType::Float;
    }
  };
  auto err = [&](Pos p, std::string msg) {
    addError(p, std::move(msg));
    return Fail();
  };

  // Constant conversions.
  if (n == 1 && IsConst(a[0]) && (name == "int" || name == "uint" || name == "float" || name == "bool")) {
    // Converting a single constant needs no call at run time and is folded here. If the converted
    // value has another kind than asked for, the constant has no such form and an error is
    // reported.
    const Value& c = a[0].Const;
    ir::Expr r;
    if (name == "int") {
      Value v = constant::ToInt(c);
      if (v.kind() != Kind::Int) return err(argPos[0], fmt::format("cannot convert {} to type int", c.String()));
      return One(MakeConst(v), BasicType::Int, std::move(args.stmts));
    }
    if (name == "uint") {
      Value v = constant::ToInt(c);
      // The sign is checked separately, because a negative integer has the right kind but no uint
      // value.
      if (v.kind() != Kind::Int || v.Sign() < 0)
        return err(argPos[0], fmt::format("cannot convert {} to type uint", c.String()));
      r = MakeConst(v);
      r.Unsigned = true;
      return One(r, BasicType::Uint, std::move(args.stmts));
    }
    if (name == "float") {
      Value v = constant::ToFloat(c);
      if (v.kind() != Kind::Float) return err(argPos[0], fmt::format("cannot convert {} to type float", c.String()));
      return One(MakeConst(v), BasicType::Float, std::move(args.stmts));
    }
    if (c.kind() != Kind::Bool) return err(argPos[0], fmt::format("cannot convert {} to type bool", c.String()));
    return One(MakeConst(c), BasicType::Bool, std::move(args.stmts));
  }

  // The length is part of the type, so the result is a constant even for a variable array. The
  // statements of the argument are kept, as they may have effects.
  if (name == "len" || name == "cap") {
    if (n != 1) return arity(1);
    if (t[0].Main != BasicType::Array)
      return err(argPos[0], fmt::format("{} takes an array but {}", name, typeString(t[0], a[0].Const)));
    return One(MakeConst(Value::MakeInt64(t[0].Length)), BasicType::Int, std::move(args.stmts));
  }

  // Constructors.
  static const std::set<std::string> ctors = {"bool", "int", "float", "uint", "vec2", "vec3", "vec4",
                                              "ivec2", "ivec3", "ivec4", "uvec2", "uvec3", "uvec4",
                                              "mat2", "mat3", "mat4"};
  if (ctors.count(name)) {
    std::string msg;
    // "mat3" ends in '3', which gives 3. For bool, int, uint and float the number has no meaning,
    // and none of their branches reads it.
    int dim = name.back() - '0';
    if (name == "bool") msg = checkArgsForBoolBuiltinFunc(a, t);
    else if (name == "int") msg = checkArgsForIntBuiltinFunc(a, t);
    else if (name == "uint") msg = checkArgsForUintBuiltinFunc(a, t);
    else if (name == "float") msg = checkArgsForFloatBuiltinFunc(a, t);
    else if (name[0] == 'v') msg = checkArgsForVecBuiltinFunc(dim, a, t);
    else if (name[0] == 'i') msg = checkArgsForIVecBuiltinFunc(dim, a, t);
    else if (name[0] == 'u') msg = checkArgsForUVecBuiltinFunc(dim, a, t);
    else msg = checkArgsForMatBuiltinFunc(dim, a, t);
    // The check returns an empty text when it accepts the arguments, so only its message is needed
    // here.
    if (!msg.empty()) return err(syntax::StartPos(call), msg);
    if (name == "bool") return build(BasicType::Bool);
    if (name == "int") return build(BasicType::Int);
    if (name == "uint") return build(BasicType::Uint);
    if (name == "float") return build(BasicType::Float);
    if (name[0] == 'v' || name[0] == 'm') {
      // The matrix type is reached by counting up from Mat2: size 3 is Mat2 + 1. This relies on
      // Mat2, Mat3 and Mat4 being consecutive in BasicType.
      ir::Type rt = name[0] == 'v' ? ir::VectorOf(BasicType::Float, dim)
                                   : ir::Type(static_cast<BasicType>(static_cast<int>(BasicType::Mat2) + dim - 2));
      // A matrix built from one matrix of the same type is that matrix, so no call is made.
      if (name[0] == 'm' && n == 1 && t[0].Equal(rt)) return One(a[0], t[0], std::move(args.stmts));
      // Components are floats whatever the literal looked like: vec3(1, 2, 3) receives three float
      // constants.
      for (int i = 0; i < n; i++)
        if (IsConst(a[static_cast<size_t>(i)])) {
          a[static_cast<size_t>(i)].Const = constant::ToFloat(a[static_cast<size_t>(i)].Const);
          t[static_cast<size_t>(i)] = BasicType::Float;
        }
      return build(rt);
    }
    if (name[0] == 'i') return build(ir::VectorOf(BasicType::Int, dim));
    // Only untyped constants are converted. A variable, or a constant that has a type, goes to the
    // constructor unchanged.
    for (int i = 0; i < n; i++)
      if (IsConst(a[static_cast<size_t>(i)]) && t[static_cast<size_t>(i)].Main == BasicType::None) {
        a[static_cast<size_t>(i)].Const = constant::ToInt(a[static_cast<size_t>(i)].Const);
        t[static_cast<size_t>(i)] = BasicType::Uint;
      }
    return build(ir::VectorOf(BasicType::Uint, dim));
  }

  static const std::set<std::string> one = {"sin", "cos", "tan", "asin", "acos", "atan", "exp", "log",
                                            "exp2", "log2", "sqrt", "inversesqrt", "floor", "ceil",
                                            "fract", "dfdx", "dfdy", "fwidth", "normalize", "length",
                                            "abs", "sign", "transpose"};
  if (one.count(name)) {
    if (n != 1) return arity(1);
    // abs and sign also work on integers, so an integer constant stays int there: abs(-2) is an
    // int. The other functions want floats, and sqrt(4) becomes a call with a float constant.
    if (IsConst(a[0]) && t[0].Main == BasicType::None) {
      if (name == "abs" || name == "sign") {
        t[0] = a[0].Const.kind() == Kind::Int ? BasicType::Int : BasicType::Float;
      } else {
        toFloatIfUntyped(0);
      }
    }
    std::string an = argumentName(name, 0, 1);
    if (name == "abs" || name == "sign") {
      // Unsigned types are not in the list, so a uint or uvecN argument is rejected.
      if (!(t[0].Main == BasicType::Float || t[0].IsFloatVector() || t[0].Main == BasicType::Int ||
            t[0].IsIntVector()))
        return err(argPos[0], fmt::format("cannot use {} as float, vecN, int, or ivecN value in {}", t[0].String(), an));
    } else if (name == "transpose") {
      if (!t[0].IsMatrix())
        return err(argPos[0], fmt::format("cannot use {} as mat2, mat3, or mat4 value in {}", t[0].String(), an));
    } else if (!IsFloatOrVec(t[0])) {
      return err(argPos[0], fmt::format("cannot use {} as float, vec2, vec3, or vec4 value in {}", t[0].String(), an));
    }
    // length turns a vector into one number; the other functions of this group keep the type of
    // their argument.
    return build(name == "length" ? ir::Type(BasicType::Float) : t[0]);
  }

  static const std::set<std::string> two = {"mod", "pow", "dot", "step", "cross", "atan2", "reflect", "distance"};
  if (two.count(name)) {
    if (n != 2) return arity(2);
    // Both constants are converted before either is checked, since pow(2, 3) would otherwise fail
    // on its untyped arguments.
    for (int i = 0; i < 2; i++) toFloatIfUntyped(i);
    for (int i = 0; i < 2; i++)
      if (!IsFloatOrVec(t[static_cast<size_t>(i)]))
        return err(argPos[static_cast<size_t>(i)], fmt::format("cannot use {} as float, vec2, vec3, or vec4 value in {}",
                                                               t[static_cast<size_t>(i)].String(), argumentName(name, i, 2)));
    const ir::Type& t0 = t[0];
    const ir::Type& t1 = t[1];
    // mod and step accept a float beside a vector, but at opposite ends: mod(v, 2.0) has it second
    // and step(0.5, v) first.
    if (name == "mod") {
      if (!t1.Equal(t0) && t1.Main != BasicType::Float)
        return err(argPos[1], fmt::format("the second argument for {} must equal the first argument {} or float but {}",
                                          name, t0.String(), t1.String()));
    } else if (name == "step") {
      if (!t0.Equal(t1) && t0.Main != BasicType::Float)
        return err(argPos[0], fmt::format("the first argument for {} must equal the second argument {} or float but {}",
                                          name, t1.String(), t0.String()));
    } else if (name == "cross") {
      for (int i = 0; i < 2; i++)
        if (t[static_cast<size_t>(i)].Main != BasicType::Vec3)
          return err(argPos[static_cast<size_t>(i)], fmt::format("cannot use {} as vec3 value in {}",
                                                                 t[static_cast<size_t>(i)].String(), argumentName(name, i, 2)));
    } else if (!t0.Equal(t1)) {
      return err(argPos[1], fmt::format("{} and {} don't match in argument to {}", t0.String(), t1.String(), name));
    }
    // The first argument may be the scalar one, so the result follows the second. dot and distance
    // reduce to a float, and the rest return the first argument's type.
    if (name == "step") return build(t1);
    if (name == "dot" || name == "distance") return build(BasicType::Float);
    return build(t0);
  }

  static const std::set<std::string> three = {"clamp", "mix", "smoothstep", "refract", "faceforward"};
  if (three.count(name)) {
    if (n != 3) return arity(3);
    // Alone in its group, clamp also works on integers, so its constants can't simply be made
    // float.
    if (name == "clamp") {
      // If the first typed argument is a vector, the kind is Unknown and both scalar branches are
      // skipped; the vector branches further down then convert the bounds.
      Kind k = resolveConstKind(a, t);
      std::string tl;
      auto mismatch = [&](int i) {
        return err(argPos[static_cast<size_t>(i)], fmt::format("{}'s arguments don't match: {}, {}, and {}", name,
                                                               t[0].String(), t[1].String(), t[2].String()));
      };
      if (k == Kind::Int) {
        // Each constant takes this type and each variable must already have it, so int and uint
        // variables can't be mixed.
        ir::Type kt = integerKind(a, t);
        for (int i = 0; i < 3; i++) {
          auto& ai = a[static_cast<size_t>(i)];
          if (IsConst(ai)) {
            Value v = constant::ToInt(ai.Const);
            if (v.kind() != Kind::Int)
              return err(argPos[static_cast<size_t>(i)], fmt::format("cannot convert {} to type int", ai.Const.String()));
            ai.Const = v;
            t[static_cast<size_t>(i)] = kt;
          } else if (t[static_cast<size_t>(i)].Main != kt.Main) {
            return mismatch(i);
          }
        }
      } else if (k == Kind::Float) {
        for (int i = 0; i < 3; i++) {
          auto& ai = a[static_cast<size_t>(i)];
          if (IsConst(ai)) {
            Value v = constant::ToFloat(ai.Const);
            if (v.kind() != Kind::Float)
              return err(argPos[static_cast<size_t>(i)], fmt::format("cannot convert {} to type float", ai.Const.String()));
            ai.Const = v;
            t[static_cast<size_t>(i)] = BasicType::Float;
          } else if (t[static_cast<size_t>(i)].Main != BasicType::Float) {
            return mismatch(i);
          }
        }
      }
      // The bounds of a vector may be scalars and take its element type: in clamp(iv, 0, 4) both
      // become int, for a uvecN both become uint.
      if (t[0].IsIntegerVector()) {
        for (int i = 1; i < 3; i++) {
          auto& ai = a[static_cast<size_t>(i)];
          if (!IsConst(ai)) continue;
          Value v = constant::ToInt(ai.Const);
          if (v.kind() != Kind::Int)
            return err(argPos[static_cast<size_t>(i)], fmt::format("cannot convert {} to type int", ai.Const.String()));
          ai.Const = v;
          t[static_cast<size_t>(i)] = t[0].Scalar();
        }
      } else if (t[0].IsFloatVector()) {
        // The same for float vectors, so the integer literals in clamp(v, 0, 1) turn into float
        // constants.
        for (int i = 1; i < 3; i++) {
          auto& ai = a[static_cast<size_t>(i)];
          if (!IsConst(ai)) continue;
          Value v = constant::ToFloat(ai.Const);
          if (v.kind() != Kind::Float)
            return err(argPos[static_cast<size_t>(i)], fmt::format("cannot convert {} to type float", ai.Const.String()));
          ai.Const = v;
          t[static_cast<size_t>(i)] = BasicType::Float;
        }
      }
    } else {
      for (int i = 0; i < 3; i++) toFloatIfUntyped(i);
    }
    // Runs after the conversions; a constant that is still untyped at this point has no accepted
    // type and is reported.
    for (int i = 0; i < 3; i++) {
      const ir::Type& ti = t[static_cast<size_t>(i)];
      if (name == "clamp") {
        if (!IsNumericAny(ti))
          return err(argPos[static_cast<size_t>(i)], fmt::format("cannot use {} as float, vecN, int, or ivecN value in {}",
                                                                 ti.String(), argumentName(name, i, 3)));
      } else if (!IsFloatOrVec(ti)) {
        return err(argPos[static_cast<size_t>(i)], fmt::format("cannot use {} as float, vec2, vec3, or vec4 value in {}",
                                                               ti.String(), argumentName(name, i, 3)));
      }
    }
    const ir::Type &t0 = t[0], &t1 = t[1], &t2 = t[2];
    if (name == "mix") {
      if (!t1.Equal(t0))
        return err(argPos[1], fmt::format("{} and {} don't match in argument to {}", t0.String(), t1.String(), name));
      // The blend factor may be a single float for all components, or a value of the same type as
      // the other two.
      if (!t2.Equal(t0) && t2.Main != BasicType::Float)
        return err(argPos[2], fmt::format("the third argument for {} must equal the first/second argument {} or float but {}",
                                          name, t0.String(), t2.String()));
    } else if (name == "clamp") {
      // Accepts three equal types, or a vector whose two bounds are both scalars of its element
      // type. One vector bound with one scalar bound is rejected.
      bool ok = (t0.Equal(t1) && t0.Equal(t2)) ||
                (t0.IsFloatVector() && t1.Main == BasicType::Float && t2.Main == BasicType::Float) ||
                (t0.IsIntVector() && t1.Main == BasicType::Int && t2.Main == BasicType::Int) ||
                (t0.IsUintVector() && t1.Main == BasicType::Uint && t2.Main == BasicType::Uint);
      if (!ok)
        return err(syntax::StartPos(call),
                   fmt::format("the second and the third arguments for {} must equal the first argument {} or float or int but {} and {}",
                               name, t0.String(), t1.String(), t2.String()));
    } else if (name == "refract") {
      if (!t1.Equal(t0))
        return err(argPos[1], fmt::format("{} and {} don't match in argument to {}", t0.String(), t1.String(), name));
      if (t2.Main != BasicType::Float)
        return err(argPos[2], fmt::format("cannot use {} as float value in {}", t2.String(), argumentName(name, 2, 3)));
    } else if (name == "smoothstep") {
      // Both edges may be floats while the third argument is a vector. One float edge beside a
      // vector edge is not accepted.
      bool ok = (t0.Equal(t1) && t0.Equal(t2)) || (t0.Main == BasicType::Float && t1.Main == BasicType::Float);
      if (!ok)
        return err(syntax::StartPos(call),
                   fmt::format("the first and the second arguments for {} must equal the third argument {} or float but {} and {}",
                               name, t2.String(), t0.String(), t1.String()));
    } else if (name == "faceforward") {
      // The error points at the second argument if that one differs, else at the third.
      if (!t0.Equal(t1) || !t0.Equal(t2))
        return err(argPos[!t0.Equal(t1) ? 1 : 2],
                   fmt::format("all the argument types for {} must be the same but {}, {}, and {}", name,
                               t0.String(), t1.String(), t2.String()));
    }
    // For smoothstep the edges may be scalar, so the third argument sets the type of the result.
    return build(name == "smoothstep" ? t2 : t0);
  }

  if (name == "min" || name == "max") {
    // These two take any number of arguments from one upwards, so the fixed arity helper doesn't
    // fit.
    if (n == 0)
      return err(call->end, fmt::format("number of {}'s arguments must be 1 or more but {}", name, 0));
    bool someVec = false, someScalar = false;
    // An untyped constant counts as a scalar, so min(v, 1) is seen as a mix although the 1 has no
    // type yet.
    for (const ir::Type& ti : t) {
      if (ti.IsFloatVector() || ti.IsIntegerVector()) someVec = true;
      if (ti.Main == BasicType::Float || ti.Main == BasicType::Int || ti.Main == BasicType::Uint ||
          ti.Main == BasicType::None)
        someScalar = true;
    }
    // In a mix the vector has to come first: min(v, 1) gives the 1 the vector's element type,
    // while min(1, v) ends in the error below.
    if (someVec && someScalar) {
      if (t[0].IsIntegerVector()) {
        for (int i = 1; i < n; i++) {
          auto& ai = a[static_cast<size_t>(i)];
          if (!IsConst(ai)) continue;
          Value v = constant::ToInt(ai.Const);
          if (v.kind() != Kind::Int)
            return err(argPos[static_cast<size_t>(i)], fmt::format("cannot convert {} to type int", ai.Const.String()));
          ai.Const = v;
          t[static_cast<size_t>(i)] = t[0].Scalar();
        }
      } else if (t[0].IsFloatVector()) {
        for (int i = 1; i < n; i++) {
          auto& ai = a[static_cast<size_t>(i)];
          if (!IsConst(ai)) continue;
          Value v = constant::ToFloat(ai.Const);
          if (v.kind() != Kind::Float)
            return err(argPos[static_cast<size_t>(i)], fmt::format("cannot convert {} to type float", ai.Const.String()));
          ai.Const = v;
          t[static_cast<size_t>(i)] = BasicType::Float;
        }
      } else {
        return err(argPos[0], fmt::format("cannot use {} as vecN or ivecN value in {}", t[0].String(),
                                          argumentName(name, 0, n)));
      }
    } else {
      // All arguments are scalars or all are vectors here. Vectors give Unknown, so nothing is
      // converted and the comparison of types below decides.
      Kind k = resolveConstKind(a, t);
      if (k == Kind::Int || k == Kind::Float) {
        // One common type for all: in max(f, 1, 2) with a float f both literals become float. A
        // variable of another type is an error, as variables are not converted.
        ir::Type kt = k == Kind::Int ? integerKind(a, t) : ir::Type(BasicType::Float);
        for (int i = 0; i < n; i++) {
          auto& ai = a[static_cast<size_t>(i)];
          if (IsConst(ai)) {
            Value v = k == Kind::Int ? constant::ToInt(ai.Const) : constant::ToFloat(ai.Const);
            if (v.kind() != k)
              return err(argPos[static_cast<size_t>(i)], fmt::format("cannot convert {} to type {}", ai.Const.String(),
                                                                     k == Kind::Int ? "int" : "float"));
            ai.Const = v;
            t[static_cast<size_t>(i)] = kt;
          } else if (t[static_cast<size_t>(i)].Main != kt.Main) {
            return err(argPos[static_cast<size_t>(i)], fmt::format("{}'s arguments must all be compatible types but got {}",
                                                                   name, t[static_cast<size_t>(i)].String()));
          }
        }
      }
    }
    for (int i = 0; i < n; i++)
      if (!IsNumericAny(t[static_cast<size_t>(i)]))
        return err(argPos[static_cast<size_t>(i)], fmt::format("cannot use {} as float, vecN, int, or ivecN value in {}",
                                                               t[static_cast<size_t>(i)].String(), argumentName(name, i, n)));
    // A vector with a scalar of its element type is allowed only for exactly two arguments. From
    // three on, all types must be equal, so min(v, 1, 2) is rejected even though its literals were
    // converted. A single argument needs no comparison.
    if (n == 2) {
      const ir::Type &t0 = t[0], &t1 = t[1];
      if (!t1.Equal(t0)) {
        bool ok = (t0.IsFloatVector() && t1.Main == BasicType::Float) ||
                  (t0.IsIntegerVector() && t1.Main == t0.Scalar());
        if (!ok)
          return err(argPos[1], fmt::format("invalid arguments {} and {} for {}", t0.String(), t1.String(), name));
      }
    } else if (n >= 3) {
      for (int i = 1; i < n; i++)
        if (!t[static_cast<size_t>(i)].Equal(t[0]))
          return err(argPos[static_cast<size_t>(i)],
                     fmt::format("all argument types must be the same but got {} and {} for variadic {}",
                                 t[0].String(), t[static_cast<size_t>(i)].String(), name));
    }
    return build(t[0]);
  }

  if (name == "discard" || name == "frontfacing") {
    if (n > 0) return err(argPos[0], fmt::format("number of {}'s arguments must be 0 but {}", name, n));
    // fname is the function being lowered, so a helper may not use these even if only the fragment
    // entry calls it.
    if (fname != fragmentEntry)
      return err(syntax::StartPos(call), fmt::format("{} is available only in {}", name, fragmentEntry));
    if (name == "frontfacing") return build(BasicType::Bool);
    // discard becomes a statement and leaves exprs empty, so parseCall refuses it as an argument
    // while the result still counts as successful.
    ExprResult r;
    r.stmts = std::move(args.stmts);
    ir::Stmt d;
    d.Type = ir::StmtType::DiscardStmt;
    r.stmts.push_back(d);
    r.ok = true;
    return r;
  }

  // The first argument is a texture name such as __t0, which parseIdent gives the type Texture. No
  // constants are converted, so the position has to be a vec2 already.
  if (name == "__texelAt") {
    if (n != 2) return arity(2);
    if (t[0].Main != BasicType::Texture)
      return err(argPos[0], fmt::format("cannot use {} as texture value in {}", t[0].String(), argumentName(name, 0, 2)));
    if (t[1].Main != BasicType::Vec2)
      return err(argPos[1], fmt::format("cannot use {} as vec2 value in {}", t[1].String(), argumentName(name, 1, 2)));
    return build(BasicType::Vec4);
  }
  // Reached if ir::ParseBuiltinFunc knows a name that no group above handles, so a new built-in
  // has to be added in both places. No return follows, so Fatal must not come back.
  ir::Fatal("shader: unhandled built-in function " + name);
}

}  // namespace ruvo::shader
