// Web pages embedded in a window's native content on Xvfb with WebKitGTK:
// where a placement puts the page, at what scale, clipped, rounded and
// under which covers, as the X server shows it; presses, Tab and keys the
// page leaves reaching the content as surface events; stacking and hiding.
#include "ruvo/internal/darwin/page_handler_test.h"
#include "ruvo/internal/darwin/window_fixture_test.h"
#include "ruvo/internal/darwin/x_pixels_test.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <webkit2/webkit2.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "compat/webkit/webkit.h"
#include "testing/darwin/xdnd_source.h"
#include "testing/temp_dir.h"

namespace ruvo::darwin {
namespace {

using namespace testwin;
using Kind = rp::SurfaceEventKind;

// WebKit's web process draws without GPU compositing on Xvfb.
constexpr uint32_t kGreen = 0x00c800, kRed = 0xff0000, kBlue = 0x0000ff;

// A 400 by 300 page: its left half red, its right half blue, two inputs
// at the bottom.
std::string HalvesPage() {
  return "<html><body style='margin:0;overflow:hidden'>"
         "<div style='position:absolute;left:0;top:0;width:200px;height:300px;background:#ff0000'></div>"
         "<div style='position:absolute;left:200px;top:0;width:200px;height:300px;background:#0000ff'></div>"
         "<input id=a style='position:absolute;left:5px;top:280px;width:40px'>"
         "<input id=b style='position:absolute;left:60px;top:280px;width:40px'>"
         "</body></html>";
}
std::string SolidPage(const char* colour) {
  return std::string("<html><body style='margin:0;background:") + colour + "'></body></html>";
}

struct probe {
  int x, y;
  uint32_t colour;
};
const rp::RectF kFrame{20, 30, 200, 150};
// One placement of the page (clip, layout size, radii, covers) and what
// the X server shows at some window points.
struct placementRow {
  const char* name;
  rp::RectF frame, clip;
  double width, height;
  std::array<double, 4> radii;
  std::vector<rp::RectF> covers;
  std::vector<probe> probes;
};

class EmbeddedOnX : public WindowsOnX {
 protected:
  void SetUp() override {
    WindowsOnX::SetUp();
    if (IsSkipped()) return;
    rp::WindowOptions o = SurfaceWindow(320, 240);
    o.X = 100, o.Y = 100;
    w = open(p, o);
    w->Focus();
    ASSERT_TRUE(pump([&] { return w->IsFocused(); })) << "the window did not take the keyboard";
    std::vector<uint8_t> green(size_t(320) * 240 * 4);
    for (size_t i = 0; i < green.size(); i += 4) green[i] = 0, green[i + 1] = 0xc8, green[i + 2] = 0, green[i + 3] = 255;
    p.surface->PresentPixels(green.data(), green.size(), 320 * 4, 320, 240);
    xid = compat::appkit::WindowXID(reinterpret_cast<id>(w->Handle()));
    ASSERT_TRUE(pump([&] { return PixelAt(xid, 5, 5) == kGreen; })) << "the surface shows no frame";
  }
  // A web view of the window with the page loaded.
  std::shared_ptr<rp::WebView> page(testkit::platform::RecordingWindowHandler& h, const std::string& html) {
    auto r = p.surface->NewWebView(rp::WindowOptions{}, &h);
    EXPECT_TRUE(r.ok());
    (*r)->LoadHTML(html, "");
    // Starting WebKit's web process takes seconds on a loaded machine.
    EXPECT_TRUE(pump([&] { return std::count(h.calls.begin(), h.calls.end(), "LoadFinished") > 0; }))
        << "the page did not load";
    return *r;
  }
  rp::WebViewPlacement at(std::shared_ptr<rp::WebView> v, rp::RectF frame) {
    rp::WebViewPlacement pl;
    pl.WebView = std::move(v);
    pl.Frame = pl.Clip = frame;
    return pl;
  }
  // Places the page at (20, 30, 200, 150) with a cover at (150, 40, 60, 50)
  // and waits until the page shows around the cut-out cover.
  void placeUnderCover(std::shared_ptr<rp::WebView> v) {
    rp::WebViewPlacement pl = at(std::move(v), {20, 30, 200, 150});
    pl.Covers = {{150, 40, 60, 50}};
    p.surface->PlaceWebViews({pl});
    ASSERT_TRUE(shows(60, 100, kRed)) << "the page is not shown";
    ASSERT_TRUE(shows(180, 60, kGreen)) << "the cover is not cut out of the page";
  }
  // Waits until the X server shows the colour at a window point.
  bool shows(int x, int y, uint32_t colour, int ms = 10000) {
    return pump([&] { return PixelAt(xid, x, y) == colour; }, ms);
  }
  std::vector<rp::SurfaceEvent> of(Kind k) const {
    std::vector<rp::SurfaceEvent> out;
    for (const auto& e : p.rec.surfaceEvents)
      if (e.Kind == k) out.push_back(e);
    return out;
  }
  // The events of a kind once one came: a key the page leaves comes back
  // from the web process, which a loaded machine can hold past the events'
  // settling.
  std::vector<rp::SurfaceEvent> awaited(Kind k) {
    pump([&] { return !of(k).empty(); });
    return of(k);
  }
  std::string script(rp::WebView& v, const std::string& body) {
    std::string out;
    bool done = false;
    v.CallAsyncFunction(body, [&](std::string r, base::Error) {
      out = r;
      done = true;
    });
    pump([&] { return done; });
    return out;
  }
  window* host() { return nativeWindow(w.get()); }
  // A page made outside the framework (as a web preview's is), loaded,
  // adopted as a native view and embedded by EmbedView.
  std::shared_ptr<rp::WebView> outsidePage(const std::string& html) {
    outside = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
    bool loaded = false;
    g_signal_connect(outside, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                       if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                     }),
                     &loaded);
    webkit_web_view_load_html(outside, html.c_str(), nullptr);
    EXPECT_TRUE(pump([&] { return loaded; })) << "the page did not load";
    g_signal_handlers_disconnect_by_data(outside, &loaded);
    adopted = compat::webkit::AdoptWebView(outside);
    EXPECT_NE(adopted, nullptr);
    auto* vs = dynamic_cast<rp::ViewSurface*>(p.surface);
    EXPECT_NE(vs, nullptr);
    auto r = vs->EmbedView(reinterpret_cast<rp::NativeHandle>(adopted));
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : nullptr;
  }
  // A script's result in the outside page, as text.
  std::string outsideScript(const std::string& js) {
    struct answer {
      bool done = false;
      std::string text;
    } a;
    webkit_web_view_evaluate_javascript(
        outside, js.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer d) {
          auto* a = static_cast<answer*>(d);
          if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr)) {
            char* t = jsc_value_to_string(v);
            a->text = t ? t : "";
            g_free(t);
            g_object_unref(v);
          }
          a->done = true;
        },
        &a);
    pump([&] { return a.done; });
    return a.text;
  }
  void TearDown() override {
    WindowsOnX::TearDown();
    if (adopted) release(adopted);
    if (outside) {
      gtk_widget_destroy(GTK_WIDGET(outside));
      g_object_unref(outside);
    }
  }
  void checkRows(std::shared_ptr<rp::WebView> v, const std::vector<placementRow>& rows);

  Painter& p = painter();
  std::shared_ptr<rp::Window> w;
  unsigned long xid = 0;
  std::deque<testkit::platform::RecordingWindowHandler> handlers;
  WebKitWebView* outside = nullptr;
  id adopted = nullptr;
};


