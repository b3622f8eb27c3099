/*
 * Checks how a transfer item turns into pasteboard types, data and operation masks for a macOS
 * drag, and how file promises live from creation until they are dropped. The first three tests
 * call the conversion functions directly, while the fixture-based ones build native promise
 * objects and send them the messages AppKit would send. A promise's writer runs on another thread
 * and its completion is posted to a queue, so a test has to drain that queue before it can read
 * the outcome of a write. A refused request is answered inside the call and needs no drain.
 */
#include "ruvo/internal/darwin/surface_drag.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <stdexcept>

#include "base/clock.h"
#include "compat/appkit/appkit.h"
#include "ruvo/internal/darwin/mactypes.h"

namespace ruvo::darwin {
namespace {

// Folds data and failure into one string so that a single table column can expect either: a
// provider failing with "no html" compares as "error: no html".
std::string text(const base::Result<Bytes>& b) { return b.ok() ? std::string(b->begin(), b->end()) : "error: " + b.error().Message(); }

const std::string kSessionType = "dev.ruvo.mime.6170706c69636174696f6e2f782d7275766f2d647261672d73657373696f6e";

TEST(DragItems, TypesFollowTheFormatsWithTheSessionLast) {
  load();
  // The URI list yields two types, its own and public.url, and the promise yields none, so these
  // four formats give five types once the session is added.
  auto item = transfer::NewItem({transfer::MakeBytes("text/plain", "a"), transfer::MakeBytes("text/uri-list", "u"),
                                 transfer::Promise("f.txt", [](const std::string&) { return base::Error{}; }),
                                 transfer::MakeBytes("application/pdf", "p")});
  EXPECT_EQ(itemTypes(item), (std::vector<std::string>{"public.utf8-plain-text", "dev.ruvo.uri-list", "public.url",
                                                        macType("application/pdf"), kSessionType}));
}

TEST(DragItems, DataForEachType) {
  load();
  int runs = 0;
  // The first URI has spaces around it and a CRLF ending. The public.url case must give it alone
  // and trimmed, while dev.ruvo.uri-list must give the bytes unchanged.
  auto item = transfer::NewItem({
      transfer::MakeBytes("text/uri-list", "  https://a.example/one \r\nhttps://b.example/\nhttps://c.example/\n"),
      transfer::MakeBytes(transfer::FileList, "file:///tmp/a\nfile:///tmp/b\n"),
      transfer::Lazy("text/plain",
                     [&]() -> base::Result<Bytes> {
                       // Two cases below, public.utf8-plain-text and NSStringPboardType, reach
                       // this provider, so a count of 1 shows that the second read reused the
                       // first result.
                       runs++;
                       return Bytes{'t'};
                     }),
      transfer::Lazy("text/html", []() -> base::Result<Bytes> { return base::Errorf("no html"); }),
  });
  macDataSource src;
  src.r.Session = "S3SS10N";
  struct Case {
    std::string type, want;
  } cases[] = {
      {"public.url", "https://a.example/one"},
      {"dev.ruvo.uri-list", "  https://a.example/one \r\nhttps://b.example/\nhttps://c.example/\n"},
      {"public.file-url", "file:///tmp/a"},
      {"public.utf8-plain-text", "t"},
      {"NSStringPboardType", "t"},
      {kSessionType, "S3SS10N"},
      {"public.html", "error: no html"},
      {"public.png", "error: transfer: representation unavailable"},
  };
  // A provider's own error comes through with its text (public.html), while a type that no format
  // backs gets the general unavailable error (public.png).
  for (const Case& c : cases) EXPECT_EQ(text(itemData(&src, item, c.type)), c.want) << c.type;
  EXPECT_EQ(runs, 1) << "a lazy provider runs once";
}

TEST(DragItems, OperationsBothWays) {
  struct Case {
    transfer::Operation ours;
    uint64_t mac;
  } cases[] = {{0, 0}, {transfer::OpCopy, 1}, {transfer::OpMove, 16}, {transfer::OpCopy | transfer::OpMove, 17}};
  // Each pair is checked in both directions: copy and move together become 1 | 16 = 17, and 17
  // becomes both again.
  for (const Case& c : cases) {
    EXPECT_EQ(dragOperationToMac(c.ours), c.mac);
    EXPECT_EQ(dragOperationFromMac(c.mac), c.ours);
  }
  // Link, generic, private and delete are dropped.
  EXPECT_EQ(dragOperationFromMac(2 | 4 | 8 | 32), 0);
  // An unsupported bit does not void the mask: of 2 | 16 | 32 only 16 survives, which is a move.
  EXPECT_EQ(dragOperationFromMac(2 | 16 | 32), transfer::OpMove);
}

// File promises without a destination: the native object's methods are
// called as AppKit would, completions run when the test drains them.
class Promises : public ::testing::Test {
 protected:
  void SetUp() override {
    load();
    compat::appkit::Install();
    registerDragClasses();
    setPromiseClock(&clock);
    // Writer threads post here, hence the lock; the posted functions run later on the test's
    // thread, inside drain.
    promiseMain = [this](std::function<void()> fn) {
      std::lock_guard lock(mu);
      posted.push_back(std::move(fn));
    };
    src = std::make_shared<macDataSource>();
    src->r.Session = "S3SS10N";
  }
  void TearDown() override {
    // The condition is true at once, so this runs one batch of what is already queued and does not
    // wait for the limit.
    drain(std::chrono::milliseconds(2000), [] { return true; });
    for (auto& p : src->promises) p->drop();
    for (id o : held) release(o);
    // The clock is a member of the fixture, so the global pointer to it must be cleared before the
    // fixture is destroyed.
    setPromiseClock(nullptr);
  }
  // Runs posted completions until done() (or the time is up).
  template <typename F>
  bool drain(std::chrono::milliseconds limit, F done) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // The batch is swapped out under the lock and run without it. A completion that posts again
      // would otherwise lock mu twice on one thread; its post lands in the next round instead.
      std::deque<std::function<void()>> now;
      {
        std::lock_guard lock(mu);
        now.swap(posted);
      }
      for (auto& f : now) f();
      // Tested after the batch and before the deadline, so queued work runs at least once even
      // with a zero limit.
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // The item must contain a file or folder promise, since the name and writer come from it. The
  // extra reference is given back in TearDown.
  id promise(transfer::Item item) {
    auto info = item.Promise();
    // AppKit keeps the object past the promise: so does the test.
    id obj = retain(filePromise(src, item, info->name, info->writer, item.PromisesFolder()));
    held.push_back(obj);
    return obj;
  }
  // Asks the promise to write to path; the answer's text ("" for success)
  // once the completion ran.
  std::shared_ptr<std::optional<std::string>> write(id obj, const std::string& path) {
    // Shared with the block, because the completion may run after this function has returned. No
    // value means not answered yet; a failure reads like "disk full (dev.ruvo.transfer 1)".
    auto answer = std::make_shared<std::optional<std::string>>();
    withPool([&] {
      Block handler = newBlock<void, id>([answer](Block, id err) {
        *answer = err ? stringFromNS(sendID(err, "localizedDescription")) + " (" +
                            stringFromNS(sendID(err, "domain")) + " " + std::to_string(sendInt(err, "code")) + ")"
                      : "";
      });
      send(obj, "filePromiseProvider:writePromiseToURL:completionHandler:", obj, fileURL(path), handler);
      // The test gives up its reference right after the send, so the receiver must hold its own
      // until the completion runs.
      blockRelease(handler);
    });
    return answer;
  }
  base::FakeClock clock;
  std::mutex mu;
  std::deque<std::function<void()>> posted;
  std::shared_ptr<macDataSource> src;
  std::vector<id> held;
};

TEST_F(Promises, AnswersNameTypesAndOtherFormats) {
  auto item = transfer::NewItem({transfer::Promise("report.txt", [](const std::string&) { return base::Error{}; }),
                                 transfer::MakeBytes("text/plain", "the report")});
  id obj = promise(item);
  withPool([&] {
    EXPECT_EQ(stringFromNS(sendID(obj, "filePromiseProvider:fileNameForType:", obj, nsString("public.data"))),
              "report.txt");
    std::vector<std::string> types;
    for (id t : arrayItems(sendID(obj, "writableTypesForPasteboard:", nullptr))) types.push_back(stringFromNS(t));
    EXPECT_EQ(types, (std::vector<std::string>{"public.utf8-plain-text", kSessionType}));
    EXPECT_EQ(bytesFromNS(sendID(obj, "pasteboardPropertyListForType:", nsString("public.utf8-plain-text"))),
              (Bytes{'t', 'h', 'e', ' ', 'r', 'e', 'p', 'o', 'r', 't'}));
    EXPECT_EQ(bytesFromNS(sendID(obj, "pasteboardPropertyListForType:", nsString(kSessionType))),
              (Bytes{'S', '3', 'S', 'S', '1', '0', 'N'}));
  });
  auto folder = transfer::NewItem({transfer::FolderPromise("photos.d", [](const std::string&) { return base::Error{}; })});
  withPool([&] { EXPECT_EQ(stringFromNS(sendID(promise(folder), "fileType")), "public.folder"); });
  // None of these has a usable extension: no dot, nothing after the dot, or a dot only in the
  // directory part.
  for (const char* name : {"README", "name.", "dir.d/README"}) EXPECT_EQ(promiseFileType(name), "public.data") << name;
}

TEST_F(Promises, WritesOffTheMainThreadAlsoAfterTheDropEnded) {
  // Both are set on the writer's thread and read only after drain has seen the answer, which
  // arrives through the locked queue.
  std::thread::id writer;
  std::string wrotePath;
  auto item = transfer::NewItem({transfer::Promise("a.txt", [&](const std::string& path) {
    writer = std::this_thread::get_id();
    wrotePath = path;
    return base::Error{};
  })});
  id obj = promise(item);
  auto p = src->promises.back();
  p->ended(false);  // a successful drop: still answerable
  EXPECT_EQ(livePromises(), 1u);
  auto answer = write(obj, "/tmp/dest/a.txt");
  // The flag must still be set here, as no completion has been drained yet.
  EXPECT_TRUE(p->writing);
  ASSERT_TRUE(drain(std::chrono::milliseconds(3000), [&] { return answer->has_value(); }));
  EXPECT_EQ(**answer, "");
  EXPECT_EQ(wrotePath, "/tmp/dest/a.txt");
  EXPECT_NE(writer, std::this_thread::get_id());
  EXPECT_FALSE(p->writing);
  EXPECT_EQ(livePromises(), 0u) << "dropped once written after the drag";
  // Any later request finds the drag over.
  auto late = write(obj, "/tmp/dest/a.txt");
  ASSERT_TRUE(late->has_value());
  EXPECT_EQ(**late, "ruvo: the drag is over (dev.ruvo.transfer 1)");
}

TEST_F(Promises, FailuresReachTheDestination) {
  struct Case {
    const char* name;
    transfer::PromiseWriter write;
    std::string want;
  } cases[] = {
      {"error", [](const std::string&) { return base::Errorf("disk full"); }, "disk full (dev.ruvo.transfer 1)"},
      {"abort", [](const std::string&) -> base::Error { throw std::runtime_error("boom"); },
       "transfer: provider panicked: boom (dev.ruvo.transfer 1)"},
  };
  for (const Case& c : cases) {
    id obj = promise(transfer::NewItem({transfer::Promise("f", c.write)}));
    auto answer = write(obj, "/tmp/f");
    ASSERT_TRUE(drain(std::chrono::milliseconds(3000), [&] { return answer->has_value(); })) << c.name;
    EXPECT_EQ(**answer, c.want) << c.name;
  }
}

TEST_F(Promises, AFailedDragDropsItsPromisesAtOnce) {
  id obj = promise(transfer::NewItem({transfer::Promise("f", [](const std::string&) { return base::Error{}; })}));
  // With true the promise goes immediately, whereas false, for a successful drop, leaves it
  // answerable.
  src->promises.back()->ended(true);
  EXPECT_EQ(livePromises(), 0u);
  auto answer = write(obj, "/tmp/f");
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, "ruvo: the drag is over (dev.ruvo.transfer 1)");
}

TEST_F(Promises, UnwrittenPromisesGoWithTheNextOneAfterFiveMinutes) {
  auto writer = [](const std::string&) { return base::Error{}; };
  promise(transfer::NewItem({transfer::Promise("old", writer)}));
  auto old = src->promises.back();
  old->ended(false);
  // The age counts from ended(), and old promises are swept when a new one is created. At exactly
  // 300 seconds the old one stays.
  clock.Advance(std::chrono::seconds(300));
  promise(transfer::NewItem({transfer::Promise("new1", writer)}));
  EXPECT_EQ(livePromises(), 2u) << "300 seconds is not more than 300";
  clock.Advance(std::chrono::seconds(1));
  // A promise with a write running is kept.
  promise(transfer::NewItem({transfer::Promise("busy", writer)}));
  auto busy = src->promises.back();
  busy->ended(false);
  // Set by hand to imitate a running write, so busy outlives the next sweep although it will be
  // 301 seconds past its end.
  busy->writing = true;
  clock.Advance(std::chrono::seconds(301));
  promise(transfer::NewItem({transfer::Promise("new2", writer)}));
  EXPECT_EQ(livePromises(), 3u);  // new1 (never ended), busy, new2
  // The native object is still held by the fixture, so it can be asked after its promise was
  // swept, and it must refuse without trying the path.
  auto answer = write(old->obj, "/nonexistent/x");
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, "ruvo: the drag is over (dev.ruvo.transfer 1)");
  busy->writing = false;
}

}  // namespace
}  // namespace ruvo::darwin
