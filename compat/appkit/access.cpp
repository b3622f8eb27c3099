// NSAccessibilityElement and the accessibility functions of AppKit, over
// ATK. An element keeps what its setters are given; its AtkObject (made when
// assistive technology first reaches it) asks the element through its
// accessibility methods, so a subclass's answers are what the desktop's
// screen reader hears. Posted notifications mark what changed; when the main
// loop is next idle the changes go out as ATK signals (children, names,
// states, values, text, selection), and announcements after them.
#include "compat/appkit/access.h"

#include <atk/atk.h>
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "compat/appkit/appkit.h"
#include "compat/appkit/internal.h"
#include "compat/appkit/keytrace.h"
#include "compat/foundation/foundation.h"
#include "compat/objc/dl.h"

namespace compat::appkit {

void defineAccessText(Class root);
GType ruvoAtkLinkType();
bool cgColorComponents(id color, double out[4]);

namespace {

using foundation::Impl;
using foundation::method;
using foundation::send;

// Selector names are literals: each is registered once per thread by its
// address.
SEL sel(const char* name) {
  // The key is the pointer, not the text. A name must therefore be a literal: a reused buffer
  // would find the selector of whatever text it held first. Equal literals at two addresses just
  // take two entries with the same selector. One table per thread needs no lock.
  thread_local std::unordered_map<const char*, SEL> byAddress;
  auto [it, added] = byAddress.try_emplace(name, nullptr);
  if (added) it->second = sel_registerName(name);
  return it->second;
}

// Passed by value through objc_msgSend and described as {_NSRange=QQ} in the method type strings,
// so it must stay two unsigned 64-bit words in this order. Text ranges count UTF-16 units, not
// characters.
struct Range {
  unsigned long location = 0, length = 0;
};

// Both are set by defineAccess. Until then isElement answers false for every object, and
// rangeValue has no class to make its values from.
Class elementClass = nullptr, valueClass = nullptr;

// Having its own type lets rangeOf recognise a range by dynamic_cast and refuse strings, numbers
// and other objects.
struct ValueImpl : Impl {
  Range range;
};

// The attributes an element keeps, one slot each, in the order of the
// setter table of defineAccess.
enum Slot : int {
  // The order is shared with kSlotNames and with the props table in defineAccess, so a new slot
  // needs a row at the same position in both. AccessImpl::given has one bit per slot, which limits
  // the slots to 64.
  kRole, kSubrole, kTitle, kDescription, kEnabled, kExpanded, kOrientation, kMinValue, kMaxValue, kValue,
  kDisclosureLevel, kDisclosing, kIndex, kSelected, kPlaceholder, kSortDirection, kHelp, kNumberOfCharacters,
  kSelectedTextRange, kSelectedText, kChildren, kLinkedUIElements, kRowCount, kRows, kVisibleRows, kSelectedRows,
  kSelectedCells, kRowIndexRange, kColumnIndexRange, kFocused, kSlotCount
};
// These are the attribute names, which are not always the setter's name: kDescription is set
// through setAccessibilityLabel: and kDisclosing through setAccessibilityDisclosed:.
constexpr const char* kSlotNames[kSlotCount] = {
    "AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXEnabled", "AXExpanded", "AXOrientation", "AXMinValue",
    "AXMaxValue", "AXValue", "AXDisclosureLevel", "AXDisclosing", "AXIndex", "AXSelected", "AXPlaceholderValue",
    "AXSortDirection", "AXHelp", "AXNumberOfCharacters", "AXSelectedTextRange", "AXSelectedText", "AXChildren",
    "AXLinkedUIElements", "AXRowCount", "AXRows", "AXVisibleRows", "AXSelectedRows", "AXSelectedCells",
    "AXRowIndexRange", "AXColumnIndexRange", "AXFocused"};

// Belongs to its Objective-C object: elementInit makes it and elementDealloc deletes it. It holds
// one reference to its ATK object, which may outlive it when a client holds another.
struct AccessImpl : Impl {
  id self = nullptr;
  std::array<id, kSlotCount> slots{};  // values given to the setters (retained)
  uint64_t given = 0;                  // the slots a setter has been called for (also with nil)
  id parent = nullptr;              // not retained
  // Null until atkOf is first asked for this element. While it is null, setters and notifications
  // queue no signals, because nobody has seen the element.
  AtkObject* atk = nullptr;
  // Set by the AXUIElementDestroyed notification, which can come long before the object is freed.
  // From then on the element answers as defunct, without parent or children.
  bool destroyed = false;
  ~AccessImpl() override;
};

std::function<void(id, const std::string&, id)> noteMonitor;

// ---- values ----

id nsString(const std::string& s) { return objc_autorelease(foundation::NewString(s)); }

int slotOfText(const std::string& name);
// The interned attribute names and their slots (-1 for none).
std::unordered_map<id, int>& internedSlots() {
  static auto* m = new std::unordered_map<id, int>;
  return *m;
}
// An interned attribute-name string (never released; its tables are never
// destroyed either, so the strings stay reachable at exit). Names are
// literals: found by their address first.
id attrName(const char* name) {
  // Two literals with the same text at different addresses end up with the same NSString. That
  // makes a plain pointer lookup in internedSlots enough to find the slot of an interned name.
  static auto& byAddress = *new std::unordered_map<const char*, id>;
  static auto& names = *new std::map<std::string, id, std::less<>>;
  if (auto it = byAddress.find(name); it != byAddress.end()) return it->second;
  auto it = names.find(std::string_view(name));
  id s;
  if (it != names.end()) {
    s = it->second;
  } else {
    s = foundation::NewString(name);
    names.emplace(name, s);
    internedSlots().emplace(s, slotOfText(name));
  }
  byAddress.emplace(name, s);
  return s;
}

bool isString(id v) { return v && dynamic_cast<foundation::StringImpl*>(foundation::implOf(v)); }
// A string's text as UTF-8.
std::string text(id v) {
  // Nil and objects that aren't strings both read as empty, so callers can pass any attribute
  // value without checking its type.
  auto* str = v ? dynamic_cast<foundation::StringImpl*>(foundation::implOf(v)) : nullptr;
  return str ? str->utf8() : std::string();
}
bool isNumber(id v) {
  return v && (v == reinterpret_cast<id>(const_cast<void*>(static_cast<const void*>(kCFBooleanTrue))) ||
               v == reinterpret_cast<id>(const_cast<void*>(static_cast<const void*>(kCFBooleanFalse))) ||
               dynamic_cast<foundation::NumberImpl*>(foundation::implOf(v)));
}
// Nil and non-numbers read as 0. Where a missing value means something else, the caller tests for
// it first, as statesOf does for AXEnabled, where nil counts as enabled.
double number(id v) {
  if (!v) return 0;
  if (v == reinterpret_cast<id>(const_cast<void*>(static_cast<const void*>(kCFBooleanTrue)))) return 1;
  if (v == reinterpret_cast<id>(const_cast<void*>(static_cast<const void*>(kCFBooleanFalse)))) return 0;
  auto* n = dynamic_cast<foundation::NumberImpl*>(foundation::implOf(v));
  if (!n) return 0;
  return n->isFloat ? n->d : static_cast<double>(n->i);
}
id numberInt(long v) {
  static const SEL make = sel("numberWithLongLong:");
  static const id cls = reinterpret_cast<id>(objc_getClass("NSNumber"));
  // Small numbers (indexes, counts, flags) are made once and kept.
  static std::array<id, 257> small{};
  // The index is v + 1, so -1 sits at 0 and 255 at 256. Kept numbers are retained once and outlive
  // autorelease pools; those outside the range are left to the pool and last only if someone
  // retains them.
  if (v >= -1 && v < 256) {
    id& n = small[static_cast<size_t>(v + 1)];
    if (!n) n = objc_retain(send<id>(cls, make, static_cast<long long>(v)));
    return n;
  }
  return send<id>(cls, make, static_cast<long long>(v));
}
id numberBool(bool b) {
  return reinterpret_cast<id>(const_cast<void*>(static_cast<const void*>(b ? kCFBooleanTrue : kCFBooleanFalse)));
}
// Gives an empty list for nil or for an object that isn't an array. The copy lets callers send
// messages while looping even if the array changes meanwhile, but the objects in it are not
// retained.
std::vector<id> items(id arr) {
  if (!arr) return {};
  auto* a = dynamic_cast<foundation::ArrayImpl*>(foundation::implOf(arr));
  if (!a) return {};
  std::vector<id> out;
  out.reserve(a->items.size());
  for (const void* p : a->items) out.push_back(reinterpret_cast<id>(const_cast<void*>(p)));
  return out;
}
id newArray(const std::vector<id>& v) {
  id arr = send<id>(reinterpret_cast<id>(objc_getClass("NSMutableArray")), sel("arrayWithCapacity:"), v.size());
  for (id o : v) send<void>(arr, sel("addObject:"), o);
  return arr;
}
// The result is autoreleased: a caller that keeps it past the current pool has to retain it, as
// store does.
id rangeValue(Range r) {
  auto* v = new ValueImpl;
  v->range = r;
  return objc_autorelease(foundation::makeObject(valueClass, v));
}
// Leaves *out alone when v holds no range, so callers that start from a default Range get an empty
// range at 0.
bool rangeOf(id v, Range* out) {
  auto* r = v ? dynamic_cast<ValueImpl*>(foundation::implOf(v)) : nullptr;
  if (!r) return false;
  *out = r->range;
  return true;
}

// Climbs the superclasses, so instances of subclasses count as elements. Views and other objects
// end the climb without a match.
bool isElement(id o) {
  if (!o) return false;
  for (Class c = object_getClass(o); c; c = class_getSuperclass(c))
    if (c == elementClass) return true;
  return false;
}
AccessImpl* elementOf(id o) { return isElement(o) ? dynamic_cast<AccessImpl*>(foundation::implOf(o)) : nullptr; }

// Callbacks from ATK open one, so objects autoreleased while answering are freed at the end of the
// call. Text that leaves such a callback must be copied out first, as std::string or with
// g_strdup.
struct Pool {
  void* token = objc_autoreleasePoolPush();
  ~Pool() { objc_autoreleasePoolPop(token); }
};

// ---- changes waiting for the idle turn ----

std::set<id> dirty;                  // elements whose signals are due
// Filled by postNote for tables and outlines that already have an ATK object, and emptied by
// flush. The pointers are not retained, so the element's destructor takes itself out.
std::set<id> selectionChanged;       // tables whose selection changed
// Each widget here holds one reference, taken when it is inserted and dropped by flush, so it
// can't be freed while it waits.
std::set<GtkWidget*> dirtyAreas;     // drawing areas whose children may differ
std::vector<std::string> announcements;
id focused = nullptr;  // the element last reported focused (not retained)
// The pending idle source, or 0 when none is queued.
guint flushSource = 0;

void flush();
void schedule() {
  // Any number of changes in one turn share a single flush.
  if (flushSource) return;
  flushSource = g_idle_add(
      [](gpointer) -> gboolean {
        // Cleared before flush runs for two reasons: flush would otherwise try to remove the
        // source that is running right now, and a change made by a signal handler during the flush
        // must be able to queue a new turn.
        flushSource = 0;
        const int64_t start = keytrace::On() ? keytrace::Now() : 0;
        flush();
        if (start) keytrace::Flushed(start, keytrace::Now());
        return G_SOURCE_REMOVE;
      },
      nullptr);
}
void markDirty(id el) {
  AccessImpl* a = elementOf(el);
  // An element without an ATK object has never been asked about, so there is nothing to correct.
  if (!a || !a->atk) return;
  dirty.insert(el);
  schedule();
}

// ---- NSValue (ranges) ----

id valueWithRange(id, SEL, Range r) { return rangeValue(r); }
Range nsValueRange(id self, SEL) {
  Range r;
  rangeOf(self, &r);
  return r;
}
bool valueEqual(id self, SEL, id other) {
  Range a, b;
  return rangeOf(self, &a) && rangeOf(other, &b) && a.location == b.location && a.length == b.length;
}

// ---- the element's storage ----

AccessImpl& impl(id self) {
  // Checks the class as well as the storage, unlike own, which relies on being called from the
  // element class's own methods.
  auto* a = elementOf(self);
  if (!a) foundation::fail("NSAccessibilityElement", self);
  return *a;
}

void notifyChildren(id self, const std::vector<id>& before, const std::vector<id>& after);

// The slot of an attribute name; -1 for one kept nowhere.
int slotOfText(const std::string& name) {
  static const std::unordered_map<std::string, int> byText = [] {
    std::unordered_map<std::string, int> m;
    for (int i = 0; i < kSlotCount; i++) m.emplace(kSlotNames[i], i);
    return m;
  }();
  auto it = byText.find(name);
  return it == byText.end() ? -1 : it->second;
}
int slotOf(id name) {
  // A name from attrName is found by its pointer. An equal string made elsewhere is another object
  // and falls back to a lookup by text, with the same result.
  if (auto it = internedSlots().find(name); it != internedSlots().end()) return it->second;
  return slotOfText(text(name));
}

// The storage of an element whose own setter or getter runs: the methods
// are the element class's, so self is one (made by its init).
AccessImpl& own(id self) {
  auto* a = static_cast<AccessImpl*>(foundation::implOf(self));
  if (!a) foundation::fail("NSAccessibilityElement", self);
  return *a;
}
void store(id self, int slot, id v) {
  AccessImpl& a = own(self);
  // Marked before the comparison below, so a setter called with nil, or with the value already
  // held, still makes attributeNames list the attribute.
  a.given |= uint64_t{1} << slot;
  id old = a.slots[static_cast<size_t>(slot)];
  // Compares pointers. Booleans and small integers are shared objects, so setting the same one
  // again stops here; a range is a new object each time and goes on to be queued, and the snapshot
  // comparison then finds whether anything differs.
  if (old == v) return;
  // The new value is retained before the old one is released. The old one is released only after
  // notifyChildren, which still needs the children in the old array alive to report their removal.
  a.slots[static_cast<size_t>(slot)] = objc_retain(v);
  // Changes of children are signalled at once, with the positions they had in the two arrays;
  // names, states and values wait for the idle turn.
  if (slot == kChildren && a.atk) notifyChildren(self, items(old), items(v));
  objc_release(old);
  if (a.atk) {
    dirty.insert(self);
    schedule();
  }
}
// Slot -1, for a name that is kept nowhere, reads as nil.
id stored(id self, int slot) { return slot < 0 ? nullptr : own(self).slots[static_cast<size_t>(slot)]; }

// Setters and getters: one function per slot.
template <int S>
void setObj(id self, SEL, id v) {
  store(self, S, v);
}
template <int S>
void setBool(id self, SEL, bool v) {
  store(self, S, numberBool(v));
}
template <int S>
void setInt(id self, SEL, long v) {
  store(self, S, numberInt(v));
}
template <int S>
void setRangeAttr(id self, SEL, Range r) {
  store(self, S, rangeValue(r));
}
template <int S>
id getObj(id self, SEL) {
  return stored(self, S);
}
template <int S>
bool getBool(id self, SEL) {
  id v = stored(self, S);
  // An element whose enabled flag was never given counts as enabled; the other flags default to
  // false.
  if (!v) return S == kEnabled;
  return number(v) != 0;
}
template <int S>
long getInt(id self, SEL) {
  return static_cast<long>(number(stored(self, S)));
}
template <int S>
Range getRange(id self, SEL) {
  Range r;
  rangeOf(stored(self, S), &r);
  return r;
}

void setParent(id self, SEL, id p) {
  AccessImpl& a = own(self);
  // The parent is kept without a retain, so whoever tears down a parent has to clear it in its
  // children or drop them first. A change is announced immediately and not through the dirty set,
  // since the snapshot holds no parent.
  if (a.parent == p) return;
  a.parent = p;
  if (a.atk) g_object_notify(G_OBJECT(a.atk), "accessible-parent");
}
id getParent(id self, SEL) { return own(self).parent; }

id elementInit(id self, SEL) {
  // A second init on the same object keeps the storage it has, with the values already set.
  if (!foundation::implOf(self)) {
    auto* a = new AccessImpl;
    a->self = self;
    reinterpret_cast<foundation::Box*>(self)->impl = a;
  }
  return self;
}

// A readable description of a role: its name without "AX", in words.
std::string describeRole(const std::string& role) {
  // "AXPopUpButton" becomes "pop up button". A space goes in front of a capital only when the
  // character before it isn't one, so a run of capitals stays together: "AXURLField" gives
  // "urlfield".
  std::string r = role.rfind("AX", 0) == 0 ? role.substr(2) : role;
  std::string out;
  for (size_t i = 0; i < r.size(); i++) {
    char c = r[i];
    if (i > 0 && c >= 'A' && c <= 'Z' && !(r[i - 1] >= 'A' && r[i - 1] <= 'Z')) out += ' ';
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

id roleDescription(id self, SEL) {
  std::string role = text(stored(self, kRole));
  return role.empty() ? nullptr : nsString(describeRole(role));
}

// Focus, enabled and the role description are asked by message, so a subclass that overrides those
// methods is heard here too. The remaining attributes come straight from the slots, without the
// getters: a subclass that computes one of them has to override this method. Unknown names give
// nil.
id attributeValue(id self, SEL, id name) {
  std::string n = text(name);
  if (n == "AXParent") return impl(self).parent;
  if (n == "AXFocused") return numberBool(send<bool>(self, sel("isAccessibilityFocused")));
  if (n == "AXEnabled") return numberBool(send<bool>(self, sel("isAccessibilityEnabled")));
  if (n == "AXRoleDescription") return send<id>(self, sel("accessibilityRoleDescription"));
  return stored(self, slotOf(name));
}
id attributeNames(id self, SEL) {
  std::vector<id> names;
  for (const char* n : {"AXRole", "AXRoleDescription", "AXParent", "AXChildren", "AXFocused", "AXEnabled"})
    names.push_back(nsString(n));
  // The others given to setters, in the order of their names.
  static const std::vector<int> sorted = [] {
    // Slot numbers ordered by attribute name, worked out once. It keeps the list in the same order
    // however the setters were called.
    std::vector<int> v;
    for (int i = 0; i < kSlotCount; i++) v.push_back(i);
    std::sort(v.begin(), v.end(), [](int a, int b) { return std::string_view(kSlotNames[a]) < kSlotNames[b]; });
    return v;
  }();
  AccessImpl& a = impl(self);
  // The four slots left out are already among the fixed names at the front. A slot counts as given
  // even if its value is nil now.
  for (int k : sorted)
    if ((a.given >> k) & 1 && k != kRole && k != kChildren && k != kEnabled && k != kFocused)
      names.push_back(nsString(kSlotNames[k]));
  return newArray(names);
}
bool no(id, SEL) { return false; }
bool yes(id, SEL) { return true; }
bool noWith(id, SEL, id) { return false; }
// Answers whether the object's class implements the selector. The element class implements all the
// slot setters, so a subclass that can't take focus or can't be expanded has to override this to
// say so.
bool selectorAllowed(id self, SEL, SEL s) { return class_respondsToSelector(object_getClass(self), s); }
id emptyArray(id, SEL) { return newArray({}); }
void performAction(id, SEL, id) {}
id actionDescriptionOf(id, SEL, id name);
id hitTestSelf(id self, SEL, Point) { return self; }
Rect zeroRect(id, SEL) { return Rect{}; }
Rect zeroRectFor(id, SEL, Range) { return Rect{}; }
id nilFor(id, SEL, Range) { return nullptr; }
long zeroFor(id, SEL, long) { return 0; }
Range zeroRange(id, SEL, long) { return Range{}; }

// ---- ATK ----

// The ATK role of an AX role and subrole: the pair's row, else the role's.
AtkRole atkRole(const std::string& role, const std::string& subrole) {
  // An exact pair wins wherever it stands in the table. AXButton with AXSortButton is a column
  // header, while AXButton with a subrole not listed falls back to the push button row. Each role
  // here has a row with an empty subrole to fall back on; a new role needs one too. An unlisted
  // role gives ATK_ROLE_UNKNOWN.
  struct Row {
    const char* role;
    const char* subrole;
    AtkRole atk;
  };
  static const Row rows[] = {
      {"AXGroup", "AXDialog", ATK_ROLE_DIALOG},
      {"AXGroup", "AXApplicationStatus", ATK_ROLE_STATUSBAR},
      {"AXGroup", "AXApplicationAlertDialog", ATK_ROLE_ALERT},
      {"AXGroup", "AXApplicationAlert", ATK_ROLE_NOTIFICATION},
      {"AXGroup", "AXApplicationLog", ATK_ROLE_LOG},
      {"AXGroup", "AXApplicationTimer", ATK_ROLE_TIMER},
      {"AXGroup", "AXDocumentArticle", ATK_ROLE_ARTICLE},
      {"AXGroup", "AXDeleteStyleGroup", ATK_ROLE_CONTENT_DELETION},
      {"AXGroup", "AXInsertStyleGroup", ATK_ROLE_CONTENT_INSERTION},
      {"AXGroup", "AXLandmarkRegion", ATK_ROLE_LANDMARK},
      {"AXGroup", "AXLandmarkSearch", ATK_ROLE_LANDMARK},
      {"AXGroup", "AXLandmarkNavigation", ATK_ROLE_LANDMARK},
      {"AXGroup", "AXLandmarkMain", ATK_ROLE_LANDMARK},
      {"AXGroup", "AXLandmarkBanner", ATK_ROLE_LANDMARK},
      {"AXGroup", "AXLandmarkContentInfo", ATK_ROLE_LANDMARK},
      {"AXGroup", "AXLandmarkComplementary", ATK_ROLE_LANDMARK},
      {"AXGroup", "", ATK_ROLE_PANEL},
      {"AXStaticText", "", ATK_ROLE_LABEL},
      {"AXButton", "AXSortButton", ATK_ROLE_TABLE_COLUMN_HEADER},
      {"AXButton", "", ATK_ROLE_PUSH_BUTTON},
      {"AXLink", "", ATK_ROLE_LINK},
      {"AXCheckBox", "AXSwitch", ATK_ROLE_TOGGLE_BUTTON},
      {"AXCheckBox", "AXToggle", ATK_ROLE_TOGGLE_BUTTON},
      {"AXCheckBox", "", ATK_ROLE_CHECK_BOX},
      {"AXRadioButton", "AXTabButton", ATK_ROLE_PAGE_TAB},
      {"AXRadioButton", "", ATK_ROLE_RADIO_BUTTON},
      {"AXSlider", "", ATK_ROLE_SLIDER},
      {"AXProgressIndicator", "", ATK_ROLE_PROGRESS_BAR},
      {"AXTextField", "AXSecureTextField", ATK_ROLE_PASSWORD_TEXT},
      {"AXTextField", "", ATK_ROLE_ENTRY},
      {"AXTextArea", "", ATK_ROLE_ENTRY},
      {"AXImage", "", ATK_ROLE_IMAGE},
      {"AXTable", "", ATK_ROLE_TABLE},
      {"AXScrollArea", "", ATK_ROLE_SCROLL_PANE},
      {"AXPopover", "", ATK_ROLE_PANEL},
      {"AXHelpTag", "", ATK_ROLE_TOOL_TIP},
      {"AXPopUpButton", "", ATK_ROLE_COMBO_BOX},
      {"AXTabGroup", "", ATK_ROLE_PAGE_TAB_LIST},
      {"AXSplitter", "", ATK_ROLE_SEPARATOR},
      {"AXRow", "AXOutlineRow", ATK_ROLE_TREE_ITEM},
      {"AXRow", "", ATK_ROLE_TABLE_ROW},
      {"AXCell", "", ATK_ROLE_TABLE_CELL},
      {"AXOutline", "", ATK_ROLE_TREE_TABLE},
      {"AXMenuButton", "", ATK_ROLE_PUSH_BUTTON},
      {"AXToolbar", "", ATK_ROLE_TOOL_BAR},
      {"AXRadioGroup", "", ATK_ROLE_PANEL},
      {"AXComboBox", "", ATK_ROLE_COMBO_BOX},
      {"AXDisclosureTriangle", "", ATK_ROLE_TOGGLE_BUTTON},
      {"AXLevelIndicator", "", ATK_ROLE_LEVEL_BAR},
      {"AXIncrementor", "", ATK_ROLE_SPIN_BUTTON},
      {"AXColorWell", "", ATK_ROLE_COLOR_CHOOSER},
      {"AXMenu", "", ATK_ROLE_MENU},
      {"AXMenuBar", "", ATK_ROLE_MENU_BAR},
      {"AXMenuItem", "", ATK_ROLE_MENU_ITEM},
      {"AXHeading", "", ATK_ROLE_HEADING},
  };
  const Row* fallback = nullptr;
  for (const Row& r : rows) {
    if (role != r.role) continue;
    if (subrole == r.subrole) return r.atk;
    if (!*r.subrole) fallback = &r;
  }
  return fallback ? fallback->atk : ATK_ROLE_UNKNOWN;
}

// The state of an element at one moment, compared field by field in emitSnapDiff. The caret and
// selection are counted in characters, not in the UTF-16 units of the element's own range.
// hasValue keeps a value of 0 apart from no number at all.
struct Snap {
  std::string name, description;
  AtkRole role = ATK_ROLE_UNKNOWN;
  uint64_t states = 0;
  bool hasValue = false;
  double value = 0;
  std::string text;  // text roles
  long caret = 0, selStart = 0, selEnd = 0;
};

}  // namespace

// The element behind el is not retained. When it is freed its destructor sets el to null, but a
// client may hold this object longer, so each callback has to cope with a null el. parent must
// stay the first member, as GObject casts between the two.
struct RuvoAtk {
  AtkObject parent;
  id el;
  Snap* snap;
  GPtrArray* links;  // the RuvoAtkLinks last answered (text roles), or null
};
struct RuvoAtkClass {
  AtkObjectClass parent;
};
// One link of an element's text: the characters from start to end carry
// the URI. Its owner is the text's ATK object (not referenced: the owner
// holds its links and clears this when it goes).
struct RuvoAtkLink {
  AtkHyperlink parent;
  AtkObject* owner;
  gint start, end;
  gchar* uri;
};
struct RuvoAtkLinkClass {
  AtkHyperlinkClass parent;
};

namespace {

// An ATK interface pointer is the object itself, so this works equally for AtkComponent, AtkText
// and the others.
id elOf(gpointer obj) { return reinterpret_cast<RuvoAtk*>(obj)->el; }

// Asks by message and not from the slots, so a subclass's own answer is the one used. A nil
// element gives nil.
id ax(id el, const char* name) {
  if (!el) return nullptr;
  return send<id>(el, sel("accessibilityAttributeValue:"), attrName(name));
}
std::string axText(id el, const char* name) { return text(ax(el, name)); }

AtkObject* atkOf(id o);
AtkObject* viewAccessible(id view);

// The ATK object standing for an accessibility parent or child.
AtkObject* accessibleFor(id o) {
  if (!o) return nullptr;
  if (isElement(o)) return atkOf(o);
  if (viewOf(o)) return viewAccessible(o);
  return nullptr;
}

std::string roleOfEl(id el, std::string* subrole = nullptr) {
  if (subrole) *subrole = axText(el, "AXSubrole");
  return axText(el, "AXRole");
}

bool roleIsText(const std::string& r) { return r == "AXTextField" || r == "AXTextArea" || r == "AXComboBox"; }
bool roleIsRanged(const std::string& r) {
  return r == "AXSlider" || r == "AXProgressIndicator" || r == "AXLevelIndicator" || r == "AXIncrementor";
}

// The element's text (text roles) as UTF-8, from its string for the whole range.
std::string elementText(id el) {
  // Without a character count the length is worked out from AXValue in UTF-16 units, the measure
  // of the range below. A letter followed by an emoji outside the basic plane is two characters
  // but three units; passing 2 would cut the emoji in half.
  id n = ax(el, "AXNumberOfCharacters");
  unsigned long len = n ? static_cast<unsigned long>(number(n)) : 0;
  if (!n) {
    std::string v = axText(el, "AXValue");
    glong items = 0;
    gunichar2* u = g_utf8_to_utf16(v.c_str(), -1, nullptr, &items, nullptr);
    g_free(u);
    len = static_cast<unsigned long>(items);
  }
  return text(send<id>(el, sel("accessibilityStringForRange:"), Range{0, len}));
}

// Characters before a UTF-16 offset of s, and the other way.
long charsOfUnits(const std::string& s, unsigned long units) {
  // For a letter, an emoji of two units and another letter, units 0, 1, 3 and 4 give characters 0,
  // 1, 2 and 3. An offset of 2, inside the emoji, counts the whole emoji and gives 2. Offsets
  // beyond the end give the length.
  long chars = 0;
  unsigned long u = 0;
  for (const char* p = s.c_str(); *p && u < units; p = g_utf8_next_char(p)) {
    u += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
    chars++;
  }
  return chars;
}
unsigned long unitsOfChars(const std::string& s, long chars) {
  // The reverse of charsOfUnits: in the same text, character 2 is unit 3. A negative count gives 0
  // and one beyond the end gives the full length in units.
  unsigned long u = 0;
  long c = 0;
  for (const char* p = s.c_str(); *p && c < chars; p = g_utf8_next_char(p), c++) u += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
  return u;
}

bool settable(id el, const char* name) {
  // The element class answers false for everything, so a field is read-only unless its subclass
  // says otherwise.
  return send<bool>(el, sel("accessibilityIsAttributeSettable:"), attrName(name));
}

bool hasName(id names, const char* name) {
  for (id n : items(names))
    if (text(n) == name) return true;
  return false;
}

uint64_t bit(AtkStateType t) { return uint64_t{1} << t; }

uint64_t statesOf(id el) {
  AccessImpl* a = elementOf(el);
  // A gone element has this one state and nothing else; no message is sent to it.
  if (!a || a->destroyed) return bit(ATK_STATE_DEFUNCT);
  uint64_t s = bit(ATK_STATE_VISIBLE) | bit(ATK_STATE_SHOWING);
  std::string subrole, role = roleOfEl(el, &subrole);
  id enabled = ax(el, "AXEnabled");
  if (!enabled || number(enabled) != 0) s |= bit(ATK_STATE_ENABLED) | bit(ATK_STATE_SENSITIVE);
  // A focused element is also marked focusable on the next line, even if its setter isn't allowed,
  // so the two states never contradict each other.
  if (send<bool>(el, sel("isAccessibilitySelectorAllowed:"), sel("setAccessibilityFocused:"))) s |= bit(ATK_STATE_FOCUSABLE);
  if (send<bool>(el, sel("isAccessibilityFocused"))) s |= bit(ATK_STATE_FOCUSED) | bit(ATK_STATE_FOCUSABLE);
  AtkRole r = atkRole(role, subrole);
  if (role == "AXMenuItem") {
    // No mark means the item can't be checked at all. A mark of "-" is the mixed state, and
    // another mark means checked.
    std::string mark = axText(el, "AXMenuItemMarkChar");
    if (!mark.empty()) s |= bit(ATK_STATE_CHECKABLE);
    if (mark == "-") s |= bit(ATK_STATE_INDETERMINATE);
    else if (!mark.empty()) s |= bit(ATK_STATE_CHECKED);
  } else if (role == "AXCheckBox" || role == "AXRadioButton") {
    double v = number(ax(el, "AXValue"));
    // A tab is carried as a radio button, so its value 1 means it is the selected tab and not that
    // it is checked.
    if (r == ATK_ROLE_PAGE_TAB) {
      s |= bit(ATK_STATE_SELECTABLE);
      if (v == 1) s |= bit(ATK_STATE_SELECTED);
    } else {
      s |= bit(ATK_STATE_CHECKABLE);
      // 2 is the mixed state and 1 is on. A toggle button that is on reports both checked and
      // pressed.
      if (v == 2) s |= bit(ATK_STATE_INDETERMINATE);
      else if (v == 1) s |= bit(ATK_STATE_CHECKED) | (r == ATK_ROLE_TOGGLE_BUTTON ? bit(ATK_STATE_PRESSED) : 0);
    }
  }
  // The presence of the attribute makes the element expandable and its value tells whether it is
  // open. A setter given false therefore yields a collapsed element, and one never called yields
  // an element that can't be expanded.
  if (id e = ax(el, "AXExpanded")) {
    s |= bit(ATK_STATE_EXPANDABLE);
    if (number(e) != 0) s |= bit(ATK_STATE_EXPANDED);
  }
  // Outline rows tell their open state through AXDisclosing, which is set apart from AXExpanded;
  // either one is enough.
  if (role == "AXRow" && subrole == "AXOutlineRow") {
    if (id d = ax(el, "AXDisclosing")) {
      s |= bit(ATK_STATE_EXPANDABLE);
      if (number(d) != 0) s |= bit(ATK_STATE_EXPANDED);
    }
  }
  if (id sel_ = ax(el, "AXSelected")) {
    s |= bit(ATK_STATE_SELECTABLE);
    if (number(sel_) != 0) s |= bit(ATK_STATE_SELECTED);
  }
  if (roleIsText(role)) {
    s |= bit(settable(el, "AXValue") ? ATK_STATE_EDITABLE : ATK_STATE_READ_ONLY);
    s |= bit(role == "AXTextArea" ? ATK_STATE_MULTI_LINE : ATK_STATE_SINGLE_LINE);
    s |= bit(ATK_STATE_SELECTABLE_TEXT);
  }
  if (axText(el, "AXInvalid") == "true") s |= bit(ATK_STATE_INVALID_ENTRY);
  if (number(ax(el, "AXElementBusy")) != 0) s |= bit(ATK_STATE_BUSY);
  // 1 is vertical and 2 horizontal. A missing orientation reads as 0 and sets neither state.
  long orientation = static_cast<long>(number(ax(el, "AXOrientation")));
  if (orientation == 1) s |= bit(ATK_STATE_VERTICAL);
  if (orientation == 2) s |= bit(ATK_STATE_HORIZONTAL);
  if (ax(el, "AXPopupValue") || role == "AXPopUpButton" || role == "AXMenuButton" || role == "AXComboBox")
    s |= bit(ATK_STATE_HAS_POPUP);
  return s;
}

Snap snapOf(RuvoAtk* o) {
  Snap s;
  id el = o->el;
  // The element has been freed: only the defunct state is left to compare.
  if (!el) {
    s.states = bit(ATK_STATE_DEFUNCT);
    return s;
  }
  std::string subrole, role = roleOfEl(el, &subrole);
  s.role = atkRole(role, subrole);
  std::string title = axText(el, "AXTitle");
  // The title comes first and the description only fills in for an empty one. atkGetName follows
  // the same rule; the two must change together, or a name change would be announced that the next
  // question doesn't confirm.
  s.name = !title.empty() ? title : axText(el, "AXDescription");
  s.description = axText(el, "AXHelp");
  s.states = statesOf(el);
  if (roleIsRanged(role)) {
    id v = ax(el, "AXValue");
    s.hasValue = isNumber(v);
    s.value = number(v);
  }
  if (roleIsText(role)) {
    s.text = elementText(el);
    Range r;
    // Without a selection range the selection and the caret stay at 0.
    if (rangeOf(ax(el, "AXSelectedTextRange"), &r)) {
      s.selStart = charsOfUnits(s.text, r.location);
      // Converts the end offset itself. Converting the length alone would miscount, because how
      // many characters it spans depends on where it starts.
      s.selEnd = charsOfUnits(s.text, r.location + r.length);
    }
    s.caret = s.selEnd;
  }
  return s;
}

// What assistive technology has been told of the object: taken when it
// first asks (an object nobody has asked about has nothing to correct), and
// from then on compared with the element to send what changed.
void told(gpointer obj) {
  auto* o = static_cast<RuvoAtk*>(obj);
  // Later questions keep the first snapshot; from here on only emitSnapDiff refreshes it.
  // Refreshing it at each question would swallow changes that are still waiting for the idle turn.
  if (!o->snap && o->el) o->snap = new Snap(snapOf(o));
}

// ---- AtkObject ----

const gchar* atkGetName(AtkObject* obj) {
  Pool pool;
  told(obj);
  RuvoAtk* o = reinterpret_cast<RuvoAtk*>(obj);
  if (!o->el) return nullptr;
  std::string title = axText(o->el, "AXTitle");
  std::string name = !title.empty() ? title : axText(o->el, "AXDescription");
  // The string lives with the object until the next question.
  g_object_set_data_full(G_OBJECT(obj), "ruvo-name", g_strdup(name.c_str()), g_free);
  return static_cast<const gchar*>(g_object_get_data(G_OBJECT(obj), "ruvo-name"));
}
const gchar* atkGetDescription(AtkObject* obj) {
  Pool pool;
  told(obj);
  RuvoAtk* o = reinterpret_cast<RuvoAtk*>(obj);
  if (!o->el) return nullptr;
  std::string d = axText(o->el, "AXHelp");
  g_object_set_data_full(G_OBJECT(obj), "ruvo-description", g_strdup(d.c_str()), g_free);
  return static_cast<const gchar*>(g_object_get_data(G_OBJECT(obj), "ruvo-description"));
}
AtkRole atkGetRole(AtkObject* obj) {
  Pool pool;
  told(obj);
  RuvoAtk* o = reinterpret_cast<RuvoAtk*>(obj);
  if (!o->el) return ATK_ROLE_UNKNOWN;
  std::string subrole, role = roleOfEl(o->el, &subrole);
  return atkRole(role, subrole);
}
AtkObject* atkGetParent(AtkObject* obj) {
  Pool pool;
  RuvoAtk* o = reinterpret_cast<RuvoAtk*>(obj);
  AccessImpl* a = elementOf(o->el);
  // Reads the stored parent directly. An element at the top has a view as its parent, which leads
  // to the drawing area's accessible.
  if (!a || a->destroyed) return nullptr;
  return accessibleFor(a->parent);
}
// Given by SetViewAccessibles. While it is empty, children that are not elements are left out.
std::function<void*(id)> viewAccessibles;
// The ATK object of an accessibility child that is not an element (a view
// of another toolkit, such as a web view's page), with the element's object
// as its parent; null when there is none.
AtkObject* foreignAccessible(id child, AtkObject* parent) {
  if (!viewAccessibles || !child || isElement(child)) return nullptr;
  auto* a = static_cast<AtkObject*>(viewAccessibles(child));
  // Sets the parent only when it differs, so repeated questions about the children don't change
  // the foreign object again. A null parent leaves it as it is.
  if (a && parent && atk_object_get_parent(a) != parent) atk_object_set_parent(a, parent);
  return a;
}
// The ATK objects of an element's children, in order.
std::vector<AtkObject*> childAccessibles(id el, AtkObject* self) {
  // Making this list also makes the ATK object of each child element. A foreign child without an
  // object is skipped, so positions count only the children that have one.
  std::vector<AtkObject*> out;
  for (id c : items(ax(el, "AXChildren"))) {
    AtkObject* a = isElement(c) ? atkOf(c) : foreignAccessible(c, self);
    if (a) out.push_back(a);
  }
  return out;
}
std::vector<id> childElements(id el) {
  std::vector<id> out;
  for (id c : items(ax(el, "AXChildren")))
    if (isElement(c)) out.push_back(c);
  return out;
}
gint atkGetNChildren(AtkObject* obj) {
  Pool pool;
  RuvoAtk* o = reinterpret_cast<RuvoAtk*>(obj);
  AccessImpl* a = elementOf(o->el);
  if (!a || a->destroyed) return 0;
  return static_cast<gint>(childAccessibles(o->el, obj).size());
}
AtkObject* atkRefChild(AtkObject* obj, gint i) {
  Pool pool;
  RuvoAtk* o = reinterpret_cast<RuvoAtk*>(obj);
  AccessImpl* a = elementOf(o->el);
  if (!a || a->destroyed || i < 0) return nullptr;
  std::vector<AtkObject*> kids = childAccessibles(o->el, obj);
  if (static_cast<size_t>(i) >= kids.size()) return nullptr;
  // The caller gets a reference of its own and must drop it.
  return ATK_OBJECT(g_object_ref(kids[static_cast<size_t>(i)]));
}
// Asks the parent through ATK, so it works the same for an element, a drawing area and a foreign
// object. The reference is dropped before the comparison, which is fine because only the address
// is compared. The answer is -1 when there is no parent or the child isn't listed.
gint indexIn(AtkObject* parent, AtkObject* child) {
  if (!parent) return -1;
  gint n = atk_object_get_n_accessible_children(parent);
  for (gint i = 0; i < n; i++) {
    AtkObject* c = atk_object_ref_accessible_child(parent, i);
    if (c) g_object_unref(c);
    if (c == child) return i;
  }
  return -1;
}
gint atkGetIndexInParent(AtkObject* obj) { return indexIn(atk_object_get_parent(obj), obj); }
AtkStateSet* atkRefStateSet(AtkObject* obj) {
  Pool pool;
  told(obj);
  AtkStateSet* set = atk_state_set_new();
  RuvoAtk* o = reinterpret_cast<RuvoAtk*>(obj);
  uint64_t s = o->el ? statesOf(o->el) : bit(ATK_STATE_DEFUNCT);
  for (int t = 0; t < ATK_STATE_LAST_DEFINED && t < 64; t++)
    if (s & (uint64_t{1} << t)) atk_state_set_add_state(set, static_cast<AtkStateType>(t));
  return set;
}
// Puts the new entry in front, so callers must keep the returned head, and the finished list is in
// reverse order. Name and value are copied with GLib's allocator, since the receiver frees the set
// with ATK.
AtkAttributeSet* addAttr(AtkAttributeSet* set, const char* name, const std::string& value) {
  auto* a = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
  a->name = g_strdup(name);
  a->value = g_strdup(value.c_str());
  return g_slist_prepend(set, a);
}
AtkAttributeSet* atkGetAttributes(AtkObject* obj) {
  Pool pool;
  RuvoAtk* o = reinterpret_cast<RuvoAtk*>(obj);
  AtkAttributeSet* set = nullptr;
  id el = o->el;
  if (!el) return nullptr;
  std::string role = roleOfEl(el);
  id names = send<id>(el, sel("accessibilityAttributeNames"));
  if (std::string p = axText(el, "AXPlaceholderValue"); !p.empty()) set = addAttr(set, "placeholder-text", p);
  // A heading carries its level as its value, already counted from 1. Disclosure levels count from
  // 0, so a top-level row at 0 is reported as level "1".
  if (role == "AXHeading" && isNumber(ax(el, "AXValue")))
    set = addAttr(set, "level", std::to_string(static_cast<long>(number(ax(el, "AXValue")))));
  else if (id l = ax(el, "AXDisclosureLevel"))
    set = addAttr(set, "level", std::to_string(static_cast<long>(number(l)) + 1));
  // Looks at the list of names and not at the value, because an element can have the attribute
  // with an empty value.
  if (hasName(names, "AXARIALive")) {
    set = addAttr(set, "live", axText(el, "AXARIALive"));
    set = addAttr(set, "container-live", axText(el, "AXARIALive"));
    set = addAttr(set, "atomic", number(ax(el, "AXARIAAtomic")) != 0 ? "true" : "false");
    set = addAttr(set, "relevant", axText(el, "AXARIARelevant"));
  }
  // A listed direction that is neither ascending nor descending is reported as "none", which still
  // tells that the header can be sorted.
  if (hasName(names, "AXSortDirection")) {
    std::string d = axText(el, "AXSortDirection");
    set = addAttr(set, "sort",
                  d == "AXAscendingSortDirection" ? "ascending" : d == "AXDescendingSortDirection" ? "descending" : "none");
  }
  struct Named {
    const char* ax;
    const char* atk;
  };
  // Each of these needs both to be listed by the element and to have a text; an empty value is
  // left out and not sent as an empty attribute.
  for (Named n : {Named{"AXPopupValue", "haspopup"}, Named{"AXARIACurrent", "current"},
                  Named{"AXAutocompleteValue", "autocomplete"}, Named{"AXKeyShortcutsValue", "keyshortcuts"},
                  Named{"AXRoleDescription", "roledescription"}, Named{"AXValueDescription", "valuetext"}}) {
    if (!hasName(names, n.ax)) continue;
    if (std::string v = axText(el, n.ax); !v.empty()) set = addAttr(set, n.atk, v);
  }
  // Turns the index counted from 0 into a position counted from 1. Rows report it whenever they
  // have an index, other roles only if they list the attribute.
  if (id idx = ax(el, "AXIndex"); idx && (role == "AXRow" || hasName(names, "AXIndex")))
    set = addAttr(set, "posinset", std::to_string(static_cast<long>(number(idx)) + 1));
  return set;
}
AtkRelationSet* atkRefRelationSet(AtkObject* obj) {
  AtkRelationSet* set = atk_relation_set_new();
  Pool pool;
  RuvoAtk* o = reinterpret_cast<RuvoAtk*>(obj);
  if (!o->el) return set;
  std::vector<AtkObject*> targets;
  for (id l : items(ax(o->el, "AXLinkedUIElements")))
    if (AtkObject* t = accessibleFor(l)) targets.push_back(t);
  if (!targets.empty()) {
    // The set takes its own reference to the relation, so the one from its creation is dropped.
    // Linked objects that have no accessible were skipped above, and without targets no relation
    // is added.
    AtkRelation* r = atk_relation_new(targets.data(), static_cast<gint>(targets.size()), ATK_RELATION_CONTROLLER_FOR);
    atk_relation_set_add(set, r);
    g_object_unref(r);
  }
  return set;
}
void dropLinks(RuvoAtk* o) {
  if (!o->links) return;
  // A client may still hold one of these links after the array lets go of it. Clearing its owner
  // first makes it answer as invalid and keeps it from pointing at an object that may be freed.
  for (guint i = 0; i < o->links->len; i++) static_cast<RuvoAtkLink*>(g_ptr_array_index(o->links, i))->owner = nullptr;
  g_ptr_array_unref(o->links);
  o->links = nullptr;
}
void atkFinalize(GObject* obj) {
  RuvoAtk* o = reinterpret_cast<RuvoAtk*>(obj);
  delete o->snap;
  o->snap = nullptr;
  dropLinks(o);
  // The parent class is looked up by a fixed type. The text, table, cell and ranged types inherit
  // this function, and for them the instance's own parent class would be ruvo_atk, whose finalize
  // is this function again.
  G_OBJECT_CLASS(g_type_class_peek(ATK_TYPE_OBJECT))->finalize(obj);
}

// ---- AtkComponent ----

// The element's frame in X screen coordinates (origin top left).
Rect screenFrame(id el) {
  Rect f{};
  // A Rect comes back through a hidden pointer, hence the stret variant with the result as its
  // first argument. The frame counts upwards from the bottom of the primary screen: with a height
  // of 1080, a frame at y 100 that is 200 high has its top at 1080 - 300 = 780 in X coordinates.
  reinterpret_cast<void (*)(Rect*, id, SEL)>(objc_msgSend_stret)(&f, el, sel("accessibilityFrame"));
  double h = primaryHeight();
  return Rect{{f.origin.x, h - (f.origin.y + f.size.y)}, f.size};
}
// The view that holds an element: its first ancestor that is not an element.
id viewOfElement(id el) {
  // The depth limit ends the walk if parents ever form a loop. An element whose chain ends in
  // nothing, or in something that isn't a view, gives nil.
  for (int depth = 0; el && depth < 100000; depth++) {
    AccessImpl* a = elementOf(el);
    if (!a) return viewOf(el) ? el : nullptr;
    el = a->parent;
  }
  return nullptr;
}
// The toplevel GTK window's origin on the screen, for window coordinates.
void windowOrigin(id view, int* x, int* y) {
  *x = *y = 0;
  // A view without a window or drawing area leaves the origin at 0, 0, and the coordinates then
  // stay relative to the screen.
  id win = view ? send<id>(view, sel("window")) : nullptr;
  auto* area = static_cast<GtkWidget*>(win ? windowArea(win) : nullptr);
  if (!area) return;
  GtkWidget* top = gtk_widget_get_toplevel(area);
  if (GdkWindow* gw = top ? gtk_widget_get_window(top) : nullptr) gdk_window_get_origin(gw, x, y);
}
// Moves a screen point of an element into the coordinates ATK asked for.
void fromScreen(AtkObject* self, id el, AtkCoordType coord, double& fx, double& fy) {
  // With a window at 200, 100, the screen point 250, 130 becomes 50, 30. Screen coordinates pass
  // through unchanged, and so do parent coordinates when the parent has no position of its own.
  if (coord == ATK_XY_WINDOW) {
    int ox, oy;
    windowOrigin(viewOfElement(el), &ox, &oy);
    fx -= ox, fy -= oy;
  } else if (coord == ATK_XY_PARENT) {
    gint px = 0, py = 0, pw = 0, ph = 0;
    if (AtkObject* p = atk_object_get_parent(self); p && ATK_IS_COMPONENT(p))
      atk_component_get_extents(ATK_COMPONENT(p), &px, &py, &pw, &ph, ATK_XY_SCREEN);
    fx -= px, fy -= py;
  }
}

void componentExtents(AtkComponent* c, gint* x, gint* y, gint* w, gint* h, AtkCoordType coord) {
  Pool pool;
  id el = elOf(c);
  *x = *y = *w = *h = 0;
  if (!el) return;
  // The position is rounded down and the size up, so x 10.5 with width 20.2 is reported as 10 and
  // 21. The out values were zeroed first and stay so for a gone element.
  Rect f = screenFrame(el);
  double fx = f.origin.x, fy = f.origin.y;
  fromScreen(ATK_OBJECT(c), el, coord, fx, fy);
  *x = static_cast<gint>(std::floor(fx));
  *y = static_cast<gint>(std::floor(fy));
  *w = static_cast<gint>(std::ceil(f.size.x));
  *h = static_cast<gint>(std::ceil(f.size.y));
}
// The element the view's hit test answers for a point in X coordinates.
id hitAt(id view, gint x, gint y, AtkCoordType coord) {
  if (!view || !send<bool>(view, sel("respondsToSelector:"), sel("accessibilityHitTest:"))) return nullptr;
  // Takes the point the other way from screenFrame: window offsets are added back and y is
  // flipped. At a screen height of 1080, a y of 300 asks the view about 780.
  double sx = x, sy = y;
  if (coord == ATK_XY_WINDOW) {
    int ox, oy;
    windowOrigin(view, &ox, &oy);
    sx += ox, sy += oy;
  }
  Point p{sx, primaryHeight() - sy};
  return send<id>(view, sel("accessibilityHitTest:"), p);
}
// The child of parent (an element, or a view for top-level elements) on
// the way up from hit; nil when hit is not below parent.
id childToward(id hit, id parent) {
  // Climbs from the deepest element until the next step up would be parent. If hit is parent
  // itself, the climb passes it and ends with nil, so a point over an element but over none of its
  // children has no child.
  for (int depth = 0; hit && depth < 100000; depth++) {
    AccessImpl* a = elementOf(hit);
    if (!a) return nullptr;
    if (a->parent == parent) return hit;
    hit = a->parent;
  }
  return nullptr;
}
AtkObject* componentAtPoint(AtkComponent* c, gint x, gint y, AtkCoordType coord) {
  Pool pool;
  id el = elOf(c);
  if (!el) return nullptr;
  // Answers one level only: the direct child of this element under the point, not the deepest one.
  // The caller can go on asking that child.
  id child = childToward(hitAt(viewOfElement(el), x, y, coord), el);
  AtkObject* o = child ? atkOf(child) : nullptr;
  return o ? ATK_OBJECT(g_object_ref(o)) : nullptr;
}
gboolean componentGrabFocus(AtkComponent* c) {
  Pool pool;
  id el = elOf(c);
  if (!el) return FALSE;
  // TRUE means the request was passed on. Whether focus really moved shows later, through the
  // element's focus state.
  send<void>(el, sel("setAccessibilityFocused:"), true);
  return TRUE;
}
void componentInit(AtkComponentIface* iface) {
  iface->get_extents = componentExtents;
  iface->ref_accessible_at_point = componentAtPoint;
  iface->grab_focus = componentGrabFocus;
}

// ---- AtkAction ----

struct ActionEntry {
  std::string ax;  // the AX action name, empty for expand or collapse
  std::string name;
};
// Built anew for each question, so an index is good only while the element's actions stay the
// same. The AX actions come first and expand or collapse is last.
std::vector<ActionEntry> actionsOf(id el) {
  std::vector<ActionEntry> out;
  if (!el) return out;
  for (id n : items(send<id>(el, sel("accessibilityActionNames")))) {
    std::string a = text(n);
    // "AXShowMenu" becomes "showmenu"; the full AX name is kept beside it, because that is what
    // the element is asked to perform.
    std::string name = a.rfind("AX", 0) == 0 ? a.substr(2) : a;
    for (char& ch : name) ch = static_cast<char>(g_ascii_tolower(ch));
    out.push_back({a, name});
  }
  // The entry's name follows the current state, so the same index means "expand" on a closed
  // element and "collapse" once it is open.
  if (send<bool>(el, sel("isAccessibilitySelectorAllowed:"), sel("setAccessibilityDisclosed:")))
    out.push_back({"", (statesOf(el) & bit(ATK_STATE_EXPANDED)) ? "collapse" : "expand"});
  return out;
}
gint actionCount(AtkAction* a) {
  Pool pool;
  return static_cast<gint>(actionsOf(elOf(a)).size());
}
gboolean actionDo(AtkAction* a, gint i) {
  Pool pool;
  id el = elOf(a);
  auto acts = actionsOf(el);
  if (i < 0 || static_cast<size_t>(i) >= acts.size()) return FALSE;
  const ActionEntry& e = acts[static_cast<size_t>(i)];
  if (e.ax.empty())
    send<void>(el, sel("setAccessibilityDisclosed:"), e.name == "expand");
  else
    send<void>(el, sel("accessibilityPerformAction:"), nsString(e.ax));
  return TRUE;
}
// ATK expects a string it doesn't have to free. The copy belongs to the object under the given
// key, and the next question with the same key frees it, so names and descriptions use different
// keys.
const gchar* keep(AtkAction* a, const char* key, const std::string& s) {
  g_object_set_data_full(G_OBJECT(a), key, g_strdup(s.c_str()), g_free);
  return static_cast<const gchar*>(g_object_get_data(G_OBJECT(a), key));
}
const gchar* actionName(AtkAction* a, gint i) {
  Pool pool;
  auto acts = actionsOf(elOf(a));
  if (i < 0 || static_cast<size_t>(i) >= acts.size()) return nullptr;
  return keep(a, "ruvo-action-name", acts[static_cast<size_t>(i)].name);
}
const gchar* actionDescription(AtkAction* a, gint i) {
  Pool pool;
  id el = elOf(a);
  auto acts = actionsOf(el);
  if (i < 0 || static_cast<size_t>(i) >= acts.size()) return nullptr;
  const ActionEntry& e = acts[static_cast<size_t>(i)];
  std::string d = e.ax.empty() ? e.name : text(send<id>(el, sel("accessibilityActionDescription:"), nsString(e.ax)));
  return keep(a, "ruvo-action-description", d);
}
void actionInit(AtkActionIface* iface) {
  iface->get_n_actions = actionCount;
  iface->do_action = actionDo;
  iface->get_name = actionName;
  iface->get_localized_name = actionDescription;
  iface->get_description = actionDescription;
}

// ---- AtkValue ----

void valueAndText(AtkValue* v, gdouble* value, gchar** text_) {
  Pool pool;
  told(v);
  id el = elOf(v);
  id n = el ? ax(el, "AXValue") : nullptr;
  // Either out pointer may be null when the caller wants just the other. A value that isn't a
  // number reads as 0, and an empty description is given as null.
  if (value) *value = number(n);
  if (text_) {
    std::string d = el ? axText(el, "AXValueDescription") : "";
    *text_ = d.empty() ? nullptr : g_strdup(d.c_str());
  }
}
AtkRange* valueRange(AtkValue* v) {
  Pool pool;
  id el = elOf(v);
  if (!el) return nullptr;
  id lo = ax(el, "AXMinValue"), hi = ax(el, "AXMaxValue");
  // Both ends must be known; with one missing there is no range, where a made-up 0 would be taken
  // for a real limit.
  if (!lo || !hi) return nullptr;
  return atk_range_new(number(lo), number(hi), nullptr);
}
gdouble valueIncrement(AtkValue*) { return 0; }
void valueSet(AtkValue* v, gdouble value) {
  Pool pool;
  id el = elOf(v);
  // Checked here because the element is only sent values it accepts. The change is not announced
  // from here but by the idle turn, once the element has taken it.
  if (!el || !settable(el, "AXValue")) return;
  send<void>(el, sel("setAccessibilityValue:"),
             send<id>(reinterpret_cast<id>(objc_getClass("NSNumber")), sel("numberWithDouble:"), value));
}
void valueInit(AtkValueIface* iface) {
  iface->get_value_and_text = valueAndText;
  iface->get_range = valueRange;
  iface->get_increment = valueIncrement;
  iface->set_value = valueSet;
}

// ---- AtkText and AtkEditableText (offsets in characters) ----

gchar* substring(const std::string& s, long start, long end) {
  // Limits both ends to the text, so for "hello" 1 to 3 gives "el", 1 to -1 gives "ello" and 9 to
  // 12 gives an empty string. The caller frees the result with g_free.
  long n = g_utf8_strlen(s.c_str(), -1);
  if (end < 0 || end > n) end = n;
  if (start < 0) start = 0;
  if (start > end) start = end;
  const char* a = g_utf8_offset_to_pointer(s.c_str(), start);
  const char* b = g_utf8_offset_to_pointer(s.c_str(), end);
  return g_strndup(a, static_cast<gsize>(b - a));
}
gchar* textGet(AtkText* t, gint start, gint end) {
  Pool pool;
  told(t);
  id el = elOf(t);
  return substring(el ? elementText(el) : "", start, end);
}
gint textCount(AtkText* t) {
  Pool pool;
  told(t);
  id el = elOf(t);
  return el ? static_cast<gint>(g_utf8_strlen(elementText(el).c_str(), -1)) : 0;
}
bool selectionOf(id el, const std::string& s, long* a, long* b) {
  Range r;
  // Leaves a and b alone when it answers false; the callers start them at 0.
  if (!el || !rangeOf(ax(el, "AXSelectedTextRange"), &r)) return false;
  *a = charsOfUnits(s, r.location);
  *b = charsOfUnits(s, r.location + r.length);
  return true;
}
gint textCaret(AtkText* t) {
  Pool pool;
  told(t);
  id el = elOf(t);
  long a = 0, b = 0;
  if (!el) return -1;
  // The caret is the end of the selection, as in snapOf. It is 0 for a field without a selection
  // range and -1 for a gone element.
  return selectionOf(el, elementText(el), &a, &b) ? static_cast<gint>(b) : 0;
}
gunichar textCharAt(AtkText* t, gint offset) {
  Pool pool;
  told(t);
  id el = elOf(t);
  std::string s = el ? elementText(el) : "";
  if (offset < 0 || offset >= g_utf8_strlen(s.c_str(), -1)) return 0;
  return g_utf8_get_char(g_utf8_offset_to_pointer(s.c_str(), offset));
}
gint textNSelections(AtkText* t) {
  Pool pool;
  told(t);
  id el = elOf(t);
  long a = 0, b = 0;
  // There is at most one selection, and an empty one is just the caret and counts as none.
  return el && selectionOf(el, elementText(el), &a, &b) && b > a ? 1 : 0;
}
gchar* textSelection(AtkText* t, gint i, gint* start, gint* end) {
  Pool pool;
  told(t);
  id el = elOf(t);
  long a = 0, b = 0;
  std::string s = el ? elementText(el) : "";
  *start = *end = 0;
  if (i != 0 || !selectionOf(el, s, &a, &b) || b <= a) return nullptr;
  *start = static_cast<gint>(a), *end = static_cast<gint>(b);
  return substring(s, a, b);
}
// All changes of caret and selection end here. For a letter, a two-unit emoji and another letter,
// characters 1 to 2 become units 1 to 3, sent as location 1 and length 2. Ends out of range are
// limited to the text and swapped if reversed. TRUE means only that the element was asked.
gboolean selectChars(id el, long a, long b) {
  if (!el) return FALSE;
  std::string s = elementText(el);
  long n = g_utf8_strlen(s.c_str(), -1);
  a = std::clamp(a, 0L, n), b = std::clamp(b, 0L, n);
  if (b < a) std::swap(a, b);
  unsigned long ua = unitsOfChars(s, a), ub = unitsOfChars(s, b);
  send<void>(el, sel("setAccessibilitySelectedTextRange:"), Range{ua, ub - ua});
  return TRUE;
}
gboolean textSetSelection(AtkText* t, gint i, gint start, gint end) {
  Pool pool;
  return i == 0 ? selectChars(elOf(t), start, end) : FALSE;
}
gboolean textAddSelection(AtkText* t, gint start, gint end) {
  Pool pool;
  // An element has one selection, so adding one replaces what was selected.
  return selectChars(elOf(t), start, end);
}
gboolean textRemoveSelection(AtkText* t, gint i) {
  Pool pool;
  id el = elOf(t);
  long a = 0, b = 0;
  if (i != 0 || !selectionOf(el, elementText(el), &a, &b)) return FALSE;
  // Leaves an empty selection at the old end, so the caret stays where it was.
  return selectChars(el, b, b);
}
gboolean textSetCaret(AtkText* t, gint offset) {
  Pool pool;
  return selectChars(elOf(t), offset, offset);
}
gchar* textStringAt(AtkText* t, gint offset, AtkTextGranularity g, gint* start, gint* end) {
  Pool pool;
  told(t);
  id el = elOf(t);
  std::string s = el ? elementText(el) : "";
  std::vector<gunichar> cs;
  // Decoded once into an array, so the steps below can go back and forth by character without
  // walking the UTF-8 each time.
  for (const char* p = s.c_str(); *p; p = g_utf8_next_char(p)) cs.push_back(g_utf8_get_char(p));
  long n = static_cast<long>(cs.size());
  long a = 0, b = n;
  // An offset equal to the length is allowed, as the caret can stand after the last character. As
  // a character it gives an empty string; as a word it gives the one that ends there.
  if (offset < 0 || offset > n) {
    *start = *end = -1;
    return nullptr;
  }
  // Granularities other than character and word keep the range set above, which is the whole text.
  if (g == ATK_TEXT_GRANULARITY_CHAR) {
    a = offset, b = std::min(n, static_cast<long>(offset) + 1);
  } else if (g == ATK_TEXT_GRANULARITY_WORD) {
    // Extends to white space on both sides. In "ab cd", offset 4 gives "cd", and offset 2, the
    // space itself, gives "ab" because the walk back starts with the character before it.
    a = offset;
    while (a > 0 && !g_unichar_isspace(cs[static_cast<size_t>(a - 1)])) a--;
    b = offset;
    while (b < n && !g_unichar_isspace(cs[static_cast<size_t>(b)])) b++;
  }
  *start = static_cast<gint>(a), *end = static_cast<gint>(b);
  return substring(s, a, b);
}
// The element's bounds for a range of characters (its
// accessibilityFrameForRange: of the UTF-16 range), in X coordinates of the
// given kind; zero for a range outside the text.
void rangeExtents(AtkText* t, long a, long b, AtkCoordType coord, gint* x, gint* y, gint* w, gint* h) {
  Pool pool;
  *x = *y = *w = *h = 0;
  id el = elOf(t);
  if (!el) return;
  std::string s = elementText(el);
  long n = g_utf8_strlen(s.c_str(), -1);
  // A range outside the text keeps the zeros. This also covers the caret position after the last
  // character, whose range would end one beyond the text.
  if (a < 0 || b > n || b < a) return;
  unsigned long ua = unitsOfChars(s, a), ub = unitsOfChars(s, b);
  Rect f{};
  reinterpret_cast<void (*)(Rect*, id, SEL, Range)>(objc_msgSend_stret)(&f, el, sel("accessibilityFrameForRange:"),
                                                                         Range{ua, ub - ua});
  double fx = f.origin.x, fy = primaryHeight() - (f.origin.y + f.size.y);
  fromScreen(ATK_OBJECT(t), el, coord, fx, fy);
  *x = static_cast<gint>(std::floor(fx));
  *y = static_cast<gint>(std::floor(fy));
  *w = static_cast<gint>(std::ceil(f.size.x));
  *h = static_cast<gint>(std::ceil(f.size.y));
}
void textCharExtents(AtkText* t, gint offset, gint* x, gint* y, gint* w, gint* h, AtkCoordType coord) {
  // Widened before adding 1, so the largest possible offset doesn't overflow.
  rangeExtents(t, offset, static_cast<long>(offset) + 1, coord, x, y, w, h);
}
void textRangeExtents(AtkText* t, gint start, gint end, AtkCoordType coord, AtkTextRectangle* r) {
  rangeExtents(t, start, end, coord, &r->x, &r->y, &r->width, &r->height);
}
gint textOffsetAtPoint(AtkText*, gint, gint, AtkCoordType) { return -1; }

// Attributes of the attributed string's runs, in ATK's names.
AtkAttributeSet* runAttributes(id attrs) {
  AtkAttributeSet* set = nullptr;
  auto* d = attrs ? dynamic_cast<foundation::DictImpl*>(foundation::implOf(attrs)) : nullptr;
  if (!d) return nullptr;
  // Keys and values are parallel arrays. Keys without a counterpart below are passed over.
  for (size_t i = 0; i < d->keys.size(); i++) {
    std::string k = text(reinterpret_cast<id>(const_cast<void*>(d->keys[i])));
    id v = reinterpret_cast<id>(const_cast<void*>(d->values[i]));
    if (k == "AXFont") {
      auto* f = dynamic_cast<foundation::DictImpl*>(foundation::implOf(v));
      if (!f) continue;
      for (size_t j = 0; j < f->keys.size(); j++) {
        std::string fk = text(reinterpret_cast<id>(const_cast<void*>(f->keys[j])));
        id fv = reinterpret_cast<id>(const_cast<void*>(f->values[j]));
        if (fk == "AXFontFamily") set = addAttr(set, atk_text_attribute_get_name(ATK_TEXT_ATTR_FAMILY_NAME), text(fv));
        if (fk == "AXFontName") {
          std::string name = text(fv);
          // Weight and slant are read from the font's name: a name containing "Bold" gives 700,
          // which includes one like "SemiBold".
          if (name.find("Bold") != std::string::npos)
            set = addAttr(set, atk_text_attribute_get_name(ATK_TEXT_ATTR_WEIGHT), "700");
          if (name.find("Italic") != std::string::npos || name.find("Oblique") != std::string::npos)
            set = addAttr(set, atk_text_attribute_get_name(ATK_TEXT_ATTR_STYLE), "italic");
        }
        if (fk == "AXFontSize")
          set = addAttr(set, atk_text_attribute_get_name(ATK_TEXT_ATTR_SIZE), std::to_string(static_cast<long>(number(fv))));
      }
    } else if (k == "AXForegroundColor" || k == "AXBackgroundColor") {
      double c[4];
      if (!cgColorComponents(v, c)) continue;
      // Components from 0 to 1 are scaled to ATK's 16 bits, so 0.5 is written as 32768. A colour
      // that can't be split into components is left out.
      std::string rgb = std::to_string(std::lround(c[0] * 65535)) + "," + std::to_string(std::lround(c[1] * 65535)) +
                        "," + std::to_string(std::lround(c[2] * 65535));
      set = addAttr(set, atk_text_attribute_get_name(k == "AXForegroundColor" ? ATK_TEXT_ATTR_FG_COLOR : ATK_TEXT_ATTR_BG_COLOR),
                    rgb);
    } else if (k == "AXUnderline" && number(v) != 0) {
      set = addAttr(set, atk_text_attribute_get_name(ATK_TEXT_ATTR_UNDERLINE), "single");
    } else if (k == "AXStrikethrough" && number(v) != 0) {
      set = addAttr(set, atk_text_attribute_get_name(ATK_TEXT_ATTR_STRIKETHROUGH), "true");
    }
  }
  return set;
}
AtkAttributeSet* textRunAttributes(AtkText* t, gint offset, gint* start, gint* end) {
  Pool pool;
  id el = elOf(t);
  std::string s = el ? elementText(el) : "";
  long n = g_utf8_strlen(s.c_str(), -1);
  *start = 0, *end = static_cast<gint>(n);
  // Out of range, or with no attributed text, the answer is the whole text as one run without
  // attributes.
  if (!el || offset < 0 || offset >= n) return nullptr;
  unsigned long units = unitsOfChars(s, n);
  id str = send<id>(el, sel("accessibilityAttributedStringForRange:"), Range{0, units});
  auto* a = str ? dynamic_cast<foundation::AttributedImpl*>(foundation::implOf(str)) : nullptr;
  if (!a) return nullptr;
  // Runs are measured in UTF-16 units, so the offset is converted before the walk and the run's
  // ends are converted back. With runs of 5 and 3 plain letters, offset 6 falls in the second,
  // reported as 5 to 8.
  unsigned long at = 0, want = unitsOfChars(s, offset);
  for (const auto& r : a->runs) {
    unsigned long len = static_cast<unsigned long>(r.length);
    if (want < at + len) {
      *start = static_cast<gint>(charsOfUnits(s, at));
      *end = static_cast<gint>(charsOfUnits(s, at + len));
      return runAttributes(r.attrs);
    }
    at += len;
  }
  return nullptr;
}
void textInit(AtkTextIface* iface) {
  iface->get_text = textGet;
  iface->get_character_count = textCount;
  iface->get_caret_offset = textCaret;
  iface->get_character_at_offset = textCharAt;
  iface->get_n_selections = textNSelections;
  iface->get_selection = textSelection;
  iface->set_selection = textSetSelection;
  iface->add_selection = textAddSelection;
  iface->remove_selection = textRemoveSelection;
  iface->set_caret_offset = textSetCaret;
  iface->get_string_at_offset = textStringAt;
  iface->get_character_extents = textCharExtents;
  iface->get_range_extents = textRangeExtents;
  iface->get_offset_at_point = textOffsetAtPoint;
  iface->get_run_attributes = textRunAttributes;
}
void editableSetContents(AtkEditableText* t, const gchar* s) {
  Pool pool;
  if (id el = elOf(t)) send<void>(el, sel("setAccessibilityValue:"), nsString(s ? s : ""));
}
void editableInsert(AtkEditableText* t, const gchar* s, gint len, gint* pos) {
  Pool pool;
  id el = elOf(t);
  if (!el || !pos) return;
  // The length is in bytes, while the position below moves by characters: an accented letter of
  // two bytes has a length of 2 and moves the position by 1.
  std::string add = len < 0 ? std::string(s ? s : "") : std::string(s ? s : "", static_cast<size_t>(len));
  // Insertion is a replacement of an empty selection, so the caret must be moved to the position
  // before the text is sent.
  selectChars(el, *pos, *pos);
  send<void>(el, sel("setAccessibilitySelectedText:"), nsString(add));
  *pos += static_cast<gint>(g_utf8_strlen(add.c_str(), -1));
}
void editableDelete(AtkEditableText* t, gint start, gint end) {
  Pool pool;
  id el = elOf(t);
  if (!el) return;
  // Deletion selects the range and replaces it with nothing. The selection has to come first, or
  // the element would delete whatever was selected before.
  selectChars(el, start, end);
  send<void>(el, sel("setAccessibilitySelectedText:"), nsString(""));
}
void editableInit(AtkEditableTextIface* iface) {
  iface->set_text_contents = editableSetContents;
  iface->insert_text = editableInsert;
  iface->delete_text = editableDelete;
}

// ---- AtkHypertext: the links of the attributed text ----

struct LinkSpan {
  long start = 0, end = 0;
  std::string uri;
  bool operator==(const LinkSpan&) const = default;
};
// The runs of the element's attributed text that carry a link, in
// characters; neighbouring runs with the same URI are one link.
std::vector<LinkSpan> linkSpans(id el) {
  std::vector<LinkSpan> out;
  std::string s = elementText(el);
  long n = g_utf8_strlen(s.c_str(), -1);
  // An empty text has no links; the element isn't asked for its attributed string.
  if (n == 0) return out;
  id str = send<id>(el, sel("accessibilityAttributedStringForRange:"), Range{0, unitsOfChars(s, n)});
  auto* a = str ? dynamic_cast<foundation::AttributedImpl*>(foundation::implOf(str)) : nullptr;
  if (!a) return out;
  unsigned long at = 0;
  for (const auto& r : a->runs) {
    unsigned long len = static_cast<unsigned long>(r.length);
    id link = r.attrs ? send<id>(r.attrs, sel("objectForKey:"), attrName("AXLink")) : nullptr;
    if (link && len > 0) {
      // The link value may be a string or a URL object, and the latter is asked for its text.
      std::string uri = isString(link) ? text(link) : text(send<id>(link, sel("absoluteString")));
      long from = charsOfUnits(s, at), to = charsOfUnits(s, at + len);
      // Joins runs only when they touch, as when one link is partly bold. Two links to the same
      // URI with plain text between them stay two.
      if (!out.empty() && out.back().end == from && out.back().uri == uri)
        out.back().end = to;
      else
        out.push_back({from, to, uri});
    }
    at += len;
  }
  return out;
}
// The element's links as ATK objects: the ones answered before while the
// text's links are the same (assistive technology compares them), else
// new ones, the old ones turning invalid.
GPtrArray* linksOf(AtkHypertext* h) {
  auto* o = reinterpret_cast<RuvoAtk*>(h);
  Pool pool;
  std::vector<LinkSpan> spans = o->el ? linkSpans(o->el) : std::vector<LinkSpan>{};
  // Equal means the same number of links with the same ends and URIs in the same order. One
  // character typed before a link moves its ends and so replaces the whole list.
  bool same = o->links && o->links->len == spans.size();
  for (guint i = 0; same && i < spans.size(); i++) {
    auto* l = static_cast<RuvoAtkLink*>(g_ptr_array_index(o->links, i));
    same = l->start == spans[i].start && l->end == spans[i].end && spans[i].uri == l->uri;
  }
  if (same) return o->links;
  dropLinks(o);
  // The array owns the links and the object owns the array, so callers must not free what they
  // get. The result is never null, only empty.
  o->links = g_ptr_array_new_with_free_func(g_object_unref);
  for (const LinkSpan& sp : spans) {
    auto* l = static_cast<RuvoAtkLink*>(g_object_new(ruvoAtkLinkType(), nullptr));
    l->owner = ATK_OBJECT(h);
    l->start = static_cast<gint>(sp.start);
    l->end = static_cast<gint>(sp.end);
    l->uri = g_strdup(sp.uri.c_str());
    g_ptr_array_add(o->links, l);
  }
  return o->links;
}
AtkHyperlink* hypertextLink(AtkHypertext* h, gint i) {
  GPtrArray* links = linksOf(h);
  if (i < 0 || static_cast<guint>(i) >= links->len) return nullptr;
  // Given without a new reference: the link lasts until the text's links change, unless the caller
  // takes a reference.
  return ATK_HYPERLINK(g_ptr_array_index(links, i));
}
gint hypertextNLinks(AtkHypertext* h) { return static_cast<gint>(linksOf(h)->len); }
gint hypertextLinkIndex(AtkHypertext* h, gint offset) {
  GPtrArray* links = linksOf(h);
  for (guint i = 0; i < links->len; i++) {
    auto* l = static_cast<RuvoAtkLink*>(g_ptr_array_index(links, i));
    // The end is exclusive, so the offset right after a link doesn't belong to it.
    if (offset >= l->start && offset < l->end) return static_cast<gint>(i);
  }
  return -1;
}
void hypertextInit(AtkHypertextIface* iface) {
  iface->get_link = hypertextLink;
  iface->get_n_links = hypertextNLinks;
  iface->get_link_index = hypertextLinkIndex;
}

gchar* linkUri(AtkHyperlink* l, gint i) {
  // A link has a single anchor, so just index 0 has a URI. The caller frees the copy.
  return i == 0 ? g_strdup(reinterpret_cast<RuvoAtkLink*>(l)->uri) : nullptr;
}
AtkObject* linkObject(AtkHyperlink* l, gint i) { return i == 0 ? reinterpret_cast<RuvoAtkLink*>(l)->owner : nullptr; }
gint linkStart(AtkHyperlink* l) { return reinterpret_cast<RuvoAtkLink*>(l)->start; }
gint linkEnd(AtkHyperlink* l) { return reinterpret_cast<RuvoAtkLink*>(l)->end; }
gboolean linkValid(AtkHyperlink* l) { return reinterpret_cast<RuvoAtkLink*>(l)->owner != nullptr; }
gint linkAnchors(AtkHyperlink*) { return 1; }
void linkFinalize(GObject* obj) {
  g_free(reinterpret_cast<RuvoAtkLink*>(obj)->uri);
  G_OBJECT_CLASS(g_type_class_peek(ATK_TYPE_HYPERLINK))->finalize(obj);
}

// ---- AtkTable, AtkSelection and AtkTableCell ----

struct CellAt {
  Range row, col;
  bool ok = false;
};
CellAt cellAt(id cell) {
  CellAt c;
  // Valid only if both ranges are known; a cell with just a row or just a column has no position.
  c.ok = rangeOf(ax(cell, "AXRowIndexRange"), &c.row) && rangeOf(ax(cell, "AXColumnIndexRange"), &c.col);
  return c;
}
bool isCellRole(id el) {
  std::string sub, role = roleOfEl(el, &sub);
  // Sortable column headers are buttons by role but stand in the table's grid like cells. atkOf
  // uses the same rule to choose the cell type, so the two must agree.
  return role == "AXCell" || (role == "AXButton" && sub == "AXSortButton");
}
// The element at a row and column: a cell whose ranges cover them, or a row
// without cells at that index (column 0).
id tableAt(id table, long row, long col) {
  for (id r : items(ax(table, "AXRows"))) {
    bool cells = false;
    for (id c : childElements(r)) {
      if (!isCellRole(c)) continue;
      cells = true;
      CellAt at = cellAt(c);
      // A length of 0 counts as 1: a cell at row 2 with length 0 covers row 2, and with length 3
      // it covers rows 2 to 4. A spanning cell is therefore found from each position it covers.
      if (at.ok && row >= static_cast<long>(at.row.location) &&
          row < static_cast<long>(at.row.location + std::max(1UL, at.row.length)) &&
          col >= static_cast<long>(at.col.location) &&
          col < static_cast<long>(at.col.location + std::max(1UL, at.col.length)))
        return c;
    }
    // Lists have rows without cells; such a row stands for its single column.
    if (!cells && col == 0 && isNumber(ax(r, "AXIndex")) && static_cast<long>(number(ax(r, "AXIndex"))) == row) return r;
  }
  return nullptr;
}
AtkObject* tableRefAt(AtkTable* t, gint row, gint col) {
  Pool pool;
  id el = elOf(t);
  id c = el ? tableAt(el, row, col) : nullptr;
  AtkObject* o = c ? atkOf(c) : nullptr;
  return o ? ATK_OBJECT(g_object_ref(o)) : nullptr;
}
gint tableRows(AtkTable* t) {
  Pool pool;
  id el = elOf(t);
  if (!el) return 0;
  // A count the element gives wins over the rows it holds, so a table that keeps only part of its
  // rows can report the full number.
  if (id n = ax(el, "AXRowCount")) return static_cast<gint>(number(n));
  return static_cast<gint>(items(ax(el, "AXRows")).size());
}
gint tableColumns(AtkTable* t) {
  Pool pool;
  id el = elOf(t);
  if (!el) return 0;
  // The declared count comes first. Otherwise it is the furthest right edge of the cells found: a
  // cell at column 2 with length 2 makes 4 columns. Rows without positioned cells count as one
  // column, and no rows as none.
  if (long n = static_cast<long>(number(ax(el, "AXARIAColumnCount"))); n > 0) return static_cast<gint>(n);
  unsigned long cols = 0;
  bool anyRow = false;
  for (id r : items(ax(el, "AXRows"))) {
    anyRow = true;
    for (id c : childElements(r)) {
      CellAt at = cellAt(c);
      if (at.ok) cols = std::max(cols, at.col.location + std::max(1UL, at.col.length));
    }
  }
  return static_cast<gint>(cols > 0 ? cols : anyRow ? 1 : 0);
}
// A row without an index gives -1, which the selected rows leave out.
long indexOfRow(id r) { return isNumber(ax(r, "AXIndex")) ? static_cast<long>(number(ax(r, "AXIndex"))) : -1; }
gint tableSelectedRows(AtkTable* t, gint** out) {
  Pool pool;
  id el = elOf(t);
  std::vector<gint> rows;
  for (id r : items(el ? ax(el, "AXSelectedRows") : nullptr))
    if (long i = indexOfRow(r); i >= 0) rows.push_back(static_cast<gint>(i));
  // The caller may want just the count. The array is a copy for the caller to free with g_free,
  // and null when nothing is selected.
  if (out) {
    *out = rows.empty() ? nullptr : static_cast<gint*>(g_memdup2(rows.data(), rows.size() * sizeof(gint)));
  }
  return static_cast<gint>(rows.size());
}
gboolean tableRowSelected(AtkTable* t, gint row) {
  Pool pool;
  id el = elOf(t);
  for (id r : items(el ? ax(el, "AXSelectedRows") : nullptr))
    if (indexOfRow(r) == row) return TRUE;
  return FALSE;
}
gboolean tableSelected(AtkTable* t, gint row, gint col) {
  Pool pool;
  id el = elOf(t);
  id c = el ? tableAt(el, row, col) : nullptr;
  // A cell answers for itself; a row without cells (a list's) for its row.
  if (c && isCellRole(c)) return number(ax(c, "AXSelected")) != 0;
  return c ? tableRowSelected(t, row) : FALSE;
}
AtkObject* tableColumnHeader(AtkTable* t, gint col) {
  Pool pool;
  id el = elOf(t);
  for (id h : items(el ? ax(el, "AXColumnHeaderUIElements") : nullptr)) {
    Range c;
    // Returned without a reference, unlike tableRefAt's cell. A header without a column range
    // can't be matched and is passed over.
    if (!rangeOf(ax(h, "AXColumnIndexRange"), &c)) continue;
    if (col >= static_cast<long>(c.location) && col < static_cast<long>(c.location + std::max(1UL, c.length)))
      return atkOf(h);
  }
  return nullptr;
}
// Whether a cell is a row header of its table: column and row headers
// answer a sort direction, and the column headers are the table's.
bool isRowHeader(id cell, id table) {
  if (!isCellRole(cell) || !ax(cell, "AXSortDirection")) return false;
  for (id h : items(ax(table, "AXColumnHeaderUIElements")))
    if (h == cell) return false;
  return true;
}
// The row headers of the table's row.
std::vector<id> rowHeaders(id table, long row) {
  std::vector<id> out;
  for (id r : items(ax(table, "AXRows")))
    for (id c : childElements(r)) {
      CellAt at = cellAt(c);
      // A header that spans several rows is found for each of them.
      if (at.ok && row >= static_cast<long>(at.row.location) &&
          row < static_cast<long>(at.row.location + std::max(1UL, at.row.length)) && isRowHeader(c, table))
        out.push_back(c);
    }
  return out;
}
AtkObject* tableRowHeader(AtkTable* t, gint row) {
  Pool pool;
  id el = elOf(t);
  std::vector<id> hs = el ? rowHeaders(el, row) : std::vector<id>{};
  // ATK's table takes one header per row, so the first is given; cellRowHeaders gives them all.
  return hs.empty() ? nullptr : atkOf(hs.front());
}
void tableInit(AtkTableIface* iface) {
  iface->get_row_header = tableRowHeader;
  iface->ref_at = tableRefAt;
  iface->get_n_rows = tableRows;
  iface->get_n_columns = tableColumns;
  iface->get_selected_rows = tableSelectedRows;
  iface->is_row_selected = tableRowSelected;
  iface->is_selected = tableSelected;
  iface->get_column_header = tableColumnHeader;
}
std::vector<id> selectedChildren(id el) {
  std::vector<id> out;
  std::vector<id> kids = childElements(el);
  for (id r : items(ax(el, "AXSelectedRows")))
    if (std::find(kids.begin(), kids.end(), r) != kids.end()) out.push_back(r);
  return out;
}
gint selectionCount(AtkSelection* s) {
  Pool pool;
  id el = elOf(s);
  return el ? static_cast<gint>(selectedChildren(el).size()) : 0;
}
AtkObject* selectionRef(AtkSelection* s, gint i) {
  Pool pool;
  id el = elOf(s);
  std::vector<id> sel_ = el ? selectedChildren(el) : std::vector<id>{};
  // Here i counts within the selected children, whereas in selectionIsSelected it counts within
  // all child elements.
  if (i < 0 || static_cast<size_t>(i) >= sel_.size()) return nullptr;
  AtkObject* o = atkOf(sel_[static_cast<size_t>(i)]);
  return o ? ATK_OBJECT(g_object_ref(o)) : nullptr;
}
gboolean selectionIsSelected(AtkSelection* s, gint i) {
  Pool pool;
  id el = elOf(s);
  if (!el) return FALSE;
  std::vector<id> kids = childElements(el), chosen = selectedChildren(el);
  if (i < 0 || static_cast<size_t>(i) >= kids.size()) return FALSE;
  return std::find(chosen.begin(), chosen.end(), kids[static_cast<size_t>(i)]) != chosen.end();
}
void selectionInit(AtkSelectionIface* iface) {
  iface->get_selection_count = selectionCount;
  iface->ref_selection = selectionRef;
  iface->is_child_selected = selectionIsSelected;
}
gboolean cellPosition(AtkTableCell* c, gint* row, gint* col) {
  Pool pool;
  id el = elOf(c);
  CellAt at = el ? cellAt(el) : CellAt{};
  if (!at.ok) return FALSE;
  // Either pointer may be null; cellSpans, in contrast, writes all four.
  if (row) *row = static_cast<gint>(at.row.location);
  if (col) *col = static_cast<gint>(at.col.location);
  return TRUE;
}
gint cellRowSpan(AtkTableCell* c) {
  Pool pool;
  id el = elOf(c);
  CellAt at = el ? cellAt(el) : CellAt{};
  // The length as the element gave it, without the lower limit of 1 that the lookups by position
  // apply; 0 if the cell has no position.
  return at.ok ? static_cast<gint>(at.row.length) : 0;
}
gint cellColumnSpan(AtkTableCell* c) {
  Pool pool;
  id el = elOf(c);
  CellAt at = el ? cellAt(el) : CellAt{};
  return at.ok ? static_cast<gint>(at.col.length) : 0;
}
gboolean cellSpans(AtkTableCell* c, gint* row, gint* col, gint* rs, gint* cs) {
  Pool pool;
  id el = elOf(c);
  CellAt at = el ? cellAt(el) : CellAt{};
  if (!at.ok) return FALSE;
  *row = static_cast<gint>(at.row.location), *col = static_cast<gint>(at.col.location);
  *rs = static_cast<gint>(at.row.length), *cs = static_cast<gint>(at.col.length);
  return TRUE;
}
id tableOfCell(id el) {
  // Climbs to the nearest table or outline, so a cell of a nested table belongs to the inner one.
  // The cell itself is not tested, only what is above it.
  for (AccessImpl* a = elementOf(el); a; a = elementOf(a->parent)) {
    std::string role = roleOfEl(a->parent);
    if (role == "AXTable" || role == "AXOutline") return a->parent;
  }
  return nullptr;
}
AtkObject* cellTable(AtkTableCell* c) {
  Pool pool;
  id table = tableOfCell(elOf(c));
  return table ? atkOf(table) : nullptr;
}
GPtrArray* cellHeaders(AtkTableCell* c) {
  Pool pool;
  GPtrArray* out = g_ptr_array_new_with_free_func(g_object_unref);
  id el = elOf(c);
  // The cell names its own column headers. The array holds a reference to each and drops them when
  // it is freed.
  for (id h : items(el ? ax(el, "AXColumnHeaderUIElements") : nullptr))
    if (AtkObject* o = atkOf(h)) g_ptr_array_add(out, g_object_ref(o));
  return out;
}
// The row headers of the cell's row, but for the cell itself.
GPtrArray* cellRowHeaders(AtkTableCell* c) {
  Pool pool;
  GPtrArray* out = g_ptr_array_new_with_free_func(g_object_unref);
  id el = elOf(c);
  id table = el ? tableOfCell(el) : nullptr;
  CellAt at = table ? cellAt(el) : CellAt{};
  if (!at.ok) return out;
  // Uses the first row of a cell that spans several.
  for (id h : rowHeaders(table, static_cast<long>(at.row.location)))
    if (AtkObject* o = h != el ? atkOf(h) : nullptr) g_ptr_array_add(out, g_object_ref(o));
  return out;
}
void cellInit(AtkTableCellIface* iface) {
  iface->get_position = cellPosition;
  iface->get_row_span = cellRowSpan;
  iface->get_column_span = cellColumnSpan;
  iface->get_row_column_span = cellSpans;
  iface->get_table = cellTable;
  iface->get_column_header_cells = cellHeaders;
  iface->get_row_header_cells = cellRowHeaders;
}

}  // namespace
}  // namespace compat::appkit

using compat::appkit::RuvoAtk;
using compat::appkit::RuvoAtkClass;
// The four subtypes differ from the base only in the ATK interfaces they implement, so they share
// its structs. Code can cast any of them to RuvoAtk, and a field added there reaches them all.
typedef RuvoAtk RuvoAtkRanged;
typedef RuvoAtkClass RuvoAtkRangedClass;
typedef RuvoAtk RuvoAtkText;
typedef RuvoAtkClass RuvoAtkTextClass;
typedef RuvoAtk RuvoAtkTable;
typedef RuvoAtkClass RuvoAtkTableClass;
typedef RuvoAtk RuvoAtkCell;
typedef RuvoAtkClass RuvoAtkCellClass;

// The subtypes below derive from this one and inherit its AtkObject functions, its component and
// its actions; each adds the interfaces of its kind of role.
G_DEFINE_TYPE_WITH_CODE(RuvoAtk, ruvo_atk, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, compat::appkit::componentInit)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, compat::appkit::actionInit))
static void ruvo_atk_init(RuvoAtk* o) {
  o->el = nullptr;
  o->snap = nullptr;
  o->links = nullptr;
}
using compat::appkit::RuvoAtkLink;
using compat::appkit::RuvoAtkLinkClass;
G_DEFINE_TYPE(RuvoAtkLink, ruvo_atk_link, ATK_TYPE_HYPERLINK)
static void ruvo_atk_link_init(RuvoAtkLink* l) {
  l->owner = nullptr;
  l->start = l->end = 0;
  l->uri = nullptr;
}
static void ruvo_atk_link_class_init(RuvoAtkLinkClass* k) {
  AtkHyperlinkClass* h = ATK_HYPERLINK_CLASS(k);
  h->get_uri = compat::appkit::linkUri;
  h->get_object = compat::appkit::linkObject;
  h->get_start_index = compat::appkit::linkStart;
  h->get_end_index = compat::appkit::linkEnd;
  h->is_valid = compat::appkit::linkValid;
  h->get_n_anchors = compat::appkit::linkAnchors;
  G_OBJECT_CLASS(k)->finalize = compat::appkit::linkFinalize;
}
// Lets linksOf, which comes before the type's definition, create links.
GType compat::appkit::ruvoAtkLinkType() { return ruvo_atk_link_get_type(); }
static void ruvo_atk_class_init(RuvoAtkClass* k) {
  AtkObjectClass* a = ATK_OBJECT_CLASS(k);
  a->get_name = compat::appkit::atkGetName;
  a->get_description = compat::appkit::atkGetDescription;
  a->get_role = compat::appkit::atkGetRole;
  a->get_parent = compat::appkit::atkGetParent;
  a->get_n_children = compat::appkit::atkGetNChildren;
  a->ref_child = compat::appkit::atkRefChild;
  a->get_index_in_parent = compat::appkit::atkGetIndexInParent;
  a->ref_state_set = compat::appkit::atkRefStateSet;
  a->get_attributes = compat::appkit::atkGetAttributes;
  a->ref_relation_set = compat::appkit::atkRefRelationSet;
  G_OBJECT_CLASS(k)->finalize = compat::appkit::atkFinalize;
}
G_DEFINE_TYPE_WITH_CODE(RuvoAtkRanged, ruvo_atk_ranged, ruvo_atk_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, compat::appkit::valueInit))
static void ruvo_atk_ranged_init(RuvoAtkRanged*) {}
static void ruvo_atk_ranged_class_init(RuvoAtkRangedClass*) {}
G_DEFINE_TYPE_WITH_CODE(RuvoAtkText, ruvo_atk_text, ruvo_atk_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, compat::appkit::textInit)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_EDITABLE_TEXT, compat::appkit::editableInit)
                                G_IMPLEMENT_INTERFACE(ATK_TYPE_HYPERTEXT, compat::appkit::hypertextInit))
