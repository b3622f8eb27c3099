// The file dialogs the screens reach the main window through. Each shows a
// framework dialog (on the main thread) and gives back what the user chose;
// a failed or cancelled dialog gives no paths, or an empty path.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ruvo {
class Window;
}

namespace nadro::desk {

// Where a download is proposed: the user's download folder (XDG_DOWNLOAD_DIR
// of user-dirs.dirs, else "Downloads" in the home folder) and the name.
std::string DownloadPath(const std::string& home, const std::string& name);

// "Attach": files, several; blocks the caller.
std::vector<std::string> PickAttachments(ruvo::Window* w);
// Upload: files, several, from a background task; done gets the paths.
void PickUploads(ruvo::Window* w, std::function<void(std::vector<std::string>)> done);
// Download: a save dialog proposing the name in the download folder, with
// folder creation, from a background task; done gets the path.
void PickDownloadPath(ruvo::Window* w, const std::string& name, std::function<void(std::string)> done);
// "Import font": OTF and TTF files, several; blocks the caller.
std::vector<std::string> PickFonts(ruvo::Window* w);

}  // namespace nadro::desk
