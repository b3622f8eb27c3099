// Decode then Stringify against node's JSON.stringify(JSON.parse(text)), and
// FormatNumber against node's String(x).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/utf/utf.h"
#include "hook/transcript/jsonx/jsonx.h"
#include "testing/oracle/oracle.h"

namespace hook::transcript::jsonx {
namespace {

namespace oracle = testkit::oracle;

// Reads hex lines, answers hex lines: JSON.stringify(JSON.parse(text)).
constexpr const char* kStringifyScript = R"(
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter(l => l.length);
const out = [];
for (const l of lines) {
  const text = Buffer.from(l, 'hex').toString('utf8');
  out.push(Buffer.from(JSON.stringify(JSON.parse(text)), 'utf8').toString('hex'));
}
process.stdout.write(out.join('\n') + '\n');
)";

// Reads lines of 16 hex digits (a double's bits, big-endian), answers String(x).
constexpr const char* kNumberScript = R"(
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter(l => l.length);
const b = Buffer.alloc(8);
const out = [];
for (const l of lines) { b.write(l, 'hex'); out.push(String(b.readDoubleBE(0))); }
process.stdout.write(out.join('\n') + '\n');
)";

// Builds random JSON text by recursive descent, with each method appending to one string. All
// choices come from a single seeded engine, so adding, removing or reordering a draw changes every
// document after it. Inside this class the name Value means the method, not the jsonx type.
class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}

  std::string Document() {
    std::string out;
    Value(out, 0);
    return out;
  }

 private:
  // Gives 0 to n - 1. n must not be zero, because the remainder would then be undefined.
  size_t Below(size_t n) { return static_cast<size_t>(rng_() % n); }

  // Three of the seven entries are empty, so many tokens stay adjacent. The bound passed to Below
  // must match the number of entries.
  void Space(std::string& out) {
    static const char* kSpaces[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    out += kSpaces[Below(7)];
  }

  void Value(std::string& out, int depth) {
    Space(out);
    // From depth 5 on only picks 0 to 5 remain, which are scalars, so the recursion ends after at
    // most five nested containers. Above that, pick 6 gives a list and picks 7 and 8 an object.
    size_t pick = Below(depth > 4 ? 6 : 9);
    switch (pick) {
      case 0:
        out += "null";
        break;
      case 1:
        out += Below(2) ? "true" : "false";
        break;
      case 2:
      case 3:
        Number(out);
        break;
      case 4:
      case 5:
        String(out, false);
        break;
      case 6: {
        out += '[';
        size_t n = Below(6);
        for (size_t i = 0; i < n; ++i) {
          if (i) out += ',';
          Value(out, depth + 1);
        }
        // When n is 0 this is the only white space that can appear between the brackets; each
        // element brings its own.
        Space(out);
        out += ']';
        break;
      }
      // Keys come mostly from a small pool, so with up to seven members repeated keys occur and
      // test that the last value wins in the first place.
      default: {
        out += '{';
        size_t n = Below(8);
        for (size_t i = 0; i < n; ++i) {
          if (i) out += ',';
          Space(out);
          String(out, true);
          Space(out);
          out += ':';
          Value(out, depth + 1);
        }
        Space(out);
        out += '}';
      }
    }
    Space(out);
  }

  // Every branch must stay within the finite double range: JSON.parse turns 1e400 into Infinity,
  // while Decode fails on it, and the test asserts that Decode succeeds.
  void Number(std::string& out) {
    // Includes values that have no exact double, such as 9007199254740993, which rounds to
    // 9007199254740992, and ones that underflow, such as -1e-400, which becomes negative zero and
    // is written as 0.
    static const char* kFixed[] = {
        "0", "-0", "-0.0", "0e5", "1e21", "1e+21", "999999999999999999999", "1e20",
        "100000000000000000000", "123456789012345678901234", "1e-7", "1e-6", "0.000001",
        "0.0000001", "9.999999999999999e-7", "9007199254740991", "9007199254740992",
        "9007199254740993", "-9007199254740993", "18014398509481985", "12345678901234567890",
        "4.35", "0.1", "1.7976931348623157e308", "5e-324", "2.2250738585072014e-308",
        "1E2", "1e-400", "-1e-400", "0.30000000000000004", "1.5e300", "123e-20", "25e-1",
        "1e0", "4294967295", "4294967296", "1.0", "100", "-100.500"};
    switch (Below(5)) {
      case 0:
        out += kFixed[Below(std::size(kFixed))];
        return;
      case 1:  // integers of any size up to 25 digits
      {
        if (Below(2)) out += '-';
        size_t n = 1 + Below(25);
        // The first digit is 1 to 9 because JSON allows no leading zero in a longer integer.
        out += static_cast<char>('1' + Below(9));
        for (size_t i = 1; i < n; ++i) out += static_cast<char>('0' + Below(10));
        return;
      }
      case 2: {  // decimal with fraction and exponent
        if (Below(2)) out += '-';
        out += std::to_string(Below(100000));
        if (Below(2)) {
          out += '.';
          size_t n = 1 + Below(20);
          for (size_t i = 0; i < n; ++i) out += static_cast<char>('0' + Below(10));
        }
        if (Below(2)) {
          out += Below(2) ? 'e' : 'E';
          if (Below(2)) out += Below(2) ? '-' : '+';
          // The largest magnitude is just under 1e5 times 1e299, that is 1e304, so no range error
          // can occur. A negative exponent can reach down into the subnormal doubles.
          out += std::to_string(Below(300));  // stays below the double range
        }
        return;
      }
      default: {  // a random finite double near the interesting ranges
        double x;
        // Draws again when the bits form an infinity or a NaN, which JSON text cannot express.
        do {
          uint64_t bits = rng_();
          std::memcpy(&x, &bits, 8);
        } while (!std::isfinite(x));
        if (Below(2)) {
          static const double kNear[] = {9007199254740992.0, 1e21, 1e-7, 1e-6, 1.0};
          // Moves the boundary value by at most one part in 1e13 either way, in steps close to the
          // spacing of doubles, so neighbours on both sides of a change in notation are hit.
          x = kNear[Below(5)] * (1 + (static_cast<double>(Below(2001)) - 1000) * 1e-16);
        }
        char buf[40];
        // Seventeen significant digits are enough to read back the same double, and the longest
        // such text fits easily in the buffer.
        std::snprintf(buf, sizeof buf, "%.17g", x);
        out += buf;
      }
    }
  }

  void String(std::string& out, bool key) {
    out += '"';
    if (key) {
      // Mixes array-index keys such as "10" and "4294967294" with near misses such as "01", "1.0"
      // and "4294967295", which must keep insertion order. None of them needs escaping, so they
      // are appended as they are.
      static const char* kKeys[] = {"0",  "1",          "2",          "10",   "01",   "-1",
                                    "",   "4294967294", "4294967295", "1.0",  "+1",   "a",
                                    "b",  "id",         "__proto__",  "9",    "00",   "z"};
      if (Below(3)) {
        out += kKeys[Below(std::size(kKeys))];
        out += '"';
        return;
      }
    }
    size_t n = Below(12);
    for (size_t i = 0; i < n; ++i) {
      switch (Below(10)) {
        case 0: {  // an escape
          // The surrogate pair is a single entry, so half a pair is never produced; JSON.stringify
          // would write a lone half as an escape.
          static const char* kEsc[] = {"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r",
                                       "\\t",  "\\u0000", "\\u001f", "\\u2028", "\\ud83d\\ude00",
                                       "\\u00e9", "\\u007f", "\\uFEFF"};
          out += kEsc[Below(std::size(kEsc))];
          break;
        }
        case 1: {  // a non-ASCII character
          // These go in unescaped. U+2028 and U+2029 are legal inside JSON strings, and 0xE000 and
          // 0x10FFFF lie at the edges of the ranges around the surrogates.
          static const char32_t kRunes[] = {0xE9, 0x2028, 0x2029, 0x1F600, 0x4E2D, 0xFFFD,
                                            0x7F, 0x85, 0xFEFF, 0x10FFFF, 0xE000, 0x300};
          base::utf::AppendRune(out, kRunes[Below(std::size(kRunes))]);
          break;
        }
        case 2: {
          static const char kPunct[] = "<>&'{}[]:,";
          // The subtraction leaves out the terminating NUL, which would be an illegal raw control
          // character in a JSON string.
          out += kPunct[Below(sizeof kPunct - 1)];
          break;
        }
        default:
          out += static_cast<char>('a' + Below(26));
      }
    }
    out += '"';
  }

  std::mt19937_64 rng_;
};

