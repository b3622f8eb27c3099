// The update function of a component that was given none.
#pragma once

#include <functional>
#include <utility>

#include "ruvo/mainloop.h"

namespace ruvo {

// Hands each function to the main loop's queue, so results of background
// work change screen state only on the UI thread, never on the thread that
// made them. Empty functions are dropped.
inline std::function<void(std::function<void()>)> PostUpdate() {
  return [](std::function<void()> f) {
    if (f) post(std::move(f));
  };
}

}  // namespace ruvo
