/*
 * Pins down what listeners may rely on: registration order, ids that only grow, and firing from a
 * copy. Because a firing works on its own snapshot, listeners can change or fire the list that is
 * calling them, and several threads can use it at once. The last tests pass events by pointer, so
 * that listeners share one veto.
 */
#include "ruvo/listeners.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ruvo {
namespace {

TEST(Listeners, IdsIncreaseAndAreNeverReused) {
  listeners<void()> l;
  EXPECT_EQ(l.lastID(), 0u);
  auto rm = l.add([] {});
  EXPECT_EQ(l.lastID(), 1u);
  rm();
  l.add([] {});
  // The removed listener's id is not handed out again: the second registration gets 2 although the
  // list holds one entry.
  EXPECT_EQ(l.lastID(), 2u);
  EXPECT_EQ(l.len(), 1u);
}

TEST(Listeners, OrderRemovalAndRemovingTwice) {
  listeners<void(int)> l;
  std::string calls;
  auto a = l.add([&](int) { calls += "A"; });
  auto b = l.add([&](int) { calls += "B"; });
  auto c = l.add([&](int) { calls += "C"; });
  l.fire(1);
  EXPECT_EQ(calls, "ABC");
  b();
  calls.clear();
  l.fire(1);
  EXPECT_EQ(calls, "AC");
  for (int i = 0; i < 5; ++i) l.fire(1);
  b();  // twice, and after many firings: harmless
  calls.clear();
  l.fire(1);
  EXPECT_EQ(calls, "AC");
  a();
  c();
  EXPECT_EQ(l.len(), 0u);
}

TEST(Listeners, ChangesDuringAFiringApplyToLaterFirings) {
  listeners<void()> l;
  std::string calls;
  // Declared before listener A, which captures it by reference; it is filled in only once C has
  // been registered.
  std::function<void()> removeC;
  bool addedD = false;
  l.add([&] {
    calls += "A";
    // Without this guard the second firing would add another D.
    if (!addedD) {
      addedD = true;
      l.add([&] { calls += "D"; });
    }
    if (removeC) removeC();
  });
  l.add([&] { calls += "B"; });
  removeC = l.add([&] { calls += "C"; });
  l.fire();
  EXPECT_EQ(calls, "ABC");  // D added, C removed during the firing
  calls.clear();
  l.fire();
  EXPECT_EQ(calls, "ABD");
}

TEST(Listeners, AListenerMayFireItsOwnList) {
  listeners<void(int)> l;
  std::vector<int> seen;
  l.add([&](int depth) {
    seen.push_back(depth);
    // Fires at depths 0 to 3 from inside the listener, which works only because no lock is held
    // during the calls.
    if (depth < 3) l.fire(depth + 1);
  });
  l.fire(0);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Listeners, SnapshotIsTheCallersOwn) {
  listeners<void()> l;
  int n = 0;
  l.add([&] { ++n; });
  // Taken before the second listener is added, so calling the copies leaves n at 1 and not 11.
  auto snap = l.snapshot();
  l.add([&] { n += 10; });
  ASSERT_EQ(snap.size(), 1u);
  for (auto& f : snap) f();
  EXPECT_EQ(n, 1);
  listeners<void()> empty;
  EXPECT_TRUE(empty.snapshot().empty());
}

TEST(Listeners, OnceListenerIsInAtMostOneSnapshot) {
  listeners<void()> l;
  std::atomic<int> once{0}, always{0};
  l.add([&] { ++once; }, true);
  l.add([&] { ++always; });
  std::vector<std::thread> ts;
  // Eight firings compete for the once entry. The snapshot that takes it also removes it, so one
  // thread delivers it while the other listener hears all eight.
  for (int i = 0; i < 8; ++i) ts.emplace_back([&] { l.fire(); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(once.load(), 1);
  EXPECT_EQ(always.load(), 8);
  EXPECT_EQ(l.len(), 1u);
}

TEST(Listeners, ConcurrentAddRemoveAndFire) {
  listeners<void()> l;
  std::atomic<int> fired{0};
  std::atomic<bool> stop{false};
  std::thread firer([&] {
    while (!stop) l.fire();
  });
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        // The number of deliveries depends on timing, so the test checks the final length and the
        // last id instead.
        auto rm = l.add([&] { ++fired; });
        rm();
      }
    });
  }
  for (auto& t : ts) t.join();
  // Set only after the adding threads are done, so that firing overlaps their work.
  stop = true;
  firer.join();
  EXPECT_EQ(l.len(), 0u);
  // Four threads with 500 registrations each use up ids 1 to 2000.
  EXPECT_EQ(l.lastID(), 2000u);
}

TEST(Preventable, LaterListenersStillRunAndSeeTheVeto) {
  listeners<void(QuitEvent*)> l;
  std::vector<bool> seen;
  l.add([&](QuitEvent* e) {
    seen.push_back(e->DefaultPrevented());
    e->PreventDefault();
  });
  l.add([&](QuitEvent* e) { seen.push_back(e->DefaultPrevented()); });
  QuitEvent e;
  // fire passes its arguments as const references, so the event goes by pointer to let listeners
  // change it.
  l.fire(&e);
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  EXPECT_TRUE(e.DefaultPrevented());
}

TEST(Preventable, DownloadRefusedByVetoOrEmptyPath) {
  listeners<void(DownloadEvent*)> l;
  // Empties the path without a veto, which separates the two causes of refusal.
  auto clear = l.add([](DownloadEvent* e) { e->Path.clear(); });
  DownloadEvent e;
  e.Path = "/home/u/Downloads/a.zip";
  l.fire(&e);
  EXPECT_FALSE(e.DefaultPrevented());
  EXPECT_TRUE(e.Refused());
  clear();
  DownloadEvent kept;
  kept.Path = "/home/u/Downloads/a.zip";
  l.fire(&kept);
  EXPECT_FALSE(kept.Refused());
  ContextMenuEvent cm;
  EXPECT_TRUE(cm.Refused());  // no menu to show
}

}  // namespace
}  // namespace ruvo
