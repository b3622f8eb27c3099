/*
 * Runs the palette window: it turns the current snapshot and the typed query into rows, draws them
 * in a dialog and hands a chosen entry to OnJump as a target. Data flows one way, from list_
 * through found_ and matches_ to shown_; the later stages hold positions in earlier ones, so a
 * change at one stage means redoing those after it. View refreshes the snapshot on each frame
 * while open, and rebuilds only when it differs from the last. File paths come from a background
 * load, are kept in an index per source and follow the other matches. A query starting with ">"
 * switches to commands, which have their own rows and commit.
 */
#include "internal/screens/palette/palette.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/utf/utf.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/dialog.h"
#include "internal/kit/plain.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/misuse.h"

namespace nadro::screens::palette {

namespace {

constexpr auto kLoadLimit = std::chrono::seconds(45);
// An index younger than this is used without loading again. An older one still answers queries
// while its replacement loads.
constexpr auto kIndexFresh = std::chrono::seconds(30);
constexpr size_t kIndexKeep = 4;
constexpr int kFileHits = 50;

bool blank(std::string_view q) { return base::TrimSpace(q).empty(); }

// Works on code points rather than bytes, so letters outside ASCII are raised too. Each one maps
// to exactly one other.
std::string upper(std::string_view s) {
  std::string out;
  for (char32_t r : base::utf::Runes(s)) base::utf::AppendRune(out, base::ToUpper(r));
  return out;
}

// The table holds translation keys, and the text is looked up at each call. A section without a
// key is shown under its own name.
std::string sectionTitle(const std::string& section) {
  static const std::map<std::string, std::string, std::less<>> keys = {
      {"recent", "palette.sectionRecent"},     {"agents", "palette.sectionAgents"},
      {"tabs", "palette.sectionTabs"},         {"previews", "palette.sectionPreviews"},
      {"hosts", "palette.sectionHosts"},       {"files", "palette.sectionFiles"}};
  auto it = keys.find(section);
  return it == keys.end() ? section : i18n::T(it->second);
}

// The cast compares the part shared with the base type, and SourceHost is compared by hand. A
// further field in HostServer that affects a row needs adding here.
bool sameServer(const live::HostServer& a, const live::HostServer& b) {
  return static_cast<const live::gw::HTTPServer&>(a) == b && a.SourceHost == b.SourceHost;
}
bool sameSimulator(const live::HostSimulator& a, const live::HostSimulator& b) {
  return static_cast<const live::gw::Simulator&>(a) == b && a.SourceHost == b.SourceHost;
}
bool sameTab(const HostTab& a, const HostTab& b) {
  return a.ID == b.ID && a.Machine == b.Machine && a.Mux == b.Mux && a.All == b.All;
}

// Whether two snapshots give the same rows; the All tab's entries are
// compared by their sources apart from this.
bool sameSnapshot(const Input& a, const Input& b) {
  // Trees are compared by address, so a change is noticed when it arrives as a new tree object. A
  // field added to Input that affects the rows must be added here, or the old rows would stay on
  // screen.
  return a.Tree == b.Tree && a.TreeFromDaemon == b.TreeFromDaemon && a.AllTab == b.AllTab &&
         a.ActiveHost == b.ActiveHost && a.ActiveMux == b.ActiveMux && a.LocalLabel == b.LocalLabel &&
         a.HostNames == b.HostNames && a.Pins == b.Pins && a.Names == b.Names && a.Visits == b.Visits &&
         a.Surfaces == b.Surfaces && std::equal(a.Servers.begin(), a.Servers.end(), b.Servers.begin(), b.Servers.end(), sameServer) &&
         std::equal(a.Simulators.begin(), a.Simulators.end(), b.Simulators.begin(), b.Simulators.end(), sameSimulator) &&
         a.Forwards == b.Forwards && a.NewSession == b.NewSession && a.SSHTunnel == b.SSHTunnel &&
         std::equal(a.HostTabs.begin(), a.HostTabs.end(), b.HostTabs.begin(), b.HostTabs.end(), sameTab) &&
         a.ActiveTab == b.ActiveTab;
}

}  // namespace

Palette::Palette(Deps d, base::Clock& clock) : d_(std::move(d)), clock_(clock) {
  if (!d_.Runner) throw ui::Misuse("palette: no runner");
  tasks_ = d_.Runner->Scope();
}

Palette::~Palette() = default;

// Once the scope is closed, loadFiles starts no further loads.
void Palette::Shutdown() {
  (void)tasks_->Close();
}

// Opening an open palette does nothing, so a typed query survives. Otherwise the order matters:
// the file source is fetched before its load starts, visits_ is emptied so that refresh takes the
// current ones, and the selection is set last because it depends on the list refresh builds.
// Clearing built_ forces that build even for an equal snapshot.
void Palette::Open() {
  if (open_) return;
  cmd_ = commandState{};
  open_ = true;
  built_ = false;
  query_.clear();
  prevQ_.clear();
  hoverKey_.clear();
  visits_.reset();
  ++gen_;
  fileQuery_.reset();
  fileRows_.clear();
  files_ = FileSource{};
  if (d_.Files) files_ = d_.Files();
  loadFiles();
  refresh();
  selected_ = list_.DefaultSelection("");
}

void Palette::Toggle() {
  if (open_) Close();
  else Open();
}

void Palette::refresh() {
  palette::Input in = d_.Input ? d_.Input() : palette::Input{};
  // The recent section and the ranking keep the visits of the opening.
  if (!visits_) visits_ = in.Visits;
  in.Visits = *visits_;
  std::vector<sourceOf> sources;
  // Host, mux and tree address are copied, so the next comparison need not read through the
  // pointers of an earlier snapshot.
  for (const auto* m : in.AllEntries) sources.push_back({m->Host, m->Mux, m->Tree});
  // A snapshot like the last keeps its rows and matches.
  bool same = built_ && sources == sources_ && sameSnapshot(in, in_);
  in_ = std::move(in);
  sources_ = std::move(sources);
  if (!same) {
    list_ = Build(in_);
    // The old positions refer to the replaced list; narrowing from them would pick the wrong
    // entries. An empty Found makes the next search start from the whole list.
    found_ = Found{};
    built_ = true;
    ++builds_;
    match();
  }
  if (InCommands()) refreshCommands();
}

void Palette::match() {
  // The entries are prepared at the first query that needs them, and kept
  // while the snapshot lasts.
  if (!list_.prepared && !blank(query_)) list_.Prepare();
  // Find reads the previous result through the pointer and returns a new one, which is assigned
  // only after the call, so passing found_ to its own replacement works.
  found_ = list_.Find(query_, &found_);
  matches_.clear();
  matches_.reserve(found_.Order.size() + fileRows_.size());
  for (size_t i : found_.Order) matches_.push_back(list_.Entries[i]);
  matches_.insert(matches_.end(), fileRows_.begin(), fileRows_.end());
  layRows();
}

// With a blank query a title precedes each change of section: entries in recent, recent, tabs give
// title, 0, 1, title, 2. A typed query ranks entries across sections, so only the files get a
// title. The selection counts entries in matches_, not these rows.
void Palette::layRows() {
  shown_.clear();
  shown_.reserve(matches_.size() + 8);
  std::string prev;
  for (size_t i = 0; i < matches_.size(); ++i) {
    const std::string section = list_.SectionAt(matches_, i);
    if (section != prev && (blank(query_) || section == "files")) shown_.push_back({shownRow::Title, i});
    prev = section;
    shown_.push_back({shownRow::Item, i});
  }
}

void Palette::SetQuery(const std::string& q) {
  query_ = q;
  queryChanged();
}

void Palette::queryChanged() {
  // The same text may be reported more than once; acting on it again would throw away a selection
  // moved since.
  if (query_ == prevQ_) return;
  prevQ_ = query_;
  cmd_.confirm.clear();
  if (cmd_.prompt) return;
  if (query_.starts_with(">")) {
    refreshCommands();
    selected_ = 0;
    return;
  }
  // The file search comes first because match appends fileRows_; the other way round would show
  // the files of the previous query.
  searchFiles();
  match();
  selected_ = list_.DefaultSelection(query_);
}

void Palette::Move(int delta) {
  cmd_.confirm.clear();
  const int n = rowCount();
  if (n <= 0) return;
  // In C++ the remainder keeps the sign, hence the second step: with five rows, going up from row
  // 0 gives (-1 + 5) % 5 = 4. The check above keeps n from being zero.
  selected_ = ((selected_ + delta) % n + n) % n;
  byKey_ = true;
}

void Palette::Commit() {
  if (InCommands()) {
    commitCommand();
    return;
  }
  if (selected_ >= 0 && selected_ < int(matches_.size())) jump(matches_[size_t(selected_)]);
}

// The window's state is asked for at the moment of the jump rather than taken from the last
// snapshot. The palette closes even when no OnJump is set, and it is already closed when the
// callback runs.
void Palette::jump(const Entry& e) {
  open_ = false;
  palette::JumpInput j = d_.JumpInput ? d_.JumpInput() : palette::JumpInput{};
  j.FileURL = files_.URL;
  if (!d_.OnJump) return;
  d_.OnJump(palette::Jump(j, e));
}

// True only for a first load. A source that is being reloaded still has its earlier index to
// search, so no message is needed.
bool Palette::indexing() const {
  if (blank(query_)) return false;
  auto it = indexes_.find(files_.Key);
  return it != indexes_.end() && it->second.loading && !it->second.ix;
}

// ---- Files ----

void Palette::loadFiles() {
  if (files_.Key.empty() || !files_.Load || tasks_->Closed()) return;
  const std::string key = files_.Key;
  auto it = indexes_.find(key);
  if (it != indexes_.end()) {
    if (it->second.loading) return;
    if (it->second.ix && clock_.Now() - it->second.at < kIndexFresh) return;
  } else {
    indexes_.emplace(key, fileIndex{});
    // The new entry is not marked as loading yet, so it is named as the one to keep; otherwise it
    // could be evicted at once.
    evictIndexes(key);
  }
  indexes_[key].loading = true;
  // The load works on copies and touches no member of the palette, which may meanwhile open with
  // another source. The clock is held by address and must outlive the load.
  FileSource src = files_;
  base::Clock* clock = &clock_;
  tasks_->Start(
      [src, clock](const base::Context& root) {
        auto [ctx, cancel] = base::WithTimeout(root, kLoadLimit, *clock);
        std::shared_ptr<const logic::FileIndex> ix;
        // A failed load, or one that ends after the limit, gives a null index even if paths came
        // back.
        if (auto paths = src.Load(ctx); paths.ok() && !ctx.Err())
          ix = std::make_shared<const logic::FileIndex>(logic::NewFileIndex(std::move(*paths)));
        cancel();
        return ix;
      },
      [this, key = src.Key](std::shared_ptr<const logic::FileIndex> ix) {
        auto it = indexes_.find(key);
        if (it == indexes_.end()) return;
        it->second.loading = false;
        // After a failure an earlier index stays in use with its old time, and since loading is
        // cleared the next opening can try again.
        if (!ix) return;
        it->second.ix = ix;
        it->second.at = clock_.Now();
        // The index is stored even if the palette has closed or moved to another source, but only
        // a matching open one is redrawn. The last file query belongs to the replaced index, so it
        // is dropped before searching. File rows come after the other entries, so a selected entry
        // keeps its position.
        if (open_ && files_.Key == key) {
          fileQuery_.reset();
          searchFiles();
          match();
        }
      });
}

// Drops the index loaded longest ago until the limit holds. One still loading is spared, since its
// result needs an entry to go into; if nothing else can go, the map stays above the limit for now.
void Palette::evictIndexes(const std::string& keep) {
  while (indexes_.size() > kIndexKeep) {
    auto oldest = indexes_.end();
    for (auto it = indexes_.begin(); it != indexes_.end(); ++it) {
      if (it->second.loading || it->first == keep) continue;
      if (oldest == indexes_.end() || it->second.at < oldest->second.at) oldest = it;
    }
    if (oldest == indexes_.end()) return;
    indexes_.erase(oldest);
  }
}

void Palette::searchFiles() {
  auto it = indexes_.find(files_.Key);
  if (files_.Key.empty() || it == indexes_.end() || !it->second.ix || blank(query_)) {
    fileQuery_.reset();
    fileRows_.clear();
    return;
  }
  // The previous result is handed in for reuse, which is valid only against the same index; that
  // is why it is reset wherever the source or its index changes.
  logic::FileQuery q = it->second.ix->Search(query_, kFileHits, fileQuery_ ? &*fileQuery_ : nullptr);
  fileRows_.clear();
  for (const auto& h : q.Hits) {
    Entry e;
    e.Kind = KindFile;
    e.Key = "file:" + h.Path;
    // Splits at the last slash: "src/ui/a.cpp" gives the title "a.cpp" and the subtitle "src/ui".
    // A path without a slash is all title.
    const size_t slash = h.Path.rfind('/');
    e.Title = slash == std::string::npos ? h.Path : h.Path.substr(slash + 1);
    e.Subtitle = slash == std::string::npos ? "" : h.Path.substr(0, slash);
    e.Path = h.Path;
    fileRows_.push_back(std::move(e));
  }
  fileQuery_ = std::move(q);
}

// ---- The view ----

void Palette::rows(ui::Context& c, std::optional<Entry>& chosen) {
  line_.clear();
  if (indexing()) line_ = i18n::T("palette.indexing");
  else if (matches_.empty()) line_ = i18n::T("palette.noMatches");
  // The message, if there is one, takes one extra row after the others, so it can stand below
  // entries that already match while the files are still being indexed.
  const int64_t n = int64_t(shown_.size()) + (line_.empty() ? 0 : 1);
  ui::ListState& s = *rowList_;
  s.Key = [this](int64_t i) -> ui::Key {
    if (i < 0 || size_t(i) >= shown_.size()) return ui::Key("line");
    const shownRow& r = shown_[size_t(i)];
    if (r.kind == shownRow::Title) return ui::Key("title:" + list_.SectionAt(matches_, r.entry));
    return ui::Key(matches_[r.entry].Key);
  };
  // The rows are the buttons and texts themselves to assistive technology.
  s.PlainRows = true;
  // Titles, entries and the line each have one look; an entry's own height
  // is kept by its key.
  s.Shape = [this](int64_t i) -> uint64_t {
    if (i < 0 || size_t(i) >= shown_.size()) return uint64_t(shownRow::Line) << 56;
    const shownRow& r = shown_[size_t(i)];
    // The title above entry 0 has a smaller top padding, 4 instead of 10, so it needs a shape
    // apart from the other titles.
    if (r.kind == shownRow::Title) return uint64_t(r.entry == 0 ? 4 : shownRow::Title) << 56;
    // The kind sits in the top byte, and the shifted key hash fills the 56 bits below without
    // touching it.
    return uint64_t(shownRow::Item) << 56 | (ui::Key(matches_[r.entry].Key).hash() >> 8);
  };
  // Scrolls only after a move by key, so the list does not jump back while the pointer scrolls or
  // selects. The loop translates an entry into its row, since titles take rows as well: in the
  // sections recent, recent, tabs, entry 2 is row 4.
  if (byKey_)
    for (size_t k = 0; k < shown_.size(); ++k)
      if (shown_[k].kind == shownRow::Item && int(shown_[k].entry) == selected_) {
        s.ScrollIntoView(int64_t(k));
        break;
      }
  hovered_.clear();
  // Rows may be built during layout, after this function returned: the row
  // function holds the context and the palette, and a click waits in
  // clicked_ when it comes after.
  ui::List(c, &s, n, {[this, &c](int64_t i) { row(c, i); }})
      .Height(float(std::min(320.0, s.RowsHeight(n) + 12)))
      .PaddingY(6)
      .FillWidth();
  hoverKey_ = hovered_;
  byKey_ = false;
  // Taking the click also clears it, so one click leads to one jump. A click from a row built
  // after this line is picked up on the next pass.
  if (clicked_) chosen = *std::exchange(clicked_, std::nullopt);
}

void Palette::row(ui::Context& c, int64_t i) {
  const auto& t = theme::Of(c);
  if (i < 0 || size_t(i) >= shown_.size()) {
    if (!line_.empty()) ui::Text(c, line_).FontSize(theme::FS(12)).TextColor(t.InkDim).Padding({12, 16});
    return;
  }
  const shownRow& r = shown_[size_t(i)];
  if (r.entry >= matches_.size()) return;
  const Entry& e = matches_[r.entry];
  if (r.kind == shownRow::Title) {
    kit::Label(c, upper(sectionTitle(list_.SectionAt(matches_, r.entry))), 10, t.InkDim)
        .FontWeight(theme::FW(500))
        .LetterSpacing(0.8f)
        .Padding({r.entry == 0 ? 4.f : 10.f, 16, 4, 16});
    return;
  }
  ui::Element row = ui::ButtonBase(c)
                        .Key(e.Key)
                        .Justify(ui::AlignStart)
                        .Gap(10)
                        .Padding({8, 16})
                        .FillWidth()
                        .Label(kit::Name(e.Title))
                        .FocusRing(false);
  if (int(r.entry) == selected_) row.Background(t.Accent.Alpha(0.08f));
  if (row.Hovered()) {
    hovered_ = e.Key;
    // Hovering selects a row only when its key differs from the one noted before, so a pointer at
    // rest does not undo a move made with the arrow keys.
    if (e.Key != hoverKey_) selected_ = int(r.entry);
  }
  row.Children([&] {
    switch (e.Kind) {
      case KindSurface: {
        const auto& icon = e.Variant == "tunnel" ? icons::Cloud : e.Variant == "simulator" ? icons::Monitor : icons::Globe;
        ui::Color colour = e.Variant == "tunnel"      ? t.SyntaxBlue
                           : e.Variant == "simulator" ? t.AccentDim
                           : e.Accent.empty()         ? t.Ink
                                                      : theme::ParseColor(e.Accent);
        kit::Icon(c, icon, 13, colour);
        break;
      }
      case KindHostTab: kit::Icon(c, e.Variant == "all" ? icons::Globe : icons::DesktopMonitor, 12, t.InkDim); break;
      case KindFile: break;
      default:
        // Terminal tabs get an icon and agents their status dot. An agent without a status gets an
        // empty box in the dot's place, so its title does not slide to the left.
        if (e.Section == "tab") kit::Icon(c, icons::TerminalSquare, 12, t.InkDim);
        else if (!e.Status.empty()) kit::StatusDot(c, e.Status);
        else ui::Box(c).Size(7, 7).Shrink(0);
    }
    ui::Element title = kit::Label(c, e.Title, 12.5f, e.Untitled ? t.InkDim : t.Ink).Shrink(1).MinWidth(0);
    if (e.Untitled) title.Italic();
    if (e.Kind == KindNode && in_.Pinned(e)) kit::Icon(c, icons::Pin, 10, t.InkDim);
    ui::Row(c).Grow(1).Shrink(0).Justify(ui::AlignEnd).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
      if (e.Kind == KindNode)
        kit::Icon(c, e.Depth == "pane" ? icons::SplitView : icons::SplitPane, 11, t.InkDim);
      if (!e.Subtitle.empty()) kit::Mono(c, e.Subtitle, 10.5f, t.InkDim).Shrink(1).MinWidth(0);
      if (e.Kind == KindSurface) kit::Mono(c, ":" + std::to_string(e.Port), 10.5f, t.InkDim).Shrink(0);
    });
  });
  // The entry is copied, because matches_ may be rebuilt before the click is taken up.
  if (row.Clicked()) clicked_ = e;
}

