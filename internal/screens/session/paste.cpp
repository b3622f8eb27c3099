// Files pasted or dropped into a terminal: a remote agent cannot read local
// files, so they are uploaded to the host's daemon and their host paths,
// shell-escaped, are pasted into the terminal as if typed.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "base/path/path.h"
#include "internal/i18n/i18n.h"
#include "internal/logic/composer.h"
#include "internal/logic/terminal_input.h"
#include "internal/screens/session/block.h"
#include "internal/screens/session/paste.h"

namespace nadro::screens::session {

namespace {

// Bounds the version query alone; when it runs out the version stays empty and the uploads still
// go ahead.
constexpr auto kVersionLimit = std::chrono::seconds(20);

}  // namespace

std::vector<pasteFile> regularFiles(const std::vector<std::string>& paths) {
  std::vector<pasteFile> out;
  for (const auto& p : paths) {
    struct stat st;
    // A FIFO or device is left out as well, since reading one to its end might never finish.
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back({base::path::Base(p), p, ""});
  }
  return out;
}

base::Result<std::string> uploadPasteFile(Gateway& gw, const base::Context& ctx, const pasteFile& f,
                                          const std::string& daemonVersion) {
  // An empty path marks content already in memory, such as a clipboard image.
  if (f.path.empty()) return gw.Upload(ctx, f.name, f.data, daemonVersion);
  struct stat st;
  // The size is read again at upload time, because the file may have changed or gone since it was
  // picked, and the plan depends on it.
  if (::stat(f.path.c_str(), &st) != 0) return base::Error::New(f.path + ": " + std::strerror(errno));
  auto [plan, max] = logic::PlanUpload(daemonVersion, st.st_size);
  if (plan == "raw") return gw.UploadFile(ctx, f.name, f.path, st.st_size);
  if (plan == "tooLarge") return base::Error::New(i18n::T("errors.uploadTooLargeOldHook", {{"max", max}}));
  std::ifstream in(f.path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that failed to open reads as empty data, so is_open is tested too; otherwise an empty
  // file would be uploaded under its name.
  if (in.bad() || !in.is_open()) return base::Error::New(f.path + ": could not be read");
  return gw.Upload(ctx, f.name, data, daemonVersion);
}

// Files win over an image. A list holding only folders gives an empty result and does not fall
// through to the image.
std::vector<pasteFile> Block::clipboardFiles() const {
  const auto& cb = opts_.Clipboard;
  if (cb.Files) {
    auto list = cb.Files();
    if (!list.empty()) return regularFiles(list);
  }
  // When the clipboard also has text the image is passed over, which leaves the paste to be an
  // ordinary text paste.
  if (cb.Image && (!cb.Text || cb.Text().empty())) {
    std::string png = cb.Image();
    if (!png.empty()) return {{"image.png", "", std::move(png)}};
  }
  return {};
}

// False means nothing was taken and the caller may paste in its own way.
bool Block::pasteClipboardFiles(Attach& a) {
  if (&a != cur_.get() || !opts_.Client) return false;
  auto files = clipboardFiles();
  if (files.empty()) return false;
  uploadFiles(a, std::move(files));
  return true;
}

// The terminal element takes a drop before the surface around it, so its
// drops come here: the host's agent gets uploaded copies, as for a paste.
bool Block::dropFiles(Attach& a, const std::vector<std::string>& paths) {
  if (&a != cur_.get() || !opts_.Client || !tasks_) return false;
  // The drop counts as taken even if no regular file is in it; uploadFiles then returns on the
  // empty list.
  uploadFiles(a, regularFiles(paths));
  focusNext_ = true;
  return true;
}

// The first function given to Start does the slow work and captures only the gateway and the
// files; the block's own fields are touched in the second, which receives the result.
void Block::uploadFiles(Attach& a, std::vector<pasteFile> files) {
  if (&a != cur_.get() || !opts_.Client || !tasks_ || files.empty()) return;
  std::shared_ptr<Attach> target = cur_;
  std::shared_ptr<Gateway> gw = opts_.Client->For(a.Host());
  // The pane is noted now because Retarget can move the same attach to another pane while the
  // upload runs.
  std::string pane = a.StreamPane();
  // Counts batches, not files: with two running, the first to end without messages leaves the
  // progress notice up for the second.
  files_.uploads++;
  files_.notice = fileNotice{true, i18n::T("terminal.uploadingFiles"), {}};
  struct result {
    std::string insertion;
    std::vector<std::string> lines;
  };
  tasks_->Start(
      [gw, files = std::move(files)](const base::Context& ctx) {
        std::string version;
        {
          auto [vctx, cancel] = base::WithTimeout(ctx, kVersionLimit);
          if (auto v = gw->DaemonVersion(vctx); v.ok()) version = *v;
          cancel();
        }
        std::vector<std::string> names;
        // Names keep the order of files, so the index passed to the upload callback fits both
        // lists.
        for (const auto& f : files) names.push_back(f.name);
        result r;
        r.lines = logic::PasteFilesIntoTerminal(
            names,
            [&](size_t i) {
              auto up = uploadPasteFile(*gw, ctx, files[i], version);
              if (!up.ok()) return logic::TerminalUpload{false, "", up.error().Message()};
              return logic::TerminalUpload{true, *up, ""};
            },
            [&](std::string_view text) { r.insertion = text; });
        return r;
      },
      [this, target, pane](result r) {
        files_.uploads--;
        if (!r.insertion.empty()) {
          // The paths are for the pane the files were pasted into: nothing
          // is pasted once the user has moved on.
          if (target->StreamPane() == pane && target == cur_ && !target->Disposed())
            target->Paste(r.insertion);
          else
            r.lines.insert(r.lines.begin(), i18n::T("terminal.pasteTargetChanged"));
        }
        // Messages replace the progress notice at once, even while another batch is still running.
        if (!r.lines.empty()) {
          std::string msg;
          for (const auto& l : r.lines) msg += (msg.empty() ? "" : "\n") + l;
          files_.notice = fileNotice{false, std::move(msg), clock_.Now()};
        } else if (files_.uploads == 0) {
          files_.notice.reset();
        }
      });
}

}  // namespace nadro::screens::session
