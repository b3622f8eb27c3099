// Saved page sessions: the bytes that record where a page was and the
// native web view's own navigation state, restored by a later page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo {

// The platform name saved sessions carry; the back end is the macOS one.
inline constexpr std::string_view kSessionPlatform = "darwin";

// "ruvo-session", the version byte 1, the platform name, a zero byte, the
// URL, a zero byte, then the native state.
std::vector<uint8_t> encodeSessionState(std::string_view platform, std::string_view url,
                                        const std::vector<uint8_t>& native);

struct decodedSession {
  std::string platform, url;
  std::vector<uint8_t> native;
  bool ok = false;
};
decodedSession decodeSessionState(const std::vector<uint8_t>& b);

}  // namespace ruvo
