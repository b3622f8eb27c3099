#include "internal/screens/mdpreview/media.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>

#include "base/runner.h"
#include "base/thread_pool.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/screens/mdpreview/mdpreview_test_fixture.h"
#include "testing/clock.h"
#include "testing/eventually.h"
#include "testing/ui_queue.h"
#include "ruvo/ui/misuse.h"

namespace nadro::mdpreview {
namespace {

using namespace std::chrono_literals;

class MediaTest : public testkit::FakeClockTest {
 protected:
  fixture::RawFolder raw;
  // Results arriving after the test is over find the queue gone and are
  // dropped.
  std::shared_ptr<testkit::UiQueue> q = std::make_shared<testkit::UiQueue>();
  testkit::UiQueue& ui = *q;
  // The window's runner, posting to the queue while it lasts.
  base::Runner tasks{base::BackgroundPool(), [w = std::weak_ptr<testkit::UiQueue>(q)](std::function<void()> f) {
                       if (auto q = w.lock()) q->Update()(std::move(f));
                       return true;
                     }};
  std::unique_ptr<MediaState> st = std::make_unique<MediaState>(clock);
  kit::Win w{832, 632};
  std::string path = "a.png";
  bool withRunner = true;
  DownloadFunc download;  // instead of the counting one
  std::atomic<int> downloads{0};
  std::string downloaded;  // what the download function returns

  MediaOptions opts() {
    MediaOptions o;
    o.RawURL = [base = raw.base()](const std::string& p, int64_t v) {
      return base + "api/source/raw?path=" + p + (v ? "&v=" + std::to_string(v) : "");
    };
    o.State = st.get();
    if (withRunner) o.Runner = &tasks;
    o.Download = [this](const base::Context&, const std::string& p, int64_t v) -> base::Result<std::string> {
      ++downloads;
      return "/local/" + p + "@" + std::to_string(v);
    };
    if (download) o.Download = download;
    o.Viewer = [](ui::Context& c, const std::string&) { return ui::Box(c); };
    return o;
  }
  void show() {
    w.show([this](ui::Context& c) { Media(c, path, opts()); });
  }
  // Runs posted results and frames until cond holds.
  bool until(const std::function<bool()>& cond) {
    return ui.RunUntil([&] {
      w.t->Frame();
      return cond();
    });
  }
  bool quiet() { return ui.Pending() == 0; }
};

TEST_F(MediaTest, BurstOfEventsIsOneProbeAndSameLastModifiedNoRefetch) {
  raw.write("a.png", fixture::PNG(40, 30), 1700000000);
  show();
  ASSERT_TRUE(until([&] { return st->imageSize() == std::make_pair(40.0f, 30.0f); }));
  EXPECT_EQ(raw.count("HEAD"), 1);
  EXPECT_EQ(raw.count("GET"), 1);
  const int64_t v1 = st->version();
  EXPECT_GT(v1, 0);

  for (int i = 0; i < 10; ++i) {
    st->OnDiffEvent();
    clock.Advance(10ms);
  }
  EXPECT_EQ(AdvanceWhenArmed(1, 189ms), 0u);  // 199 ms after the last event
  EXPECT_EQ(AdvanceWhenArmed(1, 1ms), 1u);
  ASSERT_TRUE(until([&] { return raw.count("HEAD") == 2 && quiet(); }));
  EXPECT_EQ(raw.count("GET"), 1);
  EXPECT_EQ(st->version(), v1);

  // A new Last-Modified fetches the new version, its address carrying it.
  raw.write("a.png", fixture::PNG(20, 10), 1700000100);
  clock.Advance(5s);
  st->OnDiffEvent();
  AdvanceWhenArmed(1, 200ms);
  ASSERT_TRUE(until([&] { return st->imageSize() == std::make_pair(20.0f, 10.0f); }));
  EXPECT_EQ(raw.count("HEAD"), 3);
  EXPECT_EQ(raw.count("GET"), 2);
  EXPECT_GT(st->version(), v1);
  auto gets = raw.d.Requests("/diff/1/api/source/raw");
  EXPECT_EQ(gets.back().Query("v"), std::to_string(st->version()));
}

// A probe answered after a newer one was applied is stale: its older
// Last-Modified neither fetches the image again nor becomes the one the
// next probe is compared with.
TEST_F(MediaTest, AProbeAnsweredAfterANewerOneIsDropped) {
  raw.write("a.png", fixture::PNG(40, 30), 1700000000);
  show();
  ASSERT_TRUE(until([&] { return st->imageSize() == std::make_pair(40.0f, 30.0f); }));

  // The second probe is answered with the old file's date, then held.
  raw.holdHEAD = true;
  st->Reload();
  ASSERT_TRUE(until([&] { return raw.held == 1; }));
  raw.holdHEAD = false;
  raw.write("a.png", fixture::PNG(20, 10), 1700000100);
  st->Reload();
  ASSERT_TRUE(until([&] { return st->imageSize() == std::make_pair(20.0f, 10.0f) && quiet(); }));
  const int64_t v = st->version();
  ASSERT_EQ(raw.count("GET"), 2);

  // Each version is the wall time its probe was applied at.
  clock.Advance(1s);
  int before = ui.Ran();
  raw.d.Release();
  ASSERT_TRUE(until([&] { return ui.Ran() == before + 1; }));
  EXPECT_EQ(st->version(), v);

  // The file unchanged since the newer probe: nothing to fetch.
  clock.Advance(1s);
  before = ui.Ran();
  st->Reload();
  ASSERT_TRUE(until([&] { return ui.Ran() == before + 1; }));
  EXPECT_EQ(raw.count("HEAD"), 4);
  EXPECT_EQ(st->version(), v);
  EXPECT_EQ(raw.count("GET"), 2);
  EXPECT_EQ(st->imageSize(), std::make_pair(20.0f, 10.0f));
}

TEST_F(MediaTest, SilenceKeepsTheImageAndMissingTurnsUnavailable) {
  raw.write("a.png", fixture::PNG(8, 8), 1700000000);
  show();
  ASSERT_TRUE(until([&] { return st->imageSize().first == 8; }));

  raw.silent = true;
  st->Reload();
  ASSERT_TRUE(until([&] { return raw.count("HEAD") == 2 && quiet(); }));
  EXPECT_EQ(st->status(), mediaReady);
  EXPECT_EQ(st->imageSize().first, 8);
  raw.silent = false;

  std::filesystem::remove(raw.dir.path() / "a.png");
  st->Reload();
  ASSERT_TRUE(until([&] { return st->status() == mediaUnavailable; }));
  EXPECT_FALSE(w.nodes(ui::RoleStatus).empty());

  // Back with its earlier Last-Modified: still unavailable until it changes.
  raw.write("a.png", fixture::PNG(8, 8), 1700000000);
  st->Reload();
  ASSERT_TRUE(until([&] { return raw.count("HEAD") == 4 && quiet(); }));
  EXPECT_EQ(st->status(), mediaUnavailable);
  raw.touch("a.png", 1700000200);
  st->Reload();
  ASSERT_TRUE(until([&] { return st->status() == mediaReady; }));
}

TEST_F(MediaTest, NoAnswerBeforeAnythingShownIsUnavailable) {
  raw.write("a.png", fixture::PNG(8, 8), 1700000000);
  raw.silent = true;
  show();
  ASSERT_TRUE(until([&] { return st->status() == mediaUnavailable; }));
}

TEST_F(MediaTest, WrongContentTypeIsUnavailable) {
  raw.write("a.png.html", "<html>", 1700000000);
  path = "a.png.html";
  w.show([this](ui::Context& c) {
    MediaOptions o = opts();
    o.Kind = "image";
    Media(c, path, o);
  });
  ASSERT_TRUE(until([&] { return st->status() == mediaUnavailable; }));
  EXPECT_EQ(raw.count("GET"), 0);
}

TEST_F(MediaTest, LargeImageFitsTheBoxAndClickShowsActualSize) {
  raw.write("big.png", fixture::PNG(4000, 3000), 1700000000);
  path = "big.png";
  show();
  ASSERT_TRUE(until([&] { return st->imageSize().first == 4000; }));
  w.settle();
  auto n = w.node(ui::RoleImage, "big.png");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Bounds.W, 800);
  EXPECT_EQ(n->Bounds.H, 600);
  EXPECT_EQ(n->Bounds.X, 16);
  EXPECT_EQ(n->Bounds.Y, 16);
  w.clickNode(ui::RoleImage, "big.png");
  EXPECT_TRUE(st->actual());
  n = w.node(ui::RoleImage, "big.png");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Bounds.W, 4000);
}

