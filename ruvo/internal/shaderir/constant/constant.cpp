/*
 * Implements compile-time arithmetic on booleans, strings, integers and floating-point numbers
 * with GMP, through Values that share an immutable Rep. A number is held as an integer, as an
 * exact fraction or, once the fraction grows large, as a float rounded to 512 bits. Binary
 * operations and comparisons raise both operands to the higher of their two representations, and
 * arithmetic results are then sized and stored anew. Failures are not thrown: they yield a Value
 * of kind Unknown, which the operators pass on and Compare answers with false. Sizes are estimated
 * before expensive shifts, products and powers, so that oversized results are refused without
 * being built.
 */
#include "ruvo/internal/shaderir/constant/constant.h"

#include <gmpxx.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace ruvo::shaderir::constant {

// Only the member that matches kind is meaningful. A big float still lives in q, as a fraction
// whose value has been rounded, so the same mpq arithmetic serves both float forms. After Make the
// Rep is const and may be shared, so changes are made on a copy.
struct Rep {
  Kind kind = Kind::Unknown;
  bool b = false;
  std::string s;
  mpz_class z;   // Int
  mpq_class q;   // Float
  bool big = false;  // Float rounded to a 512-bit mantissa
};

struct Access {
  static Value Make(std::shared_ptr<const Rep> r) { return Value(std::move(r)); }
};

