// Themes, languages and icons in the running app, against the test daemon
// on the fixed port: a theme picked in the settings recolours the window's
// chrome and cards, a pasted theme link joins the theme list, the Linux
// locale and the language setting decide the texts a screen reader reads
// (a change relabels at once), and the sidebar and the rail's file tree
// draw their icons in both themes. Screenshots of each state go to
// NADRO_SCREENSHOT_DIR for a person to look at.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/i18n/i18n.h"
#include "internal/theme/custom.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "testing/display/display.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/internal.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;
namespace theme = nadro::theme;
using namespace std::chrono_literals;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

long rgb(const theme::Color& c) { return long(c.R) << 16 | long(c.G) << 8 | c.B; }

// A catalog text in one language.
std::string tr(const std::string& lang, const std::string& key) { return nadro::i18n::Translate(lang, key, nullptr); }

// Two workspaces: claude and codex in "work", a plain shell in "ops".
constexpr char kTree[] =
    R"({"workspaces":{"kind":"tmux","groups":[)"
    R"({"id":"work","label":"work","focused":true,"children":[)"
    R"({"id":"@1","label":"claude","focused":true,"agent":"claude","agentStatus":"idle","sessionId":"s1",)"
    R"("title":"Fix the login bug","cwd":"/src/app","paneCount":1,)"
    R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","sessionId":"s1"}]},)"
    R"({"id":"@2","label":"codex","agent":"codex","agentStatus":"working","sessionId":"s2",)"
    R"("title":"Write the release notes","cwd":"/src/app","paneCount":1,)"
    R"("panes":[{"id":"%2","label":"codex","agent":"codex","sessionId":"s2"}]}]},)"
    R"({"id":"ops","label":"ops","children":[)"
    R"({"id":"@3","label":"build","cwd":"/src/app","paneCount":1,"command":"make",)"
    R"("panes":[{"id":"%3","label":"build","command":"make"}]}]}]}})";

// The working tree the rail's Files tab lists.
constexpr char kSourceTree[] =
    R"({"entries":[{"name":".github","path":".github","type":"tree"},{"name":"src","path":"src","type":"tree"},)"
    R"({"name":"docs","path":"docs","type":"tree"},{"name":"Cargo.toml","path":"Cargo.toml","type":"blob"},)"
    R"({"name":"Dockerfile","path":"Dockerfile","type":"blob"},{"name":"Makefile","path":"Makefile","type":"blob"},)"
    R"({"name":"README.md","path":"README.md","type":"blob"},{"name":"index.ts","path":"index.ts","type":"blob"},)"
    R"({"name":"main.go","path":"main.go","type":"blob"},{"name":"package.json","path":"package.json","type":"blob"},)"
    R"({"name":"photo.jpg","path":"photo.jpg","type":"blob"},{"name":"server.crt","path":"server.crt","type":"blob"}]})";

void prepare(PortDaemon& d) {
  d.Events().Greeting({kGateway, kTree});
  d.Transcripts().SetRows(
      "s1", {R"({"kind":"user-text","id":"u1","createdAt":1700000000000,"text":"Why does login fail?"})",
             R"({"kind":"agent-text","id":"a1","createdAt":1700000001000,"text":"The cookie expired early."})"});
  // A new workspace cannot be made: the sidebar says so in a toast.
  d.Scripts().Script("/v1/workspaces/create", daemon::Reply::Error(500, "no room for another workspace"));
  d.Scripts().Script("/v1/diff/start", daemon::Reply::Json(200, R"({"url":"/v1/diff/app/","git":true})"));
  d.Scripts().Script("/v1/diff/app/api/source/tree", daemon::Reply::Json(200, kSourceTree));
}

class KitRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
    fs::create_directories(data);
  }
  // Starts the app with the stored settings given and the variables added,
  // and waits for the main content with the sidebar's rows.
  std::unique_ptr<App> start(const std::string& settings, std::map<std::string, std::string> env = {}) {
    if (!settings.empty()) std::ofstream(data / "settings.json") << settings;
    env["NADRO_DATA_DIR"] = data.string();
    for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
      if (!env.count(v)) env[v] = "";
    if (!env.count("LANG")) env["LANG"] = "C.UTF-8";
    auto app = std::make_unique<App>(home, Options{.Env = env, .Daemon = DaemonChoice::Scripted, .Prepare = prepare});
    EXPECT_EQ(app->StartError(), "");
    EXPECT_NE(app->WaitWindow(), 0u) << app->Stderr();
    EXPECT_TRUE(app->WaitFor("table row", "Fix the login bug")) << app->Tree();
    return app;
  }
  void quit(App& app) {
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  }
  std::string settings() const { return readFile(data / "settings.json"); }

  Home home;
  fs::path data = home.Path("data");
};


// Window points: in the sidebar, away from its rows (the window's chrome),
// and in the rail's card below its tabs (the cards beside the sidebar are
// the terminal's colour).
constexpr int kChromeX = 135, kChromeY = 674;
constexpr int kCardX = 1296, kCardY = 674;

// Each built-in theme picked in the settings sheet recolours the window at
// once: its chrome and its cards take the theme's colours, and the choice is
// stored.
TEST_F(KitRunning, EachBuiltInThemeRecoloursChromeAndCards) {
  auto app = start(R"({"nadro.theme": "nadro"})");
  ASSERT_TRUE(app->WaitFor("status bar", "attached")) << app->Tree();
  for (const theme::Definition& d : theme::BuiltinDefinitions()) {
    SCOPED_TRACE(d.ID);
    const theme::Theme& th = theme::Lookup(d.ID);
    ASSERT_TRUE(app->WaitTerminalFocused());
    ASSERT_TRUE(app->Key("ctrl+shift+comma"));
    ASSERT_TRUE(app->WaitFor("push button", d.Name)) << app->Tree();
    ASSERT_TRUE(app->Click("push button", d.Name));
    EXPECT_TRUE(Eventually([&] { return settings().find("\"" + d.ID + "\"") != std::string::npos; }, 30s))
        << settings();
    ASSERT_TRUE(app->Key("Escape"));
    ASSERT_TRUE(Eventually([&] { return app->Tree().find("Import theme") == std::string::npos; })) << app->Tree();
    EXPECT_TRUE(Eventually([&] { return app->Pixel(kChromeX, kChromeY) == rgb(th.Chrome); }, 30s))
        << std::hex << app->Pixel(kChromeX, kChromeY) << " want chrome " << rgb(th.Chrome);
    EXPECT_TRUE(Eventually([&] { return app->Pixel(kCardX, kCardY) == rgb(th.BgTerm); }, 30s))
        << std::hex << app->Pixel(kCardX, kCardY) << " want card " << rgb(th.BgTerm);
    app->Screenshot("kit-theme-" + d.ID);
  }
  quit(*app);
}

