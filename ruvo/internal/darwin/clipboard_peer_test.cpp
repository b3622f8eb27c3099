// The clipboard on a real X display, with xclip as the other application:
// what this process writes is read by xclip under the targets Linux
// applications ask for, lazily; what xclip offers is read back as payloads,
// never past 64 MiB. A small clipboard manager (the owner of
// CLIPBOARD_MANAGER) takes the contents that are to outlive the process.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/clipboard.h"
#include "testing/darwin/backend.h"
#include "testing/display/display.h"
#include "testing/temp_dir.h"
#include "testing/display/until.h"

// Xlib's macros (None, Bool, Status ...) come after every header that could
// use those names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;
namespace tr = ruvo::transfer;

using Events = testkit::platform::QuietAppHandler;

using testkit::display::Until;

// The status stays -1 if xclip could not be started or did not exit by itself.
struct Ran {
  int status = -1;
  std::string out;
};

// Runs xclip with the arguments while this process keeps serving the
// selection on its main loop.
Ran xclip(std::vector<std::string> args) {
  args.insert(args.begin(), {"xclip", "-selection", "clipboard"});
  std::vector<char*> argv;
  // The pointers reach into the strings of args, so args must not change from here until the child
  // is started.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Ran r;
  GPid pid = 0;
  int out = -1;
  if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                            G_SPAWN_STDERR_TO_DEV_NULL),
                                nullptr, nullptr, &pid, nullptr, &out, nullptr, nullptr))
    return r;
  // A blocking read would hang: xclip waits for the selection, which this process serves from the
  // main loop turned below.
  fcntl(out, F_SETFL, O_NONBLOCK);
  char buf[65536];
  for (;;) {
    g_main_context_iteration(nullptr, FALSE);
    pollfd p{out, POLLIN, 0};
    // Waits up to 2 ms for output, so the loop neither spins nor keeps xclip's requests waiting
    // for long.
    poll(&p, 1, 2);
    ssize_t n = read(out, buf, sizeof buf);
    if (n > 0) {
      r.out.append(buf, size_t(n));
      continue;
    }
    // Zero means that xclip closed its output. A negative count just means nothing has come yet,
    // and the loop goes on.
    if (n == 0) break;
  }
  close(out);
  int st = 0;
  while (waitpid(pid, &st, WNOHANG) == 0) g_main_context_iteration(nullptr, FALSE);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  g_spawn_close_pid(pid);
  return r;
}

std::string text(const tr::Bytes& b) { return std::string(b.begin(), b.end()); }
tr::Bytes bytes(std::string_view s) { return tr::Bytes(s.begin(), s.end()); }

