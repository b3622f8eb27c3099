/*
 * Drives DiffReview with a scripted session, a hand-run UI queue and a fake clock, so that loads,
 * events, failures and closing happen in a chosen order. ReviewWin joins these with a window: it
 * sets the state, builds the review, waits until the first load has ended and draws, after which a
 * test reads the view, the cards or the accessibility labels. Comment tests either set quotes and
 * look where they land, or make a range and compare the comment handed to OnAdd. Events are
 * awaited before the clock moves, since a debounce armed afterwards would miss the step.
 */
#include <gtest/gtest.h>

#include "internal/kit/kit_test_fixture.h"
#include "internal/screens/codeview/review_test_fixture.h"

namespace nadro::codeview {
namespace {

using namespace std::chrono_literals;
namespace platform = ruvo::platform;

// Lines count from 1, so the default of 0 changes none.
std::string numbered(int n, int changed = 0) {
  std::string s;
  for (int i = 1; i <= n; i++) s += (i == changed ? "CHANGED " : "line ") + std::to_string(i) + "\n";
  return s;
}

// Both file texts are set, so the review computes the diff from them and needs no patch.
gw::DiffSection textSection(const std::string& kind, const std::string& oldText, const std::string& newText) {
  gw::DiffSection s;
  s.ID = kind + "-id";
  s.Kind = kind;
  // The optional file needs a value before its Contents can be written.
  s.OldFile = gw::TextFile{};
  s.OldFile->Contents = oldText;
  s.NewFile = gw::TextFile{};
  s.NewFile->Contents = newText;
  return s;
}

// One modified file. An empty list still leaves Sections set, so the file is found but has nothing
// to show.
gw::RepositoryState stateOf(const std::string& path, std::vector<gw::DiffSection> secs) {
  gw::ChangedFile f;
  f.Path = path;
  f.Status = "modified";
  f.Sections = std::move(secs);
  gw::RepositoryState st;
  st.Files = std::vector<gw::ChangedFile>{f};
  return st;
}

struct ReviewWin {
  kit::Win w{700, 700};
  testkit::UiQueue ui;
  uiRunner tasks{ui};
  std::shared_ptr<fakeSession> session = std::make_shared<fakeSession>();
  // Declared after the window, queue, runner and session, so the review is destroyed before the
  // things it uses.
  std::unique_ptr<DiffReview> r;
  // While empty, View gets null and the review offers no comments; comments() fills it.
  std::optional<logic::Comments> cm;
  std::vector<logic::QuoteComment> added;

