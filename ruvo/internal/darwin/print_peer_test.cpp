// Page operations on real pages under Xvfb: a snapshot is a PNG of the
// visible page, printing to PDF gives a PDF of the asked paper size and
// leaves no temporary file, a window closed during a print answers once,
// a page without a document prints nothing, the print panel opens for
// Print, the inspector opens only for windows made with developer tools,
// muting reaches WebKit, and the process id is the page's web process.
#include <dirent.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>

#include "compat/appkit/appkit.h"
#include "compat/webkit/webkit.h"
#include "ruvo/internal/darwin/page_handler_test.h"
#include "ruvo/internal/darwin/window_fixture_test.h"
#include "testing/temp_dir.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace ruvo::darwin {
namespace {

using namespace testwin;

// The PDF print files (ruvo-*.pdf) in the temporary folder. The folder is
// left as it is: GLib keeps the first one it saw for the process.
std::set<std::string> PrintFiles() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = t && *t ? t : "/tmp";
  std::set<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.rfind("ruvo-", 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".pdf") == 0) out.insert(n);
    }
    closedir(d);
  }
  return out;
}

class PageOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_FALSE(b.Init(&app, {}));
    h.folder = dir.path().string();
    // Temporary PDFs go to a folder of this test's own, so print tests
    // running beside it in other processes do not change what it counts.
    if (const char* t = std::getenv("TMPDIR")) oldTmp = t;
    std::filesystem::create_directory(dir.path() / "tmp");
    setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
    printFiles = PrintFiles();
    WriteFile(h.folder + "/index.html",
              "<html><head><title>Page</title></head><body style='margin:0;background:rgb(0,160,80)'>"
              "<p style='font-size:30px;color:#fff'>Printed page</p></body></html>");
  }
  void TearDown() override {
    for (auto& w : windows)
      if (!nativeWindow(w.get())->closed) w->Close();
    Until([] { return false; }, 100);
    if (oldTmp) setenv("TMPDIR", oldTmp->c_str(), 1);
    else unsetenv("TMPDIR");
  }
  std::shared_ptr<rp::Window> OpenPage(bool devTools = false, bool load = true) {
    rp::WindowOptions o;
    o.Title = "page";
    o.X = 60, o.Y = 60, o.Width = 320, o.Height = 240;
    o.UseContentSize = true;
    o.Closable = o.Resizable = o.Movable = true;
    o.Schemes = {"ruvo"};
    o.DevTools = devTools;
    auto r = b.NewWindow(o, &h);
    EXPECT_TRUE(r.ok());
    windows.push_back(*r);
    (*r)->Show();
    if (load) Load(**r);
    return *r;
  }
  void Load(rp::Window& w) {
    int before = h.loads;
    w.LoadURL("ruvo://localhost/index.html");
    EXPECT_TRUE(Until([&] { return h.loads > before; })) << "no page";
  }
  testkit::TempDir dir;
  std::set<std::string> printFiles;  // there before the test
  std::optional<std::string> oldTmp;
  PageHandler h;
  testkit::platform::DispatchHandler app{[] {}};
  testkit::darwin::Backend b;
  std::vector<std::shared_ptr<rp::Window>> windows;
};

// The snapshot is a PNG of the view's size showing the page's colour.
TEST_F(PageOperations, CapturePageIsAPNGOfTheVisiblePage) {
  auto w = OpenPage();
  Until([] { return false; }, 300);
  rp::Bytes png;
  base::Error err;
  bool done = false;
  w->CapturePage([&](rp::Bytes b, base::Error e) {
    png = std::move(b);
    err = e;
    done = true;
  });
  ASSERT_TRUE(Until([&] { return done; }));
  ASSERT_FALSE(err) << err.Message();
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  GdkPixbufLoader* l = gdk_pixbuf_loader_new();
  ASSERT_TRUE(gdk_pixbuf_loader_write(l, png.data(), png.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(l, nullptr));
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(l);
  ASSERT_TRUE(pb);
  EXPECT_EQ(gdk_pixbuf_get_width(pb), 320);
  EXPECT_EQ(gdk_pixbuf_get_height(pb), 240);
  const guchar* px = gdk_pixbuf_get_pixels(pb) + 200 * gdk_pixbuf_get_rowstride(pb) + 300 * gdk_pixbuf_get_n_channels(pb);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[1], 160);
  EXPECT_EQ(px[2], 80);
  if (const char* d = std::getenv("NADRO_SCREENSHOT_DIR")) gdk_pixbuf_save(pb, (std::string(d) + "/capture-page.png").c_str(), "png", nullptr, nullptr);
  g_object_unref(l);
}

