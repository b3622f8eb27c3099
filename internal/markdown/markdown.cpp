#include "internal/markdown/markdown.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <unordered_map>

#include "base/utf/utf.h"
#include "internal/logic/links.h"
#include "internal/markdown/autolink.h"
#include "internal/markdown/math.h"
#include "internal/markdown/parser.h"
#include "internal/markdown/text.h"

namespace nadro::markdown {

SharedText::SharedText(std::string_view s) {
  if (s.empty()) return;
  if (s.size() <= kInPlace) {
    w_ = kSmall | (s.size() << 1);
    std::memcpy(reinterpret_cast<char*>(&w_) + 1, s.data(), s.size());
    return;
  }
  void* m = ::operator new(sizeof(Rep) + s.size());
  Rep* p = new (m) Rep{{1}, s.size()};
  std::memcpy(reinterpret_cast<char*>(p + 1), s.data(), s.size());
  w_ = reinterpret_cast<uintptr_t>(p);
}

void SharedText::release() noexcept {
  Rep* p = rep();
  if (p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    p->~Rep();
    ::operator delete(p);
  }
  w_ = 0;
}

RunList::RunList(std::initializer_list<Run> runs) {
  for (const Run& r : runs) push_back(r);
}

RunList::RunList(const RunList& o) : mode_(o.mode_), style_(o.style_) {
  if (o.mode_ == kBig) {
    Big* g = new Big(*o.big());
    std::memcpy(raw_, &g, sizeof g);
  } else {
    std::memcpy(raw_, o.raw_, sizeof raw_);
  }
}

RunList& RunList::operator=(const RunList& o) {
  if (this != &o) {
    RunList c(o);
    *this = std::move(c);
  }
  return *this;
}

RunList& RunList::operator=(RunList&& o) noexcept {
  if (this != &o) {
    if (mode_ == kBig) dropBig();
    std::memcpy(raw_, o.raw_, sizeof raw_);
    mode_ = o.mode_;
    style_ = o.style_;
    o.mode_ = kEmpty;
  }
  return *this;
}

void RunList::dropBig() noexcept {
  delete big();
  mode_ = kEmpty;
}

RunList::Big& RunList::toBig() {
  if (mode_ == kBig) return *big();
  auto g = std::make_unique<Big>();
  if (mode_ != kEmpty) {
    g->text.assign(raw_, mode_ - kSmall0);
    g->recs.push_back({static_cast<uint32_t>(g->text.size()), style_, false});
  }
  Big* p = g.release();
  std::memcpy(raw_, &p, sizeof p);
  mode_ = kBig;
  return *p;
}

const SharedText& RunList::none() {
  static const SharedText n;
  return n;
}

Run RunList::at(size_t i) const {
  if (i >= size()) throw std::out_of_range("RunList::at");
  return (*this)[i];
}

const SharedText& RunList::url(size_t i) const {
  const Big& g = *big();
  if (!g.recs[i].linked) return none();
  auto it = std::upper_bound(g.targets.begin(), g.targets.end(), i,
                             [](size_t run, const Target& t) { return run < t.from; });
  return std::prev(it)->url;
}

// Text offsets are 32-bit: an inline's text past 4 GiB is cut there (the
// source the parser reads is below that).
void RunList::appendText(std::string& to, std::string_view t) {
  size_t room = UINT32_MAX - to.size();
  to.append(t.substr(0, std::min(t.size(), room)));
}

void RunList::push_back(const Run& r) {
  bool linked = !r.URL.empty();
  if (mode_ == kEmpty && !linked && r.Text.size() <= kInPlace) {
    if (!r.Text.empty()) std::memcpy(raw_, r.Text.data(), r.Text.size());
    mode_ = static_cast<uint8_t>(kSmall0 + r.Text.size());
    style_ = r.Style;
    return;
  }
  Big& g = toBig();
  // Counts are 32-bit, as text offsets are.
  if (g.recs.size() >= UINT32_MAX) throw std::length_error("RunList: too many runs");
  if (linked && (g.targets.empty() || !g.targets.back().url.SameAs(r.URL)))
    g.targets.push_back({static_cast<uint32_t>(g.recs.size()), r.URL});
  appendText(g.text, r.Text);
  g.recs.push_back({static_cast<uint32_t>(g.text.size()), r.Style, linked});
}

void RunList::AppendToLast(std::string_view t) {
  if (mode_ != kBig) {
    size_t n = mode_ - kSmall0;
    if (mode_ != kEmpty && n + t.size() <= kInPlace) {
      if (!t.empty()) std::memcpy(raw_ + n, t.data(), t.size());
      mode_ = static_cast<uint8_t>(mode_ + t.size());
      return;
    }
  }
  Big& g = toBig();
  appendText(g.text, t);
  g.recs.back().end = static_cast<uint32_t>(g.text.size());
}

void RunList::pop_back() {
  if (mode_ != kBig) {
    mode_ = kEmpty;
    return;
  }
  Big& g = *big();
  g.recs.pop_back();
  if (!g.targets.empty() && g.targets.back().from == g.recs.size()) g.targets.pop_back();
  g.text.resize(g.recs.empty() ? 0 : g.recs.back().end);
}

void RunList::reserve(size_t runs, size_t text) {
  if (runs <= 1 && text <= kInPlace) return;
  Big& g = toBig();
  g.text.reserve(text);
  g.recs.reserve(runs);
}

bool operator==(const RunList& a, const RunList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (!(a[i] == b[i])) return false;
  return true;
}

std::string Plain(const Inline& in) {
  std::string out;
  for (const auto& r : in.Runs) out += r.Text;
  return out;
}

const Inline& TableRow::at(size_t i) const {
  if (i >= n_) throw std::out_of_range("TableRow::at");
  return p_[i];
}

TableRow TableRows::at(size_t i) const {
  if (i >= size()) throw std::out_of_range("TableRows::at");
  return (*this)[i];
}

void TableRows::EndRow() {
  // Counts are 32-bit, as text offsets are (each cell takes a byte).
  if (cells_.size() > UINT32_MAX || rows_ == UINT32_MAX) throw std::length_error("TableRows: too many cells");
  size_t start = ends_.empty() ? size_t{rows_} * width_ : ends_.back();
  size_t n = cells_.size() - start;
  if (ends_.empty()) {
    if (rows_ == 0) width_ = static_cast<uint32_t>(n);
    if (n != width_) {
      // The first row of another width: each row's end from now on.
      ends_.reserve(std::max(rowsRoom_, size_t{rows_} + 1));
      for (uint32_t k = 1; k <= rows_; k++) ends_.push_back(k * width_);
    }
  }
  if (!ends_.empty() || n != width_) ends_.push_back(static_cast<uint32_t>(cells_.size()));
  rows_++;
}

void TableRows::push_back(std::vector<Inline> row) {
  for (Inline& c : row) cells_.push_back(std::move(c));
  EndRow();
}

void TableRows::reserve(size_t rows, size_t cells) {
  rowsRoom_ = rows;
  cells_.reserve(cells);
}

void TableRows::clear() {
  cells_.clear();
  ends_.clear();
  width_ = rows_ = 0;
}

bool operator==(const TableRows& a, const TableRows& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    TableRow x = a[i], y = b[i];
    if (!std::equal(x.begin(), x.end(), y.begin(), y.end())) return false;
  }
  return true;
}