  explicit ReviewWin(gw::RepositoryState st, std::string ref = "", std::string source = "working-tree") {
    // Set before the review exists, because its constructor already starts the first fetch.
    session->s->state = std::move(st);
    DiffOptions o;
    o.Diff = session;
    // Fixed, so the states given to this helper must use the same path, or the review finds no
    // change.
    o.Path = "src/a.txt";
    o.Ref = ref;
    o.Source = source;
    o.Runner = &tasks;
    o.Clock = &w.t->clock;
    r = std::make_unique<DiffReview>(std::move(o));
    w.view = [this](ui::Context& c) {
      ui::Column(c).Fill().Children([&] { r->View(c, cm ? &*cm : nullptr); });
    };
    // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
    EXPECT_TRUE(ui.RunUntil([&] { return r->data_()->status != 0; }));
    w.settle();
  }
  void comments() {
    cm.emplace();
    cm->OnAdd = [this](logic::QuoteComment q) { added.push_back(q); };
    w.settle();
  }
  // Looks through the accessibility nodes of the window for an exact label, so the test has to
  // draw a frame first.
  bool labelled(const std::string& text) {
    for (const auto& n : w.host().access->Nodes)
      if (n.Label == text) return true;
    return false;
  }
  // Returns after the review has handled the event on the UI queue. Delivery alone is not enough,
  // as the debounce is armed by the handler.
  void event(const std::string& type) {
    int before = r->data_()->heard;
    session->event(type);
    ASSERT_TRUE(ui.RunUntil([&] { return r->data_()->heard > before; }));
  }
  // The window y of a line's row.
  float y(LineRef ref) {
    // Adds up the heights of the rows above: 34 for a header, 32 for a gap and 18 for a line, then
    // 9 to hit the middle. A line right below the header, at row 1, gives 34 + 9 = 43. It counts
    // from the top of the list, so the view must not be scrolled, and the line must have a row, as
    // the result of order is used unchecked.
    DiffView& v = *r->Lines();
    float at = 0;
    int row = *v.order(ref);
    for (int i = 0; i < row; i++) at += v.rows[size_t(i)].kind == rowHeader ? 34 : v.rows[size_t(i)].kind == rowGap ? 32 : 18;
    return at + 9;
  }
};

TEST(DiffReviewLoader, EventsDebouncedTreeIgnoredFailuresKeepContent) {
  ReviewWin t(stateOf("src/a.txt", {textSection("unstaged", numbered(40), numbered(40, 20))}));
  ASSERT_EQ(t.r->data_()->status, 2);
  ASSERT_TRUE(t.r->Lines());
  EXPECT_EQ(t.session->stateCalls(), 1);
  t.event("tree");
  // Far beyond the 200 ms debounce, so a refetch armed by the event would have fired.
  t.w.advance(1s);
  t.ui.Drain();
  EXPECT_EQ(t.session->stateCalls(), 1) << "tree events refetch nothing";
  t.event("change");
  t.w.advance(50ms);
  t.event("change");
  t.w.advance(50ms);
  t.event("change");
  // The third event came 100 ms after the first. A debounce that did not start over would have
  // fired by now; this one is due 1 ms later.
  t.w.advance(199ms);
  t.ui.Drain();
  EXPECT_EQ(t.session->stateCalls(), 1);
  t.w.advance(1ms);
  ASSERT_TRUE(t.ui.RunUntil([&] { return t.session->stateCalls() == 2 && t.r->data_()->fetching == 0; }));
  // A deep-equal state keeps the view, its expansion and selection.
  DiffView* v = t.r->Lines();
  // Expansion and selection live in the view and would be lost if it got new items, so they show
  // whether an equal state was really ignored.
  v->Expand(0, 0, -1, false);
  v->Select(LineRef{0, Side::New, 3}, LineRef{0, Side::New, 3});
  t.w.settle();
  const int rows = v->Rows();
  t.event("change");
  t.w.advance(200ms);
  ASSERT_TRUE(t.ui.RunUntil([&] { return t.session->stateCalls() == 3 && t.r->data_()->fetching == 0; }));
  t.w.settle();
  EXPECT_EQ(t.r->Lines(), v);
  EXPECT_EQ(v->Rows(), rows);
  EXPECT_EQ(v->Selected(), (LineRef{0, Side::New, 3}));
  // A failed refetch keeps what is shown.
  {
    // The fetch may read these fields while the test writes them, hence the lock.
    std::lock_guard l(t.session->s->mu);
    t.session->s->fail = base::Errorf("daemon went away");
  }
  t.event("change");
  t.w.advance(200ms);
  ASSERT_TRUE(t.ui.RunUntil([&] { return t.session->stateCalls() == 4 && t.r->data_()->fetching == 0; }));
  t.w.settle();
  EXPECT_EQ(t.r->data_()->status, 2);
  EXPECT_TRUE(t.w.node(ui::RoleList, "Diff"));
}

// Four ways to have nothing to show. A pull-request section is left out, so the first case has a
// file but no items. The ref in the text is cut to eight characters, while "abc" is shorter and
// stays whole. The last case names a ref for a working-tree review and gets the working-tree text.
TEST(DiffReviewLoader, FirstFailureAndCommitRefs) {
  struct Case {
    std::vector<gw::DiffSection> secs;
    std::string ref, source, want;
  } cases[] = {
      {{textSection("pull-request", "a\n", "b\n")}, "", "working-tree", "no pending changes for src/a.txt"},
      {{}, "0123456789abcdef0123456789abcdef01234567", "commit", "no changes for src/a.txt in 01234567"},
      {{}, "abc", "commit", "no changes for src/a.txt in abc"},
      // A working-tree review ignores the ref.
      {{}, "abc", "working-tree", "no pending changes for src/a.txt"},
  };
  for (const auto& tc : cases) {
    ReviewWin t(stateOf("src/a.txt", tc.secs), tc.ref, tc.source);
    EXPECT_TRUE(t.labelled(tc.want)) << tc.want;
    std::lock_guard l(t.session->s->mu);
    // A working-tree review listens for events, a commit review does not.
    EXPECT_EQ(t.session->s->listener != nullptr, tc.source == "working-tree") << tc.want;
  }
}

TEST(DiffReviewLoader, ErrorShownBeforeAnySuccess) {
  kit::Win w{600, 300};
  testkit::UiQueue ui;
  uiRunner tasks{ui};
  auto session = std::make_shared<fakeSession>();
  // Set before the review is built, so its very first fetch fails.
  session->s->fail = base::Errorf("could not reach the gateway");
  DiffOptions o;
  o.Diff = session;
  o.Path = "a.txt";
  o.Source = "working-tree";
  o.Runner = &tasks;
  o.Clock = &w.t->clock;
  DiffReview r(std::move(o));
  ASSERT_TRUE(ui.RunUntil([&] { return r.data_()->status == 1; }));
  EXPECT_EQ(r.data_()->message, "could not reach the gateway");
  DiffOptions none;
  none.Path = "a.txt";
  // Without a session the constructor gives up before any fetch, so the message is there at once
  // and no queue has to run.
  DiffReview n(std::move(none));
  EXPECT_EQ(n.data_()->message, "no diff session");
}

// While the first state is held at the daemon the review says it is
// loading; then the diff, or the failure's text, replaces that.
TEST(DiffReviewLoader, LoadingThenReadyOrError) {
  struct Case {
    const char* name;
    // An empty error stands for success, which the last check of the loop turns into "the list is
    // there".
    base::Error fail;
    std::string shown;  // a label only the outcome shows
  } cases[] = {
      {"ready", {}, "line 20"},
      {"unreachable", base::Errorf("could not reach the gateway"), "could not reach the gateway"},
  };
  for (const Case& tc : cases) {
    kit::Win w{700, 700};
    testkit::UiQueue ui;
    uiRunner tasks{ui};
    auto session = std::make_shared<fakeSession>();
    session->s->state = stateOf("src/a.txt", {textSection("unstaged", numbered(40), numbered(40, 20))});
    session->s->fail = tc.fail;
    // The constructor starts the fetch, so the hold must be in place before it.
    session->s->hold = true;
    DiffOptions o;
    o.Diff = session;
    o.Path = "src/a.txt";
    o.Source = "working-tree";
    o.Runner = &tasks;
    o.Clock = &w.t->clock;
    DiffReview r(std::move(o));
    w.view = [&](ui::Context& c) { ui::Column(c).Fill().Children([&] { r.View(c, nullptr); }); };
    auto labelled = [&](const std::string& text) {
      for (const auto& n : w.host().access->Nodes)
        if (n.Label == text) return true;
      return false;
    };
    // Waits until the fetch has reached the session, so the loading text is seen while a request
    // is really open.
    ASSERT_TRUE(session->waitCalls(1, false)) << tc.name;
    w.settle();
    EXPECT_TRUE(labelled("loading diff for src/a.txt…")) << tc.name;
    EXPECT_FALSE(labelled(tc.shown)) << tc.name;
    session->release();
    ASSERT_TRUE(ui.RunUntil([&] { return r.data_()->status != 0; })) << tc.name;
    w.settle();
    EXPECT_FALSE(labelled("loading diff for src/a.txt…")) << tc.name;
    EXPECT_TRUE(labelled(tc.shown)) << tc.name;
    // The list appears after a success; after a failure the error text takes its place.
    EXPECT_EQ(bool(w.node(ui::RoleList, "Diff")), !tc.fail) << tc.name;
  }
}

// A diff review freed while its state is held at the daemon, with a
// debounced refetch armed and events still arriving: the steps posted
// afterwards are dropped and touch nothing (run under AddressSanitizer).
TEST(DiffReviewLoader, ClosedWhileAFetchIsHeldAndEventsKeepComing) {
  base::FakeClock clock;
  testkit::UiQueue ui;
  uiRunner tasks{ui};
  auto session = std::make_shared<fakeSession>();
  session->s->state = stateOf("src/a.txt", {textSection("unstaged", numbered(40), numbered(40, 20))});
  DiffOptions o;
  o.Diff = session;
  o.Path = "src/a.txt";
  o.Source = "working-tree";
  o.Runner = &tasks;
  o.Clock = &clock;
  // On the heap, so that the review can be destroyed in the middle of the test while the queue,
  // runner and clock live on.
  auto r = std::make_unique<DiffReview>(std::move(o));
  ASSERT_TRUE(ui.RunUntil([&] { return r->data_()->status == 2; }));
  {
    std::lock_guard l(session->s->mu);
    // Set after the first load, so the refetch is the call that gets stuck.
    session->s->hold = true;
  }
  const int heard = r->data_()->heard;
  session->event("change");
  ASSERT_TRUE(ui.RunUntil([&] { return r->data_()->heard > heard; }));
  clock.Advance(200ms);
  ui.Drain();  // the debounced step starts the fetch
  // The first load was call 1, so call 2 is the refetch, now held inside the session.
  ASSERT_TRUE(session->waitCalls(2, false));
  session->event("change");  // arms the debounce again
  ui.Drain();
  session->event("change");  // posted, not yet run
  // Three things are open at this moment: a held fetch, an armed debounce and an event that is
  // queued but not yet handled. Each of them leads back to the review being destroyed.
  r.reset();
  session->event("change");
  // Enough for the debounce to fire if closing had not stopped it.
  clock.Advance(1s);
  // Steps already run plus steps still waiting, so a late one is counted whether or not the queue
  // has come to it.
  auto posted = [&] { return ui.Ran() + int(ui.Pending()); };
  const int before = posted();
  session->release();
  // The released fetch has to finish first; otherwise a reply could still arrive after the
  // comparison.
  tasks.Wait();
  ui.Drain();
  // The held fetch ended with the review, and nothing came back of it.
  EXPECT_EQ(posted(), before);
  EXPECT_EQ(session->stateCalls(), 2) << "nothing fetched after the review closed";
  EXPECT_TRUE(session->s->unsubscribed);
}

TEST(DiffReviewCards, NotesByEndLineSideAndOrder) {
  ReviewWin t(stateOf("src/a.txt", {textSection("unstaged", numbered(30), numbered(30, 10)),
                                    textSection("staged", numbered(30), numbered(30, 20))}));
  t.comments();
  // The start is the same for all of these quotes, as a note is placed by the end of its range.
  auto code = [&](std::string id, std::string section, std::string side, int line) {
    logic::QuoteComment q;
    q.ID = id;
    q.Comment = "c " + id;
    q.Code = logic::CodeLocation{t.session->url, "src/a.txt", "", section, {"additions", 1}, {side, line}};
    return q;
  };
  logic::QuoteComment transcript;
  // A quote of the transcript has no code location and gets no place in the diff. It still takes
  // number 1, which is why "x" is number 2.
  transcript.ID = "t";
  transcript.Transcript = logic::TranscriptAnchor{};
  t.cm->Quotes = {transcript, code("x", "unstaged", "additions", 10), code("y", "unstaged", "deletions", 10),
                  code("z", "unstaged", "additions", 10), code("s", "staged", "additions", 20)};
  t.w.settle();
  const auto& notes = t.r->Notes();
  auto ids = [&](LineRef at) {
    std::vector<std::string> out;
    auto it = notes.find(at);
    if (it != notes.end())
      for (const auto& n : it->second) out.push_back(n.Draft ? "draft" : n.ID + "#" + std::to_string(n.Number));
    return out;
  };
  // "x" and "z" share line and side and keep the order of the quotes. "y" has the same line number
  // on the old side and therefore its own place. Item 0 is the unstaged section, since the items
  // follow the order of the state.
  EXPECT_EQ(ids(LineRef{0, Side::New, 10}), (std::vector<std::string>{"x#2", "z#4"}));
  EXPECT_EQ(ids(LineRef{0, Side::Old, 10}), (std::vector<std::string>{"y#3"}));
  EXPECT_EQ(ids(LineRef{1, Side::New, 20}), (std::vector<std::string>{"s#5"}));
  // A draft on the same line comes after the comments.
  diffDraft d;
  d.item = 0;
  d.start = {"additions", 9};
  d.end = {"additions", 10};
  t.r->Cards().StartDraft(d);
  t.w.settle();
  EXPECT_EQ(ids(LineRef{0, Side::New, 10}), (std::vector<std::string>{"x#2", "z#4", "draft"}));
  // The selection ends on the draft's last line, so the rows it covers are marked while it is
  // written.
  EXPECT_EQ(t.r->Lines()->sel[1], (LineRef{0, Side::New, 10}));
  // A focus token acts once.
  int handled = 0;
  t.cm->OnFocusHandled = [&](int64_t) { handled++; };
  // The request stays in cm after it was handled, so the frames drawn later bring the same token
  // again and must not act on it.
  t.cm->Focus = logic::CommentFocus{"s", 3};
  t.w.settle();
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(t.r->Cards().Editing(), "s");
  // Opening the focused comment for editing closes the draft.
  EXPECT_FALSE(t.r->Cards().Draft());
  // With the editor closed, a second reaction to the same token would open it again and show in
  // Editing.
  t.r->Cards().editing.reset();
  t.w.settle();
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(t.r->Cards().Editing(), "");
}

TEST(DiffReviewCards, DragCommentIsAddedByteExact) {
  ReviewWin t(stateOf("src/a.txt", {textSection("unstaged", numbered(30), numbered(30, 10))}));
  t.comments();
  // Unified at 700 points: drag the "+" from new line 9 down to new line 11.
  const float y9 = t.y(LineRef{0, Side::New, 9}), y11 = t.y(LineRef{0, Side::New, 11});
  // The "Comment" button appears under the pointer, so the row is hovered before the press.
  t.w.move(40, y9);
  ASSERT_TRUE(t.w.node(ui::RoleButton, "Comment"));
  t.w.press(14, y9);
  // A step in between makes this a drag with movement and not a jump from press to release.
  t.w.move(14, (y9 + y11) / 2);
  t.w.move(14, y11);
  t.w.release(14, y11);
  auto d = t.r->Cards().Draft();
  ASSERT_TRUE(d);
  // The draft's text box comes with the next frame and has to exist before anything is typed.
  t.w.settle();
  t.w.type("rename this");
  t.w.key(platform::keys::Enter, platform::ModCommand);
  ASSERT_EQ(t.added.size(), 1u);
  const logic::QuoteComment& q = t.added[0];
  EXPECT_EQ(q.Comment, "rename this");
  EXPECT_EQ(q.Quote,
            "File: src/a.txt:9-11\nDiff: unstaged changes\n```diff\n line 9\n-line 10\n+CHANGED 10\n line 11\n```");
  ASSERT_TRUE(q.Code);
  EXPECT_EQ(q.Code->Section, "unstaged");
  EXPECT_EQ(q.Code->DiffURL, t.session->url);
}

TEST(DiffReviewCards, LockedSectionsOfferNoComment) {
  // Binary and without files or patch, so the review builds its placeholder.
  gw::DiffSection bin;
  bin.ID = "b";
  bin.Kind = "unstaged";
  bin.Binary = true;
  ReviewWin t(stateOf("src/a.txt", {bin}));
  t.comments();
  ASSERT_TRUE(t.r->Lines());
  EXPECT_TRUE(t.labelled("unstaged"));
  t.w.move(40, t.y(LineRef{0, Side::New, 1}));
  EXPECT_FALSE(t.w.node(ui::RoleButton, "Comment"));
  EXPECT_TRUE(t.r->Lines()->files[0].item.Locked);
}

}  // namespace
}  // namespace nadro::codeview

