// Inline structure: text, code spans, emphasis by the delimiter stack, links
// and images by the bracket stack, autolinks, raw HTML, bare links; and the
// extension parsers by trigger byte.
#include <algorithm>
#include <cstring>

#include "internal/markdown/autolink.h"
#include "internal/markdown/parsing.h"
#include "internal/markdown/text.h"

namespace nadro::markdown {

namespace {

bool isSpaceOrTab(int c) { return c == ' ' || c == '\t'; }
bool isWS(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isAlnum(int c) { return isAlpha(c) || isDigit(c); }

constexpr size_t kMaxLabel = 999;
constexpr int kMaxParens = 32;

}  // namespace

// An open or closing HTML tag at the start of s; len is its length.
bool MatchHTMLTag(std::string_view s, size_t& len) {
  size_t n = s.size(), i = 0;
  if (n < 3 || s[0] != '<') return false;
  i = 1;
  bool closing = false;
  if (s[i] == '/') {
    closing = true;
    i++;
  }
  if (i >= n || !isAlpha(static_cast<unsigned char>(s[i]))) return false;
  while (i < n && (isAlnum(static_cast<unsigned char>(s[i])) || s[i] == '-')) i++;
  if (closing) {
    while (i < n && isWS(static_cast<unsigned char>(s[i]))) i++;
    if (i < n && s[i] == '>') {
      len = i + 1;
      return true;
    }
    return false;
  }
  for (;;) {
    size_t ws = i;
    while (i < n && isWS(static_cast<unsigned char>(s[i]))) i++;
    if (i >= n) return false;
    if (s[i] == '>') {
      len = i + 1;
      return true;
    }
    if (s[i] == '/') {
      if (i + 1 < n && s[i + 1] == '>') {
        len = i + 2;
        return true;
      }
      return false;
    }
    if (i == ws) return false;  // attributes need white space before them
    int c = static_cast<unsigned char>(s[i]);
    if (!(isAlpha(c) || c == '_' || c == ':')) return false;
    i++;
    while (i < n && (isAlnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '.' || s[i] == ':' || s[i] == '-')) i++;
    size_t save = i;
    while (i < n && isWS(static_cast<unsigned char>(s[i]))) i++;
    if (i < n && s[i] == '=') {
      i++;
      while (i < n && isWS(static_cast<unsigned char>(s[i]))) i++;
      if (i >= n) return false;
      if (s[i] == '"' || s[i] == '\'') {
        char q = s[i];
        size_t e = s.find(q, i + 1);
        if (e == std::string_view::npos) return false;
        i = e + 1;
      } else {
        size_t st = i;
        while (i < n && !isWS(static_cast<unsigned char>(s[i])) && s[i] != '"' && s[i] != '\'' && s[i] != '=' &&
               s[i] != '<' && s[i] != '>' && s[i] != '`')
          i++;
        if (i == st) return false;
      }
    } else {
      i = save;
    }
  }
}

InlineParsing::InlineParsing(const Parser& cfg, Arena& arena, Context& ctx, std::string_view src, const RefMap& refs,
                             InlineSink* sink)
    : cfg_(cfg), arena_(arena), ctx_(ctx), src_(src), refs_(refs), sink_(sink), ic_(*this) {}

// ---- InlineContext ----

std::string_view InlineContext::Text() const { return p_.text(); }
int InlineContext::Pos() const { return p_.pos(); }
void InlineContext::SetPos(int p) { p_.setPos(p); }
Context& InlineContext::context() { return p_.context(); }
Arena& InlineContext::arena() { return p_.arena(); }
Node* InlineContext::MakeText(int from, int to) {
  return p_.makeText(static_cast<size_t>(from), static_cast<size_t>(to));
}
int InlineContext::FindRun(char c, int from, int n) {
  return p_.findRun(c, static_cast<size_t>(from), static_cast<size_t>(n));
}

// ---- helpers ----

size_t InlineParsing::lineOf(size_t bufPos) const {
  auto it = std::upper_bound(lineBuf_.begin(), lineBuf_.end(), bufPos);
  return static_cast<size_t>(it - lineBuf_.begin()) - 1;
}

uint32_t InlineParsing::sourceAt(size_t bufPos) const {
  size_t li = lineOf(bufPos);
  return lineSrc_[li] + static_cast<uint32_t>(bufPos - lineBuf_[li]);
}

Node* InlineParsing::makeText(size_t from, size_t to) {
  Node* t = arena_.New(kind::Text);
  if (to > from) {
    t->Seg.Start = sourceAt(from);
    t->Seg.Stop = t->Seg.Start + static_cast<uint32_t>(to - from);
  } else {
    uint32_t s = from < buf_.size() || buf_.empty() ? (buf_.empty() ? lineSrc_[0] : sourceAt(std::min(from, buf_.size() - 1))) : sourceAt(buf_.size() - 1) + 1;
    t->Seg.Start = t->Seg.Stop = s;
  }
  return t;
}

int InlineParsing::findRun(char c, size_t from, size_t n) {
  RunMemo& m = runs_[c == '`' ? 0 : 1];
  if (!m.built) {
    // One pass records every maximal run by length; later look-ups search
    // those lists and never rescan the text.
    m.built = true;
    m.lastAt.clear();
    for (size_t i = 0; i < buf_.size();) {
      if (buf_[i] != c) {
        i++;
        continue;
      }
      size_t st = i;
      while (i < buf_.size() && buf_[i] == c) i++;
      size_t len = i - st;
      if (m.byLen.size() <= len) m.byLen.resize(len + 1);
      m.byLen[len].push_back(st);
    }
  }
  if (n >= m.byLen.size()) return -1;
  const auto& v = m.byLen[n];
  auto it = std::lower_bound(v.begin(), v.end(), from);
  return it == v.end() ? -1 : static_cast<int>(*it);
}

void InlineParsing::append(Node* n) {
  block_->AppendChild(n);
  appended_++;
}

void InlineParsing::flushText(size_t upTo) {
  if (upTo > textStart_) append(makeText(textStart_, upTo));
  textStart_ = std::max(textStart_, upTo);
}

// ---- the main loop ----

void InlineParsing::reset(Node* block) {
  block_ = block;
  pos_ = 0;
  textStart_ = 0;
  delims_.clear();
  lastDelim_ = -1;
  outerDone_ = 0;
  for (int& b : outerBottom_) b = -1;
  brackets_.clear();
  lastBracket_ = -1;
  bracketSeq_ = 0;
  linkFloor_ = 0;
  for (auto& m : runs_) {
    m.built = false;
    m.byLen.clear();
  }
  for (auto& f : htmlFail_) f = SIZE_MAX;
  closersFound_ = false;
}

void InlineParsing::Parse(Node* block, const Segment* lines, size_t n, size_t skip) {
  buf_.clear();
  lineBuf_.clear();
  lineSrc_.clear();
  for (size_t i = 0; i < n; i++) {
    size_t st = lines[i].Start + (i == 0 ? skip : 0);
    if (st > lines[i].Stop) st = lines[i].Stop;
    if (i) buf_ += '\n';
    lineBuf_.push_back(buf_.size());
    lineSrc_.push_back(static_cast<uint32_t>(st));
    buf_.append(src_.substr(st, lines[i].Stop - st));
  }
  if (lineBuf_.empty()) {
    lineBuf_.push_back(0);
    lineSrc_.push_back(0);
  }
  while (!buf_.empty() && isSpaceOrTab(buf_.back())) buf_.pop_back();
  reset(block);
  if (!special_) {
    special_ = std::make_unique<bool[]>(256);
    for (int c = 0; c < 256; c++) special_[c] = !cfg_.inlineParsers(static_cast<unsigned char>(c)).empty();
    special_['\n'] = special_['\\'] = true;
  }
  // A long text gives its nodes away as they become final. E-mail
  // addresses are found in the finished text, so a text that may hold one
  // keeps its nodes.
  giving_ = sink_ && buf_.size() >= Parser::LongInline &&
            !(cfg_.extensions().Autolink && buf_.find('@') != std::string::npos);
  appended_ = 0;
  const bool* sp = special_.get();
  while (pos_ < buf_.size()) {
    unsigned char c = static_cast<unsigned char>(buf_[pos_]);
    if (!sp[c]) {
      pos_++;
      while (pos_ < buf_.size() && !sp[static_cast<unsigned char>(buf_[pos_])]) pos_++;
      continue;
    }
    if (c == '\n') {
      handleNewline();
    } else if (c == '\\') {
      handleBackslash();
    } else if (!tryParsers(c)) {
      pos_++;
    }
    // With no delimiter and no bracket open, nothing made so far can change
    // any more: no emphasis or link can take it in.
    if (giving_ && appended_ >= 4096 && lastDelim_ < 0 && lastBracket_ < 0) giveFinal();
  }
  flushText(buf_.size());
  matchOuter();
  while (lastDelim_ >= 0) removeDelim(lastDelim_);
  if (cfg_.extensions().Autolink && buf_.find('@') != std::string::npos) linkEmails(block);
  block_ = nullptr;
  // A long text's scratch goes with it: its reader may map it while the
  // parse goes on, and the buffers would otherwise stay as large as the
  // longest text until the parse ends.
  if (buf_.size() >= Parser::LongInline) {
    buf_.clear();
    buf_.shrink_to_fit();
    std::vector<size_t>().swap(lineBuf_);
    std::vector<uint32_t>().swap(lineSrc_);
    std::deque<Delim>().swap(delims_);
    std::vector<Bracket>().swap(brackets_);
    for (auto& m : runs_) m = RunMemo();
    emailText_.clear();
    emailText_.shrink_to_fit();
    std::vector<uint32_t>().swap(emailFrom_);
    std::vector<size_t>().swap(emailEnds_);
  }
}

void InlineParsing::giveFinal() {
  appended_ = 0;
  Node* from = block_->First;
  if (from && from->Kind == kind::TaskCheckbox) from = from->Next;
  if (!from) return;
  Node* keep = sink_->Take(block_, from, src_);
  while (from && from != keep) {
    Node* nx = from->Next;
    from->Unlink();
    arena_.RecycleTree(from);
    from = nx;
  }
}

bool InlineParsing::tryParsers(unsigned char c) {
  for (InlineParser* p : cfg_.inlineParsers(c)) {
    size_t save = pos_;
    Node* n = p->Parse(ic_);
    if (!n) {
      pos_ = save;
      continue;
    }
    if (n == &consumed_) return true;  // taken as plain text
    if (!n->Parent) {
      flushText(save);
      append(n);
    }
    textStart_ = std::max(textStart_, pos_);
    return true;
  }
  return false;
}

void InlineParsing::handleNewline() {
  size_t nl = pos_;
  size_t e = nl;
  while (e > textStart_ && buf_[e - 1] == ' ') e--;
  bool hard = nl - e >= 2;
  Node* t = makeText(textStart_, e);
  t->Break = hard ? LineBreak::Hard : LineBreak::Soft;
  append(t);
  pos_ = nl + 1;
  while (pos_ < buf_.size() && buf_[pos_] == ' ') pos_++;
  textStart_ = pos_;
}

void InlineParsing::handleBackslash() {
  if (pos_ + 1 < buf_.size()) {
    unsigned char nc = static_cast<unsigned char>(buf_[pos_ + 1]);
    if (nc == '\n') {
      Node* t = makeText(textStart_, pos_);
      t->Break = LineBreak::Hard;
      append(t);
      pos_ += 2;
      while (pos_ < buf_.size() && buf_[pos_] == ' ') pos_++;
      textStart_ = pos_;
      return;
    }
    if (IsEscapable(nc)) {
      pos_ += 2;
      return;
    }
  }
  pos_++;
}

// ---- code spans ----

bool InlineParsing::parseCodeSpan() {
  size_t st = pos_;
  size_t n = 0;
  while (pos_ < buf_.size() && buf_[pos_] == '`') {
    pos_++;
    n++;
  }
  int close = findRun('`', pos_, n);
  if (close < 0) return false;  // the ticks stay text (the caller skips them)
  std::string lit = buf_.substr(pos_, static_cast<size_t>(close) - pos_);
  for (char& ch : lit)
    if (ch == '\n') ch = ' ';
  if (block_->Kind == kind::TableCell) {
    // In a table cell "\\|" stands for the pipe, also in code.
    std::string un;
    for (size_t k = 0; k < lit.size(); k++)
      if (!(lit[k] == '\\' && k + 1 < lit.size() && lit[k + 1] == '|')) un += lit[k];
    lit = std::move(un);
  }
  if (lit.size() >= 2 && lit.front() == ' ' && lit.back() == ' ' &&
      lit.find_first_not_of(' ') != std::string::npos)
    lit = lit.substr(1, lit.size() - 2);
  flushText(st);
  Node* code = arena_.New(kind::CodeSpan);
  code->SetLiteral(arena_.Copy(lit));  // the code, with no child nodes
  append(code);
  pos_ = static_cast<size_t>(close) + n;
  textStart_ = pos_;
  return true;
}

// ---- emphasis ----

bool InlineParsing::scanDelims(char cc, int& num, bool& canOpen, bool& canClose) {
  size_t st = pos_;
  size_t e = st;
  while (e < buf_.size() && buf_[e] == cc) e++;
  num = static_cast<int>(e - st);
  if (num == 0) return false;
  char32_t before = RuneBefore(buf_, st);
  char32_t after = RuneAt(buf_, e);
  bool afterWS = IsUnicodeWhitespace(after), afterP = IsUnicodePunctuation(after);
  bool beforeWS = IsUnicodeWhitespace(before), beforeP = IsUnicodePunctuation(before);
  bool left = !afterWS && (!afterP || beforeWS || beforeP);
  bool right = !beforeWS && (!beforeP || afterWS || afterP);
  if (cc == '_') {
    canOpen = left && (!right || beforeP);
    canClose = right && (!left || afterP);
  } else {
    canOpen = left;
    canClose = right;
  }
  if (cc == '~' && num > 2) canOpen = canClose = false;
  return true;
}

// Where the last run of each delimiter character that could close starts
// (SIZE_MAX: none), over-counting rather than missing: every run, also in
// code, escaped, or entered in its middle (after an escape, whose byte before
// is then the delimiter itself).
void InlineParsing::findClosers() {
  closersFound_ = true;
  for (size_t& c : lastCloser_) c = SIZE_MAX;
  const char* b = buf_.data();
  size_t n = buf_.size();
  for (size_t i = 0; i < n;) {
    char c = b[i];
    int slot = c == '*' ? 0 : c == '_' ? 1 : c == '~' ? 2 : -1;
    if (slot < 0) {
      i++;
      continue;
    }
    size_t e = i + 1;
    while (e < n && b[e] == c) e++;
    char32_t before = RuneBefore(buf_, i), after = RuneAt(buf_, e);
    bool afterWS = IsUnicodeWhitespace(after), afterP = IsUnicodePunctuation(after);
    bool right = !IsUnicodeWhitespace(before) && (!IsUnicodePunctuation(before) || afterWS || afterP);
    bool inner = e - i >= 2 && (afterWS || afterP);
    if (right || inner) lastCloser_[slot] = i;
    i = e;
  }
}

bool InlineParsing::closerAfter(char cc, size_t from) {
  if (!closersFound_) findClosers();
  size_t at = lastCloser_[cc == '*' ? 0 : cc == '_' ? 1 : 2];
  return at != SIZE_MAX && at >= from;
}

bool InlineParsing::parseDelims() {
  char cc = buf_[pos_];
  int num;
  bool canOpen, canClose;
  if (!scanDelims(cc, num, canOpen, canClose)) return false;
  // A run that can only open, with no run after it that could close it, is
  // text for good: it stays in the text around it, without a node or a
  // record (the caller steps over it).
  if (!canClose && (!canOpen || !closerAfter(cc, pos_ + static_cast<size_t>(num)))) return false;
  size_t st = pos_;
  // A run that can only open takes the plain text before it into its node
  // (an opener gives up delimiters from its end): a paragraph of openers
  // that never close makes one node per run, not two.
  bool absorb = canOpen && !canClose && textStart_ < st;
  if (!absorb) flushText(st);
  pos_ += static_cast<size_t>(num);
  Node* t = makeText(absorb ? textStart_ : st, pos_);
  append(t);
  textStart_ = pos_;
  Delim d{t, num, lastDelim_, -1, static_cast<uint8_t>(num % 3), cc, canOpen, canClose};
  delims_.push_back(d);
  int idx = static_cast<int>(delims_.size()) - 1;
  if (lastDelim_ >= 0) delims_[static_cast<size_t>(lastDelim_)].next = idx;
  lastDelim_ = idx;
  if (canClose && lastBracket_ < 0) matchOuter();
  return true;
}

void InlineParsing::removeDelim(int d) {
  Delim& x = delims_[static_cast<size_t>(d)];
  if (x.prev >= 0) delims_[static_cast<size_t>(x.prev)].next = x.next;
  if (x.next >= 0) delims_[static_cast<size_t>(x.next)].prev = x.prev;
  else lastDelim_ = x.prev;
}

void InlineParsing::processEmphasis(int stackBottom) {
  // openers_bottom by closer: '*' and '_' by (can open, length mod 3), '~'
  // by length.
  int bottom[16];
  for (int& b : bottom) b = stackBottom;
  int closer = lastDelim_;
  while (closer >= 0 && delims_[static_cast<size_t>(closer)].prev != stackBottom)
    closer = delims_[static_cast<size_t>(closer)].prev;
  matchClosers(closer, stackBottom, bottom);
  while (lastDelim_ >= 0 && lastDelim_ != stackBottom) removeDelim(lastDelim_);
}

// The paragraph's own pass over its closers, from the first delimiter it
// has not visited on. A closer's match depends only on the delimiters before
// it, so while no bracket is open (whose link would keep its delimiters to
// itself) the pass runs as closers come: matched delimiter runs are gone at
// once, and with them their records and the closers' nodes.
void InlineParsing::matchOuter() {
  int first = -1;
  for (int d = lastDelim_; d >= 0 && static_cast<size_t>(d) >= outerDone_; d = delims_[static_cast<size_t>(d)].prev)
    first = d;
  matchClosers(first, -1, outerBottom_);
  outerDone_ = delims_.size();
  if (lastDelim_ < 0) {
    // No delimiter left: the records and the bottoms that name them go.
    delims_.clear();
    outerDone_ = 0;
    for (int& b : outerBottom_) b = -1;
  }
}

void InlineParsing::matchClosers(int closer, int stackBottom, int* bottom) {
  while (closer >= 0) {
    Delim& c = delims_[static_cast<size_t>(closer)];
    if (!c.canClose) {
      closer = c.next;
      continue;
    }
    int bi;
    if (c.cc == '_') bi = (c.canOpen ? 3 : 0) + c.orig3;
    else if (c.cc == '*') bi = 6 + (c.canOpen ? 3 : 0) + c.orig3;
    else bi = 12 + (c.orig3 == 1 ? 0 : 1);
    int opener = c.prev;
    bool found = false;
    while (opener >= 0 && opener != stackBottom && opener != bottom[bi]) {
      Delim& o = delims_[static_cast<size_t>(opener)];
      if (c.cc == '~') {
        if (o.cc == '~' && o.canOpen && o.orig3 == c.orig3) {
          found = true;
          break;
        }
      } else {
        bool odd = (c.canOpen || o.canClose) && c.orig3 != 0 && (o.orig3 + c.orig3) % 3 == 0;
        if (o.cc == c.cc && o.canOpen && !odd) {
          found = true;
          break;
        }
      }
      opener = o.prev;
    }
    int oldCloser = closer;
    if (found) {
      Delim& o = delims_[static_cast<size_t>(opener)];
      int use = c.cc == '~' ? c.num : (c.num >= 2 && o.num >= 2 ? 2 : 1);
      // Strong emphasis matches this same pair again while both runs keep two
      // delimiters, each level wrapping the last: all those levels at once.
      int nest = use == 2 && c.cc != '~' ? std::min(o.num, c.num) / 2 : 1;
      Node* oi = o.node;
      Node* ci = c.node;
      o.num -= use * nest;
      c.num -= use * nest;
      oi->Seg.Stop -= static_cast<uint32_t>(use * nest);
      ci->Seg.Start += static_cast<uint32_t>(use * nest);
      // An opener's node left empty becomes the new node itself, so a long
      // series of emphases allocates no node beyond those the text made.
      Node* em;
      if (o.num == 0 && oi->Seg.Start == oi->Seg.Stop) {
        em = oi;
        em->Seg = {};
        em->Break = LineBreak::None;
      } else {
        em = arena_.New(kind::Emphasis);
        oi->InsertAfter(em);
      }
      em->Kind = c.cc == '~' ? kind::Strikethrough : kind::Emphasis;
      em->Level = static_cast<int16_t>(use);
      em->Nest = static_cast<uint32_t>(nest);
      Node* tmp = em->Next;
      while (tmp && tmp != ci) {
        Node* nx = tmp->Next;
        em->AppendChild(tmp);
        tmp = nx;
      }
      // Delimiters between opener and closer are gone.
      o.next = closer;
      c.prev = opener;
      if (o.num == 0) removeDelim(opener);
      if (c.num == 0) {
        ci->Unlink();
        arena_.Recycle(ci);
        int nx = c.next;
        removeDelim(closer);
        closer = nx;
      }
    } else {
      closer = c.next;
      bottom[bi] = delims_[static_cast<size_t>(oldCloser)].prev;
      if (!delims_[static_cast<size_t>(oldCloser)].canOpen) removeDelim(oldCloser);
    }
  }
}

// ---- links ----

bool InlineParsing::spnl() {
  while (pos_ < buf_.size() && isSpaceOrTab(buf_[pos_])) pos_++;
  if (pos_ < buf_.size() && buf_[pos_] == '\n') {
    pos_++;
    while (pos_ < buf_.size() && isSpaceOrTab(buf_[pos_])) pos_++;
  }
  return true;
}

bool InlineParsing::parseDestination(std::string_view& dest) {
  size_t n = buf_.size();
  if (pos_ < n && buf_[pos_] == '<') {
    size_t i = pos_ + 1;
    while (i < n) {
      char c = buf_[i];
      if (c == '\\' && i + 1 < n && IsEscapable(static_cast<unsigned char>(buf_[i + 1]))) {
        i += 2;
        continue;
      }
      if (c == '\n' || c == '<') return false;
      if (c == '>') {
        dest = arena_.Copy(Unescape(std::string_view(buf_).substr(pos_ + 1, i - pos_ - 1)));
        pos_ = i + 1;
        return true;
      }
      i++;
    }
    return false;
  }
  size_t st = pos_, i = pos_;
  int parens = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(buf_[i]);
    if (c == '\\' && i + 1 < n && IsEscapable(static_cast<unsigned char>(buf_[i + 1]))) {
      i += 2;
    } else if (c == '(') {
      if (++parens > kMaxParens) return false;
      i++;
    } else if (c == ')') {
      if (parens < 1) break;
      parens--;
      i++;
    } else if (c <= 0x20 || c == 0x7F) {
      break;
    } else {
      i++;
    }
  }
  if (i == st && !(i < n && buf_[i] == ')')) return false;
  if (parens != 0) return false;
  dest = arena_.Copy(Unescape(std::string_view(buf_).substr(st, i - st)));
  pos_ = i;
  return true;
}

bool InlineParsing::parseTitle(std::string_view& title) {
  size_t n = buf_.size();
  if (pos_ >= n) return false;
  char open = buf_[pos_];
  char close;
  if (open == '"' || open == '\'') close = open;
  else if (open == '(') close = ')';
  else return false;
  size_t i = pos_ + 1;
  while (i < n) {
    char c = buf_[i];
    if (c == '\\' && i + 1 < n) {
      i += 2;
      continue;
    }
    if (c == close) {
      title = arena_.Copy(Unescape(std::string_view(buf_).substr(pos_ + 1, i - pos_ - 1)));
      pos_ = i + 1;
      return true;
    }
    if (open == '(' && c == '(') return false;
    i++;
  }
  return false;
}

size_t InlineParsing::parseLabel(size_t at) {
  size_t n = buf_.size();
  if (at >= n || buf_[at] != '[') return 0;
  size_t i = at + 1, chars = 0;
  while (i < n && chars <= kMaxLabel) {
    char c = buf_[i];
    if (c == ']') return i + 1 - at;
    if (c == '[') return 0;
    if (c == '\\' && i + 1 < n && buf_[i + 1] != '\n') {
      i += 2;
      chars += 2;
      continue;
    }
    if (c == '\\') return 0;
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) chars++;
    i++;
  }
  return 0;
}

