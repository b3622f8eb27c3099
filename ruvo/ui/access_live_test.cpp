// What live regions speak: new entries of logs, new alerts and changed
// status texts, compared with the previous tree.
#include <gtest/gtest.h>

#include "ruvo/ui/access_live.h"
#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

namespace P = platform;

// Fills in the parts of a record these tests compare by; parent is an index into the tree's Nodes,
// with -1 for the top record.
P::AccessNode rec(int64_t parent, P::AccessRole role, std::string label) {
  P::AccessNode r;
  r.Parent = parent;
  r.Role = role;
  r.Label = std::move(label);
  return r;
}

TEST(LiveText, SubtreesAndLeaves) {
  // 0 group
  //   1 status
  //     2 text "a"
  //   3 group
  //     4 text "b"     (parent 3 lies after 1, yet outside 1's subtree)
  //   5 group "named"
  //     6 button "ok"
  //     7 text "c"
  //       8 link "in c" (inside the text: not spoken on its own)
  P::AccessTree t;
  // The position in this list is the record's number in the drawing above. Records must stay in
  // pre-order, each subtree being one unbroken run: record 5 owns 6 to 8, so its end is 9.
  t.Nodes = {rec(-1, 0, ""),   rec(0, 20, "status"), rec(1, 1, "a"),  rec(0, 0, ""),    rec(3, 1, "b"),
             rec(0, 0, "named"), rec(5, 2, "ok"),    rec(5, 1, "c"), rec(7, 3, "in c")};
  struct tc {
    size_t i;
    size_t end;
    const char* text;
  };
  // Record 0 gives "a b ok c": the groups and the status have children and so add no name, button
  // 6 is a leaf, and text 7 hides link 8. Index 9 is one past the last record and must give an
  // empty text.
  for (const tc& k : {tc{1, 3, "a"}, tc{3, 5, "b"}, tc{5, 9, "ok c"}, tc{0, 9, "a b ok c"}, tc{2, 3, "a"},
                      tc{6, 7, "ok"}, tc{9, 10, ""}}) {
    if (k.i < t.Nodes.size()) {
      EXPECT_EQ(subtreeEnd(t, k.i), k.end) << k.i;
    }
    EXPECT_EQ(liveText(t, k.i), k.text) << k.i;
  }
}

// A chat-like window: a log of messages, a status line and an alert.
struct liveWindow {
  Window w{300, 300};
  bool withLog = true;
  std::vector<std::string> messages;
  std::string status = "Ready", alert;

  void frame() {
    w.frame([this](Context& c) {
      if (withLog)
        Box(c).Role(RoleLog).Label("Chat").Children([&] {
          // Keyed by index, so appending a message leaves the earlier articles as they were and
          // only the new ones count as entries.
          for (size_t i = 0; i < messages.size(); i++)
            Box(c).Key(int64_t(i)).Role(RoleArticle).Children([&] {
              // Two texts per article, so one message is spoken as "Ann: hi", its parts joined by
              // a space.
              Text(c, "Ann:");
              Text(c, messages[i]);
            });
        });
      // The status box stays when its text is empty, so emptying and refilling it are changes of
      // one known region.
      Box(c).Role(RoleStatus).Children([&] {
        if (!status.empty()) Text(c, status);
      });
      // The alert box exists only while there is text, so clearing it removes the region and
      // setting the same text again makes a new alert.
      if (!alert.empty()) Box(c).Role(RoleAlert).Children([&] { Text(c, alert); });
    });
  }
  // What the last tree spoke.
  std::vector<std::string> told() { return w.host().access ? w.host().access->Announcements : std::vector<std::string>{}; }
  std::vector<std::string> alerts() { return w.host().access ? w.host().access->Alerts : std::vector<std::string>{}; }
};

using texts = std::vector<std::string>;

