// Peer tests: Go's encoding/json (a small committed Go program) is the oracle
// for encoding and for decoding errors and rules; node's JSON.parse is the
// oracle for decoded string values and numbers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "base/json/json.h"
#include "base/strconv.h"
#include "testing/paths.h"

namespace base::json {
namespace {

std::string Hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    // The loop variable is unsigned char because a plain char may be signed, and a byte such as
    // 0xE9 would then give a negative table index. Here 0xE9 gives indexes 14 and 9, so it is
    // written as "e9".
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Owns one scratch directory, from construction until the destructor deletes it with everything
// inside. If the directory can't be created, path() is empty and the destructor runs no command.
class TempDir {
 public:
  TempDir() {
    std::string t = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    t += "/json_peer_XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and it returns null on failure.
    char* p = mkdtemp(t.data());
    if (p) path_ = p;
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs a shell command with the given stdin text; returns its stdout lines.
bool RunCommand(const std::string& cmd, const std::string& input, const std::string& dir,
                std::vector<std::string>& lines) {
  // Each call overwrites the same in.txt, so two commands sharing a directory must not run at the
  // same time.
  std::string in = dir + "/in.txt";
  {
    // The inner scope closes the stream, and so flushes the file, before the shell opens it for
    // reading.
    std::ofstream f(in, std::ios::binary);
    f << input;
  }
  // popen gives a pipe in one direction only, so input goes through a file. This also avoids a
  // deadlock in which both processes block on full pipes.
  FILE* p = popen((cmd + " < '" + in + "'").c_str(), "r");
  if (!p) return false;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose returns the wait status, which is zero only for a normal exit with code 0. The lines
  // are filled in even when the result is false.
  int rc = pclose(p);
  lines.clear();
  std::istringstream s(out);
  // getline yields no extra entry for the final newline, while a blank line in the middle is kept
  // as an empty string, so answers stay aligned with their inputs.
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  return rc == 0;
}

// Builds the Go reference program once per suite and shares the binary through static members. A
// test collects all its inputs, calls Ask once with a mode name, and compares the answers by
// index, so the Go process starts once per batch rather than once per input.
class GoOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // go build needs a place for its build cache and normally finds it through HOME. With neither
    // variable set the build would fail, so the cache goes into the scratch directory and is
    // deleted with it.
    if (!std::getenv("HOME") && !std::getenv("GOCACHE"))
      setenv("GOCACHE", (dir_->path() + "/gocache").c_str(), 1);
    std::string cmd = "go build -o '" + dir_->path() +
                      "/goref' '" + NADRO_PACKAGE_DIR + "/testdata/goref/main.go' 2>&1";
    // Only the outcome is recorded here; SetUp turns a failed build into a failure of each test.
    built_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Go's answers for the inputs, one per input.
  std::vector<std::string> Ask(const std::string& mode, const std::vector<std::string>& inputs) {
    // The protocol is the mode on the first line, then one hex line per input. Hex lets inputs
    // hold newlines, NUL or invalid UTF-8 without breaking the line framing; an empty input
    // becomes a blank line.
    std::string text = mode + "\n";
    for (const auto& i : inputs) text += Hex(i) + "\n";
    std::vector<std::string> lines;
    EXPECT_TRUE(RunCommand("'" + dir_->path() + "/goref'", text, dir_->path(), lines));
    EXPECT_EQ(lines.size(), inputs.size());
    // The checks above are non-fatal, so the run continues after a short answer. Padding with
    // empty strings keeps the callers' want[i] in bounds.
    lines.resize(inputs.size());
    return lines;
  }
  // A fatal failure in SetUp makes gtest skip the test body, so Ask never runs without a binary.
  void SetUp() override { ASSERT_TRUE(built_) << "go build of the reference program failed"; }

  static TempDir* dir_;
  static bool built_;
};
TempDir* GoOracle::dir_ = nullptr;
bool GoOracle::built_ = false;

// Random text made of pieces that each exercise one escaping rule.
std::string RandomBytes(std::mt19937& rng, int max_pieces) {
  // Pieces are joined without separators, so neighbours can combine: "\xc3" followed by "\x80" is
  // a valid encoding of U+00C0, though each is invalid alone. Others are cut-off sequences, an
  // encoded surrogate, an overlong form and a value above U+10FFFF.
  static const char* const kPieces[] = {"a",
                                        "Z",
                                        " ",
                                        "<",
                                        ">",
                                        "&",
                                        "\"",
                                        "\\",
                                        "/",
                                        "\n",
                                        "\r",
                                        "\t",
                                        "\x01",
                                        "\x1f",
                                        "\x7f",
                                        std::string_view("\0", 1).data(),
                                        "é",
                                        "日",
                                        "😀",
                                        "\xE2\x80\xA8",
                                        "\xE2\x80\xA9",
                                        "\xEF\xBF\xBD",
                                        "\xed\xa0\x80",
                                        "\xc0\xaf",
                                        "\xf4\x90\x80\x80",
                                        "\xe2\x82",
                                        "\xf0\x9f\x98",
                                        "\xc3",
                                        "\x80",
                                        "\xfe",
                                        "\xff",
                                        "\xc2\x85",
                                        "\xe2\x80\x8b"};
  std::uniform_int_distribution<int> count(0, max_pieces);
  std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s;
  for (int n = count(rng); n > 0; --n) {
    size_t i = pick(rng);
    // Entry 15 is the NUL piece. Appending it as a C string would add nothing, since its length
    // would be read as zero, so it is added as a char. Inserting a piece before it in the table
    // means changing this index.
    if (i == 15)
      s += '\0';
    else if (rng() % 8 == 0)
      s += static_cast<char>(byte(rng));
    else
      s += kPieces[i];
  }
  return s;
}

TEST_F(GoOracle, StringEscaping) {
  // The fixed seed repeats the same inputs on every run with the same standard library, so a
  // reported failure can be reproduced.
  std::mt19937 rng(1);
  std::vector<std::string> inputs;
  for (int i = 0; i < 3000; ++i) inputs.push_back(RandomBytes(rng, 12));
  auto want = Ask("strings", inputs);
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string got;
    AppendString(got, inputs[i]);
    EXPECT_EQ(got, want[i]) << "input " << Hex(inputs[i]);
  }
}

TEST_F(GoOracle, Floats) {
  std::mt19937_64 rng(2);
  std::vector<double> values = {0.0,
                                -0.0,
                                1e21,
                                1e-6,
                                1e20,
                                999999999999999999999.0,
                                NAN,
                                INFINITY,
                                -INFINITY,
                                5e-324,
                                1.7976931348623157e308};
  // Go's encoder changes to exponent notation below 1e-6 and from 1e21 upwards. The nearest double
  // on either side of each edge catches a comparison that is off by one step.
  for (double edge : {1e21, 1e-6}) {
    values.push_back(std::nextafter(edge, 0));
    values.push_back(std::nextafter(edge, 1e300));
  }
  std::uniform_int_distribution<int> exp10(-330, 310);
  // Raw bit patterns reach NaNs, infinities and subnormals as well as ordinary values.
  for (int i = 0; i < 3000; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, 8);
    values.push_back(d);
    // Decimal-looking values across the magnitudes.
    double m = static_cast<double>(rng() % 100000) / 1000.0;
    // The exponent range runs past both ends of double: 12.345 with exponent 3 gives 12345, with
    // -330 it underflows to zero, and with 310 it becomes infinite.
    values.push_back(m * std::pow(10.0, exp10(rng)) * (rng() % 2 ? 1 : -1));
  }
  std::vector<std::string> inputs;
  for (double d : values) {
    uint64_t bits;
    // Sending the bits keeps decimal parsing out of the comparison and preserves the sign of zero:
    // -0.0 travels as 8000000000000000.
    std::memcpy(&bits, &d, 8);
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bits));
    inputs.push_back(buf);
  }
  auto want = Ask("floats", inputs);
  for (size_t i = 0; i < values.size(); ++i) {
    auto got = Marshal(values[i]);
    // A failed encoding is compared too, as its message behind "ERR: ", so the error text for NaN
    // and infinity has to match Go's exactly.
    std::string g = got.ok() ? *got : "ERR: " + got.error().Message();
    EXPECT_EQ(g, want[i]) << "bits " << inputs[i];
  }

  std::vector<float> fvalues = {
      0.0f,          1e21f, 1e-6f, std::nextafter(1e21f, 0.0f), std::nextafter(1e-6f, 0.0f),
      3.4028235e38f, 1e-45f};
  for (int i = 0; i < 2000; ++i) {
    // The generator yields 64 bits; the cast keeps the low 32 for one float.
    uint32_t bits = static_cast<uint32_t>(rng());
    float f;
    std::memcpy(&f, &bits, 4);
    fvalues.push_back(f);
  }
  inputs.clear();
  for (float f : fvalues) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", bits);
    inputs.push_back(buf);
  }
  want = Ask("float32s", inputs);
  for (size_t i = 0; i < fvalues.size(); ++i) {
    // The value is passed as a float on purpose. Widened to double first, 0.1f would need the
    // digits 0.10000000149011612 instead of 0.1.
    auto got = Marshal(fvalues[i]);
    std::string g = got.ok() ? *got : "ERR: " + got.error().Message();
    EXPECT_EQ(g, want[i]) << "bits " << inputs[i];
  }
}

