/*
 * Keeps rendered formulas and diagrams for the frames that show them, and writes saved files to
 * the download folder. diagram() puts a debounce and the last good image of a block on top of
 * fetch(), which finds a job by its request's key or starts one on the rasterizer. The answer
 * fills the job under mu and asks for a repaint, and the next frame reads the result from the map.
 * Jobs, blocks, the byte count, the scale and the latest invalidate callback share that one mutex,
 * which is released around Render and the frame callbacks.
 */
#include "internal/markdown/diagrams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/os/file.h"
#include "internal/webview/render.h"
#include "ruvo/application.h"
#include "ruvo/paths.h"
#include "ruvo/ui/paint.h"

namespace nadro::markdown {

using namespace std::chrono_literals;

namespace {
// Pruning starts at the first number and goes on until the second is met, so a full cache isn't
// swept again at each new job.
constexpr size_t kPruneJobs = 512, kKeepJobs = 256;
constexpr int64_t kPruneBytes = 201326592, kKeepBytes = 100663296;
}  // namespace

Diagrams::Frame Diagrams::FrameOf(ui::Context& c) {
  Frame f;
  f.invalidate = [s = c.Services()] { s.Invalidate(); };
  if (c.Valid()) {
    f.now = c.Now();
    // Holds the context by reference, so a Frame must not outlive the context it came from.
    // Without a valid context after stays empty, which is why callers test it.
    f.after = [&c](ui::Duration d) { c.After(d); };
  }
  return f;
}

// The caller holds mu. The first outcome is final: a failure stays in err and New isn't called
// again. A zero Debounce means the default of 200 ms, not no debounce.
bool Diagrams::start() {
  if (started) return !err;
  started = true;
  auto [rr, e] = New ? New() : newWebRenderer();
  r = std::move(rr);
  err = std::move(e);
  if (!r && !err) err = base::Error::New(std::string(kUnavailable));
  if (Debounce == ui::Duration{}) Debounce = 200ms;
  return !err;
}

bool Diagrams::Available() {
  std::lock_guard l(mu);
  return start();
}

// The caller holds mu. Writes the scale into the request before taking the key, with 2 assumed
// until a paint has reported one.
std::string Diagrams::keyOf(webview::RenderRequest& req) {
  req.Scale = scale > 0 ? scale : 2;
  return req.Key();
}

std::tuple<webview::RenderResult, base::Error, bool> Diagrams::fetch(const Frame& f, webview::RenderRequest req) {
  std::unique_lock l(mu);
  // The newest frame's callback replaces the older one, so a late answer repaints through the
  // latest caller.
  invalidate = f.invalidate;
  if (!start()) return {nullptr, err, true};
  std::string key = keyOf(req);
  int retries = 0;
  if (auto it = jobs.find(key); it != jobs.end()) {
    renderJob& j = *it->second;
    j.used = f.now;
    if (!j.done || !j.err) return {j.out, j.err, j.done};
    // The renderer failed (a verdict on the source comes as the result's
    // Error, not here): asked again once the pause is over.
    if (!j.failed) j.failed = f.now;
    // The pause doubles with each failed try: kRetryFirst, then 2, 4 and up to 32 times that,
    // capped at kRetryMost. From six retries on the cap is used directly, which also bounds the
    // shift.
    ui::Duration pause = kRetryMost;
    if (j.retries < 6) pause = std::min(kRetryMost, kRetryFirst * (int64_t{1} << j.retries));
    if (f.now - *j.failed < pause) {
      // Copied before unlocking, because j refers into the map and another caller may erase the
      // job once mu is free.
      std::tuple<webview::RenderResult, base::Error, bool> kept{j.out, j.err, true};
      ui::Duration rest = pause - (f.now - *j.failed);
      l.unlock();
      if (f.after) f.after(rest);
      return kept;
    }
    retries = j.retries + 1;
    // bytes is the sum over the jobs in the map, so a job's share leaves with it.
    bytes -= j.bytes;
    jobs.erase(it);
  }
  if (jobs.size() >= kPruneJobs || bytes > kPruneBytes) prune(f.now);
  auto job = std::make_shared<renderJob>();
  job->used = f.now;
  job->retries = retries;
  jobs.emplace(key, job);
  std::shared_ptr<Rasterizer> rast = r;
  // The callback takes mu itself and may run inside Render, so the lock can't be held across the
  // call.
  l.unlock();

  // Set while Render runs, so an answer from inside it does not invalidate.
  auto calling = std::make_shared<std::atomic<bool>>(true);
  std::weak_ptr<renderJob> wjob = job;
  rast->Render(req, [this, key, wjob, calling](webview::RenderResult out, base::Error e) {
    std::function<void()> inv;
    {
      std::lock_guard l(mu);
      auto j = wjob.lock();
      if (!j) return;  // pruned while running cannot happen; gone with the service
      j->out = std::move(out);
      j->err = std::move(e);
      j->done = true;
      // Counted only while the job is still the one under its key; otherwise its bytes would never
      // be subtracted again. A 1200 by 800 bitmap counts 3840000 bytes.
      if (auto it = jobs.find(key); it != jobs.end() && it->second == j) {
        j->bytes = (j->out && j->out->Bitmap) ? int64_t{4} * j->out->Bitmap->w * j->out->Bitmap->h : 0;
        bytes += j->bytes;
      }
      inv = invalidate;
    }
    // An answer from inside Render needs no repaint, since fetch returns it directly below.
    if (!calling->load() && inv) inv();
  });
  calling->store(false);

  l.lock();
  return {job->out, job->err, job->done};
}

void Diagrams::prune(ui::Time now) {
  for (auto it = blocks.begin(); it != blocks.end();) {
    if (now - it->second.used >= 60s)
      it = blocks.erase(it);
    else
      ++it;
  }
  // Drops finished jobs idle for 60 s, then 10 s, then 1 s, then all finished ones, stopping once
  // both keep limits hold. Running jobs stay, as their answer is still to come.
  for (ui::Duration age : {ui::Duration(60s), ui::Duration(10s), ui::Duration(1s), ui::Duration(0)}) {
    for (auto it = jobs.begin(); it != jobs.end();) {
      if (it->second->done && now - it->second->used >= age) {
        bytes -= it->second->bytes;
        it = jobs.erase(it);
      } else {
        ++it;
      }
    }
    if (jobs.size() < kKeepJobs && bytes <= kKeepBytes) break;
  }
}

// The last value differs from fetch's: true means still waiting with no earlier image to show, not
// done.
std::tuple<webview::RenderResult, base::Error, bool> Diagrams::diagram(const Frame& f, const std::string& block,
                                                                       webview::RenderRequest req) {
  webview::RenderResult good;
  {
    std::unique_lock l(mu);
    diagramState& st = blocks[block];
    st.used = f.now;
    std::string key = keyOf(req);
    good = st.good;
    if (!jobs.count(key) && st.good) {
      // Each new key restarts the wait. With 200 ms, edits at 0 and 150 ms lead to one render at
      // about 350 ms, and the old image shows meanwhile. A block without a good image, or a key
      // that already has a job, skips the wait.
      if (key != st.want) {
        st.want = key;
        st.since = f.now;
      }
      if (f.now - st.since < Debounce) {
        ui::Duration rest = Debounce - (f.now - st.since);
        l.unlock();
        if (f.after) f.after(rest);
        return {good, base::Error(), false};
      }
    }
  }
  auto [out, e, done] = fetch(f, req);
  if (!done) return {good, base::Error(), !good};
  // A verdict on the source arrives as a finished result, so it becomes an error here and isn't
  // retried by fetch. The block keeps its last good image for later edits.
  if (!e && out && !out->Error.empty()) e = base::Error::New(out->Error);
  if (e) return {nullptr, e, false};
  {
    std::lock_guard l(mu);
    blocks[block].good = out;
  }
  return {out, base::Error(), false};
}

void Diagrams::noteScale(float s) {
  std::function<void()> inv;
  bool change = false;
  {
    std::lock_guard l(mu);
    // A first report of 2 changes nothing, as 2 was already assumed; a first report of 1 asks for
    // a repaint.
    change = s > 0 && s != scale && !(scale == 0 && s == 2);
    if (s > 0) scale = s;
    inv = invalidate;
  }
  if (change && inv) inv();
}

void Diagrams::noteScale(const ui::Painter& p) { noteScale(p.Scale()); }

float Diagrams::Scale() {
  std::lock_guard l(mu);
  return scale > 0 ? scale : 2;
}

size_t Diagrams::jobCount() {
  std::lock_guard l(mu);
  return jobs.size();
}
int64_t Diagrams::byteCount() {
  std::lock_guard l(mu);
  return bytes;
}
size_t Diagrams::blockCount() {
  std::lock_guard l(mu);
  return blocks.size();
}

// ---- saving ----

base::Result<Claimed> freeName(const std::string& folder, const std::string& name) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  std::string stem = name, ext;
  // A dot before the last slash belongs to a folder, not an extension. "diagram.svg" taken leads
  // to "diagram (1).svg".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (uint64_t n = 0;; ++n) {
    std::string path = base + (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext);
    // O_EXCL makes the test for a free name and its creation one step, so two savers can't get the
    // same file. The caller owns the descriptor and must close it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::fchmod(fd, 0644);  // the umask narrows the mode of a new file
      return Claimed{path, fd};
    }
    // Only a taken name moves on to the next number; retrying other errors would loop without end.
    if (errno != EEXIST) return base::Error::New("open " + path + ": " + std::strerror(errno));
  }
}

