/*
 * Checks the reply parsers, the error classification, the enrolment decisions and the probe parser
 * with literal inputs and exact expected results. No host or network is involved: the one time
 * that is needed is passed in as a fixed value. Tables of cases print their input on failure, so a
 * broken row can be told from its neighbours.
 */
#include "internal/logic/tivra.h"

#include <gtest/gtest.h>

namespace nadro::logic {
namespace {

TEST(Tivra, ParseStatus) {
  // Mixes real booleans with look-alikes: running is the number 1 and managed is a string, and
  // both must read as false. Version 4.9 must be cut to 4, not rounded to 5.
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

  // Covers both ends of the range, a fraction, a text, a negative, a whole number that is too
  // large and a null. Each must fall back to the default instead of failing the parse.
  for (const char* port : {"0", "65536", "7400.5", "\"7400\"", "-1", "1e9", "null"}) {
    s = ParseTivraStatus(std::string(R"({"port":)") + port + "}");
    EXPECT_EQ(s.Port, kTivraDefaultPort) << port;
  }
  EXPECT_EQ(ParseTivraStatus(R"({"port":65535})").Port, 65535);
  for (const char* bad : {"", "not json", "[]", "null", "{\"platform\":7}"}) {
    s = ParseTivraStatus(bad);
    // Compares the whole record, so a member that wrongly picked up a value from a bad body would
    // show, not just the port.
    EXPECT_EQ(s, (TivraHostStatus{.Port = kTivraDefaultPort})) << bad;
  }
}

TEST(Tivra, ParseBuild) {
  // value() needs a successful parse, so the texts given to this helper must be valid JSON even
  // where the build itself is refused.
  auto parse = [](const char* text) { return ParseTivraBuild(base::json::Parse(text).value()); };
  EXPECT_EQ(parse(R"({"version":2,"ghostty":"1.1","snapshot_version":7})"), (TivraBuild{"", 2, "1.1", 7}));
  // Shows four rules at once: a tivra of the wrong type is dropped without refusing the build,
  // truncation goes towards zero, an empty ghostty is accepted, and 1e300 is clamped.
  EXPECT_EQ(parse(R"({"tivra":5,"version":-2.5,"ghostty":"","snapshot_version":1e300})"),
            (TivraBuild{"", -2, "", INT64_MAX}));
  // The first four each break one required member, by leaving it out or giving it the wrong type;
  // the last two are not objects.
  for (const char* bad : {R"({"ghostty":"1","snapshot_version":1})", R"({"version":"2","ghostty":"1","snapshot_version":1})",
                          R"({"version":2,"snapshot_version":1})", R"({"version":2,"ghostty":"1"})", "[]", "7"})
    EXPECT_EQ(parse(bad), std::nullopt) << bad;
  // The empty Tivra must vanish from the output, while the other members are written in their
  // declared order.
  EXPECT_EQ(base::json::Marshal(TivraBuild{"", 2, "g", 1}).value(), R"({"version":2,"ghostty":"g","snapshot_version":1})");
}

TEST(Tivra, ParseEnrollResponse) {
  // The odd 123 milliseconds would be lost if EnrolledAt were ever kept in seconds.
  auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
  base::Result<TivraEnrollment> e =
      ParseTivraEnrollResponse(R"({"server_key":"K","port":9000,"quic_port":9001})", "box.lan", now);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->Addr, "box.lan:9000");
  EXPECT_EQ(e->ServerKey, "K");
  EXPECT_EQ(e->Port, 9000);
  EXPECT_EQ(e->QUICPort, 9001);
  EXPECT_EQ(e->EnrolledAt, 1700000000123);

  // The two ports fall back differently: the absent port becomes 7322, while a quic_port of 70000
  // becomes 0. The IPv6 host also has to gain its brackets.
  e = ParseTivraEnrollResponse(R"({"server_key":"K","quic_port":70000})", "fe80::1", now);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->Addr, "[fe80::1]:7322");
  EXPECT_EQ(e->QUICPort, 0);
  EXPECT_EQ(base::json::Marshal(*e).value(),
            R"({"addr":"[fe80::1]:7322","serverKey":"K","port":7322,"enrolledAt":1700000000123})");

  for (const char* bad : {"{}", R"({"server_key":5})", R"({"server_key":""})", "garbage", ""}) {
    e = ParseTivraEnrollResponse(bad, "h", now);
    ASSERT_FALSE(e.ok()) << bad;
    // The typed error has to survive inside base::Error, so that callers can read its Code as well
    // as its text.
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
  // The table pairs named errors with near misses: a 404 without JSON means an outdated hook, an
  // unknown 409 keeps its own text, and "download_failedx" shows that the colon after the prefix
  // is optional.
  for (const Case& c : cases) {
    TivraSetupError e = ClassifyTivraGatewayAnswer(c.status, c.body);
    EXPECT_EQ(e.Code, c.code) << c.status << " " << c.body;
    EXPECT_EQ(e.Message, c.message) << c.status << " " << c.body;
  }
  // The table above has no column for a build, so the one answer that carries the host's build is
  // checked here.
  TivraSetupError inc =
      ClassifyTivraGatewayAnswer(409, R"({"error":"incompatible","build":{"tivra":"9","version":3,"ghostty":"g","snapshot_version":2}})");
  ASSERT_TRUE(inc.HostBuild);
  EXPECT_EQ(*inc.HostBuild, (TivraBuild{"9", 3, "g", 2}));
  EXPECT_EQ(MakeTivraSetupError(inc).Message(), "tivra versions differ");
}

TEST(Tivra, EnrollPlanning) {
  auto status = [](bool installed, bool running, int64_t port) {
    TivraHostStatus s;
    s.Installed = installed;
    s.Running = running;
    s.Port = port;
    return s;
  };
  // Running is true on purpose: Installed alone must decide. The opposite case below, installed
  // but stopped on port 0, has to pass.
  TivraHostStatus off = status(false, true, 7322);
  std::optional<TivraSetupError> plan = PlanTivraEnroll(off);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->Code, "not_installed");
  EXPECT_EQ(plan->Message, "tivra is not installed on the host");
  EXPECT_FALSE(PlanTivraEnroll(status(true, false, 0)));

