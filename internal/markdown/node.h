// The parser's node tree: nodes live in a per-parse arena and read their text
// from the parse's source bytes through segments.
#pragma once

#include <cstdint>
#include <new>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace nadro::markdown {

// A piece of the source: bytes [Start, Stop) with Padding spaces standing
// before them (the unused columns of a partly consumed tab).
struct Segment {
  uint32_t Start = 0;
  uint32_t Stop = 0;
  uint16_t Padding = 0;
  bool Newline = false;  // a line of a block: followed by "\n"
  bool operator==(const Segment&) const = default;
};

// Node kinds. The core kinds are fixed; extensions register theirs with
// RegisterNodeKind when the program starts.
using NodeKind = uint16_t;
namespace kind {
inline constexpr NodeKind Document = 0, Paragraph = 1, Heading = 2, ThematicBreak = 3, CodeBlock = 4,
                          FencedCodeBlock = 5, HTMLBlock = 6, Blockquote = 7, List = 8, ListItem = 9,
                          Table = 10, TableRow = 11, TableCell = 12,
                          // inline kinds
                          Text = 20, String = 21, CodeSpan = 22, Emphasis = 23, Link = 24, Image = 25,
                          AutoLink = 26, RawHTML = 27, Strikethrough = 28, TaskCheckbox = 29;
inline constexpr NodeKind FirstCustom = 64;
}  // namespace kind

enum class NodeType : uint8_t { Block, Inline };

// Registers a node kind under a name; call only before the first parse.
NodeKind RegisterNodeKind(std::string_view name, NodeType type);
std::string_view NodeKindName(NodeKind k);
bool IsBlockKind(NodeKind k);

enum class LineBreak : uint8_t { None, Soft, Hard };
enum class AutoLinkKind : uint8_t { URL, Email };

// What only block nodes carry. Inline nodes, of which a long text makes
// millions, have none (Node::B is null), which halves their size.
struct ListData {
  char Marker = 0;  // '-', '+', '*', '.', ')'
  bool Tight = true;
  uint8_t Task = 0;  // list items: 1 open box, 2 checked box
  int16_t MarkerOffset = 0;
  int16_t ItemPadding = 0;
  int Start = 0;  // ordered lists
};
struct FenceData {
  char Char = 0;
  int8_t Offset = 0;
  int Length = 0;
};
struct HTMLData {
  int8_t Type = 0;
  bool HasClosure = false;
  Segment Closure;  // the closing line
};

struct BlockData {
  // The node's kind picks which of the kinds' own fields it has.
  BlockData(std::pmr::memory_resource* r, NodeKind k) : Lines(r) {
    switch (k) {
      case kind::FencedCodeBlock: new (&Fence) FenceData(); break;
      case kind::HTMLBlock: new (&HTML) HTMLData(); break;
      case kind::Table: new (&Aligns) std::string_view(); break;
      default: new (&List) ListData(); break;
    }
  }

  // Content lines (code, HTML, math; paragraph and heading text).
  std::pmr::vector<Segment> Lines;
  bool LastLineBlank = false;
  bool Header = false;  // a table row that is the header
  uint16_t Depth = 0;   // containers (quotes, items) from the document down
  uint32_t EndLine = 0;
  // A parse that hands closed blocks on as it goes: the children (or
  // items) of this container handed on so far, its number among the
  // containers in the order they opened, and the children the first
  // reading found it to have (0: not known).
  uint32_t Handed = 0;
  uint32_t Seq = 0;
  uint32_t Expected = 0;

  // Each block has the fields of at most one of these kinds, so they share
  // their bytes (a document of small blocks makes millions of them).
  union {
    ListData List;    // lists and items (and every other kind)
    FenceData Fence;  // fenced code
    HTMLData HTML;    // HTML blocks
    // Tables: the column alignments, one byte each (0 none, 1 left, 2
    // center, 3 right).
    std::string_view Aligns;
  };
};

// The target of a link or image; Dest is an autolink's URL.
struct LinkData {
  std::string_view Dest;
  std::string_view Title;
};

struct Node {
  Node() : Seg() {}

  NodeKind Kind = kind::Document;
  // Text: the line break that ends it.
  LineBreak Break = LineBreak::None;
  AutoLinkKind LinkKind = AutoLinkKind::URL;
  // Emphasis: the levels this node stands for, each the sole child of the
  // one above it ("****a****" is one node of two). Strong emphasis nested in
  // itself costs one node however deep it goes.
  uint32_t Nest = 1;
  Node* Parent = nullptr;
  Node* First = nullptr;
  Node* Last = nullptr;
  Node* Prev = nullptr;
  Node* Next = nullptr;
  // Block nodes have their BlockData; links, images and autolinks their
  // LinkData; other nodes neither.
  union {
    BlockData* B = nullptr;
    LinkData* L;
  };

