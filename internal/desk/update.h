// The UI-thread update function handed to the App, the shell router, the
// session screen and background components.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "ruvo/mainloop.h"

namespace nadro::desk {

class UIUpdate {
 public:
  explicit UIUpdate(ruvo::MainLoop& loop) : loop_(loop) {}

  // Fills the window cell with the window's redraw. Until then every call is
  // dropped, not queued.
  void SetWindow(std::function<void()> redraw);

  // Posts f (may be empty: a plain redraw request) to the main-thread queue,
  // followed by the window's redraw. Any thread; dropped once the queue shut
  // down.
  void operator()(std::function<void()> f) const;

  // The function form of this object (captures it by reference).
  std::function<void(std::function<void()>)> Func() const {
    return [this](std::function<void()> f) { (*this)(std::move(f)); };
  }
  // The redraw request: the update function with an empty function.
  std::function<void()> Redraw() const {
    return [this] { (*this)(nullptr); };
  }

 private:
  ruvo::MainLoop& loop_;
  mutable std::mutex mu_;
  std::shared_ptr<std::function<void()>> redraw_;
};

}  // namespace nadro::desk
