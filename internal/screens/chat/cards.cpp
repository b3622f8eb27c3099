// Cards of grouped tool runs (files, shell commands, to-do updates), the
// to-do card, the card of a finished background task, the mini diff (a
// line-numbered diff with add and delete bands, cut into chunks that are
// drawn a few per frame so that a long diff never costs one frame much),
// and the collapsible card of a single tool call with its diff, web
// sources, answered questions, output, edited files, pictures, the last
// lines of a sub-agent run and its error.
#include <algorithm>
#include <cstdint>
#include <string>

#include "base/url/url.h"
#include "hook/transcript/tools.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/plain.h"
#include "internal/kit/tip.h"
#include "internal/logic/links.h"
#include "internal/screens/chat/chat.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::chat {

namespace ui = ruvo::ui;
namespace transcript = hook::transcript;
using ui::Color;
using ui::Context;
using ui::Element;

namespace {

using theme::kMono;
// Serves as the line height of both text columns and as the step between the bands behind them.
// The two must stay equal: with a difference of 0.1 the band of the hundredth line would already
// sit about 10 units off its text.
constexpr float kDiffLine = 19.55f;
// A chunk ends at whichever limit comes first. A line costs its bytes plus 8, so 100 lines of 32
// bytes reach both at once, while lines of 392 bytes fill a chunk after ten.
constexpr int kChunkLines = 100, kChunkCost = 4000;
// Lines of a diff shown inside a file group.
constexpr int kGroupDiffLines = 24;

// Without a newline find gives npos, and substr then takes the whole text.
std::string firstLine(std::string_view s) { return std::string(s.substr(0, s.find('\n'))); }

Element mono(Context& c, std::string_view text, float size, Color color) {
  return ui::Text(c, text).Font(kMono).FontSize(theme::FS(size)).TextColor(color);
}

Element failedText(Context& c) { return mono(c, "failed", 11, theme::Of(c).Danger).Shrink(0); }

// Returns a reference, so a row without a tool needs an empty string that outlives the call; hence
// the static. Otherwise the reference is into the row's tool and lasts as long as that does.
const std::string& stateOf(const tui::ToolCallRow& call) {
  static const std::string none;
  return call && call->Tool ? call->Tool->State : none;
}

}  // namespace

// The clip keeps the backgrounds and bands of the sections inside the rounded corners.
Element card(Context& c, Color border) {
  const theme::Theme& t = theme::Of(c);
  return ui::Column(c).Radius({10}).Border(1, border).Background(t.BgCard).Clip();
}

// Each section draws the line above itself, so sections can be left out in any combination without
// a stray or missing separator.
Element divided(Context& c) { return ui::Column(c).BorderWidth({1, 0, 0, 0}).BorderColor(theme::Of(c).LineSoft); }

// Cuts a diff into runs of whole lines. ends[i] is the index just past chunk i and costs[i] its
// cost; both lists have the same length, and the last end equals lines.size(). No lines give no
// chunks. A line is not split, so one of 10000 bytes makes a chunk that costs 10008, far over the
// limit.
diffChunks chunkDiff(const std::vector<tui::DiffLine>& lines) {
  diffChunks out;
  int64_t cost = 0, count = 0, widest = 0;
  bool numbered = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const tui::DiffLine& l = lines[i];
    cost += static_cast<int64_t>(l.Text.size()) + 8;
    ++count;
    if (l.No) {
      const int64_t digits = static_cast<int64_t>(std::to_string(*l.No).size());
      widest = numbered ? std::max(widest, digits) : digits;
      numbered = true;
    }
    // The last test closes the final chunk, however small it is; without it the diff's tail would
    // not be drawn.
    if (count == kChunkLines || cost >= kChunkCost || i + 1 == lines.size()) {
      out.ends.push_back(static_cast<int>(i + 1));
      // Summed in 64 bits and capped, so a huge line cannot turn into a negative cost.
      out.costs.push_back(static_cast<int>(std::min<int64_t>(cost, INT32_MAX)));
      cost = count = 0;
    }
  }
  const int64_t d = numbered ? widest : 1;
  // One width for all chunks, taken from the longest line number, keeps the text column straight
  // across chunk borders. Two digits would need 34 and get the minimum of 40; four digits get 48.
  out.gutter = std::max(40.0f, 7.0f * static_cast<float>(d) + 20);
  return out;
}

// Gives a path only when the call stands for one file. A patch that touches two files gives an
// empty string, as do kinds such as web, and the cards use that to decide whether a file can be
// opened.
std::string toolSourcePath(const transcript::TranscriptToolCall& call) {
  const std::string_view kind = transcript::ToolKindOf(call.Name);
  if (kind == "edit" || kind == "read" || kind == "write") {
    auto [path, ok] = tui::ToolCallFilePath(call);
    return ok ? path : std::string();
  }
  if (kind == "patch") {
    std::vector<std::string> paths = transcript::ApplyPatchFilePaths(call.Input);
    if (paths.size() == 1) return paths[0];
  }
  return "";
}

// Three spans because the two numbers differ in colour. The minus is U+2212, the same sign the
// diff rows and the accessible text of the tool card use.
std::vector<ui::Span> statsSpans(const theme::Theme& t, tui::DiffStat s) {
  ui::Span add, gap, del;
  add.Text = "+" + std::to_string(s.Add);
  add.Color = t.AccentDim;
  gap.Text = " ";
  del.Text = "\u2212" + std::to_string(s.Del);
  del.Color = t.Danger;
  return {add, gap, del};
}

