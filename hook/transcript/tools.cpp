/*
 * Supplies the transcript readers with shared helpers for tool names, web results, message text,
 * JSON records and time. Tool names go through one table to a kind, and from there to a display
 * name, with a general splitter for names the tables don't cover. Web results are flattened to
 * text, stripped of markers, cut into blocks and reduced to titled sources, while echo text is
 * unwrapped and folded into one comparable form. All of this rests on one set of patterns compiled
 * at program start, and on a white space test that must agree with the class used inside those
 * patterns.
 */
#include "hook/transcript/tools.h"

#include <re2/re2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "base/ascii.h"
#include "base/clock.h"
#include "base/utf/utf.h"

namespace hook::transcript {

namespace {

// ECMAScript white space as a pattern class body.
#define JS_WS_CLASS \
  "\\x{09}-\\x{0D} \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"
// The class body is kept apart from the brackets so that source_title can put it inside a negated
// class together with the parentheses.
#define JS_WS "[" JS_WS_CLASS "]"

// RE2 reports a bad pattern through ok() instead of throwing. Its own logging is turned off here,
// so the pattern and the error are printed before the program aborts.
struct Pattern {
  explicit Pattern(const char* source) : re(source, RE2::Quiet) {
    if (!re.ok()) {
      std::fprintf(stderr, "transcript: pattern %s: %s\n", source, re.error().c_str());
      std::abort();
    }
  }
  RE2 re;
};

// Each pattern is built once and only read afterwards. RE2 allows matching on a const object from
// several threads, so no lock is needed.
struct Patterns {
  // Names with any other character, a space for instance, are shown as they are; the empty name
  // fails as well.
  Pattern identifier{"^[A-Za-z0-9_.:-]+$"};
  // Finds a lower-case letter or digit followed by a capital. WebFetch splits into two words, but
  // HTTPServer stays whole because its capitals follow one another.
  Pattern camel{"([a-z0-9])([A-Z])"};
  Pattern separators{"[_:.-]+"};
  // The file name ends at any ECMAScript line end. In RE2 the multi-line dollar sign stops only
  // before a newline, so carriage return, U+2028 and U+2029 are listed separately.
  Pattern patch_file{
      "(?m)^\\*\\*\\* (?:Update|Add|Delete) File: ([^\\n\\r\\x{2028}\\x{2029}]+)"
      "(?:$|[\\r\\x{2028}\\x{2029}])"};
  // Matches only at the very start of the text; the wall time line may be missing, but the Output
  // line must be there.
  Pattern script_banner{"^Script (?:completed|failed)[^\\n]*\\n(?:Wall time[^\\n]*\\n)?Output:\\n?"};
  Pattern private_span{"\\x{E200}[^\\x{E200}\\x{E201}]*\\x{E201}"};
  Pattern private_use{"[\\x{E000}-\\x{F8FF}]"};
  Pattern wordlim{"\\[wordlim:" JS_WS "*[0-9]+\\]" JS_WS "*"};
  // The dashes need a newline before them, so a rule on the very first line splits nothing, and
  // neither do 19 dashes.
  Pattern source_split{"\\n-{20,}\\n?"};
  // The address must close the line and may hold neither white space nor parentheses. A title with
  // parentheses of its own therefore stays whole, as only the last pair can be the address.
  Pattern source_title{"^(.+?)" JS_WS "+\\((https?://[^" JS_WS_CLASS "()]+)\\)$"};
  // Takes any run of these fields from the front, each up to its semicolon. A field without a
  // semicolon is left in the text.
  Pattern source_fields{"^(?:(?:Published|Crawled):" JS_WS "*[^;]*;" JS_WS "*)+"};
  // The body is matched as short as possible, so two elements in a row are unwrapped separately.
  // One newline at either end belongs to the wrapper and goes with it.
  Pattern pasted_element{
      "<pasted_content\\b[^>]*>\\n?((?s:.*?))\\n?</pasted_content(?:" JS_WS "[^>]*)?>"};
  // Exactly one backslash is dropped and any others are captured and kept, so a name escaped twice
  // needs two passes.
  Pattern pasted_escape{"<\\\\(\\\\*/?pasted_content)"};
  Pattern image_placeholder{"\\[[iI][mM][aA][gG][eE] #[0-9]+\\]"};
};

// The local static is built on first use, so the patterns also exist for a static initialiser in
// another source file that runs early.
const Patterns& P() {
  static const Patterns patterns;
  return patterns;
}

// Compile every pattern when the program starts.
[[maybe_unused]] const bool kPatternsReady = (P(), true);

// Copies nothing: the view is valid only as long as the text that was matched.
std::string_view View(const re2::StringPiece& s) { return std::string_view(s.data(), s.size()); }

std::string GlobalReplace(const RE2& re, std::string_view text, const char* rewrite) {
  std::string s(text);
  RE2::GlobalReplace(&s, re, rewrite);
  return s;
}

// Names are matched exactly, including case, which is why both Bash and bash appear. The keys are
// views of string literals and stay valid for the whole run.
const std::map<std::string_view, std::string_view>& KindTable() {
  static const std::map<std::string_view, std::string_view> table = [] {
    std::map<std::string_view, std::string_view> t;
    struct Row {
      std::string_view kind;
      std::vector<std::string_view> names;
    };
    const Row rows[] = {
        {"shell",
         {"Bash", "bash", "wait", "exec_command", "shell", "shell_command", "local_shell", "Shell",
          "terminal", "write_stdin"}},
        {"read", {"Read", "ReadMediaFile", "read", "read_file", "ReadFile"}},
        {"edit", {"Edit", "MultiEdit", "NotebookEdit", "edit", "multiedit", "notebookedit"}},
        {"write", {"Write", "write"}},
        {"patch", {"apply_patch", "patch", "ApplyPatch"}},
        {"search",
         {"Grep", "Glob", "grep", "glob", "SearchTool", "search_tool", "session_search", "rg"}},
        {"web",
         {"web__run", "WebFetch", "WebSearch", "FetchURL", "webfetch", "web_fetch", "websearch",
          "web_search"}},
        {"image",
         {"view_image", "inspect_image", "ImageGen", "ImageEdit", "image_gen", "image_edit"}},
        {"todo", {"TodoWrite", "TodoList", "update_plan", "todowrite", "todolist", "todo"}},
        {"agent", {"Task", "Agent", "task", "agent"}},
    };
    // Table order decides: the first set that holds a name keeps it.
    for (const Row& r : rows)
      for (std::string_view n : r.names) t.emplace(n, r.kind);
    return t;
  }();
  return table;
}

// Splits at runs of white space, dropping empty pieces.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    base::utf::Rune r = base::utf::DecodeRune(s, i);
    // The step is at least one byte, so the loop always moves on.
    size_t n = r.size > 0 ? static_cast<size_t>(r.size) : 1;
    // A one-byte result for a byte of 0x80 or above means broken UTF-8. It counts as part of a
    // word, whatever value the decoder returned for it.
    bool ws = r.size > 1 || static_cast<unsigned char>(s[i]) < 0x80 ? isJSWhitespace(r.r) : false;
    if (ws) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// Splits at case changes and separators, then gives each word a capital and makes the rest lower
// case: getFileHTTP becomes Get File Http. Text made only of separators gives an empty string,
// which callers have to handle.
std::string Words(std::string_view text) {
  std::string s = GlobalReplace(P().camel.re, text, "\\1 \\2");
  RE2::GlobalReplace(&s, P().separators.re, " ");
  std::string out;
  for (std::string_view w : Fields(TrimJSWhitespace(s))) {
    if (!out.empty()) out += ' ';
    std::string lower = base::ToLowerASCII(w);
    if (lower == "mcp") {
      out += "MCP";
      continue;
    }
    // Reading the first byte is valid because Fields returns no empty pieces. Only ASCII letters
    // are raised; other characters stay as they are.
    char first = lower[0];
    if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
    out += first;
    out.append(lower, 1);
  }
  return out;
}

// Returns null for an absent key. Otherwise the pointer leads into the table, so the caller must
// keep the table alive.
const jsonx::Value* Member(const jsonx::Table& t, std::string_view key) {
  auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would never end.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

// Null stands for the system clock. It is atomic because the clock may be swapped while other
// threads read the time.
std::atomic<NowMillisFunc> now_func{nullptr};

int64_t SystemNowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             base::RealClock().WallNow().time_since_epoch())
      .count();
}

}  // namespace

