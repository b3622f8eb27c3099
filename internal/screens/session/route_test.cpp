/*
 * Checks each direction of the route code against a table of exact texts, then feeds Href into
 * ParseHref to show that values come back unchanged. The tables are needed beside the round trip,
 * which would also pass if both sides shared one mistake.
 */
#include "internal/screens/session/route.h"

#include <gtest/gtest.h>

#include "base/strconv.h"

namespace nadro::screens::session {
namespace {

// Quoting keeps an empty field, a trailing space or a control character visible in a failure
// message.
std::string show(const Target& t) {
  return "{" + base::Quote(t.View) + " node " + base::Quote(t.NodeID) + " source " + base::Quote(t.Source) +
         " session " + base::Quote(t.SessionID) + " pane " + base::Quote(t.PaneID) + "}";
}

// The two halves of a route escape differently: a space is %20 in the pane segment but + in the
// query, and ! ~ ' ( ) stay plain in the segment only. The pane "%3" becomes "%253", since its own
// percent sign is escaped as %25.
TEST(Href, Routes) {
  const struct {
    Target t;
    // A value that is valid JSON as a whole is wrapped in quotes: 42 goes out as %2242%22, so it
    // reads back as a string and not a number. 00123 is not valid JSON and goes out bare.
    std::string route;
  } cases[] = {
      {{}, "/session/main?view=chat"},
      {{.View = "term"}, "/session/main?view=term"},
      {{.View = "TERM"}, "/session/main?view=chat"},
      {{.View = "chat", .NodeID = "n1", .Source = "codex", .SessionID = "abc", .PaneID = "%3"},
       "/session/%253?view=chat&source=codex&session=abc&node=n1"},
      {{.PaneID = "a b"}, "/session/a%20b?view=chat"},
      {{.PaneID = "-_.!~*'()"}, "/session/-_.!~*'()?view=chat"},
      {{.PaneID = "a/b+c&d=e?f#g"}, "/session/a%2Fb%2Bc%26d%3De%3Ff%23g?view=chat"},
      {{.PaneID = "main"}, "/session/main?view=chat"},
      {{.PaneID = "\xC3\xA9"}, "/session/%C3%A9?view=chat"},
      {{.Source = "a b+c"}, "/session/main?view=chat&source=a+b%2Bc"},
      {{.Source = "*-._!~'()"}, "/session/main?view=chat&source=*-._%21%7E%27%28%29"},
      // Values that read as JSON go as JSON strings; others as they are.
      {{.SessionID = "42"}, "/session/main?view=chat&session=%2242%22"},
      {{.SessionID = "00123"}, "/session/main?view=chat&session=00123"},
      {{.SessionID = "true"}, "/session/main?view=chat&session=%22true%22"},
      {{.SessionID = "trust"}, "/session/main?view=chat&session=trust"},
      {{.SessionID = "null"}, "/session/main?view=chat&session=%22null%22"},
      {{.SessionID = "-1.5e3"}, "/session/main?view=chat&session=%22-1.5e3%22"},
      {{.SessionID = "[x"}, "/session/main?view=chat&session=%5Bx"},
      {{.SessionID = "[1,\"<&>\"]"}, "/session/main?view=chat&session=%22%5B1%2C%5C%22%3C%26%3E%5C%22%5D%22"},
      {{.SessionID = " 7\t"}, "/session/main?view=chat&session=%22+7%5Ct%22"},
      {{.SessionID = "\"q\""}, "/session/main?view=chat&session=%22%5C%22q%5C%22%22"},
      {{.SessionID = "\"\xE2\x80\xA8\""}, "/session/main?view=chat&session=%22%5C%22%5Cu2028%5C%22%22"},
      {{.SessionID = "Infinity"}, "/session/main?view=chat&session=Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(Href(c.t), c.route) << show(c.t);
}

// The pane segment is strict and the query lenient: %zz in the segment fails the route, while in
// the query it drops just that value. A plus stays a plus in the segment, so "a+b%20c" gives "a+b
// c".
TEST(ParseHref, Routes) {
  const struct {
    std::string route;
    bool ok;
    // A key given twice yields no value: source=a+b&source=c leaves Source empty. A pair splits at
    // its first equals sign, so node=a=b gives "a=b". A question mark after # belongs to the
    // fragment and starts no query.
    Target want;
  } cases[] = {
      {"/session/main?view=chat", true, {.View = "chat", .PaneID = "main"}},
      {"/session/main", true, {.View = "chat", .PaneID = "main"}},
      {"/session/%253?view=term&source=codex&session=abc&node=n1", true,
       {.View = "term", .NodeID = "n1", .Source = "codex", .SessionID = "abc", .PaneID = "%3"}},
      {"/session/a+b%20c?view=TERM", true, {.View = "chat", .PaneID = "a+b c"}},
      {"/session/p?session=00123", true, {.View = "chat", .SessionID = "00123", .PaneID = "p"}},
      {"/session/p?session=%2242%22", true, {.View = "chat", .SessionID = "42", .PaneID = "p"}},
      // Unquoted values that read as numbers, booleans, null or lists are no
      // strings.
      {"/session/p?session=42&source=true&node=null", true, {.View = "chat", .PaneID = "p"}},
      {"/session/p?session=[1]&source=1.0&node=-0", true, {.View = "chat", .PaneID = "p"}},
      {"/session/p?session=1e3", true, {.View = "chat", .PaneID = "p"}},
      {"/session/p?view=%22term%22", true, {.View = "term", .PaneID = "p"}},
      {"/session/p?view=", true, {.View = "chat", .PaneID = "p"}},
      {"/session/p?source=a+b&source=c&node=n", true, {.View = "chat", .NodeID = "n", .PaneID = "p"}},
      {"/session/p?&&source&node=a=b", true, {.View = "chat", .NodeID = "a=b", .PaneID = "p"}},
      {"/session/p?source=%zz&session=%41", true, {.View = "chat", .SessionID = "A", .PaneID = "p"}},
      {"/session/p?session=NaN", true, {.View = "chat", .SessionID = "NaN", .PaneID = "p"}},
      {"/session/p#frag?session=x", true, {.View = "chat", .PaneID = "p"}},
      {"/session/a%2Fb", true, {.View = "chat", .PaneID = "a/b"}},
      // Not routes.
      {"/session/a/b?view=chat", false, {}},
      {"/session/?view=chat", false, {}},
      {"/session/", false, {}},
      {"/session", false, {}},
      {"/sessions/a?view=chat", false, {}},
      {"/other/a?view=chat", false, {}},
      {"session/a?view=chat", false, {}},
      {"//session/a", false, {}},
      {"/session/%zz", false, {}},
      {"/session/a%2", false, {}},
      {"http://x/session/a", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    auto [t, ok] = ParseHref(c.route);
    EXPECT_EQ(ok, c.ok) << c.route;
    // The target is compared for failed routes too, so a failure must leave even View empty
    // instead of falling back to "chat".
    EXPECT_EQ(t, c.want) << c.route << ": " << show(t);
  }
}

// Every value survives Href and ParseHref unchanged; an empty pane id comes
// back as "main".
TEST(ParseHref, RoundTrip) {
  // The literal "a\x01" "b" is split because the hex escape would otherwise take the b as another
  // digit.
  const std::string values[] = {
      "abc", "a b", "a+b", "a%20b", "%", "100%", "/", "a/b/", "&", "=", "a=b&c=d", "?", "#", "+", " ",
      "  lead", "trail  ", "1", "0", "-0", "00123", "1.0", "1e5", "-", "true", "false", "null", "nul", "fa",
      "tr", "[x", "[1]", "{}", "{\"a\":1}", "\"q\"", "\"", "\"unterminated", "\\", "\\\"", "\t1\n",
      "NaN", "Infinity", "-Infinity", "inf", "0x10", "term", "chat",
      "\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80", "\"\xE2\x80\xA8\"",
      "<script>&amp;</script>", "'()*!~", "a\x01" "b", "\"\\u0000\"",
  };
  for (const auto& v : values) {
    // The second and third targets leave fields empty, so a value landing in the wrong field shows
    // up; the first, with one value in four fields, cannot show that.
    for (const Target& t : {Target{.View = "chat", .NodeID = v, .Source = v, .SessionID = v, .PaneID = v},
                            Target{.View = "term", .SessionID = v, .PaneID = "p"},
                            Target{.View = "chat", .Source = v, .PaneID = v + "x"}}) {
      if (t.PaneID == "main") continue;
      std::string route = Href(t);
      auto [back, ok] = ParseHref(route);
      EXPECT_TRUE(ok) << route;
      EXPECT_EQ(back, t) << base::Quote(v) << " via " << route << ": " << show(back);
    }
  }
  auto [main, ok] = ParseHref(Href({.View = "term", .SessionID = "s"}));
  EXPECT_TRUE(ok);
  // The outer parentheses keep the macro from reading the commas inside the braces as argument
  // separators.
  EXPECT_EQ(main, (Target{.View = "term", .SessionID = "s", .PaneID = "main"}));
}

}  // namespace
}  // namespace nadro::screens::session