  TivraEnrollment e;
  e.Port = 7322;
  // The last row is stopped and on another port, yet wants no enrolment, because nothing is
  // installed there to enrol with.
  struct {
    bool installed, running;
    int64_t port;
    bool want;
  } needs[] = {{true, true, 7322, false}, {true, false, 7322, true}, {true, true, 7400, true},
               {false, false, 7400, false}};
  for (const auto& c : needs)
    EXPECT_EQ(TivraNeedsEnroll(status(c.installed, c.running, c.port), e), c.want)
        << c.installed << c.running << c.port;

  // Both text members differ while both numbers agree, so this must match; the next two lines
  // change one number each.
  EXPECT_TRUE(TivraBuildsCompatible({"a", 3, "g1", 2}, {"b", 3, "g2", 2}));
  EXPECT_FALSE(TivraBuildsCompatible({"a", 3, "g", 2}, {"a", 4, "g", 2}));
  EXPECT_FALSE(TivraBuildsCompatible({"a", 3, "g", 2}, {"a", 3, "g", 1}));
}

TEST(Tivra, DialAddrClientIDAndTransport) {
  TivraEnrollment e;
  e.Addr = "box:7322";
  e.Port = 7322;
  e.DialHost = "10.0.0.5";
  e.DialHostFor = "dev@box";
  // Without useServerIP the target is ignored, so even a foreign one gets the enrolment's own
  // address.
  EXPECT_EQ(TivraDialAddr(e, "other", false), "box:7322");
  EXPECT_EQ(TivraDialAddr(e, "dev@box", true), "10.0.0.5:7322");
  EXPECT_EQ(TivraDialAddr(e, "other", true), std::nullopt);
  e.DialHost = "fd00::5";
  EXPECT_EQ(TivraDialAddr(e, "dev@box", true), "[fd00::5]:7322");
  e.DialHost = "";
  EXPECT_EQ(TivraDialAddr(e, "dev@box", true), std::nullopt);

  // The plus and slash are skipped without using up the limit: six letters and ten digits make 16,
  // and "xyz" is cut off. The next key has just 14 usable characters and is not padded.
  EXPECT_EQ(TivraClientID("ab+/cdEF0123456789xyz"), "nadro-desk-abcdEF0123456789");
  EXPECT_EQ(TivraClientID("ssh-ed25519 AAAA"), "nadro-desk-sshed25519AAAA");
  EXPECT_EQ(TivraClientID("\xc3\xa9+"), "nadro-desk-");

  for (auto [t, want] : std::vector<std::pair<const char*, bool>>{
           {"tivra", true}, {"auto", true}, {"ssh", false}, {"", false}, {"Tivra", false}})
    EXPECT_EQ(WantsTivra(t), want) << t;
}

TEST(Tivra, ParseServerIP) {
  // The second row proves that the first marked line wins, and the third that a malformed first
  // line is final although a good one follows. The rest break one rule each, such as a zero port,
  // a host name, a doubled space or an indented marker.
  struct {
    std::string out;
    std::optional<std::string> want;
  } cases[] = {
      {"KIRN SSH_CONNECTION 192.168.1.10 51234 192.168.1.20 22\r\n", "192.168.1.20"},
      {"motd\nKIRN SSH_CONNECTION ::1 5 fe80::2 22\nKIRN SSH_CONNECTION 1.1.1.1 1 2.2.2.2 2", "fe80::2"},
      {"KIRN SSH_CONNECTION 1.1.1.1 1 2.2.2.2\nKIRN SSH_CONNECTION 1.1.1.1 1 2.2.2.2 22", std::nullopt},
      {"KIRN SSH_CONNECTION 1.1.1.1 0 2.2.2.2 22", std::nullopt},
      {"KIRN SSH_CONNECTION 1.1.1.1 1 2.2.2.2 65536", std::nullopt},
      {"KIRN SSH_CONNECTION 1.1.1.1 1 host.lan 22", std::nullopt},
      {"KIRN SSH_CONNECTION 1.1.1.1 1 02.2.2.2 22", std::nullopt},
      {"KIRN SSH_CONNECTION 1.1.1.1  1 2.2.2.2 22", std::nullopt},
      {"  KIRN SSH_CONNECTION 1.1.1.1 1 2.2.2.2 22", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTivraServerIP(c.out), c.want) << c.out;
}

}  // namespace
}  // namespace nadro::logic
