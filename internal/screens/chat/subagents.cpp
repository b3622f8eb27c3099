// Sub-agent threads: the tab bar over the chat (Main and each sub-agent
// with a status dot, hidden ones behind a "more" button), Escape back to
// the main thread, the status strip of the tool card that started one, and
// the read-only footer the session screen shows while one is open.
#include <algorithm>
#include <cmath>

#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/tip.h"
#include "internal/screens/chat/chat.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::chat {

namespace ui = ruvo::ui;
using ui::Color;
using ui::Context;
using ui::Element;

namespace {

using theme::kMono;
// Period of the pulse a running dot is drawn with.
constexpr auto kPulse = std::chrono::milliseconds(1600);

// Narrower than active(): an idle agent is not live, so its card shows a dot instead of the
// spinner, yet its tab stays undimmed and the footer may still tick for it.
bool live(std::string_view status) { return status == "running"; }
bool active(std::string_view status) { return status == "running" || status == "idle"; }

// The status becomes part of the translation key, so "idle" looks up subagents.status.idle; a new
// status value needs its own entry.
std::string statusText(std::string_view status) { return i18n::T("subagents.status." + std::string(status)); }

// Cuts by bytes, not characters. A string shorter than n comes back whole and an empty one stays
// empty.
std::string firstBytes(std::string_view s, size_t n) { return std::string(s.substr(0, std::min(n, s.size()))); }

// Skips empty parts, so an unset field leaves no stray separator: {"general", "", "1m 5s"} gives
// "general · 1m 5s".
std::string joinDot(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += " \u00b7 ";
    out += p;
  }
  return out;
}

// A hover-lit row: background Ink × 0.05 while hovered or on.
Element softButton(Context& c, std::string_view label, bool on, Color& text, Color idle, Color hot) {
  // The caller builds the children after this returns, so the colour that matches the hover state
  // goes out through text; call this before drawing the label.
  const theme::Theme& t = theme::Of(c);
  Element b = ui::ButtonBase(c).Cursor(ui::Cursor::PointingHand).Label(label);
  const bool lit = on || b.Hovered();
  if (lit) b.Background(t.Ink.Alpha(0.05f));
  text = lit ? hot : idle;
  return b;
}

}  // namespace

// The first non-empty field wins, in the order name, description, type. Only when all three are
// empty does the id stand in, cut to 8 bytes: "0123456789abcdef" shows as "01234567".
std::string SubagentLabel(const logic::TranscriptSubagent& s) {
  for (const std::string* v : {&s.Name, &s.Description, &s.AgentType})
    if (!v->empty()) return *v;
  return firstBytes(s.AgentID, 8);
}

// Any status not listed here, including an unknown or empty one, counts as failed. The views point
// at literals, so they stay valid for as long as a caller keeps them.
std::string_view SubagentTone(std::string_view status) {
  if (status == "running") return "live";
  if (status == "idle") return "quiet";
  if (status == "completed") return "done";
  return "failed";
}

// An open sub-agent keeps the bar up even when every entry is hidden or the list is empty, since
// the bar holds the Main tab that leads back. Without a selection callback there is nowhere to go,
// so nothing shows.
bool Chat::subagentTabsShown() const {
  if (!OnSelectAgent) return false;
  if (InSubagent()) return true;
  return std::any_of(Subagents.begin(), Subagents.end(), [](const auto& s) { return !s.Hidden; });
}

// Finds the sub-agent a tool card started, through a map from tool call id to entry, so that each
// card does not scan the list. The entry is returned as a copy and so outlives a later rebuild of
// the map.
std::optional<logic::TranscriptSubagent> Chat::cardSubagent(const std::string& toolUseID) {
  if (!OnSelectAgent || toolUseID.empty()) return std::nullopt;
  if (subNav_.indexedData != Subagents.data() || subNav_.indexedSize != Subagents.size()) {
    subNav_.byToolUse.clear();
    // Walking in list order with insert_or_assign lets the later of two entries with the same tool
    // call win; entries without a call id are left out.
    for (const logic::TranscriptSubagent& s : Subagents)
      if (!s.ToolUseID.empty()) subNav_.byToolUse.insert_or_assign(s.ToolUseID, s);
    subNav_.indexedData = Subagents.data();
    subNav_.indexedSize = Subagents.size();
  }
  auto it = subNav_.byToolUse.find(toolUseID);
  if (it == subNav_.byToolUse.end()) return std::nullopt;
  return it->second;
}

