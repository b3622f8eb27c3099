#include "internal/screens/composer/history.h"

#include <algorithm>
#include <set>

namespace nadro::screens::composer {

namespace {
constexpr size_t kLimit = 100;
}

WriteBehind::WriteBehind(std::shared_ptr<logic::SentHistory> inner) : inner_(std::move(inner)) {}

WriteBehind::~WriteBehind() { writes_.Close(); }

void WriteBehind::Flush() { writes_.Flush(); }

std::vector<WriteBehind::Pending> WriteBehind::pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

void WriteBehind::Record(std::string_view session, std::string_view text) {
  if (text.empty()) return;
  uint64_t seq;
  {
    std::lock_guard lock(mu_);
    seq = ++seq_;
    pending_.push_back({seq, std::string(session), std::string(text)});
  }
  writes_.Submit([this, seq, s = std::string(session), t = std::string(text)] {
    // No lock of ours around the write: reads go on beside it.
    inner_->Record(s, t);
    std::lock_guard lock(mu_);
    std::erase_if(pending_, [seq](const Pending& p) { return p.seq == seq; });
  });
}

std::vector<std::string> WriteBehind::Recent(std::string_view session) {
  auto waiting = pending();
  std::vector<std::string> out = inner_->Recent(session);
  // A write may have landed between the two reads: skip what is already in.
  auto after = pending();
  for (const auto& p : waiting) {
    if (p.session != session) continue;
    bool stillPending = std::any_of(after.begin(), after.end(), [&](const Pending& q) { return q.seq == p.seq; });
    if (!stillPending) continue;
    if (!out.empty() && out.back() == p.text) continue;
    out.push_back(p.text);
  }
  if (out.size() > kLimit) out.erase(out.begin(), out.end() - std::ptrdiff_t(kLimit));
  return out;
}

std::vector<std::string> WriteBehind::Search(std::string_view session, std::string_view query) {
  auto waiting = pending();
  std::vector<std::string> stored = inner_->Search(session, query);
  auto terms = logic::SearchTerms(query);
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](const std::string& t) {
    if (out.size() < kLimit && seen.insert(t).second) out.push_back(t);
  };
  // Waiting texts are the newest: the session's own lead; those of other
  // sessions follow the stored matches (which ones of those are the
  // session's own is not known here).
  for (auto it = waiting.rbegin(); it != waiting.rend(); ++it)
    if (it->session == session && logic::MatchesTerms(it->text, terms)) add(it->text);
  for (const auto& t : stored) add(t);
  for (auto it = waiting.rbegin(); it != waiting.rend(); ++it)
    if (it->session != session && logic::MatchesTerms(it->text, terms)) add(it->text);
  return out;
}

}  // namespace nadro::screens::composer
