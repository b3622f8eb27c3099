// Languages and region from the Linux locale: CoreFoundation's preferences
// (the global "AppleLanguages" from LANGUAGE, LC_ALL, LC_MESSAGES and LANG
// as BCP 47 tags, "C" and "POSIX" left out; the application's own domain a
// key file under XDG_CONFIG_HOME), NSLocale, NSCalendar's first weekday
// from glibc's LC_TIME data, and NSDateFormatter's skeleton patterns from
// ICU.
#include <glib.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>

#include <unicode/udatpg.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"
#include "compat/objc/dl.h"
#include "compat/objc/names.h"
#include "compat/system/locale.h"

namespace compat::system {
namespace {

using foundation::method;
using foundation::send;

// The objects behind the four kCFPreferences constants. Their addresses are fixed from the start
// of the program, but their texts are filled in by InstallLocale.
constinit foundation::StaticObject anyApplication, currentApplication, currentUser, anyHost;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Null, or an object that is not a string, gives the empty text, which the preference functions
// treat as no key or no item.
std::string text(CFTypeRef v) {
  if (!v || CFGetTypeID(v) != CFStringGetTypeID()) return {};
  return foundation::StringText(reinterpret_cast<id>(const_cast<void*>(v)));
}

id newStringArray(const std::vector<std::string>& items) {
  std::vector<const void*> objs;
  for (const auto& s : items)
    if (id o = foundation::NewString(s)) objs.push_back(o);
  CFArrayRef a = CFArrayCreate(nullptr, objs.data(), CFIndex(objs.size()), &kCFTypeArrayCallBacks);
  // The array's type callbacks have retained each string, so the references from NewString are
  // given up here. The array itself goes to the caller, who owns it.
  for (const void* o : objs) objc_release(reinterpret_cast<id>(const_cast<void*>(o)));
  return reinterpret_cast<id>(const_cast<void*>(static_cast<const void*>(a)));
}

// The locale of a category as the C library picks it.
std::string localeFor(const char* category) {
  // An empty variable counts as unset. With LC_ALL empty, LC_TIME=de_DE.UTF-8 and
  // LANG=en_US.UTF-8, the category LC_TIME gives de_DE.UTF-8 and LC_MESSAGES falls through to
  // LANG.
  for (const char* v : {"LC_ALL", category, "LANG"}) {
    std::string s = env(v);
    if (!s.empty()) return s;
  }
  return "C";
}

// The prefix test catches the C locale with a codeset, such as "C.UTF-8".
bool isC(const std::string& name) { return name == "C" || name == "POSIX" || name.compare(0, 2, "C.") == 0; }

// The domain file of the application's own preferences.
std::string domainFile() {
  id bundle = send<id>(reinterpret_cast<id>(objc_getClass("NSBundle")), sel("mainBundle"));
  id ident = bundle ? send<id>(bundle, sel("bundleIdentifier")) : nullptr;
  std::string domain = ident ? foundation::StringText(ident) : "";
  if (domain.empty()) domain = g_get_prgname() ? g_get_prgname() : "ruvo";
  // The domain becomes one directory name, and a slash in it would add further levels to the path.
  for (char& c : domain)
    if (c == '/') c = '_';
  return std::string(g_get_user_config_dir()) + "/" + domain + "/preferences.ini";
}

// Held over the whole load, change and save of the domain file, so that two threads setting
// different keys do not lose one of the changes.
std::mutex prefsMu;

// Compares the address, not the text: another string that reads "kCFPreferencesCurrentApplication"
// is not taken for the constant.
bool isCurrentApp(CFStringRef app) { return app == reinterpret_cast<CFStringRef>(&currentApplication.box); }

}  // namespace

std::string LocaleTag(const std::string& name) {
  if (name.empty() || isC(name)) return {};
  std::string base = name, modifier;
  // The modifier comes last in a locale name, so it is cut off before the codeset:
  // "sr_RS.UTF-8@latin" leaves "sr_RS.UTF-8", then "sr_RS".
  size_t at = base.find('@');
  if (at != std::string::npos) {
    modifier = base.substr(at + 1);
    base.resize(at);
  }
  size_t dot = base.find('.');
  if (dot != std::string::npos) base.resize(dot);
  // Asked again after the cuts, since "POSIX.UTF-8" passes the first test and is only now plain
  // "POSIX".
  if (base.empty() || isC(base)) return {};
  std::string lang = base, region;
  size_t us = base.find('_');
  if (us != std::string::npos) {
    lang = base.substr(0, us);
    region = base.substr(us + 1);
  }
  std::string tag = lang;
  // A tag has the script between language and region, so it is added first. Other modifiers are
  // dropped: "de_DE@euro" becomes "de-DE".
  if (modifier == "latin") tag += "-Latn";
  if (modifier == "cyrillic") tag += "-Cyrl";
  if (!region.empty()) tag += "-" + region;
  return tag;
}

std::vector<std::string> LanguageTags() {
  std::string primary = localeFor("LC_MESSAGES");
  std::vector<std::string> out;
  if (isC(primary)) return out;  // gettext ignores LANGUAGE then
  auto add = [&](const std::string& name) {
    std::string t = LocaleTag(name);
    // Names that give the same tag are kept once, at their first and so most preferred place.
    // Empty items, as in "de::fr", give no tag and drop out.
    if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  };
  std::string list = env("LANGUAGE");
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find(':', pos);
    if (end == std::string::npos) end = list.size();
    add(list.substr(pos, end - pos));
    pos = end + 1;
  }
  // The locale itself comes after the list: LANGUAGE=de:fr with LANG=en_US.UTF-8 gives de, fr,
  // en-US.
  add(primary);
  return out;
}