// The lines of an xclip listing of targets.
std::vector<std::string> lines(const std::string& s) {
  // A final line feed adds no empty entry: "a\nb\n" gives "a" and "b", as the position then equals
  // the size, 4. A last line without one still counts.
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t end = s.find('\n', pos);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// A clipboard manager on its own X connection and thread: it owns
// CLIPBOARD_MANAGER and answers SAVE_TARGETS as desktop managers do, by
// converting the clipboard's UTF8_STRING into a copy of its own before it
// replies.
class Manager {
 public:
  // The thread starts last, once the atoms and the selection ownership are in place. From then
  // until the join in the destructor the connection is used by that thread alone.
  Manager() {
    dpy_ = XOpenDisplay(testkit::display::Shared().Display().c_str());
    if (!dpy_) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    manager_ = XInternAtom(dpy_, "CLIPBOARD_MANAGER", False);
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    save_ = XInternAtom(dpy_, "SAVE_TARGETS", False);
    utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
    prop_ = XInternAtom(dpy_, "RUVO_TEST_SAVED", False);
    XSetSelectionOwner(dpy_, manager_, win_, CurrentTime);
    // Waits until the server has handled the ownership request, so a flush right after
    // construction finds a manager.
    XSync(dpy_, False);
    thread_ = std::thread([this] { loop(); });
  }
  ~Manager() {
    if (!dpy_) return;
    // The thread must end before the window and the connection it uses are taken down.
    stop_ = true;
    thread_.join();
    XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  bool Ok() const { return dpy_ != nullptr; }
  // How many SAVE_TARGETS requests came, and the text of the last one.
  int Saves() {
    std::lock_guard lk(mu_);
    return saves_;
  }
  std::string Saved() {
    std::lock_guard lk(mu_);
    return saved_;
  }

 private:
  // Polls instead of blocking in XNextEvent, so that stop_ is noticed within about a millisecond.
  // Type 0, which no X event has, tells the caller that the manager is stopping.
  XEvent next() {
    XEvent e;
    while (!stop_) {
      if (XPending(dpy_)) {
        XNextEvent(dpy_, &e);
        return e;
      }
      usleep(1000);
    }
    e.type = 0;
    return e;
  }

  // The clipboard's text, asked from its owner as any application asks.
  std::string fetch() {
    // The owner writes the text into prop_ on our window and then sends SelectionNotify. Other
    // events that come in the meantime are passed over.
    XConvertSelection(dpy_, clipboard_, utf8_, prop_, win_, CurrentTime);
    XFlush(dpy_);
    for (;;) {
      XEvent e = next();
      if (e.type == 0) return "";
      if (e.type != SelectionNotify) continue;
      // No property means that the owner refused or could not convert.
      if (e.xselection.property == 0) return "";
      Atom type;
      int format;
      unsigned long n, after;
      unsigned char* data = nullptr;
      // The length counts four-byte units, so 1 << 20 allows up to 4 MiB. The True deletes the
      // property once it is read, leaving it free for the next transfer.
      XGetWindowProperty(dpy_, win_, prop_, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after, &data);
      std::string out(reinterpret_cast<char*>(data), n);
      if (data) XFree(data);
      return out;
    }
  }

  void loop() {
    while (!stop_) {
      XEvent e = next();
      if (e.type != SelectionRequest || e.xselectionrequest.selection != manager_) continue;
      XSelectionRequestEvent req = e.xselectionrequest;
      // Fetched before the lock is taken, as it waits on another process: Saves and Saved must not
      // block meanwhile.
      std::string got = req.target == save_ ? fetch() : "";
      {
        std::lock_guard lk(mu_);
        if (req.target == save_) {
          // Counted before the reply goes out, so a test that reads Saves right after Flush sees
          // the request that Flush waited for.
          saves_++;
          saved_ = got;
        }
      }
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = req.requestor;
      reply.xselection.selection = req.selection;
      reply.xselection.target = req.target;
      // A reply without a property is how X refuses a request, here for a target other than
      // SAVE_TARGETS.
      reply.xselection.property = req.target == save_ ? req.property : 0;
      reply.xselection.time = req.time;
      // A requester that names no property gets the target's name in its place, the X convention
      // for old clients.
      if (req.target == save_ && req.property == 0) reply.xselection.property = save_;
      XSendEvent(dpy_, req.requestor, False, 0, &reply);
      XFlush(dpy_);
    }
  }

  Display* dpy_ = nullptr;
  Window win_ = 0;
  Atom manager_ = 0, clipboard_ = 0, save_ = 0, utf8_ = 0, prop_ = 0;
  // Set by the test's thread and read by the manager's, outside the mutex.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards saves_ and saved_, which the manager's thread writes and the test reads.
  std::mutex mu_;
  int saves_ = 0;
  std::string saved_;
};

// Gives each test a back end on the shared X display, an empty clipboard and a way to run xclip as
// a foreign owner.
class Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_FALSE(b.Init(&h, {}));
    // The display outlives a single test, so contents left by an earlier one must go first.
    cb().Clear();
  }
  void TearDown() override { stopOwners(); }

  void stopOwners() {
    // The wait after the signal reaps the child and makes sure that it is gone before the next
    // step.
    for (GPid p : owners) {
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
    owners.clear();
  }

  // xclip takes the selection with the file's bytes under one target and
  // serves it until it is killed; waits until this process sees it.
  void offer(const std::string& target, const std::string& data, const std::string& type) {
    // The old owner must be seen to go first. The next offer may use the same type, and the wait
    // at the end would otherwise be satisfied by the old contents.
    if (!owners.empty()) {
      stopOwners();
      ASSERT_TRUE(Until([&] { return cb().AvailableFormats().empty(); }));
    }
    // Passed through a file, so NUL bytes and contents of 64 MiB arrive unchanged, which a command
    // line could not carry.
    std::string path = dir.WriteFile("offer", data).string();
    // With -quiet xclip stays in the foreground, so the pid kept here is the process that serves
    // the selection. By default it would fork and the signal would miss it.
    std::vector<std::string> args{"xclip", "-quiet", "-selection", "clipboard", "-i", "-t", target, path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), nullptr,
                              GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                          G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                              nullptr, nullptr, &pid, nullptr));
    owners.push_back(pid);
    // target is the name xclip offers, type the pasteboard type it shows up as here. A failed
    // assertion leaves this helper but not the test that called it.
    ASSERT_TRUE(Until([&] { return contains(cb().AvailableFormats(), type); })) << target;
  }

  rp::Clipboard& cb() { return b.Clipboard(); }

  testkit::darwin::Backend b;
  Events h;
  testkit::TempDir dir{"clipboard"};
  std::vector<GPid> owners;
};

