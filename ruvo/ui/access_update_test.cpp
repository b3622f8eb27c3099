// The accessibility tree a window sends after each frame is updated from
// the last one; here it is compared, field by field, with the tree a
// second window builds anew every frame from the same view, and with the
// tree built anew for the caller, after scripted and random edits.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

namespace P = platform;

// One element of the model the view shows.
struct item {
  int64_t key = 0;
  Role role = RoleAuto;
  std::string label{}, text{};  // text: a text element (without children)
  bool hidden = false, disabled = false, accessHidden = false, focusable = false, absolute = false;
  bool scroll = false, readOnly = false;
  int8_t checked = 0;  // 0 unset, 1 off, 2 on
  float pad = 0, shift = 0;
  std::vector<item> kids{};
};

void build(Context& c, const item& it) {
  Element e = !it.text.empty() && it.kids.empty() ? Text(c, it.text) : it.scroll ? Scroll(c) : Column(c);
  e.Key(it.key);
  if (it.role != RoleAuto) e.Role(it.role);
  if (!it.label.empty()) e.Label(it.label);
  if (it.hidden) e.Hidden(true);
  if (it.disabled) e.Disabled(true);
  if (it.accessHidden) e.AccessHidden(true);
  if (it.focusable) e.Focusable();
  if (it.readOnly) e.ReadOnly(true);
  if (it.checked) e.Checked(it.checked == 2);
  if (it.pad != 0) e.PaddingY(it.pad);
  if (it.shift != 0) e.Translate(it.shift, it.shift / 2);
  if (it.absolute) e.Absolute().Top(it.pad).Left(it.shift);
  if (it.text.empty() || !it.kids.empty())
    e.Children([&] {
      for (const item& k : it.kids) build(c, k);
    });
}

std::string fields(const P::AccessNode& r) {
  std::ostringstream o;
  o << "id " << r.ID << " parent " << r.Parent << " role " << int(r.Role) << " label \"" << r.Label << "\" value \""
    << r.Value << "\" bounds " << r.Bounds.X << "," << r.Bounds.Y << "," << r.Bounds.W << "," << r.Bounds.H
    << " states 0x" << std::hex << r.States << std::dec << " actions " << int(r.Actions) << " pos " << r.PosInSet
    << "/" << r.SetSize << " desc \"" << r.Description << "\" level " << r.Level << " spans " << r.RowSpan << ","
    << r.ColSpan << " runs " << r.TextRuns.size();
  return o.str();
}

bool same(const P::AccessNode& a, const P::AccessNode& b) {
  auto bits = [](const P::RectF& r) { return std::array<double, 4>{r.X, r.Y, r.W, r.H}; };
  auto runs = [](const P::AccessTextRun& x, const P::AccessTextRun& y) {
    return x.Start == y.Start && x.End == y.End && x.Family == y.Family && x.Size == y.Size &&
           x.Weight == y.Weight && x.Italic == y.Italic && x.Underline == y.Underline &&
           x.Strikethrough == y.Strikethrough && x.Color == y.Color && x.Background == y.Background &&
           x.Link == y.Link && x.Heading == y.Heading;
  };
  return a.ID == b.ID && a.Parent == b.Parent && a.Role == b.Role && a.Label == b.Label && a.Value == b.Value &&
         std::memcmp(bits(a.Bounds).data(), bits(b.Bounds).data(), sizeof(double) * 4) == 0 && a.States == b.States &&
         a.Min == b.Min && a.Max == b.Max && a.Now == b.Now && a.Step == b.Step && a.SelStart == b.SelStart &&
         a.SelEnd == b.SelEnd && a.Placeholder == b.Placeholder && a.Description == b.Description &&
         a.KeyShortcuts == b.KeyShortcuts && a.Level == b.Level && a.Current == b.Current &&
         a.AutoComplete == b.AutoComplete && a.PosInSet == b.PosInSet && a.SetSize == b.SetSize &&
         a.RowCount == b.RowCount && a.ColCount == b.ColCount && a.RowIndex == b.RowIndex &&
         a.ColIndex == b.ColIndex && a.RowSpan == b.RowSpan && a.ColSpan == b.ColSpan && a.Actions == b.Actions &&
         a.RoleDescription == b.RoleDescription && a.Controls == b.Controls && a.DescribedBy == b.DescribedBy &&
         a.ErrorMessage == b.ErrorMessage && a.HasPopup == b.HasPopup && a.WebView == b.WebView &&
         std::equal(a.TextRuns.begin(), a.TextRuns.end(), b.TextRuns.begin(), b.TextRuns.end(), runs);
}