// Places the page by each row and looks at the probes on the X server.
void EmbeddedOnX::checkRows(std::shared_ptr<rp::WebView> v, const std::vector<placementRow>& rows) {
  for (const placementRow& r : rows) {
    SCOPED_TRACE(r.name);
    rp::WebViewPlacement pl = at(v, r.frame);
    pl.Clip = r.clip;
    pl.Width = r.width, pl.Height = r.height;
    pl.Radii = r.radii;
    pl.Covers = r.covers;
    p.surface->PlaceWebViews({pl});
    for (const probe& pr : r.probes)
      EXPECT_TRUE(shows(pr.x, pr.y, pr.colour))
          << "at (" << pr.x << ", " << pr.y << ") " << std::hex << PixelAt(xid, pr.x, pr.y) << " not " << pr.colour;
    SaveWindow(xid, 320, 240, std::string("embedded-") + r.name);
  }
}

// Where a placement puts the page and at what size it lays it out: a
// layout size scales the page into its frame.
TEST_F(EmbeddedOnX, PlacementPositionsAndScalesThePage) {
  auto v = page(handlers.emplace_back(), HalvesPage());
  checkRows(v, {
      // Laid out at the frame's size: the red half fills all 200 points.
      {"unscaled", kFrame, kFrame, 0, 0, {}, {}, {{25, 35, kRed}, {190, 100, kRed}, {215, 175, kRed}, {10, 10, kGreen}}},
      // Laid out at 400 by 300 in a 200 by 150 frame: half size, both halves.
      {"half size", kFrame, kFrame, 400, 300, {}, {}, {{30, 100, kRed}, {110, 100, kRed}, {130, 100, kBlue}, {215, 100, kBlue}, {230, 100, kGreen}}},
      // Moved: the frame's new place.
      {"moved", {60, 70, 200, 150}, {60, 70, 200, 150}, 400, 300, {}, {}, {{50, 100, kGreen}, {65, 75, kRed}, {255, 215, kBlue}}},
  });
}

