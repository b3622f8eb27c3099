// Coloured icons for files and folders, picked by name the way code editors
// show file trees: an exact file name first, then the extension (two-part
// extensions first); folders by name, in an open and a closed form. The
// icons are SVG files carried in the program under "material/", each parsed
// on first use and kept; they keep their own colours.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ruvo/ui/ui.h"

namespace nadro::fileicons {

using Icon = std::shared_ptr<const ruvo::ui::SVG>;

// The icon name for a file name; "document" when nothing matches.
std::string_view IconForFile(std::string_view name);
// The icon name for a folder; "folder-base" or "folder-base-open" for a
// folder the table does not know.
std::string_view IconForFolder(std::string_view name, bool open);
// The parsed icon of an icon name, or null when the name is not in the set
// or its file cannot be read or parsed. Each icon is parsed once.
Icon SVG(std::string_view name);
inline Icon File(std::string_view name) { return SVG(IconForFile(name)); }
inline Icon Folder(std::string_view name, bool open) { return SVG(IconForFolder(name, open)); }

// The 110 icon names, sorted.
std::span<const std::string_view> Names();
// The lower case the tables are keyed by: Unicode's full lower-case mapping
// without a language (so "İ" becomes "i" with a combining dot, and a final
// capital sigma "ς"); an invalid UTF-8 byte becomes U+FFFD.
std::string LowerCase(std::string_view s);
// The icon of a lower-case name's extension: the text after the
// second-to-last "." when the table has it, else the text after the last
// "."; empty when neither is in the table or there is no ".".
std::string_view lookupExtension(std::string_view lower);

// An embedded file by path ("material/go.svg").
std::optional<std::string_view> EmbeddedFile(std::string_view path);

// The icon cache behind SVG: icon names to parsed icons, read through
// reader. Entries are added and never removed; a failed read or parse
// caches nothing, so the next call tries again.
class Cache {
 public:
  using Reader = std::function<std::optional<std::string_view>(std::string_view path)>;
  explicit Cache(Reader reader) : read_(std::move(reader)) {}
  Icon Get(std::string_view name);
  // The lock guarding the entries, for tests.
  std::mutex& Lock() { return mu_; }

 private:
  Reader read_;
  std::mutex mu_;
  std::unordered_map<std::string_view, Icon> icons_;
};

}  // namespace nadro::fileicons
