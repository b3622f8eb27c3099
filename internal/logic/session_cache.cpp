/*
 * Hands out transcript sessions by key and evicts idle ones, oldest use first. The map owns the
 * sessions and the key vector holds their order of use, so both must change together. A cached
 * session calls back into pruneIdle through its idle hook, and each path that drops a session
 * clears that hook before disposing it, then reports it through OnEvict.
 */
#include "internal/logic/session_cache.h"

#include <algorithm>

#include "internal/logic/links.h"

namespace nadro::logic {

std::shared_ptr<TranscriptSession> TranscriptSessionCache::For(
    std::string_view tab, std::string_view host, std::string_view mux, std::string_view sessionID,
    std::string_view source, std::string_view agent, std::string_view address) {
  // The quoted parts keep texts with commas apart: "a,b" and "c" differ from "a" and "b,c". The
  // address is not in the key, so a hit returns the session made with the earlier address.
  std::string key = "[";
  std::string_view parts[] = {tab, host, mux, source, sessionID, agent};
  for (size_t i = 0; i < std::size(parts); ++i) {
    if (i) key += ',';
    key += chatJSONString(parts[i]);
  }
  key += ']';
  if (auto it = byKey_.find(key); it != byKey_.end()) {
    auto k = std::find(keys_.begin(), keys_.end(), key);
    // Moves the hit to the back and keeps the rest in order: a, b, c becomes b, c, a.
    if (k != keys_.end()) std::rotate(k, k + 1, keys_.end());
    return it->second;
  }
  bool cached = !sessionID.empty() && !source.empty();
  auto s = TranscriptSession::New(std::string(sessionID), std::string(source), std::string(tab),
                                  cached ? std::string(address) : std::string(), Deps);
  if (!cached) return s;
  std::string tabID(tab);
  // The session is owned by the cache; its idle hook must not keep it alive.
  s->SetOnIdle([this, tabID] { pruneIdle(tabID); });
  // The map copies the key first, because the next line moves it away.
  byKey_.emplace(key, s);
  keys_.push_back(std::move(key));
  pruneIdle(tabID);
  return s;
}

TranscriptSessionCache::~TranscriptSessionCache() {
  // The hooks capture this, which is about to end.
  for (auto& [k, s] : byKey_) s->SetOnIdle(nullptr);
}

// The tab is taken by value because the call may come from a hook that owns the text, and clearing
// that hook below can destroy it.
void TranscriptSessionCache::pruneIdle(std::string tab) {
  struct Idle {
    std::string key;
    std::shared_ptr<TranscriptSession> s;
  };
  // Keys and pointers are copied so that erasing from both containers cannot invalidate the loop
  // or end a session early.
  std::vector<Idle> idle;
  int64_t total = 0;
  int tabIdle = 0;
  for (const auto& k : keys_) {
    const auto& s = byKey_.at(k);
    if (!s->Idle()) continue;
    idle.push_back({k, s});
    total += s->CachedBytes();
    if (s->TabID == tab) ++tabIdle;
  }
  for (auto& [key, s] : idle) {
    bool sameTab = s->TabID == tab;
    // With 25 idle sessions in the tab and the total within its limit, only the tab's oldest goes.
    // Sessions of other tabs go only while the total is too high.
    if (!(total > kIdleSessionBytes || (sameTab && tabIdle > kIdleSessionsPerTab))) continue;
    if (sameTab) --tabIdle;
    // Read before Dispose, so the total drops by the amount that was added.
    int64_t bytes = s->CachedBytes();
    s->SetOnIdle(nullptr);
    s->Dispose();
    byKey_.erase(key);
    removeKey(key);
    evicted(s);
    total -= bytes;
  }
}

void TranscriptSessionCache::removeKey(const std::string& key) {
  auto it = std::find(keys_.begin(), keys_.end(), key);
  if (it != keys_.end()) keys_.erase(it);
}

void TranscriptSessionCache::evicted(const std::shared_ptr<TranscriptSession>& s) {
  if (OnEvict) OnEvict(s);
}

void TranscriptSessionCache::ReleaseTab(std::string_view tab) {
  // A copy, since removeKey changes keys_ inside the loop.
  auto keys = keys_;
  for (const auto& k : keys) {
    auto it = byKey_.find(k);
    if (it == byKey_.end() || it->second->TabID != tab) continue;
    auto s = it->second;
    s->SetOnIdle(nullptr);
    s->Dispose();
    byKey_.erase(it);
    removeKey(k);
    evicted(s);
  }
}

void TranscriptSessionCache::DisposeAll() {
  // The cache is already empty when OnEvict runs.
  auto all = std::move(byKey_);
  byKey_.clear();
  keys_.clear();
  for (auto& [k, s] : all) {
    s->SetOnIdle(nullptr);
    s->Dispose();
    evicted(s);
  }
}

}  // namespace nadro::logic
