// The plain values the platform contract shares with the toolkit's public
// face: pointer kinds, keys and modifiers, text ranges, rectangles, the
// user's regional settings and the accessibility tree. Values only; the
// contract's interfaces stay in ruvo/internal/platform.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace ruvo::platform {

class WebView;

enum class PointerKind : uint8_t { Mouse = 0, Pen = 1, Touch = 2 };

// Held modifiers.
using Modifiers = uint8_t;
inline constexpr Modifiers ModShift = 1, ModControl = 2, ModOption = 4, ModCommand = 8;

// A logical key.
using Key = uint16_t;
namespace keys {
inline constexpr Key None = 0, Enter = 1, Escape = 2, Backspace = 3, Tab = 4, Space = 5,
                     Delete = 6, Insert = 7, Home = 8, End = 9, PageUp = 10, PageDown = 11,
                     Left = 12, Right = 13, Up = 14, Down = 15, F1 = 16, F12 = 27, Minus = 28,
                     Equals = 29, Comma = 30, Period = 31, Slash = 32, Semicolon = 33,
                     Apostrophe = 34, LeftBracket = 35, RightBracket = 36, Backslash = 37,
                     Grave = 38, ContextMenu = 39, Digit0 = 40, Digit9 = 49, A = 50, Z = 75, Back = 76,
                     Forward = 77;
}  // namespace keys

// The physical key as a USB HID keyboard usage.
using KeyCode = uint16_t;

struct RectF {
  double X = 0, Y = 0, W = 0, H = 0;
  // Half-open: the right and bottom edges are outside.
  bool Contains(double x, double y) const { return X <= x && x < X + W && Y <= y && y < Y + H; }
  bool operator==(const RectF&) const = default;
};

struct TextRange {
  int64_t Start = 0, End = 0;
  bool operator==(const TextRange&) const = default;
};

struct Region {
  std::string Locale;
  int64_t FirstWeekday = 0;
  int64_t HourCycle = 0;
  bool operator==(const Region&) const = default;
};

// Accessibility.
using AccessRole = uint8_t;
using AccessStates = uint32_t;
inline constexpr AccessStates AccessFocusable = 0x1, AccessDisabled = 0x2,
                              AccessChecked = 0x4,  // on; selected for rows and cells
                              AccessMixed = 0x8, AccessExpanded = 0x20, AccessMultiline = 0x40,
                              AccessSecure = 0x80, AccessReadOnly = 0x100, AccessSelectable = 0x200,
                              AccessOffscreen = 0x400, AccessMultiSelectable = 0x800,
                              AccessSegment = 0x1000, AccessSearchField = 0x2000,
                              AccessInvalid = 0x4000, AccessSortedAscending = 0x8000,
                              AccessSortedDescending = 0x10000, AccessExpandable = 0x20000,
                              AccessVertical = 0x40000, AccessBusy = 0x80000,
                              AccessSortedOther = 0x100000, AccessHorizontal = 0x200000;
// The actions a node offers.
using AccessActions = uint8_t;
inline constexpr AccessActions AccessCanPress = 0x1, AccessCanFocus = 0x2, AccessCanIncrement = 0x4,
                               AccessCanDecrement = 0x8, AccessCanSetValue = 0x10,
                               AccessCanScrollIntoView = 0x20, AccessCanExpand = 0x40;

enum class AccessCurrent : uint8_t { None = 0, True = 1, Page = 2, Step = 3, Location = 4, Date = 5, Time = 6 };
enum class AccessAutoComplete : uint8_t { None = 0, Inline = 1, List = 2, Both = 3 };
enum class AccessPopup : uint8_t { None = 0, Menu = 1, Listbox = 2, Tree = 3, Grid = 4, Dialog = 5 };

struct AccessTextRun {
  int64_t Start = 0, End = 0;
  std::string Family;
  float Size = 0;
  int64_t Weight = 0;
  bool Italic = false, Underline = false, Strikethrough = false;
  std::array<uint8_t, 4> Color{}, Background{};
  std::string Link;
  int64_t Heading = 0;
};

