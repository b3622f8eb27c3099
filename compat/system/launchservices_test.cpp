/*
 * Checks which URL scheme names ValidScheme accepts, and that setting a default handler returns
 * kLSParamErr when either the scheme or the bundle identifier is malformed.
 */
#include "compat/system/launchservices.h"

#include <gtest/gtest.h>

#include <string>

#include "compat/foundation/foundation.h"

namespace compat::system {
namespace {

TEST(LaunchServices, SchemesOfRFC3986) {
  struct Case {
    std::string scheme;
    bool valid;
  };
  // The explicit length 3 keeps the embedded NUL: built from the literal alone, the string would
  // end after "a", which is a valid scheme.
  const Case cases[] = {
      {"nadro", true}, {"Nadro-Test", true}, {"a+b.c-d", true}, {"x1", true},
      {"", false},     {"1x", false},        {"-x", false},     {"a b", false},
      {"a/b", false},  {"a:b", false},       {"é", false},      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidScheme(c.scheme), c.valid) << c.scheme;
}

TEST(LaunchServices, RefusesBadSchemesAndIdentifiersBeforeWriting) {
  foundation::Install();
  auto str = [](std::string_view s) { return reinterpret_cast<CFStringRef>(foundation::NewString(s)); };
  struct Case {
    std::string scheme, bundle;
  };
  // Each row has one bad half, so a refusal can be put down to that half.
  const Case cases[] = {
      {"bad scheme", "dev.ruvo.app"},
      {"ok", "../dev.ruvo.app"},
      {"ok", "dir/app"},
      {"ok", std::string("a\0b", 3)},
      {"ok", ""},
  };
  for (const auto& c : cases) {
    CFStringRef s = str(c.scheme), b = str(c.bundle);
    EXPECT_EQ(LSSetDefaultHandlerForURLScheme(s, b), kLSParamErr) << c.scheme << " " << c.bundle;
    CFRelease(s);
    CFRelease(b);
  }
  EXPECT_EQ(LSCopyDefaultHandlerForURLScheme(nullptr), nullptr);
}

}  // namespace
}  // namespace compat::system
