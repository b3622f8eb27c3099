/*
 * Runs Client against Daemon servers whose replies are scripted per path, so that cut, reset,
 * dropped and held replies come when a test wants them. A test scripts its paths first, sends
 * requests with Get or Do, and then checks both ends: the response or error the client returns,
 * and the requests the daemon recorded. ReadBody drains a body for the tests that look at its text
 * or at the error that ends it.
 */
#include "ruvo/netproxy/http.h"

#include <gtest/gtest.h>

#include "testing/daemon/daemon.h"

namespace ruvo::netproxy {
namespace {

using testkit::daemon::Daemon;
using testkit::daemon::Reply;

// Reads until Read gives 0. On an error the bytes gathered so far are dropped and only the error
// is returned. With 7 bytes per read, the 21 characters of "streamed to the close" take at least
// three rounds.
base::Result<std::string> ReadBody(Body& b) {
  std::string out;
  char buf[7];  // small reads cross chunk boundaries
  for (;;) {
    auto n = b.Read(buf, sizeof buf);
    if (!n) return n.error();
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

TEST(Client, RepliesBodiesAndFailures) {
  Daemon d;
  // Both broken replies carry more text than they deliver, so Get itself succeeds and the failure
  // appears only while the body is read.
  Reply cut = Reply::Text(200, std::string(5000, 'c'));
  cut.cut_after = 1000;
  Reply reset = Reply::Text(200, std::string(5000, 'r'));
  reset.cut_after = 100;
  reset.reset = true;
  Reply chunked = Reply::Text(200, "streamed to the close");
  chunked.close_delimited = true;
  d.Script("/ok", Reply::Text(200, "hello"));
  d.Script("/missing", Reply::Text(404, "nope"));
  d.Script("/cut", cut);
  d.Script("/reset", reset);
  d.Script("/close", chunked);
  d.Script("/drop", Reply::Drop());
  Client c;
  const std::string base = "http://" + d.addr();
  {
    auto r = c.Get(base::Context::Background(), base + "/ok", {{"User-Agent", "ruvo-updater"}, {"X-A", "1"}});
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->code, 200);
    EXPECT_EQ(r->content_length, 5);
    EXPECT_EQ(*ReadBody(*r->body), "hello");
    // at(0) throws when no request was recorded, so a lost request fails the test instead of
    // reading past the end.
    auto req = d.Requests("/ok").at(0);
    EXPECT_EQ(req.Header("User-Agent"), "ruvo-updater");
    EXPECT_EQ(req.Header("X-A"), "1");
    EXPECT_EQ(req.target, "/ok");
  }
  {
    auto r = c.Get(base::Context::Background(), base + "/missing");
    // An HTTP error code is not an Error here: Get succeeds and the caller has to look at code or
    // status.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, "404 Not Found");
  }
  {
    auto r = c.Get(base::Context::Background(), base + "/close");
    ASSERT_TRUE(r.ok());
    // Here the close is the regular end of the body, while in "/cut" an early end is an error.
    EXPECT_EQ(*ReadBody(*r->body), "streamed to the close");
  }
  {
    auto r = c.Get(base::Context::Background(), base + "/cut");
    ASSERT_TRUE(r.ok());
    auto body = ReadBody(*r->body);
    EXPECT_TRUE(base::Is(body.error(), ErrUnexpectedEOF)) << body.error().Message();
  }
  {
    auto r = c.Get(base::Context::Background(), base + "/reset");
    ASSERT_TRUE(r.ok());
    auto body = ReadBody(*r->body);
    ASSERT_FALSE(body.ok());
    EXPECT_NE(base::As<NetError>(body.error()), nullptr) << body.error().Message();
    EXPECT_EQ(body.error().Message(), "read: Connection reset by peer");
  }
  {
    auto r = c.Get(base::Context::Background(), base + "/drop");
    ASSERT_FALSE(r.ok());
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // cause after it open.
    EXPECT_EQ(r.error().Message().rfind("Get \"" + base + "/drop\": ", 0), 0u) << r.error().Message();
  }
}

TEST(Client, RedirectsAreCheckedAndCapped) {
  Daemon d;
  // Each "/rN" leads to the next, up to "/r11", which is scripted but must never be asked for. The
  // chain is longer than the limit, so it is the limit that ends it.
  for (int i = 0; i < 12; ++i) {
    Reply r = Reply::Text(302, "");
    r.headers = {{"Location", "/r" + std::to_string(i + 1)}};
    d.Script("/r" + std::to_string(i), r);
  }
  Reply to_final = Reply::Text(301, "");
  to_final.headers = {{"Location", "/final"}};
  d.Script("/one", to_final);
  d.Script("/final", Reply::Text(200, "end"));
  Reply away = Reply::Text(307, "");
  // Names under .invalid never resolve, so the refusal has to come from the check and not from a
  // connection.
  away.headers = {{"Location", "http://example.invalid/x"}};
  d.Script("/away", away);
  Client c;
  const std::string base = "http://" + d.addr();
  auto r = c.Get(base::Context::Background(), base + "/one");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*ReadBody(*r->body), "end");
  EXPECT_EQ(r->url, base + "/final");

  auto many = c.Get(base::Context::Background(), base + "/r0");
  ASSERT_FALSE(many.ok());
  // The error names the URL that was not fetched any more, not the "/r0" that was asked for: "/r0"
  // to "/r10" are eleven requests, joined by ten redirects.
  EXPECT_EQ(many.error().Message(), "Get \"" + base + "/r11\": stopped after 10 redirects");
  EXPECT_EQ(d.Requests("/r10").size(), 1u);  // ten redirects followed
  EXPECT_EQ(d.Requests("/r11").size(), 0u);

  std::vector<std::string> seen;
  auto checked = c.Get(base::Context::Background(), base + "/away", {},
                       [&](const base::url::URL& next, int n) -> base::Error {
                         // The check sees the target as a full URL, and the count is already 1 at
                         // the first redirect.
                         seen.push_back(next.String() + " " + std::to_string(n));
                         return base::Error::New("refused");
                       });
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().Message(), "Get \"http://example.invalid/x\": refused");
  EXPECT_EQ(seen, std::vector<std::string>{"http://example.invalid/x 1"});
}

TEST(Client, PostsBodiesAndKeepsCredentialsOnTheirHost) {
  Daemon d, other;
  auto redirect = [](int code, std::string to) {
    Reply r = Reply::Text(code, "");
    r.headers = {{"Location", std::move(to)}};
    return r;
  };
  const std::string base = "http://" + d.addr(), away = "http://" + other.addr();
  d.Script("/see-other", redirect(303, "/end"));
  d.Script("/temporary", redirect(307, "/end"));
  d.Script("/elsewhere", redirect(308, away + "/end"));
  // Two hops: the 302 turns the POST into a GET without body and leaves the first host, then the
  // 307 from "/home" repeats that GET back on the first host.
  d.Script("/back", redirect(302, away + "/home"));
  other.Script("/home", redirect(307, base + "/end"));
  d.Script("/end", Reply::Text(200, "ok"));
  other.Script("/end", Reply::Text(200, "ok"));
  Client c;
  const Headers headers = {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}};
  struct Case {
    std::string path;
    std::string method, body;  // of the request that arrives at /end
    bool auth;
    Daemon* at;
  };
  for (const Case& k : std::vector<Case>{
           {"/end", "POST", "{}", true, &d},
           {"/see-other", "GET", "", true, &d},
           {"/temporary", "POST", "{}", true, &d},
           {"/elsewhere", "POST", "{}", false, &other},
           // Once dropped, a credential stays dropped, also back on its host.
           {"/back", "GET", "", false, &d},
       }) {
    // Several cases end at the same "/end", so requests left from an earlier one would break the
    // count of 1 below.
    d.ClearRequests();
    other.ClearRequests();
    auto r = c.Do(base::Context::Background(), Request{"POST", base + k.path, headers, "{}"});
    ASSERT_TRUE(r.ok()) << k.path << ": " << r.error().Message();
    auto got = k.at->Requests("/end");
    ASSERT_EQ(got.size(), 1u) << k.path;
    EXPECT_EQ(got[0].method, k.method) << k.path;
    EXPECT_EQ(got[0].body, k.body) << k.path;
    EXPECT_EQ(got[0].HasHeader("Authorization"), k.auth) << k.path;
  }
  auto refused = c.Do(base::Context::Background(), Request{"POST", "http://127.0.0.1:1/x", {}, ""});
  ASSERT_FALSE(refused.ok());
  // The error writes the method as "Post", though the request gave "POST".
  EXPECT_EQ(refused.error().Message().rfind("Post \"http://127.0.0.1:1/x\": ", 0), 0u) << refused.error().Message();
}

TEST(Client, ContextEndsAHeldRequest) {
  Daemon d;
  // The handler below takes its own copy of cancel through an init capture, which also works where
  // a lambda cannot capture a structured binding by name.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The server cancels once the request is in, then holds its reply.
  d.Handle("/hold", [cancel = cancel](const testkit::daemon::Request&) {
    cancel();
    return Reply::Hold();
  });
  Client c;
  auto r = c.Get(ctx, "http://" + d.addr() + "/hold");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), base::Canceled)) << r.error().Message();
  // Released only after the checks, so that Get had to return because of the context and not
  // because a reply came.
  d.Release();
}

TEST(Client, RefusesOtherSchemes) {
  Client c;
  auto r = c.Get(base::Context::Background(), "ftp://h/x");
  EXPECT_EQ(r.error().Message(), R"(Get "ftp://h/x": unsupported protocol scheme "ftp")");
}

}  // namespace
}  // namespace ruvo::netproxy