TEST(FittedSize, ShrinksWithAMarginNeverEnlarges) {
  struct Case {
    float w, h, bw, bh, ww, wh;
  } cases[] = {
      {4000, 3000, 832, 632, 800, 600},
      {100, 50, 832, 632, 100, 50},
      {0, 0, 832, 632, 1, 1},
      {500, 500, 20, 20, 1, 1},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(fittedSize(tc.w, tc.h, tc.bw, tc.bh), std::make_pair(tc.ww, tc.wh)) << tc.w << "x" << tc.h;
}

TEST_F(MediaTest, VideoDownloadsOncePerVersion) {
  raw.write("clip.mp4", std::string(1000, 'v'), 1700000000);
  path = "clip.mp4";
  show();
  ASSERT_TRUE(until([&] { return !st->file().empty(); }));
  EXPECT_EQ(st->file(), "/local/clip.mp4@" + std::to_string(st->version()));
  st->OnDiffEvent();
  AdvanceWhenArmed(1, 200ms);
  ASSERT_TRUE(until([&] { return raw.count("HEAD") == 2 && quiet(); }));
  EXPECT_EQ(downloads.load(), 1);
  EXPECT_EQ(raw.count("GET"), 0);  // the download function fetches, not the preview
}

TEST_F(MediaTest, PDFWithoutDownloadOrViewerIsUnavailable) {
  raw.write("doc.pdf", "%PDF-1.4", 1700000000);
  path = "doc.pdf";
  for (int which = 0; which < 2; ++which) {
    st = std::make_unique<MediaState>(clock);
    w.show([this, which](ui::Context& c) {
      MediaOptions o = opts();
      if (which == 0) o.Download = nullptr;
      else o.Viewer = nullptr;
      Media(c, path, o);
    });
    ASSERT_TRUE(until([&] { return which == 0 ? st->status() == mediaUnavailable : !st->file().empty(); })) << which;
    EXPECT_FALSE(w.nodes(ui::RoleStatus).empty()) << which;
  }
  EXPECT_EQ(downloads.load(), 1);  // only the one with a download function but no viewer
}

TEST_F(MediaTest, MissingStateIsAMisuse) {
  bool threw = false;
  w.show([&](ui::Context& c) {
    try {
      Media(c, path, MediaOptions{});
    } catch (const ui::Misuse& e) {
      threw = std::string(e.what()) == "mdpreview: MediaOptions.State is required";
    }
  });
  EXPECT_TRUE(threw);
}

// Without a runner nothing is asked: the file shows as unavailable.
TEST_F(MediaTest, WithoutARunnerTheFileIsUnavailable) {
  withRunner = false;
  raw.write("a.png", fixture::PNG(8, 8), 1700000000);
  show();
  EXPECT_EQ(st->status(), mediaUnavailable);
  EXPECT_FALSE(w.nodes(ui::RoleStatus).empty());
  st->OnDiffEvent();
  EXPECT_EQ(clock.PendingTimers(), 0u);
  EXPECT_EQ(raw.count("HEAD"), 0);
}

// A state closed while its download runs ends the download and drops what
// it brings back; its end then waits for nothing.
TEST_F(MediaTest, EndsWhileItsDownloadRuns) {
  raw.write("doc.pdf", "%PDF-1.4", 1700000000);
  path = "doc.pdf";
  std::atomic<bool> entered{false}, ended{false};
  download = [&](const base::Context& ctx, const std::string&, int64_t) -> base::Result<std::string> {
    entered = true;
    ctx.Wait();
    ended = true;
    return std::string("/local/late");
  };
  show();
  ASSERT_TRUE(until([&] { return entered.load(); }));
  w.show([](ui::Context&) {});
  st->Close();
  tasks.Wait();  // the download ended with the close
  EXPECT_TRUE(ended.load());
  ui.Drain();
  EXPECT_EQ(st->file(), "") << "the download's result was applied after the close";
  EXPECT_EQ(st->status(), mediaReady);
  st.reset();
}

TEST_F(MediaTest, CloseDropsLateResultsAndStopsTheReload) {
  raw.write("a.png", fixture::PNG(8, 8), 1700000000);
  show();
  ASSERT_TRUE(until([&] { return st->imageSize().first == 8; }));
  st->OnDiffEvent();
  st->Close();
  clock.Advance(1s);
  st->OnDiffEvent();
  EXPECT_EQ(clock.PendingTimers(), 0u);
  EXPECT_EQ(raw.count("HEAD"), 1);
}

// A probe that starts while the process exits, once the static objects made
// after the exit handler was registered are gone, still has a client.
TEST(HeadProbe, StillWorksWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing made before this test
  EXPECT_EXIT(
      {
        std::atexit([] {
          probeResult p = headProbe(base::Context::Background(), nullptr, "http://127.0.0.1:1/");
          std::_Exit(p.err ? 3 : 4);
        });
        headProbe(base::Context::Background(), nullptr, "http://127.0.0.1:1/");
        std::exit(0);
      },
      testing::ExitedWithCode(3), "");
}

// Close ends the requests under way: a probe or an image fetch that the host
// never answers gives up its connection and worker at once, long before its
// own time limit. Each one's end shows as the state's end, which waits for
// its work, coming while the host still holds the request; nothing of it is
// delivered.
TEST_F(MediaTest, CloseEndsTheRequestsUnderWay) {
  raw.write("a.png", fixture::PNG(8, 8), 1700000000);
  struct Case {
    const char* method;
    std::atomic<bool>* hold;
    std::chrono::seconds limit;
  } cases[] = {
      {"HEAD", &raw.holdHEAD, kProbeTimeout},
      {"GET", &raw.holdGET, kMediaFetchTimeout},
  };
  for (const Case& tc : cases) {
    raw.holdHEAD = raw.holdGET = false;
    *tc.hold = true;
    const int before = raw.count(tc.method);
    st = std::make_unique<MediaState>(clock);
    show();
    ASSERT_TRUE(until([&] { return raw.count(tc.method) == before + 1 && quiet(); })) << tc.method;
    st->Close();
    auto gone = std::async(std::launch::async, [&] { st.reset(); });
    EXPECT_EQ(gone.wait_for(tc.limit / 2), std::future_status::ready) << tc.method;
    // Whatever is still held goes, so the next case starts with nothing under way.
    raw.d.Release();
    gone.wait();
    tasks.Wait();
    EXPECT_EQ(ui.Pending(), 0u) << tc.method;
  }
}

}  // namespace
}  // namespace nadro::mdpreview
