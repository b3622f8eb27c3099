#include "testing/platform/recording.h"

#include <gtest/gtest.h>

#include <thread>

namespace testkit::platform {
namespace {

TEST(RecordingBackend, RunReportsReadyDispatchesSignalsAndEndsOnQuit) {
  RecordingBackend be;
  std::vector<std::string> log;
  DispatchHandler h([&] {
    log.push_back("dispatch");
    be.Quit();
  });
  ASSERT_FALSE(be.Init(&h, {"App", "regular", "", false}));
  EXPECT_EQ(be.options().Name, "App");
  // The signal is sent and its thread joined before Run starts, so the loop has to keep an early
  // signal rather than lose it.
  std::thread t([&] { be.Signal(); });
  t.join();
  ASSERT_FALSE(be.Run());
  EXPECT_EQ(log, std::vector<std::string>{"dispatch"});
  EXPECT_EQ(be.quits(), 1);
  EXPECT_FALSE(be.running());
}

TEST(RecordingBackend, IgnoredQuitKeepsRunningUntilEndRun) {
  RecordingBackend be;
  DispatchHandler h([] {});
  ASSERT_FALSE(be.Init(&h, {}));
  // With this set, the Quit below must leave the loop running: turns reaches 2 only if the inner
  // function still gets its go.
  be.ignoreQuit = true;
  int turns = 0;
  be.Inject([&] {
    ++turns;
    be.Quit();
    be.Inject([&] {
      ++turns;
      be.EndRun();
    });
  });
  ASSERT_FALSE(be.Run());
  EXPECT_EQ(turns, 2);
}

TEST(RecordingBackend, StepReturnsOnWakeFromAnotherThread) {
  RecordingBackend be;
  DispatchHandler h([] {});
  ASSERT_FALSE(be.Init(&h, {}));
  std::thread t([&] { be.Wake(); });
  be.Step();  // waits for the wake (or has already seen it)
  t.join();
  EXPECT_EQ(be.wakes(), 1);
  // A wake ends the step but must not count as a dispatch.
  EXPECT_EQ(be.dispatches(), 0);
  EXPECT_TRUE(be.IsMainThread());
  // Starts as true so that the check fails unless the thread really wrote false.
  bool other = true;
  std::thread([&] { other = be.IsMainThread(); }).join();
  EXPECT_FALSE(other);
}

TEST(RecordingWindow, CloseAsksTheHandlerAndReportsClosed) {
  RecordingBackend be;
  RecordingWindowHandler h;
  ruvo::platform::WindowOptions o;
  o.Title = "T";
  o.Surface = true;
  auto w = be.NewWindow(o, &h);
  ASSERT_TRUE(w.ok());
  auto* rw = be.windows.at(0).get();
  EXPECT_EQ(w.value()->Title(), "T");
  ASSERT_NE(w.value()->Surface(), nullptr);
  w.value()->Show();
  EXPECT_TRUE(w.value()->IsVisible());
  // The refused close adds only "ShouldClose"; the accepted one adds "ShouldClose", "Blurred" and
  // "Closed".
  h.shouldClose = false;
  EXPECT_FALSE(rw->UserClose());
  h.shouldClose = true;
  EXPECT_TRUE(rw->UserClose());
  // The focused window loses the focus as it closes.
  EXPECT_EQ(h.calls,
            (std::vector<std::string>{"Focused", "ShouldClose", "ShouldClose", "Blurred", "Closed"}));
  EXPECT_FALSE(w.value()->IsVisible());
}

TEST(RecordingWindow, FocusMovesBetweenWindows) {
  RecordingBackend be;
  RecordingWindowHandler ha, hb;
  auto a = be.NewWindow({}, &ha), b = be.NewWindow({}, &hb);
  ASSERT_TRUE(a.ok() && b.ok());
  // Each move blurs the old window: a gains focus, loses it to b, then takes it back, which leaves
  // b with one "Focused" and one "Blurred".
  a.value()->Focus();
  b.value()->Focus();
  a.value()->Focus();
  EXPECT_EQ(ha.calls, (std::vector<std::string>{"Focused", "Blurred", "Focused"}));
  EXPECT_EQ(hb.calls, (std::vector<std::string>{"Focused", "Blurred"}));
  EXPECT_FALSE(b.value()->IsFocused());
}

TEST(RecordingSurface, ShortPixelBuffersAreNotShown) {
  RecordingSurface s;
  // Two rows of two pixels at 4 bytes each make 16 bytes, so the 15 passed first are one short.
  std::vector<uint8_t> px(4 * 2 * 2);
  s.PresentPixels(px.data(), px.size() - 1, 8, 2, 2);
  EXPECT_TRUE(s.frames.empty());
  s.PresentPixels(px.data(), px.size(), 8, 2, 2);
  ASSERT_EQ(s.frames.size(), 1u);
  EXPECT_EQ(s.frames[0].pixels.size(), px.size());
}

}  // namespace
}  // namespace testkit::platform

namespace testkit::platform {
namespace {

TEST(RecordingClipboard, ReleasesEachPayloadOnceWhenReplaced) {
  RecordingClipboard cb;
  int first = 0, second = 0;
  ASSERT_FALSE(cb.WriteData(ruvo::transfer::TextData("a"), true, [&] { ++first; }));
  EXPECT_TRUE(cb.concealed());
  EXPECT_EQ(cb.ReadText(), "a");
  ASSERT_FALSE(cb.WriteData(ruvo::transfer::TextData("b"), false, [&] { ++second; }));
  EXPECT_EQ(first, 1);
  cb.WriteText("c");
  EXPECT_EQ(second, 1);
  EXPECT_EQ(cb.AvailableFormats(), std::vector<std::string>{"public.utf8-plain-text"});
  // Both payloads were already released by the writes that replaced them, so closing must leave
  // the counts at 1.
  cb.Close();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_TRUE(cb.Formats().empty());
}

TEST(RecordingClipboard, ReadDataFetchesLazyDataOfTheAskedFormats) {
  RecordingClipboard cb;
  int calls = 0;
  auto item = ruvo::transfer::NewItem(
      {ruvo::transfer::Lazy("text/plain",
                            [&]() -> base::Result<ruvo::transfer::Bytes> {
                              ++calls;
                              return ruvo::transfer::Bytes{'x'};
                            }),
       ruvo::transfer::MakeBytes("text/html", "<i>")});
  ASSERT_FALSE(cb.WriteData(ruvo::transfer::NewData({item}), false, nullptr));
  auto d = cb.ReadData({"text/html"});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->Formats(), std::vector<std::string>{"text/html"});
  // Asking for the HTML alone must not run the lazy text producer; Flush then runs it once.
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(cb.Flush());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(cb.ReadData({"image/png"})->empty());
}

}  // namespace
}  // namespace testkit::platform
