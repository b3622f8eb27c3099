/*
 * Keeps generic passwords, found by service and account, in the desktop's secret service when one
 * answers on the session bus and otherwise in a private file. A call parses its dictionary into an
 * Item, then asks useService which store applies; that step may also move the file's items into
 * the service. File changes read the whole list, alter it in memory and replace the file under
 * fileMu. The SecItem calls run initConstants before comparing keys, because the key strings are
 * filled in at run time. Identity queries use neither store and go to the lister given to
 * SetIdentityLister.
 */
#include "compat/system/security.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"
#include "compat/objc/dl.h"

namespace compat::system {
namespace {

constinit foundation::StaticObject secClass, secGeneric, secService, secAccount, secLabel, secValue, secReturnData,
    secMatchLimit, secMatchOne, secClassIdentity, secReturnRef, secMatchAll;

// The file or its folder is someone else's or open to others.
constexpr OSStatus kNotPrivate = -25243;
// 64 MiB (67108864 bytes), the most that readFile takes in.
constexpr size_t kMaxFile = 64u << 20;
// Heads the file. readFile compares it without the terminating NUL, so 15 bytes count.
constexpr char kMagic[] = "ruvo-secrets 1\n";

void initConstants() {
  static std::once_flag once;
  std::call_once(once, [] {
    foundation::Install();
    foundation::initConstantString(secClass, "class");
    foundation::initConstantString(secGeneric, "genp");
    foundation::initConstantString(secService, "svce");
    foundation::initConstantString(secAccount, "acct");
    foundation::initConstantString(secLabel, "labl");
    foundation::initConstantString(secValue, "v_Data");
    foundation::initConstantString(secReturnData, "r_Data");
    foundation::initConstantString(secMatchLimit, "m_Limit");
    foundation::initConstantString(secMatchOne, "m_LimitOne");
    foundation::initConstantString(secClassIdentity, "idnt");
    foundation::initConstantString(secReturnRef, "r_Ref");
    foundation::initConstantString(secMatchAll, "m_LimitAll");
  });
}

// One stored password. Service and account together identify it; value holds raw bytes, which may
// include NULs.
struct Item {
  std::string service, account, label, value;
};

std::atomic<IdentityLister>& identityLister() {
  static std::atomic<IdentityLister> lister{nullptr};
  return lister;
}

// The string as UTF-8, or nothing when v is null, not a CFString or not convertible. The buffer is
// sized for the longest possible encoding plus a NUL, then cut back to what was written.
std::optional<std::string> text(CFTypeRef v) {
  if (!v || CFGetTypeID(v) != CFStringGetTypeID()) return std::nullopt;
  auto s = static_cast<CFStringRef>(v);
  CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
  std::string out(size_t(size), '\0');
  if (!CFStringGetCString(s, out.data(), size, kCFStringEncodingUTF8)) return std::nullopt;
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Service and account of a generic-password query.
bool key(CFDictionaryRef q, Item& it) {
  if (!q) return false;
  CFTypeRef cls = CFDictionaryGetValue(q, kSecClass);
  if (!cls || !CFEqual(cls, kSecClassGenericPassword)) return false;
  auto s = text(CFDictionaryGetValue(q, kSecAttrService));
  auto a = text(CFDictionaryGetValue(q, kSecAttrAccount));
  // Both are required: a query by service alone is refused, and the callers return errSecParam.
  if (!s || !a) return false;
  it.service = *s;
  it.account = *a;
  return true;
}

// Copies the bytes by length, so NULs survive. False when d is null or has no CFData under
// kSecValueData.
bool valueOf(CFDictionaryRef d, std::string& out) {
  CFTypeRef v = d ? CFDictionaryGetValue(d, kSecValueData) : nullptr;
  if (!v || CFGetTypeID(v) != CFDataGetTypeID()) return false;
  auto data = static_cast<CFDataRef>(v);
  out.assign(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
  return true;
}

// ---- the secret service ----

const SecretSchema* schema() {
  // Items are matched by service and account; SECRET_SCHEMA_DONT_MATCH_NAME leaves the schema's
  // name out of the match.
  static const SecretSchema s = {"dev.ruvo.Secret",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SecretSchemaAttributeType(0)}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Whether a secret service owns its name on the session bus or can be
// started there.
bool serviceAnswers() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // Gives null on failure, whatever the error. A call waits up to 5000 ms, so a silent bus can
  // hold the caller for two such waits.
  auto ask = [&](const char* method, GVariant* args, const GVariantType* type) -> GVariant* {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, args, type, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  };
  bool up = false;
  if (GVariant* r = ask("NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"))) {
    g_variant_get(r, "(b)", &up);
    g_variant_unref(r);
  }
  if (!up) {
    // Any reply counts, as StartServiceByName answers both for a service it started and for one
    // already running. If the bus can't start one, the call fails and the fallback file serves.
    if (GVariant* r = ask("StartServiceByName", g_variant_new("(su)", "org.freedesktop.secrets", 0u),
                          G_VARIANT_TYPE("(u)"))) {
      up = true;
      g_variant_unref(r);
    }
  }
  g_object_unref(bus);
  return up;
}

// Turns a libsecret error into a status and frees it; a null e gives errSecNotAvailable. The
// domain is checked too, because error codes are unique only within a domain.
OSStatus statusOf(GError* e) {
  OSStatus st = e && e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED ? errSecInteractionNotAllowed
                                                                                     : errSecNotAvailable;
  if (e) g_error_free(e);
  return st;
}

// The secret service over D-Bus, with a session open for the values.
SecretService* service(GError** e) {
  return secret_service_get_sync(SecretServiceFlags(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS),
                                 nullptr, e);
}

// The table borrows the strings in k and does not free them, so k must outlive it.
GHashTable* attributes(const Item& k) {
  GHashTable* h = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(h, const_cast<char*>("service"), const_cast<char*>(k.service.c_str()));
  g_hash_table_insert(h, const_cast<char*>("account"), const_cast<char*>(k.account.c_str()));
  return h;
}

// Reads the password for k; with a null value it only tells whether the item exists.
OSStatus serviceLookup(const Item& k, std::string* value) {
  GError* e = nullptr;
  SecretService* svc = service(&e);
  if (!svc) return statusOf(e);
  GHashTable* attrs = attributes(k);
  SecretValue* v = secret_service_lookup_sync(svc, schema(), attrs, nullptr, &e);
  g_hash_table_unref(attrs);
  g_object_unref(svc);
  // The lookup returns null both on an error and when nothing matches, so e is checked first to
  // tell them apart.
  if (e) return statusOf(e);
  if (!v) return errSecItemNotFound;
  gsize n = 0;
  const gchar* p = secret_value_get(v, &n);
  if (value) value->assign(p, n);
  secret_value_unref(v);
  return errSecSuccess;
}

// The label of the first match. The result is empty both when the service fails and when no item
// matches; SecItemUpdate makes a second lookup to separate the two.
std::optional<std::string> serviceLabel(const Item& k) {
  GError* e = nullptr;
  SecretService* svc = service(&e);
  if (!svc) {
    g_error_free(e);
    return std::nullopt;
  }
  GHashTable* attrs = attributes(k);
  GList* found = secret_service_search_sync(svc, schema(), attrs, SECRET_SEARCH_ALL, nullptr, &e);
  g_hash_table_unref(attrs);
  g_object_unref(svc);
  if (e) g_error_free(e);
  std::optional<std::string> out;
  if (found) {
    gchar* l = secret_item_get_label(SECRET_ITEM(found->data));
    out = l ? l : "";
    g_free(l);
  }
  g_list_free_full(found, g_object_unref);
  return out;
}

// Stores into the default collection, replacing an item there with the same service and account.
// SecItemUpdate relies on that replacement, while SecItemAdd has to look for a duplicate first.
OSStatus serviceStore(const Item& it) {
  GError* e = nullptr;
  SecretService* svc = service(&e);
  if (!svc) return statusOf(e);
  SecretValue* v = secret_value_new(it.value.data(), gssize(it.value.size()), "application/octet-stream");
  GHashTable* attrs = attributes(it);
  gboolean ok = secret_service_store_sync(svc, schema(), attrs, SECRET_COLLECTION_DEFAULT, it.label.c_str(), v,
                                          nullptr, &e);
  g_hash_table_unref(attrs);
  secret_value_unref(v);
  g_object_unref(svc);
  if (!ok) return statusOf(e);
  return errSecSuccess;
}

OSStatus serviceDelete(const Item& k) {
  GError* e = nullptr;
  SecretService* svc = service(&e);
  if (!svc) return statusOf(e);
  GHashTable* attrs = attributes(k);
  gboolean removed = secret_service_clear_sync(svc, schema(), attrs, nullptr, &e);
  g_hash_table_unref(attrs);
  g_object_unref(svc);
  if (e) return statusOf(e);
  // FALSE without an error means that nothing matched.
  return removed ? errSecSuccess : errSecItemNotFound;
}

// ---- the fallback file ----

std::string dataHome() {
  const char* x = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored. With it unset and HOME=/home/u, the file is
  // /home/u/.local/share/ruvo/secrets/items.
  if (x && x[0] == '/') return x;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/share";
}

std::string folderPath() { return dataHome() + "/ruvo/secrets"; }

// Owned by the effective user with no group or other bits: 0600 and 0700 pass, while 0640 leaves
// 040 and fails.
bool privateTo(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & 077) == 0; }

// The folder, opened without following links; made when create is set.
// -1 with *st set to the reason.
int openFolder(bool create, OSStatus* st) {
  std::string dir = folderPath();
  if (create) {
    g_mkdir_with_parents((dataHome() + "/ruvo").c_str(), 0700);
    // A folder that already exists is accepted here; its owner and mode are checked after the
    // open.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      *st = errSecIO;
      return -1;
    }
  }
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A missing folder gives -1 with errSecSuccess, which readFile passes on as an empty list.
  if (fd < 0) {
    *st = errno == ENOENT ? errSecSuccess : (errno == ELOOP || errno == ENOTDIR) ? kNotPrivate : errSecIO;
    return -1;
  }
  struct stat s;
  // Checked on the open descriptor and not on the path, so the folder checked is the one used.
  if (fstat(fd, &s) != 0 || !privateTo(s)) {
    close(fd);
    *st = kNotPrivate;
    return -1;
  }
  return fd;
}

// Appends a 4-byte little-endian length, then the bytes. A field of 300 bytes starts with 2c 01 00
// 00, since 300 = 1 * 256 + 44.
void putField(std::string& out, const std::string& f) {
  uint32_t n = uint32_t(f.size());
  for (int i = 0; i < 4; ++i) out.push_back(char((n >> (8 * i)) & 0xff));
  out += f;
}

// Reads one field and moves pos past it; false when the data ends too early. pos must not exceed
// in.size(), or the unsigned subtractions would wrap. The length bytes 2c 01 00 00 give 44 | (1 <<
// 8) = 300.
bool getField(const std::string& in, size_t& pos, std::string& f) {
  if (in.size() - pos < 4) return false;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= uint32_t(uint8_t(in[pos + size_t(i)])) << (8 * i);
  pos += 4;
  if (in.size() - pos < n) return false;
  f.assign(in, pos, n);
  pos += n;
  return true;
}

// The file's items; none when there is no file.
OSStatus readFile(std::vector<Item>& items, bool* exists = nullptr) {
  items.clear();
  if (exists) *exists = false;
  OSStatus st = errSecSuccess;
  int dfd = openFolder(false, &st);
  if (dfd < 0) return st;
  // Opened relative to the checked folder, so a change to the path in the meantime has no effect.
  int fd = openat(dfd, "items", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  close(dfd);
  if (fd < 0) return errno == ENOENT ? errSecSuccess : errno == ELOOP ? kNotPrivate : errSecIO;
  struct stat s;
  if (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode) || !privateTo(s)) {
    close(fd);
    return kNotPrivate;
  }
  if (size_t(s.st_size) > kMaxFile) {
    close(fd);
    return errSecIO;
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, size_t(n));
    // The file may have grown since fstat, so the limit applies to the bytes read as well.
    if (data.size() > kMaxFile) break;
  }
  close(fd);
  if (exists) *exists = true;
  size_t magic = sizeof kMagic - 1;
  // A file shorter than the header fails the compare too; one with the header alone is a valid
  // empty list.
  if (data.size() > kMaxFile || data.compare(0, magic, kMagic) != 0) return errSecIO;
  // Items are four fields each, back to back until the data ends. A field cut short rejects the
  // whole file.
  for (size_t pos = magic; pos < data.size();) {
    Item it;
    if (!getField(data, pos, it.service) || !getField(data, pos, it.account) || !getField(data, pos, it.label) ||
        !getField(data, pos, it.value))
      return errSecIO;
    items.push_back(std::move(it));
  }
  return errSecSuccess;
}

