/*
 * Builds a base::Runner whose post callback holds a reference to loop, so loop must outlive it.
 */
#include "ruvo/runner.h"

#include "base/thread_pool.h"

namespace ruvo {

std::unique_ptr<base::Runner> NewRunner(const base::Context& parent, MainLoop& loop) {
  return std::make_unique<base::Runner>(
      base::BackgroundPool(), [&loop](std::function<void()> f) { return loop.post(std::move(f)); }, parent);
}

}  // namespace ruvo