// Covers and rounded corners let the content show through; a clip cuts
// the frame.
TEST_F(EmbeddedOnX, CoversClipsAndCornersCutThePage) {
  auto v = page(handlers.emplace_back(), HalvesPage());
  checkRows(v, {
      // The content draws over a cover: its own colour shows there.
      {"covered", kFrame, kFrame, 400, 300, {}, {{100, 60, 50, 40}}, {{120, 80, kGreen}, {90, 80, kRed}, {160, 80, kBlue}}},
      // Only the clip's part of the frame shows.
      {"clipped", kFrame, {20, 30, 150, 100}, 400, 300, {}, {}, {{160, 100, kBlue}, {180, 100, kGreen}, {100, 140, kGreen}}},
      // Radii in layout units (40 is 20 points here) on the top corners only.
      {"top corners", kFrame, kFrame, 400, 300, {40, 40, 0, 0}, {}, {{22, 32, kGreen}, {217, 32, kGreen}, {22, 177, kRed}, {217, 177, kBlue}, {40, 50, kRed}}},
      // Unequal radii: a 60-unit corner cuts deeper than a 10-unit one.
      {"unequal corners", kFrame, kFrame, 400, 300, {60, 10, 0, 0}, {}, {{25, 35, kGreen}, {216, 34, kBlue}}},
      // Neither cut nor covered again: the whole page shows once more.
      {"whole again", kFrame, kFrame, 400, 300, {}, {}, {{115, 80, kRed}, {21, 31, kRed}, {218, 31, kBlue}, {218, 178, kBlue}}},
  });
}

// A press in the page is told to the content (kind 31, at its surface
// point, with its button) and is not the surface's own.
TEST_F(EmbeddedOnX, PressesInThePageReachTheContent) {
  auto v = page(handlers.emplace_back(), HalvesPage());
  p.surface->PlaceWebViews({at(v, {20, 30, 200, 150})});
  ASSERT_TRUE(shows(60, 100, kRed));
  p.rec.surfaceEvents.clear();
  xdo("mousemove 160 200 click 1");  // window point (60, 100): the page
  xdo("mousemove 160 200 click 3");
  auto presses = of(Kind::WebViewPress);
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[0].X, 60);
  EXPECT_EQ(presses[0].Y, 100);
  EXPECT_EQ(presses[0].Button, 0);
  EXPECT_EQ(presses[1].Button, 1);
  EXPECT_TRUE(of(Kind::PointerPress).empty());
}

