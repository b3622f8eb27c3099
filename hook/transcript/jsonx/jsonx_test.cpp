/*
 * Decodes, edits and writes small JSON values and compares the results with literal expected text,
 * without needing an outside program. Decoding cases mostly run text through Decode and then
 * Stringify, so key order, number form and string repair show up in one output string. Other tests
 * build values directly to reach kinds that decoding does not produce, such as exact integers,
 * number texts and records. Small record types beside the tests drive the record codec in both
 * directions: a record held by a value, and values held as fields of a record. Each test makes its
 * own data, so their order does not matter.
 */
#include "hook/transcript/jsonx/jsonx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace hook::transcript::jsonx {
namespace {

// Turns a failure in either step into text with a prefix, so a table case that breaks shows its
// cause in the comparison instead of stopping the loop.
std::string RoundTrip(std::string_view text) {
  base::Result<Value> v = Decode(text);
  if (!v.ok()) return "error: " + v.error().Message();
  base::Result<std::string> s = Stringify(*v);
  if (!s.ok()) return "error: " + s.error().Message();
  return *s;
}

// In the first case "2" comes before "10" because index keys sort as numbers, not as bytes. In the
// second, "a" keeps its first place but takes the later value 3.
TEST(Decode, KeyOrderAndDuplicates) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"b":1,"a":2,"10":3,"2":4})", R"({"2":4,"10":3,"b":1,"a":2})"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"x":1,"01":2,"-1":3,"4294967295":4,"4294967294":5,"0":6})",
       R"({"0":6,"4294967294":5,"x":1,"01":2,"-1":3,"4294967295":4})"},
      {R"({"":1,"1.0":2,"+1":3,"1":4})", R"({"1":4,"":1,"1.0":2,"+1":3})"},
      {R"([{"z":[{"9":1,"8":2}]},{}])", R"([{"z":[{"8":2,"9":1}]},{}])"},
      {" [1,2]   \n", "[1,2]"},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundTrip(c.in), c.want) << c.in;
}

// "01" counts as trailing data because 0 is already a complete number and the 1 is left over.
// Numbers too large for a double fail instead of turning into infinity.
TEST(Decode, Errors) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"[1,2] 3", "jsonx: trailing data after JSON value"},
      {"{} {}", "jsonx: trailing data after JSON value"},
      {"1 x", "jsonx: trailing data after JSON value"},
      {"1e400", "strconv.ParseFloat: parsing \"1e400\": value out of range"},
      {"[1, -1e400]", "strconv.ParseFloat: parsing \"-1e400\": value out of range"},
      // The end of input between tokens, and inside one.
      {"", "EOF"},
      {"   ", "EOF"},
      {"[1,", "EOF"},
      {"[1", "EOF"},
      {"{\"a\"", "EOF"},
      {"{\"a\":[true ", "EOF"},
      {"\"abc", "unexpected EOF"},
      {"[\"a\\", "unexpected EOF"},
      {"[\"a\\\"", "unexpected EOF"},
      {"[tru", "unexpected EOF"},
      {"[1.5e", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"nul", "unexpected EOF"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"[nulx]", "invalid character 'x' in literal null (expecting 'l')"},
      {"01", "jsonx: trailing data after JSON value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
  };
  for (const Case& c : cases) {
    base::Result<Value> v = Decode(c.in);
    ASSERT_FALSE(v.ok()) << c.in;
    EXPECT_EQ(v.error().Message(), c.want) << c.in;
  }
}

