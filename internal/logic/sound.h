// When the app plays its two notification sounds: "done" when an agent
// finishes its turn and "request" when it stops to ask something. The engine
// watches each tree's agent statuses, plays only on real transitions (never
// on the first tree or the first after a socket reset) and keeps the sound
// preference under "nadro.sound".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hook/gatewayapi/events.h"
#include "base/callback_list.h"
#include "internal/logic/storage.h"

namespace nadro::logic {

inline constexpr std::string_view kSoundKey = "nadro.sound";

// Allowed variants per kind ("done", "request"), the default first.
const std::vector<std::string>& SoundVariants(std::string_view kind);

struct SoundTarget {
  std::string Host;
  std::string Mux;
  bool operator==(const SoundTarget&) const = default;
};

struct SoundNode {
  std::string ID, SessionID, Agent, AgentStatus, Title;
};

// Answers true when it handled a finished turn itself (no sound then).
using DoneListener = std::function<bool(const SoundTarget&, const SoundNode&)>;

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  virtual void Play(std::string_view kind, std::string_view variant) = 0;
};

struct SoundEngineOptions {
  std::function<SoundTarget()> Active;
  std::function<bool()> Focused;
};

class SoundEngine {
 public:
  // player may be null: then nothing plays.
  SoundEngine(KV& kv, SoundPlayer* player, SoundEngineOptions opts);

  bool IsSoundEnabled() const;
  void SetSoundEnabled(bool on);
  std::string SoundVariant(std::string_view kind) const;
  void SetSoundVariant(std::string_view kind, std::string_view variant);
  std::function<void()> SubscribeSoundEnabled(std::function<void()> fn) { return prefL_.Subscribe(std::move(fn)); }
  std::function<void()> RegisterDoneListener(DoneListener fn) { return doneL_.Subscribe(std::move(fn)); }

  void SetViewedSessionIDs(const std::vector<std::string>& ids);
  void OnSocketReset(std::string_view host, std::string_view mux);
  void OnTree(std::string_view host, std::string_view mux, const hook::gatewayapi::WorkspaceTree& tree);

 private:
  void saveLocked();
  void play(std::string_view kind);
  void nodeStep(const SoundTarget& target, const std::string& targetKey, bool herdr, bool seeding,
                const SoundNode& node, std::set<std::string>& met);

  KV& kv_;
  SoundPlayer* player_;
  SoundEngineOptions opts_;
  mutable std::mutex mu_;
  bool enabled_ = true;
  std::map<std::string, std::string, std::less<>> variants_;
  std::set<std::string, std::less<>> viewed_;
  std::map<std::string, std::string> prev_;
  std::set<std::string, std::less<>> seeding_;
  base::CallbackList<bool(const SoundTarget&, const SoundNode&)> doneL_;
  base::CallbackList<void()> prefL_;
};

// The engine of a live store (with its player) or, without one, of the App:
// with a null player it keeps the preference and never plays.
std::unique_ptr<SoundEngine> NewSoundEngine(KV& kv, SoundPlayer* player, SoundEngineOptions opts);

}  // namespace nadro::logic