void Palette::View(ui::Context& c) {
  if (!open_) {
    // A closed palette keeps no rows: the next opening builds them anew.
    if (built_ || !matches_.empty()) {
      // Swapping with empty vectors gives their memory back, which clear would not. Resetting in_
      // also drops the pointers to the window's trees. This runs once after closing, since the
      // condition is false afterwards.
      list_ = List{};
      found_ = Found{};
      std::vector<Entry>().swap(matches_);
      std::vector<shownRow>().swap(shown_);
      in_ = palette::Input{};
      sources_.clear();
      built_ = false;
    }
    return;
  }
  refresh();
  const int n = rowCount();
  // The list may have shrunk since the last frame, so the selection is brought back to the last
  // row, or to 0 when there is none.
  if (selected_ >= n) selected_ = n > 0 ? n - 1 : 0;
  const auto& t = theme::Of(c);
  const std::string placeholder = InCommands() ? commandsPlaceholder() : i18n::T("palette.placeholderRoot");
  // The choice is only noted while the dialog is being built and acted on afterwards, because
  // jumping or running a command changes the state the rows are drawn from.
  std::optional<Entry> chosen;
  bool commit = false;
  bool open = true;
  kit::Dialog(
      c, &open, false,
      [&](ui::Element card) {
    card.Children([&] {
      ui::Row(c)
          .Gap(8)
          .PaddingStart(16)
          .BorderWidth({0, 0, 1, 0})
          .BorderColor(t.LineSoft)
          .AlignItems(ui::AlignCenter)
          .Children([&] {
            ui::Element field = ui::TextInputBase(c, &query_)
                                    .Grow(1)
                                    .Padding({12, 16, 12, 0})
                                    .Font("JetBrains Mono")
                                    .FontSize(theme::FS(13.5f))
                                    .TextColor(t.Ink)
                                    .Label(placeholder)
                                    .FocusRing(false)
                                    .AutoFocus();
            if (query_.empty())
              kit::Mono(c, placeholder, 13.5f, t.InkFaint).Absolute().Left(16).Top(12).PassThrough();
            // The field writes straight into query_, so the rows and the selection follow only
            // through this call.
            if (field.Changed()) queryChanged();
            if (field.Shortcut(0, ui::keys::Down)) Move(1);
            if (field.Shortcut(0, ui::keys::Up)) Move(-1);
            if (field.Submitted()) {
              // The query may have changed earlier in this same frame, after the selection was
              // clamped, so the bound is checked again.
              if (InCommands()) commit = true;
              else if (selected_ < int(matches_.size())) chosen = matches_[size_t(selected_)];
            }
          });
      if (InCommands())
        ui::Scroll(c).MaxHeight(320).Children([&] {
          ui::Column(c).PaddingY(6).FillWidth().Children([&] { commandRows(c, commit); });
        });
      else
        rows(c, chosen);
    });
      },
      480, 0);
  // A frame may build twice and report the same Enter or click to both.
  if (commit && c.Now() != committedAt_) {
    // The frame's time marks a command as done, so a second build at the same time does not run it
    // again. A jump needs no such mark: it closes the palette, and the next View returns early.
    committedAt_ = c.Now();
    commitCommand();
  } else if (chosen) jump(*chosen);
  else if (!open) open_ = false;
}

}  // namespace nadro::screens::palette
