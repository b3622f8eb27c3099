// Find in the chat: a floating bar at the top right, case-insensitive hits
// over every row's selectable text (also rows not built), painted by the
// selection controller, stepped through with wrap-around and brought into
// view over a few frames.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/utf/utf.h"

#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/tip.h"
#include "internal/screens/chat/chat.h"
#include "internal/theme/theme.h"

namespace nadro::chat {

namespace ui = ruvo::ui;
namespace platform = ruvo::platform;
using ui::Color;
using ui::Context;
using ui::Element;

namespace {
constexpr platform::Key kKeyF = platform::keys::A + 5, kKeyG = platform::keys::A + 6;
// Frames in which a hit is brought into view, and frames between steps.
constexpr int kRevealFrames = 30, kSettleFrames = 2;
// Levels of occurrences a row keeps for the queries typed on the way.
constexpr size_t kFindLevels = 8;

// Every occurrence of q in fold, overlapping ones too, with code-point
// offsets (ASCII counted eight bytes at a time; a bad byte counts as one).
// Up to eight bytes of s from i, as a little-endian word.
uint64_t headAt(std::string_view s, size_t i) {
  uint64_t w = 0;
  std::memcpy(&w, s.data() + i, std::min<size_t>(8, s.size() - i));
  return w;
}

// The first occurrence of q in fold at or after from, or npos. The text is
// searched in windows that start small and double while nothing is found:
// a checking build's memmem reads the whole range it is given, so one call
// over the rest of a long text per hit would make many hits quadratic.
size_t nextOccurrence(std::string_view fold, size_t from, std::string_view q) {
  for (size_t window = 16 * 1024; from < fold.size(); from += window, window *= 2) {
    const size_t len = std::min(fold.size() - from, window + q.size() - 1);
    if (const void* found = memmem(fold.data() + from, len, q.data(), q.size()))
      return size_t(static_cast<const char*>(found) - fold.data());
    if (len == fold.size() - from) break;
  }
  return std::string_view::npos;
}

void occurrences(std::string_view fold, std::string_view q, findLevel& out) {
  out.at.clear();
  out.cp.clear();
  out.head.clear();
  size_t at = 0;
  int cp = 0;
  for (size_t from = 0; from < fold.size();) {
    const size_t m = nextOccurrence(fold, from, q);
    if (m == std::string_view::npos) break;
    while (at < m) {
      uint64_t w;
      if (m - at >= 8 && (std::memcpy(&w, fold.data() + at, 8), (w & 0x8080808080808080ull) == 0)) {
        at += 8;
        cp += 8;
        continue;
      }
      at += static_cast<unsigned char>(fold[at]) < 0x80 ? 1 : size_t(base::utf::DecodeRune(fold, at).size);
      cp++;
    }
    out.at.push_back(uint32_t(m));
    out.cp.push_back(cp);
    out.head.push_back(headAt(fold, m));
    from = m + 1;
  }
}

// The occurrences of q, a longer form of from's query: those of from that
// q still matches.
void narrow(std::string_view fold, std::string_view q, const findLevel& from, findLevel& out) {
  out.at.clear();
  out.cp.clear();
  out.head.clear();
  // A query of up to eight bytes (none of them zero, as folded text has
  // none) is matched against the kept bytes; a zero past the text's end
  // never matches one of its bytes.
  const bool short8 = q.size() <= 8 && q.find('\0') == std::string_view::npos;
  const uint64_t want = short8 ? headAt(q, 0) : 0;
  const uint64_t mask = q.size() >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * q.size())) - 1;
  for (size_t k = 0; k < from.at.size(); ++k) {
    const size_t m = from.at[k];
    const bool hit = short8 ? (from.head[k] & mask) == want
                            : m + q.size() <= fold.size() && std::memcmp(fold.data() + m, q.data(), q.size()) == 0;
    if (hit) {
      out.at.push_back(from.at[k]);
      out.cp.push_back(from.cp[k]);
      out.head.push_back(from.head[k]);
    }
  }
}