bool InlineParsing::parseOpenBracket() {
  size_t st = pos_;
  flushText(st);
  pos_++;
  Node* t = makeText(st, pos_);
  append(t);
  textStart_ = pos_;
  if (lastBracket_ >= 0) brackets_[static_cast<size_t>(lastBracket_)].bracketAfter = true;
  brackets_.push_back(Bracket{t, lastBracket_, lastDelim_, st, false, true, false, bracketSeq_++});
  lastBracket_ = static_cast<int>(brackets_.size()) - 1;
  return true;
}

bool InlineParsing::parseBang() {
  if (pos_ + 1 >= buf_.size() || buf_[pos_ + 1] != '[') return false;
  size_t st = pos_;
  flushText(st);
  pos_ += 2;
  Node* t = makeText(st, pos_);
  append(t);
  textStart_ = pos_;
  if (lastBracket_ >= 0) brackets_[static_cast<size_t>(lastBracket_)].bracketAfter = true;
  brackets_.push_back(Bracket{t, lastBracket_, lastDelim_, st + 1, true, true, false, bracketSeq_++});
  lastBracket_ = static_cast<int>(brackets_.size()) - 1;
  return true;
}

// The open brackets are a stack: the one on top goes with all above it, so
// the list holds the brackets open now, not every one the text opened.
void InlineParsing::popBracket() {
  lastBracket_ = brackets_[static_cast<size_t>(lastBracket_)].prev;
  brackets_.resize(static_cast<size_t>(lastBracket_ + 1));
}

