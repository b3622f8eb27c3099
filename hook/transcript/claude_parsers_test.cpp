/*
 * Feeds short literal texts to the parsers that read markup out of user messages, and compares
 * what comes back with expected values. Most of the tests walk a table and stream the input on
 * failure, so a broken row names itself. Lists of notifications are first flattened into one
 * string, which lets a whole list be compared with a literal.
 */
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "hook/transcript/claude.h"

namespace hook::transcript {
namespace {

// Leading white space, U+3000 included, is skipped before the marker is looked for, but other text
// in front of it makes the message a real one. The tag name must end where the marker does:
// cross-session-message counts with or without attributes, cross-session-messages does not.
TEST(ClaudeParsers, Noise) {
  const std::pair<const char*, bool> cases[] = {
      {"  <command-name>/clear</command-name>", true},
      {"\u3000<command-message>x", true},
      {"<local-command-caveat>", true},
      {"<local-command-stdout>out", true},
      {"Caveat: the messages below", true},
      {"caveat: lower case", false},
      {"<cross-session-message from=\"a\">", true},
      {"<cross-session-message>", true},
      {"<cross-session-messages>", false},
      {"hello <command-name>", false},
  };
  for (auto [text, want] : cases) EXPECT_EQ(IsNoiseUserText(text), want) << text;
}

TEST(ClaudeParsers, Bash) {
  struct Case {
    const char* text;
    // The fields are, in order, the kind, the command and the two output texts. No value means the
    // text does not begin with a shell tag; an unclosed input tag still counts as input, with an
    // empty command.
    std::optional<BashUserContent> want;
  };
  const Case cases[] = {
      {"<bash-input>ls -la</bash-input>", BashUserContent{"input", "ls -la", "", ""}},
      {" \n<bash-input>a &lt; b</bash-input>", BashUserContent{"input", "a < b", "", ""}},
      {"<bash-stdout>x &amp;&amp; y</bash-stdout><bash-stderr></bash-stderr>",
       BashUserContent{"output", "", "x && y", ""}},
      {"<bash-stderr>oops</bash-stderr>", BashUserContent{"output", "", "", "oops"}},
      {"<bash-input>unclosed", BashUserContent{"input", "", "", ""}},
      {"run <bash-input>ls</bash-input>", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseBashUserContent(c.text), c.want) << c.text;
}

// Decoding is a single pass: an ampersand that comes out of decoding is not read again as the
// start of another entity. Decimal 39 is accepted with at most one leading zero, so the form with
// two zeros stays as written.
TEST(ClaudeParsers, Entities) {
  const std::pair<const char*, const char*> cases[] = {
      {"&#39;&#039;&#x27;&#X27;", "''''"},
      {"&amp;lt;", "&lt;"},
      {"&lt;a&gt; &quot;q&quot;", "<a> \"q\""},
      {"&#0039;", "&#0039;"},
      {"plain", "plain"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(decodeHTMLEntities(in), want) << in;
}

std::string Notes(std::string_view text) {
  std::string out;
  for (const TaskNotification& n : ParseTaskNotifications(text)) {
    out += n.Status + "|" + n.Summary + "|" + n.Result;
    // No teammate leaves these fields off, while a teammate without a colour prints a dash, so the
    // two cases stay distinct.
    if (n.Teammate) out += "|" + n.Teammate->Name + "|" + n.Teammate->Color.value_or("-");
    out += ";";
  }
  return out;
}

// The status is trimmed and compared without case, and both a missing one and "killed" count as
// completed. A teammate's summary defaults to the first line of its body, but an explicit empty
// attribute stays empty. In a JSON body a result that is not a string is passed over for the
// message, and text that fails to parse is kept as it is. The report of an agent message loses its
// introduction and its common indent.
TEST(ClaudeParsers, Notifications) {
  const std::pair<const char*, const char*> cases[] = {
      {"<task-notification><status> FAILED </status><summary> s </summary><result>r</result>"
       "</task-notification>",
       "error|s|r;"},
      {"<task-notification><status>killed</status></task-notification>", "completed||;"},
      {"<task-notification><summary>x</summary></task-notification>", "completed|x|;"},
      {"<teammate-message teammate_id=\"bob\" color=\"blue\">first line\nsecond</teammate-message>"
       "<teammate-message>two</teammate-message>",
       "completed|first line|first line\nsecond|bob|blue;completed|two|two|teammate|-;"},
      {"<teammate-message summary=\"\">body</teammate-message>", "completed||body|teammate|-;"},
      {"<teammate-message>{\"type\":\"idle_notice\"}</teammate-message>", ""},
      {"<teammate-message>{\"type\":\"shutdown_request\",\"reason\":\"\\ndone\"}</teammate-message>",
       "completed|done|done|teammate|-;"},
      {"<teammate-message>{\"type\":\"x\",\"result\":7,\"message\":\"m\"}</teammate-message>",
       "completed|m|m|teammate|-;"},
      {"<teammate-message>{not json</teammate-message>", "completed|{not json|{not json|teammate|-;"},
      {"Another Claude session sent a message:  <agent-message from=\"x\">\nintro The report "
       "follows:\n  # Title\n  body\n    deep\n</agent-message>  ",
       "completed|# Title|# Title\nbody\n  deep;"},
      {"<agent-message>plain</agent-message>", "completed|plain|plain;"},
      {"just a prompt", ""},
      {"x <task-notification>", ""},
  };
  for (auto [text, want] : cases) EXPECT_EQ(Notes(text), want) << text;
}

TEST(ClaudeParsers, TagsAndAttributes) {
  EXPECT_EQ(extractTag("<a.b>x</a.b>", "a.b"), std::make_pair(std::string("x"), true));
  // The dot in the tag name is literal, so it must not match the X.
  EXPECT_EQ(extractTag("<aXb>x</aXb>", "a.b"), std::make_pair(std::string(), false));
  EXPECT_EQ(extractTag("<t>\n one \n</t><t>two</t>", "t"),
            std::make_pair(std::string("\n one \n"), true));
  // The name has to match as a whole, not as the tail of xcolor, and the value is entity-decoded.
  // An unquoted value counts as absent.
  EXPECT_EQ(readAttr(" xcolor=\"a\" color=\"b&amp;c\"", "color"),
            std::make_pair(std::string("b&c"), true));
  EXPECT_EQ(readAttr(" color=b", "color"), std::make_pair(std::string(), false));
}

}  // namespace
}  // namespace hook::transcript
