// The value rules against node: jsDateParse against Date.parse under four
// time zones, truthiness against Boolean, and translated patterns against
// new RegExp (with the u flag) on texts with astral characters.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "base/utf/utf.h"
#include "hook/transcript/tools.h"
#include "hook/transcript/values.h"
#include "testing/oracle/oracle.h"
#include "testing/scoped_env.h"
#include "testing/transcriptfeed/feed.h"

namespace hook::transcript {
namespace {

namespace oracle = testkit::oracle;

// Prints one result per input line, in order, so the answers can be matched to the texts by index.
// An invalid date prints as NaN. Blank lines are dropped, which would shift the pairing if a
// generated text were ever empty.
constexpr const char* kDateScript = R"(
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter(l => l.length);
process.stdout.write(lines.map(l => String(Date.parse(l))).join('\n') + '\n');
)";

// Draws random dates from a seeded engine. Each draw advances the shared state, so adding or
// moving a call changes the texts that follow it for the same seed.
class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}
  // Both ends are included, and lo must not exceed hi.
  int Between(int lo, int hi) { return lo + static_cast<int>(rng_() % static_cast<uint64_t>(hi - lo + 1)); }
  bool Coin() { return rng_() % 2 == 0; }

  // A text of the date grammar with every field in range; local times
  // (a time without a zone) keep to 1980-2030.
  std::string Date() {
    // Forms 0 to 2 are dates alone, 3 to 5 add a time without a zone, and 6 to 9 add a time with
    // one. That makes about 30, 30 and 40 percent of the texts.
    const int form = Between(0, 9);
    const bool has_time = form >= 3;
    const bool has_zone = has_time && form >= 6;
    char buf[64];
    std::string out;
    int year;
    if (!has_time || has_zone) {
      // One draw in four spans the expanded years. The bound of 271000 stays inside the range of
      // valid instants, which ends in the year 275760, so a zone shift cannot push a text out of
      // it.
      year = Between(0, 3) == 0 ? Between(-271000, 271000) : Between(0, 9999);
      if (year < 0 || year > 9999) {
        std::snprintf(buf, sizeof buf, "%c%06d", year < 0 ? '-' : '+', std::abs(year));
        if (year == 0) buf[0] = '+';
      } else if (Between(0, 5) == 0) {
        // Writes some ordinary years in the signed six-digit form, such as +002024, which must
        // read the same as 2024.
        std::snprintf(buf, sizeof buf, "+%06d", year);
      } else {
        std::snprintf(buf, sizeof buf, "%04d", year);
      }
    } else {
      year = Between(1980, 2030);
      std::snprintf(buf, sizeof buf, "%04d", year);
    }
    out = buf;
    const int month = Between(1, 12);
    // The day depends on the year as well as the month, so February 29 appears in leap years
    // alone.
    const int day = Between(1, daysIn(year, month));
    const int parts = has_time ? 3 : form;  // 0 year, 1 year-month, 2 full date
    if (parts >= 1) {
      std::snprintf(buf, sizeof buf, "-%02d", month);
      out += buf;
    }
    if (parts >= 2) {
      std::snprintf(buf, sizeof buf, "-%02d", day);
      out += buf;
    }
    if (!has_time) return out;
    int hour = Between(0, 24);
    // Hour 24 is valid just as exact midnight, so minutes, seconds and fraction digits are then
    // forced to zero.
    const bool zero = hour == 24;
    std::snprintf(buf, sizeof buf, "T%02d:%02d", hour, zero ? 0 : Between(0, 59));
    out += buf;
    if (Coin()) {
      std::snprintf(buf, sizeof buf, ":%02d", zero ? 0 : Between(0, 59));
      out += buf;
      if (Coin()) {
        out += '.';
        // Lengths on both sides of three digits exercise the padding and the cutting of the
        // fraction in jsDateParse.
        const int digits = Between(1, 9);
        for (int i = 0; i < digits; ++i) out += static_cast<char>('0' + (zero ? 0 : Between(0, 9)));
      }
    }
    if (has_zone) {
      if (Coin()) {
        out += 'Z';
      } else {
        std::snprintf(buf, sizeof buf, "%c%02d:%02d", Coin() ? '+' : '-', Between(0, 23),
                      Between(0, 59));
        out += buf;
      }
    }
    return out;
  }

 private:
  std::mt19937_64 rng_;
};

