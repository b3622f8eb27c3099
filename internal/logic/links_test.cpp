#include "internal/logic/links.h"

#include <gtest/gtest.h>

namespace nadro::logic {
namespace {

struct PathCase {
  const char* target;
  const char* wd;
  const char* want;  // nullptr: fails
};

TEST(ChatFilePath, Table) {
  const PathCase cases[] = {
      {"file:///Users/me/proj/src/a.txt#L10", "/Users/me/proj", "src/a.txt"},
      {"file:///Users/me/proj/src/a.txt#L10", "/Users/me/other", nullptr},
      {"/Users/me/proj", "/Users/me/proj", nullptr},
      {"/Users/me/proj/", "/Users/me/proj", nullptr},
      {"src/a.txt:12:3", "/w", "src/a.txt"},
      {"./x/../y.txt", "/w", "y.txt"},
      {"../secret", "/w", nullptr},
      {"..", "/w", nullptr},
      {"a/../../b", "/w", "b"},
      {"C:\\Repo\\src\\main.rs", "c:/repo", "src/main.rs"},
      {"https://example.com/a", "/w", nullptr},
      {"notes.md:10", "/w", nullptr},
      {"#top", "/w", nullptr},
      {"file://localhost/tmp/x", "/tmp", "x"},
      {"file://other/tmp/x", "/tmp", nullptr},
      {"%41.txt", "/w", "A.txt"},
      {"%zz.txt", "/w", nullptr},
      {"%ff.txt", "/w", nullptr},
      {"a+b.txt", "/w", "a+b.txt"},
      {"src/a.txt?x=1", "/w", "src/a.txt"},
      {"", "/w", nullptr},
      {"a.txt", "", nullptr},
  };
  for (const auto& c : cases) {
    auto got = ChatFilePath(c.target, c.wd);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.target << " in " << c.wd << " gave " << got.value_or("");
    } else {
      ASSERT_TRUE(got.has_value()) << c.target;
      EXPECT_EQ(*got, c.want) << c.target;
    }
  }
}

TEST(ChatImagePath, Table) {
  const PathCase cases[] = {
      {"  img/a.png ", "/proj", "/proj/img/a.png"},
      {"..", "/a", nullptr},
      {"~/a.png", "/w", nullptr},
      {"//cdn/a.png", "/w", nullptr},
      {"#x", "/w", nullptr},
      {"C:\\pics\\a.png", "/w", "C:/pics/a.png"},
      {"a.png", "", nullptr},
      {"/abs/./b/../c.png?v=2", "", "/abs/c.png"},
      {"file:///tmp/x%20y.png", "", "/tmp/x y.png"},
      {"https://x/a.png", "/w", nullptr},
      {"b.png", "c:\\work", "C:/work/b.png"},
      {"..", "C:/", nullptr},
      {"a.png", "rel", nullptr},
  };
  for (const auto& c : cases) {
    auto got = ChatImagePath(c.target, c.wd);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.target << " gave " << got.value_or("");
    } else {
      ASSERT_TRUE(got.has_value()) << c.target;
      EXPECT_EQ(*got, c.want) << c.target;
    }
  }
}

TEST(Links, ExternalAutolinkAndReferences) {
  std::vector<std::string> opened;
  auto open = [&](std::string_view a) { opened.emplace_back(a); };
  OpenExternalLink("HTTPS://x.org", open);
  OpenExternalLink("mailto:a@b", open);
  OpenExternalLink("javascript:alert(1)", open);
  OpenExternalLink("file:///etc/passwd", open);
  EXPECT_EQ(opened, std::vector<std::string>{"HTTPS://x.org"});

  auto s = SplitAutolinkJunk("https://x/a|b");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->URL, "https://x/a");
  EXPECT_EQ(s->Rest, "|b");
  EXPECT_FALSE(SplitAutolinkJunk("https://x/a"));

  EXPECT_EQ(WithFilePromptReferences("", {"a.txt", "b c.txt"}), "read a.txt b c.txt");
  EXPECT_EQ(WithFilePromptReferences("fix", {}), "fix");
  EXPECT_EQ(WithFilePromptReferences("fix", {"a"}), "fix read a");
}