// Replaces the file in one step: a new file beside it, synced, renamed
// over it. No items: the file goes.
OSStatus writeFile(const std::vector<Item>& items) {
  OSStatus st = errSecSuccess;
  int dfd = openFolder(!items.empty(), &st);
  // With nothing to store, a missing folder is already the wanted state and counts as success.
  // With items to store, the same result becomes errSecIO.
  if (dfd < 0) return items.empty() ? st : (st ? st : errSecIO);
  if (items.empty()) {
    int r = unlinkat(dfd, "items", 0);
    bool ok = r == 0 || errno == ENOENT;
    fsync(dfd);
    close(dfd);
    return ok ? errSecSuccess : errSecIO;
  }
  std::string data = kMagic;
  for (auto& it : items) {
    putField(data, it.service);
    putField(data, it.account);
    putField(data, it.label);
    putField(data, it.value);
  }
  std::string tmp = "items.new." + std::to_string(getpid());
  int fd = openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    close(dfd);
    return errSecIO;
  }
  // The mode passed to openat applies only to a file it creates. A leftover temporary file keeps
  // its old mode, so the mode is set before any secret is written.
  bool ok = fchmod(fd, 0600) == 0;
  for (size_t off = 0; ok && off < data.size();) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else off += size_t(n);
  }
  // Synced before the rename, so that after a crash the name does not lead to data that never
  // reached the disk.
  ok = ok && fsync(fd) == 0;
  // close stands first in the expression so that the descriptor is closed even when an earlier
  // step failed.
  ok = close(fd) == 0 && ok;
  ok = ok && renameat(dfd, tmp.c_str(), dfd, "items") == 0;
  if (!ok) unlinkat(dfd, tmp.c_str(), 0);
  // Syncs the folder, because the rename is a change to the folder and not to the file.
  fsync(dfd);
  close(dfd);
  return ok ? errSecSuccess : errSecIO;
}

