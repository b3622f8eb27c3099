// The daemon update feed, wired once the local daemon was found: the check
// redraws the window when it learns something, and hears of every change of
// the live store's active host. And the desktop releases of a build without
// a desktop feed, read from the installed AppStream metainfo file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/logic/update.h"
#include "internal/screens/update/dialog.h"

namespace nadro::desk {

struct HookFeedDeps {
  // Subscribe of the daemon update check (starts it); the listener.
  std::function<void(std::function<void()>)> SubscribeCheck;
  // Subscribe of the live store.
  std::function<void(std::function<void()>)> SubscribeStore;
  // The live store snapshot's active host.
  std::function<std::string()> ActiveHost;
  // ActiveHostChanged of the daemon update check.
  std::function<void()> ActiveHostChanged;
  // The redraw request.
  std::function<void()> Redraw;
};

void StartHookFeed(HookFeedDeps deps);

// The application's AppStream id and the most of its metainfo file read.
inline constexpr std::string_view kAppStreamID = "dev.nadro.Desk";
inline constexpr size_t kMaxMetainfo = 1u << 20;

// The <releases> of an AppStream metainfo document as a release manifest,
// in the document's order; "latest" is the newest version listed. Each
// release's <description> becomes Markdown: a <p> a paragraph, an <li> a
// bullet (numbered inside <ol>), <em> and <code> emphasis and code, every
// other character literal text; paragraphs marked xml:lang go to that
// language's notes. An error when the document is not well-formed or lists
// no release.
base::Result<logic::UpdateManifest> AppStreamReleases(std::string_view xml);

// The installed metainfo file of the program at exe: <prefix>/share/metainfo
// for <prefix>/bin/<exe> (the build tree) or <prefix>/libexec/<dir>/<exe>
// (an installation), the executable's own path and its resolved one; empty
// when there is none.
std::string InstalledMetainfo(const std::string& exe);

// fetch, except that the desktop feed path, when fetch has no address for
// it, answers the releases of the metainfo file at path.
logic::FetchManifestFunc WithAppStreamReleases(logic::FetchManifestFunc fetch, std::string path);

// The updater of this copy: self, when the framework may update it;
// otherwise, when the metainfo file at path lists a release newer than
// current (a package manager put a newer version in place under the running
// program), that release, whose install has nothing left to fetch, and a
// relaunch starts it. The file is read again whenever it changed.
std::shared_ptr<screens::update::Updater> InstalledUpdater(std::shared_ptr<screens::update::Updater> self,
                                                           std::string path, std::function<std::string()> current);

}  // namespace nadro::desk
