#include "ruvo/ui/tasks.h"

#include "base/thread_pool.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {

namespace {
struct tasksKeyType {
  bool operator==(const tasksKeyType&) const { return true; }
};
}  // namespace
}  // namespace ruvo::ui

template <>
struct std::hash<ruvo::ui::tasksKeyType> {
  size_t operator()(const ruvo::ui::tasksKeyType&) const { return 0x7461736b73ULL; }
};

namespace ruvo::ui {

namespace {

// The local kept under the element: closed with the element's state. The
// runner's end (when the state is let go) waits for work still running.
struct elementTasks {
  std::shared_ptr<base::Runner> r;
  base::Error Close() { return r->Close(); }
};

// The key of the local: a private type, so it never meets an application key.
const Key& tasksKey() {
  static const Key k = Key::Of(tasksKeyType{});
  return k;
}

}  // namespace

base::Runner* Tasks(const Element& e) {
  node* n = nodeOf(e);
  if (!n || !n->st || !n->st->rt) return nullptr;
  std::weak_ptr<engine> owner = n->st->rt->weak_from_this();
  elementTasks* t = coreLocal<elementTasks>(n, tasksKey(), [owner] {
    // Called on pool workers: posts through the host, as Services do.
    auto post = [owner](std::function<void()> f) {
      auto e = owner.lock();
      if (!e || e->closed) return false;
      e->h->post([owner, f = std::move(f)] {
        auto e = owner.lock();
        if (!e || e->closed) return;
        f();
        e->h->invalidate();
      });
      return true;
    };
    return elementTasks{std::make_shared<base::Runner>(base::BackgroundPool(), std::move(post))};
  });
  return t ? t->r.get() : nullptr;
}

}  // namespace ruvo::ui
