#include "ruvo/internal/darwin/access.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/scope_exit.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/surface.h"

namespace ruvo::darwin {
namespace {

using platform::AccessNode;

void (*AXPostNotification)(id, id) = nullptr;
void (*AXPostNotificationWithUserInfo)(id, id, id) = nullptr;

// Web view windows and the elements that contain them.
std::map<window*, id>& accessParents() {
  static std::map<window*, id> m;
  return m;
}

constexpr platform::AccessStates kOn = platform::AccessChecked;

bool isCell(uint8_t r) { return r == 23 || r == 24 || r == 49; }
bool isRow(uint8_t r) { return r == 22 || r == 26 || r == 27; }
bool isToggle(uint8_t r) { return r == 4 || r == 5 || r == 6 || r == 18 || r == 31; }
bool hasExpanded(const AccessNode& n) {
  return n.Role == 16 || n.Role == 28 || n.Role == 32 || n.Role == 33 ||
         (n.States & (platform::AccessExpanded | platform::AccessExpandable));
}
bool titled(uint8_t r) {
  return (r >= 2 && r <= 6) || r == 16 || r == 18 || r == 28 || r == 31 || (r >= 40 && r <= 42);
}
bool selectableRowOrCell(const AccessNode& n) {
  return (isRow(n.Role) || isCell(n.Role)) && (n.States & platform::AccessSelectable);
}
// A row, cell or button chosen among others: it answers AXSelected.
bool selectableItem(const AccessNode& n) {
  return (isRow(n.Role) || isCell(n.Role) || n.Role == 2) && (n.States & platform::AccessSelectable);
}
bool selectedNode(const AccessNode& n) {
  return (n.States & platform::AccessSelectable) && (n.States & kOn);
}
int64_t orientationOf(const AccessNode& n) {
  if (n.States & platform::AccessVertical) return 1;
  if (n.States & platform::AccessHorizontal) return 2;
  if (n.Role == 7 || n.Role == 48) return 2;
  return 0;
}
int64_t sortOf(const AccessNode& n) {
  if (n.States & platform::AccessSortedAscending) return 1;
  if (n.States & platform::AccessSortedDescending) return 2;
  return 0;
}

// UTF-16 units of a UTF-8 text (a character above U+FFFF counts two).
int64_t units(std::string_view s) {
  int64_t u = 0;
  for (size_t i = 0; i < s.size(); i++) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80) continue;
    u += c >= 0xF0 ? 2 : 1;
  }
  return u;
}
// The byte offset after the first n characters.
size_t charsToBytes(std::string_view s, int64_t n) {
  size_t i = 0;
  for (int64_t k = 0; k < n && i < s.size(); k++) {
    i++;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) i++;
  }
  return i;
}
int64_t charCount(std::string_view s) {
  int64_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) n++;
  return n;
}

bool sameRuns(const std::vector<platform::AccessTextRun>& a, const std::vector<platform::AccessTextRun>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    const auto &x = a[i], &y = b[i];
    if (x.Start != y.Start || x.End != y.End || x.Family != y.Family || x.Size != y.Size || x.Weight != y.Weight ||
        x.Italic != y.Italic || x.Underline != y.Underline || x.Strikethrough != y.Strikethrough ||
        x.Color != y.Color || x.Background != y.Background || x.Link != y.Link || x.Heading != y.Heading)
      return false;
  }
  return true;
}
// Whether two nodes are the same in every field but Parent (an element's
// parent is compared apart: it is an object, the index shifts).
bool sameNode(const AccessNode& a, const AccessNode& b) {
  return a.ID == b.ID && a.Role == b.Role && a.States == b.States && a.Actions == b.Actions &&
         a.Bounds.X == b.Bounds.X && a.Bounds.Y == b.Bounds.Y && a.Bounds.W == b.Bounds.W && a.Bounds.H == b.Bounds.H &&
         a.Min == b.Min && a.Max == b.Max && a.Now == b.Now && a.Step == b.Step && a.SelStart == b.SelStart &&
         a.SelEnd == b.SelEnd && a.Level == b.Level && a.Current == b.Current && a.AutoComplete == b.AutoComplete &&
         a.PosInSet == b.PosInSet && a.SetSize == b.SetSize && a.RowCount == b.RowCount && a.ColCount == b.ColCount &&
         a.RowIndex == b.RowIndex && a.ColIndex == b.ColIndex && a.RowSpan == b.RowSpan && a.ColSpan == b.ColSpan &&
         a.HasPopup == b.HasPopup && a.WebView == b.WebView && a.Label == b.Label && a.Value == b.Value &&
         a.Placeholder == b.Placeholder && a.Description == b.Description && a.KeyShortcuts == b.KeyShortcuts &&
         a.RoleDescription == b.RoleDescription && a.Controls == b.Controls && a.DescribedBy == b.DescribedBy &&
         a.ErrorMessage == b.ErrorMessage && sameRuns(a.TextRuns, b.TextRuns);
}

id numberClass() {
  static const id c = reinterpret_cast<id>(objcClass("NSNumber"));
  return c;
}
id nsDouble(double v) { return sendTyped<id, double>(numberClass(), selOnce<"numberWithDouble:">(), v); }
id nsInt(int64_t v) { return reinterpret_cast<id>(msg<"numberWithLongLong:">(numberClass(), v).r0); }
id nsStringOrNil(const std::string& s) { return s.empty() ? nullptr : accessString(s); }

Backend* backendOf(surface* s) { return s && s->w ? s->w->b : currentBackend(); }

// The record last found for a native object: the element class's methods
// are asked of one element many times in a row.
struct {
  id obj = nullptr;
  accessibilityElement* e = nullptr;
} lastFound;