// Gathers what the closed card shows in one pass over the calls. The title joins the distinct tool
// names in order of first appearance, so A, B, A becomes "A+B". One edit makes the whole group an
// edit group, even among web calls; web comes next, and read is the rest.
fileSummary Chat::fileGroupSummary(const std::vector<tui::ToolCallRow>& calls) {
  fileSummary s;
  // Counts rows without a tool too, though the loop below skips them.
  s.count = static_cast<int>(calls.size());
  bool edit = false, web = false;
  std::vector<std::string> names;
  for (const tui::ToolCallRow& call : calls) {
    if (!call || !call->Tool) continue;
    const std::string_view kind = transcript::ToolKindOf(call->Tool->Name);
    if (kind == "edit" || kind == "write" || kind == "patch") {
      edit = true;
      if (const auto& st = tool(call->ID, call).stats) {
        s.stats.Add += st->Add;
        s.stats.Del += st->Del;
      }
    }
    if (kind == "web") web = true;
    std::string name = transcript::ToolDisplayName(call->Tool->Name);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  for (const std::string& n : names) s.title += (s.title.empty() ? "" : "+") + n;
  s.kind = edit ? "edit" : web ? "web" : "read";
  s.subgroups = tui::FileSubgroups(calls);
  // The subject is that of the last call, so the header follows the newest work. If that call has
  // a file path, the shortened path takes the place of the view's subject.
  if (!calls.empty() && calls.back() && calls.back()->Tool) {
    s.subject = tool(calls.back()->ID, calls.back()).view.Subject;
    if (auto [path, ok] = tui::ToolCallFilePath(*calls.back()->Tool); ok)
      s.subject = kit::Name(tui::ShortenGroupPath(path));
  }
  // Web groups count the other calls, the rest count the other files: five reads of two files give
  // 1, shown as " +1". It can be -1 when there are no subgroups, which is why the card tests for
  // more than 0.
  s.more = web ? s.count - 1 : static_cast<int>(s.subgroups.size()) - 1;
  return s;
}

namespace {

// The clickable header of a group card; returns whether the group is open.
// Its accessible name is the title, its value the summary and its
// description the group's state.
bool groupHeader(Chat& m, Context& c, const std::string& key, const icons::Icon& icon, Color iconColor,
                 std::string_view title, int count, std::string_view value, std::string_view state,
                 const std::function<void()>& left, const std::function<void()>& right) {
  const theme::Theme& t = theme::Of(c);
  // Read once, before the click is handled. The header and the body drawn by the caller therefore
  // agree within this frame, and a click shows from the next one.
  const bool open = m.Open(key, false);
  Element head = ui::Row(c)
                     .FillWidth()
                     .AlignItems(ui::AlignCenter)
                     .Gap(10)
                     .Padding({9, 12})
                     .Cursor(ui::Cursor::PointingHand)
                     .Role(ui::RoleButton)
                     .Label(title)
                     .Value(value)
                     .Description(state)
                     .Expanded(open);
  head.Children([&] {
    kit::Icon(c, icon, 13, iconColor).Shrink(0);
    ui::Text(c, title)
        .FontSize(theme::FS(12.5f))
        .FontWeight(theme::FW(500))
        .TextColor(t.Ink)
        .SingleLine()
        .Shrink(0);
    ui::Box(c).Shrink(0).Radius({4}).Background(t.Ink.Alpha(0.04f)).Padding({1, 6}).Children(
        [&] { mono(c, std::to_string(count), 10, t.InkDim); });
    // Called inside the header's children, so whatever the two callbacks create becomes part of
    // the clickable row.
    left();
    right();
  });
  m.hot(head);
  if (head.Clicked()) {
    // Stores the flipped state for the next frame; Invalidate asks for that frame, as nothing else
    // may be due to draw.
    m.SetOpen(key, !open);
    c.Invalidate();
  }
  return open;
}

// A spacer and the state icon of the calls together.
void groupState(Chat& m, Context& c, const std::vector<tui::ToolCallRow>& calls) {
  // Adds two siblings to the caller's row. The spacer takes the free width and pushes the icon to
  // the far end, so this has to be the last thing in the row.
  ui::Spacer(c);
  ui::Box(c).Shrink(0).Children([&] { m.stateIcon(c, tui::AggregateToolState(calls)); });
}

}  // namespace

// Only the error and completed states have an icon of their own. Any other value, the empty one
// included, is drawn as running with a loader.
void Chat::stateIcon(Context& c, std::string_view state) {
  const theme::Theme& t = theme::Of(c);
  if (state == transcript::kToolError) {
    kit::Icon(c, icons::Cross, 13, t.Danger).Role(ui::RoleImage).Label("error");
    return;
  }
  if (state == transcript::kToolCompleted) {
    kit::Icon(c, icons::Tick, 13, t.AccentDim).Role(ui::RoleImage).Label("completed");
    return;
  }
  ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
    loader(c, 12, 1.5f, t.AccentDim);
    ui::Text(c, "running").FontSize(theme::FS(11)).TextColor(t.AccentDim);
  });
}

// Draws nothing when openFile has no action for the path, so callers need not test that first. The
// button is an icon without text, so the label serves both as tooltip and as accessible name.
void Chat::openSourceButton(Context& c, const std::string& path) {
  std::function<void()> open = openFile(path);
  if (!open) return;
  const theme::Theme& t = theme::Of(c);
  const std::string label = i18n::T("chat.openFile");
  Element b = ui::ButtonBase(c).Shrink(0).Padding({4}).Radius({4}).Cursor(ui::Cursor::PointingHand).Label(label);
  kit::Tooltip(c, b, label);
  const bool hovered = b.Hovered();
  if (hovered) b.Background(t.Ink.Alpha(0.06f));
  b.Children([&] { kit::Icon(c, icons::ExternalLink, 13, hovered ? t.Accent : t.InkFaint); });
  hot(b);
  if (b.Clicked()) open();
}

