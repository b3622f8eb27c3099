// The plain pane in a real WebKitGTK view on Xvfb: a video named with a
// space and "#" plays through its player page (muted, since sound needs a
// gesture), a PDF's first page draws, and a page cannot leave for a file or
// open a window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "internal/webview/pane.h"
#include "testing/display/display.h"
#include "testing/display/until.h"
#include "testing/temp_dir.h"

namespace nadro::webview {
namespace {

const bool kSoftware = [] {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  return true;
}();

// The string result of a script in the page's main world; "" on errors.
std::string eval(WebKitWebView* v, const std::string& script) {
  struct out {
    bool done = false;
    std::string text;
  } o;
  webkit_web_view_evaluate_javascript(
      v, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer d) {
        auto* o = static_cast<out*>(d);
        JSCValue* r = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
        if (r && jsc_value_is_string(r)) {
          char* s = jsc_value_to_string(r);
          o->text = s;
          g_free(s);
        }
        if (r) g_object_unref(r);
        o->done = true;
      },
      &o);
  testkit::display::Until([&] { return o.done; });
  return o.text;
}

// How many pixels of the view's visible part are pure enough red.
int redPixels(WebKitWebView* v) {
  struct out {
    bool done = false;
    int red = -1;
  } o;
  webkit_web_view_get_snapshot(
      v, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer d) {
        auto* o = static_cast<out*>(d);
        cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
        if (s) {
          cairo_surface_flush(s);
          int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
          int stride = cairo_image_surface_get_stride(s);
          const unsigned char* px = cairo_image_surface_get_data(s);
          o->red = 0;
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
              const unsigned char* p = px + y * stride + x * 4;  // B, G, R, A
              if (p[2] > 200 && p[1] < 60 && p[0] < 60) ++o->red;
            }
          cairo_surface_destroy(s);
        }
        o->done = true;
      },
      &o);
  testkit::display::Until([&] { return o.done; });
  return o.red;
}

// A one-page PDF whose page holds a large red square.
std::string redSquarePDF() {
  std::string content = "1 0 0 rg 50 300 400 400 re f\n";
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 800] /Contents 4 0 R /Resources << >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

class PaneOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display = new testkit::display::Session();
    if (display->Ok()) gtk_init(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    delete display;
    display = nullptr;
  }
  void SetUp() override {
    if (!display->Ok()) GTEST_SKIP() << "Xvfb is missing";
    auto p = Pane::New({0x20, 0x20, 0x20, 0xff}, [this](const std::string& u) { opened.push_back(u); });
    ASSERT_TRUE(p.ok()) << p.error().Message();
    pane = std::move(*p);
    win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 600, 500);
    gtk_window_move(GTK_WINDOW(win), 0, 0);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(pane->Widget()));
    gtk_widget_show_all(win);
  }
  void TearDown() override {
    pane.reset();
    if (win) gtk_widget_destroy(win);
  }
  WebKitWebView* view() { return WEBKIT_WEB_VIEW(pane->Widget()); }

  static testkit::display::Session* display;
  testkit::TempDir dir{"nadro-pane"};
  std::unique_ptr<Pane> pane;
  GtkWidget* win = nullptr;
  std::vector<std::string> opened;
};
testkit::display::Session* PaneOnX::display = nullptr;

TEST_F(PaneOnX, VideoPlaysMutedFromItsPlayerPage) {
  struct Case {
    const char* name;
    const char* codecs;
    const char* decoder;  // the GStreamer plugin the clip needs
  } cases[] = {
      {"a b#1.webm", "-c:v libvpx-vp9 -deadline realtime -c:a libopus", "libgstvpx.so"},
      {"a b#1.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac", "libgstlibav.so"},
  };
  int ran = 0;
  for (const Case& c : cases) {
    if (!g_file_test((std::string("/usr/lib/x86_64-linux-gnu/gstreamer-1.0/") + c.decoder).c_str(),
                     G_FILE_TEST_EXISTS))
      continue;  // this system cannot decode the clip
    ++ran;
    std::string video = dir.path().string() + "/" + c.name;
    std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                      "sine=frequency=440 -t 4 " + std::string(c.codecs) + " -shortest '" + video + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << c.name;
    std::string want = c.name;
    want.replace(want.find(' '), 1, "%20");
    want.replace(want.find('#'), 1, "%23");
    pane->LoadVideo(video);
    // The previous clip's page answers until this one's has loaded.
    // Sound needs the user's gesture: the page plays again, muted. The
    // engine lets playback start before it knows the clip has sound, and
    // pauses it once it does; on a loaded machine that can be after a few
    // tenths of a second, so playing with sound is a passing state and only
    // muted playback (or an error) ends the wait.
    std::string state;
    bool played = testkit::display::Until([&] {
      state = eval(view(), "(() => { const v = document.getElementById('v');"
                           " if (!v) return 'no video';"
                           " if (v.getAttribute('src') !== '" + want + "') return 'another page';"
                           " if (v.error) return 'error ' + v.error.code;"
                           " return v.currentTime > 0.2 && (!v.paused || v.ended) ? (v.muted ? 'muted' : 'sound') :"
                           " 'waiting: paused ' + v.paused + ', muted ' + v.muted + ', ready ' + v.readyState +"
                           " ', time ' + v.currentTime; })()");
      return state == "muted" || state.starts_with("error");
    });
    EXPECT_TRUE(played) << c.name << ": " << state;
    EXPECT_EQ(state, "muted") << c.name;
  }
  EXPECT_GT(ran, 0) << "no video decoder";
}