bool InlineParsing::parseCloseBracket() {
  if (lastBracket_ < 0) return false;  // plain text
  size_t closeAt = pos_;
  Bracket& op = brackets_[static_cast<size_t>(lastBracket_)];
  bool active = op.active && (op.image || op.seq >= linkFloor_);
  if (!active) {
    popBracket();
    return false;
  }
  pos_++;
  size_t startpos = pos_;
  bool matched = false;
  std::string_view dest, title;
  if (pos_ < buf_.size() && buf_[pos_] == '(') {
    pos_++;
    spnl();
    if (parseDestination(dest)) {
      size_t beforeTitle = pos_;
      spnl();
      if (pos_ != beforeTitle && isWS(static_cast<unsigned char>(buf_[pos_ - 1]))) parseTitle(title);
      spnl();
      if (pos_ < buf_.size() && buf_[pos_] == ')') {
        pos_++;
        matched = true;
      }
    }
    if (!matched) {
      pos_ = startpos;
      dest = title = {};
    }
  }
  if (!matched && !refs_.empty()) {
    size_t beforeLabel = pos_;
    size_t n = parseLabel(pos_);
    std::string_view label;
    if (n > 2) {
      label = std::string_view(buf_).substr(beforeLabel + 1, n - 2);
    } else if (!op.bracketAfter) {
      size_t from = op.index + 1;  // after "[" (an image's index is its "[")
      if (startpos - 1 - from <= kMaxLabel * 4) label = std::string_view(buf_).substr(from, startpos - 1 - from);
    }
    if (n == 0) pos_ = startpos;
    else pos_ = beforeLabel + n;
    if (!label.empty()) {
      auto it = refs_.find(NormalizeLabel(label));
      if (it != refs_.end()) {
        dest = it->second.Dest;
        title = it->second.Title;
        matched = true;
      }
    }
    if (!matched) pos_ = startpos;
  }
  if (!matched) {
    popBracket();
    pos_ = closeAt;
    return false;
  }
  flushText(closeAt);
  Node* link = arena_.New(op.image ? kind::Image : kind::Link);
  link->L->Dest = dest;
  link->L->Title = title;
  Node* tmp = op.node->Next;
  while (tmp) {
    Node* nx = tmp->Next;
    link->AppendChild(tmp);
    tmp = nx;
  }
  append(link);
  bool image = op.image;
  int prevDelim = op.prevDelim;
  Node* opener = op.node;
  popBracket();
  processEmphasis(prevDelim);
  // The bracket's text node is gone from the tree and from the stack.
  opener->Unlink();
  arena_.Recycle(opener);
  if (!image) linkFloor_ = bracketSeq_;
  textStart_ = pos_;
  return true;
}

