// Open and save panels and alerts over GTK's dialogs: NSSavePanel and
// NSOpenPanel as a GtkFileChooserDialog, NSAlert as a GtkMessageDialog, and
// NSEvent's local monitors, which see the key presses of these dialogs
// first (a monitor that answers nil takes the key). A modal run is NSApp's
// modal loop with the panel as its modal window, so aborting it (a quit
// during the panel) ends the dialog; a sheet shows the dialog and calls
// its completion when it is answered.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "compat/appkit/appkit.h"
#include "compat/appkit/internal.h"
#include "compat/foundation/foundation.h"
#include "compat/objc/names.h"

namespace compat::appkit {
namespace {

using foundation::as;
using foundation::Impl;
using foundation::method;
using foundation::send;

constexpr long kModalResponseAbort = -1001;
constexpr long kResponseOK = 1;
constexpr long kResponseCancel = 0;
constexpr long kAlertFirstButton = 1000;
constexpr unsigned long kKeyDown = 10;

Class savePanelClass, openPanelClass, alertClass, buttonClass, alertWindowClass, keyEventClass;

std::string text(id s) { return s ? foundation::StringText(s) : ""; }
id str(const std::string& s) { return objc_autorelease(foundation::NewString(s)); }

// Local event monitors are NSEvent's own (events.cpp): a dialog's key
// presses go through the same list as the windows' events.

struct KeyEventImpl : Impl {
  id window = nullptr;  // not retained: lives as long as the dialog
  std::string characters;
  unsigned long flags = 0;
};
KeyEventImpl& keyEvent(id self) { return as<KeyEventImpl>(self, "NSEvent"); }
unsigned long keyEventType(id, SEL) { return kKeyDown; }
id keyEventWindow(id self, SEL) { return keyEvent(self).window; }
unsigned long keyEventFlags(id self, SEL) { return keyEvent(self).flags; }
id keyEventCharacters(id self, SEL) { return str(keyEvent(self).characters); }

// A key press in a dialog as AppKit's key-down event: Ctrl is Command,
// Alt is Option.
id keyDownOf(GdkEventKey* e, id window) {
  auto* k = new KeyEventImpl;
  k->window = window;
  if (e->state & GDK_SHIFT_MASK) k->flags |= 1ul << 17;
  if (e->state & GDK_CONTROL_MASK) k->flags |= 1ul << 20;
  if (e->state & GDK_MOD1_MASK) k->flags |= 1ul << 19;
  // The key's own character: what it types without modifiers.
  guint keyval = e->keyval;
  guint plain = 0;
  if (gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_display_get_default()), e->hardware_keycode,
                                          GdkModifierType(0), e->group, &plain, nullptr, nullptr, nullptr))
    keyval = plain;
  if (keyval == GDK_KEY_Escape) {
    k->characters = "\x1b";
  } else if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter) {
    k->characters = "\r";
  } else if (gunichar u = gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval))) {
    char buf[8];
    k->characters.assign(buf, size_t(g_unichar_to_utf8(u, buf)));
  }
  return objc_autorelease(foundation::makeObject(keyEventClass, k));
}

// ---- modal runs ----

// Runs NSApp's modal loop for the panel object until the dialog answers
// (stopModal) or the run is aborted.
long runModalFor(id panel, GtkWidget* dialog, long* answer) {
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  long r = send<long>(application(), sel("runModalForWindow:"), panel);
  gtk_widget_hide(dialog);
  return r == kModalResponseAbort ? kModalResponseAbort : *answer;
}

// Sheets waiting for an answer, by dialog: the window they stand on and
// how to end them unanswered. A window that closes (or is freed) ends its
// sheets as cancelled, so no sheet outlives its window.
struct OpenSheet {
  id window;  // not retained
  std::function<void()> end;
};
std::map<GtkWidget*, OpenSheet>& openSheets() {
  static auto* m = new std::map<GtkWidget*, OpenSheet>;
  return *m;
}

