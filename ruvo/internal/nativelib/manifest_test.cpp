/*
 * Checks the manifest code from JSON text to the answers drawn from it. Parse must refuse broken
 * input with an exact message and accept the edge cases that lie just inside the rules. The parsed
 * libraries must then give the right file and file name per target. Build values and file records
 * that need no manifest text are made by hand for the tool, version and cache path checks. The
 * cache path test changes the process environment and puts it back.
 */
#include "ruvo/internal/nativelib/manifest.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace ruvo::nativelib {
namespace {

// Has the length and letters of a valid digest, so a case that uses it and still fails does so for
// another reason, such as its file name.
const std::string kSum(64, 'a');

// The body goes in unchanged between the brackets, so it may hold several library objects
// separated by commas.
std::string lib(const std::string& body) { return R"({"libraries":[)" + body + "]}"; }

// Messages are compared whole, so rewording one means changing its row here. The two digest rows
// split the rule: 64 capital letters have the right length but the wrong case, 63 small ones the
// reverse. The path a/../../b goes down one level and up two, which leaves the package.
TEST(Parse, ValidationFailures) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {lib(R"({"name":"a"},{"name":"a"})"), "library a is named twice"},
      {lib(R"({"name":".a"})"), "invalid library name \".a\": use letters, digits, -, _ and ."},
      {lib(R"({"name":""})"), "invalid library name \"\": use letters, digits, -, _ and ."},
      {lib(R"({"name":"a/b"})"), "invalid library name \"a/b\": use letters, digits, -, _ and ."},
      {lib(R"({"name":"a","build":{"cargo":"x","zig":"y"}})"), "library a: build needs one of cargo, zig and swift"},
      {lib(R"({"name":"a","build":{}})"), "library a: build needs one of cargo, zig and swift"},
      {lib(R"({"name":"a","build":{"zig":"../src"}})"), "library a: the build's directory \"../src\" is not inside the package"},
      {lib(R"({"name":"a","build":{"zig":"/abs/src"}})"), "library a: the build's directory \"/abs/src\" is not inside the package"},
      {lib(R"({"name":"a","build":{"swift":"a/../../b"}})"), "library a: the build's directory \"a/../../b\" is not inside the package"},
      {lib(R"({"name":"a","build":{"zig":"z","macOS":"13.0.1.2"}})"), "library a: invalid macOS version \"13.0.1.2\", want one as \"13.0\""},
      {lib(R"({"name":"a","build":{"zig":"z","macOS":"v13"}})"), "library a: invalid macOS version \"v13\", want one as \"13.0\""},
      {lib(R"({"name":"a","build":{"zig":"z","macOS":"13."}})"), "library a: invalid macOS version \"13.\", want one as \"13.0\""},
      {lib(R"({"name":"a","files":{"linux-amd64":{"name":"x.so","sha256":")" + std::string(64, 'A') + R"("}}})"),
       "library a, linux-amd64: invalid SHA-256 \"" + std::string(64, 'A') + "\""},
      {lib(R"({"name":"a","files":{"linux-amd64":{"name":"x.so","sha256":")" + std::string(63, 'a') + R"("}}})"),
       "library a, linux-amd64: invalid SHA-256 \"" + std::string(63, 'a') + "\""},
      {lib(R"({"name":"a","files":{"k":{"name":"bin/libfoo.so","sha256":")" + kSum + R"("}}})"),
       "library a, k: invalid file name \"bin/libfoo.so\""},
      {lib(R"({"name":"a","files":{"k":{"name":"a:b","sha256":")" + kSum + R"("}}})"), "library a, k: invalid file name \"a:b\""},
      {lib(R"({"name":"a","files":{"k":{"name":"..","sha256":")" + kSum + R"("}}})"), "library a, k: invalid file name \"..\""},
      {"{", "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    auto m = Parse(c.text);
    ASSERT_FALSE(m.ok()) << c.text;
    EXPECT_EQ(m.error().Message(), c.want) << c.text;
  }
}

// These sit just inside the limits: a/../b goes up but stays in the package, a lone dot is the
// package folder itself, and a macOS version may have one or three parts.
TEST(Parse, AcceptedBuilds) {
  for (std::string b : {R"({"zig":"a/../b"})", R"({"cargo":"."})", R"({"swift":"s","macOS":"13.0.1"})",
                        R"({"zig":"z","macOS":"13"})"}) {
    auto m = Parse(lib(R"({"name":"lib-x_1.2","build":)" + b + "}"));
    EXPECT_TRUE(m.ok()) << b << ": " << m.error().Message();
  }
}