// ---- autolinks and raw HTML ----

bool InlineParsing::parseAutolink() {
  std::string_view s = std::string_view(buf_).substr(pos_);
  size_t n = s.size();
  // The link is s[1, end); its closing '>' is at end.
  auto emit = [&](AutoLinkKind k, size_t end) {
    flushText(pos_);
    Node* a = arena_.New(kind::AutoLink);
    a->LinkKind = k;
    a->SetLiteral(arena_.Copy(s.substr(1, end - 1)));
    a->L->Dest = a->Literal;
    append(a);
    pos_ += end + 1;
    return true;
  };
  // URI: scheme ":" then no spaces, controls or angle brackets.
  size_t i = 1;
  if (i < n && isAlpha(static_cast<unsigned char>(s[i]))) {
    size_t st = i;
    i++;
    while (i < n && (isAlnum(static_cast<unsigned char>(s[i])) || s[i] == '+' || s[i] == '.' || s[i] == '-')) i++;
    size_t schemeLen = i - st;
    if (schemeLen >= 2 && schemeLen <= 32 && i < n && s[i] == ':') {
      i++;
      while (i < n && static_cast<unsigned char>(s[i]) > 0x20 && s[i] != '<' && s[i] != '>') i++;
      if (i < n && s[i] == '>') {
        return emit(AutoLinkKind::URL, i);
      }
    }
  }
  // E-mail address.
  i = 1;
  auto localChar = [](int c) { return isAlnum(c) || (c && std::strchr(".!#$%&'*+/=?^_`{|}~-", c)); };
  while (i < n && localChar(static_cast<unsigned char>(s[i]))) i++;
  if (i == 1 || i >= n || s[i] != '@') return false;
  i++;
  for (;;) {
    size_t st = i;
    while (i < n && (isAlnum(static_cast<unsigned char>(s[i])) || s[i] == '-') && i - st < 63) i++;
    if (i == st || s[st] == '-' || s[i - 1] == '-') return false;
    if (i < n && s[i] == '.') {
      i++;
      continue;
    }
    break;
  }
  if (i >= n || s[i] != '>') return false;
  return emit(AutoLinkKind::Email, i);
}

