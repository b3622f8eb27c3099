#include "internal/live/feed.h"

#include <atomic>

namespace nadro::live {

struct Feed::State {
  Store* store = nullptr;
  Update update;
  // Set while an update is on its way: later changes ride on it.
  std::atomic<bool> pending = false;
  // Written and read on the UI thread only.
  bool alive = true;
  std::shared_ptr<const View> view;
};

Feed::Feed(Store& store, Update update) : s_(std::make_shared<State>()) {
  s_->store = &store;
  s_->update = std::move(update);
  s_->view = std::make_shared<const View>(store.Snapshot());
  unsubscribe_ = store.Subscribe([s = s_] {
    if (s->pending.exchange(true)) return;
    s->update([s] {
      if (!s->alive) return;
      // Cleared before the snapshot is taken: a change after this point
      // asks for an update of its own, so none is missed.
      s->pending = false;
      s->view = std::make_shared<const View>(s->store->Snapshot());
    });
  });
}

Feed::~Feed() {
  // The cancel waits for a notification in progress; after it none starts.
  unsubscribe_();
  s_->alive = false;
}

const std::shared_ptr<const View>& Feed::Current() const { return s_->view; }

}  // namespace nadro::live