std::vector<std::string> Corpus() {
  std::vector<std::string> docs = {
      R"({"b":1,"a":2,"10":3,"2":4})",
      R"({"a":1,"b":2,"a":3})",
      R"({"x":1,"01":2,"-1":3,"4294967295":4,"4294967294":5,"0":6,"1":{"3":[],"2":{}}})",
      R"({"kind":"tool-call","id":"toolu_01","createdAt":1717171717171,"tool":{"toolUseId":"toolu_01","name":"Bash","input":{"command":"ls -la | grep \"x\" && echo '<done>'","timeout":120000,"description":"List"},"state":"completed","result":"total 8\n-rw-r--r-- 1 u u 0 a.txt\n","children":[],"rev":3}})",
      R"({"file_path":"/tmp/a.go","old_string":"\tfmt.Println(\"hi\")\n","new_string":"\tfmt.Println(\"hé\u2028\")\n","replace_all":false})",
      R"({"todos":[{"content":"Write tests","status":"in_progress","activeForm":"Writing tests","priority":1},{"content":"Ship","status":"pending","id":"2"}]})",
      R"([9007199254740993, 9007199254740992, -9007199254740993, 2e53, 1e21, 1e-7, -0, 0.1, 1E300, -1e-400])",
      R"([1e21, 999999999999999999999, 1e-7, 0.000001, 0.0000001, 123e-20, 5e-324, 1.7976931348623157e308])",
      "  {\"\\u0000\\u001f\\u2028\\u2029\\ud83d\\ude00\\/\":\"<script>&amp;</script>\"}  \n",
      R"({"":"empty key","\u0030":"zero by escape","1":"one","1":"one again"})",
      R"({"result":[{"type":"text","text":"Script completed\nOutput:\n"},{"type":"image","source":{"data":"iVBOR","media_type":"image/png"}}],"meta":{"truncated":false,"bytes":1048576,"ratio":0.3333333333333333}})",
      "[]", "{}", "null", "true", "\"\"", "0", "-0", "[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]",
  };
  // The fixed seed makes a failing document come back on every run. The deeply nested list above
  // goes beyond the depth that Gen reaches.
  Gen gen(0x5eed);
  for (int i = 0; i < 1500; ++i) docs.push_back(gen.Document());
  return docs;
}