struct AccessNode {
  uint64_t ID = 0;
  int64_t Parent = 0;
  AccessRole Role = 0;
  std::string Label, Value;
  RectF Bounds;
  AccessStates States = 0;
  double Min = 0, Max = 0, Now = 0, Step = 0;
  int64_t SelStart = 0, SelEnd = 0;
  std::string Placeholder, Description, KeyShortcuts;
  int64_t Level = 0;
  AccessCurrent Current = AccessCurrent::None;
  AccessAutoComplete AutoComplete = AccessAutoComplete::None;
  int64_t PosInSet = 0, SetSize = 0, RowCount = 0, ColCount = 0, RowIndex = 0, ColIndex = 0,
          RowSpan = 0, ColSpan = 0;
  AccessActions Actions = 0;
  std::string RoleDescription;
  std::vector<uint64_t> Controls, DescribedBy, ErrorMessage;
  AccessPopup HasPopup = AccessPopup::None;
  std::shared_ptr<platform::WebView> WebView;
  std::vector<AccessTextRun> TextRuns;
};

// The nodes of a tree in order. A node keeps its address while the list
// holds it: putting nodes in other places (one leaving the middle, one
// coming in) moves pointers, not the nodes' texts and lists. The nodes live
// in blocks the list owns, in the order they were first made, so that a
// walk in order reads memory in order; a node let go is kept for the next
// one made. Read like a vector of nodes.
class AccessNodes {
  template <typename Node>
  class iter {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = AccessNode;
    using difference_type = std::ptrdiff_t;
    using pointer = Node*;
    using reference = Node&;
    iter() = default;
    explicit iter(AccessNode* const* s) : s_(s) {}
    // A mutable iterator reads as a const one.
    template <typename N2>
      requires std::is_const_v<Node>
    iter(const iter<N2>& o) : s_(o.s_) {}
    reference operator*() const { return **s_; }
    pointer operator->() const { return *s_; }
    reference operator[](difference_type n) const { return *s_[n]; }
    iter& operator++() { return ++s_, *this; }
    iter operator++(int) { return iter(s_++); }
    iter& operator--() { return --s_, *this; }
    iter operator--(int) { return iter(s_--); }
    iter& operator+=(difference_type n) { return s_ += n, *this; }
    iter& operator-=(difference_type n) { return s_ -= n, *this; }
    friend iter operator+(iter a, difference_type n) { return iter(a.s_ + n); }
    friend iter operator+(difference_type n, iter a) { return iter(a.s_ + n); }
    friend iter operator-(iter a, difference_type n) { return iter(a.s_ - n); }
    friend difference_type operator-(iter a, iter b) { return a.s_ - b.s_; }
    friend bool operator==(iter a, iter b) { return a.s_ == b.s_; }
    friend auto operator<=>(iter a, iter b) { return a.s_ <=> b.s_; }

   private:
    template <typename>
    friend class iter;
    AccessNode* const* s_ = nullptr;
  };

 public:
  using value_type = AccessNode;
  using size_type = size_t;
  using reference = AccessNode&;
  using const_reference = const AccessNode&;
  using iterator = iter<AccessNode>;
  using const_iterator = iter<const AccessNode>;

  AccessNodes() = default;
  AccessNodes(std::initializer_list<AccessNode> l) { *this = l; }
  AccessNodes(const AccessNodes& o) { *this = o; }
  AccessNodes(AccessNodes&&) noexcept = default;
  AccessNodes& operator=(AccessNodes&&) noexcept = default;
  // Copies into the nodes held (their texts keep their storage).
  AccessNodes& operator=(const AccessNodes& o) {
    if (this != &o) assignFrom(o.begin(), o.size());
    return *this;
  }
  AccessNodes& operator=(std::initializer_list<AccessNode> l) {
    assignFrom(l.begin(), l.size());
    return *this;
  }

