// What a page offers beyond loading and scripts: snapshots of the visible
// area (NSImage, and NSImage's TIFF form), printing through
// NSPrintOperation over WebKitPrintOperation (saved to a PDF file without
// a panel when the print info says NSPrintSaveJob, else GTK's print
// dialog), NSPrintInfo, the page inspector and page muting.
#include <gtk/gtk.h>

#include <cstdio>
#include <deque>
#include <map>
#include <string>

#include "compat/appkit/appkit.h"
#include "compat/appkit/internal.h"
#include "compat/foundation/foundation.h"
#include "compat/objc/dl.h"
#include "compat/webkit/internal.h"
#include "compat/webkit/webkit.h"

namespace compat::webkit {
namespace {

// Backs Objective-C methods for WKWebView, NSImage, NSPrintInfo, NSPrintOperation and _WKInspector
// with WebKitGTK and GTK calls; definePageExtras ties the functions to the classes. A snapshot is
// asynchronous: its state sits in a heap struct until the callback answers the caller's block.
// Printing goes from printOperation to runModal to startRun, and each run ends in endRun, which
// tells the delegate and then, from an idle callback, starts the next run of that page. The queues
// in pageRuns are shared by all print operations and keyed by page widget. Nothing here takes a
// lock.
WebKitWebView* wkOf(id view) { return static_cast<WebKitWebView*>(WebViewWidget(view)); }

// ---- snapshots ----

struct SnapshotCall {
  id view;       // retained
  void* block;   // copied
};

// Cairo calls this repeatedly, each time with the next piece of the PNG; closure is the
// std::string that collects them. Any status other than success would make the write fail.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void snapshotDone(GObject* src, GAsyncResult* res, gpointer data) {
  auto* c = static_cast<SnapshotCall*>(data);
  GError* err = nullptr;
  // The finish call gives this callback its own reference to the surface, or null with err set;
  // both are let go below, after the block has run.
  cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
  void* pool = objc_autoreleasePoolPush();
  id image = nullptr, error = nullptr;
  std::string png;
  if (s && cairo_surface_write_to_png_stream(s, appendBytes, &png) == CAIRO_STATUS_SUCCESS) {
    // NSData copies the bytes, so the image does not depend on the local string.
    id bytes = send<id>(cls("NSData"), sel("dataWithBytes:length:"), png.data(), static_cast<unsigned long>(png.size()));
    image = objc_autorelease(send<id>(send<id>(cls("NSImage"), sel("alloc")), sel("initWithData:"), bytes));
  }
  // The block gets either an image or an error, not both. err is null when the snapshot itself
  // worked but the PNG writing or the image decoding did not, hence the fallback text.
  if (!image) error = nsError("WKErrorDomain", 1, err ? err->message : "The snapshot could not be made.");
  // The call has to come before the pool is popped, because image is autoreleased into that pool.
  // A caller that wants to keep it must retain it.
  callBlock<id, id>(c->block, image, error);
  objc_autoreleasePoolPop(pool);
  if (s) cairo_surface_destroy(s);
  if (err) g_error_free(err);
  _Block_release(c->block);
  objc_release(c->view);
  delete c;
}

void takeSnapshot(id self, SEL, id, void* block) {
  if (!block) return;
  // The result arrives after this method has returned, when a block on the caller's stack would be
  // gone, so the block is copied. snapshotDone gives back both the copy and the retained view.
  auto* c = new SnapshotCall{objc_retain(self), _Block_copy(block)};
  webkit_web_view_get_snapshot(wkOf(self), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               snapshotDone, c);
}

// The image's pixels as a TIFF file (nil when they cannot be encoded).
id tiffRepresentation(id self, SEL) {
  auto* pb = static_cast<GdkPixbuf*>(appkit::imagePixbuf(self));
  if (!pb) return nullptr;
  gchar* buf = nullptr;
  gsize len = 0;
  // The first null asks for no error details and the second ends the list of save options. buf is
  // allocated by the library and is freed here once NSData has copied it.
  if (!gdk_pixbuf_save_to_buffer(pb, &buf, &len, "tiff", nullptr, nullptr)) return nullptr;
  id d = send<id>(cls("NSData"), sel("dataWithBytes:length:"), buf, static_cast<unsigned long>(len));
  g_free(buf);
  return d;
}

// ---- NSPrintInfo ----

struct SizeD {
  // Two doubles, laid out as CGSize is, so that the paper size can pass by value through the
  // Objective-C calls declared with {CGSize=dd}.
  double w, h;
};

struct PrintInfoImpl : Impl {
  std::string disposition = "NSPrintSpoolJob";
  id dictionary = nullptr;  // retained NSMutableDictionary
  // In points, 72 to the inch: 612 by 792 is 8.5 by 11 inches, and the default margins of 72 are
  // one inch each.
  SizeD paper{612, 792};
  long orientation = 0;
  double top = 72, left = 72, bottom = 72, right = 72;
  long horizontal = 0, vertical = 0;
  bool hCentred = true, vCentred = true;
  ~PrintInfoImpl() override { objc_release(dictionary); }
};
PrintInfoImpl& info(id self) { return foundation::as<PrintInfoImpl>(self, "NSPrintInfo"); }

id newPrintInfo(const PrintInfoImpl* from) {
  // Copying the struct also copies the dictionary pointer without a retain. The next statement
  // must replace it with a dictionary the copy owns; otherwise both destructors would release the
  // same one.
  auto* p = from ? new PrintInfoImpl(*from) : new PrintInfoImpl;
  p->dictionary = from && from->dictionary ? send<id>(from->dictionary, sel("mutableCopy"))
                                            : objc_retain(send<id>(cls("NSMutableDictionary"), sel("dictionary")));
  return foundation::makeObject(objc_getClass("NSPrintInfo"), p);
}
id sharedPrintInfo(id, SEL) {
  // Made on first use and kept for the life of the process. Callers share this one object, so a
  // change made through one reference shows in every other.
  static id shared = newPrintInfo(nullptr);
  return shared;
}
id printInfoCopy(id self, SEL) { return newPrintInfo(&info(self)); }
id printInfoCopyWithZone(id self, SEL, void*) { return printInfoCopy(self, nullptr); }
// Hands out the live dictionary, not a copy: a saving URL that the caller puts into it is what
// savingURL later reads.
id printInfoDictionary(id self, SEL) { return info(self).dictionary; }
void setDisposition(id self, SEL, id d) { info(self).disposition = text(d); }
id disposition(id self, SEL) { return str(info(self).disposition); }
void setPaperSize(id self, SEL, SizeD s) { info(self).paper = s; }
SizeD paperSize(id self, SEL) { return info(self).paper; }
void setOrientation(id self, SEL, long o) { info(self).orientation = o; }
long orientation(id self, SEL) { return info(self).orientation; }
void setTop(id self, SEL, double v) { info(self).top = v; }
void setLeft(id self, SEL, double v) { info(self).left = v; }
void setBottom(id self, SEL, double v) { info(self).bottom = v; }
void setRight(id self, SEL, double v) { info(self).right = v; }
double top(id self, SEL) { return info(self).top; }
double left(id self, SEL) { return info(self).left; }
double bottom(id self, SEL) { return info(self).bottom; }
double right(id self, SEL) { return info(self).right; }
void setHPagination(id self, SEL, long v) { info(self).horizontal = v; }
void setVPagination(id self, SEL, long v) { info(self).vertical = v; }
void setHCentred(id self, SEL, bool v) { info(self).hCentred = v; }
void setVCentred(id self, SEL, bool v) { info(self).vCentred = v; }

// ---- NSPrintOperation ----

// The operation holds the page widget, not the WKWebView: a window closed
// during a run lets its web view go as usual.
struct OperationImpl : Impl {
  WebKitWebView* page = nullptr;  // ref
  id preferences = nullptr;       // retained: the view's configuration's
  id printInfo = nullptr;         // retained
  id view = nullptr;              // retained: a plain view standing for the printed page
  bool panel = true, progress = true;
  ~OperationImpl() override {
    if (page) g_object_unref(page);
    objc_release(preferences);
    objc_release(printInfo);
    objc_release(view);
  }
};
OperationImpl& operation(id self) { return foundation::as<OperationImpl>(self, "NSPrintOperation"); }

id printOperation(id self, SEL, id printInfo) {
  auto* o = new OperationImpl;
  // The operation takes its own references to the page and the preferences here, so a later run
  // needs nothing from the WKWebView.
  o->page = WEBKIT_WEB_VIEW(g_object_ref(wkOf(self)));
  o->preferences = objc_retain(send<id>(send<id>(self, sel("configuration")), sel("preferences")));
  // The print info is retained, not copied. startRun reads it when the run starts, so changes made
  // after this call, even while the run waits in the queue, still take effect.
  o->printInfo = objc_retain(printInfo ? printInfo : sharedPrintInfo(nullptr, nullptr));
  // alloc and init already give an owned reference, so there is no further retain to match the
  // release in the destructor.
  o->view = send<id>(send<id>(cls("NSView"), sel("alloc")), sel("init"));
  return objc_autorelease(foundation::makeObject(objc_getClass("NSPrintOperation"), o));
}
void setShowsPanel(id self, SEL, bool on) { operation(self).panel = on; }
void setShowsProgress(id self, SEL, bool on) { operation(self).progress = on; }
id operationView(id self, SEL) { return operation(self).view; }

// One run until WebKit has finished it.
struct Run {
  id op;        // retained NSPrintOperation
  // Must stay alive until endRun has messaged it, which for a queued run can be long after
  // runModal returned.
  id delegate;  // not retained, as AppKit does
  SEL selector;
  void* context;
  WebKitWebView* page;  // ref
  // Set when printing fails, the dialog is cancelled, or the page is closed or has no document;
  // the delegate receives the opposite as its success flag.
  bool failed = false;
};

// WebKitGTK prints one operation of a page at a time (a second one started
// while the first runs writes nothing), so a run asked for meanwhile waits
// for the runs before it.
struct PageRuns {
  // Stays true from the first run's start until the idle callback in endRun finds the queue empty
  // and erases the entry, so also between two queued runs.
  bool busy = false;
  std::deque<Run*> waiting;
};
std::map<WebKitWebView*, PageRuns>& pageRuns() {
  // Allocated once and never deleted, so no destructor empties the map at exit.
  static auto* m = new std::map<WebKitWebView*, PageRuns>;
  return *m;
}

void startRun(Run* r, id window);

// Tells the delegate how the run went and lets the page's next run start.
void endRun(Run* r) {
  // The page still counts as busy during this call. A delegate that asks for another run of the
  // same page from here gets it queued, not started inside the ending one.
  if (r->delegate && r->selector) {
    void* pool = objc_autoreleasePoolPush();
    reinterpret_cast<void (*)(id, SEL, id, bool, void*)>(objc_msgSend)(r->delegate, r->selector, r->op, !r->failed,
                                                                       r->context);
    objc_autoreleasePoolPop(pool);
  }
  // The run's reference to the page passes to the idle callback, which drops it. Until then the
  // widget cannot be freed, so the map key cannot come to mean another widget at the same address.
  WebKitWebView* page = r->page;
  objc_release(r->op);
  delete r;
  // The next run starts once WebKit is done with this one.
  g_idle_add(
      [](gpointer d) -> gboolean {
        auto* page = static_cast<WebKitWebView*>(d);
        auto it = pageRuns().find(page);
        if (it != pageRuns().end()) {
          if (it->second.waiting.empty()) {
            pageRuns().erase(it);
          } else {
            Run* next = it->second.waiting.front();
            it->second.waiting.pop_front();
            // A run does not record its window, so the dialog of a run that had to wait opens
            // without a parent.
            startRun(next, nullptr);
          }
        }
        g_object_unref(page);
        return G_SOURCE_REMOVE;
      },
      page);
}

void runFinished(WebKitPrintOperation* wkop, gpointer data) {
  auto* r = static_cast<Run*>(data);
  // endRun deletes r, while wkop lives on until the idle callback below. Without the disconnect, a
  // later signal from wkop would reach a handler with a freed pointer.
  g_signal_handlers_disconnect_matched(wkop, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, r);
  endRun(r);
  // WebKit still holds the operation while it emits the end.
  g_idle_add(
      [](gpointer d) -> gboolean {
        g_object_unref(d);
        return G_SOURCE_REMOVE;
      },
      wkop);
}

std::string savingURL(const PrintInfoImpl& p) {
  id key = str("NSPrintJobSavingURL");
  // Without a dictionary or an entry the result is empty, and startRun then shows the dialog even
  // for a save job. The entry is sent absoluteString, so it has to be an NSURL.
  id url = p.dictionary ? send<id>(p.dictionary, sel("objectForKey:"), key) : nullptr;
  if (!url) return "";
  return text(send<id>(url, sel("absoluteString")));
}

void runModal(id self, SEL, id window, id delegate, SEL selector, void* context) {
  WebKitWebView* view = operation(self).page;
  auto* r = new Run{objc_retain(self), delegate, selector, context, WEBKIT_WEB_VIEW(g_object_ref(view))};
  // The lookup creates the entry for a page without runs. With three calls in a row, the first
  // starts at once and the other two wait and run in the order they were asked for.
  PageRuns& runs = pageRuns()[view];
  if (runs.busy) {
    runs.waiting.push_back(r);
    // The mark keeps the destroy handler from being connected again for each further waiting run.
    // Its value only has to be non-null. The handler leaves a second mark, which startRun checks.
    if (!g_object_get_data(G_OBJECT(view), "ruvo-print-watched")) {
      g_object_set_data(G_OBJECT(view), "ruvo-print-watched", view);
      g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                         g_object_set_data(G_OBJECT(w), "ruvo-print-closed", w);
                       }),
                       nullptr);
    }
    return;
  }
  runs.busy = true;
  startRun(r, window);
}