// A press in a cover is the surface's own, not the page's; beside the
// cover the page has it.
TEST_F(EmbeddedOnX, APressInACoverIsTheSurfaces) {
  auto v = page(handlers.emplace_back(), HalvesPage());
  ASSERT_NO_FATAL_FAILURE(placeUnderCover(v));
  p.rec.surfaceEvents.clear();
  xdo("mousemove 280 160 click 1");  // (180, 60): the cover
  EXPECT_TRUE(of(Kind::WebViewPress).empty());
  auto own = of(Kind::PointerPress);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].X, 180);
  EXPECT_EQ(own[0].Y, 60);
  p.rec.surfaceEvents.clear();
  xdo("mousemove 280 220 click 1");  // (180, 120): the page below the cover
  auto presses = of(Kind::WebViewPress);
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].X, 180);
  EXPECT_EQ(presses[0].Y, 120);
  EXPECT_TRUE(of(Kind::PointerPress).empty());
}

// Files another X client drops on the page are the page's (its web view
// hands them over once); dropped in a cover they are the surface's.
TEST_F(EmbeddedOnX, FilesDroppedOnThePageAreItsOwnOutsideCovers) {
  testkit::TempDir dir{"ruvo-embedded-drop"};
  std::string a = dir.path().string() + "/a b.txt";
  std::ofstream(a) << "a";
  std::string uris = "file://" + dir.path().string() + "/a%20b.txt\r\nfile://elsewhere.example/etc/hostname\r\n";
  auto v = page(handlers.emplace_back(), HalvesPage());
  ASSERT_NO_FATAL_FAILURE(placeUnderCover(v));
  p.surface->SetDropFormats({transfer::FileList});
  std::vector<std::string> surfaceFiles;
  p.onEvent = [&](const rp::SurfaceEvent& e) {
    if (e.Kind == Kind::DataDragOver) {
      e.Drag->Operation = transfer::OpCopy;
      e.Drag->Formats = {transfer::FileList};
    }
    if (e.Kind == Kind::DataDrop)
      if (auto f = e.Drag->Data.Files(); f.ok()) surfaceFiles = *f;
  };
  testkit::darwin::XdndSource src(testkit::display::Shared().Display(), {{"text/uri-list", uris}});
  ASSERT_TRUE(src.Ok());
  auto [ox, oy] = src.Origin(xid);
  // Drags on their own thread while this one turns the loop.
  auto drag = [&](int x, int y) {
    testkit::darwin::XdndSource::Result r;
    std::atomic<bool> done = false;
    std::thread t([&] {
      r = src.Drag(xid, {{ox + x + 10, oy + y + 10}, {ox + x, oy + y}});
      done = true;
    });
    pump([&] { return done.load(); });
    t.join();
    return r;
  };
  auto r = drag(180, 60);  // the cover
  EXPECT_TRUE(r.accepted && r.finished);
  EXPECT_TRUE(pump([&] { return !surfaceFiles.empty(); }));
  EXPECT_EQ(surfaceFiles, std::vector<std::string>{a});
  EXPECT_TRUE(v->DroppedFiles().empty()) << "a drop in a cover is not the page's";
  surfaceFiles.clear();
  r = drag(100, 100);  // the page
  EXPECT_TRUE(r.accepted && r.finished);
  EXPECT_EQ(v->DroppedFiles(), std::vector<std::string>{a});
  EXPECT_TRUE(v->DroppedFiles().empty()) << "the files are handed over once";
  EXPECT_TRUE(surfaceFiles.empty()) << "a drop on the page is not the surface's";
}

