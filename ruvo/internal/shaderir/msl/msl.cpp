// The Metal library text of a shader's fragment entry.
#include "ruvo/internal/shaderir/msl/msl.h"

#include <fmt/format.h>

#include <cmath>
#include <map>

namespace ruvo::shaderir::msl {

namespace {

namespace constant = shaderir::constant;

// Prints a shader program as Metal source text, starting with this fixed prelude of helpers.
// Fragment drives the work: it takes the fragment library of the program, writes the uniform
// struct, prototypes and function bodies, then a wrapper that calls the entry. A compileContext
// walks blocks, statements and expressions recursively, appending lines for statements and
// returning strings for expressions. Struct types are named as they are met, so their definitions
// can be filled in only after the bodies are written. Many malformed nodes become ?(...) marker
// text in the output instead of stopping the run.
const char* kPrelude =
    "#include <metal_stdlib>\n"
    "\n"
    "using namespace metal;\n"
    "\n"
    "constexpr sampler __texelSampler(coord::pixel, filter::nearest, address::clamp_to_zero);\n"
    "\n"
    "template<typename T, typename U>\n"
    "T mod(T x, U y) {\n"
    "\treturn x - y * floor(x/y);\n"
    "}\n"
    "\n"
    "// Metal defines sign only for floating-point types. These overloads cover int and ivecN arguments.\n"
    "int sign(int x) {\n"
    "\treturn int(x > 0) - int(x < 0);\n"
    "}\n"
    "\n"
    "int2 sign(int2 x) {\n"
    "\treturn int2(x > 0) - int2(x < 0);\n"
    "}\n"
    "\n"
    "int3 sign(int3 x) {\n"
    "\treturn int3(x > 0) - int3(x < 0);\n"
    "}\n"
    "\n"
    "int4 sign(int4 x) {\n"
    "\treturn int4(x > 0) - int4(x < 0);\n"
    "}";

std::string join(const std::vector<std::string>& v, const char* sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); i++) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

// Returns null for operators without a single Metal token. AndNot, VecEqual and VecNotEqual are
// among them, and expr spells those out itself.
const char* opText(Op op) {
  switch (op) {
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::Not: return "!";
    case Op::Complement: return "~";
    case Op::Mul: case Op::MatMul: return "*";
    case Op::Div: return "/";
    case Op::Mod: return "%";
    case Op::Shl: return "<<";
    case Op::Shr: return ">>";
    case Op::Less: return "<";
    case Op::LessEqual: return "<=";
    case Op::Greater: return ">";
    case Op::GreaterEqual: return ">=";
    case Op::Equal: return "==";
    case Op::NotEqual: return "!=";
    case Op::BitAnd: return "&";
    case Op::BitXor: return "^";
    case Op::BitOr: return "|";
    case Op::LogicalAnd: return "&&";
    case Op::LogicalOr: return "||";
    default: return nullptr;
  }
}

std::string opString(Op op) {
  const char* t = opText(op);
  return t ? t : fmt::format("?(unexpected operator: {})", int(op));
}

// Names missing from the table pass through unchanged. That suits functions Metal spells the same
// way, as well as mod and the integer sign overloads, which the prelude supplies.
std::string builtinText(const std::string& f) {
  static const std::map<std::string, std::string> m = {
      {"int", "static_cast<int>"},   {"uint", "static_cast<uint>"},  {"float", "static_cast<float>"},
      {"bool", "static_cast<bool>"}, {"vec2", "float2"},             {"vec3", "float3"},
      {"vec4", "float4"},            {"ivec2", "int2"},              {"ivec3", "int3"},
      {"ivec4", "int4"},             {"uvec2", "uint2"},             {"uvec3", "uint3"},
      {"uvec4", "uint4"},            {"mat2", "float2x2"},           {"mat3", "float3x3"},
      {"mat4", "float4x4"},          {"inversesqrt", "rsqrt"},
  };
  auto it = m.find(f);
  return it == m.end() ? f : it->second;
}

std::string constText(const constant::Value& v, bool isUnsigned) {
  switch (v.kind()) {
    case constant::Kind::Bool:
      return v.BoolVal() ? "true" : "false";
    case constant::Kind::Int: {
      auto [i, exact] = v.Int64Val();
      // A value beyond the int64 range is fetched as unsigned and carried in i by its bit pattern.
      if (!exact) i = int64_t(v.Uint64Val().first);
      // Keeps the low 32 bits, so -1 prints as 4294967295u.
      if (isUnsigned) return fmt::format("{}u", uint32_t(uint64_t(i)));
      return fmt::format("{}", i);
    }
    case constant::Kind::Float: {
      double x = v.Float64Val();
      // Whole numbers get an explicit .0 so that Metal reads a floating-point literal: 2 prints as
      // 2.0. The bound keeps the cast to int64_t in range. Other values print with eleven
      // significant digits, more than the nine that identify a 32-bit float.
      if (std::trunc(x) == x && std::fabs(x) < 9.223372036854776e18) return fmt::format("{}.0", int64_t(x));
      return fmt::format("{:.10e}", x);
    }
    default:
      return fmt::format("?(unexpected literal: {})", v.present() ? v.String() : "unknown");
  }
}

// State for printing one library: the program being read, the struct names handed out so far, and
// the function and blocks currently being written. One instance must serve the whole output, since
// struct numbering has to stay the same across signatures, bodies and definitions.
struct compileContext {
  const Program* p = nullptr;
  std::map<std::string, std::string> structNames;
  std::vector<Type> structTypes;