TEST(LiveRegions, SpeakingCases) {
  struct step {
    std::function<void(liveWindow&)> change;
    texts told, alerts;
  };
  struct tc {
    const char* name;
    std::vector<step> steps;
  };
  // Three hundred messages arriving at once are one announcement.
  std::string many;
  // Builds "Ann: m0 Ann: m1" and so on up to m299, with a space before each entry but the first.
  for (int i = 0; i < 300; i++) many += (i ? " Ann: m" : "Ann: m") + std::to_string(i);
  std::vector<tc> cases = {
      {"two messages in one frame are one announcement",
       {{[](liveWindow& l) { l.messages = {"hi"}; }, {"Ann: hi"}, {}},
        {[](liveWindow& l) { l.messages = {"hi", "how are you", "fine"}; }, {"Ann: how are you Ann: fine"}, {}},
        {[](liveWindow&) {}, {}, {}}}},
      {"a new log speaks nothing; a message added later is spoken",
       {{[](liveWindow& l) { l.withLog = false; }, {}, {}},
        {[](liveWindow& l) {
           l.withLog = true;
           l.messages = {"first"};
         },
         {}, {}},
        {[](liveWindow& l) { l.messages = {"first", "second"}; }, {"Ann: second"}, {}}}},
      {"a status change speaks the new text; an emptied status speaks nothing",
       {{[](liveWindow& l) { l.status = "Saving"; }, {"Saving"}, {}},
        {[](liveWindow& l) { l.status = "Saved"; }, {"Saved"}, {}},
        {[](liveWindow& l) { l.status = ""; }, {}, {}},
        {[](liveWindow& l) { l.status = "Saved"; }, {"Saved"}, {}}}},
      {"a long log speaks only the message added to it",
       {{[](liveWindow& l) {
           for (int i = 0; i < 300; i++) l.messages.push_back("m" + std::to_string(i));
         },
         {many}, {}},
        {[](liveWindow& l) { l.messages.push_back("new"); }, {"Ann: new"}, {}},
        {[](liveWindow&) {}, {}, {}}}},
      {"an alert is spoken once while shown, and again after it was gone",
       {{[](liveWindow& l) { l.alert = "Disk full"; }, {}, {"Disk full"}},
        {[](liveWindow&) {}, {}, {}},
        {[](liveWindow& l) { l.alert = ""; }, {}, {}},
        {[](liveWindow& l) { l.alert = "Disk full"; }, {}, {"Disk full"}}}},
  };
  for (const tc& k : cases) {
    liveWindow l;
    // The frames before and after turning accessibility on set the baseline: an empty log and the
    // status "Ready". The first step of each case is compared with that, which is why its change
    // already speaks.
    l.frame();
    l.w.peer().accessibilityOn();
    l.frame();
    for (size_t i = 0; i < k.steps.size(); i++) {
      k.steps[i].change(l);
      l.frame();
      EXPECT_EQ(l.told(), k.steps[i].told) << k.name << ", step " << i;
      EXPECT_EQ(l.alerts(), k.steps[i].alerts) << k.name << ", step " << i;
    }
  }
}

TEST(LiveRegions, AttachingSpeaksNothing) {
  liveWindow l;
  l.messages = {"hello"};
  l.alert = "Offline";
  l.frame();
  l.w.peer().accessibilityOn();
  // The tree exists as soon as accessibility is on, without another frame. The message, status and
  // alert already on screen are its starting point, not news.
  ASSERT_TRUE(l.w.host().access);
  EXPECT_TRUE(l.w.host().told.empty());
  EXPECT_TRUE(l.w.host().alerts.empty());
  l.frame();
  EXPECT_TRUE(l.w.host().told.empty());
  EXPECT_TRUE(l.w.host().alerts.empty());
}

// A tree without live regions forgets them: a log that comes back is new.
TEST(LiveRegions, ForgottenWithoutLiveRecords) {
  liveWindow l;
  l.w.peer().accessibilityOn();
  l.messages = {"a"};
  l.frame();
  // Another view in the same window, without log, status or alert, so both memories must empty.
  l.w.frame([](Context& c) { Text(c, "nothing live"); });
  EXPECT_TRUE(l.w.rt().access.live.seen.empty());
  EXPECT_TRUE(l.w.rt().access.live.statuses.empty());
  // Had the log been remembered, "b" would be spoken as "Ann: b"; as a new log it stays silent.
  l.messages = {"a", "b"};
  l.frame();
  EXPECT_EQ(l.told(), texts{});
}

}  // namespace
}  // namespace ruvo::ui
