// The App's preview bodies without a daemon: review keys, the web pane's
// loads, and a simulator preview following its device to a new local port.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/app/app.h"
#include "internal/app/app_test_fixture.h"
#include "internal/markdown/diagrams_test_fixture.h"

namespace nadro::app {
namespace {

namespace embed = screens::embed;

TEST(ReviewKey, EveryFieldButTheTitle) {
  const embed::Embed base{"file", "a.txt", "http://h/diff/1/", "a.txt", "", ""};
  embed::Embed retitled = base;
  retitled.Title = "other";
  EXPECT_EQ(reviewKey(base), reviewKey(retitled));
  EXPECT_EQ(reviewKey(base), std::string("file") + '\0' + "http://h/diff/1/" + '\0' + "a.txt" + '\0' + '\0');
  struct Case {
    const char* name;
    void (*change)(embed::Embed&);
  };
  const Case cases[] = {
      {"kind", [](embed::Embed& e) { e.Kind = "diff-file"; }},
      {"address", [](embed::Embed& e) { e.URL = "http://h/diff/2/"; }},
      {"path", [](embed::Embed& e) { e.Path = "b.txt"; }},
      {"reference", [](embed::Embed& e) { e.Ref = "abc"; }},
      {"document", [](embed::Embed& e) { e.Doc = "# A"; }},
      // The separator keeps a part from running into the next one.
      {"shifted", [](embed::Embed& e) {
         e.URL = "http://h/diff/1/a.txt";
         e.Path = "";
       }},
  };
  for (const auto& tc : cases) {
    embed::Embed e = base;
    tc.change(e);
    EXPECT_NE(reviewKey(e), reviewKey(base)) << tc.name;
  }
}

live::HostSimulator sim(const std::string& kind, const std::string& udid, int64_t port,
                        const std::string& source = "") {
  live::HostSimulator s;
  s.Kind = kind;
  s.UDID = udid;
  s.Port = port;
  s.SourceHost = source;
  return s;
}

TEST(VeskMoved, Table) {
  const std::vector<live::HostSimulator> sims = {
      sim("other", "A", 7001),  sim("vesk", "A", 0),       sim("vesk", "A", 7002, "mac"),
      sim("vesk", "A", 7003),   sim("vesk", "B", 8000),    sim("vesk", "C", 9000),
  };
  struct Case {
    const char* name;
    std::string url;
    SimMove want;
  };
  const Case cases[] = {
      {"first vesk with a port", "http://127.0.0.1:6000/s?sim=A", {"http://127.0.0.1:7002/s?sim=A", "mac", 7002, true}},
      {"no port in the address", "http://localhost/s?sim=B", {"http://localhost:8000/s?sim=B", "", 8000, true}},
      {"already there", "http://127.0.0.1:8000/s?sim=B", {}},
      {"first sim value", "http://127.0.0.1:1/s?sim=C&sim=A", {"http://127.0.0.1:9000/s?sim=C&sim=A", "", 9000, true}},
      {"IPv6 host", "http://[::1]:1/s?sim=B", {"http://[::1]:8000/s?sim=B", "", 8000, true}},
      {"unknown device", "http://127.0.0.1:1/s?sim=Z", {}},
      {"no sim value", "http://127.0.0.1:1/s", {}},
      {"unparsable", "http://[::1/s?sim=A", {}},
  };
  for (const auto& tc : cases) {
    SimMove got = veskMoved(tc.url, sims);
    EXPECT_EQ(got.moved, tc.want.moved) << tc.name;
    EXPECT_EQ(got.url, tc.want.url) << tc.name;
    EXPECT_EQ(got.sourceHost, tc.want.sourceHost) << tc.name;
    EXPECT_EQ(got.port, tc.want.port) << tc.name;
  }
}

using testapp::Fixture;
using testapp::RecordingPane;

// An HTML preview loads its text once; a new text loads again, and the same
// text after another preview does not.
TEST(WebRegion, LoadsOncePerContent) {
  Fixture f;
  auto pane = std::make_unique<RecordingPane>();
  auto loads = pane->loads;
  auto backgrounds = pane->backgrounds;
  f.app->AttachWeb(std::move(pane));
  f.app->OpenEmbed({"html", "page", "", "", "", "<p>one</p>"});
  f.w.settle();
  f.w.settle();
  EXPECT_EQ(*loads, std::vector<std::string>{"html <p>one</p>"});
  EXPECT_GT(*backgrounds, 1) << "the background is set every frame";
  f.app->OpenEmbed({"html", "page", "", "", "", "<p>two!</p>"});
  f.w.settle();
  EXPECT_EQ(loads->size(), 2u);
  EXPECT_EQ(loads->back(), "html <p>two!</p>");
  f.app->OpenEmbed({"markdown", "notes", "", "notes.md", "", "# Notes"});
  f.w.settle();
  f.app->OpenEmbed({"html", "other title", "", "", "", "<p>two!</p>"});
  f.w.settle();
  EXPECT_EQ(loads->size(), 2u) << "the pane still shows it";
}

// Without a web pane a web region says why: the App's error line, else the
// plain notice.
TEST(WebRegion, WithoutAPaneShowsTheReason) {
  Fixture f;
  f.app->OpenEmbed({"html", "page", "", "", "", "<p>one</p>"});
  f.w.settle();
  EXPECT_TRUE(f.w.node(ui::RoleText, "Web previews are unavailable.").has_value());
  f.app->SetError("web view: no display");
  f.w.settle();
  EXPECT_TRUE(f.w.node(ui::RoleText, "web view: no display").has_value());
  EXPECT_FALSE(f.w.node(ui::RoleText, "Web previews are unavailable.").has_value());
}

// The window's web pane could not be made: every web region shows why, also
// after the previews changed (which clears the App's error line), until a
// pane is attached.
TEST(WebRegion, AFailedPaneShowsItsError) {
  Fixture f;
  const std::string why = "webview: no display for the web pane";
  f.app->WebPaneFailed(why);
  EXPECT_EQ(f.app->Error(), why);
  const embed::Embed previews[] = {
      {"html", "page", "", "", "", "<p>one</p>"},
      {"markdown", "page", "", "page.html", "", "<b>hi</b>"},
      {"html", "other", "", "", "", "<p>two</p>"},
  };
  for (const auto& e : previews) {
    SCOPED_TRACE(e.Title + " " + e.Doc);
    f.app->OpenEmbed(e);
    f.w.settle();
    EXPECT_TRUE(f.w.node(ui::RoleText, why).has_value()) << "the pane's error is not shown";
    EXPECT_FALSE(f.w.node(ui::RoleText, "Web previews are unavailable.").has_value());
  }
  // A later error of the App goes first while it stands.
  f.app->SetError("no terminal");
  f.w.settle();
  EXPECT_TRUE(f.w.node(ui::RoleText, "no terminal").has_value());
  // A pane attached later shows the page instead.
  auto pane = std::make_unique<RecordingPane>();
  auto loads = pane->loads;
  f.app->AttachWeb(std::move(pane));
  f.app->OpenEmbed(previews[0]);
  f.w.settle();
  EXPECT_FALSE(f.w.node(ui::RoleText, why).has_value());
  EXPECT_EQ(loads->back(), "html <p>one</p>");
}

// A pane attached for later is made when the first web region shows, once:
// screens without one never make it; one that cannot be made shows its
// error as a failed pane does.
TEST(WebRegion, ALaterPaneIsMadeWhenFirstShown) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing" : "made");
    Fixture f;
    int made = 0;
    auto pane = std::make_unique<RecordingPane>();
    auto loads = pane->loads;
    const std::string why = "webview: no display for the web pane";
    f.app->AttachWebLater([&]() -> base::Result<std::unique_ptr<WebPane>> {
      made++;
      if (fails) return base::Error::New(why);
      return std::unique_ptr<WebPane>(std::move(pane));
    });
    f.w.settle();
    f.app->OpenEmbed({"markdown", "notes", "", "notes.md", "", "# Notes"});
    f.w.settle();
    EXPECT_EQ(made, 0) << "no web region yet";
    f.app->OpenEmbed({"html", "page", "", "", "", "<p>one</p>"});
    f.w.settle();
    f.w.settle();
    EXPECT_EQ(made, 1);
    if (fails) {
      EXPECT_TRUE(f.w.node(ui::RoleText, why).has_value());
    } else {
      EXPECT_EQ(*loads, std::vector<std::string>{"html <p>one</p>"});
    }
    f.app->OpenEmbed({"html", "other", "", "", "", "<p>two</p>"});
    f.w.settle();
    EXPECT_EQ(made, 1) << "made once";
  }
}