void endSheetsOf(id window) {
  std::vector<GtkWidget*> mine;
  for (auto& [d, s] : openSheets())
    if (s.window == window) mine.push_back(d);
  for (GtkWidget* d : mine) {
    auto it = openSheets().find(d);
    if (it == openSheets().end()) continue;
    std::function<void()> end = std::move(it->second.end);
    openSheets().erase(it);
    void* pool = objc_autoreleasePoolPush();
    end();
    objc_autoreleasePoolPop(pool);
  }
}

void sheetWindowWillClose(id, SEL, id note) { endSheetsOf(send<id>(note, sel("object"))); }
Class sheetCloserClass;

// Hears every window's close once the first sheet is shown.
void watchClosingWindows() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  id closer = foundation::makeObject(sheetCloserClass, new Impl);
  id center = send<id>(cls("NSNotificationCenter"), sel("defaultCenter"));
  send<void>(center, sel("addObserver:selector:name:object:"), closer, sel("windowWillClose:"),
             str("NSWindowWillCloseNotification"), static_cast<id>(nullptr));
}

// A sheet's dialog is a modal transient of the window's GTK toplevel,
// centred on it: window managers keep it above its window and the window
// takes no input meanwhile; other windows stay usable. The sheet is ended
// by end when the window closes or its toplevel goes first.
void attachSheet(GtkWidget* dialog, id window, std::function<void()> end) {
  auto* area = static_cast<GtkWidget*>(window ? windowArea(window) : nullptr);
  GtkWidget* top = area ? gtk_widget_get_toplevel(area) : nullptr;
  if (!top || !GTK_IS_WINDOW(top)) return;
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(top));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), FALSE);
  watchClosingWindows();
  openSheets()[dialog] = {window, std::move(end)};
  if (!g_object_get_data(G_OBJECT(top), "ruvo-sheet-window")) {
    g_object_set_data(G_OBJECT(top), "ruvo-sheet-window", window);
    g_signal_connect(top, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer w) { endSheetsOf(static_cast<id>(w)); }),
                     window);
  }
}

// Calls a sheet's completion block with the response and releases it.
void finishSheet(void* done, long response) {
  if (!done) return;
  auto* b = static_cast<Block_layout*>(done);
  reinterpret_cast<void (*)(void*, long)>(b->invoke)(done, response);
  _Block_release(done);
}

// ---- NSTextField: an alert's accessory text field ----

// Its text, and the GtkEntry showing it while its alert is on screen.
struct FieldImpl : ViewImpl {
  std::string text;
  GtkWidget* entry = nullptr;
};
FieldImpl* fieldOf(id obj) { return obj ? dynamic_cast<FieldImpl*>(foundation::implOf(obj)) : nullptr; }
FieldImpl& field(id self) {
  FieldImpl* f = fieldOf(self);
  if (!f) foundation::fail("NSTextField", self);
  return *f;
}

id fieldInitWithFrame(id self, SEL, Rect frame) {
  auto* f = new FieldImpl;
  f->frame = frame;
  reinterpret_cast<foundation::Box*>(self)->impl = f;
  return self;
}
void setStringValue(id self, SEL, id s) {
  FieldImpl& f = field(self);
  f.text = text(s);
  if (f.entry) gtk_entry_set_text(GTK_ENTRY(f.entry), f.text.c_str());
}
id stringValue(id self, SEL) {
  FieldImpl& f = field(self);
  if (f.entry) f.text = gtk_entry_get_text(GTK_ENTRY(f.entry));
  return str(f.text);
}

// ---- NSButton of an alert ----

struct ButtonImpl : Impl {
  std::string title, key;
  long state = 0;
  id alert = nullptr;  // not retained
  long index = -1;     // among the alert's buttons; -1 for the suppression box
};
ButtonImpl& button(id self) { return as<ButtonImpl>(self, "NSButton"); }

// ---- NSAlert ----

struct AlertImpl : Impl {
  long style = 1;
  std::string message, informative;
  std::vector<id> buttons;  // retained
  bool suppression = false;
  id suppressionButton = nullptr;  // retained
  id window = nullptr;             // retained: the object key events name
  id accessory = nullptr;          // retained
  GtkWidget* dialog = nullptr;
  GtkWidget* check = nullptr;
  long answer = 0;
  bool modal = false;
  void* sheet = nullptr;  // the completion of a sheet, copied
  ~AlertImpl() override {
    for (id b : buttons) objc_release(b);
    objc_release(suppressionButton);
    objc_release(window);
    if (dialog) gtk_widget_destroy(dialog);
    objc_release(accessory);
  }
};
AlertImpl& alert(id self) { return as<AlertImpl>(self, "NSAlert"); }

