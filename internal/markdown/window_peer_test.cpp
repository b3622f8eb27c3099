// Selectable Markdown in a real toolkit window on Xvfb: this program, with
// NADRO_MARKDOWN_WINDOW set, shows two rendered documents under one
// Selecting; this process drives it with xdotool, reads the clipboard with
// xclip and the window through libatspi. The window reports the links it is
// asked to open on standard output. With NADRO_SCREENSHOT_DIR set the window
// is saved there as PNG.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "internal/markdown/selectable.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "ruvo/application.h"
#include "ruvo/ui/window.h"
#include "ruvo/window.h"
#include "testing/atspi/atspi.h"
#include "testing/darwin/backend.h"
#include "testing/display/display.h"
#include "testing/display/until.h"
#include "testing/temp_dir.h"

// Xlib last: its macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

namespace nadro::markdown {
namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

const char* kNotes = R"(# Release notes

Plain paragraph with `code` inside.

[Open the site](https://example.com/doc)

- first item
- second item

| Name | Value |
|------|------:|
| a    | 1     |

```sh
echo hi
```
)";

struct markdownApp {
  Selecting sel;
  std::vector<SelectRow> rows;

  markdownApp() {
    rows.push_back({"notes", std::make_shared<const Doc>(ParseWith(kNotes, true))});
    rows.push_back({"second", std::make_shared<const Doc>(ParseWith("Second document.", true))});
    sel.Scrolls = true;
  }
  void view(ui::Context& c) {
    const theme::Theme& th = theme::Lookup(std::getenv("NADRO_MARKDOWN_THEME") ? std::getenv("NADRO_MARKDOWN_THEME")
                                                                               : "nadro");
    c.SetTheme(&th.UI());
    sel.Begin(c, [](const std::string& url) { say("open " + url); }, rows);
    ui::Element s = ui::Scroll(c).Fill().Background(th.BgDeep).TrackScroll(&sel.Scroll());
    sel.Surface(s);
    s.Children([&] {
      ui::Column(c).Padding({16}).Gap(24).Children([&] {
        float w = sel.Width(640) - 32;
        for (const SelectRow& r : rows) {
          Options o;
          o.Key = r.Key;
          o.Width = w;
          o.Style = r.Key == "notes" ? ChatStyle(th) : PreviewStyle(th);
          sel.Options(o);
          Render(c, *r.Doc, o);
        }
      });
    });
    sel.End(c);
  }
};

// The window's side; runs only in the child process, until killed.
TEST(MarkdownWindowApp, Run) {
  if (!std::getenv("NADRO_MARKDOWN_WINDOW")) GTEST_SKIP() << "the window side of MarkdownWindow";
  testkit::TempDir dir{"markdown-window"};
  ruvo::resetWindowsForTest();
  ruvo::AppServices s;
  s.exitProcess = [](int) {};
  ruvo::installWindows(s);
  testkit::darwin::Backend be;
  ruvo::MainLoop loop{[&]() -> ruvo::platform::Backend& { return be; }};
  ruvo::Application app(loop, base::RealClock(), std::move(s));
  app.SetName("Nadro");
  app.SetPath("userData", dir.path().string());
  ruvo::setCurrentApp(&app);
  ASSERT_FALSE(theme::RegisterFonts());
  markdownApp a;
  auto view = ui::View([&a](ui::Context& c) { a.view(c); });
  ruvo::WindowOptions o;
  o.Title = "markdown window";
  o.Width = 640, o.Height = 600;
  o.X = 20, o.Y = 40;
  o.Content = std::make_shared<ui::WindowContent>(*view);
  ruvo::WindowPtr w;
  app.WhenReady([&] {
    w = ruvo::NewWindow(o);
    loop.post([] { say("ready"); });
  });
  EXPECT_FALSE(app.Run());
}

// ---- the user's side ----

std::string xdo(const std::string& args) {
  int rc = testkit::display::Shared().Run("xdotool " + args);
  return rc == 0 ? "" : "xdotool " + args + " failed";
}

class MarkdownWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    gchar* argv[] = {exe, const_cast<gchar*>("--gtest_filter=MarkdownWindowApp.Run"), nullptr};
    gchar** envp = g_environ_setenv(g_get_environ(), "NADRO_MARKDOWN_WINDOW", "1", TRUE);
    envp = g_environ_unsetenv(envp, "NO_AT_BRIDGE");
    int out = -1;
    GError* err = nullptr;
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, envp, G_SPAWN_DEFAULT, nullptr, nullptr, &pid, nullptr, &out,
                                         nullptr, &err))
        << (err ? err->message : "");
    g_strfreev(envp);
    appFd = out;
    fcntl(appFd, F_SETFL, fcntl(appFd, F_GETFL) | O_NONBLOCK);
    ASSERT_TRUE(until([&] { return seen("ready"); })) << "the window never started";
    ASSERT_TRUE(testkit::atspi::Init());
    x = XOpenDisplay(testkit::display::Shared().Display().c_str());
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(until([&] { return (xid = findWindow()) != 0; })) << "no window";
    ASSERT_EQ(xdo("windowfocus --sync " + std::to_string(xid)), "");
  }
  void TearDown() override {
    if (x) XCloseDisplay(x);
    if (pid > 0) {
      kill(pid, SIGTERM);
      g_spawn_close_pid(pid);
    }
    if (appFd >= 0) close(appFd);
  }

  void readLines() {
    char buf[4096];
    ssize_t n;
    while ((n = read(appFd, buf, sizeof buf)) > 0) pending.append(buf, size_t(n));
    if (n == 0) ended = true;
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      lines.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
  }
  bool until(const std::function<bool()>& done, int ms = testkit::display::kEventuallyMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      readLines();
      if (done()) return true;
      if (ended) break;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(5000);
    }
    readLines();
    return done();
  }
  bool seen(const std::string& s) { return std::find(lines.begin(), lines.end(), s) != lines.end(); }
  // The text of the last line that begins with the prefix.
  std::string last(const std::string& prefix) {
    readLines();
    for (size_t i = lines.size(); i-- > 0;)
      if (lines[i].rfind(prefix, 0) == 0) return lines[i].substr(prefix.size());
    return "";
  }

  unsigned long findWindow() {
    ::Window root = DefaultRootWindow(x), parent = 0, *kids = nullptr;
    unsigned n = 0;
    unsigned long found = 0;
    XSync(x, False);
    if (!XQueryTree(x, root, &root, &parent, &kids, &n)) return 0;
    for (unsigned i = 0; i < n && !found; i++) {
      char* name = nullptr;
      if (XFetchName(x, kids[i], &name) && name) {
        if (std::string("markdown window") == name) found = kids[i];
        XFree(name);
      }
    }
    if (kids) XFree(kids);
    return found;
  }
  XRectangle frame() {
    XSync(x, False);
    XWindowAttributes a{};
    XGetWindowAttributes(x, xid, &a);
    int ox = 0, oy = 0;
    ::Window child = 0;
    XTranslateCoordinates(x, xid, DefaultRootWindow(x), 0, 0, &ox, &oy, &child);
    return {short(ox), short(oy), uint16_t(a.width), uint16_t(a.height)};
  }
  void shoot(const std::string& shot) {
    const char* dir = std::getenv("NADRO_SCREENSHOT_DIR");
    if (!dir) return;
    XRectangle f = frame();
    XImage* im = XGetImage(x, xid, 0, 0, f.width, f.height, AllPlanes, ZPixmap);
    if (!im) return;
    cairo_surface_t* cs = cairo_image_surface_create(CAIRO_FORMAT_RGB24, f.width, f.height);
    cairo_surface_flush(cs);
    uint8_t* d = cairo_image_surface_get_data(cs);
    int stride = cairo_image_surface_get_stride(cs);
    for (int y = 0; y < f.height; y++)
      for (int i = 0; i < f.width; i++) {
        uint32_t p = uint32_t(XGetPixel(im, i, y));
        std::memcpy(d + y * stride + i * 4, &p, 4);
      }
    cairo_surface_mark_dirty(cs);
    cairo_surface_write_to_png(cs, (std::string(dir) + "/markdown-" + shot + ".png").c_str());
    cairo_surface_destroy(cs);
    XDestroyImage(im);
  }

  std::vector<std::string> named(AtspiRole role) {
    std::vector<std::string> out;
    for (const auto& a : testkit::atspi::All(pid, testkit::atspi::OfRole(role)))
      out.push_back(testkit::atspi::Name(a.get()));
    return out;
  }
  bool has(AtspiRole role, const std::string& want) {
    return bool(testkit::atspi::First(pid, testkit::atspi::Named(want, role)));
  }
  // The screen box of the object named want, once it is there.
  AtspiRect extents(const std::string& want) {
    testkit::atspi::Box b;
    until([&] { return (b = testkit::atspi::Extents(testkit::atspi::First(pid, testkit::atspi::Named(want)).get())).found(); });
    return AtspiRect{b.x, b.y, b.w, b.h};
  }
  static std::string at(int px, int py) { return std::to_string(px) + " " + std::to_string(py); }
  std::string clipboard() {
    return testkit::display::Shared().Output("timeout 10 xclip -o -selection clipboard 2>/dev/null");
  }

  GPid pid = 0;
  int appFd = -1;
  std::string pending;
  std::vector<std::string> lines;
  bool ended = false;
  Display* x = nullptr;
  unsigned long xid = 0;
};

