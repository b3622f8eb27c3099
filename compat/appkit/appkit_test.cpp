/*
 * Drives the application object, its event queue, the window lists, modal runs, key flags, screen
 * frames, file types and the pasteboard through the Objective-C runtime, much as an application
 * would. Messages go through Send, a typed call of objc_msgSend, while a few tests call helpers
 * from internal.h directly. The AppKit fixture installs the classes and opens an autorelease pool
 * around each of its tests; plain TEST cases call functions that need neither. The event queue,
 * the event monitor and the general pasteboard outlive a test, so tests take out what they post
 * and clear what they set.
 */
#include "compat/appkit/appkit.h"

#include "compat/appkit/internal.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "compat/foundation/foundation.h"
#include "compat/system/runloop.h"

namespace {

struct NSPoint {
  double x, y;
};

// The cast gives objc_msgSend the exact signature of the method called, since arguments and result
// travel in registers chosen by type. R is therefore spelled at each call, and the argument types
// too wherever deduction would pick another one: a literal 1 would go as an int where the method
// takes a long.
template <typename R, typename... A>
R Send(const void* obj, const char* sel, A... args) {
  return reinterpret_cast<R (*)(const void*, SEL, A...)>(objc_msgSend)(obj, sel_registerName(sel), args...);
}

id Cls(const char* name) { return reinterpret_cast<id>(objc_getClass(name)); }

id NSApp() { return Send<id>(Cls("NSApplication"), "sharedApplication"); }

// Builds an event of type 15 that belongs to no window. Subtype and data1 are what tests tell
// events apart by. The signature is written out in full because the literals passed here would
// deduce to the wrong widths. The event is autoreleased, so the calling thread needs a pool.
id AppEvent(int16_t subtype, long data1 = 0) {
  return reinterpret_cast<id (*)(id, SEL, unsigned long, NSPoint, unsigned long, double, long, id, int16_t, long,
                                 long)>(objc_msgSend)(
      Cls("NSEvent"),
      sel_registerName(
          "otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:"),
      15, NSPoint{1.5, 2.5}, 0, 0, 0, nullptr, subtype, data1, 0);
}

// Takes the next event of any type out of the queue, waiting up to the given number of seconds. A
// wait of 0 only polls, and nil means that the time ran out with nothing queued.
id Next(double wait) {
  id date = Send<id, double>(Cls("NSDate"), "dateWithTimeIntervalSinceNow:", wait);
  return Send<id, uint64_t, id, id, bool>(NSApp(), "nextEventMatchingMask:untilDate:inMode:dequeue:", ~uint64_t{0},
                                          date, nullptr, true);
}

// Install may run again for each test. The pool holds what the factory methods autorelease, so
// objects that a test does not release itself live until TearDown.
class AppKit : public ::testing::Test {
 protected:
  void SetUp() override {
    compat::appkit::Install();
    pool_ = objc_autoreleasePoolPush();
  }
  void TearDown() override { objc_autoreleasePoolPop(pool_); }
  void* pool_;
};

// Events 1 and 2 are appended and 3 is put in front, so the queue reads 3, 1, 2. It has to be
// empty again before the timed wait below, which expects nil.
TEST_F(AppKit, EventsComeInOrderAndWaitsEndOnTime) {
  Send<void, id, bool>(NSApp(), "postEvent:atStart:", AppEvent(1), false);
  Send<void, id, bool>(NSApp(), "postEvent:atStart:", AppEvent(2), false);
  Send<void, id, bool>(NSApp(), "postEvent:atStart:", AppEvent(3), true);  // jumps the queue
  for (int16_t want : {3, 1, 2}) {
    id e = Next(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Send<int16_t>(e, "subtype"), want);
    EXPECT_EQ(Send<unsigned long>(e, "type"), 15u);
  }
  // Only the lower bound is checked, as a busy machine can make the wait longer. The 45 ms leave
  // some slack for clocks that round a 50 ms wait down.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Next(0.05), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45));

  // An event posted from another thread wakes a long wait.
  std::thread poster([] {
    // The pause lets the main thread get into its wait first, so that the post has to wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Autorelease pools belong to a thread, so the fixture's pool does not cover this one.
    void* pool = objc_autoreleasePoolPush();
    Send<void, id, bool>(NSApp(), "postEvent:atStart:", AppEvent(7, 99), true);
    objc_autoreleasePoolPop(pool);
  });
  id e = Next(30);
  // Joined before any assertion: a failed ASSERT_NE returns from the test, and destroying a thread
  // that is still joinable ends the program.
  poster.join();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Send<long>(e, "data1"), 99);
}

