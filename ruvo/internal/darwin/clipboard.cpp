/*
 * Carries payloads to and from the general pasteboard. A write wraps its payload in a source with
 * a provider object; the source is kept in a map, where pasteboard callbacks look it up, and as
 * the active source, whose recorded change count tells whether the contents are still ours. Reads
 * through Formats and ReadData check that first: our own contents answer from the payload, and
 * foreign ones have their pasteboard types mapped to formats and their bytes converted. Flush
 * swaps the lazy promise for stored bytes. Releasing a source takes it out of both places and then
 * runs the writer's callback.
 */
#include "ruvo/internal/darwin/clipboard.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/mactypes.h"

namespace ruvo::darwin {

namespace {

// Written with empty data beside the real types: its presence is the whole message.
constexpr const char* kConcealedType = "org.nspasteboard.ConcealedType";
constexpr const char* kFileList = "application/x-ruvo-file-list";
constexpr const char* kURIList = "text/uri-list";

// One lazily provided write.
struct macClipboardSource {
  // The provider object, owned through the reference from alloc. Null once the source is released.
  id obj = nullptr;
  // The change count read right after our write. A different count on the pasteboard means that
  // someone has written or cleared since.
  int64_t change = 0;
  transfer::Data data;
  // Keyed by the pasteboard item, because that is what the callback receives when a reader wants
  // bytes.
  std::map<id, transfer::Item> items;
  bool concealed = false;
  std::function<void()> released;

