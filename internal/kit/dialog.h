// The kit's modal surfaces, each bound to an open flag the caller owns: the
// kit clears the flag when the user dismisses the surface.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/kit/basic.h"

namespace nadro::kit {

// A sheet hung 18 % of the window height below the top over a frosted
// backdrop; the card element, or none while *open is false. A backdrop
// click closes it, and Escape unless escapeBlocked. height ≤ 0 leaves the
// height to the content.
Element Dialog(Context& c, bool* open, bool escapeBlocked, const std::function<void(Element card)>& content,
               float width, float height);
// The toolkit's dialog as a centred card; the card element, or none.
Element CenteredDialog(Context& c, bool* open, const std::function<void(Element card)>& content, float width);

struct LightboxAction {
  std::string Label;  // the button's text
  std::string Tip;    // its tooltip and accessibility label
  std::function<void()> Action;
};

// One large piece of content over a dark backdrop with a row of action
// buttons and a close button; content gets the width and height it may
// take (each at least 1).
void Lightbox(Context& c, bool* open, const std::vector<LightboxAction>& actions,
              const std::function<void(float w, float h)>& content);

}  // namespace nadro::kit
