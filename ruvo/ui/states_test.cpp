#include "ruvo/ui/states.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

namespace ruvo::ui {
namespace {

// Random inserts and erases agree with a map; ids that collide on their
// home slot (small ids, same high bits) exercise the backward shift.
TEST(StateTable, AgreesWithAMap) {
  std::mt19937_64 rng(7);
  std::vector<state*> fakes(4096);
  for (size_t i = 0; i < fakes.size(); i++) fakes[i] = reinterpret_cast<state*>(0x1000 + 16 * i);
  for (int round = 0; round < 2; round++) {
    stateTable t;
    std::unordered_map<uint64_t, state*> m;
    for (int op = 0; op < 60000; op++) {
      uint64_t id = round == 0 ? rng() % 3000 : (rng() % 600) << 44;
      if (rng() % 3 != 0) {
        if (!m.count(id)) {
          state* s = fakes[size_t(rng() % fakes.size())];
          m[id] = s;
          t.insert(id, s);
        }
      } else {
        EXPECT_EQ(t.erase(id), m.erase(id) == 1);
      }
      if (op % 997 == 0) {
        ASSERT_EQ(t.size(), m.size());
        for (auto& [k, v] : m) ASSERT_EQ(t.find(k), v) << k;
        size_t seen = 0;
        for (const auto& [k, v] : t) {
          ASSERT_EQ(m.at(k), v);
          seen++;
        }
        ASSERT_EQ(seen, m.size());
      }
    }
    t.clear();
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.find(1), nullptr);
  }
}

}  // namespace
}  // namespace ruvo::ui
