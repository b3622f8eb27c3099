// The player of one simulator's screen: pulls the encoded screen stream from
// the simulator server, decodes it into upright frames for the view, keeps
// the input socket open, and stops by itself when nobody takes its frames.
// All network and decoding work runs on the player's own tasks; the UI is
// reached only through the owner's posting function.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "internal/simplayer/endpoints.h"
#include "internal/simplayer/frame.h"
#include "internal/simplayer/input.h"

// The stream's client, named only: the screens that hold a player need not
// compile against the gateway.
namespace nadro::gateway {
class HttpClient;
}

namespace nadro::simplayer {

struct Options {
  // The stream request's client; the gateway's default client (no overall
  // time limit) when absent.
  std::shared_ptr<gateway::HttpClient> Client;
  // Runs a function on the UI thread; when absent it is posted to the main
  // loop.
  std::function<void(std::function<void()>)> Post;
  // Asks the window to repaint; callable from any task.
  std::function<void()> Repaint;
  // Takes the MJPEG stream even when H.264 decoding is available.
  bool MJPEG = false;
  // Time of the reconnection waits and the idle watch; the real clock when
  // absent.
  base::Clock* Clock = nullptr;
};

// "connecting", "playing" or "reconnecting".
using Status = std::string_view;
inline constexpr Status kConnecting = "connecting", kPlaying = "playing", kReconnecting = "reconnecting";

// Quarter turns clockwise that bring a screen of that orientation upright.
int turnsFor(std::string_view orientation);

class Player {
 public:
  // A stopped player with status "connecting".
  static std::unique_ptr<Player> New(Endpoints e, Options opts);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Every operation below runs on the UI thread.

  // Starts a run when stopped; nothing while running.
  void Start();
  // Cancels the run; nothing while stopped.
  void Stop();
  // Stops and waits until every task of every run has ended.
  void Close();
  bool Running() const;
  simplayer::Status Status() const;
  const std::string& Err() const;
  ScreenConfig Config() const;
  const simplayer::Endpoints& Endpoints() const;

  // Hands back the frame shown until now (null on the first take) and puts
  // the newest decoded frame in its place; false, with shown untouched, when
  // no frame arrived since the last take. A handed-back frame is reused only
  // after the next take.
  bool TakeFrame(std::unique_ptr<Frame>& shown);

  // Input senders: queued while the input socket is ready, else dropped.
  void Send(uint8_t type, const Body* body);
  void Touch(std::string_view type, double x, double y, int64_t edge);
  void Button(std::string_view name);
  void Rotate(std::string_view orientation);
  void Posture(std::string_view pose);
  void ToggleKeyboard();
  void Key(bool down, int64_t usage);
  void Scroll(double dx, double dy, double x, double y);

  struct Impl;

 private:
  explicit Player(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace nadro::simplayer
