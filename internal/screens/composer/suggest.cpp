// Suggestions for the word before the caret: slash commands at the start of
// the draft, "$" skills and "@" files, looked up on the host after a pause
// in typing and filtered locally meanwhile.
#include <algorithm>
#include <set>

#include "base/utf/utf.h"
#include "internal/screens/composer/composer.h"

namespace nadro::screens::composer {

// Gives the composer's own commands the same shape and "/" prefix as the host's, so filtering and
// accept treat both alike.
std::vector<ComposerSuggestion> Composer::builtins() const {
  std::vector<ComposerSuggestion> out;
  for (const auto& c : Commands) {
    ComposerSuggestion s;
    s.Kind = "command";
    s.Name = c.Name;
    s.Description = c.Description;
    s.InputHint = c.InputHint;
    s.Prefix = "/";
    s.OpenTerminalOnRun = c.OpenTerminalOnRun;
    out.push_back(std::move(s));
  }
  return out;
}

void Composer::updateSuggestions() {
  std::optional<logic::SuggestTrigger> trig;
  if (opts_.Send && (opts_.Suggest || !Commands.empty())) trig = logic::ParseSuggestTrigger(draft_, caret_);
  trigger_ = trig;
  // Names the word by kind and start, without its query: "/re" gives "commands:0". A dismissed
  // word so stays dismissed while it grows. trigSeen_ adds the query, "commands:0:re", so each
  // edit starts a new look-up.
  trigKey_ = trig ? trig->Kind + ":" + std::to_string(trig->Start) : "";
  std::string seen = trig ? trigKey_ + ":" + trig->Query : "";
  if (seen != trigSeen_) {
    trigSeen_ = seen;
    activeIdx_ = 0;
    lookup(trig);
  }
  if (!trig) {
    menu_.clear();
    menuOpen_ = false;
    // Leaving the word forgets the dismissal, so a later word at the same place can open the menu.
    dismissed_.clear();
    return;
  }
  std::vector<ComposerSuggestion> source = fetched_;
  // Built-ins stand in only until the first answer; after that the last fetched list is filtered
  // while a new look-up is pending.
  if (!hasFetched_ && trig->Kind == "commands") source = builtins();
  menu_ = logic::FilterSuggestions(source, trig->Query);
  menuOpen_ = trigKey_ != dismissed_ && !menu_.empty() && !picker_.open && !hs_;
  // The empty menu is handled apart because clamp needs an upper bound that is not below the
  // lower.
  activeIdx_ = menu_.empty() ? 0 : std::clamp(activeIdx_, 0, int(menu_.size()) - 1);
}

void Composer::lookup(const std::optional<logic::SuggestTrigger>& trig) {
  // Makes any look-up still waiting or running stale; both the timer's function and the result
  // compare against it.
  uint64_t seq = ++fetchSeq_;
  timer_.Stop();
  timer_ = base::Timer();
  if (!trig || !opts_.Suggest) {
    fetched_.clear();
    hasFetched_ = false;
    return;
  }
  // The timer fires on the clock's thread: it only hands the look-up to the
  // UI thread, where the composer (if it is still there) starts it.
  std::string kind = trig->Kind, query = trig->Query;
  timer_ = opts_.Clock->AfterFunc(opts_.Debounce, [this, send = runner_->Sender(), seq, kind, query] {
    send([this, seq, kind, query] {
      if (seq != fetchSeq_ || !opts_.Suggest) return;
      // The handler, the built-ins and the query are captured by value, so the work needs nothing
      // from the composer.
      start(
          [suggest = opts_.Suggest, builtin = builtins(), kind, query](const base::Context& ctx) {
            if (kind == "skills") {
              std::vector<ComposerSuggestion> out;
              for (auto& s : suggest(ctx, "skills", query))
                if (s.Prefix == "$") out.push_back(std::move(s));
              return out;
            }
            if (kind == "commands") {
              auto list = suggest(ctx, "commands", query);
              auto skills = suggest(ctx, "skills", query);
              if (list.empty()) list = logic::FilterSuggestions(builtin, query);
              // Holds the commands' names, so a "/" skill that shares one is left out and the
              // command wins.
              std::set<std::string> names;
              for (const auto& s : list) names.insert(s.Name);
              for (auto& s : skills)
                if (s.Prefix == "/" && !names.count(s.Name)) list.push_back(std::move(s));
              return list;
            }
            return suggest(ctx, "files", query);
          },
          [this, seq](std::vector<ComposerSuggestion> list) {
            if (seq != fetchSeq_) return;
            fetched_ = std::move(list);
            hasFetched_ = true;
          });
    });
  });
}

void Composer::accept(const ComposerSuggestion& s) {
  if (!trigger_) return;
  std::string text = s.Prefix + (s.Kind == "file" && !s.Path.empty() ? s.Path : s.Name) + " ";
  // The clamps keep 0 <= from <= to <= size, so substr cannot throw if the trigger no longer fits
  // the draft.
  size_t from = std::min(size_t(std::max(trigger_->Start, 0)), draft_.size());
  size_t to = std::clamp(size_t(std::max(trigger_->End, 0)), from, draft_.size());
  std::string next = draft_.substr(0, from) + text + draft_.substr(to);
  setDraft(std::move(next));
  // caret_ counts bytes but setTo_ counts code points: an "é" before the caret makes caret_ one
  // larger.
  caret_ = int(from + text.size());
  setTo_ = int(base::utf::RuneCount(std::string_view(draft_).substr(0, size_t(caret_))));
  refocus_ = true;
}

}  // namespace nadro::screens::composer
