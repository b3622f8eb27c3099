/*
 * Pins down how errors compare, wrap, join and carry payloads, and how Result treats values,
 * errors and nil. Each test builds its own errors, so none depends on another or on order.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace base {
namespace {

struct StatusPayload {
  int status;
};

TEST(Error, NilAndIdentity) {
  Error nil;
  EXPECT_FALSE(nil);
  EXPECT_EQ(nil.Message(), "<nil>");
  Error a = Error::New("boom"), b = Error::New("boom");
  EXPECT_TRUE(a);
  EXPECT_FALSE(a == b) << "same text must not mean same identity";
  Error a2 = a;
  EXPECT_TRUE(a2 == a);
  EXPECT_EQ(fmt::format("{}", a), "boom");
  EXPECT_EQ(fmt::format("{}", nil), "<nil>");
}

TEST(Error, WrapChainIsAndAs) {
  const Error sentinel = Error::New("not found");
  // The sentinel's text does not appear in the message: WithPayload stores its message as given,
  // and only Wrap adds text. The chain is settings, files, typed, sentinel.
  Error typed = Error::WithPayload(StatusPayload{404}, "gateway: 404 Not Found", sentinel);
  Error outer = Wrap(Wrap(typed, "files"), "settings");
  EXPECT_EQ(outer.Message(), "settings: files: gateway: 404 Not Found");
  EXPECT_TRUE(Is(outer, sentinel));
  EXPECT_TRUE(Is(outer, typed));
  EXPECT_FALSE(Is(outer, Error::New("not found")));
  // Points into the payload owned by typed's node, which outer's chain also keeps alive.
  const StatusPayload* p = As<StatusPayload>(outer);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->status, 404);
  // The match is on the exact payload type, so the int inside StatusPayload does not count.
  EXPECT_EQ(As<int>(outer), nullptr);
  EXPECT_FALSE(Wrap(Error(), "x")) << "wrapping nil gives nil";
  EXPECT_TRUE(Is(Error(), Error()));
  EXPECT_FALSE(Is(Error(), sentinel));
}

TEST(Error, Join) {
  const Error a = Error::New("a"), b = Errorf("b {}", 2);
  EXPECT_FALSE(Join({Error(), Error()}));
  Error j = Join({a, Error(), b});
  EXPECT_EQ(j.Message(), "a\nb 2");
  EXPECT_TRUE(Is(j, a));
  // The search crosses both kinds of link: the wrapper's cause to j, then j's joined list to b.
  EXPECT_TRUE(Is(Wrap(j, "w"), b));
}

TEST(Error, WithCausesKeepsTextAndFindsEachCause) {
  const Error notSent = Error::New("request not sent");
  const Error unavailable = Error::New("unavailable");
  Error typed = Error::WithPayload(StatusPayload{7}, "typed", unavailable);
  // The nil in the middle is dropped, leaving notSent and typed; unavailable is reached as the
  // cause of typed.
  Error e = Error::WithCauses("request not sent: typed: lost: eof", {notSent, Error(), typed});
  EXPECT_EQ(e.Message(), "request not sent: typed: lost: eof");
  EXPECT_TRUE(Is(e, notSent));
  EXPECT_TRUE(Is(e, unavailable)) << "the second cause's own chain is searched";
  EXPECT_FALSE(Is(e, Error::New("request not sent")));
  ASSERT_NE(As<StatusPayload>(Wrap(e, "outer")), nullptr);
  EXPECT_EQ(As<StatusPayload>(Wrap(e, "outer"))->status, 7);
  EXPECT_EQ(e.Joined().size(), 2u) << "nil causes are dropped";
  EXPECT_FALSE(e.Unwrap());
}

TEST(Result, ValueAndError) {
  // The std::string is spelled out because a literal would need two user-defined conversions,
  // which copy-initialization does not allow.
  Result<std::string> ok = std::string("v");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "v");
  EXPECT_FALSE(ok.error());
  Result<int> bad = Error::New("e");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "e");
  EXPECT_EQ(bad.value_or(7), 7);
}

// EXPECT_DEATH runs its statement in a child process and matches the child's stderr, so the text
// printed before the abort must keep this wording.
TEST(ResultDeathTest, MadeFromANilErrorStopsTheProgram) {
  // A nil error must not pass as a value, nor be turned into a made-up error.
  EXPECT_DEATH({ Result<int> fromNil = Error(); }, "base: Result made from a nil Error");
  // Wrap passes nil through, so adding context to a success and returning it as a failure aborts
  // too.
  EXPECT_DEATH({ Result<std::string> fromNil = Wrap(Error(), "context"); },
               "base: Result made from a nil Error");
}

}  // namespace
}  // namespace base
