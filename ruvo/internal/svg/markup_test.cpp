/*
 * Feeds literal SVG text to parseXML and checks the tree it returns or the error it reports.
 * Cascade results are read from each element's props straight after parsing, so those tests cover
 * the tokenizer, the tree builder, the style sheets and the cascade together. Most tests parse
 * with one helper, look an element up by id with another and compare its declarations as one
 * string. Selector weights are the exception, checked on the selector parser directly.
 */
#include "ruvo/internal/svg/markup.h"

#include <gtest/gtest.h>

#include <string>

namespace ruvo::svg {
namespace {

// A failed parse is recorded without ending the test and yields null, so callers assert on the
// result before using it.
std::unique_ptr<elem> Must(std::string_view doc) {
  auto r = parseXML(doc);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? std::move(r.value()) : nullptr;
}

// The walk cannot be stopped early, so the found check keeps the first match in walk order. The
// cast only satisfies walk's signature, as the visitor changes nothing. The result is null for an
// unknown id and otherwise points into the tree, which must outlive it.
const elem* Find(const elem& root, std::string_view id) {
  const elem* found = nullptr;
  walk(const_cast<elem&>(root), [&](elem& e) {
    if (!found && e.attr("id") && *e.attr("id") == id) found = &e;
  });
  return found;
}

// Order and duplicates are kept, so an expected string such as "fill=red;fill=blue;" checks which
// declaration comes last, not just which ones exist.
std::string Props(const elem& e) {
  std::string s;
  for (const auto& d : e.props) s += d.name + "=" + d.value + ";";
  return s;
}

TEST(Markup, Errors) {
  struct Case {
    const char* doc;
    const char* prefix;
  } cases[] = {
      {"<svg><g>", "svg: XML syntax error"},
      {"plain text", "svg: no svg element"},
      {"", "svg: no svg element"},
      {"<?xml version='1.0'?><html/>", "svg: no svg element"},
      {"<svg><", "svg: XML syntax error"},
      {"<svg a='1></svg>", "svg: XML syntax error"},
  };
  for (const auto& c : cases) {
    auto r = parseXML(c.doc);
    ASSERT_FALSE(r.ok()) << c.doc;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(r.error().Message().rfind(c.prefix, 0), 0u) << r.error().Message();
    if (std::string(c.prefix) != "svg: no svg element") {
      EXPECT_TRUE(r.error().Unwrap()) << "keeps the cause";
    }
  }
}

TEST(Markup, LenientTokens) {
  // Unquoted values, attributes without a value, unknown entities, a
  // mismatched end tag closing the innermost element, text after the root.
  auto root = Must(
      "<svg:svg xmlns:svg='http://www.w3.org/2000/svg' w=10 flag><g id=a><rect id=b></g>"
      "<style>a &unknown; &lt; &#65;</style></svg:svg> <<< garbage");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "svg");
  EXPECT_EQ(*root->attr("w"), "10");
  EXPECT_EQ(*root->attr("flag"), "flag");
  // The end tag for g closes the open rect and then g itself. Were only rect closed, style would
  // land inside g and the root would have one child.
  ASSERT_EQ(root->kids.size(), 2u);
  EXPECT_EQ(root->kids[0]->kids[0]->name, "rect");
  EXPECT_EQ(root->kids[1]->text, "a &unknown; < A");
  // Namespace declarations are consumed by the tokenizer and must not surface as attributes, with
  // or without their prefix.
  EXPECT_FALSE(root->attr("xmlns:svg"));
  EXPECT_FALSE(root->attr("svg"));
}

TEST(Markup, DeclarationsCommentsAndEntities) {
  auto root = Must(
      "<?xml version='1.0'?>\n<!DOCTYPE svg [ <!ENTITY e \"a>b\"> <!-- x --> ]>\n<!-- c -->"
      "<?pi data?><svg a='&#x41;&#66;&amp;&bogus;&#xZZ;' b=\"x'y\"><![CDATA[<g/>]]>"
      "<style>a{}\r\nb<![CDATA[ <c> ]]></style><!-- <g/> --></svg>");
  ASSERT_TRUE(root);
  // Known references are decoded, while the unknown entity and the malformed number stay exactly
  // as written.
  EXPECT_EQ(*root->attr("a"), "AB&&bogus;&#xZZ;");
  EXPECT_EQ(*root->attr("b"), "x'y");
  ASSERT_EQ(root->kids.size(), 1u);  // the CDATA <g/> and the commented <g/> are text
  // The CRLF pair becomes a single newline, and the CDATA section joins the text around it without
  // its content being read as tags.
  EXPECT_EQ(root->kids[0]->text, "a{}\nb <c> ");
}

// An href without a prefix wins whatever the attribute order. Between two prefixed ones the first
// wins, even though a and b are never declared.
TEST(Markup, HrefNamespaces) {
  struct Case {
    const char* attrs;
    const char* want;
  } cases[] = {
      {"xlink:href='#x'", "#x"},
      {"xlink:href='#x' href='#y'", "#y"},
      {"href='#y' xlink:href='#x'", "#y"},
      {"a:href='#p' b:href='#q'", "#p"},
  };
  for (const auto& c : cases) {
    auto root = Must(std::string("<svg xmlns:xlink='http://www.w3.org/1999/xlink'><use ") + c.attrs + "/></svg>");
    ASSERT_TRUE(root);
    const std::string* h = root->kids[0]->attr("href");
    ASSERT_TRUE(h) << c.attrs;
    EXPECT_EQ(*h, c.want) << c.attrs;
  }
}

// Character references become UTF-8 of one to four bytes; those naming no
// character stay as written. Bytes that are not UTF-8 pass through as they are.
TEST(Markup, CharacterReferencesAndRawBytes) {
  struct Case {
    std::string value, want;
  } cases[] = {
      {"&#x41;&#233;&#x20AC;&#x1F600;&#x10FFFF;", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"&#0;&#xD800;&#xDFFF;&#x110000;", "&#0;&#xD800;&#xDFFF;&#x110000;"},
      {"\xFF\xC3(\xE2\x82 \xED\xA0\x80", "\xFF\xC3(\xE2\x82 \xED\xA0\x80"},
      {"\xC3\xA9&#xE9;\xE9", "\xC3\xA9\xC3\xA9\xE9"},
  };
  for (const auto& c : cases) {
    // The same bytes go through an attribute value and through element text, so both paths must
    // decode alike.
    auto root = Must("<svg a='" + c.value + "'><style>" + c.value + "</style></svg>");
    ASSERT_TRUE(root) << c.value;
    EXPECT_EQ(*root->attr("a"), c.want) << c.value;
    ASSERT_EQ(root->kids.size(), 1u) << c.value;
    EXPECT_EQ(root->kids[0]->text, c.want) << c.value;
  }
}

TEST(Markup, NestingLimit) {
  // Depth 256 is read; depth 257 is dropped with its subtree, uncounted.
  std::string doc = "<svg>";
  // The root is at depth 1, so the element with id dN sits at depth N.
  for (int i = 2; i <= 258; i++) doc += "<g id='d" + std::to_string(i) + "'>";
  for (int i = 2; i <= 258; i++) doc += "</g>";
  doc += "</svg>";
  auto root = Must(doc);
  ASSERT_TRUE(root);
  EXPECT_TRUE(Find(*root, "d256"));
  EXPECT_FALSE(Find(*root, "d257"));
  EXPECT_FALSE(Find(*root, "d258"));
}

TEST(Markup, ElementLimit) {
  std::string doc = "<svg>";
  // The root plus kMaxElements - 1 children is exactly the limit and still parses. One more child
  // fails the whole document, whereas excess depth merely drops a subtree.
  for (int i = 1; i < kMaxElements; i++) doc += "<g/>";
  EXPECT_TRUE(parseXML(doc + "</svg>").ok());
  auto r = parseXML(doc + "<g/></svg>");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "svg: too many elements");
}