TEST_F(Clipboard, TextReachesOtherApplicationsUnderTheirTargets) {
  // The umlaut and the sharp s take two bytes each in UTF-8, so a wrong encoding under one of the
  // targets would show.
  cb().WriteText("grüße");
  std::vector<std::string> targets = lines(xclip({"-o", "-t", "TARGETS"}).out);
  for (const char* t : {"public.utf8-plain-text", "UTF8_STRING", "text/plain;charset=utf-8", "text/plain"})
    EXPECT_TRUE(contains(targets, t)) << t;
  for (const char* t : {"UTF8_STRING", "text/plain", "public.utf8-plain-text"}) {
    Ran r = xclip({"-o", "-t", t});
    EXPECT_EQ(r.status, 0) << t;
    EXPECT_EQ(r.out, "grüße") << t;
  }
  EXPECT_EQ(cb().ReadText(), "grüße");
}

TEST_F(Clipboard, LazyDataIsMadeOnceWhenAnotherApplicationAsks) {
  // The counters tell when the producer ran and when the clipboard let go of the payload.
  int made = 0, released = 0;
  tr::Data d = tr::NewData({tr::NewItem({tr::Lazy("text/html", [&]() -> base::Result<tr::Bytes> {
    made++;
    return bytes("<b>x</b>");
  })})});
  ASSERT_FALSE(cb().WriteData(d, false, [&] { released++; }));
  EXPECT_EQ(made, 0);
  // Two separate readers, yet the producer runs once: the second one gets the bytes already made.
  for (int i = 0; i < 2; i++) EXPECT_EQ(xclip({"-o", "-t", "text/html"}).out, "<b>x</b>");
  EXPECT_EQ(made, 1);
  // Our own reads answer from the payload, also for formats without a type.
  EXPECT_EQ(cb().Formats(), (std::vector<tr::Format>{"text/html"}));
  auto got = cb().ReadData({"text/html"});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(text(*got->Read("text/html")), "<b>x</b>");
  EXPECT_EQ(released, 0);
  // Replacing the contents releases the first payload. The write after that releases "next", whose
  // source has no callback, so the count stays at 1.
  cb().WriteText("next");
  EXPECT_EQ(released, 1);
  cb().WriteText("after");
  EXPECT_EQ(released, 1);
}