namespace {

constexpr long kMaxExp = 4 << 10;  // fractions keep parts below this many bits
constexpr unsigned kPrec = 512;    // mantissa bits of large floats

enum class Round { NearestEven, ToZero, AwayFromZero };

Value Make(Rep r) { return Access::Make(std::make_shared<const Rep>(std::move(r))); }

// All failures share this one instance. It differs from a null Value, which has no Rep at all.
Value Unknown() {
  static const Value u = Make(Rep{});
  return u;
}

long BitLen(const mpz_class& z) {
  // mpz_sizeinbase reports 1 for zero, while the callers need 0. The sign is ignored: 5 and -5
  // both have 3 bits.
  if (z == 0) return 0;
  return static_cast<long>(mpz_sizeinbase(z.get_mpz_t(), 2));
}

Value MakeInt(mpz_class z) {
  // Integer results pass through here, which makes this the place where the size cap is enforced.
  // A number of exactly kMaxBits bits is still accepted.
  if (BitLen(z) > kMaxBits) return Unknown();
  Rep r;
  r.kind = Kind::Int;
  r.z = std::move(z);
  return Make(std::move(r));
}

// e with 2^(e-1) <= |q| < 2^e; q must be non-zero.
long MantExp(const mpq_class& q) {
  mpz_class n = abs(q.get_num());
  const mpz_class& d = q.get_den();
  // The difference in lengths is either the answer or one too small. For 3/4 it is 2 - 3 = -1; the
  // check compares 3 << 1 = 6 with 4, finds it larger and gives 0, as 1/2 <= 3/4 < 1.
  long e = BitLen(n) - BitLen(d);
  // |q| lies in (2^(e-1), 2^(e+1)): check whether |q| >= 2^e.
  mpz_class l = n, r = d;
  if (e >= 0) {
    r <<= static_cast<mp_bitcnt_t>(e);
  } else {
    l <<= static_cast<mp_bitcnt_t>(-e);
  }
  if (l >= r) ++e;
  return e;
}

// Rounds q to prec significant bits.
mpq_class RoundTo(const mpq_class& q, unsigned prec, Round mode) {
  // Zero has no leading bit, so it must leave before MantExp.
  if (q == 0) return q;
  bool neg = sgn(q) < 0;
  long e = MantExp(q);
  long shift = static_cast<long>(prec) - e;  // scale so the integer part has prec bits
  // Works on the magnitude and restores the sign at the end, so AwayFromZero grows negative
  // numbers too. Rounding 1/3 to 4 bits: e is -1 and shift 5, 32 / 3 gives 10 with remainder 2,
  // twice that exceeds 3, and the result is 11/32.
  mpz_class n = abs(q.get_num());
  mpz_class d = q.get_den();
  if (shift >= 0) {
    n <<= static_cast<mp_bitcnt_t>(shift);
  } else {
    d <<= static_cast<mp_bitcnt_t>(-shift);
  }
  mpz_class m, rem;
  mpz_tdiv_qr(m.get_mpz_t(), rem.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
  if (rem != 0) {
    bool up = false;
    switch (mode) {
      case Round::ToZero: break;
      case Round::AwayFromZero: up = true; break;
      case Round::NearestEven: {
        mpz_class twice = rem * 2;
        int c = cmp(twice, d);
        // Exactly half goes to the even neighbour; more than half always goes up.
        up = c > 0 || (c == 0 && mpz_odd_p(m.get_mpz_t()));
        break;
      }
    }
    // The increment can carry m to 2^prec, one bit longer than prec. That is a power of two, so
    // its value still needs only one significant bit.
    if (up) m += 1;
  }
  mpq_class r;
  if (shift >= 0) {
    mpz_class den = 1;
    den <<= static_cast<mp_bitcnt_t>(shift);
    r = mpq_class(m, den);
  } else {
    m <<= static_cast<mp_bitcnt_t>(-shift);
    r = mpq_class(m);
  }
  // Building a fraction from two integers does not reduce it. GMP expects lowest terms, and ToInt
  // recognises integers by a denominator of 1.
  r.canonicalize();
  if (neg) r = -r;
  return r;
}

// Tells whether a value is moderate enough to be kept as an exact fraction or turned into an
// integer. Both bounds are exclusive, unlike those of InCap.
bool SmallExp(const mpq_class& q) {
  if (q == 0) return true;
  long e = MantExp(q);
  return -kMaxExp < e && e < kMaxExp;
}

bool InCap(const mpq_class& q) {
  if (q == 0) return true;
  long e = MantExp(q);
  return -kMaxBits <= e && e <= kMaxBits;
}

// A float kept as a 512-bit binary float.
Value MakeBigFloat(const mpq_class& exact) {
  if (!InCap(exact)) return Unknown();
  Rep r;
  r.kind = Kind::Float;
  r.q = RoundTo(exact, kPrec, Round::NearestEven);
  r.big = true;
  // Checked again because rounding up can raise the exponent by one and push the value over the
  // cap.
  if (!InCap(r.q)) return Unknown();
  return Make(std::move(r));
}

// An exact fraction while its parts stay small, else a 512-bit float.
Value MakeRat(const mpq_class& q) {
  if (BitLen(q.get_num()) < kMaxExp && BitLen(q.get_den()) < kMaxExp) {
    Rep r;
    r.kind = Kind::Float;
    r.q = q;
    return Make(std::move(r));
  }
  return MakeBigFloat(q);
}

// Makes no size check of its own, unlike MakeRat. Callers must have decided already that the exact
// value is to be kept.
Value MakeExactRat(const mpq_class& q) {
  Rep r;
  r.kind = Kind::Float;
  r.q = q;
  return Make(std::move(r));
}

// Operand ranks for matching: unknown, bool/string, int, rat, big float.
int Ord(const Rep& r) {
  switch (r.kind) {
    case Kind::Unknown: return 0;
    case Kind::Bool:
    case Kind::String: return 1;
    case Kind::Int: return 2;
    case Kind::Float: return r.big ? 4 : 3;
  }
  return 0;
}

// Brings x to the representation of rank `to` (only upwards among numbers).
Rep Promote(const Rep& x, int to) {
  int from = Ord(x);
  // Callers pass the larger of two ranks, so a number is not lowered. Booleans and strings have no
  // numeric form and are returned unchanged.
  if (from == to || from < 2) return x;
  Rep r;
  r.kind = Kind::Float;
  if (from == 2) {
    r.q = mpq_class(x.z);
  } else {
    r.q = x.q;
  }
  if (to == 4) {
    // Rounds the raised operand as well, so that both sides of a big-float operation have the same
    // 512-bit precision.
    r.q = RoundTo(r.q, kPrec, Round::NearestEven);
    r.big = true;
  }
  return r;
}

// Correctly rounded double of a fraction (overflow gives infinity).
double ToDouble(const mpq_class& q) {
  if (q == 0) return 0.0;
  long e = MantExp(q);
  // Quick exits for values far outside the range of a double, with some margin. Exponents between
  // 1024 and this limit continue and become infinity in ldexp.
  if (e > 1100) return sgn(q) < 0 ? -HUGE_VAL : HUGE_VAL;
  if (e < -1100) return sgn(q) < 0 ? -0.0 : 0.0;
  // Subnormals have fewer significant bits.
  unsigned prec = 53;
  // In MantExp's convention the smallest normal double, 2^-1022, has exponent -1021. Each step
  // below it costs one bit of precision, so -1022 leaves 52 bits. Rounding straight to that width
  // avoids rounding a second time in ldexp.
  if (e < -1021) {
    long p = 53 - (-1021 - e);
    if (p < 1) {
      // Below half the smallest subnormal or rounding into it.
      mpq_class r = RoundTo(q, 1, Round::NearestEven);
      long re = MantExp(r);
      if (re < -1073) return sgn(q) < 0 ? -0.0 : 0.0;
      double m = sgn(q) < 0 ? -0.5 : 0.5;
      return std::ldexp(m, static_cast<int>(re));
    }
    prec = static_cast<unsigned>(p);
  }
  mpq_class r = RoundTo(q, prec, Round::NearestEven);
  // The exponent is taken again because rounding may have carried into the next power of two.
  long re = MantExp(r);
  // r = m * 2^(re - prec) with m an integer of at most prec bits.
  mpq_class scaled = abs(r);
  long sh = static_cast<long>(prec) - re;
  if (sh >= 0) {
    scaled *= mpq_class(mpz_class(1) << static_cast<mp_bitcnt_t>(sh));
  } else {
    scaled /= mpq_class(mpz_class(1) << static_cast<mp_bitcnt_t>(-sh));
  }
  scaled.canonicalize();
  double m = scaled.get_num().get_d();  // exact: at most 53 bits
  double v = std::ldexp(m, static_cast<int>(-sh));
  return sgn(q) < 0 ? -v : v;
}

std::string FormatG6(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", x);
  return buf;
}

std::string FloatString(const Rep& r) {
  mpq_class f = r.big ? r.q : RoundTo(r.q, kPrec, Round::NearestEven);
  double x = ToDouble(f);
  // The double serves if it neither overflowed nor turned a non-zero value into zero. Otherwise
  // the decimal form is assembled by hand below.
  if ((f == 0) == (x == 0) && !std::isinf(x)) return FormatG6(x);
  // Beyond the double range: approximate decimal conversion.
  long exp = MantExp(f);
  mpq_class mant = f;
  if (exp >= 0) {
    mant /= mpq_class(mpz_class(1) << static_cast<mp_bitcnt_t>(exp));
  } else {
    mant *= mpq_class(mpz_class(1) << static_cast<mp_bitcnt_t>(-exp));
  }
  mant.canonicalize();
  double m = ToDouble(mant);
  // Converts the binary exponent to a decimal one and moves its fractional part into the mantissa.
  // For 2^2000, exp is 2001 and the mantissa 0.5; d is about 602.361, so m becomes 0.5 * 10^0.361,
  // and the text is 1.14813e+602.
  double d = static_cast<double>(exp) * (std::log(2.0) / std::log(10.0));
  auto e = static_cast<int64_t>(d);
  m *= std::pow(10.0, d - static_cast<double>(e));
  double am = std::fabs(m);
  // The limit lies just under 1 because %.6g would print anything from there up to 1 as 1 anyway.
  if (am < 1 - 0.5e-6) {
    m *= 10;
    e--;
  } else if (am >= 10) {
    m /= 10;
    e++;
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.6ge%+lld", m, static_cast<long long>(e));
  return buf;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Larger than any supported base, so a single comparison with the base rejects foreign
  // characters.
  return 99;
}

// Parses an integer literal (Go syntax, already stripped of '_').
Value ParseIntLiteral(const std::string& s) {
  int base = 10;
  size_t i = 0;
  if (s.size() >= 2 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') { base = 16; i = 2; }
    else if (p == 'b' || p == 'B') { base = 2; i = 2; }
    else if (p == 'o' || p == 'O') { base = 8; i = 2; }
    else { base = 8; i = 1; }
  }
  if (i >= s.size()) {
    if (s == "0") return MakeInt(0);
    return Unknown();
  }
  int bitsPerDigit = base == 16 ? 4 : base == 8 ? 3 : base == 2 ? 1 : 4;
  // A rough upper estimate, 4 bits for a decimal digit, that spares converting overlong text.
  // MakeInt then applies the precise cap.
  if (static_cast<long>(s.size() - i) * bitsPerDigit > kMaxBits + 8) return Unknown();
  for (size_t k = i; k < s.size(); k++)
    if (DigitValue(s[k]) >= base) return Unknown();
  mpz_class z;
  if (mpz_set_str(z.get_mpz_t(), s.c_str() + i, base) != 0) return Unknown();
  return MakeInt(std::move(z));
}

// Parses a floating-point literal: decimal with optional e exponent, or
// hexadecimal with a p exponent.
Value ParseFloatLiteral(const std::string& s) {
  // Collects the digits without the dot and counts those behind it, then corrects the exponent by
  // that count. For 12.5e1 the digits are 125, one is fractional, and 1 - 1 = 0 leaves 125.
  bool hex = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  size_t i = hex ? 2 : 0;
  std::string digits;
  long fracDigits = 0;
  bool seenDot = false;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c == '.') {
      if (seenDot) return Unknown();
      seenDot = true;
      continue;
    }
    // In hexadecimal e is an ordinary digit, which is why the exponent letter differs.
    if (hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E')) break;
    int v = DigitValue(c);
    if (v >= (hex ? 16 : 10)) return Unknown();
    digits.push_back(c);
    if (seenDot) fracDigits++;
  }
  long exp = 0;
  if (i < s.size()) {
    i++;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      neg = s[i] == '-';
      i++;
    }
    if (i >= s.size()) return Unknown();
    for (; i < s.size(); i++) {
      if (s[i] < '0' || s[i] > '9') return Unknown();
      // The exponent stops growing once it is far beyond any usable size, so a long run of digits
      // cannot overflow it. The rest is still checked for being digits.
      if (exp < 100000000000L) exp = exp * 10 + (s[i] - '0');
    }
    if (neg) exp = -exp;
  } else if (hex) {
    return Unknown();  // a hexadecimal float needs its p exponent
  }
  if (digits.empty()) return Unknown();
  // Strip leading zeros so the size estimate counts significant digits.
  size_t nz = digits.find_first_not_of('0');
  if (nz == std::string::npos) return MakeExactRat(mpq_class(0));
  // Becomes negative for small fractions. In 0.00125 three significant digits remain and five are
  // fractional, giving -2, which matches 0.125 * 10^-2.
  long intDigits = static_cast<long>(digits.size() - nz) - fracDigits;
  // Magnitude estimate in bits: value ~ base^(intDigits + exp10).
  double bits;
  if (hex) {
    bits = static_cast<double>(intDigits) * 4.0 + static_cast<double>(exp);
  } else {
    bits = (static_cast<double>(intDigits) + static_cast<double>(exp)) * 3.3219280948873623;
  }
  // Must run before the power of ten is computed, as a short literal with a huge exponent would
  // otherwise demand an enormous integer. The 64 bits of slack allow for the coarse estimate;
  // InCap decides precisely later.
  if (bits > static_cast<double>(kMaxBits) + 64 || bits < -static_cast<double>(kMaxBits) - 64)
    return Unknown();
  if (static_cast<long>(digits.size()) * 4 > kMaxBits + 64) return Unknown();
  mpz_class mant;
  if (mpz_set_str(mant.get_mpz_t(), digits.c_str(), hex ? 16 : 10) != 0) return Unknown();
  mpq_class q(mant);
  if (hex) {
    // Each hexadecimal digit after the dot is worth 4 bits. 0x1.8p1 has mantissa 24 and e2 = 1 - 4
    // = -3, so the value is 24 / 8 = 3.
    long e2 = exp - 4 * fracDigits;
    if (e2 >= 0) {
      q *= mpq_class(mpz_class(1) << static_cast<mp_bitcnt_t>(e2));
    } else {
      q /= mpq_class(mpz_class(1) << static_cast<mp_bitcnt_t>(-e2));
    }
  } else {
    long e10 = exp - fracDigits;
    mpz_class p;
    mpz_ui_pow_ui(p.get_mpz_t(), 10, static_cast<unsigned long>(e10 >= 0 ? e10 : -e10));
    if (e10 >= 0) {
      q *= mpq_class(p);
    } else {
      q /= mpq_class(p);
    }
  }
  q.canonicalize();
  if (!InCap(q)) return Unknown();
  // Literals whose 512-bit rounding has a moderate exponent stay exact.
  mpq_class rounded = RoundTo(q, kPrec, Round::NearestEven);
  if (SmallExp(rounded)) return MakeExactRat(q);
  return MakeBigFloat(q);
}

Value IntToFloat(const Rep& r) {
  // Integers below 4096 bits convert without loss; longer ones are rounded to 512 bits.
  if (BitLen(r.z) < kMaxExp) return MakeExactRat(mpq_class(r.z));
  return MakeBigFloat(mpq_class(r.z));
}

bool CmpResult(int c, Op op) {
  switch (op) {
    case Op::Eql: return c == 0;
    case Op::Neq: return c != 0;
    case Op::Lss: return c < 0;
    case Op::Leq: return c <= 0;
    case Op::Gtr: return c > 0;
    case Op::Geq: return c >= 0;
    default: return false;
  }
}

}  // namespace