void Chat::fileGroupCard(Context& c, const tui::ToolFileGroupItem& g) {
  const theme::Theme& t = theme::Of(c);
  const fileSummary s = fileGroupSummary(g.Calls);
  const std::string suffix = s.more > 0 ? " +" + std::to_string(s.more) : "";
  const icons::Icon& icon = s.kind == "edit" ? icons::Pencil : s.kind == "web" ? icons::Globe : icons::BookOpen;
  const Color iconColor = s.kind == "edit" ? t.SyntaxYellow : t.SyntaxBlue;
  // The group's ID is the card's key here and also the key of its open state in groupHeader, so
  // both stay with the group when rows around it change.
  c.Key(g.ID);
  card(c, t.Line).Children([&] {
    const bool open = groupHeader(
        *this, c, g.ID, icon, iconColor, s.title, s.count, s.subject + suffix, tui::AggregateToolState(g.Calls),
        [&] {
          ui::Span subject, more;
          subject.Text = s.subject;
          subject.Color = t.InkMid;
          more.Text = suffix;
          more.Color = t.InkDim;
          ui::RichText(c, {subject, more}).Font(kMono).FontSize(theme::FS(11.5f)).SingleLine().MinWidth(0).Shrink(1);
        },
        [&] {
          if (s.stats.Add + s.stats.Del > 0)
            ui::RichText(c, statsSpans(t, s.stats)).Font(kMono).FontSize(theme::FS(10.5f)).SingleLine().Shrink(0);
          groupState(*this, c, g.Calls);
        });
    if (!open) return;
    divided(c).Padding({10, 12}).Gap(8).Children([&] {
      // Web calls have no files to group by, so each gets a row of its own and the part for
      // subgroups is skipped.
      if (s.kind == "web") {
        for (const tui::ToolCallRow& call : g.Calls) {
          const toolMemo& tm = tool(call->ID, call);
          ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Font(kMono).FontSize(theme::FS(11)).Children([&] {
            ui::Text(c, tm.view.Title).TextColor(t.InkDim).Shrink(0);
            ui::Text(c, tm.view.Subject).TextColor(t.Ink).SingleLine().MinWidth(0).Shrink(1);
            if (!tm.view.ResultLine.empty()) ui::Text(c, tm.view.ResultLine).TextColor(t.InkFaint);
            if (stateOf(call) == transcript::kToolError) failedText(c);
          });
        }
        return;
      }
      for (const tui::FileSubgroup& sub : s.subgroups) {
        ui::Column(c).Gap(4).Children([&] {
          ui::Row(c).Gap(4).AlignItems(ui::AlignCenter).Children([&] {
            mono(c, sub.Path.empty() ? std::string("other") : kit::Name(tui::ShortenGroupPath(sub.Path)), 11, t.Ink)
                .SingleLine()
                .MinWidth(0);
            // The button appears if at least one call of the subgroup names a single source file.
            // This keeps it away from calls that touch no file or several.
            const bool source = std::any_of(sub.Calls.begin(), sub.Calls.end(), [](const tui::ToolCallRow& call) {
              return call && call->Tool && !toolSourcePath(*call->Tool).empty();
            });
            if (source) openSourceButton(c, sub.Path);
          });
          for (const tui::ToolCallRow& call : sub.Calls) {
            if (!call || !call->Tool) continue;
            const toolMemo& tm = tool(call->ID, call);
            ui::Column(c).Padding({0, 0, 0, 12}).Children([&] {
              ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Font(kMono).FontSize(theme::FS(11)).Children([&] {
                ui::Text(c, transcript::ToolDisplayName(call->Tool->Name)).TextColor(t.InkDim).Shrink(0);
                if (tm.stats)
                  ui::RichText(c, statsSpans(t, *tm.stats)).Shrink(0);
                else if (!tm.view.ResultLine.empty())
                  ui::Text(c, tm.view.ResultLine).TextColor(t.InkFaint).SingleLine().MinWidth(0);
                if (call->Tool->State == transcript::kToolError) failedText(c);
              });
              // Calls without a diff or without counts end with their one line of text.
              if (tm.view.Diff.empty() || !tm.stats) return;
              // The "#g" suffix gives this shortened diff its own drawing progress, apart from the
              // full diff in toolCard, which uses the bare row ID. The memo is shared, and
              // miniDiff leaves it alone when it has to cut.
              ui::Column(c)
                  .Margin({4, 0, 0, 0})
                  .Radius({6})
                  .Border(1, t.LineSoft)
                  .Background(t.BgTerm.Alpha(0.6f))
                  .Clip()
                  .Children([&] { miniDiff(c, call->ID + "#g", tm.view.Diff, tm.chunks, kGroupDiffLines); });
            });
          }
        });
      }
    });
  });
}

// The count and the rows come from the displayable calls only, while the state icon and the latest
// command look at all calls of the group. The number may thus be smaller than the group, and a
// call that has no row can still decide the icon.
void Chat::bashGroupCard(Context& c, const tui::ToolBashGroupItem& g) {
  const theme::Theme& t = theme::Of(c);
  const std::vector<tui::ToolCallRow> shown = tui::DisplayableShellCalls(g.Calls);
  const std::string latest = firstLine(tui::LatestShellCommandText(g.Calls).first);
  c.Key(g.ID);
  card(c, t.Line).Children([&] {
    const bool open = groupHeader(
        *this, c, g.ID, icons::TerminalPrompt, t.AccentDim, "Shell", static_cast<int>(shown.size()), latest,
        tui::AggregateToolState(g.Calls),
        [&] { mono(c, latest, 11.5f, t.InkMid).SingleLine().MinWidth(0).Shrink(1); },
        [&] { groupState(*this, c, g.Calls); });
    if (!open) return;
    divided(c).Padding({10, 12}).Gap(6).Children([&] {
      for (const tui::ToolCallRow& call : shown) {
        if (!call || !call->Tool) continue;
        ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Font(kMono).FontSize(theme::FS(11)).Children([&] {
          ui::Text(c, "$").TextColor(t.InkFaint).Shrink(0);
          // A command may span several lines; the row shows just the first to stay one line high.
          ui::Text(c, firstLine(tui::ShellCommandText(call->Tool->Input).first))
              .TextColor(t.InkMid)
              .SingleLine()
              .MinWidth(0)
              .Shrink(1);
          ui::Spacer(c);
          // The end of the row holds one thing: failed, running, or the result line if there is
          // one. The memo of the call is looked up only in that last case.
          const std::string& state = call->Tool->State;
          if (state == transcript::kToolError) {
            failedText(c);
          } else if (state == transcript::kToolRunning) {
            ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).Shrink(0).Children([&] {
              loader(c, 11, 1.5f, t.AccentDim);
              ui::Text(c, "running").TextColor(t.AccentDim);
            });
          } else if (const std::string& line = tool(call->ID, call).view.ResultLine; !line.empty()) {
            ui::Text(c, line).TextColor(t.InkFaint).SingleLine().MinWidth(0).Shrink(1);
          }
        });
      }
    });
  });
}

