// Keeps one transcript session per transcript a tab has shown, so switching
// back to a chat pane shows its rows at once, and disposes idle sessions when
// together they hold too much or one tab keeps too many. No lock: the owner
// serialises every call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/logic/transcript_session.h"

namespace nadro::logic {

// Summed size estimates of idle sessions kept over the whole cache.
inline constexpr int64_t kIdleSessionBytes = 32 << 20;
// Idle sessions kept per tab.
inline constexpr int kIdleSessionsPerTab = 24;

class TranscriptSessionCache {
 public:
  explicit TranscriptSessionCache(TranscriptSessionDeps deps) : Deps(std::move(deps)) {}
  // Sessions still held elsewhere stop calling back into the cache.
  ~TranscriptSessionCache();
  TranscriptSessionCache(const TranscriptSessionCache&) = delete;
  TranscriptSessionCache& operator=(const TranscriptSessionCache&) = delete;

  TranscriptSessionDeps Deps;
  // Called for every session the cache disposes and forgets.
  std::function<void(const std::shared_ptr<TranscriptSession>&)> OnEvict;

  // The session for these texts; made when missing. Sessions without a
  // session id or source are made fresh every time and not cached.
  std::shared_ptr<TranscriptSession> For(std::string_view tab, std::string_view host,
                                         std::string_view mux, std::string_view sessionID,
                                         std::string_view source, std::string_view agent,
                                         std::string_view address);
  void ReleaseTab(std::string_view tab);
  void DisposeAll();

  size_t Len() const { return keys_.size(); }

 private:
  void pruneIdle(std::string tab);
  void removeKey(const std::string& key);
  void evicted(const std::shared_ptr<TranscriptSession>& s);

  std::vector<std::string> keys_;  // least recently used first
  std::unordered_map<std::string, std::shared_ptr<TranscriptSession>> byKey_;
};

inline std::unique_ptr<TranscriptSessionCache> NewTranscriptSessionCache(TranscriptSessionDeps deps) {
  return std::make_unique<TranscriptSessionCache>(std::move(deps));
}

}  // namespace nadro::logic
