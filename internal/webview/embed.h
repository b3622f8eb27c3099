// The live view of one web preview. The view's main document is the host
// page (embed_scripts.cpp): it shows the previewed page in an iframe and
// draws the comment overlay (pick banner, pins, comment popup) above it.
// The app calls the host page's `__nadroHost` object; the host page reports
// through the "NadroEmbed" message handler. Both live in a script world of
// their own, injected into the top frame only, and every report carries the
// token of the load it belongs to, so the previewed page and its frames can
// neither call the host object nor speak as the host page.
//
// embedCore is the view's state without the engine: it builds the host
// calls, reads the page's messages and decides navigations. embedPage
// (embed_page.h) runs it on WebKitGTK. Both run on the GTK main thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json/json.h"
#include "internal/webview/policy.h"

namespace nadro::webview {

inline constexpr std::string_view kEmbedHandler = "NadroEmbed";
// The longest page message read; longer ones are dropped unread.
inline constexpr size_t kMaxHostMessage = 65536;

// A point the user picked on the previewed page.
struct PreviewPick {
  std::string EmbedURL, PageURL, Selector, Element;
  double OffsetX = 0, OffsetY = 0, X = 0, Y = 0;
  std::string Source, Component, Comment;
  bool operator==(const PreviewPick&) const = default;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("PreviewPick", json::Field("embedUrl", &PreviewPick::EmbedURL),
                        json::Field("pageUrl", &PreviewPick::PageURL), json::Field("selector", &PreviewPick::Selector),
                        json::Field("element", &PreviewPick::Element), json::Field("offsetX", &PreviewPick::OffsetX),
                        json::Field("offsetY", &PreviewPick::OffsetY), json::Field("x", &PreviewPick::X),
                        json::Field("y", &PreviewPick::Y), json::Field("source", &PreviewPick::Source, json::omitempty),
                        json::Field("component", &PreviewPick::Component, json::omitempty),
                        json::Field("comment", &PreviewPick::Comment, json::omitempty));
  }
};

// One comment pin as the host page gets it.
struct EmbedAnchor {
  std::string ID;
  int Number = 0;
  std::string Selector;
  double OffsetX = 0, OffsetY = 0;
  std::string Comment, Primary, Secondary;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("Anchor", json::Field("id", &EmbedAnchor::ID), json::Field("number", &EmbedAnchor::Number),
                        json::Field("selector", &EmbedAnchor::Selector),
                        json::Field("offsetX", &EmbedAnchor::OffsetX), json::Field("offsetY", &EmbedAnchor::OffsetY),
                        json::Field("comment", &EmbedAnchor::Comment),
                        json::Field("primary", &EmbedAnchor::Primary, json::omitempty),
                        json::Field("secondary", &EmbedAnchor::Secondary, json::omitempty));
  }
};

// A frame of the previewed page that reported itself.
struct FrameInfo {
  std::string URL;
  std::string Origin;  // the origin it posted from
  bool Top = false;    // the iframe's own document
  bool Bridge = false;
  bool operator==(const FrameInfo&) const = default;
};

// A page message as read.
struct hostMessage {
  std::string Type, URL;
  bool Top = false, Bridge = false;
  std::optional<PreviewPick> Pick;
  std::string ID, Comment;
  bool On = false;
  std::string PageURL;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("hostMessage", json::Field("type", &hostMessage::Type), json::Field("url", &hostMessage::URL),
                        json::Field("top", &hostMessage::Top), json::Field("bridge", &hostMessage::Bridge),
                        json::Field("pick", &hostMessage::Pick), json::Field("id", &hostMessage::ID),
                        json::Field("comment", &hostMessage::Comment), json::Field("on", &hostMessage::On),
                        json::Field("pageUrl", &hostMessage::PageURL));
  }
};

// Reads one message: at most kMaxHostMessage bytes, a JSON object; a pick
// needs a selector of 1 to 2,000 bytes, its element is cut to 200 code
// points, its offsets held to 0…1 and its page address reduced to scheme,
// host and path.
base::Result<hostMessage> parseHostMessage(std::string_view text);

// The script that calls the host object's function `name` with arguments
// already encoded as JSON.
std::string hostCall(std::string_view name, const std::vector<std::string>& jsonArgs);

