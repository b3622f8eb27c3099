// The frame: pixel memory, damage, bands, the worker team and the op
// dispatch of one band.
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <chrono>
#include <array>
#include <functional>
#include <thread>
#include <vector>

#include "ruvo/internal/raster/internal.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ruvo::raster {

// ---- worker team and the process-wide helper threads ----

std::atomic<void (*)(int64_t member)> helperTookShare{nullptr};

// What the helpers of a team's runs touch, kept while any helper holds one
// of its shares.
struct teamCore : std::enable_shared_from_this<teamCore> {
  // The run in one word, so that a part is taken with one compare and swap
  // against the run it belongs to: the next part (bits 0-27), the parts
  // (28-55) and the members (56-59). A helper late to a run finds every
  // part taken, or takes one of the run that follows as the member it is.
  static constexpr int kPartBits = 28;
  static constexpr uint64_t kPartMask = (uint64_t(1) << kPartBits) - 1;
  std::atomic<uint64_t> state{0};
  std::atomic<int64_t> finished{0};  // parts of the run done
  // The run's work; read only with a part of the run taken.
  const std::function<void(int64_t, int64_t)>* work = nullptr;
  std::array<share, 8> shares;
  std::mutex mu;
  std::condition_variable cv;  // the run's last part done
  std::array<bool, 8> held{};  // a member's share is queued or with a helper; guarded by mu

  // Takes and does parts of the current run until none is left, or the
  // run has fewer members than this one's number.
  void take(int64_t member) {
    uint64_t v = state.load(std::memory_order_acquire);
    for (;;) {
      const uint64_t next = v & kPartMask, parts = (v >> kPartBits) & kPartMask, members = v >> (2 * kPartBits);
      if (next >= parts || uint64_t(member) >= members) return;
      if (!state.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
      (*work)(member, int64_t(next));
      if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == int64_t(parts)) {
        std::lock_guard<std::mutex> l(mu);
        cv.notify_all();
      }
      v = state.load(std::memory_order_acquire);
    }
  }
  void release(int64_t member) {
    std::lock_guard<std::mutex> l(mu);
    held[size_t(member)] = false;
  }
};

namespace {

// The pending shares of every team of the process, in order; room for 8,
// held in place so that queueing allocates nothing. Closed when the helpers
// stop: they take what is queued, then find nothing.
class shareQueue {
 public:
  // False when closed (the share is not queued).
  bool push(share* s) {
    std::unique_lock<std::mutex> l(mu_);
    notFull_.wait(l, [&] { return n_ < q_.size() || closed_; });
    if (closed_) return false;
    q_[n_++] = s;
    queued_.store(int32_t(n_), std::memory_order_relaxed);
    // One helper is woken for the first share queued; each helper that
    // takes a share with more behind it wakes others (pop), so a run's
    // caller pays for one wake, not one per member, and goes on to its
    // own parts at once.
    if (n_ == 1) notEmpty_.notify_one();
    return true;
  }
  // Null once closed and empty. A helper looks for the next share for up
  // to kSpin before it sleeps: a frame's passes follow one another within
  // microseconds, and waking a sleeping thread takes tens of them (the
  // first worker would do much of a short pass alone).
  share* pop() {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int i = 0; queued_.load(std::memory_order_relaxed) == 0; i++) {
      if (i % 64 == 63 && std::chrono::steady_clock::now() >= until) break;
#ifdef __SSE2__
      _mm_pause();
#endif
    }
    std::unique_lock<std::mutex> l(mu_);
    notEmpty_.wait(l, [&] { return n_ > 0 || closed_; });
    if (n_ == 0) return nullptr;
    share* s = q_[0];
    std::copy(q_.begin() + 1, q_.begin() + std::ptrdiff_t(n_), q_.begin());
    n_--;
    queued_.store(int32_t(n_), std::memory_order_relaxed);
    // Two more woken for the shares behind this one: the wakes spread as a
    // tree, so the last member of a run is woken within a few steps.
    for (size_t k = 0; k < std::min<size_t>(n_, 2); k++) notEmpty_.notify_one();
    notFull_.notify_one();
    return s;
  }
  // Takes back the shares of a team's core still queued (no helper took
  // them) into out; returns how many.
  int64_t withdraw(const teamCore* c, std::array<share*, 8>& out) {
    std::lock_guard<std::mutex> l(mu_);
    size_t kept = 0;
    int64_t n = 0;
    for (size_t i = 0; i < n_; i++) {
      if (q_[i]->core == c && n < int64_t(out.size()))
        out[size_t(n++)] = q_[i];
      else
        q_[kept++] = q_[i];
    }
    n_ = kept;
    if (n > 0) {
      queued_.store(int32_t(n_), std::memory_order_relaxed);
      notFull_.notify_all();
    }
    return n;
  }
  void close() {
    std::lock_guard<std::mutex> l(mu_);
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable notFull_, notEmpty_;
  std::array<share*, 8> q_{};
  size_t n_ = 0;
  std::atomic<int32_t> queued_{0};  // n_, read without the lock
  bool closed_ = false;
  static constexpr std::chrono::microseconds kSpin{50};
};

shareQueue& queue() {
  static shareQueue* q = new shareQueue;  // outlives the helpers
  return *q;
}

std::atomic<int32_t> hired{0};
std::mutex hiring;

void help() {
  while (share* s = queue().pop()) {
    // The share is this helper's alone until released.
    std::shared_ptr<teamCore> c = std::move(s->keep);
    const int64_t member = s->member;
    if (auto hook = helperTookShare.load(std::memory_order_relaxed)) hook(member);
    c->take(member);
    c->release(member);
  }
}

// The helper threads, shared by every team of the process: stopped and
// joined when the process exits, after they finish the shares queued.
struct helperThreads {
  std::vector<std::jthread> threads;  // guarded by hiring
  ~helperThreads() {
    queue().close();
    for (auto& t : threads) t.join();
  }
};

helperThreads& helpers() {
  static helperThreads h;
  return h;
}

}  // namespace

int64_t processors() {
  static const int64_t n = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
      int c = CPU_COUNT(&set);
      if (c > 0) return int64_t(c);
    }
    return std::max<int64_t>(1, int64_t(std::thread::hardware_concurrency()));
  }();
  return n;
}

int32_t hiredHelpers() { return hired.load(); }

void hire(int64_t n) {
  n = std::min<int64_t>(n, 7);
  if (hired.load() >= n) return;
  std::lock_guard<std::mutex> l(hiring);
  helperThreads& h = helpers();
  while (hired.load() < n) {
    hired.fetch_add(1);
    h.threads.emplace_back(help);
  }
}

team::team() : core_(std::make_shared<teamCore>()) {
  for (size_t m = 0; m < core_->shares.size(); m++) core_->shares[m] = {core_.get(), int64_t(m), nullptr};
}

team::~team() = default;

