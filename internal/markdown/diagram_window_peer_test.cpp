// Math and diagrams in a real toolkit window on Xvfb, through the real
// offscreen renderer: this program, with NADRO_DIAGRAM_WINDOW set, shows a
// reply with a linked formula, a wide display formula, a flowchart, a
// broken diagram and a visual line; this process reads the window through
// AT-SPI, clicks it with xdotool and finds the saved SVG in the download
// folder of a test home. The child reports each image the renderer hands
// over ("image <kind> scale <s> px <w>x<h> pt <w>x<h>"), so the density of
// the images shown can be checked at GDK_SCALE 1 and 2. With NADRO_SCREENSHOT_DIR set
// the window is saved there as PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/markdown/diagrams.h"
#include "internal/markdown/render.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "ruvo/application.h"
#include "ruvo/window.h"
#include "testing/atspi/atspi.h"
#include "testing/darwin/window_app.h"
#include "testing/display/display.h"
#include "testing/temp_dir.h"
#include "testing/window/child.h"
#include "testing/window/x11.h"

namespace nadro::markdown {
namespace {

namespace window = testkit::window;
namespace fs = std::filesystem;

using testkit::darwin::Say;

const char* kReply = R"(Energy: [$$E = mc^2$$](https://example.com/energy) and $$a^2 + b^2 = c^2$$ inline.

$$
\sum_{k=1}^{n} k = \frac{n(n+1)}{2} + \int_0^1 \frac{\sqrt{x^2+1}}{1+e^{-x}}\,dx + \prod_{j=1}^{m} \left(1 + \frac{1}{j^2}\right) + \sum_{i=0}^{\infty} \frac{(-1)^i}{2i+1} + \lim_{t \to 0} \frac{\sin t}{t}
$$

```mermaid
graph TD
  A[Start] --> B{Check}
  B -->|yes| C[Done]
  B -->|no| A
```

```mermaid
this is not a diagram
```

::nadro-visual{file="/home/u/p/.nadro/visuals/chart.html" title="Sales"}
)";

// Reports every image the renderer hands over, then passes it on.
class reporting : public Rasterizer {
 public:
  explicit reporting(std::shared_ptr<Rasterizer> r) : r(std::move(r)) {}
  void Render(const webview::RenderRequest& req, webview::RenderCallback cb) override {
    std::string kind = req.Kind;
    double scale = req.Scale;
    r->Render(req, [kind, scale, cb = std::move(cb)](webview::RenderResult res, base::Error e) {
      if (res && res->Bitmap) {
        std::ostringstream line;
        line << "image " << kind << " scale " << scale << " px " << res->Bitmap->w << "x" << res->Bitmap->h
             << " pt " << res->Width << "x" << res->Height;
        Say(line.str());
      } else if (e) {
        Say("error " + kind + " scale " + std::to_string(scale) + ": " + e.Message());
      }
      cb(std::move(res), std::move(e));
    });
  }

