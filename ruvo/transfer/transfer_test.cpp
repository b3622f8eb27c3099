/*
 * Pins down the payload contract through the public constructors and reads alone. Most cases build
 * a payload from representations, read it back as text and compare exact bytes, so separators and
 * error messages are part of what is fixed. Providers count their own calls through captured
 * locals, which shows when bytes are made anew and when a stored result is reused. Misuse of a
 * constructor is expected as an exception, while failures at read time come back as results.
 */
#include "ruvo/transfer/transfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ruvo::transfer {
namespace {

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Data, TextItemsJoinWithLineFeedsImagesTakeTheFirst) {
  Data d = NewData({
      NewItem({MakeBytes("text/plain", "first"), MakeBytes("image/png", "img1")}),
      NewItem({MakeBytes("text/plain", "second"), MakeBytes("image/png", "img2")}),
  });
  // The line feed stands only between the two texts, with none at the end. Images cannot be
  // joined, so the second item's PNG is left out.
  EXPECT_EQ(str(*d.Read("text/plain")), "first\nsecond");
  EXPECT_EQ(str(*d.Read("image/png")), "img1");
  auto missing = d.Read("text/html");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::Is(missing.error(), ErrUnavailable()));
}

TEST(Data, FormatsAndPreferred) {
  Data d = NewData({NewItem({MakeBytes("A", "a"), MakeBytes("B", "b")}),
                    NewItem({MakeBytes("B", "b"), MakeBytes("C", "c")})});
  // B is offered by both items but listed once, at the place where the first item offers it.
  EXPECT_EQ(d.Formats(), (std::vector<Format>{"A", "B", "C"}));
  Data text = TextData("x");
  EXPECT_EQ(text.Preferred({"image/png", "text/plain"}), "text/plain");
  EXPECT_EQ(text.Preferred({"image/png"}), std::nullopt);
  Offer o{{"text/html", "text/plain"}, OpCopy, OpCopy};
  // The caller's order decides, not the offer's: text/html comes first in the offer, yet
  // text/plain wins because it is asked for earlier.
  EXPECT_EQ(o.Preferred({"image/png", "text/plain", "text/html"}), "text/plain");
}

TEST(Data, FileDataRoundTripsThroughFiles) {
  auto d = FileData({"/tmp/a b", "/tmp/c"});
  ASSERT_TRUE(d.ok());
  // Each path is an item of its own; Read joins them with CRLF and the space is percent-encoded.
  EXPECT_EQ(str(*d->Read(FileList)), "file:///tmp/a%20b\r\nfile:///tmp/c");
  EXPECT_EQ(str(*d->Read("text/uri-list")), "file:///tmp/a%20b\r\nfile:///tmp/c");
  EXPECT_EQ(*d->Files(), (std::vector<std::string>{"/tmp/a b", "/tmp/c"}));
  // No paths is a success with an empty payload, not an error.
  EXPECT_TRUE(FileData({})->empty());

  // One relative path fails the whole call, even though "/ok" before it is valid.
  auto rel = FileData({"/ok", "rel/x"});
  ASSERT_FALSE(rel.ok());
  EXPECT_EQ(rel.error().Message(), "transfer: file path must be absolute: \"rel/x\"");
  // The explicit length 4 keeps the NUL inside the string; without it the path would end at "/a"
  // and be valid.
  EXPECT_FALSE(FileData({std::string("/a\0b", 4)}).ok());
}

TEST(Data, FilesFromAURIList) {
  Data d = NewData({NewItem({MakeBytes("text/uri-list",
                                       "# comment\r\nhttps://example.test/x\r\n"
                                       "file://localhost/tmp/a\r\nfile://otherhost/tmp/b\r\n"
                                       "file:///C:/win\r\n  \r\n")})});
  EXPECT_EQ(*d.URLs(), (std::vector<std::string>{"https://example.test/x", "file://localhost/tmp/a",
                                                 "file://otherhost/tmp/b", "file:///C:/win"}));
  // Of the four URLs only the localhost one names a local path: https, another host and the
  // drive-letter path are dropped.
  EXPECT_EQ(*d.Files(), (std::vector<std::string>{"/tmp/a"}));
  // Neither format: unavailable.
  EXPECT_TRUE(base::Is(TextData("x").Files().error(), ErrUnavailable()));
}

TEST(Lazy, ProviderRunsOnceAndKeepsItsError) {
  int calls = 0;
  base::Error boom = base::Error::New("boom");
  Data d = NewData({NewItem({Lazy("text/plain", [&]() -> base::Result<Bytes> {
    ++calls;
    return boom;
  })})});
  // A failure is stored like a value, so the second and third reads return it without running the
  // provider again.
  for (int i = 0; i < 3; i++) EXPECT_EQ(d.Read("text/plain").error(), boom);
  EXPECT_EQ(calls, 1);
}