  id pasteboardItem(const transfer::Item& item);
  void release();
};

// The source whose contents were last written with success, or null. It may be out of date until
// currentMacClipboard compares the change count.
std::shared_ptr<macClipboardSource> activeMacClipboard;
// Keeps a source alive while its provider can still be called, even when it is not the active one.
std::map<id, std::shared_ptr<macClipboardSource>> macClipboardSources;

id pasteboard() { return sendID(reinterpret_cast<id>(objcClass("NSPasteboard")), "generalPasteboard"); }

int64_t changeCount() { return sendInt(pasteboard(), "changeCount"); }

// Both branches empty the pasteboard and so change its count. The concealed branch also keeps the
// new contents on this machine instead of offering them to the user's other devices.
void prepareMacClipboard(id pb, bool concealed) {
  if (concealed)
    send(pb, "prepareForNewContentsWithOptions:", uint64_t{1});  // NSPasteboardContentsCurrentHostOnly
  else
    send(pb, "clearContents");
}

const base::Error& errChanged() {
  static const base::Error e = base::Errorf("ruvo: clipboard contents changed while reading");
  return e;
}

// The first line, surrounding white space trimmed: one URL.
Bytes firstURL(const Bytes& b) {
  auto end = std::find(b.begin(), b.end(), '\n');
  auto isSpace = [](uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  auto first = std::find_if_not(b.begin(), end, isSpace);
  auto last = end;
  while (last != first && isSpace(*(last - 1))) --last;
  return Bytes(first, last);
}

// These types hold a single URL, while the format they are made from may hold a list.
bool oneURLType(const std::string& type) { return type == "public.url" || type == "public.file-url"; }

bool hidden(const std::string& format) {
  // The explicit length 3 keeps the NUL in the set; without it the literal would end at its first
  // character and nothing would be searched for.
  return format.empty() || format.find_first_of(std::string("\0\r\n", 3)) != std::string::npos ||
         format == transfer::DragSession;
}

// The format a type is listed and read as: TIFF counts as PNG.
std::string listedFormat(const std::string& type) {
  // Only the listing changes here. macClipboardReadItem does the conversion to match, so a format
  // listed as PNG is also delivered as PNG.
  if (type == "public.tiff") return "image/png";
  return macClipboardFormat(type);
}

std::vector<std::string> typesOf(id obj) {
  std::vector<std::string> out;
  for (id t : arrayItems(sendID(obj, "types"))) out.push_back(stringFromNS(t));
  return out;
}

id macClipboardTypesArray(const transfer::Item& item) {
  std::vector<id> types;
  for (const auto& t : macClipboardTypes(item.Formats())) types.push_back(nsString(t));
  return nsArray(types);
}

// Builds one autoreleased pasteboard item that promises its types. The payload item is recorded
// before the provider is set, so a request finds it. The concealed marker is stored directly and
// needs no provider call.
id macClipboardSource::pasteboardItem(const transfer::Item& item) {
  id pbi = sendID(alloc("NSPasteboardItem"), "autorelease");
  items[pbi] = item;
  send(pbi, "setDataProvider:forTypes:", obj, macClipboardTypesArray(item));
  if (concealed) send(pbi, "setData:forType:", nsData({}), nsString(kConcealedType));
  return pbi;
}

// Does nothing the second time, since the finished callback, a stale check and a new write can
// each get here for the same source. Callers hold their own shared_ptr: dropping the map entry and
// the active pointer may remove the other references.
void macClipboardSource::release() {
  if (!obj) return;
  macClipboardSources.erase(obj);
  if (activeMacClipboard.get() == this) activeMacClipboard.reset();
  // Autorelease rather than release, because the call may have come in through this very object
  // from finishedWithDataProvider.
  send(obj, "autorelease");
  obj = nullptr;
  data = {};
  items.clear();
  // Runs last, when the source is already detached and emptied, and is moved out first so that it
  // runs once at most.
  if (released) {
    auto fn = std::move(released);
    released = nullptr;
    fn();
  }
}

// Returns our source while the pasteboard still holds its contents. If the count has moved on, the
// source is released here, so a mere query can run the writer's callback.
std::shared_ptr<macClipboardSource> currentMacClipboard() {
  if (!activeMacClipboard) return nullptr;
  if (changeCount() == activeMacClipboard->change) return activeMacClipboard;
  auto src = activeMacClipboard;
  src->release();
  return nullptr;
}

std::shared_ptr<macClipboardSource> sourceOf(id provider) {
  auto it = macClipboardSources.find(provider);
  return it == macClipboardSources.end() ? nullptr : it->second;
}

// ---- RuvoClipboardProvider ----

void provideData(id self, SEL, id, id item, id typeObj) {
  // An unknown provider or item, or a failed read, leaves the type without data; the callback has
  // no way to report an error.
  auto src = sourceOf(self);
  if (!src) return;
  std::string type = stringFromNS(typeObj);
  auto it = src->items.find(item);
  if (it == src->items.end()) return;
  transfer::Item payloadItem = it->second;  // a producer may release the source
  base::Result<Bytes> b = payloadItem.Read(macClipboardFormat(type));
  if (!b.ok()) return;
  Bytes bytes = oneURLType(type) ? firstURL(*b) : std::move(*b);
  send(item, "setData:forType:", nsData(bytes), typeObj);
}

// The pasteboard no longer needs this provider, usually because other contents took its place.
// Whichever notices first, this or the change count, releases the source.
void finishedWithDataProvider(id self, SEL, id) {
  if (auto src = sourceOf(self)) src->release();
}

// ---- reading ----

// One item's representations of the formats, in the asked order.
base::Result<std::vector<transfer::Representation>> macClipboardReadItem(id item,
                                                                          const std::vector<transfer::Format>& formats) {
  // Groups the item's types by the format they are read as. A file list is entered a second time
  // as a URI list, so a caller who knows just URIs can read files too.
  std::map<std::string, std::vector<std::string>> byFormat;
  for (const auto& type : typesOf(item)) {
    std::string f = listedFormat(type);
    if (hidden(f)) continue;
    byFormat[f].push_back(type);
    if (f == kFileList) byFormat[kURIList].push_back(type);
  }
  std::vector<transfer::Representation> reps;
  std::vector<transfer::Format> seen;
  for (const auto& format : formats) {
    if (std::find(seen.begin(), seen.end(), format) != seen.end()) continue;
    seen.push_back(format);
    auto held = byFormat.find(format);
    if (held == byFormat.end()) continue;
    // Candidates run from the best to the least: the format's own type, then known equivalents,
    // then whatever the item lists in its own order. The loop below keeps those the item holds,
    // once each.
    std::vector<std::string> candidates{macType(format)};
    if (format == kFileList) candidates.insert(candidates.end(), {"dev.ruvo.file-list", "public.file-url"});
    if (format == kURIList) candidates.insert(candidates.end(), {"dev.ruvo.uri-list", "dev.ruvo.file-list"});
    candidates.insert(candidates.end(), held->second.begin(), held->second.end());
    std::vector<std::string> tries;
    for (const auto& c : candidates)
      if (std::find(held->second.begin(), held->second.end(), c) != held->second.end() &&
          std::find(tries.begin(), tries.end(), c) == tries.end())
        tries.push_back(c);

    std::optional<Bytes> found;
    for (const auto& type : tries) {
      // This type is a property list of paths, not bytes, so the paths become file items whose
      // URLs are joined with CRLF. If one of them cannot be read, the next candidate type is
      // tried.
      if (type == "NSFilenamesPboardType") {
        std::vector<std::string> paths;
        for (id p : arrayItems(sendID(item, "propertyListForType:", nsString(type)))) paths.push_back(stringFromNS(p));
        base::Result<transfer::Data> files = transfer::FileData(paths);
        if (!files.ok()) return files.error();
        std::string joined;
        bool ok = true;
        for (const auto& fi : files->Items()) {
          base::Result<Bytes> u = fi.Read(format);
          if (!u.ok()) {
            ok = false;
            break;
          }
          if (!joined.empty()) joined += "\r\n";
          joined.append(u->begin(), u->end());
        }
        if (!ok) continue;
        found = Bytes(joined.begin(), joined.end());
        break;
      }
      id data = sendID(item, "dataForType:", nsString(type));
      if (!data) continue;
      // Checked before the bytes are copied. One oversized representation fails the whole read
      // instead of being left out.
      if (static_cast<uint64_t>(sendInt(data, "length")) > kMaxClipboardRepresentation)
        return base::Errorf("ruvo: clipboard representation exceeds 64 MiB");
      Bytes bytes = bytesFromNS(data).value_or(Bytes{});
      if (type == "public.file-url") {
        bytes = filePathURLBytes(bytes);
      } else if (format == "text/plain" && type != "public.utf8-plain-text") {
        // Text in another encoding, such as UTF-16, is decoded by the pasteboard and taken as a
        // string, so the raw bytes read above are replaced.
        std::string s = stringFromNS(sendID(item, "stringForType:", nsString(type)));
        bytes.assign(s.begin(), s.end());
      } else if (format == "image/png" && type == "public.tiff") {
        // Re-encodes the TIFF as PNG, the format it was listed under. Bytes that do not decode
        // fail the read.
        id rep = sendID(reinterpret_cast<id>(objcClass("NSBitmapImageRep")), "imageRepWithData:", data);
        if (!rep) return base::Errorf("ruvo: cannot convert clipboard image");
        id dict = sendID(reinterpret_cast<id>(objcClass("NSDictionary")), "dictionary");
        bytes = bytesFromNS(sendID(rep, "representationUsingType:properties:", uint64_t{4}, dict)).value_or(Bytes{});
      }
      found = std::move(bytes);
      break;
    }
    if (found) reps.push_back(transfer::MakeBytes(format, std::move(*found)));
  }
  return reps;
}

std::vector<transfer::Format> pasteboardFormats() {
  std::vector<transfer::Format> out;
  auto add = [&](const std::string& f) {
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  };
  for (const auto& type : typesOf(pasteboard())) {
    std::string f = listedFormat(type);
    if (hidden(f)) continue;
    add(f);
    if (f == kFileList) add(kURIList);
  }
  return out;
}

}  // namespace

// Some formats are declared under two types: a URI list also as public.url, for readers that take
// one URL, and a file list also as dev.ruvo.file-list.
std::vector<std::string> macClipboardTypes(const std::vector<transfer::Format>& formats) {
  std::vector<std::string> out;
  for (const auto& f : formats) {
    out.push_back(macType(f));
    if (f == kURIList) out.push_back("public.url");
    if (f == kFileList) out.push_back("dev.ruvo.file-list");
  }
  return out;
}

std::string macClipboardFormat(const std::string& type) {
  if (type == "public.utf16-plain-text" || type == "public.utf16-external-plain-text") return "text/plain";
  if (type == "dev.ruvo.file-list" || type == "NSFilenamesPboardType") return kFileList;
  return macFormat(type);
}

void registerClipboardClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    classDef("RuvoClipboardProvider", "NSObject", {"NSPasteboardItemDataProvider"},
             {
                 method("pasteboard:item:provideDataForType:", provideData),
                 method("pasteboardFinishedWithDataProvider:", finishedWithDataProvider),
             });
  });
}