void destroyElement(surface* s, uint64_t id_, accessibilityElement* e) {
  postNote(e->obj, "AXUIElementDestroyed");
  // Linked elements are held by the element; two that link each other would
  // keep each other alive.
  if (!e->linked.empty()) msg<"setAccessibilityLinkedUIElements:">(e->obj, accessArray({}));
  if (lastFound.e == e) lastFound = {};
  if (Backend* b = backendOf(s)) b->byAccess.erase(e->obj);
  s->controlling.erase(e);
  release(e->obj);
  delete e;
  s->elements.erase(id_);
}

id objOf(surface* s, uint64_t nodeID) {
  auto it = s->elements.find(nodeID);
  return it == s->elements.end() ? nullptr : it->second->obj;
}
accessibilityElement* elOf(surface* s, uint64_t nodeID) {
  auto it = s->elements.find(nodeID);
  return it == s->elements.end() ? nullptr : it->second;
}

// One publication's collected changes.
struct Publication {
  uint64_t generation = 0;  // elements made in this publication carry it as made
  std::vector<id> valueChanged, busyChanged, rowsChanged, cellsChanged;
  std::vector<std::string> cellTexts;
  bool layoutChanged = false;
  bool madeOrGone = false;  // an element was made or destroyed
};

// Destroys an element the publication left out. It takes no note after its
// destruction: a cell that left the selection and the tree was noted by its
// table before the removal.
void dropElement(surface* s, Publication& p, uint64_t id_, accessibilityElement* e) {
  for (std::vector<id>* v : {&p.valueChanged, &p.busyChanged, &p.rowsChanged, &p.cellsChanged})
    std::erase(*v, e->obj);
  destroyElement(s, id_, e);
}

// Sends the positions of a row's cells; whether a selectable cell is selected.
bool placeCells(surface* s, accessibilityElement* row, int64_t a, const std::vector<uint64_t>& headers) {
  int64_t column = 1;
  bool answer = false;
  for (uint64_t cid : row->children) {
    accessibilityElement* c = elOf(s, cid);
    if (!c || !isCell(c->node.Role)) continue;
    const AccessNode& n = c->node;
    int64_t r = n.RowIndex > 0 && a > 0 ? n.RowIndex : a;
    if (n.ColIndex > 0) column = n.ColIndex;
    c->header = 0;
    if (n.Role != 24)
      for (uint64_t h : headers) {
        accessibilityElement* he = elOf(s, h);
        if (!he) continue;
        int64_t c0 = he->at[1], span = he->at[3];
        if (c0 > 0 && c0 <= column && column < c0 + span) {
          c->header = h;
          break;
        }
      }
    int64_t rowSpan = std::max<int64_t>(1, n.RowSpan), colSpan = std::max<int64_t>(1, n.ColSpan);
    std::array<int64_t, 4> at{r, column, rowSpan, colSpan};
    if (at != c->at) {
      if (r > 0 && (r != c->at[0] || rowSpan != c->at[2]))
        msg<"setAccessibilityRowIndexRange:">(c->obj, static_cast<uint64_t>(r - 1), static_cast<uint64_t>(rowSpan));
      if (column != c->at[1] || colSpan != c->at[3])
        msg<"setAccessibilityColumnIndexRange:">(c->obj, static_cast<uint64_t>(column - 1),
             static_cast<uint64_t>(colSpan));
      c->at = at;
    }
    if (selectedNode(n)) answer = true;
    column += colSpan;
  }
  return answer;
}