void startRun(Run* r, id window) {
  // This reference, and p below, point into objects kept alive by r->op. They must not be used
  // once endRun has run, since it releases the operation and deletes r.
  OperationImpl& o = operation(r->op);
  WebKitWebView* view = o.page;
  // A page closed while its run waited prints nothing.
  if (g_object_get_data(G_OBJECT(view), "ruvo-print-closed")) {
    r->failed = true;
    // endRun queues the next waiting run on an idle callback, so several runs waiting for a closed
    // page fail one after another without recursion.
    endRun(r);
    return;
  }
  // WebKitGTK prints through the page's main frame, which a page without a
  // document lacks (never loaded, or its web process gone): its print and
  // print dialog would read through a null frame. Such a run fails, and
  // its delegate hears so after the call, as from any other run.
  if (!hasDocument(view)) {
    r->failed = true;
    g_idle_add(
        [](gpointer d) -> gboolean {
          endRun(static_cast<Run*>(d));
          return G_SOURCE_REMOVE;
        },
        r);
    return;
  }
  const PrintInfoImpl& p = info(o.printInfo);
  id prefs = o.preferences;
  if (prefs && responds(prefs, "shouldPrintBackgrounds"))
    webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(view), send<bool>(prefs, sel("shouldPrintBackgrounds")));
  WebKitPrintOperation* wkop = webkit_print_operation_new(view);
  GtkPageSetup* setup = gtk_page_setup_new();
  // Uses the size as stored: for a landscape page of 11 by 8.5 inches the caller gives 792 by 612,
  // and the portrait orientation set below keeps GTK from swapping the two.
  GtkPaperSize* paper = gtk_paper_size_new_custom("ruvo", "ruvo", p.paper.w, p.paper.h, GTK_UNIT_POINTS);
  gtk_page_setup_set_paper_size(setup, paper);
  gtk_paper_size_free(paper);
  // The paper size already runs the way the pages do.
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(setup, p.top, GTK_UNIT_POINTS);
  gtk_page_setup_set_bottom_margin(setup, p.bottom, GTK_UNIT_POINTS);
  gtk_page_setup_set_left_margin(setup, p.left, GTK_UNIT_POINTS);
  gtk_page_setup_set_right_margin(setup, p.right, GTK_UNIT_POINTS);
  webkit_print_operation_set_page_setup(wkop, setup);
  g_object_unref(setup);
  // Only records the failure. WebKit emits "finished" after "failed" as well, and that handler
  // ends the run, so ending it here would free r twice.
  g_signal_connect(wkop, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* e, gpointer d) {
                     std::fprintf(stderr, "webkit: printing failed: %s\n", e ? e->message : "no reason given");
                     static_cast<Run*>(d)->failed = true;
                   }),
                   r);
  g_signal_connect(wkop, "finished", G_CALLBACK(runFinished), r);
  std::string url = savingURL(p);
  // The disposition is compared by its text, which works because definePageExtras exports
  // NSPrintSaveJob with its own name as its value.
  if (p.disposition == "NSPrintSaveJob" && !url.empty()) {
    GtkPrintSettings* s = gtk_print_settings_new();
    gtk_print_settings_set_printer(s, "Print to File");
    gtk_print_settings_set(s, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(s, GTK_PRINT_SETTINGS_OUTPUT_URI, url.c_str());
    webkit_print_operation_set_print_settings(wkop, s);
    g_object_unref(s);
    // Returns without waiting for the output; the "finished" handler ends the run and releases
    // wkop.
    webkit_print_operation_print(wkop);
    return;
  }
  auto* parent = window ? static_cast<GtkWidget*>(appkit::WindowWidget(window)) : nullptr;
  // Blocks until the dialog is answered. If the user prints, the end comes through "finished",
  // which frees r, so r is touched below only after a cancel.
  WebKitPrintOperationResponse answer = webkit_print_operation_run_dialog(wkop, parent ? GTK_WINDOW(parent) : nullptr);
  // A cancelled dialog prints nothing and WebKit reports no end.
  if (answer == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
    r->failed = true;
    runFinished(wkop, r);
  }
}

