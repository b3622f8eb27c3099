/*
 * Exercises the clipboard module against a recording platform backend inside a real Application
 * and main loop. Each test passes a body to runReady, which runs it once the application is ready,
 * then quits and returns when the run has ended. Checks placed after that call therefore see the
 * closed clipboard. The tests follow the order of release callbacks through a shared log, and use
 * lazy providers that call the clipboard themselves to reach the refusal paths.
 */
#include "ruvo/clipboard.h"

#include <gtest/gtest.h>
#include <png.h>

#include "ruvo/application.h"
#include "testing/platform/recording.h"

namespace ruvo {
namespace {

namespace tr = transfer;

// Members are destroyed in reverse order, so the application goes first, then the loop, and the
// backend they use goes last.
class ClipboardTest : public ::testing::Test {
 protected:
  ClipboardTest() {
    AppServices s;
    s.flushClipboard = flushClipboard;
    s.closeClipboard = closeClipboard;
    // Ends the backend's run instead of the process, so that Run can return to the test.
    s.exitProcess = [this](int) { be.EndRun(); };
    app = std::make_unique<Application>(loop, clock, std::move(s));
    setCurrentApp(app.get());
    // The module's state is global and would otherwise carry over from the previous test, closed
    // flag included.
    resetClipboardForTest();
  }
  ~ClipboardTest() override {
    setCurrentApp(nullptr);
    resetClipboardForTest();
  }
  // Blocks until the application has finished, so body may capture the test's locals by reference.
  // A failed ASSERT inside body leaves only body; Quit still follows.
  void runReady(std::function<void()> body) {
    app->WhenReady([this, body] {
      body();
      app->Quit();
    });
    ASSERT_FALSE(app->Run());
  }

