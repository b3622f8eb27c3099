/*
 * Drives a file review from load to saved comment against a fake session. The loader tests use a
 * fake clock and a queue in place of the UI thread, so a reload happens when a test advances the
 * clock and runs the queue. The window tests draw the review headless, send it mouse and key
 * input, and read back its mode, cards and comments. The rest check how file extensions are
 * matched and which text is shown for an error.
 */
#include <gtest/gtest.h>

#include "internal/kit/kit_test_fixture.h"
#include "internal/screens/codeview/review_test_fixture.h"

namespace nadro::codeview {
namespace {

using namespace std::chrono_literals;

// The order of the fields matters on destruction: r is declared last and goes first, while the
// clock and runner it points to still exist. data_()->status reads 0 while loading, 1 after a
// failure and 2 once the text is there.
struct Loader {
  base::FakeClock clock;
  testkit::UiQueue ui;
  uiRunner tasks{ui};
  std::shared_ptr<fakeSession> session = std::make_shared<fakeSession>();
  std::unique_ptr<FileReview> r;

  // The blob is stored before the review is made, because the review starts fetching on its own. A
  // failed assertion leaves only this method, so the calling test would go on with a review that
  // is not loaded.
  void open(const std::string& path, gw::SourceBlob blob) {
    session->s->blobs[path] = std::move(blob);
    FileOptions o;
    o.Diff = session;
    o.Path = path;
    o.Runner = &tasks;
    o.Clock = &clock;
    r = std::make_unique<FileReview>(std::move(o));
    ASSERT_TRUE(ui.RunUntil([&] { return r->data_()->status == 2; }));
  }
  void setText(const std::string& path, const std::string& text) {
    std::lock_guard l(session->s->mu);
    session->s->blobs[path] = textBlob(text);
  }
  // One change event, delivered to the UI thread.
  void event(const std::string& type = "change") {
    // Read before sending, so that the wait ends on this event and not on an earlier one.
    int before = r->data_()->heard;
    session->event(type);
    ASSERT_TRUE(ui.RunUntil([&] { return r->data_()->heard > before; }));
  }
};

// Without a runner nothing is fetched: the load fails at once.
TEST(FileLoader, WithoutARunnerNothingLoads) {
  base::FakeClock clock;
  auto session = std::make_shared<fakeSession>();
  session->s->blobs["a.go"] = textBlob("one");
  FileOptions o;
  o.Diff = session;
  o.Path = "a.go";
  o.Clock = &clock;
  FileReview r(std::move(o));
  EXPECT_EQ(r.data_()->status, 1);
  EXPECT_EQ(r.data_()->message, "no runner");
  EXPECT_EQ(session->blobCalls(), 0);
}

TEST(FileLoader, ChangeBurstReloadsOnceAfterTheLast) {
  Loader t;
  t.open("a.go", textBlob("one"));
  ASSERT_EQ(t.session->blobCalls(), 1);
  // Events at 0, 50 and 100 ms each restart the 200 ms delay, so the fetch is due at 300 ms: the
  // clock stands at 299 for the first check and reaches 300 with the last step.
  t.event();
  t.clock.Advance(50ms);
  t.event();
  t.clock.Advance(50ms);
  t.event();
  t.clock.Advance(199ms);
  t.ui.Drain();
  EXPECT_EQ(t.session->blobCalls(), 1) << "199 ms after the last event";
  t.clock.Advance(1ms);
  // Both conditions are needed: fetching is also 0 before the reload starts, and the call count
  // rises while the fetch is still running.
  ASSERT_TRUE(t.ui.RunUntil([&] { return t.r->data_()->fetching == 0 && t.session->blobCalls() == 2; }));
  EXPECT_EQ(t.r->data_()->heard, 3);
  // The same text leaves the version; another text raises it.
  const int v = t.r->data_()->version;
  EXPECT_EQ(v, 1);
  t.setText("a.go", "two");
  t.event();
  t.clock.Advance(200ms);
  ASSERT_TRUE(t.ui.RunUntil([&] { return t.r->data_()->version == 2; }));
  EXPECT_EQ(t.r->data_()->blob.File->Contents, "two");
  // A failed quiet reload keeps the loaded text.
  {
    std::lock_guard l(t.session->s->mu);
    t.session->s->fail = base::Errorf("boom");
  }
  t.event();
  t.clock.Advance(200ms);
  ASSERT_TRUE(t.ui.RunUntil([&] { return t.session->blobCalls() == 4 && t.r->data_()->fetching == 0; }));
  EXPECT_EQ(t.r->data_()->status, 2);
  EXPECT_EQ(t.r->data_()->version, 2);
}

TEST(FileLoader, ClosedWhileAFetchIsHeldAndEventsKeepComing) {
  Loader t;
  t.open("a.go", textBlob("one"));
  {
    std::lock_guard l(t.session->s->mu);
    // From here on a fetch stays inside the session until release, so the review can be destroyed
    // while one is running.
    t.session->s->hold = true;
  }
  t.event();
  t.clock.Advance(200ms);
  t.ui.Drain();  // the debounced step starts the fetch
  ASSERT_TRUE(t.session->waitCalls(2, true));
  // Freed with a fetch in flight, a debounce armed and events arriving: the
  // posted steps are dropped and touch nothing.
  t.session->event("change");
  t.r.reset();
  t.session->event("change");
  t.clock.Advance(1s);
  // Draining turns pending steps into run ones and leaves the sum alone; only a newly posted step
  // raises it. With 2 run and 1 pending the sum is 3, and still 3 after the drain.
  auto posted = [&] { return t.ui.Ran() + int(t.ui.Pending()); };
  const int before = posted();
  t.session->release();
  t.tasks.Wait();
  t.ui.Drain();
  // The held fetch ended with the review, and nothing came back of it.
  EXPECT_EQ(posted(), before);
  EXPECT_TRUE(t.session->s->unsubscribed);
}

TEST(FileLoader, MediaNeverLoadsText) {
  base::FakeClock clock;
  testkit::UiQueue ui;
  uiRunner tasks{ui};
  auto session = std::make_shared<fakeSession>();
  int events = 0;
  FileOptions o;
  o.Diff = session;
  o.Path = "shots/Logo.PNG";
  // With Media set and a path ending in .PNG the review keeps no text state at all, hence the null
  // data_() below. It still subscribes and passes on events of both types.
  o.Media = [](ui::Context& c, const std::string&) { return ui::Box(c); };
  o.OnDiffEvent = [&] { events++; };
  o.Runner = &tasks;
  o.Clock = &clock;
  FileReview r(std::move(o));
  EXPECT_EQ(r.data_(), nullptr);
  session->event("change");
  session->event("tree");
  ASSERT_TRUE(ui.RunUntil([&] { return events == 2; }));
  EXPECT_EQ(session->blobCalls(), 0);
  r.Close();
  EXPECT_TRUE(session->s->unsubscribed);
}

TEST(FileLoader, NoSession) {
  FileOptions o;
  // Runner is left unset as well, so the message shows that the session is checked first.
  o.Path = "a.go";
  FileReview r(std::move(o));
  EXPECT_EQ(r.data_()->status, 1);
  EXPECT_EQ(r.data_()->message, "no diff session");
}

TEST(ExtIn, Table) {
  // Case is ignored and only the last extension counts, so a.md.bak does not match, nor does a dot
  // in a directory name. A name that is nothing but .md matches, while md without a dot does not.
  struct Case {
    std::string path;
    bool md;
  } cases[] = {{"README.MD", true}, {"docs/a.markdown", true}, {".md", true},     {"notes.txt", false},
               {"md", false},       {"a.md/b", false},         {"x/y.Mdx", true}, {"a.md.bak", false}};
  for (const auto& tc : cases)
    EXPECT_EQ(extIn(tc.path, {"md", "markdown", "mdown", "mkd", "mdx"}), tc.md) << tc.path;
}

// A file review in a headless window.
struct ReviewWin {
  kit::Win w{800, 500};
  testkit::UiQueue ui;
  uiRunner tasks{ui};
  std::shared_ptr<fakeSession> session = std::make_shared<fakeSession>();
  std::unique_ptr<FileReview> r;
  std::optional<logic::Comments> cm;
  std::vector<logic::QuoteComment> added;

