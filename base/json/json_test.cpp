/*
 * Tests decoding of JSON text into records, containers and generic values, encoding back to text,
 * and the incremental writer, comparing results and error messages exactly. The record types
 * describe themselves through JsonMembers, whose field list drives both directions, while the enum
 * and the custom type plug in through template specializations. An Error that tests true means
 * failure, so ASSERT_FALSE(Unmarshal(...)) asserts success; calls that return a Result are checked
 * with ok() or read with *. A value reused between calls keeps what earlier input put there, and
 * several tests depend on that.
 */
#include "base/json/escape.h"
#include "base/json/json.h"
#include "base/json/time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "base/utf/utf.h"

namespace base::json {
namespace {

// A small record that the others nest. The defaulted equality lets a test compare a whole Inner at
// once, so a member that should have been left alone is checked together with the one that was
// set.
struct Inner {
  int x = 0;
  std::string s;
  // The order of the fields is the order of output, so a default Inner encodes as {"x":0,"s":""}.
  // The leading name is what type errors print before the member path, as in "Inner.inner.x".
  static constexpr auto JsonMembers() {
    return Fields("Inner", Field("x", &Inner::x), Field("s", &Inner::s));
  }
  bool operator==(const Inner&) const = default;
};

enum class Color { kNone, kRed, kGreen };

}  // namespace

// The unnamed namespace is closed around this specialization because a template may only be
// specialized in a namespace that encloses it. It also has to come before the first use that would
// instantiate EnumNames for Color.
template <>
struct EnumNames<Color> {
  // Maps both ways between enumerators and JSON strings. A string without an entry, such as
  // "blue", is a type error on decoding, and a value without one, such as 9, is an error on
  // encoding. kNone has the empty text, so it is written as "" unless omitempty drops it.
  static constexpr std::pair<Color, std::string_view> kNames[] = {
      {Color::kNone, ""}, {Color::kRed, "red"}, {Color::kGreen, "green"}};
  // Appears in error texts, as in "of type Color" and "Color(9)".
  static constexpr std::string_view kTypeName = "Color";
};

namespace {

// Gathers scalars, containers, optionals, a nested record, raw text and an enum, so that one table
// of inputs can reach all these kinds. No field has an omit option, which makes a default Rec
// encode with its full set of members.
struct Rec {
  std::string name;
  int n = 0;
  int64_t big = 0;
  uint64_t u = 0;
  double f = 0;
  bool flag = false;
  std::vector<int> list;
  // The optional around the list keeps a missing or null list apart from an empty one: nullopt
  // encodes as null and an empty vector as [].
  std::optional<std::vector<std::string>> tags;
  std::optional<int> opt;
  std::map<std::string, int> m;
  Inner inner;
  std::optional<Inner> maybe;
  // Holds the text of a value without interpreting it. Empty bytes encode as null.
  RawMessage raw;
  Color color = Color::kNone;
  static constexpr auto JsonMembers() {
    return Fields("Rec", Field("name", &Rec::name), Field("n", &Rec::n), Field("big", &Rec::big),
                  Field("u", &Rec::u), Field("f", &Rec::f), Field("flag", &Rec::flag),
                  Field("list", &Rec::list), Field("tags", &Rec::tags), Field("opt", &Rec::opt),
                  Field("m", &Rec::m), Field("inner", &Rec::inner), Field("maybe", &Rec::maybe),
                  Field("raw", &Rec::raw), Field("color", &Rec::color));
  }
  bool operator==(const Rec&) const = default;
};

// Nests a record both directly and in a list; the merge test uses the list to see what happens to
// elements that already exist.
struct Outer {
  std::string id;
  Inner in;
  std::vector<Inner> items;
  static constexpr auto JsonMembers() {
    return Fields("Outer", Field("id", &Outer::id), Field("in", &Outer::in),
                  Field("items", &Outer::items));
  }
};

// Two members whose names differ only in case, and names with the letters
// that have non-ASCII case partners.
struct Cased {
  int lower = 0;
  int upper = 0;
  int kind = 0;
  int pos = 0;
  static constexpr auto JsonMembers() {
    // "ab" has to stay ahead of "AB": a key such as "Ab" matches neither exactly and goes to the
    // first field that matches when case is ignored.
    return Fields("Cased", Field("ab", &Cased::lower), Field("AB", &Cased::upper),
                  Field("kind", &Cased::kind), Field("pos", &Cased::pos));
  }
};

// An exact name is preferred and a case-insensitive match is the fallback. In {"aB":1,"AB":2} the
// first key has no exact match and folds to "ab", giving lower = 1, while the second matches "AB"
// exactly, giving upper = 2. The row with "kinds", "kin" and "pos " shows that a prefix or an
// added character is not a match.
TEST(Decode, MemberNames) {
  struct Case {
    std::string in;
    int lower, upper, kind, pos;
  } cases[] = {
      {R"({"ab":1})", 1, 0, 0, 0},
      {R"({"AB":1})", 0, 1, 0, 0},
      {R"({"Ab":1})", 1, 0, 0, 0},  // no exact match: the first folding one
      {R"({"aB":1,"AB":2})", 1, 2, 0, 0},
      {R"({"KIND":3,"PoS":4})", 0, 0, 3, 4},
      {"{\"\xE2\x84\xAAind\":5}", 0, 0, 5, 0},  // KELVIN SIGN folds to k
      {"{\"po\xC5\xBF\":6}", 0, 0, 0, 6},       // LONG S folds to s
      {"{\"\\u212aind\":7}", 0, 0, 7, 0},       // escaped key
      {R"({"kinds":1,"kin":2,"pos ":3})", 0, 0, 0, 0},
      {R"({"kind":1,"kind":2})", 0, 0, 2, 0},  // last wins
  };
  for (const auto& c : cases) {
    // A fresh value for each row, so a zero in the table means that the member was not touched.
    Cased v;
    ASSERT_FALSE(Unmarshal(c.in, v)) << c.in;
    EXPECT_EQ(v.lower, c.lower) << c.in;
    EXPECT_EQ(v.upper, c.upper) << c.in;
    EXPECT_EQ(v.kind, c.kind) << c.in;
    EXPECT_EQ(v.pos, c.pos) << c.in;
  }
}

// Every member that a later null could change first gets a value different from its default;
// otherwise "left alone" and "reset" would look the same.
TEST(Decode, UnknownLeftOutAndNull) {
  Rec r;
  r.name = "keep";
  r.n = 7;
  r.flag = true;
  r.list = {1, 2};
  r.tags = std::vector<std::string>{"t"};
  r.opt = 3;
  r.m = {{"a", 1}};
  r.inner = {5, "s"};
  r.maybe = Inner{1, "m"};
  r.color = Color::kRed;
  // The skipped value contains its own "n" with a string in it. It must not reach r.n, which stays
  // 7, nor raise a type error, and "big" after it must still be read.
  ASSERT_FALSE(Unmarshal(R"({"zzz":{"deep":[1,{"x":[]}],"n":"no"},"big":12})", r));
  EXPECT_EQ(r.name, "keep");
  EXPECT_EQ(r.n, 7);
  EXPECT_EQ(r.big, 12);

  // null leaves scalars, strings and records alone; clears optionals, lists
  // and maps.
  ASSERT_FALSE(Unmarshal(R"({"name":null,"n":null,"flag":null,"inner":null,"color":null,
      "list":null,"tags":null,"opt":null,"m":null,"maybe":null})",
                         r));
  EXPECT_EQ(r.name, "keep");
  EXPECT_EQ(r.n, 7);
  EXPECT_TRUE(r.flag);
  // Null for a record does not reset its members, unlike null for the optional record below, which
  // becomes nullopt.
  EXPECT_EQ(r.inner, (Inner{5, "s"}));
  EXPECT_EQ(r.color, Color::kRed);
  EXPECT_TRUE(r.list.empty());
  EXPECT_FALSE(r.tags.has_value());
  EXPECT_FALSE(r.opt.has_value());
  EXPECT_TRUE(r.m.empty());
  EXPECT_FALSE(r.maybe.has_value());
}

