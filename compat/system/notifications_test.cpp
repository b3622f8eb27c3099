// The notification centre without a session bus: authorization is refused
// and each request fails with the centre's "not allowed" error, which the
// completion handler may keep past the autorelease pool it was made in.
#include "compat/system/notifications.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "compat/foundation/foundation.h"
#include "compat/objc/runtime.h"
#include "compat/system/runloop.h"

namespace {

template <typename R, typename... A>
R Send(const void* obj, const char* sel, A... args) {
  return reinterpret_cast<R (*)(const void*, SEL, A...)>(objc_msgSend)(obj, sel_registerName(sel), args...);
}
id Cls(const char* name) { return reinterpret_cast<id>(objc_getClass(name)); }

// A completion handler that keeps what it is handed.
struct KeepBlock {
  Block_layout h;
  id* out;
  static void invoke(KeepBlock* self, id value) { *self->out = objc_retain(value); }
};
struct AuthBlock {
  Block_layout h;
  int* out;
  static void invoke(AuthBlock* self, bool granted, id) { *self->out = granted ? 1 : 0; }
};
Block_descriptor keepDescriptor{0, sizeof(KeepBlock), nullptr, nullptr, nullptr};
Block_descriptor authDescriptor{0, sizeof(AuthBlock), nullptr, nullptr, nullptr};

TEST(NotificationCentre, WithoutABusRequestsFailWithAnErrorTheHandlerOwns) {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  compat::system::Install();
  GMainContext* ctx = g_main_context_default();
  void* pool = objc_autoreleasePoolPush();
  id centre = Send<id>(Cls("UNUserNotificationCenter"), "currentNotificationCenter");
  ASSERT_NE(centre, nullptr);

  int granted = -1;
  AuthBlock auth{{&_NSConcreteStackBlock, 0, 0, reinterpret_cast<void (*)()>(&AuthBlock::invoke), &authDescriptor},
                 &granted};
  Send<void>(centre, "requestAuthorizationWithOptions:completionHandler:", 7ul, &auth);
  EXPECT_EQ(granted, -1) << "the answer comes later, from the run loop";
  while (granted == -1) g_main_context_iteration(ctx, TRUE);
  EXPECT_EQ(granted, 0);

  id content = Send<id>(Send<id>(Cls("UNMutableNotificationContent"), "alloc"), "init");
  id title = compat::foundation::NewString("title");
  Send<void>(content, "setTitle:", title);
  id identifier = compat::foundation::NewString("n1");
  id request = Send<id>(Cls("UNNotificationRequest"), "requestWithIdentifier:content:trigger:", identifier, content,
                        static_cast<id>(nullptr));
  id error = nullptr;
  KeepBlock keep{{&_NSConcreteStackBlock, 0, 0, reinterpret_cast<void (*)()>(&KeepBlock::invoke), &keepDescriptor},
                 &error};
  Send<void>(centre, "addNotificationRequest:withCompletionHandler:", request, &keep);
  while (!error) g_main_context_iteration(ctx, TRUE);

  // The handler's reference must not be the only one the pool's release
  // can take: otherwise popping the pool frees the error it kept.
  ASSERT_GE(objc_retainCount(error), 2u);
  objc_autoreleasePoolPop(pool);
  ASSERT_EQ(objc_retainCount(error), 1u);
  EXPECT_EQ(compat::foundation::StringText(Send<id>(error, "domain")), "UNErrorDomain");
  EXPECT_EQ(Send<long>(error, "code"), 1);
  objc_release(error);
  objc_release(identifier);
  objc_release(title);
  objc_release(content);
}

}  // namespace