TEST(NodeReference, DateParse) {
  // The zones cover no offset, a half-hour offset without daylight saving, one-hour transitions,
  // and Lord Howe's half-hour transitions.
  for (const char* tz : {"UTC", "Asia/Kolkata", "America/New_York", "Australia/Lord_Howe"}) {
    SCOPED_TRACE(tz);
    // Must stay in scope for the whole iteration, since node and jsDateParse have to resolve local
    // times in the same zone.
    testkit::ScopedTZ scoped(tz);
    Gen gen(std::hash<std::string>{}(tz));
    std::vector<std::string> texts;
    for (int i = 0; i < 4000; ++i) texts.push_back(gen.Date());
    // Nights around the zones' transitions, every half hour.
    for (const char* day : {"2024-03-10", "2024-11-03", "2024-04-07", "2024-10-06", "1999-10-31"})
      for (int m = 0; m < 24 * 60; m += 30) {
        // Gives 48 local times for a day. 2024-03-10T02:30 falls in New York's gap and
        // 2024-11-03T01:30 in its overlap, which random dates would seldom hit.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%sT%02d:%02d", day, m / 60, m % 60);
        texts.push_back(buf);
      }
    std::string input;
    for (const std::string& t : texts) input += t + "\n";
    base::Result<std::string> out = oracle::RunNode(kDateScript, input);
    ASSERT_TRUE(out.ok()) << out.error().Message();
    std::vector<std::string> want = oracle::Lines(*out);
    // The comparison below goes by index, so a lost or extra output line has to stop the test
    // here.
    ASSERT_EQ(want.size(), texts.size());
    int failures = 0;
    for (size_t i = 0; i < texts.size() && failures < 10; ++i) {
      auto [ms, ok] = jsDateParse(texts[i]);
      // A rejected text is spelled the way node prints an invalid date, so agreement on rejection
      // counts as a match.
      const std::string got = ok ? std::to_string(ms) : "NaN";
      if (got != want[i]) {
        ++failures;
        ADD_FAILURE() << texts[i] << ": ours " << got << ", node " << want[i];
      }
    }
  }
}

TEST(NodeReference, Truthiness) {
  // Includes the edges of truth: 1e-400 underflows to zero and is false, 5e-324 is the smallest
  // positive double and is true, and the strings "0" and "false" are true because they are not
  // empty.
  const std::vector<std::string> values = {
      "null", "true", "false", "0", "-0", "0.0", "1e-400", "5e-324", "1", "-1.5", "\"\"",
      "\"0\"", "\"false\"", "\" \"", "[]", "[0]", "{}", "{\"a\":null}", "1e308"};
  std::string input;
  // Hex keeps quotes and spaces intact and puts each value on a line of its own.
  for (const std::string& v : values) input += oracle::Hex(v) + "\n";
  base::Result<std::string> out = oracle::RunNode(R"(
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter(l => l.length);
process.stdout.write(lines.map(l => String(Boolean(JSON.parse(Buffer.from(l, 'hex').toString())))).join('\n') + '\n');
)",
                                                  input);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  std::vector<std::string> want = oracle::Lines(*out);
  ASSERT_EQ(want.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    jsonx::Value v;
    ASSERT_TRUE(testkit::transcriptfeed::DecodeLine(values[i], v)) << values[i];
    EXPECT_EQ(jsTruthy(v) ? "true" : "false", want[i]) << values[i];
  }
}

// Each pattern in the readers' notation with its ECMAScript form.
struct PatternPair {
  const char* notation;
  const char* js;
};

