// Web views of the back end: making and configuring a window's WKWebView
// (its configuration, preferences, user content and observers), the page
// operations on it, and the web callbacks of the window delegate:
// navigation and response decisions, downloads, load progress, script
// messages, observed keys, new windows, page closing and script panels.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/context_menu.h"
#include "ruvo/internal/darwin/webview.h"
#include "ruvo/internal/darwin/window.h"

namespace ruvo::darwin {
namespace {

// The index is the platform::CaptureKind, so the order must agree with the setters table in
// SetCaptureState. Each name serves both as the getter asked for the state and as the key path
// observed, and webObserved turns a key path back into its kind by its place here.
const char* const kCaptureKeys[3] = {"cameraCaptureState", "microphoneCaptureState", "_displayCaptureState"};

// One throttling preference: how to read and write it, the value that turns its throttling off,
// and whether it is a BOOL, in which case only the low byte of what the getter returns counts.
struct throttleRow {
  const char* getter;
  const char* setter;
  int64_t off;
  bool boolean;
};
const throttleRow kThrottle[4] = {
    {"inactiveSchedulingPolicy", "setInactiveSchedulingPolicy:", 2, false},
    {"_hiddenPageDOMTimerThrottlingEnabled", "_setHiddenPageDOMTimerThrottlingEnabled:", 0, true},
    {"_hiddenPageCSSAnimationSuspensionEnabled", "_setHiddenPageCSSAnimationSuspensionEnabled:", 0, true},
    {"_pageVisibilityBasedProcessSuppressionEnabled", "_setPageVisibilityBasedProcessSuppressionEnabled:", 0, true},
};

// The window of a delegate object, when registered and open.
window* webWindow(id delegate) {
  // Delegate callbacks can still arrive while a window is closing. A closed window counts as none
  // here, so each callback needs an answer of its own for null, above all those that hold a
  // handler WebKit waits for.
  Backend* b = currentBackend();
  if (!b) return nullptr;
  auto it = b->byDelegate.find(delegate);
  if (it == b->byDelegate.end() || it->second->closed) return nullptr;
  return it->second;
}

}  // namespace

// Brings the four preferences to the wanted state. With throttle they take the system's defaults,
// read from a fresh WKPreferences; without it they take the off column. Shared means that prefs
// may also serve another view, so it is replaced by a copy before the first write. The caller's
// prefs may then no longer be the configuration's own and must be read again.
void setBackgroundThrottling(id config, id prefs, bool throttle, bool shared) {
  id fresh = throttle ? alloc("WKPreferences") : nullptr;
  for (const throttleRow& row : kThrottle) {
    if (!respondsTo(prefs, row.setter) || !respondsTo(prefs, row.getter)) continue;
    int64_t want = throttle ? sendInt(fresh, row.getter) : row.off;
    int64_t cur = sendInt(prefs, row.getter);
    // A BOOL getter defines only the low byte of the returned register, and the rest may hold
    // leftovers. 0x7f00 must read as false and 0x7f01 as true, or the comparison below would see
    // differences that are not there.
    if (row.boolean) {
      want = (want & 0xff) != 0;
      cur = (cur & 0xff) != 0;
    }
    if (want == cur) continue;
    // The copy is made at the first real difference only, so preferences that already fit stay
    // shared. It carries over the values read so far, and clearing shared lets the later rows
    // write to this same copy.
    if (shared && respondsTo(prefs, "copyWithZone:")) {
      id copy = sendID(prefs, "copy");
      send(config, "setPreferences:", copy);
      release(copy);
      prefs = sendID(config, "preferences");
      shared = false;
    }
    send(prefs, row.setter, want);
  }
  release(fresh);
}

// An empty set of media types means that none waits for a click. Without autoplay, a configuration
// of our own already has the system's default and needs no write. A shared one may carry its
// opener's setting, so the default is read from a fresh configuration and put back.
void setAutoplay(id config, bool autoplay, bool shared) {
  if (!respondsTo(config, "setMediaTypesRequiringUserActionForPlayback:")) return;
  if (autoplay) {
    send(config, "setMediaTypesRequiringUserActionForPlayback:", 0);
  } else if (shared) {
    id fresh = alloc("WKWebViewConfiguration");
    send(config, "setMediaTypesRequiringUserActionForPlayback:",
         sendInt(fresh, "mediaTypesRequiringUserActionForPlayback"));
    release(fresh);
  }
}

// One handler serves all views. The static keeps whatever the first call made, so the class must
// be registered before that call.
id schemeHandlerInstance() {
  static id handler = alloc("RuvoSchemeHandler");
  return handler;
}

// Everything that belongs to the configuration is set before the view is made, because WKWebView
// takes a copy of it and later changes to conf would not reach the page. When this returns early,
// web stays null, which the page operations below test for.
void window::createWebView(double width, double height) {
  // Pages are shown on a screen: without one the window holds no page.
  if (arrayItems(sendID(cls("NSScreen"), "screens")).empty()) return;
  // A native configuration is the one WebKit passed to the delegate for a page-opened window, and
  // WebKit insists that the new view be made with it. It is retained so that the single release
  // below fits both cases. Schemes are set on a new configuration only, since registering a
  // handler twice for one scheme raises an exception.
  bool native = opts.Native != 0;
  id conf;
  if (native) {
    conf = retain(reinterpret_cast<id>(opts.Native));
  } else {
    conf = alloc("WKWebViewConfiguration");
    for (const std::string& s : opts.Schemes)
      send(conf, "setURLSchemeHandler:forURLScheme:", schemeHandlerInstance(), nsString(s));
    if (opts.DataStore) send(conf, "setWebsiteDataStore:", websiteDataStore(opts.DataStore.get()));
  }
  id prefs = sendID(conf, "preferences");
  send(prefs, "setValue:forKey:", nsBool(opts.DevTools), nsString("developerExtrasEnabled"));
  // Pages never read files beyond what they load: file and universal
  // access from file pages stay off (LoadFile's folder is enforced apart).
  send(prefs, "setValue:forKey:", nsBool(false), nsString("allowFileAccessFromFileURLs"));
  if (respondsTo(prefs, "setElementFullscreenEnabled:")) send(prefs, "setElementFullscreenEnabled:", boolArg(true));
  if (respondsTo(prefs, "setTabFocusesLinks:")) send(prefs, "setTabFocusesLinks:", boolArg(opts.TabFocusesLinks));
  // A new configuration that keeps throttling is already at the defaults. A native one is adjusted
  // either way, since it may carry the opener's choice.
  if (opts.NoBackgroundThrottling || native) {
    setBackgroundThrottling(conf, prefs, !opts.NoBackgroundThrottling, native);
    prefs = sendID(conf, "preferences");
  }
  if (respondsTo(conf, "_setAllowsPictureInPictureMediaPlayback:"))
    send(conf, "_setAllowsPictureInPictureMediaPlayback:", boolArg(opts.PictureInPicture));
  setAutoplay(conf, opts.Autoplay, native);
  // Each window gets a content controller of its own, so that script messages from a page-opened
  // window reach its own delegate and not the opener's. The controller holds its message handlers
  // strongly, so each name added here must be removed in closeWeb or the delegate stays alive. ucc
  // is kept because SetUserScripts changes it later.
  ucc = alloc("WKUserContentController");
  send(ucc, "addScriptMessageHandler:name:", delegate, nsString("ruvo"));
  if (opts.PictureInPicture) send(ucc, "addScriptMessageHandler:name:", delegate, nsString("ruvoPictureInPicture"));
  addUserScripts(opts.Zoom);
  send(conf, "setUserContentController:", ucc);
  // For a native configuration the name is written even when there is no suffix: null clears what
  // the opener may have set.
  if (!opts.UserAgentSuffix.empty() || native)
    send(conf, "setApplicationNameForUserAgent:", opts.UserAgentSuffix.empty() ? nullptr : nsString(opts.UserAgentSuffix));
  web = sendTyped<id, NSRect, id>(sendID(cls("RuvoWebView"), "alloc"), sel("initWithFrame:configuration:"),
                                  NSRect{{0, 0}, {width, height}}, conf);
  // Balances the alloc or retain above; the view has its own copy by now.
  release(conf);
  send(web, "setNavigationDelegate:", delegate);
  send(web, "setUIDelegate:", delegate);
  send(web, "setAutoresizingMask:", 18);
  // The page's own background has to go for whatever lies behind it to show through: the window's
  // transparency, its colour or its vibrancy.
  if (opts.Transparent || opts.BackgroundColor || !opts.Vibrancy.empty()) {
    send(web, "setValue:forKey:", nsBool(false), nsString("drawsBackground"));
    if (opts.BackgroundColor && respondsTo(web, "setUnderPageBackgroundColor:")) {
      const platform::Color& c = *opts.BackgroundColor;
      send(web, "setUnderPageBackgroundColor:", nsColor(c.R, c.G, c.B, c.A));
    }
  }
  if (respondsTo(web, "setInspectable:")) send(web, "setInspectable:", boolArg(opts.DevTools));
  if (opts.NoBackgroundThrottling && respondsTo(web, "_setWindowOcclusionDetectionEnabled:"))
    send(web, "_setWindowOcclusionDetectionEnabled:", boolArg(false));
  if (opts.SwipeNavigation) send(web, "setAllowsBackForwardNavigationGestures:", boolArg(true));
  if (opts.PinchZoom && respondsTo(web, "setAllowsMagnification:")) send(web, "setAllowsMagnification:", boolArg(true));
  // A custom user agent replaces the whole string, including the application name set on the
  // configuration, so the suffix is added again by hand. "A/1" with the suffix "B/2" gives "A/1
  // B/2". SetUserAgent joins them the same way.
  if (!opts.UserAgent.empty()) {
    std::string ua = opts.UserAgent;
    if (!opts.UserAgentSuffix.empty()) ua += " " + opts.UserAgentSuffix;
    send(web, "setCustomUserAgent:", nsString(ua));
  }
  // Zero or less means that no zoom was chosen, and 1 is what a view starts with, so neither needs
  // a call.
  if (opts.Zoom > 0 && opts.Zoom != 1) sendTyped<void, double>(web, sel("setPageZoom:"), opts.Zoom);
  // webObserved reads the new value from the view itself and ignores the change dictionary. The
  // optional keys are recorded in observesAudio and observesCapture, because stopObserving may
  // remove only what was added: removing an unregistered observer raises an exception.
  send(web, "addObserver:forKeyPath:options:context:", delegate, nsString("title"), 1, nullptr);
  if (respondsTo(web, "_isPlayingAudio")) {
    send(web, "addObserver:forKeyPath:options:context:", delegate, nsString("_isPlayingAudio"), 0, nullptr);
    observesAudio = true;
  }
  for (int i = 0; i < 3; i++)
    if (respondsTo(web, kCaptureKeys[i])) {
      send(web, "addObserver:forKeyPath:options:context:", delegate, nsString(kCaptureKeys[i]), 0, nullptr);
      observesCapture[i] = true;
    }
}

// Adds to what ucc already holds and clears nothing, so ucc must exist and a caller that replaces
// scripts must empty it first. Scripts take effect with the next page load, not in the page
// already shown.
void window::addUserScripts(double) {
  auto add = [&](const std::string& source, int64_t time, bool mainOnly) {
    id s = sendID(sendID(cls("WKUserScript"), "alloc"), "initWithSource:injectionTime:forMainFrameOnly:",
                  nsString(source), time, boolArg(mainOnly));
    send(ucc, "addUserScript:", s);
    release(s);
  };
  for (const platform::UserScript& s : opts.UserScripts) add(s.Source, s.AtDocumentEnd ? 1 : 0, !s.AllFrames);
  // Reports the picture-in-picture state as the text "true" or "false", which scriptMessage
  // compares. It runs in the main frame only, since messages from other frames are dropped there.
  // The listeners use the capture phase to see events of any video in the document, and pageshow
  // reports afresh when a page comes back from the history.
  if (opts.PictureInPicture)
    add("(() => { const h = window.webkit && window.webkit.messageHandlers && "
        "window.webkit.messageHandlers.ruvoPictureInPicture; if (!h) return; "
        "const post = () => h.postMessage(String(!!document.pictureInPictureElement)); "
        "document.addEventListener('enterpictureinpicture', post, true); "
        "document.addEventListener('leavepictureinpicture', post, true); "
        "window.addEventListener('pageshow', post); })();",
        0, true);
}

void window::SetUserScripts(const std::vector<platform::UserScript>& scripts) {
  if (!ucc || closed) return;
  // Stored first, because addUserScripts reads the scripts from opts.
  opts.UserScripts = scripts;
  withPool([&] {
    // This also removes the picture-in-picture script, which addUserScripts puts back.
    send(ucc, "removeAllUserScripts");
    addUserScripts(Zoom());
  });
}

// The title is observed for every view and so has no flag: this may run only once for a view,
// while the optional keys are guarded by their flags.
void window::stopObserving() {
  if (!web) return;
  send(web, "removeObserver:forKeyPath:", delegate, nsString("title"));
  if (observesAudio) {
    send(web, "removeObserver:forKeyPath:", delegate, nsString("_isPlayingAudio"));
    observesAudio = false;
  }
  for (int i = 0; i < 3; i++)
    if (observesCapture[i]) {
      send(web, "removeObserver:forKeyPath:", delegate, nsString(kCaptureKeys[i]));
      observesCapture[i] = false;
    }
}

// Undoes what createWebView tied to the delegate: observers, message handlers, and the two
// delegate roles. The handler names must match those added there, and opts.PictureInPicture must
// still have the value it had then. web itself stays set.
void window::closeWeb() {
  if (!web) return;
  withPool([&] {
    stopObserving();
    if (ucc) {
      send(ucc, "removeScriptMessageHandlerForName:", nsString("ruvo"));
      if (opts.PictureInPicture) send(ucc, "removeScriptMessageHandlerForName:", nsString("ruvoPictureInPicture"));
      send(ucc, "removeAllUserScripts");
    }
    send(web, "stopLoading");
    send(web, "setNavigationDelegate:", nullptr);
    send(web, "setUIDelegate:", nullptr);
  });
}

// ---- page operations ----

void window::LoadURL(const std::string& url) {
  if (!web) return;
  // Set before the load starts, because decideAction uses it up at the next main-frame navigation
  // to mark that one as not asked for by the page. LoadHTML and LoadFile do the same.
  programmatic = true;
  withPool([&] { send(web, "loadRequest:", sendID(cls("NSURLRequest"), "requestWithURL:", nsURL(url))); });
}
void window::LoadHTML(const std::string& html, const std::string& baseURL) {
  if (!web) return;
  programmatic = true;
  withPool([&] { send(web, "loadHTMLString:baseURL:", nsString(html), baseURL.empty() ? nullptr : nsURL(baseURL)); });
}
void window::LoadFile(const std::string& path, const std::string& access) {
  if (!web) return;
  programmatic = true;
  readAccess = access;
  withPool([&] { send(web, "loadFileURL:allowingReadAccessToURL:", fileURL(path), fileURL(access)); });
}
void window::Reload(bool ignoreCache) {
  if (web) send(web, ignoreCache ? "reloadFromOrigin" : "reload");
}
void window::StopLoading() {
  if (web) send(web, "stopLoading");
}
void window::GoBack() {
  if (web) send(web, "goBack");
}
void window::GoForward() {
  if (web) send(web, "goForward");
}
bool window::CanGoBack() { return web && sendBool(web, "canGoBack"); }
bool window::CanGoForward() { return web && sendBool(web, "canGoForward"); }
bool window::IsLoading() { return web && sendBool(web, "isLoading"); }
// The text is copied into u inside the pool, as the objects it comes from may be gone once the
// pool ends. Without a view the result is empty.
std::string window::URL() {
  std::string u;
  if (web) withPool([&] { u = stringFromNS(sendID(sendID(web, "URL"), "absoluteString")); });
  return u;
}
void window::Eval(const std::string& script) {
  if (web) withPool([&] { send(web, "evaluateJavaScript:completionHandler:", nsString(script), nullptr); });
}
void window::SetZoom(double z) {
  if (web) sendTyped<void, double>(web, sel("setPageZoom:"), z);
}
double window::Zoom() { return web ? sendTyped<double>(web, sel("pageZoom")) : 1; }
void window::SetUserAgent(const std::string& ua) {
  if (!web) return;
  withPool([&] {
    // Null drops the custom string, and the view goes back to its default, which includes the
    // application name given to the configuration.
    if (ua.empty()) {
      send(web, "setCustomUserAgent:", nullptr);
      return;
    }
    std::string full = ua;
    if (!opts.UserAgentSuffix.empty()) full += " " + opts.UserAgentSuffix;
    send(web, "setCustomUserAgent:", nsString(full));
  });
}
std::string window::UserAgent() {
  std::string ua;
  if (!web) return ua;
  withPool([&] {
    ua = stringFromNS(sendID(web, "customUserAgent"));
    // No custom string is the usual case; the view's effective user agent then comes from the
    // private getter, where there is one.
    if (ua.empty() && respondsTo(web, "_userAgent")) ua = stringFromNS(sendID(web, "_userAgent"));
  });
  return ua;
}
bool window::IsAudible() { return web && respondsTo(web, "_isPlayingAudio") && sendBool(web, "_isPlayingAudio"); }

// Runs body as the body of an async function in the page's own script world, so a promise it
// returns is awaited. The result is handed over as text, with "" for none. done runs before this
// returns when the call is not available, and otherwise later from the completion block, so it
// must not rely on the caller's locals.
void window::CallAsyncFunction(const std::string& body, std::function<void(std::string, base::Error)> done) {
  const char* selector = "callAsyncJavaScript:arguments:inFrame:inContentWorld:completionHandler:";
  if (!web || !respondsTo(web, selector)) {
    done("", base::Error::New("ruvo: Eval requires macOS 11 or later"));
    return;
  }
  withPool([&] {
    Block blk = newBlock<void, id, id>([done](Block, id result, id error) {
      if (error) {
        done("", nsError(error));
        return;
      }
      done(result ? stringFromNS(result) : "", {});
    });
    send(web, selector, nsString(body), nullptr, nullptr, sendID(cls("WKContentWorld"), "pageWorld"), blk);
    // Gives up only this function's reference; WebKit holds its own until the answer comes.
    blockRelease(blk);
  });
}

// A native yes settles it. A native no does not when the option is on: the page is then asked
// through its document, and an error there counts as no. done may therefore run at once or later.
void window::PictureInPictureActive(std::function<void(bool)> done) {
  bool nativeAnswer = web && respondsTo(web, "_isPictureInPictureActive") && sendBool(web, "_isPictureInPictureActive");
  if (nativeAnswer || !opts.PictureInPicture || closed) {
    done(nativeAnswer);
    return;
  }
  CallAsyncFunction("return String(!!document.pictureInPictureElement)",
                    [done](std::string r, base::Error err) { done(!err && std::string_view(r) == "true"); });
}

// Zero stands both for no capture and for a state that cannot be read: no view, a kind outside the
// table, or a system without the getter.
platform::CaptureState window::CaptureState(platform::CaptureKind kind) {
  if (!web || kind < 0 || kind > 2 || !respondsTo(web, kCaptureKeys[kind])) return 0;
  return sendInt(web, kCaptureKeys[kind]);
}
void window::SetCaptureState(platform::CaptureKind kind, platform::CaptureState state) {
  static const char* const setters[3] = {"setCameraCaptureState:completionHandler:",
                                         "setMicrophoneCaptureState:completionHandler:",
                                         "_setDisplayCaptureState:completionHandler:"};
  // A kind that is not being captured is left alone, so this changes a running capture but never
  // starts one. A nonzero state also proves that web is set and that kind is a valid index.
  if (kind < 0 || kind > 2 || CaptureState(kind) == 0) return;
  captureMuted[kind] = state == 2;
  if (respondsTo(web, setters[kind])) send(web, setters[kind], state, nullptr);
}
void window::captureChanged(platform::CaptureKind kind) {
  platform::CaptureState st = CaptureState(kind);
  // The end of a capture clears the mute mark, so that the next capture does not begin as muted.
  // Setting state 2 marks the kind; once the state reads 0, the mark is gone.
  if (st == 0) captureMuted[kind] = false;
  h->CaptureStateChanged(kind, st);
}

platform::Bytes window::SessionState() {
  platform::Bytes out;
  if (!web || !respondsTo(web, "interactionState")) return out;
  withPool([&] {
    if (auto b = bytesFromNS(sendID(web, "interactionState"))) out = *b;
  });
  return out;
}
bool window::RestoreSessionState(const platform::Bytes& state) {
  if (!web || !respondsTo(web, "setInteractionState:")) return false;
  bool current = false;
  withPool([&] {
    send(web, "setInteractionState:", nsData(state));
    // Setting the state reports no result, so a current item in the back-forward list is taken as
    // the sign that there is a page to show.
    current = sendID(sendID(web, "backForwardList"), "currentItem") != nullptr;
  });
  return current;
}

void window::loadFailed(id error, const std::string& fallbackURL) {
  int64_t code = sendInt(error, "code");
  // Errors with these codes end here, and the window's handler gets no LoadFailed for them.
  if (code == -999 || code == 102) return;
  std::string url, description;
  withPool([&] {
    id info = sendID(error, "userInfo");
    // The failing address is looked for in three places in turn: the text in the error, the URL
    // object in the error, and last the caller's fallback.
    url = stringFromNS(sendID(info, "objectForKey:", nsString("NSErrorFailingURLStringKey")));
    if (url.empty()) {
      id u = sendID(info, "objectForKey:", nsString("NSErrorFailingURLKey"));
      if (u && respondsTo(u, "absoluteString")) url = stringFromNS(sendID(u, "absoluteString"));
    }
    description = stringFromNS(sendID(error, "localizedDescription"));
  });
  if (url.empty()) url = fallbackURL;
  h->LoadFailed(url, code, description);
}

// ---- the delegate's web callbacks ----

namespace {

// Without the private getter the navigation type decides: 0 and 1 count as the user's doing, while
// 3 or -1, for example, do not.
bool userInitiated(id action, int64_t type) {
  if (respondsTo(action, "_isUserInitiated")) return sendBool(action, "_isUserInitiated");
  return type >= 0 && type < 2;
}

void scriptMessage(id self, SEL, id, id message) {
  window* w = webWindow(self);
  if (!w) return;
  id frame = sendID(message, "frameInfo");
  // Only the main frame may speak to the program; messages from embedded frames are dropped, and
  // so are bodies that are not strings.
  if (!frame || !sendBool(frame, "isMainFrame")) return;
  id body = sendID(message, "body");
  if (!body || !respondsTo(body, "UTF8String")) return;
  std::string name = stringFromNS(sendID(message, "name"));
  std::string text = stringFromNS(body);
  // The state of picture-in-picture is kept in the window and not passed on; other messages go to
  // the handler as they are.
  if (name == "ruvoPictureInPicture") {
    w->pipActive = text == "true";
    return;
  }
  w->h->Message(text);
}

// WebKit requires the decision handler to be called exactly once, so each path ends in one call: 1
// allows, 0 cancels, 2 turns the navigation into a download. Links marked for download are settled
// first and never reach WillNavigate.
void decideAction(id self, SEL, id, id action, Block handler) {
  if (respondsTo(action, "shouldPerformDownload") && sendBool(action, "shouldPerformDownload")) {
    callBlock(handler, {2});
    return;
  }
  window* w = webWindow(self);
  if (!w) {
    callBlock(handler, {1});
    return;
  }
  platform::Navigation n;
  withPool([&] { n.URL = stringFromNS(sendID(sendID(sendID(action, "request"), "URL"), "absoluteString")); });
  // There is no target frame when the navigation is meant for a new window. It then counts as not
  // in the main frame, so it neither uses up programmatic nor leaves the page.
  id frame = sendID(action, "targetFrame");
  n.IsMainFrame = frame && sendBool(frame, "isMainFrame");
  int64_t t = sendInt(action, "navigationType");
  n.UserInitiated = userInitiated(action, t);
  n.Unasked = t == 2 || t == 3;
  n.Reload = t == 3;
  // The mark lasts for one main-frame navigation. After LoadURL the first such action gets Unasked
  // and clears it, so a link clicked next, type 0, is reported with Unasked false. Frames inside
  // the page do not use it up.
  if (n.IsMainFrame && w->programmatic) {
    w->programmatic = false;
    n.Unasked = true;
  }
  bool allow = w->h->WillNavigate(n);
  // Runs before the handler is answered, while the old page is still in place.
  if (allow && n.IsMainFrame) w->leavingPage();
  callBlock(handler, {static_cast<uintptr_t>(allow ? 1 : 0)});
}

// Tests the start of the value, without regard to case or outer blanks: " Attachment;
// filename=a.txt" is one, "inline; filename=attachment" is not. An empty or blank value finds no
// first character and becomes "", which is too short to match.
bool isAttachment(std::string v) {
  size_t a = v.find_first_not_of(" \t\r\n"), b = v.find_last_not_of(" \t\r\n");
  v = a == std::string::npos ? "" : v.substr(a, b - a + 1);
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v.size() >= 10 && v.compare(0, 10, "attachment") == 0;
}

// A response is shown when it is no attachment and WebKit can display its type. Anything else
// becomes a download: through WKDownload for ordinary responses, or cancelled where that class
// does not exist. Responses of the program's own schemes are cancelled too, and the handler
// fetches them by URL in SchemeDownload.
void decideResponse(id self, SEL, id, id navResponse, Block handler) {
  window* w = webWindow(self);
  std::string url, disposition;
  bool fromScheme = false;
  withPool([&] {
    id response = sendID(navResponse, "response");
    url = stringFromNS(sendID(sendID(response, "URL"), "absoluteString"));
    // An entry for the URL marks the response as coming from a scheme handler, whatever its
    // disposition says. Otherwise the header is read, which only HTTP responses have, and its name
    // is compared without regard to case.
    auto& d = schemeDispositions();
    auto it = d.find(url);
    if (it != d.end()) {
      fromScheme = true;
      disposition = it->second;
    } else if (respondsTo(response, "allHeaderFields")) {
      id fields = sendID(response, "allHeaderFields");
      for (id k : arrayItems(sendID(fields, "allKeys")))
        if (strcasecmp(stringFromNS(k).c_str(), "Content-Disposition") == 0)
          disposition = stringFromNS(sendID(fields, "objectForKey:", k));
    }
  });
  bool attachment = isAttachment(disposition);
  if (!attachment && sendBool(navResponse, "canShowMIMEType")) {
    callBlock(handler, {1});
    return;
  }
  if (!fromScheme) {
    callBlock(handler, {static_cast<uintptr_t>(hasClass("WKDownload") ? 2 : 0)});
    return;
  }
  callBlock(handler, {0});
  if (w) w->h->SchemeDownload(url);
}

// Serves downloads born from an action and from a response. Setting the delegate is what brings
// the download's later callbacks here, and self is the key by which they find the window.
void becameDownload(id self, SEL, id, id, id download) { send(download, "setDelegate:", self); }

// The download's window: the one whose delegate this is.
void decideDestination(id self, SEL, id download, id, id suggested, Block handler) {
  window* w = webWindow(self);
  if (!w) {
    callBlock(handler, {0});
    return;
  }
  std::string url, name = stringFromNS(suggested);
  withPool([&] { url = stringFromNS(sendID(sendID(sendID(download, "originalRequest"), "URL"), "absoluteString")); });
  // The handler chooses the path; an empty one refuses the download, which a null destination
  // cancels.
  std::string path = w->h->DownloadStarted(url, name);
  if (path.empty()) {
    callBlock(handler, {0});
    return;
  }
  // WKDownload fails when a file already exists at its destination, so an old file at the chosen
  // path is deleted first.
  std::remove(path.c_str());
  // Recorded before the answer, so that downloadEnded finds the record however soon the download
  // ends.
  w->downloads[download] = {url, path};
  withPool([&] { callBlock(handler, {word(fileURL(path))}); });
}

// Looks the window up without webWindow, because a closed window must still lose its record,
// though its handler is no longer told. A download without a record, such as one refused in
// decideDestination, is passed over, so DownloadFinished follows only a DownloadStarted that gave
// a path.
void downloadEnded(id self, id download, base::Error err) {
  Backend* b = currentBackend();
  if (!b) return;
  auto it = b->byDelegate.find(self);
  if (it == b->byDelegate.end()) return;
  window* w = it->second;
  auto d = w->downloads.find(download);
  if (d == w->downloads.end()) return;
  // Copied before the erase, which destroys the record that d points to.
  window::downloadRecord r = d->second;
  w->downloads.erase(d);
  if (!w->closed) w->h->DownloadFinished(r.url, r.path, err);
}
void downloadFinished(id self, SEL, id download) { downloadEnded(self, download, {}); }
void downloadFailed(id self, SEL, id download, id error, id) {
  std::string msg;
  withPool([&] { msg = stringFromNS(sendID(error, "localizedDescription")); });
  downloadEnded(self, download, base::Error::New(msg));
}

void provisionalStarted(id self, SEL, id, id) {
  window* w = webWindow(self);
  if (!w) return;
  // Kept for provisionalFailed: once such a load has failed, the view may give the former page's
  // address again.
  w->provisionalURL = w->URL();
  w->h->NavigationStarted(w->provisionalURL);
}
void committed(id self, SEL, id, id) {
  if (window* w = webWindow(self)) w->h->NavigationCommitted(w->URL());
}
void finished(id self, SEL, id, id) {
  if (window* w = webWindow(self)) w->h->LoadFinished();
}
void provisionalFailed(id self, SEL, id, id, id error) {
  if (window* w = webWindow(self)) w->loadFailed(error, w->provisionalURL);
}
void navigationFailed(id self, SEL, id, id, id error) {
  if (window* w = webWindow(self)) w->loadFailed(error, w->URL());
}
void authenticationChallenge(id self, SEL, id, id challenge, Block completion) {
  if (window* w = webWindow(self)) {
    // The duty to answer goes along with the completion block; only without an open window is it
    // answered here.
    w->authChallenge(challenge, completion);
    return;
  }
  callBlock(completion, {1, 0});
}
void processTerminated(id self, SEL, id) {
  if (window* w = webWindow(self)) w->h->RenderProcessGone("terminated");
}
void pageClosed(id self, SEL, id) {
  if (window* w = webWindow(self)) w->h->ClosedByPage();
}

// Script panels: the page's text and handler go to the page panels, for the
// window when it is open.
void alertPanel(id self, SEL, id, id message, id, Block handler) {
  // The window may be null here. The handler is passed on even so, because WebKit waits for its
  // answer; the three panels below do the same.
  jsAlert(webWindow(self), stringFromNS(message), handler);
}
void confirmPanel(id self, SEL, id, id message, id, Block handler) {
  jsConfirm(webWindow(self), stringFromNS(message), handler);
}
void promptPanel(id self, SEL, id, id prompt, id defaultText, id, Block handler) {
  jsPrompt(webWindow(self), stringFromNS(prompt), stringFromNS(defaultText), handler);
}
void openPanel(id self, SEL, id, id parameters, id, Block handler) {
  jsFileInput(webWindow(self), parameters, handler);
}

// The origin text of a WKSecurityOrigin: scheme, "://", host, and ":" with
// the port when it is not 0.
std::string securityOrigin(id origin) {
  if (!origin) return "";
  std::string out;
  withPool([&] {
    out = stringFromNS(sendID(origin, "protocol")) + "://" + stringFromNS(sendID(origin, "host"));
    const int64_t port = sendInt(origin, "port");
    if (port != 0) out += ":" + std::to_string(port);
  });
  return out;
}

// Asks the window whether the page's origin gets the permissions; without
// an open window the answer is no.
bool permissionGranted(id self, const std::vector<std::string>& names, id origin) {
  window* w = webWindow(self);
  return w && w->h->PermissionRequested(names, securityOrigin(origin));
}

// WKPermissionDecision: 1 grant, 2 deny.
uintptr_t decision(bool grant) { return grant ? 1 : 2; }

void mediaCapturePermission(id self, SEL, id, id origin, id, int64_t type, Block handler) {
  // Camera and microphone together are one question with one answer, so a page asking for both
  // cannot be granted just one of them.
  std::vector<std::string> names;
  if (type == 0) names = {"camera"};
  if (type == 1) names = {"microphone"};
  if (type == 2) names = {"camera", "microphone"};
  callBlock(handler, {decision(permissionGranted(self, names, origin))});
}
void geolocationPermission(id self, SEL, id, id origin, id, Block handler) {
  callBlock(handler, {decision(permissionGranted(self, {"geolocation"}, origin))});
}
// Notifications are answered yes or no.
void notificationPermission(id self, SEL, id, id origin, Block handler) {
  callBlock(handler, {static_cast<uintptr_t>(permissionGranted(self, {"notifications"}, origin) ? 1 : 0)});
}

// WebKit expects the new view before this returns, made with the configuration it passed. That
// travels as r.Native through NewWindow to window::createWebView, which builds on it. Null tells
// WebKit that no window was opened.
id createWebView(id self, SEL, id, id configuration, id action, id features) {
  window* w = webWindow(self);
  if (!w) return nullptr;
  platform::NewWindowRequest r;
  withPool([&] {
    r.URL = stringFromNS(sendID(sendID(sendID(action, "request"), "URL"), "absoluteString"));
    auto num = [&](const char* k) -> int64_t {
      // A window feature the page did not give is null and becomes 0, so the handler cannot tell
      // it from a real 0.
      id v = respondsTo(features, k) ? sendID(features, k) : nullptr;
      return v ? sendInt(v, "integerValue") : 0;
    };
    r.X = num("x");
    r.Y = num("y");
    r.Width = num("width");
    r.Height = num("height");
  });
  r.UserInitiated = userInitiated(action, sendInt(action, "navigationType"));
  r.Native = reinterpret_cast<platform::NativeHandle>(configuration);
  std::shared_ptr<platform::Window> made = w->h->NewWindow(r);
  window* n = nativeWindow(made.get());
  return n ? n->web : nullptr;
}

}  // namespace

// Receives the changes for the keys observed in createWebView. The key path only says what
// changed; the value is read from the view at this moment.
void webObserved(id delegate, SEL, id keyPath, id, id, void*) {
  window* w = webWindow(delegate);
  if (!w) return;
  std::string k = stringFromNS(keyPath);
  if (k == "title") {
    std::string t;
    withPool([&] { t = stringFromNS(sendID(w->web, "title")); });
    w->h->TitleChanged(t);
  } else if (k == "_isPlayingAudio") {
    w->h->AudibleChanged(w->IsAudible());
  } else {
    // The position in kCaptureKeys is the capture kind.
    for (int i = 0; i < 3; i++)
      if (k == kCaptureKeys[i]) w->captureChanged(i);
  }
}

// Each function takes self and the selector, then one parameter for each colon in its selector's
// name, in that order; a mismatch would misread the arguments. WebKit asks the delegate which
// optional methods it has, so adding or removing a row also changes what WebKit does by itself.
std::vector<MethodDef> webDelegateMethods() {
  return {method("userContentController:didReceiveScriptMessage:", scriptMessage),
          method("webView:decidePolicyForNavigationAction:decisionHandler:", decideAction),
          method("webView:decidePolicyForNavigationResponse:decisionHandler:", decideResponse),
          method("webView:navigationAction:didBecomeDownload:", becameDownload),
          method("webView:navigationResponse:didBecomeDownload:", becameDownload),
          method("download:decideDestinationUsingResponse:suggestedFilename:completionHandler:", decideDestination),
          method("downloadDidFinish:", downloadFinished),
          method("download:didFailWithError:resumeData:", downloadFailed),
          method("webView:didStartProvisionalNavigation:", provisionalStarted),
          method("webView:didCommitNavigation:", committed),
          method("webView:didFinishNavigation:", finished),
          method("webView:didFailProvisionalNavigation:withError:", provisionalFailed),
          method("webView:didFailNavigation:withError:", navigationFailed),
          method("webView:didReceiveAuthenticationChallenge:completionHandler:", authenticationChallenge),
          method("webViewWebContentProcessDidTerminate:", processTerminated),
          method("webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:", createWebView),
          method("webViewDidClose:", pageClosed),
          method("webView:runJavaScriptAlertPanelWithMessage:initiatedByFrame:completionHandler:", alertPanel),
          method("webView:runJavaScriptConfirmPanelWithMessage:initiatedByFrame:completionHandler:", confirmPanel),
          method("webView:runJavaScriptTextInputPanelWithPrompt:defaultText:initiatedByFrame:completionHandler:",
                 promptPanel),
          method("webView:runOpenPanelWithParameters:initiatedByFrame:completionHandler:", openPanel),
          method("webView:requestMediaCapturePermissionForOrigin:initiatedByFrame:type:decisionHandler:",
                 mediaCapturePermission),
          method("_webView:requestGeolocationPermissionForOrigin:initiatedByFrame:decisionHandler:",
                 geolocationPermission),
          method("_webView:requestNotificationPermissionForSecurityOrigin:decisionHandler:", notificationPermission)};
}

// An Objective-C class name can be registered only once in a process, hence the once_flag. This
// must run before the first createWebView, which looks up RuvoWebView by name.
void registerWebViewClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::vector<MethodDef> methods = contextMenuMethods();
    for (auto& m : embeddedWebViewMethods()) methods.push_back(m);
    classDef("RuvoWebView", "WKWebView", {}, methods);
    registerClipViewClass();
    registerSchemeHandler();
  });
}

}  // namespace ruvo::darwin
