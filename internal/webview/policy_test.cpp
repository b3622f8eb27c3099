/*
 * Checks the navigation policy, the address tests, the download path and the link opener, mostly
 * with tables of inputs and expected answers. Cases for Decide each start from a new Policy,
 * because a decision can move Origin; one separate test moves it on purpose. Download paths are
 * worked out under a temporary home. Links go to a recording xdg-open script placed first on PATH,
 * which runs as its own process, so those tests poll its log instead of reading it once.
 */
#include "internal/webview/policy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/eventually.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nadro::webview {
namespace {

TEST(Policy, DecisionNames) {
  EXPECT_EQ(String(Decision::Allow), "allow");
  EXPECT_EQ(String(Decision::Cancel), "cancel");
  EXPECT_EQ(String(Decision::External), "external");
  EXPECT_EQ(String(Decision::LoadInEmbed), "load-in-embed");
  // Decision has a fixed underlying type, so casting 7 is well defined and reaches the fallback
  // after the switch.
  EXPECT_EQ(String(Decision(7)), "?");
}

TEST(Policy, Origins) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"HTTP://Example.COM:8080/a/b?q#f", "http://example.com:8080"},
      {"https://[::1]:3000/x", "https://[::1]:3000"},
      {"mailto:a@b.c", ""},
      {"/relative/path", ""},
      {"http://bad host/", ""},
      {"file:///etc/hostname", ""},
  };
  // An empty result stands both for text that does not parse and for an address without a host,
  // such as the mailto and file rows.
  for (const Case& c : cases) EXPECT_EQ(Origin(c.in), c.want) << c.in;
}

// The nav braces fill URL, MainFrame, EmbedFrame and UserLink in that order, and what is left out
// stays false. So {"about:blank", true} is the host page navigating, and a lone address is a frame
// loading by itself.
struct DecideCase {
  const char* name;
  Navigation nav;
  Decision want;
  const char* originAfter;  // the policy's Origin after the decision
};

TEST(Policy, Decide) {
  const std::string start = "http://localhost:5173/app";
  // Only the "frame follows" row expects a different Origin. "outside loaded" sets EmbedFrame too,
  // but its address is not inside, so Decide returns External before it would store anything.
  const DecideCase cases[] = {
      // The host page's own document.
      {"host page load", {"about:blank", true}, Decision::Allow, "http://localhost:5173"},
      {"upper-case about", {"ABOUT:blank", true}, Decision::Allow, "http://localhost:5173"},
      {"about other", {"about:srcdoc", true}, Decision::Cancel, "http://localhost:5173"},
      {"loopback https", {"https://127.0.0.1:8443/x", true}, Decision::LoadInEmbed, "http://localhost:5173"},
      {"ipv6 loopback", {"http://[::1]:9000/", true}, Decision::LoadInEmbed, "http://localhost:5173"},
      {"outside https", {"https://example.com/docs", true}, Decision::External, "http://localhost:5173"},
      {"file", {"file:///etc/passwd", true}, Decision::Cancel, "http://localhost:5173"},
      {"mail", {"mailto:a@example.com", true}, Decision::Cancel, "http://localhost:5173"},
      {"unparsable", {"http://a b/", true}, Decision::Cancel, "http://localhost:5173"},
      // Frames.
      {"own start", {start, false, false, false}, Decision::Allow, "http://localhost:5173"},
      {"outside player", {"https://video.example.com/embed/1"}, Decision::Allow, "http://localhost:5173"},
      {"outside clicked", {"https://video.example.com/embed/1", false, false, true}, Decision::External,
       "http://localhost:5173"},
      {"outside loaded", {"https://example.org/", false, true, false}, Decision::External, "http://localhost:5173"},
      {"frame follows", {"http://127.0.0.1:5173/some/path?x", false, true}, Decision::Allow,
       "http://127.0.0.1:5173"},
      {"data frame", {"data:text/html,hi"}, Decision::Allow, "http://localhost:5173"},
      {"blob frame", {"blob:http://localhost:5173/1234"}, Decision::Allow, "http://localhost:5173"},
      {"srcdoc frame", {"about:srcdoc"}, Decision::Allow, "http://localhost:5173"},
      {"javascript frame", {"javascript:void(0)"}, Decision::Allow, "http://localhost:5173"},
      {"file frame", {"file:///etc/hostname"}, Decision::Cancel, "http://localhost:5173"},
      {"ftp frame", {"ftp://example.com/"}, Decision::Cancel, "http://localhost:5173"},
  };
  for (const DecideCase& c : cases) {
    // A new Policy for each row keeps an Origin moved by one row from deciding the next.
    Policy p(start);
    // Compared as names, so a failure prints "external" and not a bare number.
    EXPECT_EQ(String(p.Decide(c.nav)), String(c.want)) << c.name;
    EXPECT_EQ(p.Origin, c.originAfter) << c.name;
  }
}

