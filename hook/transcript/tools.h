// Tool kinds and display names, identifier humanising, apply-patch paths,
// web-run helpers, echo-text normalisation and small helpers with
// ECMAScript rules (white space, UTF-16 lengths).
//
// White space here is always ECMAScript's set (isJSWhitespace); "trimmed"
// means with it removed from both ends.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "hook/transcript/jsonx/jsonx.h"

namespace re2 {
class RE2;
}

namespace hook::transcript {

namespace json = base::json;

// The exact (case-sensitive) names of shell tools.
const std::set<std::string, std::less<>>& ShellToolNames();

// "shell", "read", "edit", "write", "patch", "search", "web", "image",
// "todo", "agent", "python", "lsp" or "generic".
std::string_view ToolKindOf(std::string_view name);
std::string ToolDisplayName(std::string_view name);
// mcp__tracker__create_issue gives "Tracker · Create Issue".
std::string HumanizeToolIdentifier(std::string_view id);
// The file paths of an apply-patch input text, in order (repeats kept).
std::vector<std::string> ApplyPatchFilePaths(const jsonx::Value& input);

struct WebRunOperation {
  std::string Kind;
  std::string Label;
  std::vector<std::string> Items;

  static constexpr auto JsonMembers() {
    return json::Fields("WebRunOperation", json::Field("kind", &WebRunOperation::Kind),
                        json::Field("label", &WebRunOperation::Label),
                        json::Field("items", &WebRunOperation::Items));
  }
  bool operator==(const WebRunOperation&) const = default;
};

struct WebRunSource {
  std::string Title;
  std::string URL;
  std::string Snippet;

  static constexpr auto JsonMembers() {
    return json::Fields("WebRunSource", json::Field("title", &WebRunSource::Title),
                        json::Field("url", &WebRunSource::URL),
                        json::Field("snippet", &WebRunSource::Snippet));
  }
  bool operator==(const WebRunSource&) const = default;
};

// The first operation of the fixed table whose input list is not empty.
std::optional<WebRunOperation> WebRunOperationOf(const jsonx::Value& input);
// The result's text without the script banner, private-use markers and
// word-limit markers.
std::string WebRunResultText(const jsonx::Value& result);
// The sources listed in a web-run result, one per address.
std::vector<WebRunSource> WebRunSources(const jsonx::Value& result);

// Replaces each <pasted_content> element by its contents and unescapes
// escaped tags one level, until nothing changes or 16 rounds have run.
std::string UnwrapPastedContent(std::string_view text);
// A prompt as compared with its echo in the transcript: pasted blocks
// unwrapped, image placeholders removed, typographic quotes, dashes and
// ellipses made ASCII, white space collapsed and trimmed.
std::string NormalizeEchoText(std::string_view text);

// ---------------------------------------------------------------------------
// Small helpers.

bool isJSWhitespace(char32_t r);
// s with ECMAScript white space removed from both ends.
std::string_view TrimJSWhitespace(std::string_view s);
// Replaces the first match of pattern by the template (Go's expansion:
// $1, ${1}, $name, ${name}, $$); the text unchanged without a match.
std::string replaceFirst(const re2::RE2& pattern, std::string_view text,
                         std::string_view replacement);
// An ordered object as its generic table; a generic table as it is; else
// absent (nullptr).
jsonx::TablePtr asRecord(const jsonx::Value& v);
// Days in the month (1 to 12) of the Gregorian year; 0 for another month.
int daysIn(int64_t year, int month);
// A pattern matching text with ASCII letters in either case.
std::string ci(std::string_view text);
// The first non-empty trimmed line, cut to 200 UTF-16 units plus "…".
std::string firstSnippetLine(std::string_view text);

// The package clock: the current time in Unix milliseconds. Tests replace
// it with SetNowMillis, which returns the previous function.
using NowMillisFunc = int64_t (*)();
int64_t nowMillis();
NowMillisFunc SetNowMillis(NowMillisFunc f);

}  // namespace hook::transcript
