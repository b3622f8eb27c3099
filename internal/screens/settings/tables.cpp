/*
 * Turns settings ids and values into label keys. Glass styles and sound variants share one linear
 * search over constant pair arrays, quiet periods go through a switch, and section labels are
 * looked up in the list that Sections() builds once and hands out by reference. A miss gives the
 * empty key, except for a section id, which gets a general settings key.
 */
#include "internal/screens/settings/tables.h"

#include <utility>

namespace nadro::screens::settings {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// The bound N is deduced from the array, so a table can grow without a count to update. The first
// match wins, and the result views a string literal, so it outlives the call.
template <size_t N>
std::string_view find(const Pair (&table)[N], std::string_view key) {
  for (const auto& [k, v] : table)
    if (k == key) return v;
  return {};
}

constexpr Pair kGlassStyles[] = {
    {"sidebar", "settings.windowGlassStyleSidebar"},
    {"regular", "settings.windowGlassStyleRegular"},
    {"clear", "settings.windowGlassStyleClear"},
    {"mica", "desktopGlass.mica"},
    {"tabbed", "desktopGlass.micaAlt"},
    {"acrylic", "desktopGlass.acrylic"},
};

constexpr Pair kSoundVariants[] = {
    {"strum", "settings.soundVariantStrum"}, {"pluck", "settings.soundVariantPluck"},
    {"chime", "settings.soundVariantChime"}, {"ding", "settings.soundVariantDing"},
    {"knock", "settings.soundVariantKnock"}, {"rise", "settings.soundVariantRise"},
    {"classic", "settings.soundVariantClassic"},
};

}  // namespace

const std::vector<SectionInfo>& Sections() {
  static const std::vector<SectionInfo> sections{
      {"appearance", "settings.appearanceGroupLabel", icons::PaintPalette},
      {"sidebar", "settings.sidebarGroupLabel", icons::PanelLeft},
      {"terminal", "settings.terminalGroupLabel", icons::TerminalPrompt},
      {"connections", "desktopConnections.section", icons::HardDrive},
      {"general", "settings.sectionGeneral", icons::Gear},
      {"shortcuts", "settings.sectionShortcuts", icons::Keyboard},
      {"whatsnew", "settings.sectionWhatsNew", icons::Zap},
  };
  return sections;
}

std::string_view SectionLabelKey(std::string_view id) {
  for (const SectionInfo& s : Sections())
    if (s.ID == id) return s.LabelKey;
  return "common.settings";
}

std::string_view QuietLabel(int minutes) {
  // Matches exact minute counts: 60 gives the 1h key, while 45 gives the empty key and not that of
  // a nearby period.
  switch (minutes) {
    case 0: return "desktopSidebar.quietNever";
    case 30: return "desktopSidebar.quiet30m";
    case 60: return "desktopSidebar.quiet1h";
    case 240: return "desktopSidebar.quiet4h";
    default: return {};
  }
}

std::string_view GlassStyleLabel(std::string_view style) { return find(kGlassStyles, style); }

std::string_view SoundVariantLabel(std::string_view variant) { return find(kSoundVariants, variant); }

}  // namespace nadro::screens::settings
