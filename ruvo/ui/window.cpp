/*
 * Connects the engine that builds content to a platform window reached through a Conn, and turns
 * its scenes into pixels on the window's surface. AttachContent wires the two together; surface
 * events then enter through event, a Frame event runs the engine, and present hands the scene to
 * the GPU renderer or, where there is none or it fails, to the software rasterizer. Large software
 * frames are drawn on a render thread, and their scene must stay unchanged until land has waited
 * for them. Timers and posted work that touch the host check the shared alive flag first, since
 * they can outlive it.
 */
#include "ruvo/ui/window.h"
#include "base/scope_exit.h"
#include "ruvo/ui/platform_view.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/thread_pool.h"
#include "ruvo/internal/gpu/metal/metal.h"
#include "ruvo/launch.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {

namespace {
bool isZero(Time t) { return t == Time{}; }
constexpr Duration kSecond = std::chrono::seconds(1);

// Optional abilities are separate interfaces, found by a cross cast at run time. A null p gives
// null, so callers pass a missing surface or renderer without testing it first.
template <class C, class T>
C* cap(T* p) {
  return dynamic_cast<C*>(p);
}

// A null renderer, or one that does not implement gpuSoftware, answers false. Callers that mean
// "hardware" therefore test the renderer for null as well.
bool gpuSaysSoftware(gpuRenderer* g) {
  auto* s = cap<gpuSoftware>(g);
  return s && s->Software();
}

// The content's web view placed as the platform web view v (the views
// run parallel to the placements), or v itself when it was placed as it is.
std::shared_ptr<platform::WebView> contentView(const std::vector<platform::WebViewPlacement>& placed,
                                               const std::vector<std::shared_ptr<platform::WebView>>& views,
                                               const std::shared_ptr<platform::WebView>& v) {
  // With placed {A, B} and views {X, Y}, v = B gives Y.
  for (size_t i = 0; v && i < placed.size() && i < views.size(); i++)
    if (placed[i].WebView == v) return views[i];
  return v;
}
}  // namespace

namespace {

// The Metal renderer as the host's GPU renderer.
class metalRenderer : public gpuRenderer,
                      public gpuTimedOut,
                      public wideRenderer,
                      public gpuFrameInfo,
                      public displayWaiter,
                      public gpuPost,
                      public spinnerRenderer {
 public:
  // Takes ownership of the renderer and only forwards to it. What matters is the list of bases:
  // they are what cap finds when the host asks for an ability.
  explicit metalRenderer(std::unique_ptr<gpu::metal::Renderer> r) : r_(std::move(r)) {}
  base::Error Render(const scene::Scene& s) override { return r_->Render(s); }
  void Release() override { r_->Release(); }
  bool TimedOut() override { return r_->TimedOut(); }
  bool SetWide(bool on) override { return r_->SetWide(on); }
  std::string FrameInfo() override { return r_->FrameInfo(); }
  bool Ready(std::function<void()> wake) override { return r_->Ready(std::move(wake)); }
  void SetPost(std::function<void(std::function<void()>)> post) override { r_->SetPost(std::move(post)); }
  bool AnimatesSpinners() override { return r_->AnimatesSpinners(); }

 private:
  std::unique_ptr<gpu::metal::Renderer> r_;
};

}  // namespace

// Returns a reference to the stored function, so assigning to it changes what later makeGPU calls
// use; renderers that already exist stay as they are.
gpuConstructor& newGPURenderer() {
  static gpuConstructor f = [](const platform::SurfaceNative& n)
      -> std::pair<std::unique_ptr<gpuRenderer>, base::Error> {
    std::pair<std::unique_ptr<gpuRenderer>, base::Error> r;
    // makeGPU also gets here for surfaces that have only some other native handle. This error then
    // sends them to software drawing.
    if (n.Layer == 0) {
      r.second = base::Error::New("the surface has no layer");
      return r;
    }
    auto [m, err] = gpu::metal::New(reinterpret_cast<gpu::metal::id>(n.Layer));
    if (err) {
      r.second = err;
      return r;
    }
    r.first = std::make_unique<metalRenderer>(std::move(m));
    return r;
  };
  return f;
}

// ---- the render thread ----

namespace {
// The windows with a frame in flight, touched on the UI thread only, and
// their count, which code on other threads may read to find none.
std::vector<windowHost*>& inFlightHosts() {
  static std::vector<windowHost*> v;
  return v;
}
std::atomic<size_t> inFlightCount{0};
// Called after each change to the list, so on the UI thread the count equals the list's size.
void noteFlights() { inFlightCount.store(inFlightHosts().size(), std::memory_order_relaxed); }
}  // namespace

// One thread that draws one frame at a time: start hands it the work,
// wait returns once the work is done.
struct windowHost::renderThread {
  std::mutex mu;
  std::condition_variable cv;
  std::function<void()> work;
  bool busy = false, quit = false;
  // Declared last because the thread starts running loop during construction, when mu, cv and the
  // flags must already exist.
  std::thread t;

