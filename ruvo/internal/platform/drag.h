// The drag records of the surface contract: a data drag that content starts,
// and the state of a data drag over a surface.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ruvo/transfer/transfer.h"

namespace ruvo::platform {

// Content starts a data drag.
struct DragRequest {
  transfer::Data Data;
  transfer::Operation Operations = 0;
  // The in-process session id.
  std::string Session;
  double X = 0, Y = 0;
  // Preview image bytes, its size and hot spot in pixels.
  std::vector<uint8_t> Preview;
  int64_t Width = 0, Height = 0, HotX = 0, HotY = 0;
  double Scale = 0;
  std::function<void(const transfer::Result&)> Done;
};

// Carried by the data-drag surface events (over, left, dropped).
struct DataDragEvent {
  transfer::Offer Offer;
  // The drag session id when the drag comes from this process.
  std::string Session;
  // The in-process payload.
  std::any Local;
  // Filled when the drop is resolved.
  transfer::Data Data;
  // The content's answer.
  transfer::Operation Operation = 0;
  // The formats the content asks for.
  std::vector<transfer::Format> Formats;
  bool HasFiles = false;
  bool Resolved = false;
};

}  // namespace ruvo::platform