// A theme link copied from elsewhere, pasted into the import field with
// Ctrl+V and imported: the theme joins the list under its name, is stored,
// and picking it recolours the window.
TEST_F(KitRunning, APastedThemeLinkJoinsTheList) {
  const std::string json =
      R"({"v":1,"name":"Harbour Night","mode":"dark","colors":{"background":"#0b1021","foreground":"#d0d6e0",)"
      R"("blue":"#4aa8ff","red":"#ff5f6d","green":"#3ddc97","yellow":"#ffd166","cyan":"#5ce1e6",)"
      R"("magenta":"#c792ea"}})";
  std::string b64 = theme::encodeBase64(json);
  for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  const std::string link = "nadro://theme?v=1&d=" + b64;
  auto def = theme::ParseThemePayload(link);
  ASSERT_TRUE(def);
  ASSERT_EQ(def->ID, "custom:harbour-night");
  const theme::Theme& th = theme::FromDefinition(def->ID, def->Name, def->Mode, def->Colors);

  // Frames are logged, so the field can be waited on to keep its place.
  auto app = start(R"({"nadro.theme": "nadro"})", {{"RUVO_FRAME_STATS", "all"}});
  ASSERT_TRUE(app->WaitFor("status bar", "attached")) << app->Tree();
  fs::path clip = home.Path("link.txt");
  std::ofstream(clip) << link;
  ASSERT_EQ(testkit::display::Shared().Run("xclip -selection clipboard -i '" + clip.string() + "'"), 0);
  ASSERT_TRUE(app->WaitTerminalFocused());
  ASSERT_TRUE(app->Key("ctrl+shift+comma"));
  ASSERT_TRUE(app->WaitFor("entry", "Import theme")) << app->Tree();
  // The field is below the sheet's fold: the wheel over the theme list
  // scrolls it into view.
  auto list = internal::FindShown(app->Pid(), "push button", "Dracula");
  ASSERT_TRUE(list);
  ASSERT_EQ(testkit::display::Shared().Run("xdotool mousemove " + std::to_string(list->x + list->w / 2) + " " +
                                           std::to_string(list->y + list->h / 2) + " click --repeat 8 5"),
            0);
  ASSERT_TRUE(Eventually([&] {
    auto field = internal::FindShown(app->Pid(), "entry", "Import theme");
    auto item = internal::FindShown(app->Pid(), "push button", "Dracula");
    return field && item && item->y < list->y;
  })) << "the sheet did not scroll";
  // The scroll glides on after its first step: the field is clicked once
  // it stays where it is.
  ASSERT_TRUE(app->WaitStill("entry", "Import theme"));
  ASSERT_TRUE(app->Click("entry", "Import theme"));
  ASSERT_TRUE(app->Key("ctrl+v"));
  // The paste asks the clipboard's owner (xclip) for the text, which can
  // take a while on a loaded machine: Import is pressed once the field
  // shows the link, as a person would.
  ASSERT_TRUE(Eventually([&] { return app->Fields().find(link) != std::string::npos; })) << app->Fields();
  app->Screenshot("kit-theme-link-pasted");
  ASSERT_TRUE(app->Click("push button", "Import"));
  ASSERT_TRUE(app->WaitFor("push button", "Harbour Night")) << app->Tree();
  EXPECT_TRUE(Eventually([&] { return settings().find("custom:harbour-night") != std::string::npos; }, 30s))
      << settings();
  app->Screenshot("kit-theme-link-listed");
  ASSERT_TRUE(app->Click("push button", "Harbour Night"));
  ASSERT_TRUE(app->Key("Escape"));
  EXPECT_TRUE(Eventually([&] { return app->Pixel(kChromeX, kChromeY) == rgb(th.Chrome); }, 30s))
      << std::hex << app->Pixel(kChromeX, kChromeY) << " want chrome " << rgb(th.Chrome);
  EXPECT_TRUE(Eventually([&] { return app->Pixel(kCardX, kCardY) == rgb(th.BgTerm); }, 30s))
      << std::hex << app->Pixel(kCardX, kCardY) << " want card " << rgb(th.BgTerm);
  app->Screenshot("kit-theme-custom-harbour-night");
  quit(*app);
}

// Started under a Russian locale, the screens speak Russian: the sidebar's
// button, the rail's tab, the footer and the menu bar, and no English.
TEST_F(KitRunning, ARussianLocaleShowsRussian) {
  auto app = start("", {{"LANG", "ru_RU.UTF-8"}});
  for (auto [role, key] : {std::pair{"push button", "sidebar.newWorkspace"}, {"page tab", "rail.tabFiles"},
                           {"push button", "settings.sectionIntegrations"}, {"menu", "menu.edit"}}) {
    std::string want = tr("ru", key);
    ASSERT_NE(want, tr("en", key)) << key;
    EXPECT_TRUE(app->WaitFor(role, want)) << key << "\n" << app->Tree();
  }
  std::string tree = app->Tree();
  for (const char* english : {"New workspace", "Integrations", "Files"})
    EXPECT_EQ(tree.find(std::string(": ") + english + "\n"), std::string::npos) << english << "\n" << tree;
  app->Screenshot("kit-lang-ru-main");
  quit(*app);
}