namespace nadro::codeview {
namespace {

// Like numbered, but for several changed lines.
std::string changedAt(int n, const std::vector<int>& lines) {
  std::string s;
  for (int i = 1; i <= n; i++) {
    bool ch = std::find(lines.begin(), lines.end(), i) != lines.end();
    s += (ch ? "CHANGED " : "line ") + std::to_string(i) + "\n";
  }
  return s;
}

TEST(DiffReviewCards, RangesOnRealDiffsQuoteTheirRows) {
  // A quote holds at most 60 rows. The range covers 70 added lines, so 60 are quoted and the last
  // line counts the other 10.
  std::string first60;
  for (int i = 1; i <= 60; i++) first60 += "+CHANGED " + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    int n;
    std::vector<int> changed;
    LineRef a, b;
    std::string quote;
  } cases[] = {
      {"inside a hunk", 30, {10}, {0, Side::New, 9}, {0, Side::New, 11},
       "File: src/a.txt:9-11\nDiff: unstaged changes\n```diff\n line 9\n-line 10\n+CHANGED 10\n line 11\n```"},
      {"over 60 rows", 80, [] { std::vector<int> v; for (int i = 1; i <= 70; i++) v.push_back(i); return v; }(),
       {0, Side::New, 1}, {0, Side::New, 70},
       "File: src/a.txt:1-70\nDiff: unstaged changes\n```diff\n" + first60 + "\u2026 10 more lines\n```"},
      {"ends on a deleted line", 30, {10}, {0, Side::New, 9}, {0, Side::Old, 10},
       "File: src/a.txt:9 → old 10\nDiff: unstaged changes\n```diff\n line 9\n-line 10\n```"},
      {"across a collapsed gap", 40, {3, 27}, {0, Side::New, 3}, {0, Side::New, 27},
       "File: src/a.txt:3-27\nDiff: unstaged changes\n```diff\n+CHANGED 3\n line 4\n line 5\n line 6\n line 24\n"
       " line 25\n line 26\n-line 27\n+CHANGED 27\n```"},
      {"dragged upwards", 30, {10}, {0, Side::New, 11}, {0, Side::New, 10},
       "File: src/a.txt:10-11\nDiff: unstaged changes\n```diff\n+CHANGED 10\n line 11\n```"},
  };
  for (const auto& tc : cases) {
    ReviewWin t(stateOf("src/a.txt", {textSection("unstaged", numbered(tc.n), changedAt(tc.n, tc.changed))}));
    t.w.resize(700, 3200);  // the editor under the range's end is built only in view
    t.comments();
    // The callback has to be set before it can be called; comments() provides the frame that does
    // so.
    ASSERT_TRUE(t.r->Lines()->OnComment) << tc.name;
    t.r->Lines()->OnComment(tc.a, tc.b);
    t.w.settle();
    ASSERT_TRUE(t.w.node(ui::RoleTextBox, "Add a comment…")) << tc.name;
    t.w.type("x");
    t.w.key(platform::keys::Enter, platform::ModCommand);
    ASSERT_EQ(t.added.size(), 1u) << tc.name;
    EXPECT_EQ(t.added[0].Quote, tc.quote) << tc.name;
  }
}

}  // namespace
}  // namespace nadro::codeview