  // Hands out S0, S1 and so on in order of first use. The lookup key is the type's string form, so
  // two types that print alike share one name. The number is also the index in structTypes, which
  // Fragment relies on when it prints the definitions.
  std::string structName(const Type& t) {
    if (t.Main != BasicType::Struct) Fatal("msl: the given type at structName must be a struct");
    std::string k = t.String();
    auto it = structNames.find(k);
    if (it != structNames.end()) return it->second;
    std::string n = fmt::format("S{}", structTypes.size());
    structNames[k] = n;
    structTypes.push_back(t);
    return n;
  }

  std::string typeString(const Type& t) {
    switch (t.Main) {
      case BasicType::None: return "?(none)";
      case BasicType::Bool: return "bool";
      case BasicType::Int: return "int";
      case BasicType::Float: return "float";
      case BasicType::Vec2: return "float2";
      case BasicType::Vec3: return "float3";
      case BasicType::Vec4: return "float4";
      case BasicType::IVec2: return "int2";
      case BasicType::IVec3: return "int3";
      case BasicType::IVec4: return "int4";
      case BasicType::Mat2: return "float2x2";
      case BasicType::Mat3: return "float3x3";
      case BasicType::Mat4: return "float4x4";
      case BasicType::Uint: return "uint";
      case BasicType::UVec2: return "uint2";
      case BasicType::UVec3: return "uint3";
      case BasicType::UVec4: return "uint4";
      case BasicType::Array:
        if (!t.Sub.empty() && t.Sub[0].Main == BasicType::Struct) Fatal("msl: a struct is not implemented");
        // Uses Metal's array template rather than a C array because it can be assigned, passed and
        // returned by value, and because the name can follow the type as varDecl expects.
        return fmt::format("array<{}, {}>", t.Sub.empty() ? std::string("?(none)") : typeString(t.Sub[0]),
                           t.Length);
      case BasicType::Struct: return structName(t);
      default: return fmt::format("?(unknown type: {})", int(t.Main));
    }
  }

  std::string varDecl(const Type& t, const std::string& name, bool ref = false) {
    if (t.Main == BasicType::None) return "?(none)";
    return fmt::format("{}{} {}", typeString(t), ref ? "&" : "", name);
  }

  // Text for the zero value of a type. Vectors and matrices use a constructor with a single 0,
  // such as float3(0), while arrays and structs use empty braces. A texture has no such value and
  // stops with Fatal.
  std::string zero(const Type& t) {
    switch (t.Main) {
      case BasicType::None: return "?(none)";
      case BasicType::Bool: return "false";
      case BasicType::Int: return "0";
      case BasicType::Uint: return "0u";
      case BasicType::Array: case BasicType::Struct: return "{}";
      case BasicType::Texture: Fatal(fmt::format("msl: unexpected type: {}", t.String()));
      default: return fmt::format("{}(0)", typeString(t));
    }
  }

