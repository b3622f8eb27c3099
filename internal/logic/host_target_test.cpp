/*
 * Pins down how host targets split and how the two settings maps treat bad input: an unwanted
 * entry is filtered out, while a malformed one empties the whole map.
 */
#include "internal/logic/host_target.h"

#include <gtest/gtest.h>

namespace nadro::logic {
namespace {

TEST(ParseHostTarget, Table) {
  // The rows cover the edges: the split is at the last "#", 65535 is the highest port accepted and
  // 65536 falls back to the default, as does a port text longer than five characters.
  struct Case {
    std::string host, addr;
    int port;
  } cases[] = {
      {"box", "box", 24543},         {"box#2200", "box", 2200},    {"a#b#99", "a#b", 99},
      {"box#0", "box", 24543},       {"box#65536", "box", 24543},  {"box#65535", "box", 65535},
      {"box#", "box", 24543},        {"box#12x", "box", 24543},    {"box#-1", "box", 24543},
      {"", "", 24543},               {"box#0000099999", "box", 24543},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(ParseHostTarget(c.host), (HostTargetAddr{c.addr, c.port}));
  }
}

TEST(ParseHostTransports, KeepsKnownValues) {
  auto t = ParseHostTransports(R"({"a":"tivra","b":"auto","c":"ssh","d":"TIVRA"})");
  EXPECT_EQ(t, (HostTransports{{"a", "tivra"}, {"b", "auto"}}));
  // The value decodes as a whole or gives nothing.
  EXPECT_TRUE(ParseHostTransports(R"({"a":"tivra","d":1})").empty());
  EXPECT_TRUE(ParseHostTransports(R"({"a":"tivra"} x)").empty());
  EXPECT_TRUE(ParseHostTransports("not json").empty());
  EXPECT_TRUE(ParseHostTransports("").empty());
}

TEST(ParseTivraEnrollments, KeepsCompleteEntries) {
  auto t = ParseTivraEnrollments(
      R"({"a":{"addr":"h:7322","serverKey":"k","port":7322,"enrolledAt":5},"b":{"addr":"h"},"c":{"serverKey":"k"}})");
  // Entry b has no server key and c no address, so one is left. Stopping here matters, as indexing
  // a missing key would insert it.
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t["a"].Port, 7322);
  EXPECT_EQ(t["a"].EnrolledAt, 5);
  EXPECT_TRUE(ParseTivraEnrollments("[1]").empty());
  EXPECT_TRUE(ParseTivraEnrollments(R"({"a":{"addr":"h:7322","serverKey":"k","port":7322},"b":5})").empty());
  // A wrong type inside an entry also discards everything.
  EXPECT_TRUE(ParseTivraEnrollments(R"({"a":{"addr":"h:7322","serverKey":"k","port":"7322"}})").empty());
  auto text = base::json::Marshal(t["a"]);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"addr":"h:7322","serverKey":"k","port":7322,"enrolledAt":5})");
}

}  // namespace
}  // namespace nadro::logic
