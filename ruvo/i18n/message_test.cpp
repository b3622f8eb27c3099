/*
 * Parses message patterns, formats the resulting trees for a locale and compares the text exactly,
 * so locale data for separators, percent signs and plural rules is exercised along with the
 * parser. Successful parses go through one helper, while the syntax error table calls parseMessage
 * directly and inspects the error payload. Arguments are passed as braced lists straight to
 * Format, since ArgMap only views them. The date expectations need no DateFormatter to be
 * installed, because they compare against RFC 3339 text.
 */
#include "ruvo/i18n/message.h"

#include <gtest/gtest.h>

#include "base/strconv.h"

namespace ruvo::i18n {
namespace {

// A failed parse is recorded with the pattern and the error, but does not stop the test: the
// caller gets an empty Message, so later expectations fail on their text instead of dereferencing
// an error result.
Message mustParse(std::string_view s) {
  auto m = parseMessage(s);
  EXPECT_TRUE(m.ok()) << s << ": " << m.error().Message();
  return m.ok() ? *m : Message();
}

TEST(MessageFormat, PluralsAndNumbers) {
  Message m = mustParse("{n, plural, one {# unmodified line} other {# unmodified lines}}");
  EXPECT_EQ(m.Format("en", {{"n", 1}}), "1 unmodified line");
  EXPECT_EQ(m.Format("en", {{"n", 2}}), "2 unmodified lines");
  EXPECT_EQ(m.Format("en", {{"n", 1.0}}), "1 unmodified line");
  // Text keeps its visible fraction digits: "1.0" has one, and the English "one" needs none, so it
  // selects "other". The double 1.0 above is reduced to 1 and selects "one".
  EXPECT_EQ(m.Format("en", {{"n", "1.0"}}), "1.0 unmodified lines");
  EXPECT_EQ(m.Format("en", {{"n", 12345}}), "12,345 unmodified lines");
  EXPECT_EQ(m.Format("de", {{"n", 12345}}), "12.345 unmodified lines");
  // Text that is not a number falls to "other" and stands in for # unchanged.
  EXPECT_EQ(m.Format("en", {{"n", "many"}}), "many unmodified lines");
  EXPECT_EQ(m.Format("en", {{"n", 1.0f}}), "1 unmodified line");
  EXPECT_EQ(m.Format("en", {{"n", uint64_t(1)}}), "1 unmodified line");
  EXPECT_EQ(m.Format("en", {{"n", std::nan("")}}), "NaN unmodified lines");

  Message line = mustParse("Line {n, number, ::group-off}");
  EXPECT_EQ(line.Format("en", {{"n", 12345}}), "Line 12345");
  EXPECT_EQ(mustParse("Line {n, number}").Format("en", {{"n", 12345}}), "Line 12,345");
  // 0.256 becomes 25.6 after the shift by two digits, then rounds to no fraction digits.
  EXPECT_EQ(mustParse("{n, number, percent}").Format("en", {{"n", 0.256}}), "26%");
  EXPECT_EQ(mustParse("{n}").Format("en", {{"n", 1234.5}}), "1,234.5");
  EXPECT_EQ(mustParse("{n}").Format("en", {{"n", 1e21}}), "1,000,000,000,000,000,000,000");
  EXPECT_EQ(mustParse("{n, number}").Format("en", {{"n", "x"}}), "x");

  // Exact cases compare with the value before the offset is taken off, while # shows it
  // afterwards: 1 matches =1 and prints 0, and 5 prints 4. Text keeps its fraction width, so
  // "2.50" gives 1.50.
  Message off = mustParse("{n, plural, offset:1 =0 {none} =1 {just # more} other {# others}}");
  EXPECT_EQ(off.Format("en", {{"n", 1}}), "just 0 more");
  EXPECT_EQ(off.Format("en", {{"n", 0}}), "none");
  EXPECT_EQ(off.Format("en", {{"n", 5}}), "4 others");
  EXPECT_EQ(off.Format("en", {{"n", "2.50"}}), "1.50 others");
  EXPECT_EQ(off.Format("en", {{"n", INT64_MIN}}), "-9,223,372,036,854,775,808 others");

  Message ex = mustParse("{n, plural, =1 {exactly one} one {one-ish} other {other}}");
  // Exact keys compare by numeric value, so "1.00" meets =1, and they win over the category.
  EXPECT_EQ(ex.Format("en", {{"n", "1.00"}}), "exactly one");
  EXPECT_EQ(ex.Format("en", {{"n", "1.5"}}), "other");
  // The category ignores the sign but the exact key does not: -1 misses =1 and still counts as
  // "one".
  EXPECT_EQ(ex.Format("en", {{"n", "-1"}}), "one-ish");

  Message fr = mustParse("{n, plural, one {un} many {beaucoup} other {autre}}");
  // French "one" looks at the integer part, which is 1 here; a whole million has its own category,
  // "many".
  EXPECT_EQ(fr.Format("fr", {{"n", 1.5}}), "un");
  EXPECT_EQ(fr.Format("fr", {{"n", 1000000}}), "beaucoup");
  // Floats round half up to 3 fraction digits before the rules: 0.0005 is 0.001.
  Message en1 = mustParse("{n, plural, one {one} other {other}}");
  EXPECT_EQ(en1.Format("en", {{"n", 0.9999}}), "one");  // 1.000 -> 1: i=1, v=0

  Message ord = mustParse("{n, selectordinal, one {#st} two {#nd} few {#rd} other {#th}}");
  EXPECT_EQ(ord.Format("en", {{"n", 1}}), "1st");
  EXPECT_EQ(ord.Format("en", {{"n", 22}}), "22nd");
  // 113 ends in 3 but also in 13, which English ordinals exclude from "few"; 1003 has no such
  // ending and takes "rd".
  EXPECT_EQ(ord.Format("en", {{"n", 113}}), "113th");
  EXPECT_EQ(ord.Format("en", {{"n", 1003}}), "1,003rd");
}

TEST(MessageFormat, SelectQuotingAndMissing) {
  // Select compares keys with the text of the value, so a bool matches "true" and the integer 3
  // matches "3".
  Message sel = mustParse("{b, select, true {yes} 3 {three} other {no}}");
  EXPECT_EQ(sel.Format("en", {{"b", true}}), "yes");
  EXPECT_EQ(sel.Format("en", {{"b", 3}}), "three");
  EXPECT_EQ(sel.Format("en", {{"b", 1234}}), "no");
  EXPECT_EQ(sel.Format("en", {{"b", false}}), "no");
  // An argument that is not supplied leaves its placeholder in the output, whether the list is
  // empty or holds other names.
  EXPECT_EQ(mustParse("Quit {app}").Format("en"), "Quit {app}");
  EXPECT_EQ(mustParse("Quit {app}").Format("en", {{"other", 1}}), "Quit {app}");
  // A quote opens literal text only before a syntax character: '{' gives a brace, a doubled quote
  // gives one apostrophe, and the one in l'a stays. Outside a plural, # is plain text.
  EXPECT_EQ(mustParse("'{'x'}' it''s l'a #").Format("en"), "{x} it's l'a #");
  EXPECT_EQ(mustParse("{n, plural, other {'#' is #}}").Format("en", {{"n", 5}}), "# is 5");
  // An unclosed quote makes the rest literal, braces included.
  EXPECT_FALSE(parseMessage("{n, plural, other {'# is #}}").ok());
  // A select inside a plural case takes the special meaning away from #, so it prints as itself
  // rather than as 5.
  EXPECT_EQ(mustParse("{n, plural, other {{s, select, other {# x}}}}").Format("en", {{"n", 5}, {"s", "a"}}),
            "# x");
  EXPECT_EQ(mustParse("'{unclosed").Format("en"), "{unclosed");
  EXPECT_EQ(mustParse("a'").Format("en"), "a'");
  EXPECT_EQ(mustParse("{t}").Format("en", {{"t", base::Time::Unix(0, 0)}}), "1970-01-01T00:00:00Z");
  // 86400 seconds is midnight UTC on 2 January; the one hour zone moves the clock to 01:00 and
  // adds +01:00. The style has no effect without a formatter hook.
  EXPECT_EQ(mustParse("{t, date, short}").Format("en", {{"t", base::Time::Unix(86400, 0).In(3600)}}),
            "1970-01-02T01:00:00+01:00");
  EXPECT_EQ(mustParse("{e}").Format("en", {{"e", base::Error::New("boom")}}), "boom");
  struct S : Stringer {
    std::string String() const override { return "str"; }
  };
  EXPECT_EQ(mustParse("{s}").Format("en", {{"s", std::make_shared<const S>()}}), "str");
  // Operands carry their fraction digits, so the final zero of 2.50 must survive formatting.
  Operands o{2, 2, 1, 50, 5, 0};
  EXPECT_EQ(mustParse("{o, number}").Format("en", {{"o", o}}), "2.50");
}

TEST(MessageFormat, ArgsAndCases) {
  // Argument a occurs first bare and later as a number, and the typed use decides its reported
  // kind. Names inside nested cases are collected too.
  Message m = mustParse(
      "{a} {b, plural, one {{a, number} {c}} other {{d, select, x {} other {}}}} {b, plural, "
      "=2 {} few {} other {}}");
  std::vector<Arg> want = {{"a", "number"}, {"b", "plural"}, {"c", ""}, {"d", "select"}};
  EXPECT_EQ(m.Args(), want);
  // Cases merges both plurals on b in order of first appearance, listing the repeated "other"
  // once.
  EXPECT_EQ(m.Cases("b"), (std::vector<std::string>{"one", "other", "=2", "few"}));
  EXPECT_EQ(m.Cases("zz"), std::vector<std::string>{});
  EXPECT_EQ(m.String().substr(0, 3), "{a}");
}

TEST(MessageFormat, SyntaxErrors) {
  // Offsets count from zero and often point just past the offending text: in the duplicate case
  // row the second x is at 17 and the error at 18. Input that ends early reports its full length,
  // as 4 for "{app". An unclosed quote is reported at the quote itself.
  struct {
    std::string msg;
    std::string err;
    int64_t offset;
  } cases[] = {
      {"{app", "unclosed argument {app", 4},
      {"{n, plural, one {x}}", "the plural argument \"n\" has no other case", 20},
      {"{n, plural, =a {x} other {y}}", "= is not a number", 13},
      {"{n, plural, =1. {x} other {y}}", "=1. is not a number", 15},
      {"}", "unmatched }", 0},
      {"ab}", "unmatched }", 2},
      {"{}", "an argument has no name", 1},
      {"{01}", "\"01\" is not an argument name", 3},
      {"{a b}", "expected , or } after the argument name \"a\"", 3},
      {"{a,}", "the argument \"a\" has no type", 3},
      {"{a, foo}", "unknown argument type \"foo\" (want number, date, time, plural, "
                   "selectordinal or select)", 7},
      {"{a, number,}", "the number argument \"a\" has an empty style", 11},
      {"{a, number, x", "unclosed style", 13},
      {"{a, number, 'x}", "unclosed quote in a style", 12},
      {"{a, number x}", "unclosed argument {a, number", 11},
      {"{a, plural}", "expected , after plural", 10},
      {"{a, plural, offset: x}", "offset: needs a number", 20},
      {"{a, plural, offset:1234567890123456 other {}}", "offset: needs a number", 35},
      {"{a, plural, other {x}", "unclosed plural argument \"a\"", 21},
      {"{a, plural, lots {x} other {}}", "\"lots\" is not a plural category (zero, one, two, "
                                       "few, many, other)", 16},
      {"{a, select, , other {}}", "expected a case of the select argument \"a\"", 12},
      {"{a, select, x {} x {} other {}}", "the select argument \"a\" has the case x twice", 18},
      {"{a, select, x y}", "expected { after the case x", 14},
      {"{a, select, other {x", "unclosed case other", 20},
  };
  for (const auto& c : cases) {
    auto m = parseMessage(c.msg);
    ASSERT_FALSE(m.ok()) << c.msg;
    // The structured payload is checked as well as the rendered message, because callers can read
    // either one.
    const SyntaxError* e = base::As<SyntaxError>(m.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Err, c.err) << c.msg;
    EXPECT_EQ(e->Offset, c.offset) << c.msg;
    EXPECT_EQ(m.error().Message(), "i18n: " + c.err + " at offset " + std::to_string(c.offset) +
                                       " of " + base::Quote(c.msg));
  }
  // =1 and =1.0 are different keys.
  EXPECT_TRUE(parseMessage("{n, plural, =1 {a} =1.0 {b} other {c}}").ok());
  // A lone 0 is a valid name although 01 is rejected in the table; a leading underscore and
  // non-ASCII letters are accepted.
  EXPECT_TRUE(parseMessage("{0} {_x} {\u00e9t\u00e9}").ok());
}

// Builds depth plurals inside one another around a single #. A level opens two braces, one for the
// argument and one for its case, hence the two closing braces.
std::string nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; i++) s += "{n, plural, other {";
  s += "#";
  for (int i = 0; i < depth; i++) s += "}}";
  return s;
}

