/*
 * Checks the resolved themes against literal colours and against the tables they are built from.
 * Lookups are compared by address, since a theme is one shared object per definition. The tests
 * walk from parsing a colour text, through looking up and caching definitions, to the derived
 * chrome, CSS, widget and terminal colours, and then to finding a theme again from a drawing
 * context. The last test pins the JSON forms of the records. Themes built by one test stay cached
 * for the next, so each custom definition here uses its own identifier or colours.
 */
#include "internal/theme/theme.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/json/json.h"
#include "internal/theme/color.h"

namespace nadro::theme {
namespace {

using ruvo::ui::Color;

// Colours are compared as text so that a failure prints all four channels.
std::string str(Color c) { return fmt::format("({},{},{},{})", c.R, c.G, c.B, c.A); }

// Fractions of a channel are cut off, so 12.9 gives 12, while alpha is scaled and rounded: 0.25 ×
// 255 + 0.5 = 64.25 gives 64, and 0.5 gives 128. An alpha of 2 is clamped to 255 and -1 to 0.
TEST(ParseColor, Forms) {
  struct Case {
    std::string text;
    Color want;
  } cases[] = {
      {"#ABC", Color(170, 187, 204, 255)},
      {"#aabbcc", Color(170, 187, 204, 255)},
      {" #00ff41 ", Color(0, 255, 65, 255)},
      {"\t#00FF41\n", Color(0, 255, 65, 255)},
      {"rgba(0,255,65,0.25)", Color(0, 255, 65, 64)},
      {"rgba(0, 143, 38, 0.22)", Color(0, 143, 38, 56)},
      {"rgba(0,255,65,0.25", Color(0, 255, 65, 64)},  // no closing bracket
      {"rgba(12.9, 0.5, 254.99, 2)", Color(12, 0, 254, 255)},
      {"rgba(1,2,3,-1)", Color(1, 2, 3, 0)},
      {"rgba(1,2,3,1e-9)", Color(1, 2, 3, 0)},
      // Out-of-range channels are clamped, not-a-number is 0.
      {"rgba(300,-5,NaN,NaN)", Color(255, 0, 0, 0)},
      {"rgba(1e300,-1e300,Inf,0.5)", Color(255, 0, 255, 128)},
      // The fallback: the transparent colour.
      {"rgba(0,255,65)", Color()},
      {"RGBA(0,255,65,1)", Color()},
      {"rgba(0,255,65,1,1)", Color()},
      {"rgba(0,x,65,1)", Color()},
      {"rgba(0,,65,1)", Color()},
      {"rgb(0,255,65)", Color()},
      {"#00ff41ff", Color()},
      {"#00ff4", Color()},
      {"#ggg", Color()},
      {"#", Color()},
      {"00ff41", Color()},
      {"", Color()},
      {"red", Color()},
  };
  // The source text is added to the message because many cases share the transparent result.
  for (const auto& c : cases) EXPECT_EQ(str(ParseColor(c.text)), str(c.want)) << c.text;
}

// Addresses are compared on purpose: equal contents in two objects would still mean that the cache
// had failed.
TEST(Lookup, Identity) {
  const Theme& def = Default();
  EXPECT_EQ(def.ID, "nadro");
  EXPECT_EQ(&Lookup("no-such-theme"), &def);
  EXPECT_EQ(&Lookup(""), &def);
  EXPECT_EQ(&Lookup("dracula"), &Lookup("dracula"));
  EXPECT_NE(&Lookup("dracula"), &def);

  // A built-in identifier wins over a custom one.
  Palette p;
  // Only two colours are set; the other palette entries stay empty, which a custom definition may
  // do.
  p.Background = "#102030";
  p.Foreground = "#e0e0e0";
  // The custom "dracula" differs from the built-in one in name and mode, so picking the wrong one
  // would show.
  std::vector<Definition> custom{{"dracula", "Mine", "light", p}, {"custom:mine", "Mine", "dark", p}};
  const Theme& d = Lookup("dracula", custom);
  EXPECT_EQ(&d, &Lookup("dracula"));
  EXPECT_EQ(d.Name, "Dracula");
  EXPECT_EQ(GetThemeDefinition("dracula", custom)->Name, "Dracula");
  EXPECT_EQ(GetThemeDefinition("custom:mine", custom)->Mode, "dark");
  // An unknown identifier gives an empty optional here, whereas Lookup falls back to the default
  // theme.
  EXPECT_FALSE(GetThemeDefinition("custom:other", custom));

  // The name is not part of the key; the mode and every colour are.
  const Theme& mine = Lookup("custom:mine", custom);
  // The palette's background becomes the terminal background token with its text unchanged.
  EXPECT_EQ(mine.Tokens.BgTerm, "#102030");
  custom[1].Name = "Renamed";
  EXPECT_EQ(&Lookup("custom:mine", custom), &mine);
  // The cached theme keeps the name it was first built with, so a rename does not show in it.
  EXPECT_EQ(Lookup("custom:mine", custom).Name, "Mine");
  custom[1].Mode = "light";
  EXPECT_NE(&Lookup("custom:mine", custom), &mine);
  // The mode goes back to "dark" so that the next difference can come from the one changed colour
  // alone.
  custom[1].Mode = "dark";
  // The definition holds its own copy of the palette, so p stays as it was for the check below.
  custom[1].Colors->BrightWhite = "#ffffff";
  EXPECT_NE(&Lookup("custom:mine", custom), &mine);
  // A token theme and a palette theme of one identifier differ.
  EXPECT_NE(&FromDefinition("nadro", "Nadro", "dark", p), &def);
}

// The identifiers are compared as a list, so reordering the built-in themes fails as surely as
// dropping one.
TEST(Lookup, BuiltinList) {
  const auto& defs = BuiltinDefinitions();
  std::vector<std::string> ids;
  for (const auto& d : defs) ids.push_back(d.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"nadro", "dracula", "nord", "tokyo-night", "solarized-dark", "gruvbox",
                                           "catppuccin-mocha", "nadro-light", "solarized-light",
                                           "catppuccin-latte", "github-light", "rose-pine-dawn"}));
  for (const auto& d : defs) {
    const Theme& t = Lookup(d.ID);
    EXPECT_EQ(t.Name, d.Name);
    // A built-in theme counts as made from a palette exactly when its definition carries colours.
    EXPECT_EQ(t.FromPalette(), d.Colors.has_value()) << d.ID;
    EXPECT_EQ(t.Dark(), d.Mode == "dark");
    if (d.Colors) {
      // Seven characters is the "#rrggbb" form, so a built-in palette may leave no entry empty and
      // may not use the short form.
      for (const auto& e : Palette::kEntries) EXPECT_EQ((*d.Colors.*e.field).size(), 7u) << d.ID << e.name;
    }
    // The widget theme and terminal theme follow the tokens and palette.
    EXPECT_EQ(t.UI().Background, t.Chrome);
    EXPECT_EQ(t.UI().Text, t.Ink);
    EXPECT_EQ(t.UI().Font, "Space Grotesk");
    EXPECT_EQ(t.UI().Dark, t.Dark());
    // The terminal background comes from the terminal palette's text, parsed by the same function
    // that views use.
    EXPECT_EQ(t.Terminal().Background, ParseColor(t.Xterm.Background));
    // CSS: 21 custom properties, no spaces, ending ";}".
    std::string css = t.CSS();
    size_t props = 0;
    // Each property name starts with "--", and the search resumes two characters on so that a pair
    // is counted once. The single hyphens in "color-scheme" or "--bg-deep" do not match.
    for (size_t at = css.find("--"); at != std::string::npos; at = css.find("--", at + 2)) ++props;
    EXPECT_EQ(props, 21u) << d.ID;
    EXPECT_TRUE(css.ends_with(";}"));
    EXPECT_EQ(css.find(' '), std::string::npos);
  }
  EXPECT_EQ(Lookup("solarized-light").Tokens.BgTerm, "#fdf6e3");
  // The accented letter must come through the definition table intact.
  EXPECT_EQ(Lookup("rose-pine-dawn").Name, "Rosé Pine Dawn");
}