TEST(Policy, StartCountsWhateverTheCurrentOrigin) {
  Policy p("https://preview.example.dev/");
  // Set by hand to the state left when the preview has moved on from its start address; Start
  // itself is unchanged.
  p.Origin = "https://other.example.dev";
  EXPECT_EQ(p.Decide({"https://preview.example.dev/"}), Decision::Allow);
  // A user's click stays in the preview here, because inside is asked before UserLink is looked
  // at.
  EXPECT_EQ(p.Decide({"https://preview.example.dev/page", false, false, true}), Decision::Allow);
  EXPECT_EQ(p.Decide({"https://other.example.dev/x", false, false, true}), Decision::Allow);
  // Matches neither Start nor the moved Origin, so the click goes out to the browser.
  EXPECT_EQ(p.Decide({"https://third.example.dev/x", false, false, true}), Decision::External);
  // A moved origin keeps being inside for the host page's navigations.
  EXPECT_EQ(p.Decide({"https://other.example.dev/y", true}), Decision::LoadInEmbed);
}

TEST(Policy, UniversalLinkCandidates) {
  struct Case {
    const char* in;
    bool want;
  } cases[] = {
      {"https://example.com/path", true},
      {"https://sub.Example.COM:8443/x", true},
      {"http://example.com/", false},
      {"https://localhost/", false},
      {"https://dev.localhost/", false},
      {"https://printer.local/", false},
      {"https://192.168.1.20/", false},
      {"https://999.1.1.1/", false},
      {"https://[::1]/", false},
      {"https://[2001:db8::1]:443/", false},
      {"https://intranet/", false},
      {"https://1.2.3/", true},
      {"https://1.2.3.4.5/", true},
      {"not a url at all %zz", false},
      {"mailto:a@example.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MayBeUniversalLink(c.in), c.want) << c.in;
}

TEST(Policy, IPv4) {
  struct Case {
    const char* in;
    bool want;
  } cases[] = {
      {"1.2.3.4", true},     {"255.255.255.255", true}, {"999.999.999.999", true}, {"001.02.3.4", true},
      {"1.2.3", false},      {"1.2.3.4.5", false},      {"1..3.4", false},         {"1234.1.1.1", false},
      {"1.2.3.a", false},    {"", false},               {"1.2.3.4.", false},       {".1.2.3", false},
      {"+1.2.3.4", false},   {"1.2.3. 4", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isIPv4(c.in), c.want) << c.in;
}

TEST(Policy, DefaultDownloadPath) {
  testkit::TempDir home{"nadro-home"};
  // With this variable out of the way, the folder settings are looked up in .config under the
  // temporary home, not in the configuration of whoever runs the test.
  testkit::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  struct Case {
    const char* home;  // "H" is the temporary home
    const char* suggested;
    const char* want;  // "H/..." is under the temporary home
  } plain[] = {
      {"H", "report.pdf", "H/Downloads/report.pdf"},
      {"H", "a/b/c/report.pdf", "H/Downloads/report.pdf"},
      {"H", "/etc/passwd", "H/Downloads/passwd"},
      {"H", "dir/", "H/Downloads/dir"},
      {"H", "a/..", "H/Downloads/download"},
      {"H", "..", "H/Downloads/download"},
      {"H", "", "H/Downloads/download"},
      {"H", "///", "H/Downloads/download"},
      {"", "x/report.pdf", "report.pdf"},
  };
  // Swaps a leading H for the temporary home: "H/Downloads/dir" becomes that path plus
  // "/Downloads/dir". Texts without it, such as "" and "report.pdf", come back unchanged.
  auto expand = [&](const char* s) {
    std::string t = s;
    if (t.rfind("H", 0) == 0) t = home.path().string() + t.substr(1);
    return t;
  };
  // Must run before user-dirs.dirs is written below, since these rows expect the fallback folder
  // Downloads.
  for (const Case& c : plain) EXPECT_EQ(defaultDownloadPath(expand(c.home), c.suggested), expand(c.want)) << c.suggested;
  // The desktop's own download folder wins.
  home.WriteFile(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  EXPECT_EQ(defaultDownloadPath(home.path().string(), "sub/clip.mp4"), home.path().string() + "/Fetched/clip.mp4");
}

// A recording `xdg-open` first on PATH: each call appends its arguments,
// each in brackets, as one line.
class OpenLinkTest : public ::testing::Test {
 protected:
  // The script has to exist and be executable before PATH points to it. It ends each call with a
  // newline, so a counted line is a finished call, and an argument with spaces still shows as one
  // bracketed group.
  void SetUp() override {
    auto script = dir.WriteFile("bin/xdg-open", "#!/bin/sh\nfor a; do printf '[%s]' \"$a\"; done >> \"" +
                                                   dir.Path("log").string() + "\"\necho >> \"" +
                                                   dir.Path("log").string() + "\"\n");
    ::chmod(script.c_str(), 0755);
    path.emplace("PATH", (dir.Path("bin").string() + ":/usr/bin:/bin").c_str());
  }
  std::string log() {
    auto got = dir.ReadFile("log");
    // Before the first call there is no log file, which reads as empty.
    return got.ok() ? *got : "";
  }
  // Waits for the log to hold n lines.
  std::string waitLines(size_t n) {
    std::string s;
    testkit::Eventually([&] {
      s = log();
      // More lines than asked for also end the wait, so an unexpected extra call shows up in the
      // caller's exact comparison.
      return size_t(std::count(s.begin(), s.end(), '\n')) >= n;
    });
    // The last text read is returned even if the lines never came, so the failure message shows
    // what was logged.
    return s;
  }

  // Members are destroyed in reverse order, so the PATH override ends before the directory it
  // points into is removed.
  testkit::TempDir dir{"nadro-openlink"};
  std::optional<testkit::ScopedEnv> path;
};

TEST_F(OpenLinkTest, RefusesOtherSchemes) {
  const char* refused[] = {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "data:text/html,x",
                           "-h", "--help https://example.com/", "smb://host/share", "vnc://host", "http:///nohost",
                           "/usr/bin/xterm", "tel:123"};
  for (const char* a : refused) EXPECT_FALSE(OpenLink(a).ok()) << a;
  // Nothing was started for them: the first line is the next opened address.
  ASSERT_TRUE(OpenLink("https://example.com/").ok());
  // A refused address that had been started would add its own line and break this exact match.
  EXPECT_EQ(waitLines(1), "[https://example.com/]\n");
}

TEST_F(OpenLinkTest, PassesTheAddressAsOneArgument) {
  const char* opened[] = {
      "https://example.com/a b;$(touch pwned)&x=`id`|y>z",
      "HTTP://Example.com/Path?q='quoted'\"",
      "mailto:someone@example.com?subject=hi%20there",
      "irc://irc.example.net/channel",
      "ircs://irc.example.net:6697/chan",
      "xmpp:user@example.org?message",
  };
  std::string want;
  // The expected text grows with each address, so every comparison checks the earlier lines again.
  // The log must show the address byte for byte, with its quotes, spaces and upper-case scheme.
  for (const char* a : opened) {
    ASSERT_TRUE(OpenLink(a).ok()) << a;
    want += std::string("[") + a + "]\n";
    // One at a time, so the log's order is the calls' order.
    EXPECT_EQ(waitLines(size_t(std::count(want.begin(), want.end(), '\n'))), want);
  }
  // A shell expanding the first address would have run touch and left this file in the working
  // directory.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(OpenLink, MissingOpenerIsAnError) {
  testkit::TempDir empty{"nadro-openlink-empty"};
  // PATH holds only an empty directory, so the opener cannot be found and the failure comes from
  // Start, within the call.
  testkit::ScopedEnv path("PATH", empty.path().c_str());
  EXPECT_FALSE(OpenLink("https://example.com/").ok());
}

}  // namespace
}  // namespace nadro::webview