// A missing member and an explicit null both leave tags without a value; only [] creates an empty
// list inside the optional.
TEST(Decode, NullVersusEmptyList) {
  struct Case {
    std::string in;
    bool present;
  } cases[] = {{"{}", false}, {R"({"tags":null})", false}, {R"({"tags":[]})", true}};
  for (const auto& c : cases) {
    Rec r;
    ASSERT_FALSE(Unmarshal(c.in, r));
    EXPECT_EQ(r.tags.has_value(), c.present) << c.in;
    if (r.tags) {
      EXPECT_TRUE(r.tags->empty());
    }
  }
}

TEST(Decode, GoMergeRules) {
  // A record member decoded twice merges; a map keeps earlier keys; a list
  // is decoded into its existing elements and cut to the new length.
  Rec r;
  // Three elements, so that decoding two shows the cut: 9, 9, 9 becomes 1, 2 with no 9 left at the
  // end.
  r.list = {9, 9, 9};
  ASSERT_FALSE(Unmarshal(R"({"inner":{"x":1},"inner":{"s":"a"},"m":{"a":1},"m":{"b":2},
                              "list":[1,2]})",
                         r));
  EXPECT_EQ(r.inner, (Inner{1, "a"}));
  EXPECT_EQ(r.m, (std::map<std::string, int>{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(r.list, (std::vector<int>{1, 2}));

  Outer o;
  // The existing element has x = 1 and s = "keep". The input gives it only x, so it ends as {2,
  // "keep"}, while the second element is new and starts from the defaults, ending as {0, "new"}.
  o.items = {{1, "keep"}};
  ASSERT_FALSE(Unmarshal(R"({"items":[{"x":2},{"s":"new"}]})", o));
  ASSERT_EQ(o.items.size(), 2u);
  EXPECT_EQ(o.items[0], (Inner{2, "keep"}));
  EXPECT_EQ(o.items[1], (Inner{0, "new"}));
}

// Integer members take only plain integer literals in range, so 1.0 and 1e3 are refused although
// their values are whole. The message quotes the literal when the target is numeric but the number
// does not fit, and leaves it out when the target is another kind. For nested members the name is
// that of the innermost record and the path runs from the outermost one: "Inner.inner.x". An
// unsigned member refuses even -0.
TEST(Decode, Numbers) {
  struct Case {
    std::string in;
    std::string err;  // empty: success
  } cases[] = {
      {R"({"n":2147483647})", ""},
      {R"({"n":-2147483648})", ""},
      {R"({"n":-0})", ""},
      {R"({"n":1.0})", "json: cannot unmarshal number 1.0 into Go struct field Rec.n of type int"},
      {R"({"n":1e3})", "json: cannot unmarshal number 1e3 into Go struct field Rec.n of type int"},
      {R"({"n":1.5})", "json: cannot unmarshal number 1.5 into Go struct field Rec.n of type int"},
      {R"({"n":2147483648})",
       "json: cannot unmarshal number 2147483648 into Go struct field Rec.n of type int"},
      {R"({"n":"1"})", "json: cannot unmarshal string into Go struct field Rec.n of type int"},
      {R"({"n":true})", "json: cannot unmarshal bool into Go struct field Rec.n of type int"},
      {R"({"n":{}})", "json: cannot unmarshal object into Go struct field Rec.n of type int"},
      {R"({"n":[1]})", "json: cannot unmarshal array into Go struct field Rec.n of type int"},
      {R"({"big":9223372036854775807})", ""},
      {R"({"big":-9223372036854775808})", ""},
      {R"({"big":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into Go struct field Rec.big of type "
       "int64"},
      {R"({"big":-9223372036854775809})",
       "json: cannot unmarshal number -9223372036854775809 into Go struct field Rec.big of type "
       "int64"},
      {R"({"big":99999999999999999999999})",
       "json: cannot unmarshal number 99999999999999999999999 into Go struct field Rec.big of "
       "type int64"},
      {R"({"u":18446744073709551615})", ""},
      {R"({"u":18446744073709551616})",
       "json: cannot unmarshal number 18446744073709551616 into Go struct field Rec.u of type "
       "uint64"},
      {R"({"u":-1})", "json: cannot unmarshal number -1 into Go struct field Rec.u of type uint64"},
      {R"({"u":-0})", "json: cannot unmarshal number -0 into Go struct field Rec.u of type uint64"},
      {R"({"f":1e308})", ""},
      {R"({"f":1e-400})", ""},
      {R"({"f":1e400})",
       "json: cannot unmarshal number 1e400 into Go struct field Rec.f of type float64"},
      {R"({"f":"1"})", "json: cannot unmarshal string into Go struct field Rec.f of type float64"},
      {R"({"name":1})",
       "json: cannot unmarshal number into Go struct field Rec.name of type string"},
      {R"({"flag":0})", "json: cannot unmarshal number into Go struct field Rec.flag of type bool"},
      {R"({"list":{}})",
       "json: cannot unmarshal object into Go struct field Rec.list of type []int"},
      {R"({"m":[]})",
       "json: cannot unmarshal array into Go struct field Rec.m of type map[string]int"},
      {R"({"inner":"x"})",
       "json: cannot unmarshal string into Go struct field Rec.inner of type Inner"},
      {R"({"inner":{"x":0.5}})",
       "json: cannot unmarshal number 0.5 into Go struct field Inner.inner.x of type int"},
      {R"({"maybe":{"s":false}})",
       "json: cannot unmarshal bool into Go struct field Inner.maybe.s of type string"},
      {R"({"opt":"1"})", "json: cannot unmarshal string into Go struct field Rec.opt of type int"},
      {R"({"color":"blue"})",
       "json: cannot unmarshal string into Go struct field Rec.color of type Color"},
      {R"([])", "json: cannot unmarshal array into Go value of type Rec"},
  };
  for (const auto& c : cases) {
    Rec r;
    Error e = Unmarshal(c.in, r);
    if (c.err.empty()) {
      EXPECT_FALSE(e) << c.in << ": " << e.Message();
    } else {
      EXPECT_EQ(e.Message(), c.err) << c.in;
      // The message alone does not fix the kind of error; callers can also reach the typed error
      // through As, which gives null for another kind.
      ASSERT_NE(As<UnmarshalTypeError>(e), nullptr) << c.in;
    }
  }
  // A float target has its own range. 3.4028235e38 is its largest value, 3.5e38 fails although a
  // double could hold it, and 1e-50 is too small and becomes zero without an error.
  float g = 0;
  ASSERT_FALSE(Unmarshal("3.4028235e38", g));
  EXPECT_EQ(g, std::numeric_limits<float>::max());
  EXPECT_EQ(Unmarshal("3.5e38", g).Message(),
            "json: cannot unmarshal number 3.5e38 into Go value of type float32");
  ASSERT_FALSE(Unmarshal("1e-50", g));
  EXPECT_EQ(g, 0.0f);
  Rec r;
  ASSERT_FALSE(
      Unmarshal(R"({"n":-0,"big":-9223372036854775808,"f":-1e-400,"u":18446744073709551615})", r));
  EXPECT_EQ(r.big, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(r.u, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(r.f, 0.0);
  // Negative zero compares equal to zero, so the comparison above cannot see the sign. -1e-400 is
  // too small for a double and must still keep its minus.
  EXPECT_TRUE(std::signbit(r.f));
}

// Plain decimals take a short way that must round exactly as the general
// parser: every count of digits and place of the point, digits that end in
// ties and long fractions, compared bit for bit.
TEST(Decode, ShortDecimalsRoundAsTheGeneralParser) {
  // A constant seed gives the same sequence on every run, so a failing token can be reproduced.
  std::mt19937_64 rng(11);
  // Chosen tokens for the edges: both zeros, whose sign must survive, runs of 15 digits and
  // slightly more, and 9007199254740993, which is 2^53 + 1 and lies exactly halfway between two
  // doubles.
  std::vector<std::string> toks = {"0", "-0", "0.0", "-0.0", "0.1", "0.3", "1.25",
                                   "999999999999999", "99999999999999.9", "0.000000000000001",
                                   "9007199254740993", "0.1000000000000001", "123456789012345.6",
                                   "1.7976931348623157", "-4.94065645841246544"};
  // Digits may begin or end with zeros, which is fine after the first digit of the whole part and
  // anywhere in the fraction.
  auto digits = [&](size_t n) {
    std::string d;
    for (size_t k = 0; k < n; ++k) d += char('0' + rng() % 10);
    return d;
  };
  for (int i = 0; i < 200000; ++i) {
    // The whole part has up to 16 digits and the fraction up to 17, so tokens range from a lone
    // "0" to 33 digits and fall on both sides of what a double can hold exactly.
    size_t whole = rng() % 17, frac = rng() % 18;  // whole 0: "0"
    std::string t = (rng() & 1) ? "-" : "";
    // JSON forbids leading zeros, so the first digit is drawn from 1 to 9 and only the rest from 0
    // to 9. With whole = 3 and frac = 2 this can give 407.25.
    t += whole ? char('1' + rng() % 9) + digits(whole - 1) : "0";
    if (frac) t += "." + digits(frac);
    toks.push_back(t);
  }
  for (const std::string& t : toks) {
    ASSERT_TRUE(IsNumber(t)) << t;
    // Starts at 1 so that a decode that reports success without storing anything is noticed even
    // for the zero tokens.
    double got = 1;
    ASSERT_FALSE(Unmarshal(t, got)) << t;
    double want = std::strtod(t.c_str(), nullptr);
    // Comparing the bytes tells -0 from 0 and allows no difference in the last bit, which == would
    // miss for the zeros.
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << t << ": " << got << " want " << want;
  }
}

TEST(Decode, TypeErrorKeepsDecodingSyntaxErrorWins) {
  Rec r;
  // Two type errors are in this input, "n" and then "inner.x". The first one is reported, and
  // decoding goes on past both to reach "big".
  Error e = Unmarshal(R"({"n":"x","name":"after","inner":{"x":[1]},"big":5})", r);
  EXPECT_EQ(e.Message(), "json: cannot unmarshal string into Go struct field Rec.n of type int");
  EXPECT_EQ(r.name, "after");  // the rest is still read, as in Go
  EXPECT_EQ(r.big, 5);
  const UnmarshalTypeError* t = As<UnmarshalTypeError>(e);
  ASSERT_NE(t, nullptr);
  // The path and the record name are also kept apart in the error, so a caller need not take the
  // message to pieces.
  EXPECT_EQ(t->field, "n");
  EXPECT_EQ(t->struct_name, "Rec");

  // A syntax error anywhere outranks an earlier type error.
  e = Unmarshal(R"({"n":"x","name":"after",})", r);
  EXPECT_EQ(e.Message(), "invalid character '}' looking for beginning of object key string");
  EXPECT_NE(As<SyntaxError>(e), nullptr);
  // The object itself is complete here; the stray 1 after it still outranks the type error inside.
  e = Unmarshal(R"({"n":"x"} 1)", r);
  EXPECT_EQ(e.Message(), "invalid character '1' after top-level value");
}

// Without an enclosing record the message says "Go value of type int" in place of a field path.
// Lists and maps work as the outermost target just as they do as members.
TEST(Decode, TopLevelTypes) {
  // With optional elements, null becomes nullopt and keeps its place in the list, so the 3 stays
  // at index 2.
  std::vector<std::optional<int>> v;
  ASSERT_FALSE(Unmarshal(" [1, null ,3]\n", v));
  EXPECT_EQ(v, (std::vector<std::optional<int>>{1, std::nullopt, 3}));
  int i = 0;
  EXPECT_EQ(Unmarshal(R"("1")", i).Message(),
            "json: cannot unmarshal string into Go value of type int");
  std::map<std::string, std::vector<Inner>> m;
  ASSERT_FALSE(Unmarshal(R"({"b":[{"x":1}],"a":[]})", m));
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m["b"][0].x, 1);
  // Escaped keys at two levels (the outer key must survive the inner one).
  std::map<std::string, std::map<std::string, int>> mm;
  ASSERT_FALSE(Unmarshal(R"({"outer\u00e9 key long enough to allocate":)"
                         R"({"inner\n key that is also long enough to reallocate":1}})",
                         mm));
  ASSERT_EQ(mm.size(), 1u);
  EXPECT_EQ(mm.begin()->first, "outer\xC3\xA9 key long enough to allocate");
  EXPECT_EQ(mm.begin()->second.begin()->first,
            "inner\n key that is also long enough to reallocate");
  auto d = Decode<Inner>(R"({"x":4})");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->x, 4);
  // The closing brace is missing, so the Result holds an error and no partly filled record.
  EXPECT_FALSE(Decode<Inner>(R"({"x":4)").ok());
}

// Decoding of string literals: escapes, surrogates and invalid UTF-8.
TEST(Decode, Strings) {
  const std::string pad(13, 'p');  // moves bad bytes off 8-byte boundaries
  struct Case {
    std::string in;  // inside the quotes
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {R"(\u00e9\u00E9)", "\xC3\xA9\xC3\xA9"},
      {R"(\u0000)", std::string(1, '\0')},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {R"(\ud83d)", "\xEF\xBF\xBD"},
      {R"(\ude00)", "\xEF\xBF\xBD"},
      {R"(\ud83dx)", "\xEF\xBF\xBDx"},
      {R"(\ud83d\u0041)",
       "\xEF\xBF\xBD"
       "A"},
      {R"(\ud83d\ud83d\ude00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"(\ude00\ud83d)", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xff", "\xEF\xBF\xBD"},
      {"a\xc3", "a\xEF\xBF\xBD"},
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xf4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xe2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xf0\x9f\x98", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xf0\x9f\x98\x80\xe6\x97\xa5\x7f", "\xf0\x9f\x98\x80\xe6\x97\xa5\x7f"},
      {"\xef\xbf\xbd", "\xEF\xBF\xBD"},
      {pad + "\xff" + pad + R"(\n)" + pad, pad + "\xEF\xBF\xBD" + pad + "\n" + pad},
      {pad + "\xc3\xa9" + pad, pad + "\xc3\xa9" + pad},
      // Valid non-ASCII text after an escape, in short and long stretches.
      {R"(\n)" + std::string("r\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC ") + std::string(40, 'x') + "\xF0\x9F\x98\x80",
       "\n" + std::string("r\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC ") + std::string(40, 'x') + "\xF0\x9F\x98\x80"},
      // Long text after the first escape, and stretches of every length
      // between escapes.
      {std::string(100, 'a') + R"(\n)" + std::string(1000, 'b') + R"(\u00e9)" + std::string(17, 'c'),
       std::string(100, 'a') + "\n" + std::string(1000, 'b') + "\xC3\xA9" + std::string(17, 'c')},
      {[] {
         // Stretches of 0 to 89 plain characters follow the escapes. The letter changes with i, so
         // text copied from the wrong stretch shows up, not just a wrong length.
         std::string s;
         for (int i = 0; i < 90; i++) s += R"(\t)" + std::string(size_t(i), char('a' + i % 26));
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 90; i++) s += "\t" + std::string(size_t(i), char('a' + i % 26));
         return s;
       }()},
      // Escaped quotes and backslashes at every place in a 16-byte block,
      // and a string ending in an escaped backslash.
      {[] {
         // The raw literal is four characters, an escaped backslash and then an escaped quote,
         // which decode to two. The growing stretches before it and the two-byte character after
         // it move it through different places in a block.
         std::string s;
         for (int i = 0; i < 40; i++) s += std::string(size_t(i), 'x') + R"(\\\")" + "\xC3\xA9";
         // Ends with an escaped backslash right before the closing quote. A reader that looked
         // only at the byte before the quote would take the quote as escaped and run past the end.
         return s + R"(\\)";
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 40; i++) s += std::string(size_t(i), 'x') + "\\\"\xC3\xA9";
         return s + "\\";
       }()},
      // Escapes of every length across the ends of 64-byte windows.
      {[] {
         std::string s;
         for (int i = 0; i < 140; i++)
           s += std::string(size_t(i % 70), 'w') + R"(\ud83d\ude00\u00e9\\\u2028\/)";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 140; i++)
           s += std::string(size_t(i % 70), 'w') + "\xF0\x9F\x98\x80\xC3\xA9\\\xE2\x80\xA8/";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    // The same literal is decoded in several settings below, since its distance from the end of
    // the input and the state of the target string may lead to different reading paths with the
    // same required result.
    std::string doc = "\"" + c.in + "\"";
    std::string s;
    ASSERT_FALSE(Unmarshal(doc, s)) << doc;
    EXPECT_EQ(s, c.want) << doc;
    // A string that held something longer holds exactly the new text.
    std::string held(5000, '#');
    ASSERT_FALSE(Unmarshal(doc, held)) << doc;
    EXPECT_EQ(held, c.want) << doc;
    // Followed by more input, so that the string is read in whole blocks.
    std::vector<std::string> list;
    ASSERT_FALSE(Unmarshal("[" + doc + ",\"" + std::string(40, 'z') + "\"]", list)) << doc;
    ASSERT_EQ(list.size(), 2u) << doc;
    EXPECT_EQ(list[0], c.want) << doc;
    // Far from the end of input, and twice, so the second reuses the room
    // the first left.
    list.clear();
    std::string far = "[" + doc + "," + doc + ",\"" + std::string(300, 'z') + "\"]";
    ASSERT_FALSE(Unmarshal(far, list)) << doc;
    ASSERT_EQ(list.size(), 3u) << doc;
    EXPECT_EQ(list[0], c.want) << doc;
    EXPECT_EQ(list[1], c.want) << doc;
    // Keys take the same path.
    Value v;
    ASSERT_FALSE(Unmarshal("{" + doc + ":1}", v)) << doc;
    ASSERT_EQ(v.object().size(), 1u);
    EXPECT_EQ(v.object()[0].first, c.want) << doc;
  }
}