// The alert's window: what its key events name, and the view that takes
// the keys first.
struct AlertWindowImpl : Impl {
  id initial = nullptr;  // not retained: the alert's accessory view
};

id alertInit(id self, SEL) {
  auto* a = new AlertImpl;
  reinterpret_cast<foundation::Box*>(self)->impl = a;
  a->window = foundation::makeObject(alertWindowClass, new AlertWindowImpl);
  return self;
}
void setAccessoryView(id self, SEL, id v) {
  AlertImpl& a = alert(self);
  objc_retain(v);
  objc_release(a.accessory);
  a.accessory = v;
}
id accessoryView(id self, SEL) { return alert(self).accessory; }
void setInitialFirstResponder(id self, SEL, id v) { as<AlertWindowImpl>(self, "NSWindow").initial = v; }
void setAlertStyle(id self, SEL, unsigned long s) { alert(self).style = long(s); }
void setMessageText(id self, SEL, id s) { alert(self).message = text(s); }
void setInformativeText(id self, SEL, id s) { alert(self).informative = text(s); }
id alertWindow(id self, SEL) { return alert(self).window; }
id alertButtons(id self, SEL) {
  id arr = send<id>(cls("NSMutableArray"), sel("arrayWithCapacity:"), 0ul);
  for (id b : alert(self).buttons) send<void>(arr, sel("addObject:"), b);
  return arr;
}
id addButton(id self, SEL, id title) {
  AlertImpl& a = alert(self);
  auto* b = new ButtonImpl;
  b->title = text(title);
  b->alert = self;
  b->index = long(a.buttons.size());
  // The first button answers Return until told otherwise.
  if (a.buttons.empty()) b->key = "\r";
  id obj = foundation::makeObject(buttonClass, b);
  a.buttons.push_back(obj);
  return obj;
}
void setShowsSuppression(id self, SEL, bool on) {
  AlertImpl& a = alert(self);
  a.suppression = on;
  if (on && !a.suppressionButton) {
    auto* b = new ButtonImpl;
    b->alert = self;
    a.suppressionButton = foundation::makeObject(buttonClass, b);
  }
}
id suppressionButton(id self, SEL) {
  setShowsSuppression(self, nullptr, true);
  alert(self).suppression = true;
  return alert(self).suppressionButton;
}

// Ends the alert's sheet with the response, once.
void endAlertSheet(id self, long response) {
  AlertImpl& a = alert(self);
  if (!a.sheet) return;
  void* done = a.sheet;
  a.sheet = nullptr;
  openSheets().erase(a.dialog);
  a.answer = response;
  gtk_widget_hide(a.dialog);
  finishSheet(done, response);
  objc_release(self);
}

void answer(id self, long index) {
  AlertImpl& a = alert(self);
  a.answer = kAlertFirstButton + index;
  if (FieldImpl* f = fieldOf(a.accessory); f && f->entry) f->text = gtk_entry_get_text(GTK_ENTRY(f->entry));
  if (a.check && a.suppressionButton)
    button(a.suppressionButton).state = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(a.check)) ? 1 : 0;
  if (a.modal) {
    send<void>(application(), sel("stopModal"));
    return;
  }
  endAlertSheet(self, a.answer);
}

void alertResponse(GtkDialog*, gint response, gpointer self) {
  if (response >= 0) answer(static_cast<id>(self), response);
}

gboolean alertKey(GtkWidget*, GdkEventKey* e, gpointer selfPtr) {
  id self = static_cast<id>(selfPtr);
  AlertImpl& a = alert(self);
  id ev = runLocalMonitorsOfType(keyDownOf(e, a.window), kKeyDown);
  if (!ev) return TRUE;
  if (e->keyval == GDK_KEY_Escape) return TRUE;  // no button answers Escape by itself
  if (e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter) {
    for (id b : a.buttons)
      if (button(b).key == "\r") {
        answer(self, button(b).index);
        return TRUE;
      }
    return TRUE;
  }
  return FALSE;
}