  // Metal has no global uniforms or textures here, so each function receives them as leading
  // parameters. The order, uniforms first and then textures by number, must match the arguments
  // built in the call case of expr and in the entry wrapper.
  std::vector<std::string> implicitParams() {
    std::vector<std::string> out;
    if (!p->Uniforms.empty()) out.push_back("constant Uniforms& uniforms");
    for (int i = 0; i < p->TextureCount; i++) out.push_back(fmt::format("texture2d<float> T{}", i));
    return out;
  }

  std::string signature(const Func& f) {
    std::vector<std::string> ps = implicitParams();
    // Inputs and outputs share one run of l numbers, since a LocalExpr prints just its index. With
    // two inputs and one output, the output is l2.
    int idx = 0;
    for (const Type& t : f.InParams) ps.push_back(varDecl(t, fmt::format("l{}", idx++)));
    // An output becomes a reference in the thread address space, so assignments in the callee
    // reach the caller's variable.
    for (const Type& t : f.OutParams) ps.push_back("thread " + varDecl(t, fmt::format("l{}", idx++), true));
    std::string params = ps.empty() ? "void" : join(ps, ", ");
    std::string ret = f.Return.Main == BasicType::None ? "void" : typeString(f.Return);
    return fmt::format("{} F{}({})", ret, f.Index, params);
  }

  // Operands are wrapped in parentheses wherever operators combine, so the tree's grouping
  // survives without any precedence table. It also keeps tokens apart: a double negation prints as
  // -(-(l0)), never as a decrement.
  std::string expr(const Expr& e) {
    switch (e.Type) {
      case ExprType::ConstExpr: return constText(e.Const, e.Unsigned);
      case ExprType::UniformExpr: return fmt::format("uniforms.U{}", e.Index);
      case ExprType::TextureExpr: return fmt::format("T{}", e.Index);
      case ExprType::LocalExpr: return fmt::format("l{}", e.Index);
      case ExprType::MemberExpr: return fmt::format("M{}", e.Index);
      case ExprType::FuncExpr: return fmt::format("F{}", e.Index);
      case ExprType::BuiltinExpr: return builtinText(e.BuiltinFunc);
      case ExprType::SwizzleExpr:
        if (IsValidSwizzling(e.Swizzling)) return e.Swizzling;
        return fmt::format("?(unexpected swizzling: {})", e.Swizzling);
      case ExprType::UnaryExpr: {
        std::string op;
        if (e.Op == Op::Add || e.Op == Op::Sub || e.Op == Op::Not || e.Op == Op::Complement)
          op = opText(e.Op);
        else
          op = fmt::format("?(unexpected op: {})", int(e.Op));
        return fmt::format("{}({})", op, arg(e, 0));
      }
      case ExprType::BinaryExpr: {
        std::string l = arg(e, 0), r = arg(e, 1);
        switch (e.Op) {
          // Metal compares vectors lane by lane and yields a bool vector, so all() reduces it to
          // the single bool that the expression stands for. Inequality negates that whole result:
          // one differing lane is enough.
          case Op::VecEqual: return fmt::format("all(({}) == ({}))", l, r);
          case Op::VecNotEqual: return fmt::format("!all(({}) == ({}))", l, r);
          case Op::AndNot: return fmt::format("({}) & ~({})", l, r);
          default: return fmt::format("({}) {} ({})", l, opString(e.Op), r);
        }
      }
      case ExprType::SelectExpr:
        return fmt::format("({}) ? ({}) : ({})", arg(e, 0), arg(e, 1), arg(e, 2));
      // The second operand is a MemberExpr or a SwizzleExpr in the usual case, giving text such as
      // (l0).M1 or (l0).xy.
      case ExprType::FieldExpr: return fmt::format("({}).{}", arg(e, 0), arg(e, 1));
      case ExprType::IndexExpr: return fmt::format("({})[{}]", arg(e, 0), arg(e, 1));
      case ExprType::CallExpr: {
        if (e.Exprs.empty()) break;
        const Expr& callee = e.Exprs[0];
        std::vector<std::string> args;
        // Only the program's own functions take the implicit parameters; builtins would reject
        // them.
        if (callee.Type == ExprType::FuncExpr) {
          if (!p->Uniforms.empty()) args.push_back("uniforms");
          for (int i = 0; i < p->TextureCount; i++) args.push_back(fmt::format("T{}", i));
        }
        for (size_t i = 1; i < e.Exprs.size(); i++) args.push_back(expr(e.Exprs[i]));
        if (callee.Type == ExprType::BuiltinExpr) {
          const std::string& f = callee.BuiltinFunc;
          // The first argument is the texture and the rest form the coordinate, so T0 with l1
          // becomes T0.sample(__texelSampler, floor(l1)). The prelude's sampler works in pixel
          // units, picks the nearest texel and returns zero colour components outside the texture.
          if (f == "__texelAt" && !args.empty()) {
            std::vector<std::string> rest(args.begin() + 1, args.end());
            return fmt::format("{}.sample(__texelSampler, floor({}))", args[0], join(rest, ", "));
          }
          // Folds a variable number of arguments into nested two-argument calls: min of a, b, c
          // becomes min(min(a, b), c). A single argument is returned as it is.
          if ((f == "min" || f == "max") && !args.empty()) {
            std::string acc = args[0];
            for (size_t i = 1; i < args.size(); i++) acc = fmt::format("{}({}, {})", f, acc, args[i]);
            return acc;
          }
          if (f == "frontfacing") return "(true)";
        }
        return fmt::format("{}({})", expr(callee), join(args, ", "));
      }
      default: break;
    }
    return fmt::format("?(unexpected expr: {})", int(e.Type));
  }

