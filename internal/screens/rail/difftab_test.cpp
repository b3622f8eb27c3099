/*
 * Drives a real Diff tab inside a rail against a fake gateway, a fake clock and a queue that the
 * test drains itself, and checks what the tab shows, requests and caches. A test sets the
 * gateway's answers, runs frames until the tab has taken them in, then changes something and looks
 * at the effect. Results arrive only when the queue runs and timers fire only when the clock is
 * advanced, so the order of draining and advancing is part of each test. The last test needs none
 * of this and compares the cache's size measure with written JSON.
 */
#include "internal/screens/rail/difftab.h"

#include <gtest/gtest.h>

#include "internal/logic/memkv_test.h"
#include "internal/screens/rail/diffview.h"
#include "internal/screens/rail/rail_test.h"
#include "internal/screens/rail/view.h"
#include "testing/clock.h"

namespace nadro::screens::rail {
namespace {

using namespace test;
using namespace std::chrono_literals;
using hook::gatewayapi::ChangedFile;
using hook::gatewayapi::HistoryEntry;

class DiffTabTest : public testkit::FakeClockTest {
 protected:
  // Seeds a dirty repository with one modified file, one untracked file and one commit without
  // parents. The gateway and the runner exist by now because their member initialisers run before
  // this body.
  DiffTabTest() {
    Deps d;
    d.Gateway = gw;
    d.Runner = runner.get();
    d.Clock = &clock;
    r = std::make_unique<Rail>(std::move(d));
    ChangedFile f;
    f.Path = "a.txt";
    f.Status = "modified";
    gw->files = std::vector<ChangedFile>{f, ChangedFile{"", "", "new.txt", std::nullopt, "untracked"}};
    gw->dirty = true;
    gw->history = {HistoryEntry{"A", "", "", std::vector<std::string>{}, "c1", "c1", "one"}};
  }
  ~DiffTabTest() override { r->Close(); }
  // One turn of the rail as the window would run it: first the rail's own sync, then the tabs with
  // Diff as the open one. The tab exists only after the first such turn, so Tab() must not be
  // called before it.
  void Frame() {
    r->Sync(p);
    r->syncTabs(std::string(kTabDiff), p);
  }
  diffTab& Tab() { return *r->diff(); }
  // Runs frames and posted results until the tab shows a ready state and
  // history and the fake has answered n state requests.
  void WaitReady(int n) {
    // A ready status alone could belong to a load for an earlier selection, so the loaded ref must
    // also equal the selected one. The assertion leaves only this helper when it fails, not the
    // test that called it.
    ASSERT_TRUE(ui.RunUntil([&] {
      Frame();
      return r->diff() && gw->StateCalls() >= n && Tab().load.Status == kReady &&
             Tab().history.Status == kReady && !Tab().load.State->Source.Ref.compare(Tab().selected);
    }));
  }
  int StateCalls() { return gw->StateCalls(); }

