/*
 * Renders requests one at a time in a web page reached through hooks, and keeps the results in a
 * cache that drops the least recently used. Render answers from the cache or queues a job; next
 * starts it once the page is ready, run asks the page for the size and then takes and decodes a
 * snapshot, and deliver stores the result, calls back and starts the next job. Jobs and loads are
 * numbered so that late replies and timers can be told apart. Load and job deadlines bring the
 * page back by loading it again.
 */
#include "internal/webview/core.h"

#include <cmath>

#include "base/strconv.h"
#include "ruvo/ui/bitmap.h"
#include "ruvo/ui/ui.h"

namespace nadro::webview {

namespace {

// The page's reply.
struct renderResult {
  double width = 0, height = 0;
  std::optional<std::string> error;
  double jsMs = 0;
  std::optional<MathBox> box;
  std::optional<std::string> svg;
  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("renderResult", json::Field("width", &renderResult::width),
                        json::Field("height", &renderResult::height), json::Field("error", &renderResult::error),
                        json::Field("jsMs", &renderResult::jsMs), json::Field("box", &renderResult::box),
                        json::Field("svg", &renderResult::svg));
  }
};

}  // namespace

// ---- cache ----

void renderCache::put(const std::string& key, RenderResult v) {
  int64_t cost = v ? v->cost() : 0;
  if (auto it = vals.find(key); it != vals.end()) {
    // Splicing moves the list node without invalidating iterators, so the one stored in vals stays
    // good.
    order.splice(order.begin(), order, it->second.first);
    // Adds just the difference: replacing an entry of cost 300 by one of 500 adds 200. A null
    // result costs nothing.
    bytes += cost - (it->second.second ? it->second.second->cost() : 0);
    it->second.second = std::move(v);
  } else {
    order.push_front(key);
    vals.emplace(key, std::make_pair(order.begin(), std::move(v)));
    bytes += cost;
  }
  // Evicts from the back, the least recently used end. The byte limit leaves the last entry in
  // place, so one result larger than maxBytes can stay alone.
  while (vals.size() > max || (bytes > maxBytes && vals.size() >= 2)) {
    auto it = vals.find(order.back());
    if (it->second.second) bytes -= it->second.second->cost();
    vals.erase(it);
    order.pop_back();
  }
}

RenderResult renderCache::get(const std::string& key) {
  auto it = vals.find(key);
  if (it == vals.end()) return nullptr;
  order.splice(order.begin(), order, it->second.first);
  return it->second.second;
}

// ---- core ----

std::shared_ptr<rendererCore> rendererCore::Make(base::Clock& clock, std::function<void(std::function<void()>)> post,
                                                 PageHooks hooks, Limits limits) {
  // The core has to be owned by a shared_ptr before Start, because after and run take
  // weak_from_this.
  return std::shared_ptr<rendererCore>(new rendererCore(clock, std::move(post), std::move(hooks), limits));
}

rendererCore::rendererCore(base::Clock& clock, std::function<void(std::function<void()>)> post, PageHooks hooks,
                           Limits limits)
    : clock(clock), post(std::move(post)), hooks(std::move(hooks)), limits(limits), created(clock.Now()) {}

rendererCore::~rendererCore() {
  deadline.Stop();
  loadTimer.Stop();
}

// The timer touches nothing of the core; it posts a task, which runs f if the core still exists by
// then. A task may already be posted when its timer is stopped, which is why callers pass a number
// to compare.
base::Timer rendererCore::after(base::Clock::duration d, std::function<void(rendererCore&)> f) {
  std::weak_ptr<rendererCore> w = weak_from_this();
  auto post = this->post;
  return clock.AfterFunc(d, [w, post, f = std::move(f)] {
    post([w, f] {
      if (auto self = w.lock()) f(*self);
    });
  });
}

void rendererCore::Start() { startLoad(); }

void rendererCore::startLoad() {
  loading = true;
  uint64_t n = ++loads;
  loadTimer.Stop();
  // Armed before the load hook runs, so a hook that reports loaded at once still finds a timer to
  // stop.
  loadTimer = after(limits.loadDeadline, [n](rendererCore& c) { c.loadExpired(n); });
  if (hooks.load) hooks.load();
}

void rendererCore::loadExpired(uint64_t n) {
  if (n != loads || !loading || ready) return;
  // With a limit of 3, the third expiry in a row fails the queued jobs. Loading goes on
  // regardless, and a later success resets the count.
  if (++failedLoads >= limits.maxFailedLoads) failQueued();
  startLoad();
}

void rendererCore::failQueued() {
  std::list<job> q;
  // The queue is emptied first, so callbacks can call Render without changing the list being
  // walked.
  q.swap(queue);
  for (job& j : q) j.cb(nullptr, base::Error::New(std::string(kNotLoaded)));
}

void rendererCore::loaded() {
  if (ready) return;
  loading = false;
  failedLoads = 0;
  loadTimer.Stop();
  ready = true;
  // Counted from construction, so after a reload it covers the whole time since then.
  Warm = clock.Now() - created;
  std::vector<std::function<void()>> w;
  // Taken out before the calls, so a callback that registers again does not disturb the loop.
  w.swap(waiting);
  for (auto& f : w) f();
  next();
}

void rendererCore::gone() {
  ready = false;
  if (!loading) startLoad();
}

void rendererCore::WhenReady(std::function<void()> f) {
  if (ready) {
    f();
    return;
  }
  waiting.push_back(std::move(f));
}