  // Bounds-checked access to a child expression, so a node with too few operands prints a marker
  // instead of reading past the vector.
  std::string arg(const Expr& e, size_t i) {
    if (i >= e.Exprs.size()) return fmt::format("?(unexpected expr: {})", int(ExprType::NoExpr));
    return expr(e.Exprs[i]);
  }

  // Declares the block's locals first, each set to zero, then writes its statements one tab deeper
  // than depth. Nested blocks restart their locals at their own index offset. A null block adds
  // nothing, which leaves an empty body between the caller's braces.
  void block(const Block* b, int depth, std::vector<std::string>& lines) {
    if (!b) return;
    std::string ind(size_t(depth + 1), '\t');
    for (size_t i = 0; i < b->LocalVars.size(); i++) {
      const Type& t = b->LocalVars[i];
      // A local without a type is not declared but still uses up its number, because the index
      // comes from the position i. Later locals therefore keep the names that expressions refer
      // to.
      if (t.Main == BasicType::None) continue;
      int idx = b->LocalVarIndexOffset + int(i);
      lines.push_back(fmt::format("{}{} = {};", ind, varDecl(t, fmt::format("l{}", idx)), zero(t)));
    }
    path.push_back(b);
    for (const Stmt& s : b->Stmts) stmt(s, depth, ind, lines);
    path.pop_back();
  }