  // Members are destroyed in reverse order, so the rail goes before the gateway, the runner and
  // this queue, which it was given or works through.
  uiQueue ui;
  std::unique_ptr<base::Runner> runner = base::UpdateRunner(ui.Update());
  std::shared_ptr<fakeGateway> gw = std::make_shared<fakeGateway>();
  std::unique_ptr<Rail> r;
  Props p{.Host = "", .Mux = "tmux", .Cwd = "/repo"};
};

TEST_F(DiffTabTest, PlainFolderGetsNoRequestsUntilItIsARepository) {
  gw->git = false;
  Frame();
  // The folder counts as plain only once the session's start has been answered, so the checks for
  // no requests wait for that answer first.
  ASSERT_TRUE(ui.RunUntil([&] {
    Frame();
    return Tab().sess->plainDir();
  }));
  int badge = StateCalls();  // the badge watch skips plain folders too
  EXPECT_EQ(badge, 0);
  Frame();
  EXPECT_EQ(gw->Read(gw->historyCalls), 0);
  EXPECT_TRUE(gw->Read(gw->subscribed).empty());
  // Sets the flag by hand in place of an event. The next frame has to notice it and begin the
  // loading and the subscriptions that were held back.
  Tab().sess->Git = true;
  Frame();
  EXPECT_TRUE(ui.RunUntil([&] { return gw->Read(gw->historyCalls) == 1; }));
  EXPECT_EQ(gw->Read(gw->subscribed).size(), 2u);  // the badge's and the tab's
}

// Events come at 0, 15, up to 135 ms, and the loop ends at 150 ms. Advancing 184 ms reaches 334
// ms, one short of 200 ms after the last event, and the next millisecond gives the single refresh.
// A timer counted from the first event would have fired at 200 ms and failed the check in between.
TEST_F(DiffTabTest, EventBurstGivesOneRefreshAfterTheQuiet) {
  WaitReady(1);
  ASSERT_TRUE(gw->WaitFor([&] { return gw->listener != nullptr; }));
  auto listener = gw->Read(gw->listener);  // the tab subscribed last
  int before = gw->Read(gw->historyCalls);
  for (int i = 0; i < 10; i++) {
    listener("change");
    // Drained before the clock moves, so that the tab takes each event at the time it was sent and
    // the quiet period is counted from there.
    ui.Drain();
    clock.Advance(15ms);
  }
  ui.Drain();
  clock.Advance(200ms - 15ms - 1ms);
  ui.Drain();
  EXPECT_EQ(gw->Read(gw->historyCalls), before);
  clock.Advance(1ms);
  ASSERT_TRUE(ui.RunUntil([&] { return gw->Read(gw->historyCalls) == before + 1; }));
  // Only some events cause a reload: after this one a whole second passes, far longer than the
  // quiet period, and the history count stays as it was.
  listener("tree");
  ui.Drain();
  clock.Advance(1s);
  ui.Drain();
  EXPECT_EQ(gw->Read(gw->historyCalls), before + 1);
}

TEST_F(DiffTabTest, FailuresKeepWhatIsShown) {
  hook::gatewayapi::BranchInfo main;
  main.Name = "main";
  main.ShortRef = "c1";
  main.Current = true;
  gw->Set([&] { gw->branches = {main}; });
  WaitReady(2);
  ASSERT_TRUE(ui.RunUntil([&] { return Tab().branches.has_value(); }));
  // Both flags are set after the first good load, so the refresh below fails with data already on
  // the screen. The working tree then stays ready with an empty message, unlike a failed commit
  // further down.
  gw->Set([&] {
    gw->stateErr = true;
    gw->branchesErr = true;
  });
  // Counted before the refresh, so the wait ends on the new request and not on an earlier one. The
  // drain after it lets the failed answer reach the tab before anything is checked.
  int n = StateCalls();
  Tab().refresh();
  ASSERT_TRUE(ui.RunUntil([&] { return StateCalls() > n; }));
  ui.Drain();
  EXPECT_EQ(Tab().load.Status, kReady);
  EXPECT_EQ(Tab().load.Message, "");
  EXPECT_EQ(Tab().load.groups.Untracked.size(), 1u);
  ASSERT_TRUE(Tab().branches);
  EXPECT_EQ(Tab().branchMap["c1"], (std::vector<std::string>{"main"}));
  // A selected commit's failure shows its text.
  Tab().selectRef("A");
  // Checked without running the queue: choosing a commit has to leave the old state at once, not
  // when the answer comes.
  EXPECT_EQ(Tab().load.Status, kLoading);
  ASSERT_TRUE(ui.RunUntil([&] { return Tab().load.Status == kError; }));
  EXPECT_EQ(Tab().load.Message, "state down");
}

// The history's rows are made again only when the history, the working-tree
// flag or the branch list changed, and then equal rows made afresh from the
// tab's data; frames and a refresh that changed none of them keep the rows.
TEST_F(DiffTabTest, CommitRowsAreRemadeOnlyWhenWhatTheyShowChanged) {
  // The short ref is the first two characters of the ref, so "c1xx" gives "c1", the value under
  // which the branches below are listed in the branch map.
  auto entry = [](std::string ref, std::string subject, std::vector<std::string> parents) {
    HistoryEntry e{"Ann \x1b", "", "2024-03-07T01:05:02Z", std::move(parents), ref, ref.substr(0, 2),
                   std::move(subject)};
    return e;
  };
  auto branch = [](std::string name, std::string at) {
    hook::gatewayapi::BranchInfo b;
    b.Name = std::move(name);
    b.ShortRef = std::move(at);
    return b;
  };
  gw->Set([&] {
    gw->history = {entry("c1xx", "one <b>\x07", {"c2xx"}), entry("c2xx", "two", {})};
    gw->branches = {branch("main", "c1")};
  });
  WaitReady(1);
  ASSERT_TRUE(ui.RunUntil([&] { return Tab().branches.has_value(); }));
  // What a fresh making of the rows gives for the tab's current data.
  auto expectFresh = [&](const char* step) {
    const auto& rows = Tab().commitRows();
    const auto& entries = Tab().history.Entries;
    const auto& graph = Tab().graphRows();
    // The loop indexes the entries and the graph by the row number, so unequal sizes must end the
    // check here.
    ASSERT_EQ(rows.size(), entries.size()) << step;
    for (size_t i = 0; i < rows.size(); i++) {
      const auto& e = entries[i];
      EXPECT_EQ(rows[i].key, "commit:" + e.Ref) << step;
      EXPECT_EQ(rows[i].subject, plain(e.Subject)) << step;
      EXPECT_EQ(rows[i].hover, commitHoverText(e)) << step;
      EXPECT_EQ(rows[i].shortRef, plain(e.ShortRef)) << step;
      // Looked up with find, since the map's index operator would add an empty list for a commit
      // without branches and so change the data being checked.
      auto it = Tab().branchMap.find(e.ShortRef);
      EXPECT_EQ(rows[i].chips, it == Tab().branchMap.end() ? std::vector<std::string>{} : it->second) << step;
      ASSERT_TRUE(rows[i].graphed) << step;
      // The second argument tells whether another commit follows. With two entries it is true for
      // row 0 and false for row 1, whose lane must not run on below the list.
      GraphCell want = GraphRailLayout(graph[i], i + 1 < entries.size());
      EXPECT_EQ(rows[i].cell.Segs, want.Segs) << step;
      EXPECT_EQ(rows[i].cell.Dot, want.Dot) << step;
      EXPECT_EQ(rows[i].cell.Width, want.Width) << step;
      EXPECT_EQ(rows[i].column, graph[i].Column) << step;
    }
  };
  // A refresh that runs until what it changed arrived.
  auto refreshed = [&](std::function<void()> change, std::function<bool()> arrived) {
    // The change and the condition are copied into the returned function, because the parameters
    // are gone by the time a step runs. The test's own locals, which they refer to, outlive the
    // steps.
    return [this, change, arrived] {
      gw->Set(change);
      Tab().refresh();
      ASSERT_TRUE(ui.RunUntil([&] {
        Frame();
        return arrived();
      }));
      ui.Drain();
    };
  };
  // The ahead count is not part of a commit row, so the value 5 shows that the new branch list has
  // arrived while giving the rows no reason to change.
  auto ahead = [&] {
    const auto& b = Tab().branches;
    return b && b->Branches && !b->Branches->empty() && b->Branches->front().Ahead == 5;
  };
  // The steps build on one another and must run in this order. The history keeps failing from the
  // second step until the last, so the branch and clean-tree steps cannot owe their new rows to a
  // new history.
  struct {
    const char* name;
    std::function<void()> act;
    bool remade;
    std::vector<std::string> chipsOfFirst;
  } steps[] = {
      {"frames", [&] { Frame(), Frame(); }, false, {"main"}},
      // The history fails (and is kept); the branches come again with the
      // same names on the same commits.
      {"a refresh that changed nothing the rows show", refreshed([&] {
         gw->historyErr = true;
         gw->branches[0].Ahead = 5;
       }, ahead),
       false, {"main"}},
      {"a new branch list", refreshed([&] { gw->branches.push_back(branch("topic", "c1")); }, [&] {
         return Tab().branchMap.count("c1") && Tab().branchMap.at("c1").size() == 2;
       }),
       true, {"main", "topic"}},
      {"the working tree turned clean", refreshed([&] { gw->dirty = false; }, [&] { return !Tab().dirty; }), true,
       {"main", "topic"}},
      {"a new history", refreshed([&] {
         gw->historyErr = false;
         gw->history = {entry("c3xx", "three", {"c1xx"}), entry("c1xx", "one", {})};
       }, [&] { return !Tab().history.Entries.empty() && Tab().history.Entries[0].Ref == "c3xx"; }),
       true, {"main", "topic"}},
  };
  expectFresh("loaded");
  for (const auto& k : steps) {
    // The address of the rows' buffer tells kept rows from equal ones made again, which comparing
    // values could not. The old pointer is only compared afterwards, never read through.
    const commitRow* before = Tab().commitRows().data();
    k.act();
    EXPECT_EQ(Tab().commitRows().data() != before, k.remade) << k.name;
    expectFresh(k.name);
    const auto& rows = Tab().commitRows();
    // Found by key, since the commit is the first row at the start but the second after the last
    // step puts "c3xx" before it.
    auto first = std::find_if(rows.begin(), rows.end(), [](const commitRow& r) { return r.key == "commit:c1xx"; });
    ASSERT_NE(first, rows.end()) << k.name;
    EXPECT_EQ(first->chipLabels, k.chipsOfFirst) << k.name;
  }
}

TEST_F(DiffTabTest, AFailedStartIsShownAndTriedAgainUntilItAnswers) {
  gw->Set([&] { gw->startErr = "unexpected EOF"; });
  auto starts = [&] { return gw->Read(gw->starts).size(); };
  Frame();
  ASSERT_TRUE(ui.RunUntil([&] {
    Frame();
    return !Tab().sess->Err.empty();
  }));
  EXPECT_EQ(Tab().sess->Err, "unexpected EOF");
  EXPECT_FALSE(Tab().active());
  // The first start has already failed here, so the loop counts only the retries, one for each
  // wait.
  size_t want = starts();
  // The wait doubles from 1 s and stays at 8 s, which is why 8 stands twice. Each round stops 1 ms
  // early to show that nothing starts too soon.
  for (auto wait : {std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
                    std::chrono::seconds(8), std::chrono::seconds(8)}) {
    // Waits until the retry timer is set. Advancing the clock before that would start the timer
    // late and shift every later expectation.
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(wait - std::chrono::milliseconds(1));
    ui.Drain();
    EXPECT_EQ(starts(), want) << "started again before " << wait.count() << " s";
    clock.Advance(std::chrono::milliseconds(1));
    ++want;
    ASSERT_TRUE(ui.RunUntil([&] {
      Frame();
      return starts() == want && !Tab().sess->dialing;
    }));
    EXPECT_EQ(Tab().sess->Err, "unexpected EOF") << "the failure stays shown while it lasts";
  }
  // The daemon answers again: the tab loads and listens to its events.
  gw->Set([&] { gw->startErr.reset(); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(std::chrono::seconds(8));
  WaitReady(1);
  EXPECT_TRUE(Tab().sess->Err.empty());
  EXPECT_FALSE(gw->Read(gw->subscribed).empty());
  ui.Drain();
  // The failure count is back at zero, so a later failure would begin its waits from the start
  // again.
  EXPECT_EQ(Tab().sess->fails, 0);
}

// A start the daemon refuses (a 4xx) shows its reason and is not tried
// again on a timer, only when the tab opens again; a failure of the
// daemon (5xx), a time-out or too many requests is tried again after 1 s.
TEST_F(DiffTabTest, ARefusedStartIsShownAndTriedAgainOnlyOnANewEvent) {
  struct tc {
    const char* name;
    std::optional<int> status;
    bool retried;
  } cases[] = {
      {"forbidden", 403, false}, {"not found", 404, false},     {"bad request", 400, false},
      {"server error", 500, true}, {"unavailable", 503, true}, {"request time-out", 408, true},
      {"too many requests", 429, true}, {"no answer", std::nullopt, true},
  };
  auto starts = [&] { return gw->Read(gw->starts).size(); };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves the Diff tab before the folder changes, so each case opens it anew. With a session of
    // its own, a case is not affected by the waits of the one before.
    r->syncTabs(std::string(kTabWeb), p);
    ui.Drain();
    p.Cwd = std::string("/repo/") + c.name;  // a session of its own
    gw->Set([&] {
      gw->startErr = std::string("folder outside the workspace: ") + c.name;
      gw->startStatus = c.status;
    });
    const size_t before = starts();
    ASSERT_TRUE(ui.RunUntil([&] {
      Frame();
      return starts() == before + 1 && !Tab().sess->dialing;
    }));
    ui.Drain();
    EXPECT_EQ(Tab().sess->Err, std::string("folder outside the workspace: ") + c.name);
    EXPECT_EQ(Tab().sess->refused, !c.retried);
    if (c.retried) {
      ASSERT_TRUE(clock.WaitForTimers(1));
      clock.Advance(std::chrono::seconds(1));
      ASSERT_TRUE(ui.RunUntil([&] {
        Frame();
        return starts() == before + 2 && !Tab().sess->dialing;
      }));
      continue;
    }
    // Sixteen seconds is twice the longest retry wait, so any timer left running would show up in
    // the count. The frame after it checks that drawing alone starts nothing either.
    clock.Advance(std::chrono::seconds(16));
    ui.Drain();
    Frame();
    ui.Drain();
    EXPECT_EQ(starts(), before + 1) << "tried again on a timer";
    // Opened again, the tab asks again.
    r->syncTabs(std::string(kTabWeb), p);
    ui.Drain();
    ASSERT_TRUE(ui.RunUntil([&] {
      Frame();
      return starts() == before + 2 && !Tab().sess->dialing;
    }));
  }
}

TEST_F(DiffTabTest, LateCommitStateIsDroppedAndNeverCached) {
  WaitReady(2);
  // The fake clears this flag when it takes the request it is to hold, so waiting for false proves
  // that A's request is the held one and that B's passes.
  gw->Set([&] { gw->holdNext = true; });
  Tab().selectRef("A");
  ASSERT_TRUE(gw->WaitFor([&] { return !gw->holdNext; }));  // A's request is held
  Tab().selectRef("B");
  ASSERT_TRUE(ui.RunUntil([&] { return Tab().load.Status == kReady; }));
  EXPECT_EQ(Tab().load.State->Source.Ref, "B");
  // A's answer comes back through the runner and is dropped.
  uint64_t posted = ui.Pushed();
  // The push count was read before the release, so the wait ends only when something new has been
  // queued. Without it the drain could run too early and the last check would pass without the
  // late answer.
  gw->Set([&] { gw->letState = true; });
  ASSERT_TRUE(ui.WaitPushed(posted));
  ui.Drain();
  EXPECT_EQ(Tab().load.State->Source.Ref, "B");

  auto [e, hit] = r->diffCacheOf().Get(Tab().key);
  ASSERT_TRUE(hit && e.Load && e.Load->State);
  EXPECT_EQ(e.Load->State->Source.Ref, "");
  // Reopened: the cached working tree with its groups and dirty flag, at
  // once and with nothing selected.
  r->unmountTabs();
  // Answers are held before the tab is mounted again, so all that is checked after the next frame
  // can only have come from the cache.
  gw->Set([&] { gw->hold = true; });
  Frame();
  EXPECT_EQ(Tab().selected, "");
  EXPECT_EQ(Tab().load.Status, kReady);
  EXPECT_TRUE(Tab().dirty);
  EXPECT_EQ(Tab().load.groups.Unstaged.size(), 1u);
  EXPECT_EQ(Tab().load.groups.Untracked.size(), 1u);
  EXPECT_EQ(Tab().history.Entries.size(), 1u);
  gw->Let();
}

// The bound is 8,388,608 and each character counts twice, so a subject of 4,194,304 characters
// fills it alone and the JSON around it goes over. With 1,000 characters fewer, 2,000 are left for
// that JSON and the entry fits.
TEST_F(DiffTabTest, OversizedEntryIsNotCachedAndTheOldOneGoes) {
  WaitReady(2);
  std::string key = Tab().key;
  // An entry must be there first, or the check below could not tell a removed entry from one that
  // never was.
  ASSERT_TRUE(r->diffCacheOf().Get(key).second);
  historyLoad big{std::string(kReady), "", {HistoryEntry{}}};
  big.Entries[0].Subject.assign(kDiffCacheBytes / 2, 'x');  // twice its UTF-16 length counts
  r->updateDiffCache(key, std::nullopt, big, std::nullopt);
  EXPECT_FALSE(r->diffCacheOf().Get(key).second);
  big.Entries[0].Subject.resize(kDiffCacheBytes / 2 - 1000);
  r->updateDiffCache(key, std::nullopt, big, std::nullopt);
  EXPECT_TRUE(r->diffCacheOf().Get(key).second);
}

}  // namespace
}  // namespace nadro::screens::rail

namespace nadro::screens::rail {
namespace {

// The cache's measure of an entry is the length of the text the JSON writer
// makes of it, for every kind of member and awkward string.
TEST(DiffCacheSize, MatchesTheWrittenText) {
  using hook::gatewayapi::BranchInfo;
  using hook::gatewayapi::BranchList;
  using hook::gatewayapi::DiffSection;
  using hook::gatewayapi::DiffSectionSummary;
  using hook::gatewayapi::RepositoryState;
  using hook::gatewayapi::TextFile;
  // Covers quotes, HTML characters, control characters, broken UTF-8 and the two Unicode line
  // separators. The string with a zero byte gives its length of 12, as it would otherwise end at
  // that byte. The emoji string is 14 bytes but 7 UTF-16 units, so a measure in bytes would fail.
  const std::string awkward[] = {
      "",
      "plain/path.txt",
      "<b>&amp;</b>",
      "quote \" back\\slash \\u003c literal",
      "ctl \x01\x1f\x7f\n\r\t",
      std::string("nul \0 inside", 12),
      "é 日本 😀",
      "bad \xff\xc3 utf8 \xed\xa0\x80",
      "sep \xe2\x80\xa8 \xe2\x80\xa9",
  };
  std::vector<diffCacheEntry> entries(1);  // nothing held
  for (const std::string& s : awkward) {
    RepositoryState st;
    st.Branch = s;
    st.Dirty = !s.empty();
    st.Root = "/r/" + s;
    st.Source.Type = "commit";
    st.Source.Message = s + "\n\nbody";
    // Negative, so that the minus sign has to be counted as well as the digits.
    st.Source.Number = -42;
    ChangedFile f;
    f.Path = s;
    f.OldPath = s.empty() ? "" : "old/" + s;
    f.Status = "renamed";
    DiffSection sec;
    sec.Kind = "staged";
    sec.Patch = "@@ -1 +1 @@\n-" + s;
    sec.NewFile = TextFile{"", s, "n"};
    sec.Summary = DiffSectionSummary{true, 3, s, 0, "too big", 1 << 20};
    // A filled section stands beside an empty one, and likewise for the files below, so that
    // omitted members and the commas between elements are both measured.
    f.Sections = std::vector<DiffSection>{sec, DiffSection{}};
    st.Files = std::vector<ChangedFile>{f, ChangedFile{}};
    diffCacheEntry e;
    e.Load = diffLoad{std::string(kReady), s, st, {}};
    // The three history entries have parents that are absent, an empty list and a filled list,
    // which JSON can write in different ways.
    e.History = historyLoad{std::string(kReady), "",
                            {HistoryEntry{s, s, "2024-03-07T01:05:02Z", std::nullopt, "r", "s", s},
                             HistoryEntry{"", "", "", std::vector<std::string>{}, "", "", ""},
                             HistoryEntry{"", "", "", std::vector<std::string>{"p1", s}, "", "", ""}}};
    e.Branches = BranchList{std::vector<BranchInfo>{BranchInfo{2, -1, true, s, false, "a1", s, "", ""}}, s, ""};
    entries.push_back(e);
    entries.push_back(diffCacheEntry{std::nullopt, std::nullopt, BranchList{}});
    entries.push_back(diffCacheEntry{diffLoad{std::string(kLoading), "", std::nullopt, {}}, std::nullopt, std::nullopt});
  }
  // Nine strings with three entries each, and the empty one, make 28 comparisons. The text is
  // printed on a mismatch, since the lengths alone would not show which member is counted wrongly.
  for (const auto& e : entries) {
    auto text = base::json::Marshal(e);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(diffCacheEntryBytes(e), logic::jsonTextUTF16Bytes(*text)) << *text;
    EXPECT_EQ(logic::jsonUTF16Bytes(e), diffCacheEntryBytes(e));
  }
}

}  // namespace
}  // namespace nadro::screens::rail