// The whole-input UTF-8 check that lets valid text skip the per-byte rules
// agrees with them: every pair of bytes with short tails, the forms at every
// place of a block, and random text.
TEST(Decode, Utf8CheckAgreesWithTheByteRules) {
  // utf::Valid is the reference. The failing text is printed in escaped form because it may not be
  // printable. ASSERT_EQ inside a lambda returns from the lambda only, so the loops carry on after
  // a failure.
  auto check = [](const std::string& s) {
    ASSERT_EQ(detail::ValidUtf8(s), utf::Valid(s)) << testing::PrintToString(s);
  };
  // Thirty bytes put the pair at offsets 30 and 31 and the tail at 32, so a longer sequence is
  // split between two 32-byte blocks.
  const std::string ascii(30, 'a');
  // Runs through all 65536 pairs. The tails add one or two continuation bytes, which can complete
  // three- and four-byte forms, or an "A", which breaks them off.
  for (int a = 0; a < 256; a++)
    for (int b = 0; b < 256; b++)
      for (const char* tail : {"", "\x80", "\x80\xBF", "A"}) {
        // The braces make a string of exactly two bytes, also when one of them is zero.
        std::string seq = {char(a), char(b)};
        check(ascii + seq + tail + ascii);  // across the first block's end
        check(seq + tail);
      }
  // The first five are valid, including the highest code point. The rest are overlong forms, a
  // surrogate, a value above U+10FFFF, a five-byte form, a stray continuation byte, sequences cut
  // short and a byte that never occurs in UTF-8.
  const std::string forms[] = {"\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
                               "\xEF\xBF\xBD", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                               "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\x80", "\xC3",
                               "\xE6\x97", "\xF0\x9F\x98", "\xFF"};
  const std::string wide = "\xE6\x97\xA5";
  for (const std::string& f : forms)
    for (size_t at = 0; at < 140; at++) {
      check(std::string(at, 'x') + f);
      check(std::string(at, 'x') + f + std::string(70, 'y'));
      check(std::string(at, 'x') + f + std::string(300, 'y'));  // then ASCII 128 bytes at once
      std::string pad;
      while (pad.size() < at) pad += wide;
      // Here the text before the form is not ASCII. It grows in steps of three bytes, from 0 to
      // 141, and since 3 has no common factor with the block size, the form still reaches every
      // offset in a 32-byte block. The character after it follows directly on forms that were cut
      // short.
      check(pad + f + wide);
    }
  std::mt19937 rng(5);
  // The first five pieces must stay the valid ones. Two rounds out of three draw only from them
  // and so build valid text; the remaining rounds draw from the whole list. If bad bytes were
  // always mixed in, hardly any long string would be valid.
  const std::string pieces[] = {"a", "\"", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\x80",
                                "\xBF", "\xC2", "\xE0", "\xED", "\xF0", "\xF4", "\xFF"};
  for (int i = 0; i < 20000; i++) {
    std::string s;
    size_t n = rng() % 200;
    while (s.size() < n) s += pieces[rng() % (i % 3 == 0 ? std::size(pieces) : 5)];
    check(s);
  }
}