std::vector<std::string> clipboard::AvailableFormats() {
  std::vector<std::string> out;
  withPool([&] { out = typesOf(pasteboard()); });
  return out;
}

void clipboard::Clear() {
  withPool([&] {
    send(pasteboard(), "clearContents");
    // The active source is looked up after the clearing, which may already have released it
    // through the finished callback.
    if (auto src = activeMacClipboard) src->release();
  });
}

// Unlike Clear, this empties the pasteboard only while it holds our own unflushed contents.
void clipboard::Close() {
  withPool([&] {
    auto src = currentMacClipboard();
    if (!src) return;
    send(pasteboard(), "clearContents");
    src->release();
  });
}

// Makes the promised bytes now and writes them as stored data. Contents that are not ours, or were
// flushed before, are left alone and count as success.
base::Error clipboard::Flush() {
  base::Error err;
  withPool([&] {
    auto src = currentMacClipboard();
    if (!src) return;
    base::Result<transfer::Data> m = src->data.Materialize(src->data.Formats());
    if (!m.ok()) {
      err = m.error();
      return;
    }
    // Making the bytes runs the producers, and the pasteboard may change meanwhile. Writing then
    // would overwrite newer contents.
    if (currentMacClipboard() != src) {
      err = errChanged();
      return;
    }
    std::vector<id> items;
    for (const auto& item : m->Items()) {
      id pbi = sendID(alloc("NSPasteboardItem"), "autorelease");
      for (const auto& type : macClipboardTypes(item.Formats())) {
        Bytes bytes = item.Read(macClipboardFormat(type)).value_or(Bytes{});
        if (oneURLType(type)) bytes = firstURL(bytes);
        send(pbi, "setData:forType:", nsData(bytes), nsString(type));
      }
      if (src->concealed) send(pbi, "setData:forType:", nsData({}), nsString(kConcealedType));
      items.push_back(pbi);
    }
    id pb = pasteboard();
    prepareMacClipboard(pb, src->concealed);
    if (!sendBool(pb, "writeObjects:", nsArray(items))) err = base::Errorf("ruvo: cannot persist pasteboard items");
    // From here the stored contents no longer count as ours, so a later Close leaves them in
    // place.
    src->release();
  });
  return err;
}

