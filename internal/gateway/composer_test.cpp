/*
 * Runs the composer functions against a scripted daemon, checking both the request that reaches it
 * and how each reply is turned into a result.
 */
#include "internal/gateway/composer.h"

#include <gtest/gtest.h>

#include "testing/daemon/daemon.h"

namespace nadro::gateway {
namespace {

using DReply = testkit::daemon::Reply;

TEST(Composer, SuggestionsAndOptions) {
  testkit::daemon::Daemon d;
  Client c;
  c.Addr = d.addr();
  auto bg = base::Context::Background();
  d.Script("/v1/composer/suggestions", DReply::Json(200, R"({"items":[{"kind":"command","name":"/init"}]})"));
  auto s = SessionSuggestions(c, bg, "claude", "s1", "commands", "", 0);
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s->size(), 1u);
  EXPECT_EQ((*s)[0].Name, "/init");
  // The limit of 0 went out as 20, the empty text produced no "query" parameter, and the keys are
  // in sorted order.
  EXPECT_EQ(d.Requests("/v1/composer/suggestions").back().target,
            "/v1/composer/suggestions?kind=commands&limit=20&session=s1&source=claude");
  d.Script("/v1/composer/suggestions", DReply::Error(404, "not found"));
  s = SessionSuggestions(c, bg, "claude", "s1", "files", "a b", 5);
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->empty());
  EXPECT_EQ(d.Requests("/v1/composer/suggestions").back().Query("query"), "a b");
  // Only 404 is turned into an empty list; another failing status has to stay an error.
  d.Script("/v1/composer/suggestions", DReply::Error(500, "x"));
  EXPECT_FALSE(SessionSuggestions(c, bg, "claude", "s1", "files", "", 5).ok());

  // Without "models" there are no options, even though the session is supported and names a model.
  d.Script("/v1/session/options", DReply::Json(200, R"({"supported":true,"current":{"model":"m1"}})"));
  auto o = SessionOptionsFor(c, bg, "claude", "s1");
  ASSERT_TRUE(o.ok());
  EXPECT_FALSE(o->has_value());
  // An empty "models" array is enough for a value, but an unsupported session has no current
  // choice.
  d.Script("/v1/session/options", DReply::Json(200, R"({"supported":false,"current":{"model":"m1"},"models":[]})"));
  o = SessionOptionsFor(c, bg, "claude", "s1");
  ASSERT_TRUE(o.ok() && o->has_value());
  EXPECT_FALSE(CurrentOf(*o).has_value());
  // The numeric effort is dropped without losing the model beside it.
  d.Script("/v1/session/options", DReply::Json(200, R"({"supported":true,"current":{"model":"m1","effort":3},"models":[]})"));
  o = SessionOptionsFor(c, bg, "claude", "s1");
  auto cur = CurrentOf(*o);
  ASSERT_TRUE(cur.has_value());
  EXPECT_EQ(cur->Model, "m1");
  EXPECT_EQ(cur->Effort, "");
  EXPECT_TRUE(IsGitDiffEvent("status"));
  EXPECT_TRUE(IsGitDiffEvent(""));
  EXPECT_FALSE(IsGitDiffEvent("tree"));
}

}  // namespace
}  // namespace nadro::gateway
