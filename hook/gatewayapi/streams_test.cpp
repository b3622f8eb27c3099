/*
 * Pins the JSON text of the terminal and transcript stream messages, mostly by comparing whole
 * strings, so member names, member order and escaping all count. The terminal tests cover what the
 * client sends and the argv reply; the transcript tests cover client requests, server frames and
 * the raw rows inside them. Records are built in place or decoded from literal text, then encoded
 * or read member by member. Much of the checking is about which members vanish when empty, which
 * are written as null, and which malformed frames refuse to decode. The tests share no state and
 * can run in any order.
 */
#include "hook/gatewayapi/streams.h"

#include <gtest/gtest.h>

#include "hook/gatewayapi/gatewayapi.h"
#include "hook/gatewayapi/roundtrip_test.h"

// Designated initializers leave the other members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace hook::gatewayapi {
namespace {

using testutil::ExpectRoundTrip;
using testutil::MustDecode;
using testutil::MustEncode;
using Strings = std::vector<std::string>;

// Each message helper fills a few members of one shared struct, and a zero or empty member is left
// out of the text. A zero therefore never reaches the wire: PtyAckMessage(0) is just
// {"type":"ack"}, and a resize to 0 columns sends only rows.
TEST(PtyFrames, CarryOnlyTheirTypeAndNonEmptyMembers) {
  // The whole text is compared, so a member that slips in from another message kind fails the case
  // as surely as a wrong value.
  struct Case {
    PtyClientMessage msg;
    const char* want;
  };
  const Case cases[] = {
      {PtyAckMessage(0), R"({"type":"ack"})"},
      {PtyAckMessage(8589934592), R"({"type":"ack","bytes":8589934592})"},
      {PtyInputMessage("ls -l\r"), R"({"type":"input","data":"ls -l\r"})"},
      {PtyInputMessage("\x1b[A<&>"), R"({"type":"input","data":"\u001b[A\u003c\u0026\u003e"})"},
      {PtyInputMessage("a\xff"), R"({"type":"input","data":"a\ufffd"})"},
      {PtyInputMessage(""), R"({"type":"input"})"},
      {PtyResizeMessage(80, 24), R"({"type":"resize","cols":80,"rows":24})"},
      {PtyResizeMessage(800, 300), R"({"type":"resize","cols":500,"rows":200})"},
      {PtyResizeMessage(500, 200), R"({"type":"resize","cols":500,"rows":200})"},
      {PtyResizeMessage(0, 40), R"({"type":"resize","rows":40})"},
      {PtyScrollMessage("up", 3), R"({"type":"scroll","direction":"up","lines":3})"},
      {PtyScrollMessage("down", 0), R"({"type":"scroll","direction":"down"})"},
      {PtySelectMessage("%12"), R"({"type":"select","pane":"%12"})"},
      {PtySelectMessage(""), R"({"type":"select"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(MustEncode(c.msg), c.want);
}

// Every member gets a value of its own, so two swapped members or a misspelt name cannot cancel
// out.
TEST(PtyFrames, RoundTripWithEveryMember) {
  // The type is the one member written even when empty; the other seven disappear.
  ExpectRoundTrip(PtyClientMessage{}, R"({"type":""})");
  ExpectRoundTrip(PtyClientMessage{.Type = "x",
                                   .Data = "d",
                                   .Cols = 1,
                                   .Rows = 2,
                                   .Bytes = 3,
                                   .Direction = "up",
                                   .Lines = 4,
                                   .Pane = "p"},
                  R"({"type":"x","data":"d","cols":1,"rows":2,"bytes":3,"direction":"up",)"
                  R"("lines":4,"pane":"p"})");
  // What the bridge reads: a negative running total still decodes (the
  // reader ignores it), a fractional one fails the frame.
  EXPECT_EQ(MustDecode<PtyClientMessage>(R"({"type":"ack","bytes":-5})").Bytes, -5);
  // Whole-number members accept only plain integer text. 10.5 has a fraction, and 8e1 is refused
  // for its exponent form although it equals 80.
  EXPECT_FALSE(base::json::Decode<PtyClientMessage>(R"({"type":"ack","bytes":10.5})").ok());
  EXPECT_FALSE(base::json::Decode<PtyClientMessage>(R"({"type":"resize","cols":8e1})").ok());
}

// Argv has three states that must stay distinct: no command (null), a command with no words ([])
// and a list of words. Unlike the optional members of the terminal frames, an unset argv is
// written as null instead of being left out.
TEST(PtyCommandReply, ArgvAbsentEmptyAndPresent) {
  ExpectRoundTrip(PTYCommand{}, R"({"argv":null})");
  ExpectRoundTrip(PTYCommand{.Argv = Strings{}}, R"({"argv":[]})");
  ExpectRoundTrip(PTYCommand{.Argv = Strings{"tmux", "attach", "-t", "main"}},
                  R"({"argv":["tmux","attach","-t","main"]})");
  // A missing argv reads the same as null, so a reader has a single test for "no command".
  EXPECT_FALSE(MustDecode<PTYCommand>("{}").Argv.has_value());
  // A command line in one string is refused and not split into words.
  EXPECT_FALSE(base::json::Decode<PTYCommand>(R"({"argv":"tmux attach"})").ok());
}

// Covers the three client requests as their helpers build them, then the full struct. Members that
// a helper does not set stay out of the text, so a plain reset carries no limit, message id or
// window.
TEST(TranscriptClientFrames, TheThreeFormsTheDesktopSends) {
  EXPECT_EQ(MustEncode(TranscriptResetMessage()), R"({"type":"reset"})");
  EXPECT_EQ(MustEncode(TranscriptRewindMessage("msg_01")), R"({"type":"rewind","messageId":"msg_01"})");
  // The caller passes no page size; 75 comes from the helper, so changing it there changes this
  // text.
  EXPECT_EQ(MustEncode(TranscriptOlderMessage()), R"({"type":"older","limit":75})");
  // The second window entry has an empty etag and still writes it, because both members of a
  // window entry are always present. In the enclosing message, by contrast, empty members are
  // dropped.
  ExpectRoundTrip(
      TranscriptV2ClientMessage{.Type = "reset",
                                .Limit = 10,
                                .MessageID = "m",
                                .Window = {{.ID = "a", .Etag = "e1"}, {.ID = "b", .Etag = ""}}},
      R"({"type":"reset","limit":10,"messageId":"m","window":[{"id":"a","etag":"e1"},)"
      R"({"id":"b","etag":""}]})");
  ExpectRoundTrip(TranscriptV2Known{}, R"({"id":"","etag":""})");
}

// A default record shows exactly which members are unconditional. Adding an always-written member
// to one of these structs, or making one optional, changes the text here.
TEST(TranscriptServerFrames, EmptyRecordsWriteOnlyTheirAlwaysWrittenMembers) {
  // rev is written even at 0, so a frame always states its revision.
  ExpectRoundTrip(TranscriptV2ServerMessage{}, R"({"type":"","rev":0})");
  // An absent row is written as null and read back as the raw text null.
  EXPECT_EQ(MustEncode(TranscriptV2Upsert{}), R"({"after":null,"message":null})");
  // This record is checked one direction at a time because it does not come back equal: an empty
  // Message is written as null, and reading that gives the four characters null, not an empty
  // string.
  EXPECT_EQ(MustDecode<TranscriptV2Upsert>(R"({"after":null,"message":null})").Message.bytes,
            "null");
  // An unset entry list becomes null and not [], which keeps it apart from a catalog that is known
  // to hold no entries.
  ExpectRoundTrip(TranscriptV2TaskCatalog{}, R"({"revision":0,"entries":null})");
  // The last four members are optional but never omitted; unset ones are written as null. The
  // strings before them have no unset state and appear as "".
  ExpectRoundTrip(TranscriptV2TaskEntry{},
                  R"({"id":"","subject":"","description":"","status":"","creationLine":null,)"
                  R"("createMessageId":null,"statusEvents":null,"order":null})");
  ExpectRoundTrip(TranscriptV2TaskStatusEvent{},
                  R"({"key":"","messageId":"","line":0,"status":""})");
  // Of all the subagent members, only the id and the status survive when empty.
  ExpectRoundTrip(TranscriptSubagent{}, R"({"agentId":"","status":""})");
}

// Fills the server message and its nested records so that one text fixes the names and order of
// all members together.
TEST(TranscriptServerFrames, SnapshotWithEveryMember) {
  // Some values are chosen for their edges. CreationLine 0 and CreateMessageID "" are set, so they
  // must appear as 0 and "" and not as null. The second upsert has no After, which is written as
  // null, and no Etag, which is left out. The rows are already compact JSON, so encoding leaves
  // their text as it is.
  TranscriptV2ServerMessage snap{
      .Type = "snapshot",
      .Rev = 17,
      .Messages = {{R"({"kind":"user","id":"u1","text":"hi there"})"},
                   {R"({"kind":"assistant","id":"a1"})"}},
      .Etags = {"e1", "e2"},
      .HasMore = true,
      .Upsert = {{.After = "u1", .Message = {R"({"id":"a2"})"}, .Etag = "e3"},
                 {.After = std::nullopt, .Message = {R"({"id":"a0"})"}}},
      .Remove = {"x1", "x2"},
      .ModelName = "opus",
      .Subagents = std::vector<TranscriptSubagent>{{.AgentID = "ag1",
                                                    .ToolUseID = "toolu_1",
                                                    .Name = "explorer",
                                                    .Description = "look around",
                                                    .AgentType = "Explore",
                                                    .Teammate = true,
                                                    .Status = "running",
                                                    .StartedAt = "2026-01-01T00:00:00Z",
                                                    .UpdatedAt = "2026-01-01T00:01:00Z",
                                                    .Hidden = true,
                                                    .Model = "haiku",
                                                    .Account = "work",
                                                    .DurationMs = 60000,
                                                    .Result = "done"}},
      .TaskCatalog =
          TranscriptV2TaskCatalog{
              .Revision = 2,
              .Entries = std::vector<TranscriptV2TaskEntry>{
                  {.ID = "t1",
                   .Subject = "Write tests",
                   .Description = "all of them",
                   .Status = "in_progress",
                   .CreationLine = 0,
                   .CreateMessageID = "",
                   .StatusEvents = std::vector<TranscriptV2TaskStatusEvent>{
                       {.Key = "k", .MessageID = "m", .Line = 12, .Status = "pending"}},
                   .Order = 1}}},
      .Status = "live",
      .Error = "none"};
  // A new member in any of these structs needs a value above and its text here, at the position
  // where the encoder writes it.
  ExpectRoundTrip(
      snap,
      R"({"type":"snapshot","rev":17,"messages":[)"
      R"({"kind":"user","id":"u1","text":"hi there"},{"kind":"assistant","id":"a1"}],)"
      R"("etags":["e1","e2"],"hasMore":true,"upsert":[{"after":"u1","message":{"id":"a2"},)"
      R"("etag":"e3"},{"after":null,"message":{"id":"a0"}}],"remove":["x1","x2"],)"
      R"("modelName":"opus","subagents":[{"agentId":"ag1","toolUseId":"toolu_1",)"
      R"("name":"explorer","description":"look around","agentType":"Explore","teammate":true,)"
      R"("status":"running","startedAt":"2026-01-01T00:00:00Z",)"
      R"("updatedAt":"2026-01-01T00:01:00Z","hidden":true,"model":"haiku","account":"work",)"
      R"("durationMs":60000,"result":"done"}],"taskCatalog":{"revision":2,"entries":[)"
      R"({"id":"t1","subject":"Write tests","description":"all of them","status":"in_progress",)"
      R"("creationLine":0,"createMessageId":"","statusEvents":[{"key":"k","messageId":"m",)"
      R"("line":12,"status":"pending"}],"order":1}]},"status":"live","error":"none"})");
}

// Message rows are held as raw JSON text and are not parsed into fields. Reading must therefore
// keep their bytes, while writing normalises them.
TEST(TranscriptServerFrames, RowsStayRawUntilTheTranscriptReadsThem) {
  // Rows keep their exact text on reading, spacing and escapes included.
  const char* text =
      R"({"type":"older","messages":[ {"id": "a", "text":"\u003c"} , [1,2] ],"hasMore":false})";
  // The text has no rev, which is no error: the member keeps its default of 0 and shows up when
  // the frame is written again.
  TranscriptV2ServerMessage m = MustDecode<TranscriptV2ServerMessage>(text);
  // An assertion and not an expectation, since the next lines index both rows.
  ASSERT_EQ(m.Messages.size(), 2u);
  EXPECT_EQ(m.Messages[0].bytes, R"({"id": "a", "text":"\u003c"})");
  // A row need not be an object; an array is kept just the same.
  EXPECT_EQ(m.Messages[1].bytes, "[1,2]");
  // Written again, each row is compacted with the HTML characters escaped.
  m.Messages[1].bytes = R"({"t":"<b>"})";
  // Row one loses the space after "id": and keeps the escape it already had, without escaping it
  // twice. Row two was set with plain angle brackets and gets them escaped. hasMore is written
  // although false, because it was present in the text read.
  EXPECT_EQ(MustEncode(m),
            R"({"type":"older","rev":0,"messages":[{"id":"a","text":"\u003c"},)"
            R"({"t":"\u003cb\u003e"}],"hasMore":false})");
  // A frame whose text is not JSON, or whose row is cut, does not decode.
  EXPECT_FALSE(base::json::Decode<TranscriptV2ServerMessage>(R"({"type":"patch","upsert":[{"message":}]})").ok());
  // A bare word is not JSON.
  EXPECT_FALSE(base::json::Decode<TranscriptV2ServerMessage>("snapshot").ok());
  // A fractional rev fails the whole frame and is not rounded.
  EXPECT_FALSE(base::json::Decode<TranscriptV2ServerMessage>(R"({"type":"snapshot","rev":1.5})").ok());
}

// A patch changes only what it names, so "not mentioned" and "now empty" must reach the reader as
// different values. The optional members carry that difference, and an explicit null counts as not
// mentioned.
TEST(TranscriptServerFrames, AbsentMembersStayApartFromEmptyOnes) {
  struct Case {
    const char* text;
    std::optional<bool> has_more;
    std::optional<std::string> model;
    // Holds the expected list length; nullopt means that no list may be present, while 0 means a
    // present but empty list.
    std::optional<size_t> subagents;
  };
  const Case cases[] = {
      {R"({"type":"patch"})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"type":"patch","hasMore":null,"modelName":null,"subagents":null})", std::nullopt,
       std::nullopt, std::nullopt},
      {R"({"type":"snapshot","hasMore":false,"modelName":"","subagents":[]})", false, "", 0},
      {R"({"type":"snapshot","hasMore":true,"modelName":"opus","subagents":[{"agentId":"a"}]})",
       true, "opus", 1},
  };
  for (const Case& c : cases) {
    TranscriptV2ServerMessage m = MustDecode<TranscriptV2ServerMessage>(c.text);
    EXPECT_EQ(m.HasMore, c.has_more) << c.text;
    EXPECT_EQ(m.ModelName, c.model) << c.text;
    // Presence is compared before the length, so an absent list cannot pass for an empty one.
    EXPECT_EQ(m.Subagents.has_value(), c.subagents.has_value()) << c.text;
    // Both sides are tested before either is dereferenced; a mismatch has already been reported by
    // the line above.
    if (m.Subagents && c.subagents) {
      EXPECT_EQ(m.Subagents->size(), *c.subagents) << c.text;
    }
  }
  // A present empty model name is written; an absent one is left out.
  TranscriptV2ServerMessage m{.Type = "patch", .ModelName = ""};
  EXPECT_EQ(MustEncode(m), R"({"type":"patch","rev":0,"modelName":""})");
  // Clearing the optional, not assigning "", is what takes the member out of the text.
  m.ModelName.reset();
  EXPECT_EQ(MustEncode(m), R"({"type":"patch","rev":0})");
}

// After tells three cases apart: nullopt for null or a missing member, an empty string, and a row
// id. Code that treats "" like nullopt would lose the distinction kept here.
TEST(TranscriptServerFrames, UpsertAfterNullEmptyOrAnId) {
  struct Case {
    const char* text;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {R"({"after":null,"message":{}})", std::nullopt},
      {R"({"message":{}})", std::nullopt},
      {R"({"after":"","message":{}})", ""},
      {R"({"after":"row-9","message":{}})", "row-9"},
  };
  for (const Case& c : cases) EXPECT_EQ(MustDecode<TranscriptV2Upsert>(c.text).After, c.after) << c.text;
  // A number is not converted to an id; the upsert fails to decode.
  EXPECT_FALSE(base::json::Decode<TranscriptV2Upsert>(R"({"after":7})").ok());
}

// Both accessors look only at their own member and not at the type. An error frame without a
// status still reports "live", and a snapshot without an error still returns the default failure
// text, so that text alone does not show that a stream failed.
TEST(TranscriptServerFrames, StatusAndErrorFallbacks) {
  struct Case {
    const char* text;
    std::string_view status;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"type":"snapshot"})", "live", "Transcript stream failed"},
      {R"({"type":"snapshot","status":"catching-up"})", "catching-up", "Transcript stream failed"},
      {R"({"type":"error"})", "live", "Transcript stream failed"},
      {R"({"type":"error","error":"no such session"})", "live", "no such session"},
      {R"({"type":"patch","status":"error","error":"gone"})", "error", "gone"},
  };
  // The message lives through both checks, so it does not matter whether the accessors return
  // views into it.
  for (const Case& c : cases) {
    TranscriptV2ServerMessage m = MustDecode<TranscriptV2ServerMessage>(c.text);
    EXPECT_EQ(m.StatusOrLive(), c.status) << c.text;
    EXPECT_EQ(m.ErrorOrDefault(), c.error) << c.text;
  }
}

TEST(TranscriptServerFrames, SubagentsWrittenAgainCarryEveryMember) {
  // The transcript session writes the received list again for its reader:
  // reading and writing must lose nothing the daemon sent.
  const char* list =
      R"([{"agentId":"a","toolUseId":"t","name":"n","description":"d","agentType":"x",)"
      R"("teammate":true,"status":"idle","startedAt":"s","updatedAt":"u","hidden":true,)"
      R"("model":"m","account":"acc","durationMs":1,"result":"r"},{"agentId":"b","status":""}])";
  // The first entry sets every member and the second only the two that are always written, so the
  // list covers both the fullest and the barest form.
  auto subs = MustDecode<std::vector<TranscriptSubagent>>(list);
  // Comparing with the input text also proves that the members are written in the order in which
  // they came.
  EXPECT_EQ(MustEncode(subs), list);
}

}  // namespace
}  // namespace hook::gatewayapi