  testkit::platform::RecordingBackend be;
  MainLoop loop{[this]() -> platform::Backend& { return be; }};
  base::FakeClock clock;
  std::unique_ptr<Application> app;
};

tr::Bytes bytes(std::string_view s) { return tr::Bytes(s.begin(), s.end()); }
std::string str(const tr::Bytes& b) { return std::string(b.begin(), b.end()); }

TEST_F(ClipboardTest, WritesASnapshotAndReleasesOncePerWrite) {
  std::vector<std::string> log;
  runReady([&] {
    int calls = 0;
    // Counts its own runs, so the text tells which fetch produced it.
    tr::Data d = tr::NewData({tr::NewItem({tr::Lazy("text/plain", [&]() -> base::Result<tr::Bytes> {
      ++calls;
      return bytes("lazy" + std::to_string(calls));
    })})});
    ASSERT_FALSE(Clipboard.Write(d, {{.OnRelease = [&] { log.push_back("release-1"); },
                                      .Concealed = true}}));
    EXPECT_TRUE(be.clipboard().concealed());
    EXPECT_EQ(calls, 0);  // fetched only when asked for
    EXPECT_EQ(Clipboard.ReadText(), "lazy1");
    // Reading d runs the provider a second time, which shows that the clipboard's fetch did not
    // fill in the caller's copy.
    EXPECT_EQ(str(*d.Read("text/plain")), "lazy2");  // the application's own copy is separate
    // Logs from inside the platform's write, to show that the first payload's release does not
    // come before the write is over.
    be.clipboard().duringWrite = [&] { log.push_back("inside-second-write"); };
    ASSERT_FALSE(Clipboard.Write(tr::TextData("two"),
                                 {{.OnRelease = [&] { log.push_back("release-2"); }}}));
    // Still ahead of "release-1": that callback is only posted, and the loop cannot run it until
    // this body returns.
    log.push_back("after-second-write");
    be.clipboard().duringWrite = nullptr;
    // The first release is queued, never run inside the write.
    loop.post([&] { log.push_back("queued-after"); });
  });
  // At the end the platform clipboard is closed, releasing the second write.
  EXPECT_EQ(log, (std::vector<std::string>{"inside-second-write", "after-second-write",
                                           "release-1", "queued-after", "release-2"}));
  EXPECT_TRUE(be.clipboard().closed);
  // The one flush comes from quitting, as the body never calls Flush.
  EXPECT_EQ(be.clipboard().flushes, 1);
}

TEST_F(ClipboardTest, RefusalsAndReentrantReads) {
  runReady([&] {
    int releases = 0;
    // A refused write must return the platform's own error and drop its callback; releases is
    // checked after a later write has succeeded as well.
    be.clipboard().writeErr = base::Error::New("pasteboard refused");
    EXPECT_EQ(Clipboard.Write(tr::TextData("x"), {{.OnRelease = [&] { ++releases; }}}),
              be.clipboard().writeErr);
    be.clipboard().writeErr = {};
    ASSERT_FALSE(Clipboard.Write(tr::TextData("kept")));
    EXPECT_EQ(releases, 0);

    auto drag = tr::NewData({tr::NewItem({tr::MakeBytes(tr::DragSession, "s")})});
    EXPECT_EQ(Clipboard.Write(drag).Message(),
              "ruvo: clipboard cannot contain a process-local drag session");
    // Neither the refused write nor the drag session has replaced the contents.
    EXPECT_EQ(Clipboard.ReadText(), "kept");
    // Two option values are a programming error, so this throws instead of returning an error.
    EXPECT_THROW((void)Clipboard.Write(tr::TextData("x"), {{}, {}}), std::logic_error);

    // A provider that reads the clipboard itself.
    base::Error inner;
    std::string innerText = "unset";
    tr::Data d = tr::NewData({tr::NewItem({tr::Lazy("text/plain", [&]() -> base::Result<tr::Bytes> {
      // The two calls are refused in different ways: Read returns an error, while ReadText can
      // only give an empty string.
      inner = Clipboard.Read({"text/plain"}).error();
      innerText = Clipboard.ReadText();
      return bytes("p");
    })})});
    ASSERT_FALSE(Clipboard.Write(d));
    auto got = Clipboard.Read({"text/plain"});  // runs the provider as another app would
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(str(*got->Read("text/plain")), "p");
    EXPECT_EQ(inner.Message(), "ruvo: clipboard access from a clipboard provider");
    EXPECT_EQ(innerText, "");
  });
  // After the application finished.
  auto r = Clipboard.Read({"text/plain"});
  // Closing has set the module's closed flag, so the preset error comes back.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "ruvo: the event loop has stopped");
  EXPECT_EQ(Clipboard.ReadText(), "");
}

TEST_F(ClipboardTest, FilesAndMisuse) {
  // Before Run there is no loop to wait for, so the call throws and its message names the method.
  try {
    (void)Clipboard.Read({});
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(),
                 "ruvo: Clipboard.Read called before App.Run; call it once the application is "
                 "ready (App.WhenReady)");
  }
  runReady([&] {
    ASSERT_FALSE(Clipboard.Write(*tr::FileData({"/tmp/a b"})));
    EXPECT_EQ(*Clipboard.ReadFiles(), std::vector<std::string>{"/tmp/a b"});
  });
}

TEST_F(ClipboardTest, TheOtherOperationsFollowTheSameRules) {
  std::vector<std::string> log;
  runReady([&] {
    tr::Data d = tr::NewData({tr::NewItem({tr::MakeBytes("text/plain", "t"),
                                           tr::MakeBytes("text/html", "<b>h</b>")})});
    ASSERT_FALSE(Clipboard.Write(d, {{.OnRelease = [&] { log.push_back("released"); }}}));
    // The same two entries under the platform's type names here and as MIME types below, in the
    // order they were written.
    EXPECT_EQ(Clipboard.AvailableFormats(),
              (std::vector<std::string>{"public.utf8-plain-text", "public.html"}));
    EXPECT_EQ(Clipboard.Formats(), (std::vector<tr::Format>{"text/plain", "text/html"}));
    EXPECT_EQ(str(*Clipboard.ReadFormat("text/html")), "<b>h</b>");
    EXPECT_FALSE(Clipboard.ReadFormat("image/png").ok());
    EXPECT_EQ(Clipboard.ReadHTML(), "<b>h</b>");
    // Replacing the payload notifies its release once, after the operation.
    be.clipboard().duringWrite = nullptr;
    Clipboard.WriteHTML("<i>x</i>");
    // The write has replaced the first payload, but its release is queued and waits for the body
    // to return.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(Clipboard.ReadHTML(), "<i>x</i>");
    Clipboard.Clear();
    EXPECT_TRUE(Clipboard.Formats().empty());
    ASSERT_FALSE(Clipboard.WriteFiles({"/tmp/x y"}));
    EXPECT_EQ(*Clipboard.ReadFiles(), std::vector<std::string>{"/tmp/x y"});
    // Inside a provider the reads give nothing and Clear does nothing.
    std::string html = "unset";
    // Starting values that the refused reads cannot give, so the checks below also prove that the
    // provider ran.
    size_t formats = 99;
    ASSERT_FALSE(Clipboard.Write(tr::NewData({tr::NewItem({tr::Lazy("text/plain", [&]() -> base::Result<tr::Bytes> {
      html = Clipboard.ReadHTML();
      formats = Clipboard.Formats().size();
      Clipboard.Clear();
      return bytes("p");
    })})})));
    EXPECT_EQ(Clipboard.ReadText(), "p");
    EXPECT_EQ(html, "");
    EXPECT_EQ(formats, 0u);
    // Counts only the direct Clear above; the one inside the provider never reached the platform.
    EXPECT_EQ(be.clipboard().clears, 1);
  });
  // Only the first write passed a callback, and it ran once although the payload was replaced
  // several times.
  EXPECT_EQ(log, std::vector<std::string>{"released"});
  // After the application finished.
  EXPECT_TRUE(Clipboard.Formats().empty());
  auto r = Clipboard.ReadFormat("text/plain");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "ruvo: the event loop has stopped");
}

