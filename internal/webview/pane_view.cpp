/*
 * Runs the pane's web view and decides what its page may do. Each load is recorded in the state
 * and its address noted as expected just before WebKit is asked for it; onDecide then recognises
 * that navigation as the pane's own and judges the others by paneDecide. When the page's process
 * ends, onTerminated repeats the recorded load a limited number of times. The signal handlers hold
 * a plain pointer to the state, so Close disconnects them before the state can go.
 */
#include "internal/webview/pane.h"
#include "internal/webview/policy.h"
#include "internal/webview/webkit_shared.h"

namespace nadro::webview {

// Lives on the heap behind a shared pointer, so the address given to the signal handlers stays the
// same when the pointer is moved into the Pane.
struct Pane::state {
  WebKitWebView* view = nullptr;
  ruvo::platform::Color bg;
  std::function<void(const std::string&)> open;
  std::string expected;  // the address of the pane's own load not yet decided
  // The pane's last own load, made again when the page's process ends.
  std::string lastURI, lastHTML;
  int restarts = 0;  // of the last load, so a page that always crashes is not loaded for ever
  int backgrounds = 0;
  int cancelled = 0;

  void loadURI(const std::string& uri) {
    expected = uri;
    webkit_web_view_load_uri(view, uri.c_str());
  }
  void loadHTML() {
    // With no base address WebKit loads the document as about:blank, so that is the address to
    // expect.
    expected = "about:blank";
    webkit_web_view_load_html(view, lastHTML.c_str(), nullptr);
  }

  void setBackground(ruvo::platform::Color c) {
    // Bytes become fractions of 1, so 255 gives 1.0 and 0x20 about 0.125. Alpha is fixed at 1,
    // which keeps the view opaque whatever the colour says.
    GdkRGBA rgba{c.R / 255.0, c.G / 255.0, c.B / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &rgba);
    ++backgrounds;
  }
};

namespace {

using state = Pane::state;

// TRUE tells WebKit the decision has been made here; FALSE leaves it to the engine's default
// handling.
gboolean onDecide(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer data) {
  auto* s = static_cast<state*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What the engine cannot show would become a download.
    if (!responseShown(d)) {
      ++s->cancelled;
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
    return FALSE;
  }
  auto [a, uri] = navigationOf(d);
  bool user = webkit_navigation_action_is_user_gesture(a);
  // The address alone is not enough: a clicked link to the expected address is still the user's
  // navigation, and a new-window request is never the pane's own.
  bool own = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !s->expected.empty() && uri == s->expected &&
             !user && webkit_navigation_action_get_navigation_type(a) == WEBKIT_NAVIGATION_TYPE_OTHER;
  // Good for one navigation only. If the page later sends itself to the same file address, that is
  // judged as the page's doing and cancelled.
  if (own) s->expected.clear();
  PaneNavigation p = paneDecide(uri, own, user);
  // Even an address allowed inside the pane, such as about:blank, must not open a window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && p == PaneNavigation::Allow) p = PaneNavigation::Cancel;
  if (p == PaneNavigation::Allow) {
    webkit_policy_decision_use(d);
    return TRUE;
  }
  webkit_policy_decision_ignore(d);
  if (p == PaneNavigation::OpenOutside) {
    // A link handed outside leaves the current page in place and is not counted as cancelled.
    s->open(uri);
  } else {
    ++s->cancelled;
  }
  return TRUE;
}

// Without this the pane stays blank until another document is chosen: the
// same one is not loaded again by the caller.
void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* s = static_cast<state*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "ended";
  constexpr int kRestarts = 2;
  // Two reloads for one load; the third end leaves the pane as it is until LoadHTML or LoadFile
  // sets the count back to 0. Before the first load there is nothing to repeat.
  const bool again = (!s->lastURI.empty() || !s->lastHTML.empty()) && s->restarts < kRestarts;
  g_printerr("webview: the pane's page process %s%s\n", why, again ? "; loading its page again" : "");
  if (!again) return;
  ++s->restarts;
  // The load methods clear one of the two when they set the other, so a non-empty address means
  // the last load was a file.
  if (!s->lastURI.empty())
    s->loadURI(s->lastURI);
  else
    s->loadHTML();
}

void onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* err, gpointer) {
  // A load replaced by the next one is not worth a line.
  if (g_error_matches(err, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(err, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return;
  g_printerr("webview: the pane's page did not load: %s\n", err ? err->message : "unknown error");
}

}  // namespace

Pane::Pane(std::shared_ptr<state> s) : s(std::move(s)) {}

base::Result<std::unique_ptr<Pane>> Pane::New(ruvo::platform::Color background,
                                              std::function<void(const std::string&)> open) {
  // Unlike gtk_init, this reports a missing display instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) return base::Error::New("webview: no display for the web pane");
  auto s = std::make_shared<state>();
  s->open = open ? std::move(open) : [](const std::string& u) {
    if (base::Error e = OpenLink(u); !e.ok()) g_printerr("webview: %s\n", e.Message().c_str());
  };
  WebKitSettings* settings = newLockedSettings(false);
  // DNS prefetching is off by default; WebKitGTK 2.48 deprecated its setting.
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  WebKitWebContext* ctx = newEphemeralContext();
  g_signal_connect(ctx, "download-started", G_CALLBACK(cancelDownload), nullptr);
  // Sound needs the user's gesture; the player page then plays muted.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND, nullptr);
  s->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings,
                                         "website-policies", policies, nullptr));
  // The view holds its own references to these three, so the ones from their creation are dropped.
  g_object_unref(policies);
  g_object_unref(ctx);
  g_object_unref(settings);
  if (!s->view) return base::Error::New("webview: the web pane could not be made");
  // A new widget's reference is floating and the first container would take it. Sinking it here
  // gives the pane its own, which Close releases.
  g_object_ref_sink(s->view);
  g_signal_connect(s->view, "decide-policy", G_CALLBACK(onDecide), s.get());
  g_signal_connect(s->view, "create", G_CALLBACK(refuseNewView<state>), s.get());
  g_signal_connect(s->view, "permission-request", G_CALLBACK(denyPermission), s.get());
  g_signal_connect(s->view, "web-process-terminated", G_CALLBACK(onTerminated), s.get());
  g_signal_connect(s->view, "load-failed", G_CALLBACK(onLoadFailed), s.get());
  s->bg = background;
  // Called on the state directly, since SetBackground would skip a colour equal to bg.
  // BackgroundChanges therefore starts at 1.
  s->setBackground(background);
  return std::unique_ptr<Pane>(new Pane(std::move(s)));
}

