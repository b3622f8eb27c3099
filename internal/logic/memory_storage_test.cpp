#include "internal/logic/memory_storage.h"

#include <gtest/gtest.h>

#include <thread>

namespace nadro::logic {
namespace {

using Keys = std::vector<std::string>;

TEST(MemoryStorage, GetSetDelete) {
  MemoryStorage m;
  EXPECT_EQ(m.Get("nadro.theme"), std::make_pair(std::string(), false));
  m.Set("nadro.theme", "");
  EXPECT_EQ(m.Get("nadro.theme"), std::make_pair(std::string(), true));  // set to empty is still set
  m.Set("nadro.theme", "dracula");
  m.Set("nadro.theme", "nord");
  EXPECT_EQ(m.Get("nadro.theme"), std::make_pair(std::string("nord"), true));
  m.Delete("nadro.theme");
  m.Delete("never.set");
  EXPECT_EQ(m.Get("nadro.theme"), std::make_pair(std::string(), false));
  EXPECT_EQ(m.Keys(""), Keys{});
}

TEST(MemoryStorage, KeysByPrefixInByteOrder) {
  MemoryStorage m;
  EXPECT_EQ(m.Keys(""), Keys{});
  for (const char* k : {"nadro.theme.light", "nadro.speech", "nadro.theme", "nadro.themes", "nadro.thema",
                        "nadro.theme\xC3\xA9", "nadro.theme.Dark", "other"})
    m.Set(k, "v");
  const struct {
    std::string prefix;
    Keys want;
  } cases[] = {
      {"nadro.theme",
       {"nadro.theme", "nadro.theme.Dark", "nadro.theme.light", "nadro.themes", "nadro.theme\xC3\xA9"}},
      {"nadro.theme.", {"nadro.theme.Dark", "nadro.theme.light"}},
      {"nadro.theme\xC3", {"nadro.theme\xC3\xA9"}},
      {"", {"nadro.speech", "nadro.thema", "nadro.theme", "nadro.theme.Dark", "nadro.theme.light", "nadro.themes",
            "nadro.theme\xC3\xA9", "other"}},
      {"NADRO", {}},
      {"other.", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(m.Keys(c.prefix), c.want) << c.prefix;
}

// Writers and readers on several threads: every write lands, and Keys sees
// whole entries only.
TEST(MemoryStorage, ConcurrentUse) {
  MemoryStorage m;
  constexpr int kThreads = 4, kEach = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string key = "k." + std::to_string(t) + "." + std::to_string(i);
        m.Set(key, key);
        EXPECT_EQ(m.Get(key).first, key);
        for (const auto& k : m.Keys("k." + std::to_string(t) + ".")) EXPECT_TRUE(m.Get(k).second);
        if (i % 2) m.Delete(key);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(m.Keys("k.").size(), size_t(kThreads * kEach / 2));
}

}  // namespace
}  // namespace nadro::logic