// The pointer goes into items and holds only until the vector changes.
Item* find(std::vector<Item>& items, const Item& k) {
  for (auto& it : items)
    if (it.service == k.service && it.account == k.account) return &it;
  return nullptr;
}

// Held over a whole read, change and write of the file, so that threads don't lose each other's
// changes. It is not recursive and useService locks it, so callers take it only after useService
// has returned.
std::mutex fileMu;

// Whether the secret service serves; when it does, the file's items move
// into it first (the file goes once all are stored).
bool useService() {
  if (!serviceAnswers()) return false;
  std::lock_guard lk(fileMu);
  std::vector<Item> items;
  bool exists = false;
  if (readFile(items, &exists) != errSecSuccess || !exists) return true;
  // When a store fails, the file stays whole and a later call starts the move over; an item
  // already moved is then simply replaced.
  for (auto& it : items)
    if (serviceStore(it) != errSecSuccess) return true;
  writeFile({});
  return true;
}

}  // namespace

std::string SecretsFilePath() { return folderPath() + "/items"; }

void SetIdentityLister(IdentityLister lister) { identityLister() = lister; }

void InstallSecurity() {
  static std::once_flag once;
  std::call_once(once, [] {
    initConstants();
#define SYM(name) objc::RegisterSymbol(kSecurityPath, #name, reinterpret_cast<void*>(&name))
// For a constant, the address of the pointer variable is registered and not the string itself, as
// a lookup of a data symbol gives.
#define CSYM(name) objc::RegisterSymbol(kSecurityPath, #name, const_cast<void*>(static_cast<const void*>(&name)))
    SYM(SecItemAdd);
    SYM(SecItemCopyMatching);
    SYM(SecItemUpdate);
    SYM(SecItemDelete);
    SYM(SecCopyErrorMessageString);
    CSYM(kSecClass);
    CSYM(kSecClassGenericPassword);
    CSYM(kSecAttrService);
    CSYM(kSecAttrAccount);
    CSYM(kSecAttrLabel);
    CSYM(kSecValueData);
    CSYM(kSecReturnData);
    CSYM(kSecMatchLimit);
    CSYM(kSecMatchLimitOne);
    CSYM(kSecClassIdentity);
    CSYM(kSecReturnRef);
    CSYM(kSecMatchLimitAll);
#undef SYM
#undef CSYM
  });
}

}  // namespace compat::system

