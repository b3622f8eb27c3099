// The palette's command mode: the App's commands, submenus flattened,
// filtered by the text after ">", with a second Enter before a dangerous
// command, text prompts in the query field, and a running command's
// progress and failure shown in its row.
#include <algorithm>

#include "base/unicode.h"
#include "base/utf/utf.h"
#include "internal/i18n/i18n.h"
#include "internal/kit/tip.h"
#include "internal/logic/file_index.h"
#include "internal/screens/palette/palette.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::palette {

namespace {

// A failure with text to read stays 4 s; one with neither a message nor a FailedLabel only 1.6 s.
constexpr auto kFailShown = std::chrono::seconds(4);
constexpr auto kFailShownBare = std::chrono::milliseconds(1600);

std::string upper(std::string_view s) {
  std::string out;
  for (char32_t r : base::utf::Runes(s)) base::utf::AppendRune(out, base::ToUpper(r));
  return out;
}

// Drops one leading ">" and the blanks around the rest: "> git " gives "git", ">>a" gives ">a".
std::string filterOf(const std::string& query) {
  std::string_view f = query;
  if (f.starts_with(">")) f.remove_prefix(1);
  return std::string(base::TrimSpace(f));
}

}  // namespace

// The NUL keeps section "ab" with label "c" apart from "a" with "bc". The key identifies a row for
// confirmation, run state and hover, so it is built from the flattened label.
std::string commandKey(const Command& c) { return c.Section + std::string(1, '\0') + c.Item.Label; }

// Recurses with the path so far as prefix: "Git" holding "Push" yields one entry, "Git › Push",
// and none for "Git" itself. An unlabelled or disabled parent takes its whole submenu with it.
// Children keep the section but carry no Keys.
void appendCommand(std::vector<Command>& out, const std::string& prefix, const Command& c) {
  if (c.Item.Label.empty() || c.Item.Disabled) return;
  const std::string label = prefix.empty() ? c.Item.Label : prefix + " › " + c.Item.Label;
  if (!c.Item.Children.empty()) {
    for (const kit::MenuItem& child : c.Item.Children) appendCommand(out, label, Command{c.Section, child, {}});
    return;
  }
  Command flat = c;
  flat.Item.Label = label;
  out.push_back(std::move(flat));
}