// Must accept exactly the characters of JS_WS_CLASS, or trimming and the patterns would disagree
// about where a word or title ends. Line ends count as white space; U+0085 does not.
bool isJSWhitespace(char32_t r) {
  switch (r) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Returns a part of the same storage without copying. Trimming stops at an invalid byte on either
// side, so broken UTF-8 is never removed.
std::string_view TrimJSWhitespace(std::string_view s) {
  while (!s.empty()) {
    base::utf::Rune r = base::utf::DecodeRune(s, 0);
    if (r.size == 1 && static_cast<unsigned char>(s[0]) >= 0x80) break;  // invalid byte
    if (!isJSWhitespace(r.r)) break;
    s.remove_prefix(static_cast<size_t>(r.size));
  }
  while (!s.empty()) {
    base::utf::Rune r = base::utf::DecodeLastRune(s);
    if (r.size == 1 && static_cast<unsigned char>(s.back()) >= 0x80) break;
    if (!isJSWhitespace(r.r)) break;
    s.remove_suffix(static_cast<size_t>(r.size));
  }
  return s;
}

// Derived from the kind table, so a shell name added there is found here too. The transparent
// comparison allows lookups without building a string.
const std::set<std::string, std::less<>>& ShellToolNames() {
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> s;
    for (const auto& [name, kind] : KindTable())
      if (kind == "shell") s.emplace(name);
    return s;
  }();
  return names;
}