bool InlineParsing::parseRawHTML() {
  std::string_view s = std::string_view(buf_).substr(pos_);
  size_t len = 0;
  auto endSearch = [&](int slot, size_t from, std::string_view term) -> size_t {
    // A search that failed from an earlier position fails from here too.
    size_t abs = pos_ + from;
    if (htmlFail_[slot] != SIZE_MAX && htmlFail_[slot] <= abs) return std::string_view::npos;
    size_t e = s.find(term, from);
    if (e == std::string_view::npos) htmlFail_[slot] = abs;
    return e;
  };
  if (s.size() < 2) return false;
  if (MatchHTMLTag(s, len)) {
  } else if (s.substr(0, 4) == "<!--") {
    if (s.substr(0, 5) == "<!-->") len = 5;
    else if (s.substr(0, 6) == "<!--->") len = 6;
    else {
      size_t e = endSearch(0, 4, "-->");
      if (e == std::string_view::npos) return false;
      len = e + 3;
    }
  } else if (s.substr(0, 2) == "<?") {
    size_t e = endSearch(1, 2, "?>");
    if (e == std::string_view::npos) return false;
    len = e + 2;
  } else if (s.substr(0, 9) == "<![CDATA[") {
    size_t e = endSearch(2, 9, "]]>");
    if (e == std::string_view::npos) return false;
    len = e + 3;
  } else if (s.size() > 2 && s[1] == '!' && isAlpha(static_cast<unsigned char>(s[2]))) {
    size_t e = endSearch(3, 2, ">");
    if (e == std::string_view::npos) return false;
    len = e + 1;
  } else {
    return false;
  }
  flushText(pos_);
  Node* h = arena_.New(kind::RawHTML);
  h->SetLiteral(arena_.Copy(s.substr(0, len)));
  append(h);
  pos_ += len;
  return true;
}