namespace {
constexpr std::chrono::microseconds kFinishSpin{100};
}  // namespace

void team::run(int64_t workers, int64_t n) {
  if (n <= 0) return;
  teamCore& c = *core_;
  // More parts than the word holds run in turns.
  const int64_t most = int64_t(teamCore::kPartMask);
  if (n > most) {
    auto whole = std::move(work_);
    for (int64_t first = 0; first < n; first += most) {
      work_ = [&whole, first](int64_t m, int64_t p) { whole(m, first + p); };
      run(workers, std::min(most, n - first));
    }
    work_ = std::move(whole);
    return;
  }
  const int64_t k = std::clamp<int64_t>(std::min(n, workers), 1, 8);
  hire(k - 1);
  c.work = &work_;
  c.finished.store(0, std::memory_order_relaxed);
  c.state.store(uint64_t(k) << (2 * teamCore::kPartBits) | uint64_t(n) << teamCore::kPartBits,
                std::memory_order_release);
  // Members whose share a helper late to an earlier run still holds are not
  // offered again: that helper may yet take parts of this run as them.
  std::array<bool, 8> offer{};
  {
    std::lock_guard<std::mutex> l(c.mu);
    for (int64_t m = 1; m < k; m++)
      if (!c.held[size_t(m)]) offer[size_t(m)] = c.held[size_t(m)] = true;
  }
  for (int64_t m = 1; m < k; m++) {
    if (!offer[size_t(m)]) continue;
    share& s = c.shares[size_t(m)];
    s.keep = c.shared_from_this();
    // Without helpers (the process is exiting) the share runs here.
    if (!queue().push(&s)) {
      s.keep.reset();
      c.take(m);
      c.release(m);
    }
  }
  c.take(0);
  // Every part is taken: a share no helper has taken yet (they are all busy,
  // or not yet woken on a loaded machine) is not waited for.
  std::array<share*, 8> back{};
  const int64_t nb = queue().withdraw(&c, back);
  for (int64_t i = 0; i < nb; i++) {
    back[size_t(i)]->keep.reset();
    c.release(back[size_t(i)]->member);
  }
  // The parts still being done are a helper's last band or so: looked for
  // a while before sleeping, since waking this thread again would take
  // longer than most of them.
  const auto until = std::chrono::steady_clock::now() + kFinishSpin;
  for (int i = 0; c.finished.load(std::memory_order_acquire) != n; i++) {
    if (i % 64 == 63 && std::chrono::steady_clock::now() >= until) break;
#ifdef __SSE2__
    _mm_pause();
#endif
  }
  if (c.finished.load(std::memory_order_acquire) == n) return;
  std::unique_lock<std::mutex> l(c.mu);
  c.cv.wait(l, [&] { return c.finished.load(std::memory_order_acquire) == n; });
}

// ---- pixel memory ----

struct pixels {
  uint8_t* b = nullptr;
  size_t n = 0;
  bool mapped = false;
  std::vector<uint8_t> heap;

  ~pixels() { free(); }
  void free() {
    if (mapped && b) munmap(b, n);
    mapped = false;
    b = nullptr;
    n = 0;
    heap = {};
  }
};

namespace {

std::unique_ptr<pixels> allocPixels(size_t n) {
  auto p = std::make_unique<pixels>();
  p->n = n;
  if (n > 0) {
    void* m = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) {
      p->b = static_cast<uint8_t*>(m);
      p->mapped = true;
      return p;
    }
  }
  p->heap.assign(n, 0);
  p->b = p->heap.data();
  return p;
}

}  // namespace

// ---- Renderer ----

Renderer::Renderer() = default;
Renderer::~Renderer() = default;
Renderer::Renderer(Renderer&&) noexcept = default;
Renderer& Renderer::operator=(Renderer&&) noexcept = default;

void Renderer::SetProcessors(int n) {
  procs_ = std::max(n, 0);
  if (d_) d_->procs = procs_;
}

int64_t Renderer::BackdropReads() const { return d_ ? d_->backdropReads : 0; }
int64_t Renderer::ShadowRows() const {
  int64_t n = 0;
  if (d_)
    for (const auto& r : d_->rs) n += r->shadowRows;
  return n;
}

void Renderer::Release() {
  int procs = procs_;
  Image = raster::Image();
  mem_.reset();
  d_.reset();
  diff_ = scene::Differ();
  damage_ = {};
  opsDamage_ = {};
  lent_ = {};
  lentStride_ = 0;
  fresh_ = false;
  opaque_ = false;
  procs_ = procs;
}

void Renderer::DrawInto(std::span<uint8_t> mem, int64_t stride, bool kept) {
  if (mem.empty() && lent_.empty()) return;
  if (mem.data() != lent_.data() || mem.size() != lent_.size() || stride != lentStride_ || !kept) fresh_ = true;
  lent_ = mem;
  lentStride_ = stride;
  // Drawing elsewhere, the renderer's own memory is given back.
  if (!mem.empty()) mem_.reset();
}

void Renderer::Invalidate() { diff_.Invalidate(); }

void Renderer::resize(int64_t w, int64_t h) {
  w = std::max<int64_t>(w, 0);
  h = std::max<int64_t>(h, 0);
  if (!lent_.empty()) {
    if (lentStride_ > 0 && lentStride_ >= 4 * w && lentStride_ <= int64_t(lent_.size()) && size_t(h) <= lent_.size() / size_t(lentStride_)) {
      Image.View(w, h, lentStride_, lent_.first(size_t(lentStride_) * size_t(h)));
      return;
    }
    // Too small: this frame goes into the renderer's own memory, and the
    // next into the lent memory is drawn whole.
    lent_ = {};
    lentStride_ = 0;
  }
  size_t need = size_t(w) * size_t(h) * 4;
  if (!mem_ || mem_->n < need) {
    if (mem_) mem_->free();
    mem_ = allocPixels(need);
  }
  Image.View(w, h, 4 * w, std::span<uint8_t>(mem_->b, need));
}

bool Renderer::whole(const scene::Scene& s) {
  diff_.Reach = 1;
  auto [d, ok] = diff_.Diff(s);
  d_->holdBackdrops(s, ok ? diff_.Unchanged() : 0, ok ? &diff_ : nullptr);
  if (!ok) return true;
  // The damage list keeps its storage from frame to frame.
  damage_.reserve(scene::Differ::MaxRects);
  damage_.assign(d.begin(), d.end());
  opsDamage_.reserve(scene::Differ::MaxRects);
  opsDamage_.assign(d.begin(), d.end());
  using Copy = scene::Differ::Copy;
  damage_ = diff_.AddBackdrops(
      s, std::move(damage_),
      [this](size_t i) {
        const drawer::keptBackdrop* k = d_->keptOf(int64_t(i));
        return !k ? Copy::None : k->moved ? Copy::Stale : Copy::Kept;
      },
      [this](size_t i, const IntRect& t) {
        if (drawer::keptBackdrop* k = d_->keptOf(int64_t(i))) k->stale.push_back(t);
      });
  int64_t sum = 0;
  for (const IntRect& r : damage_)
    if (!r.Empty()) sum += r.Dx() * r.Dy();
  return 2 * sum >= s.Width * s.Height;
}