// Draws the list of the newest update and none of the earlier ones. Without a newest call, or with
// an empty list, there is no card at all.
void Chat::taskGroupCard(Context& c, const tui::ToolTaskGroupItem& g) {
  if (!g.Newest) return;
  const toolMemo& tm = tool(g.Newest->ID, g.Newest);
  if (!tm.view.Todos.empty()) todoCard(c, tm.view.Todos);
}

// Knows two states by name, "done" and "current". Any other is drawn as still open, with a faint
// ring and text. The card has no header to click and is shown whole each time.
void Chat::todoCard(Context& c, const std::vector<tui::TodoItem>& items) {
  const theme::Theme& t = theme::Of(c);
  const auto done = std::count_if(items.begin(), items.end(), [](const tui::TodoItem& i) { return i.State == "done"; });
  ui::Column(c).Radius({10}).Border(1, t.Line).Background(t.BgCard).Padding({11, 12}).Children([&] {
    ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Margin({0, 0, 8, 0}).Children([&] {
      kit::Icon(c, icons::CheckSquare, 13, t.SyntaxPurple);
      ui::Text(c, "Tasks")
          .FontSize(theme::FS(12))
          .LineHeight(1.3333334f)
          .FontWeight(theme::FW(500))
          .TextColor(t.InkMid);
      ui::Spacer(c);
      mono(c, std::to_string(done) + "/" + std::to_string(items.size()), 10.5f, t.InkDim);
    });
    ui::Column(c).Gap(6).FontSize(theme::FS(12.5f)).Children([&] {
      for (const tui::TodoItem& item : items) {
        ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
          if (item.State == "done") {
            kit::Icon(c, icons::Tick, 12, t.AccentDim).Shrink(0);
            ui::Text(c, item.Text).TextColor(t.InkDim).Strikethrough().MinWidth(0);
          } else {
            const bool current = item.State == "current";
            ui::Box(c).Size(12, 12).Shrink(0).Radius({6}).Border(2, current ? t.Accent : t.InkFaint);
            ui::Text(c, item.Text).TextColor(current ? t.Ink : t.Ink.Alpha(0.45f)).MinWidth(0);
          }
        });
      }
    });
  });
}

// A card that can be opened only if the task left a result. Without one the header is a plain row
// with no button role, and a stored open state is not even asked for.
void Chat::taskNotification(Context& c, const transcript::TranscriptTaskNotificationMessage& n) {
  const theme::Theme& t = theme::Of(c);
  const bool error = n.Status == transcript::kToolError;
  const std::string name = n.Teammate ? n.Teammate->Name : "TASK";
  // Stays empty when there is no teammate, no colour, or a colour TeammateColor cannot turn into a
  // hex value. The lightning icon is drawn in those cases.
  std::optional<Color> dot;
  if (n.Teammate && n.Teammate->Color)
    if (auto hex = TeammateColor(*n.Teammate->Color)) dot = ui::Hex(*hex);
  const bool opens = !n.Result.empty();
  const bool open = opens && Open(n.ID, false);
  card(c, error ? t.Danger.Alpha(0.3f) : t.SyntaxPurple.Alpha(0.25f)).Children([&] {
    Element head = ui::Row(c).AlignItems(ui::AlignCenter).Gap(10).Padding({9, 12}).FillWidth().Label(name).Value(
        n.Summary);
    if (opens) head.Cursor(ui::Cursor::PointingHand).Role(ui::RoleButton).Expanded(open);
    head.Children([&] {
      ui::Box(c).Size(13, 13).Shrink(0).Center().Children([&] {
        if (dot)
          ui::Box(c).Size(7, 7).Radius({3.5f}).Background(*dot).Role(ui::RoleImage).Label("dot");
        else
          kit::Icon(c, icons::Zap, 13, error ? t.Danger : t.SyntaxPurple).Role(ui::RoleImage).Label("lightning");
      });
      ui::Text(c, name)
          .FontSize(theme::FS(11))
          .FontWeight(theme::FW(600))
          .LetterSpacing(0.275f)
          .TextColor(t.SyntaxPurple)
          .SingleLine()
          .Shrink(0);
      ui::Text(c, n.Summary).FontSize(theme::FS(12.5f)).TextColor(t.InkMid).SingleLine().MinWidth(0).Shrink(1);
      ui::Spacer(c);
      if (error)
        kit::Icon(c, icons::Cross, 13, t.Danger).Role(ui::RoleImage).Label("error");
      else
        kit::Icon(c, icons::Tick, 13, t.AccentDim).Role(ui::RoleImage).Label("completed");
    });
    hot(head);
    if (opens && head.Clicked()) {
      SetOpen(n.ID, !open);
      c.Invalidate();
    }
    if (!open) return;
    divided(c).Children([&] {
      ui::Scroll(c).MaxHeight(288).Children([&] {
        ui::Column(c).Padding({10, 14}).Children([&] {
          const std::string key = n.ID + "#result";
          // The key is derived from the message ID, with "#md" added for the drawing progress.
          // Parsed text, markdown state and progress of this result thus stay apart from those of
          // other messages.
          const docMemo& d = doc(key, n.Result);
          markdown::Options o;
          o.Style = *style_;
          o.Key = key;
          o.State = &md_;
          o.OpenLink = [this](std::string_view target) { openLink(target); };
          o.Image = [this](std::string_view src) { return markdownImage(src); };
          o.OnImage = [this](std::string_view src, const Element& img) { markdownImageSpot(src, img); };
          o.Diagrams = opts_.Diagrams;
          // Limits how much of the document is rendered this frame, going by the costs of its
          // parts, so a long result is built up over several frames.
          o.Limit = progressive(key + "#md", d.costs);
          // The width inside the card: 14 of padding on both sides and a border of 1 on both sides
          // make 30. The floor at 0 covers a column narrower than that.
          o.Width = std::max(0.0f, columnWidth_ - 30);
          // Takes the options and the finished width, so it has to come after o.Width is set and
          // before Render.
          mdSelectable(o, n.ID, d, o.Width);
          markdown::Render(c, d.doc, o);
        });
      });
    });
  });
}