TEST(Decode, NumbersAndStrings) {
  // The nearest double is 12345678901234567168; its shortest distinguishing digits are
  // 12345678901234567, and the remaining places are filled with zeros.
  EXPECT_EQ(RoundTrip("12345678901234567890"), "12345678901234567000");
  EXPECT_EQ(RoundTrip("1e-400"), "0");
  EXPECT_EQ(RoundTrip("-0"), "0");
  EXPECT_EQ(RoundTrip("[0.1,1E21,1e-7,-5e-324]"), "[0.1,1e+21,1e-7,-5e-324]");
  // The stray byte 0xFF is not valid UTF-8 and becomes U+FFFD (EF BF BD), while the two surrogate
  // escapes join into one four-byte character.
  base::Result<Value> v = Decode("\"a\xff\\u00e9\\ud83d\\ude00\"");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v->string_if(), "a\xEF\xBF\xBD\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(Decode, MutatedTextDecodesOrFailsAndStringifyIsStable) {
  // Byte mutations of a realistic document either fail to decode or give a
  // value whose JSON.stringify text decodes back to the same text.
  const std::string doc =
      R"({"b":[1,-0.5e3,"x\"y\u00e9\ud83d\ude00",{"2":null,"1":true,"k":[]}],"a":{"":1e21},)"
      R"("10":"\u2028<&>\t","01":12345678901234567890})";
  // Mostly structural characters, plus 0xC3, which starts a two-byte UTF-8 sequence and so leaves
  // broken text inside a string.
  const char subs[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', 'e', '-', ' ', '\xc3', 'u'};
  int decoded = 0;
  for (size_t i = 0; i < doc.size(); ++i)
    for (char c : subs) {
      std::string m = doc;
      m[i] = c;
      base::Result<Value> v = Decode(m);
      if (!v.ok()) continue;
      ++decoded;
      base::Result<std::string> s = Stringify(*v);
      ASSERT_TRUE(s.ok()) << m;
      base::Result<Value> again = Decode(*s);
      ASSERT_TRUE(again.ok()) << m << " -> " << *s;
      // Compared with the first output and not with m, because the first pass may reorder keys,
      // merge repeated ones and replace bad bytes. After that the text must no longer change.
      EXPECT_EQ(Stringify(*again).value(), *s) << m;
    }
  // Guards against a loop that passes only because nearly every mutation failed to decode.
  EXPECT_GT(decoded, 50);
}

TEST(Stringify, Scalars) {
  // JSON has no form for NaN or the infinities, so Stringify writes null for them and does not
  // fail.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The number kinds differ on purpose: 9007199254740993 keeps its digits as Int but rounds to
  // 9007199254740992 as Int64. In the broken string, C3 gives one replacement character and the
  // "(" after it survives, while the encoded surrogate ED A0 80 gives three, one for each byte.
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {Value(), "null"},
      {Value(true), "true"},
      {Value(List{Value(nan)}), "[null]"},
      {Value(List{Value(inf), Value(-inf)}), "[null,null]"},
      {Value(-0.0), "0"},
      {Value(1e21), "1e+21"},
      {Value(0.0000001), "1e-7"},
      {Value(0.000001), "0.000001"},
      {Value(1e20), "100000000000000000000"},
      {Value(0.1 + 0.2), "0.30000000000000004"},
      {Value(123e-20), "1.23e-18"},
      {Value(Int{9007199254740993}), "9007199254740993"},
      {Value(Int64{9007199254740993}), "9007199254740992"},
      {Value(Float32{0.1f}), "0.10000000149011612"},
      {Value(NumberText{"1e3"}), "1000"},
      {Value(NumberText{"-0.50"}), "-0.5"},
      {Value(std::string("\t\n\x01\x1f\"\\\b\f\r")), R"("\t\n\u0001\u001f\"\\\b\f\r")"},
      {Value("<>&\x7f\u2028\u2029é"), "\"<>&\x7f\u2028\u2029é\""},
      {Value(std::string("a\xc3\x28z\xed\xa0\x80")), "\"a\xEF\xBF\xBD(z\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {Value(ListPtr()), "null"},
      {Value(List{}), "[]"},
      {Value(ObjectPtr()), "null"},
      {Value(std::make_shared<Object>()), "{}"},
      {Value(TablePtr()), "null"},
      {Value(Table{{"b", 1}, {"a", 2}, {"10", 3}, {"2", 4}, {"B", 5}}),
       R"({"2":4,"10":3,"B":5,"a":2,"b":1})"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> s = Stringify(c.v);
    ASSERT_TRUE(s.ok()) << c.want;
    EXPECT_EQ(*s, c.want);
  }
}

// A string is the same value at any length: long ones are held shared and
// copies see the same text; equality, kind and writing do not depend on how
// a string is held.
TEST(Value, StringsOfAnyLength) {
  // The lengths sit on both sides of the limit. SetString tests with >=, so a string of exactly
  // 128 bytes is already shared and one of 127 is held in place.
  const size_t share = Value::kShareStringsFrom;
  for (size_t n : {size_t{0}, size_t{1}, share - 1, share, share + 1, size_t{100000}}) {
    SCOPED_TRACE(n);
    const std::string text(n, 'a');
    const Value a(text);
    const Value b = a;
    // Built separately from a, so a long text lives in another buffer and equality has to compare
    // the characters, not the pointers.
    const Value c{std::string_view(text)};
    EXPECT_EQ(a.kind(), Value::Kind::kString);
    ASSERT_NE(a.string_if(), nullptr);
    EXPECT_EQ(*a.string_if(), text);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == c);
    // At 127 bytes the added letter reaches the limit, so this compares a string held in place
    // with a shared one.
    EXPECT_FALSE(a == Value(text + "b"));
    EXPECT_FALSE(a == Value(Int{0}));
    // string_if returns the address of the held string. Copies of a short value each own a string,
    // so the addresses differ; copies of a long one point to the same string.
    EXPECT_EQ(b.string_if() == a.string_if(), n >= share) << "copies share exactly the long strings";
    EXPECT_EQ(Stringify(a).value(), "\"" + text + "\"");
  }
}

