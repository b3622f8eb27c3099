// Languages and region from the Linux locale (locale.cpp): CoreFoundation's
// preferences, NSLocale, NSCalendar and NSDateFormatter.
#pragma once

#include <string>
#include <vector>

#include "compat/foundation/corefoundation.h"

extern "C" {

typedef CFTypeRef CFPropertyListRef;

extern const CFStringRef kCFPreferencesAnyApplication;
extern const CFStringRef kCFPreferencesCurrentApplication;
extern const CFStringRef kCFPreferencesCurrentUser;
extern const CFStringRef kCFPreferencesAnyHost;
CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef app, CFStringRef user, CFStringRef host);
void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef app, CFStringRef user,
                           CFStringRef host);
Boolean CFPreferencesSynchronize(CFStringRef app, CFStringRef user, CFStringRef host);
}

namespace compat::system {

// A locale name ("sr_RS.UTF-8@latin") as a BCP 47 tag ("sr-Latn-RS"); empty
// for "C", "POSIX" and the empty name.
std::string LocaleTag(const std::string& name);
// The user's languages, most preferred first: LANGUAGE's list, then the
// messages locale (LC_ALL, LC_MESSAGES, LANG); none under the C locale.
std::vector<std::string> LanguageTags();
// The first day of the week of a locale's LC_TIME data, 1 (Sunday) to 7; 0
// when the locale is not installed.
int FirstWeekday(const std::string& localeName);
// ICU's best date-format pattern of a skeleton for a locale ("j" gives the
// hour as the locale writes it).
std::string SkeletonPattern(const std::string& skeleton, const std::string& localeID);

// Enters the functions and classes; called by Install.
void InstallLocale();

}  // namespace compat::system