// Random JSON text: mostly valid, sometimes broken, with the hard cases of
// strings (escapes, surrogates, invalid bytes) and numbers.
class DocGen {
 public:
  // Every method draws from one generator, so the output depends on the seed and on the exact
  // order of calls. Adding or removing a draw changes all later documents.
  explicit DocGen(uint32_t seed, std::vector<std::string> keys, bool ascii_safe = false)
      : rng_(seed), keys_(std::move(keys)), safe_(ascii_safe) {}

  // The argument is the nesting level to start from. Value makes only scalars above level 4, so
  // Document(5) is always a scalar and Document(3) has at most two levels of containers.
  std::string Document(int depth = 0) {
    std::string s;
    Value(s, depth);
    return s;
  }

  // Deletes one byte, inserts one, or cuts the text off at a random position. The result can still
  // be valid, for instance when the deleted byte was a space, so callers can't assume an error.
  std::string Mutate(std::string s) {
    static const char kChars[] = "{}[],:\"\\ tfn0-.eE\x01\xff";
    // The modulo below would divide by zero on an empty string.
    if (s.empty()) return s;
    size_t at = rng_() % s.size();
    switch (rng_() % 3) {
      case 0: s.erase(at, 1); break;
      // The size is reduced by one so that the array's terminating NUL is never chosen.
      case 1: s.insert(at, 1, kChars[rng_() % (sizeof kChars - 1)]); break;
      default: s.resize(at);
    }
    return s;
  }