// ---- bare links (GFM) ----

bool InlineParsing::parseBareLink() {
  // Not while a bracket is open (the text may yet become a link), as GFM.
  if (lastBracket_ >= 0) return false;
  std::string_view s = std::string_view(buf_).substr(pos_);
  size_t len = 0;
  bool www = s.substr(0, 4) == "www.";
  if (pos_ > 0) {
    // "www." only after white space or "*", "_", "~", "("; a scheme only
    // where it does not continue a word.
    unsigned char b = static_cast<unsigned char>(buf_[pos_ - 1]);
    if (www ? !(b == '\n' || b == ' ' || b == '\t' || b == '*' || b == '_' || b == '~' || b == '(')
            : (isAlnum(b) || b >= 0x80))
      return false;
  }
  if (www) {
    len = MatchWWW(s);
  } else {
    URLMatcher m = cfg_.urlMatcher();
    len = m ? m(s) : MatchGFMURL(s);
  }
  if (len == 0) return false;
  // Stop at '<' as GFM does, then drop trailing punctuation.
  size_t lt = s.substr(0, len).find('<');
  if (lt != std::string_view::npos) len = lt;
  len = AutolinkEnd(s.substr(0, len));
  if (len == 0 || (www && len <= 4)) return false;
  flushText(pos_);
  Node* a = arena_.New(kind::AutoLink);
  a->LinkKind = AutoLinkKind::URL;
  a->SetLiteral(arena_.Copy(s.substr(0, len)));
  a->L->Dest = www ? arena_.Copy("http://" + std::string(a->Literal)) : a->Literal;
  append(a);
  pos_ += len;
  return true;
}