TEST_F(MarkdownWindow, SelectAllCopiesJoinedUnitsLinksOpenAndCodeCopies) {
  // Screen readers find the code block's buttons by name.
  EXPECT_TRUE(until([&] { return has(ATSPI_ROLE_PUSH_BUTTON, "Copy code"); })) << "no Copy code button";
  EXPECT_TRUE(has(ATSPI_ROLE_PUSH_BUTTON, "Wrap code"));

  // Focus the surface with a click on plain text, then select all and copy.
  AtspiRect para = extents("Release notes");
  ASSERT_GT(para.width, 0) << "the text never reached the bus";
  ASSERT_EQ(xdo("mousemove " + at(para.x + 4, para.y + para.height / 2) + " click 1"), "");
  ASSERT_EQ(xdo("key ctrl+a"), "");
  ASSERT_EQ(xdo("key ctrl+c"), "");
  const std::string thin = "\u2009";
  std::string want = "Release notes\n\nPlain paragraph with " + thin + "code" + thin +
                     " inside.\n\nOpen the site\n\nfirst item\n\nsecond item\n\nName\tValue\na\t1\n\necho "
                     "hi\n\nSecond document.";
  EXPECT_TRUE(until([&] { return clipboard() == want; })) << clipboard();
  shoot("all");

  // A click on the link reaches the window's link callback.
  ASSERT_EQ(xdo("key Escape"), "");
  AtspiRect link = extents("Open the site");
  ASSERT_GT(link.width, 0);
  ASSERT_EQ(xdo("mousemove " + at(link.x + 6, link.y + link.height / 2) + " click 1"), "");
  EXPECT_TRUE(until([&] { return seen("open https://example.com/doc"); })) << last("open ");

  // "Copy code" writes the block's code to the desktop clipboard.
  AtspiRect copy = extents("Copy code");
  ASSERT_GT(copy.width, 0);
  ASSERT_EQ(xdo("mousemove " + at(copy.x + copy.width / 2, copy.y + copy.height / 2) + " click 1"), "");
  EXPECT_TRUE(until([&] { return clipboard() == "echo hi"; })) << clipboard();
}

}  // namespace
}  // namespace nadro::markdown
