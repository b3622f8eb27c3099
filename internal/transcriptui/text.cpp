/*
 * Reads decoded JSON values without assuming their type, and trims, shortens and extracts text for
 * display. The member helpers hide whether an object is stored in ordered or table form, and the
 * extractors for tool results, paths and shell commands are built on them. Lookups return pointers
 * or views into the value passed in, so that value must outlive them. Trimming follows
 * JavaScript's whitespace, and length limits count UTF-16 units, not bytes.
 */
#include "internal/transcriptui/text.h"

#include <cmath>
#include <vector>

#include "base/utf/utf.h"
#include "hook/transcript/messages.h"
#include "hook/transcript/tools.h"
#include "hook/transcript/values.h"

namespace nadro::transcriptui {

namespace transcript = hook::transcript;

// An object comes in two forms, ordered or as a table; testing just one of them would miss the
// other.
bool isObject(const Value& v) { return v.object() != nullptr || v.table() != nullptr; }

// Lists pass through as well as objects; texts, numbers and the like become an absent value.
Value objectOf(const Value& v) {
  if (isObject(v) || v.list() != nullptr) return v;
  return Value();
}

// Gives null for a missing key and for a value that is no object, so callers can look up members
// without checking the type first.
const Value* member(const Value& v, std::string_view key) {
  if (const jsonx::Object* o = v.object()) return o->Get(key);
  if (const jsonx::Table* t = v.table()) {
    auto it = t->find(key);
    return it == t->end() ? nullptr : &it->second;
  }
  return nullptr;
}

const std::string* stringMember(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  return m ? m->string_if() : nullptr;
}

// Absent, non-text and empty members all read as "". Use stringMember where an empty text must be
// told from a missing one.
std::string_view str(const Value& v, std::string_view key) {
  const std::string* s = stringMember(v, key);
  return s ? std::string_view(*s) : std::string_view();
}

const jsonx::List* listMember(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  return m ? m->list() : nullptr;
}

std::optional<double> numberValue(const Value& v) {
  if (v.string_if()) return std::nullopt;  // texts are not numbers here
  auto [ok, d] = transcript::numberOf(v);
  if (!ok) return std::nullopt;
  return d;
}

std::optional<double> numberMember(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  return m ? numberValue(*m) : std::nullopt;
}

bool isNull(const Value& v) { return v.is_null() || transcript::IsNullMarker(v); }

// Drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2. NaN gives 0, and larger values,
// infinities included, are clamped to plus or minus 2^53, which keeps the final cast defined.
int64_t truncInt(double d) {
  constexpr double kMax = 9007199254740992.0;  // 2^53
  if (std::isnan(d)) return 0;
  if (d > kMax) d = kMax;
  if (d < -kMax) d = -kMax;
  return static_cast<int64_t>(std::trunc(d));
}

bool isLineTerminator(char32_t r) { return r == 0x0A || r == 0x0D || r == 0x2028 || r == 0x2029; }

namespace {

// The code point at i, with an invalid byte read as a non-space of one byte.
base::utf::Rune runeAt(std::string_view s, size_t i) {
  base::utf::Rune r = base::utf::DecodeRune(s, i);
  if (r.size == 1 && static_cast<unsigned char>(s[i]) >= 0x80) r.r = base::utf::kReplacement;
  return r;
}

}  // namespace

std::string_view jsTrimStart(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    base::utf::Rune r = runeAt(s, i);
    if (!transcript::isJSWhitespace(r.r)) break;
    i += static_cast<size_t>(r.size);
  }
  return s.substr(i);
}

// Steps back one whole code point at a time, so a multi-byte space is removed completely and never
// split.
std::string_view jsTrimEnd(std::string_view s) {
  while (!s.empty()) {
    base::utf::Rune r = base::utf::DecodeLastRune(s);
    // A lone byte of 0x80 or more is invalid UTF-8 and counts as content, so trimming stops there,
    // matching runeAt at the other end.
    if (r.size == 1 && static_cast<unsigned char>(s.back()) >= 0x80) break;
    if (!transcript::isJSWhitespace(r.r)) break;
    s.remove_suffix(static_cast<size_t>(r.size));
  }
  return s;
}

std::string_view jsTrim(std::string_view s) { return jsTrimEnd(jsTrimStart(s)); }

size_t utf16Len(std::string_view s) { return base::utf::UTF16Len(s); }

// Returns the longest prefix of whole code points that fits in max UTF-16 units.
std::string_view utf16Prefix(std::string_view s, size_t max) {
  size_t units = 0, i = 0;
  while (i < s.size()) {
    base::utf::Rune r = base::utf::DecodeRune(s, i);
    // A code point above 0xFFFF needs a surrogate pair. With max 1, a text that starts with an
    // emoji gives "" because half a pair is never taken.
    size_t w = r.r > 0xFFFF ? 2 : 1;
    if (units + w > max) break;
    units += w;
    i += static_cast<size_t>(r.size);
  }
  return s.substr(0, i);
}

namespace {

std::string cut(std::string_view text, size_t max, std::string_view mark) {
  // Cheap exit: a text of at most max bytes is at most max units wide.
  if (text.size() <= max || utf16Len(text) <= max) return std::string(text);
  // The mark comes on top of max, so a cut text is longer than the limit by the length of the
  // mark.
  std::string out(utf16Prefix(text, max));
  out += mark;
  return out;
}

}  // namespace

