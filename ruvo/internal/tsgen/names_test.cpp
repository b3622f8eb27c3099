/*
 * Runs the naming, quoting and comment functions over tables of inputs and wanted texts. The
 * checks are EXPECT ones, so a row that fails is reported with its input and the rest still run.
 * Wanted texts are themselves C++ literals, so a quoted result shows escaped quotes: the key for
 * 2fa is written "\"2fa\"".
 */
#include "ruvo/internal/tsgen/names.h"

#include <gtest/gtest.h>

namespace ruvo::tsgen {
namespace {

TEST(Names, Identifiers) {
  struct Case {
    std::string_view name;
    bool ident;
  } cases[] = {
      {"", false}, {"a", true}, {"_$a9", true}, {"9a", false}, {"a-b", false}, {"é", false}, {"a b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsIdentifier(c.name), c.ident) << c.name;
  EXPECT_TRUE(reserved("class"));
  EXPECT_TRUE(reserved("yield"));
  EXPECT_FALSE(reserved("call"));
  // The match is case-sensitive, so a capitalised word stays usable as a name.
  EXPECT_FALSE(reserved("Class"));
}

TEST(Names, Camel) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"GetTitle", "getTitle"}, {"ID", "id"},     {"HTMLView", "htmlView"}, {"UTF8Name", "utF8Name"},
      {"getTitle", "getTitle"}, {"A", "a"},       {"URL", "url"},           {"Url", "url"},
      {"X1", "x1"},             {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(camel(c.in), c.out) << c.in;
}

// In "trailing-" the last separator asks for a capital that no character takes up. "é-a" is first
// joined to éA, which is no identifier, so the whole original is quoted.
TEST(Names, EventKeys) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"ruvo:window-active", "ruvoWindowActive"},
      {"a-b", "aB"},
      {"a.b", "aB"},
      {"Saved", "saved"},
      {"--x", "x"},
      {"a  b", "aB"},
      {"trailing-", "trailing"},
      {"2fa", "\"2fa\""},
      {"é-a", "\"é-a\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(eventKey(c.in), c.out) << c.in;
}

// One input goes through both functions, as they differ on reserved words: class must change as a
// parameter name but may stay as a property key.
TEST(Names, SafeAndPropertyNames) {
  struct Case {
    std::string_view in, safe, property;
  } cases[] = {
      {"items", "items", "items"},
      {"class", "class_", "class"},
      {"call", "call", "call"},
      {"a-b", "a_b", "\"a-b\""},
      {"9lives", "_9lives", "\"9lives\""},
      {"", "_", "\"\""},
      {"é", "_", "\"é\""},
      {"x y", "x_y", "\"x y\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safeName(c.in), c.safe) << c.in;
    EXPECT_EQ(propertyName(c.in), c.property) << c.in;
  }
}

TEST(Names, Quote) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\n\r", "\"\\t\\n\\r\""},
      {std::string_view("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
      {"\u2028\u2029", "\"\\u2028\\u2029\""},
      {"人\x7f", "\"人\x7f\""},
      {"\xff", "\"\uFFFD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

TEST(Names, DocComments) {
  struct Case {
    std::string_view indent, text, out;
  } cases[] = {
      {"", "", ""},
      {"  ", " \n\t ", ""},
      {"", "One line.", "/** One line. */\n"},
      {"  ", "  Ends */ here  \n", "  /** Ends *\\/ here */\n"},
      {"  ", "First.\n\nThird.", "  /**\n   * First.\n   *\n   * Third.\n   */\n"},
  };
  for (const Case& c : cases) {
    // The buffer starts with text of its own, which shows that writeDoc appends and that a blank
    // text leaves the buffer untouched.
    std::string buf = "x\n";
    writeDoc(buf, c.indent, c.text);
    EXPECT_EQ(buf, "x\n" + std::string(c.out)) << c.text;
  }
}

// In "Pair[int,*a/b.Thing]" the comma and the star stand side by side; the empty part between them
// adds nothing to PairIntThing.
TEST(Names, TypeNamesAndArrays) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"Item", "Item"},
      {"Page[pkg/path.Item]", "PageItem"},
      {"Pair[int,*a/b.Thing]", "PairIntThing"},
      {"map[string]int", "MapStringInt"},
      {"nadro/webview.theme", "Theme"},
      {"class", "Class"},
      {"", "_"},
  };
  for (const Case& c : cases) EXPECT_EQ(typeName(c.in), c.out) << c.in;
  // The row "(x)" gets a second pair of parentheses, because arrayOf looks only at the first
  // character and not at whether the pair closes at the end.
  struct ArrayCase {
    std::string_view elem, out;
  } arrays[] = {
      {"string", "string[]"},
      {"string | null", "(string | null)[]"},
      {"A & B", "(A & B)[]"},
      {"(x)", "((x))[]"},
      {"string[]", "string[][]"},
  };
  for (const ArrayCase& c : arrays) EXPECT_EQ(arrayOf(c.elem), c.out) << c.elem;
}

// An empty name is kept when options follow, as in ",string,omitzero", so a caller can tell it
// from a given one and still read the options.
TEST(Names, Tags) {
  using Options = std::vector<std::string>;
  struct Case {
    std::string_view tag, name;
    Options options;
  } cases[] = {
      {"", "", {}},
      {"id", "id", {}},
      {"id,omitempty", "id", {"omitempty"}},
      {",string,omitzero", "", {"string", "omitzero"}},
      {"'quoted',embed", "quoted", {"embed"}},
      {"'", "'", {}},
      {"a,", "a", {""}},
  };
  for (const Case& c : cases) {
    auto [name, options] = parseTag(c.tag);
    EXPECT_EQ(name, c.name) << c.tag;
    EXPECT_EQ(options, c.options) << c.tag;
  }
}

}  // namespace
}  // namespace ruvo::tsgen
