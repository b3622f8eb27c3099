// What a Claude-format user text is: noise, a shell command or its output,
// task notifications, or (everything else) a prompt.
#include <re2/re2.h>

#include <map>
#include <mutex>

#include "base/ascii.h"
#include "hook/transcript/claude.h"
#include "hook/transcript/tools.h"

namespace hook::transcript {

namespace {

// The fixed patterns, compiled once and shared through PP(). Those starting with ^ match only at
// the very start of their input, so callers strip leading whitespace before using them.
struct ParserPatterns {
  std::unique_ptr<RE2> cross_session = CompilePattern("^<cross-session-message(?:\\s|>)");
  std::unique_ptr<RE2> relay = CompilePattern("^Another Claude session sent a message:\\s*");
  std::unique_ptr<RE2> teammate_start = CompilePattern("^<teammate-message(?:\\s|>)");
  std::unique_ptr<RE2> agent_start = CompilePattern("^<agent-message(?:\\s|>)");
  // The lazy body ends at the first closing tag, so several messages in one text match one by one.
  // Group 1 holds the attributes and group 2 the body, which may span lines.
  std::unique_ptr<RE2> teammate =
      CompilePattern("<teammate-message(\\s[^>]*)?>([\\s\\S]*?)</teammate-message>");
  std::unique_ptr<RE2> agent_open = CompileExact("^<agent-message[^>]*>");
  std::unique_ptr<RE2> agent_close = CompilePattern("</agent-message>\\s*$");
  std::unique_ptr<RE2> apos_decimal = CompileExact("&#0?39;");
  std::unique_ptr<RE2> apos_hex = CompileExact("&#[xX]27;");
};

const ParserPatterns& PP() {
  static const ParserPatterns p;
  return p;
}

// Calling PP() here compiles the patterns during static initialization instead of on the first row
// parsed.
[[maybe_unused]] const bool kParserPatternsReady = (PP(), true);

// A process-wide cache of patterns compiled on first use of a name.
class PatternCache {
 public:
  using Make = std::string (*)(std::string_view name);
  explicit PatternCache(Make make) : make_(make) {}
  // The lock covers both lookup and compile, so two threads cannot compile one name twice. The
  // returned reference outlives the lock because entries are never erased and each RE2 sits behind
  // a unique_ptr.
  const RE2& Get(std::string_view name) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = cache_.find(name);
    if (it != cache_.end()) return *it->second;
    auto re = CompilePattern(make_(name));
    // Taken before the move below: the move hands over the pointer, and the RE2 object itself
    // stays where it is.
    const RE2& ref = *re;
    cache_.emplace(std::string(name), std::move(re));
    return ref;
  }