// An HTML document given as a Markdown preview's text goes to the web pane.
TEST(WebRegion, HTMLDocumentOfAMarkdownPreviewGoesToThePane) {
  Fixture f;
  auto pane = std::make_unique<RecordingPane>();
  auto loads = pane->loads;
  f.app->AttachWeb(std::move(pane));
  f.app->OpenEmbed({"markdown", "page", "", "page.html", "", "<b>hi</b>"});
  f.w.settle();
  f.w.settle();
  const auto* r = f.app->currentReview();
  ASSERT_TRUE(r && r->md);
  EXPECT_FALSE(r->file);
  EXPECT_EQ(*loads, std::vector<std::string>{"html <b>hi</b>"});
}

// A Markdown preview's formulas go to the diagram service the App was
// given, the one the chat draws with.
TEST(MarkdownPreview, FormulasGoToTheGivenDiagramService) {
  auto renderer = std::make_shared<markdown::FakeRaster>();
  auto svc = markdown::DiagramsOver(renderer);
  Fixture f(true, [&](Options& o) { o.Diagrams = svc; });
  f.app->OpenEmbed({"markdown", "notes", "", "notes.md", "", "# Notes\n\n$$\nx^2\n$$"});
  f.w.settle();
  f.w.settle();
  std::lock_guard l(renderer->mu);
  ASSERT_EQ(renderer->seen.size(), 1u);
  EXPECT_EQ(renderer->seen[0].Kind, "math");
  EXPECT_EQ(renderer->seen[0].Source, "x^2");
}

