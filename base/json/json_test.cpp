#include "base/json/json.h"
#include <gtest/gtest.h>
namespace base::json { namespace {
struct Row { std::string id; int n = 0; static constexpr auto JsonMembers() { return Fields("Row", Field("id", &Row::id), Field("n", &Row::n)); } };
TEST(Smoke, Basic) { Row r; ASSERT_FALSE(Unmarshal(R"({"ID":"x","n":3})", r)); EXPECT_EQ(r.id, "x"); EXPECT_EQ(r.n, 3); EXPECT_EQ(*Marshal(r), R"({"id":"x","n":3})"); }
}}
