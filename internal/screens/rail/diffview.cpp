/*
 * Draws the rail's Diff tab and holds the helpers that turn commit dates and messages into display
 * text. From top to bottom the view has a branch row, a file list, a drag handle and the history,
 * and a bound taken from the body's height keeps the history from crowding out the files. The
 * drawing code reads the tab's loaded state, groups and commit rows. Clicks go back to the tab as
 * a selected ref or a diff to open, and the result is drawn in later frames. File rows are built
 * from a flat list of group and index pairs that the rail keeps between frames.
 */
#include "internal/screens/rail/diffview.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <ctime>
#include <memory>

#include "internal/fileicons/fileicons.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/plain.h"
#include "internal/kit/tip.h"
#include "internal/screens/rail/difftab.h"
#include "internal/screens/rail/rail.h"
#include "internal/screens/rail/view.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::rail {

namespace {

// The heights that bound the history: a header, the drag handle and the least file area are taken
// off the body, and the floor applies when too little is left. The handle's value must match the
// height given to the splitter in diffTabView.
constexpr float kHeader = 52, kHandle = 6, kFilesLeast = 96, kHistoryFloor = 120;

// Reads n digits at s[i]; false when any is not a digit.
bool digits(std::string_view s, size_t i, size_t n, int& out) {
  // Checked before any character is read, so short text is refused and not read past its end. The
  // callers ask for at most four digits, so the sum cannot overflow an int.
  if (i + n > s.size()) return false;
  out = 0;
  for (size_t k = i; k < i + n; k++) {
    if (s[k] < '0' || s[k] > '9') return false;
    out = out * 10 + (s[k] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the counted year and keeps the month formula free of leap cases.
  y -= m <= 2;
  // Division rounds towards zero, so negative years are shifted by 399 first to get the era below.
  // An era is 400 years, after which the calendar repeats.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year is 1969, the era 4, the year of the era 369 and the day of the year
  // 306. That makes 135,080 days in the era and 584,388 before it, and subtracting 719,468 gives
  // 0.
  return era * 146097 + doe - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// Reads a strict date and time with a zone and writes it in the local zone, or gives nothing for
// any other form. In a process running in UTC, both "2024-03-07T01:05:02Z" and
// "2024-03-07T03:05:02+02:00" give "2024/3/7 01:05:02".
std::optional<std::string> localCommitTime(std::string_view s) {
  int Y, M, D, h, m, sec;
  // The order of the tests matters: the length is checked before any separator is read. Twenty
  // characters are the 19 of date and time and at least one for the zone.
  if (!digits(s, 0, 4, Y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
      !digits(s, 8, 2, D) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, m) ||
      s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested first because it indexes the table of days. February gains a day in leap
  // years, so 2024-02-29 passes and 2023-02-29 does not. A leap second, written as 60, is refused.
  if (M < 1 || M > 12 || D < 1 || D > kDays[M - 1] + (M == 2 && leap(Y)) || h > 23 || m > 59 || sec > 59)
    return std::nullopt;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    // A fraction of a second is accepted and dropped, whatever its length, but a point without a
    // digit after it is refused.
    size_t j = i + 1;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') j++;
    if (j == i + 1) return std::nullopt;
    i = j;
  }
  int64_t offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    i++;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    // The offset is how far the written time is ahead of UTC, so it is subtracted later: "+02:00"
    // gives 7,200 and "-05:30" gives -19,800.
    offset = (s[i] == '-' ? -1 : 1) * (int64_t(oh) * 3600 + om * 60);
    i += 6;
  } else {
    // A time without a zone names no single instant, so it is refused and not taken as local. A
    // lower-case z ends here too.
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text invalid.
  if (i != s.size()) return std::nullopt;
  // Four-digit years keep every value far inside 64 bits and time_t.
  int64_t unix = daysFromCivil(Y, M, D) * 86400 + int64_t(h) * 3600 + m * 60 + sec - offset;
  std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  // The variant with a caller's buffer is used because the plain one shares a static result
  // between threads.
  if (!localtime_r(&t, &tm)) return std::nullopt;
  char buf[64];
  // The year is counted from 1900 and the month from 0 in this structure, hence the two additions.
  // Month and day are not padded, while the time has two digits each.
  std::snprintf(buf, sizeof buf, "%lld/%d/%d %02d:%02d:%02d", static_cast<long long>(tm.tm_year) + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(buf);
}

// The subject stands on the first line, the author and the local time on the second. When the date
// cannot be read, the second line is the author alone, without the separating dot.
std::string commitHoverText(const hook::gatewayapi::HistoryEntry& e) {
  std::string out = plain(e.Subject) + "\n" + plain(e.Author);
  if (auto t = localCommitTime(e.CommittedAt)) out += " · " + *t;
  return out;
}

std::string messageText(std::string_view message) { return kit::WithoutControls(message, 64 * 1024, true); }

// Joins the lines of a message into one. A run of white space with a line feed in it becomes one
// space, and a run without one is kept as it is: "Fix  a\n\n  b" gives "Fix  a b". A line feed at
// the end leaves one space there.
std::string messageSummary(std::string_view message) {
  auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r'; };
  std::string out;
  size_t i = 0;
  while (i < message.size()) {
    if (!space(message[i])) {
      out.push_back(message[i++]);
      continue;
    }
    size_t j = i;
    bool lf = false;
    while (j < message.size() && space(message[j])) lf |= message[j++] == '\n';
    if (lf)
      out.push_back(' ');
    else
      out.append(message.substr(i, j - i));
    i = j;
  }
  return out;
}

void Rail::noteDiffBody(float height) {
  // A body that has not been laid out has no height yet. The bound from before is kept then, as is
  // also the case for a value that is not a number.
  if (!(height > 0)) return;
  // A body of 600 leaves 600 - 96 - 52 - 6 = 446 for the history. One of 200 would leave 46, so
  // the floor of 120 applies.
  maxHistory_ = std::max(height - kFilesLeast - kHeader - kHandle, kHistoryFloor);
}

// The bound limits only what is shown. The stored height is untouched, so a history set to 300 and
// shown at 200 in a small window has its 300 again when the window grows.
float Rail::historyHeight() const { return std::min(static_cast<float>(history_->Value()), maxHistory_); }

// Called in every frame, dragged or not, and finds the start and end of a drag by comparing with
// the frame before. The first idle frame after a drag ends it once, and further idle frames do
// nothing.
void Rail::historyFrame(bool dragged, double dy) {
  if (!dragged) {
    if (!histDrag_) return;
    histDrag_ = false;
    history_->End();
    return;
  }
  if (!histDrag_) {
    histDrag_ = true;
    histAcc_ = 0;
    history_->Begin(0, 0);
  }
  // The handle gives the movement since the last frame, while the resizer is given the whole
  // distance since Begin, so the steps are added up: 3, 4 and -2 are passed on as 3, 7 and 5.
  histAcc_ += dy;
  history_->Move(histAcc_);
}

}  // namespace nadro::screens::rail

// ---- the view ----

namespace nadro::screens::rail {

namespace {

ui::Color statusColor(const theme::Theme& t, std::string_view status) {
  if (status == "added" || status == "untracked") return t.DiffAdd;
  if (status == "deleted") return t.DiffDel;
  if (status == "modified" || status == "renamed") return t.AccentDim;
  // A status not listed here still gets a colour, the dim one, so a new kind of change is drawn
  // without a special case.
  return t.InkDim;
}

// Ties a group to the member of FileGroups that holds its entries, so the list code can walk the
// groups in a loop. The short name goes into element keys and the title key is translated when
// shown.
struct groupDef {
  const std::vector<FileGroupEntry> FileGroups::*entries;
  const char* name;
  const char* titleKey;
};
// The order here is the order on the screen. The flat row list stores positions in this table, so
// a row's group number means nothing without it.
constexpr groupDef kGroups[] = {{&FileGroups::Commit, "commit", "diff.groupCommit"},
                                {&FileGroups::Staged, "staged", "diff.groupStaged"},
                                {&FileGroups::Unstaged, "unstaged", "diff.groupUnstaged"},
                                {&FileGroups::Untracked, "untracked", "diff.groupUntracked"}};
// The row of the file list that holds the commit message.
constexpr int64_t kMessageRow = -1;

constexpr auto kCopiedFor = std::chrono::milliseconds(1200);
constexpr float kPopupWidth = 360, kPopupMaxHeight = 420;

// The copy-hash button after the commit group's title: a check for 1.2 s
// after a click, then the copy icon again without any input.
void copyHash(ui::Context& c, diffTab& tab, ui::Time now) {
  const theme::Theme& t = theme::Of(c);
  ui::Element b = ui::Box(c).Shrink(0).Padding({2}).Role(ui::RoleButton).Label(i18n::T("diff.copyCommitHash"));
  kit::Tooltip(c, b, i18n::T("diff.copyCommitHashTitle", {{"hash", plain(tab.selected)}}));
  // The click is handled before the copied state is worked out, so the check mark appears in the
  // same frame as the click.
  if (b.Clicked()) {
    c.WriteClipboard(tab.selected);
    tab.copiedAt = now;
  }
  bool copied = tab.copiedAt != ui::Time{} && now - tab.copiedAt < kCopiedFor;
  // Asks for a frame at the moment the mark runs out, as nothing else may cause one. If 400 ms
  // have passed, the frame is asked for in 800 ms.
  if (copied) c.After(tab.copiedAt + kCopiedFor - now);
  b.Children([&] {
    if (copied)
      kit::Icon(c, icons::Tick, 11, t.AccentDim);
    else
      kit::Icon(c, icons::Copy, 11, b.Hovered() ? t.InkMid : t.InkFaint);
  });
}

// The commit message of a selected commit: its summary in two lines, and
// every paragraph in a popup under it while the pointer is on it.
void commitMessage(ui::Context& c, diffTab& tab, const std::string& message) {
  const theme::Theme& t = theme::Of(c);
  std::string text = messageText(message);
  c.Key("commit-message");
  ui::Element box = ui::Box(c).Shrink(0).Padding({8, 16, 4, 16});
  box.Children([&] {
    ui::Text(c, messageSummary(text))
        .FontSize(theme::FS(11.5f))
        .FixedLineHeight(16.675f)
        .TextColor(t.InkMid)
        .MaxLines(2)
        .Ellipsis("…");
  });
  // The popup's own hover is known only after it is built, so the flag from the last frame keeps
  // it open while the pointer is on it. It is cleared at once and set again only if the popup is
  // built, so a closed popup cannot hold itself open.
  bool open = box.Hovered() || tab.messagePopupHovered;
  tab.messagePopupHovered = false;
  if (!open) return;
  std::vector<std::string> paras = MessageParagraphs(text);
  if (paras.empty()) return;
  ui::Rect at = box.Bounds();
  // The popup ends 12 points before the message's right edge but never starts left of 12. A
  // message at 900 with a width of 400 puts it at 928, and one at 0 with a width of 300 would give
  // -72 and so gets 12.
  float left = std::max(12.0f, at.X + at.W - 12 - kPopupWidth);
  ui::Overlay(c, [&] {
    c.Key("commit-message-popup");
    ui::Element pop = ui::Column(c)
                          .Absolute()
                          .Left(left)
                          .Top(at.Y + at.H + 4)
                          .Width(kPopupWidth)
                          .MaxHeight(kPopupMaxHeight)
                          .Radius({8})
                          .Border(1, t.Line)
                          .Material(std::make_shared<kit::Frosted>(24, t.BgDeep.Alpha(0.95f)))
                          .Padding({12, 16})
                          .Gap(8)
                          .Clip();
    tab.messagePopupHovered = pop.Hovered();
    pop.Children([&] {
      for (const std::string& para : paras)
        ui::Text(c, para).FontSize(theme::FS(12)).FixedLineHeight(19.2f).TextColor(t.Ink).Selectable();
    });
  });
}

}  // namespace

void Rail::diffTabView(ui::Context& c, const Props& p) {
  const theme::Theme& t = theme::Of(c);
  diffTab* tab = diff_.get();
  // Covers both a missing tab and a folder known not to be a repository. The text then depends on
  // whether there is a folder at all.
  if (!tab || tab->sess->plainDir()) {
    kit::Block(c).Grow(1).Children([&] {
      header(c, std::string(kTabDiff), p);
      dimLine(c, i18n::T(p.Cwd.empty() ? "rail.noSessionDir" : "diff.notGitRepo"), t.InkDim);
    });
    return;
  }
  // Points into the tab's load and is null unless that load is ready, so the panes below need only
  // test the pointer. It holds for this frame's data and must not be kept.
  const hook::gatewayapi::RepositoryState* state =
      tab->load.Status == kReady && tab->load.State ? &*tab->load.State : nullptr;
  ui::Element body = ui::Column(c).Grow(1).MinHeight(0);
  // The history's bound follows the body's height in the last layout, which
  // a window resized in this frame has not had yet. Another frame follows a
  // resize and a bound that changed the history's height, until the body
  // and the history agree: else the picture stayed a bound behind until
  // another build (the pointer's hover) moved the rows under the pointer.
  float before = historyHeight();
  noteDiffBody(body.LayoutBounds().H);
  if (auto window = c.Size(); window != diffWindow_ || historyHeight() != before) {
    diffWindow_ = window;
    c.AnimationFrame();
  }
  body.Children([&] {
    kit::Block(c).Grow(1).MinHeight(0).Children([&] {
      header(c, std::string(kTabDiff), p);
      diffBranchRow(c, *tab, state);
      diffFilesPane(c, *tab, state, p);
    });
    ui::Element handle = ui::Box(c).Height(6).Shrink(0).Role(ui::RoleSplitter).Cursor(ui::Cursor::ResizeUpDown);
    auto [dx, dy, dragged] = handle.Dragged();
    (void)dx;
    // The drag is applied before the height is read for the pane below, so the history follows the
    // pointer in the same frame.
    historyFrame(dragged, dy);
    kit::Block(c).Height(historyHeight()).Shrink(0).Children([&] { diffHistoryPane(c, *tab); });
  });
}

void Rail::diffBranchRow(ui::Context& c, diffTab& tab, const hook::gatewayapi::RepositoryState* state) {
  const theme::Theme& t = theme::Of(c);
  ui::Row(c).Shrink(0).Gap(6).Padding({2, 16, 6, 16}).AlignItems(ui::AlignCenter).Children([&] {
    kit::Icon(c, icons::GitBranch, 12, t.AccentDim);
    // The dots stand for a branch that is not known yet, and also for a ready state that names
    // none.
    std::string branch = state && !state->Branch.empty() ? plain(state->Branch) : "…";
    kit::Mono(c, branch, 11, t.InkMid).FixedLineHeight(16.5f).Shrink(1).MinWidth(0);
    if (tab.branches && tab.branches->Branches) {
      for (const auto& b : *tab.branches->Branches) {
        // Only the current local branch has counts to show here. The loop stops at the first one,
        // and a count of zero is left out.
        if (!b.Current || b.Remote) continue;
        if (b.Ahead > 0) kit::Mono(c, "↑" + std::to_string(b.Ahead), 10, t.DiffAdd).FixedLineHeight(15);
        if (b.Behind > 0) kit::Mono(c, "↓" + std::to_string(b.Behind), 10, t.DiffDel).FixedLineHeight(15);
        break;
      }
    }
    if (state && state->Dirty) kit::Mono(c, "*", 10, t.Warn).FixedLineHeight(15);
  });
}

void Rail::diffFilesPane(ui::Context& c, diffTab& tab, const hook::gatewayapi::RepositoryState* state,
                         const Props& p) {
  const theme::Theme& t = theme::Of(c);
  // A session error takes the place of the loading line. It does not hide the files: when a state
  // is already loaded, the list is still drawn under the warning.
  if (!tab.sess->Err.empty()) {
    ui::Box(c).PaddingX(12).Shrink(0).Children([&] { warning(c, plain(tab.sess->Err)); });
  } else if (tab.load.Status == kLoading) {
    dimLine(c, i18n::T("diff.loadingChanges"), t.InkDim).Opacity(pulse(c));
  }
  if (tab.load.Status == kError) dimLine(c, plain(tab.load.Message), t.DiffDel);
  if (!state) return;
  const FileGroups& g = tab.load.groups;
  bool commit = !tab.selected.empty();
  if (g.Commit.empty() && g.Staged.empty() && g.Unstaged.empty() && g.Untracked.empty()) {
    dimLine(c, i18n::T(commit ? "diff.emptyCommit" : "diff.cleanTree"), t.InkDim);
    return;
  }
  // One flat list of the commit message, group heads and file rows, built
  // only where visible.
  const std::string& message = state->Source.Message;
  bool withMessage = commit && state->Source.Type == "commit" && !message.empty();
  // Made again only for a new load (a load never named is always made).
  if (diffRowsVer_ != tab.loadVer || diffRowsMessage_ != withMessage || tab.loadVer == 0) {
    diffRowsVer_ = tab.loadVer;
    diffRowsMessage_ = withMessage;
    diffRows_.clear();
    if (withMessage) diffRows_.push_back({kMessageRow, kMessageRow});
    for (const groupDef& gd : kGroups) {
      const auto& entries = g.*(gd.entries);
      if (entries.empty()) continue;
      // An index of -1 marks the group's head. Two staged files and one untracked file give
      // {1,-1}, {1,0}, {1,1}, {3,-1} and {3,0}, and empty groups leave no trace.
      diffRows_.push_back({&gd - kGroups, -1});
      for (size_t i = 0; i < entries.size(); i++) diffRows_.push_back({&gd - kGroups, int64_t(i)});
    }
  }
  std::optional<Embed> open;
  if (p.Embed && p.Embed->Kind == "diff-file") open = p.Embed;
  const auto& files = *state->Files;
  ui::Time now = frame(c).Now;
  if (!diffList_) diffList_ = std::make_unique<ui::ListState>();
  // Keys join group and index, such as "1:-1" for the staged head, so a file listed in two groups
  // still has two different rows.
  diffList_->Key = [this](int64_t i) {
    const auto& r = diffRows_[size_t(i)];
    return ui::Key(std::to_string(r.group) + ":" + std::to_string(r.index));
  };
  c.Key("diff-files");
  // Rows may be built late, during layout, after this function returned:
  // its locals go in by value; the rest are the tab's and the context's.
  ui::List(c, diffList_.get(), int64_t(diffRows_.size()), {[&, this, commit, now, open](int64_t i) {
             const auto& r = diffRows_[size_t(i)];
             if (r.group == kMessageRow) {
               commitMessage(c, tab, message);
               return;
             }
             const groupDef& gd = kGroups[r.group];
             const auto& entries = g.*(gd.entries);
             if (r.index < 0) {
               std::string title = i18n::T(gd.titleKey);
               std::function<void()> control;
               if (commit && std::string_view(gd.name) == "commit") {
                 // The head of a commit's group shows the first seven characters of its ref, while
                 // the copy button beside it copies the whole ref.
                 title = i18n::T("diff.inCommit", {{"ref", plain(tab.selected.substr(0, 7))}});
                 control = [&] { copyHash(c, tab, now); };
               }
               sectionHead(c, title, std::to_string(entries.size()), control, 4);
               return;
             }
             const FileGroupEntry& e = entries[size_t(r.index)];
             // An entry refers to its file by position. One outside the list draws an empty row
             // and does not read past the end.
             if (e.File >= files.size()) return;
             const auto& f = files[e.File];
             // The ref has to match as well as the path, so the same file opened from another
             // commit is not marked as the open one.
             bool active = open && open->Path == f.Path && open->Ref == tab.selected;
             diffFileRow(c, tab, gd.name, e, f, active);
           }})
      .Grow(1)
      .MinHeight(0)
      .Padding({0, 8, 8, 8});
}

void Rail::diffFileRow(ui::Context& c, diffTab& tab, std::string_view group, const FileGroupEntry& e,
                       const hook::gatewayapi::ChangedFile& f, bool active) {
  const theme::Theme& t = theme::Of(c);
  std::string path = plain(f.Path);
  // Splits at the last slash, which stays with the folder: "src/a/b.cpp" gives "src/a/" and
  // "b.cpp". A path without a slash has no folder.
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  // The group is part of the key because one file can have both staged and unstaged changes and so
  // appear twice in the list.
  c.Key(std::string(group) + ":" + f.Path);
  // Focusable, so that the Menu key, Shift+F10 and Enter reach the row; a
  // group, so that screen readers still read its folder, name and counts.
  ui::Element row = ui::Row(c)
                        .Padding({3, 8})
                        .AlignItems(ui::AlignCenter)
                        .Radius({6})
                        .Role(ui::RoleGroup)
                        .Label(path)
                        .Focusable();
  std::string rel = f.Path, abs = tab.cwd;
  while (!abs.empty() && abs.back() == '/') abs.pop_back();
  // Trailing slashes were removed so that "/repo/" and "a.txt" join as "/repo/a.txt". The root
  // folder becomes empty and still gives "/a.txt". Without a folder, the relative path is all
  // there is.
  abs = tab.cwd.empty() ? rel : abs + "/" + rel;
  row.Drag(std::any(FileDrag{rel, abs, false}));
  bool dragged = row.Dragging();
  bool lit = dragged || active || row.Hovered();
  if (lit) row.Background(t.BgCard);
  if (dragged) row.Border(1, t.Line).Radius({8});
  ui::Color ink = lit ? t.Ink : t.InkMid;
  if (!dragged) {
    // The row paints its status dot in its start padding, the dot's width
    // and the row's gap more than its end's: one element fewer per file.
    constexpr float kDot = 7;
    bool rtl = c.Direction() == ui::Direction::RightToLeft;
    // The start padding is 8 + 7 + 6 = 21 points. The dot is painted inside it, so this sum and
    // the position in the painter have to change together.
    row.PaddingStart(8 + kDot + 6);
    row.Draw([mark = statusColor(t, f.Status), rtl](ui::Painter& p, ui::Rect r) {
      float x = rtl ? r.X + r.W - 8 - kDot : r.X + 8;
      p.Fill({x, r.Y + r.H / 2 - kDot / 2, kDot, kDot}, mark, kDot / 2);
    });
  }
  kit::Tooltip(c, row, f.OldPath.empty() ? path : path + " ← " + plain(f.OldPath));
  bool deleted = f.Status == "deleted";
  // Menu actions run in a later frame: they reach the tab through the rail,
  // since the tab may have closed meanwhile.
  kit::ContextMenu(c, row, [rel, abs, deleted, this](kit::Menu& m) {
    m.Item(i18n::T("diff.menuOpenDiff"), icons::SplitView, "O", [this, rel] {
      if (diff_) diff_->openDiff(rel);
    });
    // A deleted file is no longer in the folder, so it cannot be located or viewed. Its diff and
    // its paths are still offered.
    if (!deleted) {
      m.Item(i18n::T("diff.menuLocateFile"), icons::FolderOutline, "L", [this, rel] { Locate(rel); });
      kit::MenuItem view;
      view.Key = "view-file";
      view.Label = i18n::T("diff.menuViewFile");
      view.Icon = icons::FileCode;
      view.Shortcut = "F";
      view.Try = [this, rel](std::function<void(base::Error)> finish) {
        // Reports an error both when the tab has closed since the menu opened and when the tab has
        // nothing to open the file from, so the menu item can show that it failed.
        finish(diff_ && diff_->viewFile(rel) ? base::Error() : base::Error::New("no diff viewer"));
      };
      m.Add(view);
    }
    ui::Services s = services_;
    m.Item(i18n::T("sidebar.copyPath"), icons::Copy, "C", [s, abs] { s.WriteClipboard(abs); });
    m.Item(i18n::T("rail.copyRelativePath"), icons::Copy, "R", [s, rel] { s.WriteClipboard(rel); });
  });
  // The row's children are spaced by their own margins, 6 points between
  // the row's parts and 4 between the counts, so that the counts need no
  // row of their own.
  row.Children([&] {
    if (dragged)
      if (auto icon = fileicons::File(name)) kit::Picture(c, icon, 14).MarginEnd(6);
    // The name takes the free width itself (a spacer's width), with the
    // gaps on both sides of the spacer at its end, so the counts stay at the
    // row's end.
    ui::Row(c).Grow(1).Shrink(1).MinWidth(0).MarginEnd(dragged ? 6 : 12).Children([&] {
      // The folder gives way a thousand times more readily than the name, so in a narrow rail the
      // folder is cut first and the name stays readable.
      if (!folder.empty() && !dragged)
        kit::Label(c, folder, 12, t.InkDim).FixedLineHeight(18).Shrink(1000).MinWidth(0);
      kit::Label(c, name, 12, ink).FixedLineHeight(18).Shrink(1).MinWidth(0);
    });
    if (dragged) return;
    if (e.Add > 0) kit::Mono(c, "+" + std::to_string(e.Add), 10, t.DiffAdd).Shrink(0);
    // The gap belongs to the pair of counts, so it is left out when there are no added lines to
    // stand before this one.
    if (e.Del > 0) kit::Mono(c, "−" + std::to_string(e.Del), 10, t.DiffDel).Shrink(0).MarginStart(e.Add > 0 ? 4 : 0);
  });
  if (row.Clicked()) tab.openDiff(f.Path);
}

void Rail::diffHistoryPane(ui::Context& c, diffTab& tab) {
  const theme::Theme& t = theme::Of(c);
  bool ready = tab.history.Status == kReady;
  // The number appears only for a loaded history, so a list that is loading or has failed does not
  // look like an empty one with a zero.
  sectionHead(c, i18n::T("diff.history"), ready ? std::to_string(tab.history.Entries.size()) : "", nullptr, 4);
  c.Key("diff-history");
  ui::Element sc = ui::Scroll(c).Grow(1).MinHeight(0).Padding({0, 8, 8, 8});
  base::Clock* clk = &clock();
  // Only notes the time of the scroll, which holds the commit tips back for a while. It returns
  // false so that the event is not claimed and the list still scrolls.
  sc.HandleInput([this, clk](const ui::InputEvent& ev) {
    if (ev.Kind == ui::InputScroll && diff_) diff_->scrolledAt = clk->Now();
    return false;
  });
  sc.Children([&] {
    const auto& entries = tab.history.Entries;
    if (tab.dirty) {
      bool sel = tab.selected.empty();
      c.Key("working-tree");
      ui::Element row = ui::Row(c).Height(24).Shrink(0).PaddingX(8).Gap(6).AlignItems(ui::AlignCenter).Radius({6})
                            .Label(i18n::T("diff.workingTree"));
      ui::Color ink = sel || row.Hovered() ? t.Ink : t.InkMid;
      if (sel) row.Background(t.Accent.Alpha(0.1f));
      else if (row.Hovered()) row.Background(t.BgCard);
      // The line down from the working tree is drawn only when there is a commit under it to join.
      bool below = ready && !entries.empty();
      row.Children([&] {
        ui::Color dot = t.SyntaxBlue, ring = t.BgTerm;
        ui::Box(c).Width(12).Shrink(0).AlignSelf(ui::AlignStretch).Draw([below, sel, dot, ring](ui::Painter& p, ui::Rect r) {
          if (below) paintGraphSeg(p, {SegBelow, 0, 0, 0}, r, dot);
          paintGraphDot(p, 0, sel, r, dot, ring);
        });
        kit::Label(c, i18n::T("diff.workingTree"), 12, ink).Grow(1).MinWidth(0);
        if (!sel) kit::Dot(c, 5, t.AccentDim);
      });
      if (row.Clicked() && !sel) tab.selectRef("");
    }
    if (tab.history.Status == kError) {
      ui::Text(c, plain(tab.history.Message)).FontSize(theme::FS(11.5f)).FixedLineHeight(17.25f).TextColor(t.DiffDel)
          .Padding({4, 8});
    } else if (ready) {
      const std::vector<commitRow>& rows = tab.commitRows();
      // Tips wait until 300 ms after the last scroll, so they do not flash while rows pass under a
      // resting pointer. A tab that was never scrolled counts as quiet.
      bool quiet = tab.scrolledAt == base::Clock::time_point{} || clk->Now() - tab.scrolledAt >= std::chrono::milliseconds(300);
      std::string current = tab.branches ? tab.branches->Current : "";
      for (size_t i = 0; i < entries.size() && i < rows.size(); i++) {
        const auto& e = entries[i];
        const commitRow& cr = rows[i];
        bool sel = e.Ref == tab.selected;
        c.Key(cr.key);
        ui::Element row = ui::Row(c).Height(24).Shrink(0).PaddingX(8).Gap(6).AlignItems(ui::AlignCenter).Radius({6})
                              .Label(cr.subject);
        if (cr.graphed) {
          // The row paints its graph cell in its start padding, the cell's
          // width and the row's gap more than its end's: one element fewer
          // per commit.
          row.PaddingStart(8 + float(cr.cell.Width) * kGraphColumn + 6);
          row.Draw(graphPaint(c, cr.cell, cr.column, sel, 8, c.Direction() == ui::Direction::RightToLeft));
        }
        bool hovered = row.Hovered();
        ui::Color ink = sel || hovered ? t.Ink : t.InkMid;
        if (sel) row.Background(t.Accent.Alpha(0.1f));
        else if (hovered) row.Background(t.BgCard);
        // The rows are no keyboard stops, so only the row under the pointer
        // can show its tip: the others need none asked for.
        if (quiet && hovered) kit::Tooltip(c, row, cr.hover);
        row.Description(cr.hover);
        ui::Services s = services_;
        // The ref is copied because the menu's action runs later, when the history that holds this
        // entry may have been replaced.
        std::string ref = e.Ref;
        auto menu = kit::ContextMenuInput(c, row, [s, ref](kit::Menu& m) {
          m.Item(i18n::T("diff.copyCommitHash"), icons::Copy, "C", [s, ref] { s.WriteClipboard(ref); });
        });
        // One handler serves both needs: it notes a scroll that lands on a row, then passes the
        // event on to the menu's handler and returns that answer.
        row.HandleInput([this, clk, menu](const ui::InputEvent& ev) {
          if (ev.Kind == ui::InputScroll && diff_) diff_->scrolledAt = clk->Now();
          return menu(ev);
        });
        row.Children([&] {
          kit::Label(c, cr.subject, 12, ink).MaxLines(1).Grow(1).Shrink(1).MinWidth(0);
          for (size_t k = 0; k < cr.chips.size(); k++) {
            // The comparison uses the branch name as given, since the label made for display may
            // differ from it.
            ui::Color col = cr.chips[k] == current ? t.AccentDim : t.InkDim;
            ui::Element chip = ui::Row(c).Shrink(0).MaxWidth(76).Gap(4).AlignItems(ui::AlignCenter).Radius({999})
                                   .Border(1, t.Line).Padding({1, 6});
            kit::Tooltip(c, chip, cr.chipLabels[k]);
            chip.Children([&] {
              kit::Icon(c, icons::GitBranch, 8, col);
              kit::Label(c, cr.chipLabels[k], 9.5f, col).MaxLines(1).MinWidth(0);
            });
          }
          kit::Mono(c, cr.shortRef, 10, t.InkDim).Shrink(0);
        });
        // A click on the selected commit clears the selection and so goes back to the working
        // tree. This is the way back when the tree is clean and has no row of its own.
        if (row.Clicked()) tab.selectRef(sel ? "" : e.Ref);
      }
    } else {
      ui::Text(c, i18n::T("diff.loadingHistory")).FontSize(theme::FS(11.5f)).FixedLineHeight(17.25f)
          .TextColor(t.InkDim).Padding({4, 8}).Opacity(pulse(c));
    }
  });
}

}  // namespace nadro::screens::rail
