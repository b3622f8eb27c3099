#include "base/runner.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace base {

struct Runner::Task::State {
  Line runner;  // the runner's contexts, the last the parent of ctx
  Context ctx;
  CancelFunc cancel;
  bool Done() const { return Runner::Done(runner) || ctx.Done(); }
};

void Runner::eachFlight(const std::shared_ptr<Flight>& from, const std::function<void(Flight&)>& f) {
  for (Flight* fl = from.get(); fl; fl = fl->up.get()) {
    std::lock_guard lk(fl->mu);
    f(*fl);
  }
}

bool Runner::Done(const Line& line) {
  for (const Context& c : *line)
    if (c.Done()) return true;
  return false;
}

bool Runner::PostIn(const Post& post, const Line& line, std::function<void()> f) {
  if (!f || Done(line) || !post) return false;
  return post([line, f = std::move(f)]() mutable {
    if (!Done(line)) f();
    f = nullptr;  // its captures go on the receiving thread either way
  });
}

void Runner::Task::Cancel() const {
  if (s_) s_->cancel();
}

bool Runner::Task::Canceled() const { return s_ && s_->Done(); }

Runner::Runner(ThreadPool& pool, Post post, const Context& parent) : pool_(pool), post_(std::move(post)) {
  std::tie(ctx_, cancel_) = WithCancel(parent);
  line_ = std::make_shared<const std::vector<Context>>(std::vector<Context>{ctx_});
}

Runner::Runner(Runner& parent) : pool_(parent.pool_), post_(parent.post_) {
  std::tie(ctx_, cancel_) = WithCancel(parent.ctx_);
  auto line = *parent.line_;
  line.push_back(ctx_);
  line_ = std::make_shared<const std::vector<Context>>(std::move(line));
  flight_->up = parent.flight_;
}

bool Runner::Send(std::function<void()> f) const { return PostIn(post_, line_, std::move(f)); }

std::function<bool(std::function<void()>)> Runner::Sender() const {
  return [post = post_, line = line_](std::function<void()> f) { return PostIn(post, line, std::move(f)); };
}

Runner::~Runner() {
  Close();
  Wait();
}

Error Runner::Close() {
  cancel_();
  return Error();
}

bool Runner::Closed() const { return ctx_.Done(); }

void Runner::Wait() {
  const auto self = std::this_thread::get_id();
  std::unique_lock lk(flight_->mu);
  flight_->idle.wait(lk, [&] {
    return flight_->running == std::uint64_t(std::count(flight_->inside.begin(), flight_->inside.end(), self));
  });
}

bool Runner::WaitFor(std::chrono::nanoseconds limit) {
  const auto self = std::this_thread::get_id();
  std::unique_lock lk(flight_->mu);
  return flight_->idle.wait_for(lk, limit, [&] {
    return flight_->running == std::uint64_t(std::count(flight_->inside.begin(), flight_->inside.end(), self));
  });
}

Runner::Task Runner::start(std::function<std::function<void()>(const Context&)> job) {
  return startIn(line_, flight_, std::move(job));
}

std::shared_ptr<Runner::Flight> Runner::rootFlight() const {
  std::shared_ptr<Flight> fl = flight_;
  while (fl->up) fl = fl->up;
  return fl;
}

Runner::Task Runner::startIn(Line line, std::shared_ptr<Flight> flights,
                             std::function<std::function<void()>(const Context&)> job) {
  auto st = std::make_shared<Task::State>();
  st->runner = line;
  std::tie(st->ctx, st->cancel) = WithCancel(line->back());
  if (st->Done()) return Task(st);
  eachFlight(flights, [](Flight& fl) { fl.running++; });
  // The pool task holds the flight record, not the runner: the runner may be
  // gone by the time it reports that it is over. It is known by the job's
  // type, which names the work it was started with.
  const std::type_info& kind = job.target_type();
  bool accepted = pool_.Submit([st, job = std::move(job), post = post_, flight = flights]() mutable {
    const auto self = std::this_thread::get_id();
    eachFlight(flight, [&](Flight& fl) { fl.inside.push_back(self); });
    if (!st->Done()) {
      std::function<void()> deliver = job(st->ctx);
      job = nullptr;  // the work's captures go before the runner hears it is over
      if (deliver && !st->Done() && post) {
        // The delivery holds the task, not the runner; it checks on the
        // receiving thread whether the task was cancelled meanwhile.
        post([st, deliver = std::move(deliver)] {
          if (!st->Done()) deliver();
        });
      }
    }
    job = nullptr;
    eachFlight(flight, [&](Flight& fl) {
      fl.inside.erase(std::find(fl.inside.begin(), fl.inside.end(), self));
      fl.running--;
      fl.idle.notify_all();
    });
  }, kind);
  if (!accepted) {
    st->cancel();
    eachFlight(flights, [](Flight& fl) {
      fl.running--;
      fl.idle.notify_all();
    });
  }
  return Task(st);
}

void RunAll(ThreadPool& pool, std::vector<std::function<void()>> fs) {
  // Each function runs once, on whichever side claims it first: a worker, or
  // the caller, which runs what no worker has started before it waits. So
  // the caller only ever waits for functions that are running, and a caller
  // on one of the pool's own workers cannot wait for itself.
  struct Left {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t n = 0;
    std::vector<std::function<void()>> fs;
    std::unique_ptr<std::atomic<bool>[]> claimed;
  };
  auto left = std::make_shared<Left>();
  left->n = fs.size();
  left->fs = std::move(fs);
  left->claimed = std::make_unique<std::atomic<bool>[]>(left->n);
  auto run = [](const std::shared_ptr<Left>& l, std::size_t i) {
    if (l->claimed[i].exchange(true)) return;
    l->fs[i]();
    l->fs[i] = nullptr;  // its captures go before the caller may return
    std::lock_guard lk(l->mu);
    if (--l->n == 0) l->cv.notify_all();
  };
  const std::size_t n = left->n;
  for (std::size_t i = 1; i < n; ++i) pool.Submit([left, i, run] { run(left, i); });
  for (std::size_t i = 0; i < n; ++i) run(left, i);
  std::unique_lock lk(left->mu);
  left->cv.wait(lk, [&] { return left->n == 0; });
}

}  // namespace base
