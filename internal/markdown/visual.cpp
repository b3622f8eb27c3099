// Visual directive lines: "::nadro-visual{file=\"/abs/.nadro/visuals/x.html\"}".
#include <re2/re2.h>

#include "base/path/path.h"
#include "internal/markdown/markdown.h"

namespace nadro::markdown {

namespace {

constexpr std::string_view kDirective = "::nadro-visual{";

// The whole line must match, so text before or after the directive disqualifies it. Values can
// hold neither a double quote nor a newline; there is no escape for them.
const RE2& directivePattern() {
  static const RE2 re(R"re(\s*::nadro-visual\{((?:\s*[a-z]+="[^"\n]*")*)\s*\}\s*)re");
  return re;
}

// Repeats the attribute shape of directivePattern with name and value captured, so the two have to
// change together.
const RE2& attributePattern() {
  static const RE2 re(R"re(([a-z]+)="([^"\n]*)")re");
  return re;
}

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimWhite(std::string_view s) {
  while (!s.empty() && isWhite(s.front())) s.remove_prefix(1);
  while (!s.empty() && isWhite(s.back())) s.remove_suffix(1);
  return s;
}

// Which lines belong to a code fence, one call per line in order.
struct fences {
  char ch = 0;
  int length = 0;
  // True for the opening line, the closing line and those between. A closer needs the opener's
  // character, at least as many of them and nothing else: after four backticks, a line of three is
  // still content. Callers pass each line, even ones they ignore, or the state goes wrong.
  bool step(std::string_view line) {
    std::string_view t = trimWhite(line);
    if (length <= 0) {
      for (char c : {'`', '~'}) {
        size_t n = 0;
        while (n < t.size() && t[n] == c) n++;
        if (n >= 3) {
          ch = c;
          length = static_cast<int>(n);
          return true;
        }
      }
      return false;
    }
    size_t n = 0;
    while (n < t.size() && t[n] == ch) n++;
    if (static_cast<int>(n) >= length && n == t.size()) length = 0;
    return true;
  }
};

// The views point into s. Empty text gives one empty piece and a trailing newline gives a last
// empty one, so joining the pieces with newlines restores s.
std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t st = 0;
  for (;;) {
    size_t e = s.find('\n', st);
    if (e == std::string_view::npos) {
      out.push_back(s.substr(st));
      return out;
    }
    out.push_back(s.substr(st, e - st));
    st = e + 1;
  }
}

}  // namespace

VisualLine ParseVisualLine(std::string_view line) {
  VisualLine v;
  re2::StringPiece attrs;
  if (!RE2::FullMatch(re2::StringPiece(line.data(), line.size()), directivePattern(), &attrs)) return v;
  re2::StringPiece in = attrs, name, value;
  // Each match moves in forward. A repeated name keeps its last value and unknown names are
  // ignored; without file, the empty path fails the check below.
  while (RE2::FindAndConsume(&in, attributePattern(), &name, &value)) {
    if (name == "file") v.File = std::string(value);
    else if (name == "title") v.Title = std::string(value);
  }
  v.Valid = ValidVisualPath(v.File);
  return v;
}

bool ValidVisualPath(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  if (base::path::Clean(p) != p) return false;
  if (p.size() < 5 || p.substr(p.size() - 5) != ".html") return false;
  size_t slash = p.rfind('/');
  // The file must sit directly in the directory: /home/u/.nadro/visuals/x.html passes,
  // /home/u/.nadro/visuals/sub/x.html does not.
  std::string_view dir = p.substr(0, slash);
  return dir.size() >= 15 && dir.substr(dir.size() - 15) == "/.nadro/visuals";
}

std::string isolateVisualLines(std::string_view text) {
  if (text.find(kDirective) == std::string_view::npos) return std::string(text);
  std::string out;
  fences f;
  bool first = true;
  for (std::string_view line : splitLines(text)) {
    if (!first) out += '\n';
    first = false;
    bool fenced = f.step(line);
    if (!fenced && line.find(kDirective) != std::string_view::npos && ParseVisualLine(line).Valid) {
      // Together with the joining newlines this leaves an empty line on each side: "a\nD\nb"
      // becomes "a\n\nD\n\nb".
      out += '\n';
      out += trimWhite(line);
      out += '\n';
    } else {
      out += line;
    }
  }
  return out;
}

// Without a directive the caller's buffer is moved out, not copied.
std::string isolateVisualLines(std::string&& text) {
  if (text.find(kDirective) == std::string::npos) return std::move(text);
  return isolateVisualLines(std::string_view(text));
}

std::string StripVisualLines(std::string_view text) {
  if (text.find(kDirective) == std::string_view::npos) return std::string(text);
  auto lines = splitLines(text);
  std::vector<std::string_view> kept;
  fences f;
  for (size_t i = 0; i < lines.size(); i++) {
    std::string_view line = lines[i];
    bool fenced = f.step(line);
    if (!fenced && line.find(kDirective) != std::string_view::npos && ParseVisualLine(line).Valid) {
      bool nextBlank = i + 1 >= lines.size() || trimWhite(lines[i + 1]).empty();
      // With blanks on both sides one is dropped, so "a\n\nD\n\nb" becomes "a\n\nb" and no double
      // gap remains. The end of the text counts as blank.
      if (!kept.empty() && trimWhite(kept.back()).empty() && nextBlank) kept.pop_back();
      continue;
    }
    kept.push_back(line);
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); i++) {
    if (i) out += '\n';
    out += kept[i];
  }
  size_t b = out.find_first_not_of('\n');
  if (b == std::string::npos) return "";
  size_t e = out.find_last_not_of('\n');
  return out.substr(b, e - b + 1);
}

}  // namespace nadro::markdown
