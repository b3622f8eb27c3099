// The renderer over a real WebKitGTK page on Xvfb: formulas and diagrams
// come back as images of the laid-out size at the asked density, inked in
// the asked colour on a transparent ground; flowchart links written against
// their nodes join them as in Mermaid; the window follows a large
// result; hostile sources reach no outside address; a page that never
// answers, or a web process that dies, costs one job at most.
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "internal/webview/render.h"
#include "ruvo/darwin_app_for_test.h"
#include "ruvo/window_unlisted.h"
#include "testing/display/display.h"
#include "testing/display/until.h"
#include "testing/loopback.h"
#include "testing/temp_dir.h"

namespace nadro::webview {
namespace {

using ruvo::DarwinTestApp;
using ruvo::eventually;

struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // RGBA, straight alpha
  const uint8_t* at(int x, int y) const { return &px[(size_t(y) * size_t(w) + size_t(x)) * 4]; }
};

Image Decode(const std::vector<uint8_t>& png) {
  Image out;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return out;
  img.format = PNG_FORMAT_RGBA;
  out.px.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.px.data(), 0, nullptr)) return {};
  out.w = int(img.width);
  out.h = int(img.height);
  return out;
}

// Pixels near pure red and opaque.
int RedPixels(const Image& m) {
  int n = 0;
  for (int y = 0; y < m.h; y++)
    for (int x = 0; x < m.w; x++) {
      const uint8_t* p = m.at(x, y);
      if (p[0] > 180 && p[1] < 80 && p[2] < 80 && p[3] > 200) n++;
    }
  return n;
}

struct Answer {
  std::mutex mu;
  bool done = false;
  bool early = false;  // delivered before Render returned
  RenderResult r;
  base::Error e;
};

RenderRequest Math(std::string src, double scale = 2, std::string ink = "#ff0000") {
  RenderRequest q;
  q.Kind = "math";
  q.Source = std::move(src);
  q.Scale = scale;
  q.Ink = std::move(ink);
  return q;
}

RenderRequest Mermaid(std::string src) {
  RenderRequest q;
  q.Kind = "mermaid";
  q.Source = std::move(src);
  return q;
}

class RendererOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  }

  // Runs body off the main thread with a renderer made on it.
  void withRenderer(Renderer::Options o, const std::function<void(DarwinTestApp&, std::shared_ptr<Renderer>)>& body) {
    DarwinTestApp x(dir.path().string());
    x.runOff([&] {
      std::shared_ptr<Renderer> r;
      std::string err;
      x.loop.onMain([&] {
        auto made = Renderer::New(o);
        if (made.ok()) r = *made;
        else err = made.error().Message();
      });
      ASSERT_TRUE(r) << err;
      body(x, r);
      x.loop.onMain([&] { r->Close(); });
      EXPECT_TRUE(eventually([] { return ruvo::UnlistedWindows().empty(); }));
    });
  }

  static std::shared_ptr<Answer> Ask(DarwinTestApp& x, const std::shared_ptr<Renderer>& r, const RenderRequest& q) {
    auto a = std::make_shared<Answer>();
    x.loop.onMain([&] {
      auto returned = std::make_shared<bool>(false);
      r->Render(q, [a, returned](RenderResult res, base::Error e) {
        std::lock_guard l(a->mu);
        a->done = true;
        a->early = !*returned;
        a->r = std::move(res);
        a->e = std::move(e);
      });
      *returned = true;
    });
    return a;
  }

  static bool Wait(const std::shared_ptr<Answer>& a, int ms = testkit::display::kEventuallyMs) {
    return eventually(
        [&] {
          std::lock_guard l(a->mu);
          return a->done;
        },
        ms);
  }

  // The answer to q, failing the test when none came or it is an error.
  static RenderResult Rendered_(DarwinTestApp& x, const std::shared_ptr<Renderer>& r, const RenderRequest& q) {
    auto a = Ask(x, r, q);
    EXPECT_TRUE(Wait(a)) << q.Source;
    std::lock_guard l(a->mu);
    EXPECT_FALSE(a->e) << q.Source << ": " << a->e.Message();
    return a->r;
  }

  testkit::TempDir dir{"nadro-render-x"};
};

