// The keys the composer takes from its text area, the walk through sent
// messages and the search over them.
//
// On Linux the physical Ctrl key arrives as Command (outside raw-control
// inputs), so every Control chord here is also taken with exactly Command.
#include <algorithm>

#include "base/utf/utf.h"
#include "internal/screens/composer/composer.h"

namespace nadro::screens::composer {

namespace keys = ruvo::platform::keys;
using ruvo::platform::ModCommand;
using ruvo::platform::ModControl;

namespace {

// Takes a lower-case letter only and counts on the codes from A running in alphabetical order: 'r'
// is A + 17.
constexpr ruvo::platform::Key letter(char ch) { return ruvo::platform::Key(keys::A + (ch - 'a')); }

// Compares the whole modifier set, so Ctrl with Shift or Option added is not a match.
bool ctrl(const ui::InputEvent& ev) { return ev.Mods == ModControl || ev.Mods == ModCommand; }

}  // namespace

void Composer::setComposing(bool composing) {
  // An input method sends many compose events per composition; only a real change may reach the
  // guard.
  if (composing == composing_) return;
  composing_ = composing;
  if (composing)
    guard_.OnCompositionStart();
  else
    guard_.OnCompositionEnd();
}

// The area's compositions, as the input method makes them: the guard's
// clock reads the time a composition ended, not the next frame's.
void Composer::observeText(const ui::InputEvent& ev) {
  // An empty compose text means the composition was dropped, and committed text ends it as well.
  if (ev.Kind == ui::InputCompose)
    setComposing(!ev.Text.empty());
  else if (ev.Kind == ui::InputText)
    setComposing(false);
}

// Only decides and queues: true keeps the key from the text area, and applyKeys acts on it later.
bool Composer::takeKey(const ui::InputEvent& ev) {
  if (ev.Kind != ui::InputKeyDown) return false;
  bool take = false;
  bool enter = false;
  if (ev.Key == keys::Enter) {
    take = ev.Mods == 0 || ctrl(ev);
    enter = take;
  } else if (ev.Mods == 0) {
    switch (ev.Key) {
      case keys::Escape:
        take = picker_.open || menuOpen_ || bool(opts_.Interrupt);
        break;
      case keys::Tab:
        take = menuOpen_ && !picker_.open;
        break;
      case keys::Left:
      case keys::Right:
        take = picker_.open;
        break;
      case keys::Up:
      case keys::Down:
        // A dry run of the walk, reached only with picker and menu closed. If it refuses, the
        // arrow moves the caret as usual.
        take = picker_.open || menuOpen_ || stepSentHistory(ev.Key == keys::Up, false);
        break;
      default:
        break;
    }
  } else if (ev.Key == letter('r') && ctrl(ev)) {
    take = !picker_.open;
  }
  if (!take) return false;
  // Must come before the composing_ check below, which would hand Enter to the area and break the
  // line. Here it is swallowed: taken but not queued.
  if (enter && (composing_ || guard_.ShouldIgnoreEnter({13, composing_}))) return true;
  if (composing_) return false;
  keys_.push_back(ev);
  return true;
}

// Routes each key by the state at this moment, which an earlier key in the same batch may have
// changed: picker first, then Ctrl+R, the menu, and last send, interrupt or walk.
void Composer::applyKeys() {
  auto queued = std::move(keys_);
  keys_.clear();
  for (const auto& ev : queued) {
    if (picker_.open && picker_.options) {
      pickerKey(ev);
      continue;
    }
    if (ev.Key == letter('r') && ctrl(ev)) {
      openHistorySearch();
      continue;
    }
    if (menuOpen_ && !menu_.empty()) {
      int n = int(menu_.size());
      if (ev.Key == keys::Enter || ev.Key == keys::Tab) {
        // The menu may have shrunk since activeIdx_ was set, hence the clamp.
        accept(menu_[size_t(std::clamp(activeIdx_, 0, n - 1))]);
        continue;
      }
      if (ev.Key == keys::Escape) {
        dismissed_ = trigKey_;
        menuOpen_ = false;
        continue;
      }
      if (ev.Key == keys::Up || ev.Key == keys::Down) {
        // Wraps both ways. The extra + n is needed because % keeps the sign: Up from 0 of 3 gives
        // -1, then 2.
        activeIdx_ = ((activeIdx_ + (ev.Key == keys::Up ? -1 : 1)) % n + n) % n;
        continue;
      }
    }
    if (ev.Key == keys::Enter) {
      doSubmit(SendNow && ctrl(ev));
    } else if (ev.Key == keys::Escape) {
      if (opts_.Interrupt) opts_.Interrupt();
    } else if (ev.Key == keys::Up || ev.Key == keys::Down) {
      stepSentHistory(ev.Key == keys::Up, true);
    }
  }
}

// Recent lists oldest first and walkIndex_ points into it, -1 meaning no walk. With apply false
// nothing changes; the result says whether a step is possible.
bool Composer::stepSentHistory(bool up, bool apply) {
  if (!draft_.empty() && draft_ != walkShown_) return false;
  auto list = opts_.History->Recent(key_);
  int n = int(list.size());
  int target;
  if (up) {
    if (walkIndex_ < 0) {
      target = n - 1;
    } else {
      // The list is read anew each step and may be shorter now: index 5 with 3 entries goes to 2.
      target = std::min(walkIndex_, n) - 1;
    }
    if (target < 0) return false;
  } else {
    if (walkIndex_ < 0) return false;
    // Down from the newest entry gives -1, which empties the draft and ends the walk.
    target = walkIndex_ + 1 < n ? walkIndex_ + 1 : -1;
  }
  if (!apply) return true;
  std::string text = target < 0 ? "" : list[size_t(target)];
  setDraft(text);
  walkIndex_ = target;
  walkShown_ = target < 0 ? "" : text;
  caretToEnd();
  return true;
}

// The history search.

void Composer::openHistorySearch() {
  historySearch hs;
  hs.list = std::make_shared<ui::ListState>();
  hs.list->FollowEnd = true;
  hs_ = std::move(hs);
  menuOpen_ = false;
}

const std::vector<std::string>& Composer::searchMatches() {
  static const std::vector<std::string> none;
  if (!hs_) return none;
  // fetched makes the first lookup happen even when the query still equals searched.
  if (!hs_->fetched || hs_->query != hs_->searched) {
    hs_->matches = opts_.History->Search(key_, hs_->query);
    hs_->searched = hs_->query;
    hs_->fetched = true;
  }
  return hs_->matches;
}

// Returns what searchMatches last fetched, without searching, so it can trail a query just set.
std::vector<std::string> Composer::HistoryMatches() const {
  if (!hs_) return {};
  return hs_->matches;
}

int Composer::HistoryIndex() const {
  if (!hs_ || hs_->matches.empty()) return 0;
  return std::clamp(hs_->index, 0, int(hs_->matches.size()) - 1);
}

void Composer::setSearchQuery(std::string q) {
  if (!hs_ || q == hs_->query) return;
  hs_->query = std::move(q);
  hs_->index = 0;
}

bool Composer::takeSearchKey(const ui::InputEvent& ev) {
  if (!hs_ || ev.Kind != ui::InputKeyDown || hs_->composing) return false;
  bool take = false;
  if (ev.Mods == 0) {
    take = ev.Key == keys::Enter || ev.Key == keys::Escape || ev.Key == keys::Tab || ev.Key == keys::Up ||
           ev.Key == keys::Down;
  } else if (ctrl(ev)) {
    for (char ch : {'r', 'p', 's', 'n', 'g'})
      if (ev.Key == letter(ch)) take = true;
  }
  if (take) hs_->keys.push_back(ev);
  return take;
}

bool Composer::applySearchKeys() {
  if (!hs_) return false;
  auto queued = std::move(hs_->keys);
  hs_->keys.clear();
  for (const auto& ev : queued) {
    const auto& m = searchMatches();
    // Stays at 0 for an empty list, since clamp needs its upper bound not below the lower.
    int last = std::max(0, int(m.size()) - 1);
    int idx = std::clamp(hs_->index, 0, last);
    // takeSearchKey queues only plain keys and exact Ctrl chords, so any modifier here means Ctrl.
    bool c = ev.Mods != 0;
    if ((!c && ev.Key == keys::Up) || (c && (ev.Key == letter('r') || ev.Key == letter('p')))) {
      hs_->index = std::min(idx + 1, last);
    } else if ((!c && ev.Key == keys::Down) || (c && (ev.Key == letter('s') || ev.Key == letter('n')))) {
      hs_->index = std::max(idx - 1, 0);
    } else if (!c && (ev.Key == keys::Enter || ev.Key == keys::Tab)) {
      if (m.empty())
        closeHistorySearch("", false);
      else
        closeHistorySearch(m[size_t(idx)], true);
      // Stop here: m belonged to the search just retired, and keys left in the batch are dropped.
      return true;
    } else if ((!c && ev.Key == keys::Escape) || (c && ev.Key == letter('g'))) {
      closeHistorySearch("", false);
      return true;
    }
  }
  return false;
}

void Composer::retireHistorySearch() {
  if (hs_) hsClosed_ = std::move(hs_);
  hs_.reset();
}

void Composer::closeHistorySearch(const std::string& text, bool apply) {
  // text may refer into hs_->matches. Moving the state to hsClosed_ instead of destroying it keeps
  // that string alive for setDraft.
  retireHistorySearch();
  if (apply) {
    walkIndex_ = -1;
    walkShown_.clear();
    setDraft(text);
    caretToEnd();
  }
  inputFocus_ = 3;
}

}  // namespace nadro::screens::composer
