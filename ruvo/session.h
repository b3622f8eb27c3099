// Sessions, the website data stores pages share: the engine's default
// store, a named store kept across runs, or an ephemeral one in memory.
// Saved page sessions: the bytes that record where a page was and the
// native web view's own navigation state, restored by a later page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ruvo/dialog.h"
#include "ruvo/internal/platform/platform.h"

namespace ruvo {

// Pages of one session share its website data store. A session with no
// name that is not ephemeral is the default session: its pages use the
// engine's default store and it counts nothing.
class Session {
 public:
  Session(std::string name = {}, bool ephemeral = false);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // This session's cookies.
  CookiesModule Cookies;

  const std::string& Name() const { return name_; }
  bool IsEphemeral() const { return ephemeral_; }
  // Removes those kinds of website data from the session's store.
  base::Error ClearData(SiteData what);

  // The session's store, made on first use; none for the default session.
  base::Result<std::shared_ptr<platform::DataStore>> dataStore();
  // dataStore, counting one more page when it gave a store. Main thread.
  base::Result<std::shared_ptr<platform::DataStore>> attach();
  // One page fewer; an ephemeral session's store closes with its last page,
  // and the next page to join gets a fresh, empty one. Main thread.
  void detach();
  // The pages attached now.
  int pages() const;

 private:
  bool isDefault() const { return name_.empty() && !ephemeral_; }

  std::string name_;
  bool ephemeral_ = false;
  std::shared_ptr<platform::DataStore> store_;
  int pages_ = 0;
};

using SessionPtr = std::shared_ptr<Session>;

// A session whose store is kept across runs under the name; the same name
// gives the same store.
SessionPtr NewSession(std::string name);
// A session whose store lives in memory while pages use it.
SessionPtr NewEphemeralSession();

// Makes the store of a named or ephemeral session.
using DataStoreFactory = std::function<base::Result<std::shared_ptr<platform::DataStore>>(Session&)>;
// Replaces the factory (the back end's NewDataStore by default); returns
// the previous one.
DataStoreFactory setDataStoreFactory(DataStoreFactory f);

// The identifier of a named session's store: a UUID derived from the name.
std::string sessionStoreID(std::string_view name);

// The platform name saved sessions carry; the back end is the macOS one.
inline constexpr std::string_view kSessionPlatform = "darwin";

// "ruvo-session", the version byte 1, the platform name, a zero byte, the
// URL, a zero byte, then the native state.
std::vector<uint8_t> encodeSessionState(std::string_view platform, std::string_view url,
                                        const std::vector<uint8_t>& native);

struct decodedSession {
  std::string platform, url;
  std::vector<uint8_t> native;
  bool ok = false;
};
decodedSession decodeSessionState(const std::vector<uint8_t>& b);

}  // namespace ruvo
