/*
 * Runs a hidden window whose page answers scripts and is photographed, and lends it to a
 * rendererCore as a set of hooks. New creates the window, wires hooks and listeners, and starts
 * the core last. From then on the core reaches the page through the hooks for loading, scripts,
 * resizing, capture and termination, while page events return to it as loaded and gone. fit
 * records the size that a later capture waits for. Hooks, listeners and tasks hold weak
 * references, so none of them keeps a closed renderer or its window alive.
 */
#include "internal/webview/render.h"

#include <algorithm>
#include <cmath>

#include "base/json/json.h"
#include "internal/webview/capture.h"
#include "ruvo/application.h"
#include "ruvo/page.h"
#include "ruvo/window_unlisted.h"

// The page, assembled into the library (render_page.S in the build tree).
extern "C" const char nadro_render_page[];
// Marks the end of the page's bytes; the distance between the two symbols is its length, so no
// terminating zero is needed.
extern "C" const char nadro_render_page_end[];

namespace nadro::webview {

namespace {

constexpr int64_t kMinWidth = 480, kMinHeight = 240;

// Waits (in the page) until its viewport covers w × h points, for at most
// two seconds, and answers the viewport's size.
std::string viewportScript(int64_t w, int64_t h) {
  // The size is returned even when the wait runs out, so the caller has to compare it with what it
  // asked for.
  return "for (let i = 0; i < 200 && (innerWidth < " + std::to_string(w) + " || innerHeight < " +
         std::to_string(h) + "); i++) await new Promise(r => setTimeout(r, 10));\nreturn [innerWidth, innerHeight];";
}

}  // namespace

std::string_view renderPage() {
  return std::string_view(nadro_render_page, size_t(nadro_render_page_end - nadro_render_page));
}

base::Result<std::shared_ptr<Renderer>> Renderer::New(Options o) {
  auto r = std::shared_ptr<Renderer>(new Renderer());
  ruvo::WindowOptions wo;
  wo.Title = "Nadro renderer";
  wo.Width = kMinWidth;
  wo.Height = kMinHeight;
  wo.UseContentSize = true;
  wo.Hidden = true;
  wo.Frameless = true;
  wo.DisableShadow = true;
  wo.SkipTaskbar = true;
  wo.Transparent = true;
  // No bridge to the application: the page only answers scripts.
  wo.Page.Untrusted = true;
  wo.Page.DevTools = 2;
  r->win = ruvo::NewWindow(wo);
  if (!r->win || r->win->IsDestroyed()) return base::Error::New(std::string(kNoWindow));
  // Not one of the application's windows: no window menu or close-all lists
  // it, its closing never counts as the last window's, and it goes at quit.
  ruvo::Unlist(r->win);

  std::string_view text = renderPage();
  r->page = std::string(text);
  // Lets the output box grow as wide as its content, so its measured width is not held to the
  // window's. Without a style element the page is used unchanged.
  if (size_t at = r->page.find("</style>"); at != std::string::npos) r->page.insert(at, "#out{width:max-content}");

  // The renderer owns the core and the core owns the hooks; a strong reference here would be a
  // cycle that never frees them.
  std::weak_ptr<Renderer> weak = r;
  PageHooks hooks;
  hooks.call = [weak](const std::string& script, std::function<void(base::Result<std::string>)> cb) {
    // Once the renderer is gone, the callback is dropped without being called.
    if (auto self = weak.lock()) self->call(script, std::move(cb));
  };
  hooks.snapshot = [weak](double w, double h, double scale,
                          std::function<void(base::Result<std::vector<uint8_t>>)> cb) {
    if (auto self = weak.lock()) self->capture(w, h, scale, std::move(cb));
  };
  hooks.grow = [weak](double w, double h) {
    if (auto self = weak.lock()) self->fit(w, h);
  };
  // True after Close, after the renderer's end, and when the window was destroyed from elsewhere,
  // as at quit.
  hooks.closed = [weak] {
    auto self = weak.lock();
    return !self || !self->win || self->win->IsDestroyed();
  };
  hooks.load = [weak] {
    if (auto self = weak.lock()) self->load();
  };
  hooks.terminate = [weak] {
    if (auto self = weak.lock()) self->terminate();
  };
  base::Clock& clock = o.clock ? *o.clock : base::RealClock();
  r->core = rendererCore::Make(
      clock, [](std::function<void()> f) { ruvo::currentApp().loop().post(std::move(f)); }, std::move(hooks),
      o.limits);

  // The page goes nowhere, opens nothing and downloads nothing.
  r->unlisten.push_back(r->win->OnWillNavigate([](ruvo::NavigateEvent* e) { e->PreventDefault(); }));
  r->win->SetWindowOpenHandler([](const ruvo::WindowOpenRequest&) { return std::optional<ruvo::WindowOptions>(); });
  if (auto p = ruvo::PageOf(r->win)) r->unlisten.push_back(p->OnWillDownload([](ruvo::DownloadEvent* e) {
    e->PreventDefault();
  }));
  r->unlisten.push_back(r->win->OnDidFinishLoad([weak] {
    auto self = weak.lock();
    // A finished load counts only while the core is not ready, so a further finish event is not
    // reported twice.
    if (self && self->win && !self->core->Ready()) self->core->loaded();
  }));
  r->unlisten.push_back(r->win->OnRenderProcessGone([weak](const std::string&) {
    auto self = weak.lock();
    if (self && self->win) self->core->gone();
  }));
  // Comes after the listeners, so the finish of the first load cannot be missed.
  r->core->Start();
  return r;
}

Renderer::~Renderer() { Close(); }

void Renderer::Close() {
  // Makes a second call harmless, as when the destructor follows an explicit Close.
  if (!win) return;
  evalTask.Cancel();
  for (auto& f : unlisten) f();
  unlisten.clear();
  // win is emptied before Destroy, so anything that runs during the destruction already finds the
  // renderer closed.
  ruvo::WindowPtr w = std::move(win);
  win = nullptr;
  w->Destroy();
}

void Renderer::load() {
  if (win) win->LoadHTML(page, "");
}

void Renderer::terminate() {
  // The script in flight waits on a page that will not answer.
  evalTask.Cancel();
  if (win) win->TerminateWebProcess();
}

void Renderer::fit(double w, double h) {
  // Rounds up so no fraction of a point is cut: 1900.5 × 100 becomes 1901 × 240.
  int64_t tw = std::max(int64_t(std::ceil(w)), kMinWidth), th = std::max(int64_t(std::ceil(h)), kMinHeight);
  if (tw == width && th == height) return;
  width = tw;
  height = th;
  if (win) win->SetContentSize(tw, th);
}

void Renderer::call(const std::string& script, std::function<void(base::Result<std::string>)> cb) {
  if (!win) return;
  std::weak_ptr<ruvo::Window> weak = win;
  // Kept so that terminate and Close can cancel the script in flight.
  evalTask = win->Tasks().Start(
      [weak, script](const base::Context& ctx) -> base::Result<std::string> {
        auto w = weak.lock();
        if (!w) return base::Error::New("renderer closed");
        auto raw = w->evalRaw(ctx, script);
        if (!raw.ok()) return raw.error();
        // The page answers a string holding its reply record.
        std::string reply;
        // A reply that is not a JSON string is passed on as it came: "\"ok\"" is unwrapped to ok,
        // while [1] stays [1].
        if (base::Error e = base::json::Unmarshal(*raw, reply)) return *raw;
        return reply;
      },
      [cb = std::move(cb)](base::Result<std::string> r) { cb(std::move(r)); });
}

void Renderer::capture(double w, double h, double scale,
                       std::function<void(base::Result<std::vector<uint8_t>>)> cb) {
  if (!win) return;
  std::weak_ptr<ruvo::Window> weak = win;
  // Copied now, so a later fit does not change the size this capture waits for.
  int64_t ww = width, wh = height;
  win->Tasks().Start(
      [weak, ww, wh, w, h, scale](const base::Context& ctx) -> base::Result<std::vector<uint8_t>> {
        auto win = weak.lock();
        if (!win) return base::Error::New("renderer closed");
        // A resize reaches the page a little later; capture once it did.
        auto seen = win->evalRaw(ctx, viewportScript(ww, wh));
        if (!seen.ok()) return seen.error();
        std::vector<double> vp;
        if (base::Error e = base::json::Unmarshal(*seen, vp); e || vp.size() != 2)
          return base::Error::New("capture: no viewport size (" + *seen + ")");
        // A smaller viewport would cut the image off, so it is an error and not a partial picture.
        if (vp[0] < double(ww) || vp[1] < double(wh))
          return base::Error::New("capture: the page stayed " + std::to_string(int64_t(vp[0])) + "×" +
                                  std::to_string(int64_t(vp[1])) + " points");
        auto png = win->CapturePage();
        if (!png.ok()) return png.error();
        // Passes the width the page reported, which may exceed the one asked for, since the wait
        // accepts a larger viewport.
        return cropToScale(*png, double(vp[0]), w, h, scale);
      },
      [cb = std::move(cb)](base::Result<std::vector<uint8_t>> r) { cb(std::move(r)); });
}

}  // namespace nadro::webview