// The expected values are written out as literals, so an edit to the token table or to a mixing
// weight fails here even if the theme stays consistent with itself.
TEST(ResolvedTheme, Nadro) {
  const Theme& t = Default();
  // The order of the properties is part of the expected text.
  EXPECT_EQ(t.CSS(),
            "html{color-scheme:dark}:root{--bg-deep:#18191b;--bg-card:#1e2022;--bg-term:#1b1e1c;--line:#303235;"
            "--line-soft:#26282b;--line-frame:#3a3c3f;--ink:#e0e0e2;--ink-mid:#a1a1aa;--ink-dim:#63636c;"
            "--ink-faint:#4e4e57;--accent:#00ff41;--accent-dim:#22c55e;--warn:#eab308;--danger:#ef4444;"
            "--diff-add:#86efac;--diff-del:#fca5a5;--syntax-purple:#c792ea;--syntax-blue:#82aaff;"
            "--syntax-orange:#f78c6c;--syntax-yellow:#ffcb6b;--syntax-teal:#00a67e;}");
  EXPECT_EQ(str(t.Chrome), str(Color(0x11, 0x13, 0x11, 255)));
  EXPECT_EQ(str(t.UI().Background), str(Color(0x11, 0x13, 0x11, 255)));
  // Text on the accent colour uses the deep background, #18191b.
  EXPECT_EQ(str(t.UI().AccentText), str(Color(0x18, 0x19, 0x1b, 255)));
  EXPECT_EQ(str(t.Header), str(theme::Mix(t.BgDeep, t.BgTerm, 0.52f)));
  EXPECT_EQ(str(t.SegmentShadow), str(Color(0, 0, 0, 64)));
  EXPECT_EQ(str(t.SegmentThumb), str(Color(0xe0, 0xe0, 0xe2, 33)));  // 0.13 × 255 + 0.5
  EXPECT_EQ(str(t.ActiveRow), str(Color(0, 255, 65, 20)));
  EXPECT_EQ(str(t.UI().Selection), str(Color(0, 255, 65, 77)));
  EXPECT_EQ(str(t.CommentDiff), str(Color(0x3b, 0x82, 0xf6, 255)));

  const terminal::Theme& term = t.Terminal();
  EXPECT_EQ(str(term.Palette[1]), str(Color(0xcc, 0, 0, 255)));
  EXPECT_EQ(str(term.Palette[15]), str(Color(0xee, 0xee, 0xec, 255)));
  // The alpha of 64 is what a fraction of 0.25 rounds to, as in the ParseColor cases.
  EXPECT_EQ(str(term.Selection), str(Color(0, 255, 65, 64)));
  // A zero colour means that the theme sets none for this entry.
  EXPECT_TRUE(term.SelectionText.Zero());
  EXPECT_TRUE(term.Search.Zero());
  EXPECT_EQ(str(term.Cursor), str(Color(0, 255, 65, 255)));
  // The extended colours stay empty here, while the light themes below must carry a list.
  EXPECT_TRUE(t.Xterm.ExtendedAnsi.empty());

  EXPECT_EQ(str(t.token("#ff0000")), str(Color(255, 0, 0, 255)));
  EXPECT_TRUE(t.token("no-token").Zero());
  EXPECT_TRUE(t.token("").Zero());
  EXPECT_EQ(t.Tokens.Get("accent"), "#00ff41");
  // Token names match exactly: another case or a trailing space finds nothing and gives an empty
  // text.
  EXPECT_EQ(t.Tokens.Get("Accent"), "");
  EXPECT_EQ(t.Tokens.Get("accent "), "");
}

