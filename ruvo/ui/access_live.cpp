// Live regions: after each accessibility tree is built it is compared with
// the one before, and what a screen reader should speak is added to it:
// new entries of logs, new alerts and changed status texts.
#include "ruvo/ui/access_live.h"

#include <algorithm>

#include "ruvo/ui/internal.h"

namespace ruvo::ui {

namespace {

inline constexpr platform::AccessRole roleStatus = 20, roleLog = 45, roleAlert = 47;

bool live(platform::AccessRole r) { return r == roleStatus || r == roleLog || r == roleAlert; }

// The record's parent index when it is a valid earlier record, else -1.
int64_t parentOf(const platform::AccessNodes& nodes, size_t i) {
  int64_t p = nodes[i].Parent;
  return p >= 0 && size_t(p) < i ? p : -1;
}

// The ids of the last tree's log records are kept as an open-addressed
// table: a power-of-two number of slots, 0 for an empty slot (an id of 0
// sits in the last slot past the table). Element ids are hashes, so their
// low bits place them evenly; one probe mostly finds an id or its absence.
size_t slotOf(uint64_t id, size_t mask) { return size_t((id ^ (id >> 29)) * 0xbf58476d1ce4e5b9ULL >> 32) & mask; }

bool holds(const std::vector<uint64_t>& table, uint64_t id) {
  if (table.empty()) return false;
  size_t mask = table.size() - 2;
  if (id == 0) return table.back() != 0;
  for (size_t i = slotOf(id, mask);; i = (i + 1) & mask) {
    if (table[i] == id) return true;
    if (table[i] == 0) return false;
  }
}

// Turns the list of ids into their table, through scratch (its storage is
// kept). An empty list stays empty.
void makeTable(std::vector<uint64_t>& ids, std::vector<int64_t>& scratch) {
  size_t n = ids.size();
  if (n == 0) return;
  size_t slots = 16;
  while (slots < 2 * n) slots *= 2;
  scratch.assign(slots + 1, 0);
  uint64_t* t = reinterpret_cast<uint64_t*>(scratch.data());
  size_t mask = slots - 1;
  for (uint64_t id : ids) {
    if (id == 0) {
      t[slots] = 1;
      continue;
    }
    size_t i = slotOf(id, mask);
    while (t[i] != 0 && t[i] != id) i = (i + 1) & mask;
    t[i] = id;
  }
  ids.assign(t, t + slots + 1);
}

}  // namespace

size_t subtreeEnd(const platform::AccessTree& tree, size_t i) {
  const auto& nodes = tree.Nodes;
  // In pre-order the subtree is contiguous: it ends at the first record
  // whose parent lies before i (a later branch), not merely outside it.
  size_t j = i + 1;
  while (j < nodes.size() && nodes[j].Parent >= int64_t(i) && nodes[j].Parent < int64_t(j)) j++;
  return j;
}

std::string liveText(const platform::AccessTree& tree, size_t i) {
  const auto& nodes = tree.Nodes;
  if (i >= nodes.size()) return "";
  size_t end = subtreeEnd(tree, i);
  std::string out;
  auto add = [&](const std::string& t) {
    if (t.empty()) return;
    if (!out.empty()) out += ' ';
    out += t;
  };
  for (size_t j = i; j < end;) {
    const platform::AccessNode& r = nodes[j];
    if (r.Role == 1) {
      // Static text speaks its name; its inline children are part of it.
      add(r.Label);
      j = subtreeEnd(tree, j);
      continue;
    }
    bool leaf = j + 1 >= end || nodes[j + 1].Parent != int64_t(j);
    if (leaf) add(r.Label);
    j++;
  }
  return out;
}

void engine::liveRegions(platform::AccessTree& tree, bool announce) {
  access.liveRuns++;
  auto& was = access.live;
  auto& now = access.spare;
  const auto& nodes = tree.Nodes;
  now.seen.clear();
  now.alerts.clear();
  now.statuses.clear();
  size_t n = nodes.size();
  // Each record's log region (-1 none) and whether an ancestor is live.
  std::vector<int64_t>& region = access.liveRegion;
  std::vector<char>& inLive = access.liveInside;
  region.assign(n, -1);
  inLive.assign(n, 0);
  auto wasSeen = [&](uint64_t id) { return holds(was.seen, id); };
  // One pass over the records (they are large): log entries, alerts and
  // statuses; texts spoken per log region in the order regions first got
  // text, then the statuses' texts.
  bool any = false;
  std::vector<std::pair<int64_t, std::string>> logTexts;
  std::vector<std::string> statusTexts;
  for (size_t j = 0; j < n; j++) {
    const platform::AccessNode& r = nodes[j];
    int64_t p = parentOf(nodes, j);
    if (p >= 0) inLive[j] = inLive[size_t(p)] || live(nodes[size_t(p)].Role);
    if (live(r.Role)) any = true;
    if (r.Role == roleLog)
      region[j] = int64_t(j);
    else if (r.Role != roleAlert && p >= 0)
      region[j] = region[size_t(p)];
    if (r.Role == roleAlert) {
      std::string t = liveText(tree, j);
      if (t.empty()) t = r.Label;
      if (!t.empty()) {
        if (announce && !was.alerts.count(t) && !now.alerts.count(t)) tree.Alerts.push_back(t);
        now.alerts.insert(std::move(t));
      }
    } else if (r.Role == roleStatus && !inLive[j]) {
      std::string t = liveText(tree, j);
      if (t.empty()) t = r.Label;
      auto old = was.statuses.find(r.ID);
      if (announce && old != was.statuses.end() && !t.empty() && t != old->second) statusTexts.push_back(t);
      now.statuses[r.ID] = std::move(t);
    }
    int64_t g = region[j];
    if (g < 0) continue;
    now.seen.push_back(r.ID);
    if (!announce || g == int64_t(j)) continue;
    // The top of a subtree newly added to a log that was already there.
    if (wasSeen(r.ID) || !wasSeen(nodes[size_t(g)].ID)) continue;
    if (p != g && !wasSeen(nodes[size_t(p)].ID)) continue;
    std::string t = liveText(tree, j);
    if (t.empty()) continue;
    auto at = std::find_if(logTexts.begin(), logTexts.end(), [&](const auto& e) { return e.first == g; });
    if (at == logTexts.end()) {
      logTexts.push_back({g, std::move(t)});
    } else {
      at->second += ' ';
      at->second += t;
    }
  }
  if (!any) {
    // Nothing live: everything remembered is forgotten, nothing spoken.
    was.seen.clear();
    was.alerts.clear();
    was.statuses.clear();
    return;
  }
  for (auto& [g, t] : logTexts) tree.Announcements.push_back(std::move(t));
  for (std::string& t : statusTexts) tree.Announcements.push_back(std::move(t));
  // The region scratch is done with: it serves the table.
  makeTable(now.seen, region);
  std::swap(was, now);
}

}  // namespace ruvo::ui
