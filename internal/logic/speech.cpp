/*
 * Picks the agent's text out of transcript rows and prepares it for being read aloud.
 * TurnTextBlocks and ReplyAnchorIDs choose blocks and rows by turn, MarkdownToSpeech reduces
 * Markdown to plain paragraphs, SplitForSpeech cuts text into pieces of limited length, and
 * DetectSpeechLang guesses a language from the letters. The functions keep no state between calls.
 * MarkdownToSpeech is a chain of rewrites whose order matters, and it leaves paragraphs apart by
 * an empty line, which is where SplitForSpeech divides first.
 */
#include "internal/logic/speech.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/utf/utf.h"
#include "internal/logic/links.h"

namespace nadro::logic {

namespace tr = hook::transcript;
using detail::MustCompile;

namespace {

// Spelled out because RE2's \s covers ASCII only. It has no brackets of its own, so it can be set
// inside larger classes, as NWS and kTableSep do.
#define WS_CLASS "\\t\\n\\x0B\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"
#define WS "[" WS_CLASS "]"
#define NWS "[^" WS_CLASS "]"

// Only listed tag names match, and a name must be followed by whitespace, a slash or ">". So "<T>"
// and "<bold>" stay in the text while "<b>" goes.
const RE2& kHTML = MustCompile(*new RE2(
    "(?i)(?:<!--[\\s\\S]*?-->|</?(?:a|abbr|b|blockquote|br|center|code|dd|del|details|div|dl|dt|em|"
    "font|h[1-6]|hr|i|img|ins|kbd|li|mark|ol|p|picture|pre|q|s|samp|small|source|span|strike|strong|"
    "sub|summary|sup|table|tbody|td|tfoot|th|thead|tr|tt|u|ul|var|wbr)(?:" WS "[^>\\n]*)?/?>)"));
const RE2& kBreakTag = MustCompile(*new RE2(R"((?i)^<br\b)"));
const RE2& kImage = MustCompile(*new RE2(R"(!\[([^\]]*)\]\([^)]*\))"));
const RE2& kLink = MustCompile(*new RE2(R"(\[([^\]]+)\]\([^)]*\))"));
const RE2& kRefDef = MustCompile(*new RE2("(?m)^[ \\t]*\\[[^\\]]+\\]:" WS "+" NWS "+.*$"));
const RE2& kTableRow = MustCompile(*new RE2("^" WS "*\\|"));
// This also matches an empty line, so the caller asks for a "|" as well.
const RE2& kTableSep = MustCompile(*new RE2("^" WS "*[\\-:|" WS_CLASS "]*$"));
const RE2& kThematic = MustCompile(*new RE2("^" WS "*(?:[-*_]" WS "*){3,}$"));
const RE2& kHeading = MustCompile(*new RE2("^" WS "{0,3}#{1,6}" WS "+"));
const RE2& kQuoteMarker = MustCompile(*new RE2("^" WS "*>" WS "?"));
const RE2& kListMarker =
    MustCompile(*new RE2("^" WS "*(?:[-*+]|\\d+[.)])" WS "+(?:\\[[ xX]\\]" WS "+)?"));
const RE2& kInlineCode = MustCompile(*new RE2("`([^`\\n]*)`"));
const RE2& kEscape = MustCompile(*new RE2("\\\\([\\\\`*_{}\\[\\]()#+\\-.!>])"));
const RE2& kSpaceTabRun = MustCompile(*new RE2("[ \\t]+"));
const RE2& kNewlineRun = MustCompile(*new RE2("\\n{2,}"));
const RE2& kSpaceRun = MustCompile(*new RE2(" {2,}"));
const RE2& kBlankLine = MustCompile(*new RE2("\\n" WS "*\\n"));

bool Matches(const RE2& re, std::string_view s) {
  return RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), re);
}

