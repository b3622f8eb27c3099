// The panels a page asks for: WebKitGTK's script dialogs (alert, confirm,
// prompt) and file choosers go to the web view's UI delegate, whose
// completion handler answers the page. WebKitGTK never shows a dialog of
// its own: without a delegate method an alert is dismissed, a confirmation
// answers false, a prompt null and a file input chooses nothing, and a page
// asking before it is left is left.
#include <vector>

#include "compat/foundation/foundation.h"
#include "compat/webkit/internal.h"
#include "compat/webkit/webkit.h"

namespace compat::webkit {
namespace {

constexpr const char* kAlert = "webView:runJavaScriptAlertPanelWithMessage:initiatedByFrame:completionHandler:";
constexpr const char* kConfirm = "webView:runJavaScriptConfirmPanelWithMessage:initiatedByFrame:completionHandler:";
constexpr const char* kPrompt =
    "webView:runJavaScriptTextInputPanelWithPrompt:defaultText:initiatedByFrame:completionHandler:";
constexpr const char* kBeforeUnload =
    "_webView:runBeforeUnloadConfirmPanelWithMessage:initiatedByFrame:completionHandler:";
constexpr const char* kOpenPanel = "webView:runOpenPanelWithParameters:initiatedByFrame:completionHandler:";

// ---- script dialogs ----

// A completion handler holding the dialog open until it is called; a
// handler freed without being called closes the dialog unanswered, so the
// page never waits for good.
struct DialogBlock {
  Block_layout layout;
  WebKitScriptDialog* dialog;
  bool answered;
};
bool take(DialogBlock* b) {
  if (b->answered) return false;
  b->answered = true;
  return true;
}
void alertInvoke(DialogBlock* b) {
  if (take(b)) webkit_script_dialog_close(b->dialog);
}
void confirmInvoke(DialogBlock* b, bool ok) {
  if (!take(b)) return;
  webkit_script_dialog_confirm_set_confirmed(b->dialog, ok);
  webkit_script_dialog_close(b->dialog);
}
// nil leaves the prompt's answer unset: the page reads null.
void promptInvoke(DialogBlock* b, id answer) {
  if (!take(b)) return;
  if (answer) webkit_script_dialog_prompt_set_text(b->dialog, text(answer).c_str());
  webkit_script_dialog_close(b->dialog);
}
void dialogCopy(void* dst, const void* src) {
  auto* d = static_cast<DialogBlock*>(dst);
  d->dialog = webkit_script_dialog_ref(static_cast<const DialogBlock*>(src)->dialog);
}
void dialogDispose(const void* p) {
  auto* b = const_cast<DialogBlock*>(static_cast<const DialogBlock*>(p));
  if (!b->answered) webkit_script_dialog_close(b->dialog);
  webkit_script_dialog_unref(b->dialog);
}
Block_descriptor alertDescriptor{0, sizeof(DialogBlock), dialogCopy, dialogDispose, "v8@?0"};
Block_descriptor confirmDescriptor{0, sizeof(DialogBlock), dialogCopy, dialogDispose, "v12@?0B8"};
Block_descriptor promptDescriptor{0, sizeof(DialogBlock), dialogCopy, dialogDispose, "v16@?0@8"};

void* newDialogBlock(WebKitScriptDialog* d, void (*invoke)(), Block_descriptor* desc) {
  DialogBlock stack{};
  stack.layout.isa = &_NSConcreteStackBlock;
  stack.layout.flags = BLOCK_HAS_COPY_DISPOSE | BLOCK_HAS_SIGNATURE;
  stack.layout.invoke = invoke;
  stack.layout.descriptor = desc;
  stack.dialog = d;
  return _Block_copy(&stack);
}

gboolean onScriptDialog(WebKitWebView* view, WebKitScriptDialog* d, gpointer) {
  id v = viewObject(view);
  id del = v ? send<id>(v, sel("UIDelegate")) : nullptr;
  std::string message = webkit_script_dialog_get_message(d) ? webkit_script_dialog_get_message(d) : "";
  void* pool = objc_autoreleasePoolPush();
  // WebKitGTK does not say which frame asked.
  id frame = nullptr;
  switch (webkit_script_dialog_get_dialog_type(d)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      if (responds(del, kAlert)) {
        void* b = newDialogBlock(d, reinterpret_cast<void (*)()>(&alertInvoke), &alertDescriptor);
        send<void>(del, sel(kAlert), v, str(message), frame, b);
        _Block_release(b);
      }
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      if (responds(del, kConfirm)) {
        void* b = newDialogBlock(d, reinterpret_cast<void (*)()>(&confirmInvoke), &confirmDescriptor);
        send<void>(del, sel(kConfirm), v, str(message), frame, b);
        _Block_release(b);
      } else {
        webkit_script_dialog_confirm_set_confirmed(d, false);
      }
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      if (responds(del, kPrompt)) {
        const char* def = webkit_script_dialog_prompt_get_default_text(d);
        void* b = newDialogBlock(d, reinterpret_cast<void (*)()>(&promptInvoke), &promptDescriptor);
        send<void>(del, sel(kPrompt), v, str(message), str(def ? def : ""), frame, b);
        _Block_release(b);
      }
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      if (responds(del, kBeforeUnload)) {
        void* b = newDialogBlock(d, reinterpret_cast<void (*)()>(&confirmInvoke), &confirmDescriptor);
        send<void>(del, sel(kBeforeUnload), v, str(message), frame, b);
        _Block_release(b);
      } else {
        webkit_script_dialog_confirm_set_confirmed(d, true);
      }
      break;
  }
  objc_autoreleasePoolPop(pool);
  return TRUE;
}

// ---- file inputs ----

// WKOpenPanelParameters: WebKitGTK tells whether several files may be
// chosen; it has no directory choice, so the parameters do not answer
// allowsDirectories.
struct ParametersImpl : Impl {
  bool multiple = false;
};
bool parametersMultiple(id self, SEL) {
  return foundation::as<ParametersImpl>(self, "WKOpenPanelParameters").multiple;
}

// A completion handler taking the chosen NSURLs, or nil for none; a handler
// freed without being called cancels the request.
struct ChooserBlock {
  Block_layout layout;
  WebKitFileChooserRequest* request;
  bool answered;
};
void chooserInvoke(ChooserBlock* b, id urls) {
  if (b->answered) return;
  b->answered = true;
  std::vector<std::string> paths;
  unsigned long n = urls ? send<unsigned long>(urls, sel("count")) : 0;
  for (unsigned long i = 0; i < n; i++) {
    id u = send<id>(urls, sel("objectAtIndex:"), i);
    if (!u || !send<bool>(u, sel("isFileURL"))) continue;
    std::string p = text(send<id>(u, sel("path")));
    if (!p.empty()) paths.push_back(p);
  }
  if (!urls || paths.empty()) {
    webkit_file_chooser_request_cancel(b->request);
    return;
  }
  std::vector<const gchar*> list;
  for (const auto& p : paths) list.push_back(p.c_str());
  list.push_back(nullptr);
  webkit_file_chooser_request_select_files(b->request, list.data());
}
void chooserCopy(void* dst, const void* src) {
  auto* d = static_cast<ChooserBlock*>(dst);
  d->request = WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(static_cast<const ChooserBlock*>(src)->request));
}
void chooserDispose(const void* p) {
  auto* b = const_cast<ChooserBlock*>(static_cast<const ChooserBlock*>(p));
  if (!b->answered) webkit_file_chooser_request_cancel(b->request);
  g_object_unref(b->request);
}
Block_descriptor chooserDescriptor{0, sizeof(ChooserBlock), chooserCopy, chooserDispose, "v16@?0@8"};

gboolean onFileChooser(WebKitWebView* view, WebKitFileChooserRequest* r, gpointer) {
  id v = viewObject(view);
  id del = v ? send<id>(v, sel("UIDelegate")) : nullptr;
  if (!responds(del, kOpenPanel)) {
    webkit_file_chooser_request_cancel(r);
    return TRUE;
  }
  void* pool = objc_autoreleasePoolPush();
  auto* p = new ParametersImpl;
  p->multiple = webkit_file_chooser_request_get_select_multiple(r);
  id parameters = objc_autorelease(foundation::makeObject(objc_getClass("WKOpenPanelParameters"), p));
  ChooserBlock stack{};
  stack.layout.isa = &_NSConcreteStackBlock;
  stack.layout.flags = BLOCK_HAS_COPY_DISPOSE | BLOCK_HAS_SIGNATURE;
  stack.layout.invoke = reinterpret_cast<void (*)()>(&chooserInvoke);
  stack.layout.descriptor = &chooserDescriptor;
  stack.request = r;
  void* b = _Block_copy(&stack);
  send<void>(del, sel(kOpenPanel), v, parameters, static_cast<id>(nullptr), b);
  _Block_release(b);
  objc_autoreleasePoolPop(pool);
  return TRUE;
}


}  // namespace

void watchPagePanels(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), nullptr);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(onFileChooser), nullptr);
}

void definePagePanels() {
  Class p = foundation::defineClass("WKOpenPanelParameters", objc_getClass("NSObject"));
  method(p, "allowsMultipleSelection", parametersMultiple, "B16@0:8");
  objc_registerClassPair(p);
}

}  // namespace compat::webkit
