/*
 * Keeps one WebKit view whose top document is a generated host page, and carries traffic between
 * that page and embedCore. Scripts from the core pass through a queue into the host's script
 * world, and messages come back to the core if they carry the current token. Navigation, load and
 * process signals work on counters that tell loads begun here from a replaced top document; a lost
 * page ends in a new host page or a stop page, as the core decides. Counters, token and queue sit
 * in one shared state, and the signals must be connected before the first load starts.
 */
#include "internal/webview/embed_page.h"

#include <deque>
#include <utility>

#include "internal/webview/script_value.h"
#include "internal/webview/webkit_shared.h"

namespace nadro::webview {

namespace {

// The host script, the message handler and evalJS must all use this same world, or evaluated
// scripts would not find the host script's objects.
constexpr const char* kWorld = "nadro-embed";
constexpr const char* kFrameWorld = "nadro-embed-frame";

// Works character by character into a new string, so the ampersand of an entity just written is
// not escaped again: a<b gives a&lt;b.
std::string htmlText(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// The page owns this through a shared pointer, so a callback that locks its weak pointer keeps the
// state alive until it returns.
struct embedPage::state {
  explicit state(EmbedOptions o, base::Clock& clock)
      : core(std::move(o), [this](std::string script) { evalJS(std::move(script)); }, clock) {}

  embedCore core;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::string doc;
  std::string token;  // the current load's; empty: every report is dropped
  int ownLoads = 0;   // main-frame loads started here and not yet decided
  int commits = 0;    // main-frame commits expected from those loads
  int cancelled = 0;
  int hostLoads = 0;
  bool closed = false;
  // Not cleared once set: the stop page stays, and a later navigation that was not started here is
  // refused.
  bool stopped = false;
  std::deque<std::string> queue;  // scripts waiting for the one in flight
  bool running = false;

  // Loads the host page with new tokens and scripts.
  void loadHost() {
    token = NewToken();
    std::string frameToken = NewToken();
    // Scripts stay with the content manager across loads. Without this, the old host script with
    // its old token would be injected beside the new one.
    webkit_user_content_manager_remove_all_scripts(content);
    auto add = [&](const std::string& src, WebKitUserContentInjectedFrames frames, const char* world) {
      WebKitUserScript* us = world ? webkit_user_script_new_for_world(src.c_str(), frames,
                                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, world,
                                                                       nullptr, nullptr)
                                   : webkit_user_script_new(src.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
                                                            nullptr, nullptr);
      webkit_user_content_manager_add_script(content, us);
      webkit_user_script_unref(us);
    };
    // The host script gets both tokens. The scripts that go into every frame get at most the frame
    // token, so the token onMessage checks is not written into them.
    add(embedHostScript(token, frameToken), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, kWorld);
    add(std::string(frameBridgeScript()), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
    add(frameAdapterScript(frameToken), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, kFrameWorld);
    // Counted before the load starts, because onDecide relies on it: 0 becomes 1 here, onDecide
    // takes it back to 0 and raises commits to 1, and the commit in onLoadChanged returns that to
    // 0.
    ++ownLoads;
    ++hostLoads;
    // With no base address the document is about:blank, which is the address onDecide expects of
    // an own load.
    webkit_web_view_load_html(view, doc.c_str(), nullptr);
  }

  // Shows why the view stopped; no scripts, no reports.
  void stop(const std::string& reason) {
    stopped = true;
    token.clear();
    webkit_user_content_manager_remove_all_scripts(content);
    std::string page = "<!doctype html><meta charset=\"utf-8\"><body style=\"font:13px sans-serif;margin:16px\"><p>" +
                       htmlText(reason) + "</p>";
    // The stop page passes through onDecide too, where the stopped branch would refuse it if it
    // were not counted as an own load.
    ++ownLoads;
    webkit_web_view_load_html(view, page.c_str(), nullptr);
  }

  void lost(const std::string& reason) {
    g_printerr("webview: content process of %s gone (%s); reloading\n", core.URL().c_str(), reason.c_str());
    // Both are cleared before the core is told: late reports of the lost page must not reach it,
    // and scripts made for that page must not run in the next one. Scripts the core makes during
    // Lost stay queued.
    token.clear();
    queue.clear();
    if (core.Lost(reason))
      loadHost();
    else
      stop(core.StopReason());
  }

  // Scripts are evaluated one at a time, in the order they were made.
  void evalJS(std::string script) {
    if (closed) return;
    queue.push_back(std::move(script));
    if (!running) drain();
  }
  void drain();
};

namespace {

using state = embedPage::state;

struct evalCall {
  std::weak_ptr<state> s;
};

void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* s = static_cast<state*>(data);
  JSCValue* v = messageValue(result);
  // The empty token is ruled out before the comparison; otherwise a message with an empty t would
  // match after a loss or a stop.
  if (s->closed || s->token.empty() || !v || !jsc_value_is_object(v)) return;
  if (StringProp(v, "t") != s->token) return;
  s->core.Handle(StringProp(v, "m"), BoolProp(v, "f"), StringProp(v, "o"));
}

// TRUE tells WebKit that the decision was made here, FALSE leaves it to the default handler. The
// order of the cases matters: own loads come before the stopped test, so the stop page can still
// load.
gboolean onDecide(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer data) {
  auto* s = static_cast<state*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What the engine cannot show is offered as a download.
    if (!responseShown(d)) {
      webkit_policy_decision_download(d);
      return TRUE;
    }
    return FALSE;
  }
  auto [a, uri] = navigationOf(d);
  bool user = webkit_navigation_action_is_user_gesture(a) ||
              webkit_navigation_action_get_navigation_type(a) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No window is ever opened; a user's web link goes outside.
    if (user) s->core.WindowOpen(uri);
    ++s->cancelled;
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  // The host page's own load: only the loads started here.
  bool own = s->ownLoads > 0 && uri == "about:blank" && !webkit_navigation_action_is_user_gesture(a) &&
             webkit_navigation_action_get_navigation_type(a) == WEBKIT_NAVIGATION_TYPE_OTHER;
  // Turns one expected decision into one expected commit. A further about:blank navigation finds
  // ownLoads at 0 and is judged like any other.
  if (own) {
    --s->ownLoads;
    ++s->commits;
    webkit_policy_decision_use(d);
    return TRUE;
  }
  if (s->stopped) {
    ++s->cancelled;
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  // The engine does not say which frame navigates: everything else is
  // judged as a frame's navigation, and a top document that changes anyway
  // is caught when it commits.
  Navigation n;
  n.URL = uri;
  const std::string& loading = s->core.Loading();
  // The engine adds a slash to a web address without a path, so both spellings count as the
  // preview's own address.
  n.EmbedFrame = uri == loading || uri == loading + "/";
  n.UserLink = user;
  if (s->core.Decide(n) == Decision::Allow) {
    webkit_policy_decision_use(d);
  } else {
    ++s->cancelled;
    webkit_policy_decision_ignore(d);
  }
  return TRUE;
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
  auto* s = static_cast<state*>(data);
  // This signal follows the main frame, so a commit inside a preview frame does not arrive here.
  if (ev != WEBKIT_LOAD_COMMITTED) return;
  if (s->commits > 0) {
    --s->commits;
    return;
  }
  // The top document was replaced by something other than the host page
  // (a framed page navigated it): its reports are not the host's.
  if (s->stopped) return;
  s->lost("the top document was replaced");
}

void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* s = static_cast<state*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                         : "ended";
  // Loads under way died with the process and bring no more signals; a leftover count would let a
  // foreign commit pass as an own one. The reset must come before lost, which counts a new load.
  s->commits = 0;
  s->ownLoads = 0;
  if (s->stopped || s->closed) return;
  s->lost(why);
}

// A download of this view: its destination is asked for; it is revealed
// when it ends well; OnDownload hears of it either way.
struct downloadState {
  std::weak_ptr<state> s;
  std::string path;
  bool failed = false;
  std::string error;
};

void onDownload(WebKitWebContext*, WebKitDownload* d, gpointer data) {
  auto* w = static_cast<std::weak_ptr<state>*>(data);
  auto* ds = new downloadState{*w, "", false, ""};
  g_signal_connect(d, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer p) -> gboolean {
                     auto* ds = static_cast<downloadState*>(p);
                     auto s = ds->s.lock();
                     std::string path;
                     if (s && !s->closed) path = s->core.Options().ChooseDestination(suggested ? suggested : "");
                     // A cancelled download still emits finished, where the empty path makes the
                     // handler return without a report.
                     if (path.empty()) {
                       webkit_download_cancel(d);
                       return TRUE;
                     }
                     ds->path = path;
                     // Without this WebKit fails the download when the chosen file already exists.
                     webkit_download_set_allow_overwrite(d, TRUE);
                     webkit_download_set_destination(d, path.c_str());
                     return TRUE;
                   }),
                   ds);
  // WebKit emits finished after failed, so the error is kept here and reported once, there.
  g_signal_connect(d, "failed", G_CALLBACK(+[](WebKitDownload*, GError* err, gpointer p) {
                     auto* ds = static_cast<downloadState*>(p);
                     ds->failed = true;
                     ds->error = err ? err->message : "download failed";
                   }),
                   ds);
  g_signal_connect_data(
      d, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer p) {
        auto* ds = static_cast<downloadState*>(p);
        auto s = ds->s.lock();
        if (!s || s->closed || ds->path.empty()) return;
        base::Error err;
        if (ds->failed)
          err = base::Error::New(ds->error);
        else
          s->core.Options().Reveal(ds->path);
        if (s->core.Options().OnDownload) s->core.Options().OnDownload(ds->path, err);
      }),
      ds, [](gpointer p, GClosure*) { delete static_cast<downloadState*>(p); }, GConnectFlags(0));
}

}  // namespace