// Pins both sides of the limit: 32 levels parse and still format the innermost #, 33 are refused.
TEST(MessageFormat, NestingLimit) {
  auto ok = parseMessage(nested(32));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->Format("en", {{"n", 7}}), "7");
  auto bad = parseMessage(nested(33));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(base::As<SyntaxError>(bad.error())->Err, "arguments nest too deep");
}

TEST(MessageFormat, PseudoLocales) {
  // Literal letters are accented, padding is appended and the whole is bracketed. Argument text
  // such as "Notes" stays unaccented, and a message without literal text gets no padding.
  EXPECT_EQ(mustParse("Save").Format("en-XA"), "[\u0160\u00e5\u1e7d\u00e9 one]");
  EXPECT_EQ(mustParse("Quit {app}").Format("en-XA", {{"app", "Notes"}}),
            "[\u01ea\u00fb\u00ee\u0163 Notes one]");
  EXPECT_EQ(mustParse("").Format("en-XA"), "[]");
  EXPECT_EQ(mustParse("{n, number}").Format("en-XA", {{"n", 1234.5}}), "[1,234.5]");
  // Plural rules follow English for a pseudo-locale.
  EXPECT_EQ(mustParse("{n, plural, one {a} other {b}}").Format("ar-XB", {{"n", 1}}),
            "\u200f\u202ea\u202c\u200f");
  std::string rtl = mustParse("Save As\u2026").Format("ar-XB");
  // Words are wrapped one by one in right-to-left marks and an override, with the space left
  // outside. Argument values get the marks but no override, as the last case shows.
  EXPECT_EQ(rtl, "\u200f\u202eSave\u202c\u200f \u200f\u202eAs\u2026\u202c\u200f");
  EXPECT_EQ(mustParse("Hi {x}").Format("ar-XB", {{"x", "v"}}),
            "\u200f\u202eHi\u202c\u200f \u200fv\u200f");
}

}  // namespace
}  // namespace ruvo::i18n
