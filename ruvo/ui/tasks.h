// An element's work off the UI thread: a runner whose results come back on
// the window's UI thread, cancelled when the element unmounts or the window
// closes.
#pragma once

#include "base/runner.h"
#include "ruvo/ui/ui.h"

namespace ruvo::ui {

// The element's runner, made on first use and kept while the element is
// built. Tasks run on the background pool; each result is handed to the
// window's UI thread through the window's post (dropped once the window is
// gone), after which the window builds a new frame. When the element
// unmounts or the window closes, the runner is closed: every task is
// cancelled and no result arrives any more. Null when the element does not
// resolve. UI thread, while building.
base::Runner* Tasks(const Element& e);

}  // namespace ruvo::ui