int TableData::cols() const {
  size_t n = Header.size();
  for (const auto& r : Rows) n = std::max(n, r.size());
  return static_cast<int>(n);
}

BlockList::BlockList(const BlockList& o) {
  if (o.state_ == kOne) {
    new (buf_) Block(*o.one());
  } else if (o.state_ == kMany) {
    setMany(new std::vector<Block>(*o.many()));
  }
  state_ = o.state_;
}

BlockList::BlockList(BlockList&& o) noexcept { take(o); }

// Takes o's blocks into this empty list. Only the members are written: an
// Item keeps its task state in the bytes after them.
void BlockList::take(BlockList& o) noexcept {
  if (o.state_ == kOne) {
    new (buf_) Block(std::move(*o.one()));
    o.one()->~Block();
  } else if (o.state_ == kMany) {
    setMany(o.many());
  }
  state_ = o.state_;
  o.state_ = kEmpty;
}

BlockList& BlockList::operator=(const BlockList& o) {
  if (this != &o) {
    BlockList c(o);
    *this = std::move(c);
  }
  return *this;
}

BlockList& BlockList::operator=(BlockList&& o) noexcept {
  if (this != &o) {
    destroy();
    take(o);
  }
  return *this;
}

void BlockList::destroy() noexcept {
  if (state_ == kOne) one()->~Block();
  else if (state_ == kMany) delete many();
  state_ = kEmpty;
}

void BlockList::push_back(Block b) {
  if (state_ == kEmpty) {
    new (buf_) Block(std::move(b));
    state_ = kOne;
    return;
  }
  if (state_ == kOne) reserve(2);
  many()->push_back(std::move(b));
}

void BlockList::reserve(size_t n) {
  if (n <= 1 && state_ != kMany) return;
  if (state_ != kMany) {
    auto v = std::make_unique<std::vector<Block>>();
    v->reserve(std::max<size_t>(n, 2));
    if (state_ == kOne) {
      v->push_back(std::move(*one()));
      one()->~Block();
    }
    setMany(v.release());
    state_ = kMany;
    return;
  }
  many()->reserve(n);
}

void BlockList::shrink_to_fit() {
  if (state_ == kMany) many()->shrink_to_fit();
}

const Block& BlockList::at(size_t i) const {
  if (i >= size()) throw std::out_of_range("BlockList::at");
  return data()[i];
}

