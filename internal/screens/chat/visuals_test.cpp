/*
 * Runs a Chat in a test window against a scripted local daemon and checks how its HTML visuals are
 * fetched, sized, scrolled, themed, enlarged and closed. The fixture hands the chat fake views
 * that record its calls and keep its callbacks, so a test plays the web page by calling those
 * callbacks itself. Results and reports land in a queue and take effect only when the test runs
 * it: the usual order is to trigger, run the queue, redraw and then check. Time comes from a fake
 * clock. The helper tests at the end call the offset, cache and CSS functions directly, without a
 * window.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/runner.h"
#include "base/thread_pool.h"
#include "internal/i18n/i18n.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/screens/chat/chat.h"
#include "internal/theme/theme.h"
#include "internal/transcriptui/testvalues_test.h"
#include "testing/daemon/daemon.h"
#include "testing/eventually.h"
#include "testing/ui_queue.h"

namespace nadro::chat {
namespace {

namespace ui = ruvo::ui;
namespace platform = ruvo::platform;
namespace td = testkit::daemon;
using namespace nadro::transcriptui::testvalues;
using kit::Win;

RowList List(Rows rows) { return std::make_shared<const Rows>(std::move(rows)); }

std::shared_ptr<hook::transcript::TranscriptUserTextMessage> Prompt(std::string id, std::string text) {
  auto r = std::make_shared<hook::transcript::TranscriptUserTextMessage>();
  r->ID = std::move(id);
  r->Text = std::move(text);
  return r;
}

// A visual view that records what the chat asks of it.
struct fakeVisual final : VisualView {
  // Set by the fixture's maker from its first argument; it also picks the label that tells the two
  // kinds apart in the window.
  bool full = false;
  // The chat's height callback. A test calls it to act as a page that reports its size; it is
  // empty for a full-screen view.
  std::function<void(float)> onHeight;
  std::function<void(float)> onScroll;
  // HTML and CSS of each load in order, so the count also shows unwanted reloads.
  std::vector<std::pair<std::string, std::string>> loads;
  std::vector<float> scrolls;
  std::vector<ui::Color> backgrounds;
  int closes = 0;

  void Close() override { ++closes; }
  void Load(const std::string& html, const std::string& css) override { loads.push_back({html, css}); }
  void ScrollTo(float y) override { scrolls.push_back(y); }
  void SetOnScroll(std::function<void(float)> f) override { onScroll = std::move(f); }
  void SetBackground(ui::Color c) override { backgrounds.push_back(c); }
  // A plain box with a role and a label, which is how tests find the view and read its bounds.
  ui::Element View(ui::Context& c) override {
    return ui::Box(c).Role(ui::RoleImage).Label(full ? "full visual" : "inline visual");
  }
};

// The file becomes the path in the fetch address, and the title becomes the card's label.
const std::string kDirective = "::nadro-visual{file=\"/w/.nadro/visuals/chart.html\" title=\"Chart\"}";

struct ChatVisuals : ::testing::Test {
  Win w{1000, 700};
  td::Daemon d;
  testkit::UiQueue q;
  // Handed to the chat for the fetch deadline, which therefore passes only when a test advances
  // it.
  base::FakeClock clock;
  // The window's runner, posting to q.
  base::Runner tasks{base::BackgroundPool(), [u = q.Update()](std::function<void()> f) {
                       u(std::move(f));
                       return true;
                     }};
  // Declared after the runner, the clock, the queue and the daemon, so it is destroyed before
  // them; its options point to the runner and the clock.
  std::unique_ptr<Chat> chat;
  // In the order they were made. The shared pointers keep the fakes readable after the chat has
  // closed and dropped them.
  std::vector<std::shared_ptr<fakeVisual>> views;
  // Read at each call of the maker, so it can be set before or after opts(). Any text makes the
  // maker fail with that text.
  std::string failMaking;
  // The window's build function reads this pointer for each frame: pointing it elsewhere and
  // redrawing is a theme switch.
  const theme::Theme* th = &theme::Lookup("nadro");

  // The tests look for English labels and messages.
  void SetUp() override { i18n::SetLanguagePref("en"); }

  std::string url() const { return "http://" + d.addr() + "/v1/files/download"; }

  // A full set of options; tests that need a chat without an address or a maker clear those fields
  // afterwards.
  Options opts() {
    Options o;
    o.Update = q.Update();
    o.Runner = &tasks;
    o.Clock = &clock;
    o.VisualURL = [this](const std::string& path) { return url() + "?path=" + path; };
    o.NewVisual = [this](bool full,
                         std::function<void(float)> onHeight) -> base::Result<std::shared_ptr<VisualView>> {
      if (!failMaking.empty()) return base::Error::New(failMaking);
      auto v = std::make_shared<fakeVisual>();
      v->full = full;
      v->onHeight = std::move(onHeight);
      views.push_back(v);
      return std::shared_ptr<VisualView>(v);
    };
    return o;
  }
  // Replaces any earlier chat and builds the first frame, which already creates the visual's state
  // and starts its fetch.
  void make(Options o, std::string text = kDirective) {
    chat = Chat::New(std::move(o));
    chat->SetMessages(List({Prompt("u1", "draw it"), AgentRow("a1", "Here:\n" + text)}));
    w.show([this](ui::Context& c) {
      c.SetTheme(&th->UI());
      chat->View(c);
    });
    redraw();
  }
  // Null unless there is exactly one visual, so tests with two cards read the map themselves. A
  // placeholder line has no state and gives null as well.
  std::shared_ptr<visualState> state() {
    if (chat->Visuals().size() != 1) return nullptr;
    return chat->Visuals().begin()->second;
  }
  // Builds the window again.
  void redraw() {
    w.host().invalidate();
    w.settle();
  }
  // Runs the chat's posted results until the state has a page or an error.
  bool settled() {
    // Waits for either outcome, so true does not mean that the page loaded. The redraw afterwards
    // brings the outcome into the window, where labels are checked.
    bool ok = q.RunUntil([&] {
      auto st = state();
      return st && (st->loaded || !st->err.empty());
    });
    redraw();
    return ok;
  }
  // Matches any part of a label; a test that must tell a card from its placeholder line compares
  // whole labels instead.
  bool says(const std::string& text) {
    for (const auto& n : w.host().access->Nodes)
      if (n.Label.find(text) != std::string::npos) return true;
    return false;
  }
  // A node whose label starts with head and ends with tail.
  bool line(const std::string& head, const std::string& tail) {
    // The length check keeps head and tail from sharing characters: "abc" starts with "ab" and
    // ends with "bc", but is shorter than the two together.
    for (const auto& n : w.host().access->Nodes)
      if (n.Label.starts_with(head) && n.Label.size() >= head.size() + tail.size() && n.Label.ends_with(tail))
        return true;
    return false;
  }
  std::optional<platform::AccessNode> inlineView() { return w.node(ui::RoleImage, "inline visual"); }
  // Sends a scroll at a point in the window, so the point decides whether a card or the list sees
  // it first.
  void wheel(float x, float y, float dx, float dy, platform::Modifiers mods = 0) {
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::Scroll;
    e.X = x;
    e.Y = y;
    e.DX = dx;
    e.DY = dy;
    e.Mods = mods;
    w.send(e);
  }
};

// Checks the size limit on both sides and an HTTP error, each through the whole path from reply to
// card or error line.
TEST_F(ChatVisuals, PagesFromTheDaemon) {
  struct Case {
    const char* name;
    td::Reply reply;
    std::string shown;  // the page loaded, or "" for an error line
    std::string line;   // the error line's tail
  };
  // The first is the largest page allowed, the second one byte too long.
  const std::string exact(kVisualMax, 'a'), over(kVisualMax + 1, 'b');
  const Case cases[] = {
      {"exact", td::Reply::Text(200, exact, "text/html"), exact, ""},
      {"one more", td::Reply::Text(200, over, "text/html"), "", "Chart — larger than 512 KB"},
      {"missing", td::Reply::Text(404, "gone"), "", "Chart — 404 Not Found"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Views and requests are counted from zero in each case, and the new chat's view must be at
    // index 0.
    views.clear();
    d.ClearRequests();
    d.Script("/v1/files/download", tc.reply);
    make(opts());
    ASSERT_TRUE(settled());
    auto st = state();
    ASSERT_TRUE(st);
    ASSERT_EQ(views.size(), 1u);
    if (!tc.shown.empty()) {
      ASSERT_EQ(views[0]->loads.size(), 1u);
      // Compared inside EXPECT_TRUE so that a failure does not print two huge pages.
      EXPECT_TRUE(views[0]->loads[0].first == tc.shown);
      EXPECT_EQ(views[0]->loads[0].second, visualCSS(*th));
      EXPECT_TRUE(inlineView());
      EXPECT_TRUE(w.node(ui::RoleButton, "Full screen"));
    } else {
      // The view was made before the fetch ended, but an error leaves it without a load and takes
      // it out of the window.
      EXPECT_TRUE(views[0]->loads.empty());
      EXPECT_TRUE(says("◇ " + tc.line)) << st->err;
      EXPECT_FALSE(inlineView());
    }
    // Frames that rebuild the row fetch nothing again.
    w.resize(900, 700);
    // Still one request after the resize: the state found under the same key keeps later frames
    // from fetching.
    ASSERT_EQ(d.Requests("/v1/files/download").size(), 1u);
    EXPECT_EQ(d.Requests("/v1/files/download")[0].Query("path"), "/w/.nadro/visuals/chart.html");
    chat->CloseVisuals();
    // Runs what this chat still has queued before the next case replaces it.
    q.Drain();
  }
}

TEST_F(ChatVisuals, FetchPastTheDeadline) {
  // The daemon takes the request but does not answer until Release.
  d.Script("/v1/files/download", td::Reply::Hold());
  make(opts());
  ASSERT_TRUE(testkit::Eventually([&] { return d.Requests("/v1/files/download").size() == 1; }));
  // The deadline's timer must exist before the clock moves. A timer set after the advance would
  // count from the later time, and the fetch would not end where the test expects it.
  ASSERT_TRUE(testkit::Eventually([&] { return clock.PendingTimers() > 0; }));
  // One second short of the deadline nothing may have failed; the second added below reaches it
  // exactly.
  clock.Advance(kVisualTimeout - std::chrono::seconds(1));
  q.Drain();
  EXPECT_TRUE(state()->err.empty()) << "still waiting before the deadline";
  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(settled());
  // Only the two ends of the line are fixed, since the fetch may put its own words before the
  // cause.
  EXPECT_TRUE(line("◇ Chart — ", "context deadline exceeded")) << state()->err;
  d.Release();
}

// The visual fetch takes the chat's web rules: no other schemes, no
// credentials, no redirect out of http(s), no endless redirects.
TEST_F(ChatVisuals, FetchRefusals) {
  // Builds a redirect to any target, including one that is not a web address.
  auto redirect = [](std::string to) {
    td::Reply r = td::Reply::Text(302, "");
    r.headers.push_back({"Location", std::move(to)});
    return r;
  };
  // Redirects to itself, so only the limit on redirects can end the fetch.
  d.Handle("/loop", [&](const td::Request&) { return redirect("/loop"); });
  d.Handle("/file", [&](const td::Request&) { return redirect("file:///etc/hostname"); });
  const std::string base = "http://" + d.addr();
  const struct {
    std::string url, err;
  } cases[] = {
      {"ftp://127.0.0.1/x.html", "unsupported address: ftp://127.0.0.1/x.html"},
      {"http://me:pw@" + d.addr() + "/x.html", "addresses with credentials are not fetched"},
      {base + "/loop", "stopped after 5 redirects"},
      {base + "/file", "redirect to another scheme refused"},
  };
  for (const auto& c : cases) {
    // Calls the fetch directly, without a chat or a runner. A refusal has to give an error and no
    // body.
    auto [body, err] = visualFetch(base::Context::Background(), c.url);
    ASSERT_TRUE(err) << c.url;
    // Looks for the wanted text anywhere in the message, so words around it do not matter.
    EXPECT_NE(err.Message().find(c.err), std::string::npos) << c.url << ": " << err.Message();
    EXPECT_EQ(body, "") << c.url;
  }
}

// The web fetch behind pictures keeps no cookies: a cookie set by one
// answer (or by a redirect) is never sent back, and no credentials go out.
TEST_F(ChatVisuals, PictureFetchesSendNoCookies) {
  // Adds the cookie to an ordinary answer as well as to a redirect, the two ways a client could
  // pick one up.
  auto withCookie = [](td::Reply r) {
    r.headers.push_back({"Set-Cookie", "session=secret; Path=/"});
    return r;
  };
  td::Reply hop = withCookie(td::Reply::Text(302, ""));
  hop.headers.push_back({"Location", "/b.png"});
  d.Handle("/a.png", [&](const td::Request&) { return withCookie(td::Reply::Text(200, "one", "image/png")); });
  d.Handle("/hop.png", [&](const td::Request&) { return hop; });
  d.Handle("/b.png", [&](const td::Request&) { return td::Reply::Text(200, "two", "image/png"); });
  const std::string base = "http://" + d.addr();
  // The order matters: /b.png is asked for once after an answer set the cookie, once through the
  // redirect that sets it, and once more after that.
  for (const std::string path : {"/a.png", "/b.png", "/hop.png", "/b.png"}) {
    auto [body, err] = httpFetch(base::Context::Background(), base + path);
    ASSERT_FALSE(err) << path << ": " << err.Message();
  }
  const std::vector<td::Request> got = d.Requests("/b.png");
  // Two direct requests and the one that /hop.png leads to.
  ASSERT_EQ(got.size(), 3u);
  for (const td::Request& r : got) {
    EXPECT_EQ(r.Header("Cookie"), "");
    EXPECT_EQ(r.Header("Authorization"), "");
  }
}

// Cases where no page is fetched: a missing option leaves the title line, and a maker that fails
// adds its message.
TEST_F(ChatVisuals, PlaceholderAndMakerErrors) {
  struct Case {
    const char* name;
    // Whether the options keep the address function and the maker.
    bool url, maker;
    std::string fail, directive, line;
  };
  // The untitled case shows that the line falls back to the file's name without its folders.
  const Case cases[] = {
      {"no address", false, true, "", kDirective, "◇ Chart"},
      {"no maker", true, false, "", kDirective, "◇ Chart"},
      {"untitled", false, true, "", "::nadro-visual{file=\"/w/.nadro/visuals/plot.html\"}", "◇ plot.html"},
      {"maker fails", true, true, "no display", kDirective, "◇ Chart — no display"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Set in each case, so that a failure asked for in one does not carry over to another.
    failMaking = tc.fail;
    Options o = opts();
    if (!tc.url) o.VisualURL = nullptr;
    if (!tc.maker) o.NewVisual = nullptr;
    make(std::move(o), tc.directive);
    EXPECT_TRUE(says(tc.line));
    // Holds for the failing maker too, because its error is set before the fetch would start.
    EXPECT_TRUE(d.Requests("/v1/files/download").empty());
  }
}

// A maker whose engine has not started: the cards show at once, their views
// come after the engine started off the UI thread, once for all cards (the
// first view in a frame of its own), and a page fetched before its view is
// loaded into it.
TEST_F(ChatVisuals, ViewsWaitForTheEngineToStart) {
  d.Script("/v1/files/download", td::Reply::Text(200, "<p>chart</p>", "text/html"));
  const std::string two = kDirective + "\n\n::nadro-visual{file=\"/w/.nadro/visuals/plot.html\" title=\"Plot\"}";
  struct Case {
    const char* name;
    bool started;  // the engine had started before the chat's first frame
  };
  for (const Case tc : {Case{"cold", false}, Case{"started", true}}) {
    SCOPED_TRACE(tc.name);
    views.clear();
    // Atomic because Prepare runs on a worker while the test reads and sets them.
    std::atomic<bool> started{tc.started}, release{false};
    std::atomic<int> prepares{0};
    std::atomic<bool> onUIThread{false};
    const auto ui = std::this_thread::get_id();
    Options o = opts();
    o.NewVisual.Ready = [&] { return started.load(); };
    // Blocks until the test sets release, which holds the engine in its starting state for as long
    // as the checks need.
    o.NewVisual.Prepare = [&] {
      prepares++;
      onUIThread = std::this_thread::get_id() == ui;
      while (!release) std::this_thread::yield();
      started = true;
    };
    make(std::move(o), two);
    // Both states exist after the first frame, whether or not a view could be made.
    ASSERT_EQ(chat->Visuals().size(), 2u);
    // The cards, not their placeholder lines.
    for (const char* title : {"Chart", "Plot"}) {
      bool card = false;
      // Compares the whole label: the placeholder's "◇ Chart" contains "Chart" but is not equal to
      // it.
      for (const auto& n : w.host().access->Nodes) card = card || n.Label == title;
      EXPECT_TRUE(card) << title;
      EXPECT_FALSE(says(std::string("◇ ") + title)) << title;
    }
    if (!tc.started) {
      EXPECT_TRUE(views.empty()) << "a view was made before the engine started";
      // Both pages arrive while the engine is still starting.
      ASSERT_TRUE(q.RunUntil([&] {
        for (const auto& [key, st] : chat->Visuals())
          if (!st->loaded) return false;
        return true;
      }));
      redraw();
      // Both pages are loaded and the frame was rebuilt, yet there is no view: the pages wait in
      // their states.
      EXPECT_TRUE(views.empty());
      release = true;
      ASSERT_TRUE(q.RunUntil([&] {
        // Views are made only while a frame is built, so running the queue is not enough and each
        // try has to redraw.
        redraw();
        return !views.empty();
      }));
      // The engine's first state lets one card through and holds the rest, so this frame may make
      // one view and no more.
      EXPECT_EQ(views.size(), 1u) << "the first view did not have its frame to itself";
      ASSERT_TRUE(q.RunUntil([&] {
        redraw();
        return views.size() == 2;
      }));
      // Two cards waited, but the engine was prepared once for the chat.
      EXPECT_EQ(prepares, 1);
      EXPECT_FALSE(onUIThread) << "the engine started on the UI thread";
    } else {
      // Ready said yes at the first card, so both views were made in the first frame and no
      // Prepare was needed.
      EXPECT_EQ(views.size(), 2u);
      ASSERT_TRUE(q.RunUntil([&] {
        for (const auto& [key, st] : chat->Visuals())
          if (!st->loaded) return false;
        return true;
      }));
      EXPECT_EQ(prepares, 0);
    }
    for (const auto& v : views) {
      // One load each by either path: cold, when the view is made for a waiting page; started,
      // when the fetch ends with the view already there.
      ASSERT_EQ(v->loads.size(), 1u);
      EXPECT_EQ(v->loads[0].first, "<p>chart</p>");
      EXPECT_EQ(v->loads[0].second, visualCSS(*th));
      ASSERT_FALSE(v->backgrounds.empty());
    }
    chat->CloseVisuals();
    q.Drain();
  }
}

// Takes one card through a small page, a page taller than the cap, wheels of each kind and a theme
// switch.
TEST_F(ChatVisuals, HeightsWheelAndTheme) {
  d.Script("/v1/files/download", td::Reply::Text(200, "<p>chart</p>", "text/html"));
  make(opts());
  ASSERT_TRUE(settled());
  auto st = state();
  // The vector's shared pointer keeps the fake alive, so the reference stays valid for the whole
  // test.
  fakeVisual& v = *views.at(0);
  // A report of 10 gives 24; the card is 2 taller than the page.
  v.onHeight(10);
  // The report is posted, so the state changes only once the queue has run.
  ASSERT_TRUE(q.RunUntil([&] { return st->height == 24; }));
  redraw();
  auto n = inlineView();
  ASSERT_TRUE(n);
  // The view gets the card's height less its border; the tolerance allows for rounding to whole
  // pixels.
  EXPECT_NEAR(n->Bounds.H, 24, 1.01);
  EXPECT_EQ(chat->VisualPages().find(st->url)->height, 24) << "the cached height follows the report";

  // A tall page: the card stops at the cap and the wheel scrolls inside.
  v.onHeight(5000);
  ASSERT_TRUE(q.RunUntil([&] { return st->height == 5000; }));
  redraw();
  n = inlineView();
  ASSERT_TRUE(n);
  // Computed from the laid-out list with the same function the card uses, so the test does not
  // depend on the window's exact layout.
  const float cap = visualCap(chat->ListRect().H);
  EXPECT_NEAR(n->Bounds.H, cap, 1.01);
  // The middle of the view, 20 below its top, well clear of the button at the right edge.
  const float x = float(n->Bounds.X + n->Bounds.W / 2), y = float(n->Bounds.Y + 20);
  const float chatY = chat->ScrollState().Y;
  wheel(x, y, 0, 120);
  ASSERT_FALSE(v.scrolls.empty());
  EXPECT_EQ(v.scrolls.back(), 120);
  EXPECT_EQ(st->scroll, 120);
  EXPECT_EQ(chat->ScrollState().Y, chatY) << "the chat stays while the page scrolls";
  // Sideways or with Shift the wheel is the chat's.
  const size_t before = v.scrolls.size();
  // 50 sideways against 10 down is mostly sideways. The next wheel goes straight down, but with
  // Shift held.
  wheel(x, y, 50, 10);
  wheel(x, y, 0, 40, ui::ModShift);
  EXPECT_EQ(v.scrolls.size(), before);
  EXPECT_EQ(st->scroll, 120);
  // Past the page's end the offset stays at height − cap.
  wheel(x, y, 0, 100000);
  // The step is cut to the range, so the offset lands on the end rather than being refused.
  EXPECT_FLOAT_EQ(st->scroll, 5000 - cap);

  // A theme switch reloads the page with the other CSS at the top.
  const size_t loads = v.loads.size();
  // Changes only the pointer; the redraw below is what makes the card compare backgrounds.
  th = &theme::Lookup("nadro-light");
  redraw();
  ASSERT_EQ(v.loads.size(), loads + 1);
  EXPECT_EQ(v.loads.back().second, visualCSS(*th));
  // Makes sure that the two themes give different CSS; otherwise the check above would prove
  // nothing.
  EXPECT_NE(v.loads.back().second, visualCSS(theme::Lookup("nadro")));
  EXPECT_EQ(st->scroll, 0);
  ASSERT_FALSE(v.backgrounds.empty());
  EXPECT_EQ(v.backgrounds.back().R, th->BgCard.R);
  // A second frame under the same theme must find the stored background equal and load nothing.
  redraw();
  EXPECT_EQ(v.loads.size(), loads + 1) << "loaded once per switch";
}

// The page scrolled by its own keys: the card takes the reported offset, so
// the next wheel goes on from where the page is.
TEST_F(ChatVisuals, TheWheelGoesOnFromWhereThePageScrolledItself) {
  d.Script("/v1/files/download", td::Reply::Text(200, "<p>chart</p>", "text/html"));
  make(opts());
  ASSERT_TRUE(settled());
  auto st = state();
  fakeVisual& v = *views.at(0);
  ASSERT_TRUE(v.onScroll) << "the card does not hear the page's own scrolls";
  v.onHeight(5000);
  ASSERT_TRUE(q.RunUntil([&] { return st->height == 5000; }));
  redraw();
  auto n = inlineView();
  ASSERT_TRUE(n);
  const float cap = visualCap(chat->ListRect().H), end = 5000 - cap;
  const float x = float(n->Bounds.X + n->Bounds.W / 2), y = float(n->Bounds.Y + 20);
  struct Case {
    const char* name;
    // Each case sets its own starting offset by a report, so the cases do not depend on one
    // another.
    float reported;  // the page's own offset
    float dy;        // the next wheel
    std::optional<float> sent;  // where the card scrolls the page; none: the chat's wheel
    float after;
  };
  // A report of end − 1.5 lies within the slack and becomes the end, so a wheel down is left to
  // the chat. End − 3 lies outside it, so the wheel still moves the page the last three points.
  // From 300 a wheel of 120 gives 420.
  const Case cases[] = {
      {"End, then down: the chat's", end, 120, std::nullopt, end},
      {"End, then up: the page's", end, -120, end - 120, end - 120},
      {"End a pixel short of height − cap, then down: the chat's", end - 1.5f, 120, std::nullopt, end},
      {"three points before the end, then down", end - 3, 120, end, end},
      {"Page Down from the top, then down", 300, 120, 420, 420},
      {"Home, then up: the chat's", 0, -120, std::nullopt, 0},
      {"Home, then down", 0, 40, 40, 40},
      {"past the end: held at the end", 100000, 120, std::nullopt, end},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A report may leave the offset as it was, so the test waits for the queue to run something
    // instead of for a new value.
    const int ran = q.Ran();
    v.onScroll(tc.reported);
    ASSERT_TRUE(q.RunUntil([&] { return q.Ran() > ran; }));
    redraw();
    const size_t before = v.scrolls.size();
    wheel(x, y, 0, tc.dy);
    // With a value, the wheel must scroll the page once, to that offset. Without one, the page
    // must get no call.
    if (tc.sent) {
      ASSERT_EQ(v.scrolls.size(), before + 1);
      EXPECT_FLOAT_EQ(v.scrolls.back(), *tc.sent);
    } else {
      EXPECT_EQ(v.scrolls.size(), before) << "the page was scrolled to " << v.scrolls.back();
    }
    EXPECT_FLOAT_EQ(st->scroll, tc.after);
  }
  // A report that comes after the chat closed its visuals changes nothing.
  const int ran = q.Ran();
  chat->CloseVisuals();
  v.onScroll(200);
  ASSERT_TRUE(q.RunUntil([&] { return q.Ran() > ran; }));
  // The last case left the offset at the end, and the report of 200 found the state closed.
  EXPECT_FLOAT_EQ(st->scroll, end);
}

// Opens the full-screen view, then closes it with Escape, and checks that the inline view is left
// alone.
TEST_F(ChatVisuals, FullScreenAndClose) {
  d.Script("/v1/files/download", td::Reply::Text(200, "<p>chart</p>", "text/html"));
  make(opts());
  ASSERT_TRUE(settled());
  w.clickNode(ui::RoleButton, "Full screen");
  // The inline view is at index 0; the click made the second one.
  ASSERT_EQ(views.size(), 2u);
  fakeVisual& full = *views[1];
  EXPECT_TRUE(full.full);
  EXPECT_FALSE(full.onHeight) << "the full-screen view reports no height";
  ASSERT_EQ(full.loads.size(), 1u);
  // The same HTML the inline card holds, taken from its state.
  EXPECT_EQ(full.loads[0].first, "<p>chart</p>");
  EXPECT_TRUE(w.node(ui::RoleImage, "full visual"));
  w.key(platform::keys::Escape);
  // The key clears the open flag through the lightbox, and expandedView closes the view once and
  // forgets it.
  EXPECT_EQ(full.closes, 1);
  EXPECT_FALSE(chat->Expanded());
  EXPECT_FALSE(w.node(ui::RoleImage, "full visual"));
  EXPECT_EQ(views[0]->closes, 0) << "the inline view stays";
}

TEST_F(ChatVisuals, FetchAfterCloseIsDropped) {
  d.Script("/v1/files/download", td::Reply::Hold());
  make(opts());
  ASSERT_TRUE(testkit::Eventually([&] { return d.Requests("/v1/files/download").size() == 1; }));
  // Kept by the test, since closing empties the chat's map and the late result must be checked on
  // this very state.
  auto st = state();
  chat->CloseVisuals();
  EXPECT_TRUE(chat->Visuals().empty());
  EXPECT_EQ(views[0]->closes, 1);
  // Read before the reply is released, so that a later count means the fetch's outcome has run.
  const int ran = q.Ran();
  d.Release();
  // The fetch ends; its outcome finds the state closed.
  ASSERT_TRUE(q.RunUntil([&] { return q.Ran() > ran; }));
  EXPECT_FALSE(st->loaded);
  EXPECT_TRUE(st->err.empty());
  // The view was made before the fetch could end, so it exists and was closed without getting a
  // page.
  EXPECT_TRUE(views[0]->loads.empty());
  EXPECT_FALSE(chat->VisualPages().find(st->url)) << "a dropped fetch caches nothing";

  // Reopened, a cached page shows without a fetch, at its cached height.
  d.Script("/v1/files/download", td::Reply::Text(200, "<p>x</p>", "text/html"));
  // The map is empty and nothing was cached, so this frame makes a new state and fetches again.
  redraw();
  ASSERT_TRUE(settled());
  // The count to hold against at the end, when the cached page is shown.
  const size_t fetched = d.Requests("/v1/files/download").size();
  auto second = state();
  views.back()->onHeight(300);
  // The report also rewrites the cached entry, which is where the height of 300 survives the close
  // below.
  ASSERT_TRUE(q.RunUntil([&] { return second->height == 300; }));
  chat->CloseVisuals();
  redraw();
  ASSERT_TRUE(state());
  // Loaded right after the redraw, without running the queue: the state was filled from the cache.
  EXPECT_TRUE(state()->loaded);
  EXPECT_EQ(state()->height, 300);
  // The newest view got the cached page once, when it was made.
  EXPECT_EQ(views.back()->loads.size(), 1u);
  EXPECT_EQ(d.Requests("/v1/files/download").size(), fetched);
}

TEST(VisualHelpers, WheelOffsets) {
  struct Case {
    float scroll, height, cap, dx, dy;
    bool shift;
    // The new offset, or none when the wheel is the chat's.
    std::optional<float> want;
  };
  // With a height of 1000 and a cap of 400 the offsets run from 0 to 600, so 580 + 50 is held at
  // 600 and 100 − 150 at 0.
  const Case cases[] = {
      {0, 1000, 400, 0, 50, false, 50},
      {580, 1000, 400, 0, 50, false, 600},        // held at height − cap
      {600, 1000, 400, 0, 50, false, {}},         // at the end: the chat's
      {0, 1000, 400, 0, -50, false, {}},          // at the top going up
      {100, 1000, 400, 0, -150, false, 0},
      {0, 1000, 400, 60, 50, false, {}},          // mostly sideways
      {0, 1000, 400, 50, 50, false, {}},          // as much sideways
      {0, 1000, 400, 0, 50, true, {}},            // Shift held
      {0, 100, 400, 0, 50, false, {}},            // shorter than the card
  };
  for (const Case& tc : cases) {
    auto got = visualWheel(tc.scroll, tc.height, tc.cap, tc.dx, tc.dy, tc.shift);
    EXPECT_EQ(got, tc.want) << tc.scroll << " " << tc.height << " " << tc.dx << "," << tc.dy;
  }
  // No list height gives the fixed 480. Four fifths of 100 would be 80 and is raised to 160; of
  // 1000 it is 800.
  EXPECT_EQ(visualCap(0), 480);
  EXPECT_EQ(visualCap(100), 160);
  EXPECT_EQ(visualCap(1000), 800);
}

TEST(VisualHelpers, CacheDropsTheOldest) {
  visualPageCache c;
  // Fills the cache up to its limit, with u0 as the oldest entry.
  for (int i = 0; i < 32; ++i) c.put("u" + std::to_string(i), "p", float(i));
  c.put("u5", "again", 7);  // known: nothing goes
  EXPECT_EQ(c.pages.size(), 32u);
  c.put("u32", "p", 0);
  EXPECT_EQ(c.pages.size(), 32u);
  // One new address pushes out one page, the first that came in.
  EXPECT_FALSE(c.find("u0"));
  EXPECT_TRUE(c.find("u1"));
  EXPECT_EQ(c.find("u5")->html, "again");
  // Now u1 is the oldest and goes. u5 stays because it came in later, not because it was written
  // again.
  c.put("u33", "p", 0);
  EXPECT_FALSE(c.find("u1"));
  EXPECT_TRUE(c.find("u5"));
}

TEST(VisualHelpers, ThemeCSS) {
  // In the order visualCSS writes them; the theme colors below must keep the same order, as both
  // are compared by index.
  const char* names[] = {"background", "foreground", "muted-foreground", "border", "primary",
                         "chart-1",    "chart-2",    "chart-3",          "chart-4", "chart-5"};
  for (const char* id : {"nadro", "nadro-light"}) {
    SCOPED_TRACE(id);
    const theme::Theme& t = theme::Lookup(id);
    const ui::Color tokens[] = {t.BgCard,     t.Ink,        t.InkMid,       t.Line,         t.Accent,
                                t.SyntaxBlue, t.SyntaxTeal, t.SyntaxOrange, t.SyntaxPurple, t.SyntaxYellow};
    std::string css = visualCSS(t);
    ASSERT_TRUE(css.starts_with(":root{"));
    ASSERT_TRUE(css.ends_with("}"));
    // Cuts off the six characters of ":root{" and the closing brace, seven in all.
    std::string body = css.substr(6, css.size() - 7);
    std::vector<std::string> decls;
    // Splits at the semicolons. A declaration without one fails the test instead of running past
    // the end.
    for (size_t at = 0; at < body.size();) {
      size_t end = body.find(';', at);
      ASSERT_NE(end, std::string::npos);
      decls.push_back(body.substr(at, end - at));
      at = end + 1;
    }
    // Ten colors and the color scheme.
    ASSERT_EQ(decls.size(), 11u);
    for (size_t i = 0; i < 10; ++i) {
      std::string want = std::string("--") + names[i] + ":";
      ASSERT_TRUE(decls[i].starts_with(want)) << decls[i];
      std::string value = decls[i].substr(want.size());
      // "#" and six hex digits, so no alpha is written.
      EXPECT_EQ(value.size(), 7u) << value;
      ui::Color got = theme::ParseColor(value);
      EXPECT_EQ(got.R, tokens[i].R) << names[i];
      EXPECT_EQ(got.G, tokens[i].G) << names[i];
      EXPECT_EQ(got.B, tokens[i].B) << names[i];
    }
    // The scheme comes last, and its semicolon was removed by the split.
    EXPECT_EQ(decls[10], t.Dark() ? "color-scheme:dark" : "color-scheme:light");
  }
  // Confirms that the two themes cover both branches of the scheme.
  EXPECT_TRUE(theme::Lookup("nadro").Dark());
  EXPECT_FALSE(theme::Lookup("nadro-light").Dark());
}

}  // namespace
}  // namespace nadro::chat
