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
int64_t parentOf(const std::vector<platform::AccessNode>& nodes, size_t i) {
  int64_t p = nodes[i].Parent;
  return p >= 0 && size_t(p) < i ? p : -1;
}

// Whether the sorted ids hold id. Element ids are hashes, spread evenly
// over the 64-bit range, so guessing the place from the value finds it in a
// few probes where halving takes a dozen.
bool holds(const std::vector<uint64_t>& ids, uint64_t id) {
  size_t lo = 0, hi = ids.size();
  // Uneven ids fall back to halving after a few guesses.
  for (int guesses = 0; hi - lo > 16 && guesses < 8; guesses++) {
    uint64_t a = ids[lo], b = ids[hi - 1];
    if (id < a || id > b) return false;
    if (a == b) return id == a;
    // The estimated index, kept inside [lo, hi).
    size_t at = lo + size_t(double(id - a) / double(b - a) * double(hi - 1 - lo));
    at = std::min(std::max(at, lo), hi - 1);
    if (ids[at] == id) return true;
    if (ids[at] < id)
      lo = at + 1;
    else
      hi = at;
  }
  return std::binary_search(ids.begin() + std::ptrdiff_t(lo), ids.begin() + std::ptrdiff_t(hi), id);
}

// Sorts ids ascending by their bytes, least significant first, through
// scratch (its storage is kept): linear in the count, where comparison
// sorting of thousands of hashed ids dominated the pass.
void radixSort(std::vector<uint64_t>& ids, std::vector<int64_t>& scratch) {
  size_t n = ids.size();
  if (n < 64) {
    std::sort(ids.begin(), ids.end());
    return;
  }
  scratch.resize(n);
  uint64_t* from = ids.data();
  uint64_t* to = reinterpret_cast<uint64_t*>(scratch.data());
  for (int shift = 0; shift < 64; shift += 8) {
    size_t count[257] = {};
    for (size_t i = 0; i < n; i++) count[((from[i] >> shift) & 0xff) + 1]++;
    if (count[((from[0] >> shift) & 0xff) + 1] == n) continue;  // one value in this byte
    for (size_t b = 1; b < 257; b++) count[b] += count[b - 1];
    for (size_t i = 0; i < n; i++) to[count[(from[i] >> shift) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  if (from != ids.data()) std::copy(from, from + n, ids.data());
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
  // The region scratch is done with: it serves the sort.
  radixSort(now.seen, region);
  std::swap(was, now);
}

}  // namespace ruvo::ui