bool operator==(const BlockList& a, const BlockList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool Item::operator==(const Item& o) const { return Task == o.Task && Blocks == o.Blocks; }

namespace {

// A slab of slots for the sole blocks of quotes: how many blocks live in
// it (and one more while its pool fills it), then the slots. A block finds
// its slab from its own address and its slot.
struct BlockSlab {
  std::atomic<uint32_t> refs;
  uint32_t used, room;
};
constexpr size_t kSlabHead = 16;
static_assert(sizeof(BlockSlab) <= kSlabHead && kSlabHead % alignof(Block) == 0);

Block* slotOf(BlockSlab* s, size_t slot) {
  return reinterpret_cast<Block*>(reinterpret_cast<unsigned char*>(s) + kSlabHead + slot * sizeof(Block));
}
BlockSlab* slabOf(Block* b, size_t slot) {
  return reinterpret_cast<BlockSlab*>(reinterpret_cast<unsigned char*>(b) - kSlabHead - slot * sizeof(Block));
}
void releaseSlab(BlockSlab* s) noexcept {
  if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    s->~BlockSlab();
    ::operator delete(s);
  }
}

}  // namespace

// Hands out slots one after another, in slabs of twice the room of the one
// before up to kMaxRoom (a document with few quotes keeps a small slab).
class BlockPool {
 public:
  BlockPool() = default;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool() {
    if (cur_) releaseSlab(cur_);
  }
  // A free slot, counted by its slab for the block to be made there.
  Block* take(uint16_t& slot) {
    if (!cur_ || cur_->used == cur_->room) {
      uint32_t room = cur_ ? std::min(cur_->room * 2, kMaxRoom) : 1;
      void* m = ::operator new(kSlabHead + room * sizeof(Block));
      BlockSlab* s = new (m) BlockSlab{{1}, 0, room};
      if (cur_) releaseSlab(cur_);
      cur_ = s;
    }
    slot = static_cast<uint16_t>(cur_->used++);
    cur_->refs.fetch_add(1, std::memory_order_relaxed);
    return slotOf(cur_, slot);
  }

 private:
  static constexpr uint32_t kMaxRoom = 1024;
  static_assert(kMaxRoom <= UINT16_MAX + 1);
  BlockSlab* cur_ = nullptr;
};

template <class P>
P& Block::partsOf(PartsKind k) {
  if (PartsHead* h = parts(); h && h->kind == k) return *static_cast<P*>(h);
  auto p = std::make_unique<P>();
  p->kind = k;
  clear();
  setParts(p.release());
  return *static_cast<P*>(parts());
}

markdown::Inline& Block::text() {
  if (!hasInline()) {
    dropOwned();
    new (s_) markdown::Inline();
  }
  return *inl();
}
Block::CodeParts& Block::code() { return partsOf<CodeParts>(PartsKind::Code); }
Block::ListParts& Block::list() { return partsOf<ListParts>(PartsKind::List); }
Block::QuoteParts& Block::quote() {
  if (pooled()) unpool();
  return partsOf<QuoteParts>(PartsKind::Quote);
}
TableData& Block::table() { return partsOf<TableParts>(PartsKind::Table).Table; }
Block::ImageParts& Block::image() { return partsOf<ImageParts>(PartsKind::Image); }

void Block::setParts(PartsHead* p) noexcept {
  s_[0] = kParts;
  std::memcpy(s_ + kAddr, &p, sizeof p);
}

void Block::poolSoleBlock(BlockPool& pool) {
  PartsHead* h = parts();
  if (!h || h->kind != PartsKind::Quote) return;
  BlockList& bs = static_cast<QuoteParts*>(h)->Blocks;
  if (bs.size() != 1) return;
  uint16_t slot;
  Block* b = pool.take(slot);
  new (b) Block(std::move(*bs.data()));
  clear();
  s_[0] = kPooled;
  std::memcpy(s_ + kSlot, &slot, sizeof slot);
  std::memcpy(s_ + kAddr, &b, sizeof b);
}

void Block::unpool() {
  auto q = std::make_unique<QuoteParts>();
  q->kind = PartsKind::Quote;
  q->Blocks.push_back(std::move(*static_cast<Block*>(addr())));
  clear();
  setParts(q.release());
}

void Block::clear() noexcept {
  if (hasInline()) inl()->~Inline();
  else dropOwned();
}

void Block::dropOwned() noexcept {
  if (s_[0] == kPooled) {
    Block* b = static_cast<Block*>(addr());
    uint16_t slot;
    std::memcpy(&slot, s_ + kSlot, sizeof slot);
    BlockSlab* s = slabOf(b, slot);
    b->~Block();
    releaseSlab(s);
    return;
  }
  PartsHead* p = parts();
  switch (p->kind) {
    case PartsKind::Code: delete static_cast<CodeParts*>(p); break;
    case PartsKind::List: delete static_cast<ListParts*>(p); break;
    case PartsKind::Quote: delete static_cast<QuoteParts*>(p); break;
    case PartsKind::Table: delete static_cast<TableParts*>(p); break;
    case PartsKind::Image: delete static_cast<ImageParts*>(p); break;
  }
}

