// Pictures for a person: real documents rendered in a toolkit window on
// Xvfb, in the chat look and the document look, in both app themes. The
// window side (NADRO_MARKDOWN_GALLERY set) reads commands on standard input:
// "show <file> <chat|doc> <theme>" renders the documents of the file
// (separated by lines of a single RS, U+001E) from the top, and says
// "shown <file> <look> <theme>" once that frame is on the screen; "mark
// <tag>" says "shown <tag>" once the next frame is. The
// pictures go to NADRO_SCREENSHOT_DIR: every section of the CommonMark
// 0.31.2 examples, the first screens of the GFM reference text and of
// nlohmann-json's README, and code blocks, plain and wrapped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json/json.h"
#include "internal/markdown/selectable.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/window.h"
#include "testing/atspi/atspi.h"
#include "testing/darwin/window_app.h"
#include "testing/display/display.h"
#include "testing/paths.h"
#include "testing/shell.h"
#include "testing/temp_dir.h"
#include "testing/window/child.h"
#include "testing/window/x11.h"

namespace nadro::markdown {
namespace {

namespace window = testkit::window;
using testkit::darwin::Say;

constexpr char kRS = '\x1e';

std::vector<std::string> splitDocs(const std::string& text) {
  std::vector<std::string> out;
  std::string cur, line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (line == std::string(1, kRS)) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += line + "\n";
    }
  }
  out.push_back(cur);
  return out;
}

struct galleryApp {
  Selecting sel;
  std::vector<SelectRow> rows;
  std::map<std::string, State> states;  // per row: wrapped code, copy marks
  std::string look = "chat", themeName = "nadro", tag;
  int settle = 0;  // frames to draw before saying the picture is up

  void show(const std::string& file, const std::string& l, const std::string& th) {
    std::ifstream f(file);
    std::stringstream ss;
    ss << f.rdbuf();
    rows.clear();
    states.clear();
    int i = 0;
    for (const std::string& d : splitDocs(ss.str()))
      rows.push_back({"d" + std::to_string(i++), std::make_shared<const Doc>(ParseWith(d, true))});
    look = l, themeName = th;
    sel.Scroll().Y = 0;
    tag = file + " " + l + " " + th;
    settle = 2;
  }

  void view(ui::Context& c) {
    const theme::Theme& th = theme::Lookup(themeName);
    c.SetTheme(&th.UI());
    sel.Begin(c, [](const std::string& url) { Say("open " + url); }, rows);
    ui::Element s = ui::Scroll(c).Fill().Background(th.BgDeep).TrackScroll(&sel.Scroll());
    sel.Surface(s);
    s.Children([&] {
      ui::Column(c).Padding({16}).Gap(20).Children([&] {
        float w = sel.Width(832) - 32;
        for (const SelectRow& r : rows) {
          Options o;
          o.Key = r.Key;
          o.Width = w;
          o.Style = look == "chat" ? ChatStyle(th) : PreviewStyle(th);
          o.State = &states[r.Key];
          sel.Options(o);
          Render(c, *r.Doc, o);
        }
      });
    });
    sel.End(c);
    // The frame built now is painted before the next one is built: the
    // second build after a change means its picture is on the screen.
    if (settle > 0 && --settle == 0) Say("shown " + tag);
    if (settle > 0) c.AnimationFrame();
  }
};