// A language picked in the settings relabels the window at once, in the
// same process: the sheet, the menu bar and the sidebar.
TEST_F(KitRunning, ALanguageChangeRelabelsWithoutRestart) {
  auto app = start("");
  ASSERT_TRUE(app->WaitFor("menu", "Edit")) << app->Tree();
  ASSERT_TRUE(app->WaitFor("status bar", "attached")) << app->Tree();
  ASSERT_TRUE(app->WaitTerminalFocused());
  ASSERT_TRUE(app->Key("ctrl+shift+comma"));
  ASSERT_TRUE(app->WaitFor("", "General")) << app->Tree();
  ASSERT_TRUE(app->Click("", "General"));
  ASSERT_TRUE(app->WaitFor("push button", "Language")) << app->Tree();
  ASSERT_TRUE(app->Click("push button", "Language"));
  ASSERT_TRUE(app->WaitFor("", "Deutsch")) << app->Tree();
  ASSERT_TRUE(app->Click("", "Deutsch"));
  EXPECT_TRUE(app->WaitFor("menu", tr("de", "menu.edit"))) << app->Tree();
  EXPECT_TRUE(app->WaitFor("push button", tr("de", "settings.sectionLanguage"))) << app->Tree();
  EXPECT_TRUE(app->WaitFor("", tr("de", "settings.appearanceGroupLabel"))) << app->Tree();
  EXPECT_TRUE(Eventually([&] { return settings().find(R"("nadro.language": "de")") != std::string::npos; }, 30s))
      << settings();
  app->Screenshot("kit-lang-de-switched");
  // The picker's menu closes after the pick; an Escape that came while it
  // was still open would close the menu, not the sheet.
  ASSERT_TRUE(Eventually([&] { return app->Tree().find("menu item: Deutsch\n") == std::string::npos; }))
      << app->Tree();
  ASSERT_TRUE(app->Key("Escape"));
  EXPECT_TRUE(app->WaitFor("push button", tr("de", "sidebar.newWorkspace"))) << app->Tree();
  EXPECT_TRUE(app->Running());
  quit(*app);
}

// The settings sheet, a context menu and a toast in a stored language, for
// a person to read: wording and fit.
class KitLanguage : public KitRunning, public ::testing::WithParamInterface<const char*> {};

TEST_P(KitLanguage, SettingsMenuAndToastScreenshots) {
  const std::string lang = GetParam();
  auto app = start(R"({"nadro.language": ")" + lang + R"("})");
  ASSERT_TRUE(app->WaitFor("menu", tr(lang, "menu.edit"))) << app->Tree();
  ASSERT_TRUE(app->WaitFor("status bar", tr(lang, "terminal.attached"))) << app->Tree();
  app->Screenshot("kit-lang-" + lang + "-main");

  ASSERT_TRUE(app->WaitTerminalFocused());
  ASSERT_TRUE(app->Key("ctrl+shift+comma"));
  ASSERT_TRUE(app->WaitFor("", tr(lang, "settings.themeImport"))) << app->Tree();
  app->Screenshot("kit-lang-" + lang + "-settings-appearance");
  ASSERT_TRUE(app->Click("", tr(lang, "settings.sectionGeneral")));
  ASSERT_TRUE(app->WaitFor("push button", tr(lang, "settings.sectionLanguage"))) << app->Tree();
  app->Screenshot("kit-lang-" + lang + "-settings-general");
  ASSERT_TRUE(app->Key("Escape"));
  ASSERT_TRUE(Eventually([&] {
    return app->Tree().find(tr(lang, "settings.sectionLanguage")) == std::string::npos;
  })) << app->Tree();

  // The row's context menu.
  ASSERT_TRUE(app->Click("table row", "Fix the login bug", 3));
  ASSERT_TRUE(app->WaitFor("menu item", tr(lang, "sidebar.copyPath"))) << app->Tree();
  app->Screenshot("kit-lang-" + lang + "-menu");
  ASSERT_TRUE(app->Key("Escape"));
  ASSERT_TRUE(Eventually([&] {
    return app->Tree().find(tr(lang, "sidebar.copyPath")) == std::string::npos;
  })) << app->Tree();

  // A new workspace the daemon refuses: the toast says so.
  ASSERT_TRUE(app->Click("push button", tr(lang, "sidebar.newWorkspace")));
  ASSERT_TRUE(app->WaitFor("", tr(lang, "sidebar.createFailed"))) << app->Tree();
  EXPECT_FALSE(app->Daemon()->Scripts().Requests("/v1/workspaces/create").empty());
  app->Screenshot("kit-lang-" + lang + "-toast");
  quit(*app);
}

