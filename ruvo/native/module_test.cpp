#include "ruvo/native/module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/path/path.h"
#include "compat/metal/metal.h"
#include "compat/objc/dl.h"
#include "ruvo/ffi/library.h"
#include "ruvo/internal/texture/texture.h"
#include "ruvo/internal/platform/platform.h"
#include "ruvo/internal/platform/surface.h"
#include "ruvo/launch.h"
#include "ruvo/native/testhost_test.h"
#include "testing/eventually.h"

namespace ruvo::native {
namespace {

Module testmod{.Name = "Testmod", .Symbol = "testmod", .Langs = {"zig"}};

// The test module beside this executable; the app counts as packaged and is
// not ready unless a test says so. Main-thread work that waits for
// readiness is queued and run by the test on the process's main thread.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ffi::SetHost(testutil::ModulesBesideExecutable());
    SetHost(Host{
        .ready = [this] { return ready; },
        .onMain =
            [this](std::function<void()> f) {
              if (quit) return false;
              f();
              return true;
            },
        .whenReady = [this](std::function<void()> f) { queued.push_back(std::move(f)); },
    });
    ASSERT_FALSE(Load(testmod));
    void* h = dlopen(base::path::Join(base::path::Dir(launchRecord().exePath), "libTestmod.so").c_str(),
                     RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    stat = reinterpret_cast<int64_t (*)(const char*)>(dlsym(h, "testmod_stat"));
  }
  void TearDown() override {
    SetHost(DefaultHost());
    ffi::SetHost(ffi::DefaultHost());
  }
  Object thing(Flags f = 0) {
    auto o = New(testmod, "Thing", f);
    EXPECT_TRUE(o.ok()) << o.error().Message();
    return o.ok() ? *o : Object();
  }

  bool ready = false, quit = false;
  std::deque<std::function<void()>> queued;
  int64_t (*stat)(const char*) = nullptr;
};

TEST_F(ModuleTest, CallsAnswerRecordsStatusesAndErrors) {
  Object o = thing();
  EncoderPtr e = NewEncoder();
  e->String("ping");
  e->Int(-9);
  auto r = o.Call("Thing_Echo", 0, std::move(e));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->String(), "ping");
  EXPECT_EQ(r->Int(), -9);
  EXPECT_FALSE(r->Close());

  auto empty = o.Call("Thing_Empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->remaining(), 0u);

  struct Case {
    std::string method, want;
  } failures[] = {
      {"Thing_Status7", "native: Thing_Status7 answered with status 7"},
      {"Thing_Fail", "boom"},
      {"Thing_Coded", "busy now"},
      {"Thing_Missing",
       "native: libTestmod.so has no ruvo_testmod_Thing_Missing: rebuild it: run ruvo dev, or ruvo native build "
       "-target host "},
  };
  for (const Case& c : failures) {
    auto f = o.Call(c.method);
    ASSERT_FALSE(f.ok()) << c.method;
    EXPECT_EQ(f.error().Message(), c.want);
  }
  base::Error failed = o.Call("Thing_Fail").error();
  const Error* dom = AsError(failed);
  ASSERT_NE(dom, nullptr);
  EXPECT_EQ(dom->Domain, "Test");
  EXPECT_EQ(dom->Number, 42);
  EXPECT_EQ(AsError(o.Call("Thing_Coded").error())->Code, "E_BUSY");
  // The module still answers after a missing method.
  EXPECT_EQ(o.Direct("Thing_Add_direct", {2, 40}), 42u);
  EXPECT_EQ(o.Direct("Thing_Nothing_direct"), 0u);
}

// Every word reaches the entry in its place, registers and stack alike;
// past the most a direct call passes, the call is not made.
TEST_F(ModuleTest, DirectCallsPassEveryWord) {
  Object o = thing();
  struct Case {
    std::initializer_list<Word> words;
    Word want;
  } cases[] = {
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 136},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100}, 1600},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 1496},
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0},  // seventeen words
  };
  for (const Case& c : cases)
    EXPECT_EQ(o.Direct("Thing_Weigh_direct", c.words), c.want) << c.words.size() << " words";
}

