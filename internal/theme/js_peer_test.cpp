// The theme rules that follow JavaScript's, checked against node: rounding,
// trimming, UTF-16 slicing, lower-casing with the slug pattern, and Base64
// in both alphabets.
#include <gtest/gtest.h>

#include "base/strconv.h"
#include "internal/theme/color.h"
#include "internal/theme/custom.h"
#include "internal/theme/fonts.h"
#include "testing/oracle/oracle.h"

namespace nadro::theme {
namespace {

namespace oracle = testkit::oracle;

// Reads "op<TAB>hex[<TAB>hex]" lines; writes one hex answer a line.
constexpr const char* kScript = R"(
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter(Boolean);
const text = h => Buffer.from(h, 'hex').toString('utf8');
const out = lines.map(line => {
  const [op, a, b] = line.split('\t');
  let r;
  switch (op) {
    case 'round': r = String(Math.round(Number(text(a)))); break;
    case 'trim': r = text(a).trim(); break;
    case 'slice': r = text(a).slice(0, Number(text(b))); break;
    case 'slug': r = 'custom:' + (text(a).toLowerCase().replace(/[^\p{L}\p{N}]+/gu, '-')
                                   .replace(/^-+|-+$/g, '') || 'theme'); break;
    case 'b64': return Buffer.from(text(a), 'base64').toString('hex');
  }
  return Buffer.from(r, 'utf8').toString('hex');
});
process.stdout.write(out.map(l => l + '\n').join(''));
)";

// One operation with its operands as plain text; b is empty for operations that take one operand.
struct Question {
  std::string op, a, b;
};

// Sends all questions to a single node run and matches the answers by position, so the line counts
// must agree before indexing. Hex keeps tabs and line breaks in the operands from splitting the
// lines, and makes the comparison exact to the byte.
void compare(const std::vector<Question>& qs, const std::function<std::string(const Question&)>& ours) {
  std::string input;
  for (const auto& q : qs) input += q.op + "\t" + oracle::Hex(q.a) + "\t" + oracle::Hex(q.b) + "\n";
  auto out = oracle::RunNode(kScript, input);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  auto lines = oracle::Lines(*out);
  ASSERT_EQ(lines.size(), qs.size());
  for (size_t i = 0; i < qs.size(); ++i) {
    const std::string& js = lines[i];
    std::string mine = oracle::Hex(ours(qs[i]));
    EXPECT_EQ(mine, js) << qs[i].op << " " << base::Quote(qs[i].a) << " " << base::Quote(qs[i].b)
                        << ": node " << base::Quote(oracle::Unhex(js)) << ", ours "
                        << base::Quote(oracle::Unhex(mine));
  }
}

// Writes a double as JavaScript's String() does, to match the script's answer for "round".
std::string jsNumber(double d) { return base::FormatNumberJS(d); }

TEST(JavaScriptRules, Rounding) {
  std::vector<Question> qs;
  // Math.round takes halves upward, so 2.5 gives 3 but -2.5 gives -2. Several values defeat a
  // plain floor(x + 0.5): 0.49999999999999994 + 0.5 rounds to 1 in a double although the answer is
  // 0, and 4503599627370497 would come out one too high.
  for (const char* x : {"0.5", "1.5", "2.5", "-0.5", "-1.5", "-2.5", "127.5", "0.49", "0.49999999999999994",
                        "-0.49999999999999994", "254.5", "255.49999999999997", "4503599627370495.5",
                        "4503599627370497", "-4503599627370495.5", "1e300", "-7.000000000000001", "63.75",
                        "191.25", "0"})
    qs.push_back({"round", x, ""});
  compare(qs, [](const Question& q) {
    double r = jsRound(*base::ParseFloat(q.a, 64));
    return jsNumber(r == 0 ? 0 : r);  // node prints -0 as "0"
  });
}

// The letters test full Unicode lower-casing: "İ" becomes "i" and a combining dot, which is
// neither letter nor number, so the slug gets a "-" there, and a final "Σ" has its own small form.
// "---" and "" leave nothing and fall back to "custom:theme".
const char* const kTexts[] = {
    "  plain  ",
    "\xEF\xBB\xBF#abc\xEF\xBB\xBF",          // U+FEFF
    "\xC2\xA0x\xE3\x80\x80",                  // U+00A0, U+3000
    "\xC2\x85x\xC2\x85",                      // U+0085 is no JavaScript white space
    "\xE1\xA0\x8Ex\xE2\x80\x8B",              // U+180E, U+200B neither
    "\t\n\v\f\r x \xE2\x80\xA8\xE2\x80\xA9",  // line terminators
    "My Theme!",
    "Тёмная Тема №5",
    "夜の海 ・ 東京",
    "İstanbul İZMİR",
    "ΟΔΟΣ ΣΑΣ Σ",
    "Straße ẞ ǅungla",
    "a\xF0\x9F\x98\x80\xF0\x9F\x98\x80z",
    "Ⅻ ½ ٣ 𝟘",
    "---",
    "",
    "Ǆ ǈ Ꭰ ﬀ",
    "x_y.z-w",
};

TEST(JavaScriptRules, TrimSliceAndSlug) {
  std::vector<Question> qs;
  for (const char* t : kTexts) {
    qs.push_back({"trim", t, ""});
    qs.push_back({"slug", t, ""});
    // Lengths count UTF-16 units. In the text with two emoji, 2 cuts the first surrogate pair in
    // half, and node writes the lone half as U+FFFD; 3 and 5 end on whole characters. 40 is past
    // the end of each text.
    for (int n : {0, 1, 2, 3, 5, 40}) qs.push_back({"slice", t, std::to_string(n)});
  }
  compare(qs, [](const Question& q) -> std::string {
    if (q.op == "trim") return std::string(jsTrim(q.a));
    if (q.op == "slug") return customThemeID(q.a);
    return jsSlice(q.a, std::stoul(q.b));
  });
}

TEST(JavaScriptRules, Base64BothAlphabets) {
  // ASCII whose Base64 holds "+" and "/": the decoded text is the bytes.
  const std::string text = "?>>?~~>?" "?>~ theme {\"v\":1} ?>?";
  std::vector<Question> qs;
  // Lengths 1, 2 and 3 give two, one and no padding characters; the full text brings in both
  // special characters.
  for (size_t n : std::vector<size_t>{1, 2, 3, 4, 5, 6, 11, 20, text.size()}) {
    std::string std64 = encodeBase64(text.substr(0, n));
    std::string url = std64;
    for (char& c : url) c = c == '+' ? '-' : c == '/' ? '_' : c;
    // Without padding, find returns npos and substr keeps the whole string.
    std::string bare = url.substr(0, url.find('='));
    for (const std::string& form : {std64, url, bare}) qs.push_back({"b64", form, ""});
  }
  // The last question is the unpadded URL form of the full text. If the text were changed so that
  // "-" or "_" no longer appeared, the URL alphabet would go untested, so the test stops here.
  ASSERT_NE(qs.back().a.find('-'), std::string::npos);
  ASSERT_NE(qs.back().a.find('_'), std::string::npos);
  compare(qs, [](const Question& q) {
    // All three forms must decode: standard, URL alphabet with padding, and URL alphabet without
    // it. Node's "base64" decoder accepts them all too, so one operation serves for each.
    auto [decoded, ok] = decodeBase64UTF8(q.a);
    EXPECT_TRUE(ok) << q.a;
    return decoded;
  });
}

}  // namespace
}  // namespace nadro::theme
