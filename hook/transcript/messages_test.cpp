#include "hook/transcript/messages.h"

#include <gtest/gtest.h>

namespace hook::transcript {
namespace {

std::string Reencode(std::string_view row) {
  base::Result<TranscriptMessagePtr> m = UnmarshalTranscriptMessage(row);
  if (!m.ok()) return "error: " + m.error().Message();
  base::Result<std::string> s = MarshalTranscriptMessage(**m);
  if (!s.ok()) return "error: " + s.error().Message();
  return *s;
}

TEST(UnmarshalTranscriptMessage, EveryKindRoundTrips) {
  struct Case {
    const char* in;
    const char* want;  // written back
    std::string_view kind;
  } cases[] = {
      {R"({"kind":"user-text"})", R"({"kind":"user-text","id":"","createdAt":0,"text":""})",
       kKindUserText},
      {R"({"kind":"user-text","id":"u1","createdAt":1700000000000,"text":"hi <b>",
          "images":[{"line":3,"block":1,"mediaType":"image/png","width":640,"height":480.5}],
          "isLocalEcho":true,
          "shell":{"command":"ls","state":"completed","stdout":"a\n","exitCode":0}})",
       R"({"kind":"user-text","id":"u1","createdAt":1700000000000,"text":"hi \u003cb\u003e",)"
       R"("images":[{"line":3,"block":1,"mediaType":"image/png","width":640,"height":480.5}],)"
       R"("isLocalEcho":true,"shell":{"command":"ls","state":"completed","stdout":"a\n","exitCode":0}})",
       kKindUserText},
      {R"({"kind":"agent-text","id":"a","createdAt":2,"text":"x","isThinking":false})",
       R"({"kind":"agent-text","id":"a","createdAt":2,"text":"x"})", kKindAgentText},
      {R"({"KIND":"agent-text","ID":"a","Text":"y","isthinking":true,"extra":[1,{"z":null}]})",
       R"({"kind":"agent-text","id":"a","createdAt":0,"text":"y","isThinking":true})",
       kKindAgentText},
      {R"({"kind":"turn-marker","id":"m","createdAt":5,"marker":"— turn —"})",
       R"({"kind":"turn-marker","id":"m","createdAt":5,"marker":"— turn —"})", kKindTurnMarker},
      {R"({"kind":"turn-footer","id":"f","createdAt":5,"footer":"done","durationMs":1234.5,"text":""})",
       R"({"kind":"turn-footer","id":"f","createdAt":5,"footer":"done","durationMs":1234.5})",
       kKindTurnFooter},
      {R"({"kind":"task-notification","id":"t","createdAt":1,"status":"error","summary":"s",)"
       R"("result":"r","teammate":{"name":"ann","color":"blue"}})",
       R"({"kind":"task-notification","id":"t","createdAt":1,"status":"error","summary":"s",)"
       R"("result":"r","teammate":{"name":"ann","color":"blue"}})",
       kKindTaskNotification},
      {R"({"kind":"task-notification","teammate":null,"result":null})",
       R"({"kind":"task-notification","id":"","createdAt":0,"status":"","summary":""})",
       kKindTaskNotification},
      {R"({"kind":"tool-call","id":"c","createdAt":1,"tool":null})",
       R"({"kind":"tool-call","id":"c","createdAt":1,"tool":null})", kKindToolCall},
      {R"({"kind":"tool-call","id":"c","createdAt":1})",
       R"({"kind":"tool-call","id":"c","createdAt":1,"tool":null})", kKindToolCall},
      {R"({"kind":"tool-call","id":"c","createdAt":1,"transcriptLine":0,"tool":{}})",
       R"({"kind":"tool-call","id":"c","createdAt":1,"transcriptLine":0,"tool":)"
       R"({"toolUseId":"","name":"","state":"","children":[],"rev":0}})",
       kKindToolCall},
  };
  for (const Case& c : cases) {
    base::Result<TranscriptMessagePtr> m = UnmarshalTranscriptMessage(c.in);
    ASSERT_TRUE(m.ok()) << c.in << ": " << m.error().Message();
    EXPECT_EQ((*m)->MessageKind(), c.kind);
    EXPECT_EQ(Reencode(c.in), c.want);
  }
}

