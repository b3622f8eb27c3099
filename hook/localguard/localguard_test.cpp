#include "hook/localguard/localguard.h"

#include <gtest/gtest.h>

namespace hook::localguard {
namespace {

TEST(StripBrowserHeaders, RemovesOnlyBrowserHeaders) {
  HeaderList h = {{"origin", "http://x"},        {"Sec-Fetch-Site", "same-origin"}, {"SEC-FETCH-MODE", "cors"},
                  {"Sec-Fetch-Dest", "empty"},   {"Sec-Fetch-User", "?1"},          {"Sec-Fetch-Other", "k"},
                  {"Origin", "second"},          {"Referer", "r"},                  {"Host", "h"}};
  StripBrowserHeaders(h);
  EXPECT_EQ(h, (HeaderList{{"Sec-Fetch-Other", "k"}, {"Referer", "r"}, {"Host", "h"}}));
}

}  // namespace
}  // namespace hook::localguard
