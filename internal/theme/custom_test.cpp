/*
 * Checks theme import from pasted text to stored list. One JSON theme is wrapped in the accepted
 * forms and must come out as the same definition, while damaged variants must give none. Further
 * tests call definitionOf, the slug and the list functions directly, so a failure points to one
 * step. The expected palettes spell out the fallback order between named colours, numbered
 * colours, normal colours and the foreground.
 */
#include "internal/theme/custom.h"

#include <gtest/gtest.h>

#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::theme {
namespace {

using V = base::json::Value;

// A theme object whose Base64 has "+", "/" and padding in it.
const std::string kJSON =
    R"({"v":1,"name":"  Ocean ~~~ Deep??? >>> ","mode":"dark","colors":{"background":"#0B1021","foreground":" #cdd ",)"
    R"("1":"#ff0000","red":"#aa0000","9":"#ff5555","cursor":"#abcd","extra":"#123456"}})";

// Undoes what decodeBase64UTF8 has to restore: the two alphabet characters and the padding.
std::string urlSafe(std::string b64) {
  for (char& c : b64) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return b64;
}

// Of the characters Base64 produces, just these three are escaped: "+" becomes %2B, "/" %2F and
// "=" %3D.
std::string percentEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '+' || c == '/' || c == '=')
      out += fmt::format("%{:02X}", c);
    else
      out += c;
  }
  return out;
}

TEST(ParseThemePayload, EveryFormGivesOneDefinition) {
  std::string b64 = encodeBase64(kJSON);
  // Without these characters the URL-safe and escaped forms would equal the plain one and their
  // cases would prove nothing.
  ASSERT_NE(b64.find('+'), std::string::npos);
  ASSERT_NE(b64.find('/'), std::string::npos);
  ASSERT_TRUE(b64.ends_with('='));

  // A byte order mark, spaces and line breaks around the object must be trimmed before the opening
  // brace is looked for.
  auto raw = ParseThemePayload("\xEF\xBB\xBF \n" + kJSON + "\t");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->ID, "custom:ocean-deep");
  EXPECT_EQ(raw->Name, "Ocean ~~~ Deep??? >>>");
  EXPECT_EQ(raw->Mode, "dark");
  ASSERT_TRUE(raw->Colors);
  const Palette& p = *raw->Colors;
  EXPECT_EQ(p.Background, "#0B1021");  // case kept
  EXPECT_EQ(p.Foreground, "#cdd");
  EXPECT_EQ(p.Red, "#aa0000");  // the name wins over the number
  // The theme has no "brightRed", so its number 9 supplies the colour before the fallback to red
  // is considered.
  EXPECT_EQ(p.BrightRed, "#ff5555");
  EXPECT_EQ(p.Cursor, "");  // four digits count as absent
  EXPECT_EQ(p.Black, "#cdd");  // missing ANSI colours take the foreground
  // Two steps: bright black falls back on black, which has itself fallen back on the foreground.
  EXPECT_EQ(p.BrightBlack, "#cdd");

  for (const std::string& text :
       {"nadro-theme:" + b64, "nadro-theme:" + urlSafe(b64), "  nadro-theme:" + urlSafe(b64) + "\n",
        "nadro://theme?d=" + b64, "nadro://theme?v=1&d=" + percentEscape(b64) + "&x=y",
        "nadro://theme?a=b&c=&d=" + urlSafe(b64) + " trailing words"}) {
    auto d = ParseThemePayload(text);
    ASSERT_TRUE(d) << text;
    // Compares whole definitions, so a form that lost or altered one colour would show.
    EXPECT_EQ(*d, *raw) << text;
  }
}