  // Lets a test draw its own choices from the same sequence as the documents.
  std::mt19937& rng() { return rng_; }

  void String(std::string& s) {
    static const char* const kEsc[] = {"\\n",
                                       "\\\"",
                                       "\\\\",
                                       "\\/",
                                       "\\b",
                                       "\\f",
                                       "\\t",
                                       "\\u00e9",
                                       "\\u0000",
                                       "\\u001F",
                                       "\\u2028",
                                       "\\uFFFF",
                                       "\\ud83d\\ude00",
                                       "\\ud83d",
                                       "\\ude00",
                                       "\\uD800\\uD800",
                                       "\\udbff\\udfff",
                                       "\\u003C"};
    s += '"';
    for (int n = static_cast<int>(rng_() % 8); n > 0; --n) {
      switch (rng_() % 4) {
        case 0: s += kEsc[rng_() % std::size(kEsc)]; break;
        case 1: {
          // Safe mode picks whole, valid UTF-8 characters. The peer script decodes its input as
          // UTF-8 before parsing, so invalid bytes would be replaced there and never reach
          // JSON.parse.
          std::string b = safe_ ? Safe() : RandomBytes(rng_, 2);
          for (char c : b) {
            unsigned char u = static_cast<unsigned char>(c);
            // A raw quote, backslash or control character would break the literal, so these are
            // dropped. The test uses the unsigned value, since bytes from 0x80 up could be
            // negative as char and would be dropped too; invalid UTF-8 is meant to get through.
            if (c == '"' || c == '\\' || u < 0x20) continue;
            s += c;
          }
          break;
        }
        default: s += "abcXYZ <&> é日😀"[rng_() % 8];
      }
    }
    s += '"';
  }

