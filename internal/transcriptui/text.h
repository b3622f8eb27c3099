// Reading decoded JSON values the way every tool card does (ordered objects
// and plain tables alike; missing, null or mistyped members read as absent),
// ECMAScript white space and line ends, display widths in UTF-16 units, and
// the common tool texts: result text, file path, shell command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "hook/transcript/jsonx/jsonx.h"

namespace nadro::transcriptui {

namespace jsonx = hook::transcript::jsonx;
using jsonx::Value;

// --- values ---------------------------------------------------------------

// Whether v is an ordered Object or a plain table (present).
bool isObject(const Value& v);
// v when it is an object or a list, else absent.
Value objectOf(const Value& v);
// The member of an object (absent for a missing member or a non-object).
const Value* member(const Value& v, std::string_view key);
// The member's text, or nullptr when missing or of another type.
const std::string* stringMember(const Value& v, std::string_view key);
// The string under a key: the member's text, else empty.
std::string_view str(const Value& v, std::string_view key);
// The member when it is a present list, else nullptr.
const jsonx::List* listMember(const Value& v, std::string_view key);
// A number of any stored kind as a double.
std::optional<double> numberValue(const Value& v);
std::optional<double> numberMember(const Value& v, std::string_view key);
// Null or the transcript's null marker.
bool isNull(const Value& v);
// A float truncated toward zero, clamped to ±2^53 first (NaN gives 0).
int64_t truncInt(double d);

// --- white space, widths, cuts ---------------------------------------------

bool isLineTerminator(char32_t r);
std::string_view jsTrim(std::string_view s);
std::string_view jsTrimStart(std::string_view s);
std::string_view jsTrimEnd(std::string_view s);

// UTF-16 units; every invalid byte counts one.
size_t utf16Len(std::string_view s);
// The longest prefix of whole code points at most max units wide.
std::string_view utf16Prefix(std::string_view s, size_t max);

// The text before the first "\n", cut to max units plus "…" when wider.
std::string firstLine(std::string_view text, size_t max);
// The whole text cut to max units plus "\n…" when wider.
std::string truncate(std::string_view text, size_t max);

// --- tool texts -----------------------------------------------------------

// The readable text of a tool result; nothing below depth 5.
std::string toolResultText(const Value& v, int depth = 0);
// The first key whose member is text that is not blank: that text as it
// stands and true.
std::pair<std::string, bool> InputString(const Value& input,
                                         std::initializer_list<std::string_view> keys);
std::pair<std::string, bool> ToolFilePath(const Value& input);
// The first member value (in enumeration order) that is text.
std::string firstStringValue(const Value& input);
// The last three parts of a path of four or more parts.
std::string ShortPath(std::string_view path);
// Whether the name is exactly one of the shell tools' names.
bool IsShellToolName(std::string_view name);
// The command a shell tool input runs, trimmed; true when not empty.
std::pair<std::string, bool> ShellCommandText(const Value& input);

}  // namespace nadro::transcriptui
