/*
 * Drives the diagram service on a hand-moved clock, with a fake renderer in place of the web one,
 * so pauses, ages and debouncing are tested without waiting. A test asks through a frame, lets the
 * fake answer at once or on demand, moves the time and asks again. It then compares the requests
 * that reached the renderer with the invalidations and delayed frames the service asked for. Order
 * matters: a frame carries the time at which it was made, and an answer needs a request still
 * pending. The last tests use real files in temporary folders for the naming and saving of
 * exports, and check the colour text.
 */
#include "internal/markdown/diagrams.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nadro::markdown {
namespace {

using namespace std::chrono_literals;
using webview::RenderRequest;
using webview::RenderResult;

// A renderer the test answers: synchronously when `sync` is set, else
// later through answer().
struct FakeRasterizer : Rasterizer {
  bool sync = false;
  // The service counts four bytes a pixel, so the default 10 × 10 image adds 400 to byteCount().
  int w = 10, h = 10;
  std::string error;  // the result's Error text
  std::vector<RenderRequest> seen;
  // Callbacks not yet answered, oldest first; it stays empty while sync is set.
  std::deque<webview::RenderCallback> pending;
  // With sync set, the callback runs inside this call, so the service has its answer before Render
  // returns.
  void Render(const RenderRequest& req, webview::RenderCallback cb) override {
    seen.push_back(req);
    if (sync)
      cb(result(), base::Error());
    else
      pending.push_back(std::move(cb));
  }
  // The bitmap gets a size but no pixels, which is enough for byte counting. With an error text
  // there is no bitmap at all, as for a source that cannot be drawn.
  RenderResult result() const {
    auto r = std::make_shared<webview::Rendered>();
    r->Width = w;
    r->Height = h;
    r->Error = error;
    if (error.empty()) {
      r->Bitmap = std::make_shared<ui::Bitmap>();
      r->Bitmap->w = w;
      r->Bitmap->h = h;
    }
    return r;
  }
  // Answers the oldest pending request; there must be one, since front() of an empty deque is
  // undefined. An error stands for a failure of the renderer itself and comes with a null result,
  // unlike the error text, which travels inside a result. The callback leaves the queue before it
  // runs.
  void answer(base::Error e = {}) {
    auto cb = std::move(pending.front());
    pending.pop_front();
    cb(e ? nullptr : result(), e);
  }
};

// The service and its frames capture this, so a Harness must stay where it was built and outlive
// every callback that is still pending.
struct Harness {
  std::shared_ptr<FakeRasterizer> fake = std::make_shared<FakeRasterizer>();
  Diagrams d;
  int invalidations = 0;
  std::vector<ui::Duration> afters;
  // Far enough from the zero time that tests can step back 70 s to create old entries.
  ui::Time now = ui::Time{} + 1000h;
  Harness() {
    d.New = [this] { return std::pair<std::shared_ptr<Rasterizer>, base::Error>(fake, base::Error()); };
  }
  // Copies now into the frame, so a test must call this again after moving the clock.
  Diagrams::Frame frame() {
    return {[this] { ++invalidations; }, now, [this](ui::Duration x) { afters.push_back(x); }};
  }
};

// Leaves Scale unset; the service fills it in, and it becomes part of what tells requests apart.
RenderRequest req(std::string kind, std::string src) {
  RenderRequest r;
  r.Kind = std::move(kind);
  r.Source = std::move(src);
  return r;
}

// New yields neither a renderer nor an error, and the service supplies its own message. The
// outcome is remembered: three calls need the renderer, yet New runs once.
TEST(Diagrams, StartWithoutRendererIsFinal) {
  Diagrams d;
  int made = 0;
  d.New = [&] {
    ++made;
    return std::pair<std::shared_ptr<Rasterizer>, base::Error>();
  };
  EXPECT_FALSE(d.Available());
  auto [out, e, done] = d.fetch({}, req("math", "x"));
  EXPECT_EQ(e.Message(), kUnavailable);
  EXPECT_TRUE(done);
  EXPECT_FALSE(out);
  EXPECT_FALSE(d.Available());
  EXPECT_EQ(made, 1);
}

// Two equal requests before the answer share one job, so the renderer sees one request and its
// answer causes one invalidation, not two.
TEST(Diagrams, SharedJobAndOneInvalidate) {
  Harness t;
  auto [o1, e1, d1] = t.d.fetch(t.frame(), req("math", "x"));
  auto [o2, e2, d2] = t.d.fetch(t.frame(), req("math", "x"));
  EXPECT_FALSE(d1);
  EXPECT_FALSE(d2);
  ASSERT_EQ(t.fake->seen.size(), 1u);
  EXPECT_EQ(t.fake->seen[0].Scale, 2);  // scale filled in
  // The answer arrives from another thread.
  std::thread([&] { t.fake->answer(); }).join();
  EXPECT_EQ(t.invalidations, 1);
  auto [o3, e3, d3] = t.d.fetch(t.frame(), req("math", "x"));
  EXPECT_TRUE(d3);
  ASSERT_TRUE(o3);
  EXPECT_EQ(t.d.byteCount(), 400);
}

TEST(Diagrams, SynchronousAnswerIsDoneAtOnce) {
  Harness t;
  t.fake->sync = true;
  auto [out, e, done] = t.d.fetch(t.frame(), req("math", "x"));
  EXPECT_TRUE(done);
  EXPECT_TRUE(out);
  // The caller already holds the result in this frame, so another frame would be wasted.
  EXPECT_EQ(t.invalidations, 0);
}

TEST(Diagrams, FailedJobKeepsItsErrorForAPause) {
  Harness t;
  t.d.fetch(t.frame(), req("math", "x"));
  t.fake->answer(base::Error::New("render timed out"));
  auto [out, e, done] = t.d.fetch(t.frame(), req("math", "x"));
  EXPECT_TRUE(done);
  EXPECT_EQ(e.Message(), "render timed out");
  // The second fetch is answered from the stored failure, which takes no bytes because it has no
  // image.
  EXPECT_EQ(t.fake->seen.size(), 1u);
  EXPECT_EQ(t.d.byteCount(), 0);
  ASSERT_EQ(t.afters.size(), 1u);
  EXPECT_EQ(t.afters[0], Diagrams::kRetryFirst);  // a frame when the pause ends
}

// A renderer failure is asked again after a pause that doubles with each
// failure in a row, up to a most; an answer ends the failures.
TEST(Diagrams, FailedJobIsAskedAgainAfterAGrowingPause) {
  Harness t;
  auto ask = [&] { return t.d.fetch(t.frame(), req("mermaid", "graph TD\nA-->B")); };
  ask();
  ASSERT_EQ(t.fake->pending.size(), 1u);
  ui::Duration pause = Diagrams::kRetryFirst;
  for (int failure = 0; failure < 9; failure++) {
    t.fake->answer(base::Error::New("capture: the page stayed 480×240 points"));
    // The pause runs from the frame that first sees the failure, which is the ask just below, not
    // from the moment the renderer answered.
    ui::Time failed = t.now;
    auto [o1, e1, d1] = ask();
    EXPECT_TRUE(d1) << failure;
    EXPECT_TRUE(e1) << failure;
    // Just before the pause ends it is still the error.
    t.now = failed + pause - 1ms;
    auto [o2, e2, d2] = ask();
    EXPECT_TRUE(e2) << failure;
    EXPECT_EQ(t.fake->seen.size(), size_t(failure + 1));
    t.now = failed + pause;
    auto [o3, e3, d3] = ask();
    EXPECT_FALSE(d3) << failure << ": asked again";
    EXPECT_FALSE(e3) << failure;
    // The first ask made one request and each ended pause adds one more, so after failure 0 there
    // are two.
    ASSERT_EQ(t.fake->seen.size(), size_t(failure + 2));
    pause = std::min(pause * 2, Diagrams::kRetryMost);
  }
  EXPECT_EQ(pause, Diagrams::kRetryMost);
  t.fake->answer();
  auto [out, e, done] = ask();
  EXPECT_TRUE(done);
  EXPECT_FALSE(e);
  ASSERT_TRUE(out);
  EXPECT_EQ(t.d.byteCount(), 400);
  EXPECT_EQ(t.d.jobCount(), 1u);
}

// The flowchart of a reply whose first rendering timed out still becomes a
// diagram: the block shows the error, then the image.
TEST(Diagrams, DiagramBlockRecoversFromATimeOut) {
  Harness t;
  auto r = req("mermaid", "graph TD\nA-->B");
  auto [o1, e1, w1] = t.d.diagram(t.frame(), "b", r);
  EXPECT_TRUE(w1);
  t.fake->answer(base::Error::New("render timed out"));
  auto [o2, e2, w2] = t.d.diagram(t.frame(), "b", r);
  EXPECT_FALSE(o2);
  EXPECT_EQ(e2.Message(), "render timed out");
  // Exactly the first pause after the frame that showed the error, so the same source is rendered
  // again and the block is back to waiting, without an error.
  t.now += Diagrams::kRetryFirst;
  auto [o3, e3, w3] = t.d.diagram(t.frame(), "b", r);
  EXPECT_TRUE(w3);
  EXPECT_FALSE(e3);
  t.fake->answer();
  auto [o4, e4, w4] = t.d.diagram(t.frame(), "b", r);
  ASSERT_TRUE(o4);
  EXPECT_FALSE(e4);
  EXPECT_FALSE(w4);
}

// Every case holds 512 jobs when the new request arrives and triggers the pruning. Each step
// lowers the age limit only if too many jobs remain. In "then 10 s", dropping those over 60 s
// leaves 312, still too many; dropping those over 10 s leaves 112, and the new job makes 113.
TEST(Diagrams, PruningByAgeSteps) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, ui::Duration>> groups;  // count, age
    int running;
    size_t left;  // jobs left after the new request
  } cases[] = {
      {"60 s enough", {{300, 70s}, {212, 20s}}, 0, 213},
      {"then 10 s", {{200, 70s}, {200, 20s}, {112, 5s}}, 0, 113},
      {"then 1 s", {{100, 20s}, {300, 5s}, {112, 500ms}}, 0, 113},
      {"then all finished", {{512, 500ms}}, 0, 1},
      {"running jobs stay", {{500, 500ms}}, 12, 13},
  };
  for (const Case& c : cases) {
    Harness t;
    t.fake->sync = true;
    ui::Time start = t.now;
    int n = 0;
    for (auto [count, age] : c.groups) {
      // Groups run from oldest to newest, so the clock only moves forward while the jobs are made.
      t.now = start - age;
      for (int i = 0; i < count; ++i) t.d.fetch(t.frame(), req("math", std::to_string(n++)));
    }
    // From here on requests stay pending: the running jobs, which no age limit may remove, and the
    // new one.
    t.fake->sync = false;
    t.now = start;
    for (int i = 0; i < c.running; ++i) t.d.fetch(t.frame(), req("math", std::to_string(n++)));
    // Even jobs 70 s old are still held: age alone removes nothing until a new request finds the
    // store full.
    ASSERT_EQ(t.d.jobCount(), size_t(n)) << c.name;
    t.d.fetch(t.frame(), req("math", "new"));
    EXPECT_EQ(t.d.jobCount(), c.left) << c.name;
    // Neither the new job nor the running ones have an image yet, so only the finished jobs left
    // count 400 bytes each.
    EXPECT_EQ(t.d.byteCount(), int64_t(c.left - 1 - c.running) * 400) << c.name;
    while (!t.fake->pending.empty()) t.fake->answer();  // running jobs are counted when they arrive
    EXPECT_EQ(t.d.byteCount(), int64_t(c.left) * 400) << c.name;  // the new one too
  }
}