// Starts the front script; its callback calls drain again, which starts the next one or clears
// running. As running stays true in between, a script made meanwhile just joins the queue and
// order is kept.
void state::drain() {
  if (queue.empty() || closed) {
    running = false;
    return;
  }
  running = true;
  std::string script = std::move(queue.front());
  queue.pop_front();
  auto* call = new evalCall{std::weak_ptr<state>()};
  // The view's data holds a weak pointer to this state.
  auto* self = static_cast<std::weak_ptr<state>*>(g_object_get_data(G_OBJECT(view), "nadro-embed"));
  if (self) call->s = *self;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), gssize(script.size()), kWorld, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer d) {
        std::unique_ptr<evalCall> c(static_cast<evalCall*>(d));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
        // One lock covers the whole callback. A script that fails is logged, and the next one
        // still runs.
        auto s = c->s.lock();
        if (!v && s && !s->closed) g_printerr("webview: embed host: %s\n", err ? err->message : "evaluation failed");
        g_clear_error(&err);
        if (v) g_object_unref(v);
        if (s) s->drain();
      },
      call);
}

namespace {

// A comment draft opening in the page takes the keyboard focus for the
// view: the user types into it next.
EmbedOptions focusOnDraft(EmbedOptions o, std::shared_ptr<std::weak_ptr<state>> self) {
  o.OnDraft = [self, next = std::move(o.OnDraft)](bool on) {
    if (auto s = self->lock(); on && s && !s->closed && s->view) gtk_widget_grab_focus(GTK_WIDGET(s->view));
    if (next) next(on);
  };
  return o;
}

}  // namespace