TEST_F(Clipboard, ListsAndFilesReachOtherApplications) {
  // The same payload is asked for under different targets, and each target has its own line ends
  // and its own idea of a list.
  struct Case {
    std::string name;
    tr::Data data;
    std::string target, want;
  };
  // The space in the first path checks that the URL is percent-encoded, as %20.
  tr::Data files = *tr::FileData({"/tmp/a b", "/tmp/c"});
  tr::Data uris = tr::NewData(
      {tr::NewItem({tr::MakeBytes("text/uri-list", std::string_view("https://a.example/x\r\nhttps://b.example/y"))})});
  tr::Data pdf = tr::NewData({tr::NewItem({tr::MakeBytes("application/pdf", std::string_view("%PDF-1.4"))})});
  // text/uri-list ends its last line with CRLF, while dev.ruvo.uri-list gives the payload's bytes
  // untouched. The types for a single URL give the first entry. The gnome target starts with the
  // action, copy, and has no final line feed.
  const Case cases[] = {
      {"uris", uris, "text/uri-list", "https://a.example/x\r\nhttps://b.example/y\r\n"},
      {"uris", uris, "dev.ruvo.uri-list", "https://a.example/x\r\nhttps://b.example/y"},
      {"uris", uris, "public.url", "https://a.example/x"},
      {"files", files, "text/uri-list", "file:///tmp/a%20b\r\nfile:///tmp/c\r\n"},
      {"files", files, "x-special/gnome-copied-files", "copy\nfile:///tmp/a%20b\nfile:///tmp/c"},
      {"files", files, "public.file-url", "file:///tmp/a%20b"},
      {"pdf", pdf, "application/pdf", "%PDF-1.4"},
      {"pdf", pdf, "dev.ruvo.mime.6170706c69636174696f6e2f706466", "%PDF-1.4"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(cb().WriteData(c.data, false, nullptr));
    Ran r = xclip({"-o", "-t", c.target});
    EXPECT_EQ(r.status, 0) << c.name << " " << c.target;
    EXPECT_EQ(r.out, c.want) << c.name << " " << c.target;
  }
}

TEST_F(Clipboard, ConcealedContentsCarryThePasswordHint) {
  ASSERT_FALSE(cb().WriteData(tr::TextData("hunter2"), true, nullptr));
  // In the pasteboard's own listing the marker keeps its name. Toward X applications it is
  // translated into the hint they know and not passed on under the old name.
  EXPECT_TRUE(contains(cb().AvailableFormats(), "org.nspasteboard.ConcealedType"));
  std::vector<std::string> targets = lines(xclip({"-o", "-t", "TARGETS"}).out);
  EXPECT_TRUE(contains(targets, "x-kde-passwordManagerHint"));
  EXPECT_FALSE(contains(targets, "org.nspasteboard.ConcealedType"));
  EXPECT_EQ(xclip({"-o", "-t", "x-kde-passwordManagerHint"}).out, "secret");
  ASSERT_FALSE(cb().Flush());
  // Flush writes new items, so the marker has to be added again. Without that, flushed contents
  // would lose the hint.
  EXPECT_EQ(xclip({"-o", "-t", "x-kde-passwordManagerHint"}).out, "secret");
  EXPECT_EQ(xclip({"-o", "-t", "UTF8_STRING"}).out, "hunter2");
}

TEST_F(Clipboard, AnotherApplicationsContentsReadAsPayloads) {
  struct Case {
    // type is what offer waits for. formats is the listing for the whole clipboard, items what
    // each item should hold, in order.
    std::string target, data, type;
    std::vector<tr::Format> formats;
    std::vector<std::vector<std::pair<tr::Format, std::string>>> items;
  };
  // The STRING case is Latin-1 and must arrive as UTF-8; its literal is split so that the e is not
  // taken as part of the hex escape. The last case has a NUL in the middle, hence the explicit
  // lengths.
  const Case cases[] = {
      {"UTF8_STRING", "grüße", "public.utf8-plain-text", {"text/plain"}, {{{"text/plain", "grüße"}}}},
      {"STRING", "gr\xfc\xdf" "e", "public.utf8-plain-text", {"text/plain"}, {{{"text/plain", "grüße"}}}},
      {"text/html", "<i>a</i>", "public.html", {"text/html"}, {{{"text/html", "<i>a</i>"}}}},
      // One item per URI; file URIs are file lists too.
      {"text/uri-list",
       "# a comment\r\nfile:///tmp/a\r\nhttps://x.example/\r\n",
       "public.file-url",
       {"application/x-ruvo-file-list", "text/uri-list"},
       {{{"application/x-ruvo-file-list", "file:///tmp/a"}, {"text/uri-list", "file:///tmp/a"}},
        {{"text/uri-list", "https://x.example/"}}}},
      {"x-special/gnome-copied-files",
       "copy\nfile:///tmp/a\nfile:///tmp/b",
       "public.file-url",
       {"application/x-ruvo-file-list", "text/uri-list"},
       {{{"application/x-ruvo-file-list", "file:///tmp/a"}, {"text/uri-list", "file:///tmp/a"}},
        {{"application/x-ruvo-file-list", "file:///tmp/b"}, {"text/uri-list", "file:///tmp/b"}}}},
      {"application/x-thing",
       std::string("a\0b", 3),
       "dev.ruvo.mime.6170706c69636174696f6e2f782d7468696e67",
       {"application/x-thing"},
       {{{"application/x-thing", std::string("a\0b", 3)}}}},
  };
  for (const auto& c : cases) {
    offer(c.target, c.data, c.type);
    EXPECT_EQ(cb().Formats(), c.formats) << c.target;
    // An empty list asks for whatever formats are there, so this also checks that reading agrees
    // with the listing above.
    auto got = cb().ReadData({});
    ASSERT_TRUE(got.ok()) << c.target << ": " << got.error().Message();
    ASSERT_EQ(got->Items().size(), c.items.size()) << c.target;
    for (size_t i = 0; i < c.items.size(); i++) {
      const tr::Item& item = got->Items()[i];
      std::vector<tr::Format> want;
      for (const auto& [f, v] : c.items[i]) {
        // The formats are collected while the values are compared, then checked as a list, so a
        // surplus format or a wrong order fails too.
        want.push_back(f);
        auto b = item.Read(f);
        ASSERT_TRUE(b.ok()) << c.target << " item " << i << " " << f;
        EXPECT_EQ(text(*b), v) << c.target << " item " << i << " " << f;
      }
      EXPECT_EQ(item.Formats(), want) << c.target << " item " << i;
    }
    // Contents that lack the asked format are an error of their own kind, unlike an empty
    // clipboard, which reads as empty data.
    auto missing = cb().ReadData({"image/png"});
    ASSERT_FALSE(missing.ok()) << c.target;
    EXPECT_TRUE(base::Is(missing.error(), tr::ErrUnavailable())) << c.target;
  }
}

TEST_F(Clipboard, AnotherApplicationsTIFFReadsAsPNG) {
  // A 2x1 TIFF made by GdkPixbuf, which reads it back too.
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 1);
  gdk_pixbuf_fill(pb, 0xff000000);
  gchar* buf = nullptr;
  gsize n = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &n, "tiff", nullptr, nullptr));
  g_object_unref(pb);
  offer("image/tiff", std::string(buf, n), "public.tiff");
  g_free(buf);
  // TIFF is listed as PNG, so a reader asks for the format that it will really get.
  EXPECT_EQ(cb().Formats(), (std::vector<tr::Format>{"image/png"}));
  // The eight bytes that start a PNG file. Comparing them shows that a conversion took place,
  // without fixing the encoder's output.
  const std::string sig = "\x89PNG\r\n\x1a\n";
  EXPECT_EQ(text(cb().ReadImage()).substr(0, 8), sig);
  auto got = cb().ReadData({"image/png"});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(text(*got->Read("image/png")).substr(0, 8), sig);

  // Bytes that are no image fail the whole read.
  offer("image/tiff", "not a tiff", "public.tiff");
  // ReadData reports the failed conversion, while ReadImage has no error to return and gives no
  // bytes.
  auto bad = cb().ReadData({"image/png"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "ruvo: cannot convert clipboard image");
  EXPECT_TRUE(cb().ReadImage().empty());
}

