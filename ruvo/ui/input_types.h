// Node side record and value types of pointer, keys, shortcuts and input handlers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "base/clock.h"
#include "ruvo/platform_types.h"
#include "ruvo/ui/theme.h"

namespace ruvo::platform {
class TextInputClient;
}  // namespace ruvo::platform

namespace ruvo::ui {

// The kind of pointing device, as the platform reports it (mouse 0, pen 1,
// touch 2).
enum class PointerType : uint8_t { PointerMouse = 0, PointerPen = 1, PointerTouch = 2 };
using enum PointerType;
static_assert(uint8_t(PointerPen) == uint8_t(platform::PointerKind::Pen) &&
              uint8_t(PointerTouch) == uint8_t(platform::PointerKind::Touch));

// What an InputEvent reports.
enum class InputKind : uint8_t {
  InputNone = 0, InputKeyDown = 1, InputKeyUp = 2, InputText = 3, InputCompose = 4,
                           InputCommand = 5, InputPointerDown = 6, InputPointerUp = 7,
                           InputPointerMove = 8, InputScroll = 9, InputSelect = 10, InputZoom = 11,
};
using enum InputKind;

// One raw input event given to an element's input handler or observer.
// Positions are in the receiving element's local coordinates.
struct InputEvent {
  InputKind Kind = InputNone;
  platform::Key Key = 0, PhysicalKey = 0;
  platform::KeyCode Code = 0;
  platform::Modifiers Mods = 0;
  bool Repeat = false;
  std::string Text;
  int64_t Caret = 0;
  float X = 0, Y = 0;
  // 0 primary, 1 secondary, 2 and up others; -1 for a move with no button.
  int64_t Button = 0;
  int64_t Clicks = 0;
  bool Canceled = false;
  PointerType Pointer = PointerMouse;
  float Pressure = 0;
  float DX = 0, DY = 0;
  bool Precise = false, Momentum = false;
  float Scale = 0;
  int64_t Start = 0, End = 0;
  base::Clock::time_point Time{};
};

// An input handler returns whether it consumed the event; an observer only
// looks.
using InputFunc = std::function<bool(const InputEvent&)>;
using ObserveFunc = std::function<void(const InputEvent&)>;

// Results of the pointer queries.
using PressButton = std::pair<int, bool>;                    // button, pressed
using PointerPress = std::tuple<PointerType, float, bool>;   // device, pressure, pressed
using PointerPos = std::tuple<float, float, bool>;           // x, y, inside
using DragDelta = std::tuple<float, float, bool>;            // x, y, valid
using DragVel = std::pair<float, float>;                     // points per second

// One sample of a drag: the summed local and window motion at a time.
struct dragSample {
  base::Clock::time_point at{};
  float x = 0, y = 0, wx = 0, wy = 0;
};

// The motion of a press since it began, with the last samples for velocity.
struct dragTrack {
  float x = 0, y = 0;    // local motion summed since the press
  float ox = 0, oy = 0;  // press point, window
  float wx = 0, wy = 0;  // window motion summed since the press
  bool far = false;      // went at least 4 points from the press point
  std::array<dragSample, 8> samples{};
  int n = 0, last = 0;

  // Starts a new track at the window point with one still sample.
  void reset(base::Clock::time_point now, float px, float py);
  void move(base::Clock::time_point now, float dx, float dy, float wdx, float wdy);
  // Local vx, vy and window vx, vy in points per second.
  std::array<float, 4> velocities(base::Clock::time_point now) const;
};

// A release held back until the end of the next build pass.
struct heldRelease {
  bool due = false, released = false, canceled = false;
  float x = 0, y = 0;  // release point, window
  int clicks = 0, rightClicks = 0, quietClicks = 0;
  platform::Modifiers clickMods = 0;
};

// A key event waiting for shortcut routing.
struct keyEvent {
  platform::Modifiers mods = 0;
  platform::Key key = 0;
  bool repeat = false;
};

// A release or cancel that arrived while a press was still being handled.
struct pendingUp {
  int64_t button = 0, clicks = 0;
  bool canceled = false;
};

// The last press target, for re-basing the platform's click counts.
struct pressRecord {
  uint64_t id = 0, prev = 0;
  int64_t base = 0;
};

}  // namespace ruvo::ui