static void ruvo_atk_text_init(RuvoAtkText*) {}
static void ruvo_atk_text_class_init(RuvoAtkTextClass*) {}
G_DEFINE_TYPE_WITH_CODE(RuvoAtkTable, ruvo_atk_table, ruvo_atk_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TABLE, compat::appkit::tableInit)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_SELECTION, compat::appkit::selectionInit))
static void ruvo_atk_table_init(RuvoAtkTable*) {}
static void ruvo_atk_table_class_init(RuvoAtkTableClass*) {}
G_DEFINE_TYPE_WITH_CODE(RuvoAtkCell, ruvo_atk_cell, ruvo_atk_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TABLE_CELL, compat::appkit::cellInit))
static void ruvo_atk_cell_init(RuvoAtkCell*) {}
static void ruvo_atk_cell_class_init(RuvoAtkCellClass*) {}

// The accessible of a window's drawing area: the views' accessibility
// children are its children, and its hit test asks the views.
struct RuvoArea {
  // last holds a reference to each child it lists, and is null until a client first asks for the
  // number of children.
  GtkWidgetAccessible parent;
  std::vector<AtkObject*>* last;  // the children as last reported
};
struct RuvoAreaClass {
  GtkWidgetAccessibleClass parent;
};
namespace compat::appkit {
namespace {
// Declared ahead because the type macro below names it, while its definition needs the type.
void areaComponentInit(AtkComponentIface* iface);
}
}  // namespace compat::appkit
G_DEFINE_TYPE_WITH_CODE(RuvoArea, ruvo_area, GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, compat::appkit::areaComponentInit))

