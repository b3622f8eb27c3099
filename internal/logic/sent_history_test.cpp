/*
 * Checks the in-memory history, the reading of stored lists, the text helpers and the two
 * folder-listing templates. The history cases fill rows through Record or Import and compare
 * results in exact order, since order is part of the contract.
 */
#include "internal/logic/sent_history.h"

#include <gtest/gtest.h>

#include "internal/logic/memkv_test.h"

namespace nadro::logic {
namespace {

using V = std::vector<std::string>;

TEST(MemSentHistory, RecordAndRecent) {
  MemSentHistory h;
  h.Record("s", "a");
  h.Record("s", "b");
  h.Record("s", "b");
  // A row of another session must not hide that the latest prompt of "s" is "b".
  h.Record("t", "b");
  h.Record("s", "");
  EXPECT_EQ(h.Recent("s"), (V{"a", "b"}));
  h.Record("s", "a");
  EXPECT_EQ(h.Recent("s"), (V{"a", "b", "a"}));
  MemSentHistory big;
  for (int i = 0; i < 150; ++i) big.Record("s", std::to_string(i));
  // With 0 to 149 recorded, the latest 100 are 50 to 149.
  auto r = big.Recent("s");
  ASSERT_EQ(r.size(), 100u);
  EXPECT_EQ(r.front(), "50");
  EXPECT_EQ(r.back(), "149");
}

TEST(MemSentHistory, Search) {
  MemSentHistory h;
  h.Record("S", "Fix the LOGIN page");
  h.Record("T", "login fix elsewhere");
  h.Record("S", "unrelated");
  h.Record("T", "shared");
  h.Record("S", "login then fix");
  h.Record("S", "shared");
  // Own matches come newest first, then the other session's, whatever the order of the words or
  // their case.
  EXPECT_EQ(h.Search("S", "fix login"), (V{"login then fix", "Fix the LOGIN page", "login fix elsewhere"}));
  // An empty query matches everything; "shared" was sent in both sessions but is listed once,
  // among the own prompts.
  EXPECT_EQ(h.Search("S", ""), (V{"shared", "login then fix", "unrelated", "Fix the LOGIN page",
                                  "login fix elsewhere"}));
  MemSentHistory many;
  for (int i = 0; i < 120; ++i) many.Record(i % 2 ? "S" : "T", "p" + std::to_string(i));
  EXPECT_EQ(many.Search("S", "").size(), 100u);
  EXPECT_EQ(many.Search("S", "")[60], "p118");  // own 60 first, then the others from the newest
}

TEST(MemSentHistory, ImportAndStoredLists) {
  testkv::MapStorage kv;
  kv.m["nadro.sent.z"] = R"(["z1","z2"])";
  kv.m["nadro.sent.a"] = R"(["a",1,"b"])";
  kv.m["nadro.sent.bad"] = "oops";
  kv.m["nadro.other"] = R"(["x"])";
  auto lists = StoredSentLists(kv);
  // "bad" holds no JSON and "nadro.other" lacks the prefix, which leaves "z" and "a".
  EXPECT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists["a"], (V{"a", "b"}));
  MemSentHistory h;
  EXPECT_TRUE(h.Import(lists).ok());
  // Import adds a, b, z1, z2. No row belongs to "none", so the second pass returns them all from
  // the newest.
  EXPECT_EQ(h.Search("none", ""), (V{"z2", "z1", "b", "a"}));
  EXPECT_EQ(parseStringList("", true), V{});
  EXPECT_EQ(parseStringList(R"(["x"])", false), V{});
}

TEST(SentHistory, RowTextAndTerms) {
  std::string p;
  for (int i = 0; i < 100; ++i) p += "ab\n  ";
  // Each repeat has five code points, so the cut keeps 60 words: 120 letters and 59 spaces, 179
  // bytes.
  std::string row = SearchRowText(p);
  EXPECT_EQ(row.find('\n'), std::string::npos);
  EXPECT_EQ(row.substr(0, 9), "ab ab ab ");
  EXPECT_LE(row.size(), 300u);
  EXPECT_EQ(SearchTerms("  Fix\tLOGIN  "), (V{"fix", "login"}));
  EXPECT_TRUE(MatchesTerms("ÉCOLE x", SearchTerms("école")));
  // Equal terms may match at the same place.
  EXPECT_TRUE(MatchesTerms("aaa", {"aa", "aa"}));
}

struct Listing {
  std::string status;
  std::string LoadStatus() const { return status; }
};

TEST(RailCache, LoadedPathsAndReadyOnly) {
  std::map<std::string, Listing> m = {{"src", {"ready"}}, {"docs", {"error"}}, {"", {"ready"}}};
  EXPECT_EQ(LoadedPaths(m), (V{"", "src"}));
  // The root is listed even when the map has no entry for it; ReadyOnly returns only entries that
  // exist.
  EXPECT_EQ(LoadedPaths(std::map<std::string, Listing>{{"docs", {"ready"}}}), (V{"", "docs"}));
  auto ready = ReadyOnly(m);
  EXPECT_EQ(ready.size(), 2u);
  EXPECT_EQ(ready.count("docs"), 0u);
}

}  // namespace
}  // namespace nadro::logic