  void Number(std::string& s) {
    if (rng_() % 2) s += '-';
    // JSON allows no digits after a leading zero, so zero stands alone and the other branch starts
    // at 1 to 9.
    if (rng_() % 4 == 0) {
      s += '0';
    } else {
      s += static_cast<char>('1' + rng_() % 9);
      // Two times in three at most 3 more digits follow, otherwise up to 24, which goes beyond
      // both 64-bit integers and the exact digits of a double.
      for (int n = static_cast<int>(rng_() % (rng_() % 3 ? 4 : 25)); n > 0; --n)
        s += static_cast<char>('0' + rng_() % 10);
    }
    if (rng_() % 3 == 0) {
      s += '.';
      // Starts at one because JSON requires a digit after the decimal point.
      for (int n = 1 + static_cast<int>(rng_() % 20); n > 0; --n)
        s += static_cast<char>('0' + rng_() % 10);
    }
    if (rng_() % 4 == 0) {
      s += "eE"[rng_() % 2];
      if (rng_() % 2) s += "+-"[rng_() % 2];
      // In safe mode the integer part has at most 25 digits and the exponent at most 279, so the
      // value stays below 1e304 and is finite. Otherwise exponents reach 419 and can overflow a
      // double.
      int e = static_cast<int>(rng_() % (safe_ ? 280 : 420));
      s += std::to_string(e);
    }
  }

 private:
  std::string Safe() {
    static const char* const kSafe[] = {"a", "é", "日", "😀", "\xE2\x80\xA8", "\xEF\xBF\xBD", "<"};
    return kSafe[rng_() % std::size(kSafe)];
  }
  void Space(std::string& s) {
    while (rng_() % 4 == 0) s += " \t\r\n"[rng_() % 4];
  }
  void Value(std::string& s, int depth) {
    Space(s);
    // Kinds 6 and 7 are the containers. Leaving them out above level 4 ends the recursion.
    unsigned k = rng_() % (depth > 4 ? 6 : 8);
    switch (k) {
      case 0: s += "null"; break;
      case 1: s += rng_() % 2 ? "true" : "false"; break;
      case 2:
      case 3: Number(s); break;
      case 4:
      case 5: String(s); break;
      case 6: {
        s += '[';
        int n = static_cast<int>(rng_() % 4);
        for (int i = 0; i < n; ++i) {
          if (i) s += ',';
          Value(s, depth + 1);
        }
        Space(s);
        s += ']';
        break;
      }
      default: {
        s += '{';
        int n = static_cast<int>(rng_() % 5);
        // Keys are drawn with replacement, so an object can hold the same key twice.
        for (int i = 0; i < n; ++i) {
          if (i) s += ',';
          Space(s);
          if (rng_() % 5 == 0)
            String(s);
          else
            s += "\"" + keys_[rng_() % keys_.size()] + "\"";
          Space(s);
          s += ':';
          Value(s, depth + 1);
        }
        Space(s);
        s += '}';
      }
    }
    Space(s);
  }

  std::mt19937 rng_;
  std::vector<std::string> keys_;
  // Limits strings to valid UTF-8 and numbers to finite values, for tests in which every document
  // must parse.
  bool safe_;
};