TEST_F(RendererOnX, FormulasAreInkedOnTransparentAtTheAskedDensity) {
  withRenderer({}, [&](DarwinTestApp& x, std::shared_ptr<Renderer> r) {
    // Asked before the page has loaded: held, then rendered.
    RenderResult two = Rendered_(x, r, Math("x^2 + \\frac{a}{b}", 2));
    ASSERT_TRUE(two);
    EXPECT_TRUE(two->Error.empty()) << two->Error;
    ASSERT_TRUE(two->PNG && two->Bitmap);
    EXPECT_GT(x.loop.onMainValue([&] { return r->Warm(); }).count(), 0);
    Image m2 = Decode(*two->PNG);
    EXPECT_EQ(m2.w, int(std::ceil(2 * two->Width)));
    EXPECT_EQ(m2.h, int(std::ceil(2 * two->Height)));
    EXPECT_EQ(two->Width, std::ceil(two->Width));
    EXPECT_GT(RedPixels(m2), 20);
    EXPECT_EQ(m2.at(0, 0)[3], 0) << "the ground is transparent";
    ASSERT_TRUE(two->Box);
    const MathBox& b = *two->Box;
    EXPECT_GE(b.X, 0);
    EXPECT_GT(b.W, 0);
    EXPECT_LE(b.X + b.W, two->Width + 0.5);
    EXPECT_GE(b.Top, 0);
    EXPECT_LT(b.Top, b.Bottom);
    EXPECT_LE(b.Bottom, two->Height + 0.5);
    EXPECT_GE(b.Baseline, b.Top);
    EXPECT_LE(b.Baseline, b.Bottom);

    RenderResult one = Rendered_(x, r, Math("x^2 + \\frac{a}{b}", 1));
    ASSERT_TRUE(one && one->PNG);
    Image m1 = Decode(*one->PNG);
    EXPECT_EQ(one->Width, two->Width);
    EXPECT_EQ(one->Height, two->Height);
    EXPECT_EQ(m1.w, int(std::ceil(one->Width)));
    EXPECT_EQ(m1.h, int(std::ceil(one->Height)));
    EXPECT_GT(RedPixels(m1), 5);

    // Asked again: answered from the cache before Render returns.
    auto again = Ask(x, r, Math("x^2 + \\frac{a}{b}", 2));
    std::lock_guard l(again->mu);
    EXPECT_TRUE(again->done && again->early);
    ASSERT_TRUE(again->r);
    EXPECT_TRUE(again->r->Cached);
    EXPECT_EQ(again->r->PNG, two->PNG);

    // Bad TeX draws the typesetter's error text.
    RenderResult bad = Rendered_(x, r, Math("\\frac{1}{", 2));
    ASSERT_TRUE(bad);
    EXPECT_TRUE(bad->Error.empty()) << bad->Error;
    EXPECT_TRUE(bad->PNG && !bad->PNG->empty());
    EXPECT_TRUE(bad->Box);
  });
}

// The box the page reports lies inside the image, and for an inline
// formula holds the baseline, with and without depth and with ink only
// above the baseline: the views take anything else as no result, so none
// of these may give one.
TEST_F(RendererOnX, EveryFormulasBoxLiesInsideItsImage) {
  const std::vector<std::string> sources = {
      "x", "E = mc^2", "x^2", "g_y", "\\frac{a}{b}", "\\sum_{i=0}^{n} i", "\\overline{AB}", "{}^\\circ", "-",
      "\\frac{1}{",  // the typesetter's error text
  };
  withRenderer({}, [&](DarwinTestApp& x, std::shared_ptr<Renderer> r) {
    for (bool display : {false, true})
      for (const std::string& src : sources) {
        RenderRequest q = Math(src, 2);
        q.Display = display;
        const std::string name = src + (display ? " displayed" : " inline");
        RenderResult got = Rendered_(x, r, q);
        ASSERT_TRUE(got && got->Box) << name;
        const MathBox& b = *got->Box;
        EXPECT_GT(b.W, 0) << name;
        EXPECT_LT(b.Top, b.Bottom) << name;
        EXPECT_GE(b.X, 0) << name;
        EXPECT_LE(b.X + b.W, got->Width) << name;
        EXPECT_GE(b.Top, 0) << name;
        EXPECT_LE(b.Bottom, got->Height) << name;
        EXPECT_GE(b.Baseline, 0) << name;
        EXPECT_LE(b.Baseline, got->Height) << name;
        if (display) continue;
        EXPECT_GE(b.Baseline, b.Top) << name;
        EXPECT_LE(b.Baseline, b.Bottom) << name;
      }
  });
}

