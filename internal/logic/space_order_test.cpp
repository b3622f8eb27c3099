/*
 * Runs the ordering and pin code against a MapStorage whose map is filled with JSON beforehand and
 * read back after saves, so both the loading rules and the exact stored text are pinned down.
 */
#include "internal/logic/space_order.h"

#include <gtest/gtest.h>

#include "internal/logic/memkv_test.h"

namespace nadro::logic {
namespace {

using Strs = std::vector<std::string>;
const std::function<std::string(const std::string&)> kSelf = [](const std::string& s) { return s; };

TEST(SpaceOrder, Apply) {
  // The order's x matches no item and is ignored; b and d are not in the order and follow the
  // known keys.
  EXPECT_EQ(ApplySpaceOrder(Strs{"a", "b", "c", "d"}, kSelf, Strs{"c", "x", "a"}), Strs({"c", "a", "b", "d"}));
  EXPECT_EQ(ApplySpaceOrder(Strs{"a", "b", "c"}, kSelf, Strs{"a", "b", "c"}), std::nullopt);
  EXPECT_EQ(ApplySpaceOrder(Strs{"a", "b"}, kSelf, Strs{}), std::nullopt);
  EXPECT_EQ(ApplySpaceOrder(Strs{"a", "b"}, kSelf, Strs{"a", "b", "a"}), Strs({"b", "a"}));  // later position
}

TEST(SpaceOrder, StorePerMachine) {
  testkv::MapStorage kv;
  // The lambda below reads host at each call, so assigning it later switches machines.
  kv.m[std::string(kSpaceOrderKey)] = R"({"":["g1",5,"g2"],"m2":null,"m3":7})";
  std::string host;
  SpaceOrder so(kv, [&] { return host; });
  EXPECT_EQ(so.Order(), Strs({"g1", "g2"}));
  host = "m2";
  EXPECT_TRUE(so.Order().empty());
  int calls = 0;
  auto unsub = so.Subscribe([&] { ++calls; });
  so.SaveSpaceOrder({"z"});
  EXPECT_EQ(calls, 1);
  // The save writes the whole map, so the number 5 and the m3 entry, both skipped on loading, are
  // gone.
  EXPECT_EQ(kv.m.at(std::string(kSpaceOrderKey)), R"({"":["g1","g2"],"m2":["z"]})");
  kv.m[std::string(kSpaceOrderKey)] = "garbage";
  // Covers two cases at once: unparsable text and a null host function.
  SpaceOrder bad(kv, nullptr);
  EXPECT_TRUE(bad.Order().empty());
}

TEST(PinnedAgents, MigrateToggleAndPersist) {
  testkv::MapStorage kv;
  kv.m[std::string(kPinnedAgentsKey)] = R"(["abc",1,"h|s","x|y"])";
  PinnedAgents p(kv);
  EXPECT_EQ(p.Pins(), Strs({"|abc", "h|s", "x|y"}));
  EXPECT_TRUE(p.IsAgentPinned("|abc"));
  int calls = 0;
  auto unsub = p.Subscribe([&] { ++calls; });
  p.ToggleAgentPin("|abc");
  // The first toggle removes the pin and this one appends it, hence its place at the end.
  p.ToggleAgentPin("|abc");
  EXPECT_EQ(p.Pins(), Strs({"h|s", "x|y", "|abc"}));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(kv.m.at(std::string(kPinnedAgentsKey)), R"(["h|s","x|y","|abc"])");
  EXPECT_EQ(AgentPinKey("", "", "n"), "|n");
  EXPECT_EQ(AgentPinKey("h", "s", "n"), "h|s");
  kv.m[std::string(kPinnedAgentsKey)] = "{}";
  EXPECT_TRUE(PinnedAgents(kv).Pins().empty());
}

}  // namespace
}  // namespace nadro::logic
