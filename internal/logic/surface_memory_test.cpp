/*
 * Exercises surface memory, recent visits and navigation history against a map-backed storage and
 * a fake clock. The storage counts its writes, so the tests can tell a skipped write from one that
 * repeats the same data. The clock is set by hand, which makes the remembered times exact.
 */
#include "internal/logic/surface_memory.h"

#include <gtest/gtest.h>

#include "internal/logic/memkv_test.h"

namespace nadro::logic {
namespace {

TEST(SurfaceMemory, RememberRecallAndPersist) {
  testkv::MapStorage kv;
  base::FakeClock clock;
  clock.SetWall(std::chrono::system_clock::time_point(std::chrono::milliseconds(1000)));
  SurfaceMemoryStore st(kv, clock);
  int calls = 0;
  auto unsub = st.Subscribe([&] { ++calls; });
  // One call stores two ids but notifies once. The characters <, & and > must reach the key
  // unescaped.
  st.RememberSurface("h<&>", "m", {"pane", "win"}, "term");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(st.Memory()->count(R"(["h<&>","m","pane"])"));
  // The clock moves on so that a wrongly refreshed time would show as 2000 instead of 1000.
  clock.SetWall(std::chrono::system_clock::time_point(std::chrono::milliseconds(2000)));
  const int sets = kv.sets;
  st.RememberSurface("h<&>", "m", {"pane", ""}, "term");  // same surface: old time kept, nothing written
  EXPECT_EQ(kv.sets, sets);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(st.Memory()->at(SurfaceKey("h<&>", "m", "pane")).At, 1000);
  st.RememberSurface("h<&>", "m", {"win"}, "chat");
  EXPECT_EQ(st.RecallSurface("h<&>", "m", {"pane", "win"}), "term");
  EXPECT_EQ(st.RecallSurface("h<&>", "m", {"", "other", "win"}), "chat");
  // A second store on the same storage must load an equal table, which proves that the entries
  // were written.
  SurfaceMemoryStore again(kv, clock);
  EXPECT_EQ(*again.Memory(), *st.Memory());
}

TEST(SurfaceMemory, ParseAndLimit) {
  // Entry "a" survives with time 0 because its "at" is no number; "b" has an unaccepted surface
  // and "c" is no object, so both go.
  auto t = ParseSurfaceMemory(R"({"a":{"surface":"chat","at":"x"},"b":{"surface":"web","at":1},"c":5})", true);
  EXPECT_EQ(*t, (SurfaceTable{{"a", {"chat", 0}}}));
  EXPECT_TRUE(ParseSurfaceMemory("{}", false)->empty());
  SurfaceTablePtr cur = std::make_shared<SurfaceTable>();
  // Adds k000 to k300, one more than the cap, all with time 5.
  for (int i = 0; i < 301; ++i) {
    char key[8];
    snprintf(key, sizeof key, "k%03d", i);
    cur = WithSurface(cur, key, "chat", 0, 5).first;
  }
  EXPECT_EQ(cur->size(), 300u);
  EXPECT_FALSE(cur->count("k300"));  // equal times: the smaller keys stay
  // Time 9 beats the others' 5, so "zz" stays despite being the largest key and k299 makes room.
  auto newer = WithSurface(cur, "zz", "term", 0, 9).first;
  EXPECT_TRUE(newer->count("zz"));
  EXPECT_FALSE(newer->count("k299"));
}

TEST(RecentVisits, PushAndRecord) {
  std::vector<std::string> many;
  for (int i = 0; i < 35; ++i) many.push_back("v" + std::to_string(i));
  EXPECT_EQ(PushVisit(many, "v0").size(), 35u);  // already first: unchanged
  // The move to the front is what triggers the cut from 35 to 30.
  auto moved = PushVisit(many, "v5");
  EXPECT_EQ(moved.size(), 30u);
  EXPECT_EQ(moved[0], "v5");
  EXPECT_EQ(std::count(moved.begin(), moved.end(), "v5"), 1);
  testkv::MapStorage kv;
  // An empty key must not reach the storage at all.
  RecordVisit(kv, "");
  EXPECT_EQ(kv.sets, 0);
  RecordVisit(kv, "a");
  RecordVisit(kv, EmbedVisitKey("web", "https://x"));
  EXPECT_EQ(RecentVisits(kv), (std::vector<std::string>{"embed:web:https://x", "a"}));
  kv.m[std::string(kRecentVisitsKey)] = R"(["a",1,"b"])";
  EXPECT_EQ(RecentVisits(kv), (std::vector<std::string>{"a", "b"}));
}

TEST(NavHistory, RecordAndStep) {
  NavEntries e;
  for (int i = 0; i <= 5; ++i) e[std::to_string(i)] = "p";
  // Pushing at 2 replaces that entry and forgets 3 to 5, which can no longer be reached by going
  // forward.
  auto pushed = RecordNav(e, 2, std::string("q"), "PUSH");
  EXPECT_EQ(pushed, (NavEntries{{"0", "p"}, {"1", "p"}, {"2", "q"}}));
  // Only entry 2 goes, leaving five of the six.
  auto replaced = RecordNav(e, 2, std::nullopt, "REPLACE");
  EXPECT_EQ(replaced.size(), 5u);
  EXPECT_FALSE(CanStep(e, 0, "p", -1));
  EXPECT_TRUE(CanStep(e, 1, "p", -1));
  // Entry 1 is "p" while the place asked for is "q", so stepping back would leave the place.
  EXPECT_FALSE(CanStep(pushed, 2, "q", -1));
}

}  // namespace
}  // namespace nadro::logic
