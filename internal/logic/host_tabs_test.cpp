#include "internal/logic/host_tabs.h"

#include <gtest/gtest.h>

namespace nadro::logic {
namespace {

HostTabsSnapshot Parse(std::string_view text) {
  auto v = base::json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return ParseHostTabs(v.ok() ? *v : base::json::Value());
}

std::vector<std::string> Ids(const HostTabsSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& t : s->Tabs) out.push_back(t->ID);
  return out;
}

HostTabsSnapshot Open(HostTabsSnapshot s, std::initializer_list<const char*> hosts) {
  for (const char* h : hosts) s = OpenTab(s, h, "x").first;
  return s;
}

TEST(HostTabs, ParseDropsInvalidElements) {
  std::string text = R"({"tabs":[
    {"id":"ignored","host":"a","mux":"x","path":"/session/main","name":"  Build  ","color":"red"},
    {"host":"a","mux":"x","name":"dup"},
    {"kind":"all","host":"b","mux":"y","name":"no","color":"red","path":"/other"},
    {"host":"c","mux":"","seenMux":"tmux","color":"magenta","path":"/session"},
    {"host":"d"}, 5, {"host":1,"mux":"x"},
    {"host":"h1","mux":""},{"host":"h2","mux":""},{"host":"h3","mux":""},{"host":"h4","mux":""},
    {"host":"h5","mux":""},{"host":"h6","mux":""},{"host":"h7","mux":"seen","seenMux":"z"},
    {"host":"h8","mux":""}],
    "activeId":"h8|"})";
  auto s = Parse(text);
  EXPECT_EQ(Ids(s), (std::vector<std::string>{"a|x", "all", "c|", "h1|", "h2|", "h3|", "h4|", "h5|",
                                              "h6|", "h7|seen"}));
  EXPECT_EQ(s->ActiveID, "");  // names the dropped tenth tab
  const auto& a = *s->Tabs[0];
  EXPECT_EQ(a.Path, "/session/main");
  EXPECT_EQ(a.Name, "Build");
  EXPECT_EQ(a.Color, "red");
  const auto& all = *s->Tabs[1];
  EXPECT_EQ(all.Kind, "all");
  EXPECT_EQ(all.Name, "");
  EXPECT_EQ(all.Color, "");
  EXPECT_EQ(all.Path, "");
  EXPECT_EQ(s->Tabs[2]->SeenMux, "tmux");
  EXPECT_EQ(s->Tabs[2]->Color, "");
  EXPECT_EQ(s->Tabs[2]->Path, "");
  EXPECT_EQ(s->Tabs[9]->SeenMux, "");  // only for an empty Mux

  for (const char* junk : {"null", "[]", R"({"tabs":{}})", R"({"tabs":null,"activeId":"a|x"})"}) {
    auto e = Parse(junk);
    EXPECT_TRUE(e->Tabs.empty()) << junk;
    EXPECT_EQ(e->ActiveID, "") << junk;
  }
}

TEST(HostTabs, PersistedFormRoundTrips) {
  auto s = OpenTab(EmptyHostTabs(), "", "tmux").first;
  s = OpenAllTab(s, "", "tmux").first;
  s = NameTab(s, "|tmux", " Local ");
  s = RecordTabPath(s, "|tmux", "/session/main?view=chat");
  auto text = MarshalHostTabs(*s);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"tabs":[{"id":"all","kind":"all","host":"","mux":"tmux"},)"
            R"({"id":"|tmux","host":"","mux":"tmux","path":"/session/main?view=chat","name":"Local"}],)"
            R"("activeId":"all"})");
  auto back = Parse(*text);
  ASSERT_EQ(back->Tabs.size(), 2u);
  EXPECT_EQ(*back->Tabs[1], *s->Tabs[1]);
  EXPECT_EQ(back->ActiveID, "all");
  EXPECT_EQ(*MarshalHostTabs(*EmptyHostTabs()), R"({"tabs":[],"activeId":null})");
}