// Light themes take other branches than dark ones: the segment thumb is the card colour itself
// instead of faint ink, and the shadow has alpha 31 instead of 64.
TEST(ResolvedTheme, LightModeColours) {
  for (const char* id : {"nadro-light", "github-light", "rose-pine-dawn"}) {
    const Theme& t = Lookup(id);
    EXPECT_EQ(str(t.SegmentThumb), str(t.BgCard)) << id;
    EXPECT_EQ(str(t.SegmentShadow), str(Color(0, 0, 0, 31))) << id;
    EXPECT_EQ(t.Xterm.ExtendedAnsi, lightExtendedAnsi()) << id;
  }
  const Theme& l = Lookup("nadro-light");
  EXPECT_EQ(str(l.Terminal().Palette[1]), str(Color(0xd7, 0x3a, 0x49, 255)));
  // Alpha 56 comes from 0.22 × 255 = 56.1.
  EXPECT_EQ(str(l.Terminal().Selection), str(Color(0, 143, 38, 56)));
  EXPECT_EQ(str(l.Chrome), str(theme::Mix(l.BgTerm, Color(0, 0, 0, 255), 0.93f)));
  // Two dark palette themes confirm that the shadow follows the mode and not the kind of theme.
  for (const char* id : {"dracula", "gruvbox"}) EXPECT_EQ(str(Lookup(id).SegmentShadow), str(Color(0, 0, 0, 64)));
}

// The inputs include black and white, so on any card at least one colour starts out close to the
// background and has to be moved to reach the contrast of 3.2.
TEST(ResolvedTheme, CodeColorIsReadable) {
  for (const char* id : {"nadro", "nadro-light", "gruvbox", "github-light"}) {
    const Theme& t = Lookup(id);
    for (const char* c : {"#000000", "#ffffff", "#777777", "#ff0000", "#00a67e"}) {
      Color got = t.CodeColor(c);
      EXPECT_GE(WCAGContrastRatio(Hex(got), t.Tokens.BgCard), 3.2) << id << " " << c;
      EXPECT_EQ(got.A, 255);
    }
  }
  // Dark themes lighten first: a colour that passes as it is still moves.
  EXPECT_EQ(Hex(Default().CodeColor("#ff0000")), MixHex("#ff0000", "#ffffff", 0.1));
  // On a light card this dark blue is readable already and comes back unchanged.
  EXPECT_EQ(Hex(Lookup("nadro-light").CodeColor("#1e3a8a")), "#1e3a8a");
}