TEST(Manifest, LookupAndFiles) {
  auto m = Parse(lib(R"({"name":"foo","release":"r","files":{"darwin-universal":{"name":"u.dylib","sha256":")" +
                     kSum + R"("},"linux-amd64":{"name":"own.so","sha256":")" + kSum + R"("}}},{"name":"lib"})"));
  ASSERT_TRUE(m.ok()) << m.error().Message();
  // Names are matched with their case, so Foo does not find foo.
  ASSERT_EQ(m->Lookup("Foo"), nullptr);
  const Library* foo = m->Lookup("foo");
  ASSERT_NE(foo, nullptr);
  ASSERT_TRUE(foo->File("darwin", "arm64"));
  EXPECT_EQ(foo->File("darwin", "arm64")->Name, "u.dylib");
  // The universal file stands in for a missing architecture on darwin only.
  EXPECT_FALSE(foo->File("linux", "arm64"));
  EXPECT_EQ(foo->File("linux", "amd64")->Name, "own.so");

  // A library called lib must give lib.dylib, not liblib.dylib, and Windows names get no lib
  // prefix.
  struct Case {
    std::string name, os, arch, want;
  } names[] = {
      {"foo", "darwin", "arm64", "libfoo.dylib"},  // universal does not name the file
      {"foo", "linux", "amd64", "own.so"},
      {"foo", "linux", "arm64", "libfoo.so"},
      {"foo", "windows", "amd64", "foo.dll"},
      {"lib", "darwin", "arm64", "lib.dylib"},
      {"lib", "linux", "amd64", "lib.so"},
  };
  for (const Case& c : names) EXPECT_EQ(m->Lookup(c.name)->FileName(c.os, c.arch), c.want) << c.name << c.os;
  Library libfoo{.Name = "libfoo"};
  EXPECT_EQ(libfoo.FileName("darwin", "arm64"), "libfoo.dylib");
}

TEST(Build, MinMacOSAndTool) {
  struct Case {
    // No value means there is no build at all, where even an empty default comes back as it is; an
    // empty string means a build that sets no version. The pair 12.10 and 12.9 needs a comparison
    // by number, since as text 12.10 sorts first. 12 and 12.0 are equal, so the default is
    // returned.
    std::optional<std::string> macOS;
    std::string def, want;
  } cases[] = {
      {"11.0", "", "12.0"}, {"14.2", "", "14.2"},   {"", "13.1", "13.1"},     {"12.10", "12.9", "12.10"},
      {"12", "12.0", "12.0"}, {std::nullopt, "", ""}, {std::nullopt, "10", "10"},
  };
  for (const Case& c : cases) {
    std::optional<Build> b;
    if (c.macOS) b = Build{.Zig = "z", .MacOS = *c.macOS};
    EXPECT_EQ(Build::MinMacOS(b, c.def), c.want) << c.macOS.value_or("-") << " " << c.def;
  }
  // Parse refuses a build that names two tools, so the order of preference can only be seen on
  // values made by hand.
  EXPECT_EQ((Build{.Cargo = "c", .Swift = "s"}.Tool()), (std::pair<std::string, std::string>{"cargo", "c"}));
  EXPECT_EQ((Build{.Zig = "z", .Swift = "s"}.Tool()), (std::pair<std::string, std::string>{"swift", "s"}));
  EXPECT_EQ((Build{.Zig = "z"}.Tool()), (std::pair<std::string, std::string>{"zig", "z"}));
  EXPECT_TRUE(Build::IsSwift(Build{.Swift = "s"}));
  EXPECT_FALSE(Build::IsSwift(std::nullopt));
  EXPECT_LT(CompareVersions("12.9", "12.10"), 0);
  EXPECT_EQ(CompareVersions("12.x", "12"), 0);
}

TEST(CachePath, UnderUserCache) {
  const char* old = getenv("XDG_CACHE_HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("XDG_CACHE_HOME", "/tmp/cachehome", 1);
  auto p = CachePath(File{.Name = "libx.so", .SHA256 = kSum});
  // Restored before the assertions, since a failing ASSERT_TRUE leaves the test at once and later
  // tests would see the changed folder.
  if (old) setenv("XDG_CACHE_HOME", saved.c_str(), 1); else unsetenv("XDG_CACHE_HOME");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, "/tmp/cachehome/ruvo/natives/" + kSum + "/libx.so");
}

}  // namespace
}  // namespace ruvo::nativelib
