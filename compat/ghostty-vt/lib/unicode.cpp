/*
 * Answers two questions about code points, how many columns one takes and whether a cluster
 * boundary lies before it. Both start from sorted range tables searched by bisection, with
 * printable ASCII answered before any search. Widths below 0x20000 are also cached in a packed
 * table, while boundaries depend on a state that the caller carries from one code point to the
 * next.
 */
#include "unicode.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace ghostty {
namespace {

struct UnicodeRange {
  uint32_t lo, hi;
  uint8_t value;
};

#include "unicode_tables.inc"

// Needs ranges sorted by lo and not overlapping. The search finds the first range starting after
// cp, so only the one before it can contain cp: with 10-20 and 30-40, 25 steps back to 10-20, lies
// past its end and gets the fallback.
template <size_t N>
int Lookup(const UnicodeRange (&table)[N], uint32_t cp, int fallback) {
  auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                             [](uint32_t c, const UnicodeRange& r) { return c < r.lo; });
  if (it == std::begin(table)) return fallback;
  --it;
  return cp <= it->hi ? it->value : fallback;
}

int LookupWidth(uint32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return 1;
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  return Lookup(kWidthRanges, cp, 1);
}

// Widths of the first two planes (most text and the emoji), two bits a code
// point, filled from the range table on first use.
constexpr uint32_t kWidthTableEnd = 0x20000;
// Takes 32768 bytes, four code points in each; code point 5 is in byte 1, bits 2 and 3.
const std::array<uint8_t, kWidthTableEnd / 4>& WidthTable() {
  static const std::array<uint8_t, kWidthTableEnd / 4> table = [] {
    std::array<uint8_t, kWidthTableEnd / 4> t{};
    for (uint32_t cp = 0; cp < kWidthTableEnd; ++cp)
      t[cp / 4] = static_cast<uint8_t>(t[cp / 4] | (LookupWidth(cp) << (cp % 4 * 2)));
    return t;
  }();
  return table;
}

}  // namespace

int CodepointWidth(uint32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return 1;
  if (cp >= kWidthTableEnd) return LookupWidth(cp);
  return (WidthTable()[cp / 4] >> (cp % 4 * 2)) & 3;
}

Gbp BreakProperty(uint32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return Gbp::Other;
  return static_cast<Gbp>(Lookup(kBreakRanges, cp, 0));
}

// The first matching rule wins, so the order of the chain matters. Four regional indicators in a
// row give break, join, break, join, because riOdd flips on each join.
bool GraphemeBreak(GraphemeState& s, uint32_t cp) {
  const Gbp p = BreakProperty(cp);
  const Gbp a = s.prev;
  bool brk;
  if (a == Gbp::CR && p == Gbp::LF) brk = false;                                          // GB3
  else if (a == Gbp::CR || a == Gbp::LF || a == Gbp::Control) brk = true;                 // GB4
  else if (p == Gbp::CR || p == Gbp::LF || p == Gbp::Control) brk = true;                 // GB5
  else if (a == Gbp::L && (p == Gbp::L || p == Gbp::V || p == Gbp::LV || p == Gbp::LVT)) brk = false;  // GB6
  else if ((a == Gbp::LV || a == Gbp::V) && (p == Gbp::V || p == Gbp::T)) brk = false;    // GB7
  else if ((a == Gbp::LVT || a == Gbp::T) && p == Gbp::T) brk = false;                    // GB8
  else if (p == Gbp::Extend || p == Gbp::ZWJ || p == Gbp::SpacingMark) brk = false;       // GB9, GB9a
  else if (a == Gbp::Prepend) brk = false;                                                // GB9b
  else if (s.pictZwj && p == Gbp::ExtPict) brk = false;                                   // GB11
  else if (a == Gbp::RegionalIndicator && p == Gbp::RegionalIndicator && s.riOdd) brk = false;  // GB12/13
  else brk = true;                                                                        // GB999

  // Track the runs the rules above look back over.
  if (p == Gbp::RegionalIndicator) s.riOdd = brk ? true : !s.riOdd;
  else s.riOdd = false;
  if (p == Gbp::ExtPict) {
    s.pictRun = true;
    s.pictZwj = false;
  } else if (p == Gbp::Extend && s.pictRun && !s.pictZwj) {
    // still ExtPict Extend*
  } else if (p == Gbp::ZWJ && s.pictRun && !s.pictZwj) {
    s.pictZwj = true;
  } else {
    s.pictRun = false;
    s.pictZwj = false;
  }
  // Must come last, since the rules above compare against the previous property.
  s.prev = p;
  return brk;
}

}  // namespace ghostty