// The frame calls this before the find bar's own shortcuts, so the check below still sees the bar
// open on the press that closes it. One Escape therefore closes the bar and only the next one
// leaves the thread.
void Chat::subagentShortcuts(Context& c) {
  if (!InSubagent() || !OnSelectAgent) return;
  // An open lightbox or find bar takes Escape first.
  if (find_.open || lightbox_) return;
  if (c.Shortcut(0, ui::keys::Escape)) OnSelectAgent("");
}

Element Chat::statusDot(Context& c, std::string_view status, float size) {
  const theme::Theme& t = theme::Of(c);
  // A radius of half the size makes the box a circle. The label is the raw status, not the
  // translated text.
  Element dot = ui::Box(c).Size(size, size).Shrink(0).Radius({size / 2}).Role(ui::RoleImage).Label(status);
  const std::string_view tone = SubagentTone(status);
  if (tone == "quiet") return dot.Border(1.5f, t.InkDim);
  if (tone == "done") return dot.Background(t.AccentDim.Alpha(0.7f));
  if (tone == "failed") return dot.Background(t.Danger);
  // With motion off a running dot is a plain disc, drawn without the clock.
  if (opts_.Still || c.Preferences().ReduceMotion) return dot.Background(t.Accent);
  // Every live dot pulses in phase with the kit's clock.
  const ui::Duration elapsed = c.Now() - kit::StartTime();
  // The draw callback takes the colour, time and size by value, so it holds no reference to this
  // call's locals.
  const Color accent = t.Accent;
  return dot.Draw([accent, elapsed, size](ui::Painter& p, ui::Rect r) {
    p.Pulse(r, size / 2, accent, 0.4f, kPulse, elapsed);
  });
}

// The time is passed in rather than read here, so the footer can use one instant for both the text
// and its next tick. When no elapsed time is known, that part is simply missing: "general ·
// completed".
std::string Chat::subagentStatusLine(const base::Time& now, const logic::TranscriptSubagent& s) {
  std::vector<std::string> parts{s.AgentType, statusText(s.Status)};
  if (auto ms = logic::SubagentElapsedMs(now, s)) parts.push_back(logic::FormatSubagentElapsed(*ms));
  return joinDot(parts);
}

std::string Chat::subagentFacts(const logic::TranscriptSubagent& s) {
  return joinDot({i18n::T("subagents.readOnly"), s.Model, s.Account});
}

// The option replaces the system clock when set, which lets the owner control the time elapsed
// values are counted from.
base::Time Chat::wallNow() const {
  return base::Time::FromSystem(opts_.WallNow ? opts_.WallNow() : std::chrono::system_clock::now());
}

namespace {

// Holds references to the chat, context and theme, so it must not outlive the subagentTabs call
// that makes it. The scroll flag is set only on a pass where the open thread has changed.
struct tabBar {
  Chat& m;
  Context& c;
  const theme::Theme& t;
  bool scroll;

  // A tab; content draws its inside in the given text colour.
  void tab(const std::string& key, const std::string& label, bool selected, bool dim, const std::string& tip,
           const std::function<void(Color)>& content, const std::function<void()>& click) {
    // The key ties the element to its agent rather than to its place in the row, which shifts as
    // tabs come and go.
    c.Key(key);
    Element b = ui::ButtonBase(c)
                    .Height(24)
                    .MaxWidth(200)
                    .Shrink(0)
                    .Padding({0, 8})
                    .Radius({6})
                    .Cursor(ui::Cursor::PointingHand)
                    .Label(label)
                    .AccessSelected(selected);
    if (!tip.empty()) kit::TooltipKeys(c, b, tip, {});
    // The base colour marks whether the agent is active; selection overrides it, and hover counts
    // only for a tab that is not selected.
    Color text = dim ? t.InkFaint : t.InkDim;
    if (selected) {
      b.Background(t.SegmentThumb).Shadow(0, 1, 2, 0, t.SegmentShadow);
      text = t.Ink;
    } else if (b.Hovered()) {
      b.Background(t.Ink.Alpha(0.05f));
      text = t.InkMid;
    }
    if (selected && scroll) b.ScrollIntoView();
    b.Children([&] { ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).FillHeight().Children([&] { content(text); }); });
    if (b.Clicked()) click();
  }

  Element label(std::string_view text, Color color) {
    return ui::Text(c, text).FontSize(theme::FS(11.5f)).FontWeight(400).TextColor(color).SingleLine();
  }