  renderThread() : t([this] { loop(); }) {}
  // quit does not cut short work already handed over: loop leaves only when it is not busy, so
  // join also waits for a frame still being drawn.
  ~renderThread() {
    {
      std::lock_guard<std::mutex> g(mu);
      quit = true;
    }
    cv.notify_all();
    t.join();
  }
  // Replaces whatever work is stored, so the previous work must be done. present ensures this by
  // settling the last frame first.
  void start(std::function<void()> w) {
    {
      std::lock_guard<std::mutex> g(mu);
      work = std::move(w);
      // Set by the caller rather than by the thread, so a wait right after start blocks even if
      // the thread has not woken yet.
      busy = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return !busy; });
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> l(mu);
    for (;;) {
      cv.wait(l, [&] { return quit || busy; });
      // Here quit alone ended the wait. If both flags are set, the work runs first and the next
      // pass returns.
      if (!busy) return;
      auto w = std::move(work);
      work = nullptr;
      // The drawing runs unlocked, as mu guards only the handover.
      l.unlock();
      w();
      // Destroys the closure and its captures before busy is cleared, so nothing of it is left
      // once wait returns.
      w = nullptr;
      l.lock();
      busy = false;
      cv.notify_all();
    }
  }
};

// settle takes its host off the list through land, which is what ends the loop. With no frame in
// flight the call costs one atomic load.
void settleFrames() {
  if (inFlightCount.load(std::memory_order_relaxed) == 0) return;
  auto& v = inFlightHosts();
  while (!v.empty()) v.back()->settle();
}

windowHost::windowHost(Conn* conn, base::Clock& clock) : conn(conn), clk(clock) {}

// The order matters: drop waits for the render thread, which may be using soft, then the thread is
// joined. Clearing alive makes timer callbacks and posted tasks that are still queued return
// without touching the host.
windowHost::~windowHost() {
  drop();
  drawer.reset();
  *alive = false;
  idleTimer.Stop();
  afterT.Stop();
  repaintT.Stop();
}

// ---- host answers ----

bool windowHost::active() { return conn->Active ? conn->Active() : true; }

// (Re)arms one timer for max(t − now, 1 ms); a zero time stops it.
void windowHost::setTimer(base::Timer& timer, Time t, std::function<void()> fire) {
  if (isZero(t)) {
    timer.Stop();
    return;
  }
  // A time already past still waits 1 ms: t = now − 5 ms gives d = 1 ms.
  Duration d = std::max(t - now(), Duration(std::chrono::milliseconds(1)));
  // An existing timer keeps the callback it was created with and fire is dropped, so each timer
  // must be given the same callback at every call.
  if (timer) {
    timer.Reset(d);
    return;
  }
  timer = clk.AfterFunc(d, std::move(fire));
}

void windowHost::afterTimer(Time t) {
  // The callback holds conn and the alive flag, not the host, and reads the flag before it uses
  // conn.
  Conn* c = conn;
  auto live = alive;
  setTimer(afterT, t, [c, live] {
    if (*live && c->Invalidate) c->Invalidate();
  });
}

void windowHost::repaintTimer(Time t) {
  auto live = alive;
  windowHost* self = this;
  setTimer(repaintT, t, [self, live] {
    if (!*live) return;
    // Moves the repaint to where Post runs its work. alive is tested again there, because the host
    // can go between the timer firing and the posted call.
    self->post([self, live] {
      if (*live && self->rt) self->rt->repaintNow();
    });
  });
}

void windowHost::cancelDataDrag() {
  if (conn->CancelDataDrag) conn->CancelDataDrag();
}

std::vector<transfer::Format> windowHost::clipboardFormats() {
  return conn->Clipboard ? conn->Clipboard->Formats() : std::vector<transfer::Format>{};
}

void windowHost::escape() {
  if (conn->Escape) conn->Escape();
}

bool windowHost::framesAtOnce() {
  return cap<platform::ImmediateFrameSurface>(conn->Surface) != nullptr || uncappedFrames();
}

void windowHost::invalidate() {
  if (conn->Invalidate) conn->Invalidate();
}

bool windowHost::isDark() { return conn->IsDark && conn->IsDark(); }
std::string windowHost::locale() { return conn->Locale ? conn->Locale() : std::string(); }

bool windowHost::nativeGlass() {
  auto* g = cap<platform::GlassSurface>(conn->Surface);
  return g && g->NativeGlassSupported();
}

// The casts are made once per surface and repeated when conn->Surface changes. Without a surface
// all of them are null, so callers test the pointer they use.
const windowHost::surfaceCaps& windowHost::caps() {
  platform::Surface* s = conn->Surface;
  if (caps_.of != s || !s) {
    caps_.of = s;
    caps_.occludable = cap<platform::OccludableSurface>(s);
    caps_.damage = cap<platform::DamageSurface>(s);
    caps_.lender = cap<platform::FrameMemorySurface>(s);
    caps_.refresh = cap<platform::RefreshSurface>(s);
    caps_.paced = cap<platform::PacedSurface>(s);
  }
  return caps_;
}

bool windowHost::occluded() {
  // Until a first frame has been shown the window counts as visible, whatever the surface says.
  if (!shown) return false;
  auto* o = caps().occludable;
  return o && o->Occluded();
}

void windowHost::openURL(const std::string& url, std::function<void(base::Error)> done) {
  if (conn->OpenURL) conn->OpenURL(url, std::move(done));
}