TEST(ParseThemePayload, Rejections) {
  std::string b64 = encodeBase64(kJSON);
  // Dropping the last group leaves a multiple of four, so the "A" added below stands alone in its
  // group. Padding cannot make a byte out of one character, and decoding has to fail.
  std::string cut = b64.substr(0, b64.size() / 4 * 4 - 4);  // whole groups only
  std::string texts[] = {
      "",
      "   ",
      "nadro-theme:",
      "nadro-theme:" + cut + "A",                  // one character after the last group
      "nadro://theme?d=" + cut + "A",
      "nadro://theme?d=" + b64.substr(0, 10) + "%zz" + b64.substr(10),  // malformed escape
      "nadro://theme?d=" + b64 + "%4",
      "nadro://theme?xd=" + b64,                   // "d" neither first nor after "&"
      "Nadro://theme?d=" + b64,                    // the scheme is matched case-sensitively
      "x nadro://theme?d=" + b64,
      "nadro-theme:" + encodeBase64("[1,2]"),
      "nadro-theme:" + encodeBase64("\"text\""),
      kJSON + "x",                                 // trailing garbage
      "{" ,
  };
  // The cases stop at different stages: the Base64 decoder, the percent decoder, the link pattern,
  // the JSON parser and the check for an object.
  for (const auto& t : texts) EXPECT_FALSE(ParseThemePayload(t)) << t;
}

