// Node side record and value types of accessibility, forms and focus.
#pragma once

#include <any>
#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "ruvo/platform_types.h"
#include "ruvo/ui/flags.h"
#include "ruvo/ui/theme.h"

namespace ruvo::ui {

// The accessibility role of an element. Values 2 to 56 are presented as the
// platform role value minus 2; RoleAuto derives the role from the element.
enum class Role : uint8_t {
  RoleAuto = 0, RoleNone = 1, RoleGroup = 2, RoleText = 3, RoleButton = 4,
  RoleLink = 5, RoleCheckbox = 6, RoleRadio = 7, RoleSwitch = 8,
  RoleSlider = 9, RoleProgress = 10, RoleTextBox = 11, RoleImage = 12,
  RoleList = 13, RoleScrollArea = 14, RoleDialog = 15, RolePopover = 16,
  RoleTooltip = 17, RolePopUpButton = 18, RoleTabList = 19, RoleTab = 20,
  RoleSplitter = 21, RoleStatus = 22, RoleTable = 23, RoleRow = 24,
  RoleCell = 25, RoleGridCell = 26, RoleTree = 27, RoleTreeItem = 28,
  RoleListItem = 29, RoleMenuButton = 30, RoleToolbar = 31,
  RoleRadioGroup = 32, RoleToggle = 33, RoleComboBox = 34,
  RoleDisclosure = 35, RoleMeter = 36, RoleSpinButton = 37,
  RoleColorWell = 38, RoleAlertDialog = 39, RoleMenu = 40, RoleMenuBar = 41,
  RoleMenuItem = 42, RoleMenuItemCheckbox = 43, RoleMenuItemRadio = 44,
  RoleHeading = 45, RoleRegion = 46, RoleLog = 47, RoleTimer = 48,
  RoleAlert = 49, RoleSeparator = 50, RoleColumnHeader = 51,
  RoleSearch = 52, RoleArticle = 53, RoleNavigation = 54, RoleGrid = 55,
  RoleTreeGrid = 56, RoleListBox = 57, RoleOption = 58, RoleDeletion = 59,
  RoleInsertion = 60, RoleSection = 61, RoleMain = 62, RoleBanner = 63,
  RoleContentInfo = 64, RoleComplementary = 65,
};
using enum Role;

// The current item of a set (the values of the platform's AccessCurrent).
enum class Current : uint8_t {
  CurrentNone = 0, CurrentTrue = 1, CurrentPage = 2, CurrentStep = 3,
  CurrentLocation = 4, CurrentDate = 5, CurrentTime = 6,
};
using enum Current;

// How a text input completes typed text (the platform's AccessAutoComplete).
enum class AutoComplete : uint8_t {
  AutoCompleteNone = 0, AutoCompleteInline = 1, AutoCompleteList = 2, AutoCompleteBoth = 3,
};
using enum AutoComplete;

// The kind of popup an element opens (the platform's AccessPopup).
enum class Popup : uint8_t {
  PopupNone = 0, PopupMenu = 1, PopupListbox = 2, PopupTree = 3, PopupGrid = 4, PopupDialog = 5,
};
using enum Popup;

// An orientation: 0 none, 1 horizontal, 2 vertical; a focus group moves with
// the arrows of both axes when given both bits.
enum class Orientation : uint8_t { None = 0, Horizontal = 1, Vertical = 2 };
using Orientation::Horizontal, Orientation::Vertical;
template <>
struct flagEnum<Orientation> : std::true_type {};

enum class SortDirection : uint8_t { SortNone = 0, SortAscending = 1, SortDescending = 2, SortOther = 3 };
using enum SortDirection;

struct FocusOptions {
  bool PreventScroll = false;
};

class Context;
struct refState;

// The bindings of a handle, one per window, and a focus request made while
// it was bound nowhere.
struct handleState {
  std::vector<std::shared_ptr<refState>> bindings;
  bool pending = false;
};

// Refers to an element across frames: bound to an element while building
// (Element::Bind), it focuses it, reads its focus and box, and gives it
// shortcuts. The zero Handle is unbound; copies made once it was first used
// share its bindings.
class Handle {
 public:
  // Asks for focus on the bound element (at most one Context: the window;
  // without one, the only window it is bound in, else the next binding).
  template <class... C>
    requires(std::is_same_v<C, Context> && ...)
  void Focus(C&... c) const {
    focusIn({&c...});
  }
  template <class... C>
    requires(std::is_same_v<C, Context> && ...)
  void RequestFocus(C&... c) const {
    focusIn({&c...});
  }
  template <class... C>
    requires(std::is_same_v<C, Context> && ...)
  void CancelFocus(C&... c) const {
    cancelIn({&c...});
  }
  bool Focused(Context& c) const;
  bool FocusWithin(Context& c) const;
  // The bound element's box in the window as last committed.
  Rect Bounds(Context& c) const;
  // Gives the bound element the shortcut for this frame; fn runs when it fires.
  void OnShortcut(Context& c, platform::Modifiers mods, platform::Key key, std::function<void()> fn) const;

  // Made on first use.
  mutable std::shared_ptr<handleState> shared;

 private:
  void focusIn(std::initializer_list<Context*> cs) const;
  void cancelIn(std::initializer_list<Context*> cs) const;
};

// The operations a focus binding needs on the bound variable's type.
struct focusOps {
  const std::type_info& type;
  std::any (*read)(const void* field);
  void (*write)(void* field, const std::any& v);
  bool (*equal)(const std::any& a, const std::any& b);
  std::any zero;
};

// The operations for T, or null when T cannot be compared.
template <class T>
const focusOps* focusOpsOf() {
  if constexpr (std::equality_comparable<T> && std::is_default_constructible_v<T> && std::is_copy_assignable_v<T>) {
    static const focusOps ops{
        typeid(T),
        [](const void* f) { return std::any(*static_cast<const T*>(f)); },
        [](void* f, const std::any& v) { *static_cast<T*>(f) = std::any_cast<const T&>(v); },
        [](const std::any& a, const std::any& b) {
          return bool(std::any_cast<const T&>(a) == std::any_cast<const T&>(b));
        },
        std::any(T{})};
    return &ops;
  } else {
    return nullptr;
  }
}

// The focus scope an element lies in: the modal element around it, the
// anchor of the popover it belongs to and the focus group it is part of.
struct focusScope {
  uint64_t modal = 0, anchor = 0, group = 0;
  friend bool operator==(const focusScope&, const focusScope&) = default;
};

// A focus group of the committed frame.
struct groupInfo {
  Orientation orient{};
  bool rtl = false, selects = false;
  uint64_t checked = 0;  // the group's checked radio or tab
  bool chooses = false;  // the group is a radio group or tab list
};

// One form field as its widget builds it: the label, the element holding
// the field's texts, the control that takes focus and carries the
// accessibility details, and its error texts.
struct fieldParts {
  node* label = nullptr;
  node* content = nullptr;
  node* control = nullptr;
  std::vector<std::string> errors;
};

// One form of the build: its fields' labels, which share one column width,
// sized once per build.
struct formBuild {
  std::vector<node*> labels;
  bool aligned = false;
};

// Fills the finished accessibility record of an element.
using AccessFiller = std::function<void(platform::AccessNode&)>;

// The display text of a key combination: the symbols of the held modifiers
// (⌃ ⌥ ⇧ ⌘), then the key's name with a single character upper-cased; empty
// when the key has no printable name.
std::string shortcutText(platform::Modifiers mods, platform::Key key);
// The printable name of a key, empty when it has none.
std::string keyName(platform::Key key);

}  // namespace ruvo::ui
