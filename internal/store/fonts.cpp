/*
 * Keeps imported fonts as files beside a JSON manifest and registers them with the text system
 * under the id of their family's first face, the leader. Opening reads the manifest and registers
 * what still loads; Import and MigrateFromTauri both add through addLocked, and Remove drops a
 * whole family. mu guards the list and the set of registrations, lmu the listeners, and changes
 * are announced after mu is released so that a listener may call back in. The manifest is written
 * before the list in memory changes, so a failed write leaves the list as it was.
 */
#include "internal/store/fonts.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/base64.h"
#include "base/os/file.h"
#include "base/path/path.h"
#include "base/unicode.h"
#include "internal/store/font_names.h"
#include "internal/store/settings.h"

namespace nadro::store {

namespace {

constexpr std::string_view kIDPrefix = "imported-";
constexpr size_t kMaxIDLen = 100;

const base::Error& errExtension() {
  static const base::Error e = base::Error::New("Choose an OTF or TTF font file.");
  return e;
}
const base::Error& errSize() {
  static const base::Error e =
      base::Error::New(fmt::format("Font files must be between 1 byte and {} MB.", kMaxFontBytes / (1024 * 1024)));
  return e;
}
const base::Error& errTooMany() {
  static const base::Error e = base::Error::New("Remove an imported font before adding another (50 maximum).");
  return e;
}
const base::Error& errTotal() {
  static const base::Error e =
      base::Error::New("Imported fonts are limited to 1 GB in total. Remove one before adding another.");
  return e;
}
const base::Error& errNotFont() {
  static const base::Error e = base::Error::New("This file could not be read as an OTF or TTF font.");
  return e;
}

// The id is the prefix and the full SHA-256 of the bytes, 9 + 64 = 73 characters, which stays
// under kMaxIDLen. Equal bytes give an equal id, and addLocked relies on that to spot a repeated
// import.
std::string fontID(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  static const char hex[] = "0123456789abcdef";
  std::string out(kIDPrefix);
  for (unsigned char c : d) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Accepts a name only if it stays directly inside the folder it is joined to, because file names
// read from the manifest are later opened and deleted there.
bool bareName(std::string_view f) {
  return !f.empty() && f != "." && f != ".." && f.find('/') == std::string_view::npos &&
         f.find('\0') == std::string_view::npos;
}

// Go's base64.StdEncoding.DecodeString: padded, line breaks ignored.
// Reads the whole file through one descriptor, refusing more than the limit
// even when the file grows after its size was looked up.
base::Result<std::string> readFontFile(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; its size of 0 is then
  // refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::os::NewPathError("open", path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return base::os::NewPathError("stat", path, e);
  }
  if (st.st_size <= 0 || st.st_size > kMaxFontBytes) {
    ::close(fd);
    return errSize();
  }
  // One byte more than the reported size lets the end show without growing the buffer: a 3-byte
  // file gets 4 bytes, the first read fills 3 and the next returns 0.
  std::string data(size_t(st.st_size) + 1, '\0');
  size_t got = 0;
  // One byte past the limit is enough to tell that the file is too large.
  const size_t cap = size_t(kMaxFontBytes) + 1;
  while (got < cap) {
    if (got == data.size()) data.resize(std::min(cap, data.size() * 2));
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return base::os::NewPathError("read", path, e);
    }
    if (n == 0) break;
    got += size_t(n);
  }
  ::close(fd);
  if (got == 0 || got > size_t(kMaxFontBytes)) return errSize();
  data.resize(got);
  return data;
}

struct TauriFont {
  std::string ID, Name, Data;
  static constexpr auto JsonMembers() {
    namespace j = base::json;
    return j::Fields("TauriFont", j::Field("ID", &TauriFont::ID), j::Field("Name", &TauriFont::Name),
                     j::Field("Data", &TauriFont::Data));
  }
};

constexpr FontPreset kInterfaceFonts[] = {
    {"", "Space Grotesk", "Space Grotesk"},
    {"system", "System", "system-ui"},
    {"jetbrains", "JetBrains Mono", "JetBrains Mono"},
};
constexpr FontPreset kTerminalFonts[] = {
    {"", "JetBrains Mono Nerd Font", "JetBrainsMono Nerd Font, JetBrains Mono, monospace"},
    {"system", "System monospace", "JetBrains Mono"},
    {"jetbrains", "JetBrains Mono", "JetBrains Mono"},
};

}  // namespace

std::span<const FontPreset> FontPresets(bool terminal) {
  if (terminal) return kTerminalFonts;
  return kInterfaceFonts;
}

