/*
 * Turns a menu description into framework menu items and keeps the installed application menu in
 * step with the shortcuts, language and host tabs. Build validates the description and makes the
 * items; a click on a command goes back to the caller's OnAction with the entry's ID. Sync holds
 * the changing inputs under mu, and each change ends in Refresh, which rebuilds and installs the
 * menu only if the described content differs from the last one. A second mutex, applyMu, orders
 * the installs, so a slow older build cannot replace a newer one.
 */
#include "internal/platform/menu/menu.h"

#include "ruvo/application.h"

namespace nadro::platform::menu {

namespace {

constexpr std::string_view kPrefix = "nadro.";
// Text limits count bytes, not characters: a label in a non-Latin script reaches 160 sooner.
constexpr size_t kMaxText = 160, kMaxAccel = 64, kMaxSections = 4, kMaxItems = 32;
constexpr std::string_view kNoKeysMarker = "\n#nokeys";

bool validText(std::string_view s) { return !s.empty() && s.size() <= kMaxText; }

}  // namespace

// One to 40 ASCII letters or digits. A dot is refused, so an ID cannot itself contain kPrefix.
bool ValidID(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// The accelerator is checked for length only, and an empty one is allowed: it means no key.
bool ValidEntry(const logic::AppMenuEntry& e) {
  return ValidID(e.ID) && validText(e.Label) && e.Accelerator.size() <= kMaxAccel;
}

base::Error Validate(const logic::AppMenuSpec& bar) {
  for (auto key : logic::AppMenuLabelKeys()) {
    auto it = bar.Labels.find(std::string(key));
    if (it == bar.Labels.end() || !validText(it->second)) return base::Error::New("Invalid menu labels");
  }
  if (!ValidEntry(bar.Settings)) return base::Error::New("Invalid menu labels");
  if (bar.Sections.size() > kMaxSections) return base::Error::New("Too many menu sections");
  for (const auto& s : bar.Sections) {
    bool ok = ValidID(s.ID) && validText(s.Title) && s.Items.size() <= kMaxItems;
    // A null item stands for a separator. It passes the check but counts towards kMaxItems.
    for (const auto& e : s.Items) ok = ok && (!e || ValidEntry(*e));
    if (!ok) return base::Error::New("Invalid menu section");
  }
  return {};
}

std::string NativeAccelerator(std::string_view accel) {
  if (accel.empty()) return "";
  std::string_view prefix, key;
  // A trailing "++" means the key is plus itself: "Ctrl++" splits into "Ctrl+" and "+", giving
  // "Ctrl+Plus". Splitting at the last plus, as below, would leave an empty key. "Ctrl+ArrowUp"
  // takes that second branch and becomes "Ctrl+Up".
  if (accel.size() >= 2 && accel.substr(accel.size() - 2) == "++") {
    prefix = accel.substr(0, accel.size() - 1);
    key = "+";
  } else if (size_t p = accel.rfind('+'); p != std::string_view::npos) {
    prefix = accel.substr(0, p + 1);
    key = accel.substr(p + 1);
  } else {
    key = accel;
  }
  std::string k(key);
  if (k == "ArrowUp") k = "Up";
  else if (k == "ArrowDown") k = "Down";
  else if (k == "ArrowLeft") k = "Left";
  else if (k == "ArrowRight") k = "Right";
  else if (k == "+") k = "Plus";
  return std::string(prefix) + k;
}

base::Result<std::vector<ruvo::MenuItemPtr>> Build(const logic::AppMenuSpec& bar, const Options& opts) {
  if (base::Error e = Validate(bar)) return e;
  // at() throws on a missing key, so a label used below must be among the keys that Validate has
  // checked.
  auto label = [&](const char* key) { return bar.Labels.at(key); };
  auto sep = [] { return ruvo::Item({.Type = "separator"}); };
  // An empty accelerator lets the role keep its own key, so suspending needs the explicit "None".
  auto role = [&](const char* r, const char* labelKey) {
    return ruvo::Item({.Label = label(labelKey), .Role = r, .Accelerator = opts.NoKeys ? "None" : ""});
  };
  // Copied so that the click handlers own it: opts is a reference and the items can outlive it.
  auto onAction = opts.OnAction;
  auto command = [&](const logic::AppMenuEntry& e) {
    return ruvo::Item({.ID = std::string(kPrefix) + e.ID,
                       .Label = e.Label,
                       .Accelerator = opts.NoKeys ? "None" : NativeAccelerator(e.Accelerator),
                       .Click = [onAction](ruvo::MenuItem& item, ruvo::Window*) {
                         std::string_view id = item.ID;
                         if (id.substr(0, kPrefix.size()) == kPrefix) id.remove_prefix(kPrefix.size());
                         if (onAction && ValidID(id)) onAction(std::string(id));
                       }});
  };
  auto submenu = [](std::string title, std::vector<ruvo::MenuItemPtr> items, std::string r = "") {
    return ruvo::Item({.Label = std::move(title), .Type = "submenu", .Role = std::move(r), .Submenu = std::move(items)});
  };

  std::vector<ruvo::MenuItemPtr> app = {role("about", "about"), sep(), command(bar.Settings)};
  for (const auto& it : opts.AppItems) app.push_back(it);
  for (auto& it : std::vector<ruvo::MenuItemPtr>{sep(), role("services", "services"), sep(), role("hide", "hide"),
                                                 role("hideOthers", "hideOthers"), role("unhide", "showAll"), sep(),
                                                 role("quit", "quit")})
    app.push_back(it);
  std::vector<ruvo::MenuItemPtr> top = {submenu(opts.AppName, std::move(app))};
  top.push_back(submenu(label("edit"), {role("undo", "undo"), role("redo", "redo"), sep(), role("cut", "cut"),
                                        role("copy", "copy"), role("paste", "paste"),
                                        role("selectAll", "selectAll")}));
  for (const auto& s : bar.Sections) {
    std::vector<ruvo::MenuItemPtr> items;
    for (const auto& e : s.Items) items.push_back(e ? command(*e) : sep());
    // Matched by ID because the title is translated.
    if (s.ID == "view") {
      items.push_back(sep());
      items.push_back(role("togglefullscreen", "fullScreen"));
    }
    top.push_back(submenu(s.Title, std::move(items)));
  }
  top.push_back(submenu(label("window"), {role("minimize", "minimize"), role("zoom", "zoom")}, "window"));
  return top;
}

std::unique_ptr<Sync> StartSync(logic::Shortcuts& shortcuts, logic::Translate t, Options opts, Apply apply) {
  if (!apply)
    apply = [](std::vector<ruvo::MenuItemPtr> items) { ruvo::currentApp().SetMenu(ruvo::NewMenu(std::move(items))); };
  std::unique_ptr<Sync> s(new Sync(shortcuts, std::move(t), std::move(opts), std::move(apply)));
  Sync* raw = s.get();
  // Subscribed before the first Refresh, so a change between the two is not missed. The callback
  // holds a bare pointer, which is why the destructor calls Stop.
  s->unsub = shortcuts.Subscribe([raw] { raw->Refresh(); });
  s->Refresh();
  return s;
}

Sync::~Sync() { Stop(); }

void Sync::Refresh() {
  std::vector<ruvo::MenuItemPtr> items;
  uint64_t seq;
  {
    std::lock_guard lock(mu);
    auto bar = logic::BuildAppMenuSpec(*shortcuts.Bindings(), t, tabs);
    auto text = base::json::Marshal(bar);
    if (!text.ok()) return;
    std::string key = *text;
    // NoKeys is not part of the description, so without the marker suspending would give the same
    // key and be skipped as no change.
    if (opts.NoKeys) key += kNoKeysMarker;
    if (key == last) return;
    auto built_ = Build(bar, opts);
    // last is still untouched here: the installed menu stays, and the next Refresh tries again.
    if (!built_) return;
    items = std::move(*built_);
    last = std::move(key);
    seq = ++built;
  }
  std::lock_guard lock(applyMu);
  // If build 1 is overtaken and build 2 is installed first, applied is 2 and build 1 is dropped
  // here.
  if (seq < applied) return;
  applied = seq;
  apply(std::move(items));
}

void Sync::SetHostTabs(std::optional<std::vector<std::string>> titles) {
  {
    std::lock_guard lock(mu);
    // The lock ends with this block because Refresh takes mu itself; the two setters below do the
    // same.
    tabs = std::move(titles);
  }
  Refresh();
}

void Sync::SetTranslator(logic::Translate fn) {
  {
    std::lock_guard lock(mu);
    t = std::move(fn);
  }
  Refresh();
}

void Sync::Suspend(bool on) {
  {
    std::lock_guard lock(mu);
    opts.NoKeys = on;
  }
  Refresh();
}

void Sync::Stop() {
  std::function<void()> u;
  {
    std::lock_guard lock(mu);
    // Taken out under the lock and called after it, so unsubscribing does not run with mu held
    // while a Refresh waits for it. A second Stop, such as the destructor's, finds nothing to
    // call.
    u = std::move(unsub);
    unsub = nullptr;
  }
  if (u) u();
}

}  // namespace nadro::platform::menu