gboolean refuseClose(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

void buildAlert(id self) {
  AlertImpl& a = alert(self);
  if (!gtkReady()) return;
  if (a.dialog) gtk_widget_destroy(a.dialog);
  GtkMessageType type = a.style == 2 ? GTK_MESSAGE_ERROR : a.style == 0 ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  a.dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", a.message.c_str());
  gtk_window_set_title(GTK_WINDOW(a.dialog), a.message.c_str());
  if (!a.informative.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(a.dialog), "%s", a.informative.c_str());
  // The first button stands rightmost, as the system places it.
  for (size_t i = a.buttons.size(); i-- > 0;)
    gtk_dialog_add_button(GTK_DIALOG(a.dialog), button(a.buttons[i]).title.c_str(), gint(i));
  if (a.suppression && a.suppressionButton) {
    ButtonImpl& s = button(a.suppressionButton);
    a.check = gtk_check_button_new_with_label(s.title.empty() ? "Do not show this message again" : s.title.c_str());
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(a.check), s.state == 1);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(a.dialog))), a.check, FALSE,
                     FALSE, 0);
  }
  if (FieldImpl* f = fieldOf(a.accessory)) {
    f->entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(f->entry), f->text.c_str());
    gtk_widget_set_size_request(f->entry, int(f->frame.size.x), int(f->frame.size.y));
    g_signal_connect(f->entry, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer impl) {
                       static_cast<FieldImpl*>(impl)->entry = nullptr;
                     }),
                     f);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(a.dialog))), f->entry, FALSE,
                     FALSE, 0);
    if (as<AlertWindowImpl>(a.window, "NSWindow").initial == a.accessory) {
      gtk_widget_set_can_focus(f->entry, TRUE);
      gtk_window_set_focus(GTK_WINDOW(a.dialog), f->entry);
    }
  }
  g_signal_connect(a.dialog, "response", G_CALLBACK(alertResponse), self);
  g_signal_connect(a.dialog, "key-press-event", G_CALLBACK(alertKey), self);
  g_signal_connect(a.dialog, "delete-event", G_CALLBACK(refuseClose), nullptr);
}

long alertRunModal(id self, SEL) {
  AlertImpl& a = alert(self);
  buildAlert(self);
  if (!a.dialog) return kModalResponseAbort;
  a.modal = true;
  a.answer = 0;
  long r = runModalFor(a.window, a.dialog, &a.answer);
  a.modal = false;
  return r;
}

void alertBeginSheet(id self, SEL, id window, void* done) {
  AlertImpl& a = alert(self);
  buildAlert(self);
  if (!a.dialog) return;
  objc_retain(self);  // until the sheet is answered
  a.sheet = done ? _Block_copy(done) : nullptr;
  attachSheet(a.dialog, window, [self] { endAlertSheet(self, kResponseCancel); });
  gtk_widget_show_all(a.dialog);
}

// The window of an alert: what its key events name.
id noResponder(id, SEL) { return nullptr; }

void setKeyEquivalent(id self, SEL, id k) { button(self).key = text(k); }
id keyEquivalent(id self, SEL) { return str(button(self).key); }
void setButtonTitle(id self, SEL, id t) { button(self).title = text(t); }
id buttonTitle(id self, SEL) { return str(button(self).title); }
void setState(id self, SEL, long s) { button(self).state = s; }
long state(id self, SEL) { return button(self).state; }
void performClick(id self, SEL, id) {
  ButtonImpl& b = button(self);
  if (b.index >= 0 && b.alert) answer(b.alert, b.index);
}
void setDestructive(id, SEL, bool) {}

// ---- NSSavePanel and NSOpenPanel ----

struct PanelImpl : Impl {
  bool open = false;
  std::string title, message, prompt, nameLabel, name, directory;
  bool hidden = false, createDirs = true, files = true, dirs = false, multiple = false;
  std::vector<std::string> extensions;
  std::vector<std::string> chosen;
  long answer = 0;
};
PanelImpl& panel(id self) { return as<PanelImpl>(self, "NSSavePanel"); }

