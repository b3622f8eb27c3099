/*
 * Turns a file or folder name into an icon name, and an icon name into a parsed SVG. A name is
 * lower-cased, looked up in static hash tables, and the result is checked against the list of
 * known icons, with a generic icon as the fallback. Parsed icons are kept in one process-wide
 * cache that reads and parses under its lock. The string views passed around point at literals or
 * at the static name list, so they outlive the temporary strings used for the lookups.
 */
#include "internal/fileicons/fileicons.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/utf/utf.h"

namespace nadro::fileicons {
namespace {

using Table = std::unordered_map<std::string_view, std::string_view>;

// An icon named in the tables below is used only if it is listed here too. The array size is part
// of the type: one name too many does not compile, while one too few compiles and leaves an empty
// name at the end, so change the count together with the list.
constexpr std::array<std::string_view, 110> kNames = {
    "astro", "audio", "bicep", "biome", "bun", "c", "cmake", "console", "cpp", "csharp", "css", "database", "deno",
    "docker", "document", "eslint", "expo", "folder-api", "folder-api-open", "folder-app", "folder-app-open",
    "folder-base", "folder-base-open", "folder-components", "folder-components-open", "folder-config",
    "folder-config-open", "folder-dist", "folder-dist-open", "folder-docs", "folder-docs-open", "folder-images",
    "folder-images-open", "folder-node", "folder-node-open", "folder-public", "folder-public-open",
    "folder-resource", "folder-resource-open", "folder-scripts", "folder-scripts-open", "folder-src",
    "folder-src-open", "folder-test", "folder-test-open", "folder-utils", "folder-utils-open", "font", "git",
    "github-actions-workflow", "go", "gradle", "graphql", "html", "image", "java", "javascript", "jest", "json",
    "json_schema", "key", "kotlin", "kubernetes", "less", "license", "lock", "log", "makefile", "markdown", "maven",
    "nix", "nodejs", "npm", "nuxt", "pdf", "php", "playwright", "pnpm", "powershell", "prettier", "proto", "python",
    "react", "react_ts", "readme", "ruby", "rust", "sass", "settings", "svelte", "swift", "table", "tauri",
    "terraform", "test-js", "test-ts", "toml", "tsconfig", "tune", "typescript", "typescript-def", "video", "vite",
    "vitest", "vue", "webassembly", "xml", "yaml", "yarn", "zip"};

// Builds a table from groups of keys that share an icon.
Table group(std::initializer_list<std::pair<std::string_view, std::initializer_list<std::string_view>>> groups) {
  Table t;
  // emplace keeps the first entry, so a key listed under two icons stays with the earlier group.
  // The stored views must point at literals, as the table outlives the argument lists.
  for (const auto& [icon, keys] : groups)
    for (std::string_view k : keys) t.emplace(k, icon);
  return t;
}

// Whole file names, matched before any extension. Keys must be written in lower case because the
// lookup key is lowered first: "Dockerfile" is found as "dockerfile".
const Table& fileNames() {
  static const Table t = group({
      {"git", {".gitignore", ".gitattributes", ".gitmodules"}},
      {"tune", {".env", ".env.local", ".env.development", ".env.production", ".envrc"}},
      {"nodejs", {"package.json", "package-lock.json"}},
      {"bun", {"bun.lock", "bun.lockb", "bunfig.toml"}},
      {"yarn", {"yarn.lock"}},
      {"pnpm", {"pnpm-lock.yaml", "pnpm-workspace.yaml"}},
      {"tsconfig", {"tsconfig.json", "tsconfig.base.json", "tsconfig.build.json"}},
      {"vite", {"vite.config.ts", "vite.config.js"}},
      {"vitest", {"vitest.config.ts", "vitest.config.js"}},
      {"playwright", {"playwright.config.ts", "playwright.config.js"}},
      {"jest", {"jest.config.ts", "jest.config.js"}},
      {"eslint", {".eslintrc", ".eslintrc.js", ".eslintrc.cjs", ".eslintrc.json", "eslint.config.js", "eslint.config.ts"}},
      {"prettier", {".prettierrc", ".prettierrc.json", ".prettierrc.js", "prettier.config.js"}},
      {"biome", {"biome.json", "biome.jsonc"}},
      {"docker", {"dockerfile", "docker-compose.yml", "docker-compose.yaml", ".dockerignore"}},
      {"makefile", {"makefile"}},
      {"cmake", {"cmakelists.txt"}},
      {"license", {"license", "license.md", "license.txt"}},
      {"readme", {"readme.md", "readme"}},
      {"go", {"go.mod", "go.sum"}},
      {"rust", {"cargo.toml", "cargo.lock"}},
  });
  return t;
}

// Keys carry no leading dot and may have two parts, such as "d.ts". A key with three parts would
// never match, since lookupExtension tries at most the last two.
const Table& extensions() {
  static const Table t = group({
      {"typescript", {"ts", "mts", "cts"}},
      {"typescript-def", {"d.ts"}},
      {"react_ts", {"tsx"}},
      {"javascript", {"js", "mjs", "cjs"}},
      {"react", {"jsx"}},
      {"html", {"html", "htm"}},
      {"css", {"css"}},
      {"sass", {"scss", "sass"}},
      {"less", {"less"}},
      {"json", {"json", "jsonc", "json5"}},
      {"markdown", {"md", "mdx", "markdown"}},
      {"yaml", {"yaml", "yml"}},
      {"toml", {"toml"}},
      {"xml", {"xml"}},
      {"table", {"csv", "tsv"}},
      {"go", {"go"}},
      {"swift", {"swift"}},
      {"rust", {"rs"}},
      {"python", {"py", "pyc"}},
      {"ruby", {"rb"}},
      {"java", {"java"}},
      {"kotlin", {"kt", "kts"}},
      {"cpp", {"cpp", "cc", "cxx", "h", "hpp"}},
      {"c", {"c"}},
      {"csharp", {"cs"}},
      {"php", {"php"}},
      {"console", {"sh", "bash", "zsh", "fish"}},
      {"powershell", {"ps1", "bat", "cmd"}},
      {"database", {"sql"}},
      {"graphql", {"graphql", "gql"}},
      {"proto", {"proto"}},
      {"vue", {"vue"}},
      {"svelte", {"svelte"}},
      {"astro", {"astro"}},
      {"nix", {"nix"}},
      {"cmake", {"cmake"}},
      {"gradle", {"gradle"}},
      {"assembly", {"asm", "s"}},
      {"webassembly", {"wasm", "wat"}},
      {"bicep", {"bicep"}},
      {"terraform", {"tf", "tfvars"}},
      {"log", {"log"}},
      {"document", {"txt"}},
      {"pdf", {"pdf"}},
      {"image", {"png", "jpg", "jpeg", "gif", "webp", "svg", "ico", "bmp"}},
      {"audio", {"mp3", "wav", "ogg", "flac", "m4a"}},
      {"video", {"mp4", "mov", "webm", "mkv"}},
      {"zip", {"zip", "tar", "gz", "7z", "rar"}},
      {"font", {"ttf", "otf", "woff", "woff2"}},
      {"key", {"pem", "key"}},
      {"certificate", {"crt", "cer"}},
      {"lock", {"lock"}},
      {"settings", {"ini", "cfg", "conf"}},
  });
  return t;
}

// Values are the closed forms; IconForFolder derives the open form by adding "-open".
const Table& folders() {
  static const Table t = group({
      {"folder-src", {"src", "source", "sources"}},
      {"folder-test", {"test", "tests", "__tests__", "e2e", "spec"}},
      {"folder-api", {"api", "apis"}},
      {"folder-app", {"app", "apps"}},
      {"folder-public", {"public", "static"}},
      {"folder-images", {"images", "img", "icons"}},
      {"folder-docs", {"docs", "documentation"}},
      {"folder-config", {"config", "configs", "conf"}},
      {"folder-dist", {"dist", "build"}},
      {"folder-components", {"components"}},
      {"folder-utils", {"utils", "util", "helpers"}},
      {"folder-scripts", {"scripts"}},
      {"folder-resource", {"assets", "resources"}},
      {"folder-node", {"node_modules"}},
      {"github-actions-workflow", {".github"}},
  });
  return t;
}

// The icon set, keyed by name, giving the set's own copy of the name.
const std::unordered_set<std::string_view>& iconSet() {
  // The set holds views into kNames, which has static storage, so they stay valid for the life of
  // the program.
  static const std::unordered_set<std::string_view> s(kNames.begin(), kNames.end());
  return s;
}

// The set's copy of name, or empty when it is not in the set.
std::string_view inSet(std::string_view name) {
  const auto& s = iconSet();
  auto it = s.find(name);
  // Returning the stored view rather than the argument lets callers pass a temporary string and
  // keep the result.
  return it == s.end() ? std::string_view() : *it;
}

std::string_view find(const Table& t, std::string_view key) {
  auto it = t.find(key);
  return it == t.end() ? std::string_view() : it->second;
}

}  // namespace

std::string LowerCase(std::string_view s) {
  // The text is repaired before the mapping, so the sizes and pointers given to ICU below are
  // those of the repaired copy.
  const std::string valid = base::utf::ToValid(s);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, int32_t(valid.size()));
  UErrorCode err = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(valid.data(), int32_t(valid.size())), sink, nullptr, err);
  // If ICU fails, the name comes back repaired but with its capitals, and may then miss the
  // lower-case tables.
  if (U_FAILURE(err)) return valid;
  return out;
}

