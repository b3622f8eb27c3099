/*
 * Keeps the registry of node kinds, the links of the node tree, the memory behind it and a
 * debugging dump. Arena::New takes nodes and their BlockData or LinkData from a ChunkResource,
 * which counts the live pieces of each chunk and finds a piece's chunk by masking its address.
 * Recycle keeps a node for the next New, while Free returns its memory so that emptied chunks can
 * go. The kind decides which union member a node uses, so New, drop and the dump must agree on it.
 * The registry is one object for the whole process and takes no lock, so kinds are to be
 * registered before parsing starts.
 */
#include "internal/markdown/node.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <sys/mman.h>

#include <fmt/format.h>

namespace nadro::markdown {

namespace {

struct KindInfo {
  std::string Name;
  NodeType Type = NodeType::Block;
  NodeDumper Dumper = nullptr;
};

// Kind numbers index the vector directly. It starts with 64 slots, so the first registered kind
// gets 64; core numbers not set here keep an empty name and the type Block.
struct Registry {
  std::vector<KindInfo> kinds;
  Registry() {
    kinds.resize(kind::FirstCustom);
    auto set = [&](NodeKind k, const char* n, NodeType t) { kinds[k] = KindInfo{n, t, nullptr}; };
    set(kind::Document, "Document", NodeType::Block);
    set(kind::Paragraph, "Paragraph", NodeType::Block);
    set(kind::Heading, "Heading", NodeType::Block);
    set(kind::ThematicBreak, "ThematicBreak", NodeType::Block);
    set(kind::CodeBlock, "CodeBlock", NodeType::Block);
    set(kind::FencedCodeBlock, "FencedCodeBlock", NodeType::Block);
    set(kind::HTMLBlock, "HTMLBlock", NodeType::Block);
    set(kind::Blockquote, "Blockquote", NodeType::Block);
    set(kind::List, "List", NodeType::Block);
    set(kind::ListItem, "ListItem", NodeType::Block);
    set(kind::Table, "Table", NodeType::Block);
    set(kind::TableRow, "TableRow", NodeType::Block);
    set(kind::TableCell, "TableCell", NodeType::Block);
    set(kind::Text, "Text", NodeType::Inline);
    set(kind::String, "String", NodeType::Inline);
    set(kind::CodeSpan, "CodeSpan", NodeType::Inline);
    set(kind::Emphasis, "Emphasis", NodeType::Inline);
    set(kind::Link, "Link", NodeType::Inline);
    set(kind::Image, "Image", NodeType::Inline);
    set(kind::AutoLink, "AutoLink", NodeType::Inline);
    set(kind::RawHTML, "RawHTML", NodeType::Inline);
    set(kind::Strikethrough, "Strikethrough", NodeType::Inline);
    set(kind::TaskCheckbox, "TaskCheckbox", NodeType::Inline);
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

// Writes the attributes of the core kinds. Seg and Literal share their bytes, as do B and L, so
// each case may read just the member its kind uses.
void dumpOwn(const Node* n, std::string_view src, std::string& out, const std::string& ind) {
  auto attr = [&](std::string_view k, const std::string& v) { out += fmt::format("{}    {}: {}\n", ind, k, v); };
  switch (n->Kind) {
    case kind::Heading: attr("Level", std::to_string(n->Level)); break;
    case kind::Emphasis: attr("Level", std::to_string(n->Level)); break;
    case kind::List:
      attr("Marker", quoted(std::string_view(&n->B->List.Marker, 1)));
      attr("Start", std::to_string(n->B->List.Start));
      attr("Tight", n->B->List.Tight ? "true" : "false");
      break;
    case kind::FencedCodeBlock: attr("Info", quoted(n->Literal)); break;
    case kind::Text: {
      attr("Text", quoted(SegmentText(src, n->Seg)));
      if (n->Break != LineBreak::None) attr("Break", n->Break == LineBreak::Soft ? "soft" : "hard");
      break;
    }
    case kind::String:
    case kind::CodeSpan:
    case kind::RawHTML: attr("Literal", quoted(n->Literal)); break;
    case kind::Link:
    case kind::Image:
      attr("Destination", quoted(n->L->Dest));
      if (!n->L->Title.empty()) attr("Title", quoted(n->L->Title));
      break;
    case kind::AutoLink:
      attr("Type", n->LinkKind == AutoLinkKind::Email ? "email" : "url");
      attr("URL", quoted(n->L->Dest));
      attr("Label", quoted(n->Literal));
      break;
    case kind::TaskCheckbox: attr("Checked", n->Checked ? "true" : "false"); break;
    case kind::TableRow: attr("Header", n->B->Header ? "true" : "false"); break;
    default: break;
  }
  // IsBlock must be asked first: for a link the same pointer is an L and not a B.
  if (n->IsBlock() && !n->B->Lines.empty()) {
    std::string raw;
    for (const auto& s : n->B->Lines) raw += SegmentText(src, s);
    attr("RawText", quoted(raw));
  }
}

}  // namespace

// Names are not looked up, so registering one twice gives two separate kinds.
NodeKind RegisterNodeKind(std::string_view name, NodeType type) {
  auto& r = registry();
  r.kinds.push_back(KindInfo{std::string(name), type, nullptr});
  return static_cast<NodeKind>(r.kinds.size() - 1);
}

// The view points into the registry and may dangle after a later registration, which can move the
// entries.
std::string_view NodeKindName(NodeKind k) {
  auto& r = registry();
  return k < r.kinds.size() ? std::string_view(r.kinds[k].Name) : std::string_view("?");
}

// New and drop both use this answer to choose between B and other data, so it must stay the same
// for as long as a node of that kind exists. A number beyond the registry is not a block.
bool IsBlockKind(NodeKind k) {
  // The core kinds without the registry (every node made and given back
  // asks): the inline ones are Text to TaskCheckbox, and the unused core
  // numbers count as blocks there.
  if (k < kind::FirstCustom) return k < kind::Text || k > kind::TaskCheckbox;
  auto& r = registry();
  return k < r.kinds.size() && r.kinds[k].Type == NodeType::Block;
}

void SetNodeDumper(NodeKind k, NodeDumper d) {
  auto& r = registry();
  if (k < r.kinds.size()) r.kinds[k].Dumper = d;
}

// Unlinking first lets a node be moved from elsewhere, even from this same parent; Last is read
// after that, when it can no longer be c.
void Node::AppendChild(Node* c) {
  c->Unlink();
  c->Parent = this;
  c->Prev = Last;
  if (Last) Last->Next = c; else First = c;
  Last = c;
}

void Node::InsertAfter(Node* s) {
  s->Unlink();
  s->Parent = Parent;
  s->Prev = this;
  s->Next = Next;
  // With no next sibling s becomes the parent's last child; a node without a parent has no such
  // end to update.
  if (Next) Next->Prev = s; else if (Parent) Parent->Last = s;
  Next = s;
}

void Node::InsertBefore(Node* s) {
  s->Unlink();
  s->Parent = Parent;
  s->Next = this;
  s->Prev = Prev;
  if (Prev) Prev->Next = s; else if (Parent) Parent->First = s;
  Prev = s;
}

// Where a neighbour is missing, the node was the parent's first or last child, so that end moves
// instead. The node keeps its own children, and unlinking a detached node changes nothing.
void Node::Unlink() {
  if (Prev) Prev->Next = Next; else if (Parent) Parent->First = Next;
  if (Next) Next->Prev = Prev; else if (Parent) Parent->Last = Prev;
  Parent = Prev = Next = nullptr;
}

// Millions of inline nodes come from one long text: keep them at 80 bytes.
static_assert(sizeof(void*) != 8 || sizeof(Node) == 80);

static void freeChunk(void* p, size_t mapped) {
  if (mapped) munmap(p, mapped);
  else std::free(p);
}

// Frees the chunks whatever is still live in them. No destructors run for the nodes inside, which
// is enough because the Lines buffers come from this resource too.
ChunkResource::~ChunkResource() {
  while (all_) {
    Chunk* c = all_;
    all_ = c->next;
    freeChunk(c, c->bytes);
  }
}

// Returns an empty chunk starting at a multiple of kChunk, which do_deallocate relies on. The size
// must be a multiple of kChunk, as aligned_alloc wants and both callers ensure.
ChunkResource::Chunk* ChunkResource::newChunk(size_t bytes) {
  void* p = nullptr;
  size_t mapped = 0;
  // Counts chunks ever made, not those held, so after the first 256 each new one is mapped even if
  // the earlier ones are gone.
  if (made_++ < kHeapChunks) {
    p = std::aligned_alloc(kChunk, bytes);
    if (!p) throw std::bad_alloc();
  } else {
    // Mapped with room to start at a multiple of kChunk; the rest around
    // that is unmapped again.
    size_t len = bytes + kChunk;
    void* m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    auto base = reinterpret_cast<uintptr_t>(m);
    // Rounds up to the next multiple of kChunk. With base 0x13000 and one chunk of 0x10000 bytes,
    // start is 0x20000; 0xD000 bytes are unmapped in front and 0x3000 behind.
    uintptr_t start = (base + kChunk - 1) & ~(kChunk - 1);
    if (start > base) munmap(m, start - base);
    if (base + len > start + bytes) munmap(reinterpret_cast<void*>(start + bytes), base + len - start - bytes);
    p = reinterpret_cast<void*>(start);
    mapped = bytes;
  }
  auto* c = static_cast<Chunk*>(p);
  c->prev = nullptr;
  c->next = all_;
  c->live = 0;
  // Zero marks a heap chunk, which tells freeChunk to use free rather than munmap.
  c->bytes = mapped;
  if (all_) all_->prev = c;
  all_ = c;
  chunks_++;
  return c;
}

void ChunkResource::release(Chunk* c) {
  if (c->prev) c->prev->next = c->next;
  else all_ = c->next;
  if (c->next) c->next->prev = c->prev;
  chunks_--;
  freeChunk(c, c->bytes);
}

void* ChunkResource::do_allocate(size_t n, size_t align) {
  // Pieces begin kHeader (32) bytes into an aligned chunk, so a stricter alignment could not be
  // promised.
  if (align > kHeader) throw std::bad_alloc();
  if (n > kChunk / 4) {
    // A piece of its own: its address stays within the chunk's first
    // kChunk bytes, so do_deallocate finds the chunk as for small pieces.
    if (n > SIZE_MAX - 2 * kChunk) throw std::bad_alloc();
    // Rounds header and piece up to whole chunks: 100000 bytes take two (131072), 20000 take one.
    // The chunk never becomes cur_, so giving back its single piece releases it at once.
    Chunk* c = newChunk((kHeader + n + kChunk - 1) / kChunk * kChunk);
    c->live = 1;
    return reinterpret_cast<char*>(c) + kHeader;
  }
  // Take has tried this already, but calls through allocate, such as those of the Lines vectors,
  // arrive here directly.
  if (char* p = bump(n, align)) return p;
  if (cur_ && cur_->live == 0) release(cur_);
  // The old current chunk stays in the all_ list; from now on it is released when its last live
  // piece comes back.
  cur_ = newChunk(kChunk);
  next_ = reinterpret_cast<char*>(cur_) + kHeader;
  end_ = reinterpret_cast<char*>(cur_) + kChunk;
  return bump(n, align);
}

void ChunkResource::do_deallocate(void* p, size_t, size_t) {
  // Clears the low 16 bits to reach the header: a piece at 0x2A5C0 belongs to the chunk at
  // 0x20000.
  auto* c = reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(p) & ~(kChunk - 1));
  // Space is not reused piece by piece; a chunk with anything live in it just waits.
  if (--c->live) return;
  if (c == cur_) next_ = reinterpret_cast<char*>(c) + kHeader;  // all of it is free again
  else release(c);
}

// Prefers a recycled node to fresh memory. A block also gets BlockData, whose Lines grow from the
// same resource, and links, images and autolinks get LinkData; other kinds leave the pointer null.
Node* Arena::New(NodeKind k, uint32_t line) {
  void* p = free_;
  // Next has to be read before the new Node is built over the same bytes.
  if (free_) free_ = free_->Next;
  else p = res_.Take(sizeof(Node), alignof(Node));
  Node* n = new (p) Node();
  if (IsBlockKind(k)) n->B = new (res_.Take(sizeof(BlockData), alignof(BlockData))) BlockData(&res_, k);
  else if (k == kind::Link || k == kind::Image || k == kind::AutoLink)
    n->L = new (res_.Take(sizeof(LinkData), alignof(LinkData))) LinkData();
  n->Kind = k;
  n->SourceLine = line;
  return n;
}

// Tests the kinds as New does, since the pointer alone does not tell BlockData from LinkData.
void Arena::drop(Node* n) {
  if (IsBlockKind(n->Kind)) {
    if (!n->B) return;
    // Returns the Lines buffer to the resource; without this its piece would stay counted and hold
    // its chunk until the arena ends. LinkData holds just views and needs no destructor.
    n->B->~BlockData();
    res_.deallocate(n->B, sizeof(BlockData), alignof(BlockData));
  } else if (n->Kind == kind::Link || n->Kind == kind::Image || n->Kind == kind::AutoLink) {
    if (n->L) res_.deallocate(n->L, sizeof(LinkData), alignof(LinkData));
  }
}

// The node's own memory is not given back, so it still counts as live in its chunk. It must not be
// recycled again before New has handed it out, or the free list would loop.
void Arena::Recycle(Node* n) {
  drop(n);
  *n = Node();
  n->Next = free_;
  free_ = n;
}

// Calls f on each node of an unlinked subtree, each after its children were
// read, without recursion: children join the list of nodes still to go,
// chained through Next.
template <class F>
static void eachNode(Node* n, F f) {
  // Next now chains the nodes still to go, so the tree's links are lost on the way. For a root
  // with children a and b, where a has a child c, the order is root, b, a, c.
  n->Next = nullptr;
  while (n) {
    Node* rest = n->Next;
    for (Node* c = n->First; c;) {
      Node* cn = c->Next;
      c->Next = rest;
      rest = c;
      c = cn;
    }
    // The children are already on the list and rest is saved, so f may free the node or reuse its
    // Next.
    f(n);
    n = rest;
  }
}

void Arena::RecycleTree(Node* n) {
  eachNode(n, [this](Node* m) { Recycle(m); });
}

void Arena::Free(Node* n) {
  eachNode(n, [this](Node* m) {
    drop(m);
    res_.deallocate(m, sizeof(Node), alignof(Node));
  });
}

std::string_view Arena::Copy(std::string_view s) {
  // An empty view may have a null pointer, which memcpy must not be given even for zero bytes.
  if (s.empty()) return {};
  char* p = static_cast<char*>(strings_.allocate(s.size(), 1));
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

// For the source "\tabc", a segment from 1 to 4 with Padding 2 and Newline gives "  abc\n". An
// empty or out-of-range segment gives just its padding and newline.
std::string SegmentText(std::string_view source, const Segment& s) {
  std::string out(s.Padding, ' ');
  if (s.Start < s.Stop && s.Stop <= source.size()) out.append(source.substr(s.Start, s.Stop - s.Start));
  if (s.Newline) out += '\n';
  return out;
}

std::string Dump(const Node* root, std::string_view source) {
  std::string out;
  // Iterative pre-order walk; the closing brace is written on the way back up.
  // A node standing for nested levels (Nest) is written as that many nodes.
  constexpr int kMaxIndent = 64;
  const Node* n = root;
  std::string ind;
  int depth = 0;
  // Indentation stops growing past kMaxIndent levels so that a deep tree
  // dumps in linear size; deeper lines carry their depth.
  auto deep = [&] {
    ind.assign(4 * kMaxIndent, ' ');
    ind += '[';
    ind += std::to_string(depth);
    ind += "] ";
  };
  auto down = [&] {
    depth++;
    if (depth <= kMaxIndent) ind += "    ";
    else deep();
  };
  // Builds the indent anew rather than cutting four characters, because the deep form ends in a
  // depth marker.
  auto up = [&] {
    depth--;
    if (depth < kMaxIndent) ind.assign(4 * static_cast<size_t>(depth), ' ');
    else deep();
  };
  // A Nest of 0 still counts as one level, so each node is written at least once.
  auto levels = [](const Node* x) { return std::max<uint32_t>(x->Nest, 1); };
  while (n) {
    // An emphasis with Nest 3 opens three braces, each one level deeper and each with its own
    // attributes; ind ends at the innermost level.
    for (uint32_t i = 0; i < levels(n); i++) {
      if (i) down();
      out += fmt::format("{}{} {{\n", ind, NodeKindName(n->Kind));
      dumpOwn(n, source, out, ind);
      auto& r = registry();
      // Runs after the built-in attributes, so a custom kind adds its lines below any RawText.
      if (n->Kind < r.kinds.size() && r.kinds[n->Kind].Dumper) r.kinds[n->Kind].Dumper(n, source, out, ind);
    }
    if (n->First) {
      down();
      n = n->First;
      continue;
    }
    out += ind + "}\n";
    // A node without children closes all its levels here, innermost first; the others are closed
    // when the walk climbs back to them.
    for (uint32_t i = 1; i < levels(n); i++) {
      up();
      out += ind + "}\n";
    }
    // Climbs while there is no next sibling, closing each parent on the way. Stopping at root
    // keeps the walk inside the subtree even if root has siblings of its own.
    while (n != root && !n->Next) {
      n = n->Parent;
      // Entering the children went down once per level, so the same number of steps up leads back:
      // with Nest 2 the first closes the inner level and the second the outer.
      for (uint32_t i = 0; i < levels(n); i++) {
        up();
        out += ind + "}\n";
      }
    }
    if (n == root) break;
    n = n->Next;
  }
  return out;
}

}  // namespace nadro::markdown