TEST(NodeReference, Patterns) {
  // The JavaScript side spells folded letters out, as in [iI], because its i flag together with u
  // would fold by Unicode rules and not just a to z.
  const PatternPair pairs[] = {
      {"a\\s+b", "a\\s+b"},
      {"\\S+", "\\S+"},
      {"x[^\\S\\n]*", "x[^\\S\\n]*"},
      {"[\\s\\S]*?y", "[\\s\\S]*?y"},
      {"[^\\s]+", "[^\\s]+"},
      {"[a\\s]+", "[a\\s]+"},
      {"\\s*$", "\\s*$"},
      {"^\\s*a", "^\\s*a"},
      {"<t(\\s[^>]*)?>([\\s\\S]*?)</t>", "<t(\\s[^>]*)?>([\\s\\S]*?)</t>"},
      {"\\[(?i:image #)\\d+\\][^\\S\\n]*", "\\[[iI][mM][aA][gG][eE] #\\d+\\][^\\S\\n]*"},
      {"(?i:ab)\\S", "[aA][bB]\\S"},
  };
  // Mixes ECMAScript white space with near misses: U+0085 and U+200B do not count as white space.
  // U+212A and U+017F are the characters that Unicode folding equates with k and s.
  const std::vector<std::string> fragments = {
      "a", "b", "x", "y", "A", "B", " ", "\t", "\n", "\r", "\u00A0", "\u0085", "\u1680", "\u2007",
      "\u200B", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000", "\uFEFF", "\U0001F600",
      "\U00010400", "<t>", "</t>", "<t a=1>", "[Image #2]", "[image #", "7]", "\u212A", "\u017F"};
  std::mt19937_64 rng(57);
  std::vector<std::string> texts;
  for (int i = 0; i < 600; ++i) {
    std::string t;
    // Zero fragments are possible, so empty texts are tested too; the script turns the missing hex
    // field back into an empty string.
    const size_t n = rng() % 12;
    for (size_t j = 0; j < n; ++j) t += fragments[rng() % fragments.size()];
    texts.push_back(t);
  }
  std::string input;
  for (const PatternPair& p : pairs)
    for (const std::string& t : texts) input += oracle::Hex(p.js) + " " + oracle::Hex(t) + "\n";
  // JavaScript indexes by UTF-16 unit and RE2 by byte, so the script converts the match position
  // to UTF-8 bytes. For U+1F600 followed by "a", the a is at index 2 in JavaScript but is reported
  // as 4.
  base::Result<std::string> out = oracle::RunNode(R"(
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter(l => l.length);
const out = [];
for (const l of lines) {
  const [p, t] = l.split(' ');
  const text = Buffer.from(t || '', 'hex').toString();
  const m = new RegExp(Buffer.from(p, 'hex').toString(), 'u').exec(text);
  out.push(m ? Buffer.byteLength(text.slice(0, m.index)) + ':' + Buffer.from(m[0]).toString('hex') : '-');
}
process.stdout.write(out.join('\n') + '\n');
)",
                                                  input);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  std::vector<std::string> want = oracle::Lines(*out);
  ASSERT_EQ(want.size(), std::size(pairs) * texts.size());
  // Runs through the answers in the order the input was written: pattern by pattern, and text by
  // text within each.
  size_t k = 0;
  int failures = 0;
  for (const PatternPair& p : pairs) {
    auto re = CompilePattern(p.notation);
    for (const std::string& t : texts) {
      re2::StringPiece m;
      std::string got = "-";
      if (re->Match(t, 0, t.size(), RE2::UNANCHORED, &m, 1))
        got = std::to_string(m.data() - t.data()) + ":" + oracle::Hex(std::string_view(m.data(), m.size()));
      // The counter limits the reports to ten, but the loop goes on so that k stays in step with
      // the answers.
      if (got != want[k] && failures++ < 10)
        ADD_FAILURE() << p.notation << " on " << oracle::Hex(t) << ": ours " << got << ", node "
                      << want[k];
      ++k;
    }
  }
}

}  // namespace
}  // namespace hook::transcript