// The hits of a level of q: non-overlapping, leftmost first, as a search
// from the start of the text finds them.
std::vector<selection::Range> hitsOf(const findLevel& l, const std::string& q) {
  const int len = int(base::utf::RuneCount(q));
  std::vector<selection::Range> hits;
  size_t end = 0;
  for (size_t k = 0; k < l.at.size(); ++k) {
    if (l.at[k] < end && !hits.empty()) continue;
    hits.push_back({l.cp[k], l.cp[k] + len});
    end = l.at[k] + q.size();
  }
  return hits;
}

struct searched {
  std::vector<findLevelPtr> chain;
  std::vector<selection::Range> hits;
  // The whole text was read.
  bool scanned = false;
};

// The hits of q in fold and the chain of levels ending with q's: the
// longest kept level that q equals or extends is narrowed, else the text
// is searched anew.
searched search(std::string_view fold, std::vector<findLevelPtr> chain, const std::string& q) {
  searched out;
  size_t keep = 0;
  for (size_t k = chain.size(); k > 0; --k)
    if (q.size() >= chain[k - 1]->query.size() && q.compare(0, chain[k - 1]->query.size(), chain[k - 1]->query) == 0) {
      keep = k;
      break;
    }
  chain.resize(keep);
  if (keep == 0 || chain.back()->query != q) {
    auto next = std::make_shared<findLevel>();
    next->query = q;
    if (keep == 0) {
      occurrences(fold, q, *next);
      out.scanned = true;
    } else {
      narrow(fold, q, *chain.back(), *next);
    }
    if (chain.size() == kFindLevels) chain.erase(chain.begin());
    chain.push_back(std::move(next));
  }
  out.hits = hitsOf(*chain.back(), q);
  out.chain = std::move(chain);
  return out;
}
}  // namespace

bool Chat::searchRow(const std::string& id, rowFind& rf, const std::string& q) {
  if (rf.query == q) return true;
  if (!runner_ || rf.t->rt.Text.size() < kFindAside) {
    const bool whole = rf.t->rt.Text.size() >= kFindAside;
    if (!rf.fold) {
      rf.fold = std::make_shared<const std::string>(selection::Fold(rf.t->rt.Text));
      findFolds_ += whole;
    }
    searched s = search(*rf.fold, std::move(rf.chain), q);
    findScans_ += whole && s.scanned;
    rf.chain = std::move(s.chain);
    rf.hits = std::make_shared<const std::vector<selection::Range>>(std::move(s.hits));
    rf.paint.reset();
    rf.query = q;
    return true;
  }
  // A long row: one background job at a time; the search of a query typed
  // meanwhile starts once it lands.
  if (rf.job) return false;
  struct result {
    std::shared_ptr<const std::string> fold;
    std::vector<findLevelPtr> chain;
    findRanges hits;
    std::vector<selection::Range> paint;
  };
  const uint64_t job = rf.job = ++find_.jobs;
  rf.task = runner_->Start(
      [t = rf.t, fold = rf.fold, chain = rf.chain, q](const base::Context& ctx) {
        result r;
        r.fold = fold ? fold : std::make_shared<const std::string>(selection::Fold(t->rt.Text));
        if (ctx.Done()) return r;
        searched s = search(*r.fold, chain, q);
        r.chain = std::move(s.chain);
        r.hits = std::make_shared<const std::vector<selection::Range>>(s.hits);
        r.paint = std::move(s.hits);
        return r;
      },
      [this, id, job, q](result r) {
        auto it = find_.rows.find(id);
        if (it == find_.rows.end() || it->second.job != job) return;
        rowFind& cur = it->second;
        cur.job = 0;
        cur.task = {};
        cur.fold = std::move(r.fold);
        if (!r.hits) return;
        cur.chain = std::move(r.chain);
        // Hits of a query since left keep the row's hits of the one before.
        if (q == selection::Fold(find_.query)) {
          cur.query = q;
          cur.hits = std::move(r.hits);
          cur.paint = std::move(r.paint);
        }
        find_.again = true;
        svc_.Invalidate();
      });
  return false;
}

