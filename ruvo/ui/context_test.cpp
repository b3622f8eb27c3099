#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

uint64_t F(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

TEST(Identity, FirstChildOfRoot) {
  Window w;
  std::vector<uint64_t> ids;
  auto v = [&](Context& c) {
    ids.push_back(Box(c).ID());
    ids.push_back(Text(c, "a").ID());
  };
  w.frame(v);
  w.frame(v);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids[0], 0x68ef3324a381e9baULL);
  EXPECT_EQ(ids[0], F((1 * 0x9e3779b97f4a7c15ULL) ^ (0 + 0x632be59bd9b4e019ULL)));
  // The second child is a text: index 1 and kind 1 in the top byte.
  EXPECT_EQ(ids[1], F((1 * 0x9e3779b97f4a7c15ULL) ^ (1 + (1ULL << 56) + 0x632be59bd9b4e019ULL)));
  EXPECT_EQ(ids[2], ids[0]);
  EXPECT_EQ(ids[3], ids[1]);
}

TEST(Identity, KeyedIDs) {
  // The same number as int, 64-bit and unsigned 64-bit keys: three ids.
  uint64_t a = keyedID(1, Key(5)), b = keyedID(1, Key(int64_t(5))), u = keyedID(1, Key(uint64_t(5)));
  EXPECT_NE(a, b);
  EXPECT_NE(a, u);
  EXPECT_NE(b, u);
  EXPECT_EQ(keyedID(1, Key("row")), keyedID(1, Key(std::string("row"))));
  EXPECT_NE(keyedID(1, Key("row")), keyedID(2, Key("row")));
  // Keys of other types: comparable values hash by value and type, others
  // (a list, a not-a-number) through their text, without stopping.
  EXPECT_EQ(keyedID(1, Key::Of(2.5)), keyedID(1, Key::Of(2.5)));
  EXPECT_NE(keyedID(1, Key::Of(2.5)), keyedID(1, Key::Of(2.5f)));
  EXPECT_EQ(keyedID(1, Key::Of(std::vector<int>{1, 2})), keyedID(1, Key::Of(std::vector<int>{1, 2})));
  EXPECT_NE(keyedID(1, Key::Of(std::vector<int>{1, 2})), keyedID(1, Key::Of(std::vector<int>{2, 1})));
  double nan = std::nan("");
  EXPECT_EQ(keyedID(1, Key::Of(nan)), keyedID(1, Key::Of(nan)));
}

// A key of a type without a hash hashes its type's name and its text, the
// same on every thread and every time (the name is looked up once per type).
TEST(Identity, KeysOfTypesWithoutAHash) {
  struct plainKey {
    bool operator==(const plainKey&) const = default;
  };
  struct otherKey {
    bool operator==(const otherKey&) const = default;
  };
  const std::vector<int> list{3, 4};
  struct named {
    const char* what;
    Key key;
    std::string text;
  };
  const std::vector<named> keys = {
      {"a list", Key::Of(list), typeName(typeid(list)) + ":[3, 4]"},
      {"an empty type", Key::Of(plainKey{}), typeName(typeid(plainKey)) + ":?"},
      {"another empty type", Key::Of(otherKey{}), typeName(typeid(otherKey)) + ":?"},
  };
  for (const named& k : keys) {
    EXPECT_EQ(k.key.hash(), stringHash(k.text)) << k.what;
    EXPECT_EQ(k.key.hash(), k.key.hash()) << k.what << ", twice";
    uint64_t there = 0;
    std::thread([&] { there = k.key.hash(); }).join();
    EXPECT_EQ(there, k.key.hash()) << k.what << ", on another thread";
  }
  EXPECT_NE(keys[1].key.hash(), keys[2].key.hash());
}

TEST(Identity, PositionAndKeys) {
  Window w;
  bool extra = false;
  uint64_t plain = 0, keyed = 0;
  auto view = [&](Context& c) {
    if (extra) Box(c);
    plain = Box(c).ID();
    keyed = Box(c.Key("k")).ID();
  };
  w.frame(view);
  uint64_t plain0 = plain, keyed0 = keyed;
  extra = true;
  w.frame(view);
  EXPECT_NE(plain, plain0);  // an unkeyed sibling before it shifts its id
  EXPECT_EQ(keyed, keyed0);  // a key keeps it
}