// Where two trees differ, or "" when they do not.
std::string diff(const P::AccessTree& got, const P::AccessTree& want) {
  std::ostringstream o;
  size_t n = std::min(got.Nodes.size(), want.Nodes.size());
  for (size_t i = 0; i < n; i++)
    if (!same(got.Nodes[i], want.Nodes[i])) {
      o << "record " << i << ":\n  got  " << fields(got.Nodes[i]) << "\n  want " << fields(want.Nodes[i]);
      return o.str();
    }
  if (got.Nodes.size() != want.Nodes.size()) o << got.Nodes.size() << " records, want " << want.Nodes.size();
  if (got.Focus != want.Focus) o << "focus " << got.Focus << ", want " << want.Focus;
  if (got.Selected != want.Selected) o << "selected \"" << got.Selected << "\", want \"" << want.Selected << "\"";
  return o.str();
}

// The ids a live-region table holds, each with its count, in order.
std::vector<std::pair<uint64_t, uint32_t>> seenIDs(const accessGroup::idCounts& t) {
  std::vector<std::pair<uint64_t, uint32_t>> out;
  for (size_t i = 0; i < t.keys.size(); i++)
    if (t.keys[i] != 0) out.push_back({t.keys[i], t.counts[i]});
  if (t.zeros) out.push_back({0, t.zeros});
  std::sort(out.begin(), out.end());
  return out;
}

// Two windows showing the same model: one updates its tree, the other
// builds it anew every frame.
struct pair {
  item model;
  Window updated{300, 200}, anew{300, 200};
  std::function<void(Context&)> view = [this](Context& c) {
    Column(c).Children([&] { build(c, model); });
  };

  pair() {
    anew.peer().noAccessCache(true);
    for (Window* w : {&updated, &anew}) {
      w->peer().accessibilityOn();
      w->frame(view);
    }
  }
  void frame() {
    for (Window* w : {&updated, &anew}) w->frame(view);
  }
  // The trees sent after the last frame, and what they spoke, agree; so does
  // a tree built anew for the caller.
  void check(const std::string& what) {
    ASSERT_TRUE(updated.host().access && anew.host().access) << what;
    const P::AccessTree& got = *updated.host().access;
    EXPECT_EQ(diff(got, *anew.host().access), "") << what;
    EXPECT_EQ(updated.host().told, anew.host().told) << what;
    EXPECT_EQ(updated.host().alerts, anew.host().alerts) << what;
    // What live regions remember for the next tree.
    const auto& ul = updated.rt().access.live;
    const auto& al = anew.rt().access.live;
    EXPECT_EQ(seenIDs(ul.seen), seenIDs(al.seen)) << what << " (ids inside logs)";
    EXPECT_EQ(ul.alerts, al.alerts) << what;
    EXPECT_EQ(ul.statuses, al.statuses) << what;
    if (updated.rt().contentZoom == 0 || updated.rt().contentZoom == 1) {
      EXPECT_EQ(diff(got, updated.peer().accessTree()), "") << what << " (built for the caller)";
    }
  }
  template <class F>
  void both(F f) {
    f(updated);
    f(anew);
  }
};

