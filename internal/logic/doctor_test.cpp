#include "internal/logic/doctor.h"

#include <gtest/gtest.h>

namespace nadro::logic {
namespace {

std::optional<DoctorReport> Parse(std::string_view text) {
  auto v = base::json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return ParseDoctorReport(*v);
}

constexpr std::string_view kGood = R"({"version":"0.5.1","hostname":"box",
  "features":[{"id":"f","name":"F","about":"a","status":"warn","detail":"d","fixes":[1],"readyAgents":["codex"]}],
  "checks":[{"group":"g","subject":"s","status":"ok","detail":"d","fix":1}],
  "fixes":[{"id":1,"text":"do it","note":"n"}],
  "update":{"current":"v0.5.1","latest":"v0.6.0","available":true,"canApply":false,"state":"bogus"}})";

TEST(ParseDoctorReport, Good) {
  auto r = Parse(kGood);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Version, "0.5.1");
  EXPECT_EQ(r->Hostname, "box");
  ASSERT_EQ(r->Features.size(), 1u);
  EXPECT_EQ(r->Features[0].Fixes, std::vector<double>{1});
  EXPECT_EQ(r->Features[0].ReadyAgents, std::vector<std::string>{"codex"});
  ASSERT_EQ(r->Checks.size(), 1u);
  EXPECT_EQ(r->Checks[0].Fix, 1.0);
  ASSERT_EQ(r->Fixes.size(), 1u);
  EXPECT_EQ(r->Fixes[0].Note, "n");
  ASSERT_TRUE(r->Update);
  EXPECT_EQ(r->Update->Current, "0.5.1");
  EXPECT_EQ(r->Update->Latest, "0.6.0");
  EXPECT_EQ(r->Update->State, "idle");
  EXPECT_EQ(r->Update->Install, "unknown");
}

TEST(ParseDoctorReport, Refusals) {
  const char* bad[] = {
      R"([])",
      R"({"features":[],"checks":[],"fixes":[]})",
      R"({"version":1,"features":[],"checks":[],"fixes":[]})",
      R"({"version":"1","hostname":null,"features":[],"checks":[],"fixes":[]})",
      R"({"version":"1","checks":[],"fixes":[]})",
      R"({"version":"1","features":[{"id":"f","name":"F","about":"a","status":"bad","detail":"d"}],"checks":[],"fixes":[]})",
      R"({"version":"1","features":[{"id":"f","name":"F","about":"a","status":"ok","detail":"d","fixes":["1"]}],"checks":[],"fixes":[]})",
      R"({"version":"1","features":[],"checks":[{"group":"g","subject":"s","status":"ok","detail":"d","fix":"1"}],"fixes":[]})",
      R"({"version":"1","features":[],"checks":[],"fixes":[{"id":"1","text":"t"}]})",
      R"({"version":"1","features":[],"checks":[],"fixes":[{"id":1,"text":"t","note":2}]})",
  };
  for (const char* t : bad) EXPECT_FALSE(Parse(t)) << t;
  auto r = Parse(R"({"version":"1","features":[],"checks":[],"fixes":[],"update":{"current":"1"}})");
  ASSERT_TRUE(r);  // a malformed update only leaves Update absent
  EXPECT_FALSE(r->Update);
  EXPECT_TRUE(r->Features.empty());
}

}  // namespace
}  // namespace nadro::logic