id newPanel(Class c, bool open) {
  auto* p = new PanelImpl;
  p->open = open;
  return objc_autorelease(foundation::makeObject(c, p));
}
id savePanel(id, SEL) { return newPanel(savePanelClass, false); }
id openPanel(id, SEL) { return newPanel(openPanelClass, true); }

void setTitle(id self, SEL, id s) { panel(self).title = text(s); }
void setMessage(id self, SEL, id s) { panel(self).message = text(s); }
void setPrompt(id self, SEL, id s) { panel(self).prompt = text(s); }
void setNameFieldLabel(id self, SEL, id s) { panel(self).nameLabel = text(s); }
void setNameField(id self, SEL, id s) { panel(self).name = text(s); }
void setShowsHidden(id self, SEL, bool b) { panel(self).hidden = b; }
void setCanCreate(id self, SEL, bool b) { panel(self).createDirs = b; }
void setPackages(id, SEL, bool) {}
void setCanChooseFiles(id self, SEL, bool b) { panel(self).files = b; }
void setCanChooseDirs(id self, SEL, bool b) { panel(self).dirs = b; }
void setMultiple(id self, SEL, bool b) { panel(self).multiple = b; }
void setDirectoryURL(id self, SEL, id url) { panel(self).directory = url ? text(send<id>(url, sel("path"))) : ""; }
void setAllowedFileTypes(id self, SEL, id types) {
  PanelImpl& p = panel(self);
  p.extensions.clear();
  unsigned long n = types ? send<unsigned long>(types, sel("count")) : 0;
  for (unsigned long i = 0; i < n; i++) p.extensions.push_back(text(send<id>(types, sel("objectAtIndex:"), i)));
}

// The chosen paths of an accepted chooser.
void collect(PanelImpl& p, GtkDialog* d, gint response) {
  p.chosen.clear();
  p.answer = response == GTK_RESPONSE_ACCEPT ? kResponseOK : kResponseCancel;
  if (p.answer != kResponseOK) return;
  GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
  for (GSList* l = names; l; l = l->next) {
    p.chosen.emplace_back(static_cast<char*>(l->data));
    g_free(l->data);
  }
  g_slist_free(names);
}

void panelResponse(GtkDialog* d, gint response, gpointer self) {
  collect(panel(static_cast<id>(self)), d, response);
  send<void>(application(), sel("stopModal"));
}