// The page size of a PDF's first page ("width height" in points), empty
// when it has none.
std::string MediaBox(const rp::Bytes& b) {
  std::string pdf(b.begin(), b.end());
  std::smatch m;
  if (pdf.rfind("%PDF", 0) != 0 ||
      !std::regex_search(pdf, m, std::regex(R"(/MediaBox\s*\[\s*0\s+0\s+([0-9.]+)\s+([0-9.]+)\s*\])")))
    return "";
  return m[1].str() + " " + m[2].str();
}

// PDFs come back with the asked paper (landscape letter is 792 by 612
// points) and no temporary file stays; two runs started together each
// answer exactly once, each with its own PDF.
TEST_F(PageOperations, PrintToPDFGivesThePaperAskedForAndCleansUp) {
  auto w = OpenPage();
  struct Case {
    const char* what;
    rp::PDFOptions o;
    std::string box;
  } cases[] = {
      {"landscape letter", {true, 8.5, 11, 0.5, 0.5, 0.5, 0.5, true}, "792 612"},
      {"portrait letter", {false, 8.5, 11, 0, 0, 0, 0, false}, "612 792"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rp::Bytes out;
    base::Error err;
    int answers = 0;
    w->PrintToPDF(c.o, [&](rp::Bytes b, base::Error e) {
      out = std::move(b);
      err = e;
      answers++;
    });
    ASSERT_TRUE(Until([&] { return answers == 1; }));
    ASSERT_FALSE(err) << err.Message();
    std::string pdf(out.begin(), out.end());
    ASSERT_EQ(pdf.rfind("%PDF", 0), 0u);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(pdf, m, std::regex(R"(/MediaBox\s*\[\s*0\s+0\s+([0-9.]+)\s+([0-9.]+)\s*\])")));
    EXPECT_EQ(m[1].str() + " " + m[2].str(), c.box);
    Until([] { return false; }, 200);
    EXPECT_EQ(PrintFiles(), printFiles);
  }
  std::vector<int> answers(2);
  std::vector<std::string> boxes(2), errors(2);
  for (int i = 0; i < 2; i++)
    w->PrintToPDF(cases[i].o, [&, i](rp::Bytes b, base::Error e) {
      answers[i]++;
      boxes[i] = MediaBox(b);
      if (e) errors[i] = e.Message();
    });
  ASSERT_TRUE(Until([&] { return answers[0] && answers[1]; }));
  Until([] { return false; }, 500);
  EXPECT_EQ(answers, (std::vector<int>{1, 1}));
  EXPECT_EQ(errors, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(boxes, (std::vector<std::string>{cases[0].box, cases[1].box}));
  EXPECT_EQ(PrintFiles(), printFiles);
}

// A window closed while its PDF runs answers exactly once, with the
// window's error, and its temporary file still goes; so does a second run
// still waiting for the first.
TEST_F(PageOperations, ClosingDuringAPrintAnswersOnce) {
  for (int runs : {1, 2}) {
    SCOPED_TRACE(std::to_string(runs) + " runs");
    auto w = OpenPage();
    std::vector<int> answers(static_cast<size_t>(runs));
    std::vector<std::string> errors(static_cast<size_t>(runs));
    for (int i = 0; i < runs; i++)
      w->PrintToPDF({false, 8.5, 11, 0, 0, 0, 0, false}, [&, i](rp::Bytes, base::Error e) {
        answers[size_t(i)]++;
        if (e) errors[size_t(i)] = e.Message();
      });
    w->Close();
    ASSERT_TRUE(Until([&] { return std::count(answers.begin(), answers.end(), 1) == runs; }));
    Until([&] { return PrintFiles() == printFiles; });
    Until([] { return false; }, 500);
    EXPECT_EQ(answers, std::vector<int>(size_t(runs), 1));
    EXPECT_EQ(errors, std::vector<std::string>(size_t(runs), "ruvo: window has been destroyed"));
    EXPECT_EQ(PrintFiles(), printFiles);
  }
}

// A page without a document (a window that never loaded one, or a page
// whose web process died) prints nothing: its run answers once with the
// failure and leaves no file. Loaded again, it prints.
TEST_F(PageOperations, APageWithoutADocumentFailsToPrint) {
  struct Case {
    const char* name;
    bool loaded, killed;
  } cases[] = {
      {"never loaded", false, false},
      {"its web process killed", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = OpenPage(false, c.loaded);
    if (c.killed) {
      ASSERT_TRUE(Until([&] { return w->ProcessID() != 0; }));
      ASSERT_EQ(::kill(pid_t(w->ProcessID()), SIGKILL), 0);
      ASSERT_TRUE(Until([&] { return w->ProcessID() == 0; })) << "the web process never went";
    }
    auto print = [&](int& answers, rp::Bytes& pdf, std::string& err) {
      w->PrintToPDF({false, 8.5, 11, 0, 0, 0, 0, false}, [&](rp::Bytes b, base::Error e) {
        answers++;
        pdf = std::move(b);
        if (e) err = e.Message();
      });
    };
    int answers = 0;
    rp::Bytes pdf;
    std::string err;
    print(answers, pdf, err);
    ASSERT_TRUE(Until([&] { return answers > 0; }));
    Until([] { return false; }, 300);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(err, "ruvo: printing to PDF failed");
    EXPECT_EQ(PrintFiles(), printFiles);

    Load(*w);
    int again = 0;
    err.clear();
    print(again, pdf, err);
    ASSERT_TRUE(Until([&] { return again > 0; }));
    EXPECT_EQ(err, "");
    EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + std::min<size_t>(pdf.size(), 5)), "%PDF-");
    w->Close();
  }
}