std::string ReplaceAll(const RE2& re, std::string_view s, std::string_view with) {
  return detail::ReplaceAllFunc(re, s, [&](const auto&) { return std::string(with); });
}
std::string ReplaceGroup1(const RE2& re, std::string_view s) {
  return detail::ReplaceAllFunc(re, s, [](const auto& g) { return std::string(g[1]); });
}
// The match is anchored at the start; without one, the line comes back unchanged.
std::string RemovePrefixMatch(const RE2& re, std::string_view s) {
  re2::StringPiece m;
  if (!re.Match(re2::StringPiece(s.data(), s.size()), 0, s.size(), RE2::ANCHOR_START, &m, 1))
    return std::string(s);
  return std::string(s.substr(m.size()));
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::vector<std::string> SplitLines(std::string_view s) {
  std::vector<std::string> out;
  for (auto p : detail::SplitString(s, "\n")) out.emplace_back(p);
  return out;
}

// False at the end of the text, so callers may pass the position just after the last character.
bool IsWSAt(std::string_view s, size_t i) {
  if (i >= s.size()) return false;
  return chatIsJSSpace(base::utf::DecodeRune(s, i).r);
}

// The end of the fenced block that starts at the line start i, or npos.
size_t speechFenceAt(std::string_view s, size_t i) {
  size_t j = i;
  while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
  if (j + 3 > s.size()) return std::string_view::npos;
  std::string_view fence = s.substr(j, 3);
  if (fence != "```" && fence != "~~~") return std::string_view::npos;
  size_t nl = s.find('\n', j + 3);
  // An opening fence needs a line end after it; on the last line it is ordinary text.
  if (nl == std::string_view::npos) return std::string_view::npos;
  size_t line = nl + 1;
  while (line <= s.size()) {
    size_t lend = s.find('\n', line);
    if (lend == std::string_view::npos) lend = s.size();
    size_t k = line;
    while (k < lend && (s[k] == ' ' || s[k] == '\t')) ++k;
    // A closing line holds the same three characters and then only blanks, so a line such as
    // "```js" inside a block does not end it.
    if (s.substr(k, 3) == fence) {
      size_t m = k + 3;
      while (m < lend && (s[m] == ' ' || s[m] == '\t')) ++m;
      // The line feed after the closing fence is not part of the block, so the text that follows
      // stays on its own line.
      if (m == lend) return lend;
    }
    if (lend >= s.size()) break;
    line = lend + 1;
  }
  // A block that is never closed runs to the end of the text.
  return s.size();
}

// Fences are looked for only at line starts, so three backticks in the middle of a sentence are
// copied as they are.
std::string speechReplaceFences(std::string_view s, std::string_view placeholder) {
  std::string out;
  size_t i = 0;
  bool lineStart = true;
  while (i < s.size()) {
    if (lineStart) {
      size_t end = speechFenceAt(s, i);
      if (end != std::string_view::npos) {
        out.append(placeholder);
        i = end;
        lineStart = false;
        continue;
      }
    }
    auto r = base::utf::DecodeRune(s, i);
    size_t n = static_cast<size_t>(r.size);
    out.append(s.substr(i, n));
    lineStart = r.r == '\n' || r.r == '\r' || r.r == 0x2028 || r.r == 0x2029;
    if (n == 1 && static_cast<unsigned char>(s[i]) >= 0x80) lineStart = false;
    i += n;
  }
  return out;
}

// Removes a marker pair and keeps the text between. The opener must be followed by a non-space and
// the closer preceded by one, so "** a**" is left alone.
std::string speechStripPaired(std::string_view s, const std::vector<std::string_view>& markers) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    bool done = false;
    for (std::string_view m : markers) {
      if (s.substr(i, m.size()) != m) continue;
      size_t c = i + m.size();
      if (c >= s.size() || IsWSAt(s, c)) continue;
      // The search starts after the first inner character, so a pair never encloses nothing and
      // "****" stays.
      size_t from = c + static_cast<size_t>(base::utf::DecodeRune(s, c).size);
      size_t j = from;
      size_t found = std::string_view::npos;
      while ((j = s.find(m, j)) != std::string_view::npos) {
        auto prev = base::utf::DecodeLastRune(s.substr(0, j));
        if (!chatIsJSSpace(prev.r)) {
          found = j;
          break;
        }
        // This closer follows a space, so the search goes on: in "**a **b**" the marker before b
        // is passed over and the result is "a **b".
        ++j;
      }
      if (found == std::string_view::npos) continue;
      out.append(s.substr(c, found - c));
      i = found + m.size();
      done = true;
      break;
    }
    if (done) continue;
    size_t n = static_cast<size_t>(base::utf::DecodeRune(s, i).size);
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string speechStripSingle(std::string_view s, char m) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    // An opener may not follow a word character or another marker, which keeps "snake_case" and
    // "2*3*4" whole.
    if (s[i] == m && (i == 0 || (!IsWordByte(s[i - 1]) && s[i - 1] != m)) && i + 1 < s.size() &&
        !IsWSAt(s, i + 1)) {
      size_t from = i + 1 + static_cast<size_t>(base::utf::DecodeRune(s, i + 1).size);
      // A single marker must close on its own line, unlike the paired ones.
      size_t j = from;
      while (j < s.size() && s[j] != m && s[j] != '\n') ++j;
      if (j < s.size() && s[j] == m) {
        auto prev = base::utf::DecodeLastRune(s.substr(0, j));
        bool closes = !chatIsJSSpace(prev.r) && (j + 1 == s.size() || !IsWordByte(s[j + 1]));
        if (closes) {
          out.append(s.substr(i + 1, j - i - 1));
          i = j + 1;
          continue;
        }
      }
    }
    // Copying single bytes is fine here: the marker is ASCII, and no byte of a multibyte UTF-8
    // character equals an ASCII one.
    out += s[i];
    ++i;
  }
  return out;
}

