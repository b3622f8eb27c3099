// Agent-supplied HTML shown as a visual: the fixed host document that runs it
// in a sandboxed frame, the one list of outside hosts it may load from (both
// as a Content-Security-Policy and as a content-rule list), the relay that
// carries the frame's reports to the app, and the app side of those reports.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace nadro::webview {

// The outside hosts a visual may use, all over https only.
struct visualHosts {
  std::vector<std::string> scripts, styles, fonts;
};
const visualHosts& allowedHosts();

// The host document's Content-Security-Policy.
std::string visualPolicy();
// A content-rule list (WebKit content-blocker JSON) that blocks every load
// but https to the allowed hosts and data:, blob: and about: addresses.
std::string visualContentRules();

// The name of the script message handler the relay posts to.
inline constexpr std::string_view kVisualHandler = "NadroVisual";

// Inserts text right after the first "<head", "<html" or "<!doctype" tag
// (searched for in that order, case-insensitively, whose ">" follows);
// otherwise puts it in front.
std::string injectHead(std::string_view html, std::string_view text);

// The complete host document: the policy, the sandboxed frame `f` and a last
// statement that assigns the inner document (the HTML with the theme CSS and
// the content script injected) to the frame's srcdoc as an escaped JSON
// string.
std::string VisualDocument(std::string_view html, std::string_view css);

// The relay run in the top frame only, in a script world of its own: it
// takes the frame's height, scroll and link messages and posts them, with
// token, to the handler; it defines `nadroScroll`. Links go only with a user's
// activation and at most one a second.
std::string visualRelayScript(std::string_view token);

// The app side of one visual's reports. Post may run on any thread.
class visualReports {
 public:
  visualReports(base::Clock& clock, std::function<void(float)> onHeight, std::function<void(const std::string&)> open)
      : clock(clock), onHeight(std::move(onHeight)), open(std::move(open)) {}

  // What hears the offsets the page scrolled to by itself (keys inside
  // it); the offsets asked for by nadroScroll are not reported.
  void SetOnScroll(std::function<void(float)> f);
  // A new document is loaded: reports carry this token from now on.
  void SetToken(std::string token);
  // One report of the relay; reports without the current token, links that
  // are not http(s) or come less than a second after the last opened one,
  // and heights and offsets that do not parse are dropped; heights and
  // offsets are held to 0 … 100000.
  void Post(std::string_view token, std::string_view kind, std::string_view value);

 private:
  base::Clock& clock;
  std::function<void(float)> onHeight;
  std::function<void(float)> onScroll;
  std::function<void(const std::string&)> open;
  std::mutex mu;
  std::string token;
  bool linked = false;
  base::Clock::time_point lastLink{};
};

// Sends scroll offsets to a page one evaluation at a time: a burst of
// requests ends with the latest offset sent, intermediate ones skipped.
class scrollSender {
 public:
  // send evaluates a script and waits; it runs on the background task.
  explicit scrollSender(std::function<base::Error(const std::string& script)> send) : send(std::move(send)) {}
  ~scrollSender();
  void ScrollTo(float y);
  // Waits for the running task to end.
  void Wait();
  // Called with each evaluation error.
  std::function<void(const base::Error&)> onError;

 private:
  void run();
  std::function<base::Error(const std::string&)> send;
  std::mutex mu;
  float latest = 0;
  bool scrolling = false;
  std::thread task;
};

// "nadroScroll(" + y with one decimal + ")".
std::string scrollScript(float y);

}  // namespace nadro::webview