Value Value::MakeUnknown() { return Unknown(); }

Value Value::MakeBool(bool b) {
  Rep r;
  r.kind = Kind::Bool;
  r.b = b;
  return Make(std::move(r));
}

Value Value::MakeString(std::string s) {
  Rep r;
  r.kind = Kind::String;
  r.s = std::move(s);
  return Make(std::move(r));
}

Value Value::MakeInt64(int64_t v) {
  mpz_class z;
  mpz_set_si(z.get_mpz_t(), v);
  return MakeInt(std::move(z));
}

Value Value::MakeUint64(uint64_t v) {
  // Assembled from two halves because unsigned long may have only 32 bits on some platforms.
  mpz_class z = static_cast<unsigned long>(v >> 32);
  z <<= 32;
  z += static_cast<unsigned long>(v & 0xffffffffu);
  return MakeInt(std::move(z));
}

Value Value::MakeIntFromDecimal(std::string_view digits) {
  std::string s(digits);
  mpz_class z;
  if (s.empty() || mpz_set_str(z.get_mpz_t(), s.c_str(), 10) != 0) return Unknown();
  return MakeInt(std::move(z));
}

Value Value::MakeFromLiteral(std::string_view lit, LitKind kind) {
  std::string s;
  s.reserve(lit.size());
  // Separators are dropped wherever they stand, so 1_000 and 1000 are the same literal; their
  // placement is not checked here.
  for (char c : lit)
    if (c != '_') s.push_back(c);
  if (s.empty()) return Unknown();
  if (kind == LitKind::Int) {
    // A sign is accepted as the integer parser of the reference accepts it.
    if (s[0] == '-' || s[0] == '+') {
      // The sign is removed first so that base prefixes are still recognised: -0x10 gives -16. A
      // sign on its own leaves an empty string and ends as Unknown.
      Value v = ParseIntLiteral(s.substr(1));
      return s[0] == '-' ? UnaryOp(Op::Sub, v, 0) : v;
    }
    return ParseIntLiteral(s);
  }
  return ParseFloatLiteral(s);
}