Block::Block(const Block& o) : Kind(o.Kind), Level(o.Level) {
  if (o.hasInline()) {
    new (s_) markdown::Inline(*o.inl());
    return;
  }
  PartsHead* p = nullptr;
  if (const Block* b = o.pooled()) {
    auto q = std::make_unique<QuoteParts>();
    q->kind = PartsKind::Quote;
    q->Blocks.push_back(*b);
    p = q.release();
  } else {
    const PartsHead* h = o.parts();
    switch (h->kind) {
      case PartsKind::Code: p = new CodeParts(*static_cast<const CodeParts*>(h)); break;
      case PartsKind::List: p = new ListParts(*static_cast<const ListParts*>(h)); break;
      case PartsKind::Quote: p = new QuoteParts(*static_cast<const QuoteParts*>(h)); break;
      case PartsKind::Table: p = new TableParts(*static_cast<const TableParts*>(h)); break;
      case PartsKind::Image: p = new ImageParts(*static_cast<const ImageParts*>(h)); break;
    }
  }
  setParts(p);
}

Block& Block::operator=(const Block& o) {
  if (this != &o) {
    Block c(o);
    *this = std::move(c);
  }
  return *this;
}

Block& Block::operator=(Block&& o) noexcept {
  if (this != &o) {
    clear();
    Kind = o.Kind;
    Level = o.Level;
    take(o);
  }
  return *this;
}

bool Block::operator==(const Block& o) const {
  auto table = [](const TableData* a, const TableData* b) { return a && b ? *a == *b : !a && !b; };
  auto bs = Blocks(), obs = o.Blocks();
  return Kind == o.Kind && Level == o.Level && Inline() == o.Inline() && Code() == o.Code() &&
         Lang() == o.Lang() && Ordered() == o.Ordered() && Start() == o.Start() && Items() == o.Items() &&
         std::equal(bs.begin(), bs.end(), obs.begin(), obs.end()) && table(Table(), o.Table()) && Src() == o.Src() &&
         Alt() == o.Alt();
}

size_t autolinkEnd(std::string_view label) { return AutolinkEnd(label); }

