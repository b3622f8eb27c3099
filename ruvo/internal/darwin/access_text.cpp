// RuvoAccessibilityElement: what assistive technology asks of an element
// and does to it, its text (plain and attributed), and the surface view's
// accessibility methods. Offsets toward AppKit are UTF-16 units; toward
// the content, characters.
#include <mutex>

#include "ruvo/internal/darwin/access.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/surface.h"

namespace ruvo::darwin {
namespace {

using platform::AccessNode;

// Shared by registerAccessClass, which defines the class under this name, and superSend, which
// finds the superclass by it; the two must agree or calls to super have nowhere to go.
constexpr const char* kClass = "RuvoAccessibilityElement";

// Laid out like AppKit's own range, two unsigned 64-bit words. The Objective-C runtime passes it
// by value into the methods below, and superSend forwards it as two separate words, so neither the
// order nor the width of the fields can change.
struct NSRange {
  uint64_t location = 0, length = 0;
};

// Filled in by actionDescription the first time it is asked, then kept.
id (*AXActionDescription)(id) = nullptr;

// These role groups decide both which attributes attributeNames lists and which ones
// attributeValue answers. A role added to one group changes both sides at once, which keeps the
// list and the answers in step.
bool isCell(uint8_t r) { return r == 23 || r == 24 || r == 49; }
bool isText(uint8_t r) { return r == 9 || r == 32; }
bool isTabular(uint8_t r) { return r == 21 || r == 53 || r == 54; }
bool isLive(uint8_t r) { return r == 20 || r == 45 || r == 47; }
// Role 9 alone can be secure; the other text role, 32, never is, even with the state bit set.
bool secureField(const AccessNode& n) { return n.Role == 9 && (n.States & platform::AccessSecure); }
// The one test for offering a menu. selectorAllowed, actionNames, performAction and
// performShowMenu all ask it, so the menu is offered under the same condition as it is performed.
bool hasPopupPress(const AccessNode& n) {
  return n.HasPopup != platform::AccessPopup::None && (n.Actions & platform::AccessCanPress);
}

// The text as UTF-16 units and back.
std::u16string toUnits(std::string_view s) {
  std::u16string out;
  // The byte count is enough room: one to three bytes of UTF-8 give one unit, and four bytes give
  // two.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) cp = c, len = 1;
    else if ((c >> 5) == 6) cp = c & 0x1F, len = 2;
    else if ((c >> 4) == 14) cp = c & 0x0F, len = 3;
    else cp = c & 0x07, len = 4;
    // A sequence cut short by the end of the string is decoded from the bytes that are left, so
    // the loop below never reads past the end. len stays at least 1 here, so i always advances.
    if (i + len > s.size()) len = s.size() - i;
    for (size_t k = 1; k < len; k++) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    if (cp > 0xFFFF) {
      // Above U+FFFF a character takes two units. For U+1F600 the remainder is 0xF600: its upper
      // bits, 0x3D, give 0xD83D and its lower ten bits, 0x200, give 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}
// Decodes units; a surrogate cut off from its partner becomes U+FFFD.
// chars counts the characters decoded.
std::string fromUnits(const std::u16string& u, size_t a, size_t b, int64_t* chars = nullptr) {
  std::string out;
  int64_t n = 0;
  // Writes one character as UTF-8 and counts it, so a replacement character counts as one like any
  // other.
  auto put = [&](uint32_t cp) {
    n++;
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) out += static_cast<char>(0xC0 | (cp >> 6)), out += static_cast<char>(0x80 | (cp & 0x3F));
    else if (cp < 0x10000)
      out += static_cast<char>(0xE0 | (cp >> 12)), out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          out += static_cast<char>(0x80 | (cp & 0x3F));
    else
      out += static_cast<char>(0xF0 | (cp >> 18)), out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), out += static_cast<char>(0x80 | (cp & 0x3F));
  };
  for (size_t i = a; i < b; i++) {
    char16_t c = u[i];
    // The partner must lie before b, not merely exist in u. With units 61 D83D DE00, the range 0
    // to 2 gives "a" and U+FFFD, two characters, while 0 to 3 gives "a" and the whole emoji, also
    // two.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < b && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
      put(0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (static_cast<uint32_t>(u[i + 1]) - 0xDC00));
      i++;
    } else if (c >= 0xD800 && c < 0xE000) {
      put(0xFFFD);
    } else {
      put(c);
    }
  }
  if (chars) *chars = n;
  return out;
}
// A native range clipped to a text of n units.
std::pair<size_t, size_t> clip(NSRange r, size_t n) {
  // Yields a <= b <= n for whatever range comes in. The sum is checked before it is made, since it
  // could wrap: location 3 with the largest possible length, in a text of 5 units, gives {3, 5},
  // and a location past the end gives an empty range at n.
  size_t a = std::min<uint64_t>(r.location, n);
  uint64_t end = r.length > UINT64_MAX - a ? UINT64_MAX : a + r.length;
  return {a, static_cast<size_t>(std::min<uint64_t>(end, n))};
}

// Delivers an accessibility action to the content; refused while a tree
// is being published.
bool act(accessibilityElement* e, platform::AccessActionKind kind, std::string text = "") {
  // The setters below may run while updating is set; refusing here keeps such a change from going
  // back to the content as if the user had made it.
  if (e->s->updating) return false;
  platform::SurfaceEvent ev;
  ev.Kind = platform::SurfaceEventKind::AccessibilityAction;
  ev.ID = e->node.ID;
  ev.Action = kind;
  ev.Text = std::move(text);
  e->s->send(ev);
  // True means the event was sent, not that the content carried it out.
  return true;
}

// The element class's superclass implementation of a method (its class
// looked up once).
uintptr_t superSend(id self, SEL cmd, std::initializer_list<uintptr_t> args = {}) {
  // Arguments travel as plain machine words, and unused slots stay zero. A range takes two words.
  // Floating-point arguments cannot go this way, because they are passed in other registers.
  uintptr_t a[kMaxSuperWords] = {};
  size_t n = 0;
  for (uintptr_t v : args)
    if (n < kMaxSuperWords) a[n++] = v;
  // Looked up on the first call, so the class must be registered by then. It is, when the call
  // comes from a method of one of its instances.
  static const Class super = superclass(kClass);
  // The lookup starts at the superclass while self stays the receiver. Sending the message to self
  // in the ordinary way would find the override again and recurse without end.
  objcSuper sup{self, super};
  using Fn = uintptr_t (*)(objcSuper*, SEL, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                           uintptr_t, uintptr_t);
  return reinterpret_cast<Fn>(msgSendSuper)(&sup, cmd, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
}
// A string's text (its selectors looked up once: attribute names are read
// on every question).
std::string textOf(id str) {
  if (!str) return "";
  auto* p = reinterpret_cast<const char*>(msg<"UTF8String">(str).r0);
  if (!p) return "";
  constexpr uintptr_t kUTF8 = 4;
  // The length is asked for rather than measured up to a zero byte, so text with an embedded NUL
  // comes through whole. The copy matters too, as the buffer from UTF8String is only borrowed.
  return std::string(p, static_cast<size_t>(msg<"lengthOfBytesUsingEncoding:">(str, kUTF8).r0));
}
id boolean(bool b) {
  static const id cls = reinterpret_cast<id>(objcClass("NSNumber"));
  return reinterpret_cast<id>(msg<"numberWithBool:">(cls, boolArg(b)).r0);
}

id superID(id self, SEL cmd, std::initializer_list<uintptr_t> args = {}) {
  return reinterpret_cast<id>(superSend(self, cmd, args));
}

// ---- answers ----

NSRect frame(id self, SEL) {
  // accessElementOf can come back null, so each method here checks it first and then gives an
  // empty answer or leaves the question to the superclass.
  accessibilityElement* e = accessElementOf(self);
  if (!e) return NSRect{};
  const platform::RectF& b = e->node.Bounds;
  return screenRect(e->s, b.X, b.Y, b.W, b.H);
}

id roleDescription(id self, SEL cmd) {
  accessibilityElement* e = accessElementOf(self);
  // The content's own description wins, then the fixed text for role 57, then the superclass.
  // attributeValue answers AXRoleDescription in the same order; change them together so both ways
  // of asking agree.
  if (e && !e->node.RoleDescription.empty()) return nsString(e->node.RoleDescription);
  if (e && e->node.Role == 57) return nsString("tab panel");
  return superID(self, cmd);
}

bool focused(id self, SEL) {
  accessibilityElement* e = accessElementOf(self);
  // Focus 0 means that nothing is focused, so it is ruled out before the IDs are compared.
  return e && e->s->access.Focus != 0 && e->node.ID == e->s->access.Focus;
}

// The grid positions of ARIA: counts of tables, indexes of rows and cells.
int64_t ariaGrid(accessibilityElement* e, std::string_view name) {
  // Zero stands for "no answer": attributeNames then leaves the attribute out, and attributeValue
  // hands it to the superclass.
  const AccessNode& n = e->node;
  if (name == "AXARIARowCount") return isTabular(n.Role) ? n.RowCount : 0;
  if (name == "AXARIAColumnCount") return isTabular(n.Role) ? n.ColCount : 0;
  if (name == "AXARIARowIndex") {
    if (n.Role == 22) return n.RowIndex;
    if (isCell(n.Role)) {
      if (n.RowIndex > 0) return n.RowIndex;
      // A cell without a row index of its own takes the one of its parent, if that parent has role
      // 22. A cell with RowIndex 0 inside a row with RowIndex 7 answers 7.
      if (accessibilityElement* p = accessElementOf(e->parent); p && p->node.Role == 22) return p->node.RowIndex;
    }
    return 0;
  }
  if (name == "AXARIAColumnIndex") return isCell(n.Role) ? n.ColIndex : 0;
  return 0;
}

id attributeNames(id self, SEL cmd) {
  id base = superID(self, cmd);
  accessibilityElement* e = accessElementOf(self);
  if (!e) return base;
  const AccessNode& n = e->node;
  std::vector<id> names = arrayItems(base);
  // Holds the names as text, because two string objects with the same characters are still
  // different pointers.
  std::vector<std::string> seen;
  for (id s : names) seen.push_back(stringFromNS(s));
  auto add = [&](const char* s) {
    names.push_back(nsString(s));
    seen.push_back(s);
  };
  // For names the superclass may already have listed; a second entry would make the attribute
  // appear twice.
  auto addOnce = [&](const char* s) {
    if (std::find(seen.begin(), seen.end(), s) == seen.end()) add(s);
  };
  bool invalid = n.States & platform::AccessInvalid;
  if (invalid) add("AXInvalid");
  // Both conditions are needed here, just as in attributeValue: error elements count only while
  // the element is marked invalid.
  if (!n.ErrorMessage.empty() && invalid) add("AXErrorMessageElements");
  if (n.Role >= 40 && n.Role <= 42) add("AXMenuItemMarkChar");
  if (n.HasPopup != platform::AccessPopup::None) add("AXPopupValue");
  add("AXElementBusy");
  add("AXEnabled");
  if (n.Role == 2 && (n.States & platform::AccessSelectable)) addOnce("AXSelected");
  if (isCell(n.Role)) {
    addOnce("AXRowIndexRange");
    addOnce("AXColumnIndexRange");
    if (n.States & platform::AccessSelectable) addOnce("AXSelected");
    if (e->header) addOnce("AXColumnHeaderUIElements");
    if (n.Role != 23) addOnce("AXSortDirection");
  }
  if (isTabular(n.Role)) {
    addOnce("AXSelectedRows");
    addOnce("AXSelectedCells");
    if (!e->headers.empty()) addOnce("AXColumnHeaderUIElements");
  }
  if (!n.RoleDescription.empty() || n.Role == 57) addOnce("AXRoleDescription");
  if (!n.Description.empty()) addOnce("AXHelp");
  if (n.Current != platform::AccessCurrent::None) add("AXARIACurrent");
  if (n.AutoComplete != platform::AccessAutoComplete::None) add("AXAutocompleteValue");
  if (isLive(n.Role)) {
    add("AXARIALive");
    add("AXARIAAtomic");
    add("AXARIARelevant");
  }
  if (platform::RoleRanged(n.Role) && !n.Value.empty()) add("AXValueDescription");
  if (!n.KeyShortcuts.empty()) add("AXKeyShortcutsValue");
  // ariaGrid decides here as well as in attributeValue, so a grid attribute is listed exactly when
  // it has a positive value.
  for (const char* a : {"AXARIARowCount", "AXARIAColumnCount", "AXARIARowIndex", "AXARIAColumnIndex"})
    if (ariaGrid(e, a) > 0) add(a);
  return nsArray(names);
}

id elementsOf(surface* s, const std::vector<uint64_t>& ids) {
  std::vector<id> out;
  for (uint64_t i : ids) {
    // IDs without an element are skipped, so the array can be shorter than ids, or empty, but it
    // holds no gaps.
    auto it = s->elements.find(i);
    if (it != s->elements.end()) out.push_back(it->second->obj);
  }
  return nsArray(out);
}

id attributeValue(id self, SEL cmd, id attr) {
  accessibilityElement* e = accessElementOf(self);
  if (!e) return superID(self, cmd, {word(attr)});
  const AccessNode& n = e->node;
  std::string a = textOf(attr);
  // There are three kinds of answer below: a value, null for "has none", and base() for "ask the
  // superclass". The call sits in a lambda so that the superclass is asked only on the paths that
  // need it.
  auto base = [&] { return superID(self, cmd, {word(attr)}); };
  if (a == "AXRole") return internedString(roleOf(n).first);
  if (a == "AXSubrole") {
    auto sub = roleOf(n).second;
    return sub.empty() ? nullptr : internedString(sub);
  }
  if (a == "AXHelp") return n.Description.empty() ? nullptr : nsString(n.Description);
  if (a == "AXEnabled") return boolean(!(n.States & platform::AccessDisabled));
  if (a == "AXInvalid") return (n.States & platform::AccessInvalid) ? nsString("true") : base();
  if (a == "AXElementBusy") return boolean(n.States & platform::AccessBusy);
  if (a == "AXSelected") {
    // The order matters: a selectable cell reports its own checked state before cellRow is looked
    // at, and cellRow answers true without looking at any state.
    if (isCell(n.Role) && (n.States & platform::AccessSelectable)) return boolean(n.States & platform::AccessChecked);
    if (e->cellRow) return boolean(true);
    // A button answers only while it is one to choose.
    if (n.Role == 2)
      return (n.States & platform::AccessSelectable) ? boolean(n.States & platform::AccessChecked) : nullptr;
    return base();
  }
  if (a == "AXPopupValue") {
    if (n.HasPopup == platform::AccessPopup::None) return base();
    return nsString(platform::String(n.HasPopup));
  }
  if (a == "AXARIACurrent") {
    if (n.Current == platform::AccessCurrent::None) return base();
    return nsString(platform::String(n.Current));
  }
  if (a == "AXAutocompleteValue") {
    if (n.AutoComplete == platform::AccessAutoComplete::None) return base();
    return nsString(platform::String(n.AutoComplete));
  }
  if (a == "AXARIALive" || a == "AXARIAAtomic" || a == "AXARIARelevant") {
    platform::LiveSetting live = platform::RoleLive(n.Role);
    if (live.Politeness.empty()) return base();
    if (a == "AXARIALive") return nsString(live.Politeness);
    if (a == "AXARIAAtomic") return boolean(live.Atomic);
    return nsString("additions text");
  }
  if (a == "AXARIARowCount" || a == "AXARIAColumnCount" || a == "AXARIARowIndex" || a == "AXARIAColumnIndex") {
    int64_t v = ariaGrid(e, a);
    return v > 0 ? nsNumberInt(v) : base();
  }
  if (a == "AXRowIndexRange" || a == "AXColumnIndexRange") {
    if (!isCell(n.Role)) return base();
    bool row = a == "AXRowIndexRange";
    // at holds the row, the column, the row span and the column span, in that order. Positions
    // count from 1 and ranges from 0, so row 3 with a span of 2 becomes {2, 2}. A position of 0 or
    // less is unknown and goes to the superclass.
    int64_t at = e->at[row ? 0 : 1], span = e->at[row ? 2 : 3];
    if (at <= 0) return base();
    return sendTyped<id, NSRange>(reinterpret_cast<id>(objcClass("NSValue")), sel("valueWithRange:"),
                                  NSRange{static_cast<uint64_t>(at - 1), static_cast<uint64_t>(span)});
  }
  if (a == "AXSortDirection") {
    if (n.Role != 24 && n.Role != 49) return base();
    // Ascending is tested first and wins if both bits are set. With neither, the direction is
    // reported as unknown instead of being left out, because attributeNames offers the attribute
    // for these roles.
    if (n.States & platform::AccessSortedAscending) return nsString("AXAscendingSortDirection");
    if (n.States & platform::AccessSortedDescending) return nsString("AXDescendingSortDirection");
    return nsString("AXUnknownSortDirection");
  }
  if (a == "AXRoleDescription") {
    if (!n.RoleDescription.empty()) return nsString(n.RoleDescription);
    if (n.Role == 57) return nsString("tab panel");
    return base();
  }
  if (a == "AXMenuItemMarkChar") {
    if (n.Role < 40 || n.Role > 42) return base();
    // Mixed is tested before checked, so an item with both bits shows the dash. An item with
    // neither has no mark, hence null and not an empty string.
    if (n.States & platform::AccessMixed) return nsString("-");
    if (n.States & platform::AccessChecked) return nsString("\u2713");
    return nullptr;
  }
  if (a == "AXValueDescription")
    return platform::RoleRanged(n.Role) && !n.Value.empty() ? nsString(n.Value) : base();
  if (a == "AXKeyShortcutsValue") return n.KeyShortcuts.empty() ? base() : nsString(n.KeyShortcuts);
  if (a == "AXErrorMessageElements")
    return !n.ErrorMessage.empty() && (n.States & platform::AccessInvalid) ? elementsOf(e->s, n.ErrorMessage) : base();
  if (a == "AXSelectedRows") return isTabular(n.Role) ? elementsOf(e->s, e->chosen) : base();
  if (a == "AXSelectedCells") return isTabular(n.Role) ? elementsOf(e->s, e->chosenCells) : base();
  if (a == "AXColumnHeaderUIElements") {
    // A table answers with all of its headers, a cell with the single one above it. Both go
    // through elementsOf, so a header that has no element gives an empty array.
    if (isTabular(n.Role)) return elementsOf(e->s, e->headers);
    if (isCell(n.Role) && e->header) return elementsOf(e->s, {e->header});
    return base();
  }
  return base();
}

bool attributeSettable(id self, SEL, id attr) {
  accessibilityElement* e = accessElementOf(self);
  if (!e) return false;
  const AccessNode& n = e->node;
  std::string a = textOf(attr);
  bool canSet = n.Actions & platform::AccessCanSetValue;
  if (a == "AXValue") {
    // Read-only overrides everything else. After that only text roles depend on the set-value
    // action; other roles report their value as settable.
    if (n.States & platform::AccessReadOnly) return false;
    return isText(n.Role) ? canSet : true;
  }
  if (a == "AXFocused") return true;
  if (a == "AXDisclosing") return n.Role == 26;
  if (a == "AXSelectedText") return isText(n.Role) && canSet;
  return false;
}

bool selectorAllowed(id self, SEL cmd, SEL s) {
  accessibilityElement* e = accessElementOf(self);
  // A BOOL comes back in the low byte of the register and the bits above it are not defined, so
  // they are masked off before the test.
  if (!e) return superSend(self, cmd, {word(s)}) & 0xff;
  const AccessNode& n = e->node;
  // Kept out of the table because it depends on the popup kind as well as on an action bit.
  if (s == sel("accessibilityPerformShowMenu")) return hasPopupPress(n);
  struct Row {
    const char* selector;
    platform::AccessActions bit;
  };
  static const Row rows[] = {{"accessibilityPerformPress", 0x1},          {"accessibilityPerformIncrement", 0x4},
                             {"accessibilityPerformDecrement", 0x8},      {"setAccessibilityValue:", 0x10},
                             {"setAccessibilitySelectedText:", 0x10},     {"setAccessibilityFocused:", 0x2},
                             {"setAccessibilityDisclosed:", 0x40}};
  // Selectors are unique in the runtime, so comparing them by value is enough. A selector in the
  // table is decided by its bit alone; the rest are left to the superclass.
  for (const Row& r : rows)
    if (s == sel(r.selector)) return (n.Actions & r.bit) != 0;
  return superSend(self, cmd, {word(s)}) & 0xff;
}

// Ties the name of an action to the bit that allows it and to the event it sends. actionNames and
// performAction read the same table, so an action is offered and performed under the same bit. A
// new action needs a row here and, if it has its own selector, one in selectorAllowed.
struct ActionRow {
  const char* name;
  platform::AccessActions bit;
  platform::AccessActionKind kind;
};
constexpr ActionRow kActions[] = {{"AXPress", 0x1, platform::AccessActionPress},
                                  {"AXIncrement", 0x4, platform::AccessActionIncrement},
                                  {"AXDecrement", 0x8, platform::AccessActionDecrement},
                                  {"AXScrollToVisible", 0x20, platform::AccessActionScrollIntoView}};

id actionNames(id self, SEL) {
  accessibilityElement* e = accessElementOf(self);
  std::vector<id> out;
  if (e) {
    for (const ActionRow& r : kActions)
      if (e->node.Actions & r.bit) out.push_back(nsString(r.name));
    if (hasPopupPress(e->node)) out.push_back(nsString("AXShowMenu"));
  }
  return nsArray(out);
}

id actionDescription(id, SEL, id name) {
  loadAccess();
  // This is a C function of AppKit and not a method, so its address is looked up by name.
  if (!AXActionDescription)
    AXActionDescription = reinterpret_cast<id (*)(id)>(mustDlsym(appKitLib, "NSAccessibilityActionDescription"));
  return AXActionDescription(name);
}

void performAction(id self, SEL, id name) {
  accessibilityElement* e = accessElementOf(self);
  if (!e) return;
  std::string a = stringFromNS(name);
  for (const ActionRow& r : kActions)
    if (a == r.name && (e->node.Actions & r.bit)) act(e, r.kind);
  // Opening the menu reaches the content as an ordinary press.
  if (a == "AXShowMenu" && hasPopupPress(e->node)) act(e, platform::AccessActionPress);
}

bool performPress(id self, SEL) {
  accessibilityElement* e = accessElementOf(self);
  // False without an element or while a tree is being published, because act refuses then.
  return e && act(e, platform::AccessActionPress);
}
bool performShowMenu(id self, SEL) {
  accessibilityElement* e = accessElementOf(self);
  return e && hasPopupPress(e->node) && act(e, platform::AccessActionPress);
}
bool performIncrement(id self, SEL) {
  accessibilityElement* e = accessElementOf(self);
  return e && act(e, platform::AccessActionIncrement);
}
bool performDecrement(id self, SEL) {
  accessibilityElement* e = accessElementOf(self);
  return e && act(e, platform::AccessActionDecrement);
}

void setDisclosed(id self, SEL cmd, bool on) {
  // The superclass gets the new state whether or not the element can expand; the content hears of
  // it only if it can.
  superSend(self, cmd, {boolArg(on)});
  accessibilityElement* e = accessElementOf(self);
  if (e && (e->node.Actions & platform::AccessCanExpand))
    act(e, on ? platform::AccessActionExpand : platform::AccessActionCollapse);
}

void setFocused(id self, SEL, bool on) {
  accessibilityElement* e = accessElementOf(self);
  // Taking focus away sends nothing. No state is kept here either: focused answers from the tree's
  // Focus, so the answer changes when that does.
  if (e && on) act(e, platform::AccessActionFocus);
}

void setValue(id self, SEL cmd, id value) {
  accessibilityElement* e = accessElementOf(self);
  if (!e) {
    superSend(self, cmd, {word(value)});
    return;
  }
  // For a secure field the superclass gets the value only while a tree is being published. At
  // other times the new text goes to the content alone and is not handed to AppKit's element.
  if (!(secureField(e->node) && !e->s->updating)) superSend(self, cmd, {word(value)});
  if (isText(e->node.Role)) act(e, platform::AccessActionSetValue, stringFromNS(value));
}

void setSelectedText(id self, SEL cmd, id value) {
  accessibilityElement* e = accessElementOf(self);
  if (!e) {
    superSend(self, cmd, {word(value)});
    return;
  }
  // Stricter than setValue: inserted text for a secure field never goes to the superclass, not
  // even during publishing.
  if (!secureField(e->node)) superSend(self, cmd, {word(value)});
  if (isText(e->node.Role) && (e->node.Actions & platform::AccessCanSetValue))
    act(e, platform::AccessActionInsertText, stringFromNS(value));
}

void setSelectedTextRange(id self, SEL cmd, NSRange r) {
  // The superclass takes the range as it came, in UTF-16 units and unclipped; the conversion below
  // is for the content.
  superSend(self, cmd, {word(r.location), word(r.length)});
  accessibilityElement* e = accessElementOf(self);
  if (!e || !isText(e->node.Role) || e->s->updating) return;
  std::u16string u = toUnits(e->node.Value);
  auto [a, b] = clip(r, u.size());
  int64_t from = 0, span = 0;
  // Decoding is used here only to count characters. In "a", an emoji and "b", which make 4 units,
  // the range {1, 2} covers the emoji: from is 1 and span is 1, so the event says 1 to 2.
  fromUnits(u, 0, a, &from);
  fromUnits(u, a, b, &span);
  // Built by hand because act carries no From and To. That is also why updating is tested above.
  platform::SurfaceEvent ev;
  ev.Kind = platform::SurfaceEventKind::AccessibilityAction;
  ev.ID = e->node.ID;
  ev.Action = platform::AccessActionSelectText;
  ev.From = from;
  ev.To = from + span;
  e->s->send(ev);
}

id stringForRange(id self, SEL, NSRange r) {
  accessibilityElement* e = accessElementOf(self);
  if (!e) return nullptr;
  std::u16string u = toUnits(e->node.Value);
  // A range that cuts an emoji in half gives U+FFFD for the half it holds, so the result is still
  // valid text.
  auto [a, b] = clip(r, u.size());
  return nsString(fromUnits(u, a, b));
}

// ---- attributed text ----

double fontWeight(int64_t w) {
  // Turns weights in hundreds into AppKit's scale, where 0 is regular. Each step includes its
  // lower bound: 650 gives 0.3 and 700 gives 0.4. Zero or less means no weight was set and counts
  // as regular, not as the thinnest.
  if (w <= 0) return 0;
  if (w < 200) return -0.8;
  if (w < 300) return -0.6;
  if (w < 400) return -0.4;
  if (w < 500) return 0;
  if (w < 600) return 0.23;
  if (w < 700) return 0.3;
  if (w < 800) return 0.4;
  if (w < 900) return 0.56;
  return 0.62;
}

id accessFont(const platform::AccessTextRun& run) {
  // A run without a size counts as 14, which is also what the default run in
  // attributedAccessString gets.
  double size = run.Size > 0 ? run.Size : 14;
  double weight = fontWeight(run.Weight);
  id fontClass = reinterpret_cast<id>(objcClass("NSFont"));
  id font = nullptr;
  if (run.Family == "monospace") {
    font = sendTyped<id, double, double>(fontClass, sel("monospacedSystemFontOfSize:weight:"), size, weight);
  } else if (!run.Family.empty() && run.Family != "system-ui") {
    id manager = sendID(reinterpret_cast<id>(objcClass("NSFontManager")), "sharedFontManager");
    // A named family knows just two weights here: from 600 up the bold trait is asked for, below
    // that it is not. The finer value from fontWeight is used only for the monospaced and system
    // fonts.
    uint64_t traits = (run.Italic ? 1 : 0) | (run.Weight >= 600 ? 2 : 0);
    font = sendTyped<id, id, uint64_t, int64_t, double>(manager, sel("fontWithFamily:traits:weight:size:"),
                                                        nsString(run.Family), traits, 5, size);
  }
  // Reached for the system font, for an empty family, and when the named family could not be
  // found, so an unknown name still yields a font to describe.
  if (!font) {
    font = sendTyped<id, double, double>(fontClass, sel("systemFontOfSize:weight:"), size, weight);
    if (run.Italic && font) {
      id manager = sendID(reinterpret_cast<id>(objcClass("NSFontManager")), "sharedFontManager");
      font = sendID(manager, "convertFont:toHaveTrait:", font, uint64_t{1});
    }
  }
  id d = sendID(reinterpret_cast<id>(objcClass("NSMutableDictionary")), "dictionary");
  // Without a font the names are left out, since a dictionary refuses nil values; the size is
  // given either way.
  if (font) {
    send(d, "setObject:forKey:", sendID(font, "fontName"), nsString("AXFontName"));
    send(d, "setObject:forKey:", sendID(font, "familyName"), nsString("AXFontFamily"));
    send(d, "setObject:forKey:", sendID(font, "displayName"), nsString("AXVisibleName"));
  }
  send(d, "setObject:forKey:", sendTyped<id, double>(reinterpret_cast<id>(objcClass("NSNumber")),
                                                     sel("numberWithDouble:"), size),
       nsString("AXFontSize"));
  return d;
}

id accessColor(const std::array<uint8_t, 4>& c) {
  id color = sendTyped<id, double, double, double, double>(
      reinterpret_cast<id>(objcClass("NSColor")), sel("colorWithSRGBRed:green:blue:alpha:"), c[0] / 255.0,
      c[1] / 255.0, c[2] / 255.0, c[3] / 255.0);
  // Accessibility attributes take a CGColor and not an NSColor. It is not retained here; the
  // attributed string retains it when the attribute is added.
  return sendID(color, "CGColor");
}

// Units before the first n characters of s.
size_t unitsBefore(const std::u16string& u, int64_t n) {
  size_t i = 0;
  // Pairs are recognised by the same rule as in fromUnits, so both count characters alike. In "a",
  // an emoji and "b", the first 2 characters take 3 units. An n past the end stops at the size of
  // u.
  for (int64_t k = 0; k < n && i < u.size(); k++)
    i += (u[i] >= 0xD800 && u[i] < 0xDC00 && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) ? 2 : 1;
  return i;
}

id attributedAccessString(const AccessNode& n, NSRange r) {
  std::u16string u = toUnits(n.Value);
  auto [a, b] = clip(r, u.size());
  // Even if the range splits a pair, the new string has exactly b - a units, because the U+FFFD
  // put in its place is one unit like the half it replaces. The offsets below rely on that.
  id str = sendID(sendID(reinterpret_cast<id>(objcClass("NSMutableAttributedString")), "alloc"), "initWithString:",
                  nsString(fromUnits(u, a, b)));
  str = sendID(str, "autorelease");
  // Nothing to attribute in an empty string, and the default font below would get an empty range.
  if (a == b) return str;
  auto addAttr = [&](const char* name, id value, size_t from, size_t to) {
    send(str, "addAttribute:value:range:", nsString(name), value, static_cast<uint64_t>(from),
         static_cast<uint64_t>(to - from));
  };
  // The default goes over the whole string first, so text outside every run still has a font. Runs
  // then replace it where they apply, and a later run replaces an earlier one that it overlaps.
  addAttr("AXFont", accessFont(platform::AccessTextRun{}), 0, b - a);
  int64_t chars = 0;
  fromUnits(u, 0, u.size(), &chars);
  for (const platform::AccessTextRun& run : n.TextRuns) {
    // Run bounds count characters and are clamped to the text, so a run that reaches beyond the
    // value is shortened.
    size_t f = unitsBefore(u, std::clamp<int64_t>(run.Start, 0, chars));
    size_t e = unitsBefore(u, std::clamp<int64_t>(run.End, 0, chars));
    if (!(a < e && f < b)) continue;
    // Offsets become relative to the start of the substring. For units 4 to 10 and a run over
    // units 2 to 6, from is 0 and to is 2.
    size_t from = std::max(f, a) - a, to = std::min(e, b) - a;
    // Catches a run whose end lies before its start; to - from is unsigned and would wrap.
    if (from >= to) continue;
    addAttr("AXFont", accessFont(run), from, to);
    // An alpha of 0 means that the run sets no colour, so the attribute is left out.
    if (run.Color[3] != 0) addAttr("AXForegroundColor", accessColor(run.Color), from, to);
    if (run.Background[3] != 0) addAttr("AXBackgroundColor", accessColor(run.Background), from, to);
    if (run.Underline) addAttr("AXUnderline", nsNumberInt(1), from, to);
    if (run.Strikethrough) addAttr("AXStrikethrough", nsBool(true), from, to);
    if (!run.Link.empty())
      if (id url = nsURL(run.Link)) addAttr("AXLink", url, from, to);
  }
  return str;
}

id attributedStringForRange(id self, SEL, NSRange r) {
  accessibilityElement* e = accessElementOf(self);
  return e ? attributedAccessString(e->node, r) : nullptr;
}

// Text is treated as a single line, number 0. So rangeForLine gives the whole value whatever line
// is asked for, and frameForRange gives the frame of the whole element.
int64_t lineForIndex(id, SEL, int64_t) { return 0; }
NSRange rangeForLine(id self, SEL, int64_t) {
  accessibilityElement* e = accessElementOf(self);
  if (!e) return NSRange{};
  // Counted in UTF-16 units, not in bytes or characters, because AppKit uses this range for its
  // next questions.
  return NSRange{0, toUnits(e->node.Value).size()};
}
NSRect frameForRange(id self, SEL, NSRange) { return frame(self, nullptr); }

// ---- the surface view ----

bool notElement(id, SEL) { return false; }

id viewChildren(id self, SEL) {
  surface* s = surfaceOf(self);
  if (!s) return nullptr;
  accessRequested(s);
  // Before there are any top-level elements the answer is an empty array, while null is kept for a
  // view without a surface.
  return s->topLevel ? s->topLevel : nsArray({});
}

id viewHitTest(id self, SEL, NSPoint p) {
  loadAccess();
  surface* s = surfaceOf(self);
  if (!s) return self;
  accessRequested(s);
  // The point arrives in screen coordinates and goes through the window to the view, the space in
  // which it is compared with node bounds. A null source view in the second step means window
  // coordinates.
  NSPoint w = sendTyped<NSPoint, NSPoint>(s->w->win, sel("convertPointFromScreen:"), p);
  NSPoint v = sendTyped<NSPoint, NSPoint, id>(s->view, sel("convertPoint:fromView:"), w, nullptr);
  // The right and bottom edges are left out, so a point on the border between two neighbours
  // belongs to one of them: X 10 with W 20 takes 10 but not 30.
  auto under = [&](const platform::RectF& b) { return b.X <= v.X && v.X < b.X + b.W && b.Y <= v.Y && v.Y < b.Y + b.H; };
  // The last tree's nodes are its elements', unless an ID repeats there.
  const auto& nodes = s->access.Nodes;
  if (nodes.empty()) {
    for (size_t i = s->order.size(); i-- > 0;)
      if (under(s->order[i]->node.Bounds)) return s->order[i]->obj;
    return self;
  }
  // Runs from the end, so where nodes overlap the later one wins. A node without an element does
  // not stop the search; the next one under the point is tried.
  for (size_t i = nodes.size(); i-- > 0;) {
    if (!under(nodes[i].Bounds)) continue;
    auto it = s->elements.find(nodes[i].ID);
    if (it != s->elements.end()) return it->second->obj;
  }
  return self;
}

id viewFocused(id self, SEL) {
  surface* s = surfaceOf(self);
  if (!s) return self;
  accessRequested(s);
  auto it = s->elements.find(s->access.Focus);
  // An ID that has no element falls back to the view itself, as does Focus 0, so the caller always
  // gets an object.
  return it != s->elements.end() && s->access.Focus != 0 ? it->second->obj : self;
}

// For methods that take or return a range, whose type encoding is spelled out by hand. In "v@:"
// followed by the range, v is the return type, @ is self and : is the selector.
MethodDef rangeMethod(const char* selector, void (*body)(), const char* types) {
  return MethodDef{sel(selector), body, types};
}

}  // namespace

void registerAccessClass() {
  static std::once_flag once;
  // A class name can be registered with the runtime only once, so later calls, from whatever
  // thread, do nothing.
  std::call_once(once, [] {
    const std::string range = "{_NSRange=QQ}";
    classDef(kClass, "NSAccessibilityElement", {},
             {
                 method("accessibilityFrame", frame),
                 method("accessibilityRoleDescription", roleDescription),
                 method("isAccessibilityFocused", focused),
                 method("accessibilityAttributeNames", attributeNames),
                 method("accessibilityAttributeValue:", attributeValue),
                 method("accessibilityIsAttributeSettable:", attributeSettable),
                 method("isAccessibilitySelectorAllowed:", selectorAllowed),
                 method("accessibilityActionNames", actionNames),
                 method("accessibilityActionDescription:", actionDescription),
                 method("accessibilityPerformAction:", performAction),
                 method("accessibilityPerformPress", performPress),
                 method("accessibilityPerformShowMenu", performShowMenu),
                 method("accessibilityPerformIncrement", performIncrement),
                 method("accessibilityPerformDecrement", performDecrement),
                 method("setAccessibilityDisclosed:", setDisclosed),
                 method("setAccessibilityFocused:", setFocused),
                 method("setAccessibilityValue:", setValue),
                 method("setAccessibilitySelectedText:", setSelectedText),
                 rangeMethod("setAccessibilitySelectedTextRange:", reinterpret_cast<void (*)()>(setSelectedTextRange),
                             ("v@:" + range).c_str()),
                 rangeMethod("accessibilityStringForRange:", reinterpret_cast<void (*)()>(stringForRange),
                             ("@@:" + range).c_str()),
                 rangeMethod("accessibilityAttributedStringForRange:",
                             reinterpret_cast<void (*)()>(attributedStringForRange), ("@@:" + range).c_str()),
                 method("accessibilityLineForIndex:", lineForIndex),
                 rangeMethod("accessibilityRangeForLine:", reinterpret_cast<void (*)()>(rangeForLine),
                             (range + "@:q").c_str()),
                 rangeMethod("accessibilityFrameForRange:", reinterpret_cast<void (*)()>(frameForRange),
                             ("{NSRect={NSPoint=dd}{NSSize=dd}}@:" + range).c_str()),
             });
  });
}

// The view calls itself no element, so assistive technology passes over it to the children. Hit
// testing and focus still fall back to the view when no element matches.
std::vector<MethodDef> accessViewMethods() {
  return {
      method("isAccessibilityElement", notElement),
      method("accessibilityChildren", viewChildren),
      method("accessibilityHitTest:", viewHitTest),
      method("accessibilityFocusedUIElement", viewFocused),
  };
}

}  // namespace ruvo::darwin
