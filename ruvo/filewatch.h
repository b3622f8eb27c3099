// The application's file watchers: their records, the stop protocol and the
// sweep that stops every live watcher at the end of the quit sequence.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "ruvo/mainloop.h"

namespace ruvo {

using FileOp = std::string;

struct FileEvent {
  FileOp Op;
  std::string Path;
  std::string OldPath;  // the previous path of a rename
  bool IsDir = false;
};

struct FileWatchOptions {
  bool Recursive = false;
  std::function<bool(const std::string&, bool)> Ignore;
  std::chrono::nanoseconds Debounce{};
  std::chrono::nanoseconds MaxDelay{};
  int64_t MaxEntries = 0;
  bool HintsOnly = false;
};

// The end-of-stream error waiters get from an orderly stop ("EOF").
const base::Error& ErrEndOfStream();

// The identity of a watched item that went away.
struct VanishedItem {
  uint64_t volume = 0, fileIndex = 0;
  uint32_t fileType = 0;
  bool valid = false;
};

struct WatchResult {
  std::vector<FileEvent> events;
  VanishedItem vanished;
  base::Error err;
};

class FileWatcher {
 public:
  FileWatcher(MainLoop& loop, std::function<void()> cancel);

  // A waiter for the next result; answered by the reader or by stop.
  std::shared_ptr<ResultChan<WatchResult>> addWaiter();
  void addEvents(std::vector<FileEvent> events);
  std::vector<FileEvent> pending();

  // Ends the watcher and answers every waiter once; idempotent.
  void stop(base::Error err, bool discard);
  bool stopped();
  // Marks the reader finished.
  void readerDone();
  void waitDone();

 private:
  MainLoop& loop_;
  std::mutex mu_;
  std::condition_variable doneCv_;
  std::vector<FileEvent> batch_;
  std::vector<std::shared_ptr<ResultChan<WatchResult>>> waiters_;
  bool stopped_ = false;
  base::Error err_;
  bool done_ = false;
  std::function<void()> cancel_;
};

// Registers a live watcher; false (and nothing registered) once the sweep ran.
bool registerFileWatcher(const std::shared_ptr<FileWatcher>& w);
void unregisterFileWatcher(const std::shared_ptr<FileWatcher>& w);
// Stops every live watcher (no error, pending events dropped) and waits for
// each one's reader; marks the registry closed for the rest of the process.
void stopFileWatches();

}  // namespace ruvo
