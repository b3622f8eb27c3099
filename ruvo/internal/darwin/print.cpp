// Page operations beyond loading and scripts: snapshots of the visible area
// as PNG, printing to PDF through a temporary file, printing with the
// system's panel, the page's inspector and muting.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/window.h"

namespace ruvo::darwin {
namespace {

// The first free job number, counting up from the table's size plus one.
uintptr_t freeJobNumber() {
  // The number is the key under which a job is found again when its run ends. Jobs can finish out
  // of order, so size plus one may be taken: with jobs 1 and 3 left, the count starts at 3, finds
  // it used and gives 4. It is never 0.
  auto& jobs = printJobs();
  uintptr_t n = jobs.size() + 1;
  while (jobs.count(n)) n++;
  return n;
}

// A new empty file named ruvo-*.pdf in the temporary folder (mode 0600).
base::Result<std::string> tempPDF() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/ruvo-XXXXXX.pdf";
  // mkstemps writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // The 4 is the length of ".pdf", which follows the six X's and stays as it is.
  int fd = mkstemps(buf.data(), 4);
  if (fd < 0) return base::Errorf("ruvo: printing to PDF: {}", std::strerror(errno));
  // Only the name is needed: the print job writes to the path later, and the caller has to delete
  // the file.
  close(fd);
  return std::string(buf.data());
}

// An empty file is no error here and gives empty bytes; PrintToPDF turns that into a failure.
base::Result<platform::Bytes> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return base::Errorf("open {}: {}", path, std::strerror(errno));
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  return platform::Bytes(s.begin(), s.end());
}

}  // namespace

// Answers through done, at once when the web view is gone, else when the snapshot completes. No
// image and no error gives empty bytes without an error, and so does an image that cannot be
// converted.
void window::CapturePage(std::function<void(platform::Bytes, base::Error)> done) {
  if (!web) {
    done({}, base::Error::New("ruvo: window has been destroyed"));
    return;
  }
  withPool([&] {
    Block blk = newBlock<void, id, id>([done](Block, id image, id error) {
      if (error || !image) {
        done({}, error ? nsError(error) : base::Error{});
        return;
      }
      platform::Bytes png;
      // The bytes are copied out before the pool drains, and done runs after it, so the caller
      // holds no Objective-C data.
      withPool([&] {
        id rep = sendID(cls("NSBitmapImageRep"), "imageRepWithData:", sendID(image, "TIFFRepresentation"));
        if (!rep) return;
        id data = sendID(rep, "representationUsingType:properties:", 4, sendID(cls("NSDictionary"), "dictionary"));
        if (auto b = bytesFromNS(data)) png = *b;
      });
      done(std::move(png), {});
    });
    send(web, "takeSnapshotWithConfiguration:completionHandler:", nullptr, blk);
    // Drops this function's own reference; the web view keeps the block until it has called it.
    blockRelease(blk);
  });
}

