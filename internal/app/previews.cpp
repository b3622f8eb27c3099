// The App's preview bodies: file and diff reviews over the host's diff
// viewer, Markdown documents with their images, media files, HTML in the
// web pane, and the simulator preview that follows its device's port.
#include <memory>
#include <string>
#include <utility>

#include "base/url/url.h"
#include "internal/app/app.h"
#include "internal/gateway/admin.h"
#include "internal/logic/links.h"
#include "internal/simplayer/endpoints.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "internal/wire/diff.h"

namespace nadro::app {

namespace embed = screens::embed;
using namespace std::chrono_literals;

namespace {

// How long a port forward of a moved simulator may take.
constexpr auto kForwardTimeout = 15s;

bool isVeskPreview(const std::optional<embed::Embed>& e) {
  return e && e->Kind == "simulator" && simplayer::EndpointsFor(e->URL).second;
}

}  // namespace

// Builds the identity that reviewFor and pruneReview compare. Title is left out, so renaming a
// preview keeps its review and loaded state. The NUL between parts keeps URL "/diff/1/" with path
// "a.txt" apart from URL "/diff/1/a.txt" with an empty path.
std::string reviewKey(const embed::Embed& e) {
  std::string k = e.Kind;
  for (const std::string* part : {&e.URL, &e.Path, &e.Ref, &e.Doc}) {
    k += '\0';
    k += *part;
  }
  return k;
}

void App::review::close() {
  if (file) file->Close();
  if (diff) diff->Close();
  if (media) media->Close();
}

std::function<void(std::function<void()>)> App::uiUpdate() const {
  if (opts_.Update) return opts_.Update;
  // Results of background loads must not touch the reviews on their own
  // threads: they wait for the next frame.
  std::weak_ptr<uiQueue> q = uiq_;
  // The closure holds only a weak reference to the queue, so a result that arrives after the queue
  // is gone is dropped. The window is copied under the lock because runQueued writes it, and
  // Repaint runs after the lock is released.
  return [q](std::function<void()> fn) {
    auto qq = q.lock();
    if (!qq || !fn) return;
    ui::Services window;
    {
      std::lock_guard l(qq->mu);
      qq->fns.push_back(std::move(fn));
      window = qq->window;
    }
    window.Repaint();
  };
}

// The list is swapped out under the lock and run without it, so a function may post again without
// blocking on the mutex. What it posts lands in the emptied list and waits for the next call.
void App::runQueued(ui::Context& c) {
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard l(uiq_->mu);
    fns.swap(uiq_->fns);
    if (c.Valid()) uiq_->window = c.Services();
  }
  for (auto& fn : fns) fn();
}

gateway::DiffApp App::diffApp(const std::string& url) const {
  gateway::DiffApp h;
  h.URL = url;
  h.Git = true;
  // With no client for the active host, h.c stays null, and callers test for that. The shared
  // pointer lets the copies of h held by callbacks use one client.
  if (auto client = clientFor(lv_.ActiveHost)) h.c = std::make_shared<const gateway::Client>(std::move(*client));
  return h;
}