TEST_F(ModuleTest, NewCloseAndRelease) {
  auto zero = New(testmod, "Zero");
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().Message(), "native: Testmod's makeZero returned nothing");
  auto missing = New(testmod, "Nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message().rfind("native: Testmod's makeNope: native: libTestmod.so has no ", 0), 0u);
  EXPECT_FALSE(ObjectFor(testmod, 0));

  int64_t closes = stat("close"), releases = stat("release");
  {
    Object o = thing();
    Object copy = o;
    EXPECT_NE(o.View(), 0u);
    EXPECT_FALSE(o.Close());
    EXPECT_EQ(o.Close(), ErrObjectClosed());
    EXPECT_EQ(copy.Close(), ErrObjectClosed());
    EXPECT_EQ(o.View(), 0u);
    EXPECT_NE(o.Handle(), 0u);
    auto after = o.Call("Thing_Echo");
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error(), ErrObjectClosed());
    EXPECT_EQ(o.Direct("Thing_Add_direct", {1, 1}), 0u);
    EXPECT_EQ(stat("close"), closes + 1);
    EXPECT_EQ(stat("release"), releases);  // still referenced
  }
  EXPECT_EQ(stat("release"), releases + 1);
  { Object never_closed = thing(); }
  EXPECT_EQ(stat("release"), releases + 2);
  EXPECT_EQ(Object().Close(), ErrObjectClosed());
}

TEST_F(ModuleTest, MainThreadRule) {
  Object o = thing(MainThread);
  base::Error off;
  std::thread([&] { off = o.Call("Thing_Echo").error(); }).join();
  ASSERT_TRUE(off);
  EXPECT_EQ(off.Message().rfind("native: the method runs on the main thread, which is not running the app's event "
                                "loop: call it once the app runs (App.Run)",
                                0),
            0u);
  int64_t onMain = stat("echo_main");
  EXPECT_TRUE(o.Call("Thing_Echo").ok());  // this test runs on the main thread
  EXPECT_EQ(stat("echo_main"), onMain + 1);

  ready = true;
  quit = true;
  base::Error quitErr;
  std::thread([&] { quitErr = o.Call("Thing_Echo").error(); }).join();
  EXPECT_EQ(quitErr.Message(), "native: the app has quit");
  quit = false;

  // Release of a main-thread object waits for readiness and then runs on
  // the main thread, once.
  int64_t rel = stat("release"), relMain = stat("release_main");
  std::thread([o = std::move(o)]() mutable { o = Object(); }).join();
  EXPECT_EQ(stat("release"), rel);
  ASSERT_EQ(queued.size(), 1u);
  queued.front()();
  queued.clear();
  EXPECT_EQ(stat("release"), rel + 1);
  EXPECT_EQ(stat("release_main"), relMain + 1);
}

TEST_F(ModuleTest, PendingCallsAnswerLaterOrCancel) {
  Object o = thing();
  // Answered later from another thread.
  std::thread answer([&] {
    while (stat("later") == 0) std::this_thread::yield();
    o.Direct("Thing_Answer_direct", {0});
  });
  auto r = o.CallContext(base::Context::Background(), "Thing_Later");
  answer.join();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Int(), 77);

  // A context that ends while the call is pending cancels it with its token
  // and returns the context's reason; the late answer is dropped.
  auto [ctx, cancel] = base::WithCancelCause(base::Context::Background());
  base::Error why = base::Error::New("page went away");
  int64_t before = stat("later");
  std::thread canceller([&, cancel = cancel] {
    while (stat("later") == before) std::this_thread::yield();
    cancel(why);
  });
  auto c = o.CallContext(ctx, "Thing_Later");
  canceller.join();
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), why);
  EXPECT_EQ(stat("cancel"), stat("later"));
  EXPECT_EQ(o.Direct("Thing_Answer_direct", {0}), 1u);  // nobody waits: dropped

  auto done = o.CallContext(ctx, "Thing_Later");
  EXPECT_EQ(done.error(), why);  // an ended context calls nothing

  // A late failure is an error record.
  before = stat("later");
  std::thread failer([&] {
    while (stat("later") == before) std::this_thread::yield();
    o.Direct("Thing_Answer_direct", {1});
  });
  auto f = o.CallContext(base::Context::Background(), "Thing_Later");
  failer.join();
  EXPECT_EQ(f.error().Message(), "late failure");
}

std::vector<const void*> released;
void recordRelease(const void* p) { released.push_back(p); }