void Chat::OpenFind() {
  if (!sel_) return;
  if (!find_.open) {
    find_.open = true;
    find_.ran = false;
    find_.reveal = kRevealFrames;
  }
  find_.focus = 2;
  svc_.Invalidate();
}

void Chat::CloseFind() {
  if (!find_.open) return;
  find_.open = false;
  find_.reveal = 0;
  find_.steps = 0;
  find_.stepsWait = false;
  if (sel_) {
    sel_->ct.Found.clear();
    sel_->ct.Current = {};
  }
  find_.painted.clear();
}

std::pair<std::vector<selection::Hit>, int> Chat::FindHits() const {
  std::vector<selection::Hit> out;
  out.reserve(find_.count);
  for (const findRow& f : find_.found)
    for (const selection::Range& r : *f.hits) out.push_back({f.key, r});
  return {out, find_.cur};
}

findHit Chat::hitAt(int i) const {
  const size_t at = static_cast<size_t>(i);
  auto it = std::upper_bound(find_.found.begin(), find_.found.end(), at,
                             [](size_t v, const findRow& f) { return v < f.before; });
  --it;
  return {it->row, {it->key, (*it->hits)[at - it->before]}};
}

void Chat::FindNext(bool backwards) {
  if (!sel_) return;
  const int n = static_cast<int>(find_.count);
  if (n > 0) {
    find_.cur = backwards ? (find_.cur + n - 1) % n : (find_.cur + 1) % n;
    find_.reveal = kRevealFrames;
    find_.settle = 0;
    sel_->ct.Current = hitAt(find_.cur).hit;
  }
  svc_.Invalidate();
}

void Chat::stepFind(bool backwards) {
  find_.steps += backwards ? -1 : 1;
  find_.stepsWait = true;
  svc_.Invalidate();
}

void Chat::findShortcuts(Context& c) {
  if (!sel_) return;
  if (c.Shortcut(platform::ModCommand, kKeyF)) OpenFind();
  if (!find_.open) return;
  if (c.Shortcut(platform::ModCommand, kKeyG)) stepFind(false);
  if (c.Shortcut(platform::ModCommand | platform::ModShift, kKeyG)) stepFind(true);
}

void Chat::updateFind() {
  if (!find_.open || !sel_) return;
  searchFind();
  // Steps wait for every row's hits.
  if (find_.partial) return;
  // The keys' steps, once the pass that took the letters typed before them
  // has run.
  if (find_.stepsWait) {
    find_.stepsWait = false;
    svc_.Invalidate();
    return;
  }
  for (; find_.steps > 0; --find_.steps) FindNext(false);
  for (; find_.steps < 0; ++find_.steps) FindNext(true);
}