// Python and LSP are kinds outside the table, and any other unlisted name is generic. The result
// is a view of a literal, so it can be kept.
std::string_view ToolKindOf(std::string_view name) {
  const auto& table = KindTable();
  if (auto it = table.find(name); it != table.end()) return it->second;
  if (name == "python" || name == "Python") return "python";
  if (name == "lsp" || name == "LSP") return "lsp";
  return "generic";
}

// The kind decides first, so exec_command shows as Shell. Kinds that cover different tools, such
// as search and web, go by name instead, and what is still open is made readable: session_search
// becomes Session Search.
std::string ToolDisplayName(std::string_view name) {
  std::string_view kind = ToolKindOf(name);
  static const std::map<std::string_view, std::string_view> by_kind = {
      {"shell", "Shell"}, {"read", "Read"}, {"edit", "Edit"},     {"write", "Write"},
      {"patch", "Patch"}, {"todo", "Todo"}, {"python", "Python"}, {"lsp", "LSP"},
  };
  if (auto it = by_kind.find(kind); it != by_kind.end()) return std::string(it->second);
  // The agent kind holds two names in two spellings each, so comparing in lower case is enough to
  // tell Agent from Task.
  if (kind == "agent") return base::ToLowerASCII(name) == "agent" ? "Agent" : "Task";
  static const std::map<std::string_view, std::string_view> by_name = {
      {"rg", "Grep"},
      {"grep", "Grep"},
      {"glob", "Glob"},
      {"web__run", "Web"},
      {"WebFetch", "Web Fetch"},
      {"webfetch", "Web Fetch"},
      {"web_fetch", "Web Fetch"},
      {"WebSearch", "Web Search"},
      {"websearch", "Web Search"},
      {"web_search", "Web Search"},
      {"ImageGen", "Generate Image"},
      {"image_gen", "Generate Image"},
      {"ImageEdit", "Edit Image"},
      {"image_edit", "Edit Image"},
      {"view_image", "Image"},
      {"inspect_image", "Image"},
      {"SearchTool", "Search Tools"},
      {"search_tool", "Search Tools"},
  };
  if (auto it = by_name.find(name); it != by_name.end()) return std::string(it->second);
  return HumanizeToolIdentifier(name);
}

