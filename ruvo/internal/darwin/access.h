// Accessibility of a surface: one native element ("RuvoAccessibilityElement")
// per access-tree node ID, kept across publications; the attributes each
// node gives its element, tables and grids wired row by row, and the
// notifications and announcements that say what changed (access.cpp); the
// element class's answers and actions, its text, and the surface view's
// accessibility methods (access_text.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvo/internal/darwin/objc.h"
#include "ruvo/internal/platform/surface.h"

namespace ruvo::darwin {

struct surface;
struct window;

// The back end's record of one native element.
struct accessibilityElement {
  id obj = nullptr;  // the native element (one reference, ours)
  struct surface* s = nullptr;
  platform::AccessNode node;  // the node last applied (its Parent not kept: -1)
  id parent = nullptr;        // the native object last sent as parent
  std::vector<uint64_t> children;
  window* webView = nullptr;
  // Tables.
  std::vector<uint64_t> chosen;
  int64_t count = 0;
  std::vector<uint64_t> chosenCells;
  std::vector<id> linked;
  // Rows: reported selected because one of its cells is.
  bool cellRow = false;
  // Cells: row, column, row span, column span as last sent.
  std::array<int64_t, 4> at{};
  std::vector<uint64_t> headers;  // tables
  uint64_t header = 0;            // cells
  uint64_t seen = 0;              // the last publication whose tree held the node
  uint64_t made = 0;              // the publication that made the element
  uint64_t loose = 0;             // a publication that may take it back or destroy it
  int64_t span = 0;               // the nodes of its subtree in the tree last published
};

// The macOS role and subrole of a node.
std::pair<std::string_view, std::string_view> roleOf(const platform::AccessNode& n);
// The native value of a node, or nil (autoreleased).
id valueOf(const platform::AccessNode& n);
// Applies a node to its element; true when the value was sent again to an
// element that was not new.
bool apply(accessibilityElement* e, bool first, const platform::AccessNode& n);

// Publishes a tree on a surface (its UpdateAccessibility).
void updateAccessibility(surface* s, const platform::AccessTree& tree);
// Turns accessibility on for the surface (sends the accessibility-on event once).
void accessRequested(surface* s);
// Destroys every element of the surface.
void destroyAccess(surface* s);
// A view rectangle of the surface in screen coordinates (AppKit's).
NSRect screenRect(surface* s, double x, double y, double w, double h);
// Posts a notification on an object (nothing for nil).
void postNote(id obj, std::string_view name);
// Speaks a text through the application object.
void announce(std::string_view text, bool assertive);
// Binds the AppKit functions, once.
void loadAccess();
// The element that contains an embedded web view window, or nil.
id accessParentOf(window* w);

// A selector named at compile time, looked up once.
template <size_t N>
struct SelName {
  char s[N];
  constexpr SelName(const char (&v)[N]) {
    for (size_t i = 0; i < N; i++) s[i] = v[i];
  }
  std::string_view view() const { return {s, N - 1}; }
};
template <SelName N>
SEL selOnce() {
  static const SEL s = sel(N.view());
  return s;
}
// A message send whose selector is looked up once.
template <SelName N, typename... A>
Words msg(id obj, A... args) {
  return sendSel(obj, selOnce<N>(), {word(args)...});
}
// An autoreleased string of the text, or nil for text that is not UTF-8.
id accessString(std::string_view text);
// The same string object every time for one text (never released); for the
// fixed names of roles and attributes.
id internedString(std::string_view text);
// An autoreleased array of the objects.
id accessArray(const std::vector<id>& items);

// Defines RuvoAccessibilityElement once.
void registerAccessClass();
// The surface view's four accessibility methods.
std::vector<MethodDef> accessViewMethods();

// The record of a native element; null when none, or its window is closed.
accessibilityElement* accessElementOf(id obj);

}  // namespace ruvo::darwin