namespace compat::appkit {
namespace {

// The accessibility children of the views of an NSWindow: a view that
// answers accessibilityChildren gives those, any other view its subviews'.
void collectChildren(id view, std::vector<id>& out, int depth) {
  // The depth limit stops a runaway view tree. A view that answers accessibilityChildren ends the
  // descent even if its list is empty, so its subviews are not reported a second time.
  if (!view || depth > 64) return;
  if (send<bool>(view, sel("respondsToSelector:"), sel("accessibilityChildren"))) {
    for (id c : items(send<id>(view, sel("accessibilityChildren"))))
      if (isElement(c)) out.push_back(c);
    return;
  }
  for (id sub : items(send<id>(view, sel("subviews")))) collectChildren(sub, out, depth + 1);
}
id windowOfArea(AtkObject* obj) {
  GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(obj));
  // The widget may be gone while a client still holds its accessible; the area then has no window
  // and no children.
  return w ? static_cast<id>(g_object_get_data(G_OBJECT(w), "ruvo-nswindow")) : nullptr;
}
std::vector<AtkObject*> areaChildren(AtkObject* obj) {
  std::vector<AtkObject*> out;
  id win = windowOfArea(obj);
  if (!win) return out;
  std::vector<id> els;
  collectChildren(send<id>(win, sel("contentView")), els, 0);
  for (id e : els)
    if (AtkObject* a = atkOf(e)) out.push_back(a);
  return out;
}
void remember(RuvoArea* area, const std::vector<AtkObject*>& kids) {
  // The references keep a child that has left the window valid until flushArea has named it in the
  // removal signal.
  if (!area->last) area->last = new std::vector<AtkObject*>;
  for (AtkObject* o : *area->last) g_object_unref(o);
  *area->last = kids;
  for (AtkObject* o : kids) g_object_ref(o);
}
gint areaNChildren(AtkObject* obj) {
  Pool pool;
  auto kids = areaChildren(obj);
  // Counting is taken as the client learning the children: from now on flushArea has a list to
  // compare with.
  remember(reinterpret_cast<RuvoArea*>(obj), kids);
  return static_cast<gint>(kids.size());
}
AtkObject* areaRefChild(AtkObject* obj, gint i) {
  Pool pool;
  auto kids = areaChildren(obj);
  if (i < 0 || static_cast<size_t>(i) >= kids.size()) return nullptr;
  return ATK_OBJECT(g_object_ref(kids[static_cast<size_t>(i)]));
}
// The view of the area that answers hit tests.
id hitView(id view, int depth) {
  if (!view || depth > 64) return nullptr;
  // The first such view in depth-first order gets the hit tests for the whole area.
  if (send<bool>(view, sel("respondsToSelector:"), sel("accessibilityChildren"))) return view;
  for (id sub : items(send<id>(view, sel("subviews"))))
    if (id v = hitView(sub, depth + 1)) return v;
  return nullptr;
}
AtkObject* areaAtPoint(AtkComponent* c, gint x, gint y, AtkCoordType coord) {
  Pool pool;
  id win = windowOfArea(ATK_OBJECT(c));
  id view = win ? hitView(send<id>(win, sel("contentView")), 0) : nullptr;
  id child = view ? childToward(hitAt(view, x, y, coord), view) : nullptr;
  AtkObject* o = child ? atkOf(child) : nullptr;
  return o ? ATK_OBJECT(g_object_ref(o)) : nullptr;
}
void areaComponentInit(AtkComponentIface* iface) {
  // Everything else as the widget's accessible answers it.
  auto* parentIface = static_cast<AtkComponentIface*>(
      g_type_interface_peek(g_type_class_peek(GTK_TYPE_WIDGET_ACCESSIBLE), ATK_TYPE_COMPONENT));
  // Copies the parent's functions but not the GTypeInterface at the front, which holds the types
  // of this implementation and must stay its own. Only the function for hit tests is then
  // replaced.
  if (parentIface)
    std::memcpy(reinterpret_cast<char*>(iface) + sizeof(GTypeInterface),
                reinterpret_cast<const char*>(parentIface) + sizeof(GTypeInterface),
                sizeof(AtkComponentIface) - sizeof(GTypeInterface));
  iface->ref_accessible_at_point = areaAtPoint;
}
void areaFinalize(GObject* obj) {
  auto* area = reinterpret_cast<RuvoArea*>(obj);
  if (area->last) {
    for (AtkObject* o : *area->last) g_object_unref(o);
    delete area->last;
    area->last = nullptr;
  }
  G_OBJECT_CLASS(ruvo_area_parent_class)->finalize(obj);
}

}  // namespace
}  // namespace compat::appkit

