// The interpreter's compiled form: register slots, operands, steps and the
// compiler that builds them.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "ruvo/internal/shaderir/interp/interp.h"

namespace ruvo::shaderir::interp {

namespace constant = shaderir::constant;

// How the enclosing code continues after a statement.
enum control : uint8_t { controlNext = 0, controlBreak = 1, controlContinue = 2, controlReturn = 3 };

// One run's working memory. Each register is a raw 32-bit word holding a float's bits, an integer,
// a bool as 0 or 1, or a texture index. A reused state keeps its old register contents, so
// compiled code has to write a register before reading it.
struct state {
  std::vector<uint32_t> r;
  // Borrowed from the caller for one run; Color sets it before running the entry.
  const Inputs* in = nullptr;
  bool discard = false;
};

// Reusable register files. Each thread keeps its last state in a one-entry
// cache, so a run usually takes no lock; the shared list is the fallback.
class statePool {
 public:
  // Ids start at 1, so the 0 of an empty cache entry matches no pool.
  explicit statePool(int regs) : regs_(regs), id_(nextID()) {}
  std::unique_ptr<state> get() {
    cached& c = cache();
    // Moving the state out leaves the cache entry empty, so a second get on this thread before the
    // matching put falls through to the list or a new state.
    if (c.id == id_ && c.s) return std::move(c.s);
    {
      std::lock_guard<std::mutex> l(mu_);
      if (!free_.empty()) {
        auto s = std::move(free_.back());
        free_.pop_back();
        return s;
      }
    }
    auto s = std::make_unique<state>();
    s->r.assign(size_t(regs_), 0);
    return s;
  }
  void put(std::unique_ptr<state> s) {
    cached& c = cache();
    if (!c.s) {
      c.id = id_;
      c.s = std::move(s);
      return;
    }
    std::lock_guard<std::mutex> l(mu_);
    // The list holds at most 64 states; a surplus one is destroyed here.
    if (free_.size() < 64) free_.push_back(std::move(s));
  }

 private:
  struct cached {
    uint64_t id = 0;
    std::unique_ptr<state> s;
  };
  static cached& cache() {
    thread_local cached c;
    return c;
  }
  static uint64_t nextID() {
    static std::atomic<uint64_t> n{0};
    return ++n;
  }
  int regs_;
  uint64_t id_;  // never reused, so a cached state never meets another pool
  std::mutex mu_;
  std::vector<std::unique_ptr<state>> free_;
};

using runFn = std::function<void(state&)>;
using stmtFn = std::function<control(state&)>;
using storeFn = std::function<void(state&, int)>;
using arithFn = uint32_t (*)(uint32_t, uint32_t);
using compareFn = bool (*)(uint32_t, uint32_t);

// A fixed run of registers: n is lanes(t), starting at off.
struct slot {
  int off = 0;
  int n = 0;
  Type t;
};

// A compiled value. After run, its lanes start at off; an empty run means the registers already
// hold it. The registers may belong to a local or to a larger value, so code that needs the value
// later must copy it.
struct operand {
  runFn run;
  int off = 0;
  Type t;
};

// One compiled function. Its params hold in-parameters first, then out-parameters, and ret has
// zero lanes when nothing is returned. These registers are fixed at compile time and shared by all
// calls of the function.
struct function {
  const Func* f = nullptr;
  std::vector<slot> params;
  slot ret;
  std::vector<stmtFn> body;
  control run(state& s) const;
};

// A compilation failure; New reports its message as "interp: %v".
struct compileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// For compile time only: New turns the exception into an error result, while Color has no handler
// for it.
template <typename... Args>
[[noreturn]] void fail(fmt::format_string<Args...> f, Args&&... args) {
  throw compileError(fmt::format(f, std::forward<Args>(args)...));
}

// F and W reinterpret bits and convert no number: W(1.0f) is 0x3F800000.
inline float F(uint32_t w) { return std::bit_cast<float>(w); }
inline uint32_t W(float f) { return std::bit_cast<uint32_t>(f); }

inline void eval(state& s, const operand& o) {
  if (o.run) o.run(s);
}

control runBlock(state& s, const std::vector<stmtFn>& b);
uint32_t constBits(const constant::Value& c, BasicType kind);
int elements(const Type& t);
int memberOffset(const Type& t, int i);
int stride(const Type& t);
arithFn arith(Op op, BasicType k);
compareFn compare(Op op, BasicType k);
arithFn convert(BasicType from, BasicType to);
arithFn minMax(const std::string& name, BasicType k);

class compiler;

// Answers type queries from the compiler's current scopes, so it gives right answers only while
// fn's enclosing blocks are still open.
class env : public TypeEnv {
 public:
  env(compiler* c, function* fn) : c_(c), fn_(fn) {}
  Type FuncReturn(int index) const override;
  Type LocalType(int index) const override;
  Type UniformType(int index) const override;

 private:
  compiler* c_;
  function* fn_;
};

class compiler {
 public:
  explicit compiler(const shaderir::Program* p) : p(p) {}

  const shaderir::Program* p;
  // Keyed by Func::Index; the pointers are borrowed from the program's function list.
  std::map<int, function*> funcs;
  // First word of each uniform within Inputs::Uniforms.
  std::vector<int> uniforms;
  int words = 0;
  // Next free register. It only grows, and its final value is the size of the register file.
  int size = 0;
  std::vector<std::map<int, slot>> scopes;

  slot alloc(const Type& t);
  std::unique_ptr<function> declare(const Func& f);
  slot local(function* fn, int index);
  Type typeOf(function* fn, const Expr& e) {
    env en(this, fn);
    return TypeOf(e, en);
  }

  std::vector<stmtFn> block(function* fn, const Block* b);
  stmtFn stmt(function* fn, const Stmt& st, const Block& b);
  stmtFn loop(function* fn, const Stmt& st);
  stmtFn assign(function* fn, const Expr& target, const Expr& value);
  storeFn lvalue(function* fn, const Expr& target);
  operand constant(const constant::Value& c, const Type& t);
  operand expr(function* fn, const Expr& e);
  operand index(function* fn, const Expr& e);
  operand call(function* fn, const Expr& e);
  operand field(function* fn, const Expr& e);
  std::vector<int> selection(function* fn, const Expr& e, const Type& base);

  operand unary(function* fn, const Expr& e);
  operand binary(function* fn, const Expr& e);
  operand matrixMul(operand l, operand r, slot res);

  operand builtin(function* fn, const Expr& e);
};

}  // namespace ruvo::shaderir::interp
