/*
 * Keeps three things in step: the stack, the index and the places recorded per index. Each change
 * settles the stack and at_ first and then calls RecordNav.
 */
#include "internal/app/history.h"

namespace nadro::app {

void History::push(const Location& loc) {
  if (!stack_.empty() && stack_[size_t(at_)] == loc) return;
  // Leaves entries 0 to at_: with three entries and at_ 0, one stays and the push makes two. While
  // empty, at_ is −1 and the new size is 0.
  stack_.resize(size_t(at_ + 1));
  stack_.push_back(loc);
  at_ = int64_t(stack_.size()) - 1;
  entries_ = logic::RecordNav(entries_, at_, loc.place, "PUSH");
}

void History::replace(const Location& loc) {
  if (stack_.empty()) return push(loc);
  stack_[size_t(at_)] = loc;
  entries_ = logic::RecordNav(entries_, at_, loc.place, "REPLACE");
}

bool History::canStep(int dir) const {
  if (stack_.empty()) return false;
  return logic::CanStep(entries_, at_, stack_[size_t(at_)].place, dir);
}

std::optional<Location> History::step(int dir) {
  if (!canStep(dir)) return std::nullopt;
  // CanStep found an entry at the new index, so it lies within the stack.
  at_ += dir;
  const Location& loc = stack_[size_t(at_)];
  entries_ = logic::RecordNav(entries_, at_, loc.place, dir < 0 ? "BACK" : "FORWARD");
  return loc;
}

}  // namespace nadro::app
