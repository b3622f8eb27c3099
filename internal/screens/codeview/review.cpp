/*
 * Loads one workspace file in the background and shows it as source or preview with comment cards,
 * loading it again when the diff session reports a change. Events reach the UI thread through the
 * scope's sender, restart the debouncer and end in a quiet fetch. The debouncer and fetch each
 * number their work and drop what a later call has replaced. A version counter tells View when the
 * shown text is out of date. Media files bypass the loader and are drawn by the caller's callback.
 */
#include "internal/screens/codeview/review.h"

#include <algorithm>
#include <cctype>

#include "internal/highlight/lang.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/logic/comments.h"
#include "internal/logic/links.h"
#include "internal/theme/fonts.h"

namespace nadro::codeview {

namespace {

using theme::kMono;

}  // namespace

// Each kick starts the full delay again: with 200 ms, kicks at 0 and 150 ms run one step, that of
// the second kick, at 350 ms.
void debouncer::kick(std::function<void()> f) {
  stop();
  waiting = true;
  // Read after stop() has raised n, so it names this kick; a later kick or stop makes the two
  // differ.
  const uint64_t want = n;
  // The timer holds only the sender; the step runs on the UI thread while
  // the owner is open, where the generation is checked.
  debouncer* self = this;
  t = clock->AfterFunc(d, [send = send, self, want, f = std::move(f)] {
    if (send) send([self, want, f] {
      // Stopping the timer can't recall a step already queued for the UI thread, so a replaced one
      // is dropped here.
      if (self->n != want) return;
      // Cleared before f runs, so that a kick made inside f leaves waiting set.
      self->waiting = false;
      f();
    });
  });
}

void debouncer::stop() {
  n++;
  waiting = false;
  t.Stop();
}

std::string errText(const DiffSession* s, const base::Error& e) {
  if (s) {
    // A key without a translation falls through to the error's own message.
    if (auto k = s->KeyOf(e); k && i18n::Exists(k->Key)) return i18n::T(k->Key, k->Params);
  }
  return e.Message();
}

ui::Element statusText(ui::Context& c, const std::string& text, ui::Color color) {
  return kit::StatusPanel(c, color).Children([&] { ui::Text(c, text); });
}

ui::Element loadingText(ui::Context& c, const std::string& text, ui::Time start) {
  const theme::Theme& t = theme::Of(c);
  float a = kit::Pulse(c, kit::FrameOf(c), start);
  return statusText(c, text, t.InkDim).Opacity(a);
}

ui::Element errorText(ui::Context& c, const std::string& text) {
  const theme::Theme& t = theme::Of(c);
  return kit::StatusPanel(c, t.DiffDel).Children([&] {
    kit::Icon(c, icons::AlertTriangle, 12, t.Danger).Margin({1, 0, 0, 0});
    ui::Text(c, text);
  });
}

bool extIn(std::string_view path, std::initializer_list<std::string_view> exts) {
  size_t slash = path.rfind('/');
  // Cutting to the last segment first keeps a dot in a folder name out of it: "a.b/README" has no
  // extension, while "docs/Guide.MD" gives "md".
  std::string_view seg = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = seg.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(seg.substr(dot + 1));
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes.
  for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return std::find(exts.begin(), exts.end(), ext) != exts.end();
}

// ---- the file loader ----

namespace {

std::unique_ptr<fileData> newFileData(std::shared_ptr<const DiffSession> s, const std::string& path,
                                      base::Runner* runner, base::Clock* clock) {
  auto d = std::make_unique<fileData>();
  // A load that could not start is still returned, as its failed status and message are what View
  // shows.
  if (!d->start(std::move(s), path, runner, clock)) return d;
  d->fetch(false, false);
  fileData* raw = d.get();
  // The raw pointer is used only in callbacks that come through the scope's sender, which drops
  // them after close. forced is read when the delay ends, so a file loaded by force is also
  // reloaded by force.
  d->follow([raw](const std::string&) { raw->refetch.kick([raw] { raw->fetch(raw->forced, true); }); });
  return d;
}

}  // namespace

bool liveLoad::start(std::shared_ptr<const DiffSession> s, std::string at, base::Runner* runner,
                     base::Clock* clock) {
  refetch.d = std::chrono::milliseconds(200);
  // Set before now() is called, which reads this clock.
  refetch.clock = clock;
  since = now();
  diff = std::move(s);
  path = std::move(at);
  if (diff && runner) {
    tasks = runner->Scope();
    refetch.send = tasks->Sender();
    return true;
  }
  status = 1;
  message = diff ? "no runner" : "no diff session";
  return false;
}

void liveLoad::follow(std::function<void(const std::string& type)> on) {
  liveLoad* raw = this;
  // The listener runs on the subscription's own task, so it only passes raw along; heard and on
  // are touched in the sent callback. The listener can be called many times, so each call copies
  // on.
  unsub = diff->SubscribeEvents([send = tasks->Sender(), raw, on = std::move(on)](std::string type) {
    send([raw, type = std::move(type), on] {
      raw->heard++;
      on(type);
    });
  });
}

ui::Time liveLoad::now() const {
  return ui::Time(std::chrono::duration_cast<ui::Duration>(refetch.clock->Now().time_since_epoch()));
}

void liveLoad::close() {
  if (done) return;
  done = true;
  // The scope closes first, so queued results and events no longer reach this object while the
  // rest is taken down.
  if (tasks) tasks->Close();
  refetch.stop();
  if (unsub) {
    // Moved out and cleared before the call, so the subscription can't be ended twice.
    auto u = std::move(unsub);
    unsub = nullptr;
    u();
  }
}

void fileData::fetch(bool force, bool quiet) {
  if (!tasks) return;
  const int g = ++gen;
  fetching++;
  struct got {
    base::Error err;
    gw::SourceBlob blob;
  };
  // The background step gets copies of the session, path and flag and doesn't touch the loader.
  tasks->Start(
      [s = diff, pa = path, force](const base::Context& c) {
        got r;
        r.err = s->SourceBlob(c, pa, force, r.blob);
        return r;
      },
      [self = this, quiet, g](got r) {
        fileData& d = *self;
        // Counted down before the generation check, since replaced fetches were counted too.
        d.fetching--;
        if (g != d.gen) return;
        // A quiet reload of a loaded file keeps the shown text when it fails or brings the same
        // contents. If the file isn't loaded, the result is applied in full, so a failed load can
        // recover.
        if (quiet && d.status == 2) {
          if (r.err) return;
          if (r.blob.Binary == d.blob.Binary && r.blob.File.has_value() == d.blob.File.has_value() &&
              (!r.blob.File || r.blob.File->Contents == d.blob.File->Contents))
            return;
        }
        if (r.err) {
          d.status = 1;
          d.message = errText(d.diff.get(), r.err);
        } else {
          d.status = 2;
          d.blob = std::move(r.blob);
        }
        d.version++;
      });
}

void fileData::forceLoad() {
  // Stays set, so later event reloads keep asking for the file by force.
  forced = true;
  status = 0;
  since = now();
  version++;
  fetch(true, false);
}


// ---- the file review ----

FileReview::FileReview(FileOptions opts) : o(std::move(opts)) {
  // Both the callback and a known preview kind are needed; otherwise the file goes through the
  // loader.
  media = o.Media && !logic::MediaPreviewKindOf(o.Path).empty();
  if (o.Diff) diffURL = o.Diff->URL();
  if (!media) {
    data = newFileData(o.Diff, o.Path, o.Runner, o.Clock);
    return;
  }
  if (o.Diff && o.OnDiffEvent && o.Runner) {
    events = o.Runner->Scope();
    auto on = o.OnDiffEvent;
    unsub = o.Diff->SubscribeEvents([send = events->Sender(), on](std::string) { send(on); });
  }
}

FileReview::~FileReview() { Close(); }

void FileReview::Close() {
  // The loader is closed but not freed, so its last contents can still be read.
  if (data) data->close();
  if (events) events->Close();
  if (unsub) {
    auto u = std::move(unsub);
    unsub = nullptr;
    u();
  }
}

void FileReview::modeBar(ui::Context& c) {
  const theme::Theme& t = theme::Of(c);
  ui::Row(c)
      .AlignItems(ui::AlignCenter)
      .Gap(4)
      .Padding({4, 16})
      .Background(t.BgDeep)
      .BorderWidth({0, 0, 1, 0})
      .BorderColor(t.LineSoft)
      .Children([&] {
        for (std::string_view m : {std::string_view("preview"), std::string_view("source")}) {
          std::string label = i18n::T(std::string("fileView.") + std::string(m));
          if (!label.empty()) label[0] = char(std::toupper(static_cast<unsigned char>(label[0])));
          const bool cur = mode == m;
          ui::Element b = ui::ButtonBase(c).Radius({6}).Padding({3, 8}).FocusRing(false).Label(label);
          if (cur) b.Background(t.BgCard);
          b.Children([&] {
            ui::Text(c, label).FontSize(theme::FS(11)).LineHeight(1.5f).TextColor(
                cur ? t.Ink : b.Hovered() ? t.InkMid : t.InkDim);
          });
          if (b.Clicked()) mode = std::string(m);
        }
      });
}

ui::Element FileReview::View(ui::Context& c, const logic::Comments* comments) {
  // A copy: the editor's keys may save between frames.
  if (comments)
    notes.cm = *comments;
  else
    notes.cm.reset();
  const theme::Theme& t = theme::Of(c);
  // Must come before data is dereferenced, as a media file has no loader.
  if (media) return o.Media(c, o.Path);
  fileData& d = *data;
  if (d.status == 0)
    return loadingText(c, i18n::T("fileView.loadingFile", {{"path", o.Path}}), d.since);
  if (d.status == 1) return errorText(c, d.message);
  // The load succeeded here but gave no text to show. A binary file is named as such first, then
  // the summary's reason is used, then a general text.
  if (!d.blob.File || d.blob.Binary) {
    return ui::Column(c)
        .Grow(1)
        .MinHeight(0)
        .AlignItems(ui::AlignStart)
        .Gap(10)
        .Padding({16, 20})
        .Background(t.BgTerm)
        .Font(kMono)
        .Children([&] {
          std::string text = d.blob.Binary                                       ? i18n::T("fileView.binaryFile")
                             : d.blob.Summary && !d.blob.Summary->Reason.empty() ? d.blob.Summary->Reason
                                                                                 : i18n::T("fileView.notLoaded");
          ui::Text(c, text).FontSize(theme::FS(12)).TextColor(t.InkDim);
          if (!d.blob.Binary && d.blob.Summary && d.blob.Summary->CanLoad) {
            std::string label = i18n::T("fileView.loadAnyway");
            ui::Element b = ui::ButtonBase(c).Radius({6}).Padding({4, 10}).Background(t.BgCard).FocusRing(false).Label(
                label);
            b.Border(1, b.Hovered() ? t.LineFrame : t.Line);
            b.Children([&] {
              ui::Text(c, label).FontSize(theme::FS(11.5f)).TextColor(b.Hovered() ? t.Ink : t.InkMid);
            });
            if (b.Clicked()) d.forceLoad();
          }
        });
  }
  const std::string& text = d.blob.File->Contents;
  if (!view) {
    view = std::make_unique<FileView>(o.Path, text);
    shown = d.version;
  } else if (shown != d.version) {
    // The view is kept across reloads and only its text replaced.
    view->SetText(text);
    shown = d.version;
  }
  // Needs the view to exist, and comes before the body is chosen because a focused note can switch
  // the mode.
  syncComments();
  const bool previewable = o.Preview && extIn(o.Path, {"md", "markdown", "mdown", "mkd", "mdx", "html", "htm"});
  return ui::Column(c).Grow(1).MinHeight(0).Children([&] {
    if (previewable) modeBar(c);
    if (previewable && mode == "preview") {
      o.Preview(c, o.Path, text);
    } else {
      view->Wrap = Wrap;
      view->View(c, *PaletteOf(c));
    }
  });
}

void FileReview::syncComments() {
  notes.cards.Reset(diffURL + "\n" + o.Path);
  FileView& v = *view;
  // A comment sits at its last line, held within int because locations store 64-bit numbers.
  auto line = [](const logic::CodeLocation& l) { return int(std::clamp<int64_t>(l.End.Line, 0, INT32_MAX)); };
  notes.Sync(
      v,
      [this](LineRef a, LineRef b) {
        notes.cards.StartDraft(fileDraft{std::min(a.Line, b.Line), std::max(a.Line, b.Line)});
      },
      [](const fileDraft& d) { return std::pair{d.start, d.end}; },
      [this, line](const logic::QuoteComment& q) -> std::optional<int> {
        if (!q.Code) return std::nullopt;
        const logic::CodeLocation& l = *q.Code;
        // Cards show only for this session and path, in the file section and without a ref, so
        // comments made on a commit stay out.
        if (l.DiffURL != diffURL || l.Path != o.Path || !l.Ref.empty() || l.Section != "file") return std::nullopt;
        return line(l);
      },
      [this](const fileDraft& d) { return logic::CodeLocationLabel(o.Path, "additions", d.start, "additions", d.end); },
      [this](const fileDraft& dr, const std::string& body) {
        const auto& cm = notes.cm;
        if (!cm || !cm->OnAdd || !data || !data->blob.File) return;
        // The new comment gets the contents loaded at the time of saving, which a reload may have
        // changed since the draft began.
        const std::string& text = data->blob.File->Contents;
        const std::string lang = highlight::ResolveLang(o.Path).Name;
        cm->OnAdd(logic::NewFileComment(diffURL, o.Path, dr.start, dr.end, text, lang, body));
      });
  // A focused note is shown in the source.
  bool focused = notes.Focus(v, [this, line](const logic::QuoteComment& q) -> std::optional<int> {
    if (!q.Code || q.Code->Section != "file" || q.Code->Path != o.Path) return std::nullopt;
    return line(*q.Code);
  });
  // Preview is the starting mode and doesn't draw the line view, so the focused card would stay
  // hidden there.
  if (focused) mode = "source";
}

}  // namespace nadro::codeview
