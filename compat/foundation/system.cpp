// NSURL, NSDate, notifications and their centres, user defaults and Apple
// events: the Foundation services the application layer talks to.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

#include "compat/foundation/bundle.h"
#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"

namespace compat::foundation {

NotificationImpl::~NotificationImpl() {
  objc_release(name);
  objc_release(object);
}

CenterImpl::~CenterImpl() {
  for (auto& o : observers) objc_release(o.name);
}

AppleEventDescriptorImpl::~AppleEventDescriptorImpl() {
  for (auto& p : params) objc_release(p.second);
}

namespace {

// ---- NSBundle ----

// Linux has no bundle folders: an installed application is its desktop
// entry. The main bundle is the entry in the XDG application folders that
// starts this executable; without one it is the executable's folder, which
// carries no information of its own.
// The command-line argument of a launch at login.
constexpr std::string_view kLoginArgument = "--ruvo-opened-at-login";

struct BundleImpl : Impl {
  std::string path;
  std::string identifier;
  DesktopEntry entry;  // empty path: none
};

id mainBundle(id, SEL) {
  static id b = [] {
    auto* impl = new BundleImpl;
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string exe = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    impl->entry = EntryLaunching(exe);
    if (!impl->entry.path.empty()) {
      impl->path = impl->entry.path;
      impl->identifier = impl->entry.id;
    } else {
      size_t slash = exe.rfind('/');
      impl->path = slash == std::string::npos ? exe : exe.substr(0, slash);
    }
    return makeObject(objc_getClass("NSBundle"), impl);
  }();
  return b;
}
}  // namespace

const DesktopEntry& MainEntry() {
  return as<BundleImpl>(mainBundle(nullptr, nullptr), "NSBundle").entry;
}

namespace {

id bundlePath(id self, SEL) { return objc_autorelease(NewString(as<BundleImpl>(self, "NSBundle").path)); }
id executablePath(id, SEL) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? objc_autorelease(NewString(std::string_view(buf, static_cast<size_t>(n)))) : nullptr;
}
id bundleIdentifier(id self, SEL) {
  const std::string& i = as<BundleImpl>(self, "NSBundle").identifier;
  return i.empty() ? nullptr : objc_autorelease(NewString(i));
}

// An application installed on Linux is its desktop entry; its identifier
// is the file's name without ".desktop". Other paths are no bundle.
id bundleWithPath(id, SEL, id pathObj) {
  std::string path = StringText(pathObj);
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() <= 8 || name.compare(name.size() - 8, 8, ".desktop") != 0 || access(path.c_str(), R_OK) != 0)
    return nullptr;
  DesktopEntry entry;
  entry.id = name.substr(0, name.size() - 8);
  // Deleted entries and those kept out of the application lists are no
  // applications.
  if (ReadDesktopEntry(path, entry) && (entry.hidden || entry.noDisplay)) return nullptr;
  auto* impl = new BundleImpl;
  impl->path = path;
  impl->identifier = entry.id;
  impl->entry = entry.path.empty() ? DesktopEntry{} : entry;
  return objc_autorelease(makeObject(objc_getClass("NSBundle"), impl));
}

// The information dictionary from the desktop entry: its Name as the
// bundle's name, its x-scheme-handler types as the declared URL schemes.
id bundleInfo(id self, SEL, id keyObj) {
  const DesktopEntry& e = as<BundleImpl>(self, "NSBundle").entry;
  if (e.path.empty()) return nullptr;
  std::string key = StringText(keyObj);
  if (key == "CFBundleName" || key == "CFBundleDisplayName")
    return e.name.empty() ? nullptr : objc_autorelease(NewString(e.name));
  if (key != "CFBundleURLTypes" || e.schemes.empty()) return nullptr;
  std::vector<const void*> schemes;
  for (const std::string& s : e.schemes)
    if (id str = NewString(s)) schemes.push_back(str);
  CFArrayRef list = CFArrayCreate(nullptr, schemes.data(), static_cast<CFIndex>(schemes.size()), &kCFTypeArrayCallBacks);
  for (const void* s : schemes) objc_release(reinterpret_cast<id>(const_cast<void*>(s)));
  id k = NewString("CFBundleURLSchemes");
  const void* keys[] = {k};
  const void* values[] = {list};
  id type = newDictionary(keys, values, 1);
  objc_release(k);
  CFRelease(list);
  const void* types[] = {type};
  CFArrayRef out = CFArrayCreate(nullptr, types, 1, &kCFTypeArrayCallBacks);
  objc_release(type);
  return objc_autorelease(reinterpret_cast<id>(const_cast<void*>(static_cast<const void*>(out))));
}

