// Recent documents (the "Open Recent" submenu and its file in the user-data
// folder) and the safe replacement of the framework's own files.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ruvo/menu.h"

namespace ruvo {

// The byte sink writeAppFile hands to its writer: the open temporary file.
class FileSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  // Writes all of data (retrying short writes).
  base::Error Write(std::string_view data);
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Replaces path safely: writes a sibling temporary file, flushes it to
// disk, closes it and renames it over path; a failed attempt removes the
// temporary file and leaves path as it was.
base::Error writeAppFile(const std::string& path, const std::function<base::Error(FileSink&)>& write);

// The open exclusive sibling ("." + name + "." + 8 random characters +
// ".tmp") and its path.
base::Result<std::pair<int, std::string>> createSibling(const std::string& path);
base::Error writeAndSync(FileSink& f, const std::function<base::Error(FileSink&)>& write);

// The recent documents whose files still exist, in stored order. Any thread.
std::vector<std::string> RecentDocuments();
// Empties the list, its file and the system's list.
base::Error ClearRecentDocuments();

// ---- framework-internal ----
base::Result<std::string> recentFile();
void openRecentDocument(const std::string& path);
std::vector<MenuItemPtr> recentMenuItems();
// Rebuilds every "Open Recent" submenu; main thread.
void updateRecentMenus();
void walkMenu(const MenuPtr& m, const std::function<void(const MenuItemPtr&)>& visit);
// Forgets the list so the next read loads the file again (tests).
void resetRecentForTest();

}  // namespace ruvo