// The chooser for the panel's settings; null without a display.
GtkWidget* buildChooser(id self) {
  PanelImpl& p = panel(self);
  if (!gtkReady()) return nullptr;
  GtkFileChooserAction action = !p.open ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : (!p.files && p.dirs) ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                       : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string accept = !p.prompt.empty() ? p.prompt : p.open ? "_Open" : "_Save";
  GtkWidget* d = gtk_file_chooser_dialog_new(p.title.empty() ? nullptr : p.title.c_str(), nullptr, action, "_Cancel",
                                             GTK_RESPONSE_CANCEL, accept.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  // Escape or the close button answers Cancel (GtkDialog's own response)
  // and leaves the chooser to its runner, which hides and destroys it: by
  // default GTK would destroy it under the runner first.
  g_signal_connect(d, "delete-event", G_CALLBACK(refuseClose), nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_select_multiple(fc, p.open && p.multiple);
  gtk_file_chooser_set_show_hidden(fc, p.hidden);
  gtk_file_chooser_set_create_folders(fc, p.createDirs);
  if (!p.open) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (!p.directory.empty()) gtk_file_chooser_set_current_folder(fc, p.directory.c_str());
  if (!p.name.empty()) {
    if (p.open)
      gtk_file_chooser_set_filename(fc, (p.directory + "/" + p.name).c_str());
    else
      gtk_file_chooser_set_current_name(fc, p.name.c_str());
  }
  if (!p.message.empty()) gtk_file_chooser_set_extra_widget(fc, gtk_label_new(p.message.c_str()));
  if (!p.extensions.empty()) {
    GtkFileFilter* f = gtk_file_filter_new();
    for (const auto& e : p.extensions) gtk_file_filter_add_pattern(f, fileTypePattern(e).c_str());
    gtk_file_chooser_add_filter(fc, f);
  }
  p.answer = kResponseCancel;
  return d;
}

long panelRunModal(id self, SEL) {
  GtkWidget* d = buildChooser(self);
  if (!d) return kModalResponseAbort;
  g_signal_connect(d, "response", G_CALLBACK(panelResponse), self);
  long r = runModalFor(self, d, &panel(self).answer);
  gtk_widget_destroy(d);
  return r;
}

// A sheet: the chooser is shown over the window and the call returns; the
// completion hears the answer once, also when the dialog goes with its
// window unanswered (a cancellation). The panel is kept until then.
struct SheetRun {
  id panel;
  void* done;
};

void sheetResponse(GtkDialog* d, gint response, gpointer data) {
  collect(panel(static_cast<SheetRun*>(data)->panel), d, response);
  gtk_widget_destroy(GTK_WIDGET(d));
}

void sheetGone(GtkWidget* d, gpointer data) {
  openSheets().erase(d);
  auto* run = static_cast<SheetRun*>(data);
  void* pool = objc_autoreleasePoolPush();
  finishSheet(run->done, panel(run->panel).answer);
  objc_autoreleasePoolPop(pool);
  objc_release(run->panel);
  delete run;
}

void panelBeginSheet(id self, SEL, id window, void* done) {
  GtkWidget* d = buildChooser(self);
  if (!d) {
    finishSheet(done ? _Block_copy(done) : nullptr, kModalResponseAbort);
    return;
  }
  auto* run = new SheetRun{objc_retain(self), done ? _Block_copy(done) : nullptr};
  attachSheet(d, window, [d] { gtk_widget_destroy(d); });
  g_signal_connect(d, "response", G_CALLBACK(sheetResponse), run);
  g_signal_connect(d, "destroy", G_CALLBACK(sheetGone), run);
  gtk_widget_show_all(d);
  gtk_window_present(GTK_WINDOW(d));
}

id panelURLs(id self, SEL) {
  id arr = send<id>(cls("NSMutableArray"), sel("arrayWithCapacity:"), 0ul);
  for (const auto& path : panel(self).chosen)
    send<void>(arr, sel("addObject:"), send<id>(cls("NSURL"), sel("fileURLWithPath:"), str(path)));
  return arr;
}
id panelURL(id self, SEL) {
  const auto& c = panel(self).chosen;
  return c.empty() ? nullptr : send<id>(cls("NSURL"), sel("fileURLWithPath:"), str(c[0]));
}

}  // namespace

void definePanels(Class root) {
  savePanelClass = foundation::defineClass("NSSavePanel", root);
  openPanelClass = foundation::defineClass("NSOpenPanel", savePanelClass);
  alertClass = foundation::defineClass("NSAlert", root);
  buttonClass = foundation::defineClass("NSButton", root);
  alertWindowClass = foundation::defineClass("_NSAlertPanel", root);
  Class fieldClass = foundation::defineClass("NSTextField", objc_getClass("NSView"));
  method(fieldClass, "initWithFrame:", fieldInitWithFrame, "@48@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16");
  method(fieldClass, "setStringValue:", setStringValue, "v24@0:8@16");
  method(fieldClass, "stringValue", stringValue, "@16@0:8");
  objc_registerClassPair(fieldClass);
  keyEventClass = foundation::defineClass("_NSDialogKeyEvent", objc_getClass("NSEvent"));
  sheetCloserClass = foundation::defineClass("_NSSheetCloser", root);
  method(sheetCloserClass, "windowWillClose:", sheetWindowWillClose, "v24@0:8@16");
  Class s = savePanelClass;
  method(s, "savePanel", savePanel, "@16@0:8", true);
  method(openPanelClass, "openPanel", openPanel, "@16@0:8", true);
  method(s, "setTitle:", setTitle, "v24@0:8@16");
  method(s, "setMessage:", setMessage, "v24@0:8@16");
  method(s, "setPrompt:", setPrompt, "v24@0:8@16");
  method(s, "setNameFieldLabel:", setNameFieldLabel, "v24@0:8@16");
  method(s, "setNameFieldStringValue:", setNameField, "v24@0:8@16");
  method(s, "setShowsHiddenFiles:", setShowsHidden, "v20@0:8B16");
  method(s, "setCanCreateDirectories:", setCanCreate, "v20@0:8B16");
  method(s, "setTreatsFilePackagesAsDirectories:", setPackages, "v20@0:8B16");
  method(s, "setDirectoryURL:", setDirectoryURL, "v24@0:8@16");
  method(s, "setAllowedFileTypes:", setAllowedFileTypes, "v24@0:8@16");
  method(s, "runModal", panelRunModal, "q16@0:8");
  method(s, "URL", panelURL, "@16@0:8");
  method(s, "beginSheetModalForWindow:completionHandler:", panelBeginSheet, "v32@0:8@16@?24");
  method(openPanelClass, "setCanChooseFiles:", setCanChooseFiles, "v20@0:8B16");
  method(openPanelClass, "setCanChooseDirectories:", setCanChooseDirs, "v20@0:8B16");
  method(openPanelClass, "setAllowsMultipleSelection:", setMultiple, "v20@0:8B16");
  method(openPanelClass, "URLs", panelURLs, "@16@0:8");
  Class a = alertClass;
  method(a, "init", alertInit, "@16@0:8");
  method(a, "setAlertStyle:", setAlertStyle, "v24@0:8Q16");
  method(a, "setMessageText:", setMessageText, "v24@0:8@16");
  method(a, "setInformativeText:", setInformativeText, "v24@0:8@16");
  method(a, "addButtonWithTitle:", addButton, "@24@0:8@16");
  method(a, "buttons", alertButtons, "@16@0:8");
  method(a, "window", alertWindow, "@16@0:8");
  method(a, "setShowsSuppressionButton:", setShowsSuppression, "v20@0:8B16");
  method(a, "suppressionButton", suppressionButton, "@16@0:8");
  method(a, "runModal", alertRunModal, "q16@0:8");
  method(a, "beginSheetModalForWindow:completionHandler:", alertBeginSheet, "v32@0:8@16@?24");
  Class b = buttonClass;
  method(b, "setKeyEquivalent:", setKeyEquivalent, "v24@0:8@16");
  method(b, "keyEquivalent", keyEquivalent, "@16@0:8");
  method(b, "setTitle:", setButtonTitle, "v24@0:8@16");
  method(b, "title", buttonTitle, "@16@0:8");
  method(b, "setState:", setState, "v24@0:8q16");
  method(b, "state", state, "q16@0:8");
  method(b, "performClick:", performClick, "v24@0:8@16");
  method(b, "setHasDestructiveAction:", setDestructive, "v20@0:8B16");
  method(alertWindowClass, "firstResponder", noResponder, "@16@0:8");
  method(alertWindowClass, "setInitialFirstResponder:", setInitialFirstResponder, "v24@0:8@16");
  method(a, "setAccessoryView:", setAccessoryView, "v24@0:8@16");
  method(a, "accessoryView", accessoryView, "@16@0:8");
  Class k = keyEventClass;
  method(k, "type", keyEventType, "Q16@0:8");
  method(k, "window", keyEventWindow, "@16@0:8");
  method(k, "modifierFlags", keyEventFlags, "Q16@0:8");
  method(k, "characters", keyEventCharacters, "@16@0:8");
  method(k, "charactersIgnoringModifiers", keyEventCharacters, "@16@0:8");
  for (Class c : {savePanelClass, openPanelClass, alertClass, buttonClass, alertWindowClass, keyEventClass,
                  sheetCloserClass})
    objc_registerClassPair(c);
}

std::string fileTypePattern(const std::string& ext) {
  std::string glob = "*.";
  for (unsigned char ch : ext)
    if (std::isalpha(ch))
      glob += std::string{'[', char(std::tolower(ch)), char(std::toupper(ch)), ']'};
    else
      glob += char(ch);
  return glob;
}

}  // namespace compat::appkit