TEST(Node, DecodeThenStringifyMatchesJSONParseThenStringify) {
  std::vector<std::string> docs = Corpus();
  std::string input;
  // Hex keeps line breaks inside a document from splitting it. The script drops empty lines, so an
  // empty document would shift all later answers; each one here holds at least one value.
  for (const std::string& d : docs) input += oracle::Hex(d) + "\n";
  base::Result<std::string> out = oracle::RunNode(kStringifyScript, input);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  std::vector<std::string> want = oracle::Lines(*out);
  // Answers are matched to documents by position alone, so the counts must agree before want is
  // indexed.
  ASSERT_EQ(want.size(), docs.size());
  int failures = 0;
  // Mismatches are collected up to ten, but a failed Decode or Stringify ends the test at once.
  for (size_t i = 0; i < docs.size() && failures < 10; ++i) {
    base::Result<Value> v = Decode(docs[i]);
    ASSERT_TRUE(v.ok()) << docs[i] << ": " << v.error().Message();
    base::Result<std::string> got = Stringify(*v);
    ASSERT_TRUE(got.ok()) << docs[i];
    if (*got != oracle::Unhex(want[i])) {
      ++failures;
      ADD_FAILURE() << "doc: " << docs[i] << "\n got: " << *got
                    << "\nwant: " << oracle::Unhex(want[i]);
    }
  }
}

TEST(Node, FormatNumberMatchesString) {
  std::mt19937_64 rng(42);
  std::vector<double> xs = {0.0,    -0.0,   1e21,   1e21 * (1 - 1e-16), 1e-6,  1e-7,
                            9.999999999999999e-7, 9007199254740992.0, 9007199254740993.0,
                            5e-324, 1.7976931348623157e308, 0.1 + 0.2, 123e-20, 1e20,
                            std::nan(""), INFINITY, -INFINITY, -1.5e-7, 4294967295.0};
  // Raw bit patterns are not filtered here, so subnormals, infinities and NaNs also occur;
  // FormatNumber must name them as String(x) does, where Stringify would write null.
  for (int i = 0; i < 30000; ++i) {
    uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, 8);
    xs.push_back(x);
  }
  // Values of every decimal magnitude around the notation boundaries.
  std::uniform_real_distribution<double> unit(1, 10);
  for (int i = 0; i < 20000; ++i) {
    // Gives exponents from -30 to 29, which spans both switches to exponent notation, below 1e-6
    // and from 1e21 up.
    int exp = static_cast<int>(rng() % 60) - 30;
    double x = unit(rng) * std::pow(10.0, exp);
    xs.push_back(rng() % 2 ? -x : x);
    // Adds whole numbers of the same magnitude; for the small exponents this is mostly 0.
    xs.push_back(std::round(x));
  }
  std::string input;
  for (double x : xs) {
    uint64_t bits;
    std::memcpy(&bits, &x, 8);
    char buf[17];
    // The bits are printed high digit first, as readDoubleBE expects, whatever the byte order of
    // the host. Zero padding matters: 5e-324 must give 0000000000000001. Sixteen digits and the
    // terminator fill the buffer exactly.
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bits));
    input += buf;
    input += '\n';
  }
  base::Result<std::string> out = oracle::RunNode(kNumberScript, input);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  std::vector<std::string> want = oracle::Lines(*out);
  ASSERT_EQ(want.size(), xs.size());
  int failures = 0;
  for (size_t i = 0; i < xs.size() && failures < 10; ++i) {
    if (FormatNumber(xs[i]) != want[i]) {
      ++failures;
      ADD_FAILURE() << "x bits line " << i << ": got " << FormatNumber(xs[i]) << " want "
                    << want[i];
    }
  }
}

}  // namespace
}  // namespace hook::transcript::jsonx