// Rows, row count, selected rows and cells of a list, tree, table or grid.
void tableStep(surface* s, const platform::AccessTree& tree, const AccessNode& t, accessibilityElement* E,
               const std::vector<uint64_t>& kids, Publication& p) {
  // Headers: the column headers of the first child that has any.
  std::vector<uint64_t> headers;
  for (uint64_t cid : kids) {
    accessibilityElement* c = elOf(s, cid);
    if (!c) continue;
    for (uint64_t g : c->children)
      if (accessibilityElement* ge = elOf(s, g); ge && ge->node.Role == 24) headers.push_back(g);
    if (!headers.empty()) break;
  }
  E->headers = headers;
  std::vector<id> rows, visible, selectedRows;
  std::vector<uint64_t> selectedIDs;
  int64_t found = 0, largestSet = 0;
  for (uint64_t cid : kids) {
    accessibilityElement* c = elOf(s, cid);
    if (!c) continue;
    const AccessNode& n = c->node;
    bool row = isRow(n.Role) && !(t.SetSize > 0 && n.PosInSet == 0 && n.RowIndex == 0);
    if (!row) {
      if (n.Role == 22) placeCells(s, c, 0, {});
      continue;
    }
    int64_t r;
    if (n.PosInSet > 0) r = n.PosInSet - 1;
    else if (n.RowIndex > 0) r = n.RowIndex - 1;
    else {
      r = found;
      msg<"setAccessibilityIndex:">(c->obj, found);
    }
    found++;
    rows.push_back(c->obj);
    if (t.Role == 11) largestSet = std::max(largestSet, n.SetSize);
    if (!(n.States & platform::AccessOffscreen)) visible.push_back(c->obj);
    bool cellSelected = n.Role == 22 && placeCells(s, c, r + 1, E->headers);
    bool want = cellSelected && !selectableRowOrCell(n);
    if (want != c->cellRow) {
      c->cellRow = want;
      msg<"setAccessibilitySelected:">(c->obj, boolArg(want ? true : selectedNode(n)));
    }
    if (selectedNode(n) || c->cellRow) {
      selectedRows.push_back(c->obj);
      selectedIDs.push_back(cid);
    }
  }
  int64_t count = t.SetSize != 0 ? t.SetSize
                  : t.RowCount != 0 ? t.RowCount
                                    : std::max<int64_t>(static_cast<int64_t>(rows.size()), largestSet);
  if (count != E->count) {
    E->count = count;
    msg<"setAccessibilityRowCount:">(E->obj, count);
  }
  msg<"setAccessibilityRows:">(E->obj, accessArray(rows));
  msg<"setAccessibilityVisibleRows:">(E->obj, accessArray(visible));
  msg<"setAccessibilitySelectedRows:">(E->obj, accessArray(selectedRows));
  bool isNew = E->made == p.generation;
  if (selectedIDs != E->chosen) {
    E->chosen = selectedIDs;
    if (!isNew) p.rowsChanged.push_back(E->obj);
  }
  // Selected cells: of the children and grandchildren.
  std::vector<id> cellObjs;
  std::vector<uint64_t> cellIDs;
  auto consider = [&](uint64_t cid) {
    accessibilityElement* c = elOf(s, cid);
    if (c && isCell(c->node.Role) && selectedNode(c->node)) {
      cellObjs.push_back(c->obj);
      cellIDs.push_back(cid);
    }
  };
  for (uint64_t cid : kids) {
    consider(cid);
    if (accessibilityElement* c = elOf(s, cid))
      for (uint64_t g : c->children) consider(g);
  }
  if (cellIDs == E->chosenCells) return;
  if (!isNew) {
    p.cellsChanged.push_back(E->obj);
    for (uint64_t cid : cellIDs) {
      if (std::find(E->chosenCells.begin(), E->chosenCells.end(), cid) != E->chosenCells.end()) continue;
      accessibilityElement* c = elOf(s, cid);
      p.cellsChanged.push_back(c->obj);
      if (cid != tree.Focus && c->made != p.generation && !tree.Selected.empty()) p.cellTexts.push_back(c->node.Label);
    }
    for (uint64_t old : E->chosenCells) {
      if (std::find(cellIDs.begin(), cellIDs.end(), old) != cellIDs.end()) continue;
      if (id o = objOf(s, old)) p.cellsChanged.push_back(o);
    }
  }
  E->chosenCells = cellIDs;
  msg<"setAccessibilitySelectedCells:">(E->obj, accessArray(cellObjs));
}

}  // namespace

std::pair<std::string_view, std::string_view> roleOf(const AccessNode& n) {
  std::pair<std::string_view, std::string_view> r{"", ""};
  if (n.Role < platform::kAccessRoleCount) r = platform::RoleAX(n.Role);
  if (n.States & platform::AccessSegment) r.second = "AXSegment";
  if (n.Role == 24 && ((n.States & (platform::AccessSortedAscending | platform::AccessSortedDescending |
                                    platform::AccessSortedOther)) ||
                       (n.Actions & platform::AccessCanPress)))
    r = {"AXButton", "AXSortButton"};
  if (n.Role == 9) {
    if (n.States & platform::AccessSearchField) r.second = "AXSearchField";
    else if (n.States & platform::AccessSecure) r.second = "AXSecureTextField";
    else if (n.States & platform::AccessMultiline) r.first = "AXTextArea";
  }
  return r;
}

id valueOf(const AccessNode& n) {
  if (isToggle(n.Role)) return nsInt((n.States & platform::AccessMixed) ? 2 : (n.States & kOn) ? 1 : 0);
  if (n.Role == 33) return nsInt((n.States & platform::AccessExpanded) ? 1 : 0);
  if (platform::RoleRanged(n.Role)) return n.Now < n.Min ? nullptr : nsDouble(n.Now);
  if (n.Role == 1) return accessString(n.Label);
  if (n.Role == 43 && n.Level > 0) return nsInt(n.Level);
  if (!n.Value.empty() || n.Role == 9 || n.Role == 32) return accessString(n.Value);
  return nullptr;
}