// Both ways of finding a string's stops (16 and 32 bytes at a time) mark
// exactly the quotes, backslashes and control bytes, at every place.
TEST(Decode, StringStopsMarkQuotesBackslashesAndControlBytes) {
  std::mt19937 rng(3);
  // Chosen for near misses: '!' and '#' are next to the quote, '[' and ']' next to the backslash,
  // and 0x1F and 0x20 are on either side of the control limit. 0x9F and 0xDC are 0x1F and the
  // backslash with the top bit set, so a check that ignores that bit marks them wrongly.
  const unsigned char bytes[] = {'"', '\\', 0x00, 0x1F, 0x20, 0x7F, 0x80, 0xFF, 'a', '!', '#', '[', ']', 0x9F, 0xDC, 0x5C ^ 0x80};
  // Aligned to 64 bytes so that the offsets 1, 31 and 33 really are unaligned reads. The highest
  // offset, 33, plus 64 bytes ends at 97, well within the 128.
  alignas(64) char block[64 + 64];
  for (int round = 0; round < 4000; ++round) {
    for (char& c : block) c = static_cast<char>(bytes[rng() % std::size(bytes)]);
    for (size_t at : {size_t{0}, size_t{1}, size_t{31}, size_t{33}}) {
      // Bit i stands for the byte at offset i, so a quote three bytes in sets bit 3, the value 8.
      uint64_t want = 0;
      for (int i = 0; i < 64; ++i) {
        // Without the unsigned cast, bytes from 0x80 up can be negative where char is signed, and
        // they would then count as control bytes.
        unsigned char c = static_cast<unsigned char>(block[at + size_t(i)]);
        if (c == '"' || c == '\\' || c < 0x20) want |= uint64_t{1} << i;
      }
      // The flag selects between the two ways of scanning; both must give the same 64-bit mask.
      ASSERT_EQ(detail::StringStops(block + at, false), want);
      ASSERT_EQ(detail::StringStops(block + at, true), want);
    }
  }
}