// Keyboard focus goes into the page at its start and leaves it by Tab as
// kind 32; a key the page ignores comes back as kind 33 (Escape as key 2)
// and not as the surface's own key; Tab never does.
TEST_F(EmbeddedOnX, FocusMovesThroughThePage) {
  auto v = page(handlers.emplace_back(), HalvesPage());
  p.surface->PlaceWebViews({at(v, {20, 30, 200, 150})});
  ASSERT_TRUE(shows(60, 100, kRed));
  xdo("mousemove 300 320");  // over the surface, out of the page
  p.rec.surfaceEvents.clear();

  v->TabInto(false);
  EXPECT_TRUE(pump([&] { return script(*v, "return document.activeElement.id") == "a"; }))
      << "forwards enters at the first element";
  xdo("key Tab");
  EXPECT_EQ(script(*v, "return document.activeElement.id"), "b");
  EXPECT_TRUE(of(Kind::WebViewTabOut).empty());
  xdo("key Tab");
  auto outs = awaited(Kind::WebViewTabOut);
  ASSERT_EQ(outs.size(), 1u) << "Tab past the last element leaves the page";
  EXPECT_EQ(outs[0].Key, rp::keys::Tab);
  EXPECT_EQ(outs[0].Mods, 0u);
  EXPECT_EQ(outs[0].WebView, v);
  EXPECT_EQ(sendID(host()->win, "firstResponder"), host()->surface->view);

  v->Focus();
  p.rec.surfaceEvents.clear();
  xdo("key Escape");
  auto left = awaited(Kind::WebViewUnhandledKey);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Key, rp::keys::Escape);
  EXPECT_EQ(left[0].WebView, v);
  EXPECT_TRUE(of(Kind::KeyDown).empty()) << "the surface did not have the keys";
}

// A page made outside the framework (a web preview's) takes the keyboard
// when its field is clicked, and the content hears of the press as of a
// framework page's (kind 31 at its surface point); the keyboard moved in
// by the content (Focus, Tab into the view) is no press. Typed text lands
// in the field and not on the surface; keys the page leaves come back to
// the content as kind 33 and Tab past its last element leaves it as kind
// 32, as a framework page's do. A press on the surface takes the keyboard
// back.
TEST_F(EmbeddedOnX, AClickedOutsidePageTakesTypedKeys) {
  auto v = outsidePage(
      "<html><body style='margin:0;background:#ff0000'>"
      "<input id=a style='position:absolute;left:10px;top:10px;width:120px;height:24px'></body></html>");
  ASSERT_TRUE(v);
  p.surface->PlaceWebViews({at(v, {20, 30, 200, 150})});
  ASSERT_TRUE(shows(150, 150, kRed)) << "the page is not shown";
  auto field = [&] { return outsideScript("document.getElementById('a').value"); };
  struct row {
    const char* keys;
    Kind kind;  // what the content hears, or Frame for nothing
    rp::Key key;
    rp::Modifiers mods;
  };
  for (const row& r : std::initializer_list<row>{
           {"key Escape", Kind::WebViewUnhandledKey, rp::keys::Escape, 0},
           {"key ctrl+k", Kind::WebViewUnhandledKey, rp::keys::A + 10, rp::ModCommand},  // an app chord
           {"key Tab", Kind::WebViewTabOut, rp::keys::Tab, 0},
       }) {
    SCOPED_TRACE(r.keys);
    send(host()->win, "makeFirstResponder:", host()->surface->view);
    p.rec.surfaceEvents.clear();
    xdo("mousemove 170 152 click 1");  // window point (70, 52): the field
    ASSERT_TRUE(pump([&] { return outsideScript("document.activeElement.id") == "a"; })) << "the field has no focus";
    auto presses = of(Kind::WebViewPress);
    ASSERT_EQ(presses.size(), 1u) << "the content did not hear of the press in the page";
    EXPECT_EQ(presses[0].X, 70);
    EXPECT_EQ(presses[0].Y, 52);
    EXPECT_EQ(presses[0].Button, 0);
    EXPECT_TRUE(of(Kind::PointerPress).empty());
    outsideScript("document.getElementById('a').value = ''");
    p.rec.surfaceEvents.clear();
    xdo("type --delay 20 'hi there'");
    EXPECT_TRUE(pump([&] { return field() == "hi there"; })) << "typed: '" << field() << "'";
    EXPECT_TRUE(of(Kind::KeyDown).empty()) << "the surface heard the page's keys";
    EXPECT_TRUE(of(Kind::TextInsert).empty()) << "the surface took the page's text";
    xdo(r.keys);
    auto heard = awaited(r.kind);
    ASSERT_EQ(heard.size(), 1u) << "the content did not hear the key the page left";
    EXPECT_EQ(heard[0].Key, r.key);
    EXPECT_EQ(heard[0].Mods, r.mods);
    EXPECT_EQ(heard[0].WebView, v);
    EXPECT_TRUE(of(Kind::KeyDown).empty());
  }

  // A press on the surface beside the page: its keys are the surface's.
  p.rec.surfaceEvents.clear();
  xdo("mousemove 110 110 click 1");  // window point (10, 10)
  EXPECT_EQ(sendID(host()->win, "firstResponder"), host()->surface->view);
  xdo("key x");
  EXPECT_EQ(of(Kind::KeyDown).size(), 1u) << "the surface did not get its key back";
  EXPECT_EQ(field(), "hi there");

  // The content moving the keyboard in, the pointer over the page.
  xdo("mousemove 170 152");
  window* embedded = host()->webViews.back();
  for (bool tab : {false, true}) {
    SCOPED_TRACE(tab ? "tab into" : "focus");
    send(host()->win, "makeFirstResponder:", host()->surface->view);
    p.rec.surfaceEvents.clear();
    if (tab)
      v->TabInto(false);
    else
      v->Focus();
    EXPECT_TRUE(pump([&] { return embedded->hasKeyboard(); })) << "the page did not take the keyboard";
    EXPECT_TRUE(of(Kind::WebViewPress).empty()) << "a move of the content's was told as a press";
  }

  // The content taking the keyboard back (its focus moved off the page):
  // the next key is the surface's, and the page's field keeps its text.
  p.rec.surfaceEvents.clear();
  dynamic_cast<rp::KeyboardSurface&>(*p.surface).TakeKeyboard();
  EXPECT_EQ(sendID(host()->win, "firstResponder"), host()->surface->view);
  EXPECT_FALSE(embedded->hasKeyboard());
  xdo("key y");
  EXPECT_EQ(of(Kind::KeyDown).size(), 1u) << "the surface did not get its key back";
  EXPECT_EQ(field(), "hi there");
  // With the keyboard already the surface's, nothing changes.
  dynamic_cast<rp::KeyboardSurface&>(*p.surface).TakeKeyboard();
  EXPECT_EQ(sendID(host()->win, "firstResponder"), host()->surface->view);
}

