// Drawing a parsed Doc as toolkit elements, every frame: the compact chat
// look (ChatStyle) and, through the same renderer, the document look of
// Markdown file previews (a Style carrying a DocStyle). Nothing is kept
// across frames except what the caller's State holds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/markdown/diagrams.h"
#include "internal/markdown/markdown.h"
#include "internal/selection/controller.h"
#include "internal/selection/layout.h"
#include "internal/selection/model.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/ui.h"

namespace nadro::markdown {

namespace ui = ruvo::ui;
using ui::Color;

// The padding drawn on each side of an inline code span's text, inside its
// background: a narrow no-break space, so a line never wraps between the
// padding and the code (it would leave a sliver of the background at the
// end of the line before). It is drawn, never copied (TextUnits marks it).
inline constexpr std::string_view kCodePad = "\u202F";

// The document look's extra values; its presence switches a few block kinds
// to the document way of drawing.
struct DocStyle {
  std::array<float, 6> HeadingSizes{};
  int HeadingWeight = 0;
  float HeadingLeading = 0;
  float HeadingTracking = 0;
  Color HeadingRule;
  int StrongWeight = 0;
  Color LinkLine;
  float CodeScale = 0;
  float CodeSize = 0;
  float CodeLeading = 0;
  Color ImageBg;
  Color RowTint;
};

struct Style {
  float Size = 0;
  float LineHeight = 0;
  std::string Sans, Mono;
  Color Text, Strong, Heading, Force, Link, LinkHover, Code, CodeBg, Marker, QuoteBar, QuoteText, Rule, BlockBg,
      BlockBorder, BlockText, ButtonIdle, ButtonHover, ButtonOn, TableBorder, CellBorder, HeaderBg, CellText,
      ImageBorder, MathSource, DiagramBg, DiagramBorder, DiagramText, Danger;
  bool Dark = false;
  std::optional<markdown::DocStyle> Doc;

