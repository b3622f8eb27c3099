/*
 * Tests the pane's helpers that need neither a display nor a web view. The path, escaping, colour
 * and navigation tests compare plain return values with expected ones. The rest write real player
 * pages into temporary folders and inspect the result on disk, including its type, its mode and
 * what else is left in the folder.
 */
#include "internal/webview/pane.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"

namespace nadro::webview {
namespace {

// A file that cannot be opened reads as "", so a comparison with expected text fails rather than
// the helper.
std::string readAll(const std::string& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The text of the first src attribute.
std::string srcOf(const std::string& doc) {
  // The leading space keeps a longer attribute name that ends in src from matching. The match is 6
  // characters long, and the value runs from there to the next quote.
  size_t at = doc.find(" src=\"");
  if (at == std::string::npos) return "";
  at += 6;
  return doc.substr(at, doc.find('"', at) - at);
}

// The folder is normalised as well: in "./x/../y/v.mp4" the x and ".." cancel out, leaving "y/". A
// bare name stays without a folder.
TEST(Pane, VideoPagePaths) {
  struct Case {
    const char* video;
    const char* want;
  } cases[] = {
      {"/work/clip.mp4", "/work/.clip.mp4.nadro.html"},
      {"clip.mp4", ".clip.mp4.nadro.html"},
      {"a/b/c d.webm", "a/b/.c d.webm.nadro.html"},
      {"/clip.mov", "/.clip.mov.nadro.html"},
      {"./x/../y/v.mp4", "y/.v.mp4.nadro.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(VideoPage(c.video), c.want) << c.video;
}

// "#" and "?" would otherwise start a fragment or a query, and a bare "%" an escape. "&" passes
// the URL step unchanged and becomes "&amp;" in the HTML step, while a quote is already %22 by
// then.
TEST(Pane, VideoSourceAttribute) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"a b#1.mp4", "a%20b%231.mp4"},
      {"plain.mp4", "plain.mp4"},
      {"x&y.mp4", "x&amp;y.mp4"},
      {"say \"hi\".mp4", "say%20%22hi%22.mp4"},
      {"<b>.mp4", "%3Cb%3E.mp4"},
      {"100%.mp4", "100%25.mp4"},
      {"what?.mp4", "what%3F.mp4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(videoSource(c.name), c.want) << c.name;
    // The attribute holds no quote, so it cannot end early.
    std::string doc = playerDocument(c.name);
    EXPECT_EQ(srcOf(doc), c.want) << c.name;
  }
}

TEST(Pane, ColorText) {
  EXPECT_EQ(colorText({0x1e, 0x1f, 0x20, 0xff}), "#1e1f20");
  // Alpha 0 changes nothing, and 9 is padded to "09".
  EXPECT_EQ(colorText({255, 0, 9, 0}), "#ff0009");
}

// The same https address opens outside with a user's gesture and is cancelled without one. A file
// address is allowed only as the pane's own load, even when the user clicked it.
TEST(Pane, Navigations) {
  struct Case {
    const char* name;
    const char* uri;
    bool own, user;
    PaneNavigation want;
  } cases[] = {
      {"own file load", "file:///w/a.html", true, false, PaneNavigation::Allow},
      {"own html load", "about:blank", true, false, PaneNavigation::Allow},
      {"page redirects itself to a file", "file:///etc/passwd", false, false, PaneNavigation::Cancel},
      {"user clicks a file link", "file:///home/u/.ssh/id_ed25519", false, true, PaneNavigation::Cancel},
      {"user clicks a web link", "https://example.com/x", false, true, PaneNavigation::OpenOutside},
      {"user clicks mail", "mailto:a@example.com", false, true, PaneNavigation::OpenOutside},
      {"script goes to the web", "https://example.com/x", false, false, PaneNavigation::Cancel},
      {"user clicks a javascript link", "javascript:alert(1)", false, true, PaneNavigation::Cancel},
      {"user clicks a custom scheme", "vscode://open", false, true, PaneNavigation::Cancel},
      {"a data document", "data:text/html,<p>x", false, false, PaneNavigation::Cancel},
      {"a blank frame", "about:blank", false, false, PaneNavigation::Allow},
      {"a srcdoc frame", "about:srcdoc", false, false, PaneNavigation::Allow},
      {"the PDF viewer", "webkit-pdfjs-viewer://pdfjs/web/viewer.html", false, false, PaneNavigation::Allow},
  };
  for (const Case& c : cases) EXPECT_EQ(paneDecide(c.uri, c.own, c.user), c.want) << c.name;
}

TEST(Pane, PlayerPageIsWrittenBesideTheVideo) {
  testkit::TempDir dir{"nadro-pane"};
  std::string video = dir.path().string() + "/a b#1.mp4";
  { std::ofstream(video) << "x"; }
  auto page = videoPage(video);
  ASSERT_TRUE(page.ok()) << page.error().Message();
  // The file name keeps the space and "#" as they are; only the src attribute inside the page is
  // escaped.
  EXPECT_EQ(*page, dir.path().string() + "/.a b#1.mp4.nadro.html");
  struct stat st;
  // lstat looks at the name itself, so a symbolic link there would not pass as a regular file.
  ASSERT_EQ(::lstat(page->c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(srcOf(readAll(*page)), "a%20b%231.mp4");
  // Written again, it is replaced, and no temporary file stays behind.
  ASSERT_TRUE(videoPage(video).ok());
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  // The video and its page. The iterator lists dot files too, so a leftover temporary file would
  // make three.
  EXPECT_EQ(files, 2);
}

TEST(Pane, PlantedLinkIsReplacedNotFollowed) {
  testkit::TempDir dir{"nadro-pane"};
  std::string target = dir.path().string() + "/precious";
  { std::ofstream(target) << "keep me"; }
  std::string video = dir.path().string() + "/v.mp4";
  // The link sits at the exact name the page will get. The video itself is never created, as
  // videoPage needs only its folder.
  ASSERT_EQ(::symlink(target.c_str(), VideoPage(video).c_str()), 0);
  auto page = videoPage(video);
  ASSERT_TRUE(page.ok()) << page.error().Message();
  // A write that followed the link would have put the player document here.
  EXPECT_EQ(readAll(target), "keep me");
  struct stat st;
  ASSERT_EQ(::lstat(page->c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// With no folder beside the video there is nowhere to create the temporary file, and the error
// must reach the caller.
TEST(Pane, MissingFolderFails) {
  testkit::TempDir dir{"nadro-pane"};
  auto page = videoPage(dir.path().string() + "/gone/v.mp4");
  EXPECT_FALSE(page.ok());
}

}  // namespace
}  // namespace nadro::webview