Kind Value::kind() const { return rep_ ? rep_->kind : Kind::Unknown; }

bool Value::BoolVal() const { return rep_ && rep_->kind == Kind::Bool && rep_->b; }

// The returned reference points into the Rep, so it is valid only while some Value still holds
// that Rep. Other kinds get a shared empty string.
const std::string& Value::StringVal() const {
  static const std::string empty;
  return rep_ && rep_->kind == Kind::String ? rep_->s : empty;
}

int Value::Sign() const {
  // A value without a number reports 1, so it cannot be mistaken for zero or for a negative
  // number.
  if (!rep_) return 1;
  switch (rep_->kind) {
    case Kind::Int: return sgn(rep_->z);
    case Kind::Float: return sgn(rep_->q);
    default: return 1;
  }
}

std::pair<int64_t, bool> Value::Int64Val() const {
  if (!rep_ || rep_->kind != Kind::Int) return {0, false};
  const mpz_class& z = rep_->z;
  // Bounds the magnitude so that the two 32-bit halves below hold all of it. The signed limits are
  // tested separately.
  if (BitLen(z) > 64) return {0, false};
  mpz_class lo = z, hi;
  // Split into two 32-bit halves to stay independent of long's width.
  mpz_class mag = abs(z);
  mpz_class top = mag >> 32;
  mpz_class bottom = mag - (top << 32);
  uint64_t u = (static_cast<uint64_t>(top.get_ui()) << 32) | bottom.get_ui();
  if (sgn(z) >= 0) {
    if (u > static_cast<uint64_t>(INT64_MAX)) return {0, false};
    return {static_cast<int64_t>(u), true};
  }
  if (u > static_cast<uint64_t>(INT64_MAX) + 1) return {0, false};
  // The magnitude 2^63 is valid only for negative numbers and does not fit int64_t before
  // negation, so it needs its own return.
  if (u == static_cast<uint64_t>(INT64_MAX) + 1) return {INT64_MIN, true};
  return {-static_cast<int64_t>(u), true};
}