// A picture another program offers only as JPEG (or another image type)
// is read as PNG too; bytes that are no picture give nothing.
TEST_F(Clipboard, AnotherApplicationsJPEGAloneReadsAsPNG) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 2);
  // Pure green. The picture has no alpha channel, so the last byte of the colour does not count.
  gdk_pixbuf_fill(pb, 0x00ff0000);
  gchar* buf = nullptr;
  gsize n = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &n, "jpeg", nullptr, nullptr));
  g_object_unref(pb);
  const std::string jpegType = "dev.ruvo.mime.696d6167652f6a706567";  // image/jpeg
  offer("image/jpeg", std::string(buf, n), jpegType);
  g_free(buf);
  // Goes through the last resort in ReadImage: neither PNG nor TIFF is offered, so the first
  // listed type that maps to an image format is converted.
  const std::string png = text(cb().ReadImage());
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  // The picture belongs to the loader, as do the pixels read below, so the loader is given up only
  // after the checks.
  GdkPixbuf* got = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(got), 4);
  EXPECT_EQ(gdk_pixbuf_get_height(got), 2);
  const guchar* px = gdk_pixbuf_get_pixels(got);
  // JPEG is lossy, so the colour is checked within bounds: little red and blue, almost full green.
  EXPECT_LT(px[0], 16);
  EXPECT_GT(px[1], 240);
  EXPECT_LT(px[2], 16);
  g_object_unref(loader);

  // The same target and type as before with bytes that do not decode; offer stops the first xclip,
  // so the good picture is gone by now.
  offer("image/jpeg", "no picture", jpegType);
  EXPECT_TRUE(cb().ReadImage().empty());
  // Text is not a picture.
  offer("text/plain", "words", "public.utf8-plain-text");
  EXPECT_TRUE(cb().ReadImage().empty());
}