Class asClass(id cls) { return reinterpret_cast<Class>(cls); }

// ---- NSURL ----

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexVal(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// A URL string as URLWithString: takes it: printable ASCII without the
// characters that must be escaped, and well-formed percent escapes.
bool validURL(const std::string& s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c)) return false;
    if (c == '%' && (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))) return false;
  }
  return true;
}

std::string schemeOf(const std::string& s) {
  size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0) return "";
  for (size_t i = 0; i < colon; i++) {
    char c = s[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' ||
                                                                              c == '-' || c == '.'));
    if (!ok) return "";
  }
  std::string out = s.substr(0, colon);
  for (char& c : out) c = static_cast<char>(c | 0x20);
  return out;
}

id newURL(std::string text) {
  auto* u = new URLImpl;
  u->scheme = schemeOf(text);
  u->text = std::move(text);
  return makeObject(classes().url, u);
}

id urlWithString(id, SEL, id str) {
  if (!str) return nullptr;
  std::string s = StringText(str);
  if (!validURL(s)) return nullptr;
  return objc_autorelease(newURL(std::move(s)));
}

id fileURLWithPath(id, SEL, id pathStr) {
  std::string path = StringText(pathStr);
  if (path.empty()) return nullptr;
  if (path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + path;
  }
  static const char* hex = "0123456789ABCDEF";
  std::string text = "file://";
  for (unsigned char c : path) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::strchr("-._~/!$&'()*+,;=:@", c);
    if (keep && c) {
      text += static_cast<char>(c);
    } else {
      text += '%';
      text += hex[c >> 4];
      text += hex[c & 15];
    }
  }
  return objc_autorelease(newURL(std::move(text)));
}

const URLImpl& url(id self) { return as<URLImpl>(self, "NSURL"); }

bool isFileURL(id self, SEL) { return url(self).scheme == "file"; }

