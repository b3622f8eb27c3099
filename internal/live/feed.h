// A window's picture of the live store. Views read one immutable snapshot
// while they build and never hold the store, the hub or the gateway client.
// A window has one feed: a burst of store changes, however many revisions
// and views, becomes one snapshot taken on the UI thread and one redraw.
#pragma once

#include <functional>
#include <memory>

#include "internal/live/store.h"

namespace nadro::live {

class Feed {
 public:
  // Runs its function on the window's UI thread and then redraws the window
  // (the window's Update). Called from any thread.
  using Update = std::function<void(std::function<void()>)>;

  // Takes the store's snapshot now and subscribes to its changes. UI thread.
  Feed(Store& store, Update update);
  // Unsubscribes; an update already on its way does nothing. UI thread.
  ~Feed();
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // The snapshot the window builds from. UI thread.
  const std::shared_ptr<const View>& Current() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
  std::function<void()> unsubscribe_;
};

}  // namespace nadro::live