  bool Open = true;
  bool Checked = false;
  int16_t Level = 0;  // heading (1 to 6), emphasis (1 or 2)
  uint32_t SourceLine = 0;

  // A node has a segment or a literal, never both, so they share their
  // bytes (a long text makes millions of nodes; fields are ordered to leave
  // no padding). Seg: the source of a text. Literal (set with SetLiteral):
  // the text of strings, code spans, math and raw HTML, the resolved info
  // string of fenced code, the label of autolinks.
  union {
    Segment Seg;
    std::string_view Literal;
  };
  void SetLiteral(std::string_view s) { new (&Literal) std::string_view(s); }

  void AppendChild(Node* c);
  void InsertAfter(Node* sibling);  // puts sibling right after this
  void InsertBefore(Node* sibling);
  void Unlink();
  bool IsBlock() const { return IsBlockKind(Kind); }
};

// Memory for one parse's nodes in 64 KiB chunks: a chunk goes back as soon
// as all it gave out is given back, so a reader that frees the tree as it
// goes holds only the part it has not read yet. Larger pieces get chunks of
// their own. The first chunks come from the heap (a small parse makes no
// system call); later ones are mapped, so that those given back leave the
// process at once rather than wait in the heap beside what the reader makes.
class ChunkResource final : public std::pmr::memory_resource {
 public:
  ChunkResource() = default;
  ChunkResource(const ChunkResource&) = delete;
  ChunkResource& operator=(const ChunkResource&) = delete;
  ~ChunkResource() override;
  // The chunks held now.
  size_t Chunks() const { return chunks_; }

  // allocate, with the common case (a small piece that fits the current
  // chunk) inline: the parse asks for one or two per node.
  void* Take(size_t n, size_t align) {
    if (char* p = bump(n, align)) return p;
    return do_allocate(n, align);
  }

 private:
  // A small piece from the current chunk, or nullptr when it does not fit.
  char* bump(size_t n, size_t align) {
    if (!cur_ || n > kChunk / 4) return nullptr;
    char* p = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(next_) + align - 1) & ~(align - 1));
    if (p + n > end_) return nullptr;
    next_ = p + n;
    cur_->live++;
    return p;
  }

  struct Chunk {
    Chunk* prev;
    Chunk* next;
    size_t live;   // pieces given out and not given back
    size_t bytes;  // mapped chunks: the length of the mapping; heap chunks 0
  };
  static constexpr size_t kHeapChunks = 256;
  static constexpr size_t kChunk = 64 * 1024;
  static constexpr size_t kHeader = 32;  // a multiple of every alignment asked for below kChunk

  void* do_allocate(size_t n, size_t align) override;
  void do_deallocate(void* p, size_t n, size_t align) override;
  bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override { return this == &o; }
  Chunk* newChunk(size_t bytes);
  void release(Chunk* c);

  Chunk* all_ = nullptr;  // every chunk, the current one first
  size_t made_ = 0;       // chunks made so far
  size_t chunks_ = 0;
  Chunk* cur_ = nullptr;  // the chunk small pieces come from
  char* next_ = nullptr;
  char* end_ = nullptr;
};

// Owns every node and string of one parse. Nodes are reused (Recycle) or
// given back with their subtrees (Free); strings last as long as the arena.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Node* New(NodeKind k, uint32_t line = 0);
  // Takes back an unlinked inline node that nothing points at any more;
  // New hands it out again.
  void Recycle(Node* n);
  // Recycles the nodes of an unlinked inline subtree.
  void RecycleTree(Node* n);
  // Gives back an unlinked subtree that nothing points into any more.
  void Free(Node* n);
  std::string_view Copy(std::string_view s);
  std::pmr::memory_resource* Resource() { return &res_; }
  size_t Chunks() const { return res_.Chunks(); }

 private:
  // Gives back what a node holds besides itself.
  void drop(Node* n);
  ChunkResource res_;
  // Copied strings apart from the nodes, so that they keep no chunk of
  // nodes from going back.
  std::pmr::monotonic_buffer_resource strings_;
  Node* free_ = nullptr;  // recycled nodes, chained through Next
};

// The text of a segment over the source, its padding as spaces in front.
std::string SegmentText(std::string_view source, const Segment& s);

// A debugging dump of a subtree, one node a line, children indented.
// Custom kinds add attributes through the dumper registered for them.
std::string Dump(const Node* n, std::string_view source);

using NodeDumper = void (*)(const Node* n, std::string_view source, std::string& out,
                            const std::string& indent);
void SetNodeDumper(NodeKind k, NodeDumper d);

}  // namespace nadro::markdown