// UTF-16 position of the last occurrence of sub in s, or -1.
long speechLastIndex(std::string_view s, std::string_view sub) {
  size_t b = s.rfind(sub);
  if (b == std::string_view::npos) return -1;
  // Bytes are converted to UTF-16 units because SplitForSpeech compares the result with its limit
  // and uses it as a cut position.
  return static_cast<long>(base::utf::UTF16Len(s.substr(0, b)));
}

std::vector<std::string> speechSentences(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    auto r = base::utf::DecodeRune(s, i);
    size_t n = static_cast<size_t>(r.size);
    if (r.r == '.' || r.r == '!' || r.r == '?' || r.r == ';' || r.r == ':') {
      // ASCII marks end a sentence only before whitespace, so "3.14" is not divided; the marks in
      // the branch below need none after them.
      if (IsWSAt(s, i + n)) {
        out.emplace_back(s.substr(start, i + n - start));
        size_t j = i + n;
        while (IsWSAt(s, j)) j += static_cast<size_t>(base::utf::DecodeRune(s, j).size);
        start = i = j;
        continue;
      }
    } else if (r.r == 0x3002 || r.r == 0xFF01 || r.r == 0xFF1F || r.r == 0xFF1B) {
      if (i + n > start) out.emplace_back(s.substr(start, i + n - start));
      start = i + n;
    }
    i += n;
  }
  // The rest is added even when empty, as for "Hi! ", so the caller has to skip blank sentences.
  out.emplace_back(s.substr(start));
  return out;
}

size_t U16(std::string_view s) { return base::utf::UTF16Len(s); }

}  // namespace

std::vector<std::string> TurnTextBlocks(const TranscriptRows& rows) {
  size_t from = 0;
  // Walks back to the last user text. Without one, from stays 0 and all rows count; testing before
  // decrementing keeps the unsigned index from wrapping on an empty list.
  for (size_t i = rows.size(); i-- > 0;) {
    if (rows[i] && rows[i]->MessageKind() == tr::kKindUserText) {
      from = i + 1;
      break;
    }
  }
  std::vector<std::string> out;
  for (size_t i = from; i < rows.size(); ++i) {
    auto* a = dynamic_cast<const tr::TranscriptAgentTextMessage*>(rows[i].get());
    if (a && !a->IsThinking && !chatTrim(a->Text).empty()) out.push_back(a->Text);
  }
  return out;
}

// Gives the last anchor row of each turn, a turn being closed by the next user text. For user, A1,
// A2, user, A3 the result is A2, and A3 is added only with includeLast.
std::vector<std::string> ReplyAnchorIDs(const TranscriptRows& rows, bool includeLast) {
  std::vector<std::string> out;
  std::string remembered;
  bool have = false;
  auto add = [&] {
    if (have && std::find(out.begin(), out.end(), remembered) == out.end()) out.push_back(remembered);
  };
  for (const auto& row : rows) {
    if (!row) continue;
    if (row->MessageKind() == tr::kKindUserText) {
      add();
      // Cleared so that a turn without any agent text does not repeat the anchor of the turn
      // before.
      have = false;
      continue;
    }
    if (IsReplyAnchorRow(*row)) {
      remembered = row->MessageID();
      have = true;
    }
  }
  if (includeLast) add();
  return out;
}