embedPage::embedPage(EmbedOptions o, base::Clock& clock) {
  auto self = std::make_shared<std::weak_ptr<state>>();
  s = std::make_shared<state>(focusOnDraft(std::move(o), self), clock);
  *self = s;
  const EmbedOptions& opts = s->core.Options();
  s->content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_in_world(s->content, std::string(kEmbedHandler).c_str(),
                                                                       kWorld);
  std::string signal = "script-message-received::" + std::string(kEmbedHandler);
  g_signal_connect(s->content, signal.c_str(), G_CALLBACK(onMessage), s.get());
  WebKitSettings* settings = newLockedSettings(opts.Inspectable);
  WebKitWebContext* ctx = newEphemeralContext();
  // A download can outlast the page, so the context gets a weak pointer of its own, freed with the
  // signal's closure.
  auto* weak = new std::weak_ptr<state>(s);
  g_signal_connect_data(ctx, "download-started", G_CALLBACK(onDownload), weak,
                        [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<state>*>(p); }, GConnectFlags(0));
  s->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings,
                                         "user-content-manager", s->content, nullptr));
  g_object_unref(ctx);
  g_object_unref(settings);
  // A new widget has a floating reference. Sinking it makes it ours, so the view does not depend
  // on the container it is put in.
  g_object_ref_sink(s->view);
  g_object_set_data_full(G_OBJECT(s->view), "nadro-embed", new std::weak_ptr<state>(s),
                         [](gpointer p) { delete static_cast<std::weak_ptr<state>*>(p); });
  SetBackground(opts.BackgroundR, opts.BackgroundG, opts.BackgroundB);
  g_signal_connect(s->view, "decide-policy", G_CALLBACK(onDecide), s.get());
  g_signal_connect(s->view, "create", G_CALLBACK(refuseNewView<state>), s.get());
  g_signal_connect(s->view, "permission-request", G_CALLBACK(denyPermission), s.get());
  g_signal_connect(s->view, "load-changed", G_CALLBACK(onLoadChanged), s.get());
  g_signal_connect(s->view, "web-process-terminated", G_CALLBACK(onTerminated), s.get());
  s->doc = embedHostPage(opts.CSS);
  // Comes after the signals are connected, because the load has to be counted in onDecide and
  // onLoadChanged. The core starts last, when evalJS has a view to use.
  s->loadHost();
  s->core.Start();
}

embedPage::~embedPage() {
  // Set before the release, so a callback that still arrives returns early instead of using the
  // view.
  s->closed = true;
  s->queue.clear();
  ReleaseView(s->view, s->content, s.get(), std::string(kEmbedHandler).c_str(), kWorld);
}

embedCore& embedPage::core() { return s->core; }
void* embedPage::Widget() const { return s->view; }

void embedPage::SetBackground(uint8_t r, uint8_t g, uint8_t b) {
  GdkRGBA rgba{r / 255.0, g / 255.0, b / 255.0, 1.0};
  webkit_web_view_set_background_color(s->view, &rgba);
}

void embedPage::Focus() { gtk_widget_grab_focus(GTK_WIDGET(s->view)); }
int embedPage::Cancelled() const { return s->cancelled; }
int embedPage::HostLoads() const { return s->hostLoads; }

}  // namespace nadro::webview