TEST(Identity, ContextKeyAppliesToOneElement) {
  Window w;
  uint64_t a = 0, b = 0;
  w.frame([&](Context& c) {
    c.Key(7);
    a = Box(c).ID();
    b = Box(c).ID();
  });
  EXPECT_EQ(a, keyedID(kRootID, Key(7)));
  EXPECT_EQ(b, positionalID(kRootID, 1, kindBox));
}

TEST(Identity, DuplicateKeyWarnsOnce) {
  Window w(200, 100, false);
  auto v = [](Context& c) {
    Box(c.Key("dup"));
    Box(c.Key("dup"));
  };
  w.frame(v);
  w.frame(v);
  w.frame(v);
  ASSERT_EQ(w.logged.size(), 1u);
  EXPECT_THAT(w.logged[0], StartsWith("ui: two elements under one parent have the key \"dup\", and share one "
                                      "state: give each a key of its own ("));
  EXPECT_THAT(w.logged[0], HasSubstr("context_test.cpp:"));
  EXPECT_EQ(w.rt().warnings.size(), 1u);
}

TEST(Identity, DuplicateKeyStopsInStrictMode) {
  Window w;
  try {
    w.frame([](Context& c) {
      Box(c.Key(3));
      Box(c.Key(3));
    });
    FAIL() << "no stop";
  } catch (const Misuse& m) {
    EXPECT_THAT(m.what(), StartsWith("ui: two elements under one parent have the key 3, and share"));
  }
}

TEST(Identity, WarningsKeepTheLast50) {
  Window w(200, 100, false);
  w.frame([](Context& c) {
    for (int i = 0; i < 60; i++) {
      Box(c.Key(i));
      Box(c.Key(i));
    }
  });
  EXPECT_EQ(w.logged.size(), 60u);
  ASSERT_EQ(w.rt().warnings.size(), 50u);
  EXPECT_THAT(w.rt().warnings.front(), HasSubstr("key 10,"));
}

TEST(Identity, ElementKey) {
  Window w;
  uint64_t id = 0;
  size_t poolBefore = 0;
  w.frame([&](Context& c) { Box(c); });
  poolBefore = w.rt().freeStates.size();
  w.frame([&](Context& c) { id = Box(c).Key("late").ID(); });
  EXPECT_EQ(id, keyedID(kRootID, Key("late")));
  // The positional state existed before, so it stays with its position and
  // is released by pruning at the end of the frame.
  EXPECT_EQ(w.rt().states.count(positionalID(kRootID, 0, kindBox)), 0u);
  EXPECT_EQ(w.rt().freeStates.size(), poolBefore + 1);
  // A state made by this very lookup goes back to the pool at once.
  w.frame([&](Context& c) {
    Box(c);
    id = Box(c).Key("new").ID();
    EXPECT_EQ(w.rt().states.count(positionalID(kRootID, 1, kindBox)), 0u);
  });
}

TEST(Identity, KeyOnAWidgetStops) {
  Window w;
  EXPECT_THROW(w.frame([](Context& c) {
    Element e = Box(c);
    nodeOf(e)->widget = "Slider";
    e.Key(1);
  }),
               Misuse);
  try {
    w.frame([](Context& c) {
      Element e = Box(c);
      nodeOf(e)->widget = "Slider";
      e.Key(1);
    });
  } catch (const Misuse& m) {
    EXPECT_STREQ(m.what(), "ui: Key on a Slider, whose state was initialized: use Context.Key before construction");
  }
}