TEST(UnmarshalTranscriptMessage, InterfaceOperations) {
  auto m = UnmarshalTranscriptMessage(
               R"({"kind":"agent-text","id":"row-7","createdAt":1700000000000,"text":"x"})")
               .value();
  EXPECT_EQ(m->MessageID(), "row-7");
  EXPECT_EQ(m->MessageCreatedAt(), 1700000000000);
  auto* agent = dynamic_cast<TranscriptAgentTextMessage*>(m.get());
  ASSERT_NE(agent, nullptr);
  agent->Kind = "user-text";
  EXPECT_EQ(m->MessageKind(), "agent-text");
}

TEST(UnmarshalTranscriptMessage, Errors) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"kind":"User-Text"})", "transcript: unknown message kind \"User-Text\""},
      {R"({"id":"x"})", "transcript: unknown message kind \"\""},
      {"null", "transcript: unknown message kind \"\""},
      {R"({"kind":"a\"b\n"})", "transcript: unknown message kind \"a\\\"b\\n\""},
      {R"({"kind":5})",
       "json: cannot unmarshal number into Go struct field transcript.kindHead.kind of type "
       "string"},
      {"[1]", "json: cannot unmarshal array into Go value of type transcript.kindHead"},
      {"", "unexpected end of JSON input"},
      {R"({"kind":"user-text",)", "unexpected end of JSON input"},
      {R"({"kind":"user-text","createdAt":1.5})",
       "json: cannot unmarshal number 1.5 into Go struct field "
       "TranscriptUserTextMessage.createdAt of type int64"},
      {R"({"kind":"user-text","createdAt":"1"})",
       "json: cannot unmarshal string into Go struct field "
       "TranscriptUserTextMessage.createdAt of type int64"},
      {R"({"kind":"tool-call","tool":{"rev":1e3}})",
       "json: cannot unmarshal number 1e3 into Go struct field TranscriptToolCall.rev of type "
       "int64"},
      {R"({"kind":"tool-call","tool":{"children":[{"kind":"user-text"},{"kind":"nope"}]}})",
       "transcript: unknown message kind \"nope\""},
      {R"({"kind":"tool-call","tool":{"children":[{"kind":"tool-call","tool":{"children":[{"kind":"x"}]}}]}})",
       "transcript: unknown message kind \"x\""},
      {R"({"kind":"tool-call","tool":{"input":{"n":1e400}}})",
       "json: cannot unmarshal number 1e400 into Go value of type float64"},
      {R"({"kind":"tool-call","tool":{"other":[1e999]}})",
       "json: cannot unmarshal number 1e999 into Go value of type float64"},
      {R"({"kind":"tool-call","tool":[]})",
       "json: cannot unmarshal array into Go value of type TranscriptToolCall"},
      {R"({"kind":"turn-footer","durationMs":"x"})",
       "json: cannot unmarshal string into Go struct field "
       "TranscriptTurnFooterMessage.durationMs of type float64"},
  };
  for (const Case& c : cases) {
    base::Result<TranscriptMessagePtr> m = UnmarshalTranscriptMessage(c.in);
    ASSERT_FALSE(m.ok()) << c.in;
    EXPECT_EQ(m.error().Message(), c.want) << c.in;
  }
}

TEST(UnmarshalTranscriptMessage, MalformedInputNeverCrashes) {
  // Every prefix of a nested row, and the row with single bytes changed,
  // decode to a row or an error.
  const std::string row =
      R"({"kind":"tool-call","id":"c","createdAt":1,"tool":{"toolUseId":"t","name":"Bash",)"
      R"("input":{"command":"ls"},"state":"running","result":null,"children":[)"
      R"({"kind":"agent-text","text":"a"},{"kind":"tool-call","tool":{"children":[]}}],"rev":2}})";
  for (size_t n = 0; n < row.size(); ++n) {
    base::Result<TranscriptMessagePtr> m = UnmarshalTranscriptMessage(row.substr(0, n));
    EXPECT_FALSE(m.ok()) << n;
  }
  for (size_t i = 0; i < row.size(); ++i)
    for (char c : {'\0', '"', '{', ']', '\xff', '9', 'n'}) {
      std::string bad = row;
      bad[i] = c;
      base::Result<TranscriptMessagePtr> m = UnmarshalTranscriptMessage(bad);
      if (m.ok()) {
        EXPECT_NE(*m, nullptr);
      }
    }
}

