// The codec rules every record follows, shown on real records.
#include <gtest/gtest.h>

#include "hook/gatewayapi/codec.h"
#include "hook/gatewayapi/events.h"
#include "hook/gatewayapi/roundtrip_test.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace hook::gatewayapi {
namespace {

using testutil::At;
using testutil::MustDecode;
using testutil::MustEncode;

// Each row decodes into a new record and checks three members, so a member the text leaves out has
// to show its default: port 0 or an empty source.
TEST(CodecRules, MemberNamesMatchWithoutRegardToCase) {
  struct Case {
    const char* text;
    const char* name;
    int64_t port;
    const char* source;
  };
  const Case cases[] = {
      {R"({"name":"a","port":1,"source":"node"})", "a", 1, "node"},
      {R"({"NAME":"a","Port":1,"SOURCE":"node"})", "a", 1, "node"},
      {R"({"nAmE":"a","pOrT":2,"sOuRcE":"bun"})", "a", 2, "bun"},
      // An exact match wins over a folded one whatever the order; otherwise
      // the last one read fills the member.
      {R"({"Name":"folded","name":"exact"})", "exact", 0, ""},
      {R"({"name":"first","NAME":"second"})", "second", 0, ""},
      // Unknown members are skipped, whatever their value.
      {R"({"name":"a","extra":{"deep":[1,2,{"x":null}]},"port":3})", "a", 3, ""},
  };
  for (const Case& c : cases) {
    // MustDecode is used since a difference in letter case or an unknown member must not turn into
    // an error.
    HTTPServer s = MustDecode<HTTPServer>(c.text);
    EXPECT_EQ(s.Name, c.name) << c.text;
    EXPECT_EQ(s.Port, c.port) << c.text;
    EXPECT_EQ(s.Source, c.source) << c.text;
  }
}

// Whether a number fits is judged by its text and not its value: 1.0 and 1e3 are whole numbers,
// yet both are refused.
TEST(CodecRules, IntegerMembersRefuseFractionsExponentsAndText) {
  struct Case {
    const char* value;
    bool ok;
  };
  const Case cases[] = {
      {"8080", true},  {"-1", true},          {"0", true},
      {"1.0", false},  {"1e3", false},        {"1E3", false},
      {"1.5", false},  {"\"8080\"", false},   {"true", false},
      {"[]", false},   {"9223372036854775807", true},
      {"9223372036854775808", false},  // beyond 64 bits
      {"null", true},  // null leaves the member as it is
  };
  for (const Case& c : cases) {
    // The value under test sits between two good members, so the reader also has to find its way
    // on to "name" after it.
    std::string text = std::string(R"({"id":"x","port":)") + c.value + R"(,"name":"after"})";
    base::Result<HTTPServer> r = base::json::Decode<HTTPServer>(text);
    EXPECT_EQ(r.ok(), c.ok) << text;
  }
  // Unsigned members refuse negative numbers, even -0.
  for (const char* v : {"-1", "-0", "1.5"}) {
    // HostMemory::Total is a uint64_t; HTTPServer above has signed members, where "-1" passes.
    std::string text = std::string(R"({"total":)") + v + "}";
    EXPECT_FALSE(base::json::Decode<HostMemory>(text).ok()) << text;
  }
  // Number members take fractions and exponents.
  EXPECT_EQ(MustDecode<UsageWindow>(R"({"usedPercentage":1e1})").UsedPercentage, 10);
}

TEST(CodecRules, AFailingMemberFailsTheWholeRecordButReadsOn) {
  // Like the daemon's codec, decoding goes on after a type error and the
  // error is reported at the end; callers drop the whole record.
  HTTPServer s;
  // Unmarshal fills a record the caller owns, so s can still be looked at after the error.
  base::Error err = base::json::Unmarshal(R"({"port":1.5,"name":"vite"})", s);
  ASSERT_TRUE(err);
  // The text names the record and the member as its JsonMembers table spells them, "HTTPServer"
  // and "port", not the C++ member Port.
  EXPECT_EQ(err.Message(),
            "json: cannot unmarshal number 1.5 into Go struct field HTTPServer.port of type int64");
  // "name" stands after the bad port in the text, so "vite" can only be there if reading went on
  // past the error.
  EXPECT_EQ(s.Name, "vite");
}

TEST(CodecRules, WriterEscapesHtmlCharactersAndLineSeparators) {
  struct Case {
    // A std::string because one row holds a NUL byte: its length 9 counts n, u, l, NUL, b, e, l, l
    // and 0x07, while a plain C string would end after "nul".
    std::string in;
    const char* want;
  };
  // The literal "a\xff" "b\xc3" is split because a hex escape takes in all hex digits that follow
  // it, and b is one. The 0x7f byte and valid multi-byte text pass through unescaped.
  const Case cases[] = {
      {"<script>&</script>", R"("\u003cscript\u003e\u0026\u003c/script\u003e")"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"quote\" back\\ tab\t nl\n", R"("quote\" back\\ tab\t nl\n")"},
      {std::string("nul\0bell\x07", 9), R"("nul\u0000bell\u0007")"},
      {"\x7f caf\xc3\xa9 \xf0\x9f\x98\x80", "\"\x7f caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      // Bytes that are not UTF-8 are written as U+FFFD, one per bad byte.
      {"a\xff" "b\xc3", R"("a\ufffdb\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
  };
  for (const Case& c : cases) {
    ChatCommand cmd{.Name = c.in};
    // Description and InputHint are empty and marked omitempty, so only the name and the unmarked
    // openTerminalOnRun surround the text under test.
    EXPECT_EQ(MustEncode(cmd), std::string(R"({"name":)") + c.want + R"(,"openTerminalOnRun":false})")
        << c.in;
  }
}

TEST(CodecRules, ReaderAcceptsEscapedAndPlainFormsAndRepairsBadUtf8) {
  struct Case {
    std::string json_text;
    std::string want;
  };
  // The pair d83d de00 joins to 0x10000 + 0x3d * 0x400 + 0x200 = 0x1f600, the four bytes f0 9f 98
  // 80. In "\xc3\x28" only the first byte is bad, so the "(" after it survives; a sequence cut off
  // after three bytes gives three replacements.
  const Case cases[] = {
      {R"("\u003ca\u003e \u0026")", "<a> &"},
      {"\"<a> &\"", "<a> &"},
      {R"("\u2028\u2029")", "\u2028\u2029"},
      {"\"\xe2\x80\xa8\"", "\u2028"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\ud83d x")", "\xef\xbf\xbd x"},  // a lone surrogate
      {"\"a\xff" "b\"", "a\xef\xbf\xbd" "b"},
      {"\"\xc3\x28\"", "\xef\xbf\xbd("},
      {"\"\xf0\x9f\x98\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    AgentEphemeralBlock b = MustDecode<AgentEphemeralBlock>(R"({"type":)" + c.json_text + "}");
    EXPECT_EQ(b.Type, c.want) << c.json_text;
  }
}

TEST(CodecRules, MissingAndNullMembersReadAsEmpty) {
  // One member of each sort is given as null: text, integer, plain list, optional record and bool.
  HTTPServer s = MustDecode<HTTPServer>(
      R"({"id":null,"port":null,"helperPorts":null,"git":null,"isCurrentContext":null})");
  EXPECT_EQ(s, HTTPServer{});
  EXPECT_EQ(MustDecode<HTTPServer>("{}"), HTTPServer{});
  // A whole record given as null is no record.
  EXPECT_EQ(MustDecode<EventMessage>(R"({"gateway":null,"context":null})"), EventMessage{});
  // At the top level null is accepted too, while the "[]" and "\"x\"" below are the wrong kind and
  // fail.
  EXPECT_TRUE(base::json::Decode<HTTPServer>("null").ok());
  // Wrong JSON kinds fail.
  for (const char* text : {R"({"id":1})", R"({"helperPorts":{}})", R"({"git":[]})",
                           R"({"isCurrentContext":"true"})", "[]", "\"x\""})
    EXPECT_FALSE(base::json::Decode<HTTPServer>(text).ok()) << text;
}

TEST(CodecRules, AbsentListsAreNullAndReadBackAsEmpty) {
  // Title and Options are not marked omitempty and so appear even in an untouched menu; Keys is
  // marked and stays out.
  AgentPlanMenu menu;
  EXPECT_EQ(MustEncode(menu), R"({"title":"","options":null})");
  menu.Options = std::vector<std::string>{};
  EXPECT_EQ(MustEncode(menu), R"({"title":"","options":[]})");
  AgentPlanMenu back = MustDecode<AgentPlanMenu>(R"({"options":null})");
  EXPECT_FALSE(back.Options.has_value());
  EXPECT_TRUE(ListOf(back.Options).empty());
  back = MustDecode<AgentPlanMenu>(R"({"options":["a","b"]})");
  EXPECT_EQ(ListOf(back.Options), (std::vector<std::string>{"a", "b"}));
  // Lists left out when empty are written neither when empty nor absent.
  EXPECT_EQ(MustEncode(AgentEphemeralBlock{.Type = "t", .Lines = {}}), R"({"type":"t"})");
}

TEST(CodecRules, TimestampsAreRfc3339Text) {
  struct Case {
    const char* text;
    bool ok;
    // nullptr in the rows that must fail, where there is nothing to write back.
    const char* rewritten;  // as written back
  };
  // Writing back drops trailing zeros of the fraction (.120000 becomes .12) and turns +00:00 into
  // Z, but keeps nine digits and an offset such as -07:30.
  const Case cases[] = {
      {R"("2026-03-04T05:06:07Z")", true, R"("2026-03-04T05:06:07Z")"},
      {R"("2026-03-04T05:06:07.120000Z")", true, R"("2026-03-04T05:06:07.12Z")"},
      {R"("2026-03-04T05:06:07.123456789-07:30")", true,
       R"("2026-03-04T05:06:07.123456789-07:30")"},
      {R"("2026-03-04T05:06:07+00:00")", true, R"("2026-03-04T05:06:07Z")"},
      {R"("2026-03-04 05:06:07Z")", false, nullptr},
      {R"("2026-03-04")", false, nullptr},
      {R"("")", false, nullptr},
      {R"("2026-03-04T05:06:07\u005a")", false, nullptr},  // escapes are not undone
      {"1772600767", false, nullptr},
      {"{}", false, nullptr},
      {"true", false, nullptr},
  };
  for (const Case& c : cases) {
    std::string text = std::string(R"({"resetsAt":)") + c.text + "}";
    base::Result<UsageWindow> r = base::json::Decode<UsageWindow>(text);
    EXPECT_EQ(r.ok(), c.ok) << text << ": " << r.error().Message();
    if (r.ok() && c.rewritten) {
      ASSERT_TRUE(r->ResetsAt.has_value());
      EXPECT_EQ(MustEncode(*r), std::string(R"({"label":"","usedPercentage":0,"resetsAt":)") +
                                    c.rewritten + "}");
    }
  }
  // The reader looks for the opening quote of the text first, so for a bare 5 the message
  // complains about the quote.
  EXPECT_EQ(base::json::Decode<UsageWindow>(R"({"resetsAt":5})").error().Message(),
            R"(parsing time "5" as "\"2006-01-02T15:04:05Z07:00\"": cannot parse "5" as "\"")");
  // null: absent for an optional timestamp, unchanged for a plain one.
  EXPECT_FALSE(MustDecode<UsageWindow>(R"({"resetsAt":null})").ResetsAt.has_value());
  UsageAccount acc;
  // A known time is set first, so that "unchanged" can be told from "reset to the default".
  acc.CapturedAt = At("2020-01-01T00:00:00Z");
  ASSERT_FALSE(base::json::Unmarshal(R"({"capturedAt":null})", acc));
  EXPECT_EQ(acc.CapturedAt, At("2020-01-01T00:00:00Z"));
}

TEST(CodecRules, TimestampsOutsideTheWritableRangeFailTheWrite) {
  UsageAccount acc;
  // One second past the last second of 9999 is the start of year 10000, the first year refused.
  acc.CapturedAt = At("9999-12-31T23:59:59Z").Add(std::chrono::seconds(1));
  base::Result<std::string> r = base::json::Marshal(acc);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year outside "
            "of range [0,9999]");
  // An offset of 24 * 3600 seconds is 24 hours, one more than the highest hour allowed; the year
  // itself is fine here.
  acc.CapturedAt = At("2020-01-01T00:00:00Z").In(24 * 3600);
  r = base::json::Marshal(acc);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: timezone "
            "hour outside of range [0,23]");
  // Year 0 is the lower end of the range and still belongs to it.
  acc.CapturedAt = At("0000-01-01T00:00:00Z");
  EXPECT_TRUE(base::json::Marshal(acc).ok());
}

TEST(CodecRules, NumbersAreWrittenAsTheDaemonWritesThem) {
  struct Case {
    double v;
    const char* want;
  };
  // Plain digits are used from 1e-6 up to below 1e21 and an exponent outside that span; negative
  // zero keeps its sign.
  const Case cases[] = {
      {0, "0"},          {1.5, "1.5"},         {1e20, "100000000000000000000"},
      {1e21, "1e+21"},   {1e-6, "0.000001"},   {1e-7, "1e-7"},
      {-0.0, "-0"},      {1700000000.25, "1700000000.25"},
  };
  for (const Case& c : cases) {
    UsageWindow w{.UsedPercentage = c.v};
    EXPECT_EQ(MustEncode(w), std::string(R"({"label":"","usedPercentage":)") + c.want + "}");
  }
  // JSON has no text for NaN, so the write has to report an error.
  UsageWindow nan{.UsedPercentage = std::nan("")};
  EXPECT_FALSE(base::json::Marshal(nan).ok());
}

}  // namespace
}  // namespace hook::gatewayapi