const std::vector<IntRect>& Renderer::Render(const scene::Scene& s) {
  drawCanvases(s);
  if (!d_) {
    d_ = std::make_unique<drawer>();
    d_->procs = procs_;
    d_->keepBackdrops = true;
    d_->checkAlpha = true;
  }
  d_->clearSeeThrough();
  bool all = whole(s) || fresh_ || s.Width != Image.W || s.Height != Image.H;
  if (all) {
    resize(s.Width, s.Height);
    fresh_ = false;
    damage_.assign(1, IntRect::Of(0, 0, std::max<int64_t>(s.Width, 0), std::max<int64_t>(s.Height, 0)));
    // A whole frame reads a stale copy again at once.
    for (size_t k = d_->keptBackdrops.size(); k-- > 0;)
      if (!d_->keptBackdrops[k].stale.empty()) d_->dropBackdrop(d_->keptBackdrops[k].op);
  }
  // A rectangle damaged only for where mended copies may show is drawn
  // where a texel they read changed, and no more (given back so).
  size_t drawn = 0;
  for (size_t k = 0; k < damage_.size(); k++) {
    const IntRect r = all ? damage_[k] : d_->changedPart(s, damage_[k], opsDamage_, diff_.Bounds());
    if (!all && r.Empty()) continue;
    d_->draw(Image, s, r, diff_.Bounds());
    damage_[drawn++] = r;
  }
  damage_.resize(drawn);
  // A copy with texels left stale (beneath no pixel of its op drawn) is
  // not drawn from again.
  for (size_t k = d_->keptBackdrops.size(); k-- > 0;)
    if (!d_->keptBackdrops[k].stale.empty()) d_->dropBackdrop(d_->keptBackdrops[k].op);
  diff_.Remember(s);
  opaque_ = !d_->seeThrough();
  return damage_;
}

bool Renderer::Opaque() const { return opaque_; }

void Render(Image& img, const scene::Scene& s) {
  drawCanvases(s);
  drawer d;
  scene::Differ diff;
  diff.Reach = 1;
  diff.Diff(s);
  d.draw(img, s, IntRect::Of(0, 0, img.W, img.H), diff.Bounds());
}

// ---- canvases ----

void drawCanvases(const scene::Scene& s) {
  s.EachCanvas([](const std::shared_ptr<scene::Image>& img) {
    size_t n = size_t(std::max(img->W, 0)) * size_t(std::max(img->H, 0)) * 4;
    if (img->PixVersion == img->Version() && img->Pix.size() == n) return;
    std::shared_ptr<scene::Scene> sc = img->Scene;
    sc->Width = img->W;
    sc->Height = img->H;
    Image tmp;
    tmp.Resize(img->W, img->H);
    drawer d;
    scene::Differ diff;
    diff.Reach = 1;
    diff.Diff(*sc);
    d.draw(tmp, *sc, IntRect::Of(0, 0, tmp.W, tmp.H), diff.Bounds());
    if (img->Pix.size() != n) img->Pix = std::vector<uint8_t>(n);
    // B, G, R, A to R, G, B, A a pixel at a time, as words: the first and
    // third bytes trade places.
    const size_t m = std::min(n, tmp.Pix.size()) / 4;
    const uint8_t* from = tmp.Pix.data();
    uint8_t* to = img->Pix.data();
    for (size_t i = 0; i < m; i++) {
      uint32_t w;
      std::memcpy(&w, from + 4 * i, 4);
      w = (w & 0xff00ff00u) | ((w >> 16) & 0xffu) | ((w & 0xffu) << 16);
      std::memcpy(to + 4 * i, &w, 4);
    }
    img->PixVersion = img->Version();
  });
}

// ---- drawer ----

void restorePixels(const scene::Scene& s, const IntRect& area, std::span<const IntRect> bounds) {
  for (size_t i = 0; i < s.Ops.size() && i < bounds.size(); i++) {
    const Op& op = s.Ops[i];
    if (op.Kind != scene::KindImage || !op.Image) continue;
    scene::Image& img = *op.Image;
    if (!img.Pix.empty() || !img.Restore || !bounds[i].Overlaps(area)) continue;
    img.Pix = img.Restore();
  }
}

scene::EffectPixels* drawer::pixels(const std::shared_ptr<const scene::Effect>& e) {
  if (!e || !e->Pixels) return nullptr;
  auto it = fx.find(e);
  if (it != fx.end()) return it->second.get();
  std::unique_ptr<scene::EffectPixels> p = e->Pixels();
  scene::EffectPixels* raw = p.get();
  if (raw) fx.emplace(e, std::move(p));
  return raw;
}

namespace {

// What effect() and draw take from an effect op and its effect.
bool sameEffectOp(const Op& a, const Op& b) {
  return a.Kind == b.Kind && a.Rect == b.Rect && a.Transform == b.Transform && a.Radii == b.Radii &&
         a.Continuous == b.Continuous && a.Opacity == b.Opacity;
}
bool sameEffect(const scene::EffectOp& a, const scene::EffectOp& b) {
  return a.Effect == b.Effect && a.Blur == b.Blur && a.Params == b.Params && a.Origin == b.Origin;
}

IntRect unite(const IntRect& a, const IntRect& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return IntRect::Of(std::min(a.Min.X, b.Min.X), std::min(a.Min.Y, b.Min.Y), std::max(a.Max.X, b.Max.X),
                     std::max(a.Max.Y, b.Max.Y));
}

// The bytes of r (inside img), row after row.
void savePixels(const Image& img, const IntRect& r, std::vector<uint8_t>& buf) {
  size_t row = size_t(r.Dx()) * 4;
  buf.resize(row * size_t(r.Dy()));
  for (int64_t y = r.Min.Y; y < r.Max.Y; y++)
    std::memcpy(buf.data() + size_t(y - r.Min.Y) * row, img.Pix.data() + y * img.Stride + 4 * r.Min.X, row);
}
bool samePixels(const Image& img, const IntRect& r, const std::vector<uint8_t>& buf) {
  size_t row = size_t(r.Dx()) * 4;
  if (buf.size() != row * size_t(r.Dy())) return false;
  for (int64_t y = r.Min.Y; y < r.Max.Y; y++)
    if (std::memcmp(buf.data() + size_t(y - r.Min.Y) * row, img.Pix.data() + y * img.Stride + 4 * r.Min.X, row) != 0)
      return false;
  return true;
}
void putPixels(Image& img, const IntRect& r, const std::vector<uint8_t>& buf) {
  size_t row = size_t(r.Dx()) * 4;
  for (int64_t y = r.Min.Y; y < r.Max.Y; y++)
    std::memcpy(img.Pix.data() + y * img.Stride + 4 * r.Min.X, buf.data() + size_t(y - r.Min.Y) * row, row);
}

}  // namespace

