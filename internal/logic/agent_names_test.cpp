/*
 * Checks the three JSON-backed models against an in-memory storage. Each test feeds in mixed good
 * and bad entries, then follows changes through to the exact stored text or the returned map.
 */
#include "internal/logic/agent_names.h"

#include <gtest/gtest.h>

#include "internal/logic/memkv_test.h"

namespace nadro::logic {
namespace {

TEST(AgentNames, LoadSetResolve) {
  testkv::MapStorage kv;
  // Only the first entry survives loading: 5 is not a string and "" is an empty name.
  kv.m[std::string(kAgentNamesKey)] = R"({"|w1":"Builder","|n":5,"|e":""})";
  AgentNames names(kv);
  EXPECT_EQ(*names.Names(), (NameTable{{"|w1", "Builder"}}));
  EXPECT_EQ(ResolveAgentName(*names.Names(), "", "sess", "w1"), "Builder");  // named before the session
  int calls = 0;
  auto unsub = names.Subscribe([&] { ++calls; });
  // Holds on to the current table to show that the next change does not reach it.
  auto before = names.Names();
  // Spaces trim to an empty name, which removes the key and still notifies.
  names.SetAgentName("|w1", "   ");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(names.Names()->empty());
  EXPECT_EQ(before->size(), 1u);  // the old table is untouched
  names.SetAgentName("h|s", " Reviewer ");
  EXPECT_EQ(kv.m.at(std::string(kAgentNamesKey)), R"({"h|s":"Reviewer"})");
  EXPECT_EQ(ResolveAgentName(*names.Names(), "h", "s", "x"), "Reviewer");
  kv.m[std::string(kAgentNamesKey)] = "{bad";
  EXPECT_TRUE(AgentNames(kv).Names()->empty());
}

TEST(AgentUsage, ParseRecordSortDefault) {
  // 2.7 rounds down to 2, while zero, a negative number and a string are all dropped.
  auto u = ParseAgentUsage(R"({"counts":{"a":2.7,"b":0,"c":-1,"d":"x"},"last":"a"})");
  EXPECT_EQ(u, (AgentUsage{{{"a", 2}}, "a"}));
  EXPECT_EQ(ParseAgentUsage("nope"), AgentUsage{});
  testkv::MapStorage kv;
  // Nothing is stored yet, so counting starts from an empty usage.
  RecordAgentUsed(kv, "codex");
  EXPECT_EQ(kv.m.at(std::string(kAgentUsageKey)), R"({"counts":{"codex":1},"last":"codex"})");
  RecordAgentUsed(kv, "codex");
  EXPECT_EQ(LoadAgentUsage(kv).Counts.at("codex"), 2);
  std::function<std::string(const std::string&)> self = [](const std::string& s) { return s; };
  // x has an explicit 0 and y no count at all; both rank as 0 and keep their order.
  EXPECT_EQ(SortByAgentUsage(std::vector<std::string>{"x", "y", "z"}, self, AgentCounts{{"z", 3}, {"x", 0}}),
            (std::vector<std::string>{"z", "x", "y"}));
  EXPECT_EQ(DefaultAgent({"a", "b"}, "b"), "b");
  EXPECT_EQ(DefaultAgent({"a", "b"}, "gone"), "a");
  EXPECT_EQ(DefaultAgent({}, "gone"), "");
}

TEST(HostNames, ParseSetMove) {
  EXPECT_EQ(ParseHostNames(R"({"a":" Box ","b":"  ","c":1})"), (HostNames{{"a", "Box"}}));
  EXPECT_TRUE(ParseHostNames("[").empty());
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += "\xc3\xa9";  // two bytes, one code point
  HostNames base = {{"a", "Box"}};
  auto named = WithHostName(base, "h", seventy);
  // The 70 code points are cut to 64, at two bytes each.
  EXPECT_EQ(named.at("h").size(), 128u);
  EXPECT_EQ(base.size(), 1u);
  EXPECT_FALSE(WithHostName(named, "h", "").count("h"));
  EXPECT_FALSE(WithHostMoved(base, "a", "a").second);
  EXPECT_FALSE(WithHostMoved(base, "zz", "a").second);
  // The target already has a name, and the moved one replaces it.
  auto [moved, ok] = WithHostMoved(HostNames{{"a", "Box"}, {"b", "Old"}}, "a", "b");
  EXPECT_TRUE(ok);
  EXPECT_EQ(moved, (HostNames{{"b", "Box"}}));
}

}  // namespace
}  // namespace nadro::logic
