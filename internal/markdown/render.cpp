/*
 * Turns a parsed document into ui elements, afresh in every frame: Render sets up a renderer,
 * which walks the blocks recursively and takes for each a chat routine or, when Style.Doc is set,
 * a document one. Inline text goes out as units through Options.Text where that is set, else as a
 * laid-out paragraph when formula pictures are in play, else as RichText. The key built along the
 * walk names each block, and State's maps, the unit Ids and LongUnits rely on it being built the
 * same way everywhere. Long documents go through lazyBlocks, which builds the blocks near the band
 * painted last and stands boxes in for others. What a paint learns, such as real widths and the
 * visible band, is stored outside the frame and takes effect in the next one.
 */
#include "internal/markdown/bidi.h"
#include "internal/markdown/render.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <utility>

#include "base/utf/utf.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/kit/dialog.h"
#include "internal/kit/tip.h"
#include "internal/theme/fonts.h"
#include "ruvo/ui/paint.h"

namespace nadro::markdown {

namespace {

using ui::Context;

// A unit of one unstyled span (code and TeX sources).
TextUnit codeUnit(const std::string& key, std::string_view text, const std::string& font, float size, float lh,
                  Color color) {
  TextUnit u;
  u.Key = key;
  ui::Span s;
  // The same NeutralBidi text that the plain ui::Text route of code blocks shows. Width and Id are
  // left to the callers.
  s.Text = NeutralBidi(text);
  u.Spans = {std::move(s)};
  u.Code = true;
  u.Font = font;
  u.Size = size;
  u.LineHeight = lh;
  u.Color = color;
  return u;
}
using ui::Element;

// How long the copy button keeps its tick after a click. code() asks for a frame when the time is
// up, so the tick goes away without any input.
constexpr auto kCopiedFor = std::chrono::milliseconds(1200);

// Weights above 400 for plain text go to the toolkit 100 lighter.
int lowered(int w) { return w > 400 ? w - 100 : w; }

using TrackSetter = void (*)(const Element&);
// Expands to one default Track per index, so indexes 0, 1, 2 give three tracks; the index itself
// is thrown away by the comma. The length of a braced list is fixed at compile time, so a count
// known only at run time has to go through the table below.
template <size_t... I>
void setAutoTracks(const Element& e, std::index_sequence<I...>) {
  e.ColumnTracks({(void(I), ui::Track{})...});
}
// Entry n of the array makes n tracks. The unary plus turns each captureless lambda into a plain
// function pointer, which gives all entries the one type TrackSetter.
template <size_t... N>
constexpr std::array<TrackSetter, sizeof...(N)> trackTable(std::index_sequence<N...>) {
  return {+[](const Element& e) { setAutoTracks(e, std::make_index_sequence<N>()); }...};
}
// Content-sized column tracks for n columns.
void autoTracks(const Element& e, int n) {
  // Covers 0 to 64 columns. A wider table, or a negative count, falls back to Columns(n) below.
  static constexpr auto table = trackTable(std::make_index_sequence<65>());
  if (n >= 0 && size_t(n) < table.size())
    table[size_t(n)](e);
  else
    e.Columns(n);
}

// The unit builders that need no frame: the selectable route's spans, Ids
// and units of one look, for the renderer and for units made ahead
// (LongUnits).
struct unitMaker {
  // Borrowed, so a maker must not outlive the style it was made from. renderer::maker() makes a
  // new one for each call and so sees the Text colour a quote has put in place.
  const Style& st;
  uint64_t serial = 0;  // the document's parse

  std::vector<ui::Span> spans(const RunList& runs, size_t from, size_t to, bool inLink) const;
  // The Id of a long unit drawn with these (0 for a short one or a document
  // not parsed).
  uint64_t unitId(const Inline& in, int weight, float size, float lh, Color color) const;
  // The same for a code unit.
  uint64_t codeId(const std::string& key, std::string_view text, const std::string& font, float size, float lh,
                  Color color) const;
  // A paragraph's unit without its wrap width and formula objects.
  TextUnit textUnit(const std::string& key, const Inline& in, int weight, float size, float lh, Color color) const;
};

// How a block's text is drawn: weight, size, line height and colour.
struct look {
  int weight = 400;
  float size = 0, lh = 0;
  Color color;
};
// Paragraphs and headings in the chat look.
look headingLook(const Block& b, const Style& st) {
  look l{400, st.Size, st.LineHeight, st.Text};
  // Levels 4 to 6 keep the paragraph look. A level outside 1 to 6 passes this test too and ends in
  // the last branch, with the look of level 1.
  if (b.Kind == blockkind::Heading && (b.Level < 4 || b.Level > 6)) {
    l.color = st.Heading;
    l.weight = 700;
    if (b.Level == 2) {
      l.size = 16;
    } else if (b.Level == 3) {
      l.size = 14;
      l.weight = 600;
      // Line heights are factors of the size: 14 * 1.4285715 makes a line of 20, and 18 *
      // 1.5555556 below one of 28.
      l.lh = 1.4285715f;
    } else {
      l.size = 18;
      l.lh = 1.5555556f;
    }
  }
  return l;
}
// Code blocks (in Mono) and formula sources (in Mono) in the chat look.
look codeLook(const Style& st) { return {400, theme::FS(12), 1.6f, st.color(st.BlockText)}; }
// Code and formula looks carry colours already resolved by st.color, because codeUnit and codeId
// take the colour as it is. headingLook gives the raw colour and the text unit builders resolve
// it.
look mathLook(const Style& st) { return {400, 0.86f * st.Size, st.LineHeight, st.color(st.MathSource)}; }

// The state of one frame's walk. Elements are created in the order of the calls, inside whichever
// Children callback is running, so the routines must be called where their element belongs.
struct renderer {
  Context& c;
  const Options& o;
  const theme::Theme& th;
  // A copy, since quotes replace Text while their nested blocks are built and put it back
  // afterwards.
  Style st;
  // The caller's State, or a local of Render when there is none. In that case nothing stored here
  // lasts beyond the call, and paint callbacks must not refer to it.
  State& state;
  // The width open to the block being built. 0 means not known or not to be wrapped, and it goes
  // into the text units with that meaning.
  float width;
  // How many lists surround the current block; docList picks its bullet by it.
  int depth = 0;
  uint64_t serial = 0;  // the document's parse

  // Binds to the current st by reference, so the result is meant for immediate use.
  unitMaker maker() const { return {st, serial}; }
  void blocks(std::span<const Block> bs, size_t count, const std::string& key, bool tight);
  // The top-level blocks of a long document, those away from the view as
  // boxes of their size (Options.Lazy).
  void lazyBlocks(std::span<const Block> bs, size_t count, const std::string& key, const Doc& doc, Lazy& z,
                  const Element& col);
  // What the blocks' sizes depend on besides their own content.
  uint64_t lookOf(const Doc& doc, size_t count) const;
  Element block(const Block& b, const std::string& key);
  Element heading(const Block& b, const std::string& key);
  Element paragraph(const Inline& in, Color color);
  // The selectable route: units handed to Options.Text.
  TextUnit textUnit(const std::string& key, const Inline& in, int weight, float size, float lh, Color color);
  // The long unit Options.Kept says is still laid out, given without its
  // spans and with the links of the frame that built it; none otherwise.
  std::optional<TextUnit> keptUnit(const std::string& key, const Inline& in, int weight, float size, float lh,
                                   Color color);
  // textUnit, its Id and links kept in State when it is long.
  TextUnit builtUnit(const std::string& key, const Inline& in, int weight, float size, float lh, Color color);
  uint64_t unitId(const Inline& in, int weight, float size, float lh, Color color) const {
    return maker().unitId(in, weight, size, lh, color);
  }
  // codeUnit, given without its text where Options.Kept says it is kept.
  TextUnit codeText(const std::string& key, std::string_view text, const std::string& font, float size, float lh,
                    Color color);
  Element text(const std::string& key, const Inline& in, int weight, float size, float lh, Color color);
  void cell(const Element& box, const std::string& key, const Inline& in, int weight, Align a, float size, float lh,
            Color color);
  Element textTable(const TableData& t, const std::string& key);
  std::vector<ui::Span> spans(const RunList& runs, size_t from, size_t to, bool inLink) const {
    return maker().spans(runs, from, to, inLink);
  }
  Element list(const Block& b, const std::string& key);
  Element quote(const Block& b, const std::string& key);
  Element code(std::string_view text, const std::string& key);
  bool codeButton(std::string_view label, const icons::Icon& icon, bool on, bool blockHovered, float inset);
  Element table(const TableData& t, const std::string& key);
  Element image(const Block& b);
  Element mathSource(const Block& b, const std::string& key);
  // Math and diagrams through the diagram service.
  bool service() const { return o.Diagrams && o.Diagrams->Available(); }
  std::vector<selection::Object> mathObjects(const RunList& runs, float size, Color color);
  float laidWidth(const std::string& key);
  void trackWidth(const Element& e, const std::string& key, float used);
  Element mathBlock(const Block& b, const std::string& key);
  // unwrapped: laid out on one line and as wide as that line (table cells,
  // whose columns take their width from their content).
  Element mathParagraph(const std::string& key, const Inline& in, int weight, float size, float lh, Color color,
                        bool unwrapped = false);
  Element diagram(const Block& b, const std::string& key);
  Element diagramError(const std::string& key, const std::string& message, std::string_view source);
  void lightbox(const Block& b, const std::string& key, const webview::RenderResult& result);
  webview::DiagramColors diagramColors() const;
  Element visual(const Block& b);
  Element checkbox(bool checked);
  Margins marginsOf(const Block& b, bool tight) const {
    return st.Doc ? docMargins(b, tight, st) : margins(b, tight);
  }
  // The document look's routines; a null element hands the block to the chat way.
  Element docBlock(const Block& b, const std::string& key);
  Element docHeading(const Block& b, const std::string& key);
  Element docList(const Block& b, const std::string& key);
  Element docQuote(const Block& b, const std::string& key);
  Element docCode(std::string_view text, const std::string& key);
  Element docTable(const TableData& t, const std::string& key);
  Element docImage(const Block& b);
  void open(std::string_view target);

