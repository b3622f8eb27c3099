// The compile driver, the prelude, the internal region and declarations.
#include "ruvo/internal/shader/shader.h"

#include <fmt/format.h>

#include <map>
#include <set>

#include "base/ascii.h"
#include "ruvo/internal/shader/compile.h"

namespace ruvo::shader {

using ir::BasicType;
using ir::ExprType;
using ir::StmtType;
using constant::Kind;

bool functionTerminates(const Stmts& list);

namespace {

// These two serve the wording of the order error. The scan matches the prefix and the word after
// it separately, so a tab between them is accepted too.
const char* kBegin = "//kage:internalregion begin";
const char* kEnd = "//kage:internalregion end";

// Builds the Kage source that CompileFragment appends to each shader. The leading newline keeps
// the first directive on a line of its own even when the shader's last line has no line break. The
// region directives are what permit the "__" uniforms.
std::string BuildPrelude() {
  std::string s = "\n//kage:internalregion begin\n\n";
  s += "var __imageSizes [4]vec2\n"
       "var __rectSize vec2\n"
       "var __scale float\n"
       "var __layerInset vec2\n"
       "var __backdropRow0 vec3\n"
       "var __backdropRow1 vec3\n"
       "var __backdropArea vec4\n";
  // The layer helpers read image 3 and the backdrop helpers image 2. image3Sample clamps to the
  // edge, so layerSample multiplies by its own inside mask to become transparent beyond it.
  // __backdropTexel applies an affine transform, then the area's offset and scale: with rows
  // (1,0,10) and (0,1,20) and area (4,8,2), the point (2,4) becomes (12,24) and then (4,8).
  s += R"(
// rectSize returns the size of the rectangle the shader fills, in DIPs.
func rectSize() vec2 {
	return __rectSize
}

// pixelScale returns how many pixels of the target make a DIP.
func pixelScale() float {
	return __scale
}

// layerAt returns the pixel of the element's content at p (DIPs from the
// corner of its box), premultiplied, transparent beyond what renders.
func layerAt(p vec2) vec4 {
	return image3At(p*__scale + __layerInset)
}

// layerSample returns the element's content at p blended between the centres
// of the four pixels around p, premultiplied, transparent beyond what renders.
func layerSample(p vec2) vec4 {
	q := p*__scale + __layerInset
	in := step(vec2(0), q) - step(__imageSizes[3], q)
	return image3Sample(q) * in.x * in.y
}

// __backdropTexel returns where p (DIPs from the corner of the box the shader
// fills) lies in the backdrop's texels.
func __backdropTexel(p vec2) vec2 {
	q := vec2(dot(__backdropRow0, vec3(p, 1)), dot(__backdropRow1, vec3(p, 1)))
	return (q - __backdropArea.xy) / __backdropArea.z
}

// backdropAt returns the backdrop's texel at p, premultiplied: what the window
// drew behind the box, blurred as the effect's backdrop-blur option says.
func backdropAt(p vec2) vec4 {
	return image2At(__backdropTexel(p))
}

// backdropSample returns the backdrop at p blended between the texels around it.
func backdropSample(p vec2) vec4 {
	return image2Sample(__backdropTexel(p))
}
)";
  // The count must agree with the length of __imageSizes and with the texture count
  // CompileFragment passes to Compile.
  for (int i = 0; i < 4; i++) {
    // This text goes through fmt, so literal braces are doubled, unlike in the block above. The
    // difference of two steps is 1 inside and 0 outside: for a width of 10, x = 9.5 gives 1 - 0, x
    // = 10 gives 1 - 1 and x = -1 gives 0 - 0. In the sampling helper p.x = 2.5 falls on the
    // centre of pixel 2 with weight 0, while p.x = 3 mixes pixels 2 and 3 equally.
    s += fmt::format(R"(
// image{0}Size returns the size of image {0} in its pixels.
func image{0}Size() vec2 {{
	return __imageSizes[{0}]
}}

// image{0}At returns the pixel of image {0} at p (pixels from its top left
// corner), premultiplied, transparent outside the image.
func image{0}At(p vec2) vec4 {{
	in := step(vec2(0), p) - step(__imageSizes[{0}], p)
	return __texelAt(__t{0}, p) * in.x * in.y
}}

// image{0}Sample returns image {0} at p blended between the centres of the four
// pixels around p and clamped to its edges, as linear filtering samples a texture.
func image{0}Sample(p vec2) vec4 {{
	q := p - 0.5
	f := floor(q)
	w := q - f
	hi := __imageSizes[{0}] - 1
	a := __texelAt(__t{0}, clamp(f, vec2(0), hi))
	b := __texelAt(__t{0}, clamp(f+vec2(1, 0), vec2(0), hi))
	c := __texelAt(__t{0}, clamp(f+vec2(0, 1), vec2(0), hi))
	d := __texelAt(__t{0}, clamp(f+vec2(1, 1), vec2(0), hi))
	return mix(mix(a, b, w.x), mix(c, d, w.x), w.y)
}}
)",
                     i);
  }
  // The results of __vertex fix what a shader's Fragment may take: a vec4 position first, then one
  // vec2. The directive after it closes the region opened at the top, so added prelude code
  // belongs before it.
  s += R"(
func __vertex(dst vec2, pos vec2) (vec4, vec2) {
	return vec4(dst, 0, 1), pos
}

//kage:internalregion end
)";
  return s;
}

