// One selection over a stack of separately built rows of rich text. Each
// frame the owner calls Begin, builds its rows inside the element given to
// Surface (registering every text piece through LinkedText, Text or
// TextIn), and calls End. The controller paints find hits, quote marks with
// their numbered badges and the selection under the glyphs, offers the
// floating "Comment" chip, and answers pointer and keyboard input from what
// the last complete frame painted.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/kit/menu.h"
#include "internal/logic/quotes.h"
#include "internal/selection/layout.h"
#include "internal/selection/model.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/ui.h"

namespace nadro::selection {

struct Colors {
  ui::Color Selection, Mark, MarkLine, MarkActive, MarkLineActive, Badge, BadgeText, ChipBg, ChipBorder, ChipText,
      ChipHover, ChipIcon, ChipHint, Find, FindCurrent, FindLine;
};
Colors ColorsOf(const theme::Theme& t);

struct Mark {
  std::string ID;
  TranscriptAnchor Anchor;
  bool Active = false;
  int Number = 0;  // 1-based badge number, 0 for none
};
// Numbers every comment with a target (1, 2, … in list order); the ones
// with a transcript anchor become marks.
std::vector<Mark> MarksOf(const std::vector<logic::QuoteComment>& quotes, std::string_view activeID);

// A link within one piece: copies Copy when it is not empty, else opens URL.
struct Link {
  int A = 0, B = 0;
  std::string URL, Copy;
  friend bool operator==(const Link&, const Link&) = default;
};

struct Painted {
  std::string Row;
  int Base = 0;
  LayoutPtr Layout;
  ui::Rect Rect;
};

class Controller {
 public:
  const selection::Doc* Doc = nullptr;
  selection::Selection Sel;
  std::vector<selection::Mark> Marks;
  selection::Colors Colors;
  std::function<void(logic::QuoteComment)> OnQuote;
  ui::ScrollState* Scroll = nullptr;
  std::function<ui::Time()> Now;
  std::function<void(const std::string&)> OnType;
  std::function<void(const std::string&)> OpenLink;
  std::function<void(const std::string&)> OnCopy;
  std::function<void()> OnScroll;
  std::function<void(const std::string& row, kit::Menu&)> RowMenu;
  std::function<void(const std::string& text, kit::Menu&)> SelectionMenu;
  std::function<void(const std::string& spot, kit::Menu&)> SpotMenu;
  std::unordered_map<std::string, std::vector<Range>> Found;
  Hit Current;
  // Height at the bottom of the surface that the owner covers with
  // something drawn over it (a floating composer): a selection ending there
  // shows no chip, as one scrolled out of the surface.
  float Covered = 0;

  void Begin(ui::Context& c);
  ui::Element Surface(const ui::Element& e);
  float Width(float proposed);
  ui::Element LinkedText(ui::Context& c, const std::string& row, int base, const LayoutPtr& l, ui::Color text,
                         std::vector<Link> links);
  // A block laid out by Cache::Text: one piece, or the pieces of a long
  // block, of which only those that show are shaped.
  ui::Element LinkedText(ui::Context& c, const std::string& row, int base, const Laid& l, ui::Color text,
                         std::vector<Link> links);
  ui::Element Text(ui::Context& c, const std::string& row, int base, const LayoutPtr& l);
  ui::Element TextIn(ui::Context& c, const std::string& row, int base, const LayoutPtr& l, ui::Color text);
  ui::Element Hot(const ui::Element& e);
  ui::Element Spot(const ui::Element& e, const std::string& id);
  ui::Element HotSpot(const ui::Element& e, const std::string& id);
  ui::Element Sideways(const ui::Element& e);
  std::vector<selection::Painted> Painted() const;
  std::optional<ui::Rect> FoundAt() const;
  // Whether FoundAt lies in a long block: there it is worked out from the
  // pieces' heights, estimated for those not laid out yet, and comes closer
  // as the pieces around it are laid out.
  bool FoundInLong() const { return FoundAt() && foundLong; }
  void End(ui::Context& c);

  // Quotes the selection through OnQuote; copies it to the clipboard.
  void quote();
  void copy();
  // One event of the surface (window positions are the event's plus the
  // surface's origin); answers whether it was consumed.
  bool input(const ui::InputEvent& e);
  // The chip is offered this frame.
  bool chipShown() const { return chipOK; }

  struct placed {
    std::string row;
    int base = 0;
    LayoutPtr l;
    ui::Rect r;
    std::vector<Link> links;
  };
  struct spot {
    std::string id;
    ui::Rect r;
  };
  struct resolved {
    Point start, end;
    int si = 0, ei = 0;
    selection::Mark mark;  // the mark it came from (empty for the selection)
  };
  struct hitResult {
    const placed* piece = nullptr;
    Point at;
  };

  std::optional<hitResult> hit(float x, float y) const;
  std::optional<Link> linkAt(float x, float y) const;
  void press(const placed& piece, const Point& at, int count, bool shift);
  std::pair<Point, Point> unitAt(const placed& piece, const Point& at, int unit) const;
  void dragTo();
  void autoScroll(ui::Context& c);
  ui::Time now() const;
  // The range clipped to a piece of row index r: [from, to), empty when
  // from >= to.
  std::pair<int, int> clip(const resolved& rg, int r, int base, int n) const;
  // What a piece of row index r painted from base with n code points is
  // drawn with: find hits, then marks, then the selection.
  std::vector<Highlight> highlights(const std::string& row, int r, int base, int n) const;
  // Paints a piece at (x, y); top and bottom bound the visible band, all in
  // the painter's coordinates.
  void paintPiece(ui::Painter& p, const std::string& row, int base, const Layout& l, float x, float y,
                  ui::Color text, float top, float bottom);
  void menu(kit::Menu& m);
  void secondary(float x, float y);

  std::optional<ui::Context> c;
  std::string menuRow, menuSpot;
  ui::Services svc;
  std::vector<placed> painted, painting;
  // The long blocks built in the last complete frame, and in this one.
  std::vector<LongPtr> longs, longsBuilt;
  std::vector<ui::Rect> hot, hotPainting, side, sidePainting;
  std::vector<spot> spots, spotPainting;
  ui::Rect view;
  float builtW = 0;
  resolved sel;
  bool selOK = false;
  std::vector<resolved> marks;
  Point chip;
  bool chipOK = false;
  selection::Selection chipFor;
  int chipDoc = -1;
  bool chipQuotable = false;
  ui::Element anchor;
  ui::Rect foundAt;
  Hit foundFor;
  bool foundOK = false, foundLong = false;
  bool dragging = false;
  int unit = 1;
  Point dragA, dragB;
  float ptrX = 0, ptrY = 0;
  Point caret;
  bool hasCaret = false;
  ui::Time lastAt{};
  float lastX = 0, lastY = 0;
  int clicks = 0;
  ui::Time tick{};
  std::optional<Link> pressLink;
  bool hoverLink = false;
  bool chipHovered = false;
};

}  // namespace nadro::selection