int FirstWeekday(const std::string& localeName) {
  locale_t loc = newlocale(LC_TIME_MASK, localeName.c_str(), nullptr);
  if (!loc) return 0;
  // The week's first day is first_weekday days on from week_1stday (a date
  // written YYYYMMDD, handed out as the low 32 bits of the answer),
  // counting that day as 1.
  union {
    const char* s;
    uint32_t word;
  } day1{nl_langinfo_l(_NL_TIME_WEEK_1STDAY, loc)};
  // This item is a single byte holding the number itself, not a text. It is read before
  // freelocale, which ends the life of the locale's data.
  int first = static_cast<unsigned char>(*nl_langinfo_l(_NL_TIME_FIRST_WEEKDAY, loc));
  freelocale(loc);
  long ymd = static_cast<long>(day1.word);
  std::tm t{};
  t.tm_year = static_cast<int>(ymd / 10000) - 1900;
  t.tm_mon = static_cast<int>(ymd / 100 % 100) - 1;
  t.tm_mday = static_cast<int>(ymd % 100);
  // Noon of a valid date is never -1 as a time, so that result of timegm can only mean failure.
  // The call also fills in tm_wday, counted from Sunday as 0.
  t.tm_hour = 12;
  if (timegm(&t) == -1 || first < 1 || first > 7) return 0;
  // With the date 19971130, a Sunday (tm_wday 0), and first 2, this is (0 + 2 - 1) % 7 + 1 = 2,
  // Monday. With 19971201, a Monday, and first 1, it is 2 as well.
  return (t.tm_wday + first - 1) % 7 + 1;
}

std::string SkeletonPattern(const std::string& skeleton, const std::string& localeID) {
  UErrorCode err = U_ZERO_ERROR;
  UDateTimePatternGenerator* g = udatpg_open(localeID.c_str(), &err);
  if (U_FAILURE(err)) return {};
  // Each byte becomes one UTF-16 unit, which suits skeletons because their letters are ASCII.
  std::u16string sk(skeleton.begin(), skeleton.end());
  UChar out[256];
  int32_t n = udatpg_getBestPattern(g, reinterpret_cast<const UChar*>(sk.data()), int32_t(sk.size()), out, 256, &err);
  udatpg_close(g);
  // A pattern longer than the buffer makes ICU report an error, so it ends here as an empty result
  // and is not cut short.
  if (U_FAILURE(err) || n < 0 || n > 256) return {};
  // Large enough for any pattern that gets here: 256 UTF-16 units take at most 768 bytes in UTF-8.
  char utf8[1024];
  int32_t len = 0;
  u_strToUTF8(utf8, sizeof utf8, &len, out, n, &err);
  if (U_FAILURE(err)) return {};
  return std::string(utf8, size_t(len));
}