TEST_F(Clipboard, AnotherWriterEndsOurContents) {
  int released = 0;
  ASSERT_FALSE(cb().WriteData(tr::TextData("ours"), false, [&] { released++; }));
  offer("text/html", "<p>theirs</p>", "public.html");
  // Nothing called so far compares change counts: offer polls AvailableFormats, which just lists
  // types. The release therefore comes from the provider being told that it is finished.
  EXPECT_EQ(released, 1);
  EXPECT_EQ(cb().Formats(), (std::vector<tr::Format>{"text/html"}));
  EXPECT_EQ(cb().ReadHTML(), "<p>theirs</p>");
  // Close leaves another application's contents alone.
  cb().Close();
  EXPECT_EQ(cb().ReadHTML(), "<p>theirs</p>");
  EXPECT_EQ(released, 1);
}

TEST_F(Clipboard, RepresentationsUpTo64MiB) {
  // Exactly 67108864 bytes, the largest size that a read accepts.
  std::string exact(kMaxClipboardRepresentation, 'x');
  offer("application/octet-stream", exact, "dev.ruvo.mime.6170706c69636174696f6e2f6f637465742d73747265616d");
  auto got = cb().ReadData({"application/octet-stream"});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Read("application/octet-stream")->size(), kMaxClipboardRepresentation);

  // One byte more crosses the limit. The other target gives it a type of its own, so the two
  // offers cannot be mistaken for each other.
  exact.push_back('y');
  offer("application/x-big", exact, "dev.ruvo.mime.6170706c69636174696f6e2f782d626967");
  auto big = cb().ReadData({"application/x-big"});
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().Message(), "ruvo: clipboard representation exceeds 64 MiB");
}

TEST_F(Clipboard, FlushKeepsContentsAndCloseEmptiesLazyOnes) {
  int made = 0, released = 0;
  // Each call builds a fresh payload, and they share one counter, so made shows how often bytes
  // were produced over the whole test.
  auto lazy = [&] {
    return tr::NewData({tr::NewItem({tr::Lazy("text/plain", [&]() -> base::Result<tr::Bytes> {
      made++;
      return bytes("kept");
    })})});
  };
  ASSERT_FALSE(cb().WriteData(lazy(), false, [&] { released++; }));
  ASSERT_FALSE(cb().Flush());
  EXPECT_EQ(made, 1);
  // Flush lets go of the payload, as the clipboard now holds stored bytes and needs no producer.
  EXPECT_EQ(released, 1);
  // Nothing is left to take back after a flush, so the text can still be read and the producer is
  // not asked again.
  cb().Close();
  EXPECT_EQ(xclip({"-o", "-t", "UTF8_STRING"}).out, "kept");
  EXPECT_EQ(made, 1);

  // Lazy contents cannot outlive the process: Close takes them away.
  ASSERT_FALSE(cb().WriteData(lazy(), false, [&] { released++; }));
  cb().Close();
  EXPECT_EQ(released, 2);
  // xclip fails when nobody serves the selection. The unchanged counter below shows that Close
  // dropped the payload without making its bytes.
  EXPECT_NE(xclip({"-o", "-t", "UTF8_STRING"}).status, 0);
  EXPECT_EQ(made, 1);
}