// A number text is not checked when the value is built; conversion happens while writing, and one
// bad element makes the whole list fail.
TEST(Stringify, NumberTextErrors) {
  base::Result<std::string> s = Stringify(Value(List{Value(1), Value(NumberText{"abc"})}));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "strconv.ParseFloat: parsing \"abc\": invalid syntax");
  s = Stringify(Value(NumberText{"1e999"}));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "strconv.ParseFloat: parsing \"1e999\": value out of range");
}

// JsonMembers tells the record codec which names map to which fields. With omitempty an unset
// score is left out, as in the second record below.
struct Inner {
  std::string name;
  std::optional<double> score;
  static constexpr auto JsonMembers() {
    return base::json::Fields("Inner", base::json::Field("name", &Inner::name),
                              base::json::Field("score", &Inner::score, base::json::omitempty));
  }
};

struct Bad {
  double x = std::numeric_limits<double>::quiet_NaN();
  static constexpr auto JsonMembers() {
    return base::json::Fields("Bad", base::json::Field("x", &Bad::x));
  }
};

TEST(Stringify, Records) {
  base::Result<std::string> s =
      Stringify(Value(List{Value::Record(Inner{"<a>", 1e21}), Value::Record(Inner{"b", {}})}));
  ASSERT_TRUE(s.ok());
  // The codec escapes < and >; re-reading undoes it, and JSON.stringify
  // writes them plainly.
  EXPECT_EQ(*s, R"([{"name":"<a>","score":1e+21},{"name":"b"}])");

  // The holder itself exists but its pointer is null, and RecordOf writes null for that.
  s = Stringify(Value::RecordRef(std::shared_ptr<const Inner>()));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, "null");

  s = Stringify(Value::Record(Bad{}));
  ASSERT_FALSE(s.ok());
  // This failure arises while the codec writes the record, so its message arrives without a jsonx
  // prefix.
  EXPECT_EQ(s.error().Message(), "json: unsupported value: NaN");

  // A raw message that the codec writes as given but that cannot be read back.
  s = Stringify(Value::Record(base::json::Number{"1e400"}));
  ASSERT_FALSE(s.ok());
  // Here writing succeeds and reading the text back fails, so the message gains a prefix with the
  // record's type name.
  EXPECT_EQ(s.error().Message(),
            "jsonx: re-decoding json.Number: strconv.ParseFloat: parsing \"1e400\": value out "
            "of range");
}

// Three members stay below kIndexFrom, so this covers the direct search; the next test covers the
// index.
TEST(Object, SetGetDelete) {
  Object o;
  EXPECT_EQ(o.Len(), 0u);
  EXPECT_EQ(o.Get("a"), nullptr);
  o.Set("a", 1);
  o.Set("b", 2);
  o.Set("c", 3);
  o.Set("a", 4);  // keeps its place
  EXPECT_EQ(o.Keys(), (std::vector<std::string>{"a", "b", "c"}));
  // Removing the first member shifts "b" and "c" forward, and both must still be found. Deleting a
  // missing key changes nothing.
  o.Delete("a");
  o.Delete("missing");
  EXPECT_EQ(o.Keys(), (std::vector<std::string>{"b", "c"}));
  ASSERT_NE(o.Get("b"), nullptr);
  ASSERT_NE(o.Get("c"), nullptr);
  EXPECT_EQ(*o.Get("c"), Value(3));
  EXPECT_EQ(o.Get("a"), nullptr);
}