TEST_F(PaneOnX, PDFFirstPageDraws) {
  std::string pdf = dir.path().string() + "/doc.pdf";
  { std::ofstream(pdf, std::ios::binary) << redSquarePDF(); }
  pane->LoadFile(pdf);
  int red = 0;
  EXPECT_TRUE(testkit::display::Until([&] {
    red = redPixels(view());
    return red > 2000;
  })) << "red pixels: " << red;
}

TEST_F(PaneOnX, FilePageCannotLeave) {
  std::string start = dir.path().string() + "/start.html";
  { std::ofstream(dir.path().string() + "/secret.html") << "<title>secret</title>"; }
  { std::ofstream(start) << "<title>start</title><script>"
                            "setTimeout(() => { window.open('https://example.com/w'); location.href = 'secret.html'; },"
                            " 0);</script>"; }
  pane->LoadFile(start);
  ASSERT_TRUE(testkit::display::Until([&] { return pane->Cancelled() >= 1; })) << pane->Cancelled();
  EXPECT_EQ(eval(view(), "document.title"), "start");
  EXPECT_TRUE(opened.empty());
}

TEST_F(PaneOnX, ClickedLinksOpenOutside) {
  // Two links filling the pane's halves: a web address and a file.
  std::string page = dir.path().string() + "/links.html";
  { std::ofstream(page) << "<style>body{margin:0} a{display:block;height:250px}</style>"
                           "<a href=\"https://example.com/doc\">web</a><a href=\"links.html#again\">self</a>"
                           "<a href=\"file:///etc/hostname\">file</a>"
                           "<script>addEventListener('click', () => { document.title = 'clicked ' + (++n); });"
                           "let n = 0; document.title = 'ready';</script>"; }
  pane->LoadFile(page);
  ASSERT_TRUE(testkit::display::Until([&] { return eval(view(), "document.title") == "ready"; }));
  ASSERT_EQ(display->Run("xdotool mousemove 100 100 click 1"), 0);
  ASSERT_TRUE(testkit::display::Until([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/doc"});
  EXPECT_EQ(eval(view(), "document.title"), "clicked 1");
}

// When the page's process ends the pane loads its page again (twice for one
// load, so a page that always brings its process down is not loaded for
// ever), whether the page is a file or a document.
TEST_F(PaneOnX, PageComesBackWhenItsProcessEnds) {
  const std::string page = "<title>page</title><script>document.title = 'ready';</script>";
  const std::string file = dir.path().string() + "/page.html";
  { std::ofstream(file) << page; }
  for (bool asFile : {true, false}) {
    SCOPED_TRACE(asFile ? "a file" : "a document");
    if (asFile)
      pane->LoadFile(file);
    else
      pane->LoadHTML(page);
    ASSERT_TRUE(testkit::display::Until([&] { return eval(view(), "document.title") == "ready"; }));
    for (int end = 1; end <= 3; end++) {
      SCOPED_TRACE("end " + std::to_string(end));
      eval(view(), "document.title = 'seen'");
      ASSERT_EQ(eval(view(), "document.title"), "seen");
      webkit_web_view_terminate_web_process(view());
      std::string title;
      bool back = testkit::display::Until([&] { return (title = eval(view(), "document.title")) == "ready"; },
                                          end <= 2 ? testkit::display::kEventuallyMs : 3000);
      EXPECT_EQ(back, end <= 2) << title;
    }
  }
}

TEST_F(PaneOnX, SameBackgroundSetOnce) {
  int before = pane->BackgroundChanges();
  pane->SetBackground({1, 2, 3, 255});
  pane->SetBackground({1, 2, 3, 255});
  EXPECT_EQ(pane->BackgroundChanges(), before + 1);
  pane->SetBackground({1, 2, 4, 255});
  EXPECT_EQ(pane->BackgroundChanges(), before + 2);
}

}  // namespace
}  // namespace nadro::webview
