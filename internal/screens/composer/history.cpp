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
    landed_ = p.seq;
  }
}

std::vector<WriteBehind::Pending> WriteBehind::pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

uint64_t WriteBehind::landed() const {
  std::lock_guard lock(mu_);
  return landed_;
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
  // Writes that landed while the inner history was read may or may not be in
  // what it returned: those up to the last landed one, and the one that may
  // be under way after it. Later ones had not begun.
  uint64_t unsure = landed() + 1;
  std::vector<std::string> maybe, surely;
  for (const auto& p : waiting)
    if (p.session == session) (p.seq <= unsure ? maybe : surely).push_back(p.text);
  // Writes land in order, so those in the read are a leading part of `maybe`,
  // at the end of `out` as the history keeps them (a text equal to the one
  // before it is not kept twice). Take the longest such part as landed.
  auto kept = [](const std::vector<std::string>& texts, size_t n) {
    std::vector<std::string> k;
    for (size_t i = 0; i < n; ++i)
      if (k.empty() || k.back() != texts[i]) k.push_back(texts[i]);
    return k;
  };
  size_t in = 0;
  for (size_t n = maybe.size(); n > 0; --n) {
    auto k = kept(maybe, n);
    if (k.size() <= out.size() && std::equal(k.begin(), k.end(), out.end() - std::ptrdiff_t(k.size()))) {
      in = n;
      break;
    }
  }
  auto add = [&out](const std::string& t) {
    if (out.empty() || out.back() != t) out.push_back(t);
  };
  for (size_t i = in; i < maybe.size(); ++i) add(maybe[i]);
  for (const auto& t : surely) add(t);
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