static void ruvo_area_init(RuvoArea* a) { a->last = nullptr; }
static void ruvo_area_class_init(RuvoAreaClass* k) {
  ATK_OBJECT_CLASS(k)->get_n_children = compat::appkit::areaNChildren;
  ATK_OBJECT_CLASS(k)->ref_child = compat::appkit::areaRefChild;
  G_OBJECT_CLASS(k)->finalize = compat::appkit::areaFinalize;
}

namespace compat::appkit {
namespace {

AtkObject* viewAccessible(id view) {
  id win = view ? send<id>(view, sel("window")) : nullptr;
  // Views share the accessible of their window's drawing area. A view outside a window has none.
  auto* area = static_cast<GtkWidget*>(win ? windowArea(win) : nullptr);
  return area ? gtk_widget_get_accessible(area) : nullptr;
}

AtkObject* atkOf(id o) {
  AccessImpl* a = elementOf(o);
  if (!a) return nullptr;
  // Made once and kept; the element owns the reference and callers that give it away must add
  // their own. The type, and with it the interfaces, is fixed by the role at this first question:
  // a later change of role changes what atkGetRole answers but not the interfaces.
  if (a->atk) return a->atk;
  // The kind of object by the role the element was given.
  std::string role = text(send<id>(o, sel("accessibilityRole")));
  GType t = ruvo_atk_get_type();
  if (roleIsRanged(role)) t = ruvo_atk_ranged_get_type();
  else if (roleIsText(role)) t = ruvo_atk_text_get_type();
  else if (role == "AXTable" || role == "AXOutline") t = ruvo_atk_table_get_type();
  else if (role == "AXCell" || (role == "AXButton" && text(send<id>(o, sel("accessibilitySubrole"))) == "AXSortButton"))
    t = ruvo_atk_cell_get_type();
  auto* obj = static_cast<RuvoAtk*>(g_object_new(t, nullptr));
  // The two sides are linked before initialising, so a question that arrives meanwhile finds this
  // object and doesn't make a second one.
  obj->el = o;
  a->atk = ATK_OBJECT(obj);
  atk_object_initialize(a->atk, nullptr);
  return a->atk;
}

void notifyChildren(id self, const std::vector<id>& before, const std::vector<id>& after) {
  AtkObject* me = impl(self).atk;
  // Removals go from the last to the first, so each position is still right when it is sent, and
  // additions then go upwards. From A, B, C to B, D this sends remove 2, remove 0 and add 1.
  // Children that only changed places send nothing.
  for (size_t i = before.size(); i-- > 0;)
    if (std::find(after.begin(), after.end(), before[i]) == after.end()) {
      AccessImpl* c = elementOf(before[i]);
      // Takes the object only if it exists: a child nobody has seen needs no object just to report
      // that it left.
      AtkObject* gone = c ? c->atk : foreignAccessible(before[i], nullptr);
      if (gone) g_signal_emit_by_name(me, "children-changed::remove", static_cast<guint>(i), gone);
    }
  for (size_t i = 0; i < after.size(); i++)
    if (std::find(before.begin(), before.end(), after[i]) == before.end()) {
      AtkObject* c = isElement(after[i]) ? atkOf(after[i]) : foreignAccessible(after[i], me);
      if (c) g_signal_emit_by_name(me, "children-changed::add", static_cast<guint>(i), c);
    }
}

void emitSnapDiff(RuvoAtk* o) {
  // Without a snapshot no client has asked, so there is nothing to compare.
  if (!o->snap) return;
  Snap now = snapOf(o);
  Snap& was = *o->snap;
  AtkObject* a = ATK_OBJECT(o);
  if (now.role != was.role) g_object_notify(G_OBJECT(a), "accessible-role");
  if (now.name != was.name) g_object_notify(G_OBJECT(a), "accessible-name");
  if (now.description != was.description) g_object_notify(G_OBJECT(a), "accessible-description");
  // Each bit that differs is a state to announce, with its new value. Cleared bits end the loop as
  // soon as none are left.
  uint64_t changed = now.states ^ was.states;
  for (int t = 0; t < 64 && changed; t++)
    if (changed & (uint64_t{1} << t)) {
      changed &= ~(uint64_t{1} << t);
      atk_object_notify_state_change(a, static_cast<AtkState>(t), (now.states >> t) & 1);
    }
  if (ATK_IS_VALUE(a) && (now.hasValue != was.hasValue || now.value != was.value)) {
    g_object_notify(G_OBJECT(a), "accessible-value");
    g_signal_emit_by_name(a, "value-changed", now.value, nullptr);
  }
  if (ATK_IS_TEXT(a) && now.text != was.text) {
    // The changed middle between the common start and end, in characters.
    std::vector<gunichar> x, y;
    for (const char* p = was.text.c_str(); *p; p = g_utf8_next_char(p)) x.push_back(g_utf8_get_char(p));
    for (const char* p = now.text.c_str(); *p; p = g_utf8_next_char(p)) y.push_back(g_utf8_get_char(p));
    size_t pre = 0;
    while (pre < x.size() && pre < y.size() && x[pre] == y[pre]) pre++;
    // The common end may not reach into the common start. From "aa" to "aaa" the start takes 2,
    // the end 0, and one character is added at 2; without the limit the same letters would be
    // counted twice and the counts would go negative.
    size_t suf = 0;
    while (suf < x.size() - pre && suf < y.size() - pre && x[x.size() - 1 - suf] == y[y.size() - 1 - suf]) suf++;
    // From "cat" to "cart" the start is 2 and the end 1, so nothing is removed and "r" is inserted
    // at 2. A replacement sends both signals at the same position, removal first.
    long removed = static_cast<long>(x.size() - pre - suf), added = static_cast<long>(y.size() - pre - suf);
    if (removed > 0) {
      gchar* s = substring(was.text, static_cast<long>(pre), static_cast<long>(pre) + removed);
      g_signal_emit_by_name(a, "text-remove", static_cast<gint>(pre), static_cast<gint>(removed), s);
      g_free(s);
    }
    if (added > 0) {
      gchar* s = substring(now.text, static_cast<long>(pre), static_cast<long>(pre) + added);
      g_signal_emit_by_name(a, "text-insert", static_cast<gint>(pre), static_cast<gint>(added), s);
      g_free(s);
    }
  }
  // Sent after the text signals, so the offsets apply to the text the client has by then.
  if (ATK_IS_TEXT(a)) {
    if (now.caret != was.caret) g_signal_emit_by_name(a, "text-caret-moved", static_cast<gint>(now.caret));
    if (now.selStart != was.selStart || now.selEnd != was.selEnd) g_signal_emit_by_name(a, "text-selection-changed");
  }
  // Replaced last, as the removal signal above still reads the old text through was.
  was = std::move(now);
}

void flushArea(GtkWidget* area) {
  AtkObject* obj = gtk_widget_get_accessible(area);
  // The cast below is valid only for this exact type; another kind of accessible is left alone.
  if (!obj || G_TYPE_FROM_INSTANCE(obj) != ruvo_area_get_type()) return;
  auto* ra = reinterpret_cast<RuvoArea*>(obj);
  if (!ra->last) return;  // nobody has asked yet
  // The copied list has no references of its own. The objects stay valid through the ones held by
  // ra->last, so remember must come after the signals.
  std::vector<AtkObject*> before = *ra->last, after = areaChildren(obj);
  for (size_t i = before.size(); i-- > 0;)
    if (std::find(after.begin(), after.end(), before[i]) == after.end())
      g_signal_emit_by_name(obj, "children-changed::remove", static_cast<guint>(i), before[i]);
  for (size_t i = 0; i < after.size(); i++)
    if (std::find(before.begin(), before.end(), after[i]) == before.end())
      g_signal_emit_by_name(obj, "children-changed::add", static_cast<guint>(i), after[i]);
  remember(ra, after);
}

void flush() {
  Pool pool;
  // FlushAccessibility can call this while an idle turn is still queued. That turn is cancelled,
  // since its work is done here.
  if (flushSource) {
    g_source_remove(flushSource);
    flushSource = 0;
  }
  std::set<GtkWidget*> areas;
  // Each set is swapped out before its signals go out, so changes made by a handler gather in a
  // fresh set and get a new idle turn without disturbing the loop.
  areas.swap(dirtyAreas);
  for (GtkWidget* w : areas) {
    flushArea(w);
    // Drops the reference postNote took when it queued the widget.
    g_object_unref(w);
  }
  std::set<id> els;
  els.swap(dirty);
  for (id el : els)
    if (AccessImpl* a = elementOf(el); a && a->atk) emitSnapDiff(reinterpret_cast<RuvoAtk*>(a->atk));
  std::set<id> tables;
  tables.swap(selectionChanged);
  for (id t : tables)
    if (AccessImpl* a = elementOf(t); a && a->atk) g_signal_emit_by_name(a->atk, "selection-changed");
  std::vector<std::string> said;
  said.swap(announcements);
  if (!said.empty()) {
    // Spoken by the application (its root accessible).
    AtkObject* target = atk_get_root();
    // Without a root accessible nobody can speak the announcements, and they are dropped.
    if (target)
      for (const std::string& s : said) g_signal_emit_by_name(target, "announcement", s.c_str());
  }
}

// ---- the AppKit functions ----

void postNote(id obj, id name, id info) {
  std::string n = text(name);
  // The monitor sees each notification first, also those for nil or for objects that are ignored
  // below.
  if (noteMonitor) noteMonitor(obj, n, info);
  if (!obj) return;
  // An announcement isn't tied to an element's ATK object, so it is queued even if nobody has
  // asked about the sender. It needs the user info with a text; an empty one is dropped.
  if (n == "AXAnnouncementRequested") {
    auto* d = info ? dynamic_cast<foundation::DictImpl*>(foundation::implOf(info)) : nullptr;
    if (!d) return;
    id said = reinterpret_cast<id>(const_cast<void*>(d->get(attrName("AXAnnouncementKey"))));
    if (std::string s = text(said); !s.empty()) {
      announcements.push_back(s);
      schedule();
    }
    return;
  }
  // A view has no snapshot. Only a change of its layout matters, and that leads to a new look at
  // the whole drawing area's children.
  if (viewOf(obj)) {
    if (n == "AXLayoutChanged") {
      id win = send<id>(obj, sel("window"));
      if (auto* area = static_cast<GtkWidget*>(win ? windowArea(win) : nullptr)) {
        // The reference is taken only on first insertion, so several notifications before a flush
        // still match its single release.
        if (dirtyAreas.insert(area).second) g_object_ref(area);
        schedule();
      }
    }
    return;
  }
  AccessImpl* a = elementOf(obj);
  if (!a) return;
  if (n == "AXUIElementDestroyed") {
    // Sent at once and not queued, as the element may be freed before the idle turn. The flag also
    // keeps the destructor from announcing it again, and the snapshot is set to defunct so that a
    // later comparison doesn't either.
    a->destroyed = true;
    dirty.erase(obj);
    selectionChanged.erase(obj);
    if (focused == obj) focused = nullptr;
    if (a->atk) {
      if (reinterpret_cast<RuvoAtk*>(a->atk)->snap) reinterpret_cast<RuvoAtk*>(a->atk)->snap->states = bit(ATK_STATE_DEFUNCT);
      atk_object_notify_state_change(a->atk, ATK_STATE_DEFUNCT, TRUE);
    }
    return;
  }
  if (n == "AXFocusedUIElementChanged") {
    // The element that had focus is queued too: its focused state has to be cleared, and it may
    // post nothing itself.
    if (focused && focused != obj) markDirty(focused);
    focused = obj;
  }
  // Only a table already known to ATK has listeners for its selection. The rows' own selected
  // states come from the rows' snapshots.
  if ((n == "AXSelectedRowsChanged" || n == "AXSelectedCellsChanged") && a->atk) {
    std::string role = roleOfEl(obj);
    if (role == "AXTable" || role == "AXOutline") {
      selectionChanged.insert(obj);
      schedule();
    }
  }
  // Other notifications need no case of their own: the comparison with the snapshot finds what
  // really changed, and sends nothing if nothing did.
  markDirty(obj);
}

void ruvoPostNotification(id obj, id name) { postNote(obj, name, nullptr); }
void ruvoPostNotificationWithUserInfo(id obj, id name, id info) { postNote(obj, name, info); }
id ruvoActionDescription(id name) { return actionDescriptionOf(nullptr, nullptr, name); }

id actionDescriptionOf(id, SEL, id name) {
  static const std::map<std::string, std::string> words = {
      {"AXPress", "press"},       {"AXIncrement", "increment"}, {"AXDecrement", "decrement"},
      {"AXConfirm", "confirm"},   {"AXCancel", "cancel"},       {"AXShowMenu", "show menu"},
      {"AXPick", "select"},       {"AXRaise", "raise"},         {"AXScrollToVisible", "scroll to visible"},
      {"AXDelete", "delete"},     {"AXShowAlternateUI", "show alternate UI"},
      {"AXShowDefaultUI", "show default UI"}};
  std::string n = text(name);
  auto it = words.find(n);
  // An action without an entry is described by its own name.
  return nsString(it != words.end() ? it->second : n);
}

// NSWindow's conversion of a screen point, when the window layer has none.
Point fromScreenPoint(id self, SEL, Point p) {
  Rect f{};
  reinterpret_cast<void (*)(Rect*, id, SEL)>(objc_msgSend_stret)(&f, self, sel("frame"));
  // Both the point and the window's frame are measured from the bottom left, so only the origin is
  // taken off and y isn't flipped: with the frame at 100, 50 the point 130, 90 becomes 30, 40.
  return Point{p.x - f.origin.x, p.y - f.origin.y};
}

void elementDealloc(id self, SEL) {
  // Deleting the storage runs the cleanup in ~AccessImpl, which still compares addresses of this
  // object, so it comes before the object is disposed of.
  delete foundation::implOf(self);
  reinterpret_cast<foundation::Box*>(self)->impl = nullptr;
  object_dispose(self);
}

}  // namespace

AccessImpl::~AccessImpl() {
  // The waiting sets and focused hold plain pointers; an entry left behind would be messaged after
  // the object is gone.
  dirty.erase(self);
  selectionChanged.erase(self);
  if (focused == self) focused = nullptr;
  for (id v : slots) objc_release(v);
  if (atk) {
    auto* o = reinterpret_cast<RuvoAtk*>(atk);
    // Cleared before the signal, so a listener that asks back at once gets a defunct object and
    // sends no message to a half-destroyed element. The ATK object may live on if a client holds a
    // reference.
    o->el = nullptr;
    if (!destroyed) atk_object_notify_state_change(atk, ATK_STATE_DEFUNCT, TRUE);
    g_object_unref(atk);
  }
}

// Registers the classes, the C functions and the GTK hooks. A type string must match the C
// signature of its function, since callers pass arguments by it. A new method belongs before the
// class pair is registered.
void defineAccess(Class root) {
  valueClass = foundation::defineClass("NSValue", root);
  method(valueClass, "valueWithRange:", valueWithRange, "@32@0:8{_NSRange=QQ}16", true);
  method(valueClass, "rangeValue", nsValueRange, "{_NSRange=QQ}16@0:8");
  method(valueClass, "isEqual:", valueEqual, "B24@0:8@16");
  objc_registerClassPair(valueClass);

  elementClass = foundation::defineClass("NSAccessibilityElement", root);
  Class e = elementClass;
  method(e, "init", elementInit, "@16@0:8");
  method(e, "dealloc", elementDealloc, "v16@0:8");
  // The setter of each slot is "setAccessibility" + name + ":".
  struct Prop {
    const char* name;
    const char* getter;
    char kind;  // o object, b boolean, i integer, r range
  };
  // Row n describes slot n, so the order must follow Slot. The kind selects the setter and getter
  // templates and must fit how the value is read back.
  static constexpr Prop props[kSlotCount] = {
      {"Role", "accessibilityRole", 'o'},
      {"Subrole", "accessibilitySubrole", 'o'},
      {"Title", "accessibilityTitle", 'o'},
      {"Label", "accessibilityLabel", 'o'},
      {"Enabled", "isAccessibilityEnabled", 'b'},
      {"Expanded", "isAccessibilityExpanded", 'b'},
      {"Orientation", "accessibilityOrientation", 'i'},
      {"MinValue", "accessibilityMinValue", 'o'},
      {"MaxValue", "accessibilityMaxValue", 'o'},
      {"Value", "accessibilityValue", 'o'},
      {"DisclosureLevel", "accessibilityDisclosureLevel", 'i'},
      {"Disclosed", "isAccessibilityDisclosed", 'b'},
      {"Index", "accessibilityIndex", 'i'},
      {"Selected", "isAccessibilitySelected", 'b'},
      {"PlaceholderValue", "accessibilityPlaceholderValue", 'o'},
      {"SortDirection", "accessibilitySortDirection", 'i'},
      {"Help", "accessibilityHelp", 'o'},
      {"NumberOfCharacters", "accessibilityNumberOfCharacters", 'i'},
      {"SelectedTextRange", "accessibilitySelectedTextRange", 'r'},
      {"SelectedText", "accessibilitySelectedText", 'o'},
      {"Children", "accessibilityChildren", 'o'},
      {"LinkedUIElements", "accessibilityLinkedUIElements", 'o'},
      {"RowCount", "accessibilityRowCount", 'i'},
      {"Rows", "accessibilityRows", 'o'},
      {"VisibleRows", "accessibilityVisibleRows", 'o'},
      {"SelectedRows", "accessibilitySelectedRows", 'o'},
      {"SelectedCells", "accessibilitySelectedCells", 'o'},
      {"RowIndexRange", "accessibilityRowIndexRange", 'r'},
      {"ColumnIndexRange", "accessibilityColumnIndexRange", 'r'},
      {"Focused", "isAccessibilityFocused", 'b'},
  };
  // The slot is a template argument, so the kind is decided while compiling and each slot gets
  // functions of its own, which need no lookup by selector. For kEnabled this defines
  // setAccessibilityEnabled: with setBool and isAccessibilityEnabled with getBool.
  auto add = [&]<int S>(std::integral_constant<int, S>) {
    constexpr Prop p = props[S];
    std::string setter = std::string("setAccessibility") + p.name + ":";
    if constexpr (p.kind == 'o') {
      method(e, setter.c_str(), setObj<S>, "v24@0:8@16");
      method(e, p.getter, getObj<S>, "@16@0:8");
    } else if constexpr (p.kind == 'b') {
      method(e, setter.c_str(), setBool<S>, "v20@0:8B16");
      method(e, p.getter, getBool<S>, "B16@0:8");
    } else if constexpr (p.kind == 'i') {
      method(e, setter.c_str(), setInt<S>, "v24@0:8q16");
      method(e, p.getter, getInt<S>, "q16@0:8");
    } else {
      method(e, setter.c_str(), setRangeAttr<S>, "v32@0:8{_NSRange=QQ}16");
      method(e, p.getter, getRange<S>, "{_NSRange=QQ}16@0:8");
    }
  };
  [&]<int... S>(std::integer_sequence<int, S...>) {
    (add(std::integral_constant<int, S>{}), ...);
  }(std::make_integer_sequence<int, kSlotCount>{});
  // The parent is not a slot, because slots retain their values and a child retaining its parent
  // would form a cycle with the parent's children.
  method(e, "setAccessibilityParent:", setParent, "v24@0:8@16");
  method(e, "accessibilityParent", getParent, "@16@0:8");
  method(e, "isAccessibilityElement", yes, "B16@0:8");
  method(e, "accessibilityRoleDescription", roleDescription, "@16@0:8");
  method(e, "accessibilityAttributeValue:", attributeValue, "@24@0:8@16");
  method(e, "accessibilityAttributeNames", attributeNames, "@16@0:8");
  // From here on these are mostly plain defaults for subclasses to override: nothing settable, no
  // actions, an empty frame and no text. An element used as it is still answers each question.
  method(e, "accessibilityIsAttributeSettable:", noWith, "B24@0:8@16");
  method(e, "isAccessibilitySelectorAllowed:", selectorAllowed, "B24@0:8:16");
  method(e, "accessibilityActionNames", emptyArray, "@16@0:8");
  method(e, "accessibilityActionDescription:", actionDescriptionOf, "@24@0:8@16");
  method(e, "accessibilityPerformAction:", performAction, "v24@0:8@16");
  method(e, "accessibilityPerformPress", no, "B16@0:8");
  method(e, "accessibilityPerformShowMenu", no, "B16@0:8");
  method(e, "accessibilityPerformIncrement", no, "B16@0:8");
  method(e, "accessibilityPerformDecrement", no, "B16@0:8");
  method(e, "accessibilityHitTest:", hitTestSelf, "@32@0:8{CGPoint=dd}16");
  method(e, "accessibilityFrame", zeroRect, "{CGRect={CGPoint=dd}{CGSize=dd}}16@0:8");
  method(e, "accessibilityFrameForRange:", zeroRectFor, "{CGRect={CGPoint=dd}{CGSize=dd}}32@0:8{_NSRange=QQ}16");
  method(e, "accessibilityStringForRange:", nilFor, "@32@0:8{_NSRange=QQ}16");
  method(e, "accessibilityAttributedStringForRange:", nilFor, "@32@0:8{_NSRange=QQ}16");
  method(e, "accessibilityLineForIndex:", zeroFor, "q24@0:8q16");
  method(e, "accessibilityRangeForLine:", zeroRange, "{_NSRange=QQ}24@0:8q16");
  objc_registerClassPair(e);
  defineAccessText(root);

  Class window = objc_getClass("NSWindow");
  // Added only if the window class exists by now and has no such method, so the window layer's own
  // version is never replaced.
  if (window && !class_respondsToSelector(window, sel("convertPointFromScreen:")))
    method(window, "convertPointFromScreen:", fromScreenPoint, "{CGPoint=dd}32@0:8{CGPoint=dd}16");

  objc::RegisterSymbol(kAppKitPath, "NSAccessibilityPostNotification", reinterpret_cast<void*>(&ruvoPostNotification));
  objc::RegisterSymbol(kAppKitPath, "NSAccessibilityPostNotificationWithUserInfo",
                       reinterpret_cast<void*>(&ruvoPostNotificationWithUserInfo));
  objc::RegisterSymbol(kAppKitPath, "NSAccessibilityActionDescription", reinterpret_cast<void*>(&ruvoActionDescription));

  // Announcements: the "announcement" signal that AT-SPI's bridge listens
  // for on every AtkObject, where this ATK does not define it itself.
  g_type_class_unref(g_type_class_ref(ATK_TYPE_OBJECT));
  // Referencing the class just before makes sure its signals are registered. Without that the
  // lookup could miss an existing signal and define it twice.
  if (!g_signal_lookup("announcement", ATK_TYPE_OBJECT))
    g_signal_new("announcement", ATK_TYPE_OBJECT, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr, G_TYPE_NONE, 1,
                 G_TYPE_STRING);

  // Window drawing areas answer their views' accessibility children.
  gpointer k = g_type_class_ref(GTK_TYPE_DRAWING_AREA);
  // Applies to the widget class, so drawing areas without an NSWindow get this accessible too and
  // simply answer no children.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(k), ruvo_area_get_type());
  g_type_class_unref(k);
}

void SetViewAccessibles(std::function<void*(id view)> lookup) { viewAccessibles = std::move(lookup); }

void SetAccessNoteMonitor(std::function<void(id, const std::string&, id)> monitor) {
  noteMonitor = std::move(monitor);
}

void* AccessibleOf(id element) {
  // Makes the ATK object if the element has none yet. The caller gets no reference of its own, and
  // null for something that isn't an element.
  Pool pool;
  return atkOf(element);
}

void* WindowAccessible(id window) {
  auto* area = static_cast<GtkWidget*>(window ? windowArea(window) : nullptr);
  return area ? gtk_widget_get_accessible(area) : nullptr;
}

// Sends what is waiting without the idle turn, for callers that need the signals out before they
// go on.
void FlushAccessibility() { flush(); }

}  // namespace compat::appkit