// The first job of a fresh page is measured with the typesetter's own
// faces, not a fallback's narrower widths: the same wide display formula
// asked again later (at another density, so not from the cache) has the same
// size and box.
TEST_F(RendererOnX, TheFirstJobIsMeasuredWithThePagesFonts) {
  withRenderer({}, [&](DarwinTestApp& x, std::shared_ptr<Renderer> r) {
    const std::string wide =
        "\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2} + \\int_0^1 \\frac{\\sqrt{x^2+1}}{1+e^{-x}}\\,dx + "
        "\\prod_{j=1}^{m} \\left(1 + \\frac{1}{j^2}\\right) + \\sum_{i=0}^{\\infty} \\frac{(-1)^i}{2i+1} + "
        "\\lim_{t \\to 0} \\frac{\\sin t}{t}";
    RenderRequest q = Math(wide, 2);
    q.Display = true;
    q.Size = 14.5;
    RenderRequest small = Math("E = mc^2", 2);
    small.Size = 14.5;
    auto before = Ask(x, r, small);  // loads the faces of plain formulas only
    RenderResult first = Rendered_(x, r, q);
    ASSERT_TRUE(first && first->Box) << (first ? first->Error : "no result");
    q.Scale = 1;
    RenderResult later = Rendered_(x, r, q);
    ASSERT_TRUE(later && later->Box);
    EXPECT_FALSE(later->Cached);
    EXPECT_EQ(first->Width, later->Width);
    EXPECT_EQ(first->Height, later->Height);
    EXPECT_EQ(first->Box->W, later->Box->W);
  });
}

TEST_F(RendererOnX, TheHiddenWindowIsNotTheApplicationsAndGoesAtQuit) {
  DarwinTestApp x(dir.path().string());
  std::shared_ptr<Renderer> r;
  ruvo::WindowPtr shown;
  bool quitAsked = false;
  x.runOff([&] {
    x.loop.onMain([&] {
      auto made = Renderer::New();
      ASSERT_TRUE(made.ok()) << made.error().Message();
      r = *made;
      x.app->OnWindowAllClosed([&] { quitAsked = true; });
    });
    ASSERT_TRUE(r);
    RenderResult f = Rendered_(x, r, Math("a+b"));
    ASSERT_TRUE(f && f->PNG);
    x.loop.onMain([&] {
      EXPECT_TRUE(ruvo::Windows().empty()) << "listed among the application's windows";
      EXPECT_EQ(ruvo::UnlistedWindows(), std::vector<ruvo::WindowPtr>{r->window()});
    });

    // The last listed window closing is the last window, the renderer's
    // notwithstanding; the renderer keeps working.
    ruvo::WindowOptions o;
    o.Title = "listed";
    o.Width = 200, o.Height = 100;
    shown = ruvo::NewWindow(o);
    ASSERT_TRUE(shown);
    x.loop.onMain([&] { EXPECT_EQ(ruvo::Windows(), std::vector<ruvo::WindowPtr>{shown}); });
    x.loop.onMain([&] { shown->Destroy(); });
    EXPECT_TRUE(eventually([&] { return x.loop.onMainValue([&] { return quitAsked; }); }));
    RenderResult g = Rendered_(x, r, Math("c+d"));
    EXPECT_TRUE(g && g->PNG);
  });
  // Quitting closed it, the renderer not being closed by anyone.
  ASSERT_TRUE(r && r->window());
  EXPECT_TRUE(r->window()->IsDestroyed());
  EXPECT_TRUE(ruvo::UnlistedWindows().empty());
  r.reset();
}