id urlPath(id self, SEL) {
  const URLImpl& u = url(self);
  std::string rest = u.text.substr(u.scheme.empty() ? 0 : u.scheme.size() + 1);
  if (rest.rfind("//", 0) == 0) {
    size_t slash = rest.find_first_of("/?#", 2);
    rest = slash == std::string::npos ? "" : rest.substr(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string out;
  for (size_t i = 0; i < rest.size(); i++) {
    if (rest[i] == '%' && i + 2 < rest.size() && isHex(rest[i + 1]) && isHex(rest[i + 2])) {
      out += static_cast<char>(hexVal(rest[i + 1]) * 16 + hexVal(rest[i + 2]));
      i += 2;
    } else {
      out += rest[i];
    }
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return objc_autorelease(NewString(out));
}

id absoluteString(id self, SEL) { return objc_autorelease(NewString(url(self).text)); }

// File-reference URLs do not exist here: a file URL is its own path URL.
id filePathURL(id self, SEL) {
  const URLImpl& u = url(self);
  if (u.scheme != "file" || u.text.rfind("file:///.file/", 0) == 0) return nullptr;
  return self;
}

bool urlEqual(id self, SEL, id other) {
  auto* o = other ? dynamic_cast<URLImpl*>(implOf(other)) : nullptr;
  return o && o->text == url(self).text;
}

unsigned long urlHash(id self, SEL) { return std::hash<std::string>()(url(self).text); }

// ---- NSDate ----

double nowSince1970() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

id newDate(double t) {
  auto* d = new DateImpl;
  d->since1970 = t;
  return objc_autorelease(makeObject(classes().date, d));
}

id dateSinceNow(id, SEL, double secs) { return newDate(nowSince1970() + secs); }
id dateNow(id, SEL) { return newDate(nowSince1970()); }
id distantFuture(id, SEL) { return newDate(64092211200.0); }  // year 4001
id distantPast(id, SEL) { return newDate(-62135769600.0); }   // year 1
double sinceNow(id self, SEL) { return as<DateImpl>(self, "NSDate").since1970 - nowSince1970(); }
double since1970(id self, SEL) { return as<DateImpl>(self, "NSDate").since1970; }

// ---- notifications ----

id newNotification(id name, id object) {
  auto* n = new NotificationImpl;
  n->name = objc_retain(name);
  n->object = objc_retain(object);
  return objc_autorelease(makeObject(classes().notification, n));
}

id notificationWithName(id, SEL, id name, id object) { return newNotification(name, object); }
id notificationName(id self, SEL) { return as<NotificationImpl>(self, "NSNotification").name; }
id notificationObject(id self, SEL) { return as<NotificationImpl>(self, "NSNotification").object; }

id defaultCenter(id cls, SEL) {
  static id plain = makeObject(classes().notificationCenter, new CenterImpl);
  static id distributed = makeObject(classes().distributedCenter, new CenterImpl);
  return asClass(cls) == classes().distributedCenter ? distributed : plain;
}

CenterImpl& center(id self) { return as<CenterImpl>(self, "NSNotificationCenter"); }

std::mutex hooksMu;
std::vector<void (*)(const std::string&)> observeHooks;

void addObserver(id self, SEL, id observer, SEL selector, id name, id object) {
  CenterImpl& c = center(self);
  {
    std::lock_guard lock(c.mu);
    c.observers.push_back({observer, selector, objc_retain(name), object});
  }
  if (!name) return;
  std::vector<void (*)(const std::string&)> hooks;
  {
    std::lock_guard lock(hooksMu);
    hooks = observeHooks;
  }
  std::string text = StringText(name);
  for (auto* h : hooks) h(text);
}

void removeObserver(id self, SEL, id observer) {
  CenterImpl& c = center(self);
  std::lock_guard lock(c.mu);
  std::erase_if(c.observers, [&](CenterImpl::Observer& o) {
    if (o.observer != observer) return false;
    objc_release(o.name);
    return true;
  });
}

// Delivers on the calling thread, to every observer whose name and object
// match, in the order they were added.
void postNotification(id self, SEL, id note) {
  CenterImpl& c = center(self);
  auto& n = as<NotificationImpl>(note, "NSNotification");
  std::vector<CenterImpl::Observer> hits;
  {
    std::lock_guard lock(c.mu);
    for (auto& o : c.observers)
      if ((!o.name || CFEqual(o.name, n.name)) && (!o.object || o.object == n.object)) hits.push_back(o);
  }
  for (auto& o : hits) send<void>(o.observer, o.selector, note);
}

void postNotificationName(id self, SEL, id name, id object) {
  postNotification(self, nullptr, newNotification(name, object));
}

// ---- user defaults ----

struct DefaultsImpl : Impl {
  std::mutex mu;
  DictImpl values{&kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks};
  DictImpl registered{&kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks};
};

id standardUserDefaults(id, SEL) {
  static id d = makeObject(classes().userDefaults, new DefaultsImpl);
  return d;
}

DefaultsImpl& defaults(id self) { return as<DefaultsImpl>(self, "NSUserDefaults"); }

void registerDefaults(id self, SEL, id dict) {
  DefaultsImpl& d = defaults(self);
  auto& src = as<DictImpl>(dict, "NSDictionary");
  std::lock_guard lock(d.mu);
  for (size_t i = 0; i < src.keys.size(); i++) d.registered.set(src.keys[i], src.values[i]);
}

id defaultsObjectForKey(id self, SEL, id key) {
  DefaultsImpl& d = defaults(self);
  std::lock_guard lock(d.mu);
  const void* v = d.values.get(key);
  if (!v) v = d.registered.get(key);
  return reinterpret_cast<id>(const_cast<void*>(v));
}

// A value that cannot answer the conversion (a string, a date...) reads as
// false or 0 rather than stopping the program.
bool defaultsBoolForKey(id self, SEL, id key) {
  id v = defaultsObjectForKey(self, nullptr, key);
  static SEL boolValue = sel_registerName("boolValue");
  return v && class_respondsToSelector(object_getClass(v), boolValue) && send<bool>(v, boolValue);
}

long defaultsIntegerForKey(id self, SEL, id key) {
  id v = defaultsObjectForKey(self, nullptr, key);
  static SEL integerValue = sel_registerName("integerValue");
  if (!v || !class_respondsToSelector(object_getClass(v), integerValue)) return 0;
  return send<long>(v, integerValue);
}

void defaultsSetObject(id self, SEL, id value, id key) {
  DefaultsImpl& d = defaults(self);
  std::lock_guard lock(d.mu);
  d.values.set(key, value);
}

// ---- Apple events ----

struct ManagerImpl : Impl {
  std::mutex mu;
  std::map<std::pair<uint32_t, uint32_t>, std::pair<id, SEL>> handlers;
};

id sharedAppleEventManager(id, SEL) {
  static id m = makeObject(classes().appleEventManager, new ManagerImpl);
  return m;
}

void setEventHandler(id self, SEL, id handler, SEL selector, uint32_t eventClass, uint32_t eventID) {
  auto& m = as<ManagerImpl>(self, "NSAppleEventManager");
  std::lock_guard lock(m.mu);
  m.handlers[{eventClass, eventID}] = {handler, selector};
}

void removeEventHandler(id self, SEL, uint32_t eventClass, uint32_t eventID) {
  auto& m = as<ManagerImpl>(self, "NSAppleEventManager");
  std::lock_guard lock(m.mu);
  m.handlers.erase({eventClass, eventID});
}

id descriptorWithInt32(id, SEL, int32_t v) {
  auto* d = new AppleEventDescriptorImpl;
  d->value = v;
  return objc_autorelease(makeObject(classes().appleEventDescriptor, d));
}

AppleEventDescriptorImpl& descriptor(id self) {
  return as<AppleEventDescriptorImpl>(self, "NSAppleEventDescriptor");
}

int32_t int32Value(id self, SEL) { return descriptor(self).value; }

void setParamDescriptor(id self, SEL, id param, uint32_t keyword) {
  auto& d = descriptor(self);
  objc_retain(param);
  for (auto& p : d.params) {
    if (p.first == keyword) {
      objc_release(p.second);
      p.second = param;
      return;
    }
  }
  d.params.emplace_back(keyword, param);
}

id paramDescriptorForKeyword(id self, SEL, uint32_t keyword) {
  for (auto& p : descriptor(self).params)
    if (p.first == keyword) return p.second;
  return nullptr;
}

// The event that launched the application ('aevt' 'oapp'): its 'prdt'
// parameter is 'lgit' when the login argument started the process, as the
// autostart entry of a login item does.
id currentAppleEvent(id, SEL) {
  static id event = [] {
    id e = objc_retain(descriptorWithInt32(nullptr, nullptr, 0));
    std::string args;
    if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
      char buf[4096];
      while (size_t n = std::fread(buf, 1, sizeof buf, f)) args.append(buf, n);
      std::fclose(f);
    }
    bool login = false;
    for (size_t pos = 0; pos < args.size();) {
      size_t end = args.find('\0', pos);
      if (end == std::string::npos) end = args.size();
      if (pos > 0 && args.compare(pos, end - pos, kLoginArgument) == 0) login = true;
      pos = end + 1;
    }
    if (login) {
      id lgit = descriptorWithInt32(nullptr, nullptr, static_cast<int32_t>(0x6C676974));  // 'lgit'
      setParamDescriptor(e, nullptr, lgit, 0x70726474);                                   // 'prdt'
    }
    return e;
  }();
  return event;
}

uint32_t enumCodeValue(id self, SEL) { return static_cast<uint32_t>(descriptor(self).value); }

}  // namespace

void OnObserved(void (*hook)(const std::string& name)) {
  std::lock_guard lock(hooksMu);
  observeHooks.push_back(hook);
}

id DispatchAppleEvent(uint32_t eventClass, uint32_t eventID) {
  id mgr = sharedAppleEventManager(nullptr, nullptr);
  auto& m = as<ManagerImpl>(mgr, "NSAppleEventManager");
  std::pair<id, SEL> h{nullptr, nullptr};
  {
    std::lock_guard lock(m.mu);
    auto it = m.handlers.find({eventClass, eventID});
    if (it == m.handlers.end()) return nullptr;
    h = it->second;
  }
  id event = descriptorWithInt32(nullptr, nullptr, 0);
  id reply = descriptorWithInt32(nullptr, nullptr, 0);
  send<void>(h.first, h.second, event, reply);
  return reply;
}

void defineSystem(Classes& c) {
  Class bundle = defineClass("NSBundle", objc_getClass("NSObject"));
  method(bundle, "mainBundle", mainBundle, "@16@0:8", true);
  method(bundle, "bundlePath", bundlePath, "@16@0:8");
  method(bundle, "bundleIdentifier", bundleIdentifier, "@16@0:8");
  method(bundle, "executablePath", executablePath, "@16@0:8");
  method(bundle, "bundleWithPath:", bundleWithPath, "@24@0:8@16", true);
  method(bundle, "objectForInfoDictionaryKey:", bundleInfo, "@24@0:8@16");
  objc_registerClassPair(bundle);
  method(c.url, "URLWithString:", urlWithString, "@24@0:8@16", true);
  method(c.url, "fileURLWithPath:", fileURLWithPath, "@24@0:8@16", true);
  method(c.url, "isFileURL", isFileURL, "B16@0:8");
  method(c.url, "path", urlPath, "@16@0:8");
  method(c.url, "absoluteString", absoluteString, "@16@0:8");
  method(c.url, "filePathURL", filePathURL, "@16@0:8");
  method(c.url, "isEqual:", urlEqual, "B24@0:8@16");
  method(c.url, "hash", urlHash, "Q16@0:8");
  method(c.date, "dateWithTimeIntervalSinceNow:", dateSinceNow, "@24@0:8d16", true);
  method(c.date, "date", dateNow, "@16@0:8", true);
  method(c.date, "distantFuture", distantFuture, "@16@0:8", true);
  method(c.date, "distantPast", distantPast, "@16@0:8", true);
  method(c.date, "timeIntervalSinceNow", sinceNow, "d16@0:8");
  method(c.date, "timeIntervalSince1970", since1970, "d16@0:8");
  method(c.notification, "notificationWithName:object:", notificationWithName, "@32@0:8@16@24", true);
  method(c.notification, "name", notificationName, "@16@0:8");
  method(c.notification, "object", notificationObject, "@16@0:8");
  method(c.notificationCenter, "defaultCenter", defaultCenter, "@16@0:8", true);
  method(c.notificationCenter, "addObserver:selector:name:object:", addObserver, "v48@0:8@16:24@32@40");
  method(c.notificationCenter, "removeObserver:", removeObserver, "v24@0:8@16");
  method(c.notificationCenter, "postNotification:", postNotification, "v24@0:8@16");
  method(c.notificationCenter, "postNotificationName:object:", postNotificationName, "v32@0:8@16@24");
  method(c.userDefaults, "standardUserDefaults", standardUserDefaults, "@16@0:8", true);
  method(c.userDefaults, "registerDefaults:", registerDefaults, "v24@0:8@16");
  method(c.userDefaults, "objectForKey:", defaultsObjectForKey, "@24@0:8@16");
  method(c.userDefaults, "boolForKey:", defaultsBoolForKey, "B24@0:8@16");
  method(c.userDefaults, "integerForKey:", defaultsIntegerForKey, "q24@0:8@16");
  method(c.userDefaults, "setObject:forKey:", defaultsSetObject, "v32@0:8@16@24");
  method(c.appleEventManager, "sharedAppleEventManager", sharedAppleEventManager, "@16@0:8", true);
  method(c.appleEventManager, "setEventHandler:andSelector:forEventClass:andEventID:", setEventHandler,
         "v40@0:8@16:24I32I36");
  method(c.appleEventManager, "removeEventHandlerForEventClass:andEventID:", removeEventHandler, "v24@0:8I16I20");
  method(c.appleEventDescriptor, "descriptorWithInt32:", descriptorWithInt32, "@20@0:8i16", true);
  method(c.appleEventDescriptor, "int32Value", int32Value, "i16@0:8");
  method(c.appleEventDescriptor, "setParamDescriptor:forKeyword:", setParamDescriptor, "v28@0:8@16I24");
  method(c.appleEventDescriptor, "paramDescriptorForKeyword:", paramDescriptorForKeyword, "@20@0:8I16");
  method(c.appleEventDescriptor, "enumCodeValue", enumCodeValue, "I16@0:8");
  method(c.appleEventManager, "currentAppleEvent", currentAppleEvent, "@16@0:8");
}

}  // namespace compat::foundation