TEST(Object, LargeObjectKeepsIndexConsistent) {
  // Enough members to use the index; delete from the front and the middle
  // and check every remaining key still finds its own value.
  Object o;
  for (int i = 0; i < 40; ++i) o.Set("k" + std::to_string(i), i);
  // Takes out the first, the last and some middle members. Each removal moves the later members,
  // so the stored positions must move with them or Get returns a neighbour's value.
  for (int i : {0, 17, 5, 39, 20}) o.Delete("k" + std::to_string(i));
  o.Set("k5", 500);  // re-added at the end
  // 40 members less 5 deleted, plus "k5" added again, gives 36.
  EXPECT_EQ(o.Len(), 36u);
  for (int i = 0; i < 40; ++i) {
    std::string k = "k" + std::to_string(i);
    const Value* v = o.Get(k);
    if (i == 0 || i == 17 || i == 39 || i == 20) {
      EXPECT_EQ(v, nullptr) << k;
      continue;
    }
    ASSERT_NE(v, nullptr) << k;
    EXPECT_EQ(*v, Value(i == 5 ? 500 : i)) << k;
  }
  EXPECT_EQ(o.Members().back().Key, "k5");
  // Shrinking below the index size keeps lookups working.
  for (int i = 1; i < 40; ++i) o.Delete("k" + std::to_string(i));
  EXPECT_EQ(o.Len(), 0u);
  // A leftover index entry from the emptied object would show up here as a wrong or missing
  // lookup.
  o.Set("z", 1);
  EXPECT_NE(o.Get("z"), nullptr);
}

TEST(Object, CloneSharesValuesNotMembers) {
  auto o = std::make_shared<Object>();
  auto inner = std::make_shared<List>(List{1});
  o->Set("l", Value(inner));
  ObjectPtr c = Clone(o);
  c->Set("x", 2);
  c->Delete("l");
  EXPECT_EQ(o->Keys(), (std::vector<std::string>{"l"}));
  EXPECT_EQ(c->Keys(), (std::vector<std::string>{"x"}));
  // The value holds the pointer it was given, so the object refers to the caller's own list, not
  // to a copy.
  EXPECT_EQ(o->Get("l")->list_ptr_if()->get(), inner.get());
  ObjectPtr fresh = Clone(ObjectPtr());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->Len(), 0u);
  EXPECT_EQ(Len(ObjectPtr()), 0u);
  EXPECT_EQ(Get(ObjectPtr(), "a"), nullptr);
}

TEST(Object, MarshalAndUnmarshal) {
  Object o;
  o.Set("keep", 1);
  base::Error err = o.UnmarshalJSON("[1]");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "jsonx: not a JSON object");
  // Both failures, a value of the wrong type and text cut short, must leave the old members in
  // place.
  EXPECT_EQ(o.Keys(), (std::vector<std::string>{"keep"}));
  err = o.UnmarshalJSON("{\"a\":");
  ASSERT_TRUE(err);
  EXPECT_EQ(o.Keys(), (std::vector<std::string>{"keep"}));
  // An Error tests false on success. The new members replace the old ones entirely, so "keep" is
  // gone afterwards.
  ASSERT_FALSE(o.UnmarshalJSON(R"({"b":[1,{"y":1,"x":2}],"1":null})"));
  EXPECT_EQ(o.Keys(), (std::vector<std::string>{"1", "b"}));
  EXPECT_EQ(o.MarshalJSON().value(), R"({"1":null,"b":[1,{"y":1,"x":2}]})");
}

TEST(Entries, ObjectsTablesAndOthers) {
  Value obj = Decode(R"({"b":1,"3":2,"a":3})").value();
  std::vector<Member> e = Entries(obj);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].Key, "3");
  EXPECT_EQ(e[1].Key, "b");
  EXPECT_EQ(e[2].Key, "a");
  // Decoded numbers are doubles and equality requires the same kind, so the expected values are
  // written 2.0 and not 2.
  EXPECT_EQ(Values(obj), (std::vector<Value>{2.0, 1.0, 3.0}));

  Value table(Table{{"b", 1}, {"a", 2}, {"20", 3}, {"3", 4}});
  std::vector<std::string> keys;
  for (const Member& m : Entries(table)) keys.push_back(m.Key);
  // Byte order alone would put "20" before "3"; index keys are compared as numbers and moved to
  // the front.
  EXPECT_EQ(keys, (std::vector<std::string>{"3", "20", "a", "b"}));

  EXPECT_TRUE(Entries(Value(List{1})).empty());
  EXPECT_TRUE(Entries(Value("x")).empty());
  EXPECT_TRUE(Entries(Value(ObjectPtr())).empty());
}

