/*
 * Fetches a layer's next drawable on a background thread and finishes frames that were prepared
 * before a drawable was at hand. start leaves a token, run answers it with a drawable or null and
 * then calls the function that ready stored. A scene that meets a running fetch goes through
 * stash, which keeps its command buffer in pending_; the callback built by SetPost, or the next
 * Render, hands it to finishPending. The mutex mu_ guards the flags and the drawable that pass
 * between the two threads.
 */
#include <dlfcn.h>

#include "base/scope_exit.h"
#include "compat/objc/dl.h"
#include "ruvo/internal/gpu/metal/metal.h"

namespace ruvo::gpu::metal {

presenter::~presenter() { stop(); }

// Does nothing while a fetch runs or a drawable waits untaken, so at most one is held ahead. The
// layer is kept only when the thread is created, on first use or after stop.
void presenter::start(id layer) {
  {
    std::lock_guard lock(mu_);
    if (fetching_ || drawable_) return;
    fetching_ = true;
    if (!started_) {
      started_ = true;
      closed_ = false;
      layer_ = layer;
      thread_ = std::thread([this] { run(); });
    }
    tokens_ = 1;
  }
  token_.notify_one();
}

void presenter::run() {
  // The service class is a request; without the function the thread keeps
  // the default one.
  static void (*qos)(int, int) = [] {
    void* h = compat::objc::Open("/usr/lib/libSystem.B.dylib", 10);
    return reinterpret_cast<void (*)(int, int)>(h ? compat::objc::Symbol(h, "pthread_set_qos_class_self_np")
                                                  : nullptr);
  }();
  if (qos) qos(33, 0);
  for (;;) {
    {
      std::unique_lock lock(mu_);
      token_.wait(lock, [&] { return closed_ || tokens_ > 0; });
      // closed_ is tested before the token is spent, so a stop wins over a request.
      if (closed_) return;
      tokens_ = 0;
    }
    id d = nullptr;
    pool([&] {
      d = sendID(layer_, "nextDrawable");
      // nextDrawable returns an autoreleased object; the retain carries it out of this pool, and
      // take passes that reference on.
      if (d) send(d, "retain");
    });
    std::function<void()> wake;
    {
      std::lock_guard lock(mu_);
      drawable_ = d;
      fetching_ = false;
      wake.swap(wake_);
      done_.notify_all();
    }
    // Called without mu_, because the function may come back into ready or start, which lock it.
    if (wake) wake();
  }
}

// True means only that no fetch runs; the drawable may still be null. A later f replaces an
// earlier one.
bool presenter::ready(std::function<void()> f) {
  std::lock_guard lock(mu_);
  if (fetching_) {
    wake_ = std::move(f);
    return false;
  }
  return true;
}

void presenter::wait() {
  std::unique_lock lock(mu_);
  done_.wait(lock, [&] { return !fetching_; });
  wake_ = nullptr;
}

id presenter::take() {
  wait();
  std::lock_guard lock(mu_);
  id d = drawable_;
  drawable_ = nullptr;
  return d;
}

void presenter::drain() {
  id d = take();
  if (d) pool([&] { release(d); });
}

void presenter::stop() {
  drain();
  std::thread t;
  {
    std::lock_guard lock(mu_);
    if (!started_) return;
    closed_ = true;
    started_ = false;
    t.swap(thread_);
  }
  token_.notify_all();
  // Joined outside the lock, since run needs mu_ to see closed_.
  if (t.joinable()) t.join();
}

// A drawable fetched before a resize has the old size and is given back. Callers need a pool, as a
// fitting one is autoreleased.
id Renderer::prefetched() {
  id d = pre_.take();
  if (!d) return nullptr;
  id tex = sendID(d, "texture");
  if (tex && int64_t(send(tex, "width")) == w_ && int64_t(send(tex, "height")) == h_) return sendID(d, "autorelease");
  release(d);
  return nullptr;
}

void Renderer::SetPost(std::function<void(std::function<void()>)> post) {
  post_ = std::move(post);
  std::weak_ptr<bool> alive = alive_;
  fetched_ = [this, alive] {
    post_([this, alive] {
      // Release resets alive_, so a call posted earlier but run later stops here.
      if (alive.expired()) return;
      pool([&] {
        if (pending_.cb && pre_.ready(fetched_))
          if (auto err = finishPending(true)) {
            err_ = err;
            wakeContent();
          }
      });
    });
  };
}

bool Renderer::Ready(std::function<void()> wake) {
  if (!pending_.cb) return true;
  wake_ = std::move(wake);
  return false;
}

void Renderer::wakeContent() {
  // Moved out first, so a wake that calls Ready again can store a new function.
  auto w = std::move(wake_);
  wake_ = nullptr;
  if (w) w();
}

base::Error Renderer::stash(const scene::Scene& s, std::vector<scene::IntRect> damage, bool ok) {
  auto [built, err] = prepare(nullptr, s);
  if (err) {
    ages_.Reset();
    diff_.Invalidate();
    return err;
  }
  damage = pipelines_.Damage(
      ds_.b, [&](size_t j) { return j < ds_.pipes.size() ? uint64_t(reinterpret_cast<uintptr_t>(ds_.pipes[j])) : 0; },
      diff_, std::move(damage), ok);
  ages_.Add(damage, !ok);
  pending_.cb = reinterpret_cast<id>(send(cb_, "retain"));
  // drawBuilt reads only size and clear color from the scene; the batches stay in ds_.
  pending_.size = scene::Scene{};
  pending_.size.Width = built->Width;
  pending_.size.Height = built->Height;
  pending_.size.Clear = built->Clear;
  pending_.whole = !s.Effects.empty();
  diff_.Remember(s);
  pipelines_.Remember();
  return {};
}

base::Error Renderer::finishPending(bool restart) {
  id cb = pending_.cb;
  pending_.cb = nullptr;
  base::ScopeExit wk([this] { wakeContent(); });
  if (!cb) return {};
  id drawable = prefetched();
  if (!drawable) drawable = sendID(layer_, "nextDrawable");
  id target = drawable ? sendID(drawable, "texture") : nullptr;
  if (!target) {
    ages_.Reset();
    diff_.Invalidate();
    send(cb, "commit");
    // The commands are committed even without a target, and the slot advances as for a shown
    // frame.
    inflight_[inUse_] = cb;  // the pending retain moves into the slot
    slot_ = (inUse_ + 1) % 2;
    return {};
  }
  const scene::Scene& s = pending_.size;
  uintptr_t t = reinterpret_cast<uintptr_t>(target);
  if (!ages_.Has(t)) send(target, "retain");
  auto [rects, ok] = ages_.Take(t);
  redrew_ = 0;
  const Part* part = nullptr;
  if (ok && partialOn() && !pending_.whole) {
    Part::Grow same = [](std::vector<scene::IntRect> d) { return d; };
    if (part_.Set(rects, s.Width, s.Height, same)) {
      part = &part_;
      redrew_ = 1;
    }
  }
  if (auto err = drawBuilt(cb, s, target, ds_, part)) {
    ages_.Reset();
    diff_.Invalidate();
    release(cb);
    return err;
  }
  send(cb, "presentDrawable:", drawable);
  send(cb, "commit");
  if (restart) pre_.start(layer_);
  inflight_[inUse_] = cb;
  slot_ = (inUse_ + 1) % 2;
  lastRender_ = fns().absoluteTime();
  armTrim();
  if (frame_ - swept_ > 119) {
    swept_ = frame_;
    sweep();
  }
  return {};
}

void Renderer::dropPending() {
  if (!pending_.cb) return;
  ages_.Reset();
  diff_.Invalidate();
  send(pending_.cb, "commit");
  inflight_[inUse_] = pending_.cb;
  slot_ = (inUse_ + 1) % 2;
  pending_.cb = nullptr;
  wakeContent();
}

}  // namespace ruvo::gpu::metal