// The placement order is the stacking order: views made C, B, A and placed
// A, B, C show C on top; placed C, B, A they show A. A focused view left
// out of a placement is hidden and the surface takes the keyboard.
TEST_F(EmbeddedOnX, StackingFollowsThePlacementsAndHidingTakesFocus) {
  auto c = page(handlers.emplace_back(), SolidPage("#0000ff"));
  auto b = page(handlers.emplace_back(), SolidPage("#00ff00"));
  auto a = page(handlers.emplace_back(), SolidPage("#ff0000"));
  rp::RectF f{40, 40, 120, 100};
  p.surface->PlaceWebViews({at(a, f), at(b, f), at(c, f)});
  EXPECT_TRUE(shows(100, 90, kBlue));
  auto clipOrder = [&] {
    std::vector<id> out;
    for (id sub : arrayItems(sendID(host()->view, "subviews")))
      if (sub != host()->surface->view) out.push_back(sub);
    return out;
  };
  std::vector<id> first = clipOrder();
  p.surface->PlaceWebViews({at(a, f), at(b, f), at(c, f)});
  EXPECT_EQ(clipOrder(), first) << "the same order moves nothing";
  EXPECT_EQ(arrayItems(sendID(host()->view, "subviews")).back(), host()->surface->view) << "the surface stays on top";
  p.surface->PlaceWebViews({at(c, f), at(b, f), at(a, f)});
  EXPECT_TRUE(shows(100, 90, kRed));
  SaveWindow(xid, 320, 240, "embedded-stacked");

  a->Focus();
  ASSERT_TRUE(pump([&] { return nativeWindow(w.get())->webViews.back()->hasKeyboard(); }));
  p.surface->PlaceWebViews({at(c, f)});
  EXPECT_EQ(sendID(host()->win, "firstResponder"), host()->surface->view);
  EXPECT_TRUE(shows(100, 90, kBlue));
  p.surface->PlaceWebViews({});
  EXPECT_TRUE(shows(100, 90, kGreen)) << "an unplaced view is hidden";
  p.surface->PlaceWebViews({at(a, f)});
  EXPECT_TRUE(shows(100, 90, kRed)) << "placed again, it shows its page again";
}

