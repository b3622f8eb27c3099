// The health of an event socket, as the hub reports it and the live store's
// snapshot shows it.
#pragma once

#include <ostream>
#include <string_view>

namespace nadro::logic {

enum class SocketHealth { Connected, Reconnecting, Offline };

// "connected", "reconnecting" or "offline".
constexpr std::string_view HealthText(SocketHealth h) {
  switch (h) {
    case SocketHealth::Connected: return "connected";
    case SocketHealth::Reconnecting: return "reconnecting";
    case SocketHealth::Offline: return "offline";
  }
  return "reconnecting";
}

inline std::ostream& operator<<(std::ostream& os, SocketHealth h) { return os << HealthText(h); }

}  // namespace nadro::logic
