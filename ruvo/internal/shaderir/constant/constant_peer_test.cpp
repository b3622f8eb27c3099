// Compares the constant arithmetic with Go's go/constant on a corpus of
// literals and operations, through the oracle program in the shader
// package's test data.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ruvo/internal/shaderir/constant/constant.h"
#include "testing/paths.h"

namespace ruvo::shaderir::constant {
namespace {

// Runs one generated corpus of text commands through a Go program and through the constant
// library, and checks that both give the same answers. The test builds the corpus, RunOracle saves
// it to a file and returns the Go program's output, and Eval turns the same lines into library
// calls with the help of Lit and ParseOp. Answers are compared as text, so kind names and number
// formatting count as well as values. Pairing is by position: the oracle has to print one line per
// corpus line, in the same order. An empty string from RunOracle means that the folder, build or
// launch failed, and it stops the test.
std::string RunOracle(const std::string& mode, const std::string& input) {
  // Test processes run side by side: each has its own folder for the binary
  // and its inputs; Go's build cache is safe to share.
  std::string cache = std::string(NADRO_BUILD_DIR) + "/shader-oracle/gocache";
  std::string dir = std::string(NADRO_BUILD_DIR) + "/shader-oracle/p" + std::to_string(getpid());
  std::string mk = "mkdir -p '" + dir + "'";
  if (std::system(mk.c_str()) != 0) return "";
  std::string in = dir + "/const-input.txt";
  std::ofstream(in) << input;
  // Build the oracle once per test process, then run the binary.
  static const bool built = [&] {
    // This runs during the first call only, and its result is kept for the process. Later calls
    // can reuse the binary because dir depends on nothing but the process id; after a failed build
    // they return an empty string at once.
    std::string b = "cd '" + dir + "' && GOCACHE='" + cache + "' GOFLAGS= HOME='" + dir +
                    "' go build -o '" + dir + "/oracle-constant' '" + NADRO_SOURCE_DIR +
                    "/ruvo/internal/shader/testdata/oracle/main.go'";
    return std::system(b.c_str()) == 0;
  }();
  if (!built) return "";
  // Standard error is merged into the output, so a message from a failing oracle shows up in the
  // comparison report instead of being lost.
  std::string cmd = "'" + dir + "/oracle-constant' " + mode + " '" + in + "' 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Splits at the first colon, so "INT:0x10" becomes an integer literal with the text 0x10. Text
// with an unlisted prefix, or with no colon, gives Unknown.
Value Lit(const std::string& s) {
  auto colon = s.find(':');
  std::string kind = s.substr(0, colon), text = s.substr(colon + 1);
  if (kind == "INT") return Value::MakeFromLiteral(text, LitKind::Int);
  if (kind == "FLOAT") return Value::MakeFromLiteral(text, LitKind::Float);
  if (kind == "BOOL") return Value::MakeBool(text == "true");
  return Value::MakeUnknown();
}

// These spellings are half of the compared text, so they have to match what the oracle prints.
std::string KindName(Kind k) {
  switch (k) {
    case Kind::Unknown: return "Unknown";
    case Kind::Bool: return "Bool";
    case Kind::String: return "String";
    case Kind::Int: return "Int";
    case Kind::Float: return "Float";
  }
  return "?";
}

// "/" is exact division and "//" is the corpus spelling of truncating integer division. Spellings
// missing from the table fall back to Add, so a new operator needs its entry before the corpus
// uses it.
Op ParseOp(const std::string& s) {
  static const std::pair<const char*, Op> ops[] = {
      {"+", Op::Add}, {"-", Op::Sub}, {"*", Op::Mul}, {"/", Op::Quo}, {"//", Op::QuoInt},
      {"%", Op::Rem}, {"&", Op::And}, {"|", Op::Or}, {"^", Op::Xor}, {"&^", Op::AndNot},
      {"&&", Op::LAnd}, {"||", Op::LOr}, {"!", Op::Not}, {"<<", Op::Shl}, {">>", Op::Shr},
      {"==", Op::Eql}, {"!=", Op::Neq}, {"<", Op::Lss}, {"<=", Op::Leq}, {">", Op::Gtr},
      {">=", Op::Geq}};
  for (auto& [t, op] : ops)
    if (s == t) return op;
  return Op::Add;
}

// Fields are split at white space and indexed without a count check, so a literal must not contain
// spaces. The operand position varies by command: "un ^ 32 INT:7" complements 7 within 32 bits,
// with the precision before the operand.
std::string Eval(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> f;
  for (std::string w; in >> w;) f.push_back(w);
  // The kind is part of the answer, so an integer 2 and a float 2 count as different results.
  auto show = [](const Value& v) { return KindName(v.kind()) + " " + v.String(); };
  if (f[0] == "lit") return show(Lit(f[1]));
  if (f[0] == "un") return show(UnaryOp(ParseOp(f[1]), Lit(f[3]), static_cast<unsigned>(std::stoi(f[2]))));
  if (f[0] == "bin") return show(BinaryOp(Lit(f[1]), ParseOp(f[2]), Lit(f[3])));
  if (f[0] == "shift") return show(Shift(Lit(f[1]), ParseOp(f[2]), static_cast<unsigned>(std::stoi(f[3]))));
  if (f[0] == "cmp") return Compare(Lit(f[1]), ParseOp(f[2]), Lit(f[3])) ? "true" : "false";
  if (f[0] == "toint") return show(ToInt(Lit(f[1])));
  if (f[0] == "tofloat") return show(ToFloat(Lit(f[1])));
  if (f[0] == "int64") {
    // Going through ToInt first lets an integral float such as 2.0 be read as an exact int64.
    auto [v, exact] = ToInt(Lit(f[1])).Int64Val();
    return std::to_string(v) + (exact ? " true" : " false");
  }
  return "bad line";
}

TEST(ConstantOracle, MatchesGoConstants) {
  // The values sit on both sides of the 31-, 32-, 63- and 64-bit limits, and the other entries
  // cover base prefixes, separators and integers wider than 64 bits.
  const std::vector<std::string> ints = {
      "INT:0", "INT:1", "INT:-0", "INT:7", "INT:2147483647", "INT:2147483648", "INT:4294967295",
      "INT:9223372036854775807", "INT:9223372036854775808", "INT:18446744073709551616",
      "INT:0x10", "INT:0X_FF", "INT:0b1011", "INT:0o17", "INT:017", "INT:1_000_000",
      "INT:123456789012345678901234567890", "INT:0xffffffffffffffffffffffffffffffff"};
  // The exponents cross the double range (1e308, 1e309, 1e-320) and the 4096-bit limit for exact
  // fractions: 1e1000 needs about 3322 bits, 1e5000 about 16610.
  const std::vector<std::string> floats = {
      "FLOAT:1.5", "FLOAT:0.1", "FLOAT:2.0", "FLOAT:1e3", "FLOAT:1e-3", "FLOAT:.5",
      "FLOAT:1.", "FLOAT:6.02214076e23", "FLOAT:0x1p-2", "FLOAT:0x1.8p1", "FLOAT:1e308",
      "FLOAT:1e309", "FLOAT:1e-320", "FLOAT:1e1000", "FLOAT:1e-1000", "FLOAT:1e5000",
      "FLOAT:1e-5000", "FLOAT:3.14159265358979323846264338327950288419716939937510582097494459",
      "FLOAT:0.0", "FLOAT:1_000.000_1", "FLOAT:123456789e-9", "FLOAT:1e100000"};
  std::vector<std::string> vals = ints;
  vals.insert(vals.end(), floats.begin(), floats.end());
  std::string corpus;
  for (const auto& v : vals) {
    corpus += "lit " + v + "\n";
    corpus += "toint " + v + "\n";
    corpus += "tofloat " + v + "\n";
    corpus += "un - 0 " + v + "\n";
    corpus += "int64 " + v + "\n";
  }
  for (const auto& v : ints) {
    corpus += "un ^ 0 " + v + "\n";
    corpus += "un ^ 32 " + v + "\n";
    for (int s : {0, 1, 31, 63, 64, 200}) {
      corpus += "shift " + v + " << " + std::to_string(s) + "\n";
      corpus += "shift " + v + " >> " + std::to_string(s) + "\n";
    }
  }
  const std::vector<std::string> arith = {"+", "-", "*", "/"};
  const std::vector<std::string> intOps = {"//", "%", "&", "|", "^", "&^"};
  const std::vector<std::string> cmps = {"==", "!=", "<", "<=", ">", ">="};
  for (const auto& a : vals)
    for (const auto& b : vals) {
      // Go's constant package panics on division by zero, which would end the oracle's output
      // early, so these pairs skip division but keep the other operators.
      bool zero = b == "INT:0" || b == "INT:-0" || b == "FLOAT:0.0";
      for (const auto& op : arith)
        if (!(op == "/" && zero)) corpus += "bin " + a + " " + op + " " + b + "\n";
      for (const auto& op : cmps) corpus += "cmp " + a + " " + op + " " + b + "\n";
    }
  for (const auto& a : ints)
    for (const auto& b : ints) {
      bool zero = b == "INT:0" || b == "INT:-0";
      // Zero is excluded as a divisor only: "7 & 0" stays in the corpus, "7 % 0" does not.
      for (const auto& op : intOps)
        if (!zero || (op != "//" && op != "%")) corpus += "bin " + a + " " + op + " " + b + "\n";
    }
  corpus += "bin BOOL:true && BOOL:false\nbin BOOL:true || BOOL:false\n";
  corpus += "cmp BOOL:true == BOOL:true\ncmp BOOL:true != BOOL:false\n";

  std::string got = RunOracle("const", corpus);
  ASSERT_FALSE(got.empty());
  std::istringstream want(got), lines(corpus);
  std::string line, expect;
  int n = 0, mismatches = 0;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    // Running out of oracle lines is fatal, since the remaining corpus lines would have nothing to
    // pair with. The start of the output is printed because it may hold the oracle's error text.
    ASSERT_TRUE(std::getline(want, expect)) << "oracle output ended at: " << line << "\n" << got.substr(0, 2000);
    n++;
    std::string mine = Eval(line);
    // An inexact 64-bit reading has no defined value: compare the flag only.
    if (line.rfind("int64", 0) == 0 && expect.size() > 6 &&
        expect.compare(expect.size() - 6, 6, " false") == 0)
      expect = mine.substr(0, mine.find(' ')) + " false";
    // The counter rises on every mismatch, but just the first 30 are printed; the final check
    // still reports the full total.
    if (mine != expect && ++mismatches <= 30) ADD_FAILURE() << line << "\n  go:   " << expect << "\n  ours: " << mine;
  }
  EXPECT_EQ(mismatches, 0) << "of " << n << " lines";
}

}  // namespace
}  // namespace ruvo::shaderir::constant