bool IsReplyAnchorRow(const tr::TranscriptMessage& row) {
  auto* a = dynamic_cast<const tr::TranscriptAgentTextMessage*>(&row);
  return a && !a->IsThinking && !chatTrim(a->Text).empty();
}

std::string MarkdownToSpeech(std::string_view markdown, std::string_view placeholder) {
  // 1. Line ends.
  std::string s;
  s.reserve(markdown.size());
  // CRLF and a lone CR both become one line feed, the only line end that the later steps split on.
  for (size_t i = 0; i < markdown.size(); ++i) {
    if (markdown[i] == '\r') {
      s += '\n';
      if (i + 1 < markdown.size() && markdown[i + 1] == '\n') ++i;
    } else {
      s += markdown[i];
    }
  }
  // 2. Fenced code.
  s = speechReplaceFences(s, placeholder.empty() ? std::string_view("Code omitted.") : placeholder);
  // 3. HTML outside inline code spans.
  {
    auto html = [](std::string_view part) {
      return detail::ReplaceAllFunc(kHTML, part, [](const auto& g) {
        // A line break tag leaves a space so that the words around it don't run together; other
        // tags leave nothing.
        return Matches(kBreakTag, g[0]) ? std::string(" ") : std::string();
      });
    };
    std::string out;
    size_t last = 0;
    // Only the text between code spans goes through the tag filter, so a tag quoted in backticks
    // is still read. The matches point into s, so the result is built in out and s is replaced
    // after the loop.
    for (const auto& m : detail::FindAll(kInlineCode, s)) {
      size_t st = static_cast<size_t>(m[0].data() - s.data());
      out += html(std::string_view(s).substr(last, st - last));
      out.append(m[0]);
      last = st + m[0].size();
    }
    out += html(std::string_view(s).substr(last));
    s = std::move(out);
  }
  // 4. Images and links.
  s = ReplaceGroup1(kImage, s);
  // Must follow the image step: on "![a](u)" this pattern would match from the bracket and leave
  // "!a".
  s = ReplaceGroup1(kLink, s);
  // 5. Reference definitions.
  s = ReplaceAll(kRefDef, s, "");
  // 6. Block markers per line.
  std::vector<std::string> lines = SplitLines(s);
  for (auto& line : lines) {
    // Rules and tables are tested before markers are removed, as the list marker step would take
    // the first dash off "- - -".
    if (Matches(kTableRow, line) || (Matches(kTableSep, line) && line.find('|') != std::string::npos) ||
        Matches(kThematic, line)) {
      line.clear();
      continue;
    }
    line = RemovePrefixMatch(kHeading, line);
    line = RemovePrefixMatch(kQuoteMarker, line);
    // Runs after the quote marker is gone, so "> - x" ends as "x".
    line = RemovePrefixMatch(kListMarker, line);
  }
  // 7. Inline code.
  s = ReplaceGroup1(kInlineCode, JoinLines(lines));
  // 8. Emphasis.
  s = speechStripPaired(s, {"**", "__"});
  // Must follow the double markers: on "**a**" this step alone would leave "*a*".
  s = speechStripSingle(s, '*');
  s = speechStripSingle(s, '_');
  s = speechStripPaired(s, {"~~"});
  // 9. Escapes.
  s = ReplaceGroup1(kEscape, s);
  // 10. Spaces per line, blank lines.
  lines = SplitLines(s);
  // Trimming turns lines of blanks into empty ones, so that the line feeds around them touch and
  // the next step can shorten the run to two.
  for (auto& line : lines) line = chatTrim(ReplaceAll(kSpaceTabRun, line, " "));
  s = ReplaceAll(kNewlineRun, JoinLines(lines), "\n\n");
  // 11. Single line feeds become spaces.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\n') continue;
    bool prev = i > 0 && s[i - 1] == '\n';
    bool next = i + 1 < s.size() && s[i + 1] == '\n';
    // Only a line feed standing alone is a soft wrap: "a\nb\n\nc" becomes "a b\n\nc".
    if (!prev && !next) s[i] = ' ';
  }
  // 12. Space runs.
  return chatTrim(ReplaceAll(kSpaceRun, s, " "));
}

