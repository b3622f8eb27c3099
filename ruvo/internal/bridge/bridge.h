// The page runtime every page of a window starts with, and its
// configuration.
#pragma once

#include <cstdint>
#include <string>

namespace ruvo::bridge {

struct Config {
  std::string platform;
  // The window's id; a web view's host's.
  int64_t windowId = 0;
  std::string version, secret, locale, dir;
};

// The configuration as one JSON object, keys in their fixed order.
std::string ConfigJSON(const Config& c);
// "(function(__RUVO_CONFIG__){\n" + the runtime + "})(" + config + ");"
std::string Script(const Config& c);
// The runtime's text.
std::string_view Runtime();

}  // namespace ruvo::bridge