 private:
  Make make_;
  std::mutex mu_;
  // std::less<> lets find() take a string_view without building a string. The map gains one entry
  // per distinct name and never shrinks, so names should come from a small fixed set.
  std::map<std::string, std::unique_ptr<RE2>, std::less<>> cache_;
};

std::string Quote(std::string_view s) {
  return RE2::QuoteMeta(re2::StringPiece(s.data(), s.size()));
}

// Matches only an opening tag without attributes, and the body runs to the first closing tag of
// the same name.
PatternCache& TagCache() {
  static PatternCache cache([](std::string_view tag) {
    const std::string t = Quote(tag);
    return "<" + t + ">([\\s\\S]*?)</" + t + ">";
  });
  return cache;
}

// Only double-quoted values match. The word boundary keeps a name such as id from matching inside
// teammate_id, since an underscore counts as a word character.
PatternCache& AttrCache() {
  static PatternCache cache(
      [](std::string_view name) { return "\\b" + Quote(name) + "=\"([^\"]*)\""; });
  return cache;
}

std::string_view View(const re2::StringPiece& s) { return std::string_view(s.data(), s.size()); }

// Trims both ends, then uses where the result begins to cut only the front of s: two spaces, "a"
// and a space give "a" and a space.
std::string_view TrimLeft(std::string_view s) {
  std::string_view t = TrimJSWhitespace(s);
  if (t.empty()) return t;
  return s.substr(static_cast<size_t>(t.data() - s.data()));
}

std::string RemoveFirst(const RE2& re, std::string_view text) { return replaceFirst(re, text, ""); }

// Works in one pass from left to right and does not rescan replaced text. The from string must not
// be empty, or pos would never advance.
std::string ReplaceAllText(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (;;) {
    size_t at = s.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(s, pos, at - pos);
    out += to;
    pos = at + from.size();
  }
  out.append(s, pos);
  return out;
}

std::string_view FirstLine(std::string_view s) { return s.substr(0, s.find('\n')); }

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

bool IsNoiseUserText(std::string_view text) {
  std::string_view t = TrimLeft(text);
  if (RE2::PartialMatch(re2::StringPiece(t.data(), t.size()), *PP().cross_session)) return true;
  for (std::string_view prefix : {"<command-name>", "<command-message>", "<local-command-caveat>",
                                  "<local-command-stdout>", "Caveat:"})
    if (StartsWith(t, prefix)) return true;
  return false;
}

// Only the start of the text decides the kind. Either output stream may come first, and one that
// is absent stays empty.
std::optional<BashUserContent> ParseBashUserContent(std::string_view text) {
  std::string_view t = TrimLeft(text);
  if (StartsWith(t, "<bash-input>"))
    return BashUserContent{"input", extractTag(t, "bash-input").first, "", ""};
  if (StartsWith(t, "<bash-stdout>") || StartsWith(t, "<bash-stderr>"))
    return BashUserContent{"output", "", extractTag(t, "bash-stdout").first,
                           extractTag(t, "bash-stderr").first};
  return std::nullopt;
}

// The flag tells an absent tag from an empty one. Entities are decoded after the match, so an
// escaped closing tag inside the body does not end it.
std::pair<std::string, bool> extractTag(std::string_view text, std::string_view tag) {
  re2::StringPiece m;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), TagCache().Get(tag), &m))
    return {"", false};
  return {decodeHTMLEntities(View(m)), true};
}

// An attribute present but empty returns true, so parseTeammateMessages keeps an empty summary
// instead of taking the message's first line.
std::pair<std::string, bool> readAttr(std::string_view attributes, std::string_view name) {
  re2::StringPiece m;
  if (!RE2::PartialMatch(re2::StringPiece(attributes.data(), attributes.size()),
                         AttrCache().Get(name), &m))
    return {"", false};
  return {decodeHTMLEntities(View(m)), true};
}

// The relay sentence is removed first so that the start-anchored checks see the tag behind it. An
// empty result can also come from teammate text whose messages were all skipped.
std::vector<TaskNotification> ParseTaskNotifications(std::string_view text) {
  std::string t = RemoveFirst(*PP().relay, TrimLeft(text));
  re2::StringPiece input(t.data(), t.size());
  if (RE2::PartialMatch(input, *PP().teammate_start)) return parseTeammateMessages(t);
  if (RE2::PartialMatch(input, *PP().agent_start)) return {parseAgentMessage(t)};
  if (StartsWith(t, "<task-notification>")) {
    TaskNotification n;
    std::string status = base::ToLowerASCII(TrimJSWhitespace(extractTag(t, "status").first));
    // Anything but failed or error, including a missing status, counts as completed.
    n.Status = std::string(status == "failed" || status == "error" ? kToolError : kToolCompleted);
    n.Summary = std::string(TrimJSWhitespace(extractTag(t, "summary").first));
    n.Result = std::string(TrimJSWhitespace(extractTag(t, "result").first));
    return {n};
  }
  return {};
}