void windowHost::placeGlass(const std::vector<platform::GlassPlacement>& l) {
  auto* g = cap<platform::GlassSurface>(conn->Surface);
  if (!g) return;
  auto same = [](const platform::GlassPlacement& a, const platform::GlassPlacement& b) {
    return a.ID == b.ID && a.Frame == b.Frame && a.Clip == b.Clip && a.Radii == b.Radii &&
           a.CornerRadius == b.CornerRadius && a.Style == b.Style && a.Tint == b.Tint;
  };
  // An identical list in the same order makes no platform call.
  if (l.size() == glassPlaced.size() && std::equal(l.begin(), l.end(), glassPlaced.begin(), same)) return;
  glassPlaced = l;
  g->PlaceGlass(l);
}

void windowHost::placeWebViews(const std::vector<placedWebView>& l) {
  std::vector<platform::WebViewPlacement> ps;
  std::vector<std::shared_ptr<platform::WebView>> vs;
  auto rf = [](Rect r) { return platform::RectF{r.X, r.Y, r.W, r.H}; };
  for (const placedWebView& p : l) {
    auto pv = platformWebView(p.v);
    // A view without a platform counterpart is left out of both lists, so ps and vs keep matching
    // indexes, which contentView relies on.
    if (!pv) continue;
    platform::WebViewPlacement q;
    q.WebView = pv;
    q.Frame = rf(p.frame);
    q.Clip = rf(p.clip);
    q.Width = p.size[0];
    q.Height = p.size[1];
    for (int i = 0; i < 4; i++) q.Radii[size_t(i)] = p.radii[size_t(i)];
    for (Rect c : p.covers) q.Covers.push_back(rf(c));
    ps.push_back(std::move(q));
    vs.push_back(p.v);
  }
  auto same = [](const platform::WebViewPlacement& a, const platform::WebViewPlacement& b) {
    return a.WebView == b.WebView && a.Frame == b.Frame && a.Clip == b.Clip && a.Width == b.Width &&
           a.Height == b.Height && a.Radii == b.Radii && a.Covers == b.Covers;
  };
  if (ps.size() == placed.size() && std::equal(ps.begin(), ps.end(), placed.begin(), same)) return;
  // Kept for the comparison at the next call and for contentView, which maps platform views in
  // events back to the content's views.
  placed = ps;
  views = vs;
  if (conn->PlaceWebViews)
    conn->PlaceWebViews(placed);
  else if (conn->Surface)
    conn->Surface->PlaceWebViews(placed);
}

std::shared_ptr<platform::WebView> windowHost::platformWebView(const std::shared_ptr<platform::WebView>& v) {
  // A native view is embedded into this window's surface when first placed.
  if (auto* pv = dynamic_cast<PlatformView*>(v.get())) return pv->SurfaceWebView(conn);
  return v;
}

void windowHost::popupMenu(const platform::Menu& m, float x, float y, std::function<void(int)> chosen) {
  if (conn->PopupMenu) conn->PopupMenu(m, x, y, std::move(chosen));
}

void windowHost::post(std::function<void()> f) {
  if (conn->Post) {
    conn->Post(std::move(f));
    return;
  }
  if (conn->Invalidate) conn->Invalidate();
}

platform::Preferences windowHost::preferences() {
  return conn->Preferences ? conn->Preferences() : platform::Preferences{};
}

std::string windowHost::readClipboard() { return conn->Clipboard ? conn->Clipboard->ReadText() : std::string(); }

transfer::Data windowHost::readClipboardData(const std::vector<transfer::Format>& formats) {
  if (!conn->Clipboard) return {};
  auto r = conn->Clipboard->ReadData(formats);
  // A failed read looks the same to the caller as an empty or missing clipboard.
  return r.ok() ? *r : transfer::Data{};
}

// A display that does not report its rate (a virtual X server, a monitor
// without RandR timings) is paced as the surface's own frame loop paces it,
// at 60 Hz; without a rate, animations asking for fewer frames would get one
// at every tick.
float windowHost::refreshRate() {
  // 0 means there is no surface at all, as opposed to a surface whose rate is unknown.
  if (!conn->Surface) return 0;
  double rate = conn->Surface->RefreshRate();
  return rate > 0 ? float(rate) : 60;
}
platform::Region windowHost::region() { return conn->Region ? conn->Region() : platform::Region{}; }

void windowHost::requestFrame() {
  // Together these flags say that the content itself wants a frame. present sets unshown to true
  // instead when a finished scene only waits to be shown, and capture tells the two cases apart.
  frameAsked = true;
  unshown = false;
  if (conn->Surface) conn->Surface->RequestFrame();
}

bool windowHost::rightToLeft() { return conn->RightToLeft && conn->RightToLeft(); }
void windowHost::setCursor(Cursor c) {
  if (conn->Surface) conn->Surface->SetCursor(platform::Cursor(c));
}
void windowHost::setDropFormats(const std::vector<transfer::Format>& formats) {
  if (conn->Surface) conn->Surface->SetDropFormats(formats);
}
void windowHost::setFrameRate(float rate) {
  if (auto* f = cap<platform::FrameRateSurface>(conn->Surface)) f->SetFrameRate(rate);
}
void windowHost::setMaximizeButton(Rect r) {
  if (auto* m = cap<platform::MaximizeButtonSurface>(conn->Surface)) m->SetMaximizeButton({r.X, r.Y, r.W, r.H});
}
void windowHost::setTextInput(const platform::TextInputState& s) {
  if (conn->Surface) conn->Surface->SetTextInput(s);
}

