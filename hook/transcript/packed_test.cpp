#include "hook/transcript/packed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace hook::transcript {
namespace {

using jsonx::Value;

Value Obj(std::vector<std::pair<std::string, Value>> members) {
  auto o = std::make_shared<jsonx::Object>();
  for (auto& [k, v] : members) o->Set(k, v);
  return Value(std::move(o));
}

// Every kind a value may hold comes back equal, with the same kind at every
// level, the same key order and the same number bits.
TEST(PackedValue, UnpacksAnEqualValue) {
  const std::string longText(jsonx::Value::kShareStringsFrom, 'x');
  const Value record = Value::Record(std::string("three"));
  struct Case {
    const char* name;
    Value v;
  } cases[] = {
      {"null", Value()},
      {"true", Value(true)},
      {"false", Value(false)},
      {"int", Value(jsonx::Int{std::numeric_limits<int64_t>::min()})},
      {"int64", Value(jsonx::Int64{std::numeric_limits<int64_t>::max()})},
      {"float32", Value(jsonx::Float32{1.5f})},
      {"double", Value(0.1)},
      {"negative zero", Value(-0.0)},
      {"huge double", Value(1.7976931348623157e308)},
      {"number text", Value(jsonx::NumberText{"12345678901234567890"})},
      {"empty string", Value("")},
      {"short string", Value("café → 日本")},
      {"string with NUL", Value(std::string("a\0b", 3))},
      {"string one short of shared", Value(std::string(jsonx::Value::kShareStringsFrom - 1, 'y'))},
      {"long string", Value(longText)},
      {"list", Value(jsonx::List{1.0, "a", Value(), jsonx::List{}, jsonx::Table{}})},
      {"table", Value(jsonx::Table{{"", 1.0}, {"b", Value(jsonx::List{true})}, {"a", longText}})},
      {"object in insertion order", Obj({{"b", 1.0}, {"2", 2.0}, {"a", Obj({{"z", 1.0}, {"1", "x"}})}, {"0", Value()}})},
      {"absent list", Value(jsonx::ListPtr())},
      {"absent table", Value(jsonx::TablePtr())},
      {"absent object", Value(jsonx::ObjectPtr())},
      {"record", record},
      {"record inside", Value(jsonx::Table{{"r", record}, {"l", Value(jsonx::List{record})}})},
      {"deep", [] {
         Value v = "end";
         for (int i = 0; i < 1000; ++i) v = Value(jsonx::List{v});
         return v;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value got = PackedValue(c.v).Unpack();
    EXPECT_EQ(got.kind(), c.v.kind());
    EXPECT_TRUE(got == c.v);
    auto want = jsonx::Stringify(c.v);
    auto have = jsonx::Stringify(got);
    ASSERT_EQ(have.ok(), want.ok());
    if (want.ok()) {
      EXPECT_EQ(*have, *want);
    }
    if (const double* d = c.v.double_if()) {
      EXPECT_EQ(std::signbit(*got.double_if()), std::signbit(*d));
    }
    if (c.v.object()) {
      std::vector<std::string> keys;
      for (const jsonx::Member& m : c.v.object()->Members()) keys.push_back(m.Key);
      std::vector<std::string> gotKeys;
      for (const jsonx::Member& m : got.object()->Members()) gotKeys.push_back(m.Key);
      EXPECT_EQ(gotKeys, keys);
    }
  }
}

// Long strings and records are not copied: the unpacked value holds the
// very ones packed, so a record kept packed and the rows made from it hold
// a text once.
TEST(PackedValue, LongStringsAndRecordsAreShared) {
  const Value text(std::string(jsonx::Value::kShareStringsFrom + 10, 'x'));
  const Value record = Value::Record(std::string("one"));
  const PackedValue p(Value(jsonx::Table{{"text", text}, {"record", record}, {"short", "s"}}));
  for (int i = 0; i < 2; ++i) {
    const Value got = p.Unpack();
    EXPECT_EQ(got.table()->at("text").string_if(), text.string_if());
    EXPECT_EQ(got.table()->at("record").record(), record.record());
  }
  // Containers are new on each unpacking.
  EXPECT_NE(p.Unpack().table(), p.Unpack().table());
}

std::vector<std::string> Keys(const Value& v) {
  std::vector<std::string> out;
  if (const jsonx::Object* o = v.object())
    for (const jsonx::Member& m : o->Members()) out.push_back(m.Key);
  if (const jsonx::Table* t = v.table())
    for (const auto& [k, e] : *t) out.push_back(k);
  return out;
}

// Only the named members come out, equal and in their order there, past
// members of every kind stepped over; anything but a table or an object
// comes out whole.
TEST(PackedValue, UnpacksOnlyTheNamedMembers) {
  const std::string longText(jsonx::Value::kShareStringsFrom + 1, 'x');
  const Value record = Value::Record(std::string("r"));
  // One member of each kind, to be stepped over or taken.
  const std::vector<std::pair<std::string, Value>> kinds = {
      {"null", Value()},
      {"true", Value(true)},
      {"false", Value(false)},
      {"int", Value(jsonx::Int{-7})},
      {"int64", Value(jsonx::Int64{1} )},
      {"float32", Value(jsonx::Float32{2.5f})},
      {"double", Value(0.25)},
      {"number", Value(jsonx::NumberText{"1e3"})},
      {"short", Value("short")},
      {"long", Value(longText)},
      {"list", Value(jsonx::List{1.0, jsonx::List{"a", longText}, jsonx::Table{{"k", Value()}}})},
      {"table", Value(jsonx::Table{{"a", Obj({{"b", jsonx::List{}}})}, {"c", record}})},
      {"object", Obj({{"9", 1.0}, {"x", Value(jsonx::TablePtr())}})},
      {"absent list", Value(jsonx::ListPtr())},
      {"record", record},
  };
  jsonx::Table table;
  std::vector<std::pair<std::string, Value>> members;
  for (const auto& [k, v] : kinds) {
    table.emplace(k, v);
    members.emplace_back(k, v);
  }
  const Value asTable(table), asObject = Obj(members);
  struct Case {
    const char* name;
    Value packed;
    std::initializer_list<std::string_view> keys;
    Value want;
  } cases[] = {
      {"table, the last key", asTable, {"true"}, Value(jsonx::Table{{"true", true}})},
      {"table, keys out of order", asTable, {"short", "float32", "list"},
       Value(jsonx::Table{{"float32", kinds[5].second}, {"list", kinds[10].second}, {"short", "short"}})},
      {"table, a missing key", asTable, {"missing", "int"}, Value(jsonx::Table{{"int", kinds[3].second}})},
      {"table, no key", asTable, {}, Value(jsonx::Table{})},
      {"object, in its order", asObject, {"record", "null", "object"},
       Obj({{"null", Value()}, {"object", kinds[12].second}, {"record", record}})},
      {"object, past every kind", asObject, {"record"}, Obj({{"record", record}})},
      {"object, nested table", asObject, {"table"}, Obj({{"table", kinds[11].second}})},
      {"object, a missing key", asObject, {"nope"}, Obj({})},
      {"string", Value("s"), {"s"}, Value("s")},
      {"long string", Value(longText), {"x"}, Value(longText)},
      {"list", Value(jsonx::List{Obj({{"a", 1.0}})}), {"a"}, Value(jsonx::List{Obj({{"a", 1.0}})})},
      {"null", Value(), {"a"}, Value()},
      {"absent table", Value(jsonx::TablePtr()), {"a"}, Value(jsonx::TablePtr())},
      {"record", record, {"a"}, record},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value got = PackedValue(c.packed).UnpackMembers(c.keys);
    EXPECT_EQ(got.kind(), c.want.kind());
    EXPECT_TRUE(got == c.want) << jsonx::Stringify(got).value_or("?");
    EXPECT_EQ(Keys(got), Keys(c.want));
  }
  // A long string taken is the one packed.
  const Value got = PackedValue(asTable).UnpackMembers({"long"});
  EXPECT_EQ(got.table()->at("long").string_if(), kinds[9].second.string_if());
}

// Copies, moves and assignments share one packing, which lives as long as
// its last holder; a default-made value holds none and unpacks as absent.
TEST(PackedValue, CopiesShareOnePacking) {
  const Value v(jsonx::Table{{"a", jsonx::List{1.0, std::string(200, 'y')}}, {"b", "c"}});
  const PackedValue a(v);
  PackedValue copy = a;
  EXPECT_TRUE(copy.SharesWith(a));
  EXPECT_FALSE(PackedValue(v).SharesWith(a));  // packed again: equal, not shared
  PackedValue kept;
  EXPECT_TRUE(kept.Unpack().is_null());
  EXPECT_TRUE(kept.UnpackMembers({"a"}).is_null());
  EXPECT_FALSE(kept.SharesWith(PackedValue()));
  {
    const PackedValue brief(v);
    kept = brief;
    EXPECT_TRUE(kept.SharesWith(brief));
  }
  EXPECT_TRUE(kept.Unpack() == v);  // outlives the one it was copied from
  PackedValue moved = std::move(kept);
  EXPECT_TRUE(moved.Unpack() == v);
  EXPECT_TRUE(kept.Unpack().is_null());  // NOLINT(bugprone-use-after-move): moved from, empty
  moved = moved;
  EXPECT_TRUE(moved.Unpack() == v);
  copy = std::move(moved);
  EXPECT_FALSE(copy.SharesWith(a));
  EXPECT_TRUE(copy.Unpack() == v);
  copy = PackedValue();
  EXPECT_TRUE(copy.Unpack().is_null());
  EXPECT_TRUE(a.Unpack() == v);
}

// A value too large for the kept packing space packs whole, and so does a
// small one after it.
TEST(PackedValue, HugeThenSmall) {
  jsonx::List many;
  for (int i = 0; i < 300000; ++i) many.push_back(Value(jsonx::Int{i}));
  const Value huge(std::move(many));
  EXPECT_TRUE(PackedValue(huge).Unpack() == huge);
  const Value small(jsonx::Table{{"k", "v"}});
  EXPECT_TRUE(PackedValue(small).Unpack() == small);
}

}  // namespace
}  // namespace hook::transcript