std::vector<transfer::Format> clipboard::Formats() {
  std::vector<transfer::Format> out;
  withPool([&] {
    if (auto src = currentMacClipboard())
      out = src->data.Formats();
    else
      out = pasteboardFormats();
  });
  return out;
}

// An empty list asks for whatever is there. An empty pasteboard gives empty data and no error,
// while contents without an asked format give ErrUnavailable.
base::Result<transfer::Data> clipboard::ReadData(const std::vector<transfer::Format>& asked) {
  base::Result<transfer::Data> out = transfer::Data{};
  withPool([&] {
    int64_t before = changeCount();
    std::vector<transfer::Format> formats = asked;
    if (formats.empty()) formats = Formats();
    if (formats.empty()) return;
    if (auto src = currentMacClipboard()) {
      out = src->data.Materialize(formats);
    } else {
      std::vector<transfer::Item> items;
      for (id item : arrayItems(sendID(pasteboard(), "pasteboardItems"))) {
        auto reps = macClipboardReadItem(item, formats);
        if (!reps.ok()) {
          out = reps.error();
          return;
        }
        // An item holding none of the asked formats is dropped, so positions in the result may
        // differ from those on the pasteboard.
        if (!reps->empty()) items.push_back(transfer::NewItem(std::move(*reps)));
      }
      if (items.empty())
        out = transfer::ErrUnavailable();
      else
        out = transfer::NewData(std::move(items));
    }
    // Items are read one by one, so a change in between could mix two writers' contents. The
    // result is then replaced by an error.
    if (changeCount() != before) out = errChanged();
  });
  return out;
}