std::string_view lookupExtension(std::string_view lower) {
  const size_t last = lower.rfind('.');
  if (last == std::string_view::npos) return {};
  // At 0 the only dot leads the name and last - 1 would wrap around. Such a name still has an
  // extension: ".md" is looked up as "md" below.
  if (last > 0) {
    const size_t prev = lower.rfind('.', last - 1);
    // "types.d.ts" gives "d.ts", which is in the table, so it wins over "ts". "archive.tar.gz"
    // gives "tar.gz", which is not, so the last part "gz" decides and yields "zip".
    if (prev != std::string_view::npos)
      if (auto icon = find(extensions(), lower.substr(prev + 1)); !icon.empty()) return icon;
  }
  return find(extensions(), lower.substr(last + 1));
}

std::string_view IconForFile(std::string_view name) {
  const std::string lower = LowerCase(name);
  // The exact name goes first so that "CMakeLists.txt" gets "cmake" and not the "document" of its
  // "txt" extension. Once a name matches here, its extension is not tried.
  if (auto icon = find(fileNames(), lower); !icon.empty()) {
    auto known = inSet(icon);
    return known.empty() ? "document" : known;
  }
  // An extension can map to an icon outside the set: "server.crt" finds "certificate", which
  // kNames does not list, and ends as "document". A name without a known extension takes the same
  // way, as the empty view is not in the set.
  if (auto known = inSet(lookupExtension(lower)); !known.empty()) return known;
  return "document";
}

