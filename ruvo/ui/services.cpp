// Context services: zoom and the sizes it implies, preferences, the window
// questions a view asks, and the Services handle other threads may use.
#include <cmath>

#include "ruvo/ui/internal.h"

namespace ruvo::ui {

namespace {
// A zoom of 0 means none was set and 1 changes nothing, so both leave the host's numbers as they
// are. It also means the divisions below never run with a zero zoom.
bool zoomed(float z) { return z != 0 && z != 1; }
}  // namespace

// NaN, zero and negative values become 1, then the rest is clamped: 10 gives 5 and 0.1 gives 0.25.
// NaN has to be caught first, since std::clamp compares and would pass it through.
void engine::setZoom(float x) {
  if (std::isnan(x) || x <= 0) x = 1;
  x = std::clamp(x, 0.25f, 5.0f);
  // An unset zoom counts as 1 here, so setZoom(1) on a fresh engine returns early, leaves
  // contentZoom at 0 and reports no change.
  float cur = contentZoom == 0 ? 1 : contentZoom;
  if (x == cur) return;
  contentZoom = x;
  zoomChanged = true;
  changed();
}

// The host's size in the view's units. An 800 by 600 window at scale 2 and zoom 2 reads as 400 by
// 300 at scale 4, so width times scale is still 1600 pixels.
host::sizeInfo engine::size() {
  host::sizeInfo s = h->size();
  if (zoomed(contentZoom)) {
    s.w /= contentZoom;
    s.h /= contentZoom;
    s.scale *= contentZoom;
  }
  return s;
}

// While zoomed the arguments are replaced by the host's own size, so the division by the zoom and
// its rounding never enter the pixel count. Without a zoom the arguments are used as given.
std::pair<int64_t, int64_t> engine::pixels(float w, float hh, float scale) {
  if (zoomed(contentZoom)) {
    host::sizeInfo s = h->size();
    w = s.w, hh = s.h, scale = s.scale;
  }
  return {scene::CeilInt(double(w) * double(scale)), scene::CeilInt(double(hh) * double(scale))};
}

ui::TitleBar engine::titleBar() {
  ui::TitleBar t = h->titleBar();
  if (zoomed(contentZoom)) {
    t.Height /= contentZoom;
    t.Left /= contentZoom;
    t.Right /= contentZoom;
    t.Bottom /= contentZoom;
  }
  return t;
}

// Asks the host once and stores the converted answer; while prefsKnown stays set, later calls
// return that copy.
ui::Preferences engine::preferences() {
  if (!prefsKnown) {
    platform::Preferences p = h->preferences();
    ui::Preferences q;
    q.Accent = {p.Accent.R, p.Accent.G, p.Accent.B, p.Accent.A};
    q.ReduceMotion = p.ReduceMotion;
    q.ReduceTransparency = p.ReduceTransparency;
    q.HighContrast = p.HighContrast;
    // A host that reports a text scale of zero or less gets 1, so text sizes multiplied by it do
    // not vanish.
    q.TextScale = p.TextScale > 0 ? float(p.TextScale) : 1;
    q.Pointer = ui::PointerAccuracy(p.Pointer);
    q.AnyPointer = ui::PointerAccuracy(p.AnyPointer);
    q.NoHover = p.NoHover;
    q.NoAnyHover = p.NoAnyHover;
    prefs = q;
    prefsKnown = true;
  }
  return prefs;
}

// ---- Services ----

void Services::Invalidate() const {
  // The weak owner makes this a no-op once the engine is gone. Unlike the calls below it does not
  // look at closed, so a closed engine that still exists passes the request on.
  if (auto e = owner.lock()) e->h->invalidate();
}

void Services::Repaint() const {
  auto e = owner.lock();
  if (!e || e->closed) return;
  bool expected = false;
  // Of several threads calling at once, one flips the flag from false to true and posts. The
  // others return without posting a second task.
  if (!e->repaintPosted.compare_exchange_strong(expected, true)) return;
  // The posted task holds the engine weakly, so a queued repaint neither keeps it alive nor runs
  // on a destroyed one.
  std::weak_ptr<engine> w = e;
  e->h->post([w] {
    if (auto e = w.lock()) e->repaint();
  });
}

std::string Services::ReadClipboard() const {
  // The locked pointer keeps the engine alive until the call returns. A closed or destroyed engine
  // gives the same empty string as an empty clipboard.
  auto e = owner.lock();
  if (!e || e->closed) return {};
  return e->h->readClipboard();
}

void Services::WriteClipboard(const std::string& text) const {
  auto e = owner.lock();
  if (!e || e->closed) return;
  e->h->writeClipboard(text);
}

transfer::Data Services::ReadClipboardData(const std::vector<transfer::Format>& formats) const {
  auto e = owner.lock();
  if (!e || e->closed) return {};
  return e->h->readClipboardData(formats);
}

std::vector<transfer::Format> Services::ClipboardFormats() const {
  auto e = owner.lock();
  if (!e || e->closed) return {};
  return e->h->clipboardFormats();
}

void Services::WriteClipboardData(const transfer::Data& d) const {
  auto e = owner.lock();
  if (!e || e->closed) return;
  e->h->writeClipboardData(d);
}

void Services::OpenURL(const std::string& url) const {
  auto e = owner.lock();
  if (!e || e->closed) return;
  e->h->openURL(url, nullptr);
}

// ---- Context ----

context* Context::usable() const {
  // The context is available only during a frame of an open engine. A Context kept beyond its
  // frame gets null here, and the methods built on this return a neutral value or do nothing.
  if (!rt || rt->closed || !rt->inFrame) return nullptr;
  return &rt->c;
}

bool Context::Valid() const { return usable() != nullptr; }

// Returns the Context itself even when no frame is running, so a chained call still has an object
// to work on.
Context& Context::Key(const ui::Key& k) {
  if (context* c = usable()) {
    c->nextKey = k;
    c->keySet = true;
  }
  return *this;
}

// Goes through the Services handle and not through usable(), so it also works outside a frame.
void Context::Invalidate() const { services.Invalidate(); }

Element Context::Root() const {
  context* c = usable();
  return c ? handleOf(c->root) : Element();
}

const ui::Theme* Context::Theme() const {
  context* c = usable();
  return c ? c->theme : nullptr;
}

void Context::SetTheme(const ui::Theme* t) {
  context* c = usable();
  if (!c || !t) return;
  // The theme is copied, so the caller's object may go away after the call. Since theme and window
  // point into this container, adding an entry must leave the earlier ones in place.
  c->themes.push_back(*t);
  const ui::Theme* kept = &c->themes.back();
  // The current theme follows only if it was the window's; a different one set for part of the
  // tree stays. The test needs the old window pointer, so it comes before the next line.
  if (c->theme == c->window) c->theme = kept;
  c->window = kept;
  c->root->bg = kept->Background;
  c->root->tsFor().color = kept->Text;
  c->root->tsFor().size = kept->FontSize;
  c->root->tsFor().family = kept->Font;
}

Time Context::Now() const {
  context* c = usable();
  return c ? c->now : Time{};
}

std::pair<float, float> Context::Size() const {
  context* c = usable();
  return c ? std::pair{c->w, c->h} : std::pair{0.0f, 0.0f};
}

ui::TitleBar Context::TitleBar() const {
  context* c = usable();
  return c ? c->titleBar : ui::TitleBar{};
}

bool Context::Vibrancy() const {
  context* c = usable();
  return c && c->vibrancy;
}

// Outside a frame the answer is 0, which setZoom never stores, as it keeps to 0.25 to 5. An unset
// zoom reads as 1.
float Context::Zoom() const {
  if (!usable()) return 0;
  return rt->contentZoom == 0 ? 1 : rt->contentZoom;
}

void Context::SetZoom(float f) {
  if (usable()) rt->setZoom(f);
}

ui::Preferences Context::Preferences() const { return usable() ? rt->preferences() : ui::Preferences{}; }

std::string Context::Locale() const { return usable() ? rt->lang : std::string(); }

platform::Region Context::Region() const { return usable() ? rt->h->region() : platform::Region{}; }

ui::Direction Context::Direction() const {
  context* c = usable();
  return c && c->parent && (c->parent->ls.dir & 0x1) ? ui::Direction::RightToLeft : ui::Direction::LeftToRight;
}

platform::Modifiers Context::Modifiers() const { return usable() ? rt->input.mods : 0; }

bool Context::KeyDown(platform::Key k) const {
  if (!usable()) return false;
  // Marked before the answer is known, so a view that asked and got false counts as a reader too.
  rt->keysRead = true;
  if (k == 0) return false;
  for (const auto& h : rt->input.keysHeld)
    if (h.key == k) return true;
  return false;
}

// Several held entries can carry the same key. Each key is listed once, in order of first
// appearance: A, A, Left gives A, Left.
std::vector<platform::Key> Context::KeysDown() const {
  std::vector<platform::Key> out;
  if (!usable()) return out;
  rt->keysRead = true;
  for (const auto& h : rt->input.keysHeld)
    if (std::find(out.begin(), out.end(), h.key) == out.end()) out.push_back(h.key);
  return out;
}

bool Context::WindowActive() const {
  if (!usable()) return false;
  rt->activeRead = true;
  return rt->h->active();
}

bool Context::WindowHidden() const {
  if (!usable()) return false;
  rt->hiddenAsked = true;
  return rt->h->occluded();
}

void Context::AnimationFrame() const {
  if (usable()) rt->animating = true;
}

void Context::DisableAnimations() const {
  // Storing the frame number and not a flag lets the effect end by itself when the frame number
  // moves on.
  if (usable()) rt->instantFrame = rt->frame;
}

bool Context::Instant() const { return usable() && rt->frame != 0 && rt->instantFrame == rt->frame; }

void Context::Announce(const std::string& text) const {
  context* c = usable();
  if (!c || text.empty() || c->inert) return;
  rt->announcements.push_back(text);
}

// Counts from the frame's own time, not from the moment of the call.
void Context::After(Duration d) const {
  context* c = usable();
  if (c) rt->scheduleAt(c->now + d);
}

bool Context::Shortcut(platform::Modifiers mods, platform::Key key) const {
  context* c = usable();
  if (!c) return false;
  rt->finalizeInputs(false);
  // While a modal element is open, shortcuts from outside it are not even
  // registered.
  if (c->inert || rt->outsideModal(c->parent)) return false;
  // Registered on each call and before the search, so the combination stays registered even when
  // nothing has arrived for it.
  rt->input.nextRegs.push_back({0, mods, key, false, 0, false, false});
  for (auto it = rt->input.delivered.begin(); it != rt->input.delivered.end(); ++it) {
    if (it->id == 0 && it->mods == mods && it->key == key) {
      // The repeat mark has to be read before the erase, which invalidates the iterator. With the
      // delivery gone, a second call for the same keys finds nothing and returns false.
      rt->input.shortcutRepeat = it->repeat;
      rt->input.delivered.erase(it);
      rt->consumed = true;
      return true;
    }
  }
  return false;
}

bool Context::ShortcutRepeated() const { return usable() && rt->input.shortcutRepeat; }

void Context::OpenURL(const std::string& url) const {
  if (usable()) rt->h->openURL(url, nullptr);
}

void Context::OpenURLThen(const std::string& url, std::function<void(base::Error)> done) const {
  if (!usable()) return;
  if (!done) {
    rt->h->openURL(url, nullptr);
    return;
  }
  // A weak pointer keeps a pending request from holding the engine alive. The callback runs either
  // way; a frame is requested after it, so the view can show what it changed, but only if the
  // engine still exists.
  std::weak_ptr<engine> w = rt->weak_from_this();
  rt->h->openURL(url, [w, done = std::move(done)](base::Error err) {
    done(err);
    if (auto e = w.lock()) e->requestFrame();
  });
}

std::string Context::ReadClipboard() const { return usable() ? rt->h->readClipboard() : std::string(); }

void Context::WriteClipboard(const std::string& text) const {
  if (usable()) rt->h->writeClipboard(text);
}

void Context::WriteClipboardThen(const std::string& text, std::function<void(base::Error)> done) const {
  if (!usable()) return;
  if (!done) {
    rt->h->writeClipboard(text);
    return;
  }
  // Same scheme as OpenURLThen: the callback first, then a frame if the engine is still there.
  std::weak_ptr<engine> w = rt->weak_from_this();
  rt->h->writeClipboardThen(text, [w, done = std::move(done)](base::Error err) {
    done(err);
    if (auto e = w.lock()) e->requestFrame();
  });
}

}  // namespace ruvo::ui