// An empty filter keeps the given order. Otherwise label and section are scored together, best
// first, and the stable sort leaves equal scores in their given order.
std::vector<Command> matchCommands(const std::vector<Command>& all, std::string_view filter) {
  const std::string_view f = base::TrimSpace(filter);
  if (f.empty()) return all;
  std::vector<std::pair<double, const Command*>> kept;
  for (const Command& c : all) {
    auto [ok, score] = logic::FuzzyScore({c.Item.Label, c.Section}, f);
    if (ok) kept.push_back({score, &c});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Command> out;
  for (const auto& [score, c] : kept) out.push_back(*c);
  return out;
}

// The prompt has to be tested too: while it is open the query holds the command's text, which
// needs no ">".
bool Palette::InCommands() const { return cmd_.prompt != nullptr || query_.starts_with(">"); }

void Palette::OpenCommands() {
  if (open_ && InCommands()) {
    Close();
    return;
  }
  Open();
  query_ = ">";
  queryChanged();
  cmd_.caret = caretEnd;
}

void Palette::refreshCommands() {
  cmd_.all.clear();
  if (d_.Commands)
    for (const Command& c : d_.Commands()) appendCommand(cmd_.all, "", c);
  cmd_.matches = matchCommands(cmd_.all, filterOf(query_));
}

void Palette::commitCommand() {
  if (cmd_.prompt) {
    std::string text(base::TrimSpace(query_));
    if (!text.empty()) runCommand(*cmd_.prompt, text);
    return;
  }
  // The selection can lie outside the list, which is rebuilt on its own without adjusting the
  // index.
  if (selected_ < 0 || selected_ >= int(cmd_.matches.size())) return;
  // A copy, since refreshCommands replaces the vector's contents and a reference into it would
  // dangle.
  const Command cmd = cmd_.matches[size_t(selected_)];
  if (cmd.Item.Input) {
    cmd_.prompt = std::make_shared<const Command>(cmd);
    query_ = prevQ_ = cmd.Item.Initial;
    cmd_.caret = caretAll;
    return;
  }
  if (cmd.Item.Danger && !cmd.Item.NoConfirm) {
    const std::string key = commandKey(cmd);
    // The first Enter stores the key and stops; the second finds it equal and runs. A key left by
    // another row doesn't match, so this row is armed afresh.
    if (cmd_.confirm != key) {
      cmd_.confirm = key;
      return;
    }
  }
  runCommand(cmd, "");
}

// One command runs at a time. Try is preferred to Run, and both report through finish; a command
// with neither just closes the palette and calls Do.
void Palette::runCommand(const Command& cmd, const std::string& text) {
  if (cmd_.run.busy) return;
  const kit::MenuItem& it = cmd.Item;
  if (!it.Run && !it.Try) {
    // Closed before Do, so that a command which opens the palette again leaves it open.
    open_ = false;
    if (it.Do) it.Do();
    return;
  }
  const std::string key = commandKey(cmd);
  const int gen = gen_;
  // Stored before the command starts: a completion called at once then replaces the busy state
  // instead of being overwritten by it.
  cmd_.run = commandRun{key, true, "", clock_.Now(), gen};
  // Copied because the completion may come when the command behind the reference is gone.
  const std::string failed = it.FailedLabel;
  // Completions reach the palette on the UI thread; the context of its
  // scope is done once it has gone (or shut down), and they are dropped.
  auto finish = [this, ctx = tasks_->Ctx(), key, gen, failed](bool ok, std::string msg) {
    // The context is tested first, so that no member is read once the palette has gone.
    if (ctx.Done() || gen != gen_ || !open_) return;
    if (ok) {
      cmd_.run = commandRun{};
      open_ = false;
      return;
    }
    // Trying a dangerous command again after a failure takes two Enters again.
    cmd_.confirm.clear();
    cmd_.run = commandRun{key, false, msg.empty() ? failed : msg, clock_.Now(), gen};
    if (d_.Post) d_.Post(nullptr);
  };
  if (it.Try) {
    it.Try([finish](base::Error err) { finish(!err, err ? err.Message() : ""); });
  } else {
    it.Run(text, [finish](bool ok) { finish(ok, ""); });
  }
}

// The run as seen by the row with this key, or nothing. It also ends an expired failure: one with
// a message, set at 10 s, has 1 s left at 13 s, which goes to After, and is cleared at 14 s.
std::optional<runView> Palette::runState(const std::string& key, ui::Context* c) {
  const commandRun& r = cmd_.run;
  if (r.key.empty() || r.key != key || r.gen != gen_) return std::nullopt;
  if (r.busy) return runView{true, false, "", r.since};
  const auto shown = r.msg.empty() ? std::chrono::duration_cast<base::Clock::duration>(kFailShownBare)
                                   : std::chrono::duration_cast<base::Clock::duration>(kFailShown);
  const auto now = clock_.Now();
  if (now - r.since >= shown) {
    cmd_.run = commandRun{};
    return std::nullopt;
  }
  if (c) c->After(r.since + shown - now);
  return runView{false, true, r.msg, r.since};
}

std::string Palette::commandsPlaceholder() const {
  if (!cmd_.prompt) return i18n::T("palette.placeholderCommands");
  const kit::MenuItem& it = cmd_.prompt->Item;
  return it.Placeholder.empty() ? it.Label : it.Placeholder;
}

// A click only selects its row and sets commit; nothing runs in here, where the loop still holds
// references into the matches.
void Palette::commandRows(ui::Context& c, bool& commit) {
  const auto& t = theme::Of(c);
  if (cmd_.prompt) {
    const kit::MenuItem& it = cmd_.prompt->Item;
    auto run = runState(commandKey(*cmd_.prompt), &c);
    std::string line;
    ui::Color colour = t.InkDim;
    if (run && run->done) {
      line = !run->msg.empty() ? run->msg : !it.FailedLabel.empty() ? it.FailedLabel : it.Label;
      colour = t.Danger;
    } else {
      line = i18n::T("palette.promptHint");
    }
    ui::Text(c, line).FontSize(theme::FS(12)).TextColor(colour).Padding({6, 16});
    return;
  }
  const std::string filter = filterOf(query_);
  std::string prevSection;
  std::string hovered;
  for (size_t i = 0; i < cmd_.matches.size(); ++i) {
    const Command& cmd = cmd_.matches[i];
    const std::string key = commandKey(cmd);
    // Headings suit only the unfiltered list; matches sorted by score mix the sections, so each
    // row names its own instead.
    if (filter.empty() && (i == 0 || cmd.Section != prevSection))
      kit::Label(c, upper(cmd.Section), 10, t.InkDim)
          .FontWeight(theme::FW(500))
          .LetterSpacing(0.8f)
          .Padding({i == 0 ? 4.f : 10.f, 16, 4, 16});
    prevSection = cmd.Section;
    auto run = runState(key, &c);
    const bool done = run && run->done;
    const bool armed = cmd_.confirm == key;
    std::string label = cmd.Item.Label;
    if (done) label = !run->msg.empty() ? run->msg : !cmd.Item.FailedLabel.empty() ? cmd.Item.FailedLabel : label;
    else if (armed && !cmd.Item.ConfirmLabel.empty()) label = cmd.Item.ConfirmLabel;
    ui::Element row = ui::ButtonBase(c)
                          .Key(key)
                          .Justify(ui::AlignStart)
                          .Gap(10)
                          .Padding({8, 16})
                          .FillWidth()
                          .Label(label)
                          .FocusRing(false);
    if (armed || done) row.Background(t.Danger.Alpha(0.1f));
    else if (int(i) == selected_) row.Background(t.Accent.Alpha(0.08f));
    // Only for a selection made by key; the flag is cleared below, so the list scrolls once per
    // move.
    if (int(i) == selected_ && byKey_) row.ScrollIntoView();
    if (row.Hovered()) {
      hovered = key;
      // Only a change of hovered row moves the selection, so a resting pointer doesn't take it
      // back from the arrow keys.
      if (key != hoverKey_) {
        if (int(i) != selected_) cmd_.confirm.clear();
        selected_ = int(i);
      }
    }
    row.Children([&] {
      if (cmd.Item.Icon) kit::Icon(c, cmd.Item.Icon, 13, t.InkDim);
      else ui::Box(c).Size(13, 13).Shrink(0);
      ui::Element text =
          kit::Label(c, label, 12.5f, cmd.Item.Danger || done ? t.Danger : t.Ink).Shrink(1).MinWidth(0);
      if (run && run->busy) text.Opacity(kit::Pulse(c, kit::FrameOf(c), kit::Time{} + run->since.time_since_epoch()));
      if (done) kit::Tooltip(c, text, label);
      ui::Row(c).Grow(1).Shrink(0).Justify(ui::AlignEnd).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
        if (!filter.empty()) kit::Mono(c, cmd.Section, 10.5f, t.InkDim).Shrink(1).MinWidth(0);
        if (!cmd.Item.Detail.empty()) kit::Mono(c, cmd.Item.Detail, 10.5f, t.InkDim);
        for (const std::string& k : cmd.Keys) kit::HintKey(c, k);
      });
    });
    if (row.Clicked()) {
      // Clicking the armed row keeps its confirmation, so a second click counts as the second
      // Enter.
      if (int(i) != selected_) cmd_.confirm.clear();
      selected_ = int(i);
      commit = true;
    }
  }
  // Set after the loop, so every row was compared with the previous frame's hover.
  hoverKey_ = hovered;
  byKey_ = false;
  if (cmd_.matches.empty())
    ui::Text(c, i18n::T("palette.noMatches")).FontSize(theme::FS(12)).TextColor(t.InkDim).Padding({12, 16});
}

}  // namespace nadro::screens::palette