TEST(Diagrams, PruningByBytes) {
  Harness t;
  t.fake->sync = true;
  t.fake->w = 4096;
  t.fake->h = 1024;  // 16 MiB each
  ui::Time start = t.now;
  t.now = start - 70s;
  for (int i = 0; i < 6; ++i) t.d.fetch(t.frame(), req("mermaid", "old" + std::to_string(i)));
  t.now = start - 5s;
  // The last of these finds twelve images, 192 MiB, and still nothing is dropped, though the old
  // ones are 65 s old by then.
  for (int i = 0; i < 7; ++i) t.d.fetch(t.frame(), req("mermaid", "new" + std::to_string(i)));
  EXPECT_EQ(t.d.byteCount(), int64_t{13} << 24);  // 208 MiB
  t.now = start;
  t.d.fetch(t.frame(), req("mermaid", "one more"));
  // 60 s leaves 112 MiB, over 96 MiB: 10 s then 1 s remove nothing, 0 s all.
  EXPECT_EQ(t.d.jobCount(), 1u);
  EXPECT_EQ(t.d.byteCount(), int64_t{1} << 24);
}

TEST(Diagrams, DebounceKeepsTheGoodImage) {
  Harness t;
  RenderRequest r = req("mermaid", "graph TD; A");
  // The first rendering is not debounced.
  auto [o0, e0, w0] = t.d.diagram(t.frame(), "b1", r);
  EXPECT_TRUE(w0);
  ASSERT_EQ(t.fake->pending.size(), 1u);
  t.fake->answer();
  auto [good, e1, w1] = t.d.diagram(t.frame(), "b1", r);
  ASSERT_TRUE(good);
  EXPECT_FALSE(w1);
  // The source changes every 100 ms: the good image stays, nothing renders.
  for (int i = 0; i < 5; ++i) {
    r.Source += "-->B" + std::to_string(i);
    // Each step is shorter than the 200 ms default debounce, and each change starts the wait
    // afresh, so the delay asked for is the full 200 ms every time.
    t.now += 100ms;
    auto [o, e, w] = t.d.diagram(t.frame(), "b1", r);
    // Compares pointers: it must be the very same image, not an equal one.
    EXPECT_EQ(o, good) << i;
    EXPECT_FALSE(w) << i;
    EXPECT_EQ(t.afters.back(), 200ms) << i;
  }
  t.now += 150ms;
  auto [o, e, w] = t.d.diagram(t.frame(), "b1", r);
  EXPECT_EQ(o, good);
  // The source is unchanged for 150 ms, so only the remaining 50 ms are asked for.
  EXPECT_EQ(t.afters.back(), 50ms);
  EXPECT_TRUE(t.fake->pending.empty());
  t.now += 50ms;  // 200 ms after the last change
  auto [o2, e2, w2] = t.d.diagram(t.frame(), "b1", r);
  EXPECT_EQ(o2, good);  // still shown while the new one renders
  EXPECT_FALSE(w2);
  ASSERT_EQ(t.fake->pending.size(), 1u);
  EXPECT_EQ(t.fake->seen.back().Source, r.Source);
  // A different width tells the new image from the old one below.
  t.fake->w = 20;
  t.fake->answer();
  auto [o3, e3, w3] = t.d.diagram(t.frame(), "b1", r);
  ASSERT_TRUE(o3);
  EXPECT_EQ(o3->Width, 20);
}

