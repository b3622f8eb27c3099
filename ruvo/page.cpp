// Page handlers and page state: the application's answers to the web
// engine's questions, with their defaults when it set none.
#include "ruvo/page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <set>
#include <mutex>

#include "base/path/path.h"
#include "base/strconv.h"
#include "ruvo/menu.h"
#include "ruvo/page_state.h"
#include "ruvo/webview.h"
#include "ruvo/window.h"
#include "ruvo/window_internal.h"

namespace ruvo {

// The call counter is replaced, not set to zero: whoever still holds the old pointer goes on
// counting for the old document and cannot disturb the new one's count.
void pageState::resetDocument() {
  std::lock_guard lock(mu);
  channels.clear();
  closedEarly.clear();
  calls = std::make_shared<std::atomic<int>>(0);
}

std::shared_ptr<pageState> newPageState() { return std::make_shared<pageState>(); }

// ---- Page ----

std::optional<Page> PageOf(const WindowPtr& w) {
  // A null window is accepted and has no page.
  if (!w || w->isContent()) return std::nullopt;
  return Page(w);
}

WindowPtr Page::Window() const {
  WindowPtr h = w_->host();
  return h ? h : w_;
}

// Each call wraps the window in a new WebView object, so compare two results by their record and
// not by pointer.
std::shared_ptr<WebView> Page::WebView() const {
  if (!w_->isWebView()) return nullptr;
  return std::make_shared<ruvo::WebView>(w_);
}

// Handlers are swapped under ps.mu, and the request functions below copy them under the same lock.
// A request already running keeps the handler it copied; an empty function brings back the default
// answer.
void Page::SetAuthHandler(std::function<AuthResponse(const AuthRequest&)> f) {
  pageState& ps = w_->pageServices();
  std::lock_guard lock(ps.mu);
  ps.auth = std::move(f);
}

// Setting or clearing this handler also changes what pageHandlesClientCertificates reports.
void Page::SetClientCertificateHandler(
    std::function<ClientCertificateResponse(const ClientCertificateRequest&)> f) {
  pageState& ps = w_->pageServices();
  std::lock_guard lock(ps.mu);
  ps.clientCert = std::move(f);
}

void Page::SetCertificateErrorHandler(std::function<bool(const CertificateError&)> f) {
  pageState& ps = w_->pageServices();
  std::lock_guard lock(ps.mu);
  ps.certificate = std::move(f);
}

// With an empty function, permission requests are again decided by Window::isTrusted.
void Page::SetPermissionHandler(std::function<bool(const PermissionRequest&)> f) {
  pageState& ps = w_->pageServices();
  std::lock_guard lock(ps.mu);
  ps.permission = std::move(f);
}

// A listener is more than an observer here: pageDownloadStarted refuses each download of an
// untrusted window while this list is empty.
Page::Remove Page::OnWillDownload(std::function<void(DownloadEvent*)> f) {
  return w_->pageServices().willDownload.add(std::move(f));
}
Page::Remove Page::OnDownloadDone(std::function<void(const Download&)> f) {
  return w_->pageServices().downloadDone.add(std::move(f));
}
namespace {
std::mutex hookMu;
// A function-local static is built on first use, so the hook can be registered even during static
// initialisation. Callers hold hookMu while they touch the reference.
std::function<void()>& menuHook() {
  static std::function<void()> f;
  return f;
}
}  // namespace

// The hook must be registered before the first OnContextMenu of the process, which reads it once;
// a later one is stored but not run.
void setContextMenuHook(std::function<void()> install) {
  std::lock_guard lock(hookMu);
  menuHook() = std::move(install);
}

Page::Remove Page::OnContextMenu(std::function<void(ContextMenuEvent*)> f) {
  // The first subscription of any page lets the back end hand its menus
  // over; until then every page shows the engine's own menu.
  static std::once_flag once;
  std::call_once(once, [] {
    std::function<void()> install;
    {
      // The installer is copied out so that it runs without hookMu held.
      std::lock_guard lock(hookMu);
      install = menuHook();
    }
    if (!install) return;
    // From another thread the installer is only posted, so OnContextMenu can return before it has
    // run.
    if (loop().isMainThread()) install();
    else loop().post(install);
  });
  return w_->pageServices().contextMenu.add(std::move(f));
}
Page::Remove Page::OnThemeColorChanged(std::function<void(platform::Color, bool)> f) {
  return w_->pageServices().themeColorChanged.add(std::move(f));
}
Page::Remove Page::OnAudibleChanged(std::function<void(bool)> f) {
  return w_->pageServices().audibleChanged.add(std::move(f));
}
Page::Remove Page::OnCaptureStateChanged(std::function<void(CaptureKind, CaptureState)> f) {
  return w_->pageServices().captureChanged.add(std::move(f));
}

std::pair<platform::Color, bool> Page::ThemeColor() const {
  // The result stays "no colour" when the native window is gone or the main loop does not run the
  // lambda.
  std::pair<platform::Color, bool> out{};
  loop().onMain([&] {
    if (!w_->native()) return;
    pageState& ps = w_->pageServices();
    std::lock_guard lock(ps.mu);
    if (ps.hasThemeColor) out = {ps.themeColor, true};
  });
  return out;
}

CaptureState Page::CaptureStateOf(CaptureKind kind) const {
  // Kinds run from 0 to 2, the same range pageCaptureStateChanged accepts as an index into
  // ps.capture.
  if (kind < 0 || kind > 2) return 0;
  CaptureState out = 0;
  loop().onMain([&] {
    if (auto* n = w_->native()) out = n->CaptureState(kind);
  });
  return out;
}

void Page::SetCaptureState(CaptureKind kind, CaptureState state) {
  if (kind < 0 || kind > 2 || state < 0 || state > 2) return;
  loop().onMain([&] {
    if (auto* n = w_->native()) n->SetCaptureState(kind, state);
  });
}

// ---- content rules ----

base::Result<ContentRules> CompileContentRules(const std::string& id, const std::string& json) {
  struct compiled {
    std::shared_ptr<void> list;
    base::Error err;
  };
  MainLoop& l = loop();
  // The callback shares ownership of the channel, so the channel exists for as long as the
  // callback may still deliver into it.
  auto ch = std::make_shared<ResultChan<compiled>>();
  bool started = false;
  l.onMain([&] {
    started = true;
    l.backend().App().CompileContentRules(id, json, "", [ch, &l](std::shared_ptr<void> list, base::Error e) {
      deliver(l, *ch, compiled{std::move(list), std::move(e)});
    });
  });
  // When onMain did not run the lambda, no compilation was started and nothing would deliver a
  // result. Without this check the await below would have nothing to wait for.
  if (!started) return base::Error::New("ruvo: the application has quit");
  compiled c = await(l, *ch);
  if (c.err) return c.err;
  return ContentRules{id, std::move(c.list)};
}

// Entries without a compiled list are skipped. An empty result is still handed over, because that
// is how the rules of a page are removed.
void applyContentRules(platform::Window& n, const std::vector<ContentRules>& rules) {
  std::vector<std::shared_ptr<void>> lists;
  for (const auto& r : rules)
    if (r.list) lists.push_back(r.list);
  n.SetContentRules(lists);
}

void Page::SetContentRules(const std::vector<ContentRules>& rules) {
  loop().onMain([&] {
    if (auto* n = w_->native()) applyContentRules(*n, rules);
  });
}

// ---- evaluation and find in page ----

base::Result<std::string> evalInPage(const WindowPtr& w, const std::string& script) {
  auto v = w->evalRaw(base::Context::Background(), script);
  if (!v.ok()) {
    // A throw in the page is its message alone.
    if (const EvalError* e = base::As<EvalError>(v.error())) return base::Error::New(e->Message);
    return v.error();
  }
  // An empty result becomes "null", so callers such as FindInPage can parse the text as JSON
  // without a special case.
  return v->empty() ? std::string("null") : *v;
}

base::Result<FindResult> Page::FindInPage(const std::string& text, FindOptions o) {
  std::string script = "window.__ruvo.find(";
  // The text goes in as a JSON string literal, so quotes and backslashes in it stay part of the
  // search: a"b gives window.__ruvo.find("a\"b", {"matchCase":false,…}).
  base::json::AppendString(script, text);
  script += std::string(R"(, {"matchCase":)") + (o.MatchCase ? "true" : "false") +
            R"(,"backward":)" + (o.Backward ? "true" : "false") + R"(,"next":)" + (o.FindNext ? "true" : "false") +
            "})";
  auto v = evalInPage(w_, script);
  if (!v.ok()) return base::Wrap(v.error(), "ruvo: finding in the page");
  FindResult r;
  if (auto err = base::json::Unmarshal(*v, r)) return base::Wrap(err, "ruvo: finding in the page");
  return r;
}

void Page::StopFindInPage() {
  loop().onMain([&] {
    // The guard makes this do nothing in a page that has no window.__ruvo.
    if (auto* n = w_->native()) n->Eval("window.__ruvo && window.__ruvo.stopFind()");
  });
}

// ---- the window handler's operations ----

platform::AuthResponse pageAuthRequested(Window& w, const platform::AuthRequest& r) {
  // The handler is copied under the lock and called after its release, so it may itself set
  // handlers on this page without blocking on ps.mu. The other request functions follow the same
  // pattern.
  std::function<AuthResponse(const AuthRequest&)> f;
  {
    pageState& ps = w.pageServices();
    std::lock_guard lock(ps.mu);
    f = ps.auth;
  }
  platform::AuthResponse out;
  // Default is set only when there is no handler. A handler that returns empty credentials has
  // still answered.
  if (!f) {
    out.Default = true;
    return out;
  }
  AuthResponse a = f(AuthRequest{r.Host, r.Port, r.Realm, r.Scheme, r.IsProxy});
  out.Username = a.Username;
  out.Password = a.Password;
  return out;
}

// This tells only whether a handler is set at this moment. It can be cleared before the request
// arrives, so pageClientCertificateRequested checks again.
bool pageHandlesClientCertificates(Window& w) {
  pageState& ps = w.pageServices();
  std::lock_guard lock(ps.mu);
  return static_cast<bool>(ps.clientCert);
}

platform::ClientCertificateResponse pageClientCertificateRequested(Window& w,
                                                                   const platform::ClientCertificateRequest& r) {
  std::function<ClientCertificateResponse(const ClientCertificateRequest&)> f;
  {
    pageState& ps = w.pageServices();
    std::lock_guard lock(ps.mu);
    f = ps.clientCert;
  }
  platform::ClientCertificateResponse out;
  if (!f) {
    out.Default = true;
    return out;
  }
  ClientCertificateRequest req{r.Host, r.Port, r.IsProxy, {}};
  for (const auto& c : r.Certificates)
    req.Certificates.push_back({std::vector<uint8_t>(c.DER.begin(), c.DER.end()), c.Subject, c.Issuer, c.ValidFrom,
                                c.ValidTo});
  ClientCertificateResponse a = f(req);
  out.Cancel = a.Cancel;
  // The answer is matched by its DER bytes against the offered certificates, and the platform's
  // own entry is returned. A certificate that was not offered leaves out.Certificate unset. Sizes
  // are compared first because this form of std::equal would read past a shorter answer.
  if (!a.Certificate.empty()) {
    for (const auto& c : r.Certificates) {
      if (c.DER.size() == a.Certificate.size() && std::equal(c.DER.begin(), c.DER.end(), a.Certificate.begin())) {
        out.Certificate = c;
        break;
      }
    }
  }
  return out;
}

bool pageHandlesCertificateErrors(Window& w) {
  pageState& ps = w.pageServices();
  std::lock_guard lock(ps.mu);
  return static_cast<bool>(ps.certificate);
}

bool pageCertificateError(Window& w, const platform::CertificateError& e) {
  std::function<bool(const CertificateError&)> f;
  {
    pageState& ps = w.pageServices();
    std::lock_guard lock(ps.mu);
    f = ps.certificate;
  }
  // Without a handler the answer is false; there is no fallback to the trust of the origin as
  // there is for permissions.
  if (!f) return false;
  return f(CertificateError{e.URL, e.Host, e.Error, std::vector<uint8_t>(e.Certificate.begin(), e.Certificate.end())});
}

bool pagePermissionRequested(Window& w, const std::vector<std::string>& permissions, const std::string& origin) {
  std::function<bool(const PermissionRequest&)> f;
  {
    pageState& ps = w.pageServices();
    std::lock_guard lock(ps.mu);
    f = ps.permission;
  }
  if (!f) return w.isTrusted(origin);
  return f(PermissionRequest{permissions, origin});
}

std::string downloadName(std::string_view suggested) {
  std::string s(suggested);
  // Backslashes count as separators too: "dir\report.txt" becomes "/dir/report.txt" and then
  // "report.txt". The leading slash makes the path absolute, so ".." elements at its start have
  // nothing to climb to.
  for (char& c : s)
    if (c == '\\') c = '/';
  std::string name = base::path::Base(base::path::Clean("/" + s));
  if (name.empty() || name == "/" || name == ".") return "download";
  return name;
}

namespace {

// lstat does not follow links, so a dangling symbolic link counts as taken. Any lstat failure
// counts as free.
bool taken(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Reserves the first free name by creating it exclusively, so two
// downloads of one name never get the same path.
std::string reservePath(const std::string& path) {
  std::string dir = base::path::Dir(path), base = base::path::Base(path);
  // The number goes before the last dot: "report.txt" becomes "report (2).txt", and "a.tar.gz"
  // becomes "a.tar (2).gz".
  auto dot = base.rfind('.');
  std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : base.substr(dot);
  for (int n = 1;; ++n) {
    std::string p = n == 1 ? path : base::path::Join(dir, stem + " (" + std::to_string(n) + ")" + ext);
    // O_EXCL makes the check and the creation one step. The empty file stays behind as a
    // placeholder, which pageDownloadStarted removes if the download goes elsewhere or is refused.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return p;
    }
    // Only an existing name is worth another number. Other errors, such as a folder that cannot be
    // written, would repeat for each name and keep the loop running, so the path is returned
    // unreserved.
    if (errno != EEXIST) return p;
  }
}

}  // namespace

// This only looks and creates nothing, so the name is free just at the time of the check;
// reservePath is the variant that claims it.
std::string uniquePath(const std::string& path) {
  if (!taken(path)) return path;
  std::string dir = base::path::Dir(path), base = base::path::Base(path);
  auto dot = base.rfind('.');
  std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : base.substr(dot);
  for (int n = 2;; ++n) {
    std::string p = base::path::Join(dir, stem + " (" + std::to_string(n) + ")" + ext);
    if (!taken(p)) return p;
  }
}

std::string pageDownloadStarted(Window& w, const std::string& url, const std::string& suggestedName) {
  pageState& ps = w.pageServices();
  // The refusal comes before the folder is created or a name reserved, so it leaves nothing on
  // disk.
  if (w.untrusted() && ps.willDownload.Empty()) return "";
  DownloadEvent e;
  e.URL = url;
  e.SuggestedName = downloadName(suggestedName);
  auto folder = app().Path("downloads");
  if (folder.ok() && !folder->empty()) {
    // EEXIST is also reported when a plain file has this name, hence the directory check below. If
    // no folder is usable, e.Path stays empty: a listener may still fill it in, otherwise the
    // empty result refuses the download.
    if (::mkdir(folder->c_str(), 0755) == 0 || errno == EEXIST) {
      struct stat st;
      if (::stat(folder->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        e.Path = reservePath(base::path::Join(*folder, e.SuggestedName));
    }
  }
  // Kept apart because listeners may rewrite e.Path, and the placeholder must still be found
  // afterwards.
  std::string reserved = e.Path;
  ps.willDownload.fire(&e);
  // A listener that moved the download elsewhere frees the reserved name.
  if (!reserved.empty() && (e.Refused() || e.Path != reserved)) ::unlink(reserved.c_str());
  if (e.Refused()) return "";
  return e.Path;
}

void pageDownloadFinished(Window& w, const std::string& url, const std::string& path, base::Error err) {
  w.pageServices().downloadDone.fire(Download{url, path, err});
}

// ---- context menus ----

namespace {

// Translates the engine's items into the application's form, submenus included. Null entries are
// dropped, and Enabled and Visible turn into their opposites.
std::vector<MenuItemPtr> contextItems(const std::vector<std::shared_ptr<platform::MenuItem>>& items) {
  std::vector<MenuItemPtr> out;
  for (const auto& it : items) {
    if (!it) continue;
    MenuItemFields f;
    f.ID = it->Name;
    f.Label = it->Label;
    f.Accelerator = it->Accelerator;
    f.Disabled = !it->Enabled;
    f.Hidden = !it->Visible;
    f.Checked = it->Checked;
    switch (it->Type) {
      case platform::MenuItemType::Separator: f.Type = "separator"; break;
      case platform::MenuItemType::Checkbox: f.Type = "checkbox"; break;
      case platform::MenuItemType::Radio: f.Type = "radio"; break;
      default: f.Type = "normal"; break;
    }
    // A submenu decides the type, whatever the switch chose.
    if (it->Submenu) {
      f.Type = "submenu";
      f.Submenu = contextItems(it->Submenu->Items);
    }
    auto item = Item(std::move(f));
    // The engine's identifier travels with the item; withoutRepeats and sameItems later recognise
    // engine items by it.
    item->native = static_cast<int64_t>(it->Native);
    out.push_back(std::move(item));
  }
  return out;
}

// A copy of the menu without engine items already seen, depth first.
std::shared_ptr<platform::Menu> withoutRepeats(const platform::Menu& m, std::set<int64_t>& seen) {
  auto out = std::make_shared<platform::Menu>();
  out->RightToLeft = m.RightToLeft;
  for (const auto& it : m.Items) {
    // The set is shared by all levels, so an engine item that a listener placed both at the top
    // and in a submenu is kept only where it is met first. Items with Native 0 are exempt and may
    // repeat.
    if (it->Native != 0 && !seen.insert(it->Native).second) continue;
    // The item is copied so that replacing its submenu leaves the input menu as it was.
    auto copy = std::make_shared<platform::MenuItem>(*it);
    if (it->Submenu) copy->Submenu = withoutRepeats(*it->Submenu, seen);
    out->Items.push_back(std::move(copy));
  }
  return out;
}

// Tells whether the listeners left the engine's menu as it came: same items, same order, same
// state at each level. Two empty lists are equal.
bool sameItems(const std::vector<std::shared_ptr<platform::MenuItem>>& a,
               const std::vector<std::shared_ptr<platform::MenuItem>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto& x = *a[i];
    const auto& y = *b[i];
    // An item without an engine identifier, or one that is hidden, settles the answer at once,
    // because the engine's own menu could not stand in for it.
    if (x.Native == 0 || x.Native != y.Native || !x.Visible || x.Label != y.Label || x.Enabled != y.Enabled ||
        x.Checked != y.Checked || x.Accelerator != y.Accelerator)
      return false;
    if (static_cast<bool>(x.Submenu) != static_cast<bool>(y.Submenu)) return false;
    if (x.Submenu && !sameItems(x.Submenu->Items, y.Submenu->Items)) return false;
  }
  return true;
}

}  // namespace

bool pageHandlesContextMenu(Window& w) { return !w.pageServices().contextMenu.Empty(); }

platform::ContextMenuResponse pageContextMenu(Window& w, const platform::ContextMenu& m) {
  pageState& ps = w.pageServices();
  std::optional<pageContextTarget> reported;
  {
    std::lock_guard lock(ps.mu);
    // The page's report is taken out even when nobody listens, so it serves one menu at most and
    // cannot describe a later one.
    reported = std::exchange(ps.contextTarget, std::nullopt);
  }
  platform::ContextMenuResponse out;
  if (ps.contextMenu.Empty()) {
    out.Default = true;
    return out;
  }
  platform::ContextMenuTarget t = m.Target;
  if (reported && !m.Complete) {
    // The page reports its position in unzoomed units, so it is scaled before comparing. At zoom
    // 1.5 a reported X of 100 becomes 150 with a slack of 3, so 147 to 153 match. Below zoom 1 the
    // slack stays at 2. The negated test also catches NaN.
    double z = w.native() ? w.native()->Zoom() : 1;
    if (!(z > 0)) z = 1;
    double slack = 2 * std::max(z, 1.0);
    // A menu without a pointer position is matched without comparing places.
    bool matches = !m.Pointer ||
                   (std::fabs(z * reported->X - m.X) <= slack && std::fabs(z * reported->Y - m.Y) <= slack);
    if (matches) {
      const auto& r = reported->target;
      // What the engine said wins; the report only fills empty fields. FrameURL comes from the
      // engine alone.
      if (t.LinkURL.empty()) t.LinkURL = r.LinkURL;
      if (t.LinkText.empty()) t.LinkText = r.LinkText;
      if (t.ImageURL.empty()) t.ImageURL = r.ImageURL;
      if (t.MediaURL.empty()) t.MediaURL = r.MediaURL;
      if (t.SelectionText.empty()) t.SelectionText = r.SelectionText;
      t.Editable = t.Editable || r.Editable;
    }
  }
  auto menu = NewMenu(contextItems(m.Items));
  menu->transient = true;
  ContextMenuEvent e;
  e.LinkURL = t.LinkURL;
  e.LinkText = t.LinkText;
  e.ImageURL = t.ImageURL;
  e.MediaURL = t.MediaURL;
  e.SelectionText = t.SelectionText;
  e.Editable = t.Editable;
  e.FrameURL = t.FrameURL;
  e.Menu = menu;
  ps.contextMenu.fire(&e);
  // A refusal returns with neither Default nor a menu set, so no menu is shown.
  if (e.Refused()) return out;
  {
    std::lock_guard lock(ps.mu);
    // A listener may have replaced the menu, so e.Menu is used from here on. Storing it keeps the
    // menu alive after the event goes out of scope.
    ps.shownContextMenu = e.Menu;
  }
  auto snap = snapshot(e.Menu);
  std::set<int64_t> seen;
  auto shown = withoutRepeats(snap ? *snap : platform::Menu{}, seen);
  // An untouched menu is left to the engine. This must come before TidySeparators, which could
  // change the list and make an untouched menu look edited.
  if (sameItems(shown->Items, m.Items)) {
    out.Default = true;
    return out;
  }
  shown->TidySeparators();
  out.Menu = shown;
  return out;
}

void pageAudibleChanged(Window& w, bool audible) {
  pageState& ps = w.pageServices();
  // Only real changes reach the listeners. The field is used without ps.mu, so this must stay on
  // the main thread.
  if (ps.audible == audible) return;
  ps.audible = audible;
  ps.audibleChanged.fire(audible);
}

void pageCaptureStateChanged(Window& w, CaptureKind kind, CaptureState state) {
  // The kind is used as an array index below, so a value out of range is dropped first.
  if (kind < 0 || kind > 2) return;
  pageState& ps = w.pageServices();
  if (ps.capture[kind] == state) return;
  ps.capture[kind] = state;
  ps.captureChanged.fire(kind, state);
}

void pageThemeColor(Window& w, const std::string& v) {
  platform::Color c{};
  bool ok = false;
  if (!v.empty()) {
    auto parsed = parseColor(v);
    if (parsed.ok()) {
      c = *parsed;
      ok = true;
    }
  }
  pageState& ps = w.pageServices();
  {
    std::lock_guard lock(ps.mu);
    // Cleared before the early return, because a report of the same colour is still a report;
    // otherwise pageLoadEnded would wipe that colour.
    ps.themeColorPending = false;
    if (ok == ps.hasThemeColor && c == ps.themeColor) return;
    ps.themeColor = c;
    ps.hasThemeColor = ok;
  }
  // Fired after the lock is released, so a listener can call ThemeColor, which takes ps.mu.
  ps.themeColorChanged.fire(c, ok);
}

void pageCommitted(Window& w) {
  pageState& ps = w.pageServices();
  std::lock_guard lock(ps.mu);
  ps.contextTarget.reset();
  // The old colour stays in place and is only marked as pending. If the new document names the
  // same colour, listeners hear nothing, instead of a change to none and back.
  ps.themeColorPending = true;
}

void pageLoadEnded(Window& w) {
  pageState& ps = w.pageServices();
  {
    std::lock_guard lock(ps.mu);
    if (!ps.themeColorPending) return;
  }
  // Called outside the lock above because pageThemeColor takes ps.mu itself. The empty value
  // stands for "no colour", and listeners are told only if there was one before.
  pageThemeColor(w, "");
}

}  // namespace ruvo