std::pair<uint64_t, bool> Value::Uint64Val() const {
  if (!rep_ || rep_->kind != Kind::Int) return {0, false};
  const mpz_class& z = rep_->z;
  // Negative numbers report false instead of wrapping around.
  if (sgn(z) < 0 || BitLen(z) > 64) return {0, false};
  mpz_class top = z >> 32;
  mpz_class bottom = z - (top << 32);
  return {(static_cast<uint64_t>(top.get_ui()) << 32) | bottom.get_ui(), true};
}

double Value::Float64Val() const {
  if (!rep_) return 0;
  if (rep_->kind == Kind::Int) return ToDouble(mpq_class(rep_->z));
  if (rep_->kind == Kind::Float) return ToDouble(rep_->q);
  return 0;
}

// Meant for display: floats are cut to six significant digits, so different values can give the
// same text. ExactString keeps the full fraction. A null Value prints differently from an Unknown
// one.
std::string Value::String() const {
  if (!rep_) return "<nil>";
  switch (rep_->kind) {
    case Kind::Unknown: return "unknown";
    case Kind::Bool: return rep_->b ? "true" : "false";
    case Kind::String: {
      std::string out = "\"";
      for (char c : rep_->s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
      }
      return out + "\"";
    }
    case Kind::Int: return rep_->z.get_str(10);
    case Kind::Float: return FloatString(*rep_);
  }
  return "unknown";
}