TEST_F(RendererOnX, DiagramsDrawOrReportTheirError) {
  withRenderer({}, [&](DarwinTestApp& x, std::shared_ptr<Renderer> r) {
    RenderResult d = Rendered_(x, r, Mermaid("graph TD\n  A[Start] --> B{Choice}\n  B --> C[One]\n  B --> D[Two]\n"));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->Error.empty()) << d->Error;
    ASSERT_TRUE(d->PNG);
    Image m = Decode(*d->PNG);
    EXPECT_EQ(m.w, int(std::ceil(2 * d->Width)));
    EXPECT_EQ(m.h, int(std::ceil(2 * d->Height)));
    EXPECT_GT(d->Height, 100);
    // The default palette's ground is opaque, with lines and labels on it.
    const uint8_t* ground = m.at(2, 2);
    EXPECT_EQ(ground[3], 255);
    int ink = 0;
    for (int y = 0; y < m.h; y += 2)
      for (int x = 0; x < m.w; x += 2) {
        const uint8_t* p = m.at(x, y);
        if (std::abs(p[0] - ground[0]) + std::abs(p[1] - ground[1]) + std::abs(p[2] - ground[2]) > 90) ink++;
      }
    EXPECT_GT(ink, 50);
    EXPECT_NE(d->SVG.find("<svg"), std::string::npos);
    EXPECT_NE(d->SVG.find("viewBox"), std::string::npos);
    EXPECT_NE(d->SVG.find("Start"), std::string::npos);
    EXPECT_FALSE(d->Box);

    RenderResult broken = Rendered_(x, r, Mermaid("this is not a diagram"));
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->Error.empty());
    EXPECT_FALSE(broken->PNG);
    auto [stored, hit] = r->Cached(Mermaid("this is not a diagram"));
    EXPECT_TRUE(hit);
  });
}

// The graph a diagram's SVG draws: its nodes as "id[label]" and its edges
// as "from -style-> to |label|" ("<" before the style for an arrow at the
// start, no ">" without one at the end), each list sorted, labels as the
// markup escapes them.
std::string DrawnGraph(const std::string& svg) {
  std::set<std::string> nodes, edges;
  static const std::regex node("<g class=\"node\" data-id=\"([^\"]*)\" data-label=\"([^\"]*)\"");
  static const std::regex edge(
      "<polyline class=\"edge\" data-from=\"([^\"]*)\" data-to=\"([^\"]*)\" data-style=\"([^\"]*)\" "
      "data-arrow-start=\"(\\w+)\" data-arrow-end=\"(\\w+)\"(?: data-label=\"([^\"]*)\")?");
  for (std::sregex_iterator it(svg.begin(), svg.end(), node), end; it != end; ++it)
    nodes.insert((*it)[1].str() + "[" + (*it)[2].str() + "]");
  for (std::sregex_iterator it(svg.begin(), svg.end(), edge), end; it != end; ++it) {
    const std::smatch& m = *it;
    std::string e = m[1].str() + " " + (m[4] == "true" ? "<" : "") + "-" + m[3].str() + "-" +
                    (m[5] == "true" ? ">" : "") + " " + m[2].str();
    if (m[6].matched) e += " |" + m[6].str() + "|";
    edges.insert(e);
  }
  std::string out;
  for (const std::string& n : nodes) out += (out.empty() ? "" : " ") + n;
  out += ";";
  for (const std::string& e : edges) out += " " + e;
  return out;
}