// The same syntax errors from every entry point, with Go's messages.
TEST(Decode, SyntaxErrors) {
  struct Case {
    std::string in;
    // Input that stops between tokens or in plain string text gives "unexpected end". Input that
    // stops inside an escape, a number or a literal is reported as if a space came next: "tru"
    // fails on ' ' where 'e' was expected. A byte from 0x80 up is named by the code point of the
    // same value, so 0xFF is shown as U+00FF, not as part of a UTF-8 sequence.
    std::string err;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {" \n\t", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {R"({"a":)", "unexpected end of JSON input"},
      {R"(["abc)", "unexpected end of JSON input"},
      {R"(["\)", "invalid character ' ' in string escape code"},
      {R"(["\u12)", "invalid character ' ' in \\u hexadecimal character escape"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[,1]", "invalid character ',' looking for beginning of value"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"[1 2]", "invalid character '2' after array element"},
      {"01", "invalid character '1' after top-level value"},
      {"[] x", "invalid character 'x' after top-level value"},
      {"-", "invalid character ' ' in numeric literal"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"[-]", "invalid character ']' in numeric literal"},
      {"1.", "invalid character ' ' after decimal point in numeric literal"},
      {"1.a", "invalid character 'a' after decimal point in numeric literal"},
      {"1e", "invalid character ' ' in exponent of numeric literal"},
      {"1e+", "invalid character ' ' in exponent of numeric literal"},
      {"[1ex]", "invalid character 'x' in exponent of numeric literal"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {"tru", "invalid character ' ' in literal true (expecting 'e')"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"[nul]", "invalid character ']' in literal null (expecting 'l')"},
      {"fals3", "invalid character '3' in literal false (expecting 'e')"},
      {"truex", "invalid character 'x' after top-level value"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {"\"a\n\"", "invalid character '\\n' in string literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\'")", "invalid character '\\'' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {R"("\ud83d\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\xff", "invalid character '\xC3\xBF' looking for beginning of value"},
      {"\xc2\xa0", "invalid character '\xC3\x82' looking for beginning of value"},
      {"\xa0", "invalid character '\\u00a0' looking for beginning of value"},
      {"\x85", "invalid character '\\u0085' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"\\", "invalid character '\\\\' looking for beginning of value"},
      {"\x7f", "invalid character '\\x7f' looking for beginning of value"},
      {"\xad", "invalid character '\\u00ad' looking for beginning of value"},
      {"NaN", "invalid character 'N' looking for beginning of value"},
      // Faults after an escape, with more input after them.
      {R"(["\n\x)" + std::string(40, ' ') + R"("])", "invalid character 'x' in string escape code"},
      {R"(["\n\u12g4)" + std::string(40, ' ') + R"("])",
       "invalid character 'g' in \\u hexadecimal character escape"},
      {R"(["\ud83d\u12g4)" + std::string(40, ' ') + R"("])",
       "invalid character 'g' in \\u hexadecimal character escape"},
      {"[\"\\n" + std::string(20, 'a') + "\tb\"" + std::string(40, ' ') + "]",
       "invalid character '\\t' in string literal"},
      {"[\"" + std::string(20, 'a') + "\\t\x01\"" + std::string(40, ' ') + "]",
       "invalid character '\\x01' in string literal"},
      // The same far from the end of input, after escapes in earlier windows.
      {"[\"" + std::string(70, 'a') + R"(\n)" + std::string(70, 'b') + R"(\u00e9\x)" +
           std::string(200, ' ') + "\"]",
       "invalid character 'x' in string escape code"},
      {"[\"" + std::string(70, 'a') + R"(\n)" + std::string(70, 'b') + R"(\ud83d\u12g4)" +
           std::string(200, ' ') + "\"]",
       "invalid character 'g' in \\u hexadecimal character escape"},
      {"[\"" + std::string(70, 'a') + R"(\t)" + std::string(70, 'b') + "\x1f\"" +
           std::string(200, ' ') + "]",
       "invalid character '\\x1f' in string literal"},
  };
  for (const auto& c : cases) {
    Result<Value> v = Parse(c.in);
    ASSERT_FALSE(v.ok()) << c.in;
    EXPECT_EQ(v.error().Message(), c.err) << "Parse " << c.in;
    const SyntaxError* se = As<SyntaxError>(v.error());
    ASSERT_NE(se, nullptr) << c.in;
    EXPECT_EQ(se->message, c.err);
    EXPECT_FALSE(Valid(c.in)) << c.in;
    RawMessage raw;
    EXPECT_EQ(Unmarshal(c.in, raw).Message(), c.err) << "RawMessage " << c.in;
    std::vector<Rec> recs;  // typed decoding reaches the errors another way
    Error e = Unmarshal(c.in, recs);
    ASSERT_TRUE(e) << c.in;
    // Each input has to fail here too; the text is compared when the failure is a syntax error.
    if (As<SyntaxError>(e)) {
      EXPECT_EQ(e.Message(), c.err) << "records " << c.in;
    }
  }
}

TEST(Decode, DepthLimit) {
  // Gives n opening characters followed by n closing ones, which is well-formed at any depth, so
  // that depth is the only reason for a failure.
  auto nested = [](int n, char open, char close) {
    return std::string(static_cast<size_t>(n), open) + std::string(static_cast<size_t>(n), close);
  };
  const std::string too_deep = "invalid character '[' exceeded max depth";
  // Validation, raw messages and skipped members: Go's limit.
  EXPECT_TRUE(Valid(nested(kMaxDepth, '[', ']')));
  EXPECT_FALSE(Valid(nested(kMaxDepth + 1, '[', ']')));
  RawMessage raw;
  EXPECT_FALSE(Unmarshal(nested(kMaxDepth, '[', ']'), raw));
  EXPECT_EQ(Unmarshal(nested(kMaxDepth + 1, '[', ']'), raw).Message(), too_deep);
  Rec r;
  // The object around "zz" uses one level, which leaves kMaxDepth - 1 for the skipped arrays. One
  // more array reaches the limit's far side.
  EXPECT_FALSE(Unmarshal(R"({"zz":)" + nested(kMaxDepth - 1, '[', ']') + "}", r));
  EXPECT_EQ(Unmarshal(R"({"zz":)" + nested(kMaxDepth, '[', ']') + "}", r).Message(), too_deep);
  std::string objs;
  // The loop includes kMaxDepth, so it opens one object more than allowed; the braces added after
  // it match that count.
  for (int i = 0; i <= kMaxDepth; ++i) objs += "{\"a\":";
  objs += "1" + std::string(kMaxDepth + 1, '}');
  EXPECT_EQ(Unmarshal(objs, raw).Message(), "invalid character '{' exceeded max depth");

  // Decoding into values: the lower limit.
  EXPECT_TRUE(Parse(nested(kMaxDecodeDepth, '[', ']')).ok());
  // Values are built under the smaller limit kMaxDecodeDepth, so text that Valid accepts can still
  // be too deep for Parse.
  EXPECT_EQ(Parse(nested(kMaxDecodeDepth + 1, '[', ']')).error().Message(), too_deep);
  EXPECT_EQ(Parse(objs).error().Message(), "invalid character '{' exceeded max depth");
  std::vector<Value> list;
  // The outer list counts as a level as well, so kMaxDecodeDepth arrays inside it are one too
  // many.
  EXPECT_EQ(Unmarshal("[" + nested(kMaxDecodeDepth, '[', ']') + "]", list).Message(), too_deep);
  // Very deep input that is cut short fails cleanly too.
  EXPECT_EQ(Parse(std::string(200000, '[')).error().Message(), too_deep);
  EXPECT_FALSE(Valid(std::string(200000, '[')));
}

TEST(Decode, RawMessageAndNumber) {
  struct Holder {
    RawMessage a;
    RawMessage b;
    // Null behaves differently here than in b: the plain raw message stores the text "null", while
    // the optional one becomes nullopt.
    std::optional<RawMessage> c;
    Number num;
    static constexpr auto JsonMembers() {
      return Fields("Holder", Field("a", &Holder::a), Field("b", &Holder::b),
                    Field("c", &Holder::c), Field("num", &Holder::num));
    }
  };
  Holder h;
  ASSERT_FALSE(Unmarshal(R"({"a": { "x" : [1, 2.50] } ,"b":null,"c":null,"num":-12.5e3})", h));
  // The raw text keeps the spacing inside the braces, but the spaces between the value and its
  // neighbours are not part of it.
  EXPECT_EQ(h.a.bytes, R"({ "x" : [1, 2.50] })");
  EXPECT_EQ(h.b.bytes, "null");
  EXPECT_FALSE(h.c.has_value());
  EXPECT_EQ(h.num.text, "-12.5e3");
  EXPECT_EQ(*h.num.Float64(), -12500.0);
  // Int64 goes by the spelling, not the value: -12.5e3 equals -12500, yet the point and exponent
  // make it fail.
  EXPECT_FALSE(h.num.Int64().ok());
  // A Number also accepts a quoted string as long as its content is a valid number. "17" is taken,
  // while "1x" fails with an error of its own kind that is not a type error.
  ASSERT_FALSE(Unmarshal(R"({"num":"17"})", h));
  EXPECT_EQ(*h.num.Int64(), 17);
  EXPECT_EQ(Unmarshal(R"({"num":"1x"})", h).Message(),
            R"(json: invalid number literal, trying to unmarshal "\"1x\"" into Number)");
  // Such an error outranks an earlier type error, as in Go.
  EXPECT_EQ(Unmarshal(R"({"num":true,"num":"1x","b":2})", h).Message(),
            R"(json: invalid number literal, trying to unmarshal "\"1x\"" into Number)");
  EXPECT_EQ(Number{"1.5"}.Int64().error().Message(),
            R"(strconv.ParseInt: parsing "1.5": invalid syntax)");
  EXPECT_TRUE(Unmarshal(R"({"num":true})", h));

  // A raw message decodes later like any input.
  Inner in;
  ASSERT_FALSE(Unmarshal(R"({"a":{"x":3,"s":"q"}})", h));
  ASSERT_FALSE(Unmarshal(h.a.bytes, in));
  EXPECT_EQ(in, (Inner{3, "q"}));
}

TEST(Decode, GenericValue) {
  // The key "b" comes twice with different kinds of value. The later one replaces the first as a
  // whole, so the array disappears instead of being merged.
  auto v = Parse(R"( {"b":[1,-2.5e2,"s",true,false,null,{}],"a":{"k":"v"},"b":0,"c":1E2} )");
  ASSERT_TRUE(v.ok()) << v.error().Message();
  ASSERT_TRUE(v->is_object());
  const auto& o = v->object();
  ASSERT_EQ(o.size(), 3u);  // "b" keeps its first place, takes the last value
  EXPECT_EQ(o[0].first, "b");
  EXPECT_EQ(o[0].second.number_text(), "0");
  EXPECT_EQ(o[1].first, "a");
  EXPECT_EQ(v->Find("a")->Find("k")->string(), "v");
  EXPECT_EQ(v->Find("c")->number(), 100.0);
  // The value keeps the source spelling beside the number, and encoding uses that spelling: 1E2 is
  // written back as 1E2 and not as 100.
  EXPECT_EQ(v->Find("c")->number_text(), "1E2");
  EXPECT_EQ(v->Find("zz"), nullptr);
  EXPECT_EQ(*Marshal(*v), R"({"b":0,"a":{"k":"v"},"c":1E2})");

  auto arr = Parse(R"([1,-2.5e2,"s<",true,false,null,{},[]])");
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr->array()[1].number(), -250.0);
  EXPECT_EQ(*Marshal(*arr), R"([1,-2.5e2,"s\u003c",true,false,null,{},[]])");
  // The range is checked while parsing, so a generic value from Parse holds no number that
  // overflows a double.
  EXPECT_EQ(Parse("1e400").error().Message(),
            "json: cannot unmarshal number 1e400 into Go value of type float64");

  // Duplicate keys in a large object.
  std::string big = "{";
  // Writes k0 to k39 with their own numbers. The comma left at the end is needed by the text
  // appended next, which repeats k3 and k39.
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += R"("k3":"again","k39":"last"})";
  auto b = Parse(big);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->object().size(), 40u);
  // The repeated key kept index 3, so replacing a value does not move its member to the end, in
  // large objects as in small ones.
  EXPECT_EQ(b->object()[3].second.string(), "again");
  EXPECT_EQ(b->object()[39].second.string(), "last");

  // Built by hand.
  Value h = Value::MakeObject();
  h.Set("x", Value::Int(-3));
  h.Set("y", Value::Float(0.1));
  // Setting a key again replaces the value in place, which is why "x" is still written first.
  h.Set("x", Value::String("replaced"));
  h.Set("z",
        Value::MakeArray({Value::Bool(true), Value::Null(), Value::Uint(18446744073709551615u)}));
  EXPECT_EQ(*Marshal(h), R"({"x":"replaced","y":0.1,"z":[true,null,18446744073709551615]})");
  // A NaN can be stored in a Value; the failure comes only when it is encoded.
  EXPECT_EQ(Marshal(Value::Float(NAN)).error().Message(), "json: unsupported value: NaN");
  // NumberText checks both syntax and range and gives nothing when either fails: 01 has a leading
  // zero and 1e999 overflows.
  EXPECT_FALSE(Value::NumberText("01").has_value());
  EXPECT_FALSE(Value::NumberText("1e999").has_value());
  EXPECT_EQ(Value::NumberText("-0.5e-3")->number(), -0.0005);
  // Equality compares numbers by value, so 2 equals 2e0 although the texts differ. Member order
  // does count, as the next line shows.
  EXPECT_EQ(*Parse(R"({"a":[1,2]})"), *Parse(R"({"a":[1.0,2e0]})"));
  EXPECT_FALSE(*Parse(R"({"a":1,"b":2})") == *Parse(R"({"b":2,"a":1})"));
}

// Go's encoding of strings (checked against Go itself in the peer test).
TEST(Encode, Strings) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\n\r\t\b\f\x01\x1f\x7f", R"("\n\r\t\u0008\u000c\u0001\u001f)"
                                 "\x7f\""},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"back\\slash /", R"("back\\slash /")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\""},
      {"\xff", R"("\ufffd")"},
      {"a\xc3(b", R"("a\ufffd(b")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"日本語 😀", "\"日本語 😀\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
    EXPECT_EQ(*Marshal(c.in), c.want);
    std::string escaped;
    AppendString(escaped, c.in, HTML::kEscape);
    EXPECT_EQ(escaped, c.want) << c.in;
    // Keeping HTML changes only the escapes of '<', '>' and '&'.
    std::string kept, want = c.want;
    // Turns the expected text into its unescaped form. Each escape is six characters long, and its
    // replacement does not contain the escape, so searching again from the start comes to an end.
    for (auto [from, to] : {std::pair{R"(\u003c)", "<"}, {R"(\u003e)", ">"}, {R"(\u0026)", "&"}})
      for (size_t at; (at = want.find(from)) != std::string::npos;) want.replace(at, 6, to);
    AppendString(kept, c.in, HTML::kKeep);
    EXPECT_EQ(kept, want) << c.in;
  }
}