// Tests for an ASCII capital only, so a name starting with an underscore or a non-ASCII letter is
// not exposed.
bool IsExposed(const std::string& name) { return !name.empty() && name[0] >= 'A' && name[0] <= 'Z'; }

void calledFunctionIndicesExpr(const ir::Expr& e, std::vector<int>& out, std::set<int>& seen) {
  // Each callee is listed once, in the order it is first met.
  if (e.Type == ExprType::FuncExpr && !seen.count(e.Index)) {
    seen.insert(e.Index);
    out.push_back(e.Index);
  }
  // The operands are walked even when the callee was seen before, since an argument may itself
  // call another function.
  for (const ir::Expr& c : e.Exprs) calledFunctionIndicesExpr(c, out, seen);
}

void calledFunctionIndicesBlock(const ir::Block* b, std::vector<int>& out, std::set<int>& seen) {
  if (!b) return;
  for (const ir::Stmt& s : b->Stmts) {
    for (const ir::Expr& e : s.Exprs) calledFunctionIndicesExpr(e, out, seen);
    for (const auto& nb : s.Blocks) calledFunctionIndicesBlock(nb.get(), out, seen);
  }
}

}  // namespace

const std::string& Prelude() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The language makes this initialisation happen once even with several threads.
  static const std::string prelude = BuildPrelude();
  return prelude;
}

std::string ParseError::Error() const {
  std::string out;
  for (size_t i = 0; i < errs.size(); i++) {
    // The newline goes between entries, so a single error has no trailing line break and an empty
    // list gives an empty string.
    if (i) out += "\n";
    out += errs[i].position.String() + ": " + errs[i].message;
  }
  return out;
}

std::vector<syntax::Position> ParseError::Positions() const {
  // Positions come in the order of errs, so index i here belongs to line i of Error().
  std::vector<syntax::Position> out;
  for (const CompileError& e : errs) out.push_back(e.position);
  return out;
}

void CompileState::addError(Pos pos, std::string msg) {
  // Recording an error does not stop anything by itself. Callers go on or return as they choose,
  // and Compile fails in the end if errs is not empty.
  errs.push_back(CompileError{fs.PositionOf(pos), std::move(msg)});
}

// ---------------------------------------------------------------------------
// Internal region