TEST_F(RendererOnX, FlowchartLinksWithoutSpacesJoinTheirNodes) {
  struct Case {
    std::string source, graph;
  };
  const std::vector<Case> cases = {
      {"graph TD\nLogin-->Check", "Check[Check] Login[Login]; Login -solid-> Check"},
      {"graph TD\nA---B", "A[A] B[B]; A -solid- B"},
      {"graph TD\nA-.->B", "A[A] B[B]; A -dotted-> B"},
      {"graph TD\nA==>B", "A[A] B[B]; A -thick-> B"},
      {"graph TD\nA<-->B", "A[A] B[B]; A <-solid-> B"},
      {"graph TD\nA--text-->B", "A[A] B[B]; A -solid-> B |text|"},
      {"graph TD\nA-- a-b -->B", "A[A] B[B]; A -solid-> B |a-b|"},
      {"graph TD\nA-. maybe .->B", "A[A] B[B]; A -dotted-> B |maybe|"},
      {"graph TD\nA==sure==>B", "A[A] B[B]; A -thick-> B |sure|"},
      {"graph TD\nA-->|x<y & z|B", "A[A] B[B]; A -solid-> B |x&lt;y &amp; z|"},
      {"graph TD\nA--> |t| B", "A[A] B[B]; A -solid-> B |t|"},
      {"graph TD\nA[x<y & z]-->B", "A[x&lt;y &amp; z] B[B]; A -solid-> B"},
      {"graph TD\nA&B-->C", "A[A] B[B] C[C]; A -solid-> C B -solid-> C"},
      {"graph TD\nA-->B-->C", "A[A] B[B] C[C]; A -solid-> B B -solid-> C"},
      // A '-' before any other character stays in the id, and links inside
      // labels are text.
      {"graph TD\nus-east-->us-west", "us-east[us-east] us-west[us-west]; us-east -solid-> us-west"},
      {"graph TD\nA[a-->b]-->B(c---d)", "A[a--&gt;b] B[c---d]; A -solid-> B"},
      {"graph TD\nA>flag-->x]==>B{{h-.->}}", "A[flag--&gt;x] B[h-.-&gt;]; A -thick-> B"},
      {"graph LR\n  A --> B", "A[A] B[B]; A -solid-> B"},
  };
  withRenderer({}, [&](DarwinTestApp& x, std::shared_ptr<Renderer> r) {
    for (const Case& tc : cases) {
      RenderResult d = Rendered_(x, r, Mermaid(tc.source));
      ASSERT_TRUE(d) << tc.source;
      EXPECT_TRUE(d->Error.empty()) << tc.source << ": " << d->Error;
      EXPECT_TRUE(d->PNG) << tc.source;
      EXPECT_EQ(DrawnGraph(d->SVG), tc.graph) << tc.source;
    }
  });
}

TEST_F(RendererOnX, TheWindowFollowsALargeResultAndShrinksBack) {
  withRenderer({}, [&](DarwinTestApp& x, std::shared_ptr<Renderer> r) {
    RenderResult wide = Rendered_(x, r, Math("\\rule{140em}{1em}", 1));
    ASSERT_TRUE(wide && wide->PNG) << (wide ? wide->Error : "");
    EXPECT_GT(wide->Width, 1800);
    auto size = x.loop.onMainValue([&] { return r->size(); });
    EXPECT_EQ(size.first, int64_t(wide->Width));
    Image m = Decode(*wide->PNG);
    ASSERT_EQ(m.w, int(wide->Width));
    // The rule reaches the image's far end: the capture was not cut at 480.
    int redAtEnd = 0;
    for (int y = 0; y < m.h; y++) {
      const uint8_t* p = m.at(m.w - 8, y);
      if (p[0] > 180 && p[1] < 80 && p[3] > 200) redAtEnd++;
    }
    EXPECT_GT(redAtEnd, 3);

    RenderResult small = Rendered_(x, r, Math("y", 1));
    ASSERT_TRUE(small && small->PNG);
    size = x.loop.onMainValue([&] { return r->size(); });
    EXPECT_EQ(size, (std::pair<int64_t, int64_t>{480, 240}));
  });
}