TEST(Handles, StaleElement) {
  // In a window a stale handle does nothing.
  Window w(200, 100, false);
  Element kept;
  int pass = 0;
  w.frame([&](Context& c) {
    if (pass++ == 0) {
      kept = Box(c);
      EXPECT_TRUE(kept.Valid());
      w.peer().anotherPass();  // another pass follows
      return;
    }
    EXPECT_FALSE(kept.Valid());
    EXPECT_FALSE(kept.Width(3).Valid());
    EXPECT_EQ(enginePeer::owner(kept.Width(3)), nullptr);
    EXPECT_EQ(kept.ID(), 0u);
  });
  EXPECT_EQ(pass, 2);
  // Under the tester it stops with the pass numbers.
  Window t;
  Element old;
  t.frame([&](Context& c) { old = Box(c); });
  uint32_t gen = t.peer().passOf(old);
  try {
    t.frame([&](Context&) { old.Width(3); });
    FAIL() << "no stop";
  } catch (const Misuse& m) {
    EXPECT_EQ(std::string(m.what()), "ui: element from pass " + std::to_string(gen) + " used in pass " +
                                         std::to_string(gen + 1) + "; keep a ui.Handle instead");
  }
}

TEST(Handles, OutliveTheirWindow) {
  // A handle kept after its window is gone resolves to nothing, also once a
  // new window took the owner it points to and has run as many passes.
  Element kept;
  {
    Window a;
    a.frame([&](Context& c) { kept = Box(c).Size(10, 10); });
  }
  EXPECT_FALSE(kept.Valid());
  EXPECT_EQ(nodeOf(kept), nullptr);
  Window b;  // strict: a handle of b from another pass would stop the program
  Element box;
  for (int i = 0; i < 3; i++) {
    b.frame([&](Context& c) {
      box = Box(c).Size(20, 20);
      EXPECT_FALSE(kept.Valid());
      EXPECT_EQ(nodeOf(kept), nullptr);
      EXPECT_FALSE(kept.Width(50).Valid());
    });
  }
  EXPECT_EQ(enginePeer::owner(box), enginePeer::owner(kept));  // b took a's owner
  EXPECT_EQ(b.rt().c.root->first->w, 20);
}

TEST(Handles, OwnerWhoseGenerationsRunOut) {
  // An owner whose generations run out is retired for good: a handle of its
  // last pass resolves to nothing (without a stop, though the window is
  // strict), the window goes on with a fresh owner, and the spent one is
  // never handed to another window.
  Element last;
  const elementOwner* spent = nullptr;
  {
    Window w;
    w.peer().generationsLeft(1);
    w.frame([&](Context& c) { last = Box(c); });
    spent = enginePeer::owner(last);
    Element now;
    w.frame([&](Context& c) {
      now = Box(c).Size(5, 5);
      EXPECT_FALSE(last.Valid());
      EXPECT_EQ(nodeOf(last), nullptr);
      EXPECT_TRUE(now.Valid());
    });
    EXPECT_NE(enginePeer::owner(now), spent);
    EXPECT_EQ(w.rt().c.root->first->w, 5);
  }
  Window a, b;
  Element ea, eb;
  a.frame([&](Context& c) { ea = Box(c); });
  b.frame([&](Context& c) { eb = Box(c); });
  EXPECT_NE(enginePeer::owner(ea), spent);
  EXPECT_NE(enginePeer::owner(eb), spent);
  EXPECT_FALSE(last.Valid());
}

TEST(Handles, OwnerPoolStaysBounded) {
  // Owners of closed windows are handed to new ones: the pool grows with the
  // windows open at once, not with the windows ever made.
  size_t before = enginePeer::owners();
  for (int i = 0; i < 100; i++) {
    Window a, b;
    a.frame([](Context& c) { Box(c); });
    b.frame([](Context& c) { Box(c); });
  }
  EXPECT_LE(enginePeer::owners(), before + 2);
}

TEST(Handles, BuildMisuse) {
  Window w;
  try {
    w.frame([](Context& c) { Text(c, "a").Children([&] { Box(c); }); });
    FAIL() << "no stop";
  } catch (const Misuse& m) {
    EXPECT_STREQ(m.what(), "ui: only text elements (Text, Link, RichText) go inside a text");
  }
  w.frame([](Context& c) {
    node* saved = enginePeer::build(c)->parent;
    enginePeer::build(c)->parent = nullptr;
    EXPECT_THROW(Box(c), Misuse);
    enginePeer::build(c)->parent = saved;
  });
  // Between frames a Context is not usable: nothing is built.
  Context& pub = *w.rt().pub;
  EXPECT_FALSE(Box(pub).Valid());
  EXPECT_FALSE(pub.Valid());
}

