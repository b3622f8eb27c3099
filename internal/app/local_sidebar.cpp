// The App's own small sidebar, drawn when there is no navigation sidebar
// (no live store): the brand, a search over the local terminal sessions,
// the mode switch, the workspace folder with its sessions, and the footer.

#include <algorithm>

#include "base/ascii.h"
#include "base/path/path.h"
#include "base/unicode.h"
#include "internal/app/app.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/slide.h"
#include "internal/kit/tip.h"
#include "internal/theme/fonts.h"

namespace nadro::app {

namespace {

// Limits for dragging the resize handle; nothing else in the code below applies them.
constexpr float kMinSidebar = 200, kMaxSidebar = 420;

}  // namespace

// Looks for the trimmed query in the title and folder joined by one space, ignoring ASCII case. A
// query may therefore span both: "ZSH /tmp" matches the title "zsh" in "/tmp/app". A blank query
// matches every session.
bool localSessionMatches(const std::string& query, const std::string& title, const std::string& folder) {
  std::string q = base::ToLowerASCII(base::TrimSpace(query));
  if (q.empty()) return true;
  return base::ToLowerASCII(title + " " + folder).find(q) != std::string::npos;
}

// Gives an empty list both when there are no bindings and when the action has none, so callers can
// pass the result on as the keys of a tip or control without checking it.
std::vector<std::string> App::chordOf(std::string_view action) const {
  auto b = bindings();
  if (!b) return {};
  auto it = b->find(action);
  if (it == b->end()) return {};
  return logic::FormatChord(it->second);
}

// Empty without a workspace. The result serves as the key of the collapsed state and as the
// argument to each session's Dir, so both uses must go through the same value.
std::string App::workspaceRoot() const { return opts_.Workspace ? opts_.Workspace->Root : std::string(); }

// Builds the whole sidebar anew on each call and acts on clicks as it goes. The search field comes
// before the workspace group, and the handle comes last so that it lies over the rest.
void App::localSidebar(ui::Context& c) {
  const auto& t = theme::Of(c);
  ui::Column(c).Width(sidebarW_).Shrink(0).MinHeight(0).Background(t.Chrome).Children([&] {
    brand(c);
    searchField(c);
    ui::Scroll(c).Grow(1).MinHeight(0).PaddingY(4).Children([&] {
      sectionLabel(c, "SPACES", [&] {
        ui::Element b = ui::Box(c)
                            .Padding({2})
                            .Radius({4})
                            .Shrink(0)
                            .Role(ui::Role::RoleButton)
                            .Label("New workspace");
        kit::TooltipKeys(c, b, "New terminal", {});
        bool hot = b.Hovered();
        b.Children([&] { kit::Icon(c, icons::Plus, 12, hot ? t.InkMid : t.InkDim); });
        if (b.Clicked()) newSession();
      });
      // Opts_.Empty hides the whole group, its "New terminal" row included; the plus button above
      // stays.
      if (!opts_.Empty) workspaceGroup(c);
    });
    localFooter(c);
    // The resize handle over the right edge.
    ui::Element h = ui::Box(c).Absolute().Top(0).Bottom(0).Right(-3).Width(6).Role(ui::Role::RoleSplitter);
    h.Cursor(ui::Cursor::ResizeLeftRight);
    auto [dx, dy, dragging] = h.Dragged();
    (void)dy;
    if (dragging) {
      // The pair holds the width at the start of the drag and the movement summed since then. It
      // is set once per drag, on the first dragging frame.
      if (!handleDrag_) handleDrag_ = std::pair{sidebarW_, 0.f};
      handleDrag_->second += dx;
      // Clamps the result and not the sum, so the edge stays with the pointer. Starting at 400, a
      // move of +50 gives 450, shown as 420; moving back by 20 gives 430, still 420, and the
      // sidebar shrinks only after 10 more.
      float w = std::clamp(handleDrag_->first + handleDrag_->second, kMinSidebar, kMaxSidebar);
      // Holding the handle still, or pulling past a limit, changes nothing and leaves settle_
      // alone.
      if (w != sidebarW_) {
        sidebarW_ = w;
        settle_ = 3;
      }
    } else {
      // Forgets the finished drag, so that the next one starts from the width reached.
      handleDrag_.reset();
    }
  });
}

void App::brand(ui::Context& c) {
  if (screens::sidebar::BrandRow(c).Clicked()) Do("connect");
}

void App::searchField(ui::Context& c) {
  ui::Box(c).Shrink(0).Padding({0, 12, 6, 12}).Children([&] {
    ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
      // The box works on search_ directly, and workspaceGroup filters by it later in the same
      // pass.
      screens::sidebar::SearchBox(c, &search_, "Search sessions", "Search", "Clear search", chordOf("jump"));
      modeSwitch(c);
    });
  });
}

