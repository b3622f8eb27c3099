// The quick-open palette of the main window: a modal dialog with a query
// field and the rows of the model, searching the session's repository
// files in the background. The App decides when it opens and carries out
// the jumps it hands over.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/logic/file_index.h"
#include "internal/logic/tasks.h"
#include "internal/screens/palette/model.h"
#include "ruvo/ui/ui.h"

namespace nadro::screens::palette {

namespace ui = ruvo::ui;

// The repository files of the current session.
struct FileSource {
  std::string Key;  // identity of the file list; empty: no file source
  std::string URL;  // carried by file jumps
  std::function<base::Result<std::vector<std::string>>(const base::Context&)> Load;
};

// The App's callbacks; each may be absent.
struct Deps {
  std::function<palette::Input()> Input;
  std::function<palette::JumpInput()> JumpInput;
  std::function<void(const Target&)> OnJump;
  std::function<FileSource()> Files;
  // Runs the function on the UI thread and asks for a frame.
  std::function<void(std::function<void()>)> Post;
};

// The index of one file source, kept across openings.
struct fileIndex {
  std::shared_ptr<const logic::FileIndex> ix;
  base::Clock::time_point at{};  // last successful build
  bool loading = false;
};

class Palette {
 public:
  // The index ages and the load time-out run on clock.
  explicit Palette(Deps d, base::Clock& clock = base::RealClock());
  // Cancels running loads and waits for them.
  ~Palette();
  Palette(const Palette&) = delete;
  Palette& operator=(const Palette&) = delete;

  bool IsOpen() const { return open_; }
  const std::string& Query() const { return query_; }
  const std::vector<Entry>& Matches() const { return matches_; }
  int Selected() const { return selected_; }
  void Open();
  void Toggle();
  void Close() { open_ = false; }
  void SetQuery(const std::string& q);
  void Move(int delta);
  void Commit();
  void View(ui::Context& c);

  // ---- steps and state, exposed for tests ----
  void refresh();
  const std::map<std::string, fileIndex, std::less<>>& indexes() const { return indexes_; }
  const std::vector<Entry>& fileRows() const { return fileRows_; }
  bool indexing() const;
  int rowCount() const { return int(matches_.size()); }

 private:
  void match();
  void queryChanged();
  void jump(const Entry& e);
  void loadFiles();
  void evictIndexes(const std::string& keep);
  void searchFiles();
  void rows(ui::Context& c, std::optional<Entry>& chosen);

  Deps d_;
  bool open_ = false;
  std::string query_;
  std::string prevQ_;
  int selected_ = 0;
  std::optional<std::vector<std::string>> visits_;
  bool byKey_ = false;
  std::string hoverKey_;
  List list_;
  palette::Input in_;
  std::vector<Entry> matches_;
  FileSource files_;
  std::map<std::string, fileIndex, std::less<>> indexes_;
  std::optional<logic::FileQuery> fileQuery_;
  std::vector<Entry> fileRows_;
  int gen_ = 0;

  base::Clock& clock_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  base::Context root_;
  base::CancelFunc cancel_;
  logic::TaskGroup tasks_;  // last: joined before the state above goes
};

}  // namespace nadro::screens::palette