std::string clipboard::ReadHTML() {
  std::string out;
  withPool([&] { out = stringFromNS(sendID(pasteboard(), "stringForType:", nsString("public.html"))); });
  return out;
}

std::string clipboard::ReadText() {
  std::string out;
  withPool([&] { out = stringFromNS(sendID(pasteboard(), "stringForType:", nsString("public.utf8-plain-text"))); });
  return out;
}

platform::Bytes clipboard::ReadImage() {
  platform::Bytes out;
  withPool([&] {
    id pb = pasteboard();
    if (id png = sendID(pb, "dataForType:", nsString("public.png"))) {
      out = bytesFromNS(png).value_or(Bytes{});
      return;
    }
    // Another picture is converted: TIFF first, then the first other image
    // type listed (another program may offer only a JPEG, say).
    id data = sendID(pb, "dataForType:", nsString("public.tiff"));
    // The assignment inside the condition is meant: an image type that yields no data is passed
    // over and the search goes on.
    if (!data)
      for (const std::string& t : typesOf(pb))
        if (macClipboardFormat(t).rfind("image/", 0) == 0 && (data = sendID(pb, "dataForType:", nsString(t)))) break;
    if (!data || static_cast<uint64_t>(sendInt(data, "length")) > kMaxClipboardRepresentation) return;
    id rep = sendID(reinterpret_cast<id>(objcClass("NSBitmapImageRep")), "imageRepWithData:", data);
    if (!rep) return;
    id dict = sendID(reinterpret_cast<id>(objcClass("NSDictionary")), "dictionary");
    out = bytesFromNS(sendID(rep, "representationUsingType:properties:", uint64_t{4}, dict)).value_or(Bytes{});
  });
  return out;
}

// On success the callback runs when the contents are replaced, flushed or cleared. An empty
// payload clears the pasteboard and runs it at once. On failure it is not called, and the error is
// the answer.
base::Error clipboard::WriteData(const transfer::Data& data, bool concealed, std::function<void()> released) {
  registerClipboardClass();
  if (data.Formats().empty()) {
    withPool([&] { Clear(); });
    if (released) released();
    return {};
  }
  base::Error err;
  withPool([&] {
    auto src = std::make_shared<macClipboardSource>();
    src->data = data;
    src->concealed = concealed;
    src->released = std::move(released);
    src->obj = alloc("RuvoClipboardProvider");
    // Registered before the items are built and written, so a provider call during the write finds
    // its source.
    macClipboardSources[src->obj] = src;
    std::vector<id> items;
    for (const auto& item : data.Items()) items.push_back(src->pasteboardItem(item));
    id pb = pasteboard();
    prepareMacClipboard(pb, concealed);
    if (auto prev = activeMacClipboard) prev->release();
    if (sendBool(pb, "writeObjects:", nsArray(items))) {
      // Read after the write, since preparing the pasteboard has already moved the count.
      src->change = changeCount();
      // The provider may have been finished during the write. A released source must not become
      // active.
      if (src->obj) activeMacClipboard = src;
      return;
    }
    src->released = nullptr;
    src->release();
    err = base::Errorf("ruvo: cannot write pasteboard items");
  });
  return err;
}

void clipboard::WriteHTML(const std::string& html) {
  (void)WriteData(transfer::NewData({transfer::NewItem(
                      {transfer::MakeBytes("text/html", html), transfer::MakeBytes("text/plain", html)})}),
                  false, nullptr);
}

// The decoding is only a test. The caller's own bytes are written, not a re-encoded picture.
base::Error clipboard::WriteImage(const platform::Bytes& png) {
  bool image = false;
  withPool([&] {
    id img = sendID(sendID(reinterpret_cast<id>(objcClass("NSImage")), "alloc"), "initWithData:", nsData(png));
    image = img != nullptr;
    if (img) release(img);
  });
  if (!image) return errInvalidImage();
  return WriteData(transfer::NewData({transfer::NewItem({transfer::MakeBytes("image/png", png)})}), false, nullptr);
}

void clipboard::WriteText(const std::string& text) { (void)WriteData(transfer::TextData(text), false, nullptr); }

}  // namespace ruvo::darwin
