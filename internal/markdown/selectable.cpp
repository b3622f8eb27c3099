/*
 * Flattens parsed Markdown into keyed pieces of plain text, joins them into one string per row,
 * and serves those rows to a selection controller. Offsets in the joined text count code points,
 * not bytes, so they stay comparable with the pads and the unit bases. Begin runs first in a
 * frame: it rebuilds the rows when the documents change and hands them to the controller. Options
 * then installs callbacks that look up a drawn unit's base by key, which works only while the keys
 * built here match the renderer's.
 */
#include "internal/markdown/selectable.h"

#include <utility>

#include "base/utf/utf.h"
#include "internal/markdown/bidi.h"

namespace nadro::markdown {

namespace {

// A paragraph's text as the renderer draws it (Drawn), with the runs' own
// text where the drawing shows a control as U+FFFD, so a copy gets what the
// source holds; the offsets of the padding and isolates go to pads.
std::string inlineText(const Inline& in, std::vector<int>& pads) {
  DrawnInline d = Drawn(in.Runs);
  std::string s;
  for (size_t i = 0; i < in.Runs.size(); i++) {
    const Run r = in.Runs[i];
    const std::string& drawn = d.Runs[i];
    // Lead and Trail count code points while a and b are byte offsets, hence the decoding from
    // both ends. The pads were counted on the drawn text, so they fit s only while r.Text has as
    // many code points as the drawn middle it replaces.
    size_t a = 0;
    for (int k = 0; k < d.Lead[i]; k++) a += size_t(base::utf::DecodeRune(drawn, a).size);
    size_t b = drawn.size();
    for (int k = 0; k < d.Trail[i]; k++) b -= size_t(base::utf::DecodeLastRune(drawn.substr(0, b)).size);
    s.append(drawn, 0, a).append(r.Text).append(drawn, b, std::string::npos);
  }
  pads = std::move(d.Pads);
  return s;
}

Unit inlineUnit(std::string key, const Inline& in, std::string sep) {
  Unit u{std::move(key), {}, std::move(sep)};
  u.Text = inlineText(in, u.Pads);
  return u;
}

void walk(std::span<const Block> blocks, const std::string& key, bool cells, std::vector<Unit>& out) {
  for (size_t i = 0; i < blocks.size(); i++) {
    const Block& b = blocks[i];
    // The index counts blocks without text too, so skipping one never shifts later keys. With key
    // "m", the first block inside the second item of a list at block 0 gets "m.0.1.0".
    std::string k = key + "." + std::to_string(i);
    switch (b.Kind) {
      case blockkind::Paragraph:
      case blockkind::Heading: out.push_back(inlineUnit(k, b.Inline(), "")); break;
      case blockkind::List:
        for (size_t j = 0; j < b.Items().size(); j++) walk(b.Items()[j].Blocks, k + "." + std::to_string(j), cells, out);
        break;
      case blockkind::Quote: walk(b.Blocks(), k, cells, out); break;
      case blockkind::Code:
      case blockkind::Math: out.push_back({k, std::string(b.Code().view()), {}}); break;
      case blockkind::Table: {
        if (!cells || !b.Table()) break;
        const TableData& t = *b.Table();
        int cols = t.cols();
        // Stands in for cells missing from a short row, so each row yields cols units; static
        // because in binds to it by reference.
        static const Inline empty;
        // Pass 0 is the header and pass r is body row r - 1, hence the inclusive bound.
        for (size_t r = 0; r <= t.Rows.size(); r++) {
          TableRow cellsOf = r == 0 ? TableRow(t.Header) : t.Rows[r - 1];
          for (int j = 0; j < cols; j++) {
            const Inline& in = size_t(j) < cellsOf.size() ? cellsOf[size_t(j)] : empty;
            std::string ck = r == 0 ? k + ".h" + std::to_string(j)
                                    : k + ".r" + std::to_string(r - 1) + "." + std::to_string(j);
            // The first header cell keeps an empty separator, which JoinUnits turns into the blank
            // line before the table. Header A, B over a row 1, 2 joins as "A\tB\n1\t2".
            std::string sep = j > 0 ? "\t" : r > 0 ? "\n" : "";
            out.push_back(inlineUnit(std::move(ck), in, std::move(sep)));
          }
        }
        break;
      }
      default: break;  // rules, images, diagrams and visual cards have no text
    }
  }
}

}  // namespace

std::vector<Unit> TextUnits(const Doc& d, std::string_view key, bool cells) {
  std::vector<Unit> out;
  walk(d.Blocks, std::string(key), cells, out);
  return out;
}

// Units "ab" and "c" with empty separators give "ab\n\nc", bases 0 and 4 and Runes 5; a pad at 0
// in the second unit lands at 4.
JoinedUnits JoinUnits(const std::vector<Unit>& units) {
  JoinedUnits j;
  int n = 0;
  for (size_t i = 0; i < units.size(); i++) {
    const Unit& u = units[i];
    if (i > 0) {
      std::string_view sep = u.Sep.empty() ? std::string_view("\n\n") : std::string_view(u.Sep);
      j.Text.Text += sep;
      n += int(base::utf::RuneCount(sep));
    }
    j.Text.Bases.push_back(n);
    j.Bases[u.Key] = n;
    for (int p : u.Pads) j.Text.Pads.push_back(n + p);
    j.Text.Text += u.Text;
    n += int(base::utf::RuneCount(u.Text));
  }
  j.Text.Runes = n;
  return j;
}

// Row 0 is also a valid answer, so callers must check the bool.
std::pair<int, bool> Selecting::selDoc::Index(std::string_view key) const {
  for (size_t i = 0; i < s.rows.size(); i++)
    if (s.rows[i].row.Key == key) return {int(i), true};
  return {0, false};
}

std::string Selecting::selDoc::Key(int row) const {
  if (row < 0 || size_t(row) >= s.rows.size()) return {};
  return s.rows[size_t(row)].row.Key;
}

int Selecting::selDoc::Len() const { return int(s.rows.size()); }

int Selecting::selDoc::Runes(int row) const {
  if (row < 0 || size_t(row) >= s.rows.size()) return 0;
  return s.rows[size_t(row)].text.Runes;
}

selection::RowText Selecting::selDoc::Text(int row) const {
  if (row < 0 || size_t(row) >= s.rows.size()) return {};
  return s.rows[size_t(row)].text;
}

// The controller keeps the address of a sibling member and doc refers back to this object, so a
// Selecting must stay where it was built.
Selecting::Selecting() { ct.Scroll = &scroll; }

void Selecting::Begin(ui::Context& c, std::function<void(const std::string&)> openLink,
                      std::vector<SelectRow> given) {
  const theme::Theme& th = theme::Of(c);
  if (&th != styled) {
    cache.Reset();
    ct.Colors = selection::ColorsOf(th);
    styled = &th;
  }
  // Documents are compared by identity: a document re-made with the same
  // text is a new one.
  bool same = given.size() == rows.size();
  // Each row holds a shared_ptr to its document, so an old address can't be reused by a new one
  // while it is compared here. A changed order counts as a change.
  for (size_t i = 0; same && i < given.size(); i++)
    same = given[i].Key == rows[i].row.Key && given[i].Doc == rows[i].row.Doc;
  if (!same) {
    rows.clear();
    rows.reserve(given.size());
    for (SelectRow& r : given) {
      // A null document still takes a row, with empty text, so row numbers follow the given list.
      std::vector<Unit> units = r.Doc ? TextUnits(*r.Doc, r.Key, true) : std::vector<Unit>{};
      JoinedUnits j = JoinUnits(units);
      rows.push_back({std::move(r), std::move(j.Text), std::move(j.Bases)});
    }
    // The old selection was made against rows that are now gone.
    ct.Sel = {};
    // Lazy state follows the row key, so it survives a new document under the same key and goes
    // only when the key does.
    for (auto it = lazy.begin(); it != lazy.end();) {
      bool kept = false;
      for (const selRow& r : rows) kept = kept || r.row.Key == it->first;
      it = kept ? std::next(it) : lazy.erase(it);
    }
  }
  ct.Doc = &doc;
  ct.OpenLink = std::move(openLink);
  ct.Begin(c);
}

// Needs the rows from Begin; an unknown key leaves o untouched. The callbacks capture this, so
// they must not outlive the Selecting.
void Selecting::Options(markdown::Options& o) {
  const selRow* found = nullptr;
  for (const selRow& r : rows)
    if (r.row.Key == o.Key) {
      found = &r;
      break;
    }
  if (!found) return;
  // Copied because the callbacks may run after Begin has rebuilt rows, when found would dangle.
  std::string rowKey = found->row.Key;
  // Matches the cells argument Begin passes to TextUnits, so table cells have bases too.
  o.TextCells = true;
  o.Hot = [this](const ui::Element& e) { ct.Hot(e); };
  if (Scrolls) {
    o.Sideways = [this](const ui::Element& e) { ct.Sideways(e); };
    std::shared_ptr<Lazy>& z = lazy[rowKey];
    if (!z) z = std::make_shared<Lazy>();
    o.Lazy = z;
    o.Scroll = &scroll;
  }
  o.Text = [this, rowKey](ui::Context& c, TextUnit u) {
    selection::Block b;
    b.Kind = u.Code ? selection::kCodeBlock : 0;
    b.Spans = std::move(u.Spans);
    b.Objects = std::move(u.Objects);
    selection::Laid l = cache.Text(u.Key, b, {std::move(u.Font), u.Size, u.LineHeight}, u.Width);
    // Looked up at call time, so it follows the current rows; a unit without a base falls back to
    // the row's start.
    int base = 0;
    for (const selRow& r : rows)
      if (r.row.Key == rowKey) {
        if (auto it = r.bases.find(u.Key); it != r.bases.end()) base = it->second;
        break;
      }
    return ct.LinkedText(c, rowKey, base, l, u.Color, std::move(u.Links));
  };
  // Measures the same block and font as o.Text but without a width, and copies from u because the
  // caller keeps it.
  o.Extent = [this](const TextUnit& u) {
    selection::Block b;
    b.Kind = u.Code ? selection::kCodeBlock : 0;
    b.Spans = u.Spans;
    b.Objects = u.Objects;
    return cache.Extent(u.Key, b, {u.Font, u.Size, u.LineHeight});
  };
}

}  // namespace nadro::markdown
