// Exact constant arithmetic with the semantics of the shading language's
// untyped constants: booleans, strings, arbitrary-precision integers and
// floating-point values kept as exact fractions while their parts stay below
// 4096 bits, and as 512-bit binary floats beyond that.
//
// Sizes are capped: an integer of more than kMaxBits bits, or a float whose
// binary exponent exceeds kMaxBits in magnitude, becomes an Unknown value
// instead of exhausting memory. Callers report Unknown results as overflow.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace ruvo::shaderir::constant {

enum class Kind { Unknown, Bool, String, Int, Float };

// The largest integer bit length and float binary exponent kept.
inline constexpr long kMaxBits = 1L << 20;

enum class Op {
  Add,      // +
  Sub,      // -
  Mul,      // *
  Quo,      // / (exact division; integers give a float)
  QuoInt,   // / truncating towards zero (integers only)
  Rem,      // % (integers only, sign of the dividend)
  And,      // &
  Or,       // |
  Xor,      // ^ (binary xor; as a unary operation, complement)
  AndNot,   // &^
  LAnd,     // &&
  LOr,      // ||
  Not,      // ! (unary)
  Shl,      // <<
  Shr,      // >>
  Eql,      // ==
  Neq,      // !=
  Lss,      // <
  Leq,      // <=
  Gtr,      // >
  Geq,      // >=
};

enum class LitKind { Int, Float };

struct Rep;

// An immutable constant. A default-constructed Value is absent (no constant
// at all), which differs from a present value of kind Unknown.
class Value {
 public:
  Value() = default;

  static Value MakeUnknown();
  static Value MakeBool(bool b);
  static Value MakeString(std::string s);
  static Value MakeInt64(int64_t v);
  static Value MakeUint64(uint64_t v);
  // A decimal integer text (optionally signed), for tests and tables.
  static Value MakeIntFromDecimal(std::string_view digits);
  // The value of an integer or floating-point literal as the scanner read
  // it (any base, digit separators, exponents). Unknown when malformed or
  // beyond the size cap.
  static Value MakeFromLiteral(std::string_view lit, LitKind kind);

  explicit operator bool() const { return rep_ != nullptr; }
  bool present() const { return rep_ != nullptr; }

  Kind kind() const;
  bool BoolVal() const;
  const std::string& StringVal() const;
  // -1, 0 or 1; 1 for Unknown (as the arithmetic defines it).
  int Sign() const;
  // The value as int64 and whether that is exact (Int kind only).
  std::pair<int64_t, bool> Int64Val() const;
  std::pair<uint64_t, bool> Uint64Val() const;
  // The nearest double (Int and Float kinds); 0 otherwise.
  double Float64Val() const;
  // Short decimal text: integers in full, floats with 6 significant digits.
  std::string String() const;
  // Full text: integers and exact fractions as written ("1/3").
  std::string ExactString() const;

  const Rep* rep() const { return rep_.get(); }

 private:
  explicit Value(std::shared_ptr<const Rep> r) : rep_(std::move(r)) {}
  std::shared_ptr<const Rep> rep_;
  friend struct Access;
};

// Int when the value is integral (exactly), else Unknown.
Value ToInt(const Value& x);
// Float for any number, else Unknown.
Value ToFloat(const Value& x);

// Unary +, -, ^ (Op::Xor) and ! (Op::Not). prec > 0 limits the complement
// to that many bits. Invalid operand kinds give Unknown.
Value UnaryOp(Op op, const Value& y, unsigned prec);
// Binary arithmetic and logic. Mismatched or invalid operands, division by
// zero and results beyond the cap give Unknown.
Value BinaryOp(const Value& x, Op op, const Value& y);
// Integer shifts; Unknown for non-integers and beyond the cap.
Value Shift(const Value& x, Op op, unsigned s);
// Comparison; false for Unknown or mismatched operands.
bool Compare(const Value& x, Op op, const Value& y);

}  // namespace ruvo::shaderir::constant