// Packs whole sentences into pieces of at most maxLen UTF-16 units, or 220 when maxLen is zero or
// negative. A sentence is cut only when it is too long by itself.
std::vector<std::string> SplitForSpeech(std::string_view text, int maxLen) {
  const size_t L = maxLen <= 0 ? 220 : static_cast<size_t>(maxLen);
  std::vector<std::string> pieces;
  auto emit = [&](std::string_view p) {
    std::string t = chatTrim(p);
    // Blank pieces are dropped here, so buf can be flushed without checking whether it holds
    // anything.
    if (!t.empty()) pieces.push_back(std::move(t));
  };
  std::vector<std::string> paragraphs;
  {
    size_t last = 0;
    for (const auto& m : detail::FindAll(kBlankLine, text)) {
      size_t st = static_cast<size_t>(m[0].data() - text.data());
      paragraphs.emplace_back(text.substr(last, st - last));
      last = st + m[0].size();
    }
    paragraphs.emplace_back(text.substr(last));
  }
  for (const auto& raw : paragraphs) {
    std::string para = chatTrim(raw);
    if (para.empty()) continue;
    std::string buf;
    for (std::string sentence : speechSentences(para)) {
      if (chatTrim(sentence).empty()) continue;
      if (U16(sentence) > L) {
        // The text gathered so far goes out first, to keep the pieces in reading order.
        emit(buf);
        buf.clear();
        while (U16(sentence) > L) {
          std::string head = chatUTF16Slice(sentence, 0, L);
          long p = std::max({speechLastIndex(head, ", "), speechLastIndex(head, "\xEF\xBC\x8C"),
                             speechLastIndex(head, " ")});
          // Cuts just after the last separator, unless that lies in the first third and would
          // leave a very short piece. With L = 30, a separator at 12 cuts at 13, while one at 10
          // is ignored and the cut falls at 30.
          size_t cut = static_cast<double>(p) > static_cast<double>(L) / 3.0
                           ? static_cast<size_t>(p) + 1
                           : L;
          emit(chatUTF16Slice(sentence, 0, cut));
          sentence = chatUTF16Slice(sentence, cut, U16(sentence));
        }
        // The remainder is not sent yet, so the following sentences can still join it.
        buf = sentence;
        continue;
      }
      // The 1 is the joining space: with L = 20, a buffer of 10 takes a sentence of 9 but not one
      // of 10.
      if (U16(buf) + U16(sentence) + 1 > L) {
        emit(buf);
        buf.clear();
      }
      buf = buf.empty() ? sentence : buf + " " + sentence;
    }
    // Flushed for each paragraph, so no piece runs across a paragraph break.
    emit(buf);
  }
  return pieces;
}

// Compares the count of each script with the count of letters in the first 2000 UTF-16 units. An
// empty result means that no rule matched, as for Latin text.
std::string DetectSpeechLang(std::string_view text) {
  std::string s = chatUTF16Slice(text, 0, 2000);
  long letters = 0, kana = 0, han = 0, hangul = 0, cyrillic = 0;
  for (size_t i = 0; i < s.size();) {
    auto r = base::utf::DecodeRune(s, i);
    i += static_cast<size_t>(r.size);
    char32_t c = r.r;
    if (base::IsLetter(c)) ++letters;
    if (c >= 0x3040 && c <= 0x30FF) ++kana;
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF)) ++han;
    if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF)) ++hangul;
    if (c >= 0x0400 && c <= 0x04FF) ++cyrillic;
  }
  // Needed because with zero letters the limit x is 0, and the Korean test, 0 <= 0, would succeed
  // for a text such as "123".
  if (letters == 0) return "";
  double x = 0.3 * static_cast<double>(letters);
  // Tested before Chinese, since Japanese text also contains han. With 10 letters, 2 of them kana
  // and 4 han, the limit is 3 and the sum 6, so the answer is "ja" although han alone would pass
  // for "zh".
  if (kana > 0 && x <= static_cast<double>(han + kana)) return "ja";
  if (x <= static_cast<double>(hangul)) return "ko";
  if (x <= static_cast<double>(han)) return "zh";
  if (0.5 * static_cast<double>(letters) <= static_cast<double>(cyrillic)) return "ru";
  return "";
}

// Each part is written as a JSON string, so a comma inside one part can't make two different sets
// of parts give the same key.
std::string SpeechReplyKey(std::string_view a, std::string_view b, std::string_view c,
                           std::string_view d, std::string_view anchorID) {
  return "[" + chatJSONString(a) + "," + chatJSONString(b) + "," + chatJSONString(c) + "," +
         chatJSONString(d) + "," + chatJSONString(anchorID) + "]";
}

}  // namespace nadro::logic