// Turns mcp__github__create_issue into Github · Create Issue: double underscores separate the
// parts, the mcp prefix goes, the first part leads and the others follow the dot. The result is
// empty only for an empty id.
std::string HumanizeToolIdentifier(std::string_view id) {
  if (!RE2::FullMatch(id, P().identifier.re)) return std::string(id);
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t at = id.find("__", start);
    std::string_view part = id.substr(start, at == std::string_view::npos ? at : at - start);
    // Empty parts, left by leading, trailing or repeated double underscores, are not kept.
    if (!part.empty()) parts.push_back(part);
    if (at == std::string_view::npos) break;
    start = at + 2;
  }
  // Only a leading mcp is dropped; further back it is an ordinary word and shows as MCP.
  if (!parts.empty() && base::ToLowerASCII(parts[0]) == "mcp") parts.erase(parts.begin());
  if (parts.size() >= 2) {
    std::string head = Words(parts[0]);
    std::string tail;
    for (size_t i = 1; i < parts.size(); ++i) {
      std::string w = Words(parts[i]);
      if (w.empty()) continue;
      if (!tail.empty()) tail += ' ';
      tail += w;
    }
    // Either side can be empty when its part holds nothing but separators. The dot appears only
    // between two real names, and the raw id is the last resort.
    if (!head.empty() && !tail.empty()) return head + " \u00B7 " + tail;
    if (!head.empty()) return head;
    if (!tail.empty()) return tail;
    return std::string(id);
  }
  // For the bare name mcp the list is empty by now, so the whole id is used and gives MCP instead
  // of nothing.
  std::string words = Words(parts.empty() ? id : parts[0]);
  return words.empty() ? std::string(id) : words;
}

// Reads the file headers of a patch given as a plain string; any other input gives an empty list.
// Paths come in the order of the text, and a file named twice is listed twice.
std::vector<std::string> ApplyPatchFilePaths(const jsonx::Value& input) {
  std::vector<std::string> out;
  const std::string* text = input.string_if();
  if (!text) return out;
  // Match against the whole text each time, so that ^ holds only at real
  // line starts.
  const RE2& re = P().patch_file.re;
  re2::StringPiece m[2];
  size_t pos = 0;
  while (pos <= text->size() && re.Match(*text, pos, text->size(), RE2::UNANCHORED, m, 2)) {
    std::string_view p = TrimJSWhitespace(View(m[1]));
    if (!p.empty()) out.emplace_back(p);
    // Goes on right after the match. The pattern never matches an empty piece, so the position
    // always advances.
    pos = static_cast<size_t>(m[0].data() - text->data()) + m[0].size();
  }
  return out;
}

// The first table row with a non-empty list wins, whatever the order in the input: if both open
// and search_query are filled, the operation is a search.
std::optional<WebRunOperation> WebRunOperationOf(const jsonx::Value& input) {
  jsonx::TablePtr rec = asRecord(input);
  if (!rec) return std::nullopt;
  struct Row {
    const char* kind;
    const char* key;
    const char* label;
    const char* item;
  };
  static constexpr Row rows[] = {
      {"search", "search_query", "Web Search", "q"}, {"image", "image_query", "Image Search", "q"},
      {"open", "open", "Web Open", "ref_id"},        {"find", "find", "Web Find", "pattern"},
      {"finance", "finance", "Finance", "ticker"},   {"weather", "weather", "Weather", "location"},
      {"sports", "sports", "Sports", "team"},        {"time", "time", "Time", "utc_offset"},
  };
  for (const Row& row : rows) {
    const jsonx::Value* v = Member(*rec, row.key);
    const jsonx::List* list = v ? v->list() : nullptr;
    // A missing key, a value that is not a list and an empty list are treated alike, and the next
    // row gets its turn.
    if (!list || list->empty()) continue;
    WebRunOperation op{row.kind, row.label, {}};
    for (const jsonx::Value& elem : *list) {
      jsonx::TablePtr obj = asRecord(elem);
      if (!obj) continue;
      const jsonx::Value* item = Member(*obj, row.item);
      const std::string* s = item ? item->string_if() : nullptr;
      if (!s) continue;
      std::string_view t = TrimJSWhitespace(*s);
      if (!t.empty()) op.Items.emplace_back(t);
    }
    // Returned even when no element had a usable text, so callers must expect an operation without
    // items.
    return op;
  }
  return std::nullopt;
}

