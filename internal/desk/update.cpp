/*
 * Hands UI work to the main loop with the current redraw behind it, swapping and reading that
 * redraw under one lock.
 */
#include "internal/desk/update.h"

namespace nadro::desk {

void UIUpdate::SetWindow(std::function<void()> redraw) {
  std::lock_guard lock(mu_);
  redraw_ = std::make_shared<std::function<void()>>(std::move(redraw));
}

void UIUpdate::operator()(std::function<void()> f) const {
  std::shared_ptr<std::function<void()>> redraw;
  {
    std::lock_guard lock(mu_);
    // The copied pointer keeps this redraw alive for the posted call even if SetWindow replaces it
    // meanwhile.
    redraw = redraw_;
  }
  if (!redraw) return;
  loop_.post([f = std::move(f), redraw] {
    if (f) f();
    (*redraw)();
  });
}

}  // namespace nadro::desk
