// Videos shown in elements. A window's engine keeps the videos it showed
// in the last two frames; at the end of each frame it pauses ("holds") a
// muted video that it showed in the previous frame but not in this one, and
// showing the video again plays it. A pause of the application's own always
// wins over the hold, and unmuted videos keep playing off screen so that
// their sound goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace ruvo::ui {

struct engine;

// What the engine needs of a platform media player.
class mediaEngine {
 public:
  virtual ~mediaEngine() = default;
  virtual void Play() = 0;
  virtual void Pause() = 0;
  virtual void SetMuted(bool muted) = 0;
  // The player's state; in kMediaEnded and kMediaFailed a held video is not
  // played again.
  virtual uint8_t State() = 0;
  virtual void Close() = 0;
};

inline constexpr uint8_t kMediaEnded = 3;
inline constexpr uint8_t kMediaFailed = 4;

// One playing video. Its flags are read by the engine of every window that
// shows it and set by the application, so they are kept under mu.
struct videoEngine {
  explicit videoEngine(std::shared_ptr<mediaEngine> media) : e(std::move(media)) {}

  // Paused or played by the user or the application.
  void setPaused(bool p);
  void setMuted(bool m);
  // Held (paused) by an engine because it is off screen, or let go.
  void hold(bool h);
  void close();

  bool isHeld();
  bool isPaused();

 private:
  friend void showVideo(engine& rt, const std::shared_ptr<videoEngine>& v);
  friend struct engine;

  std::shared_ptr<mediaEngine> e;
  std::mutex mu;
  bool paused = false;
  bool held = false;
  bool closed = false;
  bool muted = false;
  // The engine that showed it last and that engine's frame number then. The
  // engine is only compared, never reached through.
  const engine* rt = nullptr;
  uint64_t frame = 0;
};

// Marks v as shown by rt in its current frame (the element that draws the
// video calls it every frame it is drawn) and lets a held video play again.
void showVideo(engine& rt, const std::shared_ptr<videoEngine>& v);

}  // namespace ruvo::ui
