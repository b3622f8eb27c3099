/*
 * Replays TaskCreate and TaskUpdate calls into an empty catalog and compares a text dump of the
 * outcome, revision included. Calls are built from JSON literals, so the cases read like the
 * transcript rows they stand for. The helper functions for identifiers, result texts, statuses and
 * identities are checked directly at the end.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "hook/transcript/claude.h"
#include "testing/transcriptfeed/feed.h"

namespace hook::transcript {
namespace {

// A literal that fails to decode is reported as a test failure but does not stop the test.
jsonx::Value J(std::string_view text) {
  jsonx::Value v;
  EXPECT_TRUE(testkit::transcriptfeed::DecodeLine(text, v)) << text;
  return v;
}

// Input, result and metadata are JSON texts. The defaults of null describe a call whose result has
// not come in yet.
TranscriptToolCallMessage Call(const std::string& id, int64_t line, const std::string& name,
                               std::string_view input, std::string_view result = "null",
                               std::string_view meta = "null") {
  TranscriptToolCallMessage row;
  row.ID = id;
  row.TranscriptLine = line;
  TranscriptToolCall tool;
  tool.Name = name;
  tool.Input = J(input);
  tool.Result = J(result);
  tool.ResultMeta = J(meta);
  row.Tool = std::move(tool);
  return row;
}

// The catalog as one line per entry: id, subject, description, status,
// creation line, creating row, order, events.
std::string Dump(const ClaudeTaskCatalog& c) {
  std::string out = "rev " + std::to_string(c.Revision) + "\n";
  c.Entries.All([&](const std::string& key, const std::shared_ptr<ClaudeTaskEntry>& e) {
    // An infinite order is spelled out, since converting infinity to an integer is undefined in
    // C++. Members that were never set print as a dash.
    out += key + ": " + e->ID + "|" + e->Subject + "|" + e->Description + "|" + e->Status + "|" +
           (e->CreationLine ? std::to_string(*e->CreationLine) : "-") + "|" +
           e->CreateMessageID.value_or("-") + "|" +
           (std::isinf(e->Order) ? "inf" : std::to_string(static_cast<int64_t>(e->Order))) + "|";
    e->StatusEvents.Values([&](const ClaudeTaskStatusEvent& ev) {
      out += ev.MessageID + "@" + std::to_string(ev.Line) + "=" + ev.Status + ",";
      return true;
    });
    out += "\n";
    return true;
  });
  return out;
}

// The revision shows which steps counted as changes. In the last case the create, the update for
// the still unknown task 5 and the resolved create add one each, giving 3. In the case of a status
// change alone, the first update adds one for the new entry and one for its texts, and the second
// adds none.
TEST(TaskCatalog, Sequences) {
  struct Case {
    const char* name;
    std::vector<TranscriptToolCallMessage> calls;
    std::string want;
  };
  const Case cases[] = {
      {"a create is keyed by its row until its result names the task",
       {Call("c1", 10, "TaskCreate", R"({"subject":"Write tests"})"),
        Call("c1", 10, "TaskCreate", R"({"subject":"Write tests"})",
             R"("Task #12 created successfully: Write tests")")},
       "rev 2\n12: 12|Write tests||pending|10|c1|10|\n"},
      {"a repeated create with nothing new is no change",
       {Call("c1", 10, "TaskCreate", R"({"subject":"S","description":"D"})"),
        Call("c1", 10, "TaskCreate", R"({"subject":"S","description":"D"})")},
       "rev 1\ncreate:c1: create:c1|S|D|pending|10|c1|10|\n"},
      {"result metadata with a numeric id",
       {Call("c1", 3, "TaskCreate", "{}", R"([{"type":"text","text":"whatever"}])",
             R"({"task":{"id":7,"subject":"From meta"}})")},
       "rev 1\n7: 7|From meta||pending|3|c1|3|\n"},
      {"an update for an unknown task",
       {Call("u1", 5, "TaskUpdate", R"({"taskId":"4"})")},
       "rev 1\n4: 4|||pending|-|-|inf|u1@5=pending,\n"},
      {"updates out of file order keep the latest line's status",
       {Call("u2", 20, "TaskUpdate", R"({"taskId":3,"status":"completed"})"),
        Call("u1", 8, "TaskUpdate", R"({"taskId":3,"status":"in_progress"})")},
       "rev 1\n3: 3|||completed|-|-|inf|u2@20=completed,u1@8=in_progress,\n"},
      {"a status change alone leaves the revision",
       {Call("u1", 5, "TaskUpdate", R"({"taskId":"9","subject":"A","description":"B"})"),
        Call("u2", 6, "TaskUpdate", R"({"taskId":"9","subject":"A","description":"B","status":"done"})")},
       "rev 2\n9: 9|A|B|done|-|-|inf|u1@5=pending,u2@6=done,\n"},
      {"unusable task identifiers do nothing",
       {Call("u1", 5, "TaskUpdate", R"({"taskId":""})"),
        Call("u2", 5, "TaskUpdate", R"({"taskId":true})"),
        Call("c1", 5, "TaskCreate", R"({})"), Call("x", 5, "Other", R"({"taskId":"1"})")},
       "rev 0\n"},
      {"updates before the create move with it to the real key, at the end",
       {Call("c1", 10, "TaskCreate", R"({"subject":"S"})"),
        Call("u0", 2, "TaskUpdate", R"({"taskId":"5"})"),
        Call("c1", 10, "TaskCreate", R"({"subject":"S"})", R"("task #5 Created Successfully:  S ")")},
       "rev 3\n5: 5|S||pending|10|c1|10|u0@2=pending,\n"},
  };
  for (const Case& c : cases) {
    ClaudeTaskCatalog catalog;
    // Calls are applied in the order listed, which in some cases differs from the order of their
    // line numbers.
    for (const auto& call : c.calls) RecordClaudeTaskMutator(catalog, call);
    EXPECT_EQ(Dump(catalog), c.want) << c.name;
  }
}

// Numbers that have no finite value, and booleans, must not turn into identifiers such as
// "Infinity" or "true".
TEST(TaskCatalog, Helpers) {
  EXPECT_EQ(TaskIDString(jsonx::Value(3.0)), "3");
  EXPECT_EQ(TaskIDString(jsonx::Value(2.5)), "2.5");
  EXPECT_EQ(TaskIDString(jsonx::Value(INFINITY)), "");
  EXPECT_EQ(TaskIDString(jsonx::Value(true)), "");
  // The image block and the bare string in the list are skipped, and the two texts join with
  // nothing between them.
  EXPECT_EQ(resultText(J(R"([{"type":"text","text":"a"},{"type":"image"},"s",{"type":"text","text":"b"}])")),
            "ab");
  OrderedMap<ClaudeTaskStatusEvent> events;
  EXPECT_EQ(latestStatus(events), "pending");
  events.Set("b", {"b", 4, "second"});
  events.Set("a", {"a", 4, "first-equal"});
  EXPECT_EQ(latestStatus(events), "second");
  // The identity's subject line ends at a line break.
  TranscriptToolCall tool;
  // Trimming cannot remove a line break inside the text, and the pattern must match to the end, so
  // there is no identity here. No metadata is set, which leaves the text as the one source.
  tool.Result = jsonx::Value("Task #1 created successfully: a\nb");
  EXPECT_EQ(TaskIdentityFromCreate(tool), std::nullopt);
}

}  // namespace
}  // namespace hook::transcript
