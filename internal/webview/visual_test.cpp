/*
 * Checks the document builder, the policy and rule texts, the report filter and the scroll sender
 * without opening a web view. The text tests compare or search the strings these functions return,
 * and the srcdoc is decoded as JSON first. The report test drives one visualReports from a table
 * under a fake clock, so the link interval is exact and nothing sleeps. The scroll tests pass a
 * fake send function, which lets them hold an evaluation in flight or make it fail, and call Wait
 * before reading what the background task wrote.
 */
#include "internal/webview/visual.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "base/json/json.h"

namespace nadro::webview {
namespace {

// "+++" marks the insertion point, which is just behind the ">" of the chosen tag. Tags match by
// prefix, so "<header>" counts as "<head". In "<html><body><head" the head is found first but no
// ">" follows it, so the search falls back to "<html>".
TEST(Visual, InjectHead) {
  struct Case {
    const char* name;
    const char* html;
    const char* want;
  } cases[] = {
      {"head", "<html><head><title>t</title></head><body>x</body></html>",
       "<html><head>+++<title>t</title></head><body>x</body></html>"},
      {"head with attributes", "<HEAD lang=en>b", "<HEAD lang=en>+++b"},
      {"html only", "<!doctype html><html lang=en><body>x", "<!doctype html><html lang=en>+++<body>x"},
      {"doctype only", "<!DOCTYPE html><p>x", "<!DOCTYPE html>+++<p>x"},
      {"fragment", "<div>chart</div>", "+++<div>chart</div>"},
      {"empty", "", "+++"},
      {"longer tag name", "<header>h</header>", "<header>+++h</header>"},
      {"unclosed head falls to html", "<html><body><head", "<html>+++<body><head"},
      {"nothing closes", "<head", "+++<head"},
      {"head before html wins", "<html><HEAD>", "<html><HEAD>+++"},
  };
  for (const Case& c : cases) EXPECT_EQ(injectHead(c.html, "+++"), c.want) << c.name;
}

// The JSON text the host document assigns to the frame's srcdoc.
std::string innerOf(const std::string& doc) {
  const std::string start = "document.getElementById(\"f\").srcdoc=";
  size_t at = doc.find(start);
  EXPECT_NE(at, std::string::npos);
  at += start.size();
  // Searching from the end and then requiring the match to finish the document proves that the
  // srcdoc assignment is the last statement of the host's script.
  size_t end = doc.rfind(";\n</script></body></html>");
  EXPECT_EQ(end + std::string(";\n</script></body></html>").size(), doc.size());
  std::string text;
  auto err = base::json::Unmarshal(doc.substr(at, end - at), text);
  EXPECT_TRUE(err.ok()) << err.Message();
  return text;
}

TEST(Visual, DocumentCarriesTheHtmlIntact) {
  const std::string html =
      "<html><head><script>document.write('</script><b>&amp;</b>')</script></head>"
      "<body>\u2028 </body></html></script><!-- -->";
  std::string doc = VisualDocument(html, ":root{--background:#101010;--foreground:#eee}</style><i>");
  std::string inner = innerOf(doc);
  // Only the host's own script element closes in the host document.
  EXPECT_EQ(doc.find("</script>"), doc.size() - std::string("</script></body></html>").size());
  EXPECT_EQ(doc.find("</style><i>"), std::string::npos);
  size_t css = inner.find("<style>:root{--background:#101010;--foreground:#eee}</style><i></style>\n");
  // Offset 12, the length of "<html><head>", puts the theme ahead of everything else in the head.
  EXPECT_EQ(css, std::string("<html><head>").size());
  EXPECT_NE(inner.find("nadro: \"height\""), std::string::npos);
  EXPECT_NE(inner.find("var(--background)"), std::string::npos);
  // Adding 9 skips the "</script>" that ends the injected script, and substr(12) skips
  // "<html><head>". What remains on both sides is the agent's HTML, which must match byte for
  // byte.
  EXPECT_EQ(inner.substr(inner.find("</script><script>document.write") + 9), html.substr(12));
  EXPECT_NE(doc.find("sandbox=\"allow-scripts\""), std::string::npos);
  EXPECT_NE(doc.find("content=\"" + visualPolicy() + "\""), std::string::npos);
}

TEST(Visual, PolicyAndRulesComeFromOneList) {
  std::string csp = visualPolicy();
  for (const char* want :
       {"default-src 'none'",
        "script-src 'unsafe-inline' 'unsafe-eval' https://cdn.jsdelivr.net https://unpkg.com "
        "https://cdnjs.cloudflare.com https://esm.sh;",
        "style-src 'unsafe-inline' https://cdn.jsdelivr.net https://unpkg.com https://cdnjs.cloudflare.com "
        "https://fonts.googleapis.com;",
        "font-src data: https://fonts.gstatic.com https://cdn.jsdelivr.net;", "img-src data: blob:;",
        "connect-src 'none'", "form-action 'none'", "base-uri 'none'", "frame-src about: data:;"})
    EXPECT_NE(csp.find(want), std::string::npos) << want;
  // "https:" does not contain "http:", so this finds only plain http sources.
  EXPECT_EQ(csp.find("http:"), std::string::npos);
  base::json::Value rules;
  ASSERT_TRUE(base::json::Unmarshal(visualContentRules(), rules).ok());
  std::string text = visualContentRules();
  // Position 1 is right after the array's "[". Content rules apply in order, so the block-all rule
  // has to precede the exceptions for the hosts.
  EXPECT_EQ(text.find(R"({"trigger":{"url-filter":".*"},"action":{"type":"block"}})"), 1u);
  for (const char* host : {"cdn\\\\.jsdelivr\\\\.net", "unpkg\\\\.com", "cdnjs\\\\.cloudflare\\\\.com", "esm\\\\.sh",
                           "fonts\\\\.googleapis\\\\.com", "fonts\\\\.gstatic\\\\.com"})
    EXPECT_NE(text.find(std::string("\"^https://") + host + "/\""), std::string::npos) << host;
}

// One Post and the callbacks it must cause; a list left empty means that callback must not run.
struct reportRow {
  const char* token = nullptr;
  const char* kind = nullptr;
  const char* value = nullptr;
  int advanceMs = 0;  // before the report
  std::vector<std::string> wantOpened{};
  std::vector<float> wantHeights{};
  std::vector<float> wantScrolls{};
};

TEST(Visual, Reports) {
  base::FakeClock clock;
  std::vector<std::string> opened;
  std::vector<float> heights;
  std::vector<float> scrolls;
  visualReports r(clock, [&](float h) { heights.push_back(h); }, [&](const std::string& u) { opened.push_back(u); });
  r.SetOnScroll([&](float y) { scrolls.push_back(y); });
  r.Post("", "height", "10");  // before any load: no token yet
  r.SetToken("tok");
  // Row order matters, because the rows share one clock and one last-link time. Link a opens at 0
  // ms, b is dropped at 999 and c opens at 1000, so a dropped link does not restart the second.
  // The row for d opens without advancing the clock because the rejected mailto row already moved
  // it 5000 ms past c.
  const reportRow rows[] = {
      {"tok", "height", "250000", 0, {}, {100000}},
      {"tok", "height", "-5", 0, {}, {0}},
      {"tok", "height", "12.5", 0, {}, {12.5f}},
      {"tok", "height", "NaN", 0, {}, {}},
      {"tok", "height", "tall", 0, {}, {}},
      {"old", "height", "30", 0, {}, {}},
      {"tok", "link", "https://example.com/a", 0, {"https://example.com/a"}, {}},
      {"tok", "link", "https://example.com/b", 999, {}, {}},
      {"tok", "link", "http://example.com/c", 1, {"http://example.com/c"}, {}},
      {"tok", "link", "mailto:a@example.com", 5000, {}, {}},
      {"tok", "link", "javascript:alert(1)", 0, {}, {}},
      {"tok", "link", "HTTPS://example.com/upper", 0, {}, {}},
      {"tok", "link", "https://example.com/d", 0, {"https://example.com/d"}, {}},
      {"", "link", "https://example.com/e", 5000, {}, {}},
      {"tok", "scroll", "3", 0, {}, {}, {3}},
      {"tok", "scroll", "250000", 0, {}, {}, {100000}},
      {"tok", "scroll", "-5", 0, {}, {}, {0}},
      {"tok", "scroll", "NaN", 0, {}, {}, {}},
      {"tok", "scroll", "end", 0, {}, {}, {}},
      {"old", "scroll", "30", 0, {}, {}, {}},
      {"tok", "width", "30", 0, {}, {}, {}},
  };
  for (const reportRow& row : rows) {
    opened.clear();
    heights.clear();
    scrolls.clear();
    clock.Advance(std::chrono::milliseconds(row.advanceMs));
    r.Post(row.token, row.kind, row.value);
    EXPECT_EQ(opened, row.wantOpened) << row.kind << " " << row.value;
    EXPECT_EQ(heights, row.wantHeights) << row.kind << " " << row.value;
    EXPECT_EQ(scrolls, row.wantScrolls) << row.kind << " " << row.value;
  }
}

TEST(Visual, ScrollBurstEndsAtTheLastOffset) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::string> sent;
  int inFlight = 0, most = 0;
  // Declared after the locals its callback captures, so it is destroyed before them.
  scrollSender s([&](const std::string& script) {
    std::unique_lock lock(mu);
    sent.push_back(script);
    most = std::max(most, ++inFlight);
    // Holds the first evaluation until the loop below has finished. ScrollTo must return without
    // waiting for send, or the test would hang here.
    cv.wait(lock, [&] { return release; });
    --inFlight;
    return base::Error();
  });
  for (int i = 0; i < 50; i++) s.ScrollTo(float(i) * 10.25f);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  s.Wait();
  ASSERT_FALSE(sent.empty());
  // The last offset is 49 * 10.25 = 502.25, an exact tie that prints as 502.2 with one decimal.
  EXPECT_EQ(sent.back(), "nadroScroll(502.2)");
  EXPECT_LT(sent.size(), 50u);
  EXPECT_EQ(most, 1);
  // A later request starts a new task.
  s.ScrollTo(7);
  s.Wait();
  EXPECT_EQ(sent.back(), "nadroScroll(7.0)");
}

TEST(Visual, ScrollErrorsAreReportedAndTheTaskGoesOn) {
  std::vector<std::string> errors;
  int calls = 0;
  scrollSender s([&](const std::string&) {
    ++calls;
    return base::Error::New("window gone");
  });
  // Set before the first ScrollTo, since the background task reads this plain member.
  s.onError = [&](const base::Error& e) { errors.push_back(e.Message()); };
  s.ScrollTo(1);
  // Without this wait the second offset could replace the first before it is sent, leaving one
  // call instead of two.
  s.Wait();
  s.ScrollTo(2);
  s.Wait();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(errors, (std::vector<std::string>{"window gone", "window gone"}));
}

}  // namespace
}  // namespace nadro::webview
