/*
 * Checks the transcript helpers that follow JavaScript's rules for dates, truthiness, members and
 * number text, along with the insertion-ordered map, the pattern notation and the unwrapping of
 * pasted content. The tests are independent; several walk a table of inputs and expected results
 * and print the input, the expected text or the row index on failure. FirstMatch serves the
 * pattern test by compiling a notation string and returning the text it matched.
 */
#include "hook/transcript/values.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "hook/transcript/messages.h"
#include "hook/transcript/tools.h"
#include "testing/scoped_env.h"

namespace hook::transcript {
namespace {

TEST(DateParse, Grammar) {
  // A date-time without an offset is read in local time, so the zone must be fixed for the
  // expected values to hold on every machine.
  testkit::ScopedTZ tz("America/New_York");
  struct Case {
    const char* text;
    bool ok;
    int64_t ms;
  };
  // Date-only forms count as UTC, while a date-time without an offset is local: 10:00 in New York
  // in March is 15:00Z. Extra fraction digits are cut, not rounded (.123456 gives 123 ms), and
  // 24:00 is accepted only as exact midnight of the next day. The limits of ±8640000000000000 ms
  // are inclusive. A time inside the spring gap uses the offset from before the change, and a
  // repeated autumn time means its first occurrence.
  const Case cases[] = {
      {"2024", true, 1704067200000},
      {"2024-03", true, 1709251200000},
      {"2024-03-05", true, 1709596800000},
      {"2024-03-05T10:00Z", true, 1709632800000},
      {"2024-03-05T10:00", true, 1709650800000},  // EST, UTC-5
      {"2024-03-05T10:00+05:30", true, 1709613000000},
      {"2024-03-05T10:00:01.5Z", true, 1709632801500},
      {"2024-03-05T10:00:01.123456Z", true, 1709632801123},
      {"2024-02-29", true, 1709164800000},
      {"2023-02-29", false, 0},
      {"2024-04-31", false, 0},
      {"2024-03-05T24:00Z", true, 1709683200000},
      {"2024-03-05T24:00:01Z", false, 0},
      {"2024-03-05T23:60Z", false, 0},
      {"2024-03-05T23:59:60Z", false, 0},
      {"2024-03-05 10:00Z", false, 0},
      {"2024-03-05t10:00Z", false, 0},
      {"2024-03-05T10:00z", false, 0},
      {"2024-03-05T10:00+24:00", false, 0},
      {"2024-03-05T10:00+0530", false, 0},
      {"2024-03-05T10:00:00Zjunk", false, 0},
      {"+002024-03-05", true, 1709596800000},
      {"-000000", false, 0},
      {"-000001-01-01", true, -62198755200000},
      {"+275760-09-13", true, 8640000000000000},
      {"+275760-09-13T00:00:00.001Z", false, 0},
      {"-271821-04-20", true, -8640000000000000},
      {"-271821-04-19T23:59:59.999Z", false, 0},
      {"", false, 0},
      {"2024-3-5", false, 0},
      {"2024-13", false, 0},
      {"2024-00", false, 0},
      // New York spring-forward gap and autumn overlap.
      {"2024-03-10T02:30", true, 1710055800000},  // 07:30Z
      {"2024-11-03T01:30", true, 1730611800000},  // 05:30Z
  };
  for (const Case& c : cases) {
    auto [ms, ok] = jsDateParse(c.text);
    EXPECT_EQ(ok, c.ok) << c.text;
    // The milliseconds are compared only when parsing succeeded, so the 0 in rejected rows is a
    // filler and not a promised result.
    if (ok && c.ok) { EXPECT_EQ(ms, c.ms) << c.text; }
  }
}

TEST(Truthiness, Values) {
  struct Case {
    jsonx::Value v;
    bool want;
  };
  // Numbers kept as text are judged by value: "0" is false, and "1e400" is true although it is too
  // large for a double. Strings are judged by emptiness alone, so "false" and "0" are true, as are
  // empty containers.
  const Case cases[] = {
      {jsonx::Value(), false},
      {NullMarker(), false},
      {jsonx::Value(false), false},
      {jsonx::Value(true), true},
      {jsonx::Value(0.0), false},
      {jsonx::Value(-0.0), false},
      {jsonx::Value(std::nan("")), false},
      {jsonx::Value(0.5), true},
      {jsonx::Value(jsonx::NumberText{"0"}), false},
      {jsonx::Value(jsonx::NumberText{"1e400"}), true},
      {jsonx::Value(""), false},
      {jsonx::Value("false"), true},
      {jsonx::Value("0"), true},
      {jsonx::Value(jsonx::List{}), true},
      {jsonx::Value(jsonx::Table{}), true},
      {jsonx::Value(std::make_shared<jsonx::Object>()), true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(jsTruthy(cases[i].v), cases[i].want) << i;
}

TEST(Members, NullAbsentAndNumbers) {
  jsonx::Table t;
  t.emplace("n", jsonx::Value());
  t.emplace("s", jsonx::Value("x"));
  const jsonx::Value rec(t);
  // A key holding null yields the marker and a missing key yields a plain null, which keeps
  // JavaScript's null apart from undefined.
  EXPECT_TRUE(IsNullMarker(jsMember(rec, "n")));
  EXPECT_TRUE(jsMember(rec, "missing").is_null());
  EXPECT_FALSE(IsNullMarker(jsMember(rec, "missing")));
  // A list has no named members, even when its only element has one of that name.
  EXPECT_TRUE(jsMember(jsonx::Value(jsonx::List{rec}), "s").is_null());
  EXPECT_EQ(stringField(rec, "s"), "x");
  EXPECT_EQ(stringField(rec, "n"), "");

  // There is no coercion: booleans and numeric strings are refused, and so is number text that
  // overflows a double. Refusals pair false with 0.0.
  EXPECT_EQ(numberOf(jsonx::Value(true)), std::make_pair(false, 0.0));
  EXPECT_EQ(numberOf(jsonx::Value("7")), std::make_pair(false, 0.0));
  EXPECT_EQ(numberOf(jsonx::Value(jsonx::NumberText{"1e400"})), std::make_pair(false, 0.0));
  EXPECT_EQ(numberOf(jsonx::Value(jsonx::NumberText{"2.5"})), std::make_pair(true, 2.5));
  EXPECT_EQ(numberOf(jsonx::Value(7)), std::make_pair(true, 7.0));

  // A parsed null is a success carrying the marker, so callers must look at the flag to recognise
  // a failure.
  auto [v, ok] = jsonParse("null");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(IsNullMarker(v));
  EXPECT_FALSE(jsonParse("{").second);
  EXPECT_FALSE(jsonParse("1 2").second);
}

TEST(NumberString, Table) {
  // Plain digits are used from 1e-6 up to just below 1e21, exponents outside that range, and
  // negative zero loses its sign.
  const std::pair<double, const char*> cases[] = {
      {7, "7"},         {1.5, "1.5"},       {100, "100"},   {1e20, "100000000000000000000"},
      {1e21, "1e+21"},  {0.000001, "0.000001"}, {1e-7, "1e-7"}, {1.2345e-7, "1.2345e-7"},
      {-0.0, "0"},      {-2.5, "-2.5"},
  };
  for (auto [x, want] : cases) EXPECT_EQ(jsNumberString(x), want) << want;
}

TEST(OrderedMapTest, KeepsInsertionOrder) {
  OrderedMap<int> m;
  m.Set("12", 1);
  // Keys that look like integers get no special order, unlike in a JavaScript object, where "3"
  // would come before "12".
  m.Set("3", 2);
  m.Set("b", 3);
  // Overwriting changes the value but keeps the key's place; only deleting and setting it again
  // moves it to the end.
  m.Set("12", 4);
  EXPECT_EQ(m.Keys(), (std::vector<std::string>{"12", "3", "b"}));
  EXPECT_EQ(m.Get("12"), std::make_pair(4, true));
  EXPECT_TRUE(m.Delete("12"));
  EXPECT_FALSE(m.Delete("12"));
  m.Set("12", 5);
  EXPECT_EQ(m.Keys(), (std::vector<std::string>{"3", "b", "12"}));
  EXPECT_EQ(m.Len(), 3);
  EXPECT_EQ(m.Get("zz"), std::make_pair(0, false));
  std::vector<std::string> seen;
  m.All([&](const std::string& k, const int&) {
    seen.push_back(k);
    // Returning false stops the walk: the second key makes the size 2, so "12" is never visited.
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"3", "b"}));
  EXPECT_TRUE(OrderedMap<int>().Keys().empty());
}

// The first match of a pattern in the readers' notation, or "<none>".
std::string FirstMatch(std::string_view notation, std::string_view text) {
  auto re = CompilePattern(notation);
  re2::StringPiece m;
  if (!re->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, &m,
                 1))
    return "<none>";
  // The match points into the caller's text, so it is copied out.
  return std::string(m.data(), m.size());
}

TEST(PatternNotation, WhiteSpaceAndFolding) {
  struct Case {
    const char* pattern;
    std::string text;
    std::string want;
  };
  // White space here covers Unicode characters such as U+00A0, U+2028 and U+3000. Case folding is
  // limited to ASCII letters and to its group: nested groups and ranges inherit it, but the y
  // after (?i:x) stays case-sensitive.
  const Case cases[] = {
      {"a\\sb", "a\u00A0b", "a\u00A0b"},
      {"a\\sb", "a\u200Bb", "<none>"},  // zero-width space is no white space
      {"a\\sb", "a\u0085b", "<none>"},  // nor is NEL
      {"a\\Sb", "a\u0085b", "a\u0085b"},
      {"a\\Sb", "a\U0001F600b", "a\U0001F600b"},
      {"[\\s\\S]+", "x\ny", "x\ny"},
      {"x[^\\S\\n]*", "x \u3000\t\ny", "x \u3000\t"},
      {"x[^\\S\\n]*", "x\ny", "x"},
      {"[\\sa]+", "a \u2028a", "a \u2028a"},
      {"(?i:task)", "TaSk", "TaSk"},
      {"(?i:task)", "tas\u212A", "<none>"},  // Kelvin sign
      {"(?i:task)", "ta\u017Fk", "<none>"},  // long s
      {"(?i:a[b-c]d)", "ACD", "ACD"},
      {"(?i:x)y", "XY", "<none>"},
      {"(?i:a(?:b|c))d", "ACd", "ACd"},
      {"\\d+\\x{2028}", "12\u2028", "12\u2028"},
      {"(?i:\\d)", "5", "5"},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstMatch(c.pattern, c.text), c.want) << c.pattern;
  // RE2's own folding reaches the Kelvin sign and the long s.
  EXPECT_TRUE(RE2::PartialMatch("tas\u212A", "(?i:task)"));
  EXPECT_TRUE(RE2::PartialMatch("ta\u017Fk", "(?i:task)"));
}

TEST(PastedContent, NestingIsBounded) {
  // One round per backslash would take tens of thousands of passes.
  const std::string text = "<" + std::string(40000, '\\') + "pasted_content";
  // Unwrapping stops after 16 backslashes, so 39984 of the 40000 remain.
  EXPECT_EQ(UnwrapPastedContent(text), "<" + std::string(40000 - 16, '\\') + "pasted_content");
  // The literal holds two backslashes, which is within the bound, so both go.
  EXPECT_EQ(UnwrapPastedContent("<\\\\pasted_content>"), "<pasted_content>");
}

}  // namespace
}  // namespace hook::transcript