  void stmt(const Stmt& s, int depth, const std::string& ind, std::vector<std::string>& lines) {
    auto ex = [&](size_t i) {
      return i < s.Exprs.size() ? expr(s.Exprs[i]) : fmt::format("?(unexpected expr: {})", 0);
    };
    // A missing block comes back as null, which block accepts.
    auto blk = [&](size_t i) { return i < s.Blocks.size() ? s.Blocks[i].get() : nullptr; };
    switch (s.Type) {
      case StmtType::ExprStmt: lines.push_back(fmt::format("{}{};", ind, ex(0))); return;
      case StmtType::BlockStmt:
        lines.push_back(ind + "{");
        block(blk(0), depth + 1, lines);
        lines.push_back(ind + "}");
        return;
      case StmtType::AssignStmt: lines.push_back(fmt::format("{}{} = {};", ind, ex(0), ex(1))); return;
      case StmtType::InitStmt: {
        // The local's type, found through the blocks of the function.
        Type t = initType(s.InitIndex);
        lines.push_back(fmt::format("{}l{} = {};", ind, s.InitIndex, zero(t)));
        return;
      }
      case StmtType::IfStmt:
        lines.push_back(fmt::format("{}if ({}) {{", ind, ex(0)));
        block(blk(0), depth + 1, lines);
        // The else branch appears only when a second block really exists, so an if without one
        // prints no empty else.
        if (s.Blocks.size() > 1 && s.Blocks[1]) {
          lines.push_back(fmt::format("{}}} else {{", ind));
          block(blk(1), depth + 1, lines);
        }
        lines.push_back(fmt::format("{}}}", ind));
        return;
      case StmtType::ForStmt: {
        std::string ct = typeString(s.ForVarType);
        std::string v = fmt::format("l{}", s.ForVarIndex);
        std::string start, end;
        // Two expressions mean that the bounds are computed at run time, and they take precedence;
        // with any other count the constant bounds ForInit and ForEnd are used.
        if (s.Exprs.size() == 2) {
          start = expr(s.Exprs[0]);
          end = expr(s.Exprs[1]);
        } else {
          start = constText(s.ForInit, false);
          end = constText(s.ForEnd, false);
        }
        // The range test relies on the comparison operators standing together in Op, from Less
        // through NotEqual. Reordering that enum would change what is accepted here.
        std::string op = (int(s.ForOp) >= int(Op::Less) && int(s.ForOp) <= int(Op::NotEqual))
                             ? std::string(opText(s.ForOp))
                             : fmt::format("?(unexpected op: {})", int(s.ForOp));
        bool u = s.ForVarType.Scalar() == BasicType::Uint;
        double d = s.ForDelta.Float64Val();
        std::string step;
        // The sign moves into the operator and the amount prints as positive. A delta of -2 on a
        // Uint variable l3 becomes l3 -= 2u, which avoids an unsigned literal of 4294967294. A
        // zero delta would never advance the loop and prints a marker.
        if (d == -1)
          step = v + "--";
        else if (d == 1)
          step = v + "++";
        else if (d > 0)
          step = fmt::format("{} += {}", v, constText(s.ForDelta, u));
        else if (d < 0)
          step = fmt::format("{} -= {}", v, constText(constant::UnaryOp(constant::Op::Sub, s.ForDelta, 0), u));
        else
          step = fmt::format("?(unexpected delta: {})", s.ForDelta.present() ? s.ForDelta.String() : "0");
        lines.push_back(fmt::format("{}for ({} {} = {}; {} {} {}; {}) {{", ind, ct, v, start, v, op, end, step));
        block(blk(0), depth + 1, lines);
        lines.push_back(fmt::format("{}}}", ind));
        return;
      }
      case StmtType::ContinueStmt: lines.push_back(ind + "continue;"); return;
      case StmtType::BreakStmt: lines.push_back(ind + "break;"); return;
      case StmtType::ReturnStmt:
        if (s.Exprs.empty())
          lines.push_back(ind + "return;");
        else
          lines.push_back(fmt::format("{}return {};", ind, ex(0)));
        return;
      case StmtType::DiscardStmt:
        lines.push_back(ind + "discard_fragment();");
        lines.push_back(ind + "return float4(0.0);");
        return;
    }
    lines.push_back(fmt::format("{}?(unexpected stmt: {})", ind, int(s.Type)));
  }

  // The type of a local of the function being written, for InitStmt.
  const Func* cur = nullptr;
  // The blocks around the statement being written, outermost first. block pushes before its
  // statements and pops after them, so the stack is empty again between functions.
  std::vector<const Block*> path;
  // Parameters are tried before block locals, in the order signature numbers them. When nothing
  // matches, or no function is set, the result is a default Type.
  Type initType(int index) {
    if (!cur) return Type();
    if (index < int(cur->InParams.size())) return cur->InParams[size_t(index)];
    index -= int(cur->InParams.size());
    if (index < int(cur->OutParams.size())) return cur->OutParams[size_t(index)];
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      const Block* b = *it;
      int i = index + int(cur->InParams.size() + cur->OutParams.size()) - b->LocalVarIndexOffset;
      if (i >= 0 && i < int(b->LocalVars.size())) return b->LocalVars[size_t(i)];
    }
    return Type();
  }
};

}  // namespace

