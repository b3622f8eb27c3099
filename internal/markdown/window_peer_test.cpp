// Selectable Markdown in a real toolkit window on Xvfb: this program, with
// NADRO_MARKDOWN_WINDOW set, shows two rendered documents under one
// Selecting; this process drives it with xdotool, reads the clipboard with
// xclip and the window through libatspi. The window reports the links it is
// asked to open on standard output. With NADRO_SCREENSHOT_DIR set the window
// is saved there as PNG.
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
#include "testing/darwin/window_app.h"
#include "testing/display/display.h"
#include "testing/display/until.h"
#include "testing/temp_dir.h"
#include "testing/window/child.h"
#include "testing/window/x11.h"


namespace nadro::markdown {
namespace {

namespace window = testkit::window;

using testkit::darwin::Say;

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
    sel.Begin(c, [](const std::string& url) { Say("open " + url); }, rows);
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
  testkit::darwin::WindowApp app("markdown-window");
  ASSERT_FALSE(theme::RegisterFonts());
  markdownApp a;
  ruvo::WindowOptions o;
  o.Title = "markdown window";
  o.Width = 640, o.Height = 600;
  o.X = 20, o.Y = 40;
  EXPECT_FALSE(app.Run(o, [&a](ui::Context& c) { a.view(c); }));
}

// ---- the user's side ----

class MarkdownWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_EQ(app.Start("MarkdownWindowApp.Run", {{"NADRO_MARKDOWN_WINDOW", "1"}}), "");
    ASSERT_TRUE(app.WaitLine("ready")) << "the window never started";
    ASSERT_TRUE(testkit::atspi::Init());
    ASSERT_TRUE(app.Until([&] { return (xid = window::WindowTitled("markdown window")) != 0; })) << "no window";
    ASSERT_EQ(window::Xdo("windowfocus --sync " + std::to_string(xid)), "");
  }

  void shoot(const std::string& shot) { window::Screenshot(xid, "markdown-" + shot); }
  bool has(AtspiRole role, const std::string& want) {
    return bool(testkit::atspi::First(app.Pid(), testkit::atspi::Named(want, role)));
  }
  // The screen box of the object named want, once it is there.
  AtspiRect extents(const std::string& want) {
    testkit::atspi::Box b;
    app.Until([&] {
      return (b = testkit::atspi::Extents(testkit::atspi::First(app.Pid(), testkit::atspi::Named(want)).get())).found();
    });
    return AtspiRect{b.x, b.y, b.w, b.h};
  }
  static std::string at(int px, int py) { return std::to_string(px) + " " + std::to_string(py); }

  testkit::window::Child app;
  unsigned long xid = 0;
};

TEST_F(MarkdownWindow, SelectAllCopiesJoinedUnitsLinksOpenAndCodeCopies) {
  // Screen readers find the code block's buttons by name.
  EXPECT_TRUE(app.Until([&] { return has(ATSPI_ROLE_PUSH_BUTTON, "Copy code"); })) << "no Copy code button";
  EXPECT_TRUE(has(ATSPI_ROLE_PUSH_BUTTON, "Wrap code"));

  // Focus the surface with a click on plain text, then select all and copy.
  AtspiRect para = extents("Release notes");
  ASSERT_GT(para.width, 0) << "the text never reached the bus";
  ASSERT_EQ(window::Xdo("mousemove " + at(para.x + 4, para.y + para.height / 2) + " click 1"), "");
  ASSERT_EQ(window::Xdo("key ctrl+a"), "");
  ASSERT_EQ(window::Xdo("key ctrl+c"), "");
  // The padding drawn around inline code is not copied.
  std::string want =
      "Release notes\n\nPlain paragraph with code inside.\n\nOpen the site\n\nfirst item\n\nsecond item\n\n"
      "Name\tValue\na\t1\n\necho hi\n\nSecond document.";
  EXPECT_TRUE(app.Until([&] { return window::Clipboard() == want; })) << window::Clipboard();
  shoot("all");

  // A click on the link reaches the window's link callback.
  ASSERT_EQ(window::Xdo("key Escape"), "");
  AtspiRect link = extents("Open the site");
  ASSERT_GT(link.width, 0);
  ASSERT_EQ(window::Xdo("mousemove " + at(link.x + 6, link.y + link.height / 2) + " click 1"), "");
  EXPECT_TRUE(app.Until([&] { return app.Saw("open https://example.com/doc"); })) << app.Last("open ");

  // "Copy code" writes the block's code to the desktop clipboard.
  AtspiRect copy = extents("Copy code");
  ASSERT_GT(copy.width, 0);
  ASSERT_EQ(window::Xdo("mousemove " + at(copy.x + copy.width / 2, copy.y + copy.height / 2) + " click 1"), "");
  EXPECT_TRUE(app.Until([&] { return window::Clipboard() == "echo hi"; })) << window::Clipboard();
}

}  // namespace
}  // namespace nadro::markdown