namespace {

// The AND of every alpha byte of n pixels at p (255 when n is 0): 64 bytes
// at a time in four chains, built as RUVO_SPAN_CLONES says (a band just
// drawn is looked at whole while it is still in cache).
#pragma GCC diagnostic ignored "-Wpsabi"
typedef uint32_t v16u32 __attribute__((vector_size(64)));
[[gnu::always_inline]] inline v16u32 load(const uint8_t* q) {
  v16u32 v;
  std::memcpy(&v, q, sizeof v);
  return v;
}
RUVO_SPAN_CLONES uint32_t alphaAnd(const uint8_t* p, size_t n) {
  v16u32 a0 = v16u32{} - 1, a1 = a0, a2 = a0, a3 = a0;
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    a0 &= load(p + 4 * i);
    a1 &= load(p + 4 * i + 64);
    a2 &= load(p + 4 * i + 128);
    a3 &= load(p + 4 * i + 192);
  }
  for (; i + 16 <= n; i += 16) a0 &= load(p + 4 * i);
  a0 &= a1 & a2 & a3;
  uint32_t all = 0xffffffffu;
  for (int k = 0; k < 16; k++) all &= a0[k];
  for (; i < n; i++) {
    uint32_t v;
    std::memcpy(&v, p + 4 * i, 4);
    all &= v;
  }
  return all >> 24;
}

}  // namespace

bool opaqueArea(const Image& img, const IntRect& r) {
  const IntRect a = r.Intersect(IntRect::Of(0, 0, img.W, img.H));
  if (a.Empty()) return true;
  // Rows that lie one after another (the whole width) are looked at as one.
  const bool whole = img.Stride == 4 * img.W && a.Min.X == 0 && a.Max.X == img.W;
  const int64_t rows = whole ? 1 : a.Dy();
  const size_t n = size_t(a.Dx()) * size_t(whole ? a.Dy() : 1);
  for (int64_t y = 0; y < rows; y++)
    if (alphaAnd(img.Pix.data() + (a.Min.Y + y) * img.Stride + 4 * a.Min.X, n) != 255) return false;
  return true;
}

void drawer::clearSeeThrough() {
  memoSeeThrough = false;
  for (auto& r : rs) r->seeThrough = false;
}

bool drawer::seeThrough() const {
  return memoSeeThrough || std::any_of(rs.begin(), rs.end(), [](const auto& r) { return r->seeThrough; });
}

int64_t drawer::memoRun(const scene::Scene& s, const IntRect& area, std::span<const IntRect> bounds,
                        int64_t i) const {
  int64_t j = i;
  for (; j < int64_t(s.Ops.size()); j++) {
    const Op& op = s.Ops[size_t(j)];
    if (op.Kind != scene::KindEffect || op.Transform.Set) break;
    if (op.Start < 0 || size_t(op.Start) >= s.Effects.size()) break;
    if (size_t(j) >= bounds.size() || !bounds[size_t(j)].Overlaps(area)) break;
    const scene::EffectOp& e = s.Effects[size_t(op.Start)];
    if (!e.Effect || !e.Effect->Backdrop || e.Masked() || !e.Uniforms.Empty() || !e.WideUniforms.Empty()) break;
    if (std::any_of(e.Images.begin(), e.Images.end(), [](const auto& im) { return im != nullptr; })) break;
  }
  return j;
}

void drawer::draw(Image& dst, const scene::Scene& scene, const IntRect& r,
                  std::span<const IntRect> bounds) {
  const scene::Scene& s = fold.Fold(scene);
  IntRect area = r.Intersect(IntRect::Of(0, 0, dst.W, dst.H));
  restorePixels(s, area, bounds);
  blurred = blurImages(s, area, bounds);
  draws++;
  shadows.draw = draws;
  matchImages(s, area, bounds);
  int64_t from = 0;
  scene::EffectPixels* px = nullptr;
  const scene::BackdropImage* b = nullptr;
  int64_t n = int64_t(s.Ops.size());
  // Reads the backdrop of effect op i and begins it: the next drawOps from
  // i draws it.
  auto begin = [&](int64_t i, scene::EffectPixels* ev) {
    const Op& op = s.Ops[size_t(i)];
    const scene::EffectOp& e = s.Effects[size_t(op.Start)];
    b = nullptr;
    if (e.Effect->Backdrop && (b = keptBackdropOf(i)) == nullptr) {
      Rect rr = op.Transform.Bounds(op.Rect);
      scene::Backdrop bk = s.EffectBackdrop(e, dst.W, dst.H, rr);
      // Where every pixel it reads is drawn for this frame, it is read
      // straight into a kept copy; a local one keeps the averaged texels
      // too.
      const bool local = e.Effect->SamplesInPlace && !op.Transform.Set && !e.Masked();
      keptBackdrop* k = keepBackdrops && bk.Area.In(area) ? keepBackdrop(s, i, dst, bk, local) : nullptr;
      bd.procs = procs;
      bd.read(dst, bk.Area, bk.Down, bk.Radius, bk.Sigma, k ? &k->img.Pix : nullptr);
      backdropReads++;
      if (k && k->local) {
        rb.procs = procs;
        rb.read(dst, bk.Area, bk.Down, 0, 0, &k->avg);
      }
      scene::BackdropImage& img = k ? k->img : bd.img;
      if (k) {
        static_cast<scene::Backdrop&>(k->img) = bd.img;
        k->img.W = bd.img.W, k->img.H = bd.img.H;
      }
      img.Transform = op.Transform;
      b = &img;
    }
    Rect er = op.Rect;
    if (e.Masked()) er.X = e.Origin[0], er.Y = e.Origin[1];
    ev->Begin(e, s.Words, er, scene::FitRadii(op.Rect, op.Radii));
    px = ev;
    from = i;
  };
  int depth = 0;  // clips open
  for (int64_t i = 0; i < n; i++) {
    const Op& op = s.Ops[size_t(i)];
    if (op.Kind == scene::KindPushClip) depth++;
    if (op.Kind == scene::KindPopClip) depth = std::max(depth - 1, 0);
    if (op.Kind != scene::KindEffect) continue;
    if (op.Start < 0 || size_t(op.Start) >= s.Effects.size()) continue;
    // A kept copy stale where the pixels beneath changed in this area is
    // mended from them, drawn up to here, whether or not the op shows here.
    if (keptBackdrop* k = keptOf(i); k && !k->stale.empty()) {
      const bool here = std::any_of(k->stale.begin(), k->stale.end(),
                                    [&](const IntRect& t) { return k->img.BlocksOf(t).In(area); });
      if (here) {
        drawOps(dst, s, area, bounds, from, i, px, b);
        px = nullptr, b = nullptr, from = i;
        refreshBackdrop(dst, *k, area);
      }
    }
    if (size_t(i) >= bounds.size() || !bounds[size_t(i)].Overlaps(area)) continue;
    const scene::EffectOp& e = s.Effects[size_t(op.Start)];
    scene::EffectPixels* ev = pixels(e.Effect);
    if (!ev) continue;
    drawOps(dst, s, area, bounds, from, i, px, b);
    int64_t j = depth == 0 ? memoRun(s, area, bounds, i) : i;
    // A run with a kept backdrop draws from it; one unchanged since last
    // frame without a kept copy yet is drawn to keep one.
    for (int64_t k = i; keepBackdrops && k < j; k++)
      if (keptBackdropOf(k) || k < unchangedOps) j = i;
    // Draws the run alone, each effect op by itself.
    auto drawRun = [&] {
      for (int64_t k = i; k < j; k++) {
        scene::EffectPixels* v = pixels(s.Effects[size_t(s.Ops[size_t(k)].Start)].Effect);
        if (!v) continue;
        begin(k, v);
        drawOps(dst, s, area, bounds, k, k + 1, px, b);
      }
    };
    if (j > i && memo(dst, s, area, bounds, i, j, drawRun)) {
      px = nullptr, b = nullptr, from = j;
      i = j - 1;
      continue;
    }
    begin(i, ev);
  }
  drawOps(dst, s, area, bounds, from, n, px, b);
  blurred.clear();
  imageUses.clear();
  for (auto& w : rs) w->blurred = nullptr, w->imageMemos = nullptr;
  std::erase_if(memos, [&](const effectMemo& m) { return m.used + kMemoDraws < draws; });
  // A picture long out of sight (its image often gone, so that the memo
  // could never be met again) gives its memo's bytes back.
  std::erase_if(images, [&](const std::unique_ptr<imageMemo>& m) { return m->used + kMemoDraws < draws; });
}