 private:
  std::shared_ptr<Rasterizer> r;
};

// The window's side; runs only in the child process, until killed.
TEST(DiagramWindowApp, Run) {
  if (!std::getenv("NADRO_DIAGRAM_WINDOW")) GTEST_SKIP() << "the window side of DiagramWindow";
  testkit::darwin::WindowApp app("diagram-window");
  ASSERT_FALSE(theme::RegisterFonts());
  const char* id = std::getenv("NADRO_MARKDOWN_THEME");
  const theme::Theme& th = theme::Lookup(id ? id : "nadro");
  auto doc = std::make_shared<const Doc>(ParseWith(kReply, true));
  auto svc = std::make_shared<Diagrams>();
  svc->New = []() -> std::pair<std::shared_ptr<Rasterizer>, base::Error> {
    auto [r, e] = newWebRenderer();
    if (e) return {nullptr, e};
    return {std::make_shared<reporting>(std::move(r)), base::Error()};
  };
  State state;
  ruvo::WindowOptions o;
  o.Title = "diagram window";
  // Within the 1280 × 800 screen at scale 2 too.
  o.Width = 600, o.Height = 340;
  o.X = 20, o.Y = 40;
  EXPECT_FALSE(app.Run(o, [&](ui::Context& c) {
    c.SetTheme(&th.UI());
    ui::Scroll(c).Fill().Background(th.BgDeep).Children([&] {
      ui::Column(c).Padding({16}).Children([&] {
        Options mo;
        mo.Key = "reply";
        mo.Style = ChatStyle(th);
        mo.State = &state;
        mo.Width = 600 - 32;
        mo.Diagrams = svc;
        mo.OpenLink = [](std::string_view url) { Say("open " + std::string(url)); };
        Render(c, *doc, mo);
      });
    });
  }));
}

// ---- the user's side ----

struct imageLine {
  std::string kind;
  double scale = 0;
  int pw = 0, ph = 0;
  double w = 0, h = 0;
};

imageLine parseImage(const std::string& rest) {
  imageLine l;
  char kind[32] = {};
  std::sscanf(rest.c_str(), "%31s scale %lf px %dx%d pt %lfx%lf", kind, &l.scale, &l.pw, &l.ph, &l.w, &l.h);
  l.kind = kind;
  return l;
}

struct DiagramCase {
  const char* theme;
  int scale;
};
void PrintTo(const DiagramCase& c, std::ostream* os) { *os << c.theme << " at scale " << c.scale; }

class DiagramWindow : public ::testing::TestWithParam<DiagramCase> {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    // A home of the test's own whose user folders name the download folder.
    fs::create_directories(home.path() / "config");
    downloads = (home.path() / "saved here").string();
    std::ofstream(home.path() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads << "\"\n";
    ASSERT_EQ(app.Start("DiagramWindowApp.Run", {{"NADRO_DIAGRAM_WINDOW", "1"},
                                                 {"NADRO_MARKDOWN_THEME", GetParam().theme},
                                                 {"GDK_SCALE", std::to_string(GetParam().scale)},
                                                 {"HOME", home.path().string()},
                                                 {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                                 {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                                 {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}),
              "");
    ASSERT_TRUE(app.WaitLine("ready")) << "the window never started";
    ASSERT_TRUE(testkit::atspi::Init());
    ASSERT_TRUE(app.Until([&] { return (xid = window::WindowTitled("diagram window")) != 0; })) << "no window";
  }

  std::string name(const std::string& shot) const {
    return std::string("diagram-") + GetParam().theme + "-scale" + std::to_string(GetParam().scale) + "-" + shot;
  }
  bool named(const std::string& want) { return bool(testkit::atspi::First(app.Pid(), testkit::atspi::Named(want))); }
  bool has(const std::string& want, AtspiRole role) {
    return bool(testkit::atspi::First(app.Pid(), testkit::atspi::Named(want, role)));
  }
  // The screen box of the object named want, once it is there.
  testkit::atspi::Box extents(const std::string& want) {
    testkit::atspi::Box b;
    app.Until([&] {
      return (b = testkit::atspi::Extents(testkit::atspi::First(app.Pid(), testkit::atspi::Named(want)).get())).found();
    }, 30000);
    return b;
  }
  // Clicks the middle of b; the bus gives points, the pointer moves in
  // device pixels.
  void click(const testkit::atspi::Box& b) {
    int k = GetParam().scale;
    ASSERT_EQ(window::Xdo("mousemove " + std::to_string(k * (b.x + b.w / 2)) + " " +
                          std::to_string(k * (b.y + b.h / 2)) + " click 1"),
              "");
  }
  std::string said() {
    std::string all;
    for (const std::string& line : app.Lines()) all += line + "\n";
    return all;
  }
  // Whether an image of kind came at the window's scale, its pixels the
  // points at that density.
  bool imageAtScale(const std::string& kind) { return imagesAtScale(kind) > 0; }
  int imagesAtScale(const std::string& kind) {
    int s = GetParam().scale, n = 0;
    for (const std::string& line : app.Lines()) {
      if (line.rfind("image ", 0) != 0) continue;
      imageLine l = parseImage(line.substr(6));
      if (l.kind == kind && l.scale == s && l.pw == int(std::ceil(s * l.w)) && l.ph == int(std::ceil(s * l.h))) n++;
    }
    return n;
  }

  testkit::TempDir home{"nadro-diagram-home"};
  std::string downloads;
  testkit::window::Child app;
  unsigned long xid = 0;
};

TEST_P(DiagramWindow, FormulasAndDiagramsShowAtTheWindowsScaleAndTheSVGIsSaved) {
  // The card, the error and the formulas at the window's density: at scale 1
  // the first images (at the assumed 2) are made again once painted.
  EXPECT_TRUE(app.Until([&] { return has("Open diagram in lightbox", ATSPI_ROLE_PUSH_BUTTON); }, 60000))
      << "no diagram card; the window said:\n" << said();
  EXPECT_TRUE(app.Until([&] { return imageAtScale("math") && imageAtScale("mermaid"); }, 60000))
      << "no image at scale " << GetParam().scale;
  EXPECT_TRUE(app.Until([&] { return named("Mermaid error"); }))
      << "no Mermaid error";
  // The visual line without a card builder: its label.
  EXPECT_TRUE(app.Until([&] { return named("\u25c7 Sales"); })) << "no visual line";
  // Three formulas: the linked one, the inline one and the display one.
  EXPECT_TRUE(app.Until([&] { return imagesAtScale("math") >= 3; }, 60000)) << imagesAtScale("math");
  app.Settle(500);
  window::Screenshot(xid, name("reply"));
  // Renderer failures met on the way (asked again since), for the log.
  for (const std::string& line : app.Lines())
    if (line.rfind("error ", 0) == 0) std::printf("the window said: %s\n", line.c_str());

  // The display formula is wider than the column: it stands in a sideways
  // scroller cut at the column's edge, and the sideways wheel over it moves
  // it left until its end shows.
  auto formula = [&] {
    testkit::atspi::Box b;
    app.Until([&] {
      auto a = testkit::atspi::First(app.Pid(), [](AtspiAccessible* a) {
        return testkit::atspi::Name(a).rfind("\\sum_{k=1}^{n} k", 0) == 0;
      });
      return (b = testkit::atspi::Extents(a.get())).found();
    }, 30000);
    return b;
  };
  testkit::atspi::Box before = formula();
  ASSERT_TRUE(before.found()) << "no display formula";
  // Unscrolled, it starts at the column's left; the column is 600 − 32 wide.
  const int column = 600 - 32;
  EXPECT_GT(before.w, column) << "the formula is not wider than the column";
  int k = GetParam().scale;
  ASSERT_EQ(window::Xdo("mousemove " + std::to_string(k * (before.x + 100)) + " " + std::to_string(k * (before.y + before.h / 2))), "");
  int want = before.x + column - before.w;  // its end at the column's right edge
  testkit::atspi::Box after = before;
  for (int i = 0; i < 80 && after.x > want; i++) {
    ASSERT_EQ(window::Xdo("click 7"), "");
    app.Until([&] { return (after = formula()).x < before.x; }, 2000);
  }
  EXPECT_LT(after.x, before.x) << "the formula did not move sideways";
  EXPECT_LE(after.x, want + 2) << "its end never reached the column's edge";
  EXPECT_GE(after.x, want - 2) << "scrolled past its end";
  app.Settle(300);
  window::Screenshot(xid, name("formula-scrolled"));
  // Back to the start, so the clicks below meet the cards where they were.
  for (int i = 0; i < 80 && formula().x < before.x; i++) ASSERT_EQ(window::Xdo("click 6"), "");

  // The card opens the lightbox; "↓ SVG" saves into the download folder.
  // The card is taller than the window: clicked near its top.
  testkit::atspi::Box card = extents("Open diagram in lightbox");
  card.h = std::min(card.h, 40);
  click(card);
  EXPECT_TRUE(app.Until([&] { return named("Expanded diagram"); }))
      << "no lightbox";
  testkit::atspi::Box save = extents("Download diagram as SVG");
  ASSERT_TRUE(save.found()) << "no SVG button";
  app.Settle(500);
  window::Screenshot(xid, name("lightbox"));
  // A click may reach the button before its first hover frame: clicked
  // again while nothing is saved.
  fs::path svg = fs::path(downloads) / "diagram.svg";
  bool saved = false;
  for (int i = 0; i < 5 && !saved; i++) {
    click(save);
    saved = app.Until([&] { return fs::exists(svg) && fs::file_size(svg) > 0; }, 6000);
  }
  ASSERT_TRUE(saved) << "nothing saved";
  EXPECT_FALSE(fs::exists(fs::path(downloads) / "diagram (1).svg")) << "saved more than once";
  std::ifstream in(svg);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("<svg"), std::string::npos);
  EXPECT_NE(text.find("viewBox"), std::string::npos);
  EXPECT_NE(text.find("Start"), std::string::npos) << "the labels";
  EXPECT_EQ(text.find("<script"), std::string::npos);
  EXPECT_EQ(fs::status(svg).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

INSTANTIATE_TEST_SUITE_P(ThemesAndScales, DiagramWindow,
                         ::testing::Values(DiagramCase{"nadro", 1}, DiagramCase{"nadro", 2},
                                           DiagramCase{"nadro-light", 1}, DiagramCase{"nadro-light", 2}),
                         [](const auto& info) {
                           return std::string(info.param.theme == std::string("nadro") ? "Dark" : "Light") +
                                  "Scale" + std::to_string(info.param.scale);
                         });

}  // namespace
}  // namespace nadro::markdown