TEST(UnmarshalTranscriptMessage, DeepNestingIsRefusedNotOverflowed) {
  auto nested = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += R"({"kind":"tool-call","tool":{"children":[)";
    s += R"({"kind":"agent-text","id":"leaf"})";
    for (int i = 0; i < levels; ++i) s += "]}}";
    return s;
  };
  base::Result<TranscriptMessagePtr> ok = UnmarshalTranscriptMessage(nested(100));
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  const TranscriptMessage* row = ok->get();
  for (int i = 0; i < 100; ++i)
    row = dynamic_cast<const TranscriptToolCallMessage&>(*row).Tool->Children.at(0).get();
  EXPECT_EQ(row->MessageID(), "leaf");
  for (int levels : {400, 5000}) {
    base::Result<TranscriptMessagePtr> deep = UnmarshalTranscriptMessage(nested(levels));
    ASSERT_FALSE(deep.ok()) << levels;
    EXPECT_NE(deep.error().Message().find("exceeded max depth"), std::string::npos)
        << deep.error().Message();
  }
}

TEST(TranscriptToolCall, NullMarkerAndChildren) {
  const char* in =
      R"({"kind":"tool-call","id":"c","createdAt":3,"transcriptLine":12,"tool":{)"
      R"("toolUseId":"tu","name":"Bash","input":null,"state":"completed",)"
      R"("result":{"b":[1,"x"],"a":true},"children":null,"rev":4}})";
  auto m = UnmarshalTranscriptMessage(in).value();
  auto* call = dynamic_cast<TranscriptToolCallMessage*>(m.get());
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(call->TranscriptLine.has_value());
  EXPECT_EQ(*call->TranscriptLine, 12);
  ASSERT_TRUE(call->Tool.has_value());
  const TranscriptToolCall& tool = *call->Tool;
  EXPECT_TRUE(IsNullMarker(tool.Input));
  EXPECT_TRUE(tool.ResultMeta.is_null());
  EXPECT_FALSE(IsNullMarker(tool.ResultMeta));
  ASSERT_NE(tool.Result.table(), nullptr);  // a generic table
  EXPECT_TRUE(tool.Children.empty());
  EXPECT_EQ(Reencode(in),
            R"({"kind":"tool-call","id":"c","createdAt":3,"transcriptLine":12,"tool":{)"
            R"("toolUseId":"tu","name":"Bash","input":null,"state":"completed",)"
            R"("result":{"a":true,"b":[1,"x"]},"children":[],"rev":4}})");
}

TEST(TranscriptToolCall, GenericMembersUseExactKeysAndLastDuplicate) {
  const char* in =
      R"({"kind":"tool-call","tool":{"Input":{"a":1},"result":1,"result":"last",)"
      R"("resultmeta":null,"resultMeta":[null]}})";
  auto m = UnmarshalTranscriptMessage(in).value();
  const TranscriptToolCall& tool = *dynamic_cast<TranscriptToolCallMessage&>(*m).Tool;
  EXPECT_TRUE(tool.Input.is_null());
  EXPECT_FALSE(IsNullMarker(tool.Input));
  ASSERT_NE(tool.Result.string_if(), nullptr);
  EXPECT_EQ(*tool.Result.string_if(), "last");
  ASSERT_NE(tool.ResultMeta.list(), nullptr);
  EXPECT_EQ(tool.ResultMeta.list()->size(), 1u);
}