TEST(Arena, PagesAndTrim) {
  Window w;
  int n = 33;
  auto v = [&](Context& c) {
    for (int i = 1; i < n; i++) Box(c);  // with the root, n records
  };
  w.frame(v);
  EXPECT_EQ(w.rt().c.chunks.size(), 2u);
  n = 5;
  w.frame(v);
  EXPECT_EQ(w.rt().c.chunks.size(), 2u);  // one page beyond the need stays
  EXPECT_EQ(w.rt().c.dirty, 5);
  for (int i = 5; i < 33; i++) EXPECT_EQ((*w.rt().c.chunks[size_t(i / 32)])[size_t(i % 32)].serial, 0) << i;
}

// A pass builds on records that hold nothing of an earlier pass: whatever
// the records were set to before, the tree of plain boxes comes out as in a
// window that never built anything else, whether the frame keeps its last
// tree (an exit transition is declared) and whether the decorated tree was
// an earlier frame or the first pass of the same frame.
TEST(Arena, PassesBuildOnFreshRecords) {
  struct Case {
    const char* name;
    bool exits;     // the view declares an exit transition: frames keep their last tree
    bool samePass;  // the decorated tree is pass 0 of the frame whose pass 1 is plain
  };
  const Case cases[] = {
      {"frames", false, false},
      {"passes", false, true},
      {"frames keeping their tree", true, false},
      {"passes keeping their tree", true, true},
  };
  constexpr int kBoxes = 40;  // past one page of records
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto exitBox = [&](Context& c) {
      if (k.exits) Box(c).Size(4, 4).Transition({.Exit = Motion{}});
    };
    auto plain = [&](Context& c) {
      exitBox(c);
      for (int i = 0; i < kBoxes; i++) Box(c).Size(10, 2);
    };
    auto decorated = [&](Context& c) {
      exitBox(c);
      for (int i = 0; i < kBoxes; i++)
        Box(c)
            .Size(30, 5)
            .Background(Color{10, 20, 30, 255})
            .Radius({3})
            .Opacity(0.5f)
            .Shadow(1, 2, 3, 4, Color{0, 0, 0, 128})
            .Label("decorated")
            .FontSize(20)
            .Children([&] { Text(c, "inner"); });
    };
    Window ref, w;
    for (int f = 0; f < 4; f++) ref.frame(plain);
    w.frame(plain);
    if (k.samePass) {
      w.frame([&](Context& c) {
        context* b = enginePeer::build(c);
        if (b->rt->pass == 0) {
          decorated(c);
          b->rt->consumed = true;
        } else {
          plain(c);
        }
      });
    } else {
      w.frame(decorated);
      w.frame(plain);
    }
    // Later frames build on the pages the first plain frame left.
    for (int f = 0; f < 2; f++) {
      if (f == 1) w.frame(plain);
      ASSERT_EQ(w.rt().c.used, ref.rt().c.used);
      EXPECT_EQ(w.rt().exitsBuilt, k.exits);
      for (int i = 0; i < ref.rt().c.used; i++) {
        SCOPED_TRACE(i);
        const node& a = (*w.rt().c.chunks[size_t(i / kPage)])[size_t(i % kPage)];
        const node& b = (*ref.rt().c.chunks[size_t(i / kPage)])[size_t(i % kPage)];
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.flags, b.flags);
        EXPECT_EQ(a.sideLive, b.sideLive);
        EXPECT_EQ(a.nchild, b.nchild);
        EXPECT_TRUE(a.bg == b.bg);
        EXPECT_EQ(a.radius, b.radius);
        EXPECT_EQ(a.opacity, b.opacity);
        EXPECT_EQ(a.opacitySet, b.opacitySet);
        EXPECT_EQ(a.label, b.label);
        EXPECT_TRUE(a.ls == b.ls);
        EXPECT_EQ(a.w, b.w);
        EXPECT_EQ(a.h, b.h);
        EXPECT_EQ(a.tl == nullptr, b.tl == nullptr);
      }
    }
  }
}

}  // namespace
}  // namespace ruvo::ui
