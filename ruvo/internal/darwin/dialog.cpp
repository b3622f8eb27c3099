/*
 * Shows message boxes, file panels and the panels a web page asks for, and hands each answer to a
 * callback. A request sets up its AppKit object inside an autorelease pool and passes it to
 * runPanel; alerts go by way of runAlert, which first records their cancel button for the key
 * monitor. As a sheet, the call returns before the answer comes; otherwise it blocks in a modal
 * run and the callback has finished by the time it returns. Callbacks must therefore capture by
 * value, or keep alive, whatever they read later. The cancel button map and the single key monitor
 * are shared by the alerts.
 */
#include "ruvo/internal/darwin/dialog.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/ascii.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/mactypes.h"
#include "ruvo/internal/darwin/window.h"

namespace ruvo::darwin {
namespace {

constexpr int64_t kModalResponseOK = 1;
// Alert buttons answer 1000, 1001, 1002 and so on in the order they were added, so subtracting
// this gives the button's index.
constexpr int64_t kAlertFirstButtonReturn = 1000;
constexpr uint64_t kEventMaskKeyDown = 1024;

// The cancel button of each alert on screen, by the alert's window.
std::map<id, id> alertCancelButtons;
id alertKeyMonitor = nullptr;

// Installs one key monitor for the whole process on first use and keeps it; later calls return at
// once. The handler finds the alert through the event's window, so several alerts can be up
// together.
void watchAlertKeys() {
  if (alertKeyMonitor) return;
  Block handler = newBlock<id, id>([](Block, id event) -> id {
    auto it = alertCancelButtons.find(sendID(event, "window"));
    // Returning the event passes it on unchanged, so keys for other windows, or for alerts without
    // a cancel button, are not affected.
    if (it == alertCancelButtons.end()) return event;
    id responder = sendID(sendID(event, "window"), "firstResponder");
    // While an input method is composing text in the focused field, Escape belongs to the
    // composition and must not dismiss the alert.
    if (responder && respondsTo(responder, "hasMarkedText") && sendBool(responder, "hasMarkedText")) return event;
    uint32_t mods = eventMods(event);
    std::string chars = stringFromNS(sendID(event, "charactersIgnoringModifiers"));
    bool escape = chars == "\x1b" && mods == 0;
    // Bit 1 is masked out, so modifier values 8 and 9 both match with a period, while any further
    // modifier does not. Escape above allows no modifier at all.
    bool commandPeriod = chars == "." && (mods & ~1u) == 8;
    if (!escape && !commandPeriod) return event;
    send(it->second, "performClick:", nullptr);
    // Null swallows the key, so the alert does not handle it a second time after the click.
    return nullptr;
  });
  alertKeyMonitor = retain(sendID(cls("NSEvent"), "addLocalMonitorForEventsMatchingMask:handler:", kEventMaskKeyDown,
                                  handler));
  blockRelease(handler);
}

// Follows symbolic links. A path that cannot be examined, such as a file yet to be saved, counts
// as no directory.
bool isDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file types a MIME wildcard stands for, when UTType is missing.
std::string mimeWildcardType(const std::string& mime) {
  static const std::map<std::string, std::string> m = {
      {"image/*", "public.image"}, {"audio/*", "public.audio"}, {"video/*", "public.movie"},
      {"text/*", "public.text"},   {"font/*", "public.font"}};
  auto it = m.find(mime);
  return it == m.end() ? "" : it->second;
}

// Applies the settings that open and save panels share. Empty texts leave the panel's own wording
// in place. The filters come last because a wildcard among them returns early, and everything else
// must be set by then.
void setupSavePanel(id panel, const std::string& title, const std::string& message, const std::string& button,
                    const std::string& defaultPath, const std::vector<platform::FileFilter>& filters, bool hidden,
                    bool createDirs, bool packages) {
  if (!title.empty()) send(panel, "setTitle:", nsString(title));
  if (!message.empty()) send(panel, "setMessage:", nsString(message));
  if (!button.empty()) send(panel, "setPrompt:", nsString(button));
  send(panel, "setShowsHiddenFiles:", boolArg(hidden));
  send(panel, "setCanCreateDirectories:", boolArg(createDirs));
  send(panel, "setTreatsFilePackagesAsDirectories:", boolArg(packages));
  if (!defaultPath.empty()) {
    if (isDir(defaultPath)) {
      send(panel, "setDirectoryURL:", fileURL(defaultPath));
    } else {
      size_t slash = defaultPath.rfind('/');
      // "/tmp/new.txt" splits into "/tmp" and "new.txt", "/new.txt" into "/" and "new.txt", and a
      // bare "new.txt" opens the current directory.
      std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : defaultPath.substr(0, slash);
      send(panel, "setDirectoryURL:", fileURL(parent));
      send(panel, "setNameFieldStringValue:", nsString(defaultPath.substr(slash == std::string::npos ? 0 : slash + 1)));
    }
  }
  std::vector<std::string> exts, mimes;
  for (const auto& f : filters) {
    for (const auto& e : f.Extensions) {
      // One catch-all in any filter lifts the restriction for the whole panel, whatever was
      // collected before it, since all filters are merged into one list.
      if (e == "*") return;
      // The panel wants extensions without the dot: ".txt" and "txt" both become "txt".
      exts.push_back(!e.empty() && e[0] == '.' ? e.substr(1) : e);
    }
    for (const auto& m : f.MIMETypes) {
      if (m == "*/*" || m == "*") return;
      mimes.push_back(base::ToLowerASCII(m));
    }
  }
  if (exts.empty() && mimes.empty()) return;
  if (hasClass("UTType")) {
    std::vector<id> types;
    for (const auto& e : exts)
      if (id t = sendID(cls("UTType"), "typeWithFilenameExtension:", nsString(e))) types.push_back(t);
    for (const auto& m : mimes) {
      std::string wild = mimeWildcardType(m);
      id t = wild.empty() ? sendID(cls("UTType"), "typeWithMIMEType:", nsString(m))
                          : sendID(cls("UTType"), "typeWithIdentifier:", nsString(wild));
      if (t) types.push_back(t);
    }
    send(panel, "setAllowedContentTypes:", nsArray(types));
    return;
  }
  std::vector<id> names;
  for (const auto& e : exts) names.push_back(nsString(e));
  for (const auto& m : mimes)
    if (std::string w = mimeWildcardType(m); !w.empty()) names.push_back(nsString(w));
  if (!names.empty()) send(panel, "setAllowedFileTypes:", nsArray(names));
}

}  // namespace

void runPanel(id panel, window* w, const char* sheetSelector, std::function<void(int64_t)> completion) {
  if (w && !w->closed && w->win && sendBool(w->win, "isVisible")) {
    // The panel is autoreleased and a sheet outlives the caller's pool, so this reference holds it
    // until the response block has run.
    retain(panel);
    Block blk = newBlock<void, int64_t>([panel, completion = std::move(completion)](Block, int64_t response) {
      // The response arrives from the event loop after the caller's pool is gone, so the
      // completion gets a pool of its own.
      withPool([&] { completion(response); });
      release(panel);
    });
    send(panel, sheetSelector, w->win, blk);
    blockRelease(blk);
    return;
  }
  Backend* b = currentBackend();
  // With no window to attach to, the application is brought to the front so that the modal panel
  // is not left behind other applications.
  if (b) send(b->app, "activateIgnoringOtherApps:", boolArg(true));
  int64_t response = sendInt(panel, "runModal");
  completion(response);
  // A quit asked for during the modal run is carried out here, once the caller has its answer. The
  // flag is cleared first so that it does not carry over to a later panel.
  if (b && b->quitAfterModal) {
    b->quitAfterModal = false;
    b->Quit();
  }
}

// Buttons appear in the order given, and defaultID and destructive are indexes into that order.
id newAlert(const std::string& style, const std::string& message, const std::string& detail,
            const std::vector<std::string>& buttons, int64_t defaultID, const std::vector<int64_t>& destructive) {
  id alert = sendID(alloc("NSAlert"), "autorelease");
  send(alert, "setAlertStyle:", uint64_t(style == "error" ? 2 : style == "warning" ? 0 : 1));
  send(alert, "setMessageText:", nsString(message));
  if (!detail.empty()) send(alert, "setInformativeText:", nsString(detail));
  for (const auto& t : buttons) send(alert, "addButtonWithTitle:", nsString(t));
  std::vector<id> items = arrayItems(sendID(alert, "buttons"));
  // Every button's key is set, which also clears the keys AppKit assigns by itself. With defaultID
  // 2 of three buttons only the third gets Return; with an index out of range none does.
  for (size_t i = 0; i < items.size(); i++)
    send(items[i], "setKeyEquivalent:", nsString(int64_t(i) == defaultID ? "\r" : ""));
  for (int64_t d : destructive)
    if (d >= 0 && d < int64_t(items.size()) && respondsTo(items[size_t(d)], "setHasDestructiveAction:"))
      send(items[size_t(d)], "setHasDestructiveAction:", boolArg(true));
  return alert;
}

void runAlert(id alert, window* w, int64_t cancelID, std::function<void(int64_t)> completion) {
  id alertWindow = sendID(alert, "window");
  std::vector<id> buttons = arrayItems(sendID(alert, "buttons"));
  // An index out of range, such as -1, registers nothing, so Escape and Command-period pass
  // through to the alert.
  if (cancelID >= 0 && cancelID < int64_t(buttons.size())) {
    // This has to precede runPanel, which in the modal case does not return until the alert is
    // answered.
    alertCancelButtons[alertWindow] = buttons[size_t(cancelID)];
    watchAlertKeys();
  }
  runPanel(alert, w, "beginSheetModalForWindow:completionHandler:",
           [alertWindow, completion = std::move(completion)](int64_t response) {
             // The entry goes before the caller's completion runs, so the map keeps no pointer to
             // a finished alert's window, even if the completion opens another alert.
             alertCancelButtons.erase(alertWindow);
             completion(response);
           });
}

void dialogs::ShowMessageBox(platform::Window* parent, const platform::MessageBoxOptions& o,
                             std::function<void(platform::MessageBoxResult, base::Error)> done) {
  withPool([&] {
    // A box with only a title shows that title as its main text.
    std::string text = o.Message.empty() ? o.Title : o.Message;
    id alert = newAlert(o.Type, text, o.Detail, o.Buttons, o.DefaultID, o.DestructiveIDs);
    bool check = !o.CheckboxLabel.empty();
    if (check) {
      send(alert, "setShowsSuppressionButton:", boolArg(true));
      id box = sendID(alert, "suppressionButton");
      send(box, "setTitle:", nsString(o.CheckboxLabel));
      send(box, "setState:", int64_t(o.CheckboxChecked ? 1 : 0));
    }
    // The alert is captured without a reference of its own: runPanel retains it for a sheet, and
    // in a modal run the surrounding pool still holds it.
    runAlert(alert, nativeWindow(parent), o.CancelID, [alert, check, done](int64_t response) {
      platform::MessageBoxResult r;
      // Response 1001 becomes button 1. A sheet that ends because its window closed gives a value
      // that matches no button.
      r.Response = response - kAlertFirstButtonReturn;
      r.CheckboxChecked = check && sendInt(sendID(alert, "suppressionButton"), "state") == 1;
      if (done) done(r, {});
    });
  });
}

void dialogs::ShowOpenDialog(platform::Window* parent, const platform::OpenDialogOptions& o,
                             std::function<void(std::vector<std::string>, base::Error)> done) {
  withPool([&] {
    id panel = sendID(cls("NSOpenPanel"), "openPanel");
    send(panel, "setCanChooseFiles:", boolArg(o.OpenFiles));
    send(panel, "setCanChooseDirectories:", boolArg(o.OpenDirectories));
    send(panel, "setAllowsMultipleSelection:", boolArg(o.Multiple));
    setupSavePanel(panel, o.Title, o.Message, o.ButtonLabel, o.DefaultPath, o.Filters, o.ShowHiddenFiles,
                   o.CreateDirectories, o.TreatPackagesAsDirectories);
    runPanel(panel, nativeWindow(parent), "beginSheetModalForWindow:completionHandler:",
             [panel, done](int64_t response) {
               // Cancelling is not an error: the caller gets an empty list and an empty error.
               std::vector<std::string> paths;
               if (response == kModalResponseOK)
                 for (id u : arrayItems(sendID(panel, "URLs"))) paths.push_back(stringFromNS(sendID(u, "path")));
               if (done) done(paths, {});
             });
  });
}

void dialogs::ShowSaveDialog(platform::Window* parent, const platform::SaveDialogOptions& o,
                             std::function<void(std::string, base::Error)> done) {
  withPool([&] {
    id panel = sendID(cls("NSSavePanel"), "savePanel");
    if (!o.NameFieldLabel.empty()) send(panel, "setNameFieldLabel:", nsString(o.NameFieldLabel));
    setupSavePanel(panel, o.Title, o.Message, o.ButtonLabel, o.DefaultPath, o.Filters, o.ShowHiddenFiles,
                   o.CreateDirectories, o.TreatPackagesAsDirectories);
    runPanel(panel, nativeWindow(parent), "beginSheetModalForWindow:completionHandler:",
             [panel, done](int64_t response) {
               // Stays empty when the panel is cancelled, which is how the caller tells that
               // nothing was chosen.
               std::string path;
               if (response == kModalResponseOK) path = stringFromNS(sendID(sendID(panel, "URL"), "path"));
               if (done) done(path, {});
             });
  });
}

// ---- page panels ----

namespace {

// The page's completion handler, copied so it outlives the delegate call,
// and called once.
class PageHandler {
 public:
  // A null handler is accepted and turns call into a no-op.
  explicit PageHandler(Block handler) : block_(handler ? blockCopy(handler) : nullptr) {}
  void call(std::initializer_list<uintptr_t> args) {
    if (!block_) return;
    Block b = block_;
    // Cleared before the call, so a handler that leads back here finds nothing left to call.
    block_ = nullptr;
    callBlock(b, args);
    blockRelease(b);
  }