  // Lowers the available width for the duration of a nested block list.
  struct narrower {
    renderer& r;
    float saved;
    narrower(renderer& r, float by) : r(r), saved(r.width) {
      // A width of 0 is left alone, because taking something off it would turn "no wrapping" into
      // a column 1 wide. A known width never drops below 1: 30 less 39 gives 1, not a negative
      // width.
      if (r.width > 0) r.width = std::max(1.0f, r.width - by);
    }
    ~narrower() { r.width = saved; }
  };
};

// Stacks blocks with collapsed margins: the gap between two is the larger of the upper one's
// bottom and the lower one's top, set as the lower one's top margin. In the chat look a paragraph
// (10, 10), a level 2 heading (14, 6) and a paragraph are set apart by max(10, 14) = 14 and max(6,
// 10) = 10.
void renderer::blocks(std::span<const Block> bs, size_t count, const std::string& key, bool tight) {
  count = std::min(count, bs.size());
  float prevBottom = 0;
  for (size_t i = 0; i < count; i++) {
    Margins m = marginsOf(bs[i], tight);
    float gap = i == 0 ? ((m.dropFirst || tight) ? 0 : m.top) : std::max(prevBottom, m.top);
    // lazyBlocks and longWalk::blocks form the same key, parent, dot, index. codeId hashes it and
    // the State maps are looked up by it, so a change has to be made in all three places.
    Element e = block(bs[i], key + "." + std::to_string(i));
    if (gap > 0) e.Margin({gap, 0, 0, 0});
    prevBottom = m.bottom;
  }
  // No block follows the last one to take over its bottom margin, so the margin becomes a box of
  // its own unless the block's margins forbid it. Tight lists end without one.
  if (count > 0 && !tight) {
    Margins m = marginsOf(bs[count - 1], false);
    if (!m.noSpacer && m.bottom > 0) ui::Box(c).Height(m.bottom).Shrink(0);
  }
}

Element renderer::block(const Block& b, const std::string& key) {
  // docBlock returns null for paragraphs, code, formulas, diagrams and visuals, which then go
  // through the switch. code() turns to docCode by itself, so code blocks still get the document
  // look.
  if (st.Doc)
    if (Element e = docBlock(b, key); e.Valid()) return e;
  switch (b.Kind) {
    case blockkind::Heading:
    case blockkind::Paragraph: return heading(b, key);
    case blockkind::List: return list(b, key);
    case blockkind::Quote: return quote(b, key);
    case blockkind::Code: return code(b.Code(), key);
    case blockkind::Mermaid: return diagram(b, key);
    case blockkind::ThematicBreak: return ui::Box(c).Height(1).Background(st.Rule);
    case blockkind::Table:
      if (b.Table()) return table(*b.Table(), key);
      // A table block without data still yields an element, since the caller may set a margin on
      // what it gets.
      return ui::Box(c);
    case blockkind::Image: return image(b);
    case blockkind::Math: return mathBlock(b, key);
    case blockkind::Visual: return visual(b);
    // A kind not named above is drawn as a paragraph: headingLook changes the base look for
    // headings only.
    default: return heading(b, key);
  }
}

// The order of the routes matters. Options.Text comes first even for text with formulas, since
// textUnit adds those as objects; mathParagraph serves only where no such caller is set and the
// service can draw.
Element renderer::heading(const Block& b, const std::string& key) {
  const auto [weight, size, lh, col] = headingLook(b, st);
  if (o.Text) return text(key, b.Inline(), weight, size, lh, col);
  if (b.Inline().Math && service()) return mathParagraph(key, b.Inline(), weight, size, lh, col);
  // The RichText route takes the weight as given, so it is lowered here: 700 goes out as 600 and
  // 400 stays.
  return paragraph(b.Inline(), col).FontSize(size).FontWeight(lowered(weight)).LineHeight(lh);
}

TextUnit renderer::textUnit(const std::string& key, const Inline& in, int weight, float size, float lh,
                            Color color) {
  TextUnit u = maker().textUnit(key, in, weight, size, lh, color);
  // Neither the wrap width nor the formula objects go into the Id. A long unit keeps its Id when
  // the window is resized or a formula arrives, and these two fields tell the difference.
  u.Width = width;
  if (in.Math && service()) u.Objects = mathObjects(in.Runs, size, u.Color);
  return u;
}

// Makes one span per run and then walks the runs once more to note links as ranges of code points
// in the drawn text. Two kinds share the list: link targets, and inline code that can be copied.
// The spans stay index for index with the runs, which mathObjects counts on when it names a span
// by its run.
TextUnit unitMaker::textUnit(const std::string& key, const Inline& in, int weight, float size, float lh,
                             Color color) const {
  const auto& runs = in.Runs;
  TextUnit u;
  u.Key = key;
  u.Spans = spans(runs, 0, runs.size(), false);
  // spans() has already used up a Drawn result of its own; this one is read only for the padding
  // around code, Lead and Trail.
  const DrawnInline drawn = Drawn(runs);
  // Offsets are counted up to the last run with a link only: a long run
  // after it need not be walked every frame.
  size_t linked = 0;
  for (size_t i = 0; i < runs.size(); i++)
    if (!runs[i].URL.empty() || (runs[i].Style & style::Code)) linked = i + 1;
  // The position in the drawn text, padding and isolates included, because the offsets have to
  // match the spans and not the source runs.
  int h = 0;
  for (size_t i = 0; i < runs.size(); i++) {
    ui::Span& sp = u.Spans[i];
    // From linked on l is 0 and h stands still. Nothing uses h there, since no later run has a
    // link or is code.
    int l = i < linked ? int(base::utf::RuneCount(sp.Text)) : 0;
    // Strong runs already carry a weight from spans(). The others take the unit's weight, and at
    // 400 the span's 0 stays as it is.
    if (sp.Weight == 0 && weight != 400) sp.Weight = lowered(weight);
    if (!runs[i].URL.empty()) {
      sp.Color = st.color(st.Link);
      sp.colorSet = true;
      std::string_view target = runs[i].URL.view();
      // Neighbouring runs with one target make one link: pieces of 4 and 4 code points from 0 give
      // {0, 4}, which then grows to {0, 8}. The last entry must not be a copy link, so after
      // inline code the same target starts a new entry.
      if (!u.Links.empty() && u.Links.back().B == h && u.Links.back().Copy.empty() && u.Links.back().URL == target)
        u.Links.back().B += l;
      else
        u.Links.push_back({h, h + l, std::string(target), {}});
    }
    // The copy link of inline code covers the code, not its padding.
    const int lead = drawn.Lead[i], trail = drawn.Trail[i];
    // Code that is drawn as nothing but padding gets no copy link. For code of 9 code points at 10
    // with 2 of padding on either side, the range is 12 to 17. What gets copied is the run's own
    // text, without the padding.
    if ((runs[i].Style & style::Code) && l > lead + trail)
      u.Links.push_back({h + lead, h + l - trail, {}, std::string(runs[i].Text)});
    h += l;
  }
  u.Font = st.Sans;
  u.Size = size;
  u.LineHeight = lh;
  u.Color = st.color(color);
  u.Id = unitId(in, weight, size, lh, color);
  return u;
}

namespace {

// A unit is long when it is drawn with more code points than the selection
// lays out at once (it comes in pieces there): later frames know it again
// by its Id instead of building it. Shorter units are built every frame.
constexpr size_t kLongRunes = size_t(selection::kPieceRunes);
// The most code points Drawn adds around one run (isolates and padding).
constexpr size_t kPadsPerRun = 6;

// The code points of s, counted up to just past limit.
size_t runesPast(std::string_view s, size_t limit) {
  // The result is at most limit + 1, enough to tell "more than limit" without walking a long text
  // to its end: "abcdef" with a limit of 3 gives 4.
  size_t n = 0;
  for (size_t i = 0; i < s.size() && n <= limit; n++)
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : size_t(base::utf::DecodeRune(s, i).size);
  return n;
}

// Whether Drawn(runs) holds more than kLongRunes code points, found without
// drawing them and looking at no more than about that many: the runs' own
// code points (one per code point drawn), then the padding and isolates.
bool drawnLong(const RunList& runs) {
  size_t bytes = 0;
  for (const Run& r : runs) bytes += r.Text.size();
  // A code point takes at least one byte, so bytes plus the most padding possible is an upper
  // bound. Most short texts are settled here, without decoding anything.
  if (bytes + kPadsPerRun * runs.size() <= kLongRunes) return false;
  // A code point takes at most four bytes (a bad byte is one of its own).
  if (bytes > 4 * kLongRunes) return true;
  size_t n = 0, code = 0, links = 0;
  for (size_t i = 0; i < runs.size() && n <= kLongRunes; i++) {
    const Run r = runs[i];
    // Only what is left of the allowance is passed on, so the runs together are walked to about
    // one code point past the limit.
    n += runesPast(r.Text, kLongRunes - n);
    code += (r.Style & style::Code) != 0;
    if (!r.URL.empty()) {
      // Counts the two ends of each stretch of runs with one target. Three runs of the same link
      // add 2: one for the first run's start and one for the last run's end.
      links += i == 0 || runs[i - 1].URL != r.URL;
      links += i + 1 == runs.size() || runs[i + 1].URL != r.URL;
    }
  }
  if (n > kLongRunes) return true;
  // Two code points of padding for each code run. With two isolates around the code and at most
  // two link ends, a run comes to the 6 of kPadsPerRun. BidiSensitive is asked last, and only if
  // the isolates would tip the count over the limit.
  n += 2 * code;
  if (n > kLongRunes) return true;
  // Isolates go around code and links only where the bidirectional
  // algorithm could move something.
  return n + 2 * code + links > kLongRunes && BidiSensitive(runs);
}

// Folds values into 64 bits, byte by byte, with a product that wraps. The order of the put calls
// is part of the result, so each user must feed its fields in one fixed order.
struct idHash {
  uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
  }
  template <class T>
  void put(const T& v) {
    // Types with padding bytes are refused, because two equal values could differ in those bytes
    // and hash apart. Floats do not have unique representations either but are let in, so 0.0 and
    // -0.0 hash differently.
    static_assert(std::has_unique_object_representations_v<T> || std::is_floating_point_v<T>);
    bytes(&v, sizeof v);
  }
  // Goes channel by channel, the wide ones included, so that two colours alike in the plain
  // channels but not in the wide ones stay apart.
  void put(const Color& c) {
    for (auto v : {int(c.R), int(c.G), int(c.B), int(c.A), int(c.wide.R), int(c.wide.G), int(c.wide.B)}) put(v);
  }
  // The length goes in first; without it "ab" followed by "c" would hash like "a" followed by
  // "bc".
  void put(std::string_view s) {
    put(s.size());
    bytes(s.data(), s.size());
  }
};

}  // namespace

namespace {

// What a frame builds of a long document beyond the blocks near the view:
// the first frame, with no band painted yet, this much from the top; later
// frames this much of the blocks not measured yet.
constexpr int64_t kFirstBuild = 16 * 1024;
// Both budgets are in units of blockCost, which is text bytes plus a fixed amount per block.
constexpr int64_t kLazyBuild = 8 * 1024;
// Built on either side of the band painted last, at least.
constexpr float kAhead = 600;
// Blocks per run (see lazyBlocks).
constexpr size_t kChunk = 32;

}  // namespace

namespace {

// Whether a block's height may change with nothing in it changing: an image,
// a diagram or formula from the diagram service, or a visual arrives later.
bool arrives(const Block& b) {
  switch (b.Kind) {
    // The kind alone decides, whether or not a service is there to deliver anything. lazyBlocks
    // builds such blocks in every frame.
    case blockkind::Image:
    case blockkind::Mermaid:
    case blockkind::Math:
    case blockkind::Visual: return true;
    case blockkind::Paragraph:
    case blockkind::Heading: return b.Inline().Math;
    case blockkind::List:
      // A list, quote or table arrives when anything inside it does, at any depth, since its
      // height is the sum of what it holds.
      for (const Item& it : b.Items())
        for (const Block& cb : it.Blocks)
          if (arrives(cb)) return true;
      return false;
    case blockkind::Quote:
      for (const Block& cb : b.Blocks())
        if (arrives(cb)) return true;
      return false;
    case blockkind::Table:
      if (!b.Table()) return false;
      for (const Inline& h : b.Table()->Header)
        if (h.Math) return true;
      for (const auto& row : b.Table()->Rows)
        for (const Inline& cell : row)
          if (cell.Math) return true;
      return false;
    default: return false;
  }
}

}  // namespace

// A changed result makes lazyBlocks forget its measured heights. Colours are left out on purpose,
// as they move nothing. A new setting that alters a block's size has to be added here, or heights
// from the old setting would go on being used as exact.
uint64_t renderer::lookOf(const Doc& doc, size_t count) const {
  idHash h;
  // The address tells documents apart and the Serial tells parses apart, so a document parsed
  // again in the same place counts as new.
  h.put(static_cast<const void*>(&doc));
  h.put(doc.Serial);
  h.put(count);
  h.put(width);
  h.put(st.Size);
  h.put(st.LineHeight);
  h.put(std::string_view(st.Sans));
  h.put(std::string_view(st.Mono));
  // Stands for the font scale of code blocks and table cells, whose sizes are worked out from the
  // theme and not from the style.
  h.put(theme::FS(12));
  // These two choose between the text, formula and source routes, which lay the same block out
  // differently.
  h.put(o.Text != nullptr);
  h.put(service());
  if (st.Doc) {
    const DocStyle& d = *st.Doc;
    for (float v : d.HeadingSizes) h.put(v);
    h.put(d.HeadingWeight);
    h.put(d.HeadingLeading);
    h.put(d.HeadingTracking);
    h.put(d.StrongWeight);
    h.put(d.CodeScale);
    h.put(d.CodeSize);
    h.put(d.CodeLeading);
  }
  return h.h;
}

// Works in two passes over the same gaps. The first places the blocks by measured or estimated
// height and decides which to build; the second creates the elements run by run, reads back the
// sizes of the last layout and records where each block lies. A paint callback on col then stores
// the visible band, from which the next frame's first pass starts. The slots therefore carry state
// from frame to frame, and the order in which their fields are read and overwritten matters.
void renderer::lazyBlocks(std::span<const Block> bs, size_t count, const std::string& key, const Doc& doc, Lazy& z,
                          const Element& col) {
  count = std::min(count, bs.size());
  const uint64_t look = lookOf(doc, count);
  if (look != z.look || z.slots.size() != count) {
    // Heights under another width or look stay as estimates; another
    // document's say nothing.
    const bool sameDoc = z.slots.size() == count && !z.slots.empty();
    std::vector<Lazy::slot> fresh(count);
    for (size_t i = 0; i < count; i++) {
      fresh[i].cost = blockCost(bs[i]);
      fresh[i].arrives = arrives(bs[i]);
      // An exact height becomes an estimate and an older estimate is handed on. was feeds only
      // estimate(), so the blocks are still measured anew.
      if (sameDoc) fresh[i].was = z.slots[i].h >= 0 ? z.slots[i].h : z.slots[i].was;
    }
    z.slots = std::move(fresh);
    // Run heights belong to the old layout as much as the block heights do.
    z.runs.clear();
    z.look = look;
    // Without a band the next pass starts again from the top, with the larger first budget.
    if (!sameDoc) z.seenTop = z.seenBottom = -1;
  }
  // A measured block's height per unit of cost estimates the others.
  double hs = 0, cs = 0;
  for (const Lazy::slot& s : z.slots)
    if (s.h >= 0) {
      hs += s.h;
      cs += s.cost;
    }
  // Before any is, a line of text at half the font size per byte.
  const double wrap = width > 0 ? double(width) : 800.0;
  // With 600 units of height measured over a cost of 3000, each unit of cost stands for 0.2.
  // Before any measurement, a Size of 14.5, a LineHeight of 1.55 and a wrap of 800 give 22.475 *
  // 0.5 * 14.5 / 800, about 0.204, so a block of cost 1000 is guessed at about 204.
  const double perCost = cs > 0 ? hs / cs : double(st.Size * st.LineHeight) * 0.5 * double(st.Size) / wrap;
  auto estimate = [&](const Lazy::slot& s) {
    // An old height of the same block beats a guess from its cost, and the guess is never less
    // than one line.
    if (s.was >= 0) return s.was;
    return std::max(st.Size * st.LineHeight, float(double(s.cost) * perCost));
  };
  // A negative seenTop means that no paint has reported a band yet.
  const bool banded = z.seenTop >= 0;
  float y0 = 0, y1 = 0;
  if (banded) {
    // The band was noted at an earlier scroll offset; the difference moves it to where the view is
    // now.
    const float moved = o.Scroll ? o.Scroll->Y - z.scrolledAt : 0;
    // Builds at least one band height ahead on either side. A band of 1000 to 1800, scrolled 100
    // further since, gives ahead = 800 and a range from 300 to 2700.
    const float ahead = std::max(kAhead, z.seenBottom - z.seenTop);
    y0 = z.seenTop + moved - ahead;
    y1 = z.seenBottom + moved + ahead;
  }
  // Which blocks this frame builds, placed by what is known of the sizes.
  int64_t budget = banded ? kLazyBuild : kFirstBuild;
  std::vector<float> gaps(count);
  std::vector<uint8_t> builds(count);
  float top = 0, prevBottom = 0;
  for (size_t i = 0; i < count; i++) {
    Lazy::slot& s = z.slots[i];
    Margins m = marginsOf(bs[i], false);
    // The same collapsing of margins as in blocks(), so that a document looks alike whichever of
    // the two lays it out.
    gaps[i] = i == 0 ? (m.dropFirst ? 0 : m.top) : std::max(prevBottom, m.top);
    prevBottom = m.bottom;
    const float h = s.h >= 0 ? s.h : estimate(s);
    const float at = top + gaps[i];
    // A block whose content arrives later is always built, so that its
    // height is always its own.
    bool build = s.arrives || (banded && at + h >= y0 && at <= y1);
    // A block built by the last frame and not measured yet is built again:
    // its size is that frame's layout of it, taken once two layouts in a
    // row agree (a table's columns, say, settle in its second frame).
    if (!build && s.h < 0 && s.built) build = true;
    // The budget is tested before a block is taken and may go below zero, so even a block dearer
    // than the whole budget gets its turn and the measuring cannot stall on it.
    if (!build && s.h < 0 && budget > 0) {
      build = true;
      budget -= s.cost;
    }
    builds[i] = build;
    top = at + h;
  }
  // The blocks go in runs of kChunk. A run with a block built is a column of
  // its blocks, each in its place (its elements keep theirs); a run with
  // none built is a column of their boxes until a layout of that column
  // gave its height, then one box of that height, so that a long document
  // away from the view costs a box per run. (A sum of the blocks' sizes can
  // differ from the layout's by the rounding of the places in it.) A run
  // with none measured yet is one box of their estimates.
  const size_t nruns = (count + kChunk - 1) / kChunk;
  // Also fills the list again after it was cleared for a new look.
  if (z.runs.size() != nruns) z.runs.assign(nruns, {});
  // The second pass counts positions afresh, this time with the heights that really go into the
  // elements.
  top = 0;
  size_t unmeasured = 0;
  for (size_t k = 0, r = 0; k < count; k += kChunk, r++) {
    const size_t end = std::min(count, k + kChunk);
    Lazy::run& run = z.runs[r];
    bool any = false;
    for (size_t i = k; i < end; i++) any = any || builds[i];
    // A block that is built may come out at another height, so the run's total has to be earned
    // again from a column of boxes.
    if (any) run.height = -1;
    if (run.height >= 0) {
      float wide = 0;
      // Every block of such a run has a measured height: run.height is set only after a frame in
      // which all of them did. The slots are still updated, because the blocks above may have
      // moved them.
      for (size_t i = k; i < end; i++) {
        Lazy::slot& s = z.slots[i];
        wide = std::max(wide, s.w);
        s.built = false;
        s.top = top + gaps[i];
        s.bottom = s.top + s.h;
        top = s.bottom;
      }
      // The column's height holds its first block's gap, as the box does.
      ui::Box(c).Width(wide).Height(run.height).Shrink(0);
      run.column = false;
      continue;
    }
    // A run of blocks none of which was measured is one box of their
    // estimates: nothing about it is exact yet.
    bool guessed = !any;
    for (size_t i = k; guessed && i < end; i++) guessed = z.slots[i].h < 0;
    if (guessed) {
      float height = 0;
      for (size_t i = k; i < end; i++) {
        Lazy::slot& s = z.slots[i];
        const float h = estimate(s);
        // The first gap becomes the box's margin below, so only the gaps inside the run add to its
        // height.
        if (i > k) height += gaps[i];
        height += h;
        // No box of its own stood for this block, so the next frame must not take its height as
        // laid out.
        s.placed = -1;
        s.built = false;
        s.top = top + gaps[i];
        s.bottom = s.top + h;
        top = s.bottom;
        unmeasured++;
      }
      Element e = ui::Box(c).Width(width).Height(height).Shrink(0);
      if (gaps[k] > 0) e.Margin({gaps[k], 0, 0, 0});
      run.column = false;
      continue;
    }
    // Whether the last frame laid this run out as boxes of these sizes.
    bool boxes = run.column && !any;
    Element chunk = ui::Column(c).Shrink(0);
    // The height this column got in the last layout. It is used only if boxes is still true after
    // the loop below.
    const float laid = chunk.LayoutBounds().H;
    chunk.Children([&] {
      for (size_t i = k; i < end; i++) {
        Lazy::slot& s = z.slots[i];
        Element e;
        if (builds[i]) {
          e = block(bs[i], key + "." + std::to_string(i));
          // s.built still speaks of the last frame here and is overwritten further down. Only a
          // block that frame built has bounds worth reading.
          if (s.built) {
            ui::Rect b = e.LayoutBounds();
            s.w = b.W;
            // A block measured before takes each new height at once. The first measurement needs
            // two equal layouts in a row: readings of 120, 140, 140 set seen to 120, then to 140,
            // and then h to 140.
            if (s.h >= 0 || b.H == s.seen)
              s.h = b.H;
            else
              s.seen = b.H;
          }
        } else {
          e = ui::Box(c).Width(s.h >= 0 ? s.w : width).Height(s.h >= 0 ? s.h : estimate(s)).Shrink(0);
        }
        if (gaps[i] > 0) e.Margin({gaps[i], 0, 0, 0});
        // Tests what the last frame did, so it must come before placed and built are overwritten
        // below. The column's laid height is exact only if each block in it was a box of precisely
        // its measured height.
        boxes = boxes && !s.built && s.h >= 0 && s.placed == s.h;
        const float h = s.h >= 0 ? s.h : estimate(s);
        // Remembers the exact height only where a box of that height stands in for the block in
        // this frame.
        s.placed = !builds[i] && s.h >= 0 ? s.h : -1;
        s.built = builds[i] != 0;
        s.top = top + gaps[i];
        s.bottom = s.top + h;
        top = s.bottom;
        if (s.h < 0) unmeasured++;
      }
    });
    // Takes two frames: one lays out the column of boxes, the next reads its height here, and from
    // then on a single box replaces it. laid is 0 when the column has no layout yet.
    if (boxes && laid > 0) run.height = laid;
    // Lets the next frame know that the bounds it reads belong to such a column and not to a
    // single box.
    run.column = true;
  }
  if (count > 0) {
    Margins m = marginsOf(bs[count - 1], false);
    if (!m.noSpacer && m.bottom > 0) ui::Box(c).Height(m.bottom).Shrink(0);
  }
  z.unmeasured = unmeasured;
  // Each frame measures a further share of the document, and the requests stop once no height is
  // missing.
  if (unmeasured > 0) c.AnimationFrame();
  // The band this paint shows, for the next frame; one that reaches a block
  // not built asks for that frame at once.
  std::weak_ptr<Lazy> weak = o.Lazy;
  // Held by plain pointer, so the scroll state must live as long as col can be painted. Lazy is
  // held weakly, and the callback does nothing once it is gone.
  const ui::ScrollState* scroll = o.Scroll;
  col.DrawOver([weak, scroll, svc = c.Services()](ui::Painter& p, ui::Rect r) {
    std::shared_ptr<Lazy> z = weak.lock();
    if (!z) return;
    ui::Rect vis = p.Visible();
    // The visible part in col's own coordinates, where the slots' top and bottom are counted too.
    // With the column at -1000 and a view from 0 to 800, a is 1000 and b is 1800.
    const float a = std::max(0.0f, vis.Y - r.Y), b = std::min(r.H, vis.Y + vis.H - r.Y);
    // A column wholly out of view keeps the band it had.
    if (b < a) return;
    z->seenTop = a;
    z->seenBottom = b;
    z->scrolledAt = scroll ? scroll->Y : 0;
    for (const Lazy::slot& s : z->slots) {
      // The slots run from top to bottom, so the first one below the band ends the search.
      if (s.top > b) break;
      if (!s.built && s.bottom >= a) {
        svc.Invalidate();
        break;
      }
    }
  });
}

uint64_t unitMaker::unitId(const Inline& in, int weight, float size, float lh, Color color) const {
  // An Id of 0 makes the unit an ordinary one, built in full every frame. A document without a
  // Serial cannot tell one parse from the next, so it never gets Ids.
  if (serial == 0 || !drawnLong(in.Runs)) return 0;
  // Everything the spans and links are made of besides the runs, which the
  // parse and the key name.
  idHash h;
  h.put(serial);
  // The address stands for the text, which keeps the hash cheap however long the text is. It holds
  // as long as the parsed document stays in place; the serial covers an address used again by a
  // later parse.
  h.put(static_cast<const void*>(&in));
  h.put(weight);
  h.put(size);
  h.put(lh);
  // Colours go in as st.color gives them, so a change in how the style resolves them changes the
  // Id as well.
  h.put(st.color(color));
  for (Color k : {st.color(st.Strong), st.color(st.Link), st.color(st.MathSource), st.color(st.Code), st.CodeBg})
    h.put(k);
  h.put(std::string_view(st.Mono));
  h.put(st.Size);
  // -1 marks the chat look, which has no settings of its own for strong text and code.
  h.put(st.Doc ? st.Doc->StrongWeight : -1);
  h.put(st.Doc ? st.Doc->CodeScale : -1.0f);
  return h.h | 1;  // never 0
}

// Byte counts settle most cases: up to kLongRunes bytes cannot be long, and more than four times
// as many must be. Only texts in between have their code points counted, and no further than the
// limit.
uint64_t unitMaker::codeId(const std::string& key, std::string_view text, const std::string& font, float size,
                           float lh, Color color) const {
  // Code is drawn with one code point per code point of its text.
  if (serial == 0 || text.size() <= kLongRunes ||
      (text.size() <= 4 * kLongRunes && runesPast(text, kLongRunes) <= kLongRunes))
    return 0;
  // The parse and the key name the text.
  idHash h;
  h.put(serial);
  // The key takes the place of the address used in unitId. Together with the serial it names the
  // text, so only the text's size is hashed and not its content.
  h.put(std::string_view(key));
  h.put(text.size());
  h.put(std::string_view(font));
  h.put(size);
  h.put(lh);
  h.put(color);
  return h.h | 1;
}

TextUnit renderer::codeText(const std::string& key, std::string_view text, const std::string& font, float size,
                            float lh, Color color) {
  const uint64_t id = maker().codeId(key, text, font, size, lh, color);
  if (id != 0 && o.Kept) {
    // A unit with everything but its text. If Options.Kept recognises it by Id and look, it goes
    // out as it is and the text is neither copied nor compared. Width is not set yet, since the
    // callers add it later.
    TextUnit probe;
    probe.Key = key;
    probe.Code = true;
    probe.Font = font;
    probe.Size = size;
    probe.LineHeight = lh;
    probe.Color = color;
    probe.Id = id;
    if (o.Kept(probe)) return probe;
  }
  TextUnit u = codeUnit(key, text, font, size, lh, color);
  u.Id = id;
  return u;
}

std::optional<TextUnit> renderer::keptUnit(const std::string& key, const Inline& in, int weight, float size,
                                           float lh, Color color) {
  if (!o.Kept) return std::nullopt;
  const uint64_t id = unitId(in, weight, size, lh, color);
  if (id == 0) return std::nullopt;
  // The links can be had only from the build that had this very Id. If the entry is missing or
  // belongs to another Id, the unit has to be built again.
  auto it = state.units.find(key);
  if (it == state.units.end() || it->second.first != id) return std::nullopt;
  TextUnit probe;
  probe.Key = key;
  probe.Font = st.Sans;
  probe.Size = size;
  probe.LineHeight = lh;
  probe.Color = st.color(color);
  probe.Width = width;
  // Formulas may have arrived since the unit was built, and that does not change its Id, so the
  // objects are gathered anew.
  if (in.Math && service()) probe.Objects = mathObjects(in.Runs, size, probe.Color);
  probe.Id = id;
  if (!o.Kept(probe)) return std::nullopt;
  // Added after the question to Kept, which is therefore asked about a unit without links.
  probe.Links = it->second.second;
  return probe;
}

TextUnit renderer::builtUnit(const std::string& key, const Inline& in, int weight, float size, float lh,
                             Color color) {
  TextUnit u = textUnit(key, in, weight, size, lh, color);
  // Replaces the entry of an older Id under the same key, so keptUnit finds the links that go with
  // the latest build.
  if (u.Id != 0) state.units.insert_or_assign(key, std::make_pair(u.Id, u.Links));
  return u;
}

Element renderer::text(const std::string& key, const Inline& in, int weight, float size, float lh, Color color) {
  // A long unit still laid out is handed over without its spans: building
  // and comparing them would copy its whole text every frame.
  if (std::optional<TextUnit> probe = keptUnit(key, in, weight, size, lh, color)) return o.Text(c, std::move(*probe));
  return o.Text(c, builtUnit(key, in, weight, size, lh, color));
}

// 2 is centre and 3 is end; any other value, including the 0 given to columns without an entry,
// means start.
ui::Align alignOf(Align a) { return a == 2 ? ui::AlignCenter : a == 3 ? ui::AlignEnd : ui::AlignStart; }

void renderer::cell(const Element& box, const std::string& key, const Inline& in, int weight, Align a, float size,
                    float lh, Color color) {
  box.AlignItems(alignOf(a));
  box.Children([&] {
    // Cell text does not wrap.
    float saved = width;
    // textUnit copies the renderer's width into the unit, so it is set to 0 around the call and
    // put back right after.
    width = 0;
    text(key, in, weight, size, lh, color);
    width = saved;
  });
}

// Works in three steps: every cell is measured into units, the column widths are shared out from
// their extents, and the rows are then built from the units. Header cells come first and the body
// follows row by row, exactly cols per row. The building step counts through units in the same
// order and depends on that.
Element renderer::textTable(const TableData& t, const std::string& key) {
  int cols = t.cols();
  // A long cell is built once for its Id (the table measures every cell
  // every frame) and kept in State; it is drawn without its spans while
  // Options.Kept says it is laid out.
  struct unitAt {
    TextUnit u;
    bool header;
    std::shared_ptr<const TextUnit> whole;  // a long cell's unit
  };
  std::vector<unitAt> units;
  std::vector<float> lo(size_t(std::max(cols, 0)), 0), hi(size_t(std::max(cols, 0)), 0);
  static const Inline empty;
  const float size = theme::FS(12), lh = 1.3333334f;
  auto measure = [&](const Inline& in, const std::string& k, int col, bool header) {
    const int weight = header ? 600 : 400;
    const Color color = header ? st.Heading : st.CellText;
    unitAt ua{{}, header, nullptr};
    // Formulas drawn as pictures change the unit as they arrive.
    const uint64_t id = in.Math && service() ? 0 : unitId(in, weight, size, lh, color);
    // Only long cells without formula pictures go through State.cells; the others are built again
    // each frame.
    if (id != 0) {
      // The stored unit serves as long as its Id fits. builtUnit also enters the key in
      // State.units, and Render drops stored cells whose entry there is gone or has another Id.
      auto it = state.cells.find(k);
      if (it == state.cells.end() || it->second->Id != id)
        it = state.cells.insert_or_assign(k, std::make_shared<const TextUnit>(builtUnit(k, in, weight, size, lh, color)))
                 .first;
      ua.whole = it->second;
      // The light unit, with all the fields of the whole one except its spans, to be drawn while
      // Kept says so.
      ua.u.Key = k;
      ua.u.Font = ua.whole->Font;
      ua.u.Size = size;
      ua.u.LineHeight = lh;
      ua.u.Color = ua.whole->Color;
      ua.u.Id = id;
      ua.u.Links = ua.whole->Links;
    } else {
      ua.u = textUnit(k, in, weight, size, lh, color);
    }
    // Extent gives the narrowest and the natural width of the text. The 20 is the cell's side
    // padding of 10 twice: 40 and 100 become 60 and 120.
    auto [mn, nat] = o.Extent(ua.whole ? *ua.whole : ua.u);
    lo[size_t(col)] = std::max(lo[size_t(col)], mn + 20);
    hi[size_t(col)] = std::max(hi[size_t(col)], nat + 20);
    units.push_back(std::move(ua));
  };
  // A row shorter than the table is filled up with an empty Inline, which keeps the count of units
  // even.
  for (int j = 0; j < cols; j++)
    measure(size_t(j) < t.Header.size() ? t.Header[size_t(j)] : empty, key + ".h" + std::to_string(j), j, true);
  for (size_t r = 0; r < t.Rows.size(); r++)
    for (int j = 0; j < cols; j++)
      measure(size_t(j) < t.Rows[r].size() ? t.Rows[r][size_t(j)] : empty,
              key + ".r" + std::to_string(r) + "." + std::to_string(j), j, false);

  // The frame's border takes 1 on either side, so the columns share width - 2.
  std::vector<float> w = tableWidths(lo, hi, width - 2);
  // Negative when even the narrowest columns do not fit: minimums of 200, 150 and 120 in a width
  // of 402 leave 400 - 470 = -70. The grid then goes into a sideways scroller.
  float free = width - 2;
  for (float v : lo) free -= v;

  Element frame = ui::Box(c).Radius({8}).Border(1, st.TableBorder).Clip();
  frame.Children([&] {
    auto grid = [&] {
      // Rows of fixed-width cells: each column keeps one width down the table.
      ui::Column(c).Shrink(0).Children([&] {
        // Counts on across the rows. The grid is built just once, by one of the two branches at
        // the end, and moves the units out as it goes.
        size_t k = 0;
        for (size_t r = 0; r < 1 + t.Rows.size(); r++) {
          ui::Row(c).AlignItems(ui::AlignStretch).Shrink(0).Children([&] {
            for (int j = 0; j < cols; j++, k++) {
              unitAt& ua = units[k];
              Element box =
                  ui::Column(c).Key(ua.u.Key).Width(w[size_t(j)]).Shrink(0).PaddingY(6).PaddingX(10).MinWidth(0);
              if (ua.header)
                box.Background(st.HeaderBg).BorderWidth({0, 0, 1, 0}).BorderColor(st.TableBorder);
              else if (j < cols - 1)
                box.BorderWidth({0, 1, 0, 0}).BorderColor(st.CellBorder);
              Align a = size_t(j) < t.Align.size() ? t.Align[size_t(j)] : 0;
              box.AlignItems(alignOf(a));
              // Less the padding, and at least 1, since a width of 0 would mean no wrapping.
              ua.u.Width = std::max(w[size_t(j)] - 20, 1.0f);
              // If the layout is no longer kept, the text is needed after all. The stored unit is
              // const and shared, so a copy of it gets this frame's width.
              if (ua.whole && !(o.Kept && o.Kept(ua.u))) {
                TextUnit u = *ua.whole;
                u.Width = ua.u.Width;
                ua.u = std::move(u);
              }
              box.Children([&] { o.Text(c, std::move(ua.u)); });
            }
          });
        }
      });
    };
    if (free < 0) {
      Element sc = ui::ScrollHorizontal(c);
      sc.Children(grid);
      if (o.Sideways) o.Sideways(sc);
    } else {
      grid();
    }
  });
  return frame;
}

// Returns one span per run of [from, to), so out[k] belongs to runs[from + k]. inLink is set for
// text inside a link element, whose colour changes under the pointer.
std::vector<ui::Span> unitMaker::spans(const RunList& runs, size_t from, size_t to, bool inLink) const {
  std::vector<ui::Span> out;
  out.reserve(to - from);
  // All runs are drawn even when only some are asked for, so drawn.Runs can be indexed by the
  // run's own number.
  DrawnInline drawn = Drawn(runs);
  for (size_t i = from; i < to; i++) {
    const Run& r = runs[i];
    ui::Span s;
    s.Text = std::move(drawn.Runs[i]);
    if (r.Style & style::Strong) {
      // The 500 is already the toolkit's weight, while the document style's value has yet to be
      // lowered: 550 goes out as 450.
      s.Weight = st.Doc ? lowered(st.Doc->StrongWeight) : 500;
      // Inside a link element the colour stays unset, so strong text follows the link's colour,
      // hover included.
      if (!inLink) {
        s.Color = st.color(st.Strong);
        s.colorSet = true;
      }
    }
    if (r.Style & style::Emphasis) s.Italic = true;
    if (r.Style & style::Strikethrough) s.Strikethrough = true;
    if (r.Style & style::Math) {
      s.Font = st.Mono;
      s.Size = 0.86f * st.Size;
      s.Color = st.color(st.MathSource);
      s.colorSet = true;
    }
    // Comes last because it overwrites font, size and colour: strong code is shown in the code
    // colour but keeps its strong weight.
    if (r.Style & style::Code) {
      s.Font = st.Mono;
      s.Size = (st.Doc ? st.Doc->CodeScale : 0.86f) * st.Size;
      s.Color = st.color(st.Code);
      s.colorSet = true;
      s.Background = st.CodeBg;
    }
    out.push_back(std::move(s));
  }
  return out;
}

Element renderer::paragraph(const Inline& in, Color color) {
  const auto& runs = in.Runs;
  // Without links one element holds the whole text. With links each stretch of equal targets gets
  // an element of its own, which is what gives a link its hover, tooltip and click.
  if (!in.Links) return ui::RichText(c, spans(runs, 0, runs.size(), false)).TextColor(st.color(color)).Selectable();
  Element outer = ui::RichText(c, {}).TextColor(st.color(color)).Selectable();
  outer.Children([&] {
    size_t i = 0;
    while (i < runs.size()) {
      // Finds the end of the stretch that starts at i. Runs with the targets none, A, A, none make
      // three children, the middle one holding both runs of A.
      size_t j = i + 1;
      while (j < runs.size() && runs[j].URL == runs[i].URL) j++;
      if (runs[i].URL.empty()) {
        ui::RichText(c, spans(runs, i, j, false));
      } else {
        std::string target(runs[i].URL.view());
        Element link = ui::RichText(c, spans(runs, i, j, true)).Cursor(ui::Cursor::PointingHand).Role(ui::RoleLink);
        bool hover = link.Hovered();
        link.TextColor(st.color(hover ? st.LinkHover : st.Link));
        if (st.Doc) link.Underline().DecorationColor(hover ? st.color(st.LinkHover) : st.Doc->LinkLine);
        kit::TooltipKeys(c, link, target, {});
        if (link.Clicked()) open(target);
      }
      i = j;
    }
  });
  return outer;
}

void renderer::open(std::string_view target) {
  // A handler of the caller's gets every target, relative ones included. Without one, only the
  // schemes externalTarget knows are opened.
  if (o.OpenLink) {
    o.OpenLink(target);
    return;
  }
  if (externalTarget(target)) c.OpenURL(std::string(target));
}

Element renderer::checkbox(bool checked) {
  // The box is centred on the first line: with Size 14.5 and LineHeight 1.55 the top margin is
  // 11.24 - 6.5, about 4.74. Across, it takes 1 + 13 + 5 = 19, which list and docList count when
  // they narrow the text.
  Element box = ui::Box(c)
                    .Size(13, 13)
                    .Shrink(0)
                    .Radius({3})
                    .Margin({st.Size * st.LineHeight * 0.5f - 6.5f, 5, 0, 1})
                    .Center();
  if (checked) {
    box.Background(th.InkDim).Role(ui::RoleCheckbox).Checked(true);
    box.Children([&] { kit::Icon(c, icons::Tick, 10, th.BgTerm); });
  } else {
    box.Border(1, th.InkFaint).Role(ui::RoleCheckbox).Checked(false);
  }
  return box;
}

Element renderer::list(const Block& b, const std::string& key) {
  // The extra room that long numbers need, given to the marker's box and taken back by a negative
  // left margin, so the text starts at 20 whatever the number's length.
  float hang = markerHang(b, st.Size, 14);
  Element col = ui::Column(c).Gap(2);
  col.Children([&] {
    for (size_t i = 0; i < b.Items().size(); i++) {
      const Item& it = b.Items()[i];
      ui::Row(c).AlignItems(ui::AlignStart).Children([&] {
        // Added in 64 bits, so a start close to the largest int does not overflow further down the
        // list.
        std::string marker = b.Ordered() ? std::to_string(int64_t(b.Start()) + int64_t(i)) + "." : "•";
        Element m = ui::Text(c, marker).SingleLine().Width(20 + hang).Shrink(0).TextColor(st.color(st.Marker));
        // Numbers end 6 before the text; a bullet starts 7 into its column,
        // so the glyph's own overhang cannot bring it onto the first letter.
        if (b.Ordered())
          m.TextAlign(ui::AlignEnd).Padding({0, 6, 0, 0}).Margin({0, 0, 0, -hang});
        else
          m.Padding({0, 0, 0, 7});
        ui::Row(c).Grow(1).MinWidth(0).AlignItems(ui::AlignStart).Children([&] {
          // Any value but 0 makes a task item, and 2 is the ticked one.
          if (it.Task != 0) checkbox(it.Task == 2);
          ui::Column(c).Grow(1).MinWidth(0).Children([&] {
            // The marker column takes 20, and a task item's checkbox another 19.
            narrower n(*this, it.Task != 0 ? 39 : 20);
            depth++;
            // Items are built as tight lists. The key gets the item's index and then the block's,
            // as longWalk also does.
            blocks(it.Blocks, it.Blocks.size(), key + "." + std::to_string(i), true);
            depth--;
          });
        });
      });
    }
  });
  return col;
}

Element renderer::quote(const Block& b, const std::string& key) {
  Element col = ui::Column(c).BorderWidth({0, 0, 0, 2}).BorderColor(st.QuoteBar).Padding({0, 0, 0, 12});
  col.TextColor(st.color(st.QuoteText));
  col.Children([&] {
    Color saved = st.Text;
    // A unit carries its own colour and takes none from col, so the nested blocks must find the
    // quote's colour in st.Text. longWalk makes the same change; otherwise its Ids would not match
    // those of the frame.
    if (o.Text) st.Text = st.color(st.QuoteText);
    {
      // The 2 of the bar and the 12 of the padding.
      narrower n(*this, 14);
      blocks(b.Blocks(), b.Blocks().size(), key, false);
    }
    st.Text = saved;
  });
  return col;
}

// Draws one button in the block's top right corner and returns whether it was clicked in this
// frame. inset is the distance from the right edge, by which the caller sets the buttons apart.
bool renderer::codeButton(std::string_view label, const icons::Icon& icon, bool on, bool blockHovered, float inset) {
  // The button's box is always painted, so that it takes part in hit tests
  // (Hot) even while its face is invisible; only the face fades.
  Element btn = ui::Box(c)
                    .Absolute()
                    .Top(6)
                    .Right(inset)
                    .Size(27, 27)
                    .Label(label)
                    .Role(ui::RoleButton)
                    .Checked(on)
                    .Cursor(ui::Cursor::PointingHand);
  kit::Tooltip(c, btn, label);
  bool hover = btn.Hovered();
  Color tint = on ? st.ButtonOn : hover ? st.ButtonHover : st.ButtonIdle;
  btn.Children([&] {
    Element face =
        ui::Box(c).Size(27, 27).Center().Radius({6}).Border(1, st.BlockBorder).Background(st.BlockBg.Alpha(0.9f));
    face.Children([&] { kit::Icon(c, icon, 13, tint); });
    if (!(on || blockHovered || hover)) face.Opacity(0);
  });
  if (o.Hot) o.Hot(btn);
  return btn.Clicked();
}

Element renderer::code(std::string_view text, const std::string& key) {
  if (st.Doc) return docCode(text, key);
  // Wrapping is remembered per key, so it stays with the block's place in the document.
  bool wrapped = state.Wrapped(key);
  Element outer = ui::Column(c).Key(key).Radius({8}).Border(1, st.BlockBorder).Background(st.BlockBg).Clip();
  bool hovered = outer.Hovered();
  outer.Children([&] {
    auto content = [&] {
      if (o.Text) {
        const look l = codeLook(st);
        TextUnit u = codeText(key, text, st.Mono, l.size, l.lh, l.color);
        // The border of 1 and the padding of 12 on either side make 26. A width of 0 keeps each
        // line whole for the scroller below.
        u.Width = wrapped && width > 0 ? std::max(1.0f, width - 26) : 0;
        Element box = ui::Box(c);
        box.Children([&] { o.Text(c, std::move(u)); });
        return box;
      }
      return ui::Text(c, NeutralBidi(text))
          .Font(st.Mono)
          .FontSize(theme::FS(12))
          .LineHeight(1.6f)
          .TextColor(st.color(st.BlockText))
          .Selectable()
          .PreserveSpaces();
    };
    if (wrapped) {
      content().PaddingY(10).PaddingX(12);
    } else {
      Element sc = ui::ScrollHorizontal(c);
      sc.Children([&] {
        Element e = content().PaddingY(10).PaddingX(12);
        // A unit is already kept from wrapping by its width of 0; plain text has to be told.
        if (!o.Text) e.NoWrap();
      });
      if (o.Sideways) o.Sideways(sc);
    }
    ui::Time now = c.Now();
    bool copied = false;
    // Clicked 500 ms ago, the button still shows its tick and asks for a frame in 700 ms to take
    // it away.
    if (auto it = state.copied.find(key); it != state.copied.end()) {
      auto since = now - it->second;
      if (since < kCopiedFor) {
        copied = true;
        c.After(std::chrono::duration_cast<ui::Duration>(kCopiedFor - since));
      }
    }
    // A button is 27 wide, so the one at 6 reaches to 33 and this one at 36 leaves 3 between them.
    if (codeButton("Wrap code", icons::WrapText, wrapped, hovered, 36)) {
      if (wrapped)
        state.wrapped.erase(key);
      else
        state.wrapped[key] = true;
      // wrapped was read at the top of this frame, so the change shows only in another one.
      c.Invalidate();
    }
    if (codeButton("Copy code", copied ? icons::Tick : icons::Copy, copied, hovered, 6)) {
      c.WriteClipboard(std::string(text));
      state.copied[key] = now;
      c.Invalidate();
    }
  });
  return outer;
}

Element renderer::table(const TableData& t, const std::string& key) {
  // Fixed column widths need the text's extents and a known width. Without either, or when the
  // caller does not want cells as units, the toolkit's grid finds the widths from the content.
  if (o.Text && o.Extent && o.TextCells && width > 0) return textTable(t, key);
  int cols = t.cols();
  Element frame = ui::Box(c).Radius({8}).Border(1, st.TableBorder).Clip();
  frame.Children([&] {
    Element grid = ui::Grid(c);
    autoTracks(grid, cols);
    grid.Children([&] {
      // in is null where a row is shorter than the table. The box is made all the same, so the
      // cells after it stay in their columns and the borders stay whole.
      auto cell = [&](const Inline* in, bool header, int col, const std::string& k, bool lastCol) {
        Element box = ui::Box(c).Key(k).PaddingY(6).PaddingX(10).MinWidth(0);
        if (header)
          box.Background(st.HeaderBg).BorderWidth({0, 0, 1, 0}).BorderColor(st.TableBorder);
        else if (!lastCol)
          box.BorderWidth({0, 1, 0, 0}).BorderColor(st.CellBorder);
        box.Children([&] {
          if (!in) return;
          Align a = size_t(col) < t.Align.size() ? t.Align[size_t(col)] : 0;
          if (in->Math && service()) {
            mathParagraph(k, *in, header ? 600 : 400, 12, 1.3333334f, header ? st.Heading : st.CellText, true)
                .AlignSelf(alignOf(a));
            return;
          }
          Element p = paragraph(*in, header ? st.Heading : st.CellText)
                          .FontSize(theme::FS(12))
                          .LineHeight(1.3333334f)
                          .FontWeight(lowered(header ? 600 : 400));
          if (a == 2) p.TextAlign(ui::AlignCenter);
          if (a == 3) p.TextAlign(ui::AlignEnd);
        });
      };
      for (int j = 0; j < cols; j++)
        cell(size_t(j) < t.Header.size() ? &t.Header[size_t(j)] : nullptr, true, j, key + ".h" + std::to_string(j),
             j == cols - 1);
      for (size_t r = 0; r < t.Rows.size(); r++)
        for (int j = 0; j < cols; j++)
          cell(size_t(j) < t.Rows[r].size() ? &t.Rows[r][size_t(j)] : nullptr, false, j,
               key + ".r" + std::to_string(r) + "." + std::to_string(j), j == cols - 1);
    });
  });
  return frame;
}

Element renderer::image(const Block& b) {
  std::shared_ptr<ui::Bitmap> bmp = o.Image ? o.Image(b.Src()) : nullptr;
  if (bmp && bmp->w > 0 && bmp->h > 0) {
    float w = float(bmp->w), h = float(bmp->h);
    // Caps the height at 420 and keeps the proportions: 1600 by 840 becomes 800 by 420.
    if (h > 420) {
      w = w * 420 / h;
      h = 420;
    }
    Element img = ui::Image(c, bmp)
                      .Size(w, h)
                      .MaxWidthPercent(100)
                      .AlignSelf(ui::AlignStart)
                      .Radius({8})
                      .Border(1, st.ImageBorder)
                      .Tooltip(b.Alt());
    if (o.OnImage) o.OnImage(b.Src(), img);
    return img;
  }
  // Without a usable bitmap a dashed box shows the alt text, or the source when there is none.
  Element row = ui::Row(c)
                    .AlignSelf(ui::AlignStart)
                    .Radius({4})
                    .Border(1, th.Line)
                    .BorderStyle(ui::BorderDashed)
                    .PaddingY(4)
                    .PaddingX(8)
                    .Tooltip(b.Src());
  row.Children([&] {
    ui::Text(c, b.Alt().empty() ? b.Src() : b.Alt())
        .Font(st.Mono)
        .FontSize(theme::FS(12))
        .LineHeight(1.3333334f)
        .TextColor(th.InkDim);
  });
  return row;
}

Element renderer::mathSource(const Block& b, const std::string& key) {
  // Without a rendered formula the block shows its TeX source, centred.
  Element row = ui::Row(c).Key(key).Justify(ui::AlignCenter).Padding({2, 0, 2, 0});
  row.Children([&] {
    if (o.Text) {
      // Takes the key and look that longWalk uses for formula sources, so a unit made ahead has
      // the same Id.
      const look l = mathLook(st);
      o.Text(c, codeText(key, b.Code(), st.Mono, l.size, l.lh, l.color));
      return;
    }
    ui::Text(c, b.Code())
        .Font(st.Mono)
        .FontSize(0.86f * st.Size)
        .TextColor(st.color(st.MathSource))
        .Selectable()
        .PreserveSpaces();
  });
  return row;
}

Element renderer::visual(const Block& b) {
  if (o.Visual) return o.Visual(c, VisualRef{std::string(b.Src().view()), std::string(b.Alt().view())});
  return ui::Text(c, "◇ " + visualLabel(b.Src(), b.Alt()))
      .SingleLine()
      .FontSize(theme::FS(13))
      .TextColor(st.color(st.MathSource));
}

// ---- math and diagrams through the diagram service ----

// A math result usable as an image: a bitmap, and a box with ink that lies
// inside the image. Inline, where the formula stands on the line's
// baseline, the baseline must also lie on the ink (above or below it the
// ascent or descent would be negative); a display formula is centred on
// its ink and its baseline marker may sit below it. Anything else counts
// as no result.
bool usableMath(const webview::RenderResult& r, bool onBaseline) {
  if (!r || !r->Bitmap || !r->Box || !r->Error.empty()) return false;
  const webview::MathBox& b = *r->Box;
  auto fin = [](double v) { return std::isfinite(v); };
  // Has to come before the comparisons: any comparison with NaN is false, so the baseline test
  // below would let one pass.
  if (!fin(b.X) || !fin(b.W) || !fin(b.Top) || !fin(b.Bottom) || !fin(b.Baseline)) return false;
  if (onBaseline && (b.Baseline < b.Top || b.Baseline > b.Bottom)) return false;
  // Ink from X 3 with W 36 fits an image 40 wide, since 39 <= 40; with W 38 it would not.
  return r->Width > 0 && r->Height > 0 && b.W > 0 && b.Bottom > b.Top && b.X >= 0 && b.X + b.W <= r->Width &&
         b.Top >= 0 && b.Bottom <= r->Height && b.Baseline >= 0 && b.Baseline <= r->Height;
}

// Returns pictures for the formulas that are ready. One still on its way, failed or not usable is
// left out, and the span then shows its TeX source.
std::vector<selection::Object> renderer::mathObjects(const RunList& runs, float size, Color color) {
  std::vector<selection::Object> out;
  if (!service()) return out;
  auto frame = Diagrams::FrameOf(c);
  for (size_t i = 0; i < runs.size(); i++) {
    const Run& r = runs[i];
    if (!(r.Style & style::Math) || r.Text.empty()) continue;
    // The picture has its colour drawn in, so the ink is chosen here in the order link, strong,
    // surrounding text. color comes in already resolved.
    Color ink = !r.URL.empty() ? st.color(st.Link) : (r.Style & style::Strong) ? st.color(st.Strong) : color;
    webview::RenderRequest req;
    req.Kind = "math";
    req.Source = r.Text;
    req.Size = size;
    req.Ink = cssColor(ink);
    auto [res, err, done] = o.Diagrams->fetch(frame, req);
    if (!done || err || !usableMath(res, true)) continue;
    const webview::MathBox& b = *res->Box;
    selection::Object ob;
    // The run's index serves as the span's, which holds because the spans are made one per run
    // from the first run on.
    ob.Span = int(i);
    ob.W = float(b.W);
    // With Top 2, Baseline 14 and Bottom 18 the ascent is 12 and the descent 4. Offsets of -X and
    // -14 put the image's baseline on the line's baseline and the left edge of the ink at the
    // start of the object.
    ob.Ascent = float(b.Baseline - b.Top);
    ob.Descent = float(b.Bottom - b.Baseline);
    ob.Image = res->Bitmap;
    ob.ImageX = -float(b.X);
    ob.ImageY = -float(b.Baseline);
    ob.ImageW = float(res->Width);
    ob.ImageH = float(res->Height);
    out.push_back(std::move(ob));
  }
  return out;
}

// Takes the width the last paint saw, then the one given to the renderer, then the context's size.
// The result is always positive, so callers can wrap and divide with it.
float renderer::laidWidth(const std::string& key) {
  if (auto it = state.widths.find(key); it != state.widths.end() && it->second > 0) return it->second;
  if (width > 0) return width;
  if (!c.Valid()) return 1;
  return std::max(c.Size().first, 1.0f);
}

void renderer::trackWidth(const Element& e, const std::string& key, float used) {
  std::shared_ptr<Diagrams> svc = o.Diagrams;
  // Without a caller's state there is nowhere to keep the width.
  State* keep = o.State;
  e.DrawOver([svc, keep, key, used, services = c.Services()](ui::Painter& p, ui::Rect r) {
    if (svc) svc->noteScale(p);
    // Stores and asks for a frame only when the real width differs from the one used, so the
    // frames stop once the two agree.
    if (keep && r.W > 0 && r.W != used) {
      keep->widths[key] = r.W;
      services.Invalidate();
    }
  });
}

Element renderer::mathBlock(const Block& b, const std::string& key) {
  webview::RenderResult res;
  if (service()) {
    webview::RenderRequest req;
    req.Kind = "math";
    req.Source = b.Code();
    req.Display = true;
    req.Size = st.Size;
    req.Ink = cssColor(st.color(st.Text));
    auto [out, err, done] = o.Diagrams->fetch(Diagrams::FrameOf(c), req);
    // An error, a result not there yet and a picture that cannot be used all leave res null, and
    // the block falls back to its source.
    if (done && !err && usableMath(out, false)) res = out;
  }
  if (!res) return mathSource(b, key);
  const webview::MathBox& box = *res->Box;
  // Rounded up to whole units, so the box is never smaller than the ink.
  float w = std::ceil(float(box.W)), h = std::ceil(float(box.Bottom - box.Top));
  float avail = laidWidth(key);
  auto formula = [&] {
    if (o.Text) {
      TextUnit u;
      u.Key = key;
      ui::Span s;
      s.Text = b.Code();
      u.Spans = {std::move(s)};
      u.Font = st.Sans;
      u.Size = st.Size;
      u.LineHeight = st.LineHeight;
      u.Color = st.color(st.Text);
      selection::Object ob;
      // The object stands half above and half below the line. With h = 30 and Top = 4, ImageY is
      // -15 - 4 = -19, which puts the top of the ink 15 above. The TeX source stays in the span as
      // the text the picture stands for.
      ob.W = w;
      ob.Ascent = h / 2;
      ob.Descent = h / 2;
      ob.Image = res->Bitmap;
      ob.ImageX = -float(box.X);
      ob.ImageY = -h / 2 - float(box.Top);
      ob.ImageW = float(res->Width);
      ob.ImageH = float(res->Height);
      u.Objects = {std::move(ob)};
      o.Text(c, std::move(u));
      return;
    }
    float x = float(box.X), top = float(box.Top), iw = float(res->Width), ih = float(res->Height);
    std::shared_ptr<ui::Bitmap> bmp = res->Bitmap;
    // Shifts the image by the ink's offset, so the ink starts in the corner of the box. The lambda
    // holds the bitmap, which must last until the paint.
    ui::Box(c).Size(w, h).Shrink(0).Label(b.Code()).Draw([bmp, x, top, iw, ih](ui::Painter& p, ui::Rect r) {
      p.Image(bmp.get(), ui::Rect{r.X - x, r.Y - top, iw, ih}, ui::Fit{});
    });
  };
  // A formula that fits is centred; a wider one scrolls sideways. In both cases the outer element
  // is the one tracked, since its width and not the formula's decides this in the next frame.
  if (w <= avail) {
    Element row = ui::Row(c).Key(key).Justify(ui::AlignCenter).Padding({2, 0, 2, 0});
    row.Children(formula);
    trackWidth(row, key, avail);
    return row;
  }
  Element sc = ui::ScrollHorizontal(c).Key(key);
  sc.Children([&] { ui::Row(c).Padding({2, 0, 2, 0}).Children(formula); });
  if (o.Sideways) o.Sideways(sc);
  trackWidth(sc, key, avail);
  return sc;
}

Element renderer::mathParagraph(const std::string& key, const Inline& in, int weight, float size, float lh,
                                Color color, bool unwrapped) {
  const auto& runs = in.Runs;
  Color ink = st.color(color);
  const selection::Style style{st.Sans, size, lh};
  selection::Block blk;
  blk.Objects = mathObjects(runs, size, ink);
  // Its own Id: these spans are not those of the selectable route.
  if (uint64_t id = unitId(in, weight, size, lh, color); id != 0) blk.Id = (id * 31) | 1;
  // A long paragraph laid out before is known by its Id: its spans are not
  // built and compared again.
  if (blk.Id == 0 || !state.layouts.Holds(key, blk, style)) {
    // Follows textUnit's rules for weight and links, but without link ranges: the target under the
    // pointer is searched at the end.
    std::vector<ui::Span> sp = spans(runs, 0, runs.size(), false);
    for (size_t i = 0; i < runs.size() && i < sp.size(); i++) {
      if (sp[i].Weight == 0 && weight != 400) sp[i].Weight = lowered(weight);
      // A formula inside a link keeps the source colour while it is shown as text.
      if (!runs[i].URL.empty() && !(runs[i].Style & style::Math)) {
        sp[i].Color = st.color(st.Link);
        sp[i].colorSet = true;
      }
    }
    blk.Spans = std::move(sp);
  }
  // 0 lays the text out on one line. Otherwise the width is that of the last paint, which
  // trackWidth corrects for the next frame.
  float w = unwrapped ? 0 : laidWidth(key);
  // A long paragraph comes in pieces, each shaped only when it shows.
  const selection::Laid laid = state.layouts.Text(key, blk, style, w);
  Element box = ui::Box(c).Key(key).Shrink(0);
  if (laid.Many) {
    const selection::LongPtr& g = laid.Many;
    g->LayAhead();
    g->Moved();
    box.Height(g->Height()).Label(g->Label());
    if (unwrapped) box.Width(std::ceil(g->Width()));
    // The lambda holds the layout itself, since the paint comes after this function has returned.
    box.Draw([g, ink, svc = c.Services()](ui::Painter& p, ui::Rect r) {
      ui::Rect vis = p.Visible();
      auto seen = g->See(vis.Y, vis.H, r.Y, r.H);
      if (!seen) return;
      auto [y0, y1] = *seen;
      // y is counted from the top of the paragraph, as are y0 and y1, so each needs r.Y added for
      // the window.
      g->EachIn(y0, y1, [&](int, const selection::LayoutPtr& l, float y) {
        l->Draw(p, r.X, r.Y + y, ink, {}, r.Y + y0, r.Y + y1);
      });
      if (g->Moved()) svc.Invalidate();
    });
  } else {
    const selection::LayoutPtr& lay = laid.One;
    std::string label;
    for (const Run& r : runs) label += r.Text;
    box.Height(lay->Height).Label(label);
    if (unwrapped) box.Width(lay->Width);
    box.Draw([lay, ink](ui::Painter& p, ui::Rect r) { lay->Draw(p, r.X, r.Y, ink, {}, r.Y, r.Y + r.H); });
  }
  if (unwrapped) {
    // Painted at its own width: only the window's scale is noted.
    box.DrawOver([svc = o.Diagrams](ui::Painter& p, ui::Rect) {
      if (svc) svc->noteScale(p);
    });
  } else {
    trackWidth(box, key, w);
  }
  if (!in.Links) return box;
  auto [px, py, inside] = box.PointerPosition();
  std::string target;
  if (inside) {
    int at = 0;
    if (laid.Many) {
      const selection::LongPtr& g = laid.Many;
      // Finds the piece at the pointer's height and adds the piece's start to the index inside it,
      // which gives an index into the whole paragraph.
      const int i = g->PiecesIn(py, py).first;
      at = g->Range(i).first + g->Piece(i)->IndexAt(px, py - g->Top(i));
    } else {
      at = laid.One->IndexAt(px, py);
    }
    int start = 0, total = 0;
    for (const Run& r : runs) total += int(base::utf::RuneCount(r.Text));
    for (size_t i = 0; i < runs.size(); i++) {
      int end = start + int(base::utf::RuneCount(runs[i].Text));
      // A run covers [start, end), and an index right at the end of the text goes to the last run.
      // With runs of 4 and 3 code points, index 4 is in the second and so is 7.
      if ((at >= start && at < end) || (at == total && i + 1 == runs.size())) {
        target = std::string(runs[i].URL.view());
        break;
      }
      start = end;
    }
  }
  if (!target.empty()) {
    box.Cursor(ui::Cursor::PointingHand);
    kit::TooltipKeys(c, box, target, {});
  }
  if (box.Clicked() && !target.empty()) open(target);
  return box;
}

webview::DiagramColors renderer::diagramColors() const {
  // Fixed sets for dark and light, matched to the fields by position. The card and the lightbox
  // both ask with them, so a diagram looks alike in the two.
  if (st.Dark) return {"#111318", "#e5e7eb", "#6b7280", "#60a5fa", "#9ca3af", "#1f232b", "#4b5563"};
  return {"#ffffff", "#252525", "#9ca3af", "#2563eb", "#6b7280", "#fafafa", "#d1d5db"};
}

// True for an empty source as well.
bool blankSource(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

Element renderer::diagram(const Block& b, const std::string& key) {
  // Without the service the source is shown as a code block, and longWalk counts it as one.
  if (!service()) return code(b.Code(), key);
  if (blankSource(b.Code())) return diagramError(key, "Empty mermaid diagram", b.Code());
  float avail = laidWidth(key);
  // The card's padding of 16 and border of 1 on either side take 34, so 600 leaves 566. Whole
  // numbers keep fractions of a width from making new requests.
  float target = std::floor(std::max(avail - 32 - 2, 1.0f));
  webview::RenderRequest req;
  req.Kind = "mermaid";
  req.Source = b.Code();
  req.Width = target;
  req.Diagram = diagramColors();
  auto [res, err, waiting] = o.Diagrams->diagram(Diagrams::FrameOf(c), key, req);
  if (err) {
    Element e = diagramError(key, err.Message(), b.Code());
    trackWidth(e, key, avail);
    return e;
  }
  Element col = ui::Column(c)
                    .Key(key)
                    .Radius({8})
                    .Border(1, st.DiagramBorder)
                    .Background(st.DiagramBg)
                    .Padding({16, 16, 16, 16})
                    .MinHeight(64);
  trackWidth(col, key, avail);
  // Errors have been dealt with above, so what is left is a diagram still being drawn or a result
  // without a picture.
  if (waiting || !res || !res->Bitmap) {
    col.AlignItems(ui::AlignCenter).Justify(ui::AlignCenter);
    col.Children([&] { ui::Text(c, "Rendering diagram…").FontSize(theme::FS(12)).TextColor(st.DiagramText); });
    return col;
  }
  col.Focusable().Cursor(ui::Cursor::PointingHand).Label("Open diagram in lightbox").Role(ui::RoleButton);
  // Under a selection controller a press on the card is the card's.
  if (o.Hot) o.Hot(col);
  // Holds one key, so at most one diagram is open at a time. It is set before the test below, and
  // the lightbox opens in the same frame as the click.
  if (col.Clicked()) state.expanded = key;
  // Scales the height with the width: 1132 by 400 at a target of 566 gives 200. The lower bound of
  // 1 keeps a width of 0 from dividing.
  float h = float(res->Height) * target / float(std::max(res->Width, 1.0));
  col.Children([&] { ui::Image(c, res->Bitmap).Size(target, h); });
  if (state.expanded == key) lightbox(b, key, res);
  return col;
}

Element renderer::diagramError(const std::string& key, const std::string& message, std::string_view source) {
  Element col = ui::Column(c)
                    .Key(key)
                    .Radius({6})
                    .Border(1, st.Danger.Alpha(0.35f))
                    .Background(st.Danger.Alpha(0.08f))
                    .Padding({12, 12, 12, 12})
                    .FontSize(12)
                    .Role(ui::RoleStatus);
  col.Children([&] {
    ui::Text(c, "Mermaid error").FontWeight(500).TextColor(st.Danger).Margin({0, 0, 4.2f, 0});
    ui::Text(c, message).Font(st.Mono).TextColor(th.Ink).Margin({4.2f, 0, 0, 0}).Selectable();
    ui::Text(c, source)
        .Font(st.Mono)
        .TextColor(st.DiagramText)
        .Margin({4.2f, 0, 0, 0})
        .Selectable()
        .PreserveSpaces();
  });
  return col;
}

void renderer::lightbox(const Block& b, const std::string& /*key*/, const webview::RenderResult& result) {
  // The larger result lives in the service's cache; each frame fetches it
  // again for the width the lightbox offers.
  bool open = true;
  std::shared_ptr<Diagrams> svc = o.Diagrams;
  // Shared between the content callback, which fills it, and the save actions, which read it
  // later.
  auto larger = std::make_shared<webview::RenderResult>();
  auto frame = Diagrams::FrameOf(c);
  webview::RenderRequest req;
  req.Kind = "mermaid";
  req.Source = b.Code();
  req.Diagram = diagramColors();
  // The card's own result serves until a larger one has arrived, so there is a picture to show and
  // save from the start.
  auto pick = [result, larger] { return *larger ? *larger : result; };
  Context* ctx = &c;
  auto announce = [ctx](const std::string& name, std::pair<std::string, base::Error> got) {
    if (got.second)
      ctx->Announce("Could not save " + name + ": " + got.second.Message());
    else
      ctx->Announce("Saved " + got.first);
  };
  std::vector<kit::LightboxAction> actions = {
      {"↓ SVG", "Download diagram as SVG",
       [svc, pick, announce] {
         // pick returns a pointer that ends with this statement, but its captures hold the result
         // too, so the reference stays valid for the save.
         const std::string& svg = pick()->SVG;
         announce("diagram.svg",
                  svc->save("diagram.svg", std::span(reinterpret_cast<const uint8_t*>(svg.data()), svg.size())));
       }},
      {"↓ PNG", "Download diagram as PNG",
       [svc, pick, announce] {
         auto png = pick()->PNG;
         // A result without a PNG gives an empty span to save instead of following a null pointer.
         std::span<const uint8_t> bytes = png ? std::span<const uint8_t>(*png) : std::span<const uint8_t>();
         announce("diagram.png", svc->save("diagram.png", bytes));
       }},
  };
  kit::Lightbox(c, &open, actions, [&](float w, float h) {
    webview::RenderRequest r = req;
    r.Width = std::floor(w);
    auto [out, err, done] = svc->fetch(frame, r);
    if (done && !err && out && out->Bitmap) *larger = out;
    webview::RenderResult shown = pick();
    float sw = float(shown->Width), sh = float(shown->Height);
    if (sw > 0 && sh > 0) {
      // The smaller ratio fits both sides: 800 by 400 in a space of 1200 by 500 grows by 1.25 to
      // 1000 by 500.
      float k = std::min(w / sw, h / sh);
      sw *= k;
      sh *= k;
    }
    ui::Image(c, shown->Bitmap).Size(sw, sh).Label("Expanded diagram");
  });
  // kit::Lightbox gets open by address; once it is false the key is cleared and the next frame
  // shows only the card.
  if (!open) state.expanded.clear();
}

// Keeps level - 1 inside the six HeadingSizes, whatever level the block carries.
int clampLevel(int level) { return std::clamp(level, 1, 6); }

Element renderer::docBlock(const Block& b, const std::string& key) {
  switch (b.Kind) {
    case blockkind::Heading: return docHeading(b, key);
    case blockkind::List: return docList(b, key);
    case blockkind::Quote: return docQuote(b, key);
    case blockkind::ThematicBreak: return ui::Box(c).Height(1).Background(st.Rule);
    case blockkind::Table:
      if (b.Table()) return docTable(*b.Table(), key);
      // A table without data goes back to the chat switch, which gives it an empty box.
      return {};
    case blockkind::Image: return docImage(b);
    default: return {};
  }
}

Element renderer::docHeading(const Block& b, const std::string& key) {
  const DocStyle& d = *st.Doc;
  int level = clampLevel(b.Level);
  float h = d.HeadingSizes[size_t(level - 1)];
  auto text = [&] {
    if (o.Text) {
      // Built in every frame instead of going through text(), because the letter spacing has to be
      // put on the spans, which a kept unit does not have. The spacing is a fraction of the size:
      // -0.01 * 21.6 is -0.216.
      TextUnit u = textUnit(key, b.Inline(), d.HeadingWeight, h, d.HeadingLeading, st.Heading);
      for (ui::Span& sp : u.Spans)
        if (sp.LetterSpacing == 0) sp.LetterSpacing = d.HeadingTracking * h;
      return o.Text(c, std::move(u));
    }
    if (b.Inline().Math && service())
      return mathParagraph(key, b.Inline(), d.HeadingWeight, h, d.HeadingLeading, st.Heading);
    return paragraph(b.Inline(), st.Heading)
        .FontSize(h)
        .FontWeight(lowered(d.HeadingWeight))
        .LineHeight(d.HeadingLeading)
        .LetterSpacing(d.HeadingTracking * h);
  };
  if (level > 2) return text();
  // Levels 1 and 2 get a line below, with padding by size: 21.6 * 0.35 is 7.56 and 18.4 * 0.3 is
  // 5.52. Deeper levels have returned above.
  Element col = ui::Column(c).BorderWidth({0, 0, 1, 0}).BorderColor(d.HeadingRule).Padding(
      {0, 0, (level == 1 ? 0.35f : 0.3f) * h, 0});
  col.Children([&] { text(); });
  return col;
}

Element renderer::docList(const Block& b, const std::string& key) {
  float S = st.Size;
  bool anyTask = std::any_of(b.Items().begin(), b.Items().end(), [](const Item& it) { return it.Task != 0; });
  // One task item narrows the marker column of the whole list, so the texts of all its items
  // follow one rule: at Size 13.5 it is 5.4 instead of 18.9.
  float cw = anyTask ? 0.4f * S : 1.4f * S;
  float hang = markerHang(b, S, cw - 0.3f * S);
  // Has to be read before depth goes up, or the outermost list would take itself for a nested one.
  bool nested = depth > 0;
  depth++;
  Element col = ui::Column(c).Gap(0.25f * S);
  col.Children([&] {
    for (size_t i = 0; i < b.Items().size(); i++) {
      const Item& it = b.Items()[i];
      ui::Row(c).AlignItems(ui::AlignStart).Children([&] {
        if (it.Task != 0) {
          ui::Box(c).Width(cw).Shrink(0);
          checkbox(it.Task == 2);
        } else {
          std::string marker =
              b.Ordered() ? std::to_string(int64_t(b.Start()) + int64_t(i)) + "." : (nested ? "◦" : "•");
          // The marker's box keeps its width even when the marker and its
          // padding are wider (the narrow column of task lists): the marker
          // is placed from the box's end and hangs out to the left.
          ui::Box(c).Width(cw + hang).Shrink(0).Margin({0, 0, 0, -hang}).Children([&] {
            ui::Text(c, marker)
                .Absolute()
                .Top(0)
                .Right(0)
                .SingleLine()
                .Padding({0, (b.Ordered() ? 0.3f : 0.45f) * S, 0, 0})
                .TextColor(st.color(st.Marker));
          });
        }
        ui::Column(c).Grow(1).MinWidth(0).Children([&] {
          // 19 is the room the checkbox takes with its margins.
          narrower n(*this, it.Task != 0 ? cw + 19 : cw);
          blocks(it.Blocks, it.Blocks.size(), key + "." + std::to_string(i), true);
        });
      });
    }
  });
  depth--;
  return col;
}

Element renderer::docQuote(const Block& b, const std::string& key) {
  float S = st.Size;
  Color quoteText = st.color(st.QuoteText);
  Element col = ui::Column(c)
                    .BorderWidth({0, 0, 0, 3})
                    .BorderColor(st.QuoteBar)
                    .Padding({0.15f * S, 0, 0.15f * S, 0.9f * S})
                    .TextColor(quoteText);
  col.Children([&] {
    Color saved = st.Text;
    // Set on every route here, while quote() does it only for units.
    st.Text = quoteText;
    {
      // The left padding and the 3 of the bar.
      narrower n(*this, 0.9f * S + 3);
      blocks(b.Blocks(), b.Blocks().size(), key, false);
    }
    st.Text = saved;
  });
  return col;
}

Element renderer::docCode(std::string_view text, const std::string& key) {
  const DocStyle& d = *st.Doc;
  float S = st.Size;
  Element outer = ui::Column(c).Key(key).Radius({6}).Border(1, st.BlockBorder).Background(st.BlockBg).Clip();
  outer.Children([&] {
    Element sc = ui::ScrollHorizontal(c);
    sc.Children([&] {
      if (o.Text) {
        // Width is left unset, so long lines run on and the scroller around them takes the
        // overflow.
        TextUnit u = codeText(key, text, st.Mono, d.CodeSize, d.CodeLeading, st.color(st.BlockText));
        ui::Box(c).PaddingY(0.85f * S).PaddingX(S).Children([&] { o.Text(c, std::move(u)); });
        return;
      }
      ui::Text(c, NeutralBidi(text))
          .Font(st.Mono)
          .FontSize(d.CodeSize)
          .LineHeight(d.CodeLeading)
          .TextColor(st.color(st.BlockText))
          .Selectable()
          .PreserveSpaces()
          .NoWrap()
          .PaddingY(0.85f * S)
          .PaddingX(S);
    });
    if (o.Sideways) o.Sideways(sc);
  });
  return outer;
}

Element renderer::docTable(const TableData& t, const std::string& key) {
  float S = st.Size;
  int cols = t.cols();
  // The header counts as row 0, and the body rows follow from 1.
  int rows = 1 + int(t.Rows.size());
  Element sc = ui::ScrollHorizontal(c);
  sc.Children([&] {
    ui::Box(c).Border(1, st.TableBorder).Shrink(0).Children([&] {
      Element grid = ui::Grid(c);
      autoTracks(grid, cols);
      grid.Children([&] {
        auto addCell = [&](const Inline* in, int row, int col, const std::string& k) {
          bool selectable = o.Text && o.TextCells;
          Element box = selectable ? ui::Column(c) : ui::Box(c);
          box.Key(k).PaddingY(0.4f * S).PaddingX(0.7f * S).MinWidth(0);
          // Lines are drawn only between cells, on the right and below; the box around the grid
          // draws the outer edge.
          box.BorderWidth({0, col < cols - 1 ? 1.0f : 0.0f, row < rows - 1 ? 1.0f : 0.0f, 0})
              .BorderColor(st.CellBorder);
          // Even body rows are tinted: row 1 is plain, row 2 tinted, row 3 plain.
          if (row == 0)
            box.Background(st.HeaderBg);
          else if (row % 2 == 0)
            box.Background(st.Doc->RowTint);
          Align a = size_t(col) < t.Align.size() ? t.Align[size_t(col)] : 0;
          if (selectable) {
            // Static because unitId hashes and compares by address, and a reference to it may be
            // used by the callback; a missing cell thus always refers to the same Inline.
            static const Inline empty;
            cell(box, k, in ? *in : empty, row == 0 ? 600 : 400, a, S, st.LineHeight, st.CellText);
            return;
          }
          box.Children([&] {
            if (!in) return;
            if (in->Math && service()) {
              mathParagraph(k, *in, row == 0 ? 600 : 400, S, st.LineHeight, st.CellText, true).AlignSelf(alignOf(a));
              return;
            }
            Element p = paragraph(*in, st.CellText).FontWeight(lowered(row == 0 ? 600 : 400));
            if (a == 2) p.TextAlign(ui::AlignCenter);
            if (a == 3) p.TextAlign(ui::AlignEnd);
          });
        };
        for (int j = 0; j < cols; j++)
          addCell(size_t(j) < t.Header.size() ? &t.Header[size_t(j)] : nullptr, 0, j, key + ".h" + std::to_string(j));
        for (size_t r = 0; r < t.Rows.size(); r++)
          for (int j = 0; j < cols; j++)
            addCell(size_t(j) < t.Rows[r].size() ? &t.Rows[r][size_t(j)] : nullptr, int(r) + 1, j,
                 key + ".r" + std::to_string(r) + "." + std::to_string(j));
      });
    });
  });
  if (o.Sideways) o.Sideways(sc);
  return sc;
}

Element renderer::docImage(const Block& b) {
  std::shared_ptr<ui::Bitmap> bmp = o.Image ? o.Image(b.Src()) : nullptr;
  // A missing or empty bitmap goes to the chat routine for its placeholder.
  if (!bmp || bmp->w <= 0 || bmp->h <= 0) return image(b);
  float w = float(bmp->w), h = float(bmp->h);
  // Shrinks to the available width and keeps the proportions, 1200 by 600 in 800 becoming 800 by
  // 400. There is no cap on the height, unlike in the chat look.
  if (width > 0 && width < w) {
    h = h * width / w;
    w = width;
  }
  return ui::Image(c, bmp)
      .Size(w, h)
      .MaxWidthPercent(100)
      .AlignSelf(ui::AlignStart)
      .Radius({6})
      .Border(1, st.ImageBorder)
      .Background(st.Doc->ImageBg)
      .Tooltip(b.Alt());
}

void costOf(const Block& b, int64_t& sum) {
  // The fixed 60 makes many tiny blocks count for something. A paragraph of 200 bytes costs 260,
  // and a list of three 20-byte paragraphs 60 + 3 * 80 = 300.
  sum += 60 + int64_t(b.Code().size()) + int64_t(b.Src().size());
  for (const auto& r : b.Inline().Runs) sum += int64_t(r.Text.size());
  for (const auto& it : b.Items())
    for (const auto& cb : it.Blocks) costOf(cb, sum);
  for (const auto& cb : b.Blocks()) costOf(cb, sum);
  if (b.Table()) {
    sum += 60;
    auto cellCost = [&](const Inline& in) {
      for (const auto& r : in.Runs) sum += int64_t(r.Text.size());
    };
    for (const auto& h : b.Table()->Header) cellCost(h);
    for (const auto& row : b.Table()->Rows)
      for (const auto& cell : row) cellCost(cell);
  }
}

}  // namespace

Style Style::Muted(Color c) const {
  Style s = *this;
  s.Force = c;
  return s;
}

// No state counts as not wrapped.
bool Wrapped(const State* s, std::string_view key) { return s && s->Wrapped(key); }

// Leaves Doc unset, and that is what sends the blocks to the chat routines and margins.
Style ChatStyle(const theme::Theme& t) {
  Style s;
  s.Size = theme::FS(14.5f);
  s.LineHeight = 1.55f;
  s.Sans = theme::SansFamily();
  s.Mono = "JetBrains Mono";
  s.Text = t.Ink.Alpha(0.85f);
  s.Strong = t.Ink;
  s.Heading = t.Ink;
  s.Link = t.AccentDim;
  s.LinkHover = t.Accent;
  s.Code = t.SyntaxYellow;
  s.CodeBg = t.LineSoft;
  s.Marker = t.InkDim;
  s.QuoteBar = t.LineFrame;
  s.QuoteText = t.InkMid;
  s.Rule = t.LineSoft;
  s.BlockBg = t.BgDeep;
  s.BlockBorder = t.LineSoft;
  s.BlockText = t.Ink.Alpha(0.85f);
  s.ButtonIdle = t.InkFaint;
  s.ButtonHover = t.InkMid;
  s.ButtonOn = t.AccentDim;
  s.TableBorder = t.Line;
  s.CellBorder = t.LineSoft;
  s.HeaderBg = t.Ink.Alpha(0.025f);
  s.CellText = t.InkMid;
  s.ImageBorder = t.Line;
  s.MathSource = t.InkMid;
  s.DiagramBg = t.BgCard;
  s.DiagramBorder = t.LineSoft;
  s.DiagramText = t.InkMid;
  s.Danger = t.Danger;
  s.Dark = t.Dark();
  return s;
}

Style PreviewStyle(const theme::Theme& t) {
  // Starts from the chat style, so what is not set below, such as the buttons, diagram colours,
  // fonts and Dark, carries over from it.
  Style s = ChatStyle(t);
  s.Size = 13.5f;
  s.LineHeight = 1.65f;
  s.Text = s.Strong = s.Heading = t.Ink;
  s.Link = s.LinkHover = t.AccentDim;
  s.Code = t.Ink.Mix(t.AccentDim, 0.7f);
  s.CodeBg = t.BgCard;
  s.Marker = t.InkDim;
  s.QuoteBar = t.LineFrame.Mix(t.AccentDim, 0.55f);
  s.QuoteText = t.InkMid;
  s.Rule = t.LineSoft;
  s.BlockBg = t.BgCard;
  s.BlockBorder = t.LineSoft;
  s.BlockText = t.Ink;
  s.TableBorder = s.CellBorder = t.LineSoft;
  s.HeaderBg = t.BgCard;
  s.CellText = t.Ink;
  s.ImageBorder = t.LineSoft;
  DocStyle d;
  // One size per level, indexed by level - 1; docHeading and docMargins both rely on all six.
  d.HeadingSizes = {21.6f, 18.4f, 16.8f, 15.2f, 15.2f, 15.2f};
  d.HeadingWeight = 550;
  d.HeadingLeading = 1.25f;
  d.HeadingTracking = -0.01f;
  d.HeadingRule = t.LineSoft;
  d.StrongWeight = 550;
  d.LinkLine = t.AccentDim.Alpha(0.45f);
  d.CodeScale = 0.88f;
  d.CodeSize = 12;
  d.CodeLeading = 1.55f;
  d.ImageBg = t.BgCard;
  d.RowTint = t.Ink.Alpha(0.02f);
  // Setting Doc is the switch that turns on the document look throughout the renderer.
  s.Doc = d;
  return s;
}

Margins docMargins(const Block& b, bool tight, const Style& s) {
  float S = s.Size;
  switch (b.Kind) {
    case blockkind::Paragraph:
    case blockkind::Image:
      // In a tight list paragraphs and images follow each other with no gap of their own.
      if (tight) return {0, 0, true, true};
      break;
    case blockkind::Heading: {
      float h = s.Doc ? s.Doc->HeadingSizes[size_t(clampLevel(b.Level) - 1)] : S;
      // Scales with the heading's own size and not the text's: level 1 at 21.6 gets 30.24 above
      // and 11.88 below.
      return {1.4f * h, 0.55f * h, true, true};
    }
    case blockkind::List:
      // A nested list still stands off from the text above it: at Size 13.5 by 4.725.
      if (tight) return {0.35f * S, 0, false, false};
      break;
    case blockkind::ThematicBreak: return {1.5f * S, 1.5f * S, true, true};
    case blockkind::Math: return {S, S, true, true};
    default: break;
  }
  return {0, S, true, true};
}

// The chat look's fixed margins, top and bottom first. tight changes only paragraphs here; other
// kinds keep their margins inside list items.
Margins margins(const Block& b, bool tight) {
  switch (b.Kind) {
    case blockkind::Paragraph:
      if (tight) return {0, 0, true, true};
      return {10, 10, true, true};
    case blockkind::Image:
    case blockkind::Visual: return {10, 10, true, true};
    case blockkind::Heading:
      switch (b.Level) {
        case 1: return {16, 8, true, false};
        case 2: return {14, 6, true, false};
        case 3: return {12, 4, true, false};
        // Levels 4 to 6 look like paragraphs and bring no margin; their distance comes from the
        // neighbour's.
        default: return {0, 0, false, false};
      }
    case blockkind::ThematicBreak: return {12, 12, false, false};
    case blockkind::Math: return {10.875f, 10.875f, false, false};
    default: return {8, 8, false, false};
  }
}

// Estimates the width of the last number from its digits and returns what goes beyond base. Items
// 98 to 102 end in three digits: 14.5 * (0.6 * 3 + 0.35) is 31.175, less 14 gives 17.175. A single
// digit needs 13.775 and returns 0.
float markerHang(const Block& b, float size, float base) {
  if (!b.Ordered() || b.Items().empty()) return 0;
  int64_t last = int64_t(b.Start()) + int64_t(b.Items().size()) - 1;
  float d = float(std::to_string(last).size());
  return std::max(0.0f, size * (0.6f * d + 0.35f) - base);
}

int blockCost(const Block& b) {
  int64_t sum = 0;
  costOf(b, sum);
  // Summed in 64 bits and cut off at the largest int, so a huge block cannot turn negative.
  return int(std::min<int64_t>(sum, INT32_MAX));
}

std::vector<int> Costs(const Doc& doc) {
  std::vector<int> out;
  out.reserve(doc.Blocks.size());
  for (const auto& b : doc.Blocks) out.push_back(blockCost(b));
  return out;
}

// The title wins; otherwise it is the last part of the path, with slashes at the end ignored:
// "a/b/chart.html/" gives "chart.html", "///" gives "/" and an empty path ".".
std::string visualLabel(std::string_view file, std::string_view title) {
  if (!title.empty()) return std::string(title);
  if (file.empty()) return ".";
  size_t end = file.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  std::string_view trimmed = file.substr(0, end + 1);
  size_t slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

// Starts from the minimums and hands out what is left in equal shares, none growing past its
// maximum. Minimums {60, 60}, maximums {70, 300} and 200 available leave 80: the first round gives
// 10 and 40, the second the remaining 30 to the second column, for {70, 130}. If the minimums
// already exceed avail they come back unchanged. Both lists must have the same length.
std::vector<float> tableWidths(const std::vector<float>& min, const std::vector<float>& max, float avail) {
  std::vector<float> w = min;
  float free = avail;
  for (float v : min) free -= v;
  // The small threshold keeps a remainder of rounding from costing further rounds. Every round
  // either uses up free or fills at least one column.
  while (free > 0.01f) {
    int n = 0;
    for (size_t j = 0; j < w.size(); j++) n += w[j] < max[j];
    if (n == 0) break;
    float share = free / float(n);
    for (size_t j = 0; j < w.size(); j++) {
      if (w[j] >= max[j]) continue;
      float g = std::min(share, max[j] - w[j]);
      w[j] += g;
      free -= g;
    }
  }
  // All columns are at their maximum and the table still has to fill avail: {70, 300} in 400
  // leaves 30, for {85, 315}.
  if (free > 0 && !w.empty())
    for (float& v : w) v += free / float(w.size());
  return w;
}

bool externalTarget(std::string_view target) {
  auto hasScheme = [&](std::string_view scheme) {
    if (target.size() <= scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); i++)
      if (std::tolower(static_cast<unsigned char>(target[i])) != scheme[i]) return false;
    return true;
  };
  return hasScheme("http://") || hasScheme("https://") || hasScheme("mailto:");
}

namespace {

// The walk of the selectable route's blocks as renderer::blocks keys and
// looks them, keeping the long units.
struct longWalk {
  // A copy, since quotes change Text during the walk just as the renderer does.
  Style st;
  uint64_t serial = 0;
  bool service = false;
  std::vector<TextUnit> out;

