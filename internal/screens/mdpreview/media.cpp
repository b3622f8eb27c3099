/*
 * Shows an image, video or PDF of the workspace and keeps it in step with the file. Media compares
 * path, kind and runner with what the state holds and starts a new generation when one differs;
 * reload then sends a HEAD probe, and applyProbe turns the answer into a status and, for a changed
 * Last-Modified, a new version whose content loadImage or loadFile gets. Requests run on a scope
 * of the window's runner, and their results are applied on the UI thread after a check that the
 * generation still holds. The mutex guards what background work and the timer share, while the
 * other fields belong to the UI thread. OnDiffEvent asks for a delayed reload, and Close ends
 * scope, timer and requests.
 */
#include "internal/screens/mdpreview/media.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <tuple>
#include <span>
#include <stdexcept>

#include "base/ascii.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/bitmap.h"
#include "ruvo/ui/misuse.h"

namespace nadro::mdpreview {

// Held by shared pointer: closures of requests keep it alive, so a late one still finds valid
// memory after the MediaState is gone, and sees closed.
struct MediaState::core {
  explicit core(base::Clock& clock) : clock(clock) {}
  base::Clock& clock;

  // Shared with background work and the reload timer.
  mutable std::mutex mu;
  // Media rewrites this and the callbacks below on each frame, so background work takes copies
  // under mu instead of reading them here.
  std::string path;
  logic::MediaPreviewKind kind;
  RawURLFunc rawURL;
  std::shared_ptr<const ruvo::netproxy::Client> client;
  DownloadFunc download;
  // The state's scope of the window's runner, which the state owns, and
  // its sender (for the reload timer); none before a runner is given.
  base::Runner* tasks = nullptr;
  std::function<bool(std::function<void()>)> send;
  // Ends the download in flight. loadFile calls it before starting another, so two versions are
  // not downloaded side by side.
  base::CancelFunc cancel;
  // Raised by nextGen and Close. Results carry the number they started with, and current drops
  // those that no longer match.
  int gen = 0;
  // The work of the current generation (probes, fetches, the download) runs
  // under ctx, a child of the scope's; a new generation or Close cancels it,
  // so nothing of an old one keeps a connection or a worker busy.
  base::Context ctx;
  base::CancelFunc stop;
  base::Timer timer;
  // A diff event came while there was no sender; the next Media call takes the flag and reloads.
  bool again = false;
  bool closed = false;
  // Raised before use, so the first probe is number 1 and lies above the initial applied of 0.
  int probes = 0;  // probes started

