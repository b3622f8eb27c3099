/*
 * Compares each node's agent status with the one stored from the previous tree and turns certain
 * changes into Play calls. OnTree walks the windows and their panes through nodeStep, which
 * updates prev_, asks the done listeners and may end in play. OnSocketReset marks a target so that
 * its next tree is recorded silently. mu_ guards the changing state, but it is released before
 * listeners, option callbacks or the player run, so these may call back into the engine without
 * deadlocking.
 */
#include "internal/logic/sound.h"

#include <algorithm>

#include "base/json/json.h"

namespace nadro::logic {

namespace json = base::json;
namespace gw = hook::gatewayapi;

namespace {

// The stored form of the preference. The constructor looks up these same three field names by
// hand, so a rename here must be made there too.
struct soundPref {
  bool Enabled = true;
  std::string Done;
  std::string Request;
  static constexpr auto JsonMembers() {
    return json::Fields("soundPref", json::Field("enabled", &soundPref::Enabled),
                        json::Field("done", &soundPref::Done, json::omitempty),
                        json::Field("request", &soundPref::Request, json::omitempty));
  }
};

bool Allowed(std::string_view kind, std::string_view variant) {
  const auto& vs = SoundVariants(kind);
  return std::find(vs.begin(), vs.end(), variant) != vs.end();
}

std::string TargetKey(std::string_view host, std::string_view mux) {
  std::string out = "[";
  json::AppendString(out, host);
  out += ",";
  json::AppendString(out, mux);
  out += "]";
  return out;
}

SoundNode NodeOf(const std::string& id, const std::string& session, const std::string& agent,
                 const std::string& status, const std::string& title) {
  return SoundNode{id, session, agent, status, title};
}

}  // namespace

const std::vector<std::string>& SoundVariants(std::string_view kind) {
  static const std::vector<std::string> kDone = {"chime", "ding", "strum", "classic"};
  static const std::vector<std::string> kRequest = {"knock", "rise", "pluck", "classic"};
  static const std::vector<std::string> kNone;
  if (kind == "done") return kDone;
  if (kind == "request") return kRequest;
  return kNone;
}

SoundEngine::SoundEngine(KV& kv, SoundPlayer* player, SoundEngineOptions opts)
    : kv_(kv), player_(player), opts_(std::move(opts)) {
  // Defaults go in first, so the early returns below leave both kinds with a valid variant.
  variants_["done"] = SoundVariants("done").front();
  variants_["request"] = SoundVariants("request").front();
  auto [text, ok] = kv_.Get(kSoundKey);
  if (!ok || text.empty()) return;
  auto v = json::Parse(text);
  if (!v.ok() || !v->is_object()) return;
  if (const auto* e = v->Find("enabled"); e && e->is_bool()) enabled_ = e->bool_value();
  // Each kind is checked by itself: with "done":"nope" and "request":"pluck" stored, done stays at
  // chime while request becomes pluck.
  for (const char* kind : {"done", "request"})
    if (const auto* m = v->Find(kind); m && m->is_string() && Allowed(kind, m->string()))
      variants_[kind] = m->string();
}

// The caller must already hold mu_; std::mutex is not recursive, so locking here would deadlock.
void SoundEngine::saveLocked() {
  soundPref p{enabled_, variants_["done"], variants_["request"]};
  if (auto text = json::Marshal(p); text.ok()) kv_.Set(kSoundKey, *text);
}

bool SoundEngine::IsSoundEnabled() const {
  std::lock_guard lock(mu_);
  return enabled_;
}

void SoundEngine::SetSoundEnabled(bool on) {
  {
    std::lock_guard lock(mu_);
    enabled_ = on;
    saveLocked();
  }
  prefL_.Notify();
}

std::string SoundEngine::SoundVariant(std::string_view kind) const {
  std::lock_guard lock(mu_);
  auto it = variants_.find(kind);
  return it == variants_.end() ? std::string() : it->second;
}

void SoundEngine::SetSoundVariant(std::string_view kind, std::string_view variant) {
  // An unknown kind has an empty variant list, so it is turned away here too, with nothing saved,
  // notified or played.
  if (!Allowed(kind, variant)) return;
  {
    std::lock_guard lock(mu_);
    variants_[std::string(kind)] = std::string(variant);
    saveLocked();
  }
  prefL_.Notify();
  // A preview of the new choice, which plays without looking at enabled_.
  if (player_) player_->Play(kind, variant);
}

void SoundEngine::SetViewedSessionIDs(const std::vector<std::string>& ids) {
  std::set<std::string, std::less<>> set;
  // Empty ids are dropped because nodeStep looks up node.ID without checking that it is set.
  for (const auto& id : ids)
    if (!id.empty()) set.insert(id);
  std::lock_guard lock(mu_);
  viewed_ = std::move(set);
}

void SoundEngine::OnSocketReset(std::string_view host, std::string_view mux) {
  std::lock_guard lock(mu_);
  seeding_.insert(TargetKey(host, mux));
}

void SoundEngine::OnTree(std::string_view host, std::string_view mux, const gw::WorkspaceTree& tree) {
  SoundTarget target{std::string(host), std::string(mux)};
  std::string key = TargetKey(host, mux);
  bool herdr = tree.Kind == "herdr";
  bool seeding;
  {
    std::lock_guard lock(mu_);
    // Read once for the whole tree; the mark is erased only after the walk, so all nodes of this
    // tree are treated alike.
    seeding = seeding_.count(key) > 0;
  }
  std::set<std::string> met;
  if (tree.Groups)
    for (const auto& g : *tree.Groups) {
      if (!g.Children) continue;
      for (const auto& c : *g.Children) {
        nodeStep(target, key, herdr, seeding, NodeOf(c.ID, c.SessionID, c.Agent, c.AgentStatus, c.Title), met);
        if (c.Panes)
          for (const auto& p : *c.Panes)
            nodeStep(target, key, herdr, seeding, NodeOf(p.ID, p.SessionID, p.Agent, p.AgentStatus, p.Title),
                     met);
      }
    }
  std::lock_guard lock(mu_);
  seeding_.erase(key);
}

void SoundEngine::nodeStep(const SoundTarget& target, const std::string& targetKey, bool herdr, bool seeding,
                           const SoundNode& node, std::set<std::string>& met) {
  if (node.Agent.empty() && node.SessionID.empty()) return;
  std::string nodeKey = targetKey + "|" + (node.SessionID.empty() ? node.ID : node.SessionID);
  // A window is stepped before its panes, so when they share a session the window's status counts
  // and the pane is skipped.
  if (!met.insert(nodeKey).second) return;
  std::string status = node.AgentStatus.empty() ? "unknown" : node.AgentStatus;
  std::string prev;
  bool hadPrev;
  {
    std::lock_guard lock(mu_);
    auto it = prev_.find(nodeKey);
    hadPrev = it != prev_.end();
    if (hadPrev) prev = it->second;
    // Stored before any of the returns below, so silent trees also become the baseline for the
    // next comparison.
    prev_[nodeKey] = status;
  }
  if (seeding || !hadPrev || prev == status) return;
  if (status == "blocked") {
    play("request");
    return;
  }
  // Working to idle finishes a turn for other kinds, but in herdr only "done" does. Done to idle
  // is no finish in either.
  bool finished = status == "done" || (!herdr && status == "idle" && (prev == "working" || prev == "blocked"));
  if (!finished) return;
  bool handled = false;
  // The loop has no early exit: later listeners are still told after one has claimed the turn, and
  // all are told even with sounds off.
  for (const auto& fn : doneL_.Functions())
    if (fn && fn(target, node)) handled = true;
  bool focused = opts_.Focused ? opts_.Focused() : false;
  bool viewed = false;
  if (opts_.Active && opts_.Active() == target) {
    std::lock_guard lock(mu_);
    viewed = (!node.SessionID.empty() && viewed_.count(node.SessionID)) || viewed_.count(node.ID);
  }
  if (handled || (viewed && focused)) return;
  play("done");
}

void SoundEngine::play(std::string_view kind) {
  bool on;
  std::string variant;
  {
    std::lock_guard lock(mu_);
    on = enabled_;
    variant = variants_[std::string(kind)];
  }
  if (on && player_) player_->Play(kind, variant);
}

std::unique_ptr<SoundEngine> NewSoundEngine(KV& kv, SoundPlayer* player, SoundEngineOptions opts) {
  return std::make_unique<SoundEngine>(kv, player, std::move(opts));
}

}  // namespace nadro::logic