Pane::~Pane() { Close(); }

void Pane::Close() {
  if (!s->view) return;
  // Done first, so that no handler runs on the state while the widget is taken apart.
  g_signal_handlers_disconnect_by_data(s->view, s.get());
  GtkWidget* w = GTK_WIDGET(s->view);
  if (GtkWidget* parent = gtk_widget_get_parent(w)) gtk_container_remove(GTK_CONTAINER(parent), w);
  gtk_widget_destroy(w);
  // The pane's own reference goes last: it keeps the widget alive after the container has dropped
  // its own.
  g_object_unref(s->view);
  s->view = nullptr;
}

void Pane::SetBackground(ruvo::platform::Color c) {
  if (!s->view || c == s->bg) return;
  s->bg = c;
  s->setBackground(c);
}

void Pane::LoadHTML(const std::string& html) {
  if (!s->view) return;
  s->lastURI.clear();
  s->lastHTML = html;
  s->restarts = 0;
  s->loadHTML();
}

void Pane::LoadFile(const std::string& path) {
  if (!s->view) return;
  GError* err = nullptr;
  // g_filename_to_uri accepts only absolute paths, so a relative one is resolved against the
  // current folder first.
  char* abs = g_canonicalize_filename(path.c_str(), nullptr);
  char* uri = g_filename_to_uri(abs, nullptr, &err);
  g_free(abs);
  if (!uri) {
    g_printerr("webview: %s\n", err ? err->message : "bad file path");
    g_clear_error(&err);
    return;
  }
  // A folder or a missing file is refused before anything is recorded, so the page shown and the
  // load to repeat stay as they were.
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) {
    g_printerr("webview: %s: not a readable file\n", path.c_str());
    g_free(uri);
    return;
  }
  s->lastHTML.clear();
  s->lastURI = uri;
  s->restarts = 0;
  g_free(uri);
  s->loadURI(s->lastURI);
}

void Pane::LoadVideo(const std::string& path) {
  auto page = videoPage(path);
  // If the player page cannot be written, say in a read-only folder, the video file itself is
  // loaded.
  LoadFile(page.ok() ? *page : path);
}

void* Pane::Widget() const { return s->view; }
int Pane::BackgroundChanges() const { return s->backgrounds; }
int Pane::Cancelled() const { return s->cancelled; }

}  // namespace nadro::webview