  // Force when it has a non-zero alpha, else c.
  Color color(Color c) const { return Force.A != 0 ? Force : c; }
  // A copy drawing every text in c.
  Style Muted(Color c) const;
};

// The chat look of a resolved theme.
Style ChatStyle(const theme::Theme& t);
// The document look of Markdown file previews.
Style PreviewStyle(const theme::Theme& t);

struct TextUnit;

// What a caller keeps across frames for one view, keyed by block key.
struct State {
  std::map<std::string, bool, std::less<>> wrapped;
  std::map<std::string, ui::Time, std::less<>> copied;
  std::map<std::string, float, std::less<>> widths;
  selection::Cache layouts;  // layouts of paragraphs with inline formulas
  // The links of each long unit by its Id, for the frames that do not
  // build the unit again.
  std::map<std::string, std::pair<uint64_t, std::vector<selection::Link>>, std::less<>> units;
  // The long table cells' units by key, kept while units holds their Id.
  std::map<std::string, std::shared_ptr<const TextUnit>, std::less<>> cells;
  std::string expanded;
  bool Wrapped(std::string_view key) const { return wrapped.count(key) != 0; }
};
// Whether a key is wrapped; false for no state.
bool Wrapped(const State* s, std::string_view key);


// A long document in a scrolled view, built only near what shows. It keeps
// each top-level block's laid-out size (for the document, width and look it
// was measured at) and the band of the document painted last; a block away
// from that band is a box of its size. Blocks not measured yet are built a
// budget per frame, from the top, until every one is, so that the document's
// height is its real one within a few frames. Documents that cost less than
// kLazyCost in all are always built whole.
inline constexpr int64_t kLazyCost = 128 * 1024;
struct Lazy {
  struct slot {
    float w = 0, h = -1;  // measured size; h < 0 while not measured
    float seen = -1;      // the height of the last layout, not yet confirmed by another
    float placed = -1;    // the measured height the last frame gave its box, -1: none
    float was = -1;       // the height measured under an earlier width or look
    int cost = 0;
    bool built = false;   // built by the last frame
    bool arrives = false;  // its image, diagram, formula or visual comes later: always built
    float top = 0, bottom = 0;  // from the document's top, as the last frame placed it
  };
  std::vector<slot> slots;
  // Each run of blocks (see lazyBlocks): its height as laid out (-1: not
  // known), and whether the last frame built it as a column of blocks.
  struct run {
    float height = -1;
    bool column = false;
  };
  std::vector<run> runs;
  uint64_t look = 0;
  size_t unmeasured = 0;
  // The band painted last, from the document's top (seenTop < 0: none yet),
  // and where the view's scroll was then.
  float seenTop = -1, seenBottom = -1, scrolledAt = 0;
};

// One selectable piece of a rendered document (a paragraph, heading, code
// block or table cell), handed to the owner of the selection to lay out and
// draw.
struct TextUnit {
  std::string Key;
  std::vector<ui::Span> Spans;
  bool Code = false;  // laid out as code: its paragraphs are its lines
  std::string Font;
  float Size = 0;
  float LineHeight = 0;
  ui::Color Color;
  float Width = 0;  // wrap width; 0 does not wrap
  std::vector<selection::Object> Objects;
  std::vector<selection::Link> Links;
  // Nonzero for a long unit: names its spans and links (the document's
  // parse, the unit's key and the look). A unit Options.Kept said is kept
  // comes with this and no spans.
  uint64_t Id = 0;
};

struct Options {
  std::optional<markdown::Style> Style;
  std::string Key;
  markdown::State* State = nullptr;
  std::function<std::shared_ptr<ui::Bitmap>(std::string_view src)> Image;
  std::function<void(std::string_view src, const ui::Element& img)> OnImage;
  std::function<void(std::string_view target)> OpenLink;
  int Limit = 0;
  // Builds one selectable unit; when set, paragraphs, headings, code blocks
  // and table cells are drawn through it.
  std::function<ui::Element(ui::Context&, TextUnit)> Text;
  float Width = 0;
  std::function<void(const ui::Element&)> Hot;
  std::function<void(const ui::Element&)> Sideways;
  bool TextCells = false;
  // Measures a unit: (minimum width, natural width).
  std::function<std::pair<float, float>(const TextUnit&)> Extent;
  // Whether Text still holds the layout of a long unit (its key, Id,
  // objects and font, given without spans): it is then handed over without
  // its spans, which are not built.
  std::function<bool(const TextUnit&)> Kept;
  std::shared_ptr<markdown::Diagrams> Diagrams;
  // Builds the card of a visual directive line (file, title).
  std::function<ui::Element(ui::Context&, const VisualRef&)> Visual;
  // Set, a document costing kLazyCost or more is built only near what
  // shows (see Lazy); Scroll, when given, is the scroll of the view it shows
  // in, so that a scroll since the last paint moves the band built.
  std::shared_ptr<markdown::Lazy> Lazy;
  const ui::ScrollState* Scroll = nullptr;
};

// Builds the document.
ui::Element Render(ui::Context& c, const Doc& doc, const Options& o);

// The long units (those with an Id, which later frames know again through
// Options.Kept) that drawing the document in the chat look st under key
// through Options.Text builds, made ahead on any thread and without their
// wrap width: paragraphs, headings and code blocks, in lists and quotes
// too, and formula and diagram sources where no diagram service draws
// them (service). Paragraphs with formulas the service draws and table
// cells are made as they are drawn; the document look has none made ahead.
std::vector<TextUnit> LongUnits(const Doc& doc, std::string_view key, const Style& st, bool service);

// One rendering cost per top-level block.
std::vector<int> Costs(const Doc& doc);

// ---- parts shared with the document look and the tests ----

struct Margins {
  float top = 0, bottom = 0;
  bool dropFirst = false, noSpacer = false;
  bool operator==(const Margins&) const = default;
};
// The chat look's margins of a block.
Margins margins(const Block& b, bool tight);
// The document look's margins of a block.
Margins docMargins(const Block& b, bool tight, const Style& s);
// How far an ordered list's marker box hangs out to the left.
float markerHang(const Block& b, float size, float base);
// The cost of one block with everything inside it.
int blockCost(const Block& b);
// The label of a visual line without a card: the title, else the file's
// last path component ("/" for only slashes, "." for no file).
std::string visualLabel(std::string_view file, std::string_view title);
// Column widths of a selectable table: each column starts at its minimum
// and takes an equal share of what is left of avail, up to its maximum;
// space left after that is spread over every column.
std::vector<float> tableWidths(const std::vector<float>& min, const std::vector<float>& max, float avail);
// Whether a link target may be opened through the system when no OpenLink
// callback is given: http, https and mailto only.
bool externalTarget(std::string_view target);

}  // namespace nadro::markdown
