#include "ruvo/internal/download/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/os/exec.h"
#include "base/os/file.h"
#include "testing/daemon/daemon.h"
#include "testing/temp_dir.h"

namespace ruvo::download {
namespace {

namespace fs = std::filesystem;
using testkit::daemon::Daemon;
using testkit::daemon::Reply;

const std::string kBody = "the library's bytes";
// sha256 of kBody
std::string Sum(const std::string& s, const testkit::TempDir& t) {
  t.WriteFile("sum.tmp", s);
  return *FileSHA256(t.Path("sum.tmp").string());
}

// Runs Get on a thread while the test moves the fake clock from timer to
// timer, recording each wait.
struct Outcome {
  base::Error err;
  std::vector<std::chrono::nanoseconds> waits;
};

Outcome GetWithFakeClock(const base::Context& ctx, const std::string& url, const std::string& sha,
                     const std::string& dest, std::function<bool(int)> at_wait = nullptr) {
  base::FakeClock clock;
  Options o;
  o.clock = &clock;
  Outcome run;
  std::atomic<bool> done{false};
  std::thread t([&] {
    run.err = Get(ctx, url, sha, o, dest);
    done = true;
  });
  while (!done) {
    if (!clock.WaitForTimers(1, std::chrono::milliseconds(20))) continue;
    // at_wait may end the context instead of letting time pass.
    if (at_wait && !at_wait(static_cast<int>(run.waits.size()))) {
      t.join();
      return run;
    }
    auto before = clock.Now();
    if (clock.AdvanceToNext()) run.waits.push_back(clock.Now() - before);
  }
  t.join();
  return run;
}

using std::chrono::seconds;
using Waits = std::vector<std::chrono::nanoseconds>;

TEST(Get, RetriesTransientFailures) {
  testkit::TempDir t;
  const std::string sha = Sum(kBody, t);
  Reply reset = Reply::Text(200, kBody);
  reset.cut_after = 4;
  reset.reset = true;
  Reply cut = Reply::Text(200, kBody);
  cut.cut_after = 4;
  struct Case {
    const char* what;
    std::vector<Reply> replies;
    std::string error;  // "" for success; "{url}" stands for the URL
    Waits waits;
  } cases[] = {
      {"503, 429, 408 then 200",
       {Reply::Text(503, ""), Reply::Text(429, ""), Reply::Text(408, ""), Reply::Text(200, kBody)},
       "",
       {seconds(1), seconds(2), seconds(4)}},
      {"404 at once", {Reply::Text(404, "")}, "GET {url}: 404 Not Found", {}},
      {"500 four times",
       {Reply::Text(500, "")},
       "GET {url}: 500 Internal Server Error",
       {seconds(1), seconds(2), seconds(4)}},
      {"reset in the body, then 200", {reset, Reply::Text(200, kBody)}, "", {seconds(1)}},
      {"cut body, then 200", {cut, Reply::Text(200, kBody)}, "", {seconds(1)}},
      {"wrong digest is final", {Reply::Text(200, "other")}, "{url} has the SHA-256 " + Sum("other", t) + ", not " + sha, {}},
  };
  for (auto& c : cases) {
    Daemon d;
    d.ScriptSequence("/lib.so", c.replies);
    const std::string url = "http://" + d.addr() + "/lib.so";
    Outcome r = GetWithFakeClock(base::Context::Background(), url, sha, t.Path("out").string());
    std::string want = c.error;
    if (auto p = want.find("{url}"); p != std::string::npos) want.replace(p, 5, url);
    EXPECT_EQ(r.err ? r.err.Message() : "", want) << c.what;
    EXPECT_EQ(r.waits, c.waits) << c.what;
    if (want.empty()) { EXPECT_EQ(*t.ReadFile("out"), kBody) << c.what; }
  }
}

TEST(Get, ContextEndedInAWaitGivesTheAttemptsError) {
  testkit::TempDir t;
  Daemon d;
  d.Script("/x", Reply::Text(503, ""));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  const std::string url = "http://" + d.addr() + "/x";
  Outcome r = GetWithFakeClock(ctx, url, Sum(kBody, t), t.Path("out").string(),
                           [cancel = cancel](int n) {
                             if (n < 1) return true;
                             cancel();
                             return false;
                           });
  EXPECT_EQ(r.err.Message(), "GET " + url + ": 503 Service Unavailable");
  ASSERT_NE(base::As<StatusError>(r.err), nullptr);
  EXPECT_EQ(base::As<StatusError>(r.err)->Code, 503);
  EXPECT_EQ(d.Requests("/x").size(), 2u);
}

TEST(Transient, Table) {
  auto net = [](netproxy::NetError e) { return base::Error::WithPayload(e, "net"); };
  struct Case {
    const char* what;
    base::Error err;
    bool want;
  } cases[] = {
      {"500", base::Error::WithPayload(StatusError{"u", 500, "500"}, "s"), true},
      {"503", base::Error::WithPayload(StatusError{"u", 503, "503"}, "s"), true},
      {"408", base::Error::WithPayload(StatusError{"u", 408, "408"}, "s"), true},
      {"429", base::Error::WithPayload(StatusError{"u", 429, "429"}, "s"), true},
      {"404", base::Error::WithPayload(StatusError{"u", 404, "404"}, "s"), false},
      {"cancelled", base::Wrap(base::Canceled, "Get"), false},
      {"deadline in a body", base::Error::WithPayload(BodyError{}, "b", base::DeadlineExceeded), false},
      {"time-out", net({"dial", true, false}), false},
      {"no such host", net({"lookup", false, true}), false},
      {"reset", net({"read", false, false}), true},
      {"body error", base::Error::WithPayload(BodyError{}, "b", base::Error::New("x")), true},
      {"unexpected EOF", base::Wrap(netproxy::ErrUnexpectedEOF, "Get"), true},
      {"other", base::Error::New("other"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(Transient(c.err), c.want) << c.what;
}

std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(".download-", 0) == 0) out.push_back(e.path().string());
  return out;
}

TEST(Cached, KeepsAVerifiedCopy) {
  testkit::TempDir t;
  const std::string sha = Sum(kBody, t);
  const std::string dest = t.Path("cache/ruvo/natives/lib.so").string();
  {
    // Present and right: no network access at all (nothing listens here).
    t.WriteFile("cache/ruvo/natives/lib.so", kBody);
    EXPECT_FALSE(Cached(base::Context::Background(), "http://127.0.0.1:1/lib.so", sha, {}, dest));
  }
  Daemon d;
  d.Script("/lib.so", Reply::Text(200, kBody));
  const std::string url = "http://" + d.addr() + "/lib.so";
  {
    // Present and wrong: fetched afresh, with mode 0755.
    t.WriteFile("cache/ruvo/natives/lib.so", "stale");
    EXPECT_FALSE(Cached(base::Context::Background(), url, sha, {}, dest));
    EXPECT_EQ(*t.ReadFile("cache/ruvo/natives/lib.so"), kBody);
    EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    EXPECT_EQ(d.Requests("/lib.so").size(), 1u);
  }
  {
    // A fetch that fails verification leaves the old file and no temporary.
    t.WriteFile("cache/ruvo/natives/lib.so", "stale");
    d.Script("/lib.so", Reply::Text(200, "tampered"));
    base::Error e = Cached(base::Context::Background(), url, sha, {}, dest);
    EXPECT_NE(e.Message().find("has the SHA-256"), std::string::npos) << e.Message();
    EXPECT_EQ(*t.ReadFile("cache/ruvo/natives/lib.so"), "stale");
  }
  EXPECT_TRUE(Leftovers(t.Path("cache/ruvo/natives")).empty());
  EXPECT_TRUE(fs::exists(t.Path("cache/ruvo/natives/.lock")));
}

// The child side of the two-process test: fetch through Cached, and tell the
// server when it has to wait for the lock.
TEST(CachedChild, Fetch) {
  const char* url = std::getenv("DOWNLOAD_CHILD_URL");
  if (!url) GTEST_SKIP() << "run by Cached.TwoProcessesFetchOnce";
  const std::string waiting = std::getenv("DOWNLOAD_CHILD_WAITING");
  SetWaitHook([&](const std::string&) {
    netproxy::Client c;
    auto r = c.Get(base::Context::Background(), waiting);
    ASSERT_TRUE(r.ok());
  });
  base::Error e = Cached(base::Context::Background(), url, std::getenv("DOWNLOAD_CHILD_SHA"), {},
                         std::getenv("DOWNLOAD_CHILD_DEST"));
  EXPECT_FALSE(e) << e.Message();
}

TEST(Cached, TwoProcessesFetchOnce) {
  testkit::TempDir t;
  const std::string sha = Sum(kBody, t);
  Daemon d;
  std::mutex mu;
  std::condition_variable cv;
  bool first_in = false, second_waiting = false;
  d.Handle("/lib.so", [&](const testkit::daemon::Request&) {
    // The first fetch is held until the second process waits for the lock.
    std::unique_lock lk(mu);
    first_in = true;
    cv.notify_all();
    cv.wait(lk, [&] { return second_waiting; });
    return Reply::Text(200, kBody);
  });
  d.Handle("/waiting", [&](const testkit::daemon::Request&) {
    std::lock_guard lk(mu);
    second_waiting = true;
    cv.notify_all();
    return Reply::Text(200, "");
  });
  auto child = [&] {
    auto c = std::make_unique<base::os::Cmd>("/proc/self/exe",
                                             std::vector<std::string>{"--gtest_filter=CachedChild.Fetch"});
    c->path = fs::read_symlink("/proc/self/exe").string();
    c->AddEnv("DOWNLOAD_CHILD_URL=http://" + d.addr() + "/lib.so");
    c->AddEnv("DOWNLOAD_CHILD_WAITING=http://" + d.addr() + "/waiting");
    c->AddEnv("DOWNLOAD_CHILD_SHA=" + sha);
    c->AddEnv("DOWNLOAD_CHILD_DEST=" + t.Path("natives/lib.so").string());
    return c;
  };
  auto a = child();
  ASSERT_FALSE(a->Start());
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return first_in; }));
  }
  auto b = child();
  ASSERT_FALSE(b->Start());
  EXPECT_FALSE(a->Wait());
  EXPECT_FALSE(b->Wait());
  EXPECT_EQ(d.Requests("/lib.so").size(), 1u);
  EXPECT_EQ(d.Requests("/waiting").size(), 1u);
  EXPECT_EQ(*t.ReadFile("natives/lib.so"), kBody);
}

}  // namespace
}  // namespace ruvo::download