// Go's writing of a decoded interface{}: object keys sorted, numbers as
// float64.
void Canonical(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNumber: AppendFloat(out, v.number()); return;
    case Value::Kind::kArray: {
      out += '[';
      for (size_t i = 0; i < v.array().size(); ++i) {
        if (i) out += ',';
        Canonical(out, v.array()[i]);
      }
      out += ']';
      return;
    }
    case Value::Kind::kObject: {
      // Sorting pointers leaves the parsed value untouched and copies no members.
      std::vector<const Value::Member*> ms;
      for (const auto& m : v.object()) ms.push_back(&m);
      // std::string compares bytes as unsigned, the same order Go uses for strings, so non-ASCII
      // keys sort alike on both sides.
      std::sort(ms.begin(), ms.end(), [](auto* a, auto* b) { return a->first < b->first; });
      out += '{';
      for (size_t i = 0; i < ms.size(); ++i) {
        if (i) out += ',';
        AppendString(out, ms[i]->first);
        out += ':';
        Canonical(out, ms[i]->second);
      }
      out += '}';
      return;
    }
    default: out += *Marshal(v);
  }
}

TEST_F(GoOracle, DecodeGenericValues) {
  DocGen gen(3, {"a", "b", "A", "key", "k\\u0041", "\xff", "x<"});
  std::vector<std::string> inputs;
  for (int i = 0; i < 4000; ++i) {
    std::string d = gen.Document();
    // Every third document is mutated; the rest stay syntactically valid but can still fail on a
    // number out of range.
    if (i % 3 == 0) d = gen.Mutate(d);
    inputs.push_back(d);
  }
  // Nests exactly to the limit constant, so both sides have to agree on what happens there.
  inputs.push_back(std::string(kMaxDecodeDepth, '[') + std::string(kMaxDecodeDepth, ']'));
  auto want = Ask("value", inputs);
  int errors = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    auto v = Parse(inputs[i]);
    std::string got;
    if (v.ok()) {
      Canonical(got, *v);
    } else {
      got = "ERR: " + v.error().Message();
      ++errors;
    }
    // The input is shortened because the deeply nested one would flood the log.
    EXPECT_EQ(got, want[i]) << "input " << inputs[i].substr(0, 500);
  }
  EXPECT_GT(errors, 100);  // the broken inputs did reach the error paths
}

TEST_F(GoOracle, Indent) {
  DocGen gen(6, {"a", "b", "key"});
  // Fixed cases for empty containers, whitespace around the value and a trailing comma, which must
  // give the same error as Go.
  std::vector<std::string> inputs = {"[]", "{}", " [ {} , [ ] ] \n ", "\"x\"  ", "[1,]"};
  for (int i = 0; i < 1500; ++i) {
    std::string d = gen.Document();
    if (i % 4 == 0) d = gen.Mutate(d);
    inputs.push_back(d);
  }
  auto want = Ask("indent", inputs);
  for (size_t i = 0; i < inputs.size(); ++i) {
    auto got = Indent(inputs[i], "> ", "\t");
    // Indented text spans several lines while the oracle's answers are read one per line, so the
    // comparison uses the quoted form.
    std::string g = got.ok() ? base::Quote(*got) : "ERR: " + got.error().Message();
    EXPECT_EQ(g, want[i]) << "input " << inputs[i].substr(0, 500);
  }
}

struct PeerInner {
  int64_t x = 0;
  std::string s;
  static constexpr auto JsonMembers() {
    return Fields("Inner", Field("x", &PeerInner::x), Field("s", &PeerInner::s));
  }
};

// The twin of the Go program's Rec.
struct PeerRec {
  std::string name;
  int64_t n = 0;
  uint64_t u = 0;
  double f = 0;
  float g = 0;
  bool flag = false;
  std::vector<int64_t> list;
  // Has no omitempty, unlike opt and maybe, so its unset state is written out and compared as
  // well.
  std::optional<std::vector<std::string>> tags;
  std::optional<int64_t> opt;
  std::map<std::string, int64_t> m;
  PeerInner in;
  std::optional<PeerInner> maybe;
  RawMessage raw;
  std::string kind;
  Number num;
  // This pair differs only in case. The inputs also use "Ab" and "aB", which match neither name
  // exactly, so the choice between the two members is compared with Go.
  int64_t ab = 0;
  int64_t AB = 0;
  static constexpr auto JsonMembers() {
    return Fields("Rec", Field("name", &PeerRec::name), Field("n", &PeerRec::n),
                  Field("u", &PeerRec::u), Field("f", &PeerRec::f),
                  Field("g", &PeerRec::g, omitempty), Field("flag", &PeerRec::flag),
                  Field("list", &PeerRec::list, omitempty), Field("tags", &PeerRec::tags),
                  Field("opt", &PeerRec::opt, omitempty), Field("m", &PeerRec::m, omitempty),
                  Field("inner", &PeerRec::in), Field("maybe", &PeerRec::maybe, omitempty),
                  Field("raw", &PeerRec::raw), Field("kind", &PeerRec::kind, omitempty),
                  Field("num", &PeerRec::num, omitempty),
                  Field("ab", &PeerRec::ab), Field("AB", &PeerRec::AB));
  }
};