// Byte E9 is U+00E9 in the first three encodings and becomes two UTF-8 bytes. With the last two
// labels it comes through unchanged, and the document still parses.
TEST(Markup, Charsets) {
  struct Case {
    const char* label;
    std::string want;
  } cases[] = {{"ISO-8859-1", "\xC3\xA9"}, {"latin1", "\xC3\xA9"}, {"Windows-1252", "\xC3\xA9"},
               {"koi8-r", "\xE9"}, {"UTF-8", "\xE9"}};
  for (const auto& c : cases) {
    std::string doc = std::string("<?xml version='1.0' encoding='") + c.label + "'?><svg><style>\xE9</style></svg>";
    auto root = Must(doc);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->kids[0]->text, c.want) << c.label;
  }
}

TEST(Cascade, Precedence) {
  auto root = Must(R"(<svg><style>
    rect { fill: red }
    #a { fill: blue }
    .b { fill: green }
    rect.b { stroke: black !important }
  </style>
  <rect id="a" class="b b" fill="yellow" style="STROKE: Navy"/>
  <rect id="c" class="b" fill="yellow"/></svg>)");
  ASSERT_TRUE(root);
  // Presentation attributes come first, then matching rules by rising weight (1, 100, 101, 10000),
  // then the inline style. The !important mark is removed without moving its rule, the repeated
  // class does not apply a rule twice, and property names are lowercased while Navy keeps its
  // case.
  EXPECT_EQ(Props(*Find(*root, "a")), "fill=yellow;fill=red;fill=green;stroke=black;fill=blue;stroke=Navy;");
  EXPECT_EQ(Props(*Find(*root, "c")), "fill=yellow;fill=red;fill=green;stroke=black;");
}