host::sizeInfo windowHost::size() {
  // The scale is positive in every case, 1 standing in for an unknown one, so callers can divide
  // by it.
  if (!conn->Surface) return {0, 0, 1};
  auto s = conn->Surface->Size();
  return {float(s.Width), float(s.Height), s.Scale > 0 ? float(s.Scale) : 1};
}

base::Error windowHost::startDataDrag(const transfer::Data& d, std::any local, transfer::DragOptions o, float x,
                                      float y) {
  if (!conn->StartDataDrag) return base::Error::New("ui: the window cannot start a drag");
  return conn->StartDataDrag(d, std::move(local), std::move(o), double(x), double(y));
}

void windowHost::startDrag() {
  if (conn->StartDrag) conn->StartDrag();
}
void windowHost::tabIntoWebView(const std::shared_ptr<platform::WebView>& v, bool backwards) {
  if (v) v->TabInto(backwards);
}

void windowHost::takeKeyboard() {
  if (auto* k = cap<platform::KeyboardSurface>(conn->Surface)) k->TakeKeyboard();
}

ui::TitleBar windowHost::titleBar() {
  if (!conn->TitleBar) return {};
  platform::TitleBar t = conn->TitleBar();
  return {float(t.Height), float(t.Left), float(t.Right), float(t.Bottom)};
}

void windowHost::titleBarDoubleClicked() {
  if (conn->TitleBarDoubleClicked) conn->TitleBarDoubleClicked();
}
void windowHost::updateAccessibility(const platform::AccessTree& t) {
  if (conn->Surface) conn->Surface->UpdateAccessibility(t);
}
bool windowHost::vibrancy() {
  auto* m = cap<platform::MaterialSurface>(conn->Surface);
  return m && m->ShowsMaterial();
}
void windowHost::writeClipboard(const std::string& text) {
  if (conn->Clipboard) conn->Clipboard->WriteText(text);
}
void windowHost::writeClipboardData(const transfer::Data& d) {
  if (conn->Clipboard) (void)conn->Clipboard->WriteData(d, false, nullptr);
}

void windowHost::writeClipboardThen(const std::string& text, std::function<void(base::Error)> done) {
  // A clipboard that can report later calls done itself. Otherwise the write happens here and its
  // error is handed to done through post.
  if (auto* l = cap<platform::LaterClipboard>(conn->Clipboard)) {
    l->WriteTextThen(text, std::move(done));
    return;
  }
  base::Error err = conn->Clipboard ? conn->Clipboard->WriteData(transfer::TextData(text), false, nullptr)
                                    : base::Error::New("ui: the window has no clipboard");
  if (done) post([done = std::move(done), err] { done(err); });
}

bool windowHost::animatesSpinners() {
  if (!gpu || degraded) return false;
  auto* s = dynamic_cast<spinnerRenderer*>(gpu.get());
  return s && s->AnimatesSpinners();
}

std::string windowHost::framePath() {
  // Compares with the exact text set in present; changing it in only one place would lose the
  // frame info.
  if (path == "drawn on the GPU")
    if (auto* f = cap<gpuFrameInfo>(gpu.get())) return path + ": " + f->FrameInfo();
  return path;
}

bool windowHost::accelerated() {
  // Asked during a frame, this makes the renderer early so that the answer is a real one. The
  // answer is kept in told, and recheck compares it with the state after present.
  if (framing && !gpuTried) makeGPU();
  told = gpu && !gpuSaysSoftware(gpu.get());
  asked = true;
  return told;
}

// ---- events ----

bool windowHost::event(const platform::SurfaceEvent& e) {
  if (detached) return false;
  switch (e.Kind) {
    case platform::SurfaceEventKind::Reserved30:  // a GPU reset: the renderer is made anew
      if (gpu) gpu->Release();
      gpu.reset();
      // With gpuTried cleared, the next present makes a renderer at once and treats it as a first
      // try, so whether it is hardware is decided anew in onGPU.
      gpuTried = false;
      retryAt = {};
      requestFrame();
      return false;
    case platform::SurfaceEventKind::WebViewTabOut:
    case platform::SurfaceEventKind::WebViewUnhandledKey: {
      // The back end names the platform view it placed; the content knows
      // the view its element holds, which differs for a native view.
      platform::SurfaceEvent c = e;
      c.WebView = contentView(placed, views, e.WebView);
      return rt->event(c);
    }
    case platform::SurfaceEventKind::Redraw:
      // The surface's earlier contents no longer count: the GPU renderer is told, and clearing
      // softShown makes show hand over the next software frame even if no pixel changed.
      if (auto* i = cap<gpuInvalidator>(gpu.get())) i->Invalidate();
      softShown = false;
      return rt->event(e);
    case platform::SurfaceEventKind::Frame: {
      // Answering true leaves the frame owed; displayReady asks for it again once the display can
      // take it.
      if (e.Paced && waitDisplay(now())) return true;
      waiting = false;
      waitingOn = nullptr;
      // Cleared before the engine runs, so a request made during the frame sets it again and is
      // not lost.
      frameAsked = false;
      unshown = false;
      // Lets present draw right away; outside a Frame event it only stores the scene and asks for
      // a frame.
      framing = true;
      rt->event(e);
      framing = false;
      // Served: only a frame held back for the display is owed. Answering
      // true would have a paced surface offer the frame again at every tick.
      return false;
    }
    default:
      return rt->event(e);
  }
}

