#include "base/base64.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Base64, Decode) {
  struct {
    const char* in;
    bool strict;
    std::optional<std::string> want;
  } cases[] = {
      {"", false, ""},
      {"Zm9vYmFy", false, "foobar"},
      {"Zm9v\r\nYmE=", false, "fooba"},
      {"Zm8=", false, "fo"},
      {"Zg==", false, "f"},
      {"Zg=", false, std::nullopt},       // length not a multiple of 4
      {"Z===", false, std::nullopt},      // padding too early in the quantum
      {"Zg==Zg==", false, std::nullopt},  // padding before the last quantum
      {"Zm9v-mFy", false, std::nullopt},  // outside the alphabet
      {"Zh==", false, "f"},               // stray bits past the data
      {"Zh==", true, std::nullopt},
      {"Zm9=", true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeBase64(c.in, c.strict), c.want) << c.in << " strict " << c.strict;
}

}  // namespace
}  // namespace base
