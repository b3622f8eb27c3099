// The user's imported font files: copied into the "fonts" folder, listed in
// its "fonts.json", and registered with the process's text system under the
// id of their family's first face. Fonts are registered in this process only;
// nothing is installed into the user's font folders.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"

namespace nadro::store {

// Registers font bytes with the text system under a family name.
using RegisterFont = std::function<base::Error(std::string_view data, std::string_view family)>;

inline constexpr size_t kMaxFontFaces = 50;
inline constexpr int64_t kMaxFontBytes = 100 * 1024 * 1024;
inline constexpr int64_t kMaxFontTotalBytes = 1024LL * 1024 * 1024;

// A built-in font choice: its setting id ("" is the default), its label and
// the family list it draws with.
struct FontPreset {
  std::string_view id, label, families;
};
// The presets of the UI font or of the terminal font, in the order offered.
std::span<const FontPreset> FontPresets(bool terminal);
// The family list of the preset with that id; the first preset's for any
// other id.
std::string PresetFamily(std::string_view id, bool terminal);

struct ImportedFont {
  std::string ID;
  std::string Name;
  std::vector<std::string> Styles;
  bool operator==(const ImportedFont&) const = default;
};

struct importedFontFile {
  std::string ID;
  std::string Name;
  std::string File;
  std::string family;
  std::string style;
  int64_t size = 0;

  static constexpr auto JsonMembers() {
    namespace j = base::json;
    return j::Fields("importedFontFile", j::Field("id", &importedFontFile::ID),
                     j::Field("name", &importedFontFile::Name), j::Field("file", &importedFontFile::File));
  }
};

class ImportedFonts {
 public:
  // Copies the file into the fonts folder and registers it; the id of the
  // face, also when the same bytes were imported before.
  base::Result<std::string> Import(const std::string& path);
  // Removes the whole family of the face.
  base::Error Remove(const std::string& id);
  std::vector<ImportedFont> List() const;
  bool Has(const std::string& id) const;
  std::string Canonical(const std::string& id) const;
  std::string Family(const std::string& id, bool terminal) const;
  std::function<void()> Subscribe(std::function<void()> fn);
  // Takes over the previous edition's Base64 font list once.
  base::Result<int> MigrateFromTauri(const std::string& path);

 private:
  friend base::Result<std::unique_ptr<ImportedFonts>> OpenImportedFonts(std::string dir, RegisterFont reg);
  ImportedFonts(std::string dir, RegisterFont reg) : dir(std::move(dir)), reg(std::move(reg)) {}

  // Under mu. changed tells whether the list grew.
  base::Result<std::string> addLocked(const std::string& name, const std::string& ext, const std::string& bytes,
                                      bool& changed);
  std::string leaderLocked(const std::vector<importedFontFile>& list, const importedFontFile& face) const;
  bool registerLocked(const std::vector<importedFontFile>& list, const importedFontFile& face,
                      std::string_view bytes);
  base::Error writeManifest(const std::vector<importedFontFile>& list) const;
  void notify();

  const std::string dir;
  const RegisterFont reg;
  mutable std::mutex mu;
  std::vector<importedFontFile> fonts;
  std::set<std::string> faces;
  std::mutex lmu;
  std::map<int, std::function<void()>> listeners;
  int nextL = 0;
};

base::Result<std::unique_ptr<ImportedFonts>> OpenImportedFonts(std::string dir, RegisterFont reg);
// "fonts.json" beside the previous edition's settings file.
std::string TauriFontsPath();

}  // namespace nadro::store