// Every item of the model in pre-order, with its parent (null for the top).
void items(item& it, item* parent, std::vector<std::pair<item*, item*>>& out) {
  out.push_back({&it, parent});
  for (item& k : it.kids) items(k, &it, out);
}

int64_t nextKey = 1000;

item message(int64_t key, const std::string& text) {
  item m{.key = key, .role = RoleArticle};
  m.kids = {item{.key = 1, .role = RoleImage, .label = "avatar"}, item{.key = 2, .text = "Agent"},
            item{.key = 3, .pad = 2, .kids = {item{.key = 1, .text = text}}},
            item{.key = 4, .role = RoleButton, .label = "Reply", .focusable = true}};
  return m;
}

// A chat-like model: a toolbar, a log of messages inside a group, a status
// line, a table with a selectable cell.
item chat(int n) {
  item top{.key = 1};
  item bar{.key = 1, .role = RoleToolbar, .label = "Session"};
  for (int i = 0; i < 3; i++) bar.kids.push_back({.key = i, .role = RoleButton, .label = "b" + std::to_string(i)});
  item log{.key = 2, .role = RoleLog, .label = "Messages"};
  for (int i = 0; i < n; i++) log.kids.push_back(message(i, "message " + std::to_string(i)));
  item wrap{.key = 3, .pad = 1, .kids = {log}};
  item status{.key = 4, .role = RoleStatus, .kids = {item{.key = 1, .text = std::to_string(n) + " messages"}}};
  item table{.key = 5, .role = RoleGrid, .label = "Files"};
  item row{.key = 1, .role = RoleRow};
  row.kids = {item{.key = 1, .role = RoleGridCell, .label = "a", .readOnly = true, .checked = 2},
              item{.key = 2, .role = RoleGridCell, .label = "b", .readOnly = true}};
  table.kids = {row};
  top.kids = {bar, wrap, status, table};
  return top;
}

item& logOf(item& top) { return top.kids[1].kids[0]; }

TEST(AccessUpdate, ScriptedEdits) {
  struct tc {
    const char* name;
    std::function<void(item&)> edit;
  };
  std::vector<tc> cases = {
      {"nothing changed", [](item&) {}},
      {"a name deep in a message", [](item& m) { logOf(m).kids[3].kids[2].kids[0].text = "edited"; }},
      {"a label of a leaf", [](item& m) { logOf(m).kids[5].kids[3].label = "Answer"; }},
      {"the log moved by its parent's padding", [](item& m) { m.kids[1].pad += 3.5f; }},
      {"the log shifted by a fraction", [](item& m) { m.kids[1].shift += 0.1f; }},
      {"one message moved", [](item& m) { logOf(m).kids[4].shift = 0.3f; }},
      {"the first message left", [](item& m) { logOf(m).kids.erase(logOf(m).kids.begin()); }},
      {"a message arrived at the end", [](item& m) { logOf(m).kids.push_back(message(nextKey++, "new")); }},
      {"a message arrived at the front",
       [](item& m) { logOf(m).kids.insert(logOf(m).kids.begin(), message(nextKey++, "first")); }},
      {"one left, one arrived",
       [](item& m) {
         auto& l = logOf(m).kids;
         l.erase(l.begin());
         l.push_back(message(nextKey++, "arrived"));
       }},
      {"two messages swapped", [](item& m) { std::swap(logOf(m).kids[2], logOf(m).kids[6]); }},
      {"a message removed in the middle",
       [](item& m) { logOf(m).kids.erase(logOf(m).kids.begin() + 4); }},
      {"the status text", [](item& m) { m.kids[2].kids[0].text = "9 messages"; }},
      {"a message hidden", [](item& m) { logOf(m).kids[3].hidden = true; }},
      {"a message hidden from assistive technology", [](item& m) { logOf(m).kids[3].accessHidden = true; }},
      {"the log disabled", [](item& m) { logOf(m).disabled = true; }},
      {"the log became a leaf button", [](item& m) { logOf(m).role = RoleButton; }},
      {"a wrapper became a region", [](item& m) { m.kids[1].role = RoleRegion; m.kids[1].label = "Chat"; }},
      {"the grid became a plain group", [](item& m) { m.kids[3].role = RoleGroup; }},
      {"the grid became a table (its cells no longer read-only)", [](item& m) { m.kids[3].role = RoleTable; }},
      {"the log's wrapper scrolls", [](item& m) { m.kids[1].scroll = true; }},
      {"the selected cell unselected", [](item& m) { m.kids[3].kids[0].kids[0].checked = 1; }},
      {"a message absolutely placed", [](item& m) { logOf(m).kids[2].absolute = true; }},
  };
  for (const tc& k : cases) {
    pair p;
    p.model = chat(8);
    p.frame();
    p.check(std::string(k.name) + ": before");
    k.edit(p.model);
    p.frame();
    p.check(k.name);
    // And the frame after, with nothing changed.
    p.frame();
    p.check(std::string(k.name) + ": the frame after");
  }
}

