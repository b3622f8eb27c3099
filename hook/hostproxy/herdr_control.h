// herdr's terminal control command as the pane stream speaks it: its
// arguments, the command lines from client messages and the records it
// prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace hook::hostproxy {

std::vector<std::string> herdrControlArgs(const std::string& session, const std::string& pane, int cols, int rows);
// The JSON line (with its line feed) for a client message, if it sends one.
std::optional<std::string> herdrControlCommand(std::string_view type, std::string_view data, int64_t cols,
                                               int64_t rows, std::string_view direction, int64_t lines);

struct herdrControlLine {
  std::string frame;
  bool closed = false;
  std::string reason;
};
// A blank line or a record of another type gives an empty result.
base::Result<herdrControlLine> parseHerdrControlLine(std::string_view line);

}  // namespace hook::hostproxy