struct EmbedOptions {
  std::string URL;
  std::string CSS;
  std::map<std::string, std::string> Labels;
  uint8_t BackgroundR = 255, BackgroundG = 255, BackgroundB = 255;
  bool Inspectable = false;
  std::function<void(PreviewPick)> OnPick, OnComment;
  std::function<void(std::string id, std::string comment)> OnEdit;
  std::function<void(bool)> OnCommentMode, OnDraft;
  std::function<void()> OnEscape;
  std::function<void(std::string pageURL)> OnReady;
  std::function<void(FrameInfo)> OnFrame;
  std::function<void(Navigation, Decision)> OnNavigate;
  std::function<void(std::string path, base::Error err)> OnDownload;
  // Where a download goes; "" cancels it. Default: the save dialog.
  std::function<std::string(std::string suggested)> ChooseDestination;
  std::function<void(std::string path)> Reveal;        // default: the file manager
  std::function<void(std::string address)> OpenExternal;  // default: OpenLink
  // Called when the view gives up after repeated losses of its page process,
  // with the text the view shows.
  std::function<void(std::string reason)> OnStopped;
};

// The engine-free state of one web preview view.
class embedCore {
 public:
  // eval runs a script in the host page's world, in call order.
  embedCore(EmbedOptions o, std::function<void(std::string)> eval, base::Clock& clock);

  // Calls a host-object function; waits for "host" when the host page has
  // not reported yet.
  void Call(std::string_view name, const std::vector<std::string>& jsonArgs);
  // The calls the app makes once the view exists: the labels, then the page.
  void Start();

  void Navigate(const std::string& address);
  void Reload() { Call("reload", {}); }
  void SetCommentMode(bool on);
  void SetAnchors(const std::vector<EmbedAnchor>& anchors);
  void OpenComment(const std::string& id);
  void SetCSS(const std::string& css);
  void SetLabels(const std::map<std::string, std::string>& labels);
  void Escape() { Call("escape", {}); }

  // A message of the host page (frame false) or relayed from a frame of
  // the previewed page (frame true, with the origin it posted from).
  void Handle(std::string_view text, bool frame, std::string_view origin);

  // Decides a navigation, opens external ones and loads inside ones in the
  // iframe; OnNavigate is told. Anything but Allow is to be cancelled.
  Decision Decide(const Navigation& n);
  // A page asked for a new window: web addresses open outside, nothing else.
  void WindowOpen(const std::string& address);

  // The page's process is gone (or its document was replaced): true when
  // the host page is to be loaded again (the calls then wait for "host" and
  // the preview starts over at its address); false after the third loss in
  // 60 s, when the view stops and StopReason says why.
  bool Lost(std::string_view reason);

  const EmbedOptions& Options() const { return opts_; }
  const std::string& URL() const { return opts_.URL; }
  const std::string& PageURL() const { return pageURL_; }
  bool BridgeReady() const { return ready_; }
  bool HostReady() const { return host_; }
  std::vector<FrameInfo> Frames() const { return frames_; }
  const std::string& Loading() const { return loading_; }
  size_t Pending() const { return pending_.size(); }
  const std::string& StopReason() const { return stopped_; }
  Policy& policy() { return policy_; }

 private:
  void trusted(const hostMessage& m);
  void relayed(const hostMessage& m, std::string_view origin);

  EmbedOptions opts_;
  std::function<void(std::string)> eval_;
  base::Clock& clock_;
  Policy policy_;
  bool host_ = false;
  std::vector<std::string> pending_;
  std::string pageURL_;
  bool ready_ = false;
  std::vector<FrameInfo> frames_;
  std::string loading_;
  std::deque<base::Clock::time_point> losses_;
  std::string stopped_;
};

// The host page with the theme CSS in place of its marker; "<" in the CSS
// is escaped so the text cannot end its style element.
std::string embedHostPage(std::string_view css);
// The host page's script, run in the host's world of the top frame; token
// stamps its reports, frameToken is what frame adapters must carry.
std::string embedHostScript(std::string_view token, std::string_view frameToken);
// Run at document end in every frame of the previewed page (page world):
// picking, selectors, source locations and pin positions.
std::string_view frameBridgeScript();
// Run after it in every frame, in a world of its own: frame reports,
// Escape forwarding and in-place reload.
std::string frameAdapterScript(std::string_view frameToken);

}  // namespace nadro::webview
