/*
 * Checks the evaluator of constants at three levels: evalInt on one integer expression, evalConst
 * on one expression written out as a literal for a base type, and enumValues on whole groups of
 * constant lines. Each test is a table walked by one loop, which prints the row's expression or
 * name on a mismatch. A nullopt or an empty list means that no value can be given; one unusable
 * value of the wanted type empties the whole list.
 */
#include "ruvo/internal/tsgen/consts.h"

#include <gtest/gtest.h>

namespace ruvo::tsgen {
namespace {

// Precedence is that of Go, where << binds as tightly as * and tighter than +: "1 + 2 << 3" is 1 +
// 16 = 17, not 24. A result past the int64 range gives nullopt instead of wrapping, as with 2 <<
// 62, which would be 2^63.
TEST(Consts, Integers) {
  struct Case {
    std::string_view expr;
    // The value iota takes in the expression: with 2, "1 << iota" gives 4.
    int64_t counter;
    std::optional<int64_t> want;
  } cases[] = {
      {"iota", 2, 2},
      {"1 << iota", 2, 4},
      {"1 << 62", 0, int64_t{1} << 62},
      {"1 << 63", 0, std::nullopt},
      {"1 << -1", 0, std::nullopt},
      {"2 << 62", 0, std::nullopt},
      {"0x1F | 0b100000", 0, 63},
      {"0o17 + 017", 0, 30},
      {"1_000 * 3", 0, 3000},
      {"0x_ff", 0, 255},
      {"1__0", 0, std::nullopt},
      {"10_", 0, std::nullopt},
      {"09", 0, std::nullopt},
      {"0", 0, 0},
      {"-(iota + 1) * 2", 4, -10},
      {"+3 - -2", 0, 5},
      {"2 + 3 * 4", 0, 14},
      {"(2 + 3) * 4", 0, 20},
      {"1 + 2 << 3", 0, 17},
      {"9223372036854775807 + 1", 0, std::nullopt},
      {"9223372036854775808", 0, std::nullopt},
      {"7 / 2", 0, std::nullopt},
      {"7 >> 1", 0, std::nullopt},
      {"1 || 2", 0, std::nullopt},
      {"1.5", 0, std::nullopt},
      {"1e3", 0, std::nullopt},
      {"'a'", 0, std::nullopt},
      {"Other", 0, std::nullopt},
      {"int64(1)", 0, std::nullopt},
      {"(1", 0, std::nullopt},
      {"", 0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(evalInt(c.expr, c.counter), c.want) << c.expr;
}

// Strings are decoded and quoted anew, so \x41 and \101 both come out as a plain A, while a tab
// stays written as \t.
TEST(Consts, Literals) {
  struct Case {
    std::string_view expr;
    constBase base;
    std::optional<std::string> want;
  } cases[] = {
      {"\"a\"", constBase::String, "\"a\""},
      {"`raw\\n`", constBase::String, "\"raw\\\\n\""},
      {"\"tab\\t\\u4eba\\x41\\101\"", constBase::String, "\"tab\\t人AA\""},
      {"\"a\" + \"b\"", constBase::String, std::nullopt},
      {"\"open", constBase::String, std::nullopt},
      {"\"\\q\"", constBase::String, std::nullopt},
      {"\"\\ud800\"", constBase::String, std::nullopt},
      {"1 << iota", constBase::Uint, "8"},
      {"-1", constBase::Float, "-1"},
      {"true", constBase::Other, std::nullopt},
      {"1", constBase::Other, std::nullopt},
      {"1", constBase::String, std::nullopt},
  };
  // The counter is 3 in every row, hence "8" for "1 << iota".
  for (const Case& c : cases) EXPECT_EQ(evalConst(c.expr, 3, c.base), c.want) << c.expr;
}

// A line without type and values: it repeats the last line that had some.
constLine bare(std::string name) { return constLine{{std::move(name)}, "", {}}; }

// A bare line repeats the type and expression above it while the counter goes on, so "1 << iota"
// over three lines gives 1, 2, 4. Lines of other types count too: A on the second line gets 1.
TEST(Consts, Unions) {
  using L = constLine;
  struct Case {
    const char* name;
    // Units are taken in order of their names, not of the list: b.h stands before a.h in the last
    // row, yet a.h's 1 comes first.
    std::vector<constGroup> groups;
    constBase base;
    std::vector<std::string> want;
  } cases[] = {
      {"counter then bare lines", {{"a.h", {L{{"A"}, "Mode", {"iota"}}, bare("B"), bare("C")}}}, constBase::Int,
       {"0", "1", "2"}},
      {"blank first", {{"a.h", {L{{"_"}, "Mode", {"iota"}}, bare("A"), bare("B")}}}, constBase::Int, {"1", "2"}},
      {"shifted counter", {{"a.h", {L{{"A"}, "Mode", {"1 << iota"}}, bare("B"), bare("C")}}}, constBase::Int,
       {"1", "2", "4"}},
      {"same value once", {{"a.h", {L{{"A"}, "Mode", {"1"}}, L{{"B"}, "Mode", {"1"}}}}}, constBase::Int, {"1"}},
      {"strings", {{"a.h", {L{{"A"}, "Kind", {"\"a\""}}, L{{"B"}, "Kind", {"\"b\""}}}}}, constBase::String,
       {"\"a\"", "\"b\""}},
      {"concatenation", {{"a.h", {L{{"A"}, "Kind", {"\"a\""}}, L{{"B"}, "Kind", {"\"b\" + \"c\""}}}}},
       constBase::String, {}},
      {"shift by 63", {{"a.h", {L{{"A"}, "Mode", {"1"}}, L{{"B"}, "Mode", {"1 << 63"}}}}}, constBase::Int, {}},
      {"other types and untyped lines passed over",
       {{"a.h", {L{{"X"}, "Other", {"iota"}}, L{{"A"}, "Mode", {"iota"}}, L{{"Y"}, "", {"7"}}, bare("B")}}},
       constBase::Int, {"1"}},
      {"several names on a line", {{"a.h", {L{{"A", "_", "B"}, "Mode", {"iota", "9", "iota + 10"}}}}},
       constBase::Int, {"0", "10"}},
      {"too few values", {{"a.h", {L{{"A", "B"}, "Mode", {"1"}}}}}, constBase::Int, {}},
      {"units by name", {{"b.h", {L{{"B"}, "Mode", {"2"}}}}, {"a.h", {L{{"A"}, "Mode", {"1"}}}}}, constBase::Int,
       {"1", "2"}},
  };
  for (const Case& c : cases) {
    // String rows must name their type Kind and all others Mode, or no line would match.
    const std::string_view type = c.base == constBase::String ? "Kind" : "Mode";
    EXPECT_EQ(enumValues(c.groups, type, c.base), c.want) << c.name;
  }
}

}  // namespace
}  // namespace ruvo::tsgen
