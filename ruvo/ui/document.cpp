/*
 * Converts between rune, byte and UTF-16 positions by finding the paragraph that holds a position
 * and walking from its recorded start. In plain mode those starts lie sorted in paras, and an edit
 * shifts the ones behind it; in snapshot mode the rope answers instead and the records serve only
 * as cache slots. Edits raise version, which graphemes checks before it reuses its boundaries.
 * heights holds no link to the buffer: its owner must pass on height changes through update and
 * call reset when the number of paragraphs changes.
 */
#include "ruvo/ui/document.h"

#include <algorithm>

#include "base/utf/utf.h"

namespace ruvo::ui {

int64_t countUnits(std::string_view text) {
  int64_t u = 0;
  for (size_t i = 0; i < text.size();) {
    auto c = uint8_t(text[i]);
    if (c < 0x80) {
      u++;
      i++;
      continue;
    }
    base::utf::Rune r = base::utf::DecodeRune(text, i);
    u += r.r > 0xFFFF ? 2 : 1;
    // Advancing by at least one byte keeps the loop finite even for a decoded size of 0.
    i += size_t(r.size > 0 ? r.size : 1);
  }
  return u;
}

namespace {
int64_t runeWidth(char32_t r) { return r > 0xFFFF ? 2 : 1; }
}  // namespace

// Reuses the allocation only while it is between one and four times the need, so a short text
// doesn't hold on to a huge one's memory: with capacity 1000, count 300 reuses it and count 200
// reallocates. Clearing before the resize matters, as resize alone would keep old layouts and
// heights.
void buffer::resetParas(size_t count) {
  if (paras.capacity() >= count && paras.capacity() <= 4 * count) {
    paras.clear();
    paras.resize(count);
  } else {
    std::vector<paragraph> fresh(count);
    paras.swap(fresh);
  }
}

void buffer::set(std::string_view text) {
  s.assign(text);
  root.reset();
  indexed = false;
  // One more than the breaks, so paras is never empty and record 0 keeps its zero offsets. The
  // loop below writes paras[k] without a bounds check and relies on this count.
  size_t count = size_t(std::count(s.begin(), s.end(), '\n')) + 1;
  resetParas(count);
  int64_t runes = 0, u = 0;
  size_t k = 1;
  for (size_t i = 0; i < s.size();) {
    // A line break is left out of the ASCII shortcut because it has to reach the code that records
    // a paragraph.
    if (uint8_t(s[i]) < 0x80 && s[i] != '\n') {
      runes++;
      u++;
      i++;
      continue;
    }
    base::utf::Rune r = base::utf::DecodeRune(s, i);
    size_t step = size_t(r.size > 0 ? r.size : 1);
    runes++;
    u += runeWidth(r.r);
    i += step;
    if (r.r == '\n' && step == 1) {
      // Taken after the step, so a break belongs to the paragraph it ends: in "ab\n" paragraph 1
      // starts at rune 3.
      paras[k].rune = runes;
      paras[k].byte = int64_t(i);
      paras[k].units = u;
      k++;
    }
  }
  n = runes;
  units = u;
  version++;
}

// The records get no offsets here and stay at zero, so code that reads rune, byte or units from
// them must handle indexed first.
void buffer::setSnapshot(const TextSnapshot& snap) {
  s.clear();
  root = snap.Root();
  indexed = true;
  resetParas(size_t(snap.LineCount()));
  n = snap.Len();
  units = snap.UTF16Len();
  version++;
}

std::string buffer::string() const { return indexed ? TextSnapshot(root, 0).String() : s; }

int64_t buffer::start(int64_t i) const {
  if (i <= 0) return 0;
  if (i >= int64_t(paras.size())) return n;
  if (indexed) return rope::Prefix(root, rope::LineStart(root, i)).Runes;
  return paras[size_t(i)].rune;
}

std::pair<int64_t, int64_t> buffer::next(int64_t i) const {
  if (i + 1 >= int64_t(paras.size())) return {n, byteLen()};
  if (indexed) {
    int64_t b = rope::LineStart(root, i + 1);
    return {rope::Prefix(root, b).Runes, b};
  }
  const paragraph& p = paras[size_t(i + 1)];
  return {p.rune, p.byte};
}

// Plain mode takes the record before the first one starting after r; snapshot mode counts the
// breaks before r. Both put a break in the paragraph it ends: for "ab\n", 2 gives 0 and 3 gives 1.
int64_t buffer::para(int64_t r) const {
  r = std::clamp<int64_t>(r, 0, n);
  if (indexed) return rope::Prefix(root, rope::ByteOfRune(root, r)).Lines;
  auto it = std::upper_bound(paras.begin(), paras.end(), r,
                             [](int64_t v, const paragraph& p) { return v < p.rune; });
  return std::max<int64_t>(int64_t(it - paras.begin()) - 1, 0);
}

// True when each rune of the paragraph, its break included, takes one byte. Rune, byte and UTF-16
// distances are then equal, and callers add instead of decoding. Valid in plain mode only.
bool buffer::asciiPara(int64_t i) const {
  const paragraph& p = paras[size_t(i)];
  auto [r, b] = next(i);
  return b - p.byte == r - p.rune;
}

int64_t buffer::byteOf(int64_t r) const {
  r = std::clamp<int64_t>(r, 0, n);
  if (indexed) return rope::ByteOfRune(root, r);
  int64_t i = para(r);
  const paragraph& p = paras[size_t(i)];
  if (asciiPara(i)) return p.byte + (r - p.rune);
  size_t b = size_t(p.byte);
  // Decoding starts at the paragraph, not the text, so the cost is bounded by the paragraph's
  // length. In "ab\nçéx", rune 5 starts from byte 3 and passes two 2-byte letters to reach 7.
  for (int64_t k = p.rune; k < r && b < s.size(); k++) {
    int sz = base::utf::DecodeRune(s, b).size;
    b += size_t(sz > 0 ? sz : 1);
  }
  return int64_t(b);
}

int64_t buffer::utf16At(int64_t r) const {
  r = std::clamp<int64_t>(r, 0, n);
  if (indexed) return TextSnapshot(root, 0).UTF16Offset(r);
  int64_t i = para(r);
  const paragraph& p = paras[size_t(i)];
  if (asciiPara(i)) return p.units + (r - p.rune);
  int64_t b = byteOf(r);
  return p.units + countUnits(std::string_view(s).substr(size_t(p.byte), size_t(b - p.byte)));
}

int64_t buffer::runeAtUTF16(int64_t u) const {
  u = std::clamp<int64_t>(u, 0, units);
  if (indexed) return rope::RuneOfUnit(root, u);
  auto it = std::upper_bound(paras.begin(), paras.end(), u,
                             [](int64_t v, const paragraph& p) { return v < p.units; });
  int64_t i = std::max<int64_t>(int64_t(it - paras.begin()) - 1, 0);
  const paragraph& p = paras[size_t(i)];
  if (asciiPara(i)) return p.rune + (u - p.units);
  int64_t left = u - p.units, r = p.rune;
  for (size_t b = size_t(p.byte); b < s.size();) {
    base::utf::Rune d = base::utf::DecodeRune(s, b);
    int64_t w = runeWidth(d.r);
    // An offset between the two halves of a surrogate pair resolves to the rune's start, since one
    // remaining unit can't pay for a width of 2.
    if (w > left) break;
    left -= w;
    r++;
    b += size_t(d.size > 0 ? d.size : 1);
  }
  return r;
}

std::string buffer::slice(int64_t a, int64_t b) const {
  if (a > b) std::swap(a, b);
  if (indexed) return TextSnapshot(root, 0).Slice(a, b);
  int64_t x = byteOf(a), y = byteOf(b);
  return s.substr(size_t(x), size_t(y - x));
}

std::string buffer::text(int64_t i) const {
  i = std::clamp<int64_t>(i, 0, int64_t(paras.size()) - 1);
  int64_t a = start(i);
  // Leaves out the closing break. The last paragraph has none, so it runs to n.
  int64_t b = i + 1 < int64_t(paras.size()) ? next(i).first - 1 : n;
  return slice(a, b);
}

buffer::replaced buffer::replace(int64_t a, int64_t b, std::string_view t) {
  if (a > b) std::swap(a, b);
  a = std::clamp<int64_t>(a, 0, n);
  b = std::clamp<int64_t>(b, 0, n);
  replaced out;
  int64_t e = para(a), f = para(b);
  out.first = e;
  // Copied before the erase below, so the caller still gets the old layouts and heights.
  out.old.assign(paras.begin() + e, paras.begin() + f + 1);
  int64_t breaks = int64_t(std::count(t.begin(), t.end(), '\n'));
  out.count = breaks + 1;
  if (indexed) {
    root = rope::Replace(root, a, b, t);
    // A null root stands for empty text.
    n = root ? root->sum.Runes : 0;
    units = root ? root->sum.Units : 0;
    paras.erase(paras.begin() + e + 1, paras.begin() + f + 1);
    paras.insert(paras.begin() + e + 1, size_t(breaks), paragraph{});
    paras[size_t(e)].clearSlot();
    version++;
    return out;
  }
  // These offsets describe the old text and must be read before s and paras change.
  int64_t c = byteOf(a), d = byteOf(b);
  int64_t ua = utf16At(a), ub = utf16At(b);
  std::vector<paragraph> fresh;
  fresh.reserve(size_t(breaks));
  int64_t r = a, u = ua, runes = 0;
  for (size_t i = 0; i < t.size();) {
    if (uint8_t(t[i]) < 0x80 && t[i] != '\n') {
      r++;
      runes++;
      u++;
      i++;
      continue;
    }
    base::utf::Rune d8 = base::utf::DecodeRune(t, i);
    size_t step = size_t(d8.size > 0 ? d8.size : 1);
    r++;
    runes++;
    u += runeWidth(d8.r);
    i += step;
    if (d8.r == '\n' && step == 1) {
      paragraph p;
      p.rune = r;
      p.byte = c + int64_t(i);
      p.units = u;
      fresh.push_back(std::move(p));
    }
  }
  // Shifts for what follows the edit. Replacing the "w" of "one\ntwo\nthree" with "😀\n\né" gives 4
  // - 1 = 3 runes, 8 - 1 = 7 bytes and 5 - 1 = 4 units, so "three" moves from 8, 8, 8 to 11, 15,
  // 12.
  int64_t dr = runes - (b - a), db = int64_t(t.size()) - (d - c), du = countUnits(t) - (ub - ua);
  s.replace(size_t(c), size_t(d - c), t);
  n += dr;
  units += du;
  paras.erase(paras.begin() + e + 1, paras.begin() + f + 1);
  paras.insert(paras.begin() + e + 1, std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  // Paragraph e keeps its start but not its text, so its cached layout and height are dropped;
  // slots behind the edit survive.
  paras[size_t(e)].clearSlot();
  // Begins after the inserted records, whose offsets are already final.
  for (size_t k = size_t(e + 1 + breaks); k < paras.size(); k++) {
    paras[k].rune += dr;
    paras[k].byte += db;
    paras[k].units += du;
  }
  version++;
  return out;
}

std::pair<char32_t, int> buffer::decodeAt(int64_t i) const {
  if (indexed) return rope::Text(root).RuneAt(i);
  if (i < 0 || i >= int64_t(s.size())) return {0, 0};
  base::utf::Rune r = base::utf::DecodeRune(s, size_t(i));
  return {r.r, r.size > 0 ? r.size : 1};
}

std::pair<char32_t, int> buffer::decodeBefore(int64_t i) const {
  if (i <= 0) return {0, 0};
  // A UTF-8 rune has at most four bytes, so this tail holds the whole last rune even if the cut
  // splits an earlier one.
  int64_t from = std::max<int64_t>(i - 4, 0);
  std::string tail = indexed ? rope::Text(root).Slice(from, i) : s.substr(size_t(from), size_t(i - from));
  base::utf::Rune r = base::utf::DecodeLastRune(tail);
  return {r.r, r.size > 0 ? r.size : 1};
}

char32_t buffer::runeAt(int64_t r) const {
  if (r < 0 || r >= n) return 0;
  return decodeAt(byteOf(r)).first;
}

// Skips anything before the first word rune, then stops at the next boundary: in "hello world", 5
// passes the space and ends at 11. b moves along with r, so byteOf runs just once.
int64_t buffer::nextWord(int64_t r) const {
  r = std::clamp<int64_t>(r, 0, n);
  int64_t b = byteOf(r);
  bool seen = false;
  char32_t prev = 0;
  for (; r < n; r++) {
    auto [c, size] = decodeAt(b);
    if (seen && text::WordBoundary(prev, c)) return r;
    if (text::IsWordRune(c)) seen = true;
    prev = c;
    b += size;
  }
  return n;
}

int64_t buffer::prevWord(int64_t r) const {
  r = std::clamp<int64_t>(r, 0, n);
  int64_t b = byteOf(r);
  bool seen = false;
  char32_t after = 0;
  for (; r > 0; r--) {
    auto [c, size] = decodeBefore(b);
    // The arguments stay in text order, the earlier rune first, although the walk goes backwards.
    if (seen && text::WordBoundary(c, after)) return r;
    if (text::IsWordRune(c)) seen = true;
    after = c;
    b -= size;
  }
  return 0;
}

std::pair<int64_t, int64_t> buffer::wordAt(int64_t r) const {
  if (n == 0) return {0, 0};
  // The end of the text counts as its last rune, so 11 in "hello world" yields {6, 11}.
  r = std::clamp<int64_t>(r, 0, n - 1);
  int64_t b = byteOf(r);
  auto [here, size] = decodeAt(b);
  int64_t lo = r, lb = b;
  char32_t right = here;
  while (lo > 0) {
    auto [c, sz] = decodeBefore(lb);
    if (c == '\n' || text::WordBoundary(c, right)) break;
    lo--;
    lb -= sz;
    right = c;
  }
  if (here == '\n') return {r, r};
  int64_t hi = r + 1, hb = b + size;
  char32_t left = here;
  while (hi < n) {
    auto [c, sz] = decodeAt(hb);
    if (c == '\n' || text::WordBoundary(left, c)) break;
    hi++;
    hb += sz;
    left = c;
  }
  return {lo, hi};
}

// Boundaries are rune offsets from the paragraph's start and take in its break. The key is
// paragraph and version, not the buffer, so an instance should serve a single buffer. The returned
// reference is overwritten when another paragraph is asked for.
const std::vector<int>& graphemes::of(const buffer& buf, int64_t i) {
  if (valid && para == i && version == buf.version) return bounds;
  int64_t a = buf.start(i), e = buf.next(i).first;
  std::string t = buf.slice(a, e);
  runes.clear();
  for (size_t k = 0; k < t.size();) {
    base::utf::Rune r = base::utf::DecodeRune(t, k);
    runes.push_back(r.r);
    k += size_t(r.size > 0 ? r.size : 1);
  }
  b.Reset(runes);
  bounds = b.GraphemeOffsets();
  // Guarantees a closing boundary; an empty paragraph gets just 0.
  if (bounds.empty() || bounds.back() != int(runes.size())) bounds.push_back(int(runes.size()));
  para = i;
  version = buf.version;
  valid = true;
  return bounds;
}

int64_t graphemes::next(const buffer& buf, int64_t r) {
  if (r >= buf.n) return buf.n;
  r = std::max<int64_t>(r, 0);
  int64_t i = buf.para(r), start = buf.start(i);
  for (int k : of(buf, i))
    if (k > r - start) return start + k;
  return buf.next(i).first;
}

int64_t graphemes::prev(const buffer& buf, int64_t r) {
  if (r < 1) return 0;
  r = std::min(r, buf.n);
  int64_t i = buf.para(r);
  // A paragraph's start has no smaller boundary of its own, so without this step back prev would
  // return r itself. In "ab\ncd", 3 looks at paragraph 0 and gives 2.
  if (i > 0 && buf.start(i) == r) i--;
  int64_t start = buf.start(i);
  int64_t best = 0;
  for (int k : of(buf, i)) {
    if (k >= r - start) break;
    best = k;
  }
  return start + best;
}

void heights::reset(const std::vector<paragraph>& paras) {
  size_t len = paras.size() + 1;
  if (measured.capacity() > 4 * len) {
    std::vector<double>().swap(measured);
    std::vector<int32_t>().swap(unknown);
  }
  // Slot 0 stays unused: node k sums the k & -k paragraphs that end with paragraph k - 1.
  measured.assign(len, 0);
  unknown.assign(len, 0);
  for (size_t i = 0; i < paras.size(); i++) {
    if (paras[i].h > 0) {
      measured[i + 1] = paras[i].h;
    } else {
      unknown[i + 1] = 1;
    }
  }
  // Builds both trees in linear time by adding each node to its parent, for example 6 to 6 + 2 =
  // 8. Ascending order ensures a node is complete before it is passed on.
  for (size_t i = 1; i < len; i++) {
    size_t j = i + (i & (~i + 1));
    if (j < len) {
      measured[j] += measured[i];
      unknown[j] += unknown[i];
    }
  }
}

// Sums the first i paragraphs, and an i beyond the count gives the total height. est is applied
// only at query time, so changing it needs no rebuild.
double heights::top(int64_t i) const {
  double sum = 0;
  int64_t unk = 0;
  for (int64_t k = std::min(i, count()); k > 0; k -= k & -k) {
    sum += measured[size_t(k)];
    unk += unknown[size_t(k)];
  }
  return sum + est * double(unk);
}

// old must be the height the trees now hold, or the sums drift. Going from 0 to 50 adds 50 to
// measured and takes 1 from unknown; dropping it again reverses both.
void heights::update(int64_t i, float old, float h) {
  double dm = (h > 0 ? h : 0) - (old > 0 ? old : 0);
  int32_t du = (old > 0 ? 1 : 0) - (h > 0 ? 1 : 0);
  for (int64_t k = i + 1; k <= count(); k += k & -k) {
    measured[size_t(k)] += dm;
    unknown[size_t(k)] += du;
  }
}

std::pair<double, int64_t> heights::sums() const {
  double sum = 0;
  int64_t unk = 0;
  for (int64_t k = count(); k > 0; k -= k & -k) {
    sum += measured[size_t(k)];
    unk += unknown[size_t(k)];
  }
  return {sum, unk};
}

// Descends the tree by halving steps, taking a node while y lies at or past its end. With 7
// unmeasured paragraphs and est 20, y = 45 rejects 80, takes 40, rejects 60 and returns 2. A y on
// a border picks the paragraph starting there; a negative y gives 0.
int64_t heights::at(double y) const {
  int64_t c = count();
  if (c == 0) return 0;
  int64_t step = 1;
  while (step * 2 <= c) step *= 2;
  int64_t idx = 0;
  double run = 0;
  for (; step > 0; step /= 2) {
    int64_t k = idx + step;
    if (k > c) continue;
    double node = measured[size_t(k)] + est * double(unknown[size_t(k)]);
    if (y >= run + node) {
      idx = k;
      run += node;
    }
  }
  // Past the end of the content idx reaches c, which is no paragraph, so the last one is returned.
  return std::min(idx, c - 1);
}

}  // namespace ruvo::ui