// On this machine the preview moves to the reported port within one frame,
// the rail's preview with it; the next frame's view streams from there.
TEST(SimulatorFollow, LocalMoveInOneFrame) {
  Fixture f;
  const std::string from = "http://127.0.0.1:9/stream?sim=A", to = "http://127.0.0.1:19/stream?sim=A";
  live::View v;
  v.Simulators = std::make_shared<const std::vector<live::HostSimulator>>(
      std::vector<live::HostSimulator>{sim("vesk", "A", 19)});
  f.app->SetLiveView(v);
  f.app->openRailEmbed("simulator", "Phone", from, "", "");
  f.w.settle();
  ASSERT_TRUE(f.app->Embeds().Current());
  EXPECT_EQ(f.app->Embeds().Current()->URL, to);
  EXPECT_EQ(f.app->Embeds().Last()->URL, to);
  ASSERT_TRUE(f.app->railEmbed());
  EXPECT_EQ(f.app->railEmbed()->URL, to);
  EXPECT_EQ(f.app->simMoving(), "");
  f.w.settle();
  ASSERT_NE(f.app->simView(), nullptr);
  EXPECT_EQ(f.app->simView()->URL(), to);
  // Already at the reported port: nothing moves.
  f.app->OpenEmbed({"simulator", "Phone", to, "", "", ""});
  f.w.settle();
  EXPECT_EQ(f.app->Embeds().Current()->URL, to);
}

}  // namespace
}  // namespace nadro::app
