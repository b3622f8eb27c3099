// The payload model shared by the clipboard, drag-and-drop and file drops: a
// payload (Data) is an ordered list of items, each offering its content in
// one or more formats. A representation holds bytes, a lazy provider that
// makes the bytes on first read, or a promise to write a file or folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ruvo::transfer {

using Bytes = std::vector<uint8_t>;

// A MIME type. Valid: non-empty, without NUL, CR or LF.
using Format = std::string;

inline const Format FileList = "application/x-ruvo-file-list";
inline const Format FilePromise = "application/x-ruvo-file-promise";
inline const Format DragSession = "application/x-ruvo-drag-session";

bool ValidFormat(std::string_view f);

// Thrown for construction misuse (a programming error of the caller).
struct Misuse : std::logic_error {
  using std::logic_error::logic_error;
};

// "transfer: representation unavailable"
const base::Error& ErrUnavailable();
// "transfer: provider panicked"; the stored error wraps it.
const base::Error& ErrProviderPanicked();

// Makes a lazy representation's bytes; runs at most once per value.
using Provider = std::function<base::Result<Bytes>()>;
using PromiseWriter = std::function<base::Error(const std::string& dest)>;

class Representation {
 public:
  const Format& format() const { return format_; }

  // The shared value record (internal to this package).
  struct Value {
    std::once_flag once;
    Provider provider;
    Bytes bytes;
    base::Error err;
    PromiseWriter write;
    bool folder = false;
  };

 private:
  friend struct RepAccess;
  Format format_;
  std::shared_ptr<Value> value_;
};

// A plain representation holding a private copy of the bytes.
Representation MakeBytes(Format format, Bytes bytes);
inline Representation MakeBytes(Format format, std::string_view text) {
  return MakeBytes(std::move(format), Bytes(text.begin(), text.end()));
}
// Bytes fetched on first read.
Representation Lazy(Format format, Provider provider);
// A file (or folder) written on demand; reads as its name.
Representation Promise(std::string name, PromiseWriter writer);
Representation FolderPromise(std::string name, PromiseWriter writer);

class Item {
 public:
  Item() = default;
  std::vector<Format> Formats() const;
  base::Result<Bytes> Read(std::string_view format) const;
  struct PromiseInfo {
    std::string name;
    PromiseWriter writer;
  };
  std::optional<PromiseInfo> Promise() const;
  bool PromisesFolder() const;

 private:
  friend struct RepAccess;
  const Representation* find(std::string_view format) const;
  std::vector<Representation> reps_;
};

// Stops with "transfer: invalid or duplicate representation" on a
// representation without a value or a format met twice.
Item NewItem(std::vector<Representation> reps);

class Data {
 public:
  Data() = default;
  const std::vector<Item>& Items() const { return items_; }
  bool empty() const { return items_.empty(); }
  // Every format offered, without repeats, in order of first appearance.
  std::vector<Format> Formats() const;
  // The first of the caller's formats that the payload offers.
  std::optional<Format> Preferred(const std::vector<Format>& formats) const;
  base::Result<Bytes> Read(std::string_view format) const;
  base::Result<std::vector<std::string>> URLs() const;
  base::Result<std::vector<std::string>> Files() const;
  // A deep copy with fresh representation values.
  Data Snapshot() const;
  // Only plain bytes of the requested formats, lazy data fetched.
  base::Result<Data> Materialize(const std::vector<Format>& formats) const;
  bool Offers(std::string_view format) const;

 private:
  friend struct RepAccess;
  std::vector<Item> items_;
};

Data NewData(std::vector<Item> items);
Data TextData(std::string_view text);
// One item per absolute path: its file URL as a file list and a URI list.
base::Result<Data> FileData(const std::vector<std::string>& paths);

// Drag operations: 1 copy, 2 move.
using Operation = uint8_t;
inline constexpr Operation OpCopy = 1;
inline constexpr Operation OpMove = 2;
// Copy alone for 0, otherwise op with every bit but copy and move cleared.
Operation Allowed(Operation op);

struct Offer {
  std::vector<Format> Formats;
  Operation Operations = 0;
  Operation Suggested = 0;
  std::optional<Format> Preferred(const std::vector<Format>& formats) const;
};

struct Point {
  int64_t X = 0, Y = 0;
  bool operator==(const Point&) const = default;
};

// An RGBA preview image for a drag.
struct Image {
  int64_t Width = 0, Height = 0;
  Bytes Pixels;
};

struct Result {
  Operation Op = 0;
  bool Canceled = false;
  bool Escaped = false;
  transfer::Point Point;
  base::Error Err;
};

struct DragOptions {
  Operation Operations = 0;
  std::shared_ptr<const Image> Preview;
  transfer::Point Hotspot;
  float Scale = 0;
  std::function<void(const transfer::Result&)> Done;
};

struct DropOptions {
  std::vector<Format> Formats;
  Operation Operations = 0;
};

struct Drop {
  transfer::Data Data;
  Operation Op = 0;
};

}  // namespace ruvo::transfer