void drawer::matchImages(const scene::Scene& s, const IntRect& area, std::span<const IntRect> bounds) {
  imageUses.clear();
  std::vector<sampleTap> rows;
  auto sameTaps = [](const std::vector<sampleTap>& a, const std::vector<sampleTap>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const sampleTap& p, const sampleTap& q) {
             return p.a == q.a && p.b == q.b && p.t == q.t;
           });
  };
  // The kept taps of an op's columns, or a place to find them in (one this
  // draw has not used); null when every place is taken.
  imageCols.reserve(kColumnTaps);  // the taps of this draw stay where they are
  auto columnsOf = [&](const Op& op) -> columnTaps* {
    const std::array<uint32_t, 4> bits = {std::bit_cast<uint32_t>(op.Src.X), std::bit_cast<uint32_t>(op.Src.W),
                                          std::bit_cast<uint32_t>(op.Rect.X), std::bit_cast<uint32_t>(op.Rect.W)};
    columnTaps* spare = nullptr;
    for (columnTaps& c : imageCols) {
      if (c.bits == bits && c.width == op.Image->W && c.pixelated == op.Pixelated && !c.taps.empty()) {
        c.used = draws;
        columnTapsKept++;
        return &c;
      }
      if (c.used != draws && (!spare || c.used < spare->used)) spare = &c;
    }
    if (!spare) {
      if (imageCols.size() >= kColumnTaps) return nullptr;
      spare = &imageCols.emplace_back();
    }
    spare->bits = bits, spare->width = op.Image->W, spare->pixelated = op.Pixelated;
    spare->used = draws;
    spare->taps.clear();
    const int64_t x0 = scene::FloorInt(op.Rect.X), x1 = scene::CeilInt(double(op.Rect.X) + op.Rect.W);
    for (int64_t x = x0; x < x1; x++) spare->taps.push_back(imageColumnTap(op, x));
    return spare;
  };
  for (size_t i = 0; i < s.Ops.size() && i < bounds.size(); i++) {
    const Op& op = s.Ops[i];
    if (op.Kind != scene::KindImage || op.Transform.Set || op.Blur > 0 || !packedImageOp(op)) continue;
    if (!bounds[i].Overlaps(area)) continue;
    int64_t x0 = scene::FloorInt(op.Rect.X), x1 = scene::CeilInt(double(op.Rect.X) + op.Rect.W);
    int64_t y0 = scene::FloorInt(op.Rect.Y), y1 = scene::CeilInt(double(op.Rect.Y) + op.Rect.H);
    if (x1 <= x0 || y1 <= y0 || (x1 - x0) > kImagePixels / (y1 - y0)) continue;
    const columnTaps* taps = columnsOf(op);
    if (!taps) continue;
    const std::vector<sampleTap>& cols = taps->taps;
    rows.clear();
    for (int64_t y = y0; y < y1; y++) rows.push_back(imageRowTap(op, y));
    if (imageUses.empty()) imageUses.resize(s.Ops.size());
    imageUses[i] = {nullptr, x0, y0, cols.data(), int64_t(cols.size())};
    const scene::Image& img = *op.Image;
    auto fits = [&](const std::unique_ptr<imageMemo>& m) {
      return m->used != draws && m->id == img.ID() && m->version == img.Version() && m->w == img.W &&
             m->h == img.H && m->grayscale == op.Grayscale && m->tint == op.Color && sameTaps(m->rows, rows) &&
             sameTaps(m->cols, cols);
    };
    auto it = std::find_if(images.begin(), images.end(), fits);
    // Room for `need` more bytes: the memos used longest ago go first,
    // never one this draw uses.
    auto room = [&](size_t need) {
      size_t kept = 0;
      for (const auto& k : images) kept += k->bytes();
      std::sort(images.begin(), images.end(), [](const auto& a, const auto& b) { return a->used > b->used; });
      while (!images.empty() && kept + need > kImageBytes && images.back()->used != draws) {
        kept -= images.back()->bytes();
        images.pop_back();
      }
      return kept + need <= kImageBytes;
    };
    if (it == images.end()) {
      // A picture seen first keeps only its taps: pixels are kept from
      // the second time on, so that a picture whose place moves by parts
      // of a pixel every frame (taps never the same) costs no pixel memory.
      if (!room((cols.size() + rows.size()) * sizeof(sampleTap))) continue;
      // Of the memos that hold only taps, at most kTapsOnly are kept (room
      // sorted them by last use): a picture moving by parts of a pixel
      // leaves one behind each frame, and each would be compared again.
      size_t tapsOnly = 0;
      for (auto k = images.begin(); k != images.end();) {
        if (!(*k)->out.empty() || ++tapsOnly < kTapsOnly) {
          ++k;
          continue;
        }
        k = images.erase(k);
      }
      auto fresh = std::make_unique<imageMemo>();
      fresh->id = img.ID(), fresh->version = img.Version(), fresh->w = img.W, fresh->h = img.H;
      fresh->grayscale = op.Grayscale, fresh->tint = op.Color;
      fresh->cols = cols, fresh->rows = rows;
      fresh->used = draws;
      images.push_back(std::move(fresh));
      continue;
    }
    imageMemo* m = it->get();
    m->used = draws;
    imageMemoHits++;
    if (m->out.empty()) {
      if (!room(cols.size() * rows.size() * 5)) continue;
      m->out.assign(cols.size() * rows.size(), 0);
      m->known.assign(cols.size() * rows.size(), 0);
    }
    imageUses[i].m = m;
  }
}

