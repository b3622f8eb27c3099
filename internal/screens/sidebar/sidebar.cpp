/*
 * Draws the sidebar panel and keeps its state in step with the input handed over for each frame.
 * View stores the input first, because the shortcuts, the tree sync and the opening of created
 * nodes all read it, and only then draws the parts from top to bottom. Names, moves and renames
 * that are ahead of the tree are held as pending state and settled when a new tree object arrives.
 * Slow work goes through one task helper, whose failures wait as a toast for the next View.
 * Settings live in stores that share one storage unless the caller brings its own.
 */
#include "internal/screens/sidebar/sidebar.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/tip.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/misuse.h"

namespace nadro::screens::sidebar {

namespace {

// The storage key of the panel width; under another key a width saved earlier is no longer found.
constexpr std::string_view kWidthKey = "nadro.sidebar.width";
constexpr float kMinWidth = 200, kMaxWidth = 420, kDefaultWidth = 260;


}  // namespace

// NodeID is filled only for a terminal or when there is no session. A chat on session s1 therefore
// gives its PaneID, s1 and an empty NodeID, so the session identifies it and not the node.
ActiveKeys Selection::ActiveKeys() const {
  // The type is qualified because the method's own name hides it here.
  sidebar::ActiveKeys k{PaneID, SessionID, ""};
  if (View == "term" || SessionID.empty()) k.NodeID = NodeID;
  return k;
}

// Panes is not filled here, so localPane finds nothing unless the caller adds the records.
Input FromLive(const ActiveKeys& active, const live::View& v) {
  Input in;
  in.Tree = v.Tree;
  in.FromDaemon = v.Tree != nullptr;
  in.Active = active;
  in.Host = v.ActiveHost;
  in.Mux = v.ActiveMux;
  in.Usage = v.Usage;
  // All stays null unless the "all" tab is active, and that is what makes View draw a single
  // host's list.
  if (v.Tabs && v.Tabs->ActiveID == "all") in.All = v.AllHosts;
  if (v.Doctor)
    for (const auto& f : v.Doctor->Features)
      if (f.Status == "fail" || f.Status == "warn") in.HostDot = true;
  return in;
}

Sidebar::Sidebar(Options opts) : opts_(std::move(opts)) {
  if (!opts_.Runner) throw ui::Misuse("sidebar: no runner");
  tasks_ = opts_.Runner->Scope();
  // With no Settings the stores write to memory only, and nothing they hold outlasts the process.
  kv_ = opts_.Settings ? opts_.Settings : std::make_shared<logic::MemoryStorage>();
  st_ = opts_.Stores;
  logic::Storage& kv = *kv_;
  if (!st_.Mode) st_.Mode = std::make_shared<logic::SidebarModeStore>(kv);
  if (!st_.Prefs) st_.Prefs = std::make_shared<logic::SidebarPrefsStore>(kv);
  // The host is read through a callback, so the order follows in_.Host whenever View swaps the
  // input.
  if (!st_.SpaceOrder) st_.SpaceOrder = std::make_shared<logic::SpaceOrder>(kv, [this] { return in_.Host; });
  if (!st_.Pins) st_.Pins = std::make_shared<logic::PinnedAgents>(kv);
  if (!st_.Names) st_.Names = std::make_shared<logic::AgentNames>(kv);
  if (!st_.Surfaces) st_.Surfaces = std::make_shared<logic::SurfaceMemoryStore>(kv);
  if (!st_.Shortcuts) st_.Shortcuts = logic::NewShortcuts(kv);
  // Starts from the stored mode so that the first View does not take it for a switch.
  heldMode_ = st_.Mode->Mode();
  // The stored width is used only when it is a finite number within bounds;
  // the panel drag applies exactly that rule to the trimmed text.
  width_ = std::make_unique<logic::PanelDrag>(
      logic::NewPanelWidth(kv, std::string(kWidthKey), "right", kDefaultWidth, kMinWidth, kMaxWidth));
}

Sidebar::~Sidebar() = default;

// The work gets a context limited to 40 seconds. done runs on success and on failure, before the
// error is looked at for a toast; an empty title means the failure is reported to done alone.
void Sidebar::call(std::string title, std::function<base::Error(const base::Context&)> work,
                   std::function<void(base::Error)> done) {
  auto step = [this, title, done](base::Error err) {
    if (done) done(err);
    if (err && !title.empty()) {
      ui::Toast t;
      t.ID = title;
      t.Title = title;
      t.Type = "error";
      // Only View has a context to show a toast in, so it is parked here. There is one slot: a
      // second failure before the next View replaces the first.
      toast_ = t;
    }
  };
  tasks_->Start(
      [work](const base::Context& parent) {
        auto [ctx, cancel] = base::WithTimeout(parent, std::chrono::seconds(40));
        base::Error err = work(ctx);
        cancel();
        return err;
      },
      step);
}

void Sidebar::runShortcuts(ui::Context& c) {
  auto bindings = st_.Shortcuts->Bindings();
  if (!bindings) return;
  struct entry {
    std::string_view action;
    std::function<void()> fn;
  };
  const entry entries[] = {
      {"toggleSidebarMode", [this] { ToggleMode(); }},
      {"expandTree", [this] { ExpandTree(true); }},
      {"collapseTree", [this] { ExpandTree(false); }},
  };
  // An action with no binding, or with a chord that has no UI form, is skipped without affecting
  // the others.
  for (const auto& e : entries) {
    auto it = bindings->find(e.action);
    if (it == bindings->end()) continue;
    auto key = logic::ChordToUI(it->second);
    if (!key) continue;
    c.OnWindowShortcut(key->Mods, key->Key, e.fn);
  }
}

// Gives freshly created tabs their chosen names once the tree lists them. An entry whose tab is
// not there yet is kept for the next tree.
void Sidebar::capturePendingCreated(const std::string& host, const std::string& mux, const WorkspaceTree& tree) {
  if (!tree.Groups) return;
  std::vector<pendingCreated> keep;
  for (auto& p : pendingCreated_) {
    bool found = false;
    if (p.host == host && p.mux == mux) {
      for (const auto& g : *tree.Groups) {
        if (g.ID != p.groupID || !g.Children) continue;
        for (const auto& t : *g.Children) {
          // Both tests are needed, as an older tab may carry the same label. With existing {t1}
          // and the name "fix", t1 is passed over even if labelled "fix", and a new t2 with that
          // label gets the name under host|t2.
          if (p.existing.count(t.ID) || t.Label != p.name) continue;
          st_.Names->SetAgentName(host + "|" + t.ID, p.name);
          found = true;
          break;
        }
        break;
      }
    }
    if (!found) keep.push_back(std::move(p));
  }
  pendingCreated_ = std::move(keep);
}

// Does its work once per tree object, comparing addresses and not contents, so frames that reuse
// the same tree cost nothing.
void Sidebar::syncTree() {
  if (!in_.Tree || in_.Tree.get() == expandedOn_) return;
  expandedOn_ = in_.Tree.get();
  // Holding the tree keeps its address from being reused; a new tree at the same address would
  // otherwise look already handled.
  expandedHold_ = in_.Tree;
  const WorkspaceTree& tree = *in_.Tree;
  static const std::vector<WorkspaceGroup> none;
  const auto& groups = tree.Groups ? *tree.Groups : none;
  if (auto pruned = logic::PrunePendingRenames(groups, pendingRenames_)) pendingRenames_ = std::move(*pruned);
  capturePendingCreated(in_.Host, in_.Mux, tree);
  // The tabs that opened by themselves stay open; after a far bigger tree
  // only those of this tree are kept.
  size_t tabs = 0;
  for (const auto& g : groups) tabs += g.Children ? g.Children->size() : 0;
  // The slack avoids trimming on ordinary changes: with 100 tabs the set is cut only above 1424
  // ids.
  if (openLatch_.size() > 4 * tabs + 1024) {
    std::set<std::string> keep;
    for (const auto& g : groups)
      if (g.Children)
        for (const auto& t : *g.Children)
          if (openLatch_.count(t.ID)) keep.insert(t.ID);
    openLatch_ = std::move(keep);
  }
  // Flattened tabs need their panes, so the lists not loaded yet are requested for tabs with more
  // than one.
  if (st_.Prefs->Prefs().FlattenPanes && opts_.Live)
    for (const auto& g : groups)
      if (g.Children)
        for (const auto& t : *g.Children)
          if (t.PaneCount > 1 && !t.Panes) opts_.Live->ExpandChild(g.ID, t.ID);
  // The pending group order was made against BaseIDs. Once the tree lists other groups or another
  // order, it has either arrived or no longer fits, and the tree's order takes over.
  if (pendingGroupMove_) {
    std::vector<std::string> ids;
    for (const auto& g : groups) ids.push_back(g.ID);
    if (ids != pendingGroupMove_->BaseIDs) pendingGroupMove_.reset();
  }
  // The same rule for each group's tabs: a move based on a, b, c survives a tree that still says
  // a, b, c and is dropped for b, a, c. A group gone from the tree loses its move too, since keep
  // stays false.
  for (auto it = pendingTabMoves_.begin(); it != pendingTabMoves_.end();) {
    bool keep = false;
    for (const auto& g : groups) {
      if (g.ID != it->first) continue;
      std::vector<std::string> ids;
      if (g.Children)
        for (const auto& t : *g.Children) ids.push_back(t.ID);
      keep = ids == it->second.BaseIDs;
      break;
    }
    it = keep ? std::next(it) : pendingTabMoves_.erase(it);
  }
}

// Replaces the whole expansion map, so ids not shown now lose their entry. Groups and tabs share
// the map, and single-pane tabs get no entry as they have nothing to open.
void Sidebar::ExpandTree(bool expand) {
  reveal_.clear();
  if (in_.All) {
    ExpandAllHosts(expand);
    return;
  }
  if (!in_.Tree) {
    expansion_.clear();
    return;
  }
  std::map<std::string, bool> next;
  logic::GroupList shown = shownGroups();
  for (const auto& g : *shown) {
    // Only expanding sets reveal_; collapsing leaves it empty from the clear above.
    if (expand) reveal_[spaceKey(g.ID)] = true;
    next[g.ID] = expand;
    if (g.Children)
      for (const auto& t : *g.Children)
        if (t.PaneCount > 1) next[t.ID] = expand;
  }
  expansion_ = std::move(next);
}

// Host and mux are part of the key, so equal group ids on two hosts stay apart.
std::string Sidebar::spaceKey(const std::string& groupID) const { return in_.Host + "|" + in_.Mux + "|" + groupID; }

// The pointer leads into in_.Panes and is valid only until View replaces in_, so it must not be
// kept across frames.
const LocalPane* Sidebar::localPane(const std::string& id) const {
  if (id.empty()) return nullptr;
  auto it = in_.Panes.find(id);
  return it == in_.Panes.end() ? nullptr : &it->second;
}

void Sidebar::sectionLabel(ui::Context& c, std::string_view label, int count, const std::function<void()>& trailing) {
  const auto& t = theme::Of(c);
  std::string upper(label);
  // Only ASCII letters are changed; the bytes of other UTF-8 characters stay intact. The
  // accessible label keeps the original spelling.
  for (auto& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  ui::Row(c).Shrink(0).Padding({10, 16, 4, 16}).AlignItems(ui::AlignCenter).Children([&] {
    ui::Text(c, upper)
        .FontSize(theme::FS(10))
        .FontWeight(500)
        .LetterSpacing(0.8f)
        .TextColor(t.InkDim)
        .FixedLineHeight(15)
        .Grow(1)
        .Role(ui::Role::RoleHeading)
        .Label(label);
    if (trailing) trailing();
    // A negative count hides the number, while 0 is drawn.
    if (count >= 0) kit::Mono(c, std::to_string(count), 10.5f, t.InkDim);
  });
}

// Returns the inner row, not the full-width one, so a caller's click handler covers the icon and
// name while the rest of the row still drags the window.
ui::Element BrandRow(ui::Context& c) {
  const auto& t = theme::Of(c);
  ui::Element brand;
  ui::Row(c).Height(52).Shrink(0).Gap(8).PaddingX(16).AlignItems(ui::AlignCenter).DragWindow().Children([&] {
    brand = ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Role(ui::Role::RoleButton).Label("Nadro");
    brand.Children([&] {
      kit::Icon(c, icons::BrandMark, 16, t.Accent);
      ui::Text(c, "Nadro")
          .FontSize(theme::FS(14))
          .FontWeight(500)
          .LetterSpacing(-0.35f)
          .TextColor(t.Ink)
          .SingleLine();
    });
  });
  return brand;
}

// Edits the caller's string in place. The Escape handler keeps the pointer, so the string must
// outlive the call.
void SearchBox(ui::Context& c, std::string* query, const std::string& label, const std::string& placeholder,
               const std::string& clearLabel, const std::vector<std::string>& chord) {
  const auto& t = theme::Of(c);
  ui::Row(c)
      .Height(34)
      .Grow(1)
      .MinWidth(0)
      .Radius({17})
      .Background(t.SegmentTrack)
      .PaddingX(12)
      .Gap(6)
      .AlignItems(ui::AlignCenter)
      .Children([&] {
        kit::Icon(c, icons::Magnifier, 12, t.InkDim);
        ui::Box(c).Grow(1).MinWidth(0).Children([&] {
          ui::Element in = ui::TextInputBase(c, query)
                               .FontSize(theme::FS(11.5f))
                               .TextColor(t.Ink)
                               .SingleLine()
                               .FillWidth()
                               .Label(label);
          // Escape is claimed only while the field has focus and text, leaving the key free
          // otherwise.
          if (in.Focused() && !query->empty()) in.OnShortcut(0, ui::keys::Escape, [query] { query->clear(); });
          if (query->empty())
            ui::Text(c, placeholder)
                .Absolute()
                .Left(0)
                .Top(0)
                .TextColor(t.InkFaint)
                .FontSize(theme::FS(11.5f))
                .SingleLine()
                .PassThrough();
        });
        if (!query->empty()) {
          if (kit::GhostButton(c, clearLabel, icons::Cross, 11)) query->clear();
        } else {
          // The chord's parts joined by "+", as Linux writes shortcuts.
          std::string hint;
          // The parts "Ctrl" and "K" become "Ctrl+K"; an empty chord gives no hint.
          for (size_t i = 0; i < chord.size(); ++i) hint += (i ? "+" : "") + chord[i];
          if (!hint.empty())
            ui::Text(c, hint)
                .Font("system-ui")
                .FontSize(theme::FS(10.5f))
                .TextColor(t.InkFaint)
                .Shrink(0)
                .SingleLine();
        }
      });
}

void Sidebar::brandRow(ui::Context& c) {
  BrandRow(c).OnClick([this] {
    if (opts_.OnHome) opts_.OnHome();
  });
}

void Sidebar::searchField(ui::Context& c) {
  auto bindings = st_.Shortcuts->Bindings();
  // Missing bindings or an unbound action give an empty chord, which the search box draws as no
  // hint.
  auto chordOf = [&](std::string_view action) -> std::vector<std::string> {
    if (!bindings) return {};
    auto it = bindings->find(action);
    if (it == bindings->end()) return {};
    return logic::FormatChord(it->second);
  };
  ui::Box(c).Shrink(0).Padding({0, 12, 6, 12}).Children([&] {
    ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
      std::string placeholder = i18n::T("sidebar.searchPlaceholder");
      SearchBox(c, &query_, placeholder, placeholder, i18n::T("sidebar.clearSearch"), chordOf("jump"));
      std::vector<kit::Segment> segs(2);
      segs[0].Label = i18n::T("sidebar.viewWorkspaces");
      segs[0].Icon = icons::LayoutGrid;
      segs[1].Label = i18n::T("sidebar.viewInbox");
      segs[1].Icon = icons::Inbox;
      segs[0].Keys = segs[1].Keys = chordOf("toggleSidebarMode");
      int selected = Mode() == "agents" ? 1 : 0;
      int hit = kit::SegmentedHeight(c, kit::FrameOf(c), &modePill_, ui::Key::Of(std::string("sidebar-mode")),
                                     selected, segs, 34);
      // Any other value of hit means no segment was chosen, and the mode stays as it is.
      if (hit == 0) st_.Mode->SetSidebarMode("workspaces");
      if (hit == 1) st_.Mode->SetSidebarMode("agents");
    });
  });
}