bool windowHost::waitDisplay(Time t) {
  // The renderer in use does the pacing, and software frames are paced by refresh, which is null
  // until one has been presented.
  displayWaiter* w = gpu ? cap<displayWaiter>(gpu.get()) : refresh.get();
  if (!w || !caps().paced || !conn->Post) return false;
  // The wake is already registered with this waiter. A different waiter, such as after the GPU
  // renderer was lost, has to be asked anew.
  if (waiting && waitingOn == w) return true;
  if (!displayReady) {
    auto live = alive;
    displayReady = [this, live] {
      // waiting is false if another frame ran in the meantime; this late wake then has nothing to
      // do.
      if (!*live || !waiting || detached) return;
      waiting = false;
      waitingOn = nullptr;
      // The frame gets the time at which it was held back, not the time of the wake.
      rt->frameAt = waitedAt;
      if (auto* p = caps().paced) p->FrameNow();
    };
    Conn* c = conn;
    auto ready = displayReady;
    // The waiter calls only this wrapper, which posts, so the host's state is not touched from the
    // waiter's own thread.
    wake = [c, ready] { c->Post(ready); };
  }
  if (w->Ready(wake)) return false;
  waiting = true;
  waitingOn = w;
  waitedAt = t;
  return true;
}

// ---- presenting ----

void windowHost::recheck() {
  // For example, accelerated answered true during the build and rendering then lost the GPU: false
  // differs from true, so the content is invalidated to ask again. Clearing asked limits this to
  // one check per question.
  if (asked && told != (gpu && !gpuSaysSoftware(gpu.get())) && conn->Invalidate) conn->Invalidate();
  asked = false;
}

void windowHost::present(const scene::Scene& s) {
  if (detached) return;
  // The previous frame may still be drawing with soft and the old scene, so it is finished before
  // either is used again.
  settle();
  // A pointer, not a copy: the scene has to stay valid for capture and fit until the next present
  // or detach.
  last = &s;
  path.clear();
  // Runs at every return below, whichever way the frame ends.
  base::ScopeExit r([this] { recheck(); });
  if (s.Width <= 0 || s.Height <= 0) return;
  if (!(s.Background == background)) {
    background = s.Background;
    if (auto* b = cap<platform::BackgroundSurface>(conn->Surface))
      b->SetBackground({s.Background.R, s.Background.G, s.Background.B, s.Background.A});
  }
  if (!framing) {
    frameAsked = true;
    if (conn->Surface) conn->Surface->RequestFrame();
    unshown = true;
    return;
  }
  Time t = now();
  // A zero retryAt means that no retry is planned.
  bool due = !isZero(retryAt) && t >= retryAt;
  if (!gpuTried) {
    makeGPU();
  } else if (gpu) {
    if (due && degraded) {
      gpu->Release();
      gpu.reset();
      makeGPU();
    }
  } else if (due) {
    makeGPU();
  }
  lastFrame = t;
  armIdle(std::chrono::seconds(2));
  useWide(s, t);
  if (render(s)) {
    // The surface now shows the GPU's pixels, so the next software frame must be handed over even
    // if its own damage is empty.
    softShown = false;
    path = degraded ? "drawn by the GPU renderer in software" : "drawn on the GPU";
    ready();
    return;
  }
  auto* damageSurface = caps().damage;
  // Drawn straight into memory the surface lends, where it lends some:
  // presenting the frame from there copies nothing.
  flight f;
  f.surface = conn->Surface;
  f.damage = damageSurface;
  // Lent memory is used only with a damage surface, because show presents it on that branch alone.
  f.lender = damageSurface ? caps().lender : nullptr;
  f.frame = rt->frame;
  if (f.lender) f.lent = f.lender->DrawingMemory(s.Width, s.Height);
  soft.DrawInto(f.lent.Pixels ? std::span<uint8_t>(f.lent.Pixels, f.lent.Len) : std::span<uint8_t>(), f.lent.Stride,
                f.lent.Kept);
  // This frame's damage is known only after drawing, so the choice goes by the area of the last
  // software frame that changed something.
  if (!conn->Post || drawnArea < offThreadArea) {
    path = "drawn in memory";
    show(soft.Render(s), f);
    return;
  }
  // Drawn on the render thread while this one goes on: the scene, and all
  // it names, stays as it is until the next frame settles this one before
  // it paints (settleFrames).
  path = "drawn in memory on the render thread";
  if (!drawer) drawer = std::make_unique<renderThread>();
  inFlight = f;
  flying = true;
  // Numbers the frames so that a posted task knows its own: if frame 7 was settled early and frame
  // 8 is flying, the task of frame 7 does nothing.
  flights++;
  flyingNs = 0;
  flyingDamage = nullptr;
  inFlightHosts().push_back(this);
  noteFlights();
  drawer->start([this, &s, post = conn->Post, live = alive, n = flights] {
    auto start = std::chrono::steady_clock::now();
    // Written on the render thread and read on the UI thread only after land has waited, so the
    // lock in renderThread orders the two. The pointer refers to soft's own list, valid until soft
    // draws again.
    flyingDamage = &soft.Render(s);
    flyingNs = (std::chrono::steady_clock::now() - start).count();
    // Shown as soon as it is drawn, unless a frame settles it first.
    post([this, live, n] {
      if (*live && flying && flights == n) settle();
    });
  });
}