bool drawer::memo(Image& dst, const scene::Scene& s, const IntRect& area, std::span<const IntRect> bounds,
                  int64_t i, int64_t j, const std::function<void()>& drawRun) {
  // What the run reads (its backdrops and the pixels it blends onto) and
  // what it writes.
  IntRect read, wrote;
  bks.clear();
  for (int64_t k = i; k < j; k++) {
    const Op& op = s.Ops[size_t(k)];
    wrote = unite(wrote, bounds[size_t(k)].Intersect(area));
    bks.push_back(s.EffectBackdrop(s.Effects[size_t(op.Start)], dst.W, dst.H, op.Rect));
    read = unite(read, bks.back().Area);
  }
  read = unite(read, wrote).Intersect(IntRect::Of(0, 0, dst.W, dst.H));
  if (wrote.Empty() || size_t(read.Dx() * read.Dy() + wrote.Dx() * wrote.Dy()) * 4 > kMemoBytes) return false;
  auto same = [&](const effectMemo& m) {
    if (m.area != area || m.read != read || m.wrote != wrote || m.w != dst.W || m.h != dst.H ||
        m.ops.size() != size_t(j - i) || m.backdrops != bks)
      return false;
    for (int64_t k = i; k < j; k++) {
      const Op& op = s.Ops[size_t(k)];
      if (!sameEffectOp(m.ops[size_t(k - i)], op) || !sameEffect(m.effects[size_t(k - i)], s.Effects[size_t(op.Start)]))
        return false;
    }
    return true;
  };
  auto it = std::find_if(memos.begin(), memos.end(), same);
  if (it != memos.end() && it->valid && samePixels(dst, read, it->in)) {
    putPixels(dst, wrote, it->out);
    if (checkAlpha && !memoSeeThrough) memoSeeThrough = !opaqueArea(dst, wrote);
    it->backoff = 0;
    it->used = draws;
    memoHits++;
    return true;
  }
  bool keep = true;
  if (it == memos.end()) {
    // Room for this run's pixels: the memos used longest ago go first.
    size_t need = size_t(read.Dx() * read.Dy() + wrote.Dx() * wrote.Dy()) * 4, kept = 0;
    for (const effectMemo& m : memos) kept += m.in.size() + m.out.size();
    std::sort(memos.begin(), memos.end(), [](auto& a, auto& b) { return a.used > b.used; });
    while (!memos.empty() && (memos.size() >= kMemos || kept + need > kMemoBytes)) {
      kept -= memos.back().in.size() + memos.back().out.size();
      memos.pop_back();
    }
    it = memos.emplace(memos.end());
    it->area = area, it->read = read, it->wrote = wrote, it->w = dst.W, it->h = dst.H;
    it->ops.clear(), it->effects.clear();
    it->backdrops = bks;
    for (int64_t k = i; k < j; k++) {
      it->ops.push_back(s.Ops[size_t(k)]);
      it->effects.push_back(s.Effects[size_t(s.Ops[size_t(k)].Start)]);
    }
    it->valid = false, it->skip = 0, it->backoff = 0;
  } else if (it->valid) {
    // The pixels beneath changed.
    it->valid = false;
    it->backoff = std::min(std::max(1, 2 * it->backoff), 16);
    it->skip = it->backoff;
    keep = false;
  } else if (it->skip > 0) {
    it->skip--;
    keep = false;
  }
  it->used = draws;
  if (keep) savePixels(dst, read, it->in);
  drawRun();
  if (keep) {
    savePixels(dst, wrote, it->out);
    it->valid = true;
  }
  return true;
}

void drawer::drawOps(Image& dst, const scene::Scene& s, const IntRect& whole,
                     std::span<const IntRect> bounds, int64_t from, int64_t to,
                     const scene::EffectPixels* px, const scene::BackdropImage* b) {
  if (to <= from && from > 0) return;
  // A pass after an effect draws only ops [from, to): the bands are laid
  // over what their bounds reach, not over the whole area (elsewhere a band
  // would only open and close the clips). From op 0 on, the clear reaches
  // every pixel.
  IntRect area = whole;
  if (from > 0) {
    IntRect reach;
    for (int64_t i = from; i < to && size_t(i) < bounds.size() && size_t(i) < s.Ops.size(); i++) {
      const uint8_t k = s.Ops[size_t(i)].Kind;
      if (k == scene::KindPushClip || k == scene::KindPopClip) continue;
      reach = unite(reach, bounds[size_t(i)].Intersect(whole));
    }
    if (reach.Empty()) return;
    area = reach;
  }
  int64_t rows = px ? 16 : 64;
  int64_t h = std::max<int64_t>(area.Dy(), 0), w = std::max<int64_t>(area.Dx(), 0);
  int64_t nb = (h + rows - 1) / rows;
  int64_t n = std::min(procCount(), (w * h) / 131072);
  n = std::min(n, nb);
  n = std::min<int64_t>(n, 8);
  int64_t workers = std::max<int64_t>(n, 1);
  while (int64_t(rs.size()) < workers) rs.push_back(std::make_unique<renderer>());
  for (auto& r : rs) {
    r->blurred = blurred.empty() ? nullptr : &blurred;
    r->imageMemos = imageUses.empty() ? nullptr : &imageUses;
    r->restoreInPlace = false;
    r->shadows = keepBackdrops ? &shadows : nullptr;
    r->checkAlpha = checkAlpha;
    r->cull = cull;
  }
  lastWorkers = workers;
  if (workers == 1) {
    lastBands = 1;
    if (px) effectBands = 1;
    if (px || b) {
      rs[0]->render(&dst, &s, area, bounds, from, to, px, b);
      return;
    }
    // One worker still draws in strips, each kept in cache while every op
    // reaches it, instead of passing over the whole area once per op.
    int64_t strip = std::max<int64_t>(8, stripBytes / std::max<int64_t>(w * 4, 1));
    for (int64_t y = area.Min.Y; y < area.Max.Y; y += strip)
      rs[0]->render(&dst, &s, IntRect::Of(area.Min.X, y, area.Max.X, std::min(area.Max.Y, y + strip)), bounds,
                    from, to, px, b);
    return;
  }
  lastBands = nb;
  if (px) effectBands = nb;
  job = {&dst, &s, area, bounds, from, to, rows, px, b};
  if (!bandsSet) {
    bands.work_ = [this](int64_t member, int64_t k) { band(member, k); };
    bandsSet = true;
  }
  bands.run(workers, nb);
  job = {};
}