// Returns the current review, or replaces it when the key differs. review_ owns the result, so
// callers must not keep the pointer past the next change of preview.
App::review* App::reviewFor(const embed::Embed& e) {
  std::string key = reviewKey(e);
  if (review_ && review_->key == key) return review_.get();
  if (review_) {
    review_->close();
    // Moving the unique_ptr keeps the object at its address, so the raw pointers its callbacks
    // captured hold good until reviewGone_ lets it go.
    reviewGone_.push_back(std::move(review_));
  }
  review_ = std::make_unique<review>();
  review* r = review_.get();
  r->key = std::move(key);

  const gateway::DiffApp h = diffApp(e.URL);
  // Without an address or a client there is nothing to read from: the
  // review shows that it has no diff session.
  std::shared_ptr<const codeview::DiffSession> session;
  if (!h.URL.empty() && h.c) session = wire::NewDiffSession(h);

  if (e.Kind == "diff" || e.Kind == "diff-file") {
    codeview::DiffOptions o;
    o.Diff = std::move(session);
    o.Path = e.Path;
    o.Ref = e.Ref;
    // An empty Ref asks for pending changes ("working-tree"); a Ref such as a commit hash asks for
    // that commit's changes.
    o.Source = e.Ref.empty() ? "working-tree" : "commit";
    o.Runner = tasks_.get();
    r->diff = std::make_unique<codeview::DiffReview>(std::move(o));
  } else if (e.Kind == "file" || (e.Kind == "markdown" && e.Doc.empty() && !e.Path.empty())) {
    // Both states must exist before the options are filled, since OnDiffEvent below captures the
    // raw media pointer.
    r->md = std::make_unique<mdpreview::State>();
    r->media = std::make_unique<mdpreview::MediaState>();
    codeview::FileOptions o;
    o.Diff = std::move(session);
    o.Path = e.Path;
    o.Ref = e.Ref;
    // The review lives as long as its file review, which holds these.
    o.Preview = [this, r](ui::Context& c, const std::string& path, const std::string& text) {
      return markdownView(c, *r, path, text);
    };
    // h is copied in, so media keeps the client this review was created with, while markdownView
    // builds its own on each call.
    o.Media = [this, r, h](ui::Context& c, const std::string& path) { return mediaView(c, *r, h, path); };
    o.OnDiffEvent = [m = r->media.get()] { m->OnDiffEvent(); };
    if (opts_.OpenExternal)
      o.OpenExternal = [open = opts_.OpenExternal, h, path = e.Path] { open(h.SourceRawURL(path, 0)); };
    o.Runner = tasks_.get();
    r->file = std::make_unique<codeview::FileReview>(std::move(o));
  } else {
    // Reached by Markdown that brings its own text or has no path, and by the remaining kinds.
    // These get no file or diff review, so nothing here reads through the session.
    r->md = std::make_unique<mdpreview::State>();
  }
  return r;
}

// Retires the review once no preview is open or the open one has another key. A change of title
// alone leaves it in place.
void App::pruneReview() {
  if (!review_) return;
  const auto& open = embeds_->Current();
  if (open && reviewKey(*open) == review_->key) return;
  review_->close();
  reviewGone_.push_back(std::move(review_));
}

ui::Element App::mediaView(ui::Context& c, review& r, const gateway::DiffApp& h, const std::string& path) {
  mdpreview::MediaOptions o;
  o.RawURL = [h](const std::string& p, int64_t version) { return h.SourceRawURL(p, version); };
  o.State = r.media.get();
  o.Runner = tasks_.get();
  // The download runs on the media state's scope, which the review's end
  // waits for: it holds the cache, not the App.
  o.Download = [cache = media_, h](const base::Context& ctx, const std::string& p,
                                   int64_t version) -> base::Result<std::string> {
    if (!h.c) return base::Error::New("no gateway client");
    return cache->fetch(ctx, h, p, version);
  };
  o.Viewer = [this, key = r.key](ui::Context& c, const std::string& file) { return webRegion(c, key, "", file); };
  return mdpreview::Media(c, path, o);
}

ui::Element App::markdownView(ui::Context& c, review& r, const std::string& path, const std::string& text) {
  std::optional<gateway::DiffApp> h;
  const auto& open = embeds_->Current();
  if (open && !open->URL.empty()) h = diffApp(open->URL);
  // Made on first use and then kept, so later previews share one diagram service.
  if (!diagrams_) diagrams_ = opts_.Diagrams ? opts_.Diagrams : std::make_shared<markdown::Diagrams>();
  if (!r.md) r.md = std::make_unique<mdpreview::State>();
  // Maps an image destination to an address to load, or to "" for none. In docs/readme.md,
  // "img/p.png" becomes the raw route of docs/img/p.png. Without a diff address a relative path
  // falls through to the http test and yields "".
  auto resolve = [h, path](const std::string& dest) -> std::string {
    auto [rel, ok] = mdpreview::RelativeImagePath(path, dest);
    if (ok && h) return h->SourceRawURL(rel, 0);
    if (mdpreview::SafeURL(dest) == dest && dest.size() > 4 && dest.compare(0, 4, "http") == 0) return dest;
    return "";
  };
  auto html = [this, key = r.key](ui::Context& c, const std::string& doc) { return webRegion(c, key, doc, ""); };
  return mdpreview::View(c, path, text, r.md.get(), opts_.OpenExternal, resolve, nullptr, tasks_.get(), diagrams_,
                         html);
}