void Chat::searchFind() {
  derive();
  if (find_.ran && !find_.again && find_.ranGen == findGen_ && find_.ranQuery == find_.query) return;
  const bool fresh = !find_.ran || find_.query != find_.ranQuery || find_.partialFresh;
  // While hits were missing there was no current hit: the one before stays
  // the place to go on from.
  bool hadCur = find_.partial ? find_.partialHad : find_.cur >= 0 && static_cast<size_t>(find_.cur) < find_.count;
  selection::Hit was = find_.partial ? find_.partialWas : hadCur ? hitAt(find_.cur).hit : selection::Hit{};
  find_.ran = true;
  find_.again = false;
  find_.ranGen = findGen_;
  find_.ranQuery = find_.query;
  find_.found.clear();
  find_.count = 0;

  if (!find_.orderOK || find_.orderGen != findGen_) {
    find_.order.clear();
    for (size_t i = 0; i < items_.size(); ++i) {
      rowTextPtr t = rowText(items_[i]);
      if (t->rt.Text.empty()) continue;
      rowFind& rf = find_.rows[items_[i].MessageID()];
      if (rf.t != t) {
        rf.task.Cancel();
        rf = rowFind{};
        rf.t = t;
        rf.fold = t->fold;
      }
      find_.order.emplace_back(static_cast<int>(i), &rf);
    }
    std::erase_if(find_.rows, [&](auto& kv) {
      if (rowOf_.count(kv.first)) return false;
      kv.second.task.Cancel();
      return true;
    });
    find_.orderGen = findGen_;
    find_.orderOK = true;
  }
  const std::string q = selection::Fold(find_.query);
  bool pending = false;
  if (!q.empty()) {
    for (auto [i, rf] : find_.order) {
      const std::string& key = items_[static_cast<size_t>(i)].MessageID();
      // A row whose hits are not in yet shows none (never another query's).
      if (!searchRow(key, *rf, q)) {
        pending = true;
        continue;
      }
      if (rf->hits->empty()) continue;
      find_.found.push_back({i, key, rf->hits, find_.count});
      find_.count += rf->hits->size();
    }
  }
  paintFound();

  find_.partial = pending;
  find_.partialFresh = pending && fresh;
  if (pending) {
    find_.partialHad = hadCur;
    find_.partialWas = std::move(was);
    find_.cur = -1;
  } else {
    find_.cur = pickHit(was.Row, was.R, hadCur, fresh);
    if (fresh) {
      find_.reveal = kRevealFrames;
      find_.settle = 0;
    }
  }
  sel_->ct.Current = find_.cur >= 0 ? hitAt(find_.cur).hit : selection::Hit{};
}

void Chat::paintFound() {
  auto& paint = sel_->ct.Found;
  std::unordered_map<std::string, findRanges> painted;
  painted.reserve(find_.found.size());
  for (const findRow& f : find_.found) {
    auto was = find_.painted.find(f.key);
    if (was == find_.painted.end() || was->second != f.hits) {
      rowFind& rf = find_.rows[f.key];
      if (rf.paint && rf.hits == f.hits)
        paint[f.key] = std::move(*rf.paint);
      else
        paint[f.key] = *f.hits;
      rf.paint.reset();
    }
    painted.emplace(f.key, f.hits);
  }
  for (const auto& [key, _] : find_.painted)
    if (!painted.count(key)) paint.erase(key);
  find_.painted = std::move(painted);
}

int Chat::pickHit(const std::string& row, selection::Range r, bool hadCur, bool fresh) {
  if (find_.count == 0) return -1;
  int startRow = 0, startOff = 0;
  if (fresh || !hadCur) {
    auto [first, last] = list_->Visible();
    startRow = last >= first ? static_cast<int>(std::max<int64_t>(first, 0)) : 0;
  } else if (auto at = rowOf_.find(row); at != rowOf_.end()) {
    startRow = at->second;
    startOff = r.A;
  }
  for (const findRow& f : find_.found) {
    if (f.row > startRow) return static_cast<int>(f.before);
    if (f.row < startRow) continue;
    auto h = std::lower_bound(f.hits->begin(), f.hits->end(), startOff,
                              [](const selection::Range& x, int off) { return x.A < off; });
    if (h != f.hits->end()) return static_cast<int>(f.before + static_cast<size_t>(h - f.hits->begin()));
  }
  return static_cast<int>(find_.count) - 1;
}

