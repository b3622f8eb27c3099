#include "ruvo/ui/golden_test.h"

#include <gtest/gtest.h>
#include "testing/paths.h"

namespace ruvo::ui::golden {
namespace {

// The toolkit lays every golden tree out as Chromium did (to 1/64 point).
TEST(Golden, LayoutMatchesChromiumTable) {
  std::ifstream in(goldenPath(NADRO_PACKAGE_DIR));
  ASSERT_TRUE(in) << "testdata/layout_golden.txt missing";
  table want = parse(in);
  table got;
  for (const auto& [k, rtl] : allCases()) got[k.name] = layOut(k.root, rtl);
  ASSERT_EQ(want.size(), got.size()) << "the table is stale: regenerate it with the peer test";
  for (const std::string& d : differences(want, got)) ADD_FAILURE() << d;
}

}  // namespace
}  // namespace ruvo::ui::golden