void drawer::band(int64_t member, int64_t k) {
  int64_t y0 = job.area.Min.Y + k * job.rows;
  int64_t y1 = std::min(job.area.Max.Y, y0 + job.rows);
  rs[size_t(member)]->render(job.dst, job.s, IntRect::Of(job.area.Min.X, y0, job.area.Max.X, y1),
                             job.bounds, job.from, job.to, job.px, job.b);
}

// ---- one band ----

void renderer::clear(scene::Color c) {
  if (area.Empty()) return;
  float a = float(c.A) / 255.0f;
  const uint8_t px[4] = {q(float(c.B) / 255.0f * a), q(float(c.G) / 255.0f * a),
                         q(float(c.R) / 255.0f * a), q(a)};
  uint8_t* first = pixel(area.Min.X, area.Min.Y);
  size_t n = size_t(area.Dx()) * 4;
  for (size_t i = 0; i < n; i += 4) std::memcpy(first + i, px, 4);
  for (int64_t y = area.Min.Y + 1; y < area.Max.Y; y++)
    std::memcpy(pixel(area.Min.X, y), first, n);
}

int64_t renderer::lastCover(std::span<const IntRect> bounds, int64_t to) {
  int64_t last = -1;
  for (int64_t i = 0; i < to && size_t(i) < bounds.size(); i++) {
    const Op& op = s->Ops[size_t(i)];
    if (op.Kind == scene::KindPushClip || op.Kind == scene::KindPopClip) break;
    if (bounds[size_t(i)].Empty() || !bounds[size_t(i)].Overlaps(area)) continue;
    // A plain rectangle of one opaque colour over the whole band writes its
    // colour into every pixel, whatever was there.
    if (op.Kind != scene::KindFill || op.Transform.Set || op.Dashed) continue;
    if (!(op.Rect.X <= float(area.Min.X) && op.Rect.Y <= float(area.Min.Y) &&
          op.Rect.X + op.Rect.W >= float(area.Max.X) && op.Rect.Y + op.Rect.H >= float(area.Max.Y)))
      continue;
    auto fitted = scene::FitRadii(op.Rect, op.Radii);
    if (fitted[0] != 0 || fitted[1] != 0 || fitted[2] != 0 || fitted[3] != 0) continue;
    if (op.BorderColor.A != 0 && (op.Border[0] > 0 || op.Border[1] > 0 || op.Border[2] > 0 || op.Border[3] > 0))
      continue;
    painters ps = borderPainter(op, stops(), op.Opacity == 0 ? 1.0f : op.Opacity);
    if (ps.fill.paint == scene::PaintSolid && !ps.hasBorder && ps.fill.c1[3] == 1) last = i;
  }
  return last;
}

void renderer::findOccluders(std::span<const IntRect> bounds, int64_t from, int64_t cover, int64_t to) {
  nOccluders = 0;
  coverClips.clear();
  coverRows.clear();
  if (!cull) return;
  const size_t bandRows = size_t(std::max<int64_t>(area.Dy(), 0));
  for (int64_t i = 0; i < to && size_t(i) < bounds.size(); i++) {
    const Op& op = s->Ops[size_t(i)];
    if (op.Kind == scene::KindPushClip) {
      coverClips.push_back({i, -1, 0});
      continue;
    }
    if (op.Kind == scene::KindPopClip) {
      if (!coverClips.empty()) {
        if (coverClips.back().solid > 0) coverRows.resize(coverClips.back().rows);
        coverClips.pop_back();
      }
      continue;
    }
    // Ops that render() draws, as fill() draws them: a plain fill without a
    // border, whose interior span of each row gets its colour at alpha 1.
    if (i < from || i <= cover || op.Kind != scene::KindFill || op.Transform.Set || op.Dashed) continue;
    if (bounds[size_t(i)].Empty() || !bounds[size_t(i)].Overlaps(area)) continue;
    if (!(op.Rect.W > 0) || !(op.Rect.H > 0)) continue;
    if (op.BorderColor.A != 0 && (op.Border[0] > 0 || op.Border[1] > 0 || op.Border[2] > 0 || op.Border[3] > 0))
      continue;
    painters ps = borderPainter(op, stops(), op.Opacity == 0 ? 1.0f : op.Opacity);
    if (ps.fill.paint != scene::PaintSolid || ps.hasBorder || !(ps.fill.c1[3] == 1)) continue;
    // The clips' shapes as pushClip makes them: fill() replaces only the
    // columns that clipSolid finds covered wholly by every one, and none
    // under a turned or masked clip.
    bool solid = true;
    for (size_t k = 0; k < coverClips.size() && solid; k++) {
      coverClip& c = coverClips[k];
      if (c.solid < 0) {
        scene::ClipShape cs = scene::ClipShapeOf(s->Ops[size_t(c.op)], stops());
        c.solid = !cs.Transform.Set && !cs.Masks();
        if (c.solid) {
          shape sh = newShape(cs.Rect, scene::Corners(scene::FitRadii(cs.Rect, cs.Radii), cs.Continuous));
          corners.attach(sh);
          c.rows = coverRows.size();
          coverRows.resize(c.rows + bandRows);
          std::pair<int64_t, int64_t>* rows = coverRows.data() + c.rows;
          solidSpans(sh, area.Min.Y, area.Max.Y, rows);
          if (k > 0) {
            const std::pair<int64_t, int64_t>* outer = coverRows.data() + coverClips[k - 1].rows;
            for (size_t j = 0; j < bandRows; j++)
              rows[j] = {std::max(rows[j].first, outer[j].first), std::min(rows[j].second, outer[j].second)};
          }
        }
      }
      solid = c.solid > 0;
    }
    if (!solid) continue;
    // The columns every open clip covers wholly, per row of the band.
    const std::pair<int64_t, int64_t>* clipRows = coverClips.empty() ? nullptr : coverRows.data() + coverClips.back().rows;
    // The corners' insets come from the memo the fill itself reads.
    shape sh = opShape(op);
    corners.attach(sh);
    int64_t c0 = std::max(x0, scene::FloorInt(double(op.Rect.X)));
    int64_t c1 = std::min(x1, scene::CeilInt(double(op.Rect.X) + double(op.Rect.W)));
    int64_t r0 = std::max(y0, scene::FloorInt(double(op.Rect.Y)));
    int64_t r1 = std::min(y1, scene::CeilInt(double(op.Rect.Y) + double(op.Rect.H)));
    if (c0 >= c1 || r0 >= r1) continue;
    if (nOccluders == occluders.size()) occluders.emplace_back();
    occluder& o = occluders[nOccluders++];
    o.op = i;
    o.r0 = r0, o.r1 = r1;
    o.c0 = c1, o.c1 = c0;
    // Room for the band's rows, so that a slot taken by a taller fill in a
    // later frame allocates nothing.
    o.rows.reserve(size_t(area.Dy()));
    o.rows.resize(size_t(r1 - r0));
    solidSpans(sh, r0, r1, o.rows.data());
    for (int64_t y = r0; y < r1; y++) {
      auto [so, eo] = o.rows[size_t(y - r0)];
      o.rows[size_t(y - r0)] = {0, 0};
      so = std::max(so, c0), eo = std::min(eo, c1);
      if (clipRows) {
        auto [a, b] = clipRows[y - area.Min.Y];
        so = std::max(so, a), eo = std::min(eo, b);
      }
      if (so < eo) o.rows[size_t(y - r0)] = {so, eo}, o.c0 = std::min(o.c0, so), o.c1 = std::max(o.c1, eo);
    }
    if (o.c0 >= o.c1) nOccluders--;
  }
}