TEST(Diagrams, ErrorTextIsADiagramError) {
  Harness t;
  t.fake->sync = true;
  t.fake->error = "Parse error on line 1";
  auto [o, e, w] = t.d.diagram(t.frame(), "b", req("mermaid", "graph ??"));
  EXPECT_FALSE(o);
  EXPECT_EQ(e.Message(), "Parse error on line 1");
  auto [o2, e2, d2] = t.d.fetch(t.frame(), req("mermaid", "graph ??"));
  ASSERT_TRUE(o2);  // fetch leaves it in the result
  EXPECT_FALSE(e2);
  // A verdict on the source is final: not asked again.
  t.now += 2 * Diagrams::kRetryMost;
  t.d.diagram(t.frame(), "b", req("mermaid", "graph ??"));
  EXPECT_EQ(t.fake->seen.size(), 1u);
}

TEST(Diagrams, BlocksPrunedAfterAMinute) {
  Harness t;
  t.fake->sync = true;
  ui::Time start = t.now;
  t.now = start - 61s;
  t.d.diagram(t.frame(), "old", req("mermaid", "a"));
  t.now = start - 30s;
  t.d.diagram(t.frame(), "recent", req("mermaid", "b"));
  // Together with the two diagrams this makes 512 jobs, so the next fetch prunes. That pass also
  // drops blocks: "old" was last used 61 s ago and goes, "recent" 30 s ago and stays.
  for (int i = 0; i < 510; ++i) t.d.fetch(t.frame(), req("math", std::to_string(i)));
  t.now = start;
  t.d.fetch(t.frame(), req("math", "new"));
  EXPECT_EQ(t.d.blockCount(), 1u);
}