// Runs a print operation without panels that saves to a temporary file, then reads the file back
// and deletes it. The run is asynchronous: a job stored in printJobs carries what is needed at its
// end.
void window::PrintToPDF(const platform::PDFOptions& o, std::function<void(platform::Bytes, base::Error)> done) {
  if (!web || !respondsTo(web, "printOperationWithPrintInfo:")) {
    done({}, base::Error::New("ruvo: printing to PDF needs macOS 11 or later"));
    return;
  }
  auto path = tempPDF();
  if (!path.ok()) {
    done({}, path.error());
    return;
  }
  std::string file = *path;
  withPool([&] {
    // Works on a copy, since the shared print info holds the application's own settings. The copy
    // is owned, hence the autorelease.
    id info = sendID(sendID(sendID(cls("NSPrintInfo"), "sharedPrintInfo"), "copy"), "autorelease");
    send(info, "setJobDisposition:", appKitString("NSPrintSaveJob"));
    send(sendID(info, "dictionary"), "setObject:forKey:", fileURL(file), appKitString("NSPrintJobSavingURL"));
    // Sizes and margins come in inches, and a point is 1/72 inch: 8.5 by 11 becomes 612 by 792,
    // and landscape swaps that to 792 by 612.
    double w = 72 * o.PageWidth, h = 72 * o.PageHeight;
    if (o.Landscape) std::swap(w, h);
    sendTyped<void, NSSize>(info, sel("setPaperSize:"), NSSize{w, h});
    send(info, "setOrientation:", int64_t{o.Landscape ? 1 : 0});
    sendTyped<void, double>(info, sel("setTopMargin:"), 72 * o.MarginTop);
    sendTyped<void, double>(info, sel("setRightMargin:"), 72 * o.MarginRight);
    sendTyped<void, double>(info, sel("setBottomMargin:"), 72 * o.MarginBottom);
    sendTyped<void, double>(info, sel("setLeftMargin:"), 72 * o.MarginLeft);
    send(info, "setHorizontalPagination:", 1);
    send(info, "setVerticalPagination:", 0);
    send(info, "setHorizontallyCentered:", boolArg(false));
    send(info, "setVerticallyCentered:", boolArg(false));

    // Background printing is a setting of the page's preferences, not of this run, so the old
    // value is kept and put back at the end. The preferences are retained because that happens
    // after this pool has drained.
    id prefs = retain(sendID(sendID(web, "configuration"), "preferences"));
    bool changed = false, before = false;
    if (respondsTo(prefs, "setShouldPrintBackgrounds:")) {
      before = sendBool(prefs, "shouldPrintBackgrounds");
      send(prefs, "setShouldPrintBackgrounds:", boolArg(o.Background));
      changed = true;
    }
    id op = retain(sendID(web, "printOperationWithPrintInfo:", info));
    send(op, "setShowsPrintPanel:", boolArg(false));
    send(op, "setShowsProgressPanel:", boolArg(false));
    // Gives the printing view the page's size to lay out in.
    sendTyped<void, NSRect>(sendID(op, "view"), sel("setFrame:"), sendTyped<NSRect>(web, sel("bounds")));

    // The caller hears once: from the run's end, or from the window's
    // teardown (which calls cb), after which the end only cleans up.
    auto slot = std::make_shared<std::function<void(platform::Bytes, base::Error)>>(done);
    uintptr_t number = freeJobNumber();
    printJob job;
    job.w = this;
    // The callback is moved out and the slot cleared before the call, so a second answer, even one
    // made from inside the callback, finds nothing to call.
    job.cb = [slot](platform::Bytes b, base::Error e) {
      auto f = std::move(*slot);
      *slot = nullptr;
      if (f) f(std::move(b), std::move(e));
    };
    // Captures no window, so it can still run after the window has closed. The cleanup comes
    // before the slot is checked, so the preferences are restored and the file goes even when the
    // caller was already answered.
    job.done = [slot, op, prefs, changed, before, file](bool success) {
      release(op);
      if (changed) send(prefs, "setShouldPrintBackgrounds:", boolArg(before));
      release(prefs);
      // Must come before the unlink, which removes the path.
      auto bytes = readAll(file);
      ::unlink(file.c_str());
      auto f = std::move(*slot);
      *slot = nullptr;
      if (!f) return;
      if (!bytes.ok()) {
        f({}, bytes.error());
        return;
      }
      base::Error err;
      // A run can report success and still leave the file empty; that counts as a failure too.
      if (!success || bytes->empty()) err = base::Error::New("ruvo: printing to PDF failed");
      f(std::move(*bytes), err);
    };
    // Stored before the run starts, so the job can be found however soon the end is reported.
    printJobs()[number] = std::move(job);
    // The context pointer is just the job number in pointer form and must not be dereferenced.
    send(op, "runOperationModalForWindow:delegate:didRunSelector:contextInfo:", win,
         sendID(sendID(cls("NSApplication"), "sharedApplication"), "delegate"),
         sel("ruvoPrintOperationDidRun:success:contextInfo:"), reinterpret_cast<void*>(number));
  });
}

