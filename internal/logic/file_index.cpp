/*
 * Ranks file paths and short texts against typed queries, and reads a chat draft for words that
 * call for suggestions. Paths are scored with integers by FileIndex, which splits large searches
 * over threads, keeps a bounded heap of hits per part and merges them. Its result also lists every
 * matching index, which the next, longer query can search instead of the whole index. Other texts
 * get floating-point scores, either directly through FuzzyScore or, for repeated use, through
 * FuzzyMatch on texts and queries prepared beforehand. In both schemes each term of the query must
 * match, and the term scores are added up.
 */
#include "internal/logic/file_index.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <sched.h>

#include "base/unicode.h"
#include "base/utf/utf.h"
#include "internal/logic/links.h"

namespace nadro::logic {

namespace {

// Up to this many candidates are searched on the calling thread alone; 16385 is the first count
// that asks for a second part.
constexpr size_t kPartSize = 16384;

// The processors this process may run on (its affinity mask), at least 1.
size_t UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

// Changes only A to Z and keeps the length, so the bytes of multi-byte characters pass through and
// offsets in the lowered text fit the original.
char LowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsLowerASCII(char32_t c) { return c >= 'a' && c <= 'z'; }
bool IsUpperASCII(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool IsDigitASCII(char32_t c) { return c >= '0' && c <= '9'; }
bool IsAlnumASCII(char32_t c) { return IsLowerASCII(c) || IsUpperASCII(c) || IsDigitASCII(c); }

int fileBonusAt(std::string_view path, size_t p) {
  if (p == 0) return 9;
  char prev = path[p - 1], cur = path[p];
  if (prev == '/') return 9;
  if (prev == ' ' || prev == '-' || prev == '.' || prev == '_') return 8;
  if (IsLowerASCII(static_cast<unsigned char>(prev)) && IsUpperASCII(static_cast<unsigned char>(cur)))
    return 7;
  if (!IsDigitASCII(static_cast<unsigned char>(prev)) && IsDigitASCII(static_cast<unsigned char>(cur)))
    return 7;
  return 0;
}

// Score of the shortest window ending where the forward scan completes term,
// searching from first; nullopt when term is not a subsequence.
std::optional<int> fileSpanScore(std::string_view lower, std::string_view path, size_t first,
                                 std::string_view term) {
  if (term.empty()) return 0;
  size_t tp = 0, end = 0;
  // The forward scan fixes the earliest end, then the backward scan from there moves the start as
  // late as it can. For "ab" in "axab" the forward scan takes bytes 0 and 3, and the backward scan
  // moves the start to 2, so no gap is charged.
  for (size_t p = first; p < lower.size(); ++p) {
    if (lower[p] == term[tp] && ++tp == term.size()) {
      end = p + 1;
      break;
    }
  }
  if (tp < term.size()) return std::nullopt;
  size_t start = end;
  size_t k = term.size();
  for (size_t p = end; p-- > first;) {
    if (lower[p] == term[k - 1]) {
      if (--k == 0) {
        start = p;
        break;
      }
    }
  }
  // Each matched byte gives 16 plus its bonus, and the term's first byte counts its bonus twice.
  // For "fi" in the name part of "src/file.cpp", f gives 16 + 9 + 9 = 34 and i gives 16 + 9 = 25,
  // together 59.
  int score = 0, consec = 0, carried = 0;
  bool gap = false;
  tp = 0;
  for (size_t p = start; p < end; ++p) {
    if (tp < term.size() && lower[p] == term[tp]) {
      int b = fileBonusAt(path, p);
      if (consec == 0) {
        carried = b;
      } else {
        // Within a run, later bytes inherit the bonus the run began with, and get at least 4. A
        // stronger separator bonus met inside the run takes over for the rest of it.
        if (b >= 8 && b > carried) carried = b;
        b = std::max({b, carried, 4});
      }
      score += 16 + b;
      if (tp == 0) score += b;
      ++consec;
      gap = false;
      ++tp;
    } else {
      // The first skipped byte of a gap costs 3 and each further one 1, so a gap of three costs 5.
      score += gap ? -1 : -3;
      consec = 0;
      carried = 0;
      gap = true;
    }
  }
  return score;
}

// Hit order: a comes before b.
bool HitBefore(int scoreA, size_t lenA, uint32_t idxA, int scoreB, size_t lenB, uint32_t idxB) {
  if (scoreA != scoreB) return scoreA > scoreB;
  if (lenA != lenB) return lenA < lenB;
  // Indexes are distinct, so there are no ties left, and the order of hits does not depend on how
  // a search was split into parts.
  return idxA < idxB;
}

struct RawHit {
  uint32_t index;
  int score;
  uint32_t len;
};

// The standard heap keeps its greatest element in front. With "comes before" used as less-than,
// that is the hit that sorts last, the one to give up first.
struct HeapBefore {
  bool operator()(const RawHit& a, const RawHit& b) const {
    return HitBefore(a.score, a.len, a.index, b.score, b.len, b.index);
  }
};

// A bounded heap whose root is the worst hit.
void Offer(std::vector<RawHit>& heap, size_t limit, const RawHit& h) {
  // The limit must be at least 1, because a full heap is asked for its front; Search returns early
  // for smaller limits.
  if (heap.size() < limit) {
    heap.push_back(h);
    std::push_heap(heap.begin(), heap.end(), HeapBefore{});
    return;
  }
  if (HeapBefore{}(h, heap.front())) {
    // pop_heap moves the worst hit to the back, where the new one overwrites it before being
    // sifted into place.
    std::pop_heap(heap.begin(), heap.end(), HeapBefore{});
    heap.back() = h;
    std::push_heap(heap.begin(), heap.end(), HeapBefore{});
  }
}

// The results of one slice of the candidates, written by a single thread and so without locks. The
// first list holds each match in candidate order, the second is a heap and not sorted.
struct Part {
  std::vector<uint32_t> all;
  std::vector<RawHit> top;
};

// Maps rune for rune, so position i means the same character in both strings; the word-start tests
// rely on that.
std::u32string LowerRunes(const std::u32string& s) {
  std::u32string out = s;
  for (auto& c : out) c = base::ToLower(c);
  return out;
}

std::vector<std::u32string> SplitSpaceRunes(const std::u32string& s) {
  std::vector<std::u32string> out;
  std::u32string cur;
  for (char32_t c : s) {
    if (base::IsSpace(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has no guaranteed content, so it is cleared before the next term is
      // collected.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// A word starts at an ASCII letter or digit that is first, follows something else, or is a capital
// after a small letter. Unlike in fileBonusAt, a digit after a letter starts nothing: "fooBar2
// baz" has starts at 0, 3 and 8.
bool fuzzyIsWordStart(const std::u32string& text, size_t i) {
  char32_t c = text[i];
  if (!IsAlnumASCII(c)) return false;
  if (i == 0) return true;
  char32_t p = text[i - 1];
  if (!IsAlnumASCII(p)) return true;
  return IsLowerASCII(p) && IsUpperASCII(c);
}

// The first word start from which the term can be covered by word-start
// pieces, or -1.
long fuzzyFragmentStart(const std::u32string& text, const std::u32string& lower,
                        const std::u32string& term) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i)
    if (fuzzyIsWordStart(text, i)) starts.push_back(i);
  if (starts.empty() || term.empty()) return -1;
  auto runAt = [&](size_t w, size_t tp) {
    size_t n = 0;
    while (w + n < lower.size() && tp + n < term.size() && lower[w + n] == term[tp + n]) ++n;
    return n;
  };
  // Remembers which term position and least start cannot lead to a cover; without it the same
  // tails would be tried again for each way of reaching them.
  std::set<std::pair<size_t, size_t>> failed;
  std::function<bool(size_t, size_t)> cover = [&](size_t tp, size_t minStart) -> bool {
    if (failed.count({tp, minStart})) return false;
    for (size_t w : starts) {
      if (w < minStart) continue;
      // Tries the longest piece first, then shorter ones, since a greedy piece may take letters
      // that a later word is needed for.
      for (size_t len = runAt(w, tp); len >= 1; --len) {
        if (tp + len == term.size()) return true;
        if (cover(tp + len, w + len)) return true;
      }
    }
    failed.insert({tp, minStart});
    return false;
  };
  // For "fiin" in "fuzzy file index", the start at 0 covers only "f" and then gets stuck; the
  // start at 6 covers "fi", and "index" supplies "in", so the result is 6.
  for (size_t w : starts) {
    for (size_t len = runAt(w, 0); len >= 1; --len) {
      if (len == term.size()) return static_cast<long>(w);
      if (cover(len, w + len)) return static_cast<long>(w);
    }
  }
  return -1;
}

std::optional<double> fuzzyTokenScore(const std::u32string& text, const std::u32string& lower,
                                      const std::u32string& term) {
  // Scores fall into three bands that position cannot cross: 99.1 to 100 for an occurrence at a
  // word boundary, 49.1 to 50 for word-start pieces, 9.1 to 10 for an occurrence inside a word.
  double best = -1;
  bool found = false;
  if (!term.empty() && term.size() <= lower.size()) {
    for (size_t b = 0; b + term.size() <= lower.size(); ++b) {
      if (lower.compare(b, term.size(), term) != 0) continue;
      bool boundary = b == 0 || !IsAlnumASCII(text[b - 1]) ||
                      (IsLowerASCII(text[b - 1]) && IsUpperASCII(text[b]));
      // Later positions cost a tenth each, up to nine. "file" at position 3 scores 99.7 in "my
      // file" but 9.7 in "profile".
      double pos = static_cast<double>(std::min<size_t>(b, 9)) / 10.0;
      double worth = boundary ? 100.0 - pos : 10.0 - pos;
      if (!found || worth > best) best = worth;
      found = true;
      // Only a match at position 0 reaches 100, so nothing further on can beat it.
      if (worth == 100.0) break;
    }
  }
  // An occurrence inside a word does not settle the matter yet, as a cover by word-start pieces
  // would score higher.
  if (found && best >= 50) return best;
  long s = fuzzyFragmentStart(text, lower, term);
  if (s >= 0) return 50.0 - static_cast<double>(std::min<long>(s, 9)) / 10.0;
  if (found) return best;
  return std::nullopt;
}

// The prepared scorer: fuzzyTokenScore's rules over strings of bytes (ASCII
// texts) or of code points, without allocating per call.
char32_t CodeOf(char c) { return static_cast<unsigned char>(c); }
char32_t CodeOf(char32_t c) { return c; }

template <class S>
bool preparedWordStart(S text, size_t i) {
  char32_t c = CodeOf(text[i]);
  if (!IsAlnumASCII(c)) return false;
  if (i == 0) return true;
  char32_t p = CodeOf(text[i - 1]);
  if (!IsAlnumASCII(p)) return true;
  return IsLowerASCII(p) && IsUpperASCII(c);
}

// Room reused from call to call on one thread.
struct FuzzyScratch {
  // Both vectors are refilled on use and keep their capacity, which is what saves the allocations.
  // Their contents mean nothing from one call to the next.
  std::vector<size_t> starts;
  std::vector<uint8_t> failed;  // (term position, least start) pairs known not to cover
};

// fuzzyFragmentStart: the first word start from which the term can be
// covered by word-start pieces, or -1.
template <class S>
long preparedFragmentStart(S text, S lower, S term, FuzzyScratch& sc) {
  sc.starts.clear();
  for (size_t i = 0; i < text.size(); ++i)
    if (preparedWordStart(text, i)) sc.starts.push_back(i);
  if (sc.starts.empty() || term.empty()) return -1;
  // A piece may end at the very end of the text, so the least start runs from 0 to the length
  // inclusive and a row needs one slot more. In a text of 10, term position 2 with least start 5
  // lands at 2 * 11 + 5 = 27.
  const size_t stride = lower.size() + 1;
  bool memo = false;
  auto runAt = [&](size_t w, size_t tp) {
    size_t n = 0;
    while (w + n < lower.size() && tp + n < term.size() && lower[w + n] == term[tp + n]) ++n;
    return n;
  };
  auto cover = [&](auto& self, size_t tp, size_t minStart) -> bool {
    // Cleared only when a term needs more than one piece, but then once per call, as marks left
    // from another text would rule out valid covers.
    if (!memo) {
      sc.failed.assign(term.size() * stride, 0);
      memo = true;
    }
    const size_t at = tp * stride + minStart;
    if (sc.failed[at]) return false;
    for (size_t w : sc.starts) {
      if (w < minStart) continue;
      for (size_t len = runAt(w, tp); len >= 1; --len) {
        if (tp + len == term.size()) return true;
        if (self(self, tp + len, w + len)) return true;
      }
    }
    sc.failed[at] = 1;
    return false;
  };
  for (size_t w : sc.starts) {
    for (size_t len = runAt(w, 0); len >= 1; --len) {
      if (len == term.size()) return static_cast<long>(w);
      if (cover(cover, len, w + len)) return static_cast<long>(w);
    }
  }
  return -1;
}

template <class S>
std::optional<double> preparedTokenScore(S text, S lower, S term, FuzzyScratch& sc) {
  // Both an occurrence and a cover by pieces keep the term's order: a term
  // that is not a subsequence of the text matches neither way.
  size_t at = 0;
  for (auto c : lower)
    if (at < term.size() && c == term[at]) ++at;
  if (at < term.size() || term.empty()) return std::nullopt;
  double best = -1;
  bool found = false;
  // Moves on by one, not by the term's length, so that overlapping occurrences are also
  // considered.
  for (size_t b = lower.find(term); b != S::npos; b = lower.find(term, b + 1)) {
    bool boundary = b == 0 || !IsAlnumASCII(CodeOf(text[b - 1])) ||
                    (IsLowerASCII(CodeOf(text[b - 1])) && IsUpperASCII(CodeOf(text[b])));
    double pos = static_cast<double>(std::min<size_t>(b, 9)) / 10.0;
    double worth = boundary ? 100.0 - pos : 10.0 - pos;
    if (!found || worth > best) best = worth;
    found = true;
    if (worth == 100.0) break;
  }
  if (found && best >= 50) return best;
  long s = preparedFragmentStart(text, lower, term, sc);
  if (s >= 0) return 50.0 - static_cast<double>(std::min<long>(s, 9)) / 10.0;
  if (found) return best;
  return std::nullopt;
}

bool IsASCII(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

// Stores the text and right after it its lowered form, in the byte store or the rune store, under
// one span. The offsets are 32 bits wide, which bounds how much one store can hold.
void FuzzyTexts::Add(std::string_view text) {
  Span sp;
  sp.ascii = IsASCII(text);
  if (sp.ascii) {
    sp.at = static_cast<uint32_t>(bytes_.size());
    sp.len = static_cast<uint32_t>(text.size());
    bytes_.resize(sp.at + 2 * text.size());
    char* out = bytes_.data() + sp.at;
    for (size_t i = 0; i < text.size(); ++i) {
      out[i] = text[i];
      out[text.size() + i] = LowerByte(text[i]);
    }
  } else {
    // The runes as base::utf::Runes decodes them, straight into the store
    // (no more runes than bytes), then their lower-case forms after them.
    sp.at = static_cast<uint32_t>(runes_.size());
    // Makes room for one rune per byte, the most there can be, and trims afterwards. "é1" has 3
    // bytes, so 6 slots are taken and, with 2 runes decoded, 4 are kept.
    runes_.resize(sp.at + 2 * text.size());
    char32_t* out = runes_.data() + sp.at;
    size_t n = 0;
    for (size_t i = 0; i < text.size();) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b < 0x80) {
        out[n++] = b;
        ++i;
        continue;
      }
      const base::utf::Rune r = base::utf::DecodeRune(text, i);
      out[n++] = r.r;
      i += size_t(r.size);
    }
    sp.len = static_cast<uint32_t>(n);
    runes_.resize(sp.at + 2 * n);
    // The pointer is taken anew after the resize. The lowered half begins right after the decoded
    // runes, not at the byte length.
    out = runes_.data() + sp.at;
    for (size_t i = 0; i < sp.len; ++i) {
      const char32_t c = out[i];
      // Most runes of a text with one wide rune are still ASCII.
      out[sp.len + i] = c < 0x80 ? char32_t(LowerByte(char(c))) : base::ToLower(c);
    }
  }
  spans_.push_back(sp);
}

FuzzyQuery::FuzzyQuery(std::string_view query)
    : terms_(SplitSpaceRunes(LowerRunes(base::utf::Runes(base::TrimSpace(query))))) {
  // Runs parallel to the terms: entry k is the byte form of term k, or empty when the term has a
  // non-ASCII rune. Terms themselves are not empty, so the marker is unambiguous.
  bytes_.reserve(terms_.size());
  for (const auto& t : terms_) {
    std::string b;
    for (char32_t c : t) {
      if (c >= 0x80) {
        b.clear();
        break;
      }
      b += static_cast<char>(c);
    }
    bytes_.push_back(std::move(b));
  }
}

// True when each earlier term begins some current term; a text that failed the earlier query then
// fails this one as well. "fo ba" narrows "fo b", while "ba" does not, because "fo" is gone. An
// empty earlier query is narrowed by anything.
bool FuzzyQuery::Narrows(const FuzzyQuery& prev) const {
  for (const auto& p : prev.terms_) {
    bool begins = false;
    for (const auto& t : terms_)
      if (t.starts_with(p)) {
        begins = true;
        break;
      }
    if (!begins) return false;
  }
  return true;
}

std::pair<bool, double> FuzzyMatch(const FuzzyTexts& texts, size_t from, size_t to, const FuzzyQuery& query) {
  // A query of nothing but spaces matches everything with score 0.
  if (query.terms_.empty()) return {true, 0};
  thread_local FuzzyScratch sc;
  to = std::min(to, texts.spans_.size());
  double total = 0;
  // Takes for each term its best score over the texts from "from" up to but not including "to".
  // Different terms may match different texts, but one term without a match rejects the whole
  // item.
  for (size_t k = 0; k < query.terms_.size(); ++k) {
    std::optional<double> best;
    for (size_t i = from; i < to; ++i) {
      const FuzzyTexts::Span& t = texts.spans_[i];
      std::optional<double> s;
      if (!t.ascii) {
        std::u32string_view all(texts.runes_);
        s = preparedTokenScore(all.substr(t.at, t.len), all.substr(t.at + t.len, t.len),
                               std::u32string_view(query.terms_[k]), sc);
      } else if (!query.bytes_[k].empty()) {
        // An ASCII text's lower-case form is ASCII: only an ASCII term can match it.
        std::string_view all(texts.bytes_);
        s = preparedTokenScore(all.substr(t.at, t.len), all.substr(t.at + t.len, t.len),
                               std::string_view(query.bytes_[k]), sc);
      }
      if (s && (!best || *s > *best)) best = s;
    }
    if (!best) return {false, 0};
    total += *best;
  }
  return {true, total};
}

// Joins the lowered paths into one string. "a/b.c" and "D" give "a/b.cd" with offsets 0, 5, 6 and
// name starts 2 and 0; the extra last offset lets path i always end at offset i + 1. The joined
// length must fit in 32 bits.
FileIndex NewFileIndex(std::vector<std::string> paths) {
  FileIndex ix;
  size_t total = 0;
  for (const auto& p : paths) total += p.size();
  ix.lower_.reserve(total);
  ix.offsets_.reserve(paths.size() + 1);
  ix.base_.reserve(paths.size());
  for (const auto& p : paths) {
    ix.offsets_.push_back(static_cast<uint32_t>(ix.lower_.size()));
    for (char c : p) ix.lower_ += LowerByte(c);
    size_t slash = p.rfind('/');
    ix.base_.push_back(slash == std::string::npos ? 0u : static_cast<uint32_t>(slash + 1));
  }
  ix.offsets_.push_back(static_cast<uint32_t>(ix.lower_.size()));
  // Moved last, since both loops above still read the paths.
  ix.paths_ = std::move(paths);
  return ix;
}

std::vector<std::string> fileTerms(std::string_view query) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < query.size();) {
    auto r = base::utf::DecodeRune(query, i);
    size_t n = static_cast<size_t>(r.size);
    // A broken byte decodes with size 1. It is kept as part of the term, so a path holding the
    // same raw byte can still be found.
    bool invalid = n == 1 && static_cast<unsigned char>(query[i]) >= 0x80;
    if (!invalid && base::IsSpace(r.r)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      // Lowers ASCII only, just as the index does; other letters therefore match only in the same
      // case.
      for (size_t k = 0; k < n; ++k) cur += LowerByte(query[i + k]);
    }
    i += n;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::optional<int> FileIndex::scorePath(uint32_t i, const std::vector<std::string>& terms) const {
  std::string_view lower(lower_.data() + offsets_[i], offsets_[i + 1] - offsets_[i]);
  std::string_view path = paths_[i];
  int total = 0;
  for (const auto& t : terms) {
    // The file name is tried first and earns 32 extra, so "fi" in "src/file.cpp" comes to 59 + 32
    // = 91. A term with a slash, like "src/fi", can match only in the second attempt, over the
    // whole path.
    if (auto s = fileSpanScore(lower, path, base_[i], t)) {
      total += *s + 32;
    } else if (auto w = fileSpanScore(lower, path, 0, t)) {
      total += *w;
    } else {
      return std::nullopt;
    }
  }
  return total;
}

FileQuery FileIndex::Search(std::string_view query, int limit, const FileQuery* prev) const {
  FileQuery q;
  q.Query = std::string(query);
  std::vector<std::string> terms = fileTerms(query);
  if (terms.empty() || limit <= 0) return q;
  const size_t L = static_cast<size_t>(limit);

  // Refinement: every path that matches the query also matched the previous
  // one, so only its matches need scoring.
  const std::vector<uint32_t>* cands = nullptr;
  // The earlier result must come from this same index, as its entries are positions in it. Its
  // full match list is used, not its limited hits, so a small limit loses nothing.
  if (prev && !prev->Query.empty() && query.substr(0, prev->Query.size()) == prev->Query &&
      !fileTerms(prev->Query).empty()) {
    cands = &prev->all;
  }
  const size_t c = cands ? cands->size() : paths_.size();
  size_t k = 1;
  if (c > kPartSize) {
    size_t procs = UsableProcessors();
    // Rounds up, then caps at the processors: 40000 candidates make at most 3 parts, however many
    // processors there are.
    k = std::min((c + kPartSize - 1) / kPartSize, procs);
  }
  std::vector<Part> parts(k);
  auto run = [&](size_t j) {
    // The slices meet without gap or overlap: 10 candidates in 3 parts give 0 to 3, 3 to 6 and 6
    // to 10.
    size_t from = c * j / k, to = c * (j + 1) / k;
    Part& part = parts[j];
    part.all.reserve(to - from);
    part.top.reserve(std::min(L, to - from));
    for (size_t pos = from; pos < to; ++pos) {
      uint32_t idx = cands ? (*cands)[pos] : static_cast<uint32_t>(pos);
      // Skips positions beyond this index, which a previous result from a longer path list could
      // contain.
      if (idx >= paths_.size()) continue;
      if (auto s = scorePath(idx, terms)) {
        part.all.push_back(idx);
        Offer(part.top, L, RawHit{idx, *s, offsets_[idx + 1] - offsets_[idx]});
      }
    }
  };
  {
    // Parts 1.. on workers, part 0 on the calling thread; joined here.
    std::vector<std::jthread> workers;
    workers.reserve(k - 1);
    for (size_t j = 1; j < k; ++j) workers.emplace_back(run, j);
    run(0);
  }
  size_t total = 0;
  for (const auto& part : parts) total += part.all.size();
  q.all.reserve(total);
  std::vector<RawHit> final;
  for (auto& part : parts) {
    // Appending in part order keeps the matches in candidate order. For the hits, a part's own
    // best L are enough, since a hit among the overall best L is also among the best L of its
    // part.
    q.all.insert(q.all.end(), part.all.begin(), part.all.end());
    for (const auto& h : part.top) Offer(final, L, h);
  }
  q.Hits.resize(final.size());
  // The heap gives up its worst hit first, so the result is filled from the back and ends with the
  // best hit at 0.
  for (size_t n = final.size(); n > 0; --n) {
    std::pop_heap(final.begin(), final.end(), HeapBefore{});
    const RawHit& h = final.back();
    q.Hits[n - 1] = FileHit{static_cast<int>(h.index), paths_[h.index], h.score};
    final.pop_back();
  }
  return q;
}

std::pair<bool, double> FuzzyScore(const std::vector<std::string>& texts, std::string_view query) {
  std::vector<std::u32string> terms =
      SplitSpaceRunes(LowerRunes(base::utf::Runes(base::TrimSpace(query))));
  if (terms.empty()) return {true, 0};
  std::vector<std::pair<std::u32string, std::u32string>> items;
  for (const auto& t : texts) {
    // An empty text cannot match a term, so it is dropped before the loop over the terms.
    if (t.empty()) continue;
    std::u32string r = base::utf::Runes(t);
    items.emplace_back(r, LowerRunes(r));
  }
  double total = 0;
  for (const auto& term : terms) {
    std::optional<double> best;
    for (const auto& [text, lower] : items) {
      auto s = fuzzyTokenScore(text, lower, term);
      if (s && (!best || *s > *best)) best = s;
    }
    if (!best) return {false, 0};
    total += *best;
  }
  return {true, total};
}

// Looks only at the word that ends at the caret, which is a byte offset. "see @src/ma" with the
// caret at 11 gives kind "files", query "src/ma", start 4 and end 11. With no character between
// the last space and the caret there is no trigger.
std::optional<SuggestTrigger> ParseSuggestTrigger(std::string_view draft, int caret) {
  if (caret <= 0 || static_cast<size_t>(caret) > draft.size()) return std::nullopt;
  size_t c = static_cast<size_t>(caret);
  size_t start = c;
  while (start > 0) {
    auto r = base::utf::DecodeLastRune(draft.substr(0, start));
    // A broken byte counts as part of the word and is stepped over singly, so the walk always
    // moves on.
    bool invalid = r.size == 1 && static_cast<unsigned char>(draft[start - 1]) >= 0x80;
    if (!invalid && base::IsSpace(r.r)) break;
    start -= static_cast<size_t>(r.size);
  }
  if (start == c) return std::nullopt;
  std::string_view word = draft.substr(start, c - start);
  SuggestTrigger t;
  switch (word[0]) {
    case '$': t.Kind = "skills"; break;
    case '@': t.Kind = "files"; break;
    case '/':
      // A command must open the draft and hold no second slash, which keeps paths like "/usr/bin"
      // from asking for commands. The other two signs work at the start of any word.
      if (start != 0 || word.find('/', 1) != std::string_view::npos) return std::nullopt;
      t.Kind = "commands";
      break;
    default: return std::nullopt;
  }
  t.Prefix = std::string(1, word[0]);
  t.Query = std::string(word.substr(1));
  t.Start = static_cast<int>(start);
  t.End = caret;
  return t;
}

std::optional<ChatCommand> DraftCommand(std::string_view draft, const std::vector<ChatCommand>& commands) {
  // Compiled on the first call and kept for the life of the process.
  static const RE2& re = detail::MustCompile(*new RE2(R"(^/(\S+))"));
  // Trimmed first, so leading spaces do not hide a command here. "/fix now" yields the name "fix",
  // which must equal a listed name exactly, case included.
  std::string_view d = base::TrimSpace(draft);
  std::string name;
  if (!RE2::PartialMatch(re2::StringPiece(d.data(), d.size()), re, &name) || commands.empty())
    return std::nullopt;
  for (const auto& c : commands)
    if (c.Name == name) return c;
  return std::nullopt;
}

std::vector<hook::gatewayapi::ComposerSuggestion> FilterSuggestions(
    const std::vector<hook::gatewayapi::ComposerSuggestion>& list, std::string_view query) {
  if (query.empty()) return list;
  std::string q = base::ToLower(query);
  // Two lists keep the given order within each group: names that begin with the query, then those
  // that hold it elsewhere or in the path. For "in", a list of "main" and "index" comes back as
  // "index", "main".
  std::vector<hook::gatewayapi::ComposerSuggestion> first, second;
  for (const auto& s : list) {
    std::string name = base::ToLower(s.Name);
    if (name.substr(0, q.size()) == q)
      first.push_back(s);
    else if (name.find(q) != std::string::npos || base::ToLower(s.Path).find(q) != std::string::npos)
      second.push_back(s);
  }
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace nadro::logic