std::vector<TaskNotification> parseTeammateMessages(std::string_view text) {
  std::vector<TaskNotification> out;
  const RE2& re = *PP().teammate;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece m[3];
  size_t pos = 0;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, m, 3)) {
    // m[0] points into text, so the pointer difference is the match's offset, and the next search
    // begins right after its closing tag.
    pos = static_cast<size_t>(m[0].data() - text.data()) + m[0].size();
    if (m[0].empty()) ++pos;
    std::string_view attributes = m[1].data() ? View(m[1]) : std::string_view();
    std::string_view body = TrimJSWhitespace(View(m[2]));
    auto [id, has_id] = readAttr(attributes, "teammate_id");
    auto [color, has_color] = readAttr(attributes, "color");
    std::optional<teammateFrame> frame = parseTeammateFrame(body);
    std::string message(TrimJSWhitespace(frame ? std::string_view(frame->text) : body));
    // A frame with no text to show is dropped, while an empty body that is not a frame still
    // yields a notification.
    if (frame && message.empty()) continue;
    auto [summary, has_summary] = readAttr(attributes, "summary");
    if (!has_summary) {
      summary = std::string(TrimJSWhitespace(FirstLine(message)));
      if (summary.empty() && frame) summary = frame->label;
    }
    TaskNotification n;
    n.Status = std::string(kToolCompleted);
    n.Summary = std::move(summary);
    n.Result = std::move(message);
    TranscriptTaskTeammate mate;
    mate.Name = has_id ? id : "teammate";
    if (has_color) mate.Color = color;
    n.Teammate = std::move(mate);
    out.push_back(std::move(n));
  }
  return out;
}

// Returns nullopt unless the body is a JSON object with a string type; the caller then treats the
// body as plain text.
std::optional<teammateFrame> parseTeammateFrame(std::string_view body) {
  if (body.empty() || body[0] != '{') return std::nullopt;
  auto [v, ok] = jsonParse(body);
  if (!ok || !v.object()) return std::nullopt;
  const jsonx::Value* type = v.object()->Get("type");
  const std::string* t = type ? type->string_if() : nullptr;
  if (!t) return std::nullopt;
  teammateFrame f;
  f.label = ReplaceAllText(*t, "_", " ");
  // The first key holding a string wins, even an empty one, and other value types are passed over:
  // result 5 with message "done" gives "done".
  for (const char* key : {"result", "content", "message", "reason"}) {
    const jsonx::Value* m = v.object()->Get(key);
    if (const std::string* s = m ? m->string_if() : nullptr) {
      f.text = *s;
      break;
    }
  }
  return f;
}

TaskNotification parseAgentMessage(std::string_view text) {
  std::string t = RemoveFirst(*PP().agent_open, text);
  t = RemoveFirst(*PP().agent_close, t);
  constexpr std::string_view kReport = "The report follows:";
  // Drops everything up to and including the marker; without it the whole body is kept.
  if (size_t at = t.find(kReport); at != std::string::npos) t = t.substr(at + kReport.size());
  if (!t.empty() && t[0] == '\n') t.erase(0, 1);
  std::string joined;
  joined.reserve(t.size());
  for (size_t start = 0;;) {
    size_t nl = t.find('\n', start);
    std::string_view line =
        std::string_view(t).substr(start, nl == std::string::npos ? nl : nl - start);
    // Removes at most one two-space indent per line, so deeper indentation survives: a line
    // indented by four keeps two.
    if (StartsWith(line, "  ")) line.remove_prefix(2);
    // start is zero only on the first pass, so newlines go between lines and not before the first.
    if (start) joined += '\n';
    joined += line;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  TaskNotification n;
  n.Status = std::string(kToolCompleted);
  n.Result = std::string(TrimJSWhitespace(joined));
  n.Summary = std::string(TrimJSWhitespace(FirstLine(n.Result)));
  return n;
}

std::string decodeHTMLEntities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string s = ReplaceAllText(text, "&lt;", "<");
  s = ReplaceAllText(s, "&gt;", ">");
  s = ReplaceAllText(s, "&quot;", "\"");
  RE2::GlobalReplace(&s, *PP().apos_decimal, "'");
  RE2::GlobalReplace(&s, *PP().apos_hex, "'");
  // The ampersand must come last: "&amp;lt;" becomes the literal "&lt;", whereas decoding it first
  // would turn that into "<".
  return ReplaceAllText(s, "&amp;", "&");
}

}  // namespace hook::transcript