namespace {

// The lines [from, to) of a diff as a number column and a text column over
// add and delete bands.
void diffChunkRows(Context& c, const std::vector<tui::DiffLine>& lines, size_t from, size_t to, float gutter) {
  // Both columns must have one text line for each diff line, or numbers, text and bands drift
  // apart. Hence a line without a number still adds its newline, and neither column wraps. from
  // and to must lie within lines, with from not above to.
  const theme::Theme& t = theme::Of(c);
  std::vector<ui::Span> numbers, texts;
  numbers.reserve(to - from);
  texts.reserve((to - from) * 2);
  std::vector<std::pair<size_t, bool>> bands;
  for (size_t i = from; i < to; ++i) {
    const tui::DiffLine& l = lines[i];
    const bool add = l.Kind == "add", del = l.Kind == "del";
    // The last line gets no newline, as that would add an empty row at the end of each chunk.
    const std::string end = i + 1 < to ? "\n" : "";
    ui::Span no;
    no.Text = (l.No ? std::to_string(*l.No) : std::string()) + end;
    no.Color = add ? t.DiffAdd.Alpha(0.6f) : del ? t.DiffDel.Alpha(0.6f) : t.InkFaint;
    numbers.push_back(std::move(no));
    ui::Span text;
    // All three prefixes are two characters wide, so in the fixed-width font the code lines up
    // whatever the kind.
    text.Text = (add ? "+ " : del ? "\u2212 " : "  ") + l.Text + end;
    text.Color = add ? t.DiffAdd : del ? t.DiffDel : t.Ink.Alpha(0.45f);
    texts.push_back(std::move(text));
    if (add || del) bands.emplace_back(i - from, add);
  }
  const Color addBand = t.Accent.Alpha(0.07f), delBand = t.Danger.Alpha(0.09f);
  ui::Row(c)
      .AlignItems(ui::AlignStart)
      .ClipX()
      .Draw([bands = std::move(bands), addBand, delBand](ui::Painter& p, ui::Rect r) {
        for (auto [i, add] : bands)
          p.Fill(ui::Rect{r.X, r.Y + kDiffLine * static_cast<float>(i), r.W, kDiffLine}, add ? addBand : delBand);
      })
      .Children([&] {
        ui::RichText(c, std::move(numbers))
            .FixedLineHeight(kDiffLine)
            .NoWrap()
            .Width(gutter)
            .Shrink(0)
            .Padding({0, 10})
            .TextAlign(ui::AlignEnd);
        ui::RichText(c, std::move(texts)).FixedLineHeight(kDiffLine).NoWrap().MinWidth(0).Grow(1).Padding({0, 12, 0, 0});
      });
}

}  // namespace

void Chat::miniDiff(Context& c, const std::string& key, const std::vector<tui::DiffLine>& lines,
                    std::optional<diffChunks>& memo, int limit) {
  const theme::Theme& t = theme::Of(c);
  size_t cut = 0;
  diffChunks fresh;
  const diffChunks* chunks;
  // The test for a positive limit comes first, as a negative one cast to size_t would become huge.
  if (limit > 0 && static_cast<size_t>(limit) < lines.size()) {
    cut = lines.size() - static_cast<size_t>(limit);
    // Chunks of the shortened diff are worked out anew on each call, since the memo describes the
    // full one; the cost is bounded by the limit. Their ends also fit the uncut lines, because the
    // copy is a prefix of them.
    fresh = chunkDiff(std::vector<tui::DiffLine>(lines.begin(), lines.begin() + limit));
    chunks = &fresh;
  } else {
    // Filled on the first draw and reused afterwards, so the memo must belong to exactly these
    // lines. A changed diff needs an empty memo.
    if (!memo) memo = chunkDiff(lines);
    chunks = &*memo;
  }
  const int shown = progressive(key + "#diff", chunks->costs);
  ui::Column(c).Padding({4, 0}).Font(kMono).FontSize(theme::FS(11.5f)).Children([&] {
    // Each chunk starts where the one before it ended, so the loop has to run from the first chunk
    // on without gaps.
    size_t from = 0;
    for (int i = 0; i < shown; ++i) {
      const size_t to = static_cast<size_t>(chunks->ends[static_cast<size_t>(i)]);
      c.Key(key + "#" + std::to_string(i));
      diffChunkRows(c, lines, from, to, chunks->gutter);
      from = to;
    }
    if (cut > 0)
      ui::Text(c, "\u2026 +" + std::to_string(cut) + " lines")
          .FontSize(theme::FS(10.5f))
          .TextColor(t.InkFaint)
          .Padding({2, 40});
  });
}

// ---- tool call cards ----

std::string sourceHost(std::string_view url) {
  // Text that is no URL, or a URL without a host, is shown unchanged, so a source does not end up
  // with a blank line.
  auto u = base::url::URL::Parse(url);
  if (!u.ok() || u->Host.empty()) return std::string(url);
  return u->Host;
}

// Cuts the marker and the blanks before it: "Fast (Recommended)" becomes "Fast". It must stand at
// the very end in this spelling; otherwise the label is returned as it is. A label that is nothing
// but the marker is kept too, so an option is not left without text.
std::string withoutRecommended(const std::string& label) {
  static constexpr std::string_view kMarker = "(Recommended)";
  std::string_view s = label;
  if (!s.ends_with(kMarker)) return label;
  s.remove_suffix(kMarker.size());
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\f' || s.back() == '\r'))
    s.remove_suffix(1);
  return s.empty() ? label : std::string(s);
}

// Has one test for each kind of section toolCard can put below its header. A new section needs its
// test here, or a card holding only that section would have no clickable header.
bool Chat::toolExpandable(const transcript::TranscriptToolCall& call, const toolMemo& memo) {
  const tui::ToolPresentation& v = memo.view;
  return !v.Diff.empty() || !v.FileEdits.empty() || !v.Questions.empty() || !v.Output.empty() || !v.Sources.empty() ||
         memo.isErr || !call.Children.empty() || !call.Images.empty();
}