  void blocks(std::span<const Block> bs, const std::string& key) {
    for (size_t i = 0; i < bs.size(); i++) block(bs[i], key + "." + std::to_string(i));
  }
  void code(const std::string& key, std::string_view text, const look& l) {
    const uint64_t id = unitMaker{st, serial}.codeId(key, text, st.Mono, l.size, l.lh, l.color);
    // A short text has no Id and is left for the frame to build.
    if (id == 0) return;
    TextUnit u = codeUnit(key, text, st.Mono, l.size, l.lh, l.color);
    u.Id = id;
    out.push_back(std::move(u));
  }
  void block(const Block& b, const std::string& key) {
    switch (b.Kind) {
      case blockkind::List:
        for (size_t i = 0; i < b.Items().size(); i++) blocks(b.Items()[i].Blocks, key + "." + std::to_string(i));
        return;
      case blockkind::Quote: {
        const Color saved = st.Text;
        // The same colour that quote() sets for units; it goes into the Ids of the text inside.
        st.Text = st.color(st.QuoteText);
        blocks(b.Blocks(), key);
        st.Text = saved;
        return;
      }
      case blockkind::Code: return code(key, b.Code(), codeLook(st));
      case blockkind::Mermaid:
        // With the service the block is a picture and not text, so there is no unit to make.
        if (!service) code(key, b.Code(), codeLook(st));
        return;
      case blockkind::Math:
        if (!service) code(key, b.Code(), mathLook(st));
        return;
      case blockkind::ThematicBreak:
      case blockkind::Table:
      case blockkind::Image:
      // These give no unit here. Long table cells are built and stored by textTable.
      case blockkind::Visual: return;
      default: {
        // Formulas the service draws are objects of the unit, made in a frame.
        const Inline& in = b.Inline();
        if (in.Math && service) return;
        const look l = headingLook(b, st);
        unitMaker mk{st, serial};
        // The Id is asked for first, so that short texts are not built only to be dropped.
        if (mk.unitId(in, l.weight, l.size, l.lh, l.color) == 0) return;
        out.push_back(mk.textUnit(key, in, l.weight, l.size, l.lh, l.color));
      }
    }
  }
};

}  // namespace

std::vector<TextUnit> LongUnits(const Doc& doc, std::string_view key, const Style& st, bool service) {
  // Serves the chat look only, and a document without a Serial has no Ids to know its units by.
  // key and st must be those given to Render, since the keys and Ids are made from them; the wrap
  // width is left unset.
  if (st.Doc || doc.Serial == 0) return {};
  longWalk w{st, doc.Serial, service, {}};
  w.blocks(doc.Blocks, std::string(key));
  return std::move(w.out);
}

Element Render(Context& c, const Doc& doc, const Options& o) {
  const theme::Theme& th = theme::Of(c);
  // Takes the place of a caller's State for this one call; wrapping, copy ticks and learned widths
  // are then forgotten with it.
  State fresh;
  renderer r{c, o, th, o.Style ? *o.Style : ChatStyle(th), o.State ? *o.State : fresh, o.Width};
  r.serial = doc.Serial;
  // A long cell goes with its unit's Id (its owner forgets the units of
  // rows that are gone).
  std::erase_if(r.state.cells, [&](const auto& kv) {
    auto it = r.state.units.find(kv.first);
    return it == r.state.units.end() || it->second.first != kv.second->Id;
  });
  Element col = ui::Column(c)
                    .FontSize(r.st.Size)
                    .LineHeight(r.st.LineHeight)
                    .Font(r.st.Sans)
                    .TextColor(r.st.color(r.st.Text));
  size_t n = doc.Blocks.size();
  // A Limit of 0 or less means all the blocks.
  if (o.Limit > 0 && size_t(o.Limit) < n) n = size_t(o.Limit);
  int64_t cost = 0;
  // Stops adding as soon as the threshold is reached, so a very long document is not walked to its
  // end for this. Without Options.Lazy the sum stays 0.
  if (o.Lazy)
    for (size_t i = 0; i < n && cost < kLazyCost; i++) cost += blockCost(doc.Blocks[i]);
  if (cost >= kLazyCost)
    col.Children([&] { r.lazyBlocks(doc.Blocks, n, o.Key, doc, *o.Lazy, col); });
  else
    col.Children([&] { r.blocks(doc.Blocks, n, o.Key, false); });
  return col;
}

}  // namespace nadro::markdown
