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
#include "internal/kit/menu.h"
#include "internal/logic/file_index.h"
#include "base/runner.h"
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

// A command of the command mode.
struct Command {
  std::string Section;  // the group title, translated; shown and matched
  kit::MenuItem Item;
  std::vector<std::string> Keys;  // the shortcut chord's key chips
};

// The command that runs or last failed.
struct commandRun {
  std::string key;  // empty: none
  bool busy = false;
  std::string msg;
  base::Clock::time_point since{};
  int gen = 0;
};

// What the query field does with its caret on the next frame.
enum caretPlace { caretNone = 0, caretEnd = 1, caretAll = 2 };

struct commandState {
  std::vector<Command> all;
  std::vector<Command> matches;
  std::shared_ptr<const Command> prompt;
  std::string confirm;  // key of the armed dangerous command
  commandRun run;
  caretPlace caret = caretNone;
};

// What a command's row shows of its run.
struct runView {
  bool busy = false, done = false;
  std::string msg;
  base::Clock::time_point since{};
};

// The key of a command: its section, a zero byte, its label.
std::string commandKey(const Command& c);
// The commands with their submenus flattened ("parent › child"); separators
// and disabled items left out with their children.
void appendCommand(std::vector<Command>& out, const std::string& prefix, const Command& c);
// The commands for a filter, best first; all of them for a blank filter.
std::vector<Command> matchCommands(const std::vector<Command>& all, std::string_view filter);

// The App's callbacks; each may be absent.
struct Deps {
  // What the palette is built from. The trees it points at stay alive until
  // the next call, so a tree at the same address is the same tree: the rows
  // are built anew only when the snapshot changed.
  std::function<palette::Input()> Input;
  std::function<palette::JumpInput()> JumpInput;
  std::function<void(const Target&)> OnJump;
  std::function<FileSource()> Files;
  // Runs the function on the UI thread and asks for a frame.
  std::function<void(std::function<void()>)> Post;
  // The window's runner: the file loads run on a scope of it, and the
  // commands' completions are dropped once it is closed. Required.
  base::Runner* Runner = nullptr;
  std::function<std::vector<Command>()> Commands;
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
  // Cancels the file loads and drops their results; returns at once (the
  // runner the palette's scope came from waits for them). Later openings
  // load nothing.
  void Shutdown();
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
  // Opens in command mode, or closes when open in it.
  void OpenCommands();
  bool InCommands() const;
  const std::vector<Command>& Commands() const { return cmd_.matches; }
  const kit::MenuItem* Prompt() const { return cmd_.prompt ? &cmd_.prompt->Item : nullptr; }

  // ---- steps and state, exposed for tests ----
  void refresh();
  const std::map<std::string, fileIndex, std::less<>>& indexes() const { return indexes_; }
  const std::vector<Entry>& fileRows() const { return fileRows_; }
  bool indexing() const;
  int rowCount() const { return InCommands() ? int(cmd_.matches.size()) : int(matches_.size()); }
  const std::string& armed() const { return cmd_.confirm; }
  // The run of the command with key as its row shows it; asks for a frame
  // through after when a failure is on show.
  std::optional<runView> runState(const std::string& key, ui::Context* c = nullptr);
  caretPlace caret() const { return cmd_.caret; }
  // How many times the rows were built from a snapshot, and the list's state.
  int builds() const { return builds_; }
  ui::ListState& listState() { return *rowList_; }

 private:
  void match();
  void queryChanged();
  void jump(const Entry& e);
  void loadFiles();
  void evictIndexes(const std::string& keep);
  void searchFiles();
  void rows(ui::Context& c, std::optional<Entry>& chosen);
  // The rows shown for the matches: a section title, an entry or the
  // closing line; remade when the matches change.
  void layRows();
  void row(ui::Context& c, int64_t i);
  void refreshCommands();
  void commitCommand();
  void runCommand(const Command& cmd, const std::string& text);
  void commandRows(ui::Context& c, bool& commit);
  std::string commandsPlaceholder() const;

  Deps d_;
  bool open_ = false;
  std::string query_;
  std::string prevQ_;
  int selected_ = 0;
  std::optional<std::vector<std::string>> visits_;
  bool byKey_ = false;
  std::string hoverKey_;
  List list_;
  Found found_;  // the last query's matches in list_
  palette::Input in_;
  // The hosts and trees of in_'s All-tab entries as the list was built
  // (the entries themselves live only until the next snapshot).
  struct sourceOf {
    std::string host, mux;
    const logic::WorkspaceTree* tree = nullptr;
    bool operator==(const sourceOf&) const = default;
  };
  std::vector<sourceOf> sources_;
  bool built_ = false;
  int builds_ = 0;
  // One shown row: a section title (entry is where it starts), an entry,
  // or the closing line.
  struct shownRow {
    enum Kind : uint8_t { Title, Item, Line } kind = Item;
    size_t entry = 0;
  };
  std::vector<shownRow> shown_;
  std::string line_;
  std::unique_ptr<ui::ListState> rowList_ = std::make_unique<ui::ListState>();
  // A row clicked in a build after the view returned (rows may be built
  // during layout), taken by the next view.
  std::optional<Entry> clicked_;
  std::string hovered_;  // the key of the row hovered in this frame's build
  std::vector<Entry> matches_;
  FileSource files_;
  std::map<std::string, fileIndex, std::less<>> indexes_;
  std::optional<logic::FileQuery> fileQuery_;
  std::vector<Entry> fileRows_;
  commandState cmd_;
  ui::Time committedAt_{};
  int gen_ = 0;

  base::Clock& clock_;
  // The file loads, a scope of Deps::Runner. Last: its end waits for the
  // loads before the state above goes.
  std::unique_ptr<base::Runner> tasks_;
};

}  // namespace nadro::screens::palette