bool apply(accessibilityElement* e, bool first, const AccessNode& nn) {
  // Every attribute compares the old node with the new: an equal node sends nothing.
  if (!first && sameNode(e->node, nn)) return false;
  AccessNode old = std::move(e->node);
  e->node = nn;
  e->node.Parent = -1;
  const AccessNode& n = e->node;
  id o = e->obj;
  auto role = roleOf(n), oldRole = roleOf(old);
  if (first || role != oldRole) {
    msg<"setAccessibilityRole:">(o, internedString(role.first));
    msg<"setAccessibilitySubrole:">(o, role.second.empty() ? nullptr : internedString(role.second));
  }
  id label = nullptr;  // the label as a string, made once for the title or label and the value
  auto labelString = [&] { return label ? label : (label = accessString(n.Label)); };
  if (first || n.Label != old.Label || n.Role != old.Role) {
    if (titled(n.Role)) {
      msg<"setAccessibilityTitle:">(o, labelString());
      msg<"setAccessibilityLabel:">(o, nullptr);
    } else {
      msg<"setAccessibilityTitle:">(o, nullptr);
      msg<"setAccessibilityLabel:">(o, labelString());
    }
  }
  auto changed = [&](platform::AccessStates mask) { return (n.States & mask) != (old.States & mask); };
  if (first || changed(platform::AccessDisabled))
    msg<"setAccessibilityEnabled:">(o, boolArg(!(n.States & platform::AccessDisabled)));
  bool had = !first && hasExpanded(old);
  if (hasExpanded(n) || had) {
    if (!(had && !changed(platform::AccessExpanded)))
      msg<"setAccessibilityExpanded:">(o, boolArg(n.States & platform::AccessExpanded));
  }
  int64_t orient = orientationOf(n);
  if ((first && orient != 0) || (!first && orient != orientationOf(old)))
    msg<"setAccessibilityOrientation:">(o, orient);
  if (platform::RoleRanged(n.Role) && (first || n.Min != old.Min || n.Max != old.Max)) {
    msg<"setAccessibilityMinValue:">(o, nsDouble(n.Min));
    msg<"setAccessibilityMaxValue:">(o, nsDouble(n.Max));
  }
  bool valueSent = false;
  if (first || n.Value != old.Value || n.Now != old.Now ||
      (isToggle(n.Role) && changed(kOn | platform::AccessMixed)) ||
      (n.Role == 33 && changed(platform::AccessExpanded)) || (n.Role == 1 && n.Label != old.Label) ||
      (n.Role == 43 && n.Level != old.Level)) {
    msg<"setAccessibilityValue:">(o, n.Role == 1 ? labelString() : valueOf(n));
    valueSent = !first;
  }
  if (n.Level > 0 && n.Role != 43 && (first || n.Level != old.Level))
    msg<"setAccessibilityDisclosureLevel:">(o, n.Level - 1);
  if (n.Role == 26 && (first || changed(platform::AccessExpanded)))
    msg<"setAccessibilityDisclosed:">(o, boolArg(n.States & platform::AccessExpanded));
  if (n.PosInSet > 0) {
    if (first || n.PosInSet != old.PosInSet) msg<"setAccessibilityIndex:">(o, n.PosInSet - 1);
  } else if (n.RowIndex > 0 && isRow(n.Role)) {
    if (first || n.RowIndex != old.RowIndex || old.PosInSet != 0) msg<"setAccessibilityIndex:">(o, n.RowIndex - 1);
  }
  // Selection; an element that stops being one to choose is told it is
  // not selected, so a selected state does not outlive it.
  bool choice = selectableItem(n), wasChoice = !first && selectableItem(old);
  if (choice && (first || !wasChoice || changed(kOn)))
    msg<"setAccessibilitySelected:">(o, boolArg(n.States & kOn));
  else if (wasChoice && !choice)
    msg<"setAccessibilitySelected:">(o, boolArg(false));
  if (first || n.Placeholder != old.Placeholder)
    msg<"setAccessibilityPlaceholderValue:">(o, nsStringOrNil(n.Placeholder));
  if ((n.Role == 24 || n.Role == 49) &&
      (first || changed(platform::AccessSortedAscending | platform::AccessSortedDescending | platform::AccessSortedOther)))
    msg<"setAccessibilitySortDirection:">(o, sortOf(n));
  if (first || n.Description != old.Description) msg<"setAccessibilityHelp:">(o, nsStringOrNil(n.Description));
  if ((n.Role == 9 || n.Role == 32) &&
      (first || n.Value != old.Value || n.SelStart != old.SelStart || n.SelEnd != old.SelEnd)) {
    int64_t count = charCount(n.Value);
    int64_t start = std::clamp<int64_t>(n.SelStart, 0, count), end = std::clamp<int64_t>(n.SelEnd, 0, count);
    std::string_view v = n.Value;
    size_t a = charsToBytes(v, start), b = charsToBytes(v, std::max(start, end));
    msg<"setAccessibilityNumberOfCharacters:">(o, units(v));
    msg<"setAccessibilitySelectedTextRange:">(o, static_cast<uint64_t>(units(v.substr(0, a))),
         static_cast<uint64_t>(units(v.substr(a, b - a))));
  }
  return valueSent;
}

id accessString(std::string_view text) {
  static const id cls = reinterpret_cast<id>(objcClass("NSString"));
  constexpr uintptr_t kUTF8 = 4;
  id s = reinterpret_cast<id>(msg<"alloc">(cls).r0);
  s = reinterpret_cast<id>(msg<"initWithBytes:length:encoding:">(s, text.data(), text.size(), kUTF8).r0);
  return s ? reinterpret_cast<id>(msg<"autorelease">(s).r0) : nullptr;
}

id internedString(std::string_view text) {
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
  };
  // Kept for the program's life: never destroyed, so the retained strings
  // stay reachable at exit.
  static auto& strings = *new std::unordered_map<std::string, id, Hash, std::equal_to<>>;
  auto it = strings.find(text);
  if (it != strings.end()) return it->second;
  id s = retain(accessString(text));
  strings.emplace(std::string(text), s);
  return s;
}

id accessArray(const std::vector<id>& items) {
  static const id cls = reinterpret_cast<id>(objcClass("NSMutableArray"));
  id a = reinterpret_cast<id>(msg<"arrayWithCapacity:">(cls, items.size()).r0);
  for (id o : items) msg<"addObject:">(a, o);
  return a;
}

void loadAccess() {
  static std::once_flag once;
  std::call_once(once, [] {
    load();
    AXPostNotification = reinterpret_cast<void (*)(id, id)>(mustDlsym(appKitLib, "NSAccessibilityPostNotification"));
    AXPostNotificationWithUserInfo = reinterpret_cast<void (*)(id, id, id)>(
        mustDlsym(appKitLib, "NSAccessibilityPostNotificationWithUserInfo"));
    mustDlsym(appKitLib, "NSAccessibilityActionDescription");
  });
}

void postNote(id obj, std::string_view name) {
  if (!obj) return;
  loadAccess();
  withPool([&] { AXPostNotification(obj, internedString(name)); });
}

