// Local echoes: a prompt just sent shows at once as a user row made by the
// app, until the daemon's own row with the same normalised text arrives.
#include <fmt/format.h>

#include "hook/transcript/tools.h"
#include "internal/logic/transcript_session.h"

namespace nadro::logic {

namespace tr = hook::transcript;

namespace {

// Echoes have the same type as the daemon's user rows, so the flag has to be tested too; otherwise
// an echo could confirm itself.
bool isDaemonUserRow(const tr::TranscriptMessage& m) {
  auto* u = dynamic_cast<const tr::TranscriptUserTextMessage*>(&m);
  return u && !u->IsLocalEcho;
}

}  // namespace

// A confirmer is a daemon row already spent on an echo or ruled out for one. The set stays null
// until addConfirmer first needs it.
bool TranscriptSession::isConfirmer(const std::string& id) const {
  return echoConfirmers_ && echoConfirmers_->count(id) > 0;
}

void TranscriptSession::addConfirmer(const std::string& id) {
  if (!echoConfirmers_) echoConfirmers_ = std::make_unique<std::unordered_set<std::string>>();
  echoConfirmers_->insert(id);
}

void TranscriptSession::AppendEcho(std::string_view text) {
  int64_t t = now();
  std::string key = tr::NormalizeEchoText(text);
  std::vector<std::string> noted;
  for (auto it = window_.rbegin(); it != window_.rend(); ++it) {
    const auto& m = *it->msg;
    if (!isDaemonUserRow(m)) continue;
    const auto& u = static_cast<const tr::TranscriptUserTextMessage&>(m);
    if (tr::NormalizeEchoText(u.Text) != key) continue;
    if (u.CreatedAt >= t - kEchoWindowMs) {
      // The daemon already shows this prompt.
      addConfirmer(u.ID);
      return;
    }
    // Same text but too old to be this prompt. Marking these rows keeps a later reconcile or sweep
    // from taking an earlier identical prompt for the new one.
    noted.push_back(u.ID);
  }
  for (const auto& id : noted) addConfirmer(id);
  ++echoCounter_;
  auto echo = std::make_shared<tr::TranscriptUserTextMessage>();
  echo->ID = fmt::format("local-echo-{}", echoCounter_);
  echo->CreatedAt = t;
  echo->Text = text;
  echo->IsLocalEcho = true;
  echoes_.push_back(std::move(echo));
  publish(std::string(result_.Status));
  if (listeners_.Empty()) parked();
}

void TranscriptSession::reconcileEcho(const tr::TranscriptMessage* prior,
                                      const tr::TranscriptMessage& next) {
  if (!isDaemonUserRow(next) || echoes_.empty()) return;
  const auto& n = static_cast<const tr::TranscriptUserTextMessage&>(next);
  if (prior) {
    // An update that leaves the text unchanged is not a new prompt and must not use up an echo.
    auto* p = dynamic_cast<const tr::TranscriptUserTextMessage*>(prior);
    if (p && p->Text == n.Text) return;  // a row already seen
  }
  if (isConfirmer(n.ID)) return;
  std::string key = tr::NormalizeEchoText(n.Text);
  int64_t t = n.CreatedAt > 0 ? n.CreatedAt : now();
  bool matched = false;
  // Goes newest to oldest by index, so an erase shifts only slots already visited. A row clears at
  // most one matching echo.
  for (size_t k = echoes_.size(); k-- > 0;) {
    const auto& e = echoes_[k];
    if (e->CreatedAt > t + kEchoWindowMs) continue;
    bool match = tr::NormalizeEchoText(e->Text) == key;
    // Echoes that outlived the window are dropped on the way even without a match. The match is
    // worked out beforehand because e refers to the slot being erased.
    if (match || e->CreatedAt < t - kEchoWindowMs) echoes_.erase(echoes_.begin() + static_cast<std::ptrdiff_t>(k));
    if (match) {
      matched = true;
      break;
    }
  }
  if (matched) addConfirmer(n.ID);
}

void TranscriptSession::sweepEchoes() {
  if (echoes_.empty()) return;
  std::vector<std::shared_ptr<tr::TranscriptUserTextMessage>> kept;
  for (auto& e : echoes_) {
    std::string key = tr::NormalizeEchoText(e->Text);
    bool found = false;
    for (auto it = window_.rbegin(); it != window_.rend(); ++it) {
      const auto& m = *it->msg;
      if (!isDaemonUserRow(m)) continue;
      const auto& u = static_cast<const tr::TranscriptUserTextMessage&>(m);
      if (isConfirmer(u.ID) || u.CreatedAt <= 0 || u.CreatedAt < e->CreatedAt - kEchoWindowMs) continue;
      if (tr::NormalizeEchoText(u.Text) != key) continue;
      // Spends the row, so two identical echoes need two daemon rows before both disappear.
      addConfirmer(u.ID);
      found = true;
      break;
    }
    if (!found) kept.push_back(std::move(e));
  }
  echoes_ = std::move(kept);
}

}  // namespace nadro::logic