// ---- the inspector ----

struct InspectorImpl : Impl {
  // Every _inspector call makes a new wrapper around the same widget. The inspector's state lives
  // in WebKit, so two wrappers of one view act on the same inspector.
  WebKitWebView* view = nullptr;  // ref
  ~InspectorImpl() override {
    if (view) g_object_unref(view);
  }
};
WebKitWebInspector* inspector(id self) {
  return webkit_web_view_get_inspector(foundation::as<InspectorImpl>(self, "_WKInspector").view);
}
id viewInspector(id self, SEL) {
  auto* i = new InspectorImpl;
  i->view = WEBKIT_WEB_VIEW(g_object_ref(wkOf(self)));
  return objc_autorelease(foundation::makeObject(objc_getClass("_WKInspector"), i));
}
void inspectorShow(id self, SEL) { webkit_web_inspector_show(inspector(self)); }
void inspectorClose(id self, SEL) { webkit_web_inspector_close(inspector(self)); }
// WebKit gives a null web view while the inspector is not loaded or has been closed, so having one
// is taken as being visible.
bool inspectorVisible(id self, SEL) { return webkit_web_inspector_get_web_view(inspector(self)) != nullptr; }

// ---- muting: bit 0 audio (WebKitGTK has no capture-device bit) ----

unsigned long mutedState(id self, SEL) { return webkit_web_view_get_is_muted(wkOf(self)) ? 1 : 0; }
// Bits other than bit 0 are ignored: 3 mutes the page, while 2 unmutes it.
void setPageMuted(id self, SEL, unsigned long state) { webkit_web_view_set_is_muted(wkOf(self), (state & 1) != 0); }

