#include "internal/selection/pieces.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/utf/utf.h"

namespace nadro::selection {

namespace utf = base::utf;

namespace {

int gcb(char32_t r) {
  return r <= 0x10FFFF ? u_getIntPropertyValue(UChar32(r), UCHAR_GRAPHEME_CLUSTER_BREAK) : U_GCB_OTHER;
}

// Whether a cut between prev and next would split a grapheme cluster (the
// pair rules of UAX #29; a run of regional indicators is never cut).
bool joins(char32_t prev, char32_t next) {
  if (prev < 0x80 && next < 0x80) return prev == U'\r' && next == U'\n';
  int a = gcb(prev), b = gcb(next);
  if (a == U_GCB_CR && b == U_GCB_LF) return true;
  if (a == U_GCB_CONTROL || a == U_GCB_CR || a == U_GCB_LF) return false;
  if (b == U_GCB_CONTROL || b == U_GCB_CR || b == U_GCB_LF) return false;
  if (b == U_GCB_EXTEND || b == U_GCB_ZWJ || b == U_GCB_SPACING_MARK || a == U_GCB_PREPEND) return true;
  if (a == U_GCB_ZWJ) return true;
  if (a == U_GCB_REGIONAL_INDICATOR && b == U_GCB_REGIONAL_INDICATOR) return true;
  if (a == U_GCB_L && (b == U_GCB_L || b == U_GCB_V || b == U_GCB_LV || b == U_GCB_LVT)) return true;
  if ((a == U_GCB_LV || a == U_GCB_V) && (b == U_GCB_V || b == U_GCB_T)) return true;
  if ((a == U_GCB_LVT || a == U_GCB_T) && b == U_GCB_T) return true;
  return false;
}

// The spans shown by objects (as Shape counts them).
std::vector<uint8_t> objectSpans(const Block& b) {
  std::vector<uint8_t> out(b.Spans.size(), 0);
  for (const Object& o : b.Objects)
    if (o.Span >= 0 && size_t(o.Span) < b.Spans.size() && !b.Spans[size_t(o.Span)].Text.empty())
      out[size_t(o.Span)] = 1;
  return out;
}

}  // namespace

pieceCut cutPieces(const Block& b, int limit) {
  limit = std::max(limit, 2);
  pieceCut c;
  c.at.push_back({});
  const std::vector<uint8_t> obj = objectSpans(b);
  // The last runes before the scan's place, to find a grapheme start.
  struct seen {
    char32_t r;
    pieceAt at;
  };
  std::array<seen, 32> ring{};
  size_t ringN = 0;
  pieceAt lastLine, lastSpace;
  char32_t prev = 0;
  bool spaceOpen = false;  // lastSpace is the place just before this rune
  int n = 0;
  for (size_t si = 0; si < b.Spans.size(); si++) {
    const std::string& text = b.Spans[si].Text;
    // An object's span is one unit: the place before it is a cut as good
    // as a grapheme start, none inside it is.
    pieceAt spanStart{n, si, 0};
    for (size_t i = 0; i < text.size();) {
      const unsigned char ch = static_cast<unsigned char>(text[i]);
      // A run of ASCII well before the next cut only moves the places a cut
      // may take: it is passed in one go, and the ring, which is read only
      // at a cut, starts again after it.
      if (ch < 0x80 && !obj[si]) {
        const int room = c.at.back().rune + limit - n - int(2 * ring.size());
        if (room > int(2 * ring.size())) {
          const size_t end = std::min(text.size(), i + size_t(room));
          size_t j = i;
          for (; j < end; j++) {
            const unsigned char b = static_cast<unsigned char>(text[j]);
            if (b >= 0x80) break;
            if (b == '\n') lastLine = {n + int(j - i) + 1, si, j + 1};
            else if (b == ' ' || b == '\t') lastSpace = {n + int(j - i) + 1, si, j + 1};
          }
          if (j > i) {
            // Two ASCII code points never join but for CR LF, and no cut
            // falls between them here.
            const unsigned char last = static_cast<unsigned char>(text[j - 1]);
            spaceOpen = last == ' ' || last == '\t';
            prev = char32_t(last);
            n += int(j - i);
            i = j;
            ringN = 0;
            continue;
          }
        }
      }
      const utf::Rune r = ch < 0x80 ? utf::Rune{char32_t(ch), 1} : utf::DecodeRune(text, i);
      pieceAt here{n, si, i};
      if (spaceOpen && joins(prev, r.r)) lastSpace = {};
      spaceOpen = false;
      const int start = c.at.back().rune;
      // Inside an object's span that began this piece the cut waits for
      // the span's end.
      if (n - start >= limit && !(obj[si] && spanStart.rune <= start && lastLine.rune <= start + limit / 2 &&
                                  lastSpace.rune <= start + limit / 2)) {
        pieceAt cut = here;
        if (lastLine.rune > start + limit / 2) {
          cut = lastLine;
        } else if (lastSpace.rune > start + limit / 2) {
          cut = lastSpace;
        } else if (obj[si]) {
          cut = spanStart;
        } else {
          // Back over a cluster's inner boundaries while the ring holds them.
          char32_t next = r.r;
          size_t k = ringN;
          while (k > 0 && ringN - k < ring.size() - 1) {
            const seen& s = ring[(k - 1) % ring.size()];
            if (s.at.rune <= start + 1 || !joins(s.r, next)) break;
            cut = s.at;
            next = s.r;
            k--;
          }
        }
        c.at.push_back(cut);
      }
      if (obj[si]) {
        ringN = 0;  // never back into an object's span
      } else {
        ring[ringN % ring.size()] = {r.r, here};
        ringN++;
      }
      i += size_t(r.size);
      n++;
      prev = r.r;
      if (!obj[si]) {
        if (r.r == U'\n') {
          lastLine = {n, si, i};
        } else if (r.r == U' ' || r.r == U'\t') {
          lastSpace = {n, si, i};
          spaceOpen = true;
        }
      }
    }
  }
  c.at.push_back({n, b.Spans.size(), 0});
  // A cut at the very end (the limit reached on the last code point) adds
  // an empty piece: none is.
  while (c.at.size() > 2 && c.at[c.at.size() - 2].rune == n) c.at.erase(c.at.end() - 2);

  // Lines of each piece.
  const size_t pieces = c.at.size() - 1;
  c.lines.assign(pieces, 1);
  c.longest.assign(pieces, 0);
  for (size_t p = 0; p < pieces; p++) {
    const pieceAt& from = c.at[p];
    const pieceAt& to = c.at[p + 1];
    int line = 0, longest = 0;
    for (size_t si = from.span; si < b.Spans.size() && si <= to.span; si++) {
      std::string_view t = b.Spans[si].Text;
      size_t lo = si == from.span ? from.byte : 0;
      size_t hi = si == to.span ? std::min(to.byte, t.size()) : t.size();
      for (size_t i = lo; i < hi;) {
        unsigned char ch = static_cast<unsigned char>(t[i]);
        if (ch == '\n') {
          c.lines[p]++;
          longest = std::max(longest, line);
          line = 0;
          i++;
          continue;
        }
        i += ch < 0x80 ? 1 : size_t(std::max(utf::DecodeRune(t, i).size, 1));
        line++;
      }
    }
    c.longest[p] = std::max(longest, line);
    // A piece cut after a line end is laid out without the empty line after it.
    if (p + 1 < pieces && line == 0 && c.lines[p] > 1) c.lines[p]--;
  }
  return c;
}

Block pieceBlock(const Block& b, const pieceAt& from, const pieceAt& to, const std::vector<ui::Span>* skel) {
  Block out;
  out.Kind = b.Kind;
  std::vector<int> newIndex(b.Spans.size(), -1);
  for (size_t si = from.span; si < b.Spans.size() && si <= to.span; si++) {
    const ui::Span& s = b.Spans[si];
    size_t lo = si == from.span ? from.byte : 0;
    size_t hi = si == to.span ? std::min(to.byte, s.Text.size()) : s.Text.size();
    if (lo >= hi) continue;
    // Every field but the text, which may be long, from the skeleton.
    ui::Span& d = out.Spans.emplace_back(skel && si < skel->size() ? (*skel)[si] : s);
    d.Text.assign(s.Text, lo, hi - lo);
    newIndex[si] = int(out.Spans.size()) - 1;
  }
  for (const Object& o : b.Objects)
    if (o.Span >= 0 && size_t(o.Span) < b.Spans.size() && newIndex[size_t(o.Span)] >= 0) {
      Object k = o;
      k.Span = newIndex[size_t(o.Span)];
      out.Objects.push_back(std::move(k));
    }
  return out;
}

Long::Long(Block block, Style style, std::shared_ptr<selection::Shaper> shaper)
    : block_(std::move(block)), given_(std::move(style)), shaper_(std::move(shaper)) {
  cut_ = cutPieces(block_);
  skel_.reserve(block_.Spans.size());
  for (ui::Span& sp : block_.Spans) {
    std::string text = std::move(sp.Text);
    sp.Text.clear();
    skel_.push_back(sp);
    sp.Text = std::move(text);
  }
  size_ = given_.Size > 0 ? given_.Size : 13;
  float leading = given_.Leading > 0 ? given_.Leading : 1.5f;
  lineH_ = std::round(size_ * leading);
  h_.assign(size_t(Pieces()), 0);
  known_.assign(size_t(Pieces()), 0);
  w_.assign(size_t(Pieces()), 0);
}

int Long::PieceAt(int off) const {
  auto it = std::upper_bound(cut_.at.begin() + 1, cut_.at.end() - 1, off,
                             [](int v, const pieceAt& p) { return v < p.rune; });
  return int(it - cut_.at.begin()) - 1;
}

void Long::Begin(float width) {
  begun_ = ++tick_;
  if (width != width_) {
    width_ = width;
    std::fill(known_.begin(), known_.end(), 0);
    dirty_ = true;
  }
  trim(kLongKeptRunes);
}

float Long::average() const {
  if (advRunes_ > 0) return float(advSum_ / advRunes_);
  return (block_.Kind == kCodeBlock ? 0.6f : 0.5f) * size_;
}

float Long::estimate(int i) const {
  auto [a, b] = Range(i);
  float lines = float(cut_.lines[size_t(i)]);
  if (width_ > 0) lines = std::max(lines, std::ceil(float(b - a) * average() / width_));
  return lines * lineH_;
}

void Long::sum() {
  if (!dirty_) return;
  const size_t n = size_t(Pieces());
  top_.assign(n + 1, 0);
  natural_ = 0;
  const float avg = average();
  for (size_t i = 0; i < n; i++) {
    if (!known_[i]) {
      h_[i] = estimate(int(i));
      w_[i] = float(cut_.longest[i]) * avg;
      if (width_ > 0) w_[i] = std::min(w_[i], width_);
    }
    natural_ = std::max(natural_, w_[i]);
    top_[i + 1] = top_[i] + double(h_[i]);
  }
  dirty_ = false;
}

float Long::Height() {
  sum();
  return float(top_.back());
}

float Long::Width() {
  sum();
  return natural_;
}

float Long::Top(int i) {
  sum();
  return float(top_[size_t(std::clamp(i, 0, Pieces()))]);
}

std::pair<int, int> Long::PiecesIn(float y0, float y1) {
  sum();
  const int n = Pieces();
  auto lo = std::upper_bound(top_.begin(), top_.end() - 1, double(y0));
  int a = std::max(int(lo - top_.begin()) - 1, 0);
  auto hi = std::upper_bound(top_.begin(), top_.end() - 1, double(y1));
  int b = std::clamp(int(hi - top_.begin()), a + 1, n);
  return {std::min(a, n - 1), b};
}

LayoutPtr Long::Piece(int i) {
  i = std::clamp(i, 0, Pieces() - 1);
  slot& s = kept_[i];
  s.used = ++tick_;
  if (!s.shaped) {
    Block pb = pieceBlock(block_, cut_.at[size_t(i)], cut_.at[size_t(i) + 1], &skel_);
    if (shaper_) {
      s.shaped = Shape(pb, given_, *shaper_);
    } else {
      systemShaper sys;
      s.shaped = Shape(pb, given_, sys);
    }
    shapedCount_++;
    keptRunes_ += s.shaped->Len();
    if (!s.shaped->prefix.empty() && s.shaped->Len() > 0) {
      advSum_ += double(s.shaped->prefix.back());
      advRunes_ += double(s.shaped->Len());
      // Estimates follow the measured advance.
      dirty_ = true;
    }
  }
  if (!s.laid || s.laid->wrap != width_) {
    s.laid = s.shaped->Wrap(width_);
    // A piece cut after a line end leaves out the empty line after it: the
    // next piece starts there.
    const Layout& l = *s.laid;
    if (i + 1 < Pieces() && l.Lines.size() > 1 && l.Lines.back().Start == l.Len()) {
      auto trimmed = std::make_shared<Layout>(l);
      trimmed->Height = trimmed->Lines.back().Y;
      trimmed->Lines.pop_back();
      s.laid = std::move(trimmed);
    }
    keptBytes_ -= s.bytes;
    s.bytes = s.shaped->Bytes() + s.laid->Bytes();
    keptBytes_ += s.bytes;
  }
  LayoutPtr l = s.laid;
  if (!known_[size_t(i)]) {
    sum();
    known_[size_t(i)] = 1;
    h_[size_t(i)] = l->Height;
    w_[size_t(i)] = std::ceil(l->Width);
    dirty_ = true;
  }
  trim(kLongKeptRunes);
  return l;
}

void Long::trim(int keep) {
  while (keptRunes_ > keep) {
    auto old = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (it->second.used < begun_ && (old == kept_.end() || it->second.used < old->second.used)) old = it;
    if (old == kept_.end()) return;
    keptRunes_ -= old->second.shaped ? old->second.shaped->Len() : 0;
    keptBytes_ -= old->second.bytes;
    kept_.erase(old);
  }
}

void Long::Release() {
  kept_.clear();
  keptRunes_ = 0;
  keptBytes_ = 0;
}

void Long::LayAhead() {
  if (seenBottom < seenTop || seenTop < 0) return;
  float band = std::max(seenBottom - seenTop, 1.0f);
  auto [a, b] = PiecesIn(seenTop - band, seenBottom + band);
  for (int i = a; i < b; i++) Piece(i);
}

std::optional<std::pair<float, float>> Long::See(float visTop, float visH, float top, float height) {
  float y0 = std::max(visTop - top, 0.0f), y1 = std::min(visTop + visH - top, height);
  if (y1 < y0) return std::nullopt;
  seenTop = y0;
  seenBottom = y1;
  return std::pair{y0, y1};
}

bool Long::Moved() {
  sum();
  if (top_ == told_) return false;
  told_ = top_;
  return true;
}

std::string Long::Label() const {
  Block first = pieceBlock(block_, cut_.at[0], cut_.at[1], &skel_);
  return first.Text();
}

std::pair<float, float> Long::Extent() {
  float nat = Width();
  return {std::min(nat, 40 * average()), nat};
}

}  // namespace nadro::selection
