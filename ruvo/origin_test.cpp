#include "ruvo/origin.h"

#include <gtest/gtest.h>

namespace ruvo {
namespace {

// Upper case and one trailing slash are accepted; a port, path, query, user name, https or a bad
// label returns the input unchanged.
TEST(AppOrigin, TurnsLocalhostOriginsBackIntoAppSchemes) {
  auto app = [](std::string_view s) { return s == "app"; };
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"http://app.localhost", "app://localhost"},
      {"http://docs.app.localhost", "app://docs"},
      {"http://App.LocalHost/", "app://localhost"},
      {"http://a.b.app.localhost", "app://a.b"},
      {"http://app.localhost:8080", "http://app.localhost:8080"},
      {"https://app.localhost", "https://app.localhost"},
      {"http://app.localhost/x", "http://app.localhost/x"},
      {"http://user@app.localhost", "http://user@app.localhost"},
      {"http://u:p@app.localhost/", "http://u:p@app.localhost/"},
      {"http://-bad.app.localhost", "http://-bad.app.localhost"},
      {"http://other.localhost", "http://other.localhost"},
      {"http://localhost", "http://localhost"},
      {"http://.localhost", "http://.localhost"},
      {"http://app.localhost?x=1", "http://app.localhost?x=1"},
      {"not a url", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(AppOrigin(c.in, app), c.want) << c.in;
}

// Both schemes fit the end of "b.app.localhost". The longer one wins, so "b" is not taken for a
// host of "app".
TEST(AppOrigin, LongerSchemeCandidatesComeFirst) {
  auto both = [](std::string_view s) { return s == "app" || s == "b.app"; };
  EXPECT_EQ(AppOrigin("http://b.app.localhost", both), "b.app://localhost");
  auto r = AppHost("x.b.app.localhost", both);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.scheme, "b.app");
  EXPECT_EQ(r.host, "x");
}

TEST(ValidHost, LabelsAndLength) {
  EXPECT_TRUE(validHost("a"));
  EXPECT_TRUE(validHost("a-b.c9"));
  EXPECT_FALSE(validHost(""));
  EXPECT_FALSE(validHost("-a"));
  EXPECT_FALSE(validHost("a-"));
  EXPECT_FALSE(validHost("a..b"));
  EXPECT_FALSE(validHost("A"));
  EXPECT_FALSE(validHost("a_b"));
  EXPECT_TRUE(validHost(std::string(63, 'a')));
  EXPECT_FALSE(validHost(std::string(64, 'a')));
  std::string long253, long255;
  // Four labels of 62 letters and a dot make 252 characters. Adding "bc" later gives 255 with a
  // valid last label "abc", so only the total length can fail there.
  for (int i = 0; i < 4; ++i) long253 += std::string(62, 'a') + ".";
  long253 += "a";  // 4*63 + 1 = 253
  EXPECT_EQ(long253.size(), 253u);
  EXPECT_TRUE(validHost(long253));
  EXPECT_FALSE(validHost(long253 + "bc"));
}

TEST(NotBound, PluginsNotInUseAndPlainMethods) {
  EXPECT_EQ(notBound("plugin:sqlite.query").Message(),
            "the sqlite plugin is not used: call ruvo.Use with it before App.Run");
  EXPECT_EQ(notBound("plugin:glass").Message(),
            "the glass plugin is not used: call ruvo.Use with it before App.Run");
  EXPECT_EQ(notBound("files.read").Message(), "method files.read is not bound");
  // The set of used plug-ins lives for the process: mark one no other test
  // of this binary asks about.
  EXPECT_EQ(notBound("plugin:origintest.query").Message(),
            "the origintest plugin is not used: call ruvo.Use with it before App.Run");
  // The same call is asked about before and after this line, so only the mark can explain the
  // changed message.
  usePlugin("origintest");
  EXPECT_EQ(notBound("plugin:origintest.query").Message(), "method plugin:origintest.query is not bound");
}

}  // namespace
}  // namespace ruvo