TEST(Plain, ObjectsBecomeTables) {
  Value v = Decode(R"([{"b":{"c":[{"d":1}]},"a":2},3])").value();
  Value p = Plain(v);
  const List* l = p.list();
  ASSERT_NE(l, nullptr);
  EXPECT_NE(l, v.list());  // a new list
  const Table* t = (*l)[0].table();
  ASSERT_NE(t, nullptr);
  const Table* b = t->at("b").table();
  ASSERT_NE(b, nullptr);
  const Table* d = (*b->at("c").list())[0].table();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->at("d"), Value(1.0));
  EXPECT_EQ((*l)[1], Value(3.0));
  // The result has kind kNull, whereas the argument had kind kObject with a null pointer inside.
  EXPECT_TRUE(Plain(Value(ObjectPtr())).is_null());
  Value table(Table{{"o", Value(std::make_shared<Object>())}});
  // The same pointer comes back, so a table is not rebuilt even when it holds an Object.
  EXPECT_EQ(Plain(table).table(), table.table());  // returned unchanged
}

// The largest index is 4294967294, one less than the largest 32-bit number. The eleven-digit key
// does not fit in 32 bits at all, so it must not wrap round to a valid index.
TEST(IsArrayIndex, Table) {
  for (const char* k : {"0", "1", "10", "4294967294", "999"}) EXPECT_TRUE(IsArrayIndex(k)) << k;
  for (const char* k : {"", "01", "+1", "-1", "1.0", "4294967295", "99999999999", "1a", " 1"})
    EXPECT_FALSE(IsArrayIndex(k)) << k;
}

// Only the first field has omitempty, so a null there disappears from the output while an absent
// Object is written as null.
struct Holder {
  Value any;
  ObjectPtr obj;
  static constexpr auto JsonMembers() {
    return base::json::Fields("Holder", base::json::Field("any", &Holder::any, base::json::omitempty),
                              base::json::Field("obj", &Holder::obj));
  }
};

TEST(Codec, RecordFieldsOfOrderedValues) {
  // An untyped member reads objects as tables and is written as the record
  // codec writes them (sorted keys, HTML escaped); an Object member keeps
  // its order and is written HTML-escaped.
  Holder h = base::json::Decode<Holder>(
                 R"({"ANY":{"z":"<",  "a":[1.5,null]},"obj":{"z":"&","a":1e21,"5":0}})")
                 .value();
  ASSERT_NE(h.any.table(), nullptr);
  ASSERT_NE(h.obj, nullptr);
  EXPECT_EQ(h.obj->Keys(), (std::vector<std::string>{"5", "z", "a"}));
  EXPECT_EQ(base::json::Marshal(h).value(),
            R"({"any":{"a":[1.5,null],"z":"\u003c"},"obj":{"5":0,"z":"\u0026","a":1e+21}})");

  Holder empty = base::json::Decode<Holder>(R"({"any":null,"obj":null})").value();
  EXPECT_TRUE(empty.any.is_null());
  EXPECT_EQ(empty.obj, nullptr);
  EXPECT_EQ(base::json::Marshal(empty).value(), R"({"obj":null})");

  base::Result<Holder> bad = base::json::Decode<Holder>(R"({"obj":[1]})");
  ASSERT_FALSE(bad.ok());
  // The message of UnmarshalJSON comes through unchanged, without the field name.
  EXPECT_EQ(bad.error().Message(), "jsonx: not a JSON object");

  bad = base::json::Decode<Holder>(R"({"any":[1e400]})");
  ASSERT_FALSE(bad.ok());
  // Inside a record an oversized number is reported as a type error that names the field, unlike
  // the conversion error that jsonx Decode gives for the same text.
  EXPECT_EQ(bad.error().Message(),
            "json: cannot unmarshal number 1e400 into Go struct field Holder.any of type float64");
}

}  // namespace
}  // namespace hook::transcript::jsonx