// Blocks until the drawing is done and says whether there was any. The caller decides what becomes
// of the pixels: settle shows them, drop discards them.
bool windowHost::land() {
  if (!flying) return false;
  drawer->wait();
  flying = false;
  std::erase(inFlightHosts(), this);
  noteFlights();
  return true;
}

void windowHost::settle() {
  if (!land()) return;
  // A surface gone or replaced meanwhile shows nothing of it.
  if (detached || conn->Surface != inFlight.surface) {
    // This frame was drawn but never shown, so the next one cannot build its damage on it.
    soft.Invalidate();
    softShown = false;
    return;
  }
  auto start = std::chrono::steady_clock::now();
  show(*flyingDamage, inFlight);
  // The drawing's time on its thread, and the showing's on this one (outside
  // any frame's time when the put posted by the render thread shows it).
  if (rt && rt->stats)
    logLine(fmt::format("ruvo: frame {} drawn on the render thread in {:.1f} ms, shown in {:.1f} ms",
                        inFlight.frame, double(flyingNs) / 1e6,
                        double((std::chrono::steady_clock::now() - start).count()) / 1e6));
}

void windowHost::drop() {
  if (!land()) return;
  soft.Invalidate();
  softShown = false;
}

void windowHost::show(const std::vector<scene::IntRect>& damage, const flight& f) {
  const raster::Image& im = soft.Image;
  // A frame that changed nothing says nothing of the next one.
  int64_t area = 0;
  // Overlaps count twice: 10×10 and 20×5 give 200 wherever they lie.
  for (const auto& r : damage)
    if (!r.Empty()) area += int64_t(r.Dx()) * int64_t(r.Dy());
  if (area > 0) drawnArea = area;
  // A frame whose pixels equal those the surface was last handed shows
  // nothing new: handing it over would copy and show the whole frame again.
  const bool changed = area > 0;
  // Skipping needs all three: no changed pixel, a damage surface, and that surface still holding
  // soft's last image. The frame still counts as shown for ready.
  if (!changed && f.damage && softShown) {
    ready();
    return;
  }
  // Only a damage surface is trusted to hold the image; one served by PresentPixels gets every
  // frame in full.
  softShown = f.damage != nullptr;
  if (f.surface) {
    if (auto* d = f.damage) {
      std::vector<platform::Rect> rects;
      // From corners to origin and size: (10, 20) to (30, 50) becomes {10, 20, 20, 30}.
      for (const auto& r : damage) rects.push_back({r.Min.X, r.Min.Y, r.Dx(), r.Dy()});
      // Memory being lent does not prove that soft drew there, so the image's address is compared
      // before the copy is skipped.
      if (f.lender && f.lent.Pixels && im.Pix.data() == f.lent.Pixels)
        f.lender->PresentDrawn(rects, soft.Opaque());
      else
        d->PresentDamage(im.Pix.data(), im.Pix.size(), im.Stride, im.W, im.H, rects);
    } else {
      f.surface->PresentPixels(im.Pix.data(), im.Pix.size(), im.Stride, im.W, im.H);
    }
  }
  refreshPresented();
  ready();
}

void windowHost::refreshPresented() {
  auto* rs = caps().refresh;
  if (!rs || !conn->Post || uncappedFrames()) return;
  if (!refresh) {
    refresh = std::make_shared<refreshWaiter>();
    refresh->post = conn->Post;
  }
  refresh->surface = rs;
  double rate = conn->Surface->RefreshRate();
  // In nanoseconds: 120 Hz gives 8,333,333, and an unknown rate is taken as 60 Hz.
  refresh->period = rate > 0 ? Duration(int64_t(1e9 / rate)) : Duration(16'666'666);
  refresh->presented();
}

// ---- the software refresh waiter ----

struct refreshWaiter::signal {
  // Shared by await and the task blocked in AwaitRefresh. Each holds a reference, since the task
  // can go on after await has stopped waiting.
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
};

void refreshWaiter::presented() {
  // One wait at a time: a frame presented during a wait starts no second one. The task holds a
  // shared pointer, so the waiter outlives a host that goes away.
  if (waiting) return;
  waiting = true;
  base::BackgroundPool().Submit([self = shared_from_this()] { self->await(); });
}

// Runs on the background pool and paces against the display itself, so it
// measures real time: the wait below blocks this thread, which no test clock
// could move.
void refreshWaiter::await() {
  auto start = std::chrono::steady_clock::now();
  // A signal left from a wait that timed out is used again, so a surface slow to answer does not
  // block one more pool thread per frame.
  if (!flush) {
    flush = std::make_shared<signal>();
    base::BackgroundPool().Submit([s = flush, surface = surface] {
      surface->AwaitRefresh();
      std::lock_guard<std::mutex> g(s->mu);
      s->closed = true;
      s->cv.notify_all();
    });
  }
  bool done;
  {
    std::unique_lock<std::mutex> l(flush->mu);
    // Gives up after two periods, about 33 ms at 60 Hz, so a display that never answers slows
    // frames but does not stop them.
    done = flush->cv.wait_for(l, 2 * period, [&] { return flush->closed; });
  }
  if (done) flush.reset();
  auto half = period / 2;
  auto spent = std::chrono::steady_clock::now() - start;
  // Keeps at least half a period between frames if AwaitRefresh returns early: at 60 Hz, after 1
  // ms it sleeps about 7.3 ms more.
  if (spent < half) std::this_thread::sleep_for(half - spent);
  // waiting and wake change in refreshed, which runs where post puts it, so they need no lock.
  post([self = shared_from_this()] { self->refreshed(); });
}