TEST(Cascade, SheetsAndSelectors) {
  struct Case {
    const char* sheet;
    const char* want;  // the props of <rect id=r class="k">
  } cases[] = {
      {"rect{fill:red} rect{fill:blue}", "fill=red;fill=blue;"},
      {"g rect{fill:red} rect:hover{fill:red}, rect{fill:blue}", "fill=blue;"},
      {"@media screen { rect{fill:red} } rect{fill:blue}", "fill=blue;"},
      {"@import 'x'; rect{fill:blue}", "fill=blue;"},
      {"rect/**/.k{fill:red} rect, /* c */ .k {fill:blue}", "fill=blue;fill=blue;"},
      {"<![CDATA[<!-- rect{fill:blue} -->]]>", "fill=blue;"},
      {"rect{fill:blue} /* unterminated rect{fill:red}", "fill=blue;"},
      {"rect{fill:blue; bogus: 1; stroke: ; FILL-OPACITY: 0.5}", "fill=blue;fill-opacity=0.5;"},
      {"*{fill:red} #r.k{fill:blue}", "fill=red;fill=blue;"},
      {"rect{fill:blue", "fill=blue;"},
      {"rect#r#r{fill:blue}", "fill=blue;"},
      {"rect.{fill:red} rect#{fill:red} rect[x]{fill:red}", ""},
  };
  for (const auto& c : cases) {
    auto root = Must(std::string("<svg><style>") + c.sheet + "</style><rect id='r' class='k'/></svg>");
    ASSERT_TRUE(root);
    EXPECT_EQ(Props(*Find(*root, "r")), c.want) << c.sheet;
  }
  // Style types: absent, empty and text/css are read, others not.
  for (auto [type, read] : {std::pair{"", true}, std::pair{" type=''", true}, std::pair{" type='text/css'", true},
                            std::pair{" type='text/CSS'", false}, std::pair{" type='text/x'", false}}) {
    auto root = Must(std::string("<svg><style") + type + ">rect{fill:red}</style><rect id='r'/></svg>");
    EXPECT_EQ(Props(*Find(*root, "r")), read ? "fill=red;" : "") << type;
  }
  // A presentation attribute whose name differs in case is ignored.
  auto root = Must("<svg><rect id='r' Fill='red' fill=' blue '/></svg>");
  // The surrounding spaces of the value are trimmed.
  EXPECT_EQ(Props(*Find(*root, "r")), "fill=blue;");
}

// Rules that match nothing still use up the quota. The rule after the first kMaxRules is dropped
// silently, and parsing succeeds.
TEST(Cascade, RuleLimit) {
  std::string sheet;
  for (size_t i = 0; i < kMaxRules; i++) sheet += "g{fill:red}";
  sheet += "rect{fill:blue}";
  auto root = Must("<svg><style>" + sheet + "</style><rect id='r'/></svg>");
  EXPECT_EQ(Props(*Find(*root, "r")), "");
}

// An id weighs 10000, a class 100 and a tag 1, so g.a#x gives 10101. The star adds nothing.
TEST(CSS, SelectorSpecificity) {
  struct Case {
    const char* text;
    bool ok;
    int weight;
  } cases[] = {{"rect", true, 1},     {"*", true, 0},          {".a.b", true, 200}, {"#x", true, 10000},
               {"g.a#x", true, 10101}, {"", false, 0},         {"a b", false, 0},   {"a>b", false, 0},
               {"a:hover", false, 0}, {"*.a", true, 100},      {"é", true, 1}};
  for (const auto& c : cases) {
    selector s;
    EXPECT_EQ(parseSelector(c.text, s), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(s.weight, c.weight) << c.text;
    }
  }
}

}  // namespace
}  // namespace ruvo::svg
