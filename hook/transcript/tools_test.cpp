/*
 * Pins the text helpers to exact results for hand-written inputs, one test for each function or
 * small group of them. Most tests walk a table of input and expected output with EXPECT checks, so
 * one bad row does not hide the rows after it. ASSERT is kept for conditions that the next lines
 * depend on, such as a pointer about to be read. The tests share no data except the package clock,
 * which the last one replaces and puts back.
 */
#include "hook/transcript/tools.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace hook::transcript {
namespace {

// Takes the decoded value without looking at the error, so pass it only text that is valid JSON.
jsonx::Value JSON(std::string_view text) { return jsonx::Decode(text).value(); }

// Matching is by exact spelling, not by ignoring case: "LSP" and "lsp" have a kind, but "Lsp" is
// "generic", as are the empty name and MCP names.
TEST(ToolKindOf, Table) {
  struct Case {
    const char* name;
    const char* kind;
  } cases[] = {
      {"Bash", "shell"},          {"write_stdin", "shell"}, {"BASH", "generic"},
      {"", "generic"},            {"Read", "read"},         {"ReadMediaFile", "read"},
      {"notebookedit", "edit"},   {"write", "write"},       {"ApplyPatch", "patch"},
      {"rg", "search"},           {"session_search", "search"}, {"web__run", "web"},
      {"FetchURL", "web"},        {"image_edit", "image"},  {"update_plan", "todo"},
      {"todo", "todo"},           {"Task", "agent"},        {"agent", "agent"},
      {"Python", "python"},       {"python", "python"},     {"PYTHON", "generic"},
      {"LSP", "lsp"},             {"lsp", "lsp"},           {"Lsp", "generic"},
      {"mcp__x__y", "generic"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToolKindOf(c.name), c.kind) << c.name;
  // The size is pinned, so adding or removing a shell tool means changing this number too.
  EXPECT_EQ(ShellToolNames().size(), 10u);
  EXPECT_TRUE(ShellToolNames().count("local_shell"));
  EXPECT_FALSE(ShellToolNames().count("Read"));
}

// Some labels are fixed, such as "Grep" for rg, while others can be read off the identifier, such
// as "Fetch Url" for FetchURL. A name with a space in it comes back unchanged.
TEST(ToolDisplayName, Table) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"Agent", "Agent"},
      {"Task", "Task"},
      {"agent", "Agent"},
      {"task", "Task"},
      {"exec_command", "Shell"},
      {"update_plan", "Todo"},
      {"python", "Python"},
      {"LSP", "LSP"},
      {"apply_patch", "Patch"},
      {"FetchURL", "Fetch Url"},
      {"mcp__notes__list_items", "Notes · List Items"},
      {"Grep", "Grep"},
      {"rg", "Grep"},
      {"grep", "Grep"},
      {"glob", "Glob"},
      {"Glob", "Glob"},
      {"session_search", "Session Search"},
      {"web__run", "Web"},
      {"web_fetch", "Web Fetch"},
      {"WebSearch", "Web Search"},
      {"image_gen", "Generate Image"},
      {"ImageEdit", "Edit Image"},
      {"inspect_image", "Image"},
      {"search_tool", "Search Tools"},
      {"my tool", "my tool"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ToolDisplayName(c.name), c.want) << c.name;
}