// Dropping later lines adds no mark; only a first line that is itself too wide gets one. With max
// 2, "abc\nd" gives "ab…" while "ab\nd" gives "ab".
std::string firstLine(std::string_view text, size_t max) {
  size_t nl = text.find('\n');
  if (nl != std::string_view::npos) text = text.substr(0, nl);
  return cut(text, max, "…");
}

std::string truncate(std::string_view text, size_t max) { return cut(text, max, "\n…"); }

// Collects readable text from a nested result by calling itself on list elements and known
// members. Numbers, booleans and null give "".
std::string toolResultText(const Value& v, int depth) {
  // Bounds the recursion on deeply nested values; anything below the limit adds no text.
  if (depth > 5) return "";
  if (const std::string* s = v.string_if()) return *s;
  if (const jsonx::List* l = v.list()) {
    std::string out;
    bool any = false;
    for (const Value& e : *l) {
      std::string t = toolResultText(e, depth + 1);
      // Empty parts are skipped before the separator is added, so ["a","",["b"]] gives "a\nb"
      // without a blank line.
      if (t.empty()) continue;
      if (any) out += '\n';
      out += t;
      any = true;
    }
    return out;
  }
  if (isObject(v)) {
    for (std::string_view k : {"output", "content", "text", "message", "result"}) {
      const Value* m = member(v, k);
      if (!m) continue;
      std::string t = toolResultText(*m, depth + 1);
      // The first key that yields text wins and the rest are ignored. An empty one is passed over,
      // so {"output":"","stdout":"a","stderr":"b"} reaches the streams below and gives "a\nb".
      if (!t.empty()) return t;
    }
    std::string out;
    for (std::string_view k : {"stdout", "stderr"}) {
      const Value* m = member(v, k);
      if (!m) continue;
      std::string t = toolResultText(*m, depth + 1);
      if (t.empty()) continue;
      if (!out.empty()) out += '\n';
      out += t;
    }
    return out;
  }
  return "";
}

std::pair<std::string, bool> InputString(const Value& input,
                                         std::initializer_list<std::string_view> keys) {
  if (!isObject(input)) return {"", false};
  for (std::string_view k : keys) {
    const std::string* s = stringMember(input, k);
    // A blank text counts as missing and the next key is tried, but the text found is returned
    // untrimmed.
    if (s && !jsTrim(*s).empty()) return {*s, true};
  }
  return {"", false};
}

// Key order is priority: file_path beats path when both hold text.
std::pair<std::string, bool> ToolFilePath(const Value& input) {
  return InputString(input, {"file_path", "filePath", "notebook_path", "notebookPath", "path"});
}

std::string firstStringValue(const Value& input) {
  for (const Value& v : jsonx::Values(input))
    if (const std::string* s = v.string_if()) return *s;
  return "";
}

// Keeps the last three segments of a path with four or more. A leading slash makes an empty first
// segment, so "/a/b/c" has four and becomes "a/b/c", while "/a/b" has three and stays as it is.
std::string ShortPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() < 4) return std::string(path);
  const size_t n = parts.size();
  std::string out(parts[n - 3]);
  out += '/';
  out += parts[n - 2];
  out += '/';
  out += parts[n - 1];
  return out;
}

bool IsShellToolName(std::string_view name) { return transcript::ShellToolNames().count(name) != 0; }

// Accepts a bare text, or an object whose command is a text or a list of words. The flag is false
// when no command is found or it is blank after trimming.
std::pair<std::string, bool> ShellCommandText(const Value& input) {
  std::string out;
  if (const std::string* s = input.string_if()) {
    out = jsTrim(*s);
  } else if (isObject(input)) {
    const Value* cmd = nullptr;
    for (std::string_view k : {"cmd", "command", "chars"}) {
      const Value* m = member(input, k);
      // Null members are skipped, but the first non-null one is final: {"cmd":5,"command":"ls"}
      // gives no command.
      if (m && !isNull(*m)) {
        cmd = m;
        break;
      }
    }
    if (!cmd) return {"", false};
    if (const std::string* s = cmd->string_if()) {
      out = jsTrim(*s);
    } else if (const jsonx::List* l = cmd->list()) {
      std::vector<std::string_view> texts;
      for (const Value& e : *l)
        if (const std::string* s = e.string_if()) texts.push_back(*s);
      // Unwraps a shell launcher, so ["bash","-lc","ls -l"] shows as "ls -l". Any other list is
      // joined with spaces.
      if (texts.size() == 3 && (texts[0] == "bash" || texts[0] == "sh" || texts[0] == "zsh") &&
          texts[1] == "-lc") {
        out = jsTrim(texts[2]);
      } else {
        std::string joined;
        for (size_t i = 0; i < texts.size(); ++i) {
          if (i) joined += ' ';
          joined += texts[i];
        }
        out = jsTrim(joined);
      }
    } else {
      return {"", false};
    }
  } else {
    return {"", false};
  }
  // Worked out before out is moved into the pair, since a moved-from string can no longer be
  // relied on for its contents.
  bool ok = !out.empty();
  return {std::move(out), ok};
}

}  // namespace nadro::transcriptui