TEST_F(GoOracle, DecodeRecords) {
  // Many keys are case variants of member names. U+212A, the Kelvin sign, folds to k, so it
  // appears before "ind" both as an escape and as raw UTF-8 to test matching against "kind". "zz"
  // matches no member.
  std::vector<std::string> keys = {"name",
                                   "NAME",
                                   "n",
                                   "N",
                                   "u",
                                   "f",
                                   "g",
                                   "G",
                                   "flag",
                                   "list",
                                   "tags",
                                   "opt",
                                   "m",
                                   "inner",
                                   "Inner",
                                   "maybe",
                                   "raw",
                                   "kind",
                                   "KIND",
                                   "\\u212aind",
                                   "\xE2\x84\xAA"
                                   "ind",
                                   "ab",
                                   "AB",
                                   "Ab",
                                   "aB",
                                   "num",
                                   "NUM",
                                   "x",
                                   "s",
                                   "zz"};
  DocGen gen(4, keys);
  std::mt19937& rng = gen.rng();
  // Fits some values to the key so that decoding gets past the first type check: one draw in six
  // is a boundary number, one is a container shaped for the member, and the rest are random
  // documents.
  auto member_value = [&](const std::string& key) {
    std::string v;
    switch (rng() % 6) {
      case 0: {
        // An integer near a boundary.
        static const char* const kInts[] = {"0",
                                            "-0",
                                            "1",
                                            "-1",
                                            "9223372036854775807",
                                            "9223372036854775808",
                                            "-9223372036854775808",
                                            "-9223372036854775809",
                                            "18446744073709551615",
                                            "18446744073709551616",
                                            "1.0",
                                            "1e3",
                                            "1.5",
                                            "\"17\"",
                                            "\"-1.5e3\"",
                                            "\"1x\"",
                                            "\"\""};
        // The list straddles the integer limits: 9223372036854775808 is one too many for int64_t
        // but fits uint64_t, and 18446744073709551616 fits neither. The quoted entries are
        // strings, some holding valid number text and some not.
        return std::string(kInts[rng() % std::size(kInts)]);
      }
      case 1:
        if (key == "inner" || key == "maybe" || key == "Inner") {
          // "X" follows "x" so that a key differing only in case arrives second.
          return "{\"x\":" + gen.Document(5) + ",\"s\":" + gen.Document(5) + ",\"X\":3}";
        }
        if (key == "m") return "{\"a\":1,\"b\":" + gen.Document(5) + "}";
        return "[1,2," + gen.Document(5) + "]";
      default: return gen.Document(rng() % 2 ? 5 : 3);
    }
  };
  std::vector<std::string> inputs;
  for (int i = 0; i < 4000; ++i) {
    std::string d = "{";
    int n = static_cast<int>(rng() % 6);
    for (int j = 0; j < n; ++j) {
      const std::string& k = keys[rng() % keys.size()];
      if (j) d += ",";
      d += "\"" + k + "\":" + member_value(k);
    }
    d += "}";
    if (i % 5 == 0) d = gen.Mutate(d);
    // Runs after the mutation and replaces its result, so every fiftieth input is a whole random
    // document, often not an object at all.
    if (i % 50 == 0) d = gen.Document();
    inputs.push_back(d);
  }
  auto want = Ask("record", inputs);
  int errors = 0, oks = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // A fresh record for each input keeps members from carrying over into the next one.
    PeerRec r;
    Error e = Unmarshal(inputs[i], r);
    std::string got;
    if (e) {
      got = "ERR: " + e.Message();
      ++errors;
    } else {
      auto m = Marshal(r);
      got = m.ok() ? *m : "ERR: " + m.error().Message();
      ++oks;
    }
    std::string w = want[i];
    // Go puts the package name before type names in its messages, so "main.Rec" is reduced to the
    // "Rec" given to Fields.
    for (size_t p; (p = w.find("main.")) != std::string::npos;) w.erase(p, 5);
    EXPECT_EQ(got, w) << "input " << inputs[i].substr(0, 500);
  }
  // These floors keep the test meaningful: if a generator change made nearly all inputs fail, or
  // nearly all succeed, one path would hardly be compared.
  EXPECT_GT(errors, 300);
  EXPECT_GT(oks, 300);
}