// The state a card has before anyone toggles it. Questions and to-dos start open. Edits start open
// only from row lastEdit_ on: if that is 7, an edit in row 5 starts closed and one in row 7 open.
// An edit whose row is not known counts as new and starts open.
bool Chat::toolDefaultOpen(const std::string& id, const toolMemo& memo) {
  const std::string& icon = memo.view.Icon;
  if (icon == "question" || icon == "todo") return true;
  if (icon == "edit" || !memo.view.FileEdits.empty()) {
    auto at = rowOf_.find(id);
    return at == rowOf_.end() || at->second >= lastEdit_;
  }
  return false;
}

Element Chat::plainUnit(Context& c, const std::string& rowKey, const std::string& unitKey, bool code,
                        std::string_view text, std::string_view font, float size, float lineHeight, float width,
                        Color color) {
  // With sel_ set, the text is registered as a unit of its row, so unitKey must be unique there;
  // this file uses "out", "err", and "q" or "a" with the question's index. Otherwise the element
  // is made selectable by itself and width is ignored, which is why callers that need a width set
  // it on the result.
  if (sel_) {
    ui::Span s;
    s.Text = std::string(text);
    return selTextKind(c, rowKey, unitKey, code, {s}, font, theme::FS(size), lineHeight, width, color);
  }
  return ui::Text(c, text)
      .Font(font)
      .FontSize(theme::FS(size))
      .LineHeight(lineHeight)
      .TextColor(color)
      .MinWidth(0)
      .Selectable();
}

namespace {

// The icon is pointed to, not owned, and toolIcon fills it in on each path, so it can be used
// without a null test.
struct iconStyle {
  const icons::Icon* icon;
  Color color;
};

iconStyle toolIcon(const theme::Theme& t, std::string_view kind) {
  if (kind == "web") return {&icons::Globe, t.SyntaxBlue};
  if (kind == "read" || kind == "search") return {&icons::BookOpen, t.SyntaxBlue};
  if (kind == "edit") return {&icons::Pencil, t.SyntaxYellow};
  if (kind == "shell") return {&icons::TerminalPrompt, t.AccentDim};
  if (kind == "task") return {&icons::Zap, t.SyntaxPurple};
  if (kind == "todo") return {&icons::CheckSquare, t.SyntaxPurple};
  if (kind == "question") return {&icons::HelpCircle, t.SyntaxPurple};
  // Kinds not listed above get the same picture as a task, but in a neutral colour.
  return {&icons::Zap, t.InkMid};
}

// Nested messages shown in an open card: the last few.
constexpr size_t kSubagentLines = 6;

}  // namespace

