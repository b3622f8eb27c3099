// The reviews over the gateway's diff viewer: the loopback daemon serves a
// real git repository's diff session ("api/state", "api/source/blob" and the
// "api/events" socket), the reviews read it through DiffAppSession.
#include "internal/wire/diff.h"

#include <gtest/gtest.h>

#include "internal/gateway/actions.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/screens/codeview/review_test_fixture.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/gitdiff.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace nadro::wire {
namespace {

using namespace std::chrono_literals;
namespace cv = nadro::codeview;
namespace ui = ruvo::ui;

std::string numbered(int n, int changed = 0, std::string_view with = "CHANGED") {
  std::string s;
  for (int i = 1; i <= n; i++) s += (i == changed ? std::string(with) + " " : "line ") + std::to_string(i) + "\n";
  return s;
}

// A repository with one commit, served at "/diff/1/" of a loopback daemon,
// and the diff viewer started as the app starts it.
struct Served {
  testkit::TempDir dir{"diffsession"};
  testkit::daemon::Daemon d;
  // Built from d and dir, so it must stay declared after both.
  testkit::daemon::GitDiff git{d, "/diff/1/", dir.path().string()};
  gateway::Client c;
  gateway::DiffApp app;

  Served() {
    git.Git("init -q");
    git.Git("config user.email t@example.com");
    git.Git("config user.name T");
    dir.WriteFile("a.txt", numbered(40));
    dir.WriteFile("notes.md", "# Notes\n");
    git.Git("add -A");
    git.Git("commit -qm one");
    c.Addr = d.addr();
    // Started after the commit, so a test's later writes show up as working-tree changes against
    // it.
    auto started = gateway::StartDiff(c, base::Context::Background(), dir.path().string());
    EXPECT_TRUE(started.ok());
    if (started.ok()) app = *started;
  }
  // Counts state requests as the daemon saw them, so a reload that changes nothing on screen still
  // counts.
  int stateFetches() { return int(d.Requests("/diff/1/api/state").size()); }
};

TEST(DiffAppSession, AsksForOnePathWithContents) {
  Served s;
  s.dir.WriteFile("a.txt", numbered(40, 7));
  auto session = NewDiffSession(s.app);
  EXPECT_EQ(session->URL(), "http://" + s.d.addr() + "/diff/1/");
  hook::gatewayapi::RepositoryState st;
  // A base::Error tests true when it holds an error, so ASSERT_FALSE means the call succeeded.
  ASSERT_FALSE(session->State(base::Context::Background(), "", "a.txt", st));
  // An empty ref reads the working tree; further down, a commit hash turns the source into
  // "commit" and adds the ref to the query.
  EXPECT_EQ(s.d.Requests("/diff/1/api/state").back().target, "/diff/1/api/state?path=a.txt&source=working-tree");
  ASSERT_TRUE(st.Files && st.Files->size() == 1);
  const auto& f = (*st.Files)[0];
  EXPECT_EQ(f.Status, "modified");
  ASSERT_TRUE(f.Sections && f.Sections->size() == 1);
  EXPECT_EQ((*f.Sections)[0].Kind, "unstaged");
  EXPECT_EQ((*f.Sections)[0].NewFile->Contents, numbered(40, 7));
  EXPECT_EQ((*f.Sections)[0].OldFile->Contents, numbered(40));

  // A full SHA-1 hash has 40 digits; the cut drops the newline git prints after it.
  std::string head = s.git.Git("rev-parse HEAD").substr(0, 40);
  ASSERT_FALSE(session->State(base::Context::Background(), head, "notes.md", st));
  EXPECT_EQ(s.d.Requests("/diff/1/api/state").back().target,
            "/diff/1/api/state?path=notes.md&ref=" + head + "&source=commit");
  ASSERT_TRUE(st.Files && st.Files->size() == 1);
  // The repository's first commit has no parent, so its files count as added.
  EXPECT_EQ((*st.Files)[0].Status, "added");

  hook::gatewayapi::SourceBlob b;
  ASSERT_FALSE(session->SourceBlob(base::Context::Background(), "notes.md", true, b));
  EXPECT_EQ(s.d.Requests("/diff/1/api/source/blob").back().target,
            "/diff/1/api/source/blob?force=1&path=notes.md&ref=working-tree");
  ASSERT_TRUE(b.File);
  EXPECT_EQ(b.File->Contents, "# Notes\n");
}

TEST(DiffAppSession, KeyOfOnlyForKeyedErrorsWithoutMessage) {
  DiffAppSession session{gateway::DiffApp{}};
  gateway::ActionError withParams;
  // Key without a message: the case where KeyOf has something to return.
  withParams.Key = "errors.requestFailed";
  withParams.Params = {{"status", "502"}};
  gateway::ActionError withMessage;
  withMessage.Key = "errors.requestFailed";
  // The same key with a message on top, which KeyOf must turn down so that the message itself is
  // shown.
  withMessage.Message = "bad gateway";
  struct Case {
    const char* name;
    base::Error err;
    std::optional<std::string> key;
  } cases[] = {
      {"unreachable", gateway::unreachable(), "errors.gatewayUnreachable"},
      {"keyed with params", gateway::MakeActionError(withParams), "errors.requestFailed"},
      {"daemon message", gateway::MakeActionError(withMessage), std::nullopt},
      {"plain error", base::Errorf("boom"), std::nullopt},
  };
  for (const auto& tc : cases) {
    auto k = session.KeyOf(tc.err);
    ASSERT_EQ(k.has_value(), tc.key.has_value()) << tc.name;
    if (k) { EXPECT_EQ(k->Key, *tc.key) << tc.name; }
  }
  // The table compares keys only; this checks that the parameters come along too.
  auto k = session.KeyOf(gateway::MakeActionError(withParams));
  ASSERT_TRUE(k);
  ASSERT_EQ(k->Params.size(), 1u);
  EXPECT_EQ(cv::errText(&session, gateway::unreachable()), "could not reach the gateway");
  EXPECT_EQ(cv::errText(&session, gateway::MakeActionError(withMessage)), "bad gateway");
}

// Change events over the daemon's socket reload the review once, 200 ms
// after the last; "tree" events are heard and ignored.
TEST(DiffAppSession, ReviewFollowsEventsFromTheDaemon) {
  Served s;
  // Changed before the review opens, so the first load already has a diff to show.
  s.dir.WriteFile("a.txt", numbered(40, 10));
  kit::Win w{700, 700};
  testkit::UiQueue ui;
  // Results from the background pool are queued on ui and run when the test pumps it, on the
  // test's own thread.
  base::Runner tasks(base::BackgroundPool(), [u = ui.Update()](std::function<void()> f) {
    u(std::move(f));
    return true;
  });
  cv::DiffOptions o;
  o.Diff = NewDiffSession(s.app);
  o.Path = "a.txt";
  o.Source = "working-tree";
  o.Runner = &tasks;
  // The window's test clock drives the reload delay, so time passes for it only through w.advance.
  o.Clock = &w.t->clock;
  cv::DiffReview r(std::move(o));
  w.view = [&](ui::Context& c) { ui::Column(c).Fill().Children([&] { r.View(c, nullptr); }); };
  ASSERT_TRUE(ui.RunUntil([&] { return r.data_()->status == 2; }));
  w.settle();
  cv::DiffView* v = r.Lines();
  ASSERT_TRUE(v);
  // An event pushed before the daemon has a listener would reach nobody, and the waits on heard
  // below would fail.
  ASSERT_TRUE(s.git.WaitListeners(1));
  EXPECT_EQ(s.stateFetches(), 1);

  s.git.Push("tree");
  ASSERT_TRUE(ui.RunUntil([&] { return r.data_()->heard == 1; }));
  // Twice the 200 ms delay: had "tree" scheduled a reload, it would have run by now.
  w.advance(400ms);
  ui.Drain();
  EXPECT_EQ(s.stateFetches(), 1);
  EXPECT_FALSE(r.data_()->refetch.waiting);

  s.dir.WriteFile("a.txt", numbered(40, 10, "AGAIN"));
  // Taken before the events, so that a higher version later proves new content was applied.
  const int before = r.data_()->version;
  for (int i = 0; i < 3; i++) s.git.Push("change");
  // heard counts ignored events too: one "tree" and three "change" make 4. Waiting for all of them
  // puts the last event before the clock moves.
  ASSERT_TRUE(ui.RunUntil([&] { return r.data_()->heard == 4; }));
  // One millisecond short of the delay, so the count must still be 1. The next step completes the
  // 200 ms, and the three events together cost a single fetch, making 2.
  w.advance(199ms);
  ui.Drain();
  EXPECT_EQ(s.stateFetches(), 1);
  w.advance(1ms);
  // The fetch runs on a real thread, so the test waits for its result to be applied and for no
  // other fetch to be under way.
  ASSERT_TRUE(ui.RunUntil([&] { return r.data_()->version > before && r.data_()->fetching == 0; }));
  EXPECT_EQ(s.stateFetches(), 2);
  w.settle();
  EXPECT_EQ(r.Lines(), v) << "the view is updated in place";
  const auto& lines = v->files[0].lines[1];
  EXPECT_NE(std::find(lines.begin(), lines.end(), "AGAIN 10"), lines.end());
  r.Close();
  EXPECT_TRUE(testkit::Eventually([&] { return s.git.Listeners() == 0; })) << "closing ends the subscription";
}

TEST(DiffAppSession, UnreachableDaemonShowsTheGatewayError) {
  Served s;
  gateway::DiffApp gone = s.app;
  // Stopped only after the viewer was started, so it is the review's read that fails and not
  // StartDiff.
  s.d.Stop();
  kit::Win w{700, 700};
  testkit::UiQueue ui;
  base::Runner tasks(base::BackgroundPool(), [u = ui.Update()](std::function<void()> f) {
    u(std::move(f));
    return true;
  });
  cv::FileOptions o;
  o.Diff = NewDiffSession(gone);
  o.Path = "a.txt";
  o.Runner = &tasks;
  o.Clock = &w.t->clock;
  cv::FileReview r(std::move(o));
  // Status 1 is the failed state, in which message holds the text to show; the test above waits
  // for 2, the loaded one.
  ASSERT_TRUE(ui.RunUntil([&] { return r.data_()->status == 1; }));
  EXPECT_EQ(r.data_()->message, "could not reach the gateway");
  r.Close();
}

// A review freed while its fetch is held at the daemon, with events still
// arriving: its scope ends the fetch, and neither the answer nor the events
// reach the freed review.
TEST(DiffAppSession, FreedReviewIgnoresLateAnswersAndEvents) {
  Served s;
  kit::Win w{700, 700};
  testkit::UiQueue ui;
  base::Runner tasks(base::BackgroundPool(), [u = ui.Update()](std::function<void()> f) {
    u(std::move(f));
    return true;
  });
  // The daemon keeps the state request open until Release, so the review is sure to be freed in
  // mid-fetch.
  s.d.Script("/diff/1/api/state", testkit::daemon::Reply::Hold());
  // Callbacks already run plus those still queued: running one leaves the sum alone, and only a
  // new post raises it.
  auto posted = [&] { return ui.Ran() + int(ui.Pending()); };
  int posts = 0;
  {
    cv::DiffOptions o;
    o.Diff = NewDiffSession(s.app);
    o.Path = "a.txt";
    o.Source = "working-tree";
    o.Runner = &tasks;
    o.Clock = &w.t->clock;
    auto r = std::make_unique<cv::DiffReview>(std::move(o));
    // The request must have reached the daemon first; otherwise the review could be freed before
    // there was a fetch to end.
    ASSERT_TRUE(testkit::Eventually([&] { return s.stateFetches() == 1; }));
    ASSERT_TRUE(s.git.WaitListeners(1));
    // Starts the 200 ms reload delay, which is still pending when the review is freed because the
    // clock hasn't moved.
    s.git.Push("change");
    ASSERT_TRUE(ui.RunUntil([&] { return r->data_()->heard == 1; }));
    // Read right before the review goes, so whatever is posted after this shows as a difference.
    posts = posted();
    r.reset();
  }
  // Lets the held answer go now that its review no longer exists.
  s.d.Release();
  // The fetch ended with the review: nothing of it comes back.
  tasks.Wait();
  ui.Drain();
  EXPECT_EQ(posted(), posts);
  // Well past the reload delay: a timer that outlived the review would fire here and make a second
  // state request.
  w.advance(1s);
  ui.Drain();
  EXPECT_EQ(s.stateFetches(), 1);
}

}  // namespace
}  // namespace nadro::wire
