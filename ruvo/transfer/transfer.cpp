/*
 * Builds, reads and copies transfer data: a Data holds items, an item holds representations, and a
 * representation pairs a format with a shared Value. That value carries ready bytes, a provider
 * that produces them on demand, or a promised file's name and writer. Reads go through readRep,
 * which lets fetch run the provider first and then returns the stored bytes or error. Copies of a
 * representation share the value and so its one fetch, while Snapshot creates new values. Wrong
 * arguments to the constructors throw Misuse, except that FileData returns an error for a bad
 * path; failed reads come back as results.
 */
#include "ruvo/transfer/transfer.h"

#include <algorithm>

#include "base/strconv.h"
#include "base/unicode.h"
#include "base/url/url.h"

namespace ruvo::transfer {

// The one place that touches the private members of Representation, Item and Data on behalf of the
// free functions here.
struct RepAccess {
  static Representation make(Format f, std::shared_ptr<Representation::Value> v) {
    Representation r;
    r.format_ = std::move(f);
    r.value_ = std::move(v);
    return r;
  }
  static const std::shared_ptr<Representation::Value>& value(const Representation& r) {
    return r.value_;
  }
  static std::vector<Representation>& reps(Item& i) { return i.reps_; }
  static const std::vector<Representation>& reps(const Item& i) { return i.reps_; }
  static std::vector<Item>& items(Data& d) { return d.items_; }
  static const Representation* find(const Item& i, std::string_view f) { return i.find(f); }
};

namespace {

void requireFormat(std::string_view f) {
  if (!ValidFormat(f)) throw Misuse("transfer: invalid format");
}

// Runs a lazy value's provider once; other values pass through.
void fetch(Representation::Value& v) {
  // Readers on several threads wait here until the first has finished, then all see the same bytes
  // or error. No exception may leave the lambda: call_once would count the run as not done, and
  // the next read would call the provider again.
  std::call_once(v.once, [&v] {
    if (!v.provider) return;
    try {
      base::Result<Bytes> r = v.provider();
      if (r.ok()) {
        v.bytes = std::move(*r);
      } else {
        v.err = r.error();
        v.bytes.clear();
      }
    } catch (const std::exception& e) {
      v.bytes.clear();
      v.err = base::Error::WithCause(ErrProviderPanicked().Message() + ": " + e.what(),
                                     ErrProviderPanicked());
    } catch (...) {
      v.bytes.clear();
      v.err = base::Error::WithCause(ErrProviderPanicked().Message() + ": unknown exception",
                                     ErrProviderPanicked());
    }
  });
}

// Needs a representation with a value, which NewItem guarantees for its items. The bytes are
// copied out, so the stored ones stay intact for later reads. A failed fetch is remembered as well
// and gives the same error each time.
base::Result<Bytes> readRep(const Representation& r) {
  auto& v = *RepAccess::value(r);
  fetch(v);
  if (v.err) return v.err;
  return v.bytes;
}

// CR LF to LF, then split at LF.
std::vector<std::string> lines(const Bytes& b) {
  // A final LF yields an empty last string: "a\r\nb\n" becomes "a", "b" and "". Empty input yields
  // one empty string, so callers must cope with empty entries.
  std::string s(b.begin(), b.end());
  std::string t;
  t.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    // Only a CR directly before an LF is dropped; a lone CR stays part of its line.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    t.push_back(s[i]);
  }
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = t.find('\n', start);
    if (p == std::string::npos) {
      out.push_back(t.substr(start));
      break;
    }
    out.push_back(t.substr(start, p - start));
    start = p + 1;
  }
  return out;
}

}  // namespace

bool ValidFormat(std::string_view f) {
  // The length 3 is needed because the set starts with a NUL; without it the view would be empty
  // and any non-empty format would pass.
  return !f.empty() && f.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

const base::Error& ErrUnavailable() {
  static const base::Error e = base::Error::New("transfer: representation unavailable");
  return e;
}

const base::Error& ErrProviderPanicked() {
  static const base::Error e = base::Error::New("transfer: provider panicked");
  return e;
}

Representation MakeBytes(Format format, Bytes bytes) {
  requireFormat(format);
  auto v = std::make_shared<Representation::Value>();
  v->bytes = std::move(bytes);
  return RepAccess::make(std::move(format), std::move(v));
}

// The provider is only stored here; it runs at the first read.
Representation Lazy(Format format, Provider provider) {
  requireFormat(format);
  if (!provider) throw Misuse("transfer: nil provider");
  auto v = std::make_shared<Representation::Value>();
  v->provider = std::move(provider);
  return RepAccess::make(std::move(format), std::move(v));
}

namespace {
// The name must be a single path component, hence no slash and no "." or "..". It is kept in the
// value's bytes, so reading the FilePromise format returns the name and does not call the writer.
Representation promise(std::string name, PromiseWriter writer, bool folder) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    throw Misuse("transfer: invalid promised file name");
  if (!writer) throw Misuse("transfer: nil promise writer");
  auto v = std::make_shared<Representation::Value>();
  v->bytes.assign(name.begin(), name.end());
  v->write = std::move(writer);
  v->folder = folder;
  return RepAccess::make(FilePromise, std::move(v));
}
}  // namespace