// The shortest digits that read back to the same value are written. Magnitudes from 1e-6 up to but
// not including 1e21 use plain notation: 1e20 is written out in full, while 1e21 and 9.99e-7 take
// an exponent, without a padding zero.
TEST(Encode, Floats) {
  struct Case {
    double in;
    std::string want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1.5e300, "-1.5e+300"},
      {1e-6, "0.000001"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {1.2345e-10, "1.2345e-10"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(AppendFloat(out, c.in));
    EXPECT_EQ(out, c.want) << c.in;
  }
  // A float is shortened by its own precision. Widened to double first, 0.1f would come out as
  // 0.10000000149011612. The last row is stored as 16777216 because a float cannot hold 16777217.
  struct Case32 {
    float in;
    std::string want;
  } cases32[] = {{0.1f, "0.1"},
                 {1e21f, "1e+21"},
                 {1e-7f, "1e-7"},
                 {3.4028235e38f, "3.4028235e+38"},
                 {16777217.0f, "16777216"}};
  for (const auto& c : cases32) EXPECT_EQ(*Marshal(c.in), c.want) << c.in;

  struct Bad {
    double in;
    std::string msg;
  } bad[] = {{NAN, "json: unsupported value: NaN"},
             {INFINITY, "json: unsupported value: +Inf"},
             {-INFINITY, "json: unsupported value: -Inf"}};
  for (const auto& b : bad) {
    Rec r;
    // The bad number sits in the middle of a record, so this also checks that the failure of one
    // member makes the whole Marshal fail instead of giving partial text.
    r.f = b.in;
    auto out = Marshal(r);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().Message(), b.msg);
    ASSERT_NE(As<UnsupportedValueError>(out.error()), nullptr);
  }
}

// Pairs omitempty with different member types, and omitabsent with one optional list, to pin what
// counts as empty for each.
struct Omit {
  std::string s;
  int i = 0;
  double d = 0;
  bool b = false;
  std::vector<int> v;
  std::map<std::string, int> m;
  std::optional<int> oi;
  std::optional<std::vector<int>> ov;
  // With omitabsent only a missing value is left out. A present empty list is written as [],
  // whereas ov with omitempty drops it.
  std::optional<std::vector<int>> absent_only;
  std::optional<Inner> rec;
  // A record does not count as empty even when its members all have their defaults, so omitempty
  // has no effect here and the member is always written.
  Inner always;
  RawMessage raw;
  Number num;
  Value any;
  Color color = Color::kNone;
  static constexpr auto JsonMembers() {
    return Fields("Omit", Field("s", &Omit::s, omitempty), Field("i", &Omit::i, omitempty),
                  Field("d", &Omit::d, omitempty), Field("b", &Omit::b, omitempty),
                  Field("v", &Omit::v, omitempty), Field("m", &Omit::m, omitempty),
                  Field("oi", &Omit::oi, omitempty), Field("ov", &Omit::ov, omitempty),
                  Field("panes", &Omit::absent_only, omitabsent),
                  Field("rec", &Omit::rec, omitempty), Field("always", &Omit::always, omitempty),
                  Field("raw", &Omit::raw, omitempty), Field("num", &Omit::num, omitempty),
                  Field("any", &Omit::any, omitempty), Field("color", &Omit::color, omitempty));
  }
};

