// Baseline rows against headless Chromium: rows of texts in several sizes
// and paddings, laid out by the toolkit with their baselines aligned and by
// Chromium under `align-items: baseline`, put each child at the same height.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/os/exec.h"
#include "base/os/file.h"
#include "ruvo/ui/fixture_test.h"
#include "testing/temp_dir.h"

namespace ruvo::ui {
namespace {

struct item {
  float size;      // font size in points
  float pad;       // top padding
  bool nested;     // the text sits inside a padded box
};

struct rowCase {
  const char* name;
  std::vector<item> items;
};

// Chromium rounds a font's ascent to whole pixels; the sizes here give
// DejaVu Sans (ascent 1901/2048 em) whole ascents, so both agree exactly.
float sized(int ascent) { return float(ascent) * 2048.0f / 1901.0f; }

std::vector<rowCase> cases() {
  return {
      {"sizes", {{sized(12), 0, false}, {sized(22), 0, false}, {sized(8), 0, false}}},
      {"paddings", {{sized(12), 5, false}, {sized(16), 0, false}, {sized(10), 3.25f, false}}},
      {"nested", {{sized(11), 0, false}, {sized(19), 4, true}, {sized(9), 7, true}}},
      {"largest first", {{sized(28), 2, false}, {sized(12), 0, false}}},
  };
}

const char* kFamily = "DejaVu Sans";

// The tops of every row's children, row by row, from Chromium.
std::vector<std::vector<double>> chromiumTops() {
  testkit::TempDir dir("nadro-chromium-baseline");
  std::string page = dir.path().string() + "/page.html", profile = dir.path().string() + "/profile";
  EXPECT_TRUE(base::os::MkdirAll(profile, 0700).ok());
  {
    std::ofstream out(page);
    out << "<!doctype html><html><head><style>html,body{margin:0}"
           "div{box-sizing:border-box;line-height:normal;white-space:nowrap}"
           ".row{display:flex;flex-direction:row;align-items:baseline;width:600px;font-family:'"
        << kFamily << "'}</style></head><body>";
    for (const rowCase& r : cases()) {
      out << "<div class=row>";
      for (const item& it : r.items) {
        std::string text = "<div style=\"font-size:" + fmt::format("{}", it.size) + "px\">Hxg</div>";
        if (it.nested)
          out << "<div style=\"padding-top:" << it.pad << "px\">" << text << "</div>";
        else
          out << "<div style=\"font-size:" << fmt::format("{}", it.size) << "px;padding-top:" << it.pad << "px\">Hxg</div>";
      }
      out << "</div>";
    }
    out << "<pre id=out></pre><script>"
           "let s='';for(const r of document.querySelectorAll('.row')){const t=r.getBoundingClientRect().top;"
           "for(const c of r.children)s+=(c.getBoundingClientRect().top-t)+' ';s+='\\n';}"
           "document.getElementById('out').textContent=s;</script></body></html>";
  }
  base::os::Cmd run("chromium", {"--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile,
                                 "--dump-dom", "file://" + page});
  base::os::CmdOutput dom = run.Output();
  EXPECT_TRUE(dom.ok()) << dom.err.Message();
  size_t at = dom.output.find("<pre id=\"out\">"), end = dom.output.find("</pre>", at);
  if (at == std::string::npos || end == std::string::npos) {
    ADD_FAILURE() << "no output";
    return {};
  }
  std::istringstream in(dom.output.substr(at + 14, end - at - 14));
  std::vector<std::vector<double>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<double> tops;
    double v;
    while (ls >> v) tops.push_back(v);
    if (!tops.empty()) rows.push_back(tops);
  }
  return rows;
}

TEST(FormBaselinesPeer, ChromiumAgrees) {
  std::vector<std::vector<double>> want = chromiumTops();
  std::vector<rowCase> cs = cases();
  ASSERT_EQ(want.size(), cs.size());
  // The process's text system: real fonts, as Chromium has them.
  std::vector<uint64_t> rows(cs.size());
  auto t = NewTester([&](Context& c) {
    Box(c).AlignItems(AlignStart).Font(kFamily).Children([&] {
      for (size_t i = 0; i < cs.size(); i++) {
        Element r = Box(c).Row().AlignItems(AlignStart).Width(600).Children([&] {
          for (const item& it : cs[i].items) {
            if (it.nested)
              Box(c).Padding({it.pad, 0, 0, 0}).Children([&] { Text(c, "Hxg").FontSize(it.size).NoWrap(); });
            else
              Text(c, "Hxg").FontSize(it.size).Padding({it.pad, 0, 0, 0}).NoWrap();
          }
        });
        nodeOf(r)->ls.baselines = true;
        rows[i] = r.ID();
      }
    });
  }, 800, 600);
  t->Frame();
  engineFacts rt = enginePeer(*t).facts();
  for (size_t i = 0; i < cs.size(); i++) {
    const state* row = rt.states.find(rows[i]);
    ASSERT_TRUE(row);
    std::vector<double> got;
    for (const node* n = rt.c.root->first->first; n; n = n->next)
      if (n->id == rows[i])
        for (const node* k = n->first; k; k = k->next) got.push_back(k->y);
    ASSERT_EQ(got.size(), want[i].size()) << cs[i].name;
    for (size_t j = 0; j < got.size(); j++)
      EXPECT_NEAR(got[j], want[i][j], 1.0 / 64) << cs[i].name << " child " << j;
  }
}

}  // namespace
}  // namespace ruvo::ui