void refreshWaiter::refreshed() {
  waiting = false;
  if (wake) {
    // Emptied before the call, because w may lead to a new Ready that stores the next wake.
    auto w = std::move(wake);
    wake = nullptr;
    w();
  }
}

// There is room for one wake; a later call replaces the earlier one. It is kept only when the
// answer is false.
bool refreshWaiter::Ready(std::function<void()> w) {
  if (!waiting) return true;
  wake = std::move(w);
  return false;
}

void windowHost::ready() {
  // Passes once per host, so the surface and the Conn hear of the first frame only.
  if (shown) return;
  shown = true;
  if (auto* f = cap<platform::FirstFrameSurface>(conn->Surface)) f->FirstFrame();
  if (conn->Ready && conn->Post) conn->Post(conn->Ready);
}

void windowHost::makeGPU() {
  // Tells a first try from a later one; the two differ in whether a failure is retried and in what
  // a software renderer means.
  bool before = gpuTried;
  gpuTried = true;
  // Clears the old deadline first; the paths below that want another try set a new one.
  retryAt = {};
  platform::SurfaceNative n = conn->Surface ? conn->Surface->Native() : platform::SurfaceNative{};
  const char* env = std::getenv("RUVO_GPU");
  // Drawing in memory by choice, or for lack of any native handle, logs nothing and plans no
  // retry.
  if ((env && std::strcmp(env, "0") == 0) ||
      (n.HWND == 0 && !n.Composed && n.View == 0 && n.Layer == 0 && n.Widget == 0 && n.GLArea == 0 && n.Canvas == 0))
    return;
  auto [g, err] = newGPURenderer()(n);
  if (!err.ok()) {
    logLine("ruvo: drawing without the GPU: " + err.Message());
    // A failed first try is not repeated on a timer; only a renderer lost later is.
    if (before) retryLater();
    return;
  }
  if (!g) return;
  bool soft = gpuSaysSoftware(g.get());
  if (before) {
    // Software counts as degraded only if the first renderer was hardware. Then a software
    // successor is logged once and retried until hardware returns; if the first was software too,
    // it is simply kept.
    if (onGPU && soft) {
      if (!degraded) logLine("ruvo: drawing in software until the GPU is back");
      degraded = true;
      retryLater();
    } else {
      if (!soft) logLine("ruvo: drawing with the GPU again");
      degraded = false;
    }
  } else {
    onGPU = !soft;
  }
  gpu = std::move(g);
  gpuSince = now();
  // The new renderer has not been switched to wide color yet; useWide does so before the scene is
  // rendered.
  wide = false;
  if (auto* p = cap<gpuPost>(gpu.get()); p && conn->Post) p->SetPost(conn->Post);
}

bool windowHost::render(const scene::Scene& s) {
  // An ordinary failure gets one new renderer and a second attempt within the same frame. If
  // makeGPU yields none, the next pass returns at once.
  for (int attempt = 0; attempt < 2; attempt++) {
    if (!gpu) return false;
    base::Error err = gpu->Render(s);
    if (err.ok()) return true;
    logLine("ruvo: drawing without the GPU: " + err.Message());
    auto* to = cap<gpuTimedOut>(gpu.get());
    // Asked before Release, while the renderer still exists.
    bool timedOut = to && to->TimedOut();
    bool longLived = now() - gpuSince > std::chrono::seconds(60);
    gpu->Release();
    gpu.reset();
    // After a timeout no renderer is made within this frame; the frame falls back to software and
    // the retry waits.
    if (timedOut) {
      // More than a minute of service makes this a new problem, so the delays start over at 1 s.
      if (longLived) backoff = Duration(0);
      retryLater();
      return false;
    }
    if (attempt == 1) {
      retryLater();
      return false;
    }
    if (longLived) backoff = Duration(0);
    makeGPU();
  }
  return false;
}

void windowHost::retryLater() {
  // From zero the delays run 1, 2, 4, 8, 16 and then 30 s, where they stay.
  backoff = std::clamp(2 * backoff, Duration(kSecond), Duration(30 * kSecond));
  retryAt = now() + backoff;
}

void windowHost::useWide(const scene::Scene& s, Time t) {
  auto* w = cap<wideRenderer>(gpu.get());
  if (!w) return;
  // Wide mode is held for 2 s after the last scene with wide content, so content that comes and
  // goes does not switch the renderer each time.
  if (!s.Wide.empty()) wideUntil = t + std::chrono::seconds(2);
  auto* ws = cap<platform::WideGamutSurface>(conn->Surface);
  bool wanted = t < wideUntil && ws && ws->WideGamut();
  // Stores what SetWide reports rather than what was wanted, so a refused switch is tried again at
  // the next frame.
  if (wanted != wide) wide = w->SetWide(wanted);
}

