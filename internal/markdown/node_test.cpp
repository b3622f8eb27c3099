#include "internal/markdown/node.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace nadro::markdown {
namespace {

// A document of n paragraphs, each with a text, a link over a text and a
// growing line list: the pieces of every size a parse asks for.
Node* paragraphs(Arena& a, int n) {
  Node* doc = a.New(kind::Document);
  for (int i = 0; i < n; i++) {
    Node* p = a.New(kind::Paragraph);
    for (int l = 0; l < 3; l++) p->B->Lines.push_back(Segment{0, 1, 0, true});
    p->AppendChild(a.New(kind::Text));
    Node* link = a.New(kind::Link);
    link->L->Dest = a.Copy("/dest");
    link->AppendChild(a.New(kind::Text));
    p->AppendChild(link);
    doc->AppendChild(p);
  }
  return doc;
}

TEST(Arena, ChunksGoBackOnceAllTheyGaveOutIsFreed) {
  struct Case {
    const char* name;
    bool everyOther;  // free the even paragraphs first, then the odd ones
  };
  for (const Case& c : {Case{"in order", false}, Case{"every other first", true}}) {
    SCOPED_TRACE(c.name);
    Arena a;
    Node* doc = paragraphs(a, 20000);
    size_t full = a.Chunks();
    ASSERT_GT(full, 20u);
    std::vector<Node*> ps;
    for (Node* p = doc->First; p; p = p->Next) ps.push_back(p);
    auto free = [&](size_t i) {
      ps[i]->Unlink();
      a.Free(ps[i]);
    };
    if (c.everyOther) {
      for (size_t i = 0; i < ps.size(); i += 2) free(i);
      // Each chunk still holds an odd paragraph's nodes.
      EXPECT_GT(a.Chunks(), full * 3 / 4);
      for (size_t i = 1; i < ps.size(); i += 2) free(i);
    } else {
      for (size_t i = 0; i < ps.size(); i++) free(i);
    }
    // Left: the document node's chunk and the current one, kept for the
    // next pieces (copied strings are kept apart).
    EXPECT_LE(a.Chunks(), 2u);
  }
}

TEST(Arena, PiecesAreAlignedAndLargeOnesStandAlone) {
  Arena a;
  std::pmr::memory_resource* r = a.Resource();
  for (size_t align : {1, 2, 4, 8, 16, 32}) {
    for (size_t n : {1, 3, 24, 100, 16384, 16385, 200000, 3000000}) {
      size_t before = a.Chunks();
      void* p = r->allocate(n, align);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << n << " " << align;
      static_cast<char*>(p)[0] = 1;
      static_cast<char*>(p)[n - 1] = 1;
      r->deallocate(p, n, align);
      // The chunk of small pieces is kept for the next; a large piece's
      // own chunk goes with it.
      EXPECT_LE(a.Chunks(), before + 1) << n << " " << align;
      if (n > 16384) {
        EXPECT_EQ(a.Chunks(), before) << n << " " << align;
      }
    }
  }
  // A current chunk whose pieces all came back is used again from its start.
  size_t before = a.Chunks();
  for (int i = 0; i < 100000; i++) r->deallocate(r->allocate(48, 8), 48, 8);
  EXPECT_EQ(a.Chunks(), before);
}

TEST(Arena, RecycledLinksGiveBackTheirTargets) {
  Arena a;
  Node* keep = a.New(kind::Document);
  std::vector<Node*> links;
  for (int i = 0; i < 20000; i++) links.push_back(a.New(kind::Link));
  ASSERT_GT(a.Chunks(), 20u);
  // Recycled, a link's node waits for reuse and its target goes; the nodes
  // made again as texts and freed leave nothing behind.
  for (Node* n : links) a.Recycle(n);
  for (Node*& n : links) n = a.New(kind::Text);
  for (Node* n : links) a.Free(n);
  EXPECT_LE(a.Chunks(), 2u);
  a.Free(keep);
}

TEST(NodeKinds, BlockOrInlineByKind) {
  static const NodeKind blockKind = RegisterNodeKind("TestBlock", NodeType::Block);
  static const NodeKind inlineKind = RegisterNodeKind("TestInline", NodeType::Inline);
  struct Case {
    NodeKind k;
    bool block;
  };
  for (const Case& c : {Case{kind::Document, true}, Case{kind::Paragraph, true}, Case{kind::ListItem, true},
                        Case{kind::TableCell, true}, Case{kind::Text, false}, Case{kind::Link, false},
                        Case{kind::AutoLink, false}, Case{kind::TaskCheckbox, false}, Case{blockKind, true},
                        Case{inlineKind, false}}) {
    EXPECT_EQ(IsBlockKind(c.k), c.block) << NodeKindName(c.k);
    // Made by the arena, a block has its block data and a link its target.
    Arena a;
    Node* n = a.New(c.k);
    EXPECT_EQ(n->IsBlock(), c.block) << NodeKindName(c.k);
    if (c.block) {
      EXPECT_NE(n->B, nullptr) << NodeKindName(c.k);
    }
    a.Free(n);
  }
}

}  // namespace
}  // namespace nadro::markdown
