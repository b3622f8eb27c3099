/*
 * Checks the preview from its plain helpers up to a drawn window. The address, extension and
 * parser tests compare results with tables or searched text and need no window. The image cache
 * runs against a counting fetch function and a UI queue that the test pumps itself, so a finished
 * fetch shows up when the test lets it. The view tests build a Preview, whose constructor already
 * draws the file, then read what the frame left in its State; the last one joins resolver, cache
 * and view over HTTP with a local daemon.
 */
#include "internal/screens/mdpreview/mdpreview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "base/runner.h"
#include "base/thread_pool.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/markdown/selectable.h"
#include "internal/screens/mdpreview/mdpreview_test_fixture.h"
#include "testing/ui_queue.h"

namespace nadro::mdpreview {

// The window's runner of a test: what it brings back waits in ui.
struct uiRunner : base::Runner {
  explicit uiRunner(testkit::UiQueue& ui)
      : base::Runner(base::BackgroundPool(), [u = ui.Update()](std::function<void()> f) {
          // The queue takes whatever it is given, so this sender reports success each time.
          u(std::move(f));
          return true;
        }) {}
};
namespace {

// A colon makes a scheme only when no slash, question mark or hash comes before it: docs/a:b.md is
// kept as a relative path, while :nothing, with an empty scheme, is refused.
TEST(SafeURL, KeepsRelativeAndAllowedSchemes) {
  struct Case {
    const char* url;
    bool kept;
  } cases[] = {
      {"https://example.com/a", true}, {"HTTP://x", true},          {"MAILTO:a@b.c", true},
      {"irc://net/chan", true},        {"ircs://net", true},        {"xmpp:a@b", true},
      {"javascript:alert(1)", false},  {"file:///etc/passwd", false}, {"data:image/png;base64,AA", false},
      {"vscode://x", false},           {"docs/a:b.md", true},       {"./x:y", true},
      {"?q=a:b", true},                {"#frag:x", true},           {"readme.md", true},
      {"", true},                      {":nothing", false},
  };
  for (const auto& tc : cases) EXPECT_EQ(SafeURL(tc.url), tc.kept ? tc.url : "") << tc.url;
}

TEST(RelativeImagePath, ResolvesInsideTheWorkspaceOnly) {
  struct Case {
    const char* doc;
    const char* dest;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"docs/readme.md", "img/a.png?v=2", "docs/img/a.png"},
      {"docs/readme.md", "/assets/b.png", "assets/b.png"},
      {"docs/readme.md", "/assets//b.png#x", "assets/b.png"},
      {"docs/readme.md", "///assets/b.png", nullptr},
      {"docs/readme.md", "../top.png", "top.png"},
      {"docs/readme.md", "./a/../b.png", "docs/b.png"},
      {"docs/readme.md", "a%20b.png", "docs/a%20b.png"},
      {"readme.md", "pics/x:y.png", "pics/x:y.png"},
      {"docs/readme.md", "../../x.png", nullptr},
      {"docs/readme.md", "https://example.com/x.png", nullptr},
      {"docs/readme.md", "//host/y.png", nullptr},
      {"docs/readme.md", "#top", nullptr},
      {"docs/readme.md", "", nullptr},
      {"docs/readme.md", "c:x.png", nullptr},
      {"docs/readme.md", "/", nullptr},
      {"docs/readme.md", "..", nullptr},
      {"readme.md", ".", nullptr},
  };
  for (const auto& tc : cases) {
    auto [p, ok] = RelativeImagePath(tc.doc, tc.dest);
    EXPECT_EQ(ok, tc.want != nullptr) << tc.dest;
    // A refusal must also leave the path empty, so a caller that ignores the flag gets no
    // half-resolved name.
    EXPECT_EQ(p, tc.want ? tc.want : "") << tc.dest;
  }
}

// The flag tells an empty extension from none: "a/b." gives an empty string with true, Makefile an
// empty string with false. A leading dot counts, a dot in a folder name does not.
TEST(ExtOf, LastElementLowerCase) {
  struct Case {
    const char* path;
    const char* ext;
    bool found;
  } cases[] = {
      {"page.HTML", "html", true}, {".html", "html", true},     {"a/b.tar.gz", "gz", true},
      {"dir.d/file", "", false},   {"Makefile", "", false},     {"a/b.", "", true},
      {"x/.Htm", "htm", true},     {"", "", false},
  };
  for (const auto& tc : cases) EXPECT_EQ(extOf(tc.path), std::make_pair(std::string(tc.ext), tc.found)) << tc.path;
}

TEST(LoopbackURL, EverySpellingOfThisMachine) {
  struct Case {
    const char* url;
    bool loop;
  } cases[] = {
      {"http://127.0.0.1:8080/x", true}, {"http://localhost/x", true},   {"http://LOCALHOST./x", true},
      {"http://a.localhost/x", true},    {"http://127.1/x", true},       {"http://2130706433/x", true},
      {"http://0x7f.0.0.1/x", true},     {"http://0.0.0.0/x", true},     {"http://[::1]/x", true},
      {"http://[::]/x", true},           {"http://[::ffff:127.0.0.2]/", true},
      {"https://example.com/x", false},  {"http://10.0.0.1/x", false},   {"http://localhost.example.com", false},
      {"relative.png", false},
  };
  for (const auto& tc : cases) EXPECT_EQ(loopbackURL(tc.url), tc.loop) << tc.url;
}

// Flattens the document to the text of its units, one per line, so a test can search it without
// walking the tree.
std::string plain(const markdown::Doc& d) {
  std::string s;
  for (const auto& u : markdown::TextUnits(d, "md", false)) s += u.Text + "\n";
  return s;
}

TEST(Parse, CommentsGoEvenAcrossLinesAndInsideCode) {
  markdown::Doc d = Parse("before\n<!-- one\ntwo -->\nafter <!--x--> end\n\n```\ncode <!-- c --> kept\n```\n");
  std::string text = plain(d);
  EXPECT_EQ(text.find("one"), std::string::npos) << text;
  EXPECT_EQ(text.find("two"), std::string::npos) << text;
  // The spaces around the letter matter, since a bare c would be found in the word code.
  EXPECT_EQ(text.find(" c "), std::string::npos) << text;
  EXPECT_NE(text.find("before"), std::string::npos) << text;
  EXPECT_NE(text.find("after  end"), std::string::npos) << text;
  EXPECT_NE(text.find("code  kept"), std::string::npos) << text;
}

TEST(HTTPFetch, BodyOfA2xxElseTheStatusLine) {
  testkit::daemon::Daemon d;
  d.Script("/ok.png", testkit::daemon::Reply::Text(200, "bytes", "image/png"));
  d.Script("/gone.png", testkit::daemon::Reply::Text(404, "missing", "text/plain"));
  // The Location header is added by hand and is relative, so the client has to resolve it against
  // the daemon's address.
  testkit::daemon::Reply moved = testkit::daemon::Reply::Text(302, "", "text/plain");
  moved.headers.push_back({"Location", "/ok.png"});
  d.Script("/moved.png", moved);
  base::Context bg = base::Context::Background();
  const std::string base = "http://" + d.addr();
  auto ok = httpFetch(bg, base + "/ok.png");
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(*ok, "bytes");
  auto gone = httpFetch(bg, base + "/gone.png");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Message(), "404 Not Found");
  // A redirect within this machine is followed when the fetch began here.
  auto moved2 = httpFetch(bg, base + "/moved.png");
  ASSERT_TRUE(moved2.ok()) << moved2.error().Message();
  EXPECT_EQ(*moved2, "bytes");
  // This file exists on a usual Unix system, so the failure comes from the scheme and not from a
  // missing file.
  EXPECT_FALSE(httpFetch(bg, "file:///etc/passwd").ok());
}