// Edits in frames whose trees are held back reach the next tree sent.
TEST(AccessUpdate, EditsOfHeldFrames) {
  pair p;
  p.model = chat(6);
  p.frame();
  p.both([](Window& w) { w.peer().holdAccessTree(true); });
  logOf(p.model).kids[1].kids[2].kids[0].text = "changed while held";
  p.frame();
  logOf(p.model).kids.erase(logOf(p.model).kids.begin());
  p.model.kids[1].pad += 2;
  p.frame();
  p.both([](Window& w) { w.peer().holdAccessTree(false); });
  p.frame();
  p.check("after held frames");
}

// The focus, and the zoom of the content.
TEST(AccessUpdate, FocusAndZoom) {
  pair p;
  p.model = chat(5);
  p.frame();
  uint64_t reply = 0;
  for (const P::AccessNode& r : p.updated.host().access->Nodes)
    if (r.Label == "Reply") reply = r.ID;
  ASSERT_NE(reply, 0u);
  p.both([&](Window& w) {
    w.peer().windowFocused(true);
    w.peer().focus(reply);
  });
  p.frame();
  p.check("focused");
  EXPECT_EQ(p.updated.host().access->Focus, reply);
  p.both([&](Window& w) { w.peer().contentZoom(1.5f); });
  p.frame();
  p.check("zoomed");
  logOf(p.model).kids[2].shift = 0.7f;
  p.frame();
  p.check("moved while zoomed");
  p.both([&](Window& w) { w.peer().contentZoom(1); });
  p.frame();
  p.check("zoom back");
}

// Removes it from its parent's children.
void removeFrom(item* parent, const item* it) {
  auto& ks = parent->kids;
  for (size_t i = 0; i < ks.size(); i++)
    if (&ks[i] == it) {
      ks.erase(ks.begin() + ptrdiff_t(i));
      return;
    }
}

using picker = std::function<size_t(size_t)>;

// Frames of random edits to a model, for seeds 1 to seeds, 40 frames each:
// one to most edits a frame, each of a kind below kinds, made by edit on a
// random item and its parent (null for the top); both windows' trees are
// checked after every frame.
void randomFrames(const std::function<item()>& model, uint32_t seeds, int most, int kinds,
                  const std::function<void(pair& p, item* it, item* parent, int kind, int frame, const picker& pick)>& edit) {
  for (uint32_t seed = 1; seed <= seeds; seed++) {
    std::mt19937 rng(seed);
    picker pick = [&](size_t n) { return size_t(rng() % n); };
    pair p;
    p.model = model();
    p.frame();
    for (int f = 0; f < 40; f++) {
      int edits = 1 + int(pick(size_t(most)));
      std::string what;
      for (int e = 0; e < edits; e++) {
        std::vector<std::pair<item*, item*>> all;
        items(p.model, nullptr, all);
        auto [it, parent] = all[pick(all.size())];
        int kind = int(pick(size_t(kinds)));
        what += " " + std::to_string(kind);
        edit(p, it, parent, kind, f, pick);
      }
      p.frame();
      p.check("seed " + std::to_string(seed) + " frame " + std::to_string(f) + " edits" + what);
      if (testing::Test::HasFailure()) return;
    }
  }
}