// ---- e-mail addresses (GFM) ----

namespace {

bool emailLocal(char c) { return isAlnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-' || c == '_'; }

// The end of the address whose "@" is at at in s; 0 when there is none. The domain is letters, digits, "-" and "_" with at
// least one "." (each followed by a letter or digit), no second "@", and it
// ends in a letter.
size_t emailEnd(std::string_view s, size_t at) {
  size_t i = at + 1, n = s.size();
  int dots = 0;
  bool secondAt = false;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (isAlnum(c) || c == '-' || c == '_') {
      i++;
    } else if (c == '@') {
      secondAt = true;
      i++;
    } else if (c == '.' && i + 1 < n && isAlnum(static_cast<unsigned char>(s[i + 1]))) {
      dots++;
      i++;
    } else {
      break;
    }
  }
  if (secondAt || dots == 0 || i < at + 2 || !isAlpha(static_cast<unsigned char>(s[i - 1]))) return 0;
  return i;
}

}  // namespace

// Addresses are found once the inline structure is complete: in the text
// between other nodes, adjacent text nodes read as one, never inside a link
// (a link may not contain another). Emphasis around an address is thus
// already made and its delimiters are not part of the address.
void InlineParsing::linkEmails(Node* root) {
  Node* n = root->First;
  while (n) {
    Node* parent = n->Parent;
    Node* next;
    if (n->Kind == kind::Text) {
      Node* last = n;
      while (last->Break == LineBreak::None && last->Next && last->Next->Kind == kind::Text) last = last->Next;
      next = last->Next;
      linkEmailsInRun(n, last);
    } else if (n->First && n->Kind != kind::Link && n->Kind != kind::AutoLink) {
      n = n->First;
      continue;
    } else {
      next = n->Next;
    }
    while (!next && parent != root) {
      next = parent->Next;
      parent = parent->Parent;
    }
    n = next;
  }
}

// The text nodes first..last (siblings) read as one text, backslash escapes
// as the characters they stand for; each address found becomes an AutoLink
// and the text around it stays in text nodes over the same source.
void InlineParsing::linkEmailsInRun(Node* first, Node* last) {
  bool any = false;
  for (Node* t = first;; t = t->Next) {
    if (std::memchr(src_.data() + t->Seg.Start, '@', t->Seg.Stop - t->Seg.Start)) any = true;
    if (t == last || any) break;
  }
  if (!any) return;
  std::string& text = emailText_;
  std::vector<uint32_t>& from = emailFrom_;  // where each byte of text starts in the source
  std::vector<size_t>& ends = emailEnds_;     // where each node's bytes end in text
  text.clear();
  from.clear();
  ends.clear();
  for (Node* t = first;; t = t->Next) {
    for (uint32_t i = t->Seg.Start; i < t->Seg.Stop; i++) {
      from.push_back(i);
      if (src_[i] == '\\' && i + 1 < t->Seg.Stop && IsEscapable(static_cast<unsigned char>(src_[i + 1]))) i++;
      text.push_back(src_[i]);
    }
    ends.push_back(text.size());
    if (t == last) break;
  }
  struct Span {
    size_t b, e;
  };
  std::vector<Span> spans;
  size_t floor = 0;
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
    size_t b = at;
    while (b > floor && emailLocal(text[b - 1])) b--;
    if (b == at) continue;
    size_t e = emailEnd(text, at);
    if (e == 0) continue;
    spans.push_back({b, e});
    floor = e;
    at = e - 1;
  }
  if (spans.empty()) return;

  // The new nodes go where the run was.
  Node* parent = first->Parent;
  Node* after = last->Next;
  auto put = [&](Node* x) {
    if (after) after->InsertBefore(x);
    else parent->AppendChild(x);
  };
  size_t si = 0, j = 0;
  Node* t = first;
  for (size_t k = 0;; k++) {
    Node* nx = t->Next;
    size_t end = ends[k];  // text j..end comes from t
    Node* lastPiece = nullptr;
    while (j < end) {
      if (si < spans.size() && j >= spans[si].b) {
        if (j == spans[si].b) {
          Node* a = arena_.New(kind::AutoLink);
          a->LinkKind = AutoLinkKind::Email;
          a->SetLiteral(arena_.Copy(std::string_view(text).substr(spans[si].b, spans[si].e - spans[si].b)));
          a->L->Dest = a->Literal;
          put(a);
        }
        j = std::min(spans[si].e, end);
        if (j == spans[si].e) si++;
        lastPiece = nullptr;
        continue;
      }
      size_t stop = si < spans.size() ? std::min(end, spans[si].b) : end;
      Node* piece = arena_.New(kind::Text);
      piece->Seg.Start = from[j];
      piece->Seg.Stop = stop < end ? from[stop] : t->Seg.Stop;
      put(piece);
      lastPiece = piece;
      j = stop;
    }
    if (t->Break != LineBreak::None) {
      if (!lastPiece) {
        lastPiece = arena_.New(kind::Text);
        lastPiece->Seg.Start = lastPiece->Seg.Stop = t->Seg.Stop;
        put(lastPiece);
      }
      lastPiece->Break = t->Break;
    }
    t->Unlink();
    if (t == last) break;
    t = nx;
  }
}