// Closing: a closed view leaves the placements and its page goes; an
// outside view taken from its pane is put back by the next placement; the
// host's teardown closes its views.
TEST_F(EmbeddedOnX, ClosingViewsAndTheirHost) {
  auto one = page(handlers.emplace_back(), SolidPage("#ff0000"));
  auto two = page(handlers.emplace_back(), SolidPage("#0000ff"));
  p.surface->PlaceWebViews({at(one, {20, 20, 100, 100}), at(two, {140, 20, 100, 100})});
  ASSERT_TRUE(shows(60, 60, kRed));
  ASSERT_TRUE(shows(180, 60, kBlue));
  two->Close();
  EXPECT_TRUE(shows(180, 60, kGreen));
  EXPECT_EQ(host()->webViews.size(), 1u);
  EXPECT_EQ(host()->surface->placed.size(), 1u) << "the closed view's placement is dropped";
  EXPECT_EQ(two->URL(), "");
  two->Close();  // twice is harmless

  id outside = sendTyped<id, NSRect>(sendID(reinterpret_cast<id>(objcClass("NSView")), "alloc"), sel("initWithFrame:"),
                                     NSRect{{0, 0}, {10, 10}});
  auto* vs = dynamic_cast<rp::ViewSurface*>(p.surface);
  ASSERT_NE(vs, nullptr);
  auto embedded = vs->EmbedView(reinterpret_cast<rp::NativeHandle>(outside));
  ASSERT_TRUE(embedded.ok());
  p.surface->PlaceWebViews({at(*embedded, {0, 0, 50, 50})});
  id pane = sendID(outside, "superview");
  ASSERT_NE(pane, nullptr);
  send(outside, "removeFromSuperview");
  p.surface->PlaceWebViews({at(*embedded, {0, 0, 50, 50})});
  EXPECT_EQ(sendID(outside, "superview"), pane) << "an outside view taken away is put back";

  window* h = host();
  ASSERT_EQ(h->webViews.size(), 2u);
  w->Close();
  pump([&] { return h->closed; });
  EXPECT_TRUE(h->webViews.empty());
  EXPECT_EQ(one->URL(), "");
  EXPECT_EQ(sendID(outside, "superview"), nullptr) << "the outside view left the closed window";
  release(outside);
}

// Backwards, focus enters the page at its last element and Shift+Tab
// past the first leaves it with Shift (kind 32, Mods 1); entered again
// (forwards), the page is at its first element and keeps the keys.
TEST_F(EmbeddedOnX, FocusEntersAtTheEndBackwards) {
  auto v = page(handlers.emplace_back(), HalvesPage());
  p.surface->PlaceWebViews({at(v, {20, 30, 200, 150})});
  ASSERT_TRUE(shows(60, 100, kRed));
  xdo("mousemove 300 320");
  p.rec.surfaceEvents.clear();
  v->TabInto(true);
  EXPECT_TRUE(pump([&] { return script(*v, "return document.activeElement.id") == "b"; }))
      << "backwards enters at the last element";
  xdo("key shift+Tab");
  xdo("key shift+Tab");
  auto outs = awaited(Kind::WebViewTabOut);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0].Mods, rp::ModShift);
  // Entered again, the page keeps the keys it uses.
  v->TabInto(false);
  EXPECT_TRUE(pump([&] { return script(*v, "return document.activeElement.id") == "a"; }))
      << "entered again, forwards is at the first element";
  xdo("key x");
  EXPECT_EQ(script(*v, "return document.getElementById('a').value"), "x");
  EXPECT_TRUE(of(Kind::WebViewUnhandledKey).empty());
}

}  // namespace
}  // namespace ruvo::darwin