// ---- the image cache ----

struct CountingFetch {
  // Shared between copies of the function, and atomic because the fetches count on worker threads
  // while the test reads.
  std::shared_ptr<std::atomic<int>> n = std::make_shared<std::atomic<int>>(0);
  std::string bytes;
  FetchFunc func() {
    // Copies both members instead of capturing this, so the function does not depend on the
    // struct's lifetime.
    return [n = n, bytes = bytes](const base::Context&, const std::string& url) -> base::Result<std::string> {
      ++*n;
      if (url.find("bad") != std::string::npos) return base::Error::New("404 Not Found");
      return bytes;
    };
  }
};

TEST(Images, OneFetchPerURLAndFailuresStay) {
  testkit::UiQueue ui;
  uiRunner tasks{ui};
  CountingFetch f{.bytes = fixture::PNG(3, 2)};
  images im;
  im.fetch = f.func();
  im.runner = &tasks;
  EXPECT_EQ(im.get("https://h/a.png"), std::make_pair(std::shared_ptr<ui::Bitmap>(), false));
  EXPECT_EQ(im.get("https://h/a.png").first, nullptr);  // still in flight
  im.get("https://h/bad.png");
  // The polling is part of the check: both addresses are asked for again on each round, so a
  // failed entry that was retried would push the count past 2.
  ASSERT_TRUE(ui.RunUntil([&] { return im.get("https://h/a.png").first && im.get("https://h/bad.png").second; }));
  EXPECT_EQ(im.get("https://h/a.png").first->Size(), std::make_pair(3, 2));
  EXPECT_FALSE(im.get("https://h/bad.png").first);
  ui.Drain();
  EXPECT_EQ(f.n->load(), 2);
  EXPECT_EQ(im.started(), 2);
}