// The main loop's wait has no deadline (the distant future): its turns set
// no timer of their own, which every wake would make and drop again. Each
// source attached gets the context's next id, so the ids show what the
// wait attached.
TEST_F(AppKit, AWaitWithoutDeadlineSetsNoTimer) {
  // The sources must go to the context that the main run loop waits on, as ids are counted per
  // context.
  GMainContext* ctx = static_cast<GMainContext*>(compat::system::RunLoopContext(CFRunLoopGetMain()));
  // Attaching makes the context hold a reference of its own, so the one from g_idle_source_new is
  // given up here. The source lives on until its callback returns G_SOURCE_REMOVE or it is removed
  // by id.
  auto attach = [ctx](GSourceFunc fn) {
    GSource* s = g_idle_source_new();
    g_source_set_callback(s, fn, nullptr, nullptr);
    guint id = g_source_attach(s, ctx);
    g_source_unref(s);
    return id;
  };
  // Run inside the wait's turn: the event it posts ends the wait.
  guint poster = attach([](gpointer) -> gboolean {
    Send<void, id, bool>(NSApp(), "postEvent:atStart:", AppEvent(9, 42), true);
    return G_SOURCE_REMOVE;
  });
  id future = Send<id>(Cls("NSDate"), "distantFuture");
  id e = Send<id, uint64_t, id, id, bool>(NSApp(), "nextEventMatchingMask:untilDate:inMode:dequeue:", ~uint64_t{0},
                                          future, nullptr, true);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Send<long>(e, "data1"), 42);
  // This source is attached for its id alone and removed before it can run.
  guint after = attach([](gpointer) -> gboolean { return G_SOURCE_REMOVE; });
  g_source_remove(after);
  // If the poster got id 12, this one must get 13. A timer attached during the wait would have
  // taken 13 and pushed this one to 14.
  EXPECT_EQ(after, poster + 1) << "sources attached by the wait";
}

// A plain NSObject stands in for the window, as the test only needs an identity to compare.
TEST_F(AppKit, ModalRunEndsOnAbortAndReportsIt) {
  id window = Send<id>(Cls("NSObject"), "new");
  // A source aborts the modal run from inside it, as a quit would.
  static id win = window;
  // The callback is a C function pointer, so the lambda cannot capture; it reaches the window
  // through the static variable.
  CFRunLoopSourceContext c{};
  c.perform = [](void*) {
    EXPECT_EQ(Send<id>(NSApp(), "modalWindow"), win);
    Send<void>(NSApp(), "abortModal");
  };
  CFRunLoopSourceRef src = CFRunLoopSourceCreate(nullptr, 0, &c);
  CFRunLoopAddSource(CFRunLoopGetMain(), src, kCFRunLoopCommonModes);
  // Signalled before the modal run starts, so the callback is already due when the loop first
  // turns. Without it nothing here would end the run.
  CFRunLoopSourceSignal(src);
  // An aborted run returns -1001, and afterwards no window counts as modal any more.
  EXPECT_EQ(Send<long>(NSApp(), "runModalForWindow:", window), -1001);
  EXPECT_EQ(Send<id>(NSApp(), "modalWindow"), nullptr);
  CFRelease(src);
  objc_release(window);
}

// The monitor captures a local by reference, so it has to be unset before the test returns. The
// second event is sent with no monitor: the sum stays 5, where a monitor still in place would make
// it 10.
TEST_F(AppKit, EventMonitorSeesDispatchedEvents) {
  int seen = 0;
  compat::appkit::SetEventMonitor([&](id e) { seen += Send<int16_t>(e, "subtype"); });
  Send<void, id>(NSApp(), "sendEvent:", AppEvent(5));
  compat::appkit::SetEventMonitor(nullptr);
  Send<void, id>(NSApp(), "sendEvent:", AppEvent(5));
  EXPECT_EQ(seen, 5);
}

