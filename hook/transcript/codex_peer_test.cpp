// The number rules taken from JavaScript against node: jsStringToNumber
// against Number(text), and the shell duration against
// Math.round(Number(text) * 1000), on generated texts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "hook/transcript/codex.h"
#include "hook/transcript/values.h"
#include "testing/oracle/oracle.h"

namespace hook::transcript {
namespace {

namespace oracle = testkit::oracle;

// Texts arrive hex-encoded, one a line; answers are String(...) or "none".
constexpr const char* kNumberScript = R"(
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter(l => l.length);
const out = lines.map(h => {
  const t = Buffer.from(h, 'hex').toString('utf8');
  const n = Number(t);
  return String(n) + ' ' + String(Math.round(n * 1000));
});
process.stdout.write(out.join('\n') + '\n');
)";

// Draws numbers straight from the engine with a modulo, not through a library distribution whose
// results differ between standard libraries. A build with a fixed seed repeats its texts, so a
// reported failure can be run again.
class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}
  size_t Pick(size_t n) { return static_cast<size_t>(rng_() % n); }
  // Gives 1 to max characters, never an empty text; max must be above 0 because Pick takes a
  // remainder by it.
  std::string Digits(size_t max, const char* alphabet = "0123456789") {
    std::string s;
    const size_t n = 1 + Pick(max);
    const size_t k = std::char_traits<char>::length(alphabet);
    for (size_t i = 0; i < n; ++i) s.push_back(alphabet[Pick(k)]);
    return s;
  }
  // The bound 9 is the length of the table and must change with it. U+180E is no longer a Unicode
  // space, so a number beside it must become NaN, while U+00A0, U+2028, U+FEFF and U+3000 are
  // trimmed.
  std::string Blank() {
    static const char* blanks[] = {"", " ", "\t", "\n", "\u00A0", "\u2028", "\uFEFF", "\u3000", "\u180E"};
    return blanks[Pick(9)];
  }
  std::string Text() {
    std::string core;
    switch (Pick(9)) {
      case 0: core = Digits(25); break;
      case 1: core = Digits(20) + "." + Digits(20); break;
      case 2: core = (Pick(2) ? "." : "") + Digits(4) + (Pick(2) ? "e" : "E") +
                     (Pick(3) == 0 ? "-" : Pick(2) ? "+" : "") + Digits(3); break;
      // The digits ignore the prefix's base, so most 0b and 0o texts here must be refused, as
      // "0b7F" is.
      case 3: core = std::string("0") + "xXoObB"[Pick(6)] + Digits(40, "0123456789abcdefABCDEF"); break;
      // Up to 60 hex digits are 240 bits against the 53 a double holds, which puts the rounding to
      // the test.
      case 4: core = "0x" + Digits(60, "0123456789abcdef"); break;
      case 5: core = "0b" + Digits(120, "01"); break;
      case 6: core = "0o" + Digits(40, "01234567"); break;
      case 7: {
        static const char* odd[] = {"Infinity", "infinity", "1.2.3", "", ".", "e5", "1e", "0x",
                                    "1_0", "--1", "+-1", "NaN", "0.0000001", "1e-400", "4.5e-324"};
        core = odd[Pick(15)];
        break;
      }
      // Aims at the rounding of half milliseconds: "1.0005" is 1000.5 ms and rounds up to 1001,
      // "1.0004999" stays at 1000.
      default: core = Digits(3) + "." + Digits(6) + (Pick(2) ? "5" : "4999"); break;
    }
    // A sign is valid before a decimal but turns a prefixed number such as "0x1F" into NaN.
    if (Pick(3) == 0) core = (Pick(2) ? "-" : "+") + core;
    return Blank() + core + Blank();
  }

 private:
  std::mt19937_64 rng_;
};

TEST(NodeReference, StringToNumberAndDurations) {
  Gen gen(58);
  // "-0.0005" is -0.5 ms, which Math.round takes up to -0, printed "0"; rounding away from zero
  // would give -1.
  std::vector<std::string> texts = {"0x241dd0e2f5effd8b4f4154c056", "0.0005", "1.0005", "-0.0005",
                                    "2.5e-3", "1e21", "123456789012345678901234567890"};
  for (int i = 0; i < 20000; ++i) texts.push_back(gen.Text());
  std::string input;
  // Hex keeps the line breaks that Blank adds from splitting a text over two input lines.
  for (const std::string& t : texts) input += oracle::Hex(t) + "\n";
  base::Result<std::string> out = oracle::RunNode(kNumberScript, input);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  const std::vector<std::string> want = oracle::Lines(*out);
  // Answers are matched to texts by position, so the counts must agree before want[i] is read.
  ASSERT_EQ(want.size(), texts.size());
  int failures = 0;
  for (size_t i = 0; i < texts.size() && failures < 10; ++i) {
    auto [x, ok] = jsStringToNumber(texts[i]);
    // A refused text is compared as NaN, which is what Number returns for it.
    const double n = ok ? x : std::nan("");
    const std::string got = jsonx::FormatNumber(n) + " " + jsonx::FormatNumber(codexDurationMs(texts[i]));
    if (got != want[i]) {
      ++failures;
      ADD_FAILURE() << "\"" << texts[i] << "\": ours " << got << ", node " << want[i];
    }
    // jsNumber is Number for the texts the shell patterns let through.
    EXPECT_EQ(jsonx::FormatNumber(jsNumber(texts[i])), jsonx::FormatNumber(n));
  }
}

}  // namespace
}  // namespace hook::transcript