  // A tab is dimmed once its agent is neither running nor idle. The click handler owns copies of
  // the callback and the id, so it does not depend on s while the owner reacts to the selection.
  void agent(const logic::TranscriptSubagent& s) {
    const std::string l = SubagentLabel(s);
    tab(
        "agent:" + s.AgentID, l, s.AgentID == m.OpenAgentID, !active(s.Status), s.Description.empty() ? l : s.Description,
        [&](Color col) {
          m.statusDot(c, s.Status, 7);
          label(l, col).MinWidth(0);
        },
        [on = m.OnSelectAgent, id = s.AgentID] { on(id); });
  }
};

}  // namespace

void Chat::subagentTabs(Context& c) {
  const theme::Theme& t = theme::Of(c);
  // The open agent lands among the tabs even if it is marked hidden, so the selected tab is never
  // behind the "more" button.
  const auto split = logic::SubagentTabs(Subagents, OpenAgentID);
  const auto& tabs = split.first;
  const auto& hidden = split.second;
  // True when the open id matches no entry, which includes an empty list; such a thread still gets
  // a selected tab below.
  const bool missing = InSubagent() && std::none_of(Subagents.begin(), Subagents.end(), [&](const auto& s) {
                         return s.AgentID == OpenAgentID;
                       });
  // Compare before the next line overwrites the remembered id. Scrolling on every pass would pull
  // the strip back to the selected tab whenever the user scrolled it away.
  const bool scroll = !subNav_.scrolledTo || *subNav_.scrolledTo != OpenAgentID;
  subNav_.scrolledTo = OpenAgentID;
  tabBar bar{*this, c, t, scroll};
  ui::Row(c)
      .Absolute()
      .Top(0)
      .Left(0)
      .Right(0)
      .Height(34)
      .Gap(4)
      .Padding({0, 12})
      .AlignItems(ui::AlignCenter)
      .Background(t.Header)
      .Children([&] {
        ui::ScrollHorizontal(c).Grow(1).MinWidth(0).Children([&] {
          ui::Row(c).Gap(4).AlignItems(ui::AlignCenter).Children([&] {
            const std::string main = i18n::T("subagents.main");
            // Agent tabs carry an "agent:" prefix in their key, so even an agent whose id is
            // "main" cannot share this one.
            bar.tab(
                "main", main, !InSubagent(), false, "", [&](Color col) { bar.label(main, col); },
                [on = OnSelectAgent] { on(""); });
            ui::Box(c).Size(1, 14).Margin({0, 2}).Shrink(0).Background(t.Line);
            for (const auto& s : tabs) bar.agent(s);
            if (missing) {
              const std::string l = firstBytes(OpenAgentID, 8);
              // This tab is already the selected one and has no entry behind it, so its click does
              // nothing.
              bar.tab(
                  "agent:" + OpenAgentID, l, true, false, "", [&](Color col) { bar.label(l, col).MinWidth(0); },
                  [] {});
            }
            // Leaves only this builder: with nothing hidden there is no "more" button to draw.
            if (hidden.empty()) return;
            subagentMore(c, static_cast<int>(hidden.size()));
            if (subNav_.showHidden)
              for (const auto& s : hidden) bar.agent(s);
          });
        });
      });
}

// The accessible label keeps the count in both states, while the visible text and the value switch
// to a minus sign when expanded. The button can thus be found under one name whether open or
// closed.
void Chat::subagentMore(Context& c, int count) {
  const theme::Theme& t = theme::Of(c);
  c.Key("more");
  Color text;
  Element b = softButton(c, i18n::T("subagents.more", {{"count", std::to_string(count)}}), subNav_.showHidden, text,
                         t.InkDim, t.InkMid);
  const std::string shown =
      subNav_.showHidden ? std::string("\u2212") : i18n::T("subagents.more", {{"count", std::to_string(count)}});
  b.Height(24).Shrink(0).Padding({0, 8}).Radius({6}).Value(shown).Expanded(subNav_.showHidden);
  b.Children([&] {
    ui::Row(c).AlignItems(ui::AlignCenter).FillHeight().Children([&] {
      ui::Text(c, shown)
          .Font(kMono)
          .FontSize(theme::FS(10.5f))
          .TextColor(text)
          .SingleLine();
    });
  });
  // This button's text was already chosen for the old state, so another frame is requested to show
  // the new one.
  if (b.Clicked()) {
    subNav_.showHidden = !subNav_.showHidden;
    c.Invalidate();
  }
}

