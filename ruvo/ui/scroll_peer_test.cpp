// Headless Chromium runs scrollIntoView({block, inline}) for every pair of
// alignments on a target inside nested scroll containers (the outer one
// scrolls both ways, the inner one sideways and right to left); each
// container's visual offset and the target's box in the window must match
// the reveal walk (except where the two take inline start and end from
// different elements, below). Scrollbars take no room on either side. Chromium's
// scrollLeft of a right-to-left container counts from the right (0, then
// negative); the visual offset compared is how far the content is moved
// left.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/os/exec.h"
#include "base/os/file.h"
#include "ruvo/ui/fixture_test.h"
#include "testing/temp_dir.h"

namespace ruvo::ui {
namespace {

const char* kAligns[] = {"nearest", "start", "center", "end"};
const ScrollAlign kOurs[] = {ScrollNearest, ScrollStart, ScrollCenter, ScrollEnd};

struct Seen {
  double outerX, outerY, innerX, x, y;
};

std::string page() {
  std::ostringstream o;
  o << "<!DOCTYPE html><html><head><style>"
       "body{margin:0} div{box-sizing:border-box;flex-shrink:0;scrollbar-width:none}"
       "</style></head><body>"
       "<div id=\"outer\" style=\"width:300px;height:200px;overflow:auto;display:flex;flex-direction:column;"
       "align-items:flex-start\">"
       "<div style=\"width:500px;height:150px\"></div>"
       "<div style=\"display:flex;width:300px;height:80px\">"
       "<div style=\"width:100px;height:80px\"></div>"
       "<div id=\"inner\" style=\"width:200px;height:80px;overflow-x:auto;overflow-y:hidden;direction:rtl;"
       "display:flex;align-items:flex-start\">"
       "<div style=\"width:200px;height:60px\"></div><div id=\"t\" style=\"width:40px;height:30px;margin-top:20px\">"
       "</div><div style=\"width:260px;height:60px\"></div></div></div>"
       "<div style=\"width:10px;height:300px\"></div></div>"
       "<pre id=\"out\"></pre><script>\n"
       "const outer = document.getElementById('outer'), inner = document.getElementById('inner'),"
       " t = document.getElementById('t');\n"
       "const aligns = ['nearest', 'start', 'center', 'end'];\n"
       "let lines = [];\n"
       "for (const b of aligns) for (const i of aligns) {\n"
       "  outer.scrollTop = 0; outer.scrollLeft = 0; inner.scrollLeft = 0;\n"
       "  t.scrollIntoView({block: b, inline: i});\n"
       "  const r = t.getBoundingClientRect();\n"
       "  const iv = inner.scrollWidth - inner.clientWidth + inner.scrollLeft;\n"
       "  lines.push([b, i, outer.scrollLeft, outer.scrollTop, iv, r.x, r.y].join(' '));\n"
       "}\n"
       "document.getElementById('out').textContent = lines.join('\\n');\n"
       "</script></body></html>\n";
  return o.str();
}

Seen ours(ScrollAlign block, ScrollAlign inl) {
  Window w{300, 200};
  ScrollState outer, inner;
  uint64_t target = 0;
  bool ask = false;
  auto view = [&](Context& c) {
    ScrollBoth(c).Size(300, 200).TrackScroll(&outer).Children([&] {
      Box(c).Size(500, 150);
      Row(c).Size(300, 80).Children([&] {
        Box(c).Size(100, 80);
        ScrollHorizontal(c).Size(200, 80).Direction(Direction::RightToLeft).AlignItems(AlignStart).TrackScroll(&inner).Children([&] {
          Box(c).Size(200, 60);
          Element t = Box(c).Size(40, 30).Margin({20, 0, 0, 0});
          target = t.ID();
          if (ask) t.ScrollIntoView(ScrollIntoViewOptions{block, inl, nullptr});
          Box(c).Size(260, 60);
        });
      });
      Box(c).Size(10, 300);
    });
  };
  w.frame(view);
  ask = true;
  w.frame(view);
  ask = false;
  w.frame(view);
  state* st = w.rt().states.find(target);
  Rect r = transformRect(st->world, {0, 0, st->w, st->h});
  return {outer.X, outer.Y, inner.MaxX - inner.X, r.X, r.Y};
}

TEST(ScrollPeer, RevealMatchesChromiumForEveryAlignment) {
  testkit::TempDir dir("nadro-chromium-reveal");
  std::string pagePath = dir.path().string() + "/page.html", profile = dir.path().string() + "/profile";
  ASSERT_TRUE(base::os::MkdirAll(profile, 0700).ok());
  {
    std::ofstream out(pagePath);
    out << page();
  }
  base::os::Cmd run("chromium", {"--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile,
                                 "--dump-dom", "file://" + pagePath});
  base::os::CmdOutput dom = run.Output();
  ASSERT_TRUE(dom.ok()) << dom.err.Message();
  size_t at = dom.output.find("<pre id=\"out\">");
  size_t end = dom.output.find("</pre>", at);
  ASSERT_NE(at, std::string::npos);
  std::istringstream in(dom.output.substr(at + 14, end - at - 14));
  int cases = 0;
  std::string b, i;
  Seen want{};
  while (in >> b >> i >> want.outerX >> want.outerY >> want.innerX >> want.x >> want.y) {
    int bi = int(std::find(std::begin(kAligns), std::end(kAligns), b) - std::begin(kAligns));
    int ii = int(std::find(std::begin(kAligns), std::end(kAligns), i) - std::begin(kAligns));
    ASSERT_LT(bi, 4);
    ASSERT_LT(ii, 4);
    Seen got = ours(kOurs[bi], kOurs[ii]);
    std::string name = "block " + b + " inline " + i;
    // Inline start and end in the outer, left-to-right container: Chromium
    // takes the sides from the target's direction (right to left, inherited
    // from the inner container), the reveal walk from the container's; the
    // outer offset and the target's x then differ by design.
    bool sided = ii == 1 || ii == 3;
    if (!sided) {
      EXPECT_NEAR(got.outerX, want.outerX, 0.01) << name;
      EXPECT_NEAR(got.x, want.x, 0.01) << name;
    }
    EXPECT_NEAR(got.outerY, want.outerY, 0.01) << name;
    EXPECT_NEAR(got.innerX, want.innerX, 0.01) << name;
    EXPECT_NEAR(got.y, want.y, 0.01) << name;
    cases++;
  }
  EXPECT_EQ(cases, 16);
}

// Sticky elements with one inset per axis against position: sticky: a
// header (top inset) in a scrolled column, and a tag (left inset) in a
// sideways scroller, at several offsets; their window boxes must match.
TEST(ScrollPeer, StickyMatchesChromium) {
  const int offsets[] = {0, 30, 150, 270, 290, 400};
  std::ostringstream o;
  o << "<!DOCTYPE html><html><head><style>body{margin:0} div{box-sizing:border-box;flex-shrink:0;"
       "scrollbar-width:none}</style></head><body>"
       "<div id=\"col\" style=\"width:200px;height:100px;overflow-y:auto;overflow-x:hidden\">"
       "<div style=\"width:200px;height:300px\"><div id=\"h\" style=\"position:sticky;top:7px;width:200px;"
       "height:20px\"></div></div><div style=\"width:200px;height:400px\"></div></div>"
       "<div id=\"row\" style=\"width:100px;height:40px;overflow-x:auto;overflow-y:hidden;display:flex\">"
       "<div style=\"display:flex;width:250px;height:40px\"><div style=\"width:30px;height:40px\"></div>"
       "<div id=\"g\" style=\"position:sticky;left:5px;width:20px;height:40px\"></div></div>"
       "<div style=\"width:500px;height:40px\"></div></div>"
       "<pre id=\"out\"></pre><script>\n"
       "const col = document.getElementById('col'), row = document.getElementById('row');\n"
       "const h = document.getElementById('h'), g = document.getElementById('g');\n"
       "let lines = [];\n"
       "for (const off of [";
  for (size_t i = 0; i < std::size(offsets); i++) o << (i ? "," : "") << offsets[i];
  o << "]) { col.scrollTop = off; row.scrollLeft = off;\n"
       "  lines.push([off, h.getBoundingClientRect().y, g.getBoundingClientRect().x].join(' ')); }\n"
       "document.getElementById('out').textContent = lines.join('\\n');\n"
       "</script></body></html>\n";
  testkit::TempDir dir("nadro-chromium-sticky");
  std::string pagePath = dir.path().string() + "/page.html", profile = dir.path().string() + "/profile";
  ASSERT_TRUE(base::os::MkdirAll(profile, 0700).ok());
  {
    std::ofstream out(pagePath);
    out << o.str();
  }
  base::os::Cmd run("chromium", {"--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile,
                                 "--dump-dom", "file://" + pagePath});
  base::os::CmdOutput dom = run.Output();
  ASSERT_TRUE(dom.ok()) << dom.err.Message();
  size_t at = dom.output.find("<pre id=\"out\">");
  size_t end = dom.output.find("</pre>", at);
  ASSERT_NE(at, std::string::npos);
  std::istringstream in(dom.output.substr(at + 14, end - at - 14));
  int cases = 0;
  double off = 0, hy = 0, gx = 0;
  while (in >> off >> hy >> gx) {
    Window w{300, 200};
    ScrollState col, row;
    uint64_t h = 0, g = 0;
    auto view = [&](Context& c) {
      Column(c).Children([&] {
        Scroll(c).Size(200, 100).TrackScroll(&col).Children([&] {
          Box(c).Size(200, 300).Children([&] { h = Box(c).Size(200, 20).Sticky().Top(7).ID(); });
          Box(c).Size(200, 400);
        });
        ScrollHorizontal(c).Size(100, 40).TrackScroll(&row).Children([&] {
          Row(c).Size(250, 40).Children([&] {
            Box(c).Size(30, 40);
            g = Box(c).Size(20, 40).Sticky().Left(5).ID();
          });
          Box(c).Size(500, 40);
        });
      });
    };
    w.frame(view);
    col.Y = float(off);
    row.X = float(off);
    w.frame(view);
    w.frame(view);
    state* hs = w.rt().states.find(h);
    state* gs = w.rt().states.find(g);
    Rect hr = transformRect(hs->world, {0, 0, hs->w, hs->h});
    Rect gr = transformRect(gs->world, {0, 0, gs->w, gs->h});
    EXPECT_NEAR(hr.Y, hy, 0.01) << "offset " << off;
    EXPECT_NEAR(gr.X, gx, 0.01) << "offset " << off;
    cases++;
  }
  EXPECT_EQ(cases, int(std::size(offsets)));
}

}  // namespace
}  // namespace ruvo::ui
