/*
 * Turns selected text into quote comments ready for a prompt and keeps them per draft in a
 * key-value store as a JSON array. Normalising unifies line ends before it splits and trims lines,
 * and formatting later prefixes those lines as a block quote. Loading checks entries individually,
 * so damage to one does not lose the rest.
 */
#include "internal/logic/quotes.h"

#include <fmt/format.h>

#include "base/os/random.h"
#include "base/unicode.h"
#include "base/utf/utf.h"
#include "internal/logic/links.h"

namespace nadro::logic {

namespace {

// The draft key is appended to this, so changing it would leave lists already stored out of reach.
constexpr std::string_view kQuotesPrefix = "nadro.quotes.";

std::string TrimRightSpace(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    auto r = base::utf::DecodeLastRune(s.substr(0, end));
    // A single byte of 0x80 or above is not a whole UTF-8 character, so trimming stops and the
    // byte is kept.
    if (r.size == 1 && static_cast<unsigned char>(s[end - 1]) >= 0x80) break;
    if (!base::IsSpace(r.r)) break;
    end -= static_cast<size_t>(r.size);
  }
  return std::string(s.substr(0, end));
}

std::string LF(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      // Skips the LF of a CRLF pair, which would otherwise give two line ends.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Optional members tell a missing or null key from an empty string, which the plain strings of
// QuoteComment cannot.
struct QuoteProbe {
  std::optional<std::string> id, quote, comment;
  static constexpr auto JsonMembers() {
    return qjson::Fields("QuoteProbe", qjson::Field("id", &QuoteProbe::id),
                         qjson::Field("quote", &QuoteProbe::quote),
                         qjson::Field("comment", &QuoteProbe::comment));
  }
};

}  // namespace

std::string randomUUID() { return base::os::NewUUID(); }

std::optional<std::string> NormalizeQuote(std::string_view selected) {
  std::string text = LF(selected);
  std::string joined;
  auto lines = detail::SplitString(text, "\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += TrimRightSpace(lines[i]);
  }
  // This trim also removes leading blank lines and the first line's indent; later lines keep
  // theirs.
  std::string out(base::TrimSpace(joined));
  if (out.empty()) return std::nullopt;
  // Here i counts bytes and runes counts code points, so the cut falls between characters: 4001
  // two-byte characters end at byte 8000. Shorter text leaves i at the full size.
  size_t runes = 0, i = 0;
  while (i < out.size() && runes < 4000) {
    i += static_cast<size_t>(base::utf::DecodeRune(out, i).size);
    ++runes;
  }
  out.resize(i);
  return out;
}

std::string blockquote(std::string_view text) {
  std::string out;
  auto lines = detail::SplitString(text, "\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    // An empty line still gets its mark, without a trailing space, so the quote stays one block.
    if (lines[i].empty()) {
      out += '>';
    } else {
      out += "> ";
      out.append(lines[i]);
    }
  }
  return out;
}

std::string FormatQuotedMessage(const std::vector<QuoteComment>& quotes, std::string_view prompt) {
  std::string trimmedPrompt(base::TrimSpace(prompt));
  if (quotes.empty()) return trimmedPrompt;
  std::vector<std::string> entries;
  int number = 0;
  for (const auto& q : quotes) {
    std::string entry;
    // Transcript anchors take a number although no heading is printed for them, so printed numbers
    // can skip.
    if (q.Anchored()) ++number;
    if (q.Preview)
      entry += fmt::format("Preview comment {}\n", number);
    else if (q.Code)
      entry += fmt::format("Code comment {}\n", number);
    entry += blockquote(q.Quote);
    std::string_view c = base::TrimSpace(q.Comment);
    if (!c.empty()) {
      entry += '\n';
      entry.append(c);
    }
    entries.push_back(std::move(entry));
  }
  if (!trimmedPrompt.empty()) entries.push_back(trimmedPrompt);
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += "\n\n";
    out += entries[i];
  }
  return out;
}

std::vector<QuoteComment> LoadQuotes(const KV& kv, std::string_view draftKey) {
  auto [value, present] = kv.Get(std::string(kQuotesPrefix) + std::string(draftKey));
  std::vector<QuoteComment> out;
  if (!present || value.empty()) return out;
  // Raw entries postpone decoding, so a badly typed field fails its own entry and not the array.
  std::vector<qjson::RawMessage> raws;
  if (qjson::Unmarshal(value, raws)) return out;
  for (const auto& raw : raws) {
    QuoteProbe probe;
    if (qjson::Unmarshal(raw.bytes, probe)) continue;
    if (!probe.id || !probe.quote || !probe.comment) continue;
    QuoteComment q;
    if (qjson::Unmarshal(raw.bytes, q)) continue;
    out.push_back(std::move(q));
  }
  return out;
}

void SaveQuotes(KV& kv, std::string_view draftKey, const std::vector<QuoteComment>& quotes) {
  std::string key = std::string(kQuotesPrefix) + std::string(draftKey);
  if (quotes.empty()) {
    kv.Delete(key);
    return;
  }
  auto text = qjson::Marshal(quotes);
  // On failure the previously stored value stays as it was.
  if (!text.ok()) return;
  kv.Set(key, *text);
}

}  // namespace nadro::logic
