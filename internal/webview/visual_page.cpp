#include "internal/webview/visual_page.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "internal/webview/policy.h"
#include "internal/webview/script_value.h"
#include "internal/webview/webkit_shared.h"

namespace nadro::webview {

namespace {

constexpr const char* kWorld = "nadro-visual";
constexpr const char* kRulesID = "nadro-visual";

}  // namespace

struct visualPage::state {
  state(base::Clock& clock, std::function<void(float)> h, std::function<void(const std::string&)> o)
      : reports(clock, std::move(h), std::move(o)) {}
  visualReports reports;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool ready = false;
  bool pendingLoad = false;  // a load waits for the content rules
  std::string pendingDoc;
  int ownLoads = 0;  // main-frame loads the view itself started and not yet decided
  int cancelled = 0;
  bool closed = false;
  // Guards gone; a scroll task waiting for the main thread wakes when the
  // view goes.
  std::mutex mu;
  std::condition_variable cv;
  bool gone = false;

  void startLoad() {
    std::string token = NewToken();
    reports.SetToken(token);
    webkit_user_content_manager_remove_all_scripts(content);
    WebKitUserScript* relay =
        webkit_user_script_new_for_world(visualRelayScript(token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_script_unref(relay);
    ++ownLoads;
    webkit_web_view_load_html(view, pendingDoc.c_str(), nullptr);
    pendingDoc.clear();
    pendingLoad = false;
  }
};

namespace {

using state = visualPage::state;

void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* s = static_cast<state*>(data);
  JSCValue* v = messageValue(result);
  if (!v || !jsc_value_is_object(v)) return;
  s->reports.Post(StringProp(v, "t"), StringProp(v, "k"), StringProp(v, "v"));
}

gboolean onDecide(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer data) {
  auto* s = static_cast<state*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A response the engine cannot show would become a download.
    if (!responseShown(d)) {
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    ++s->cancelled;
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  auto [a, uri] = navigationOf(d);
  // The top document changes only through the view's own loads; frames
  // load only about: documents (the srcdoc and blank frames).
  bool own = s->ownLoads > 0 && uri == "about:blank" &&
             webkit_navigation_action_get_navigation_type(a) == WEBKIT_NAVIGATION_TYPE_OTHER &&
             !webkit_navigation_action_is_user_gesture(a);
  if (own) {
    --s->ownLoads;
    webkit_policy_decision_use(d);
    return TRUE;
  }
  if (uri.rfind("about:", 0) == 0 && uri != "about:blank") {
    webkit_policy_decision_use(d);
    return TRUE;
  }
  ++s->cancelled;
  webkit_policy_decision_ignore(d);
  return TRUE;
}

// A store in the user's cache folder, made again for each view so that a
// cache folder removed meanwhile is made anew.
WebKitUserContentFilterStore* newRuleStore() {
  char* dir = g_build_filename(g_get_user_cache_dir(), "nadro", "visual-rules", nullptr);
  g_mkdir_with_parents(dir, 0700);
  WebKitUserContentFilterStore* st = webkit_user_content_filter_store_new(dir);
  g_free(dir);
  return st;
}

// The one ephemeral context of every visual: its data goes with the process,
// and the agent's HTML runs in a sandboxed frame of an opaque origin, so a
// visual keeps nothing another could read. Shared, the visuals share the
// engine's network process instead of starting one per card.
WebKitWebContext* visualContext() {
  static WebKitWebContext* ctx = [] {
    WebKitWebContext* c = newEphemeralContext();
    g_signal_connect(c, "download-started", G_CALLBACK(cancelDownload), nullptr);
    return c;
  }();
  return ctx;
}

// The settings every visual shares: locked down, and no page cache (a
// visual never navigates back). Made once: the engine's first settings probe
// the display's graphics stack, which no later ones do again.
WebKitSettings* visualSettings() {
  static WebKitSettings* settings = [] {
    WebKitSettings* st = newLockedSettings(false);
    // DNS prefetching is off by default; WebKitGTK 2.48 deprecated its setting.
    webkit_settings_set_enable_page_cache(st, FALSE);
    return st;
  }();
  return settings;
}

std::atomic<bool> prepared{false};

struct ruleLoad {
  std::weak_ptr<state> s;
};

}  // namespace

void PrepareVisuals() {
  if (prepared) return;
  // The engine starts with its first object of any kind: a content manager
  // made and dropped.
  g_object_unref(webkit_user_content_manager_new());
  visualSettings();
  visualContext();
  prepared = true;
}

bool VisualsPrepared() { return prepared; }

visualPage::visualPage(base::Clock& clock, std::function<void(float)> onHeight,
                       std::function<void(const std::string&)> open)
    : s(std::make_shared<state>(clock, std::move(onHeight),
                                open ? std::move(open) : [](const std::string& u) { (void)OpenLink(u); })) {
  PrepareVisuals();
  s->content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_in_world(s->content, std::string(kVisualHandler).c_str(),
                                                                       kWorld);
  std::string signal = "script-message-received::" + std::string(kVisualHandler);
  g_signal_connect(s->content, signal.c_str(), G_CALLBACK(onMessage), s.get());
  s->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", visualContext(), "settings",
                                         visualSettings(), "user-content-manager", s->content, nullptr));
  g_object_ref_sink(s->view);
  g_signal_connect(s->view, "decide-policy", G_CALLBACK(onDecide), s.get());
  g_signal_connect(s->view, "create", G_CALLBACK(refuseNewView<state>), s.get());
  g_signal_connect(s->view, "permission-request", G_CALLBACK(denyPermission), s.get());

