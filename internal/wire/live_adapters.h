// The live store as the interfaces the screens declare: each adapter keeps a
// reference to the store, which must outlive it, and forwards every call.
#pragma once

#include <memory>

#include "internal/live/store.h"
#include "internal/screens/chrome/strip.h"
#include "internal/screens/connect/connect.h"
#include "internal/screens/session/block.h"
#include "internal/screens/sidebar/sidebar.h"

namespace nadro::wire {

// The connection screen's machines list and per-host preferences.
std::unique_ptr<screens::connect::Hosts> ConnectHosts(live::Store& s);
// The session block's watches and retries.
std::shared_ptr<screens::session::LiveStore> SessionLive(live::Store& s);
// The sidebar's host names, host tabs and watches.
std::shared_ptr<screens::sidebar::Live> SidebarLive(live::Store& s);
// The tab strip's host tabs, host settings and daemon questions; the local
// daemon's host name is read from GET "/v1/version" through the store's
// client.
std::unique_ptr<screens::chrome::Store> StripStore(live::Store& s);

}  // namespace nadro::wire