std::string Value::ExactString() const {
  if (rep_ && rep_->kind == Kind::Float) {
    if (rep_->q.get_den() == 1) return rep_->q.get_num().get_str(10);
    return rep_->q.get_str(10);
  }
  return String();
}

Value ToInt(const Value& x) {
  const Rep* r = x.rep();
  if (!r) return Unknown();
  if (r->kind == Kind::Int) return x;
  if (r->kind != Kind::Float) return Unknown();
  if (!r->big) {
    // Fractions are kept in lowest terms, so a denominator of 1 is the complete test for an
    // integer. 6/3 is stored as 2 and passes; 5/2 does not.
    if (r->q.get_den() == 1) return MakeInt(r->q.get_num());
    return Unknown();
  }
  // Keeps a float with a very large exponent from being expanded into an equally long integer.
  if (!SmallExp(r->q)) return Unknown();
  if (r->q.get_den() == 1) return MakeInt(r->q.get_num());
  // A value a few bits off an integer is taken as that integer: the bits
  // were lost to rounding in earlier operations.
  for (Round m : {Round::ToZero, Round::AwayFromZero}) {
    // Drops the last 4 bits in both directions. Rounding towards zero finds an integer just below
    // the value, rounding away one just above it.
    mpq_class t = RoundTo(r->q, kPrec - 4, m);
    if (t.get_den() == 1) return MakeInt(t.get_num());
  }
  return Unknown();
}

