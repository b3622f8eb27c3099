/*
 * Plays the window system in memory, so views can be built, driven and rendered without a real
 * window. The host records what the runtime asks of it, such as opened links, menus, drags,
 * clipboard text and accessibility trees, and renders each presented scene into an image.
 * Completion callbacks are not run at once but queued in a list that the tester drains before a
 * frame. The tester owns host, runtime and clock, and repeats frames until nothing more is
 * requested.
 */
#include "ruvo/ui/headless.h"

#include "ruvo/ui/internal.h"

namespace ruvo::ui {

// Only records the request: the time asked for and, when a clock is set, the moment of asking.
// Nothing fires from here.
void headless::afterTimer(Time t) {
  afterAt = t;
  if (clock) afterFrom = clock->Now();
}

void headless::cancelDataDrag() {
  transfer::Result r;
  r.Canceled = true;
  finishDataDrag(r);
}

void headless::finishDataDrag(const transfer::Result& r) {
  dragData = {};
  dragLocal.reset();
  // The options are moved out and the drag state cleared before Done runs, so a callback that
  // starts a new drag does not have it wiped afterwards.
  transfer::DragOptions o = std::move(dragOptions);
  dragOptions = {};
  if (o.Done) o.Done(r);
}

std::vector<transfer::Format> headless::clipboardFormats() { return readClipboardData({}).Formats(); }

void headless::invalidate() {
  invalidated = true;
  requested = true;
}

void headless::openURL(const std::string& url, std::function<void(base::Error)> done) {
  opened.push_back(url);
  // The error is captured now, so changing openErr before the queue is drained does not alter this
  // answer.
  if (done) later.push_back([done = std::move(done), err = openErr] { done(err); });
}

void headless::popupMenu(const platform::Menu& m, float x, float y, std::function<void(int)> ch) {
  menu = m;
  menuAt = {x, y};
  chosen = std::move(ch);
}

void headless::post(std::function<void()> f) {
  {
    // The lock covers just the push; the hook runs outside it and may therefore post again without
    // a deadlock.
    std::lock_guard lock(postedMu);
    posted.push_back(std::move(f));
  }
  if (posting) {
    auto hook = posting;  // a copy: the hook runs on whatever becomes of the host
    hook();
  }
  requested = true;
  postedCv.notify_all();
}

// Waits up to timeout for work and returns false if none came. The batch is swapped out and run
// unlocked, so functions may post more; those wait for the next call.
bool headless::runPosted(std::chrono::nanoseconds timeout) {
  std::vector<std::function<void()>> fs;
  {
    std::unique_lock lock(postedMu);
    if (!postedCv.wait_for(lock, timeout, [&] { return !posted.empty(); })) return false;
    fs.swap(posted);
  }
  for (auto& f : fs) f();
  return true;
}

void headless::present(const scene::Scene& s) {
  // Keeps a pointer, not a copy, so last is valid only as long as the presented scene is.
  last = &s;
  damage.reserve(scene::Differ::MaxRects);
  damage = img.Render(s);
}

std::string headless::readClipboard() {
  // A one-shot hook that runs before the text is returned and so can still change it. It is
  // cleared first, so a hook that reads the clipboard itself does not recurse.
  if (reading) {
    auto f = std::move(reading);
    reading = nullptr;
    f();
  }
  return clipboard;
}

transfer::Data headless::readClipboardData(const std::vector<transfer::Format>& formats) {
  transfer::Data d;
  // Typed data wins over plain text. An empty format list returns everything; otherwise the
  // formats that can be read are gathered into one item, in the order asked, and if none can the
  // result is empty.
  if (!clipboardData.empty())
    d = clipboardData.Snapshot();
  else if (!clipboard.empty())
    d = transfer::TextData(clipboard);
  if (formats.empty() || d.empty()) return d;
  std::vector<transfer::Representation> reps;
  for (const auto& f : formats) {
    auto b = d.Read(f);
    if (b.ok()) reps.push_back(transfer::MakeBytes(f, *b));
  }
  if (reps.empty()) return {};
  std::vector<transfer::Item> items;
  items.push_back(transfer::NewItem(std::move(reps)));
  return transfer::NewData(std::move(items));
}

base::Error headless::startDataDrag(const transfer::Data& d, std::any local, transfer::DragOptions o, float x,
                                    float y) {
  // A refused drag changes no state, is not counted and does not call Done.
  if (dragErr) return dragErr;
  dragsStarted++;
  dragAt = {x, y};
  dragData = d.Snapshot();
  dragLocal = std::move(local);
  dragOptions = std::move(o);
  return {};
}

void headless::updateAccessibility(const platform::AccessTree& t) {
  // Announcements and alerts pile up over updates, while the tree is replaced by a new object;
  // whoever holds the previous one keeps it unchanged.
  told.insert(told.end(), t.Announcements.begin(), t.Announcements.end());
  alerts.insert(alerts.end(), t.Alerts.begin(), t.Alerts.end());
  access = std::make_shared<platform::AccessTree>(t);
}

void headless::writeClipboard(const std::string& text) {
  if (!clipboardErr.ok()) return;
  clipboard = text;
  // Typed data must go, because readClipboardData prefers it and would go on returning the old
  // content.
  clipboardData = {};
}

void headless::writeClipboardData(const transfer::Data& d) {
  clipboardData = d.Snapshot();
  // Keeps the plain text in step with the typed data; without a text form it becomes empty rather
  // than stale.
  auto b = clipboardData.Read("text/plain");
  clipboard = b.ok() ? std::string(b->begin(), b->end()) : std::string();
}

void headless::writeClipboardThen(const std::string& text, std::function<void(base::Error)> done) {
  writeClipboard(text);
  if (done) later.push_back([done = std::move(done), err = clipboardErr] { done(err); });
}

RGBAImage headless::image() const {
  RGBAImage out;
  out.W = img.Image.W;
  out.H = img.Image.H;
  // Four bytes per pixel with no row padding: a width of 300 gives a stride of 1200.
  out.Stride = out.W * 4;
  out.Pix = img.Image.RGBA();
  return out;
}

// ---- Tester ----

Tester::~Tester() {
  if (rt) rt->close();
}

void Tester::runLater() {
  while (!h->later.empty()) {
    // Taken off the queue before it runs, so a callback may queue more; the loop runs those as
    // well.
    auto f = std::move(h->later.front());
    h->later.pop_front();
    f();
  }
}

// Runs up to 20 frames, all at the same frame time, and stops early once a frame requests no other
// and leaves no callback queued. The flags are cleared before each frame so that only new requests
// count; a view that keeps asking ends at the limit.
void Tester::settle() {
  frameAt = Now();
  frames = 0;
  for (int i = 0; i < 20; i++) {
    h->requested = false;
    h->invalidated = false;
    runLater();
    rt->frameAt = frameAt;
    rt->runFrame();
    frames++;
    if (!h->requested && h->later.empty()) break;
  }
}

// Runs a single frame without draining queued callbacks or updating the frame time, unlike settle.
void Tester::Frame() { rt->runFrame(); }

bool Tester::Event(const platform::SurfaceEvent& e) { return rt->event(e); }

std::unique_ptr<Tester> coreNewTesterWith(std::function<void(context&)> view, int width, int height,
                                          const Preferences& prefs, bool dark, text::System* sys) {
  auto t = std::make_unique<Tester>();
  t->h = std::make_unique<headless>();
  headless& h = *t->h;
  h.w = float(width);
  h.h = float(height);
  h.scale = 1;
  h.prefs.Accent = {prefs.Accent.R, prefs.Accent.G, prefs.Accent.B, prefs.Accent.A};
  h.prefs.ReduceMotion = prefs.ReduceMotion;
  h.prefs.ReduceTransparency = prefs.ReduceTransparency;
  h.prefs.HighContrast = prefs.HighContrast;
  h.prefs.TextScale = double(prefs.TextScale);
  h.prefs.Pointer = platform::PointerAccuracy(prefs.Pointer);
  h.prefs.AnyPointer = platform::PointerAccuracy(prefs.AnyPointer);
  h.prefs.NoHover = prefs.NoHover;
  h.prefs.NoAnyHover = prefs.NoAnyHover;
  h.dark = dark;
  t->rt = newRuntime(std::move(view), &h, sys);
  // Runtime and host share the tester's clock, set before the first settle so that no frame runs
  // on another one.
  t->rt->clock = &t->clock;
  h.clock = &t->clock;
  t->rt->strict = true;
  t->rt->handleChecks = true;
  t->settle();
  return t;
}

RGBAImage coreRender(std::function<void(context&)> view, int width, int height, float scale, text::System* sys) {
  auto t = coreNewTesterWith(std::move(view), width, height, Preferences{}, false, sys);
  // The tester has already settled at scale 1, so the view is built again at the wanted scale
  // before the image is taken.
  t->h->scale = scale;
  t->settle();
  return t->h->image();
}

std::unique_ptr<Tester> NewTester(ViewFunc view, int width, int height, text::System* sys) {
  auto c = View(std::move(view));
  return coreNewTesterWith(c->view, width, height, Preferences{}, false, sys);
}

RGBAImage Render(ViewFunc view, int width, int height, float scale) {
  auto c = View(std::move(view));
  return coreRender(c->view, width, height, scale);
}

}  // namespace ruvo::ui
