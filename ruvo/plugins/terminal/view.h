// The terminal's element: the focusable box that shows a session's screen,
// takes its keys and text and carries its side effects into each frame.
#pragma once

#include <memory>

#include "ruvo/plugins/terminal/terminal.h"
#include "ruvo/ui/ui.h"

namespace ruvo::plugins::terminal {

// Builds the element of the session for this frame.
ui::Element View(ui::Context& c, const std::shared_ptr<Terminal>& t);

}  // namespace ruvo::plugins::terminal