  // UI thread only.
  bool started = false;
  mediaStatus status = mediaLoading;
  ui::Time since{};
  // An answer was accepted in this generation. From then on a probe that fails to connect leaves
  // the shown content alone.
  bool probed = false;
  int applied = 0;  // the newest probe whose answer was applied
  std::string lastModified;
  // Wall-clock milliseconds when a changed file was noticed, 0 before that. It goes into the image
  // address and the download, and marks results of an older file.
  int64_t version = 0;
  std::shared_ptr<ui::ImageSource> img;
  float imgW = 0, imgH = 0;
  std::string file;
  bool actual = false;
  float boxW = 0, boxH = 0;
};

namespace {

using core = MediaState::core;

// Without a client given, requests share one default client, made on first use; the language makes
// that initialisation happen once even when threads meet here.
std::shared_ptr<const ruvo::netproxy::Client> clientOr(const std::shared_ptr<const ruvo::netproxy::Client>& c) {
  // Never destroyed: a background request may still start while the
  // process exits, after the static objects made before it are gone.
  static const auto* plain =
      new std::shared_ptr<const ruvo::netproxy::Client>(std::make_shared<const ruvo::netproxy::Client>());
  return c ? c : *plain;
}

// Runs work on the state's scope with what it returns applied on the UI
// thread; nothing once the scope has closed.
void run(base::Runner* tasks, std::function<std::function<void()>()> work) {
  if (!tasks) return;
  tasks->Start([work = std::move(work)](const base::Context&) { return work(); },
               [](std::function<void()> apply) {
                 // Calling an empty std::function throws, so work may return one to say there is
                 // nothing to apply.
                 if (apply) apply();
               });
}

// Starts a new generation: the old one's work is cancelled. mu is held.
void nextGen(core& s) {
  ++s.gen;
  // The old generation must be cancelled first, because the next line overwrites the handle that
  // does it.
  if (s.stop) s.stop();
  std::tie(s.ctx, s.stop) = base::WithCancel(s.tasks ? s.tasks->Ctx() : base::Context());
}

// Takes mu itself, so the caller must not hold it.
bool current(const std::shared_ptr<core>& s, int gen) {
  std::lock_guard l(s->mu);
  return gen == s->gen && !s->closed;
}

void loadImage(const std::shared_ptr<core>& s, int gen) {
  std::unique_lock l(s->mu);
  std::string path = s->path;
  RawURLFunc rawURL = s->rawURL;
  auto client = s->client;
  base::Runner* tasks = s->tasks;
  base::Context ctx = s->ctx;
  l.unlock();
  if (!rawURL) return;
  // Read here on the UI thread, where version lives; the worker gets the copy.
  const int64_t v = s->version;
  std::string url = rawURL(path, v);
  run(tasks, [s, gen, v, ctx, client, url, path]() -> std::function<void()> {
    auto r = fetchImage(ctx, client, url, path);
    return [s, gen, v, r = std::move(r)] {
      // The generation alone is not enough: a file that changes during the fetch gets a new
      // version within the same generation, and the older picture must not replace the newer.
      if (!current(s, gen) || s->version != v) return;
      if (!r.ok()) {
        s->status = mediaUnavailable;
        return;
      }
      // The previous picture stays up until this point, so a reload does not blank the view.
      s->img = r->src;
      s->imgW = r->w;
      s->imgH = r->h;
    };
  });
}

// Like loadImage, but under a context of its own below the generation's, so a newer version can
// end this download without touching the probes.
void loadFile(const std::shared_ptr<core>& s, int gen) {
  std::unique_lock l(s->mu);
  if (s->cancel) s->cancel();
  auto [ctx, cancel] = base::WithCancel(s->ctx);
  s->cancel = cancel;
  std::string path = s->path;
  DownloadFunc download = s->download;
  base::Runner* tasks = s->tasks;
  l.unlock();
  if (!download) {
    cancel();
    s->status = mediaUnavailable;
    return;
  }
  const int64_t v = s->version;
  run(tasks, [s, gen, v, ctx = ctx, download, path]() -> std::function<void()> {
    base::Result<std::string> r = download(ctx, path, v);
    return [s, gen, v, r = std::move(r)] {
      if (!current(s, gen) || s->version != v) return;
      if (!r.ok()) {
        s->status = mediaUnavailable;
        return;
      }
      s->file = *r;
    };
  });
}

void applyProbe(const std::shared_ptr<core>& s, int gen, int probe, const logic::MediaPreviewKind& kind,
                const probeResult& p) {
  if (!current(s, gen)) return;
  // Probes overlap when the host is slow: an answer that comes after a newer
  // one's describes an older file.
  if (probe < s->applied) return;
  // Only a failed request ends here; an HTTP error status is an answer and is judged below. Since
  // applied is not raised, the answer of an older probe can still count.
  if (p.err) {
    if (!s->probed) s->status = mediaUnavailable;
    return;
  }
  s->applied = probe;
  if (!logic::IsMediaResponse(kind, p.status, p.contentType)) {
    s->status = mediaUnavailable;
    return;
  }
  // Nothing is fetched again for an unchanged time stamp. Without probed, a first answer with an
  // empty Last-Modified would equal the cleared field and be dropped.
  if (s->probed && s->lastModified == p.lastModified) return;
  s->probed = true;
  s->lastModified = p.lastModified;
  // Must be set before the loads below, which read it for their request and for the check on the
  // result.
  s->version = std::chrono::duration_cast<std::chrono::milliseconds>(s->clock.WallNow().time_since_epoch()).count();
  s->status = mediaReady;
  if (kind == "image") loadImage(s, gen);
  else if (kind == "video" || kind == "pdf") loadFile(s, gen);
}

// Runs on the UI thread, since it may write status. It copies what the probe needs under mu and
// lets go before starting the work.
void reload(const std::shared_ptr<core>& s) {
  std::unique_lock l(s->mu);
  if (s->closed || !s->rawURL) return;
  if (!s->tasks) {
    // Nothing can be asked without a runner.
    s->status = mediaUnavailable;
    return;
  }
  // Called with mu held, so RawURL must not come back into this state, for example through
  // OnDiffEvent, which takes the same mutex.
  std::string url = s->rawURL(s->path, 0);
  logic::MediaPreviewKind kind = s->kind;
  auto client = s->client;
  base::Runner* tasks = s->tasks;
  int gen = s->gen;
  int probe = ++s->probes;
  base::Context ctx = s->ctx;
  l.unlock();
  run(tasks, [s, gen, probe, kind, ctx, client, url]() -> std::function<void()> {
    probeResult p = headProbe(ctx, client, url);
    return [s, gen, probe, kind, p] { applyProbe(s, gen, probe, kind, p); };
  });
}

// ---- drawing ----

ui::Element loading(ui::Context& c, const core& s, const std::string& path) {
  ui::Element row = kit::StatusPanel(c, theme::Of(c).InkDim);
  row.Opacity(kit::Pulse(c, kit::FrameOf(c), s.since));
  row.Children([&] { ui::Text(c, i18n::T("fileView.loadingFile", {{"path", path}})); });
  return row;
}

ui::Element unavailable(ui::Context& c) {
  const theme::Theme& t = theme::Of(c);
  ui::Element row = kit::StatusPanel(c, t.InkDim).Role(ui::RoleStatus);
  row.Children([&] {
    kit::Icon(c, icons::AlertTriangle, 12, t.Danger).Shrink(0).Margin({1, 0, 0, 0});
    ui::Text(c, i18n::T("fileView.previewUnavailable"));
  });
  return row;
}

// Paints one of the two colours and leaves the background as the other. In a 20 wide box the
// columns are 8, 8 and 4 wide: row 0 fills column 1, row 1 fills columns 0 and 2, the last cut to
// 4.
void checkerboard(ui::Painter& p, ui::Rect r, float winW, float winH, ui::Color color) {
  constexpr float sq = 8;
  for (int row = 0; float(row) * sq < r.H; ++row) {
    float y = r.Y + float(row) * sq;
    float h = std::min(sq, r.H - float(row) * sq);
    // Squares outside the window are skipped, so a huge picture at actual size costs no more than
    // what can be seen.
    if (y + h <= 0 || y >= winH) continue;
    for (int col = (row + 1) % 2; float(col) * sq < r.W; col += 2) {
      float x = r.X + float(col) * sq;
      float w = std::min(sq, r.W - float(col) * sq);
      if (x + w <= 0 || x >= winW) continue;
      p.Fill(ui::Rect{x, y, w, h}, color);
    }
  }
}

ui::Element picture(ui::Context& c, core& s, const std::string& path, float w, float h) {
  const theme::Theme& t = theme::Of(c);
  auto [winW, winH] = c.Size();
  ui::Color sq = t.Ink;
  // Takes 8 percent of the ink's alpha: 255 gives 20.4, rounded to 20.
  sq.A = uint8_t(std::clamp(std::lround(sq.A * 8 / 100.0), 0L, 255L));
  ui::Element box =
      ui::Box(c).Size(w, h).Shrink(0).Cursor(ui::Cursor::PointingHand).Role(ui::RoleImage).Label(path);
  box.Draw([sq, winW = winW, winH = winH](ui::Painter& p, ui::Rect r) { checkerboard(p, r, winW, winH, sq); });
  box.Children([&] { ui::Image(c, s.img).Size(w, h); });
  if (box.Clicked()) {
    s.actual = !s.actual;
    // This frame was built with the old mode, so another is needed to show the change.
    c.Invalidate();
  }
  return box;
}

ui::Element image(ui::Context& c, core& s, const std::string& path) {
  const theme::Theme& t = theme::Of(c);
  // The probe has succeeded but the picture is still on its way: an empty ground holds the place.
  if (!s.img) return ui::Box(c).Grow(1).MinHeight(0).Background(t.BgTerm);
  const float w = std::max(1.0f, s.imgW), h = std::max(1.0f, s.imgH);
  if (s.actual) {
    ui::Element sc = ui::ScrollBoth(c).Grow(1).MinWidth(0).MinHeight(0).Background(t.BgTerm);
    sc.Children([&] {
      ui::Box(c).Padding({16}).AlignSelf(ui::AlignStart).Shrink(0).Children([&] { picture(c, s, path, w, h); });
    });
    return sc;
  }
  ui::Element box = ui::Box(c).Grow(1).MinWidth(0).MinHeight(0).Background(t.BgTerm).Clip().Center();
  ui::Rect b = box.Bounds();
  // The fit depends on the box's measured size. A change is stored and asks for one more frame;
  // while the width is still 0, no picture is drawn.
  if (b.W != s.boxW || b.H != s.boxH) {
    s.boxW = b.W;
    s.boxH = b.H;
    c.Invalidate();
  }
  if (s.boxW > 0) {
    auto [fw, fh] = fittedSize(w, h, s.boxW, s.boxH);
    box.Children([&] { picture(c, s, path, fw, fh); });
  }
  return box;
}

}  // namespace

// ---- state ----

MediaState::MediaState(base::Clock& clock) : s_(std::make_shared<core>(clock)) {}

MediaState::~MediaState() { Close(); }

void MediaState::Reload() { reload(s_); }

// Joins a burst of events into one reload: each event stops the waiting timer and starts it again,
// so the probe goes out kReloadDelay after the last.
void MediaState::OnDiffEvent() {
  std::lock_guard l(s_->mu);
  if (s_->closed) return;
  if (!s_->send) {
    s_->again = true;
    return;
  }
  s_->timer.Stop();
  // The timer fires on the clock's thread: the reload is handed to the UI
  // thread, where the state's fields live, and a state gone or closed by
  // then is left alone.
  std::weak_ptr<core> w = s_;
  s_->timer = s_->clock.AfterFunc(kReloadDelay, [w] {
    auto s = w.lock();
    if (!s) return;
    std::unique_lock l(s->mu);
    if (s->closed) return;
    auto send = s->send;
    if (!send) {
      s->again = true;
      return;
    }
    // reload locks mu, so the lock must be gone before the closure is handed over, in case the
    // sender runs it at once.
    l.unlock();
    send([s] { reload(s); });
  });
}

// Can run twice, since the destructor calls it again after an explicit Close.
void MediaState::Close() {
  std::lock_guard l(s_->mu);
  s_->closed = true;
  ++s_->gen;
  s_->timer.Stop();
  // The scope first: work the cancels below end brings nothing back.
  if (tasks_) tasks_->Close();
  if (s_->cancel) s_->cancel();
  if (s_->stop) s_->stop();
}

// These accessors read without mu and so belong on the UI thread.
mediaStatus MediaState::status() const { return s_->status; }
int64_t MediaState::version() const { return s_->version; }
std::string MediaState::file() const { return s_->file; }
std::pair<float, float> MediaState::imageSize() const {
  return s_->img ? std::pair{s_->imgW, s_->imgH} : std::pair{0.0f, 0.0f};
}
bool MediaState::actual() const { return s_->actual; }

// ---- requests ----

probeResult headProbe(const base::Context& parent, const std::shared_ptr<const ruvo::netproxy::Client>& client,
                      const std::string& url) {
  auto [ctx, cancel] = base::WithTimeout(parent, kProbeTimeout);
  ruvo::netproxy::Request req;
  req.method = "HEAD";
  req.url = url;
  auto r = clientOr(client)->Do(ctx, req);
  cancel();
  probeResult p;
  if (!r.ok()) {
    p.err = r.error();
    return p;
  }
  // The probe needs headers alone, so the reply's body is let go unread.
  r->body.reset();
  p.status = r->code;
  p.contentType = r->Header("Content-Type");
  p.lastModified = r->Header("Last-Modified");
  return p;
}

// Blocks for the whole transfer and the decoding, so it belongs on a worker. The timeout spans
// both request and body, which is why cancel comes after the last read and on each early return.
base::Result<fetchedImage> fetchImage(const base::Context& parent,
                                      const std::shared_ptr<const ruvo::netproxy::Client>& client,
                                      const std::string& url, const std::string& path) {
  auto [ctx, cancel] = base::WithTimeout(parent, kMediaFetchTimeout);
  auto r = clientOr(client)->Get(ctx, url);
  if (!r.ok()) {
    cancel();
    return r.error();
  }
  if (r->code < 200 || r->code > 299) {
    cancel();
    return base::Error::New(r->status);
  }
  std::string body;
  if (r->body) {
    char buf[64 * 1024];
    while (body.size() < kMaxBody) {
      // The min keeps the last read from passing the limit, so body never grows beyond kMaxBody.
      auto n = r->body->Read(buf, std::min(sizeof buf, kMaxBody - body.size()));
      if (!n.ok()) {
        cancel();
        return n.error();
      }
      if (*n == 0) break;
      body.append(buf, *n);
    }
  }
  cancel();
  const std::string ct = base::ToLowerASCII(r->Header("Content-Type"));
  fetchedImage out;
  // Either sign is enough: a .svg path served as text/plain still goes to the SVG parser.
  if (ct.starts_with("image/svg") || base::ToLowerASCII(path).ends_with(".svg")) {
    auto svg = ui::ParseSVG(body);
    if (!svg.ok()) return svg.error();
    out.w = (*svg)->w, out.h = (*svg)->h;
    out.src = *svg;
    return out;
  }
  auto bmp = ui::DecodeBitmap(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  if (!bmp.ok()) return bmp.error();
  if (!*bmp) return base::Error::New("image: no pixels");
  out.w = float((*bmp)->w), out.h = float((*bmp)->h);
  out.src = *bmp;
  return out;
}

// Leaves 32 of the box free in both directions and never enlarges. A 1000 × 500 picture in a 532 ×
// 632 box scales by min(1, 0.5, 1.2) = 0.5 to 500 × 250; a 100 × 50 one stays as it is. The lower
// bounds of 1 prevent a division by zero and a negative scale.
std::pair<float, float> fittedSize(float w, float h, float boxW, float boxH) {
  w = std::max(1.0f, w), h = std::max(1.0f, h);
  float scale = std::min({1.0f, std::max(1.0f, boxW - 32) / w, std::max(1.0f, boxH - 32) / h});
  return {w * scale, h * scale};
}

// ---- view ----

ui::Element Media(ui::Context& c, const std::string& path, const MediaOptions& o) {
  if (!o.State) throw ui::Misuse("mdpreview: MediaOptions.State is required");
  logic::MediaPreviewKind kind = o.Kind.empty() ? logic::MediaPreviewKindOf(path) : o.Kind;
  std::shared_ptr<core> s = o.State->s_;
  // begin; a scope replaced ends after the lock is let go.
  std::unique_ptr<base::Runner> old;
  std::unique_lock l(s->mu);
  // A scope of the runner given, made (again) before the generation whose
  // context is a child of it.
  bool scoped = false;
  // A runner that is new or has changed also forces a fresh start below, since the old context
  // hangs on the scope being replaced.
  if (o.Runner && o.Runner != o.State->from_ && !s->closed) {
    old = std::move(o.State->tasks_);
    o.State->tasks_ = o.Runner->Scope();
    o.State->from_ = o.Runner;
    s->tasks = o.State->tasks_.get();
    s->send = s->tasks->Sender();
    scoped = true;
  }
  const bool fresh = !s->started || s->path != path || s->kind != kind || scoped;
  if (fresh) {
    // Needs tasks already set, because the new context is made from its scope.
    nextGen(*s);
    s->timer.Stop();
    if (s->cancel) s->cancel();
    s->cancel = nullptr;
    // The fresh start reloads anyway, so a remembered event would only probe twice.
    s->again = false;
  }
  s->path = path;
  s->kind = kind;
  s->rawURL = o.RawURL;
  s->client = o.Client;
  s->download = o.Download;
  const bool again = s->again;
  s->again = false;
  l.unlock();
  if (fresh) {
    s->started = true;
    s->status = mediaLoading;
    s->since = c.Now();
    s->probed = false;
    s->lastModified.clear();
    s->version = 0;
    s->img.reset();
    s->imgW = s->imgH = 0;
    s->file.clear();
    s->actual = false;
    // Comes after the reset, because without a runner it sets the status to unavailable, which the
    // reset would overwrite.
    reload(s);
  } else if (again) {
    reload(s);
  }

  switch (s->status) {
    case mediaUnavailable:
      return unavailable(c);
    case mediaReady:
      // Whatever is neither video nor PDF is drawn as a picture; the other two need both a
      // download function and a viewer.
      if (kind != "video" && kind != "pdf") return image(c, *s, path);
      if (!o.Download || !o.Viewer) return unavailable(c);
      if (!s->file.empty()) {
        ui::Element col = ui::Column(c).Grow(1).MinHeight(0).Background(theme::Of(c).BgTerm);
        col.Children([&] { o.Viewer(c, s->file).Grow(1); });
        return col;
      }
      // The probe has answered, but the download has not: the loading row stays until file is
      // filled.
      return loading(c, *s, path);
    default:
      return loading(c, *s, path);
  }
}

}  // namespace nadro::mdpreview