Value ToFloat(const Value& x) {
  const Rep* r = x.rep();
  if (!r) return Unknown();
  if (r->kind == Kind::Float) return x;
  // The result may be rounded for very long integers, so converting there and back need not give
  // the same number.
  if (r->kind == Kind::Int) return IntToFloat(*r);
  return Unknown();
}

Value UnaryOp(Op op, const Value& y, unsigned prec) {
  const Rep* r = y.rep();
  if (!r || r->kind == Kind::Unknown) return Unknown();
  switch (op) {
    case Op::Add:
      if (r->kind == Kind::Int || r->kind == Kind::Float) return y;
      break;
    case Op::Sub:
      if (r->kind == Kind::Int) return MakeInt(-r->z);
      if (r->kind == Kind::Float) {
        if (r->big) {
          // Negation leaves the magnitude alone, so the copy needs neither new rounding nor
          // another cap check.
          Rep n = *r;
          n.q = -r->q;
          return Make(std::move(n));
        }
        return MakeRat(-r->q);
      }
      break;
    case Op::Xor:
      if (r->kind == Kind::Int) {
        mpz_class z = ~r->z;
        if (prec > 0) {
          // The complement of an integer without fixed width is negative, and the mask cuts it to
          // prec bits. For 5 with prec 8, -6 & 255 gives 250; with prec 0 the result stays -6.
          mpz_class mask = mpz_class(1) << prec;
          mask -= 1;
          z &= mask;
        }
        return MakeInt(std::move(z));
      }
      break;
    case Op::Not:
      if (r->kind == Kind::Bool) return Value::MakeBool(!r->b);
      break;
    default:
      break;
  }
  return Unknown();
}