namespace {

// The configured parser: built once, then only read.
struct Config {
  Parser parser;
  Config() {
    MathFlowKind();  // node kinds and the context key before configuring
    ParseVisualLine("");  // the directive patterns
    parser.SetURLMatcher(&MatchAppURL);
    mathExt::Extend(parser);
  }
};

const Parser& configured() {
  static const Config c;
  return c.parser;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Maps the tree to the model, block by block in document order: a text's
// inlines are parsed when its block is mapped, and each block's nodes are
// given back once it is mapped, so the tree shrinks as the model grows. The
// inline nodes of a long text come while they are parsed (Take), and their
// runs wait for the text's block.
class Mapper final : public InlineSink {
 public:
  Mapper(bool split, std::vector<Block>& out) : split_(split), out_(out) {}

  bool ReadsTree() const override { return true; }
  void Read(Node* doc, std::string_view source, Texts& texts) override {
    src_ = source;
    texts_ = &texts;
    blocks(doc, out_);
    trim(out_, outSized_);
  }
  void Rows(Node* table, size_t expected, std::string_view source, Texts& texts) override {
    src_ = source;
    texts_ = &texts;
    if (table != table_.node) {
      table_.node = table;
      table_.t = TableData();
      startTable(table, table_.t, expected);
    }
    readRows(table, table_.t);
  }

  // A closed block of a container (the document, a quote, an item), or an
  // item of a list: it joins what was made of its parent so far, which
  // waits with its open ancestors until they close in turn. expected: the
  // parent's children from the first reading, or 0.
  void Closed(Node* n, size_t expected, std::string_view source, Texts& texts) override {
    src_ = source;
    texts_ = &texts;
    Node* p = n->Parent;
    if (p->Kind == kind::Document) {
      if (out_.empty() && expected) {
        out_.reserve(expected);
        outSized_ = true;
      }
      block(n, out_);
    } else {
      Open& o = openFor(p, n);
      if (p->Kind == kind::List) {
        auto& items = o.b.list().Items;
        if (items.empty() && expected) {
          items.reserve(expected);
          o.sized = true;
        }
        items.push_back(item(n));
      } else if (p->Kind == kind::ListItem) {
        if (o.item.Blocks.empty() && expected) {
          o.item.Blocks.reserve(expected);
          o.sized = true;
        }
        block(n, o.item.Blocks);
        if (o.first && n->First && n->First->Kind == kind::TaskCheckbox) o.item.Task = n->First->Checked ? 2 : 1;
        o.first = false;
      } else {
        auto& bs = o.b.quote().Blocks;
        if (bs.empty() && expected) {
          bs.reserve(expected);
          o.sized = true;
        }
        block(n, bs);
      }
    }
    free(n);
  }

 private:
  // A list of blocks is made at its size when it starts empty: doubling it
  // as it grows would hold up to half as much again, unused, beside the tree.
  // Each child is given back once mapped; an item's task box is read off its
  // first child before that goes.
  template <class List>
  void blocks(Node* n, List& out, markdown::Task* task = nullptr) {
    if (out.empty()) out.reserve(children(n));
    for (Node* c = n->First; c;) {
      Node* next = c->Next;
      block(c, out);
      if (task && c == n->First && c->First && c->First->Kind == kind::TaskCheckbox) *task = c->First->Checked ? 2 : 1;
      free(c);
      c = next;
    }
  }

  // What was made so far of an open container (a quote, a list, an item)
  // whose children were handed on, one for each open container from the
  // outermost down: the open blocks of a parse are one chain.
  struct Open {
    const Node* node = nullptr;
    Block b;     // a quote or a list
    Item item;   // an item
    bool first = true;   // an item given no child yet
    bool sized = false;  // its list was made at the size the first reading found
  };

  // The container p's, for its child c: made with those of its ancestors
  // not begun yet. One that c has is on top, and p's is right below it
  // (c's was made after its ancestors'); c's is taken when c is mapped.
  Open& openFor(Node* p, const Node* c) {
    size_t end = open_.size();
    if (end && open_[end - 1].node == c) end--;
    if (end && open_[end - 1].node == p) return open_[end - 1];
    const Node* top = end ? open_[end - 1].node : nullptr;
    for (Node* a = p; a && a != top && a->Kind != kind::Document; a = a->Parent) {
      open_.emplace_back();
      open_.back().node = a;
    }
    std::reverse(open_.begin() + static_cast<long>(end), open_.end());
    return open_.back();
  }
  // What was made of n, when its children were handed on (taken with
  // done once read), or null.
  Open* opened(const Node* n) { return !open_.empty() && open_.back().node == n ? &open_.back() : nullptr; }
  void done() { open_.pop_back(); }
  // The quote or list made of n so far, if any, into b: whether its list
  // was made at the size the first reading found.
  bool takeBlock(const Node* n, Block& b) {
    Open* o = opened(n);
    if (!o) return false;
    b = std::move(o->b);
    bool sized = o->sized;
    done();
    return sized;
  }
  // A list grown as it filled gives back the room it did not use.
  template <class List>
  static void trim(List& l, bool sized) {
    if (!sized) l.shrink_to_fit();
  }

  // An item: what was made of it while it was open, and its children left.
  Item item(Node* n) {
    Item it;
    bool first = true, sized = false;
    if (Open* o = opened(n)) {
      it = std::move(o->item);
      first = o->first;
      sized = o->sized;
      done();
    }
    blocks(n, it.Blocks, first ? &it.Task : nullptr);
    trim(it.Blocks, sized);
    return it;
  }

  // Room for the rows expected, each with the header's count of cells.
  static void startTable(const Node* n, TableData& t, size_t rows) {
    for (uint8_t a : n->B->Aligns) t.Align.push_back(a);
    t.Rows.reserve(rows, rows * n->B->Aligns.size());
  }

  // The rows of a table made so far and those waiting as its lines, each
  // given back once read.
  void readRows(Node* n, TableData& t) {
    for (Node* row = n->First; row || (row = texts_->NextRow(n));) {
      Node* next = row->Next;
      if (row->B->Header) {
        t.Header.reserve(children(row));
        for (Node* cell = row->First; cell; cell = cell->Next) {
          texts_->Parse(cell);
          t.Header.push_back(runs(cell));
        }
      } else {
        for (Node* cell = row->First; cell; cell = cell->Next) {
          texts_->Parse(cell);
          t.Rows.AddCell(runs(cell));
        }
        t.Rows.EndRow();
      }
      free(row);
      row = next;
    }
  }

  void free(Node* n) {
    n->Unlink();
    texts_->Free(n);
  }

 private:
  // A destination is stored once, however many runs and links carry it. A
  // short one is found by its text, so the same target written at many
  // places is one copy; a long one by where it is (a reference's uses share
  // its bytes), so that it is never hashed again per use.
  static constexpr size_t kLongURL = 256;
  SharedText url(std::string_view d) {
    if (d.size() <= kLongURL) return shortURL(d);
    auto key = std::make_pair(d.data(), d.size());
    auto it = urls_.find(key);
    if (it != urls_.end()) return it->second;
    SharedText t{d};
    urls_.emplace(key, t);
    return t;
  }
  // A target made here rather than read from the parse's bytes.
  SharedText madeURL(std::string_view u) { return u.size() <= kLongURL ? shortURL(u) : SharedText(u); }
  SharedText shortURL(std::string_view d) {
    // One kept in place costs nothing to make again (and its view is its own).
    if (d.size() <= SharedText::kInPlace) return SharedText(d);
    auto it = byText_.find(d);
    if (it != byText_.end()) return it->second;
    SharedText t{d};
    byText_.emplace(t.view(), t);
    return t;
  }

  static SharedText text(std::string s) { return s.empty() ? SharedText() : SharedText(std::move(s)); }

  static size_t children(const Node* n) {
    size_t k = 0;
    for (const Node* c = n->First; c; c = c->Next) k++;
    return k;
  }

  std::string lines(const Node* n) {
    std::string s;
    bool text = n->Kind == kind::Paragraph || n->Kind == kind::Heading;
    for (size_t i = 0; i < n->B->Lines.size(); i++) {
      if (text && i) s += '\n';
      s += SegmentText(src_, n->B->Lines[i]);
    }
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  std::string_view textOf(const Node* t) const {
    const Segment& s = t->Seg;
    if (s.Stop <= s.Start || s.Stop > src_.size()) return {};
    return src_.substr(s.Start, s.Stop - s.Start);
  }

  std::string plain(const Node* root) {
    std::string out;
    const Node* n = root;
    while (n) {
      if (n->Kind == kind::Text) out += textOf(n);
      else if (n->Kind == kind::String) out += n->Literal;
      if (n->First && n->Kind != kind::CodeSpan) {
        n = n->First;
        continue;
      }
      if (n->Kind == kind::CodeSpan) out += n->Literal;
      while (n != root && !n->Next) n = n->Parent;
      if (n == root) break;
      n = n->Next;
    }
    return out;
  }

  // Takes a text's runs, or only counts them (in is null): a text is
  // appended to the last run when style and target match.
  struct RunSink {
    Inline* in = nullptr;
    size_t count = 0;
    bool any = false;
    uint8_t style = 0;
    SharedText url;

    void text(std::string_view t, uint8_t st, const SharedText& u) {
      if (any && style == st && url == u && !(style & style::Math)) {
        if (in) in->Runs.AppendToLast(t);
        return;
      }
      add(t, st, u);
    }
    // A formula is a run of its own.
    void math(std::string_view t, uint8_t st, const SharedText& u) {
      add(t, static_cast<uint8_t>(st | style::Math), u);
      if (in) in->Math = true;
    }
    void add(std::string_view t, uint8_t st, const SharedText& u) {
      count++;
      any = true;
      style = st;
      url = u;
      if (!in) return;
      in->Runs.push_back(Run{t, st, u});
      if (!u.empty()) in->Links = true;
    }
  };

  // What the parse gave of a long text so far.
  struct Taken {
    Inline in;
    RunSink sink{&in};
    bool notImage = false;  // a paragraph known not to be one image
    bool took = false;
  };

  // The bytes of a block's text, at least the bytes of its runs' texts.
  static size_t textBytes(const Node* n) {
    size_t bytes = 0;
    for (const Segment& l : n->B->Lines) bytes += l.Stop - l.Start + 1;
    return bytes;
  }

 public:
  Node* Take(Node* block, Node* from, std::string_view source) override {
    src_ = source;
    auto& t = taken_[block];
    if (!t) {
      t = std::make_unique<Taken>();
      // Each run takes at least a byte of the text: room for the most there
      // can be, of which only what is used is ever touched.
      size_t bytes = textBytes(block);
      t->in.Runs.reserve(bytes, bytes);
    }
    if (block->Kind == kind::Paragraph && !t->notImage) {
      // A paragraph that may yet be one image keeps its nodes for soleImage.
      int images = 0;
      for (const Node* c = from; c && !t->notImage; c = c->Next) {
        if (c->Kind == kind::Image) t->notImage = ++images > 1;
        else if (c->Kind == kind::Text) t->notImage = !blank(textOf(c));
        else t->notImage = true;
      }
      if (!t->notImage) return from;
    }
    t->took = true;
    walk(from, t->sink);
    return nullptr;
  }

 private:
  static bool blank(std::string_view t) { return t.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }
  static void appendText(RunSink& in, std::string_view text, uint8_t st, const SharedText& u) { in.text(text, st, u); }

  void autolink(RunSink& in, const Node* a, uint8_t st, const SharedText& tg) {
    std::string label(a->Literal);
    std::string u(a->L->Dest);
    if (a->LinkKind == AutoLinkKind::Email) {
      if (!startsWith(u, "mailto:")) u = "mailto:" + u;
      if (!label.empty()) appendText(in, label, st | style::Link, madeURL(u));
      return;
    }
    std::string tail;
    size_t n = AutolinkEnd(label);
    if (n < label.size()) {
      tail = label.substr(n);
      label.resize(n);
      u.resize(u.size() >= tail.size() ? u.size() - tail.size() : 0);
    }
    bool done = false;
    if (split_ && (u == label || u == "http://" + label)) {
      if (auto cut = logic::SplitAutolinkJunk(u); cut && !cut->URL.empty()) {
        std::string text = cut->URL;
        if (label != u && startsWith(text, "http://")) text = text.substr(7);
        if (!text.empty()) appendText(in, text, st | style::Link, madeURL(cut->URL));
        if (!cut->Rest.empty()) appendText(in, cut->Rest, st, tg);
        done = true;
      }
    }
    if (!done && !label.empty()) appendText(in, label, st | style::Link, madeURL(u));
    if (!tail.empty()) appendText(in, tail, st, tg);
  }

  Inline runs(const Node* node) {
    Inline in;
    if (auto it = taken_.find(node); it != taken_.end()) {
      Taken& t = *it->second;
      walk(node->First, t.sink);
      in = std::move(t.in);
      taken_.erase(it);
      return in;
    }
    // The runs of a long text are counted first so that their list is made
    // once at its size: doubling it as it grows would hold up to three
    // times that while the tree is still there.
    size_t bytes = node->IsBlock() ? textBytes(node) : 0;
    if (bytes >= Parser::LongInline) {
      RunSink counter;
      walk(node->First, counter);
      in.Runs.reserve(counter.count, bytes);
    }
    RunSink sink{&in};
    walk(node->First, sink);
    return in;
  }

  // The runs of first and its siblings after it.
  void walk(const Node* first, RunSink& in) {
    struct Frame {
      const Node* child;
      uint8_t style;
      SharedText target;
    };
    std::vector<Frame> stack;
    stack.push_back({first, 0, {}});
    while (!stack.empty()) {
      const Node* c = stack.back().child;
      if (!c) {
        stack.pop_back();
        continue;
      }
      stack.back().child = c->Next;
      uint8_t st = stack.back().style;
      SharedText tg = stack.back().target;
      // A frame goes with its last child, before that child's own frame is
      // pushed, so nesting many levels deep as sole children keeps one frame.
      if (!c->Next) stack.pop_back();
      if (c->Kind == MathTextKind()) {
        in.math(c->Literal, st, tg);
        continue;
      }
      switch (c->Kind) {
        case kind::Text: {
          auto t = textOf(c);
          if (!t.empty()) appendText(in, t, st, tg);
          if (c->Break == LineBreak::Hard) appendText(in, "\n", st, tg);
          else if (c->Break == LineBreak::Soft) appendText(in, " ", st, tg);
          break;
        }
        case kind::Image: {
          std::string p = plain(c);
          if (!p.empty()) appendText(in, p, st | style::Link, url(c->L->Dest));
          break;
        }
        case kind::TaskCheckbox: break;
        case kind::AutoLink: autolink(in, c, st, tg); break;
        case kind::RawHTML:
        case kind::String:
          if (!c->Literal.empty()) appendText(in, c->Literal, st, tg);
          break;
        case kind::Strikethrough: stack.push_back({c->First, static_cast<uint8_t>(st | style::Strikethrough), tg}); break;
        case kind::Emphasis:
          stack.push_back({c->First, static_cast<uint8_t>(st | (c->Level == 1 ? style::Emphasis : style::Strong)), tg});
          break;
        case kind::CodeSpan:
          if (!c->Literal.empty()) appendText(in, c->Literal, st | style::Code, tg);
          break;
        case kind::Link: stack.push_back({c->First, static_cast<uint8_t>(st | style::Link), url(c->L->Dest)}); break;
        default: stack.push_back({c->First, st, tg}); break;
      }
    }
  }

  const Node* soleImage(const Node* para) {
    const Node* img = nullptr;
    for (const Node* c = para->First; c; c = c->Next) {
      if (c->Kind == kind::Image) {
        if (img) return nullptr;
        img = c;
      } else if (c->Kind == kind::Text) {
        auto t = textOf(c);
        if (!blank(t)) return nullptr;
      } else {
        return nullptr;
      }
    }
    return img;
  }

  template <class List>
  void block(Node* n, List& out) {
    Block b;
    if (n->Kind == MathFlowKind()) {
      b.Kind = blockkind::Math;
      // An empty formula has no parts.
      if (std::string code = lines(n); !code.empty()) b.code().Code = text(std::move(code));
      out.push_back(std::move(b));
      return;
    }
    switch (n->Kind) {
      case kind::ThematicBreak: b.Kind = blockkind::ThematicBreak; break;
      case kind::HTMLBlock: {
        std::string s = lines(n);
        if (n->B->HTML.HasClosure) {
          // A block closed on its first line has no content lines: its text
          // is the closing line alone, without a blank line before it.
          if (!s.empty()) s += '\n';
          s += SegmentText(src_, Segment{n->B->HTML.Closure.Start, n->B->HTML.Closure.Stop, n->B->HTML.Closure.Padding, false});
        }
        while (!s.empty() && s.back() == '\n') s.pop_back();
        b.Kind = blockkind::Paragraph;
        b.text().Runs.push_back(Run{s, 0, {}});
        break;
      }
      case kind::Blockquote: {
        bool sized = takeBlock(n, b);
        b.Kind = blockkind::Quote;
        // A quote without children has no parts.
        if (n->First) blocks(n, b.quote().Blocks);
        if (!b.Blocks().empty()) trim(b.quote().Blocks, sized);
        b.poolSoleBlock(pool_);
        break;
      }
      case kind::CodeBlock:
        b.Kind = blockkind::Code;
        b.code().Code = text(lines(n));
        break;
      case kind::FencedCodeBlock: {
        std::string_view info = n->Literal;
        while (!info.empty() && (info.front() == ' ' || info.front() == '\t')) info.remove_prefix(1);
        size_t sp = info.find(' ');
        std::string_view word = sp == std::string_view::npos ? info : info.substr(0, sp);
        while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.remove_suffix(1);
        b.Kind = word == "mermaid" ? blockkind::Mermaid : blockkind::Code;
        // An empty fence without a language has no parts.
        std::string code = lines(n);
        if (code.empty() && word.empty()) break;
        b.code().Code = text(std::move(code));
        b.code().Lang = text(std::string(word));
        break;
      }
      case kind::Table: {
        b.Kind = blockkind::Table;
        TableData t;
        // Rows handed on while the table was open are in the table made of them.
        if (n == table_.node) {
          t = std::move(table_.t);
          table_.node = nullptr;
        } else {
          startTable(n, t, children(n) + n->B->Lines.size());
        }
        readRows(n, t);
        b.table() = std::move(t);
        break;
      }
      case kind::Heading:
        texts_->Parse(n);
        b.Kind = blockkind::Heading;
        b.Level = n->Level;
        b.text() = runs(n);
        break;
      case kind::Paragraph: {
        texts_->Parse(n);
        auto taken = taken_.find(n);
        const Node* img = taken != taken_.end() && taken->second->took ? nullptr : soleImage(n);
        if (img) {
          b.Kind = blockkind::Image;
          b.image().Src = text(std::string(img->L->Dest));
          b.image().Alt = text(plain(img));
          // What the parse gave of it waits no longer: its node is given
          // back, and a later block may come at the same address.
          if (taken != taken_.end()) taken_.erase(taken);
          break;
        }
        bool maybeVisual = false;
        for (const auto& s : n->B->Lines)
          if (src_.substr(s.Start, s.Stop - s.Start).find("::nadro-visual{") != std::string_view::npos) maybeVisual = true;
        if (maybeVisual) {
          VisualLine v = ParseVisualLine(lines(n));
          if (v.Valid) {
            b.Kind = blockkind::Visual;
            b.image().Src = text(v.File);
            b.image().Alt = text(v.Title);
            if (taken != taken_.end()) taken_.erase(taken);
            break;
          }
        }
        b.Kind = blockkind::Paragraph;
        b.text() = runs(n);
        break;
      }
      case kind::List: {
        // Items handed on as they closed are in the list made of them.
        bool sized = takeBlock(n, b);
        b.Kind = blockkind::List;
        b.list().Ordered = n->B->List.Marker == '.' || n->B->List.Marker == ')';
        b.list().Start = n->B->List.Start;
        if (b.Items().empty()) b.list().Items.reserve(children(n));
        for (Node* c = n->First; c;) {
          Node* next = c->Next;
          b.list().Items.push_back(item(c));
          free(c);
          c = next;
        }
        trim(b.list().Items, sized);
        break;
      }
      default:
        if (n->IsBlock() && n->First) blocks(n, out);
        return;
    }
    out.push_back(std::move(b));
  }

  std::string_view src_;
  bool split_;
  std::vector<Block>& out_;
  Texts* texts_ = nullptr;
  struct PairHash {
    size_t operator()(const std::pair<const char*, size_t>& p) const {
      return std::hash<const void*>()(p.first) ^ (p.second * 0x9E3779B97F4A7C15ull);
    }
  };
  std::unordered_map<std::pair<const char*, size_t>, SharedText, PairHash> urls_;
  // Keyed by the views of their own stored texts.
  std::unordered_map<std::string_view, SharedText> byText_;
  std::unordered_map<const Node*, std::unique_ptr<Taken>> taken_;
  // The table whose rows came so far, and what was made of them.
  struct {
    const Node* node = nullptr;
    TableData t;
  } table_;
  std::vector<Open> open_;
  BlockPool pool_;
  bool outSized_ = false;  // out_ was made at the size the first reading found
};

std::string_view trimUnicodeSpace(std::string_view s) {
  auto isSpace = [](char32_t r) { return r == 0x0B || r == 0x85 || r == 0xA0 || IsUnicodeWhitespace(r); };
  while (!s.empty()) {
    auto r = base::utf::DecodeRune(s, 0);
    if (!isSpace(r.r) || r.size == 0) break;
    s.remove_prefix(static_cast<size_t>(r.size));
  }
  while (!s.empty()) {
    auto r = base::utf::DecodeLastRune(s);
    if (!isSpace(r.r) || r.size == 0) break;
    s.remove_suffix(static_cast<size_t>(r.size));
  }
  return s;
}

}  // namespace

Doc ParseWith(std::string_view text, bool splitLinks) {
  std::string s = logic::NormalizeMathDelimiters(text);
  s = isolateVisualLines(std::move(s));
  static std::atomic<uint64_t> serials{0};
  Doc d;
  d.Serial = ++serials;
  Mapper m(splitLinks, d.Blocks);
  configured().ParseOwned(std::move(s), &m);
  return d;
}

std::string PlainLine(std::string_view text) {
  Doc d = ParseWith(text, false);
  const Block* b = d.Blocks.empty() ? nullptr : &d.Blocks.front();
  while (b) {
    switch (b->Kind) {
      case blockkind::Paragraph:
      case blockkind::Heading: return Plain(b->Inline());
      case blockkind::List:
        if (b->Items().empty() || b->Items().front().Blocks.empty()) return std::string(trimUnicodeSpace(text));
        b = &b->Items().front().Blocks.front();
        continue;
      case blockkind::Quote:
        if (b->Blocks().empty()) return std::string(trimUnicodeSpace(text));
        b = &b->Blocks().front();
        continue;
      default: b = nullptr;
    }
  }
  return std::string(trimUnicodeSpace(text));
}

}  // namespace nadro::markdown
