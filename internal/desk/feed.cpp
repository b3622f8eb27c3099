#include "internal/desk/feed.h"

#include <memory>
#include <mutex>

namespace nadro::desk {

void StartHookFeed(HookFeedDeps d) {
  d.SubscribeCheck(d.Redraw);
  struct Seen {
    std::mutex mu;
    std::string host;
  };
  auto seen = std::make_shared<Seen>();
  seen->host = d.ActiveHost();
  auto activeHost = d.ActiveHost;
  auto changed = d.ActiveHostChanged;
  d.SubscribeStore([seen, activeHost, changed] {
    std::string now = activeHost();
    bool differs;
    {
      std::lock_guard lock(seen->mu);
      differs = now != seen->host;
      seen->host = now;
    }
    if (differs) changed();
  });
}

}  // namespace nadro::desk
