/*
 * Builds the menu bar description from the user's bindings, a translator and the host-tab titles.
 * Two fixed lists become the first sections, with accelerators looked up by command id, and
 * entries with fixed shortcuts are then added around them. The tab entries appear only once the
 * titles are known. Labels and the Settings entry are filled in last, apart from the sections.
 */
#include "internal/logic/app_menu.h"

#include "base/utf/utf.h"

namespace nadro::logic {

namespace {

constexpr size_t kTitleRunes = 60;
// The menu takes labels of at most 160 bytes; a longer one would make the
// whole section invalid and keep the menu from following anything else.
constexpr size_t kLabelBytes = 160;
constexpr std::string_view kEllipsis = "…";

// A title of more than 60 code points shows its first 59 and an ellipsis. A
// title over 160 bytes (a wide script) is cut sooner, always between code
// points, so that it fits with its ellipsis: every title becomes a valid label.
std::string tabTitle(const std::string& title) {
  if (title.size() <= kLabelBytes && base::utf::RuneCount(title) <= kTitleRunes) return title;
  size_t end = 0;
  // Takes at most 59 code points, leaving room for the ellipsis as the sixtieth.
  for (size_t n = 0; n + 1 < kTitleRunes; n++) {
    size_t next = end + size_t(base::utf::DecodeRune(title, end).size);
    // Stops when decoding makes no progress or the ellipsis would no longer fit. With three-byte
    // characters, 52 of them and the three-byte ellipsis make 159 bytes, and one more would make
    // 162.
    if (next == end || next + kEllipsis.size() > kLabelBytes) break;
    end = next;
  }
  return title.substr(0, end) + std::string(kEllipsis);
}

}  // namespace

const std::vector<std::string_view>& AppMenuLabelKeys() {
  // Built once and kept for the life of the program, so the returned reference stays valid.
  static const std::vector<std::string_view> keys = {
      "about", "services", "hide",  "hideOthers", "showAll", "quit",     "edit", "undo",      "redo",
      "cut",   "copy",     "paste", "selectAll",  "window",  "minimize", "zoom", "fullScreen"};
  return keys;
}

std::string BindingAccelerator(const Chord& c) {
  if (!c.Mod || c.Key.empty()) return "";
  std::string out = "CmdOrCtrl";
  if (c.Alt) out += "+Alt";
  if (c.Shift) out += "+Shift";
  out += "+" + (c.Key == " " ? std::string("Space") : c.Key);
  return out;
}

AppMenuSpec BuildAppMenuSpec(const Bindings& bindings, const Translate& t,
                             const std::optional<std::vector<std::string>>& tabs) {
  // A command missing from the bindings still gets its entry, with the accelerator of a default
  // Chord.
  auto bound = [&](const std::string& id) {
    auto it = bindings.find(id);
    return AppMenuEntry{id, t("menu." + id), BindingAccelerator(it == bindings.end() ? Chord{} : it->second)};
  };
  // Returns an optional so that the result fits straight into Items, where none is a separator.
  auto fixed = [&](std::string id, std::string labelKey, std::string accel) {
    return std::optional<AppMenuEntry>(AppMenuEntry{std::move(id), t(labelKey), std::move(accel)});
  };
  struct Fixed {
    const char* id;
    std::vector<const char*> items;  // "" is a separator
  };
  const Fixed sections[] = {
      {"view",
       {"toggleSidebar", "toggleSidebarMode", "collapseTree", "expandTree", "", "toggleRail", "railWeb", "railFiles",
        "railDiff", "", "toggleView", "togglePreview", "maximize"}},
      {"go", {"jump", "commands", "focusInput"}},
  };
  AppMenuSpec bar;
  for (const Fixed& f : sections) {
    AppMenuSection s{f.id, t(std::string("menu.") + f.id), {}};
    for (const char* id : f.items) {
      // An empty id has the terminator as its first character.
      if (*id) s.Items.push_back(bound(id));
      else s.Items.push_back(std::nullopt);
    }
    bar.Sections.push_back(std::move(s));
  }
  // A reference into bar.Sections. Adding a section can move the vector's contents, so finish with
  // this and the later reference before the next push_back there.
  auto& first = bar.Sections[0].Items;
  size_t at = 0;
  for (size_t i = 0; i < first.size(); i++)
    if (first[i] && first[i]->ID == "expandTree") at = i + 1;
  first.insert(first.begin() + at,
               {fixed("sidebarPrevRow", "desktopSidebar.prevRow", "CmdOrCtrl+Alt+ArrowUp"),
                fixed("sidebarNextRow", "desktopSidebar.nextRow", "CmdOrCtrl+Alt+ArrowDown")});
  first.push_back(std::nullopt);
  first.push_back(fixed("fontBigger", "menu.fontBigger", "CmdOrCtrl+="));
  first.push_back(fixed("fontSmaller", "menu.fontSmaller", "CmdOrCtrl+-"));
  first.push_back(fixed("fontReset", "menu.fontReset", "CmdOrCtrl+0"));
  // Without titles the back and forward entries and the whole tabs section are left out. An empty
  // list still gives them, only without the separator and numbered entries.
  if (tabs) {
    auto& second = bar.Sections[1].Items;
    second.push_back(std::nullopt);
    second.push_back(fixed("back", "menu.back", "CmdOrCtrl+["));
    second.push_back(fixed("forward", "menu.forward", "CmdOrCtrl+]"));
    AppMenuSection s{"tabs", t("menu.tabs"), {}};
    s.Items.push_back(fixed("newTab", "menu.newTab", "CmdOrCtrl+t"));
    s.Items.push_back(fixed("closeTab", "menu.closeTab", "CmdOrCtrl+w"));
    s.Items.push_back(fixed("tabPrevInGroup", "desktopTabs.prevInGroup", "CmdOrCtrl+Alt+ArrowLeft"));
    s.Items.push_back(fixed("tabNextInGroup", "desktopTabs.nextInGroup", "CmdOrCtrl+Alt+ArrowRight"));
    if (!tabs->empty()) s.Items.push_back(std::nullopt);
    // Only the first nine tabs get an entry, one for each digit from 1; CmdOrCtrl+0 already
    // belongs to fontReset.
    for (size_t i = 0; i < tabs->size() && i < 9; i++) {
      std::string n = std::to_string(i + 1);
      // Ids and shortcuts count from 1, so the tab at index 0 is "tab1" with CmdOrCtrl+1.
      s.Items.push_back(AppMenuEntry{"tab" + n, tabTitle((*tabs)[i]), "CmdOrCtrl+" + n});
    }
    bar.Sections.push_back(std::move(s));
  }
  for (auto key : AppMenuLabelKeys()) bar.Labels[std::string(key)] = t("menu." + std::string(key));
  bar.Settings = bound("settings");
  return bar;
}

}  // namespace nadro::logic
