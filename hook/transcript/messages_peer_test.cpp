// Rows read and written back, checked against a reference program built on
// Go's encoding/json (testdata/rowsref), over generated rows and mutations
// of them (letter case of keys, nulls, wrong types, fractions, odd numbers
// and texts, bad kinds at any depth).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "hook/transcript/messages.h"
#include "testing/oracle/oracle.h"
#include "testing/paths.h"

namespace hook::transcript {
namespace {

namespace oracle = testkit::oracle;

class RowGen {
 public:
  explicit RowGen(uint64_t seed) : rng_(seed) {}

  std::string Row(int depth = 0) {
    std::string out = "{";
    static const char* kKinds[] = {"user-text",   "agent-text",  "tool-call",
                                   "turn-marker", "turn-footer", "task-notification"};
    std::string kind = kKinds[Below(6)];
    if (Below(40) == 0) kind = Below(2) ? "Tool-Call" : "bogus";
    Member(out, "kind", Q(kind));
    Member(out, "id", Q("r" + std::to_string(Below(1000))));
    Member(out, "createdAt", Integer());
    if (kind == "user-text") {
      Member(out, "text", Str());
      Member(out, "images", Images());
      Member(out, "isLocalEcho", Bool());
      Member(out, "shell", Below(2) ? "null"
                                    : "{" + Pair("command", Str()) + "," + Pair("state", Q("error")) +
                                          "," + Pair("stdout", Str()) + "," +
                                          Pair("exitCode", Num()) + "," + Pair("durationMs", Num()) +
                                          "}");
    } else if (kind == "agent-text") {
      Member(out, "text", Str());
      Member(out, "isThinking", Bool());
    } else if (kind == "turn-marker") {
      Member(out, "marker", Str());
    } else if (kind == "turn-footer") {
      Member(out, "footer", Str());
      Member(out, "durationMs", Num());
      Member(out, "text", Str());
    } else if (kind == "task-notification") {
      Member(out, "status", Q("running"));
      Member(out, "summary", Str());
      Member(out, "result", Str());
      Member(out, "teammate",
             Below(3) == 0 ? "null" : "{" + Pair("name", Str()) + "," + Pair("color", Str()) + "}");
    } else {
      Member(out, "transcriptLine", Below(3) == 0 ? "null" : Integer());
      std::string tool = "{";
      bool first = true;
      auto add = [&](const std::string& k, const std::string& v) {
        if (Below(6) == 0) return;  // left out
        if (!first) tool += ',';
        first = false;
        tool += Pair(Key(k), Below(25) == 0 ? "null" : v);
      };
      add("toolUseId", Q("toolu_" + std::to_string(Below(99))));
      add("name", Q(Below(2) ? "Bash" : "mcp__x__y"));
      add("input", Any(0));
      add("state", Q("completed"));
      add("result", Any(0));
      add("resultMeta", Any(0));
      std::string children = "[";
      if (depth < 2) {
        size_t n = Below(4);
        for (size_t i = 0; i < n; ++i) children += (i ? "," : "") + Row(depth + 1);
      }
      children += "]";
      add("children", children);
      add("images", Images());
      add("rev", Integer());
      tool += "}";
      Member(out, "tool", Below(8) == 0 ? "null" : tool);
    }
    if (Below(4) == 0) Member(out, "unknownMember", Any(0));
    if (out.back() == ',') out.pop_back();
    out += "}";
    return out;
  }

 private:
  size_t Below(size_t n) { return static_cast<size_t>(rng_() % n); }