using namespace compat::system;

extern "C" {

// A constant is the fixed address of a static object, so it can be set before initConstants fills
// that object in.
#define CONST(name, obj) const CFStringRef name = reinterpret_cast<CFStringRef>(&obj.box)
CONST(kSecClass, secClass);
CONST(kSecClassGenericPassword, secGeneric);
CONST(kSecAttrService, secService);
CONST(kSecAttrAccount, secAccount);
CONST(kSecAttrLabel, secLabel);
CONST(kSecValueData, secValue);
CONST(kSecReturnData, secReturnData);
CONST(kSecMatchLimit, secMatchLimit);
CONST(kSecMatchLimitOne, secMatchOne);
CONST(kSecClassIdentity, secClassIdentity);
CONST(kSecReturnRef, secReturnRef);
CONST(kSecMatchLimitAll, secMatchAll);
#undef CONST

OSStatus SecItemAdd(CFDictionaryRef attributes, CFTypeRef* result) {
  initConstants();
  if (result) *result = nullptr;
  Item it;
  if (!key(attributes, it) || !valueOf(attributes, it.value)) return errSecParam;
  auto label = text(CFDictionaryGetValue(attributes, kSecAttrLabel));
  // Without a usable label the service name stands in.
  it.label = label ? *label : it.service;
  if (useService()) {
    // serviceStore would silently replace an existing item. An error other than not found also
    // ends the add, since a duplicate can't be ruled out.
    OSStatus st = serviceLookup(it, nullptr);
    if (st == errSecSuccess) return errSecDuplicateItem;
    if (st != errSecItemNotFound) return st;
    return serviceStore(it);
  }
  std::lock_guard lk(fileMu);
  std::vector<Item> items;
  // Stopping on a read error keeps writeFile from replacing an unreadable file with the new item
  // alone.
  if (OSStatus st = readFile(items)) return st;
  if (find(items, it)) return errSecDuplicateItem;
  items.push_back(std::move(it));
  return writeFile(items);
}

OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result) {
  initConstants();
  if (result) *result = nullptr;
  CFTypeRef wanted = query ? CFDictionaryGetValue(query, kSecClass) : nullptr;
  if (wanted && CFEqual(wanted, kSecClassIdentity)) {
    CFTypeRef ref = CFDictionaryGetValue(query, kSecReturnRef);
    // Identities are handed out only as references, so kSecReturnRef must be true and result
    // non-null.
    if (!ref || CFGetTypeID(ref) != CFBooleanGetTypeID() || !CFBooleanGetValue(static_cast<CFBooleanRef>(ref)) || !result)
      return errSecParam;
    CFArrayRef found = identityLister() ? identityLister()() : nullptr;
    if (!found) return errSecItemNotFound;
    // The array is owned here: released when empty, otherwise passed on for the caller to release.
    if (CFArrayGetCount(found) == 0) {
      CFRelease(found);
      return errSecItemNotFound;
    }
    *result = found;
    return errSecSuccess;
  }
  Item k;
  if (!key(query, k)) return errSecParam;
  CFTypeRef ret = CFDictionaryGetValue(query, kSecReturnData);
  // A missing, false or non-boolean kSecReturnData means no data is wanted; the status alone then
  // tells whether the item exists.
  bool wantData = ret && CFGetTypeID(ret) == CFBooleanGetTypeID() && CFBooleanGetValue(static_cast<CFBooleanRef>(ret));
  std::string value;
  if (useService()) {
    if (OSStatus st = serviceLookup(k, &value)) return st;
  } else {
    std::lock_guard lk(fileMu);
    std::vector<Item> items;
    if (OSStatus st = readFile(items)) return st;
    Item* it = find(items, k);
    if (!it) return errSecItemNotFound;
    value = it->value;
  }
  if (wantData && result)
    *result = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(value.data()), CFIndex(value.size()));
  return errSecSuccess;
}