 private:
  Block block_;
};

std::string okText() { return platform::CurrentTexts()->OK; }
std::string cancelText() { return platform::CurrentTexts()->Cancel; }

}  // namespace

void jsAlert(window* w, const std::string& message, Block handler) {
  // The handler is shared because the completion is stored in a std::function, which copies its
  // captures; the copies must agree on whether it was called.
  auto h = std::make_shared<PageHandler>(handler);
  withPool([&] {
    id alert = newAlert("info", message, "", {okText()}, 0, {});
    // The only button is also the cancel button, so Escape dismisses the alert just as Return
    // does.
    runAlert(alert, w, 0, [h](int64_t) { h->call({}); });
  });
}

void jsConfirm(window* w, const std::string& message, Block handler) {
  auto h = std::make_shared<PageHandler>(handler);
  withPool([&] {
    id alert = newAlert("info", message, "", {okText(), cancelText()}, 0, {});
    // Only the first button, OK, counts as true; Cancel and a sheet ended by its closing window
    // both answer false.
    runAlert(alert, w, 1, [h](int64_t response) { h->call({response == kAlertFirstButtonReturn ? 1u : 0u}); });
  });
}

void jsPrompt(window* w, const std::string& prompt, const std::string& defaultText, Block handler) {
  auto h = std::make_shared<PageHandler>(handler);
  withPool([&] {
    id alert = newAlert("info", prompt, "", {okText(), cancelText()}, 0, {});
    // Allocated bare: alloc() also sends init, and a second initialiser
    // would leave the first one's state behind.
    id field = sendTyped<id>(sendID(cls("NSTextField"), "alloc"), sel("initWithFrame:"), NSRect{{0, 0}, {280, 24}});
    send(field, "autorelease");
    send(field, "setStringValue:", nsString(defaultText));
    send(alert, "setAccessoryView:", field);
    // Puts the keyboard in the field from the start, so the user can type without clicking.
    send(sendID(alert, "window"), "setInitialFirstResponder:", field);
    // The completion reads the field after this pool may have drained, so it holds its own
    // reference and releases it once the page has the text.
    retain(field);
    runAlert(alert, w, 1, [h, field](int64_t response) {
      // OK on an emptied field gives an empty string, while cancelling gives nil, so the page can
      // tell the two apart.
      id text = response == kAlertFirstButtonReturn ? sendID(field, "stringValue") : nullptr;
      h->call({reinterpret_cast<uintptr_t>(text)});
      release(field);
    });
  });
}

void jsFileInput(window* w, id parameters, Block handler) {
  auto h = std::make_shared<PageHandler>(handler);
  withPool([&] {
    id panel = sendID(cls("NSOpenPanel"), "openPanel");
    send(panel, "setCanChooseFiles:", boolArg(true));
    send(panel, "setAllowsMultipleSelection:",
         boolArg(parameters && sendBool(parameters, "allowsMultipleSelection")));
    // Parameter objects without this property leave the panel's own directory setting as it is.
    // Null parameters mean a single selection.
    if (parameters && respondsTo(parameters, "allowsDirectories"))
      send(panel, "setCanChooseDirectories:", boolArg(sendBool(parameters, "allowsDirectories")));
    runPanel(panel, w, "beginSheetModalForWindow:completionHandler:", [h, panel](int64_t response) {
      // Nil tells the page that the choice was cancelled.
      id urls = response == kModalResponseOK ? sendID(panel, "URLs") : nullptr;
      h->call({reinterpret_cast<uintptr_t>(urls)});
    });
  });
}

}  // namespace ruvo::darwin