void announce(std::string_view text, bool assertive) {
  loadAccess();
  Backend* b = currentBackend();
  id app = b ? b->app : nullptr;
  withPool([&] {
    id d = sendID(reinterpret_cast<id>(objcClass("NSMutableDictionary")), "dictionary");
    msg<"setObject:forKey:">(d, nsString(text), nsString("AXAnnouncementKey"));
    msg<"setObject:forKey:">(d, nsNumberInt(assertive ? 90 : 50), nsString("AXPriorityKey"));
    AXPostNotificationWithUserInfo(app, nsString("AXAnnouncementRequested"), d);
  });
}

NSRect screenRect(surface* s, double x, double y, double w, double h) {
  NSRect r = sendTyped<NSRect, NSRect, id>(s->view, sel("convertRect:toView:"), NSRect{{x, y}, {w, h}}, nullptr);
  return sendTyped<NSRect, NSRect>(s->w->win, sel("convertRectToScreen:"), r);
}

id accessParentOf(window* w) {
  auto& m = accessParents();
  auto it = m.find(w);
  return it == m.end() ? nullptr : it->second;
}

accessibilityElement* accessElementOf(id obj) {
  if (!obj) return nullptr;
  accessibilityElement* e = lastFound.obj == obj ? lastFound.e : nullptr;
  if (!e) {
    Backend* b = currentBackend();
    if (!b) return nullptr;
    auto it = b->byAccess.find(obj);
    if (it == b->byAccess.end()) return nullptr;
    e = it->second;
    lastFound = {obj, e};
  }
  if (!e->s || !e->s->w || e->s->w->closed) return nullptr;
  return e;
}

void accessRequested(surface* s) {
  if (s->accessOn) return;
  s->accessOn = true;
  if (s->w->closed) return;
  platform::SurfaceEvent e;
  e.Kind = platform::SurfaceEventKind::AccessibilityStarted;
  s->send(e);
}

void destroyAccess(surface* s) {
  if (s->w)
    for (window* wv : s->w->webViews) accessParents().erase(wv);
  std::vector<uint64_t> ids;
  ids.reserve(s->elements.size());
  for (auto& [k, v] : s->elements) ids.push_back(k);
  for (uint64_t k : ids) destroyElement(s, k, s->elements[k]);
  s->order.clear();
  s->revision = 0;
  s->webNodes = 0;
  if (s->topLevel) release(s->topLevel);
  s->topLevel = nullptr;
}

