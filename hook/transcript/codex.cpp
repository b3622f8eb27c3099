// The Codex reader, its exec-tool normaliser and its output parsers.
#include "hook/transcript/codex.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <unordered_set>

#include "base/utf/utf.h"
#include "hook/transcript/tools.h"
#include "hook/transcript/values.h"

namespace hook::transcript {

namespace {

using State = CodexTranscriptReducerState;

// The ECMAScript white-space and line-terminator characters are listed by hand because RE2's \s
// covers ASCII only. Both macros are string literals, so they join onto neighbouring pattern
// pieces by literal concatenation.
#define WS "[\\t\\n\\x0B\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]"
// Same set without the line feed, for patterns that must not swallow line breaks.
#define WS_NO_LF "[\\t\\x0B\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]"

// One shared set of compiled patterns, reached through CP(). Several methods rely on exact match
// ends or capture positions, so a change to a pattern has to be checked against its callers.
struct CodexPatterns {
  // Takes the white space before the tag as well. An unclosed tag matches through to the end of
  // the text, so a citation cut off midway is removed too.
  std::unique_ptr<RE2> citation = CompileExact(WS "*<oai-mem-citation>[\\s\\S]*?(?:</oai-mem-citation>|$)");
  // Anchored at both ends: a plan counts when it is the whole message, not when it is quoted
  // inside other text.
  std::unique_ptr<RE2> plan = CompileExact("^<proposed_plan>" WS "*([\\s\\S]*?)" WS "*</proposed_plan>" WS "*$");
  std::unique_ptr<RE2> placeholder = CompileExact("\\[[iI][mM][aA][gG][eE] #\\d+\\]");
  // Removes the blanks after a placeholder but stops at a line feed, so the lines of the remaining
  // text stay separate.
  std::unique_ptr<RE2> placeholder_run = CompileExact("\\[[iI][mM][aA][gG][eE] #\\d+\\]" WS_NO_LF "*");
  std::unique_ptr<RE2> carrier = CompileExact("<[iI][mM][aA][gG][eE]\\b[^>]*>[\\s\\S]*?</[iI][mM][aA][gG][eE]>");
  // The match ends exactly on the opening parenthesis; FindNested computes that position from the
  // match length.
  std::unique_ptr<RE2> nested_call = CompileExact("^tools\\.([A-Za-z0-9_]+)" WS "*\\(");
  std::unique_ptr<RE2> identifier = CompileExact("^[A-Za-z_$][A-Za-z0-9_$]*$");
  std::unique_ptr<RE2> exit_status = CompileExact("Process exited with code (\\d+)");
  std::unique_ptr<RE2> user_shell = CompileExact(
      "^<user_shell_command>" WS "*<command>" WS "*([\\s\\S]*?)" WS "*</command>" WS "*<result>" WS
      "*([\\s\\S]*?)" WS "*</result>" WS "*</user_shell_command>$");
  // RE2's (?m) breaks lines at \n alone, so \r, U+2028 and U+2029 are added as explicit
  // alternatives on both sides. The sign is optional, so negative codes are accepted.
  std::unique_ptr<RE2> exit_code = CompileExact(
      "(?m)(?:^|[\\r\\x{2028}\\x{2029}])Exit code:" WS "*(-?\\d+)" WS "*(?:$|[\\r\\x{2028}\\x{2029}])");
  std::unique_ptr<RE2> duration = CompileExact(
      "(?m)(?:^|[\\r\\x{2028}\\x{2029}])Duration:" WS "*([\\d.]+)" WS "*seconds?" WS
      "*(?:$|[\\r\\x{2028}\\x{2029}])");
  // The greedy capture runs to the end of the text, although (?m) lets $ match at each line end.
  // White space up to the last leading line feed is consumed first: "Output:\n\n  a" captures "
  // a", dropping the blank line but keeping the indentation.
  std::unique_ptr<RE2> output_block =
      CompileExact("(?m)(?:^|[\\r\\x{2028}\\x{2029}])Output:" WS "*\\n([\\s\\S]*)$");
};

// A function-local static is built once, on first use, and that initialisation is thread-safe.
// Other static initialisers can therefore call it whatever their order.
const CodexPatterns& CP() {
  static const CodexPatterns p;
  return p;
}

// Forces the patterns to compile during static initialisation instead of in the middle of the
// first transcript read.
[[maybe_unused]] const bool kCodexPatternsReady = (CP(), true);

// Two keyed representations count as a record. AsRecordValue is stricter and takes object() alone,
// because the exec normaliser dereferences object() directly.
bool IsRecord(const jsonx::Value& v) { return v.table() || v.object(); }

// The returned pointer refers to the value kept in hold, so hold must stay alive and unchanged
// while the pointer is used. Null means the member is not a string, which lets callers tell that
// apart from an empty string.
const std::string* StringAt(const jsonx::Value& v, std::string_view key, jsonx::Value& hold) {
  hold = jsMember(v, key);
  return hold.string_if();
}

// Folds a missing member, a non-string member and an empty string into "". Use StringAt where that
// difference matters, as it does for call_id when a tool call is opened.
std::string StringMember(const jsonx::Value& v, std::string_view key) {
  jsonx::Value hold;
  const std::string* s = StringAt(v, key, hold);
  return s ? *s : std::string();
}

bool Contains(const RE2& re, std::string_view text) { return RE2::PartialMatch(text, re); }

// Byte length of the ECMAScript white-space character at pos, or 0.
size_t jsWhitespaceAt(std::string_view text, size_t pos) {
  if (pos >= text.size()) return 0;
  base::utf::Rune r = base::utf::DecodeRune(text, pos);
  // A malformed byte shows up as a one-byte replacement character, whereas a real U+FFFD takes
  // three bytes in UTF-8. The 0 returned here also ends the callers' skipping loops.
  if (r.size == 0 || (r.r == base::utf::kReplacement && r.size == 1)) return 0;
  return isJSWhitespace(r.r) ? static_cast<size_t>(r.size) : 0;
}

// ---------------------------------------------------------------------------
// Exec-tool normaliser.

// The reading budget of one normalisation: 8 times the script's length.
struct Budget {
  // Arguments can contain further calls, so the same bytes may be read many times; the budget
  // keeps that linear. For a 100-byte script it starts at 800, the main scan takes 100, and 700
  // remain for arguments and variable lookups.
  size_t left;
  bool Spend(size_t n) {
    // Comparing before subtracting keeps the unsigned counter from wrapping. An overrun empties
    // the budget, so any later non-zero charge fails as well.
    if (n > left) {
      left = 0;
      return false;
    }
    left -= n;
    return true;
  }
};

bool IsQuote(char c) { return c == '"' || c == '\'' || c == '`'; }

// The trimmed first argument of the call whose "(" is at open; nullopt when
// the script ends first. Bytes read are charged to the budget.
std::optional<std::string> firstCallArgument(std::string_view script, size_t open,
                                             Budget& budget, bool& exhausted) {
  // A comma or closing parenthesis ends the argument when all three depths are zero and no quote
  // is open. In tools.f({a: [1, 2]}, 3) the comma after 1 is seen at brace 1 and bracket 1 and is
  // passed over; the one after "}" ends the argument, giving {a: [1, 2]}.
  int paren = 0, bracket = 0, brace = 0;
  char quote = 0;
  size_t i = open + 1;
  for (; i < script.size(); ++i) {
    const char c = script[i];
    if (quote) {
      if (c == '\\') {
        // Skips the escaped character, so an escaped quote does not close the string.
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (IsQuote(c)) {
      quote = c;
    } else if (c == '(') {
      ++paren;
    } else if (c == '[') {
      ++bracket;
    } else if (c == '{') {
      ++brace;
    } else if (c == ']') {
      --bracket;
    } else if (c == '}') {
      --brace;
    } else if ((c == ',' || c == ')') && paren == 0 && bracket == 0 && brace == 0) {
      // Exhaustion is reported through the flag while the argument is still returned, so the
      // caller has to test the flag before using the result.
      if (!budget.Spend(i - open)) exhausted = true;
      // A call without arguments gives an empty string here, which is different from nullopt.
      return std::string(TrimJSWhitespace(script.substr(open + 1, i - open - 1)));
    } else if (c == ')' && (paren > 0 || bracket > 0 || brace > 0)) {
      --paren;
    }
  }
  // An unterminated call has read everything up to the end of the script, and that whole stretch
  // is charged.
  if (!budget.Spend(script.size() - open)) exhausted = true;
  return std::nullopt;
}

// Walks the script once with a small state machine, so that "tools." inside comments and string
// literals is not taken for a call. Returns nullopt when the budget runs out and an empty vector
// when there are no calls; results are in order of appearance.
std::optional<std::vector<nestedToolCall>> FindNested(std::string_view script, Budget& budget) {
  std::vector<nestedToolCall> out;
  enum { kCode, kLine, kBlock, kString } st = kCode;
  char quote = 0;
  // The whole pass is paid for up front; later charges in this method come from reading arguments.
  if (!budget.Spend(script.size())) return std::nullopt;
  for (size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    switch (st) {
      case kLine:
        if (c == '\n') st = kCode;
        continue;
      case kBlock:
        if (c == '*' && i + 1 < script.size() && script[i + 1] == '/') {
          ++i;
          st = kCode;
        }
        continue;
      case kString:
        if (c == '\\') {
          // Steps over the escaped character so that an escaped quote leaves the string open.
          ++i;
        } else if (c == quote) {
          st = kCode;
        }
        continue;
      case kCode:
        break;
    }
    if (c == '/' && i + 1 < script.size() && script[i + 1] == '/') {
      st = kLine;
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < script.size() && script[i + 1] == '*') {
      st = kBlock;
      ++i;
      continue;
    }
    if (IsQuote(c)) {
      st = kString;
      quote = c;
      continue;
    }
    // A cheap text comparison first, so the regular expression runs only where "tools." really
    // starts.
    if (c != 't' || script.substr(i, 6) != "tools.") continue;
    std::string_view rest = script.substr(i);
    re2::StringPiece m[2];
    if (!CP().nested_call->Match(rest, 0, rest.size(), RE2::ANCHOR_START, m, 2)) continue;
    const std::string_view whole = m[0], name = m[1];
    // The match ends on "(", so its last byte is the parenthesis. For "tools.exec_command(" at i =
    // 0 the match is 19 bytes long and open is 18.
    const size_t open = i + whole.size() - 1;
    bool exhausted = false;
    std::optional<std::string> arg = firstCallArgument(script, open, budget, exhausted);
    // Tested before arg is used: once the budget is gone the whole result is given up instead of
    // returning a partial list.
    if (exhausted) return std::nullopt;
    if (arg) out.push_back({std::string(name), std::move(*arg)});
    // Resuming just inside the parenthesis, not after the argument, lets calls nested in an
    // argument be found too. They are listed after the call that encloses them.
    i = open;  // the loop steps past the parenthesis
  }
  return out;
}

// Compiled declaration patterns by name. Names come from scripts, so the
// cache is bounded and shared by all engines under a lock.
class DeclarationCache {
 public:
  // Lookup, compilation and insertion all happen under the lock. Handing out a shared_ptr keeps a
  // pattern alive for its user even if another thread empties the map in the meantime.
  std::shared_ptr<const RE2> Get(const std::string& name) {
    std::lock_guard lock(mu_);
    auto it = map_.find(name);
    if (it != map_.end()) return it->second;
    // Reached on a miss only, so a hit never empties the cache. At 512 entries everything is
    // dropped at once, with no tracking of recent use.
    if (map_.size() >= 512) map_.clear();
    // QuoteMeta is needed because identifiers may contain "$", which is an operator in a pattern.
    // The pattern ends after the white space that follows "=", so the end of a match is the first
    // byte of the initialiser.
    auto re = std::make_shared<const RE2>("(?:const|let|var)" WS "+" + RE2::QuoteMeta(name) +
                                          WS "*=" WS "*");
    map_.emplace(name, re);
    return re;
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const RE2>> map_;
};

DeclarationCache& Declarations() {
  static DeclarationCache c;
  return c;
}

// Replaces a variable name used as an argument with the string literal it was declared with. It
// views the script and refers to the caller's budget, so both must outlive it. The exhausted flag
// stays set once raised, and callers must check it before trusting a result.
struct Resolver {
  std::string_view script;
  Budget& budget;
  bool exhausted = false;
  std::unordered_map<std::string, std::string> resolved;

  // Text that is not a bare identifier comes back unchanged, and so does a name whose first
  // matching declaration does not start with a complete double-quoted literal. A resolved literal
  // keeps its quotes, ready for jsonParse.
  std::string Resolve(const std::string& argument) {
    if (!RE2::FullMatch(argument, *CP().identifier)) return argument;
    // Failed lookups are remembered as well, so repeating a name costs no further budget.
    if (auto it = resolved.find(argument); it != resolved.end()) return it->second;
    std::string out = argument;
    std::shared_ptr<const RE2> re = Declarations().Get(argument);
    re2::StringPiece m;
    if (re->ok() && re->Match(script, 0, script.size(), RE2::UNANCHORED, &m, 1)) {
      // Offset of the first byte after the declaration pattern. In const p = "ls" the match covers
      // 10 bytes, so at is 10; the closing quote is found at j = 13 and out becomes the four bytes
      // "ls" including its quotes.
      const size_t at = static_cast<size_t>(m.data() - script.data()) + m.size();
      // The search had to read everything before this point, so the distance from the start of the
      // script is charged.
      if (!budget.Spend(at)) exhausted = true;
      if (at < script.size() && script[at] == '"') {
        for (size_t j = at + 1; j < script.size(); ++j) {
          if (script[j] == '\\') {
            // An escaped character cannot end the literal. If no closing quote turns up, out is
            // still the variable's name.
            ++j;
          } else if (script[j] == '"') {
            out = std::string(script.substr(at, j - at + 1));
            break;
          }
        }
        if (!budget.Spend(out.size())) exhausted = true;
      }
    } else if (!budget.Spend(script.size())) {
      exhausted = true;
    }
    resolved.emplace(argument, out);
    return out;
  }
};

// Decodes a JavaScript literal and writes it again as a quoted JSON string. start is the index of
// the opening quote; close receives the index of the closing one and is set on success only. A
// literal without a closing quote gives nullopt.
std::optional<std::string> jsonStringFromJavaScriptLiteral(std::string_view text, size_t start,
                                                           char quote, size_t& close) {
  std::string collected;
  for (size_t i = start + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == quote) {
      close = i;
      std::string out;
      // Quoting the decoded text afresh escapes what JSON requires, for example double quotes that
      // needed no escape inside a single-quoted literal.
      jsonx::AppendQuoted(out, collected);
      return out;
    }
    if (c != '\\') {
      collected.push_back(c);
      continue;
    }
    // A backslash as the last byte has nothing to escape, so the literal is unterminated.
    if (i + 1 >= text.size()) return std::nullopt;
    const char e = text[++i];
    switch (e) {
      // A backslash before a line feed is a line continuation and adds nothing to the string.
      case '\n':
        break;
      case '\r':
        if (i + 1 < text.size() && text[i + 1] == '\n')
          ++i;
        else
          collected.push_back('\r');
        break;
      case 'b': collected.push_back('\b'); break;
      case 'f': collected.push_back('\f'); break;
      case 'n': collected.push_back('\n'); break;
      case 'r': collected.push_back('\r'); break;
      case 't': collected.push_back('\t'); break;
      case 'v': collected.push_back('\v'); break;
      default: collected.push_back(e);
    }
  }
  return std::nullopt;
}

bool IdentStart(char c) {
  return c == '$' || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IdentPart(char c) { return IdentStart(c) || (c >= '0' && c <= '9'); }

std::optional<jsonx::Value> AsRecordValue(const std::pair<jsonx::Value, bool>& parsed) {
  if (!parsed.second || !parsed.first.object()) return std::nullopt;
  return parsed.first;
}

// Strict JSON is tried first, so valid input is not touched by the rewriting pass. The second
// attempt covers JavaScript notation such as unquoted keys. A parsed value that is not an object
// also ends as nullopt.
std::optional<jsonx::Value> parseObjectArgument(Resolver& r, const std::string& argument) {
  const std::string text = r.Resolve(argument);
  if (auto v = AsRecordValue(jsonParse(text))) return v;
  return AsRecordValue(jsonParse(jsonCompatibleObjectLiteral(text)));
}

// Unlike parseObjectArgument this makes no attempt to rewrite the text: the resolved argument must
// already be a JSON string.
std::optional<std::string> parseStringArgument(Resolver& r, const std::string& argument) {
  auto [v, ok] = jsonParse(r.Resolve(argument));
  const std::string* s = ok ? v.string_if() : nullptr;
  if (!s) return std::nullopt;
  return *s;
}

jsonx::Value OneMember(std::string key, jsonx::Value value) {
  auto o = std::make_shared<jsonx::Object>();
  o->Set(std::move(key), std::move(value));
  return jsonx::Value(std::move(o));
}

}  // namespace

// Runs with a fresh budget of its own. Callers can tell an exhausted budget (nullopt) from a
// script without calls (empty vector).
std::optional<std::vector<nestedToolCall>> findNestedToolCalls(std::string_view script) {
  Budget budget{8 * script.size()};
  return FindNested(script, budget);
}

// Rewrites an object literal token by token without validating it; the later jsonParse decides
// whether the result is usable. For {cmd: 'ls', } the key gains quotes, the string is requoted and
// the trailing comma goes, giving {"cmd": "ls" }.
std::string jsonCompatibleObjectLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      // Double-quoted strings are copied as they stand, so commas, colons and words inside them
      // are not rewritten.
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      // An unterminated string, or one ending in a backslash, can leave j beyond the text; the
      // clamp keeps the substring and the next index in range.
      j = std::min(j + 1, text.size());
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '\'' || c == '`') {
      size_t close = 0;
      std::optional<std::string> s = jsonStringFromJavaScriptLiteral(text, i, c, close);
      // With an unclosed literal the original text is returned whole, not a half-rewritten one.
      if (!s) return std::string(text);
      out += *s;
      i = close + 1;
      continue;
    }
    if (c == ',') {
      size_t j = i + 1;
      // Looks past white space for a closing brace or bracket, which marks this comma as a
      // trailing one that JSON does not allow.
      for (size_t w; (w = jsWhitespaceAt(text, j)) != 0;) j += w;
      if (j < text.size() && (text[j] == '}' || text[j] == ']')) {
        // Drops the comma alone; the white space after it is copied by the following rounds.
        ++i;
        continue;
      }
    }
    if (IdentStart(c)) {
      size_t j = i + 1;
      while (j < text.size() && IdentPart(text[j])) ++j;
      size_t k = j;
      for (size_t w; (w = jsWhitespaceAt(text, k)) != 0;) k += w;
      // A word followed by a colon is taken as a key and quoted. Other words, such as true or
      // null, are copied unquoted and so keep their JSON meaning.
      if (k < text.size() && text[k] == ':') {
        out.push_back('"');
        out.append(text.substr(i, j - i));
        out.push_back('"');
      } else {
        out.append(text.substr(i, j - i));
      }
      i = j;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

// Turns an "exec" script into the tool calls it contains. The result is all or nothing: once one
// needed argument cannot be parsed or the budget runs out, the original call is returned as a
// single entry, so no call is silently lost.
std::vector<NormalizedCodexToolCall> NormalizeCodexExecTools(std::string_view name,
                                                             const jsonx::Value& input) {
  std::vector<NormalizedCodexToolCall> fallback{{std::string(name), input}};
  const std::string* script = input.string_if();
  if (name != "exec" || !script) return fallback;
  Budget budget{8 * script->size()};
  std::optional<std::vector<nestedToolCall>> calls = FindNested(*script, budget);
  // An exhausted budget and a script without calls are handled alike.
  if (!calls || calls->empty()) return fallback;
  // Shares what FindNested left of the same budget instead of starting a new one.
  Resolver r{*script, budget};

  // Calls other than write_stdin. The pointers refer into *calls, which must not change from here
  // on. When this list is not empty, write_stdin calls are left out of the result.
  std::vector<const nestedToolCall*> others;
  for (const nestedToolCall& c : *calls)
    if (c.name != "write_stdin") others.push_back(&c);
  // The script consists of write_stdin calls alone. They become one entry with the first argument
  // that parses as an object, or with an empty object if none does.
  if (others.empty()) {
    jsonx::Value first(std::make_shared<jsonx::Object>());
    for (const nestedToolCall& c : *calls) {
      if (auto rec = parseObjectArgument(r, c.argument)) {
        first = *rec;
        break;
      }
      if (r.exhausted) return fallback;
    }
    if (r.exhausted) return fallback;
    return {{"write_stdin", first}};
  }

  std::vector<NormalizedCodexToolCall> out;
  // All exec_command calls merge into one entry, placed where the first of them stood. For
  // exec_command, apply_patch, exec_command the result is exec_command followed by apply_patch.
  bool exec_done = false;
  for (const nestedToolCall* c : others) {
    if (c->name == "apply_patch") {
      std::optional<std::string> s = parseStringArgument(r, c->argument);
      if (!s) return fallback;
      out.push_back({"apply_patch", jsonx::Value(*s)});
    } else if (c->name == "exec_command") {
      if (exec_done) continue;
      exec_done = true;
      std::vector<jsonx::Value> records;
      for (const nestedToolCall* e : others) {
        if (e->name != "exec_command") continue;
        std::optional<jsonx::Value> rec = parseObjectArgument(r, e->argument);
        if (!rec || r.exhausted) return fallback;
        records.push_back(std::move(*rec));
      }
      // A lone command keeps its full record; with several, only the joined cmd text survives.
      if (records.size() == 1) {
        out.push_back({"exec_command", records[0]});
        continue;
      }
      // Records with cmd "ls" and " pwd " give "ls\npwd". Blank or non-string commands are skipped
      // and leave no empty line.
      std::string joined;
      bool any = false;
      for (const jsonx::Value& rec : records) {
        const jsonx::Value* cmd = rec.object()->Get("cmd");
        const std::string* s = cmd ? cmd->string_if() : nullptr;
        if (!s) continue;
        std::string_view t = TrimJSWhitespace(*s);
        if (t.empty()) continue;
        if (any) joined += "\n";
        joined += t;
        any = true;
      }
      // Without any usable command text there is nothing to show for the merged entry, so the
      // original call is kept.
      if (!any) return fallback;
      out.push_back({"exec_command", OneMember("cmd", joined)});
    } else {
      std::optional<jsonx::Value> rec = parseObjectArgument(r, c->argument);
      if (!rec) return fallback;
      out.push_back({c->name, std::move(*rec)});
    }
    // Parsing can succeed even though the budget ran out on the way, so the flag is checked
    // separately from the parse result.
    if (r.exhausted) return fallback;
  }
  if (r.exhausted) return fallback;
  return out;
}

// ---------------------------------------------------------------------------
// Call outputs and user shell records.

double jsNumber(std::string_view text) {
  auto [x, ok] = jsStringToNumber(text);
  return ok ? x : std::nan("");
}

// Converts seconds to whole milliseconds with halves rounded up: "0.0625" gives 62.5, floor 62,
// remainder 0.5, so 63. NaN and infinity pass through unchanged, and the caller must test for
// them.
double codexDurationMs(std::string_view seconds) {
  const double ms = jsNumber(seconds) * 1000;
  if (!std::isfinite(ms)) return ms;
  const double f = std::floor(ms);
  return ms - f >= 0.5 ? f + 1 : f;
}

// Judges a text element of a list output. An exit line in the text settles the matter before any
// JSON is considered; comparing the digits as text means a very long code cannot overflow.
bool callOutputTextIsError(std::string_view text) {
  std::string digits;
  if (RE2::PartialMatch(text, *CP().exit_status, &digits)) return digits != "0";
  if (text.empty() || text[0] != '{') return false;
  auto [v, ok] = jsonParse(text);
  if (!ok || !IsRecord(v)) return false;
  jsonx::Value meta = jsMember(v, "metadata");
  jsonx::Value code;
  if (IsRecord(meta)) {
    code = jsMember(meta, "exit_code");
    // The code inside metadata takes precedence; a null or null-marker value there falls back to
    // the top-level member.
    if (code.is_null() || IsNullMarker(code)) code = jsMember(v, "exit_code");
  } else {
    code = jsMember(v, "exit_code");
  }
  // A code that is missing or not a number does not count as an error.
  auto [isnum, x] = numberOf(code);
  return isnum && x != 0;
}

// Handles three shapes. A list is kept whole and is an error if one of its text elements is;
// another non-string value passes through without an error; a string is read as JSON when it
// starts with "{" and parses to a record, and as plain text otherwise.
ParsedCodexCallOutput ParseCodexCallOutput(const jsonx::Value& output) {
  ParsedCodexCallOutput out;
  if (const jsonx::List* list = output.list()) {
    out.Result = output;
    for (const jsonx::Value& el : *list) {
      if (!IsRecord(el)) continue;
      jsonx::Value hold;
      const std::string* t = StringAt(el, "text", hold);
      if (t && callOutputTextIsError(*t)) {
        out.IsError = true;
        break;
      }
    }
    return out;
  }
  const std::string* text = output.string_if();
  if (!text) {
    out.Result = output;
    return out;
  }
  if (!text->empty() && (*text)[0] == '{') {
    auto [v, ok] = jsonParse(*text);
    if (ok && IsRecord(v)) {
      jsonx::Value inner = jsMember(v, "output");
      // The inner output is used if it is a string; otherwise the full text is shown. ResultMeta
      // keeps the complete parsed record in both cases.
      out.Result = inner.string_if() ? inner : jsonx::Value(*text);
      out.ResultMeta = v;
      jsonx::Value meta = jsMember(v, "metadata");
      if (IsRecord(meta)) {
        auto [isnum, x] = numberOf(jsMember(meta, "exit_code"));
        out.IsError = isnum && x != 0;
      }
      return out;
    }
  }
  // Also reached by text that starts with "{" but does not parse to a record.
  out.Result = *text;
  std::string digits;
  out.IsError = RE2::PartialMatch(*text, *CP().exit_status, &digits) && digits != "0";
  return out;
}

// Returns nullopt unless the whole text is one shell record with a non-empty command and an exit
// code line; duration and output are optional. The string views point into text until their
// contents are copied into shell.
std::optional<TranscriptUserShell> ParseCodexUserShell(std::string_view text) {
  const std::string_view t = TrimJSWhitespace(text);
  re2::StringPiece command_raw_p, result_p;
  if (!RE2::FullMatch(t, *CP().user_shell, &command_raw_p, &result_p)) return std::nullopt;
  const std::string_view command_raw = command_raw_p, result = result_p;
  const std::string_view command = TrimJSWhitespace(command_raw);
  re2::StringPiece code_text;
  if (!RE2::PartialMatch(result, *CP().exit_code, &code_text) || command.empty())
    return std::nullopt;
  TranscriptUserShell shell;
  shell.Command = std::string(command);
  double code = jsNumber(code_text);
  if (code == 0) code = 0;  // no negative zero
  // An infinite code is not stored in ExitCode, yet it is non-zero and so still gives the error
  // state below.
  if (!std::isinf(code)) shell.ExitCode = code;
  shell.State = std::string(code != 0 ? kToolError : kToolCompleted);
  re2::StringPiece seconds;
  if (RE2::PartialMatch(result, *CP().duration, &seconds)) {
    const double ms = codexDurationMs(seconds);
    if (std::isfinite(ms)) shell.DurationMs = ms;
  }
  re2::StringPiece block_p;
  if (RE2::PartialMatch(result, *CP().output_block, &block_p)) {
    std::string_view block = block_p;
    // Trims the end only, so indentation on the first output line survives. Output stays unset if
    // nothing but white space remains.
    while (!block.empty()) {
      base::utf::Rune r = base::utf::DecodeLastRune(block);
      if (r.size == 0 || !isJSWhitespace(r.r) || (r.r == base::utf::kReplacement)) break;
      block.remove_suffix(static_cast<size_t>(r.size));
    }
    if (!block.empty()) shell.Output = std::string(block);
  }
  return shell;
}

// ---------------------------------------------------------------------------
// Reader.

namespace {

using Sink = std::function<void(TranscriptMessagePtr)>;

// Returns true the first time an id is seen and records it. Ids come from line numbers, so reading
// the same line again adds no second row.
bool Claim(State& s, const std::string& id) { return s.SeenIDs.insert(id).second; }

// Closes tool calls that are still waiting for output. A row qualifies if it is still in the
// running state and still registered under its key; a later call with the same key replaces that
// registration and so excludes the older row.
void Finalize(State& s) {
  std::vector<TranscriptToolCallMessage*> running;
  for (const auto& [row, key] : s.maybeRunning) {
    if (!row->Tool || row->Tool->State != kToolRunning) continue;
    auto it = s.ToolCallsByCallID.find(key);
    if (it == s.ToolCallsByCallID.end()) continue;
    if (std::find(it->second.begin(), it->second.end(), row) != it->second.end())
      running.push_back(row.get());
  }
  // The raw pointers in running remain valid after this because ToolCallsByCallID also owns those
  // rows.
  s.maybeRunning.clear();
  FinalizeRunningToolCalls(s, running);
}

// Adds a row in append mode and updates earlier rows first. Agent text (thinking included), turn
// markers and plans show that the turn has moved on, so pending tool calls are finalised before
// the row is pushed. Ordinary tool calls do not do this, so several can be running at once.
void codexAppendSink(State& s, TranscriptMessagePtr row) {
  if (auto* user = dynamic_cast<TranscriptUserTextMessage*>(row.get())) {
    if (!user->IsLocalEcho) ReconcileLocalEcho(s, user->Text, user->CreatedAt);
  } else if (dynamic_cast<TranscriptAgentTextMessage*>(row.get()) ||
             dynamic_cast<TranscriptTurnMarkerMessage*>(row.get())) {
    Finalize(s);
  } else if (auto* call = dynamic_cast<TranscriptToolCallMessage*>(row.get())) {
    if (call->Tool && call->Tool->Name == "ExitPlanMode") Finalize(s);
  }
  s.Messages.push_back(std::move(row));
}

// A blank string counts as absent, but any other value is returned untrimmed.
std::string codexStringField(const jsonx::Value& v, std::string_view key) {
  std::string s = StringMember(v, key);
  return TrimJSWhitespace(s).empty() ? std::string() : s;
}

std::string codexNestedStringField(const jsonx::Value& v, std::string_view outer,
                                   std::string_view key) {
  jsonx::Value o = jsMember(v, outer);
  return IsRecord(o) ? codexStringField(o, key) : std::string();
}

// The first non-blank candidate wins: direct payload members, then the nested records, then the
// entry itself.
std::string extractCodexModelName(const jsonx::Value& raw, const jsonx::Value& payload) {
  for (const char* k : {"model", "model_name", "modelName"})
    if (std::string s = codexStringField(payload, k); !s.empty()) return s;
  for (const char* k : {"info", "context", "session"})
    if (std::string s = codexNestedStringField(payload, k, "model"); !s.empty()) return s;
  return codexStringField(raw, "model");
}

std::string codexContentBlockText(const jsonx::Value& block, std::string_view wanted) {
  if (!IsRecord(block) || StringMember(block, "type") != wanted) return {};
  return StringMember(block, "text");
}

// Builds references by line and block index instead of copying the image data. The index counts
// every element of the list, including those that are not images.
std::vector<TranscriptImageRef> codexImageRefs(const jsonx::Value& value, int64_t line) {
  std::vector<TranscriptImageRef> out;
  const jsonx::List* list = value.list();
  if (!list) return out;
  for (size_t i = 0; i < list->size(); ++i) {
    const jsonx::Value& el = (*list)[i];
    if (!IsRecord(el)) continue;
    jsonx::Value url_hold, mt_hold;
    const std::string* url = StringAt(el, "image_url", url_hold);
    // An element qualifies by its type or by having a string image_url; either one is enough.
    if (StringMember(el, "type") != "input_image" && !url) continue;
    TranscriptImageRef ref;
    ref.Line = line;
    ref.Block = static_cast<int64_t>(i);
    const std::string* mt = StringAt(el, "media_type", mt_hold);
    if (mt) ref.MediaType = *mt;
    // A non-empty media_type takes precedence; the data URL is consulted only without one.
    if ((!mt || mt->empty()) && url && url->size() >= 5 && url->compare(0, 5, "data:") == 0) {
      std::string_view rest = std::string_view(*url).substr(5);
      // find yields npos, the largest value, for a missing separator, so the minimum picks
      // whichever comes first. "image/png;base64,AAAA" is cut to "image/png".
      rest = rest.substr(0, std::min(rest.find(';'), rest.find(',')));
      if (!rest.empty())
        ref.MediaType = std::string(rest);
      else
        ref.MediaType.reset();
    }
    for (auto [key, field] : {std::pair{"width", &ref.Width}, std::pair{"height", &ref.Height}}) {
      auto [isnum, x] = numberOf(jsMember(el, key));
      if (isnum) *field = x;
    }
    out.push_back(std::move(ref));
  }
  return out;
}

std::string stripMemoryCitations(const std::string& text) {
  // Text without a citation is returned exactly as it was; trailing white space is trimmed below
  // only after a citation was found.
  if (text.find("<oai-mem-citation>") == std::string::npos) return text;
  std::string s = text;
  RE2::GlobalReplace(&s, *CP().citation, "");
  while (!s.empty()) {
    base::utf::Rune r = base::utf::DecodeLastRune(s);
    if (r.size == 0 || r.r == base::utf::kReplacement || !isJSWhitespace(r.r)) break;
    s.resize(s.size() - static_cast<size_t>(r.size));
  }
  return s;
}

// Yields the plan when the message is one plan block with non-blank content. For nullopt the
// caller shows the text as an ordinary agent message.
std::optional<std::string> extractProposedPlan(std::string_view text) {
  re2::StringPiece plan_p;
  if (!RE2::FullMatch(TrimJSWhitespace(text), *CP().plan, &plan_p)) return std::nullopt;
  const std::string_view plan = TrimJSWhitespace(plan_p);
  if (plan.empty()) return std::nullopt;
  return std::string(plan);
}

// Presents a plan as a tool call that is already completed, since no output entry will follow for
// it.
TranscriptToolCall codexPlanTool(const std::string& rowID, const std::string& plan) {
  TranscriptToolCall t;
  t.ToolUseID = rowID;
  t.Name = "ExitPlanMode";
  t.Input = OneMember("plan", plan);
  t.State = std::string(kToolCompleted);
  return t;
}

std::string stripImagePlaceholders(const std::string& text) {
  std::string s = text;
  RE2::GlobalReplace(&s, *CP().placeholder_run, "");
  return std::string(TrimJSWhitespace(s));
}

std::string stripImageCarrierScaffolding(const std::string& text) {
  std::string s = text;
  RE2::GlobalReplace(&s, *CP().carrier, "");
  return std::string(TrimJSWhitespace(s));
}

// Recognises injected context by how the text begins after leading white space.
// reduceCodexMessageItem parses shell records and strips image tags before calling this, because
// both begin with "<" as well.
bool isCodexNoiseUserText(std::string_view text) {
  size_t i = 0;
  for (size_t w; (w = jsWhitespaceAt(text, i)) != 0;) i += w;
  std::string_view rest = text.substr(i);
  return rest.starts_with("<") || rest.starts_with("# AGENTS.md") || rest.starts_with("Caveat:");
}

// Swaps in a new row instead of editing the old one, so holders of the old pointer see no change
// under them. The Generation step is what makes the update visible to
// ReduceCodexTranscriptEntries.
void Replace(State& s, size_t i, TranscriptMessagePtr row) {
  s.Messages[i] = std::move(row);
  ++s.Generation;
}

// Searches from the newest row back for the same normalised text. The first match decides: if it
// already has images, they are kept and the search ends.
void attachImagesToRecentUserText(State& s, const std::string& n,
                                  const std::vector<TranscriptImageRef>& images) {
  for (size_t i = s.Messages.size(); i-- > 0;) {
    auto* u = dynamic_cast<TranscriptUserTextMessage*>(s.Messages[i].get());
    if (!u || u->IsLocalEcho || NormalizeEchoText(u->Text) != n) continue;
    if (!u->Images.empty()) return;
    auto copy = std::make_shared<TranscriptUserTextMessage>(*u);
    copy->Images = images;
    Replace(s, i, std::move(copy));
    return;
  }
}

// Gives the images to the newest user row that mentions a placeholder and has none yet. On false
// the caller keeps the images for a later message.
bool attachImagesToPlaceholderText(State& s, const std::vector<TranscriptImageRef>& images) {
  for (size_t i = s.Messages.size(); i-- > 0;) {
    auto* u = dynamic_cast<TranscriptUserTextMessage*>(s.Messages[i].get());
    if (!u || u->IsLocalEcho || !u->Images.empty() || !Contains(*CP().placeholder, u->Text))
      continue;
    auto copy = std::make_shared<TranscriptUserTextMessage>(*u);
    copy->Text = stripImagePlaceholders(u->Text);
    copy->Images = images;
    Replace(s, i, std::move(copy));
    return true;
  }
  return false;
}

// Both user_message events and user message items arrive here, so the same text can come in twice
// under different ids. The id claim catches repeated lines; the list of recent texts catches
// repeated content.
void emitCodexUserText(State& s, const std::string& id, int64_t createdAt,
                       const std::string& text, std::vector<TranscriptImageRef> images,
                       const Sink& sink) {
  if (!Claim(s, id)) return;
  const bool has_placeholder = Contains(*CP().placeholder, text);
  // Waiting images are claimed by a text that has a placeholder but brought no images of its own.
  if (images.empty() && !s.PendingUserImages.empty() && has_placeholder) {
    images = std::move(s.PendingUserImages);
    // A moved-from vector has an unspecified content, so it is cleared explicitly.
    s.PendingUserImages.clear();
  }
  std::string shown = text;
  if (!images.empty() && has_placeholder) shown = stripImagePlaceholders(text);
  if (!text.empty()) {
    // Uses the text before placeholders are removed, so two copies compare equal even if just one
    // of them arrived with images.
    std::string n = NormalizeEchoText(text);
    if (std::find(s.RecentUserTexts.begin(), s.RecentUserTexts.end(), n) !=
        s.RecentUserTexts.end()) {
      // The duplicate adds no row, but its images may still be missing from the row already shown.
      if (!images.empty()) attachImagesToRecentUserText(s, n, images);
      return;
    }
    s.RecentUserTexts.push_back(std::move(n));
    // Keeps the last eight distinct texts. Once a text has been pushed out, repeating it gives a
    // new row.
    if (s.RecentUserTexts.size() > 8) s.RecentUserTexts.erase(s.RecentUserTexts.begin());
  }
  auto row = std::make_shared<TranscriptUserTextMessage>();
  row->ID = id;
  row->CreatedAt = createdAt;
  row->Text = std::move(shown);
  row->Images = std::move(images);
  sink(std::move(row));
  ++s.Generation;
}

// Changes the tool in place, so each owner of the row sees the result. Empty images leave the
// existing ones alone, and Rev marks the tool as changed.
void ApplyOutput(const ParsedCodexCallOutput& out, const std::vector<TranscriptImageRef>& images,
                 TranscriptToolCall& tool) {
  tool.State = std::string(out.IsError ? kToolError : kToolCompleted);
  tool.Result = out.Result;
  tool.ResultMeta = out.ResultMeta;
  if (!images.empty()) tool.Images = images;
  ++tool.Rev;
}

jsonx::Value parseCodexCallArguments(const jsonx::Value& value) {
  const std::string* s = value.string_if();
  if (!s) return value;
  auto [v, ok] = jsonParse(*s);
  if (ok) return v;
  // Arguments that are not valid JSON are kept as text under "raw" instead of being lost.
  return OneMember("raw", *s);
}

void openCodexToolCalls(State& s, const std::string& id, int64_t createdAt,
                        const std::string& callID, bool hasCallID,
                        const std::vector<NormalizedCodexToolCall>& calls, bool append,
                        const Sink& sink) {
  if (!Claim(s, id)) return;
  // Without a call_id the row id serves as the key, so the rows are still registered.
  const std::string key = hasCallID ? callID : id;
  std::vector<CodexToolRowPtr> rows;
  for (size_t i = 0; i < calls.size(); ++i) {
    auto row = std::make_shared<TranscriptToolCallMessage>();
    row->ID = calls.size() == 1 ? id : id + ":" + std::to_string(i);
    row->CreatedAt = createdAt;
    TranscriptToolCall& t = row->Tool.emplace();
    t.ToolUseID = calls.size() == 1 ? key : key + ":" + std::to_string(i);
    t.Name = calls[i].Name;
    t.Input = calls[i].Input;
    t.State = std::string(kToolRunning);
    rows.push_back(std::move(row));
  }
  // All rows of one entry share the key, so a single output completes them together.
  s.ToolCallsByCallID[key] = rows;
  // The output may have been read before its call; it was parked then and is applied now, before
  // the rows reach the sink.
  if (auto it = s.PendingOutputs.find(key); it != s.PendingOutputs.end()) {
    const ParsedCodexCallOutput out = std::move(it->second);
    s.PendingOutputs.erase(it);
    for (const CodexToolRowPtr& row : rows) ApplyOutput(out, out.Images, *row->Tool);
  } else if (append) {
    // Only append mode tracks running rows here. In the other mode ReduceCodexTranscriptEntries
    // closes them itself.
    for (const CodexToolRowPtr& row : rows) s.maybeRunning.emplace_back(row, key);
  }
  for (const CodexToolRowPtr& row : rows) {
    sink(row);
    ++s.Generation;
  }
}

void reduceCodexMessageItem(State& s, const jsonx::Value& payload, int64_t line,
                            const std::string& id, int64_t createdAt, const Sink& sink) {
  jsonx::Value content_v = jsMember(payload, "content");
  // Lets content be a reference even when there is no list. Otherwise it refers into content_v,
  // which therefore has to live as long as the loops.
  static const jsonx::List kEmpty;
  const jsonx::List& content = content_v.list() ? *content_v.list() : kEmpty;
  const std::string role = StringMember(payload, "role");
  if (role == "assistant") {
    for (size_t i = 0; i < content.size(); ++i) {
      std::string text = stripMemoryCitations(codexContentBlockText(content[i], "output_text"));
      if (TrimJSWhitespace(text).empty()) continue;
      // Block index in the id, such as L5:0, lets one entry yield several rows that are claimed
      // separately.
      const std::string rowID = id + ":" + std::to_string(i);
      if (!Claim(s, rowID)) continue;
      if (std::optional<std::string> plan = extractProposedPlan(text)) {
        auto row = std::make_shared<TranscriptToolCallMessage>();
        row->ID = rowID;
        row->CreatedAt = createdAt;
        row->Tool = codexPlanTool(rowID, *plan);
        sink(std::move(row));
      } else {
        auto row = std::make_shared<TranscriptAgentTextMessage>();
        row->ID = rowID;
        row->CreatedAt = createdAt;
        row->Text = std::move(text);
        sink(std::move(row));
      }
      ++s.Generation;
    }
    return;
  }
  if (role != "user") return;
  std::string joined;
  bool any = false;
  for (const jsonx::Value& block : content) {
    std::string t = codexContentBlockText(block, "input_text");
    if (t.empty()) continue;
    if (any) joined += "\n";
    joined += t;
    any = true;
  }
  std::string text(TrimJSWhitespace(joined));
  // Must come before the noise test, which would discard a shell record for its leading "<".
  if (std::optional<TranscriptUserShell> shell = ParseCodexUserShell(text)) {
    if (!Claim(s, id)) return;
    auto row = std::make_shared<TranscriptUserTextMessage>();
    row->ID = id;
    row->CreatedAt = createdAt;
    row->Text = "!" + shell->Command;
    row->Shell = std::move(*shell);
    sink(std::move(row));
    ++s.Generation;
    return;
  }
  std::vector<TranscriptImageRef> images = codexImageRefs(content_v, line);
  // Image wrapper tags are removed before the noise test, since their leading "<" would make real
  // user text look like noise.
  if (!images.empty()) text = stripImageCarrierScaffolding(text);
  const bool noise = !text.empty() && isCodexNoiseUserText(text);
  // The entry carries images but no user text of its own. They go to an earlier row with a
  // placeholder or, failing that, wait for the next text that has one.
  if (!images.empty() && (text.empty() || noise)) {
    if (!Claim(s, id)) return;
    if (!attachImagesToPlaceholderText(s, images))
      s.PendingUserImages.insert(s.PendingUserImages.end(), images.begin(), images.end());
    return;
  }
  // Dropped without claiming the id, as no row or image comes out of it.
  if (images.empty() && noise) return;
  if (!text.empty() || !images.empty())
    emitCodexUserText(s, id, createdAt, text, std::move(images), sink);
}

void reduceCodexEventMsg(State& s, const jsonx::Value& payload, const std::string& id,
                         int64_t createdAt, const Sink& sink) {
  const std::string type = StringMember(payload, "type");
  if (type == "user_message") {
    jsonx::Value hold;
    const std::string* m = StringAt(payload, "message", hold);
    if (!m) return;
    std::string text(TrimJSWhitespace(*m));
    if (!text.empty()) emitCodexUserText(s, id, createdAt, text, {}, sink);
  } else if (type == "turn_aborted") {
    if (!Claim(s, id)) return;
    auto row = std::make_shared<TranscriptTurnMarkerMessage>();
    row->ID = id;
    row->CreatedAt = createdAt;
    row->Marker = "aborted";
    sink(std::move(row));
    ++s.Generation;
  }
}

void reduceCodexResponseItem(State& s, const jsonx::Value& payload, int64_t line,
                             const std::string& id, int64_t createdAt, bool append,
                             const Sink& sink) {
  const std::string type = StringMember(payload, "type");
  if (type == "message") {
    reduceCodexMessageItem(s, payload, line, id, createdAt, sink);
  } else if (type == "reasoning") {
    jsonx::Value summary = jsMember(payload, "summary");
    const jsonx::List* list = summary.list();
    if (!list) return;
    for (size_t i = 0; i < list->size(); ++i) {
      if (!IsRecord((*list)[i])) continue;
      std::string text = StringMember((*list)[i], "text");
      if (TrimJSWhitespace(text).empty()) continue;
      const std::string rowID = id + ":" + std::to_string(i);
      if (!Claim(s, rowID)) continue;
      auto row = std::make_shared<TranscriptAgentTextMessage>();
      row->ID = rowID;
      row->CreatedAt = createdAt;
      row->Text = std::move(text);
      // Reasoning summaries use the agent text row and are told apart by this flag alone.
      row->IsThinking = true;
      sink(std::move(row));
      ++s.Generation;
    }
  } else if (type == "function_call" || type == "custom_tool_call") {
    jsonx::Value call_hold, name_hold;
    const std::string* call_id = StringAt(payload, "call_id", call_hold);
    const std::string* name_s = StringAt(payload, "name", name_hold);
    const std::string name = name_s ? *name_s : "tool";
    // A function_call gives exactly one call, while a custom_tool_call may expand into several
    // through the exec normaliser.
    std::vector<NormalizedCodexToolCall> calls;
    if (type == "function_call")
      calls.push_back({name, parseCodexCallArguments(jsMember(payload, "arguments"))});
    else
      calls = NormalizeCodexExecTools(name, jsMember(payload, "input"));
    openCodexToolCalls(s, id, createdAt, call_id ? *call_id : std::string(), call_id != nullptr,
                       calls, append, sink);
  } else if (type == "function_call_output" || type == "custom_tool_call_output") {
    // The claim stops a repeated output line from being applied, and Rev raised, a second time.
    if (!Claim(s, id)) return;
    const std::string callID = StringMember(payload, "call_id");
    if (callID.empty()) return;
    ParsedCodexCallOutput out = ParseCodexCallOutput(jsMember(payload, "output"));
    std::vector<TranscriptImageRef> images = codexImageRefs(jsMember(payload, "output"), line);
    if (images.empty()) images = out.Images;
    auto it = s.ToolCallsByCallID.find(callID);
    // The call has not been read yet, so the output is parked together with its images until
    // openCodexToolCalls picks it up.
    if (it == s.ToolCallsByCallID.end()) {
      out.Images = std::move(images);
      s.PendingOutputs[callID] = std::move(out);
      return;
    }
    for (const CodexToolRowPtr& row : it->second) ApplyOutput(out, images, *row->Tool);
    ++s.Generation;
  } else if (type == "web_search_call") {
    if (!Claim(s, id)) return;
    jsonx::Value hold;
    const std::string* status = StringAt(payload, "status", hold);
    auto row = std::make_shared<TranscriptToolCallMessage>();
    row->ID = id;
    row->CreatedAt = createdAt;
    TranscriptToolCall& t = row->Tool.emplace();
    t.ToolUseID = id;
    t.Name = "web_search";
    t.Input = jsMember(payload, "action");
    // The search is not tracked as running: every status other than "failed", including a missing
    // one, counts as completed.
    t.State = std::string(status && *status == "failed" ? kToolError : kToolCompleted);
    sink(std::move(row));
    ++s.Generation;
  }
}

void reduceCodexEntry(State& s, int64_t line, const jsonx::Value& raw, bool append,
                      const Sink& sink) {
  if (!IsRecord(raw)) return;
  jsonx::Value payload = jsMember(raw, "payload");
  if (!IsRecord(payload) && !payload.list()) return;
  // Model names are taken from appended entries only, because the other mode reads entries that
  // belong before the rows already held.
  if (append) {
    std::string model = extractCodexModelName(raw, payload);
    if (!model.empty()) RecordModelName(s, jsonx::Value(model));
  }
  // The line number makes the id stable across repeated reads, which Claim depends on.
  const std::string id = "L" + std::to_string(line);
  const int64_t createdAt = ParseTimestamp(jsMember(raw, "timestamp"));
  const std::string type = StringMember(raw, "type");
  if (type == "event_msg")
    reduceCodexEventMsg(s, payload, id, createdAt, sink);
  else if (type == "response_item")
    reduceCodexResponseItem(s, payload, line, id, createdAt, append, sink);
}

}  // namespace

// Append mode feeds each row straight into the state. The other mode collects rows in a batch and
// puts them in front of the existing messages, keeping their order. The return value compares
// Generation before and after, so a change that does not raise it goes unreported.
bool ReduceCodexTranscriptEntries(State& s, const std::vector<TranscriptEntry>& entries,
                                  const TranscriptReduceMode& mode) {
  const int64_t before = s.Generation;
  if (mode == kReduceAppend) {
    const Sink sink = [&s](TranscriptMessagePtr row) { codexAppendSink(s, std::move(row)); };
    for (const TranscriptEntry& e : entries) reduceCodexEntry(s, e.Line, e.Raw, true, sink);
  } else {
    std::vector<TranscriptMessagePtr> batch;
    const Sink sink = [&batch](TranscriptMessagePtr row) { batch.push_back(std::move(row)); };
    for (const TranscriptEntry& e : entries) reduceCodexEntry(s, e.Line, e.Raw, false, sink);
    if (!batch.empty()) {
      // These entries precede rows already held, so calls still without an output are closed as
      // completed instead of being shown as running.
      for (const TranscriptMessagePtr& row : batch) {
        auto* call = dynamic_cast<TranscriptToolCallMessage*>(row.get());
        if (!call || !call->Tool || call->Tool->State != kToolRunning) continue;
        call->Tool->State = std::string(kToolCompleted);
        ++call->Tool->Rev;
        ++s.Generation;
      }
      // Moves the existing messages behind the batch, which then becomes the new message list.
      batch.insert(batch.end(), std::make_move_iterator(s.Messages.begin()),
                   std::make_move_iterator(s.Messages.end()));
      s.Messages = std::move(batch);
      ++s.Generation;
    }
  }
  return s.Generation != before;
}

std::unique_ptr<TranscriptEngine> createCodexTranscriptEngine() {
  return std::make_unique<codexTranscriptEngine>();
}

}  // namespace hook::transcript