Representation Promise(std::string name, PromiseWriter writer) {
  return promise(std::move(name), std::move(writer), false);
}

Representation FolderPromise(std::string name, PromiseWriter writer) {
  return promise(std::move(name), std::move(writer), true);
}

Item NewItem(std::vector<Representation> reps) {
  // Formats must be unique within an item because find returns the first match, which would hide a
  // second one. The check compares each pair, so its cost grows with the square of the count.
  for (size_t i = 0; i < reps.size(); i++) {
    if (!RepAccess::value(reps[i])) throw Misuse("transfer: invalid or duplicate representation");
    for (size_t j = 0; j < i; j++)
      if (reps[j].format() == reps[i].format())
        throw Misuse("transfer: invalid or duplicate representation");
  }
  Item it;
  RepAccess::reps(it) = std::move(reps);
  return it;
}

// The pointer refers into reps_ and holds only as long as the item lives and its list is
// unchanged.
const Representation* Item::find(std::string_view format) const {
  for (const auto& r : reps_)
    if (r.format() == format) return &r;
  return nullptr;
}

std::vector<Format> Item::Formats() const {
  std::vector<Format> out;
  out.reserve(reps_.size());
  for (const auto& r : reps_) out.push_back(r.format());
  return out;
}

base::Result<Bytes> Item::Read(std::string_view format) const {
  const Representation* r = find(format);
  if (!r) return ErrUnavailable();
  return readRep(*r);
}

// The format alone does not make a promise: MakeBytes can create a FilePromise representation
// without a writer, as Materialize does, and such a one is passed over.
std::optional<Item::PromiseInfo> Item::Promise() const {
  for (const auto& r : reps_) {
    const auto& v = RepAccess::value(r);
    if (r.format() == FilePromise && v->write)
      return PromiseInfo{std::string(v->bytes.begin(), v->bytes.end()), v->write};
  }
  return std::nullopt;
}

bool Item::PromisesFolder() const {
  for (const auto& r : reps_) {
    const auto& v = RepAccess::value(r);
    if (r.format() == FilePromise && v->write) return v->folder;
  }
  return false;
}

Data NewData(std::vector<Item> items) {
  Data d;
  RepAccess::items(d) = std::move(items);
  return d;
}

Data TextData(std::string_view text) {
  return NewData({NewItem({MakeBytes("text/plain", Bytes(text.begin(), text.end()))})});
}

// One bad path fails the whole call, with no partial result. Each path becomes its own item with
// the same URL under both list formats, and Data::Read joins the items again.
base::Result<Data> FileData(const std::vector<std::string>& paths) {
  std::vector<Item> items;
  for (const auto& p : paths) {
    if (p.empty() || p[0] != '/' || p.find('\0') != std::string::npos)
      return base::Errorf("transfer: file path must be absolute: {}", base::Quote(p));
    base::url::URL u;
    u.Scheme = "file";
    u.Path = p;
    std::string s = u.String();
    Bytes b(s.begin(), s.end());
    items.push_back(NewItem({MakeBytes(FileList, b), MakeBytes("text/uri-list", b)}));
  }
  return NewData(std::move(items));
}

std::vector<Format> Data::Formats() const {
  std::vector<Format> out;
  for (const auto& it : items_)
    for (const auto& r : RepAccess::reps(it))
      if (std::find(out.begin(), out.end(), r.format()) == out.end()) out.push_back(r.format());
  return out;
}

bool Data::Offers(std::string_view format) const {
  for (const auto& it : items_)
    if (RepAccess::find(it, format)) return true;
  return false;
}

// The caller's order decides, not the order in the data.
std::optional<Format> Data::Preferred(const std::vector<Format>& formats) const {
  for (const auto& f : formats)
    if (Offers(f)) return f;
  return std::nullopt;
}