TEST(HostTabs, ReducersKeepIdentityWhenNothingChanges) {
  auto s = Open(EmptyHostTabs(), {"a", "b"});
  auto [same, tab] = OpenTab(s, "b", "x");
  EXPECT_EQ(same, s);
  EXPECT_EQ(tab->ID, "b|x");
  EXPECT_EQ(MoveTab(s, "a|x", 0), s);
  EXPECT_EQ(MoveTab(s, "nope", 1), s);
  EXPECT_EQ(RecordTabPath(s, "nope", "/session/x"), s);
  s = RecordTabPath(s, "a|x", "/session/x");
  EXPECT_EQ(RecordTabPath(s, "a|x", "/session/x"), s);
  EXPECT_EQ(RecordTabSeenMux(s, "a|x", "tmux"), s);  // Mux is set
  EXPECT_EQ(ColorTab(s, "a|x", "magenta"), s);
  auto red = ColorTab(s, "a|x", "red");
  EXPECT_NE(red, s);
  EXPECT_EQ(s->Tabs[0]->Color, "");  // the old snapshot is untouched
  EXPECT_EQ(ColorTab(red, "a|x", "red"), red);
  EXPECT_EQ(ColorTab(red, "a|x", "")->Tabs[0]->Color, "");
  EXPECT_EQ(NameTab(s, "a|x", "   "), s);
  auto all = OpenAllTab(s, "a", "x").first;
  EXPECT_EQ(OpenAllTab(all, "b", "x").first, all);
  EXPECT_EQ(NameTab(all, "all", "x"), all);
  EXPECT_EQ(ViewAllTab(all, "a", "x").first, all);
  auto viewed = ViewAllTab(all, "b", "x");
  EXPECT_EQ(viewed.second->Host, "b");
  EXPECT_EQ(viewed.first->ActiveID, "all");
}

TEST(HostTabs, OpenTenthEvictsLeftmostInactive) {
  auto s = Open(EmptyHostTabs(), {"h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8", "h9"});
  s = OpenTab(s, "h1", "x").first;  // h1 active
  s = OpenAllTab(s, "h1", "x").first;
  s = OpenTab(s, "h1", "x").first;
  auto [next, tab] = OpenTab(s, "h10", "x");
  EXPECT_EQ(Ids(next), (std::vector<std::string>{"all", "h1|x", "h3|x", "h4|x", "h5|x", "h6|x", "h7|x",
                                                 "h8|x", "h9|x", "h10|x"}));
  EXPECT_EQ(next->ActiveID, "h10|x");
}

TEST(HostTabs, CloseActivatesLeftNeighbour) {
  auto s = Open(EmptyHostTabs(), {"a", "b", "c"});
  auto only = Open(EmptyHostTabs(), {"a"});
  EXPECT_EQ(CloseTab(only, "a|x").first, only);
  EXPECT_EQ(CloseTab(s, "zz|x").first, s);
  auto [c1, t1] = CloseTab(s, "c|x");  // active third
  EXPECT_EQ(t1->ID, "b|x");
  EXPECT_EQ(c1->ActiveID, "b|x");
  auto first = OpenTab(s, "a", "x").first;
  auto [c2, t2] = CloseTab(first, "a|x");  // active first
  EXPECT_EQ(t2->ID, "b|x");
  auto [c3, t3] = CloseTab(first, "b|x");  // inactive
  EXPECT_EQ(t3, nullptr);
  EXPECT_EQ(c3->ActiveID, "a|x");
}

TEST(HostTabs, SplitKeyAndMoveClamp) {
  EXPECT_EQ(hostTabsSplitKey("h|m|x"), (std::pair<std::string, std::string>{"h", "m|x"}));
  EXPECT_EQ(hostTabsSplitKey("h"), (std::pair<std::string, std::string>{"h", ""}));
  auto s = Open(EmptyHostTabs(), {"a", "b", "c"});
  EXPECT_EQ(Ids(MoveTab(s, "a|x", 99)), (std::vector<std::string>{"b|x", "c|x", "a|x"}));
  EXPECT_EQ(Ids(MoveTab(s, "c|x", -4)), (std::vector<std::string>{"c|x", "a|x", "b|x"}));
}

}  // namespace
}  // namespace nadro::logic