  size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  AccessNode& operator[](size_t i) { return *order_[i]; }
  const AccessNode& operator[](size_t i) const { return *order_[i]; }
  AccessNode& front() { return *order_.front(); }
  const AccessNode& front() const { return *order_.front(); }
  AccessNode& back() { return *order_.back(); }
  const AccessNode& back() const { return *order_.back(); }
  iterator begin() { return iterator(order_.data()); }
  iterator end() { return iterator(order_.data() + order_.size()); }
  const_iterator begin() const { return const_iterator(order_.data()); }
  const_iterator end() const { return const_iterator(order_.data() + order_.size()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  void reserve(size_t n) { order_.reserve(n); }
  void clear() { truncate(0, true); }
  void pop_back() { truncate(order_.size() - 1, true); }
  void push_back(const AccessNode& n) { *add() = n; }
  void push_back(AccessNode&& n) { *add() = std::move(n); }
  template <typename... A>
  AccessNode& emplace_back(A&&... a) {
    AccessNode* n = add();
    *n = AccessNode(std::forward<A>(a)...);
    return *n;
  }
  void resize(size_t n) {
    if (n <= order_.size()) {
      truncate(n, true);
      return;
    }
    order_.reserve(n);
    while (order_.size() < n) *add() = AccessNode();
  }

  // Moving nodes between places. The node at index i itself (never null in
  // the list); a node of the list's storage outside the list, with any
  // content; a node outside the list given back; the list cut to n places
  // without giving back their nodes (the caller holds them); a node outside
  // the list put at its end. A node outside the list is the caller's to put
  // back or give back.
  AccessNode*& slot(size_t i) { return order_[i]; }
  AccessNode* spare() { return make(); }
  void recycle(AccessNode* n) { free_.push_back(n); }
  void cut(size_t n) { truncate(n, false); }
  void pushSlot(AccessNode* n) { order_.push_back(n); }

 private:
  static constexpr size_t kBlock = 64;

  AccessNode* make() {
    if (!free_.empty()) {
      AccessNode* n = free_.back();
      free_.pop_back();
      return n;
    }
    if (blocks_.empty() || made_ == kBlock) {
      blocks_.push_back(std::make_unique<AccessNode[]>(kBlock));
      made_ = 0;
    }
    return &blocks_.back()[made_++];
  }
  AccessNode* add() {
    AccessNode* n = make();
    order_.push_back(n);
    return n;
  }
  void truncate(size_t n, bool giveBack) {
    if (giveBack)
      for (size_t i = n; i < order_.size(); i++) free_.push_back(order_[i]);
    order_.resize(n);
  }
  template <typename It>
  void assignFrom(It from, size_t n) {
    if (order_.size() > n) truncate(n, true);
    size_t i = 0;
    for (; i < order_.size(); i++, ++from) *order_[i] = *from;
    order_.reserve(n);
    for (; i < n; i++, ++from) *add() = *from;
  }

  std::vector<AccessNode*> order_;
  std::vector<std::unique_ptr<AccessNode[]>> blocks_;
  std::vector<AccessNode*> free_;
  size_t made_ = 0;  // nodes made of the last block
};

// Nodes of a tree handed over again from the tree before: Count nodes at
// At that stood at From there, alike in every field but Parent (the index
// of the same parent node) and, when Moved, Bounds.
struct AccessKept {
  int64_t At = 0, Count = 0, From = 0;
  bool Moved = false;
};

struct AccessTree {
  AccessNodes Nodes;
  uint64_t Focus = 0;
  std::vector<std::string> Announcements, Alerts;
  std::string Selected;
  // What the sender knows of the change: this tree's revision (0: none),
  // the revision of the tree it was updated from (0: none), and the runs of
  // nodes it kept from that tree, in order of At and of From; every other
  // node was made again. Each subtree lies whole in its run or outside the
  // runs, and the nodes are in pre-order. A receiver that holds the tree of
  // revision Base may apply only the difference. A tree changed otherwise
  // must have its Revision and Base cleared.
  uint64_t Revision = 0, Base = 0;
  std::vector<AccessKept> Kept;
};

}  // namespace ruvo::platform
