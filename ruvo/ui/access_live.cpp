// Live regions: after each accessibility tree is built it is compared with
// the one before, and what a screen reader should speak is added to it:
// new entries of logs, new alerts and changed status texts.
#include "ruvo/ui/access_live.h"

#include <algorithm>
#include <cstring>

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

using idCounts = accessGroup::idCounts;
using liveMap = accessGroup::liveMap;
using liveRecord = accessGroup::liveRecord;
using takenRun = accessGroup::takenRun;

// Element ids are hashes, so their low bits place them evenly in the
// table; one probe mostly finds an id or its absence.
size_t slotOf(uint64_t id, size_t mask) { return size_t((id ^ (id >> 29)) * 0xbf58476d1ce4e5b9ULL >> 32) & mask; }

}  // namespace

namespace {

// Counts a nonzero id in a table with a free slot for it.
void put(idCounts& t, uint64_t id) {
  size_t mask = t.keys.size() - 1;
  size_t i = slotOf(id, mask);
  while (t.keys[i] != 0 && t.keys[i] != id) i = (i + 1) & mask;
  if (t.keys[i] == 0) {
    t.keys[i] = id;
    t.used++;
  }
  t.counts[i]++;
}

}  // namespace

bool idCounts::has(uint64_t id) const {
  if (id == 0) return zeros != 0;
  if (keys.empty()) return false;
  size_t mask = keys.size() - 1;
  for (size_t i = slotOf(id, mask);; i = (i + 1) & mask) {
    if (keys[i] == id) return true;
    if (keys[i] == 0) return false;
  }
}

void idCounts::add(uint64_t id) {
  if (id == 0) {
    zeros++;
    return;
  }
  if (2 * (used + 1) > keys.size()) {
    // Grown to twice the slots (at least 16), at most half full.
    std::vector<uint64_t> k(std::max<size_t>(16, 2 * keys.size()), 0);
    std::vector<uint32_t> c(k.size(), 0);
    size_t mask = k.size() - 1;
    for (size_t j = 0; j < keys.size(); j++) {
      if (keys[j] == 0) continue;
      size_t i = slotOf(keys[j], mask);
      while (k[i] != 0) i = (i + 1) & mask;
      k[i] = keys[j];
      c[i] = counts[j];
    }
    keys.swap(k);
    counts.swap(c);
  }
  put(*this, id);
}

void idCounts::remove(uint64_t id) {
  if (id == 0) {
    if (zeros) zeros--;
    return;
  }
  if (keys.empty()) return;
  size_t mask = keys.size() - 1;
  size_t i = slotOf(id, mask);
  while (keys[i] != id) {
    if (keys[i] == 0) return;
    i = (i + 1) & mask;
  }
  if (--counts[i] != 0) return;
  // The slot is emptied; the ids after it in its run move back over it when
  // their home slot does not lie between it and where they are.
  used--;
  for (size_t j = (i + 1) & mask; keys[j] != 0; j = (j + 1) & mask) {
    size_t home = slotOf(keys[j], mask);
    bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (between) continue;
    keys[i] = keys[j];
    counts[i] = counts[j];
    i = j;
  }
  keys[i] = 0;
  counts[i] = 0;
}

void idCounts::clear() {
  if (used != 0) {
    std::memset(keys.data(), 0, keys.size() * sizeof keys[0]);
    std::memset(counts.data(), 0, counts.size() * sizeof counts[0]);
  }
  used = 0;
  zeros = 0;
}

void idCounts::assign(const std::vector<uint64_t>& ids) {
  size_t slots = 16;
  while (slots < 2 * ids.size() + 2) slots *= 2;
  if (keys.size() != slots) {
    keys.assign(slots, 0);
    counts.assign(slots, 0);
    used = 0;
  }
  clear();
  for (uint64_t id : ids)
    if (id == 0)
      zeros++;
    else
      put(*this, id);
}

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