// Returns the finished source ending in one newline, or an empty string when the program has no
// fragment entry. The given name goes to the wrapper, while the functions themselves keep their F
// numbers.
std::string Fragment(const Program& prog, const std::string& name) {
  Program::Library lib = prog.FragmentLibrary();
  if (!lib.hasEntry) return "";
  // From here on uniforms, textures and varyings come from the library's program, not from prog.
  // Both p and c.p refer into lib, so lib must outlive the context.
  const Program& p = lib.program;
  compileContext c;
  c.p = &p;
  std::vector<std::string> lines;
  lines.push_back(kPrelude);
  lines.push_back("");
  // A placeholder, since the structs in use are not known until every body has been written. It
  // stands ahead of Uniforms and the prototypes because Metal needs a type defined before it is
  // used by value.
  lines.push_back("{{.Structs}}");
  if (!p.Uniforms.empty()) {
    lines.push_back("");
    lines.push_back("struct Uniforms {");
    for (size_t i = 0; i < p.Uniforms.size(); i++)
      lines.push_back(fmt::format("\t{};", c.varDecl(p.Uniforms[i], fmt::format("U{}", i))));
    lines.push_back("};");
  }
  lines.push_back("");
  // All prototypes come first, so a body may call a function whose definition is printed later,
  // whatever the order in funcs.
  for (const Func* f : lib.funcs) lines.push_back(c.signature(*f) + ";");
  for (const Func* f : lib.funcs) {
    lines.push_back("");
    lines.push_back(c.signature(*f) + " {");
    c.cur = f;
    c.block(f->Block.get(), 0, lines);
    lines.push_back("}");
  }
  // The entry wrapper.
  const Func& entry = *lib.funcs.back();
  // The wrapper takes the implicit parameters, the position and then the varyings, and args is
  // built alongside in the same order. The entry, which is the last function in funcs, must
  // declare its inputs in that order too, as arguments are matched by place alone.
  std::vector<std::string> ps = c.implicitParams();
  ps.push_back("float4 position");
  std::vector<std::string> args;
  if (!p.Uniforms.empty()) args.push_back("uniforms");
  for (int i = 0; i < p.TextureCount; i++) args.push_back(fmt::format("T{}", i));
  args.push_back("position");
  for (size_t i = 0; i < p.Varyings.size(); i++) {
    ps.push_back(fmt::format("{} v{}", c.typeString(p.Varyings[i]), i));
    args.push_back(fmt::format("v{}", i));
  }
  lines.push_back("");
  lines.push_back(fmt::format("float4 {}({}) {{", name, join(ps, ", ")));
  lines.push_back(fmt::format("\treturn F{}({});", entry.Index, join(args, ", ")));
  lines.push_back("}");

  std::string out = join(lines, "\n");
  std::vector<std::string> structs;
  for (size_t i = 0; i < c.structTypes.size(); i++) {
    const Type& t = c.structTypes[i];
    structs.push_back(fmt::format("struct S{} {{", i));
    for (size_t m = 0; m < t.Sub.size(); m++)
      structs.push_back(fmt::format("\t{};", c.varDecl(t.Sub[m], fmt::format("M{}", m))));
    structs.push_back("};");
  }
  // The 12 is the length of the placeholder text, so the two have to change together. With no
  // structs the replacement is empty, and the surplus newlines it leaves are folded below.
  size_t at = out.find("{{.Structs}}");
  if (at != std::string::npos) out.replace(at, 12, join(structs, "\n"));
  // Runs of blank lines become one; no blank lines at the ends.
  std::string clean;
  clean.reserve(out.size());
  size_t nl = 0;
  for (char ch : out) {
    if (ch == '\n') {
      nl++;
      continue;
    }
    // Pending newlines are written only once another character follows. Four in a row shrink to
    // two, which is one blank line, while a single newline stays as it is.
    if (nl) clean.append(std::min<size_t>(nl, 2), '\n');
    nl = 0;
    clean += ch;
  }
  // Trims whitespace at both ends, so the newline added on return is the only one at the end of
  // the text.
  size_t b = clean.find_first_not_of(" \t\n\r\v\f");
  size_t e = clean.find_last_not_of(" \t\n\r\v\f");
  clean = b == std::string::npos ? "" : clean.substr(b, e - b + 1);
  return clean + "\n";
}

}  // namespace ruvo::shaderir::msl