// A word breaks where a capital follows a small letter or digit, and the rest of each word is
// lowered: getHTTPResponse splits into get and HTTPResponse, giving "Get Httpresponse". A leading
// mcp part is dropped if something follows it, and only the first remaining part is set off by the
// dot, so a__b__c gives "A · B C".
TEST(HumanizeToolIdentifier, Table) {
  struct Case {
    const char* id;
    const char* want;
  } cases[] = {
      {"mcp__tracker__create_issue", "Tracker · Create Issue"},
      {"mcp", "MCP"},
      {"MCP__mcp", "MCP"},
      {"a__b__c", "A · B C"},
      {"my-tool.v2", "My Tool V2"},
      {"has space", "has space"},
      {"", ""},
      {"tool!", "tool!"},
      {"getHTTPResponse", "Get Httpresponse"},
      {"fetch2Url", "Fetch2 Url"},
      {"__x__", "X"},
      {"mcp__", "MCP"},
      {"___", "___"},
      {"..__b", "B"},
      {"a__..", "A"},
      {"..__::", "..__::"},
      {"srv__mcp_tool", "Srv · MCP Tool"},
      {"ns:sub.tool", "Ns Sub Tool"},
  };
  // Input that leaves no words, such as "..__::", or that holds other characters, such as "tool!",
  // must come back as it was rather than empty.
  for (const Case& c : cases) EXPECT_EQ(HumanizeToolIdentifier(c.id), c.want) << c.id;
}