namespace {

std::string spokenText(const platform::AccessTree& tree, size_t j) {
  std::string t = liveText(tree, j);
  if (t.empty()) t = tree.Nodes[j].Label;
  return t;
}

// Evaluates the live regions of tree against what the last evaluation
// remembered (a.live), and keeps the tree as live regions read it
// (a.liveWas). With taken, the records of its runs are read from the last
// evaluated tree, whose map a.liveWas is: they are the same records, and
// lie in the same kind of place (inside a log or not, inside a live region
// or not) when their parents do, so none of them is new to a log and their
// spoken texts stand. False, with nothing remembered changed, when a run's
// parent lies in another kind of place or the runs do not fit the trees.
bool evaluate(accessGroup& a, platform::AccessTree& tree, bool announce, const std::vector<takenRun>* taken) {
  using A = accessGroup;
  const auto& nodes = tree.Nodes;
  size_t n = nodes.size();
  liveMap& was = a.liveWas;
  liveMap& now = a.liveNow;
  auto& mem = a.live;
  now.ids.resize(n);
  now.place.resize(n);
  now.records.clear();
  std::vector<int64_t>& region = a.liveRegion;
  region.resize(n);
  auto wasSeen = [&](uint64_t id) { return mem.seen.has(id); };
  // Ids coming into logs and leaving them; texts spoken per log region in
  // the order regions first got text.
  std::vector<uint64_t> added, gone;
  std::vector<std::pair<int64_t, std::string>> logTexts;
  size_t oldN = was.ids.size(), runs = taken ? taken->size() : 0;
  size_t ti = 0, oldAt = 0, oldRec = 0;
  // The records read since the last run taken; the log region of an
  // earlier record x that lies in one: read from region when x was read
  // since, else found up its parents.
  size_t readFrom = 0;
  auto regionOf = [&](int64_t x) -> int64_t {
    while (x >= 0) {
      if (size_t(x) >= readFrom) return region[size_t(x)];
      if (nodes[size_t(x)].Role == roleLog) return x;
      x = parentOf(nodes, size_t(x));
    }
    return -1;
  };
  auto leave = [&](size_t to) {
    for (size_t i = oldAt; i < to; i++)
      if (was.place[i] & A::liveInLog) gone.push_back(was.ids[i]);
  };
  for (size_t j = 0; j < n;) {
    if (ti < runs && size_t((*taken)[ti].at) == j) {
      const takenRun& t = (*taken)[ti++];
      size_t from = size_t(t.from), k = size_t(t.count);
      int64_t np = t.parent;
      if (t.from < int64_t(oldAt) || k == 0 || from + k > oldN || j + k > n || np >= int64_t(j)) return false;
      uint8_t pp = np >= 0 ? now.place[size_t(np)] : 0, first = was.place[from];
      if (bool(pp & A::liveKidsInside) != bool(first & A::liveInside) ||
          bool(pp & A::liveInLog) != bool(first & A::liveParentInLog))
        return false;
      leave(from);
      oldAt = from + k;
      std::memcpy(now.ids.data() + j, was.ids.data() + from, k * sizeof(uint64_t));
      std::memcpy(now.place.data() + j, was.place.data() + from, k);
      int64_t delta = int64_t(j) - int64_t(from);
      while (oldRec < was.records.size() && size_t(was.records[oldRec].at) < from) oldRec++;
      for (; oldRec < was.records.size() && size_t(was.records[oldRec].at) < from + k; oldRec++) {
        liveRecord& lr = was.records[oldRec];
        lr.at += delta;
        now.records.push_back(std::move(lr));
      }
      j += k;
      readFrom = j;
      continue;
    }
    const platform::AccessNode& r = nodes[j];
    int64_t p = parentOf(nodes, j);
    uint8_t pp = p >= 0 ? now.place[size_t(p)] : 0;
    bool in = pp & A::liveKidsInside;
    int64_t g = r.Role == roleLog ? int64_t(j) : r.Role != roleAlert && (pp & A::liveInLog) ? regionOf(p) : -1;
    now.ids[j] = r.ID;
    now.place[j] = uint8_t((in ? A::liveInside : 0) | (in || live(r.Role) ? A::liveKidsInside : 0) |
                           (g >= 0 ? A::liveInLog : 0) | (pp & A::liveInLog ? A::liveParentInLog : 0));
    region[j] = g;
    if (live(r.Role)) {
      liveRecord lr{int64_t(j), r.Role, in, {}};
      if (r.Role == roleAlert || (r.Role == roleStatus && !in)) lr.text = spokenText(tree, j);
      now.records.push_back(std::move(lr));
    }
    j++;
    if (g < 0) continue;
    added.push_back(r.ID);
    if (!announce || g == int64_t(j - 1)) continue;
    // The top of a subtree newly added to a log that was already there.
    if (wasSeen(r.ID) || !wasSeen(nodes[size_t(g)].ID)) continue;
    if (p != g && !wasSeen(nodes[size_t(p)].ID)) continue;
    std::string t = liveText(tree, j - 1);
    if (t.empty()) continue;
    auto at = std::find_if(logTexts.begin(), logTexts.end(), [&](const auto& e) { return e.first == g; });
    if (at == logTexts.end()) {
      logTexts.push_back({g, std::move(t)});
    } else {
      at->second += ' ';
      at->second += t;
    }
  }
  if (ti != runs) return false;
  if (taken) leave(oldN);
  // The tree just read is the one the next update is read against.
  std::swap(was, now);
  if (was.records.empty()) {
    // Nothing live: everything remembered is forgotten, nothing spoken.
    mem.seen.clear();
    mem.alerts.clear();
    mem.statuses.clear();
    return true;
  }
  // Alerts and statuses in tree order.
  auto& next = a.spare;
  next.alerts.clear();
  next.statuses.clear();
  std::vector<std::string> statusTexts;
  for (const liveRecord& lr : was.records) {
    const std::string& t = lr.text;
    if (lr.role == roleAlert) {
      if (t.empty()) continue;
      if (announce && !mem.alerts.count(t) && !next.alerts.count(t)) tree.Alerts.push_back(t);
      next.alerts.insert(t);
    } else if (lr.role == roleStatus && !lr.inside) {
      uint64_t id = was.ids[size_t(lr.at)];
      auto old = mem.statuses.find(id);
      if (announce && old != mem.statuses.end() && !t.empty() && t != old->second) statusTexts.push_back(t);
      next.statuses[id] = t;
    }
  }
  for (auto& [g, t] : logTexts) tree.Announcements.push_back(std::move(t));
  for (std::string& t : statusTexts) tree.Announcements.push_back(std::move(t));
  if (!taken) {
    mem.seen.assign(added);
  } else {
    for (uint64_t id : gone) mem.seen.remove(id);
    for (uint64_t id : added) mem.seen.add(id);
  }
  std::swap(mem.alerts, next.alerts);
  std::swap(mem.statuses, next.statuses);
  return true;
}

}  // namespace

void engine::liveRegions(platform::AccessTree& tree, bool announce) {
  access.liveRuns++;
  evaluate(access, tree, announce, nullptr);
}

void engine::liveRegionsUpdated(bool announce) {
  access.liveRuns++;
  if (!evaluate(access, access.tree, announce, &access.taken)) evaluate(access, access.tree, announce, nullptr);
}

}  // namespace ruvo::ui