namespace {

// ---- NSLocale, NSCalendar, NSDateFormatter ----

Class localeClass, calendarClass;

// Holds no state: the methods read the environment at each call, so one shared object serves for
// the locale and one for the calendar.
struct LocaleImpl : foundation::Impl {};

id currentLocale(id, SEL) {
  // Made at the first call, which has to come after InstallLocale has set localeClass.
  static id l = foundation::makeObject(localeClass, new LocaleImpl);
  return l;
}

// The current locale's identifier in the system's form: "de_DE".
id localeIdentifier(id, SEL) {
  // Dates follow LC_TIME, so this can differ from the first preferred language, which follows the
  // messages locale. The tag's hyphens turn into underscores: "sr-Latn-RS" becomes "sr_Latn_RS".
  std::string tag = LocaleTag(localeFor("LC_TIME"));
  for (char& c : tag)
    if (c == '-') c = '_';
  return objc_autorelease(foundation::NewString(tag.empty() ? "en_US_POSIX" : tag));
}

id preferredLanguages(id, SEL) {
  std::vector<std::string> tags = LanguageTags();
  // Under the C locale there are no tags, and "en" stands in so that the list has an entry.
  // CFPreferencesCopyValue gives null in the same case.
  if (tags.empty()) tags.push_back("en");
  return objc_autorelease(newStringArray(tags));
}

id currentCalendar(id, SEL) {
  static id c = foundation::makeObject(calendarClass, new LocaleImpl);
  return c;
}
unsigned long firstWeekday(id, SEL) {
  int d = FirstWeekday(localeFor("LC_TIME"));
  // A locale that is not installed gives 0, which is no weekday here, so Sunday is used.
  return d ? static_cast<unsigned long>(d) : 1;
}

id dateFormatFromTemplate(id, SEL, id tmpl, unsigned long, id locale) {
  // The local string hides the type id from its own declaration on, hence ::id. The options
  // argument is ignored.
  std::string id = locale ? foundation::StringText(send<::id>(locale, sel("localeIdentifier"))) : "en_US_POSIX";
  std::string p = SkeletonPattern(tmpl ? foundation::StringText(tmpl) : "", id);
  return p.empty() ? nullptr : objc_autorelease(foundation::NewString(p));
}

}  // namespace

void InstallLocale() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The constants get their texts before their symbols are registered, so a lookup by name finds
    // finished strings.
    foundation::initConstantString(anyApplication, "kCFPreferencesAnyApplication");
    foundation::initConstantString(currentApplication, "kCFPreferencesCurrentApplication");
    foundation::initConstantString(currentUser, "kCFPreferencesCurrentUser");
    foundation::initConstantString(anyHost, "kCFPreferencesAnyHost");
#define SYM(name) foundation::RegisterCoreFoundationSymbol(#name, reinterpret_cast<void*>(&name))
#define CSYM(name) foundation::RegisterCoreFoundationSymbol(#name, const_cast<void*>(static_cast<const void*>(&name)))
    SYM(CFPreferencesCopyValue);
    SYM(CFPreferencesSetValue);
    SYM(CFPreferencesSynchronize);
    // For a constant the address of the variable is registered, not the string it points to, as a
    // symbol lookup of data gives it.
    CSYM(kCFPreferencesAnyApplication);
    CSYM(kCFPreferencesCurrentApplication);
    CSYM(kCFPreferencesCurrentUser);
    CSYM(kCFPreferencesAnyHost);
#undef SYM
#undef CSYM
    Class root = objc_getClass("NSObject");
    localeClass = foundation::defineClass("NSLocale", root);
    calendarClass = foundation::defineClass("NSCalendar", root);
    Class formatter = foundation::defineClass("NSDateFormatter", root);
    method(localeClass, "autoupdatingCurrentLocale", currentLocale, "@16@0:8", true);
    method(localeClass, "currentLocale", currentLocale, "@16@0:8", true);
    method(localeClass, "preferredLanguages", preferredLanguages, "@16@0:8", true);
    method(localeClass, "localeIdentifier", localeIdentifier, "@16@0:8");
    method(calendarClass, "autoupdatingCurrentCalendar", currentCalendar, "@16@0:8", true);
    method(calendarClass, "currentCalendar", currentCalendar, "@16@0:8", true);
    method(calendarClass, "firstWeekday", firstWeekday, "Q16@0:8");
    method(formatter, "dateFormatFromTemplate:options:locale:", dateFormatFromTemplate, "@40@0:8@16Q24@32", true);
    // A class is registered only once its methods are in place, so it can be found by name only
    // when complete.
    for (Class k : {localeClass, calendarClass, formatter}) objc_registerClassPair(k);
  });
}

}  // namespace compat::system

