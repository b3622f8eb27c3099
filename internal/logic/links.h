// What a piece of chat or Markdown text points at: files of the working
// folder, images on disk, web addresses, media kinds, math delimiters; plus
// the ECMAScript string helpers (white space, trim, UTF-16 slice, JSON
// quoting) that the speech text and cache keys share.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <re2/re2.h>

namespace nadro::logic {

// The link part of an auto-detected link and the text that follows it.
struct AutolinkSplit {
  std::string URL;
  std::string Rest;
  bool operator==(const AutolinkSplit&) const = default;
};

// "pdf", "video", "image", or empty (no media viewer).
using MediaPreviewKind = std::string;

// The working-folder-relative path a chat link names, or nullopt.
std::optional<std::string> ChatFilePath(std::string_view target, std::string_view workDir);
// The absolute path of a Markdown image source, or nullopt.
std::optional<std::string> ChatImagePath(std::string_view source, std::string_view workDir);
// Calls open with the address only when it is an http or https address.
void OpenExternalLink(std::string_view address, const std::function<void(std::string_view)>& open);
// Splits an auto-detected link before the first character that cannot end
// one; nullopt when there is none.
std::optional<AutolinkSplit> SplitAutolinkJunk(std::string_view link);
// The prompt with "read <paths>" appended for dropped files.
std::string WithFilePromptReferences(std::string_view prompt, const std::vector<std::string>& paths);
MediaPreviewKind MediaPreviewKindOf(std::string_view path);
bool IsMediaResponse(std::string_view kind, int status, std::string_view contentType);
// Rewrites \( \) and \[ \] math outside code into the dollar forms.
std::string NormalizeMathDelimiters(std::string_view markdown);

// ECMAScript white space and line terminators.
bool chatIsJSSpace(char32_t r);
// The text without leading and trailing ECMAScript white space.
std::string chatTrim(std::string_view s);
// String.prototype.slice over UTF-16 units for non-negative indices.
std::string chatUTF16Slice(std::string_view s, size_t start, size_t end);
// JSON.stringify of the text.
std::string chatJSONString(std::string_view s);

namespace detail {
// Go's regexp ReplaceAllStringFunc: every non-overlapping match of re in s is
// replaced by f(groups), where groups[0] is the whole match.
std::string ReplaceAllFunc(const RE2& re, std::string_view s,
                           const std::function<std::string(const std::vector<std::string_view>&)>& f);
// Every match with its groups, leftmost first, non-overlapping.
std::vector<std::vector<std::string_view>> FindAll(const RE2& re, std::string_view s);
// Compiles a pattern once; a pattern that does not compile stops the program.
const RE2& MustCompile(const RE2& re);
// Go's strings.Split (sep non-empty).
std::vector<std::string_view> SplitString(std::string_view s, std::string_view sep);
// ASCII lower case.
std::string LowerASCII(std::string_view s);
}  // namespace detail

}  // namespace nadro::logic
