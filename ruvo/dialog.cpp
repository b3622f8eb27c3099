/*
 * Sends open and save panel requests to the back end and cookie requests to the functions a
 * session supplies. Open and Save copy their options into platform structs and go through
 * showPanel, which posts the showing to the main loop and waits on a channel that the panel's
 * callback fills. The cookie methods do no work of their own: they forward to the matching
 * CookieCalls function, or return errNoSession.
 */
#include "ruvo/dialog.h"

#include "ruvo/application.h"
#include "ruvo/menu.h"

namespace ruvo {

namespace {

std::vector<platform::FileFilter> filters(const std::vector<FileFilter>& in) {
  std::vector<platform::FileFilter> out;
  for (const auto& f : in) out.push_back({f.Name, f.Extensions, f.MIMETypes});
  return out;
}

// Gives null, so a panel without a parent, when there is no window or the application has no
// nativeWindow service. Called inside the posted task, so the lookup happens on the loop and not
// on the caller's thread.
platform::Window* parentOf(Application& app, ruvo::Window* w) {
  if (!w || !app.services().nativeWindow) return nullptr;
  return app.services().nativeWindow(w);
}

// Posts the panel (also from the main thread) and waits for its answer.
template <typename T, typename Show>
base::Result<T> showPanel(Show show) {
  Application& app = currentApp();
  MainLoop& loop = app.loop();
  // Shared because the posted task and the panel's callback both hold it beyond this scope.
  auto ch = std::make_shared<ResultChan<base::Result<T>>>();
  bool posted = loop.post([&loop, ch, show] {
    show([&loop, ch](T v, base::Error err) {
      if (err)
        deliver(loop, *ch, base::Result<T>(err));
      else
        deliver(loop, *ch, base::Result<T>(std::move(v)));
    });
  });
  // A refused task never shows a panel, so no answer would come and waiting would have no end.
  if (!posted) return base::Error::New("ruvo: the event loop has stopped");
  return await(loop, *ch);
}

}  // namespace

base::Result<std::vector<std::string>> DialogModule::Open(const OpenDialogOptions& o) const {
  needsApp("Dialog.Open");
  platform::OpenDialogOptions p;
  p.Title = o.Title;
  p.DefaultPath = o.DefaultPath;
  p.ButtonLabel = o.ButtonLabel;
  p.Message = o.Message;
  p.Filters = filters(o.Filters);
  // Files and folders exclude each other here: Directory = true gives OpenFiles false and
  // OpenDirectories true.
  p.OpenFiles = !o.Directory;
  p.OpenDirectories = o.Directory;
  p.Multiple = o.Multiple;
  p.ShowHiddenFiles = o.ShowHiddenFiles;
  p.CreateDirectories = o.CreateDirectories;
  p.TreatPackagesAsDirectories = o.TreatPackagesAsDirectories;
  ruvo::Window* parent = o.Parent;
  // Captures by value, since the lambda is copied into a task that runs later.
  return showPanel<std::vector<std::string>>([p, parent](auto done) {
    Application& app = currentApp();
    app.loop().backend().Dialogs().ShowOpenDialog(parentOf(app, parent), p, done);
  });
}

base::Result<std::string> DialogModule::Save(const SaveDialogOptions& o) const {
  needsApp("Dialog.Save");
  platform::SaveDialogOptions p;
  p.Title = o.Title;
  p.DefaultPath = o.DefaultPath;
  p.ButtonLabel = o.ButtonLabel;
  p.Message = o.Message;
  p.NameFieldLabel = o.NameFieldLabel;
  p.Filters = filters(o.Filters);
  p.ShowHiddenFiles = o.ShowHiddenFiles;
  p.CreateDirectories = o.CreateDirectories;
  p.TreatPackagesAsDirectories = o.TreatPackagesAsDirectories;
  ruvo::Window* parent = o.Parent;
  return showPanel<std::string>([p, parent](auto done) {
    Application& app = currentApp();
    app.loop().backend().Dialogs().ShowSaveDialog(parentOf(app, parent), p, done);
  });
}

base::Error errNoSession() {
  return base::Error::New(
      "ruvo: cookies: a CookiesModule of no session; use ruvo.Cookies or Session.Cookies");
}

base::Result<std::vector<Cookie>> CookiesModule::List(const CookieFilter& f) const {
  // Both checks count: a default module has a null calls_, and a CookieCalls may leave single
  // functions empty, which would throw when called.
  if (!calls_ || !calls_->list) return errNoSession();
  // Passes the module itself so that the function can reach session().
  return calls_->list(*this, f);
}

base::Error CookiesModule::Set(const Cookie& c) const {
  if (!calls_ || !calls_->set) return errNoSession();
  return calls_->set(*this, c);
}

base::Error CookiesModule::Delete(const Cookie& c) const {
  if (!calls_ || !calls_->del) return errNoSession();
  return calls_->del(*this, c);
}

base::Error CookiesModule::Clear() const {
  if (!calls_ || !calls_->clear) return errNoSession();
  return calls_->clear(*this);
}

}  // namespace ruvo
