#include "internal/screens/composer/history.h"

#include <algorithm>
#include <set>

namespace nadro::screens::composer {

namespace {
constexpr size_t kLimit = 100;
}

WriteBehind::WriteBehind(std::shared_ptr<logic::SentHistory> inner, base::Runner& runner)
    : inner_(std::move(inner)), runner_(runner.Scope()) {}

WriteBehind::~WriteBehind() { Flush(); }

void WriteBehind::Flush() {
  runner_->Wait();
  // A drain that never ran (the scope closed first) left its writes here.
  drain(base::Context());
}

void WriteBehind::drain(const base::Context& ctx) {
  for (;;) {
    Pending p;
    {
      std::lock_guard lock(mu_);
      if (pending_.empty() || ctx.Done()) {
        draining_ = false;
        return;
      }
      p = pending_.front();
    }
    // No lock of ours around the write: reads go on beside it.
    inner_->Record(p.session, p.text);
    std::lock_guard lock(mu_);
    std::erase_if(pending_, [&p](const Pending& q) { return q.seq == p.seq; });
  }
}

std::vector<WriteBehind::Pending> WriteBehind::pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

void WriteBehind::Record(std::string_view session, std::string_view text) {
  if (text.empty()) return;
  {
    std::lock_guard lock(mu_);
    pending_.push_back({++seq_, std::string(session), std::string(text)});
    // One drain at a time keeps the writes in order.
    if (draining_) return;
    draining_ = true;
  }
  runner_->Start([this](const base::Context& ctx) { drain(ctx); });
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