// A freed window of any window class leaves the application's window list
// and its parent's children.
TEST_F(AppKit, AFreedWindowLeavesTheWindowLists) {
  struct Rect {
    double x, y, w, h;
  };
  // Returns an owned window, which the test must release itself.
  auto make = [](const char* cls) {
    return Send<id, Rect, unsigned long, unsigned long, bool>(Send<id>(Cls(cls), "alloc"),
                                                            "initWithContentRect:styleMask:backing:defer:",
                                                            Rect{0, 0, 80, 60}, 0, 2, false);
  };
  auto listed = [](long number) { return Send<id, long>(NSApp(), "windowWithWindowNumber:", number); };
  id parent = make("NSWindow");
  ASSERT_NE(parent, nullptr);
  for (const char* cls : {"NSWindow", "NSPanel"}) {
    SCOPED_TRACE(cls);
    long number = 0;
    // An inner pool for each class lets go of whatever the calls below autorelease, such as an
    // array that retains the child. Otherwise the child could outlive the objc_release that is
    // meant to free it.
    void* pool = objc_autoreleasePoolPush();
    id child = make(cls);
    ASSERT_NE(child, nullptr);
    number = Send<long>(child, "windowNumber");
    ASSERT_EQ(listed(number), child);
    Send<void>(parent, "addChildWindow:ordered:", child, 1L);
    ASSERT_EQ(Send<unsigned long>(Send<id>(parent, "childWindows"), "count"), 1u);
    objc_autoreleasePoolPop(pool);
    objc_release(child);
    // Looked up by number, since the child's pointer must not be used once it is freed.
    EXPECT_EQ(listed(number), nullptr);
    EXPECT_EQ(Send<unsigned long>(Send<id>(parent, "childWindows"), "count"), 0u);
  }
  objc_release(parent);
}

// Queued events hold their window unretained: a window freed while its
// events wait takes them along, and the others still arrive in order.
TEST_F(AppKit, AFreedWindowsQueuedEventsGoWithIt) {
  struct Rect {
    double x, y, w, h;
  };
  auto make = [] {
    return Send<id, Rect, unsigned long, unsigned long, bool>(Send<id>(Cls("NSWindow"), "alloc"),
                                                            "initWithContentRect:styleMask:backing:defer:",
                                                            Rect{0, 0, 80, 60}, 0, 2, false);
  };
  id kept = make(), freed = make();
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(freed, nullptr);
  constexpr unsigned long kLeftMouseDown = 1, kMouseMoved = 5;
  auto post = [](id e) { Send<void, id, bool>(NSApp(), "postEvent:atStart:", e, false); };
  // The queue becomes: freed's click, application event 1, kept's move, freed's move. Releasing
  // the window must take out the first and the last, leaving the two in the middle in their order.
  post(compat::appkit::mouseEvent(kLeftMouseDown, 1, 1, 0, freed));
  post(AppEvent(1));
  post(compat::appkit::mouseEvent(kMouseMoved, 2, 2, 0, kept));
  post(compat::appkit::mouseEvent(kMouseMoved, 3, 3, 0, freed));
  objc_release(freed);

  id first = Next(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Send<unsigned long>(first, "type"), 15u);
  EXPECT_EQ(Send<int16_t>(first, "subtype"), 1);
  id second = Next(0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Send<unsigned long>(second, "type"), kMouseMoved);
  EXPECT_EQ(Send<id>(second, "window"), kept);
  EXPECT_EQ(Next(0), nullptr);
  objc_release(kept);
}

// Alone or with Alt, the Ctrl key reported as Command turns back into Control, and its device bit
// moves along: 0x8 to 0x1, 0x10 to 0x2000. With Shift it stays Command, while Shift and its bit
// 0x2 are taken out and reported as dropped. Chords without Command pass unchanged.
TEST(RawControlKeys, Flags) {
  constexpr uint64_t Shift = 1 << 17, Control = 1 << 18, Option = 1 << 19, Command = 1 << 20;
  // Device bits: Ctrl as Command's 0x8 (left) and 0x10 (right), Control's
  // 0x1 and 0x2000, Shift's 0x2.
  struct {
    const char* chord;
    uint64_t in, want;
    bool shiftDropped;
  } cases[] = {
      {"Ctrl+C is Control", Command | 0x8, Control | 0x1, false},
      {"right Ctrl", Command | 0x10, Control | 0x2000, false},
      {"Ctrl+Shift+C is Command", Command | Shift | 0x8 | 0x2, Command | 0x8, true},
      {"Ctrl+Alt is Control+Option", Command | Option | 0x8, Control | Option | 0x1, false},
      {"Alt stays Option", Option, Option, false},
      {"Shift alone stays", Shift | 0x2, Shift | 0x2, false},
      {"nothing", 0, 0, false},
  };
  for (auto& c : cases) {
    auto [flags, dropped] = compat::appkit::rawControlFlags(c.in);
    EXPECT_EQ(flags, c.want) << c.chord;
    EXPECT_EQ(dropped, c.shiftDropped) << c.chord;
  }
}

// A window stand-in whose first responder is set by the test.
id gResponder = nullptr;
// Method bodies for the classes made at run time: the runtime passes the receiver and the selector
// first, and neither is needed here.
id firstResponderOf(id, SEL) { return gResponder; }
bool rawYes(id, SEL) { return true; }
bool rawNo(id, SEL) { return false; }