base::Result<Bytes> Data::Read(std::string_view format) const {
  // Text and the two list formats are joined over all items; for any other format the first item
  // offering it wins. Two text items "a" and "b" read as "a\nb", while list entries are joined
  // with CR LF.
  bool every = format == "text/plain" || format == "text/uri-list" || format == FileList;
  std::vector<Bytes> pieces;
  for (const auto& it : items_) {
    const Representation* r = RepAccess::find(it, format);
    if (!r) continue;
    base::Result<Bytes> b = readRep(*r);
    // One failing item fails the read, even if earlier items gave bytes.
    if (!b.ok()) return b.error();
    pieces.push_back(std::move(*b));
    if (!every) break;
  }
  // Tests for offering items, not for content: an item with zero bytes still adds a piece, so the
  // read succeeds with an empty result.
  if (pieces.empty()) return ErrUnavailable();
  if (pieces.size() == 1) return std::move(pieces[0]);
  std::string_view sep = (format == "text/uri-list" || format == FileList) ? "\r\n" : "\n";
  Bytes out;
  for (size_t i = 0; i < pieces.size(); i++) {
    if (i > 0) out.insert(out.end(), sep.begin(), sep.end());
    out.insert(out.end(), pieces[i].begin(), pieces[i].end());
  }
  return out;
}

base::Result<std::vector<std::string>> Data::URLs() const {
  base::Result<Bytes> b = Read("text/uri-list");
  if (!b.ok()) return b.error();
  std::vector<std::string> out;
  for (const auto& l : lines(*b)) {
    std::string_view t = base::TrimSpace(l);
    // In a URI list a line starting with # is a comment.
    if (t.empty() || t[0] == '#') continue;
    out.emplace_back(t);
  }
  return out;
}

base::Result<std::vector<std::string>> Data::Files() const {
  std::vector<std::string> urls;
  base::Result<Bytes> b = Read(FileList);
  if (b.ok()) {
    urls = lines(*b);
  } else if (base::Is(b.error(), ErrUnavailable())) {
    auto u = URLs();
    if (!u.ok()) return u.error();
    urls = std::move(*u);
  } else {
    return b.error();
  }
  std::vector<std::string> out;
  for (const auto& s : urls) {
    auto u = base::url::URL::Parse(s);
    // Entries that are not local files are skipped without an error, including the empty string
    // lines may leave at the end.
    if (!u.ok() || u->Scheme != "file" || !(u->Host.empty() || u->Host == "localhost")) continue;
    std::string p = u->Path;
    if (p.find('\0') != std::string::npos) continue;
    if (p.size() > 3 && p[0] == '/' && p[2] == ':') p.erase(0, 1);
    if (p.empty() || p[0] != '/') continue;
    out.push_back(std::move(p));
  }
  return out;
}

Data Data::Snapshot() const {
  std::vector<Item> items;
  items.reserve(items_.size());
  for (const auto& it : items_) {
    Item copy;
    for (const auto& r : RepAccess::reps(it)) {
      const auto& src = RepAccess::value(r);
      auto v = std::make_shared<Representation::Value>();
      // A lazy value is copied as its provider, not its bytes, since a fetch on another thread may
      // be writing those. The copy has its own once flag, so its first read runs the provider
      // again even if the source was already read.
      if (src->provider) {
        v->provider = src->provider;
      } else {
        v->bytes = src->bytes;
      }
      v->write = src->write;
      v->folder = src->folder;
      RepAccess::reps(copy).push_back(RepAccess::make(r.format(), std::move(v)));
    }
    items.push_back(std::move(copy));
  }
  return NewData(std::move(items));
}

// Reads the wanted formats now, so the result holds plain bytes without providers or writers.
// Other formats are dropped, as are items left with none, and the first failed read ends the call
// with its error.
base::Result<Data> Data::Materialize(const std::vector<Format>& formats) const {
  std::vector<Item> items;
  for (const auto& it : items_) {
    std::vector<Representation> reps;
    for (const auto& r : RepAccess::reps(it)) {
      if (std::find(formats.begin(), formats.end(), r.format()) == formats.end()) continue;
      base::Result<Bytes> b = readRep(r);
      if (!b.ok()) return b.error();
      reps.push_back(MakeBytes(r.format(), std::move(*b)));
    }
    if (!reps.empty()) items.push_back(NewItem(std::move(reps)));
  }
  if (items.empty()) return ErrUnavailable();
  return NewData(std::move(items));
}

Operation Allowed(Operation op) {
  // Only a zero input gets the default. Otherwise bits other than copy and move are masked off,
  // which leaves 0 if neither was set.
  if (op == 0) return OpCopy;
  return op & (OpCopy | OpMove);
}

std::optional<Format> Offer::Preferred(const std::vector<Format>& formats) const {
  for (const auto& f : formats)
    if (std::find(Formats.begin(), Formats.end(), f) != Formats.end()) return f;
  return std::nullopt;
}

}  // namespace ruvo::transfer