void Chat::SubagentFooter(Context& c, const std::function<void(Element)>& decorate) {
  const theme::Theme& t = theme::Of(c);
  // Points into Subagents and is used only within this call. It stays null when the open id has no
  // entry, and both texts then fall back to "read-only".
  const logic::TranscriptSubagent* open = nullptr;
  for (const auto& s : Subagents)
    if (s.AgentID == OpenAgentID) open = &s;
  std::string status = i18n::T("subagents.readOnly"), facts = status;
  const base::Time now = wallNow();
  if (open) {
    status = subagentStatusLine(now, *open);
    facts = subagentFacts(*open);
    // Only an unfinished agent needs ticking: a recorded duration no longer changes, so no further
    // frame is asked for.
    if (open->DurationMs == 0 && active(open->Status))
      if (auto ms = logic::SubagentElapsedMs(now, *open)) {
        // Tick at the next whole second of the shown time.
        const double next = 1000 - std::fmod(*ms, 1000);
        c.After(std::chrono::microseconds(static_cast<int64_t>(std::ceil(next * 1000))));
      }
  }
  Element row = ui::Row(c)
                    .Margin({0, 0, kOverlayGap, 0})
                    .Gap(10)
                    .Padding({10, 16})
                    .Radius({22})
                    .Border(1, t.Ink.Alpha(0.1f))
                    .Background(t.BgCard)
                    .AlignItems(ui::AlignCenter)
                    .FontSize(theme::FS(12));
  // The caller may adjust the row here, before its children are built.
  if (decorate) decorate(row);
  row.Children([&] {
    if (open) statusDot(c, open->Status, 7);
    // The status keeps its full width; in a narrow footer the facts beside it give way.
    ui::Text(c, status).TextColor(t.InkMid).SingleLine().Shrink(0);
    ui::Text(c, facts).Font(kMono).FontSize(theme::FS(10.5f)).TextColor(t.InkFaint).SingleLine().MinWidth(0).Shrink(
        1);
    ui::Spacer(c);
    Color text;
    Element back = softButton(c, i18n::T("subagents.back"), false, text, t.InkMid, t.Ink);
    back.Shrink(0).Padding({4, 8}).Radius({6});
    back.Children([&] {
      ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
        ui::Text(c, i18n::T("subagents.back")).TextColor(text).SingleLine();
        ui::Box(c).Radius({4}).Border(1, t.Line).Padding({0, 4}).Children([&] {
          ui::Text(c, "esc").Font(kMono).FontSize(theme::FS(10)).TextColor(t.InkDim);
        });
      });
    });
    if (back.Clicked() && OnSelectAgent) OnSelectAgent("");
  });
}

// A running agent gets the spinner in place of the pulsing dot, in the same spot. The failed
// colour follows the tone, so it also covers statuses such as "killed".
void Chat::subagentCardStatus(Context& c, const logic::TranscriptSubagent& s) {
  const theme::Theme& t = theme::Of(c);
  const bool failed = SubagentTone(s.Status) == "failed";
  ui::Row(c).Shrink(0).Gap(8).Padding({0, 8, 0, 6}).AlignItems(ui::AlignCenter).Children([&] {
    ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
      if (live(s.Status))
        loader(c, 12, 1.5f, t.AccentDim);
      else
        statusDot(c, s.Status, 7);
      ui::Text(c, statusText(s.Status))
          .FontSize(theme::FS(11))
          .SingleLine()
          .TextColor(live(s.Status) ? t.AccentDim : failed ? t.Danger : t.InkDim);
    });
    Color text;
    Element open = softButton(c, i18n::T("subagents.open"), false, text, t.InkMid, t.Ink);
    open.Gap(2).Padding({2, 6}).Radius({6});
    open.Children([&] {
      ui::Row(c).Gap(2).AlignItems(ui::AlignCenter).Children([&] {
        ui::Text(c, i18n::T("subagents.open")).FontSize(theme::FS(11)).TextColor(text).SingleLine();
        kit::Icon(c, icons::ChevronRight, 10, text);
      });
    });
    // Marks the button as a control, so that a press on it reaches the button and does not start a
    // text selection in the transcript.
    hot(open);
    if (open.Clicked() && OnSelectAgent) OnSelectAgent(s.AgentID);
  });
}

}  // namespace nadro::chat
