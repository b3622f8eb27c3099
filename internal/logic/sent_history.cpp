/*
 * Keeps sent prompts in memory, finds them again for history and search, and reads lists stored
 * earlier as JSON. All methods of the in-memory history share one append-only row vector under one
 * mutex, so send order is simply row order and the newest row is found by walking backwards.
 * Stored lists go through StoredSentLists and then Import, while live prompts go through Record.
 * Search and the row text share one splitter, Fields, so both treat white space alike.
 */
#include "internal/logic/sent_history.h"

#include <set>

#include "base/json/json.h"
#include "base/unicode.h"
#include "base/utf/utf.h"

namespace nadro::logic {

namespace {

// Caps what Recent and Search return, not how many rows are kept.
constexpr size_t kMaxRows = 100;
constexpr std::string_view kSentPrefix = "nadro.sent.";

// Go's strings.Fields over a text.
std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < s.size();) {
    auto r = base::utf::DecodeRune(s, i);
    size_t n = static_cast<size_t>(r.size);
    // A byte of 0x80 or above that decodes with size 1 is not valid UTF-8. It is kept unchanged as
    // part of the word.
    bool invalid = n == 1 && static_cast<unsigned char>(s[i]) >= 0x80;
    if (!invalid && base::IsSpace(r.r)) {
      // The empty check keeps runs of spaces from yielding empty words. The clear is needed
      // because a moved-from string has no specified content.
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(s.substr(i, n));
    }
    i += n;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace

std::vector<std::string> MemSentHistory::Recent(std::string_view session) {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto it = rows_.rbegin(); it != rows_.rend() && out.size() < kMaxRows; ++it)
    if (it->session == session) out.push_back(it->text);
  // The walk ran from the newest row so that the cap drops the oldest; reversing restores send
  // order.
  std::reverse(out.begin(), out.end());
  return out;
}

void MemSentHistory::Record(std::string_view session, std::string_view text) {
  if (text.empty()) return;
  std::lock_guard lock(mu_);
  // Only the session's latest row is compared, skipping rows of other sessions. So a, b, b is kept
  // as a, b, but a following a is added again.
  for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
    if (it->session != session) continue;
    if (it->text == text) return;
    break;
  }
  rows_.push_back({std::string(session), std::string(text)});
}

std::vector<std::string> MemSentHistory::Search(std::string_view session, std::string_view query) {
  auto terms = SearchTerms(query);
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  // Shared by both passes, so a text sent in several sessions appears once, at its place among the
  // session's own.
  std::set<std::string, std::less<>> taken;
  for (int pass = 0; pass < 2 && out.size() < kMaxRows; ++pass) {
    for (auto it = rows_.rbegin(); it != rows_.rend() && out.size() < kMaxRows; ++it) {
      bool own = it->session == session;
      if (own != (pass == 0)) continue;
      if (taken.count(it->text) || !MatchesTerms(it->text, terms)) continue;
      taken.insert(it->text);
      out.push_back(it->text);
    }
  }
  return out;
}

// Unlike Record, this keeps empty texts and repeats, and a second call appends the lists again.
base::Error MemSentHistory::Import(const std::map<std::string, std::vector<std::string>>& lists) {
  std::lock_guard lock(mu_);
  for (const auto& [session, prompts] : lists)
    for (const auto& p : prompts) rows_.push_back({session, p});
  return base::Error();
}

std::map<std::string, std::vector<std::string>> StoredSentLists(const Storage& store) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& key : store.Keys(kSentPrefix)) {
    // The substr below relies on the prefix being there, so keys without it are skipped.
    if (key.compare(0, kSentPrefix.size(), kSentPrefix) != 0) continue;
    auto [value, present] = store.Get(key);
    auto list = parseStringList(value, present);
    if (!list.empty()) out[key.substr(kSentPrefix.size())] = std::move(list);
  }
  return out;
}

std::vector<std::string> SearchTerms(std::string_view query) { return Fields(base::ToLower(query)); }

// Terms must already be lower-cased, as SearchTerms does; only the text is lowered here. Each term
// may match anywhere and in any order.
bool MatchesTerms(std::string_view text, const std::vector<std::string>& terms) {
  if (terms.empty()) return true;
  std::string lower = base::ToLower(text);
  for (const auto& t : terms)
    if (lower.find(t) == std::string::npos) return false;
  return true;
}

std::string SearchRowText(std::string_view prompt) {
  // i counts bytes and n code points, so the cut never splits a character. White space counts
  // towards the 300 because collapsing comes later.
  size_t i = 0, n = 0;
  while (i < prompt.size() && n < 300) {
    i += static_cast<size_t>(base::utf::DecodeRune(prompt, i).size);
    ++n;
  }
  auto f = Fields(prompt.substr(0, i));
  std::string out;
  for (size_t k = 0; k < f.size(); ++k) {
    if (k) out += ' ';
    out += f[k];
  }
  return out;
}

std::vector<std::string> parseStringList(std::string_view value, bool present) {
  std::vector<std::string> out;
  if (!present || value.empty()) return out;
  auto parsed = base::json::Parse(value);
  if (!parsed.ok() || !parsed->is_array()) return out;
  for (const auto& el : parsed->array())
    if (el.is_string()) out.push_back(el.string());
  return out;
}

}  // namespace nadro::logic