TEST(Encode, OmitEmpty) {
  Omit o;
  EXPECT_EQ(*Marshal(o), R"({"always":{"x":0,"s":""}})");
  o.ov.emplace();  // an empty list is left out like a missing one
  o.absent_only.emplace();
  EXPECT_EQ(*Marshal(o), R"({"panes":[],"always":{"x":0,"s":""}})");
  o.s = "s";
  o.i = -1;
  o.d = 0.5;
  o.b = true;
  o.v = {1};
  // Inserted as z, a but written as a, z, because std::map iterates in key order.
  o.m = {{"z", 1}, {"a", 2}};
  o.oi = 0;  // a present zero is written
  o.ov = std::vector<int>{2};
  o.rec = Inner{};
  o.raw.bytes = R"( { "k" : "<" } )";
  o.num.text = "1e5";
  // False is a value and is written. Only the default Value, as in the first check above, is left
  // out.
  o.any = Value::Bool(false);
  o.color = Color::kGreen;
  EXPECT_EQ(*Marshal(o),
            R"({"s":"s","i":-1,"d":0.5,"b":true,"v":[1],"m":{"a":2,"z":1},"oi":0,"ov":[2],)"
            R"("panes":[],"rec":{"x":0,"s":""},"always":{"x":0,"s":""},"raw":{"k":"\u003c"},)"
            R"("num":1e5,"any":false,"color":"green"})");
}

TEST(Encode, AbsentAndInvalid) {
  Rec r;
  // An empty plain list is [] and an empty map {}, while missing optionals are null.
  EXPECT_EQ(*Marshal(r),
            R"({"name":"","n":0,"big":0,"u":0,"f":0,"flag":false,"list":[],"tags":null,)"
            R"("opt":null,"m":{},"inner":{"x":0,"s":""},"maybe":null,"raw":null,"color":""})");
  // Raw text is checked when it is encoded, so a syntax error inside it comes out of Marshal,
  // wrapped in a message that names the raw type.
  r.raw.bytes = "{bad";
  auto out = Marshal(r);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(),
            "json: error calling MarshalJSON for type json.RawMessage: invalid character 'b' "
            "looking for beginning of object key string");
  // Cleared so that the enum value set next is the only thing in the record that cannot be
  // encoded.
  r.raw.bytes.clear();
  r.color = static_cast<Color>(9);
  EXPECT_EQ(Marshal(r).error().Message(), "json: unsupported value: Color(9)");
  Number bad{"0x1"};
  EXPECT_EQ(Marshal(bad).error().Message(), R"(json: invalid number literal "0x1")");
  // An empty Number is written as 0, while text that is not a JSON number, like the one above, is
  // refused.
  EXPECT_EQ(*Marshal(Number{}), "0");
}

TEST(RoundTrip, Records) {
  Rec r;
  // Mixes an invalid byte with HTML characters, U+2028, wide characters and quotes. The rest comes
  // back unchanged after escaping; the invalid byte returns as U+FFFD, which is why the expected
  // record gets a different name below.
  r.name = "na\xffme <&> \xE2\x80\xA8 日本 \"q\"";
  r.n = -42;
  r.big = std::numeric_limits<int64_t>::min();
  r.u = std::numeric_limits<uint64_t>::max();
  r.f = 1e-300;
  r.flag = true;
  r.list = {1, 2, 3};
  // Present but empty. It has to come back as present, which the optional comparison in Rec's
  // equality checks.
  r.tags = std::vector<std::string>{};
  r.opt = 0;
  r.m = {{"k\x01", 1}, {"", 2}};
  r.inner = {7, "\t"};
  r.maybe = Inner{8, "x"};
  // Already compact and without HTML characters, so encoding leaves the bytes as they are and the
  // whole records can be compared.
  r.raw.bytes = R"({"a":[1,2,{"b":null}]})";
  r.color = Color::kRed;
  auto text = Marshal(r);
  ASSERT_TRUE(text.ok());
  Rec back;
  ASSERT_FALSE(Unmarshal(*text, back)) << *text;
  Rec want = r;
  want.name = "na\xEF\xBF\xBDme <&> \xE2\x80\xA8 日本 \"q\"";
  EXPECT_EQ(back, want);
  auto again = Marshal(back);  // the replacement character is now valid text
  EXPECT_EQ(*Marshal(*Decode<Rec>(*again)), *again);

  std::vector<double> floats = {0.1, -2.5e-8, 1e21, 123456.789, 5e-324, 1.7976931348623157e308};
  auto ft = Marshal(floats);
  ASSERT_TRUE(ft.ok());
  std::vector<double> fb;
  ASSERT_FALSE(Unmarshal(*ft, fb));
  // Exact comparison is right here: the digits written are enough to read back the very same
  // double.
  EXPECT_EQ(fb, floats);
}

// The writer puts in the commas and colons itself; the caller keeps to the order of Key before a
// value in an object and closes what was opened. Keys and strings are escaped like those from
// Marshal, and Raw text is compacted and escaped.
TEST(Writer, Compact) {
  Writer w;
  w.BeginObject();
  w.Key("a<");
  w.BeginArray();
  w.Int(-1);
  w.Uint(2);
  w.Float(0.5);
  w.Bool(true);
  w.Null();
  w.String("\xff");
  w.EndArray();
  w.Key("raw");
  w.Raw(" [ 1 , \"&\" ] ");
  w.Key("rec");
  w.Encode(Inner{1, "s"});
  w.Key("v");
  w.Any(*Parse(R"({"x": 1})"));
  w.Key("e");
  w.BeginObject();
  w.EndObject();
  w.EndObject();
  // Finish is called on an rvalue and uses up the writer, so w is not touched again afterwards.
  auto out = std::move(w).Finish();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out,
            R"({"a\u003c":[-1,2,0.5,true,null,"\ufffd"],"raw":[1,"\u0026"],"rec":{"x":1,"s":"s"},)"
            R"("v":{"x":1},"e":{}})");
  Writer bad;
  bad.BeginArray();
  // The failed number does not stop the calls that follow. The writer remembers the error and
  // Finish reports it, so one check at the end is enough.
  bad.Float(INFINITY);
  bad.EndArray();
  EXPECT_FALSE(std::move(bad).Finish().ok());

  // Compacting removes spaces only between tokens, keeping the one in "x y", and by default leaves
  // '<' and U+2028 unescaped.
  EXPECT_EQ(*Compact(" { \"a\" : [ 1 , \"x y\" , \"<\xE2\x80\xA8\" ] } "),
            "{\"a\":[1,\"x y\",\"<\xE2\x80\xA8\"]}");
  // The second argument turns on HTML escaping. The escaped quote before '<' must not end the
  // string, or the '<' would be taken as lying outside it.
  EXPECT_EQ(*Compact(R"(["\"<"])", true), R"(["\"\u003c"])");
  EXPECT_FALSE(Compact("[1,]").ok());
}