void windowHost::armIdle(Duration d) {
  // idle has to be posted, so without Post there is no idle release.
  if (!conn->Post) return;
  Time want = now() + d;
  // A timer due no later than wanted is left alone, which spares a reset at every frame. With
  // frames at 0 and 1 s it fires at 2 s, and idle finds 1 s passed and arms the remaining second.
  if (idleArmed && idleAt <= want && idleTimer.Pending()) return;
  idleAt = want;
  idleArmed = true;
  if (idleTimer) {
    idleTimer.Reset(d);
    return;
  }
  Conn* c = conn;
  auto live = alive;
  idleTimer = clk.AfterFunc(d, [this, c, live] {
    if (!*live) return;
    c->Post([this, live] {
      if (*live) idle();
    });
  });
}

void windowHost::idle() {
  idleArmed = false;
  if (detached) return;
  Duration since = now() - lastFrame;
  if (since < std::chrono::seconds(2)) {
    armIdle(std::chrono::seconds(2) - since);
    return;
  }
  // Finishes the frames of all windows, not only this one, before drawing memory and shaping data
  // are released.
  settleFrames();
  soft.Release();
  softShown = false;
  if (rt) rt->text->ReleaseShaping();
  if (auto* i = cap<platform::IdleSurface>(conn->Surface)) i->Idle();
}

std::tuple<int64_t, int64_t, std::vector<uint8_t>> windowHost::capture() {
  if (detached) return {0, 0, {}};
  settleFrames();
  auto* o = caps().occludable;
  // A frame that is only unshown does not count, because last already holds its scene.
  bool outOfSight = shown && o && o->Occluded() && (rt->held || (frameAsked && !unshown));
  // Surfaces may not deliver frames to a window out of sight, so an owed frame is run here to
  // bring last up to date.
  if (!last || rt->held || outOfSight) rt->runFrame();
  if (!last || last->Width <= 0 || last->Height <= 0) return {0, 0, {}};
  raster::Image im;
  im.Resize(last->Width, last->Height);
  // Drawn afresh into its own image, so the result is the same whichever renderer serves the
  // window, and soft is left untouched.
  raster::Render(im, *last);
  return {last->Width, last->Height, im.RGBA()};
}

void windowHost::detach() {
  if (detached) return;
  // Set first, so that events, present and idle calls arriving during the teardown return early.
  detached = true;
  idleTimer.Stop();
  // Waits for the render thread before the runtime closes and soft is released, since the drawing
  // uses the scene and soft.
  drop();
  rt->close();
  soft.Release();
  softShown = false;
  if (gpu) gpu->Release();
  gpu.reset();
  last = nullptr;
  placed.clear();
  views.clear();
  glassPlaced.clear();
}

bool windowHost::fit() {
  // Refuses inside a running frame, before the first scene and when no frame is owed; true means
  // that a frame was run.
  if (detached || rt->inFrame || !last || !(frameAsked || rt->held)) return false;
  rt->runFrame();
  return true;
}

std::shared_ptr<windowHost> AttachContent(const Content& content, Conn* conn, base::Clock& clock,
                                          text::System* sys) {
  auto h = std::make_shared<windowHost>(conn, clock);
  h->rt = newRuntime(content.view, h.get(), sys);
  engine* e = h->rt.get();
  // The engine's frame times and the host's timers read one clock.
  e->clock = &clock;
  windowHost* hp = h.get();
  text::System* ts = e->text;
  auto refreshFont = [conn, ts] {
    if (conn->UIFont) ts->SetUIFamily(conn->UIFont());
    if (conn->FontRendering) {
      platform::FontRendering r = conn->FontRendering();
      ts->SetFontRendering(r.Antialias, r.Hinting, r.Subpixels);
    }
  };
  auto refreshLang = [conn, ts] { ts->SetLanguage(conn->Locale ? conn->Locale() : std::string()); };
  // The Conn's callbacks hold plain pointers to the host and its engine, so the returned host must
  // be kept for as long as the Conn may call them.
  conn->Event = [hp](const platform::SurfaceEvent& ev) { return hp->event(ev); };
  conn->ThemeChanged = [e, refreshFont] {
    // The font settings come first, so that the rebuild measures text with the new ones.
    refreshFont();
    e->themeChanged();
  };
  conn->TitleBarChanged = [e] { e->requestFrame(); };
  conn->ActiveChanged = [e] {
    // Content that has not read the active state does not depend on it and needs no frame.
    if (e->activeRead) e->requestFrame();
  };
  conn->Changed = [e] { e->changed(); };
  conn->LocaleChanged = [e, refreshLang] {
    refreshLang();
    e->changed();
  };
  conn->Capture = [hp] { return hp->capture(); };
  conn->Detach = [hp] { hp->detach(); };
  e->insp.enabled = conn->DevTools;
  conn->ToggleDevTools = [] {};
  // Fitting needs both the widths and someone to tell the result; with either missing, conn->Fit
  // is left unset.
  if (conn->ContentSize && conn->FitWidth) {
    e->fit = std::make_unique<fitter>();
    e->fit->widths = conn->FitWidth;
    e->fit->tell = conn->ContentSize;
    conn->Fit = [hp] { return hp->fit(); };
  }
  refreshFont();
  refreshLang();
  // Done on the pool so that attaching does not wait for it.
  base::BackgroundPool().Submit([] { text::SharedSystem().Preload(); });
  hp->frameAsked = true;
  hp->unshown = false;
  if (conn->Surface) conn->Surface->RequestFrame();
  return h;
}

}  // namespace ruvo::ui
