#include "internal/gateway/files.h"

#include <gtest/gtest.h>

#include "testing/daemon/daemon.h"

namespace nadro::gateway {
namespace {

using DReply = testkit::daemon::Reply;

TEST(HostPaths, Helpers) {
  EXPECT_EQ(JoinPath("/", "a"), "/a");
  EXPECT_EQ(JoinPath("/x", ""), "/x");
  EXPECT_EQ(JoinPath("/x", "y"), "/x/y");
  EXPECT_EQ(ParentPath("/a/b/"), "/a");
  EXPECT_EQ(ParentPath("/a"), "/");
  EXPECT_EQ(ParentPath("a"), "");
  EXPECT_EQ(ParentPath("/"), "/");
  EXPECT_FALSE(ValidFileName(""));
  EXPECT_FALSE(ValidFileName("."));
  EXPECT_FALSE(ValidFileName(".."));
  EXPECT_FALSE(ValidFileName("a/b"));
  EXPECT_FALSE(ValidFileName(std::string("a\0b", 3)));
  EXPECT_TRUE(ValidFileName("..."));
  EXPECT_EQ(LexicalRepoRoot("/w/app/", ""), "/w/app");
  EXPECT_EQ(LexicalRepoRoot("/w/app/src", "/w/app"), "/w/app");
  EXPECT_EQ(LexicalRepoRoot("/Users/me/work/app/src", "/home/me/work/app"), "/Users/me/work/app");
  EXPECT_EQ(LexicalRepoRoot("/a/b", "/c/d"), "/a/b");
  // Equal counts: the position nearer the start wins.
  EXPECT_EQ(LexicalRepoRoot("/x/app/y/app/z", "/r/app"), "/x/app");
}

TEST(HostPaths, Addresses) {
  Client c;
  Client h = c.For("dev box");
  EXPECT_EQ(TranscriptSocketURL(c, "s 1", "claude", ""), "ws://127.0.0.1:24543/v1/transcripts?session=s+1&source=claude&subagents=1");
  EXPECT_EQ(TranscriptSocketURL(c, "s", "claude", "ag"), "ws://127.0.0.1:24543/v1/transcripts?session=s&source=claude&agent=ag");
  EXPECT_EQ(TranscriptSocketURL(c, "s", "codex", ""), "ws://127.0.0.1:24543/v1/transcripts?session=s&source=codex");
  EXPECT_EQ(TranscriptV2SocketURL(h, "s", "codex", "a&b"), "ws://127.0.0.1:24543/hosts/dev%20box/v2/transcripts?session=s&source=codex&agent=a%26b");
  EXPECT_EQ(TranscriptBlobURL(c, "claude", "s", {3, 1}, ""), "http://127.0.0.1:24543/v1/transcripts/blob?session=s&line=3&block=1&source=claude");
  EXPECT_EQ(TranscriptFileURL(c, "/a b"), "http://127.0.0.1:24543/v1/transcripts/file?path=%2Fa+b");
  EXPECT_EQ(FilesDownloadURL(h, "/x"), "http://127.0.0.1:24543/hosts/dev%20box/v1/files/download?path=%2Fx");
  EXPECT_EQ(EventsSocketURL(h), "ws://127.0.0.1:24543/hosts/dev%20box/events");
}

TEST(HostFiles, Requests) {
  testkit::daemon::Daemon d;
  Client c;
  c.Addr = d.addr();
  auto bg = base::Context::Background();
  ASSERT_TRUE(DeleteHostFiles(c, bg, {}).ok());
  EXPECT_EQ(d.Requests("/v1/files/delete").back().body, R"({"paths":[]})");
  d.Script("/v1/files/rename", DReply::Error(403, "denied"));
  base::Error e = RenameHostFile(c, bg, "/a", "/b");
  ASSERT_NE(base::As<ActionError>(e), nullptr);
  EXPECT_EQ(base::As<ActionError>(e)->Key, "errors.filesFailedStatus");
  EXPECT_EQ(e.Message(), "denied");
  d.Script("/v1/files/list", DReply::Json(200, R"({"path":"/srv/app/src","git":{"root":"/srv/app"}})"));
  EXPECT_EQ(FilesRoot(c, bg, "/home/me/app/src"), "/home/me/app");
  d.Script("/v1/files/list", DReply::Text(200, "{"));
  EXPECT_EQ(FilesRoot(c, bg, "/x"), std::nullopt);
  std::string src = "data";
  bool done = false;
  ASSERT_TRUE(UploadHostFile(c, bg, "/d", "n.txt", "", [&](char* b, size_t) -> base::Result<size_t> {
                if (done) return size_t{0};
                done = true;
                memcpy(b, src.data(), src.size());
                return src.size();
              }, 4).ok());
  auto r = d.Requests("/v1/files/upload").back();
  EXPECT_EQ(r.target, "/v1/files/upload?conflict=rename&dir=%2Fd&name=n.txt");
  EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(r.body, "data");
}

}  // namespace
}  // namespace nadro::gateway