TEST(Writer, Indent) {
  Inner in{1, "s"};
  EXPECT_EQ(*MarshalIndent(in, "", "  "), "{\n  \"x\": 1,\n  \"s\": \"s\"\n}");
  std::map<std::string, std::vector<int>> m = {{"b", {}}, {"a", {1, 2}}};
  // Lines after the first start with the prefix, followed by one indent for each level: the number
  // 1 is two levels deep and gets "#" and two spaces. An empty list stays on one line.
  EXPECT_EQ(*MarshalIndent(m, "#", " "), "{\n# \"a\": [\n#  1,\n#  2\n# ],\n# \"b\": []\n#}");
  // Punctuation inside the string does not break lines. The space before the value is dropped, but
  // the one after it is kept, so the result ends in "} ".
  EXPECT_EQ(*Indent(R"( {"k" : "a,b:{[\"]}" , "e":{}} )", "", "\t"),
            "{\n\t\"k\": \"a,b:{[\\\"]}\",\n\t\"e\": {}\n} ");
  EXPECT_EQ(Indent("{", "", " ").error().Message(), "unexpected end of JSON input");
}

struct Empty {
  // With no Field to deduce the record type from, it has to be given as an explicit template
  // argument.
  static constexpr auto JsonMembers() { return Fields<Empty>("Empty"); }
};

TEST(Decode, EmptyRecord) {
  Empty e;
  EXPECT_FALSE(Unmarshal(R"({"a":[1,{"b":2}],"c":null})", e));
  EXPECT_EQ(Unmarshal("1", e).Message(), "json: cannot unmarshal number into Go value of type Empty");
  EXPECT_EQ(*Marshal(e), "{}");
  EXPECT_EQ(*Marshal(std::vector<Empty>(2)), "[{},{}]");
}

// A recursive record, like a workspace tree.
struct Node {
  std::string name;
  // A vector may be declared with a type that is still incomplete, which is what allows Node to
  // contain lists of itself.
  std::vector<Node> kids;
  std::optional<std::vector<Node>> panes;
  static constexpr auto JsonMembers() {
    return Fields("Node", Field("name", &Node::name), Field("kids", &Node::kids, omitempty),
                  Field("panes", &Node::panes, omitabsent));
  }
};

TEST(Decode, RecursiveRecords) {
  Node n;
  ASSERT_FALSE(Unmarshal(
      R"({"name":"root","kids":[{"name":"a","panes":[]},{"name":"b","kids":[{"name":"c"}]}]})",
      n));
  ASSERT_EQ(n.kids.size(), 2u);
  EXPECT_TRUE(n.kids[0].panes.has_value());
  EXPECT_EQ(n.kids[1].kids[0].name, "c");
  EXPECT_EQ(*Marshal(n),
            R"({"name":"root","kids":[{"name":"a","panes":[]},{"name":"b","kids":[{"name":"c"}]}]})");
  // The path names the members passed through, without list indices, so it does not tell which
  // child failed.
  EXPECT_EQ(Unmarshal(R"({"kids":[{"kids":[{"name":5}]}]})", n).Message(),
            "json: cannot unmarshal number into Go struct field Node.kids.kids.name of type string");
  // Deep trees stop at the decoding depth limit instead of exhausting the stack.
  std::string deep;
  // Each round opens an object and an array, which makes 10000 levels in all.
  for (int i = 0; i < 5000; ++i) deep += R"({"kids":[)";
  deep += std::string(5000, ']') + "}";  // malformed on purpose: never reached
  EXPECT_EQ(Unmarshal(deep, n).Message(), "invalid character '{' exceeded max depth");
}

// A type with its own codec (a time held as seconds, written as a string).
struct Stamp {
  int64_t seconds = 0;
  bool operator==(const Stamp&) const = default;
};

}  // namespace

// Has to come before the code that first encodes or decodes a Stamp, or the general codec would
// already have been chosen for it.
template <>
struct Codec<Stamp> {
  static constexpr std::string_view kTypeName = "time.Time";
  // Returns false when the string cannot be read. A string with bad content is recorded through
  // Fail but returns true, because its text has been consumed and the input after it can still be
  // decoded. Null leaves v as it was.
  static bool Decode(Decoder& d, Stamp& v) {
    if (d.Peek() != '"') {
      if (d.Peek() == 'n' && d.ConsumeNull()) return true;
      return d.Mismatch(kTypeName);
    }
    std::string s;
    if (!d.ReadString(s)) return false;
    // The length test comes first so that s[0] exists and at least one character is left for the
    // number. "T12" passes "12" to the parser and stores 12, while "x" is rejected by its length.
    if (s.size() < 2 || s[0] != 'T' ||
        !detail::ParseInteger(std::string_view(s).substr(1), v.seconds))
      d.Fail(Error::New("parsing time \"" + s + "\""));
    return true;
  }
  static void Encode(Encoder& e, const Stamp& v) {
    // AppendString supplies the surrounding quotes, so 12 is appended to the output as "T12" in
    // quotes.
    AppendString(e.out, "T" + std::to_string(v.seconds));
  }
  // Consulted for omitempty: a Stamp of zero seconds is left out as a member, but is still written
  // as "T0" when it is a list element.
  static bool IsEmpty(const Stamp& v) { return v.seconds == 0; }
};

namespace {

struct Event {
  Stamp at;
  std::vector<Stamp> more;
  static constexpr auto JsonMembers() {
    return Fields("Event", Field("at", &Event::at, omitempty), Field("more", &Event::more));
  }
};

TEST(Codec, CustomType) {
  Event e;
  EXPECT_EQ(*Marshal(e), R"({"more":[]})");
  // "AT" reaches the member "at" through the case-insensitive match, so names behave the same for
  // types with their own codec. The null element leaves a new Stamp at its default of zero.
  ASSERT_FALSE(Unmarshal(R"({"AT":"T12","more":["T1",null]})", e));
  EXPECT_EQ(e.at.seconds, 12);
  ASSERT_EQ(e.more.size(), 2u);
  EXPECT_EQ(*Marshal(e), R"({"at":"T12","more":["T1","T0"]})");
  EXPECT_EQ(Unmarshal(R"({"at":"x"})", e).Message(), "parsing time \"x\"");
  EXPECT_EQ(Unmarshal(R"({"at":5})", e).Message(),
            "json: cannot unmarshal number into Go struct field Event.at of type time.Time");
  // The optional adds nothing to the name; the list adds "[]" before the name from the codec.
  EXPECT_EQ(TypeName<std::vector<std::optional<Stamp>>>(), "[]time.Time");
}


struct Stamped {
  base::Time at;
  // Tests omitzero on a time. The member before it has no option, so its zero value is written as
  // a date in year 1.
  base::Time zero_skipped;
  std::optional<base::Time> maybe;
  int n = 0;
  static constexpr auto JsonMembers() {
    return Fields("Stamped", Field("at", &Stamped::at),
                  Field("zero", &Stamped::zero_skipped, omitzero),
                  Field("maybe", &Stamped::maybe, omitzero), Field("n", &Stamped::n, omitzero));
  }
};

TEST(Codec, Time) {
  Stamped s;
  EXPECT_EQ(*Marshal(s), R"({"at":"0001-01-01T00:00:00Z"})");
  // 08:10:05 at +01:00 is 07:10:05 UTC, which gives the Unix seconds below. The offset is kept for
  // output, and the fraction .120 is written back as .12 without its trailing zero.
  ASSERT_FALSE(Unmarshal(R"({"at":"2026-12-14T08:10:05.120+01:00","zero":null,"n":0})", s));
  EXPECT_EQ(s.at.Unix(), 1797232205);
  EXPECT_EQ(s.at.Nanosecond(), 120000000);
  EXPECT_EQ(s.at.Offset(), 3600);
  EXPECT_TRUE(s.zero_skipped.IsZero());
  EXPECT_EQ(*Marshal(s), R"({"at":"2026-12-14T08:10:05.12+01:00"})");
  // Five nanoseconds need all nine fraction digits. The conversion to UTC makes the text end in Z
  // whatever the local time zone is.
  s.maybe = base::Time::Unix(0, 5).UTC();
  s.n = -1;
  EXPECT_EQ(*Marshal(s),
            R"({"at":"2026-12-14T08:10:05.12+01:00","maybe":"1970-01-01T00:00:00.000000005Z",)"
            R"("n":-1})");

  base::Time before = s.at;
  ASSERT_FALSE(Unmarshal(R"({"at":null})", s));
  EXPECT_EQ(s.at, before);
  // A number is handed to the time parser as raw text, so the failure is a parsing error about a
  // missing quote and not a type mismatch like the one Stamp reports.
  EXPECT_EQ(Unmarshal(R"({"at":5})", s).Message(),
            R"(parsing time "5" as "\"2006-01-02T15:04:05Z07:00\"": cannot parse "5" as "\"")");
  Error e = Unmarshal(R"({"n":"x","at":"yesterday"})", s);  // outranks the type error
  // Searching backwards from position 0 can only match at the start, so this pins the beginning of
  // the message and leaves the rest open.
  EXPECT_EQ(e.Message().rfind("parsing time \"yesterday\"", 0), 0u) << e.Message();
  EXPECT_TRUE(Unmarshal(R"({"at":"2026-12-14T08:10:05\u002b01:00"})", s));  // raw text, as Go

  // The format has four digits for the year, so encoding refuses a later year instead of writing
  // text that would not read back.
  s.at = base::Time::Unix(253402300800, 0);  // year 10000
  EXPECT_EQ(Marshal(s).error().Message(),
            "json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year outside "
            "of range [0,9999]");
}

}  // namespace
}  // namespace base::json
