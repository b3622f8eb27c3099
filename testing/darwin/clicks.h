// An application handler for tests that records menu clicks and ignores
// everything else.
#pragma once

#include <cstdint>
#include <vector>

#include "testing/platform/recording.h"

namespace testkit::darwin {

class Clicks final : public testkit::platform::QuietAppHandler {
 public:
  std::vector<int64_t> clicked;
  void MenuItemClicked(int64_t id) override { clicked.push_back(id); }
};

}  // namespace testkit::darwin
