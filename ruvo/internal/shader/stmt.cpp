// Blocks, statements, assignments and loops.
#include <fmt/format.h>

#include <algorithm>

#include "base/scope_exit.h"
#include "ruvo/internal/shader/compile.h"

namespace ruvo::shader {

using ir::BasicType;
using ir::ExprType;
using ir::StmtType;
using constant::Kind;

namespace {

// The shared failure result: no statements and false. The reason travels separately through
// addError, so code that returns this must have reported an error itself or called something that
// did.
const std::pair<Stmts, bool> kFail{Stmts{}, false};

// The two lists must be different objects, because insert may not take its range from the vector
// it grows.
void Append(Stmts& to, const Stmts& from) { to.insert(to.end(), from.begin(), from.end()); }

// Looks only at the last statement, so a list that ends in a loop does not terminate even if the
// loop body returns. An if needs both branches to terminate. An else-if chain is followed through
// the nested IfStmt in Blocks[1], and an if with an init statement through its enclosing
// BlockStmt.
bool isTerminating(const Stmts& list) {
  if (list.empty()) return false;
  const ir::Stmt& last = list.back();
  switch (last.Type) {
    case StmtType::BlockStmt: return isTerminating(last.Blocks[0]->Stmts);
    case StmtType::IfStmt:
      if (last.Blocks.size() < 2) return false;
      return isTerminating(last.Blocks[0]->Stmts) && isTerminating(last.Blocks[1]->Stmts);
    case StmtType::ReturnStmt:
    case StmtType::DiscardStmt: return true;
    default: return false;
  }
}

// Searches for each letter again behind its own place: in "xyx" the first x is found again at
// index 2, so the result is true, while "xyz" gives false.
bool hasDuplicatedSwizzlingComponent(const std::string& s) {
  for (size_t i = 0; i < s.size(); i++)
    if (s.find(s[i], i + 1) != std::string::npos) return true;
  return false;
}

// Shifts count as bitwise here, so the callers that refuse these operators on float operands
// refuse shifts along with &, | and ^.
bool IsBitwise(ir::Op op) {
  return op == ir::Op::Shl || op == ir::Op::Shr || op == ir::Op::BitAnd || op == ir::Op::AndNot ||
         op == ir::Op::BitXor || op == ir::Op::BitOr;
}

const char* kForFormat =
    "for-statement must follow this format: for (varname) := (expression); (varname) (op) (expression); "
    "(varname) (op) (constant) { ...";
const char* kRangeFormat =
    "range-statement must follow this format: for (varname) := range (constant integer or array) { ...";

// Whether a counted loop whose start, bound and step are all constant runs
// forever: its condition holds at the start and no number of steps makes it
// false (a zero step, a step away from the bound, a != bound the counter
// steps over), or, for an integer counter, the first value that would make
// it false lies outside the counter's 32-bit range, so the counter wraps
// around before reaching it.
bool loopNeverEnds(ir::Op op, const Value& init, const Value& end, const Value& delta, const ir::Type& ctype) {
  // A null Value stands for an operand that is not constant. One such operand makes the answer
  // false, since nothing can be proved about that loop here.
  auto numeric = [](const Value& v) { return v && (v.kind() == Kind::Int || v.kind() == Kind::Float); };
  if (!numeric(init) || !numeric(end) || !numeric(delta)) return false;
  constant::Op cmp;
  switch (op) {
    case ir::Op::Less: cmp = constant::Op::Lss; break;
    case ir::Op::LessEqual: cmp = constant::Op::Leq; break;
    case ir::Op::Greater: cmp = constant::Op::Gtr; break;
    case ir::Op::GreaterEqual: cmp = constant::Op::Geq; break;
    case ir::Op::Equal: cmp = constant::Op::Eql; break;
    default: cmp = constant::Op::Neq; break;
  }
  // A condition that is false at the start means zero passes, as in i := 5; i < 3, so the loop
  // ends whatever its step is.
  if (!constant::Compare(init, cmp, end)) return false;
  // From here on the condition is known to hold at the start, which is why a zero step alone
  // proves that the loop never ends.
  int sign = delta.Sign();
  if (sign == 0) return true;
  using constant::BinaryOp;
  switch (op) {
    case ir::Op::Less:
    case ir::Op::LessEqual:
      if (sign < 0) return true;
      break;
    case ir::Op::Greater:
    case ir::Op::GreaterEqual:
      if (sign > 0) return true;
      break;
    case ir::Op::NotEqual: {
      // The counter meets the bound only after a whole, non-negative number of steps. From 0 to 10
      // a step of 5 gives 2 and ends; a step of 3 gives 10/3 and jumps over the bound; a step of
      // -5 gives -2 and moves away.
      Value steps = BinaryOp(BinaryOp(end, constant::Op::Sub, init), constant::Op::Quo, delta);
      if (constant::ToInt(steps).kind() != Kind::Int || steps.Sign() < 0) return true;
      break;
    }
    default: break;
  }
  // Only an integer counter with integer constants goes on to the wrap-around test; a float
  // counter that passed the direction checks is taken to end.
  bool isUint = ctype.Main == BasicType::Uint;
  if ((ctype.Main != BasicType::Int && !isUint) || init.kind() != Kind::Int || end.kind() != Kind::Int ||
      delta.kind() != Kind::Int)
    return false;
  // The number of passes k, and the first counter value that ends the loop.
  Value span = BinaryOp(end, constant::Op::Sub, init);
  Value step = delta;
  // For a downward loop both span and step are negated, so the divisions below work on positive
  // numbers in either direction.
  if (sign < 0) {
    span = constant::UnaryOp(constant::Op::Sub, span, 0);
    step = constant::UnaryOp(constant::Op::Sub, step, 0);
  }
  Value one = Value::MakeInt64(1);
  Value k;
  switch (op) {
    // From 0 while less than 10 in steps of 3: (10 + 3 - 1) / 3 = 4 passes, and the counter ends
    // on 12. With <= and a bound of 9 the other formula gives 9 / 3 + 1 = 4, again ending on 12.
    case ir::Op::Less:
    case ir::Op::Greater:  // ceil(span / step)
      k = BinaryOp(BinaryOp(BinaryOp(span, constant::Op::Add, step), constant::Op::Sub, one), constant::Op::QuoInt, step);
      break;
    case ir::Op::LessEqual:
    case ir::Op::GreaterEqual:  // floor(span / step) + 1
      k = BinaryOp(BinaryOp(span, constant::Op::QuoInt, step), constant::Op::Add, one);
      break;
    // The condition == held at the start and the step is not zero, so the first step already makes
    // it false.
    case ir::Op::Equal: k = one; break;
    default: return false;  // a reachable != bound: the counter stops on it
  }
  // This uses the signed delta, not the negated step. For an unsigned i from 10 while i >= 0 with
  // step -1, k is 11 and last is 10 - 11 = -1, below the range, so the loop never ends. A signed i
  // <= 2147483647 counting up by 1 from 0 fails the same way at the upper limit.
  Value last = BinaryOp(init, constant::Op::Add, BinaryOp(k, constant::Op::Mul, delta));
  Value lo = Value::MakeInt64(isUint ? 0 : -2147483648LL);
  Value hi = Value::MakeInt64(isUint ? 4294967295LL : 2147483647LL);
  // A start or bound outside the range is reported as an overflow instead.
  for (const Value* v : {&init, &end})
    if (constant::Compare(*v, constant::Op::Lss, lo) || constant::Compare(*v, constant::Op::Gtr, hi)) return false;
  return last.kind() != Kind::Int || constant::Compare(last, constant::Op::Lss, lo) ||
         constant::Compare(last, constant::Op::Gtr, hi);
}

}  // namespace

// Gives code outside this file access to isTerminating, which is local to the anonymous namespace.
bool functionTerminates(const Stmts& list) { return isTerminating(list); }

// Lowers a list of statements into a new block nested in outer. Local variables are numbered
// through the whole function: a block starts where its outer block's count stands, and a
// function's top block, recognised by outer being &global, puts inputs first and outputs next.
// With 2 inputs and 1 output the body's own locals start 3 further on. The first statement that
// fails ends the block, and the block is returned even then, with false.
std::pair<std::unique_ptr<Block>, bool> CompileState::parseBlock(Block* outer, const FuncDesc& fn,
                                                                 const std::vector<Node*>& stmts,
                                                                 bool checkUnused) {
  auto blk = std::make_unique<Block>();
  bool top = outer == &global;
  if (top) {
    blk->vars = fn.inParams;
    blk->vars.insert(blk->vars.end(), fn.outParams.begin(), fn.outParams.end());
  }
  int offset = outer->totalLocalVariableCount();
  if (top) offset += static_cast<int>(fn.inParams.size() + fn.outParams.size());
  blk->outer = outer;
  blk->ir->LocalVarIndexOffset = offset;
  // Parameters stay in vars so that names resolve, but are left out of LocalVars, whose numbering
  // starts at the offset that already counts them.
  size_t skip = top ? fn.inParams.size() + fn.outParams.size() : 0;
  bool ok = true;
  {
    // Records the local-variable types however the block is left.
    base::ScopeExit finish([b = blk.get(), skip] {
      b->ir->LocalVars.clear();
      for (size_t i = skip; i < b->vars.size(); i++)
        b->ir->LocalVars.push_back(b->vars[i].forLoopCounter ? ir::Type() : b->vars[i].typ);
    });
    // Named outputs can be read before they are assigned, so they get an InitStmt ahead of the
    // body. The first name decides for the whole list.
    if (top && !fn.outParams.empty() && !fn.outParams[0].name.empty()) {
      for (size_t i = 0; i < fn.outParams.size(); i++) {
        ir::Stmt s;
        s.Type = StmtType::InitStmt;
        s.InitIndex = static_cast<int>(fn.inParams.size() + i);
        blk->ir->Stmts.push_back(s);
      }
    }
    for (Node* s : stmts) {
      auto [out, sok] = parseStmt(*blk, fn, s);
      if (!sok) {
        ok = false;
        break;
      }
      // Runs on the statements just produced, before they join the block, so a failure here also
      // keeps them out of the IR.
      if (!typeConsts(syntax::StartPos(s), *blk, out, fn.returnType)) {
        ok = false;
        break;
      }
      Append(blk->ir->Stmts, out);
    }
    // After a failure the rest of the block was not read, so the variables still listed might have
    // been used there; reporting them would add misleading errors. Callers that pass false still
    // have expressions to parse in this block after the call.
    if (ok && checkUnused && !blk->unusedVars.empty()) {
      for (const auto& [idx, pos] : blk->unusedVars)
        addError(pos, fmt::format("local variable {} is not used", blk->vars[static_cast<size_t>(idx)].name));
      ok = false;
    }
  }
  return {std::move(blk), ok};
}

// Dispatches on the node kind. One source statement may give several IR statements, because
// expressions can bring statements that must run first, so the result is a list that the caller
// appends in order.
std::pair<Stmts, bool> CompileState::parseStmt(Block& b, const FuncDesc& fn, Node* s) {
  switch (s->kind) {
    case NodeKind::LabeledStmt:
      addError(s->x->pos, "labeled statement is not supported");
      return kFail;
    case NodeKind::AssignStmt: {
      Pos first = syntax::StartPos(s);
      if (s->tok == Token::ASSIGN || s->tok == Token::DEFINE) {
        // Accepted are equal counts, paired one by one, or a single right-hand value that has to
        // supply all targets. Two targets with three values match neither form.
        if (s->list.size() == s->list2.size() || s->list2.size() == 1)
          return assign(b, fn.name, first, s->list, s->list2, s->tok == Token::DEFINE);
        addError(first, "single-value context and multiple-value context cannot be mixed");
        return kFail;
      }
      switch (s->tok) {
        case Token::ADD_ASSIGN: case Token::SUB_ASSIGN: case Token::MUL_ASSIGN: case Token::QUO_ASSIGN:
        case Token::REM_ASSIGN: case Token::AND_ASSIGN: case Token::OR_ASSIGN: case Token::XOR_ASSIGN:
        case Token::SHL_ASSIGN: case Token::SHR_ASSIGN: case Token::AND_NOT_ASSIGN:
          return parseCompoundAssign(b, fn.name, s);
        default:
          addError(first, fmt::format("unexpected token: {}", syntax::TokenString(s->tok)));
          return kFail;
      }
    }
    case NodeKind::IncDecStmt: return parseIncDec(b, fn.name, s);
    case NodeKind::BranchStmt: {
      const char* kw = syntax::TokenString(s->tok);
      if (s->tok == Token::BREAK || s->tok == Token::CONTINUE) {
        if (s->x) {
          addError(s->pos, fmt::format("{} with a label is not supported", kw));
          return kFail;
        }
        // Searches outward for the nearest block marked as a loop, stopping at the function's
        // edge. The mark sits on the header block that parseFor and parseForRange create, so they
        // must set it before lowering the body. With labels refused, the IR statement needs no
        // target.
        for (Block* cur = &b; cur && cur != &global; cur = cur->outer) {
          if (!cur->loop) continue;
          ir::Stmt st;
          st.Type = s->tok == Token::BREAK ? StmtType::BreakStmt : StmtType::ContinueStmt;
          return {Stmts{st}, true};
        }
        addError(s->pos, fmt::format("{} is not in a loop", kw));
        return kFail;
      }
      addError(s->pos, fmt::format("{} is not supported", kw));
      return kFail;
    }
    case NodeKind::BlockStmt: {
      auto [blk, ok] = parseBlock(&b, fn, s->list, true);
      if (!ok) return kFail;
      ir::Stmt st;
      st.Type = StmtType::BlockStmt;
      // The statement shares ownership of the IR block, which therefore outlives the compile-time
      // block released at the end of this case.
      st.Blocks = {blk->ir};
      return {Stmts{st}, true};
    }
    case NodeKind::ForStmt: return parseFor(b, fn, s);
    case NodeKind::DeclStmt: return parseDecl(b, fn.name, s->x);
    case NodeKind::ExprStmt: return parseExprStmt(b, fn.name, s);
    case NodeKind::ReturnStmt: return parseReturn(b, fn, s);
    case NodeKind::RangeStmt: return parseForRange(b, fn, s);
    case NodeKind::IfStmt: return parseIf(b, fn, s);
    default:
      addError(syntax::StartPos(s), fmt::format("unexpected statement: {}", syntax::DebugString(s)));
      return kFail;
  }
}

// Accepts calls to functions and the builtin discard. Other builtins are refused, as their result
// would be thrown away.
std::pair<Stmts, bool> CompileState::parseExprStmt(Block& b, const std::string& fname, Node* s) {
  Node* e = s->x;
  Pos pos = syntax::StartPos(e);
  if (e->kind != NodeKind::CallExpr) {
    addError(pos, "the statement is evaluated but not used");
    return kFail;
  }
  ExprResult r = parseExpr(b, fname, e, true);
  if (!r.ok) return kFail;
  auto [callee, ok] = parseCallee(b, e->x);
  if (!ok) return kFail;
  if (callee.Type == ExprType::BuiltinExpr && callee.BuiltinFunc != "discard") {
    addError(pos, "the statement is evaluated but not used");
    return kFail;
  }
  Stmts out = std::move(r.stmts);
  // Statements produced while parsing the call are kept as they are. Only results that are still
  // call expressions need a statement of their own; other leftover values are dropped.
  for (const ir::Expr& x : r.exprs) {
    if (x.Type != ExprType::CallExpr) continue;
    ir::Stmt st;
    st.Type = StmtType::ExprStmt;
    st.Exprs = {x};
    out.push_back(st);
  }
  return {out, true};
}

std::pair<Stmts, bool> CompileState::parseIf(Block& b, const FuncDesc& fn, Node* s) {
  // An if with an init statement becomes a block holding the init and then the same if, so "if x
  // := f(); x > 0" turns into "{ x := f(); if x > 0 }" and x is visible in the else branch too.
  // Clearing s->x first is what stops the recursion; it changes the tree, so such a node can be
  // lowered only once.
  if (s->x) {
    Node* init = s->x;
    s->x = nullptr;
    auto [blk, ok] = parseBlock(&b, fn, {init, s}, true);
    if (!ok) return kFail;
    ir::Stmt st;
    st.Type = StmtType::BlockStmt;
    st.Blocks = {blk->ir};
    return {Stmts{st}, true};
  }
  Pos cpos = syntax::StartPos(s->y);
  ExprResult c = parseExpr(b, fn.name, s->y, true);
  if (!c.ok) return kFail;
  if (c.types.size() == 1) {
    const ir::Type& t = c.types[0];
    // A constant condition such as true may still have no type, so an untyped constant of boolean
    // kind is accepted next to a real bool.
    bool accepted = t.Main == BasicType::Bool ||
                    (t.Main == BasicType::None && !c.exprs.empty() && c.exprs[0].Const &&
                     c.exprs[0].Const.kind() == Kind::Bool);
    if (!accepted) {
      addError(cpos, fmt::format("if-condition must be bool but: {}",
                                 typeString(t, c.exprs.empty() ? Value() : c.exprs[0].Const)));
      return kFail;
    }
  } else {
    std::string names;
    for (size_t i = 0; i < c.types.size(); i++) {
      if (i) names += ", ";
      names += c.types[i].String();
    }
    addError(cpos, fmt::format("if-condition must be bool but: {}", names));
    return kFail;
  }
  auto [thenB, ok1] = parseBlock(&b, fn, s->z->list, true);
  if (!ok1) return kFail;
  std::shared_ptr<ir::Block> elseIR;
  if (s->w) {
    // An else-if is wrapped as a one-statement list, so the chain becomes nested ifs, one block
    // deeper at each link.
    std::vector<Node*> list = s->w->kind == NodeKind::BlockStmt ? s->w->list : std::vector<Node*>{s->w};
    auto [elseB, ok2] = parseBlock(&b, fn, list, true);
    if (!ok2) return kFail;
    elseIR = elseB->ir;
  }
  // Statements the condition needs come before the IfStmt, so its expression can refer to their
  // results.
  Stmts out = std::move(c.stmts);
  ir::Stmt st;
  st.Type = StmtType::IfStmt;
  st.Exprs = c.exprs;
  st.Blocks = {thenB->ir};
  if (elseIR) st.Blocks.push_back(elseIR);
  out.push_back(st);
  return {out, true};
}

// A function hands back results in one of two ways: a single value through returnType, or values
// written to the output parameters' locals. Here r counts the written expressions, o the output
// parameters and f the values expected.
std::pair<Stmts, bool> CompileState::parseReturn(Block& b, const FuncDesc& fn, Node* s) {
  const std::vector<Node*>& results = s->list;
  int r = static_cast<int>(results.size());
  int o = static_cast<int>(fn.outParams.size());
  const ir::Type& T = fn.returnType;
  int f = o > 0 ? o : (T.Main != BasicType::None ? 1 : 0);
  // Picks the most helpful place for the error: the keyword of a bare return, the last value if
  // there are too few, or the first surplus one. With 2 wanted and 3 written, that is the third
  // expression.
  auto countError = [&](int want, int got) {
    Pos p;
    if (results.empty()) {
      p = s->pos;
    } else if (want >= got || want >= r) {
      p = syntax::StartPos(results.back());
    } else {
      p = syntax::StartPos(results[static_cast<size_t>(want)]);
    }
    addError(p, fmt::format("the number of returning variables must be {} but {}", want, got));
    return kFail;
  };
  // Three shapes pass: matching counts, a single expression that may be a call with several
  // results, and a bare return when the outputs are named.
  if (o != r && r != 1 && !(r == 0 && o > 0 && !fn.outParams[0].name.empty())) return countError(f, r);
  Stmts out;
  std::vector<ir::Expr> vals;
  std::vector<ir::Type> types;
  std::vector<Pos> poss;
  for (Node* e : results) {
    Pos p = syntax::StartPos(e);
    ExprResult x = parseExpr(b, fn.name, e, true);
    if (!x.ok) return kFail;
    Append(out, x.stmts);
    int n = static_cast<int>(x.exprs.size());
    // A call with several results may stand only alone and only where several outputs are
    // expected; it cannot be mixed into a list or feed a single output.
    if (n >= 2 && (r >= 2 || o == 1)) {
      addError(p, "single-value context and multiple-value context cannot be mixed");
      return kFail;
    }
    if (o >= 2 && r == 1) {
      if (n == 1) return countError(f, 1);
      if (n >= 2 && n != o) return countError(f, n);
    }
    for (int i = 0; i < n; i++) {
      vals.push_back(x.exprs[static_cast<size_t>(i)]);
      types.push_back(static_cast<size_t>(i) < x.types.size() ? x.types[static_cast<size_t>(i)] : ir::Type());
      poss.push_back(p);
    }
  }
  if (r > 0) {
    // If no value is expected, the written expressions are counted instead of their results, so
    // returning a call that yields nothing is still refused.
    int v = f > 0 ? static_cast<int>(vals.size()) : r;
    if (v != f) return countError(f, v);
  }
  for (size_t j = 0; j < vals.size(); j++) {
    // The count check above guarantees that j has a matching output, or that there is exactly one
    // value when returnType is used.
    ir::Type target = o > 0 ? fn.outParams[j].typ : T;
    std::string argName = vals.size() == 1 ? "return argument"
                                           : fmt::format("the {} return argument", ordinal(static_cast<int>(j) + 1));
    ir::Expr& e = vals[j];
    ir::Type& t = types[j];
    auto cannot = [&] {
      addError(poss[j], fmt::format("cannot use type {} as type {} in {}", typeString(t, e.Const),
                                    target.String(), argName));
      return kFail;
    };
    // An untyped constant takes the target's type before canAssign looks at it: 2.0 fits an int as
    // 2, while 2.5 does not convert and is refused.
    if (e.Const) {
      switch (target.Main) {
        case BasicType::Bool:
          if (e.Const.kind() != Kind::Bool) return cannot();
          t = BasicType::Bool;
          break;
        case BasicType::Int:
        case BasicType::Uint: {
          Value iv = constant::ToInt(e.Const);
          if (iv.kind() != Kind::Int) return cannot();
          e.Const = iv;
          t = target.Main;
          break;
        }
        case BasicType::Float: {
          Value fv = constant::ToFloat(e.Const);
          if (fv.kind() != Kind::Float) return cannot();
          e.Const = fv;
          t = BasicType::Float;
          break;
        }
        default: break;
      }
    }
    if (!canAssign(target, t, e)) return cannot();
    if (o == 0) {
      ir::Stmt st;
      st.Type = StmtType::ReturnStmt;
      st.Exprs = {e};
      out.push_back(st);
      return {out, true};
    }
    out.push_back(MakeAssign(MakeLocal(static_cast<int>(fn.inParams.size() + j)), e));
  }
  // With output parameters the ReturnStmt carries no expression, because the values have already
  // been stored in the output locals.
  if (o > 0) {
    ir::Stmt st;
    st.Type = StmtType::ReturnStmt;
    out.push_back(st);
  } else if (r == 0) {
    if (T.Main != BasicType::None) {
      addError(s->pos, "cannot use a bare return in a function that returns a value");
      return kFail;
    }
    ir::Stmt st;
    st.Type = StmtType::ReturnStmt;
    out.push_back(st);
  }
  return {out, true};
}

// ---------------------------------------------------------------------------
// Assignments

bool CompileState::checkAssignmentTarget(Pos pos, const ir::Expr& e) {
  // Follows fields and indexes through Exprs[0] down to the root, and only a local variable is
  // accepted there, so writing to one component of a uniform gives the same error as writing to
  // the whole. A swizzle such as v.xx is refused on the way, since two values would go to one
  // component.
  switch (e.Type) {
    case ExprType::LocalExpr: return true;
    case ExprType::UniformExpr: addError(pos, "a uniform variable cannot be assigned"); return false;
    case ExprType::TextureExpr: addError(pos, "a texture variable cannot be assigned"); return false;
    case ExprType::BuiltinExpr:
    case ExprType::FuncExpr: addError(pos, "a function cannot be assigned"); return false;
    case ExprType::CallExpr: addError(pos, "a function call cannot be assigned"); return false;
    case ExprType::FieldExpr:
      if (e.Exprs.size() > 1 && e.Exprs[1].Type == ExprType::SwizzleExpr &&
          hasDuplicatedSwizzlingComponent(e.Exprs[1].Swizzling)) {
        addError(pos, fmt::format("cannot assign to a swizzling with a duplicated component: {}",
                                  ir::SourceSwizzling(e.Exprs[1])));
        return false;
      }
      return checkAssignmentTarget(pos, e.Exprs[0]);
    case ExprType::IndexExpr: return checkAssignmentTarget(pos, e.Exprs[0]);
    default: addError(pos, "a non-variable expression cannot be assigned"); return false;
  }
}

// Handles = and :=, with define set for the latter. Equal counts are assigned pair by pair;
// otherwise one expression has to yield a value for each target. A := may reuse names already in
// this block as long as it declares at least one new one.
std::pair<Stmts, bool> CompileState::assign(Block& b, const std::string& fname, Pos pos,
                                            const std::vector<Node*>& lhs, const std::vector<Node*>& rhs,
                                            bool define) {
  Stmts out;
  bool newVar = false;
  // Declares a new variable for target t (define only); false on failure.
  auto declare = [&](Node* t, const ir::Type& vt, const Value& c) {
    ir::Type typ = vt.Main == BasicType::None ? toDefaultType(c) : vt;
    if (!checkLocalVariableType(syntax::StartPos(t), typ)) return false;
    b.vars.push_back(Variable{t->name, typ, false});
    // The blank name takes a slot like any other but is neither tracked as unused nor counted as
    // new, so a := with nothing but blanks fails at the end. The key in unusedVars is the position
    // within b.vars, not the function-wide local index.
    if (t->name != "_") {
      b.unusedVars[static_cast<int>(b.vars.size()) - 1] = t->pos;
      newVar = true;
    }
    return true;
  };
  // Looks only in this block, so := in an inner block declares a new variable that hides an outer
  // one. Function parameters belong to the top block's vars and are therefore reused there.
  auto exists = [&](const std::string& name) {
    if (name == "_") return false;
    for (const Variable& v : b.vars)
      if (v.name == name) return true;
    for (const Constant& c : b.consts)
      if (c.name == name) return true;
    return false;
  };

  if (lhs.size() == rhs.size()) {
    // The values are parsed before any target is declared, so in an inner "x := x" the right-hand
    // x still means the outer variable.
    std::vector<ExprResult> vals;
    for (Node* v : rhs) {
      ExprResult r = parseExpr(b, fname, v, true);
      if (!r.ok) return kFail;
      vals.push_back(std::move(r));
    }
    std::vector<std::string> seen;
    std::vector<std::pair<ir::Expr, int>> pending;
    for (size_t j = 0; j < lhs.size(); j++) {
      Node* t = lhs[j];
      Node* v = rhs[j];
      Pos vpos = syntax::StartPos(v);
      ExprResult& val = vals[j];
      Append(out, val.stmts);
      if (define) {
        if (t->kind != NodeKind::Ident) {
          addError(syntax::StartPos(t), "non-name on the left side of :=");
          return kFail;
        }
        if (t->name != "_") {
          if (std::find(seen.begin(), seen.end(), t->name) != seen.end()) {
            addError(t->pos, fmt::format("{} repeated on left side of :=", t->name));
            return kFail;
          }
          seen.push_back(t->name);
        }
        if (!exists(t->name)) {
          std::vector<ir::Type> vts;
          // For a user function the count and type come from its signature, outputs first and then
          // the return type, so a call with no result or several is refused before anything is
          // declared.
          if (const Function* f = userFunction(v)) {
            vts = f->ir.OutParams;
            if (f->ir.Return.Main != BasicType::None) vts.push_back(f->ir.Return);
          } else {
            vts = val.types;
          }
          if (vts.size() > 1) {
            addError(vpos, "single-value context and multiple-value context cannot be mixed");
            return kFail;
          }
          if (vts.empty()) {
            addError(vpos, "the right-hand side of := has no value");
            return kFail;
          }
          if (!declare(t, vts[0], val.exprs.empty() ? Value() : val.exprs[0].Const)) return kFail;
        }
      }
      if (val.exprs.size() > 1) {
        addError(vpos, "single-value context and multiple-value context cannot be mixed");
        return kFail;
      }
      // Passing false leaves the target's entry in unusedVars, so a variable that is assigned but
      // never read is still reported. Reads pass true, which clears the entry.
      ExprResult tr = parseExpr(b, fname, t, false);
      if (!tr.ok) return kFail;
      Append(out, tr.stmts);
      if (tr.exprs.size() != val.exprs.size()) {
        if (val.exprs.size() == 1) {
          addError(vpos, fmt::format("assignment mismatch: {} variables but the right-hand side has {} values",
                                     tr.exprs.size(), 1));
        } else {
          addError(vpos, "right-hand side (no value) used as value");
        }
        return kFail;
      }
      // Nothing is stored for the blank name, but the statements its value produced stay in out.
      if (tr.exprs[0].Type == ir::BlankExpr) continue;
      Pos tpos = syntax::StartPos(t);
      if (!checkAssignmentTarget(tpos, tr.exprs[0])) return kFail;
      ir::Expr ve = val.exprs[0];
      const ir::Type& tt = tr.types[0];
      const ir::Type& vt = val.types[0];
      if (!canAssign(tt, vt, ve)) {
        addError(tpos, fmt::format("cannot use type {} as type {} in assignment", typeString(vt, ve.Const),
                                   tt.String()));
        return kFail;
      }
      // The stored constant gets the kind of its scalar target, so assigning 1 to a float stores a
      // float 1.
      if (ve.Const) {
        if (tt.Main == BasicType::Int || tt.Main == BasicType::Uint) ve.Const = constant::ToInt(ve.Const);
        else if (tt.Main == BasicType::Float) ve.Const = constant::ToFloat(ve.Const);
      }
      if (lhs.size() == 1) {
        out.push_back(MakeAssign(tr.exprs[0], ve));
      } else {
        // With several pairs, values go to unnamed temporaries first and to their targets only
        // after the loop. That makes "a, b = b, a" swap: t0 = b, t1 = a, then a = t0, b = t1.
        // Assigning directly would overwrite a before it is read.
        ir::Type tmpT = vt.Main == BasicType::None ? toDefaultType(ve.Const) : vt;
        b.vars.push_back(Variable{"", tmpT, false});
        // The temporary was just added, so its function-wide index is the count minus one.
        int k = b.totalLocalVariableCount() - 1;
        out.push_back(MakeAssign(MakeLocal(k), ve));
        pending.emplace_back(tr.exprs[0], k);
      }
    }
    for (auto& [target, k] : pending) out.push_back(MakeAssign(target, MakeLocal(k)));
    if (define && !newVar) {
      addError(pos, "no new variables on left side of :=");
      return kFail;
    }
    return {out, true};
  }

  // One value for several targets.
  size_t n = lhs.size();
  ExprResult val = parseExpr(b, fname, rhs[0], true);
  if (!val.ok) return kFail;
  if (val.exprs.size() != n) {
    addError(pos, fmt::format("assignment mismatch: {} variables but {}", n, val.exprs.size()));
    return kFail;
  }
  Append(out, val.stmts);
  std::vector<std::string> seen;
  for (size_t i = 0; i < n; i++) {
    Node* t = lhs[i];
    const ir::Type vt = i < val.types.size() ? val.types[i] : ir::Type();
    if (define) {
      if (t->kind != NodeKind::Ident) {
        addError(syntax::StartPos(t), "non-name on the left side of :=");
        return kFail;
      }
      if (t->name != "_") {
        if (std::find(seen.begin(), seen.end(), t->name) != seen.end()) {
          addError(t->pos, fmt::format("{} repeated on left side of :=", t->name));
          return kFail;
        }
        seen.push_back(t->name);
      }
      // Names already present in this block are reused and the others declared, so "a, b := f()"
      // with an existing a creates only b.
      if (!exists(t->name) && !declare(t, vt, val.exprs[i].Const)) return kFail;
    }
    ExprResult tr = parseExpr(b, fname, t, false);
    if (!tr.ok) return kFail;
    Append(out, tr.stmts);
    if (tr.exprs.size() != 1) {
      addError(pos, fmt::format("unexpected count of expressions in lhs: {}", tr.exprs.size()));
      return kFail;
    }
    if (tr.types.size() != 1) {
      addError(pos, fmt::format("unexpected count of types in lhs: {}", tr.types.size()));
      return kFail;
    }
    if (tr.exprs[0].Type == ir::BlankExpr) continue;
    Pos tpos = syntax::StartPos(t);
    if (!checkAssignmentTarget(tpos, tr.exprs[0])) return kFail;
    if (!canAssign(tr.types[0], vt, val.exprs[i])) {
      addError(tpos, fmt::format("cannot use type {} as type {} in assignment", vt.String(), tr.types[0].String()));
      return kFail;
    }
    out.push_back(MakeAssign(tr.exprs[0], val.exprs[i]));
  }
  if (define && !newVar) {
    addError(pos, "no new variables on left side of :=");
    return kFail;
  }
  return {out, true};
}

// Lowers "x op= y" to the assignment x = x op y, after checking that the operand types fit and
// turning untyped constants into the kind the left side needs.
std::pair<Stmts, bool> CompileState::parseCompoundAssign(Block& b, const std::string& fname, Node* s) {
  const char* opText = syntax::TokenString(s->tok);
  Pos first = syntax::StartPos(s);
  if (s->list.size() != 1 || s->list2.size() != 1) {
    addError(first, "single-value context and multiple-value context cannot be mixed");
    return kFail;
  }
  Node* xn = s->list[0];
  Node* yn = s->list2[0];
  Pos xpos = syntax::StartPos(xn), ypos = syntax::StartPos(yn);
  // The right side is parsed first, so its statements also run before those of the left side.
  ExprResult y = parseExpr(b, fname, yn, true);
  if (!y.ok) return kFail;
  if (y.exprs.size() != 1 || y.types.size() != 1) {
    addError(ypos, fmt::format("the right-hand side of {} must be a single value", opText));
    return kFail;
  }
  ExprResult x = parseExpr(b, fname, xn, true);
  if (!x.ok) return kFail;
  if (x.exprs.size() != 1 || x.types.size() != 1) {
    addError(xpos, fmt::format("the left-hand side of {} must be a single value", opText));
    return kFail;
  }
  Stmts out = std::move(y.stmts);
  Append(out, x.stmts);
  if (!checkAssignmentTarget(xpos, x.exprs[0])) return kFail;
  ir::Expr& ye = y.exprs[0];
  const ir::Type& X = x.types[0];
  const ir::Type& Y = y.types[0];
  // Catches divisors that are constant; a divisor known only when the shader runs is not checked
  // here.
  if ((s->tok == Token::QUO_ASSIGN || s->tok == Token::REM_ASSIGN) && isConstZero(ye.Const)) {
    addError(ypos, "division by zero");
    return kFail;
  }
  ir::Op op;
  switch (s->tok) {
    case Token::ADD_ASSIGN: op = ir::Op::Add; break;
    case Token::SUB_ASSIGN: op = ir::Op::Sub; break;
    // A matrix on either side makes this a matrix product, so a vector times a matrix takes that
    // path as well.
    case Token::MUL_ASSIGN: op = X.IsMatrix() || Y.IsMatrix() ? ir::Op::MatMul : ir::Op::Mul; break;
    case Token::QUO_ASSIGN: op = ir::Op::Div; break;
    case Token::REM_ASSIGN: op = ir::Op::Mod; break;
    case Token::AND_ASSIGN: op = ir::Op::BitAnd; break;
    case Token::OR_ASSIGN: op = ir::Op::BitOr; break;
    case Token::XOR_ASSIGN: op = ir::Op::BitXor; break;
    case Token::SHL_ASSIGN: op = ir::Op::Shl; break;
    case Token::SHR_ASSIGN: op = ir::Op::Shr; break;
    default: op = ir::Op::AndNot; break;
  }
  auto errA = [&](const ir::Type& t) {
    addError(xpos, fmt::format("invalid operation: operator {} not defined on {}", opText, t.String()));
    return kFail;
  };
  auto errM = [&] {
    addError(xpos, fmt::format("invalid operation: mismatched types {} and {}", X.String(), typeString(Y, ye.Const)));
    return kFail;
  };
  bool xInt = X.Main == BasicType::Int || X.Main == BasicType::Uint;
  // Converts the right side in place and reports whether that worked. It applies only to untyped
  // constants, so an int variable is not turned into a float.
  auto floatConst = [&] {
    if (Y.Main == BasicType::None && ye.Const && canTruncateToFloat(ye.Const)) {
      ye.Const = constant::ToFloat(ye.Const);
      return true;
    }
    return false;
  };
  if (X.Main == Y.Main) {
    if (!(X.Main == BasicType::Float || X.IsInteger() || X.IsFloatVector() || X.IsMatrix())) return errA(X);
    // Dividing a matrix by a matrix passes the type test above but is refused here; dividing it by
    // a scalar is handled further down.
    if (op == ir::Op::Div && Y.IsMatrix()) {
      addError(xpos, fmt::format("invalid operation: operator / not defined on {}", Y.String()));
      return kFail;
    }
    if (IsBitwise(op)) {
      if (!X.IsInteger()) return errA(X);
      if (!Y.IsInteger()) return errA(Y);
    }
    if (xInt && ye.Const && !forceToIntAt(syntax::StartPos(s), &ye)) return kFail;
  } else if (X.Main == BasicType::Int || X.IsIntVector()) {
    // An int or int vector takes an int, a uint only as a shift count, or an untyped constant that
    // converts to an integer. Adding 2.0 to an int variable therefore works as adding 2, while
    // adding a float variable is a mismatch.
    bool ok = Y.Main == BasicType::Int || ((op == ir::Op::Shl || op == ir::Op::Shr) && Y.Main == BasicType::Uint);
    if (!ok) {
      if (Y.Main != BasicType::None) return errM();
      if (!forceToIntAt(syntax::StartPos(s), &ye)) return kFail;
    }
  } else if (X.Main == BasicType::Uint || X.IsUintVector()) {
    bool ok = Y.Main == BasicType::Uint || ((op == ir::Op::Shl || op == ir::Op::Shr) && Y.Main == BasicType::Int) ||
              ye.Untyped;
    if (!ok) {
      if (Y.Main != BasicType::None) return errM();
      if (!forceToIntAt(syntax::StartPos(s), &ye)) return kFail;
    }
  } else if (X.Main == BasicType::Float) {
    // With a float on the left and another type on the right, only an untyped constant can match,
    // so f += 1 adds 1.0.
    if (IsBitwise(op)) return errA(X);
    if (!floatConst()) return errM();
  } else if (X.IsFloatVector() || X.IsMatrix()) {
    if (IsBitwise(op)) return errA(X);
    // Tried in turn: a scalar float for division and matrix products, a vector times a matrix of
    // the same size such as vec3 with mat3, and a scalar float for the other operators on a
    // vector. A matrix plus a scalar matches none of them and is a mismatch.
    bool ok = false;
    if (op == ir::Op::Div || op == ir::Op::MatMul) ok = Y.Main == BasicType::Float || floatConst();
    if (!ok && op == ir::Op::MatMul && X.IsFloatVector() && Y.IsMatrix() &&
        X.VectorElementCount() == Y.MatrixSize())
      ok = true;
    if (!ok && (op == ir::Op::Mul || op == ir::Op::MatMul || X.IsFloatVector()))
      ok = Y.Main == BasicType::Float || floatConst();
    if (!ok) return errM();
  } else {
    return errM();
  }
  if (op == ir::Op::Mod && !X.IsInteger()) {
    addError(xpos, fmt::format("invalid operation: operator % not defined on {}", X.String()));
    return kFail;
  }
  if ((op == ir::Op::Shl || op == ir::Op::Shr) && ye.Const) {
    Token st = op == ir::Op::Shl ? Token::SHL : Token::SHR;
    if (!shiftCount(xpos, st, ye.Const).second) return kFail;
  }
  ir::Expr bin;
  bin.Type = ExprType::BinaryExpr;
  bin.Op = op;
  // The left expression appears twice, once as the operand read and once as the target written.
  bin.Exprs = {x.exprs[0], ye};
  out.push_back(MakeAssign(x.exprs[0], bin));
  return {out, true};
}

std::pair<Stmts, bool> CompileState::parseIncDec(Block& b, const std::string& fname, Node* s) {
  const char* opText = syntax::TokenString(s->tok);
  Pos xpos = syntax::StartPos(s->x);
  ExprResult x = parseExpr(b, fname, s->x, true);
  if (!x.ok) return kFail;
  if (x.exprs.size() != 1 || x.types.size() != 1) {
    addError(xpos, fmt::format("the operand of {} must be a single value", opText));
    return kFail;
  }
  if (!checkAssignmentTarget(xpos, x.exprs[0])) return kFail;
  const ir::Type& X = x.types[0];
  Value step;
  // The step has the kind of the operand, integer 1 or float 1; a float vector gets the scalar 1
  // as well. The result has the form x = x + constant, which parseFor expects of a post statement.
  if (X.IsInteger()) {
    step = Value::MakeInt64(1);
  } else if (X.Main == BasicType::Float || X.IsFloatVector()) {
    step = constant::ToFloat(Value::MakeInt64(1));
  } else {
    addError(xpos, fmt::format("invalid operation {} (non-numeric type {})", opText, X.String()));
    return kFail;
  }
  ir::Expr bin;
  bin.Type = ExprType::BinaryExpr;
  bin.Op = s->tok == Token::INC ? ir::Op::Add : ir::Op::Sub;
  bin.Exprs = {x.exprs[0], MakeConst(step)};
  Stmts out = std::move(x.stmts);
  out.push_back(MakeAssign(x.exprs[0], bin));
  return {out, true};
}

// ---------------------------------------------------------------------------
// Loops

namespace {

// Descends through blocks that hold exactly one nested block.
std::shared_ptr<ir::Block> bodyOf(std::shared_ptr<ir::Block> blk) {
  while (blk->Stmts.size() == 1 && blk->Stmts[0].Type == StmtType::BlockStmt) blk = blk->Stmts[0].Blocks[0];
  return blk;
}

}  // namespace

// Accepts only loops that fit one counter, one comparison and one constant step. The checks look
// at the lowered IR rather than the source, so i++, i += 1 and i = i + 1 are equally valid post
// statements. A header block, pseudo, holds the counter so that the condition, post statement and
// body can see it.
std::pair<Stmts, bool> CompileState::parseFor(Block& b, const FuncDesc& fn, Node* s) {
  if (!s->x || !s->y || !s->w) {
    addError(s->pos, kForFormat);
    return kFail;
  }
  // The unused check is off because the counter is first read by the condition, which is parsed
  // later.
  auto [pseudo, ok] = parseBlock(&b, fn, {s->x}, false);
  if (!ok) return kFail;
  pseudo->loop = true;
  const Stmts& is = pseudo->ir->Stmts;
  // The init must declare exactly one variable and store one value. "i = 0" on an outer variable
  // leaves vars empty, and two variables give more than one statement; both are refused.
  if (is.size() != 1 || is[0].Type != StmtType::AssignStmt || is[0].Exprs[0].Type != ExprType::LocalExpr ||
      pseudo->vars.size() != 1) {
    addError(syntax::StartPos(s->x), kForFormat);
    return kFail;
  }
  // This function-wide index is what ties the condition and the post statement to the counter.
  int counter = is[0].Exprs[0].Index;
  ir::Type ctype = pseudo->vars[0].typ;
  ir::Expr start = is[0].Exprs[1];
  Value initC = start.Const;

  Pos cpos = syntax::StartPos(s->y);
  ExprResult c = parseExpr(*pseudo, fn.name, s->y, true);
  if (!c.ok) return kFail;
  if (c.exprs.size() != 1) {
    addError(cpos, kForFormat);
    return kFail;
  }
  if (c.types.size() != 1 || c.types[0].Main != BasicType::Bool) {
    addError(cpos, "for-statement's condition must be bool");
    return kFail;
  }
  // The ForStmt keeps just an operator and a bound, so a condition that needs statements of its
  // own cannot be represented.
  if (!c.stmts.empty() || c.exprs[0].Type != ExprType::BinaryExpr) {
    addError(cpos, kForFormat);
    return kFail;
  }
  const ir::Expr& cond = c.exprs[0];
  switch (cond.Op) {
    case ir::Op::Less: case ir::Op::LessEqual: case ir::Op::Greater: case ir::Op::GreaterEqual:
    case ir::Op::Equal: case ir::Op::NotEqual: break;
    default:
      addError(cpos, "for-statement's condition must have one of these operators: <, <=, >, >=, ==, !=");
      return kFail;
  }
  // The counter must stand on the left: "i < 10" is accepted, "10 > i" is not.
  if (cond.Exprs[0].Type != ExprType::LocalExpr || cond.Exprs[0].Index != counter) {
    addError(cpos, kForFormat);
    return kFail;
  }
  ir::Expr bound = cond.Exprs[1];
  Value endC = bound.Const;

  Pos ppos = syntax::StartPos(s->w);
  auto [post, pok] = parseStmt(*pseudo, fn, s->w);
  if (!pok) return kFail;
  // The only shape accepted is counter = counter op constant. Multiplying by a constant passes
  // this test and is refused below, where just Add and Sub are taken.
  if (post.size() != 1 || post[0].Type != StmtType::AssignStmt || post[0].Exprs[0].Type != ExprType::LocalExpr ||
      post[0].Exprs[0].Index != counter || post[0].Exprs[1].Type != ExprType::BinaryExpr ||
      post[0].Exprs[1].Exprs[0].Type != ExprType::LocalExpr || post[0].Exprs[1].Exprs[0].Index != counter ||
      !post[0].Exprs[1].Exprs[1].Const) {
    addError(ppos, kForFormat);
    return kFail;
  }
  const ir::Expr& pe = post[0].Exprs[1];
  Value delta;
  if (pe.Op == ir::Op::Add) {
    delta = pe.Exprs[1].Const;
  } else if (pe.Op == ir::Op::Sub) {
    // A subtraction is stored as a negative step, so i -= 2 gives a delta of -2.
    delta = constant::UnaryOp(constant::Op::Sub, pe.Exprs[1].Const, 0);
  } else {
    addError(ppos, "for-statement's post statement must have one of these operators: +=, -=, ++, --");
    return kFail;
  }

  if (loopNeverEnds(cond.Op, initC, endC, delta, ctype)) {
    addError(s->pos, "for-statement never ends: its condition holds for every value the counter takes");
    return kFail;
  }

  // Nesting the body in pseudo numbers its locals after the counter and lets break and continue
  // find the loop mark. The wrapper holds just the body's own block, which bodyOf unwraps.
  auto [wrapper, bok] = parseBlock(pseudo.get(), fn, {s->z}, true);
  if (!bok) return kFail;
  std::shared_ptr<ir::Block> body = bodyOf(wrapper->ir);

  // The header block's IR is not emitted, so the enclosing block must reserve the counter's slot
  // itself. The new entry gets the index that counter already has; without it, a later local in b
  // would take over that index.
  b.vars.push_back(Variable{"", ctype, true});

  ir::Stmt st;
  st.Type = StmtType::ForStmt;
  st.ForVarType = ctype;
  st.ForVarIndex = counter;
  // ForInit and ForEnd stay null when the start or bound is not constant; Exprs holds both
  // expressions in either case.
  st.ForInit = initC;
  st.ForEnd = endC;
  st.ForOp = cond.Op;
  st.ForDelta = delta;
  st.Exprs = {start, bound};
  st.Blocks = {body};
  return {Stmts{st}, true};
}

// Turns a range loop into a counted loop from 0 below n in steps of 1, so "range 3" passes 0, 1
// and 2. For an array n is its length, and a second variable receives the element.
std::pair<Stmts, bool> CompileState::parseForRange(Block& b, const FuncDesc& fn, Node* s) {
  Node* xn = s->w;
  Pos xpos = syntax::StartPos(xn);
  ExprResult x = parseExpr(b, fn.name, xn, true);
  if (!x.ok) return kFail;
  if (x.exprs.size() != 1 || x.types.size() != 1) {
    addError(xpos, kRangeFormat);
    return kFail;
  }
  if (!x.stmts.empty()) {
    addError(xpos, "a range expression must be a constant or a variable");
    return kFail;
  }
  const ir::Expr& xe = x.exprs[0];
  ir::Type t = x.types[0];
  if (t.Main == BasicType::None && xe.Const) t = toDefaultType(xe.Const);
  ir::Type ctype;
  Value endC;
  ir::Type elemT;
  bool array = false;
  if (t.Main == BasicType::Int || t.Main == BasicType::Uint) {
    ctype = t;
    if (s->y) {
      addError(syntax::StartPos(s->y), "range over an integer permits only one iteration variable");
      return kFail;
    }
    if (xe.Const) endC = constant::ToInt(xe.Const);
  } else if (t.Main == BasicType::Array) {
    array = true;
    ctype = BasicType::Int;
    // The element is read again through this expression on each pass, so it must name a variable.
    // Without a second variable just the length matters and the restriction falls away.
    if (s->y && xe.Type != ExprType::LocalExpr && xe.Type != ExprType::UniformExpr) {
      addError(xpos, "a range expression must be a variable to use the second iteration variable");
      return kFail;
    }
    endC = Value::MakeInt64(t.Length);
    elemT = t.Sub[0];
  } else {
    addError(xpos, fmt::format("cannot range over a value of type {}", t.String()));
    return kFail;
  }
  // An omitted variable is treated as the blank name, placed at the statement itself, so the
  // checks below need no separate case for it.
  auto rangeVar = [&](Node* e, std::string* name, Pos* pos) {
    if (!e) {
      name->assign(1, '_');
      *pos = s->pos;
      return true;
    }
    if (e->kind == NodeKind::Ident) {
      *name = e->name;
      *pos = e->pos;
      return true;
    }
    addError(syntax::StartPos(e), kRangeFormat);
    return false;
  };
  std::string kname, vname;
  Pos kpos = 0, vpos = 0;
  if (!rangeVar(s->x, &kname, &kpos)) return kFail;
  if (!rangeVar(s->y, &vname, &vpos)) return kFail;
  // Plain = is allowed only with blanks, since existing variables cannot serve as the counter,
  // while := must introduce at least one real name.
  if (s->tok == Token::ASSIGN) {
    if (kname != "_" || vname != "_") {
      addError(kpos, kRangeFormat);
      return kFail;
    }
  } else if (s->tok == Token::DEFINE && kname == "_" && vname == "_") {
    addError(kpos, "no new variables on left side of :=");
    return kFail;
  }
  Stmts out;
  ir::Expr boundExpr;
  // A bound that is not constant is copied once before the loop, so changing n in the body does
  // not change the number of passes. The copy is added to b before pseudo is created, which keeps
  // the counter's index behind it.
  if (!array && !xe.Const) {
    int tmp = b.totalLocalVariableCount();
    b.vars.push_back(Variable{"", ctype, false});
    out.push_back(MakeAssign(MakeLocal(tmp), xe));
    boundExpr = MakeLocal(tmp);
  } else {
    boundExpr = MakeConst(endC);
  }
  auto [pseudo, ok] = parseBlock(&b, fn, {}, false);
  if (!ok) return kFail;
  pseudo->loop = true;
  int g = pseudo->totalLocalVariableCount();
  // The variables are added by hand, the counter first, giving it index g and the element g + 1.
  // The keys 0 and 1 in unusedVars are positions within pseudo->vars.
  pseudo->vars.push_back(Variable{kname, ctype, false});
  if (kname != "_") pseudo->unusedVars[0] = kpos;
  int l = g + 1;
  if (s->y) {
    pseudo->vars.push_back(Variable{vname, elemT, false});
    if (vname != "_") pseudo->unusedVars[1] = vpos;
  }
  auto [wrapper, bok] = parseBlock(pseudo.get(), fn, {s->z}, true);
  if (!bok) return kFail;
  // Makes up for the check that was switched off when pseudo was created, and has to wait until
  // the body has been parsed. It stops at the first unused variable.
  for (size_t i = 0; i < pseudo->vars.size(); i++) {
    auto it = pseudo->unusedVars.find(static_cast<int>(i));
    if (it == pseudo->unusedVars.end()) continue;
    addError(it->second, fmt::format("local variable {} is not used", pseudo->vars[i].name));
    return kFail;
  }
  std::shared_ptr<ir::Block> body = bodyOf(wrapper->ir);
  if (s->y) {
    ir::Expr elem;
    elem.Type = ExprType::IndexExpr;
    elem.Exprs = {xe, MakeLocal(g)};
    // The element is loaded at the head of the body, before any statement that might read it.
    body->Stmts.insert(body->Stmts.begin(), MakeAssign(MakeLocal(l), elem));
  }
  // Reserves slots g and g + 1 in the enclosing block, in the same order as in pseudo. The element
  // is an ordinary local, so its type is recorded, unlike the counter's.
  b.vars.push_back(Variable{"", ctype, true});
  if (s->y) b.vars.push_back(Variable{"", elemT, false});
  ir::Stmt st;
  st.Type = StmtType::ForStmt;
  st.ForVarType = ctype;
  st.ForVarIndex = g;
  st.ForInit = Value::MakeInt64(0);
  // Null when the range is a variable; the bound then comes from the temporary in Exprs.
  st.ForEnd = endC;
  st.ForOp = ir::Op::Less;
  st.ForDelta = Value::MakeInt64(1);
  st.Exprs = {MakeConst(Value::MakeInt64(0)), boundExpr};
  st.Blocks = {body};
  out.push_back(st);
  return {out, true};
}

}  // namespace ruvo::shader
