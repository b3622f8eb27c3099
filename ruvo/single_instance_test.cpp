/*
 * Covers where the socket of a key goes, the JSON a later instance sends and the check of the
 * private folder, all without starting a second process. The first two groups compare results for
 * literal input. The folder tests work on the real file system, each under its own temporary root.
 * A base::Error is true when it holds an error, so EXPECT_FALSE on ensurePrivateDir means success.
 */
#include "ruvo/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace ruvo {
namespace {

TEST(SingleInstanceSocket, FolderChoiceAndDigest) {
  // SHA-256("abc") begins ba7816bf8f01.
  auto loc = singleInstanceSocketIn("abc", 1000, "/run/user/1000", "/var/tmp");
  EXPECT_EQ(loc.dir, "/run/user/1000/ruvo-1000");
  EXPECT_EQ(loc.path, "/run/user/1000/ruvo-1000/ruvo-1000-ba7816bf8f01.sock");
  loc = singleInstanceSocketIn("abc", 1000, "", "/short");
  EXPECT_EQ(loc.path, "/short/ruvo-1000/ruvo-1000-ba7816bf8f01.sock");
  loc = singleInstanceSocketIn("abc", 1000, "", "");
  EXPECT_EQ(loc.path, "/tmp/ruvo-1000/ruvo-1000-ba7816bf8f01.sock");
  // The full path must stay below 100 bytes: 99 is taken, 100 is not.
  const std::string tail = "/ruvo-1000/ruvo-1000-ba7816bf8f01.sock";  // 38 bytes
  // The folder takes 61 bytes, a slash and 60 letters, so that the path with its 38-byte tail
  // comes to 99.
  std::string dir99 = "/" + std::string(99 - tail.size() - 1, 'd');
  EXPECT_EQ(singleInstanceSocketIn("abc", 1000, "", dir99).path, dir99 + tail);
  std::string dir100 = dir99 + "e";
  EXPECT_EQ(singleInstanceSocketIn("abc", 1000, "", dir100).path, "/tmp" + tail);
  // The runtime folder comes first but is one byte too long here, so the choice moves on to
  // TMPDIR.
  EXPECT_EQ(singleInstanceSocketIn("abc", 1000, dir100, "/s").path, "/s" + tail);
  // Different keys, different sockets.
  EXPECT_NE(singleInstanceSocketIn("a\nName", 1, "", "").path,
            singleInstanceSocketIn("b\nName", 1, "", "").path);
}

TEST(SecondInstanceMessage, EncodingAsTheFirstInstanceReadsIt) {
  SecondInstanceMessage m;
  m.WorkingDir = "/w";
  EXPECT_EQ(encodeSecondInstanceMessage(m), R"({"args":[],"workingDir":"/w"})");
  m.Args = {"a\"b", "<x&y>", "line\nbreak", "\x01", "bad\xff"};
  m.ActivationToken = "tok";
  EXPECT_EQ(encodeSecondInstanceMessage(m),
            R"({"args":["a\"b","\u003cx\u0026y\u003e","line\nbreak","\u0001","bad\ufffd"],)"
            R"("workingDir":"/w","activationToken":"tok"})");
  auto back = decodeSecondInstanceMessage(encodeSecondInstanceMessage(m));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Args[0], "a\"b");
  EXPECT_EQ(back->Args[1], "<x&y>");
  // The round trip is not exact for invalid UTF-8: the byte FF went out as U+FFFD and comes back
  // as that character's three bytes.
  EXPECT_EQ(back->Args[4], "bad\xEF\xBF\xBD");
  EXPECT_EQ(back->ActivationToken, "tok");
}

TEST(SecondInstanceMessage, DecodingRules) {
  // Member names match regardless of case, and an unknown member is skipped together with its
  // nested value.
  auto m = decodeSecondInstanceMessage(R"({"ARGS":["x"],"WorkingDir":"/a","extra":{"n":[1,2]}})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->Args, std::vector<std::string>{"x"});
  EXPECT_EQ(m->WorkingDir, "/a");
  m = decodeSecondInstanceMessage(R"({"args":null,"workingDir":null})");
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->Args.empty());
  for (const char* bad : {"", "[]", "{", R"({"args":"x"})", R"({"args":[1]})",
                          R"({"workingDir":5})", "{} trailing"}) {
    EXPECT_FALSE(decodeSecondInstanceMessage(bad).ok()) << bad;
  }
}

class PrivateDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the template must be a writable array.
    char tmpl[] = "/tmp/ruvo-priv-XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }
  unsigned mode(const std::string& p) {
    struct stat st;
    ::lstat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  std::string root;
};

TEST_F(PrivateDirTest, CreatesAndChecksOwnerAndMode) {
  const unsigned uid = ::getuid();
  std::string d = root + "/a";
  EXPECT_FALSE(ensurePrivateDir(d, uid));
  EXPECT_EQ(mode(d), 0700u);
  EXPECT_FALSE(ensurePrivateDir(d, uid));  // existing and sound

  // The umask can narrow the mode given to mkdir, so chmod sets the exact one.
  std::string open = root + "/open";
  ::mkdir(open.c_str(), 0700);
  ::chmod(open.c_str(), 0755);
  auto err = ensurePrivateDir(open, uid);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("open to other users"), std::string::npos);

  // Mode 0500 lacks the owner's write bit but opens nothing to others, so the folder is accepted
  // and raised to 0700.
  std::string narrow = root + "/narrow";
  ::mkdir(narrow.c_str(), 0700);
  ::chmod(narrow.c_str(), 0500);
  EXPECT_FALSE(ensurePrivateDir(narrow, uid));
  EXPECT_EQ(mode(narrow), 0700u);

  // The target itself passed the check above, so the refusal comes from the path being a link.
  std::string link = root + "/link";
  ::symlink(d.c_str(), link.c_str());
  err = ensurePrivateDir(link, uid);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("is not a folder"), std::string::npos);

  std::string file = root + "/file";
  std::ofstream(file) << "x";
  EXPECT_TRUE(ensurePrivateDir(file, uid));

  EXPECT_TRUE(ensurePrivateDir(d, uid + 1));  // not the caller's
  // Giving a folder to another user normally needs root, so this part is left out for everyone
  // else.
  if (uid == 0) {
    std::string other = root + "/other";
    ::mkdir(other.c_str(), 0700);
    ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
    err = ensurePrivateDir(other, 0);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find("belongs to another user"), std::string::npos);
  }
}

}  // namespace
}  // namespace ruvo