TEST_F(ModuleTest, CallbackKinds) {
  Object o = thing();
  for (Word kind : {4, 6}) {
    Word blk = o.Direct("Thing_Callback_direct", {kind, 0, 0});
    ASSERT_NE(blk, 0u);
    auto* p = reinterpret_cast<uint8_t*>(blk);
    int64_t status, len;
    memcpy(&status, p, 8);
    memcpy(&len, p + 8, 8);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(DecodeError("Testmod", {}, nullptr, {p + 16, size_t(len)}), ErrObjectClosed());
    free(p);
  }
  for (Word kind : {3, 5, 8}) EXPECT_EQ(o.Direct("Thing_Callback_direct", {kind, 0, 0}), 0u);

  // Kind 7 is answered through "resume" with the closed error.
  o.Direct("Thing_Ask_direct", {321});
  testkit::Eventually([&] { return (stat("resume_token") & 0xffff) == 321; });
  EXPECT_EQ(stat("resume_token") & 0xffff, 321);
  EXPECT_EQ(stat("resume_status"), 1);

  // Kind 9: the texture with that id takes the surface and shows it; an
  // id without a live texture releases it.
  auto tex = texture::New();
  const void* shown = compat::metal::NewSurface(2, 2, 0x42475241);
  o.Direct("Thing_Callback_direct", {9, tex->ID(), reinterpret_cast<Word>(shown)});
  auto img = tex->Frame(this, nullptr);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->W, 2);
  EXPECT_EQ(compat::metal::SurfaceUseCount(shown), 2);  // presented and shown
  EXPECT_TRUE(released.empty());
  compat::objc::RegisterSymbol("/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation", "CFRelease",
                               reinterpret_cast<void*>(&recordRelease));
  int dummy, other;
  o.Direct("Thing_Callback_direct", {8, tex->ID(), reinterpret_cast<Word>(&dummy)});  // kind 8 touches nothing
  o.Direct("Thing_Callback_direct", {9, tex->ID() + 1000, reinterpret_cast<Word>(&other)});  // unknown id
  uint64_t gone = tex->ID();
  tex.reset();
  o.Direct("Thing_Callback_direct", {9, gone, reinterpret_cast<Word>(&dummy)});  // texture gone
  EXPECT_EQ(released, (std::vector<const void*>{&other, &dummy}));
}

TEST_F(ModuleTest, Subscriptions) {
  Object o = thing();
  base::Error err;
  EncoderPtr some = NewEncoder();
  some->Bool(false);
  Object sub = o.Subscribe("Thing_Subscribe", 0, std::move(some), &err);
  ASSERT_TRUE(sub) << err.Message();
  EXPECT_NE(sub.Handle(), o.Handle());
  int64_t closes = stat("close");
  EXPECT_FALSE(sub.Close());
  EXPECT_EQ(stat("close"), closes + 1);

  EncoderPtr none = NewEncoder();
  none->Bool(true);
  EXPECT_FALSE(o.Subscribe("Thing_Subscribe", 0, std::move(none), &err));
  EXPECT_FALSE(err);  // handle 0: nothing to close, no failure
  EXPECT_FALSE(o.Subscribe("Thing_Status7", 0, nullptr, &err));
  EXPECT_EQ(err.Message(), "native: Thing_Status7 answered with status 7");
}