base::Result<std::unique_ptr<ImportedFonts>> OpenImportedFonts(std::string dir, RegisterFont reg) {
  std::unique_ptr<ImportedFonts> s(new ImportedFonts(std::move(dir), std::move(reg)));
  auto text = base::os::ReadFile(s->dir + "/fonts.json");
  if (!text.ok()) {
    // No manifest means an empty list. Other read errors and bad JSON fail the opening, since an
    // empty list in their place would overwrite the manifest at the next import.
    if (base::Is(text.error(), base::os::ErrNotExist)) return s;
    return text.error();
  }
  std::vector<importedFontFile> entries;
  if (base::Error e = base::json::Unmarshal(*text, entries))
    return base::Error::WithCause("imported fonts: " + e.Message(), e);
  std::lock_guard lock(s->mu);
  // Entries that cannot be used are skipped in memory only; the manifest on disk keeps them until
  // the next change rewrites it.
  for (auto& e : entries) {
    if (e.ID.compare(0, kIDPrefix.size(), kIDPrefix) != 0 || e.ID.size() > kMaxIDLen || !bareName(e.File)) continue;
    bool dup = std::any_of(s->fonts.begin(), s->fonts.end(), [&](auto& f) { return f.ID == e.ID; });
    if (dup) continue;
    auto bytes = base::os::ReadFile(s->dir + "/" + e.File);
    if (!bytes.ok()) continue;
    auto names = ReadFontNames(*bytes, e.Name);
    e.family = names.Family;
    e.style = names.Style;
    if (!s->registerLocked(s->fonts, e, *bytes)) continue;
    e.size = int64_t(bytes->size());
    s->fonts.push_back(std::move(e));
  }
  return s;
}

std::string TauriFontsPath() {
  std::string settings = TauriSettingsPath();
  if (settings.empty()) return "";
  return base::path::Join(base::path::Dir(settings), "fonts.json");
}

// The first face in list order with the same family, ignoring case, leads; a face whose family is
// not there yet leads itself.
std::string ImportedFonts::leaderLocked(const std::vector<importedFontFile>& list,
                                        const importedFontFile& face) const {
  std::string fam = base::ToLower(face.family);
  for (const auto& f : list)
    if (base::ToLower(f.family) == fam) return f.ID;
  return face.ID;
}

// Registers a face at most once per leader. faces is not cleared on removal, so importing the same
// face again under the same leader succeeds without calling reg. If regular and bold are removed
// and bold comes back first, bold now leads and each face makes a new key, so both are registered
// anew.
bool ImportedFonts::registerLocked(const std::vector<importedFontFile>& list, const importedFontFile& face,
                                   std::string_view bytes) {
  std::string leader = leaderLocked(list, face);
  std::string key = face.ID + "|" + leader;
  if (faces.count(key)) return true;
  if (!reg || reg(bytes, leader)) return false;
  faces.insert(key);
  return true;
}

base::Error ImportedFonts::writeManifest(const std::vector<importedFontFile>& list) const {
  if (base::Error e = base::os::MkdirAll(dir, 0755)) return e;
  std::string text = "[]";
  if (!list.empty()) {
    auto t = base::json::MarshalIndent(list, "", "  ");
    if (!t.ok()) return t.error();
    text = *t;
  }
  return base::os::WriteFileAtomic(dir + "/fonts.json", text, 0644);
}

base::Result<std::string> ImportedFonts::addLocked(const std::string& name, const std::string& ext,
                                                   const std::string& bytes, bool& changed) {
  changed = false;
  if (fonts.size() >= kMaxFontFaces) return errTooMany();
  std::string id = fontID(bytes);
  for (const auto& f : fonts)
    if (f.ID == id) return id;
  // The new file counts too, and a sum equal to the limit passes: ten fonts of 100 MB make 1000
  // MB, while an eleventh would reach 1100 against 1024.
  int64_t total = int64_t(bytes.size());
  for (const auto& f : fonts) total += f.size;
  if (total > kMaxFontTotalBytes) return errTotal();
  importedFontFile face{id, name, id + ext, "", "", int64_t(bytes.size())};
  auto names = ReadFontNames(bytes, name);
  face.family = names.Family;
  face.style = names.Style;
  // Registration comes before any write, so bytes the text system refuses leave no file behind.
  if (!registerLocked(fonts, face, bytes)) return errNotFont();
  if (base::Error e = base::os::MkdirAll(dir, 0755)) return e;
  if (base::Error e = base::os::WriteFileAtomic(dir + "/" + face.File, bytes, 0644)) return e;
  auto next = fonts;
  next.push_back(face);
  if (base::Error e = writeManifest(next)) return e;
  fonts = std::move(next);
  changed = true;
  return id;
}

base::Result<std::string> ImportedFonts::Import(const std::string& path) {
  std::string tail = path.size() >= 4 ? base::ToLower(path.substr(path.size() - 4)) : "";
  if (tail != ".otf" && tail != ".ttf") return errExtension();
  std::string baseName = base::path::Base(path);
  size_t dot = baseName.rfind('.');
  // rfind finds a dot because the path ends in one of the two extensions; "Foo.Bold.TTF" splits
  // into "Foo.Bold" and ".ttf".
  std::string ext = base::ToLower(baseName.substr(dot));
  auto bytes = readFontFile(path);
  if (!bytes.ok()) return bytes.error();
  std::string name = baseName.substr(0, dot);
  bool changed;
  // The lambda limits the lock to the insertion; notify runs after it, since mu is not recursive
  // and a listener may call List.
  base::Result<std::string> id = [&] {
    std::lock_guard lock(mu);
    return addLocked(name, ext, *bytes, changed);
  }();
  if (changed) notify();
  return id;
}

