// The simulator server's input socket: screen configurations and readiness
// from the server, touches, buttons, keys, rotations, scrolling, the
// software keyboard and postures from the app. Every message's first byte is
// its type.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/queue.h"

namespace nadro::simplayer {

// The simulator's screen as the server reports it.
struct ScreenConfig {
  int64_t Width = 0;
  int64_t Height = 0;
  std::string Orientation;
  std::string DeviceOrientation;
  std::string Pose;
  bool Foldable = false;
  bool operator==(const ScreenConfig&) const = default;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("ScreenConfig", json::Field("width", &ScreenConfig::Width),
                        json::Field("height", &ScreenConfig::Height),
                        json::Field("orientation", &ScreenConfig::Orientation),
                        json::Field("deviceOrientation", &ScreenConfig::DeviceOrientation),
                        json::Field("pose", &ScreenConfig::Pose), json::Field("foldable", &ScreenConfig::Foldable));
  }
};

// Message types.
inline constexpr uint8_t kConfigMessage = 0x82, kReadyMessage = 0x83;
inline constexpr uint8_t kTouch = 3, kButton = 4, kKey = 6, kRotate = 7, kScroll = 11, kToggleKeyboard = 12,
                         kPosture = 16;
// Longest message taken from the server.
inline constexpr uint64_t kMaxInputMessage = 1 << 20;

// A message body: members written in ascending order of their keys.
using BodyValue = std::variant<std::string, double, int64_t>;
using Body = std::map<std::string, BodyValue>;

// The type byte and the JSON text of the body (the type byte alone without a
// body, or when the body cannot be written as JSON).
std::string message(uint8_t type, const Body* body);

using OutQueue = base::BoundedQueue<std::string>;

// Runs one input connection until it fails or ctx ends (after writing what
// is queued and closing with 1001). ready runs on 0x83, config on each
// configuration that decodes; both on the reader's thread.
base::Error runInput(const base::Context& ctx, const std::string& url, OutQueue& out, const std::function<void()>& ready,
                     const std::function<void(ScreenConfig)>& config);

}  // namespace nadro::simplayer