void renderer::laterOccluders(int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
  later.clear();
  auto first = std::partition_point(occluders.begin(), occluders.begin() + int64_t(nOccluders),
                                    [&](const occluder& o) { return o.op <= opNow; });
  for (size_t k = size_t(first - occluders.begin()); k < nOccluders; k++) {
    const occluder& o = occluders[k];
    if (o.r0 < r1 && r0 < o.r1 && o.c0 < c1 && c0 < o.c1) later.push_back(uint32_t(k));
  }
}

void renderer::blendUncovered(int64_t y, int64_t lo, int64_t hi, float cov, const Vec4& c) {
  uint8_t* row = dst->Pix.data() + y * dst->Stride;
  // The covers of the row that meet [lo, hi), left to right; the pieces
  // between them are blended.
  covers.clear();
  for (uint32_t k : later) {
    const occluder& o = occluders[k];
    if (y < o.r0 || y >= o.r1) continue;
    auto [a, b] = o.rows[size_t(y - o.r0)];
    if (a < b && a < hi && b > lo) covers.push_back({a, b});
  }
  if (covers.size() > 1) std::sort(covers.begin(), covers.end());
  int64_t at = lo;
  for (auto [a, b] : covers) {
    if (a > at) blendSpan(row, at, std::min(a, hi), cov, c);
    at = std::max(at, b);
    if (at >= hi) return;
  }
  if (at < hi) blendSpan(row, at, hi, cov, c);
}

bool renderer::hidden(const IntRect& r) {
  laterOccluders(r.Min.Y, r.Max.Y, r.Min.X, r.Max.X);
  if (later.empty()) return false;
  for (int64_t y = r.Min.Y; y < r.Max.Y; y++) {
    covers.clear();
    for (uint32_t k : later) {
      const occluder& o = occluders[k];
      if (y < o.r0 || y >= o.r1) continue;
      auto [a, b] = o.rows[size_t(y - o.r0)];
      if (a < b && a < r.Max.X && b > r.Min.X) covers.push_back({a, b});
    }
    if (covers.size() > 1) std::sort(covers.begin(), covers.end());
    int64_t at = r.Min.X;
    for (auto [a, b] : covers) {
      if (a > at) break;
      at = std::max(at, b);
      if (at >= r.Max.X) break;
    }
    if (at < r.Max.X) return false;
  }
  return true;
}

void renderer::render(Image* d, const scene::Scene* sc, const IntRect& a,
                      std::span<const IntRect> bounds, int64_t from, int64_t to,
                      const scene::EffectPixels* px, const scene::BackdropImage* b) {
  // No shape points into the memo between bands.
  corners.trim();
  begin(d, sc, a);
  if (area.Empty()) return;
  int64_t n = std::min<int64_t>(to, int64_t(s->Ops.size()));
  // Neither the clear nor the ops beneath an opaque cover of the band show.
  int64_t cover = from == 0 && cull ? lastCover(bounds, n) : -1;
  if (from == 0 && cover < 0) clear(s->Clear);
  findOccluders(bounds, from, cover, n);
  for (int64_t i = 0; i < n; i++) {
    const Op& op = s->Ops[size_t(i)];
    opNow = i;
    if (op.Kind == scene::KindPushClip) {
      pushClip(op);
      continue;
    }
    if (op.Kind == scene::KindPopClip) {
      popClip();
      continue;
    }
    if (i < from || i < cover || size_t(i) >= bounds.size()) continue;
    const IntRect& ob = bounds[size_t(i)];
    if (ob.Empty() || !ob.Overlaps(area) || op.Kind > scene::KindPulse) continue;
    // What later opaque fills replace wholly need not be drawn.
    if (nOccluders > 0 && hidden(ob.Intersect(area))) {
      hiddenOps++;
      continue;
    }
    bool tr = op.Transform.Set;
    switch (op.Kind) {
      case scene::KindFill:
        tr ? transformed(op, nullptr, nullptr) : fill(op);
        break;
      case scene::KindShadow:
        if (tr)
          transformed(op, nullptr, nullptr);
        else if (op.Inset)
          insetShadow(op);
        else
          shadow(op);
        break;
      case scene::KindGlyphs: {
        bool any = tr;
        for (const scene::Glyph& g : s->GlyphRange(op.Start, op.End))
          if (g.Transform.Set) {
            any = true;
            break;
          }
        any ? transformedGlyphs(op) : glyphs(op);
        break;
      }
      case scene::KindImage:
        if (blurred && size_t(i) < blurred->size() && (*blurred)[size_t(i)]) {
          Op c = op;
          c.Image = (*blurred)[size_t(i)]->img;
          c.Src = (*blurred)[size_t(i)]->src;
          c.Blur = 0;
          tr ? transformed(c, nullptr, nullptr) : image(c);
        } else if (tr) {
          transformed(op, nullptr, nullptr);
        } else {
          imageNow = imageMemos && size_t(i) < imageMemos->size() ? (*imageMemos)[size_t(i)] : imageMemoUse{};
          image(op);
        }
        break;
      case scene::KindEffect: {
        if (i != from || !px) break;
        if (op.Start < 0 || size_t(op.Start) >= s->Effects.size()) break;
        const scene::EffectOp& e = s->Effects[size_t(op.Start)];
        if (e.Masked())
          maskedEffect(op, e, px);
        else if (tr)
          transformed(op, px, b);
        else
          effect(op, px, b);
        break;
      }
      case scene::KindHole:
        tr ? transformed(op, nullptr, nullptr) : hole(op);
        break;
      case scene::KindSpinner:
        spinner(op);
        break;
      case scene::KindPulse: {
        Op f = pulseFill(op);
        f.Transform.Set ? transformed(f, nullptr, nullptr) : fill(f);
        break;
      }
      default:
        break;
    }
  }
  if (checkAlpha && !seeThrough) seeThrough = !opaqueArea(*dst, area);
}

}  // namespace ruvo::raster
