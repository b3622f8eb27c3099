// The daemon update feed, wired once the local daemon was found: the check
// redraws the window when it learns something, and hears of every change of
// the live store's active host.
#pragma once

#include <functional>
#include <string>

namespace nadro::desk {

struct HookFeedDeps {
  // Subscribe of the daemon update check (starts it); the listener.
  std::function<void(std::function<void()>)> SubscribeCheck;
  // Subscribe of the live store.
  std::function<void(std::function<void()>)> SubscribeStore;
  // The live store snapshot's active host.
  std::function<std::string()> ActiveHost;
  // ActiveHostChanged of the daemon update check.
  std::function<void()> ActiveHostChanged;
  // The redraw request.
  std::function<void()> Redraw;
};

void StartHookFeed(HookFeedDeps deps);

}  // namespace nadro::desk