TEST(MarkdownGalleryApp, Run) {
  if (!std::getenv("NADRO_MARKDOWN_GALLERY")) GTEST_SKIP() << "the window side of MarkdownGallery";
  testkit::darwin::WindowApp app("markdown-gallery");
  ASSERT_FALSE(theme::RegisterFonts());
  galleryApp a;
  std::thread reader([&app, &a] {
    std::string line;
    char ch;
    while (read(0, &ch, 1) == 1) {
      if (ch != '\n') {
        line += ch;
        continue;
      }
      std::istringstream in(line);
      std::string cmd, file, look, th;
      in >> cmd >> file >> look >> th;
      if (cmd == "show") app.Update([&a, file, look, th] { a.show(file, look, th); });
      if (cmd == "mark") app.Update([&a, file] { a.tag = file, a.settle = 2; });
      line.clear();
    }
  });
  reader.detach();
  ruvo::WindowOptions o;
  o.Title = "markdown gallery";
  // Inside the 1280 × 800 test screen, so that the whole window is grabbed.
  o.Width = 864, o.Height = 760;
  o.X = 10, o.Y = 10;
  EXPECT_FALSE(app.Run(o, [&a](ui::Context& c) { a.view(c); }));
}

// ---- the user's side ----

struct Example {
  std::string markdown, section;
  int number = 0;
  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("Example", json::Field("markdown", &Example::markdown),
                        json::Field("section", &Example::section), json::Field("number", &Example::number));
  }
};

std::string slug(const std::string& s) {
  std::string out;
  for (char c : s) out += std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : '-';
  return out;
}

class MarkdownGallery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_EQ(app.Start("MarkdownGalleryApp.Run", {{"NADRO_MARKDOWN_GALLERY", "1"}}, true), "");
    ASSERT_TRUE(app.WaitLine("ready")) << "the window never started";
    ASSERT_TRUE(app.Until([&] { return (xid = window::WindowTitled("markdown gallery")) != 0; })) << "no window";
    ASSERT_EQ(window::Xdo("windowfocus --sync " + std::to_string(xid)), "");
  }

  // Writes the documents to a file named name, shows them in each look and
  // theme and saves each picture.
  void shoot(const std::string& name, const std::vector<std::string>& docs) {
    std::string file = (dir.path() / (name + ".md")).string();
    {
      std::ofstream f(file);
      for (size_t i = 0; i < docs.size(); i++) f << (i ? std::string(1, kRS) + "\n" : "") << docs[i] << "\n";
    }
    for (const char* look : {"chat", "doc"})
      for (const char* th : {"nadro", "nadro-light"}) {
        std::string tag = file + " " + look + " " + th;
        std::string cmd = "show " + tag + "\n";
        ASSERT_EQ(write(app.In(), cmd.data(), cmd.size()), ssize_t(cmd.size()));
        ASSERT_TRUE(app.WaitLine("shown " + tag)) << tag;
        save("markdown-" + name + "-" + look + "-" + (std::string(th) == "nadro" ? "dark" : "light"));
        shots++;
      }
  }

  void save(const std::string& shot) {
    const char* to = std::getenv("NADRO_SCREENSHOT_DIR");
    if (to && *to) { EXPECT_TRUE(window::SavePNG(xid, std::string(to) + "/" + shot + ".png")) << shot; }
  }

  testkit::window::Child app;
  testkit::TempDir dir{"markdown-gallery"};
  unsigned long xid = 0;
  int shots = 0;
};