// Without a runner nothing is fetched: the image fails at once.
TEST(Images, WithoutARunnerNothingIsFetched) {
  CountingFetch f{.bytes = fixture::PNG(1, 1)};
  images im;
  im.fetch = f.func();
  EXPECT_EQ(im.get("https://h/x.png"), std::make_pair(std::shared_ptr<ui::Bitmap>(), true));
  EXPECT_EQ(f.n->load(), 0);
  EXPECT_EQ(im.started(), 0);
}

// A cache that goes while its fetch runs ends the fetch and drops its
// result; what the fetch held goes with it.
TEST(Images, EndsWhileItsFetchRuns) {
  testkit::UiQueue ui;
  uiRunner tasks{ui};
  // Waiting for this makes sure the fetch is running when the cache goes, and not still queued.
  std::promise<void> entered;
  std::atomic<bool> ended{false};
  // Once the test drops its own reference, watch expires only when the last copy of the fetch
  // closure is gone.
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  {
    images im;
    im.fetch = [&entered, &ended, held](const base::Context& ctx, const std::string&) -> base::Result<std::string> {
      entered.set_value();
      // Blocks until the context ends, so the fetch can return only through the cancel that comes
      // with the cache's destruction.
      ctx.Wait();
      ended = true;
      return ctx.Err();
    };
    im.runner = &tasks;
    im.get("https://h/a.png");
    entered.get_future().wait();
    held.reset();
  }
  // Read at once, with no wait in between: the cache's destructor must have waited for the fetch,
  // not merely told it to stop.
  EXPECT_TRUE(ended.load());
  EXPECT_TRUE(watch.expired());
  tasks.Wait();
  EXPECT_EQ(ui.Pending(), 0u) << "a result was delivered after the cache went";
}

// ---- the view ----

struct Preview {
  kit::Win w;
  State st;
  std::string path, text;
  LinkOpener open;
  ImageResolver resolve;
  FetchFunc fetch;
  base::Runner* runner = nullptr;
  int htmlCalls = 0;
  explicit Preview(int width, std::string md, std::string file = "docs/readme.md")
      : w(width, 600), path(std::move(file)), text(std::move(md)) {
    // The closure reads the fields afresh on each frame, so a test can change text, resolve or
    // runner and draw again. It captures this, so a Preview must stay where it was built.
    w.show([this](ui::Context& c) {
      View(c, path, text, &st, open, resolve, fetch, runner, nullptr, [this](ui::Context& c, const std::string&) {
        ++htmlCalls;
        return ui::Box(c);
      });
    });
  }
};