TEST(Links, MediaKinds) {
  EXPECT_EQ(MediaPreviewKindOf("dir.old/Movie.MOV"), "video");
  EXPECT_EQ(MediaPreviewKindOf(".png"), "");
  EXPECT_EQ(MediaPreviewKindOf("README"), "");
  EXPECT_EQ(MediaPreviewKindOf("x.PDF"), "pdf");
  EXPECT_EQ(MediaPreviewKindOf("a/b.webp"), "image");
  EXPECT_TRUE(IsMediaResponse("pdf", 200, "Application/PDF; charset=x"));
  EXPECT_FALSE(IsMediaResponse("image", 304, "image/png"));
  EXPECT_FALSE(IsMediaResponse("image", 200, ""));
  EXPECT_TRUE(IsMediaResponse("image", 299, " image/png "));
  EXPECT_FALSE(IsMediaResponse("video", 200, "image/png"));
  EXPECT_TRUE(IsMediaResponse("", 200, "/x"));
}

TEST(Links, MathDelimiters) {
  EXPECT_EQ(NormalizeMathDelimiters("a \\(x^2\\) b"), "a $$x^2$$ b");
  EXPECT_EQ(NormalizeMathDelimiters("\\[ x \\]"), "\n$$\nx\n$$\n");
  EXPECT_EQ(NormalizeMathDelimiters("`\\(x\\)` \\(y\\)"), "`\\(x\\)` $$y$$");
  EXPECT_EQ(NormalizeMathDelimiters("```\n\\(x\\)\n```\n\\(y\\)"), "```\n\\(x\\)\n```\n$$y$$");
  EXPECT_EQ(NormalizeMathDelimiters("```\n\\(x\\) unclosed"), "```\n\\(x\\) unclosed");
  EXPECT_EQ(NormalizeMathDelimiters("plain $x$"), "plain $x$");
  EXPECT_EQ(NormalizeMathDelimiters("\\(a\nb\\) \\(c\\)"), "$$a\nb$$ $$c$$");
}

// Code is never rewritten, whatever the length of its fence.
TEST(Links, MathDelimitersKeepCodeOfLongFences) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"````\n\\[x\\]\n````\n\\(y\\)", "````\n\\[x\\]\n````\n$$y$$"},
      {"````` example\n\\[\\\\\\]\n```\n\\(x\\)\n`````", "````` example\n\\[\\\\\\]\n```\n\\(x\\)\n`````"},
      {"~~~~\n\\(x\\)\n~~~\n\\(y\\)", "~~~~\n\\(x\\)\n~~~\n\\(y\\)"},
      {"``a`` \\(y\\)", "``a`` $$y$$"},
      {"`\n\\(y\\)`", "`\n$$y$$`"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeMathDelimiters(c.in), c.want) << c.in;
}

TEST(Links, ECMAScriptHelpers) {
  EXPECT_EQ(chatJSONString("\"\\\x01"), "\"\\\"\\\\\\u0001\"");
  EXPECT_EQ(chatJSONString("a\xffz"), "\"a\xEF\xBF\xBDz\"");
  EXPECT_EQ(chatUTF16Slice("a\xF0\x9F\x98\x80" "b", 0, 2), "a\xEF\xBF\xBD");
  EXPECT_EQ(chatUTF16Slice("abc", 2, 1), "");
  EXPECT_EQ(chatUTF16Slice("abc", 1, 99), "bc");
  EXPECT_TRUE(chatIsJSSpace(0xFEFF));
  EXPECT_FALSE(chatIsJSSpace(0x85));
  EXPECT_FALSE(chatIsJSSpace(0x180E));
  EXPECT_EQ(chatTrim("\xE3\x80\x80 x\xC2\xA0\n"), "x");
  EXPECT_EQ(chatTrim("\xC2\x85x"), "\xC2\x85x");
}

}  // namespace
}  // namespace nadro::logic