// Random edits to random elements, one to three a frame.
TEST(AccessUpdate, RandomEdits) {
  const Role roles[] = {RoleAuto,     RoleGroup,   RoleButton,  RoleList,    RoleListItem, RoleTable,
                        RoleRow,      RoleCell,    RoleGridCell, RoleGrid,   RoleLog,      RoleStatus,
                        RoleAlert,    RoleArticle, RoleHeading, RoleRegion,  RoleToolbar,  RoleNone};
  const char* words[] = {"", "alpha", "beta", "gamma", "delta"};
  randomFrames([] { return chat(6); }, 12, 3, 17, [&](pair& p, item* it, item* parent, int kind, int f, const picker& pick) {
    switch (kind) {
      case 0: it->label = words[pick(5)]; break;
      case 1: if (!it->text.empty()) it->text = std::string(words[1 + pick(4)]) + " " + std::to_string(f); break;
      case 2: it->role = roles[pick(std::size(roles))]; break;
      case 3: it->hidden = !it->hidden; break;
      case 4: it->disabled = !it->disabled; break;
      case 5: it->accessHidden = !it->accessHidden; break;
      case 6: it->checked = int8_t((it->checked + 1) % 3); break;
      case 7: it->pad += 1.25f; break;
      case 8: it->shift += 0.1f; break;
      case 9: {
        if (!it->text.empty()) break;
        item n = pick(2) ? message(nextKey++, "added") : item{.key = nextKey++, .text = "new text"};
        it->kids.insert(it->kids.begin() + ptrdiff_t(pick(it->kids.size() + 1)), n);
        break;
      }
      case 10:
        if (parent && parent != &p.model) removeFrom(parent, it);
        break;
      case 11:
        if (it->kids.size() >= 2) std::swap(it->kids[pick(it->kids.size())], it->kids[pick(it->kids.size())]);
        break;
      case 12: it->focusable = !it->focusable; break;
      case 13: it->absolute = !it->absolute; break;
      case 15: it->scroll = !it->scroll; break;
      case 16: it->readOnly = !it->readOnly; break;
      case 14: {
        // Focus on a random record's element, or none.
        const auto& nodes = p.updated.host().access->Nodes;
        uint64_t id = nodes.empty() || pick(4) == 0 ? 0 : nodes[pick(nodes.size())].ID;
        p.both([&](Window& w) {
          w.peer().windowFocused(true);
          w.peer().focus(id);
        });
        break;
      }
    }
  });
}

