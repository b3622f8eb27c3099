#include "internal/icons/icons.h"

#include <array>

namespace nadro::icons {
namespace {

Icon parse(std::string_view text) { return ruvo::ui::MustParseSVG(text); }

// The sources, in the table's order.
#define ICON(name, text) constexpr std::string_view k##name = text;
#define LOGO(name, text)
#include "internal/icons/icons_data.inc"
#undef ICON
#undef LOGO

}  // namespace

// Definitions in source order: within this file they are initialised in
// this order during static initialisation.
#define ICON(name, text) const Icon name = parse(k##name);
#define LOGO(name, text)
#include "internal/icons/icons_data.inc"
#undef ICON
#undef LOGO

namespace {

const std::array kNamed = {
#define ICON(name, text) Entry{#name, k##name, &name},
#define LOGO(name, text)
#include "internal/icons/icons_data.inc"
#undef ICON
#undef LOGO
};

struct Logo {
  std::string_view name, source;
  Icon icon;
};

// Parsed after the named icons (it is defined below them).
const std::vector<Logo> kLogos = [] {
  std::vector<Logo> v;
#define ICON(name, text)
#define LOGO(name, text) v.push_back(Logo{name, text, parse(text)});
#include "internal/icons/icons_data.inc"
#undef ICON
#undef LOGO
  return v;
}();

const std::vector<Entry> kLogoEntries = [] {
  std::vector<Entry> v;
  for (const Logo& l : kLogos) v.push_back(Entry{l.name, l.source, &l.icon});
  return v;
}();

}  // namespace

Icon AgentLogo(std::string_view agent) {
  // 22 entries: a scan is as quick as a hash and keeps the table one vector.
  for (const Logo& l : kLogos)
    if (l.name == agent) return l.icon;
  return nullptr;
}

const Icon& MuxLogo(std::string_view kind) {
  if (kind == "herdr") return HerdrLogo;
  if (kind == "hc") return HcLogo;
  if (kind == "vez") return VezLogo;
  if (kind == "zellij") return CubeThin;
  return TerminalPrompt;
}

const Icon& ForConnection(std::string_view name) {
  if (name == "cloud") return Cloud;
  if (name == "desktop") return DesktopMonitor;
  if (name == "macbook") return Laptop;
  if (name == "mac-mini") return MacMini;
  if (name == "mac-studio") return MacStudio;
  return Server;
}

std::span<const Entry> Named() { return kNamed; }
std::span<const Entry> Logos() { return kLogoEntries; }

}  // namespace nadro::icons
