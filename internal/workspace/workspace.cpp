/*
 * Opens a folder as a Workspace, lists its folders and reads its text files for previews. List and
 * ReadFile first pass their relative path through Abs, which joins it under Root and refuses
 * results outside it, and then work on the absolute path. Each step hands its error straight back
 * to the caller.
 */
#include "internal/workspace/workspace.h"

#include <algorithm>

#include "base/os/file.h"
#include "base/path/path.h"
#include "base/unicode.h"

namespace nadro::workspace {

namespace fp = base::path::file;

base::Result<Workspace> Open(std::string_view path) {
  auto abs = fp::Abs(path);
  if (!abs.ok()) return abs.error();
  auto info = base::os::Stat(*abs);
  if (!info.ok()) return info.error();
  if (!info->IsDir()) return base::Errorf("workspace is not a directory: {}", *abs);
  Workspace ws;
  ws.Root = *abs;
  ws.Name = fp::Base(*abs);
  ws.Lines = std::make_shared<detail::LineCache>();
  return ws;
}

base::Result<std::string> Workspace::Abs(std::string_view rel) const {
  std::string joined = fp::Join(Root, rel);
  auto back = fp::Rel(Root, joined);
  // The slash in "../" matters: a file named "..foo" gives back "..foo" and is accepted, while
  // "a/../../x" gives "../x" and is refused.
  if (!back.ok() || *back == ".." || back->starts_with("../"))
    return base::Errorf("path outside workspace: {}", rel);
  return joined;
}

namespace {

bool Skipped(std::string_view name) {
  return name == ".git" || name == "node_modules" || name == ".DS_Store";
}

}  // namespace

base::Result<std::vector<Entry>> Workspace::List(std::string_view rel) const {
  auto dir = Abs(rel);
  if (!dir.ok()) return dir.error();
  auto items = base::os::ReadDir(*dir);
  if (!items.ok()) return items.error();
  bool root = rel.empty() || rel == ".";
  std::vector<Entry> out;
  for (const auto& it : *items) {
    if (Skipped(it.name)) continue;
    Entry e;
    e.Name = it.name;
    e.Path = root ? it.name : std::string(rel) + "/" + it.name;
    e.Dir = it.IsDir();
    if (it.IsSymlink()) {
      // A link counts as what it points at; a broken one stays a file.
      if (auto target = base::os::Stat(fp::Join(*dir, it.name)); target.ok())
        e.Dir = target->IsDir();
    }
    out.push_back(std::move(e));
  }
  // Sorted on lower-cased keys made once per entry.
  std::vector<std::pair<std::string, Entry>> keyed;
  keyed.reserve(out.size());
  // std::move is only a cast, so the key is made from e.Name before the pair takes the entry,
  // whatever the argument order.
  for (auto& e : out) keyed.emplace_back(base::ToLower(e.Name), std::move(e));
  // Stable, so names that differ only in case keep the order ReadDir gave them.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.Dir != b.second.Dir) return a.second.Dir;
    return a.first < b.first;
  });
  out.clear();
  for (auto& [key, e] : keyed) out.push_back(std::move(e));
  return out;
}

base::Result<std::string> Workspace::ReadFile(std::string_view rel) const {
  auto abs = Abs(rel);
  if (!abs.ok()) return abs.error();
  auto info = base::os::Stat(*abs);
  if (!info.ok()) return info.error();
  // Checked before the read, so an oversized file is not loaded first.
  if (info->size > kMaxPreviewBytes)
    return base::Errorf("{} is too large to preview ({} MB)", rel, info->size / (1 << 20));
  auto data = base::os::ReadFile(*abs);
  if (!data.ok()) return data.error();
  std::string_view head(*data);
  // substr stops at the end of shorter content, so an empty file passes as text.
  if (head.substr(0, kBinarySniffBytes).find('\0') != std::string_view::npos)
    return base::Error::New("binary file");
  return std::move(*data);
}

}  // namespace nadro::workspace