void App::modeSwitch(ui::Context& c) {
  std::vector<kit::Segment> segs(2);
  segs[0].Label = "Spaces";
  segs[0].Icon = icons::LayoutGrid;
  segs[1].Label = "Agents";
  segs[1].Icon = icons::Inbox;
  // One chord toggles between the two modes, so both segments show it.
  segs[0].Keys = segs[1].Keys = chordOf("toggleSidebarMode");
  kit::Frame f{mo_.now, mo_.still};
  int hit = kit::SegmentedHeight(c, f, &mo_.segs["sidebar-mode"], ui::Key::Of(std::string("sidebar-mode")),
                                 sidebarMode_, segs, 34);
  // A negative result means no segment was picked, and the mode stays.
  if (hit >= 0) sidebarMode_ = hit;
}

void App::sectionLabel(ui::Context& c, std::string_view label, const std::function<void()>& trailing) {
  const auto& t = theme::Of(c);
  ui::Row(c).Shrink(0).Padding({10, 16, 4, 16}).AlignItems(ui::AlignCenter).Children([&] {
    ui::Text(c, label)
        .FontSize(theme::FS(10))
        .FontWeight(500)
        .LetterSpacing(0.8f)
        .TextColor(t.InkDim)
        .Grow(1)
        .Role(ui::Role::RoleHeading);
    // Trailing may be an empty function, and calling that would throw. The label grows to fill the
    // row, which puts the trailing content at the right end.
    if (trailing) trailing();
  });
}

void App::workspaceGroup(ui::Context& c) {
  const auto& t = theme::Of(c);
  std::string root = workspaceRoot();
  std::string name = opts_.Workspace ? opts_.Workspace->Name : std::string();
  // The count comes first because operator[] would insert an entry for a root not seen yet. A root
  // without an entry is open.
  bool closed = collapsed_.count(root) && collapsed_[root];
  ui::Element row =
      ui::Row(c).Padding({0, 10, 0, 8}).AlignItems(ui::AlignCenter).Role(ui::Role::RoleButton).Label(name);
  row.Children([&] {
    ui::Box(c).Width(18).Shrink(0).Center().Children([&] {
      kit::Icon(c, closed ? icons::ChevronRight : icons::ChevronDown, 12, t.InkDim);
    });
    ui::Row(c).Grow(1).MinWidth(0).Gap(6).Padding({6}).AlignItems(ui::AlignCenter).Children([&] {
      ui::Text(c, name).FontSize(12.5f).TextColor(t.InkMid).FontWeight(400).Shrink(1).MinWidth(0).SingleLine();
      if (git_ && !git_->Branch.empty()) {
        ui::Row(c).Gap(2).Shrink(2).MinWidth(0).AlignItems(ui::AlignCenter).Children([&] {
          kit::Icon(c, icons::GitBranch, 10, t.InkDim);
          kit::Mono(c, git_->Branch, 10.5f, t.InkDim).Shrink(1).MinWidth(0);
        });
        ui::Row(c).Gap(4).Children([&] {
          // Each mark appears only when it applies: two commits ahead, none behind and a dirty
          // tree show "↑2" and "*".
          if (git_->Ahead > 0) kit::Mono(c, "\u2191" + std::to_string(git_->Ahead), 10.5f, t.DiffAdd);
          if (git_->Behind > 0) kit::Mono(c, "\u2193" + std::to_string(git_->Behind), 10.5f, t.DiffDel);
          if (git_->Dirty()) kit::Mono(c, "*", 10.5f, t.Warn);
        });
      }
    });
  });
  // Stores the opposite of what was drawn. The rest of this pass still follows the old value in
  // closed, so the sessions appear or vanish on the next one.
  if (row.Clicked()) collapsed_[root] = !closed;
  if (closed || !opts_.Sessions) return;

  const auto list = opts_.Sessions->List();  // a copy: a row's close changes the list
  int drawn = 0;
  for (const auto& s : list) {
    if (!localSessionMatches(search_, s->Title(), s->Dir(root))) continue;
    sessionRow(c, s);
    ++drawn;
  }
  // "No matches" needs a search that is not blank and has drawn no row. With a blank search and no
  // sessions the row for a new terminal is still offered.
  if (base::TrimSpace(search_).empty() || drawn > 0)
    newSessionRow(c);
  else
    ui::Text(c, "No matches").FontSize(theme::FS(11)).TextColor(t.InkDim).Padding({8, 16, 8, 16});
}

