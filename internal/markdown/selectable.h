// Rendered Markdown as one selectable text across blocks, table cells and
// documents: the plain text of a document's selectable units (TextUnits),
// how a row's text is joined from them (JoinUnits), and Selecting, which
// binds a set of rendered documents to one selection controller.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/markdown/markdown.h"
#include "internal/markdown/render.h"
#include "internal/selection/controller.h"
#include "internal/selection/model.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/ui.h"

namespace nadro::markdown {

// The plain text of one unit. Sep goes before Text when the unit follows
// another one; empty means a blank line. Pads are the offsets in Text (code
// points, ascending) of what is drawn but not copied: the padding around
// inline code and the isolates around code and links (markdown/bidi.h).
struct Unit {
  std::string Key;
  std::string Text;
  std::string Sep;
  std::vector<int> Pads{};
  friend bool operator==(const Unit&, const Unit&) = default;
};

// One unit per paragraph, heading, code block and math block, in order,
// keyed as the renderer keys its blocks; with cells, one per table cell
// (tab-separated, one line per row).
std::vector<Unit> TextUnits(const Doc& d, std::string_view key, bool cells);

// A row's text joined from its units, with each unit's start offset in
// code points (by unit key; a later unit of the same key wins) and the
// units' pads at their offsets in the row.
struct JoinedUnits {
  selection::RowText Text;
  std::map<std::string, int, std::less<>> Bases;
};
JoinedUnits JoinUnits(const std::vector<Unit>& units);

// One document of a Selecting, shared so that the row keeps the very
// document it was built from.
struct SelectRow {
  std::string Key;
  std::shared_ptr<const markdown::Doc> Doc;
};

class Selecting {
 public:
  // The owner's surface scrolls: horizontally scrolling blocks are marked so
  // that a vertical wheel over them still scrolls it, and a long document is
  // built only near what shows (markdown::Lazy).
  bool Scrolls = false;

  Selecting();
  Selecting(const Selecting&) = delete;
  Selecting& operator=(const Selecting&) = delete;

  // Once per frame before building.
  void Begin(ui::Context& c, std::function<void(const std::string&)> openLink, std::vector<SelectRow> rows);
  // Fills in the selectable route for the row whose key is o.Key.
  void Options(markdown::Options& o);
  ui::Element Surface(const ui::Element& e) { return ct.Surface(e); }
  void End(ui::Context& c) { ct.End(c); }
  ui::ScrollState& Scroll() { return scroll; }
  float Width(float proposed) { return ct.Width(proposed); }
  selection::Controller& Controller() { return ct; }

  struct selRow {
    SelectRow row;
    selection::RowText text;
    std::map<std::string, int, std::less<>> bases;
  };
  class selDoc final : public selection::Doc {
   public:
    explicit selDoc(const Selecting& s) : s(s) {}
    std::pair<int, bool> Index(std::string_view key) const override;
    std::string Key(int row) const override;
    int Len() const override;
    selection::RowText Text(int row) const override;
    int Runes(int row) const override;

   private:
    const Selecting& s;
  };

  selection::Controller ct;
  selection::Cache cache;
  const theme::Theme* styled = nullptr;
  std::vector<selRow> rows;
  selDoc doc{*this};
  ui::ScrollState scroll;
  std::map<std::string, std::shared_ptr<markdown::Lazy>, std::less<>> lazy;
};

}  // namespace nadro::markdown