INSTANTIATE_TEST_SUITE_P(Languages, KitLanguage, ::testing::Values("de", "ru", "ja", "zh-Hant"),
                         [](const auto& i) {
                           std::string n = i.param;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

// The sidebar with the daemon's workspaces and the rail's Files tab with a
// working tree, in the dark and the light theme: every row has its icon
// (agent marks, the terminal glyph, file and folder icons), drawn in ink
// that stands out from the row.
class KitIcons : public KitRunning, public ::testing::WithParamInterface<const char*> {};

TEST_P(KitIcons, SidebarAndFileTreeScreenshots) {
  auto app = start(std::string(R"({"nadro.theme": ")") + GetParam() + R"("})");
  ASSERT_TRUE(app->WaitFor("table row", "Write the release notes")) << app->Tree();
  ASSERT_TRUE(app->WaitFor("status bar", "attached")) << app->Tree();
  // The shell workspace opened: its row carries the running command's
  // terminal glyph.
  ASSERT_TRUE(app->Click("push button", "Expand"));
  ASSERT_TRUE(app->WaitFor("table row", "build")) << app->Tree();
  ASSERT_EQ(testkit::display::Shared().Run("xdotool mousemove 700 500"), 0);
  app->Screenshot(std::string("kit-icons-sidebar-") + GetParam());

  ASSERT_TRUE(app->Click("page tab", "Files"));
  ASSERT_TRUE(app->WaitFor("tree item", "README.md")) << app->Tree();
  // The pointer leaves the tab, so its tooltip does not cover the tree.
  ASSERT_EQ(testkit::display::Shared().Run("xdotool mousemove 700 500"), 0);
  ASSERT_TRUE(Eventually([&] { return app->Tree().find("tool tip") == std::string::npos; })) << app->Tree();
  EXPECT_FALSE(app->Daemon()->Scripts().Requests("/v1/diff/app/api/source/tree").empty());
  for (const char* name : {"src", ".github", "Cargo.toml", "Dockerfile", "package.json", "photo.jpg"})
    EXPECT_TRUE(app->WaitFor("tree item", name)) << name;
  // The icon at the left of a row: some of its pixels differ from the
  // row's own colour.
  auto box = app->Bounds("tree item", "README.md");
  ASSERT_TRUE(box);
  auto [bx, by, bw, bh] = *box;
  long bg = app->Pixel(bx + bw - 4, by + bh / 2);
  int ink = 0;
  for (int y = by + 2; y < by + bh - 2; y += 3)
    for (int x = bx + 2; x < bx + 40; x += 3)
      if (app->Pixel(x, y) != bg) ink++;
  EXPECT_GT(ink, 4) << "no icon drawn on " << std::hex << bg;
  app->Screenshot(std::string("kit-icons-files-") + GetParam());
  quit(*app);
}

INSTANTIATE_TEST_SUITE_P(Themes, KitIcons, ::testing::Values("nadro", "nadro-light"),
                         [](const auto& i) { return std::string(i.param) == "nadro" ? "dark" : "light"; });

}  // namespace
}  // namespace testkit::e2e