// Draws one tool call: a header row, then the sections a to h, each under its own line. A row
// without a tool draws nothing. Nearly all texts come from the memo that tool returns, not from
// the raw call.
void Chat::toolCard(Context& c, const tui::ToolCallRow& row) {
  if (!row || !row->Tool) return;
  const transcript::TranscriptToolCall& call = *row->Tool;
  const toolMemo& tm = tool(row->ID, row);
  const tui::ToolPresentation& v = tm.view;
  // A to-do list replaces the whole card, so such a call has no header, state icon or error
  // section here.
  if (!v.Todos.empty()) return todoCard(c, v.Todos);
  const theme::Theme& t = theme::Of(c);
  const bool expandable = toolExpandable(call, tm);
  const bool open = Open(row->ID, toolDefaultOpen(row->ID, tm));
  const bool failed = call.State == transcript::kToolError;
  const iconStyle is = toolIcon(t, v.Icon);
  const std::string& id = row->ID;
  // The header's accessible description: what it shows after the subject.
  std::string extras;
  if (tm.stats)
    extras = "+" + std::to_string(tm.stats->Add) + " \u2212" + std::to_string(tm.stats->Del);
  else if (call.State == transcript::kToolCompleted)
    extras = v.ResultLine;
  const std::string badge = call.Children.empty() ? "" : std::to_string(call.Children.size()) + " msgs";
  if (!badge.empty()) extras += (extras.empty() ? "" : " \u00b7 ") + badge;
  card(c, failed ? t.Danger.Alpha(0.3f) : t.Line).Children([&] {
    ui::Row(c).FillWidth().AlignItems(ui::AlignCenter).Children([&] {
      // Only this inner row toggles the card. The open button and the state icon are its siblings,
      // so a click on them does not fold the card; growing makes the rest of the width clickable.
      Element head = ui::Row(c)
                         .AlignItems(ui::AlignCenter)
                         .Gap(10)
                         .Padding({9, 0, 9, 12})
                         .Grow(1)
                         .MinWidth(0)
                         .Label(v.Title)
                         .Value(v.Subject)
                         .Description(extras);
      if (expandable) head.Cursor(ui::Cursor::PointingHand).Role(ui::RoleButton).Expanded(open);
      head.Children([&] {
        kit::Icon(c, *is.icon, 13, is.color).Shrink(0);
        ui::Text(c, v.Title)
            .FontSize(theme::FS(12.5f))
            .FontWeight(theme::FW(500))
            .TextColor(t.Ink)
            .SingleLine()
            .Shrink(0);
        mono(c, v.Subject, 11.5f, t.InkMid).SingleLine().MinWidth(0).Shrink(1);
        if (tm.stats)
          ui::RichText(c, statsSpans(t, *tm.stats)).Font(kMono).FontSize(theme::FS(10.5f)).SingleLine().Shrink(0);
        else if (call.State == transcript::kToolCompleted && !v.ResultLine.empty())
          mono(c, v.ResultLine, 10.5f, t.InkDim).SingleLine().Shrink(0);
        if (!call.Children.empty())
          ui::Box(c).Shrink(0).Radius({4}).Background(t.SyntaxPurple.Alpha(0.12f)).Padding({1, 6}).Children([&] {
            mono(c, badge, 10, t.SyntaxPurple);
          });
      });
      if (expandable) {
        hot(head);
        if (head.Clicked()) {
          // open keeps its old value for the rest of this frame, so the sections below still match
          // the header that was drawn.
          SetOpen(id, !open);
          c.Invalidate();
        }
      }
      openSourceButton(c, toolSourcePath(call));
      // A call tied to a sub-agent shows that agent's status in place of the call's own icon, as
      // the call's state may say something else.
      if (auto sub = cardSubagent(call.ToolUseID)) {
        subagentCardStatus(c, *sub);
      } else {
        // This tool counts as completed while its questions can still be open. A tick would then
        // claim too much, so no icon is drawn until each question has an answer.
        const bool waiting = call.Name == "request_user_input_async" && call.State == transcript::kToolCompleted &&
                             std::any_of(v.Questions.begin(), v.Questions.end(),
                                         [](const tui::AnsweredQuestion& q) { return !q.Answer; });
        ui::Box(c).Shrink(0).Padding({0, 12, 0, 6}).Children([&] {
          if (!waiting) stateIcon(c, call.State);
        });
      }
    });

    // a. The diff.
    if (open && !v.Diff.empty())
      divided(c).Children([&] { miniDiff(c, id, v.Diff, tm.chunks, 0); });
    // b. Web sources; a failed call shows its error instead.
    if (open && !v.Sources.empty() && !tm.isErr) divided(c).Children([&] { sources(c, v.Sources); });
    // c. Questions with their answers.
    if (open && !v.Questions.empty())
      divided(c).Padding({10, 12}).Gap(12).Children([&] {
        for (size_t i = 0; i < v.Questions.size(); ++i) questionRecord(c, id, static_cast<int>(i), v.Questions[i]);
      });
    // d. Output, at most kOutputCap bytes.
    if (open && v.Diff.empty() && v.Questions.empty() && !v.Output.empty() && !tm.isErr)
      divided(c).Children([&] {
        ui::Scroll(c).MaxHeight(224).Children([&] {
          ui::Box(c).Padding({8, 12}).ClipX().Children([&] {
            // The 26 is 12 of padding and 1 of border on both sides. Lines do not wrap, to keep
            // the output's columns intact, and what is too long is clipped by the box around it.
            plainUnit(c, id, "out", true, capOutput(v.Output), kMono, 11, 1.6f, std::max(0.0f, columnWidth_ - 26),
                      t.InkMid)
                .NoWrap();
          });
        });
      });
    // e. One section per edited file.
    if (open) {
      for (size_t i = 0; i < v.FileEdits.size(); ++i) {
        const tui::FileEdit& e = v.FileEdits[i];
        static const editMemo none;
        const editMemo& em = i < tm.edits.size() ? tm.edits[i] : none;
        // The index in the key keeps the drawing progress of the files apart, even if one path
        // occurs twice in the list.
        fileEdit(c, id + "#e" + std::to_string(i), e.Path, e.Created, e.Diff, em.stats, em);
      }
      // Tells how many edited files have no section above, with the singular for exactly one.
      if (v.MoreFileEdits > 0)
        divided(c).Padding({6, 12}).Children([&] {
          mono(c,
               v.MoreFileEdits == 1 ? std::string("+1 more file")
                                    : "+" + std::to_string(v.MoreFileEdits) + " more files",
               11, t.InkFaint);
        });
    }
    // f. Pictures, open or not.
    if (!call.Images.empty()) {
      c.Key(id + "#images");
      divided(c).Padding({10, 12}).Children([&] { imageStrip(c, call.Images, false); });
    }
    // g. The sub-agent's last messages.
    if (open && !call.Children.empty())
      divided(c).Padding({10, 12}).Gap(8).Children([&] {
        // With ten messages this starts at 4 and draws the last six. The comparison comes before
        // the subtraction because the sizes are unsigned: 3 - 6 would wrap round to a huge index.
        const size_t from = call.Children.size() > kSubagentLines ? call.Children.size() - kSubagentLines : 0;
        for (size_t i = from; i < call.Children.size(); ++i) {
          ui::Column(c)
              .BorderWidth({0, 0, 0, 2})
              .BorderColor(t.SyntaxPurple.Alpha(0.25f))
              .Padding({0, 0, 0, 10})
              .FontSize(theme::FS(12))
              .LineHeight(1.3333334f)
              .Children([&] { subagentLine(c, call.Children[i]); });
        }
      });
    // h. The error, open or not.
    if (tm.isErr)
      divided(c).Background(t.Danger.Alpha(0.06f)).Padding({8, 12}).Children([&] {
        // Unlike the output above, the error wraps within the card, so all of it can be read
        // without scrolling sideways.
        plainUnit(c, id, "err", true, tm.err, kMono, 11, 1.6f, std::max(0.0f, columnWidth_ - 26), t.DiffDel)
            .Width(std::max(0.0f, columnWidth_ - 26));
      });
  });
}

void Chat::fileEdit(Context& c, const std::string& key, const std::string& path, bool created,
                    const std::vector<tui::DiffLine>& lines, const std::optional<tui::DiffStat>& stats,
                    const editMemo& memo) {
  const theme::Theme& t = theme::Of(c);
  divided(c).Children([&] {
    ui::Row(c)
        .AlignItems(ui::AlignCenter)
        .Gap(8)
        .Padding({6, 12, 0, 12})
        .Font(kMono)
        .FontSize(theme::FS(11))
        .Children([&] {
          ui::Text(c, created ? "Created" : "Updated").TextColor(t.InkDim).Shrink(0);
          ui::Text(c, kit::Name(tui::ShortPath(path))).TextColor(t.InkMid).SingleLine().MinWidth(0).Shrink(1);
          if (stats) ui::RichText(c, statsSpans(t, *stats)).FontSize(theme::FS(10.5f)).SingleLine().Shrink(0);
          ui::Spacer(c);
          // The negative margins take back the button's own padding of 4 above and below, so the
          // row does not grow taller when a file can be opened.
          ui::Box(c).Shrink(0).Margin({-4, 0, -4, 0}).Children([&] { openSourceButton(c, path); });
        });
    miniDiff(c, key, lines, memo.chunks, 0);
  });
}

