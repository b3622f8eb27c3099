// Cookies of a website data store through WebKit's HTTP cookie store:
// listing (all, or those a URL would send), setting an exact cookie,
// deleting the one cookie of a key, and clearing.
#include <cctype>
#include <ctime>

#include "base/ascii.h"
#include "base/url/url.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/webview.h"

namespace ruvo::darwin {
namespace {

// Asks the class object itself, so no instance is needed. The class has to exist, which is why
// cookieStore tests hasClass first and relies on the short circuit.
bool instancesRespond(const char* className, const char* selector) {
  return sendBool(reinterpret_cast<id>(objcClass(className)), "instancesRespondToSelector:", sel(selector));
}

// The cookie store of the store, retained for the caller (who releases it),
// or the unsupported error. The store comes back autoreleased, so it is
// asked for inside a pool of its own: callers need not run in one.
base::Result<id> cookieStore(platform::DataStore* store) {
  id s = websiteDataStore(store);
  // sameSitePolicy is part of the test because readCookie sends it to every cookie it reads.
  if (!respondsTo(s, "httpCookieStore") ||
      !hasClass("NSHTTPCookie") || !instancesRespond("NSHTTPCookie", "sameSitePolicy"))
    return base::Wrap(platform::Unsupported(), "ruvo: cookies: requires macOS 10.15 or newer");
  id cs = nullptr;
  withPool([&] { cs = retain(sendID(s, "httpCookieStore")); });
  return cs;
}

// Domain and SameSite come back in lower case, which is the form SetCookie compares against. The
// strings and dates read here may be autoreleased, so callers run it inside a pool.
platform::Cookie readCookie(id c) {
  platform::Cookie k;
  k.Name = stringFromNS(sendID(c, "name"));
  k.Value = stringFromNS(sendID(c, "value"));
  k.Domain = base::ToLowerASCII(stringFromNS(sendID(c, "domain")));
  k.Path = stringFromNS(sendID(c, "path"));
  id exp = sendID(c, "expiresDate");
  // A session cookie keeps the default Expires, the same value SetCookie takes to mean no expiry.
  if (exp && !sendBool(c, "isSessionOnly")) {
    double t = sendTyped<double>(exp, sel("timeIntervalSince1970"));
    // Fractions of a second are dropped: 1700000000.9 becomes 1700000000.
    k.Expires = platform::TimePoint(std::chrono::seconds(static_cast<int64_t>(std::trunc(t))));
  }
  k.Secure = sendBool(c, "isSecure");
  k.HTTPOnly = sendBool(c, "isHTTPOnly");
  id ss = sendID(c, "sameSitePolicy");
  // A cookie without a policy reads as "none", so one set with SameSite "none" still matches on
  // the read-back if the native side reports no policy.
  k.SameSite = ss ? base::ToLowerASCII(stringFromNS(ss)) : "none";
  return k;
}

// Takes the cookie by value so that clearing Value touches only the copy; error texts thus never
// carry a cookie's value.
std::string printed(platform::Cookie c) {
  c.Value.clear();
  return fmt::format("{{Name:{} Value:{} Domain:{} Path:{} Expires:{} Secure:{} HTTPOnly:{} SameSite:{}}}", c.Name,
                     c.Value, c.Domain, c.Path,
                     std::chrono::duration_cast<std::chrono::seconds>(c.Expires.time_since_epoch()).count(), c.Secure,
                     c.HTTPOnly, c.SameSite);
}

// Formats in UTC for the Expires attribute: 86400 seconds after the epoch gives "Fri, 02 Jan 1970
// 00:00:00 GMT".
std::string httpDate(platform::TimePoint t) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

}  // namespace

// An empty url lists everything. A URL that does not parse, or an unsupported system, calls done
// before this method returns; a listing reaches done later, through runOnMain.
void appController::ListCookies(platform::DataStore* store, const std::string& url,
                                std::function<void(std::vector<platform::Cookie>, base::Error)> done) {
  if (!url.empty()) {
    auto u = base::url::URL::Parse(url);
    if (!u.ok()) {
      done({}, u.error());
      return;
    }
  }
  auto cs = cookieStore(store);
  if (!cs.ok()) {
    done({}, cs.error());
    return;
  }
  Backend* back = b;
  withPool([&] {
    // Captures copies, since the completion can run after this method has returned. The cookies
    // become plain values inside the block, so no native object has to be kept alive for the hop
    // to the main thread.
    Block blk = newBlock<void, id>([back, url, done](Block, id cookies) {
      std::vector<platform::Cookie> out;
      withPool([&] {
        for (id c : arrayItems(cookies)) {
          platform::Cookie k = readCookie(c);
          if (url.empty() || platform::CookieMatchesURL(k, url)) out.push_back(std::move(k));
        }
      });
      back->runOnMain([done, out] { done(out, {}); });
    });
    send(*cs, "getAllCookies:", blk);
    blockRelease(blk);
  });
  release(*cs);
}

// Builds the cookie in two steps: a Set-Cookie header with the placeholder "n=v" yields the
// attributes, then the real name and value are put into its properties. A value such as "v=1;
// across" would be cut at the semicolon if it went through the header.
void appController::SetCookie(platform::DataStore* store, const platform::Cookie& c, platform::DoneFunc done) {
  auto cs = cookieStore(store);
  if (!cs.ok()) {
    done(cs.error());
    return;
  }
  base::Error err;
  id cookie = nullptr;
  withPool([&] {
    // ".example.org" gives the host "example.org" plus a Domain attribute below; "example.org"
    // gets no such attribute and stays a cookie of that host alone. An IPv6 host such as "::1"
    // needs brackets to form a URL.
    std::string host = c.Domain.starts_with(".") ? c.Domain.substr(1) : c.Domain;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    std::string line = "n=v; Path=" + c.Path + "; SameSite=" + c.SameSite;
    if (c.Domain.starts_with(".")) line += "; Domain=" + c.Domain;
    if (c.Expires != platform::TimePoint{}) line += "; Expires=" + httpDate(c.Expires);
    if (c.Secure) line += "; Secure";
    if (c.HTTPOnly) line += "; HttpOnly";
    id fields = sendID(reinterpret_cast<id>(objcClass("NSMutableDictionary")), "dictionary");
    send(fields, "setObject:forKey:", nsString(line), nsString("Set-Cookie"));
    id u = nsURL(std::string(c.Secure ? "https" : "http") + "://" + host + "/");
    std::vector<id> made =
        arrayItems(sendID(reinterpret_cast<id>(objcClass("NSHTTPCookie")), "cookiesWithResponseHeaderFields:forURL:", fields, u));
    if (made.size() != 1) {
      err = base::Error::New("ruvo: cookies: Set could not construct NSHTTPCookie");
      return;
    }
    // mutableCopy returns an owned object, hence the release once the final cookie is made.
    id props = sendID(sendID(made[0], "properties"), "mutableCopy");
    send(props, "setObject:forKey:", nsString(c.Name), constString(foundationLib, "NSHTTPCookieName"));
    send(props, "setObject:forKey:", nsString(c.Value), constString(foundationLib, "NSHTTPCookieValue"));
    id final = sendID(reinterpret_cast<id>(objcClass("NSHTTPCookie")), "cookieWithProperties:", props);
    release(props);
    if (!final) {
      err = base::Error::New("ruvo: cookies: Set could not construct NSHTTPCookie");
      return;
    }
    platform::Cookie back = readCookie(final);
    // Foundation may normalise or drop what it was given, so the result must read back exactly as
    // asked. Domain and SameSite must therefore arrive in lower case: "Lax" would read back as
    // "lax" and be refused. Expires is not compared.
    if (back.Name != c.Name || back.Domain != c.Domain || back.Path != c.Path || back.Value != c.Value ||
        back.Secure != c.Secure || back.HTTPOnly != c.HTTPOnly || back.SameSite != c.SameSite) {
      err = base::Error::New(fmt::format("ruvo: cookies: Set made NSHTTPCookie {} of {}", printed(back), printed(c)));
      return;
    }
    // Retained to outlive the pool; on the error paths cookie stays null and only the store needs
    // releasing.
    cookie = retain(final);
  });
  if (err) {
    release(*cs);
    done(err);
    return;
  }
  Backend* back = b;
  withPool([&] {
    Block blk = newBlock<void>([back, done](Block) { back->runOnMain([done] { done({}); }); });
    send(*cs, "setCookie:completionHandler:", cookie, blk);
    blockRelease(blk);
  });
  release(cookie);
  release(*cs);
}

// Lists all cookies, picks the match on the main thread, then deletes it. A key that matches
// nothing counts as success, one that matches two cookies is an error. Only the stored domain is
// lowered, so key.Domain must already be in lower case.
void appController::DeleteCookie(platform::DataStore* store, const platform::CookieKey& key, platform::DoneFunc done) {
  auto cs = cookieStore(store);
  if (!cs.ok()) {
    done(cs.error());
    return;
  }
  id cookies = *cs;  // released when the deletion is done
  Backend* back = b;
  withPool([&] {
    Block blk = newBlock<void, id>([back, cookies, key, done](Block, id all) {
      // The array is only sure to live while the block runs, so it is held until the main thread
      // has searched it.
      retain(all);
      back->runOnMain([cookies, all, key, done] {
        id match = nullptr;
        bool ambiguous = false;
        withPool([&] {
          for (id c : arrayItems(all)) {
            if (stringFromNS(sendID(c, "name")) != key.Name ||
                base::ToLowerASCII(stringFromNS(sendID(c, "domain"))) != key.Domain ||
                stringFromNS(sendID(c, "path")) != key.Path)
              continue;
            // "Example.com" and "example.com" with the same name and path both match the key
            // "example.com"; the second hit ends the search.
            if (match) {
              ambiguous = true;
              break;
            }
            match = c;
          }
        });
        if (ambiguous || !match) {
          release(all);
          release(cookies);
          done(ambiguous ? base::Error::New("ruvo: cookies: ambiguous cookie key") : base::Error{});
          return;
        }
        // Retain before releasing the array, which may hold the last reference to the match.
        retain(match);
        release(all);
        Block del = newBlock<void>([cookies, match, done](Block) {
          // The back end is looked up when the deletion completes, not captured. With none left,
          // finish runs right here, so both references are still released and done is still
          // called.
          Backend* b = currentBackend();
          auto finish = [cookies, match, done] {
            release(match);
            release(cookies);
            done({});
          };
          if (b) b->runOnMain(finish); else finish();
        });
        send(cookies, "deleteCookie:completionHandler:", match, del);
        blockRelease(del);
      });
    });
    send(cookies, "getAllCookies:", blk);
    blockRelease(blk);
  });
}

// The cookie store is fetched only for its support check and released at once; the removal itself
// goes through removeData, limited to the cookie kind.
void appController::ClearCookies(platform::DataStore* store, platform::DoneFunc done) {
  auto cs = cookieStore(store);
  if (!cs.ok()) {
    done(cs.error());
    return;
  }
  release(*cs);
  platform::SiteData kinds;
  kinds.bits = platform::SiteData::Cookies;
  removeData(b, store, kinds, std::move(done));
}

}  // namespace ruvo::darwin