void exportAppKitString(const char* name) {
  // AppKit's string constants are variables, so the symbol's address must be that of a slot
  // holding the string, not of the string itself. The slot is never freed, as the registered
  // symbol keeps pointing to it.
  auto* slot = new id(foundation::NewString(name));
  objc::RegisterSymbol(appkit::kAppKitPath, name, slot);
}

}  // namespace

void definePageExtras() {
  // WKWebView and NSImage must already be registered, since they are looked up by name and
  // extended.
  Class w = objc_getClass("WKWebView");
  // The type string gives the return type, the argument size and each argument's offset: here
  // void, 32 bytes, self at 0, the selector at 8, the configuration at 16 and the block at 24.
  method(w, "takeSnapshotWithConfiguration:completionHandler:", takeSnapshot, "v32@0:8@16@?24");
  method(w, "printOperationWithPrintInfo:", printOperation, "@24@0:8@16");
  method(w, "_inspector", viewInspector, "@16@0:8");
  method(w, "_mediaMutedState", mutedState, "Q16@0:8");
  method(w, "_setPageMuted:", setPageMuted, "v24@0:8Q16");
  Class image = objc_getClass("NSImage");
  // Adds the method only where NSImage does not already answer it, so an existing implementation
  // is kept.
  if (!class_respondsToSelector(image, sel("TIFFRepresentation")))
    method(image, "TIFFRepresentation", tiffRepresentation, "@16@0:8");

  Class root = objc_getClass("NSObject");
  using foundation::defineClass;
  Class pi = defineClass("NSPrintInfo", root);
  method(pi, "sharedPrintInfo", sharedPrintInfo, "@16@0:8", true);
  method(pi, "copy", printInfoCopy, "@16@0:8");
  method(pi, "copyWithZone:", printInfoCopyWithZone, "@24@0:8^v16");
  method(pi, "dictionary", printInfoDictionary, "@16@0:8");
  method(pi, "setJobDisposition:", setDisposition, "v24@0:8@16");
  method(pi, "jobDisposition", disposition, "@16@0:8");
  method(pi, "setPaperSize:", setPaperSize, "v32@0:8{CGSize=dd}16");
  method(pi, "paperSize", paperSize, "{CGSize=dd}16@0:8");
  method(pi, "setOrientation:", setOrientation, "v24@0:8q16");
  method(pi, "orientation", orientation, "q16@0:8");
  method(pi, "setTopMargin:", setTop, "v24@0:8d16");
  method(pi, "setLeftMargin:", setLeft, "v24@0:8d16");
  method(pi, "setBottomMargin:", setBottom, "v24@0:8d16");
  method(pi, "setRightMargin:", setRight, "v24@0:8d16");
  method(pi, "topMargin", top, "d16@0:8");
  method(pi, "leftMargin", left, "d16@0:8");
  method(pi, "bottomMargin", bottom, "d16@0:8");
  method(pi, "rightMargin", right, "d16@0:8");
  method(pi, "setHorizontalPagination:", setHPagination, "v24@0:8q16");
  method(pi, "setVerticalPagination:", setVPagination, "v24@0:8q16");
  method(pi, "setHorizontallyCentered:", setHCentred, "v20@0:8B16");
  method(pi, "setVerticallyCentered:", setVCentred, "v20@0:8B16");
  // Until this registration objc_getClass does not find the class, and newPrintInfo looks it up by
  // name for each object it makes.
  objc_registerClassPair(pi);

  Class op = defineClass("NSPrintOperation", root);
  method(op, "setShowsPrintPanel:", setShowsPanel, "v20@0:8B16");
  method(op, "setShowsProgressPanel:", setShowsProgress, "v20@0:8B16");
  method(op, "view", operationView, "@16@0:8");
  method(op, "runOperationModalForWindow:delegate:didRunSelector:contextInfo:", runModal, "v48@0:8@16@24:32^v40");
  objc_registerClassPair(op);

  Class insp = defineClass("_WKInspector", root);
  method(insp, "show", inspectorShow, "v16@0:8");
  method(insp, "close", inspectorClose, "v16@0:8");
  method(insp, "isVisible", inspectorVisible, "B16@0:8");
  objc_registerClassPair(insp);

  exportAppKitString("NSPrintSaveJob");
  exportAppKitString("NSPrintJobSavingURL");
}

}  // namespace compat::webkit