void rendererCore::Render(const RenderRequest& req, RenderCallback cb) {
  RenderRequest r = Complete(req);
  std::string key = r.Key();
  if (RenderResult hit = cache.get(key)) {
    // The cached result is shared with earlier callers, so the flag is set on a copy.
    auto copy = std::make_shared<Rendered>(*hit);
    copy->Cached = true;
    cb(std::move(copy), base::Error());
    return;
  }
  // Checked after the cache, so known results are still served while the page cannot be loaded.
  if (failedLoads >= limits.maxFailedLoads) {
    cb(nullptr, base::Error::New(std::string(kNotLoaded)));
    return;
  }
  queue.push_back(job{std::move(r), std::move(key), std::move(cb)});
  next();
}

std::pair<RenderResult, bool> rendererCore::Cached(const RenderRequest& req) {
  // Uses the same completed key as Render, and counts as a use for eviction.
  RenderResult hit = cache.get(Complete(req).Key());
  return {hit, hit != nullptr};
}

void rendererCore::next() {
  if (busy || !ready || queue.empty() || (hooks.closed && hooks.closed())) return;
  job j = std::move(queue.front());
  queue.pop_front();
  busy = true;
  running = ++jobs;
  current = std::move(j);
  uint64_t n = running;
  deadline.Stop();
  deadline = after(limits.deadline, [n](rendererCore& c) { c.expire(n); });
  // run takes its own copy of the job, as deliver empties current.
  run(current);
}

void rendererCore::deliver(uint64_t n, RenderResult r, base::Error e) {
  if (!busy || n != running) return;  // a late answer of an ended job
  deadline.Stop();
  // The state is cleared before the callback, which may call Render and so start the next job; the
  // next() below then finds busy set and returns.
  busy = false;
  job j = std::move(current);
  current = {};
  // A result that carries an error text from the page, or kTooLarge, is cached too; failures
  // passed in e are not.
  if (!e) cache.put(j.key, r);
  j.cb(std::move(r), std::move(e));
  next();
}

void rendererCore::expire(uint64_t n) {
  if (!busy || n != running) return;
  // The page stopped answering: end its process (a looping script blocks
  // any reload), fail the job, and resume once the page is loaded again.
  ready = false;
  if (hooks.terminate) hooks.terminate();
  // deliver ends in next(), which starts nothing while ready is false, so queued jobs wait for the
  // reload.
  deliver(n, nullptr, base::Error::New(std::string(kTimedOut)));
  // The terminate hook may already have led to gone() and a new load.
  if (!loading) startLoad();
}

void rendererCore::run(job j) {
  uint64_t n = running;
  auto start = clock.Now();
  std::string script = "await window.nadroReady; return await window.nadroRender(" +
                       base::json::Marshal(j.req).value() + ")";
  std::weak_ptr<rendererCore> w = weak_from_this();
  double scale = j.req.Scale;
  hooks.call(script, [w, n, start, scale](base::Result<std::string> reply) {
    auto self = w.lock();
    // The reply may come after the deadline or during a later job, so the number is compared
    // before any state is used. Holding self keeps the core alive while the caller's callback
    // runs.
    if (!self || !self->busy || n != self->running) return;
    rendererCore& c = *self;
    if (!reply.ok()) return c.deliver(n, nullptr, reply.error());
    renderResult rr;
    if (base::Error e = base::json::Unmarshal(*reply, rr))
      return c.deliver(n, nullptr,
                       base::Error::New("render page: " + e.Message() + " (" + base::Quote(*reply) + ")"));
    auto out = std::make_shared<Rendered>();
    out->Width = rr.width;
    out->Height = rr.height;
    out->Error = rr.error.value_or("");
    out->Box = rr.box;
    out->SVG = rr.svg.value_or("");
    out->JS = c.clock.Now() - start;
    double w = out->Width, h = out->Height;
    if (out->Error.empty() && w > 0 && h > 0) {
      // Bytes of the RGBA image, each side rounded up: 10.5 × 5 points at scale 2 make 21 × 10
      // pixels, or 840 bytes.
      double px = std::ceil(scale * w) * std::ceil(scale * h) * 4;
      if (!(w <= c.limits.maxPoints && h <= c.limits.maxPoints && px <= double(c.limits.maxImageBytes))) {
        out->Error = std::string(kTooLarge);
        out->Box.reset();
        out->SVG.clear();
      }
    }
    // An error from the page or an empty size ends the job here, with a result but no PNG or
    // bitmap.
    if (!out->Error.empty() || !(w > 0 && h > 0)) {
      out->Total = c.clock.Now() - start;
      return c.deliver(n, std::move(out), base::Error());
    }
    // The page is grown to the result's size before the snapshot of that size is asked for.
    c.hooks.grow(w, h);
    auto snapStart = c.clock.Now();
    c.hooks.snapshot(w, h, scale, [w = std::weak_ptr(self), n, start, snapStart, out](
                                      base::Result<std::vector<uint8_t>> png) {
      // The same checks again, as the job may have timed out while the snapshot was taken.
      auto self = w.lock();
      if (!self || !self->busy || n != self->running) return;
      rendererCore& c = *self;
      if (!png.ok()) return c.deliver(n, nullptr, png.error());
      out->Snapshot = c.clock.Now() - snapStart;
      auto decodeStart = c.clock.Now();
      auto bm = ruvo::ui::DecodeBitmap(*png);
      if (!bm.ok()) return c.deliver(n, nullptr, bm.error());
      out->Decode = c.clock.Now() - decodeStart;
      // Moved away after decoding, which still reads the bytes.
      out->PNG = std::make_shared<const std::vector<uint8_t>>(std::move(*png));
      out->Bitmap = std::move(*bm);
      out->Total = c.clock.Now() - start;
      c.deliver(n, out, base::Error());
    });
  });
}

}  // namespace nadro::webview