void CompileState::parseInternalRegion() {
  // -1 stands for "not seen yet", since 0 is a valid offset for a directive on the first line.
  int begin = -1, end = -1;
  bool failed = false;
  size_t off = 0;
  while (off < src.size() && !failed) {
    size_t nl = src.find('\n', off);
    // A last line without a newline ends at the end of the source, which also ends the loop.
    size_t next = nl == std::string_view::npos ? src.size() : nl + 1;
    std::string_view line = base::TrimAsciiSpaceView(src.substr(off, next - off));
    // Taken before off moves on. It is the start of the line, not of the trimmed text, so
    // indentation does not change the reported column.
    int lineOff = static_cast<int>(off);
    off = next;
    std::string_view prefix = "//kage:internalregion";
    if (line.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = line.substr(prefix.size());
    // A longer word that merely starts with the prefix is an ordinary comment, not an invalid
    // directive.
    if (!rest.empty() && rest[0] != ' ' && rest[0] != '\t') continue;
    rest = base::TrimAsciiSpaceView(rest);
    if (rest == "begin" || rest == "end") {
      // One branch serves both directives; a slot already filled means the same directive appeared
      // twice.
      int& slot = rest == "begin" ? begin : end;
      if (slot >= 0) {
        addError(fs.PosOf(lineOff), "at most one internal region can exist in a shader");
        failed = true;
      } else {
        slot = lineOff;
      }
    } else {
      addError(fs.PosOf(lineOff), fmt::format("invalid directive: {}", line));
      failed = true;
    }
  }
  if (failed) return;
  if (begin < 0 && end < 0) return;
  // With one directive absent, the larger offset is that of the one present. With both in the
  // wrong order it is the later one: end at 10 and begin at 36 are reported at 36.
  if (begin < 0 || end < 0 || end < begin) {
    addError(fs.PosOf(std::max(begin, end)),
             fmt::format("{} and {} must appear in this order", kBegin, kEnd));
    return;
  }
  // Set only for a complete, ordered pair; the earlier returns leave both members untouched.
  internalRegionStart = begin;
  internalRegionEnd = end;
}

bool CompileState::inInternalRegion(Pos pos) const {
  int off = fs.Offset(pos);
  // The range is half open: it starts with the begin directive's line and stops where the end
  // directive's line starts.
  return internalRegionStart <= off && off < internalRegionEnd;
}

// ---------------------------------------------------------------------------
// Driver

bool CompileState::checkPackageLevelNames(const syntax::AST& f) {
  // Maps each package-level name to its first declaration. Functions, variables, constants and
  // types share one name space, so a function and a uniform cannot have the same name.
  std::map<std::string, const Node*> seen;
  auto check = [&](const Node* id) {
    // The blank name declares nothing that could clash, so it may be repeated.
    if (id->name == "_") return true;
    auto it = seen.find(id->name);
    if (it == seen.end()) {
      seen[id->name] = id;
      return true;
    }
    // The prelude follows the shader's source, so a shader that declares rectSize clashes at the
    // prelude's copy. The error is moved to the shader's own declaration, because the prelude line
    // is not in the source its writer knows.
    if (inInternalRegion(id->pos) && !inInternalRegion(it->second->pos)) {
      addError(it->second->pos, fmt::format("{} redeclared in this block: Ruvo declares it for shaders", id->name));
    } else {
      addError(id->pos, fmt::format("{} redeclared in this block", id->name));
    }
    return false;
  };
  // Stops at the first clash; parse then gives up before any declaration is read.
  for (const Node* d : f.Decls) {
    if (d->kind == NodeKind::FuncDecl) {
      if (!check(d->y)) return false;
      continue;
    }
    if (d->kind != NodeKind::GenDecl) continue;
    for (const Node* item : d->list) {
      if (item->kind == NodeKind::ValueItem) {
        for (const Node* id : item->list)
          if (!check(id)) return false;
      } else if (item->kind == NodeKind::TypeItem) {
        if (!check(item->x)) return false;
      }
    }
  }
  return true;
}

void CompileState::parse(syntax::AST& f) {
  // The work runs in passes: names, globals, signatures, then bodies. A function can therefore use
  // globals and call functions that are declared further down.
  for (const Node* d : f.Decls) {
    if (d->kind == NodeKind::FuncDecl && d->x) {
      addError(d->x->pos, "method is not supported");
      return;
    }
  }
  if (!checkPackageLevelNames(f)) return;
  for (Node* d : f.Decls) {
    // Functions wait for the later passes, when all globals are known.
    if (d->kind == NodeKind::FuncDecl) continue;
    auto [stmts, ok] = parseDecl(global, "", d);
    if (!ok) return;
    global.ir->Stmts.insert(global.ir->Stmts.end(), stmts.begin(), stmts.end());
  }
  // Uniforms whose names begin "__" come first.
  {
    std::vector<std::string> names;
    std::vector<ir::Type> types;
    // Two passes make a stable split that keeps names and types paired: A, __b, C becomes __b, A,
    // C. This happens before any function body is parsed, so bodies see the final order.
    for (int pass = 0; pass < 2; pass++)
      for (size_t i = 0; i < ir.UniformNames.size(); i++) {
        bool internal = ir.UniformNames[i].rfind("__", 0) == 0;
        if (internal == (pass == 0)) {
          names.push_back(ir.UniformNames[i]);
          types.push_back(ir.Uniforms[i]);
        }
      }
    ir.UniformNames = std::move(names);
    ir.Uniforms = std::move(types);
  }
  FuncParams vertexSig, fragmentSig;
  bool haveVertex = false, haveFragment = false;
  std::vector<Pos> fragmentParamPos;
  for (Node* d : f.Decls) {
    if (d->kind != NodeKind::FuncDecl) continue;
    const std::string& name = d->y->name;
    // This may add errors and return a partial signature. The loop goes on to gather more of them,
    // and the errs check further down stops before bodies are parsed.
    FuncParams sig = parseFuncParams(global, name, d);
    if (name == vertexEntry) {
      vertexEntryPos = syntax::StartPos(d);
      vertexSig = sig;
      haveVertex = true;
    } else if (name == fragmentEntry) {
      fragmentEntryPos = syntax::StartPos(d);
      fragmentSig = sig;
      haveFragment = true;
      if (d->z && d->z->z) {
        // Gathers one position per parameter, so the index matches fragmentSig.inParams. An
        // unnamed parameter is placed at its type.
        for (const Node* field : d->z->z->list) {
          if (field->list.empty()) {
            fragmentParamPos.push_back(syntax::StartPos(field->x));
          } else {
            for (const Node* id : field->list) fragmentParamPos.push_back(id->pos);
          }
        }
      }
    } else {
      Function fn;
      fn.name = name;
      fn.pos = syntax::StartPos(d);
      // The index is the function's place in funcs, and entry points get none. The body is an
      // empty block until parseDecl fills it, which lets other bodies refer to the function
      // already.
      fn.ir.Index = static_cast<int>(funcs.size());
      for (const Variable& v : sig.inParams) fn.ir.InParams.push_back(v.typ);
      for (const Variable& v : sig.outParams) fn.ir.OutParams.push_back(v.typ);
      fn.ir.Return = sig.returnType;
      fn.ir.Block = std::make_shared<ir::Block>();
      funcs.push_back(std::move(fn));
    }
  }
  if (haveVertex && haveFragment && !vertexSig.outParams.empty() && !fragmentSig.inParams.empty()) {
    const auto& vr = vertexSig.outParams;
    const auto& fp = fragmentSig.inParams;
    // Parameters are compared with the vertex results place by place, the position included. With
    // the prelude's (vec4, vec2), a second Fragment parameter src of type vec3 gives "fragment
    // argument src must be vec2 but was vec3".
    for (size_t i = 0; i < vr.size() && i < fp.size(); i++) {
      if (vr[i].typ.Equal(fp[i].typ)) continue;
      std::string what = fp[i].name == "_"
                             ? fmt::format("the {} fragment argument", ordinal(static_cast<int>(i) + 1))
                             : "fragment argument " + fp[i].name;
      Pos p = i < fragmentParamPos.size() ? fragmentParamPos[i] : fragmentEntryPos;
      addError(p, fmt::format("{} must be {} but was {}", what, vr[i].typ.String(), fp[i].typ.String()));
    }
    // Fewer parameters are fine, as parseFunc adds unnamed ones for the rest.
    if (fp.size() > vr.size()) {
      addError(fragmentEntryPos,
               fmt::format("the number of the fragment arguments ({}) must not be greater than the number of "
                           "the vertex returning values ({})",
                           fp.size(), vr.size()));
    }
  }
  // parseFuncParams leaves the vertex results in outParams even when there is just one, so that
  // list is the one to test.
  if (haveVertex && (vertexSig.outParams.empty() || vertexSig.outParams[0].typ.Main != BasicType::Vec4))
    addError(vertexEntryPos, "vertex entry point must have at least one returning vec4 value for a position");
  // A single unnamed result has been moved to returnType. Anything left in outParams is a named,
  // array or multiple result, which a fragment entry may not have.
  if (haveFragment && (!fragmentSig.outParams.empty() || fragmentSig.returnType.Main != BasicType::Vec4))
    addError(fragmentEntryPos, "fragment entry point must have one returning vec4 value for a color");
  if (!errs.empty()) return;
  ir.Attributes.clear();
  ir.Varyings.clear();
  for (const Variable& v : vertexSig.inParams) ir.Attributes.push_back(v.typ);
  // Starts at 1 because the first result is the position, not a varying. For the prelude this
  // leaves one vec2. parseFunc reads the list, so it must be filled before the bodies are parsed.
  for (size_t i = 1; i < vertexSig.outParams.size(); i++) ir.Varyings.push_back(vertexSig.outParams[i].typ);

  for (Node* d : f.Decls) {
    if (d->kind != NodeKind::FuncDecl) continue;
    auto [stmts, ok] = parseDecl(global, d->y->name, d);
    if (!ok) return;
    global.ir->Stmts.insert(global.ir->Stmts.end(), stmts.begin(), stmts.end());
  }
  if (!errs.empty()) return;
  // Needs every body in place, because it finds the calls by walking the blocks.
  checkRecursiveCalls();
  if (!errs.empty()) return;
  // Copied last, since parseDecl replaces the entries of funcs as it parses their bodies.
  for (const Function& fn : funcs) ir.Funcs.push_back(fn.ir);
}

// ---------------------------------------------------------------------------
// Declarations

std::pair<Stmts, bool> CompileState::parseDecl(Block& b, const std::string& fname, Node* d) {
  const std::pair<Stmts, bool> fail{Stmts{}, false};
  if (d->kind == NodeKind::FuncDecl) {
    auto [fn, ok] = parseFunc(b, d);
    if (!ok) return fail;
    if (&b != &global) {
      addError(syntax::StartPos(d), "non-global function is not implemented");
      return fail;
    }
    // Entry points go to their own slots and never into funcs, so other functions' indices do not
    // count them.
    if (fn.name == vertexEntry) {
      ir.VertexFunc.Block = fn.ir.Block;
    } else if (fn.name == fragmentEntry) {
      ir.FragmentFunc.Block = fn.ir.Block;
    } else {
      for (Function& f : funcs) {
        // Matched by position rather than name, because several functions may be called "_".
        if (f.pos != fn.pos) continue;
        // parseFunc returns index 0, so the index given in the signature pass is carried over;
        // calls already parsed may refer to it.
        int idx = f.ir.Index;
        f = fn;
        f.ir.Index = idx;
        break;
      }
    }
    return {Stmts{}, true};
  }
  if (d->kind != NodeKind::GenDecl) {
    addError(syntax::StartPos(d), "unexpected decl");
    return fail;
  }
  switch (d->tok) {
    case Token::CONST:
      for (Node* item : d->list) {
        std::vector<Constant> cs;
        if (!parseConstant(b, fname, item, &cs)) return fail;
        // Added after each item, so the next item in the same group can use these constants.
        b.consts.insert(b.consts.end(), cs.begin(), cs.end());
      }
      return {Stmts{}, true};
    case Token::VAR: {
      Stmts out;
      for (Node* item : d->list) {
        std::vector<Variable> vars;
        std::vector<ir::Expr> inits;
        Stmts stmts;
        if (!parseVariable(b, fname, item, &vars, &inits, &stmts)) return fail;
        // The statements the initialisers need come before the assignments that use their results.
        out.insert(out.end(), stmts.begin(), stmts.end());
        if (&b != &global) {
          // Read before the new variables are added, so it is the index of the first one. With
          // three locals already present, var a, b = 1, 2 assigns locals 3 and 4.
          int base = b.totalLocalVariableCount();
          for (const Variable& v : vars) {
            b.vars.push_back(v);
            // Keyed by the place in b.vars. The blank name is left out, as it can never be used.
            if (v.name != "_") b.unusedVars[static_cast<int>(b.vars.size()) - 1] = d->pos;
          }
          if (!item->list2.empty()) {
            for (size_t i = 0; i < vars.size() && i < inits.size(); i++)
              out.push_back(MakeAssign(MakeLocal(base + static_cast<int>(i)), inits[i]));
          }
        } else {
          if (!item->list2.empty()) {
            addError(item->list[0]->pos, "a uniform variable cannot have initial values");
            return fail;
          }
          for (size_t i = 0; i < item->list.size(); i++) {
            const Node* id = item->list[i];
            // Both conditions are needed: a "__" name outside the region is treated like any other
            // unexposed name.
            bool internal = id->name.rfind("__", 0) == 0 && inInternalRegion(id->pos);
            if (!internal && !IsExposed(id->name))
              addError(id->pos, fmt::format("global variables must be exposed: {}", id->name));
            // The uniform is still recorded after the error, so the remaining names in the
            // declaration are checked too.
            ir.UniformNames.push_back(id->name);
            ir.Uniforms.push_back(i < vars.size() ? vars[i].typ : ir::Type());
          }
        }
      }
      return {out, true};
    }
    case Token::IMPORT:
      addError(d->pos, "import is forbidden");
      // Success here only lets the caller carry on and collect further errors. The recorded one
      // still makes Compile fail.
      return {Stmts{}, true};
    case Token::TYPE:
      addError(d->pos, "type declaration is not supported");
      return fail;
    default:
      addError(d->pos, "unexpected token");
      return {Stmts{}, true};
  }
}

bool CompileState::parseVariable(Block& b, const std::string& fname, Node* item, std::vector<Variable>* vars,
                                 std::vector<ir::Expr>* inits, Stmts* stmts) {
  // The results go to vars, inits and stmts, and the block itself is not changed. An initialiser
  // therefore cannot see the names being declared with it.
  const std::vector<Node*>& names = item->list;
  const std::vector<Node*>& values = item->list2;
  // A single value with several names is let through, since a call may return several results;
  // their number is checked once it is parsed.
  if (!values.empty() && values.size() != 1 && values.size() != names.size()) {
    addError(names[0]->pos, "the numbers of lhs and rhs don't match");
    return false;
  }
  ir::Type declared;
  if (item->x) {
    bool ok;
    std::tie(declared, ok) = parseType(b, fname, item->x);
    if (!ok) return false;
  }
  std::vector<ir::Type> multiTypes;
  std::vector<ir::Expr> multiExprs;
  for (size_t i = 0; i < names.size(); i++) {
    const Node* id = names[i];
    ir::Type t = declared;
    if (values.empty()) {
      // nothing to compute
    } else if (values.size() == names.size()) {
      Node* v = values[i];
      Pos vpos = syntax::StartPos(v);
      ExprResult r = parseExpr(b, fname, v, true);
      if (!r.ok) return false;
      if (r.exprs.empty() || r.types.empty()) {
        addError(vpos, "the right-hand side of the variable declaration has no value");
        return false;
      }
      if (r.exprs.size() > 1 || r.types.size() > 1) {
        addError(vpos, "the numbers of lhs and rhs don't match");
        return false;
      }
      ir::Expr& e = r.exprs[0];
      if (t.Main == BasicType::None) {
        std::vector<ir::Type> cands;
        // For a call to a user function the types come from its declared signature, whichever of
        // the two places holds its results.
        if (const Function* f = userFunction(v)) {
          cands = f->ir.OutParams;
          if (f->ir.Return.Main != BasicType::None) cands.push_back(f->ir.Return);
        } else {
          cands = r.types;
        }
        if (cands.size() > 1) addError(vpos, "the numbers of lhs and rhs don't match");
        if (cands.empty()) {
          addError(vpos, "the right-hand side of the variable declaration has no value");
          return false;
        }
        t = cands[0];
        // An untyped constant has no type to pass on, so the variable takes the default type for
        // its value.
        if (t.Main == BasicType::None) t = toDefaultType(e.Const);
      }
      if (!canAssign(t, r.types[0], e)) {
        // Reported without returning, so later names in the same declaration are checked as well.
        addError(id->pos, fmt::format("cannot use type {} as type {} in variable declaration",
                                      typeString(r.types[0], e.Const), t.String()));
      }
      // Gives the constant the kind of its target: var x int = 2.0 passes canAssign and is stored
      // as the integer 2.
      if (e.Const) {
        if (t.Main == BasicType::Int || t.Main == BasicType::Uint) e.Const = constant::ToInt(e.Const);
        else if (t.Main == BasicType::Float) e.Const = constant::ToFloat(e.Const);
      }
      inits->push_back(e);
      stmts->insert(stmts->end(), r.stmts.begin(), r.stmts.end());
    } else {
      // The one value is parsed with the first name only. Its types and expressions are kept for
      // the later rounds, so the call is not emitted twice.
      if (i == 0) {
        Node* v = values[0];
        ExprResult r = parseExpr(b, fname, v, true);
        if (!r.ok) return false;
        stmts->insert(stmts->end(), r.stmts.begin(), r.stmts.end());
        multiTypes = r.types;
        multiExprs = r.exprs;
        if (declared.Main == BasicType::None) {
          if (const Function* f = userFunction(v)) {
            multiTypes = f->ir.OutParams;
            if (f->ir.Return.Main != BasicType::None) multiTypes.push_back(f->ir.Return);
          }
        }
        // Has to come before multiTypes[i] and multiExprs[i] are read, as it guarantees an entry
        // for each name.
        if (multiExprs.size() != names.size() || multiTypes.size() != names.size()) {
          addError(names[0]->pos, "the numbers of lhs and rhs don't match");
          return false;
        }
      }
      if (t.Main == BasicType::None) {
        t = multiTypes[i];
        if (t.Main == BasicType::None) t = toDefaultType(multiExprs[i].Const);
      }
      if (!canAssign(t, multiTypes[i], multiExprs[i])) {
        addError(id->pos, fmt::format("cannot use type {} as type {} in variable declaration",
                                      multiTypes[i].String(), t.String()));
      }
      inits->push_back(multiExprs[i]);
    }
    // Uniforms pass through here too, because parseDecl uses this method for them as well as for
    // locals.
    if (!checkLocalVariableType(id->pos, t)) return false;
    if (id->name != "_") {
      bool dup = false;
      for (const Variable& v : b.vars)
        if (v.name == id->name) dup = true;
      // Names from this same declaration are not in the block yet, so they are compared
      // separately. Enclosing blocks are not searched, so shadowing an outer name is allowed.
      for (const Variable& v : *vars)
        if (v.name == id->name) dup = true;
      for (const Constant& c : b.consts)
        if (c.name == id->name) dup = true;
      if (dup) {
        addError(id->pos, fmt::format("{} redeclared in this block", id->name));
        return false;
      }
    }
    vars->push_back(Variable{id->name, t, false});
  }
  return true;
}

bool CompileState::parseConstant(Block& b, const std::string& fname, Node* item, std::vector<Constant>* out) {
  const std::vector<Node*>& names = item->list;
  const std::vector<Node*>& values = item->list2;
  if (values.size() < names.size()) {
    // values.size() is the index of the first name without a value: for const a, b = 1 the error
    // points at b.
    addError(names[values.size()]->pos, "missing init expr for const declaration");
    return false;
  }
  if (values.size() > names.size()) {
    addError(syntax::StartPos(values[names.size()]), "extra init expr for const declaration");
    return false;
  }
  ir::Type declared;
  if (item->x) {
    bool ok;
    std::tie(declared, ok) = parseType(b, fname, item->x);
    if (!ok) return false;
  }
  for (size_t i = 0; i < names.size(); i++) {
    const Node* id = names[i];
    if (id->name != "_") {
      bool dup = false;
      for (const Variable& v : b.vars)
        if (v.name == id->name) dup = true;
      for (const Constant& c : b.consts)
        if (c.name == id->name) dup = true;
      // Constants of this item reach b.consts only after it is complete, so const a, a = 1, 2 is
      // caught here.
      for (const Constant& c : *out)
        if (c.name == id->name) dup = true;
      if (dup) {
        addError(id->pos, fmt::format("{} redeclared in this block", id->name));
        return false;
      }
    }
    Pos vpos = syntax::StartPos(values[i]);
    ExprResult r = parseExpr(b, fname, values[i], false);
    if (!r.ok) return false;
    // An expression that needs statements cannot be a constant, even if it gives a single result.
    if (!r.stmts.empty() || r.exprs.size() != 1 || r.types.size() != 1) {
      addError(vpos, fmt::format("invalid constant expression: {}", id->name));
      return false;
    }
    const ir::Expr& e = r.exprs[0];
    if (e.Type != ExprType::ConstExpr) {
      addError(vpos, fmt::format("constant expression must be a number but not: {}", id->name));
      return false;
    }
    // Without a declared type an untyped constant stays untyped. const n = 1 can then still be
    // assigned to a float or an int.
    ir::Type t = declared.Main != BasicType::None ? declared : r.types[0];
    if (t.Main != BasicType::None && !canAssign(t, r.types[0], e)) {
      addError(vpos, fmt::format("cannot use {} as {} value in constant declaration", e.Const.String(), t.String()));
      return false;
    }
    Value v = e.Const;
    switch (t.Main) {
      case BasicType::Int:
        // Converted before the range check, which looks at integer values only; a 3.0 left as a
        // float would pass unchecked.
        v = constant::ToInt(v);
        if (!checkIntConstRange(names[0]->pos, v)) return false;
        break;
      case BasicType::Uint:
        v = constant::ToInt(v);
        if (!checkUintConstRange(names[0]->pos, v)) return false;
        break;
      case BasicType::Float: v = constant::ToFloat(v); break;
      default: break;
    }
    out->push_back(Constant{id->name, t, v});
  }
  return true;
}

bool CompileState::checkIntConstRange(Pos pos, const Value& v) {
  // Other kinds pass. For integers the limits are those of 32 bits: 2147483647 is accepted and
  // 2147483648 is reported.
  if (v.kind() != Kind::Int) return true;
  auto [i, exact] = v.Int64Val();
  if (!exact || i < -2147483648LL || i > 2147483647LL) {
    addError(pos, fmt::format("constant {} overflows int", v.String()));
    return false;
  }
  return true;
}

bool CompileState::checkUintConstRange(Pos pos, const Value& v) {
  if (v.kind() != Kind::Int) return true;
  auto [u, exact] = v.Uint64Val();
  // A negative value has no exact form within 0 to 4294967295, so const x uint = -1 is refused
  // here although canAssign accepts it.
  if (!exact || u > 4294967295ULL) {
    addError(pos, fmt::format("constant {} overflows uint", v.String()));
    return false;
  }
  return true;
}

FuncParams CompileState::parseFuncParams(Block& b, const std::string& fname, Node* d) {
  FuncParams out;
  // Parameters and named results share this set, so a result may not reuse a parameter's name.
  std::set<std::string> names;
  auto dup = [&](const Node* id) {
    if (id->name == "_") return false;
    if (names.count(id->name)) {
      addError(id->pos, fmt::format("duplicate argument {}", id->name));
      return true;
    }
    names.insert(id->name);
    return false;
  };
  Node* ft = d->z;
  if (ft && ft->z) {
    for (Node* field : ft->z->list) {
      auto [t, ok] = parseType(b, fname, field->x);
      // Whatever was read so far is returned, and errs tells the caller that it is incomplete.
      if (!ok) return out;
      if (field->list.empty()) {
        out.inParams.push_back(Variable{"_", t, false});
        continue;
      }
      for (const Node* id : field->list) {
        if (dup(id)) return out;
        out.inParams.push_back(Variable{id->name, t, false});
      }
    }
  }
  if (ft && ft->w) {
    for (Node* field : ft->w->list) {
      auto [t, ok] = parseType(b, fname, field->x);
      if (!ok) return out;
      if (field->list.empty()) {
        // An unnamed result gets an empty name, unlike the "_" of an unnamed parameter. The test
        // at the end relies on it to tell func f() vec4 from func f() (_ vec4).
        out.outParams.push_back(Variable{"", t, false});
        continue;
      }
      for (const Node* id : field->list) {
        if (dup(id)) return out;
        out.outParams.push_back(Variable{id->name, t, false});
      }
    }
  }
  // A single unnamed result becomes returnType and outParams is emptied. Named, array and multiple
  // results stay in outParams, as do the vertex entry's, whose first result parse reads as the
  // position.
  if (out.outParams.size() == 1 && out.outParams[0].name.empty() &&
      out.outParams[0].typ.Main != BasicType::Array && fname != vertexEntry) {
    out.returnType = out.outParams[0].typ;
    out.outParams.clear();
  }
  return out;
}

std::pair<Function, bool> CompileState::parseFunc(Block& b, Node* d) {
  const std::pair<Function, bool> fail{Function{}, false};
  Pos pos = syntax::StartPos(d);
  if (!d->y || d->y->name.empty()) {
    addError(pos, "function must have a name");
    return fail;
  }
  const std::string& name = d->y->name;
  if (name == "init") {
    addError(pos, "init function is not implemented");
    return fail;
  }
  if (!d->w) {
    addError(pos, "function must have a body");
    return fail;
  }
  // Parsed a second time here, after the signature pass. Errors in it are not reported twice,
  // because parse stops before the bodies if that pass found any.
  FuncParams sig = parseFuncParams(b, name, d);
  if (name == fragmentEntry) {
    // Also keeps n at 1 or more, so n - 1 below cannot wrap around.
    if (sig.inParams.empty()) sig.inParams.push_back(Variable{"_", BasicType::Vec4, false});
    size_t n = sig.inParams.size();
    // Adds the inputs the shader left out. The first parameter is the position, so n parameters
    // cover n - 1 varyings: Fragment(dst vec4) with one vec2 varying starts at k = 0 and gains one
    // unnamed vec2.
    for (size_t k = n - 1; k < ir.Varyings.size(); k++) sig.inParams.push_back(Variable{"_", ir.Varyings[k], false});
  }
  FuncDesc fn{name, sig.inParams, sig.outParams, sig.returnType};
  auto [blk, ok] = parseBlock(&b, fn, d->w->list, true);
  if (!ok) return fail;
  // A function without results may simply run off its end; one with results must return on every
  // path.
  if ((!sig.outParams.empty() || sig.returnType.Main != BasicType::None) && !functionTerminates(blk->ir->Stmts)) {
    addError(d->w->end, fmt::format("function {} must end with a return statement on every path but does not", name));
    return fail;
  }
  Function f;
  f.name = name;
  f.pos = pos;
  // A placeholder that parseDecl replaces with the function's real index.
  f.ir.Index = 0;
  for (const Variable& v : sig.inParams) f.ir.InParams.push_back(v.typ);
  for (const Variable& v : sig.outParams) f.ir.OutParams.push_back(v.typ);
  f.ir.Return = sig.returnType;
  f.ir.Block = blk->ir;
  return {f, true};
}

void CompileState::checkRecursiveCalls() {
  // Direct calls per function, by index into funcs. They are gathered once, because the search
  // below follows them again from each function.
  std::vector<std::vector<int>> callees(funcs.size());
  for (size_t i = 0; i < funcs.size(); i++) {
    std::set<int> seen;
    calledFunctionIndicesBlock(funcs[i].ir.Block.get(), callees[i], seen);
  }
  // Searches from each function for a way back to itself. If 0 calls 1 and 1 calls 0, the search
  // from 0 goes through 1, meets 0 and reports it, and the search from 1 does the same. A function
  // that only calls into such a loop is not reported.
  for (size_t i = 0; i < funcs.size(); i++) {
    std::vector<int> list = callees[i];
    std::vector<bool> visited(funcs.size(), false);
    while (!list.empty()) {
      int c = list.back();
      if (c == static_cast<int>(i)) {
        addError(funcs[i].pos, fmt::format("function {} must not be called recursively", funcs[i].name));
        break;
      }
      list.pop_back();
      // Skipping visited functions ends the search when it enters a loop that does not contain
      // function i.
      if (c < 0 || static_cast<size_t>(c) >= funcs.size() || visited[static_cast<size_t>(c)]) continue;
      visited[static_cast<size_t>(c)] = true;
      const auto& cc = callees[static_cast<size_t>(c)];
      list.insert(list.end(), cc.begin(), cc.end());
    }
  }
}

// ---------------------------------------------------------------------------
// Entry points

base::Result<shaderir::Program> Compile(std::string_view src, std::string_view vertexEntry,
                                        std::string_view fragmentEntry, int textureCount) {
  syntax::File fs("", src);
  auto parsed = syntax::ParseFile(fs, src);
  if (!parsed.ok()) return parsed.error();
  std::unique_ptr<syntax::AST> ast = std::move(parsed).value();
  CompileState cs(fs, src);
  cs.vertexEntry = std::string(vertexEntry);
  cs.fragmentEntry = std::string(fragmentEntry);
  cs.ir.SourceID = ir::CalcSourceID(src);
  cs.ir.TextureCount = textureCount;
  cs.global.ir = std::make_shared<ir::Block>();
  // Must run before parse, which asks inInternalRegion about names. A bad directive ends the
  // compilation here, so errors that depend on the region are not piled on top.
  cs.parseInternalRegion();
  if (cs.errs.empty()) cs.parse(*ast);
  if (cs.errs.empty()) return std::move(cs.ir);
  ParseError pe{std::move(cs.errs)};
  // Built before pe is moved into the payload. The message holds the joined text, and the payload
  // keeps the separate errors and positions.
  std::string msg = pe.Error();
  return base::Error::WithPayload(std::move(pe), std::move(msg));
}

base::Result<shaderir::Program> CompileFragment(std::string_view src) {
  std::string full(src);
  // Appended after the shader, so reported lines match the caller's source. A shader with a region
  // of its own fails, because the prelude's directives then become the second pair.
  full += Prelude();
  auto r = Compile(full, "__vertex", "Fragment", 4);
  if (!r.ok()) return r.error();
  shaderir::Program p = std::move(r).value();
  // Compile succeeds when no function has the entry's name, so its absence has to be tested here.
  if (!p.FragmentFunc.Block) return base::Errorf("shader: no entry point {}", "Fragment");
  // Keeps the caller's text without the prelude, whereas SourceID was computed from the two
  // together.
  p.FragmentSource = std::string(src);
  return p;
}

}  // namespace ruvo::shader
