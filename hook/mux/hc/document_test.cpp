#include "hook/mux/hc/document.h"

#include <gtest/gtest.h>

#include <set>

namespace hook::mux::hc {
namespace {

using base::json::Value;

Value J(std::string_view text) {
  auto v = base::json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Value();
}
std::string S(const Value& v) { return base::json::Marshal(v).value_or("!"); }

const char* kTree = R"({"id":"r","type":"row","x":1,"children":[
  {"id":"a","type":"block","content":{"terminal":"t1"}},
  7,
  {"id":"b","type":"split","children":[{"id":"c","type":"block","content":{"terminal":"t2"},"keep":true},
                                        {"id":"d","type":"block","content":{"terminal":""}}]},
  {"id":"e","type":"block","content":{"terminal":"t3"}}]})";

TEST(Doc, TerminalsAndBlocks) {
  Value tree = J(kTree);
  EXPECT_EQ(docTerminals(tree, {"t0"}), (std::vector<std::string>{"t0", "t1", "t2", "t3"}));
  EXPECT_EQ(docBlocks(tree), 4);
  EXPECT_EQ(docBlocks(J(R"({"type":"block"})")), 1);
  EXPECT_EQ(docBlocks(J(R"({"type":"row","children":"no"})")), 0);
  EXPECT_EQ(docTerminals(J(R"({"content":{"terminal":5},"children":{}})"), {}), std::vector<std::string>{});
}

TEST(Doc, DropTerminal) {
  struct Case {
    std::string terminal;
    bool dropped;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"t2", true, {"t1", "t3"}},
      {"t1", true, {"t2", "t3"}},
      {"t9", false, {"t1", "t2", "t3"}},
  };
  for (const Case& c : cases) {
    Value tree = J(kTree);
    EXPECT_EQ(docDropTerminal(tree, c.terminal), c.dropped) << c.terminal;
    EXPECT_EQ(docTerminals(tree, {}), c.left) << c.terminal;
    EXPECT_EQ(docString(tree, "id"), "r");
    EXPECT_NE(tree.Find("x"), nullptr);
  }
  // The node itself is never dropped, and siblings keep their order.
  Value self = J(R"({"content":{"terminal":"t"},"children":[{"id":"1"},{"id":"2","content":{"terminal":"t"}},{"id":"3"}]})");
  EXPECT_TRUE(docDropTerminal(self, "t"));
  EXPECT_EQ(S(self), R"({"content":{"terminal":"t"},"children":[{"id":"1"},{"id":"3"}]})");
}

TEST(Doc, TabAndRemove) {
  Value doc = J(R"({"spaces":[
    {"id":"s1","tabs":[{"id":"x1","root":{"children":[{"content":{"terminal":"t5"}}]}}, 3]},
    "junk",
    {"id":"s2","tabs":[{"id":"x2","root":{"content":{"terminal":"t6"}}}]}]})");
  struct Case {
    std::string tab, terminal, space, want;
  };
  const Case cases[] = {
      {"x2", "t5", "s1", "x1"},  // the first tab with either
      {"x2", "", "s2", "x2"},
      {"", "t6", "s2", "x2"},
      {"", "", "", ""},
      {"zz", "t9", "", ""},
  };
  for (const Case& c : cases) {
    DocTab t = docTab(doc, c.tab, c.terminal);
    EXPECT_EQ(t.found(), !c.want.empty());
    if (t.found()) {
      EXPECT_EQ(docString(*t.tab, "id"), c.want);
      EXPECT_EQ(docString(*t.space, "id"), c.space);
    }
  }
  EXPECT_FALSE(docRemoveByID(doc, "spaces", "nope"));
  EXPECT_TRUE(docRemoveByID(doc, "spaces", "s1"));
  EXPECT_EQ(S(doc), R"({"spaces":["junk",{"id":"s2","tabs":[{"id":"x2","root":{"content":{"terminal":"t6"}}}]}]})");
  Value empty = Value::MakeObject();
  docAppend(empty, "spaces", J(R"({"id":"n"})"));
  empty.Set("tabs", Value::String("not a list"));
  docAppend(empty, "tabs", Value::Int(1));
  EXPECT_EQ(S(empty), R"({"spaces":[{"id":"n"}],"tabs":[1]})");
}

TEST(Doc, NewID) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; i++) {
    std::string id = newID("sp");
    ASSERT_EQ(id.size(), 34u);
    EXPECT_EQ(id.substr(0, 2), "sp");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 2), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace hook::mux::hc
