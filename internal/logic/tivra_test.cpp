#include "internal/logic/tivra.h"

#include <gtest/gtest.h>

namespace nadro::logic {
namespace {

TEST(Tivra, ParseStatus) {
  TivraHostStatus s = ParseTivraStatus(
      R"({"installed":true,"running":1,"port":7400,"platform":"linux-amd64","can_install":true,"managed":"true",)"
      R"("build":{"tivra":"1.2","version":4.9,"ghostty":"abc","snapshot_version":3}})");
  EXPECT_TRUE(s.Installed);
  EXPECT_FALSE(s.Running) << "only the value true counts";
  EXPECT_FALSE(s.Managed);
  EXPECT_TRUE(s.CanInstall);
  EXPECT_EQ(s.Port, 7400);
  EXPECT_EQ(s.Platform, "linux-amd64");
  ASSERT_TRUE(s.Build);
  EXPECT_EQ(*s.Build, (TivraBuild{"1.2", 4, "abc", 3}));
  EXPECT_FALSE(ParseTivraStatus(R"({"Installed":true})").Installed) << "keys are exact";

  for (const char* port : {"0", "65536", "7400.5", "\"7400\"", "-1", "1e9", "null"}) {
    s = ParseTivraStatus(std::string(R"({"port":)") + port + "}");
    EXPECT_EQ(s.Port, kTivraDefaultPort) << port;
  }
  EXPECT_EQ(ParseTivraStatus(R"({"port":65535})").Port, 65535);
  for (const char* bad : {"", "not json", "[]", "null", "{\"platform\":7}"}) {
    s = ParseTivraStatus(bad);
    EXPECT_EQ(s, (TivraHostStatus{.Port = kTivraDefaultPort})) << bad;
  }
}

TEST(Tivra, ParseBuild) {
  auto parse = [](const char* text) { return ParseTivraBuild(base::json::Parse(text).value()); };
  EXPECT_EQ(parse(R"({"version":2,"ghostty":"1.1","snapshot_version":7})"), (TivraBuild{"", 2, "1.1", 7}));
  EXPECT_EQ(parse(R"({"tivra":5,"version":-2.5,"ghostty":"","snapshot_version":1e300})"),
            (TivraBuild{"", -2, "", INT64_MAX}));
  for (const char* bad : {R"({"ghostty":"1","snapshot_version":1})", R"({"version":"2","ghostty":"1","snapshot_version":1})",
                          R"({"version":2,"snapshot_version":1})", R"({"version":2,"ghostty":"1"})", "[]", "7"})
    EXPECT_EQ(parse(bad), std::nullopt) << bad;
  EXPECT_EQ(base::json::Marshal(TivraBuild{"", 2, "g", 1}).value(), R"({"version":2,"ghostty":"g","snapshot_version":1})");
}

TEST(Tivra, ParseEnrollResponse) {
  auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
  base::Result<TivraEnrollment> e =
      ParseTivraEnrollResponse(R"({"server_key":"K","port":9000,"quic_port":9001})", "box.lan", now);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->Addr, "box.lan:9000");
  EXPECT_EQ(e->ServerKey, "K");
  EXPECT_EQ(e->Port, 9000);
  EXPECT_EQ(e->QUICPort, 9001);
  EXPECT_EQ(e->EnrolledAt, 1700000000123);

  e = ParseTivraEnrollResponse(R"({"server_key":"K","quic_port":70000})", "fe80::1", now);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->Addr, "[fe80::1]:7322");
  EXPECT_EQ(e->QUICPort, 0);
  EXPECT_EQ(base::json::Marshal(*e).value(),
            R"({"addr":"[fe80::1]:7322","serverKey":"K","port":7322,"enrolledAt":1700000000123})");

  for (const char* bad : {"{}", R"({"server_key":5})", R"({"server_key":""})", "garbage", ""}) {
    e = ParseTivraEnrollResponse(bad, "h", now);
    ASSERT_FALSE(e.ok()) << bad;
    const TivraSetupError* se = base::As<TivraSetupError>(e.error());
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->Code, "failed");
    EXPECT_EQ(e.error().Message(), "tivra enroll answered without a server key");
  }
}

TEST(Tivra, ClassifyGatewayAnswer) {
  struct Case {
    int status;
    const char* body;
    const char* code;
    const char* message;
  } cases[] = {
      {404, R"({"error":"not_installed"})", "not_installed", "tivra is not installed on the host"},
      {404, "page not found", "hook_outdated", "nadro-hook on the host has no tivra endpoints"},
      {409, R"({"error":"incompatible"})", "incompatible", "tivra versions differ"},
      {409, R"({"error":"checksum_mismatch"})", "checksum_mismatch",
       "the downloaded tivra does not match this app's checksums"},
      {409, R"({"error":"busy"})", "failed", "busy"},
      {422, R"({"error":"unsupported_platform"})", "unsupported_platform", "no tivra build for this host's platform"},
      {502, R"({"error":"download_failed: timeout "})", "download_failed", "timeout"},
      {502, R"({"error":"download_failed"})", "download_failed", ""},
      {502, R"({"error":"download_failedx"})", "download_failed", "x"},
      {500, R"({"error":""})", "failed", "tivra setup failed (500)"},
      {500, "<html>", "failed", "tivra setup failed (500)"},
  };
  for (const Case& c : cases) {
    TivraSetupError e = ClassifyTivraGatewayAnswer(c.status, c.body);
    EXPECT_EQ(e.Code, c.code) << c.status << " " << c.body;
    EXPECT_EQ(e.Message, c.message) << c.status << " " << c.body;
  }
  TivraSetupError inc =
      ClassifyTivraGatewayAnswer(409, R"({"error":"incompatible","build":{"tivra":"9","version":3,"ghostty":"g","snapshot_version":2}})");
  ASSERT_TRUE(inc.HostBuild);
  EXPECT_EQ(*inc.HostBuild, (TivraBuild{"9", 3, "g", 2}));
  EXPECT_EQ(MakeTivraSetupError(inc).Message(), "tivra versions differ");
}

}  // namespace
}  // namespace nadro::logic