TEST_F(Clipboard, EmptyPayloadClearsAndReleasesAtOnce) {
  cb().WriteText("before");
  int released = 0;
  ASSERT_FALSE(cb().WriteData(tr::Data{}, false, [&] { released++; }));
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(cb().AvailableFormats().empty());
  EXPECT_NE(xclip({"-o", "-t", "UTF8_STRING"}).status, 0);
  // No formats are listed, so the read ends early with empty data and without an error.
  auto got = cb().ReadData({});
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
  // Empty text still declares its type.
  cb().WriteText("");
  EXPECT_EQ(cb().AvailableFormats(), (std::vector<std::string>{"public.utf8-plain-text"}));
  // The target is served with zero bytes, which xclip counts as success, unlike the cleared
  // clipboard above.
  EXPECT_EQ(xclip({"-o", "-t", "UTF8_STRING"}).status, 0);
}

TEST_F(Clipboard, ImagesMustDecode) {
  // Refused before the clipboard is touched, since the bytes are decoded first.
  EXPECT_EQ(cb().WriteImage(bytes("no image")).Message(), "ruvo: invalid image data");
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1, 1);
  gchar* buf = nullptr;
  gsize n = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &n, "png", nullptr, nullptr));
  g_object_unref(pb);
  std::string png(buf, n);
  g_free(buf);
  ASSERT_FALSE(cb().WriteImage(bytes(png)));
  // Equal to the last byte: the picture is checked by decoding but passed on as given, both to
  // xclip and to our own read.
  EXPECT_EQ(xclip({"-o", "-t", "image/png"}).out, png);
  EXPECT_EQ(text(cb().ReadImage()), png);
}

}  // namespace
}  // namespace ruvo::darwin

namespace ruvo::darwin {
namespace {

// Flushed contents reach the clipboard manager, so they outlive this
// process; lazy contents are made for it then; concealed ones stay here.
TEST_F(Clipboard, FlushedContentsGoToTheClipboardManagerUnlessConcealed) {
  // Takes the manager role before anything is written and keeps it until the test ends.
  Manager m;
  ASSERT_TRUE(m.Ok());
  cb().WriteText("survives the quit");
  ASSERT_FALSE(cb().Flush());
  // Read without waiting: the request must be answered by the time Flush returns, or the process
  // could quit before the copy is made.
  EXPECT_EQ(m.Saves(), 1);
  EXPECT_EQ(m.Saved(), "survives the quit");

  int made = 0;
  ASSERT_FALSE(cb().WriteData(tr::NewData({tr::NewItem({tr::Lazy("text/plain", [&]() -> base::Result<tr::Bytes> {
                                made++;
                                return bytes("made on flush");
                              })})}),
                              false, nullptr));
  // A write by itself asks nothing of the manager and makes no bytes; both happen at the flush.
  EXPECT_EQ(m.Saves(), 1);
  EXPECT_EQ(made, 0);
  ASSERT_FALSE(cb().Flush());
  // Made once for the flush, and the manager's copy is served from those same bytes.
  EXPECT_EQ(made, 1);
  EXPECT_EQ(m.Saves(), 2);
  EXPECT_EQ(m.Saved(), "made on flush");

  // A password is for this machine's applications while we run, never for
  // a manager's history.
  ASSERT_FALSE(cb().WriteData(tr::NewData({tr::NewItem({tr::Lazy("text/plain", [&]() -> base::Result<tr::Bytes> {
                                return bytes("hunter2");
                              })})}),
                              true, nullptr));
  ASSERT_FALSE(cb().Flush());
  // Still 2, so the concealed flush did not ask the manager. The text was stored all the same, as
  // xclip can read it while this process runs.
  EXPECT_EQ(m.Saves(), 2);
  EXPECT_EQ(xclip({"-o", "-t", "UTF8_STRING"}).out, "hunter2");
}

}  // namespace
}  // namespace ruvo::darwin
