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
    if (want.ok()) EXPECT_EQ(*have, *want);
    if (const double* d = c.v.double_if()) EXPECT_EQ(std::signbit(*got.double_if()), std::signbit(*d));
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

}  // namespace
}  // namespace hook::transcript