using namespace compat::system;

extern "C" {

const CFStringRef kCFPreferencesAnyApplication = reinterpret_cast<CFStringRef>(&anyApplication.box);
const CFStringRef kCFPreferencesCurrentApplication = reinterpret_cast<CFStringRef>(&currentApplication.box);
const CFStringRef kCFPreferencesCurrentUser = reinterpret_cast<CFStringRef>(&currentUser.box);
const CFStringRef kCFPreferencesAnyHost = reinterpret_cast<CFStringRef>(&anyHost.box);

// Lists of texts: the global languages from the environment, and what the
// application stored in its own domain.
CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef app, CFStringRef, CFStringRef) {
  std::string k = text(key);
  if (k.empty()) return nullptr;
  // Any application other than the current one means the global domain, which has the languages as
  // its one key. User and host play no part.
  if (!isCurrentApp(app)) {
    if (k != "AppleLanguages") return nullptr;
    std::vector<std::string> tags = LanguageTags();
    return tags.empty() ? nullptr : newStringArray(tags);
  }
  std::lock_guard lock(prefsMu);
  GKeyFile* f = g_key_file_new();
  CFPropertyListRef out = nullptr;
  // With no file yet, or without the key in it, the answer stays null.
  if (g_key_file_load_from_file(f, domainFile().c_str(), G_KEY_FILE_NONE, nullptr)) {
    gsize n = 0;
    gchar** list = g_key_file_get_string_list(f, "Preferences", k.c_str(), &n, nullptr);
    if (list) {
      out = newStringArray(std::vector<std::string>(list, list + n));
      g_strfreev(list);
    }
  }
  g_key_file_free(f);
  return out;
}

// Stores a list of texts (or, for null, removes the key) in the
// application's own domain, replacing the file at once.
void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef app, CFStringRef, CFStringRef) {
  std::string k = text(key);
  if (k.empty() || !isCurrentApp(app)) return;
  std::vector<std::string> items;
  if (value) {
    // Only arrays are stored; any other type leaves the file as it was. Inside an array, items
    // that are empty or not strings are skipped.
    if (CFGetTypeID(value) != CFArrayGetTypeID()) return;
    auto a = static_cast<CFArrayRef>(value);
    for (CFIndex i = 0; i < CFArrayGetCount(a); i++) {
      std::string s = text(CFArrayGetValueAtIndex(a, i));
      if (!s.empty()) items.push_back(s);
    }
  }
  std::lock_guard lock(prefsMu);
  std::string path = domainFile();
  GKeyFile* f = g_key_file_new();
  // Loading first keeps the other keys of the domain. A missing file leaves the key file empty,
  // and the save below creates it.
  g_key_file_load_from_file(f, path.c_str(), G_KEY_FILE_NONE, nullptr);
  if (value) {
    // The pointers refer to the strings in items, which must not change until the list has been
    // set.
    std::vector<const gchar*> ptrs;
    for (const auto& s : items) ptrs.push_back(s.c_str());
    g_key_file_set_string_list(f, "Preferences", k.c_str(), ptrs.data(), ptrs.size());
  } else {
    g_key_file_remove_key(f, "Preferences", k.c_str(), nullptr);
  }
  gchar* dir = g_path_get_dirname(path.c_str());
  // Saving does not create directories, so they are made first, open to the user alone.
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  g_key_file_save_to_file(f, path.c_str(), nullptr);
  g_key_file_free(f);
}

// Every read goes to the file: nothing to synchronise.
Boolean CFPreferencesSynchronize(CFStringRef, CFStringRef, CFStringRef) { return true; }

}  // extern "C"