  std::string rules = visualContentRules();
  GBytes* b = g_bytes_new(rules.data(), rules.size());
  WebKitUserContentFilterStore* store = newRuleStore();
  webkit_user_content_filter_store_save(
      store, kRulesID, b, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer d) {
        std::unique_ptr<ruleLoad> l(static_cast<ruleLoad*>(d));
        GError* err = nullptr;
        WebKitUserContentFilter* f =
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(src), res, &err);
        auto s = l->s.lock();
        if (!f) {
          // Without its rules a visual shows nothing rather than run unfenced.
          if (err) g_printerr("webview: visual content rules: %s\n", err->message);
          g_clear_error(&err);
          return;
        }
        if (s && !s->closed) {
          webkit_user_content_manager_add_filter(s->content, f);
          s->ready = true;
          if (s->pendingLoad) s->startLoad();
        }
        webkit_user_content_filter_unref(f);
      },
      new ruleLoad{s});
  g_bytes_unref(b);
  g_object_unref(store);
  initScroller();
}

visualPage::~visualPage() {
  s->closed = true;
  {
    std::lock_guard lock(s->mu);
    s->gone = true;
  }
  s->cv.notify_all();
  scroller.reset();
  ReleaseView(s->view, s->content, s.get(), std::string(kVisualHandler).c_str(), kWorld);
}

void visualPage::Load(std::string_view html, std::string_view css) {
  s->pendingDoc = VisualDocument(html, css);
  s->pendingLoad = true;
  if (s->ready) s->startLoad();
}

namespace {

// Evaluates script in the relay's world; done gets its error, if any.
void evaluateInWorld(WebKitWebView* view, const std::string& script, std::function<void(base::Error)> done) {
  auto* cb = new std::function<void(base::Error)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), gssize(script.size()), kWorld, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer d) {
        std::unique_ptr<std::function<void(base::Error)>> f(static_cast<std::function<void(base::Error)>*>(d));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
        base::Error e;
        if (!v) e = base::Error::New(std::string("webview: visual: ") + (err ? err->message : "evaluation failed"));
        g_clear_error(&err);
        if (v) g_object_unref(v);
        if (*f) (*f)(e);
      },
      cb);
}

}  // namespace

void visualPage::Eval(const std::string& script, std::function<void(base::Error)> done) {
  evaluateInWorld(s->view, script, std::move(done));
}

namespace {

// One evaluation handed to the main thread, and its outcome.
struct scrollCall {
  std::weak_ptr<state> s{};
  std::string script{};
  bool done = false;
  base::Error err{};
};

}  // namespace

void visualPage::initScroller() {
  {
    std::weak_ptr<state> w = s;
    scroller = std::make_unique<scrollSender>([w](const std::string& script) -> base::Error {
      auto st = w.lock();
      if (!st) return base::Error::New("webview: visual closed");
      auto call = std::make_shared<scrollCall>(scrollCall{w, script});
      auto* held = new std::shared_ptr<scrollCall>(call);
      // An idle source, not g_main_context_invoke: that runs the function
      // on this thread whenever the main thread is not inside the loop, and
      // the web view is the main thread's only. GLib's hand-over to the main
      // thread is ordered by its own locks, which the thread checker cannot
      // see, so it is told.
#if defined(__SANITIZE_THREAD__)
      __tsan_release(held);
#endif
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer d) -> gboolean {
#if defined(__SANITIZE_THREAD__)
            __tsan_acquire(d);
#endif
            auto c = *static_cast<std::shared_ptr<scrollCall>*>(d);
            auto st = c->s.lock();
            auto finish = [c](base::Error e) {
              auto st = c->s.lock();
              if (!st) return;
              {
                std::lock_guard lock(st->mu);
                c->done = true;
                c->err = std::move(e);
              }
              st->cv.notify_all();
            };
            if (!st || st->closed) return G_SOURCE_REMOVE;
            evaluateInWorld(st->view, c->script, finish);
            return G_SOURCE_REMOVE;
          },
          held, [](gpointer d) {
#if defined(__SANITIZE_THREAD__)
            __tsan_acquire(d);
#endif
            delete static_cast<std::shared_ptr<scrollCall>*>(d);
          });
      std::unique_lock lock(st->mu);
      st->cv.wait(lock, [&] { return call->done || st->gone; });
      if (!call->done) return base::Error::New("webview: visual closed");
      return call->err;
    });
    scroller->onError = [w = std::weak_ptr<state>(s)](const base::Error& e) {
      auto st = w.lock();
      bool gone = false;
      if (st) {
        std::lock_guard lock(st->mu);
        gone = st->gone;
      }
      if (!gone) g_printerr("webview: visual scroll: %s\n", e.Message().c_str());
    };
  }
}

void visualPage::ScrollTo(float y) { scroller->ScrollTo(y); }

void visualPage::SetOnScroll(std::function<void(float)> f) { s->reports.SetOnScroll(std::move(f)); }

void* visualPage::Widget() const { return s->view; }

void visualPage::SetBackground(uint8_t r, uint8_t g, uint8_t b) {
  GdkRGBA rgba{r / 255.0, g / 255.0, b / 255.0, 1.0};
  webkit_web_view_set_background_color(s->view, &rgba);
}
bool visualPage::Ready() const { return s->ready; }
int visualPage::Cancelled() const { return s->cancelled; }

}  // namespace nadro::webview
