/*
 * Computes animation values and fires timers purely from the times handed in, with no thread or
 * clock of its own. A tween is evaluated on demand, and reading it at or past its end is what puts
 * it to rest. LayoutMotion turns each marked animation into one timer on its scheduler, so it
 * settles only when that scheduler runs them.
 */
#include "internal/motion/motion.h"

#include <algorithm>
#include <cmath>

namespace nadro::motion {

namespace ui = ruvo::ui;

const Easing EaseOutQuint = ui::CubicBezier(0.22f, 1, 0.36f, 1);
const Easing EaseOut = ui::CubicBezier(0, 0, 0.2f, 1);
const Easing EaseInOut = ui::CubicBezier(0.42f, 0, 0.58f, 1);

void Tween::Jump(float v) {
  from_ = to_ = shown_ = v;
  set_ = true;
  // A zero duration is the resting state that Value and Moving test for.
  dur_ = Duration{};
}

void Tween::Set(float to, Time now, Duration dur, Easing ease, bool jump) {
  if (!set_ || dur <= Duration{} || jump) {
    Jump(to);
    return;
  }
  if (to == to_) return;
  // Has to come before the fields below change, since Value reads the old target, start and
  // duration.
  from_ = Value(now);
  to_ = to;
  start_ = now;
  dur_ = dur;
  ease_ = std::move(ease);
}

float Tween::Value(Time now) {
  if (dur_ <= Duration{}) {
    shown_ = to_;
    return shown_;
  }
  float p = float((now - start_).count()) / float(dur_.count());
  if (p >= 1) {
    dur_ = Duration{};
    shown_ = to_;
    return shown_;
  }
  const Easing& curve = ease_ ? ease_ : EaseOutQuint;
  float e = curve(std::max(p, 0.0f));
  shown_ = std::fmaf(e, to_ - from_, from_);
  return shown_;
}

bool Tween::Moving(Time now) {
  // Called for its side effect: it zeroes dur_ once the end is reached.
  Value(now);
  return dur_ > Duration{};
}

float Pulse(Duration elapsed) {
  constexpr int64_t period = 1'600'000'000;
  // A floor remainder keeps a negative elapsed time on the curve.
  int64_t r = elapsed.count() % period;
  if (r < 0) r += period;
  float x = float(r) / float(period);
  // At 400 ms x is 0.25, the curve gives 0.5 at its midpoint, and the result is 1 - 0.65 * 0.5 =
  // 0.675.
  if (x < 0.5f) return 1 - 0.65f * EaseInOut(2 * x);
  return 0.35f + 0.65f * EaseInOut(2 * (x - 0.5f));
}

Scheduler::Handle FrameScheduler::Set(std::function<void()> fn, Duration delay) {
  seq_++;
  pending_.push_back({seq_, now_ + delay, std::move(fn)});
  return seq_;
}

void FrameScheduler::Clear(Handle h) {
  auto it = std::find_if(pending_.begin(), pending_.end(), [h](const timer& t) { return t.id == h; });
  if (it != pending_.end()) pending_.erase(it);
}

void FrameScheduler::Run(Time t) {
  now_ = t;
  for (;;) {
    auto best = pending_.end();
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
      if (it->at <= t && (best == pending_.end() || it->at < best->at)) best = it;
    if (best == pending_.end()) return;
    // Taken out and erased before the call, because fn may set or clear timers and so invalidate
    // the iterator. For the same reason each pass searches afresh.
    std::function<void()> fn = std::move(best->fn);
    pending_.erase(best);
    if (fn) fn();
  }
}

std::pair<Duration, bool> FrameScheduler::Next() const {
  if (pending_.empty()) return {Duration{}, false};
  Time earliest = pending_.front().at;
  for (const timer& t : pending_) earliest = std::min(earliest, t.at);
  return {std::max(earliest - now_, Duration{}), true};
}

void LayoutMotion::Mark(Duration d) {
  moving_++;
  std::weak_ptr<LayoutMotion*> self = self_;
  sched_.Set(
      [self] {
        if (auto p = self.lock()) (*p)->end();
      },
      d);
}

std::function<void()> LayoutMotion::OnSettled(std::function<void()> cb) {
  int id = next_++;
  settled_[id] = std::move(cb);
  std::weak_ptr<LayoutMotion*> self = self_;
  return [self, id] {
    if (auto p = self.lock()) (*p)->settled_.erase(id);
  };
}

void LayoutMotion::end() {
  moving_--;
  if (moving_ > 0) return;
  // Ids are collected first since callbacks may add or remove listeners. One added now waits for
  // the next settling; one removed is skipped by the lookup.
  std::vector<int> ids;
  for (auto& [id, cb] : settled_) ids.push_back(id);
  for (int id : ids) {
    auto it = settled_.find(id);
    if (it == settled_.end()) continue;
    // A copy: the callback may remove itself.
    std::function<void()> cb = it->second;
    if (cb) cb();
  }
}

std::unique_ptr<LayoutMotion> NewLayoutMotion(Scheduler& sched) { return std::make_unique<LayoutMotion>(sched); }

}  // namespace nadro::motion