// A small RGBA image as PNG bytes.
tr::Bytes makePNG(uint32_t w, uint32_t h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGBA;
  // Four bytes a pixel: a 3 by 2 image takes 24.
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  // The cast keeps the low byte, so i = 7 gives 259 and stores 3.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37);
  png_alloc_size_t size = 0;
  // With no buffer the call only reports the size needed; the second call fills the buffer and
  // sets the size actually used.
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
  tr::Bytes out(size);
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

TEST_F(ClipboardTest, WriteImageOnlyTakesAWholePNG) {
  tr::Bytes png = makePNG(3, 2);
  ASSERT_GT(png.size(), 8u);
  // The end chunk takes the last 12 bytes, so cutting 20 also removes the CRC of the chunk before
  // it and 4 bytes of its data.
  tr::Bytes truncated(png.begin(), png.end() - 20);  // the image data is cut short
  tr::Bytes badCRC = png;
  // Hits a data byte of the chunk before the end chunk, so the length stays right but the stored
  // CRC no longer matches.
  badCRC[png.size() - 20] ^= 0x55;
  runReady([&] {
    ASSERT_FALSE(Clipboard.Write(tr::TextData("before")));
    // Compared after the bad images to show that none of them reached the platform.
    int writes = be.clipboard().writes;
    struct {
      tr::Bytes bytes;
      std::string prefix;
    } bad[] = {
        {bytes("not a png"), "png: invalid format: not a PNG file"},
        {{}, "png: invalid format: not a PNG file"},
        {truncated, "png: "},
        {badCRC, "png: "},
    };
    for (const auto& b : bad) {
      base::Error err = Clipboard.WriteImage(b.bytes);
      ASSERT_TRUE(err);
      // A search that may only match at position 0 is a prefix test; for the last two cases the
      // rest of the text comes from libpng.
      EXPECT_EQ(err.Message().rfind(b.prefix, 0), 0u) << err.Message();
    }
    EXPECT_EQ(be.clipboard().writes, writes);
    EXPECT_EQ(Clipboard.ReadText(), "before");
    ASSERT_FALSE(Clipboard.WriteImage(png));
    tr::Data d = be.clipboard().contents();
    ASSERT_EQ(d.Items().size(), 1u);
    EXPECT_EQ(d.Items()[0].Formats(), std::vector<tr::Format>{"image/png"});
    // The original bytes come back: the check decodes the image but does not encode it again.
    EXPECT_EQ(Clipboard.ReadImage(), png);
  });
}

}  // namespace
}  // namespace ruvo