TEST(DefinitionOf, Members) {
  auto parse = [](const std::string& json) {
    auto v = base::json::Parse(json);
    // Tells malformed test JSON apart from a theme that definitionOf turned down, since both would
    // otherwise look like a rejection.
    EXPECT_TRUE(v.ok()) << json;
    return definitionOf(*v);
  };
  // A valid palette shared by the cases, so that a rejected one fails by the member it changes.
  const std::string colors = R"("colors":{"background":"#000","foreground":"#fff"})";
  struct Case {
    std::string json;
    bool ok;
  } cases[] = {
      {R"({"v":1,"name":"A","mode":"dark",)" + colors + "}", true},
      {R"({"v":1.0,"name":"A","mode":"light",)" + colors + "}", true},
      {R"({"v":2,"name":"A","mode":"dark",)" + colors + "}", false},
      {R"({"v":"1","name":"A","mode":"dark",)" + colors + "}", false},
      {R"({"name":"A","mode":"dark",)" + colors + "}", false},
      {R"({"v":1,"name":"A","mode":"Dark",)" + colors + "}", false},
      {R"({"v":1,"name":"A",)" + colors + "}", false},
      {R"({"v":1,"name":" \u00a0\ufeff ","mode":"dark",)" + colors + "}", false},
      {R"({"v":1,"name":7,"mode":"dark",)" + colors + "}", false},
      {R"({"v":1,"name":"A","mode":"dark","colors":{"background":"black","foreground":"#fff"}})", false},
      {R"({"v":1,"name":"A","mode":"dark","colors":{"background":"#0000","foreground":"#fff"}})", false},
      {R"({"v":1,"name":"A","mode":"dark","colors":{"foreground":"#fff"}})", false},
      {R"({"v":1,"name":"A","mode":"dark","colors":[]})", false},
      {R"({"v":1,"name":"A","mode":"dark","Colors":{"background":"#000","foreground":"#fff"}})", false},
  };
  // The accepted 1.0 shows that "v" is compared as a number. The name made of a no-break space and
  // U+FEFF is empty after trimming, and "Colors" shows that member names are case-sensitive.
  for (const auto& c : cases) EXPECT_EQ(parse(c.json).has_value(), c.ok) << c.json;

  // Names are cut to 40 UTF-16 code units after trimming.
  std::string long45(45, 'x');
  auto d = parse(R"({"v":1,"name":"  )" + long45 + R"(","mode":"dark",)" + colors + "}");
  ASSERT_TRUE(d);
  // Cutting before trimming would count the two leading spaces and leave 38 letters.
  EXPECT_EQ(d->Name, std::string(40, 'x'));

  // Fallbacks: by name, then by number, then the foreground (0-7) or the
  // normal colour (8-15).
  d = parse(R"({"v":1,"name":"A","mode":"dark","colors":{"background":"#000","foreground":"#fff",)"
            R"("1":"#100","green":"#020","2":"#200","brightGreen":"bad","10":"#0a0","red":7}})");
  ASSERT_TRUE(d);
  const Palette& p = *d->Colors;
  // "red" is a number here, not a text, so it counts as absent and "1" is used.
  EXPECT_EQ(p.Red, "#100");
  // Neither "brightRed" nor "9" is given, so the red just settled is taken over.
  EXPECT_EQ(p.BrightRed, "#100");
  EXPECT_EQ(p.Green, "#020");
  // "bad" is no colour, so the entry moves on to "10" instead of falling back on green.
  EXPECT_EQ(p.BrightGreen, "#0a0");
  EXPECT_EQ(p.Yellow, "#fff");
  // White is missing as well, so the foreground arrives here through entry 7.
  EXPECT_EQ(p.BrightWhite, "#fff");
  for (const std::string* c : p.ansi()) EXPECT_FALSE(c->empty());
}

TEST(CustomThemeID, Slugs) {
  struct Case {
    std::string name, id;
  } cases[] = {
      {"My Theme!", "custom:my-theme"},
      {"!!!", "custom:theme"},
      {"", "custom:theme"},
      {"--a--b--", "custom:a-b"},
      {"Solarized  Dark (v2)", "custom:solarized-dark-v2"},
      {"Тёмная Тема", "custom:тёмная-тема"},
      {"夜の海 2", "custom:夜の海-2"},
      {"İstanbul", "custom:i-stanbul"},  // "İ" lower-cases to "i" and a combining dot
      {"ΟΔΟΣ", "custom:\u03bf\u03b4\u03bf\u03c2"},  // final sigma
      {"x\xF0\x9F\x98\x80y", "custom:x-y"},  // an emoji is neither letter nor digit
      {"Ⅻ ½ ٣", "custom:ⅻ-½-٣"},         // letter numbers and other numbers are digits
  };
  // The combining dot left by "İ" is a mark, neither letter nor number, which is why a dash splits
  // "i-stanbul". The other scripts keep their letters because the pattern works on Unicode
  // classes.
  for (const auto& c : cases) EXPECT_EQ(customThemeID(c.name), c.id) << c.name;
}

TEST(CustomThemes, StoredList) {
  auto stored = base::json::Parse(R"([
    {"id":"custom:first","name":"My Theme","mode":"dark","colors":{"background":"#111","foreground":"#eee"}},
    7, "text", null,
    {"id":"custom:whatever","name":"Other","mode":"light","colors":{"background":"#fff","foreground":"#000"}},
    {"name":"Bad","mode":"dark"},
    {"v":2,"name":"my theme?","mode":"light","colors":{"background":"#222","foreground":"#ddd"}}
  ])");
  ASSERT_TRUE(stored.ok());
  auto list = ParseCustomThemes(*stored);
  // Of seven entries, three are not objects and one has no colours. The remaining three share two
  // slugs, since "My Theme" and "my theme?" both give "my-theme". The entry with "v" 2 is kept
  // because the version is set afresh.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ID, "custom:my-theme");  // the stored id is ignored
  EXPECT_EQ(list[0].Name, "my theme?");       // the later same slug, in the first place
  EXPECT_EQ(list[0].Mode, "light");
  EXPECT_EQ(list[1].ID, "custom:other");
  EXPECT_TRUE(ParseCustomThemes(V::MakeObject()).empty());
  // A text that merely contains an array is not parsed a second time.
  EXPECT_TRUE(ParseCustomThemes(V::String("[]")).empty());

  // The stored form reads back as the same list.
  auto text = base::json::Marshal(list);
  ASSERT_TRUE(text.ok());
  auto again = base::json::Parse(*text);
  ASSERT_TRUE(again.ok());
  // The round trip holds because the palettes are already filled and normalised, and the names
  // give the same identifiers again.
  EXPECT_EQ(ParseCustomThemes(*again), list);
}

TEST(CustomThemes, ListOperations) {
  // Empty palettes will do, as the list operations compare identifiers and do not validate.
  Definition a{"custom:a", "A", "dark", Palette{}}, b{"custom:b", "B", "light", Palette{}};
  Definition a2{"custom:a", "A2", "light", Palette{}};
  std::vector<Definition> list{a, b};
  auto up = UpsertCustomTheme(list, a2);
  // The replacement keeps the position of the old entry, so editing a theme does not move it to
  // the end.
  EXPECT_EQ(up, (std::vector<Definition>{a2, b}));
  EXPECT_EQ(list[0], a);  // the given list is kept
  Definition c{"custom:c", "C", "dark", std::nullopt};
  EXPECT_EQ(UpsertCustomTheme(list, c), (std::vector<Definition>{a, b, c}));
  EXPECT_EQ(RemoveCustomTheme(list, "custom:a"), (std::vector<Definition>{b}));
  // Removing an identifier that is not in the list returns an equal list.
  EXPECT_EQ(RemoveCustomTheme(list, "custom:zz"), list);
  EXPECT_TRUE(IsCustomThemeID("custom:x"));
  // The prefix is compared case-sensitively.
  EXPECT_FALSE(IsCustomThemeID("Custom:x"));
  EXPECT_FALSE(IsCustomThemeID("nadro"));
}

TEST(CustomThemes, GroupsAndSwatches) {
  auto groups = ThemeGroups({});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].Mode, "dark");
  EXPECT_EQ(groups[0].Label, "Dark");
  // This count and the one for the light group have to change whenever a built-in theme is added
  // or removed.
  EXPECT_EQ(groups[0].Themes.size(), 7u);
  EXPECT_EQ(groups[0].Themes.front().ID, "nadro");
  EXPECT_EQ(groups[1].Label, "Light");
  EXPECT_EQ(groups[1].Themes.size(), 5u);
  EXPECT_EQ(groups[1].Themes.front().ID, "nadro-light");

  Definition odd{"custom:odd", "Odd", "sepia", Palette{}}, l{"custom:l", "L", "light", Palette{}};
  groups = ThemeGroups({odd, l});
  EXPECT_EQ(groups[0].Themes.back(), odd);  // any mode but "light" is dark
  // Custom themes follow the built-in ones, so the added theme is the last of its group.
  EXPECT_EQ(groups[1].Themes.back(), l);

  // The id must exist, since the result is dereferenced unchecked. The swatch holds its own
  // strings, so it does not depend on the definition afterwards.
  auto swatch = [](std::string_view id) { return ThemeSwatch(*GetThemeDefinition(id, {})); };
  EXPECT_EQ(swatch("nadro"), (std::pair<std::string, std::string>{"#1b1e1c", "#00ff41"}));
  EXPECT_EQ(swatch("dracula"), (std::pair<std::string, std::string>{"#282a36", "#bd93f9"}));
  EXPECT_EQ(swatch("nadro-light"), (std::pair<std::string, std::string>{"#eef1ee", "#008f26"}));
}

TEST(CustomThemes, TextHelpers) {
  EXPECT_EQ(decodeBase64UTF8("aGk"), (std::pair<std::string, bool>{"hi", true}));
  // Becomes "/+8=" and decodes to the bytes FF and EF, neither of which is valid UTF-8 here, so
  // each turns into U+FFFD.
  EXPECT_EQ(decodeBase64UTF8("_-8"), (std::pair<std::string, bool>{"\xEF\xBF\xBD\xEF\xBF\xBD", true}));
  // The helper does not trim; ParseThemePayload does so before calling it, and a line break left
  // in the text is a decoding error.
  EXPECT_EQ(decodeBase64UTF8("aGk=\n"), (std::pair<std::string, bool>{"", false}));
  EXPECT_EQ(decodeBase64UTF8("a"), (std::pair<std::string, bool>{"", false}));
  EXPECT_EQ(jsSlice("abc", 5), "abc");
  // The emoji takes two UTF-16 units after the "a", so a limit of 2 splits it and a limit of 3
  // keeps it whole.
  EXPECT_EQ(jsSlice("a\xF0\x9F\x98\x80" "b", 2), "a\xEF\xBF\xBD");  // half a pair
  EXPECT_EQ(jsSlice("a\xF0\x9F\x98\x80" "b", 3), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(jsSlice("é", 0), "");
}

}  // namespace
}  // namespace nadro::theme