// Uses the shared print info itself and passes no delegate, so nothing reports how the printing
// ended.
void window::Print() {
  if (!web || !respondsTo(web, "printOperationWithPrintInfo:")) return;
  withPool([&] {
    id op = retain(sendID(web, "printOperationWithPrintInfo:", sendID(cls("NSPrintInfo"), "sharedPrintInfo")));
    sendTyped<void, NSRect>(sendID(op, "view"), sel("setFrame:"), sendTyped<NSRect>(web, sel("bounds")));
    send(op, "runOperationModalForWindow:delegate:didRunSelector:contextInfo:", win, nullptr, nullptr, nullptr);
    release(op);
  });
}

// The inspector exists only for windows made with developer tools.
namespace {
// Null when the view is gone, the option is off or WebKit lacks the selector; the callers then do
// nothing or report closed.
id inspectorOf(const window& w) {
  if (!w.web || !w.opts.DevTools || !respondsTo(w.web, "_inspector")) return nullptr;
  return sendID(w.web, "_inspector");
}
}  // namespace

void window::OpenDevTools() {
  withPool([&] {
    if (id i = inspectorOf(*this)) send(i, "show");
  });
}
void window::CloseDevTools() {
  withPool([&] {
    if (id i = inspectorOf(*this)) send(i, "close");
  });
}
bool window::IsDevToolsOpened() {
  bool open = false;
  withPool([&] {
    id i = inspectorOf(*this);
    open = i && respondsTo(i, "isVisible") && sendBool(i, "isVisible");
  });
  return open;
}

// Both selectors are required here and in SetAudioMuted, so muting is never reported where it
// cannot be changed.
bool window::IsAudioMuted() {
  if (!web || !respondsTo(web, "_mediaMutedState") || !respondsTo(web, "_setPageMuted:")) return false;
  return (sendInt(web, "_mediaMutedState") & 1) != 0;
}

void window::SetAudioMuted(bool mute) {
  if (!web || !respondsTo(web, "_mediaMutedState") || !respondsTo(web, "_setPageMuted:")) return;
  // The setter replaces the whole mask, so the current one is read and only bit 0 changed: 2
  // becomes 3 when muting, and 3 goes back to 2.
  uint64_t state = static_cast<uint64_t>(sendInt(web, "_mediaMutedState"));
  state = mute ? (state | 1) : (state & ~uint64_t{1});
  send(web, "_setPageMuted:", state);
  // Muting capture devices page-wide muted both; the one the application
  // did not mute itself goes back to active.
  static const char* const setters[2] = {"setCameraCaptureState:completionHandler:",
                                         "setMicrophoneCaptureState:completionHandler:"};
  // Index 0 is the camera and 1 the microphone. If only the camera was muted, other is 1 and the
  // microphone is set active again; if both or neither were, there is nothing to put back.
  if ((state & 2) && captureMuted[0] != captureMuted[1]) {
    int other = captureMuted[0] ? 1 : 0;
    if (respondsTo(web, setters[other])) send(web, setters[other], 1, nullptr);
  }
}

// The page's web and GPU processes, when WebKit tells them (32-bit process
// ids), else 0.
int64_t window::ProcessID() {
  // The selector returns a 32-bit value, so it is read as int32_t and then widened.
  if (!web || !respondsTo(web, "_webProcessIdentifier")) return 0;
  return sendTyped<int32_t>(web, sel("_webProcessIdentifier"));
}
void window::TerminateWebProcess() {
  if (web && respondsTo(web, "_killWebContentProcess")) send(web, "_killWebContentProcess");
}
int64_t window::GPUProcessID() {
  if (!web || !respondsTo(web, "_gpuProcessIdentifier")) return 0;
  return sendTyped<int32_t>(web, sel("_gpuProcessIdentifier"));
}

}  // namespace ruvo::darwin