OSStatus SecItemUpdate(CFDictionaryRef query, CFDictionaryRef attributes) {
  initConstants();
  Item k;
  if (!key(query, k) || !valueOf(attributes, k.value)) return errSecParam;
  if (useService()) {
    // Storing replaces the label too, so the current one is read first and written back.
    auto label = serviceLabel(k);
    if (!label) {
      // If this lookup finds the item after all, reading the label was what failed; the update
      // stops instead of storing the item with its label lost.
      OSStatus st = serviceLookup(k, nullptr);
      return st == errSecSuccess ? errSecNotAvailable : st;
    }
    k.label = *label;
    return serviceStore(k);
  }
  std::lock_guard lk(fileMu);
  std::vector<Item> items;
  if (OSStatus st = readFile(items)) return st;
  Item* it = find(items, k);
  if (!it) return errSecItemNotFound;
  // Only the value changes; the item in the list keeps its label.
  it->value = std::move(k.value);
  return writeFile(items);
}

OSStatus SecItemDelete(CFDictionaryRef query) {
  initConstants();
  Item k;
  if (!key(query, k)) return errSecParam;
  if (useService()) return serviceDelete(k);
  std::lock_guard lk(fileMu);
  std::vector<Item> items;
  if (OSStatus st = readFile(items)) return st;
  size_t before = items.size();
  std::erase_if(items, [&](const Item& it) { return it.service == k.service && it.account == k.account; });
  if (items.size() == before) return errSecItemNotFound;
  // Deleting the last item leaves the list empty, and writeFile then removes the file.
  return writeFile(items);
}

// The caller releases the string. A status without a text here gives NULL, and the second argument
// is ignored.
CFStringRef SecCopyErrorMessageString(OSStatus status, void*) {
  const char* t = nullptr;
  switch (status) {
    case errSecSuccess: t = "No error."; break;
    case errSecIO: t = "The secrets file could not be read or written."; break;
    case errSecParam: t = "One or more parameters passed to a function were not valid."; break;
    case errSecNotAvailable: t = "The secret service did not answer."; break;
    case errSecDuplicateItem: t = "The specified item already exists in the keychain."; break;
    case errSecItemNotFound: t = "The specified item could not be found in the keychain."; break;
    case errSecInteractionNotAllowed: t = "The secret service is locked."; break;
    case kNotPrivate: t = "The secrets file or its folder is not private to this user."; break;
    default: return nullptr;
  }
  return CFStringCreateWithCString(nullptr, t, kCFStringEncodingUTF8);
}

}  // extern "C"
