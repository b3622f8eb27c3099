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

// The nodes of a tree in order, each held at an address of its own: putting
// nodes in other places (one leaving the middle, one coming in) moves
// pointers, not the nodes' texts and lists. Read like a vector of nodes.
class AccessNodes {
  using slots = std::vector<std::unique_ptr<AccessNode>>;

  template <typename Node, typename Slot>
  class iter {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = AccessNode;
    using difference_type = std::ptrdiff_t;
    using pointer = Node*;
    using reference = Node&;
    iter() = default;
    explicit iter(Slot* s) : s_(s) {}
    template <typename N2, typename S2>
    iter(const iter<N2, S2>& o) : s_(o.s_) {}
    reference operator*() const { return **s_; }
    pointer operator->() const { return s_->get(); }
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
    template <typename, typename>
    friend class iter;
    Slot* s_ = nullptr;
  };

 public:
  using value_type = AccessNode;
  using size_type = size_t;
  using reference = AccessNode&;
  using const_reference = const AccessNode&;
  using iterator = iter<AccessNode, std::unique_ptr<AccessNode>>;
  using const_iterator = iter<const AccessNode, const std::unique_ptr<AccessNode>>;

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

  size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  AccessNode& operator[](size_t i) { return *s_[i]; }
  const AccessNode& operator[](size_t i) const { return *s_[i]; }
  AccessNode& front() { return *s_.front(); }
  const AccessNode& front() const { return *s_.front(); }
  AccessNode& back() { return *s_.back(); }
  const AccessNode& back() const { return *s_.back(); }
  iterator begin() { return iterator(s_.data()); }
  iterator end() { return iterator(s_.data() + s_.size()); }
  const_iterator begin() const { return const_iterator(s_.data()); }
  const_iterator end() const { return const_iterator(s_.data() + s_.size()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  void reserve(size_t n) { s_.reserve(n); }
  void clear() { s_.clear(); }
  void pop_back() { s_.pop_back(); }
  void push_back(const AccessNode& n) { s_.push_back(std::make_unique<AccessNode>(n)); }
  void push_back(AccessNode&& n) { s_.push_back(std::make_unique<AccessNode>(std::move(n))); }
  template <typename... A>
  AccessNode& emplace_back(A&&... a) {
    return *s_.emplace_back(std::make_unique<AccessNode>(std::forward<A>(a)...));
  }
  void resize(size_t n) {
    if (n <= s_.size()) {
      s_.resize(n);
      return;
    }
    s_.reserve(n);
    while (s_.size() < n) s_.push_back(std::make_unique<AccessNode>());
  }

  // The node held at index i itself, to move it to another place (or
  // elsewhere) without touching what it holds; never null in the list.
  std::unique_ptr<AccessNode>& slot(size_t i) { return s_[i]; }
  // Adds a node held elsewhere (not null).
  void pushSlot(std::unique_ptr<AccessNode> n) { s_.push_back(std::move(n)); }

 private:
  template <typename It>
  void assignFrom(It from, size_t n) {
    if (s_.size() > n) s_.resize(n);
    size_t i = 0;
    for (; i < s_.size(); i++, ++from) *s_[i] = *from;
    s_.reserve(n);
    for (; i < n; i++, ++from) s_.push_back(std::make_unique<AccessNode>(*from));
  }

  slots s_;
};

struct AccessTree {
  AccessNodes Nodes;
  uint64_t Focus = 0;
  std::vector<std::string> Announcements, Alerts;
  std::string Selected;
};

}  // namespace ruvo::platform