// Print shows the system's print panel (closed here by cancelling it).
TEST_F(PageOperations, PrintOpensThePrintPanel) {
  auto w = OpenPage();
  bool seen = false;
  g_timeout_add(200, [](gpointer d) -> gboolean {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
      if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
        *static_cast<bool*>(d) = true;
        if (const char* dir = std::getenv("NADRO_SCREENSHOT_DIR")) {
          GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(l->data));
          int w = gdk_window_get_width(g), h = gdk_window_get_height(g);
          if (GdkPixbuf* pb = gdk_pixbuf_get_from_window(g, 0, 0, w, h)) {
            gdk_pixbuf_save(pb, (std::string(dir) + "/print-panel.png").c_str(), "png", nullptr, nullptr);
            g_object_unref(pb);
          }
        }
        gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CANCEL);
      }
    g_list_free(all);
    return *static_cast<bool*>(d) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }, &seen);
  w->Print();
  EXPECT_TRUE(seen);
}

// The inspector opens and closes for a window made with developer tools;
// without them the operations do nothing.
TEST_F(PageOperations, DevToolsOnlyWithTheOption) {
  auto plain = OpenPage(false);
  plain->OpenDevTools();
  Until([] { return false; }, 500);
  EXPECT_FALSE(plain->IsDevToolsOpened());
  auto dev = OpenPage(true);
  EXPECT_FALSE(dev->IsDevToolsOpened());
  dev->OpenDevTools();
  ASSERT_TRUE(Until([&] { return dev->IsDevToolsOpened(); }));
  dev->CloseDevTools();
  EXPECT_TRUE(Until([&] { return !dev->IsDevToolsOpened(); }));
}

// Muting is WebKit's page muting, read back from WebKit.
TEST_F(PageOperations, MutingReachesWebKit) {
  auto w = OpenPage();
  auto* view = static_cast<WebKitWebView*>(
      compat::webkit::WebViewWidget(reinterpret_cast<id>(w->WebViewHandle())));
  ASSERT_TRUE(view);
  EXPECT_FALSE(w->IsAudioMuted());
  w->SetAudioMuted(true);
  EXPECT_TRUE(webkit_web_view_get_is_muted(view));
  EXPECT_TRUE(w->IsAudioMuted());
  w->SetAudioMuted(false);
  EXPECT_FALSE(webkit_web_view_get_is_muted(view));
  EXPECT_FALSE(w->IsAudioMuted());
}

// The process id a page reports is its web process, this process's child.
TEST_F(PageOperations, ProcessIDIsThePagesWebProcess) {
  auto w = OpenPage();
  auto parentOf = [](int64_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind("PPid:", 0) == 0) return int64_t(std::stoll(line.substr(5)));
    return int64_t{-1};
  };
  auto name = [](int64_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::string n;
    std::getline(f, n);
    return n;
  };
  ASSERT_TRUE(Until([&] { return w->ProcessID() != 0; }));
  int64_t first = w->ProcessID();
  EXPECT_EQ(parentOf(first), getpid());
  EXPECT_EQ(name(first).rfind("WebKitWebProces", 0), 0u) << name(first);
  EXPECT_EQ(w->GPUProcessID(), 0) << "WebKitGTK has no GPU process";
}

}  // namespace
}  // namespace ruvo::darwin
