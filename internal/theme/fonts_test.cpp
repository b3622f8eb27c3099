/*
 * Checks the font helpers with fake readers, OpenSSL as a second Base64 encoder, and the really
 * embedded files, then the theme's agent, tab and glass colors. The scale and family tests change
 * process-wide state, so the order of their steps matters, and they put the defaults back at the
 * end. The tests on embedded files need the fonts built into the program, while the face rule and
 * registration test runs on made-up bytes.
 */
#include "internal/theme/fonts.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <climits>
#include <map>
#include <random>

#include "internal/theme/theme.h"

namespace nadro::theme {
namespace {

using ruvo::ui::Color;

// Colors are compared as text, so all four channels count and a failure prints them.
std::string str(Color c) { return fmt::format("({},{},{},{})", c.R, c.G, c.B, c.A); }

// Counts matches that don't overlap: "aa" is found once in "aaa". The searched text must not be
// empty, or the search would never move on.
size_t count(std::string_view s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// One process per test under CTest: the scale and family start unset here.
TEST(FontScale, ScaleAndWeights) {
  // Must come before any SetAppFontSize call, as it checks the scale that applies while nothing is
  // stored.
  EXPECT_EQ(FS(13), 13);
  EXPECT_EQ(FontScale(), 1);
  struct Case {
    int size;
    // FS(13) is 13 * size / 13, so it gives back the size itself, or 13 where a size of zero or
    // less falls back to scale 1.
    float fs13;
  } cases[] = {{26, 26}, {10, 10}, {0, 13}, {-4, 13}, {13, 13}, {15, 15}};
  for (const auto& c : cases) {
    SetAppFontSize(c.size);
    EXPECT_FLOAT_EQ(FS(13), c.fs13) << c.size;
  }
  SetAppFontSize(15);
  EXPECT_FLOAT_EQ(FontScale(), 15.0f / 13.0f);
  // Puts the scale back to 1 for whatever runs later in the same process.
  SetAppFontSize(0);

  // 400 is the last weight left alone: 401 already drops to 301, while 400 stays 400.
  std::map<int, int> weights{{400, 400}, {500, 400}, {700, 600}, {300, 300}, {401, 301}, {100, 100}};
  for (auto [w, want] : weights) EXPECT_EQ(FW(w), want) << w;
}

TEST(FontScale, SansFamily) {
  EXPECT_EQ(SansFamily(), "Space Grotesk");
  // No family is stored yet, so the empty name, read as the default, counts as no change. The next
  // call finds the default stored and compares the texts instead.
  EXPECT_FALSE(SetSansFamily(""));
  EXPECT_FALSE(SetSansFamily("Space Grotesk"));
  EXPECT_TRUE(SetSansFamily("Inter"));
  EXPECT_FALSE(SetSansFamily("Inter"));
  // Keeps a reference, not a copy, so the later checks show that the old text outlives a change of
  // family.
  const std::string& held = SansFamily();
  EXPECT_EQ(held, "Inter");
  EXPECT_TRUE(SetSansFamily(""));  // back to the default
  EXPECT_EQ(SansFamily(), "Space Grotesk");
  EXPECT_EQ(held, "Inter");  // a reader keeps what it was handed
  EXPECT_TRUE(SetSansFamily("Inter"));
  EXPECT_EQ(&SansFamily(), &held);  // one shared text per family
  SetSansFamily("");
}

// Only the family and size are filled in; weight and features keep the defaults of terminal::Font.
TEST(FontScale, TerminalFont) {
  terminal::Font f = TerminalFont(15);
  EXPECT_EQ(f.Family, "JetBrainsMono Nerd Font, JetBrains Mono, monospace");
  EXPECT_EQ(f.Size, 15.0f);
  EXPECT_EQ(f.Weight, 0);
  EXPECT_TRUE(f.Features.empty());
}

// Agent ids match exactly, so "Claude" is as unknown as "nobody", and unknown ids get InkMid.
// "gemini" shows an id that takes its color from the brand table.
TEST(AgentColors, AgentsTabsAndBrands) {
  for (const char* id : {"nadro", "nadro-light", "catppuccin-latte"}) {
    const Theme& t = Lookup(id);
    EXPECT_EQ(str(t.AgentColor("claude")), str(t.SyntaxOrange)) << id;
    EXPECT_EQ(str(t.AgentColor("codex")), str(t.SyntaxTeal));
    EXPECT_EQ(str(t.AgentColor("cursor")), str(t.SyntaxPurple));
    EXPECT_EQ(str(t.AgentColor("opencode")), str(t.SyntaxYellow));
    EXPECT_EQ(str(t.AgentColor("gemini")), str(t.Brand("gemini")));
    EXPECT_EQ(str(t.AgentColor("Claude")), str(t.InkMid));
    EXPECT_EQ(str(t.AgentColor("nobody")), str(t.InkMid));
    EXPECT_EQ(str(t.AgentColor("")), str(t.InkMid));
    EXPECT_EQ(str(t.AgentColor("diff")), str(t.InkMid));  // "comment-diff" is no brand

    struct Tab {
      const char* name;
      Color want;
    } tabs[] = {
        {"red", t.Danger},         {"orange", t.SyntaxOrange}, {"yellow", t.SyntaxYellow},
        {"green", t.DiffAdd},      {"teal", t.SyntaxTeal},     {"cyan", t.Brand("omo")},
        {"blue", t.SyntaxBlue},    {"indigo", t.Brand("qwen")}, {"purple", t.SyntaxPurple},
        {"pink", t.Brand("omp")},  {"slate", t.Brand("zai")},
    };
    for (const auto& tab : tabs) {
      auto [c, found] = t.TabColor(tab.name);
      EXPECT_TRUE(found) << tab.name;
      EXPECT_EQ(str(c), str(tab.want)) << tab.name;
      EXPECT_EQ(c.A, 255) << tab.name;
    }
    // Unknown names return a zero color along with found = false; the capital in "Red" is enough
    // to miss.
    for (const char* none : {"magenta", "", "Red"}) {
      auto [c, found] = t.TabColor(none);
      EXPECT_FALSE(found) << none;
      EXPECT_TRUE(c.Zero());
    }
    EXPECT_TRUE(t.Brand("nope").Zero());
  }
  // The loop above compares a theme with its own fields, so it can't notice a changed brand value.
  // These literals pin a few of them.
  EXPECT_EQ(str(Default().Brand("gemini")), str(Color(0x42, 0x85, 0xf4, 255)));
  EXPECT_EQ(str(Lookup("nadro-light").Brand("qwen")), str(Color(0x4f, 0x46, 0xc9, 255)));
  EXPECT_EQ(str(Lookup("dracula").Brand("minimax")), str(Color(0xf2, 0x55, 0x7a, 255)));
}

// The expected alphas follow an opacity of 100 - percent for the dark theme and 90 - percent for
// the light one, held to 0..100. Dark at 30 is 70 % of 255, 178.5, rounded to 179; light at 0 is
// 229.5, rounded to 230. INT_MIN would overflow that subtraction if it were done before clamping.
TEST(Glass, Variants) {
  const Theme& dark = Default();
  const Theme& light = Lookup("github-light");
  struct Case {
    const Theme* t;
    int percent;
    uint8_t alpha;
  } cases[] = {
      {&dark, 30, 179},     // 70 %
      {&light, 30, 153},    // 60 %
      {&light, 100, 0},
      {&dark, 100, 0},
      {&dark, -20, 255},
      {&light, -20, 255},
      {&dark, 0, 255},
      {&light, 0, 230},     // 90 %
      {&dark, INT_MAX, 0},
      {&dark, INT_MIN, 255},
  };
  for (const auto& c : cases) {
    const Theme& g = Glass(*c.t, c.percent);
    Color want = c.t->Chrome;
    want.A = c.alpha;
    EXPECT_EQ(str(g.UI().Background), str(want)) << c.t->ID << " " << c.percent;
    EXPECT_TRUE(g.Chrome.Zero());
    EXPECT_EQ(&g, &Glass(*c.t, c.percent));  // one object per (theme, percent)
    // Everything else is the theme's.
    EXPECT_EQ(g.ID, c.t->ID);
    EXPECT_EQ(str(g.UI().Surface), str(c.t->UI().Surface));
    // Compares addresses: the variant shares the terminal palette of its theme instead of holding
    // a copy.
    EXPECT_EQ(&g.Terminal(), &c.t->Terminal());
    EXPECT_EQ(str(g.Brand("omo")), str(c.t->Brand("omo")));
    EXPECT_EQ(g.Tokens, c.t->Tokens);
  }
  EXPECT_NE(&Glass(dark, 30), &Glass(dark, 40));
  // Percents past the ends give the variant of the end, not new entries.
  EXPECT_EQ(&Glass(dark, 150), &Glass(dark, 100));
  // The light theme reaches full opacity at -10, since 90 + 10 = 100, so -50 lands on the same
  // entry.
  EXPECT_EQ(&Glass(light, -50), &Glass(light, -10));
}

// Spells out a whole face rule apart from the code under test, so a change to the CSS text must be
// made here too.
std::string rule(std::string_view family, std::string_view style, int weight, std::string_view b64) {
  return fmt::format(
      "@font-face{{font-family:{};font-style:{};font-weight:{};src:url(data:font/ttf;base64,{}) "
      "format(\"truetype\")}}",
      family, style, weight, b64);
}

TEST(EmbeddedFonts, FaceRulesAndRegistration) {
  std::vector<std::string> asked;
  // The views returned point at string literals, so they stay valid while fontFaceCSS holds them
  // between its two passes. Three bytes and two bytes cover Base64 without and with padding; the
  // other files are present but empty.
  FontReader fake = [&](std::string_view path) -> std::optional<std::string_view> {
    asked.emplace_back(path);
    if (path == "fonts/SpaceGrotesk-300.ttf") return "abc";
    if (path == "fonts/JetBrainsMono-700Italic.ttf") return "ab";
    return "";
  };
  std::string css = fontFaceCSS(fake);
  // 15 table rows less the two Nerd Font rows.
  EXPECT_EQ(count(css, "@font-face{"), 13u);
  EXPECT_EQ(count(css, "Nerd"), 0u);
  EXPECT_TRUE(css.starts_with(rule("\"Space Grotesk\"", "normal", 300, "YWJj")));
  EXPECT_TRUE(css.ends_with(rule("\"JetBrains Mono\"", "italic", 700, "YWI=")));
  EXPECT_NE(css.find(rule("\"JetBrains Mono\"", "italic", 500, "")), std::string::npos);

  std::vector<std::pair<std::string, std::string>> registered;
  const base::Error boom = base::Error::New("bad font data");
  auto reg = [&](std::string_view data, std::string_view family) -> base::Error {
    registered.emplace_back(std::string(family), std::string(data));
    // Fails on the third call, which is the SpaceGrotesk-500.ttf row named in the message below.
    return registered.size() == 3 ? boom : base::Error();
  };
  base::Error err = registerFonts(fake, reg);
  EXPECT_EQ(err.Message(), "register SpaceGrotesk-500.ttf: bad font data");
  // Wrapping adds the file name but keeps the original error findable.
  EXPECT_TRUE(base::Is(err, boom));
  ASSERT_EQ(registered.size(), 3u);  // rows after the failure are not tried
  EXPECT_EQ(registered[0], (std::pair<std::string, std::string>{"Space Grotesk", "abc"}));

  registered.clear();
  EXPECT_FALSE(registerFonts(fake, [&](std::string_view data, std::string_view family) {
    registered.emplace_back(std::string(family), std::string(data));
    return base::Error();
  }));
  ASSERT_EQ(registered.size(), 15u);
  EXPECT_EQ(registered[14].first, "JetBrainsMono Nerd Font");
}

// The lengths cover all three remainders modulo 3 and the empty input. 57 bytes make 76
// characters, a common line length, and the output must run on without a line break there as well.
TEST(EmbeddedFonts, Base64MatchesOpenSSL) {
  std::mt19937 rng(7);
  for (size_t n : {0, 1, 2, 3, 4, 5, 57, 58, 59, 1000, 4099}) {
    std::string data(n, '\0');
    for (char& c : data) c = char(rng());
    // EVP_EncodeBlock also writes a closing NUL, hence the extra byte. The length it returns
    // leaves the NUL out, so the resize drops it.
    std::string want(4 * ((n + 2) / 3) + 1, '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(want.data()),
                              reinterpret_cast<const unsigned char*>(data.data()), int(n));
    want.resize(size_t(len));
    EXPECT_EQ(encodeBase64(data), want) << n;
  }
}

std::string sha256(std::string_view data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  std::string hex;
  for (unsigned char b : d) hex += fmt::format("{:02x}", b);
  return hex;
}

// The embedded files are exactly the pinned ones.
TEST(EmbeddedFonts, Digests) {
  const std::map<std::string, std::string> want{
#include "internal/theme/font_digests.inc"
  };
  // Equal sizes together with the lookup of each row's file name mean that no digest is left over
  // for a font no longer in the table.
  ASSERT_EQ(want.size(), kFonts.size());
  for (const FontData& f : kFonts) {
    auto data = EmbeddedFile("fonts/" + std::string(f.File));
    ASSERT_TRUE(data) << f.File << " was not embedded: run internal/theme/fetch_fonts.sh (scripts/setup)";
    EXPECT_EQ(sha256(*data), want.at(std::string(f.File))) << f.File;
  }
  EXPECT_FALSE(EmbeddedFile("fonts/none.ttf"));
  // The folder is part of the key, so a bare file name finds nothing.
  EXPECT_FALSE(EmbeddedFile("SpaceGrotesk-300.ttf"));
}

TEST(EmbeddedFonts, RealFaceRules) {
  // Checked first because FontFaceCSS aborts the whole process on a missing file, whereas this
  // only fails the test.
  for (const FontData& f : kFonts)
    ASSERT_TRUE(EmbeddedFile("fonts/" + std::string(f.File))) << f.File << " was not embedded";
  std::string css = FontFaceCSS();
  EXPECT_EQ(count(css, "@font-face{"), 13u);
  EXPECT_EQ(count(css, "Nerd"), 0u);
  size_t bytes = 0;
  for (const FontData& f : kFonts)
    if (f.Family != kNerdFamily) bytes += EmbeddedFile("fonts/" + std::string(f.File))->size();
  // Base64 alone takes at least 4/3 of the font bytes, and the rule texts come on top, so a
  // smaller result would mean lost data.
  EXPECT_GT(css.size(), bytes * 4 / 3);
  EXPECT_FALSE(RegisterFonts());
}

}  // namespace
}  // namespace nadro::theme
