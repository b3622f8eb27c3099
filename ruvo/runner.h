// Work off the UI thread with its results back on it: base::Runner bound to
// the process's background pool and the main-thread queue. A window's own
// runner (Window::Tasks) is also cancelled when the window closes.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/runner.h"
#include "ruvo/mainloop.h"

namespace ruvo {

// A runner whose tasks run on base::BackgroundPool() and whose results are
// posted to loop's queue (the main thread); every task is cancelled when
// parent is done. Results are dropped once the queue has shut down.
std::unique_ptr<base::Runner> NewRunner(const base::Context& parent = base::Context(),
                                        MainLoop& loop = mainLoop());

}  // namespace ruvo