Value BinaryOp(const Value& xv, Op op, const Value& yv) {
  const Rep* xr = xv.rep();
  const Rep* yr = yv.rep();
  if (!xr || !yr || xr->kind == Kind::Unknown || yr->kind == Kind::Unknown) return Unknown();
  // Booleans combine only with booleans, and strings only by concatenation. Both cases must be
  // settled before ranks are compared, as Promote handles numbers alone.
  if (xr->kind == Kind::Bool || yr->kind == Kind::Bool) {
    if (xr->kind != Kind::Bool || yr->kind != Kind::Bool) return Unknown();
    if (op == Op::LAnd) return Value::MakeBool(xr->b && yr->b);
    if (op == Op::LOr) return Value::MakeBool(xr->b || yr->b);
    return Unknown();
  }
  if (xr->kind == Kind::String || yr->kind == Kind::String) {
    if (xr->kind == Kind::String && yr->kind == Kind::String && op == Op::Add)
      return Value::MakeString(xr->s + yr->s);
    return Unknown();
  }
  int to = std::max(Ord(*xr), Ord(*yr));
  Rep x = Promote(*xr, to);
  Rep y = Promote(*yr, to);
  if (to == 2) {
    const mpz_class& a = x.z;
    const mpz_class& b = y.z;
    switch (op) {
      case Op::Add: return MakeInt(a + b);
      case Op::Sub: return MakeInt(a - b);
      case Op::Mul:
        // A product has at least the sum of both lengths minus one bits. Anything over this bound
        // would fail in MakeInt anyway, so it is refused before multiplying.
        if (BitLen(a) + BitLen(b) > kMaxBits + 1) return Unknown();
        return MakeInt(a * b);
      case Op::Quo: {
        if (b == 0) return Unknown();
        mpq_class q(a, b);
        // The quotient of two integers is a Float, even when it is whole; QuoInt is the operation
        // that stays among integers.
        q.canonicalize();
        return MakeRat(q);
      }
      case Op::QuoInt: {
        if (b == 0) return Unknown();
        mpz_class c;
        // Truncates towards zero, and Rem takes the sign of the dividend to match: -7 and 2 give
        // -3 and -1.
        mpz_tdiv_q(c.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
        return MakeInt(std::move(c));
      }
      case Op::Rem: {
        if (b == 0) return Unknown();
        mpz_class c;
        mpz_tdiv_r(c.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
        return MakeInt(std::move(c));
      }
      case Op::And: return MakeInt(a & b);
      case Op::Or: return MakeInt(a | b);
      case Op::Xor: return MakeInt(a ^ b);
      case Op::AndNot: return MakeInt(a & ~b);
      default: return Unknown();
    }
  }
  const mpq_class& a = x.q;
  const mpq_class& b = y.q;
  mpq_class c;
  switch (op) {
    case Op::Add: c = a + b; break;
    case Op::Sub: c = a - b; break;
    case Op::Mul:
      // Limits the work before multiplying. The final size is judged afterwards by MakeBigFloat or
      // by MakeRat.
      if (BitLen(a.get_num()) + BitLen(b.get_num()) > 4 * kMaxBits ||
          BitLen(a.get_den()) + BitLen(b.get_den()) > 4 * kMaxBits)
        return Unknown();
      c = a * b;
      break;
    case Op::Quo:
      if (b == 0) return Unknown();
      c = a / b;
      break;
    default: return Unknown();
  }
  c.canonicalize();
  // Once an operand is a big float the result stays one, even if it would be short enough for an
  // exact fraction.
  if (to == 4) {
    if (c == 0) {
      Rep z;
      z.kind = Kind::Float;
      z.big = true;
      return Make(std::move(z));
    }
    return MakeBigFloat(c);
  }
  return MakeRat(c);
}

Value Shift(const Value& x, Op op, unsigned s) {
  const Rep* r = x.rep();
  if (!r || r->kind != Kind::Int) return Unknown();
  if (s == 0) return x;
  if (op == Op::Shl) {
    // Tested before shifting so that an oversized number is not built. Zero stays zero under any
    // shift and is exempt.
    if (r->z != 0 && BitLen(r->z) + static_cast<long>(s) > kMaxBits) return Unknown();
    return MakeInt(r->z << s);
  }
  if (op == Op::Shr) {
    mpz_class z;
    // Rounds towards negative infinity like an arithmetic shift, so -5 >> 1 is -3, whereas QuoInt
    // by 2 would give -2.
    mpz_fdiv_q_2exp(z.get_mpz_t(), r->z.get_mpz_t(), s);
    return MakeInt(std::move(z));
  }
  return Unknown();
}

// Unknown or null operands and mixed kinds such as a boolean and a number give false for every
// operator, Neq included. A false result therefore does not prove the opposite relation.
bool Compare(const Value& xv, Op op, const Value& yv) {
  const Rep* xr = xv.rep();
  const Rep* yr = yv.rep();
  if (!xr || !yr || xr->kind == Kind::Unknown || yr->kind == Kind::Unknown) return false;
  if (xr->kind == Kind::Bool || yr->kind == Kind::Bool) {
    if (xr->kind != yr->kind) return false;
    if (op == Op::Eql) return xr->b == yr->b;
    if (op == Op::Neq) return xr->b != yr->b;
    return false;
  }
  if (xr->kind == Kind::String || yr->kind == Kind::String) {
    if (xr->kind != yr->kind) return false;
    return CmpResult(xr->s.compare(yr->s), op);
  }
  int to = std::max(Ord(*xr), Ord(*yr));
  // Promotion to a big float rounds the other operand to 512 bits, so a longer integer can compare
  // equal to a float that differs from it in the lower bits.
  Rep x = Promote(*xr, to);
  Rep y = Promote(*yr, to);
  int c = to == 2 ? cmp(x.z, y.z) : cmp(x.q, y.q);
  return CmpResult(c, op);
}

}  // namespace ruvo::shaderir::constant