TEST_F(MarkdownGallery, CommonMarkSectionsReferenceTextReadmeAndCode) {
  // The CommonMark examples, one picture set per section, each example its
  // own document.
  std::string dirCM = std::string(NADRO_SOURCE_DIR) + "/third_party/commonmark-0.31.2";
  std::string js =
      "const s=require(process.argv[1]);"
      "process.stdout.write(JSON.stringify(s.tests.map(t=>({markdown:t.markdown.replace(/\\u2192/g,'\\t'),"
      "section:t.section,number:t.number}))));";
  std::vector<Example> examples;
  ASSERT_FALSE(
      base::json::Unmarshal(testkit::ShellOutput("node -e \"" + js + "\" '" + dirCM + "/index.js' 2>/dev/null"), examples));
  ASSERT_GT(examples.size(), 600u) << "run scripts/setup to fetch the CommonMark 0.31.2 examples";
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> bySection;
  for (const Example& e : examples) {
    if (!bySection.count(e.section)) order.push_back(e.section);
    // The first examples of a section fill the screen.
    if (bySection[e.section].size() < 12) bySection[e.section].push_back(e.markdown);
  }
  for (const std::string& s : order) shoot("commonmark-" + slug(s), bySection[s]);

  std::string gfm =
      testkit::ShellOutput("zcat $(dpkg -L cmark-gfm | grep '^/usr/share/doc/cmark-gfm/[^/]*\\.txt\\.gz$') 2>/dev/null");
  ASSERT_GT(gfm.size(), 100000u);
  // The text from its first heading on (the front matter is not Markdown).
  shoot("gfm-reference", {gfm.substr(gfm.find("\n# ") + 1, 12000)});
  // Its extension examples (tables, task list items, strikethrough,
  // autolinks), each its own document.
  std::vector<std::string> extensions;
  const std::string fence(32, '`');
  for (size_t at = gfm.find(fence + " example "); at != std::string::npos;
       at = gfm.find(fence + " example ", at + 1)) {
    size_t eol = gfm.find('\n', at), dot = gfm.find("\n.\n", eol);
    if (eol == std::string::npos || dot == std::string::npos) break;
    std::string md = gfm.substr(eol + 1, dot + 1 - eol - 1);
    for (size_t k; (k = md.find("\u2192")) != std::string::npos;) md.replace(k, 3, "\t");
    extensions.push_back(md);
  }
  ASSERT_GT(extensions.size(), 20u);
  extensions.resize(std::min<size_t>(extensions.size(), 14));
  shoot("gfm-extensions", extensions);
  std::string readme = testkit::ShellOutput("zcat /usr/share/doc/nlohmann-json3-dev/README.md.gz 2>/dev/null");
  ASSERT_GT(readme.size(), 10000u);
  shoot("nlohmann-readme", {readme.substr(0, 12000)});

  shoot("code-blocks", {"```cpp\nint main() {\n  return 0;  // a comment long enough to need wrapping or a scroller "
                        "in the column of the preview, which is 832 points wide, so that the wrapped picture differs "
                        "from the scrolled one\n}\n```\n",
                        "    indented code\n", "Inline `code` in prose."});
  EXPECT_EQ(shots, 4 * (int(order.size()) + 4));

  // The chat look's code block wrapped, after a copy: the copy reaching the
  // clipboard shows both clicks were taken.
  std::string code = (dir.path() / "code-blocks.md").string();
  std::string cmd = "show " + code + " chat nadro\n";
  ASSERT_EQ(write(app.In(), cmd.data(), cmd.size()), ssize_t(cmd.size()));
  ASSERT_TRUE(app.WaitLine("shown " + code + " chat nadro"));
  ASSERT_TRUE(testkit::atspi::Init());
  auto click = [&](const char* button) {
    testkit::atspi::Box b;
    EXPECT_TRUE(app.Until([&] {
      return (b = testkit::atspi::Extents(
                  testkit::atspi::First(app.Pid(), testkit::atspi::Named(button, ATSPI_ROLE_PUSH_BUTTON)).get()))
          .found();
    })) << button;
    return window::Xdo("mousemove " + std::to_string(b.x + b.w / 2) + " " + std::to_string(b.y + b.h / 2) +
                       " click 1") == "";
  };
  // The buttons show while the block is hovered: the copy (seen on the
  // clipboard) is taken first, then the block is wrapped.
  ASSERT_TRUE(click("Copy code"));
  ASSERT_TRUE(app.Until([&] { return window::Clipboard().rfind("int main()", 0) == 0; })) << window::Clipboard();
  ASSERT_TRUE(click("Wrap code"));
  cmd = "mark wrapped-copied\n";
  ASSERT_EQ(write(app.In(), cmd.data(), cmd.size()), ssize_t(cmd.size()));
  ASSERT_TRUE(app.WaitLine("shown wrapped-copied"));
  save("markdown-code-blocks-wrapped-chat-dark");
}

}  // namespace
}  // namespace nadro::markdown