TEST(Lazy, ConcurrentReadersShareOneCall) {
  std::atomic<int> calls{0};
  Data d = NewData({NewItem({Lazy("text/plain", [&]() -> base::Result<Bytes> {
    ++calls;
    return bytes("v");
  })})});
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; i++)
    ts.emplace_back([&] { EXPECT_EQ(str(*d.Read("text/plain")), "v"); });
  // Joining first makes the count final and keeps d and calls alive while the threads use them.
  for (auto& t : ts) t.join();
  EXPECT_EQ(calls.load(), 1);
}

TEST(Lazy, AThrowingProviderIsReportedAsPanicked) {
  Data d = NewData({NewItem({Lazy("text/plain", []() -> base::Result<Bytes> {
    throw std::runtime_error("bad state");
  })})});
  auto r = d.Read("text/plain");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrProviderPanicked()));
  EXPECT_EQ(r.error().Message(), "transfer: provider panicked: bad state");
}

TEST(Data, SnapshotRunsLazyProvidersAgainAndCopiesBytes) {
  int calls = 0;
  Data d = NewData({NewItem({Lazy("text/plain", [&]() -> base::Result<Bytes> {
                               ++calls;
                               return bytes("n" + std::to_string(calls));
                             }),
                             MakeBytes("text/html", "<b>")})});
  EXPECT_EQ(str(*d.Read("text/plain")), "n1");
  // The first read already stored "n1" in d, but the snapshot starts unread, so its own read
  // raises calls to 2.
  Data s = d.Snapshot();
  EXPECT_EQ(str(*s.Read("text/plain")), "n2");
  EXPECT_EQ(str(*d.Read("text/plain")), "n1");
  EXPECT_EQ(str(*s.Read("text/html")), "<b>");
  EXPECT_EQ(calls, 2);
}

TEST(Data, MaterializeKeepsRequestedFormatsAsPlainBytes) {
  int calls = 0;
  Data d = NewData({NewItem({MakeBytes("A", "a")}),
                    NewItem({Lazy("B", [&]() -> base::Result<Bytes> {
                               ++calls;
                               return bytes("b");
                             }),
                             MakeBytes("C", "c")})});
  auto m = d.Materialize({"B"});
  ASSERT_TRUE(m.ok());
  // The first item offers only A and drops out entirely; the second keeps B and loses C.
  ASSERT_EQ(m->Items().size(), 1u);
  EXPECT_EQ(m->Formats(), (std::vector<Format>{"B"}));
  EXPECT_EQ(str(*m->Read("B")), "b");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(base::Is(d.Materialize({"Z"}).error(), ErrUnavailable()));

  base::Error boom = base::Error::New("boom");
  Data bad = NewData({NewItem({Lazy("B", [&]() -> base::Result<Bytes> { return boom; })})});
  EXPECT_EQ(bad.Materialize({"B"}).error(), boom);
}

TEST(Promise, ReadsAsItsNameAndCarriesTheWriter) {
  std::string wrote;
  Item it = NewItem({FolderPromise("dir", [&](const std::string& dest) {
    wrote = dest;
    return base::Error();
  })});
  EXPECT_EQ(str(*it.Read(FilePromise)), "dir");
  EXPECT_TRUE(it.PromisesFolder());
  auto p = it.Promise();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "dir");
  // A default Error converts to false and means success.
  EXPECT_FALSE(p->writer("/tmp/x"));
  EXPECT_EQ(wrote, "/tmp/x");
  EXPECT_FALSE(NewItem({MakeBytes("A", "a")}).Promise());
  // The snapshot carries the writer and the folder flag over.
  Data s = NewData({it}).Snapshot();
  EXPECT_TRUE(s.Items()[0].PromisesFolder());
}

TEST(Construction, MisuseStops) {
  auto w = [](const std::string&) { return base::Error(); };
  auto expect = [](auto fn, const char* msg) {
    try {
      fn();
      ADD_FAILURE() << "no misuse for " << msg;
    } catch (const Misuse& m) {
      EXPECT_STREQ(m.what(), msg);
    }
  };
  expect([] { MakeBytes("", "x"); }, "transfer: invalid format");
  expect([] { MakeBytes("text/plain\n", "x"); }, "transfer: invalid format");
  expect([] { Lazy("text/plain", nullptr); }, "transfer: nil provider");
  for (const char* n : {"", ".", "..", "a/b"})
    expect([&] { Promise(n, w); }, "transfer: invalid promised file name");
  // Length 3 keeps the embedded NUL; cut at it, the name would be the valid "a".
  expect([&] { Promise(std::string("a\0b", 3), w); }, "transfer: invalid promised file name");
  expect([] { Promise("a", nullptr); }, "transfer: nil promise writer");
  expect([] { NewItem({MakeBytes("A", "1"), MakeBytes("A", "2")}); },
         "transfer: invalid or duplicate representation");
  expect([] { NewItem({Representation()}); }, "transfer: invalid or duplicate representation");
}

TEST(Operation, Allowed) {
  EXPECT_EQ(Allowed(0), OpCopy);
  // 7 is 1 + 2 + 4, and clearing the 4 leaves copy and move.
  EXPECT_EQ(Allowed(7), OpCopy | OpMove);
  EXPECT_EQ(Allowed(OpMove | 8), OpMove);
}

}  // namespace
}  // namespace ruvo::transfer
