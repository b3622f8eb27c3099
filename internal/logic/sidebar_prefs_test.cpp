/*
 * Checks the sidebar settings from stored text to notification, and the quiet rules at their time
 * limits. Times are computed from a fixed now, so results do not depend on the clock. The store
 * tests put text straight into a MapStorage, then compare what the store holds, what it writes and
 * how often it calls its listener.
 */
#include "internal/logic/sidebar_prefs.h"

#include <gtest/gtest.h>

#include "internal/logic/memkv_test.h"

namespace nadro::logic {
namespace {

using namespace std::chrono;

TEST(SidebarPrefs, ParseFieldByField) {
  SidebarPrefs want;
  want.MuxNames = true;
  // "no" is a string, so flattenPanes keeps its default of true, and the unknown "other" is
  // ignored.
  EXPECT_EQ(ParseSidebarPrefs(R"({"flattenPanes":"no","muxNames":true,"other":1})", true), want);
  for (const char* junk : {"", "nope", "[true]", "null"}) EXPECT_EQ(ParseSidebarPrefs(junk, true), SidebarPrefs{});
  EXPECT_EQ(ParseSidebarPrefs(R"({"muxNames":true})", false), SidebarPrefs{});
}

TEST(SidebarPrefs, QuietAfterValues) {
  struct Case {
    const char* text;
    bool present;
    int64_t want;
  } cases[] = {{"45", true, 60}, {"", true, 60}, {"abc", true, 60}, {"0", true, 0},  {"30", true, 30},
               {"+240", true, 240}, {"240x", true, 60}, {"30", false, 60}, {"-30", true, 60},
               {"99999999999999999999", true, 60}};
  for (const auto& c : cases) EXPECT_EQ(ParseQuietAfter(c.text, c.present), c.want) << c.text;
}

TEST(SidebarPrefs, ContextPercent) {
  EXPECT_EQ(ContextPercent(false, 42.5), 43);
  EXPECT_EQ(ContextPercent(true, 42.5), 57);
  EXPECT_EQ(ContextPercent(false, 130), 100);
  EXPECT_EQ(ContextPercent(false, -5), 0);
  EXPECT_EQ(ContextPercent(false, std::nan("")), 0);
}

TEST(SidebarPrefs, QuietRows) {
  const SidebarTime now = SidebarTime(seconds(1'000'000));
  const milliseconds hour = minutes(60);
  // Status times 61 and 60 minutes before now: 996340 and 996400 seconds.
  const double t61 = 1'000'000 - 61 * 60, t60 = 1'000'000 - 60 * 60;
  EXPECT_TRUE(QuietNode("idle", "codex", "", false, now, hour, t61));
  // Exactly one hour old is not longer than an hour, so the row is not quiet yet.
  EXPECT_FALSE(QuietNode("idle", "codex", "", false, now, hour, t60));
  EXPECT_FALSE(QuietNode("working", "codex", "", false, now, hour, t61));
  EXPECT_FALSE(QuietNode("idle", "codex", "", false, now, hour, 0));
  EXPECT_TRUE(QuietNode("working", "", "", false, now, hour, 0));  // a shell
  // A limit of zero wins even over the rule that a row without an agent is quiet.
  EXPECT_FALSE(QuietNode("idle", "", "", false, now, milliseconds(0), t61));

  WorkspaceGroup g;
  WorkspaceChild c;
  // With a count of 1 QuietTab would judge the child itself and never look at the panes.
  c.PaneCount = 2;
  WorkspacePane quiet, busy;
  quiet.Agent = busy.Agent = "codex";
  quiet.AgentStatus = "idle";
  quiet.StatusChangedAt = t61;
  busy.AgentStatus = "working";
  c.Panes = std::vector<WorkspacePane>{quiet, busy};
  EXPECT_FALSE(QuietTab(g, c, now, hour));
  (*c.Panes)[1] = quiet;
  EXPECT_TRUE(QuietTab(g, c, now, hour));
}

TEST(SidebarPrefs, StoreReadsPersistsAndNotifies) {
  testkv::MapStorage kv;
  kv.m[std::string(kSidebarQuietAfterKey)] = "0";
  SidebarPrefsStore st(kv);
  EXPECT_EQ(st.Prefs().QuietAfterMinutes, 0);
  int calls = 0;
  auto unsub = st.Subscribe([&] { ++calls; });
  SidebarPrefsPatch patch;
  patch.AutoSortAgents = true;
  patch.QuietAfterMinutes = 45;
  st.SetSidebarPrefs(patch);
  // One call to SetSidebarPrefs gives one notification, although it writes two keys.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(kv.m.at(std::string(kSidebarQuietAfterKey)), "45");
  EXPECT_EQ(kv.m.at(std::string(kSidebarPrefsKey)),
            R"({"contextUsed":false,"flattenPanes":true,"autoSortAgents":true,"agentSubtitles":false,)"
            R"("sortWorkspaces":false,"muxNames":false})");
  EXPECT_EQ(st.Prefs().QuietAfterMinutes, 45);
  st.Reload();  // 45 is not an allowed value
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(st.Prefs().QuietAfterMinutes, 60);
  // The flag survives the reload that resets the quiet time, because the two are stored under
  // separate keys.
  EXPECT_TRUE(st.Prefs().AutoSortAgents);
}

TEST(SidebarMode, ReadToggleReload) {
  testkv::MapStorage kv;
  kv.m[std::string(kSidebarViewKey)] = "Agents";
  SidebarModeStore st(kv);
  // The stored "Agents" does not match in case, so the store starts with the default mode.
  EXPECT_EQ(st.Mode(), "workspaces");
  int calls = 0;
  auto unsub = st.Subscribe([&] { ++calls; });
  st.ToggleSidebarMode();
  EXPECT_EQ(st.Mode(), "agents");
  EXPECT_EQ(kv.m.at(std::string(kSidebarViewKey)), "agents");
  st.ToggleSidebarMode();
  EXPECT_EQ(st.Mode(), "workspaces");
  st.Reload();
  // Two toggles and one Reload, which notifies although the mode did not change.
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace nadro::logic
