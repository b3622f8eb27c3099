/*
 * Loads the changes of one path, in the working tree or at a ref, turns its sections into diff
 * items and shows them in one DiffView with comment cards. The constructor starts a fetch on the
 * task runner; the reply stores the state in diffData and raises version, and View looks the file
 * up again when that version is not the one shown. The sections and the view's items come from the
 * same diffItems call, so one index serves both, and placing comments depends on that. A
 * working-tree review also fetches again, debounced, after session events.
 */
#include <algorithm>
#include <climits>
#include <optional>

#include "internal/logic/comments.h"
#include "internal/screens/codeview/review.h"

namespace nadro::codeview {

namespace {

// Untracked files count as added; an unknown word falls back to Modified.
Status statusOf(std::string_view s) {
  if (s == "added" || s == "untracked") return Status::Added;
  if (s == "deleted") return Status::Deleted;
  if (s == "renamed") return Status::Renamed;
  return Status::Modified;
}

std::string chipOf(std::string_view kind) {
  if (kind == "commit") return i18n::T("diff.sectionCommit");
  if (kind == "pull-request") return i18n::T("diff.sectionPr");
  if (kind == "staged") return i18n::T("diff.sectionStaged");
  if (kind == "unstaged") return i18n::T("diff.sectionUnstaged");
  return "";
}

// Any text other than "deletions", also an empty one, means the new side.
Side sideOf(std::string_view s) { return s == "deletions" ? Side::Old : Side::New; }
const char* sideText(Side s) { return s == Side::Old ? "deletions" : "additions"; }
// Comment points hold 64-bit lines and the view uses int: 3000000000 becomes 2147483647 instead of
// wrapping to a negative line.
int clampLine(int64_t v) { return int(std::clamp<int64_t>(v, 0, INT32_MAX)); }

// The flag returned is true for a locked placeholder. A pair of full files is preferred to the
// patch, and a patch in which no file is found ends in the placeholder too.
std::pair<FileDiff, bool> parseSection(const gw::ChangedFile& f, const gw::DiffSection& s) {
  if (!s.Binary && (s.LoadState.empty() || s.LoadState == "ready")) {
    if (s.OldFile && s.NewFile) {
      FileDiff d = DiffFromFiles(f.Path, s.OldFile->Contents, s.NewFile->Contents);
      // DiffFromFiles gets a single name and cannot know of a rename or a deletion, so the old
      // name and the status are taken from the changed file.
      d.OldName = f.OldPath.empty() ? f.Path : f.OldPath;
      d.Status = statusOf(f.Status);
      return {std::move(d), false};
    }
    auto parsed = ParseUnified(s.Patch);
    if (!parsed.empty()) return {std::move(parsed[0]), false};
  }
  // The host's own reason comes first, then the binary text, then the one for missing hunks.
  std::string reason = s.Summary && !s.Summary->Reason.empty() ? s.Summary->Reason
                       : s.Binary                              ? i18n::T("diff.binaryChanged")
                                                               : i18n::T("diff.noTextHunks");
  FileDiff d;
  d.OldName = f.OldPath.empty() ? f.Path : f.OldPath;
  d.NewName = f.Path;
  d.Status = statusOf(f.Status);
  // The placeholder is an ordinary hunk with one added line numbered 1, so the view can draw it
  // like a diff. The counts here and in the hunk must match that single line.
  d.Added = 1;
  Hunk h;
  h.NewStart = 1;
  h.NewCount = 1;
  HunkLine l;
  l.Kind = '+';
  l.New = 1;
  l.Text = reason;
  h.Lines.push_back(l);
  d.Hunks.push_back(h);
  return {std::move(d), true};
}

}  // namespace

std::pair<std::vector<DiffItem>, std::vector<gw::DiffSection>> diffItems(const gw::ChangedFile& f) {
  std::vector<DiffItem> items;
  std::vector<gw::DiffSection> secs;
  if (!f.Sections) return {items, secs};
  for (const gw::DiffSection& s : *f.Sections) {
    // Skipped before either list grows, so items[i] and secs[i] stay the same section.
    if (s.Kind == "pull-request") continue;
    auto [d, locked] = parseSection(f, s);
    DiffItem it;
    it.Diff = std::move(d);
    it.ID = s.ID;
    it.Chip = chipOf(s.Kind);
    it.Path = f.Path;
    it.OldPath = f.OldPath;
    it.Status = f.Status;
    it.Locked = locked;
    items.push_back(std::move(it));
    secs.push_back(s);
  }
  return {items, secs};
}

void diffData::fetch() {
  if (!tasks) return;
  // The reply carries this number: with fetches 4 and 5 under way, the reply to 4 is dropped even
  // when it arrives last.
  const int g = ++gen;
  fetching++;
  struct got {
    base::Error err;
    gw::RepositoryState state;
  };
  // The load works on copies of the session, path and ref; just the reply touches this object.
  tasks->Start(
      [s = diff, pa = path, rf = ref](const base::Context& c) {
        got r;
        r.err = s->State(c, rf, pa, r.state);
        return r;
      },
      [self = this, g](got r) {
        diffData& d = *self;
        // Counted down before the stale check, or an overtaken fetch would keep the count above 0
        // forever.
        d.fetching--;
        if (g != d.gen) return;
        // After a first success a failure changes nothing, not even the version, so the shown diff
        // stays.
        if (r.err && d.status == 2) return;
        if (r.err) {
          d.status = 1;
          d.message = errText(d.diff.get(), r.err);
        } else {
          d.status = 2;
          d.state = std::move(r.state);
        }
        d.version++;
      });
}

DiffReview::DiffReview(DiffOptions opts) : o(std::move(opts)) {
  // From here on an empty ref means the working tree, so a ref passed along with that source is
  // dropped.
  ref = o.Source == "working-tree" ? "" : o.Ref;
  if (o.Diff) diffURL = o.Diff->URL();
  data = std::make_unique<diffData>();
  diffData& d = *data;
  d.ref = ref;
  if (!d.start(o.Diff, o.Path, o.Runner, o.Clock)) return;
  d.fetch();
  // The changes at a ref are loaded once, so no events are followed.
  if (!ref.empty()) return;
  diffData* raw = &d;
  // The pointer goes to the heap object owned by data. Events other than "tree" go through
  // refetch, so a burst ends in one fetch.
  d.follow([raw](const std::string& type) {
    if (type != "tree") raw->refetch.kick([raw] { raw->fetch(); });
  });
}

DiffReview::~DiffReview() { Close(); }

// The destructor calls this again after an explicit Close, so data->close() must bear a second
// call.
void DiffReview::Close() { data->close(); }

ui::Element DiffReview::View(ui::Context& c, const logic::Comments* comments) {
  if (comments)
    notes.cm = *comments;
  else
    notes.cm.reset();
  diffData& d = *data;
  // Status 0 is loading, 1 a failure before any success, 2 loaded.
  if (d.status == 0) return loadingText(c, i18n::T("diff.loadingDiff", {{"path", o.Path}}), d.since);
  if (d.status == 1) return errorText(c, d.message);
  if (d.version != shown) {
    shown = d.version;
    const gw::ChangedFile* found = nullptr;
    if (d.state.Files)
      for (const auto& f : *d.state.Files)
        if (f.Path == d.path) {
          found = &f;
          break;
        }
    if (found) {
      // An equal file leaves the view alone, which keeps its expanded gaps and selection across a
      // refetch.
      if (!file || !(*file == *found)) {
        file = *found;
        auto [items, secs] = diffItems(*file);
        sections = std::move(secs);
        if (view)
          view->SetItems(items);
        else
          view = NewDiffViewItems(items, o.Runner);
      }
    } else {
      // The view object is kept but not drawn. With file empty, the next state that has the path
      // sets the items again.
      file.reset();
      sections.clear();
    }
  }
  if (file && !sections.empty() && view) {
    syncComments();
    view->Wrap = Wrap;
    return view->View(c, *PaletteOf(c));
  }
  const theme::Theme& t = theme::Of(c);
  if (ref.empty()) return statusText(c, i18n::T("diff.noPendingChanges", {{"path", o.Path}}), t.InkDim);
  return statusText(c, i18n::T("diff.noChangesInCommit", {{"path", o.Path}, {"ref", ref.substr(0, 8)}}), t.InkDim);
}

void DiffReview::syncComments() {
  // The key is the same on each frame of this review, so an open draft survives the call.
  notes.cards.Reset(diffURL + "\n" + o.Path + "\n" + ref);
  DiffView& v = *view;
  auto at = [](const diffDraft& d, const logic::CodePoint& p) {
    return LineRef{d.item, sideOf(p.Side), clampLine(p.Line)};
  };
  // Sections are found by kind, so a note follows its section when the order changes. It is placed
  // at the end of its range.
  auto onSection = [this](const logic::CodeLocation& l) -> std::optional<LineRef> {
    auto sec = std::find_if(sections.begin(), sections.end(),
                            [&](const gw::DiffSection& s) { return s.Kind == l.Section; });
    if (sec == sections.end()) return std::nullopt;
    return LineRef{int(sec - sections.begin()), sideOf(l.End.Side), clampLine(l.End.Line)};
  };
  // The notes are this session's quotes of the file at this ref.
  auto place = [this, onSection](const logic::QuoteComment& q) -> std::optional<LineRef> {
    if (!q.Code) return std::nullopt;
    const logic::CodeLocation& l = *q.Code;
    if (l.DiffURL != diffURL || l.Path != o.Path || l.Ref != ref) return std::nullopt;
    return onSection(l);
  };
  // The items are read when the drag ends: the view holds them until its
  // next SetItems, which happens only in a later frame.
  notes.Sync(
      v,
      [this](LineRef a, LineRef b) {
        if (!view) return;
        const auto& files = view->files;
        // A range must stay within one item, and a placeholder's row is no line of the file.
        if (a.File != b.File || a.File < 0 || size_t(a.File) >= files.size() || files[size_t(a.File)].item.Locked)
          return;
        const logic::DiffLines lines = files[size_t(a.File)].item.Diff.DiffLines();
        auto r = logic::ResolveRange(lines, a.Line, sideText(a.Side), b.Line, sideText(b.Side));
        if (!r.OK) return;
        diffDraft dr;
        dr.item = a.File;
        dr.start = logic::CodePoint{r.FirstSide, r.FirstLine};
        dr.end = logic::CodePoint{r.LastSide, r.LastLine};
        dr.rows = r.Rows;
        notes.cards.StartDraft(dr);
      },
      [at](const diffDraft& d) { return std::pair{at(d, d.start), at(d, d.end)}; }, place,
      [this](const diffDraft& d) {
        return logic::CodeLocationLabel(o.Path, d.start.Side, d.start.Line, d.end.Side, d.end.Line);
      },
      [this](const diffDraft& dr, const std::string& text) {
        const auto& cm = notes.cm;
        // The sections may have been replaced since the draft began, so its index is checked again
        // before use.
        if (!cm || !cm->OnAdd || dr.item < 0 || size_t(dr.item) >= sections.size()) return;
        cm->OnAdd(logic::NewCodeComment(diffURL, o.Path, ref, sections[size_t(dr.item)].Kind, dr.start.Side,
                                        clampLine(dr.start.Line), dr.end.Side, clampLine(dr.end.Line), dr.rows, text));
      });
  notes.Focus(v, [this, onSection](const logic::QuoteComment& q) -> std::optional<LineRef> {
    if (!q.Code || q.Code->Path != o.Path || q.Code->Ref != ref) return std::nullopt;
    return onSection(*q.Code);
  });
}

}  // namespace nadro::codeview