// Notifications reach the exposed function in the order sent, on the
// queue's worker before the app is ready and through the main-thread queue
// after; a forgotten value (by the host, by the module's kind 5, or by
// closing the subscription that holds it) gets none.
TEST_F(ModuleTest, NotificationsQueueForHostValues) {
  Object o = thing();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<uint64_t, uint64_t>> got;  // (value id, number)
  std::vector<std::thread::id> threads;
  auto expose = [&] {
    auto id = std::make_shared<uint64_t>(0);
    *id = Expose([&, id](Decoder& d) {
      std::lock_guard lock(mu);
      got.emplace_back(*id, d.Uint());
      threads.push_back(std::this_thread::get_id());
      cv.notify_all();
    });
    return *id;
  };
  auto waitFor = [&](size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= n; });
  };
  int onMainRuns = 0;
  SetHost(Host{
      .ready = [this] { return ready; },
      .onMain =
          [&](std::function<void()> f) {
            onMainRuns++;
            f();
            return true;
          },
      .whenReady = [](std::function<void()>) {},
  });

  uint64_t a = expose(), b = expose();
  ASSERT_NE(a, b);
  for (Word i = 1; i <= 50; i++) EXPECT_EQ(o.Direct("Thing_Notify_direct", {i % 2 ? a : b, i}), 0u);
  ASSERT_TRUE(waitFor(50));
  {
    std::lock_guard lock(mu);
    for (size_t i = 0; i < 50; i++) {
      EXPECT_EQ(got[i].second, i + 1);
      EXPECT_EQ(got[i].first, (i + 1) % 2 ? a : b);
      EXPECT_NE(threads[i], std::this_thread::get_id());
    }
  }
  EXPECT_EQ(onMainRuns, 0);

  ready = true;
  o.Direct("Thing_Notify_direct", {a, 51});
  ASSERT_TRUE(waitFor(51));
  EXPECT_EQ(onMainRuns, 1);

  // Forgotten values: the host's Forget, then the module's kind 5. A value
  // still exposed afterwards shows the earlier ones were passed over.
  Forget({a});
  o.Direct("Thing_Notify_direct", {a, 52});
  o.Direct("Thing_Callback_direct", {5, b, 0});
  o.Direct("Thing_Notify_direct", {b, 53});
  o.Direct("Thing_Notify_direct", {999999, 54});  // never exposed
  uint64_t c = expose();
  o.Direct("Thing_Notify_direct", {c, 55});
  ASSERT_TRUE(waitFor(52));

  // Closing a subscription forgets the host values attached to it.
  uint64_t d = expose();
  EncoderPtr some = NewEncoder();
  some->Bool(false);
  base::Error err;
  Object sub = o.Subscribe("Thing_Subscribe", 0, std::move(some), &err, {d});
  ASSERT_TRUE(sub) << err.Message();
  EXPECT_FALSE(sub.Close());
  o.Direct("Thing_Notify_direct", {d, 56});
  o.Direct("Thing_Notify_direct", {c, 57});
  ASSERT_TRUE(waitFor(53));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard lock(mu);
  ASSERT_EQ(got.size(), 53u);
  EXPECT_EQ(got[50], std::make_pair(a, uint64_t(51)));
  EXPECT_EQ(got[51], std::make_pair(c, uint64_t(55)));
  EXPECT_EQ(got[52], std::make_pair(c, uint64_t(57)));
  Forget({c});
}

// Development runs: a versioned source folder's manifest names the file to
// load, an unversioned one's is ignored, and a library built before its
// sources were last changed is refused. Each case copies the test module
// under the name it expects.
TEST(DevRun, ManifestAndFreshness) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "nativedev.XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl;
  const fs::path built = fs::path(base::path::Dir(launchRecord().exePath)) / "libTestmod.so";
  const std::string digest(64, 'a');
  ffi::SetHost(ffi::Host{
      .resources = []() -> base::Result<std::string> { return base::Error::New("no resources"); },
      .executable = [] { return std::string(); },
      .workingDir = [] { return std::string(); },
      .packaged = [] { return false; },
  });
  auto write = [](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  };
  const auto now = fs::file_time_type::clock::now();

  struct Case {
    std::string name, dir;
    bool manifest;          // a ruvo-plugin.json naming libCustom.so
    std::string libName;    // the copy of the test module, under dir's build folder
    std::string source;     // a source file under dir, one hour newer than the library
    std::string wantPrefix; // empty: loads
  } cases[] = {
      {"Versioned", "m/pkg@v1.2.0", true, "libCustom.so", "", ""},
      {"VersionedOld", "m/old@v0/x", true, "libCustom.so", "", ""},
      {"Unversioned", "m/pkg@vx", true, "libCustom.so", "", "native: the implementation of Unversioned is not built"},
      {"Plain", "m/plain", true, "libCustom.so", "", "native: the implementation of Plain is not built"},
      {"Stale", "s/stale", false, "libStale.so", "zig/src/main.zig",
       "native: the implementation of Stale is older than its sources: run ruvo dev, or ruvo native build -target "
       "host "},
      {"StaleToml", "s/toml", false, "libStaleToml.so", "zig/build.zon", "native: the implementation of StaleToml is older"},
      {"SkipsOutput", "s/out", false, "libSkipsOutput.so", "zig/zig-out/gen.zig", ""},
      {"SkipsHidden", "s/hidden", false, "libSkipsHidden.so", "zig/.cache/x.zig", ""},
      {"OtherLanguage", "s/other", false, "libOtherLanguage.so", "rust/src/lib.rs", ""},
      {"NotSource", "s/text", false, "libNotSource.so", "zig/notes.txt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root / c.dir;
    const fs::path lib = dir / ".ruvo" / "native" / std::string(ffi::kTarget) / c.libName;
    fs::create_directories(lib.parent_path());
    fs::copy_file(built, lib);
    fs::last_write_time(lib, now - std::chrono::hours(2));
    if (c.manifest)
      write(dir / "ruvo-plugin.json",
            R"({"libraries":[{"name":")" + c.name +
                R"(","files":{")" + std::string(ffi::kTarget) + R"(":{"name":"libCustom.so","sha256":")" + digest +
                R"("}}}]})");
    if (!c.source.empty()) {
      write(dir / c.source, "x");
      fs::last_write_time(dir / c.source, now - std::chrono::hours(1));
    }
    // Modules live for the process, as the app's statics do: a list that is
    // never destroyed holds them, those that failed to load too.
    static auto& modules = *new std::vector<Module*>;
    auto* m = modules.emplace_back(
        new Module{.Name = c.name, .Symbol = "testmod", .Dir = dir.string(), .Langs = {"zig"}});
    base::Error err = Load(*m);
    if (c.wantPrefix.empty()) {
      EXPECT_FALSE(err) << err.Message();
      if (!err) {
        auto o = New(*m, "Thing");
        ASSERT_TRUE(o.ok()) << o.error().Message();
        EXPECT_EQ(o->Direct("Thing_Add_direct", {2, 3}), 5u);
      }
    } else {
      EXPECT_EQ(err.Message().rfind(c.wantPrefix, 0), 0u) << err.Message();
      if (c.name == "Stale") {
        EXPECT_EQ(err.Message(), c.wantPrefix + dir.string());
      }
    }
  }
  ffi::SetHost(ffi::DefaultHost());
  fs::remove_all(root);
}

