// The user's languages, the application's saved language and the region's
// conventions, through CoreFoundation's preferences and Foundation's
// locale, calendar and date-format classes.
#include <mutex>

#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/cf.h"

namespace ruvo::darwin {
namespace {

struct preferencesAPI {
  const void* (*copyValue)(id key, id app, id user, id host) = nullptr;
  void (*setValue)(id key, const void* value, id app, id user, id host) = nullptr;
  unsigned char (*synchronize)(id app, id user, id host) = nullptr;
  id anyApplication = nullptr, currentApplication = nullptr, currentUser = nullptr, anyHost = nullptr;
};

const preferencesAPI& loadPreferences() {
  static const preferencesAPI api = [] {
    load();
    preferencesAPI a;
    a.copyValue = reinterpret_cast<decltype(a.copyValue)>(mustDlsym(coreFoundationLib, "CFPreferencesCopyValue"));
    a.setValue = reinterpret_cast<decltype(a.setValue)>(mustDlsym(coreFoundationLib, "CFPreferencesSetValue"));
    a.synchronize =
        reinterpret_cast<decltype(a.synchronize)>(mustDlsym(coreFoundationLib, "CFPreferencesSynchronize"));
    a.anyApplication = constString(coreFoundationLib, "kCFPreferencesAnyApplication");
    a.currentApplication = constString(coreFoundationLib, "kCFPreferencesCurrentApplication");
    a.currentUser = constString(coreFoundationLib, "kCFPreferencesCurrentUser");
    a.anyHost = constString(coreFoundationLib, "kCFPreferencesAnyHost");
    return a;
  }();
  return api;
}

std::vector<std::string> appleLanguages(bool own) {
  const preferencesAPI& p = loadPreferences();
  id app = own ? p.currentApplication : p.anyApplication;
  std::vector<std::string> out;
  withPool([&] {
    p.synchronize(app, p.currentUser, p.anyHost);
    const void* v = p.copyValue(nsString("AppleLanguages"), app, p.currentUser, p.anyHost);
    if (!v) return;
    id value = static_cast<id>(const_cast<void*>(v));
    if (sendBool(value, "isKindOfClass:", objcClass("NSArray")))
      for (id item : arrayItems(value))
        if (sendBool(item, "isKindOfClass:", objcClass("NSString"))) out.push_back(stringFromNS(item));
    CFRelease(v);
  });
  return out;
}

}  // namespace

int hourCycle(std::string_view pattern) {
  bool literal = false;
  for (char c : pattern) {
    if (c == '\'') {
      literal = !literal;
      continue;
    }
    if (literal) continue;
    if (c == 'h' || c == 'K') return 12;
    if (c == 'H' || c == 'k') return 24;
  }
  return 0;
}

std::vector<std::string> appController::PreferredLanguages() {
  std::vector<std::string> out = appleLanguages(false);
  if (!out.empty()) return out;
  withPool([&] {
    for (id s : arrayItems(sendID(reinterpret_cast<id>(objcClass("NSLocale")), "preferredLanguages")))
      out.push_back(stringFromNS(s));
  });
  return out;
}

std::pair<std::string, bool> appController::SavedLocale() {
  std::vector<std::string> saved = appleLanguages(true);
  return {saved.empty() ? "" : saved.front(), true};
}

bool appController::SaveLocale(const std::string& tag) {
  const preferencesAPI& p = loadPreferences();
  withPool([&] {
    id value = tag.empty() ? nullptr : nsArray({nsString(tag)});
    p.setValue(nsString("AppleLanguages"), value, p.currentApplication, p.currentUser, p.anyHost);
    p.synchronize(p.currentApplication, p.currentUser, p.anyHost);
  });
  return true;
}

void appController::SetLanguages(const std::vector<std::string>&, bool) {}

platform::Region appController::Region() {
  platform::Region r;
  withPool([&] {
    id locale = sendID(reinterpret_cast<id>(objcClass("NSLocale")), "autoupdatingCurrentLocale");
    r.Locale = stringFromNS(sendID(locale, "localeIdentifier"));
    id calendar = sendID(reinterpret_cast<id>(objcClass("NSCalendar")), "autoupdatingCurrentCalendar");
    int64_t first = sendInt(calendar, "firstWeekday");
    r.FirstWeekday = first >= 1 && first <= 7 ? first - 1 : -1;
    id pattern = sendID(reinterpret_cast<id>(objcClass("NSDateFormatter")), "dateFormatFromTemplate:options:locale:",
                        nsString("j"), uint64_t{0}, locale);
    r.HourCycle = hourCycle(stringFromNS(pattern));
  });
  return r;
}

}  // namespace ruvo::darwin
