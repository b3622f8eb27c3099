// The plain description of the app's menu bar: standard labels, the Settings
// entry and the command sections, with accelerators taken from the user's
// shortcut bindings.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "internal/logic/shortcuts.h"

namespace nadro::logic {

struct AppMenuEntry {
  std::string ID;
  std::string Label;
  std::string Accelerator;  // "CmdOrCtrl+Alt+ArrowUp", or empty for none

  bool operator==(const AppMenuEntry&) const = default;
  static constexpr auto JsonMembers() {
    namespace j = base::json;
    return j::Fields("AppMenuEntry", j::Field("id", &AppMenuEntry::ID), j::Field("label", &AppMenuEntry::Label),
                     j::Field("accelerator", &AppMenuEntry::Accelerator));
  }
};

struct AppMenuSection {
  std::string ID;
  std::string Title;
  std::vector<std::optional<AppMenuEntry>> Items;  // none: a separator

  static constexpr auto JsonMembers() {
    namespace j = base::json;
    return j::Fields("AppMenuSection", j::Field("id", &AppMenuSection::ID),
                     j::Field("title", &AppMenuSection::Title), j::Field("items", &AppMenuSection::Items));
  }
};

struct AppMenuSpec {
  std::map<std::string, std::string> Labels;
  AppMenuEntry Settings;
  std::vector<AppMenuSection> Sections;

  static constexpr auto JsonMembers() {
    namespace j = base::json;
    return j::Fields("AppMenuSpec", j::Field("labels", &AppMenuSpec::Labels),
                     j::Field("settings", &AppMenuSpec::Settings), j::Field("sections", &AppMenuSpec::Sections));
  }
};

// The standard label keys, in their fixed order.
const std::vector<std::string_view>& AppMenuLabelKeys();

// The accelerator text of a binding: "CmdOrCtrl", "+Alt", "+Shift", "+" and
// the key (" " as "Space"); empty unless the chord has the main modifier and
// a key.
std::string BindingAccelerator(const Chord& c);

using Translate = std::function<std::string(std::string_view key)>;

// The menu description; tabs is none until the host-tab titles are known.
AppMenuSpec BuildAppMenuSpec(const Bindings& bindings, const Translate& t,
                             const std::optional<std::vector<std::string>>& tabs);

}  // namespace nadro::logic