void Chat::revealFind(Context& c) {
  if (!find_.open || find_.reveal <= 0 || !sel_ || find_.cur < 0 ||
      static_cast<size_t>(find_.cur) >= find_.count) {
    find_.reveal = 0;
    return;
  }
  --find_.reveal;
  c.AnimationFrame();
  if (find_.settle > 0) {
    --find_.settle;
    return;
  }
  find_.settle = kSettleFrames;
  const findHit h = hitAt(find_.cur);
  if (std::optional<ui::Rect> at = sel_->ct.FoundAt()) {
    const float top = topInset() + listRect_.Y + 40;
    const float bottom = listRect_.Y + listRect_.H - BottomInset();
    if (at->Y >= top && at->Y + at->H <= bottom) {
      find_.reveal = 0;
      return;
    }
    const float h = listRect_.H > 0 ? listRect_.H : 600;
    float d = (at->Y + at->H / 2) - (top + bottom) / 2;
    // A hit in a long block may lie thousands of screens away: the block's
    // pieces give its place, so the view goes there at once, and comes
    // closer as the pieces there are laid out.
    if (!sel_->ct.FoundInLong()) d = std::clamp(d, -1.5f * h, 1.5f * h);
    ui::ScrollState& s = scroll_;
    s.Y = std::max(0.0f, s.Y + d);
    if (s.MaxY > 0) s.Y = std::min(s.Y, s.MaxY);
    stopGlide();
    return;
  }
  // The row holding the hit was laid out: its piece is painted next frame.
  if (tops_.count(h.hit.Row)) return;
  stopGlide();
  scrollListTo(h.row);
}

void Chat::findBar(Context& c) {
  const theme::Theme& t = theme::Of(c);
  const float top = std::max(8.0f, topInset() - 16);
  c.Key("find");
  ui::Row(c)
      .Absolute()
      .Top(top)
      .Right(16)
      .Height(32)
      .Gap(4)
      .AlignItems(ui::AlignCenter)
      .Padding({0, 4, 0, 10})
      .Radius({8})
      .Border(1, t.Ink.Alpha(0.08f))
      .Material(std::make_shared<kit::Frosted>(24, t.BgCard.Alpha(0.85f)))
      .Shadow(0, 8, 28, 0, Color(0, 0, 0, 41))
      .Children([&] {
        kit::Icon(c, icons::Magnifier, 12, t.InkDim).Shrink(0);
        const std::string label = i18n::T("desktopFind.placeholder");
        Element field = ui::TextInputBase(c, &find_.query)
                            .Width(180)
                            .FontSize(12)
                            .TextColor(t.Ink)
                            .Placeholder(label)
                            .Label(label)
                            .HandleInput([this](const ui::InputEvent& ev) {
                              if (ev.Kind != ui::InputKeyDown) return false;
                              if (ev.Key == platform::keys::Enter &&
                                  (ev.Mods == 0 || ev.Mods == platform::ModShift)) {
                                stepFind(ev.Mods == platform::ModShift);
                                return true;
                              }
                              if (ev.Key == platform::keys::Escape && ev.Mods == 0) {
                                CloseFind();
                                svc_.Invalidate();
                                return true;
                              }
                              return false;
                            });
        if (find_.focus > 0) {
          --find_.focus;
          field.Focus();
          c.AnimationFrame();
        }
        const bool none = find_.count == 0;
        if (!find_.query.empty() && find_.query == find_.ranQuery && !find_.partial) {
          std::string count = std::to_string(find_.cur + 1) + "/" + std::to_string(find_.count);
          kit::Mono(c, count, 11, none ? t.Danger : t.InkDim).MinWidth(36).SingleLine().Shrink(0);
        }
        auto step = [&](const char* key, const char* chip, const icons::Icon& icon, bool backwards) {
          Element b = ui::ButtonBase(c)
                          .Size(24, 24)
                          .Shrink(0)
                          .Center()
                          .Radius({6})
                          .Label(i18n::T(key))
                          .Cursor(ui::Cursor::PointingHand);
          kit::TooltipKeys(c, b, i18n::T(key), {chip});
          const bool hot = !none && b.Hovered();
          if (hot) b.Background(t.Ink.Alpha(0.06f));
          b.Children([&] { kit::Icon(c, icon, 12, hot ? t.Ink : t.InkDim); });
          if (b.Clicked()) FindNext(backwards);
        };
        step("desktopFind.previous", "Shift+Enter", icons::ChevronUp, true);
        step("desktopFind.next", "Enter", icons::ChevronDown, false);
        if (kit::GhostButton(c, i18n::T("desktopFind.close"), icons::Cross, 12)) {
          CloseFind();
          c.Invalidate();
        }
      });
}

}  // namespace nadro::chat
