// What the app typed into a terminal stream of the test daemon.
#pragma once

#include <string>

#include "base/json/json.h"
#include "testing/daemon/sockets.h"

namespace testkit::e2e {

// The bytes typed into the terminal, joined from the stream's input frames.
inline std::string typedInto(testkit::daemon::PtyEndpoint& pty) {
  struct frame {
    std::string Type, Data;
    static constexpr auto JsonMembers() {
      return base::json::Fields("frame", base::json::Field("type", &frame::Type),
                                base::json::Field("data", &frame::Data));
    }
  };
  std::string out;
  for (const auto& m : pty.Received()) {
    frame f;
    if (!base::json::Unmarshal(m, f) && f.Type == "input") out += f.Data;
  }
  return out;
}

}  // namespace testkit::e2e
