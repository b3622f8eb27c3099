// The app's notification sounds: eight short MP3 files built into the
// program, named kind-variant ("done-chime"), played through AppKit's sound
// class. Each sound is decoded once and kept for the rest of the run; a
// sound that is still playing starts again from the beginning, and
// different sounds play at the same time.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/logic/sound.h"

extern "C" {
typedef struct objc_object* id;
}

namespace nadro::platform::sound {

// The bytes of the built-in file "sounds/<kind>-<variant>.mp3", or a
// not-found error.
base::Result<std::string_view> Data(std::string_view kind, std::string_view variant);

// The platform player behind Player.
class nativePlayer {
 public:
  virtual ~nativePlayer() = default;
  virtual void play(const std::string& name, std::string_view bytes) = 0;
};

// Plays through AppKit's NSSound; every failure is silent.
class nsSoundPlayer final : public nativePlayer {
 public:
  // Releases the sounds made; one still playing stops.
  ~nsSoundPlayer() override;
  void play(const std::string& name, std::string_view bytes) override;

 private:
  std::mutex mu_;
  std::map<std::string, id> sounds_;  // nil where the bytes did not decode
};

class Player final : public logic::SoundPlayer {
 public:
  // native may be null: then Play does nothing.
  explicit Player(std::shared_ptr<nativePlayer> native) : native_(std::move(native)) {}
  // Starts the sound and returns at once; any thread. An unknown sound
  // plays nothing.
  void Play(std::string_view kind, std::string_view variant) override;

 private:
  std::shared_ptr<nativePlayer> native_;
};

// Whether AppKit's sound class can be reached (checked once).
bool Available();

// The app's player: AppKit's when available, else one without a native
// player.
std::unique_ptr<Player> NewPlayer();

}  // namespace nadro::platform::sound