// ---- link reference definitions ----

size_t InlineParsing::ParseReferences(std::string_view text, RefMap& refs) {
  buf_.assign(text);
  size_t total = 0;
  pos_ = 0;
  while (pos_ < buf_.size() && buf_[pos_] == '[') {
    size_t start = pos_;
    size_t n = parseLabel(pos_);
    if (n == 0) break;
    std::string_view raw = std::string_view(buf_).substr(pos_ + 1, n - 2);
    pos_ += n;
    if (pos_ >= buf_.size() || buf_[pos_] != ':') {
      pos_ = start;
      break;
    }
    pos_++;
    spnl();
    std::string_view dest, title;
    bool pointy = pos_ < buf_.size() && buf_[pos_] == '<';
    size_t beforeDest = pos_;
    if (!parseDestination(dest) || (!pointy && pos_ == beforeDest)) {
      pos_ = start;
      break;
    }
    size_t beforeTitle = pos_;
    spnl();
    bool haveTitle = false;
    if (pos_ != beforeTitle) haveTitle = parseTitle(title);
    if (!haveTitle) {
      title = {};
      pos_ = beforeTitle;
    }
    auto atLineEnd = [&] {
      size_t i = pos_;
      while (i < buf_.size() && isSpaceOrTab(buf_[i])) i++;
      if (i >= buf_.size() || buf_[i] == '\n') {
        pos_ = i < buf_.size() ? i + 1 : i;
        return true;
      }
      return false;
    };
    bool ok = atLineEnd();
    if (!ok && haveTitle) {
      title = {};
      pos_ = beforeTitle;
      ok = atLineEnd();
    }
    if (!ok) {
      pos_ = start;
      break;
    }
    std::string norm = NormalizeLabel(raw);
    if (norm.empty()) {
      pos_ = start;
      break;
    }
    refs.emplace(std::move(norm), RefDef{dest, title});
    total = pos_;
  }
  return total;
}

// ---- registration of the core inline parsers ----

class CoreInline final : public InlineParser {
 public:
  using Fn = bool (InlineParsing::*)();
  CoreInline(std::string_view trig, int prio, Fn fn, bool skipRun = false)
      : trig_(trig), prio_(prio), fn_(fn), skipRun_(skipRun) {}
  std::string_view Trigger() const override { return trig_; }
  int Priority() const override { return prio_; }
  Node* Parse(InlineContext& ic) override {
    InlineParsing& p = ic.p_;
    size_t save = p.pos_;
    if ((p.*fn_)()) {
      p.textStart_ = std::max(p.textStart_, p.pos_);
      return &p.consumed_;
    }
    p.pos_ = save;
    if (skipRun_) {
      // A run the parser left (unmatched backticks, delimiters that can
      // never match) stays text as a whole.
      char c = p.buf_[save];
      while (p.pos_ < p.buf_.size() && p.buf_[p.pos_] == c) p.pos_++;
      return &p.consumed_;
    }
    return nullptr;
  }

 private:
  std::string trig_;
  int prio_;
  Fn fn_;
  bool skipRun_;
};

void AddCoreInlineParsers(Parser& p) {
  const Extensions& e = p.extensions();
  p.AddInlineParser(std::make_unique<CoreInline>("`", 100, &InlineParsing::parseCodeSpan, true));
  p.AddInlineParser(std::make_unique<CoreInline>("[", 200, &InlineParsing::parseOpenBracket));
  p.AddInlineParser(std::make_unique<CoreInline>("!", 200, &InlineParsing::parseBang));
  p.AddInlineParser(std::make_unique<CoreInline>("]", 200, &InlineParsing::parseCloseBracket));
  p.AddInlineParser(std::make_unique<CoreInline>("<", 300, &InlineParsing::parseAutolink));
  p.AddInlineParser(std::make_unique<CoreInline>("<", 400, &InlineParsing::parseRawHTML));
  p.AddInlineParser(std::make_unique<CoreInline>(e.Strikethrough ? "*_~" : "*_", 500, &InlineParsing::parseDelims, true));
  if (e.Autolink) {
    p.AddInlineParser(std::make_unique<CoreInline>("hfw", 900, &InlineParsing::parseBareLink));
  }
}

}  // namespace nadro::markdown