base::Result<std::string> downloadFolder() {
  auto home = base::os::UserHomeDir();
  if (!home.ok()) return home.error();
  std::string dir = ruvo::userDir(*home, "downloads");
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
    return base::Error::New("mkdir " + dir + ": " + std::strerror(errno));
  return dir;
}

std::pair<std::string, base::Error> Diagrams::save(const std::string& name, std::span<const uint8_t> data) {
  if (Save) return Save(name, data);
  auto dir = downloadFolder();
  if (!dir.ok()) return {"", dir.error()};
  auto claimed = freeName(*dir, name);
  if (!claimed.ok()) return {*dir + "/" + name, claimed.error()};
  const uint8_t* p = data.data();
  size_t left = data.size();
  base::Error e;
  // write may take only part of the data, so the loop goes on from where it stopped.
  while (left > 0) {
    ssize_t n = ::write(claimed->fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      e = base::Error::New("write " + claimed->path + ": " + std::strerror(errno));
      break;
    }
    p += n;
    left -= size_t(n);
  }
  // close can report a late write failure, but an earlier error is kept over it.
  if (::close(claimed->fd) != 0 && !e) e = base::Error::New("close " + claimed->path + ": " + std::strerror(errno));
  return {claimed->path, e};
}

namespace {

// The offscreen renderer behind the service. Requests made off the UI
// thread hop onto it; answers come on the UI thread.
class webRasterizer : public Rasterizer {
 public:
  explicit webRasterizer(std::shared_ptr<webview::Renderer> r) : r(std::move(r)) {}
  ~webRasterizer() override {
    // Moves the renderer into the posted task, so Close runs on the loop whichever thread drops
    // the rasterizer.
    ruvo::currentApp().loop().post([r = std::move(r)] { r->Close(); });
  }
  void Render(const webview::RenderRequest& req, webview::RenderCallback cb) override {
    if (ruvo::currentApp().loop().isMainThread()) return r->Render(req, std::move(cb));
    // The task holds its own copies of the renderer and request, as the caller's may be gone when
    // it runs.
    ruvo::currentApp().loop().post([r = r, req, cb = std::move(cb)]() mutable { r->Render(req, std::move(cb)); });
  }

 private:
  std::shared_ptr<webview::Renderer> r;
};

}  // namespace

std::pair<std::shared_ptr<Rasterizer>, base::Error> newWebRenderer() {
  // The window needs the running application (a test without one has none).
  if (!ruvo::currentApp().IsReady()) return {nullptr, base::Error::New(std::string(kUnavailable))};
  base::Result<std::shared_ptr<webview::Renderer>> r = base::Error::New(std::string(webview::kNoWindow));
  // The lambda writes the local r by reference, so this relies on onMain returning after it has
  // run.
  ruvo::currentApp().loop().onMain([&] { r = webview::Renderer::New(); });
  if (!r.ok()) return {nullptr, r.error()};
  return {std::make_shared<webRasterizer>(std::move(*r)), base::Error()};
}

std::string cssColor(ui::Color c) {
  // CSS takes alpha from 0 to 1: 128 becomes 0.502.
  return fmt::format("rgba({},{},{},{:.3f})", c.R, c.G, c.B, double(c.A) / 255.0);
}

}  // namespace nadro::markdown