  ReviewWin(const std::string& path, gw::SourceBlob blob, bool preview = true) {
    session->s->blobs[path] = std::move(blob);
    FileOptions o;
    o.Diff = session;
    o.Path = path;
    o.Runner = &tasks;
    o.Clock = &w.t->clock;
    if (preview)
      o.Preview = [](ui::Context& c, const std::string&, const std::string&) {
        return ui::Box(c).Label("rendered").Role(ui::RoleGroup).Size(50, 50);
      };
    r = std::make_unique<FileReview>(std::move(o));
    w.view = [this](ui::Context& c) {
      ui::Column(c).Fill().Children([&] { r->View(c, cm ? &*cm : nullptr); });
    };
    // Waits for any end of the load, not just status 2, because a blob that carries a summary
    // instead of text must get through too.
    ui.RunUntil([&] { return r->data_()->status != 0; });
    w.settle();
    w.settle();
  }
  void comments() {
    cm.emplace();
    cm->OnAdd = [this](logic::QuoteComment q) { added.push_back(q); };
    w.settle();
  }
  static float y(int line) { return 33 + 8 + 18 * float(line - 1) + 9; }  // below the mode bar
};

std::string numbered(int n) {
  std::string s;
  for (int i = 1; i <= n; i++) s += "l" + std::to_string(i) + "\n";
  return s;
}

TEST(FileReviewWindow, ModeBarOnlyForPreviewableFiles) {
  {
    ReviewWin t("docs/GUIDE.MD", textBlob("# Title\n"));
    EXPECT_TRUE(t.w.node(ui::RoleButton, "Preview"));
    EXPECT_TRUE(t.w.node(ui::RoleGroup, "rendered"));
    t.w.clickNode(ui::RoleButton, "Source");
    EXPECT_EQ(t.r->Mode(), "source");
    EXPECT_TRUE(t.w.node(ui::RoleList, "docs/GUIDE.MD"));
  }
  {
    ReviewWin t("notes.txt", textBlob("plain\n"));
    EXPECT_FALSE(t.w.node(ui::RoleButton, "Preview"));
    EXPECT_TRUE(t.w.node(ui::RoleList, "notes.txt"));
  }
}

TEST(FileReviewWindow, DragMakesADraftAndSavingAddsAFileComment) {
  ReviewWin t("src/main.go", textBlob(numbered(30)), false);
  t.comments();
  const float y0 = 8 + 9;
  auto y = [&](int line) { return y0 + 18 * float(line - 1); };
  t.w.move(30, y(9));
  t.w.press(9, y(9));
  t.w.move(9, y(6));
  t.w.move(9, y(4));
  t.w.release(9, y(4));
  auto d = t.r->Cards().Draft();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->start, 4);
  EXPECT_EQ(d->end, 9);
  t.w.settle();
  EXPECT_EQ(t.r->Lines()->Selection(), std::make_pair(4, 9));
  // The editor sits under line 9 with the range's label.
  auto area = t.w.node(ui::RoleTextBox, "Add a comment…");
  ASSERT_TRUE(area);
  EXPECT_GT(area->Bounds.Y, y(9));
  bool labelled = false;
  for (const auto& n : t.w.host().access->Nodes) labelled |= n.Label == "src/main.go:4-9";
  EXPECT_TRUE(labelled);
  t.w.type("check bounds");
  t.w.key(ruvo::platform::keys::Enter, ruvo::platform::ModCommand);
  ASSERT_EQ(t.added.size(), 1u);
  logic::QuoteComment q = t.added[0];
  ASSERT_TRUE(q.Code);
  EXPECT_EQ(q.Code->Section, "file");
  EXPECT_EQ(q.Code->DiffURL, t.session->url);
  EXPECT_EQ(q.Comment, "check bounds");
  EXPECT_EQ(q.Quote, "File: src/main.go:4-9\n```go\nl4\nl5\nl6\nl7\nl8\nl9\n```");
}

TEST(FileReviewWindow, FocusRequestOpensTheCardInSource) {
  ReviewWin t("README.md", textBlob(numbered(80)));
  t.comments();
  logic::QuoteComment other;  // anchored elsewhere: still counted
  other.ID = "t1";
  other.Transcript = logic::TranscriptAnchor{};
  logic::QuoteComment q;
  q.ID = "c1";
  q.Comment = "why";
  q.Code = logic::CodeLocation{t.session->url, "README.md", "", "file", {"additions", 60}, {"additions", 62}};
  t.cm->Quotes = {other, q};
  int handled = 0;
  t.cm->OnFocusHandled = [&](int64_t) { handled++; };
  // 7 is the token of the request. A focus is acted on once per token, so closing the card below
  // and settling again must not reopen it.
  t.cm->Focus = logic::CommentFocus{"c1", 7};
  t.w.settle();
  // A file with a preview opens in preview mode, so the request has to switch to the source before
  // the card can be shown at its line.
  EXPECT_EQ(t.r->Mode(), "source");
  EXPECT_EQ(t.r->Cards().Editing(), "c1");
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(t.r->Lines()->List().Visible().first > 30, true);
  // The same token again does nothing.
  t.r->Cards().editing.reset();
  t.w.settle();
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(t.r->Cards().Editing(), "");
  // The card shows the comment's number among all anchored comments.
  EXPECT_TRUE(t.w.node(ui::RoleButton, "why"));
}

TEST(FileReviewWindow, LoadAnywaySendsForce) {
  gw::SourceBlob big;
  big.Summary = gw::DiffSectionSummary{};
  big.Summary->CanLoad = true;
  big.Summary->Reason = "file is 9 MB";
  ReviewWin t("big.log", big);
  EXPECT_TRUE(t.w.node(ui::RoleButton, "Load anyway"));
  t.w.clickNode(ui::RoleButton, "Load anyway");
  ASSERT_TRUE(t.session->waitCalls(2, true));
  // Declared after t, the lock is released before the window and the session are torn down.
  std::lock_guard l(t.session->s->mu);
  EXPECT_EQ(t.session->s->forces, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace nadro::codeview

namespace nadro::codeview {
namespace {

// A session whose errors carry a translation key and no message.
class keyedSession final : public DiffSession {
 public:
  std::string key;
  std::string URL() const override { return ""; }
  base::Error State(const base::Context&, const std::string&, const std::string&,
                    gw::RepositoryState&) const override {
    return {};
  }
  base::Error SourceBlob(const base::Context&, const std::string&, bool, gw::SourceBlob&) const override {
    return {};
  }
  std::function<void()> SubscribeEvents(std::function<void(std::string)>) const override { return [] {}; }
  std::optional<ErrorKey> KeyOf(const base::Error&) const override {
    if (key.empty()) return std::nullopt;
    return ErrorKey{key, {}};
  }
};

// A key without a translation falls back to the error's own message, and so do an empty key and a
// null session.
TEST(ErrText, TranslatesKnownKeysOnly) {
  struct Case {
    std::string key, want;
  } cases[] = {
      {"errors.gatewayUnreachable", "could not reach the gateway"},
      {"errors.noSuchKeyAnywhere", "dial tcp: refused"},
      {"", "dial tcp: refused"},
  };
  for (const auto& tc : cases) {
    keyedSession s;
    s.key = tc.key;
    EXPECT_EQ(errText(&s, base::Errorf("dial tcp: refused")), tc.want) << tc.key;
  }
  EXPECT_EQ(errText(nullptr, base::Errorf("plain")), "plain");
}

}  // namespace
}  // namespace nadro::codeview