TEST(TranscriptToolCall, NullMarkerStringifiesAsNull) {
  EXPECT_TRUE(IsNullMarker(NullMarker()));
  EXPECT_FALSE(IsNullMarker(jsonx::Value()));
  EXPECT_EQ(jsonx::Stringify(jsonx::Value(jsonx::List{NullMarker(), 1})).value(), "[null,1]");
}

TEST(TranscriptToolCall, NestedChildrenOfEveryKind) {
  const char* in =
      R"({"kind":"tool-call","id":"outer","tool":{"name":"Task","children":[)"
      R"({"kind":"user-text","id":"c1","text":"q"},)"
      R"({"kind":"tool-call","id":"c2","tool":{"name":"Read","input":{"path":"/a"},)"
      R"("children":[{"kind":"agent-text","id":"g1","text":"deep"}]}},)"
      R"({"kind":"turn-footer","id":"c3","footer":"f"}],"rev":1}})";
  auto m = UnmarshalTranscriptMessage(in).value();
  const TranscriptToolCall& tool = *dynamic_cast<TranscriptToolCallMessage&>(*m).Tool;
  ASSERT_EQ(tool.Children.size(), 3u);
  EXPECT_EQ(tool.Children[0]->MessageKind(), "user-text");
  EXPECT_EQ(tool.Children[1]->MessageKind(), "tool-call");
  EXPECT_EQ(tool.Children[2]->MessageID(), "c3");
  const auto& inner = dynamic_cast<TranscriptToolCallMessage&>(*tool.Children[1]);
  ASSERT_EQ(inner.Tool->Children.size(), 1u);
  EXPECT_EQ(inner.Tool->Children[0]->MessageID(), "g1");
  // Written back, every child carries its own kind and reads back the same.
  std::string text = MarshalTranscriptMessage(*m).value();
  EXPECT_EQ(Reencode(text), text);
  EXPECT_NE(text.find(R"("children":[{"kind":"agent-text","id":"g1","createdAt":0,"text":"deep"}])"),
            std::string::npos);
}

TEST(TranscriptToolCall, FailedTypedMembersLeaveRecordUnchanged) {
  TranscriptToolCall call;
  call.Name = "keep";
  call.Input = jsonx::Value("in");
  base::Error err = call.UnmarshalJSON(R"({"name":"new","rev":"x"})");
  ASSERT_TRUE(err);
  EXPECT_EQ(call.Name, "keep");
  EXPECT_EQ(*call.Input.string_if(), "in");
}

TEST(TranscriptToolCall, OrderedValuesAreWrittenInOrder) {
  // The session replaces generic values by ordered objects; writing the row
  // keeps their order.
  TranscriptToolCallMessage row;
  row.ID = "r";
  row.Tool.emplace();
  row.Tool->Name = "Edit";
  row.Tool->Input = jsonx::Decode(R"({"z":1,"a":"<"})").value();
  row.Tool->Result = NullMarker();
  EXPECT_EQ(MarshalTranscriptMessage(row).value(),
            R"({"kind":"tool-call","id":"r","createdAt":0,"tool":{"toolUseId":"","name":"Edit",)"
            R"("input":{"z":1,"a":"\u003c"},"state":"","result":null,"children":[],"rev":0}})");
}

TEST(Codec, ListOfRows) {
  std::vector<TranscriptMessagePtr> rows =
      json::Decode<std::vector<TranscriptMessagePtr>>(
          R"([{"kind":"turn-marker","marker":"m"},{"kind":"agent-text","text":"t"}])")
          .value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->MessageKind(), "turn-marker");
  EXPECT_EQ(json::Marshal(rows).value(),
            R"([{"kind":"turn-marker","id":"","createdAt":0,"marker":"m"},)"
            R"({"kind":"agent-text","id":"","createdAt":0,"text":"t"}])");
  base::Result<std::vector<TranscriptMessagePtr>> bad =
      json::Decode<std::vector<TranscriptMessagePtr>>(R"([{"kind":"?"}])");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "transcript: unknown message kind \"?\"");
}

}  // namespace
}  // namespace hook::transcript
