#include "ruvo/plugins/sqlite/internal/sqlitecore/sqlitecore.h"

#include <gtest/gtest.h>

namespace ruvo::plugins::sqlite::sqlitecore {
namespace {

TEST(Records, ValuesAndOutcomes) {
  native::Encoder none;
  WriteValues(none, {});
  EXPECT_EQ(none.b, std::vector<uint8_t>(8, 0));  // a count of 0 and no values

  native::Encoder e;
  e.Int(3);   // changes
  e.Int(-7);  // last row id
  e.Len(1);
  e.String("c");
  WriteValues(e, {{.Type = Type::Text, .Text = "x"}, {.Type = Type::Blob, .Blob = {1, 2}}});
  native::Decoder d(std::string(e.b.begin(), e.b.end()));
  Outcome o = ReadOutcome(d);
  EXPECT_FALSE(d.Close());
  EXPECT_EQ(o.Changes, 3);
  EXPECT_EQ(o.LastInsertID, -7);
  EXPECT_EQ(o.Columns, std::vector<std::string>{"c"});
  ASSERT_EQ(o.Values.size(), 2u);
  EXPECT_EQ(o.Values[0].Text, "x");
  EXPECT_EQ(o.Values[1].Blob, (std::vector<uint8_t>{1, 2}));

  // A value list shorter than its count ends early.
  std::vector<uint8_t> cut(e.b.begin(), e.b.end() - 20);
  native::Decoder s(std::string(cut.begin(), cut.end()));
  ReadOutcome(s);
  EXPECT_EQ(s.Close(), native::ErrEndsEarly());
}

}  // namespace
}  // namespace ruvo::plugins::sqlite::sqlitecore