// The column is the window's width capped at 832, less 20 on both sides: 2000 gives 832 - 40 =
// 792, and 500 gives 460.
TEST(View, ReadingColumnWidth) {
  struct Case {
    int width;
    float want;
  } cases[] = {{2000, 792}, {500, 460}, {832, 792}};
  for (const auto& tc : cases) {
    Preview p(tc.width, "# Title\n\nSome text.");
    EXPECT_EQ(p.st.width, tc.want) << tc.width;
  }
}

TEST(View, ParsesOnlyWhenTheTextChanges) {
  Preview p(600, "a <!-- x --> b");
  // Holding the first document keeps its address taken, so a newly parsed one cannot compare equal
  // to it by chance.
  auto first = p.st.doc;
  p.w.settle();
  p.w.t->Frame();
  EXPECT_EQ(p.st.doc, first);
  p.text = "a <!-- y --> b";
  p.w.t->Frame();
  EXPECT_NE(p.st.doc, first);  // only a comment changed, still parsed again
}

TEST(View, HTMLFilesGoToTheHTMLView) {
  for (const char* path : {"page.HTML", ".html", "x/y.htm"}) {
    Preview p(600, "<p>hi</p>", path);
    EXPECT_GT(p.htmlCalls, 0) << path;
    // No document means the text was not parsed as Markdown on its way to the HTML view.
    EXPECT_EQ(p.st.doc, nullptr) << path;
  }
}

TEST(SafeOpener, OnlySafeURLsReachTheOpener) {
  std::vector<std::string> opened;
  auto handle = safeOpener([&](const std::string& u) { opened.push_back(u); });
  for (const char* u : {"javascript:alert(1)", "file:///etc/passwd", "MAILTO:a@b.c", "docs/a.md", "https://x.org"})
    handle(u);
  EXPECT_EQ(opened, (std::vector<std::string>{"MAILTO:a@b.c", "docs/a.md", "https://x.org"}));
  safeOpener(nullptr)("https://x.org");  // no opener: nothing happens
}

// Images through the real HTTP path: relative ones reach the daemon's raw
// files once each; a document's own loopback address is never fetched.
TEST(View, ImagesFromTheDaemonOnceAndNoLoopbackAddress) {
  fixture::RawFolder raw;
  raw.write("docs/img/a.png", fixture::PNG(4, 4), 1700000000);
  auto q = std::make_shared<testkit::UiQueue>();  // outlives late results
  testkit::UiQueue& ui = *q;
  std::string direct = "http://" + raw.d.addr() + "/secret.png";
  Preview p(600, "![a](img/a.png)\n\n![b](img/a.png?v=1)\n\n![c](" + direct + ")\n\n![d](javascript:x)\n");
  p.resolve = [&](const std::string& dest) -> std::string {
    auto [path, ok] = RelativeImagePath(p.path, dest);
    if (ok) return raw.base() + "api/source/raw?path=" + path;
    // Lets the document's own loopback address through, so its refusal has to come from the
    // preview and not from this resolver.
    return SafeURL(dest) == dest && dest.starts_with("http") ? dest : "";
  };
  uiRunner tasks{ui};
  // The constructor has already drawn without resolver and runner; the frames below are the first
  // that can fetch.
  p.runner = &tasks;
  p.w.t->Frame();
  p.w.t->Frame();
  ASSERT_TRUE(ui.RunUntil([&] { return raw.count("GET") == 1 && ui.Pending() == 0 && p.st.images.started() == 1; }))
      << raw.count("GET") << " " << raw.count("HEAD") << " " << p.st.images.started() << " " << ui.Pending() << " " << raw.d.Requests().size();
  ui.Drain();
  p.w.t->Frame();
  EXPECT_EQ(raw.count("GET"), 1);
  EXPECT_TRUE(raw.d.Requests("/secret.png").empty());
  // Four images, one fetch: the first two resolve to the same address once ?v=1 is cut, and the
  // other two do not reach the cache's fetch.
  EXPECT_EQ(p.st.images.started(), 1);
}

}  // namespace
}  // namespace nadro::mdpreview