// Live regions after edits that put records taken from the last tree into
// another kind of place: a wrapper of an alert and of plain groups of
// messages that becomes a log or stops being one, a log that becomes an
// alert, a group inside a log that becomes a status.
TEST(AccessUpdate, LiveRegionsOfMovedPlaces) {
  auto model = [] {
    item plain{.key = 2};
    for (int i = 0; i < 3; i++) plain.kids.push_back(message(i, "m " + std::to_string(i)));
    item wrap{.key = 1, .kids = {item{.key = 1, .role = RoleAlert, .kids = {item{.key = 1, .text = "alert"}}}, plain}};
    item log{.key = 2, .role = RoleLog, .label = "L"};
    for (int i = 0; i < 3; i++) log.kids.push_back(message(i, "l " + std::to_string(i)));
    log.kids.push_back({.key = 7, .kids = {item{.key = 1, .text = "inner"}}});
    return item{.key = 1, .kids = {wrap, log}};
  };
  struct tc {
    const char* name;
    std::function<void(item&)> edit;
  };
  std::vector<tc> cases = {
      {"a wrapper became a log", [](item& m) { m.kids[0].role = RoleLog; }},
      {"a log became a group", [](item& m) { m.kids[1].role = RoleGroup; }},
      {"a log became an alert", [](item& m) { m.kids[1].role = RoleAlert; }},
      {"a group inside a log became a status", [](item& m) { m.kids[1].kids[3].role = RoleStatus; }},
      {"a group inside a log became a log", [](item& m) { m.kids[1].kids[3].role = RoleLog; }},
  };
  for (const tc& k : cases) {
    pair p;
    p.model = model();
    p.model.kids[0].role = std::string(k.name) == "a wrapper became a log" ? RoleAuto : RoleLog;
    p.frame();
    p.check(std::string(k.name) + ": before");
    k.edit(p.model);
    p.frame();
    p.check(k.name);
    // Texts changed inside messages that stayed, and a message arriving.
    for (item* it : {&p.model.kids[0].kids[1].kids[1].kids[1], &p.model.kids[1].kids[0].kids[1]}) it->text = "You";
    p.model.kids[0].kids[1].kids.push_back(message(nextKey++, "arrived"));
    p.model.kids[1].kids.push_back(message(nextKey++, "arrived too"));
    p.frame();
    p.check(std::string(k.name) + ": the frame after");
  }
}

// What live regions speak after random edits to a model full of them: logs
// inside groups and alerts, statuses inside and outside logs, wrappers that
// become or stop being live, texts changed inside messages that stay.
TEST(AccessUpdate, LiveRegionsUnderRandomEdits) {
  const Role roles[] = {RoleAuto, RoleGroup, RoleLog, RoleStatus, RoleAlert, RoleRegion, RoleArticle};
  const char* words[] = {"one", "two", "three", "four"};
  auto model = [] {
    item top{.key = 1};
    item a{.key = 1, .role = RoleLog, .label = "A"};
    for (int i = 0; i < 4; i++) a.kids.push_back(message(i, "a " + std::to_string(i)));
    item b{.key = 2, .kids = {item{.key = 1, .role = RoleGroup}}};
    for (int i = 0; i < 3; i++) b.kids[0].kids.push_back(message(i, "b " + std::to_string(i)));
    b.kids[0].kids.push_back({.key = 9, .role = RoleStatus, .kids = {item{.key = 1, .text = "inner status"}}});
    item c{.key = 3, .role = RoleAlert, .kids = {item{.key = 1, .text = "alert text"}}};
    item d{.key = 4, .role = RoleStatus, .kids = {item{.key = 1, .text = "status text"}}};
    item f{.key = 1, .role = RoleLog, .label = "F"};
    for (int i = 0; i < 3; i++) f.kids.push_back(message(i, "f " + std::to_string(i)));
    item e{.key = 5, .role = RoleRegion, .label = "E", .kids = {f}};
    top.kids = {a, b, c, d, e};
    return top;
  };
  randomFrames(model, 16, 2, 6, [&](pair& p, item* it, item* parent, int kind, int f, const picker& pick) {
    switch (kind) {
      case 0:
        if (it->text.empty() && it != &p.model) it->role = roles[pick(std::size(roles))];
        break;
      case 1:
        if (!it->text.empty()) it->text = std::string(words[pick(4)]) + " " + std::to_string(f);
        break;
      case 2:
        if (it->text.empty())
          it->kids.insert(it->kids.begin() + ptrdiff_t(pick(it->kids.size() + 1)),
                          message(nextKey++, "new " + std::to_string(f)));
        break;
      case 3:
        if (parent && parent != &p.model) removeFrom(parent, it);
        break;
      case 4: it->hidden = !it->hidden; break;
      case 5:
        if (it->kids.size() >= 2) std::swap(it->kids[pick(it->kids.size())], it->kids[pick(it->kids.size())]);
        break;
    }
  });
}

}  // namespace
}  // namespace ruvo::ui
