#include "internal/desk/dialogs.h"

#include <cstdlib>
#include <thread>

#include "base/path/path.h"
#include "internal/i18n/i18n.h"
#include "ruvo/dialog.h"
#include "ruvo/paths.h"

namespace nadro::desk {

std::string DownloadPath(const std::string& home, const std::string& name) {
  return base::path::Join(ruvo::userDir(home, "downloads"), name);
}

namespace {

std::vector<std::string> openFiles(ruvo::OpenDialogOptions o) {
  o.Multiple = true;
  auto r = ruvo::Dialog.Open(o);
  return r ? *r : std::vector<std::string>{};
}

std::string home() {
  const char* h = std::getenv("HOME");
  return h ? h : "";
}

}  // namespace

std::vector<std::string> PickAttachments(ruvo::Window* w) { return openFiles({.Parent = w, .Title = "Attach"}); }

// The panels run modal until the user answers, which may take minutes, so
// each wait has a thread of its own rather than holding one of the
// background pool's few workers for that long.
void PickUploads(ruvo::Window* w, std::function<void(std::vector<std::string>)> done) {
  std::thread([w, done = std::move(done)] {
    done(openFiles({.Parent = w, .Title = i18n::T("rail.uploadHere")}));
  }).detach();
}

void PickDownloadPath(ruvo::Window* w, const std::string& name, std::function<void(std::string)> done) {
  std::thread([w, name, done = std::move(done)] {
    auto r = ruvo::Dialog.Save({.Parent = w,
                                .Title = i18n::T("rail.download"),
                                .DefaultPath = DownloadPath(home(), name),
                                .CreateDirectories = true});
    done(r ? *r : std::string());
  }).detach();
}

std::vector<std::string> PickFonts(ruvo::Window* w) {
  return openFiles({.Parent = w, .Title = "Import font", .Filters = {{.Name = "Fonts", .Extensions = {"otf", "ttf"}}}});
}

}  // namespace nadro::desk