namespace {

// Scratch of a publication, its storage kept between publications (one
// inside another, were there one, has its own).
struct Scratch {
  // A whole tree: each node's element, its children as index lists (first
  // child, next sibling) and the nodes of its subtree.
  std::vector<accessibilityElement*> els;
  std::vector<int64_t> firstChild, lastChild, nextSibling, span;
  // A change: each node's element, the nodes made again with their spans
  // and children (in kids, from kidsFrom to kidsTo), and the top-level
  // nodes (the end of kids).
  std::vector<accessibilityElement*> order;
  std::vector<int64_t> made, madeSpan, kids, kidsMade, kidsFrom, kidsTo;
  std::unordered_set<uint64_t> newIDs;
};

// The node as applied (step 3a): selected cells carry the selected word.
const AccessNode& asApplied(const platform::AccessTree& tree, const AccessNode& n, AccessNode& augmented) {
  if (tree.Selected.empty() || !isCell(n.Role) || !selectedNode(n)) return n;
  augmented = n;
  augmented.Label = augmented.Label.empty() ? tree.Selected : augmented.Label + ", " + tree.Selected;
  return augmented;
}

// Applies a node to its element, or makes the element when e is null
// (steps 3b and 3c).
// (Inline: it runs for every node of a whole tree.)
[[gnu::always_inline]] inline accessibilityElement* applyNode(surface* s, Backend* b, accessibilityElement* e,
                                                              const AccessNode& copy, Publication& p) {
  if (e) {
    if (!sameNode(e->node, copy)) {
      platform::AccessStates was = e->node.States;
      if (apply(e, false, copy)) p.valueChanged.push_back(e->obj);
      if ((was ^ e->node.States) & platform::AccessBusy) p.busyChanged.push_back(e->obj);
    }
    return e;
  }
  e = new accessibilityElement;
  static const id cls = reinterpret_cast<id>(objcClass("RuvoAccessibilityElement"));
  e->obj = reinterpret_cast<id>(msg<"init">(reinterpret_cast<id>(msg<"alloc">(cls).r0)).r0);
  e->s = s;
  e->made = p.generation;
  s->elements[copy.ID] = e;
  b->byAccess[e->obj] = e;
  apply(e, true, copy);
  p.layoutChanged = true;
  p.madeOrGone = true;
  return e;
}

void sendParent(accessibilityElement* e, id want) {
  if (want == e->parent) return;
  e->parent = want;
  msg<"setAccessibilityParent:">(e->obj, want);
}

// The node's web view as one of this window's embedded web views, claimed
// by the element when no earlier node claimed it (step 5b). The node names
// the platform web view that stands for the embedded window (its adapter),
// or the window itself.
window* claimWebView(surface* s, accessibilityElement* e, const AccessNode& n, std::set<window*>& claimed) {
  platform::WebView* web = n.WebView.get();
  if (!web) return nullptr;
  for (window* cand : s->w->webViews) {
    if (cand->embedded.lock().get() != web && dynamic_cast<platform::WebView*>(static_cast<platform::Window*>(cand)) != web)
      continue;
    if (cand->host == s->w && !cand->closed && !claimed.count(cand)) {
      claimed.insert(cand);
      accessParents()[cand] = e->obj;
      return cand;
    }
    break;
  }
  return nullptr;
}

// Sends the children when their IDs or the web view differ from those last
// sent (step 5c); each(f) calls f with the index of every child in order.
template <typename Each>
void sendChildren(accessibilityElement* e, window* wv, const platform::AccessNodes& nodes,
                  const std::vector<accessibilityElement*>& els, Each each, Publication& p) {
  if (wv == e->webView) {
    size_t k = 0;
    bool same = true;
    each([&](int64_t c) {
      if (same && (k >= e->children.size() || e->children[k] != nodes[size_t(c)].ID)) same = false;
      k++;
    });
    if (same && k == e->children.size()) return;
  }
  e->children.clear();
  each([&](int64_t c) { e->children.push_back(nodes[size_t(c)].ID); });
  e->webView = wv;
  std::vector<id> kids;
  kids.reserve(e->children.size() + 1);
  if (wv && wv->web) kids.push_back(wv->web);
  each([&](int64_t c) { kids.push_back(els[size_t(c)]->obj); });
  msg<"setAccessibilityChildren:">(e->obj, accessArray(kids));
  p.layoutChanged = true;
}

bool tabular(uint8_t r) { return r == 11 || r == 25 || r == 21 || r == 53 || r == 54; }

// Sends the linked elements when they differ from those last sent (step 9).
void link(surface* s, accessibilityElement* e, const std::vector<uint64_t>& controls) {
  if (controls.empty() && e->linked.empty()) return;
  std::vector<id> linked;
  for (uint64_t c : controls)
    if (id o = objOf(s, c)) linked.push_back(o);
  if (linked == e->linked) return;
  e->linked = linked;
  msg<"setAccessibilityLinkedUIElements:">(e->obj, accessArray(linked));
}

void setTopLevel(surface* s, const std::vector<id>& top) {
  if (s->topLevel) release(s->topLevel);
  s->topLevel = retain(accessArray(top));
}

// The notifications and announcements of a publication (step 10).
void notify(surface* s, const platform::AccessTree& tree, const Publication& p) {
  if (p.layoutChanged) postNote(s->view, "AXLayoutChanged");
  for (id o : p.valueChanged) postNote(o, "AXValueChanged");
  for (id o : p.rowsChanged) postNote(o, "AXSelectedRowsChanged");
  for (id o : p.cellsChanged) postNote(o, "AXSelectedCellsChanged");
  for (id o : p.busyChanged) postNote(o, "AXElementBusyChanged");
  if (tree.Focus != s->access.Focus)
    if (id o = objOf(s, tree.Focus)) postNote(o, "AXFocusedUIElementChanged");
  for (const std::string& t : p.cellTexts) announce(t, false);
  for (const std::string& t : tree.Announcements) announce(t, false);
  for (const std::string& t : tree.Alerts) announce(t, true);
  s->access.Focus = tree.Focus;
  s->access.Announcements.clear();
  s->access.Alerts.clear();
}

// A parent must stand before its child: any other index (itself, a later
// node, or none) makes the node top-level, so every parent chain ends.
int64_t parentIn(const platform::AccessNodes& nodes, int64_t i) {
  int64_t pi = nodes[size_t(i)].Parent;
  return pi >= 0 && pi < i ? pi : -1;
}

// Publishes a tree whole, node by node.
void publishWhole(surface* s, const platform::AccessTree& tree, Scratch& L) {
  Publication p;
  const auto& nodes = tree.Nodes;
  size_t count = nodes.size();
  auto& els = L.els;
  els.assign(count, nullptr);
  Backend* b = backendOf(s);
  // Elements: reused by ID, made for new IDs.
  uint64_t generation = ++s->publications;
  size_t seenCount = 0, web = 0;  // the elements this tree holds, the nodes naming a web view
  p.generation = generation;
  AccessNode augmented;
  s->controlling.clear();
  for (size_t i = 0; i < count; i++) {
    const AccessNode& copy = asApplied(tree, nodes[i], augmented);
    auto it = s->elements.find(copy.ID);
    accessibilityElement* e = applyNode(s, b, it == s->elements.end() ? nullptr : it->second, copy, p);
    if (e->seen != generation) seenCount++;  // a repeated ID is one element
    e->seen = generation;
    els[i] = e;
    if (copy.WebView) web++;
    if (!copy.Controls.empty()) s->controlling.insert(e);
  }
  // Child lists in tree order, and the nodes of each subtree.
  auto &firstChild = L.firstChild, &lastChild = L.lastChild, &nextSibling = L.nextSibling, &span = L.span;
  firstChild.assign(count, -1), lastChild.assign(count, -1), nextSibling.assign(count, -1);
  span.assign(count, 1);
  std::vector<id> top;
  for (size_t i = 0; i < count; i++) {
    int64_t pi = parentIn(nodes, int64_t(i));
    if (pi >= 0) {
      auto pp = static_cast<size_t>(pi);
      if (lastChild[pp] < 0) firstChild[pp] = static_cast<int64_t>(i);
      else nextSibling[static_cast<size_t>(lastChild[pp])] = static_cast<int64_t>(i);
      lastChild[pp] = static_cast<int64_t>(i);
    } else {
      top.push_back(els[i]->obj);
    }
  }
  for (size_t i = count; i-- > 0;)
    if (int64_t pi = parentIn(nodes, int64_t(i)); pi >= 0) span[size_t(pi)] += span[i];
  // In pre-order, every subtree's nodes follow on from its root.
  bool preorder = true;
  for (int64_t i = 0, nextTop = 0; i < int64_t(count) && preorder; i++) {
    auto u = size_t(i);
    if (firstChild[u] >= 0 && firstChild[u] != i + 1) preorder = false;
    if (nextSibling[u] >= 0 && nextSibling[u] != i + span[u]) preorder = false;
    if (parentIn(nodes, i) < 0) {
      if (i != nextTop) preorder = false;
      nextTop = i + span[u];
    }
  }
  // Parents, children and web views.
  std::set<window*> claimed;
  for (size_t i = 0; i < count; i++) {
    accessibilityElement* e = els[i];
    int64_t pi = parentIn(nodes, int64_t(i));
    sendParent(e, pi >= 0 ? els[size_t(pi)]->obj : s->view);
    window* wv = nodes[i].WebView ? claimWebView(s, e, nodes[i], claimed) : nullptr;
    auto each = [&](auto f) {
      for (int64_t c = firstChild[i]; c >= 0; c = nextSibling[static_cast<size_t>(c)]) f(c);
    };
    sendChildren(e, wv, nodes, els, each, p);
  }
  for (window* wv : s->w->webViews)
    if (!claimed.count(wv)) accessParents().erase(wv);
  // Tables.
  for (size_t i = 0; i < count; i++)
    if (tabular(nodes[i].Role)) tableStep(s, tree, els[i]->node, els[i], els[i]->children, p);
  setTopLevel(s, top);
  // Removal.
  // (When every element was seen, none is gone and the map is not walked.)
  std::vector<uint64_t> gone;
  if (seenCount != s->elements.size())
    for (auto& [k, v] : s->elements)
      if (v->seen != generation) gone.push_back(k);
  for (uint64_t k : gone) dropElement(s, p, k, s->elements[k]);
  if (!gone.empty()) p.layoutChanged = true;
  // Linked elements.
  for (size_t i = 0; i < count; i++)
    if (!nodes[i].Controls.empty() || !els[i]->linked.empty()) link(s, els[i], nodes[i].Controls);
  notify(s, tree, p);
  // The tree as the next change applies to it.
  bool unique = seenCount == count;
  if (unique && preorder)
    for (size_t i = 0; i < count; i++) els[i]->span = span[i];
  s->order.assign(els.begin(), els.end());
  s->webNodes = web;
  s->revision = unique && preorder ? tree.Revision : 0;
  s->access.Selected = tree.Selected;
  if (unique)
    s->access.Nodes.clear();
  else
    s->access.Nodes = tree.Nodes;
}

// Publishes a tree as a change from the tree last published, touching only
// the nodes made again, the kept nodes directly under them and the kept
// nodes that moved; false, having changed nothing, when the tree does not
// describe such a change (then it is published whole).
bool publishChanges(surface* s, const platform::AccessTree& tree, Scratch& L) {
  const auto& nodes = tree.Nodes;
  const auto& kept = tree.Kept;
  const int64_t count = int64_t(nodes.size()), lastCount = int64_t(s->order.size());
  if (tree.Base == 0 || tree.Base != s->revision || tree.Selected != s->access.Selected) return false;
  for (int64_t at = 0, from = 0; const platform::AccessKept& k : kept) {
    if (k.Count <= 0 || k.At < at || k.From < from || k.At + k.Count > count || k.From + k.Count > lastCount)
      return false;
    at = k.At + k.Count;
    from = k.From + k.Count;
  }
  uint64_t generation = ++s->publications;
  // Kept nodes keep their elements; the others of the last tree are loose
  // until a node made again takes one back by its ID.
  auto& order = L.order;
  order.assign(size_t(count), nullptr);
  auto& made = L.made;
  made.clear();
  size_t looseWeb = 0;
  auto loosen = [&](int64_t a, int64_t z) {
    for (int64_t u = a; u < z; u++) {
      accessibilityElement* e = s->order[size_t(u)];
      e->loose = generation;
      if (e->node.WebView) looseWeb++;
    }
  };
  {
    int64_t i = 0, from = 0;
    for (const platform::AccessKept& k : kept) {
      for (; i < k.At; i++) made.push_back(i);
      std::copy_n(s->order.begin() + k.From, k.Count, order.begin() + k.At);
      loosen(from, k.From);
      i = k.At + k.Count;
      from = k.From + k.Count;
    }
    for (; i < count; i++) made.push_back(i);
    loosen(from, lastCount);
  }
  // Every node that names a web view is made again (claims go in tree order).
  if (looseWeb != s->webNodes) return false;
  // Each ID once in the tree.
  L.newIDs.clear();
  for (int64_t i : made) {
    uint64_t nodeID = nodes[size_t(i)].ID;
    auto it = s->elements.find(nodeID);
    if (it == s->elements.end()) {
      if (!L.newIDs.insert(nodeID).second) return false;
      continue;
    }
    accessibilityElement* e = it->second;
    if (e->loose != generation || e->seen == generation) return false;
    e->seen = generation;
    order[size_t(i)] = e;
  }
  // Spans of the nodes made again, children before parents: a node's
  // children follow it, each after the subtree of the one before. A kept
  // child is the top of a subtree inside its run.
  auto madeAt = [&](int64_t j) {
    auto m = std::lower_bound(made.begin(), made.end(), j);
    return m != made.end() && *m == j ? m - made.begin() : -1;
  };
  auto& madeSpan = L.madeSpan;
  madeSpan.assign(made.size(), 0);
  auto spanAt = [&](int64_t j) -> int64_t {
    if (auto m = madeAt(j); m >= 0) return madeSpan[size_t(m)];
    auto r = std::upper_bound(kept.begin(), kept.end(), j,
                              [](int64_t v, const platform::AccessKept& k) { return v < k.At; });
    if (r == kept.begin()) return 0;
    --r;
    int64_t sp = order[size_t(j)]->span;
    return sp > 0 && j + sp <= r->At + r->Count ? sp : 0;
  };
  // The children of each node made again, and the top-level nodes, each
  // with its place among the nodes made again (-1: kept).
  auto &kids = L.kids, &kidsMade = L.kidsMade, &kidsFrom = L.kidsFrom, &kidsTo = L.kidsTo;
  kids.clear(), kidsMade.clear(), kidsFrom.assign(made.size(), 0), kidsTo.assign(made.size(), 0);
  auto chain = [&](int64_t j, int64_t parent) {
    while (j < count && parentIn(nodes, j) == parent) {
      int64_t sp = spanAt(j);
      if (sp <= 0) return int64_t(-1);
      kids.push_back(j);
      kidsMade.push_back(madeAt(j));
      j += sp;
    }
    return j;
  };
  for (size_t m = made.size(); m-- > 0;) {
    kidsFrom[m] = int64_t(kids.size());
    int64_t end = chain(made[m] + 1, made[m]);
    if (end < 0) return false;
    kidsTo[m] = int64_t(kids.size());
    madeSpan[m] = end - made[m];
  }
  size_t topsFrom = kids.size();
  if (chain(0, -1) != count) return false;

  // The tree describes a change: apply it.
  s->changesApplied++;
  Publication p;
  p.generation = generation;
  Backend* b = backendOf(s);
  AccessNode augmented;
  size_t web = 0;
  for (size_t m = 0; m < made.size(); m++) {
    auto i = size_t(made[m]);
    const AccessNode& copy = asApplied(tree, nodes[i], augmented);
    accessibilityElement* e = applyNode(s, b, order[i], copy, p);
    e->seen = generation;
    e->span = madeSpan[m];
    order[i] = e;
    if (copy.WebView) web++;
    if (copy.Controls.empty())
      s->controlling.erase(e);
    else
      s->controlling.insert(e);
  }
  for (const platform::AccessKept& k : kept)
    if (k.Moved)
      for (int64_t j = k.At; j < k.At + k.Count; j++) order[size_t(j)]->node.Bounds = nodes[size_t(j)].Bounds;
  // Parents, children and web views, in tree order: every node made again,
  // and the kept nodes directly under one or at the top, whose parent may
  // have changed. Below those, parents and children are as they were.
  std::set<window*> claimed;
  struct Level {
    size_t at, end;
  };
  std::vector<Level> levels{{topsFrom, kids.size()}};
  while (!levels.empty()) {
    Level& l = levels.back();
    if (l.at == l.end) {
      levels.pop_back();
      continue;
    }
    int64_t i = kids[l.at], m = kidsMade[l.at];
    l.at++;
    accessibilityElement* e = order[size_t(i)];
    int64_t pi = parentIn(nodes, i);
    sendParent(e, pi >= 0 ? order[size_t(pi)]->obj : s->view);
    if (m < 0) continue;
    window* wv = claimWebView(s, e, nodes[size_t(i)], claimed);
    size_t a = size_t(kidsFrom[size_t(m)]), z = size_t(kidsTo[size_t(m)]);
    auto each = [&](auto f) {
      for (size_t c = a; c < z; c++) f(kids[c]);
    };
    sendChildren(e, wv, nodes, order, each, p);
    levels.push_back({a, z});
  }
  for (window* wv : s->w->webViews)
    if (!claimed.count(wv)) accessParents().erase(wv);
  // Tables made again; below a kept one nothing changed.
  for (int64_t i : made)
    if (tabular(nodes[size_t(i)].Role)) {
      accessibilityElement* e = order[size_t(i)];
      tableStep(s, tree, e->node, e, e->children, p);
    }
  std::vector<id> top;
  top.reserve(kids.size() - topsFrom);
  for (size_t c = topsFrom; c < kids.size(); c++) top.push_back(order[size_t(kids[c])]->obj);
  setTopLevel(s, top);
  // Removal: the loose elements no node took back.
  {
    int64_t from = 0;
    auto removeLoose = [&](int64_t a, int64_t z) {
      for (int64_t u = a; u < z; u++) {
        accessibilityElement* e = s->order[size_t(u)];
        if (e->seen == generation) continue;
        dropElement(s, p, e->node.ID, e);
        p.layoutChanged = p.madeOrGone = true;
      }
    };
    for (const platform::AccessKept& k : kept) {
      removeLoose(from, k.From);
      from = k.From + k.Count;
    }
    removeLoose(from, lastCount);
  }
  // Linked elements: of the nodes made again, and of every node with
  // controls when an element was made or destroyed.
  for (int64_t i : made) link(s, order[size_t(i)], nodes[size_t(i)].Controls);
  if (p.madeOrGone)
    for (accessibilityElement* e : s->controlling) link(s, e, e->node.Controls);
  notify(s, tree, p);
  s->order.swap(order);
  s->webNodes = web;
  s->revision = tree.Revision;
  return true;
}

}  // namespace

void updateAccessibility(surface* s, const platform::AccessTree& tree) {
  if (!s || !s->w || s->w->closed) return;
  loadAccess();
  withPool([&] {
    s->updating = true;
    base::ScopeExit clear([s] { s->updating = false; });
    static Scratch kept;
    static bool keptInUse = false;
    Scratch own;
    Scratch& scratch = keptInUse ? own : kept;
    bool usesKept = !keptInUse;
    keptInUse = true;
    base::ScopeExit giveBack([usesKept] {
      if (usesKept) keptInUse = false;
    });
    if (!publishChanges(s, tree, scratch)) publishWhole(s, tree, scratch);
  });
}

}  // namespace ruvo::darwin