// A header counts only at the very start of a line, and a blank path is dropped. U+2028 ends a
// path but does not begin a new line for the next header, so "one" is found and "two" is not.
// Input that is not a string gives no paths, even an object with the patch inside.
TEST(ApplyPatchFilePaths, Table) {
  struct Case {
    jsonx::Value input;
    std::vector<std::string> want;
  } cases[] = {
      {jsonx::Value("*** Begin Patch\n*** Add File: a.txt\n+x\n*** Delete File:  b.txt \n*** End Patch"),
       {"a.txt", "b.txt"}},
      {jsonx::Value("*** Update File: src/x.go\r\n@@\n*** Update File: src/x.go\n"),
       {"src/x.go", "src/x.go"}},
      {jsonx::Value("*** Update File: one\u2028*** Add File: two"), {"one"}},
      {jsonx::Value("  *** Add File: indented\n*** Rename File: r\n*** Add File:    \n"), {}},
      {jsonx::Value("*** Add File: last"), {"last"}},
      {jsonx::Value(5), {}},
      {JSON(R"({"patch":"*** Add File: a"})"), {}},
      {jsonx::Value(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplyPatchFilePaths(c.input), c.want);
}

// The function's own order decides, not the order of keys in the input: "open" comes first in the
// first row, yet the search wins. An empty list is passed over, but a list holding only blank
// queries still selects its operation, with no items. Entries without a usable string are skipped,
// so four "open" entries give just x and z.
TEST(WebRunOperationOf, Table) {
  struct Case {
    jsonx::Value input;
    std::optional<WebRunOperation> want;
  } cases[] = {
      {JSON(R"({"open":[{"ref_id":" x "}],"search_query":[{"q":"y"}]})"),
       WebRunOperation{"search", "Web Search", {"y"}}},
      {JSON(R"({"search_query":[{"q":"  "}]})"), WebRunOperation{"search", "Web Search", {}}},
      {JSON(R"({"search_query":[]})"), std::nullopt},
      {JSON(R"({"search_query":[],"open":[{"ref_id":" x "},"s",{"ref_id":3},{"ref_id":"z"}]})"),
       WebRunOperation{"open", "Web Open", {"x", "z"}}},
      {jsonx::Value(jsonx::Table{{"time", jsonx::List{jsonx::Table{{"utc_offset", "+02:00"}}}}}),
       WebRunOperation{"time", "Time", {"+02:00"}}},
      {JSON(R"({"weather":[{"location":"Oslo"}],"sports":[{"team":"x"}]})"),
       WebRunOperation{"weather", "Weather", {"Oslo"}}},
      {JSON(R"({"finance":{"ticker":"X"}})"), std::nullopt},
      {JSON(R"([{"search_query":[{"q":"y"}]}])"), std::nullopt},
      {jsonx::Value("search"), std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<WebRunOperation> got = WebRunOperationOf(c.input);
    EXPECT_EQ(got, c.want) << jsonx::Stringify(c.input).value();
  }
}

// The banner goes only at the very start and only once. A marker from U+E200 to the next U+E201
// goes with its contents, while a stray private-use character goes alone: in the "open" row the
// first U+E200 is a stray, and removing the inner pair leaves two spaces. List items are joined
// with nothing between them, and a bare object gives empty text.
TEST(WebRunResultText, Table) {
  struct Case {
    jsonx::Value result;
    const char* want;
  } cases[] = {
      {jsonx::Value("Script completed in 2s\nWall time: 2s\nOutput:\nhello"), "hello"},
      {jsonx::Value("Script failed\nOutput:hello\nScript completed\nOutput:\n"),
       "hello\nScript completed\nOutput:\n"},
      {jsonx::Value("x Script completed\nOutput:\ny"), "x Script completed\nOutput:\ny"},
      {jsonx::Value("a\uE200cite\uE202turn0\uE201b\uE000c\uF8FFd\uF900"), "abcd\uF900"},
      {jsonx::Value("\uE200open \uE200inner\uE201 tail"), "open  tail"},
      {jsonx::Value("word [wordlim: 30]  next [wordlim:5]"), "word next "},
      {JSON(R"(["a",{"text":"b"},{"text":3},{"type":"x"},7,"c"])"), "abc"},
      {JSON(R"({"text":"a"})"), ""},
      {jsonx::Value(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WebRunResultText(c.result), c.want);
}

TEST(WebRunSources, BlocksTitlesAndSnippets) {
  std::string dashes(20, '-');
  // Six blocks give three sources. "Again" repeats the first address and is dropped, as are the
  // block with no address and the one whose address contains a space. In "Second (beta) title"
  // only the last parentheses are read as the address.
  std::string text = "Script completed\nOutput:\n"
                     "First page (https://a.example/x)\n"
                     "Published: 2024-01-02; Crawled: today;  The first snippet line.\nmore\n" +
                     dashes + "\n" +
                     "\n  Second (beta) title  (http://b.example/?q=1)\n\n\n  Body two  \n" +
                     dashes + "----\n" + "Again (https://a.example/x)\nduplicate\n" + dashes +
                     "\n" + "no address here\nbody\n" + dashes + "\n" +
                     "Spaces (https://c.example/a b)\n" + dashes + "\n" +
                     "Third (https://c.example/3)";
  std::vector<WebRunSource> got = WebRunSources(jsonx::Value(text));
  std::vector<WebRunSource> want = {
      {"First page", "https://a.example/x", "The first snippet line."},
      {"Second (beta) title", "http://b.example/?q=1", "Body two"},
      {"Third", "https://c.example/3", ""},
  };
  EXPECT_EQ(got, want);
  EXPECT_TRUE(WebRunSources(jsonx::Value("  \n ")).empty());
  EXPECT_TRUE(WebRunSources(jsonx::Value(5)).empty());
  // Nineteen hyphens do not split.
  got = WebRunSources(jsonx::Value("A (https://a)\nx\n" + std::string(19, '-') + "\nB (https://b)"));
  // Block B stays inside A's body here, and the snippet is still "x" because only the first
  // non-empty body line is used.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Snippet, "x");
}

// Each emoji is two UTF-16 units, so the limit of 200 keeps 100 of the 201. The ellipsis comes on
// top of the limit.
TEST(FirstSnippetLine, UTF16Limit) {
  std::string emoji = "\U0001F600";
  std::string line;
  for (int i = 0; i < 201; ++i) line += emoji;
  std::string want;
  for (int i = 0; i < 100; ++i) want += emoji;
  EXPECT_EQ(firstSnippetLine("\n  \n" + line + "\nnext"), want + "\u2026");
  // A pair cut in half becomes U+FFFD.
  std::string odd = "a" + line;
  // The "a" shifts every pair by one: 1 + 99 * 2 = 199 units, and unit 200 is the first half of
  // the next emoji.
  std::string want_odd = "a";
  for (int i = 0; i < 99; ++i) want_odd += emoji;
  EXPECT_EQ(firstSnippetLine(odd), want_odd + "\uFFFD\u2026");
  // Exactly 200 units are not cut, so they get no ellipsis; one more brings it.
  std::string exact(200, 'x');
  EXPECT_EQ(firstSnippetLine(exact), exact);
  EXPECT_EQ(firstSnippetLine(exact + "y"), exact + "\u2026");
  EXPECT_EQ(firstSnippetLine(" \u3000 "), "");
}

// One newline is dropped just inside each tag, so "\n\nb\n\n" leaves "\nb\n". A carriage return is
// not part of that newline, which is why "\r\nkeep\r\n" loses only its last character. Tags with
// two backslashes lose one per round and are unwrapped once none is left. An opening tag with no
// closing tag stays as text.
TEST(UnwrapPastedContent, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"see <pasted_content>\nabc\n</pasted_content> end", "see abc end"},
      {"<pasted_content id=\"1\">x</pasted_content attr=\"y\">", "x"},
      {"<pasted_content>a</pasted_content><pasted_content>\n\nb\n\n</pasted_content>", "a\nb\n"},
      {"<pasted_contents>x</pasted_contents>", "<pasted_contents>x</pasted_contents>"},
      {"<pasted_content>open only", "<pasted_content>open only"},
      {"<pasted_content>outer <\\pasted_content>inner<\\/pasted_content> tail</pasted_content>",
       "outer inner tail"},
      {"<pasted_content>x <\\\\pasted_content>y<\\\\/pasted_content></pasted_content>", "x y"},
      {"text about pasted_content only", "text about pasted_content only"},
      {"<pasted_content>\r\nkeep\r\n</pasted_content>", "\r\nkeep\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(UnwrapPastedContent(c.in), c.want) << c.in;
}

// White space has to be collapsed after placeholders are removed: taking out "[Image #2]" leaves
// three spaces between the dash and "ok", which must become one. A placeholder needs the space and
// at least one digit, so "[Image#4]" and "[image #]" stay. An invalid UTF-8 byte passes through
// unchanged.
TEST(NormalizeEchoText, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"\u201CHi\u201D \u2014 [Image #2]  ok\u2026", "\"Hi\" - ok..."},
      {"\u2018a\u2019 \u201Ab\u201B \u201Ec\u201F d\u2013e", "'a' 'b' \"c\" d-e"},
      {"[image #12][IMAGE #3]x [Image#4] [image #]", "x [Image#4] [image #]"},
      {"  a\t\n\u00A0\u3000b\u2028c\uFEFF ", "a b c"},
      {"<pasted_content>\nline 1\nline 2\n</pasted_content>\n\nafter", "line 1 line 2 after"},
      {"", ""},
      {"a\xff  b", "a\xff b"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeEchoText(c.in), c.want) << c.in;
}

TEST(Helpers, IsJSWhitespace) {
  for (char32_t r : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A,
                     0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF})
    EXPECT_TRUE(isJSWhitespace(r)) << std::hex << static_cast<uint32_t>(r);
  // Near misses that other definitions of white space may accept, such as U+0085 and U+180E, must
  // stay outside the set.
  for (char32_t r : {0x08, 0x0E, 0x1F, 0x85, 0x180E, 0x200B, 0x2060, 0xFFFD, 0x61})
    EXPECT_FALSE(isJSWhitespace(r)) << std::hex << static_cast<uint32_t>(r);
  EXPECT_EQ(TrimJSWhitespace("\u3000\t x \u2029"), "x");
  // A lone 0x85 byte is not valid UTF-8. It is kept, and so is the space behind it, since trimming
  // stops at the first character that is not white space.
  EXPECT_EQ(TrimJSWhitespace("\x85 x"), "\x85 x");
}

// An unbraced name runs on through letters, digits and underscores, so a digit followed by text
// needs braces. An unknown group expands to nothing, but a "$" that starts no complete reference
// stays as text. Text around the first match is kept, as is any later match.
TEST(Helpers, ReplaceFirst) {
  RE2 re("(?P<word>[a-z]+)-([0-9]+)");
  struct Case {
    const char* text;
    const char* tmpl;
    const char* want;
  } cases[] = {
      {"x ab-12 cd-34", "${2}:${1}", "x 12:ab cd-34"},
      {"ab-12", "$word$$", "ab$"},
      {"ab-12", "$2x", ""},  // $2x names the group "2x", which does not exist
      {"ab-12", "${2}x", "12x"},
      {"ab-12", "${9}|$0", "|ab-12"},
      {"ab-12", "$", "$"},
      {"ab-12", "${", "${"},
      {"no match", "$1", "no match"},
  };
  for (const Case& c : cases) EXPECT_EQ(replaceFirst(re, c.text, c.tmpl), c.want) << c.tmpl;
}

TEST(Helpers, AsRecord) {
  jsonx::Value obj = JSON(R"({"b":{"c":1},"a":2})");
  jsonx::TablePtr t = asRecord(obj);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->size(), 2u);
  // The conversion reaches nested objects too, so callers can read "b" as a table without
  // converting it again.
  EXPECT_NE(t->at("b").table(), nullptr);
  auto table = std::make_shared<jsonx::Table>();
  // A generic table comes back as the same pointer, not a copy, so a change made through the
  // result also changes the source.
  EXPECT_EQ(asRecord(jsonx::Value(table)), table);
  EXPECT_EQ(asRecord(jsonx::Value(jsonx::List{})), nullptr);
  EXPECT_EQ(asRecord(jsonx::Value("x")), nullptr);
  EXPECT_EQ(asRecord(jsonx::Value(jsonx::ObjectPtr())), nullptr);
}

// 1900 and 2000 check the century rule: a year divisible by 100 is a leap year only if 400 divides
// it as well. Year -4 checks that the rule holds below zero.
TEST(Helpers, DaysIn) {
  struct Case {
    int64_t year;
    int month;
    int want;
  } cases[] = {{2024, 2, 29}, {2023, 2, 28}, {1900, 2, 28}, {2000, 2, 29}, {2024, 1, 31},
               {2024, 4, 30}, {2024, 12, 31}, {2024, 11, 30}, {-4, 2, 29}, {2024, 13, 0}};
  for (const Case& c : cases) EXPECT_EQ(daysIn(c.year, c.month), c.want) << c.year << "-" << c.month;
}

// Only ASCII letters become a two-letter class. "é" stays as it is, and characters special to a
// pattern are escaped so that they match themselves.
TEST(Helpers, CaseInsensitivePattern) {
  EXPECT_EQ(ci("aZ"), "[aA][zZ]");
  EXPECT_EQ(ci("image #1.(x)"), "[iI][mM][aA][gG][eE] #1\\.\\([xX]\\)");
  EXPECT_EQ(ci("é$"), "é\\$");
  RE2 re(ci("Hello.World?"));
  ASSERT_TRUE(re.ok());
  EXPECT_TRUE(RE2::FullMatch("hELLO.wORLD?", re));
  // An "x" in place of the dot must fail; an unescaped dot would match it.
  EXPECT_FALSE(RE2::FullMatch("hELLOxwORLD?", re));
}

// A plain function, because NowMillisFunc is a bare function pointer and cannot carry captured
// state.
int64_t FixedNow() { return 1700000000123; }

TEST(Helpers, PackageClock) {
  // The clock is shared by the whole process, so the previous function must go back, or later
  // tests would read the fixed time. The check in between is an EXPECT, so a failure there still
  // reaches the restore.
  NowMillisFunc previous = SetNowMillis(&FixedNow);
  EXPECT_EQ(nowMillis(), 1700000000123);
  SetNowMillis(previous);
  // The fixed time lies in the past, so a greater value shows that the earlier clock is back.
  EXPECT_GT(nowMillis(), 1700000000123);
}

}  // namespace
}  // namespace hook::transcript