// A window surface that embeds views, or fails as a closed window does.
class EmbeddingSurface final : public platform::Surface, public platform::ViewSurface {
 public:
  bool closed = false;
  std::vector<platform::NativeHandle> embedded;
  base::Result<std::shared_ptr<platform::WebView>> EmbedView(platform::NativeHandle view) override {
    if (closed) return base::Error::New("darwin: the window is closed");
    embedded.push_back(view);
    return std::shared_ptr<platform::WebView>();
  }
  void CancelDataDrag() override {}
  platform::SurfaceNative Native() override { return {}; }
  base::Result<std::shared_ptr<platform::WebView>> NewWebView(const platform::WindowOptions&,
                                                             platform::WindowHandler*) override {
    return base::Error::New("none");
  }
  void PlaceWebViews(const std::vector<platform::WebViewPlacement>&) override {}
  void PresentPixels(const uint8_t*, size_t, int64_t, int64_t, int64_t) override {}
  double RefreshRate() override { return 60; }
  void RequestFrame() override {}
  void SetCursor(platform::Cursor) override {}
  void SetDropFormats(const std::vector<std::string>&) override {}
  void SetTextInput(const platform::TextInputState&) override {}
  SizeInfo Size() override { return {}; }
  void StartDataDrag(const platform::DragRequest&) override {}
  void UpdateAccessibility(const platform::AccessTree&) override {}
};

TEST_F(ModuleTest, EmbeddedViewsLeaveWhenTheirObjectCloses) {
  Object o = thing(MainThread);
  EmbeddingSurface surface;
  int left = 0;
  EmbedNativeView(&surface, o.Handle(), [&] { left++; });
  surface.closed = true;
  EmbedNativeView(&surface, o.Handle(), [&] { left += 100; });  // embeds nothing, records nothing
  EXPECT_EQ(surface.embedded, std::vector<platform::NativeHandle>{o.Handle()});
  EXPECT_FALSE(o.Close());  // on the main thread: this test's thread
  EXPECT_EQ(left, 1);
  o = Object();
  ASSERT_EQ(queued.size(), 1u);  // the release waits for readiness
  queued.front()();
  EXPECT_EQ(left, 1);  // the actions ran once and were forgotten
}

TEST(ModuleLoad, UnsupportedLanguageAndMissingDependency) {
  static Module c{.Name = "Cmod", .Symbol = "c", .Langs = {"c"}};
  EXPECT_TRUE(base::Is(Load(c), platform::ErrUnsupported()));
  EXPECT_TRUE(base::Is(Load(c), platform::ErrUnsupported()));
  auto o = New(c, "X");
  ASSERT_FALSE(o.ok());
  static Module dep{.Name = "Needy", .Symbol = "n", .Langs = {"rust"}, .Deps = {"Ghost"}};
  EXPECT_EQ(Load(dep).Message(), "native: Needy uses the native module Ghost, which the program does not link");
}

}  // namespace
}  // namespace ruvo::native