  static std::string Q(const std::string& s) { return "\"" + s + "\""; }
  std::string Key(const std::string& k) {
    if (Below(12) != 0) return k;
    std::string u = k;
    for (char& c : u)
      if (c >= 'a' && c <= 'z' && Below(2)) c = static_cast<char>(c - 'a' + 'A');
    return u;
  }
  std::string Pair(const std::string& k, const std::string& v) { return Q(k) + ":" + v; }
  void Member(std::string& out, const std::string& k, const std::string& v) {
    if (Below(8) == 0) return;  // left out
    std::string value = v;
    switch (Below(30)) {
      case 0:
        value = "null";
        break;
      case 1:
        value = Str();  // a text where anything may belong
        break;
      case 2:
        value = "1.5";
        break;
      default:
        break;
    }
    out += Pair(Key(k), value) + ",";
  }
  std::string Integer() {
    static const char* kInts[] = {"0", "1", "1700000000000", "-3", "1.0", "1e3", "9007199254740993",
                                  "99999999999999999999", "2"};
    return Below(4) ? std::to_string(Below(100000)) : kInts[Below(std::size(kInts))];
  }
  std::string Num() {
    static const char* kNums[] = {"0", "-0", "1.5", "1e21", "1e-7", "123456.789", "1e400", "5e-324",
                                  "12345678901234567890", "0.1", "3"};
    return kNums[Below(std::size(kNums))];
  }
  std::string Bool() { return Below(2) ? "true" : "false"; }
  std::string Str() {
    static const char* kStrs[] = {
        "\"\"",          "\"plain\"",         "\"<a href='x'>&amp;</a>\"", "\"line\\nbreak\\t\"",
        "\"\\u2028\\u2029\"", "\"caf\xc3\xa9 \xe6\x97\xa5\"", "\"bad \xff\xfe utf8\"",
        "\"\\ud800 lone\"", "\"emoji \\ud83d\\ude00\"", "\"\\u0000\\u001f\\u007f\""};
    return kStrs[Below(std::size(kStrs))];
  }
  std::string Images() {
    if (Below(3) == 0) return Below(2) ? "null" : "[]";
    return "[{" + Pair(Key("line"), Integer()) + "," + Pair("block", Integer()) + "," +
           Pair("mediaType", Below(2) ? "null" : "\"image/png\"") + "," + Pair("width", Num()) + "}]";
  }
  std::string Any(int depth) {
    switch (Below(depth > 2 ? 4 : 6)) {
      case 0:
        return "null";
      case 1:
        return Num();
      case 2:
        return Str();
      case 3:
        return Bool();
      case 4: {
        std::string s = "[";
        size_t n = Below(4);
        for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + Any(depth + 1);
        return s + "]";
      }
      default: {
        static const char* kKeys[] = {"z", "a", "10", "2", "command", "<k>", "A", "a"};
        std::string s = "{";
        size_t n = Below(5);
        for (size_t i = 0; i < n; ++i)
          s += (i ? "," : "") + Pair(kKeys[Below(std::size(kKeys))], Any(depth + 1));
        return s + "}";
      }
    }
  }

  std::mt19937_64 rng_;
};

TEST(GoReference, RowsReadAndWrittenBack) {
  std::vector<std::string> rows = {
      R"({"kind":"user-text"})",
      R"({"kind":"tool-call","tool":null})",
      R"({"kind":"tool-call","tool":{"input":null,"children":null}})",
      R"({"kind":"tool-call","tool":{"children":[{"kind":"agent-text"},{"kind":"nope"}]}})",
      R"({"kind":"user-text","createdAt":1.5})",
      R"({"kind":"turn-footer","durationMs":1e21,"text":"<&>"})",
      R"({"KIND":"agent-text","Text":"x","IsThinking":true})",
  };
  RowGen gen(20261214);
  for (int i = 0; i < 3000; ++i) rows.push_back(gen.Row());

  std::string input;
  for (const std::string& r : rows) input += oracle::Hex(r) + "\n";
  base::Result<std::string> out =
      oracle::RunGo(NADRO_PACKAGE_DIR + "/testdata/rowsref/main.go",
                    NADRO_BUILD_DIR + "/go-oracle/hook-transcript", input);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  std::vector<std::string> want = oracle::Lines(*out);
  ASSERT_EQ(want.size(), rows.size());

  int failures = 0, oks = 0;
  for (size_t i = 0; i < rows.size() && failures < 10; ++i) {
    base::Result<TranscriptMessagePtr> m = UnmarshalTranscriptMessage(rows[i]);
    std::string got;
    if (m.ok()) {
      base::Result<std::string> text = MarshalTranscriptMessage(**m);
      got = text.ok() ? "ok " + oracle::Hex(*text) : "error " + text.error().Message();
    } else {
      got = "error " + m.error().Message();
    }
    bool same;
    if (want[i].rfind("ok ", 0) == 0) {
      same = got == want[i];
      ++oks;
    } else {
      // Type names in the messages differ (Go's int, main.x); the kind
      // errors are compared whole.
      same = got.rfind("error ", 0) == 0;
      if (want[i].rfind("error transcript:", 0) == 0) same = got == want[i];
    }
    if (!same) {
      ++failures;
      auto show = [](const std::string& s) {
        return s.rfind("ok ", 0) == 0 ? "ok " + oracle::Unhex(s.substr(3)) : s;
      };
      ADD_FAILURE() << "row: " << rows[i] << "\n got: " << show(got) << "\nwant: " << show(want[i]);
    }
  }
  // The corpus must exercise both outcomes.
  EXPECT_GT(oks, 500);
  EXPECT_LT(oks, static_cast<int>(rows.size()) - 200);
}

}  // namespace
}  // namespace hook::transcript