void Sidebar::resizeHandle(ui::Context& c) {
  // Six wide and shifted by 3, the handle lies half inside and half outside the panel's right
  // edge.
  ui::Element h = ui::Box(c).Absolute().Top(0).Bottom(0).Right(-3).Width(6).Role(ui::Role::RoleSplitter);
  h.Cursor(ui::Cursor::ResizeLeftRight);
  auto [dx, dy, dragging] = h.Dragged();
  (void)dy;
  if (dragging) {
    if (!width_->Dragging()) {
      dragX_ = 0;
      width_->Begin(0, 0);
    }
    // The drag reports steps, while Move takes the distance from the start. Steps of 4, 3 and -2
    // are passed on as 4, 7 and 5.
    dragX_ += dx;
    width_->Move(dragX_);
  } else if (width_->Dragging()) {
    width_->End();
  }
}

ui::Element Sidebar::View(ui::Context& c, Input in) {
  in_ = std::move(in);
  svc_ = c.Services();
  now_ = opts_.Now ? opts_.Now() : std::chrono::system_clock::now();
  // Reset right after it is handed over, so each failure is shown once.
  if (toast_ && !toast_->Title.empty()) {
    c.AddToast(*toast_);
    toast_.reset();
  }
  runShortcuts(c);
  // A held row belongs to the list of the old mode, so it is dropped on a switch.
  if (Mode() != heldMode_) {
    heldMode_ = Mode();
    heldRow_.reset();
  }
  syncTree();
  // Runs on every View and not just for a new tree, so that its deadline is noticed even when the
  // tree does not change.
  openCreated();
  noteRead();
  // While drawing, next starts empty and drawn still holds the last frame's leaves; the swap after
  // drawing turns the new list into drawn and keeps both buffers for reuse.
  leaves_.next.clear();
  leaves_.heldNext.clear();
  const auto& t = theme::Of(c);
  ui::Element col = ui::Column(c).Width(Width()).Shrink(0).MinHeight(0).Background(t.Chrome);
  col.Children([&] {
    brandRow(c);
    searchField(c);
    if (in_.All)
      allHostsList(c);
    else
      list(c);
    footer(c, !in_.All);
    resizeHandle(c);
    dialogs(c);
  });
  std::swap(leaves_.next, leaves_.drawn);
  std::swap(leaves_.heldNext, leaves_.heldDrawn);
  // After a much bigger tree the planned rows give their memory back.
  auto fit = [](auto& v) {
    // For 100 rows the buffer shrinks only when its capacity is above 4296, so normal growth does
    // not cause repeated reallocation.
    if (v.capacity() > 2 * v.size() + 4096) v.shrink_to_fit();
  };
  fit(rows_);
  fit(agentPlans_);
  fit(leaves_.next);
  fit(leaves_.drawn);
  fit(leaves_.heldNext);
  fit(leaves_.heldDrawn);
  return col;
}

}  // namespace nadro::screens::sidebar