TEST(Diagrams, ScaleChanges) {
  Harness t;
  t.fake->sync = true;
  t.d.fetch(t.frame(), req("math", "x"));  // remembers the invalidate
  // The invalidations are a running total. Scales of 0 and -1 are ignored, and a first scale of 2
  // changes nothing because 2 is already the default.
  struct Step {
    float s;
    int invalidations;
    float scale;
  } steps[] = {{0, 0, 2}, {2, 0, 2}, {2, 0, 2}, {1, 1, 1}, {1, 1, 1}, {2, 2, 2}, {-1, 2, 2}};
  for (const Step& s : steps) {
    t.d.noteScale(s.s);
    EXPECT_EQ(t.invalidations, s.invalidations) << s.s;
    EXPECT_EQ(t.d.Scale(), s.scale) << s.s;
  }
  t.d.noteScale(1);
  t.d.fetch(t.frame(), req("math", "x"));
  ASSERT_EQ(t.fake->seen.size(), 2u);  // a new key at the new scale
  EXPECT_EQ(t.fake->seen[1].Scale, 1);
}

TEST(FreeName, ClaimsTheFirstFreeName) {
  testkit::TempDir dir;
  auto folder = dir.path().string();
  std::ofstream(dir.Path("diagram.svg")) << "x";
  std::ofstream(dir.Path("a.b.png")) << "x";
  std::ofstream(dir.Path("a.b (1).png")) << "x";
  std::filesystem::create_symlink("/nonexistent-target", dir.Path("plain"));
  // The cases depend on their order: each claimed file stays in the folder, so the second
  // "diagram.svg" has to go on to (2). The number goes before the last dot only, as "a.b (2).png"
  // shows.
  struct Case {
    std::string name, want;
  } cases[] = {
      {"diagram.svg", "diagram (1).svg"},
      {"diagram.svg", "diagram (2).svg"},
      {"a.b.png", "a.b (2).png"},
      {"plain", "plain (1)"},  // a dangling symlink is taken as existing
      {"fresh.png", "fresh.png"},
  };
  // Under this umask a mode of 0644 given only at creation would come out as 0600, so the check
  // below shows that the mode holds whatever the umask.
  mode_t old = ::umask(077);
  for (const Case& c : cases) {
    auto got = freeName(folder, c.name);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->path, folder + "/" + c.want);
    struct stat st;
    ASSERT_EQ(::fstat(got->fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << c.name;
    ::close(got->fd);
  }
  ::umask(old);
  // A missing folder is not a taken name; counting on to the next number would never end.
  auto missing = freeName(folder + "/no/such", "x.svg");
  EXPECT_FALSE(missing.ok());
}

TEST(Diagrams, SaveTwiceIntoDownloads) {
  testkit::TempDir home;
  testkit::ScopedEnv env("HOME", home.path().c_str());
  // No New is set: saving does not need a renderer.
  Diagrams d;
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G'};
  auto [p1, e1] = d.save("diagram.png", png);
  auto [p2, e2] = d.save("diagram.png", png);
  ASSERT_FALSE(e1) << e1.Message();
  ASSERT_FALSE(e2) << e2.Message();
  EXPECT_EQ(p1, home.path().string() + "/Downloads/diagram.png");
  EXPECT_EQ(p2, home.path().string() + "/Downloads/diagram (1).png");
  std::ifstream in(p2, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, std::string("\x89PNG"));
  // Once Save is set, it replaces the download folder, and its path and error both come back
  // unchanged, even together.
  d.Save = [](const std::string& name, std::span<const uint8_t>) {
    return std::pair<std::string, base::Error>("/x/" + name, base::Error::New("full"));
  };
  auto [p3, e3] = d.save("diagram.svg", png);
  EXPECT_EQ(p3, "/x/diagram.svg");
  EXPECT_EQ(e3.Message(), "full");
}

// Alpha is divided by 255 and rounded to three decimals: 128 / 255 = 0.50196, written 0.502.
TEST(CssColor, Text) {
  struct Case {
    ui::Color c;
    const char* want;
  } cases[] = {
      {{255, 255, 255, 255}, "rgba(255,255,255,1.000)"},
      {{0, 0, 0, 0}, "rgba(0,0,0,0.000)"},
      {{37, 99, 235, 128}, "rgba(37,99,235,0.502)"},
  };
  for (const Case& c : cases) EXPECT_EQ(cssColor(c.c), c.want);
}

}  // namespace
}  // namespace nadro::markdown