// Accepts a string, or a list of strings and objects with a text member, joined without a
// separator. Other values and elements add nothing.
std::string WebRunResultText(const jsonx::Value& result) {
  std::string text;
  if (const std::string* s = result.string_if()) {
    text = *s;
  } else if (const jsonx::List* list = result.list()) {
    for (const jsonx::Value& elem : *list) {
      if (const std::string* s = elem.string_if()) {
        text += *s;
        continue;
      }
      jsonx::TablePtr obj = asRecord(elem);
      if (!obj) continue;
      const jsonx::Value* t = Member(*obj, "text");
      if (const std::string* s = t ? t->string_if() : nullptr) text += *s;
    }
  }
  RE2::Replace(&text, P().script_banner.re, "");
  // Spans must go before single private characters. In the other order their end marks would be
  // lost and the text between them would stay in the result.
  RE2::GlobalReplace(&text, P().private_span.re, "");
  RE2::GlobalReplace(&text, P().private_use.re, "");
  RE2::GlobalReplace(&text, P().wordlim.re, "");
  return text;
}

// Gives the first line that is not blank, trimmed, or an empty string if there is none.
std::string firstSnippetLine(std::string_view text) {
  std::string_view line;
  for (size_t start = 0;;) {
    size_t nl = text.find('\n', start);
    std::string_view l =
        TrimJSWhitespace(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (!l.empty()) {
      line = l;
      break;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // The limit counts UTF-16 units as ECMAScript does, so a character beyond U+FFFF counts twice. A
  // line of 200 units stays whole; one of 201 is cut to 200 and gets an ellipsis.
  if (base::utf::UTF16Len(line) <= 200) return std::string(line);
  std::u16string units = base::utf::ToUTF16(line);
  units.resize(200);
  return base::utf::FromUTF16(units) + "\u2026";
}

// Cuts the cleaned text at the dashed rules and takes at most one source from each block: its
// first non-blank line must be a title with an address, and the lines below give the snippet.
std::vector<WebRunSource> WebRunSources(const jsonx::Value& result) {
  std::vector<WebRunSource> out;
  std::string text = WebRunResultText(result);
  if (TrimJSWhitespace(text).empty()) return out;
  std::vector<std::string_view> blocks;
  {
    // The blocks, lines, title and address are all views into text, so it must not change until
    // the sources have been copied out.
    std::string_view all(text);
    re2::StringPiece input(all.data(), all.size());
    size_t pos = 0;
    re2::StringPiece m;
    while (pos <= all.size() &&
           P().source_split.re.Match(input, pos, all.size(), RE2::UNANCHORED, &m, 1)) {
      size_t at = static_cast<size_t>(m.data() - all.data());
      blocks.push_back(all.substr(pos, at - pos));
      pos = at + m.size();
    }
    // What follows the last rule is a block too; without any rule, this is the whole text.
    blocks.push_back(all.substr(pos));
  }
  std::set<std::string, std::less<>> seen;
  for (std::string_view block : blocks) {
    std::vector<std::string_view> lines;
    for (size_t start = 0;;) {
      size_t nl = block.find('\n', start);
      lines.push_back(block.substr(start, nl == std::string_view::npos ? nl : nl - start));
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    // The line count serves as the mark for not found, so a blank block is skipped.
    size_t title_at = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
      if (!TrimJSWhitespace(lines[i]).empty()) {
        title_at = i;
        break;
      }
    if (title_at == lines.size()) continue;
    re2::StringPiece title, url;
    if (!RE2::FullMatch(TrimJSWhitespace(lines[title_at]), P().source_title.re, &title, &url))
      continue;
    // The first block with an address wins, and later ones are dropped even if their title
    // differs. Addresses are compared exactly as written.
    if (seen.count(View(url))) continue;
    seen.emplace(View(url));
    std::string rest;
    for (size_t i = title_at + 1; i < lines.size(); ++i) {
      if (i > title_at + 1) rest += '\n';
      rest += lines[i];
    }
    std::string snippet(TrimJSWhitespace(rest));
    // The snippet is trimmed beforehand because the fields are recognised only at its start. From
    // "Published: 1; Crawled: 2; Cats purr" only "Cats purr" remains.
    RE2::Replace(&snippet, P().source_fields.re, "");
    out.push_back(WebRunSource{std::string(TrimJSWhitespace(View(title))), std::string(View(url)),
                               firstSnippetLine(snippet)});
  }
  return out;
}

// Removes the wrapper around pasted text, level by level. Text without the element's name skips
// the loop and comes back as it was.
std::string UnwrapPastedContent(std::string_view text) {
  std::string s(text);
  // Each round peels one level; a hostile text could ask for one round per
  // backslash, so the rounds are bounded and the text kept as it is then.
  constexpr int kMaxRounds = 16;
  for (int round = 0; round < kMaxRounds && s.find("pasted_content") != std::string::npos;
       ++round) {
    std::string before = s;
    // Wrappers are removed before escapes are peeled. An inner element that was escaped once
    // becomes a real one only now, and the next round removes it.
    RE2::GlobalReplace(&s, P().pasted_element.re, "\\1");
    RE2::GlobalReplace(&s, P().pasted_escape.re, "<\\1");
    if (s == before) break;
  }
  return s;
}

// Brings two spellings of one message to the same string, so that an echo can be compared with the
// recorded text. White space is collapsed last because the earlier steps can leave gaps: "see
// [Image #1] now" first has two spaces in the middle and ends as "see now".
std::string NormalizeEchoText(std::string_view text) {
  std::string s = UnwrapPastedContent(text);
  RE2::GlobalReplace(&s, P().image_placeholder.re, "");
  static const std::pair<std::string_view, std::string_view> kSubs[] = {
      {"\u2018", "'"},  {"\u2019", "'"},  {"\u201A", "'"},  {"\u201B", "'"},
      {"\u201C", "\""}, {"\u201D", "\""}, {"\u201E", "\""}, {"\u201F", "\""},
      {"\u2013", "-"},  {"\u2014", "-"},  {"\u2026", "..."},
  };
  for (const auto& [from, to] : kSubs) s = ReplaceAll(std::move(s), from, to);
  // Collapse runs of white space to one space; invalid bytes stay as they are.
  std::string out;
  out.reserve(s.size());
  bool in_space = false;
  for (size_t i = 0; i < s.size();) {
    base::utf::Rune r = base::utf::DecodeRune(s, i);
    bool invalid = r.size == 1 && static_cast<unsigned char>(s[i]) >= 0x80;
    size_t n = r.size > 0 ? static_cast<size_t>(r.size) : 1;
    if (!invalid && isJSWhitespace(r.r)) {
      if (!in_space) out += ' ';
      in_space = true;
    } else {
      out.append(s, i, n);
      in_space = false;
    }
    i += n;
  }
  // A run at either end has become a single space by now, and this takes it off.
  return std::string(TrimJSWhitespace(out));
}

// Replaces the first match only and returns the text unchanged if there is none. The replacement
// may refer to groups by number or name, with or without braces, and a doubled dollar sign stands
// for one.
std::string replaceFirst(const RE2& pattern, std::string_view text,
                         std::string_view replacement) {
  const int ngroups = pattern.NumberOfCapturingGroups();
  // One place more than there are groups, since index 0 holds the whole match.
  std::vector<re2::StringPiece> groups(static_cast<size_t>(ngroups) + 1);
  if (!pattern.Match(text, 0, text.size(), RE2::UNANCHORED, groups.data(), ngroups + 1))
    return std::string(text);
  const auto& names = pattern.NamedCapturingGroups();
  auto group = [&](std::string_view name) -> std::string_view {
    if (name.empty()) return {};
    bool numeric = name.find_first_not_of("0123456789") == std::string_view::npos;
    if (numeric) {
      size_t n = 0;
      for (char c : name) {
        n = n * 10 + static_cast<size_t>(c - '0');
        // Leaving as soon as the number passes the group count keeps a long row of digits from
        // overflowing. An unknown group expands to nothing.
        if (n > groups.size()) return {};
      }
      return n < groups.size() ? View(groups[n]) : std::string_view();
    }
    auto it = names.find(std::string(name));
    return it == names.end() ? std::string_view() : View(groups[static_cast<size_t>(it->second)]);
  };
  auto is_name_char = [](char c) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  std::string expanded;
  for (size_t i = 0; i < replacement.size();) {
    char c = replacement[i];
    // A dollar sign at the very end has nothing to refer to and is copied as it is.
    if (c != '$' || i + 1 >= replacement.size()) {
      expanded += c;
      ++i;
      continue;
    }
    char next = replacement[i + 1];
    if (next == '$') {
      expanded += '$';
      i += 2;
      continue;
    }
    if (next == '{') {
      size_t close = replacement.find('}', i + 2);
      std::string_view name =
          close == std::string_view::npos ? std::string_view() : replacement.substr(i + 2, close - i - 2);
      bool valid = !name.empty();
      for (char nc : name) valid = valid && is_name_char(nc);
      if (!valid) {  // not a reference: the $ stays as it is
        expanded += '$';
        ++i;
        continue;
      }
      expanded += group(name);
      i = close + 1;
      continue;
    }
    size_t j = i + 1;
    while (j < replacement.size() && is_name_char(replacement[j])) ++j;
    if (j == i + 1) {
      expanded += '$';
      ++i;
      continue;
    }
    // The name takes in as many name characters as possible: $1x asks for a group called 1x and
    // gives nothing, while ${1}x gives group 1 followed by x.
    expanded += group(replacement.substr(i + 1, j - i - 1));
    i = j;
  }
  const re2::StringPiece& m = groups[0];
  // The match points into text, so the difference of the two pointers is its byte offset.
  size_t at = static_cast<size_t>(m.data() - text.data());
  std::string out(text.substr(0, at));
  out += expanded;
  out += text.substr(at + m.size());
  return out;
}

// The common way to read JSON as a record: an ordered object is first converted to a plain table,
// a table is shared as it is, and anything else gives null, which callers must test for.
jsonx::TablePtr asRecord(const jsonx::Value& v) {
  if (v.object_ptr_if()) {
    jsonx::Value plain = jsonx::Plain(v);
    const jsonx::TablePtr* t = plain.table_ptr_if();
    return t ? *t : nullptr;
  }
  if (const jsonx::TablePtr* t = v.table_ptr_if()) return *t;
  return nullptr;
}

// Returns 0 for a month outside 1 to 12, so no day can pass as valid there. February follows the
// Gregorian rule: 29 days in 2000, 28 in 1900.
int daysIn(int64_t year, int month) {
  switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      return 31;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2: {
      bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
      return leap ? 29 : 28;
    }
    default:
      return 0;
  }
}

// Writes text as a pattern that ignores ASCII case without needing a flag: "a.B" becomes
// "[aA]\.[bB]". Other bytes, including those of UTF-8 characters, are copied unchanged.
std::string ci(std::string_view text) {
  static constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$";
  std::string out;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') {
      out += '[';
      out += c;
      out += static_cast<char>(c - 'a' + 'A');
      out += ']';
    } else if (c >= 'A' && c <= 'Z') {
      out += '[';
      out += static_cast<char>(c - 'A' + 'a');
      out += c;
      out += ']';
    } else {
      if (kSpecial.find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
  }
  return out;
}

int64_t nowMillis() {
  // Loaded once, so a change of clock between the test and the call cannot lead to calling null.
  NowMillisFunc f = now_func.load();
  return f ? f() : SystemNowMillis();
}

// Returns the previous function so that the caller can put it back later; passing null restores
// the system clock.
NowMillisFunc SetNowMillis(NowMillisFunc f) { return now_func.exchange(f); }

}  // namespace hook::transcript