TEST_F(RendererOnX, HostileSourcesReachNoOutsideAddress) {
  testkit::LoopbackSocket server = testkit::BindLoopback(true);
  ASSERT_GE(server.fd, 0);
  std::string at = "http://127.0.0.1:" + std::to_string(server.port);
  withRenderer({}, [&](DarwinTestApp& x, std::shared_ptr<Renderer> r) {
    std::vector<RenderRequest> hostile = {
        Math("\\href{" + at + "/a}{x}"),
        Math("\\includegraphics{" + at + "/b.png}"),
        Math("\\url{" + at + "/c}"),
        Mermaid("graph TD\n  A[\"<img src=" + at + "/d onerror=alert(1)>\"] --> B[\"<script>fetch('" + at +
                "/e')</script>\"]\n  click A href \"" + at + "/f\"\n"),
    };
    for (const RenderRequest& q : hostile) {
      auto a = Ask(x, r, q);
      ASSERT_TRUE(Wait(a)) << q.Source;
      std::lock_guard l(a->mu);
      ASSERT_FALSE(a->e) << a->e.Message();
      if (q.Kind == "mermaid" && a->r->Error.empty()) { EXPECT_EQ(a->r->SVG.find("href=\"" + at), std::string::npos); }
    }
    // Labels that look like markup are drawn as their text: the SVG (what
    // "↓ SVG" saves as diagram.svg) holds them escaped, and no element or
    // attribute of theirs.
    RenderResult d = Rendered_(x, r, Mermaid("graph TD\n  A[\"<img src=x onerror=alert(1)>\"] --> B[\"<script>alert(2)</script>\"]\n"));
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->Error.empty()) << d->Error;
    EXPECT_TRUE(d->PNG);
    EXPECT_NE(d->SVG.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos) << d->SVG;
    EXPECT_NE(d->SVG.find("&lt;script&gt;alert(2)&lt;/script&gt;"), std::string::npos) << d->SVG;
    EXPECT_EQ(d->SVG.find("<script"), std::string::npos);
    EXPECT_EQ(d->SVG.find("<img"), std::string::npos);
    // Attribute names only: quoted values (where the labels' text also
    // stands) are emptied first.
    std::string tags = std::regex_replace(d->SVG, std::regex("\"[^\"]*\"|'[^']*'"), "\"\"");
    EXPECT_FALSE(std::regex_search(tags, std::regex("<[^>]*\\s[oO][nN][a-zA-Z]*\\s*="))) << "an event attribute";
    // One more job round trip, then the server has seen no connection.
    ASSERT_TRUE(Rendered_(x, r, Math("z")));
  });
  pollfd p{server.fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the page reached " << at;
  close(server.fd);
}

TEST_F(RendererOnX, APageThatNeverAnswersCostsOneJob) {
  withRenderer({}, [&](DarwinTestApp& x, std::shared_ptr<Renderer> r) {
    ASSERT_TRUE(Rendered_(x, r, Math("a")));
    ruvo::WindowPtr w = x.loop.onMainValue([&] { return r->window(); });
    int64_t pid = w->ProcessID();
    // The page's entry point is made to loop for ever.
    auto set = w->Eval("window.nadroRender = async () => { for (;;) {} }; return 1");
    ASSERT_TRUE(set.ok()) << set.error().Message();
    auto stuck = Ask(x, r, Math("b"));
    auto after = Ask(x, r, Math("c"));
    ASSERT_TRUE(Wait(stuck, 40000));
    {
      std::lock_guard l(stuck->mu);
      EXPECT_EQ(stuck->e.Message(), kTimedOut);
    }
    ASSERT_TRUE(Wait(after, 40000));
    {
      std::lock_guard l(after->mu);
      ASSERT_FALSE(after->e) << after->e.Message();
      EXPECT_TRUE(after->r && after->r->PNG);
    }
    EXPECT_FALSE(x.loop.onMainValue([&] { return r->Cached(Math("b")).second; }));
    EXPECT_NE(w->ProcessID(), pid);
  });
}

TEST_F(RendererOnX, AKilledWebProcessIsReplaced) {
  withRenderer({}, [&](DarwinTestApp& x, std::shared_ptr<Renderer> r) {
    ASSERT_TRUE(Rendered_(x, r, Math("a")));
    ruvo::WindowPtr w = x.loop.onMainValue([&] { return r->window(); });
    int64_t pid = 0;
    ASSERT_TRUE(eventually([&] { return (pid = w->ProcessID()) > 0; }));
    ASSERT_EQ(kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return w->ProcessID() != pid; }, testkit::display::kEventuallyMs));
    RenderResult next = Rendered_(x, r, Math("b"));
    ASSERT_TRUE(next && next->PNG);
    EXPECT_GT(RedPixels(Decode(*next->PNG)), 5);
  });
}

}  // namespace
}  // namespace nadro::webview