std::string_view IconForFolder(std::string_view name, bool open) {
  const std::string lower = LowerCase(name);
  if (auto base = find(folders(), lower); !base.empty()) {
    // An open "src" becomes "folder-src-open". An open ".github" has no "-open" icon in the set,
    // so it falls through to its closed form, "github-actions-workflow".
    if (open)
      if (auto o = inSet(std::string(base) + "-open"); !o.empty()) return o;
    if (auto b = inSet(base); !b.empty()) return b;
  }
  return open ? "folder-base-open" : "folder-base";
}

std::span<const std::string_view> Names() { return kNames; }

Icon Cache::Get(std::string_view name) {
  // The key must be the set's own view because icons_ stores it without copying the text; the
  // caller's string may be gone by the next call. Unknown names stop here, before the lock and the
  // reader.
  const std::string_view key = inSet(name);
  if (key.empty()) return nullptr;
  // The lock is held through the read and the parse, so two threads asking for the same new icon
  // parse it once. The reader therefore must not call Get on this cache: the mutex is not
  // recursive.
  std::lock_guard lock(mu_);
  if (auto it = icons_.find(key); it != icons_.end()) return it->second;
  const auto data = read_("material/" + std::string(key) + ".svg");
  if (!data) return nullptr;
  auto parsed = ruvo::ui::ParseSVG(*data);
  if (!parsed.ok()) return nullptr;
  Icon icon = std::move(parsed).value();
  // Only a parsed icon reaches this point. The map and the callers share one object, which is
  // const.
  icons_.emplace(key, icon);
  return icon;
}

Icon SVG(std::string_view name) {
  // Built on the first call and shared by all callers; the language makes this initialisation
  // thread-safe.
  static Cache cache(EmbeddedFile);
  return cache.Get(name);
}

}  // namespace nadro::fileicons
