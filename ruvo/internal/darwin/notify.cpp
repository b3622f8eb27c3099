// User notifications through UNUserNotificationCenter: the authorization
// question asked once, notifications that arrive before its answer held
// back and added in order afterwards, removal, and clicks reported to the
// application handler.
#include <mutex>

#include "ruvo/internal/darwin/app.h"

namespace ruvo::darwin {
namespace {

constexpr uint64_t kAuthorizationOptions = 7;  // badge, sound, alert
constexpr uint64_t kPresentationOptions = 26;  // banner, list, sound

// Reached here after a NotificationsSupported() check, as the system raises an exception for a
// process outside an application bundle.
id notificationCenter() {
  return sendID(reinterpret_cast<id>(objcClass("UNUserNotificationCenter")), "currentNotificationCenter");
}

// Code 1 of UNErrorDomain means the user has not allowed notifications; it becomes the platform's
// own error so callers can test for it. Other errors keep their text, and null is success.
base::Error notificationError(id err) {
  if (!err) return {};
  if (stringFromNS(sendID(err, "domain")) == "UNErrorDomain" && sendInt(err, "code") == 1)
    return platform::ErrNotificationsDenied();
  return nsError(err);
}

void addNotification(Backend* b, const platform::Notification& n, platform::DoneFunc done) {
  withPool([&] {
    id content = sendID(alloc("UNMutableNotificationContent"), "autorelease");
    send(content, "setTitle:", nsString(n.Title));
    if (!n.Subtitle.empty()) send(content, "setSubtitle:", nsString(n.Subtitle));
    send(content, "setBody:", nsString(n.Body));
    if (!n.Silent)
      send(content, "setSound:", sendID(reinterpret_cast<id>(objcClass("UNNotificationSound")), "defaultSound"));
    if (!n.Group.empty()) send(content, "setThreadIdentifier:", nsString(n.Group));
    id request = sendID(reinterpret_cast<id>(objcClass("UNNotificationRequest")),
                        "requestWithIdentifier:content:trigger:", nsString(n.ID), content, nullptr);
    // The error object belongs to whoever calls the block, so it is turned into a base::Error
    // here, before the hop to the main thread where done runs.
    Block blk = newBlock<void, id>([b, done = std::move(done)](Block, id err) {
      base::Error e;
      withPool([&] { e = notificationError(err); });
      b->runOnMain([done, e] {
        if (done) done(e);
      });
    });
    send(notificationCenter(), "addNotificationRequest:withCompletionHandler:", request, blk);
    // Drops the reference newBlock gave; the center holds its own until it has called the block.
    blockRelease(blk);
  });
}

// Without this answer the system would not show a notification while the application is in front.
// The options are 16 + 8 + 2 = 26.
void willPresent(id, SEL, id, id, Block completion) { callBlock(completion, {word(kPresentationOptions)}); }

void didReceive(id, SEL, id, id response, Block completion) {
  std::string identifier;
  withPool([&] {
    identifier = stringFromNS(sendID(sendID(sendID(response, "notification"), "request"), "identifier"));
  });
  // The identifier is already a plain string, so the queued call needs nothing of response. With
  // no backend the click is dropped, but completion still runs.
  if (Backend* b = currentBackend())
    b->runOnMain([b, identifier] {
      if (b->h) b->h->NotificationClicked(identifier);
    });
  callBlock(completion, {});
}

}  // namespace

// Must run once, and before attachNotificationDelegate: classDef aborts on a name already taken,
// and alloc aborts on a class that is not there.
void registerNotificationDelegate() {
  if (!hasClass("UNUserNotificationCenter")) return;
  classDef("RuvoNotificationDelegate", "NSObject", {"UNUserNotificationCenterDelegate"},
           {
               method("userNotificationCenter:willPresentNotification:withCompletionHandler:", willPresent),
               method("userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:", didReceive),
           });
}

bool Backend::NotificationsSupported() { return controller.Package().second && hasClass("UNUserNotificationCenter"); }

void Backend::attachNotificationDelegate() {
  if (!NotificationsSupported()) return;
  // The center does not retain its delegate, so this member holds the reference that keeps it
  // alive.
  notifyDelegate = alloc("RuvoNotificationDelegate");
  withPool([&] { send(notificationCenter(), "setDelegate:", notifyDelegate); });
}

void Backend::ShowNotification(const platform::Notification& n, platform::DoneFunc done) {
  if (!NotificationsSupported()) {
    if (done) done(platform::Unsupported());
    return;
  }
  if (notifyAnswered) {
    addNotification(this, n, std::move(done));
    return;
  }
  notifyWaiting.push_back({n, std::move(done)});
  // The notification that finds the queue empty asks the question; later ones just join it.
  if (notifyWaiting.size() > 1) return;
  withPool([&] {
    // The granted flag is ignored: after a refusal the held notifications are still handed over,
    // and each gets its error through its own request.
    Block blk = newBlock<void, bool, id>([this](Block, bool, id) {
      runOnMain([this] {
        notifyAnswered = true;
        std::vector<waitingNotification> waiting = std::move(notifyWaiting);
        notifyWaiting.clear();
        for (auto& w : waiting) addNotification(this, w.n, std::move(w.done));
      });
    });
    send(notificationCenter(), "requestAuthorizationWithOptions:completionHandler:", kAuthorizationOptions, blk);
    blockRelease(blk);
  });
}

void Backend::RemoveNotification(const std::string& identifier) {
  if (!NotificationsSupported()) return;
  std::vector<waitingNotification> dropped;
  std::erase_if(notifyWaiting, [&](waitingNotification& w) {
    if (w.n.ID != identifier) return false;
    dropped.push_back(std::move(w));
    return true;
  });
  // Callbacks run after the erase, so one that shows or removes a notification does not change the
  // queue in the middle of the walk. A removed notification counts as success.
  for (auto& w : dropped)
    if (w.done) w.done({});
  withPool([&] {
    id ids = nsArray({nsString(identifier)});
    id center = notificationCenter();
    send(center, "removeDeliveredNotificationsWithIdentifiers:", ids);
    send(center, "removePendingNotificationRequestsWithIdentifiers:", ids);
  });
}

void Backend::RemoveAllNotifications() {
  if (!NotificationsSupported()) return;
  std::vector<waitingNotification> waiting = std::move(notifyWaiting);
  notifyWaiting.clear();
  for (auto& w : waiting)
    if (w.done) w.done({});
  withPool([&] {
    id center = notificationCenter();
    send(center, "removeAllDeliveredNotifications");
    send(center, "removeAllPendingNotificationRequests");
  });
}

// The suffix alone does not count: it has 8 characters and the path must be longer, so "a.desktop"
// passes and ".desktop" does not.
bool isBundlePath(const std::string& path) {
  constexpr std::string_view suffix = ".desktop";
  return path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace ruvo::darwin
