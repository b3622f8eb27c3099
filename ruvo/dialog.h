// The dialog module (open and save panels) and the cookies module of a
// browsing session.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "ruvo/internal/platform/platform.h"
#include "ruvo/listeners.h"

namespace ruvo {

struct FileFilter {
  std::string Name{};
  std::vector<std::string> Extensions{};
  std::vector<std::string> MIMETypes{};
};

struct OpenDialogOptions {
  // Null is handed to the back end as a null parent.
  ruvo::Window* Parent = nullptr;
  std::string Title{}, DefaultPath{}, ButtonLabel{}, Message{};
  std::vector<FileFilter> Filters{};
  // Directory picks folders instead of files; a panel never offers both.
  bool Directory = false, Multiple = false, ShowHiddenFiles = false, CreateDirectories = false,
       TreatPackagesAsDirectories = false;
};

struct SaveDialogOptions {
  ruvo::Window* Parent = nullptr;
  std::string Title{}, DefaultPath{}, ButtonLabel{}, Message{}, NameFieldLabel{};
  std::vector<FileFilter> Filters{};
  bool ShowHiddenFiles = false, CreateDirectories = false, TreatPackagesAsDirectories = false;
};

class DialogModule {
 public:
  base::Result<std::vector<std::string>> Open(const OpenDialogOptions& o) const;
  base::Result<std::string> Save(const SaveDialogOptions& o) const;
};

// Holds no state, so one constant serves all callers; the methods look up the current application
// at each call.
inline constexpr DialogModule Dialog{};

using CookieSameSite = std::string;

struct Cookie {
  std::string Name{}, Value{}, Domain{}, Path{};
  platform::TimePoint Expires{};
  bool Secure = false, HTTPOnly = false;
  CookieSameSite SameSite{};
};

struct CookieFilter {
  std::string URL, Name, Domain, Path;
};

using SiteData = uint32_t;

class Session;
class CookiesModule;

// A session's cookie operations.
struct CookieCalls {
  // Any of these may stay empty. CookiesModule checks the one it needs before calling it and
  // answers errNoSession when it is empty, so a partly filled table works for the functions it
  // has.
  std::function<base::Result<std::vector<Cookie>>(const CookiesModule&, const CookieFilter&)> list;
  std::function<base::Error(const CookiesModule&, const Cookie&)> set;
  std::function<base::Error(const CookiesModule&, const Cookie&)> del;
  std::function<base::Error(const CookiesModule&)> clear;
  // Takes the session directly, unlike the others, and has no CookiesModule method in front of it.
  std::function<base::Error(Session*, SiteData)> clearData;
};

class CookiesModule {
 public:
  // Leaves calls_ null, so every operation on such a module fails with errNoSession.
  CookiesModule() = default;
  // The table is shared and const, so several modules can use one without copying it.
  CookiesModule(Session* s, std::shared_ptr<const CookieCalls> calls)
      : s_(s), calls_(std::move(calls)) {}

  base::Result<std::vector<Cookie>> List(const CookieFilter& f) const;
  base::Error Set(const Cookie& c) const;
  base::Error Delete(const Cookie& c) const;
  base::Error Clear() const;

  Session* session() const { return s_; }

 private:
  // Not owned, and may be null even in a working module: the operations test calls_, not this
  // pointer.
  Session* s_ = nullptr;
  std::shared_ptr<const CookieCalls> calls_;
};

// "ruvo: cookies: a CookiesModule of no session; use ruvo.Cookies or Session.Cookies"
base::Error errNoSession();

}  // namespace ruvo