void Chat::sources(Context& c, const std::vector<transcript::WebRunSource>& list) {
  const theme::Theme& t = theme::Of(c);
  ui::Scroll(c).MaxHeight(288).Children([&] {
    ui::Column(c).Gap(10).Padding({10, 12}).Children([&] {
      for (size_t i = 0; i < list.size(); ++i) {
        const transcript::WebRunSource& s = list[i];
        // Keyed by position, as the same address may be listed more than once.
        c.Key(static_cast<int64_t>(i));
        Element col =
            ui::Column(c).Gap(2).Cursor(ui::Cursor::PointingHand).Role(ui::RoleLink).Label(s.Title).Value(s.URL);
        kit::Tooltip(c, col, s.URL);
        // Asked before the children are made, because the title's colour depends on it.
        const bool hovered = col.Hovered();
        col.Children([&] {
          ui::Text(c, s.Title)
              .FontSize(theme::FS(12))
              .FontWeight(theme::FW(400))
              .LineHeight(1.375f)
              .TextColor(hovered ? t.Accent : t.Ink);
          mono(c, sourceHost(s.URL), 10.5f, t.AccentDim).SingleLine();
          if (!s.Snippet.empty())
            ui::Text(c, s.Snippet).FontSize(theme::FS(11.5f)).LineHeight(1.375f).TextColor(t.InkDim).MaxLines(2);
        });
        hot(col);
        // Agent data: only web addresses are handed to the system.
        if (col.Clicked()) {
          ui::Services svc = c.Services();
          logic::OpenExternalLink(s.URL, [svc](std::string_view url) { svc.OpenURL(std::string(url)); });
        }
      }
    });
  });
}

// Shows a question either with its answer or with the options it offers. It is a record only:
// nothing in it reacts to a click. The index goes into the unit keys, so the texts of several
// questions in one row stay apart.
void Chat::questionRecord(Context& c, const std::string& rowID, int index, const tui::AnsweredQuestion& q) {
  const theme::Theme& t = theme::Of(c);
  const float w = std::max(0.0f, columnWidth_ - 26);
  const std::string n = std::to_string(index);
  c.Key(static_cast<int64_t>(index));
  ui::Column(c).Gap(6).Children([&] {
    plainUnit(c, rowID, "q" + n, false, q.Question, theme::SansFamily(), 12.5f, 1.375f, w, t.Ink)
        .FontWeight(theme::FW(500))
        .Width(w);
    if (q.Answer) {
      ui::Row(c).Gap(6).AlignItems(ui::AlignStart).Children([&] {
        ui::Box(c).Margin({2, 0, 0, 0}).Shrink(0).Children([&] {
          kit::Icon(c, icons::Tick, 13, t.AccentDim).Role(ui::RoleImage).Label("answered");
        });
        // The answer has the width left beside the tick: 13 for the icon and 6 for the gap make
        // 19.
        plainUnit(c, rowID, "a" + n, true, *q.Answer, kMono, 11.5f, 1.6f, std::max(0.0f, w - 19), t.InkMid)
            .Width(std::max(0.0f, w - 19));
      });
      return;
    }
    const int count = static_cast<int>(q.Options.size());
    // The index comes with the call's data and may not fit the options. With three options an
    // index of 5 becomes -1, which no option matches, so no badge is drawn.
    const int recommended = q.RecommendedIndex && *q.RecommendedIndex >= 0 && *q.RecommendedIndex < count
                                ? *q.RecommendedIndex
                                : -1;
    ui::Column(c).Gap(4).Children([&] {
      for (int i = 0; i < count; ++i) {
        const tui::AskUserQuestionOption& o = q.Options[static_cast<size_t>(i)];
        c.Key(static_cast<int64_t>(i));
        ui::Box(c).Radius({8}).Border(1, t.LineSoft).Padding({6, 10}).Font(kMono).Children([&] {
          ui::Column(c).Children([&] {
            auto label = [&](const std::string& text) {
              return ui::Text(c, text).FontSize(theme::FS(11.5f)).LineHeight(1.3913044f).TextColor(t.InkMid).MinWidth(0);
            };
            // The badge already says it, so the marker is taken out of the label here; the other
            // options keep their labels untouched.
            if (i == recommended) {
              ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
                label(withoutRecommended(o.Label));
                ui::Box(c).Shrink(0).Radius({4}).Background(t.Accent.Alpha(0.12f)).Padding({2, 6}).Children([&] {
                  ui::Text(c, i18n::T("chat.questionRecommended"))
                      .FontSize(theme::FS(9.5f))
                      .FontWeight(theme::FW(600))
                      .LetterSpacing(0.24f)
                      .TextColor(t.Accent);
                });
              });
            } else {
              label(o.Label);
            }
            if (!o.Description.empty())
              ui::Text(c, o.Description)
                  .FontSize(theme::FS(10.5f))
                  .LineHeight(1.5238096f)
                  .TextColor(t.InkDim)
                  .MaxLines(2)
                  .Padding({2, 0, 0, 0});
          });
        });
      }
    });
  });
}

// Draws a nested message in brief: a tool call as its title and subject, agent text as at most two
// lines, in italics if it is thinking. Other kinds, and a null message, fail both casts and draw
// nothing.
void Chat::subagentLine(Context& c, const TranscriptMessagePtr& msg) {
  const theme::Theme& t = theme::Of(c);
  // Cast to a shared pointer, because the memo lookup takes the row itself; the text message below
  // is only read, so a plain pointer will do.
  if (auto tc = std::dynamic_pointer_cast<const transcript::TranscriptToolCallMessage>(msg)) {
    const toolMemo& tm = tool(tc->ID, tc);
    ui::Span title, subject;
    title.Text = tm.view.Title + " ";
    title.Color = t.InkDim;
    subject.Text = tm.view.Subject;
    subject.Color = t.InkFaint;
    ui::RichText(c, {title, subject}).Font(kMono).MinWidth(0);
    return;
  }
  if (auto* a = dynamic_cast<const transcript::TranscriptAgentTextMessage*>(msg.get())) {
    Element e = ui::Text(c, a->Text).MaxLines(2).MinWidth(0);
    if (a->IsThinking)
      e.Italic().TextColor(t.InkDim);
    else
      e.TextColor(t.InkMid);
  }
}

}  // namespace nadro::chat