// The toolkit hands back only a widget theme, so each step sets one in a real build and checks
// which theme Of finds for it.
TEST(Of, FindsTheThemeOfTheBuild) {
  EXPECT_EQ(&Of(nullptr), &Default());
  ruvo::ui::Context none;
  EXPECT_EQ(&Of(none), &Default());

  const Theme& dracula = Lookup("dracula");
  const Theme& light = Lookup("github-light");
  // For a dark theme 30 percent leaves 70 % of the chrome's alpha, which makes the widget theme
  // differ from dracula's own.
  const Theme& glass = Glass(dracula, 30);
  struct Seen {
    const Theme *before, *after;
  };
  // Renders one small frame and records what Of answers before and after the widget theme is set;
  // a null w leaves the toolkit's theme in force.
  auto frameWith = [](const ruvo::ui::Theme* w) {
    Seen s{};
    ruvo::ui::Render(
        [&](ruvo::ui::Context& c) {
          s.before = &Of(c);
          if (w) c.SetTheme(w);
          s.after = &Of(c);
        },
        8, 8, 1);
    return s;
  };
  Seen plain = frameWith(nullptr);  // the toolkit's own theme
  EXPECT_EQ(plain.before, &Default());
  EXPECT_EQ(plain.after, &Default());
  EXPECT_EQ(frameWith(&dracula.UI()).after, &dracula);
  EXPECT_EQ(frameWith(&light.UI()).after, &light);
  EXPECT_EQ(frameWith(&glass.UI()).after, &glass);
  // At full opacity a glass variant's widget theme equals its theme's, and
  // the theme, built first, keeps it.
  const Theme& opaque = Glass(light, -20);
  EXPECT_EQ(frameWith(&opaque.UI()).after, &light);
  EXPECT_EQ(frameWith(&light.UI()).after, &light);
  // The match is on the whole value, so one changed field is enough to make the theme unknown and
  // give the default.
  ruvo::ui::Theme changed = dracula.UI();
  changed.Radius = 3;
  EXPECT_EQ(frameWith(&changed).after, &Default());
}

// Eight threads ask for one definition that no other test uses, so the first build itself is
// contended.
TEST(Of, OneDefinitionFromManyThreadsIsBuiltOnce) {
  Palette p;
  p.Background = "#0a0b0c";
  p.Foreground = "#fafbfc";
  std::vector<const Theme*> got(8);
  {
    // The threads join when this vector leaves the inner scope, so every slot is written before
    // the loop below reads it. Each thread writes only its own slot.
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < got.size(); ++i)
      threads.emplace_back([&, i] { got[i] = &FromDefinition("custom:threads", "Threads", "dark", p); });
  }
  for (const Theme* t : got) EXPECT_EQ(t, got[0]);
  EXPECT_EQ(got[0]->Tokens.BgTerm, "#0a0b0c");
}

TEST(Records, JSONForms) {
  // The xterm palette keeps its flat JSON, the extended list last.
  XtermTheme x;
  x.Background = "#000";
  x.BrightWhite = "#fff";
  x.ExtendedAnsi = {"#111111"};
  EXPECT_EQ(*base::json::Marshal(x), R"({"background":"#000","brightWhite":"#fff","extendedAnsi":["#111111"]})");
  // The key "Background" is read although the field is written as "background": decoding does not
  // depend on the case of this key.
  auto back = base::json::Decode<XtermTheme>(R"({"Background":"#000","brightWhite":"#fff","extendedAnsi":["#111111"]})");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, x);

  Definition d{"custom:x", "X", "dark", std::nullopt};
  // A definition without colours leaves the key out instead of writing null.
  EXPECT_EQ(*base::json::Marshal(d), R"({"id":"custom:x","name":"X","mode":"dark"})");
  // Once a palette is present, only its filled entries are written.
  d.Colors = Palette{};
  d.Colors->Background = "#123";
  EXPECT_EQ(*base::json::Marshal(d), R"({"id":"custom:x","name":"X","mode":"dark","colors":{"background":"#123"}})");
  EXPECT_EQ(*base::json::Marshal(Default().Tokens),
            *base::json::Marshal(TokenTable("dark")));
  EXPECT_TRUE(base::json::Marshal(Default().Tokens)->starts_with(R"({"bg-deep":"#18191b","bg-card":)"));

  Palette p;
  // The list holds pointers to the palette's own fields, with the bright colours from index 8, so
  // a write through index 9 lands in BrightRed.
  auto ansi = p.ansi();
  *ansi[9] = "#ff0000";
  EXPECT_EQ(p.BrightRed, "#ff0000");
  EXPECT_EQ(std::as_const(p).ansi()[9], &p.BrightRed);
}

}  // namespace
}  // namespace nadro::theme
