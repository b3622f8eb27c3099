/*
 * Exercises the queue core and its result cache without a window or a real page. FakePage records
 * the script calls and captures and holds their callbacks, so a test decides when the page
 * answers, if at all. A render advances in steps: core->loaded() lets the queue run, page.reply()
 * gives the measured size, and page.capture() gives the image that completes the job. Got gathers
 * what is delivered, and the fake clock reaches deadlines without waiting. Posted work runs
 * inline, so each step can be checked right after it.
 */
#include "internal/webview/core.h"

#include <gtest/gtest.h>
#include <png.h>

#include <deque>

#include "ruvo/ui/ui.h"
#include "ruvo/ui/testimages_test.h"

namespace nadro::webview {
namespace {

using namespace std::chrono_literals;

// A page the test answers by hand: every hook call is recorded and its
// delivery kept until the test gives it.
struct FakePage {
  std::deque<std::pair<std::string, std::function<void(base::Result<std::string>)>>> calls;
  std::deque<std::tuple<double, double, double, std::function<void(base::Result<std::vector<uint8_t>>)>>> snaps;
  std::vector<std::pair<double, double>> grows;
  int loads = 0, terminations = 0;
  bool closed = false;

  PageHooks hooks(std::shared_ptr<rendererCore>* core) {
    PageHooks h;
    h.call = [this](const std::string& s, auto cb) { calls.emplace_back(s, std::move(cb)); };
    h.snapshot = [this](double w, double hh, double sc, auto cb) { snaps.emplace_back(w, hh, sc, std::move(cb)); };
    h.grow = [this](double w, double hh) { grows.emplace_back(w, hh); };
    h.closed = [this] { return closed; };
    h.load = [this] { ++loads; };
    // The hooks are built before Make has returned the core, so this keeps the address of the
    // fixture's pointer and reads it only when called. The loss is reported before terminate
    // returns, nested inside the core's own call.
    h.terminate = [this, core] {
      ++terminations;
      (*core)->gone();  // the platform reports the lost process
    };
    return h;
  }
  // Answers the oldest script call with a reply.
  void reply(const std::string& text) {
    // The callback is taken out and its entry removed before it runs, because a delivery can
    // finish the job and start the next one, which appends to calls. A call must be pending.
    auto cb = std::move(calls.front().second);
    calls.pop_front();
    cb(text);
  }
  // Answers the oldest capture with a w × h PNG at its scale.
  void capture() {
    auto [w, h, sc, cb] = std::move(snaps.front());
    snaps.pop_front();
    // Sides round up to whole pixels: 10 points at scale 2 give 20, and 10.5 at scale 1 would give
    // 11.
    int pw = int(std::ceil(w * sc)), ph = int(std::ceil(h * sc));
    std::vector<std::vector<uint8_t>> rows(size_t(ph), std::vector<uint8_t>(size_t(pw) * 4, 0x80));
    cb(ruvo::ui::testimages::makePNG(uint32_t(pw), uint32_t(ph), 8, PNG_COLOR_TYPE_RGBA, rows));
  }
};

// Builds the page's JSON answer. The error text goes in unescaped, so it must hold no quotes or
// backslashes; an empty one becomes null.
std::string reply(double w, double h, std::string error = "") {
  return "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) +
         ",\"error\":" + (error.empty() ? "null" : "\"" + error + "\"") + ",\"jsMs\":1,\"box\":null,\"svg\":null}";
}

RenderRequest math(std::string src, double scale = 0) {
  RenderRequest r;
  r.Kind = "math";
  r.Source = std::move(src);
  r.Scale = scale;
  return r;
}

struct Got {
  std::vector<std::pair<RenderResult, base::Error>> v;
  // The callback points at this object, so a Got must stay in place until the jobs it was given to
  // have answered. Several renders may share one; v then shows the order of delivery.
  RenderCallback cb() {
    return [this](RenderResult r, base::Error e) { v.emplace_back(std::move(r), std::move(e)); };
  }
};

class Core : public ::testing::Test {
 protected:
  void SetUp() override {
    core = rendererCore::Make(clock, [](std::function<void()> f) { f(); }, page.hooks(&core));
    // Start makes the first load, so page.loads is already 1 when a test body begins, and 2 means
    // one reload.
    core->Start();
  }
  void TearDown() override { core.reset(); }
  // Renders one request through a ready page with a w × h result.
  void renderOne(const RenderRequest& r, Got& g, double w = 10, double h = 10) {
    // The request must be uncached and nothing else may be waiting, since reply and capture answer
    // the oldest entries.
    core->Render(r, g.cb());
    page.reply(reply(w, h));
    page.capture();
  }
  // Members are destroyed in reverse order, so core, which refers to the clock and whose hooks
  // point at page, must stay declared last.
  base::FakeClock clock;
  FakePage page;
  std::shared_ptr<rendererCore> core;
};

TEST(Key, EqualAndDifferentRequests) {
  RenderRequest base = math("x^2");
  RenderRequest mermaid;
  mermaid.Kind = "mermaid";
  mermaid.Source = "graph TD; A-->B";
  RenderRequest spelled = mermaid;
  spelled.Diagram = DefaultColors();
  spelled.Size = 13.5;
  struct Case {
    const char* name;
    RenderRequest a, b;
    bool same;
  } cases[] = {
      {"scale 0 is 2", math("x", 0), math("x", 2), true},
      {"scale 1 is not 2", math("x", 1), math("x", 2), false},
      {"default palette spelled out", mermaid, spelled, true},
      {"source", math("x"), math("y"), false},
      {"display", base, [&] { auto r = base; r.Display = true; return r; }(), false},
      {"ink", base, [&] { auto r = base; r.Ink = "red"; return r; }(), false},
      {"width", mermaid, [&] { auto r = mermaid; r.Width = 300; return r; }(), false},
  };
  for (const Case& c : cases) {
    std::string a = Complete(c.a).Key(), b = Complete(c.b).Key();
    EXPECT_EQ(a.size(), 32u) << c.name;
    EXPECT_EQ(a == b, c.same) << c.name;
  }
}

TEST_F(Core, CachedAnswerBeforeReturnOnACopy) {
  core->loaded();
  Got g;
  renderOne(math("x"), g);
  ASSERT_EQ(g.v.size(), 1u);
  ASSERT_FALSE(g.v[0].second);
  EXPECT_FALSE(g.v[0].first->Cached);
  ASSERT_TRUE(g.v[0].first->Bitmap);
  EXPECT_EQ(g.v[0].first->Bitmap->w, 20);  // scale 2

  Got g2;
  // Scale 2 spelled out has the same key as the scale 0 rendered above, so this is a cache hit.
  core->Render(math("x", 2), g2.cb());
  ASSERT_EQ(g2.v.size(), 1u);  // before Render returned
  EXPECT_TRUE(g2.v[0].first->Cached);
  EXPECT_TRUE(page.calls.empty());
  auto [stored, ok] = core->Cached(math("x"));
  ASSERT_TRUE(ok);
  EXPECT_FALSE(stored->Cached);
  EXPECT_EQ(stored->PNG, g2.v[0].first->PNG);  // a shallow copy
}

TEST_F(Core, OrderBeforeReadyAndDuplicatesBothRendered) {
  Got g;
  // The repeated "a" is not merged: it is queued before any result exists, and it still goes to
  // the page after the first "a" has been stored. Hence three answers but two cache entries.
  for (const char* s : {"a", "b", "a"}) core->Render(math(s), g.cb());
  EXPECT_TRUE(page.calls.empty());
  std::vector<std::string> ran;
  core->WhenReady([&] { ran.push_back("ready"); });
  core->loaded();
  EXPECT_EQ(ran, std::vector<std::string>{"ready"});
  for (const char* s : {"a", "b", "a"}) {
    ASSERT_EQ(page.calls.size(), 1u);  // one job in flight
    EXPECT_NE(page.calls.front().first.find(std::string("\"source\":\"") + s + "\""), std::string::npos);
    EXPECT_EQ(page.calls.front().first.rfind("await window.nadroReady; return await window.nadroRender({", 0), 0u);
    page.reply(reply(5, 5));
    page.capture();
  }
  EXPECT_EQ(g.v.size(), 3u);
  EXPECT_EQ(core->cache.size(), 2u);
}

TEST_F(Core, PageResultsWithoutImage) {
  core->loaded();
  struct Case {
    const char* name;
    std::string reply;
    std::string error;      // the result's Error
    std::string failure;    // the delivered error
    bool cached;
  } cases[] = {
      {"page error", reply(0, 0, "Parse error"), "Parse error", "", true},
      {"zero height", reply(30, 0), "", "", true},
      {"too wide", reply(5000, 10), std::string(kTooLarge), "", true},
      {"too many pixels", reply(4096, 4096), std::string(kTooLarge), "", true},
      {"malformed", "oops", "", "render page: invalid character 'o' looking for beginning of value (\"oops\")", false},
  };
  // A fresh source for each case keeps an earlier cached result from answering it. The sizes
  // follow the default limits: 5000 points exceed 4096 on one side, while 4096 × 4096 passes that
  // check but at scale 2 needs 8192 × 8192 × 4 bytes, 256 MiB against the 64 MiB allowed.
  int n = 0;
  for (const Case& c : cases) {
    Got g;
    RenderRequest r = math("case" + std::to_string(n++));
    core->Render(r, g.cb());
    page.reply(c.reply);
    EXPECT_TRUE(page.snaps.empty()) << c.name;
    EXPECT_TRUE(page.grows.empty()) << c.name;
    ASSERT_EQ(g.v.size(), 1u) << c.name;
    EXPECT_EQ(g.v[0].second ? g.v[0].second.Message() : "", c.failure) << c.name;
    if (g.v[0].first) {
      EXPECT_EQ(g.v[0].first->Error, c.error) << c.name;
      EXPECT_FALSE(g.v[0].first->PNG) << c.name;
      EXPECT_FALSE(g.v[0].first->Bitmap) << c.name;
    }
    EXPECT_EQ(core->Cached(r).second, c.cached) << c.name;
  }
}

TEST_F(Core, CaptureAndGrowFollowTheReply) {
  core->loaded();
  Got g;
  core->Render(math("w", 1), g.cb());
  page.reply(reply(2000, 30));
  ASSERT_EQ(page.grows.size(), 1u);
  EXPECT_EQ(page.grows[0], std::make_pair(2000.0, 30.0));
  ASSERT_EQ(page.snaps.size(), 1u);
  EXPECT_EQ(std::get<2>(page.snaps[0]), 1.0);
  page.capture();
  ASSERT_TRUE(g.v[0].first);
  EXPECT_EQ(g.v[0].first->Bitmap->w, 2000);
  EXPECT_EQ(g.v[0].first->Bitmap->h, 30);
  // A failed capture is the job's error and is not cached.
  Got g2;
  core->Render(math("v"), g2.cb());
  page.reply(reply(10, 10));
  std::get<3>(page.snaps.front())(base::Error::New("capture failed"));
  page.snaps.pop_front();
  ASSERT_EQ(g2.v.size(), 1u);
  EXPECT_EQ(g2.v[0].second.Message(), "capture failed");
  EXPECT_FALSE(core->Cached(math("v")).second);
}

TEST(Cache, CountAndByteEviction) {
  renderCache c;
  // Costs through a bitmap's size (4 bytes a pixel), without pixels.
  auto entry = [](int64_t bytes) {
    auto r = std::make_shared<Rendered>();
    r->Bitmap = std::make_shared<ruvo::ui::Bitmap>();
    // The width carries the multiple of four and SVG the remainder: entry(1) has width 0 and one
    // SVG byte, while 60 MiB has width 15,728,640 and no SVG.
    r->Bitmap->w = int(bytes / 4);
    r->Bitmap->h = 1;
    r->SVG.assign(size_t(bytes % 4), 'x');
    return RenderResult(r);
  };
  for (int i = 0; i < 256; ++i) c.put("k" + std::to_string(i), entry(1));
  c.get("k0");  // used: "k1" is now the least recent
  c.put("k256", entry(1));
  EXPECT_EQ(c.size(), 256u);
  EXPECT_TRUE(c.get("k0"));
  EXPECT_FALSE(c.get("k1"));

  renderCache b;
  b.put("a", entry(60 << 20));
  b.put("b", entry(60 << 20));
  b.put("c", entry(60 << 20));  // 180 MiB: "a" goes
  EXPECT_FALSE(b.get("a"));
  EXPECT_EQ(b.bytesHeld(), int64_t{120} << 20);
  // Adding 200 MiB to the 120 MiB held evicts "b" and then "c"; eviction stops at one entry.
  b.put("huge", entry(int64_t{200} << 20));  // alone over the bound: stays
  EXPECT_EQ(b.size(), 1u);
  EXPECT_TRUE(b.get("huge"));
  b.put("huge", entry(1));  // replacing adjusts the total
  EXPECT_EQ(b.bytesHeld(), 1);
}

TEST_F(Core, AfterCloseOnlyCachedAnswers) {
  core->loaded();
  Got g;
  renderOne(math("kept"), g);
  page.closed = true;
  Got g2;
  core->Render(math("new"), g2.cb());
  core->Render(math("kept"), g2.cb());
  EXPECT_TRUE(page.calls.empty());
  ASSERT_EQ(g2.v.size(), 1u);
  EXPECT_TRUE(g2.v[0].first->Cached);
}

TEST_F(Core, DeadlineEndsTheProcessAndTheQueueResumes) {
  core->loaded();
  Got g;
  core->Render(math("loop"), g.cb());
  core->Render(math("next"), g.cb());
  ASSERT_EQ(page.calls.size(), 1u);
  clock.Advance(9s);
  EXPECT_TRUE(g.v.empty());
  // 9 s + 1 s reaches the default deadline of 10 s. In this one step the job fails, the process is
  // ended, its loss is reported through the terminate hook and the reload begins; "next" stays
  // queued because the new page has not loaded.
  clock.Advance(1s);
  ASSERT_EQ(g.v.size(), 1u);
  EXPECT_EQ(g.v[0].second.Message(), kTimedOut);
  EXPECT_EQ(page.terminations, 1);
  EXPECT_EQ(page.loads, 2);  // reloaded
  EXPECT_FALSE(core->Cached(math("loop")).second);
  EXPECT_FALSE(core->Ready());
  // The late answer of the ended job is dropped.
  page.reply(reply(5, 5));
  EXPECT_TRUE(page.snaps.empty());
  EXPECT_EQ(g.v.size(), 1u);
  core->loaded();
  ASSERT_EQ(page.calls.size(), 1u);
  EXPECT_NE(page.calls.front().first.find("\"next\""), std::string::npos);
  page.reply(reply(5, 5));
  page.capture();
  ASSERT_EQ(g.v.size(), 2u);
  EXPECT_FALSE(g.v[1].second);
  EXPECT_EQ(page.terminations, 1);
}

TEST_F(Core, LostProcessReloadsAndResumes) {
  core->loaded();
  Got g;
  core->Render(math("a"), g.cb());
  // Unlike a timeout, a reported loss does not fail the job in flight: the reload starts at once,
  // and the job can still be answered.
  core->gone();
  EXPECT_EQ(page.loads, 2);
  core->Render(math("b"), g.cb());
  // The answer from the lost page still arrives and completes the job.
  page.reply(reply(5, 5));
  page.capture();
  ASSERT_EQ(g.v.size(), 1u);
  EXPECT_TRUE(page.calls.empty());  // held until the reload finishes
  core->loaded();
  ASSERT_EQ(page.calls.size(), 1u);
}

TEST_F(Core, FailedLoadsFailJobsUntilOneSucceeds) {
  Got g;
  core->Render(math("a"), g.cb());
  // Each 30 s without loaded() counts as a failed load and starts another, so page.loads goes from
  // 1 to 4 over the three steps. The third failure reaches maxFailedLoads and fails the queued
  // job.
  clock.Advance(30s);
  clock.Advance(30s);
  EXPECT_TRUE(g.v.empty());  // two failed loads: still waiting
  clock.Advance(30s);
  ASSERT_EQ(g.v.size(), 1u);
  EXPECT_EQ(g.v[0].second.Message(), kNotLoaded);
  EXPECT_EQ(page.loads, 4);  // still trying
  core->Render(math("b"), g.cb());
  ASSERT_EQ(g.v.size(), 2u);
  EXPECT_EQ(g.v[1].second.Message(), kNotLoaded);
  core->loaded();
  core->Render(math("c"), g.cb());
  EXPECT_EQ(page.calls.size(), 1u);
  page.reply(reply(0, 0));
  EXPECT_EQ(g.v.size(), 3u);
  EXPECT_FALSE(g.v[2].second);
  clock.Advance(30s);  // the load timer is gone once loaded
  EXPECT_EQ(page.loads, 4);
}

}  // namespace
}  // namespace nadro::webview