ui::Element App::webRegion(ui::Context& c, const std::string& key, const std::string& html, const std::string& file) {
  const theme::Theme& t = theme::Of(c);
  c.Key("web-region");
  auto col = ui::Column(c).Grow(1).MinHeight(0).Background(t.BgTerm);
  // The maker is taken out of makeWeb_ before it runs, so a failed attempt is not repeated on
  // every frame. The error goes to WebPaneFailed and is shown below.
  if (!web_ && makeWeb_) {
    WebPaneMaker make = std::move(makeWeb_);
    makeWeb_ = nullptr;
    auto made = make();
    if (made.ok())
      AttachWeb(std::move(*made));
    else
      WebPaneFailed(made.error().Message());
  }
  if (!web_) {
    return col.Center().Children([&] {
      const std::string& why = !err_.empty() ? err_ : webErr_;
      ui::Text(c, why.empty() ? std::string("Web previews are unavailable.") : why)
          .FontSize(theme::FS(12))
          .TextColor(t.InkDim);
    });
  }
  return col.Children([&] {
    if (key.empty() || (html.empty() && file.empty())) return;
    std::string load = key + '\0' + file + '\0' + std::to_string(html.size());
    // The pane outlives single previews, and loaded_ remembers what it was last given. Without
    // this test every frame would reload the page and restart a video.
    if (load != loaded_) {
      if (!file.empty() && logic::MediaPreviewKindOf(file) == "video")
        web_->LoadVideo(file);
      else if (!file.empty())
        web_->LoadFile(file);
      else
        web_->LoadHTML(html);
      loaded_ = std::move(load);
    }
    web_->SetBackground(t.BgTerm);
    ui::Element v = web_->View(c);
    if (v.Valid()) v.Grow(1).MinWidth(0).MinHeight(0).Radius({0, 0, 12, 12});
  });
}

SimMove veskMoved(const std::string& url, const std::vector<live::HostSimulator>& sims) {
  SimMove out;
  auto parsed = base::url::URL::Parse(url);
  if (!parsed.ok()) return out;
  base::url::URL u = *parsed;
  const std::string udid = u.Query().Get("sim");
  for (const auto& s : sims) {
    if (s.Kind != "vesk" || s.UDID != udid || s.Port == 0) continue;
    const std::string port = std::to_string(s.Port);
    if (u.Port() == port) return out;
    const std::string name = u.Hostname();
    // An IPv6 name needs its brackets back before a port is added: "::1" with port 8000 gives
    // "[::1]:8000".
    u.Host = (name.find(':') != std::string::npos ? "[" + name + "]" : name) + ":" + port;
    out.url = u.String();
    out.sourceHost = s.SourceHost;
    out.port = s.Port;
    out.moved = true;
    return out;
  }
  return out;
}

void App::applySimMove(const std::string& from, const std::string& to) {
  simMoving_.clear();
  const auto& open = embeds_->Current();
  // The preview may have been closed or replaced while the forward ran; then the new address no
  // longer concerns it.
  if (!open || open->URL != from) return;
  // This comparison has to come before Retarget, while the open preview still carries the old
  // address.
  if (railEmbed_ &&
      *open == embedOf(railEmbed_->Kind, railEmbed_->Title, railEmbed_->URL, railEmbed_->Path, railEmbed_->Ref))
    railEmbed_->URL = to;
  // The host's last preview follows when it is the open one; its change
  // callback is not told. The next frame makes the view for the new
  // address and drops the old one.
  embeds_->Retarget(to);
}

void App::followSim() {
  const auto& open = embeds_->Current();
  if (!isVeskPreview(open)) return;
  static const std::vector<live::HostSimulator> none;
  SimMove m = veskMoved(open->URL, lv_.Simulators ? *lv_.Simulators : none);
  // simMoving_ names the address whose forward is under way, so the frames in between do not start
  // another.
  if (!m.moved || m.url == simMoving_) return;
  // A copy is needed: the open preview can change before the task ends, and applySimMove compares
  // against the address as it was now.
  const std::string from = open->URL;
  const auto& client = opts_.Client;
  // Without a source host there is no port to forward, so the move takes effect at once.
  if (m.sourceHost.empty() || !client) {
    applySimMove(from, m.url);
    return;
  }
  simMoving_ = m.url;
  tasks_->Start(
      [c = *client, m](const base::Context& ctx) {
        auto [tctx, cancel] = base::WithTimeout(ctx, kForwardTimeout);
        base::Error err = gateway::ForwardPorts(c, tctx, m.sourceHost, {int(m.port)});
        cancel();
        return err;
      },
      [this, m, from](base::Error err) {
        if (err) {
          // A newer move may have taken over the guard. If the forward to port 19 fails after one
          // to port 20 began, the guard for 20 must stay. Once cleared, a later frame tries again.
          if (simMoving_ == m.url) simMoving_.clear();
          return;
        }
        applySimMove(from, m.url);
      });
}

}  // namespace nadro::app