// Draws one session and handles its clicks after the row is built, because the close button inside
// it must be asked first.
void App::sessionRow(ui::Context& c, const std::shared_ptr<session::Session>& s) {
  const auto& t = theme::Of(c);
  bool active = s->ID == active_;
  std::string title = s->Title();
  // The key is the session's id, so the row belongs to its session and not to its position, which
  // shifts when the search hides rows or a session closes.
  ui::Element row = ui::Row(c)
                        .Key(ui::Key::Of(int64_t(s->ID)))
                        .Padding({0, 10, 0, 24})
                        .AlignItems(ui::AlignCenter)
                        .Role(ui::Role::RoleListItem)
                        .Label(title);
  bool hovered = row.Hovered();
  if (active)
    row.Background(t.ActiveRow);
  else if (hovered)
    row.Background(t.Ink.Alpha(0.03f));
  bool closeHit = false;
  row.Children([&] {
    ui::Column(c).Grow(1).MinWidth(0).Gap(1).Padding({6}).Children([&] {
      ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).MinWidth(0).Children([&] {
        kit::Icon(c, icons::TerminalPrompt, 14, s->Exited ? t.InkFaint : t.InkMid);
        ui::Text(c, title)
            .FontSize(12.5f)
            .TextColor(active ? t.Ink : t.InkMid)
            .FontWeight(active ? 500 : 400)
            .Shrink(1)
            .MinWidth(0)
            .SingleLine();
      });
      ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).MinWidth(0).Children([&] {
        ui::Row(c).Gap(4).AlignItems(ui::AlignCenter).MinWidth(0).Shrink(2).Children([&] {
          kit::Icon(c, icons::FolderOutline, 10, t.InkDim);
          // Shows the last element of the folder only: "/home/me/app" reads "app".
          kit::Mono(c, base::path::Base(s->Dir(workspaceRoot())), 10.5f, t.InkDim).Shrink(1).MinWidth(0);
        });
        ui::Row(c).Gap(4).AlignItems(ui::AlignCenter).MinWidth(0).Shrink(1).Children([&] {
          kit::Icon(c, icons::Cpu, 10, t.InkDim);
          kit::Mono(c, opts_.Sessions->Shell, 10.5f, t.InkDim).Shrink(1).MinWidth(0);
        });
        if (s->Exited) kit::Mono(c, "exited", 10.5f, t.InkFaint);
      });
    });
    // The close button takes the place of the age while the row is hovered. With a single session
    // left the age stays, so the last one can't be closed from here.
    if (hovered && opts_.Sessions->List().size() > 1)
      closeHit = kit::GhostButton(c, "Close terminal", icons::Cross, 10);
    else
      kit::Mono(c, session::Age(base::Time::Now(), s->Started), 10.5f, t.InkDim).PaddingX(2).Shrink(0);
  });
  // The close button lies inside the row, so its click may count for the row too. Testing it first
  // keeps a closed session from also being selected.
  if (closeHit)
    closeSession(s->ID);
  else if (row.Clicked())
    selectSession(s->ID);
}

void App::newSessionRow(ui::Context& c) {
  const auto& t = theme::Of(c);
  ui::Element row = ui::Row(c)
                        .Padding({6, 10, 6, 30})
                        .Gap(8)
                        .AlignItems(ui::AlignCenter)
                        .Role(ui::Role::RoleButton)
                        .Label("New terminal");
  // Taken once, so the icon and the text change colour together.
  ui::Color ink = row.Hovered() ? t.InkMid : t.InkDim;
  row.Children([&] {
    kit::Icon(c, icons::Plus, 12, ink);
    ui::Text(c, "New terminal").FontSize(12.5f).TextColor(ink).SingleLine();
  });
  if (row.Clicked()) newSession();
}

void App::localFooter(ui::Context& c) {
  const auto& t = theme::Of(c);
  ui::Row(c)
      .Shrink(0)
      .Margin({0, 12, 12, 12})
      .Gap(2)
      .Padding({3})
      .Radius({12})
      .Background(t.BgCard)
      .AlignItems(ui::AlignCenter)
      .Children([&] {
        // Our terminals run our own VT library, so the tip names the app
        // and its version only.
        ui::Element usage = ui::Row(c)
                                .Height(28)
                                .Grow(1)
                                .MinWidth(0)
                                .Gap(12)
                                .PaddingX(8)
                                .Radius({9})
                                .AlignItems(ui::AlignCenter)
                                .Label("Usage");
        kit::TooltipKeys(c, usage, "Nadro Desk " + opts_.Version, {});
        if (usage.Hovered()) usage.Background(t.Ink.Alpha(0.06f));
        // A fixed text; nothing is measured here.
        usage.Children([&] { ui::Text(c, "No usage yet").FontSize(11).TextColor(t.InkDim).SingleLine(); });
        if (footerButton(c, i18n::T("settings.sectionIntegrations"), {}, icons::Plug)) Do("openHostSheet");
        if (footerButton(c, i18n::T("common.settings"), chordOf("settings"), icons::Gear)) Do("openSettings");
      });
}

// Returns true in the pass in which the button was clicked. The label doubles as the tip's text,
// and empty keys are allowed for actions without a chord.
bool App::footerButton(ui::Context& c, const std::string& label, const std::vector<std::string>& keys,
                       const icons::Icon& icon) {
  const auto& t = theme::Of(c);
  ui::Element b = ui::Box(c).Size(28, 28).Shrink(0).Center().Role(ui::Role::RoleButton).Label(label);
  kit::TooltipKeys(c, b, label, keys);
  b.Children([&] { kit::Icon(c, icon, 15, b.Hovered() ? t.InkMid : t.InkDim); });
  return b.Clicked();
}

}  // namespace nadro::app