TEST_F(AppKit, RawControlKeysFollowTheFirstResponder) {
  // Class names are global to the process and can be allocated once, so a repeated run gets the
  // class made earlier. A null answer leaves the method out, which makes the "does not answer"
  // case.
  auto define = [](const char* name, bool (*answer)(id, SEL)) {
    Class c = objc_getClass(name);
    if (c) return c;
    c = objc_allocateClassPair(objc_getClass("NSObject"), name, 0);
    // The encoding describes a bool result and 16 bytes of arguments: the receiver at offset 0 and
    // the selector at 8.
    if (answer) class_addMethod(c, sel_registerName("ruvoTakesControlKeysRaw"), reinterpret_cast<IMP>(answer), "B16@0:8");
    if (std::string(name) == "RawTestWindow")
      class_addMethod(c, sel_registerName("firstResponder"), reinterpret_cast<IMP>(firstResponderOf), "@16@0:8");
    objc_registerClassPair(c);
    return c;
  };
  id window = Send<id>(Send<id>(reinterpret_cast<id>(define("RawTestWindow", nullptr)), "alloc"), "init");
  struct {
    const char* name;
    const char* cls;
    bool (*answer)(id, SEL);
    bool want;
  } cases[] = {
      {"a responder that takes them raw", "RawTestYes", rawYes, true},
      {"one that says no", "RawTestNo", rawNo, false},
      {"one that does not answer", "RawTestSilent", nullptr, false},
  };
  for (auto& c : cases) {
    gResponder = Send<id>(Send<id>(reinterpret_cast<id>(define(c.cls, c.answer)), "alloc"), "init");
    EXPECT_EQ(compat::appkit::takesControlKeysRaw(window), c.want) << c.name;
    objc_release(gResponder);
  }
  // The last responder was just released, so the pointer is cleared before the window is asked
  // again.
  gResponder = nullptr;
  EXPECT_FALSE(compat::appkit::takesControlKeysRaw(window)) << "no first responder";
  EXPECT_FALSE(compat::appkit::takesControlKeysRaw(nullptr));
  objc_release(window);
}

TEST(Screens, MonitorsBecomeFramesAroundThePrimary) {
  // X places the primary (1920x1080) right of a 1280x1024 monitor whose
  // top edges line up, and a third monitor above the primary.
  struct Row {
    int x, y, w, h;
    double ax, ay;
  } rows[] = {
      {1280, 200, 1920, 1080, 0, 0},      // the primary itself
      {0, 200, 1280, 1024, -1280, 56},    // left, 56 px shorter
      {1280, -880, 1920, 1080, 0, 1080},  // above
  };
  for (const Row& r : rows) {
    // The primary's bottom-left corner is the origin and y grows upwards. The primary's bottom
    // edge is at 200 + 1080 = 1280 in X, and the left monitor's at 200 + 1024 = 1224, so its y is
    // 1280 - 1224 = 56. The upper one ends at -880 + 1080 = 200, which gives 1080.
    compat::appkit::Rect f = compat::appkit::appKitFrame(r.x, r.y, r.w, r.h, 1280, 200, 1080);
    EXPECT_EQ(f.origin.x, r.ax) << r.x << "," << r.y;
    EXPECT_EQ(f.origin.y, r.ay) << r.x << "," << r.y;
    EXPECT_EQ(f.size.x, r.w);
    EXPECT_EQ(f.size.y, r.h);
  }
}


// The chooser's filter lists a file of an allowed type whatever the case of
// its name, and no other file; matched by GTK's own filter.
TEST(FileTypes, TheChoosersPatternIgnoresLetterCase) {
  struct Row {
    std::string ext, name;
    bool listed;
  } rows[] = {
      {"ttf", "a.ttf", true},   {"ttf", "A.TTF", true},    {"ttf", "b.Ttf", true},
      {"ttf", "c.otf", false},  {"ttf", "d.ttfx", false},  {"ttf", "ettf", false},
      {"OTF", "f.otf", true},   {"mp4", "g.MP4", true},    {"mp4", "h.mp5", false},
      {"tar.gz", "i.TAR.GZ", true}, {"tar.gz", "j.tar_gz", false},
  };
  for (const Row& r : rows) {
    GtkFileFilter* f = gtk_file_filter_new();
    // A new filter carries a floating reference; sinking it makes the test the owner, so the unref
    // below frees it.
    g_object_ref_sink(f);
    gtk_file_filter_add_pattern(f, compat::appkit::fileTypePattern(r.ext).c_str());
    GtkFileFilterInfo info{};
    // Tells GTK which fields of the info are filled in; here the display name is the only one.
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = r.name.c_str();
    EXPECT_EQ(bool(gtk_file_filter_filter(f, &info)), r.listed) << r.ext << " " << r.name;
    g_object_unref(f);
  }
}