// node: JSON.parse of random valid documents, written back with lone
// surrogates made U+FFFD (Go's and our rule); string values and numbers must
// match ours.
TEST(NodeOracle, ParseStringsAndNumbers) {
  TempDir dir;
  DocGen gen(5, {"a", "b", "key", "k\\u0041", "x<"}, /*ascii_safe=*/true);
  std::vector<std::string> docs;
  for (int i = 0; i < 3000; ++i) docs.push_back(gen.Document());
  std::string input;
  for (const auto& d : docs) input += Hex(d) + "\n";
  // The script reads hex lines from stdin, parses each document, repairs lone surrogates in keys
  // and values, and prints the result as hex. Dropping blank lines removes only the one after the
  // last newline, since a generated document is never empty.
  const char* script =
      "const lines=require('fs').readFileSync(0,'utf8').split('\\n').filter(l=>l.length);"
      // Lone surrogates to U+FFFD (String.prototype.toWellFormed, by hand
      // for older node).
      "const wf=s=>s.replace(/[\\uD800-\\uDBFF](?![\\uDC00-\\uDFFF])|"
      "(?<![\\uD800-\\uDBFF])[\\uDC00-\\uDFFF]/g,'\\uFFFD');"
      "const fix=v=>typeof v==='string'?wf(v):Array.isArray(v)?v.map(fix):"
      "v!==null&&typeof v==='object'?Object.fromEntries(Object.entries(v).map(([k,x])=>"
      "[wf(k),fix(x)])):v;"
      "for(const l of lines){const t=Buffer.from(l,'hex').toString('utf8');"
      "let o;try{o=JSON.stringify(fix(JSON.parse(t)))}catch(e){o='ERR'}"
      "process.stdout.write(Buffer.from(o,'utf8').toString('hex')+'\\n')}";
  {
    std::ofstream f(dir.path() + "/peer.js");
    f << script;
  }
  std::vector<std::string> lines;
  ASSERT_TRUE(RunCommand("node '" + dir.path() + "/peer.js'", input, dir.path(), lines));
  // Fatal, because the loop below indexes lines by document number.
  ASSERT_EQ(lines.size(), docs.size());
  for (size_t i = 0; i < docs.size(); ++i) {
    std::string out;
    for (size_t j = 0; j + 1 < lines[i].size(); j += 2)
      out += static_cast<char>(std::stoi(lines[i].substr(j, 2), nullptr, 16));
    // Both the document and node's rewritten text go through Parse, so differences in spelling,
    // such as how an exponent is written, don't count as mismatches.
    auto ours = Parse(docs[i]);
    ASSERT_TRUE(ours.ok()) << docs[i] << ": " << ours.error().Message();
    ASSERT_NE(out, "ERR") << docs[i];
    auto theirs = Parse(out);
    ASSERT_TRUE(theirs.ok()) << out;
    // Structural equality: strings byte for byte, numbers as doubles, member
    // order (non-numeric keys keep insertion order in JavaScript too).
    EXPECT_TRUE(*ours == *theirs) << docs[i] << "\nnode: " << out;
  }
}

}  // namespace
}  // namespace base::json
