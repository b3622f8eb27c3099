/*
 * Drives whole frames through a Window fixture whose view function builds elements, then checks
 * which close functions ran and which state records remain. Variables captured by reference, such
 * as show or n, change what the next frame builds. An element left out has its state released
 * unless a kept page holds it, and a log shared by reference records the closes in order.
 */
#include <gtest/gtest.h>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

// A value that records its closing.
struct Closer {
  std::vector<std::string>* log = nullptr;
  std::string name;
  const bool* inFrame = nullptr;  // the engine's
  base::Error Close() {
    log->push_back(name + (inFrame && *inFrame ? " (in frame)" : ""));
    return {};
  }
};

TEST(Local, ClosesRunAtFrameEndLastFirst) {
  Window w;
  std::vector<std::string> log;
  bool show = true;
  w.view = [&](Context& c) {
    if (!show) return;
    Element a = Box(c);
    Local<Closer>(a, 1, [&] { return Closer{&log, "a1", &w.rt().inFrame}; });
    Local<Closer>(a, 2, [&] { return Closer{&log, "a2", &w.rt().inFrame}; });
    Element b = Box(c);
    Local<Closer>(b, 1, [&] { return Closer{&log, "b1", &w.rt().inFrame}; });
  };
  w.t->Frame();
  w.t->Frame();
  EXPECT_TRUE(log.empty());
  show = false;
  w.t->Frame();
  ASSERT_EQ(log.size(), 3u);
  // Within a state the newest value first; the state released later
  // (further down the pending list) closes first.
  auto pos = [&](const std::string& s) { return std::find(log.begin(), log.end(), s) - log.begin(); };
  // pos gives 3 for a name that is not in the log, so an a2 closed during the frame, logged as "a2
  // (in frame)", fails this check too.
  EXPECT_LT(pos("a2"), pos("a1"));
  w.t->Frame();
  EXPECT_EQ(log.size(), 3u);
}

TEST(Local, SameKeyAndTypeChanges) {
  Window w;
  std::vector<std::string> log;
  int inits = 0;
  bool second = false, show = true;
  w.view = [&](Context& c) {
    if (!show) return;
    Element e = Box(c);
    if (!second) {
      Closer* p = Local<Closer>(e, "k", [&] {
        inits++;
        return Closer{&log, "first"};
      });
      // The slot already holds a Closer, so this init is not called and the same pointer comes
      // back.
      EXPECT_EQ(p, Local<Closer>(e, "k", [&] {
                  inits++;
                  return Closer{&log, "again"};
                }));
    } else {
      int* n = Local<int>(e, "k", [] { return 42; });
      EXPECT_EQ(*n, 42);
    }
  };
  w.t->Frame();
  EXPECT_EQ(inits, 1);
  second = true;
  w.t->Frame();  // the int replaces the Closer under the same key
  // The close function shares ownership of the first Closer, so replacing the slot's value neither
  // destroys nor closes it; it closes when the state goes.
  EXPECT_TRUE(log.empty());
  show = false;
  w.t->Frame();
  EXPECT_EQ(log, std::vector<std::string>{"first"});
}

TEST(Local, OnUnmountKeepsTheLatestFunction) {
  Window w;
  std::vector<std::string> log;
  int frame = 0;
  w.view = [&](Context& c) {
    frame++;
    if (frame == 1) Box(c).OnUnmount([&] { log.push_back("f"); });
    // Replaces f in the same slot, so f never runs.
    if (frame == 2) Box(c).OnUnmount([&] { log.push_back("g"); });
    if (frame == 4) Box(c).OnUnmount([&] { log.push_back("h"); });
    if (frame == 5) Box(c).OnUnmount(nullptr);
  };
  for (int i = 0; i < 6; i++) w.t->Frame();
  // Frame 3 dropped the element of frames 1 and 2 (g ran); frame 5 cancelled h.
  EXPECT_EQ(log, std::vector<std::string>{"g"});
}

TEST(Local, WindowCloseRunsEveryCloseOnce) {
  Window w;
  std::vector<std::string> log;
  w.view = [&](Context& c) {
    for (int i = 0; i < 3; i++) {
      Element e = Box(c);
      Local<Closer>(e, 0, [&, i] { return Closer{&log, std::to_string(i)}; });
    }
  };
  w.t->Frame();
  w.t->Frame();
  w.peer().close();
  EXPECT_EQ(log.size(), 3u);
  // Closing again and one more frame must add nothing to the log.
  w.peer().close();
  w.t->Frame();
  EXPECT_EQ(log.size(), 3u);
  EXPECT_TRUE(w.rt().states.empty());
}

TEST(Local, PoolHolds256) {
  Window w;
  int n = 300;
  w.view = [&](Context& c) {
    for (int i = 0; i < n; i++) Box(c);
  };
  w.t->Frame();
  n = 0;
  w.t->Frame();
  // 300 records are released: 256 fill the pool and the other 44 are deleted.
  EXPECT_EQ(w.rt().freeStates.size(), 256u);
  EXPECT_EQ(w.rt().states.size(), 1u);  // the root
  // Building again reuses pooled records.
  n = 10;
  w.t->Frame();
  // Ten boxes take ten records, 256 - 10 = 246; the root kept its own.
  EXPECT_EQ(w.rt().freeStates.size(), 246u);
}

}  // namespace
}  // namespace ruvo::ui

namespace ruvo::ui {
namespace {

TEST(Local, KeptPagesSurvive) {
  Window w;
  bool show = true;
  uint64_t pageID = 0, childID = 0;
  w.view = [&](Context& c) {
    if (show) {
      Element p = Box(c);
      nodeOf(p)->flags |= flagPage;
      pageID = p.ID();
      p.Children([&] {
        Element e = Box(c);
        childID = e.ID();
        Local<int>(e, 0, [] { return 7; });
      });
    }
    // Runs in the third frame too, when pageID still holds the id from the frame before, so the
    // page is kept though the view no longer builds it.
    w.peer().keep(pageID);  // a router keeping the page
  };
  w.t->Frame();
  w.t->Frame();  // the commit recorded the child's page
  show = false;
  w.t->Frame();
  ASSERT_EQ(w.rt().states.count(childID), 1u);
  EXPECT_EQ(w.rt().states[childID]->page, pageID);
  EXPECT_EQ(w.rt().states.count(pageID), 1u);
}

}  // namespace
}  // namespace ruvo::ui