TEST(FileURLs, OnlyThisMachinesFilesHaveAPath) {
  // Read at run time, as a URL that names this machine's own host must count as local too.
  std::string host = g_get_host_name();
  struct Row {
    std::string uri, path;
  } rows[] = {
      {"file:///tmp/one%20100%25.txt", "/tmp/one 100%.txt"},
      {"file://localhost/tmp/a", "/tmp/a"},
      {"FILE://LOCALHOST/tmp/a", "/tmp/a"},
      {"file://" + host + "/tmp/b", "/tmp/b"},
      {"file://elsewhere.example/etc/hostname", ""},
      {"https://example.com/x", ""},
      {"file:tmp/relative", ""},
      {"file:///tmp/a%2Fb", ""},    // an escaped slash
      {"file:///tmp/a%00b", ""},    // NUL
      {"file:///tmp/a%0Ab", ""},    // a line break
      {"file:///tmp/a%zz", ""},     // a broken escape
      {"file:///tmp/a#part", ""},   // a fragment
  };
  // An empty path means that the URL was refused. Escapes are decoded once: %20 becomes a space
  // and %25 a percent sign.
  for (const Row& r : rows) EXPECT_EQ(compat::appkit::localFileURLPath(r.uri), r.path) << r.uri;
}

// A pasteboard's URLs: file URLs of this machine as their paths' URLs, other
// URLs only when more than file URLs are asked for.
TEST_F(AppKit, PasteboardURLsAreReadAsFileURLsOfThisMachine) {
  // NewString hands over an owned string, so it is autoreleased here to last as long as the test's
  // pool.
  auto str = [](const char* s) { return objc_autorelease(compat::foundation::NewString(s)); };
  auto item = [&](const char* type, const char* value) {
    id it = objc_autorelease(Send<id>(Send<id>(Cls("NSPasteboardItem"), "alloc"), "init"));
    std::string v = value;
    id data = Send<id, const void*, unsigned long>(Cls("NSData"), "dataWithBytes:length:", v.data(), v.size());
    Send<bool, id, id>(it, "setData:forType:", data, str(type));
    return it;
  };
  // One local file, one file on another host, one web address and one plain text: each read below
  // must pick its share and keep the order.
  id items[] = {item("public.file-url", "file:///tmp/a%20b"), item("public.file-url", "file://other.example/x"),
                item("public.url", "https://example.com/y"), item("public.utf8-plain-text", "text")};
  id list = Send<id, const id*, unsigned long>(Cls("NSArray"), "arrayWithObjects:count:", items, 4ul);
  id pb = Send<id>(Cls("NSPasteboard"), "generalPasteboard");
  Send<long>(pb, "clearContents");
  // The extra parentheses keep the comma in the template arguments from splitting the macro's
  // argument.
  ASSERT_TRUE((Send<bool, id>(pb, "writeObjects:", list)));
  id url = Cls("NSURL");
  id classes = Send<id, const id*, unsigned long>(Cls("NSArray"), "arrayWithObjects:count:", &url, 1ul);
  // Without the files-only key the options are nil, which lets web addresses through as well.
  auto read = [&](bool filesOnly) {
    id yes = Send<id, bool>(Cls("NSNumber"), "numberWithBool:", true);
    id key = str("NSPasteboardURLReadingFileURLsOnlyKey");
    id options = filesOnly ? Send<id, const id*, const id*, unsigned long>(
                                 Cls("NSDictionary"), "dictionaryWithObjects:forKeys:count:", &yes, &key, 1ul)
                           : nullptr;
    id urls = Send<id, id, id>(pb, "readObjectsForClasses:options:", classes, options);
    std::vector<std::string> out;
    for (unsigned long i = 0; i < Send<unsigned long>(urls, "count"); i++) {
      id u = Send<id, unsigned long>(urls, "objectAtIndex:", i);
      out.push_back(compat::foundation::StringText(Send<id>(u, "absoluteString")));
    }
    return out;
  };
  // The file on the other host is missing from both results: asking for all URLs does not bring it
  // back.
  EXPECT_EQ(read(true), std::vector<std::string>{"file:///tmp/a%20b"});
  EXPECT_EQ(read(false), (std::vector<std::string>{"file:///tmp/a%20b", "https://example.com/y"}));
  Send<long>(pb, "clearContents");
}

}  // namespace
