// The addresses a simulator preview address leads to: the H.264 chunk
// stream, the MJPEG stream and the input socket of the simulator server.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace nadro::simplayer {

struct Endpoints {
  std::string Stream;  // H.264 chunk stream
  std::string MJPEG;   // MJPEG multipart stream
  std::string Input;   // input WebSocket
  bool operator==(const Endpoints&) const = default;
};

// The endpoints of a preview address, and whether it names a simulator at
// all (http or https, a host, and a non-empty first "sim" value). Pure.
std::pair<Endpoints, bool> EndpointsFor(std::string_view address);

}  // namespace nadro::simplayer