base::Error ImportedFonts::Remove(const std::string& id) {
  std::vector<std::string> files;
  {
    std::lock_guard lock(mu);
    auto it = std::find_if(fonts.begin(), fonts.end(), [&](auto& f) { return f.ID == id; });
    if (it == fonts.end()) return {};
    std::string fam = base::ToLower(it->family);
    std::vector<importedFontFile> next;
    for (const auto& f : fonts) {
      if (base::ToLower(f.family) == fam) files.push_back(f.File);
      else next.push_back(f);
    }
    if (base::Error e = writeManifest(next)) return e;
    fonts = std::move(next);
  }
  // Deleted only once the manifest no longer lists them; a deletion that fails leaves just an
  // unlisted file.
  for (const auto& f : files) (void)base::os::Remove(dir + "/" + f);
  notify();
  return {};
}

std::vector<ImportedFont> ImportedFonts::List() const {
  std::lock_guard lock(mu);
  std::vector<ImportedFont> out;
  // keys and out grow together, so a family's position in one is its index in the other. The id in
  // out is that of the first face, the same leader the family is registered under.
  std::vector<std::string> keys;
  for (const auto& f : fonts) {
    std::string fam = base::ToLower(f.family);
    auto at = std::find(keys.begin(), keys.end(), fam);
    if (at == keys.end()) {
      keys.push_back(fam);
      out.push_back({f.ID, f.family, {}});
      at = keys.end() - 1;
    }
    if (!f.style.empty()) out[size_t(at - keys.begin())].Styles.push_back(f.style);
  }
  return out;
}

bool ImportedFonts::Has(const std::string& id) const {
  std::lock_guard lock(mu);
  return std::any_of(fonts.begin(), fonts.end(), [&](auto& f) { return f.ID == id; });
}

std::string ImportedFonts::Canonical(const std::string& id) const {
  std::lock_guard lock(mu);
  for (const auto& f : fonts)
    if (f.ID == id) return leaderLocked(fonts, f);
  return id;
}

std::string PresetFamily(std::string_view id, bool terminal) {
  const auto presets = FontPresets(terminal);
  for (const FontPreset& f : presets)
    if (f.id == id) return std::string(f.families);
  return std::string(presets[0].families);
}

std::string ImportedFonts::Family(const std::string& id, bool terminal) const {
  // Has and Canonical each take mu, so it must not be held here. The default preset's families
  // follow the leader id as fallbacks.
  if (Has(id)) return Canonical(id) + ", " + std::string(FontPresets(terminal)[0].families);
  return PresetFamily(id, terminal);
}

std::function<void()> ImportedFonts::Subscribe(std::function<void()> fn) {
  std::lock_guard lock(lmu);
  int id = nextL++;
  listeners[id] = std::move(fn);
  // The returned function captures this, so it must not be called after the object is gone.
  return [this, id] {
    std::lock_guard lock(lmu);
    listeners.erase(id);
  };
}

void ImportedFonts::notify() {
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard lock(lmu);
    // Works on a copy made under lmu, so a listener may subscribe or unsubscribe during its call.
    // One removed after the copy can still be called once.
    for (auto& [id, fn] : listeners) fns.push_back(fn);
  }
  for (auto& fn : fns) fn();
}

base::Result<int> ImportedFonts::MigrateFromTauri(const std::string& path) {
  if (base::os::Lstat(dir + "/fonts.json").ok()) return 0;
  auto text = base::os::ReadFile(path);
  if (!text.ok()) {
    if (base::Is(text.error(), base::os::ErrNotExist)) return 0;
    return text.error();
  }
  auto v = base::json::Parse(*text);
  if (!v.ok()) return base::Error::WithCause("tauri fonts: " + v.error().Message(), v.error());
  if (!v->is_object()) return base::Error::New("tauri fonts: json: cannot unmarshal into a map");
  std::map<std::string, std::string> members;  // ascending names
  for (const auto& [name, value] : v->object())
    if (value.is_string()) members[name] = value.string();
    else members.erase(name);
  int count = 0;
  {
    std::lock_guard lock(mu);
    for (const auto& [name, value] : members) {
      if (name.compare(0, kIDPrefix.size(), kIDPrefix) != 0 || name.size() > kMaxIDLen) continue;
      TauriFont f;
      if (base::json::Unmarshal(value, f)) continue;
      auto bytes = base::DecodeBase64(f.Data);
      if (!bytes || bytes->empty() || bytes->size() > size_t(kMaxFontBytes)) continue;
      std::string ext = bytes->compare(0, 4, "OTTO") == 0 ? ".otf" : ".ttf";
      bool changed = false;
      (void)addLocked(f.Name, ext, *bytes, changed);
      count += changed;
    }
    if (count == 0) {
      // With nothing added, a manifest is written here so that the check at the top stops the next
      // call from trying again.
      if (base::Error e = writeManifest(fonts)) return e;
      return 0;
    }
  }
  notify();
  return count;
}

}  // namespace nadro::store
